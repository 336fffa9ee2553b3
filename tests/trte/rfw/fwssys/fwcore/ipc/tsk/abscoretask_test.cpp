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

using namespace std::chrono_literals;
using S = ETaskState;
using R = ETaskSelfCheckResultID;

constexpr std::int64_t kTID = 1005;

// A task without a concrete part of its own: it keeps the interface's answers.
struct BareTask : AbsCoreTask {};

// A concrete task double: records what the abstract task hands to it.
class TestTask : public AbsCoreTask {
public:
    struct Opts {
        ETaskType type = ETaskType::eFwThread;
        S st = S::eInitialized;
        PyThreadPtr thr = nullptr;
        std::shared_ptr<IUTaskConn> conn = nullptr;
        ELcCompID cid = ELcCompID::eMiscComp;
        bool bEncl = false;
        bool bAutoEncl = false;
        bool bXUnit = true;
    };

    static std::shared_ptr<TestTask> Make(const Opts& o_) {
        auto t = std::make_shared<TestTask>();
        t->cid = o_.cid;
        t->bXUnit = o_.bXUnit;
        auto tb = std::make_shared<TaskIdentity>(TaskIdentityArgs{.taskName_ = "Worker_1",
                                                                  .taskID_ = kTID,
                                                                  .taskType_ = o_.type,
                                                                  .threadNID_ = 4242,
                                                                  .bEnclHThrd_ = o_.bEncl || o_.bAutoEncl,
                                                                  .bAEnclHThrd_ = o_.bAutoEncl});
        t->_tstMtx(Mutex::Create());
        t->_dHThrd(o_.thr);
        t->_utConn(o_.conn);
        t->_tskBadge(tb);
        t->_tskError(std::make_shared<CoreTaskError>(t->md, tb));
        t->_tskState(std::make_shared<TaskStatus>(t.get(), t->_tstMtx(), o_.st));
        return t;
    }

    using AbsCoreTask::_selfCheckResult;
    using AbsCoreTask::_tskApiCtx;
    using AbsCoreTask::_tskBadge;
    using AbsCoreTask::_utConn;

    std::atomic<bool> invalid{false};
    const std::shared_ptr<Mutex> md = Mutex::Create();
    ELcCompID cid = ELcCompID::eMiscComp;
    bool bXUnit = true;
    std::atomic<R> rblCheck{R::eScrOK};
    std::atomic<int> rblChecks{0};
    std::atomic<int> propagations{0};
    std::optional<bool> hpKA = false;
    std::vector<std::string> ops;
    PreCheckPtr lastPc;
    std::shared_ptr<Timeout> lastTo;
    CoreTaskStopArgs lastStop;

    bool _isInvalid() const override { return invalid.load(); }
    // Called once right after the next state read, when set.
    std::function<void()> onNextStateRead;
    std::atomic<bool> bStateReadArmed{false};
    std::optional<S> dtaskStatusID() const override {
        const auto st = AbsCoreTask::dtaskStatusID();
        if (const_cast<TestTask*>(this)->bStateReadArmed.exchange(false) && onNextStateRead) onNextStateRead();
        return st;
    }
    std::shared_ptr<Mutex> _tdMtx() const override { return invalid.load() ? nullptr : md; }
    std::shared_ptr<IXUnit> _dxUnit() const override { return nullptr; }
    std::shared_ptr<TaskExecCard> card;
    std::shared_ptr<TaskExecCard> _xcard() const override { return card; }
    ELcCompID _GetLcCompID() const override { return cid; }
    ETaskSelfCheckResultID _PcSelfCheck() override {
        ++rblChecks;
        return rblCheck.load();
    }
    void _PropagateLcDelegate(const std::shared_ptr<ILcDelegate>& /*lcDelegate_*/) override { ++propagations; }
    std::optional<bool> _hpKA() const override { return hpKA; }
    std::optional<std::string> _logPrefixCtr() const override { return std::string("[Worker_1:3]"); }
    bool _StartTask(const std::shared_ptr<BinarySemaphore>& sem_, const PreCheckPtr& pc_,
                    const TaskPtr& cur_) override {
        ops.push_back(sem_ || cur_ ? "start+" : "start");
        lastPc = pc_;
        return true;
    }
    bool _StopTask(const CoreTaskStopArgs& a_) override {
        ops.push_back("stop");
        lastStop = a_;
        return true;
    }
    EExecutionCmdID::Enum cbCmd = EExecutionCmdID::eStopOrNOK;
    std::atomic<int> cbCalls{0};
    EExecutionCmdID _ProcErrorHandlerCallback(EPcErrorHandlerCBID, const std::shared_ptr<ErrLog>&,
                                              const std::optional<FFEList>&) override {
        ++cbCalls;
        return cbCmd;
    }
    bool _JoinTask(const std::shared_ptr<Timeout>& to_, const PreCheckPtr& pc_, const TaskPtr& cur_) override {
        ops.push_back(cur_ ? "join+" : "join");
        lastTo = to_;
        lastPc = pc_;
        return true;
    }

protected:
    void _CleanUp() override {
        invalid = true;
        AbsCoreTask::_CleanUp();
    }
};

