// The abstract task's life-cycle side: the failure report of its fatal error,
// the hand-over of exceptions, and its records with the life-cycle monitor.

#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "abscoretask_fixture.hpp"
#include "support/lctestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"

namespace trte {
namespace {

using namespace abscoretasktest;

// A log manager that makes the fatal logs asked for (cleaned up, with bInvalid).
class FakeLogMngr : public AbsLogMngr {
public:
    // One request in plain values. The code stays empty when the caller passed something other
    // than an EFwErrorCode.
    struct Req {
        ELogType lt;
        std::optional<EFwErrorCode> ec;
        std::string msg;
        std::optional<ELogapiOperationOption> opt;
    };
    std::vector<Req> reqs;
    std::vector<std::shared_ptr<FatalLog>> made;
    // Hands out the log already cleaned up, which leaves the task with an entry it cannot copy for
    // the life cycle.
    bool bInvalid = false;

    AddLogAnswer _AddLog(ELogType lt_, const AddLogArgs& a_) override {
        // The code is a variant; get_if gives null for its other alternatives, where std::get
        // would throw.
        const auto* ec = std::get_if<EFwErrorCode>(&a_.errCode_);
        reqs.push_back({lt_, ec ? std::optional<EFwErrorCode>(*ec) : std::nullopt, a_.msg_.value_or(""),
                        a_.logapiOpOption_});
        auto fl = FatalLog::Create(lt_, {.item_ = {.taskID_ = kTID, .shortMsg_ = a_.msg_}});
        // As the log manager does for a created log: the impact from the request.
        fl->_SetErrorImpact(a_.logapiOpOption_ == ELogapiOperationOption::eCreateLogOnlyByAbortCmd
                                ? EErrorImpact::eByAbortCmd
                                : EErrorImpact::eByFatalError);
        // Comes after the impact is set, and the entry is still returned: the caller gets a
        // pointer that is not null to a log that is no longer valid.
        if (bInvalid) fl->_ForceCleanUp();
        // Kept for two uses: tests compare the pointer with what the delegate received, and
        // LmGuard cleans the entry up.
        made.push_back(fl);
        return {.xcp = nullptr, .fatalLog = fl};
    }
    static std::shared_ptr<FakeLogMngr> Install() {
        auto lm = std::make_shared<FakeLogMngr>();
        _SetSingleton(lm);
        return lm;
    }
    static void Uninstall(const AbsLogMngr* lm_) { _ResetSingleton(lm_); }
};

// Keeps the fake manager installed for one scope. On the way out the logs go first and the manager
// after them; a log made with bInvalid gets its second clean-up here.
struct LmGuard {
    std::shared_ptr<FakeLogMngr> lm = FakeLogMngr::Install();
    ~LmGuard() {
        for (auto& f : lm->made) f->_ForceCleanUp();
        FakeLogMngr::Uninstall(lm.get());
    }
};

// Builds a fatal log without the log manager and presets its impact, which the failure report
// later changes. It is not in the manager's list, so the calling test has to clean it up itself.
std::shared_ptr<FatalLog> FatalEntry(EErrorImpact impact_) {
    auto e = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = kTID, .shortMsg_ = "fatal"}});
    e->_SetErrorImpact(impact_);
    return e;
}

