/*
 * Exercises framework messages from creation through payload exchange and clean-up to a trip
 * through bytes and back, checking results together with the error codes captured on the way.
 * Message numbers come from one counter that direct draws also advance, so expected numbers are
 * relative to an earlier draw, except in the first number test, which expects fixed values. Tests
 * that create messages build a MsgEnvGuard first. Messages are ended by an explicit CleanUp, which
 * also reaches an attached payload, while a detached one is left to the test.
 */
#include "trte/rfw/fwssys/fwmsg/msg/fwmesg.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "support/msgtestsupport.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using testsupport::Codes;
using testsupport::MsgEnvGuard;
using C = EMessageCluster;
using L = EMessageLabel;
using P = EMessagePeer;
using EC = EFwErrorCode;

// Moves the value into a container of its own, so later changes to the caller's value don't reach
// the payload. Without an argument the container is an empty object, which counts as zero
// parameters.
std::shared_ptr<MsgPayload> Payload(Value v_ = Value::object()) {
    return std::make_shared<MsgPayload>(std::make_shared<Value>(std::move(v_)));
}


// A payload of the application that is no framework payload.
struct ForeignPayload : tavrinrte::api::IPayload {
    // Reports itself valid, so a refusal can only come from its type and not from its state.
    bool isValidPayload() const override { return true; }
};

// The draws run 1, then 2 for the message, then 3. The three attempts that yield no message take
// nothing, so the last draw gives 4, negated to -4 by the true argument.
TEST(FwMesgTest, NumbersAreSharedWithApiMessages) {
    MsgEnvGuard env;
    EXPECT_EQ(FwMesg::_GetNextUniqueNr(), 1);
    const auto m = FwMesg::CreateMessage(P::ePDontCare, 1006);
    ASSERT_NE(m, nullptr);
    // The message carries its number negated: it took 2 from the counter and shows -2.
    EXPECT_EQ(m->uniqueID(), -2);
    EXPECT_EQ(FwMesg::_GetNextUniqueNr(), 3);

    // Refused messages draw no number.
    vlogapi::ReportCapture cap;
    EXPECT_EQ(FwMesg::CreateMessage(P::ePDontCare), nullptr);  // no receiver while addressing is direct
    EXPECT_EQ(Codes(cap), (std::vector<EC>{EC::VFE_00550, EC::UE_00135}));
    // The broadcast peer is refused here as sender; as receiver it is accepted, see
    // SerialiseRoundTrip.
    EXPECT_EQ(FwMesg::CreateMessage(P::ePXTaskBroadcast, 1006), nullptr);
    (void)testsupport::InstallRteConfig({.bNoMsg = true, .bFrozen = true});  // messaging switched off
    // Drops earlier reports, so the zero count below speaks only for the switched-off call: it
    // returns null silently, unlike the missing receiver above.
    cap.Clear();
    EXPECT_EQ(FwMesg::CreateMessage(P::ePDontCare, 1006), nullptr);
    EXPECT_EQ(cap.Count(), 0u);
    fwsubsysshare::SetRteConfigSource(nullptr);
    EXPECT_EQ(FwMesg::_GetNextUniqueNr(true), -4);
    m->CleanUp();
}

// Eight threads draw 2000 numbers apiece. With a start of s, the 16000 absolute values must be
// exactly s+1 to s+16000: size, lowest and highest value together rule out both duplicates and
// gaps.
TEST(FwMesgTest, ConcurrentDrawsAreDistinct) {
    constexpr int kThreads = 8;
    constexpr int kDraws = 2000;
    std::vector<std::vector<std::int64_t>> got(kThreads);
    const std::int64_t start = FwMesg::_GetNextUniqueNr();
    testsupport::RunWithTimeLimit(20s, [&] {
        std::vector<std::thread> ts;
        for (int i = 0; i < kThreads; ++i) {
            // The index is copied because the loop variable changes while the thread runs. A
            // thread appends only to its own got[i], and the outer vector is sized beforehand, so
            // no lock is needed.
            ts.emplace_back([&, i] {
                for (int k = 0; k < kDraws; ++k) got[i].push_back(FwMesg::_GetNextUniqueNr(i % 2 == 0));
            });
        }
        // Joining must come before got is read below; destroying a thread that is still joinable
        // would end the process.
        for (auto& t : ts) t.join();
    });
    // Threads with an even index draw negated numbers. Comparing absolute values keeps 5 and -5
    // from passing as two distinct draws.
    std::set<std::int64_t> abs;
    for (const auto& g : got)
        for (auto v : g) abs.insert(v < 0 ? -v : v);
    EXPECT_EQ(abs.size(), static_cast<std::size_t>(kThreads * kDraws));
    EXPECT_EQ(*abs.begin(), start + 1);
    EXPECT_EQ(*abs.rbegin(), start + kThreads * kDraws);
}

