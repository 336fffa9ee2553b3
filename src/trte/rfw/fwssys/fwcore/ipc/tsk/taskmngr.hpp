#pragma once

// Front end of the task manager and its two accessors. Every public operation
// forwards, unchanged, to the implementation's operation of the same name with
// a leading underscore, called on the object itself (always the
// implementation). Holds no state, takes no lock; any thread. The accessors
// copy the one published implementation, which only the implementation
// publishes and withdraws.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/assys/ifs/iftaskmngrimpl.hpp"

namespace trte {

class AbsCoreTask;
class TaskManager;

namespace taskmngr {
// Any thread. The published implementation, or null (before it exists and
// once its clean-up has begun). A caller may keep and use what it got: the
// implementation answers false or none once it is cleaned up.
[[nodiscard]] std::shared_ptr<TaskManager> TaskMngr();
// Any thread. The task-side view of the same object, or null.
[[nodiscard]] std::shared_ptr<ITTMgr> TTaskMngr();

// The published object's handles in one record, fixed when it is published:
// its task-side view, its implementation interface and its most-derived
// address (for compares). The record keeps all three alive.
struct PublishedTMgr {
    std::shared_ptr<TaskManager> fe;
    std::shared_ptr<ITTMgr> tt;
    ITMgrImpl* impl = nullptr;
    const void* addr = nullptr;
};
// Any thread. The published record, or null (as TTaskMngr answers).
[[nodiscard]] std::shared_ptr<const PublishedTMgr> PublishedTaskMngr();
// Any thread, without a share: whether rec_, which the caller holds, is the
// published record at this instant (as PublishedTaskMngr() == rec_ answers).
[[nodiscard]] bool IsPublishedTaskMngr(const PublishedTMgr* rec_);
// Any thread, lock-free: whether a task tabled by the task manager of serial
// tabledBy_ (AbsCoreTask::_tabledBy) is one an ended life cycle left: its
// task manager is not the live one, the one published last until its
// clean-up has ended (none while no life cycle runs).
[[nodiscard]] bool IsOfEndedLc(std::uint64_t tabledBy_);
// Any thread, lock-free: the serial of the live task manager (as
// AbsCoreTask::_tabledBy tells it), 0 while none is.
[[nodiscard]] std::uint64_t LiveSerialNow();
// Any thread, lock-free: the serial of the task manager published last, live
// or ended; 0 before the first.
[[nodiscard]] std::uint64_t LastSerialNow();
// Calling thread, lock-free: the task an ended life cycle left running whose
// run this thread is in, or null.
[[nodiscard]] AbsCoreTask* EndedLcTaskOfThread();
// Called by the implementation of serial serial_ once its clean-up has
// ended: no task manager is live until the next one is published.
void _EndLive(std::uint64_t serial_);
// Run by the framework's stop once the life cycle's tasks have ended, while
// its log manager still runs, and again by the join before its clean-up,
// with no lock held: for what the threads that are no task's held back to
// be said. Any thread; set once, the last one set is run.
using JoinHook = void (*)() noexcept;
void _SetJoinHook(JoinHook hook_) noexcept;
void _RunJoinHook() noexcept;
}  // namespace taskmngr

// Arguments of CreateThread: as the implementation's, with the application
// task's connection named utaskConn_.
struct TMgrCreateThreadArgs {
    std::shared_ptr<FwThreadProfile> fwthrdPrf_ = nullptr;
    std::shared_ptr<IUTaskConn> utaskConn_ = nullptr;
    std::optional<std::string> taskName_ = std::nullopt;
    PyThreadPtr enclHThrd_ = nullptr;
    std::optional<bool> bStart_ = std::nullopt;
    std::shared_ptr<FwInvocable> thrdTgtCIF_ = nullptr;
    Value args_ = Value();
    Value kwargs_ = Value();
    const TMgrProfileAttrs* tpAttrs_ = nullptr;
    std::shared_ptr<AnyTaskOpPreCheck> tskOpPCheck_ = nullptr;
};

// Objects of this class exist only as implementation objects. Any thread; an
// exception of the implementation passes to the caller.
class TaskManager : public ITMgrImpl {
public:
    ~TaskManager() override = default;
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    bool isTMgrAvailable() const { return _isTMgrAvailable(); }
    bool isTMgrAvailable(const ILcDelegate* alive_) const { return _isTMgrAvailableBy(alive_); }
    bool IsCurTask(std::int64_t taskID_) const { return _IsCurTask(taskID_); }
    [[nodiscard]] std::optional<std::int64_t> CreateTask(const CreateTaskArgs& args_ = {}) {
        return _CreateTask(args_);
    }
    [[nodiscard]] std::optional<std::int64_t> CreateThread(const TMgrCreateThreadArgs& args_ = {});
    std::shared_ptr<TaskIdentity> GetCurTaskIdentity() { return _GetCurTaskIdentity(); }
    TaskPtr GetTask(std::int64_t taskID_, bool bDoWarn_ = true) { return _GetTask(taskID_, bDoWarn_); }
    std::optional<std::int64_t> GetTaskID(const std::string& taskName_) { return _GetTaskID(taskName_); }
    std::shared_ptr<TaskIdentity> GetTaskIdentity(std::int64_t taskID_, bool bDoWarn_ = true) {
        return _GetTaskIdentity(taskID_, bDoWarn_);
    }
    // None: the calling thread's task.
    std::shared_ptr<CoreTaskError> GetTaskError(std::optional<std::int64_t> taskID_ = std::nullopt) {
        return _GetTaskError(taskID_);
    }
    bool StartTask(std::int64_t taskID_, const PreCheckPtr& tskOpPCheck_ = nullptr) {
        return _StartTask(taskID_, tskOpPCheck_);
    }
    bool StopTask(std::int64_t taskID_, bool bCancel_ = false, bool bRemoveTask_ = true,
                  const PreCheckPtr& tskOpPCheck_ = nullptr) {
        return _StopTask(taskID_, bCancel_, bRemoveTask_, tskOpPCheck_);
    }
    bool CancelTask(std::int64_t taskID_, bool bRemoveTask_ = true, const PreCheckPtr& tskOpPCheck_ = nullptr) {
        return _StopTask(taskID_, true, bRemoveTask_, tskOpPCheck_);
    }
    bool JoinTask(std::int64_t taskID_, const std::shared_ptr<Timeout>& timeout_ = nullptr,
                  const PreCheckPtr& tskOpPCheck_ = nullptr) {
        return _JoinTask(taskID_, timeout_, tskOpPCheck_);
    }
    ETaskSelfCheckResultID SelfCheckTask(std::int64_t taskID_) { return _SelfCheckTask(taskID_); }
    bool StartUTask(const UTConnPtr& utConn_, const PreCheckPtr& tskOpPCheck_ = nullptr) {
        return _StartUTask(utConn_, tskOpPCheck_);
    }
    bool StopUTask(const UTConnPtr& utConn_, bool bCancel_ = false, bool bCleanupDriver_ = true,
                   const PreCheckPtr& tskOpPCheck_ = nullptr) {
        return _StopUTask(utConn_, bCancel_, bCleanupDriver_, tskOpPCheck_);
    }
    bool JoinUTask(const UTConnPtr& utConn_, const std::shared_ptr<Timeout>& timeout_ = nullptr,
                   const PreCheckPtr& tskOpPCheck_ = nullptr) {
        return _JoinUTask(utConn_, timeout_, tskOpPCheck_);
    }

protected:
    TaskManager() = default;

    // Any thread. Publishes impl_ as the one implementation, with impl_ as its
    // task-side view, only while none is published; false (nothing changed)
    // when one is.
    template <class Impl>
    requires(std::derived_from<Impl, TaskManager> && std::derived_from<Impl, ITTMgr>)
        [[nodiscard]] static bool _PublishTMgrImpl(const std::shared_ptr<Impl>& impl_) {
        return impl_ != nullptr && Publish_(impl_, impl_);
    }
    // Any thread. Withdraws the published implementation only while it is
    // impl_; true when withdrawn. The handles are released after the lock.
    static bool _WithdrawTMgrImpl(const TaskManager* impl_);

private:
    static bool Publish_(std::shared_ptr<TaskManager> fe_, std::shared_ptr<ITTMgr> tt_);
};

}  // namespace trte
