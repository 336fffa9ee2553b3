/*
 * Builds the application-side message header around one framework header embedded in it, and
 * answers queries by translating that header's values back. Each way of making a header (from IDs,
 * by cloning, by copying, from a serialised form) first fills the embedded header and only then
 * sets the live flag. Queries go through a check of that flag and, nearly always, of the embedded
 * header's own validity. Clean-up drops the flag but leaves the embedded header in place, so a
 * pointer a reader already took still points at an object.
 */
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgheaderimpl.hpp"

#include <stdexcept>

#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {
using tavrinrte::api::EXmsgPredefinedID;

// True only for the front end's DontCare. An ID of another enum type gives an empty x and counts
// as no match, so it passes through Build_ untranslated.
bool IsXDontCare(const MsgID& id_) {
    const auto x = id_.As<EXmsgPredefinedID>();
    return x && *x == EXmsgPredefinedID::DontCare;
}

// The framework's IDs a header is built with; made once and never freed,
// so a build late in the process's exit still finds them.
struct FwIDs {
    MsgID type{EMessageType::eTIntraProcess};
    MsgID chIntra{EMessageChannel::eChIntraTask};
    MsgID chInter{EMessageChannel::eChInterTask};
    MsgID cDontCare{EMessageCluster::eCDontCare};
    MsgID lDontCare{EMessageLabel::eLDontCare};
    MsgID pDontCare{EMessagePeer::ePDontCare};
    MsgID pXTaskBroadcast{EMessagePeer::ePXTaskBroadcast};
};
// The first call builds the set; the language makes concurrent first calls wait until it is
// complete.
const FwIDs& Ids() {
    static const FwIDs& k = *new FwIDs();
    return k;
}
}  // namespace

XMsgHeaderImpl::~XMsgHeaderImpl() = default;

std::shared_ptr<XMsgHeaderImpl> XMsgHeaderImpl::New_() {
    auto x = std::make_shared<XMsgHeaderImpl>(Key{});
    // The reference is weak, so the header does not keep itself alive. Without it fwHeader() would
    // answer null even for a live header.
    x->blk_ = x;
    return x;
}

std::shared_ptr<XMsgHeaderImpl> XMsgHeaderImpl::Create(const MsgID& clusterID_, const MsgID& labelID_,
                                                       const MsgID& receiverID_, const std::optional<MsgID>& senderID_,
                                                       bool bInternal_, const CurTaskIdentityFinding* cur_) {
    auto x = New_();
    if (!Build_(*x, clusterID_, labelID_, receiverID_, senderID_, bInternal_, cur_)) return nullptr;
    return x;
}

// The checks run in a fixed order and the first failure decides the one code reported: with no
// sender and a framework label, only VFE_00515 is logged.
bool XMsgHeaderImpl::Build_(XMsgHeaderImpl& x_, const MsgID& clusterID_, const MsgID& labelID_,
                            const MsgID& receiverID_, const std::optional<MsgID>& senderID_, bool bInternal_,
                            const CurTaskIdentityFinding* cur_) {
    // An empty ec_ refuses without logging, for a failure that was already reported. Every refusal
    // cleans x_ up, so callers just drop it.
    auto refuse = [&x_](std::optional<EFwErrorCode> ec_) {
        if (ec_) vlogapi::LogOEC(true, *ec_);
        x_.CleanUp();
        return false;
    };
    if (!senderID_) return refuse(EFwErrorCode::VFE_00515);
    // Must run on the caller's IDs, before the translation below: the translated don't-care values
    // are framework members themselves and would be refused here.
    if (clusterID_.Is<EMessageCluster>() || labelID_.Is<EMessageLabel>() || receiverID_.Is<EMessagePeer>())
        return refuse(EFwErrorCode::VFE_00516);

    // Borrowed from the caller or from the framework's IDs.
    const FwIDs& k = Ids();
    const MsgID& c = IsXDontCare(clusterID_) ? k.cDontCare : clusterID_;
    const MsgID& l = IsXDontCare(labelID_) ? k.lDontCare : labelID_;
    const MsgID* r = &receiverID_;
    if (const auto xr = receiverID_.As<EXmsgPredefinedID>()) {
        // The choice below turns every predefined value but DontCare into the application-task
        // broadcast, so this bound is what keeps higher members from becoming broadcasts. A
        // receiver that is not predefined skips the block and is used as given.
        if (fwenum::ToInt(*xr) > fwenum::ToInt(EXmsgPredefinedID::Broadcast)) return refuse(EFwErrorCode::VFE_00517);
        r = *xr == EXmsgPredefinedID::DontCare ? &k.pDontCare : &k.pXTaskBroadcast;
    }
    const MsgID& ch = bInternal_ ? k.chIntra : k.chInter;
    // The framework header reports its own refusal.
    if (!FwMesgHeader::Build_(x_.fh_, k.type, ch, c, l, *senderID_, *r, false, nullptr, cur_))
        return refuse(std::nullopt);
    // Comes last because the release store publishes fh_: a thread that sees the flag set also
    // sees the filled fields.
    x_.Wrap_();
    return true;
}

