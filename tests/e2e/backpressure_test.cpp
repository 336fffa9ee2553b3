#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
namespace fs = std::filesystem;
using trte::SvcDispatcher;
using trte::testsupport::Eventually;
using trte::testsupport::HoldPoint;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;

constexpr std::int64_t kData = 1;

// The hold point the dispatcher's cycles stop at while installed.
std::atomic<HoldPoint*> gCycles{nullptr};
void HoldCycles() {
    if (auto* h = gCycles.load()) (void)h->Hold(60s);
}

// Records the unique ID of each message; holds the first one until released.
class Receiver : public api::Task {
public:
    explicit Receiver(std::shared_ptr<e2e::TakenRecord> rec_) : rec(std::move(rec_)) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        std::unique_lock lk(rec->m);
        rec->uids.push_back(msg.uniqueID().value_or(0));
        rec->cv.notify_all();
        if (rec->uids.size() == 1) (void)rec->cv.wait_for(lk, 20s, [&] { return rec->bRelease; });
        return true;
    }
    const std::shared_ptr<e2e::TakenRecord> rec;
};

// Sends one message (to one receiver, or a broadcast), waits until the
// receivers hold it, then fills their queues and their shares of the
// back-log (kFill more, each accepted). Once told to go on, sends kMore,
// each tried again after a yield while it answers 0. Keeps the unique IDs.
class Sender : public api::Task {
public:
    static constexpr int kFill = 300;
    static constexpr int kMore = 2000;
    Sender(std::vector<std::shared_ptr<e2e::TakenRecord>> rx_, std::optional<std::int64_t> to_)
        : rx(std::move(rx_)), to(to_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        const auto send = [this] { return to ? api::SendMessage(*to, kData) : api::BroadcastMessage(kData); };
        accepted.push_back(send());
        for (auto& r : rx) {
            if (!r->WaitFor([&] { return !r->uids.empty(); }, 20s)) return api::EExecutionCmdID::STOP;
        }
        for (int i = 0; i < kFill; ++i) accepted.push_back(send());
        if (!goOn.Hold(20s)) return api::EExecutionCmdID::STOP;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (int i = 0; i < kMore && std::chrono::steady_clock::now() < deadline; ++i) {
            std::int64_t id = 0;
            while ((id = send()) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (id != 0) accepted.push_back(id);
        }
        return api::EExecutionCmdID::STOP;
    }
    const std::vector<std::shared_ptr<e2e::TakenRecord>> rx;
    const std::optional<std::int64_t> to;
    HoldPoint goOn;  // held at once the queues and back-log shares are full
    std::vector<std::int64_t> accepted;  // sender's thread until joined
};

// Sends one message to each receiver, waits until each holds it, then
// perRx_ more to each in turn; keeps the unique IDs per receiver.
class RoundRobinSender : public api::Task {
public:
    RoundRobinSender(std::vector<std::shared_ptr<e2e::TakenRecord>> rx_, std::vector<std::int64_t> to_, int perRx_)
        : rx(std::move(rx_)), to(std::move(to_)), perRx(perRx_), accepted(to.size()) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        for (std::size_t r = 0; r < to.size(); ++r) accepted[r].push_back(api::SendMessage(to[r], kData));
        for (auto& r : rx) {
            if (!r->WaitFor([&] { return !r->uids.empty(); }, 20s)) return api::EExecutionCmdID::STOP;
        }
        for (int i = 0; i < perRx; ++i) {
            for (std::size_t r = 0; r < to.size(); ++r) accepted[r].push_back(api::SendMessage(to[r], kData));
        }
        return api::EExecutionCmdID::STOP;
    }
    const std::vector<std::shared_ptr<e2e::TakenRecord>> rx;
    const std::vector<std::int64_t> to;
    const int perRx;
    std::vector<std::vector<std::int64_t>> accepted;  // sender's thread until joined
};

