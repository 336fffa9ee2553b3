#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"

namespace trte {

namespace {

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

bool IFwMesgHeader::isDontCareCluster() const {
    return isValid() && IsDontCare<EMessageCluster>(clusterID(), [](EMessageCluster e_) { return isCDontCare(e_); });
}

bool IFwMesgHeader::isDontCareLabel() const {
    return isValid() && IsDontCare<EMessageLabel>(labelID(), [](EMessageLabel e_) { return isLDontCare(e_); });
}

bool IFwMesgHeader::isDontCareReceiver() const {
    return isValid() && IsDontCare<EMessagePeer>(receiverID(), [](EMessagePeer e_) { return isPDontCare(e_); });
}

IFwMesg::~IFwMesg() = default;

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
