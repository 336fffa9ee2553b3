// The task manager's current-task look-up (made by every guarded lock take)
// beside its plain baseline: a std::mutex-guarded hash map keyed by a
// thread_local ID, with the same number of tabled tasks.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthread.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"

namespace {

using namespace trte;

constexpr int kTabled = 32;

void BM_Plain_MapLookUp(benchmark::State& st_) {
    std::mutex m;
    std::unordered_map<std::int64_t, std::int64_t> tab;
    for (int i = 0; i < kTabled; ++i) tab.emplace(i, 1000 + i);
    thread_local const std::int64_t me = kTabled / 2;
    for (auto _ : st_) {
        std::lock_guard lk(m);
        benchmark::DoNotOptimize(tab.find(me)->second);
    }
}
BENCHMARK(BM_Plain_MapLookUp);

void BM_TaskMngr_GetCurTask(benchmark::State& st_) {
    TaskTools::_DepInjection(EDepInjCmd::eInject);
    AutoEnclosedThreadsBag::_DepInjection(EDepInjCmd::eInject);
    if (!TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject)) {
        st_.SkipWithError("no task manager");
        return;
    }
    const auto tm = std::dynamic_pointer_cast<TaskMngrImpl>(taskmngr::TaskMngr());
    // Other tasks tabled beside the calling thread's own.
    for (int i = 1; i < kTabled; ++i) {
        auto t = FwThread::_CreateThread({.taskName_ = "B" + std::to_string(i),
                                          .thrdTgtCIF_ = std::make_shared<FwInvocable>([] {})});
        (void)tm->_AddTaskEntry(t, false);
    }
    for (auto _ : st_) benchmark::DoNotOptimize(tm->_GetCurTask());
    (void)TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject);
    AutoEnclosedThreadsBag::_DepInjection(EDepInjCmd::eDeInject);
    TaskTools::_DepInjection(EDepInjCmd::eDeInject);
}
BENCHMARK(BM_TaskMngr_GetCurTask);

}  // namespace

BENCHMARK_MAIN();
