// Gate access point forwarding to a published connector, beside a plain
// std::mutex-guarded read of a shared pointer.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "trte/rfw/fwssys/fwctrl/fwgateconn.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"

namespace {

using namespace trte;

struct BenchTask : IXTask {};

// Both overrides answer at once, one with a constant and the other from a member, so the loops
// below time the forwarding rather than work behind it.
struct BenchConn : FwGateConnector {
    BenchConn(CtorKey key_, std::optional<std::int64_t> ppass_) : FwGateConnector(key_, ppass_) {}
    bool _IsLcErrorFree() override { return true; }
    std::pair<std::shared_ptr<IXTask>, std::shared_ptr<tavrinrte::api::IRCTask>> _GetCurXTask(bool) override {
        return {task, nullptr};
    }
    // Created with the connector and handed out by copy, so each query raises and later drops this
    // one reference count, shared by all benchmark threads.
    std::shared_ptr<IXTask> task = std::make_shared<BenchTask>();
};

constexpr std::int64_t kPass = 17;

// The function-local static is built once even when four benchmark threads enter together; the
// others wait and then get the same connector.
std::shared_ptr<BenchConn>& Conn() {
    static std::shared_ptr<BenchConn> c = [] {
        auto r = ProtAbsSlotsObject::Create<BenchConn>(kPass);
        // The lock is set before the publish on the next line, so the connector is not published
        // without it.
        r->_FwCNSetFwApiLock(std::make_shared<std::recursive_mutex>());
        r->_FwCNPublishFwGateConnector();
        return r;
    }();
    return c;
}

void BM_APIsLcErrorFree(benchmark::State& st_) {
    // Builds and publishes the connector on first use, ahead of the timed loop.
    Conn();
    for (auto _ : st_) benchmark::DoNotOptimize(FwGateConnectorAP::_APIsLcErrorFree());
}

void BM_APGetCurXTask(benchmark::State& st_) {
    Conn();
    for (auto _ : st_) benchmark::DoNotOptimize(FwGateConnectorAP::_APGetCurXTask());
}

std::mutex gM;
std::shared_ptr<IXTask> gTask = std::make_shared<BenchTask>();

void BM_MutexSharedPtrRead(benchmark::State& st_) {
    for (auto _ : st_) {
        // Declared outside the locked block, so the copy is made under the mutex but its reference
        // is dropped after the unlock.
        std::shared_ptr<IXTask> t;
        {
            std::lock_guard lk(gM);
            t = gTask;
        }
        benchmark::DoNotOptimize(t);
    }
}

BENCHMARK(BM_APIsLcErrorFree)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_APGetCurXTask)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MutexSharedPtrRead)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
