#pragma once

// Interfaces of the task side: task configuration, execution unit,
// application task, API task and its agent, the application-task connection
// and the task manager's internal view. They hold no state and take no lock;
// every operation answers a neutral value (none; false for a boolean, the
// "cannot" answer for an integer the implementations always give) until an
// implementation overrides it. Any thread may call them; the implementations
// serialise with their own mutexes. Defaults sit here and overrides repeat them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavrinrte/api/apiif.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/compoundtuid.hpp"
#include "tavrinrte/api/itaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

namespace trte {

class AbsCoreTask;
class TaskIdentity;
class CoreTaskError;
class ErrLog;
class IAppTask;
class IAppTaskConn;
class IUTAgent;
class IUTaskConn;
class IFwMesg;
class ILcMonitorImplView;
class TaskExecCard;
class Timeout;

// ===========================================================================
// Task configuration
// ===========================================================================

// The settings of an application task. Changed by the thread that sets the
// task up until the connection freezes it; read from any thread afterwards.
class ITaskConfig {
public:
    ITaskConfig() = default;
    virtual ~ITaskConfig();

    // The host's string conversion of the configuration.
    virtual std::string Str() const { return std::string(); }

    virtual bool isValid() const { return false; }
    virtual bool isFrozen() const { return false; }
    virtual bool isMainTask() const { return false; }
    virtual bool isPrivilegedTask() const { return false; }
    virtual void SetIsPrivilegedTask(bool /*vv_*/) {}
    virtual bool isSyncTask() const { return false; }
    virtual void SetIsSyncTask(bool /*vv_*/) {}
    virtual std::optional<std::string> aliasName() const { return std::nullopt; }
    virtual void SetAliasName(const std::optional<std::string>& /*vv_*/) {}
    virtual bool isRunPhaseEnabled() const { return false; }
    virtual bool isSetupPhaseEnabled() const { return false; }
    virtual void SetIsSetupPhaseEnabled(bool /*vv_*/) {}
    virtual bool isTeardownPhaseEnabled() const { return false; }
    virtual void SetIsTeardownPhaseEnabled(bool /*vv_*/) {}
    virtual bool isInternalQueueEnabled() const { return false; }
    virtual bool isExternalQueueEnabled() const { return false; }
    virtual void SetIsExternalQueueEnabled(bool /*vv_*/) {}
    virtual bool isExternalQueueBlocking() const { return false; }
    virtual void SetIsExternalQueueBlocking(bool /*vv_*/) {}
    virtual bool isCyclicRunPhase() const { return false; }
    virtual bool isSingleCycleRunPhase() const { return false; }
    virtual std::optional<std::int64_t> runPhaseFrequencyMS() const { return std::nullopt; }
    // An integer in milliseconds or a float in seconds; any other value is
    // the implementation's type error.
    virtual void SetRunPhaseFrequencyMS(const Value& /*vv_*/) {}
    virtual std::optional<std::int64_t> runPhaseMaxProcessingTimeMS() const { return std::nullopt; }
    virtual void SetRunPhaseMaxProcessingTimeMS(const Value& /*vv_*/) {}
    // The configuration's own text form, distinct from Str(); none here.
    virtual std::optional<std::string> ToString() const { return std::nullopt; }
    // A copy, or null.
    [[nodiscard]] virtual std::shared_ptr<ITaskConfig> CloneProfile() const { return nullptr; }
    // True when every setting of rhs_ was taken over.
    virtual bool _AssignProfile(const std::shared_ptr<ITaskConfig>& /*rhs_*/) { return false; }
};

// ===========================================================================
// Execution unit
// ===========================================================================

// The body a framework task executes, or the framework side of an
// application task: its run state, identity, start, stop, join, self-check.
class IXUnit {
public:
    IXUnit() = default;
    virtual ~IXUnit();

    // Text form: the compact _ToString(). Same signature as the object base's,
    // so that one override serves both bases.
    virtual std::string ToString() const { return _ToString().value_or(std::string()); }

