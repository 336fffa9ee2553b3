/*
 * Pairs each enumeration with a traits table and a compile-time check on its values, then builds
 * small predicates, mappings and mask helpers on top. The numbering carries meaning: related
 * members sit in consecutive blocks, and many predicates test a block by comparing underlying
 * integers, so moving or inserting a member can change their answers. Some enumerations borrow
 * their values from another one, which lets service runnable types convert to service IDs and
 * callback contexts line up with execution phases. Callback tags are single bits derived from
 * callback IDs and are combined into masks. The mask helpers return a new value rather than
 * changing their argument, and those that add flags return an empty optional on misuse, so the
 * result has to be examined before use.
 */
#pragma once

// Task vocabulary: the task enumerations (types, resources, rights, service
// IDs and runnable types, execution phases, API contexts and bookmarks,
// callback IDs and tags of runnables and application tasks, run progress and
// execution steps). Immutable values, free for any thread.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

// ===========================================================================
// Task types and resource flags
// ===========================================================================

enum class ETaskType : std::int16_t {
    // Stands alone at 111, outside the block 211..214 that isFwThread tests, so a task of this
    // type is not a framework thread for that predicate.
    eCFwThread = 111,
    // Thread types run on from here as 211, 212, 213 and 214. isFwThread and isXTaskThread use the
    // first and last members of their ranges as bounds, so a new thread type belongs inside the
    // right range.
    eFwThread = 211,
    eFwRootThread,
    eXTaskThread,
    eMainXTaskThread,
    // Task types run from 311 to 314. isCoreTask has no upper bound, so any member placed after
    // this one with a higher value counts as a core task, while a new thread type must stay below
    // 311.
    eCoreTask = 311,
    eFwRootTask,
    eXTaskTask,
    eMainXTaskTask,
};

// An explicit specialization must be declared before anything that would instantiate the trait for
// this enumeration, so the table sits directly after the enumeration and before the assertion and
// the predicates. The other tables below follow the same order.
template <>
struct FwEnumTraits<ETaskType> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    // Written out by hand, since the language does not list enumerators by itself here. Whoever
    // adds an enumerator has to add its entry too.
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ETaskType, eCFwThread),       TRTE_FWENUM_MEMBER(ETaskType, eFwThread),
        TRTE_FWENUM_MEMBER(ETaskType, eFwRootThread),    TRTE_FWENUM_MEMBER(ETaskType, eXTaskThread),
        TRTE_FWENUM_MEMBER(ETaskType, eMainXTaskThread), TRTE_FWENUM_MEMBER(ETaskType, eCoreTask),
        TRTE_FWENUM_MEMBER(ETaskType, eFwRootTask),      TRTE_FWENUM_MEMBER(ETaskType, eXTaskTask),
        TRTE_FWENUM_MEMBER(ETaskType, eMainXTaskTask),
    };
};
// Evaluated while compiling, so a duplicate value among the members stops the build instead of
// making two types indistinguishable at run time.
static_assert(fwenum::HasUniqueValues<ETaskType>());

namespace tasktools_detail {
// Both bounds are inclusive. Value and bounds share one template parameter, so mixing two
// enumerations does not compile. Only the number is compared: the test does not check that the
// value is a declared member.
template <class E>
constexpr bool InRange(E v_, E lo_, E hi_) noexcept {
    return fwenum::ToInt(lo_) <= fwenum::ToInt(v_) && fwenum::ToInt(v_) <= fwenum::ToInt(hi_);
}
// Inclusive lower bound without an upper one, which makes later members join the group
// automatically.
template <class E>
constexpr bool AtLeast(E v_, E lo_) noexcept {
    return fwenum::ToInt(v_) >= fwenum::ToInt(lo_);
}
// Strict comparison: the bound itself is excluded, which is what isProcessingQueue, isScrNOK and
// isPostRunPhase rely on to leave out the member they name.
template <class E>
constexpr bool Above(E v_, E lo_) noexcept {
    return fwenum::ToInt(v_) > fwenum::ToInt(lo_);
}
}  // namespace tasktools_detail

