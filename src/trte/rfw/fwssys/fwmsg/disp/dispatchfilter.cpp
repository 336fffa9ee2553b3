/*
 * Builds message dispatch filters, checks their IDs and answers how a message's IDs compare with
 * them. The constructor gathers its arguments in a Fields value, has Validate_ judge it and either
 * stores it as constant data, with don't-care flags worked out beforehand, or logs the rejection.
 * The factory functions fill in missing IDs and turn a rejected filter into null. Later readers
 * take the fields once through Load_ and give false, an empty value or null when there are none,
 * except Hash, which throws. Fields are never changed after construction; only bOn_ is, when
 * _CleanUp retires the filter.
 */
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"

#include <stdexcept>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

using E = EDFCtorErrID;
using tavrinrte::api::EXmsgPredefinedID;

SharedSlot<const std::function<bool()>>& NegSwitchSlot() {
    static auto& slot = *new SharedSlot<const std::function<bool()>>();  // never destroyed: tasks may outlast static clean-up
    return slot;
}

// An installed switch overrides the subsystem's setting. Validate_ asks at the moment a broadcast
// filter is built, so a later change leaves existing filters as they are.
bool IsNegativeDispatchFiltersEnabled() {
    if (const auto sw = NegSwitchSlot().Get(); sw && *sw) return (*sw)();
    return fwsubsysshare::IsNegativeDispatchFiltersEnabled();
}

// A member of E whose don't-care predicate holds, or the front end's DontCare.
template <class En>
bool IsDontCare(const MsgID& id_, bool (*ownDontCare_)(En)) {
    // An ID that is a member of En is judged by its own predicate alone; the front end's DontCare
    // is tried only for other IDs.
    if (const auto e = id_.As<En>()) return ownDontCare_(*e);
    const auto x = id_.As<EXmsgPredefinedID>();
    return x && *x == EXmsgPredefinedID::DontCare;
}

// Stricter than IsDontCare: an ID that is no member of En gives false whatever it holds, so the
// front end's DontCare does not count here.
template <class En>
bool IsOwn(const MsgID& id_, bool (*pred_)(En)) {
    const auto e = id_.As<En>();
    return e && pred_(*e);
}

}  // namespace

void dispatchfilter::SetNegativeFiltersSwitch(std::function<bool()> sw_) {
    // An empty function is stored as null, which hands the decision back to the subsystem's
    // setting.
    NegSwitchSlot().Set(sw_ ? std::make_shared<const std::function<bool()>>(std::move(sw_)) : nullptr);
}

DispatchFilter::DispatchFilter(const MsgID& typeID_, const MsgID& channelID_, const MsgID& clusterID_,
                               const MsgID& labelID_, const MsgID& senderID_, const MsgID& receiverID_,
                               bool bDefaultFilter_) {
    // With messaging disabled the object stays without fields, and nothing is validated or logged.
    if (fwsubsysshare::IsSubsysMsgDisabled()) return;
    Fields f{typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, bDefaultFilter_};
    const E e = Validate_(f);
    if (!dferr::isError(e)) {
        // Worked out once so that _Match need not test the enums for each message. Type and
        // channel accept only their own enum's don't-care, the other four also the front end's.
        f.dT = IsOwn(f.t, isTDontCare);
        f.dCh = IsOwn(f.ch, isChDontCare);
        f.dC = IsDontCare(f.c, isCDontCare);
        f.dL = IsDontCare(f.l, isLDontCare);
        f.dS = IsDontCare(f.s, isPDontCare);
        f.dR = IsDontCare(f.r, isPDontCare);
        fx_ = std::make_unique<const Fields>(std::move(f));
        // Must follow the assignment of fx_: the release store lets a thread that reads true with
        // acquire see the complete fields.
        bOn_.store(true, std::memory_order_release);
        return;
    }
    CleanUp();
    ReportRejection_(e, f);
}

DispatchFilter::~DispatchFilter() = default;

