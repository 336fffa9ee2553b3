/*
 * Tests a gate connector together with the static access point that forwards to whichever
 * connector is published. The fake connector's answers mostly differ from the neutral ones and its
 * calls are counted, so a forwarded call can be told from a fallback. A connector is available
 * once it has an API lock and is published, until it is withdrawn or cleaned up. The access point
 * is shared by the whole process, so the fixture empties it before and after a test.
 */
#include "trte/rfw/fwssys/fwctrl/fwgateconn.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/iftaskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"

namespace trte {
namespace {

using AP = FwGateConnectorAP;
// Clean-up by owner request has to present the pass the connector was created with, so both places
// use this constant.
constexpr std::int64_t kPass = 4711;

// Adds nothing to the interface; the tests compare instances by address.
struct FakeTask : IXTask {};

// Gate operations that answer non-neutral values and count their calls.
struct FakeConn : FwGateConnector {
    FakeConn(CtorKey key_, std::optional<std::int64_t> ppass_) : FwGateConnector(key_, ppass_) {}
    // Count hands its argument back, so one expression both tallies the call and answers it.
    bool _IsLcErrorFree() override { return Count(bErrorFree); }
    bool _IsXTaskRunning(const XTaskUID&) override { return Count(true); }
    std::shared_ptr<tavrinrte::api::ILcFailure> _GetLcFailure() override {
        Count(true);
        return nullptr;
    }
    std::shared_ptr<IXTask> _GetXTask(const XTaskUID& uid_) override {
        Count(true);
        // std::get throws if the uid holds another alternative, so the tests look tasks up by
        // integer id.
        lastUid = std::get<std::int64_t>(uid_);
        return other;
    }
    std::pair<std::shared_ptr<IXTask>, std::shared_ptr<tavrinrte::api::IRCTask>> _GetCurXTask(bool) override {
        Count(true);
        // The second part is null, which is why _APGetCurRcTask is expected to be null even while
        // connected.
        return {cur, nullptr};
    }
    bool _StopFW() override { return Count(true); }
    bool _JoinFW() override { return Count(true); }
    JoinResult _JoinTasks(const std::optional<std::vector<XTaskUID>>&, const std::shared_ptr<Timeout>&) override {
        Count(true);
        // Both parts differ from the neutral result, which is 0 without a list.
        return {3, std::vector<std::int64_t>{9}};
    }
    JoinResult _JoinProcesses(const std::optional<std::vector<std::int64_t>>&,
                              const std::shared_ptr<Timeout>&) override {
        Count(true);
        // Here the count alone tells a forwarded call from the neutral result; the list is absent
        // either way.
        return {2, std::nullopt};
    }
    std::int64_t _TerminateProcesses(const std::optional<std::vector<std::int64_t>>&) override {
        Count(true);
        return 5;
    }
    bool Count(bool b_) {
        ++calls;
        return b_;
    }
    // Atomic because the race test reaches the connector from three reader threads at once.
    std::atomic<int> calls{0};
    bool bErrorFree = true;
    std::int64_t lastUid = -1;
    // Two distinct objects, so the returned pointer shows whether the current-task query or the
    // lookup by id gave the answer.
    std::shared_ptr<IXTask> cur = std::make_shared<FakeTask>();
    std::shared_ptr<IXTask> other = std::make_shared<FakeTask>();
};

class GateConnTest : public ::testing::Test {
protected:
    void SetUp() override { AP::_DepInjection(EDepInjCmd::eDeInject); }
    void TearDown() override {
        // A test may have cleaned its connector up already, so this can be a second request for
        // the same one.
        for (auto& c : made_) c->CleanUpByOwnerRequest(kPass);
        AP::_DepInjection(EDepInjCmd::eDeInject);
    }
    // With bLock_ false the connector gets no API lock and stays unavailable, which the fallback
    // tests rely on. The connector is also kept in made_ for TearDown.
    std::shared_ptr<FakeConn> Make(bool bLock_ = true) {
        auto c = ProtAbsSlotsObject::Create<FakeConn>(kPass);
        if (bLock_) c->_FwCNSetFwApiLock(std::make_shared<std::recursive_mutex>());
        made_.push_back(c);
        return c;
    }
    std::vector<std::shared_ptr<FakeConn>> made_;
};

// Every forwarding operation of the access point: neutral while disconnected,
// the connector's answer while connected.
void ExpectAccessPoint(bool bConnected_, const FakeConn* c_) {
    // c_ is read for the expected tasks while connected; while disconnected nullptr is expected
    // instead.
    EXPECT_EQ(AP::_APIsFwGateConnected(), bConnected_);
    EXPECT_EQ(AP::_APIsXTaskRunning(std::int64_t{5}), bConnected_);
    EXPECT_EQ(AP::_APStopFW(), bConnected_);
    EXPECT_EQ(AP::_APJoinFW(), bConnected_);
    EXPECT_EQ(AP::_APTerminateProcesses(), bConnected_ ? 5 : 0);
    const JoinResult jt = AP::_APJoinTasks();
    const JoinResult jp = AP::_APJoinProcesses();
    EXPECT_EQ(jt.first, bConnected_ ? 3 : 0);
    EXPECT_EQ(jt.second.has_value(), bConnected_);
    EXPECT_EQ(jp.first, bConnected_ ? 2 : 0);
    EXPECT_FALSE(jp.second.has_value());
    EXPECT_EQ(AP::_APGetCurXTask(), bConnected_ ? c_->cur : nullptr);
    // No uid and uid 0 both stand for the current task. Uid 7 goes to the connector's lookup and
    // yields the other task.
    EXPECT_EQ(AP::_APGetXTask(), AP::_APGetCurXTask());
    EXPECT_EQ(AP::_APGetXTask(std::int64_t{0}), AP::_APGetCurXTask());
    EXPECT_EQ(AP::_APGetXTask(std::int64_t{7}), bConnected_ ? c_->other : nullptr);
    EXPECT_EQ(AP::_APGetCurRcTask(), nullptr);
    // While disconnected the answer comes from LcFailure's static record, so it is compared with
    // that record and not with a fixed value.
    EXPECT_EQ(AP::_APIsLcErrorFree(), bConnected_ ? true : LcFailure::IsLcErrorFree());
    if (!bConnected_) {
        EXPECT_EQ(AP::_APGetLcFailure(), LcFailure::_GetLcFailure());
    }
}

TEST_F(GateConnTest, AccessPointResultsDisconnectedAndConnected) {
    auto c = Make();
    ExpectAccessPoint(false, c.get());
    // The connector exists but is not published, so none of the queries above may have reached it.
    EXPECT_EQ(c->calls, 0);
    c->_FwCNPublishFwGateConnector();
    EXPECT_TRUE(c->_FwCNIsFwApiAvailable());
    ExpectAccessPoint(true, c.get());
    EXPECT_EQ(c->lastUid, 7);
    c->_FwCNPublishFwGateConnector(true);
    // The count so far is kept to show that the withdrawn connector gets no further call from the
    // same queries.
    const int n = c->calls;
    ExpectAccessPoint(false, c.get());
    EXPECT_EQ(c->calls, n);
}

// A send's first question: the error-free answer, and the calling thread's
// task only when that holds, both from the one connector.
TEST_F(GateConnTest, SendGateAnswerAsksForTheTaskOnlyWhenErrorFree) {
    // The expected calls follow the order of questions: 2 is the error-free query plus the
    // current-task query, 1 is the error-free query alone, and 0 means that no connector was
    // asked.
    const struct {
        const char* name;
        bool bPublished;
        bool bErrorFree;
        bool bAnswer;
        int calls;
    } rows[] = {
        {"not published", false, true, false, 0},
        {"error free", true, true, true, 2},
        {"not error free", true, false, true, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto c = Make();
        c->bErrorFree = r.bErrorFree;
        if (r.bPublished) c->_FwCNPublishFwGateConnector();
        CurTaskIdentityFinding found;
        const auto a = AP::_APGetSendGateAnswer(&found);
        // An empty optional means no connector is published; a connector with an error still gives
        // an answer, but without a task.
        EXPECT_EQ(a.has_value(), r.bAnswer);
        EXPECT_EQ(c->calls, r.calls);
        if (a) {
            EXPECT_EQ(a->bErrorFree, r.bErrorFree);
            EXPECT_EQ(a->xt, r.bErrorFree ? c->cur : nullptr);
        }
        EXPECT_EQ(found.id, nullptr);  // a connector of its own finds no identity
        // Withdrawn before the next row, so that its new connector meets an empty access point.
        if (r.bPublished) c->_FwCNPublishFwGateConnector(true);
    }
    // Not available (no lock): the failure record's answer and no task.
    auto c = Make(false);
    // Asked directly, past the access point, and with null for the identity finding.
    const auto a = c->FwCNGetSendGateAnswer(nullptr);
    EXPECT_EQ(a.bErrorFree, LcFailure::IsLcErrorFree());
    EXPECT_EQ(a.xt, nullptr);
    EXPECT_EQ(c->calls, 0);
}

TEST_F(GateConnTest, ConnectorFallbacksBeforeLockAndAfterCleanUp) {
    auto c = Make(false);
    // Round 0 runs without a lock. Its last step sets the lock, publishes and cleans up, so round
    // 1 repeats the same expectations on a cleaned-up connector.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "no lock" : "cleaned up");
        c->_FwCNPublishFwGateConnector();
        EXPECT_FALSE(c->_FwCNIsFwApiAvailable());
        EXPECT_FALSE(AP::_APIsFwGateConnected());
        EXPECT_FALSE(c->FwCNStopTavFW());
        EXPECT_EQ(c->FwCNTerminateProcesses(), 0);
        const JoinResult j = c->FwCNJoinTasks();
        EXPECT_EQ(j.first, 0);
        EXPECT_FALSE(j.second.has_value());
        EXPECT_EQ(c->FwCNGetCurXTask(), nullptr);
        EXPECT_EQ(c->_FwCNIsLcErrorFree(), LcFailure::IsLcErrorFree());
        // Still 0 in round 1: the query made between the rounds asks only whether the gate is
        // connected, which the fake does not count.
        EXPECT_EQ(c->calls, 0);
        if (round == 0) {
            c->_FwCNSetFwApiLock(std::make_shared<std::recursive_mutex>());
            c->_FwCNPublishFwGateConnector();
            EXPECT_TRUE(AP::_APIsFwGateConnected());
            // Cleaned up while published, and the next round expects the access point to be
            // disconnected.
            c->CleanUpByOwnerRequest(kPass);
        }
    }
}

TEST_F(GateConnTest, PublishTwiceWithdrawAndRepublish) {
    auto c = Make();
    c->_FwCNPublishFwGateConnector(true, 100000);  // not published: no withdrawal, no sleep
    EXPECT_FALSE(AP::_APIsFwGateConnected());
    c->_FwCNPublishFwGateConnector();
    AP::_DepInjection(EDepInjCmd::eDontCare);  // cleared behind the connector's back
    c->_FwCNPublishFwGateConnector();          // already published: the access point is not called
    EXPECT_FALSE(AP::_APIsFwGateConnected());
    // Withdrawing resets the connector's own published mark. Without this step the publish below
    // would be skipped like the one above.
    c->_FwCNPublishFwGateConnector(true);
    c->_FwCNPublishFwGateConnector();
    EXPECT_TRUE(AP::_APIsFwGateConnected());
    EXPECT_EQ(AP::_APGetCurXTask(), c->cur);
}

TEST_F(GateConnTest, AccessPointKeepsTheFirstLock) {
    auto a = Make();
    auto b = Make();
    // A connector without any lock is not accepted, so the access point stays disconnected.
    AP::_APSetFwGateConnector(a, nullptr);  // no lock stored, none given
    EXPECT_FALSE(AP::_APIsFwGateConnected());
    auto la = std::make_shared<std::recursive_mutex>();
    auto lb = std::make_shared<std::recursive_mutex>();
    AP::_APSetFwGateConnector(a, la);
    AP::_APSetFwGateConnector(b, lb);
    EXPECT_TRUE(AP::_APIsFwGateConnected());
    // One reference is held by the test and one by the access point, so use_count shows which lock
    // was stored.
    EXPECT_EQ(la.use_count(), 2);  // stored
    EXPECT_EQ(lb.use_count(), 1);  // ignored
    // A null connector clears the stored lock as well, so la drops back to 1 and lb can be stored
    // next.
    AP::_APSetFwGateConnector(nullptr, nullptr);
    EXPECT_FALSE(AP::_APIsFwGateConnected());
    EXPECT_EQ(la.use_count(), 1);
    AP::_APSetFwGateConnector(a, lb);
    EXPECT_EQ(lb.use_count(), 2);
    // The command's value makes no difference: each one leaves the access point empty.
    for (auto cmd : fwenum::Values<EDepInjCmd::Enum>()) {
        AP::_APSetFwGateConnector(a, la);
        AP::_DepInjection(cmd);
        EXPECT_FALSE(AP::_APIsFwGateConnected());
    }
}

TEST_F(GateConnTest, HolderOfTheApiLockPublishesAndQueries) {
    auto lk = std::make_shared<std::recursive_mutex>();
    auto c = Make(false);
    c->_FwCNSetFwApiLock(lk);
    // A recursive mutex can be taken again by the thread holding it, so publishing, querying and
    // withdrawing below do not block on it.
    std::lock_guard g(*lk);
    c->_FwCNPublishFwGateConnector();
    EXPECT_TRUE(AP::_APIsLcErrorFree());
    c->_FwCNPublishFwGateConnector(true);
    EXPECT_FALSE(AP::_APIsFwGateConnected());
}

TEST_F(GateConnTest, WithdrawalWithSleepWithdrawsFirst) {
    // The thread below spins until the access point is empty, so the run is bounded in time.
    testsupport::RunWithTimeLimit(std::chrono::seconds(30), [&] {
        auto c = Make();
        c->_FwCNPublishFwGateConnector();
        std::atomic<bool> bSeen{false};
        std::thread t([&] {
            // Once the access point is empty the connector is no longer available,
            // whether or not its withdrawal still sleeps under the API lock.
            while (AP::_APIsFwGateConnected()) std::this_thread::yield();
            EXPECT_FALSE(c->_FwCNIsFwApiAvailable());
            bSeen = true;
        });
        // The sleep widens the window in which the access point is empty while the withdrawal is
        // still under way.
        c->_FwCNPublishFwGateConnector(true, 50);
        // Joined inside the lambda because the thread uses c and bSeen by reference.
        t.join();
        EXPECT_TRUE(bSeen);
        EXPECT_FALSE(c->_FwCNIsFwApiAvailable());
    });
}

TEST_F(GateConnTest, ForwardingRacesPublishWithdrawAndDepInjection) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] {
        auto c = Make();
        std::atomic<bool> bStop{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i) {
            readers.emplace_back([&] {
                while (!bStop) {
                    auto t = AP::_APGetCurXTask();
                    // A reader may meet either state, but nothing in between: null when
                    // disconnected, the connector's current task when connected.
                    EXPECT_TRUE(t == nullptr || t == c->cur);
                    (void)AP::_APIsLcErrorFree();
                    (void)AP::_APJoinTasks();
                }
            });
        }
        for (int k = 0; k < 2000; ++k) {
            c->_FwCNPublishFwGateConnector();
            // In rounds 0, 3, 6 and so on the access point is emptied while the connector still
            // counts itself published, so the withdrawal below finds it already empty.
            if (k % 3 == 0) AP::_DepInjection(EDepInjCmd::eInject);
            c->_FwCNPublishFwGateConnector(true);
        }
        // Set after the last round, so the readers run against the whole loop; they are joined
        // before c goes out of scope.
        bStop = true;
        for (auto& t : readers) t.join();
    });
}

}  // namespace
}  // namespace trte