constexpr bool isCFwThread(ETaskType t_) noexcept { return t_ == ETaskType::eCFwThread; }
// Covers 211..214, so the root thread and both XTask threads are included. eCFwThread (111) is
// not.
constexpr bool isFwThread(ETaskType t_) noexcept {
    return tasktools_detail::InRange(t_, ETaskType::eFwThread, ETaskType::eMainXTaskThread);
}
// True for every task type from 311 up, including eXTaskTask (313) and eMainXTaskTask (314), not
// just for the member eCoreTask.
constexpr bool isCoreTask(ETaskType t_) noexcept { return tasktools_detail::AtLeast(t_, ETaskType::eCoreTask); }
// Compares two members instead of a range because the root thread (212) and the root task (312)
// lie in different blocks; a range between them would also take in 213, 214 and 311.
constexpr bool isFwRoot(ETaskType t_) noexcept {
    return t_ == ETaskType::eFwRootTask || t_ == ETaskType::eFwRootThread;
}
constexpr bool isFwRootThread(ETaskType t_) noexcept { return t_ == ETaskType::eFwRootThread; }
constexpr bool isFwRootTask(ETaskType t_) noexcept { return t_ == ETaskType::eFwRootTask; }
// Includes the main XTask thread: 213 and 214 both give true. Use isMainXTaskThread to tell them
// apart.
constexpr bool isXTaskThread(ETaskType t_) noexcept {
    return tasktools_detail::InRange(t_, ETaskType::eXTaskThread, ETaskType::eMainXTaskThread);
}
constexpr bool isMainXTaskThread(ETaskType t_) noexcept { return t_ == ETaskType::eMainXTaskThread; }
// Task counterpart of isXTaskThread: 313 and 314 both give true, so the main XTask task is
// included.
constexpr bool isXTaskTask(ETaskType t_) noexcept {
    return tasktools_detail::InRange(t_, ETaskType::eXTaskTask, ETaskType::eMainXTaskTask);
}
constexpr bool isMainXTaskTask(ETaskType t_) noexcept { return t_ == ETaskType::eMainXTaskTask; }

// Bit mask of the resources of a task. Further flags need a bit of their own, as 2, 4 and so on,
// because the helpers below work on shared bits.
enum class ETaskResFlag : std::uint32_t {
    // Taken from EBitMask so that the empty mask here has the same value as the general one.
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
    // The flag type is a template parameter, so a flag of a different bit flag enumeration still
    // compiles; the mismatch is found at run time inside EBitMask.
    return EBitMask::IsEnumBitFlagSet(resMask_, resFlags_);
}
template <BitFlagEnum F>
bool IsResourceFlagSet(ETaskResFlag resMask_, const std::vector<F>& resFlags_) {
    // Takes several flags in one call and requires all of them, unlike a single combined flag, for
    // which one shared bit is enough.
    return EBitMask::IsEnumBitFlagSet(resMask_, resFlags_);
}
// The mask with the flags added; none for a flag of another enumeration (FE_00425).
template <BitFlagEnum F>
[[nodiscard]] std::optional<ETaskResFlag> AddResourceFlag(ETaskResFlag resMask_, F resFlags_) {
    // The argument is passed by value and stays as it was. The caller has to take the mask from
    // the optional, after checking that it holds one.
    return EBitMask::AddEnumBitFlag(resMask_, resFlags_);
}
template <BitFlagEnum F>
[[nodiscard]] std::optional<ETaskResFlag> AddResourceFlag(ETaskResFlag resMask_, const std::vector<F>& resFlags_) {
    // Same contract as the overload for one flag, with the whole list handed over in one call.
    return EBitMask::AddEnumBitFlag(resMask_, resFlags_);
}
// Builds the mask directly from a constant, so it needs neither the optional nor the reporting of
// AddResourceFlag and can be used in constant expressions. Called without an argument it gives
// eNone.
constexpr ETaskResFlag GetRessourcesMask(bool enableTimer_ = false) noexcept {
    return enableTimer_ ? ETaskResFlag::eTimer : ETaskResFlag::eNone;
}

