/*
 * Gives the application its task configuration and task objects, both thin fronts: a configuration
 * forwards to its implementation object, a task to its agent. Init_ must run once a shared_ptr
 * owns the task; it records which callbacks are overridden, prepares the configuration and creates
 * the agent. From then on application calls go through the agent, while the run time calls back
 * through phase callbacks or the _Call methods. Received messages reach the task as views that are
 * detached when the callback ends. Without an agent the forwarders answer fixed fallback values.
 */
#include "trteg/rfwg/gwimplae.hpp"

#include <mutex>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskagent.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskrbl.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

// ===========================================================================
// XTaskConfig
// ===========================================================================

XTaskConfig::XTaskConfig() : ITaskConfig(), impl_(std::make_unique<XTaskConfImpl>()) {}
XTaskConfig::~XTaskConfig() = default;

// The constructor makes impl_, so the forwarders below use it without a test.
std::string XTaskConfig::Str() const { return impl_->Str(); }
bool XTaskConfig::isValid() const { return impl_->isValid(); }
bool XTaskConfig::isFrozen() const { return impl_->isFrozen(); }
bool XTaskConfig::isMainTask() const { return impl_->isMainTask(); }
bool XTaskConfig::isPrivilegedTask() const { return impl_->isPrivilegedTask(); }
void XTaskConfig::SetIsPrivilegedTask(bool bPrivileged_) { impl_->SetIsPrivilegedTask(bPrivileged_); }
bool XTaskConfig::isSyncTask() const { return impl_->isSyncTask(); }
void XTaskConfig::SetIsSyncTask(bool bSyncTask_) { impl_->SetIsSyncTask(bSyncTask_); }
std::optional<std::string> XTaskConfig::aliasName() const { return impl_->aliasName(); }
void XTaskConfig::SetAliasName(const std::optional<std::string>& aliasName_) { impl_->SetAliasName(aliasName_); }
bool XTaskConfig::isRunPhaseEnabled() const { return impl_->isRunPhaseEnabled(); }
bool XTaskConfig::isSetupPhaseEnabled() const { return impl_->isSetupPhaseEnabled(); }
void XTaskConfig::SetIsSetupPhaseEnabled(bool bEnableSetup_) { impl_->SetIsSetupPhaseEnabled(bEnableSetup_); }
bool XTaskConfig::isTeardownPhaseEnabled() const { return impl_->isTeardownPhaseEnabled(); }
void XTaskConfig::SetIsTeardownPhaseEnabled(bool bEnableTeardown_) {
    impl_->SetIsTeardownPhaseEnabled(bEnableTeardown_);
}
bool XTaskConfig::isInternalQueueEnabled() const { return impl_->isInternalQueueEnabled(); }
bool XTaskConfig::isExternalQueueEnabled() const { return impl_->isExternalQueueEnabled(); }
void XTaskConfig::SetIsExternalQueueEnabled(bool bExternalQueue_) { impl_->SetIsExternalQueueEnabled(bExternalQueue_); }
bool XTaskConfig::isExternalQueueBlocking() const { return impl_->isExternalQueueBlocking(); }
void XTaskConfig::SetIsExternalQueueBlocking(bool bBlockingExtQueue_) {
    impl_->SetIsExternalQueueBlocking(bBlockingExtQueue_);
}
bool XTaskConfig::isCyclicRunPhase() const { return impl_->isCyclicRunPhase(); }
bool XTaskConfig::isSingleCycleRunPhase() const { return impl_->isSingleCycleRunPhase(); }
std::optional<std::int64_t> XTaskConfig::runPhaseFrequencyMS() const { return impl_->runPhaseFrequencyMS(); }
void XTaskConfig::SetRunPhaseFrequencyMS(const Value& runPhaseFreqMS_) { impl_->SetRunPhaseFrequencyMS(runPhaseFreqMS_); }
std::optional<std::int64_t> XTaskConfig::runPhaseMaxProcessingTimeMS() const {
    return impl_->runPhaseMaxProcessingTimeMS();
}
void XTaskConfig::SetRunPhaseMaxProcessingTimeMS(const Value& runPhaseMaxProcTimeMS_) {
    impl_->SetRunPhaseMaxProcessingTimeMS(runPhaseMaxProcTimeMS_);
}
std::optional<std::string> XTaskConfig::ToString() const { return impl_->ToString(); }
std::shared_ptr<ITaskConfig> XTaskConfig::CloneProfile() const { return impl_->CloneProfile(); }
bool XTaskConfig::_AssignProfile(const std::shared_ptr<ITaskConfig>& rhs_) { return impl_->_AssignProfile(rhs_); }