// The task already holds a fatal error, so the report uses that entry and requests no new log. The
// changed impact marks the entry as passed on and keeps the cause: eByFatalError ends as
// eNIByFrcLinkage, eByAbortCmd as eNIByFrcLinkageDueAbortCmd.
TEST(AbsCoreTaskTest, FailureReportOfTheCurrentFatalError) {
    struct Case {
        const char* name;
        EErrorImpact impact;
        EErrorImpact after;
    };
    const Case cases[] = {
        {"fatal error", EErrorImpact::eByFatalError, EErrorImpact::eNIByFrcLinkage},
        {"abort command", EErrorImpact::eByAbortCmd, EErrorImpact::eNIByFrcLinkageDueAbortCmd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LmGuard g;
        auto t = TestTask::Make({.st = S::eRunning});
        auto dg = MakeDelegate();
        t->_PcSetLcDelegate(dg);
        auto entry = FatalEntry(c.impact);
        // The answer of the notification may be false as long as the entry became the current one;
        // the next line insists on that part.
        ASSERT_TRUE(t->taskError()->_OnErrorNotification(entry) || t->taskError()->_currentErrorEntry() == entry);
        ASSERT_EQ(t->taskError()->_currentErrorEntry(), entry);
        EXPECT_TRUE(t->_CheckNotifyLcFailure());
        ASSERT_EQ(dg->notified.size(), 1u);
        EXPECT_NE(dg->notified[0], entry);  // a copy goes to the life cycle
        EXPECT_EQ(entry->errorImpact(), c.after);
        EXPECT_TRUE(g.lm->reqs.empty());
        // Reported once: the component now has a failure record.
        EXPECT_FALSE(t->_CheckNotifyLcFailure());
        EXPECT_EQ(dg->notified.size(), 1u);
        // The delegate just stores the copies, so the test cleans them up. The task follows, and
        // the entry comes last because the task's error object still refers to it.
        for (auto& n : dg->notified) n->_ForceCleanUp();
        t->CleanUp();
        entry->_ForceCleanUp();
    }
}

// A fatal error whose copy raises.
class UncopiableFatal : public FatalLog {
public:
    // The impact mutex comes from the test, which can then check from outside whether it was given
    // back.
    static std::shared_ptr<UncopiableFatal> Make(const std::shared_ptr<Mutex>& impactMtx_) {
        // The constructor is private, which std::make_shared could not reach, so the object is
        // made with new inside the class and then initialised by hand.
        std::shared_ptr<UncopiableFatal> e(new UncopiableFatal());
        e->InitFatalLog_(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = kTID, .shortMsg_ = "fatal"}});
        e->_SetErrorImpact(EErrorImpact::eByFatalError, impactMtx_);
        return e;
    }
    // Raises at the copy, the step before the delegate is told, so a report that gets this far
    // leaves the delegate's list empty.
    std::shared_ptr<LogItem> _Clone() override { throw std::runtime_error("no copy"); }

private:
    UncopiableFatal() = default;
};

// The failure report gives the entry's impact mutex back when a call made
// under it raises: another thread can take it afterwards.
TEST(AbsCoreTaskTest, FailureReportGivesTheEntryLockBackWhenACallRaises) {
    // A mutex that stayed taken could block the clean-up at the end, so the body runs under a
    // limit of 20 seconds.
    testsupport::RunWithTimeLimit(20s, [] {
        auto t = TestTask::Make({.st = S::eRunning});
        auto dg = MakeDelegate();
        t->_PcSetLcDelegate(dg);
        const auto impactMtx = Mutex::Create();
        auto entry = UncopiableFatal::Make(impactMtx);
        (void)t->taskError()->_OnErrorNotification(entry);
        ASSERT_EQ(t->taskError()->_currentErrorEntry(), entry);
        // The exception has to reach the caller; swallowing it would hide that no report was made.
        EXPECT_THROW((void)t->_CheckNotifyLcFailure(), std::runtime_error);
        EXPECT_TRUE(dg->notified.empty());
        // Asked from a second thread, because a take by the same thread proves nothing if the
        // mutex lets its holder take it again.
        auto other = std::async(std::launch::async, [&] {
            // Does not wait, so a mutex still held shows up as false and not as a hang.
            const bool bTaken = impactMtx->TakeNowait();
            if (bTaken) (void)impactMtx->Give();
            return bTaken;
        });
        EXPECT_TRUE(other.get());
        t->CleanUp();
        entry->_ForceCleanUp();
    });
}

