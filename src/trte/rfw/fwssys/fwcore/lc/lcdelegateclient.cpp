/*
 * Sets and clears a component's shared life-cycle delegate and passes the component's queries and
 * failure reports on to it. The delegate, its bare address for comparison without a lock, and the
 * mode last seen change together under one mutex. The setter questions a candidate without the
 * mutex, then stores it only if no other was stored meanwhile. The forwarders copy the pointer
 * through Delegate_ and call with the mutex free, so a long delegate call blocks no other user of
 * this client. The free function at the end builds a fatal log and sends it through a task's own
 * forwarder.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"

#include <utility>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

namespace trte {

std::string LcDelegateClient::_PcClientName() const { return BaseTools::TypeName(*this); }

ETaskSelfCheckResultID LcDelegateClient::_PcSelfCheck() {
    return _PcIsLcDelegateSet() ? ETaskSelfCheckResultID::eScrOK : ETaskSelfCheckResultID::eScrStop;
}

void LcDelegateClient::_PcSetLcDelegate(const DelegatePtr& lcPxy_, bool bForceUnset_) {
    if (!lcPxy_) {
        // Null alone changes nothing, so passing on an empty pointer does not drop the delegate
        // already set.
        if (!bForceUnset_) return;
        DelegatePtr old;  // released after the lock
        {
            HostLock lk(mtx_);
            StoreLastSeenLcMode_(std::nullopt);
            old = std::move(p_);
            p_.reset();
            // The address must go in the same locked step as the share; otherwise the comparison
            // in _PcIsLcDelegateModeNormal could still match a delegate that is no longer set.
            pa_.store(nullptr, std::memory_order_release);
        }
        taskchanges::Count();
        return;
    }
    // This early exit only spares the queries below. The test under the lock is the one that
    // decides.
    if (_PcIsLcDelegateSet()) return;
    // The delegate is asked outside the lock; the first candidate stored wins.
    if (lcPxy_->_PxyIsLcDelegateModeShutdown().value_or(false)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00382);
        return;
    }
    // With LcDelegate this query can itself latch cease mode, under that object's own lock, so it
    // runs before mtx_ is taken. If the mode moves on after this read, the older one is stored and
    // a later check can still see the change.
    const auto mode = lcPxy_->_PxyGetLcDelegateOperationMode();
    {
        HostLock lk(mtx_);
        // Two threads may both get here with different candidates. If A stores first, B finds p_
        // set and leaves A's delegate and mode untouched.
        if (p_) return;
        StoreLastSeenLcMode_(mode);
        p_ = lcPxy_;
        pa_.store(p_.get(), std::memory_order_release);
    }
    taskchanges::Count();
}

void LcDelegateClient::_PcSetLcDelegate(const LcDelegateClient* lcClient_) {
    if (_PcIsLcDelegateSet()) return;
    DelegatePtr dg;
    // The other client can lose its delegate between these two calls, so the pointer itself is
    // tested afterwards.
    if (lcClient_ != nullptr && lcClient_->_PcIsLcDelegateSet()) dg = lcClient_->_PcGetLcDelegate();
    if (!dg) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00381);
        return;
    }
    // Uses the virtual overload, so the shut-down refusal, or a subclass's replacement, also
    // applies to a delegate taken from another client.
    _PcSetLcDelegate(dg, false);
}

EExecutionCmdID LcDelegateClient::_HMPKME(ELcOperationModeID /*nm_*/) { return EExecutionCmdID::Stop(); }

bool LcDelegateClient::_PcIsLcDelegateSet() const { return Delegate_() != nullptr; }

LcDelegateClient::DelegatePtr LcDelegateClient::_PcGetLcDelegate() const { return Delegate_(); }

std::optional<ELcOperationModeID> LcDelegateClient::_PcLastSeenLcMode() const {
    HostLock lk(mtx_);
    return m_;
}

void LcDelegateClient::_PcUpdateLastSeenLcMode(std::optional<ELcOperationModeID> mode_) {
    HostLock lk(mtx_);
    // Without this test a late update could leave a mode behind after the delegate was cleared.
    if (p_) StoreLastSeenLcMode_(mode_);
}

void LcDelegateClient::_CleanUp() {
    // Declared before the lock because locals are destroyed in reverse order: the mutex is free
    // again before a possibly last share runs the delegate's destructor.
    DelegatePtr old;  // released after the lock
    HostLock lk(mtx_);
    StoreLastSeenLcMode_(std::nullopt);
    old = std::move(p_);
    p_.reset();
    pa_.store(nullptr, std::memory_order_release);
}

// The copy made under the lock keeps the delegate alive for the caller's whole call, even if
// another thread clears p_ meanwhile.
LcDelegateClient::DelegatePtr LcDelegateClient::Delegate_() const {
    HostLock lk(mtx_);
    return p_;
}

// --- forwarders ---

