#pragma once

// The task manager: the one owner of the process's framework tasks. Its task
// table (by task UID, host-thread UID and name, insertion-ordered), the
// look-ups, the current task of a thread with the enclosing of foreign
// threads, the life-cycle links, the exception policy of its operations and
// its dependency injection. Any thread may call the operations; construction,
// injection and clean-up run on the life-cycle step's thread. Locks: the API
// mutex ma_ before the table mutex md_, never the other way round; nothing
// foreign is called and nothing is logged through the log manager while md_
// is held (code-only reports excepted).

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/assys/ifs/iftaskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/anytaskop.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthread.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"

namespace trte {

class AbsCoreTask;
class BinarySemaphore;
class ILcMonitorImplView;
class Mutex;
class TaskIdentity;

// The task manager's record of one tabled task: the task, and its identity as
// it was when tabled (answered by the task manager's look-up only while it is
// still the task's); every other field is read from the task on each access.
// Any thread; an entry answers none or false once cleaned up (the task itself
// is not touched).
class TaskEntry : public AbsSlotsObject {
public:
    // A null task gives an empty entry.
    explicit TaskEntry(std::shared_ptr<AbsCoreTask> taskInst_);
    ~TaskEntry() override;

    std::shared_ptr<AbsCoreTask> teTaskInst() const { return ti_.Get(); }
    std::shared_ptr<TaskIdentity> teTaskIdentity() const;
    std::optional<std::int64_t> teTaskID() const;
    std::optional<std::string> teTaskName() const;
    bool teIsAutoEnclosedEntry() const;
    bool teIsXTaskEntry() const;
    // The task's host thread is neither the calling thread nor the startup thread.
    bool teIsJoinableEntry() const;
    std::shared_ptr<IUTAgent> teUTAgent() const;

    // One line; none without a task. The state of a task cleaned up meanwhile reads "none".
    std::optional<std::string> _ToString(bool bPrintUID_, bool bPrintNID_) const;
    std::optional<std::string> _ToString() const override { return _ToString(false, false); }

protected:
    void _CleanUp() override;

private:
    friend class TaskMngrImpl;
    // As teTaskIdentity, for the task manager holding its table mutex while the
    // entry is tabled (an entry is cleaned up only after it left the table, so
    // its task is alive): the identity the task had when tabled answers without
    // the entry's or the task's lock while it is still the task's.
    std::shared_ptr<TaskIdentity> teTabledIdentity() const;

    SharedSlot<AbsCoreTask> ti_;
    // The task and its identity at construction; tp_ is used only while tabled.
    AbsCoreTask* const tp_;
    const std::shared_ptr<TaskIdentity> id_;
};

// Insertion-ordered map of task entries; re-assigning a key keeps its place.
// Not locked: the task manager guards it with md_.
template <class K>
class TEntryMap {
public:
    using Entry = std::shared_ptr<TaskEntry>;
    std::size_t size() const { return idx_.size(); }
    bool empty() const { return idx_.empty(); }
    Entry Find(const K& k_) const {
        const Entry* e = FindRef(k_);
        return e == nullptr ? nullptr : *e;
    }
    // The stored handle, or null; valid until the map changes.
    const Entry* FindRef(const K& k_) const {
        const auto it = idx_.find(k_);
        return it == idx_.end() ? nullptr : &it->second->second;
    }
    bool Has(const K& k_) const { return idx_.find(k_) != idx_.end(); }
    void Set(const K& k_, Entry v_) {
        const auto it = idx_.find(k_);
        if (it != idx_.end()) {
            it->second->second = std::move(v_);
            return;
        }
        lst_.emplace_back(k_, std::move(v_));
        idx_.emplace(k_, std::prev(lst_.end()));
    }
    // The value is dropped, never cleaned up.
    void Erase(const K& k_) {
        const auto it = idx_.find(k_);
        if (it == idx_.end()) return;
        lst_.erase(it->second);
        idx_.erase(it);
    }
    void Clear() {
        idx_.clear();
        lst_.clear();
    }
    const std::list<std::pair<K, Entry>>& Items() const { return lst_; }

private:
    std::list<std::pair<K, Entry>> lst_;
    std::unordered_map<K, typename std::list<std::pair<K, Entry>>::iterator> idx_;
};

// An exception caught around foreign code: a task or framework exception to
// raise again, or any other one wrapped for the exception policy.
struct TMgrCaughtXcp {
    std::exception_ptr reraise_;
    std::shared_ptr<TavException> wrapped_;
    bool any() const { return reraise_ || wrapped_; }
};

class TaskMngrImpl final : public TaskManager, public LcDelegateClient, public ITTMgr {
private:
    struct CtorKey {
        explicit CtorKey() = default;
    };

public:
    // A hold on the API mutex that a caller hands on; released once, at the
    // latest by the destructor. One thread only.
    class ApiLock {
    public:
        ApiLock() = default;
        // Takes mtx_; held() is false when it is gone or cleaned up.
        explicit ApiLock(std::shared_ptr<Mutex> mtx_);
        ApiLock(ApiLock&& other_) noexcept;
        ApiLock& operator=(ApiLock&& other_) noexcept;
        ApiLock(const ApiLock&) = delete;
        ApiLock& operator=(const ApiLock&) = delete;
        ~ApiLock() { Release(); }
        bool held() const { return h_; }
        void Release();

