// The abstract task's queries and answers, its self-check, status changes and
// task operations, and its reads beside the clean-up and beside other threads.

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

// A task without a concrete part of its own: it keeps the interface's answers.
struct BareTask : AbsCoreTask {};

struct RecConn : IUTaskConn {
    std::atomic<int> updates{0};
    bool _UpdateUTD(const std::shared_ptr<AbsCoreTask>& t_) override {
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns bool.
        EXPECT_NE(t_, nullptr);
        ++updates;
        return true;
    }
};

// Returns a thread that has already run and been joined. It serves both as an enclosed thread that
// is no longer alive and as a thread that is certainly not the caller's own.
PyThreadPtr EndedThread() {
    auto t = PyThread::Create([] {}, "ended");
    t->Start();
    EXPECT_TRUE(t->Join(10s));
    return t;
}

// ---------------------------------------------------------------------------

TEST(AbsCoreTaskTest, AfterTheAbstractConstructorOnly) {
    // Built directly, not through TestTask::Make, so no identity, state or thread has been given
    // to it.
    BareTask t;
    EXPECT_TRUE(t._isInvalid());
    EXPECT_EQ(t.taskIdentity(), nullptr);
    EXPECT_EQ(t.dHThrd(), nullptr);
    EXPECT_EQ(t.dxUnit(), nullptr);
    EXPECT_EQ(t.xCard(), nullptr);
    EXPECT_EQ(t.fwApiBookmarkID(), EFwApiBookmarkID::eNA);
    EXPECT_EQ(t._selfCheckResult(), R::eScrNA);
    EXPECT_EQ(t._tskXPhase(), ETaskXPhaseID::eNA);
    EXPECT_EQ(t._tskApiCtx(), ETaskApiContextID::eDontCare);
    EXPECT_EQ(t._xrNum(), -1);
    // Without its own _isInvalid the task answers as an invalid one.
    EXPECT_FALSE(t.isValid() || t.isStarted() || t.isErrorHandlingAvailable() || t.isAutoStartEnclHThrdEnabled());
    EXPECT_EQ(t.dtaskStatusID(), std::nullopt);
    // A refused increment answers -1 and leaves the number at -1. On a valid task the first
    // increment answers 0, so the two cases can be told apart.
    EXPECT_EQ(t._IncEuRNumber(), -1);
    EXPECT_EQ(t._xrNum(), -1);
    EXPECT_EQ(t.GetLcCompID(), ELcCompID::eMiscComp);
    EXPECT_EQ(t.ToString(), "BareTask");
    t.CleanUp();
}

