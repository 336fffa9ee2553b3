// Many receivers behind the dispatcher's back-log, through the front end of a
// started framework, beside the plain form with the same work and threads in
// the same run: N blocking receiving tasks (N = 100, 50, 20), each paused
// 200 ms at its first message and working 20 µs on each, fed round robin by
// four sending tasks; a send that answers 0 is tried again to the same
// receiver after 1 ms. Each iteration runs until every message was handled.
// Plain form: N receiving threads with bounded blocking queues of 200
// entries, whose four producing threads wait for room (a push that finds the
// queue full counts as refused: its gaps show the machine's own).
// Figures: the time to deliver everything (the iteration's time), the
// refused sends per accepted one, and the gaps: a receiver idle longer than
// the dispatcher's cycle between two messages while a send to it was
// refused in that time (its messages waited in the back-log), with the
// largest such gap. The _Payload forms carry a parameter in each message,
// which each receiver reads (its plain form: a value on the heap).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "benchsupport.hpp"
#include "taskbench.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"

namespace {

namespace api = tavrinrte::api;
using trte::benchsupport::BoundedQueueOf;
using trte::benchsupport::Counter;
using trte::benchsupport::StopJoin;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int64_t kSenders = 4;
constexpr std::int64_t kRounds = 100;  // each sender's messages per receiver
constexpr std::int64_t kWorkUs = 20;
constexpr auto kPause = 200ms;
constexpr auto kRetry = 1ms;
constexpr auto kCycle = std::chrono::milliseconds(trte::SvcDispatcher::kFreqMS);
constexpr std::int64_t kLblData = 4;

void Work(std::int64_t us_) {
    const auto end = Clock::now() + std::chrono::microseconds(us_);
    while (Clock::now() < end) {
    }
}

// One receiver's handling: pauses at the first message, works on each, and
// keeps when each began and ended (its own thread until the count is reached).
struct Handling {
    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
    void One(Counter& c_) {
        const auto t0 = Clock::now();
        if (spans.empty()) std::this_thread::sleep_for(kPause);
        Work(kWorkUs);
        spans.emplace_back(t0, Clock::now());
        c_.Add();
    }
};

// Per receiver, the instants at which a send to it was refused; one list per
// sender (its own thread until joined).
using Refusals = std::vector<std::vector<Clock::time_point>>;

struct Gaps {
    std::int64_t n = 0;
    Clock::duration largest{};
};

// The receivers' idle spans longer than a cycle in which a send to them was refused.
Gaps GapsOf(const std::vector<const Handling*>& rx_, const std::vector<const Refusals*>& refused_) {
    Gaps g;
    for (std::size_t r = 0; r < rx_.size(); ++r) {
        std::vector<Clock::time_point> at;
        for (const auto* s : refused_) at.insert(at.end(), (*s)[r].begin(), (*s)[r].end());
        std::sort(at.begin(), at.end());
        const auto& sp = rx_[r]->spans;
        for (std::size_t k = 1; k < sp.size(); ++k) {
            const auto from = sp[k - 1].second, to = sp[k].first;
            if (to - from <= kCycle) continue;
            const auto it = std::lower_bound(at.begin(), at.end(), from);
            if (it == at.end() || *it >= to) continue;
            ++g.n;
            g.largest = std::max(g.largest, to - from);
        }
    }
    return g;
}

// What the iterations of one benchmark add up to.
struct Tally {
    std::int64_t iters = 0, msgs = 0, refused = 0;
    Gaps gaps;
    // One run of msgs_ messages: its receivers' handling, its senders' refusals.
    void Add(std::int64_t msgs_, const std::vector<const Handling*>& rx_, const std::vector<const Refusals*>& refused_) {
        for (const auto* s : refused_) {
            for (const auto& l : *s) refused += static_cast<std::int64_t>(l.size());
        }
        const Gaps g = GapsOf(rx_, refused_);
        gaps.n += g.n;
        gaps.largest = std::max(gaps.largest, g.largest);
        ++iters;
        msgs += msgs_;
    }
    void Report(benchmark::State& st_) const {
        st_.SetItemsProcessed(msgs);
        st_.counters["refusedPerMsg"] = msgs > 0 ? static_cast<double>(refused) / static_cast<double>(msgs) : 0.0;
        st_.counters["gapsPerRun"] = iters > 0 ? static_cast<double>(gaps.n) / static_cast<double>(iters) : 0.0;
        st_.counters["largestGapMs"] = std::chrono::duration<double, std::milli>(gaps.largest).count();
    }
};

constexpr const char* kKey = "n";

class Receiver : public api::Task {
public:
    Receiver(Counter& c, bool bPayload) : c_(c), bPayload_(bPayload) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        if (msg.label() != kLblData) return true;
        if (bPayload_ && !msg.Get(kKey)) ++nMissing;
        h.One(c_);
        return true;
    }
    Handling h;
    std::int64_t nMissing = 0;  // messages without their parameter

private:
    Counter& c_;
    const bool bPayload_;
};

