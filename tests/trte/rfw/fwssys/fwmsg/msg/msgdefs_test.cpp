/*
 * Exercises message IDs from the ground up: enum values and names, then the MsgID value type, then
 * the checks that accept an ID as cluster, label, peer or task, and last the cluster object that
 * relies on those checks. Most tests run a table of rows, so a new case is usually a new row.
 * Where reports matter, a ReportCapture is opened ahead of the calls under test and its codes or
 * texts are compared with the row. An ID's value and its kind are separate matters throughout:
 * equality looks at the value, while the acceptance checks also look at the kind.
 */
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/testsupport.hpp"

namespace trte {
namespace {

using tavrinrte::api::EXmsgPredefinedID;
using testsupport::Codes;
using C = EMessageCluster;
using L = EMessageLabel;
using P = EMessagePeer;
using EC = EFwErrorCode;

// An application's own integer enumeration.
enum class EAppIDs : std::int32_t { eAppZero = 0, eAppTask = 1002, eAppLabel = 7 };

}  // namespace

// The specialization has to stand in the namespace of the primary template, so the unnamed
// namespace is closed before it and opened again after it. It must also come before the first
// MsgID made from EAppIDs, because the traits are needed at that point.
template <>
struct FwEnumTraits<EAppIDs> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    // Names come from this list. A value outside it can still be cast to EAppIDs, and the name is
    // then its digits, as the test with static_cast of 5 shows.
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(EAppIDs, eAppZero),
                                            TRTE_FWENUM_MEMBER(EAppIDs, eAppTask),
                                            TRTE_FWENUM_MEMBER(EAppIDs, eAppLabel)};
};

