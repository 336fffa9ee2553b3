#include "tavrinrte/api/callbacktask.hpp"

#include <utility>

#include "tavrinrte/fecall.hpp"
#include "tavrinrte/taskcore.hpp"
#include "trte/rfw/fwssys/fwmt/xcallbackcase.hpp"

namespace tavrinrte::api {

using trte::EApiFuncID;

namespace {

// What the agent holds of the application's task: a stand-in that reaches
// the task object weakly, so the agent the task object owns does not keep it.
class RcTaskRef : public IRCTask {
public:
    explicit RcTaskRef(std::weak_ptr<CallbackTask> task_) : t_(std::move(task_)) {}
    std::optional<std::int64_t> taskUID() const override {
        const auto t = t_.lock();
        return t ? t->taskUID() : std::nullopt;
    }

private:
    const std::weak_ptr<CallbackTask> t_;
};

class RcCommTaskRef : public IRCCommTask {
public:
    explicit RcCommTaskRef(std::weak_ptr<CallbackTask> task_) : t_(std::move(task_)) {}
    std::optional<std::int64_t> taskUID() const override {
        const auto t = t_.lock();
        return t ? t->taskUID() : std::nullopt;
    }

private:
    const std::weak_ptr<CallbackTask> t_;
};

using WTask = std::weak_ptr<CallbackTask>;

trte::XCallbackSource Phase_(const WTask& w_, PhaseCallback cb_) {
    if (!cb_) return {};
    return trte::XCallbackSource(
        [w_, cb_ = std::move(cb_)](const trte::Value& args_, const trte::Value& kwargs_) -> EExecutionCmdID {
            const auto t = w_.lock();
            return t ? cb_(*t, args_, kwargs_).cmd() : EExecutionCmdID::STOP;
        });
}

trte::XCallbackSource Teardown_(const WTask& w_, TeardownCallback cb_) {
    if (!cb_) return {};
    return trte::XCallbackSource([w_, cb_ = std::move(cb_)]() -> EExecutionCmdID {
        const auto t = w_.lock();
        return t ? cb_(*t).cmd() : EExecutionCmdID::STOP;
    });
}

trte::XCallbackSource Msg_(const WTask& w_, MessageCallback cb_) {
    if (!cb_) return {};
    return trte::XCallbackSource([w_, cb_ = std::move(cb_)](const std::shared_ptr<IMessage>& m_) -> EExecutionCmdID {
        const auto t = w_.lock();
        return t ? cb_(*t, Message(m_)).cmd() : EExecutionCmdID::STOP;
    });
}

std::shared_ptr<trte::XTask> AsAgent_(std::any v_) {
    if (auto* p = std::any_cast<std::shared_ptr<trte::XTask>>(&v_)) return *p;
    if (auto* p = std::any_cast<std::shared_ptr<trte::IXTask>>(&v_)) return std::dynamic_pointer_cast<trte::XTask>(*p);
    return nullptr;
}

trte::UTJoinLimit JoinLimit_(std::optional<std::chrono::milliseconds> limit_) {
    if (!limit_) return std::monostate{};
    return static_cast<std::int64_t>(limit_->count());
}

}  // namespace

std::shared_ptr<CallbackTask> MakeCallbackTask(CallbackTaskSpec spec) {
    auto t = std::make_shared<CallbackTask>(CallbackTask::Key{});
    const WTask w = t;
    auto a = std::make_shared<CallbackTask::Agent>();
    if (spec.bMsgTask)
        a->rcInst = std::make_shared<RcCommTaskRef>(w);
    else
        a->rcInst = std::make_shared<RcTaskRef>(w);
    // The agent's parameters in their order; the callbacks take the
    // framework's arguments (the task object is bound here).
    trte::ApiArgList pos{
        spec.bMainTask,
        a->rcInst,
        spec.alias,
        Phase_(w, std::move(spec.run)),
        Phase_(w, std::move(spec.setUp)),
        Teardown_(w, std::move(spec.tearDown)),
        Msg_(w, std::move(spec.procExtMsg)),
        Msg_(w, std::move(spec.procIntMsg)),
        trte::PhXFSource(),
        spec.bSyncTask,
        spec.bMsgTask,
        spec.bBlockingExtQueue,
        false,
        trte::Value(spec.runPhaseFrequencyMS),
    };
    a->x = AsAgent_(fecall::Call(EApiFuncID::eCreateRCTA, std::move(pos)));
    t->a_ = std::move(a);
    return t;
}

CallbackTask::CallbackTask(Key) {}
CallbackTask::~CallbackTask() = default;

#define TRTE_FE_X(dflt_, expr_) return (a_ && a_->x) ? a_->x->expr_ : dflt_
#define TRTE_FE_V(expr_) \
    if (a_ && a_->x) a_->x->expr_
bool CallbackTask::isValid() const { TRTE_FE_X(false, taskConfig() != nullptr); }
bool CallbackTask::Start(const Value& args, const Value& kwargs) { TRTE_FE_X(false, Start(args, kwargs)); }
bool CallbackTask::Stop() { TRTE_FE_X(false, Stop()); }
bool CallbackTask::Cancel() { TRTE_FE_X(false, Cancel()); }
bool CallbackTask::Join(std::optional<std::chrono::milliseconds> limit) { TRTE_FE_X(false, Join(JoinLimit_(limit))); }
void CallbackTask::DetachFromFW() { TRTE_FE_V(DetachFromFW()); }
bool CallbackTask::isAttachedToFW() const { TRTE_FE_X(false, isAttachedToFW()); }
bool CallbackTask::isStarted() const { TRTE_FE_X(false, isStarted()); }
bool CallbackTask::isRunning() const { TRTE_FE_X(false, isRunning()); }
bool CallbackTask::isDone() const { TRTE_FE_X(false, isDone()); }
bool CallbackTask::isCanceled() const { TRTE_FE_X(false, isCanceled()); }
bool CallbackTask::isFailed() const { TRTE_FE_X(false, isFailed()); }
bool CallbackTask::isTerminated() const { TRTE_FE_X(false, isTerminated()); }
bool CallbackTask::isStopping() const { TRTE_FE_X(false, isStopping()); }
bool CallbackTask::isCanceling() const { TRTE_FE_X(false, isCanceling()); }
bool CallbackTask::isAborting() const { TRTE_FE_X(false, isAborting()); }
bool CallbackTask::isSyncTask() const { TRTE_FE_X(false, isSyncTask()); }
bool CallbackTask::isMainTask() const { TRTE_FE_X(false, isMainTask()); }
std::optional<std::int64_t> CallbackTask::taskUID() const { TRTE_FE_X(std::nullopt, taskUID()); }
std::optional<std::string> CallbackTask::taskName() const { TRTE_FE_X(std::nullopt, taskName()); }
std::optional<std::string> CallbackTask::aliasName() const { TRTE_FE_X(std::nullopt, aliasName()); }
std::optional<CompoundTUID> CallbackTask::taskCompoundUID() const { TRTE_FE_X(std::nullopt, taskCompoundUID()); }
std::int64_t CallbackTask::currentRunPhaseIterationNo() const { TRTE_FE_X(-1, currentRunPhaseIterationNo()); }
bool CallbackTask::isErrorFree() const { TRTE_FE_X(false, isErrorFree()); }
bool CallbackTask::isFatalErrorFree() const { TRTE_FE_X(false, isFatalErrorFree()); }
std::shared_ptr<ITaskError> CallbackTask::currentError() const { TRTE_FE_X(nullptr, currentError()); }
std::optional<Value> CallbackTask::GetTaskOwnedData(bool bDeserialize) const {
    TRTE_FE_X(std::nullopt, GetTaskOwnedData(bDeserialize));
}
void CallbackTask::SetTaskOwnedData(const Value& data, bool bSerialize) {
    TRTE_FE_V(SetTaskOwnedData(data, bSerialize));
}
std::int64_t CallbackTask::SendMessage(const Receiver& receiver, MsgId label, MsgId cluster) {
    TRTE_FE_X(0, SendMessage(fedetail::ToTaskReceiver(receiver), fedetail::ToMsgID(label),
                             fedetail::ToMsgID(cluster), nullptr));
}
std::int64_t CallbackTask::SendMessage(const Receiver& receiver, MsgId label, MsgId cluster, Payload payload) {
    TRTE_FE_X(0, SendMessage(fedetail::ToTaskReceiver(receiver), fedetail::ToMsgID(label),
                             fedetail::ToMsgID(cluster), payload.Release()));
}
std::int64_t CallbackTask::BroadcastMessage(MsgId label, MsgId cluster) {
    TRTE_FE_X(0, BroadcastMessage(fedetail::ToMsgID(label), fedetail::ToMsgID(cluster), nullptr));
}
std::int64_t CallbackTask::BroadcastMessage(MsgId label, MsgId cluster, Payload payload) {
    TRTE_FE_X(0, BroadcastMessage(fedetail::ToMsgID(label), fedetail::ToMsgID(cluster), payload.Release()));
}
std::int64_t CallbackTask::TriggerExternalQueueProcessing() { TRTE_FE_X(-1, TriggerExternalQueueProcessing()); }
bool CallbackTask::ClearCurrentError() { TRTE_FE_X(false, ClearCurrentError()); }
void CallbackTask::SetError(const std::string& msg) { TRTE_FE_V(SetError(msg)); }
void CallbackTask::SetErrorEC(const std::string& msg, std::int64_t errCode) { TRTE_FE_V(SetErrorEC(msg, errCode)); }
void CallbackTask::SetFatalError(const std::string& msg) { TRTE_FE_V(SetFatalError(msg)); }
void CallbackTask::SetFatalErrorEC(const std::string& msg, std::int64_t errCode) {
    TRTE_FE_V(SetFatalErrorEC(msg, errCode));
}
bool CallbackTask::SelfCheck() { TRTE_FE_X(false, SelfCheck()); }
bool CallbackTask::SelfCheckSleep(std::optional<std::int64_t> sleepMS) {
    TRTE_FE_X(false, SelfCheckSleep(sleepMS ? trte::Value(*sleepMS) : trte::Value()));
}
std::string CallbackTask::ToString() const { TRTE_FE_X(std::string(), ToString()); }
#undef TRTE_FE_V
#undef TRTE_FE_X

}  // namespace tavrinrte::api
