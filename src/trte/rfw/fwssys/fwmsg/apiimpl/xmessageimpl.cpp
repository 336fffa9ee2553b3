#include "trte/rfw/fwssys/fwmsg/apiimpl/xmessageimpl.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "trte/rfw/fwssys/fwcore/base/blockpool.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"
#include "trte/rfw/fwssys/fwcore/types/serdescheck.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trteg/rfwg/gwimplad.hpp"

namespace trte {

namespace {

StepPauseHook<const tavrinrte::api::IPayload*>& ReadHook() {
    static StepPauseHook<const tavrinrte::api::IPayload*> h;
    return h;
}

}  // namespace

void XMessageImpl::_SetPayloadReadHookForTests(void (*fn_)(const tavrinrte::api::IPayload*)) {
    ReadHook().Install(fn_);
}

XMessageImpl::PayloadPtr XMessageImpl::PayloadSlot::Get() const {
    if (!holds()) return nullptr;
    HostLock lk(m_);
    (void)ReadHook().Run(p_.get());
    return p_;
}

XMessageImpl::PayloadPtr XMessageImpl::PayloadSlot::Set(PayloadPtr p_new_) {
    {
        HostLock lk(m_);
        p_.swap(p_new_);
        b_.store(p_ != nullptr, std::memory_order_release);
    }
    return p_new_;
}

XMessageImpl::~XMessageImpl() {
    // An entry no queue took has nothing to clean up.
    if (!qe_.isCleanedUp()) qe_.CleanUp();
}

std::shared_ptr<XMessageImpl> XMessageImpl::Create(std::optional<std::int64_t> uid_,
                                                   std::shared_ptr<IFwMesgHeader> header_, PayloadPtr payld_) {
    auto m = MakePooled<XMessageImpl>(Key{});
    auto h = std::dynamic_pointer_cast<XMsgHeaderImpl>(std::move(header_));
    if (!h || !h->isValid() || (payld_ && !payld_->isValidPayload())) {
        m->CleanUp();
        return nullptr;
    }
    m->u_ = uid_;
    m->bU_.store(true, std::memory_order_release);
    if (payld_) (void)m->p_.Set(std::move(payld_));  // a new slot is empty
    m->Wrap_(std::move(h));
    return m;
}

std::shared_ptr<XMessageImpl> XMessageImpl::NewWithHeader_() {
    auto m = MakePooled<XMessageImpl>(Key{});
    m->hIn_.emplace(XMsgHeaderImpl::Key{});
    m->hIn_->blk_ = m;
    return m;
}

void XMessageImpl::Drop_() {
    if (hIn_) hIn_->CleanUp();
    CleanUp();
}

std::shared_ptr<XMessageImpl> XMessageImpl::CreateWithHeader(const MsgID& clusterID_, const MsgID& labelID_,
                                                             const MsgID& receiverID_,
                                                             const std::optional<MsgID>& senderID_, bool bInternal_,
                                                             const CurTaskIdentityFinding* cur_,
                                                             std::int64_t (*nextUID_)(), PayloadPtr payld_) {
    auto m = NewWithHeader_();
    try {
        if (!XMsgHeaderImpl::Build_(*m->hIn_, clusterID_, labelID_, receiverID_, senderID_, bInternal_, cur_)) {
            m->CleanUp();
            return nullptr;
        }
    } catch (...) {
        // A report that raised: the header was left as its own build leaves it.
        m->CleanUp();
        throw;
    }
    m->u_ = nextUID_();
    if (payld_ && !payld_->isValidPayload()) {
        m->Drop_();
        return nullptr;
    }
    m->bU_.store(true, std::memory_order_release);
    if (payld_) (void)m->p_.Set(std::move(payld_));  // a new slot is empty
    m->Wrap_(nullptr);
    return m;
}

void XMessageImpl::Wrap_(std::shared_ptr<XMsgHeaderImpl> h_new_) {
    hOwn_ = std::move(h_new_);
    h_ = hOwn_ ? hOwn_.get() : (hIn_ ? &*hIn_ : nullptr);
    bLive_.store(h_ != nullptr, std::memory_order_release);
}

std::shared_ptr<IFwMesgHeader> XMessageImpl::header() const {
    if (!Live_()) return nullptr;
    if (hOwn_) return hOwn_;
    // The header held here shares the message's allocation.
    auto blk = hIn_->blk_.lock();
    return blk ? std::shared_ptr<IFwMesgHeader>(std::move(blk), h_) : nullptr;
}

bool XMessageImpl::isValid() const { return Live_() && h_->isValid(); }

std::optional<std::int64_t> XMessageImpl::uniqueID() const {
    return bU_.load(std::memory_order_acquire) ? u_ : std::nullopt;
}

XMessageImpl::PayloadPtr XMessageImpl::AttachPayload(PayloadPtr payld_) {
    if (!isValid()) return nullptr;
    if (!payld_) return p_.Set(nullptr);
    if (payld_->isValidPayload()) return p_.Set(std::move(payld_));
    return p_.Get();
}

std::optional<std::string> XMessageImpl::_ToString() const {
    if (!isValid()) return std::string(CommonDefines::_STR_EMPTY);
    const auto& h = h_;
    const auto p = p_.Get();
    const std::int64_t n = p ? p->numParameters() : 0;
    const auto u = uniqueID();
    return FmtTxt(EFwTxtID::eTavMsgImpl_ToString_01, u ? std::to_string(*u) : std::string(CommonDefines::_STR_NONE),
                  h->ToString(true), n);
}

void XMessageImpl::_CleanUp() {
    if (bLive_.exchange(false, std::memory_order_acq_rel)) {
        // Only the owner's thread attaches a payload, as it cleans up: an empty slot stays empty.
        if (auto p = p_.holds() ? p_.Set(nullptr) : nullptr) {
            if (p->isMarshalingRequired().value_or(false) && dynamic_cast<tavrinrte::api::IXPayload*>(p.get())) {
                if (const auto c = p->DetachContainer(); c && c->is_object()) c->clear();
            }
        }
        h_->CleanUp();
        bU_.store(false, std::memory_order_release);
    }
    IFwMesg::_CleanUp();
}

// ---------------------------------------------------------------------------
// Serialised form

namespace {
constexpr std::string_view kXMsgClass = "XMessageImpl";
}  // namespace

Value XMessageImpl::_ToValue() const {
    const auto* h = Live_() ? h_ : nullptr;
    const auto p = p_.Get();
    Value v = Value::object();
    v["class"] = kXMsgClass;
    v["cu"] = isCleanedUp();
    v["h"] = h ? h->_ToValue() : Value();
    const auto u = uniqueID();
    v["u"] = u ? Value(*u) : Value();
    if (!p) {
        v["p"] = Value();
    } else if (const auto* mp = dynamic_cast<const MsgPayload*>(p.get())) {
        v["p"] = mp->_ToValue();
    } else if (const auto* xp = dynamic_cast<const tavrinrte::api::IXPayload*>(p.get());
               xp != nullptr && xp->isValidPayload() && xp->payloadContainer()) {
        // An API payload travels in the message payload's form.
        v["p"] = MsgPayload(xp->payloadContainer(), true, !xp->isMarshalingRequired().value_or(true))._ToValue();
    } else {
        throw std::invalid_argument("the payload has no serialised form of its own");
    }
    return v;
}

std::shared_ptr<XMessageImpl> XMessageImpl::_FromValue(const Value& v_) {
    if (!v_.is_object()) return nullptr;
    const auto cls = v_.find("class");
    const auto cu = v_.find("cu");
    const auto hv = v_.find("h");
    const auto uv = v_.find("u");
    const auto pv = v_.find("p");
    if (cls == v_.end() || !cls->is_string() || cls->get_ref<const std::string&>() != kXMsgClass) return nullptr;
    if (cu == v_.end() || !cu->is_boolean() || cu->get<bool>()) return nullptr;
    if (hv == v_.end() || uv == v_.end() || pv == v_.end()) return nullptr;
    std::optional<std::int64_t> uid;
    if (!uv->is_null()) {
        if (!uv->is_number_integer()) return nullptr;
        // Positive numbers decode as unsigned.
        if (uv->is_number_unsigned() && !std::in_range<std::int64_t>(uv->get<std::uint64_t>())) return nullptr;
        uid = uv->get<std::int64_t>();
    }
    std::shared_ptr<MsgPayload> p;
    if (!pv->is_null()) {
        p = MsgPayload::_FromValue(*pv);
        if (!p) return nullptr;
    }
    auto f = XMsgHeaderImpl::FieldsFromValue_(*hv);
    if (!f) {
        if (p) p->CleanUp();
        return nullptr;
    }
    auto m = NewWithHeader_();
    m->hIn_->WrapFields_(std::move(*f));
    m->u_ = uid;
    m->bU_.store(true, std::memory_order_release);
    (void)m->p_.Set(std::move(p));
    m->Wrap_(nullptr);
    return m;
}

namespace {

// The payload as the message's serialised form carries it, or null for none;
// bOk_ false for a payload without that form.
std::shared_ptr<MsgPayload> CarriedPayload(const XMessageImpl::PayloadPtr& p_, bool& bOk_) {
    bOk_ = true;
    if (!p_) return nullptr;
    if (const auto* mp = dynamic_cast<const MsgPayload*>(p_.get())) return mp->_Copy();
    if (const auto* xp = dynamic_cast<const tavrinrte::api::IXPayload*>(p_.get());
        xp != nullptr && xp->isValidPayload() && xp->payloadContainer()) {
        return MakePooled<MsgPayload>(xp->payloadContainer(), true, !xp->isMarshalingRequired().value_or(true));
    }
    bOk_ = false;
    return nullptr;
}

// Depth of the payload's container inside the message's serialised form.
constexpr std::size_t kContainerDepth = 2;

}  // namespace

std::shared_ptr<IFwMesg> XMessageImpl::_Copy() const { return Copy_(p_.Get()); }

std::shared_ptr<IFwMesg> XMessageImpl::Copy_(const PayloadPtr& p_now_) const {
    // The number before the header: the clean-up forgets it after the
    // header's, so a header copied valid below comes with it.
    const auto u = uniqueID();
    const auto* h = Live_() ? h_ : nullptr;
    if (h == nullptr || isCleanedUp()) return nullptr;
    bool bOk = false;
    auto p = CarriedPayload(p_now_, bOk);
    if (!bOk) return nullptr;
    auto m = NewWithHeader_();
    if (!h->CopyInto_(*m->hIn_)) {
        if (p) p->CleanUp();
        m->CleanUp();
        return nullptr;
    }
    m->u_ = u;
    m->bU_.store(true, std::memory_order_release);
    if (p) (void)m->p_.Set(std::move(p));  // a new slot is empty
    m->Wrap_(nullptr);
    return m;
}

std::shared_ptr<IFwMesg> XMessageImpl::_LocalDump() const {
    const auto p = p_.Get();
    if (p) {
        bool bOk = false;
        const auto* mp = dynamic_cast<const MsgPayload*>(p.get());
        const auto* xp = dynamic_cast<const tavrinrte::api::IXPayload*>(p.get());
        if (mp != nullptr) {
            bOk = !mp->container() || serdescheck::IsSerializable(*mp->container(), true, kContainerDepth);
        } else if (xp != nullptr && xp->isValidPayload() && xp->payloadContainer()) {
            bOk = serdescheck::IsSerializable(*xp->payloadContainer(), true, kContainerDepth);
        } else {
            // Refused and reported as the serialiser refuses it.
            (void)SerDes::SerializeObject(*this, true);
        }
        if (!bOk) return nullptr;
    }
    return Copy_(p);
}

std::shared_ptr<IFwMesg> XMessageImpl::_GivenUpDump(const std::shared_ptr<IFwMesg>& self_) {
    if (self_.get() != this || !isValid() || isCleanedUp()) return _LocalDump();
    const auto p = p_.Get();
    if (!p) return self_;
    // The application's payload is told by its type's descriptor, without the cross-casts.
    const auto& pv = *p;
    XPayload* const rx = &typeid(pv) == &typeid(XPayload) ? static_cast<XPayload*>(p.get()) : nullptr;
    tavrinrte::api::IXPayload* xp = rx;
    if (rx == nullptr && dynamic_cast<const MsgPayload*>(p.get()) == nullptr)
        xp = dynamic_cast<tavrinrte::api::IXPayload*>(p.get());
    if (xp == nullptr || !xp->isValidPayload() || xp->isMarshalingRequired() != std::optional<bool>(true))
        return _LocalDump();
    auto c = xp->payloadContainer();
    if (!c || !c->is_object()) return _LocalDump();
    if (!serdescheck::IsSerializable(*c, true, kContainerDepth)) return nullptr;
    // As the clean-up would: the API payload gives its parameters up. The
    // run time's own hands on its message payload itself while no one else
    // holds its parameters.
    std::shared_ptr<MsgPayload> own;
    std::shared_ptr<Value> d;
    if (rx != nullptr) {
        auto mp = rx->_GiveUpMsgPayload();
        if (mp && mp.use_count() == 1 && mp->container() == c && c.use_count() == 2 &&
            mp->isMarshalingRequired() == std::optional<bool>(true)) {
            own = std::move(mp);
        } else if (mp) {
            d = mp->DetachContainer();
            mp->CleanUp();
        }
    } else {
        d = xp->DetachContainer();
    }
    if (own) {
        c.reset();
    } else if (d == c) {
        c.reset();
        if (d.use_count() == 1) {
            own = MakePooled<MsgPayload>(std::move(d), false, false);
        } else {
            own = MakePooled<MsgPayload>(d, true, false);
            d->clear();
        }
    } else {
        own = MakePooled<MsgPayload>(c, true, false);
        if (d && d->is_object()) d->clear();
    }
    (void)p_.Set(std::move(own));
    return self_;
}

// ---------------------------------------------------------------------------
// The message as its own queue entry

std::shared_ptr<ExtQueueEntry> XMessageImpl::_AsQueueEntry(std::shared_ptr<IFwMesg>& dump_,
                                                           const std::shared_ptr<FwInvocable>& cb_) {
    IFwMesg* const d = dump_.get();
    auto* const m = d != nullptr && &typeid(*d) == &typeid(XMessageImpl) ? static_cast<XMessageImpl*>(d) : nullptr;
    if (m == nullptr || !m->hIn_ || m->h_ != &*m->hIn_ || !m->isValid() || m->qe_.isCleanedUp()) return nullptr;
    m->qe_.cb_ = cb_;
    m->qe_.bMade_ = false;
    // The entry shares the dump's block: the dump's own share moves into it.
    return std::shared_ptr<ExtQueueEntry>(std::move(dump_), &m->qe_);
}

std::shared_ptr<IFwMesg> XMessageImpl::_FromQueueEntry(std::shared_ptr<AOBase> e_) {
    auto* const qe = static_cast<QueueEntry*>(e_.get());
    if (qe == nullptr) return nullptr;
    qe->cb_.reset();
    return std::shared_ptr<IFwMesg>(std::move(e_), &qe->m_);
}

std::shared_ptr<IFwMesg> XMessageImpl::QueueEntry::_message(const std::shared_ptr<IDispMsgDeserializer>& disp_) {
    const auto u = m_.uniqueID();
    if (!disp_ || !u) return nullptr;
    // The block holding the header is the message's own.
    auto blk = m_.hIn_->blk_.lock();
    if (!blk) return nullptr;
    std::shared_ptr<IFwMesg> self(std::move(blk), &m_);
    // Nothing apart to attach: a valid one is the receiver's as it is; the
    // rebuild refuses and reports any other.
    if (!m_.isValid()) return disp_->_DeserializeMsg(true, *u, self, {});
    bMade_ = true;
    return self;
}

void XMessageImpl::QueueEntry::_CleanUp() {
    cb_.reset();
    if (!std::exchange(bMade_, false)) return;
    if (auto p = m_.payload(); p && p->isMarshalingRequired().value_or(false)) (void)p->DetachContainer();
    m_.CleanUp();
}

void to_json(Value& v_, const XMessageImpl& msg_) { v_ = msg_._ToValue(); }

}  // namespace trte
