/*
 * Checks how FwMesgHeader turns raw message IDs into a header, which verdict and report codes a
 * refusal gives, and how finished headers compare, hash, clone and print. Headers come from the
 * public Create or from a test peer that also returns the verdict and can pass in a finding about
 * the current task. Tests of the peer rules install a MsgEnvGuard whose fake task manager answers
 * and records the look-ups. A ReportCapture is opened after that setup, so that it holds only what
 * the call under test reports. The factory can answer with a null pointer, so results are tested
 * before use, and headers are ended with an explicit CleanUp.
 */
#include "trte/rfw/fwssys/fwmsg/msg/fwmesghdr.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/msgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/iftaskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"

namespace trte {

// Gives the tests a way to the internal factory Create_, whose verdict the public Create does not
// hand out: from outside, a refusal is just a null pointer.
class FwMesgHeaderTestPeer {
public:
    // The verdict comes back through the reference. Leaving cur_ null means there is no finding,
    // so the current task has to be asked of the task manager.
    static std::shared_ptr<FwMesgHeader> Create(const MsgID& t_, const MsgID& ch_, const MsgID& c_, const MsgID& l_,
                                                const MsgID& s_, const MsgID& r_, EMsgHeaderCtorErrorID& verdict_,
                                                const CurTaskIdentityFinding* cur_ = nullptr) {
        // The fixed false keeps the construction rules switched on. Tests that want a header built
        // without them use the public Create with a final true instead.
        return FwMesgHeader::Create_(t_, ch_, c_, l_, s_, r_, false, &verdict_, cur_);
    }
};

namespace {

using tavrinrte::api::EXmsgPredefinedID;
using testsupport::Codes;
using testsupport::FakeTaskMngr;
using testsupport::MsgEnvGuard;
using C = EMessageCluster;
using L = EMessageLabel;
using P = EMessagePeer;
using T = EMessageType;
using Ch = EMessageChannel;
using EC = EFwErrorCode;
using E = EMsgHeaderCtorErrorID;
using F = EFwMsgFlag;

// The value 1006 is also a task of the fake manager, so a header addressed with this member must
// resolve to the same receiver as one addressed with the plain number.
enum class EAppTasks : std::int32_t { eWorker = 1006 };

}  // namespace

// The specialization must sit in trte itself, not in the unnamed namespace, which is why that
// namespace is closed above and reopened below. It also has to precede the first use of EAppTasks
// as a message ID, because a template cannot be specialized after it has been instantiated.
template <>
struct FwEnumTraits<EAppTasks> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(EAppTasks, eWorker)};
};

