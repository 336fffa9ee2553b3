/*
 * Exercises DispatchRegistry, which pairs filters with agents and picks, for a message header, the
 * pairs the message goes to. Filters are compared by value and agents are held weakly, so an entry
 * can outlast its agent or go dead when its filter is cleaned up. Header and agent doubles supply
 * fixed IDs and kinds, and the expected results are lists of filters in registration order. One
 * test holds the receiver index against a plain walk over the targets; the last two run
 * insertions, drops, clean-ups and matches on several threads under a time limit.
 */
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <memory_resource>
#include <optional>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifdispatchagent.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"

namespace trte {
namespace {

// Starts out operating; a test clears op to make _DropInvalidTargets regard the agent as stopped.
struct Agent : IDispAgent {
    std::atomic<bool> op{true};
    bool _isOperating() const override { return op.load(); }
};

// Makes a default filter, so besides naming rcv_ it is also what a broadcast looks for on agents
// of its kind. EXPECT is used because ASSERT returns without a value, which a function with a
// result does not permit.
std::shared_ptr<DispatchFilter> Filter(std::int64_t rcv_) {
    auto f = DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = rcv_});
    EXPECT_NE(f, nullptr);
    return f;
}

TEST(DispatchRegistry, InsertEraseAndRefusals) {
    DispatchRegistry r(false);
    EXPECT_FALSE(r.isTaskRegistry());
    auto a = std::make_shared<Agent>();
    auto b = std::make_shared<Agent>();
    auto f = Filter(1006);
    auto same = Filter(1006);  // equal, distinct object
    auto other = Filter(1007);

    EXPECT_TRUE(r._InsertDispatchFilter(f, a));
    // An entry is identified by the filter's value together with the agent: same equals f, so it
    // is refused for a but taken for b.
    EXPECT_FALSE(r._InsertDispatchFilter(same, a)) << "equal filter for the same agent";
    EXPECT_TRUE(r._InsertDispatchFilter(same, b));
    EXPECT_TRUE(r._InsertDispatchFilter(other, a));
    EXPECT_FALSE(r._InsertDispatchFilter(nullptr, a));
    EXPECT_FALSE(r._InsertDispatchFilter(f, nullptr));
    EXPECT_EQ(r._size(), 3u);

    // Removes the entry that was inserted as f, so the next erase of f finds nothing for a. The
    // equal entry of b stays, and the size goes from 3 to 2.
    EXPECT_TRUE(r._EraseDispatchFilter(same, a)) << "erasure compares filters by value";
    EXPECT_FALSE(r._EraseDispatchFilter(f, a));
    EXPECT_FALSE(r._EraseDispatchFilter(nullptr, a));
    EXPECT_EQ(r._size(), 2u);

    auto gone = Filter(1008);
    gone->CleanUp();
    EXPECT_FALSE(r._InsertDispatchFilter(gone, a));

    r.CleanUp();
    EXPECT_EQ(r._size(), 0u);
    EXPECT_FALSE(r._InsertDispatchFilter(f, a)) << "cleaned-up registry";
    EXPECT_FALSE(r._EraseDispatchFilter(other, a));
}

TEST(DispatchRegistry, DropsTargetsOfGoneOrStoppedAgents) {
    DispatchRegistry r(true);
    EXPECT_TRUE(r.isTaskRegistry());
    auto live = std::make_shared<Agent>();
    auto stopped = std::make_shared<Agent>();
    auto gone = std::make_shared<Agent>();
    ASSERT_TRUE(r._InsertDispatchFilter(Filter(1011), live));
    ASSERT_TRUE(r._InsertDispatchFilter(Filter(1012), stopped));
    ASSERT_TRUE(r._InsertDispatchFilter(Filter(1013), gone));
    stopped->op = false;
    // Gives up the one strong reference. The registry holds agents weakly, as agent.lock() below
    // shows, so the agent is destroyed here while its entry remains.
    gone.reset();
    // One for the stopped agent and one for the destroyed agent; a second call finds nothing more
    // and gives 0.
    EXPECT_EQ(r._DropInvalidTargets(), 2u);
    auto ts = r._targets();
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0].agent.lock(), live);
    EXPECT_EQ(r._DropInvalidTargets(), 0u);
}

