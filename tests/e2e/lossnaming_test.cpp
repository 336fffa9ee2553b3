#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/callbacktask.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "tavrinrte/api/task.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
namespace fs = std::filesystem;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;

constexpr std::int64_t kData = 1;

// What a receiver got, kept apart from it so that it outlives a receiver
// the application lets go of.
struct Record : e2e::TakenRecord {
    bool bHolding = false;  // inside its first message, held; guarded by m
    bool WaitFor(const std::function<bool()>& pred_) { return TakenRecord::WaitFor(pred_, 20s); }
};

// What a receiver does once its first message is released.
enum class After { eGoOn, eStop, eDetach };

// Records the unique ID of msg_ in rec_. With bHold_, holds the first
// message until released, then answers whether to go on (false: stop); with
// eDetach, detach_ is called first.
bool Take(Record& rec_, bool bHold_, After after_, const api::Message& msg_, const std::function<void()>& detach_) {
    std::unique_lock lk(rec_.m);
    rec_.uids.push_back(msg_.uniqueID().value_or(0));
    const bool bFirst = rec_.uids.size() == 1;
    if (bFirst && bHold_) {
        rec_.bHolding = true;
        rec_.cv.notify_all();
        (void)rec_.cv.wait_for(lk, 20s, [&] { return rec_.bRelease; });
    }
    rec_.cv.notify_all();
    lk.unlock();
    if (!bFirst) return true;
    if (after_ == After::eDetach) detach_();
    return after_ != After::eStop;
}

// A receiver of the task class.
class Receiver : public api::Task {
public:
    Receiver(std::shared_ptr<Record> rec_, bool bHold_, After after_)
        : rec(std::move(rec_)), bHold(bHold_), after(after_) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        return Take(*rec, bHold, after, msg, [this] { DetachFromFW(); });
    }
    const std::shared_ptr<Record> rec;
    const bool bHold;
    const After after;
};

// One receiver of either kind; the test's hold of it.
struct Rx {
    std::shared_ptr<api::Task> task;
    std::shared_ptr<api::CallbackTask> cb;
    bool Start() { return task ? task->Start() : cb && cb->Start(); }
    std::optional<std::int64_t> uid() const { return task ? task->taskUID() : cb ? cb->taskUID() : std::nullopt; }
    void reset() {
        task.reset();
        cb.reset();
    }
};

Rx MakeRx(bool bCallbackTask_, const std::shared_ptr<Record>& rec_, bool bHold_, After after_) {
    if (!bCallbackTask_)
        return {api::MakeTask<Receiver>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true), rec_,
                                        bHold_, after_),
                nullptr};
    api::CallbackTaskSpec spec;
    spec.bMsgTask = true;
    spec.bBlockingExtQueue = true;
    spec.procExtMsg = [rec_, bHold_, after_](api::CallbackTask& t_, const api::Message& m_) -> api::ExecCmd {
        return Take(*rec_, bHold_, after_, m_, [&t_] { t_.DetachFromFW(); });
    };
    return {nullptr, api::MakeCallbackTask(std::move(spec))};
}

// Sends count_ data messages in one run cycle, to one receiver or as
// broadcasts, once the held receivers hold their first message; keeps the
// unique ID of each accepted one. The receiver of release_ is let go of
// after a third of them, or once a send answered 0 (from then on it is one
// of the fast ones).
class Sender : public api::Task {
public:
    Sender(std::vector<std::shared_ptr<Record>> held_, std::shared_ptr<Record> release_,
           std::optional<std::int64_t> to_, int count_)
        : held(std::move(held_)), release(std::move(release_)), to(to_), count(count_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        bool bHeld = to ? api::SendMessage(*to, kData) > 0 : api::BroadcastMessage(kData) > 0;
        for (auto& h : held) bHeld = bHeld && h->WaitFor([&] { return h->bHolding; });
        if (!bHeld) return api::EExecutionCmdID::STOP;
        bool bRefused = false;
        for (int i = 1; i < count; ++i) {
            if (release && (i == count / 3 || bRefused)) std::exchange(release, nullptr)->Release();
            const auto id = to ? api::SendMessage(*to, kData) : api::BroadcastMessage(kData);
            if (id > 0) accepted.push_back(id);
            bRefused = id == 0;
        }
        return api::EExecutionCmdID::STOP;
    }
    const std::vector<std::shared_ptr<Record>> held;
    std::shared_ptr<Record> release;  // sender's thread
    const std::optional<std::int64_t> to;
    const int count;
    std::vector<std::int64_t> accepted;  // sender's thread until joined; the held first not among them
};