// A delegate that answers what it is told and records what it is asked.
struct RecDelegate : ILcDelegate {
    RecDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    std::atomic<bool> mainStopped{false};
    std::atomic<bool> hasFailure{false};
    std::atomic<int> failureAsked{0};
    std::atomic<int> setStopped{0};
    std::vector<std::shared_ptr<FatalLog>> notified;
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return false; }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override {
        return ELcOperationModeID::eLcNormal;
    }
    std::optional<bool> _PxyIsMainXTaskStopped() const override { return mainStopped.load(); }
    std::optional<bool> _PxyHasLcCompAnyFailureState(ELcCompID, const LcTask&) const override {
        const_cast<RecDelegate*>(this)->failureAsked++;
        return hasFailure.load();
    }
    std::optional<bool> _PxySetLcOperationalState(ELcCompID, bool bStart_, const LcTask& t_) override {
        EXPECT_FALSE(bStart_);
        EXPECT_NE(t_, nullptr);
        ++setStopped;
        return true;
    }
    void _PxyNotifyLcFailure(ELcCompID, const std::shared_ptr<FatalLog>& e_, const LcTask&) override {
        notified.push_back(e_);
        hasFailure = true;
    }
};

struct RecConn : IUTaskConn {
    std::atomic<int> updates{0};
    bool _UpdateUTD(const std::shared_ptr<AbsCoreTask>& t_) override {
        EXPECT_NE(t_, nullptr);
        ++updates;
        return true;
    }
};

std::shared_ptr<RecDelegate> MakeDelegate() { return ProtAbsSlotsObject::Create<RecDelegate>(0); }

PyThreadPtr EndedThread() {
    auto t = PyThread::Create([] {}, "ended");
    t->Start();
    EXPECT_TRUE(t->Join(10s));
    return t;
}

// ---------------------------------------------------------------------------

TEST(AbsCoreTaskTest, AfterTheAbstractConstructorOnly) {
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
    EXPECT_EQ(t._IncEuRNumber(), -1);
    EXPECT_EQ(t._xrNum(), -1);
    EXPECT_EQ(t.GetLcCompID(), ELcCompID::eMiscComp);
    EXPECT_EQ(t.ToString(), "BareTask");
    t.CleanUp();
}

TEST(AbsCoreTaskTest, ValidAndInvalidAnswers) {
    auto thr = PyThread::Current();
    auto t = TestTask::Make({.type = ETaskType::eFwRootTask, .st = S::eRunning, .thr = thr});
    auto dg = MakeDelegate();
    t->_PcSetLcDelegate(dg);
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
    EXPECT_EQ(t->_SelfCheckTask(), R::eScrOK);
    const std::string text = t->ToString();
    EXPECT_NE(text.find("TestTask"), std::string::npos) << text;
    EXPECT_NE(text.find("Worker_1"), std::string::npos) << text;
    EXPECT_NE(text.find("True"), std::string::npos) << text;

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
    EXPECT_EQ(t->_SelfCheckTask(), R::eScrStop);
    EXPECT_EQ(t->_selfCheckResult(), R::eScrOK);  // kept by the clean-up
    EXPECT_TRUE(t->ops.empty());
    EXPECT_EQ(t->_SetGetTaskStatus(S::eDone), S::eInitialized);
    EXPECT_EQ(t->_CheckSetTaskStatus(S::eDone), std::nullopt);
    EXPECT_FALSE(t->_CheckNotifyLcFailure());
    EXPECT_EQ(t->_HandleXcp(AnyXcp()), EExecutionCmdID::Abort());
    EXPECT_EQ(t->_IncEuRNumber(), -1);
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
        bool bAutoEncl;
        bool fwRoot, cfw, fwThread, errHandling, autoEncl, drivesXTask;
    };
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
        EXPECT_EQ(t->isEnclosingPyThread(), c.autoEncl);
        EXPECT_EQ(t->isDrivingXTask(), c.drivesXTask);
        t->CleanUp();
    }
}

