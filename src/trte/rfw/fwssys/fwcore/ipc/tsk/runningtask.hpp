#pragma once

// The task whose run the calling thread is in. A task's own thread, or the
// thread a task runs on synchronously, marks the task for the time of its
// run, which holds a shared owner of the task throughout; a nested run puts
// the outer task back when it ends. Calling thread only, no lock.

namespace trte {

class AbsCoreTask;

class RunningTaskMark {
public:
    // Marks task_ until the destructor.
    explicit RunningTaskMark(AbsCoreTask* task_) noexcept;
    ~RunningTaskMark();
    RunningTaskMark(const RunningTaskMark&) = delete;
    RunningTaskMark& operator=(const RunningTaskMark&) = delete;

    // The marked task, null outside every run; use it on this thread for the
    // call only, never keep it.
    [[nodiscard]] static AbsCoreTask* Current() noexcept;

    // Called on a thread whenever a run on it ends, to drop what the thread
    // kept for that run: while the ending run is still marked, given the
    // task marked once it has ended (null for none). Any thread; set once,
    // the last one set is called.
    using RunEndHook = void (*)(const AbsCoreTask* resumed_) noexcept;
    static void _SetRunEndHook(RunEndHook hook_) noexcept;

private:
    AbsCoreTask* const prev_;
};

}  // namespace trte