std::shared_ptr<XMsgHeaderImpl> XMsgHeaderImpl::CreateCopy(const IFwMesgHeader* cloneBy_) {
    auto x = New_();
    // The cast gives null both for a null cloneBy_ and for a header of another class, so one
    // branch handles the two.
    const auto* src = dynamic_cast<const XMsgHeaderImpl*>(cloneBy_);
    if (src == nullptr) {
        x->CleanUp();
        return nullptr;
    }
    if (!src->CloneInto_(*x)) return nullptr;
    return x;
}

bool XMsgHeaderImpl::CloneInto_(XMsgHeaderImpl& x_) const {
    // The framework header's rules run again.
    return Into_(x_, &FwMesgHeader::CloneInto_);
}

std::shared_ptr<XMsgHeaderImpl> XMsgHeaderImpl::_Copy() const {
    // Spares the allocation for an invalid header. Into_ checks again, since a clean-up on another
    // thread may come in between.
    if (ValidRef_() == nullptr) return nullptr;
    auto x = New_();
    if (!CopyInto_(*x)) return nullptr;
    return x;
}

bool XMsgHeaderImpl::CopyInto_(XMsgHeaderImpl& x_) const { return Into_(x_, &FwMesgHeader::CopyInto_); }

// Cloning and copying differ only in fill_, which decides whether the framework header's rules
// run. The flag is set only after fill_ succeeded, so a failed x_ never appears live.
bool XMsgHeaderImpl::Into_(XMsgHeaderImpl& x_, bool (FwMesgHeader::*fill_)(FwMesgHeader&) const) const {
    const auto* sh = ValidRef_();
    if (sh == nullptr || !(sh->*fill_)(x_.fh_)) {
        x_.CleanUp();
        return false;
    }
    x_.Wrap_();
    return true;
}

std::shared_ptr<FwMesgHeader> XMsgHeaderImpl::fwHeader() const {
    if (!Live_()) return nullptr;
    auto blk = blk_.lock();
    // The result points at fh_ but shares ownership of the whole enclosing allocation, so whoever
    // holds it keeps this header alive too. Once the last share is gone the lock fails and the
    // answer is null.
    return blk ? std::shared_ptr<FwMesgHeader>(std::move(blk), &fh_) : nullptr;
}

const FwMesgHeader* XMsgHeaderImpl::ValidRef_() const { return Live_() && fh_.isValid() ? &fh_ : nullptr; }

bool XMsgHeaderImpl::isValid() const { return ValidRef_() != nullptr; }

// An invalid header answers false to each of these, so false alone does not tell "not a broadcast"
// from "cleaned up".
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
    // Undoes the translation made when building: a header created with the front end's DontCare
    // stores eCDontCare and answers DontCare of the front end again.
    return h->isDontCareCluster() ? MsgID(EXmsgPredefinedID::DontCare) : h->clusterID();
}

std::optional<MsgID> XMsgHeaderImpl::labelID() const {
    const auto* h = ValidRef_();
    if (!h) return std::nullopt;
    return h->isDontCareLabel() ? MsgID(EXmsgPredefinedID::DontCare) : h->labelID();
}

