#pragma once

// Task vocabulary and task tools: the task enumerations (types, resources,
// rights, execution phases, callback IDs and tags of runnables and
// application tasks), the task-ID scheme and its counters, the host-thread
// record, the startup-thread record, the bag of threads being enclosed and
// the runnable and application-task API guides. The enumerations are immutable values; every other
// class says per member which thread may call it.

#include <any>
#include <array>
#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "tavrinrte/api/compoundtuid.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

// ===========================================================================
// Task types and resource flags
// ===========================================================================

enum class ETaskType : std::int16_t {
    eCFwThread = 111,
    eFwThread = 211,
    eFwRootThread,
    eXTaskThread,
    eMainXTaskThread,
    eCoreTask = 311,
    eFwRootTask,
    eXTaskTask,
    eMainXTaskTask,
};

template <>
struct FwEnumTraits<ETaskType> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ETaskType, eCFwThread),       TRTE_FWENUM_MEMBER(ETaskType, eFwThread),
        TRTE_FWENUM_MEMBER(ETaskType, eFwRootThread),    TRTE_FWENUM_MEMBER(ETaskType, eXTaskThread),
        TRTE_FWENUM_MEMBER(ETaskType, eMainXTaskThread), TRTE_FWENUM_MEMBER(ETaskType, eCoreTask),
        TRTE_FWENUM_MEMBER(ETaskType, eFwRootTask),      TRTE_FWENUM_MEMBER(ETaskType, eXTaskTask),
        TRTE_FWENUM_MEMBER(ETaskType, eMainXTaskTask),
    };
};
static_assert(fwenum::HasUniqueValues<ETaskType>());

namespace tasktools_detail {
template <class E>
constexpr bool InRange(E v_, E lo_, E hi_) noexcept {
    return fwenum::ToInt(lo_) <= fwenum::ToInt(v_) && fwenum::ToInt(v_) <= fwenum::ToInt(hi_);
}
template <class E>
constexpr bool AtLeast(E v_, E lo_) noexcept {
    return fwenum::ToInt(v_) >= fwenum::ToInt(lo_);
}
template <class E>
constexpr bool Above(E v_, E lo_) noexcept {
    return fwenum::ToInt(v_) > fwenum::ToInt(lo_);
}
}  // namespace tasktools_detail

constexpr bool isCFwThread(ETaskType t_) noexcept { return t_ == ETaskType::eCFwThread; }
constexpr bool isFwThread(ETaskType t_) noexcept {
    return tasktools_detail::InRange(t_, ETaskType::eFwThread, ETaskType::eMainXTaskThread);
}
constexpr bool isCoreTask(ETaskType t_) noexcept { return tasktools_detail::AtLeast(t_, ETaskType::eCoreTask); }
constexpr bool isFwRoot(ETaskType t_) noexcept {
    return t_ == ETaskType::eFwRootTask || t_ == ETaskType::eFwRootThread;
}
constexpr bool isFwRootThread(ETaskType t_) noexcept { return t_ == ETaskType::eFwRootThread; }
constexpr bool isFwRootTask(ETaskType t_) noexcept { return t_ == ETaskType::eFwRootTask; }
constexpr bool isXTaskThread(ETaskType t_) noexcept {
    return tasktools_detail::InRange(t_, ETaskType::eXTaskThread, ETaskType::eMainXTaskThread);
}
constexpr bool isMainXTaskThread(ETaskType t_) noexcept { return t_ == ETaskType::eMainXTaskThread; }
constexpr bool isXTaskTask(ETaskType t_) noexcept {
    return tasktools_detail::InRange(t_, ETaskType::eXTaskTask, ETaskType::eMainXTaskTask);
}
constexpr bool isMainXTaskTask(ETaskType t_) noexcept { return t_ == ETaskType::eMainXTaskTask; }

enum class ETaskResFlag : std::uint32_t {
    eNone = static_cast<std::uint32_t>(EBitMask::eNone),
    eTimer = 1,
};

template <>
struct FwEnumTraits<ETaskResFlag> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(ETaskResFlag, eNone),
                                            TRTE_FWENUM_MEMBER(ETaskResFlag, eTimer)};
};
static_assert(fwenum::HasUniqueValues<ETaskResFlag>());

// Every flag shares a bit with the mask; a flag of another enumeration is
// reported (FE_00424) and gives false.
template <BitFlagEnum F>
bool IsResourceFlagSet(ETaskResFlag resMask_, F resFlags_) {
    return EBitMask::IsEnumBitFlagSet(resMask_, resFlags_);
}
template <BitFlagEnum F>
bool IsResourceFlagSet(ETaskResFlag resMask_, const std::vector<F>& resFlags_) {
    return EBitMask::IsEnumBitFlagSet(resMask_, resFlags_);
}
// The mask with the flags added; none for a flag of another enumeration (FE_00425).
template <BitFlagEnum F>
[[nodiscard]] std::optional<ETaskResFlag> AddResourceFlag(ETaskResFlag resMask_, F resFlags_) {
    return EBitMask::AddEnumBitFlag(resMask_, resFlags_);
}
template <BitFlagEnum F>
[[nodiscard]] std::optional<ETaskResFlag> AddResourceFlag(ETaskResFlag resMask_, const std::vector<F>& resFlags_) {
    return EBitMask::AddEnumBitFlag(resMask_, resFlags_);
}
constexpr ETaskResFlag GetRessourcesMask(bool enableTimer_ = false) noexcept {
    return enableTimer_ ? ETaskResFlag::eTimer : ETaskResFlag::eNone;
}

// ===========================================================================
// Service IDs and runnable types
// ===========================================================================

enum class EFwsID : std::int16_t {
    eSvcMain = 3750,
    eSvcLogRD,
    eSvcDisp,
    eSvcProcMngr,
    eFwsTmrMgr,
};

template <>
struct FwEnumTraits<EFwsID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EFwsID, eSvcMain),   TRTE_FWENUM_MEMBER(EFwsID, eSvcLogRD),
        TRTE_FWENUM_MEMBER(EFwsID, eSvcDisp),   TRTE_FWENUM_MEMBER(EFwsID, eSvcProcMngr),
        TRTE_FWENUM_MEMBER(EFwsID, eFwsTmrMgr),
    };
};
static_assert(fwenum::HasUniqueValues<EFwsID>());

constexpr bool isSvcMain(EFwsID s_) noexcept { return s_ == EFwsID::eSvcMain; }
constexpr bool isSvcDisp(EFwsID s_) noexcept { return s_ == EFwsID::eSvcDisp; }
constexpr bool isFwsPMgr(EFwsID s_) noexcept { return s_ == EFwsID::eSvcProcMngr; }
constexpr bool isSvcLogRD(EFwsID s_) noexcept { return s_ == EFwsID::eSvcLogRD; }
constexpr bool isFwsTmrMgr(EFwsID s_) noexcept { return s_ == EFwsID::eFwsTmrMgr; }

// Runnable types; a service runnable type has the value of its service ID.
enum class ERblType : std::int16_t {
    eUserRbl = 2750,
    eUTRbl,
    eXTaskRbl,
    eMainXTaskRbl,
    eFwRbl,
    eFwRootRbl = static_cast<std::int16_t>(EFwsID::eSvcMain),
    eFwDsprRbl = static_cast<std::int16_t>(EFwsID::eSvcDisp),
    eFwProcMgrRbl = static_cast<std::int16_t>(EFwsID::eSvcProcMngr),
    eFwLogRDRbl = static_cast<std::int16_t>(EFwsID::eSvcLogRD),
    eFwTmrMgrRbl = static_cast<std::int16_t>(EFwsID::eFwsTmrMgr),
};

template <>
struct FwEnumTraits<ERblType> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ERblType, eUserRbl),    TRTE_FWENUM_MEMBER(ERblType, eUTRbl),
        TRTE_FWENUM_MEMBER(ERblType, eXTaskRbl),   TRTE_FWENUM_MEMBER(ERblType, eMainXTaskRbl),
        TRTE_FWENUM_MEMBER(ERblType, eFwRbl),      TRTE_FWENUM_MEMBER(ERblType, eFwRootRbl),
        TRTE_FWENUM_MEMBER(ERblType, eFwDsprRbl),  TRTE_FWENUM_MEMBER(ERblType, eFwProcMgrRbl),
        TRTE_FWENUM_MEMBER(ERblType, eFwLogRDRbl), TRTE_FWENUM_MEMBER(ERblType, eFwTmrMgrRbl),
    };
};
static_assert(fwenum::HasUniqueValues<ERblType>());