// A header with fixed IDs: inter-task, intra-process, no broadcast.
struct Hdr : IFwMesgHeader {
    MsgID t{EMessageType::eTIntraProcess}, ch{EMessageChannel::eChInterTask}, s, r;
    // Cluster and label stay at don't-care, so what decides a match in these tests is the channel,
    // the sender and the receiver.
    Hdr(MsgID ch_, std::int64_t s_, std::int64_t r_) : ch(ch_), s(s_), r(r_) {}
    bool isValid() const override { return true; }
    std::optional<MsgID> typeID() const override { return t; }
    std::optional<MsgID> channelID() const override { return ch; }
    std::optional<MsgID> clusterID() const override { return MsgID(EMessageCluster::eCDontCare); }
    std::optional<MsgID> labelID() const override { return MsgID(EMessageLabel::eLDontCare); }
    std::optional<MsgID> senderID() const override { return s; }
    std::optional<MsgID> receiverID() const override { return r; }
};

// Each filter is matched on every ID but the receiver, then on the receiver;
// a don't-care field matches any ID, a cleaned-up filter none.
TEST(DispatchRegistry, TargetsAreTheFiltersMatchingTheHeader) {
    DispatchRegistry r(true);
    auto a = std::make_shared<Agent>();
    auto b = std::make_shared<Agent>();
    const auto toA = Filter(1006);
    const auto fromAToB = DispatchFilter::CreateDispatchFilter({.senderID_ = 1006, .receiverID_ = 1007});
    const auto anyToB = DispatchFilter::CreateDispatchFilter();  // receiver and sender don't care
    // Equal to toA but paired with b, so the registry takes it. It is cleaned up after the
    // insertion, which leaves an entry that matches nothing; otherwise the first case would list
    // it too.
    const auto gone = Filter(1006);
    ASSERT_TRUE(fromAToB && anyToB);
    for (const auto& [f, ag] : {std::pair{toA, a}, {fromAToB, b}, {anyToB, b}, {gone, b}})
        ASSERT_TRUE(r._InsertDispatchFilter(f, ag));
    gone->CleanUp();

    const MsgID inter(EMessageChannel::eChInterTask), intra(EMessageChannel::eChIntraTask);
    struct Case {
        MsgID ch;
        std::int64_t s, r;
        std::vector<std::shared_ptr<DispatchFilter>> want;
    };
    // Sender 1007 to receiver 1006 fits toA, which takes any sender, and anyToB, but not fromAToB,
    // which wants sender 1006. In the third case receiver 1007 fits fromAToB but sender 1008 does
    // not, so anyToB is alone.
    const std::vector<Case> cases{
        {inter, 1007, 1006, {toA, anyToB}},
        {inter, 1006, 1007, {fromAToB, anyToB}},
        {inter, 1008, 1007, {anyToB}},
        {intra, 1006, 1006, {}},  // no filter takes the channel
    };
    for (const auto& c : cases) {
        const Hdr h(c.ch, c.s, c.r);
        const auto got = r._GetAllDispatchTargets(h);
        // An empty list and no list differ: a working registry answers with a list even when
        // nothing matches, a cleaned-up one with none at all.
        ASSERT_TRUE(got);
        std::vector<std::shared_ptr<DispatchFilter>> fs;
        for (const auto& t : *got) fs.push_back(t.filter);
        EXPECT_EQ(fs, c.want) << "sender " << c.s << ", receiver " << c.r;
    }
    r.CleanUp();
    EXPECT_FALSE(r._GetAllDispatchTargets(Hdr(inter, 1007, 1006))) << "cleaned-up registry";
    for (const auto& f : {toA, fromAToB, anyToB}) f->CleanUp();
}

