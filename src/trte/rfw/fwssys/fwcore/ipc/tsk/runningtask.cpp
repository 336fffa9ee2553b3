#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"

namespace trte {

namespace {
thread_local AbsCoreTask* tlsRunningTask = nullptr;
}  // namespace

RunningTaskMark::RunningTaskMark(AbsCoreTask* task_) noexcept : prev_(tlsRunningTask) { tlsRunningTask = task_; }
RunningTaskMark::~RunningTaskMark() { tlsRunningTask = prev_; }
AbsCoreTask* RunningTaskMark::Current() noexcept { return tlsRunningTask; }

}  // namespace trte
