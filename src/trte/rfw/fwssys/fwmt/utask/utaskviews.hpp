#pragma once

// What the application task uses of its neighbours, as views: the task's
// mirror (UTaskMirror), its connection to the driving framework task
// (IAppTaskConn), the sending API task of a message (IXTaskSender) and the
// framework's access point (AppTaskEnv). The mirror and the connection are
// made through factories their implementation installs; until then none is
// made. Every view is called from any thread; implementations serialise
// with their own mutexes and answer neutral values once cleaned up.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tavrinrte/api/compoundtuid.hpp"
#include "tavrinrte/api/itaskerror.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

class IAppTaskConn;
class IFwMesg;
struct MsgSendCheck;
class Timeout;

// A join limit: none (no bound), milliseconds, seconds, or a timeout.
using UTJoinLimit = std::variant<std::monostate, std::int64_t, double, std::shared_ptr<Timeout>>;

// The mirror of one application task: identity, profile, last state,
// self-check result, task-owned data and the connection it holds.
class UTaskMirror {
public:
    UTaskMirror() = default;
    virtual ~UTaskMirror();
    UTaskMirror(const UTaskMirror&) = delete;
    UTaskMirror& operator=(const UTaskMirror&) = delete;

    // A new mirror, or null while no factory is installed (or it refuses).
    [[nodiscard]] static std::shared_ptr<UTaskMirror> Create(const std::shared_ptr<IUTAgent>& aa_,
                                                             const std::shared_ptr<ITaskConfig>& xtCfg_,
                                                             const std::optional<std::string>& aliasName_,
                                                             bool bRcTM_ = false);
    using Factory = std::function<std::shared_ptr<UTaskMirror>(
        const std::shared_ptr<IUTAgent>&, const std::shared_ptr<ITaskConfig>&, const std::optional<std::string>&,
        bool)>;
    // Installed by the mirror's implementation; an empty one removes it.
    static void SetFactory(Factory f_);

    // False while no connection is held, else the connection's _isUTConnected.
    virtual bool mrIsConnected() const = 0;
    // mrIsConnected() for a caller that holds held_ for the call; the default asks it.
    virtual bool mrIsConnectedVia(const std::shared_ptr<IUTaskConn>& held_) const {
        (void)held_;
        return mrIsConnected();
    }
    virtual std::shared_ptr<IAppTaskConn> mrUTConn() const = 0;
    // From the last mirrored state; false while none is mirrored.
    virtual bool mrIsStarted() const = 0;
    virtual bool mrIsDone() const = 0;
    virtual bool mrIsCanceled() const = 0;
    virtual bool mrIsFailed() const = 0;
    // Stopping or canceling.
    virtual bool mrIsStopping() const = 0;
    virtual bool mrIsCanceling() const = 0;
    virtual bool mrIsAborting() const = 0;
    virtual std::optional<std::int64_t> mrUTaskUID() const = 0;
    // mrUTaskUID() and mrUTConn() in one look; the default asks them in turn.
    struct UIDAndConn {
        std::optional<std::int64_t> uid;
        std::shared_ptr<IAppTaskConn> conn;
    };
    virtual UIDAndConn mrUIDAndConn() const { return {mrUTaskUID(), mrUTConn()}; }
    // The alias name while no task name is set.
    virtual std::optional<std::string> mrUTaskName() const = 0;
    virtual std::optional<std::string> mrAliasName() const = 0;
    virtual void SetMrAliasName(const std::optional<std::string>& vv_) = 0;
    virtual std::optional<tavrinrte::api::CompoundTUID> _mrTaskCompUID() const = 0;
    // Stored only while none is stored.
    virtual void _SetMrTaskCompUID(const tavrinrte::api::CompoundTUID& vv_) = 0;
    virtual std::shared_ptr<ITaskConfig> mrUTaskProfile() const = 0;
    // eScrNA after construction.
    virtual ETaskSelfCheckResultID _mrSelfCheckResult() const = 0;
    // Stores res_ unless a stop or abort result is stored (one atomic step);
    // answers the result stored afterwards.
    virtual ETaskSelfCheckResultID _MrStoreSelfCheckResult(ETaskSelfCheckResultID res_) = 0;
    // The connection's state text while connected, else the last state's in
    // its detached form; none without either.
    virtual std::optional<std::string> _mrUTaskXStateAsStr() const = 0;
    virtual void _MrUpdateConn(const std::shared_ptr<IAppTaskConn>& cc_, const std::shared_ptr<IUTAgent>& aa_,
                               bool bSyncTask_) = 0;
    // Task-owned data; none while nothing is stored. With bDeser_, bytes that
    // _MrSetUData serialised are decoded (bounded, data only; a failure is
    // UE_00112 and none); bytes stored as given are answered as stored.
    virtual std::optional<Value> _MrGetUData(bool bDeser_ = true) const = 0;
    // With bSer_, a value that is not bytes is stored serialised (UE_00111 on failure).
    virtual void _MrSetUData(const Value& tskData_, bool bSer_ = false) = 0;
    // The task's error as it failed; the first one stays. None until then.
    virtual void _MrKeepFailureError(std::shared_ptr<tavrinrte::api::ITaskError> err_) { (void)err_; }
    virtual std::shared_ptr<tavrinrte::api::ITaskError> mrFailureError() const { return nullptr; }
    // Releases what the mirror holds; later queries answer neutral values.
    virtual void CleanUp() {}
};