// Paces receivers by a sender: while on, a receiver goes on after a message
// only once the sender has made kPerTake sends for each message it took, so
// that the back-log fills however fast the build runs.
struct Pace {
    static constexpr std::uint64_t kPerTake = 8;
    std::mutex m;
    std::condition_variable cv;
    bool bOn = true;         // guarded by m
    std::uint64_t sent = 0;  // guarded by m
    // Every receiver waits for the count: all are woken.
    void Sent(std::uint64_t n_) {
        {
            std::lock_guard lk(m);
            sent += n_;
        }
        cv.notify_all();
    }
    void Off() {
        {
            std::lock_guard lk(m);
            bOn = false;
        }
        cv.notify_all();
    }
    // At most 1 s: a sender that stopped sending holds no one for long.
    void WaitFor(std::uint64_t taken_) {
        std::unique_lock lk(m);
        (void)cv.wait_for(lk, 1s, [&] { return !bOn || sent >= kPerTake * taken_; });
    }
};

// A receiver that lags behind a sender, as the pace says.
class LaggingReceiver : public Receiver {
public:
    LaggingReceiver(std::shared_ptr<e2e::TakenRecord> rec_, std::shared_ptr<Pace> pace_)
        : Receiver(std::move(rec_)), pace(std::move(pace_)) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        const auto res = Receiver::ProcessExternalMessage(msg);
        pace->WaitFor(++taken);
        return res;
    }
    const std::shared_ptr<Pace> pace;
    std::uint64_t taken = 0;  // receiver's thread
};

// The hand-ons that handed something on, while counted; the test waits on
// their count.
struct TakingHandOns {
    std::mutex m;
    std::condition_variable cv;
    bool bCount = false;  // guarded by m
    int n = 0;            // guarded by m
    // Off: the count starts again.
    void Count(bool bOn_) {
        std::lock_guard lk(m);
        bCount = bOn_;
        if (!bOn_) n = 0;
    }
    int Seen() {
        std::lock_guard lk(m);
        return n;
    }
    // Until more than seen_ were counted, at most limit_.
    bool WaitBeyond(int seen_, std::chrono::milliseconds limit_) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit_, [&] { return n > seen_; });
    }
};
TakingHandOns gTaking;
void CountTakingHandOn(std::int64_t n_) {
    if (n_ < 1) return;
    {
        std::lock_guard lk(gTaking.m);
        if (!gTaking.bCount) return;
        ++gTaking.n;
    }
    gTaking.cv.notify_one();
}

// Sends round robin to the receivers, every 7th message a broadcast, kBatch
// sends in each run cycle until the framework stops it; the first is a
// broadcast that the receivers hold. Tells the pace its sends. Keeps each
// accepted unique ID with its receiver (none for a broadcast).
class MixedSender : public api::Task {
public:
    static constexpr int kBatch = 64;
    MixedSender(std::vector<std::shared_ptr<e2e::TakenRecord>> rx_, std::vector<std::int64_t> to_,
                std::shared_ptr<Pace> pace_)
        : rx(std::move(rx_)), to(std::move(to_)), pace(std::move(pace_)) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        if (n == 0) {
            if (api::BroadcastMessage(kData) == 0) return api::EExecutionCmdID::STOP;
            for (auto& r : rx) {
                if (!r->WaitFor([&] { return !r->uids.empty(); }, 20s)) return api::EExecutionCmdID::STOP;
            }
            ++n;
        }
        for (int i = 0; i < kBatch; ++i, ++n) {
            const bool bAll = n % 7 == 0;
            const std::size_t k = n % to.size();
            const auto id = bAll ? api::BroadcastMessage(kData) : api::SendMessage(to[k], kData);
            if (id == 0) {
                ++nRefused;
                continue;
            }
            std::lock_guard lk(m);
            accepted.emplace_back(id, bAll ? std::nullopt : std::optional<std::size_t>(k));
        }
        pace->Sent(kBatch);
        return true;
    }
    const std::vector<std::shared_ptr<e2e::TakenRecord>> rx;
    const std::vector<std::int64_t> to;
    const std::shared_ptr<Pace> pace;
    std::size_t n = 0;  // sender's thread
    std::atomic<int> nRefused{0};
    std::mutex m;
    std::vector<std::pair<std::int64_t, std::optional<std::size_t>>> accepted;  // guarded by m
};

