// Lock resources beside their plain baselines: the framework mutex against
// std::mutex, and a semaphore hand-off between two threads against a
// condition-variable hand-off.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"

namespace {

using trte::BinarySemaphore;
using trte::Mutex;

void BM_StdMutex_LockUnlock(benchmark::State& st_) {
    std::mutex m;
    for (auto _ : st_) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_StdMutex_LockUnlock);

void BM_FwMutex_TakeGive(benchmark::State& st_) {
    auto m = Mutex::Create();
    for (auto _ : st_) {
        benchmark::DoNotOptimize(m->Take());
        benchmark::DoNotOptimize(m->Give());
    }
}
BENCHMARK(BM_FwMutex_TakeGive);

// Binary semaphore on a mutex and a condition variable: the plain hand-off.
class CvSignal {
public:
    void Give() {
        {
            std::lock_guard<std::mutex> lk(m_);
            bSet_ = true;
        }
        cv_.notify_one();
    }
    void Take() {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [this] { return bSet_; });
        bSet_ = false;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool bSet_ = false;
};

// One round trip per iteration: this thread gives ping and takes pong, the
// peer takes ping and gives pong.
template <class Sig>
void HandOff(benchmark::State& st_, Sig& ping_, Sig& pong_) {
    std::atomic<bool> bStop{false};
    std::thread peer([&] {
        for (;;) {
            ping_.Take();
            if (bStop.load()) return;
            pong_.Give();
        }
    });
    for (auto _ : st_) {
        ping_.Give();
        pong_.Take();
    }
    bStop.store(true);
    ping_.Give();
    peer.join();
}

void BM_CvHandOff_RoundTrip(benchmark::State& st_) {
    CvSignal ping, pong;
    HandOff(st_, ping, pong);
}
BENCHMARK(BM_CvHandOff_RoundTrip)->UseRealTime();

// The framework's binary semaphores behind the same two calls.
struct FwSignal {
    std::shared_ptr<BinarySemaphore> s = BinarySemaphore::Create(true);
    void Give() { (void)s->Give(); }
    void Take() { (void)s->Take(); }
};

void BM_FwSemaphoreHandOff_RoundTrip(benchmark::State& st_) {
    FwSignal ping, pong;
    HandOff(st_, ping, pong);
}
BENCHMARK(BM_FwSemaphoreHandOff_RoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
