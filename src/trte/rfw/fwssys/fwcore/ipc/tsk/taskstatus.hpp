#pragma once

// Status record of a task: its current state (one of seventeen), held under
// the task-state mutex it shares with its task and reconciled with the
// liveness of the task's host thread on every read. Any thread; a thread that
// holds the task-state mutex may call it (the mutex is recursive).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class Mutex;
class PyThread;
class TaskIdentity;

// The task states (TaskStatus::EState), in this order.
enum class ETaskState : std::int8_t {
    eInitialized = 0,
    ePendingRun,
    eRunning,
    eDone,
    eCanceled,
    eFailed,
    ePendingStopRequest,
    ePendingCancelRequest,
    eProcessingCanceled,
    eProcessingStopped,
    eFailedByXCmdReturn,
    eRunProgressAborted,
    ePreRunAborted,
    eSetupAborted,
    eProcessingAborted,
    eTeardownAborted,
    eTimerProcessingAborted,
};

template <>
struct FwEnumTraits<ETaskState> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ETaskState, eInitialized),
        TRTE_FWENUM_MEMBER(ETaskState, ePendingRun),
        TRTE_FWENUM_MEMBER(ETaskState, eRunning),
        TRTE_FWENUM_MEMBER(ETaskState, eDone),
        TRTE_FWENUM_MEMBER(ETaskState, eCanceled),
        TRTE_FWENUM_MEMBER(ETaskState, eFailed),
        TRTE_FWENUM_MEMBER(ETaskState, ePendingStopRequest),
        TRTE_FWENUM_MEMBER(ETaskState, ePendingCancelRequest),
        TRTE_FWENUM_MEMBER(ETaskState, eProcessingCanceled),
        TRTE_FWENUM_MEMBER(ETaskState, eProcessingStopped),
        TRTE_FWENUM_MEMBER(ETaskState, eFailedByXCmdReturn),
        TRTE_FWENUM_MEMBER(ETaskState, eRunProgressAborted),
        TRTE_FWENUM_MEMBER(ETaskState, ePreRunAborted),
        TRTE_FWENUM_MEMBER(ETaskState, eSetupAborted),
        TRTE_FWENUM_MEMBER(ETaskState, eProcessingAborted),
        TRTE_FWENUM_MEMBER(ETaskState, eTeardownAborted),
        TRTE_FWENUM_MEMBER(ETaskState, eTimerProcessingAborted),
    };
};
static_assert(fwenum::HasUniqueValues<ETaskState>());

namespace taskstatus_detail {
constexpr std::int64_t V(ETaskState s_) noexcept { return fwenum::ToInt(s_); }
}  // namespace taskstatus_detail

// Predicates of a state; all bounds strict.
constexpr bool isStarted(ETaskState s_) noexcept {
    using taskstatus_detail::V;
    return V(s_) > V(ETaskState::eInitialized);
}
constexpr bool isPendingRun(ETaskState s_) noexcept { return s_ == ETaskState::ePendingRun; }
constexpr bool isRunning(ETaskState s_) noexcept { return s_ == ETaskState::eRunning; }
constexpr bool isDone(ETaskState s_) noexcept { return s_ == ETaskState::eDone; }
constexpr bool isCanceled(ETaskState s_) noexcept { return s_ == ETaskState::eCanceled; }
constexpr bool isFailed(ETaskState s_) noexcept { return s_ == ETaskState::eFailed; }
constexpr bool isTerminated(ETaskState s_) noexcept {
    using taskstatus_detail::V;
    return V(ETaskState::eRunning) < V(s_) && V(s_) < V(ETaskState::ePendingStopRequest);
}
constexpr bool isTerminating(ETaskState s_) noexcept {
    using taskstatus_detail::V;
    return V(s_) > V(ETaskState::eFailed);
}
constexpr bool isPendingStopRequest(ETaskState s_) noexcept { return s_ == ETaskState::ePendingStopRequest; }
constexpr bool isPendingCancelRequest(ETaskState s_) noexcept { return s_ == ETaskState::ePendingCancelRequest; }
constexpr bool isStopping(ETaskState s_) noexcept {
    using taskstatus_detail::V;
    return V(ETaskState::eFailed) < V(s_) && V(s_) < V(ETaskState::eFailedByXCmdReturn);
}
constexpr bool isCanceling(ETaskState s_) noexcept {
    using taskstatus_detail::V;
    return V(ETaskState::ePendingStopRequest) < V(s_) && V(s_) < V(ETaskState::eProcessingStopped);
}
constexpr bool isAborting(ETaskState s_) noexcept {
    using taskstatus_detail::V;
    return V(s_) > V(ETaskState::eProcessingStopped);
}

