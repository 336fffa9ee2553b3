// Hooks of the life-cycle delegate client through which a task ties its state
// to the life cycle.

#include <mutex>
#include <utility>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

using S = ETaskState;

// The task the hooks act for (_dTask), as an abstract core task.
AbsCoreTask& DTask_(AbsCoreTask& t_) {
    auto* d = dynamic_cast<AbsCoreTask*>(t_._dTask());
    return d != nullptr ? *d : t_;
}

LcTask Shared_(AbsCoreTask& t_) { return t_.weak_from_this().lock(); }

// A taken impact mutex of an error entry, given back once.
class EntryLock {
public:
    EntryLock() = default;
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;
    ~EntryLock() { Give(); }
    void Hold(std::shared_ptr<Mutex> m_) {
        Give();
        m_held_ = std::move(m_);
    }
    void Give() {
        if (m_held_) (void)m_held_->Give();
        m_held_.reset();
    }

private:
    std::shared_ptr<Mutex> m_held_;
};

// Whether the task's current error is a fatal one its end still reports.
bool HasPendingFatalError_(AbsCoreTask& t_) {
    const auto te = t_.taskError();
    const auto ee = te ? te->_currentErrorEntry() : nullptr;
    return ee && ee->isFatalError() && !ee->isInvalid() && ee->isPendingResolution();
}

// The fatal log of an unhandled exception may be settled without reaching the
// task, once the root ceases or has ended its run: the task's failure is then
// reported here, with the exception's text, unless one is recorded for it.
void ReportUnreachedXcp_(AbsCoreTask& self_, const TavBaseException& fx_) {
    if (HasPendingFatalError_(self_)) return;
    AbsCoreTask& dt = DTask_(self_);
    const ELcCompID cid = dt._GetLcCompID();
    const LcTask dtPtr = Shared_(dt);
    if (self_._PcHasLcCompAnyFailureState(cid, dtPtr).value_or(true)) return;
    const auto fl = logapi::CreateLogUnhandledTavBaseXcpEC(EFwErrorCode::FE_00018, &fx_);
    const auto copy = fl ? std::dynamic_pointer_cast<FatalLog>(fl->Clone()) : nullptr;
    if (!copy) return;
    self_._PcNotifyLcFailure(cid, copy, dtPtr);
    fl->_UpdateErrorImpact(EErrorImpact::eNIByFrcLinkage);
}

bool IsTaskXcp_(const AnyXcp& xcp_) {
    if (const auto& tav = xcp_.tavXcp()) return IsXTXcp(*tav);
    if (const auto& host = xcp_.hostXcp()) return IsXTXcp(host);
    return false;
}

}  // namespace

std::optional<ETaskState> LcDelegateClient::_HMPKUSTZ(AbsCoreTask& self_, ETaskState newState_, bool bSetOnly_) {
    // The none exit stays lock-free.
    if (!self_.dtaskStatusID()) return std::nullopt;
    // The error the task fails with, kept for its queries: read before the
    // state mutex, as the record's mutex is taken before it elsewhere.
    if (isAborting(newState_) || isFailed(newState_)) {
        const auto te = self_.taskError();
        auto ee = te ? te->_currentErrorEntry() : nullptr;
        if (const auto uc = ee ? self_._utConn() : nullptr) uc->_KeepFailureError(ee);
    }
    // The abort command's failure is reported before the state reads failed,
    // and outside the state mutex: the report may run the shut-down's drive,
    // which waits for tasks whose joins read this state under that mutex.
    if (!bSetOnly_ && newState_ == S::eFailedByXCmdReturn && self_._utConn() && self_.dtaskStatusID() != newState_)
        (void)self_._CheckNotifyLcFailure();
    const auto mtx = self_._tstMtx();
    if (!mtx) return std::nullopt;
    std::lock_guard lk(*mtx);
    // Read again under the mutex: the state may have changed since.
    const auto cur = self_.dtaskStatusID();
    if (!cur) return std::nullopt;
    if (newState_ == *cur) return cur;
    // An end already stored stays: a stop or cancel request that comes after
    // it (checked before the task ended) would hide it from every waiter.
    if (isTerminated(*cur) && (newState_ == S::ePendingStopRequest || newState_ == S::ePendingCancelRequest)) return cur;
    const auto uc = self_._utConn();
    const ELcCompID cid = self_._GetLcCompID();
    const S res = self_._SetGetTaskStatus(newState_);
    if (res != newState_) {
        vlogapi::LogOEC(true, self_._isFwThread() ? EFwErrorCode::VFE_00220 : EFwErrorCode::VFE_00202);
        return res;
    }
    if (!uc) return res;
    (void)uc->_UpdateUTD(Shared_(self_));
    if (isTerminated(newState_) && !bSetOnly_ && !isFailed(newState_) && isMainXtask(cid) &&
        !self_._PcIsMainXTaskStopped().value_or(false)) {
        (void)self_._PcSetLcOperationalState(cid, false, Shared_(self_));
    }
    return res;
}