// Sends kRounds messages to each receiver, round robin from its own offset.
class Sender : public api::Task {
public:
    Sender(std::vector<std::int64_t> to, std::size_t first, bool bPayload)
        : to_(std::move(to)), first_(first), bPayload_(bPayload), refusals(to_.size()) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        const std::size_t n = to_.size();
        for (std::int64_t round = 0; round < kRounds; ++round) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t r = (first_ + i) % n;
                while (Send(to_[r], round) == 0) {
                    refusals[r].push_back(Clock::now());
                    std::this_thread::sleep_for(kRetry);
                }
            }
        }
        return api::EExecutionCmdID::STOP;
    }

private:
    std::int64_t Send(std::int64_t to_tid_, std::int64_t round_) {
        if (!bPayload_) return SendMessage(to_tid_, kLblData);
        return SendMessage(to_tid_, kLblData, api::EXmsgPredefinedID::DontCare,
                           api::Payload(api::Value{{kKey, round_}}));
    }
    const std::vector<std::int64_t> to_;
    const std::size_t first_;
    const bool bPayload_;

public:
    Refusals refusals;
};

void BackLogTasks(benchmark::State& st_, bool bPayload_) {
    if (!api::IsFrameworkAvailable()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    const auto nRx = static_cast<std::size_t>(st_.range(0));
    const std::int64_t perRun = static_cast<std::int64_t>(nRx) * kSenders * kRounds;
    Tally tally;
    for (auto _ : st_) {
        Counter got;
        std::vector<std::shared_ptr<Receiver>> rx;
        std::vector<std::int64_t> tids;
        for (std::size_t r = 0; r < nRx; ++r) {
            rx.push_back(api::MakeTask<Receiver>(
                api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true), got, bPayload_));
            if (!rx.back()->Start() || !rx.back()->taskUID()) {
                st_.SkipWithError("a receiver did not start");
                return;
            }
            tids.push_back(*rx.back()->taskUID());
        }
        std::vector<std::shared_ptr<Sender>> tx;
        for (std::int64_t s = 0; s < kSenders; ++s)
            tx.push_back(api::MakeTask<Sender>(api::TaskConfig{}.SetExternalQueue(true).SetRunPhaseFrequencyMS(0), tids,
                                               static_cast<std::size_t>(s) * nRx / kSenders, bPayload_));
        const auto t0 = Clock::now();
        bool bOk = true;
        for (auto& s : tx) bOk = s->Start() && bOk;
        bOk = bOk && got.WaitFor(perRun, std::chrono::seconds(120));
        st_.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        for (auto& s : tx) bOk = s->Join(std::chrono::seconds(20)) && bOk;
        if (!bOk) {
            st_.SkipWithError("a message was lost");
            return;
        }
        std::int64_t nMissing = 0;
        for (const auto& r : rx) nMissing += r->nMissing;
        if (nMissing > 0) {
            st_.SkipWithError("a payload was not read");
            return;
        }
        std::vector<const Handling*> hs;
        for (const auto& r : rx) hs.push_back(&r->h);
        std::vector<const Refusals*> rs;
        for (const auto& s : tx) rs.push_back(&s->refusals);
        tally.Add(perRun, hs, rs);
        for (auto& r : rx) StopJoin(r);
    }
    tally.Report(st_);
}