// With no fatal error filed, the report has to make one through the log manager. The task type
// picks the code and the log type: FE_00022 for a framework thread, FE_00924 for another framework
// task, both FTL, and FE_00023 with XFTL for an application task thread. An abort command leads to
// FE_00923 and the option eCreateLogOnlyByAbortCmd.
TEST(AbsCoreTaskTest, FailureReportWithoutAFatalError) {
    struct Case {
        const char* name;
        ETaskType type;
        S st;
        bool bAbortCmd;
        EFwErrorCode code;
        ELogType lt;
        ELogapiOperationOption opt;
        const char* msg;
        // Reported as the callback's abort command is, before the task is set failed.
        bool bBeforeFailed = false;
    };
    const auto kOnly = ELogapiOperationOption::eCreateLogOnly;
    const Case cases[] = {
        {"framework thread", ETaskType::eFwThread, S::eProcessingAborted, false, EFwErrorCode::FE_00022,
         ELogType::FTL, kOnly, "[Worker_1:3] Thread is aborting or failed without a fatal error."},
        {"other framework task", ETaskType::eCoreTask, S::eFailed, false, EFwErrorCode::FE_00924, ELogType::FTL,
         kOnly, "[Worker_1:3] Runnable is aborting or failed without a fatal error."},
        {"application task thread", ETaskType::eXTaskThread, S::eSetupAborted, false, EFwErrorCode::FE_00023,
         ELogType::XFTL, kOnly, "[Worker_1:3] Task is aborting or failed without a fatal error."},
        {"application task, abort command", ETaskType::eXTaskTask, S::eProcessingAborted, true,
         EFwErrorCode::FE_00923, ELogType::XFTL, ELogapiOperationOption::eCreateLogOnlyByAbortCmd,
         "[Worker_1:3] The run callback returned the abort command."},
        {"running application task, abort command just returned", ETaskType::eXTaskTask, S::eRunning, true,
         EFwErrorCode::FE_00923, ELogType::XFTL, ELogapiOperationOption::eCreateLogOnlyByAbortCmd,
         "[Worker_1:3] The run callback returned the abort command.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LmGuard g;
        auto t = TestTask::Make({.type = c.type, .st = c.st});
        // This is how the task learns that the callback returned the abort command; with false it
        // gets the general text about a missing fatal error.
        t->hpKA = c.bAbortCmd;
        t->_SetTaskApiContext(ETaskApiContextID::eRun);
        auto dg = MakeDelegate();
        t->_PcSetLcDelegate(dg);
        // The last row is still running, a state that gives _CheckNotifyLcFailure no failure of
        // its own to find, so it takes the direct call for the abort command.
        EXPECT_TRUE(c.bBeforeFailed ? t->_NotifyLcFailureByAbortCmd() : t->_CheckNotifyLcFailure());
        ASSERT_EQ(g.lm->reqs.size(), 1u);
        EXPECT_EQ(g.lm->reqs[0].lt, c.lt);
        EXPECT_EQ(g.lm->reqs[0].ec, c.code);
        EXPECT_EQ(g.lm->reqs[0].opt, c.opt);
        EXPECT_EQ(g.lm->reqs[0].msg, c.msg);
        ASSERT_EQ(dg->notified.size(), 1u);
        // The delegate gets a copy while the impact is changed on the original, which is why the
        // next check looks at made[0].
        EXPECT_NE(dg->notified[0], g.lm->made[0]);
        EXPECT_EQ(g.lm->made[0]->errorImpact(), c.bAbortCmd ? EErrorImpact::eNIByFrcLinkageDueAbortCmd
                                                            : EErrorImpact::eNIByFrcLinkage);
        // Cleans up the copies; the originals are left to LmGuard at the end of the row.
        for (auto& n : dg->notified) n->_ForceCleanUp();
        t->CleanUp();
    }
}

// Five ways to end without a report. The first three request no log: nothing is wrong, the failure
// is known already, or no manager exists. The last two request one and cannot copy it, and the
// code then depends on the type: VFE_00221 for the framework thread, VFE_00115 for the core task.
TEST(AbsCoreTaskTest, FailureReportRefusals) {
    struct Case {
        const char* name;
        ETaskType type;
        S st;
        bool bReported;
        bool bLogMngr;
        bool bInvalidLog;
        std::vector<EFwErrorCode> codes;
        std::size_t reqs;
    };
    const Case cases[] = {
        {"running without errors", ETaskType::eFwThread, S::eRunning, false, true, false, {}, 0},
        {"already reported", ETaskType::eFwThread, S::eProcessingAborted, true, true, false, {}, 0},
        {"no log manager", ETaskType::eFwThread, S::eProcessingAborted, false, false, false, {}, 0},
        {"no copy, framework thread", ETaskType::eFwThread, S::eProcessingAborted, false, true, true,
         {EFwErrorCode::VFE_00221}, 1},
        {"no copy, other task", ETaskType::eCoreTask, S::eProcessingAborted, false, true, true,
         {EFwErrorCode::VFE_00115}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty in the row without a log manager, so that no singleton is installed there.
        std::optional<LmGuard> g;
        if (c.bLogMngr) {
            g.emplace();
            g->lm->bInvalid = c.bInvalidLog;
        }
        auto t = TestTask::Make({.type = c.type, .st = c.st});
        auto dg = MakeDelegate();
        // Preset to true, the delegate answers as if an earlier report had arrived, and the
        // aborted task must then stay quiet.
        dg->hasFailure = c.bReported;
        t->_PcSetLcDelegate(dg);
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(t->_CheckNotifyLcFailure());
        EXPECT_TRUE(dg->notified.empty());
        // Without a manager there is no request list to look at, and the reported codes are left
        // unchecked for that row.
        if (c.bLogMngr) {
            EXPECT_EQ(testsupport::Codes(cap), c.codes);
            EXPECT_EQ(g->lm->reqs.size(), c.reqs);
        }
        t->CleanUp();
    }
}

// Hands one exception to _HandleXcp and checks the new state and the command returned. The
// callback's command is not the last word: eStopOrNOK turns eRunning into eProcessingStopped, but
// from ePendingCancelRequest the same command gives eProcessingCanceled and the answer
// eCancelOrNOK, because the pending cancel wins.
TEST(AbsCoreTaskTest, ExceptionHandOverTable) {
    // eTask is an XTaskXcpBase, eFw a framework exception around a runtime_error, eOther a bare
    // runtime_error, and eNone leaves the AnyXcp empty.
    enum class X { eNone, eTask, eFw, eOther };
    // bCaught is passed on as the second argument of the hand-over, bSetUp prepares the error
    // handler, and bFatalFiled puts a fatal error into the task first. The value in cb matters
    // just where bFatalFiled is set, since the callback is not asked otherwise.
    struct Case {
        const char* name;
        X x;
        bool bCaught;
        bool bSetUp;
        bool bFatalFiled;
        EExecutionCmdID::Enum cb;
        S from, want;
        EExecutionCmdID::Enum answer;
    };
    using E = EExecutionCmdID;
    const Case cases[] = {
        {"aborting task", X::eTask, true, true, false, E::eStopOrNOK, S::eProcessingAborted, S::eProcessingAborted,
         E::eAbortOrFailed},
        {"task exception, caught by the executor", X::eTask, true, false, false, E::eStopOrNOK, S::eRunning,
         S::eFailed, E::eStopOrNOK},
        {"task exception, task failed already", X::eTask, true, false, false, E::eStopOrNOK, S::eFailed, S::eFailed,
         E::eStopOrNOK},
        {"other exception, caught by the executor", X::eOther, true, false, false, E::eStopOrNOK, S::eRunning,
         S::eRunning, E::eContinueOrOK},
        {"handler not set up", X::eOther, false, false, false, E::eStopOrNOK, S::eRunning, S::eProcessingAborted,
         E::eAbortOrFailed},
        {"handler without errors", X::eNone, false, true, false, E::eStopOrNOK, S::eRunning, S::eRunning,
         E::eContinueOrOK},
        {"handler stops", X::eOther, false, true, true, E::eStopOrNOK, S::eRunning, S::eProcessingStopped,
         E::eStopOrNOK},
        {"handler stops, cancel pending", X::eOther, false, true, true, E::eStopOrNOK, S::ePendingCancelRequest,
         S::eProcessingCanceled, E::eCancelOrNOK},
        {"handler cancels", X::eOther, false, true, true, E::eCancelOrNOK, S::eRunning, S::eProcessingCanceled,
         E::eCancelOrNOK},
        {"handler aborts", X::eTask, false, true, true, E::eAbortOrFailed, S::eRunning, S::eProcessingAborted,
         E::eAbortOrFailed},
        {"unhandled framework exception", X::eFw, true, true, false, E::eStopOrNOK, S::eRunning,
         S::eProcessingAborted, E::eAbortOrFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = TestTask::Make({.st = c.from});
        t->_PcSetLcDelegate(MakeDelegate());
        t->cbCmd = c.cb;
        // Left out, an exception that the executor did not catch aborts the task, as the row
        // "handler not set up" shows.
        if (c.bSetUp) t->_SetUpPcEH(t->md);
        std::shared_ptr<FatalLog> entry;
        if (c.bFatalFiled) {
            entry = FatalEntry(EErrorImpact::eByFatalError);
            // Must be filed before the hand-over: an error found in the task is what makes the
            // handler ask the callback, whatever the exception is.
            ASSERT_TRUE(t->_AddError(entry));
        }
        AnyXcp xcp;
        if (c.x == X::eTask) xcp = AnyXcp(std::make_exception_ptr(XTaskXcpBase(std::string("task"))));
        if (c.x == X::eFw) {
            // A framework exception goes in as a shared pointer to TavException, unlike the other
            // two kinds, which go in as a std::exception_ptr.
            xcp = AnyXcp(std::shared_ptr<TavException>(
                std::make_shared<TavBaseException>(AnyXcp(std::make_exception_ptr(std::runtime_error("fw"))))));
        }
        if (c.x == X::eOther) xcp = AnyXcp(std::make_exception_ptr(std::runtime_error("other")));
        vlogapi::ReportCapture cap;
        EXPECT_EQ(t->_HandleXcp(xcp, c.bCaught), c.answer);
        EXPECT_EQ(t->dtaskStatusID(), c.want);
        // Holds for all rows, also for those that leave the state as it was.
        EXPECT_EQ(t->taskXPhase(), ETaskXPhaseID::eFwHandling);
        // Checked before the second hand-over, so it counts the callbacks of the first one alone.
        EXPECT_EQ(t->cbCalls.load(), c.bFatalFiled ? 1 : 0);
        // A second hand-over changes nothing more.
        EXPECT_EQ(t->_HandleXcp(xcp, c.bCaught), c.answer);
        EXPECT_EQ(t->dtaskStatusID(), c.want);
        t->CleanUp();
        if (entry) entry->_ForceCleanUp();
    }
}

// A task that was cleaned up has no mutex to offer any more. The hand-over must cope with that and
// answer abort, and the phase reads as empty instead of eFwHandling.
TEST(AbsCoreTaskTest, ExceptionHandOverOfAnInvalidTask) {
    auto t = TestTask::Make({.st = S::eRunning});
    t->CleanUp();
    EXPECT_EQ(t->_HandleXcp(AnyXcp(std::make_exception_ptr(XTaskXcpBase(std::string("x"))))),
              EExecutionCmdID::Abort());
    EXPECT_EQ(t->_tskXPhase(), std::nullopt);
}

// The shared table monitor; every record it is asked for names its task.
struct FakeMonitor : testsupport::TableMonitor {
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& taskInst_,
                                      const std::shared_ptr<TaskIdentity>& ti_,
                                      const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_) override {
        EXPECT_NE(taskInst_, nullptr);
        return TableMonitor::_CreateTLB(taskInst_, ti_, xc_, bXTask_);
    }
};

// Gives each test its own table monitor, with its counters at zero, and collects the tasks and
// cards it makes, so a test that ends early is still cleaned up.
class AbsCoreTaskMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::SetLcMonitorTables(mon_);
    }
    // The order follows the references: tasks first, as they report to their records, then the
    // records left in the table, then the monitor tables, and last the cards that the records were
    // created with.
    void TearDown() override {
        for (auto& t : tasks_) t->CleanUp();
        for (auto& [tid, r] : mon_->table) r->CleanUp();
        testsupport::ClearLcMonitorTables();
        for (auto& c : cards_) c->CleanUp();
    }
    // Enters the task and its card for TearDown. A test may clean a task up earlier, as two of
    // them do; CleanUp then runs a second time at the end.
    std::shared_ptr<TestTask> Task(const TestTask::Opts& o_) {
        auto t = TestTask::Make(o_);
        // The monitor is given this card together with the task when it creates a record, so it is
        // set before CreateLcTLB can be called.
        t->card = std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = 200});
        cards_.push_back(t->card);
        tasks_.push_back(t);
        return t;
    }
    std::shared_ptr<FakeMonitor> mon_ = std::make_shared<FakeMonitor>();
    std::vector<std::shared_ptr<TestTask>> tasks_;
    std::vector<std::shared_ptr<TaskExecCard>> cards_;
};