    private:
        std::shared_ptr<Mutex> m_;
        bool h_ = false;
    };

    // Longest wait for a started task's hand-shake.
    static constexpr std::int64_t kStartHandShakeLimitMS = 5000;
    // Longest wait, in all, for the tasks still pending at the clean-up.
    static constexpr std::int64_t kFinalJoinLimitMS = 11000;
    // Longest wait of the shut-down drive for its tasks to end.
    static constexpr std::int64_t kDriveWaitLimitMS = 11000;

    // Use _ClsDepInjection. Construction steps run in Create_.
    explicit TaskMngrImpl(CtorKey);
    ~TaskMngrImpl() override;

    // Life-cycle step's thread. De-inject cleans the published task manager
    // up (true when none is published afterwards); any other command creates
    // and publishes one (false, VFE_00265, while one is published).
    static bool _ClsDepInjection(EDepInjCmd dinjCmd_);
    static bool _DepInjection(EDepInjCmd dinjCmd_) { return _ClsDepInjection(dinjCmd_); }
    // Any thread. The published task manager's delegate, or null.
    static DelegatePtr _GetLcDelegate();
    // Any thread. Cleans t_ up (task, runnable, connection) once its host
    // thread has ended, on a thread of its own: for a task the stop left
    // running. Never on the task's thread nor under its callbacks.
    static void _CleanUpOnceEnded(const std::shared_ptr<AbsCoreTask>& t_);
    // Any thread. Notes t_ as named left running by a stage of the stop
    // whose bound ran out: the final clean-up of this run does not wait for
    // it again (it is cleaned up once it has ended).
    static void _NoteNamedLeftRunning(const std::shared_ptr<AbsCoreTask>& t_);
    // Any thread. Snapshot: the tasks handed to it not yet cleaned up.
    [[nodiscard]] static std::size_t _lateCleanUpsHeld();
    // Any thread. Of the tasks handed to it, those of uids_ whose thread
    // still runs, as a join of a later run waits for them.
    [[nodiscard]] static std::vector<std::shared_ptr<AbsCoreTask>> _LeftRunningOf(
        const std::vector<std::int64_t>& uids_);
    // Any thread. Whether such a task has ended, as its clean-up tells it.
    [[nodiscard]] static bool _HasLeftRunningEnded(const AbsCoreTask& t_);
    // Any thread. Class-level lists shared by every task manager of the process.
    static std::vector<std::int64_t> _SkippedToStop();
    static void _AddSkippedToStop(std::int64_t taskID_);
    static std::vector<std::shared_ptr<AbsCoreTask>> _PendingCleanup();
    static void _AddPendingCleanup(std::shared_ptr<AbsCoreTask> taskInst_);
    // Tests only: a hook run by a stop sweep (the failure's stop included)
    // once it has classified the stop of a task, before it acts on it, and
    // by the failure's stop before it cleans up a task it found not started;
    // with the task's ID and no lock held; null removes it.
    using SweepStopHook = void (*)(std::int64_t taskID_);
    static void _SetSweepStopHookForTests(SweepStopHook fn_);
    // Any thread. The factory of the tasks that enclose threads
    // (FwThread::_CreateThread unless replaced); answers the previous one. A
    // null factory restores the default.
    // The same factory makes the framework threads of _CreateThread.
    using EnclFactory = std::function<std::shared_ptr<AbsCoreTask>(const FwThreadCreateArgs&)>;
    static EnclFactory _SetEnclosingFactory(EnclFactory factory_);
    // Any thread. The factory of core tasks (CoreTask::_CreateTask unless
    // replaced); answers the previous one. A null factory restores the default.
    using CoreTaskFactory = std::function<std::shared_ptr<AbsCoreTask>(const CoreTaskCreateArgs&)>;
    static CoreTaskFactory _SetCoreTaskFactory(CoreTaskFactory factory_);
    // Any thread. The factory of the runnable that drives an application task
    // with a message queue; answers the previous one. Without one (or when it
    // answers a runnable that is not set up) such a task gets no profile.
    using AppTaskRblFactory = std::function<CoreTaskPrfRunnablePtr(const std::shared_ptr<IUTaskConn>&)>;
    static AppTaskRblFactory _SetAppTaskRblFactory(AppTaskRblFactory factory_);