// A broadcast reaches, in registration order, the default filters of the
// agents of its kind and every filter that takes its receiver ID, but never
// its sender's agent (self messaging is off).
struct KindAgent : Agent {
    KindAgent(bool bFw_, std::int64_t tid_) : bFw(bFw_), tid(tid_) {}
    // The two kinds exclude each other in this double. tid is what identifies the agent as a
    // message's sender, so it has to equal the sender ID used in the headers.
    bool _isFwAgent() const override { return bFw; }
    bool _isXTaskAgent() const override { return !bFw; }
    std::optional<std::int64_t> _agentTaskID() const override { return tid; }
    bool bFw;
    std::int64_t tid;
};
enum class Kind { eNone, eGlobal, eFw, eXTask };

TEST(DispatchRegistry, BroadcastTargetsByAgentKindWithoutTheSender) {
    struct BcHdr : Hdr {
        Kind k;
        BcHdr(Kind k_, std::int64_t s_, std::int64_t r_) : Hdr(MsgID(EMessageChannel::eChInterTask), s_, r_), k(k_) {}
        bool isBroadcastMsg() const override { return k != Kind::eNone; }
        bool isGlobalBroadcastMsg() const override { return k == Kind::eGlobal; }
        bool isFwBroadcastMsg() const override { return k == Kind::eFw; }
        bool isXTaskBroadcastMsg() const override { return k == Kind::eXTask; }
    };
    DispatchRegistry r(true);
    const auto fw = std::make_shared<KindAgent>(true, 1002);
    const auto xa = std::make_shared<KindAgent>(false, 501001);
    const auto xb = std::make_shared<KindAgent>(false, 501002);
    const auto defFw = Filter(1002), defXa = Filter(501001), defXb = Filter(501002);
    // Belongs to the framework agent but takes any receiver, which separates a choice by agent
    // kind from a choice by receiver.
    const auto anyToFw = DispatchFilter::CreateDispatchFilter();  // receiver and sender don't care
    ASSERT_NE(anyToFw, nullptr);
    for (const auto& [f, ag] : std::vector<std::pair<std::shared_ptr<DispatchFilter>, std::shared_ptr<KindAgent>>>{
             {defFw, fw}, {defXa, xa}, {defXb, xb}, {anyToFw, fw}})
        ASSERT_TRUE(r._InsertDispatchFilter(f, ag));

    struct Case {
        Kind k;
        std::int64_t s, r;
        std::vector<std::shared_ptr<DispatchFilter>> want;
    };
    // With this receiver a default filter can be chosen by its agent's kind alone, not because it
    // names the receiver.
    const std::int64_t kNoTask = 9;  // a receiver ID no default filter has
    // The global broadcast from 501001 skips defXa, the sender's own. The eXTask broadcast from
    // 501002 still gives anyToFw, which takes the receiver ID whatever its agent's kind. In the
    // fifth row defXa fits twice, by kind and by receiver 501001, yet is listed once, and anyToFw
    // is left out because its agent 1002 is the sender.
    const std::vector<Case> cases{
        {Kind::eGlobal, 501001, kNoTask, {defFw, defXb, anyToFw}},
        {Kind::eFw, 501001, kNoTask, {defFw, anyToFw}},
        {Kind::eXTask, 501002, kNoTask, {defXa, anyToFw}},
        {Kind::eXTask, 1002, kNoTask, {defXa, defXb}},
        {Kind::eGlobal, 1002, 501001, {defXa, defXb}},
        {Kind::eNone, 1002, 501002, {defXb, anyToFw}},  // a plain message also to its sender's agent
    };
    for (const auto& c : cases) {
        const auto got = r._GetAllDispatchTargets(BcHdr(c.k, c.s, c.r));
        ASSERT_TRUE(got);
        std::vector<std::shared_ptr<DispatchFilter>> fs;
        for (const auto& t : *got) fs.push_back(t.filter);
        EXPECT_EQ(fs, c.want) << "kind " << static_cast<int>(c.k) << ", sender " << c.s;
    }
    r.CleanUp();
    for (const auto& f : {defFw, defXa, defXb, anyToFw}) f->CleanUp();
}