namespace {

TEST(MsgDefsEnums, ValuesNamesAndPredicates) {
    EXPECT_EQ(fwenum::ToInt(EMessageType::eTOutgoing), -103);
    EXPECT_EQ(fwenum::ToInt(EMessageChannel::eChInterTask), -202);
    EXPECT_EQ(fwenum::ToInt(C::eCDontCare), -300);
    EXPECT_EQ(fwenum::ToInt(L::eLTmrMgrBackLogRemoveTimer), -402);
    EXPECT_EQ(fwenum::ToInt(P::ePTmrMgr), -505);
    // The compact form drops the leading e of the member name.
    EXPECT_EQ(compactName(EMessageChannel::eChInterTask), "ChInterTask");
    EXPECT_FALSE(isChIntraTask(EMessageChannel::eChInterTask));
    EXPECT_TRUE(isChIntraTask(EMessageChannel::eChIntraTask));
    EXPECT_TRUE(isPTimerManager(P::ePTmrMgr));
    EXPECT_FALSE(isPTimerManager(P::ePFwRoot));

    const struct {
        P peer;
        bool bBroadcast;
    } rows[] = {{P::ePDontCare, false},      {P::ePGlobalBroadcast, true}, {P::ePFwBroadcast, true},
                {P::ePXTaskBroadcast, true}, {P::ePFwRoot, false},         {P::ePTmrMgr, false}};
    for (const auto& r : rows) {
        // The name is an optional that is dereferenced unchecked, so a peer added to the rows must
        // be a named member.
        SCOPED_TRACE(std::string(*fwenum::Name(r.peer)));
        // The don't-care peer is no broadcast, although it names no single peer either.
        EXPECT_EQ(isPBroadcast(r.peer), r.bBroadcast);
    }
}

TEST(MsgIDTest, EqualityHashKindsAndNames) {
    const MsgID dc = C::eCDontCare;
    // Equality goes by value alone: the cluster member and the plain integer -300 are equal
    // although their kinds differ. The hash has to follow the same rule, or equal IDs would land
    // in different buckets of an unordered container.
    EXPECT_EQ(dc, MsgID(-300));
    EXPECT_EQ(std::hash<MsgID>{}(dc), std::hash<MsgID>{}(MsgID(-300)));
    EXPECT_NE(dc, MsgID(L::eLDontCare));
    EXPECT_EQ(dc.kind(), EMsgIDKind::eCluster);
    EXPECT_EQ(MsgID(-300).kind(), EMsgIDKind::eInt);
    EXPECT_EQ(MsgID(true).value(), 1);
    EXPECT_EQ(MsgID(EAppIDs::eAppTask).kind(), EMsgIDKind::eAppEnum);
    EXPECT_EQ(MsgID(EAppIDs::eAppTask), MsgID(1002));
    EXPECT_EQ(MsgID(EXmsgPredefinedID::DontCare).kind(), EMsgIDKind::eXPredefined);
    EXPECT_EQ(dc.As<EMessageCluster>(), C::eCDontCare);
    // Conversion back to an enum asks for the kind as well, so a plain -300 yields nothing even
    // though it equals eCDontCare.
    EXPECT_FALSE(MsgID(-300).As<EMessageCluster>().has_value());
    // 2^63 is one more than the largest signed 64-bit value. It is refused with an exception, not
    // wrapped to a negative ID.
    EXPECT_THROW(MsgID(std::uint64_t{1} << 63), std::out_of_range);

    // Both lookups use a key of another kind than the stored one: -300 finds the cluster member,
    // and the named application member 5 finds the plain integer 5.
    std::unordered_set<MsgID> s{C::eCDontCare, 5};
    EXPECT_EQ(s.count(MsgID(-300)), 1u);
    EXPECT_EQ(s.count(MsgID::AppMember("eFive", 5)), 1u);
}

// An application member's name stays with every copy of its ID, also once
// the text it was made from is gone, and comes back from the value form.
TEST(MsgIDTest, AppMemberNamesOutliveTheirSource) {
    // The optional lets the ID be made inside the inner block and read after that block has
    // destroyed the string.
    std::optional<MsgID> id;
    {
        std::string n = "eMine";
        id = MsgID::AppMember(n, 42);
        // Overwriting the text as well makes a kept reference show up: the name would then read
        // eOther or refer to freed memory.
        n.assign("eOther");
    }
    const MsgID copy = *id;
    EXPECT_EQ(copy.name(), "eMine");
    EXPECT_EQ(MsgID::AppMember("eMine", 43).name(), "eMine");
    // An empty name is still a name. A plain integer, by contrast, has none and answers nullopt.
    EXPECT_EQ(MsgID::AppMember("", 1).name(), "");
    EXPECT_EQ(MsgID(EAppIDs::eAppTask).name(), "eAppTask");
    EXPECT_EQ(MsgID(static_cast<EAppIDs>(5)).name(), "5");  // no member name: its digits
    EXPECT_EQ(MsgID(5).name(), std::nullopt);
    for (const MsgID& m : {copy, MsgID::AppMember("", 1), MsgID(EAppIDs::eAppLabel)}) {
        const auto back = MsgID::FromValue(m.ToValue());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->name(), m.name());
        // The name is compared on its own as well as through the value form, so a name lost on the
        // way back is reported directly.
        EXPECT_EQ(back->ToValue(), m.ToValue());
    }
}

TEST(MsgIDTest, ValueFormRoundTripAndDamage) {
    // The IDs cover a peer, a message type, a plain integer, an application member and a
    // predefined ID, since each kind has to survive the trip.
    for (const MsgID& id : {MsgID(P::ePFwRoot), MsgID(EMessageType::eTIntraProcess), MsgID(123),
                            MsgID(EAppIDs::eAppLabel), MsgID(EXmsgPredefinedID::Broadcast)}) {
        const auto back = MsgID::FromValue(id.ToValue());
        ASSERT_TRUE(back.has_value());
        // Kind and value are compared one by one, because comparing the IDs themselves would hide
        // a lost kind.
        EXPECT_EQ(back->kind(), id.kind());
        EXPECT_EQ(back->value(), id.value());
        EXPECT_EQ(SubsysMsgUtil::StringizeID(back), SubsysMsgUtil::StringizeID(id));
    }
    // In the value form k holds the kind, v the number and n a name. The rows are, in order: no
    // object at all, an unknown kind, a number that is no peer, text in place of a number, no
    // kind, a name on a plain integer, and a number beyond the signed 64-bit range.
    const Value bad[] = {
        Value(5),
        Value{{"k", "eNoSuchKind"}, {"v", 1}},
        Value{{"k", "ePeer"}, {"v", -499}},
        Value{{"k", "eCluster"}, {"v", "x"}},
        Value{{"v", 1}},
        Value{{"k", "eInt"}, {"v", 1}, {"n", "eName"}},
        Value{{"k", "eInt"}, {"v", std::uint64_t{1} << 63}},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.dump());
        EXPECT_FALSE(MsgID::FromValue(b).has_value());
    }
}

