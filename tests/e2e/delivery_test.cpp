#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "tavrinrte/api/task.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::testsupport::Eventually;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;
constexpr std::chrono::seconds kLimit{60};
constexpr std::int64_t kData = 1;
constexpr std::int64_t kStop = 99;
// A data message numbered by its label (no payload): label kFirstLbl + n.
constexpr std::int64_t kFirstLbl = 500;

// Records what it receives, in order; ends at the stop label.
class Receiver : public api::Task {
public:
    struct Got {
        std::int64_t label;
        std::optional<std::int64_t> sender;
        std::optional<api::Value> n;
    };
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        const auto lbl = msg.label().value_or(-1);
        {
            std::lock_guard lk(m_);
            auto n = msg.Get("n");
            if (!n && lbl >= kFirstLbl) n = api::Value(lbl - kFirstLbl);
            got_.push_back({lbl >= kFirstLbl ? kData : lbl, msg.sender(), n});
        }
        return lbl != kStop;
    }
    std::vector<Got> Received() const {
        std::lock_guard lk(m_);
        return got_;
    }

private:
    mutable std::mutex m_;
    std::vector<Got> got_;
};

// Sends its messages in one run cycle: count_ data messages to each
// receiver (or one broadcast), then the stop label to each.
class Sender : public api::Task {
public:
    Sender(std::vector<std::int64_t> to_, int count_, bool bBroadcast_, bool bLabelOnly_)
        : to(std::move(to_)), count(count_), bBroadcast(bBroadcast_), bLabelOnly(bLabelOnly_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        for (int i = 0; i < count; ++i) {
            if (bLabelOnly) {
                if (bBroadcast) {
                    ids.push_back(api::BroadcastMessage(kFirstLbl + i));
                    continue;
                }
                for (auto uid : to) ids.push_back(api::SendMessage(uid, kFirstLbl + i));
                continue;
            }
            if (bBroadcast) {
                ids.push_back(api::BroadcastMessage(kData, api::EXmsgPredefinedID::DontCare,
                                                    api::Payload(api::Value{{"n", i}})));
                continue;
            }
            for (auto uid : to)
                ids.push_back(api::SendMessage(uid, kData, api::EXmsgPredefinedID::DontCare,
                                               api::Payload(api::Value{{"n", i}})));
        }
        for (auto uid : to) ids.push_back(api::SendMessage(uid, kStop));
        return api::EExecutionCmdID::STOP;
    }
    const std::vector<std::int64_t> to;
    const int count;
    const bool bBroadcast;
    const bool bLabelOnly;
    std::vector<std::int64_t> ids;  // sender's thread until joined
};

api::TaskConfig ReceiverConfig() { return api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true); }
api::TaskConfig SenderConfig() { return api::TaskConfig{}.SetExternalQueue(true).SetRunPhaseFrequencyMS(0); }

// Starts n_ receivers and one sender, joins them all, checks per-sender order.
void Deliver(int nReceivers_, int count_, bool bBroadcast_, bool bLabelOnly_ = false) {
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        std::vector<std::shared_ptr<Receiver>> rx;
        std::vector<std::int64_t> uids;
        for (int i = 0; i < nReceivers_; ++i) {
            rx.push_back(api::MakeTask<Receiver>(ReceiverConfig()));
            ASSERT_TRUE(rx.back()->Start());
            ASSERT_TRUE(rx.back()->taskUID());
            uids.push_back(*rx.back()->taskUID());
        }
        auto tx = api::MakeTask<Sender>(SenderConfig(), uids, count_, bBroadcast_, bLabelOnly_);
        ASSERT_TRUE(tx->Start());
        EXPECT_TRUE(tx->Join(20s));
        for (auto id : tx->ids) EXPECT_GT(id, 0);
        for (auto& r : rx) EXPECT_TRUE(r->Join(20s));
        for (std::size_t k = 0; k < rx.size(); ++k) {
            SCOPED_TRACE(k);
            const auto got = rx[k]->Received();
            ASSERT_EQ(got.size(), static_cast<std::size_t>(count_) + 1);
            for (int i = 0; i < count_; ++i) {
                EXPECT_EQ(got[i].label, kData);
                EXPECT_EQ(got[i].sender, tx->taskUID());
                EXPECT_EQ(got[i].n, api::Value(i));
            }
            EXPECT_EQ(got.back().label, kStop);
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
        rx.clear();
        tx.reset();
        e2e::ExpectNothingLeft(threads);
    });
}