constexpr bool isXTaskRunnable(ERblType r_) noexcept {
    return r_ == ERblType::eXTaskRbl || r_ == ERblType::eMainXTaskRbl;
}
constexpr bool isMainXTaskRunnable(ERblType r_) noexcept { return r_ == ERblType::eMainXTaskRbl; }
constexpr bool isFwRunnable(ERblType r_) noexcept { return tasktools_detail::AtLeast(r_, ERblType::eFwRbl); }
constexpr bool isFwRootRunnable(ERblType r_) noexcept { return r_ == ERblType::eFwRootRbl; }
constexpr bool isFwDispatcherRunnable(ERblType r_) noexcept { return r_ == ERblType::eFwDsprRbl; }
constexpr bool isFwProcessMgrRunnable(ERblType r_) noexcept { return r_ == ERblType::eFwProcMgrRbl; }
constexpr bool isFwLogRDRunnable(ERblType r_) noexcept { return r_ == ERblType::eFwLogRDRbl; }
constexpr bool isFwTimerMgrRunnable(ERblType r_) noexcept { return r_ == ERblType::eFwTmrMgrRbl; }
// The service ID of the same value; none below eFwRootRbl.
constexpr std::optional<EFwsID> toFwcID(ERblType r_) noexcept {
    if (fwenum::ToInt(r_) < fwenum::ToInt(ERblType::eFwRootRbl)) return std::nullopt;
    return fwenum::FromValue<EFwsID>(fwenum::ToInt(r_));
}
constexpr ELcCompID toLcCompID(ERblType r_) noexcept {
    if (isMainXTaskRunnable(r_)) return ELcCompID::eMainXTask;
    if (isXTaskRunnable(r_)) return ELcCompID::eXTask;
    if (isFwRootRunnable(r_)) return ELcCompID::eFwRoot;
    if (isFwDispatcherRunnable(r_)) return ELcCompID::eFwDspr;
    if (isFwProcessMgrRunnable(r_)) return ELcCompID::eProcMgr;
    if (isFwLogRDRunnable(r_)) return ELcCompID::eFwLogRD;
    if (isFwTimerMgrRunnable(r_)) return ELcCompID::eTmrMgr;
    if (isFwRunnable(r_)) return ELcCompID::eFwSrv;
    return ELcCompID::eMiscComp;
}

// ===========================================================================
// Task rights
// ===========================================================================

// Rights mask of a task: the kind bits (core task, application task) and the
// special rights. Bits 5..13 make a mask invalid; bits above 15 are not examined.
enum class ETaskRightFlag : std::uint32_t {
    eNone = 0,
    eCoreTask = 0x8000,
    eAppTask = 0x4000,
    eXTaskTask = 0x0001,
    eUTTask = 0x0002,
    eErrorObserver = 0x0004,
    eDieXcpTarget = 0x0008,
    eDieXcpDelegateTarget = 0x0010,
};

template <>
struct FwEnumTraits<ETaskRightFlag> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ETaskRightFlag, eNone),         TRTE_FWENUM_MEMBER(ETaskRightFlag, eCoreTask),
        TRTE_FWENUM_MEMBER(ETaskRightFlag, eAppTask),      TRTE_FWENUM_MEMBER(ETaskRightFlag, eXTaskTask),
        TRTE_FWENUM_MEMBER(ETaskRightFlag, eUTTask),       TRTE_FWENUM_MEMBER(ETaskRightFlag, eErrorObserver),
        TRTE_FWENUM_MEMBER(ETaskRightFlag, eDieXcpTarget), TRTE_FWENUM_MEMBER(ETaskRightFlag, eDieXcpDelegateTarget),
    };
};
static_assert(fwenum::HasUniqueValues<ETaskRightFlag>());

namespace tasktools_detail {
// Every given flag shares a bit with the mask; a flag of another enumeration
// is reported (FE_00424) and gives false.
template <BitFlagEnum F>
bool IsTaskRightFlagSet(ETaskRightFlag trMask_, F trFlags_) {
    return EBitMask::IsEnumBitFlagSet(trMask_, trFlags_);
}
template <BitFlagEnum F>
bool IsTaskRightFlagSet(ETaskRightFlag trMask_, const std::vector<F>& trFlags_) {
    return EBitMask::IsEnumBitFlagSet(trMask_, trFlags_);
}
// The bits of 0xFFFF that no member names: 0x3FE0.
constexpr ETaskRightFlag AllInvalidFlagsMask() noexcept {
    std::uint32_t m = 0xFFFF;
    for (const auto& e : FwEnumTraits<ETaskRightFlag>::kMembers) {
        if (e.value != ETaskRightFlag::eNone) m &= ~static_cast<std::uint32_t>(e.value);
    }
    return static_cast<ETaskRightFlag>(m);
}
void ReportRightsMisuse(EFwErrorCode errCode_);
}  // namespace tasktools_detail

inline bool hasCoreTaskRight(ETaskRightFlag m_) {
    return tasktools_detail::IsTaskRightFlagSet(m_, ETaskRightFlag::eCoreTask);
}
// True also for a mask without either kind bit.
inline bool hasAppTaskRight(ETaskRightFlag m_) {
    return !tasktools_detail::IsTaskRightFlagSet(m_, ETaskRightFlag::eCoreTask);
}
inline bool hasXTaskTaskRight(ETaskRightFlag m_) {
    return tasktools_detail::IsTaskRightFlagSet(m_, ETaskRightFlag::eXTaskTask);
}
inline bool hasErrorObserverTaskRight(ETaskRightFlag m_) {
    return tasktools_detail::IsTaskRightFlagSet(m_, ETaskRightFlag::eErrorObserver);
}
inline bool hasDieXcpTargetTaskRight(ETaskRightFlag m_) {
    return tasktools_detail::IsTaskRightFlagSet(m_, ETaskRightFlag::eDieXcpTarget);
}
inline bool hasDieExceptionDelegateTargetTaskRight(ETaskRightFlag m_) {
    return tasktools_detail::IsTaskRightFlagSet(m_, ETaskRightFlag::eDieXcpDelegateTarget);
}
inline bool hasForeignErrorListnerTaskRight(ETaskRightFlag m_) {
    return hasDieXcpTargetTaskRight(m_) || hasDieExceptionDelegateTargetTaskRight(m_);
}

constexpr ETaskRightFlag CoreTaskRightDefaultMask() noexcept { return ETaskRightFlag::eCoreTask; }
constexpr ETaskRightFlag AppTaskRightDefaultMask() noexcept { return ETaskRightFlag::eAppTask; }

// No bit of 5..13 set.
inline bool IsValidTaskRightMask(ETaskRightFlag trMask_) {
    return (trMask_ & tasktools_detail::AllInvalidFlagsMask()) == ETaskRightFlag::eNone;
}
// Valid, eCoreTask set and eAppTask clear.
inline bool IsValidCoreTaskRightMask(ETaskRightFlag trMask_) {
    return IsValidTaskRightMask(trMask_) && EBitMask::IsEnumBitFlagSet(trMask_, ETaskRightFlag::eCoreTask) &&
           !EBitMask::IsEnumBitFlagSet(trMask_, ETaskRightFlag::eAppTask);
}
// Valid, eAppTask set and eCoreTask clear.
inline bool IsValidAppTaskRightMask(ETaskRightFlag trMask_) {
    return IsValidTaskRightMask(trMask_) && EBitMask::IsEnumBitFlagSet(trMask_, ETaskRightFlag::eAppTask) &&
           !EBitMask::IsEnumBitFlagSet(trMask_, ETaskRightFlag::eCoreTask);
}

// The mask with eCoreTask and the flags added; none for a flag of another
// enumeration (FE_00425). An eAppTask already there stays.
template <BitFlagEnum F>
[[nodiscard]] std::optional<ETaskRightFlag> AddCoreTaskRightFlag(ETaskRightFlag trMask_, F trFlags_) {
    return EBitMask::AddEnumBitFlag(trMask_ | ETaskRightFlag::eCoreTask, trFlags_);
}
template <BitFlagEnum F>
[[nodiscard]] std::optional<ETaskRightFlag> AddCoreTaskRightFlag(ETaskRightFlag trMask_,
                                                                 const std::vector<F>& trFlags_) {
    return EBitMask::AddEnumBitFlag(trMask_ | ETaskRightFlag::eCoreTask, trFlags_);
}
// The mask with the flags added (eAppTask is not added); none, reported with
// VFE_00314, for a mask holding eCoreTask, and none for a flag of another
// enumeration (FE_00425).
template <BitFlagEnum F>
[[nodiscard]] std::optional<ETaskRightFlag> AddAppTaskRightFlag(ETaskRightFlag trMask_, F trFlags_) {
    if (tasktools_detail::IsTaskRightFlagSet(trMask_, ETaskRightFlag::eCoreTask)) {
        tasktools_detail::ReportRightsMisuse(EFwErrorCode::VFE_00314);
        return std::nullopt;
    }
    return EBitMask::AddEnumBitFlag(trMask_, trFlags_);
}
template <BitFlagEnum F>
[[nodiscard]] std::optional<ETaskRightFlag> AddAppTaskRightFlag(ETaskRightFlag trMask_,
                                                                const std::vector<F>& trFlags_) {
    if (tasktools_detail::IsTaskRightFlagSet(trMask_, ETaskRightFlag::eCoreTask)) {
        tasktools_detail::ReportRightsMisuse(EFwErrorCode::VFE_00314);
        return std::nullopt;
    }
    return EBitMask::AddEnumBitFlag(trMask_, trFlags_);
}
// The mask with eXTaskTask; none, reported with VFE_00315, for an invalid mask.
[[nodiscard]] std::optional<ETaskRightFlag> AddXTaskTaskRight(ETaskRightFlag trMask_);
// The mask with eUTTask; none, reported with VFE_00316, for an invalid mask.
[[nodiscard]] std::optional<ETaskRightFlag> AddUnitTestTaskRight(ETaskRightFlag trMask_);

