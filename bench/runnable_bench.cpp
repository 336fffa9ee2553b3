// The runnable's push of a delivered message into its external queue beside a
// bare push of a ready-made entry into the same kind of queue, measured in the
// same run with one and four pushing threads. Each iteration pushes one entry
// and takes one back, so the queues stay short.

#include <benchmark/benchmark.h>

#include <any>
#include <cstdint>
#include <memory>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"

namespace {

using namespace trte;

class Rbl : public AbsRunnable {
protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks c;
        c.procExternalMsg = [](std::vector<std::any>&) -> std::any { return EExecutionCmdID::Continue(); };
        return c;
    }
};

struct Msg : IFwMesg {
    std::optional<std::int64_t> uniqueID() const override { return 42; }
};

// The message's dump: a message of its own, as the dispatcher hands it over.
const MsgDump kDump = std::make_shared<Msg>();

// One running runnable with an unbounded external queue, shared by all threads.
struct Env {
    std::shared_ptr<Rbl> rbl = AbsRunnable::CreateRunnable<Rbl>();
    std::shared_ptr<AbsCoreTask> task = CoreTask::_CreateTask({.rbl_ = rbl, .taskName_ = "Bench"});
    std::shared_ptr<FwFifo> bare = FwFifo::CreateInstanceBlockingOnSize(std::nullopt);
    std::shared_ptr<IFwMesg> msg = std::make_shared<Msg>();
    Env() { (void)task->_CheckSetTaskStatus(ETaskState::eRunning, true); }
};
Env& E() {
    static Env e;
    return e;
}

void BM_RunnablePush(benchmark::State& state_) {
    auto& e = E();
    const auto xq = e.rbl->_xQueue();
    for (auto _ : state_) {
        benchmark::DoNotOptimize(e.rbl->_PushMessage(e.msg, kDump));
        benchmark::DoNotOptimize(xq->PopNowait());
    }
    state_.SetItemsProcessed(state_.iterations());
}

void BM_BareFifoPush(benchmark::State& state_) {
    auto& e = E();
    const auto item = std::make_shared<AbsRunnable::ARBackLogItem>(false, 42, kDump);
    for (auto _ : state_) {
        benchmark::DoNotOptimize(e.bare->PushNowait(item));
        benchmark::DoNotOptimize(e.bare->PopNowait());
    }
    state_.SetItemsProcessed(state_.iterations());
}

BENCHMARK(BM_RunnablePush)->Name("PushMessage/Runnable")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_BareFifoPush)->Name("PushMessage/BareFifo")->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