// ===========================================================================
// Service IDs and runnable types
// ===========================================================================

enum class EFwsID : std::int16_t {
    // Service IDs run from 3750 to 3754 in declaration order. ERblType copies these values and
    // toFwcID converts by number, so renumbering here also moves the service runnable types.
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
// Tests eSvcProcMngr; the matching runnable type is eFwProcMgrRbl, tested by
// isFwProcessMgrRunnable.
constexpr bool isFwsPMgr(EFwsID s_) noexcept { return s_ == EFwsID::eSvcProcMngr; }
constexpr bool isSvcLogRD(EFwsID s_) noexcept { return s_ == EFwsID::eSvcLogRD; }
constexpr bool isFwsTmrMgr(EFwsID s_) noexcept { return s_ == EFwsID::eFwsTmrMgr; }

// Runnable types; a service runnable type has the value of its service ID.
enum class ERblType : std::int16_t {
    // The types that are not tied to a service take 2750..2754, all below the service values from
    // 3750. toFwcID and isFwRunnable depend on that gap and order.
    eUserRbl = 2750,
    eUTRbl,
    eXTaskRbl,
    eMainXTaskRbl,
    // General framework runnable without a service ID of its own. As 2754 it is the lowest value
    // isFwRunnable accepts, so user, unit test and XTask types must stay below it.
    eFwRbl,
    // From here on the values come from EFwsID and are not in ascending order: eFwDsprRbl is 3752
    // while eFwLogRDRbl, declared later, is 3751. Do not derive a range from the declaration
    // order.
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
// Matters more here because half of the values are borrowed: a service ID renumbered into
// 2750..2754 would collide with a type declared above.
static_assert(fwenum::HasUniqueValues<ERblType>());

// True for the main XTask runnable as well, which is why toLcCompID has to ask for the main one
// first.
constexpr bool isXTaskRunnable(ERblType r_) noexcept {
    return r_ == ERblType::eXTaskRbl || r_ == ERblType::eMainXTaskRbl;
}
constexpr bool isMainXTaskRunnable(ERblType r_) noexcept { return r_ == ERblType::eMainXTaskRbl; }
// Accepts eFwRbl (2754) and all service runnable types (3750..3754). The types 2750..2753 give
// false.
constexpr bool isFwRunnable(ERblType r_) noexcept { return tasktools_detail::AtLeast(r_, ERblType::eFwRbl); }
constexpr bool isFwRootRunnable(ERblType r_) noexcept { return r_ == ERblType::eFwRootRbl; }
constexpr bool isFwDispatcherRunnable(ERblType r_) noexcept { return r_ == ERblType::eFwDsprRbl; }
constexpr bool isFwProcessMgrRunnable(ERblType r_) noexcept { return r_ == ERblType::eFwProcMgrRbl; }
constexpr bool isFwLogRDRunnable(ERblType r_) noexcept { return r_ == ERblType::eFwLogRDRbl; }
constexpr bool isFwTimerMgrRunnable(ERblType r_) noexcept { return r_ == ERblType::eFwTmrMgrRbl; }
// The service ID of the same value; none below eFwRootRbl.
constexpr std::optional<EFwsID> toFwcID(ERblType r_) noexcept {
    // Filters out everything without a service ID. eFwRbl is a framework runnable, yet 2754 is
    // below 3750, so it yields an empty optional too.
    if (fwenum::ToInt(r_) < fwenum::ToInt(ERblType::eFwRootRbl)) return std::nullopt;
    // Works by number alone: eFwLogRDRbl is 3751 and becomes eSvcLogRD. A new service runnable
    // type therefore needs its value taken from an EFwsID member.
    return fwenum::FromValue<EFwsID>(fwenum::ToInt(r_));
}
// Maps a runnable type to its lifecycle component by testing from the most specific predicate to
// the most general. The order is part of the result, since several predicates are true for the
// same type.
constexpr ELcCompID toLcCompID(ERblType r_) noexcept {
    // Has to come before the next test, because isXTaskRunnable is also true for eMainXTaskRbl and
    // would turn it into eXTask.
    if (isMainXTaskRunnable(r_)) return ELcCompID::eMainXTask;
    if (isXTaskRunnable(r_)) return ELcCompID::eXTask;
    if (isFwRootRunnable(r_)) return ELcCompID::eFwRoot;
    if (isFwDispatcherRunnable(r_)) return ELcCompID::eFwDspr;
    if (isFwProcessMgrRunnable(r_)) return ELcCompID::eProcMgr;
    if (isFwLogRDRunnable(r_)) return ELcCompID::eFwLogRD;
    if (isFwTimerMgrRunnable(r_)) return ELcCompID::eTmrMgr;
    // Reached only by framework types that none of the tests above claimed, such as eFwRbl. Placed
    // earlier it would swallow the root, dispatcher and manager types, since isFwRunnable is true
    // for them as well.
    if (isFwRunnable(r_)) return ELcCompID::eFwSrv;
    // Remaining types, namely eUserRbl and eUTRbl, share the miscellaneous component.
    return ELcCompID::eMiscComp;
}

// ===========================================================================
// Task rights
// ===========================================================================

// Rights mask of a task: the kind bits (core task, application task) and the
// special rights. Bits 5..13 make a mask invalid; bits above 15 are not examined.
enum class ETaskRightFlag : std::uint32_t {
    eNone = 0,
    // Kind bit 15. A valid core task mask has this bit and not bit 14; the two kinds exclude each
    // other in the validity checks below.
    eCoreTask = 0x8000,
    eAppTask = 0x4000,
    // The special rights start at bit 0 and run to bit 4 (0x0010). A new one would take a bit from
    // 5..13 and becomes valid once it is entered in the traits table.
    eXTaskTask = 0x0001,
    eUTTask = 0x0002,
    eErrorObserver = 0x0004,
    eDieXcpTarget = 0x0008,
    eDieXcpDelegateTarget = 0x0010,
};

template <>
struct FwEnumTraits<ETaskRightFlag> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    // Also the source for AllInvalidFlagsMask: a flag declared above but left out of this table
    // would be treated as an invalid bit.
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
    // Not constexpr, since a foreign flag is reported at run time; the predicates built on it are
    // therefore plain inline functions.
    return EBitMask::IsEnumBitFlagSet(trMask_, trFlags_);
}
template <BitFlagEnum F>
bool IsTaskRightFlagSet(ETaskRightFlag trMask_, const std::vector<F>& trFlags_) {
    return EBitMask::IsEnumBitFlagSet(trMask_, trFlags_);
}
// The bits of 0xFFFF that no member names: 0x3FE0.
constexpr ETaskRightFlag AllInvalidFlagsMask() noexcept {
    // Starts with all 16 low bits suspect and clears the ones that have a name. The named bits add
    // up to 0xC01F, which leaves 0x3FE0.
    std::uint32_t m = 0xFFFF;
    for (const auto& e : FwEnumTraits<ETaskRightFlag>::kMembers) {
        if (e.value != ETaskRightFlag::eNone) m &= ~static_cast<std::uint32_t>(e.value);
    }
    return static_cast<ETaskRightFlag>(m);
}
// Called with VFE_00314 by AddAppTaskRightFlag, which then returns an empty optional; the report
// comes in addition to the result and does not replace it.
void ReportRightsMisuse(EFwErrorCode errCode_);
}  // namespace tasktools_detail