TEST(AbsCoreTaskTest, CurrentTaskAndEndedEnclosedThread) {
    testsupport::RunWithTimeLimit(20s, [] {
        auto t = TestTask::Make({.st = S::eRunning, .thr = PyThread::Current()});
        EXPECT_TRUE(t->isCurrentTask());
        bool elsewhere = true;
        std::thread([&] { elsewhere = t->isCurrentTask(); }).join();
        EXPECT_FALSE(elsewhere);
        t->CleanUp();

        auto nothr = TestTask::Make({.st = S::eRunning});
        EXPECT_FALSE(nothr->isCurrentTask() || nothr->_isAlive());
        nothr->CleanUp();

        // An enclosed thread without execution unit that has ended: done.
        auto e = TestTask::Make({.st = S::eRunning, .thr = EndedThread(), .bEncl = true, .bXUnit = false});
        EXPECT_FALSE(e->_isAlive());
        EXPECT_TRUE(e->isDone());
        EXPECT_EQ(e->dtaskStatusID(), S::eDone);
        e->CleanUp();
    });
}

TEST(AbsCoreTaskTest, ApiContextPhaseBookmarkAndRunNumber) {
    auto t = TestTask::Make({});
    EXPECT_EQ(t->taskApiContext(), ETaskApiContextID::eDontCare);
    t->_SetTaskApiContext(ETaskApiContextID::eRun);
    EXPECT_EQ(t->taskApiContext(), ETaskApiContextID::eRun);
    t->_SetTaskApiContext(ETaskApiContextID::eDontCare);
    EXPECT_EQ(t->taskApiContext(), ETaskApiContextID::eRun);  // the context last entered, once more
    t->_SetTaskApiContext(ETaskApiContextID::eDontCare);
    EXPECT_EQ(t->taskApiContext(), ETaskApiContextID::eDontCare);
    t->_SetTaskApiContext(ETaskApiContextID::eSetup);
    t->_SetTaskApiContext(ETaskApiContextID::eRun);
    EXPECT_EQ(t->taskApiContext(), ETaskApiContextID::eRun);

    t->_SetTaskXPhase(ETaskXPhaseID::eRblProcExtQueue);
    EXPECT_EQ(t->taskXPhase(), ETaskXPhaseID::eRblProcExtQueue);
    t->_SetFwApiBookmark(EFwApiBookmarkID::eXTaskApiBeginActionStop);
    EXPECT_EQ(t->fwApiBookmarkID(), EFwApiBookmarkID::eXTaskApiBeginActionStop);
    EXPECT_EQ(t->_IncEuRNumber(), 0);
    EXPECT_EQ(t->_IncEuRNumber(), 1);
    EXPECT_EQ(t->xrNumber(), 1);
    t->CleanUp();
}

TEST(AbsCoreTaskTest, TaskOperationsForwardTheirDefaults) {
    auto t = TestTask::Make({});
    const std::string text = t->ToString();
    EXPECT_EQ(text.rfind("TestTask[", 0), 0u) << text;
    EXPECT_NE(text.find("running: False, state: Initialized"), std::string::npos) << text;
    EXPECT_TRUE(t->StartTask());
    EXPECT_TRUE(t->StopTask());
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
    t->lastStop = {};
    t->CleanUp();
}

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
    t->_PcSetLcDelegate(MakeDelegate());  // kept: already set
    EXPECT_EQ(t->_PcGetLcDelegate(), dg);
    EXPECT_EQ(t->propagations.load(), 2);
    t->_PcSetLcDelegate(nullptr, true);
    EXPECT_FALSE(t->_PcIsLcDelegateSet());
    EXPECT_EQ(t->propagations.load(), 2);
    t->CleanUp();
}