// By UID to two receivers: each gets every message of the sender, in order.
TEST(E2eDelivery, ByUidInSenderOrder) { Deliver(2, 50, false); }

// A broadcast reaches every receiver.
TEST(E2eDelivery, Broadcast) { Deliver(2, 5, true); }

// Without payload: the message as built goes to one receiver, copies of it to
// the others; each has the sender's header.
TEST(E2eDelivery, LabelOnlyByUidAndBroadcast) {
    Deliver(3, 20, false, true);
    Deliver(3, 20, true, true);
}

// Ten entries of assorted types; n_ tells the messages apart.
api::Value Entries(int n_) {
    return api::Value{{"n", n_},
                      {"s", "value"},
                      {"f", 0.5},
                      {"b", true},
                      {"neg", -7},
                      {"big", std::int64_t{1} << 40},
                      {"u", "\u00fc"},
                      {"arr", {1, "two", 3.5}},
                      {"obj", {{"k", "v"}, {"l", {1, 2}}}},
                      {"bin", api::Value::binary({1, 2, 3}, 4)}};
}

// Records the payload of each data message, entry by entry as Entries
// names them; ends at the stop label.
class PayloadReceiver : public api::Task {
public:
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        if (msg.label() == kStop) return false;
        api::Value v = api::Value::object();
        const api::Value names = Entries(0);
        for (const auto& [k, e] : names.items()) {
            if (auto got = msg.Get(k)) v[k] = std::move(*got);
        }
        const auto p = msg.payload();
        std::lock_guard lk(m_);
        got_.push_back(v);
        sizes_.push_back(p ? p->numParameters() : -1);
        return true;
    }
    std::vector<api::Value> Received() const {
        std::lock_guard lk(m_);
        return got_;
    }
    std::vector<std::int64_t> Sizes() const {
        std::lock_guard lk(m_);
        return sizes_;
    }

private:
    mutable std::mutex m_;
    std::vector<api::Value> got_;
    std::vector<std::int64_t> sizes_;
};

// Sends count_ payloads to the first receiver alone, then count_ broadcasts,
// then the stop label to each.
class PayloadSender : public api::Task {
public:
    PayloadSender(std::vector<std::int64_t> to_, int count_) : to(std::move(to_)), count(count_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        for (int i = 0; i < count; ++i)
            ids.push_back(api::SendMessage(to[0], kData, api::EXmsgPredefinedID::DontCare, api::Payload(Entries(i))));
        for (int i = 0; i < count; ++i)
            ids.push_back(api::BroadcastMessage(kData, api::EXmsgPredefinedID::DontCare, api::Payload(Entries(i))));
        for (auto uid : to) ids.push_back(api::SendMessage(uid, kStop));
        return api::EExecutionCmdID::STOP;
    }
    const std::vector<std::int64_t> to;
    const int count;
    std::vector<std::int64_t> ids;  // sender's thread until joined
};

// A payload reaches its one receiver, and each receiver of a broadcast, with
// every entry the sender gave it, types included.
TEST(E2eDelivery, PayloadsArriveWholeByUidAndBroadcast) {
    constexpr int kCount = 20;
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        std::vector<std::shared_ptr<PayloadReceiver>> rx;
        std::vector<std::int64_t> uids;
        for (int i = 0; i < 3; ++i) {
            rx.push_back(api::MakeTask<PayloadReceiver>(ReceiverConfig()));
            ASSERT_TRUE(rx.back()->Start());
            ASSERT_TRUE(rx.back()->taskUID());
            uids.push_back(*rx.back()->taskUID());
        }
        auto tx = api::MakeTask<PayloadSender>(SenderConfig(), uids, kCount);
        ASSERT_TRUE(tx->Start());
        EXPECT_TRUE(tx->Join(20s));
        for (auto id : tx->ids) EXPECT_GT(id, 0);
        for (auto& r : rx) EXPECT_TRUE(r->Join(20s));
        for (std::size_t k = 0; k < rx.size(); ++k) {
            SCOPED_TRACE(k);
            const auto got = rx[k]->Received();
            const auto sizes = rx[k]->Sizes();
            // The first receiver has the messages sent to it alone first.
            std::vector<api::Value> want;
            for (int pass = k == 0 ? 0 : 1; pass < 2; ++pass)
                for (int i = 0; i < kCount; ++i) want.push_back(Entries(i));
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(got[i], want[i]);
                EXPECT_EQ(sizes[i], static_cast<std::int64_t>(want[i].size()));
                for (const auto& [key, e] : want[i].items()) EXPECT_EQ(got[i][key].type(), e.type()) << key;
            }
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
        rx.clear();
        tx.reset();
        e2e::ExpectNothingLeft(threads);
    });
}

}  // namespace

