// The caller's cost of one api::LogFatal on an application task of a started
// framework: from the call until the task catches the exception the call
// throws, beside a std::runtime_error thrown and caught on such a task in
// the same way, in the same run. Each iteration starts a framework (console
// sink off), whose one task fails by the call; the framework's shut-down and
// join, and the printing of its record, are outside the measured time. The
// counter join_us is the mean span from the call (or the throw) until the
// benchmark thread's join of the task, waiting from before, answered.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchsupport.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "tavrinrte/api/task.hpp"

namespace {

namespace api = tavrinrte::api;
using trte::benchsupport::Counter;

// Fails in its first run phase by a fatal log or by a plain exception; the
// span from the call (or the throw) to the catch is kept in ns.
class Failing : public api::Task {
public:
    Failing(bool bFatalLog_, Counter& done_) : bFatalLog(bFatalLog_), done(done_) {}
    std::atomic<std::int64_t> ns{-1};
    std::atomic<std::chrono::steady_clock::time_point> t0{};
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        const auto start = std::chrono::steady_clock::now();
        t0 = start;
        try {
            if (bFatalLog) {
                api::LogFatal("the benchmark's fatal log");
            } else {
                throw std::runtime_error("the benchmark's exception");
            }
        } catch (...) {
            ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
            done.Add();
            throw;
        }
        done.Add();
        return false;
    }

private:
    const bool bFatalLog;
    Counter& done;
};

void RunFailing(benchmark::State& st_, bool bFatalLog_) {
    const trte::benchsupport::QuietStdout quiet;
    std::int64_t n = 0;
    std::int64_t joinNs = 0;
    for (auto _ : st_) {
        (void)api::ConfigureRtePolicy({api::ERtePolicyID::eDisableLogRDConsoleSink});
        if (!api::StartFramework({"--suppress-start-preamble"})) {
            st_.SkipWithError("the framework did not start");
            break;
        }
        Counter done;
        auto t = api::MakeTask<Failing>(std::nullopt, bFatalLog_, done);
        const bool bStarted = t->Start();
        (void)t->Join(std::chrono::seconds(60));  // false once the failure is recorded
        const auto joined = std::chrono::steady_clock::now();
        const bool bDone = bStarted && done.WaitFor(1, std::chrono::seconds(60));
        (void)api::StopFramework();
        (void)api::JoinFramework();
        if (!bDone || t->ns.load() < 0) {
            st_.SkipWithError(bStarted ? "the task did not fail as asked" : "the task did not start");
            break;
        }
        st_.SetIterationTime(static_cast<double>(t->ns.load()) * 1e-9);
        joinNs += std::chrono::duration_cast<std::chrono::nanoseconds>(joined - t->t0.load()).count();
        ++n;
    }
    st_.SetItemsProcessed(n);
    st_.counters["join_us"] = n > 0 ? static_cast<double>(joinNs) * 1e-3 / static_cast<double>(n) : 0.0;
}

void BM_LogFatal_CallerNs(benchmark::State& st_) { RunFailing(st_, true); }
// Plain baseline: a std::runtime_error thrown and caught on the same kind of task.
void BM_Throw_CallerNs(benchmark::State& st_) { RunFailing(st_, false); }

BENCHMARK(BM_LogFatal_CallerNs)->Unit(benchmark::kMicrosecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_Throw_CallerNs)->Unit(benchmark::kMicrosecond)->Iterations(10)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
