// Child processes as the application has them: CreateProcess, Start and Join
// of a child with a trivial target through the front end, with a started
// framework, and of one that ends without data (_exit, as a crash does),
// beside a raw fork, _exit and waitpid (of the process alone and while the
// framework runs).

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

api::Value EndsWithoutData(const api::Value&, const api::Value&) { ::_exit(3); }

// One child per iteration, started and joined; bDone_: whether it ends as
// done (else as failed, with its error line on the console, kept quiet).
void StartJoin(benchmark::State& st_, api::Value (*target_)(const api::Value&, const api::Value&), bool bDone_) {
    const trte::benchsupport::QuietStdout quiet;
    if (!api::StartFramework(std::vector<std::string>{"--suppress-start-preamble"})) {
        st_.SkipWithError("start failed");
        return;
    }
    const trte::benchsupport::FaultCounts fc;
    for (auto _ : st_) {
        auto p = api::CreateProcess(target_);
        if (!p.isValid() || !p.Start() || !p.Join() || (bDone_ ? !p.isDone() : !p.isFailed())) {
            st_.SkipWithError("child refused or ended otherwise");
            break;
        }
    }
    fc.Report(st_);
    (void)api::StopFramework();
    (void)api::JoinFramework();
}

void BM_Process_StartJoin(benchmark::State& st_) { StartJoin(st_, &Trivial, true); }
BENCHMARK(BM_Process_StartJoin)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Process_StartJoin_NoData(benchmark::State& st_) { StartJoin(st_, &EndsWithoutData, false); }
BENCHMARK(BM_Process_StartJoin_NoData)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