TEST(AbsCoreTaskTest, ValidAndInvalidAnswers) {
    auto thr = PyThread::Current();
    // The calling thread is passed as the task's thread. isCurrentTask, and the self-check that is
    // to answer eScrOK, depend on that.
    auto t = TestTask::Make({.type = ETaskType::eFwRootTask, .st = S::eRunning, .thr = thr});
    auto dg = MakeDelegate();
    t->_PcSetLcDelegate(dg);
    // These shares are taken before the clean-up. Afterwards the task's accessors answer null, and
    // the parts could no longer be asked whether they were cleaned up too.
    auto st = t->_tskState();
    auto tb = t->_tskBadge();
    auto te = t->_tskError();
    auto mst = t->_tstMtx();
    ASSERT_TRUE(st && tb && te && mst);

    EXPECT_TRUE(t->isValid() && t->isStarted() && t->isRunning() && t->isFwRoot() && t->isCurrentTask());
    EXPECT_TRUE(t->isErrorFree() && t->isErrorHandlingAvailable() && t->isAlive());
    EXPECT_FALSE(t->isDone() || t->isAborting() || t->isCFwThread() || t->_isFwThread() || t->isInLcCeaseMode());
    EXPECT_EQ(t->dtaskUID(), kTID);
    EXPECT_EQ(t->dtaskName(), "Worker_1");
    EXPECT_EQ(t->dtaskStatusID(), S::eRunning);
    EXPECT_EQ(t->taskError(), te);
    EXPECT_EQ(t->_xrNumber(), -1);
    // Answers eScrOK because the delegate is set, the caller is the task's own thread and the task
    // is running. The result is stored and is looked at again after the clean-up.
    EXPECT_EQ(t->_SelfCheckTask(), R::eScrOK);
    const std::string text = t->ToString();
    EXPECT_NE(text.find("TestTask"), std::string::npos) << text;
    EXPECT_NE(text.find("Worker_1"), std::string::npos) << text;
    EXPECT_NE(text.find("True"), std::string::npos) << text;

    // The capture starts before the clean-up and lasts to the end of the test, so the final count
    // of 0 covers the clean-up itself and the refused calls after it.
    vlogapi::ReportCapture cap;
    t->CleanUp();
    EXPECT_FALSE(st->isValid() || tb->isValid() || mst->_isValid());
    EXPECT_EQ(te->_apiMutex(), nullptr);
    EXPECT_FALSE(t->_PcIsLcDelegateSet());

    // Table 1 answers of an invalid task.
    EXPECT_FALSE(t->isStarted() || t->isPendingRun() || t->isRunning() || t->isDone() || t->isCanceled() ||
                 t->isFailed() || t->isTerminating() || t->isTerminated() || t->isStopping() || t->isCanceling() ||
                 t->isPendingStopRequest() || t->isPendingCancelRequest() || t->isValid() || t->isFwRoot() ||
                 t->isCurrentTask() || t->isErrorFree() || t->isEnclosingPyThread() ||
                 t->isEnclosingStartupThread() || t->isAutoStartEnclHThrdEnabled() || t->isAutoEnclosed() ||
                 t->isCFwThread() || t->isErrorHandlingAvailable() || t->isAborting() || t->_isFwThread());
    // The negated chain tests for empty answers, not for zero values: an optional that holds
    // something counts as true whatever its content.
    EXPECT_FALSE(t->dtaskUID() || t->dtaskName() || t->threadUID() || t->threadNID() || t->dtaskStatusID());
    EXPECT_EQ(t->daprofile(), nullptr);
    EXPECT_EQ(t->sendOperator(), nullptr);
    // Table 2 answers once the fields are reset.
    EXPECT_EQ(t->taskError(), nullptr);
    EXPECT_EQ(t->_tstMtx(), nullptr);
    EXPECT_EQ(t->_xrNumber(), std::nullopt);
    EXPECT_EQ(t->_utConn(), nullptr);
    EXPECT_FALSE(t->_isAlive() || t->isInLcCeaseMode());
    EXPECT_FALSE(t->_tskApiCtx() || t->_tskXPhase() || t->fwApiBookmarkID());
    // Operations refuse with their fixed answers; the concrete task is not called.
    EXPECT_FALSE(t->StartTask() || t->StopTask() || t->JoinTask());
    EXPECT_EQ(t->SelfCheckTask(), std::nullopt);
    // An invalid task answers eScrStop without storing it, which is why the stored result read
    // next is still the eScrOK from before the clean-up.
    EXPECT_EQ(t->_SelfCheckTask(), R::eScrStop);
    EXPECT_EQ(t->_selfCheckResult(), R::eScrOK);  // kept by the clean-up
    EXPECT_TRUE(t->ops.empty());
    // The two setters refuse differently: this one answers eInitialized, the checked one answers
    // an empty optional. A caller cannot take eInitialized here as proof of a valid task.
    EXPECT_EQ(t->_SetGetTaskStatus(S::eDone), S::eInitialized);
    EXPECT_EQ(t->_CheckSetTaskStatus(S::eDone), std::nullopt);
    EXPECT_FALSE(t->_CheckNotifyLcFailure());
    EXPECT_EQ(t->_HandleXcp(AnyXcp()), EExecutionCmdID::Abort());
    EXPECT_EQ(t->_IncEuRNumber(), -1);
    // The three stores below must have no effect on a cleaned-up task. Phase and context then read
    // as eNA and eDontCare through the public queries, while the bookmark stays empty.
    t->_SetTaskXPhase(ETaskXPhaseID::eRblRun);
    t->_SetTaskApiContext(ETaskApiContextID::eRun);
    t->_SetFwApiBookmark(EFwApiBookmarkID::eXTaskApiRequestJoin);
    EXPECT_EQ(t->taskXPhase(), ETaskXPhaseID::eNA);
    EXPECT_EQ(t->taskApiContext(), ETaskApiContextID::eDontCare);
    EXPECT_EQ(t->fwApiBookmarkID(), std::nullopt);
    EXPECT_EQ(t->ToString(), "TestTask");
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(AbsCoreTaskTest, IdentityQueriesByTaskKind) {
    struct Case {
        const char* name;
        ETaskType type;
        // The expected answers, in the order in which the loop checks them.
        bool bAutoEncl;
        bool fwRoot, cfw, fwThread, errHandling, autoEncl, drivesXTask;
    };
    // The kinds overlap. An application task thread is a framework thread that also drives a task,
    // while a core framework thread answers false to _isFwThread and has no error handling.
    const Case cases[] = {
        {"framework thread", ETaskType::eFwThread, false, false, false, true, true, false, false},
        {"core framework thread", ETaskType::eCFwThread, false, false, true, false, false, false, false},
        {"root task", ETaskType::eFwRootTask, false, true, false, false, true, false, false},
        {"application task thread", ETaskType::eXTaskThread, false, false, false, true, true, false, true},
        {"auto-enclosed core task", ETaskType::eCoreTask, true, false, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = TestTask::Make({.type = c.type, .bAutoEncl = c.bAutoEncl});
        EXPECT_EQ(t->isFwRoot(), c.fwRoot);
        EXPECT_EQ(t->isCFwThread(), c.cfw);
        EXPECT_EQ(t->_isFwThread(), c.fwThread);
        EXPECT_EQ(t->isErrorHandlingAvailable(), c.errHandling);
        EXPECT_EQ(t->isAutoEnclosed(), c.autoEncl);
        // Expected to equal isAutoEnclosed for these kinds, so one column serves both queries.
        EXPECT_EQ(t->isEnclosingPyThread(), c.autoEncl);
        EXPECT_EQ(t->isDrivingXTask(), c.drivesXTask);
        t->CleanUp();
    }
}

TEST(AbsCoreTaskTest, CurrentTaskAndEndedEnclosedThread) {
    testsupport::RunWithTimeLimit(20s, [] {
        // PyThread::Current is called inside the limited body, so the task belongs to whichever
        // thread runs the body, and the direct query below is made from that same thread.
        auto t = TestTask::Make({.st = S::eRunning, .thr = PyThread::Current()});
        EXPECT_TRUE(t->isCurrentTask());
        // Starts as true so that the check fails if the thread never writes its answer. The join
        // before the read makes a plain bool sufficient.
        bool elsewhere = true;
        std::thread([&] { elsewhere = t->isCurrentTask(); }).join();
        EXPECT_FALSE(elsewhere);
        t->CleanUp();

        // Without a thread the task is neither current nor alive, even though its state says
        // eRunning.
        auto nothr = TestTask::Make({.st = S::eRunning});
        EXPECT_FALSE(nothr->isCurrentTask() || nothr->_isAlive());
        nothr->CleanUp();

        // An enclosed thread without execution unit that has ended: done.
        auto e = TestTask::Make({.st = S::eRunning, .thr = EndedThread(), .bEncl = true, .bXUnit = false});
        EXPECT_FALSE(e->_isAlive());
        EXPECT_TRUE(e->isDone());
        // The task was made with eRunning and nothing here stores another state, so eDone is the
        // answer derived from the ended thread.
        EXPECT_EQ(e->dtaskStatusID(), S::eDone);
        e->CleanUp();
    });
}

TEST(AbsCoreTaskTest, ApiContextPhaseBookmarkAndRunNumber) {
    auto t = TestTask::Make({});
    EXPECT_EQ(t->taskApiContext(), ETaskApiContextID::eDontCare);
    t->_SetTaskApiContext(ETaskApiContextID::eRun);
    EXPECT_EQ(t->taskApiContext(), ETaskApiContextID::eRun);
    // One eDontCare does not clear the context here: after eRun and this store the answer is still
    // eRun, and it becomes eDontCare after the second store.
    t->_SetTaskApiContext(ETaskApiContextID::eDontCare);
    EXPECT_EQ(t->taskApiContext(), ETaskApiContextID::eRun);  // the context last entered, once more
    t->_SetTaskApiContext(ETaskApiContextID::eDontCare);
    EXPECT_EQ(t->taskApiContext(), ETaskApiContextID::eDontCare);
    // Going straight from one context to another needs no eDontCare in between; the later one is
    // answered.
    t->_SetTaskApiContext(ETaskApiContextID::eSetup);
    t->_SetTaskApiContext(ETaskApiContextID::eRun);
    EXPECT_EQ(t->taskApiContext(), ETaskApiContextID::eRun);

    t->_SetTaskXPhase(ETaskXPhaseID::eRblProcExtQueue);
    EXPECT_EQ(t->taskXPhase(), ETaskXPhaseID::eRblProcExtQueue);
    t->_SetFwApiBookmark(EFwApiBookmarkID::eXTaskApiBeginActionStop);
    EXPECT_EQ(t->fwApiBookmarkID(), EFwApiBookmarkID::eXTaskApiBeginActionStop);
    // The number starts at -1 and the increment answers the new value, so two calls give 0 and 1,
    // and xrNumber then repeats the 1.
    EXPECT_EQ(t->_IncEuRNumber(), 0);
    EXPECT_EQ(t->_IncEuRNumber(), 1);
    EXPECT_EQ(t->xrNumber(), 1);
    t->CleanUp();
}

TEST(AbsCoreTaskTest, TaskOperationsForwardTheirDefaults) {
    auto t = TestTask::Make({});
    const std::string text = t->ToString();
    // rfind with start position 0 can match at the beginning only, so this is a prefix test. The
    // bracket separates the full text from the bare "TestTask" of an invalid task.
    EXPECT_EQ(text.rfind("TestTask[", 0), 0u) << text;
    EXPECT_NE(text.find("running: False, state: Initialized"), std::string::npos) << text;
    EXPECT_TRUE(t->StartTask());
    EXPECT_TRUE(t->StopTask());
    // A stop without arguments must reach the concrete task as a plain stop: no cancel, no
    // semaphore, no precheck and no calling task.
    EXPECT_FALSE(t->lastStop.bCancel_);
    EXPECT_EQ(t->lastStop.semStop_, nullptr);
    EXPECT_EQ(t->lastStop.tskOpPCheck_, nullptr);
    EXPECT_EQ(t->lastStop.curTask_, nullptr);
    EXPECT_TRUE(t->StopTask({.bCancel_ = true, .curTask_ = t}));
    EXPECT_TRUE(t->lastStop.bCancel_);
    EXPECT_EQ(t->lastStop.curTask_, t);
    EXPECT_TRUE(t->JoinTask());
    EXPECT_EQ(t->lastTo, nullptr);
    EXPECT_EQ(t->lastPc, nullptr);
    EXPECT_EQ(t->ops, (std::vector<std::string>{"start", "stop", "stop", "join"}));
    // The recorded arguments hold a share of the task itself through curTask_. Without this reset
    // the task would own itself and never be destroyed.
    t->lastStop = {};
    t->CleanUp();
}

// Each row checks the task twice, with a read of the stored result in between. A started task
// whose runnable answers eScrOK is asked both times, hence 2. An eScrAbort is stored by the first
// check and answered from there by the second, hence 1. In the first three rows the check ends
// before the runnable is asked.
TEST(AbsCoreTaskTest, SelfCheckTable) {
    struct Case {
        const char* name;
        bool bDelegate;
        bool bOwnThread;
        S st;
        R rbl;
        R want;
        int rblChecks;
    };
    const Case cases[] = {
        {"no delegate", false, true, S::eRunning, R::eScrOK, R::eScrStop, 0},
        {"other thread, not checked yet", true, false, S::eRunning, R::eScrOK, R::eScrNA, 0},
        {"own thread, not started", true, true, S::eInitialized, R::eScrOK, R::eScrNA, 0},
        {"own thread, started", true, true, S::eRunning, R::eScrOK, R::eScrOK, 2},
        {"own thread, runnable aborts", true, true, S::eRunning, R::eScrAbort, R::eScrAbort, 1},
    };
    testsupport::RunWithTimeLimit(20s, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // For the rows with another thread, an ended thread is the task's thread, so the
            // caller cannot be it. The check then answers the stored result, still eScrNA.
            auto t = TestTask::Make({.st = c.st, .thr = c.bOwnThread ? PyThread::Current() : EndedThread()});
            if (c.bDelegate) t->_PcSetLcDelegate(MakeDelegate());
            t->rblCheck = c.rbl;
            EXPECT_EQ(t->_SelfCheckTask(), c.want);
            EXPECT_EQ(t->_selfCheckResult(), c.want);
            EXPECT_EQ(t->SelfCheckTask(), c.want);
            EXPECT_EQ(t->rblChecks.load(), c.rblChecks);  // a stored abort is not checked again
            t->CleanUp();
        }
    });
}

