#pragma once

// The connection of one application task to the framework task that drives
// it (AppTaskConn), with its snapshot of the driving task's data
// (AppTaskConn::UTConnData). The application task makes it and hands it
// start, stop, join, error and message requests; the driving task pushes its
// data and status into it. Any thread. The data mutex guards the handles and
// the snapshot and is never held across a call to the task manager, the send
// operator or a log; the API mutex serialises start, stop and join.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/anytaskop.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logmngr.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskdefs.hpp"
#include "trte/rfw/fwssys/fwmt/utask/utaskviews.hpp"

namespace trte {

class AbsCoreTask;
class AbsFwProfile;
class AbsRunnable;
class IFwMesg;
struct MsgSendCheck;
class SSDeputyIPC;
class TaskExecCard;
class TaskIdentity;
class XTaskConfExt;
class XTaskErrorImpl;

// What the connection uses of the driving task's send operator (its runnable).
class IUTSendOperator {
public:
    virtual ~IUTSendOperator();
    // Whether the message was handed on; chk_ as for AbsRunnable::_SendMessage.
    virtual bool _SendMessage(const std::shared_ptr<IFwMesg>& msg_, const MsgSendCheck* chk_) = 0;
    // The number of messages processed, -1 when refused.
    virtual std::int64_t _TriggerQueueProc(bool bExtQueue_) = 0;
};

class AppTaskConn : public LcDelegateClient,
                    public IAppTaskConn,
                    public ILogMngrUTaskConnErrView,
                    public std::enable_shared_from_this<AppTaskConn> {
    struct Key {};

public:
    using DelegatePtr = LcDelegateClient::DelegatePtr;
    class UTConnData;
    // Reports gathered under the data mutex and given out after it.
    class Reports;

    // The provider of a life-cycle delegate for connections without one.
    using LcDelegateProvider = DelegatePtr (*)();
    // Only the IPC deputy changes the provider.
    class AccessKey {
        AccessKey() = default;
        friend class SSDeputyIPC;
        friend struct AppTaskConnTestAccess;
    };

    // What the connection asks its neighbours; an empty member answers as
    // the framework does: the gate connector's access point, the gateway's
    // task error view, the driving task's runnable.
    struct Env {
        std::function<bool()> isFwGateConnected;
        std::function<std::shared_ptr<tavrinrte::api::ITaskError>(const std::shared_ptr<XTaskErrorImpl>&)> hmcte;
        std::function<std::shared_ptr<IUTSendOperator>(const AbsCoreTask&)> sendOperator;
    };
    // Any thread.
    static void _SetEnv(Env env_);

    // A new connection; one that failed its checks reports
    // _isUTConnected() false (reported by code).
    [[nodiscard]] static std::shared_ptr<AppTaskConn> Create(const std::shared_ptr<UTaskMirror>& utm_,
                                                             const std::shared_ptr<ITaskConfig>& xtCfg_);
    // Installs Create as the connection factory of the application task.
    static void InstallFactory();

    AppTaskConn(Key, const std::shared_ptr<UTaskMirror>& utm_, const std::shared_ptr<ITaskConfig>& xtCfg_);
    AppTaskConn(const AppTaskConn&) = delete;
    AppTaskConn& operator=(const AppTaskConn&) = delete;
    ~AppTaskConn() override;

    // --- object and delegate-client bases (one override serves both) ---
    // Any thread, as every member unless noted.
    std::string ToString() const override { return LcDelegateClient::ToString(); }
    void CleanUp() override { LcDelegateClient::CleanUp(); }
    void _PcSetLcDelegate(const DelegatePtr& lcPxy_, bool bForceUnset_ = false) override {
        LcDelegateClient::_PcSetLcDelegate(lcPxy_, bForceUnset_);
    }
    using LcDelegateClient::_PcSetLcDelegate;
    // Asks the task manager only on the task's own thread; else the result
    // stored in the mirror. A stored stop or abort is never replaced.
    ETaskSelfCheckResultID _PcSelfCheck() override;

    // --- accessors ---
    bool _isUTConnected() const override { return isUtConnected_(); }
    // Asked by the mirror this connection was made from, without the data
    // mutex: while that mirror is alive, the mirror field expires only by a
    // reset, which clears the mirror's address in the same hold.
    bool _isUTConnectedTo(const UTaskMirror* by_) const override;
    // One take of the data mutex for the connection and the configuration.
    SendState _sendState() const override;
    std::optional<std::int64_t> _taskUID() const override;
    std::shared_ptr<ITaskConfig> _taskConfig() const override;
    std::shared_ptr<TaskExecCard> _xCard() const override;
    std::shared_ptr<IUTAgent> _utAgent() const override;
    // Marked by the mirror's record while this connection names the mirror.
    MarkedAgent _utAgentMarked() const override;
    bool _isUtAgentMarked(const MarkedAgent& marked_) const override;
    // The driving task's thread: one more run-phase cycle (none stays none).
    void _IncEuRNumber() override;

    // --- data update and disconnection ---
    // The driving task's thread of status change (its state mutex held):
    // true when the update reached the mirror.
    bool _UpdateUTD(const std::shared_ptr<AbsCoreTask>& atask_) override;
    void _KeepFailureError(const std::shared_ptr<ErrLog>& err_) override;
    void _DisconnectUTask(bool bDetachApiRequest_ = false) override;

    // --- queries ---
    bool _isStarted() const override { return TestState_(isUtStarted); }
    bool _isPendingRun() const override { return TestState_(isUtPendingRun); }
    bool _isRunning() const override { return TestState_(isUtRunning); }
    bool _isDone() const override { return TestState_(isUtDone); }
    bool _isCanceled() const override { return TestState_(isUtCanceled); }
    bool _isFailed() const override { return TestState_(isUtFailed); }
    bool _isStopping() const override { return TestState_(isUtStopping); }
    bool _isCanceling() const override { return TestState_(isUtCanceling); }
    bool _isAborting() const override { return TestState_(isUtAborting); }
    // A new error object per call, or null.
    std::shared_ptr<tavrinrte::api::ITaskError> _currentError() const override;
    std::int64_t _xrNumber() const override;
    std::optional<std::string> _utXStateToString() const override;

    // --- start, stop, join: serialised on the API mutex ---
    bool _StartUTask(const Value& args_ = Value::array(), const Value& kwargs_ = Value::object()) override;
    bool _StopUTask(bool bCancel_ = false, bool bCleanupDriver_ = true) override;
    using IAppTaskConn::_JoinUTask;
    bool _JoinUTaskLimit(const UTJoinLimit& limit_) override;

    // --- errors: the task's own thread only ---
    bool _ClearCurrentError() override;
    bool _SetTaskError(bool bFatal_, const std::string& errMsg_,
                       std::optional<std::int64_t> errCode_ = std::nullopt) override;

    // --- messages ---
    bool _SendXMsg(const std::shared_ptr<IFwMesg>& xmsg_, const MsgSendCheck* chk_ = nullptr) override;
    std::int64_t _TriggerQueueProcessing(bool bExtQueue_) override;

    // --- provider injection ---
    // Any thread. The first provider stays until a null one clears it; true.
    static bool _ClsDepInjection(EDepInjCmd dinjCmd_, AccessKey ak_, LcDelegateProvider prfc_);
    static bool _SetPRFC(AccessKey ak_, LcDelegateProvider prfc_);

protected:
    std::optional<std::string> _ToString() const override;
    // Disconnects, drops delegate, snapshot, card, configuration and mirror;
    // the mutexes live as long as the object.
    void _CleanUp() override;

private:
    friend struct AppTaskConnTestAccess;
    // What a disconnection lets go, released after the data mutex.
    struct Released {
        std::shared_ptr<IXTask> xt;
        std::shared_ptr<IUTAgent> ag;
    };

    bool isInvalid_() const noexcept { return !bValid_.load(); }
    // The task error the application sees of e_; null for none.
    static std::shared_ptr<tavrinrte::api::ITaskError> TaskErrorOf_(const std::shared_ptr<ErrLog>& e_);
    // The mirror while connected, else null (without the data mutex).
    std::shared_ptr<UTaskMirrorImpl> Mirror_() const;
    // mirror0_ while connected, else empty.
    std::weak_ptr<UTaskMirrorImpl> Held_() const;
    // Held_().expired() without taking a copy of the handle.
    bool isHeldExpired_() const;
    std::shared_ptr<UTConnData> Data_() const;
    // Mirror_() != nullptr, without taking a share of the mirror or md_.
    bool isUtConnected_() const;
    bool isUtDisconnected_() const { return !isInvalid_() && !isUtConnected_(); }
    bool isCoreTaskDisconnected_() const { return Data_() == nullptr; }
    bool isFwUnavailable_() const;
    bool isLcDelegateUnavailable_() const;
    // Whether the task's delegate is that of an ended life cycle while a
    // later one runs (the current delegate is another).
    bool isOfEndedLc_() const;
    std::optional<std::int64_t> utaskUID_() const;
    std::string utaskName_() const;
    bool isMainTask_() const;
    std::string GetFormattedUTLabel_() const;
    std::string logPrefix_() const;
    std::string logPrefixStateUpdate_() const;

    template <class P>
    bool TestState_(P pred_) const;
    void DisconnectUTMirror_(EUTaskXState xtDetachState_, Released& rel_);  // md_ held
    // A new pre-check from the snapshot's status and thread, or null.
    std::shared_ptr<AnyTaskOpPreCheck> PreCheckTaskOperation_(EAnyTaskOpID taskOpID_) const;

    std::atomic<bool> bValid_{false};
    std::atomic<bool> bStartClaimed_{false};
    // None: kNoXrn_.
    static constexpr std::int64_t kNoXrn_ = INT64_MIN;

    const std::shared_ptr<std::recursive_mutex> ma_;  // API mutex
    const std::shared_ptr<std::recursive_mutex> md_;  // data mutex, shared with the snapshot
    // The mirror this connection was made from, held weakly.
    const std::weak_ptr<UTaskMirrorImpl> mirror0_;
    // mirror0_'s address while connected, null once detached: set at the end
    // of the construction and cleared under md_, read also without it.
    std::atomic<const UTaskMirror*> mirrorAt_{nullptr};
    std::shared_ptr<TaskExecCard> xc_;  // guarded by md_
    std::shared_ptr<UTConnData> xd_;  // guarded by md_
    std::shared_ptr<XTaskConfExt> xp_;  // guarded by md_
    // Held from the first data update to the disconnection.
    std::shared_ptr<IXTask> xtHold_;  // guarded by md_
    std::shared_ptr<IUTAgent> agHold_;  // guarded by md_
    // Counted by the driving task per message. Last and on a line of its own
    // (the rest of it is the object's padding), away from the fields senders
    // to this task read.
    alignas(64) std::atomic<std::int64_t> xrn_{kNoXrn_};
};

// The snapshot of the driving task's data. Owned by its connection; shares
// the connection's data mutex, under which every field is read and written.
class AppTaskConn::UTConnData : public AbsSlotsObject {
public:
    // A null mutex is reported (VFE_00007) and leaves an invalid, cleaned-up snapshot.
    explicit UTConnData(std::shared_ptr<std::recursive_mutex> ma_);
    ~UTConnData() override;