    virtual bool _isAttachedToFW() const { return false; }
    virtual bool _isStarted() const { return false; }
    virtual bool _isPendingRun() const { return false; }
    virtual bool _isRunning() const { return false; }
    virtual bool _isDone() const { return false; }
    virtual bool _isCanceled() const { return false; }
    virtual bool _isFailed() const { return false; }
    virtual bool _isStopping() const { return false; }
    virtual bool _isCanceling() const { return false; }
    virtual bool _isAborting() const { return false; }
    virtual bool _isTerminated() const { return false; }
    virtual bool _isTerminating() const { return false; }
    virtual std::optional<std::int64_t> _taskUID() const { return std::nullopt; }
    virtual std::optional<std::string> _taskName() const { return std::nullopt; }
    virtual std::shared_ptr<ITaskConfig> _taskConfig() const { return nullptr; }

    // args_: positional arguments (an array), kwargs_: keyword arguments (an
    // object), handed on as the implementation decides.
    virtual bool _Start(const Value& /*args_*/ = Value::array(), const Value& /*kwargs_*/ = Value::object()) {
        return false;
    }
    // None where the implementation does not report the outcome.
    virtual std::optional<bool> _Stop(bool /*bCancel_*/ = false, bool /*bCleanupDriver_*/ = true) {
        return std::nullopt;
    }
    virtual std::optional<bool> _Join(const std::shared_ptr<Timeout>& /*timeout_*/ = nullptr) { return std::nullopt; }
    virtual bool _SelfCheck() { return false; }

    // Text form; the no-argument form is the compact one.
    virtual std::optional<std::string> _ToString(bool /*bCompact_*/) const { return std::nullopt; }
    virtual std::optional<std::string> _ToString() const { return _ToString(true); }
};

// ===========================================================================
// Application task
// ===========================================================================

// The framework-side body of an application task.
class IAppTask : public IXUnit {
public:
    IAppTask() = default;
    ~IAppTask() override;

    virtual bool _isSyncTask() const { return false; }
    virtual bool _isErrorFree() const { return false; }
    virtual bool _isFatalErrorFree() const { return false; }
    virtual std::optional<std::string> _taskAliasName() const { return std::nullopt; }
    virtual std::shared_ptr<tavrinrte::api::ITaskError> _currentError() const { return nullptr; }
    // -1 without connection.
    virtual std::int64_t _curRunPhaseIterationNo() const { return -1; }
    virtual std::optional<tavrinrte::api::CompoundTUID> _taskCompUID() const { return std::nullopt; }
    virtual void _DetachFromFW() {}
    virtual std::optional<Value> _GetTaskOwnedData(bool /*bDeser_*/ = true) const { return std::nullopt; }
    virtual void _SetTaskOwnedData(const Value& /*tskData_*/, bool /*bSer_*/ = false) {}
    virtual bool _ClearCurrentError() { return false; }
    // Whether the error was set.
    virtual bool _SetTaskError(bool /*bFatal_*/, const std::string& /*errMsg_*/,
                               std::optional<std::int64_t> /*errCode_*/ = std::nullopt) {
        return false;
    }
    // Number of messages processed; -1 when refused.
    virtual std::int64_t _TriggerQueueProcessing(bool /*bExtQueue_*/) { return -1; }
};

// ===========================================================================
// API task and its agent
// ===========================================================================

class IXTask;

// Receiver of a sent message: a task object (addressed by its task UID) or a task ID.
using XMsgReceiver = std::variant<MsgID, std::shared_ptr<IXTask>>;

// Callback bits of a task object: overridden, and offered as the default.
struct UTaskCallbackMask {
    std::uint8_t overridden = 0;
    std::uint8_t defaults = 0;
};

// What a send reads of its receiver task, as one look.
struct XTaskSendFacts {
    std::optional<std::int64_t> uid;           // taskUID()
    bool bDetached = true;                     // isDetachedFromFW()
    bool bLive = false;                        // isRunning(), isStopping() or isCanceling()
    bool bExtQueue = false;                    // taskConfig() with isExternalQueueEnabled()
    bool bEnded = false;                       // isTerminated(): detached because it ended
    bool bNotStarted = false;                  // made and not started yet (so without UID)
    std::optional<std::string> name;           // taskName(), read for a task not started only
    std::optional<std::int64_t> drawnUID;      // taskCompoundUID()'s id, read for a task not started only
};

// The run time's form of the application's task interface.
class IXTask : public tavrinrte::api::ITask {
public:
    IXTask() : tavrinrte::api::ITask() {}
    ~IXTask() override;