// ===========================================================================
// Execution phases, API contexts, processing feasibility, API bookmarks
// ===========================================================================

enum class ETaskXPhaseID : std::int8_t {
    eNA = 0,
    eDummyRunningAutoEnclThread = 11,
    eRunningNonDrivingXTaskSyncThread,
    eRunningNonDrivingXTaskASyncThread,
    eFwHandling = 21,
    eRblSetup = 31,
    eRblTeardown,
    eRblRun,
    eRblProcIntMsg,
    eRblProcIntQueue,
    eRblProcExtMsg,
    eRblProcExtQueue,
    eRblMisc,
    eXTaskSetup = 41,
    eXTaskTeardown,
    eXTaskRun,
    eXTaskProcIntMsg,
    eXTaskProcExtMsg,
};

template <>
struct FwEnumTraits<ETaskXPhaseID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eNA),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eDummyRunningAutoEnclThread),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eRunningNonDrivingXTaskSyncThread),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eRunningNonDrivingXTaskASyncThread),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eFwHandling),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eRblSetup),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eRblTeardown),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eRblRun),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eRblProcIntMsg),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eRblProcIntQueue),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eRblProcExtMsg),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eRblProcExtQueue),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eRblMisc),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eXTaskSetup),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eXTaskTeardown),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eXTaskRun),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eXTaskProcIntMsg),
        TRTE_FWENUM_MEMBER(ETaskXPhaseID, eXTaskProcExtMsg),
    };
};
static_assert(fwenum::HasUniqueValues<ETaskXPhaseID>());

constexpr bool isNA(ETaskXPhaseID p_) noexcept { return p_ == ETaskXPhaseID::eNA; }
constexpr bool isFwHandling(ETaskXPhaseID p_) noexcept { return p_ == ETaskXPhaseID::eFwHandling; }
constexpr bool isRunnableExecution(ETaskXPhaseID p_) noexcept {
    return tasktools_detail::InRange(p_, ETaskXPhaseID::eRblSetup, ETaskXPhaseID::eRblMisc);
}
constexpr bool isXTaskExecution(ETaskXPhaseID p_) noexcept {
    return tasktools_detail::AtLeast(p_, ETaskXPhaseID::eXTaskSetup);
}

// Application-callback context of a task; each value is that of its phase.
enum class ETaskApiContextID : std::int8_t {
    eDontCare = static_cast<std::int8_t>(ETaskXPhaseID::eNA),
    eSetup = static_cast<std::int8_t>(ETaskXPhaseID::eXTaskSetup),
    eTeardown = static_cast<std::int8_t>(ETaskXPhaseID::eXTaskTeardown),
    eRun = static_cast<std::int8_t>(ETaskXPhaseID::eXTaskRun),
    eProcIntQueue = static_cast<std::int8_t>(ETaskXPhaseID::eXTaskProcIntMsg),
    eProcExtQueue = static_cast<std::int8_t>(ETaskXPhaseID::eXTaskProcExtMsg),
};

template <>
struct FwEnumTraits<ETaskApiContextID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ETaskApiContextID, eDontCare),     TRTE_FWENUM_MEMBER(ETaskApiContextID, eSetup),
        TRTE_FWENUM_MEMBER(ETaskApiContextID, eTeardown),     TRTE_FWENUM_MEMBER(ETaskApiContextID, eRun),
        TRTE_FWENUM_MEMBER(ETaskApiContextID, eProcIntQueue), TRTE_FWENUM_MEMBER(ETaskApiContextID, eProcExtQueue),
    };
};
static_assert(fwenum::HasUniqueValues<ETaskApiContextID>());

constexpr bool isDontCare(ETaskApiContextID c_) noexcept { return c_ == ETaskApiContextID::eDontCare; }
constexpr bool isSetup(ETaskApiContextID c_) noexcept { return c_ == ETaskApiContextID::eSetup; }
constexpr bool isRun(ETaskApiContextID c_) noexcept { return c_ == ETaskApiContextID::eRun; }
constexpr bool isTeardown(ETaskApiContextID c_) noexcept { return c_ == ETaskApiContextID::eTeardown; }
constexpr bool isProcessingQueue(ETaskApiContextID c_) noexcept {
    return tasktools_detail::Above(c_, ETaskApiContextID::eRun);
}

enum class EProcessingFeasibilityID : std::int16_t {
    eFeasible = 440,
    eUnfeasible,
    eAborting,
    eInCeaseMode,
    eLcCoreInoperable,
    eLcDelegateUnavailable,
    eOwnLcCompFailureSet,
};

template <>
struct FwEnumTraits<EProcessingFeasibilityID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EProcessingFeasibilityID, eFeasible),
        TRTE_FWENUM_MEMBER(EProcessingFeasibilityID, eUnfeasible),
        TRTE_FWENUM_MEMBER(EProcessingFeasibilityID, eAborting),
        TRTE_FWENUM_MEMBER(EProcessingFeasibilityID, eInCeaseMode),
        TRTE_FWENUM_MEMBER(EProcessingFeasibilityID, eLcCoreInoperable),
        TRTE_FWENUM_MEMBER(EProcessingFeasibilityID, eLcDelegateUnavailable),
        TRTE_FWENUM_MEMBER(EProcessingFeasibilityID, eOwnLcCompFailureSet),
    };
};
static_assert(fwenum::HasUniqueValues<EProcessingFeasibilityID>());

constexpr bool isFeasible(EProcessingFeasibilityID f_) noexcept { return f_ == EProcessingFeasibilityID::eFeasible; }
constexpr bool isUnfeasible(EProcessingFeasibilityID f_) noexcept {
    return f_ == EProcessingFeasibilityID::eUnfeasible;
}
constexpr bool isAborting(EProcessingFeasibilityID f_) noexcept { return f_ == EProcessingFeasibilityID::eAborting; }
constexpr bool isInCeaseMode(EProcessingFeasibilityID f_) noexcept {
    return f_ == EProcessingFeasibilityID::eInCeaseMode;
}
constexpr bool isLcCoreInoperable(EProcessingFeasibilityID f_) noexcept {
    return f_ == EProcessingFeasibilityID::eLcCoreInoperable;
}
constexpr bool isLcDelegateUnavailable(EProcessingFeasibilityID f_) noexcept {
    return f_ == EProcessingFeasibilityID::eLcDelegateUnavailable;
}
constexpr bool isOwnLcCompFailureSet(EProcessingFeasibilityID f_) noexcept {
    return f_ == EProcessingFeasibilityID::eOwnLcCompFailureSet;
}

enum class EFwApiBookmarkID : std::int8_t {
    eNA = 0,
    eXTaskApiRequestStart = 31,
    eXTaskApiRequestRestart,
    eXTaskApiRequestStop,
    eXTaskApiRequestJoin,
    eXTaskApiBeginActionStart = 74,
    eXTaskApiBeginActionRestart,
    eXTaskApiBeginActionStop,
    eXTaskApiBeginActionJoin,
};

template <>
struct FwEnumTraits<EFwApiBookmarkID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EFwApiBookmarkID, eNA),
        TRTE_FWENUM_MEMBER(EFwApiBookmarkID, eXTaskApiRequestStart),
        TRTE_FWENUM_MEMBER(EFwApiBookmarkID, eXTaskApiRequestRestart),
        TRTE_FWENUM_MEMBER(EFwApiBookmarkID, eXTaskApiRequestStop),
        TRTE_FWENUM_MEMBER(EFwApiBookmarkID, eXTaskApiRequestJoin),
        TRTE_FWENUM_MEMBER(EFwApiBookmarkID, eXTaskApiBeginActionStart),
        TRTE_FWENUM_MEMBER(EFwApiBookmarkID, eXTaskApiBeginActionRestart),
        TRTE_FWENUM_MEMBER(EFwApiBookmarkID, eXTaskApiBeginActionStop),
        TRTE_FWENUM_MEMBER(EFwApiBookmarkID, eXTaskApiBeginActionJoin),
    };
};
static_assert(fwenum::HasUniqueValues<EFwApiBookmarkID>());

constexpr bool isXTaskApiRequest(EFwApiBookmarkID b_) noexcept {
    return tasktools_detail::InRange(b_, EFwApiBookmarkID::eXTaskApiRequestStart,
                                     EFwApiBookmarkID::eXTaskApiRequestJoin);
}
constexpr bool isXTaskApiBeginAction(EFwApiBookmarkID b_) noexcept {
    return tasktools_detail::InRange(b_, EFwApiBookmarkID::eXTaskApiBeginActionStart,
                                     EFwApiBookmarkID::eXTaskApiBeginActionJoin);
}

// ===========================================================================
// Application-task callback IDs and tags, self-check results
// ===========================================================================

enum class EUTaskApiID : std::int8_t {
    eRunXTask = 0,
    eSetUpXTask,
    eTearDownXTask,
    eProcessInternalMessage,
    eProcessExternalMessage,
};

template <>
struct FwEnumTraits<EUTaskApiID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EUTaskApiID, eRunXTask),
        TRTE_FWENUM_MEMBER(EUTaskApiID, eSetUpXTask),
        TRTE_FWENUM_MEMBER(EUTaskApiID, eTearDownXTask),
        TRTE_FWENUM_MEMBER(EUTaskApiID, eProcessInternalMessage),
        TRTE_FWENUM_MEMBER(EUTaskApiID, eProcessExternalMessage),
    };
};
static_assert(fwenum::HasUniqueValues<EUTaskApiID>());

