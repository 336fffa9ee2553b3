/*
 * Lets the abstract task be tested with no real thread and no real life cycle. Make puts a
 * TestTask together by hand from an identity, an error object and a status; afterwards the
 * overridden hooks answer from public fields a test can set, and leave their traces in counters,
 * ops and the last arguments. RecDelegate stands on the life-cycle side and switches to a failure
 * state once it is notified, so a repeated report can be told from a first one. Atomic fields may
 * be touched from other threads; the plain ones, such as ops and notified, have no protection.
 */
#pragma once

// Doubles shared by the abstract task's tests: a concrete task that records
// what the abstract task hands to it, and a delegate that answers what it is
// told and records what it is asked.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"

namespace trte::abscoretasktest {

using namespace std::chrono_literals;
using S = ETaskState;
using R = ETaskSelfCheckResultID;

// Used for the task's identity and for the log items of the tests, so an entry carries the number
// of the task it is filed with.
constexpr std::int64_t kTID = 1005;

// A concrete task double: records what the abstract task hands to it.
class TestTask : public AbsCoreTask {
public:
    // Filled with designated initialisers, so a test names just what differs from an initialised
    // framework thread. They must follow the declaration order, which makes the order of these
    // fields part of the interface.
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
        // An auto-enclosed task counts as enclosed as well: with bAutoEncl alone set, both flags
        // of the identity are true.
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
        // Shares md, the mutex that _tdMtx hands out, and the same identity object as the task.
        t->_tskError(std::make_shared<CoreTaskError>(t->md, tb));
        // Reads the state mutex back from the task, so _tstMtx must have been set before this
        // line.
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
    // Has three answers: empty, false and true. The failure-report tests set true for a callback
    // that returned the abort command.
    std::optional<bool> hpKA = false;
    std::vector<std::string> ops;
    PreCheckPtr lastPc;
    std::shared_ptr<Timeout> lastTo;
    CoreTaskStopArgs lastStop;

    bool _isInvalid() const override { return invalid.load(); }
    // Called once right after the next state read, when set.
    std::function<void()> onNextStateRead;
    std::atomic<bool> bStateReadArmed{false};
    // The state is read first and the callback runs after it, so the caller goes on with the old
    // state while the callback may already have changed it. That makes a race between a check and
    // its follow-up repeatable.
    std::optional<S> dtaskStatusID() const override {
        const auto st = AbsCoreTask::dtaskStatusID();
        // The exchange disarms before the callback runs, so a state read inside the callback does
        // not call it again, and of several reading threads one gets it.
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
        // "start+" records that a semaphore or a current task came along, "start" that neither
        // did.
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
    bool _JoinTask(const std::shared_ptr<Timeout>& to_, const PreCheckPtr& pc_, const TaskPtr& cur_,
                   bool) override {
        // Here the plus sign depends on the current task alone; the timeout is kept in lastTo.
        ops.push_back(cur_ ? "join+" : "join");
        lastTo = to_;
        lastPc = pc_;
        return true;
    }

protected:
    void _CleanUp() override {
        // Set before the base clean-up, so hooks called from there already see an invalid task and
        // get no mutex from _tdMtx.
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
        // Accepts the change to stopped alone: a start, or a call without a task, fails the
        // running test.
        EXPECT_FALSE(bStart_);
        EXPECT_NE(t_, nullptr);
        ++setStopped;
        return true;
    }
    void _PxyNotifyLcFailure(ELcCompID, const std::shared_ptr<FatalLog>& e_, const LcTask&) override {
        notified.push_back(e_);
        // From here on _PxyHasLcCompAnyFailureState answers true, as after a real failure record.
        hasFailure = true;
    }
};

inline std::shared_ptr<RecDelegate> MakeDelegate() { return ProtAbsSlotsObject::Create<RecDelegate>(0); }

}  // namespace trte::abscoretasktest
