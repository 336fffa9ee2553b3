#pragma once

// The application's task classes: the task configuration XTaskConfig (a
// facade over XTaskConfImpl), the API task XTask and the main task
// XMainTask. A task is made by XTask::Create<T>(...), which makes the task's
// agent once the most-derived object exists, so the callbacks T overrides are
// known from its type. The facades keep no state of their own beyond the
// agent (fixed once Create returns) and take no lock; any thread may call
// them, the callbacks run on the task's thread.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "tavrinrte/api/apiif.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwmt/api/xtaskconfimpl.hpp"
#include "trte/rfw/fwssys/fwmt/utask/utaskviews.hpp"

namespace trte {

class AppTaskAgent;

// ===========================================================================
// Task configuration
// ===========================================================================

class XTaskConfig : public ITaskConfig {
public:
    XTaskConfig();
    ~XTaskConfig() override;
    XTaskConfig(const XTaskConfig&) = delete;
    XTaskConfig& operator=(const XTaskConfig&) = delete;

    std::string Str() const override;
    bool isValid() const override;
    bool isFrozen() const override;
    bool isMainTask() const override;
    bool isPrivilegedTask() const override;
    void SetIsPrivilegedTask(bool bPrivileged_) override;
    bool isSyncTask() const override;
    void SetIsSyncTask(bool bSyncTask_) override;
    std::optional<std::string> aliasName() const override;
    void SetAliasName(const std::optional<std::string>& aliasName_) override;
    bool isRunPhaseEnabled() const override;
    bool isSetupPhaseEnabled() const override;
    void SetIsSetupPhaseEnabled(bool bEnableSetup_) override;
    bool isTeardownPhaseEnabled() const override;
    void SetIsTeardownPhaseEnabled(bool bEnableTeardown_) override;
    bool isInternalQueueEnabled() const override;
    bool isExternalQueueEnabled() const override;
    void SetIsExternalQueueEnabled(bool bExternalQueue_) override;
    bool isExternalQueueBlocking() const override;
    void SetIsExternalQueueBlocking(bool bBlockingExtQueue_) override;
    static constexpr std::int64_t GetDefaultRunPhaseFrequencyMS() {
        return XTaskConfImpl::GetDefaultRunPhaseFrequencyMS();
    }
    static constexpr std::int64_t GetDefaultRunPhaseMaxProcessingTimeMS() {
        return XTaskConfImpl::GetDefaultRunPhaseMaxProcessingTimeMS();
    }
    bool isCyclicRunPhase() const override;
    bool isSingleCycleRunPhase() const override;
    std::optional<std::int64_t> runPhaseFrequencyMS() const override;
    // Integer milliseconds or floating seconds; the configuration judges.
    void SetRunPhaseFrequencyMS(const Value& runPhaseFreqMS_) override;
    std::optional<std::int64_t> runPhaseMaxProcessingTimeMS() const override;
    void SetRunPhaseMaxProcessingTimeMS(const Value& runPhaseMaxProcTimeMS_) override;
    // The text form of the settings.
    std::optional<std::string> ToString() const override;
    // A new settings record, not an XTaskConfig.
    [[nodiscard]] std::shared_ptr<ITaskConfig> CloneProfile() const override;
    bool _AssignProfile(const std::shared_ptr<ITaskConfig>& rhs_) override;
    // Makes the configuration invalid for good, after a refusal the caller
    // has reported.
    void _CleanUp() { impl_->_CleanUp(); }

    // A new configuration, or null when a setting was refused (reported by
    // the configuration) or did not come out as given.
    [[nodiscard]] static std::shared_ptr<XTaskConfig> _CreateSyncTaskProfile(
        const std::optional<std::string>& alias_ = std::nullopt, bool bPrivileged_ = false,
        const Value& runFreqMS_ = Value(0));
    // runFreqMS_ null keeps the default frequency.
    [[nodiscard]] static std::shared_ptr<XTaskConfig> _CreateAsyncTaskProfile(
        const std::optional<std::string>& alias_ = std::nullopt, bool bPrivileged_ = false,
        const Value& runFreqMS_ = Value());

private:
    const std::unique_ptr<XTaskConfImpl> impl_;
};

// ===========================================================================
// API task
// ===========================================================================

class XTask : public IXTask, public std::enable_shared_from_this<XTask> {
public:
    using EExecutionCmdID = tavrinrte::api::EExecutionCmdID;
    using EXmsgPredefinedID = tavrinrte::api::EXmsgPredefinedID;

