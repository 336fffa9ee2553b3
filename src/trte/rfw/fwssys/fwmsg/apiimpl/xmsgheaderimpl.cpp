#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgheaderimpl.hpp"

#include <stdexcept>

#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {
using tavrinrte::api::EXmsgPredefinedID;

bool IsXDontCare(const MsgID& id_) {
    const auto x = id_.As<EXmsgPredefinedID>();
    return x && *x == EXmsgPredefinedID::DontCare;
}
}  // namespace

XMsgHeaderImpl::~XMsgHeaderImpl() = default;

std::shared_ptr<XMsgHeaderImpl> XMsgHeaderImpl::Create(const MsgID& clusterID_, const MsgID& labelID_,
                                                       const MsgID& receiverID_, const std::optional<MsgID>& senderID_,
                                                       bool bInternal_, const CurTaskIdentityFinding* cur_) {
    auto x = std::make_shared<XMsgHeaderImpl>(Key{});
    auto refuse = [&x](std::optional<EFwErrorCode> ec_) -> std::shared_ptr<XMsgHeaderImpl> {
        if (ec_) vlogapi::LogOEC(true, *ec_);
        x->CleanUp();
        return nullptr;
    };
    if (!senderID_) return refuse(EFwErrorCode::VFE_00515);
    if (clusterID_.Is<EMessageCluster>() || labelID_.Is<EMessageLabel>() || receiverID_.Is<EMessagePeer>())
        return refuse(EFwErrorCode::VFE_00516);

    const MsgID c = IsXDontCare(clusterID_) ? MsgID(EMessageCluster::eCDontCare) : clusterID_;
    const MsgID l = IsXDontCare(labelID_) ? MsgID(EMessageLabel::eLDontCare) : labelID_;
    MsgID r = receiverID_;
    if (const auto xr = receiverID_.As<EXmsgPredefinedID>()) {
        if (fwenum::ToInt(*xr) > fwenum::ToInt(EXmsgPredefinedID::Broadcast)) return refuse(EFwErrorCode::VFE_00517);
        r = *xr == EXmsgPredefinedID::DontCare ? MsgID(EMessagePeer::ePDontCare)
                                               : MsgID(EMessagePeer::ePXTaskBroadcast);
    }
    const MsgID ch = bInternal_ ? MsgID(EMessageChannel::eChIntraTask) : MsgID(EMessageChannel::eChInterTask);
    // The framework header reports its own refusal.
    auto h = FwMesgHeader::Create(EMessageType::eTIntraProcess, ch, c, l, *senderID_, r, false, cur_);
    if (!h) return refuse(std::nullopt);
    x->Wrap_(std::move(h));
    return x;
}

std::shared_ptr<XMsgHeaderImpl> XMsgHeaderImpl::CreateCopy(const IFwMesgHeader* cloneBy_) {
    auto x = std::make_shared<XMsgHeaderImpl>(Key{});
    const auto* src = dynamic_cast<const XMsgHeaderImpl*>(cloneBy_);
    const auto* sh = src != nullptr ? src->ValidRef_() : nullptr;
    auto copy = sh ? std::dynamic_pointer_cast<FwMesgHeader>(sh->Clone()) : nullptr;
    if (!copy) {
        x->CleanUp();
        return nullptr;
    }
    x->Wrap_(std::move(copy));
    return x;
}

std::shared_ptr<XMsgHeaderImpl> XMsgHeaderImpl::_Copy() const {
    const auto* sh = ValidRef_();
    auto copy = sh ? sh->_Copy() : nullptr;
    if (!copy) return nullptr;
    auto x = std::make_shared<XMsgHeaderImpl>(Key{});
    x->Wrap_(std::move(copy));
    return x;
}

void XMsgHeaderImpl::Wrap_(std::shared_ptr<FwMesgHeader> h_new_) {
    h_ = std::move(h_new_);
    bLive_.store(h_ != nullptr, std::memory_order_release);
}

const FwMesgHeader* XMsgHeaderImpl::ValidRef_() const { return Live_() && h_->isValid() ? h_.get() : nullptr; }

bool XMsgHeaderImpl::isValid() const { return ValidRef_() != nullptr; }

#define TRTE_XHDR_PRED(name)            \
    bool XMsgHeaderImpl::name() const { \
        const auto* h = ValidRef_();    \
        return h && h->name();          \
    }