// The dispatcher's cycles let go from h_, then the framework stopped.
void LetCyclesGoAndStop(HoldPoint& h_) {
    SvcDispatcher::_SetCycleHookForTests(nullptr);
    h_.Release();
    EXPECT_TRUE(api::StopFramework());
    EXPECT_TRUE(api::JoinFramework());
}

// The hand-ons that took the dispatcher's data mutex, and those of them
// that handed nothing on.
std::atomic<int> gHandOns{0}, gEmptyHandOns{0};
void CountHandOn(std::int64_t n_) {
    ++gHandOns;
    if (n_ < 1) ++gEmptyHandOns;
}

}  // namespace

// Many receivers hold their queues full while their messages wait in the
// dispatcher's back-log, and are let go together while its cycles are held:
// each takes what waits for it with its own takes, in the order sent, and
// none of them asks the dispatcher for it while its queue has no room or
// asks without being handed some.
TEST(E2eBackPressure, ManyFullReceiversTakeTheirOwnBackLogWithoutACycle) {
    constexpr int kReceivers = 16;
    constexpr int kQueued = 200;  // a receiver's queue
    constexpr int kWaiting = 200 / kReceivers;  // each one's part of the back-log
    std::vector<std::unique_ptr<HoldPoint>> holds;  // outlive every cycle that may use them
    RunWithTimeLimit(60s, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        std::vector<std::shared_ptr<e2e::TakenRecord>> recs;
        std::vector<std::shared_ptr<Receiver>> rx;
        std::vector<std::int64_t> tids;
        for (int i = 0; i < kReceivers; ++i) {
            recs.push_back(std::make_shared<e2e::TakenRecord>());
            rx.push_back(api::MakeTask<Receiver>(
                api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true), recs.back()));
            ASSERT_TRUE(rx.back()->Start());
            ASSERT_TRUE(rx.back()->taskUID());
            tids.push_back(*rx.back()->taskUID());
        }
        holds.push_back(std::make_unique<HoldPoint>());
        gCycles.store(holds.back().get());
        SvcDispatcher::_SetCycleHookForTests(&HoldCycles);
        ASSERT_TRUE(holds.back()->WaitHeld());
        gHandOns = 0;
        gEmptyHandOns = 0;
        SvcDispatcher::_SetHandOnHookForTests(&CountHandOn);
        auto tx = api::MakeTask<RoundRobinSender>(api::TaskConfig{}.SetExternalQueue(true).SetRunPhaseFrequencyMS(0),
                                                  recs, tids, kQueued + kWaiting);
        ASSERT_TRUE(tx->Start());
        EXPECT_TRUE(tx->Join(30s));
        const auto disp = SvcDispatcher::_GetInstance();
        ASSERT_NE(disp, nullptr);
        EXPECT_EQ(disp->_backLogSize(), kReceivers * kWaiting);
        for (auto& r : recs) r->Release();
        for (std::size_t k = 0; k < recs.size(); ++k) {
            SCOPED_TRACE(k);
            const auto& sent = tx->accepted[k];
            ASSERT_EQ(sent.size(), 1u + kQueued + kWaiting);
            EXPECT_EQ(std::count(sent.begin(), sent.end(), 0), 0);
            auto& r = *recs[k];
            EXPECT_TRUE(r.WaitFor([&] { return r.uids.size() >= sent.size(); }, 20s));
            std::lock_guard lk(r.m);
            EXPECT_EQ(r.uids, sent);
        }
        EXPECT_EQ(disp->_backLogSize(), 0);
        EXPECT_TRUE(disp->_pendingTasks().empty());
        SvcDispatcher::_SetHandOnHookForTests(nullptr);
        EXPECT_GE(gHandOns.load(), kReceivers);
        EXPECT_EQ(gEmptyHandOns.load(), 0);
        LetCyclesGoAndStop(*holds.back());
        rx.clear();
        tx.reset();
        e2e::ExpectNothingLeft(threads);
    });
}