    // Makes T with a_ and then its agent with taskConfig_ (null: a new
    // default XTaskConfig), so no override of T runs in a constructor. What
    // the agent's creation refuses is reported there and leaves a task whose
    // agent holds no application task; an exception of it passes on.
    template <class T, class... A>
    requires std::derived_from<T, XTask>
    [[nodiscard]] static std::shared_ptr<T> Create(std::shared_ptr<ITaskConfig> taskConfig_ = nullptr, A&&... a_) {
        auto t = std::make_shared<T>(std::forward<A>(a_)...);
        t->Init_(std::move(taskConfig_), DetectCallbacks<T>());
        return t;
    }

    ~XTask() override;

    // --- default callbacks: each logs its warning ---
    virtual EExecutionCmdID SetUpXTask(const Value& args_, const Value& kwargs_);
    virtual EExecutionCmdID RunXTask(const Value& args_, const Value& kwargs_);
    virtual EExecutionCmdID TearDownXTask();
    virtual EExecutionCmdID ProcessExternalMessage(const std::shared_ptr<tavrinrte::api::IMessage>& xmsg_);

    // --- life cycle ---
    bool Start(const Value& args_ = Value::array(), const Value& kwargs_ = Value::object());
    bool Stop();
    bool Cancel();
    bool Join(const UTJoinLimit& maxWaitTime_ = std::monostate{});
    void DetachFromFW() override;

    // --- queries ---
    bool isAttachedToFW() const;
    bool isDetachedFromFW() const override;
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
    bool isFirstRunPhaseIteration() const;
    std::optional<std::int64_t> taskUID() const override;
    std::optional<std::string> taskName() const;
    std::optional<std::string> aliasName() const;
    std::optional<tavrinrte::api::CompoundTUID> taskCompoundUID() const;
    std::int64_t currentRunPhaseIterationNo() const;
    bool isErrorFree() const;
    bool isFatalErrorFree() const;
    std::shared_ptr<tavrinrte::api::ITaskError> currentError() const override;
    bool isMainTask() const override;
    std::shared_ptr<ITaskConfig> taskConfig() const override;
    XTaskSendFacts sendFacts() const override;

    // --- task data, messages, errors, self-check, text ---
    std::optional<Value> GetTaskOwnedData(bool bDeserialize_ = true) const;
    void SetTaskOwnedData(const Value& taskOwnedData_, bool bSerialize_ = false);
    std::int64_t SendMessage(const XMsgReceiver& rxTask_, const MsgID& msgLabelID_ = EXmsgPredefinedID::DontCare,
                             const MsgID& msgClusterID_ = EXmsgPredefinedID::DontCare,
                             std::shared_ptr<tavrinrte::api::IPayload> msgPayload_ = nullptr) override;
    std::int64_t BroadcastMessage(const MsgID& msgLabelID_, const MsgID& msgClusterID_ = EXmsgPredefinedID::DontCare,
                                  std::shared_ptr<tavrinrte::api::IPayload> msgPayload_ = nullptr) override;
    std::int64_t TriggerExternalQueueProcessing() override;
    bool ClearCurrentError();
    bool SetError(const std::string& errorMsg_);
    bool SetErrorEC(const std::string& errorMsg_, std::int64_t errorCode_);
    bool SetFatalError(const std::string& errorMsg_);
    bool SetFatalErrorEC(const std::string& errorMsg_, std::int64_t errorCode_);
    bool SelfCheck();
    bool SelfCheckSleep(const Value& sleepTime_ = Value()) override;
    std::string ToString() const override;

