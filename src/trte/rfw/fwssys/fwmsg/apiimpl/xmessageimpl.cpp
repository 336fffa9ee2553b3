#include "trte/rfw/fwssys/fwmsg/apiimpl/xmessageimpl.hpp"

#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

XMessageImpl::~XMessageImpl() = default;

std::shared_ptr<XMessageImpl> XMessageImpl::Create(std::optional<std::int64_t> uid_,
                                                   std::shared_ptr<IFwMesgHeader> header_, PayloadPtr payld_) {
    auto m = std::make_shared<XMessageImpl>(Key{});
    auto h = std::dynamic_pointer_cast<XMsgHeaderImpl>(std::move(header_));
    if (!h || !h->isValid() || (payld_ && !payld_->isValidPayload())) {
        m->CleanUp();
        return nullptr;
    }
    m->u_ = uid_;
    m->bU_.store(true, std::memory_order_release);
    (void)m->p_.Set(std::move(payld_));
    (void)m->h_.Set(std::move(h));
    return m;
}

bool XMessageImpl::isValid() const {
    const auto h = h_.Get();
    return h && h->isValid();
}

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
    const auto h = h_.Get();
    if (!h || !h->isValid()) return std::string(CommonDefines::_STR_EMPTY);
    const auto p = p_.Get();
    const std::int64_t n = p ? p->numParameters() : 0;
    const auto u = uniqueID();
    return FmtTxt(EFwTxtID::eTavMsgImpl_ToString_01, u ? std::to_string(*u) : std::string(CommonDefines::_STR_NONE),
                  h->ToString(true), n);
}

void XMessageImpl::_CleanUp() {
    if (auto h = h_.Set(nullptr)) {
        if (auto p = p_.Set(nullptr)) {
            if (p->isMarshalingRequired().value_or(false) && dynamic_cast<tavrinrte::api::IXPayload*>(p.get())) {
                if (const auto c = p->DetachContainer(); c && c->is_object()) c->clear();
            }
        }
        h->CleanUp();
        bU_.store(false, std::memory_order_release);
    }
    IFwMesg::_CleanUp();
}

}  // namespace trte