// Receivers that hold their queues full while the dispatcher's back-log
// holds their share are let go while the dispatcher's cycles are held: what
// waits for them reaches them through their own takes, in the order sent,
// and so does what the sender goes on sending (pushed at once or back-logged
// in turn) until the last one.
TEST(E2eBackPressure, BackLoggedMessagesMoveWithTheReceiversTakes) {
    const struct {
        const char* name;
        int receivers;
        bool bBroadcast;
    } cases[] = {
        {"one receiver", 1, false},
        {"broadcast to two", 2, true},
    };
    std::vector<std::unique_ptr<HoldPoint>> holds;  // outlive every cycle that may use them
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunWithTimeLimit(60s, [&] {
            const int threads = e2e::ThreadCount();
            ASSERT_TRUE(api::StartFramework());
            std::vector<std::shared_ptr<e2e::TakenRecord>> recs;
            std::vector<std::shared_ptr<Receiver>> rx;
            for (int i = 0; i < c.receivers; ++i) {
                recs.push_back(std::make_shared<e2e::TakenRecord>());
                rx.push_back(api::MakeTask<Receiver>(
                    api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true), recs.back()));
                ASSERT_TRUE(rx.back()->Start());
                ASSERT_TRUE(rx.back()->taskUID());
            }
            holds.push_back(std::make_unique<HoldPoint>());
            gCycles.store(holds.back().get());
            SvcDispatcher::_SetCycleHookForTests(&HoldCycles);
            ASSERT_TRUE(holds.back()->WaitHeld());
            auto tx = api::MakeTask<Sender>(api::TaskConfig{}.SetExternalQueue(true).SetRunPhaseFrequencyMS(0), recs,
                                            c.bBroadcast ? std::nullopt : rx[0]->taskUID());
            ASSERT_TRUE(tx->Start());
            ASSERT_TRUE(tx->goOn.WaitHeld());
            // Held first, a full queue, a full share of the back-log.
            const auto disp = SvcDispatcher::_GetInstance();
            ASSERT_NE(disp, nullptr);
            EXPECT_EQ(disp->_backLogSize(), SvcDispatcher::kBackLogShare);
            for (auto& r : recs) r->Release();
            tx->goOn.Release();
            EXPECT_TRUE(tx->Join(30s));
            const auto accepted = tx->accepted;
            ASSERT_EQ(accepted.size(), 1u + Sender::kFill + Sender::kMore);
            EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 0), 0);
            // Every one arrives, in the order sent, while no cycle has run.
            for (std::size_t k = 0; k < recs.size(); ++k) {
                SCOPED_TRACE(k);
                auto& r = *recs[k];
                EXPECT_TRUE(r.WaitFor([&] { return r.uids.size() >= accepted.size(); }, 20s));
                std::lock_guard lk(r.m);
                EXPECT_EQ(r.uids, accepted);
            }
            EXPECT_EQ(disp->_backLogSize(), 0);
            LetCyclesGoAndStop(*holds.back());
            rx.clear();
            tx.reset();
            e2e::ExpectNothingLeft(threads);
        });
        if (HasFatalFailure()) return;
    }
}

