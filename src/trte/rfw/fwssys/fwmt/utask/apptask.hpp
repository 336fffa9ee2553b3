#pragma once

// The framework-side body of one application task: checks its configuration
// and callbacks, books its ID, gives its default alias, makes its mirror and
// connection and registers the main task; then answers its state, identity,
// life-cycle, error, queue and data operations through the connection (or,
// once detached, the mirror). Made by the task's agent; afterwards any thread
// may call it. Nothing here waits: joins, starts and self-checks wait inside
// the connection and the task manager.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwmt/utask/utaskviews.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte {

class LcMonitorImpl;
class XTaskConfExt;

class AppTask : public IAppTask {
public:
    // Refusals are reported and leave an invalid task (not attached); only
    // the fatal reports FE_00921 (no connection) and FE_00922 (run phase
    // against configuration) may throw, with the log manager's exception.
    AppTask(const std::shared_ptr<IUTAgent>& uta_, const std::shared_ptr<ITaskConfig>& xtCfg_);
    AppTask(const AppTask&) = delete;
    AppTask& operator=(const AppTask&) = delete;
    ~AppTask() override;

    // Any thread, as every member below. Queries read the connection once.
    bool _isAttachedToFW() const override { return IsConnected_(); }
    // Why the construction left the task invalid (the text of the reason,
    // for a later start to name); none for a valid task.
    std::optional<EFwTxtID> _madeRefusal() const noexcept { return why_; }
    // _isAttachedToFW(), read through conn_ (held by the caller) when it is the mirror's connection.
    bool _isAttachedToFWVia(const std::shared_ptr<IUTaskConn>& conn_) const {
        return IsValid_() && utm_->mrIsConnectedVia(conn_);
    }
    bool _isStarted() const override;
    bool _isPendingRun() const override;
    bool _isRunning() const override;
    bool _isDone() const override;
    bool _isCanceled() const override;
    bool _isFailed() const override;
    bool _isStopping() const override;
    bool _isCanceling() const override;
    bool _isAborting() const override;
    bool _isTerminated() const override { return _isDone() || _isFailed() || _isCanceled(); }
    bool _isTerminating() const override { return _isStopping() || _isCanceling() || _isAborting(); }
    std::optional<std::int64_t> _taskUID() const override;
    std::optional<std::string> _taskName() const override;
    std::shared_ptr<ITaskConfig> _taskConfig() const override;
    // UID, attached, running / stopping / canceling and configuration as the
    // queries above answer them, with one read of the connection.
    XTaskSendFacts _sendFacts() const;

    bool _Start(const Value& args_ = Value::array(), const Value& kwargs_ = Value::object()) override;
    std::optional<bool> _Stop(bool bCancel_ = false, bool bCleanupDriver_ = true) override;
    std::optional<bool> _Join(const std::shared_ptr<Timeout>& timeout_ = nullptr) override;
    // The same with a limit in milliseconds, seconds or as a timeout.
    std::optional<bool> _JoinLimit(const UTJoinLimit& limit_);
    bool _SelfCheck() override;

    using IXUnit::_ToString;
    std::optional<std::string> _ToString(bool bCompact_) const override;

    bool _isSyncTask() const override;
    bool _isErrorFree() const override;
    bool _isFatalErrorFree() const override;
    std::optional<std::string> _taskAliasName() const override;
    std::shared_ptr<tavrinrte::api::ITaskError> _currentError() const override;
    std::int64_t _curRunPhaseIterationNo() const override;
    std::optional<tavrinrte::api::CompoundTUID> _taskCompUID() const override;

    void _DetachFromFW() override;
    std::optional<Value> _GetTaskOwnedData(bool bDeser_ = true) const override;
    void _SetTaskOwnedData(const Value& tskData_, bool bSer_ = false) override;

    // Task's own thread; a call from another thread is refused.
    bool _ClearCurrentError() override;
    bool _SetTaskError(bool bFatal_, const std::string& errMsg_,
                       std::optional<std::int64_t> errCode_ = std::nullopt) override;
    std::int64_t _TriggerQueueProcessing(bool bExtQueue_) override;

    // Hands a message of the sending task to its connection: true when
    // handed over, false for a request wrong in itself or a refusal to
    // report, none for a sender that cannot send at present. chk_, when it
    // proves xmsg_, stands for the sender's checks of the message.
    [[nodiscard]] static std::optional<bool> _SendXMsg(const IXTaskSender* tx_, const std::shared_ptr<IFwMesg>& xmsg_,
                                                       const MsgSendCheck* chk_ = nullptr);

    // The booked ID of the process's main task, none while no main task
    // holds the claim.
    [[nodiscard]] static std::optional<std::int64_t> _mainTaskClaim();
    // Any thread. A de-injection (the end of a run) frees the claim: no task of
    // the run is left to hold it.
    static void _ClsDepInjection(EDepInjCmd dinjCmd_);

private:
    struct Built {
        std::shared_ptr<UTaskMirror> utm;
        std::shared_ptr<IXTask> xf;
        std::optional<std::int64_t> mainID;
        std::shared_ptr<LcMonitorImpl> lcm;
        std::optional<std::int64_t> heldID;
        EFwTxtID why = EFwTxtID::eLogMsg_AppTask_TID_037;  // of a refusal
    };
    class Builder;

    explicit AppTask(Built b_);

    bool IsValid_() const noexcept { return utm_ != nullptr; }
    bool IsConnected_() const { return IsValid_() && utm_->mrIsConnected(); }
    std::shared_ptr<IAppTaskConn> UtConn_() const;
    bool IsCurrentTask_(bool& bNoCurTask_) const;
    // Whether the calling thread runs this task's callbacks, also where the
    // framework no longer knows it as the current task.
    bool IsOwnThread_() const;
    // The task as the run time's lines name it, its alias beside.
    std::string LineName_() const;
    // Whether the life cycle the task was made in has ended: its monitor is
    // gone, cleaned up or no longer the current one. False for a task made
    // while no life cycle was up.
    bool IsOfEndedLc_() const;
    // Gives the held ID back, once.
    void ReleaseHeldID_();
    // True when this task held the main-task claim it now gives back.
    bool ReleaseMainClaim_() const;
    // Whether a refused start let the task go before it ever started: it
    // never ran.
    bool IsLetGoUnstarted_() const {
        return bStartRefused_ && IsValid_() && !utm_->mrIsConnected() && !utm_->mrIsStarted();
    }
    // Whether the last start was refused for want of a thread.
    bool HasStartError_() const;

    const std::shared_ptr<UTaskMirror> utm_;          // null: invalid
    const std::weak_ptr<IXTask> xf_;                  // the API task (its owner is the application), empty when invalid
    const std::optional<std::int64_t> mainID_;        // token of the main-task claim this task holds
    const std::weak_ptr<LcMonitorImpl> lcm_;          // the monitor of the life cycle the task was made in
    const std::optional<EFwTxtID> why_;               // none when valid, else as _madeRefusal()
    // The ID a task made while no run was up holds until it starts
    // (TaskTools::GetNextHeldAppTaskID); bHolds_ while it is held.
    const std::optional<std::int64_t> heldID_;
    std::atomic<bool> bHolds_;
    // The error of the last start, refused because the task's thread could
    // not be created (which let go of its connection); null after a start
    // that succeeded.
    mutable HostMutex em_;
    std::shared_ptr<tavrinrte::api::ITaskError> startError_ TRTE_GUARDED_BY(em_);
    // A start of this task was refused (cleared by a detach of the
    // application).
    std::atomic<bool> bStartRefused_{false};
};

}  // namespace trte