    // --- object base and delegate client; any thread ---
    std::string _PcClientName() const override;
    std::optional<std::string> _ToString() const override;
    using LcDelegateClient::ToString;

    // --- availability; any thread ---
    bool _isTMgrAvailable() const override;
    bool _isTMgrAvailableBy(const ILcDelegate* alive_) const override;
    bool isInvalid() const { return !bValid_.load(); }
    bool isInvalidOrFailed() const { return isInvalid() || bF_.load(); }
    bool isApiNotAvailable() const { return !_isTMgrAvailable(); }
    bool isFailed() const { return bF_.load(); }

    // --- look-ups and current task; any thread ---
    bool _IsCurTask(std::int64_t taskID_) const override;
    std::shared_ptr<TaskIdentity> _GetCurTaskIdentity() override;
    TaskPtr _GetTask(std::int64_t taskID_, bool bDoWarn_ = true) override;
    std::optional<std::int64_t> _GetTaskID(const std::string& taskName_) override;
    std::shared_ptr<TaskIdentity> _GetTaskIdentity(std::int64_t taskID_, bool bDoWarn_ = true) override;
    // Without the life-cycle mode; an invalid or failed task manager answers null.
    std::shared_ptr<TaskIdentity> _LookUpTaskIdentity(std::int64_t taskID_, bool bDoWarn_ = true) override;
    std::shared_ptr<CoreTaskError> _GetTaskError(std::optional<std::int64_t> taskID_ = std::nullopt) override;

    // --- the task side (ITTMgr); any thread ---
    // Whether the life-cycle shut-down is running or over.
    bool _HMDivCH() const override;
    std::uint64_t _tableSerial() const override { return serial_; }
    // A thread whose run is that of a task another task manager tabled (one
    // an ended life cycle left) is no foreign thread: it has no current task
    // here and is not enclosed.
    std::shared_ptr<AbsCoreTask> _GetCurTask(bool bAutoEncl_ = false) override;
    // Identity and connection read from the task in one hold.
    // The task whose run the thread is in is borrowed: the look is for use on
    // this thread during the call.
    CurTaskLook _GetCurTaskLook(bool bAutoEncl_ = false) override;
    XTasksList _GetXTasks(const GetXTasksArgs& args_ = {}) override;
    std::optional<std::pair<std::string, bool>> _GetProxyInfoReplacementData() override;
    std::shared_ptr<CoreTaskError> _GetTaskErrorByTID(std::int64_t taskID_) override;
    void _SetLcMonitorImpl(const std::shared_ptr<ILcMonitorImplView>& lcMonitorImpl_) override;
    bool _InjectLcDelegate(const std::shared_ptr<ILcDelegate>& lcDelegate_) override;
    // Must not be called with md_ held. The task's UID, or none when not tabled.
    std::optional<std::int64_t> _AddTaskEntry(const std::shared_ptr<AbsCoreTask>& taskInst_,
                                              bool bRemoveAutoEnclTE_ = true) override;