namespace {

// A run callback that takes 100 ms per cycle; the flags tell where it is.
class Slow : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        {
            std::lock_guard lk(m);
            bInside = true;
            ++entered;
        }
        cv.notify_all();
        std::this_thread::sleep_for(100ms);
        std::lock_guard lk(m);
        bInside = false;
        return api::EExecutionCmdID::CONTINUE;
    }
    std::mutex m;
    std::condition_variable cv;
    bool bInside = false;
    int entered = 0;
};

// Stop and then Join of a task inside its run callback return only after the callback.
TEST(E2eStop, JoinReturnsAfterTheRunningCallback) {
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(api::StartFramework());
        auto t = api::MakeTask<Slow>(api::TaskConfig{}.SetRunPhaseFrequencyMS(1));
        ASSERT_TRUE(t->Start());
        {
            std::unique_lock lk(t->m);
            ASSERT_TRUE(t->cv.wait_for(lk, 20s, [&] { return t->bInside; }));
        }
        EXPECT_TRUE(t->Stop());
        EXPECT_TRUE(t->Join(20s));
        {
            std::lock_guard lk(t->m);
            EXPECT_FALSE(t->bInside);
        }
        EXPECT_TRUE(t->isTerminated());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
    });
}

// Holds its first message until released; detaches itself at the label kDetach.
class Detaching : public api::Task {
public:
    static constexpr std::int64_t kHold = 10, kDetach = 11;
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        const auto lbl = msg.label().value_or(-1);
        std::unique_lock lk(m);
        got.push_back(lbl);
        cv.notify_all();
        if (lbl == kHold) (void)cv.wait_for(lk, 20s, [&] { return bRelease; });
        lk.unlock();
        if (lbl == kDetach) DetachFromFW();
        return true;
    }
    std::mutex m;
    std::condition_variable cv;
    bool bRelease = false;
    std::vector<std::int64_t> got;
};

// Sends the hold message, then, once it is being handled, the rest: they
// wait in the queue and are handed over as one batch.
class BatchSender : public api::Task {
public:
    BatchSender(std::shared_ptr<Detaching> to_, std::vector<std::int64_t> rest_)
        : to(std::move(to_)), rest(std::move(rest_)) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        bSent = api::SendMessage(to, Detaching::kHold) > 0;
        std::unique_lock lk(to->m);
        bSent = bSent && to->cv.wait_for(lk, 20s, [&] { return !to->got.empty(); });
        lk.unlock();
        for (auto lbl : rest) bSent = bSent && api::SendMessage(to, lbl) > 0;
        lk.lock();
        to->bRelease = true;
        to->cv.notify_all();
        return api::EExecutionCmdID::STOP;
    }
    const std::shared_ptr<Detaching> to;
    const std::vector<std::int64_t> rest;
    bool bSent = false;  // sender's thread until joined
};

