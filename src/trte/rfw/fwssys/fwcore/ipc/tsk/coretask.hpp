#pragma once

// Core task: the concrete framework task with one host thread (its own, or an
// existing thread it encloses) driving one runnable. Built by the factory
// _CreateTask (or a derived class's factory through _ConstructTask), started,
// stopped, cancelled and joined on request of the task manager, cleaned up by
// its owner. Any thread may query it and request its operations: the handles
// sit under one small leaf mutex (never held while calling out); lock order
// API mutex, then data mutex, then state mutex, then the leaf.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"

namespace trte {

class AbsRunnable;
class BinarySemaphore;
class CoreTaskError;
class FwInvocable;
class Mutex;
class TaskIdentity;
class TaskStatus;

// What a core task is built from: a ready profile, or the parts of one.
struct CoreTaskCreateArgs {
    std::shared_ptr<CoreTaskProfile> fwtPrf_ = nullptr;
    CoreTaskPrfRunnablePtr rbl_ = nullptr;
    std::optional<std::string> taskName_ = std::nullopt;
    std::optional<ETaskResFlag> rmask_ = std::nullopt;
    PyThreadPtr enclHThrd_ = nullptr;
    std::optional<bool> bASEnclHThrd_ = std::nullopt;
    std::optional<std::int64_t> delayedStartMS_ = std::nullopt;
    std::optional<Value> args_ = std::nullopt;
    std::optional<Value> kwargs_ = std::nullopt;
    // Read only, for the call.
    const AbsFwProfile::AttrTable* tpAttrs_ = nullptr;
    // The caller starts an enclosing task itself: no auto-start at construction.
    bool bNoAutoStart_ = false;
};

class CoreTask : public AbsCoreTask {
public:
    // Longest wait of a stop for a start hand-shake still pending (also the
    // task manager's bound of the hand-shake), in ms.
    static constexpr std::int64_t kStartHandShakeLimitMS = 5000;
    // Step of the polling join of a task that encloses an existing thread, in ms.
    static constexpr std::int64_t kPollJoinStepMS = 10;
    // Join cycle while the monitor's run pause is not injected, in ms.
    static constexpr std::int64_t kDefaultJoinCycleMS = 100;

    ~CoreTask() override;

    // Any thread. A valid task (not started, unless its profile asks for the
    // auto-start of an enclosed thread, which then ran on the calling thread),
    // or null: an invalid profile or one that encloses a thread but names
    // none (VUE_00013), attributes that name an enclosed thread (VUE_00014),
    // or a failed construction (reported by code).
    [[nodiscard]] static std::shared_ptr<CoreTask> _CreateTask(const CoreTaskCreateArgs& args_ = {});

    // A start refused because the task's host thread could not be created:
    // the task's name and the system's reason.
    struct ThreadStartFailure {
        std::string taskName;
        std::string reason;
        // The starter's report of it: the refused application task's text
        // with the task's name and the reason.
        [[nodiscard]] std::string Message() const;
    };
    // The calling thread's last such refusal (a start runs on the starter's
    // thread), kept until taken; taking it clears it.
    [[nodiscard]] static std::optional<ThreadStartFailure> _TakeThreadStartFailure();
    [[nodiscard]] static std::optional<ThreadStartFailure> _PeekThreadStartFailure();
    // Tests only: a hook run on a started task's own thread before the task
    // enters its running state (pending run, its start hand-shake open),
    // with no lock held; null removes it.
    using TestHook = void (*)();
    static void _SetRunEntryHookForTests(TestHook fn_);
    // Tests only: a hook run on the starting thread once a start of a task
    // with its own thread has found the life cycle operable, before the task
    // is pending run; the task manager's API mutex may be held. Null removes it.
    static void _SetStartHookForTests(TestHook fn_);

