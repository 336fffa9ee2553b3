#pragma once

// Definitions the life-cycle components share: the shut-down requests, the
// operation-mode bit flags, and the records the life-cycle delegate hands out
// on the calling task and the framework root. The enumerations are immutable
// values (any thread); each record says per member who may call it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/iflcres.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class CoreTaskError;
class IUTaskConn;
class Mutex;
class TaskIdentity;

// ===========================================================================
// Shut-down requests
// ===========================================================================

// Kinds of shut-down request; members equal only themselves.
enum class ELcSDRequest : std::int32_t {
    eRLcFailure = 40,
    eRPreShutdown = 51,
    eRShutdown = 52,
};

template <>
struct FwEnumTraits<ELcSDRequest> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELcSDRequest, eRLcFailure),
        TRTE_FWENUM_MEMBER(ELcSDRequest, eRPreShutdown),
        TRTE_FWENUM_MEMBER(ELcSDRequest, eRShutdown),
    };
};
static_assert(fwenum::HasUniqueValues<ELcSDRequest>());

constexpr bool isFailureHandling(ELcSDRequest r_) noexcept { return r_ == ELcSDRequest::eRLcFailure; }
constexpr bool isPreShutdown(ELcSDRequest r_) noexcept { return r_ == ELcSDRequest::eRPreShutdown; }
constexpr bool isShutdown(ELcSDRequest r_) noexcept { return r_ == ELcSDRequest::eRShutdown; }

// ===========================================================================
// Operation-mode bit flags
// ===========================================================================

namespace lcdelegatedefs_detail {
constexpr std::uint8_t OpModeBit(ELcOperationModeID m_) noexcept {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(fwenum::ToInt(m_)));
}
}  // namespace lcdelegatedefs_detail

// One bit per active operation mode, at the position of the mode's ID; a
// mask is any combination of them.
enum class ELcOpModeBitFlag : std::uint8_t {
    ebfIdle = static_cast<std::uint8_t>(EBitMask::eNone),
    ebfLcNormal = lcdelegatedefs_detail::OpModeBit(ELcOperationModeID::eLcNormal),
    ebfLcPreShutdown = lcdelegatedefs_detail::OpModeBit(ELcOperationModeID::eLcPreShutdown),
    ebfLcShutdown = lcdelegatedefs_detail::OpModeBit(ELcOperationModeID::eLcShutdown),
};

template <>
struct FwEnumTraits<ELcOpModeBitFlag> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELcOpModeBitFlag, ebfIdle),
        TRTE_FWENUM_MEMBER(ELcOpModeBitFlag, ebfLcNormal),
        TRTE_FWENUM_MEMBER(ELcOpModeBitFlag, ebfLcPreShutdown),
        TRTE_FWENUM_MEMBER(ELcOpModeBitFlag, ebfLcShutdown),
    };
};
static_assert(fwenum::HasUniqueValues<ELcOpModeBitFlag>());

// The member name without its first three characters ("LcNormal"); a
// combination joins the names of its flags, lowest first, with '|'. Throws
// std::invalid_argument for a value with a bit that no member names.
std::string compactName(ELcOpModeBitFlag f_);

// By equality: each single flag gives its mode; every other value, the empty
// mask and combinations included, gives eIdle.
constexpr ELcOperationModeID toLcOperationModeID(ELcOpModeBitFlag f_) noexcept {
    if (f_ == ELcOpModeBitFlag::ebfLcNormal) return ELcOperationModeID::eLcNormal;
    if (f_ == ELcOpModeBitFlag::ebfLcPreShutdown) return ELcOperationModeID::eLcPreShutdown;
    if (f_ == ELcOpModeBitFlag::ebfLcShutdown) return ELcOperationModeID::eLcShutdown;
    return ELcOperationModeID::eIdle;
}

// By equality: the pre-shut-down and shut-down flags give their requests;
// every other value none.
constexpr std::optional<ELcSDRequest> toLcShutdownRequest(ELcOpModeBitFlag f_) noexcept {
    if (f_ == ELcOpModeBitFlag::ebfLcPreShutdown) return ELcSDRequest::eRPreShutdown;
    if (f_ == ELcOpModeBitFlag::ebfLcShutdown) return ELcSDRequest::eRShutdown;
    return std::nullopt;
}