std::optional<IFwMesgHeader::Snapshot> XMsgHeaderImpl::_Snapshot() const {
    const auto* h = ValidRef_();
    const auto* f = h ? h->Load_() : nullptr;
    if (f == nullptr) return std::nullopt;
    constexpr MsgID kXDontCare(EXmsgPredefinedID::DontCare);
    auto s = FwMesgHeader::SnapshotOf(*f);
    // Tested on f, not by asking h again, so all values stem from the same load.
    if (IsDontCareClusterID(f->c)) s.c = kXDontCare;
    if (IsDontCareLabelID(f->l)) s.l = kXDontCare;
    return s;
}

std::optional<XMsgHeaderImpl::IdValues> XMsgHeaderImpl::_IdValues() const {
    const auto* h = ValidRef_();
    const auto* f = h ? h->Load_() : nullptr;
    if (f == nullptr) return std::nullopt;
    // Must stay the same value that clusterID() and labelID() answer for don't-care, as callers
    // may use either way of reading.
    constexpr std::int64_t kXDontCare = fwenum::ToInt(EXmsgPredefinedID::DontCare);
    return IdValues{.c = IsDontCareClusterID(f->c) ? kXDontCare : f->c.value(),
                    .l = IsDontCareLabelID(f->l) ? kXDontCare : f->l.value(),
                    .s = f->s.value(),
                    .r = f->r.value(),
                    .bInternal = IsIntraTaskChannelID(f->ch),
                    .bGlobalBc = fwmsgflag::IsGlobalBroadcast(f->bm),
                    .bXTaskBc = fwmsgflag::IsXTaskBroadcast(f->bm)};
}

bool XMsgHeaderImpl::operator==(const IFwMesgHeader& other_) const {
    const auto* h = ValidRef_();
    const auto* o = dynamic_cast<const XMsgHeaderImpl*>(&other_);
    // An invalid header equals nothing, not even itself.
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
// Written by _ToValue() and compared on restore; with a changed text, forms written earlier are
// refused.
constexpr std::string_view kXHdrClass = "XMsgHeaderImpl";
}  // namespace

Value XMsgHeaderImpl::_ToValue() const {
    Value v = Value::object();
    v["class"] = kXHdrClass;
    v["cu"] = isCleanedUp();
    // A header that is not live writes a null here, keeping the key present.
    v["h"] = Live_() ? fh_._ToValue() : Value();
    return v;
}

std::shared_ptr<XMsgHeaderImpl> XMsgHeaderImpl::_FromValue(const Value& v_) {
    auto f = FieldsFromValue_(v_);
    if (!f) return nullptr;
    // Allocated only once the fields have passed, so a refused form leaves nothing to clean up.
    auto x = New_();
    x->WrapFields_(std::move(*f));
    return x;
}

std::optional<FwMesgHeader::Fields> XMsgHeaderImpl::FieldsFromValue_(const Value& v_) {
    if (!v_.is_object()) return std::nullopt;
    const auto cls = v_.find("class");
    const auto cu = v_.find("cu");
    const auto hv = v_.find("h");
    // The order matters: the iterator is tested before it is dereferenced, and the type before
    // get_ref, which throws on a mismatch.
    if (cls == v_.end() || !cls->is_string() || cls->get_ref<const std::string&>() != kXHdrClass) return std::nullopt;
    // Only a form with "cu" false is restored, so the form of a cleaned-up header gives null.
    if (cu == v_.end() || !cu->is_boolean() || cu->get<bool>() || hv == v_.end()) return std::nullopt;
    return FwMesgHeader::FieldsFromValue_(*hv);
}

// The flag falls first, so queries that start from then on answer as invalid before fh_ itself is
// cleaned up.
void XMsgHeaderImpl::_CleanUp() {
    // The framework header goes with it, also one never wrapped.
    bLive_.store(false, std::memory_order_release);
    fh_.CleanUp();
    IFwMesgHeader::_CleanUp();
}

}  // namespace trte
