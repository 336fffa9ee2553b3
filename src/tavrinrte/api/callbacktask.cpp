#include "tavrinrte/api/callbacktask.hpp"

#include <utility>

#include "tavrinrte/api/fecall.hpp"
#include "tavrinrte/api/taskcore.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"
#include "trte/rfw/fwssys/fwmt/api/rctagent.hpp"
#include "trte/rfw/fwssys/fwmt/xcallbackcase.hpp"

namespace tavrinrte::api {

using trte::EApiFuncID;

namespace {

// What the agent holds of the application's task: a stand-in (an IRCTask,
// or an IRCCommTask for a message task) that reaches the task object weakly,
// so the agent the task object owns does not keep it.
template <class I>
class RcTaskRef final : public I {
public:
    explicit RcTaskRef(std::weak_ptr<CallbackTask> task_) : t_(std::move(task_)) {}
    std::optional<std::int64_t> taskUID() const override {
        const auto t = t_.lock();
        return t ? t->taskUID() : std::nullopt;
    }

private:
    const std::weak_ptr<CallbackTask> t_;
};

using WTask = std::weak_ptr<CallbackTask>;

// The sources below hand the run time a std::function rather than the bare
// lambda: g++ 12 with the sanitizers reports the lambda's inlined wrapping
// as reading an uninitialised optional.
trte::XCallbackSource Phase_(const WTask& w_, PhaseCallback cb_) {
    if (!cb_) return {};
    return trte::XCallbackSource(std::function<EExecutionCmdID(const trte::Value&, const trte::Value&)>(
        [w_, cb_ = std::move(cb_)](const trte::Value& args_, const trte::Value& kwargs_) -> EExecutionCmdID {
            const auto t = w_.lock();
            return t ? cb_(*t, args_, kwargs_).cmd() : EExecutionCmdID::STOP;
        }));
}

trte::XCallbackSource Teardown_(const WTask& w_, TeardownCallback cb_) {
    if (!cb_) return {};
    return trte::XCallbackSource(std::function<EExecutionCmdID()>([w_, cb_ = std::move(cb_)]() -> EExecutionCmdID {
        const auto t = w_.lock();
        return t ? cb_(*t).cmd() : EExecutionCmdID::STOP;
    }));
}

// An external message the task object is gone for is not handed over: the
// run time names it with the rest (for an internal one the call does nothing).
trte::XCallbackSource Msg_(const WTask& w_, MessageCallback cb_) {
    if (!cb_) return {};
    return trte::XCallbackSource(std::function<EExecutionCmdID(const std::shared_ptr<IMessage>&)>(
        [w_, cb_ = std::move(cb_)](const std::shared_ptr<IMessage>& m_) -> EExecutionCmdID {
            const auto t = w_.lock();
            if (t) return cb_(*t, Message(m_)).cmd();
            trte::XTask::_RefuseExternalMessage();
            return EExecutionCmdID::STOP;
        }));
}

std::shared_ptr<trte::XTask> AsAgent_(std::any v_) {
    if (auto* p = std::any_cast<std::shared_ptr<trte::XTask>>(&v_)) return *p;
    if (auto* p = std::any_cast<std::shared_ptr<trte::IXTask>>(&v_)) return std::dynamic_pointer_cast<trte::XTask>(*p);
    return nullptr;
}

}  // namespace

std::shared_ptr<CallbackTask> MakeCallbackTask(CallbackTaskSpec spec) {
    auto t = std::allocate_shared<CallbackTask>(taskdetail::CountsApart<CallbackTask>{}, CallbackTask::Key{});
    const WTask w = t;
    std::shared_ptr<IRCTask> rcInst;
    if (spec.bMsgTask)
        rcInst = std::make_shared<RcTaskRef<IRCCommTask>>(w);
    else
        rcInst = std::make_shared<RcTaskRef<IRCTask>>(w);
    // The agent's parameters in their order; the callbacks take the
    // framework's arguments (the task object is bound here).
    trte::ApiArgList pos{
        spec.bMainTask,
        rcInst,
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
    auto x = AsAgent_(fecall::Call(EApiFuncID::eCreateRCTA, std::move(pos)));
    t->core_ = std::make_shared<taskdetail::CallbackAgent>(std::move(x), std::move(rcInst));
    return t;
}

CallbackTask::CallbackTask(Key) {}
CallbackTask::~CallbackTask() = default;

bool CallbackTask::isValid() const {
    const auto a = _agent();
    return a && a->rc && !a->rc->_isInvalid();
}
std::shared_ptr<taskdetail::CallbackAgent> CallbackTask::_agent() const noexcept {
    return std::static_pointer_cast<taskdetail::CallbackAgent>(core_);
}

namespace {
trte::XMsgMngrImpl::Receiver RcReceiver_(const Receiver& rx_) {
    const auto& v = rx_.target();
    if (const auto* id = std::get_if<MsgId>(&v)) return fedetail::ToMsgID(*id);
    if (const auto* c = std::get_if<std::shared_ptr<CallbackTask>>(&v)) return std::shared_ptr<IRCTask>(*c);
    std::shared_ptr<trte::IXTask> x;
    if (const auto& t = std::get<std::shared_ptr<Task>>(v); t && t->_core()) x = t->_core()->x;
    return x;
}
trte::XMsgMngrImpl::Payload RcPayload_(std::shared_ptr<IXPayload> p_) {
    if (!p_) return std::monostate{};
    return p_;
}
}  // namespace

// --- CallbackAgent: the agent's own operations; without them the refusals of an invalid agent ---

namespace taskdetail {

CallbackAgent::CallbackAgent(std::shared_ptr<trte::XTask> x_, std::shared_ptr<IRCTask> rcInst_)
    : TaskCore(std::move(x_)), rc(dynamic_cast<trte::RCTAgentBase*>(x.get())), rcInst(std::move(rcInst_)) {}

trte::XTask* CallbackAgent::Live() const { return rc && !rc->_isInvalid() ? x.get() : nullptr; }
bool CallbackAgent::Start(const Value& args_, const Value& kwargs_) { return rc && rc->_RcStart(args_, kwargs_); }
bool CallbackAgent::isFailed() const { return rc && rc->_RcIsFailed(); }
bool CallbackAgent::isTerminated() const { return rc && rc->_RcIsTerminated(); }
bool CallbackAgent::isSyncTask() const { return rc && rc->_RcIsSyncTask(); }
bool CallbackAgent::isMainTask() const { return rc && rc->_RcIsMainTask(); }
std::int64_t CallbackAgent::Send(const Receiver& rx_, const MsgId& label_, const MsgId& cluster_,
                                 std::shared_ptr<IXPayload> p_) {
    if (!rc) return 0;
    return rc->_RcSendMsg(RcReceiver_(rx_), fedetail::ToMsgID(label_), fedetail::ToMsgID(cluster_),
                          RcPayload_(std::move(p_)));
}
std::int64_t CallbackAgent::Broadcast(const MsgId& label_, const MsgId& cluster_, std::shared_ptr<IXPayload> p_) {
    if (!rc) return 0;
    return rc->_RcBroadcastMsg(fedetail::ToMsgID(label_), fedetail::ToMsgID(cluster_), RcPayload_(std::move(p_)));
}
std::int64_t CallbackAgent::TriggerExtQueue() { return rc ? rc->_RcTriggerExtQProc() : -1; }

}  // namespace taskdetail

}  // namespace tavrinrte::api