namespace {

TEST(FwMesgHeaderEnums, ErrorIDsAndFlags) {
    // Walks the verdict values 0 to 14 by number, so renumbering the enum breaks this test. Just 0
    // counts as no error, and 6 and 7 are errors that may be ignored.
    for (int v = 0; v <= 14; ++v) {
        const auto e = static_cast<E>(v);
        SCOPED_TRACE(v);
        EXPECT_EQ(msghdrerr::isError(e), v != 0);
        EXPECT_EQ(msghdrerr::isIgnorableError(e), v == 6 || v == 7);
    }
    // Pins two names to their numbers: 6 is the missing task manager and 14 is the missing
    // receiver.
    EXPECT_TRUE(msghdrerr::isFetchingTaskMngr(static_cast<E>(6)));
    EXPECT_TRUE(msghdrerr::isReceiverMissingForDirectAddressing(static_cast<E>(14)));

    EXPECT_EQ(compactName(F::ebfXTaskBroadcast), "XTaskBroadcast");
    EXPECT_EQ(compactName(F::ebfNone), "None");
    EXPECT_EQ(compactName(F::ebfGlobalBroadcast | F::ebfXTaskBroadcast), "GlobalBroadcast|XTaskBroadcast");
    // A value outside the known flags raises instead of giving an empty or partial name. The cast
    // to void merely discards the unused result.
    EXPECT_THROW((void)compactName(static_cast<F>(8)), std::invalid_argument);

    EXPECT_FALSE(fwmsgflag::IsBroadcast(F::ebfNone));
    // Each single flag makes a mask a broadcast. For the combined mask below, the specific
    // predicates answer per bit: global and cross-task are true while framework stays false.
    for (F f : {F::ebfGlobalBroadcast, F::ebfFwBroadcast, F::ebfXTaskBroadcast}) EXPECT_TRUE(fwmsgflag::IsBroadcast(f));
    const F both = F::ebfGlobalBroadcast | F::ebfXTaskBroadcast;
    EXPECT_TRUE(fwmsgflag::IsGlobalBroadcast(both));
    EXPECT_FALSE(fwmsgflag::IsFwBroadcast(both));
    EXPECT_TRUE(fwmsgflag::IsXTaskBroadcast(both));
    const F none = F::ebfNone;
    // Adding a flag returns a new mask and leaves its input as it was. Adding the framework bit to
    // 0 gives 2, and adding it once more still gives 2.
    const F two = fwmsgflag::AddFwMsgBitFlag(none, F::ebfFwBroadcast);
    EXPECT_EQ(fwenum::ToInt(two), 2);
    EXPECT_EQ(none, F::ebfNone);
    EXPECT_EQ(fwmsgflag::AddFwMsgBitFlag(two, F::ebfFwBroadcast), two);

    // A mask of another flag type with bit 1 set.
    vlogapi::ReportCapture cap;
    // The general IsBroadcast accepts the foreign mask quietly and sees its set bit. The two
    // stricter calls refuse it: the predicate answers false with FE_00424, and the add returns an
    // empty optional with FE_00425. The check for no records must therefore come before those two
    // calls.
    const auto foreign = ETaskIdentityMiscInfo::ebfEnclPyThrd;
    EXPECT_TRUE(fwmsgflag::IsBroadcast(foreign));
    EXPECT_TRUE(cap.Records().empty());
    EXPECT_FALSE(fwmsgflag::IsGlobalBroadcast(foreign));
    EXPECT_FALSE(fwmsgflag::AddFwMsgBitFlag(foreign, F::ebfFwBroadcast).has_value());
    EXPECT_EQ(Codes(cap), (std::vector<EC>{EC::FE_00424, EC::FE_00425}));
}

// One row per verdict (and the successful resolutions), with the reports in order.
TEST(FwMesgHeaderTest, ConstructionRules) {
    // One case of the construction table: six IDs in the order type, channel, cluster, label,
    // sender, receiver, then what is expected. The members with defaults come last, so a refusal
    // row can stop after its codes.
    struct Row {
        const char* name;
        MsgID t, ch, c, l, s, r;
        E verdict;
        std::vector<EC> codes;
        // Changes the fake task manager or the environment for this row, for example by removing a
        // task or making the sender's external queue mandatory. An empty function leaves the
        // standard setup.
        std::function<void(FakeTaskMngr&, MsgEnvGuard&)> tweak = {};
        // Peers the finished header must hold after resolution, which can differ from those passed
        // in: a don't-care sender becomes 1005, the current task, and ePFwRoot becomes 1010. These
        // two and the flag mask are read for successful rows alone.
        std::optional<MsgID> stored_s = std::nullopt, stored_r = std::nullopt;
        F bm = F::ebfNone;
        std::optional<std::string> msg = std::nullopt;  // text of the failure log
    };
    // A bad type or channel ends in the fatal code FE_00050, whereas the other reported refusals
    // in the table end in UE_00135. The first code tells type and channel apart.
    const std::vector<EC> fatalType{EC::UE_00002, EC::VFE_00542, EC::FE_00050};
    const std::vector<EC> fatalChannel{EC::UE_00003, EC::VFE_00542, EC::FE_00050};
    // Checking stops at the first broken rule: with both type and cluster bad, the type's codes
    // alone appear. The kind of an ID counts as well as its number: eTIntraProcess prints as -101,
    // yet a plain -101 is refused as a type. A missing task manager or current task is refused
    // without any report, unlike an unknown sender or receiver. An intra-task message takes the
    // current task as both sender and receiver, so naming 1005 explicitly as its receiver is
    // refused while don't-care is accepted.
    const Row rows[] = {
        {"to a task",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         1006,
         E::eNone,
         {},
         {},
         1005,
         1006},
        {"bad type",
         T::eTIncoming,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         1006,
         E::eBadMsgType,
         fatalType,
         {},
         {},
         {},
         F::ebfNone,
         "Message header refused (error 2): bad message type -102 or channel -202."},
        {"bad type and cluster", T::eTIncoming, Ch::eChInterTask, -1, 7, P::ePDontCare, 1006, E::eBadMsgType,
         fatalType},
        {"type as plain integer", -101, Ch::eChInterTask, C::eCDontCare, 7, P::ePDontCare, 1006, E::eBadMsgType,
         fatalType},
        {"channel don't care", T::eTIntraProcess, Ch::eChDontCare, C::eCDontCare, 7, P::ePDontCare, 1006,
         E::eBadMsgChannel, fatalChannel},
        {"channel inter-process", T::eTIntraProcess, Ch::eChInterProcess, C::eCDontCare, 7, P::ePDontCare, 1006,
         E::eBadMsgChannel, fatalChannel},
        {"bad cluster",
         T::eTIntraProcess,
         Ch::eChInterTask,
         -1,
         7,
         P::ePDontCare,
         1006,
         E::eInvalidMsgID,
         {EC::UE_00137, EC::VFE_00542, EC::UE_00135}},
        {"broadcast sender",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePXTaskBroadcast,
         1006,
         E::eInvalidMsgID,
         {EC::UE_00139, EC::VFE_00542, EC::UE_00135}},
        {"internal to another peer",
         T::eTIntraProcess,
         Ch::eChIntraTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         1005,
         E::eDifferentPeersForInternalMsg,
         {EC::VFE_00544, EC::UE_00135}},
        {"internal",
         T::eTIntraProcess,
         Ch::eChIntraTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         P::ePDontCare,
         E::eNone,
         {},
         {},
         1005,
         1005},
        {"internal without internal queue",
         T::eTIntraProcess,
         Ch::eChIntraTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         P::ePDontCare,
         E::eSenderMissingIntQueueSupport,
         {EC::VFE_00548, EC::UE_00135},
         [](FakeTaskMngr& tm_, MsgEnvGuard&) { tm_.cur = tm_.byID.at(1006); }},
        {"no task manager",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         1006,
         E::eFetchingTaskMngr,
         {},
         [](FakeTaskMngr&, MsgEnvGuard& g_) { g_.bTaskMngr = false; }},
        {"no current task",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         1006,
         E::eFetchingCurTaskIdentity,
         {},
         [](FakeTaskMngr& tm_, MsgEnvGuard&) { tm_.cur = nullptr; }},
        {"current task cleaned up",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         1006,
         E::eFetchingCurTaskIdentity,
         {},
         [](FakeTaskMngr& tm_, MsgEnvGuard&) { tm_.cur->CleanUp(); }},
        {"unknown root sender",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePFwRoot,
         1006,
         E::eFetchingSenderTaskIdentity,
         {EC::VFE_00546, EC::UE_00135},
         [](FakeTaskMngr& tm_, MsgEnvGuard&) { tm_.byID.erase(-504); }},
        {"unknown sender",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         1099,
         1006,
         E::eFetchingSenderTaskIdentity,
         {EC::VFE_00547, EC::UE_00135},
         {},
         {},
         {},
         F::ebfNone,
         "Message header refused (error 8): no task identity for sender 1099."},
        {"root sender",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePFwRoot,
         1006,
         E::eNone,
         {},
         {},
         1010,
         1006},
        {"application member sender",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         EAppTasks::eWorker,
         1005,
         E::eNone,
         {},
         {},
         1006,
         1005},
        {"sender without external queue, optional",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         1007,
         1006,
         E::eNone,
         {},
         {},
         1007,
         1006},
        {"sender without external queue, mandatory",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         1007,
         1006,
         E::eSenderMissingExtQueueSupport,
         {EC::VFE_00549, EC::UE_00135},
         [](FakeTaskMngr&, MsgEnvGuard& g_) { g_.bSenderExtMandatory = true; }},
        {"unknown receiver",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         1099,
         E::eFetchingReceiverTaskIdentity,
         {EC::VFE_00553, EC::UE_00135},
         {},
         {},
         {},
         F::ebfNone,
         "Message header refused (error 9): no task identity for receiver 1099."},
        {"unknown timer manager receiver",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         P::ePTmrMgr,
         E::eFetchingReceiverTaskIdentity,
         {EC::VFE_00552, EC::UE_00135},
         [](FakeTaskMngr& tm_, MsgEnvGuard&) { tm_.byID.erase(-505); },
         {},
         {},
         F::ebfNone,
         "Message header refused (error 9): no task identity for receiver ePTmrMgr."},
        {"root receiver",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         P::ePFwRoot,
         E::eNone,
         {},
         {},
         1005,
         1010},
        {"receiver without external queue",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         P::ePTmrMgr,
         E::eReceiverMissingExtQueueSupport,
         {EC::VFE_00554, EC::UE_00135}},
        {"broadcast with don't-care label",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         L::eLDontCare,
         P::ePDontCare,
         P::ePXTaskBroadcast,
         E::eMissingSpecificLabelForUnspecifiedReceiver,
         {EC::VFE_00551, EC::UE_00135}},
        {"task broadcast",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         P::ePXTaskBroadcast,
         E::eNone,
         {},
         {},
         1005,
         P::ePXTaskBroadcast,
         F::ebfXTaskBroadcast},
        {"global broadcast",
         T::eTIntraProcess,
         Ch::eChCustom,
         C::eCDontCare,
         7,
         P::ePDontCare,
         P::ePGlobalBroadcast,
         E::eNone,
         {},
         {},
         1005,
         P::ePGlobalBroadcast,
         F::ebfGlobalBroadcast},
        {"framework broadcast",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         L::eLTmrMgrBackLogAddTimer,
         P::ePDontCare,
         P::ePFwBroadcast,
         E::eNone,
         {},
         {},
         1005,
         P::ePFwBroadcast,
         F::ebfFwBroadcast},
        {"anonymous receiver, addressing off",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         P::ePDontCare,
         E::eReceiverMissingForDirectAddressing,
         {EC::VFE_00550, EC::UE_00135}},
        {"anonymous receiver, addressing on",
         T::eTIntraProcess,
         Ch::eChInterTask,
         C::eCDontCare,
         7,
         P::ePDontCare,
         P::ePDontCare,
         E::eNone,
         {},
         [](FakeTaskMngr&, MsgEnvGuard& g_) { g_.bAnonymous = true; },
         1005,
         P::ePDontCare},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh environment for each row keeps one row's tweak, such as erasing -504, from
        // reaching the next.
        MsgEnvGuard env;
        // The tweak runs before the capture opens, so whatever it may report itself, for instance
        // while cleaning up an identity, is not counted among the row's codes.
        if (r.tweak) r.tweak(*env.tm, env);
        vlogapi::ReportCapture cap;
        // Starting from eNone means a refusal row passes only if the factory really writes its
        // verdict.
        E verdict = E::eNone;
        const auto h = FwMesgHeaderTestPeer::Create(r.t, r.ch, r.c, r.l, r.s, r.r, verdict);
        EXPECT_EQ(verdict, r.verdict);
        EXPECT_EQ(Codes(cap), r.codes);
        if (r.msg) {
            ASSERT_FALSE(cap.Records().empty());
            // The failure log is the last record of a refusal, after the reports on the broken
            // rule itself. Its text carries the numeric verdict, such as error 8 for a sender that
            // has no task identity.
            EXPECT_EQ(cap.Records().back().msg, r.msg);
        }
        // A refusal must give no header at all, so the field checks below apply to successful rows
        // only.
        if (r.verdict != E::eNone) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ASSERT_NE(h, nullptr);
        // Type, channel, cluster and label are stored exactly as passed. Resolution touches the
        // two peers alone.
        EXPECT_EQ(h->typeID(), r.t);
        EXPECT_EQ(h->channelID(), r.ch);
        EXPECT_EQ(h->clusterID(), r.c);
        EXPECT_EQ(h->labelID(), r.l);
        EXPECT_EQ(h->senderID(), r.stored_s);
        EXPECT_EQ(h->receiverID(), r.stored_r);
        EXPECT_EQ(h->flagMask(), r.bm);
        EXPECT_EQ(h->isBroadcastMsg(), r.bm != F::ebfNone);
        // Whether a message is internal follows from the channel alone: intra-task is internal,
        // while inter-task and custom are not.
        EXPECT_EQ(h->isInternalMsg(), r.ch == MsgID(Ch::eChIntraTask));
        // Resolved peers are plain task IDs; broadcast and anonymous receivers stay peers.
        EXPECT_EQ(h->senderID()->kind(), EMsgIDKind::eInt);
        h->CleanUp();
    }
}

// Counts the questions put to the task manager: as few as possible with the rules on, and none
// with them off.
TEST(FwMesgHeaderTest, LookUpsAndSkippedChecks) {
    MsgEnvGuard env;
    {
        // With anonymous addressing allowed, a don't-care receiver needs no look-up, and a
        // don't-care sender is filled from the current task. The list of look-ups by ID therefore
        // stays empty.
        env.bAnonymous = true;
        const auto h =
            FwMesgHeader::Create(T::eTIntraProcess, Ch::eChInterTask, C::eCDontCare, 7, P::ePDontCare, P::ePDontCare);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(env.tm->lookups.empty());  // current task only
        h->CleanUp();
    }
    // The header above has already asked for the current task, so the counter is reset before the
    // unchecked construction is measured.
    env.tm->nCurCalls = 0;
    vlogapi::ReportCapture cap;
    // The final true skips the rules. Plain negative numbers and a broadcast sender, which the
    // table test sees refused, are stored untouched. The flag mask stays ebfNone although the
    // receiver is the global broadcast, because that flag is set as part of the skipped work.
    const auto h = FwMesgHeader::Create(-1, -2, -3, -4, P::ePXTaskBroadcast, P::ePGlobalBroadcast, true);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->isValid());
    EXPECT_EQ(h->senderID(), MsgID(P::ePXTaskBroadcast));
    EXPECT_EQ(h->flagMask(), F::ebfNone);
    EXPECT_FALSE(h->isBroadcastMsg());
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_EQ(env.tm->nCurCalls.load(), 0);
    h->CleanUp();
}