TEST(AbsCoreTaskTest, StopOrAbortResultIsSticky) {
    auto t = TestTask::Make({.st = S::eRunning, .thr = PyThread::Current()});
    EXPECT_EQ(t->_SelfCheckTask(), R::eScrStop);  // no delegate yet
    // Supplying the delegate removes the cause of the stop but not the stop. The count of 0 below
    // shows that the runnable is not even asked.
    t->_PcSetLcDelegate(MakeDelegate());
    EXPECT_EQ(t->_SelfCheckTask(), R::eScrStop);
    EXPECT_EQ(t->rblChecks.load(), 0);
    // A stored stop is never replaced, by any store.
    EXPECT_FALSE(t->_selfCheckResult(R::eScrOK));
    EXPECT_EQ(t->_selfCheckResult(), R::eScrStop);
    t->CleanUp();

    auto a = TestTask::Make({.st = S::eRunning, .thr = PyThread::Current()});
    a->_PcSetLcDelegate(MakeDelegate());
    a->rblCheck = R::eScrAbort;
    EXPECT_EQ(a->_SelfCheckTask(), R::eScrAbort);
    // The runnable would now answer eScrOK. The count staying at 1 shows that the abort comes from
    // the stored result and not from a new question.
    a->rblCheck = R::eScrOK;
    EXPECT_EQ(a->_SelfCheckTask(), R::eScrAbort);
    EXPECT_EQ(a->rblChecks.load(), 1);
    a->CleanUp();
}

