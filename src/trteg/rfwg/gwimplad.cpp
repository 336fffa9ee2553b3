/*
 * Carries message payloads and received messages between the framework and the application. A
 * payload builds its message payload first and publishes it under its mutex; giving it away swaps
 * the pointer out, which makes the object invalid. The message and header views fill their plain
 * fields during construction and then set an atomic flag with release order. Readers load that
 * flag with acquire order before touching the fields, and detaching only clears the flag, so the
 * objects behind it stay alive for a reader already past the test.
 */
#include "trteg/rfwg/gwimplad.hpp"

#include <typeinfo>
#include <utility>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/blockpool.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmessageimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgheaderimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"

namespace trte {

// ---------------------------------------------------------------------------
// Payload

XPayload::XPayload(const std::shared_ptr<Value>& cont_, bool bSkipSerDes_) { Init_(cont_, true, bSkipSerDes_); }

XPayload::XPayload(AdoptTag, std::shared_ptr<Value> cont_, bool bSkipSerDes_) {
    Init_(std::move(cont_), false, bSkipSerDes_);
}

std::shared_ptr<XPayload> XPayload::Make(std::shared_ptr<Value> cont_, bool bSkipSerDes_) {
    // The parameter is taken by value, so a count of 1 means the caller moved its share in, and
    // the container is adopted. A caller that passes a copy and keeps its own share makes the
    // count 2, and the container is copied. Null also takes the second branch.
    auto p = cont_ && cont_.use_count() == 1 ? std::make_shared<XPayload>(AdoptTag{}, std::move(cont_), bSkipSerDes_)
                                             : std::make_shared<XPayload>(cont_, bSkipSerDes_);
    return p->isValidPayload() ? p : nullptr;
}

void XPayload::Init_(std::shared_ptr<Value> cont_, bool bCopy_, bool bSkipSerDes_) {
    if (fwsubsysshare::IsSubsysMsgDisabled()) return;
    auto p = MakePooled<MsgPayload>(std::move(cont_), bCopy_, bSkipSerDes_);
    // A refused payload is cleaned up and never stored, so a non-null p_ is what isValidPayload()
    // can rely on.
    if (!p->isValidPayload()) {
        p->CleanUp();
        return;
    }
    // Construction of the message payload is finished by now; the lock covers just the pointer's
    // store.
    HostLock lk(m_);
    p_ = std::move(p);
}

XPayload::~XPayload() = default;

bool XPayload::isValidPayload() const {
    HostLock lk(m_);
    return p_ != nullptr;
}

std::optional<bool> XPayload::isMarshalingRequired() const {
    HostLock lk(m_);
    // An invalid payload answers an engaged false, not an empty optional.
    return p_ ? p_->isMarshalingRequired() : std::optional<bool>(false);
}

std::int64_t XPayload::numParameters() const {
    HostLock lk(m_);
    return p_ ? p_->numParameters() : 0;
}

bool XPayload::IsIncludingParameter(const std::string& paramKey_) const {
    HostLock lk(m_);
    return p_ && p_->IsIncludingParameter(paramKey_);
}

std::optional<Value> XPayload::GetParameter(const std::string& paramKey_) const {
    HostLock lk(m_);
    return p_ ? p_->GetParameter(paramKey_) : std::nullopt;
}

std::shared_ptr<Value> XPayload::payloadContainer() const {
    HostLock lk(m_);
    return p_ ? p_->container() : nullptr;
}

bool XPayload::SetParameter(const std::string& paramKey_, Value paramValue_) {
    HostLock lk(m_);
    return p_ && p_->AddParameter(paramKey_, std::move(paramValue_));
}

bool XPayload::UpdatePayloadContainer(const Value& dictParams_, bool bShallowCopy_) {
    HostLock lk(m_);
    return p_ && p_->UpdateContainer(dictParams_, bShallowCopy_);
}

std::shared_ptr<Value> XPayload::DetachContainer() {
    std::shared_ptr<MsgPayload> p;
    {
        HostLock lk(m_);
        // The swap under the lock decides between concurrent callers: one gets the payload, the
        // next finds null. The work after the block needs no lock, since this object no longer
        // refers to the payload.
        p.swap(p_);
    }
    if (!p) return nullptr;
    auto c = p->DetachContainer();
    // Without its container the clean-up leaves the parameters untouched.
    p->CleanUp();
    return c;
}

// Unlike DetachContainer(), runs no clean-up: the message payload leaves intact with its
// container.
std::shared_ptr<MsgPayload> XPayload::_GiveUpMsgPayload() {
    std::shared_ptr<MsgPayload> p;
    HostLock lk(m_);
    p.swap(p_);
    return p;
}

// ---------------------------------------------------------------------------
// Header view

namespace {
std::optional<std::int64_t> IdValue(const std::optional<MsgID>& id_) {
    return id_ ? std::optional<std::int64_t>(id_->value()) : std::nullopt;
}
// p_ as a T, told by its type's descriptor without the cross-cast when it
// is one (the cast stays for a descriptor another library holds).
template <class T, class B>
const T* AsExactly(const B* p_) {
    // Must come before the dereference below. An object of a class derived from T has another
    // descriptor, takes the dynamic_cast and is accepted too.
    if (p_ == nullptr) return nullptr;
    const B& b = *p_;
    return &typeid(b) == &typeid(T) ? static_cast<const T*>(p_) : dynamic_cast<const T*>(p_);
}
}  // namespace

XMessageHeader::XMessageHeader(std::shared_ptr<IFwMesgHeader> hh_) {
    // Init_ works on the raw pointer while the parameter still holds the share; only a header that
    // passed is kept.
    if (!Init_(hh_.get())) return;
    h_ = std::move(hh_);
    bA_.store(true, std::memory_order_release);
}

XMessageHeader::XMessageHeader(BorrowTag, const IFwMesgHeader* hh_) {
    if (Init_(hh_)) bA_.store(true, std::memory_order_release);
}

// Reads the IDs by one of two routes: directly from an API header, or through a snapshot for any
// other kind. A false return may leave fw_ or xh_ set, but bA_ then stays false and _isAttached()
// tests it before reading them.
bool XMessageHeader::Init_(const IFwMesgHeader* hh_) {
    if (hh_ == nullptr) return false;
    if (const auto* x = AsExactly<XMsgHeaderImpl>(hh_)) {
        fw_ = x->_fwHeaderRef();
        if (!fw_) return false;
        xh_ = x;
        // The snapshot's values, without its copies.
        const auto iv = x->_IdValues();
        if (!iv) return false;
        ids_ = Ids{.l = iv->l,
                   .c = iv->c,
                   .s = iv->s,
                   .r = iv->r,
                   .bInternal = iv->bInternal,
                   .bBroadcast = iv->bXTaskBc || iv->bGlobalBc};
        hp_ = hh_;
        return true;
    }
    const auto v = hh_->_Snapshot();
    if (!v) return false;
    ids_ = Ids{.l = IdValue(v->l),
               .c = IdValue(v->c),
               .s = IdValue(v->s),
               .r = IdValue(v->r),
               .bInternal = v->bInternal,
               .bBroadcast = v->bXTaskBc || v->bGlobalBc};
    hp_ = hh_;
    return true;
}

bool XMessageHeader::_isAttached() const {
    if (!bA_.load(std::memory_order_acquire)) return false;
    // The header is asked again on each call, so a view stops answering when its header turns
    // invalid, even if nobody called _Detach().
    return xh_ ? xh_->_isValidWrapping(*fw_) : hp_->isValid();
}

bool XMessageHeader::isInternalMessage() const { return _isAttached() && ids_.bInternal; }

bool XMessageHeader::isBroadcastMessage() const { return _isAttached() && ids_.bBroadcast; }

// None has two meanings here and in the three queries below: the view is not attached, or the
// message carries no such ID.
std::optional<std::int64_t> XMessageHeader::msgLabel() const { return _isAttached() ? ids_.l : std::nullopt; }

std::optional<std::int64_t> XMessageHeader::msgCluster() const { return _isAttached() ? ids_.c : std::nullopt; }

std::optional<std::int64_t> XMessageHeader::msgSender() const { return _isAttached() ? ids_.s : std::nullopt; }

std::optional<std::int64_t> XMessageHeader::msgReceiver() const { return _isAttached() ? ids_.r : std::nullopt; }

std::string XMessageHeader::ToString() const { return _isAttached() ? hp_->ToString() : std::string(); }

// Keeps h_ and the IDs in place, because another thread may have passed the attached test and
// still be reading them.
void XMessageHeader::_Detach() { bA_.store(false, std::memory_order_release); }

// ---------------------------------------------------------------------------
// Message view

XMessage::XMessage(std::shared_ptr<IFwMesg> xm_) { Attach_(std::move(xm_), false); }

// Public so that the pooled allocation can call it, yet the private key type keeps outside code
// from naming it: Make() is the way in.
XMessage::XMessage(InPlaceKey_, std::shared_ptr<IFwMesg> xm_) { Attach_(std::move(xm_), true); }

std::shared_ptr<XMessage> XMessage::Make(std::shared_ptr<IFwMesg> xm_) {
    // Made, and mostly ended, on the receiving task's thread: a pooled block.
    return MakePooled<XMessage>(InPlaceKey_(), std::move(xm_));
}

void XMessage::Attach_(std::shared_ptr<IFwMesg> xm_, bool bInPlace_) {
    if (fwsubsysshare::IsSubsysMsgDisabled()) return;
    if (!xm_) return;
    const auto* am = AsExactly<XMessageImpl>(xm_.get());
    XMessageHeader* hh = nullptr;
    if (bInPlace_) {
        // An API message holds its header for its life, and this view holds
        // the message: the header view inside needs no share of its own.
        hh = am != nullptr ? &ihh_.emplace(XMessageHeader::BorrowTag{}, am->_headerRef())
                           : &ihh_.emplace(xm_->header());
    } else {
        // A separately allocated header view takes its own share of the header and can outlive
        // this message view.
        xhh_ = std::make_shared<XMessageHeader>(xm_->header());
        hh = xhh_.get();
    }
    // An API message is valid while its header is.
    const bool bValid = am != nullptr ? hh->_isAttached() : xm_->isValid();
    // On failure both possible header views are dropped and xmsg_ stays null; bA_ remains false,
    // so no query reaches them.
    if (!bValid) {
        xhh_.reset();
        ihh_.reset();
        return;
    }
    // hh_ and xmsg_ must be set before the release store below, since readers use them untested
    // once they see bA_ true.
    hh_ = hh;
    xmsg_ = std::move(xm_);
    bA_.store(true, std::memory_order_release);
}

std::optional<std::int64_t> XMessage::msgUniqueID() const {
    return bA_.load(std::memory_order_acquire) ? xmsg_->uniqueID() : std::nullopt;
}

std::shared_ptr<tavrinrte::api::IMessageHeader> XMessage::msgHeader() const {
    if (!bA_.load(std::memory_order_acquire)) return nullptr;
    if (xhh_) return xhh_;
    // Made by Make: a shared_ptr owns this view.
    return std::shared_ptr<tavrinrte::api::IMessageHeader>(weak_from_this().lock(), hh_);
}

std::shared_ptr<tavrinrte::api::IPayload> XMessage::msgPayload() const {
    return bA_.load(std::memory_order_acquire) ? xmsg_->payload() : nullptr;
}

std::string XMessage::ToString() const {
    return bA_.load(std::memory_order_acquire) ? xmsg_->ToString() : std::string();
}

void XMessage::_Detach() {
    // The exchange lets one caller alone pass on the detach. xmsg_ is kept for readers already
    // past their test. A header view the application still holds is ended as well.
    if (bA_.exchange(false, std::memory_order_acq_rel)) hh_->_Detach();
}

}  // namespace trte