    // --- queries: any thread; neutral answers once invalid ---
    bool _isInvalid() const override;
    std::optional<bool> _hpKA() const override;
    bool _isAutoStartEnclHThrdEnabled() const override;
    std::shared_ptr<IXUnit> _dxUnit() const override;
    std::shared_ptr<AbsFwProfile> _daprofile() const override;
    std::shared_ptr<TaskExecCard> _xcard() const override;
    std::shared_ptr<Mutex> _tdMtx() const override;
    // Under the data mutex for the framework root.
    std::optional<std::int64_t> _xrNumber() const override;
    // The runnable; null once invalid or while the runnable is invalid.
    std::shared_ptr<AbsRunnable> sendOperator() const override;
    std::optional<std::string> _logPrefixCtr() const override;
    std::shared_ptr<CoreTaskProfile> _dtaskProfile() const;
    std::shared_ptr<AbsRunnable> _runnable() const;
    // Whether the constructor made the profile itself.
    bool _isOwningProfile() const;

    // --- operations ---
    // The task's thread (the runnable's run phase). Under the data mutex for
    // the framework root.
    std::int64_t _IncEuRNumber() override;
    // Hands the delegate (null: the task's own) to the runnable under the data
    // mutex, while the task holds one.
    void _PropagateLcDelegate(const std::shared_ptr<ILcDelegate>& lcDelegate_ = nullptr) override;
    ELcCompID _GetLcCompID() const override;
    ETaskSelfCheckResultID _PcSelfCheck() override;
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(bool bEnding_ = false);

    // Requesting thread. True when the task was started (a hand-shake is
    // given by the task's thread once the run has passed its pre-run step)
    // or there was nothing to do (given at once); false when refused, when
    // the thread could not start (the task then reads as initialized, never
    // started, and the refusal is kept for _TakeThreadStartFailure), or when
    // a synchronous start did not run.
    bool _StartTask(const std::shared_ptr<BinarySemaphore>& semStart_ = nullptr, const PreCheckPtr& tskOpPCheck_ = nullptr,
                    const TaskPtr& curTask_ = nullptr) override;
    // Requesting thread. Records a pending stop or cancel request; waits (at
    // most kStartHandShakeLimitMS, without the task's API mutex) for a start
    // hand-shake still pending.
    bool _StopTask(const CoreTaskStopArgs& args_ = {}) override;
    // Requesting thread. Waits for the task's end: without limit for a null or
    // infinite timeout, ended early by a coordinated shut-down or a keyboard
    // interrupt. True when the task ended (or there was nothing to wait for).
    // With bFailureEnds_ a task that failed (aborting or failed) answers
    // false at once, and its failure ends a wait under way.
    bool _JoinTask(const std::shared_ptr<Timeout>& timeout_ = nullptr, const PreCheckPtr& tskOpPCheck_ = nullptr,
                   const TaskPtr& curTask_ = nullptr, bool bFailureEnds_ = false) override;

protected:
    CoreTask();

    // Creating thread, once, on the shared-owned object: the construction
    // steps. The creator tests taskIdentity() afterwards.
    void _ConstructTask(const CoreTaskCreateArgs& args_, bool bFwRoot_ = false);

    // Seams of the host thread: its start (throws std::system_error when the
    // host cannot start a thread) and one cycle of the join.
    virtual void _StartHThread(const PyThreadPtr& hthrd_);
    virtual void _JoinHThreadCycle(const PyThreadPtr& hthrd_, double timeoutSEC_);

    void _CleanUp() override;

private:
    class HandShake_;
    struct CtorFailure_ {
        std::shared_ptr<CoreTaskError> tskError_ = nullptr;
        std::shared_ptr<FwInvocable> terrCIF_ = nullptr;
        std::shared_ptr<TaskIdentity> tskBadge_ = nullptr;
        std::shared_ptr<CoreTaskProfile> fwtPrf_ = nullptr;
        std::shared_ptr<Mutex> ma_ = nullptr;
        std::shared_ptr<Mutex> md_ = nullptr;
        std::shared_ptr<TaskStatus> tskState_ = nullptr;
    };