// A header of any IDs but the type and the don't-care cluster and label: a
// receiver or none, a broadcast kind, or not valid.
struct AnyHdr : IFwMesgHeader {
    bool bValid = true;
    MsgID ch{EMessageChannel::eChInterTask};
    std::optional<MsgID> s, r;
    Kind k = Kind::eNone;
    bool isValid() const override { return bValid; }
    bool isBroadcastMsg() const override { return k != Kind::eNone; }
    bool isGlobalBroadcastMsg() const override { return k == Kind::eGlobal; }
    bool isFwBroadcastMsg() const override { return k == Kind::eFw; }
    bool isXTaskBroadcastMsg() const override { return k == Kind::eXTask; }
    std::optional<MsgID> typeID() const override { return MsgID(EMessageType::eTIntraProcess); }
    std::optional<MsgID> channelID() const override { return ch; }
    std::optional<MsgID> clusterID() const override { return MsgID(EMessageCluster::eCDontCare); }
    std::optional<MsgID> labelID() const override { return MsgID(EMessageLabel::eLDontCare); }
    std::optional<MsgID> senderID() const override { return s; }
    std::optional<MsgID> receiverID() const override { return r; }
};

// The indexed selection gives what the walk over every target gives, in the
// same order, for each registry and header: filters naming the receiver (by
// value, whatever the ID's kind) interleaved with filters taking any,
// repeated receivers, null and cleaned-up filters (before and after the
// index was made), broadcasts, headers without receiver and invalid ones.
TEST(DispatchRegistry, IndexedSelectionIsTheWalk) {
    using Tg = DispatchRegistry::Target;
    using P = EMessagePeer;
    dispatchfilter::SetNegativeFiltersSwitch([] { return true; });  // a filter naming a broadcast receiver
    const auto fw = std::make_shared<KindAgent>(true, 1006);
    const auto xa = std::make_shared<KindAgent>(false, 1007);
    const auto xb = std::make_shared<KindAgent>(false, 501001);
    const auto mk = [](const DispatchFilterArgs& a_) {
        auto f = DispatchFilter::CreateDispatchFilter(a_);
        EXPECT_NE(f, nullptr);
        return f;
    };
    const auto def1006 = Filter(1006), def1006b = Filter(1006), def1007 = Filter(1007), def501001 = Filter(501001);
    const auto any = mk({});
    const auto anyFrom1006 = mk({.senderID_ = 1006});
    const auto from1006To1007 = mk({.senderID_ = 1006, .receiverID_ = 1007});
    // The same number 1006 under another kind of ID. An index keyed by kind and value would lose
    // this filter for a header whose receiver is the plain 1006.
    const auto appTo1006 = mk({.receiverID_ = MsgID::AppMember("Peer", 1006)});
    const auto toRoot = mk({.receiverID_ = P::ePFwRoot});
    const auto toXTaskBc = mk({.receiverID_ = P::ePXTaskBroadcast});
    // goneBefore is dead when the index is made, goneAfter and goneAny die later. An index may
    // thus hold dead filters, both among those naming a receiver and among those taking any, and
    // the selection has to check them anew.
    const auto goneBefore = Filter(1006), goneAfter = Filter(1006), goneAny = mk({});
    // The verdict on a filter falls when it is made, so the switch can go off before the
    // selections run.
    dispatchfilter::SetNegativeFiltersSwitch({});
    goneBefore->CleanUp();

    std::vector<std::shared_ptr<DispatchFilter>> idleDefs;
    std::vector<std::shared_ptr<KindAgent>> idleAgents;
    std::vector<Tg> many;
    // Filters for receivers 501100 to 501163; one header names the last of them, and none names
    // another. idleAgents keeps the agents alive, as a target refers to its agent weakly.
    for (std::int64_t i = 0; i < 64; ++i) {
        idleDefs.push_back(Filter(501100 + i));
        idleAgents.push_back(std::make_shared<KindAgent>(false, 501100 + i));
        many.push_back({idleDefs.back(), idleAgents.back(), nullptr});
    }
    // def1006 lands behind 32 idle filters and any goes to the end, so a named hit and an
    // any-receiver hit lie far apart and still have to come out in order.
    many.insert(many.begin() + 32, Tg{def1006, fw, nullptr});
    many.push_back({any, xb, nullptr});

    // The order of this list matters: goneAny is still alive for the second registry and is
    // cleaned up when the third is reached.
    const std::vector<std::vector<Tg>> registries{
        {},
        {{any, xb, nullptr}, {anyFrom1006, xa, nullptr}, {goneAny, xa, nullptr}},
        {{def1006, fw, nullptr},
         {any, xb, nullptr},
         {nullptr, xa, nullptr},
         {from1006To1007, xb, nullptr},
         {goneBefore, xa, nullptr},
         {def1007, xa, nullptr},
         {appTo1006, xb, nullptr},
         {goneAfter, xa, nullptr},
         {anyFrom1006, fw, nullptr},
         {toXTaskBc, xb, nullptr},
         {toRoot, fw, nullptr},
         {def1006b, xa, nullptr},
         {def501001, xb, nullptr},
         {goneAny, fw, nullptr}},
        many,
    };
    const auto hdr = [](std::optional<MsgID> s_, std::optional<MsgID> r_, Kind k_ = Kind::eNone) {
        AnyHdr h;
        h.s = s_;
        h.r = r_;
        h.k = k_;
        return h;
    };
    std::vector<AnyHdr> headers{
        hdr(1007, 1006),
        hdr(1006, 1006),
        hdr(1006, 1007),
        hdr(1007, 1007),
        hdr(1006, 501001),
        hdr(1007, 501163),
        hdr(1006, 1008),
        hdr(1006, MsgID(P::ePFwRoot)),
        hdr(1007, std::nullopt),
        hdr(std::nullopt, 1006),
        hdr(1006, MsgID(P::ePDontCare)),
        hdr(1006, MsgID(P::ePXTaskBroadcast)),  // not flagged a broadcast: the unicast path
        hdr(1006, MsgID(P::ePGlobalBroadcast), Kind::eGlobal),
        hdr(1007, MsgID(P::ePXTaskBroadcast), Kind::eXTask),
        hdr(501001, MsgID(P::ePFwBroadcast), Kind::eFw),
        hdr(1006, 1007, Kind::eGlobal),
    };
    headers.push_back(hdr(1007, 1006));
    headers.back().ch = MsgID(EMessageChannel::eChIntraTask);
    headers.push_back(hdr(1007, 1006));
    headers.back().bValid = false;

    std::pmr::vector<const Tg*> walked, indexed;
    std::size_t nSelected = 0;
    for (std::size_t ri = 0; ri < registries.size(); ++ri) {
        const DispatchRegistry::TargetIndex ix(registries[ri]);
        if (ri == 2) {
            // Valid when indexed, cleaned up before the selection.
            goneAfter->CleanUp();
            goneAny->CleanUp();
        }
        // The walk uses the index's own targets instead of registries[ri], so both results point
        // into the same storage and can be compared as addresses.
        const auto& ts = ix.targets();
        for (std::size_t hi = 0; hi < headers.size(); ++hi) {
            DispatchRegistry::_SelectDispatchTargets(ts, headers[hi], walked);
            DispatchRegistry::_SelectDispatchTargets(ix, headers[hi], indexed);
            EXPECT_EQ(indexed, walked) << "registry " << ri << ", header " << hi;
            nSelected += walked.size();
        }
        if (ri == 2) {
            // Interleaved in registration order: named, any, named by another kind, named again.
            DispatchRegistry::_SelectDispatchTargets(ix, headers[0], indexed);
            // Header 0 goes from 1007 to 1006. Targets 0 and 11 name 1006, target 6 names it
            // through AppMember, and target 1 takes any receiver. Target 8 wants sender 1006, and
            // targets 4 and 7 named 1006 but are cleaned up by now.
            const std::pmr::vector<const Tg*> want{&ts[0], &ts[1], &ts[6], &ts[11]};
            EXPECT_EQ(indexed, want);
        }
    }
    // Two selections that both found nothing would agree as well, so the total has to show that
    // there were hits.
    EXPECT_GT(nSelected, headers.size()) << "the table selects something";
    for (const auto& f :
         {def1006, def1006b, def1007, def501001, any, anyFrom1006, from1006To1007, appTo1006, toRoot, toXTaskBc})
        f->CleanUp();
    for (const auto& f : idleDefs) f->CleanUp();
}

