/*
 * Checks that a front-end message header made by Create maps the application's IDs onto the
 * framework's values and wraps a framework header that carries them. A table drives Create through
 * accepted and refused combinations and compares the captured error codes; a second test follows
 * two equal headers through comparison, text, cloning and clean-up. MsgEnvGuard has to be alive
 * before a header is created, as it sets up what the header's rules consult. The captures are
 * opened after it and hold the reports of the calls under test.
 */
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgheaderimpl.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/msgtestsupport.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

using tavrinrte::api::EXmsgPredefinedID;
using testsupport::Codes;
using testsupport::ExpectSnapshotAsQueries;
using testsupport::MsgEnvGuard;
using X = EXmsgPredefinedID;
using EC = EFwErrorCode;

// Has the same value as the integer sender 1005 of the other rows, so the row that passes eMe
// shows an enumeration member being accepted like the plain number.
enum class EAppTasks : std::int32_t { eMe = 1005 };

}  // namespace

// A specialisation has to sit in the namespace of its primary template, which is why the unnamed
// namespace is closed before it and opened again afterwards.
template <>
struct FwEnumTraits<EAppTasks> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(EAppTasks, eMe)};
};

namespace {

// The translation of the application's IDs, with the reports of each refusal.
TEST(XMsgHeaderImplTest, Translation) {
    const struct {
        const char* name;
        MsgID c, l, r;
        std::optional<MsgID> s;
        bool bInternal;
        std::vector<EC> codes;  // empty: valid
        // The framework values stay 0 in the refused rows, where the loop moves on before
        // comparing them.
        MsgID fwC = 0, fwL = 0, fwR = 0;
    } rows[] = {
        {"don't-care cluster and label",
         X::DontCare,
         X::DontCare,
         1006,
         1005,
         false,
         {},
         EMessageCluster::eCDontCare,
         EMessageLabel::eLDontCare,
         1006},
        {"broadcast receiver", 5, 7, X::Broadcast, 1005, false, {}, 5, 7, EMessagePeer::ePXTaskBroadcast},
        {"application member sender", 5, 7, 1006, EAppTasks::eMe, false, {}, 5, 7, 1006},
        {"internal", X::DontCare, 7, 1005, 1005, true, {}, EMessageCluster::eCDontCare, 7, 1005},
        {"no sender", 5, 7, 1006, std::nullopt, false, {EC::VFE_00515}},
        {"framework cluster", EMessageCluster::eCDontCare, 7, 1006, 1005, false, {EC::VFE_00516}},
        {"framework label", 5, EMessageLabel::eLDontCare, 1006, 1005, false, {EC::VFE_00516}},
        {"framework receiver", 5, 7, EMessagePeer::ePFwRoot, 1005, false, {EC::VFE_00516}},
        {"receiver above Broadcast", 5, 7, X::MainTask, 1005, false, {EC::VFE_00517}},
        {"don't-care receiver reaches the rules", 5, 7, X::DontCare, 1005, false, {EC::VFE_00550, EC::UE_00135}},
        {"other predefined cluster passed on",
         X::MainTask,
         7,
         1006,
         1005,
         false,
         {EC::UE_00137, EC::VFE_00542, EC::UE_00135}},
        {"unknown receiver", 5, 7, 1099, 1005, false, {EC::VFE_00553, EC::UE_00135}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        MsgEnvGuard env;
        vlogapi::ReportCapture cap;
        const auto h = XMsgHeaderImpl::Create(r.c, r.l, r.r, r.s, r.bInternal);
        EXPECT_EQ(Codes(cap), r.codes);
        if (!r.codes.empty()) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ASSERT_NE(h, nullptr);
        const auto fw = h->fwHeader();
        // X::DontCare as cluster must arrive as eCDontCare and X::Broadcast as receiver as
        // ePXTaskBroadcast, while ordinary numbers such as 5 and 7 pass through unchanged.
        EXPECT_EQ(fw->clusterID(), r.fwC);
        EXPECT_EQ(fw->labelID(), r.fwL);
        EXPECT_EQ(fw->receiverID(), r.fwR);
        EXPECT_EQ(h->typeID(), MsgID(EMessageType::eTIntraProcess));
        EXPECT_EQ(h->channelID(),
                  r.bInternal ? MsgID(EMessageChannel::eChIntraTask) : MsgID(EMessageChannel::eChInterTask));
        EXPECT_EQ(h->isInternalMsg(), r.bInternal);
        EXPECT_EQ(h->isXTaskBroadcastMsg(), r.r == MsgID(X::Broadcast));
        // Don't-care cluster and label read as the front end's DontCare again.
        EXPECT_EQ(h->clusterID()->kind() == EMsgIDKind::eXPredefined, r.c == MsgID(X::DontCare));
        EXPECT_EQ(h->labelID()->kind() == EMsgIDKind::eXPredefined, r.l == MsgID(X::DontCare));
        EXPECT_TRUE(h->isTavMsgHeader());
        EXPECT_FALSE(h->isFwMsgHeader());
        ExpectSnapshotAsQueries(*h);
        ExpectSnapshotAsQueries(*fw);
        // The test holds fw through a shared pointer of its own, so it can still be queried after
        // CleanUp. The clean-up reaches the wrapped header too, and both snapshots come back
        // empty.
        EXPECT_TRUE(h->_isValidWrapping(*fw));
        h->CleanUp();
        EXPECT_FALSE(h->_isValidWrapping(*fw));
        EXPECT_FALSE(h->_Snapshot().has_value());
        EXPECT_FALSE(fw->_Snapshot().has_value());
    }
}

TEST(XMsgHeaderImplTest, CopyEqualityHashTextAndCleanUp) {
    MsgEnvGuard env;
    const auto a = XMsgHeaderImpl::Create(X::DontCare, 7, 1006, 1005);
    const auto b = XMsgHeaderImpl::Create(X::DontCare, 7, 1006, 1005);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a == *b);
    EXPECT_EQ(std::hash<XMsgHeaderImpl>{}(*a), std::hash<XMsgHeaderImpl>{}(*b));
    const IFwMesgHeader& fwOfA = *a->fwHeader();
    const IFwMesgHeader& asBase = *a;
    // A front-end header and the framework header it wraps are unequal from either side, although
    // they describe the same message.
    EXPECT_FALSE(*a == fwOfA);
    EXPECT_FALSE(*a->fwHeader() == asBase);
    EXPECT_TRUE(a->isDontCareCluster());
    EXPECT_FALSE(a->isDontCareLabel());

    EXPECT_EQ(a->ToString(true), "cluster DontCare, label 7, sender 1005, receiver 1006, internal False");
    EXPECT_EQ(a->ToString(), "XMsgHeader(cluster DontCare, label 7, sender 1005, receiver 1006, internal False)");

    const auto copy = std::dynamic_pointer_cast<XMsgHeaderImpl>(a->Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), a.get());
    // The clone needs a framework header of its own: with a shared one, cleaning up either
    // front-end header would invalidate the other.
    EXPECT_NE(copy->fwHeader(), a->fwHeader());
    EXPECT_TRUE(*copy == *a);