    void CleanUpOnCtorFailure_(const CtorFailure_& f_);
    // The steps of _ConstructTask and what they make. A step answering false
    // has cleaned up what was made.
    struct Build_;
    // The data mutex (set in the task) and the state mutex.
    void MakeMutexes_(Build_& bld_) TRTE_EXCLUDES(cm_);
    // The profile (made from the arguments when none is given), its runnable
    // and the status record.
    bool TakeProfile_(const CoreTaskCreateArgs& a_, Build_& bld_);
    // Task type, connection, task ID, rc flag and name, frozen into the profile.
    bool NameTask_(bool bFwRoot_, Build_& bld_);
    // The enclosed thread, or a new one that runs the task.
    void MakeHostThread_(Build_& bld_);
    bool MakeIdentity_(Build_& bld_);
    // The error record with its notification of the runnable.
    bool MakeErrorRecord_(Build_& bld_);
    // The task holds what was made.
    void Install_(const Build_& bld_) TRTE_EXCLUDES(cm_);
    // The connection, the error handler and the runnable take the task;
    // false (the task cleaned up) when one refuses.
    bool Attach_(const Build_& bld_);
    // Runs the task on the calling thread; false when it did not run.
    bool SyncStart_();
    void HostThreadBody_();
    // The run of the task on its thread (run_) and its end state: failed after
    // an exception (FE_00019 reported, then afterXcp_), else failed, canceled
    // or done as the run left the task, or noIdentity_ reported when the task
    // lost its identity meanwhile. Forced unwinding passes after onUnwind_.
    template <class Run, class AfterXcp, class OnUnwind>
    void RunToEnd_(Run&& run_, AfterXcp&& afterXcp_, OnUnwind&& onUnwind_, EFwErrorCode noIdentity_);
    void UpdateRuntimeIDs_(const PyThreadPtr& hthrd_);
    void ReleaseLocks_(std::optional<std::int64_t> uid_) const;
    std::string LogPrefix_() const;
    std::shared_ptr<Mutex> Ma_() const;
    std::shared_ptr<Mutex> Md_() const;
    bool HasStartSem_() const;
    std::shared_ptr<BinarySemaphore> TakeStartSem_();
    // The same under the state mutex, while the task has one.
    std::shared_ptr<BinarySemaphore> TakeStartSemUnderState_();
    void SetStartSem_(std::shared_ptr<BinarySemaphore> sem_);
    // What ends a join's wait besides the task's end.
    struct JoinEnds_ {
        bool bFailure = false;  // in: the task's failure ends it
        bool csds = false;      // out: the coordinated shut-down ended it
        bool kbi = false;       // out: a keyboard interrupt ended it
        bool failed = false;    // out: the task's failure ended it
    };
    // Whether the coordinated shut-down or a keyboard interrupt (consumed)
    // ends a join's wait, noted in ends_.
    bool EndedOtherwise_(JoinEnds_& ends_) const;
    // Joined flag; ends_ tells why a wait ended otherwise.
    bool PollWait_(const std::shared_ptr<Timeout>& timeout_, JoinEnds_& ends_);
    bool CycleWait_(const std::shared_ptr<Timeout>& timeout_, JoinEnds_& ends_);
    bool CsdsRunning_() const;
    // Aborting or failed.
    bool Failing_() const { return isAborting() || isFailed(); }
    // Failing_(); once so, it answers when the failure is in the life
    // cycle's record (or the task's thread ended, or the coordinated
    // shut-down runs, or the span of until_ passed) and what the state change recorded
    // under the state mutex (the application task's view of it) is done.
    bool FailureSeen_(const std::shared_ptr<Timeout>& until_ = nullptr) const;

    mutable HostMutex cm_;  // leaf: never held while calling out
    std::condition_variable cvS_;  // the start slot was emptied
    std::shared_ptr<AbsRunnable> r_ TRTE_GUARDED_BY(cm_);       // the runnable
    std::atomic<bool> bR_{false};  // whether r_ is set; stored under cm_ with it, read without
    std::shared_ptr<BinarySemaphore> s_ TRTE_GUARDED_BY(cm_);   // start hand-shake slot
    bool bA_ TRTE_GUARDED_BY(cm_) = false;                      // the profile was made here
    std::shared_ptr<Mutex> ma_ TRTE_GUARDED_BY(cm_);            // API mutex
    std::shared_ptr<Mutex> md_ TRTE_GUARDED_BY(cm_);            // data mutex; unset: invalid
    std::atomic<bool> bMd_{false};  // whether md_ is set; stored under cm_ with it, read without
    std::shared_ptr<CoreTaskProfile> tp_ TRTE_GUARDED_BY(cm_);  // the frozen profile
};

}  // namespace trte