    // Unique ID of the sent message; 0 when none was sent.
    virtual std::int64_t SendMessage(const XMsgReceiver& /*rxTask_*/,
                                     const MsgID& /*msgLabelID_*/ = tavrinrte::api::EXmsgPredefinedID::DontCare,
                                     const MsgID& /*msgClusterID_*/ = tavrinrte::api::EXmsgPredefinedID::DontCare,
                                     std::shared_ptr<tavrinrte::api::IPayload> /*msgPayload_*/ = nullptr) {
        return 0;
    }
    // Unique ID of the broadcast message; 0 when none was sent.
    virtual std::int64_t BroadcastMessage(const MsgID& /*msgLabelID_*/,
                                          const MsgID& /*msgClusterID_*/ = tavrinrte::api::EXmsgPredefinedID::DontCare,
                                          std::shared_ptr<tavrinrte::api::IPayload> /*msgPayload_*/ = nullptr) {
        return 0;
    }

    virtual bool isAborting() const { return false; }
    // State and identity as the message manager reads them of sender and receiver.
    virtual std::optional<std::int64_t> taskUID() const { return std::nullopt; }
    virtual bool isDetachedFromFW() const { return false; }
    // Detaches the task object from the framework (the framework's join does
    // so for the main task).
    virtual void DetachFromFW() {}
    virtual bool isRunning() const { return false; }
    // The task has ended (done, canceled or failed).
    virtual bool isTerminated() const { return false; }
    virtual bool isStopping() const { return false; }
    virtual bool isCanceling() const { return false; }
    virtual std::shared_ptr<tavrinrte::api::ITaskError> currentError() const { return nullptr; }
    // Number of messages processed; -1 when refused.
    virtual std::int64_t TriggerExternalQueueProcessing() { return -1; }
    virtual bool isMainTask() const { return false; }
    virtual std::shared_ptr<ITaskConfig> taskConfig() const { return nullptr; }
    // The four queries above in one look; a task whose queries each read its
    // connection reads it once here.
    virtual XTaskSendFacts sendFacts() const {
        XTaskSendFacts f;
        f.uid = taskUID();
        f.bDetached = isDetachedFromFW();
        f.bLive = isRunning() || isStopping() || isCanceling();
        const auto cfg = taskConfig();
        f.bExtQueue = cfg && cfg->isExternalQueueEnabled();
        f.bEnded = isTerminated();
        return f;
    }
    // Text form, as the life cycle's lines show the task.
    virtual std::string ToString() const { return {}; }
    // sleepTime_: null (20 ms), a positive integer (ms) or a float (s).
    virtual bool SelfCheckSleep(const Value& /*sleepTime_*/ = Value()) { return false; }

    // The task object's four callbacks as the application-task runnable calls
    // them, on the task's thread; none: the object has no such callback.
    virtual std::optional<tavrinrte::api::EExecutionCmdID> _CallSetUpXTask(const Value& /*args_*/,
                                                                          const Value& /*kwargs_*/) {
        return std::nullopt;
    }
    virtual std::optional<tavrinrte::api::EExecutionCmdID> _CallRunXTask(const Value& /*args_*/,
                                                                        const Value& /*kwargs_*/) {
        return std::nullopt;
    }
    virtual std::optional<tavrinrte::api::EExecutionCmdID> _CallTearDownXTask() { return std::nullopt; }
    virtual std::optional<tavrinrte::api::EExecutionCmdID> _CallProcessExternalMessage(
        const std::shared_ptr<IFwMesg>& /*xmsg_*/) {
        return std::nullopt;
    }
    // The same for a message the run engine hands over as its API view.
    virtual std::optional<tavrinrte::api::EExecutionCmdID> _CallProcessExternalMessageView(
        const std::shared_ptr<tavrinrte::api::IMessage>& /*xmsg_*/) {
        return std::nullopt;
    }

