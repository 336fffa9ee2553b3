#pragma once

// The task operations the task manager's implementation offers its front end:
// availability, current task, creation of tasks and threads, look-up, start,
// stop, join and self-check, by task UID or through an application task's
// connection. Holds no state, takes no lock; any thread, threads that no task
// owns yet included. Neutral answers: none, false, and eScrStop for the
// self-check. Defaults sit here and the implementation repeats them.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

class AbsCoreTask;
class AbsRunnable;
class AnyTaskOpPreCheck;
class CoreTaskError;
class CoreTaskProfile;
class FwInvocable;
class FwThreadProfile;
class ILcDelegate;
class ITMgrImpl;
class TaskIdentity;
class Timeout;

// The calling thread's task identity as a look-up through a task manager
// found it; tmgr is that manager's most-derived object, so a consumer takes
// the finding only for the very manager it would ask itself.
struct CurTaskIdentityFinding {
    const void* tmgr = nullptr;
    std::shared_ptr<TaskIdentity> id;
    // That manager itself, only when the look-up read it as the published one.
    std::shared_ptr<ITMgrImpl> tm = nullptr;
    // The life-cycle delegate the look-up's caller saw in normal mode on the
    // way and keeps alive while the finding is used; null for none.
    const ILcDelegate* delegate = nullptr;
    // A receiver task's identity the caller found through that manager for
    // the UID rcvUID and holds for the call; null for none.
    std::int64_t rcvUID = 0;
    const TaskIdentity* rcvId = nullptr;
};

// Profile attributes by key (the profiles' attribute table); read only for the call.
using TMgrProfileAttrs = std::map<std::string, std::any>;

// Arguments of _CreateTask: a task profile, or the parts of one. A null
// Value stands for none.
struct CreateTaskArgs {
    std::shared_ptr<CoreTaskProfile> fwtPrf_ = nullptr;
    std::shared_ptr<AbsRunnable> rbl_ = nullptr;
    std::optional<std::string> taskName_ = std::nullopt;
    PyThreadPtr enclHThrd_ = nullptr;
    std::optional<ETaskRightFlag> rmask_ = std::nullopt;
    std::optional<std::int64_t> delayedStartMS_ = std::nullopt;
    Value args_ = Value();
    Value kwargs_ = Value();
    const TMgrProfileAttrs* tpAttrs_ = nullptr;
    bool bStart_ = false;
    std::shared_ptr<AnyTaskOpPreCheck> tskOpPCheck_ = nullptr;
};

// Arguments of _CreateThread: a thread profile, or the parts of one. With
// bStart_ none, a thread that encloses a host thread follows its own
// auto-start setting and any other stays unstarted.
struct CreateThreadArgs {
    std::shared_ptr<FwThreadProfile> fwthrdPrf_ = nullptr;
    std::shared_ptr<IUTaskConn> utConn_ = nullptr;
    std::optional<std::string> taskName_ = std::nullopt;
    PyThreadPtr enclHThrd_ = nullptr;
    std::optional<bool> bStart_ = std::nullopt;
    std::shared_ptr<FwInvocable> thrdTgtCIF_ = nullptr;
    Value args_ = Value();
    Value kwargs_ = Value();
    const TMgrProfileAttrs* tpAttrs_ = nullptr;
    std::shared_ptr<AnyTaskOpPreCheck> tskOpPCheck_ = nullptr;
};

// taskID_: a task UID; a predefined message peer passes by its value.
class ITMgrImpl {
public:
    using TaskPtr = std::shared_ptr<AbsCoreTask>;
    using PreCheckPtr = std::shared_ptr<AnyTaskOpPreCheck>;
    using UTConnPtr = std::shared_ptr<IUTaskConn>;

    ITMgrImpl() = default;
    virtual ~ITMgrImpl();

    virtual bool _isTMgrAvailable() const { return false; }
    // As _isTMgrAvailable(); while alive_ (which the caller keeps alive) is
    // this task manager's life-cycle delegate, its mode is asked of alive_
    // without taking a share of it.
    virtual bool _isTMgrAvailableBy(const ILcDelegate* /*alive_*/) const { return _isTMgrAvailable(); }
    virtual bool _IsCurTask(std::int64_t /*taskID_*/) const { return false; }
    // The new task's UID, or none.
    [[nodiscard]] virtual std::optional<std::int64_t> _CreateTask(const CreateTaskArgs& /*args_*/ = {}) {
        return std::nullopt;
    }
    [[nodiscard]] virtual std::optional<std::int64_t> _CreateThread(const CreateThreadArgs& /*args_*/ = {}) {
        return std::nullopt;
    }
    virtual std::shared_ptr<TaskIdentity> _GetCurTaskIdentity() { return nullptr; }
    virtual TaskPtr _GetTask(std::int64_t /*taskID_*/, bool /*bDoWarn_*/ = true) { return nullptr; }
    virtual std::optional<std::int64_t> _GetTaskID(const std::string& /*taskName_*/) { return std::nullopt; }
    virtual std::shared_ptr<TaskIdentity> _GetTaskIdentity(std::int64_t /*taskID_*/, bool /*bDoWarn_*/ = true) {
        return nullptr;
    }
    // As _GetTaskIdentity, for a caller this task manager has just answered,
    // on this thread and in the same operation, that it is available (by
    // _isTMgrAvailable, or by a current-task identity): the availability may
    // go unasked.
    virtual std::shared_ptr<TaskIdentity> _LookUpTaskIdentity(std::int64_t taskID_, bool bDoWarn_ = true) {
        return _GetTaskIdentity(taskID_, bDoWarn_);
    }
    // None: the calling thread's task.
    virtual std::shared_ptr<CoreTaskError> _GetTaskError(std::optional<std::int64_t> /*taskID_*/ = std::nullopt) {
        return nullptr;
    }
    // bSkipPrecheck_ skips the executable-request check (made by the caller).
    virtual bool _StartTask(std::int64_t /*taskID_*/, const PreCheckPtr& /*tskOpPCheck_*/ = nullptr,
                            bool /*bSkipPrecheck_*/ = false) {
        return false;
    }
    virtual bool _StopTask(std::int64_t /*taskID_*/, bool /*bCancel_*/ = false, bool /*bRemoveTask_*/ = true,
                           const PreCheckPtr& /*tskOpPCheck_*/ = nullptr) {
        return false;
    }
    // curTask_: the calling task, when already known.
    virtual bool _JoinTask(std::int64_t /*taskID_*/, const std::shared_ptr<Timeout>& /*timeout_*/ = nullptr,
                           const PreCheckPtr& /*tskOpPCheck_*/ = nullptr, const TaskPtr& /*curTask_*/ = nullptr) {
        return false;
    }
    virtual ETaskSelfCheckResultID _SelfCheckTask(std::int64_t /*taskID_*/) { return ETaskSelfCheckResultID::eScrStop; }
    virtual bool _StartUTask(const UTConnPtr& /*utConn_*/, const PreCheckPtr& /*tskOpPCheck_*/ = nullptr) {
        return false;
    }
    virtual bool _StopUTask(const UTConnPtr& /*utConn_*/, bool /*bCancel_*/ = false, bool /*bCleanupDriver_*/ = true,
                            const PreCheckPtr& /*tskOpPCheck_*/ = nullptr) {
        return false;
    }
    virtual bool _JoinUTask(const UTConnPtr& /*utConn_*/, const std::shared_ptr<Timeout>& /*timeout_*/ = nullptr,
                            const PreCheckPtr& /*tskOpPCheck_*/ = nullptr) {
        return false;
    }
};

}  // namespace trte
