#pragma once

// Identifiers of the life cycle: scopes, operation modes, component IDs, the
// target scope.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class AbsCoreTask;
class FatalLog;
class ITTMgr;
class LcFailureView;
class ProxyInfo;
class TaskManager;

// Life-cycle scopes, in the order start-up passes them.
enum class ELcScope : std::int32_t {
    eIdle = 0,
    ePreIPC = 1,
    eSemiIPC = 2,
    eFullIPC = 3,
};

constexpr bool isIdle(ELcScope s_) { return s_ == ELcScope::eIdle; }
constexpr bool isPreIPC(ELcScope s_) { return s_ == ELcScope::ePreIPC; }
constexpr bool isSemiIPC(ELcScope s_) { return s_ == ELcScope::eSemiIPC; }
constexpr bool isFullIPC(ELcScope s_) { return s_ == ELcScope::eFullIPC; }
constexpr bool isIPC(ELcScope s_) { return isFullIPC(s_) || isSemiIPC(s_); }
constexpr std::int32_t lcTransitionalOrder(ELcScope s_) { return static_cast<std::int32_t>(s_); }

template <>
struct FwEnumTraits<ELcScope> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(ELcScope, eIdle), TRTE_FWENUM_MEMBER(ELcScope, ePreIPC),
                                            TRTE_FWENUM_MEMBER(ELcScope, eSemiIPC),
                                            TRTE_FWENUM_MEMBER(ELcScope, eFullIPC)};
};
static_assert(fwenum::HasUniqueValues<ELcScope>());

// Operation modes reported by the life-cycle delegate.
enum class ELcOperationModeID : std::int32_t {
    eLcCeaseMode = -2,
    eIdle = -1,
    eLcNormal = 0,
    eLcPreShutdown = 1,
    eLcShutdown = 2,
};

template <>
struct FwEnumTraits<ELcOperationModeID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELcOperationModeID, eLcCeaseMode), TRTE_FWENUM_MEMBER(ELcOperationModeID, eIdle),
        TRTE_FWENUM_MEMBER(ELcOperationModeID, eLcNormal), TRTE_FWENUM_MEMBER(ELcOperationModeID, eLcPreShutdown),
        TRTE_FWENUM_MEMBER(ELcOperationModeID, eLcShutdown)};
};
static_assert(fwenum::HasUniqueValues<ELcOperationModeID>());

// Life-cycle component IDs; each group head is followed by its members.
enum class ELcCompID : std::int32_t {
    eLcMngr = -7311,
    eTMgr = -7411,
    eFwSrv = -7511,
    eXTask = -7611,
    eMiscComp = -7711,
    eLcDMgr = eLcMngr - 1,
    eLcPxy = eLcDMgr - 1,
    eFwRoot = eFwSrv - 1,
    eFwDspr = eFwRoot - 1,
    eProcMgr = eFwDspr - 1,
    eFwLogRD = eProcMgr - 1,
    eTmrMgr = eFwLogRD - 1,
    eUThrd = eXTask - 1,
    eMainXTask = eUThrd - 1,
    eFwRbl = eMiscComp - 1,
    eUserRbl = eFwRbl - 1,
    eUTRbl = eUserRbl - 1,
    eFwThrd = eUTRbl - 1,
};

