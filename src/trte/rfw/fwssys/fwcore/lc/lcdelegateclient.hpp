#pragma once

#include <atomic>

// Base of every framework component that reaches the life cycle: one
// life-cycle delegate with the operation mode last seen from it, and the
// forwarders to the delegate. Any thread: delegate and mode sit under one small
// mutex; a forwarder takes one snapshot and calls the delegate after the lock.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class AbsCoreTask;
class AnyXcp;
enum class ETaskState : std::int8_t;

class LcDelegateClient : public AbsSlotsObject {
public:
    using DelegatePtr = std::shared_ptr<ILcDelegate>;

    LcDelegateClient() = default;
    ~LcDelegateClient() override = default;

    // --- overridable defaults ---
    // Any thread. Whether this client watches changes of the operation mode.
    virtual bool _PcIsMonitoringLcModeChange() const { return false; }
    // Any thread. Name of the object's most-derived class.
    virtual std::string _PcClientName() const;
    // Any thread. eScrOK with a delegate, eScrStop without.
    virtual ETaskSelfCheckResultID _PcSelfCheck();
    // Any thread. The first delegate accepted stays until a forced unset or
    // clean-up; a delegate in shut-down mode is refused with VFE_00382. Null
    // with bForceUnset_ clears delegate and mode. The client keeps the delegate
    // alive but never cleans it up. A subclass replacing this one brings the
    // other overloads along with a using-declaration.
    virtual void _PcSetLcDelegate(const DelegatePtr& lcPxy_, bool bForceUnset_ = false);
    // Any thread. Takes over the delegate of another client; a client without
    // one (or a null client) is refused with VFE_00381. Borrowed for the call.
    void _PcSetLcDelegate(const LcDelegateClient* lcClient_);
    void _PcSetLcDelegate(std::nullptr_t, bool bForceUnset_ = false) { _PcSetLcDelegate(DelegatePtr{}, bForceUnset_); }
    // Reaction to a new operation mode; the base stops.
    virtual EExecutionCmdID _HMPKME(ELcOperationModeID nm_);
    // What a mode-change check that reported nothing read (_HMPKMU's seen_).
    struct LcModeSeen {
        DelegatePtr dg;                      // the delegate read, unless it was the held one
        const DelegatePtr* pHeld = nullptr;  // the caller's held share, when that was the one read
        bool bNotShutdown = false;           // that delegate answered it is not in shut-down mode
        const DelegatePtr& Delegate() const { return pHeld != nullptr ? *pHeld : dg; }
    };
    // Any thread (the runnable's in the run time). Mode-change check: while a delegate is set and this
    // client watches mode changes, a delegate mode later in the life cycle's course (idle, normal, cease
    // mode, pre-shut-down, shut-down) than the one last seen is stored and answered with _HMPKME (called
    // after the lock); otherwise Continue. Each mode is reported once, never after a later one.
    // With seen_, a check that reported nothing tells the delegate it read and whether that one
    // answered it is not in shut-down mode, for a later question of the same step on this thread.
    // held_: a share of a delegate the caller keeps for the call (borrowed); while it is the one
    // set, it is used without a share of its own. bMonitoring_: what _PcIsMonitoringLcModeChange
    // answers, read by the caller just before on this thread; none: it is asked.
    EExecutionCmdID _HMPKMU(LcModeSeen* seen_ = nullptr, const DelegatePtr* held_ = nullptr,
                            std::optional<bool> bMonitoring_ = std::nullopt);

    // --- hooks of a task (self_); they report by code and raise nothing of their own ---
    // Any thread. The checked status change: none when the task has no state;
    // otherwise the state in force, read, compared and changed under the
    // task-state mutex. That recursive mutex stays held while the failure
    // report, the status record, the connection's _UpdateUTD and the delegate
    // run: a delegate called here must not wait for a thread that changes this
    // task's state.
    static std::optional<ETaskState> _HMPKUSTZ(AbsCoreTask& self_, ETaskState newState_, bool bSetOnly_ = false);
    // Any thread. Reports a clone of the task's failure cause (its current
    // fatal error, or a fatal log made for an aborting or failed task) to the
    // delegate; true when reported. bAbortCmd_: a callback of the task has
    // just returned the abort command, and the task is failed after the
    // report, so it counts as failing already. The cause's impact mutex is
    // given back before the delegate is called, also when a call under it raises.
    static bool _HMPKUSLF(AbsCoreTask& self_, bool bAbortCmd_ = false);
    // The task's thread. The exception hand-over: the task's state after the
    // error handler's verdict, as the command the task goes on with.
    static EExecutionCmdID _HMPKBA(AbsCoreTask& self_, const AnyXcp& xcp_, bool bCaughtByApiXtor_ = true);