// Follows one task from before its start to its clean-up. A record exists from the first request
// made while the task runs; what was set earlier is carried into it, and later changes are passed
// on as they happen.
TEST_F(AbsCoreTaskMonitorTest, DynamicRecordOnceRunningAndWhatIsReported) {
    auto t = Task({.st = S::eInitialized});
    EXPECT_EQ(t->CreateLcTLB(), nullptr);  // not running: nothing, the monitor is not asked
    EXPECT_EQ(mon_->nCreated, 0);
    EXPECT_EQ(t->lcDynamicTLB(), nullptr);

    ASSERT_EQ(t->_CheckSetTaskStatus(S::eRunning), S::eRunning);
    t->_SetTaskXPhase(ETaskXPhaseID::eRblSetup);  // no record yet: only stored
    (void)t->_IncEuRNumber();
    // Picks up the values stored so far. The run number starts below zero: the increment above
    // brought it to 0, and the next one answers 1.
    const auto d = t->CreateLcTLB();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->_isDummyTLB());
    EXPECT_EQ(d->xrNumber(), 0);
    EXPECT_EQ(d->taskXPhase(), ETaskXPhaseID::eRblSetup);
    EXPECT_EQ(d->taskStatus(), S::eRunning);
    // A second request returns the record at hand, so the monitor's count stays at 1.
    EXPECT_EQ(t->CreateLcTLB(), d);
    EXPECT_EQ(mon_->nCreated, 1);

    t->_SetTaskXPhase(ETaskXPhaseID::eRblRun);
    EXPECT_EQ(t->_IncEuRNumber(), 1);
    t->_SetTaskApiContext(ETaskApiContextID::eRun);
    t->_SetFwApiBookmark(EFwApiBookmarkID::eXTaskApiRequestStop);
    EXPECT_EQ(d->taskXPhase(), ETaskXPhaseID::eRblRun);
    EXPECT_EQ(d->xrNumber(), 1);
    // The answer is the state now in force, and the record has to show the same one.
    EXPECT_EQ(t->_CheckSetTaskStatus(S::ePendingStopRequest), S::ePendingStopRequest);
    EXPECT_EQ(d->taskStatus(), S::ePendingStopRequest);

    // The clean-up report carries only the flag; later reports are ignored.
    t->CleanUp();
    // The local pointer keeps the record readable after the task has let go of it, so its last
    // values can still be compared.
    EXPECT_TRUE(d->isCleanedUp());
    EXPECT_EQ(d->taskStatus(), S::ePendingStopRequest);
    EXPECT_EQ(d->xrNumber(), 1);
    EXPECT_EQ(d->taskXPhase(), ETaskXPhaseID::eRblRun);
    EXPECT_EQ(t->lcDynamicTLB(), nullptr);
}