bool LcDelegateClient::_HMPKUSLF(AbsCoreTask& self_, bool bAbortCmd_) {
    if (self_._isInvalid()) return false;
    AbsCoreTask& dt = DTask_(self_);
    const ELcCompID cid = dt._GetLcCompID();
    const LcTask dtPtr = Shared_(dt);
    if (self_._PcHasLcCompAnyFailureState(cid, dtPtr).value_or(false)) return false;

    std::shared_ptr<ErrLog> cause;
    EntryLock lock;
    if (const auto te = self_.taskError()) {
        auto ee = te->_currentErrorEntry();
        if (ee && ee->isFatalError()) {
            cause = std::move(ee);
            lock.Hold(cause->_LockInstance());
            if (cause->isInvalid() || !cause->isPendingResolution()) {
                lock.Give();
                cause.reset();
            }
        }
    }
    const auto tb = dt.taskIdentity();
    const bool bFwThread = tb && tb->isFwThread();
    const bool bXTask = tb && tb->isDrivingXTask();
    if (!cause) {
        if (!bAbortCmd_ && !self_.isAborting() && !self_.isFailed()) return false;
        const bool bAbortCmd = self_._hpKA().value_or(false);
        std::string msg;
        if (bAbortCmd) {
            const std::string ctx(compactName(self_._GetTaskApiContext()));
            msg = FmtTxt(EFwTxtID::eLogMsg_Shared_TID_002, self_._logPrefixCtr().value_or(std::string()),
                         BaseTools::DeCapialize(ctx).value_or(ctx));
        } else {
            const EFwTxtID mid = bXTask      ? EFwTxtID::eMisc_Task
                                 : bFwThread ? EFwTxtID::eMisc_Thread
                                             : EFwTxtID::eMisc_TNPrefix_Runnable;
            msg = FmtTxt(EFwTxtID::eLogMsg_Shared_TID_001, self_._logPrefixCtr().value_or(std::string()), Txt(mid));
        }
        const EFwErrorCode ec = bXTask ? (bFwThread ? EFwErrorCode::FE_00023 : EFwErrorCode::FE_00923)
                                       : (bFwThread ? EFwErrorCode::FE_00022 : EFwErrorCode::FE_00924);
        auto fl = logapi::CreateLogFatalEC(!bXTask, ec, msg, bAbortCmd);
        if (!fl) return false;
        cause = fl;
        lock.Hold(cause->_LockInstance());
    }
    lock.Give();
    const auto copy = std::dynamic_pointer_cast<FatalLog>(cause->Clone());
    if (!copy) {
        vlogapi::LogOEC(true, bFwThread ? EFwErrorCode::VFE_00221 : EFwErrorCode::VFE_00115);
        return false;
    }
    self_._PcNotifyLcFailure(cid, copy, dtPtr);
    cause->_UpdateErrorImpact(EErrorImpact::eNIByFrcLinkage);
    return true;
}