// Every unique ID named in a line of the file that carries a header (time
// stamp and level in brackets); lines that name some without one in bare_.
std::set<std::int64_t> NamedWithHeader(const std::string& text_, std::vector<std::string>& bare_) {
    std::string headed;
    std::istringstream lines(text_);
    for (std::string line; std::getline(lines, line);) {
        if (e2e::NamedAsDropped(line).empty()) continue;
        // "[hh:mm:ss.mmm LEVEL...]" opens the line.
        const auto end = line.find(']');
        const bool bHeader = line.size() > 2 && line[0] == '[' && std::isdigit(static_cast<unsigned char>(line[1])) &&
                             end != std::string::npos && line.substr(0, end).find(' ') != std::string::npos;
        if (bHeader)
            headed += line + "\n";
        else
            bare_.push_back(line);
    }
    return e2e::NamedAsDropped(headed);
}

}  // namespace

// A receiver that stops, detaches itself or is let go of by the
// application while its queue and the dispatcher's back-log hold messages for
// it; the framework stopped while they do; one slow receiver among fast ones
// of broadcasts. At the default log levels, every accepted message reaches
// each of its receivers once and in sender order, or is named (by unique ID,
// in a line with time stamp and level) in the file sink; the fast receivers
// of a broadcast get every accepted one.
TEST(E2eLossNaming, EveryAcceptedMessageIsDeliveredOnceOrNamed) {
    enum class Kind { eReceiverStops, eReceiverDetaches, eReceiverReleased, eFrameworkStops, eBroadcastOneSlow };
    const struct {
        const char* name;
        Kind kind;
        bool bCallbackTask;  // the held receiver is a callback task
        int receivers;
        int count;
    } cases[] = {
        {"receiver stops", Kind::eReceiverStops, false, 1, 600},
        {"receiver detaches", Kind::eReceiverDetaches, false, 1, 600},
        {"receiver released", Kind::eReceiverReleased, false, 1, 600},
        {"callback receiver released", Kind::eReceiverReleased, true, 1, 600},
        {"framework stops", Kind::eFrameworkStops, false, 1, 600},
        {"broadcast, one slow receiver of 4", Kind::eBroadcastOneSlow, false, 4, 1500},
    };
    int nCase = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = fs::temp_directory_path() / ("trte_e2e_lossnaming_" + std::to_string(::getpid()) + "_" +
                                                           std::to_string(nCase++) + ".log");
        fs::remove(path);
        std::vector<std::shared_ptr<Record>> recs;
        std::vector<std::int64_t> accepted;
        RunWithTimeLimit(60s, [&] {
            const int threads = e2e::ThreadCount();
            ASSERT_NE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink,
                                               api::ERtePolicyID::eDisableLogRDConsoleSink},
                                              {.fileSinkPath = path.string()}),
                      nullptr);
            ASSERT_TRUE(api::StartFramework());  // the default log levels
            std::vector<Rx> rx;
            for (int i = 0; i < c.receivers; ++i) {
                recs.push_back(std::make_shared<Record>());
                // The first receiver is the slow one, held at its first message;
                // of broadcasts the second is held as well until the sender lets
                // it go, once it has filled its queue and share of the back-log.
                const After after = c.kind == Kind::eReceiverStops      ? After::eStop
                                    : c.kind == Kind::eReceiverDetaches ? After::eDetach
                                                                        : After::eGoOn;
                rx.push_back(MakeRx(i == 0 && c.bCallbackTask, recs.back(), i < 2, i == 0 ? after : After::eGoOn));
                ASSERT_TRUE(rx.back().Start());
                ASSERT_TRUE(rx.back().uid());
            }
            const bool bBroadcast = c.kind == Kind::eBroadcastOneSlow;
            std::vector<std::shared_ptr<Record>> held{recs[0]};
            if (bBroadcast) held.push_back(recs[1]);
            auto tx = api::MakeTask<Sender>(api::TaskConfig{}.SetExternalQueue(true).SetRunPhaseFrequencyMS(0), held,
                                            bBroadcast ? recs[1] : nullptr,
                                            bBroadcast ? std::nullopt : rx[0].uid(), c.count);
            ASSERT_TRUE(tx->Start());
            EXPECT_TRUE(tx->Join(30s));
            accepted = tx->accepted;
            // More was accepted than the held receiver's queue holds.
            EXPECT_GT(accepted.size(), 200u);
            if (c.kind == Kind::eReceiverReleased) rx[0].reset();  // its callback's call still holds it
            if (c.kind == Kind::eFrameworkStops) {
                EXPECT_TRUE(api::StopFramework());
            }
            recs[0]->Release();
            // The fast receivers take what they were given before the stop.
            if (bBroadcast && !accepted.empty()) {
                for (std::size_t k = 1; k < recs.size(); ++k) {
                    auto& r = *recs[k];
                    EXPECT_TRUE(r.WaitFor([&] { return !r.uids.empty() && r.uids.back() == accepted.back(); })) << k;
                }
            }
            (void)api::StopFramework();
            EXPECT_TRUE(api::JoinFramework());
            rx.clear();
            tx.reset();
            e2e::ExpectNothingLeft(threads);
        });
        if (HasFatalFailure()) return;
        std::vector<std::string> bare;
        const auto named = NamedWithHeader(e2e::ReadAll(path), bare);
        EXPECT_TRUE(bare.empty()) << "a line names messages without a header: " << bare.front();
        for (std::size_t k = 0; k < recs.size(); ++k) {
            SCOPED_TRACE(k);
            std::vector<std::int64_t> got;
            {
                std::lock_guard lk(recs[k]->m);
                got = recs[k]->uids;
            }
            ASSERT_FALSE(got.empty());
            got.erase(got.begin());  // the held first message
            // Each at most once, in the order sent; what it passed over is named,
            // and a fast receiver of the broadcasts passes over nothing. A held
            // receiver of broadcasts may go without some while it is stalled
            // (named).
            const bool bHeldRx = k == 0 || (c.kind == Kind::eBroadcastOneSlow && k == 1);
            std::size_t at = 0, nNamed = 0;
            for (auto u : got) {
                const auto pos = std::find(accepted.begin() + static_cast<std::ptrdiff_t>(at), accepted.end(), u);
                ASSERT_TRUE(pos != accepted.end()) << "unique ID " << u << " arrived twice, out of order or unsent";
                const auto i = static_cast<std::size_t>(pos - accepted.begin());
                for (; at < i; ++at, ++nNamed) {
                    EXPECT_TRUE(bHeldRx && named.count(accepted[at]) > 0)
                        << "unique ID " << accepted[at] << (bHeldRx ? " lost unnamed" : " lost by a fast receiver");
                }
                at = i + 1;
            }
            for (; at < accepted.size(); ++at, ++nNamed) {
                EXPECT_TRUE(bHeldRx && named.count(accepted[at]) > 0)
                    << "unique ID " << accepted[at] << (bHeldRx ? " lost unnamed" : " lost by a fast receiver");
            }
            // The held receiver took one message only: its queue was given up.
            if (k == 0 && (c.kind == Kind::eReceiverStops || c.kind == Kind::eReceiverDetaches ||
                           c.kind == Kind::eReceiverReleased)) {
                EXPECT_TRUE(got.empty());
                EXPECT_GE(nNamed, 200u);
            }
        }
        if (!HasFailure()) fs::remove(path);
    }
}