// A stop or cancel request checked while the task ran but stored after its
// end keeps the end: a pending request would hide it from every waiter.
TEST_F(AbsCoreTaskMonitorTest, RequestAfterTheEndKeepsTheEnd) {
    // Three ends and two requests make six tasks, each with its own record.
    for (const S end : {S::eDone, S::eCanceled, S::eFailed}) {
        for (const S request : {S::ePendingStopRequest, S::ePendingCancelRequest}) {
            SCOPED_TRACE(testing::Message() << fwenum::ToInt(end) << " then " << fwenum::ToInt(request));
            auto t = Task({.st = S::eInitialized});
            ASSERT_EQ(t->_CheckSetTaskStatus(S::eRunning), S::eRunning);
            ASSERT_EQ(t->_CheckSetTaskStatus(end, true), end);
            // The caller gets the end state back and not its own request, which tells it that the
            // request came too late. For eDone followed by ePendingStopRequest the answer is
            // eDone.
            EXPECT_EQ(t->_CheckSetTaskStatus(request), end);
            EXPECT_EQ(t->dtaskStatusID(), end);
            EXPECT_TRUE(t->isTerminated());
        }
    }
    // While it runs, a request is stored as before.
    auto t = Task({.st = S::eInitialized});
    ASSERT_EQ(t->_CheckSetTaskStatus(S::eRunning), S::eRunning);
    EXPECT_EQ(t->_CheckSetTaskStatus(S::ePendingStopRequest), S::ePendingStopRequest);
}

