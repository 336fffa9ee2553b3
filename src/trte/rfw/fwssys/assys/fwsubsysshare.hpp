#pragma once

// Process-wide switches and shared state: the fixed subsystem-configuration
// flags and the queries over the run-time configuration, the main
// application task, the count of keyboard interrupts, the run-state register
// handle, and the checks (with once-only warnings) of disabled subsystems.
// Other modules use the functions of namespace fwsubsysshare. Every function
// and static member may be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/iflcres.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte {

// What the share reads of the run-time configuration (the application's
// run-time policies and their frozen state).
class IFwRuntimeConfigView {
public:
    virtual ~IFwRuntimeConfigView() = default;
    virtual bool _isSubSystemMessagingDisabled() const = 0;
    virtual bool _isSubSystemMultiProcessingDisabled() const = 0;
    virtual bool _isExceptionTrackingOfChildProcessesDisabled() const = 0;
    virtual bool _isLogRDConsoleSinkDisabled() const = 0;
    virtual bool _isLogRDActiveServiceRequired() const = 0;
    virtual bool _isRteCfgFrozen() const = 0;
    // False once the configuration was cleaned up or holds an error message.
    virtual bool _isValid() const { return true; }
    // The message of the refused policy request that makes it invalid, if any.
    virtual std::optional<std::string> _lastError() const { return std::nullopt; }
};

class IXTask;

// The API task object registered as main task.
class IMainXTask {
public:
    virtual ~IMainXTask() = default;
    virtual bool isAttachedToFW() const = 0;
    // The task messages to the main task go to; null when it has gone.
    [[nodiscard]] virtual std::shared_ptr<IXTask> _xTask() const { return nullptr; }
};

// Subsystem-configuration flags.
enum class ESSCF : std::uint32_t {
    eNone = 0,
    eSubsysTmrMgr = 2,
    eIntQueueSupport = 4,
    eSelfExtMessaging = 8,
    eAutoCreateCluster = 16,
    eAnonymousAddressing = 32,
    eCustomPayloadSerDes = 64,
    eNegativeDispatchFilters = 128,
    eMandatorySenderExtQueue = 256,
};

template <>
struct FwEnumTraits<ESSCF> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ESSCF, eNone),
        TRTE_FWENUM_MEMBER(ESSCF, eSubsysTmrMgr),
        TRTE_FWENUM_MEMBER(ESSCF, eIntQueueSupport),
        TRTE_FWENUM_MEMBER(ESSCF, eSelfExtMessaging),
        TRTE_FWENUM_MEMBER(ESSCF, eAutoCreateCluster),
        TRTE_FWENUM_MEMBER(ESSCF, eAnonymousAddressing),
        TRTE_FWENUM_MEMBER(ESSCF, eCustomPayloadSerDes),
        TRTE_FWENUM_MEMBER(ESSCF, eNegativeDispatchFilters),
        TRTE_FWENUM_MEMBER(ESSCF, eMandatorySenderExtQueue),
    };
};
static_assert(fwenum::HasUniqueValues<ESSCF>());

// Static queries of the subsystem configuration.
class SSC {
public:
    using ESSCF = trte::ESSCF;
    SSC() = delete;

    // A single flag passes when it shares a bit with the mask; in a list every
    // flag must pass (an empty list passes). A mask or flag of another kind
    // never passes.
    static bool _IsSubsysFlagSet(ESSCF eSubsysMask_, ESSCF eBitFlags_);
    static bool _IsSubsysFlagSet(ESSCF eSubsysMask_, const std::vector<ESSCF>& eBitFlags_);
    template <class M, class F>
    static bool _IsSubsysFlagSet(const M&, const F&) {
        return false;
    }

    static bool _IsIntQueueSupportSet(ESSCF eSubsysMask_) {
        return _IsSubsysFlagSet(eSubsysMask_, ESSCF::eIntQueueSupport);
    }
    static bool _IsSelfExtMessaging(ESSCF eSubsysMask_) {
        return _IsSubsysFlagSet(eSubsysMask_, ESSCF::eSelfExtMessaging);
    }
    static bool _IsSubsysTmrMgrSet(ESSCF eSubsysMask_) { return _IsSubsysFlagSet(eSubsysMask_, ESSCF::eSubsysTmrMgr); }
    static bool _IsAutoCreateClusterSet(ESSCF eSubsysMask_) {
        return _IsSubsysFlagSet(eSubsysMask_, ESSCF::eAutoCreateCluster);
    }
    static bool _IsAnonymousAddressingSet(ESSCF eSubsysMask_) {
        return _IsSubsysFlagSet(eSubsysMask_, ESSCF::eAnonymousAddressing);
    }
    static bool _IsNegativeDispatchFiltersSet(ESSCF eSubsysMask_) {
        return _IsSubsysFlagSet(eSubsysMask_, ESSCF::eNegativeDispatchFilters);
    }
    static bool _IsMandatorySenderExtQueueSet(ESSCF eSubsysMask_) {
        return _IsSubsysFlagSet(eSubsysMask_, ESSCF::eMandatorySenderExtQueue);
    }
    static bool _IsCustomPayloadSerDesSet(ESSCF eSubsysMask_) {
        return _IsSubsysFlagSet(eSubsysMask_, ESSCF::eCustomPayloadSerDes);
    }

    // The fixed mask: automatic creation of message clusters only.
    static constexpr ESSCF _SubsystemConfigMask() { return ESSCF::eAutoCreateCluster; }