// Operations on masks of operation-mode flags. Masks are values: Add and
// Remove return the new mask. A flag of another enumeration is reported by
// EBitMask (FE_00424 for the tests, FE_00425 / FE_00426 for Add / Remove)
// and gives false or none.
namespace lcopmode {

constexpr ELcOpModeBitFlag DefaultMask() noexcept { return ELcOpModeBitFlag::ebfIdle; }

template <BitFlagEnum F>
bool IsBitFlagSet(ELcOpModeBitFlag eOmBitMask_, F eOmBitFlag_) {
    return EBitMask::IsEnumBitFlagSet(eOmBitMask_, eOmBitFlag_);
}
template <BitFlagEnum F>
bool IsBitFlagSet(ELcOpModeBitFlag eOmBitMask_, const std::vector<F>& eOmBitFlag_) {
    return EBitMask::IsEnumBitFlagSet(eOmBitMask_, eOmBitFlag_);
}
inline bool IsNormal(ELcOpModeBitFlag eOmBitMask_) { return IsBitFlagSet(eOmBitMask_, ELcOpModeBitFlag::ebfLcNormal); }
inline bool IsPreShutdown(ELcOpModeBitFlag eOmBitMask_) {
    return IsBitFlagSet(eOmBitMask_, ELcOpModeBitFlag::ebfLcPreShutdown);
}
inline bool IsShutdown(ELcOpModeBitFlag eOmBitMask_) {
    return IsBitFlagSet(eOmBitMask_, ELcOpModeBitFlag::ebfLcShutdown);
}

template <BitFlagEnum F>
std::optional<ELcOpModeBitFlag> AddBitFlag(ELcOpModeBitFlag eOmBitMask_, F eOmBitFlag_) {
    return EBitMask::AddEnumBitFlag(eOmBitMask_, eOmBitFlag_);
}
template <BitFlagEnum F>
std::optional<ELcOpModeBitFlag> AddBitFlag(ELcOpModeBitFlag eOmBitMask_, const std::vector<F>& eOmBitFlag_) {
    return EBitMask::AddEnumBitFlag(eOmBitMask_, eOmBitFlag_);
}
template <BitFlagEnum F>
std::optional<ELcOpModeBitFlag> RemoveBitFlag(ELcOpModeBitFlag eOmBitMask_, F eOmBitFlag_) {
    return EBitMask::RemoveEnumBitFlag(eOmBitMask_, eOmBitFlag_);
}
template <BitFlagEnum F>
std::optional<ELcOpModeBitFlag> RemoveBitFlag(ELcOpModeBitFlag eOmBitMask_, const std::vector<F>& eOmBitFlag_) {
    return EBitMask::RemoveEnumBitFlag(eOmBitMask_, eOmBitFlag_);
}

}  // namespace lcopmode

// ===========================================================================
// Task and delegate information records
// ===========================================================================

// What a TaskInfo reads of its task; the abstract core task implements it.
// Any thread: each query reads the task's own state, whose consistency is the
// task's concern.
class ITaskInfoView {
public:
    virtual ~ITaskInfoView() = default;

    virtual bool isInLcCeaseMode() const = 0;
    // The records; null once the task dropped them.
    virtual std::shared_ptr<TaskIdentity> taskIdentity() const = 0;
    virtual std::shared_ptr<CoreTaskError> taskError() const = 0;
    // Queries of the identity record; false or none without one.
    virtual bool isAutoEnclosed() const = 0;
    virtual bool isEnclosingPyThread() const = 0;
    virtual bool isDrivingXTask() const = 0;
    virtual std::optional<std::int64_t> dtaskUID() const = 0;
    virtual std::optional<std::string> dtaskName() const = 0;
    // Thread UID of the task's host thread; none when invalid.
    virtual std::optional<std::int64_t> threadUID() const = 0;
    // Whether the task's host thread is alive; none once the task dropped it.
    virtual std::optional<bool> isHostThreadAlive() const = 0;
    // Connection of the application task it drives, or null.
    virtual std::shared_ptr<IUTaskConn> _utConn() const = 0;
    virtual std::optional<std::int64_t> xrNumber() const = 0;
    virtual ETaskXPhaseID taskXPhase() const = 0;
};