// A finding of the current task's identity stands for the task manager's
// answers (current task, and the sender of the same UID) only when it came
// from that very manager; the manager's availability and the identity's
// validity are still asked.
TEST(FwMesgHeaderTest, CurrentTaskFindingStandsForTheSameManager) {
    // A fake whose availability can be switched off separately from its tasks, so a row can
    // combine a usable finding with an unavailable manager.
    struct AvailableTaskMngr : FakeTaskMngr {
        bool bAvailable = true;
        bool _isTMgrAvailable() const override { return bAvailable; }
    };
    struct Row {
        const char* name;
        bool bSameManager;
        bool bAvailable;
        bool bCleanedUp;
        std::int64_t sender;
        E verdict;
        // Number of times the manager is asked for its current task. The list below holds the
        // look-ups by ID in call order, the sender before the receiver.
        int nCurCalls;
        std::vector<std::int64_t> lookups;
    };
    // In the first row the finding already answers for 1005, so only receiver 1006 is looked up. A
    // finding of another manager is ignored: the current task is asked for once, and 1005 is
    // looked up like any other sender. Sender 1007 is not the task of the finding, so it needs a
    // look-up of its own, but the current task is still not asked for.
    const Row rows[] = {
        {"finding of this manager", true, true, false, 1005, E::eNone, 0, {1006}},
        {"finding of another manager", false, true, false, 1005, E::eNone, 1, {1005, 1006}},
        {"manager not available", true, false, false, 1005, E::eFetchingCurTaskIdentity, 0, {}},
        {"identity cleaned up", true, true, true, 1005, E::eFetchingCurTaskIdentity, 0, {}},
        {"another sender", true, true, false, 1007, E::eNone, 0, {1007, 1006}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        MsgEnvGuard env;
        auto tm = std::make_shared<AvailableTaskMngr>();
        tm->bAvailable = r.bAvailable;
        env.tm = tm;
        const auto other = std::make_shared<AvailableTaskMngr>();
        // A separate identity is cleaned up, so the manager's own current task stays valid. If the
        // factory answered a dead finding by asking the manager again, the header would succeed
        // and the row would fail.
        const auto cleaned = FakeTaskMngr::Identity(1005, true, true);
        cleaned->CleanUp();
        // Only the address in tmgr differs between the same and the other manager. The identity is
        // this manager's own in both cases, which proves that the address decides whether the
        // finding is used.
        const CurTaskIdentityFinding found{
            .tmgr = r.bSameManager ? static_cast<const void*>(tm.get()) : static_cast<const void*>(other.get()),
            .id = r.bCleanedUp ? cleaned : tm->cur};
        vlogapi::ReportCapture cap;
        E verdict = E::eNone;
        const auto h =
            FwMesgHeaderTestPeer::Create(T::eTIntraProcess, Ch::eChInterTask, C::eCDontCare, 7, r.sender, 1006, verdict, &found);
        EXPECT_EQ(verdict, r.verdict);
        EXPECT_EQ(h != nullptr, r.verdict == E::eNone);
        EXPECT_EQ(cap.Count(), 0u);
        EXPECT_EQ(tm->nCurCalls.load(), r.nCurCalls);
        EXPECT_EQ(tm->lookups, r.lookups);
        if (h) {
            EXPECT_EQ(h->senderID(), MsgID(r.sender));
            EXPECT_EQ(h->receiverID(), MsgID(1006));
            h->CleanUp();
        }
    }
}

// The task manager's availability is asked once a header: beside a finding,
// or by the current task's look-up, and not again by the peers' look-ups.
TEST(FwMesgHeaderTest, TaskManagerAvailabilityAskedOnceAHeader) {
    // Counts availability questions. The counter is mutable because the availability query is a
    // const method.
    struct CountingTaskMngr : FakeTaskMngr {
        mutable std::atomic<int> nAsks{0};
        bool _isTMgrAvailable() const override {
            ++nAsks;
            return true;
        }
        // As the run time's: each of these asks the availability first.
        std::shared_ptr<TaskIdentity> _GetCurTaskIdentity() override {
            ++nAsks;
            return FakeTaskMngr::_GetCurTaskIdentity();
        }
        std::shared_ptr<TaskIdentity> _GetTaskIdentity(std::int64_t taskID_, bool bDoWarn_) override {
            ++nAsks;
            return FakeTaskMngr::_GetTaskIdentity(taskID_, bDoWarn_);
        }
        // Does the same look-up as _GetTaskIdentity but without counting. A header that resolved
        // its peers through the counting method would push the total above one. The qualified call
        // to the base class is needed to bypass the counting override.
        std::shared_ptr<TaskIdentity> _LookUpTaskIdentity(std::int64_t taskID_, bool bDoWarn_) override {
            return FakeTaskMngr::_GetTaskIdentity(taskID_, bDoWarn_);
        }
    };
    struct Row {
        const char* name;
        bool bFinding;
        std::int64_t sender;
        std::vector<std::int64_t> lookups;
    };
    const Row rows[] = {
        {"finding, the current task sends", true, 1005, {1006}},
        {"finding, another sender", true, 1007, {1007, 1006}},
        {"no finding", false, 1005, {1005, 1006}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        MsgEnvGuard env;
        auto tm = std::make_shared<CountingTaskMngr>();
        env.tm = tm;
        const CurTaskIdentityFinding found{.tmgr = static_cast<const void*>(tm.get()), .id = tm->cur};
        E verdict = E::eNone;
        const auto h = FwMesgHeaderTestPeer::Create(T::eTIntraProcess, Ch::eChInterTask, C::eCDontCare, 7, r.sender,
                                                    1006, verdict, r.bFinding ? &found : nullptr);
        EXPECT_EQ(verdict, E::eNone);
        // One question in each row. With a finding it comes from the direct availability check;
        // without one, from the request for the current task. Either way the look-ups of 1005,
        // 1007 or 1006 add nothing.
        EXPECT_EQ(tm->nAsks.load(), 1);
        EXPECT_EQ(tm->lookups, r.lookups);
        if (h) h->CleanUp();
    }
}

// A finding that carries its task manager stands for the published one only
// while no environment is installed (the rules would read the published one);
// the manager's availability is asked with the delegate the finding saw.
TEST(FwMesgHeaderTest, FindingsTaskManagerStandsForThePublishedOne) {
    // Records the delegate given with each availability question, so the test can tell whether
    // this manager was asked and with which delegate.
    struct SeenTaskMngr : FakeTaskMngr {
        mutable std::vector<const ILcDelegate*> seen;  // read once the calls have ended
        bool bAvailable = true;
        bool _isTMgrAvailable() const override { return bAvailable; }
        bool _isTMgrAvailableBy(const ILcDelegate* alive_) const override {
            seen.push_back(alive_);
            return bAvailable;
        }
    };
    const int seenTag = 0;
    // Any distinct address will do as a marker. It does not point to a real delegate, so it may be
    // compared but must not be dereferenced.
    const auto* const kSeen = reinterpret_cast<const ILcDelegate*>(&seenTag);  // compared, never called
    struct Row {
        const char* name;
        bool bInstalledEnv;
        bool bAvailable;
        E verdict;
        // Look-ups expected at the finding's manager and at the installed environment's manager.
        // These are two different objects, so the lists show which one did the work.
        std::vector<std::int64_t> foundLookups, envLookups;
        std::vector<const ILcDelegate*> foundSeen;
    };
    // Without an environment, the finding's manager resolves receiver 1006 and is asked with
    // kSeen. With one installed, it is neither asked nor used, and the environment's manager looks
    // up both 1005 and 1006.
    const Row rows[] = {
        {"no environment installed", false, true, E::eNone, {1006}, {}, {kSeen}},
        {"no environment, manager not available", false, false, E::eFetchingCurTaskIdentity, {}, {}, {kSeen}},
        {"environment installed", true, true, E::eNone, {}, {1005, 1006}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The guard is optional so that some rows run with nothing installed. In those rows no
        // other manager is on offer, and a successful header can come only from the finding.
        std::optional<MsgEnvGuard> env;
        if (r.bInstalledEnv) env.emplace();
        auto tm = std::make_shared<SeenTaskMngr>();
        tm->bAvailable = r.bAvailable;
        const CurTaskIdentityFinding found{
            .tmgr = static_cast<const void*>(tm.get()), .id = tm->cur, .tm = tm, .delegate = kSeen};
        vlogapi::ReportCapture cap;
        E verdict = E::eNone;
        const auto h = FwMesgHeaderTestPeer::Create(T::eTIntraProcess, Ch::eChInterTask, C::eCDontCare, 7, 1005, 1006,
                                                    verdict, &found);
        EXPECT_EQ(verdict, r.verdict);
        EXPECT_EQ(cap.Count(), 0u);
        EXPECT_EQ(tm->lookups, r.foundLookups);
        EXPECT_EQ(tm->seen, r.foundSeen);
        if (env) {
            EXPECT_EQ(env->tm->lookups, r.envLookups);
        }
        if (h) {
            EXPECT_EQ(h->senderID(), MsgID(1005));
            h->CleanUp();
        }
    }
}

// Before the framework starts no task manager is published: silently invalid.
TEST(FwMesgHeaderTest, DefaultEnvironmentWithoutTaskManager) {
    // No guard is installed here on purpose. The result depends on no environment or published
    // task manager being left behind by another test in the same process.
    vlogapi::ReportCapture cap;
    EXPECT_EQ(FwMesgHeader::Create(T::eTIntraProcess, Ch::eChInterTask, C::eCDontCare, 7, P::ePDontCare, 1006),
              nullptr);
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(FwMesgHeaderTest, EqualityHashCloneAndText) {
    MsgEnvGuard env;
    // Builds headers that differ only in cluster and peers, with the rules on, so sender and
    // receiver are resolved before they are compared.
    auto make = [](MsgID c_, MsgID s_, MsgID r_) {
        return FwMesgHeader::Create(T::eTIntraProcess, Ch::eChInterTask, c_, 7, s_, r_);
    };
    const auto a = make(C::eCDontCare, 1005, 1006);
    const auto b = make(C::eCDontCare, 1005, 1006);
    const auto swapped = make(C::eCDontCare, 1006, 1005);
    const auto byMember = make(C::eCDontCare, 1005, EAppTasks::eWorker);
    ASSERT_TRUE(a && b && swapped && byMember);
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a != *b);
    EXPECT_EQ(std::hash<FwMesgHeader>{}(*a), std::hash<FwMesgHeader>{}(*b));
    EXPECT_FALSE(*a == *swapped);
    // A sum does not depend on order: exchanging 1005 and 1006 between sender and receiver gives
    // the same hash for unequal headers. Code that uses the hash must still compare for equality.
    EXPECT_EQ(a->Hash(), swapped->Hash());  // summed field hashes
    // Both receivers were resolved to the plain task ID 1006, so the way the receiver was written
    // leaves no trace in the header.
    EXPECT_TRUE(*a == *byMember);
    const IFwMesgHeader bare;
    EXPECT_FALSE(*a == bare);

    // Passing true gives the bare field list, without the class name and brackets. A don't-care
    // cluster prints as its member name, while type and channel print as numbers.
    EXPECT_EQ(a->ToString(true), "type -101, channel -202, cluster eCDontCare, label 7, sender 1005, receiver 1006");
    EXPECT_EQ(a->ToString(),
              "FwMesgHeader(type -101, channel -202, cluster eCDontCare, label 7, sender 1005, "
              "receiver 1006)");
    EXPECT_TRUE(a->isDontCareCluster());
    EXPECT_FALSE(a->isDontCareLabel());
    EXPECT_FALSE(a->isDontCareReceiver());

    const auto copy = a->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), a.get());
    EXPECT_TRUE(*a == *copy);
    copy->CleanUp();
    // Clone runs the construction rules again instead of copying the fields. Once task 1006 is
    // gone, the still valid header can no longer be cloned, and the refusal reports the same codes
    // as an unknown receiver.
    env.tm->byID.erase(1006);
    {
        vlogapi::ReportCapture cap;
        EXPECT_EQ(a->Clone(), nullptr);
        EXPECT_EQ(Codes(cap), (std::vector<EC>{EC::VFE_00553, EC::UE_00135}));
    }

    // A header built without the checks gets its broadcast flag only in its copy.
    const auto raw = FwMesgHeader::Create(T::eTIntraProcess, Ch::eChInterTask, C::eCDontCare, 7, P::ePDontCare,
                                          P::ePGlobalBroadcast, true);
    const auto rawCopy = std::dynamic_pointer_cast<FwMesgHeader>(raw->Clone());
    ASSERT_NE(rawCopy, nullptr);
    EXPECT_EQ(rawCopy->flagMask(), F::ebfGlobalBroadcast);
    EXPECT_FALSE(*raw == *rawCopy);

    // After clean-up a header equals nothing, not even itself, and hashing it raises. It must
    // therefore not be cleaned up while it still serves as a key in a hashed container.
    a->CleanUp();
    EXPECT_FALSE(*a == *a);
    EXPECT_TRUE(*a != *a);
    EXPECT_FALSE(*b == *a);
    EXPECT_THROW((void)std::hash<FwMesgHeader>{}(*a), std::invalid_argument);
    EXPECT_FALSE(a->isValid());
    EXPECT_FALSE(a->isTavMsgHeader());
    EXPECT_TRUE(a->isFwMsgHeader());
    EXPECT_FALSE(a->isInternalMsg() || a->isBroadcastMsg() || a->isGlobalBroadcastMsg() || a->isFwBroadcastMsg() ||
                 a->isXTaskBroadcastMsg() || a->isDontCareCluster());
    // The getters return empty optionals after clean-up instead of stale IDs, and the predicates
    // above answer false. Callers have to allow for an empty result.
    EXPECT_FALSE(a->typeID() || a->channelID() || a->clusterID() || a->labelID() || a->senderID() || a->receiverID() ||
                 a->flagMask());
    EXPECT_EQ(a->Clone(), nullptr);
    EXPECT_EQ(a->ToString(true), "type None, channel None, cluster None, label None, sender None, receiver None");
    // The header a and its first copy were cleaned up above, so just the remaining ones are ended
    // here.
    for (const auto& h : {b, swapped, byMember, raw, rawCopy}) h->CleanUp();
}

// A field counts as don't-care only if it holds its own enum's member or the front end's DontCare.
// The cluster member in the label field does not count, nor does a plain -300 in the cluster
// field.
TEST(FwMesgHeaderTest, DontCarePredicates) {
    const struct {
        const char* name;
        MsgID c, l, r;
        bool dcC, dcL, dcR;
    } rows[] = {
        {"framework members", C::eCDontCare, L::eLDontCare, P::ePDontCare, true, true, true},
        {"front-end DontCare", EXmsgPredefinedID::DontCare, EXmsgPredefinedID::DontCare, EXmsgPredefinedID::DontCare,
         true, true, true},
        {"plain integers of the members", -300, -400, -500, false, false, false},
        {"members of other kinds", L::eLDontCare, C::eCDontCare, C::eCDontCare, false, false, false},
        {"specific IDs", C::eCFrameworkActivity, 7, P::ePGlobalBroadcast, false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The rules are skipped because they would refuse or resolve some of these IDs. This also
        // lets the test run without an environment.
        const auto h = FwMesgHeader::Create(T::eTIntraProcess, Ch::eChInterTask, r.c, r.l, 1005, r.r, true);
        EXPECT_EQ(h->isDontCareCluster(), r.dcC);
        EXPECT_EQ(h->isDontCareLabel(), r.dcL);
        EXPECT_EQ(h->isDontCareReceiver(), r.dcR);
        h->CleanUp();
    }
}

// The fatal failure log may raise: the factory lets it pass and keeps nothing.
TEST(FwMesgHeaderTest, RaisingFatalReportLeavesNothingBehind) {
    MsgEnvGuard env;
    // Swaps in a sink that drops each line, so the expected fatal report does not clutter the test
    // output. The previous sink is kept for restoring.
    const auto prevSink = vlogapi::SetLineSink([](const std::string&, EColorCode, ELRType) {});
    vlogapi::SetVSystemExitStatus(true);
    // Taken before the call so that the later comparison shows whether the raise left a managed
    // object without its clean-up. Comparing with the earlier count keeps leftovers of other tests
    // out of the result.
    const auto before = AOCommon::totalNumMissingManagedCleanup();
    EXPECT_ANY_THROW(
        (void)FwMesgHeader::Create(T::eTIncoming, Ch::eChInterTask, C::eCDontCare, 7, P::ePDontCare, 1006));
    EXPECT_EQ(AOCommon::totalNumMissingManagedCleanup(), before);
    // The exit status and the sink outlive this test, so both must be put back. The checks above
    // are EXPECT macros, which do not return on failure, and the raised exception is caught there,
    // so these lines are still reached.
    vlogapi::SetVSystemExitStatus(false);
    vlogapi::SetLineSink(prevSink);
}

}  // namespace
}  // namespace trte