TEST(AbsCoreTaskTest, SettingTheDelegatePropagatesIt) {
    auto t = TestTask::Make({});
    auto dg = MakeDelegate();
    t->_PcSetLcDelegate(dg);
    EXPECT_EQ(t->propagations.load(), 1);
    // A second delegate does not replace the first, yet the call still propagates, so the counter
    // goes to 2 while dg remains the one answered.
    t->_PcSetLcDelegate(MakeDelegate());  // kept: already set
    EXPECT_EQ(t->_PcGetLcDelegate(), dg);
    EXPECT_EQ(t->propagations.load(), 2);
    // Dropping the delegate takes the second argument, and it does not propagate: the counter
    // stays at 2.
    t->_PcSetLcDelegate(nullptr, true);
    EXPECT_FALSE(t->_PcIsLcDelegateSet());
    EXPECT_EQ(t->propagations.load(), 2);
    t->CleanUp();
}

TEST(AbsCoreTaskTest, CheckedStatusChangeTable) {
    // One requested change from one state to another. The wanted state is both the hook's answer
    // and the state read afterwards, so a refused change has the old state there.
    struct Case {
        const char* name;
        ETaskType type;
        bool bConn;
        ELcCompID cid;
        S from, to;
        bool bSetOnly;
        bool bMainStopped;
        S want;
        std::vector<EFwErrorCode> codes;
        int updates, setStopped, failureAsked;
    };
    const auto kMain = ELcCompID::eMainXTask;
    const auto kMisc = ELcCompID::eMiscComp;
    const auto kFw = ETaskType::eFwThread;
    const auto kCore = ETaskType::eCoreTask;
    const auto kXT = ETaskType::eMainXTaskThread;
    // Rows differ from a neighbour in few inputs, to show what triggers each effect. "main task
    // done" updates the connection once and marks the component stopped once. With eMiscComp, with
    // set-only or with eFailed the update remains but the mark is gone. eFailedByXCmdReturn asks
    // the delegate about a failure instead, unless the change is set-only or there is no
    // connection. A refused change reports one code and updates nothing.
    const Case cases[] = {
        {"same state", kXT, true, kMain, S::eRunning, S::eRunning, false, false, S::eRunning, {}, 0, 0, 0},
        {"refused, framework thread", kFw, false, kMisc, S::eProcessingStopped, S::ePendingStopRequest, false,
         false, S::eProcessingStopped, {EFwErrorCode::VFE_00220}, 0, 0, 0},
        {"refused, other task", kCore, true, kMisc, S::ePendingCancelRequest, S::ePendingStopRequest, false, false,
         S::ePendingCancelRequest, {EFwErrorCode::VFE_00202}, 0, 0, 0},
        {"stored, no connection", kFw, false, kMain, S::eRunning, S::eDone, false, false, S::eDone, {}, 0, 0, 0},
        {"main task done", kXT, true, kMain, S::eRunning, S::eDone, false, false, S::eDone, {}, 1, 1, 0},
        {"main task canceled, already stopped", kXT, true, kMain, S::eRunning, S::eCanceled, false, true,
         S::eCanceled, {}, 1, 0, 0},
        {"main task done, set only", kXT, true, kMain, S::eRunning, S::eDone, true, false, S::eDone, {}, 1, 0, 0},
        {"main task failed", kXT, true, kMain, S::eRunning, S::eFailed, false, false, S::eFailed, {}, 1, 0, 0},
        {"other component done", kXT, true, kMisc, S::eRunning, S::eDone, false, false, S::eDone, {}, 1, 0, 0},
        {"abort command ends an application task", kXT, true, kMain, S::eRunning, S::eFailedByXCmdReturn, false,
         false, S::eFailedByXCmdReturn, {}, 1, 0, 1},
        {"abort command, set only", kXT, true, kMain, S::eRunning, S::eFailedByXCmdReturn, true, false,
         S::eFailedByXCmdReturn, {}, 1, 0, 0},
        {"abort command without connection", kFw, false, kMain, S::eRunning, S::eFailedByXCmdReturn, false, false,
         S::eFailedByXCmdReturn, {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made for every row, even where the task does not get it, so that the update count can be
        // read and must be 0 there.
        auto conn = std::make_shared<RecConn>();
        auto dg = MakeDelegate();
        dg->mainStopped = c.bMainStopped;
        dg->hasFailure = true;  // the failure report stops at its first question
        auto t = TestTask::Make(
            {.type = c.type, .st = c.from, .conn = c.bConn ? conn : nullptr, .cid = c.cid});
        t->_PcSetLcDelegate(dg);
        // Started after the task and delegate are set up, so the codes compared below belong to
        // the status change and the queries after it.
        vlogapi::ReportCapture cap;
        EXPECT_EQ(t->_CheckSetTaskStatus(c.to, c.bSetOnly), c.want);
        EXPECT_EQ(t->dtaskStatusID(), c.want);
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        EXPECT_EQ(conn->updates.load(), c.updates);
        EXPECT_EQ(dg->setStopped.load(), c.setStopped);
        EXPECT_EQ(dg->failureAsked.load(), c.failureAsked);
        t->CleanUp();
    }
}

// A change made between the hook's first read of the state and its take of
// the task-state mutex is seen: the request for the state now in force
// answers it without a second store or connection update.
TEST(AbsCoreTaskTest, CheckedStatusChangeReadsTheStateAgainUnderTheMutex) {
    testsupport::RunWithTimeLimit(20s, [] {
        auto conn = std::make_shared<RecConn>();
        auto dg = MakeDelegate();
        auto t = TestTask::Make({.type = ETaskType::eXTaskThread, .st = S::ePendingRun, .conn = conn});
        t->_PcSetLcDelegate(dg);
        // The promises fix the order: the late request reads the old state, this thread completes
        // its change, then the late request goes on.
        std::promise<void> read, changed;
        // The hook must run for one read only, because a second set_value on the same promise
        // throws. share() gives a copyable future whose wait can be called from the closure's
        // const call operator.
        t->onNextStateRead = [&read, isChanged = changed.get_future().share()] {
            read.set_value();
            isChanged.wait();
        };
        // Armed after the set-up and before the late request starts, so that no read during the
        // set-up can use up the hook.
        t->bStateReadArmed = true;
        vlogapi::ReportCapture cap;
        // std::launch::async is needed: a deferred call would not run before get(), and the wait
        // for the first read would never end.
        auto late = std::async(std::launch::async, [&] { return t->_CheckSetTaskStatus(S::eRunning); });
        read.get_future().wait();  // it has read ePendingRun and waits before taking the mutex
        EXPECT_EQ(t->_CheckSetTaskStatus(S::eRunning), S::eRunning);
        EXPECT_EQ(conn->updates.load(), 1);
        // Must come before late.get(), since the late request is still blocked in the hook and
        // both sides would wait for each other.
        changed.set_value();
        EXPECT_EQ(late.get(), S::eRunning);
        // Still 1: the late request found eRunning already in force. Had it acted on the
        // ePendingRun it first read, it would have updated the connection a second time.
        EXPECT_EQ(conn->updates.load(), 1);
        EXPECT_EQ(cap.Count(), 0u);
        t->CleanUp();
    });
}

// Three readers and a writer run while the task is cleaned up. Any answer during the race is
// accepted, so the results are dropped, and the fixed answers are checked after all threads are
// joined.
TEST(AbsCoreTaskTest, QueriesRaceWithCleanUp) {
    testsupport::RunWithTimeLimit(60s, [] {
        for (int round = 0; round < 20; ++round) {
            auto t = TestTask::Make({.type = ETaskType::eFwThread, .st = S::eRunning, .thr = PyThread::Current()});
            // Holds the threads back until all are created, so that their loops overlap with the
            // clean-up rather than finishing before it.
            std::atomic<bool> go{false};
            std::vector<std::thread> readers;
            for (int i = 0; i < 3; ++i) {
                readers.emplace_back([&] {
                    while (!go.load()) std::this_thread::yield();
                    for (int k = 0; k < 200; ++k) {
                        (void)t->isRunning();
                        (void)t->dtaskStatusID();
                        (void)t->dtaskName();
                        (void)t->taskXPhase();
                        (void)t->taskApiContext();
                        (void)t->isAlive();
                        (void)t->ToString();
                        (void)t->_utConn();
                        (void)t->fwApiBookmarkID();
                    }
                });
            }
            std::thread writer([&] {
                while (!go.load()) std::this_thread::yield();
                for (int k = 0; k < 200; ++k) {
                    t->_SetTaskXPhase(ETaskXPhaseID::eRblRun);
                    // Alternates between entering and leaving a context, so readers meet the
                    // context while it changes.
                    t->_SetTaskApiContext(k % 2 ? ETaskApiContextID::eRun : ETaskApiContextID::eDontCare);
                    (void)t->_IncEuRNumber();
                }
            });
            go = true;
            t->CleanUp();
            for (auto& r : readers) r.join();
            writer.join();
            EXPECT_FALSE(t->isRunning() || t->dtaskName());
            // Empty whatever the interleaving: increments before the clean-up are wiped by it, and
            // later ones are refused and do not bring the number back.
            EXPECT_EQ(t->_xrNumber(), std::nullopt);
            EXPECT_EQ(t->taskXPhase(), ETaskXPhaseID::eNA);
        }
    });
}

// Identity and connection answer what was stored last, alone and as a
// pair; the task holds a connection only while it is stored.
TEST(AbsCoreTaskTest, IdentityAndConnectionAnswerTheLastStore) {
    auto c1 = std::make_shared<RecConn>();
    auto c2 = std::make_shared<RecConn>();
    // Weak references let the end of the test see whether anything still owns the connections
    // without owning them itself.
    const std::weak_ptr<RecConn> w1 = c1, w2 = c2;
    auto t = TestTask::Make({.conn = c1});
    const auto tb1 = t->_tskBadge();
    ASSERT_NE(tb1, nullptr);
    const auto tb2 = std::make_shared<TaskIdentity>(
        TaskIdentityArgs{.taskName_ = "Worker_2", .taskID_ = kTID + 1, .taskType_ = ETaskType::eFwThread});
    // Expected values by address: the table holds no share of a connection.
    struct Case {
        const char* name;
        std::function<void()> store;
        const TaskIdentity* tb;
        const IUTaskConn* conn;
    };
    // The rows build on each other and must stay in this order. "other identity", for instance,
    // expects c2 because the row before stored it, and shows that storing an identity leaves the
    // connection alone.
    const Case cases[] = {
        {"as made", [] {}, tb1.get(), c1.get()},
        {"other connection", [&] { t->_utConn(c2); }, tb1.get(), c2.get()},
        {"other identity", [&] { t->_tskBadge(tb2); }, tb2.get(), c2.get()},
        {"same identity again", [&] { t->_tskBadge(tb2); }, tb2.get(), c2.get()},
        {"no connection", [&] { t->_utConn(nullptr); }, tb2.get(), nullptr},
        {"no identity", [&] { t->_tskBadge(nullptr); }, nullptr, nullptr},
        {"connection without identity", [&] { t->_utConn(c1); }, nullptr, c1.get()},
        {"identity again", [&] { t->_tskBadge(tb1); }, tb1.get(), c1.get()},
        {"cleaned up", [&] { t->CleanUp(); }, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.store();
        EXPECT_EQ(t->_tskBadge().get(), c.tb);
        EXPECT_EQ(t->taskIdentity().get(), c.tb);
        EXPECT_EQ(t->_utConn().get(), c.conn);
        // Reads both in one call and must agree with the separate queries. The shares end with
        // each pass, so none is left for the ownership check below.
        const auto [tb, conn] = t->_tskBadgeAndConn();
        EXPECT_EQ(tb.get(), c.tb);
        EXPECT_EQ(conn.get(), c.conn);
    }
    // The task is cleaned up by the last row, so these are the remaining owners. If the task still
    // held a connection, its weak reference would not expire.
    c1.reset();
    c2.reset();
    EXPECT_TRUE(w1.expired());
    EXPECT_TRUE(w2.expired());
}

// Read without the task's lock, the pair is one stored together: the
// connection is stored before the identity, so a reader may see the new
// connection with the previous identity, never the reverse.
TEST(AbsCoreTaskTest, IdentityAndConnectionComeAsStoredTogether) {
    testsupport::RunWithTimeLimit(20s, [] {
        auto t = TestTask::Make({});
        std::vector<std::shared_ptr<IUTaskConn>> conns;
        std::vector<std::shared_ptr<TaskIdentity>> ids;
        // Three pairs are the least that work here. With two, an identity one step ahead and one
        // step behind would look the same.
        for (int i = 0; i < 3; ++i) {
            conns.push_back(std::make_shared<RecConn>());
            ids.push_back(std::make_shared<TaskIdentity>(
                TaskIdentityArgs{.taskName_ = "W", .taskID_ = kTID + i, .taskType_ = ETaskType::eFwThread}));
        }
        // Finds an object by its address and answers -1 for one that is not in the list, such as
        // what the task held before the first store.
        const auto indexOf = [](const auto& v_, const auto& p_) {
            for (std::size_t i = 0; i < v_.size(); ++i)
                if (v_[i] == p_) return static_cast<int>(i);
            return -1;
        };
        std::atomic<bool> bStop{false};
        std::atomic<int> nOutOfStep{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 2; ++i)
            readers.emplace_back([&] {
                while (!bStop.load()) {
                    const auto [tb, c] = t->_tskBadgeAndConn();
                    const int x = indexOf(ids, tb), y = indexOf(conns, c);
                    // Skips reads made before both parts of the first pair have been stored.
                    if (x < 0 || y < 0) continue;
                    // Equal indexes are one pair. A connection one step ahead is allowed too:
                    // identity 2 with connection 0 passes, as (2 + 1) % 3 is 0. Identity 1 with
                    // connection 0 is counted, as (1 + 1) % 3 is 2.
                    if (x != y && (x + 1) % 3 != y) ++nOutOfStep;
                }
            });
        for (int k = 0; k < 30000; ++k) {
            // The connection has to go first. With the two stores swapped, a reader could meet
            // identity 1 with connection 0, which counts as out of step.
            t->_utConn(conns[k % 3]);
            t->_tskBadge(ids[k % 3]);
        }
        bStop = true;
        for (auto& r : readers) r.join();
        EXPECT_EQ(nOutOfStep.load(), 0);
        t->CleanUp();
    });
}

TEST(AbsCoreTaskTest, StoredStopSurvivesSelfChecksFromTwoThreads) {
    testsupport::RunWithTimeLimit(60s, [] {
        for (int round = 0; round < 20; ++round) {
            std::shared_ptr<TestTask> t;
            std::atomic<bool> ready{false}, go{false};
            std::vector<R> ownSeen;
            // The task's own thread keeps checking; its runnable answers OK.
            std::thread own([&] {
                // Made inside the thread so that PyThread::Current names it as the task's own. The
                // flag set afterwards publishes t, which the main thread does not touch until it
                // has seen the flag.
                t = TestTask::Make({.st = S::eRunning, .thr = PyThread::Current()});
                t->_PcSetLcDelegate(MakeDelegate());
                ready = true;
                while (!go.load()) std::this_thread::yield();
                for (int k = 0; k < 300; ++k) ownSeen.push_back(t->_SelfCheckTask());
            });
            while (!ready.load()) std::this_thread::yield();
            go = true;
            // Another thread drops the delegate: its own check then stores stop.
            for (int k = 0; k < 50; ++k) (void)t->_SelfCheckTask();
            t->_PcSetLcDelegate(nullptr, true);
            // The own thread may be in the middle of a check that began with the delegate still
            // set. Its eScrOK must not overwrite the stop stored here.
            EXPECT_EQ(t->_SelfCheckTask(), R::eScrStop);
            // The join has to come before ownSeen is read, as the vector itself is not guarded.
            own.join();
            EXPECT_EQ(t->_selfCheckResult(), R::eScrStop);
            bool stopped = false;
            // Once a stop has been seen, every later answer must be a stop. Seeing none is valid
            // too, when the own thread finishes its 300 checks before the delegate is dropped.
            for (R r : ownSeen) {
                if (r == R::eScrStop) stopped = true;
                if (stopped) {
                    EXPECT_EQ(r, R::eScrStop);
                }
            }
            t->CleanUp();
        }
    });
}

}  // namespace
}  // namespace trte
