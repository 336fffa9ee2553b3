#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/testsupport.hpp"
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
constexpr std::int64_t kProbe = 2;
constexpr std::size_t kReceivers = 4;

// What the first receiver does with its data messages.
enum class Shape { ePauses, eStalls, eEnds };

struct Case {
    const char* name;
    Shape shape;
    std::size_t at;  // its data message at which it pauses (every at-th), stalls or ends
};

// What a receiver got, in order; whether it stalled or ended.
struct Record : e2e::TakenRecord {
    std::atomic<bool> bStalled{false}, bEnded{false};
    bool WaitFor(const std::function<bool()>& pred_) { return TakenRecord::WaitFor(pred_, 30s); }
};

// One receiver of the front end. Without a case it takes each message at
// once; with one it pauses 250 ms at every at-th data message (longer than
// the dispatcher's cycles, 20 ms, nine times over), holds that message until
// released, or ends there.
class Receiver : public api::Task {
public:
    Receiver(std::shared_ptr<Record> rec_, const Case* c_) : rec(std::move(rec_)), c(c_) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        if (msg.label() != kData) return true;
        std::unique_lock lk(rec->m);
        rec->uids.push_back(msg.uniqueID().value_or(0));
        const std::size_t n = rec->uids.size();
        rec->cv.notify_all();
        if (!c) return true;
        switch (c->shape) {
            case Shape::ePauses:
                lk.unlock();
                if (n % c->at == 0) std::this_thread::sleep_for(250ms);
                return true;
            case Shape::eStalls:
                if (n != c->at) return true;
                rec->bStalled = true;
                (void)rec->cv.wait_for(lk, 60s, [this] { return rec->bRelease; });
                return true;
            case Shape::eEnds:
                if (n != c->at) return true;
                rec->bEnded = true;
                return false;
        }
        return true;
    }
    const std::shared_ptr<Record> rec;
    const Case* const c;
};

// The producer: count_ data messages round robin over the receivers, each
// send that answers 0 tried again while its receiver can still take it (the
// first one has not stalled or ended); then a broadcast, tried again until
// it is accepted. Keeps the unique ID of each accepted message per receiver.
class Producer : public api::Task {
public:
    Producer(std::vector<std::shared_ptr<Record>> recs_, std::vector<std::int64_t> to_, std::size_t count_)
        : recs(std::move(recs_)), to(std::move(to_)), count(count_), accepted(to.size()) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t k = i % to.size();
            for (;;) {
                if (const auto id = api::SendMessage(to[k], kData); id > 0) {
                    accepted[k].push_back(id);
                    break;
                }
                if (recs[k]->bStalled || recs[k]->bEnded) break;
                std::this_thread::yield();
            }
        }
        while ((probe = api::BroadcastMessage(kProbe)) == 0) std::this_thread::yield();
        return api::EExecutionCmdID::STOP;
    }
    const std::vector<std::shared_ptr<Record>> recs;
    const std::vector<std::int64_t> to;
    const std::size_t count;
    // The producer's thread until joined.
    std::vector<std::vector<std::int64_t>> accepted;
    std::int64_t probe = 0;
};

// The unique IDs named in the lines of text_ that tell of a receiver's end or
// the framework's stop (into atEnd_), and those named in any other (into other_).
void ReadNamed(const std::string& text_, std::set<std::int64_t>& atEnd_, std::set<std::int64_t>& other_) {
    static const char* const kEnds[] = {"dropped as the dispatcher stopped", "discarded unprocessed at the end",
                                        "takes no messages", "The dispatcher stopped:"};
    std::string ends, rest;
    std::istringstream lines(text_);
    for (std::string line; std::getline(lines, line);) {
        const bool bEnd = std::any_of(std::begin(kEnds), std::end(kEnds),
                                      [&line](const char* e_) { return line.find(e_) != std::string::npos; });
        (bEnd ? ends : rest) += line + "\n";
    }
    atEnd_ = e2e::NamedAsDropped(ends);
    other_ = e2e::NamedAsDropped(rest);
}

}  // namespace