// Read-only record of one task. It holds the task weakly (a record never keeps
// a task alive) and, for the framework root only, the error-impact sync mutex.
// Any thread: both fields sit under a small mutex, every query takes one
// snapshot of them, so a reader racing with the clean-up gets the defaults of
// an invalid record.
class TaskInfo : public AbsSlotsObject {
public:
    using TaskPtr = std::shared_ptr<ITaskInfoView>;
    using MutexPtr = std::shared_ptr<Mutex>;

    // Checks nothing; a null task makes an invalid record.
    TaskInfo(const TaskPtr& taskInst_, const MutexPtr& mm_);
    TaskInfo(const TaskInfo&) = delete;
    TaskInfo& operator=(const TaskInfo&) = delete;
    ~TaskInfo() override = default;

    // Any thread. Defaults once invalid: false, none, eNA.
    bool isInLcCeaseMode() const;
    // Whether the record holds the error-impact sync mutex (the root's record).
    bool isFwRoot() const;
    bool isAutoEnclosed() const;
    bool isEnclosingPyThread() const;
    bool isDrivingXTask() const;
    std::optional<std::int64_t> dtaskUID() const;
    std::optional<std::string> dtaskName() const;
    std::shared_ptr<CoreTaskError> taskError() const;
    std::shared_ptr<TaskIdentity> taskIdentity() const;
    std::shared_ptr<IUTaskConn> utConn() const;
    std::optional<std::int64_t> xrNumber() const;
    ETaskXPhaseID taskXPhase() const;
    MutexPtr _errorImpactSyncMutex() const;

    // Any thread. No task, or no identity or error record.
    bool _isInvalid() const;
    // Any thread. False without task or identity record, and while the task
    // has no host thread; otherwise whether its host thread is alive.
    bool _isResponsive() const;
    // Any thread. The task, valid or not; null after clean-up or once the
    // task is gone.
    TaskPtr _taskInst() const;

protected:
    // The class name; no task data.
    std::optional<std::string> _ToString() const override;
    // Drops mutex and task; cleans up neither.
    void _CleanUp() override;

private:
    // t_ and m_ as read in one hold.
    struct Snap_ {
        TaskPtr t;
        MutexPtr m;
    };
    Snap_ Snapshot_() const;
    static bool IsInvalid_(const TaskPtr& t_);

    mutable HostMutex mtx_;
    std::weak_ptr<ITaskInfoView> t_ TRTE_GUARDED_BY(mtx_);  // the task
    MutexPtr m_ TRTE_GUARDED_BY(mtx_);                      // the error-impact sync mutex (the root's record)
};

// Delegate information for one request: the calling task's record and,
// unless the caller is the framework root, the root's record. A rejected
// request leaves an empty record. Built and read by the requesting thread
// only.
class ProxyInfo final : public AbsSlotsObject {
public:
    // Never fails: a null task or root record, a root record without task, an
    // invalid or unresponsive caller or root, or (with bIgnoreCeaseMode_
    // false) either in cease mode gives the empty record.
    ProxyInfo(const std::shared_ptr<ITaskInfoView>& curTaskInst_, const std::shared_ptr<TaskInfo>& fwRootTaskInfo_,
              bool bIgnoreCeaseMode_ = true);
    ProxyInfo(const ProxyInfo&) = delete;
    ProxyInfo& operator=(const ProxyInfo&) = delete;
    ~ProxyInfo() override = default;

    // The calling task's record; null when empty.
    const std::shared_ptr<TaskInfo>& curTaskInfo() const { return ci_; }
    // The root's record; null when the caller is the root or the record is empty.
    const std::shared_ptr<TaskInfo>& fwRootInfo() const { return mi_; }

protected:
    // No text of its own: ToString gives the empty text.
    std::optional<std::string> _ToString() const override { return std::nullopt; }
    // Cleans up the caller's record when this record made it; never the root's.
    void _CleanUp() override;

private:
    std::shared_ptr<TaskInfo> ci_;  // owned when mi_ is set, else the root's
    std::shared_ptr<TaskInfo> mi_;  // borrowed from the delegate
};

}  // namespace trte