    // Any thread.
    std::optional<bool> isMsgXTask() const;
    std::optional<std::int64_t> dtaskUID() const;
    std::optional<std::string> dtaskName() const;
    std::optional<EUTaskXState> utaskXState() const;
    // utaskXState() for a caller that holds the data mutex (this thread).
    std::optional<EUTaskXState> utaskXStateHeld() const;
    PyThreadPtr dtaskPyThread() const;
    std::shared_ptr<TaskStatus> _dtaskStatus() const;
    std::shared_ptr<IUTSendOperator> _msgOperator() const;
    // What a send asks of the snapshot: utaskXState(), isMsgXTask() and
    // _msgOperator() in one look. The caller holds the data mutex; nothing of
    // an invalid snapshot.
    struct SendFacts {
        std::optional<EUTaskXState> state;
        std::optional<bool> bMsgXTask;
        std::shared_ptr<IUTSendOperator> op;
    };
    SendFacts sendFactsHeld() const;

    // Takes the driving task's data over once; a refusal is reported by code.
    void _SetData(const std::shared_ptr<TaskIdentity>& tskBadge_, const std::shared_ptr<AbsFwProfile>& fwtPrf_,
                  const PyThreadPtr& dhThrd_, const std::shared_ptr<IUTSendOperator>& sndOperator_);
    void _SetData(const std::shared_ptr<TaskIdentity>& tskBadge_, const std::shared_ptr<AbsFwProfile>& fwtPrf_,
                  const PyThreadPtr& dhThrd_, const std::shared_ptr<IUTSendOperator>& sndOperator_, Reports& r_);
    // Stores the status record and the state mapped from it; true when stored.
    bool _UpdateXState(const std::shared_ptr<TaskStatus>& tskState_);
    // The same with the state the caller read from the record.
    bool _UpdateXState(const std::shared_ptr<TaskStatus>& tskState_, std::optional<ETaskState> stateID_, Reports& r_);