    // --- creation; any thread ---
    std::optional<std::int64_t> _CreateTask(const CreateTaskArgs& args_ = {}) override;
    std::optional<std::int64_t> _CreateThread(const CreateThreadArgs& args_ = {}) override;
    // Creates, tables and (bStart_ true, or none with an enclosing task's
    // auto-start on) starts a task from a valid core task profile; the new
    // task, or null (reported). Takes ma_ itself.
    std::shared_ptr<AbsCoreTask> CreateStartProfiledTask_(const std::shared_ptr<CoreTaskProfile>& fwtPrf_,
                                                          std::optional<bool> bStart_,
                                                          const PreCheckPtr& tskOpPCheck_ = nullptr);
    // The same for a thread profile (fwthrdPrf_ required); the other
    // arguments go to the thread factory.
    std::shared_ptr<AbsCoreTask> CreateStartThread_(const CreateThreadArgs& args_);
    // Any thread; no lock. The profile driving the application task of
    // utConn_: a core task profile on its runnable (with or without message
    // queues); null (reported) on
    // refusal. profileAttrs_ (may be null) gets the rights mask stored; the
    // caller must not share it. Outside release mode an exception of the
    // build passes.
    static std::shared_ptr<AbsFwProfile> CreateXTaskProfile_(const std::shared_ptr<IUTaskConn>& utConn_,
                                                             const PyThreadPtr& enclHThrd_ = nullptr,
                                                             AbsFwProfile::AttrTable* profileAttrs_ = nullptr);

    // --- application tasks, by their connection; any thread ---
    // Each sets the request bookmark on the calling thread's task and sets it
    // back to eNA on every exit.
    bool _StartUTask(const UTConnPtr& utConn_, const PreCheckPtr& tskOpPCheck_ = nullptr) override;
    bool _StopUTask(const UTConnPtr& utConn_, bool bCancel_ = false, bool bCleanupDriver_ = true,
                    const PreCheckPtr& tskOpPCheck_ = nullptr) override;
    bool _JoinUTask(const UTConnPtr& utConn_, const std::shared_ptr<Timeout>& timeout_ = nullptr,
                    const PreCheckPtr& tskOpPCheck_ = nullptr) override;

    // --- start, stop, join, self-check, detach; any thread ---
    bool _StartTask(std::int64_t taskID_, const PreCheckPtr& tskOpPCheck_ = nullptr,
                    bool bSkipPrecheck_ = false) override;
    bool _StopTask(std::int64_t taskID_, bool bCancel_ = false, bool bRemoveTask_ = true,
                   const PreCheckPtr& tskOpPCheck_ = nullptr) override;
    bool _JoinTask(std::int64_t taskID_, const std::shared_ptr<Timeout>& timeout_ = nullptr,
                   const PreCheckPtr& tskOpPCheck_ = nullptr, const TaskPtr& curTask_ = nullptr) override;
    ETaskSelfCheckResultID _SelfCheckTask(std::int64_t taskID_) override;
    void _DetachTask(const std::shared_ptr<AbsCoreTask>& taskInst_, bool cleanup_ = true) override;