namespace {

// Holds its first message until released, then logs an error and stops.
class FailsAndStops : public api::Task {
public:
    explicit FailsAndStops(std::shared_ptr<Record> rec_) : rec(std::move(rec_)) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        const bool bGoOn = Take(*rec, true, After::eStop, msg, {});
        api::LogError("receiver: gives up");
        return bGoOn;
    }
    const std::shared_ptr<Record> rec;
};

}  // namespace

// A receiver that stops with a current error while messages wait in its
// queue: the line that names them, logged while that error is pending, says
// plainly that it was not made the task's current error and names each one
// (shown at the default log levels); nothing reads as a dropped error.
TEST(E2eLossNaming, NamingLineUnderACurrentErrorSaysWhatWasLost) {
    auto rec = std::make_shared<Record>();
    std::vector<std::int64_t> accepted;
    std::string console;
    RunWithTimeLimit(60s, [&] {
        const int threads = e2e::ThreadCount();
        console = e2e::ConsoleOfRun([&] {
            auto rx = api::MakeTask<FailsAndStops>(
                api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true), rec);
            ASSERT_TRUE(rx->Start());
            auto tx = api::MakeTask<Sender>(api::TaskConfig{}.SetExternalQueue(true).SetRunPhaseFrequencyMS(0),
                                            std::vector<std::shared_ptr<Record>>{rec}, nullptr, rx->taskUID(), 50);
            ASSERT_TRUE(tx->Start());
            EXPECT_TRUE(tx->Join(30s));
            accepted = tx->accepted;
            rec->Release();
            EXPECT_TRUE(rx->Join(30s));
        });
        e2e::ExpectNothingLeft(threads);
    });
    ASSERT_EQ(accepted.size(), 49u);
    EXPECT_TRUE(e2e::LineWith(console, {"receiver: gives up"})) << console;
    EXPECT_TRUE(e2e::LineWith(console, {"Not made the task's current error: a user error while the task's current "
                                        "user error [",
                                        "] is pending. Error [", "queued entries discarded unprocessed",
                                        "unique IDs: "}))
        << console;
    EXPECT_EQ(console.find("Dropped error"), std::string::npos) << console;
    const auto named = e2e::NamedAsDropped(console);
    for (const auto u : accepted) EXPECT_EQ(named.count(u), 1u) << "unique ID " << u << " not named";
}
