#pragma once

// Identifiers of the life cycle: scopes, operation modes, component IDs, the
// target scope.

#include <cstdint>
#include <string>
#include <string_view>

namespace trte {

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
// Name without its first letter, e.g. "FullIPC".
std::string_view compactName(ELcScope s_);

// Operation modes reported by the life-cycle delegate.
enum class ELcOperationModeID : std::int32_t {
    eLcCeaseMode = -2,
    eIdle = -1,
    eLcNormal = 0,
    eLcPreShutdown = 1,
    eLcShutdown = 2,
};

// Name without its first letter, e.g. "LcCeaseMode".
std::string_view compactName(ELcOperationModeID m_);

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

// The eighteen members in definition order.
inline constexpr ELcCompID kAllLcCompIDs[] = {
    ELcCompID::eLcMngr,  ELcCompID::eTMgr,      ELcCompID::eFwSrv,   ELcCompID::eXTask,
    ELcCompID::eMiscComp, ELcCompID::eLcDMgr,   ELcCompID::eLcPxy,   ELcCompID::eFwRoot,
    ELcCompID::eFwDspr,  ELcCompID::eProcMgr,   ELcCompID::eFwLogRD, ELcCompID::eTmrMgr,
    ELcCompID::eUThrd,   ELcCompID::eMainXTask, ELcCompID::eFwRbl,   ELcCompID::eUserRbl,
    ELcCompID::eUTRbl,   ELcCompID::eFwThrd,
};

// Display name of the component, fetched from the text table on every call
// (a text, not a view, since it comes from the text table).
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

}  // namespace trte