// Two kinds of task are left out of the monitoring and get one common dummy record. It ignores
// what is reported to it, so its values read as empty, and the monitor's counters stay at zero for
// both rows.
TEST_F(AbsCoreTaskMonitorTest, UnmonitoredTasksShareTheDummy) {
    struct Case {
        const char* name;
        ETaskType type;
        bool bAutoEncl;
    };
    const Case cases[] = {
        {"auto-enclosed", ETaskType::eCoreTask, true},
        {"core framework thread", ETaskType::eCFwThread, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = Task({.type = c.type, .st = S::eInitialized, .bAutoEncl = c.bAutoEncl});
        // An ordinary task in this state would get null, as the state is checked for monitored
        // tasks; here it plays no part.
        const auto d = t->CreateLcTLB();  // even while not running
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->_isDummyTLB());
        // The same object for both rows, so nothing that belongs to a single task may be kept in
        // it.
        EXPECT_EQ(d, LcDynamicTLB::_GetDummyTLB());
        t->_SetTaskXPhase(ETaskXPhaseID::eRblRun);
        (void)t->_IncEuRNumber();
        EXPECT_EQ(d->taskXPhase(), std::nullopt);
        EXPECT_EQ(d->xrNumber(), std::nullopt);
        // No cease record either: there is no real dynamic record from which it could be made.
        EXPECT_EQ(t->CreateLcCeaseTLB(Mutex::Create(), false), nullptr);
        EXPECT_EQ(mon_->nCreated, 0);
        EXPECT_EQ(mon_->nCeaseCalls, 0);
    }
    // Without a dummy yet: none, and a later call tries again.
    LcDummyDynamicTLB::_CleanUpDummyTLB();
    auto t = Task({.type = ETaskType::eCFwThread});
    EXPECT_EQ(t->CreateLcTLB(), nullptr);
    // The dummy is shared by the whole process, so it is put back here, and the task that got null
    // a moment ago now receives it. The earlier null was not kept as a final answer.
    LcDummyDynamicTLB::_CreateDummyTLB();
    EXPECT_EQ(t->CreateLcTLB(), LcDynamicTLB::_GetDummyTLB());
}

