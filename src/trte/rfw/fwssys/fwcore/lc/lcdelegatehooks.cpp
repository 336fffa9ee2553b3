// Hooks of the life-cycle delegate client through which a task ties its state
// to the life cycle.

#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"

namespace trte {

EExecutionCmdID LcDelegateClient::_HMPKMU() {
    const DelegatePtr p = Delegate_();
    if (!p || !_PcIsMonitoringLcModeChange()) return EExecutionCmdID::Continue();
    // The delegate is asked outside the lock; a delegate answering no mode shows no change.
    std::optional<ELcOperationModeID> cur;
    if (p->_PxyIsLcDelegateModeShutdown().value_or(false)) {
        cur = ELcOperationModeID::eLcShutdown;
    } else {
        cur = p->_PxyGetLcDelegateOperationMode();
    }
    if (!cur || !ChangeLastSeenLcMode_(p, *cur)) return EExecutionCmdID::Continue();
    return _HMPKME(*cur);
}

bool LcDelegateClient::ChangeLastSeenLcMode_(const DelegatePtr& dg_, ELcOperationModeID mode_) {
    HostLock lk(mtx_);
    if (dg_ != p_) return false;
    if (m_ == mode_) return false;
    m_ = mode_;
    return true;
}

}  // namespace trte