// Looks at the kind bit only and does not validate the mask; IsValidCoreTaskRightMask does the
// stricter test.
inline bool hasCoreTaskRight(ETaskRightFlag m_) {
    return tasktools_detail::IsTaskRightFlagSet(m_, ETaskRightFlag::eCoreTask);
}
// True also for a mask without either kind bit.
inline bool hasAppTaskRight(ETaskRightFlag m_) {
    // Defined as the opposite of hasCoreTaskRight, so exactly one of the two is true for any mask.
    // With both kind bits set (0xC000) the core task side wins and this gives false.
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
// One of the two die exception rights is enough. eErrorObserver does not count here: a mask of
// 0x8004 gives false, 0x8008 and 0x8010 give true.
inline bool hasForeignErrorListnerTaskRight(ETaskRightFlag m_) {
    return hasDieXcpTargetTaskRight(m_) || hasDieExceptionDelegateTargetTaskRight(m_);
}

// Holds the kind bit and no special right (0x8000), which passes IsValidCoreTaskRightMask.
constexpr ETaskRightFlag CoreTaskRightDefaultMask() noexcept { return ETaskRightFlag::eCoreTask; }
// Holds only 0x4000. Start application task masks from this value, because AddAppTaskRightFlag
// does not supply the kind bit itself.
constexpr ETaskRightFlag AppTaskRightDefaultMask() noexcept { return ETaskRightFlag::eAppTask; }

// No bit of 5..13 set.
inline bool IsValidTaskRightMask(ETaskRightFlag trMask_) {
    // Example: 0x8020 has bit 5 set, and 0x8020 & 0x3FE0 is 0x0020, so the mask is refused. 0x8011
    // gives 0 and passes. The empty mask passes as well, since no kind bit is demanded here.
    return (trMask_ & tasktools_detail::AllInvalidFlagsMask()) == ETaskRightFlag::eNone;
}
// Valid, eCoreTask set and eAppTask clear.
inline bool IsValidCoreTaskRightMask(ETaskRightFlag trMask_) {
    // The kind bits are tested separately because the general check accepts both of them. 0x8004
    // passes; 0xC000 fails on eAppTask and 0x0004 fails for want of eCoreTask.
    return IsValidTaskRightMask(trMask_) && EBitMask::IsEnumBitFlagSet(trMask_, ETaskRightFlag::eCoreTask) &&
           !EBitMask::IsEnumBitFlagSet(trMask_, ETaskRightFlag::eAppTask);
}
// Valid, eAppTask set and eCoreTask clear.
inline bool IsValidAppTaskRightMask(ETaskRightFlag trMask_) {
    // Mirror image of the core task check, so no mask satisfies both. 0x4001 passes, 0xC001 does
    // not.
    return IsValidTaskRightMask(trMask_) && EBitMask::IsEnumBitFlagSet(trMask_, ETaskRightFlag::eAppTask) &&
           !EBitMask::IsEnumBitFlagSet(trMask_, ETaskRightFlag::eCoreTask);
}

// The mask with eCoreTask and the flags added; none for a flag of another
// enumeration (FE_00425). An eAppTask already there stays.
template <BitFlagEnum F>
[[nodiscard]] std::optional<ETaskRightFlag> AddCoreTaskRightFlag(ETaskRightFlag trMask_, F trFlags_) {
    // The kind bit is merged in before the flags are added, so the starting mask may be empty:
    // eNone with eErrorObserver gives 0x8004. Starting from 0x4000 gives 0xC004, which neither
    // kind check accepts.
    return EBitMask::AddEnumBitFlag(trMask_ | ETaskRightFlag::eCoreTask, trFlags_);
}
template <BitFlagEnum F>
[[nodiscard]] std::optional<ETaskRightFlag> AddCoreTaskRightFlag(ETaskRightFlag trMask_,
                                                                 const std::vector<F>& trFlags_) {
    // The kind bit is again set first, then the whole list is added in one step.
    return EBitMask::AddEnumBitFlag(trMask_ | ETaskRightFlag::eCoreTask, trFlags_);
}
// The mask with the flags added (eAppTask is not added); none, reported with
// VFE_00314, for a mask holding eCoreTask, and none for a flag of another
// enumeration (FE_00425).
template <BitFlagEnum F>
[[nodiscard]] std::optional<ETaskRightFlag> AddAppTaskRightFlag(ETaskRightFlag trMask_, F trFlags_) {
    // Refuses a core task mask before anything is added, so that application rights are not mixed
    // into it. The two causes of an empty result differ only in the reported code.
    if (tasktools_detail::IsTaskRightFlagSet(trMask_, ETaskRightFlag::eCoreTask)) {
        tasktools_detail::ReportRightsMisuse(EFwErrorCode::VFE_00314);
        return std::nullopt;
    }
    // Example: AppTaskRightDefaultMask() with eXTaskTask gives 0x4001. Starting from eNone the
    // result would be 0x0001, which IsValidAppTaskRightMask refuses for lack of the kind bit.
    return EBitMask::AddEnumBitFlag(trMask_, trFlags_);
}
template <BitFlagEnum F>
[[nodiscard]] std::optional<ETaskRightFlag> AddAppTaskRightFlag(ETaskRightFlag trMask_,
                                                                const std::vector<F>& trFlags_) {
    // Same guard as in the overload for one flag. It is applied to the incoming mask before the
    // list is looked at.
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
    // Zero means no phase applies. Both MapToTaskExecutionPhaseID functions return it for input
    // they cannot map.
    eNA = 0,
    eDummyRunningAutoEnclThread = 11,
    eRunningNonDrivingXTaskSyncThread,
    eRunningNonDrivingXTaskASyncThread,
    eFwHandling = 21,
    // Runnable phases occupy 31..38. isRunnableExecution uses eRblSetup and eRblMisc as its
    // bounds, so a new runnable phase has to go between them.
    eRblSetup = 31,
    eRblTeardown,
    eRblRun,
    eRblProcIntMsg,
    eRblProcIntQueue,
    eRblProcExtMsg,
    eRblProcExtQueue,
    eRblMisc,
    // XTask phases occupy 41..45 and form the top block, because isXTaskExecution accepts
    // everything from here up. ETaskApiContextID copies these values.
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
// Covers 31..38 and thus only the runnable's own phases. The XTask phases from 41 on are tested by
// isXTaskExecution; no phase satisfies both.
constexpr bool isRunnableExecution(ETaskXPhaseID p_) noexcept {
    return tasktools_detail::InRange(p_, ETaskXPhaseID::eRblSetup, ETaskXPhaseID::eRblMisc);
}
// Open at the top: a phase added behind eXTaskProcExtMsg would count as XTask execution without
// any change here.
constexpr bool isXTaskExecution(ETaskXPhaseID p_) noexcept {
    return tasktools_detail::AtLeast(p_, ETaskXPhaseID::eXTaskSetup);
}

// Application-callback context of a task; each value is that of its phase.
enum class ETaskApiContextID : std::int8_t {
    eDontCare = static_cast<std::int8_t>(ETaskXPhaseID::eNA),
    eSetup = static_cast<std::int8_t>(ETaskXPhaseID::eXTaskSetup),
    eTeardown = static_cast<std::int8_t>(ETaskXPhaseID::eXTaskTeardown),
    eRun = static_cast<std::int8_t>(ETaskXPhaseID::eXTaskRun),
    // The context is named after a queue while the phase it copies is named after a message; the
    // shared value is 44. The next pair shares 45.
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
// True for 44 and 45. Teardown is 42 and therefore below eRun (43), so it is excluded although it
// is the later step in a task's life. Both queue contexts have to keep values above eRun.
constexpr bool isProcessingQueue(ETaskApiContextID c_) noexcept {
    return tasktools_detail::Above(c_, ETaskApiContextID::eRun);
}

enum class EProcessingFeasibilityID : std::int16_t {
    // The states run from 440 to 446, and each has a predicate of its own that compares for
    // equality.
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
// Matches the single state eUnfeasible (441). The abort, cease and lifecycle states also differ
// from eFeasible but give false here, so a test for any obstacle has to be written as !isFeasible.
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
    // Bookmarks form two blocks with the same order of operations: requests at 31..34 and begun
    // actions at 74..77. The two predicates below rely on start being first and join being last in
    // each block.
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

// Accepts 31..34. eNA and the begin action bookmarks lie outside, so at most one of the two
// predicates is true.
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
    // The value is also the bit position of the callback's tag in EUTaskApiFuncTag. Renumbering
    // the first three members changes the tag values.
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
    // Derived from the IDs, which gives 1 for run, 2 for setup and 4 for teardown. The unsigned 1u
    // keeps the shift in unsigned arithmetic.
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

// Any set bit is enough, so a combined mask such as 3 gives true as well; the parameter does not
// have to be a single tag.
constexpr bool isXTaskExecutionAPI(EUTaskApiFuncTag t_) noexcept { return t_ != EUTaskApiFuncTag::eNone; }
// Name of the callback of the lowest set bit. Throws std::invalid_argument
// for a value without a set bit.
std::string functionName(EUTaskApiFuncTag t_);
// Compares whole values, so only a single tag finds its phase: 2 gives eXTaskSetup, while 3 (run
// and setup together) ends in the default branch. Unlike functionName it does not throw for eNone
// but returns eNA.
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
    // The mask comes first and the tag second. With a mask of 3, the setup tag (2) gives true and
    // the teardown tag (4) gives false.
    return EBitMask::IsEnumBitFlagSet(eApiMask_, apiFTag_);
}
// This wrapper and the two after it pass a tag of the mask's own enumeration, so the report for a
// foreign tag does not arise.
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
    // Masks are built step by step: eNone with the run tag gives 1, and adding the setup tag gives
    // 3. Each step returns a new optional that has to be unpacked for the next one.
    return EBitMask::AddEnumBitFlag(eApiMask_, apiFTag_);
}

enum class ETaskSelfCheckResultID : std::int8_t {
    // Results are ordered by severity from eScrOK upwards, and isScrNOK depends on that. A new
    // failure result has to be placed above eScrOK.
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

// True for eScrStop (2) and eScrAbort (3). eScrNA is 0 and gives false, so a result that is not a
// failure need not be eScrOK.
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
    // Values count up from 0 and serve as bit positions for RblBit. The cease callbacks and the
    // error handler callback come last, at 9..11, which isRunnableExecutionAPI relies on.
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
    // Declared as eEnum, unlike the integer enumerations around it, so its members are not meant
    // to be compared with plain numbers.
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
// Example: ePrepareCeasing is 9 and gives 0x0200. The result has 16 bits, so the ID must not
// exceed 15; 16 would be cut to 0, the value of eNone.
constexpr std::uint16_t RblBit(ERblApiID id_) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(id_)); }
}  // namespace tasktools_detail

