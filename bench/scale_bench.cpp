// Many tasks through the front end, beside as many plain threads that each
// wait on a mailbox (a mutex, a condition variable and a queue): 1,000 tasks
// started until each runs its run phase, the stop until the join returned
// with 1,000 idle tasks (waiting on their blocking queues) and with 1,000
// tasks on a 10 ms run phase, the stop with one idle blocking-queue task at
// long run-phase frequencies, and the resident memory per task. Each case
// is one round; run them alternated and repeated, e.g.
//   scale_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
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
constexpr int kN = 1000;

// Resident memory of the process, in KiB.
std::int64_t RssKiB() {
    std::ifstream f("/proc/self/statm");
    std::int64_t size = 0, rss = 0;
    f >> size >> rss;
    return rss * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Counts the tasks that reached their run phase.
struct Arrivals {
    std::mutex m;
    std::condition_variable cv;
    int n = 0;
    void Add() {
        std::lock_guard lk(m);
        if (++n >= target) cv.notify_all();
    }
    bool AwaitAll() {
        std::unique_lock lk(m);
        return cv.wait_for(lk, std::chrono::seconds(60), [this] { return n >= target; });
    }
    int target = kN;
};

// Signals its first run phase, then runs on in cycles until stopped.
class Cyclic : public api::Task {
public:
    explicit Cyclic(Arrivals& a_) : a(a_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        if (isFirstRunPhaseIteration()) a.Add();
        return true;
    }
    Arrivals& a;
};

// Signals its set-up, then waits for messages on its blocking queue.
class Idle : public api::Task {
public:
    explicit Idle(Arrivals& a_) : a(a_) {}
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override {
        a.Add();
        return true;
    }
    api::ExecCmd ProcessExternalMessage(const api::Message&) override { return true; }
    Arrivals& a;
};

enum class Kind { eCyclicLong, eCyclic10ms, eIdle };

api::TaskConfig ConfigOf(Kind k_, std::int64_t idleFreqMS_) {
    switch (k_) {
        case Kind::eCyclicLong:
            return api::TaskConfig{}.SetRunPhaseFrequencyMS(60'000);
        case Kind::eCyclic10ms:
            return api::TaskConfig{}.SetRunPhaseFrequencyMS(10);
        case Kind::eIdle:
            break;
    }
    auto c = api::TaskConfig{}.SetSetupPhase(true).SetExternalQueue(true).SetExternalQueueBlocking(true);
    if (idleFreqMS_ > 0) c.SetRunPhaseFrequencyMS(idleFreqMS_);
    return c;
}

// Starts n_ tasks of a kind and waits until each reached its run phase;
// false when a start failed.
bool StartTasks(Kind k_, int n_, Arrivals& a_, std::vector<std::shared_ptr<api::Task>>& ts_,
                std::int64_t idleFreqMS_ = 0) {
    a_.target = n_;
    const auto cfg = ConfigOf(k_, idleFreqMS_);
    for (int i = 0; i < n_; ++i) {
        std::shared_ptr<api::Task> t;
        if (k_ == Kind::eIdle)
            t = api::MakeTask<Idle>(cfg, a_);
        else
            t = api::MakeTask<Cyclic>(cfg, a_);
        if (!t->Start()) return false;
        ts_.push_back(std::move(t));
    }
    return a_.AwaitAll();
}

bool StopJoin() {
    (void)api::StopFramework();
    return api::JoinFramework();
}

// A plain thread with a mailbox: it signals that it runs, then takes its
// mails until one says stop.
struct Mailbox {
    std::mutex m;
    std::condition_variable cv;
    std::deque<int> q;
    std::thread t;
    void Post(int v_) {
        {
            std::lock_guard lk(m);
            q.push_back(v_);
        }
        cv.notify_one();
    }
    void Start(Arrivals& a_) {
        t = std::thread([this, &a_] {
            a_.Add();
            for (;;) {
                std::unique_lock lk(m);
                cv.wait(lk, [this] { return !q.empty(); });
                const int v = q.front();
                q.pop_front();
                if (v < 0) return;
            }
        });
    }
};

void StartThreads(int n_, Arrivals& a_, std::vector<std::unique_ptr<Mailbox>>& ws_) {
    a_.target = n_;
    for (int i = 0; i < n_; ++i) {
        ws_.push_back(std::make_unique<Mailbox>());
        ws_.back()->Start(a_);
    }
    (void)a_.AwaitAll();
}

void StopThreads(std::vector<std::unique_ptr<Mailbox>>& ws_) {
    for (auto& w : ws_) w->Post(-1);
    for (auto& w : ws_) w->t.join();
    ws_.clear();
}

// 1,000 tasks started until each runs its run phase; the resident memory
// they added, per task.
void BM_Tasks1000_StartToRunning(benchmark::State& st_) {
    for (auto _ : st_) {
        st_.PauseTiming();
        if (!api::StartFramework(kOpts)) {
            st_.SkipWithError("start failed");
            break;
        }
        Arrivals a;
        std::vector<std::shared_ptr<api::Task>> ts;
        const auto rss0 = RssKiB();
        st_.ResumeTiming();
        const bool bOk = StartTasks(Kind::eCyclicLong, kN, a, ts);
        st_.PauseTiming();
        st_.counters["rss_kib_per_task"] = static_cast<double>(RssKiB() - rss0) / kN;
        const bool bJoined = StopJoin();
        ts.clear();
        st_.ResumeTiming();
        if (!bOk || !bJoined) {
            st_.SkipWithError(bOk ? "life cycle not failure-free" : "a task did not start");
            break;
        }
    }
}

void BM_Threads1000_StartToRunning(benchmark::State& st_) {
    for (auto _ : st_) {
        st_.PauseTiming();
        Arrivals a;
        std::vector<std::unique_ptr<Mailbox>> ws;
        const auto rss0 = RssKiB();
        st_.ResumeTiming();
        StartThreads(kN, a, ws);
        st_.PauseTiming();
        st_.counters["rss_kib_per_task"] = static_cast<double>(RssKiB() - rss0) / kN;
        StopThreads(ws);
        st_.ResumeTiming();
    }
}

// The stop until the join returned, with n_ tasks of a kind running.
void StopToJoined(benchmark::State& st_, Kind k_, int n_, std::int64_t idleFreqMS_) {
    for (auto _ : st_) {
        st_.PauseTiming();
        if (!api::StartFramework(kOpts)) {
            st_.SkipWithError("start failed");
            break;
        }
        Arrivals a;
        std::vector<std::shared_ptr<api::Task>> ts;
        const bool bOk = StartTasks(k_, n_, a, ts, idleFreqMS_);
        st_.ResumeTiming();
        const bool bJoined = StopJoin();
        st_.PauseTiming();
        ts.clear();
        st_.ResumeTiming();
        if (!bOk || !bJoined) {
            st_.SkipWithError(bOk ? "life cycle not failure-free" : "a task did not start");
            break;
        }
    }
}

void BM_Tasks1000Idle_StopToJoined(benchmark::State& st_) { StopToJoined(st_, Kind::eIdle, kN, 0); }
void BM_Tasks1000Cyclic10ms_StopToJoined(benchmark::State& st_) { StopToJoined(st_, Kind::eCyclic10ms, kN, 0); }
// One idle blocking-queue task whose run-phase frequency is the argument, in ms.
void BM_OneIdleTask_StopToJoined(benchmark::State& st_) {
    StopToJoined(st_, Kind::eIdle, 1, st_.range(0));
}

void ThreadsStopToJoined(benchmark::State& st_, int n_) {
    for (auto _ : st_) {
        st_.PauseTiming();
        Arrivals a;
        std::vector<std::unique_ptr<Mailbox>> ws;
        StartThreads(n_, a, ws);
        st_.ResumeTiming();
        StopThreads(ws);
    }
}

void BM_Threads1000_StopToJoined(benchmark::State& st_) { ThreadsStopToJoined(st_, kN); }
void BM_OneThread_StopToJoined(benchmark::State& st_) { ThreadsStopToJoined(st_, 1); }

BENCHMARK(BM_Tasks1000_StartToRunning)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Threads1000_StartToRunning)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Tasks1000Idle_StopToJoined)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Tasks1000Cyclic10ms_StopToJoined)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Threads1000_StopToJoined)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OneIdleTask_StopToJoined)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_OneThread_StopToJoined)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
