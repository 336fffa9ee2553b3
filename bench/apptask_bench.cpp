// Hand-over of a message to the sending task's connection (AppTask::_SendXMsg:
// checks, task look-up, connection) beside a plain look-up under a mutex and
// a direct call of the same connection double, in the same run; one and four
// senders.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptask.hpp"

namespace {

using namespace trte;

// The connection double: counts what it is handed.
struct CountingConn : IAppTaskConn {
    std::atomic<std::int64_t> n{0};
    bool _isUTConnected() const override { return true; }
    bool _SendXMsg(const std::shared_ptr<IFwMesg>&, const MsgSendCheck*) override {
        n.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
};

struct Msg : IFwMesg {
    bool isValid() const override { return true; }
};

struct Sender : IXTaskSender {
    bool isDetachedFromFW() const override { return false; }
    std::optional<std::int64_t> taskUID() const override { return 501001; }
};

// Running tasks by ID, as the task manager keeps them: a map under a mutex.
struct Registry {
    std::mutex m;
    std::map<std::int64_t, std::shared_ptr<IUTaskConn>> tasks;
    std::shared_ptr<IUTaskConn> Find(std::int64_t id_) {
        std::lock_guard lk(m);
        auto it = tasks.find(id_);
        return it == tasks.end() ? nullptr : it->second;
    }
};

Registry& Reg() {
    static Registry r;
    static const bool once = [] {
        r.tasks[501001] = std::make_shared<CountingConn>();
        for (std::int64_t k = 0; k < 64; ++k) r.tasks[502000 + k] = std::make_shared<CountingConn>();
        AppTaskEnv::Set({.isLcErrorFree = [] { return true; },
                         .curXTask = {},
                         .isRunUp = [] { return true; },
                         .runningTaskConn = [](std::int64_t id_) { return Reg().Find(id_); }});
        return true;
    }();
    (void)once;
    return r;
}

void BM_SendXMsg(benchmark::State& st_) {
    Reg();
    Sender s;
    std::shared_ptr<IFwMesg> msg = std::make_shared<Msg>();
    for (auto _ : st_) {
        auto r = AppTask::_SendXMsg(&s, msg);
        benchmark::DoNotOptimize(r);
    }
    st_.SetItemsProcessed(st_.iterations());
}
BENCHMARK(BM_SendXMsg)->Threads(1)->Threads(4)->UseRealTime();

// Baseline: the same look-up and the same connection call, without the checks.
void BM_PlainLookupAndCall(benchmark::State& st_) {
    auto& reg = Reg();
    std::shared_ptr<IFwMesg> msg = std::make_shared<Msg>();
    for (auto _ : st_) {
        auto c = std::static_pointer_cast<IAppTaskConn>(reg.Find(501001));
        bool r = c->_SendXMsg(msg);
        benchmark::DoNotOptimize(r);
    }
    st_.SetItemsProcessed(st_.iterations());
}
BENCHMARK(BM_PlainLookupAndCall)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
