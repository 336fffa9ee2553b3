// The message queue beside a plain std::mutex + std::deque +
// std::condition_variable queue, measured in the same run: non-waiting push and
// pop on one thread, push-to-pop latency through the polling pop, and four
// producers into one consumer. Also the shut-down gate read by every push and
// pop, beside the locked read of the register handle it replaces.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"

namespace {

using trte::FwFifo;
using Entry = FwFifo::Entry;

class Item : public trte::AbsSlotsObject {};

// A real register installed, as in a running application: its queries lock.
const bool kRegisterInstalled = [] {
    trte::FwSubsysShare::_HMDivCG(trte::HCLZ::Create());
    return true;
}();

constexpr std::int64_t kCapacity = 200;
constexpr std::int64_t kPollMS = 50;

// The baseline: what a hand-written bounded queue with a blocking pop costs.
class PlainQueue {
public:
    explicit PlainQueue(std::size_t cap) : cap_(cap) {}

    bool PushNowait(Entry e_) {
        {
            std::lock_guard lk(m_);
            if (q_.size() >= cap_) return false;
            q_.push_back(std::move(e_));
        }
        cv_.notify_one();
        return true;
    }
    Entry PopNowait() {
        std::lock_guard lk(m_);
        return Take_();
    }
    // Waits at most span_ for an entry.
    Entry PopWait(std::chrono::milliseconds span_) {
        std::unique_lock lk(m_);
        cv_.wait_for(lk, span_, [this] { return !q_.empty(); });
        return Take_();
    }

private:
    Entry Take_() {
        if (q_.empty()) return nullptr;
        Entry e = std::move(q_.front());
        q_.pop_front();
        return e;
    }

    const std::size_t cap_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Entry> q_;
};

// Same calls on both queues.
struct FifoOps {
    std::shared_ptr<FwFifo> q = FwFifo::CreateInstanceBlockingOnSize(kCapacity);
    ~FifoOps() { q->CleanUp(); }
    bool Push(const Entry& e_) { return q->PushNowait(e_); }
    Entry Pop() { return q->PopNowait(); }
    Entry PopBlocking() { return q->PopBlockingQueue(kPollMS); }
};

struct PlainOps {
    PlainQueue q{static_cast<std::size_t>(kCapacity)};
    bool Push(const Entry& e_) { return q.PushNowait(e_); }
    Entry Pop() { return q.PopNowait(); }
    Entry PopBlocking() { return q.PopWait(std::chrono::milliseconds(kPollMS)); }
};

template <class Ops>
void BM_PushPopNowait(benchmark::State& state_) {
    Ops ops;
    const Entry e = std::make_shared<Item>();
    for (auto _ : state_) {
        benchmark::DoNotOptimize(ops.Push(e));
        benchmark::DoNotOptimize(ops.Pop());
    }
    state_.SetItemsProcessed(state_.iterations());
}
BENCHMARK(BM_PushPopNowait<FifoOps>)->Name("PushPopNowait/FwFifo");
BENCHMARK(BM_PushPopNowait<PlainOps>)->Name("PushPopNowait/Plain");

// One round trip: the benchmark thread pushes into there, an echo thread
// blocked in the polling pop passes the entry back, the benchmark thread's
// polling pop takes it. Two push-to-pop hand-overs per iteration.
template <class Ops>
void BM_PingPong(benchmark::State& state_) {
    Ops there, back;
    const Entry e = std::make_shared<Item>();
    const Entry stop = std::make_shared<Item>();
    std::thread echo([&] {
        for (;;) {
            Entry got = there.PopBlocking();
            if (!got) continue;
            while (!back.Push(got)) {
            }
            if (got == stop) return;
        }
    });
    for (auto _ : state_) {
        while (!there.Push(e)) {
        }
        Entry got;
        while (!got) got = back.PopBlocking();
        benchmark::DoNotOptimize(got);
    }
    while (!there.Push(stop)) {
    }
    echo.join();
    state_.SetItemsProcessed(state_.iterations() * 2);
}
BENCHMARK(BM_PingPong<FifoOps>)->Name("PushToPopRoundTrip/FwFifo")->UseRealTime();
BENCHMARK(BM_PingPong<PlainOps>)->Name("PushToPopRoundTrip/Plain")->UseRealTime();

// Four producers push kPerProducer entries each (retrying while full); the
// benchmark thread takes them all through the polling pop.
template <class Ops>
void BM_FourProducers(benchmark::State& state_) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 20000;
    const Entry e = std::make_shared<Item>();
    for (auto _ : state_) {
        Ops ops;
        std::vector<std::thread> ts;
        for (int t = 0; t < kProducers; ++t) {
            ts.emplace_back([&] {
                for (int i = 0; i < kPerProducer;) {
                    if (ops.Push(e))
                        ++i;
                    else
                        std::this_thread::yield();
                }
            });
        }
        for (int n = 0; n < kProducers * kPerProducer;) {
            if (ops.PopBlocking()) ++n;
        }
        for (auto& t : ts) t.join();
    }
    state_.SetItemsProcessed(state_.iterations() * kProducers * kPerProducer);
}
BENCHMARK(BM_FourProducers<FifoOps>)
    ->Name("FourProducersOneConsumer/FwFifo")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourProducers<PlainOps>)
    ->Name("FourProducersOneConsumer/Plain")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The gate as every push and pop reads it, beside the locked handle read.
void BM_GateMirror(benchmark::State& state_) {
    for (auto _ : state_) benchmark::DoNotOptimize(trte::fwsubsysshare::IsShutDownGateClosed());
}
void BM_GateLockedHandle(benchmark::State& state_) {
    for (auto _ : state_) benchmark::DoNotOptimize(trte::fwsubsysshare::HMDivCF()->_HMLZAC());
}
BENCHMARK(BM_GateMirror)->Name("ShutDownGate/Mirror")->Threads(1)->Threads(4);
BENCHMARK(BM_GateLockedHandle)->Name("ShutDownGate/LockedHandle")->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