// The first failing check decides the result, so the order matters: the channel test comes before
// the intra-task test, which dereferences ch.
E DispatchFilter::Validate_(const Fields& f_) {
    E res = E::eNone;
    const auto ch = f_.ch.As<EMessageChannel>();
    if (!IsOwn(f_.t, isTIntraProcess)) {
        res = E::eBadMsgType;
        vlogapi::LogOEC(false, EFwErrorCode::UE_00148);
    } else if (!ch || !(isChInterTask(*ch) || isChIntraTask(*ch) || isChCustom(*ch))) {
        res = E::eBadMsgChannel;
        vlogapi::LogOEC(false, EFwErrorCode::UE_00149);
    } else if (isChIntraTask(*ch) && f_.r != f_.s) {
        // An intra-task filter needs equal sender and receiver. Both left at ePDontCare pass this
        // test; naming only one of them fails it.
        res = E::eBadInternalMsgFilter;
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00522);
    } else if (!(SubsysMsgUtil::IsValidClusterID(f_.c) && SubsysMsgUtil::IsValidLabelID(f_.l, false, f_.c) &&
                 SubsysMsgUtil::IsValidPeerID(f_.s, false, true) && SubsysMsgUtil::IsValidPeerID(f_.r))) {
        res = E::eInvalidParams;
    }
    // Logged on top of the specific code of the three checks above; for eInvalidParams it is the
    // only code logged here.
    if (res != E::eNone) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00523);
        return res;
    }
    // A broadcast receiver is settled here by the switch alone; the rule for default filters below
    // is not reached.
    if (IsOwn(f_.r, isPBroadcast)) {
        if (IsNegativeDispatchFiltersEnabled()) return E::eNone;
        vlogapi::LogOEC(false, EFwErrorCode::VUE_00039);
        return E::eCodingMismatchBroadcastDispatchFilter;
    }
    // A default filter must leave cluster, label and sender open in their own enums while its
    // receiver is no EMessagePeer member. One created without a receiver ID gets ePDontCare from
    // Make_ and so cannot pass.
    if (f_.bD && !(IsOwn(f_.c, isCDontCare) && IsOwn(f_.l, isLDontCare) && IsOwn(f_.s, isPDontCare) &&
                   !f_.r.Is<EMessagePeer>())) {
        vlogapi::LogOEC(false, EFwErrorCode::VUE_00040);
        return E::eBadDefaultDispatchFilter;
    }
    return E::eNone;
}

// Takes the fields as an argument because a rejected filter never sets fx_.
void DispatchFilter::ReportRejection_(E e_, const Fields& f_) {
    const std::string pfx = FmtTxt(EFwTxtID::eLogMsg_DispatchFilter_TID_001, fwenum::ToInt(e_));
    auto str = [](const MsgID& id_) { return SubsysMsgUtil::StringizeID(id_); };
    switch (e_) {
        case E::eBadMsgType:
        case E::eBadMsgChannel:
            logapi::LogFatalEC(EFwErrorCode::FE_00031,
                               FmtTxt(EFwTxtID::eLogMsg_DispatchFilter_TID_002, pfx, f_.t.value(), f_.ch.value()));
            return;
        case E::eInvalidParams:
            logapi::LogErrorEC(EFwErrorCode::UE_00120,
                               FmtTxt(EFwTxtID::eLogMsg_DispatchFilter_TID_003, pfx, f_.t.value(), f_.ch.value(),
                                      str(f_.c), str(f_.l), str(f_.s), str(f_.r)));
            return;
        case E::eBadInternalMsgFilter:
            logapi::LogFatalEC(EFwErrorCode::FE_00031, FmtTxt(EFwTxtID::eLogMsg_DispatchFilter_TID_004, pfx,
                                                              f_.ch.value(), str(f_.s), str(f_.r)));
            return;
        case E::eBadDefaultDispatchFilter:
            logapi::LogErrorEC(EFwErrorCode::UE_00120, FmtTxt(EFwTxtID::eLogMsg_DispatchFilter_TID_005, pfx, str(f_.c),
                                                              str(f_.l), str(f_.s), str(f_.r)));
            return;
        case E::eCodingMismatchBroadcastDispatchFilter:
            logapi::LogErrorEC(EFwErrorCode::UE_00120, FmtTxt(EFwTxtID::eLogMsg_DispatchFilter_TID_006, pfx, str(f_.c),
                                                              str(f_.l), str(f_.s), str(f_.r)));
            return;
        case E::eNone:
            break;
    }
    // Reached for eNone and for a value that no case lists.
    logapi::LogFatalEC(EFwErrorCode::FE_00031,
                       FmtTxt(EFwTxtID::eLogMsg_DispatchFilter_TID_007, pfx, fwenum::ToInt(e_)));
}