    // Executable-request check: a start by task UID, a creation from a
    // profile (with the thread it encloses), a thread alone, or the empty
    // request; reports its refusal. Purges disconnected application tasks
    // first (not for a malformed request).
    bool PrecheckExecutableRequest_(std::optional<std::int64_t> tskID_,
                                    const std::shared_ptr<AbsFwProfile>& aprofile_ = nullptr,
                                    const PyThreadPtr& enclPyThrd_ = nullptr);
    // The given pre-check updated, else a new one the caller owns.
    static PreCheckPtr GetTaskOpPreCheck_(const std::shared_ptr<AbsCoreTask>& taskInst_, EAnyTaskOpID taskOpID_,
                                          const PreCheckPtr& tskOpPCheck_ = nullptr);
    // Starts a tabled task; lk_ is released exactly once on every path.
    bool StartTaskInst_(ApiLock lk_, const std::shared_ptr<AbsCoreTask>& taskInst_, const PreCheckPtr& tskOpPCheck_,
                        bool cleanupOnFailure_ = false);
    // taskID_ when a stop was placed or not needed, else none. bLA_: take ma_;
    // without (the sweeps) a task pending run is asked to stop too.
    std::optional<std::int64_t> StopTaskByID_(std::int64_t taskID_, bool bCancel_ = false, bool bRemoveTask_ = true,
                                              const PreCheckPtr& tskOpPCheck_ = nullptr,
                                              const TaskPtr& curTask_ = nullptr, bool bLA_ = true);
    // False when the task still runs (put on the pending list), else true.
    // Never joins a thread. Called with md_ not held.
    bool CleanUpTaskInstance_(const std::shared_ptr<AbsCoreTask>& tskInst_, bool bIgnoreCeaseMode_ = false);
    // Cleans the task's connection and, with bNow_, takes the task from the
    // table and cleans it and its execution unit up.
    void DropTaskNow_(const std::shared_ptr<AbsCoreTask>& tskInst_, bool bNow_);
    // Works the pending clean-ups off: each task on the pending list is
    // cleaned up, or put back while it still runs.
    void CleanUpPending_();
    // Stops every tabled task but the skipped ones (application tasks first,
    // newest first); answers the skipped application tasks, then those whose
    // clean-up was deferred. stopped_, if given, receives the tasks whose stop
    // was placed or not needed and that are still tabled. Called with no
    // mutex of the task manager held.
    std::vector<std::shared_ptr<AbsCoreTask>> StopAllTasks_(
        bool bCleanupStoppedTasks_ = true, const std::optional<std::vector<std::int64_t>>& lstSkipTaskIDs_ = std::nullopt,
        bool bSkipStartupThrd_ = true, std::vector<std::shared_ptr<AbsCoreTask>>* stopped_ = nullptr);
    // Drives the application tasks to their end: stops them, then waits in
    // 20 ms steps, at most kDriveWaitLimitMS, cleaning up those that ended.
    // A keyboard interrupt ends it (booked once); raises nothing.
    void _HMDivCB(const std::shared_ptr<AbsCoreTask>& frcTask_ = nullptr) override;
    // UIDs of the tasks StopAllTasks_ answers.
    std::vector<std::int64_t> _StopAllTasks(
        bool bCleanupStoppedTasks_ = true,
        const std::optional<std::vector<std::int64_t>>& lstSkipTaskIDs_ = std::nullopt) override;