namespace {

// The setters return nothing, so a value they did not take shows only when read back. This
// compares the alias and the privilege with what was asked for and answers null on a difference.
// For example, a requested alias "a" that reads back as none gives null. The frequency is not
// compared; for it only isValid() counts.
std::shared_ptr<XTaskConfig> Checked(std::shared_ptr<XTaskConfig> res_, const std::optional<std::string>& alias_,
                                     bool bPrivileged_) {
    if (!res_->isValid()) return nullptr;
    // Two empty optionals are equal, so a request without an alias passes only if the
    // configuration has none by itself.
    if (res_->aliasName() != alias_) return nullptr;
    if (res_->isPrivilegedTask() != bPrivileged_) return nullptr;
    return res_;
}

}  // namespace

std::shared_ptr<XTaskConfig> XTaskConfig::_CreateSyncTaskProfile(const std::optional<std::string>& alias_,
                                                                 bool bPrivileged_, const Value& runFreqMS_) {
    auto res = std::make_shared<XTaskConfig>();
    res->SetIsPrivilegedTask(bPrivileged_);
    res->SetIsSyncTask(true);
    // Set even when the value is null, unlike in the asynchronous form, which then keeps the
    // configuration's own default.
    res->SetRunPhaseFrequencyMS(runFreqMS_);
    // Without an alias the setter is not called at all, leaving the name as the new configuration
    // has it.
    if (alias_) res->SetAliasName(alias_);
    return Checked(std::move(res), alias_, bPrivileged_);
}

std::shared_ptr<XTaskConfig> XTaskConfig::_CreateAsyncTaskProfile(const std::optional<std::string>& alias_,
                                                                  bool bPrivileged_, const Value& runFreqMS_) {
    auto res = std::make_shared<XTaskConfig>();
    res->SetIsSyncTask(false);
    res->SetIsPrivilegedTask(bPrivileged_);
    if (alias_) res->SetAliasName(alias_);
    // A null frequency means "not given" here: the setter is skipped.
    if (!runFreqMS_.is_null()) res->SetRunPhaseFrequencyMS(runFreqMS_);
    return Checked(std::move(res), alias_, bPrivileged_);
}

// ===========================================================================
// XTask
// ===========================================================================