#define TRTE_LCDC_FWD_BOOL(client_, proxy_)                    \
    std::optional<bool> LcDelegateClient::client_() const {    \
        const auto dg = Delegate_();                           \
        return dg ? dg->proxy_() : std::optional<bool>(false); \
    }

// An empty optional can only come from the delegate itself; a client without one answers false.
TRTE_LCDC_FWD_BOOL(_PcIsLcOperable, _PxyIsLcOperable)
TRTE_LCDC_FWD_BOOL(_PcIsLcCoreOperable, _PxyIsLcCoreOperable)
TRTE_LCDC_FWD_BOOL(_PcIsLcDelegateModeNormal, _PxyIsLcDelegateModeNormal)

std::optional<bool> LcDelegateClient::_PcIsLcDelegateModeNormal(const ILcDelegate* alive_) const {
    // No other object can sit at a live object's address.
    if (alive_ != nullptr && pa_.load(std::memory_order_acquire) == alive_) return alive_->_PxyIsLcDelegateModeNormal();
    // Also reached when alive_ is null or no longer the delegate set; the answer then comes from
    // the current delegate, not from alive_.
    return _PcIsLcDelegateModeNormal();
}
TRTE_LCDC_FWD_BOOL(_PcIsLcDelegateModeShutdown, _PxyIsLcDelegateModeShutdown)
TRTE_LCDC_FWD_BOOL(_PcIsLcMonShutdownEnabled, _PxyIsLcMonShutdownEnabled)
TRTE_LCDC_FWD_BOOL(_PcIsMainXTaskStarted, _PxyIsMainXTaskStarted)
TRTE_LCDC_FWD_BOOL(_PcIsMainXTaskStopped, _PxyIsMainXTaskStopped)
TRTE_LCDC_FWD_BOOL(_PcIsMainXTaskFailed, _PxyIsMainXTaskFailed)
TRTE_LCDC_FWD_BOOL(_PcIsTaskMngrAvailable, _PxyIsTaskMngrAvailable)
TRTE_LCDC_FWD_BOOL(_PcIsTaskMngrFailed, _PxyIsTaskMngrFailed)
TRTE_LCDC_FWD_BOOL(_PcHasLcAnyFailureState, _PxyHasLcAnyFailureState)

#undef TRTE_LCDC_FWD_BOOL

std::optional<bool> LcDelegateClient::_PcHasLcCompAnyFailureState(ELcCompID lcCID_, const LcTask& atask_) const {
    const auto dg = Delegate_();
    return dg ? dg->_PxyHasLcCompAnyFailureState(lcCID_, atask_) : std::optional<bool>(false);
}

std::shared_ptr<ProxyInfo> LcDelegateClient::_PcGetCurProxyInfo() const {
    const auto dg = Delegate_();
    return dg ? dg->_PxyGetCurProxyInfo() : nullptr;
}

std::shared_ptr<TaskManager> LcDelegateClient::_PcGetTaskMngr() const {
    const auto dg = Delegate_();
    return dg ? dg->_PxyGetTaskMngr() : nullptr;
}

std::shared_ptr<ITTMgr> LcDelegateClient::_PcGetTTaskMngr() const {
    const auto dg = Delegate_();
    return dg ? dg->_PxyGetTTaskMngr() : nullptr;
}

LcFailureViewPtr LcDelegateClient::_PcGetLcFailureView() const {
    const auto dg = Delegate_();
    return dg ? dg->_PxyGetLcFailureView() : nullptr;
}

LcFailureViewPtr LcDelegateClient::_PcGetLcCompFrcView(ELcCompID lcCID_, const LcTask& atask_) const {
    const auto dg = Delegate_();
    return dg ? dg->_PxyGetLcCompFrcView(lcCID_, atask_) : nullptr;
}

void LcDelegateClient::_PcNotifyLcFailure(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                                          const LcTask& atask_) const {
    // LcDelegate may hold its API lock through this whole call, so mtx_ must not be held here.
    // Without a delegate the report ends here.
    if (const auto dg = Delegate_()) dg->_PxyNotifyLcFailure(failedCompID_, frcError_, atask_);
}

std::optional<bool> LcDelegateClient::_PcSetLcOperationalState(ELcCompID lcCID_, bool bStartStopFlag_,
                                                               const LcTask& atask_) const {
    const auto dg = Delegate_();
    return dg ? dg->_PxySetLcOperationalState(lcCID_, bStartStopFlag_, atask_) : std::optional<bool>(false);
}

void NotifyTaskLcFailure(const std::shared_ptr<AbsCoreTask>& task_, EFwErrorCode code_, std::string msg_) {
    if (!task_) return;
    const auto e = logapi::CreateLogImplErrorEC(code_, std::move(msg_));
    if (!e) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00358);
        return;
    }
    // The task is both sender and subject: its own delegate gets the report, under its own
    // component ID.
    task_->_PcNotifyLcFailure(task_->_GetLcCompID(), e, task_);
}

}  // namespace trte