    // The mapping of a driving task's state; eUTInitialized for none.
    static EUTaskXState TS2UTS(std::optional<ETaskState> stateID_);

protected:
    std::optional<std::string> _ToString() const override { return std::nullopt; }
    // Cleans up the stored profile and drops every reference.
    void _CleanUp() override;

private:
    bool isInvalid_() const noexcept { return !bValid_.load(); }

    const std::shared_ptr<std::recursive_mutex> mx_;  // the connection's data mutex
    std::atomic<bool> bValid_{false};
    std::shared_ptr<TaskStatus> st_;  // guarded by mx_
    std::optional<EUTaskXState> xst_;  // guarded by mx_
    std::shared_ptr<AbsFwProfile> tp_;  // guarded by mx_
    std::optional<std::int64_t> tid_;  // guarded by mx_
    std::optional<std::string> tn_;  // guarded by mx_
    std::optional<bool> bM_;  // guarded by mx_
    std::shared_ptr<IUTSendOperator> sndOp_;  // guarded by mx_
    PyThreadPtr dht_;  // guarded by mx_
};

class AppTaskConn::Reports {
public:
    void Vfe(EFwErrorCode c_) { vfe_.push_back(c_); }
    // Reports at once (fatal flag set), in order.
    void Flush();
    ~Reports() { Flush(); }

private:
    std::vector<EFwErrorCode> vfe_;
};

// Capitalised as the connection's warnings show a label: the first character
// upper case, the others lower case; ASCII letters only.
[[nodiscard]] std::string CapitalizeAscii(std::string s_);

}  // namespace trte