// A task that detaches itself while handling a message of a batch is handed
// none of the batch's later messages, and one handed a batch whole gets each.
TEST(E2eDelivery, DetachInsideABatchEndsItsDelivery) {
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(api::StartFramework());
        const struct {
            std::vector<std::int64_t> rest, expected;
        } cases[] = {
            {{kFirstLbl, kFirstLbl + 1, kFirstLbl + 2}, {Detaching::kHold, kFirstLbl, kFirstLbl + 1, kFirstLbl + 2}},
            {{kFirstLbl, Detaching::kDetach, kFirstLbl + 1, kFirstLbl + 2},
             {Detaching::kHold, kFirstLbl, Detaching::kDetach}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.rest.size());
            auto rx = api::MakeTask<Detaching>(ReceiverConfig());
            ASSERT_TRUE(rx->Start());
            auto tx = api::MakeTask<BatchSender>(SenderConfig(), rx, c.rest);
            ASSERT_TRUE(tx->Start());
            EXPECT_TRUE(tx->Join(20s));
            EXPECT_TRUE(tx->bSent);
            if (c.rest.size() == c.expected.size() - 1) {
                // Whole: the last one is in once the queue is empty.
                std::unique_lock lk(rx->m);
                EXPECT_TRUE(rx->cv.wait_for(lk, 20s, [&] { return rx->got.size() == c.expected.size(); }));
                lk.unlock();
                EXPECT_TRUE(rx->Stop());
            }
            EXPECT_TRUE(rx->Join(20s));
            std::lock_guard lk(rx->m);
            EXPECT_EQ(rx->got, c.expected);
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
    });
}

}  // namespace

namespace {

constexpr std::int64_t kRequest = 2;
constexpr std::int64_t kReply = 3;

// Answers every request to its sender with the request's number; ends at the stop label.
class Server : public api::Task {
public:
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        if (msg.label() == kStop) return false;
        if (msg.label() == kRequest && msg.sender())
            replies += api::SendMessage(*msg.sender(), kReply, api::EXmsgPredefinedID::DontCare,
                                        api::Payload(api::Value{{"n", msg.Get("n").value_or(api::Value())}})) > 0;
        return true;
    }
    std::atomic<int> replies{0};
};

// Sends its requests in its first cycle, counts the replies from its queue,
// then stops the server and itself.
class Client : public api::Task {
public:
    Client(std::int64_t server_, int count_) : server(server_), count(count_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        if (isFirstRunPhaseIteration()) {
            for (int i = 0; i < count; ++i)
                refusedSends += api::SendMessage(server, kRequest, api::EXmsgPredefinedID::DontCare,
                                                 api::Payload(api::Value{{"n", i}})) == 0;
            unknown = api::SendMessage(kNoSuchTask, kRequest);
        }
        return true;
    }
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        if (msg.label() == kReply && msg.Get("n") == api::Value(answered)) ++answered;
        if (answered < count) return true;
        (void)api::SendMessage(server, kStop);
        return false;
    }
    static constexpr std::int64_t kNoSuchTask = 509999;
    const std::int64_t server;
    const int count;
    int refusedSends = 0;
    int answered = 0;  // in order
    std::int64_t unknown = -1;
};

// Request and reply between two tasks; a receiver that does not exist answers 0.
TEST(E2eDelivery, RequestAndReply) {
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        auto srv = api::MakeTask<Server>(ReceiverConfig());
        ASSERT_TRUE(srv->Start());
        ASSERT_TRUE(srv->taskUID());
        auto cli = api::MakeTask<Client>(api::TaskConfig{}.SetExternalQueue(true).SetRunPhaseFrequencyMS(5),
                                         *srv->taskUID(), 20);
        ASSERT_TRUE(cli->Start());
        EXPECT_TRUE(cli->Join(20s));
        EXPECT_TRUE(srv->Join(20s));
        EXPECT_EQ(cli->refusedSends, 0);
        EXPECT_EQ(cli->answered, 20);
        EXPECT_EQ(srv->replies.load(), 20);
        EXPECT_EQ(cli->unknown, 0);
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        srv.reset();
        cli.reset();
        e2e::ExpectNothingLeft(threads);
    });
}

}  // namespace

