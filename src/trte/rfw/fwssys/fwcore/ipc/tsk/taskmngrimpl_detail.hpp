#pragma once

// Private to the task manager's sources (taskmngrimpl*.cpp): the helpers several
// of them use. What holds state (the factories, the thread-table change count)
// is inline in a named namespace: one object in the program.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthread.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"

namespace trte::taskmngrimpl_detail {

// Holds a framework mutex while alive; held() is false when the mutex is
// gone or cleaned up (no exclusion then: the caller must not touch its data).
// The handle must outlive the guard (the task manager's own mutexes, made by
// its construction and never reset): it is not copied.
class TakeGuard {
public:
    explicit TakeGuard(const std::shared_ptr<Mutex>& mtx_) : m_(mtx_.get()), held_(m_ != nullptr && m_->Take()) {}
    ~TakeGuard() {
        if (held_ && m_->_isValid()) (void)m_->Give();
    }
    TakeGuard(const TakeGuard&) = delete;
    TakeGuard& operator=(const TakeGuard&) = delete;
    bool held() const { return held_; }

private:
    Mutex* m_;
    bool held_;
};

// The test hook of the stop sweeps (TaskMngrImpl::_SetSweepStopHookForTests).
inline StepPauseHook<std::int64_t>& SweepStopPause() {
    static StepPauseHook<std::int64_t> h;
    return h;
}

struct FactorySlot {
    HostMutex m;
    TaskMngrImpl::EnclFactory f TRTE_GUARDED_BY(m);
    TaskMngrImpl::CoreTaskFactory c TRTE_GUARDED_BY(m);
    TaskMngrImpl::AppTaskRblFactory r TRTE_GUARDED_BY(m);
};

inline FactorySlot& Factory() {
    static auto& s = *new FactorySlot();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// The factory in slot m_, copied under the slot's lock.
template <class F>
F InstalledFactory(F FactorySlot::*m_) {
    FactorySlot& s = Factory();
    HostLock lk(s.m);
    return s.*m_;
}

// Installs f_ in slot m_; answers the factory it replaces.
template <class F>
F SwapFactory(F FactorySlot::*m_, F f_) {
    FactorySlot& s = Factory();
    HostLock lk(s.m);
    std::swap(s.*m_, f_);
    return f_;
}

inline std::shared_ptr<AbsCoreTask> CreateEnclosingTask(const FwThreadCreateArgs& args_) {
    if (const auto f = InstalledFactory(&FactorySlot::f)) return f(args_);
    return FwThread::_CreateThread(args_);
}

// Changes of any task manager's thread table (counted with the other changes
// of a thread's task name). A look-up cached under an older count may be stale.
inline void CountThreadTableChange() { taskchanges::Count(); }

}  // namespace trte::taskmngrimpl_detail
