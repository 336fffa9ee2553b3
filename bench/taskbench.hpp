#pragma once

// Scaffold of the benchmarks that send as a task through the front end: a
// main task that runs the benchmarks inside its single run cycle (a
// synchronous main task runs on the thread that starts it), and the stop and
// join of a task. Benchmark thread only.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

namespace trte::benchsupport {

// Runs body_ on the main task's thread, inside its single run cycle.
class BenchMainTask : public tavrinrte::api::Task {
public:
    explicit BenchMainTask(std::function<void()> body) : body_(std::move(body)) {}
    tavrinrte::api::ExecCmd RunXTask(const tavrinrte::api::Value&, const tavrinrte::api::Value&) override {
        body_();
        return false;
    }

private:
    std::function<void()> body_;
};

inline void StopJoin(const std::shared_ptr<tavrinrte::api::Task>& t_) {
    (void)t_->Stop();
    (void)t_->Join(std::chrono::seconds(20));
}

// The main of such a benchmark program: the framework started with its
// logging on the console only, the benchmarks run in the main task (each
// skips when there is no framework or the task did not start), then the
// framework stopped and joined.
inline int RunBenchmarksInMainTask(int argc, char** argv) {
    namespace api = tavrinrte::api;
    benchmark::Initialize(&argc, argv);
    const bool bUp = api::StartFramework({"--suppress-start-preamble"});
    if (bUp) {
        auto m = api::MakeMainTask<BenchMainTask>(api::TaskConfig{}.SetSyncTask(true),
                                                  [] { benchmark::RunSpecifiedBenchmarks(); });
        if (!m->Start()) benchmark::RunSpecifiedBenchmarks();
        (void)m->Join(std::chrono::seconds(20));
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    if (bUp) {
        (void)api::StopFramework();
        (void)api::JoinFramework();
    }
    return 0;
}

}  // namespace trte::benchsupport