// The front end of a pipeline: a producer sends round robin to four
// receivers, the first of which pauses longer than the dispatcher's cycles,
// stalls for good or ends mid-stream. At the default log levels, every
// message whose send answered a unique ID reaches its receiver once and in
// order; what a receiver does not get is only what it had not taken when it
// ended or the framework stopped, each named then; the other receivers get
// all of theirs, and the producer's broadcast is accepted in the end.
TEST(E2ePipeline, EveryAcceptedMessageIsDeliveredOnceInOrderOrNamedWithItsReceiversEnd) {
    const Case cases[] = {
        {"pauses", Shape::ePauses, 400},
        {"stalls for good", Shape::eStalls, 10},
        {"ends mid-stream", Shape::eEnds, 100},
    };
    constexpr std::size_t kCount = 4 * 1000;
    int nCase = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = fs::temp_directory_path() / ("trte_e2e_pipeline_" + std::to_string(::getpid()) + "_" +
                                                           std::to_string(nCase++) + ".log");
        fs::remove(path);
        std::vector<std::shared_ptr<Record>> recs;
        std::vector<std::vector<std::int64_t>> accepted;
        RunWithTimeLimit(90s, [&] {
            const int threads = e2e::ThreadCount();
            ASSERT_NE(api::ConfigureRtePolicy(
                          {api::ERtePolicyID::eEnableLogRDFileSink, api::ERtePolicyID::eDisableLogRDConsoleSink},
                          {.fileSinkPath = path.string()}),
                      nullptr);
            ASSERT_TRUE(api::StartFramework());  // the default log levels
            std::vector<std::shared_ptr<Receiver>> rx;
            std::vector<std::int64_t> uids;
            for (std::size_t k = 0; k < kReceivers; ++k) {
                recs.push_back(std::make_shared<Record>());
                rx.push_back(
                    api::MakeTask<Receiver>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true),
                                            recs.back(), k == 0 ? &c : nullptr));
                ASSERT_TRUE(rx.back()->Start());
                ASSERT_TRUE(rx.back()->taskUID());
                uids.push_back(*rx.back()->taskUID());
            }
            auto tx = api::MakeTask<Producer>(api::TaskConfig{}.SetExternalQueue(true).SetRunPhaseFrequencyMS(0), recs,
                                              uids, kCount);
            ASSERT_TRUE(tx->Start());
            EXPECT_TRUE(tx->Join(60s));
            accepted = tx->accepted;
            EXPECT_GT(tx->probe, 0);
            // The receivers that go on take all that was accepted for them.
            for (std::size_t k = c.shape == Shape::ePauses ? 0 : 1; k < kReceivers; ++k) {
                auto& r = *recs[k];
                EXPECT_TRUE(r.WaitFor([&] { return r.uids.size() >= accepted[k].size(); })) << k;
            }
            if (c.shape == Shape::eStalls) {
                EXPECT_TRUE(api::StopFramework());
                recs[0]->Release();
            }
            (void)api::StopFramework();
            EXPECT_TRUE(api::JoinFramework());
            rx.clear();
            tx.reset();
            e2e::ExpectNothingLeft(threads);
        });
        if (HasFatalFailure()) return;
        std::set<std::int64_t> atEnd, other;
        ReadNamed(e2e::ReadAll(path), atEnd, other);
        // A receiver that stalled had its queue (200) and its share of the
        // back-log (100) filled, and more when the sends refilled what it took
        // before it stalled; one that pauses had every message accepted.
        if (c.shape == Shape::eStalls) {
            EXPECT_GE(accepted[0].size(), 300u);
        } else if (c.shape == Shape::ePauses) {
            EXPECT_EQ(accepted[0].size(), kCount / kReceivers);
        }
        for (std::size_t k = 0; k < kReceivers; ++k) {
            SCOPED_TRACE(k);
            std::vector<std::int64_t> got;
            {
                std::lock_guard lk(recs[k]->m);
                got = recs[k]->uids;
            }
            const auto& sent = accepted[k];
            // What it got is what was accepted for it, from the first on, each
            // once; the rest, only of a receiver that ended or stalled, is named
            // at the end, and no accepted message is named otherwise.
            ASSERT_LE(got.size(), sent.size());
            EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin())) << "lost, repeated or out of order";
            if (k > 0 || c.shape == Shape::ePauses) {
                EXPECT_EQ(got.size(), sent.size());
            } else {
                EXPECT_GE(got.size(), c.at);
            }
            std::vector<std::int64_t> unnamed, early;
            for (std::size_t i = got.size(); i < sent.size(); ++i) {
                if (atEnd.count(sent[i]) == 0) unnamed.push_back(sent[i]);
            }
            for (auto u : sent) {
                if (other.count(u) > 0) early.push_back(u);
            }
            EXPECT_TRUE(unnamed.empty()) << unnamed.size() << " not named at the end, unique ID " << unnamed.front()
                                         << " first";
            EXPECT_TRUE(early.empty()) << early.size() << " given up while the receiver ran, unique ID "
                                       << early.front() << " first";
        }
        if (!HasFailure()) fs::remove(path);
    }
}