// Readers on other threads see the message and its header whole or cleaned up,
// never freed parts. (The payload's own contents are its user's to guard.)
TEST(FwMesgTest, QueriesRaceTheCleanUp) {
    MsgEnvGuard env;
    const auto m = FwMesg::CreateMessage(P::ePDontCare, 1006, 7);
    ASSERT_NE(m, nullptr);
    (void)m->AttachPayload(Payload({{"a", 1}}));
    testsupport::RaceReadersWithCleanUp(m, [&] {
        // The header is fetched once into a local pointer: it is null after the clean-up, and a
        // second header() call could return null after the first was tested.
        if (const auto h = m->header()) (void)h->ToString();
        (void)m->payload();
        (void)m->uniqueID();
        (void)m->isFwMsg();
    });
    EXPECT_FALSE(m->isValid());
}

TEST(FwMesgTest, CreatedMessageQueriesTextAndCleanUp) {
    MsgEnvGuard env;
    const auto m = FwMesg::CreateMessage(P::ePDontCare, 1006, 7);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->isValid());
    EXPECT_TRUE(m->isFwMsg());
    EXPECT_FALSE(m->isTavMsg());
    EXPECT_FALSE(m->isInternalMsg());
    EXPECT_FALSE(m->isBroadcastMsg());
    EXPECT_LT(*m->uniqueID(), 0);
    EXPECT_EQ(m->payload(), nullptr);
    EXPECT_EQ(m->Clone(), nullptr);
    // Held beyond the clean-up on purpose: header() returns null by then, and this pointer is the
    // only way left to see that the header itself became invalid.
    const auto h = m->fwHeader();
    EXPECT_EQ(h->typeID(), MsgID(EMessageType::eTIntraProcess));
    EXPECT_EQ(h->channelID(), MsgID(EMessageChannel::eChInterTask));
    EXPECT_EQ(h->clusterID(), MsgID(C::eCDontCare));
    // The sender was passed as ePDontCare yet reads 1005, so creation fills in a concrete sender.
    // The number is inserted at run time because it depends on earlier draws.
    EXPECT_EQ(m->ToString(), "FwMesg(unique ID " + std::to_string(*m->uniqueID()) +
                                 ", type -101, channel -202, cluster eCDontCare, label 7, sender 1005, receiver 1006, "
                                 "0 parameters)");

    const auto p = Payload({{"a", 1}, {"b", 2}});
    // Null means that no payload was attached before, not that the call failed.
    EXPECT_EQ(m->AttachPayload(p), nullptr);
    EXPECT_NE(m->ToString().find(", 2 parameters)"), std::string::npos);
    const auto uid = m->uniqueID();
    m->CleanUp();
    EXPECT_FALSE(m->isValid());
    EXPECT_FALSE(m->isFwMsg());
    EXPECT_EQ(m->header(), nullptr);
    EXPECT_EQ(m->payload(), nullptr);
    // The number outlives the clean-up, so a cleaned-up message can still be identified.
    EXPECT_EQ(m->uniqueID(), uid);
    EXPECT_FALSE(h->isValid());
    EXPECT_FALSE(p->isValidPayload());
    EXPECT_EQ(m->ToString(), "");
    // A repeated clean-up is allowed, and attaching afterwards leaves the message without a
    // payload.
    m->CleanUp();
    EXPECT_EQ(m->AttachPayload(Payload()), nullptr);
    EXPECT_EQ(m->payload(), nullptr);
}

