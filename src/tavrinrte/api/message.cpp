#include "tavrinrte/api/message.hpp"

#include <typeinfo>
#include <utility>

#include "tavrinrte/api/fecall.hpp"
#include "tavrinrte/api/taskcore.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"
#include "trteg/rfwg/gwimplad.hpp"

namespace tavrinrte::api {

using trte::EApiFuncID;

namespace fedetail {

trte::MsgID ToMsgID(const MsgId& id_) {
    return std::visit([](auto v_) { return trte::MsgID(v_); }, id_.id());
}

trte::ApiSendReceiver ToGwReceiverForm(const Receiver& rx_) {
    const auto& v = rx_.target();
    if (const auto* id = std::get_if<MsgId>(&v)) return ToMsgID(*id);
    if (const auto* t = std::get_if<std::shared_ptr<Task>>(&v)) {
        std::shared_ptr<trte::IXTask> x;
        if (*t && (*t)->_core()) x = (*t)->_core()->x;
        return x;
    }
    return std::shared_ptr<IRCTask>(std::get<std::shared_ptr<CallbackTask>>(v));
}

std::any ToGwReceiver(const Receiver& rx_) {
    return std::visit([](auto&& v_) { return std::any(std::move(v_)); }, ToGwReceiverForm(rx_));
}

trte::XMsgReceiver ToTaskReceiver(const Receiver& rx_) {
    const auto& v = rx_.target();
    if (const auto* id = std::get_if<MsgId>(&v)) return ToMsgID(*id);
    std::shared_ptr<trte::IXTask> x;
    if (const auto* t = std::get_if<std::shared_ptr<Task>>(&v)) {
        if (*t && (*t)->_core()) x = (*t)->_core()->x;
    } else if (const auto& c = std::get<std::shared_ptr<CallbackTask>>(v); c && c->_agent()) {
        x = c->_agent()->x;
    }
    return x;
}

std::shared_ptr<IXPayload> PayloadToSend(Payload& p_) noexcept {
    auto p = p_.Release();
    return p ? p : trte::XMsgMngrImpl::_ConsumedPayload();
}

}  // namespace fedetail

namespace {

// The gateway answers the interface's handle; the run time's own class is taken too.
std::shared_ptr<IXPayload> AsPayload_(std::any v_) {
    if (auto* p = std::any_cast<std::shared_ptr<IXPayload>>(&v_)) return std::move(*p);
    if (auto* p = std::any_cast<std::shared_ptr<trte::XPayload>>(&v_)) return *p;
    return nullptr;
}

// As ToGwReceiverForm, with a task borrowed from rx_, which holds it for
// the call: for the gateway's own send, which keeps no receiver beyond it.
// A task's core and its x are set once, when the task is made.
trte::ApiSendReceiver BorrowedGwReceiverForm(const Receiver& rx_) {
    const auto& v = rx_.target();
    if (const auto* t = std::get_if<std::shared_ptr<Task>>(&v)) {
        trte::IXTask* x = *t && (*t)->_core() ? (*t)->_core()->x.get() : nullptr;
        return std::shared_ptr<trte::IXTask>(std::shared_ptr<trte::IXTask>(), x);
    }
    if (const auto* c = std::get_if<std::shared_ptr<CallbackTask>>(&v))
        return std::shared_ptr<IRCTask>(std::shared_ptr<IRCTask>(), c->get());
    return fedetail::ToGwReceiverForm(rx_);
}

// The arguments are built in place: a braced list would copy each one. The
// gateway's own executor takes them typed, without the argument list.
std::int64_t Send_(const Receiver& rx_, const MsgId& lbl_, const MsgId& clr_, std::shared_ptr<IXPayload> p_) {
    if (fecall::Executor() == &trte::HMAIF) {
        std::string failed;
        const auto id = trte::HMAIFSendTyped(BorrowedGwReceiverForm(rx_), fedetail::ToMsgID(lbl_),
                                             fedetail::ToMsgID(clr_), std::move(p_), failed);
        // A failure is thrown as the executor's answer would be.
        if (!id) (void)fecall::Answer(trte::ApiResult{.value = {}, .bFailed = true, .text = std::move(failed)});
        return id.value_or(0);
    }
    trte::ApiArgList pos;
    pos.reserve(4);
    pos.emplace_back(fedetail::ToGwReceiver(rx_));
    pos.emplace_back(fedetail::ToMsgID(lbl_));
    pos.emplace_back(fedetail::ToMsgID(clr_));
    if (p_) pos.emplace_back(std::move(p_));
    return fecall::As<std::int64_t>(fecall::Call(EApiFuncID::eSendMessage, std::move(pos)), 0);
}

std::int64_t Broadcast_(const MsgId& lbl_, const MsgId& clr_, std::shared_ptr<IXPayload> p_) {
    trte::ApiArgList pos;
    pos.reserve(3);
    pos.emplace_back(fedetail::ToMsgID(lbl_));
    pos.emplace_back(fedetail::ToMsgID(clr_));
    if (p_) pos.emplace_back(std::move(p_));
    return fecall::As<std::int64_t>(fecall::Call(EApiFuncID::eBroadcastMessage, std::move(pos)), 0);
}

}  // namespace

// --- Payload ---

Payload::Payload() : p_(AsPayload_(fecall::Call(EApiFuncID::eCreatePayload))), bRefused_(!p_) {}

namespace {
// The one copy of the entries; built in place, the request alone holds it,
// so the payload takes it over (a braced list would copy the handle).
trte::ApiArgList ContainerArg_(Value params_) {
    trte::ApiArgList pos;
    pos.emplace_back(trte::MsgPayload::NewContainer(std::move(params_)));
    return pos;
}

// The gateway's own executor takes the copy typed, without the argument list.
std::shared_ptr<IXPayload> CreatePayload_(Value params_) {
    if (fecall::Executor() == &trte::HMAIF)
        return AsPayload_(fecall::Answer(trte::HMAIFCreatePayload(trte::MsgPayload::NewContainer(std::move(params_)))));
    return AsPayload_(fecall::Call(EApiFuncID::eCreatePayload, ContainerArg_(std::move(params_))));
}
}  // namespace

Payload::Payload(const Value& params) : p_(CreatePayload_(params)), bRefused_(!p_) {}
Payload::Payload(Value&& params) : p_(CreatePayload_(std::move(params))), bRefused_(!p_) {}

Payload::~Payload() = default;
Payload::Payload(Payload&& rhs) noexcept : p_(std::move(rhs.p_)), bRefused_(std::exchange(rhs.bRefused_, false)) {}
Payload& Payload::operator=(Payload&& rhs) noexcept {
    p_ = std::move(rhs.p_);
    bRefused_ = std::exchange(rhs.bRefused_, false);
    return *this;
}
std::shared_ptr<IXPayload> Payload::Release() noexcept {
    if (std::exchange(bRefused_, false)) return trte::XMsgMngrImpl::_RefusedPayload();
    return std::move(p_);
}

bool Payload::isValid() const { return p_ && p_->isValidPayload(); }
bool Payload::Set(const std::string& key, Value value) { return p_ && p_->SetParameter(key, std::move(value)); }
std::optional<Value> Payload::Get(const std::string& key) const {
    return p_ ? p_->GetParameter(key) : std::nullopt;
}
bool Payload::Has(const std::string& key) const { return p_ && p_->IsIncludingParameter(key); }
std::int64_t Payload::size() const { return p_ ? p_->numParameters() : 0; }

// --- Message ---

namespace {
template <class F>
std::optional<std::int64_t> FromHeader_(const std::shared_ptr<IMessage>& v_, F f_) {
    if (!v_) return std::nullopt;
    // The run time's own view, told by its type's descriptor, lends its
    // header view: no share of it is taken for one answer.
    const IMessage& mv = *v_;
    if (&typeid(mv) == &typeid(trte::XMessage)) {
        const auto* hv = static_cast<const trte::XMessage&>(mv)._headerView();
        return hv ? f_(*hv) : std::nullopt;
    }
    const auto h = v_->msgHeader();
    return h ? f_(*h) : std::nullopt;
}
}  // namespace

std::optional<std::int64_t> Message::label() const {
    return FromHeader_(v_, [](const IMessageHeader& h_) { return h_.msgLabel(); });
}
std::optional<std::int64_t> Message::cluster() const {
    return FromHeader_(v_, [](const IMessageHeader& h_) { return h_.msgCluster(); });
}
std::optional<std::int64_t> Message::sender() const {
    return FromHeader_(v_, [](const IMessageHeader& h_) { return h_.msgSender(); });
}
std::optional<Value> Message::Get(const std::string& key) const {
    const auto p = payload();
    return p ? p->GetParameter(key) : std::nullopt;
}

// --- sends ---

std::int64_t SendMessage(const Receiver& receiver, MsgId label, MsgId cluster) {
    return Send_(receiver, label, cluster, nullptr);
}
std::int64_t SendMessage(const Receiver& receiver, MsgId label, MsgId cluster, Payload payload) {
    return Send_(receiver, label, cluster, fedetail::PayloadToSend(payload));
}
std::int64_t BroadcastMessage(MsgId label, MsgId cluster) { return Broadcast_(label, cluster, nullptr); }
std::int64_t BroadcastMessage(MsgId label, MsgId cluster, Payload payload) {
    return Broadcast_(label, cluster, fedetail::PayloadToSend(payload));
}

}  // namespace tavrinrte::api
