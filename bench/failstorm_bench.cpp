// Many failures at one moment through the front end: N tasks that each wait
// on one gate in their run callback and throw once it opens, from the gate's
// opening until JoinFramework returned; beside N plain threads that each
// wait on a gate, throw and catch, record the failure in a mutex-guarded
// vector and are joined. Each case is one round; run them repeated, e.g.
//   failstorm_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// The counter records is the number of failure records the life cycle's
// failure names (one per thrown task when nothing else failed).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tavrinrte/api/ilcfailure.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

namespace {

namespace api = tavrinrte::api;

// Counts the arrivals at the gate and opens it for all at once.
struct Gate {
    std::atomic<int> in{0};
    std::atomic<bool> bOpen{false};
    void Arrive() {
        in.fetch_add(1);
        in.notify_one();
    }
    void AwaitArrivals(int n_) {
        for (int n = in.load(); n < n_; n = in.load()) in.wait(n);
    }
    void Open() {
        bOpen = true;
        bOpen.notify_all();
    }
    void Pass() { bOpen.wait(false); }
};

class Thrower : public api::Task {
public:
    explicit Thrower(Gate& g_) : g(g_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        g.Arrive();
        g.Pass();
        throw std::runtime_error("failure at once");
    }
    Gate& g;
};

// Failure records in the text of a life cycle's failure.
int RecordsOf(const std::string& s_) {
    int n = 0;
    for (auto at = s_.find("LcFailure["); at != std::string::npos; at = s_.find("LcFailure[", at + 1)) ++n;
    return n;
}

void BM_TasksFailingAtOnce(benchmark::State& st_) {
    const auto n = static_cast<int>(st_.range(0));
    for (auto _ : st_) {
        st_.PauseTiming();
        if (!api::StartFramework({"--suppress-start-preamble"})) {
            st_.SkipWithError("start failed");
            break;
        }
        Gate g;
        std::vector<std::shared_ptr<Thrower>> ts;
        bool bStarted = true;
        for (int i = 0; i < n && bStarted; ++i) {
            ts.push_back(api::MakeTask<Thrower>(api::TaskConfig{}, g));
            bStarted = ts.back()->Start();
        }
        if (bStarted) g.AwaitArrivals(n);
        st_.ResumeTiming();
        g.Open();
        const bool bJoined = api::JoinFramework();
        st_.PauseTiming();
        const auto f = api::GetLcFailure();
        st_.counters["records"] = f ? RecordsOf(f->ToString()) : 0;
        ts.clear();
        st_.ResumeTiming();
        if (!bStarted || bJoined || !f) {
            st_.SkipWithError(!bStarted ? "a task did not start" : "no failure recorded");
            break;
        }
    }
}

// As many plain threads: each waits on the gate, throws and catches, and
// records its failure.
void BM_ThreadsFailingAtOnce(benchmark::State& st_) {
    const auto n = static_cast<int>(st_.range(0));
    for (auto _ : st_) {
        st_.PauseTiming();
        Gate g;
        std::mutex m;
        std::vector<std::string> records;
        std::vector<std::thread> ts;
        ts.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            ts.emplace_back([&] {
                g.Arrive();
                g.Pass();
                try {
                    throw std::runtime_error("failure at once");
                } catch (const std::exception& e) {
                    std::lock_guard lk(m);
                    records.emplace_back(e.what());
                }
            });
        g.AwaitArrivals(n);
        st_.ResumeTiming();
        g.Open();
        for (auto& t : ts) t.join();
        st_.PauseTiming();
        st_.counters["records"] = static_cast<double>(records.size());
        st_.ResumeTiming();
    }
}

// One round per size, to JoinFramework's return or the last thread's join.
void Sizes(benchmark::internal::Benchmark* b_) {
    for (const int n : {200, 400, 800, 1600}) b_->Arg(n);
    b_->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

BENCHMARK(BM_TasksFailingAtOnce)->Apply(Sizes);
BENCHMARK(BM_ThreadsFailingAtOnce)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