TEST(AbsCoreTaskTest, CheckedStatusChangeTable) {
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
        auto conn = std::make_shared<RecConn>();
        auto dg = MakeDelegate();
        dg->mainStopped = c.bMainStopped;
        dg->hasFailure = true;  // the failure report stops at its first question
        auto t = TestTask::Make(
            {.type = c.type, .st = c.from, .conn = c.bConn ? conn : nullptr, .cid = c.cid});
        t->_PcSetLcDelegate(dg);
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
        std::promise<void> read, changed;
        t->onNextStateRead = [&read, isChanged = changed.get_future().share()] {
            read.set_value();
            isChanged.wait();
        };
        t->bStateReadArmed = true;
        vlogapi::ReportCapture cap;
        auto late = std::async(std::launch::async, [&] { return t->_CheckSetTaskStatus(S::eRunning); });
        read.get_future().wait();  // it has read ePendingRun and waits before taking the mutex
        EXPECT_EQ(t->_CheckSetTaskStatus(S::eRunning), S::eRunning);
        EXPECT_EQ(conn->updates.load(), 1);
        changed.set_value();
        EXPECT_EQ(late.get(), S::eRunning);
        EXPECT_EQ(conn->updates.load(), 1);
        EXPECT_EQ(cap.Count(), 0u);
        t->CleanUp();
    });
}

// A log manager that makes the fatal logs asked for (cleaned up, with bInvalid).
class FakeLogMngr : public AbsLogMngr {
public:
    struct Req {
        ELogType lt;
        std::optional<EFwErrorCode> ec;
        std::string msg;
        std::optional<ELogapiOperationOption> opt;
    };
    std::vector<Req> reqs;
    std::vector<std::shared_ptr<FatalLog>> made;
    bool bInvalid = false;

    AddLogAnswer _AddLog(ELogType lt_, const AddLogArgs& a_) override {
        const auto* ec = std::get_if<EFwErrorCode>(&a_.errCode_);
        reqs.push_back({lt_, ec ? std::optional<EFwErrorCode>(*ec) : std::nullopt, a_.msg_.value_or(""),
                        a_.logapiOpOption_});
        auto fl = FatalLog::Create(lt_, {.item_ = {.taskID_ = kTID, .shortMsg_ = a_.msg_}});
        // As the log manager does for a created log: the impact from the request.
        fl->_SetErrorImpact(a_.logapiOpOption_ == ELogapiOperationOption::eCreateLogOnlyByAbortCmd
                                ? EErrorImpact::eByAbortCmd
                                : EErrorImpact::eByFatalError);
        if (bInvalid) fl->_ForceCleanUp();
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

struct LmGuard {
    std::shared_ptr<FakeLogMngr> lm = FakeLogMngr::Install();
    ~LmGuard() {
        for (auto& f : lm->made) f->_ForceCleanUp();
        FakeLogMngr::Uninstall(lm.get());
    }
};

std::shared_ptr<FatalLog> FatalEntry(EErrorImpact impact_) {
    auto e = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = kTID, .shortMsg_ = "fatal"}});
    e->_SetErrorImpact(impact_);
    return e;
}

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
        for (auto& n : dg->notified) n->_ForceCleanUp();
        t->CleanUp();
        entry->_ForceCleanUp();
    }
}

// A fatal error whose copy raises.
class UncopiableFatal : public FatalLog {
public:
    static std::shared_ptr<UncopiableFatal> Make(const std::shared_ptr<Mutex>& impactMtx_) {
        std::shared_ptr<UncopiableFatal> e(new UncopiableFatal());
        e->InitFatalLog_(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = kTID, .shortMsg_ = "fatal"}});
        e->_SetErrorImpact(EErrorImpact::eByFatalError, impactMtx_);
        return e;
    }
    std::shared_ptr<LogItem> _Clone() override { throw std::runtime_error("no copy"); }

private:
    UncopiableFatal() = default;
};