// Bit n stands for the callback of ERblApiID value n.
enum class ERblApiFuncTag : std::uint16_t {
    eNone = 0,
    // The tags take bits 0..11, from 0x0001 to 0x0800, and follow the IDs automatically. A new
    // callback needs its ID, its tag here and an entry in both traits tables.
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
    // The bound is 0x0200, so 0x0001..0x01FF pass. A mask that mixes in a cease tag, such as
    // 0x0201, fails even though it also contains an execution callback.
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
    // Matches the complete value, so callers pass one tag and not an API mask. With bUTask_ the
    // phase moves from the runnable block to the XTask block wherever a counterpart exists:
    // eRFTProcessExternalMsg gives 36 without it and 45 with it.
    switch (t_) {
        case T::eRFTRunExecutable:
            return bUTask_ ? P::eXTaskRun : P::eRblRun;
        case T::eRFTSetUpExecutable:
            return bUTask_ ? P::eXTaskSetup : P::eRblSetup;
        case T::eRFTTearDownExecutable:
            return bUTask_ ? P::eXTaskTeardown : P::eRblTeardown;
        // Ignores bUTask_, because the XTask block has no miscellaneous phase. The run progress
        // notification below shares this phase, so the phase alone does not tell the two callbacks
        // apart.
        case T::eRFTOnTimeoutExpired:
            return P::eRblMisc;
        case T::eRFTProcessExternalMsg:
            return bUTask_ ? P::eXTaskProcExtMsg : P::eRblProcExtMsg;
        case T::eRFTProcessInternalMsg:
            return bUTask_ ? P::eXTaskProcIntMsg : P::eRblProcIntMsg;
        // Queue callbacks keep the runnable phases (37 here, 35 for the internal queue) even for
        // an application task, since the XTask block has phases for single messages only.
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
    // Overload for runnable masks, chosen by the type of the mask. With a mask of 0x0003 the setup
    // tag (0x0002) gives true and the teardown tag (0x0004) gives false.
    return EBitMask::IsEnumBitFlagSet(eApiMask_, apiFTag_);
}
// The wrappers from here to IsEnabledRunCeaseIteration each test one bit of the mask. They say
// whether a callback is enabled, not whether it is running.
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
// The cease callbacks are enabled through the same mask as the execution callbacks, although
// isRunnableExecutionAPI does not count them as such.
inline bool IsEnabledPrepareCeasing(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTPrepareCeasing);
}
inline bool IsEnabledRunCeaseIteration(ERblApiFuncTag m_) {
    return IsEnabledApiFunction(m_, ERblApiFuncTag::eRFTRunCeaseIteration);
}
// The mask with the tag added; none for a tag of another enumeration (FE_00425).
template <BitFlagEnum F>
[[nodiscard]] std::optional<ERblApiFuncTag> AddApiFuncTag(ERblApiFuncTag eApiMask_, F apiFTag_) {
    // Example: 0x0001 with eRFTProcessExternalQueue (0x0040) gives 0x0041. The mask passed in is
    // not changed, so the returned optional has to be used.
    return EBitMask::AddEnumBitFlag(eApiMask_, apiFTag_);
}