// Name of the callback, from the text table.
std::string functionName(EUTaskApiID id_);

// Bit n stands for the callback of EUTaskApiID value n; the two message
// callbacks have no tag.
enum class EUTaskApiFuncTag : std::uint8_t {
    eNone = 0,
    eXFTRunXTask = 1u << static_cast<unsigned>(EUTaskApiID::eRunXTask),
    eXFTSetUpXTask = 1u << static_cast<unsigned>(EUTaskApiID::eSetUpXTask),
    eXFTTearDownXTask = 1u << static_cast<unsigned>(EUTaskApiID::eTearDownXTask),
};

template <>
struct FwEnumTraits<EUTaskApiFuncTag> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EUTaskApiFuncTag, eNone),
        TRTE_FWENUM_MEMBER(EUTaskApiFuncTag, eXFTRunXTask),
        TRTE_FWENUM_MEMBER(EUTaskApiFuncTag, eXFTSetUpXTask),
        TRTE_FWENUM_MEMBER(EUTaskApiFuncTag, eXFTTearDownXTask),
    };
};
static_assert(fwenum::HasUniqueValues<EUTaskApiFuncTag>());

constexpr bool isXTaskExecutionAPI(EUTaskApiFuncTag t_) noexcept { return t_ != EUTaskApiFuncTag::eNone; }
// Name of the callback of the lowest set bit. Throws std::invalid_argument
// for a value without a set bit.
std::string functionName(EUTaskApiFuncTag t_);
constexpr ETaskXPhaseID MapToTaskExecutionPhaseID(EUTaskApiFuncTag t_) noexcept {
    switch (t_) {
        case EUTaskApiFuncTag::eXFTRunXTask:
            return ETaskXPhaseID::eXTaskRun;
        case EUTaskApiFuncTag::eXFTSetUpXTask:
            return ETaskXPhaseID::eXTaskSetup;
        case EUTaskApiFuncTag::eXFTTearDownXTask:
            return ETaskXPhaseID::eXTaskTeardown;
        default:
            return ETaskXPhaseID::eNA;
    }
}

// The tag shares a bit with the mask; a tag of another enumeration is
// reported (FE_00424) and gives false.
template <BitFlagEnum F>
bool IsEnabledApiFunction(EUTaskApiFuncTag eApiMask_, F apiFTag_) {
    return EBitMask::IsEnumBitFlagSet(eApiMask_, apiFTag_);
}
inline bool IsEnabledRunXTask(EUTaskApiFuncTag eApiMask_) {
    return IsEnabledApiFunction(eApiMask_, EUTaskApiFuncTag::eXFTRunXTask);
}
inline bool IsEnabledSetUpXTask(EUTaskApiFuncTag eApiMask_) {
    return IsEnabledApiFunction(eApiMask_, EUTaskApiFuncTag::eXFTSetUpXTask);
}
inline bool IsEnabledTearDownXTask(EUTaskApiFuncTag eApiMask_) {
    return IsEnabledApiFunction(eApiMask_, EUTaskApiFuncTag::eXFTTearDownXTask);
}
// The mask with the tag added; none for a tag of another enumeration (FE_00425).
template <BitFlagEnum F>
[[nodiscard]] std::optional<EUTaskApiFuncTag> AddApiFuncTag(EUTaskApiFuncTag eApiMask_, F apiFTag_) {
    return EBitMask::AddEnumBitFlag(eApiMask_, apiFTag_);
}

enum class ETaskSelfCheckResultID : std::int8_t {
    eScrNA = 0,
    eScrOK,
    eScrStop,
    eScrAbort,
};

template <>
struct FwEnumTraits<ETaskSelfCheckResultID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ETaskSelfCheckResultID, eScrNA),
        TRTE_FWENUM_MEMBER(ETaskSelfCheckResultID, eScrOK),
        TRTE_FWENUM_MEMBER(ETaskSelfCheckResultID, eScrStop),
        TRTE_FWENUM_MEMBER(ETaskSelfCheckResultID, eScrAbort),
    };
};
static_assert(fwenum::HasUniqueValues<ETaskSelfCheckResultID>());

constexpr bool isScrNOK(ETaskSelfCheckResultID r_) noexcept {
    return tasktools_detail::Above(r_, ETaskSelfCheckResultID::eScrOK);
}
constexpr bool isScrStop(ETaskSelfCheckResultID r_) noexcept { return r_ == ETaskSelfCheckResultID::eScrStop; }
constexpr bool isScrAbort(ETaskSelfCheckResultID r_) noexcept { return r_ == ETaskSelfCheckResultID::eScrAbort; }

// ===========================================================================
// Runnable callback IDs and tags, run progress, execution steps
// ===========================================================================

// Callbacks of a runnable; members equal only themselves.
enum class ERblApiID : std::uint8_t {
    eRunExecutable = 0,
    eSetUpExecutable,
    eTearDownExecutable,
    eProcessInternalMsg,
    eProcessExternalMsg,
    eProcessInternalQueue,
    eProcessExternalQueue,
    eOnTimeoutExpired,
    eOnRunProgressNotification,
    ePrepareCeasing,
    eRunCeaseIteration,
    eProcFwcErrorHandlerCallback,
};

template <>
struct FwEnumTraits<ERblApiID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ERblApiID, eRunExecutable),
        TRTE_FWENUM_MEMBER(ERblApiID, eSetUpExecutable),
        TRTE_FWENUM_MEMBER(ERblApiID, eTearDownExecutable),
        TRTE_FWENUM_MEMBER(ERblApiID, eProcessInternalMsg),
        TRTE_FWENUM_MEMBER(ERblApiID, eProcessExternalMsg),
        TRTE_FWENUM_MEMBER(ERblApiID, eProcessInternalQueue),
        TRTE_FWENUM_MEMBER(ERblApiID, eProcessExternalQueue),
        TRTE_FWENUM_MEMBER(ERblApiID, eOnTimeoutExpired),
        TRTE_FWENUM_MEMBER(ERblApiID, eOnRunProgressNotification),
        TRTE_FWENUM_MEMBER(ERblApiID, ePrepareCeasing),
        TRTE_FWENUM_MEMBER(ERblApiID, eRunCeaseIteration),
        TRTE_FWENUM_MEMBER(ERblApiID, eProcFwcErrorHandlerCallback),
    };
};
static_assert(fwenum::HasUniqueValues<ERblApiID>());

// Name of the callback: an underscore and the compact name ("_RunExecutable").
std::string functionName(ERblApiID id_);

namespace tasktools_detail {
constexpr std::uint16_t RblBit(ERblApiID id_) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(id_)); }
}  // namespace tasktools_detail

// Bit n stands for the callback of ERblApiID value n.
enum class ERblApiFuncTag : std::uint16_t {
    eNone = 0,
    eRFTRunExecutable = tasktools_detail::RblBit(ERblApiID::eRunExecutable),
    eRFTSetUpExecutable = tasktools_detail::RblBit(ERblApiID::eSetUpExecutable),
    eRFTTearDownExecutable = tasktools_detail::RblBit(ERblApiID::eTearDownExecutable),
    eRFTProcessInternalMsg = tasktools_detail::RblBit(ERblApiID::eProcessInternalMsg),
    eRFTProcessExternalMsg = tasktools_detail::RblBit(ERblApiID::eProcessExternalMsg),
    eRFTProcessInternalQueue = tasktools_detail::RblBit(ERblApiID::eProcessInternalQueue),
    eRFTProcessExternalQueue = tasktools_detail::RblBit(ERblApiID::eProcessExternalQueue),
    eRFTOnTimeoutExpired = tasktools_detail::RblBit(ERblApiID::eOnTimeoutExpired),
    eRFTOnRunProgressNotification = tasktools_detail::RblBit(ERblApiID::eOnRunProgressNotification),
    eRFTPrepareCeasing = tasktools_detail::RblBit(ERblApiID::ePrepareCeasing),
    eRFTRunCeaseIteration = tasktools_detail::RblBit(ERblApiID::eRunCeaseIteration),
    eRFTProcFwcErrorHandlerCallback = tasktools_detail::RblBit(ERblApiID::eProcFwcErrorHandlerCallback),
};

template <>
struct FwEnumTraits<ERblApiFuncTag> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eNone),
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eRFTRunExecutable),
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eRFTSetUpExecutable),
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eRFTTearDownExecutable),
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eRFTProcessInternalMsg),
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eRFTProcessExternalMsg),
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eRFTProcessInternalQueue),
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eRFTProcessExternalQueue),
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eRFTOnTimeoutExpired),
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eRFTOnRunProgressNotification),
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eRFTPrepareCeasing),
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eRFTRunCeaseIteration),
        TRTE_FWENUM_MEMBER(ERblApiFuncTag, eRFTProcFwcErrorHandlerCallback),
    };
};
static_assert(fwenum::HasUniqueValues<ERblApiFuncTag>());

