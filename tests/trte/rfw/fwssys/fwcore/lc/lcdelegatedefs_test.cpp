/*
 * Pins the numbers, names and conversions of the shut-down requests and operation-mode flags, then
 * checks how TaskInfo and ProxyInfo answer as the task behind them changes. The flag tests run
 * through tables and capture reports to tell a silent operation from a refused one. The record
 * tests wrap a FakeTask in a TaskInfo, where a mutex marks the root's record, and build a
 * ProxyInfo from a current task plus that root record. Records are cleaned up explicitly, while
 * the tasks and the root record stay in the hands of the test.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using F = ELcOpModeBitFlag;
using R = ELcSDRequest;
using M = ELcOperationModeID;

// ---------------------------------------------------------------------------
// Shut-down requests and operation-mode flags
// ---------------------------------------------------------------------------

TEST(LcSDRequestTest, ValuesNamesAndPredicates) {
    struct Case {
        R r;
        int value;
        const char* compact;
        bool failure, pre, sd;
    };
    // The integers are checked along with the names, so renumbering an enumerator fails here. Each
    // request satisfies exactly one of the three predicates.
    const Case cases[] = {
        {R::eRLcFailure, 40, "RLcFailure", true, false, false},
        {R::eRPreShutdown, 51, "RPreShutdown", false, true, false},
        {R::eRShutdown, 52, "RShutdown", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compact);
        EXPECT_EQ(fwenum::ToInt(c.r), c.value);
        EXPECT_EQ(compactName(c.r), c.compact);
        EXPECT_EQ(isFailureHandling(c.r), c.failure);
        EXPECT_EQ(isPreShutdown(c.r), c.pre);
        EXPECT_EQ(isShutdown(c.r), c.sd);
    }
}

TEST(LcOpModeBitFlagTest, ValuesNamesAndConversions) {
    struct Case {
        const char* name;
        F f;
        int value;
        const char* compact;
        // eIdle comes back both for the empty flag and for a combination such as 1 | 4 = 5, so
        // this result alone does not mean an empty mask.
        M mode;
        std::optional<R> request;
    };
    const Case cases[] = {
        {"idle", F::ebfIdle, 0, "Idle", M::eIdle, std::nullopt},
        {"normal", F::ebfLcNormal, 1, "LcNormal", M::eLcNormal, std::nullopt},
        {"pre-shutdown", F::ebfLcPreShutdown, 2, "LcPreShutdown", M::eLcPreShutdown, R::eRPreShutdown},
        {"shutdown", F::ebfLcShutdown, 4, "LcShutdown", M::eLcShutdown, R::eRShutdown},
        // A combination maps to none of its members.
        {"normal|shutdown", F::ebfLcNormal | F::ebfLcShutdown, 5, "LcNormal|LcShutdown", M::eIdle, std::nullopt},
        {"pre|shutdown", F::ebfLcPreShutdown | F::ebfLcShutdown, 6, "LcPreShutdown|LcShutdown", M::eIdle, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fwenum::ToInt(c.f), c.value);
        EXPECT_EQ(compactName(c.f), c.compact);
        EXPECT_EQ(toLcOperationModeID(c.f), c.mode);
        EXPECT_EQ(toLcShutdownRequest(c.f), c.request);
    }
    // Each flag sits at the bit position of the mode of the same name.
    for (M m : {M::eLcNormal, M::eLcPreShutdown, M::eLcShutdown}) {
        SCOPED_TRACE(fwenum::ToInt(m));
        // Without this variable, a mode that no enumerator maps to would skip the inner check and
        // pass unnoticed.
        bool found = false;
        for (F f : fwenum::Values<F>())
            if (toLcOperationModeID(f) == m) {
                EXPECT_EQ(rightMostBitPosition(f), fwenum::ToInt(m));
                found = true;
            }
        EXPECT_TRUE(found);
    }
    // 8 is the next bit above 1, 2 and 4, so it is neither a flag nor a combination of them.
    EXPECT_THROW(compactName(static_cast<F>(8)), std::invalid_argument);
}

TEST(LcOpModeBitFlagTest, MaskOperations) {
    EXPECT_EQ(lcopmode::DefaultMask(), F::ebfIdle);
    struct Case {
        const char* name;
        F mask;
        bool normal, pre, sd;
    };
    const Case cases[] = {
        {"default", lcopmode::DefaultMask(), false, false, false},
        {"normal", F::ebfLcNormal, true, false, false},
        {"pre|shutdown", F::ebfLcPreShutdown | F::ebfLcShutdown, false, true, true},
        {"all", F::ebfLcNormal | F::ebfLcPreShutdown | F::ebfLcShutdown, true, true, true},
    };
    // Must stay above the steps table: the AddBitFlag and RemoveBitFlag calls there run while the
    // array is initialised, and a report from them would otherwise escape the final check that
    // nothing was reported.
    vlogapi::ReportCapture cap;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lcopmode::IsNormal(c.mask), c.normal);
        EXPECT_EQ(lcopmode::IsPreShutdown(c.mask), c.pre);
        EXPECT_EQ(lcopmode::IsShutdown(c.mask), c.sd);
        // The empty flag is never set, not even in the empty mask.
        EXPECT_FALSE(lcopmode::IsBitFlagSet(c.mask, F::ebfIdle));
        EXPECT_EQ(lcopmode::IsBitFlagSet(c.mask, std::vector{F::ebfLcPreShutdown, F::ebfLcShutdown}), c.pre && c.sd);
    }

    struct Step {
        const char* name;
        std::optional<F> got;
        F want;
    };
    // Adding works as a union and removing as a difference, so repeats change nothing: 1 with 1
    // added stays 1, and 1 with 4 removed stays 1. Removing the last flag gives 0, which is
    // ebfIdle.
    const Step steps[] = {
        {"add to idle", lcopmode::AddBitFlag(F::ebfIdle, F::ebfLcNormal), F::ebfLcNormal},
        {"add again", lcopmode::AddBitFlag(F::ebfLcNormal, F::ebfLcNormal), F::ebfLcNormal},
        {"add idle", lcopmode::AddBitFlag(F::ebfLcNormal, F::ebfIdle), F::ebfLcNormal},
        {"add list", lcopmode::AddBitFlag(F::ebfIdle, std::vector{F::ebfLcPreShutdown, F::ebfLcShutdown}),
         F::ebfLcPreShutdown | F::ebfLcShutdown},
        {"remove", lcopmode::RemoveBitFlag(F::ebfLcNormal, F::ebfLcNormal), F::ebfIdle},
        {"remove unset", lcopmode::RemoveBitFlag(F::ebfLcNormal, F::ebfLcShutdown), F::ebfLcNormal},
        {"remove list", lcopmode::RemoveBitFlag(F::ebfLcNormal | F::ebfLcShutdown, std::vector{F::ebfLcShutdown}),
         F::ebfLcNormal},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.got, s.want);
    }
    EXPECT_TRUE(cap.Records().empty());
}

TEST(LcOpModeBitFlagTest, ForeignFlagIsRefused) {
    struct Case {
        const char* name;
        // Wrapped in a function so that the operation runs inside its row's capture and not while
        // the table is built. It returns true when the flag of another enum was refused: false
        // from IsBitFlagSet, an empty optional from the other two.
        std::function<bool()> call;
        EFwErrorCode code;
    };
    const Case cases[] = {
        {"test", [] { return !lcopmode::IsBitFlagSet(F::ebfLcNormal, ETaskResFlag::eTimer); }, EFwErrorCode::FE_00424},
        {"add", [] { return !lcopmode::AddBitFlag(F::ebfIdle, ETaskResFlag::eTimer).has_value(); },
         EFwErrorCode::FE_00425},
        {"remove", [] { return !lcopmode::RemoveBitFlag(F::ebfLcNormal, ETaskResFlag::eTimer).has_value(); },
         EFwErrorCode::FE_00426},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        EXPECT_TRUE(c.call());
        EXPECT_EQ(testsupport::Codes(cap), (std::vector{c.code}));
    }
}

// ---------------------------------------------------------------------------
// Task and delegate records
// ---------------------------------------------------------------------------

// The records only test a task's identity and error records for none and hand
// them out: tokens stand in for them.
template <class T>
std::shared_ptr<T> Token() {
    // The aliasing constructor gives a pointer that owns the int but is typed as T. No T is ever
    // built, so a token may be compared and passed on but not dereferenced. Each call has its own
    // int, so two live tokens never compare equal.
    auto anchor = std::make_shared<int>(0);
    return std::shared_ptr<T>(anchor, reinterpret_cast<T*>(anchor.get()));
}

// A task as a record sees it; set up before use, then only read.
struct FakeTask : ITaskInfoView {
    std::shared_ptr<TaskIdentity> ident = Token<TaskIdentity>();
    std::shared_ptr<CoreTaskError> err = Token<CoreTaskError>();
    // Three states: true for a running host thread, false for an ended one, empty for none at all.
    std::optional<bool> alive = true;
    bool cease = false;
    std::int64_t thread = 7;

    bool isInLcCeaseMode() const override { return cease; }
    std::shared_ptr<TaskIdentity> taskIdentity() const override { return ident; }
    std::shared_ptr<CoreTaskError> taskError() const override { return err; }
    bool isAutoEnclosed() const override { return true; }
    bool isEnclosingPyThread() const override { return true; }
    bool isDrivingXTask() const override { return true; }
    std::optional<std::int64_t> dtaskUID() const override { return 1001; }
    std::optional<std::string> dtaskName() const override { return "Task_1001"; }
    std::optional<std::int64_t> threadUID() const override { return thread; }
    std::optional<bool> isHostThreadAlive() const override { return alive; }
    std::shared_ptr<IUTaskConn> _utConn() const override { return nullptr; }
    std::optional<std::int64_t> xrNumber() const override { return 3; }
    ETaskXPhaseID taskXPhase() const override { return ETaskXPhaseID::eRblRun; }
};

// Every query answers the task's value while valid, its default otherwise.
void ExpectAnswers(const TaskInfo& ti_, const FakeTask* t_, bool bValid_, bool bRoot_) {
    // t_ is read only where bValid_ holds, through && or ?:, so an invalid record may be checked
    // against any task. bRoot_ says that the record was made with a mutex; the root answers still
    // need a valid record.
    EXPECT_EQ(ti_._isInvalid(), !bValid_);
    EXPECT_EQ(ti_.isFwRoot(), bValid_ && bRoot_);
    EXPECT_EQ(ti_.isInLcCeaseMode(), bValid_ && t_->cease);
    EXPECT_EQ(ti_.isAutoEnclosed(), bValid_);
    EXPECT_EQ(ti_.isEnclosingPyThread(), bValid_);
    EXPECT_EQ(ti_.isDrivingXTask(), bValid_);
    EXPECT_EQ(ti_.dtaskUID(), bValid_ ? std::optional<std::int64_t>(1001) : std::nullopt);
    EXPECT_EQ(ti_.dtaskName(), bValid_ ? std::optional<std::string>("Task_1001") : std::nullopt);
    EXPECT_EQ(ti_.xrNumber(), bValid_ ? std::optional<std::int64_t>(3) : std::nullopt);
    EXPECT_EQ(ti_.taskXPhase(), bValid_ ? ETaskXPhaseID::eRblRun : ETaskXPhaseID::eNA);
    EXPECT_EQ(ti_.taskIdentity(), bValid_ ? t_->ident : nullptr);
    EXPECT_EQ(ti_.taskError(), bValid_ ? t_->err : nullptr);
    EXPECT_EQ(ti_.utConn(), nullptr);
    EXPECT_EQ(ti_._errorImpactSyncMutex() != nullptr, bValid_ && bRoot_);
    EXPECT_EQ(ti_.ToString(), "TaskInfo");
}

TEST(TaskInfoTest, AnswersByStateOfTheTask) {
    struct Case {
        const char* name;
        bool bTask, bIdent, bErr, bRoot, bCease;
        std::optional<bool> alive;
        // Two separate outcomes. Validity needs a task, its identity and its error record,
        // whatever the host thread does. Responsiveness needs a task, its identity and a live
        // thread, so "no error record" is invalid yet responsive, while "no host thread" is valid
        // yet not responsive.
        bool valid, responsive;
    };
    const Case cases[] = {
        {"valid", true, true, true, false, false, true, true, true},
        {"valid root", true, true, true, true, false, true, true, true},
        {"in cease mode", true, true, true, false, true, true, true, true},
        {"no error record", true, true, false, false, false, true, false, true},
        {"no error record, thread ended", true, true, false, false, false, false, false, false},
        {"no identity record", true, false, true, false, false, true, false, false},
        {"no host thread", true, true, true, false, false, std::nullopt, true, false},
        {"thread ended", true, true, true, false, false, false, true, false},
        {"no task, with mutex", false, true, true, true, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = std::make_shared<FakeTask>();
        if (!c.bIdent) t->ident = nullptr;
        if (!c.bErr) t->err = nullptr;
        t->cease = c.bCease;
        t->alive = c.alive;
        auto mtx = c.bRoot ? Mutex::Create() : nullptr;
        TaskInfo ti(c.bTask ? t : nullptr, mtx);
        ExpectAnswers(ti, t.get(), c.valid, c.bRoot);
        EXPECT_EQ(ti._isResponsive(), c.responsive);
        EXPECT_EQ(ti._taskInst(), c.bTask ? t : nullptr);
        ti.CleanUp();
    }
}

TEST(TaskInfoTest, CleanUpAndEndOfTaskLeaveDefaults) {
    auto t = std::make_shared<FakeTask>();
    auto mtx = Mutex::Create();
    TaskInfo ti(t, mtx);
    ti.CleanUp();
    ExpectAnswers(ti, t.get(), false, true);
    EXPECT_FALSE(ti._isResponsive());
    EXPECT_EQ(ti._taskInst(), nullptr);
    // Task and mutex are untouched and no longer held.
    EXPECT_EQ(t.use_count(), 1);
    EXPECT_EQ(mtx.use_count(), 1);
    EXPECT_TRUE(mtx->_isValid());

    // The record never keeps its task alive.
    TaskInfo other(t, nullptr);
    // The weak pointer watches the task without counting as an owner, so its expiry after the
    // reset shows that the record held no share. The record then turns invalid by itself, before
    // its CleanUp.
    std::weak_ptr<FakeTask> w = t;
    t.reset();
    EXPECT_TRUE(w.expired());
    EXPECT_TRUE(other._isInvalid());
    EXPECT_EQ(other._taskInst(), nullptr);
    other.CleanUp();
}

// Readers on other threads against the clean-up of the root's record and the
// end of its task: each read gives the task's answer or the default.
TEST(TaskInfoTest, ReadersRaceTheRootRecordCleanUp) {
    testsupport::RunWithTimeLimit(30s, [] {
        auto t = std::make_shared<FakeTask>();
        auto ti = std::make_shared<TaskInfo>(t, Mutex::Create());
        constexpr int kReaders = 4;
        // The extra place is for the test thread: all five threads meet here, so the clean-up
        // cannot run before every reader is ready to read.
        std::latch started(kReaders + 1);
        std::atomic<int> seenInvalid{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.emplace_back([&] {
                started.arrive_and_wait();
                // Reads go on for a while after the record turned invalid.
                for (int after = 0; after < 100;) {
                    const auto uid = ti->dtaskUID();
                    EXPECT_TRUE(!uid || *uid == 1001);
                    const auto m = ti->_errorImpactSyncMutex();
                    (void)m;
                    const auto x = ti->taskXPhase();
                    EXPECT_TRUE(x == ETaskXPhaseID::eRblRun || x == ETaskXPhaseID::eNA);
                    (void)ti->isFwRoot();
                    (void)ti->_isResponsive();
                    // Counts only rounds that found the record invalid, so a reader makes 100 of
                    // them after the change. Were the record never to turn invalid, the loop would
                    // run into the time limit.
                    if (ti->_isInvalid()) ++after;
                }
                ++seenInvalid;
            });
        }
        started.arrive_and_wait();
        ti->CleanUp();
        // The readers go through ti and never touch the variable t, so it may be reset while they
        // run; what is under test is the record coping with the end of its task.
        t.reset();
        for (auto& r : readers) r.join();
        EXPECT_EQ(seenInvalid.load(), kReaders);
    });
}

struct ProxyFixture {
    std::shared_ptr<FakeTask> root = std::make_shared<FakeTask>();
    std::shared_ptr<FakeTask> cur = std::make_shared<FakeTask>();
    std::shared_ptr<TaskInfo> rootInfo;

    ProxyFixture() {
        root->thread = 1;
        cur->thread = 2;
        // The mutex makes this the root's record. No record is prepared for cur, because ProxyInfo
        // makes that one itself.
        rootInfo = std::make_shared<TaskInfo>(root, Mutex::Create());
    }
    ~ProxyFixture() {
        // The pointer is null in the row that drops the root record. In the row that has already
        // cleaned the record up, this is a second CleanUp on it.
        if (rootInfo) rootInfo->CleanUp();
    }
};

TEST(ProxyInfoTest, RootCallerAndOtherCaller) {
    ProxyFixture fx;
    {
        // When the caller is the root itself, the proxy reuses the root record as the current one
        // and leaves fwRootInfo null, so null there does not by itself mean a rejected request.
        ProxyInfo p(fx.root, fx.rootInfo);
        EXPECT_EQ(p.curTaskInfo(), fx.rootInfo);
        EXPECT_EQ(p.fwRootInfo(), nullptr);
        EXPECT_TRUE(p.curTaskInfo()->isFwRoot());
        EXPECT_EQ(p.ToString(), "");
        p.CleanUp();
        // The root record was only borrowed, so the proxy's clean-up must leave it valid for other
        // users.
        EXPECT_FALSE(fx.rootInfo->_isInvalid());
    }
    {
        ProxyInfo p(fx.cur, fx.rootInfo);
        // Held as a separate share, since curTaskInfo turns null with the clean-up and the record
        // is still examined afterwards. The proxy made this record for cur and therefore ends it,
        // while the root record is left alone.
        const auto ci = p.curTaskInfo();
        ASSERT_NE(ci, nullptr);
        EXPECT_NE(ci, fx.rootInfo);
        EXPECT_FALSE(ci->isFwRoot());
        EXPECT_EQ(ci->_taskInst(), fx.cur);
        EXPECT_EQ(p.fwRootInfo(), fx.rootInfo);
        p.CleanUp();
        EXPECT_TRUE(ci->_isInvalid());
        EXPECT_FALSE(fx.rootInfo->_isInvalid());
        EXPECT_EQ(p.curTaskInfo(), nullptr);
    }
}

TEST(ProxyInfoTest, RejectedRequestsGiveAnEmptyRecord) {
    struct Case {
        const char* name;
        // Changes the fixture before the proxy is built. The root record looks at its task anew,
        // so altering root after the record was made still takes effect.
        std::function<void(ProxyFixture&)> setup;
        // Matters for tasks in cease mode: with true they are accepted, with false a cease mode in
        // either the current or the root task empties the proxy.
        bool bIgnoreCease;
        bool full;
    };
    const Case cases[] = {
        {"no current task", [](ProxyFixture& f) { f.cur = nullptr; }, true, false},
        {"no root record",
         [](ProxyFixture& f) {
             f.rootInfo->CleanUp();
             f.rootInfo = nullptr;
         },
         true, false},
        {"root record cleaned up", [](ProxyFixture& f) { f.rootInfo->CleanUp(); }, true, false},
        {"current task invalid", [](ProxyFixture& f) { f.cur->err = nullptr; }, true, false},
        {"current thread ended", [](ProxyFixture& f) { f.cur->alive = false; }, true, false},
        {"current task without thread", [](ProxyFixture& f) { f.cur->alive = std::nullopt; }, true, false},
        {"root thread ended", [](ProxyFixture& f) { f.root->alive = false; }, true, false},
        {"current in cease mode, ignored", [](ProxyFixture& f) { f.cur->cease = true; }, true, true},
        {"current in cease mode", [](ProxyFixture& f) { f.cur->cease = true; }, false, false},
        {"root in cease mode, ignored", [](ProxyFixture& f) { f.root->cease = true; }, true, true},
        {"root in cease mode", [](ProxyFixture& f) { f.root->cease = true; }, false, false},
        {"neither in cease mode", [](ProxyFixture&) {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyFixture fx;
        c.setup(fx);
        vlogapi::ReportCapture cap;
        ProxyInfo p(fx.cur, fx.rootInfo, c.bIgnoreCease);
        EXPECT_EQ(p.curTaskInfo() != nullptr, c.full);
        EXPECT_EQ(p.fwRootInfo() != nullptr, c.full);
        // A rejected request does not throw: the record leaves its constructor already cleaned up,
        // with both infos null and nothing reported.
        EXPECT_EQ(p.isCleanedUp(), !c.full);
        EXPECT_TRUE(cap.Records().empty());
        p.CleanUp();
    }
}

}  // namespace
}  // namespace trte
