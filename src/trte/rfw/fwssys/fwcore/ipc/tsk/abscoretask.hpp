#pragma once

// Abstract core task: what every framework task shares (status, identity and
// error records, task-state mutex, host thread, application-task connection,
// run number, API bookmark, execution phase, API context, monitor records and
// the last self-check result), its queries, its operations handed to the
// concrete task and its clean-up. Any thread: the record handles sit under one
// small leaf mutex (one snapshot per query, never held while calling out), the
// value fields are atomic; a late reader gets the answers of an invalid task.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/ifcoretask.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/pcerrorhandler.hpp"

namespace trte {

class CoreTaskError;
class Mutex;
class TaskExecCard;
class TaskIdentity;
class TaskStatus;

// True until its task is destroyed: what a holder of the mark may
// ask without keeping the task or touching the task's handle counts. On a line
// of its own; written once, read by any thread.
struct alignas(64) TaskLifeMark {
    std::atomic<bool> bAlive{true};
};

// The concrete task supplies _isInvalid (true until it is set up and once it
// is cleaned up), _tdMtx, the start, stop and join operations, the runnable
// side (_dxUnit, _xcard, _PcSelfCheck, _PropagateLcDelegate) and
// _GetLcCompID. Its constructor stores the records through the setters before
// the task is handed out.
class AbsCoreTask : public PcErrorHandler,
                    public ICoreTask,
                    public IErrLogTask,
                    public IAbsRunnableView,
                    public ITaskStatusOwner,
                    public ITaskInfoView,
                    public std::enable_shared_from_this<AbsCoreTask> {
public:
    AbsCoreTask(const AbsCoreTask&) = delete;
    AbsCoreTask& operator=(const AbsCoreTask&) = delete;
    ~AbsCoreTask() override;

    // Any thread: every query below. The text of _ToString.
    std::string ToString() const override;
    // Without a subclass's answer the task counts as invalid.
    bool _isInvalid() const override { return ICoreTask::_isInvalid(); }

    // --- state queries: false once invalid ---
    bool isAlive() const { return _isAlive(); }
    bool isStarted() const;
    bool isPendingRun() const;
    bool isRunning() const override;
    bool isDone() const;
    bool isCanceled() const;
    bool isFailed() const override;
    bool isTerminating() const;
    bool isTerminated() const;
    bool isStopping() const;
    bool isCanceling() const override;
    bool isPendingStopRequest() const;
    bool isPendingCancelRequest() const;
    bool isAborting() const override;
    bool isValid() const override { return !_isInvalid(); }

    // --- identity and capability queries: false or none once invalid ---
    bool isFwRoot() const;
    // Whether the calling thread is the task's host thread.
    bool isCurrentTask() const;
    bool isErrorFree() const;
    bool isEnclosingPyThread() const override;
    bool isEnclosingStartupThread() const;
    bool isAutoStartEnclHThrdEnabled() const;
    bool isAutoEnclosed() const override;
    bool isCFwThread() const;
    bool isDrivingXTask() const override;
    // False for a task of type eCFwThread.
    bool isErrorHandlingAvailable() const;
    std::optional<std::int64_t> dtaskUID() const override;
    std::optional<std::string> dtaskName() const override;
    std::shared_ptr<AbsFwProfile> daprofile() const;
    std::optional<std::int64_t> threadUID() const override;
    std::optional<std::int64_t> threadNID() const;
    std::optional<ETaskState> dtaskStatusID() const override;
    // The task is no runnable: none here; the concrete task answers its runnable.
    std::shared_ptr<AbsRunnable> sendOperator() const override { return nullptr; }
    bool _isFwThread() const override;

    // --- without a validity test ---
    // Whether the cease record is in any state but eNone.
    bool isInLcCeaseMode() const override;
    bool _isInLcCeaseMode() const override { return isInLcCeaseMode(); }
    std::shared_ptr<CoreTaskError> taskError() const override { return _tskError(); }
    // The record taskError() gives, read without a lock; borrowed for the call:
    // the caller keeps the task.
    CoreTaskError* taskErrorRecord() const { return vte_.load(std::memory_order_acquire); }
    // Brings the status record in line with the host thread, then answers
    // whether the host thread is alive; false without one.
    bool _isAlive() const override;
    std::optional<bool> isHostThreadAlive() const override;
    std::shared_ptr<Mutex> _tstMtx() const override;
    std::optional<std::int64_t> _xrNumber() const override { return _xrNum(); }
    std::shared_ptr<IUTaskConn> _utConn() const override;

    std::shared_ptr<TaskIdentity> taskIdentity() const final { return _tskBadge(); }
    // taskIdentity()->dtaskUID() (none without identity), read without the lock.
    std::optional<std::int64_t> _badgeUID() const;
    PyThreadPtr dHThrd() const override { return _dHThrd(); }
    bool _isHostThreadUp() const override;
    std::optional<std::int64_t> _changeKey() const override { return _badgeUID(); }
    std::shared_ptr<IXUnit> dxUnit() const { return _dxUnit(); }
    std::shared_ptr<TaskExecCard> xCard() const { return _xcard(); }
    std::optional<std::int64_t> xrNumber() const override { return _xrNumber(); }
    std::optional<EFwApiBookmarkID> fwApiBookmarkID() const { return _fwapiBM(); }
    bool hasExecutionUnit() const override { return _dxUnit() != nullptr; }

    // --- execution phase, API context, run number, monitor records ---
    ETaskXPhaseID taskXPhase() const override { return _GetTaskXPhase(); }
    ETaskApiContextID taskApiContext() const { return _GetTaskApiContext(); }
    // eNone without a cease record.
    ELcCeaseTLBState ceaseTLBState() const;
    std::shared_ptr<LcDynamicTLB> lcDynamicTLB() const { return _lcDynTLB(); }
    std::shared_ptr<LcCeaseTLB> lcCeaseTLB() const { return _lcCeaseTLB(); }
    // The cease record as the runnable's state command reads it, or null.
    std::shared_ptr<const ILcCeaseTLBView> _lcCeaseTLBView() const override;
    // The task's thread, right after the task became running. The dynamic
    // record (own or the shared dummy), stored once and then told the run
    // number, phase and state; none while the task does not run or the
    // monitor creates none (a later call tries again).
    std::shared_ptr<LcDynamicTLB> CreateLcTLB();
    // The runnable, with its data mutex (mdCTLB_). The cease record, made once from the
    // dynamic record; none without dynamic record, for auto-enclosed and
    // eCFwThread tasks, or when the monitor makes none. Later calls answer the
    // stored record and ignore the arguments.
    std::shared_ptr<LcCeaseTLB> CreateLcCeaseTLB(const std::shared_ptr<Mutex>& mdCTLB_, bool bEnding_);
    ELcCompID GetLcCompID() const { return _GetLcCompID(); }

    // Read under the task's data mutex; eNA and eDontCare once invalid.
    ETaskXPhaseID _GetTaskXPhase() const override;
    ETaskApiContextID _GetTaskApiContext() const override;
    // Nothing once invalid; the phase is reported to the dynamic record.
    void _SetTaskXPhase(ETaskXPhaseID xphaseID_);
    void _SetTaskApiContext(ETaskApiContextID eApiCtxID_);
    void _SetFwApiBookmark(EFwApiBookmarkID eFwApiBookmarkID_);
    // The new run number, reported to the dynamic record; -1 once invalid.
    std::int64_t _IncEuRNumber() override;

    // --- task operations: false once invalid, else the concrete task's answer ---
    bool StartTask(const std::shared_ptr<BinarySemaphore>& semStart_ = nullptr, const PreCheckPtr& tskOpPCheck_ = nullptr,
                   const TaskPtr& curTask_ = nullptr);
    bool StopTask(const CoreTaskStopArgs& args_ = {});
    bool JoinTask(const std::shared_ptr<Timeout>& timeout_ = nullptr, const PreCheckPtr& tskOpPCheck_ = nullptr,
                  const TaskPtr& curTask_ = nullptr, bool bFailureEnds_ = false);
    // False once invalid (not a result), else the result of _SelfCheckTask.
    std::optional<ETaskSelfCheckResultID> SelfCheckTask();

    // eScrStop once invalid. A stored stop or abort never changes and is
    // answered without a check; otherwise the delegate client's own check
    // (from any thread, a failing result stored) and, on the task's own thread
    // once started, the concrete task's check (stored).
    ETaskSelfCheckResultID _SelfCheckTask() override;
    // Sets the delegate as the client does, then hands the task's delegate to
    // its runnable when it has one (a cleared delegate is not passed on).
    void _PcSetLcDelegate(const DelegatePtr& lcPxy_, bool bForceUnset_ = false) override;
    using LcDelegateClient::_PcSetLcDelegate;
    // Called by the checked status change, which holds the task-state mutex.
    // The status in force, reported to the dynamic record; eInitialized once invalid.
    ETaskState _SetGetTaskStatus(ETaskState newSt_) override;
    // The checked status change (_HMPKUSTZ).
    std::optional<ETaskState> _CheckSetTaskStatus(ETaskState newState_, bool bSetOnly_ = false) override;
    // The life-cycle failure report (_HMPKUSLF).
    bool _CheckNotifyLcFailure() override;
    // The same for a task whose callback has just returned the abort
    // command, made before the task is set failed.
    bool _NotifyLcFailureByAbortCmd();
    // The exception hand-over (_HMPKBA).
    EExecutionCmdID _HandleXcp(const AnyXcp& xcp_, bool bCaughtByApiXtor_ = true) override;
    // The class name once invalid; else eLogMsg_AbsTask_TID_001 filled with
    // class name, identity, running flag and status.
    std::optional<std::string> _ToString() const override;

    // --- field accessors: getters for any thread, setters store unchecked ---
    std::shared_ptr<TaskStatus> _tskState() const;
    std::optional<ETaskXPhaseID> _tskXPhase() const;
    // The current context, or the previous one while the current one is eDontCare.
    std::optional<ETaskApiContextID> _tskApiCtx() const;
    // Without the lock, as _utConn() and _tskBadgeAndConn() (their record below).
    std::shared_ptr<TaskIdentity> _tskBadge() const;
    // _tskBadge() and _utConn() as stored together at one moment.
    std::pair<std::shared_ptr<TaskIdentity>, std::shared_ptr<IUTaskConn>> _tskBadgeAndConn() const;
    // Without the lock: whether rec_ is the identity record in force (as
    // _tskBadge().get() == rec_ would answer at that moment).
    bool _isTskBadge(const TaskIdentity* rec_) const { return vtb_.load(std::memory_order_acquire) == rec_; }
    // Without the lock: whether there is an identity record in force.
    bool _hasTskBadge() const { return vtb_.load(std::memory_order_acquire) != nullptr; }
    std::shared_ptr<CoreTaskError> _tskError() const;
    PyThreadPtr _dHThrd() const;
    std::optional<std::int64_t> _xrNum() const;
    std::optional<EFwApiBookmarkID> _fwapiBM() const;
    std::shared_ptr<LcDynamicTLB> _lcDynTLB() const;
    std::shared_ptr<LcCeaseTLB> _lcCeaseTLB() const;
    std::optional<ETaskSelfCheckResultID> _selfCheckResult() const;

    // The error handler's state view: the task itself.
    const IAbsRunnableView* _pcExecStateView() const override { return this; }

    // The task's life mark (see TaskLifeMark).
    std::shared_ptr<const TaskLifeMark> _lifeMark() const { return life_; }

    // A start under way and the drop of a task not started exclude each
    // other: while a start is under way the task is not dropped (its start
    // starts it or gives it back), and once it was dropped no start begins.
    // _ClaimStart is false once the task was dropped; each true one is ended
    // by _EndStart. _ClaimDrop is false while a start is under way.
    bool _ClaimStart();
    void _EndStart();
    bool _ClaimDrop();

    // The serial of the task manager that tabled the task last, 0 before: a
    // task whose serial is not the running task manager's is one an ended
    // life cycle left. Any thread.
    std::uint64_t _tabledBy() const { return tabledBy_.load(std::memory_order_acquire); }
    void _SetTabledBy(std::uint64_t serial_) { tabledBy_.store(serial_, std::memory_order_release); }

protected:
    AbsCoreTask();

    void _tskState(std::shared_ptr<TaskStatus> vv_);
    void _tskXPhase(std::optional<ETaskXPhaseID> vv_);
    // The old current context becomes the previous one.
    void _tskApiCtx(std::optional<ETaskApiContextID> vv_);
    void _tskBadge(std::shared_ptr<TaskIdentity> vv_);
    void _tskError(std::shared_ptr<CoreTaskError> vv_);
    void _dHThrd(PyThreadPtr vv_);
    void _utConn(std::shared_ptr<IUTaskConn> vv_);
    void _xrNum(std::optional<std::int64_t> vv_);
    void _fwapiBM(std::optional<EFwApiBookmarkID> vv_);
    void _lcDynTLB(std::shared_ptr<LcDynamicTLB> vv_);
    void _lcCeaseTLB(std::shared_ptr<LcCeaseTLB> vv_);
    void _tstMtx(std::shared_ptr<Mutex> mtxTST_);
    // A stop or abort stored before is kept; true when scr_ is stored.
    bool _selfCheckResult(std::optional<ETaskSelfCheckResultID> scr_);

    // Runs the error handler's clean-up while the status record is set, then
    // drops and cleans up the records. The self-check result stays.
    void _CleanUp() override;

private:
    // Report to the own dynamic record, never to the dummy; none leaves a value.
    void UpdateDynTLB_(const LcDynTLBUpdate& upd_) const;

    template <class R, class F>
    R WithState_(R inv_, F&& f_) const;
    template <class R, class F>
    R WithBadge_(R inv_, F&& f_) const;

    template <class T>
    void StoreRecord_(std::shared_ptr<T>& h_, std::atomic<T*>& v_, std::shared_ptr<T>& vv_) TRTE_REQUIRES(rm_);
    // Names a record of tb_ and uc_ as they are now in vbc_ (none while both are null).
    void PublishBadgeAndConn_() TRTE_REQUIRES(rm_);
    // Tells the status record the host thread, as both are now (rm_ not held).
    void ShareHostThread_() TRTE_EXCLUDES(rm_);

    mutable HostMutex rm_;  // leaf: never held while calling out
    std::shared_ptr<Mutex> mst_ TRTE_GUARDED_BY(rm_);               // task-state mutex
    std::shared_ptr<TaskStatus> tst_ TRTE_GUARDED_BY(rm_);          // status record
    std::shared_ptr<TaskIdentity> tb_ TRTE_GUARDED_BY(rm_);         // identity record
    std::shared_ptr<CoreTaskError> te_ TRTE_GUARDED_BY(rm_);        // error record
    PyThreadPtr dht_ TRTE_GUARDED_BY(rm_);                          // host thread
    std::shared_ptr<IUTaskConn> uc_ TRTE_GUARDED_BY(rm_);           // application-task connection
    std::shared_ptr<LcDynamicTLB> dtlb_ TRTE_GUARDED_BY(rm_);       // dynamic monitor record
    std::shared_ptr<LcCeaseTLB> ctlb_ TRTE_GUARDED_BY(rm_);         // cease monitor record
    // The status, identity, host-thread, error and dynamic monitor records as plain
    // pointers for the queries and the monitor updates, read without rm_:
    // stored under rm_ with their handles, null once dropped. Every record
    // stored stays alive in pin_ until the task goes, so a pointer read while
    // the task is alive stays usable.
    std::atomic<TaskStatus*> vtst_{nullptr};
    std::atomic<TaskIdentity*> vtb_{nullptr};
    std::atomic<PyThread*> vdht_{nullptr};
    std::atomic<CoreTaskError*> vte_{nullptr};
    std::atomic<LcDynamicTLB*> vdtlb_{nullptr};
    std::atomic<bool> bCtlb_{false};  // ctlb_ != nullptr; stored under rm_ with ctlb_
    std::vector<std::shared_ptr<const void>> pin_ TRTE_GUARDED_BY(rm_);
    // tb_ and uc_ for the reads without rm_ (senders ask the receiver's task,
    // the receiver asks its own for every message): each change stores a
    // record of both and names it in vbc_; records stay in bcPin_ until the
    // task goes (a few per task). The connection is kept weakly: while the
    // record is named, uc_ holds it.
    struct BadgeAndConn_ {
        std::shared_ptr<TaskIdentity> tb;
        std::weak_ptr<IUTaskConn> uc;
    };
    std::vector<std::unique_ptr<const BadgeAndConn_>> bcPin_ TRTE_GUARDED_BY(rm_);
    std::atomic<const BadgeAndConn_*> vbc_{nullptr};

    const std::shared_ptr<TaskLifeMark> life_;
    std::atomic<std::uint64_t> tabledBy_{0};
    mutable HostMutex sm_;  // leaf: the start and drop claims
    int nStarts_ TRTE_GUARDED_BY(sm_) = 0;
    bool bDropped_ TRTE_GUARDED_BY(sm_) = false;
    static constexpr std::int8_t kNone8_ = -128;
    static constexpr std::int64_t kNone64_ = INT64_MIN;
    // Written by the task's own thread for every message it takes: on a line
    // of their own, away from what senders read.
    alignas(64) std::atomic<std::int8_t> sr_;  // self-check result
    std::atomic<std::int64_t> xrn_;   // run number
    std::atomic<std::int8_t> abm_;    // API bookmark
    std::atomic<std::int8_t> tphid_;  // execution phase
    std::atomic<std::uint16_t> ctx_;  // API contexts: current in the low byte, previous in the high byte
};

}  // namespace trte