// The framework stops while ten receivers take what waits for them in the
// back-log with their own takes, and a sender goes on sending to each of them
// in turn and broadcasting every 7th message; three life cycles in one
// process. Every accepted message reaches each of its receivers once, or is
// named for that receiver (by its task ID) in a line of the file sink; no
// line names dropped messages without naming their receivers.
TEST(E2eBackPressure, TheStopWhileReceiversTakeTheirBackLogNamesEachMessageForEachReceiverItMisses) {
    constexpr std::size_t kReceivers = 10;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        const fs::path path = fs::temp_directory_path() / ("trte_e2e_backpressure_" + std::to_string(::getpid()) + "_" +
                                                           std::to_string(cycle) + ".log");
        fs::remove(path);
        std::vector<std::shared_ptr<e2e::TakenRecord>> recs;
        std::vector<std::int64_t> tids;
        std::vector<std::pair<std::int64_t, std::optional<std::size_t>>> accepted;
        int handOns = 0;
        RunWithTimeLimit(60s, [&] {
            const int threads = e2e::ThreadCount();
            ASSERT_NE(api::ConfigureRtePolicy(
                          {api::ERtePolicyID::eEnableLogRDFileSink, api::ERtePolicyID::eDisableLogRDConsoleSink},
                          {.fileSinkPath = path.string()}),
                      nullptr);
            ASSERT_TRUE(api::StartFramework());
            const auto pace = std::make_shared<Pace>();
            std::vector<std::shared_ptr<LaggingReceiver>> rx;
            for (std::size_t i = 0; i < kReceivers; ++i) {
                recs.push_back(std::make_shared<e2e::TakenRecord>());
                rx.push_back(api::MakeTask<LaggingReceiver>(
                    api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true), recs.back(), pace));
                ASSERT_TRUE(rx.back()->Start());
                ASSERT_TRUE(rx.back()->taskUID());
                tids.push_back(*rx.back()->taskUID());
            }
            gTaking.Count(false);
            SvcDispatcher::_SetHandOnHookForTests(&CountTakingHandOn);
            auto tx = api::MakeTask<MixedSender>(api::TaskConfig{}.SetExternalQueue(true).SetRunPhaseFrequencyMS(1),
                                                 recs, tids, pace);
            ASSERT_TRUE(tx->Start());
            // The receivers held at their first message until a send finds
            // their queues and the back-log full, then let go; the stop comes
            // once they have taken from the back-log a few times.
            EXPECT_TRUE(Eventually([&] { return tx->nRefused.load() > 0; }));
            gTaking.Count(true);
            for (auto& r : recs) r->Release();
            EXPECT_TRUE(gTaking.WaitBeyond(2 * static_cast<int>(kReceivers) - 1, 20s));
            handOns = gTaking.Seen();
            // The receivers no longer wait for the sender through the stop.
            pace->Off();
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            SvcDispatcher::_SetHandOnHookForTests(nullptr);
            {
                std::lock_guard lk(tx->m);
                accepted = tx->accepted;
            }
            rx.clear();
            tx.reset();
            e2e::ExpectNothingLeft(threads);
        });
        if (HasFatalFailure()) return;
        const auto text = e2e::ReadAll(path);
        const auto named = e2e::NamedForTasks(text);
        // No line names an accepted message without naming its receivers (a
        // refused send may be said without them).
        std::set<std::int64_t> acceptedIds;
        for (const auto& [u, to] : accepted) acceptedIds.insert(u);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const auto one = e2e::NamedForTasks(line);
            const auto none = one.find(std::nullopt);
            if (none == one.end()) continue;
            for (auto u : none->second) {
                if (acceptedIds.count(u) > 0) {
                    ADD_FAILURE() << "accepted unique ID " << u << " named for no task: " << line;
                    break;
                }
            }
        }
        std::size_t nUnnamed = 0;
        for (std::size_t k = 0; k < kReceivers; ++k) {
            SCOPED_TRACE(k);
            std::vector<std::int64_t> got;
            {
                std::lock_guard lk(recs[k]->m);
                got = recs[k]->uids;
            }
            const auto it = named.find(tids[k]);
            const auto isNamed = [&](std::int64_t u_) { return it != named.end() && it->second.count(u_) > 0; };
            std::map<std::int64_t, int> times;
            for (auto u : got) ++times[u];
            std::vector<std::int64_t> unnamed;
            for (const auto& [u, to] : accepted) {
                if (to && *to != k) continue;
                const auto n = times.count(u) > 0 ? times[u] : 0;
                EXPECT_LE(n, 1) << "unique ID " << u << " arrived twice";
                if (n == 0 && !isNamed(u)) unnamed.push_back(u);
            }
            nUnnamed += unnamed.size();
            EXPECT_TRUE(unnamed.empty()) << unnamed.size() << " neither delivered nor named for task " << tids[k]
                                         << ", unique ID " << unnamed.front() << " first";
        }
        std::cout << "[ stop-while-handing-on ] cycle " << cycle << ": " << accepted.size() << " accepted, " << handOns
                  << " hand-ons, " << nUnnamed << " unnamed" << std::endl;
        if (!HasFailure()) fs::remove(path);
    }
}