namespace {

// Runs cyclically until the framework stops it; notes its tear-down.
class Cyclic : public api::Task {
public:
    Cyclic(std::mutex& m_, std::vector<std::int64_t>& order_) : m(m_), order(order_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        bRan = true;
        return true;
    }
    api::ExecCmd TearDownXTask() override {
        std::lock_guard lk(m);
        order.push_back(taskUID().value_or(-1));
        return false;
    }
    std::mutex& m;
    std::vector<std::int64_t>& order;
    std::atomic<bool> bRan{false};
};

// A framework stop while application tasks run: each task ends and its
// tear-down runs once (the tasks end on their own threads, in no fixed order).
TEST(E2eStop, CoordinatedShutDownRunsTearDowns) {
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        std::mutex m;
        std::vector<std::int64_t> order;
        ASSERT_TRUE(api::StartFramework());
        std::vector<std::shared_ptr<Cyclic>> ts;
        std::vector<std::int64_t> started;
        for (int i = 0; i < 3; ++i) {
            ts.push_back(api::MakeTask<Cyclic>(
                api::TaskConfig{}.SetRunPhaseFrequencyMS(5).SetTeardownPhase(true), m, order));
            ASSERT_TRUE(ts.back()->Start());
            started.push_back(ts.back()->taskUID().value_or(-2));
        }
        // Every task is in its run phase before the stop.
        for (auto& t : ts) ASSERT_TRUE(Eventually([&] { return t->bRan.load(); }));
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
        for (auto& t : ts) EXPECT_TRUE(t->isTerminated());
        {
            std::lock_guard lk(m);
            auto sorted = order;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, started);
        }
        ts.clear();
        e2e::ExpectNothingLeft(threads);
    });
}

}  // namespace

namespace {

// Sends count_ data messages to the main task in one run cycle.
class ToMain : public api::Task {
public:
    explicit ToMain(int count_) : count(count_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        for (int i = 0; i < count; ++i)
            ids.push_back(api::SendMessage(api::EXmsgPredefinedID::MainTask, kData, api::EXmsgPredefinedID::DontCare,
                                           api::Payload(api::Value{{"n", i}})));
        return api::EExecutionCmdID::STOP;
    }
    const int count;
    std::vector<std::int64_t> ids;  // sender's thread until joined
};

// The main task: starts the sender in its first cycle, receives from its
// non-blocking external queue and ends once every message has come.
class Main : public Receiver {
public:
    explicit Main(int count_) : count(count_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        if (isFirstRunPhaseIteration()) {
            tx = api::MakeTask<ToMain>(SenderConfig(), count);
            bTxStarted = tx->Start();
            if (!bTxStarted) return api::EExecutionCmdID::STOP;
        }
        return Received().size() < static_cast<std::size_t>(count);
    }
    const int count;
    std::shared_ptr<ToMain> tx;  // main task's thread until joined
    bool bTxStarted = false;
};

// Messages sent to the main task's predefined ID reach it, in sender order.
TEST(E2eDelivery, ToMainTask) {
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        constexpr int kCount = 30;
        auto m = api::MakeMainTask<Main>(api::TaskConfig{}
                                             .SetSyncTask(true)
                                             .SetRunPhaseFrequencyMS(5)
                                             .SetExternalQueue(true)
                                             .SetExternalQueueBlocking(false),
                                         kCount);
        EXPECT_TRUE(m->isMainTask());
        ASSERT_TRUE(m->Start());
        EXPECT_TRUE(m->Join(20s));
        ASSERT_TRUE(m->bTxStarted);
        EXPECT_TRUE(m->tx->Join(20s));
        ASSERT_EQ(m->tx->ids.size(), static_cast<std::size_t>(kCount));
        for (auto id : m->tx->ids) EXPECT_GT(id, 0);
        const auto got = m->Received();
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
        for (int i = 0; i < kCount; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].label, kData);
            EXPECT_EQ(got[i].sender, m->tx->taskUID());
            EXPECT_EQ(got[i].n, api::Value(i));
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
        m.reset();
        e2e::ExpectNothingLeft(threads);
    });
}

}  // namespace

namespace {

// On a data message, sends a data and a stop message to rx, as itself.
class Relay : public api::Task {
public:
    explicit Relay(std::int64_t rx_) : rx(rx_) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        if (msg.label() != kData) return true;
        bSent = api::SendMessage(rx, kData) > 0 && api::SendMessage(rx, kStop) > 0;
        return false;
    }
    const std::int64_t rx;
    std::atomic<bool> bSent{false};
};

// A synchronous main task: in its one run cycle, on the thread that starts
// it, it sends to rx and to the relay; a plain thread it starts sends too.
class SendingMain : public api::Task {
public:
    SendingMain(std::int64_t rx_, std::int64_t relay_) : rx(rx_), relay(relay_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        toRx = api::SendMessage(rx, kData);
        std::thread plain([&] { fromPlain = api::SendMessage(rx, kData); });
        plain.join();
        toRelay = api::SendMessage(relay, kData);
        return api::EExecutionCmdID::STOP;
    }
    const std::int64_t rx, relay;
    std::int64_t toRx = 0, toRelay = 0, fromPlain = -1;  // main task's thread until joined
};

