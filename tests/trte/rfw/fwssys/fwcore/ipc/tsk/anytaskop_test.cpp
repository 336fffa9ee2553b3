/*
 * Checks how AnyTaskOpPreCheck decides whether an operation on a task is not applicable,
 * ignorable, synchronous or asynchronous. The answer comes from three inputs: the operation, the
 * state in the task's status record, and how the calling thread relates to the task's host thread.
 * The large table test walks those inputs in combination, and the smaller tests cover repeated
 * updates, suppressed reports, bad constructor arguments and the joinability check. Each test
 * captures the reports as well as the result, because an inapplicable operation is also reported
 * unless the caller asks for silence. The start-up thread record is shared global state, so tests
 * that bind it clean it up again.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/anytaskop.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using S = ETaskState;
using Op = EAnyTaskOpID;
using CT = EAnyTaskOpCTID;

// Smallest owner a status record can be built with: no host thread, no identity, not enclosing.
// Status() hands the record a bare pointer to it, so every test declares the owner before the
// records and lets it live longer.
struct Owner : ITaskStatusOwner {
    std::shared_ptr<PyThread> dHThrd() const override { return nullptr; }
    bool hasExecutionUnit() const override { return true; }
    std::shared_ptr<TaskIdentity> taskIdentity() const override { return nullptr; }
    bool isEnclosingPyThread() const override { return false; }
};

std::shared_ptr<TaskStatus> Status(const Owner& o_, S s_) {
    return std::make_shared<TaskStatus>(&o_, std::make_shared<Mutex>(), s_);
}

// Binds the start-up record to a thread of its own, which then ends.
PyThreadPtr StartupElsewhere() {
    auto t = PyThread::Create([] { (void)StartupThread::Create(); }, "startup");
    t->Start();
    // The thread has ended before it is handed out, so the check on the next line shows that a
    // thread still counts as the start-up thread after its end.
    EXPECT_TRUE(t->Join(10s));
    EXPECT_TRUE(TaskTools::IsStartupThread(t));
    return t;
}

// Counts the captured reports with code VUE_00012, the one expected for an inapplicable operation.
// Each comparison adds 0 or 1 to the sum.
std::size_t Vue12(const vlogapi::ReportCapture& cap_) {
    std::size_t n = 0;
    for (auto c : testsupport::Codes(cap_)) n += c == EFwErrorCode::VUE_00012;
    return n;
}

// Host thread of the task as the calling thread sees it.
enum Kind { kOwn, kOther, kMain, kStartup };
// Indexed by Kind, as are the result columns and the thread array of the decision table; a new
// kind has to be added at the same position in all of them.
constexpr const char* kKindName[] = {"own", "other", "main", "startup"};

TEST(AnyTaskOpPreCheckTest, EnumerationValues) {
    EXPECT_EQ(fwenum::ToInt(CT::eNA), -1);
    EXPECT_EQ(fwenum::ToInt(CT::eIgnore), 0);
    EXPECT_EQ(fwenum::ToInt(CT::eASyncOP), 2);
    EXPECT_EQ(fwenum::ToInt(Op::eJoin), 4);
}

// Reads each row against four host threads. For "running: join" the row {IG, SY, NA, NA} means:
// ignored on the task's own thread (k = 0), synchronous for another thread (k = 1), and not
// applicable when the host is the main or the start-up thread (k = 2 and 3).
TEST(AnyTaskOpPreCheckTest, DecisionTable) {
    // Results for the host thread kinds own, other, main, start-up.
    struct Case {
        const char* name;
        S st;
        Op op;
        std::array<CT, 4> res;
    };
    constexpr CT NA = CT::eNA, IG = CT::eIgnore, SY = CT::eSyncOP, AS = CT::eASyncOP;
    const Case cases[] = {
        {"not started: start", S::eInitialized, Op::eStart, {SY, AS, AS, AS}},
        {"not started: restart", S::eInitialized, Op::eRestart, {SY, AS, AS, AS}},
        {"not started: stop", S::eInitialized, Op::eStop, {IG, IG, IG, IG}},
        {"not started: cancel", S::eInitialized, Op::eCancel, {IG, IG, IG, IG}},
        {"not started: join", S::eInitialized, Op::eJoin, {IG, IG, IG, IG}},
        {"terminating: start", S::ePendingStopRequest, Op::eStart, {NA, NA, NA, NA}},
        {"terminating: restart", S::eProcessingAborted, Op::eRestart, {NA, NA, NA, NA}},
        {"terminating: join", S::ePendingStopRequest, Op::eJoin, {IG, SY, NA, NA}},
        {"terminating: stop", S::ePendingCancelRequest, Op::eStop, {IG, IG, IG, IG}},
        {"terminating: cancel", S::eFailedByXCmdReturn, Op::eCancel, {IG, IG, IG, IG}},
        {"running: start", S::eRunning, Op::eStart, {NA, NA, NA, NA}},
        {"running: restart", S::eRunning, Op::eRestart, {NA, NA, NA, NA}},
        {"running: join", S::eRunning, Op::eJoin, {IG, SY, NA, NA}},
        {"running: stop", S::eRunning, Op::eStop, {SY, SY, SY, SY}},
        {"running: cancel", S::eRunning, Op::eCancel, {SY, SY, SY, SY}},
        {"failed: start", S::eFailed, Op::eStart, {NA, NA, NA, NA}},
        {"failed: restart", S::eFailed, Op::eRestart, {SY, AS, AS, AS}},
        {"pending run: restart", S::ePendingRun, Op::eRestart, {SY, AS, AS, AS}},
        {"done: join", S::eDone, Op::eJoin, {IG, IG, IG, IG}},
        {"done: stop", S::eDone, Op::eStop, {IG, IG, IG, IG}},
        {"canceled: cancel", S::eCanceled, Op::eCancel, {IG, IG, IG, IG}},
    };
    const Owner owner;
    testsupport::RunWithTimeLimit(20s, [&] {
        const auto startup = StartupElsewhere();
        const PyThreadPtr other = PyThread::Create([] {}, "other");
        // Filled in the order of Kind. Current() is asked inside the lambda, on the thread that
        // also builds the pre-checks, and that thread must not be the main one, or the "own" and
        // "main" columns would ask for different answers about the same thread.
        const PyThreadPtr threads[] = {PyThread::Current(), other, PyThread::Main(), startup};
        for (const auto& c : cases) {
            for (int k = kOwn; k <= kStartup; ++k) {
                SCOPED_TRACE(std::string(c.name) + " / " + kKindName[k]);
                const CT want = c.res[k];
                // A fresh capture for each combination keeps the counts below independent of the
                // rows before.
                vlogapi::ReportCapture cap;
                AnyTaskOpPreCheck pc(c.op, Status(owner, c.st), threads[k], false);
                EXPECT_EQ(pc.isNotApplicable(), want == NA);
                EXPECT_EQ(pc.isIgnorable(), want == IG);
                EXPECT_EQ(pc.isSynchronous(), want == SY);
                EXPECT_EQ(pc.isASynchronous(), want == AS);
                EXPECT_EQ(Vue12(cap), want == NA ? 1u : 0u);
                // Equal counts mean that no code other than VUE_00012 was reported.
                EXPECT_EQ(cap.Count(), Vue12(cap));
                // Again, with and without the report.
                EXPECT_EQ(pc.Update(), want);
                EXPECT_EQ(pc.Update(std::nullopt, false), want);
                // Construction reported once and the plain Update() once more, while the Update()
                // with false as second argument added nothing: 1 + 1 + 0 = 2 for eNA, and 0 for
                // the other results.
                EXPECT_EQ(Vue12(cap), want == NA ? 2u : 0u);
                pc.CleanUp();
            }
        }
        // The record is reached through a global instance, so it would otherwise outlive this test
        // and its thread.
        StartupThread::_GetInstance()->CleanUp();
    });
}

TEST(AnyTaskOpPreCheckTest, NoReportWhenAskedNot) {
    const Owner owner;
    testsupport::RunWithTimeLimit(20s, [&] {
        vlogapi::ReportCapture cap;
        // Same inputs as the "running: join" row with the main thread as host, which gives eNA and
        // normally one report; the last argument turns that report off without changing the
        // result.
        AnyTaskOpPreCheck pc(Op::eJoin, Status(owner, S::eRunning), PyThread::Main(), false, false);
        EXPECT_TRUE(pc.isNotApplicable());
        EXPECT_EQ(cap.Count(), 0u);
        pc.CleanUp();
    });
}

TEST(AnyTaskOpPreCheckTest, UpdateReplacesTheOperationAndKeepsIt) {
    const Owner owner;
    testsupport::RunWithTimeLimit(20s, [&] {
        const auto other = PyThread::Create([] {}, "other");
        auto st = Status(owner, S::eFailed);
        AnyTaskOpPreCheck pc(Op::eStop, st, other, true);
        EXPECT_TRUE(pc.isIgnorable());
        EXPECT_EQ(pc.ToString(), "eStop -> eIgnore");
        // The new operation replaces eStop and is judged afresh: a restart of a failed task hosted
        // by another thread is asynchronous, as in the table. The Update() without argument
        // further down repeats this stored operation.
        EXPECT_EQ(pc.Update(Op::eRestart), CT::eASyncOP);
        EXPECT_EQ(pc.ToString(), "eRestart -> eASyncOP");
        EXPECT_EQ(pc.Update(), CT::eASyncOP);

        // An operation that is no member: bad use, operation and result kept.
        vlogapi::ReportCapture cap;
        EXPECT_EQ(pc.Update(static_cast<Op>(9)), CT::eNA);
        EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00103));
        EXPECT_TRUE(pc.isASynchronous());
        EXPECT_EQ(pc.ToString(), "eRestart -> eASyncOP");

        // A status record cleaned up: eNA stored, not reported.
        cap.Clear();
        st->CleanUp();
        EXPECT_EQ(pc.Update(), CT::eNA);
        EXPECT_TRUE(pc.isNotApplicable());
        EXPECT_EQ(cap.Count(), 0u);

        // A cleaned-up pre-check answers eNA and keeps nothing.
        pc.CleanUp();
        EXPECT_EQ(pc.Update(Op::eStart), CT::eNA);
        // Here the answer eNA and the query differ: the answer only says that nothing can be done,
        // while the query reads a stored result, and none is left.
        EXPECT_FALSE(pc.isNotApplicable());
        EXPECT_EQ(pc.ToString(), "");
        EXPECT_EQ(cap.Count(), 0u);
    });
}

TEST(AnyTaskOpPreCheckTest, BadConstructionArgumentsLeaveItCleanedUp) {
    const Owner owner;
    struct Case {
        const char* name;
        Op op;
        bool bStatus;
        bool bThread;
    };
    const Case cases[] = {
        {"no member", static_cast<Op>(-3), true, true},
        {"null status record", Op::eStart, false, true},
        {"null host thread", Op::eStart, true, false},
    };
    testsupport::RunWithTimeLimit(20s, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            vlogapi::ReportCapture cap;
            AnyTaskOpPreCheck pc(c.op, c.bStatus ? Status(owner, S::eInitialized) : nullptr,
                                 c.bThread ? PyThread::Current() : nullptr, false);
            // Comparing the whole list demands exactly one report for each bad argument, not just
            // that the code occurs.
            EXPECT_EQ(testsupport::Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::FE_00103});
            EXPECT_TRUE(pc.isCleanedUp());
            EXPECT_FALSE(pc.isNotApplicable() || pc.isIgnorable() || pc.isSynchronous() || pc.isASynchronous());
            EXPECT_EQ(pc.ToString(), "");
            EXPECT_EQ(pc.Update(Op::eStart), CT::eNA);
        }
    });
}

TEST(AnyTaskOpPreCheckTest, JoinableHostThread) {
    testsupport::RunWithTimeLimit(20s, [&] {
        const auto startup = StartupElsewhere();
        EXPECT_FALSE(AnyTaskOpPreCheck::IsJoinableHostThread(nullptr));
        EXPECT_FALSE(AnyTaskOpPreCheck::IsJoinableHostThread(PyThread::Current()));
        EXPECT_FALSE(AnyTaskOpPreCheck::IsJoinableHostThread(startup));
        // The main thread passes this check although the table refuses a join when it hosts a
        // running task, so one cannot replace the other.
        EXPECT_TRUE(AnyTaskOpPreCheck::IsJoinableHostThread(PyThread::Main()));
        // This thread was never started, so the check does not ask whether the thread is alive.
        EXPECT_TRUE(AnyTaskOpPreCheck::IsJoinableHostThread(PyThread::Create([] {}, "other")));
        StartupThread::_GetInstance()->CleanUp();
    });
}

}  // namespace
}  // namespace trte