    vlogapi::ReportCapture cap;
    // CreateCopy answers null without a report for a framework header, for null and for a header
    // already cleaned up, so the capture still counts 0 below.
    EXPECT_EQ(XMsgHeaderImpl::CreateCopy(a->fwHeader().get()), nullptr);
    EXPECT_EQ(XMsgHeaderImpl::CreateCopy(nullptr), nullptr);
    const auto fw = b->fwHeader();
    b->CleanUp();
    EXPECT_FALSE(fw->isValid());  // the wrapped header went with it
    EXPECT_EQ(XMsgHeaderImpl::CreateCopy(b.get()), nullptr);
    EXPECT_EQ(cap.Count(), 0u);

    EXPECT_FALSE(b->isValid());
    EXPECT_TRUE(b->isTavMsgHeader());
    EXPECT_FALSE(b->isFwMsgHeader());
    EXPECT_FALSE(b->isInternalMsg() || b->isBroadcastMsg() || b->isGlobalBroadcastMsg() || b->isFwBroadcastMsg() ||
                 b->isXTaskBroadcastMsg());
    EXPECT_FALSE(b->typeID() || b->channelID() || b->clusterID() || b->labelID() || b->senderID() || b->receiverID());
    EXPECT_EQ(b->ToString(), "");
    EXPECT_EQ(b->Clone(), nullptr);
    // A cleaned-up header is unequal even to itself, and hashing it throws, so it must not be used
    // as a key any more.
    EXPECT_FALSE(*b == *b);
    EXPECT_FALSE(*a == *b);
    EXPECT_THROW((void)b->Hash(), std::invalid_argument);
    // The second CleanUp of b, which covers repeated clean-up as well.
    b->CleanUp();
    a->CleanUp();
    copy->CleanUp();
}

}  // namespace
}  // namespace trte