// Insertions and erasures on other threads while the owner drops targets.
TEST(DispatchRegistry, ConcurrentChangesAndDrops) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [] {
        DispatchRegistry r;
        std::vector<std::shared_ptr<DispatchFilter>> fs;
        for (int i = 0; i < 4; ++i) fs.push_back(Filter(1100 + i));
        std::atomic<bool> stop{false};
        std::thread dropper([&] {
            while (!stop.load()) (void)r._DropInvalidTargets();
        });
        std::vector<std::thread> ws;
        for (int t = 0; t < 4; ++t) {
            ws.emplace_back([&, t] {
                // Each thread has a filter and an agent of its own, and the agent lives and
                // operates throughout the loop. Its entry is therefore valid at any moment: a drop
                // in between may not take it, and the erase has to succeed.
                auto own = std::make_shared<Agent>();
                for (int i = 0; i < 200; ++i) {
                    EXPECT_TRUE(r._InsertDispatchFilter(fs[t], own));
                    EXPECT_TRUE(r._EraseDispatchFilter(fs[t], own));
                }
            });
        }
        for (auto& w : ws) w.join();
        // Set after the writers are joined, so that the drops compete with them to the end.
        stop = true;
        dropper.join();
        EXPECT_EQ(r._size(), 0u);
        r.CleanUp();
    });
}

