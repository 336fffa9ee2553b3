/*
 * Ties an application's Task object to a run-time task and forwards operations between the two.
 * Attach creates a Bridge and stores it in the Task's core_; from then on calls by the application
 * go through core_->x, and the run time's callbacks arrive at the Bridge. The Bridge passes a
 * callback to the Task if the mask of overridden callbacks has its bit, and otherwise to the
 * defaults of XTask. The Task owns the core, the core holds the Bridge, and the Bridge reaches
 * back through a weak pointer. Without a core the operations answer with fixed refusal values.
 */
#include "tavrinrte/api/task.hpp"

#include <utility>

#include "tavrinrte/fecall.hpp"
#include "tavrinrte/taskcore.hpp"
#include "trte/rfw/fwssys/fwmt/utask/utaskviews.hpp"

namespace tavrinrte::api {

using trte::EApiFuncID;
using trte::EUTaskApiID;

namespace taskdetail {

namespace {

// Turns an ID into a mask bit: an ID of value 3 gives 1 << 3 = 8. The result has eight bits, so an
// ID above 7 would be cut down to 0.
constexpr std::uint8_t Bit_(EUTaskApiID id_) { return std::uint8_t(1u << unsigned(id_)); }

// The run-time task of a Task: forwards the callbacks its class overrides and
// gives the base's defaults for the others.
template <class Base>
class Bridge final : public Base {
public:
    // The mask comes from the caller of Attach and stays fixed for the life of the bridge.
    Bridge(std::weak_ptr<Task> task_, std::uint8_t overridden_) : t_(std::move(task_)), ov_(overridden_) {}

    EExecutionCmdID SetUpXTask(const trte::Value& args_, const trte::Value& kwargs_) override {
        // Tested before the lock, so a default phase runs even when the Task object is gone. The
        // qualified call goes to XTask itself and passes over any version in Base, also when Base
        // is XMainTask.
        if (!(ov_ & kSetUp)) return trte::XTask::SetUpXTask(args_, kwargs_);
        const auto t = t_.lock();
        // t keeps the Task alive until its callback returns. An expired Task gives STOP, as there
        // is no object left to run the phase.
        return t ? t->SetUpXTask(args_, kwargs_).cmd() : EExecutionCmdID::STOP;
    }
    EExecutionCmdID RunXTask(const trte::Value& args_, const trte::Value& kwargs_) override {
        if (!(ov_ & kRun)) return trte::XTask::RunXTask(args_, kwargs_);
        const auto t = t_.lock();
        return t ? t->RunXTask(args_, kwargs_).cmd() : EExecutionCmdID::STOP;
    }
    EExecutionCmdID TearDownXTask() override {
        if (!(ov_ & kTearDown)) return trte::XTask::TearDownXTask();
        const auto t = t_.lock();
        return t ? t->TearDownXTask().cmd() : EExecutionCmdID::STOP;
    }
    EExecutionCmdID ProcessExternalMessage(const std::shared_ptr<IMessage>& xmsg_) override {
        if (!(ov_ & kProcExtMsg)) return trte::XTask::ProcessExternalMessage(xmsg_);
        const auto t = t_.lock();
        // The application sees the message wrapped in a Message; the default branch above passes
        // the run time's pointer on as it is.
        return t ? t->ProcessExternalMessage(Message(xmsg_)).cmd() : EExecutionCmdID::STOP;
    }