// Not eNone and below eRFTPrepareCeasing: only the low nine bits.
constexpr bool isRunnableExecutionAPI(ERblApiFuncTag t_) noexcept {
    return t_ != ERblApiFuncTag::eNone && fwenum::ToInt(t_) < fwenum::ToInt(ERblApiFuncTag::eRFTPrepareCeasing);
}
// Name of the callback of the lowest set bit. Throws std::invalid_argument
// for a value without a set bit.
std::string functionName(ERblApiFuncTag t_);
// Phase set on the task while the tag's callback runs; eNA for eNone, the
// three cease tags and every mask of two or more bits.
constexpr ETaskXPhaseID MapToTaskExecutionPhaseID(ERblApiFuncTag t_, bool bUTask_ = false) noexcept {
    using T = ERblApiFuncTag;
    using P = ETaskXPhaseID;
    switch (t_) {
        case T::eRFTRunExecutable:
            return bUTask_ ? P::eXTaskRun : P::eRblRun;
        case T::eRFTSetUpExecutable:
            return bUTask_ ? P::eXTaskSetup : P::eRblSetup;
        case T::eRFTTearDownExecutable:
            return bUTask_ ? P::eXTaskTeardown : P::eRblTeardown;
        case T::eRFTOnTimeoutExpired:
            return P::eRblMisc;
        case T::eRFTProcessExternalMsg:
            return bUTask_ ? P::eXTaskProcExtMsg : P::eRblProcExtMsg;
        case T::eRFTProcessInternalMsg:
            return bUTask_ ? P::eXTaskProcIntMsg : P::eRblProcIntMsg;
        case T::eRFTProcessExternalQueue:
            return P::eRblProcExtQueue;
        case T::eRFTProcessInternalQueue:
            return P::eRblProcIntQueue;
        case T::eRFTOnRunProgressNotification:
            return P::eRblMisc;
        default:
            return P::eNA;
    }
}

// The tag shares a bit with the mask; a tag of another enumeration is
// reported (FE_00424) and gives false.
template <BitFlagEnum F>
bool IsEnabledApiFunction(ERblApiFuncTag eApiMask_, F apiFTag_) {
    return EBitMask::IsEnumBitFlagSet(eApiMask_, apiFTag_);
}
inline bool IsEnabledRunExecutable(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTRunExecutable);
}
inline bool IsEnabledSetUpExecutable(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTSetUpExecutable);
}
inline bool IsEnabledTearDownExecutable(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTTearDownExecutable);
}
inline bool IsEnabledOnTimeoutExpired(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTOnTimeoutExpired);
}
inline bool IsEnabledProcessExternalMsg(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTProcessExternalMsg);
}
inline bool IsEnabledProcessInternalMsg(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTProcessInternalMsg);
}
inline bool IsEnabledProcessExternalQueue(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTProcessExternalQueue);
}
inline bool IsEnabledProcessInternalQueue(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTProcessInternalQueue);
}
inline bool IsEnabledOnRunProgressNotification(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTOnRunProgressNotification);
}
inline bool IsEnabledProcFwcErrorHandlerCallback(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTProcFwcErrorHandlerCallback);
}
inline bool IsEnabledPrepareCeasing(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTPrepareCeasing);
}
inline bool IsEnabledRunCeaseIteration(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTRunCeaseIteration);
}
// The mask with the tag added; none for a tag of another enumeration (FE_00425).
template <BitFlagEnum F>
[[nodiscard]] std::optional<ERblApiFuncTag> AddApiFuncTag(ERblApiFuncTag eApiMask_, F apiFTag_) {
    return EBitMask::AddEnumBitFlag(eApiMask_, apiFTag_);
}

// The empty mask callers start from: DefaultApiMask<ERblApiFuncTag>().
template <class E>
requires(std::same_as<E, ERblApiFuncTag> || std::same_as<E, EUTaskApiFuncTag>) constexpr E DefaultApiMask() noexcept {
    return E::eNone;
}

enum class ERunProgressID : std::int16_t {
    eReadyToRun = 220,
    eExecuteSetupDone,
    eExecuteRunDone,
    eExecuteTeardownDone,
    eRunDone,
};

template <>
struct FwEnumTraits<ERunProgressID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ERunProgressID, eReadyToRun),     TRTE_FWENUM_MEMBER(ERunProgressID, eExecuteSetupDone),
        TRTE_FWENUM_MEMBER(ERunProgressID, eExecuteRunDone), TRTE_FWENUM_MEMBER(ERunProgressID, eExecuteTeardownDone),
        TRTE_FWENUM_MEMBER(ERunProgressID, eRunDone),
    };
};
static_assert(fwenum::HasUniqueValues<ERunProgressID>());

constexpr bool isReadyToRun(ERunProgressID p_) noexcept { return p_ == ERunProgressID::eReadyToRun; }
constexpr bool isExecuteSetupDone(ERunProgressID p_) noexcept { return p_ == ERunProgressID::eExecuteSetupDone; }
constexpr bool isPostRunPhase(ERunProgressID p_) noexcept {
    return tasktools_detail::Above(p_, ERunProgressID::eExecuteRunDone);
}

enum class ERblExecStepID : std::int16_t {
    eSetUpExecutable = 3821,
    eTeardownExecutable,
    eRunExecutable,
    eCustomManagedExternalQueue,
    eAutoManagedExternalQueue,
    eAutoManagedExternalQueue_By_RunExecutable,
    eCustomManagedInternalQueue_By_RunExecutable,
    eCustomManagedInternalQueue_By_AutoManagedExternalQueue,
    eAutoManagedInternalQueue_By_RunExecutable,
    eAutoManagedInternalQueue_By_AutoManagedExternalQueue,
};

template <>
struct FwEnumTraits<ERblExecStepID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ERblExecStepID, eSetUpExecutable),
        TRTE_FWENUM_MEMBER(ERblExecStepID, eTeardownExecutable),
        TRTE_FWENUM_MEMBER(ERblExecStepID, eRunExecutable),
        TRTE_FWENUM_MEMBER(ERblExecStepID, eCustomManagedExternalQueue),
        TRTE_FWENUM_MEMBER(ERblExecStepID, eAutoManagedExternalQueue),
        TRTE_FWENUM_MEMBER(ERblExecStepID, eAutoManagedExternalQueue_By_RunExecutable),
        TRTE_FWENUM_MEMBER(ERblExecStepID, eCustomManagedInternalQueue_By_RunExecutable),
        TRTE_FWENUM_MEMBER(ERblExecStepID, eCustomManagedInternalQueue_By_AutoManagedExternalQueue),
        TRTE_FWENUM_MEMBER(ERblExecStepID, eAutoManagedInternalQueue_By_RunExecutable),
        TRTE_FWENUM_MEMBER(ERblExecStepID, eAutoManagedInternalQueue_By_AutoManagedExternalQueue),
    };
};
static_assert(fwenum::HasUniqueValues<ERblExecStepID>());

// ===========================================================================
// Host-thread record
// ===========================================================================

// Record of one host thread: a std::thread the run time starts through it,
// or, made on first use of PyThread::Current(), any other thread (the main
// thread included). The UID is never reused within the process. Shared by
// the thread itself and by whoever holds it; the record of a started thread
// lives at least until its thread has finished its work.
class PyThread : public std::enable_shared_from_this<PyThread> {
public:
    using Target = std::function<void()>;

    PyThread(const PyThread&) = delete;
    PyThread& operator=(const PyThread&) = delete;
    ~PyThread();

    // Any thread. A record of a thread still to start; an empty name becomes
    // "Thread-<uid>". The OS thread gets the first 15 bytes of the name.
    [[nodiscard]] static std::shared_ptr<PyThread> Create(Target target_, std::string name_ = {});
    // Any thread. The calling thread's record, made on its first call for a thread the run time did not
    // start; one record to the thread's very end (then marked ended), after it a shared ended record.
    [[nodiscard]] static std::shared_ptr<PyThread> Current();
    // Any thread. The main thread's record (its native ID is the process ID).
    [[nodiscard]] static std::shared_ptr<PyThread> Main();

    // Any thread.
    std::int64_t uid() const noexcept { return uid_; }
    const std::string& name() const noexcept { return name_; }
    // Native (kernel) thread ID; none until the thread runs.
    std::optional<std::int64_t> nativeID() const noexcept;
    bool isAlive() const noexcept { return bAlive_.load(std::memory_order_acquire); }
    bool isStarted() const;
    // A record made for a thread the run time did not start.
    bool isForeign() const noexcept { return bForeign_; }
    bool isMainThread() const noexcept;

    // Any thread. Starts the thread once. Throws std::logic_error when the
    // record was started before or is foreign; std::system_error when the
    // host cannot start a thread (the record may then be started again).
    void Start();
    // Any thread but its own. Waits until the thread has ended, at most
    // timeout_ (none: no bound); true when it has ended. Throws
    // std::logic_error for a record never started or for the calling
    // thread's own record.
    [[nodiscard]] bool Join(std::optional<std::chrono::nanoseconds> timeout_ = std::nullopt);

private:
    struct CtorKey {
        explicit CtorKey() = default;
    };

public:
    PyThread(CtorKey, Target target_, std::string name_, bool bForeign_, std::optional<std::int64_t> nativeID_);

private:
    friend struct PyThreadAccess;
    void Run_();
    void MarkEnded_();
    static std::int64_t NextUID_() noexcept;