// Every row against the four checks, with the single report each failing check writes.
TEST(SubsysMsgUtilTest, AcceptanceMatrix) {
    // The columns cl and lbl expect the answers as cluster and label, rcv and snd those as
    // receiving and sending peer. Broadcast peers split the last two, since they can be addressed
    // but cannot send. The integers sit on the edges of the accepted ranges: as a peer 1001 fails
    // and 1002 passes, 100999 passes and 101000 fails, 501000 fails and 501001 passes. A plain
    // -504 fails although it equals ePFwRoot, because a framework value is accepted only in its
    // enum kind.
    const struct {
        const char* name;
        MsgID id;
        bool cl, lbl, rcv, snd;
    } rows[] = {
        {"eCDontCare", C::eCDontCare, true, false, false, false},
        {"eCFrameworkActivity", C::eCFrameworkActivity, true, false, false, false},
        {"eLDontCare", L::eLDontCare, false, true, false, false},
        {"eLTmrMgrBackLogRemoveTimer", L::eLTmrMgrBackLogRemoveTimer, false, true, false, false},
        {"ePDontCare", P::ePDontCare, false, false, true, true},
        {"ePFwRoot", P::ePFwRoot, false, false, true, true},
        {"ePTmrMgr", P::ePTmrMgr, false, false, true, true},
        {"ePGlobalBroadcast", P::ePGlobalBroadcast, false, false, true, false},
        {"ePFwBroadcast", P::ePFwBroadcast, false, false, true, false},
        {"ePXTaskBroadcast", P::ePXTaskBroadcast, false, false, true, false},
        {"app member 1002", EAppIDs::eAppTask, true, true, true, true},
        {"app member 0", EAppIDs::eAppZero, false, false, false, false},
        {"predefined DontCare", EXmsgPredefinedID::DontCare, false, false, false, false},
        {"predefined MinUserDefinedID", EXmsgPredefinedID::MinUserDefinedID, true, true, false, false},
        {"int -300 (equals eCDontCare)", -300, false, false, false, false},
        {"int -504 (equals ePFwRoot)", -504, false, false, false, false},
        {"int 0", 0, false, false, false, false},
        {"true", true, true, true, false, false},
        {"false", false, false, false, false, false},
        {"int 1001", 1001, true, true, false, false},
        {"int 1002", 1002, true, true, true, true},
        {"int 100999", 100999, true, true, true, true},
        {"int 101000", 101000, true, true, false, false},
        {"int 501000", 501000, true, true, false, false},
        {"int 501001", 501001, true, true, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A function pointer cannot carry default arguments, so each check is wrapped in a lambda
        // without captures. In the peer check the second argument allows lists and the third asks
        // for the sender rule.
        const struct {
            bool (*fn)(const MsgID&);
            bool expected;
            EC code;
        } checks[] = {
            {[](const MsgID& v_) { return SubsysMsgUtil::IsValidClusterID(v_); }, r.cl, EC::UE_00137},
            {[](const MsgID& v_) { return SubsysMsgUtil::IsValidLabelID(v_); }, r.lbl, EC::UE_00138},
            {[](const MsgID& v_) { return SubsysMsgUtil::IsValidPeerID(v_); }, r.rcv, EC::UE_00139},
            {[](const MsgID& v_) { return SubsysMsgUtil::IsValidPeerID(v_, false, true); }, r.snd, EC::UE_00139},
        };
        for (std::size_t i = 0; i < std::size(checks); ++i) {
            SCOPED_TRACE(i);
            // A new capture for each check keeps the reports of one check out of the comparison
            // for the next.
            vlogapi::ReportCapture cap;
            EXPECT_EQ(checks[i].fn(r.id), checks[i].expected);
            if (checks[i].expected)
                EXPECT_TRUE(Codes(cap).empty());
            else
                EXPECT_EQ(Codes(cap), std::vector<EC>{checks[i].code});
        }
        // The task ID check gives the same answers as the peer check, but silently: a refusal here
        // must leave the capture empty.
        vlogapi::ReportCapture cap;
        EXPECT_EQ(SubsysMsgUtil::IsValidTaskID(r.id), r.rcv);
        EXPECT_EQ(SubsysMsgUtil::IsValidTaskID(r.id, true), r.snd);
        EXPECT_EQ(cap.Count(), 0u);
    }
}

TEST(SubsysMsgUtilTest, ListFormsAndFailureTexts) {
    const struct {
        const char* name;
        bool (*fn)();
        bool expected;
        std::optional<std::string> msg;  // of the single UE_ report
    } rows[] = {
        {"cluster list not allowed",
         [] {
             // Lists are refused unless the caller allows them. Inside a list the members are
             // printed as numbers, so eCDontCare appears as -300, while a single ID is printed by
             // its name.
             return SubsysMsgUtil::IsValidClusterID(MsgIDList{C::eCDontCare, 5});
         },
         false, "A list of message IDs is not accepted here: [-300, 5]."},
        {"cluster list allowed",
         [] {
             return SubsysMsgUtil::IsValidClusterID(MsgIDList{C::eCDontCare, 5}, true);
         },
         true, std::nullopt},
        {"empty cluster list", [] { return SubsysMsgUtil::IsValidClusterID(MsgIDList{}, true); }, false,
         "Invalid message cluster ID: []."},
        {"second element bad",
         [] {
             // One bad element refuses the list, and the text shows the whole list without marking
             // the -1.
             return SubsysMsgUtil::IsValidClusterID(MsgIDList{5, -1, 6}, true);
         },
         false, "Invalid message cluster ID: [5, -1, 6]."},
        {"label without group", [] { return SubsysMsgUtil::IsValidLabelID(-1); }, false,
         "Invalid message label ID: -1."},
        {"label with group", [] { return SubsysMsgUtil::IsValidLabelID(-1, false, MsgID(C::eCFrameworkActivity)); },
         false, "Invalid message label ID of cluster eCFrameworkActivity: -1."},
        {"label member as cluster", [] { return SubsysMsgUtil::IsValidClusterID(L::eLDontCare); }, false,
         "Invalid message cluster ID: eLDontCare."},
        {"label list allowed",
         [] {
             return SubsysMsgUtil::IsValidLabelID(MsgIDList{L::eLDontCare, 9}, true);
         },
         true, std::nullopt},
        {"peer list not allowed", [] { return SubsysMsgUtil::IsValidPeerID(MsgIDList{1002}); }, false,
         "A list of message IDs is not accepted here: [1002]."},
        {"empty peer list", [] { return SubsysMsgUtil::IsValidPeerID(MsgIDList{}, true); }, false,
         "Invalid message peer ID: []."},
        {"sender list with broadcast",
         [] {
             // 1002 alone would pass as a sender. The broadcast peer, printed as -503, makes the
             // list fail under the sender rule.
             return SubsysMsgUtil::IsValidPeerID(MsgIDList{1002, P::ePXTaskBroadcast}, true, true);
         },
         false, "Invalid message peer ID: [1002, -503]."},
        {"receiver list",
         [] {
             // The same list passes once the sender rule is not asked for.
             return SubsysMsgUtil::IsValidPeerID(MsgIDList{1002, P::ePXTaskBroadcast}, true);
         },
         true, std::nullopt},
        {"broadcast sender", [] { return SubsysMsgUtil::IsValidPeerID(P::ePXTaskBroadcast, false, true); }, false,
         "Invalid message peer ID: ePXTaskBroadcast."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        EXPECT_EQ(r.fn(), r.expected);
        // A row has a text exactly when it expects a refusal, so a row without one also proves
        // that an accepted ID writes nothing.
        if (r.msg) {
            // This has to be an assertion that ends the test, since the next line reads the first
            // record.
            ASSERT_EQ(cap.Count(), 1u);
            EXPECT_EQ(cap.Records()[0].msg, r.msg);
        } else {
            EXPECT_EQ(cap.Count(), 0u);
        }
    }
}

TEST(SubsysMsgUtilTest, StringizeID) {
    EXPECT_EQ(SubsysMsgUtil::StringizeID(MsgID(P::ePFwRoot)), "ePFwRoot");
    EXPECT_EQ(SubsysMsgUtil::StringizeID(1002), "1002");
    EXPECT_EQ(SubsysMsgUtil::StringizeID(-7), "-7");
    // An absent ID is accepted and printed as None, which lets a caller log an optional ID
    // unchecked.
    EXPECT_EQ(SubsysMsgUtil::StringizeID(std::nullopt), "None");
    EXPECT_EQ(SubsysMsgUtil::StringizeID(MsgID(EAppIDs::eAppLabel)), "eAppLabel");
    EXPECT_EQ(SubsysMsgUtil::StringizeID(MsgID::AppMember("eMine", 42)), "eMine");
    EXPECT_EQ(SubsysMsgUtil::StringizeID(MsgID(EXmsgPredefinedID::DontCare)), "DontCare");
    EXPECT_EQ(SubsysMsgUtil::StringizeID(MsgIDList{P::ePFwRoot, 5}), "[-504, 5]");
}

// ---------------------------------------------------------------------------
// MessageCluster

TEST(MessageClusterTest, ConstructionReports) {
    using LL = MessageCluster::LabelList;
    const struct {
        const char* name;
        // Each cluster is built by a function, so its reports fall into the capture that the loop
        // opens first.
        std::function<MessageCluster()> make;
        // The order counts: where an ID check refuses, its UE_ code comes first and the cluster's
        // own VFE_ code follows.
        std::vector<EC> codes;
        std::size_t nLabels;  // 0: invalid
    } rows[] = {
        {"activity cluster, one label",
         [] { return MessageCluster(C::eCFrameworkActivity, L::eLTmrMgrBackLogAddTimer); },
         {},
         1},
        {"don't-care cluster", [] { return MessageCluster(C::eCDontCare, MsgID(5)); }, {}, 1},
        {"label twice in a list",
         [] {
             // Construction keeps duplicates, so two labels are expected. Only a later update
             // skips labels that are present.
             return MessageCluster(7, std::make_shared<LL>(LL{5, 5}));
         },
         {},
         2},
        {"bad cluster", [] { return MessageCluster(-1, MsgID(5)); }, {EC::UE_00137, EC::VFE_00555}, 0},
        {"no labels", [] { return MessageCluster(C::eCFrameworkActivity); }, {EC::VFE_00556}, 0},
        {"null label list",
         [] { return MessageCluster(C::eCFrameworkActivity, std::shared_ptr<LL>()); },
         {EC::VFE_00556},
         0},
        {"empty label list",
         [] { return MessageCluster(C::eCFrameworkActivity, std::make_shared<LL>()); },
         {EC::VFE_00557},
         0},
        {"bad label in list",
         [] {
             // -401 is the number of eLTmrMgrBackLogAddTimer, but as a plain integer it is no
             // valid label.
             return MessageCluster(7, std::make_shared<LL>(LL{5, -401}));
         },
         {EC::UE_00138, EC::VFE_00558},
         0},
        {"don't-care label", [] { return MessageCluster(7, MsgID(L::eLDontCare)); }, {EC::VFE_00559}, 0},
        {"don't-care label in list",
         [] {
             // The don't-care label passes the label check, hence no UE_ code. The cluster itself
             // refuses it, even beside a good label.
             return MessageCluster(7, std::make_shared<LL>(LL{L::eLTmrMgrBackLogAddTimer, L::eLDontCare}));
         },
         {EC::VFE_00559},
         0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        MessageCluster mc = r.make();
        EXPECT_EQ(Codes(cap), r.codes);
        EXPECT_EQ(mc.isValid(), r.nLabels > 0);
        if (r.nLabels > 0) {
            ASSERT_TRUE(mc.labels());
            EXPECT_EQ(mc.labels()->size(), r.nLabels);
        } else {
            // An invalid cluster holds neither ID nor labels, and refuses queries and updates.
            EXPECT_FALSE(mc.clusterID().has_value());
            EXPECT_FALSE(mc.labels());
            EXPECT_FALSE(mc.IsMember(5));
            EXPECT_FALSE(mc.UpdateCluster(5));
        }
        for (const auto& rec : cap.Records()) {
            // The code is optional, so it is tested before it is read. Only the VFE_ records have
            // to be fatal.
            if (rec.errCode && fwerrcodes::Name(*rec.errCode).starts_with("VFE")) {
                EXPECT_TRUE(rec.bFatal);
            }
        }
        mc.CleanUp();
    }
}

TEST(MessageClusterTest, QueriesTextAndSharedListLife) {
    MessageCluster single(C::eCFrameworkActivity, L::eLTmrMgrBackLogAddTimer);
    EXPECT_EQ(single.clusterName(), "eCFrameworkActivity");
    EXPECT_TRUE(single.IsMember(L::eLTmrMgrBackLogAddTimer));
    EXPECT_FALSE(single.IsMember(L::eLTmrMgrBackLogRemoveTimer));
    // A single label is kept as a list of one, which is why the text shows brackets and a number.
    EXPECT_EQ(single.ToString(), "MessageCluster: cluster eCFrameworkActivity, labels [-401]");
    single.CleanUp();

    auto list = std::make_shared<MessageCluster::LabelList>(MessageCluster::LabelList{5, EAppIDs::eAppLabel});
    MessageCluster mc(100, list);
    // This compares pointers: the cluster works on the caller's own list, so the updates below are
    // visible through it.
    EXPECT_EQ(mc.labels(), list);
    EXPECT_EQ(mc.clusterName(), "100");
    EXPECT_TRUE(mc.IsMember(7));  // by value: the application member 7
    EXPECT_TRUE(mc.UpdateCluster(8));
    EXPECT_EQ(list->size(), 3u);
    EXPECT_TRUE(mc.UpdateCluster(5));  // present: unchanged
    EXPECT_EQ(list->size(), 3u);
    EXPECT_TRUE(mc.UpdateCluster(MessageCluster::LabelList{9, 10}));
    EXPECT_EQ(*list, (MessageCluster::LabelList{5, 7, 8, 9, 10}));
    // Labels are added one at a time up to the first refused one. 11 has gone in when the
    // don't-care label stops the update, and 12 is not reached, so a false answer does not mean an
    // unchanged list.
    EXPECT_FALSE(mc.UpdateCluster(MessageCluster::LabelList{11, L::eLDontCare, 12}));
    EXPECT_EQ(*list, (MessageCluster::LabelList{5, 7, 8, 9, 10, 11}));
    EXPECT_FALSE(mc.UpdateCluster(L::eLDontCare));
    // Source and target are the same list here. As its labels are all present, nothing is appended
    // while it is read.
    EXPECT_TRUE(mc.UpdateCluster(*list));  // its own list: unchanged
    EXPECT_EQ(list->size(), 6u);

    EXPECT_TRUE(mc.IsMember(MessageCluster::LabelList{5, 11}));
    // A list is a member only if all its labels are: 5 is present, 12 is not.
    EXPECT_FALSE(mc.IsMember(MessageCluster::LabelList{5, 12}));
    {
        vlogapi::ReportCapture cap;
        // An empty list is reported as an invalid label ID instead of counting as trivially
        // contained.
        EXPECT_FALSE(mc.IsMember(MessageCluster::LabelList{}));
        EXPECT_FALSE(mc.UpdateCluster(-7));
        EXPECT_EQ(Codes(cap), (std::vector<EC>{EC::UE_00138, EC::UE_00138}));
    }

    mc.CleanUp();
    // Clean-up empties the shared list itself, so the caller's pointer sees it empty too.
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(mc.isValid());
    EXPECT_FALSE(mc.clusterID().has_value());
    EXPECT_FALSE(mc.labels());
    EXPECT_EQ(mc.clusterName(), "None");
    EXPECT_EQ(mc.ToString(), "");
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(mc.IsMember(5));
    EXPECT_FALSE(mc.UpdateCluster(5));
    // After clean-up the cluster refuses quietly, before any label check could report.
    EXPECT_EQ(cap.Count(), 0u);
}

}  // namespace
}  // namespace trte