    // --- forwarders: the delegate's answer unchanged; without one, false or null ---
    // Any thread.
    std::optional<bool> _PcIsLcOperable() const;
    std::optional<bool> _PcIsLcCoreOperable() const;
    std::optional<bool> _PcIsLcDelegateModeNormal() const;
    // As _PcIsLcDelegateModeNormal(); while alive_ (which the caller keeps
    // alive) is the delegate, it is asked without taking a share of it.
    std::optional<bool> _PcIsLcDelegateModeNormal(const ILcDelegate* alive_) const;
    std::optional<bool> _PcIsLcDelegateModeShutdown() const;
    std::optional<bool> _PcIsLcMonShutdownEnabled() const;
    std::optional<bool> _PcIsMainXTaskStarted() const;
    std::optional<bool> _PcIsMainXTaskStopped() const;
    std::optional<bool> _PcIsMainXTaskFailed() const;
    std::optional<bool> _PcIsTaskMngrAvailable() const;
    std::optional<bool> _PcIsTaskMngrFailed() const;
    std::optional<bool> _PcHasLcAnyFailureState() const;
    std::optional<bool> _PcHasLcCompAnyFailureState(ELcCompID lcCID_, const LcTask& atask_ = nullptr) const;
    std::shared_ptr<ProxyInfo> _PcGetCurProxyInfo() const;
    std::shared_ptr<TaskManager> _PcGetTaskMngr() const;
    std::shared_ptr<ITTMgr> _PcGetTTaskMngr() const;
    // A new view owned by the caller, or null.
    LcFailureViewPtr _PcGetLcFailureView() const;
    LcFailureViewPtr _PcGetLcCompFrcView(ELcCompID lcCID_, const LcTask& atask_ = nullptr) const;
    void _PcNotifyLcFailure(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                            const LcTask& atask_ = nullptr) const;
    std::optional<bool> _PcSetLcOperationalState(ELcCompID lcCID_, bool bStartStopFlag_, const LcTask& atask_) const;

    // --- queries ---
    // Any thread.
    virtual bool _PcIsLcDelegateSet() const;
    // Any thread. Null without a delegate.
    virtual DelegatePtr _PcGetLcDelegate() const;

protected:
    // Any thread. The mode last seen; none while no delegate is set.
    std::optional<ELcOperationModeID> _PcLastSeenLcMode() const;
    // Any thread. Refreshes the mode last seen, only while a delegate is set.
    void _PcUpdateLastSeenLcMode(std::optional<ELcOperationModeID> mode_);

    void _CleanUp() override;

private:
    // The delegate as one snapshot.
    DelegatePtr Delegate_() const;
    // Stores mode_ as the mode last seen while dg_ is still the delegate and
    // mode_ comes after the stored one (or none is stored); true when stored.
    bool ChangeLastSeenLcMode_(const DelegatePtr& dg_, ELcOperationModeID mode_);

    // Stores the mode last seen and its mirror.
    void StoreLastSeenLcMode_(std::optional<ELcOperationModeID> mode_) TRTE_REQUIRES(mtx_);

    mutable HostMutex mtx_;
    DelegatePtr p_ TRTE_GUARDED_BY(mtx_);
    std::optional<ELcOperationModeID> m_ TRTE_GUARDED_BY(mtx_);
    // The place of m_ in the life cycle's course (-1 for none), stored under
    // mtx_ with it and read without it: a mode not after it is no change.
    std::atomic<int> mr_{-1};
    // The address of p_, stored under mtx_ with it and read without it.
    std::atomic<const ILcDelegate*> pa_{nullptr};
};

// Any thread. A fatal log entry of code_ and msg_ reported as the life-cycle
// failure of task_ (a failure of the shut-down, which it does not restart).
void NotifyTaskLcFailure(const std::shared_ptr<AbsCoreTask>& task_, EFwErrorCode code_, std::string msg_);

}  // namespace trte