EExecutionCmdID LcDelegateClient::_HMPKBA(AbsCoreTask& self_, const AnyXcp& xcp_, bool bCaughtByApiXtor_) {
    if (self_._isInvalid()) return EExecutionCmdID::Abort();
    const bool bTX = IsTaskXcp_(xcp_);
    std::shared_ptr<TavBaseException> fx;
    if (!bTX) fx = std::dynamic_pointer_cast<TavBaseException>(xcp_.tavXcp());
    if (!self_.isAborting() && fx && self_._ProcUnhandledXcp(*fx)) {
        ReportUnreachedXcp_(self_, *fx);
        (void)self_._CheckSetTaskStatus(S::eProcessingAborted);
    }
    self_._SetTaskXPhase(ETaskXPhaseID::eFwHandling);
    if (!self_.isAborting()) {
        if (!bCaughtByApiXtor_) {
            EExecutionCmdID cmd = self_._ProcErrors();
            if (!cmd.isContinue()) {
                S st = S::eProcessingAborted;
                if (!cmd.isAbort()) {
                    if (cmd.isStop() && self_.isCanceling()) cmd = EExecutionCmdID::Cancel();
                    st = cmd.isCancel() ? S::eProcessingCanceled : S::eProcessingStopped;
                }
                (void)self_._CheckSetTaskStatus(st);
            }
        } else if (bTX && !self_.isFailed()) {
            // Reported before the task reads failed, as the abort command's
            // failure is: a join that ends on that state finds the record.
            (void)self_._CheckNotifyLcFailure();
            (void)self_._CheckSetTaskStatus(S::eFailed, true);
        }
    }
    if (self_.isRunning()) return EExecutionCmdID::Continue();
    if (self_.isAborting()) return EExecutionCmdID::Abort();
    if (self_.isCanceling()) return EExecutionCmdID::Cancel();
    return EExecutionCmdID::Stop();
}

EExecutionCmdID LcDelegateClient::_HMPKMU(LcModeSeen* seen_, const DelegatePtr* held_,
                                          std::optional<bool> bMonitoring_) {
    // The held share keeps its delegate alive, so while that address is the
    // one set, the delegate set is that one (no other can take the address of
    // a live object).
    const bool bHeld = held_ != nullptr && *held_ && pa_.load(std::memory_order_acquire) == held_->get();
    DelegatePtr own = bHeld ? nullptr : Delegate_();
    const DelegatePtr& p = bHeld ? *held_ : own;
    if (!p) return EExecutionCmdID::Continue();
    // A quiet check hands its share of the delegate on.
    const auto handOn = [&](bool bNotShutdown_) {
        if (seen_ == nullptr) return;
        *seen_ = {.dg = std::move(own), .pHeld = bHeld ? held_ : nullptr, .bNotShutdown = bNotShutdown_};
    };
    if (!(bMonitoring_ ? *bMonitoring_ : _PcIsMonitoringLcModeChange())) {
        handOn(false);
        return EExecutionCmdID::Continue();
    }
    // The delegate is asked outside the lock; a delegate answering no mode shows no change.
    std::optional<ELcOperationModeID> cur;
    const bool bShutdown = p->_PxyIsLcDelegateModeShutdown().value_or(false);
    if (bShutdown) {
        cur = ELcOperationModeID::eLcShutdown;
    } else {
        cur = p->_PxyGetLcDelegateOperationMode();
    }
    if (!cur || !ChangeLastSeenLcMode_(p, *cur)) {
        handOn(!bShutdown);
        return EExecutionCmdID::Continue();
    }
    return _HMPKME(*cur);
}

namespace {

// Place of a mode in the life cycle's course: idle, normal, cease mode,
// pre-shut-down, shut-down.
int LcModeRank_(ELcOperationModeID m_) {
    using M = ELcOperationModeID;
    switch (m_) {
        case M::eIdle: return 0;
        case M::eLcNormal: return 1;
        case M::eLcCeaseMode: return 2;
        case M::eLcPreShutdown: return 3;
        case M::eLcShutdown: return 4;
    }
    return 0;
}

}  // namespace

void LcDelegateClient::StoreLastSeenLcMode_(std::optional<ELcOperationModeID> mode_) {
    m_ = mode_;
    mr_.store(mode_ ? LcModeRank_(*mode_) : -1, std::memory_order_release);
}

bool LcDelegateClient::ChangeLastSeenLcMode_(const DelegatePtr& dg_, ELcOperationModeID mode_) {
    // Modes only move forward: an answer overtaken by a later mode stored by
    // another caller is no change. The mirror answers that without the lock.
    if (mr_.load(std::memory_order_acquire) >= LcModeRank_(mode_)) return false;
    HostLock lk(mtx_);
    if (dg_ != p_) return false;
    if (m_ && LcModeRank_(mode_) <= LcModeRank_(*m_)) return false;
    StoreLastSeenLcMode_(mode_);
    return true;
}

}  // namespace trte