// The failure report gives the entry's impact mutex back when a call made
// under it raises: another thread can take it afterwards.
TEST(AbsCoreTaskTest, FailureReportGivesTheEntryLockBackWhenACallRaises) {
    testsupport::RunWithTimeLimit(20s, [] {
        auto t = TestTask::Make({.st = S::eRunning});
        auto dg = MakeDelegate();
        t->_PcSetLcDelegate(dg);
        const auto impactMtx = Mutex::Create();
        auto entry = UncopiableFatal::Make(impactMtx);
        (void)t->taskError()->_OnErrorNotification(entry);
        ASSERT_EQ(t->taskError()->_currentErrorEntry(), entry);
        EXPECT_THROW((void)t->_CheckNotifyLcFailure(), std::runtime_error);
        EXPECT_TRUE(dg->notified.empty());
        auto other = std::async(std::launch::async, [&] {
            const bool bTaken = impactMtx->TakeNowait();
            if (bTaken) (void)impactMtx->Give();
            return bTaken;
        });
        EXPECT_TRUE(other.get());
        t->CleanUp();
        entry->_ForceCleanUp();
    });
}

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LmGuard g;
        auto t = TestTask::Make({.type = c.type, .st = c.st});
        t->hpKA = c.bAbortCmd;
        t->_SetTaskApiContext(ETaskApiContextID::eRun);
        auto dg = MakeDelegate();
        t->_PcSetLcDelegate(dg);
        EXPECT_TRUE(t->_CheckNotifyLcFailure());
        ASSERT_EQ(g.lm->reqs.size(), 1u);
        EXPECT_EQ(g.lm->reqs[0].lt, c.lt);
        EXPECT_EQ(g.lm->reqs[0].ec, c.code);
        EXPECT_EQ(g.lm->reqs[0].opt, c.opt);
        EXPECT_EQ(g.lm->reqs[0].msg, c.msg);
        ASSERT_EQ(dg->notified.size(), 1u);
        EXPECT_NE(dg->notified[0], g.lm->made[0]);
        EXPECT_EQ(g.lm->made[0]->errorImpact(), c.bAbortCmd ? EErrorImpact::eNIByFrcLinkageDueAbortCmd
                                                            : EErrorImpact::eNIByFrcLinkage);
        for (auto& n : dg->notified) n->_ForceCleanUp();
        t->CleanUp();
    }
}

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
        std::optional<LmGuard> g;
        if (c.bLogMngr) {
            g.emplace();
            g->lm->bInvalid = c.bInvalidLog;
        }
        auto t = TestTask::Make({.type = c.type, .st = c.st});
        auto dg = MakeDelegate();
        dg->hasFailure = c.bReported;
        t->_PcSetLcDelegate(dg);
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(t->_CheckNotifyLcFailure());
        EXPECT_TRUE(dg->notified.empty());
        if (c.bLogMngr) {
            EXPECT_EQ(testsupport::Codes(cap), c.codes);
            EXPECT_EQ(g->lm->reqs.size(), c.reqs);
        }
        t->CleanUp();
    }
}

TEST(AbsCoreTaskTest, ExceptionHandOverTable) {
    enum class X { eNone, eTask, eFw, eOther };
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
        if (c.bSetUp) t->_SetUpPcEH(t->md);
        std::shared_ptr<FatalLog> entry;
        if (c.bFatalFiled) {
            entry = FatalEntry(EErrorImpact::eByFatalError);
            ASSERT_TRUE(t->_AddError(entry));
        }
        AnyXcp xcp;
        if (c.x == X::eTask) xcp = AnyXcp(std::make_exception_ptr(XTaskXcpBase(std::string("task"))));
        if (c.x == X::eFw) {
            xcp = AnyXcp(std::shared_ptr<TavException>(
                std::make_shared<TavBaseException>(AnyXcp(std::make_exception_ptr(std::runtime_error("fw"))))));
        }
        if (c.x == X::eOther) xcp = AnyXcp(std::make_exception_ptr(std::runtime_error("other")));
        vlogapi::ReportCapture cap;
        EXPECT_EQ(t->_HandleXcp(xcp, c.bCaught), c.answer);
        EXPECT_EQ(t->dtaskStatusID(), c.want);
        EXPECT_EQ(t->taskXPhase(), ETaskXPhaseID::eFwHandling);
        EXPECT_EQ(t->cbCalls.load(), c.bFatalFiled ? 1 : 0);
        // A second hand-over changes nothing more.
        EXPECT_EQ(t->_HandleXcp(xcp, c.bCaught), c.answer);
        EXPECT_EQ(t->dtaskStatusID(), c.want);
        t->CleanUp();
        if (entry) entry->_ForceCleanUp();
    }
}

TEST(AbsCoreTaskTest, ExceptionHandOverOfAnInvalidTask) {
    auto t = TestTask::Make({.st = S::eRunning});
    t->CleanUp();
    EXPECT_EQ(t->_HandleXcp(AnyXcp(std::make_exception_ptr(XTaskXcpBase(std::string("x"))))),
              EExecutionCmdID::Abort());
    EXPECT_EQ(t->_tskXPhase(), std::nullopt);
}

