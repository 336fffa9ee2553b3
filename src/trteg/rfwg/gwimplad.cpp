#include "trteg/rfwg/gwimplad.hpp"

#include <utility>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"

namespace trte {

// ---------------------------------------------------------------------------
// Payload

XPayload::XPayload(const std::shared_ptr<Value>& cont_, bool bSkipSerDes_) {
    if (fwsubsysshare::IsSubsysMsgDisabled()) return;
    auto p = std::make_shared<MsgPayload>(cont_, true, bSkipSerDes_);
    if (!p->isValidPayload()) {
        p->CleanUp();
        return;
    }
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
        p.swap(p_);
    }
    if (!p) return nullptr;
    auto c = p->DetachContainer();
    // Without its container the clean-up leaves the parameters untouched.
    p->CleanUp();
    return c;
}

// ---------------------------------------------------------------------------
// Header view

XMessageHeader::XMessageHeader(std::shared_ptr<IFwMesgHeader> hh_) {
    if (!hh_ || !hh_->isValid()) return;
    HostLock lk(m_);
    h_ = std::move(hh_);
}

std::shared_ptr<IFwMesgHeader> XMessageHeader::Valid_() const {
    std::shared_ptr<IFwMesgHeader> h;
    {
        HostLock lk(m_);
        h = h_;
    }
    return h && h->isValid() ? h : nullptr;
}

namespace {
std::optional<std::int64_t> IdValue(const std::optional<MsgID>& id_) {
    return id_ ? std::optional<std::int64_t>(id_->value()) : std::nullopt;
}
}  // namespace

bool XMessageHeader::isInternalMessage() const {
    const auto h = Valid_();
    return h && h->isInternalMsg();
}

bool XMessageHeader::isBroadcastMessage() const {
    const auto h = Valid_();
    return h && (h->isXTaskBroadcastMsg() || h->isGlobalBroadcastMsg());
}

std::optional<std::int64_t> XMessageHeader::msgLabel() const {
    const auto h = Valid_();
    return h ? IdValue(h->labelID()) : std::nullopt;
}

std::optional<std::int64_t> XMessageHeader::msgCluster() const {
    const auto h = Valid_();
    return h ? IdValue(h->clusterID()) : std::nullopt;
}

std::optional<std::int64_t> XMessageHeader::msgSender() const {
    const auto h = Valid_();
    return h ? IdValue(h->senderID()) : std::nullopt;
}

std::optional<std::int64_t> XMessageHeader::msgReceiver() const {
    const auto h = Valid_();
    return h ? IdValue(h->receiverID()) : std::nullopt;
}

std::string XMessageHeader::ToString() const {
    const auto h = Valid_();
    return h ? h->ToString() : std::string();
}

void XMessageHeader::_Detach() {
    std::shared_ptr<IFwMesgHeader> h;
    HostLock lk(m_);
    h.swap(h_);
}

// ---------------------------------------------------------------------------
// Message view

XMessage::XMessage(std::shared_ptr<IFwMesg> xm_) {
    if (fwsubsysshare::IsSubsysMsgDisabled()) return;
    if (!xm_ || !xm_->isValid()) return;
    auto hh = std::make_shared<XMessageHeader>(xm_->header());
    HostLock lk(m_);
    xhh_ = std::move(hh);
    xmsg_ = std::move(xm_);
}

std::shared_ptr<IFwMesg> XMessage::Msg_() const {
    HostLock lk(m_);
    return xmsg_;
}

std::optional<std::int64_t> XMessage::msgUniqueID() const {
    const auto m = Msg_();
    return m ? m->uniqueID() : std::nullopt;
}

std::shared_ptr<tavrinrte::api::IMessageHeader> XMessage::msgHeader() const {
    HostLock lk(m_);
    return xhh_;
}

std::shared_ptr<tavrinrte::api::IPayload> XMessage::msgPayload() const {
    const auto m = Msg_();
    return m ? m->payload() : nullptr;
}

std::string XMessage::ToString() const {
    const auto m = Msg_();
    return m ? m->ToString() : std::string();
}

void XMessage::_Detach() {
    std::shared_ptr<XMessageHeader> hh;
    std::shared_ptr<IFwMesg> m;
    {
        HostLock lk(m_);
        hh.swap(xhh_);
        m.swap(xmsg_);
    }
    if (hh) hh->_Detach();
}

}  // namespace trte