namespace {

SharedSlot<const XTask::MessageViewFactory>& ViewSlot() {
    static auto& s = *new SharedSlot<const XTask::MessageViewFactory>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

}  // namespace

XTask::~XTask() = default;

void XTask::_SetMessageViewFactory(MessageViewFactory f_) {
    // An empty factory is stored as a null pointer and not wrapped, because
    // _CallProcessExternalMessage tests the pointer and would otherwise call an empty function.
    // Setting an empty factory thus turns the making of views off.
    ViewSlot().Set(f_ ? std::make_shared<const MessageViewFactory>(std::move(f_)) : nullptr);
}

// Needs a shared_ptr that already owns the task: shared_from_this() throws std::bad_weak_ptr
// otherwise, so this cannot be called from a constructor.
void XTask::Init_(std::shared_ptr<ITaskConfig> taskConfig_, std::uint8_t overridden_) {
    XMsgMngrImpl::_ConnectAgents();
    static std::once_flag once;
    // Runs once per process, before the first agent is created. Concurrent first tasks wait for it
    // to finish, and if it throws, the next Init_ tries again.
    std::call_once(once, [] { AppTaskRbl::InstallFactory(); });
    // Clears the hidden callbacks from both masks. With hidden_ 0b0010, keep is 0b11111101, and an
    // overridden_ of 0b0011 becomes 0b0001. The cast is needed because ~ works on int.
    const auto keep = std::uint8_t(~hidden_);
    mask_.overridden = std::uint8_t(overridden_ & keep);
    // The four callbacks with a default implementation in this class; a new default needs its bit
    // added here.
    mask_.defaults = std::uint8_t((Bit_(EUTaskApiID::eRunXTask) | Bit_(EUTaskApiID::eSetUpXTask) |
                                   Bit_(EUTaskApiID::eTearDownXTask) | Bit_(EUTaskApiID::eProcessExternalMessage)) &
                                  keep);
    // The masks are complete before Create is handed this task, so _UTaskPhaseCallbacks() sees the
    // final bits from then on.
    auto cfg = _PrepareConfig(std::move(taskConfig_));
    a_ = AppTaskAgent::Create(shared_from_this(), cfg);
}

std::shared_ptr<ITaskConfig> XTask::_PrepareConfig(std::shared_ptr<ITaskConfig> taskConfig_) {
    // No configuration given: the task gets one with the default settings. XMainTask prepares its
    // own in a different way.
    if (!taskConfig_) return std::make_shared<XTaskConfig>();
    return taskConfig_;
}

// --- default callbacks ---

XTask::EExecutionCmdID XTask::SetUpXTask(const Value& /*args_*/, const Value& /*kwargs_*/) {
    logapi::LogWarning("Default impl of the setup phase, nothig to do, continue with run phase.");
    // The only default that answers CONTINUE: a task without its own setup must still get to its
    // run phase.
    return EExecutionCmdID::CONTINUE;
}
XTask::EExecutionCmdID XTask::RunXTask(const Value& /*args_*/, const Value& /*kwargs_*/) {
    logapi::LogWarning("Default impl of the run phase, nothig to do, continue with teardown phase (if configured).");
    // STOP, so that a task without its own run phase is not asked to go on with an empty one.
    return EExecutionCmdID::STOP;
}
XTask::EExecutionCmdID XTask::TearDownXTask() {
    logapi::LogWarning("Default impl of the tear down phase, nothig to do.");
    return EExecutionCmdID::STOP;
}
XTask::EExecutionCmdID XTask::ProcessExternalMessage(const std::shared_ptr<tavrinrte::api::IMessage>& /*xmsg_*/) {
    logapi::LogWarning("Default impl of the callback for processing of external messages, nothig to do.");
    return EExecutionCmdID::STOP;
}

// --- the run time's side ---

UTaskPhaseCallbacks XTask::_UTaskPhaseCallbacks() const {
    // Slots only for overridden callbacks; an empty slot counts as not overridden.
    UTaskPhaseCallbacks res;
    // The callbacks hold the task weakly, so whoever stores them does not keep it alive. The const
    // cast is needed because this method is const while the phase callbacks are not.
    std::weak_ptr<XTask> w = std::const_pointer_cast<XTask>(shared_from_this());
    if (mask_.overridden & Bit_(EUTaskApiID::eRunXTask))
        res.runXTask = [w](const Value& args_, const Value& kw_) {
            // The locked share keeps the task alive until the callback returns. If the task is
            // already gone, the callback answers STOP without touching it. The two callbacks below
            // follow the same pattern.
            auto t = w.lock();
            return t ? t->RunXTask(args_, kw_) : EExecutionCmdID::STOP;
        };
    if (mask_.overridden & Bit_(EUTaskApiID::eSetUpXTask))
        res.setUpXTask = [w](const Value& args_, const Value& kw_) {
            auto t = w.lock();
            return t ? t->SetUpXTask(args_, kw_) : EExecutionCmdID::STOP;
        };
    if (mask_.overridden & Bit_(EUTaskApiID::eTearDownXTask))
        res.tearDownXTask = [w] {
            auto t = w.lock();
            return t ? t->TearDownXTask() : EExecutionCmdID::STOP;
        };
    // Overriding ProcessExternalMessage fills no slot here; external messages come in through
    // _CallProcessExternalMessage.
    return res;
}

// This and the other _Call methods pass on the callback's answer, so the optional they return is
// always filled. An exception of the callback passes through.
std::optional<XTask::EExecutionCmdID> XTask::_CallSetUpXTask(const Value& args_, const Value& kwargs_) {
    return SetUpXTask(args_, kwargs_);
}
std::optional<XTask::EExecutionCmdID> XTask::_CallRunXTask(const Value& args_, const Value& kwargs_) {
    return RunXTask(args_, kwargs_);
}
std::optional<XTask::EExecutionCmdID> XTask::_CallTearDownXTask() { return TearDownXTask(); }
std::optional<XTask::EExecutionCmdID> XTask::_CallProcessExternalMessage(const std::shared_ptr<IFwMesg>& xmsg_) {
    const auto f = ViewSlot().Get();
    // The view is null when no factory is set or there is no message. The callback still runs
    // then, so an override has to expect null.
    const auto v = f && xmsg_ ? (*f)(xmsg_) : nullptr;
    // Detaches the view on leaving the scope, also when the callback throws. A task that kept the
    // view can therefore no longer read the message through it. The guard only refers to v, which
    // is declared earlier and so outlives it. A null view, or one that is no IApiMsgView, is
    // skipped by the cast.
    struct Detach {
        const std::shared_ptr<tavrinrte::api::IMessage>& v;
        ~Detach() {
            if (auto d = std::dynamic_pointer_cast<IApiMsgView>(v)) d->_Detach();
        }
    } detach{v};
    return _CallProcessExternalMessageView(v);
}
// For a caller that already has a view: nothing is detached here, so ending the view stays with
// that caller.
std::optional<XTask::EExecutionCmdID> XTask::_CallProcessExternalMessageView(
    const std::shared_ptr<tavrinrte::api::IMessage>& xmsg_) {
    return ProcessExternalMessage(xmsg_);
}

void XTask::_RefuseExternalMessage() { AppTaskRbl::_RefuseExtMsgAtCall(); }

// --- forwarders ---

bool XTask::Start(const Value& args_, const Value& kwargs_) {
    // The one forwarder that reports a missing agent; the others answer their fallback silently.
    if (!a_) {
        // Refused when made, before its agent: the application's warning.
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_034, Txt(EFwTxtID::eLogMsg_AppTask_TID_030),
                                   Txt(EFwTxtID::eLogMsg_AppTask_TID_037)),
                            true);
        return false;
    }
    return a_->Start(args_, kwargs_);
}
bool XTask::Stop() { return a_ && a_->Stop(); }
bool XTask::Cancel() { return a_ && a_->Cancel(); }
// False without an agent comes back at once, with no waiting, whatever the limit.
bool XTask::Join(const UTJoinLimit& maxWaitTime_) { return a_ && a_->Join(maxWaitTime_); }
void XTask::DetachFromFW() {
    if (a_) a_->DetachFromFW();
}
bool XTask::isAttachedToFW() const { return a_ && a_->isAttachedToFW(); }
// The opposite fallback to its neighbours: a task without an agent counts as detached, so it
// agrees with isAttachedToFW() answering false.
bool XTask::isDetachedFromFW() const { return !a_ || a_->isDetachedFromFW(); }
bool XTask::isStarted() const { return a_ && a_->isStarted(); }
bool XTask::isPendingRun() const { return a_ && a_->isPendingRun(); }
bool XTask::isRunning() const { return a_ && a_->isRunning(); }
// Without an agent all the state queries answer false, so a loop waiting for isDone() or
// isTerminated() alone would never end for such a task.
bool XTask::isDone() const { return a_ && a_->isDone(); }
bool XTask::isCanceled() const { return a_ && a_->isCanceled(); }
bool XTask::isFailed() const { return a_ && a_->isFailed(); }
bool XTask::isTerminated() const { return a_ && a_->isTerminated(); }
bool XTask::isTerminating() const { return a_ && a_->isTerminating(); }
bool XTask::isStopping() const { return a_ && a_->isStopping(); }
bool XTask::isCanceling() const { return a_ && a_->isCanceling(); }
bool XTask::isAborting() const { return a_ && a_->isAborting(); }
bool XTask::isSyncTask() const { return a_ && a_->isSyncTask(); }
bool XTask::isFirstRunPhaseIteration() const { return a_ && a_->isFirstRunPhaseIteration(); }
std::optional<std::int64_t> XTask::taskUID() const { return a_ ? a_->taskUID() : std::nullopt; }
std::optional<std::string> XTask::taskName() const { return a_ ? a_->taskName() : std::nullopt; }
std::optional<std::string> XTask::aliasName() const { return a_ ? a_->aliasName() : std::nullopt; }
std::optional<tavrinrte::api::CompoundTUID> XTask::taskCompoundUID() const {
    return a_ ? a_->taskCompoundUID() : std::nullopt;
}
// -1 marks a missing agent, leaving 0 free as a real iteration number.
std::int64_t XTask::currentRunPhaseIterationNo() const { return a_ ? a_->currentRunPhaseIterationNo() : -1; }
// False without an agent although currentError() is null then, so false here does not promise an
// error object to read.
bool XTask::isErrorFree() const { return a_ && a_->isErrorFree(); }
bool XTask::isFatalErrorFree() const { return a_ && a_->isFatalErrorFree(); }
std::shared_ptr<tavrinrte::api::ITaskError> XTask::currentError() const { return a_ ? a_->currentError() : nullptr; }
bool XTask::isMainTask() const { return a_ && a_->isMainTask(); }
std::shared_ptr<ITaskConfig> XTask::taskConfig() const { return a_ ? a_->taskConfig() : nullptr; }
// A task without an agent gives a default-made value, not an error.
XTaskSendFacts XTask::sendFacts() const { return a_ ? a_->sendFacts() : XTaskSendFacts{}; }
std::optional<Value> XTask::GetTaskOwnedData(bool bDeserialize_) const {
    return a_ ? a_->GetTaskOwnedData(bDeserialize_) : std::nullopt;
}
void XTask::SetTaskOwnedData(const Value& taskOwnedData_, bool bSerialize_) {
    // Without an agent the data is dropped and the caller is not told; GetTaskOwnedData() then
    // answers none.
    if (a_) a_->SetTaskOwnedData(taskOwnedData_, bSerialize_);
}
std::int64_t XTask::SendMessage(const XMsgReceiver& rxTask_, const MsgID& msgLabelID_, const MsgID& msgClusterID_,
                                std::shared_ptr<tavrinrte::api::IPayload> msgPayload_) {
    // Without an agent the answer is 0 and the payload passed in is released when this returns.
    // BroadcastMessage does the same.
    return a_ ? a_->SendMessage(rxTask_, msgLabelID_, msgClusterID_, std::move(msgPayload_)) : 0;
}
std::int64_t XTask::BroadcastMessage(const MsgID& msgLabelID_, const MsgID& msgClusterID_,
                                     std::shared_ptr<tavrinrte::api::IPayload> msgPayload_) {
    return a_ ? a_->BroadcastMessage(msgLabelID_, msgClusterID_, std::move(msgPayload_)) : 0;
}
// The fallback is -1 here, not the 0 of the two send calls, so callers cannot share one test for a
// missing agent.
std::int64_t XTask::TriggerExternalQueueProcessing() { return a_ ? a_->TriggerExternalQueueProcessing() : -1; }
bool XTask::ClearCurrentError() { return a_ && a_->ClearCurrentError(); }
// False without an agent means the error was recorded nowhere; this holds for the other error
// setters too.
bool XTask::SetError(const std::string& errorMsg_) { return a_ && a_->SetError(errorMsg_); }
bool XTask::SetErrorEC(const std::string& errorMsg_, std::int64_t errorCode_) {
    return a_ && a_->SetErrorEC(errorMsg_, errorCode_);
}
bool XTask::SetFatalError(const std::string& errorMsg_) { return a_ && a_->SetFatalError(errorMsg_); }
bool XTask::SetFatalErrorEC(const std::string& errorMsg_, std::int64_t errorCode_) {
    return a_ && a_->SetFatalErrorEC(errorMsg_, errorCode_);
}
// Also false without an agent, so a loop that runs while the self-check holds ends at once.
bool XTask::SelfCheck() { return a_ && a_->SelfCheck(); }
bool XTask::SelfCheckSleep(const Value& sleepTime_) { return a_ && a_->SelfCheckSleep(sleepTime_); }
std::string XTask::ToString() const { return a_ ? a_->ToString() : std::string(); }