TEST(AbsCoreTaskTest, QueriesRaceWithCleanUp) {
    testsupport::RunWithTimeLimit(60s, [] {
        for (int round = 0; round < 20; ++round) {
            auto t = TestTask::Make({.type = ETaskType::eFwThread, .st = S::eRunning, .thr = PyThread::Current()});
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
                    t->_SetTaskApiContext(k % 2 ? ETaskApiContextID::eRun : ETaskApiContextID::eDontCare);
                    (void)t->_IncEuRNumber();
                }
            });
            go = true;
            t->CleanUp();
            for (auto& r : readers) r.join();
            writer.join();
            EXPECT_FALSE(t->isRunning() || t->dtaskName());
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
        const auto [tb, conn] = t->_tskBadgeAndConn();
        EXPECT_EQ(tb.get(), c.tb);
        EXPECT_EQ(conn.get(), c.conn);
    }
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
        for (int i = 0; i < 3; ++i) {
            conns.push_back(std::make_shared<RecConn>());
            ids.push_back(std::make_shared<TaskIdentity>(
                TaskIdentityArgs{.taskName_ = "W", .taskID_ = kTID + i, .taskType_ = ETaskType::eFwThread}));
        }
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
                    if (x < 0 || y < 0) continue;
                    if (x != y && (x + 1) % 3 != y) ++nOutOfStep;
                }
            });
        for (int k = 0; k < 30000; ++k) {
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
            EXPECT_EQ(t->_SelfCheckTask(), R::eScrStop);
            own.join();
            EXPECT_EQ(t->_selfCheckResult(), R::eScrStop);
            bool stopped = false;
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

// A monitor that keeps the records it makes in a table.
struct FakeMonitor : ILcMonitorImplView {
    std::map<std::int64_t, std::shared_ptr<LcTLB>> table;
    int nCreated = 0;
    int nCeaseCalls = 0;
    bool isValid() const override { return true; }
    bool _isDummyMonitor() const override { return false; }
    bool _isCsdsEnabled() const override { return false; }
    bool _isCsdsRunning() const override { return false; }
    bool _isCsdsShutdownGateOpened() const override { return false; }
    std::optional<ELcSDRequest> _hpDivAC() const override { return std::nullopt; }
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& taskInst_,
                                      const std::shared_ptr<TaskIdentity>& ti_,
                                      const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_) override {
        ++nCreated;
        EXPECT_NE(taskInst_, nullptr);
        auto r = std::make_shared<LcTLB>(taskInst_, ti_, xc_, bXTask_);
        table[*ti_->dtaskUID()] = r;
        return r;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t tskID_, const std::shared_ptr<Mutex>& md_,
                                                bool bEnding_) override {
        ++nCeaseCalls;
        auto it = table.find(tskID_);
        if (it == table.end()) return nullptr;
        auto c = std::make_shared<LcCeaseTLB>(it->second->lcStaticTLB(), md_, bEnding_);
        it->second->_SetCeaseTLB(c);
        return c;
    }
};

class AbsCoreTaskMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::SetLcMonitorTables(mon_);
    }
    void TearDown() override {
        for (auto& t : tasks_) t->CleanUp();
        for (auto& [tid, r] : mon_->table) r->CleanUp();
        testsupport::ClearLcMonitorTables();
        for (auto& c : cards_) c->CleanUp();
    }
    std::shared_ptr<TestTask> Task(const TestTask::Opts& o_) {
        auto t = TestTask::Make(o_);
        t->card = std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = 200});
        cards_.push_back(t->card);
        tasks_.push_back(t);
        return t;
    }
    std::shared_ptr<FakeMonitor> mon_ = std::make_shared<FakeMonitor>();
    std::vector<std::shared_ptr<TestTask>> tasks_;
    std::vector<std::shared_ptr<TaskExecCard>> cards_;
};