    const std::int64_t uid_;
    const std::string name_;
    const bool bForeign_;
    std::atomic<std::int64_t> nid_;  // 0: not running yet
    std::atomic<bool> bAlive_{false};

    mutable HostMutex m_;
    std::condition_variable cv_;
    Target target_ TRTE_GUARDED_BY(m_);
    bool bStarted_ TRTE_GUARDED_BY(m_) = false;
    bool bEnded_ TRTE_GUARDED_BY(m_) = false;
    std::thread thr_ TRTE_GUARDED_BY(m_);
};

using PyThreadPtr = std::shared_ptr<PyThread>;

// ===========================================================================
// Task IDs
// ===========================================================================

class TaskIDDefines {
public:
    TaskIDDefines() = delete;

    static constexpr std::int64_t _STARTUP_THREAD_ID = 1001;
    static constexpr std::int64_t _TASK_ID_RANGE_SIZE = 100000;
    static constexpr std::int64_t _TASK_ID_BASE_FACTOR = 5;
    static constexpr std::int64_t _TASK_ID_RANGE_MAXSIZE = 10000000;
    static constexpr std::int64_t _ENCL_TASK_ID_BASE_FACTOR = 1;
    static constexpr std::int64_t _INVALID_TASK_ID = Limits::MIN_INT;
    static constexpr std::int64_t _PUID_BASE = 2000;
    static constexpr std::int64_t _UTASK_ID_BASE =
        _TASK_ID_RANGE_SIZE * _TASK_ID_BASE_FACTOR + (_STARTUP_THREAD_ID - 1);
    static constexpr std::int64_t _CORETASK_ID_BASE = _STARTUP_THREAD_ID;
    static constexpr std::int64_t _AENCL_TASK_ID_BASE =
        _TASK_ID_RANGE_SIZE * _ENCL_TASK_ID_BASE_FACTOR + (_STARTUP_THREAD_ID - 1);

    static constexpr std::int64_t GetStartupThreadID() noexcept { return _STARTUP_THREAD_ID; }
};
static_assert(TaskIDDefines::_UTASK_ID_BASE == 501000 && TaskIDDefines::_AENCL_TASK_ID_BASE == 101000);

class StartupThread;

// Task IDs, alias names and host-thread tools. Static only; any thread.
class TaskTools {
public:
    TaskTools() = delete;

    // --- IDs ---

    // Next ID of the kind the first true flag selects (bEnclSThrd_, then
    // bAEnclHThrd_, then bAppTask_; none: core task). Application tasks get
    // an index. None, reported with VFE_00320, once the kind's band is used up.
    [[nodiscard]] static std::optional<tavrinrte::api::CompoundTUID> GetNextTaskID(bool bAppTask_,
                                                                                   bool bEnclSThrd_ = false,
                                                                                   bool bAEnclHThrd_ = false);
    // Next child-process ID with its index; none, reported with VFE_00320, at the end of the range.
    [[nodiscard]] static std::optional<tavrinrte::api::CompoundTUID> GetNextProcessID();

    // Integers (booleans count as 0 and 1) and members of integer enumerations
    // are tested; any other value gives false.
    template <class T>
    static constexpr bool IsValidCoreTaskID(const T& tskID_) noexcept {
        auto v = ToTaskIDValue_(tskID_);
        return v && TaskIDDefines::_CORETASK_ID_BASE < *v && *v < TaskIDDefines::_AENCL_TASK_ID_BASE;
    }
    template <class T>
    static constexpr bool IsValidAppTaskID(const T& tskID_) noexcept {
        auto v = ToTaskIDValue_(tskID_);
        return v && *v > TaskIDDefines::_UTASK_ID_BASE;
    }
    static constexpr std::int64_t GetInvalidTaskID() noexcept { return TaskIDDefines::_INVALID_TASK_ID; }
    // Non-empty, valid UTF-8, every character printable (no separator,
    // control, format, private-use or unassigned character: letters and
    // other signs beyond ASCII are) and no space.
    static bool IsValidAliasName(std::string_view aliasName_) noexcept;

    // De-inject drops the counters, every other command creates the missing
    // ones at their bases. Serialised with GetNextTaskID and GetNextProcessID.
    static void _DepInjection(EDepInjCmd dinjCmd_);

    // --- host threads ---

    static constexpr bool IsNativeThreadIdSupported() noexcept { return true; }
    static bool IsCurPyThread(const PyThread* hthrd_);
    static bool IsCurPyThread(const PyThreadPtr& hthrd_) { return IsCurPyThread(hthrd_.get()); }
    static bool IsStartupThread(const PyThread* hthrd_);
    static bool IsStartupThread(const PyThreadPtr& hthrd_) { return IsStartupThread(hthrd_.get()); }
    // Its native ID is the process ID.
    static bool IsMainPyThread(const PyThread* hthrd_) noexcept { return hthrd_ != nullptr && hthrd_->isMainThread(); }
    static bool IsMainPyThread(const PyThreadPtr& hthrd_) noexcept { return IsMainPyThread(hthrd_.get()); }
    [[nodiscard]] static std::shared_ptr<StartupThread> GetStartupThread();
    [[nodiscard]] static PyThreadPtr GetMainPyThread() { return PyThread::Main(); }
    [[nodiscard]] static PyThreadPtr GetCurPyThread() { return PyThread::Current(); }
    static std::optional<std::int64_t> GetPyThreadUID(const PyThread* hthrd_) noexcept {
        return hthrd_ ? std::optional<std::int64_t>(hthrd_->uid()) : std::nullopt;
    }
    static std::optional<std::int64_t> GetPyThreadUID(const PyThreadPtr& hthrd_) noexcept {
        return GetPyThreadUID(hthrd_.get());
    }
    static std::int64_t GetCurPyThreadUID() { return PyThread::Current()->uid(); }
    // Native thread ID of the calling thread.
    static std::int64_t GetCurPyThreadRuntimeID() noexcept;

    // Waits for the thread to end, at most timeoutSEC_ seconds (none: until
    // it ends; negative: not at all). Ask isAlive() for the outcome. Throws
    // std::invalid_argument for a null record, std::logic_error as
    // PyThread::Join does.
    static void JoinPyThread(const PyThreadPtr& thrd_, std::optional<double> timeoutSEC_ = std::nullopt);

    // Sleeps timeMS_ ms: an integer above 0 (booleans count as 0 and 1),
    // anything else 1 ms, at most the longest wait of a timeout. bSMS_ has no effect.
    template <class T>
    static void SleepMS(const T& timeMS_, bool bSMS_ = false) {
        (void)bSMS_;
        if constexpr (std::is_integral_v<T>) {
            SleepSpanMS_(static_cast<std::int64_t>(timeMS_));
        } else {
            SleepSpanMS_(1);
        }
    }
    // The span SleepMS sleeps for an integer span.
    static std::int64_t _GetSleepSpanMS(std::int64_t timeMS_) noexcept;

    static bool _IsGilDisabled() noexcept { return SystemInfo::_IsGilDisabled(); }
    // False for a null or running record; otherwise starts it (throws
    // std::logic_error as PyThread::Start does for a record started before).
    static bool _StartHThread(const PyThreadPtr& hthrd_, bool bNPRD_ = true);
    // Pre-run delay of a runnable's thread: none.
    static void _HMVPR();

private:
    static constexpr std::int64_t HMPRVZ_() noexcept { return 0; }
    static void SleepSpanMS_(std::int64_t timeMS_);

    template <class T>
    static constexpr std::optional<std::int64_t> ToTaskIDValue_(const T& v_) noexcept {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_integral_v<U>) {
            return static_cast<std::int64_t>(v_);
        } else if constexpr (FwIntEnumeration<U>) {
            return fwenum::ToInt(v_);
        } else if constexpr (requires {
                                 typename U::value_type;
                                 v_.has_value();
                             }) {
            return v_.has_value() ? ToTaskIDValue_(*v_) : std::nullopt;
        } else {
            return std::nullopt;
        }
    }
};

// ===========================================================================
// Startup-thread record
// ===========================================================================

// The process-wide record of the startup thread: its host thread and the task
// UID of the task that encloses it. One record is current at a time; the
// freeze flag belongs to the class. Any thread.
class StartupThread {
private:
    struct CtorKey {
        explicit CtorKey() = default;
    };

public:
    StartupThread(CtorKey);
    StartupThread(const StartupThread&) = delete;
    StartupThread& operator=(const StartupThread&) = delete;

    // Any thread. A new record bound to the calling thread with taskID_ (none:
    // 1001), made current. While a record is current: VFE_00317 and an empty
    // record that does not become current.
    [[nodiscard]] static std::shared_ptr<StartupThread> Create(std::optional<std::int64_t> taskID_ = std::nullopt);
    // Any thread. The current record, created bound to the calling thread
    // when there is none.
    [[nodiscard]] static std::shared_ptr<StartupThread> _GetInstance();
    // Life-cycle step's thread. Accepts a de-inject, or a freeze update while
    // not frozen, and then binds the record to the calling thread; refuses
    // with VFE_00318 (record without thread) or VFE_00319 (freeze update while frozen).
    static void _DepInjection(EDepInjCmd dinjCmd_, std::optional<bool> bFreezeUpdate_ = std::nullopt);
    // A freeze update is a bool or none, nothing that merely converts to one.
    template <class B>
    requires(!std::is_same_v<B, bool> && !std::is_same_v<B, std::nullopt_t> &&
             !std::is_same_v<B, std::optional<bool>>) static void _DepInjection(EDepInjCmd dinjCmd_,
                                                                                B bFreezeUpdate_) = delete;