std::shared_ptr<DispatchFilter> DispatchFilter::Make_(const DispatchFilterArgs& a_, bool bDefault_) {
    if (fwsubsysshare::IsSubsysMsgDisabled()) return nullptr;
    auto f = std::make_shared<DispatchFilter>(
        a_.typeID_.value_or(EMessageType::eTIntraProcess), a_.channelID_.value_or(EMessageChannel::eChInterTask),
        a_.clusterID_.value_or(EMessageCluster::eCDontCare), a_.labelID_.value_or(EMessageLabel::eLDontCare),
        a_.senderID_.value_or(EMessagePeer::ePDontCare), a_.receiverID_.value_or(EMessagePeer::ePDontCare), bDefault_);
    // The rejection was already logged by the constructor, so the caller gets just null.
    return f->isValid() ? f : nullptr;
}

std::shared_ptr<DispatchFilter> DispatchFilter::CreateDispatchFilter(const DispatchFilterArgs& args_) {
    return Make_(args_, false);
}

std::shared_ptr<DispatchFilter> DispatchFilter::_CreateDefaultDispatchFilter(const DispatchFilterArgs& args_) {
    return Make_(args_, true);
}

// A filter without fields equals nothing, not even itself. The don't-care flags are left out since
// they follow from the IDs compared.
bool DispatchFilter::operator==(const DispatchFilter& other_) const {
    const auto f = Load_();
    if (!f) return false;
    const auto g = other_.Load_();
    if (!g) return false;
    return f->t == g->t && f->c == g->c && f->l == g->l && f->s == g->s && f->ch == g->ch && f->r == g->r &&
           f->bD == g->bD;
}

std::size_t DispatchFilter::Hash() const {
    const auto f = Load_();
    if (!f) throw std::invalid_argument("unhashable: invalid dispatch filter");
    const std::hash<MsgID> h;
    // Unsigned arithmetic: the sum wraps.
    std::uint64_t sum = f->bD ? 1 : 0;
    // A plain sum ignores order: sender A with receiver B hashes like sender B with receiver A,
    // and operator== tells them apart. Equal filters still hash alike, as both functions use the
    // same seven fields.
    for (const MsgID* m : {&f->t, &f->c, &f->l, &f->s, &f->ch, &f->r}) sum += h(*m);
    return std::hash<std::int64_t>{}(static_cast<std::int64_t>(sum));
}

// The expression reads the local f, so the null test and the answer concern the same fields. False
// can therefore also mean that the filter is invalid.
#define TRTE_DF_PRED(name, expr)        \
    bool DispatchFilter::name() const { \
        const auto f = Load_();         \
        return f && (expr);             \
    }