TEST_F(AbsCoreTaskMonitorTest, DynamicRecordOnceRunningAndWhatIsReported) {
    auto t = Task({.st = S::eInitialized});
    EXPECT_EQ(t->CreateLcTLB(), nullptr);  // not running: nothing, the monitor is not asked
    EXPECT_EQ(mon_->nCreated, 0);
    EXPECT_EQ(t->lcDynamicTLB(), nullptr);

    ASSERT_EQ(t->_CheckSetTaskStatus(S::eRunning), S::eRunning);
    t->_SetTaskXPhase(ETaskXPhaseID::eRblSetup);  // no record yet: only stored
    (void)t->_IncEuRNumber();
    const auto d = t->CreateLcTLB();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->_isDummyTLB());
    EXPECT_EQ(d->xrNumber(), 0);
    EXPECT_EQ(d->taskXPhase(), ETaskXPhaseID::eRblSetup);
    EXPECT_EQ(d->taskStatus(), S::eRunning);
    EXPECT_EQ(t->CreateLcTLB(), d);
    EXPECT_EQ(mon_->nCreated, 1);

    t->_SetTaskXPhase(ETaskXPhaseID::eRblRun);
    EXPECT_EQ(t->_IncEuRNumber(), 1);
    t->_SetTaskApiContext(ETaskApiContextID::eRun);
    t->_SetFwApiBookmark(EFwApiBookmarkID::eXTaskApiRequestStop);
    EXPECT_EQ(d->taskXPhase(), ETaskXPhaseID::eRblRun);
    EXPECT_EQ(d->xrNumber(), 1);
    EXPECT_EQ(t->_CheckSetTaskStatus(S::ePendingStopRequest), S::ePendingStopRequest);
    EXPECT_EQ(d->taskStatus(), S::ePendingStopRequest);

    // The clean-up report carries only the flag; later reports are ignored.
    t->CleanUp();
    EXPECT_TRUE(d->isCleanedUp());
    EXPECT_EQ(d->taskStatus(), S::ePendingStopRequest);
    EXPECT_EQ(d->xrNumber(), 1);
    EXPECT_EQ(d->taskXPhase(), ETaskXPhaseID::eRblRun);
    EXPECT_EQ(t->lcDynamicTLB(), nullptr);
}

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
        const auto d = t->CreateLcTLB();  // even while not running
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->_isDummyTLB());
        EXPECT_EQ(d, LcDynamicTLB::_GetDummyTLB());
        t->_SetTaskXPhase(ETaskXPhaseID::eRblRun);
        (void)t->_IncEuRNumber();
        EXPECT_EQ(d->taskXPhase(), std::nullopt);
        EXPECT_EQ(d->xrNumber(), std::nullopt);
        EXPECT_EQ(t->CreateLcCeaseTLB(Mutex::Create(), false), nullptr);
        EXPECT_EQ(mon_->nCreated, 0);
        EXPECT_EQ(mon_->nCeaseCalls, 0);
    }
    // Without a dummy yet: none, and a later call tries again.
    LcDummyDynamicTLB::_CleanUpDummyTLB();
    auto t = Task({.type = ETaskType::eCFwThread});
    EXPECT_EQ(t->CreateLcTLB(), nullptr);
    LcDummyDynamicTLB::_CreateDummyTLB();
    EXPECT_EQ(t->CreateLcTLB(), LcDynamicTLB::_GetDummyTLB());
}

TEST_F(AbsCoreTaskMonitorTest, CeaseRecordFromTheDynamicRecord) {
    auto t = Task({.st = S::eRunning});
    const auto md = Mutex::Create();
    EXPECT_EQ(t->CreateLcCeaseTLB(md, true), nullptr);  // no dynamic record yet
    EXPECT_EQ(t->ceaseTLBState(), ELcCeaseTLBState::eNone);
    EXPECT_FALSE(t->isInLcCeaseMode());
    ASSERT_NE(t->CreateLcTLB(), nullptr);
    const auto c = t->CreateLcCeaseTLB(md, true);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(t->ceaseTLBState(), ELcCeaseTLBState::eEndingCease);
    EXPECT_TRUE(t->isInLcCeaseMode());
    EXPECT_EQ(t->_lcCeaseTLBView(), c);
    EXPECT_EQ(t->CreateLcCeaseTLB(Mutex::Create(), false), c);  // arguments ignored now
    EXPECT_EQ(mon_->nCeaseCalls, 1);

    auto p = Task({.st = S::eRunning});
    ASSERT_NE(p->CreateLcTLB(), nullptr);
    ASSERT_NE(p->CreateLcCeaseTLB(md, false), nullptr);
    EXPECT_EQ(p->ceaseTLBState(), ELcCeaseTLBState::eRFTPrepareCeasing);
    p->CleanUp();
    EXPECT_FALSE(p->isInLcCeaseMode());
    EXPECT_EQ(p->lcCeaseTLB(), nullptr);
}

}  // namespace
}  // namespace trte