template <>
struct FwEnumTraits<ELcCompID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELcCompID, eLcMngr),   TRTE_FWENUM_MEMBER(ELcCompID, eTMgr),
        TRTE_FWENUM_MEMBER(ELcCompID, eFwSrv),    TRTE_FWENUM_MEMBER(ELcCompID, eXTask),
        TRTE_FWENUM_MEMBER(ELcCompID, eMiscComp), TRTE_FWENUM_MEMBER(ELcCompID, eLcDMgr),
        TRTE_FWENUM_MEMBER(ELcCompID, eLcPxy),    TRTE_FWENUM_MEMBER(ELcCompID, eFwRoot),
        TRTE_FWENUM_MEMBER(ELcCompID, eFwDspr),   TRTE_FWENUM_MEMBER(ELcCompID, eProcMgr),
        TRTE_FWENUM_MEMBER(ELcCompID, eFwLogRD),  TRTE_FWENUM_MEMBER(ELcCompID, eTmrMgr),
        TRTE_FWENUM_MEMBER(ELcCompID, eUThrd),    TRTE_FWENUM_MEMBER(ELcCompID, eMainXTask),
        TRTE_FWENUM_MEMBER(ELcCompID, eFwRbl),    TRTE_FWENUM_MEMBER(ELcCompID, eUserRbl),
        TRTE_FWENUM_MEMBER(ELcCompID, eUTRbl),    TRTE_FWENUM_MEMBER(ELcCompID, eFwThrd)};
};
static_assert(fwenum::HasUniqueValues<ELcCompID>());

// Display name of the component, fetched from the text table on every call;
// it replaces the member-name form (a text, since it comes from the table).
std::string compactName(ELcCompID c_);
// Head of the component's group.
ELcCompID lcCompGroupID(ELcCompID c_);
// Application task or main application task; false for a user thread.
constexpr bool isXtask(ELcCompID c_) { return c_ == ELcCompID::eXTask || c_ == ELcCompID::eMainXTask; }
constexpr bool isMainXtask(ELcCompID c_) { return c_ == ELcCompID::eMainXTask; }
constexpr bool isUThread(ELcCompID c_) { return c_ == ELcCompID::eUThrd; }
constexpr bool isFwRoot(ELcCompID c_) { return c_ == ELcCompID::eFwRoot; }
constexpr bool isTaskManager(ELcCompID c_) { return c_ == ELcCompID::eTMgr; }

// Static life-cycle configuration.
class LcConfig {
public:
    LcConfig() = delete;
    // The highest scope start-up reaches; always FullIPC.
    static ELcScope GetTargetScope();
    static std::string ToString();
};

// ---------------------------------------------------------------------------
// Life-cycle interfaces. Every operation answers a fixed default; the
// implementations override them. A plain ILcStatus is the status used while no
// warden exists: nothing started, stopped or failed, no failure record.
// ---------------------------------------------------------------------------

using LcTask = std::shared_ptr<AbsCoreTask>;
using LcFailureViewPtr = std::shared_ptr<LcFailureView>;

class ILcStatus : public ProtAbsSlotsObject {
public:
    ILcStatus(CtorKey key_, std::optional<std::int64_t> ppass_) : ProtAbsSlotsObject(key_, ppass_) {}

    virtual bool isLcOperable() const { return false; }
    virtual bool isLcCoreOperable() const { return false; }
    virtual bool isLcStarted() const { return false; }
    virtual bool isTaskManagerStarted() const { return false; }
    virtual bool isFwRootStarted() const { return false; }
    virtual bool isMainXTaskStarted() const { return false; }
    virtual bool isLcStopped() const { return false; }
    virtual bool isTaskManagerStopped() const { return false; }
    virtual bool isFwRootStopped() const { return false; }
    virtual bool isMainXTaskStopped() const { return false; }
    virtual bool isLcFailed() const { return false; }
    virtual bool isTaskManagerFailed() const { return false; }
    virtual bool isFwCompFailed() const { return false; }
    virtual bool isFwRootFailed() const { return false; }
    virtual bool isXTaskFailed() const { return false; }
    virtual bool isMainXTaskFailed() const { return false; }
    virtual bool isMiscCompFailed() const { return false; }
    virtual bool hasLcAnyFailureState() const { return false; }
    virtual LcFailureViewPtr lcFailureView() const { return nullptr; }
    virtual bool HasLcCompFRC(ELcCompID /*lcCID_*/, const LcTask& /*atask_*/ = nullptr) const { return false; }
    virtual LcFailureViewPtr GetLcCompFrcView(ELcCompID /*lcCID_*/, const LcTask& /*atask_*/ = nullptr) const {
        return nullptr;
    }
};