void BM_BackLog_Tasks(benchmark::State& st_) { BackLogTasks(st_, false); }
void BM_BackLog_Tasks_Payload(benchmark::State& st_) { BackLogTasks(st_, true); }

// One entry of the plain queues: the label, and with a payload its value.
struct PlainItem {
    std::int64_t lbl = 0;
    std::unique_ptr<api::Value> p;
};
constexpr std::int64_t kQuit = -1;

void BackLogBoundedQueues(benchmark::State& st_, bool bPayload_) {
    const auto nRx = static_cast<std::size_t>(st_.range(0));
    const std::int64_t perRun = static_cast<std::int64_t>(nRx) * kSenders * kRounds;
    Tally tally;
    for (auto _ : st_) {
        Counter got;
        std::vector<BoundedQueueOf<PlainItem>> qs(nRx);
        std::atomic<std::int64_t> nMissing{0};
        std::vector<Handling> hs(nRx);
        std::vector<Refusals> waited(kSenders, Refusals(nRx));
        std::vector<std::thread> ts;
        for (std::size_t r = 0; r < nRx; ++r) {
            ts.emplace_back([&, r] {
                for (;;) {
                    const PlainItem i = qs[r].Pop();
                    if (i.lbl == kQuit) break;
                    if (bPayload_ && !(i.p && i.p->contains(kKey))) nMissing.fetch_add(1);
                    hs[r].One(got);
                }
            });
        }
        const auto t0 = Clock::now();
        std::vector<std::thread> tx;
        for (std::int64_t s = 0; s < kSenders; ++s) {
            tx.emplace_back([&, s, first = static_cast<std::size_t>(s) * nRx / kSenders] {
                auto& w = waited[static_cast<std::size_t>(s)];
                for (std::int64_t round = 0; round < kRounds; ++round) {
                    for (std::size_t i = 0; i < nRx; ++i) {
                        const std::size_t r = (first + i) % nRx;
                        auto p = bPayload_ ? std::make_unique<api::Value>(api::Value{{kKey, round}}) : nullptr;
                        qs[r].Push(PlainItem{kLblData, std::move(p)}, &w[r]);
                    }
                }
            });
        }
        const bool bOk = got.WaitFor(perRun, std::chrono::seconds(120));
        st_.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        for (auto& t : tx) t.join();
        for (auto& q : qs) q.Push(PlainItem{kQuit, nullptr});
        for (auto& t : ts) t.join();
        if (!bOk || nMissing.load() > 0) {
            st_.SkipWithError(bOk ? "a payload was not read" : "lost");
            return;
        }
        std::vector<const Handling*> hp;
        for (const auto& h : hs) hp.push_back(&h);
        std::vector<const Refusals*> rs;
        for (const auto& w : waited) rs.push_back(&w);
        tally.Add(perRun, hp, rs);
    }
    tally.Report(st_);
}

void BM_BackLog_BoundedQueues(benchmark::State& st_) { BackLogBoundedQueues(st_, false); }
void BM_BackLog_BoundedQueues_Payload(benchmark::State& st_) { BackLogBoundedQueues(st_, true); }

// Each form at 100, 50 and 20 receivers, three life cycles a run.
void ReceiverCounts(benchmark::internal::Benchmark* b_) {
    b_->Arg(100)->Arg(50)->Arg(20)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BackLog_Tasks)->Apply(ReceiverCounts);
BENCHMARK(BM_BackLog_BoundedQueues)->Apply(ReceiverCounts);
BENCHMARK(BM_BackLog_Tasks_Payload)->Apply(ReceiverCounts);
BENCHMARK(BM_BackLog_BoundedQueues_Payload)->Apply(ReceiverCounts);

}  // namespace

int main(int argc, char** argv) { return trte::benchsupport::RunBenchmarksInMainTask(argc, argv); }