TRTE_DF_PRED(isDefaultDispatchFilter, f->bD)
TRTE_DF_PRED(isDontCareType, IsOwn(f->t, isTDontCare))
TRTE_DF_PRED(isDontCareChanel, IsOwn(f->ch, isChDontCare))
TRTE_DF_PRED(isDontCareCluster, IsDontCare(f->c, isCDontCare))
TRTE_DF_PRED(isDontCareLabel, IsDontCare(f->l, isLDontCare))
TRTE_DF_PRED(isDontCareSender, IsDontCare(f->s, isPDontCare))
TRTE_DF_PRED(isDontCareReceiver, IsDontCare(f->r, isPDontCare))
TRTE_DF_PRED(isInternalMessageFilter, IsOwn(f->ch, isChIntraTask))
TRTE_DF_PRED(isExternalMessageFilter, IsOwn(f->ch, isChInterTask))
TRTE_DF_PRED(isCustomMessageFilter, IsOwn(f->ch, isChCustom))
TRTE_DF_PRED(isBroadcastFilter, IsOwn(f->r, isPBroadcast))
TRTE_DF_PRED(isGlobalBroadcastFilter, IsOwn(f->r, isPGlobalBroadcast))
TRTE_DF_PRED(isFwBroadcastFilter, IsOwn(f->r, isPFwBroadcast))
TRTE_DF_PRED(isXTaskBroadcastFilter, IsOwn(f->r, isPXTaskBroadcast))
#undef TRTE_DF_PRED

#define TRTE_DF_ID(name, field)                                   \
    std::optional<MsgID> DispatchFilter::name() const {           \
        const auto f = Load_();                                   \
        return f ? std::optional<MsgID>(f->field) : std::nullopt; \
    }
TRTE_DF_ID(typeID, t)
TRTE_DF_ID(channelID, ch)
TRTE_DF_ID(clusterID, c)
TRTE_DF_ID(labelID, l)
TRTE_DF_ID(senderID, s)
TRTE_DF_ID(receiverID, r)
#undef TRTE_DF_ID

DispatchFilter::Match DispatchFilter::_Match(const MsgIDs& ids_) const {
    const auto f = Load_();
    if (!f) return {};
    // An open field matches even when the message lacks that ID; a specific one needs the ID
    // present and equal. With label 5, a message without a label fails, while a don't-care label
    // lets it pass.
    const auto same = [](bool bDontCare_, const MsgID& own_, const std::optional<MsgID>& m_) {
        return bDontCare_ || (m_ && own_ == *m_);
    };
    Match m;
    m.bValid = true;
    m.bButReceiver = same(f->dT, f->t, ids_.t) && same(f->dCh, f->ch, ids_.ch) && same(f->dC, f->c, ids_.c) &&
                     same(f->dL, f->l, ids_.l) && same(f->dS, f->s, ids_.s);
    // Kept apart from bButReceiver, so a caller can tell a message that fails only on its receiver
    // from one that fails elsewhere.
    m.bReceiver = same(f->dR, f->r, ids_.r);
    m.bDefault = f->bD;
    return m;
}

DispatchFilter::ReceiverKey DispatchFilter::_ReceiverKey() const {
    const auto f = Load_();
    if (!f) return {};
    // The flag goes with the value because two different IDs, ePDontCare and the front end's
    // DontCare, both mean any receiver.
    return {true, f->dR, f->r.value()};
}

std::shared_ptr<DispatchFilter> DispatchFilter::Clone() const {
    const auto f = Load_();
    if (!f) return nullptr;
    // The copy is validated afresh under the current settings: a broadcast filter built while
    // negative filters were enabled clones to null, with an error logged, once they are disabled.
    auto c = std::make_shared<DispatchFilter>(f->t, f->ch, f->c, f->l, f->s, f->r);
    return c->isValid() ? c : nullptr;
}

std::string DispatchFilter::_ToString(bool bValuesOnly_) const {
    const std::string vals = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_026, SubsysMsgUtil::StringizeID(clusterID()),
                                    SubsysMsgUtil::StringizeID(labelID()), SubsysMsgUtil::StringizeID(senderID()),
                                    SubsysMsgUtil::StringizeID(receiverID()));
    if (bValuesOnly_) return vals;
    return FmtTxt(EFwTxtID::eMessageFilter_ToString_01, vals);
}

// Only the flag is cleared. fx_ keeps the fields until destruction, so a reader that obtained them
// earlier can finish with them.
void DispatchFilter::_CleanUp() { bOn_.store(false, std::memory_order_release); }

}  // namespace trte