// A message's sender is the task whose run the sending thread is in: the
// main task on the thread that runs it synchronously, a task on its own
// thread; a plain thread started inside a run is no task and its send
// answers 0. A second framework run in the process names its own tasks.
TEST(E2eDelivery, SenderIsTheTaskOfTheSendingThread) {
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            ASSERT_TRUE(api::StartFramework());
            auto rx = api::MakeTask<Receiver>(ReceiverConfig());
            ASSERT_TRUE(rx->Start());
            auto relay = api::MakeTask<Relay>(ReceiverConfig(), rx->taskUID().value_or(0));
            ASSERT_TRUE(relay->Start());
            auto m = api::MakeMainTask<SendingMain>(api::TaskConfig{}.SetSyncTask(true).SetExternalQueue(true),
                                                    rx->taskUID().value_or(0), relay->taskUID().value_or(0));
            ASSERT_TRUE(m->Start());
            EXPECT_TRUE(m->Join(20s));
            EXPECT_GT(m->toRx, 0);
            EXPECT_GT(m->toRelay, 0);
            EXPECT_EQ(m->fromPlain, 0);
            EXPECT_TRUE(relay->Join(20s));
            EXPECT_TRUE(relay->bSent);
            EXPECT_TRUE(rx->Join(20s));
            const auto got = rx->Received();
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(got[0].sender, m->taskUID());
            EXPECT_EQ(got[1].sender, relay->taskUID());
            EXPECT_EQ(got[2].label, kStop);
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            EXPECT_TRUE(api::IsLcFailureFree());
        }
        e2e::ExpectNothingLeft(threads);
    });
}

// Holds its first message until the framework asks it to stop (at most
// 30 s), then takes what it still gets; records the unique ID of every
// message it receives.
class Holder : public api::Task {
public:
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        {
            std::lock_guard lk(m);
            got.push_back(msg.uniqueID().value_or(0));
        }
        cv.notify_all();
        (void)Eventually([&] { return bHeld || !SelfCheck(); }, 30s);
        bHeld = true;
        return true;
    }
    bool WaitTaken() {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 20s, [&] { return !got.empty(); });
    }
    std::vector<std::int64_t> Received() {
        std::lock_guard lk(m);
        return got;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::int64_t> got;
    bool bHeld = false;  // task's thread only
};

// A receiver whose queue is full and a sender that goes on sending; the
// framework stops while messages are still queued and back-logged. Every
// unique ID a send answered is received or named in a drop report.
TEST(E2eDelivery, FullQueueAndStopLoseNothingSilently) {
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / ("trte_e2e_drop_" + std::to_string(::getpid()) + ".log");
    fs::remove(path);
    constexpr int kCount = 600;  // past the receiver's queue and the dispatcher's back-log together
    std::vector<std::int64_t> answered;
    std::vector<std::int64_t> received;
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_NE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink,
                                           api::ERtePolicyID::eDisableLogRDConsoleSink},
                                          {.fileSinkPath = path.string()}),
                  nullptr);
        // Drop reports are framework warnings.
        ASSERT_TRUE(api::StartFramework({"--fw-log-level", "warning"}));
        auto rx = api::MakeTask<Holder>(ReceiverConfig());
        ASSERT_TRUE(rx->Start());
        ASSERT_TRUE(rx->taskUID());
        auto tx = api::MakeTask<Sender>(SenderConfig(), std::vector<std::int64_t>{*rx->taskUID()}, kCount, false, false);
        ASSERT_TRUE(tx->Start());
        EXPECT_TRUE(rx->WaitTaken());
        EXPECT_TRUE(tx->Join(20s));
        // The receiver holds its first message until the shut-down asks it
        // to stop: the stop meets a full queue and a back-log.
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(rx->isTerminated());
        for (auto id : tx->ids)
            if (id != 0) answered.push_back(id);
        received = rx->Received();
        rx.reset();
        tx.reset();
        e2e::ExpectNothingLeft(threads);
    });
    const std::string text = e2e::ReadAll(path);
    const auto named = e2e::NamedAsDropped(text);
    const std::set<std::int64_t> got(received.begin(), received.end());
    // More was answered than the receiver's queue holds.
    EXPECT_GT(answered.size(), 200u);
    std::size_t nNamed = 0;
    for (auto id : answered) {
        SCOPED_TRACE(id);
        const bool bGot = got.count(id) > 0;
        const bool bNamed = named.count(id) > 0;
        nNamed += bNamed && !bGot;
        EXPECT_TRUE(bGot || bNamed);
    }
    // The stop came while the receiver's queue was full: at least that much
    // was dropped.
    EXPECT_GE(nNamed, 200u);
    if (!HasFailure()) fs::remove(path);
}

}  // namespace

