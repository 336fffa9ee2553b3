// The message manager's entries for the gateway and the task agents: the
// gateway's arguments (std::any, by position and keyword) and the agents'
// sends sorted into requests, which the manager's send takes over.

#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"

#include <any>
#include <array>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskagent.hpp"

namespace trte {

namespace {

using tavrinrte::api::IPayload;
using tavrinrte::api::IRCTask;
using tavrinrte::api::IXPayload;
using EXP = tavrinrte::api::EXmsgPredefinedID;

// The pointer form of any_cast matches the exact held type and gives null instead of throwing on a
// mismatch; the result points into a_ and must not outlive it.
template <class T>
const T* AnyAs(const std::any& a_) {
    return std::any_cast<T>(&a_);
}

// For report texts: both string forms are named alike, so a caller can't tell a literal from a
// std::string.
std::string AnyTypeName(const std::any& a_) {
    if (a_.type() == typeid(std::string) || a_.type() == typeid(const char*)) return "string";
    return tavxcp_detail::ShortTypeName(a_.type().name());
}

// An any converts nothing, so every accepted integer width needs its own line: an int 7 becomes
// MsgID(7), while a double 7.0 gives none.
std::optional<MsgID> AnyToMsgID(const std::any& a_) {
    if (const auto* v = AnyAs<MsgID>(a_)) return *v;
    // Passed on as the enumeration, not as its number, because the send recognises predefined IDs
    // such as DontCare by that type.
    if (const auto* v = AnyAs<EXP>(a_)) return MsgID(*v);
    if (const auto* v = AnyAs<int>(a_)) return MsgID(*v);
    if (const auto* v = AnyAs<long>(a_)) return MsgID(*v);
    if (const auto* v = AnyAs<long long>(a_)) return MsgID(*v);
    if (const auto* v = AnyAs<short>(a_)) return MsgID(*v);
    if (const auto* v = AnyAs<unsigned>(a_)) return MsgID(*v);
    if (const auto* v = AnyAs<unsigned long>(a_)) return MsgID(*v);
    if (const auto* v = AnyAs<unsigned long long>(a_)) return MsgID(*v);
    if (const auto* v = AnyAs<bool>(a_)) return MsgID(*v);
    return std::nullopt;
}

// The UID of a callback task, read once; none for none.
std::optional<std::int64_t> RcTaskUID(const std::shared_ptr<IRCTask>* rc_) {
    return rc_ != nullptr && *rc_ ? (*rc_)->taskUID() : std::nullopt;
}

// A value that is no ID travels on as its type name; the cluster and label check finds no number
// in it and refuses the send, quoting that name.
XMsgMngrImpl::IdArg AnyToId(const std::any& a_) {
    if (auto id = AnyToMsgID(a_)) return *id;
    return AnyTypeName(a_);
}

XMsgMngrImpl::PldArg AnyToPld(const std::any& a_) {
    if (!a_.has_value() || a_.type() == typeid(std::nullptr_t) || a_.type() == typeid(std::monostate))
        return std::monostate{};
    if (const auto* v = AnyAs<std::shared_ptr<IXPayload>>(a_)) {
        // A null pointer must become "no payload" here: the send's payload check refuses a null
        // IXPayload but lets monostate pass.
        if (!*v) return std::monostate{};
        return *v;
    }
    if (const auto* v = AnyAs<std::shared_ptr<IPayload>>(a_)) {
        if (!*v) return std::monostate{};
        // An IXPayload held through its base pointer is moved to its own alternative, so that it
        // gets the validity and parameter count checks made for that type.
        if (auto xp = std::dynamic_pointer_cast<IXPayload>(*v)) return xp;
        return *v;
    }
    if (const auto* v = AnyAs<Value>(a_)) return *v;
    // The type name marks an unusable payload, which the payload check refuses with that name in
    // the text.
    return AnyTypeName(a_);
}

// The same sorting as in AnyToPld for a pointer whose type is already known.
XMsgMngrImpl::PldArg PayloadPtrToPld(const std::shared_ptr<IPayload>& p_) {
    if (!p_) return std::monostate{};
    if (auto xp = std::dynamic_pointer_cast<IXPayload>(p_)) return xp;
    return p_;
}

// The gateway's arguments sorted onto the named parameters, borrowed from
// the request: an unset parameter is null (the caller gives its default).
template <std::size_t N>
std::array<const std::any*, N> BindGwArgs(const XMsgMngrImpl::GwArgs& args_, const XMsgMngrImpl::GwKwArgs& kwargs_,
                                          const std::array<std::string_view, N>& names_, std::size_t nRequired_) {
    // Must come before the copy loop, which would otherwise write past the end of out.
    if (args_.size() > N) throw std::invalid_argument("too many positional arguments");
    std::array<const std::any*, N> out{};
    // Positions are filled before keywords so that a clash shows: a first argument 7 together with
    // rcvID_=8 finds out[0] already set and throws.
    for (std::size_t i = 0; i < args_.size(); ++i) out[i] = &args_[i];
    for (const auto& [k, v] : kwargs_) {
        std::size_t i = 0;
        while (i < N && names_[i] != k) ++i;
        if (i == N) throw std::invalid_argument("unexpected keyword argument '" + k + "'");
        if (out[i] != nullptr) throw std::invalid_argument("multiple values for argument '" + k + "'");
        out[i] = &v;
    }
    // Required parameters have to be the leading names. Presence alone is tested, so a given but
    // empty any passes here.
    for (std::size_t i = 0; i < nRequired_; ++i)
        if (out[i] == nullptr) throw std::invalid_argument("missing required argument '" + std::string(names_[i]) + "'");
    return out;
}

// An ID parameter as given, don't care when not given.
XMsgMngrImpl::IdArg GwId(const std::any* a_) { return a_ != nullptr ? AnyToId(*a_) : MsgID(EXP::DontCare); }
// The payload parameter as given, none when not given.
XMsgMngrImpl::PldArg GwPld(const std::any* a_) {
    return a_ != nullptr ? AnyToPld(*a_) : XMsgMngrImpl::PldArg(std::monostate{});
}

}  // namespace

// Repeated or concurrent calls install the two callbacks once; both end in Send_, the same path
// the gateway entries take.
void XMsgMngrImpl::_ConnectAgents() {
    static std::once_flag once;
    std::call_once(once, [] {
        AppTaskAgent::_SetMsgMngr(AppTaskAgent::MsgMngr{
            .send =
                [](const XMsgReceiver& rx_, const MsgID& lbl_, const MsgID& clr_, std::shared_ptr<IPayload> p_) {
                    Request r;
                    r.lblID_ = lbl_;
                    r.clrID_ = clr_;
                    // A null task is passed on as a task, and the send's receiver check refuses
                    // it.
                    if (const auto* t = std::get_if<std::shared_ptr<IXTask>>(&rx_))
                        r.rcvID_ = *t;
                    else
                        r.rcvID_ = std::get<MsgID>(rx_);
                    r.payload_ = PayloadPtrToPld(p_);
                    return Send_(std::move(r));
                },
            .broadcast =
                [](const MsgID& lbl_, const MsgID& clr_, std::shared_ptr<IPayload> p_) {
                    // No receiver is set, since Send_ writes 0 into rcvID_ for a broadcast.
                    Request r;
                    r.lblID_ = lbl_;
                    r.clrID_ = clr_;
                    r.payload_ = PayloadPtrToPld(p_);
                    r.bBroadcast_ = true;
                    return Send_(std::move(r));
                },
        });
    });
}

// Binding errors throw before a request exists, whereas a refused send returns 0 and an accepted
// one the message's unique number.
std::int64_t XMsgMngrImpl::_GwSendXMsg(const GwArgs& args_, const GwKwArgs& kwargs_) {
    static constexpr std::array<std::string_view, 4> kNames{"rcvID_", "lblID_", "clrID_", "payload_"};
    // With arguments (7, 100) and payload_=d, a[0] is 7, a[1] is 100, a[2] is null and so becomes
    // don't care, and a[3] is d. The one required name makes the dereference of a[0] below valid.
    const auto a = BindGwArgs(args_, kwargs_, kNames, 1);
    Request r;
    r.lblID_ = GwId(a[1]);
    r.clrID_ = GwId(a[2]);
    r.payload_ = GwPld(a[3]);
    const std::any& rcv = *a[0];
    // A task first: an any holds one type, so the order changes no answer,
    // and the ID forms are asked only when it is none.
    if (const auto* t = AnyAs<std::shared_ptr<IXTask>>(rcv); t != nullptr && *t) {
        r.rcvID_ = *t;
    } else if (auto id = AnyToMsgID(rcv)) {
        r.rcvID_ = *id;
    } else if (const auto uid = RcTaskUID(AnyAs<std::shared_ptr<IRCTask>>(rcv))) {
        // A callback task is addressed by its number, from which the send looks the task up.
        r.rcvID_ = MsgID(*uid);
    } else {
        // Reached by foreign types, a null task pointer and a callback task without a UID; the
        // send refuses a receiver given as text.
        r.rcvID_ = AnyTypeName(rcv);
    }
    return Send_(std::move(r));
}

std::int64_t XMsgMngrImpl::_GwSendXMsgTyped(Receiver rcvID_, const MsgID& lblID_, const MsgID& clrID_,
                                            std::shared_ptr<IXPayload> payload_) {
    // Sorted as _GwSendXMsg sorts the any that holds the alternative.
    const auto rcv = [&rcvID_]() -> RcvArg {
        // Moves the task out of the by-value parameter, so the lambda may run just once. A null
        // task falls through to the type name below.
        if (auto* t = std::get_if<std::shared_ptr<IXTask>>(&rcvID_); t != nullptr && *t) return std::move(*t);
        if (auto* id = std::get_if<MsgID>(&rcvID_)) return std::move(*id);
        if (const auto uid = RcTaskUID(std::get_if<std::shared_ptr<IRCTask>>(&rcvID_))) return MsgID(*uid);
        return std::visit([](const auto& v_) { return tavxcp_detail::ShortTypeName(typeid(v_).name()); }, rcvID_);
    };
    // Label and cluster are already IDs and need no sorting; a null payload again becomes
    // monostate to avoid the refusal of a null IXPayload.
    Request r{.lblID_ = lblID_,
              .clrID_ = clrID_,
              .rcvID_ = rcv(),
              .payload_ = payload_ ? PldArg(std::move(payload_)) : PldArg(std::monostate{})};
    return Send_(std::move(r));
}

std::int64_t XMsgMngrImpl::_GwBroadcastXMsg(const GwArgs& args_, const GwKwArgs& kwargs_) {
    static constexpr std::array<std::string_view, 3> kNames{"lblID_", "clrID_", "payload_"};
    // The label is the required one here, and a don't-care label is still refused later for a
    // broadcast.
    const auto a = BindGwArgs(args_, kwargs_, kNames, 1);
    Request r;
    r.lblID_ = GwId(a[0]);
    r.clrID_ = GwId(a[1]);
    r.payload_ = GwPld(a[2]);
    r.bBroadcast_ = true;
    return Send_(std::move(r));
}

}  // namespace trte