// AttachPayload returns what was attached before the call, or the payload that stays when the new
// one is refused. A returned q therefore fits both success and refusal; only payload() or the
// reports tell them apart.
TEST(FwMesgTest, AttachDetachSequence) {
    MsgEnvGuard env;
    const auto m = FwMesg::CreateMessage(P::ePDontCare, 1006, 7);
    ASSERT_NE(m, nullptr);
    const auto p = Payload();
    const auto q = Payload();
    EXPECT_EQ(m->AttachPayload(p), nullptr);
    EXPECT_EQ(m->AttachPayload(q), p);
    EXPECT_EQ(m->AttachPayload(q), q);  // the same object stays attached
    EXPECT_EQ(m->payload(), q);

    vlogapi::ReportCapture cap;
    // Has the right type, but is refused once its container has been given away.
    auto bad = Payload();
    (void)bad->DetachContainer();
    EXPECT_EQ(m->AttachPayload(bad), q);
    EXPECT_EQ(m->AttachPayload(std::make_shared<ForeignPayload>()), q);
    EXPECT_EQ(Codes(cap), (std::vector<EC>{EC::UE_00134, EC::FE_00462}));
    EXPECT_EQ(cap.Records()[1].msg,
              "Payload refused: a valid framework payload implementing IPayload is expected, got ForeignPayload.");
    EXPECT_EQ(m->payload(), q);

    EXPECT_EQ(m->AttachPayload(nullptr), q);  // detached: the caller owns it
    EXPECT_EQ(m->payload(), nullptr);
    EXPECT_EQ(m->AttachPayload(nullptr), nullptr);
    m->CleanUp();
    // Contrast with the payload in the previous test, which was still attached and became invalid
    // with its message.
    EXPECT_TRUE(q->isValidPayload());  // not cleaned up with the message
    for (const auto& x : {p, q, bad}) x->CleanUp();
}

TEST(FwMesgTest, SerialiseRoundTrip) {
    MsgEnvGuard env;
    // Mixes a plain integer cluster with a peer enumerator as receiver, so that the kind checks
    // below show both kinds surviving the trip, not just their numeric values.
    const auto m = FwMesg::CreateMessage(P::ePDontCare, P::ePXTaskBroadcast, 7, 100);
    ASSERT_NE(m, nullptr);
    (void)m->AttachPayload(Payload({{"n", 1}, {"t", "text"}, {"l", {1, 2}}}));
    const auto dump = FwMesg::SerializeFwMsg(m.get());
    ASSERT_TRUE(dump.has_value());
    // Marks the counter before restoring: if this draw gives n, the draw after the restore must
    // give n + 1.
    const auto next = FwMesg::_GetNextUniqueNr();

    vlogapi::ReportCapture cap;
    env.bTaskMngr = false;  // restoring runs no rule: no task manager needed
    const auto back = FwMesg::DeserializeFwMsg(*dump);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_NE(back.get(), m.get());
    EXPECT_TRUE(back->isValid());
    EXPECT_EQ(back->uniqueID(), m->uniqueID());
    EXPECT_NE(back->header(), m->header());
    // Compares contents through the pointers, since the restored message has a header object of
    // its own.
    EXPECT_TRUE(*back->fwHeader() == *m->fwHeader());
    EXPECT_TRUE(back->isBroadcastMsg());
    EXPECT_EQ(back->fwHeader()->clusterID()->kind(), EMsgIDKind::eInt);
    EXPECT_EQ(back->fwHeader()->receiverID()->kind(), EMsgIDKind::ePeer);
    const auto bp = std::dynamic_pointer_cast<MsgPayload>(back->payload());
    ASSERT_NE(bp, nullptr);
    EXPECT_NE(bp, m->payload());
    EXPECT_EQ(*bp->container(), *std::dynamic_pointer_cast<MsgPayload>(m->payload())->container());
    EXPECT_EQ(FwMesg::_GetNextUniqueNr(), next + 1);  // restoring draws no number

    // Without payload.
    std::dynamic_pointer_cast<MsgPayload>(m->AttachPayload(nullptr))->CleanUp();
    // The payload detached above was cleaned up by the test, as the message no longer reaches it.
    // A dump without payload restores to a null payload rather than an empty one.
    const auto bare = FwMesg::DeserializeFwMsg(*FwMesg::SerializeFwMsg(m.get()));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->payload(), nullptr);
    for (const auto& x : {m, back, bare}) x->CleanUp();
}