// ===========================================================================
// XMainTask
// ===========================================================================

std::shared_ptr<ITaskConfig> XMainTask::_PrepareConfig(std::shared_ptr<ITaskConfig> taskConfig_) {
    // Noted first because the defaults at the end apply only when the caller gave no
    // configuration.
    const bool bNone = taskConfig_ == nullptr;
    std::shared_ptr<ITaskConfig> res;
    // An extended configuration is used as it is, not copied: the main-task flag is set on the
    // caller's own object. An invalid one, or one already marked, is left unchanged.
    if (auto ext = std::dynamic_pointer_cast<XTaskConfExt>(taskConfig_)) {
        if (ext->isValid() && !ext->isMainTask()) ext->_SetMainXTask(true);
        res = taskConfig_;
    } else if (!bNone && !taskConfig_->isValid()) {
        // An invalid configuration of another kind is handed on unwrapped, so Init_ passes the
        // caller's own object to the agent's creation.
        res = taskConfig_;
    } else {
        // Null or a valid plain configuration is wrapped in a new extended one that is marked as
        // main task from the start.
        res = std::make_shared<XTaskConfExt>(taskConfig_, true);
    }
    // Only a configuration made from nothing is turned into a synchronous one with frequency 0.
    // One the caller supplied keeps its own settings, for example asynchronous with a frequency of
    // 100.
    if (bNone && res->isValid()) {
        res->SetIsSyncTask(true);
        res->SetRunPhaseFrequencyMS(Value(0));
    }
    return res;
}

}  // namespace trte