    // The phase callbacks the task object provides; an empty slot is not
    // provided. The API task fills them by compile-time override detection.
    virtual UTaskPhaseCallbacks _UTaskPhaseCallbacks() const { return {}; }
    // Which of the five callbacks (bit 1 << EUTaskApiID value) the task
    // object overrides and for which the API task's default stands; a
    // callback in neither is absent. Filled the same way.
    virtual UTaskCallbackMask _UTaskCallbackMask() const { return {}; }
};

// The agent behind one API task.
class IUTAgent : public IXTask {
public:
    IUTAgent() : IXTask() {}
    ~IUTAgent() override;

    // The agent's application task; null without one.
    virtual std::shared_ptr<IAppTask> _xUnit() const { return nullptr; }
    // The API task the agent serves; null without application task.
    virtual std::shared_ptr<IXTask> _xtInst() const { return nullptr; }
    // The same object as _xUnit.
    virtual std::shared_ptr<IAppTask> _uTask() const { return nullptr; }
    // Whether the agent's application task is still connected to the
    // framework; false once the agent is invalid.
    virtual bool isAttachedToFW() const { return false; }
    // isAttachedToFW() for a caller that holds conn_ for the call: the same
    // answer, read through conn_ when that is the task's connection.
    virtual bool isAttachedToFWVia(const std::shared_ptr<IUTaskConn>& conn_) const {
        (void)conn_;
        return isAttachedToFW();
    }
};

// ===========================================================================
// Application-task connection
// ===========================================================================

// Link between an application task and the framework task that drives it.
// An implementation whose earlier base answers text, clean-up or the
// delegate setter forwards to it: the signatures are the object base's and
// the delegate client's, so one override serves both bases.
class IUTaskConn {
public:
    using DelegatePtr = std::shared_ptr<ILcDelegate>;

    IUTaskConn() = default;
    virtual ~IUTaskConn();

    virtual std::string ToString() const { return std::string(); }
    virtual bool _isUTConnected() const { return false; }
    virtual std::optional<std::int64_t> _taskUID() const { return std::nullopt; }
    virtual std::shared_ptr<ITaskConfig> _taskConfig() const { return nullptr; }
    virtual std::shared_ptr<TaskExecCard> _xCard() const { return nullptr; }
    virtual std::shared_ptr<IUTAgent> _utAgent() const { return nullptr; }
    // _utAgent() with a mark: while _isUtAgentMarked(m) answers true,
    // _utAgent() answers m.agent. m.pin keeps what the mark is read from; a
    // null mark is never current.
    struct MarkedAgent {
        std::shared_ptr<IUTAgent> agent;
        std::shared_ptr<const void> pin;
        const void* mark = nullptr;
    };
    virtual MarkedAgent _utAgentMarked() const { return {_utAgent(), nullptr, nullptr}; }
    // Without a share of anything taken.
    virtual bool _isUtAgentMarked(const MarkedAgent& marked_) const {
        (void)marked_;
        return false;
    }
    // Driving task's thread.
    virtual void _IncEuRNumber() {}
    virtual bool _UpdateUTD(const std::shared_ptr<AbsCoreTask>& /*atask_*/) { return false; }
    // Driving task's thread, before its state turns aborting or failed: the
    // task's error as it fails, kept for its queries once it is detached.
    virtual void _KeepFailureError(const std::shared_ptr<ErrLog>& /*err_*/) {}
    virtual void _PcSetLcDelegate(const DelegatePtr& /*lcPxy_*/, bool /*bForceUnset_*/ = false) {}
    virtual void _DisconnectUTask(bool /*bDetachApiRequest_*/ = false) {}
    virtual void CleanUp() {}
    // This connection as an application task's, or null: the cast without
    // a walk of the class graph.
    virtual IAppTaskConn* _asAppTaskConn() { return nullptr; }
};

// ===========================================================================
// Task manager: internal view
// ===========================================================================

struct GetXTasksArgs {
    bool bRunningOnly_ = true;
    bool bJoinableOnly_ = true;
    bool bUID_ = true;
    std::optional<std::vector<std::int64_t>> lstUIDs_ = std::nullopt;
};

// Result of ITTMgr::_GetXTasks: task UIDs (bUID_ true) or the API task
// objects (bUID_ false), and the UIDs left out as not joinable, none when
// none was left out.
struct XTasksList {
    std::vector<std::int64_t> uids;
    std::vector<std::shared_ptr<IXTask>> xtasks;
    std::optional<std::vector<std::int64_t>> notJoinable;
};

// The task manager as the life cycle and the framework tasks see it.
class ITTMgr {
public:
    ITTMgr() = default;
    virtual ~ITTMgr();