    // --- shared by the task operations; any thread ---
    // Entry of a task UID (or peer), else of hthrd_; VFE_00285 and null when
    // neither is given. taskID_ wins over hthrd_.
    std::shared_ptr<TaskEntry> GetTableEntry_(std::optional<std::int64_t> taskID_, const PyThreadPtr& hthrd_ = nullptr,
                                              bool bDoWarn_ = true) const;
    std::shared_ptr<TaskEntry> GetCurTableEntry_(bool bDoWarn_ = false) const;
    // GetTableEntry_'s look-up, answering f_(entry) with md_ held for an entry
    // found, else a value-initialised answer.
    template <class F>
    auto WithTableEntry_(std::optional<std::int64_t> taskID_, const PyThreadPtr& hthrd_, bool bDoWarn_,
                         F&& f_) const;
    // The identity of a task UID (or peer): the running task's own from its
    // mark, any other from the table.
    std::shared_ptr<TaskIdentity> IdentityByID_(std::int64_t taskID_, bool bDoWarn_) const;
    // The calling thread's identity and task; both null when it has none.
    // With bAutoEncl_, a thread without a task is enclosed; a thread whose
    // enclosing was refused (reported once) is not enclosed again.
    // With conn_ the task's connection is read with its identity, in one hold.
    // With bBorrow_, the task whose run the thread is in is answered without
    // a share of its own (the run holds it): for use on this thread during
    // the call only.
    std::pair<std::shared_ptr<TaskIdentity>, std::shared_ptr<AbsCoreTask>> GetCurTaskIdentity_(
        bool bAutoEncl_ = false, std::shared_ptr<IUTaskConn>* conn_ = nullptr, bool bBorrow_ = false);
    // The table's answer to GetCurTaskIdentity_, enclosing as it says.
    std::pair<std::shared_ptr<TaskIdentity>, std::shared_ptr<AbsCoreTask>> CurTaskFromTable_(
        bool bAutoEncl_, std::shared_ptr<IUTaskConn>* conn_);
    // The task whose run the calling thread is in, when this table holds it;
    // else null (the thread table answers then).
    std::shared_ptr<AbsCoreTask> TabledRunningTask_() const;
    // The same task, borrowed from its run for the call on this thread.
    AbsCoreTask* TabledRunningTaskPtr_() const;
    // The entries by task UID, newest (highest UID) first. Called with md_ held.
    std::vector<std::pair<std::int64_t, std::shared_ptr<TaskEntry>>> EntriesNewestFirst_() const;
    // True when tabled; the maps are unchanged on a refusal (reported).
    bool AddToTable_(const std::shared_ptr<AbsCoreTask>& taskInst_);
    bool RemoveFromTable_(const std::shared_ptr<AbsCoreTask>& taskInst_);
    // The calling thread's enclosing task, or null. Starts nothing.
    std::shared_ptr<AbsCoreTask> EncloseCurThread_(bool bAEnclosed_ = false, bool bSkipCheck_ = false);
    std::shared_ptr<AbsCoreTask> BookmarkCurTask_(EFwApiBookmarkID eFwApiBookmarkID_,
                                                  const std::shared_ptr<AbsCoreTask>& curTask_ = nullptr);
    // Runs fn_ (foreign code). A task or framework exception is kept for
    // re-raise, any other wrapped with the traceback; forced unwinding passes.
    // The caller leaves its mutexes, then calls RaiseOrHandle_.
    template <class F>
    static TMgrCaughtXcp RunGuarded_(F&& fn_);
    // Raises a kept exception again (CheckForReraiseTavException_), or hands
    // a wrapped one to HandleTavBaseXcp_. No mutex of the task manager may be
    // held by the caller when it raises.
    void RaiseOrHandle_(const TMgrCaughtXcp& xcp_, std::optional<bool> bCausedByTMgr_ = std::nullopt,
                        const std::shared_ptr<AbsCoreTask>& curTask_ = nullptr);
    static bool CheckForReraiseTavException_(const std::exception_ptr& xcp_, bool bForceReraise_ = true);
    void HandleTavBaseXcp_(const std::shared_ptr<TavException>& xcp_, std::optional<bool> bCausedByTMgr_ = std::nullopt,
                           const std::shared_ptr<AbsCoreTask>& curTask_ = nullptr);

    // --- mutexes, for the task operations ---
    const std::shared_ptr<Mutex>& _ma() const { return ma_; }
    const std::shared_ptr<Mutex>& _md() const { return md_; }
    const std::shared_ptr<BinarySemaphore>& _sem() const { return s_; }

