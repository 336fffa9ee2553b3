// The demo's tasks and the child's work, made by main.cpp; only this
// file's source builds message values, so main.cpp needs no more of the
// value type than its name.

#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "demooptions.hpp"
#include "tavrinrte/api/task.hpp"

namespace demo {

namespace api = tavrinrte::api;
using Clock = std::chrono::steady_clock;

// Set by Ctrl-C; the main task's run cycle reads it. The handler is installed
// after the framework's start, which installs a handler of its own.
extern std::atomic<bool> gInterrupted;

// Registers the child's work under its name, for --spawn: first in main(),
// before a spawned child takes over the process.
bool RegisterChildTarget();

// What the main task found; read by main() after the task has ended.
struct Counts {
    std::atomic<std::int64_t> sent{0};
    std::atomic<std::int64_t> answered{0};
    std::atomic<bool> bChildStarted{false};
    std::optional<std::int64_t> childExitCode;  // written by the main task before it ends
    std::optional<std::string> childData;       // the same: what the child supplied, as text
};

// What is left until deadline, at least 1 ms.
inline std::chrono::milliseconds Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(1));
}

// The main task (on the main thread, cyclic): starts the workers, the
// callback task and the child, exchanges the requests, stops and joins them;
// what it found goes to c.
std::shared_ptr<api::Task> MakeDemoMainTask(const Options& o, Clock::time_point deadline, Counts& c);

}  // namespace demo
