// What a user sees of the framework through the front end: from the start
// until the first application task runs its run phase, and from the stop
// (with one application task running) until the join returned, beside a
// std::thread started until its body runs and stopped until joined.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

namespace {

namespace api = tavrinrte::api;
const std::vector<std::string> kOpts{"--suppress-start-preamble"};

// Signals its first run phase, then runs on in cycles until stopped.
class Runner : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        {
            std::lock_guard lk(m_);
            bRan_ = true;
        }
        cv_.notify_all();
        return api::EExecutionCmdID::CONTINUE;
    }
    bool AwaitRan() {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, std::chrono::seconds(10), [this] { return bRan_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool bRan_ = false;
};

// The framework started and one task in its run phase; null when either failed.
std::shared_ptr<Runner> StartWithRunner() {
    if (!api::StartFramework(kOpts)) return nullptr;
    auto t = api::MakeTask<Runner>(api::TaskConfig{}.SetRunPhaseFrequencyMS(20));
    if (!t->Start() || !t->AwaitRan()) {
        (void)api::StopFramework();
        (void)api::JoinFramework();
        return nullptr;
    }
    return t;
}

void BM_FwStartToFirstTaskRunning(benchmark::State& st_) {
    for (auto _ : st_) {
        auto t = StartWithRunner();
        st_.PauseTiming();
        if (t) {
            (void)api::StopFramework();
            (void)api::JoinFramework();
        }
        st_.ResumeTiming();
        if (!t) {
            st_.SkipWithError("start failed");
            break;
        }
    }
}

void BM_FwStopToJoined(benchmark::State& st_) {
    for (auto _ : st_) {
        st_.PauseTiming();
        auto t = StartWithRunner();
        st_.ResumeTiming();
        if (!t) {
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