    // Whether the life-cycle shut-down is running or over.
    virtual bool _HMDivCH() const { return false; }
    // The task manager's serial, never 0 for a real one and never reused in
    // the process: what a task it tabled keeps (AbsCoreTask::_tabledBy).
    virtual std::uint64_t _tableSerial() const { return 0; }
    virtual std::shared_ptr<AbsCoreTask> _GetCurTask(bool /*bAutoEncl_*/ = false) { return nullptr; }
    // The calling thread's task as _GetCurTask finds it, with what the
    // look-up read from that task in one visit: its identity (null when not
    // read) and, with bConnRead, its connection. The caller asks the task for
    // what was not read.
    struct CurTaskLook {
        std::shared_ptr<AbsCoreTask> task = nullptr;
        std::shared_ptr<TaskIdentity> id = nullptr;
        std::shared_ptr<IUTaskConn> conn = nullptr;
        bool bConnRead = false;
    };
    virtual CurTaskLook _GetCurTaskLook(bool bAutoEncl_ = false) { return {.task = _GetCurTask(bAutoEncl_)}; }
    virtual XTasksList _GetXTasks(const GetXTasksArgs& /*args_*/ = {}) { return {}; }
    // Name of the calling thread's task (or of the thread) and whether it
    // drives an application task.
    virtual std::optional<std::pair<std::string, bool>> _GetProxyInfoReplacementData() { return std::nullopt; }
    virtual std::shared_ptr<CoreTaskError> _GetTaskErrorByTID(std::int64_t /*taskID_*/) { return nullptr; }
    virtual void _SetLcMonitorImpl(const std::shared_ptr<ILcMonitorImplView>& /*lcMonitorImpl_*/) {}
    virtual bool _InjectLcDelegate(const std::shared_ptr<ILcDelegate>& /*lcDelegate_*/) { return false; }
    // UIDs of the tasks stopped.
    virtual std::vector<std::int64_t> _StopAllTasks(
        bool /*bCleanupStoppedTasks_*/ = true,
        const std::optional<std::vector<std::int64_t>>& /*lstSkipTaskIDs_*/ = std::nullopt) {
        return {};
    }
    // The task shut-down drive: the application tasks stopped and waited for,
    // bounded (frcTask_, the task that failed, left out).
    virtual void _HMDivCB(const std::shared_ptr<AbsCoreTask>& /*frcTask_*/ = nullptr) {}
    // The task's UID once tabled, else none.
    virtual std::optional<std::int64_t> _AddTaskEntry(const std::shared_ptr<AbsCoreTask>& /*taskInst_*/,
                                                      bool /*bRemoveAutoEnclTE_*/ = true) {
        return std::nullopt;
    }
    virtual void _DetachTask(const std::shared_ptr<AbsCoreTask>& /*taskInst_*/, bool /*cleanup_*/ = true) {}
};

}  // namespace trte