namespace {

// Numbered by its label instead of a payload: message i has label kFirstN + i.
constexpr std::int64_t kFirstN = 1000;

// Sends count_ numbered messages to one receiver in its first cycle, each
// one again after a send that answered 0 (as a user would), then the stop
// label; gives up only at a deadline far past the case's need. Keeps the
// unique ID of each accepted send.
class Flood : public api::Task {
public:
    Flood(std::int64_t to_, int count_, bool bLabelOnly_) : to(to_), count(count_), bLabelOnly(bLabelOnly_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        const auto end = std::chrono::steady_clock::now() + 40s;
        const auto send = [&](std::int64_t label_, const api::Value& n_) {
            for (;;) {
                const auto id = n_.is_null() ? api::SendMessage(to, label_)
                                             : api::SendMessage(to, label_, api::EXmsgPredefinedID::DontCare,
                                                                api::Payload(api::Value{{"n", n_}}));
                if (id > 0) {
                    accepted.push_back(id);
                    return true;
                }
                ++refused;
                if (std::chrono::steady_clock::now() > end) return false;
                std::this_thread::yield();
            }
        };
        for (int i = 0; i < count && !bGaveUp; ++i)
            bGaveUp = !(bLabelOnly ? send(kFirstN + i, api::Value()) : send(kData, api::Value(i)));
        if (!bGaveUp) bGaveUp = !send(kStop, api::Value());
        return api::EExecutionCmdID::STOP;
    }
    const std::int64_t to;
    const int count;
    const bool bLabelOnly;
    // Sender's thread until joined: accepted[i] is message i, the last one
    // the stop label.
    std::vector<std::int64_t> accepted;
    std::int64_t refused = 0;
    bool bGaveUp = false;
};

// A slow receiver: a little work per message; records number and unique ID
// per sender and ends at the last sender's stop label.
class Tally : public api::Task {
public:
    struct Got {
        int n;  // -1: the stop label
        std::int64_t uid;
    };
    explicit Tally(int senders_) : senders(senders_) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        volatile std::uint64_t x = 0;
        for (int k = 0; k < 40000; ++k) x = x + static_cast<std::uint64_t>(k) * 31u;
        const auto from = msg.sender().value_or(-1);
        const auto n = msg.Get("n");
        const auto lbl = msg.label().value_or(-1);
        int i = -2;
        if (lbl == kStop)
            i = -1;
        else if (n && n->is_number_integer())
            i = n->get<int>();
        else if (lbl >= kFirstN)
            i = static_cast<int>(lbl - kFirstN);
        std::lock_guard lk(m);
        got[from].push_back({i, msg.uniqueID().value_or(0)});
        return msg.label() != kStop || ++stops < senders;
    }
    const int senders;
    std::mutex m;
    std::map<std::int64_t, std::vector<Got>> got;
    int stops = 0;
};