    // Any thread.
    bool isMainPyThread() const;
    std::optional<std::string> dtaskName() const { return hostThreadName(); }
    std::optional<std::int64_t> dtaskUID() const;
    std::optional<std::string> hostThreadName() const;
    std::optional<std::int64_t> hostThreadUID() const;
    // The bound thread, or null.
    PyThreadPtr hostThread() const;
    // The thread's name; empty without a thread.
    std::string ToString() const;
    // Empties the record and withdraws it if it is the current one.
    void CleanUp();

private:
    mutable HostMutex m_;
    PyThreadPtr h_ TRTE_GUARDED_BY(m_);
    std::optional<std::int64_t> tid_ TRTE_GUARDED_BY(m_);
};

std::ostream& operator<<(std::ostream& os_, const StartupThread& st_);

// ===========================================================================
// Auto-enclosed threads bag
// ===========================================================================

// Host threads being enclosed as tasks at this moment. Active between an
// injection and a de-inject; inactive, it answers false and ignores changes.
// Membership is by record identity. Static only; any thread.
class AutoEnclosedThreadsBag {
public:
    AutoEnclosedThreadsBag() = delete;

    // Whether the thread (null: the calling thread) is in the bag.
    static bool _IsProcessingCurPyThread(const PyThreadPtr& curPyThrd_ = nullptr);
    static void _AddPyThread(const PyThreadPtr& pythrd_);
    static void _RemovePyThread(const PyThreadPtr& pythrd_);
    // Empties the bag; de-inject deactivates it, any other command activates it.
    static void _DepInjection(EDepInjCmd dinjCmd_);
};

// ===========================================================================
// Runnable API guide
// ===========================================================================

// A callback of a runnable, called with whatever arguments its executor hands
// over; its answer is converted by EExecutionCmdID::ConvertFrom.
using RblApiFunc = std::function<std::any(std::vector<std::any>&)>;

// The callbacks a runnable provides, one slot per tag; an empty slot is not
// provided. The runnable fills the slots of the callbacks it overrides.
struct RblApiCallbacks {
    RblApiFunc runExecutable;
    RblApiFunc setUpRunnable;
    RblApiFunc tearDownRunnable;
    RblApiFunc procInternalMsg;
    RblApiFunc procExternalMsg;
    RblApiFunc procInternalQueue;
    RblApiFunc procExternalQueue;
    RblApiFunc onTimeoutExpired;
    RblApiFunc onRunProgressNotification;
    RblApiFunc prepareCeasing;
    RblApiFunc runCeaseIteration;
    RblApiFunc procFwcErrorHandlerCallback;
};

// Last command returned by a task's phase callback, as both API guides keep
// it. Written by the task's thread, read from any thread; no lock.
class ReturnedExecCmd {
public:
    [[nodiscard]] std::optional<EExecutionCmdID> Load() const noexcept {
        const std::int8_t v = v_.load(std::memory_order_acquire);
        if (v == kNone_) return std::nullopt;
        return EExecutionCmdID(static_cast<EExecutionCmdID::Enum>(v));
    }
    void Store(std::optional<EExecutionCmdID> v_new_) noexcept {
        v_.store(v_new_ ? v_new_->value() : kNone_, std::memory_order_release);
    }
    // Stores and returns the command (converted first when bApplyConvertBefore_ is true).
    template <class T>
    std::optional<EExecutionCmdID> SetGet(const T& xcmd_, bool bApplyConvertBefore_) {
        using U = std::remove_cvref_t<T>;
        std::optional<EExecutionCmdID> v;
        if (bApplyConvertBefore_) {
            v = EExecutionCmdID::ConvertFrom(xcmd_);
        } else if constexpr (std::is_same_v<U, EExecutionCmdID> || std::is_same_v<U, EExecutionCmdID::Enum>) {
            v = EExecutionCmdID(xcmd_);
        } else if constexpr (std::is_same_v<U, std::optional<EExecutionCmdID>>) {
            v = xcmd_;
        }
        Store(v);
        return v;
    }
    // Stores and returns none (a result that cannot be evaluated), Abort when converting.
    std::optional<EExecutionCmdID> SetGet(std::nullopt_t, bool bApplyConvertBefore_) {
        std::optional<EExecutionCmdID> v;
        if (bApplyConvertBefore_) v = EExecutionCmdID::Abort();
        Store(v);
        return v;
    }

private:
    static constexpr std::int8_t kNone_ = -128;
    std::atomic<std::int8_t> v_{kNone_};
};

// Which callbacks a runnable provides: the provided slots less the excluded
// ones, with the API mask of their tags, and the command the last callback
// returned. Made and filled in the runnable's constructor; afterwards any
// thread may read it, the setters and clean-up are the owner's.
class ARblApiGuide : public AbsSlotsObject {
public:
    // rbl_: the runnable that owns the guide (an observer). rblXM_: none, or
    // the excluded mask; a value of any other type is reported with VFE_00148
    // and leaves the guide cleaned up (apiMask none).
    template <class M = std::nullopt_t>
    ARblApiGuide(IAbsRunnableView* rbl_, RblApiCallbacks cbs_, const M& rblXM_ = std::nullopt) : r_(rbl_) {
        using U = std::remove_cvref_t<M>;
        if constexpr (std::is_same_v<U, std::nullopt_t>) {
            Fill_(std::move(cbs_), std::nullopt);
        } else if constexpr (std::is_same_v<U, ERblApiFuncTag>) {
            Fill_(std::move(cbs_), rblXM_);
        } else if constexpr (std::is_same_v<U, std::optional<ERblApiFuncTag>>) {
            Fill_(std::move(cbs_), rblXM_);
        } else {
            FailBadExclMask_();
        }
    }
    ARblApiGuide(const ARblApiGuide&) = delete;
    ARblApiGuide& operator=(const ARblApiGuide&) = delete;
    ~ARblApiGuide() override = default;

    // Callables, any thread; empty when not provided. The setters (owner only)
    // leave the API mask alone.
    RblApiFunc runExecutable() const { return Get_(&Fields_::phxr); }
    void runExecutable(RblApiFunc vv_) { Set_(&Fields_::phxr, std::move(vv_)); }
    RblApiFunc setUpRunnable() const { return Get_(&Fields_::phxs); }
    void setUpRunnable(RblApiFunc vv_) { Set_(&Fields_::phxs, std::move(vv_)); }
    RblApiFunc procExternalMsg() const { return Get_(&Fields_::phxxm); }
    void procExternalMsg(RblApiFunc vv_) { Set_(&Fields_::phxxm, std::move(vv_)); }
    RblApiFunc procInternalMsg() const { return Get_(&Fields_::phxim); }
    void procInternalMsg(RblApiFunc vv_) { Set_(&Fields_::phxim, std::move(vv_)); }
    RblApiFunc onTimeoutExpired() const { return Get_(&Fields_::nt); }
    void onTimeoutExpired(RblApiFunc vv_) { Set_(&Fields_::nt, std::move(vv_)); }
    RblApiFunc tearDownRunnable() const { return Get_(&Fields_::phxt); }
    void tearDownRunnable(RblApiFunc vv_) { Set_(&Fields_::phxt, std::move(vv_)); }
    RblApiFunc procExternalQueue() const { return Get_(&Fields_::phxxq); }
    void procExternalQueue(RblApiFunc vv_) { Set_(&Fields_::phxxq, std::move(vv_)); }
    RblApiFunc procInternalQueue() const { return Get_(&Fields_::phxiq); }
    void procInternalQueue(RblApiFunc vv_) { Set_(&Fields_::phxiq, std::move(vv_)); }
    RblApiFunc onRunProgressNotification() const { return Get_(&Fields_::nrp); }
    void onRunProgressNotification(RblApiFunc vv_) { Set_(&Fields_::nrp, std::move(vv_)); }
    // No tag: only the setter fills it.
    RblApiFunc getRunLoopCycleTimeout() const { return Get_(&Fields_::gt); }
    void getRunLoopCycleTimeout(RblApiFunc vv_) { Set_(&Fields_::gt, std::move(vv_)); }
    RblApiFunc prepareCeasing() const { return Get_(&Fields_::cp); }
    void prepareCeasing(RblApiFunc vv_) { Set_(&Fields_::cp, std::move(vv_)); }
    RblApiFunc runCeaseIteration() const { return Get_(&Fields_::cri); }
    void runCeaseIteration(RblApiFunc vv_) { Set_(&Fields_::cri, std::move(vv_)); }
    // No tag: only the setter fills it.
    RblApiFunc procFwcTENotification() const { return Get_(&Fields_::ncte); }
    void procFwcTENotification(RblApiFunc vv_) { Set_(&Fields_::ncte, std::move(vv_)); }
    RblApiFunc procFwcErrorHandlerCallback() const { return Get_(&Fields_::nccb); }
    void procFwcErrorHandlerCallback(RblApiFunc vv_) { Set_(&Fields_::nccb, std::move(vv_)); }