    // Any thread. Number of tabled tasks (by UID).
    std::size_t _NumTableEntries() const;

protected:
    void _CleanUp() override;

private:
    static std::shared_ptr<TaskMngrImpl> Create_();
    // A wrapped exception with the current traceback.
    static std::shared_ptr<TavException> WrapXcp_(std::exception_ptr xcp_);
    // Waits for the pending clean-ups and the stopped tasks on started
    // threads to end (a thread the run time started joined; a task on one it
    // did not start, until the task ended), each bounded by what is left of
    // kFinalJoinLimitMS, and cleans up those that ended; reports the tasks
    // that would not end.
    void FinalPendingCleanup_(const std::vector<std::shared_ptr<AbsCoreTask>>& stopped_);
    std::vector<std::shared_ptr<AbsCoreTask>> DriveStop_(const std::shared_ptr<AbsCoreTask>& frcTask_);
    // False on a keyboard interrupt.
    bool DriveWait_(std::vector<std::shared_ptr<AbsCoreTask>>& pending_);
    // _JoinTask; with bFailureEnds_ the task's failure ends the join, with false.
    bool JoinTaskByID_(std::int64_t taskID_, const std::shared_ptr<Timeout>& timeout_, const PreCheckPtr& tskOpPCheck_,
                       const TaskPtr& curTask_, bool bFailureEnds_);
    // bLate_: the text for a wait beyond 5 s.
    static std::string ProgressText_(const std::vector<std::shared_ptr<AbsCoreTask>>& tasks_, bool bLate_);
    // The tasks' names (their UIDs where a name is missing), comma separated.
    static std::string TaskNames_(const std::vector<std::shared_ptr<AbsCoreTask>>& tasks_);
    // Drops disconnected application tasks from the table; answers them.
    std::vector<std::shared_ptr<AbsCoreTask>> PurgeXTasks_();
    bool PrecheckByID_(std::int64_t tskID_);
    // The thread check of a creation: thr_ must be the calling thread, not
    // tabled for an explicitly created task.
    bool PrecheckEnclThread_(const PyThreadPtr& thr_);
    // Removes the calling thread's auto-enclosed task repl_ (if any), tables
    // and, as decided, starts the new task; lk_ is released on every path.
    std::shared_ptr<AbsCoreTask> TableStartNew_(ApiLock lk_, const std::shared_ptr<AbsCoreTask>& task_,
                                                const std::shared_ptr<TaskEntry>& repl_, std::optional<bool> bStart_,
                                                const PreCheckPtr& tskOpPCheck_, EFwErrorCode replFailed_);
    // Waits, bounded, for the started task's give of sem_.
    static bool TakeStartHandShake_(const std::shared_ptr<BinarySemaphore>& sem_,
                                    const std::shared_ptr<AbsCoreTask>& taskInst_);
    bool IsEnclosingRefused_(std::int64_t threadUID_) const;
    // md_ held. Forgets the thread of a task UID that left tt_.
    void Untable_(std::int64_t uid_);

    const std::uint64_t serial_;          // never 0, never reused in the process
    std::atomic<std::uint64_t> outs_{0};  // take-outs of tasks from the table, counted under md_
    std::atomic<bool> bValid_{false};     // the maps exist (tt_ present)
    std::atomic<bool> bF_{false};         // false to true only
    SharedSlot<ILcMonitorImplView> m_;
    // Made by the construction, cleaned up (never reset) by the clean-up.
    std::shared_ptr<BinarySemaphore> s_;
    std::shared_ptr<Mutex> ma_;
    std::shared_ptr<Mutex> md_;
    TEntryMap<std::string> tn_;   // guarded by md_
    TEntryMap<std::int64_t> tt_;  // guarded by md_
    TEntryMap<std::int64_t> tu_;  // guarded by md_
    // The clean-up count (taskchanges) the last purge of the tables read.
    std::optional<std::uint64_t> purged_;  // guarded by md_
    // Per task UID of tt_, its thread UID; per thread UID, its tasks in tt_.
    std::unordered_map<std::int64_t, std::int64_t> tuidOf_;    // guarded by md_
    std::unordered_map<std::int64_t, std::uint32_t> onThread_;  // guarded by md_
    std::weak_ptr<TaskMngrImpl> self_;
    mutable HostMutex rm_;  // leaf
    std::vector<std::int64_t> enclRefused_ TRTE_GUARDED_BY(rm_);  // host-thread UIDs
    std::shared_ptr<lockresb::ILockResTaskMngr> lrAdapter_;  // set once at publication
};

template <class F>
TMgrCaughtXcp TaskMngrImpl::RunGuarded_(F&& fn_) {
    TMgrCaughtXcp r;
    try {
        fn_();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const tavrinrte::api::ITaskException&) {
        r.reraise_ = std::current_exception();
    } catch (const TavXcpRootBase&) {
        r.reraise_ = std::current_exception();
    } catch (...) {
        r.wrapped_ = WrapXcp_(std::current_exception());
    }
    return r;
}

}  // namespace trte