// Sending tasks that retry what was refused, against one slow receiver whose
// queue and the dispatcher's back-log fill up, with busy threads beside them
// (with the senders more threads than cores). Every message a send accepted
// arrives once, in its sender's order, or is named in a give-up report (a
// receiver starved of the CPU for three of the dispatcher's cycles): none is
// lost unnamed, none arrives twice, none overtakes an earlier one.
void FloodOneReceiver(bool bLabelOnly_) {
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / ("trte_e2e_stress_" + std::to_string(::getpid()) + ".log");
    fs::remove(path);
    constexpr int nSenders = 4;
    constexpr int kCount = 600;
    std::map<std::int64_t, std::vector<std::int64_t>> accepted;  // per sender UID
    std::map<std::int64_t, std::vector<Tally::Got>> got;
    std::int64_t refused = 0;
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        std::atomic<bool> bBusy{true};
        std::vector<std::thread> busy;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 2); ++i)
            busy.emplace_back([&bBusy] {
                while (bBusy.load(std::memory_order_relaxed)) std::this_thread::yield();
            });
        struct EndBusy {
            std::atomic<bool>& b;
            std::vector<std::thread>& ts;
            void operator()() {
                b = false;
                for (auto& t : ts)
                    if (t.joinable()) t.join();
            }
            ~EndBusy() { (*this)(); }
        } endBusy{bBusy, busy};
        ASSERT_NE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink,
                                           api::ERtePolicyID::eDisableLogRDConsoleSink},
                                          {.fileSinkPath = path.string()}),
                  nullptr);
        ASSERT_TRUE(api::StartFramework({"--fw-log-level", "warning"}));
        auto rx = api::MakeTask<Tally>(ReceiverConfig(), nSenders);
        ASSERT_TRUE(rx->Start());
        ASSERT_TRUE(rx->taskUID());
        std::vector<std::shared_ptr<Flood>> tx;
        for (int i = 0; i < nSenders; ++i) {
            tx.push_back(api::MakeTask<Flood>(SenderConfig(), *rx->taskUID(), kCount, bLabelOnly_));
            ASSERT_TRUE(tx.back()->Start());
        }
        for (auto& t : tx) {
            EXPECT_TRUE(t->Join(50s));
            EXPECT_FALSE(t->bGaveUp);
            refused += t->refused;
            accepted[t->taskUID().value_or(-1)] = t->accepted;
        }
        // A stop label that was given up leaves the receiver waiting.
        if (!rx->Join(20s)) {
            EXPECT_TRUE(rx->Stop());
            EXPECT_TRUE(rx->Join(20s));
        }
        endBusy();
        {
            std::lock_guard lk(rx->m);
            got = rx->got;
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
        rx.reset();
        tx.clear();
        e2e::ExpectNothingLeft(threads);
    });
    std::string giveUps;
    {
        std::istringstream lines(e2e::ReadAll(path));
        for (std::string line; std::getline(lines, line);)
            if (line.find("given up") != std::string::npos) giveUps += line + "\n";
    }
    const auto named = e2e::NamedAsDropped(giveUps);
    std::size_t nNamed = 0;
    EXPECT_EQ(accepted.size(), static_cast<std::size_t>(nSenders));
    for (const auto& [uid, ids] : accepted) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCount) + 1);
        // What arrived: each at most once, in the order it was sent.
        const auto& g = got[uid];
        std::size_t at = 0;
        for (const auto& r : g) {
            const auto pos = std::find(ids.begin() + static_cast<std::ptrdiff_t>(at), ids.end(), r.uid);
            ASSERT_TRUE(pos != ids.end()) << "unique ID " << r.uid << " (n " << r.n
                                          << ") arrived twice, out of order or unsent";
            const auto i = static_cast<std::size_t>(pos - ids.begin());
            EXPECT_EQ(r.n, i + 1 == ids.size() ? -1 : static_cast<int>(i));
            // What it passed over is named.
            for (; at < i; ++at) {
                EXPECT_TRUE(named.count(ids[at]) > 0) << "unique ID " << ids[at] << " lost unnamed";
                ++nNamed;
            }
            at = i + 1;
        }
        for (; at < ids.size(); ++at) {
            EXPECT_TRUE(named.count(ids[at]) > 0) << "unique ID " << ids[at] << " lost unnamed";
            ++nNamed;
        }
    }
    std::cout << "[ stress   ] refused sends " << refused << ", accepted messages given up " << nNamed << "\n";
    ::testing::Test::RecordProperty("refused", std::to_string(refused));
    ::testing::Test::RecordProperty("givenUp", std::to_string(nNamed));
    if (!::testing::Test::HasFailure()) fs::remove(path);
}

TEST(E2eDelivery, AcceptedMessagesArriveOnceInSenderOrderOrAreNamedUnderLoad) { FloodOneReceiver(false); }

// The same with messages that carry no payload, which the dispatch delivers
// as they were built rather than as copies.
TEST(E2eDelivery, AcceptedLabelOnlyMessagesArriveOnceInSenderOrderOrAreNamedUnderLoad) { FloodOneReceiver(true); }

}  // namespace