// The empty mask callers start from: DefaultApiMask<ERblApiFuncTag>().
template <class E>
requires(std::same_as<E, ERblApiFuncTag> || std::same_as<E, EUTaskApiFuncTag>) constexpr E DefaultApiMask() noexcept {
    // The enumeration must be named in the call, as there is no argument to deduce it from, and
    // the constraint admits only the two tag enumerations. The value has no bit set, so
    // functionName throws for it until a tag has been added.
    return E::eNone;
}

enum class ERunProgressID : std::int16_t {
    // Progress values run from 220 to 224 in the order in which the steps complete. isPostRunPhase
    // compares by that order, so a new step has to be inserted at its place in the sequence.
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
// True for eExecuteTeardownDone (223) and eRunDone (224). eExecuteRunDone (222) itself gives
// false, because the comparison is strict.
constexpr bool isPostRunPhase(ERunProgressID p_) noexcept {
    return tasktools_detail::Above(p_, ERunProgressID::eExecuteRunDone);
}

enum class ERblExecStepID : std::int16_t {
    // Steps run from 3821 to 3830. Here teardown comes before run, so the numbers do not give the
    // order of execution and should be compared for equality only.
    eSetUpExecutable = 3821,
    eTeardownExecutable,
    eRunExecutable,
    eCustomManagedExternalQueue,
    eAutoManagedExternalQueue,
    // In the names with _By_, the part in front is the queue handling and the part behind it is
    // the step that drives it, which keeps the same handling distinguishable under different
    // drivers.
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

}  // namespace trte
