// Child processes as the application has them: CreateProcess, Start and Join
// of a child with a trivial target through the front end, with a started
// framework, beside a raw fork, _exit and waitpid (of the process alone and
// while the framework runs).

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "benchsupport.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"

namespace {

namespace api = tavrinrte::api;

api::Value Trivial(const api::Value&, const api::Value&) { return api::Value(1); }

void BM_Process_StartJoin(benchmark::State& st_) {
    if (!api::StartFramework(std::vector<std::string>{"--suppress-start-preamble"})) {
        st_.SkipWithError("start failed");
        return;
    }
    const trte::benchsupport::FaultCounts fc;
    for (auto _ : st_) {
        auto p = api::CreateProcess(&Trivial);
        if (!p.isValid() || !p.Start() || !p.Join() || !p.isDone()) {
            st_.SkipWithError("child refused or failed");
            break;
        }
    }
    fc.Report(st_);
    (void)api::StopFramework();
    (void)api::JoinFramework();
}
BENCHMARK(BM_Process_StartJoin)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawFork_Waitpid(benchmark::State& st_) { trte::benchsupport::RawForkWaitpid(st_); }
BENCHMARK(BM_RawFork_Waitpid)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same raw fork of the process while the framework runs (its threads and
// memory are what a child of the framework is forked from).
void BM_RawFork_Waitpid_FwStarted(benchmark::State& st_) {
    if (!api::StartFramework(std::vector<std::string>{"--suppress-start-preamble"})) {
        st_.SkipWithError("start failed");
        return;
    }
    trte::benchsupport::RawForkWaitpid(st_);
    (void)api::StopFramework();
    (void)api::JoinFramework();
}
BENCHMARK(BM_RawFork_Waitpid_FwStarted)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
