#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// A configuration in which the application has set no policy.
class DefaultRteConfig final : public IFwRuntimeConfigView {
public:
    bool _isSubSystemMessagingDisabled() const override { return false; }
    bool _isSubSystemMultiProcessingDisabled() const override { return false; }
    bool _isExceptionTrackingOfChildProcessesDisabled() const override { return false; }
    bool _isLogRDConsoleSinkDisabled() const override { return false; }
    bool _isLogRDActiveServiceRequired() const override { return false; }
    bool _isRteCfgFrozen() const override { return false; }
};

struct CfgSource {
    HostMutex mtx;
    fwsubsysshare::RteConfigSource src TRTE_GUARDED_BY(mtx);
    // The installed source's own mirror of its messaging answer, if it keeps
    // one (static storage); stored under mtx with src.
    std::atomic<const std::atomic<bool>*> xmsgOff{nullptr};
};

CfgSource& Cfg() {
    static auto& c = *new CfgSource();  // never destroyed: tasks may outlast static clean-up
    return c;
}

// The one way to the run-time configuration: the installed source, asked at
// every call (outside the lock), or the placeholder while none is installed.
std::shared_ptr<IFwRuntimeConfigView> CurrentRteConfig() {
    fwsubsysshare::RteConfigSource src;
    {
        HostLock lk(Cfg().mtx);
        src = Cfg().src;
    }
    if (src) {
        if (auto c = src()) return c;
    }
    static const auto& dflt = *new std::shared_ptr<IFwRuntimeConfigView>(std::make_shared<DefaultRteConfig>());
    return dflt;
}

struct Shared {
    HostMutex lck;  // never replaced; no path takes it twice
    std::optional<std::vector<std::int64_t>> lstWng TRTE_GUARDED_BY(lck);
    std::atomic<std::int64_t> numKBI{0};  // stepped under lck
    std::shared_ptr<IMainXTask> mxt TRTE_GUARDED_BY(lck);
    SharedSlot<HCSLZ> rteSt;
    // Mirror of rteSt's _HMLZAC(); refreshes are serialised by gateMtx, which
    // is taken before rteSt's lock and the register's own lock.
    HostMutex gateMtx;
    std::atomic<bool> bGateClosed{false};

    Shared() { rteSt.Set(std::make_shared<HCSLZ>()); }
};

bool IsSubSysMember(ESubSysID sid_) {
    switch (static_cast<ESubSysID::Enum>(sid_)) {
        case ESubSysID::eCore:
        case ESubSysID::eLogging:
        case ESubSysID::eIPC:
        case ESubSysID::eSupervisor:
        case ESubSysID::eErrH:
        case ESubSysID::eTmr:
        case ESubSysID::eMsg:
        case ESubSysID::eMP:
            return true;
    }
    return false;
}