class ILcWarden : public ILcStatus {
public:
    // The warden of the process: the last one constructed, until its owner
    // clean-up (or its destruction) clears it. An observer, not an owner.
    static std::atomic<ILcWarden*> _sgltn;

    ILcWarden(CtorKey key_, std::optional<std::int64_t> ppass_);
    ~ILcWarden() override;

    virtual std::shared_ptr<ILcStatus> _GGetLcStatus(bool /*bBypassApiLock_*/ = false) { return nullptr; }
    virtual std::optional<bool> _GSetLcOperationalState(ELcCompID /*lcCID_*/, bool /*bStartStopFlag_*/,
                                                        const LcTask& /*atask_*/ = nullptr) {
        return std::nullopt;
    }
    virtual std::optional<bool> _GSetLcFailure(ELcCompID /*failedCompID_*/,
                                               const std::shared_ptr<FatalLog>& /*frcError_*/,
                                               const LcTask& /*atask_*/ = nullptr, bool /*bSkipReply_*/ = false,
                                               bool /*bInternalCall_*/ = false) {
        return std::nullopt;
    }
};

class ILcDelegate : public ProtAbsSlotsObject {
public:
    // The delegate of the process; set and cleared by the delegate itself.
    static std::atomic<ILcDelegate*> _sgltn;

    ILcDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ProtAbsSlotsObject(key_, ppass_) {}
    ~ILcDelegate() override;

    virtual std::optional<bool> _PxyIsLcDelegateModeNormal() const { return std::nullopt; }
    virtual std::optional<bool> _PxyIsLcDelegateModeShutdown() const { return std::nullopt; }
    virtual std::optional<bool> _PxyIsLcMonShutdownEnabled() const { return std::nullopt; }
    virtual std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const { return std::nullopt; }
    virtual std::optional<bool> _PxyIsLcDelegateInfoAvailable() const { return std::nullopt; }
    virtual std::optional<bool> _PxyIsLcOperable() const { return std::nullopt; }
    virtual std::optional<bool> _PxyIsLcCoreOperable() const { return std::nullopt; }
    virtual std::optional<bool> _PxyIsMainXTaskStarted() const { return std::nullopt; }
    virtual std::optional<bool> _PxyIsMainXTaskStopped() const { return std::nullopt; }
    virtual std::optional<bool> _PxyIsMainXTaskFailed() const { return std::nullopt; }
    virtual std::optional<bool> _PxyIsTaskMngrAvailable() const { return std::nullopt; }
    virtual std::optional<bool> _PxyIsTaskMngrFailed() const { return std::nullopt; }
    virtual std::optional<bool> _PxyHasLcAnyFailureState() const { return std::nullopt; }
    virtual std::optional<bool> _PxyHasLcCompAnyFailureState(ELcCompID /*lcCID_*/,
                                                             const LcTask& /*atask_*/ = nullptr) const {
        return std::nullopt;
    }
    virtual std::shared_ptr<ProxyInfo> _PxyGetCurProxyInfo() { return nullptr; }
    virtual std::shared_ptr<TaskManager> _PxyGetTaskMngr() { return nullptr; }
    virtual std::shared_ptr<ITTMgr> _PxyGetTTaskMngr() { return nullptr; }
    virtual LcFailureViewPtr _PxyGetLcFailureView() const { return nullptr; }
    virtual LcFailureViewPtr _PxyGetLcCompFrcView(ELcCompID /*lcCID_*/, const LcTask& /*atask_*/ = nullptr) const {
        return nullptr;
    }
    // The task is required here.
    virtual std::optional<bool> _PxySetLcOperationalState(ELcCompID /*lcCID_*/, bool /*bStartStopFlag_*/,
                                                          const LcTask& /*atask_*/) {
        return std::nullopt;
    }
    virtual void _PxyNotifyLcFailure(ELcCompID /*failedCompID_*/, const std::shared_ptr<FatalLog>& /*frcError_*/,
                                     const LcTask& /*atask_*/ = nullptr) {}
};

}  // namespace trte
