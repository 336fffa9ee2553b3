// Framework start through the front end until the first task (the framework
// root) runs, and stop until joined, beside a std::thread started until its
// body runs and stopped until joined.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavrinrte/api/rteapi.hpp"

namespace {

namespace api = tavrinrte::api;
const std::vector<std::string> kOpts{"--suppress-start-preamble"};

void BM_FwStartToFirstTaskRunning(benchmark::State& st_) {
    for (auto _ : st_) {
        const bool b = api::StartFramework(kOpts);
        st_.PauseTiming();
        if (b) {
            (void)api::StopFramework();
            (void)api::JoinFramework();
        }
        st_.ResumeTiming();
        if (!b) {
            st_.SkipWithError("start failed");
            break;
        }
    }
}

void BM_FwStopToJoined(benchmark::State& st_) {
    for (auto _ : st_) {
        st_.PauseTiming();
        const bool b = api::StartFramework(kOpts);
        st_.ResumeTiming();
        if (!b) {
            st_.SkipWithError("start failed");
            break;
        }
        (void)api::StopFramework();
        if (!api::JoinFramework()) {
            st_.SkipWithError("life cycle not failure-free");
            break;
        }
    }
}

// A thread that signals that it runs, then waits for its stop.
struct Worker {
    std::mutex m;
    std::condition_variable cv;
    bool bRunning = false, bStop = false;
    std::thread t;
    void Start() {
        t = std::thread([this] {
            std::unique_lock lk(m);
            bRunning = true;
            cv.notify_all();
            cv.wait(lk, [this] { return bStop; });
        });
        std::unique_lock lk(m);
        cv.wait(lk, [this] { return bRunning; });
    }
    void StopJoin() {
        {
            std::lock_guard lk(m);
            bStop = true;
        }
        cv.notify_all();
        t.join();
    }
};

void BM_ThreadStartToRunning(benchmark::State& st_) {
    for (auto _ : st_) {
        Worker w;
        w.Start();
        st_.PauseTiming();
        w.StopJoin();
        st_.ResumeTiming();
    }
}

void BM_ThreadStopToJoined(benchmark::State& st_) {
    for (auto _ : st_) {
        st_.PauseTiming();
        Worker w;
        w.Start();
        st_.ResumeTiming();
        w.StopJoin();
    }
}

BENCHMARK(BM_FwStartToFirstTaskRunning)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FwStopToJoined)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ThreadStartToRunning)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThreadStopToJoined)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