Shared& Sh() {
    static auto& s = *new Shared();  // never destroyed: tasks may outlast static clean-up
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// SSC

bool SSC::_IsSubsysFlagSet(ESSCF eSubsysMask_, ESSCF eBitFlags_) {
    return static_cast<std::uint32_t>(eSubsysMask_ & eBitFlags_) != 0;
}

bool SSC::_IsSubsysFlagSet(ESSCF eSubsysMask_, const std::vector<ESSCF>& eBitFlags_) {
    return std::all_of(eBitFlags_.begin(), eBitFlags_.end(),
                       [eSubsysMask_](ESSCF f_) { return _IsSubsysFlagSet(eSubsysMask_, f_); });
}

std::shared_ptr<IFwRuntimeConfigView> SSC::RteCfg_() { return CurrentRteConfig(); }

bool SSC::_IsSubsysXMsgEnabled() {
    if (const auto* off = Cfg().xmsgOff.load(std::memory_order_acquire)) return !off->load(std::memory_order_acquire);
    return !RteCfg_()->_isSubSystemMessagingDisabled();
}
bool SSC::_IsSubsysXmpEnabled() { return !RteCfg_()->_isSubSystemMultiProcessingDisabled(); }
bool SSC::_IsSubsysXmpXcpTrackingDisabled() { return RteCfg_()->_isExceptionTrackingOfChildProcessesDisabled(); }
bool SSC::_IsSubsysTmrConfigured() { return _IsSubsysTmrMgrSet(_SubsystemConfigMask()); }
bool SSC::_IsInternalQueueSupportEnabled() {
    return _IsSubsysXMsgEnabled() && _IsIntQueueSupportSet(_SubsystemConfigMask());
}
bool SSC::_IsSelfExternalMessagingEnabled() {
    return _IsSubsysXMsgEnabled() && _IsSelfExtMessaging(_SubsystemConfigMask());
}
bool SSC::_IsAnonymousAddressingEnabled() {
    return _IsSubsysXMsgEnabled() && _IsAnonymousAddressingSet(_SubsystemConfigMask());
}
bool SSC::_IsAutoCreateClusterEnabled() { return _IsAutoCreateClusterSet(_SubsystemConfigMask()); }
bool SSC::_IsNegativeDispatchFiltersEnabled() {
    return _IsAnonymousAddressingEnabled() && _IsNegativeDispatchFiltersSet(_SubsystemConfigMask());
}
bool SSC::_IsCustomPayloadSerDesEnabled() {
    return _IsSubsysXMsgEnabled() && _IsCustomPayloadSerDesSet(_SubsystemConfigMask());
}
bool SSC::_IsSenderExternalQueueSupportMandatory() {
    return _IsSubsysXMsgEnabled() && _IsMandatorySenderExtQueueSet(_SubsystemConfigMask());
}

// ---------------------------------------------------------------------------
// FwSubsysShare

std::shared_ptr<HCSLZ> FwSubsysShare::_HMDivCE() { return Sh().rteSt.GetCached(); }

void FwSubsysShare::_HMDivCG(std::shared_ptr<HCSLZ> rs_) {
    (void)Sh().rteSt.Set(std::move(rs_));
    fwsubsysshare::SyncShutDownGate();
}

std::shared_ptr<IMainXTask> FwSubsysShare::_GetMainXTask() {
    std::shared_ptr<IMainXTask> mxt;
    {
        HostLock lk(Sh().lck);
        mxt = Sh().mxt;
    }
    if (mxt == nullptr) return nullptr;
    // Asked outside the lock: the task answers through its own locks.
    if (mxt->isAttachedToFW()) return mxt;
    std::shared_ptr<IMainXTask> dropped;
    {
        HostLock lk(Sh().lck);
        if (Sh().mxt == mxt) dropped.swap(Sh().mxt);
    }
    return nullptr;
}

void FwSubsysShare::_SetMainXTask(std::shared_ptr<IMainXTask> mainXT_) {
    {
        HostLock lk(Sh().lck);
        Sh().mxt.swap(mainXT_);
    }
    // mainXT_ now holds the task set before; it is released outside the lock.
}

std::int64_t FwSubsysShare::_BookKBI(const std::string& wngMsg_, bool bIgnoreWng_) {
    // A failing print leaves the count as it was.
    if (!bIgnoreWng_) vlogapi::LogUrgentWarning(wngMsg_, true);
    HostLock lk(Sh().lck);
    return Sh().numKBI.fetch_add(1) + 1;
}

void FwSubsysShare::_DepInjection(EDepInjCmd dinjCmd_) {
    std::shared_ptr<IMainXTask> dropped;
    HostLock lk(Sh().lck);
    if (dinjCmd_.isDeInject()) {
        Sh().lstWng.reset();
        dropped.swap(Sh().mxt);
    } else {
        // The lock stays: other threads may hold it.
        Sh().numKBI.store(0);
    }
}

bool FwSubsysShare::_IsSubsysDisabled(std::optional<ESubSysID> eSSysID_) {
    return CheckOnDisabledSubsys_(eSSysID_, false, false, std::nullopt);
}

bool FwSubsysShare::_WarnOnDisabledSubsys(std::optional<ESubSysID> eSSysID_, bool bForce_,
                                          std::optional<EFwTxtID> annexID_) {
    return CheckOnDisabledSubsys_(eSSysID_, true, bForce_, annexID_);
}

bool FwSubsysShare::CheckOnDisabledSubsys_(std::optional<ESubSysID> eSSysID_, bool bWarn_, bool bForce_,
                                           std::optional<EFwTxtID> annexID_) {
    if (!eSSysID_ || !IsSubSysMember(*eSSysID_)) return true;
    const ESubSysID sid = *eSSysID_;
    if (!sid._isPublicSubsystem()) return false;

    bool bAvailable = false;
    EFwErrorCode ec = EFwErrorCode::UE_00241;
    EFwTxtID txt = EFwTxtID::eLogMsg_FwSubsysShare_TID_003;
    if (sid._isTmr()) {
        bAvailable = SSC::_IsSubsysTmrConfigured();
        ec = EFwErrorCode::UE_00239;
        txt = EFwTxtID::eLogMsg_FwSubsysShare_TID_001;
    } else if (sid._isMP()) {
        bAvailable = SSC::_IsSubsysXmpEnabled();
        ec = EFwErrorCode::UE_00240;
        txt = EFwTxtID::eLogMsg_FwSubsysShare_TID_002;
    } else {
        bAvailable = SSC::_IsSubsysXMsgEnabled();
    }
    if (bAvailable) return false;
    if (!bWarn_) return true;

    // Decided under the lock, logged after it: the subsystem is recorded
    // before the message goes out, so a failed warning is not repeated.
    bool bDoWarn = bForce_;
    {
        HostLock lk(Sh().lck);
        auto& lst = Sh().lstWng;
        if (!lst) lst.emplace();
        if (std::find(lst->begin(), lst->end(), sid.value()) == lst->end()) {
            lst->push_back(sid.value());
            bDoWarn = true;
        }
    }
    if (bDoWarn) {
        std::string msg = Txt(txt);
        if (annexID_ && fwtxtid::TryFromValue(fwtxtid::ToValue(*annexID_))) {
            if (!msg.empty()) msg.pop_back();
            msg += CommonDefines::_CHAR_SIGN_COLON;
            msg += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_012, Txt(*annexID_));
        }
        logapi::XLogErrorEC(ec, msg);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Module functions

namespace fwsubsysshare {

void SetRteConfigSource(RteConfigSource src_) { SetRteConfigSource(std::move(src_), nullptr); }

void SetRteConfigSource(RteConfigSource src_, const std::atomic<bool>* xmsgOff_) {
    {
        HostLock lk(Cfg().mtx);
        Cfg().src.swap(src_);
        Cfg().xmsgOff.store(Cfg().src ? xmsgOff_ : nullptr, std::memory_order_release);
    }
    // The source replaced is released outside the lock.
}

bool IsRteCfgFrozen() { return CurrentRteConfig()->_isRteCfgFrozen(); }
bool IsLogRDConsoleSinkEnabled() { return !CurrentRteConfig()->_isLogRDConsoleSinkDisabled(); }
bool IsLogRDActiveServiceRequired() { return CurrentRteConfig()->_isLogRDActiveServiceRequired(); }
std::shared_ptr<IFwRuntimeConfigView> GetRteConfig() { return CurrentRteConfig(); }
bool IsSubsysMPXcpTrackingDisabled() { return SSC::_IsSubsysXmpXcpTrackingDisabled(); }
bool IsInternalQueueSupportEnabled() { return SSC::_IsInternalQueueSupportEnabled(); }
bool IsSenderExternalQueueSupportMandatory() { return SSC::_IsSenderExternalQueueSupportMandatory(); }
bool IsCustomPayloadSerDesEnabled() { return SSC::_IsCustomPayloadSerDesEnabled(); }
bool IsAutoCreateClusterEnabled() { return SSC::_IsAutoCreateClusterEnabled(); }
bool IsAnonymousAddressingEnabled() { return SSC::_IsAnonymousAddressingEnabled(); }
bool IsSelfExternalMessagingEnabled() { return SSC::_IsSelfExternalMessagingEnabled(); }
bool IsNegativeDispatchFiltersEnabled() { return SSC::_IsNegativeDispatchFiltersEnabled(); }

std::shared_ptr<HCSLZ> HMDivCF() { return FwSubsysShare::_HMDivCE(); }
bool IsShutDownGateClosed() { return Sh().bGateClosed.load(std::memory_order_acquire); }
void SyncShutDownGate() {
    // Serialised, so that a refresh that read an older answer never
    // overwrites a newer one; the answer of a register only moves forward.
    HostLock lk(Sh().gateMtx);
    const auto rs = FwSubsysShare::_HMDivCE();
    Sh().bGateClosed.store(rs != nullptr && rs->_HMLZAC(), std::memory_order_release);
}
std::int64_t BookKBI(const std::string& wngMsg_, bool bIgnoreWng_) {
    return FwSubsysShare::_BookKBI(wngMsg_, bIgnoreWng_);
}

bool IsSubsysDisabled(std::optional<ESubSysID> eSSysID_) { return FwSubsysShare::_IsSubsysDisabled(eSSysID_); }
bool IsSubsysTmrDisabled() { return FwSubsysShare::_IsSubsysDisabled(ESubSysID::eTmr); }
bool IsSubsysMPDisabled() { return FwSubsysShare::_IsSubsysDisabled(ESubSysID::eMP); }
bool IsSubsysMsgDisabled() { return FwSubsysShare::_IsSubsysDisabled(ESubSysID::eMsg); }
bool WarnOnDisabledSubsys(std::optional<ESubSysID> eSSysID_, bool bForce_, std::optional<EFwTxtID> annexID_) {
    return FwSubsysShare::_WarnOnDisabledSubsys(eSSysID_, bForce_, annexID_);
}
bool WarnOnDisabledSubsysTmr(bool bForce_, std::optional<EFwTxtID> annexID_) {
    return FwSubsysShare::_WarnOnDisabledSubsys(ESubSysID::eTmr, bForce_, annexID_);
}
bool WarnOnDisabledSubsysMP(bool bForce_, std::optional<EFwTxtID> annexID_) {
    return FwSubsysShare::_WarnOnDisabledSubsys(ESubSysID::eMP, bForce_, annexID_);
}
bool WarnOnDisabledSubsysMsg(bool bForce_, std::optional<EFwTxtID> annexID_) {
    return FwSubsysShare::_WarnOnDisabledSubsys(ESubSysID::eMsg, bForce_, annexID_);
}

}  // namespace fwsubsysshare
}  // namespace trte