TRTE_XHDR_PRED(isInternalMsg)
TRTE_XHDR_PRED(isBroadcastMsg)
TRTE_XHDR_PRED(isGlobalBroadcastMsg)
TRTE_XHDR_PRED(isFwBroadcastMsg)
TRTE_XHDR_PRED(isXTaskBroadcastMsg)
#undef TRTE_XHDR_PRED

#define TRTE_XHDR_ID(name)                              \
    std::optional<MsgID> XMsgHeaderImpl::name() const { \
        const auto* h = ValidRef_();                    \
        return h ? h->name() : std::nullopt;            \
    }
TRTE_XHDR_ID(typeID)
TRTE_XHDR_ID(channelID)
TRTE_XHDR_ID(senderID)
TRTE_XHDR_ID(receiverID)
#undef TRTE_XHDR_ID

std::optional<MsgID> XMsgHeaderImpl::clusterID() const {
    const auto* h = ValidRef_();
    if (!h) return std::nullopt;
    return h->isDontCareCluster() ? MsgID(EXmsgPredefinedID::DontCare) : h->clusterID();
}

std::optional<MsgID> XMsgHeaderImpl::labelID() const {
    const auto* h = ValidRef_();
    if (!h) return std::nullopt;
    return h->isDontCareLabel() ? MsgID(EXmsgPredefinedID::DontCare) : h->labelID();
}

std::optional<IFwMesgHeader::Snapshot> XMsgHeaderImpl::_Snapshot() const {
    const auto* h = ValidRef_();
    auto v = h ? h->_Snapshot() : std::nullopt;
    if (!v) return std::nullopt;
    if (IsDontCareClusterID(v->c)) v->c = MsgID(EXmsgPredefinedID::DontCare);
    if (IsDontCareLabelID(v->l)) v->l = MsgID(EXmsgPredefinedID::DontCare);
    return v;
}

bool XMsgHeaderImpl::operator==(const IFwMesgHeader& other_) const {
    const auto* h = ValidRef_();
    const auto* o = dynamic_cast<const XMsgHeaderImpl*>(&other_);
    if (h == nullptr || o == nullptr) return false;
    const auto* oh = o->ValidRef_();
    return oh && *h == *oh;
}

std::size_t XMsgHeaderImpl::Hash() const {
    const auto* h = ValidRef_();
    if (!h) throw std::invalid_argument("unhashable: invalid message header");
    return h->Hash();
}

std::optional<std::string> XMsgHeaderImpl::_ToString(bool bValuesOnly_) const {
    if (!isValid()) return std::nullopt;
    const std::string vals = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_025, SubsysMsgUtil::StringizeID(clusterID()),
                                    SubsysMsgUtil::StringizeID(labelID()), SubsysMsgUtil::StringizeID(senderID()),
                                    SubsysMsgUtil::StringizeID(receiverID()), isInternalMsg() ? "True" : "False");
    if (bValuesOnly_) return vals;
    return FmtTxt(EFwTxtID::eTavMsgHeader_ToString_01, vals);
}

namespace {
constexpr std::string_view kXHdrClass = "XMsgHeaderImpl";
}  // namespace

Value XMsgHeaderImpl::_ToValue() const {
    const auto* h = Live_() ? h_.get() : nullptr;
    Value v = Value::object();
    v["class"] = kXHdrClass;
    v["cu"] = isCleanedUp();
    v["h"] = h ? h->_ToValue() : Value();
    return v;
}

std::shared_ptr<XMsgHeaderImpl> XMsgHeaderImpl::_FromValue(const Value& v_) {
    if (!v_.is_object()) return nullptr;
    const auto cls = v_.find("class");
    const auto cu = v_.find("cu");
    const auto hv = v_.find("h");
    if (cls == v_.end() || !cls->is_string() || cls->get_ref<const std::string&>() != kXHdrClass) return nullptr;
    if (cu == v_.end() || !cu->is_boolean() || cu->get<bool>() || hv == v_.end()) return nullptr;
    auto h = FwMesgHeader::_FromValue(*hv);
    if (!h) return nullptr;
    auto x = std::make_shared<XMsgHeaderImpl>(Key{});
    x->Wrap_(std::move(h));
    return x;
}

void XMsgHeaderImpl::_CleanUp() {
    if (bLive_.exchange(false, std::memory_order_acq_rel)) h_->CleanUp();
    IFwMesgHeader::_CleanUp();
}

}  // namespace trte
