// Tests of the dispatcher's back-log: the retry map, the back-log item and
// the cycle that delivers back-logged messages again.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"
#include "svcdisp_fixture.hpp"

namespace trte {
namespace {

using namespace svcdisptest;

// ---------------------------------------------------------------------------
// Retry map and back-log item
// ---------------------------------------------------------------------------

TEST(DeliveryRetryMap, WithoutDictionary) {
    RetryMap m(9);
    EXPECT_FALSE(m._IsThresholdReached(5));
    m._RemoveTask(5);
    EXPECT_EQ(m._UpdateMapByList({5}), std::nullopt);
    EXPECT_EQ(m._map(), nullptr);
    EXPECT_FALSE(m._UpdateMap(std::nullopt));
    EXPECT_EQ(m._map(), nullptr);
    EXPECT_FALSE(m._IsThresholdReached(std::nullopt));
    EXPECT_FALSE(m._UpdateMap(5));
    ASSERT_NE(m._map(), nullptr);
    EXPECT_EQ(*m._map(), (Dict{{5, 1}}));
    m.CleanUp();
    EXPECT_EQ(m._maxRetry(), std::nullopt);
    m.CleanUp();
}

TEST(DeliveryRetryMap, WarnsOnceAtTheThreshold) {
    struct Case {
        const char* name;
        std::int64_t threshold;
        bool bWarn;
        int calls;
        std::vector<bool> results;
        std::size_t warnings;
    };
    const std::vector<Case> cases = {
        {"ninth call reaches 9", 9, true, 10, {false, false, false, false, false, false, false, false, true, true}, 1},
        {"without warning", 9, false, 9, {false, false, false, false, false, false, false, false, true}, 0},
        {"threshold 1", 1, true, 1, {true}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RetryMap m(c.threshold);
        ReportCapture cap;
        std::vector<bool> got;
        for (int i = 0; i < c.calls; ++i) got.push_back(m._UpdateMap(5, c.bWarn));
        EXPECT_EQ(got, c.results);
        EXPECT_EQ(cap.Count(), c.warnings);
    }
    RetryMap m(9);
    for (int i = 0; i < 9; ++i) (void)m._UpdateMap(5);
    m._RemoveTask(5);
    EXPECT_FALSE(m._UpdateMap(5));
    EXPECT_EQ(*m._map(), (Dict{{5, 1}}));
}

TEST(DeliveryRetryMap, PassesOverASharedDictionary) {
    auto dict = std::make_shared<Dict>(Dict{{7, 0}, {8, 2}});
    RetryMap m(3, dict);
    EXPECT_EQ(m._UpdateMapByList({7, 8}), (std::vector<std::int64_t>{8}));
    EXPECT_EQ(*dict, (Dict{{7, 1}, {8, 3}}));
    EXPECT_EQ(m._UpdateMapByList({7}), std::nullopt);
    EXPECT_EQ(*dict, (Dict{{7, 2}}));
    EXPECT_EQ(m._UpdateMapByList({7, 9}), (std::vector<std::int64_t>{7}));
    EXPECT_EQ(*dict, (Dict{{7, 3}}));  // 9 is not added
    EXPECT_EQ(m._UpdateMapByList({}), std::nullopt);
    EXPECT_TRUE(dict->empty());
    dict->emplace_back(4, 0);
    m.CleanUp();
    EXPECT_TRUE(dict->empty());
}

struct ItemFixture {
    std::shared_ptr<Agent> a = std::make_shared<Agent>(11), b = std::make_shared<Agent>(12);
    SvcDispatcher::Target ta{nullptr, a, nullptr}, tb{nullptr, b, nullptr};
    std::shared_ptr<Dict> dict = std::make_shared<Dict>(Dict{{11, 0}, {12, 2}});
    std::shared_ptr<SvcDispatcher::TargetList> tl = std::make_shared<SvcDispatcher::TargetList>(SvcDispatcher::TargetList{ta, tb});
    int rebuilds = 0;
    std::shared_ptr<IFwMesg> rebuilt;
    std::shared_ptr<Item> Make() {
        return std::make_shared<Item>(false, 42, std::make_shared<IFwMesg>(), tl, dict, PushMessageArgs{},
                                      [this](bool, std::optional<std::int64_t>, const MsgDump&, const PushMessageArgs&) {
                                          ++rebuilds;
                                          return rebuilt;
                                      });
    }
    static std::shared_ptr<SvcDispatcher::TargetList> L(std::initializer_list<SvcDispatcher::Target> t_) {
        return std::make_shared<SvcDispatcher::TargetList>(t_);
    }
};

bool SameTargets(const SvcDispatcher::TargetList& l_, const std::vector<std::shared_ptr<Agent>>& a_) {
    if (l_.size() != a_.size()) return false;
    for (std::size_t i = 0; i < l_.size(); ++i) {
        if (l_[i].agent.lock() != a_[i]) return false;
    }
    return true;
}

TEST(DispBackLogItem, RebuildOnceAndRetryPasses) {
    MsgEnvGuard env;
    ItemFixture fx;
    auto it = fx.Make();
    EXPECT_EQ(it->_retryCount(), 1);
    EXPECT_FALSE(it->_isMaxRetryCountReached());
    EXPECT_EQ(it->_dispatchTargets(), fx.tl);
    EXPECT_EQ(it->_msgUID(), 42);

    // A failed rebuild is tried again; a made one is kept.
    EXPECT_EQ(it->_message(), nullptr);
    fx.rebuilt = FwMesg::CreateMessage(P::ePDontCare, 1006);
    EXPECT_EQ(it->_message(), fx.rebuilt);
    EXPECT_EQ(it->_message(), fx.rebuilt);
    EXPECT_EQ(fx.rebuilds, 2);

    auto first = it->_dispatchTargets();
    auto r1 = it->_UpdateDispTargetList(ItemFixture::L({fx.ta, fx.tb}));
    ASSERT_TRUE(r1.has_value());
    EXPECT_TRUE(SameTargets(*r1, {fx.b}));
    EXPECT_TRUE(SameTargets(*it->_dispatchTargets(), {fx.a}));
    EXPECT_TRUE(first->empty());
    EXPECT_EQ(it->_UpdateDispTargetList(ItemFixture::L({fx.ta})), std::nullopt);
    auto r3 = it->_UpdateDispTargetList(ItemFixture::L({fx.ta}));
    ASSERT_TRUE(r3.has_value());
    EXPECT_TRUE(SameTargets(*r3, {fx.a}));
    EXPECT_EQ(it->_dispatchTargets(), nullptr);

    it->CleanUp();
    EXPECT_EQ(it->_message(), nullptr);
    EXPECT_FALSE(it->_isMaxRetryCountReached());
    EXPECT_FALSE(fx.rebuilt->isValid());  // the item owned the rebuilt message
    EXPECT_TRUE(fx.dict->empty());
    it->CleanUp();
}

TEST(DispBackLogItem, RetryCounterAndEmptyPass) {
    ItemFixture fx;
    auto it = fx.Make();
    auto held = it->_dispatchTargets();
    std::vector<bool> got;
    for (int i = 0; i < 3; ++i) got.push_back(it->_UpdateRetryCounter(held));
    EXPECT_EQ(got, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(it->_retryCount(), 4);
    EXPECT_TRUE(it->_isMaxRetryCountReached());
    EXPECT_EQ(held->size(), 2u);
    EXPECT_EQ(it->_UpdateDispTargetList(ItemFixture::L({})), std::nullopt);
    EXPECT_EQ(it->_dispatchTargets(), nullptr);
    EXPECT_TRUE(fx.dict->empty());
    it->CleanUp();
    EXPECT_EQ(fx.rebuilds, 0);
}

// ---------------------------------------------------------------------------
// Back-log cycle
// ---------------------------------------------------------------------------

TEST_F(SvcDispTest, CycleDeliversOldestFirst) {
    MakeDisp();
    auto a = AddAgent(1006);
    auto m7 = Msg(), m3 = Msg(), m5 = Msg();
    // Created 7, 3, 5 in that order of age: m7 oldest. Queue them newest first.
    a->script.push_back(X::NOK());
    ASSERT_TRUE(d->_DispatchMessage(m5));
    ASSERT_TRUE(d->_DispatchMessage(m3));
    ASSERT_TRUE(d->_DispatchMessage(m7));
    EXPECT_EQ(d->_backLogSize(), 3);
    EXPECT_TRUE(d->_RunExecutable());
    EXPECT_EQ(a->uids, (std::vector<std::int64_t>{*m7->uniqueID(), *m3->uniqueID(), *m5->uniqueID()}));
    EXPECT_EQ(d->_backLogSize(), 0);
    EXPECT_TRUE(d->_pendingTasks().empty());
}

// A back-logged message is pushed again only while its receiver has room:
// its three attempts go to pushes that could succeed, the sender's refused
// push spends none; three refused with room give it up, named.
TEST_F(SvcDispTest, CycleRetriesUntilTheItemsLimit) {
    MakeDisp();
    auto a = AddAgent(1006);
    for (int i = 0; i < 4; ++i) a->script.push_back(X::NOK());
    auto m = Msg();
    ASSERT_TRUE(d->_DispatchMessage(m));
    ReportCapture cap;
    a->room = false;
    for (int k = 0; k < 20; ++k) EXPECT_TRUE(d->_RunExecutable());
    EXPECT_EQ(a->NumPushes(), 1u);
    a->room = true;
    EXPECT_TRUE(d->_RunExecutable());
    EXPECT_TRUE(d->_RunExecutable());
    EXPECT_EQ(d->_backLogSize(), 1);
    EXPECT_EQ(d->_pendingTasks(), (std::vector<std::int64_t>{1006}));
    EXPECT_EQ(ReportsWith(cap, UidPart(m)), 0u);
    EXPECT_TRUE(d->_RunExecutable());  // third refusal with room: given up, named
    EXPECT_EQ(d->_backLogSize(), 0);
    EXPECT_EQ(ReportsWith(cap, UidPart(m)), 1u);
    EXPECT_TRUE(cap.Has(E::UE_00153));
    EXPECT_EQ(a->NumPushes(), 4u);
    EXPECT_TRUE(d->_RunExecutable());
    EXPECT_TRUE(d->_pendingTasks().empty());
}

// Once a receiver refused a message in a cycle, its later messages wait:
// none overtakes it, and none spends an attempt while it waits.
TEST_F(SvcDispTest, CycleKeepsEachReceiversOrder) {
    MakeDisp();
    auto a = AddAgent(1006);
    a->script.push_back(X::NOK());
    std::vector<std::int64_t> uids;
    for (int i = 0; i < 4; ++i) {
        auto m = Msg();
        ASSERT_TRUE(d->_DispatchMessage(m));  // the first refused, the rest behind it
        uids.push_back(*m->uniqueID());
    }
    ASSERT_EQ(d->_backLogSize(), 4);
    a->script = {X::OK(), X::NOK(), X::OK(), X::OK()};
    EXPECT_TRUE(d->_RunExecutable());
    EXPECT_EQ(a->uids, (std::vector<std::int64_t>{uids[0]}));
    EXPECT_EQ(a->NumPushes(), 3u);  // the third and fourth message were not pushed
    EXPECT_EQ(d->_pendingTasks(), (std::vector<std::int64_t>{1006}));
    EXPECT_TRUE(d->_RunExecutable());
    EXPECT_EQ(a->uids, uids);
    EXPECT_EQ(d->_backLogSize(), 0);
}

// A receiver whose queue stays full keeps what waits for it, in order,
// however many cycles pass: none is pushed, none is given up. One that
// handles nothing meanwhile counts as stalled after nine cycles (warned
// once); one that goes on handling what it took does not.
TEST_F(SvcDispTest, ReceiverWithoutRoomKeepsItsBackLog) {
    struct Case {
        const char* name;
        bool bHandles;
    };
    for (const auto& c : {Case{"handles nothing", false}, Case{"handles what it took", true}}) {
        SCOPED_TRACE(c.name);
        MakeDisp();
        auto a = AddAgent(1006);
        a->script.push_back(X::NOK());
        std::vector<std::int64_t> uids;
        for (int i = 0; i < 30; ++i) {
            auto m = Msg();
            ASSERT_TRUE(d->_DispatchMessage(m));
            uids.push_back(*m->uniqueID());
        }
        a->room = false;
        ReportCapture cap;
        for (int k = 0; k < 40; ++k) {
            if (c.bHandles) ++a->handled;
            EXPECT_TRUE(d->_RunExecutable());
        }
        EXPECT_EQ(d->_backLogSize(), 30);
        EXPECT_EQ(a->NumPushes(), 1u);
        EXPECT_FALSE(cap.Has(E::UE_00153));
        EXPECT_EQ(ReportsWith(cap, "Delivery retry threshold 9 reached for the agent of task 1006."),
                  c.bHandles ? 0u : 1u);
        a->room = true;
        EXPECT_TRUE(d->_RunExecutable());
        EXPECT_EQ(a->uids, uids);
        EXPECT_EQ(d->_backLogSize(), 0);
        EXPECT_EQ(cap.Count(), c.bHandles ? 0u : 1u);
        d->CleanUp();
        d.reset();
        agents.clear();
    }
}

// A back-logged message (its dispatch answered true) that the cycle cannot
// deliver any more is named by its unique ID, its receiver (also one whose
// agent is already gone) by its task name and UID with what it misses.
// A broadcast names only the receiver that missed it.
TEST_F(SvcDispTest, CycleNamesWhatItGivesUp) {
    struct Case {
        const char* name;
        std::function<void(std::shared_ptr<Agent>& a_)> prepare;
        std::string report;  // besides the unique ID
        bool bNamed;         // the receiver is named with what it misses
        bool bBroadcast = false;
    };
    const auto gone = [this](std::shared_ptr<Agent>& a_) {
        std::erase(agents, a_);
        a_.reset();
    };
    const std::vector<Case> cases = {
        {"not operating any more", [](auto& a_) { a_->operating = false; }, "The agent of task 1006 does not operate",
         true},
        {"push aborted", [](auto& a_) { a_->script.push_back(X::Abort()); }, "The agent of task 1006 refused message",
         true},
        {"push refused by a task that stops meanwhile",
         [](auto& a_) {
             a_->script.push_back(X::NOK());
             a_->onPush = [a = a_.get()] { a->operating = false; };
         },
         "The agent of task 1006 does not operate", true},
        {"agent gone before the cycle", gone, "A dispatch target is no longer valid", true},
        {"broadcast, one receiver's agent gone", gone, "A dispatch target is no longer valid", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bBroadcast) env.tm->byID[1008] = testsupport::FakeTaskMngr::Identity(1008, true, false);
        MakeDisp();
        auto a = AddAgent(1006);
        auto other = c.bBroadcast ? AddAgent(1008) : nullptr;
        a->script.push_back(X::NOK());
        auto m = c.bBroadcast ? std::shared_ptr<FwMesg>(FwMesg::CreateMessage(P::ePDontCare, P::ePXTaskBroadcast, 7))
                              : Msg();
        ASSERT_TRUE(d->_DispatchMessage(m));
        ASSERT_EQ(d->_backLogSize(), 1);
        c.prepare(a);
        ReportCapture cap;
        EXPECT_TRUE(d->_RunExecutable());
        EXPECT_EQ(d->_backLogSize(), 0);
        if (a) {
            EXPECT_TRUE(a->uids.empty());
        }
        if (other) {
            EXPECT_EQ(other->uids, std::vector<std::int64_t>{*m->uniqueID()});
        }
        EXPECT_EQ(ReportsWith(cap, c.report), 1u);
        EXPECT_EQ(ReportsWith(cap, UidPart(m)), 1u);
        EXPECT_EQ(ReportsWith(cap, "takes no messages"), c.bNamed ? 1u : 0u);
        if (c.bNamed) {
            EXPECT_EQ(ReportsWith(cap, "Task Rx1006 (1006) takes no messages: 1 back-logged messages are not "
                                       "delivered to it, unique IDs: " +
                                           std::to_string(*m->uniqueID()) + "."),
                      1u);
        }
        d->CleanUp();
        d.reset();
        agents.clear();
    }
}

// What the back-log holds when the dispatcher stops delivering is given up
// with its unique IDs: at the first cycle under the state marker, or by the
// clean-up when no cycle came.
TEST_F(SvcDispTest, BackLogLeftAtTheStopIsNamed) {
    struct Case {
        const char* name;
        bool bMarker;
        bool bGone = false;  // the receiver's agent is gone first: named all the same
        bool bTaskGone = false;  // its agent stays, its task is gone first: named all the same
    };
    for (const auto& c : {Case{"state marker armed", true}, Case{"clean-up", false},
                          Case{"state marker armed, receiver gone", true, true},
                          Case{"state marker armed, receiver's task gone", true, false, true},
                          Case{"clean-up, receiver's task gone", false, false, true}}) {
        SCOPED_TRACE(c.name);
        MakeDisp();
        auto a = AddAgent(1006);
        a->script.push_back(X::NOK());
        std::vector<std::int64_t> uids;
        for (int i = 0; i < 3; ++i) {
            auto m = Msg();
            ASSERT_TRUE(d->_DispatchMessage(m));
            uids.push_back(*m->uniqueID());
        }
        ASSERT_EQ(d->_backLogSize(), 3);
        if (c.bGone) {
            agents.clear();
            a.reset();
        }
        if (c.bTaskGone) a->taskGone = true;
        ReportCapture cap;
        if (c.bMarker) {
            d->_fwSSM()->_HMDrsBB(false);
            EXPECT_FALSE(d->_RunExecutable());
            EXPECT_EQ(d->_backLogSize(), 0);
        }
        d->CleanUp();
        d.reset();
        agents.clear();
        const auto [lo, hi] = std::minmax_element(uids.begin(), uids.end());
        const auto range = std::to_string(*lo) + ".." + std::to_string(*hi);
        EXPECT_EQ(ReportsWith(cap, "3 back-logged messages for the tasks 1006 were dropped as the dispatcher "
                                       "stopped, unique IDs: " +
                                       range + "."),
                  1u);
        EXPECT_EQ(cap.Count(), 1u);
        if (a) {
            EXPECT_TRUE(a->uids.empty());
        }
    }
    // A broadcast that waits for some of its receivers names those, also one
    // whose task is gone first.
    env.tm->byID[1008] = testsupport::FakeTaskMngr::Identity(1008, true, false);
    env.tm->byID[1009] = testsupport::FakeTaskMngr::Identity(1009, true, false);
    for (const bool bTaskGone : {false, true}) {
        SCOPED_TRACE(bTaskGone ? "broadcast, a waiting receiver's task gone" : "broadcast");
        MakeDisp();
        auto a = AddAgent(1006);
        auto b = AddAgent(1008);
        auto e = AddAgent(1009);
        b->script.push_back(X::NOK());
        e->script.push_back(X::NOK());
        auto bc = FwMesg::CreateMessage(P::ePDontCare, P::ePXTaskBroadcast, 7);
        ASSERT_TRUE(d->_DispatchMessage(bc));
        ASSERT_EQ(d->_backLogSize(), 1);
        if (bTaskGone) b->taskGone = true;
        ReportCapture cap;
        d->_fwSSM()->_HMDrsBB(false);
        EXPECT_FALSE(d->_RunExecutable());
        EXPECT_EQ(ReportsWith(cap,
                              "1 back-logged messages for the tasks 1008, 1009 were dropped as the dispatcher "
                              "stopped, unique IDs: " +
                                  std::to_string(*bc->uniqueID()) + "."),
                  1u);
        EXPECT_EQ(a->uids.size(), 1u);
        d->CleanUp();
        d.reset();
        agents.clear();
    }
}

// A give-up made by the cycle is a user error; when the dispatcher's task
// takes none (it ceases, and may drop the error unprinted), or begins to
// cease during the request, a warning follows the error. What the stop
// drops is a user error too.
TEST_F(SvcDispTest, GiveUpReportsReachTheLogWhateverTheTaskTakes) {
    struct Case {
        const char* name;
        std::vector<bool> answers;  // of the task, one per check
        std::size_t nErrors;
        std::size_t nWarnings;
    };
    const std::vector<Case> cases = {
        {"takes user errors", {true, true}, 1, 0},
        {"ceasing", {false}, 1, 1},
        {"begins to cease during the request", {true, false}, 1, 1},
    };
    const auto count = [](const ReportCapture& cap_, const std::string& part_, std::size_t& nErrors_,
                          std::size_t& nWarnings_) {
        nErrors_ = nWarnings_ = 0;
        for (const auto& r : cap_.Records()) {
            if (!r.msg || r.msg->find(part_) == std::string::npos) continue;
            nErrors_ += r.errCode == E::UE_00153;
            nWarnings_ += r.func == "LogWarning";
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDisp();
        auto a = AddAgent(1006);
        for (int i = 0; i < 4; ++i) a->script.push_back(X::NOK());
        ASSERT_TRUE(d->_DispatchMessage(Msg()));
        EXPECT_TRUE(d->_RunExecutable());
        EXPECT_TRUE(d->_RunExecutable());
        ASSERT_EQ(d->_backLogSize(), 1);
        std::size_t nAsked = 0;
        d->takes = [&] { return nAsked < c.answers.size() ? c.answers[nAsked++] : false; };
        std::size_t nErrors = 0, nWarnings = 0;
        {
            ReportCapture cap;
            EXPECT_TRUE(d->_RunExecutable());  // third attempt: given up
            EXPECT_EQ(d->_backLogSize(), 0);
            count(cap, "After 3 attempts the message for the tasks 1006 is given up", nErrors, nWarnings);
        }
        EXPECT_EQ(nErrors, c.nErrors);
        EXPECT_EQ(nWarnings, c.nWarnings);
        EXPECT_EQ(nAsked, c.answers.size());
        d->CleanUp();
        d.reset();
        agents.clear();
    }
    SCOPED_TRACE("stop");
    MakeDisp();
    auto a = AddAgent(1006);
    a->script.push_back(X::NOK());
    ASSERT_TRUE(d->_DispatchMessage(Msg()));
    ReportCapture cap;
    d->_fwSSM()->_HMDrsBB(false);
    EXPECT_FALSE(d->_RunExecutable());
    std::size_t nErrors = 0, nWarnings = 0;
    count(cap, "back-logged messages for the tasks 1006 were dropped as the dispatcher stopped", nErrors, nWarnings);
    EXPECT_EQ(nErrors, 1u);
    EXPECT_EQ(nWarnings, 0u);
}

// One receiver that takes nothing fills only its share of the back-log: a
// send to it past the share answers false while the others' sends go on; a
// broadcast then goes to no receiver and answers false (to be tried again),
// until the share has room.
TEST_F(SvcDispTest, OneReceiverFillsOnlyItsShareOfTheBackLog) {
    env.tm->byID[1008] = testsupport::FakeTaskMngr::Identity(1008, true, false);
    MakeDisp();
    auto fast = AddAgent(1006);
    auto slow = AddAgent(1008);
    slow->script.push_back(X::NOK());
    std::vector<std::int64_t> sent;
    for (std::int64_t i = 0; i < SvcDispatcher::kBackLogShare; ++i) {
        auto m = Msg(1008);
        sent.push_back(m->uniqueID().value_or(0));
        ASSERT_TRUE(d->_DispatchMessage(m)) << i;
    }
    EXPECT_EQ(d->_backLogSize(), SvcDispatcher::kBackLogShare);
    {
        ReportCapture cap;
        EXPECT_FALSE(d->_DispatchMessage(Msg(1008)));
        EXPECT_EQ(ReportsWith(cap, "The tasks 1008 have their share of the dispatch back-log (100 entries) full"), 1u);
    }
    EXPECT_TRUE(d->_DispatchMessage(Msg(1006)));
    EXPECT_EQ(fast->uids.size(), 1u);
    auto bc = [] { return FwMesg::CreateMessage(P::ePDontCare, P::ePXTaskBroadcast, 7); };
    EXPECT_FALSE(d->_DispatchMessage(bc()));
    EXPECT_EQ(fast->NumPushes(), 1u);
    EXPECT_EQ(slow->NumPushes(), 1u);
    // The slow one takes its back-log in a cycle: room again for all.
    EXPECT_TRUE(d->_RunExecutable());
    EXPECT_EQ(d->_backLogSize(), 0);
    EXPECT_EQ(slow->uids, sent);
    EXPECT_TRUE(d->_DispatchMessage(bc()));
    EXPECT_EQ(fast->uids.size(), 2u);
    EXPECT_EQ(slow->uids.size(), static_cast<std::size_t>(SvcDispatcher::kBackLogShare) + 1);
}

// A receiver's take asks for what waits for it in the back-log: handed on at
// once, oldest first, while its queue has room and it takes each push; the
// rest waits for the cycle, with the receiver told its count. A broadcast
// keeps waiting for its other receivers.
TEST_F(SvcDispTest, ReceiversTakeHandsOnItsBackLog) {
    struct Case {
        const char* name;
        bool bRoom;
        std::optional<X> answer;  // of the receiver's push during the take
        std::size_t nTaken;
    };
    const std::vector<Case> cases = {
        {"room for all", true, std::nullopt, 3},
        {"no room", false, std::nullopt, 0},
        {"refused", true, X::NOK(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.tm->byID[1008] = testsupport::FakeTaskMngr::Identity(1008, true, false);
        MakeDisp();
        auto a = AddAgent(1006);
        auto b = AddAgent(1008);
        a->script.push_back(X::NOK());
        b->script.push_back(X::NOK());
        std::vector<std::int64_t> uids;
        for (int i = 0; i < 2; ++i) {
            auto m = Msg();
            ASSERT_TRUE(d->_DispatchMessage(m));
            uids.push_back(*m->uniqueID());
        }
        auto bc = FwMesg::CreateMessage(P::ePDontCare, P::ePXTaskBroadcast, 7);
        ASSERT_TRUE(d->_DispatchMessage(bc));
        uids.push_back(*bc->uniqueID());
        ASSERT_EQ(d->_backLogSize(), 3);
        EXPECT_EQ(a->backLogged, 3);
        EXPECT_EQ(b->backLogged, 1);
        a->room = c.bRoom;
        if (c.answer) a->script.push_back(*c.answer);
        d->_HandOnBackLogged(*a);
        EXPECT_EQ(a->uids, std::vector<std::int64_t>(uids.begin(), uids.begin() + static_cast<std::ptrdiff_t>(c.nTaken)));
        EXPECT_EQ(a->backLogged, static_cast<std::int64_t>(3 - c.nTaken));
        EXPECT_EQ(b->backLogged, 1);
        // The broadcast still waits for the other receiver; a receiver with
        // nothing left is no longer pending.
        EXPECT_EQ(d->_backLogSize(), c.nTaken == 3 ? 1 : 3);
        const std::vector<std::int64_t> pending =
            c.nTaken == 3 ? std::vector<std::int64_t>{1008} : std::vector<std::int64_t>{1006, 1008};
        EXPECT_EQ(d->_pendingTasks(), pending);
        d->_HandOnBackLogged(*b);
        EXPECT_EQ(b->uids, std::vector<std::int64_t>{uids.back()});
        EXPECT_EQ(b->backLogged, 0);
        d->CleanUp();
        d.reset();
        agents.clear();
        EXPECT_EQ(a->backLogged, 0);
    }
}

// A receiver with messages to handle does not wait for a busy data mutex:
// while a send holds it, its hand-on returns at once and hands nothing on;
// once the mutex is free the same call hands its entries on.
TEST_F(SvcDispTest, HandOnThatMayNotWaitSkipsABusyDataMutex) {
    env.tm->byID[1008] = testsupport::FakeTaskMngr::Identity(1008, true, false);
    MakeDisp();
    auto a = AddAgent(1006), b = AddAgent(1008);
    a->script.push_back(X::NOK());
    auto m = Msg();
    ASSERT_TRUE(d->_DispatchMessage(m));
    ASSERT_EQ(a->backLogged, 1);
    testsupport::HoldPoint inPush;
    b->onPush = [&inPush] { inPush.HoldUntilReleased(); };
    auto toB = Msg(1008);
    testsupport::RunWithTimeLimit(60s, [&] {
        // Holds the data mutex while b's push is held.
        std::thread sender([&] { (void)d->_DispatchMessage(toB); });
        EXPECT_TRUE(inPush.WaitHeld());
        d->_HandOnBackLogged(*a, false);
        {
            std::lock_guard lk(a->m);
            EXPECT_TRUE(a->uids.empty());
        }
        EXPECT_EQ(a->backLogged, 1);
        inPush.Release();
        sender.join();
    });
    d->_HandOnBackLogged(*a, false);
    EXPECT_EQ(a->uids, std::vector<std::int64_t>{*m->uniqueID()});
    EXPECT_EQ(a->backLogged, 0);
    EXPECT_EQ(d->_backLogSize(), 0);
}

// Each receiver's back-logged entries are listed in the back-log's order:
// its hand-on takes its own from the front of its list and leaves the
// others' in place, a broadcast waiting for its other receiver; a send made
// meanwhile goes behind them; the cycle lists again, in order, what it puts
// back; what it gives up leaves the lists; a stopped dispatcher hands nothing
// on, and its clean-up tells each receiver that nothing waits.
TEST_F(SvcDispTest, ReceiversListsFollowTheBackLogsOrder) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void()> step;
        Names a, b;  // taken after the step
        std::int64_t na, nb;  // the counts each was told
        std::int64_t size;
        std::vector<std::int64_t> pending;
        Names finalA, finalB;  // taken in all, once both asked again with room
    };
    std::shared_ptr<Agent> a, b;
    std::map<std::string, std::int64_t> uid;
    const auto send = [&](const std::string& name_, const std::shared_ptr<FwMesg>& m_) {
        ASSERT_TRUE(d->_DispatchMessage(m_)) << name_;
        uid[name_] = *m_->uniqueID();
    };
    const Names allA{"m1", "bc", "m3"}, allB{"m2", "bc", "m4"};
    const std::vector<Case> cases = {
        {"hand-on", [&] { d->_HandOnBackLogged(*a); }, allA, {}, 0, 3, 3, {1008}, allA, allB},
        {"no room after one push",
         [&] {
             a->onPush = [&] { a->room = false; };
             d->_HandOnBackLogged(*a);
         },
         {"m1"}, {}, 2, 3, 4, {1006, 1008}, allA, allB},
        {"refused push", [&] {
             a->script.push_back(X::NOK());
             d->_HandOnBackLogged(*a);
         },
         {}, {}, 3, 3, 5, {1006, 1008}, allA, allB},
        {"a send while waiting goes behind", [&] { send("m5", Msg()); }, {}, {}, 4, 3, 6, {1006, 1008},
         {"m1", "bc", "m3", "m5"}, allB},
        {"cycle puts back in order",
         [&] {
             a->room = false;
             EXPECT_TRUE(d->_RunExecutable());
         },
         {}, allB, 3, 0, 3, {1006}, allA, allB},
        {"cycle gives up a receiver's entries",
         [&] {
             a->operating = false;
             b->room = false;
             EXPECT_TRUE(d->_RunExecutable());
         },
         {}, {}, 0, 3, 3, {1008}, {}, allB},
        {"stopped",
         [&] {
             d->running = false;
             d->_HandOnBackLogged(*a);
         },
         {}, {}, 3, 3, 5, {1006, 1008}, {}, {}},
    };
    const auto names = [&](const Agent& x_) {
        Names res;
        for (auto u : x_.uids) {
            const auto it = std::find_if(uid.begin(), uid.end(), [u](const auto& kv_) { return kv_.second == u; });
            res.push_back(it == uid.end() ? std::to_string(u) : it->first);
        }
        return res;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.tm->byID[1008] = testsupport::FakeTaskMngr::Identity(1008, true, false);
        MakeDisp();
        a = AddAgent(1006);
        b = AddAgent(1008);
        a->script.push_back(X::NOK());
        b->script.push_back(X::NOK());
        // The back-log: m1 (a), m2 (b), bc (a, b), m3 (a), m4 (b).
        send("m1", Msg());
        send("m2", Msg(1008));
        send("bc", FwMesg::CreateMessage(P::ePDontCare, P::ePXTaskBroadcast, 7));
        send("m3", Msg());
        send("m4", Msg(1008));
        ASSERT_EQ(d->_backLogSize(), 5);
        ReportCapture cap;
        c.step();
        EXPECT_EQ(names(*a), c.a);
        EXPECT_EQ(names(*b), c.b);
        EXPECT_EQ(a->backLogged, c.na);
        EXPECT_EQ(b->backLogged, c.nb);
        EXPECT_EQ(d->_backLogSize(), c.size);
        EXPECT_EQ(d->_pendingTasks(), c.pending);
        a->onPush = nullptr;
        a->room = true;
        b->room = true;
        d->_HandOnBackLogged(*a);
        d->_HandOnBackLogged(*b);
        EXPECT_EQ(names(*a), c.finalA);
        EXPECT_EQ(names(*b), c.finalB);
        if (c.finalB.empty()) {
            EXPECT_EQ(d->_backLogSize(), c.size);
        } else {
            EXPECT_EQ(d->_backLogSize(), 0);
            EXPECT_TRUE(d->_pendingTasks().empty());
            EXPECT_EQ(a->backLogged, 0);
            EXPECT_EQ(b->backLogged, 0);
        }
        d->CleanUp();
        d.reset();
        agents.clear();
        EXPECT_EQ(a->backLogged, 0);
        EXPECT_EQ(b->backLogged, 0);
        uid.clear();
    }
}

TEST_F(SvcDispTest, CycleStatesAndStopMidCycle) {
    MakeDisp();
    auto a = AddAgent(1006);
    a->script.push_back(X::NOK());
    ASSERT_TRUE(d->_DispatchMessage(Msg()));
    ASSERT_TRUE(d->_DispatchMessage(Msg()));
    {
        SCOPED_TRACE("not running");
        d->running = false;
        EXPECT_FALSE(d->_RunExecutable());
        EXPECT_EQ(d->_backLogSize(), 2);
        d->running = true;
    }
    {
        SCOPED_TRACE("a stop during the cycle puts the items back, but the one its receiver took");
        a->onPush = [this] { d->running = false; };
        EXPECT_FALSE(d->_RunExecutable());
        EXPECT_EQ(d->_backLogSize(), 1);
        EXPECT_EQ(a->uids.size(), 1u);
        EXPECT_EQ(d->_pendingTasks(), (std::vector<std::int64_t>{1006}));
        a->onPush = nullptr;
        d->running = true;
    }
    {
        SCOPED_TRACE("entered marker: stepped, nothing delivered");
        const auto n = a->NumPushes();
        d->_fwSSM()->_HMDrsBB(false);
        EXPECT_FALSE(d->_RunExecutable());
        EXPECT_EQ(d->_fwSSM()->_counter(), 1);
        d->_fwSSM()->_HMDrsBB(true);
        EXPECT_FALSE(d->_RunExecutable());
        EXPECT_EQ(d->_fwSSM()->_counter(), -2);
        EXPECT_EQ(a->NumPushes(), n);
    }
    // The clean-up releases what is left in the back-log.
}

TEST_F(SvcDispTest, SendersAndCycleConcurrently) {
    MakeDisp();
    auto a = AddAgent(1006), b = AddAgent(1007);
    std::atomic<int> n{0};
    auto flaky = [&n] { return (n.fetch_add(1) % 2) ? X::OK() : X::NOK(); };
    for (int i = 0; i < 4000; ++i) {
        a->script.push_back(flaky());
        b->script.push_back(flaky());
    }
    testsupport::RunWithTimeLimit(60s, [&] {
        std::atomic<bool> stop{false};
        std::thread cyc([&] {
            while (!stop) (void)d->_RunExecutable();
        });
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t)
            senders.emplace_back([&] {
                for (int k = 0; k < 100; ++k) {
                    auto m = FwMesg::CreateMessage(P::ePDontCare, P::ePXTaskBroadcast, 7);
                    if (m) (void)d->_DispatchMessage(m);
                }
            });
        for (auto& t : senders) t.join();
        stop = true;
        cyc.join();
    });
    for (const auto& ag : {a, b}) {
        std::lock_guard lk(ag->m);
        auto u = ag->uids;
        std::sort(u.begin(), u.end());
        EXPECT_EQ(std::adjacent_find(u.begin(), u.end()), u.end());  // nothing delivered twice
    }
}

}  // namespace
}  // namespace trte