    // --- the run time's side ---
    UTaskPhaseCallbacks _UTaskPhaseCallbacks() const override;
    UTaskCallbackMask _UTaskCallbackMask() const override { return mask_; }
    std::optional<EExecutionCmdID> _CallSetUpXTask(const Value& args_, const Value& kwargs_) override;
    std::optional<EExecutionCmdID> _CallRunXTask(const Value& args_, const Value& kwargs_) override;
    std::optional<EExecutionCmdID> _CallTearDownXTask() override;
    // The view is detached once the callback returns.
    std::optional<EExecutionCmdID> _CallProcessExternalMessage(const std::shared_ptr<IFwMesg>& xmsg_) override;
    std::optional<EExecutionCmdID> _CallProcessExternalMessageView(
        const std::shared_ptr<tavrinrte::api::IMessage>& xmsg_) override;
    // The task's thread, inside ProcessExternalMessage: the application's
    // object that was to take the message is gone. The message counts as not
    // handed over: its batch ends there and names it with the rest.
    static void _RefuseExternalMessage();
    // The agent; null only before Create has made it.
    std::shared_ptr<AppTaskAgent> _agent() const { return a_; }

    // What the application's message view is made of a received message;
    // null until the view's module installs one (the callback then gets null).
    using MessageViewFactory =
        std::function<std::shared_ptr<tavrinrte::api::IMessage>(const std::shared_ptr<IFwMesg>&)>;
    static void _SetMessageViewFactory(MessageViewFactory f_);

    // The callbacks T overrides (an intermediate class counts) against the
    // defaults of XTask.
    template <class T>
    static constexpr std::uint8_t DetectCallbacks() {
        std::uint8_t m = 0;
        if (!std::is_same_v<decltype(&T::RunXTask), decltype(&XTask::RunXTask)>) m |= Bit_(EUTaskApiID::eRunXTask);
        if (!std::is_same_v<decltype(&T::SetUpXTask), decltype(&XTask::SetUpXTask)>)
            m |= Bit_(EUTaskApiID::eSetUpXTask);
        if (!std::is_same_v<decltype(&T::TearDownXTask), decltype(&XTask::TearDownXTask)>)
            m |= Bit_(EUTaskApiID::eTearDownXTask);
        if (!std::is_same_v<decltype(&T::ProcessExternalMessage), decltype(&XTask::ProcessExternalMessage)>)
            m |= Bit_(EUTaskApiID::eProcessExternalMessage);
        return m;
    }

protected:
    XTask() = default;
    // The configuration the agent is made with; the main task converts it.
    virtual std::shared_ptr<ITaskConfig> _PrepareConfig(std::shared_ptr<ITaskConfig> taskConfig_);
    // Replaces the callback mask; for classes that give their callbacks otherwise.
    void _SetCallbackMask(UTaskCallbackMask mask_new_) { mask_ = mask_new_; }
    // For classes made otherwise than by Create, before the agent exists:
    // the callbacks of bits_ (1 << EUTaskApiID) count as absent on this object.
    void _HideCallbacks(std::uint8_t bits_) { hidden_ = std::uint8_t(hidden_ | bits_); }
    // Makes the agent as Create does.
    void _InitXTask(std::shared_ptr<ITaskConfig> taskConfig_, std::uint8_t overridden_) {
        Init_(std::move(taskConfig_), overridden_);
    }

private:
    static constexpr std::uint8_t Bit_(EUTaskApiID id_) { return std::uint8_t(1u << unsigned(id_)); }
    void Init_(std::shared_ptr<ITaskConfig> taskConfig_, std::uint8_t overridden_);

    std::shared_ptr<AppTaskAgent> a_;  // written once by Create before the task is handed out
    UTaskCallbackMask mask_;           // likewise
    std::uint8_t hidden_ = 0;          // likewise
};

// ===========================================================================
// Main task
// ===========================================================================

class XMainTask : public XTask {
protected:
    XMainTask() = default;
    // An extension is marked main task in place; a valid other configuration
    // (or none) becomes a new main-task extension copied from it, none also
    // synchronous with run-phase frequency 0; anything else passes unchanged.
    std::shared_ptr<ITaskConfig> _PrepareConfig(std::shared_ptr<ITaskConfig> taskConfig_) override;
};

}  // namespace trte