// What the status record reads of its task. The abstract core task implements
// it; the record calls it with the task-state mutex held, so no member may
// wait for another task.
class ITaskStatusOwner {
public:
    virtual ~ITaskStatusOwner() = default;
    // The task's host thread, or null.
    virtual std::shared_ptr<PyThread> dHThrd() const = 0;
    // Whether the task drives an execution unit (a runnable).
    virtual bool hasExecutionUnit() const = 0;
    // The task's identity record, or null.
    virtual std::shared_ptr<TaskIdentity> taskIdentity() const = 0;
    // Whether the task encloses an existing host thread.
    virtual bool isEnclosingPyThread() const = 0;
    // Whether the task's host thread is alive; false without one. The
    // default reads dHThrd(); a task that holds its host thread where it is
    // read without a lock answers from there.
    virtual bool _isHostThreadUp() const;
    // The UID its changes are told under (none without identity). The
    // default reads taskIdentity().
    virtual std::optional<std::int64_t> _changeKey() const;
};

class TaskStatus : public AbsSlotsObject {
public:
    using EState = ETaskState;

    // taskInst_ is an observer: the owning task outlives the record and cleans
    // it up with itself. A null mutex or an initial state that is no member is
    // reported as bad use (FE_00103) and leaves an invalid record.
    TaskStatus(const ITaskStatusOwner* taskInst_, std::shared_ptr<Mutex> mtx_,
               std::optional<EState> eStateID_ = std::nullopt);
    ~TaskStatus() override;

    // Any thread; no lock.
    bool isValid() const { return valid_.load(); }

    // Any thread. One state read each; false on an invalid record.
    bool isStarted() const;
    bool isPendingRun() const;
    bool isRunning() const;
    bool isDone() const;
    bool isCanceled() const;
    bool isFailed() const;
    bool isTerminated() const;
    bool isTerminating() const;
    bool isPendingStopRequest() const;
    bool isPendingCancelRequest() const;
    bool isStopping() const;
    bool isCanceling() const;
    bool isAborting() const;

    // Any thread. None on an invalid record.
    std::optional<EState> _GetStateID() const;
    // Any thread. Read, request filter and store are one step under the
    // task-state mutex: a stop or cancel request over a state from
    // ePendingStopRequest on is dropped. The state in force afterwards; the
    // argument itself on an invalid record or for a value that is no member
    // (reported as bad use).
    EState _SetGetStateID(EState eNewStateID_);
    // The owner, any thread. The owner's host thread (null: none), for the reads
    // that take no lock: they look at it instead of calling the owner, which
    // may be on its way out. The record holds each thread it was given.
    void _SetHostThread(std::shared_ptr<PyThread> hthrd_);

protected:
    // The current state's compact name; the empty text on an invalid record.
    std::optional<std::string> _ToString() const override;
    // Under the task-state mutex; the mutex itself belongs to the task.
    void _CleanUp() override;

private:
    // The state, none on an invalid record. Takes the mutex and may correct
    // the state to eDone.
    std::optional<EState> GetState_() const;
    // Whether a read of cur_ may have to correct it (see ReadState_). Caller
    // holds ma_: the owner is asked.
    bool MayCorrect_(EState cur_) const;
    // As MayCorrect_ without ma_ and without a call to the owner: true also
    // when the host thread is not known here.
    bool MayCorrectUnlocked_(EState cur_) const;
    // Caller holds ma_.
    std::optional<EState> ReadState_() const;
    // Caller holds ma_.
    void UpdateState_(EState newState_) const;
    template <bool (*P)(ETaskState)>
    bool Is_() const;

    // Set once by the constructor; a cleaned-up record keeps the mutex for
    // late readers and answers through valid_.
    std::shared_ptr<Mutex> ma_;
    std::atomic<const ITaskStatusOwner*> t_{nullptr};  // changed under ma_
    mutable std::atomic<std::int32_t> ai_{0};          // the state's value; changed under ma_
    std::atomic<bool> valid_{false};           // changed under ma_
    std::atomic<const PyThread*> h_{nullptr};  // the owner's host thread, held in hk_
    HostMutex hm_;                             // leaf
    std::vector<std::shared_ptr<PyThread>> hk_ TRTE_GUARDED_BY(hm_);
};

}  // namespace trte