TEST(FwMesgTest, RefusedSerialisation) {
    MsgEnvGuard env;
    const auto cleaned = FwMesg::CreateMessage(P::ePDontCare, 1006);
    cleaned->CleanUp();
    const IFwMesg apiLike;
    // Three ways to be refused: no message, an IFwMesg that is no FwMesg, and a FwMesg already
    // cleaned up.
    const IFwMesg* rows[] = {nullptr, &apiLike, cleaned.get()};
    for (const auto* r : rows) {
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(FwMesg::SerializeFwMsg(r).has_value());
        EXPECT_EQ(Codes(cap), std::vector<EC>{EC::VFE_00532});
    }
}

TEST(FwMesgTest, DamagedAndForeignDumps) {
    MsgEnvGuard env;
    const auto m = FwMesg::CreateMessage(P::ePDontCare, 1006, 7);
    (void)m->AttachPayload(Payload({{"a", 1}}));
    const Value good = m->_ToValue();
    // Edits a fresh copy of the good value on every call, so a row differs from a restorable dump
    // by its one change and rows don't influence one another.
    auto tampered = [&good](const std::function<void(Value&)>& f_) {
        Value v = good;
        f_(v);
        return *SerDes::SerializeObject(v);
    };
    // Only the first row fails while its bytes are decoded, which adds FE_00046. The other rows
    // decode properly and are refused for their content, hence the single VFE_00535.
    const struct {
        const char* name;
        SerDes::ByteString bytes;
        std::vector<EC> codes;
    } rows[] = {
        {"corrupt bytes", {0xff, 0x00, 0x13}, {EC::FE_00046, EC::VFE_00535}},
        {"a payload", *SerDes::SerializeObject(Payload()->_ToValue()), {EC::VFE_00535}},
        {"a header", *SerDes::SerializeObject(m->fwHeader()->_ToValue()), {EC::VFE_00535}},
        {"foreign class", tampered([](Value& v_) { v_["class"] = "XMessage"; }), {EC::VFE_00535}},
        {"cleaned up", tampered([](Value& v_) { v_["cu"] = true; }), {EC::VFE_00535}},
        {"no number", tampered([](Value& v_) { v_.erase("u"); }), {EC::VFE_00535}},
        {"positive number", tampered([](Value& v_) { v_["u"] = 5; }), {EC::VFE_00535}},
        {"unknown ID kind", tampered([](Value& v_) { v_["h"]["c"]["k"] = "eFloat"; }), {EC::VFE_00535}},
        {"no member", tampered([](Value& v_) { v_["h"]["t"]["v"] = -199; }), {EC::VFE_00535}},
        {"flag bit 8", tampered([](Value& v_) { v_["h"]["bm"] = 8; }), {EC::VFE_00535}},
        {"header field missing", tampered([](Value& v_) { v_["h"].erase("r"); }), {EC::VFE_00535}},
        {"payload not an object", tampered([](Value& v_) { v_["p"]["d"] = Value::array(); }), {EC::VFE_00535}},
        {"payload class", tampered([](Value& v_) { v_["p"]["class"] = "Other"; }), {EC::VFE_00535}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new capture per row keeps the codes of one dump from being counted for the next.
        vlogapi::ReportCapture cap;
        EXPECT_EQ(FwMesg::DeserializeFwMsg(r.bytes), nullptr);
        EXPECT_EQ(Codes(cap), r.codes);
    }

    // Another channel is reported both ways and passes.
    vlogapi::ReportCapture cap;
    // Unlike the rows above, a differing channel doesn't stop the message: restoring reports
    // VFE_00536, serialising it again reports VFE_00533, and both still deliver a result.
    const auto odd = FwMesg::DeserializeFwMsg(
        tampered([](Value& v_) { v_["h"]["ch"] = MsgID(EMessageChannel::eChInterProcess).ToValue(); }));
    ASSERT_NE(odd, nullptr);
    EXPECT_TRUE(FwMesg::SerializeFwMsg(odd.get()).has_value());
    EXPECT_EQ(Codes(cap), (std::vector<EC>{EC::VFE_00536, EC::VFE_00533}));
    odd->CleanUp();
    m->CleanUp();
}

}  // namespace
}  // namespace trte
