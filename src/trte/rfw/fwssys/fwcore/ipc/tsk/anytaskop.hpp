#pragma once

// Pre-check of a task operation (start, restart, stop, cancel, join): the
// operation is classified against the task's current state and against the
// task's host thread as seen from the calling thread, as refused, ignorable,
// synchronous or asynchronous. One object is used by one thread at a time
// (its creator, or the operation it is handed to); its fields sit under a
// small lock all the same, so a late reader sees a cleaned-up object.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class TaskStatus;
enum class ETaskState : std::int8_t;

// The requested task operation.
enum class EAnyTaskOpID : std::int8_t {
    eStart = 0,
    eRestart = 1,
    eStop = 2,
    eCancel = 3,
    eJoin = 4,
};

template <>
struct FwEnumTraits<EAnyTaskOpID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EAnyTaskOpID, eStart),  TRTE_FWENUM_MEMBER(EAnyTaskOpID, eRestart),
        TRTE_FWENUM_MEMBER(EAnyTaskOpID, eStop),   TRTE_FWENUM_MEMBER(EAnyTaskOpID, eCancel),
        TRTE_FWENUM_MEMBER(EAnyTaskOpID, eJoin),
    };
};
static_assert(fwenum::HasUniqueValues<EAnyTaskOpID>());

constexpr bool isStart(EAnyTaskOpID o_) noexcept { return o_ == EAnyTaskOpID::eStart; }
constexpr bool isRestart(EAnyTaskOpID o_) noexcept { return o_ == EAnyTaskOpID::eRestart; }
constexpr bool isStop(EAnyTaskOpID o_) noexcept { return o_ == EAnyTaskOpID::eStop; }
constexpr bool isCancel(EAnyTaskOpID o_) noexcept { return o_ == EAnyTaskOpID::eCancel; }
constexpr bool isJoin(EAnyTaskOpID o_) noexcept { return o_ == EAnyTaskOpID::eJoin; }

// The outcome of a classification.
enum class EAnyTaskOpCTID : std::int8_t {
    eNA = -1,     // not applicable: refused
    eIgnore = 0,  // nothing to do
    eSyncOP = 1,
    eASyncOP = 2,
};

template <>
struct FwEnumTraits<EAnyTaskOpCTID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EAnyTaskOpCTID, eNA),
        TRTE_FWENUM_MEMBER(EAnyTaskOpCTID, eIgnore),
        TRTE_FWENUM_MEMBER(EAnyTaskOpCTID, eSyncOP),
        TRTE_FWENUM_MEMBER(EAnyTaskOpCTID, eASyncOP),
    };
};
static_assert(fwenum::HasUniqueValues<EAnyTaskOpCTID>());

constexpr bool isNotApplicable(EAnyTaskOpCTID c_) noexcept { return c_ == EAnyTaskOpCTID::eNA; }
constexpr bool isIgnorable(EAnyTaskOpCTID c_) noexcept { return c_ == EAnyTaskOpCTID::eIgnore; }
constexpr bool isSynchronous(EAnyTaskOpCTID c_) noexcept { return c_ == EAnyTaskOpCTID::eSyncOP; }
constexpr bool isASynchronous(EAnyTaskOpCTID c_) noexcept { return c_ == EAnyTaskOpCTID::eASyncOP; }

// Holds the task's status record and host thread (shared, never cleaned up
// by it). A pre-check handed on as tskOpPCheck_ stays its maker's, who cleans
// it up.
class AnyTaskOpPreCheck : public AbsSlotsObject {
public:
    // Classifies once. An operation that is no member, a null status record or
    // a null host thread (tested in this order) is reported as bad use
    // (FE_00103) and leaves the object cleaned up, without a classification.
    AnyTaskOpPreCheck(EAnyTaskOpID taskOpID_, std::shared_ptr<TaskStatus> tskState_, PyThreadPtr dhThrd_,
                      bool bEnclHThrd_, bool bReportErr_ = true);
    AnyTaskOpPreCheck(const AnyTaskOpPreCheck&) = delete;
    AnyTaskOpPreCheck& operator=(const AnyTaskOpPreCheck&) = delete;
    ~AnyTaskOpPreCheck() override = default;

    // Classifies again against the state at the time of the call; a given
    // operation replaces the stored one. eNA without a report and without a
    // store once cleaned up; an operation that is no member is reported as bad
    // use and leaves operation and result. A refusal of the decision rules is
    // reported as VUE_00012 when bReportErr_ is true, every time.
    EAnyTaskOpCTID Update(std::optional<EAnyTaskOpID> taskOpID_ = std::nullopt, bool bReportErr_ = true);

    // False once cleaned up; otherwise the predicate of the stored result.
    bool isNotApplicable() const;
    bool isIgnorable() const;
    bool isSynchronous() const;
    bool isASynchronous() const;

    // Any thread. True only for a host thread that is neither the calling
    // thread nor the start-up thread.
    static bool IsJoinableHostThread(const PyThreadPtr& hostThrd_);

protected:
    // "<operation> <result>" through eMisc_Shared_FmtStr_001; none once cleaned up.
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    std::optional<EAnyTaskOpCTID> Result_() const;
    // The decision rules for a current state.
    static EAnyTaskOpCTID Classify_(EAnyTaskOpID op_, ETaskState st_, const PyThreadPtr& dht_);

    mutable HostMutex m_;
    std::optional<EAnyTaskOpID> id_ TRTE_GUARDED_BY(m_);      // requested operation
    std::optional<EAnyTaskOpCTID> idct_ TRTE_GUARDED_BY(m_);  // latest result
    std::shared_ptr<TaskStatus> tst_ TRTE_GUARDED_BY(m_);     // status record
    PyThreadPtr dht_ TRTE_GUARDED_BY(m_);                     // host thread
    std::optional<bool> bE_ TRTE_GUARDED_BY(m_);              // enclosed-host-thread flag, kept only
};

}  // namespace trte