// A cease record builds on the dynamic one and is made once per task. The flag decides its state:
// true gives eEndingCease, false gives eRFTPrepareCeasing.
TEST_F(AbsCoreTaskMonitorTest, CeaseRecordFromTheDynamicRecord) {
    auto t = Task({.st = S::eRunning});
    const auto md = Mutex::Create();
    // Refused without a trace: the state remains eNone, so the same call can succeed once the
    // dynamic record exists.
    EXPECT_EQ(t->CreateLcCeaseTLB(md, true), nullptr);  // no dynamic record yet
    EXPECT_EQ(t->ceaseTLBState(), ELcCeaseTLBState::eNone);
    EXPECT_FALSE(t->isInLcCeaseMode());
    ASSERT_NE(t->CreateLcTLB(), nullptr);
    const auto c = t->CreateLcCeaseTLB(md, true);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(t->ceaseTLBState(), ELcCeaseTLBState::eEndingCease);
    EXPECT_TRUE(t->isInLcCeaseMode());
    EXPECT_EQ(t->_lcCeaseTLBView(), c);
    // Asks with another mutex and the opposite flag and still gets the first record; the monitor
    // saw a single call.
    EXPECT_EQ(t->CreateLcCeaseTLB(Mutex::Create(), false), c);  // arguments ignored now
    EXPECT_EQ(mon_->nCeaseCalls, 1);

    // A second task is needed for the flag false, since the first one keeps the record it has.
    auto p = Task({.st = S::eRunning});
    ASSERT_NE(p->CreateLcTLB(), nullptr);
    ASSERT_NE(p->CreateLcCeaseTLB(md, false), nullptr);
    EXPECT_EQ(p->ceaseTLBState(), ELcCeaseTLBState::eRFTPrepareCeasing);
    // The clean-up takes the cease record away, and with it the task leaves the cease mode.
    p->CleanUp();
    EXPECT_FALSE(p->isInLcCeaseMode());
    EXPECT_EQ(p->lcCeaseTLB(), nullptr);
}

}  // namespace
}  // namespace trte
