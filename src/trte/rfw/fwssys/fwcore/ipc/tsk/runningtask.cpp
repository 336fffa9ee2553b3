/*
 * Tracks the task running on each thread as a chain of scoped marks, each mark remembering the one
 * it replaced.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"

#include <atomic>

namespace trte {

namespace {
thread_local AbsCoreTask* tlsRunningTask = nullptr;
std::atomic<RunningTaskMark::RunEndHook> gRunEndHook{nullptr};
}  // namespace

// The initializer saves the outer mark before the body overwrites it, so nested marks must end in
// reverse order.
RunningTaskMark::RunningTaskMark(AbsCoreTask* task_) noexcept : prev_(tlsRunningTask) { tlsRunningTask = task_; }
RunningTaskMark::~RunningTaskMark() {
    // What the hook logs is the ending task's own.
    if (const auto h = gRunEndHook.load(std::memory_order_acquire)) h(prev_);
    tlsRunningTask = prev_;
}
void RunningTaskMark::_SetRunEndHook(RunEndHook hook_) noexcept { gRunEndHook.store(hook_, std::memory_order_release); }
AbsCoreTask* RunningTaskMark::Current() noexcept { return tlsRunningTask; }

}  // namespace trte