// A filter cleaned up on another thread while messages are matched: each
// match sees it whole or not at all, and none after the clean-up returned.
TEST(DispatchRegistry, FilterCleanedUpWhileMatched) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [] {
        DispatchRegistry r(true);
        auto a = std::make_shared<Agent>();
        const Hdr h(MsgID(EMessageChannel::eChInterTask), 1007, 1006);
        for (int round = 0; round < 50; ++round) {
            const auto f = Filter(1006);
            ASSERT_TRUE(r._InsertDispatchFilter(f, a));
            // Becomes true after CleanUp has returned. While it is false, nothing is known about
            // how far the clean-up has got.
            std::atomic<bool> bCleaned{false};
            std::thread cleaner([&] {
                f->CleanUp();
                bCleaned = true;
            });
            for (bool bDone = false; !bDone;) {
                // Read before the match: if it is true here, the match starts after the clean-up
                // returned and has to be empty. Read afterwards, it would blame a match that had
                // begun earlier. The loop ends after one match made with bDone true.
                bDone = bCleaned.load();
                const auto got = r._GetAllDispatchTargets(h);
                // No assertion returns here while the cleaner runs.
                EXPECT_TRUE(got);
                // Leaves the loop and not the function, because destroying the cleaner thread
                // before its join would terminate the program.
                if (!got) break;
                // Entries of earlier rounds are not removed by the erase below, since their
                // filters equal nothing any more, but they match nothing either, so one hit is the
                // most.
                EXPECT_LE(got->size(), 1u);
                if (got->empty()) continue;
                EXPECT_FALSE(bDone) << "matched after its clean-up";
                EXPECT_EQ(got->front().filter, f);
            }
            cleaner.join();
            EXPECT_FALSE(r._EraseDispatchFilter(f, a)) << "a cleaned-up filter equals nothing";
        }
        r.CleanUp();
    });
}

}  // namespace
}  // namespace trte