    // The application's class decides what counts as overridden.
    trte::UTaskCallbackMask _UTaskCallbackMask() const override {
        // Starts from the base's answer and replaces just the overridden field, so that the rest
        // of the mask stays as Base set it. The bridge overrides all four callbacks itself, which
        // is why its own type cannot tell what the application's class overrides.
        auto m = Base::_UTaskCallbackMask();
        // Translates flag by flag, because ov_ uses the front end's constants and the result uses
        // positions given by EUTaskApiID. With kSetUp and kRun set, the result is
        // Bit_(eSetUpXTask) | Bit_(eRunXTask).
        m.overridden = std::uint8_t(((ov_ & kSetUp) ? Bit_(EUTaskApiID::eSetUpXTask) : 0) |
                                    ((ov_ & kRun) ? Bit_(EUTaskApiID::eRunXTask) : 0) |
                                    ((ov_ & kTearDown) ? Bit_(EUTaskApiID::eTearDownXTask) : 0) |
                                    ((ov_ & kProcExtMsg) ? Bit_(EUTaskApiID::eProcessExternalMessage) : 0));
        return m;
    }
    trte::UTaskPhaseCallbacks _UTaskPhaseCallbacks() const override {
        auto r = Base::_UTaskPhaseCallbacks();
        // Entries for phases that the application does not override are cleared, the others stay
        // as Base filled them. This has to agree with the mask above: both are derived from ov_.
        if (!(ov_ & kRun)) r.runXTask = nullptr;
        if (!(ov_ & kSetUp)) r.setUpXTask = nullptr;
        if (!(ov_ & kTearDown)) r.tearDownXTask = nullptr;
        return r;
    }

private:
    const std::weak_ptr<Task> t_;  // the application's object owns this bridge
    const std::uint8_t ov_;
};

// Carries over just the settings that hold a value; the others keep what a fresh XTaskConfig has.
std::shared_ptr<trte::ITaskConfig> ToXConfig_(const TaskConfig& c_) {
    auto x = std::make_shared<trte::XTaskConfig>();
    if (c_.bPrivileged) x->SetIsPrivilegedTask(*c_.bPrivileged);
    // The condition asks whether a value is present, not whether it is true. A bSyncTask set to
    // false thus still reaches SetIsSyncTask(false), and a frequency of 0 further down is handed
    // over as well.
    if (c_.bSyncTask) x->SetIsSyncTask(*c_.bSyncTask);
    if (c_.alias) x->SetAliasName(c_.alias);
    if (c_.bSetupPhase) x->SetIsSetupPhaseEnabled(*c_.bSetupPhase);
    if (c_.bTeardownPhase) x->SetIsTeardownPhaseEnabled(*c_.bTeardownPhase);
    if (c_.bExternalQueue) x->SetIsExternalQueueEnabled(*c_.bExternalQueue);
    if (c_.bExternalQueueBlocking) x->SetIsExternalQueueBlocking(*c_.bExternalQueueBlocking);
    if (c_.runPhaseFrequencyMS) x->SetRunPhaseFrequencyMS(trte::Value(*c_.runPhaseFrequencyMS));
    if (c_.runPhaseMaxProcessingTimeMS) x->SetRunPhaseMaxProcessingTimeMS(trte::Value(*c_.runPhaseMaxProcessingTimeMS));
    return x;
}

}  // namespace

// Requires a non-null t_, which is dereferenced at the end, and one that is already owned by a
// shared_ptr, as the weak pointer is taken from it.
void Attach(const std::shared_ptr<Task>& t_, const std::optional<TaskConfig>& cfg_, std::uint8_t overridden_,
            bool bMainTask_) {
    // No configuration gives a null pointer, which is not the same as an empty TaskConfig: that
    // one yields an XTaskConfig on which nothing was set.
    auto cfg = cfg_ ? ToXConfig_(*cfg_) : nullptr;
    std::weak_ptr<Task> w = t_;
    std::shared_ptr<trte::XTask> x;
    // The base class is fixed at compile time, so the run-time flag has to choose between two
    // instantiations of Bridge.
    if (bMainTask_)
        x = trte::XTask::Create<Bridge<trte::XMainTask>>(std::move(cfg), std::move(w), overridden_);
    else
        x = trte::XTask::Create<Bridge<trte::XTask>>(std::move(cfg), std::move(w), overridden_);
    // The core is stored after the run-time task was created. Until then core_ is unset, and the
    // Task's operations and base callbacks give their answers for a missing core.
    t_->core_ = std::make_shared<TaskCore>(std::move(x));
}

}  // namespace taskdetail

// --- TaskConfig ---

std::int64_t TaskConfig::DefaultRunPhaseFrequencyMS() {
    // Asked of the run time at each call; nothing is cached here.
    return fecall::As<std::int64_t>(fecall::Call(EApiFuncID::eGetDefaultRunPhaseFrequencyMS), 0);
}
std::int64_t TaskConfig::DefaultRunPhaseMaxProcessingTimeMS() {
    return fecall::As<std::int64_t>(fecall::Call(EApiFuncID::eGetDefaultRunPhaseMaxProcessingTimeMS), 0);
}

// --- Task ---

Task::~Task() = default;

// The base callbacks are the run time's defaults.
ExecCmd Task::SetUpXTask(const Value& args, const Value& kwargs) {
    // Reached from the application when an override calls its base version. The qualification
    // matters: an unqualified call would be dispatched to the Bridge, which would call the same
    // override again, without end. Without a core this phase answers CONTINUE, while the three
    // callbacks below answer STOP.
    return core_ ? core_->x->trte::XTask::SetUpXTask(args, kwargs) : EExecutionCmdID::CONTINUE;
}
ExecCmd Task::RunXTask(const Value& args, const Value& kwargs) {
    return core_ ? core_->x->trte::XTask::RunXTask(args, kwargs) : EExecutionCmdID::STOP;
}
ExecCmd Task::TearDownXTask() { return core_ ? core_->x->trte::XTask::TearDownXTask() : EExecutionCmdID::STOP; }
ExecCmd Task::ProcessExternalMessage(const Message& msg) {
    // Unwraps the Message again, as the run time's default takes the view and not the wrapper.
    return core_ ? core_->x->trte::XTask::ProcessExternalMessage(msg.view()) : EExecutionCmdID::STOP;
}

namespace {
// nullopt becomes monostate, meaning that no limit was given. A limit of 2 s arrives here as 2000
// ms and becomes the integer 2000, while 0 ms remains a limit of 0.
trte::UTJoinLimit JoinLimit_(std::optional<std::chrono::milliseconds> limit_) {
    if (!limit_) return std::monostate{};
    return static_cast<std::int64_t>(limit_->count());
}
// Keeps an absent time, passed as a default-made Value, apart from a time of 0.
trte::Value SleepTime_(std::optional<std::int64_t> ms_) { return ms_ ? trte::Value(*ms_) : trte::Value(); }
}  // namespace

// expr_ is a member call on core_->x, so Start(...) inside the macro means the run-time task's
// method and does not recurse into Task. Its arguments are evaluated only when a core exists. The
// pointer in the core is not tested, so a core has to hold a task.
#define TRTE_FE_X(dflt_, expr_) return core_ ? core_->x->expr_ : dflt_
bool Task::Start(const Value& args, const Value& kwargs) { TRTE_FE_X(false, Start(args, kwargs)); }
bool Task::Stop() { TRTE_FE_X(false, Stop()); }
bool Task::Cancel() { TRTE_FE_X(false, Cancel()); }
bool Task::Join(std::optional<std::chrono::milliseconds> limit) { TRTE_FE_X(false, Join(JoinLimit_(limit))); }
void Task::DetachFromFW() {
    // Written out because the macro returns a value; the setters further down do the same. Without
    // a core they have no effect and report nothing.
    if (core_) core_->x->DetachFromFW();
}
bool Task::isAttachedToFW() const { TRTE_FE_X(false, isAttachedToFW()); }
bool Task::isStarted() const { TRTE_FE_X(false, isStarted()); }
bool Task::isPendingRun() const { TRTE_FE_X(false, isPendingRun()); }
bool Task::isRunning() const { TRTE_FE_X(false, isRunning()); }
bool Task::isDone() const { TRTE_FE_X(false, isDone()); }
bool Task::isCanceled() const { TRTE_FE_X(false, isCanceled()); }
bool Task::isFailed() const { TRTE_FE_X(false, isFailed()); }
bool Task::isTerminated() const { TRTE_FE_X(false, isTerminated()); }
bool Task::isTerminating() const { TRTE_FE_X(false, isTerminating()); }
bool Task::isStopping() const { TRTE_FE_X(false, isStopping()); }
bool Task::isCanceling() const { TRTE_FE_X(false, isCanceling()); }
bool Task::isAborting() const { TRTE_FE_X(false, isAborting()); }
bool Task::isSyncTask() const { TRTE_FE_X(false, isSyncTask()); }
bool Task::isMainTask() const { TRTE_FE_X(false, isMainTask()); }
bool Task::isFirstRunPhaseIteration() const { TRTE_FE_X(false, isFirstRunPhaseIteration()); }
std::optional<std::int64_t> Task::taskUID() const { TRTE_FE_X(std::nullopt, taskUID()); }
std::optional<std::string> Task::taskName() const { TRTE_FE_X(std::nullopt, taskName()); }
std::optional<std::string> Task::aliasName() const { TRTE_FE_X(std::nullopt, aliasName()); }
std::optional<CompoundTUID> Task::taskCompoundUID() const { TRTE_FE_X(std::nullopt, taskCompoundUID()); }
// -1 stands for a missing core here and in TriggerExternalQueueProcessing, whereas the send
// operations answer 0 in that case.
std::int64_t Task::currentRunPhaseIterationNo() const { TRTE_FE_X(-1, currentRunPhaseIterationNo()); }
bool Task::isErrorFree() const { TRTE_FE_X(false, isErrorFree()); }
bool Task::isFatalErrorFree() const { TRTE_FE_X(false, isFatalErrorFree()); }
std::shared_ptr<ITaskError> Task::currentError() const { TRTE_FE_X(nullptr, currentError()); }
std::optional<Value> Task::GetTaskOwnedData(bool bDeserialize) const {
    TRTE_FE_X(std::nullopt, GetTaskOwnedData(bDeserialize));
}
void Task::SetTaskOwnedData(const Value& data, bool bSerialize) {
    if (core_) core_->x->SetTaskOwnedData(data, bSerialize);
}
std::int64_t Task::SendMessage(const Receiver& receiver, MsgId label, MsgId cluster) {
    // A message without payload is sent with an explicit null in the payload's place, so both
    // overloads end in the same method of the run-time task.
    TRTE_FE_X(0, SendMessage(fedetail::ToTaskReceiver(receiver), fedetail::ToMsgID(label),
                             fedetail::ToMsgID(cluster), nullptr));
}
std::int64_t Task::SendMessage(const Receiver& receiver, MsgId label, MsgId cluster, Payload payload) {
    // Release hands the content over to the send. Without a core it is not called, and the payload
    // is dropped with the parameter when this method returns.
    TRTE_FE_X(0, SendMessage(fedetail::ToTaskReceiver(receiver), fedetail::ToMsgID(label),
                             fedetail::ToMsgID(cluster), payload.Release()));
}
std::int64_t Task::BroadcastMessage(MsgId label, MsgId cluster) {
    TRTE_FE_X(0, BroadcastMessage(fedetail::ToMsgID(label), fedetail::ToMsgID(cluster), nullptr));
}
std::int64_t Task::BroadcastMessage(MsgId label, MsgId cluster, Payload payload) {
    TRTE_FE_X(0, BroadcastMessage(fedetail::ToMsgID(label), fedetail::ToMsgID(cluster), payload.Release()));
}
std::int64_t Task::TriggerExternalQueueProcessing() { TRTE_FE_X(-1, TriggerExternalQueueProcessing()); }
bool Task::ClearCurrentError() { TRTE_FE_X(false, ClearCurrentError()); }
void Task::SetError(const std::string& msg) {
    if (core_) core_->x->SetError(msg);
}
void Task::SetErrorEC(const std::string& msg, std::int64_t errCode) {
    if (core_) core_->x->SetErrorEC(msg, errCode);
}
void Task::SetFatalError(const std::string& msg) {
    if (core_) core_->x->SetFatalError(msg);
}
void Task::SetFatalErrorEC(const std::string& msg, std::int64_t errCode) {
    if (core_) core_->x->SetFatalErrorEC(msg, errCode);
}
bool Task::SelfCheck() { TRTE_FE_X(false, SelfCheck()); }
bool Task::SelfCheckSleep(std::optional<std::int64_t> sleepMS) { TRTE_FE_X(false, SelfCheckSleep(SleepTime_(sleepMS))); }
std::string Task::ToString() const { TRTE_FE_X(std::string(), ToString()); }
#undef TRTE_FE_X

}  // namespace tavrinrte::api