    // Any thread. None once cleaned up.
    std::optional<ERblApiFuncTag> apiMask() const;
    std::optional<ERblApiFuncTag> exclApiMask() const;

    // Any thread. False once cleaned up.
    bool _isProvidingRunExecutable() const { return _IsProvidingApiFunction(ERblApiFuncTag::eRFTRunExecutable); }
    bool _isProvidingSetUpRunnable() const { return _IsProvidingApiFunction(ERblApiFuncTag::eRFTSetUpExecutable); }
    bool _isProvidingTearDownRunnable() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTTearDownExecutable);
    }
    bool _isProvidingOnTimeoutExpired() const { return _IsProvidingApiFunction(ERblApiFuncTag::eRFTOnTimeoutExpired); }
    bool _isProvidingProcessExternalMsg() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTProcessExternalMsg);
    }
    bool _isProvidingProcessInternalMsg() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTProcessInternalMsg);
    }
    bool _isProvidingProcessExternalQueue() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTProcessExternalQueue);
    }
    bool _isProvidingProcessInternalQueue() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTProcessInternalQueue);
    }
    bool _isProvidingOnRunProgressNotification() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTOnRunProgressNotification);
    }
    bool _isProvidingRunCeaseIteration() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTRunCeaseIteration);
    }
    bool _isProvidingPrepareCeasing() const { return _IsProvidingApiFunction(ERblApiFuncTag::eRFTPrepareCeasing); }
    bool _isProvidingProcFwcErrorHandlerCallback() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTProcFwcErrorHandlerCallback);
    }

    // Any thread. The command last stored by _SetGetReturnedExecCmd; none before.
    std::optional<EExecutionCmdID> _xcmdReturn() const noexcept;
    // Any thread. The runnable; null once cleaned up.
    IAbsRunnableView* _runnable() const;
    // Any thread. Whether the tag is set in the API mask; false once cleaned
    // up; a tag of another enumeration is reported (FE_00424) and gives false.
    bool _IsProvidingApiFunction(ERblApiFuncTag apiFTag_) const;
    template <BitFlagEnum F>
    requires(!std::is_same_v<F, ERblApiFuncTag>) bool _IsProvidingApiFunction(F apiFTag_) const {
        auto m = apiMask();
        return m && IsEnabledApiFunction(*m, apiFTag_);
    }

    using AbsSlotsObject::ToString;
    // Text form; none once cleaned up. The excluded mask is shown only when
    // not compact and given.
    std::optional<std::string> _ToString(bool bCompact_) const;

    // Task's thread. Stores and returns the command (converted first when
    // bApplyConvertBefore_ is true).
    template <class T>
    std::optional<EExecutionCmdID> _SetGetReturnedExecCmd(const T& xcmd_, bool bApplyConvertBefore_ = true) {
        return xcr_.SetGet(xcmd_, bApplyConvertBefore_);
    }
    // Stores and returns none (a result that cannot be evaluated).
    std::optional<EExecutionCmdID> _SetGetReturnedExecCmd(std::nullopt_t, bool bApplyConvertBefore_ = true) {
        return xcr_.SetGet(std::nullopt, bApplyConvertBefore_);
    }

protected:
    std::optional<std::string> _ToString() const override { return _ToString(true); }
    void _CleanUp() override;

private:
    struct Fields_ {
        RblApiFunc gt, cp, cri, nt, nrp, ncte, nccb, phxr, phxs, phxt, phxxm, phxim, phxxq, phxiq;
    };
    void Fill_(RblApiCallbacks cbs_, std::optional<ERblApiFuncTag> rblXM_);
    void FailBadExclMask_();
    RblApiFunc Get_(RblApiFunc Fields_::*f_) const;
    void Set_(RblApiFunc Fields_::*f_, RblApiFunc vv_);

    mutable HostMutex m_;
    IAbsRunnableView* r_ TRTE_GUARDED_BY(m_);
    std::optional<ERblApiFuncTag> am_ TRTE_GUARDED_BY(m_);  // API mask
    std::optional<ERblApiFuncTag> xm_ TRTE_GUARDED_BY(m_);  // excluded mask
    Fields_ f_ TRTE_GUARDED_BY(m_);
    ReturnedExecCmd xcr_;  // last returned command
};

// ===========================================================================
// Application-task API guide
// ===========================================================================

class ICoreTask;

// Phase callbacks of an application's task object: set-up and run take the
// positional (array) and keyword (object) start arguments, tear-down none.
using UTaskApiPhaseFunc = std::function<tavrinrte::api::EExecutionCmdID(const Value& args_, const Value& kwargs_)>;
using UTaskApiTeardownFunc = std::function<tavrinrte::api::EExecutionCmdID()>;

// The phase callbacks a task object provides, one slot per tag; an empty slot
// is not provided.
struct UTaskPhaseCallbacks {
    UTaskApiPhaseFunc runXTask;
    UTaskApiPhaseFunc setUpXTask;
    UTaskApiTeardownFunc tearDownXTask;
};

// Which phase callbacks an application task provides: those its task object
// offers less the excluded ones, with the API mask of their tags, and the
// command the last callback returned. The run callback is required. Made and
// filled in the constructor; afterwards any thread may read it, the setters
// and clean-up are the owner's.
class UTaskApiGuide : public AbsSlotsObject {
public:
    // fwthrd_: the framework task driving the application task (an observer,
    // kept alive by the guide's owner); the task object is reached through its
    // connection, the connection's agent and the agent's task. A null thread
    // or a missing link is reported with VFE_00245, a missing run callback
    // with VFE_00249; either leaves the guide cleaned up (apiMask none).
    UTaskApiGuide(const ICoreTask* fwthrd_, std::optional<EUTaskApiFuncTag> xtXM_);
    UTaskApiGuide(const UTaskApiGuide&) = delete;
    UTaskApiGuide& operator=(const UTaskApiGuide&) = delete;
    ~UTaskApiGuide() override = default;

    // Any thread. False once cleaned up.
    bool isProvidingSetUpXTask() const { return _IsProvidingApiFunction(EUTaskApiFuncTag::eXFTSetUpXTask); }
    bool isProvidingTearDownXTask() const { return _IsProvidingApiFunction(EUTaskApiFuncTag::eXFTTearDownXTask); }

    // Callables; empty when not provided. The setters leave the API mask alone.
    UTaskApiPhaseFunc runXTask() const;
    void runXTask(UTaskApiPhaseFunc vv_);
    UTaskApiPhaseFunc setUpXTask() const;
    void setUpXTask(UTaskApiPhaseFunc vv_);
    UTaskApiTeardownFunc tearDownXTask() const;
    void tearDownXTask(UTaskApiTeardownFunc vv_);

    // Any thread. None once cleaned up.
    std::optional<EUTaskApiFuncTag> apiMask() const;
    std::optional<EUTaskApiFuncTag> exclApiMask() const;
    // Any thread. The command last stored by _SetGetReturnedExecCmd; none before.
    std::optional<EExecutionCmdID> _xcmdReturn() const noexcept;
    // Any thread. The framework task; null once cleaned up.
    const ICoreTask* _fwThread() const;

    // Any thread. Whether the tag is set in the API mask; false once cleaned
    // up; a tag of another enumeration is reported (FE_00424) and gives false.
    bool _IsProvidingApiFunction(EUTaskApiFuncTag apiFTag_) const;
    template <BitFlagEnum F>
    requires(!std::is_same_v<F, EUTaskApiFuncTag>) bool _IsProvidingApiFunction(F apiFTag_) const {
        auto m = apiMask();
        return m && IsEnabledApiFunction(*m, apiFTag_);
    }

    using AbsSlotsObject::ToString;
    // Text form; none once cleaned up. The excluded mask is shown only when
    // not compact and given.
    std::optional<std::string> _ToString(bool bCompact_) const;

    // Task's thread. Stores and returns the command (converted first when
    // bApplyConvertBefore_ is true).
    template <class T>
    std::optional<EExecutionCmdID> _SetGetReturnedExecCmd(const T& xcmd_, bool bApplyConvertBefore_ = true) {
        return xcr_.SetGet(xcmd_, bApplyConvertBefore_);
    }
    // Stores and returns none (a result that cannot be evaluated).
    std::optional<EExecutionCmdID> _SetGetReturnedExecCmd(std::nullopt_t, bool bApplyConvertBefore_ = true) {
        return xcr_.SetGet(std::nullopt, bApplyConvertBefore_);
    }

protected:
    std::optional<std::string> _ToString() const override { return _ToString(true); }
    void _CleanUp() override;

private:
    void Fill_(const ICoreTask* fwthrd_, std::optional<EUTaskApiFuncTag> xtXM_);

    mutable HostMutex m_;
    const ICoreTask* ht_ TRTE_GUARDED_BY(m_) = nullptr;       // framework thread
    std::optional<EUTaskApiFuncTag> am_ TRTE_GUARDED_BY(m_);  // API mask
    std::optional<EUTaskApiFuncTag> xm_ TRTE_GUARDED_BY(m_);  // excluded mask
    UTaskPhaseCallbacks f_ TRTE_GUARDED_BY(m_);
    ReturnedExecCmd xcr_;  // last returned command
};

}  // namespace trte
