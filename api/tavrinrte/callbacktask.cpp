/*
 * Builds a task from plain callbacks and forwards the operations of CallbackTask to an agent that
 * the run time makes for it. MakeCallbackTask creates the task object first, binds each callback
 * to it, passes the lot through fecall::Call and stores the resulting agent in a_. Calls from the
 * application then go from the task to the agent, and callbacks come back from the agent through a
 * weak pointer to the task. Ownership thus runs one way, from task to agent.
 */
#include "tavrinrte/api/callbacktask.hpp"

#include <utility>

#include "tavrinrte/fecall.hpp"
#include "tavrinrte/taskcore.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"
#include "trte/rfw/fwssys/fwmt/api/rctagent.hpp"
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
        // The locked pointer keeps the task object alive for this one call. If the application
        // drops its last reference meanwhile, the object is destroyed here, when t leaves scope.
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

// Binds the task object to a callback that takes the phase's arguments. The lambda is not mutable,
// so cb_ is const inside it and has to be callable as such.
trte::XCallbackSource Phase_(const WTask& w_, PhaseCallback cb_) {
    // This test has to precede the move below. An absent callback gives a default-made source, and
    // the lambda can therefore call cb_ without testing it again.
    if (!cb_) return {};
    return trte::XCallbackSource(
        [w_, cb_ = std::move(cb_)](const trte::Value& args_, const trte::Value& kwargs_) -> EExecutionCmdID {
            const auto t = w_.lock();
            // Once the task object is gone there is nothing to pass to the callback, so the phase
            // is answered with STOP. Otherwise t holds the object until the callback has returned.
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

// any_cast matches the stored type exactly, so a pointer to the interface is missed by the first
// cast and needs the second. The pointer form of the cast gives null instead of throwing; an empty
// any, or an interface pointer whose object is no XTask, ends as a null agent.
std::shared_ptr<trte::XTask> AsAgent_(std::any v_) {
    if (auto* p = std::any_cast<std::shared_ptr<trte::XTask>>(&v_)) return *p;
    if (auto* p = std::any_cast<std::shared_ptr<trte::IXTask>>(&v_)) return std::dynamic_pointer_cast<trte::XTask>(*p);
    return nullptr;
}

// No limit and a limit of zero stay distinct: nullopt becomes monostate, 0 ms becomes the integer
// 0, and 1500 ms becomes 1500.
trte::UTJoinLimit JoinLimit_(std::optional<std::chrono::milliseconds> limit_) {
    if (!limit_) return std::monostate{};
    return static_cast<std::int64_t>(limit_->count());
}

}  // namespace

std::shared_ptr<CallbackTask> MakeCallbackTask(CallbackTaskSpec spec) {
    auto t = std::make_shared<CallbackTask>(CallbackTask::Key{});
    // The callbacks need a handle on the task before the agent exists, hence the order: task, weak
    // handle, agent. A strong copy in their captures would close a cycle through a_, and neither
    // object would be freed.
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
    // The answer may hold no usable agent. x is then null, yet the caller still gets a non-null
    // task, so success shows in isValid() and not in the returned pointer.
    a->x = AsAgent_(fecall::Call(EApiFuncID::eCreateRCTA, std::move(pos)));
    // Must follow the assignment of x. rc is a plain pointer into the object that x owns, so it
    // lives as long as x does; a null x gives a null rc.
    a->rc = dynamic_cast<trte::RCTAgentBase*>(a->x.get());
    // Until this assignment the task has no agent. A callback that ran during the call above would
    // see isValid() as false and get the refusal values from the task's operations.
    t->a_ = std::move(a);
    return t;
}

CallbackTask::CallbackTask(Key) {}
CallbackTask::~CallbackTask() = default;

namespace {
trte::XMsgMngrImpl::Receiver RcReceiver_(const Receiver& rx_) {
    const auto& v = rx_.target();
    if (const auto* id = std::get_if<MsgId>(&v)) return fedetail::ToMsgID(*id);
    // A callback task is handed over as the application's own object under its IRCTask interface,
    // whereas a Task below is replaced by the run-time task in its core.
    if (const auto* c = std::get_if<std::shared_ptr<CallbackTask>>(&v)) return std::shared_ptr<IRCTask>(*c);
    std::shared_ptr<trte::IXTask> x;
    // A null Task, or one without a core, leaves x null, and that null receiver is passed on to
    // the send. std::get throws for an alternative it does not name, so a further kind of receiver
    // needs its own branch before this line.
    if (const auto& t = std::get<std::shared_ptr<Task>>(v); t && t->_core()) x = t->_core()->x;
    return x;
}
trte::XMsgMngrImpl::Payload RcPayload_(Payload p_) {
    // Release takes the content out of the payload, so it is called once and its result kept.
    // Nothing inside becomes monostate, not a null pointer.
    auto x = p_.Release();
    if (!x) return std::monostate{};
    return x;
}
}  // namespace

// Every operation goes to the agent's own operations; without agent the
// answers are the refusals of an invalid one.
#define TRTE_FE_RC(dflt_, expr_) return a_ && a_->rc ? a_->rc->expr_ : dflt_
// Form for operations without an answer; without agent the call is dropped silently. In both
// macros the arguments in expr_ are evaluated only when there is an agent, so conversions and
// payload releases do not happen otherwise.
#define TRTE_FE_RCV(expr_) \
    if (a_ && a_->rc) a_->rc->expr_
// Stricter than the macros, which test the pointers alone. An agent that reports itself invalid
// still receives the forwarded operations and answers them itself.
bool CallbackTask::isValid() const { return a_ && a_->rc && !a_->rc->_isInvalid(); }
bool CallbackTask::Start(const Value& args, const Value& kwargs) { TRTE_FE_RC(false, _RcStart(args, kwargs)); }
bool CallbackTask::Stop() { TRTE_FE_RC(false, _RcStop()); }
bool CallbackTask::Cancel() { TRTE_FE_RC(false, _RcCancel()); }
bool CallbackTask::Join(std::optional<std::chrono::milliseconds> limit) { TRTE_FE_RC(false, _RcJoin(JoinLimit_(limit))); }
void CallbackTask::DetachFromFW() { TRTE_FE_RCV(_RcDetachFromFW()); }
bool CallbackTask::isAttachedToFW() const { TRTE_FE_RC(false, _RcIsAttachedToFW()); }
bool CallbackTask::isStarted() const { TRTE_FE_RC(false, _RcIsStarted()); }
bool CallbackTask::isRunning() const { TRTE_FE_RC(false, _RcIsRunning()); }
bool CallbackTask::isDone() const { TRTE_FE_RC(false, _RcIsDone()); }
bool CallbackTask::isCanceled() const { TRTE_FE_RC(false, _RcIsCanceled()); }
bool CallbackTask::isFailed() const { TRTE_FE_RC(false, _RcIsFailed()); }
bool CallbackTask::isTerminated() const { TRTE_FE_RC(false, _RcIsTerminated()); }
bool CallbackTask::isStopping() const { TRTE_FE_RC(false, _RcIsStopping()); }
bool CallbackTask::isCanceling() const { TRTE_FE_RC(false, _RcIsCanceling()); }
// Asked of x instead of rc. isValid() covers the access, since a non-null rc was derived from a
// non-null x.
bool CallbackTask::isAborting() const { return isValid() && a_->x->isAborting(); }
bool CallbackTask::isSyncTask() const { TRTE_FE_RC(false, _RcIsSyncTask()); }
bool CallbackTask::isMainTask() const { TRTE_FE_RC(false, _RcIsMainTask()); }
std::optional<std::int64_t> CallbackTask::taskUID() const { TRTE_FE_RC(std::nullopt, _RcTaskUID()); }
std::optional<std::string> CallbackTask::taskName() const { TRTE_FE_RC(std::nullopt, _RcTaskName()); }
std::optional<std::string> CallbackTask::aliasName() const { TRTE_FE_RC(std::nullopt, _RcTaskAliasName()); }
std::optional<CompoundTUID> CallbackTask::taskCompoundUID() const { TRTE_FE_RC(std::nullopt, _RcTaskCompUID()); }
// Without agent the answer is -1, which keeps it apart from an iteration number of 0.
std::int64_t CallbackTask::currentRunPhaseIterationNo() const { TRTE_FE_RC(-1, _RcCurrentRunPhaseIterationNo()); }
bool CallbackTask::isErrorFree() const { TRTE_FE_RC(false, _RcIsErrorFree()); }
bool CallbackTask::isFatalErrorFree() const { TRTE_FE_RC(false, _RcIsFatalErrorFree()); }
std::shared_ptr<ITaskError> CallbackTask::currentError() const { TRTE_FE_RC(nullptr, _RcCurrentError()); }
std::optional<Value> CallbackTask::GetTaskOwnedData(bool bDeserialize) const {
    TRTE_FE_RC(std::nullopt, _RcGetTaskData(bDeserialize));
}
void CallbackTask::SetTaskOwnedData(const Value& data, bool bSerialize) { TRTE_FE_RCV(_RcSetTaskData(data, bSerialize)); }
std::int64_t CallbackTask::SendMessage(const Receiver& receiver, MsgId label, MsgId cluster) {
    TRTE_FE_RC(0, _RcSendMsg(RcReceiver_(receiver), fedetail::ToMsgID(label), fedetail::ToMsgID(cluster)));
}
std::int64_t CallbackTask::SendMessage(const Receiver& receiver, MsgId label, MsgId cluster, Payload payload) {
    // The payload was taken by value, so it is not handed back to the caller when the answer is 0.
    TRTE_FE_RC(0, _RcSendMsg(RcReceiver_(receiver), fedetail::ToMsgID(label), fedetail::ToMsgID(cluster),
                             RcPayload_(std::move(payload))));
}
std::int64_t CallbackTask::BroadcastMessage(MsgId label, MsgId cluster) {
    TRTE_FE_RC(0, _RcBroadcastMsg(fedetail::ToMsgID(label), fedetail::ToMsgID(cluster)));
}
std::int64_t CallbackTask::BroadcastMessage(MsgId label, MsgId cluster, Payload payload) {
    TRTE_FE_RC(0, _RcBroadcastMsg(fedetail::ToMsgID(label), fedetail::ToMsgID(cluster), RcPayload_(std::move(payload))));
}
std::int64_t CallbackTask::TriggerExternalQueueProcessing() { TRTE_FE_RC(-1, _RcTriggerExtQProc()); }
bool CallbackTask::ClearCurrentError() { TRTE_FE_RC(false, _RcClearCurrentError()); }
void CallbackTask::SetError(const std::string& msg) { TRTE_FE_RCV(_RcSetError(msg)); }
void CallbackTask::SetErrorEC(const std::string& msg, std::int64_t errCode) { TRTE_FE_RCV(_RcSetErrorEC(msg, errCode)); }
void CallbackTask::SetFatalError(const std::string& msg) { TRTE_FE_RCV(_RcSetFatalError(msg)); }
void CallbackTask::SetFatalErrorEC(const std::string& msg, std::int64_t errCode) {
    TRTE_FE_RCV(_RcSetFatalErrorEC(msg, errCode));
}
bool CallbackTask::SelfCheck() { TRTE_FE_RC(false, _RcSelfCheck()); }
bool CallbackTask::SelfCheckSleep(std::optional<std::int64_t> sleepMS) {
    // No sleep time becomes a default-made Value, which differs from a Value holding 0.
    TRTE_FE_RC(false, _RcSelfCheckSleep(sleepMS ? trte::Value(*sleepMS) : trte::Value()));
}
std::string CallbackTask::ToString() const { TRTE_FE_RC(std::string(), _ToString()); }
#undef TRTE_FE_RCV
#undef TRTE_FE_RC

}  // namespace tavrinrte::api
