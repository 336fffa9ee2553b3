#pragma once

// The agent behind one API task: makes the task's application task and
// forwards every task operation to it (messages to the message manager). An
// agent whose application task did not attach is invalid for good and
// answers fixed values. Its fields are fixed once Create returns; any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwmt/utask/utaskviews.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte {

class AppTask;

class AppTaskAgent : public IUTAgent {
    struct Key {};

public:
    // The message manager as the agent reaches it; an empty member sends nothing (0).
    struct MsgMngr {
        std::function<std::int64_t(const XMsgReceiver&, const MsgID&, const MsgID&,
                                   std::shared_ptr<tavrinrte::api::IPayload>)>
            send;
        std::function<std::int64_t(const MsgID&, const MsgID&, std::shared_ptr<tavrinrte::api::IPayload>)> broadcast;
    };
    // Any thread.
    static void _SetMsgMngr(MsgMngr mm_);

    // The agent of xti_ (which owns it; kept weakly). The application task
    // is made here; when it does not attach, the agent is invalid. An
    // exception of the application task's construction passes on.
    [[nodiscard]] static std::shared_ptr<AppTaskAgent> Create(const std::shared_ptr<IXTask>& xti_,
                                                              const std::shared_ptr<ITaskConfig>& xtCfg_);

    AppTaskAgent(Key, const std::shared_ptr<IXTask>& xtInst_);
    ~AppTaskAgent() override;

    // --- accessors (no guard) ---
    std::shared_ptr<IAppTask> _xUnit() const override;
    std::shared_ptr<IXTask> _xtInst() const override { return xti_.lock(); }
    std::shared_ptr<IAppTask> _uTask() const override { return _xUnit(); }

    // --- life cycle ---
    bool Start(const Value& args_ = Value::array(), const Value& kwargs_ = Value::object());
    bool Stop();
    bool Cancel();
    bool Join(const UTJoinLimit& maxWaitTime_ = std::monostate{});
    void DetachFromFW() override;

    // --- state and identity ---
    bool isAttachedToFW() const override;
    bool isAttachedToFWVia(const std::shared_ptr<IUTaskConn>& conn_) const override;
    bool isDetachedFromFW() const override { return !isAttachedToFW(); }
    bool isStarted() const;
    bool isPendingRun() const;
    bool isRunning() const override;
    bool isDone() const;
    bool isCanceled() const;
    bool isFailed() const;
    bool isTerminated() const override;
    bool isTerminating() const;
    bool isStopping() const override;
    bool isCanceling() const override;
    bool isAborting() const override;
    bool isSyncTask() const;
    bool isFirstRunPhaseIteration() const { return currentRunPhaseIterationNo() == 0; }
    std::optional<std::int64_t> taskUID() const override;
    std::optional<std::string> taskName() const;
    std::optional<std::string> aliasName() const;
    std::optional<tavrinrte::api::CompoundTUID> taskCompoundUID() const;
    std::int64_t currentRunPhaseIterationNo() const;

    // --- task-owned data, messages ---
    std::optional<Value> GetTaskOwnedData(bool bDeserialize_ = true) const;
    void SetTaskOwnedData(const Value& taskOwnedData_, bool bSerialize_ = false);
    std::int64_t SendMessage(const XMsgReceiver& rxTask_,
                             const MsgID& msgLabelID_ = tavrinrte::api::EXmsgPredefinedID::DontCare,
                             const MsgID& msgClusterID_ = tavrinrte::api::EXmsgPredefinedID::DontCare,
                             std::shared_ptr<tavrinrte::api::IPayload> msgPayload_ = nullptr) override;
    std::int64_t BroadcastMessage(const MsgID& msgLabelID_,
                                  const MsgID& msgClusterID_ = tavrinrte::api::EXmsgPredefinedID::DontCare,
                                  std::shared_ptr<tavrinrte::api::IPayload> msgPayload_ = nullptr) override;
    std::int64_t TriggerExternalQueueProcessing() override;

    // --- errors ---
    bool isErrorFree() const;
    bool isFatalErrorFree() const;
    std::shared_ptr<tavrinrte::api::ITaskError> currentError() const override;
    bool ClearCurrentError();
    bool SetError(const std::string& errorMsg_);
    bool SetErrorEC(const std::string& errorMsg_, std::int64_t errorCode_);
    bool SetFatalError(const std::string& errorMsg_);
    bool SetFatalErrorEC(const std::string& errorMsg_, std::int64_t errorCode_);

    // --- configuration, self check, text ---
    bool isMainTask() const override;
    std::shared_ptr<ITaskConfig> taskConfig() const override;
    XTaskSendFacts sendFacts() const override;
    bool SelfCheck();
    // sleepTime_: null (20 ms), a positive integer in ms (a boolean counts as
    // 0 or 1) or a float in s. Anything else, or a value that is no positive
    // whole number of ms once converted, is refused with UE_00257.
    bool SelfCheckSleep(const Value& sleepTime_ = Value()) override;
    // Empty for an invalid agent.
    std::string ToString() const override;

private:
    bool isInvalid_() const noexcept { return ut_ == nullptr; }

    std::shared_ptr<AppTask> ut_;  // written once by Create before the agent is handed out
    std::weak_ptr<IXTask> xti_;    // the API task (its owner); emptied by a refused Create
    // A refused Create: why, and the name the configuration gave (written
    // once by Create), for each start to say.
    std::optional<EFwTxtID> why_;
    std::string name_;
};

}  // namespace trte