    // The policies of the run-time configuration, read through the installed
    // source at every call (fwsubsysshare::SetRteConfigSource).
    static bool _IsSubsysXMsgEnabled();
    static bool _IsSubsysXmpEnabled();
    static bool _IsSubsysXmpXcpTrackingDisabled();
    static bool _IsSubsysTmrConfigured();
    static bool _IsInternalQueueSupportEnabled();
    static bool _IsSelfExternalMessagingEnabled();
    static bool _IsAnonymousAddressingEnabled();
    static bool _IsAutoCreateClusterEnabled();
    static bool _IsNegativeDispatchFiltersEnabled();
    static bool _IsCustomPayloadSerDesEnabled();
    static bool _IsSenderExternalQueueSupportMandatory();

private:
    // The current configuration: never latched, so a source installed later is seen.
    static std::shared_ptr<IFwRuntimeConfigView> RteCfg_();
};

// Class-level shared state; one lock guards the main task, the interrupt count
// and the warning record, and is never replaced. No call out runs under it.
class FwSubsysShare {
public:
    FwSubsysShare() = delete;

    // The run-state register handle; a plain HCSLZ until one is installed.
    [[nodiscard]] static std::shared_ptr<HCSLZ> _HMDivCE();
    // Installs the run-state register handle (null: back to the plain one).
    static void _HMDivCG(std::shared_ptr<HCSLZ> rs_);

    // The main task, forgotten once it is no longer attached to the framework.
    [[nodiscard]] static std::shared_ptr<IMainXTask> _GetMainXTask();
    static void _SetMainXTask(std::shared_ptr<IMainXTask> mainXT_);

    // Books one keyboard interrupt (printing wngMsg_ as an urgent warning
    // unless bIgnoreWng_) and returns the count.
    static std::int64_t _BookKBI(const std::string& wngMsg_, bool bIgnoreWng_ = false);

    // De-injection forgets the warnings and the main task; every other
    // command resets the interrupt count.
    static void _DepInjection(EDepInjCmd dinjCmd_);

    // Whether the subsystem counts as disabled (anything that is no subsystem
    // ID does); the warning goes out once per subsystem unless forced.
    [[nodiscard]] static bool _IsSubsysDisabled(std::optional<ESubSysID> eSSysID_);
    static bool _WarnOnDisabledSubsys(std::optional<ESubSysID> eSSysID_, bool bForce_ = false,
                                      std::optional<EFwTxtID> annexID_ = std::nullopt);

private:
    static bool CheckOnDisabledSubsys_(std::optional<ESubSysID> eSSysID_, bool bWarn_, bool bForce_,
                                       std::optional<EFwTxtID> annexID_);
};

namespace fwsubsysshare {

// Where the run-time configuration comes from: the run-time configuration
// installs its accessor here before the life cycle starts. Until then (and
// whenever the source answers null) a configuration with no policy set and not
// frozen answers. Every query asks the source anew; none keeps an earlier answer.
using RteConfigSource = std::function<std::shared_ptr<IFwRuntimeConfigView>()>;
void SetRteConfigSource(RteConfigSource src_);
// The same, for a source that keeps what its views answer for "messaging
// disabled" in *xmsgOff_ at every change (static storage, never released):
// the messaging switch then reads that value without a lock.
void SetRteConfigSource(RteConfigSource src_, const std::atomic<bool>* xmsgOff_);

bool IsRteCfgFrozen();
bool IsLogRDConsoleSinkEnabled();
bool IsLogRDActiveServiceRequired();
std::shared_ptr<IFwRuntimeConfigView> GetRteConfig();
bool IsSubsysMPXcpTrackingDisabled();
bool IsInternalQueueSupportEnabled();
bool IsSenderExternalQueueSupportMandatory();
bool IsCustomPayloadSerDesEnabled();
bool IsAutoCreateClusterEnabled();
bool IsAnonymousAddressingEnabled();
bool IsSelfExternalMessagingEnabled();
bool IsNegativeDispatchFiltersEnabled();

// The run-state register handle (FwSubsysShare::_HMDivCE).
std::shared_ptr<HCSLZ> HMDivCF();
// Any thread, no lock: the installed register's _HMLZAC() (a shut-down is
// running or over) as last mirrored. The mirror is refreshed when a register
// is installed and by SyncShutDownGate.
bool IsShutDownGateClosed();
// Any thread, holding no run-state lock. Reads _HMLZAC() of the installed
// register into the mirror; the register calls it after each update.
void SyncShutDownGate();
std::int64_t BookKBI(const std::string& wngMsg_, bool bIgnoreWng_ = false);

bool IsSubsysDisabled(std::optional<ESubSysID> eSSysID_);
bool IsSubsysTmrDisabled();
bool IsSubsysMPDisabled();
bool IsSubsysMsgDisabled();
bool WarnOnDisabledSubsys(std::optional<ESubSysID> eSSysID_, bool bForce_ = false,
                          std::optional<EFwTxtID> annexID_ = std::nullopt);
bool WarnOnDisabledSubsysTmr(bool bForce_ = false, std::optional<EFwTxtID> annexID_ = std::nullopt);
bool WarnOnDisabledSubsysMP(bool bForce_ = false, std::optional<EFwTxtID> annexID_ = std::nullopt);
bool WarnOnDisabledSubsysMsg(bool bForce_ = false, std::optional<EFwTxtID> annexID_ = std::nullopt);

}  // namespace fwsubsysshare
}  // namespace trte