// The connection of an application task to the framework task that drives
// it. The defaults are the answers of a connection that is not connected.
class IAppTaskConn : public IUTaskConn {
public:
    IAppTaskConn() = default;
    ~IAppTaskConn() override;

    IAppTaskConn* _asAppTaskConn() final { return this; }

    // A new connection, or null while no factory is installed.
    [[nodiscard]] static std::shared_ptr<IAppTaskConn> Create(const std::shared_ptr<UTaskMirror>& utm_,
                                                              const std::shared_ptr<ITaskConfig>& xtCfg_);
    using Factory = std::function<std::shared_ptr<IAppTaskConn>(const std::shared_ptr<UTaskMirror>&,
                                                                const std::shared_ptr<ITaskConfig>&)>;
    static void SetFactory(Factory f_);

    // What a send asks of a receiver's connection, read in one look.
    struct SendState {
        bool bConnected = false;             // _isUTConnected()
        bool bLive = false;                  // _isRunning(), _isStopping() or _isCanceling()
        bool bExtQueue = false;              // _taskConfig() with isExternalQueueEnabled()
    };
    // The default asks the single queries; bLive and bExtQueue only while
    // connected.
    virtual SendState _sendState() const;
    // _isUTConnected, asked by the mirror by_ while by_ is alive.
    virtual bool _isUTConnectedTo(const UTaskMirror* by_) const {
        (void)by_;
        return _isUTConnected();
    }

    virtual bool _isStarted() const { return false; }
    virtual bool _isPendingRun() const { return false; }
    virtual bool _isRunning() const { return false; }
    virtual bool _isDone() const { return false; }
    virtual bool _isCanceled() const { return false; }
    virtual bool _isFailed() const { return false; }
    virtual bool _isStopping() const { return false; }
    virtual bool _isCanceling() const { return false; }
    virtual bool _isAborting() const { return false; }
    // -1 while not set.
    virtual std::int64_t _xrNumber() const { return -1; }
    // The state text while connected; none otherwise.
    virtual std::optional<std::string> _utXStateToString() const { return std::nullopt; }
    virtual std::shared_ptr<tavrinrte::api::ITaskError> _currentError() const { return nullptr; }
    // Start, stop and join wait inside the connection and the task manager.
    virtual bool _StartUTask(const Value& /*args_*/, const Value& /*kwargs_*/) { return false; }
    virtual bool _StopUTask(bool /*bCancel_*/ = false, bool /*bCleanupDriver_*/ = true) { return false; }
    virtual bool _JoinUTask(const std::shared_ptr<Timeout>& timeout_ = nullptr) {
        return _JoinUTaskLimit(UTJoinLimit(timeout_));
    }
    virtual bool _JoinUTaskLimit(const UTJoinLimit& /*limit_*/) { return false; }
    virtual ETaskSelfCheckResultID _PcSelfCheck() { return ETaskSelfCheckResultID::eScrStop; }
    virtual bool _ClearCurrentError() { return false; }
    // Whether the error was set.
    virtual bool _SetTaskError(bool /*bFatal_*/, const std::string& /*errMsg_*/,
                               std::optional<std::int64_t> /*errCode_*/ = std::nullopt) {
        return false;
    }
    // The number of messages processed; -1 when refused.
    virtual std::int64_t _TriggerQueueProcessing(bool /*bExtQueue_*/) { return -1; }
    // chk_, when it proves xmsg_, stands for the sender's checks of the message.
    virtual bool _SendXMsg(const std::shared_ptr<IFwMesg>& /*xmsg_*/, const MsgSendCheck* /*chk_*/ = nullptr) {
        return false;
    }
};

// The sending API task of a message, as the message manager hands it over.
class IXTaskSender {
public:
    virtual ~IXTaskSender();
    virtual bool isDetachedFromFW() const = 0;
    virtual std::optional<std::int64_t> taskUID() const = 0;
};

// The framework as the application task asks it. Installed by the
// framework's access point; an empty member answers as the framework not
// started: the process-wide failure record, no current task, no run up.
struct AppTaskEnv {
    // The calling thread's application task, none when there is none.
    struct CurXTask {
        std::optional<std::int64_t> taskUID;
    };
    std::function<bool()> isLcErrorFree;
    std::function<std::optional<CurXTask>()> curXTask;
    // Whether a run is up: from the start that made it, once it has
    // published the run, until the last join of its end has left; false
    // before the first start, between two runs, after a refused start and
    // while a start has not yet published its run.
    std::function<bool()> isRunUp;
    // The connection of the framework task registered under the ID while it
    // runs, else null (empty: the task manager's task).
    std::function<std::shared_ptr<IUTaskConn>(std::int64_t)> runningTaskConn;

    // Any thread.
    static void Set(AppTaskEnv env_);
    static bool IsLcErrorFree();
    static bool IsRunUp();
    static std::optional<CurXTask> GetCurXTask();
    static std::shared_ptr<IUTaskConn> GetRunningTaskConn(std::int64_t taskID_);
    // What GetRunningTaskConn(taskID_) answers when chk_'s sender, as the send
    // gate found it on this thread, is the task registered under taskID_ in
    // the task manager registered now and that task runs and nothing
    // installed answers instead: its connection, held by chk_'s maker. Null
    // otherwise (GetRunningTaskConn then answers).
    static IAppTaskConn* GetSendersRunningTaskConn(std::int64_t taskID_, const MsgSendCheck& chk_);
};

}  // namespace trte
