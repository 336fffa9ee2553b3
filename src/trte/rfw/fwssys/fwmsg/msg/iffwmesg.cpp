/*
 * Answers the don't-care questions, the default snapshot and the message-level predicates from the
 * interfaces' own virtual queries, so an implementation gets them by overriding those queries. The
 * public questions ask validity first and give false or none without it; a message then passes the
 * question on to its header.
 */
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"

namespace trte {

namespace {

// An ID that reads as E is decided by the framework's own test alone; the front end's DontCare is
// looked at only when that read gives nothing.
template <class E, class F>
bool IsDontCare(const std::optional<MsgID>& v_, F isOwnDontCare_) {
    if (!v_) return false;
    if (const auto e = v_->As<E>()) return isOwnDontCare_(*e);
    if (const auto x = v_->As<tavrinrte::api::EXmsgPredefinedID>())
        return *x == tavrinrte::api::EXmsgPredefinedID::DontCare;
    return false;
}

}  // namespace

IFwMesgHeader::~IFwMesgHeader() = default;

bool IFwMesgHeader::IsDontCareClusterID(const std::optional<MsgID>& v_) {
    return IsDontCare<EMessageCluster>(v_, [](EMessageCluster e_) { return isCDontCare(e_); });
}

bool IFwMesgHeader::IsDontCareLabelID(const std::optional<MsgID>& v_) {
    return IsDontCare<EMessageLabel>(v_, [](EMessageLabel e_) { return isLDontCare(e_); });
}

bool IFwMesgHeader::IsIntraTaskChannelID(const MsgID& ch_) {
    const auto ch = ch_.As<EMessageChannel>();
    return ch && isChIntraTask(*ch);
}

bool IFwMesgHeader::isDontCareCluster() const { return isValid() && IsDontCareClusterID(clusterID()); }

bool IFwMesgHeader::isDontCareLabel() const { return isValid() && IsDontCareLabelID(labelID()); }

bool IFwMesgHeader::isDontCareReceiver() const {
    return isValid() && IsDontCare<EMessagePeer>(receiverID(), [](EMessagePeer e_) { return isPDontCare(e_); });
}

// Eleven separate virtual queries follow a single validity check. An implementation whose state
// can change in between overrides this with one read, as FwMesgHeader does.
std::optional<IFwMesgHeader::Snapshot> IFwMesgHeader::_Snapshot() const {
    if (!isValid()) return std::nullopt;
    return Snapshot{.t = typeID(),
                    .ch = channelID(),
                    .c = clusterID(),
                    .l = labelID(),
                    .s = senderID(),
                    .r = receiverID(),
                    .bBc = isBroadcastMsg(),
                    .bGlobalBc = isGlobalBroadcastMsg(),
                    .bFwBc = isFwBroadcastMsg(),
                    .bXTaskBc = isXTaskBroadcastMsg(),
                    .bInternal = isInternalMsg()};
}

IFwMesg::~IFwMesg() = default;

// The header is fetched once into a local shared pointer, so the null test and the question reach
// the same object. A valid message without a header answers false.
bool IFwMesg::isTavMsg() const {
    if (!isValid()) return false;
    const auto h = header();
    return h && h->isTavMsgHeader();
}

bool IFwMesg::isFwMsg() const {
    if (!isValid()) return false;
    const auto h = header();
    return h && h->isFwMsgHeader();
}

bool IFwMesg::isInternalMsg() const {
    if (!isValid()) return false;
    const auto h = header();
    return h && h->isInternalMsg();
}

bool IFwMesg::isBroadcastMsg() const {
    if (!isValid()) return false;
    const auto h = header();
    return h && h->isBroadcastMsg();
}

}  // namespace trte
