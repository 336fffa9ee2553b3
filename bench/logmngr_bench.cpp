// Info and error requests per second through the logging interface and the
// log manager to the delivery agent, whose service renders each record and
// drops it; beside a plain baseline: a line formatted and handed to a
// mutex-guarded sink. One and four threads.

#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "../tests/support/lmtestsupport.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrdagt.hpp"

namespace {

using namespace trte;

// Renders every record and keeps nothing.
class NullService final : public ILogRDService {
public:
    void _AddLR(const LogRec& logRec_) override {
        const auto s = logRec_._recToStr();
        bytes_.fetch_add(s ? s->size() : 0, std::memory_order_relaxed);
    }
    std::atomic<std::size_t> bytes_{0};
};

struct Setup {
    Setup() {
        LogConfig::_DepInjection(EDepInjCmd::eInject, {.bRelMode_ = true, .eLogLevel_ = ELogLevel::eError,
                                                       .eUserLogLevel_ = ELogLevel::eInfo});
        world = std::make_unique<testsupport::TaskWorld>();
        dg = testsupport::MakeDelegate(world.get());
        lm = std::dynamic_pointer_cast<LogMngr>(
            LogMngr::_GetInstance(dg, std::make_shared<testsupport::FakeStartConfig>()));
        auto agt = LogRDAgt::_GetInstance();
        agt->_AActivate();
        agt->_ADeactivate(false, false, svc);
    }
    std::unique_ptr<testsupport::TaskWorld> world;
    std::shared_ptr<testsupport::FakeDelegate> dg;
    std::shared_ptr<LogMngr> lm;
    std::shared_ptr<NullService> svc = std::make_shared<NullService>();
};

Setup& S() {
    static Setup s;
    return s;
}

// The calling thread runs an auto-enclosed task: each user error replaces the
// last one and is processed.
void BindTask(int idx_) {
    auto t = S().world->Task(100 + idx_, ETaskRightFlag::eCoreTask);
    t->autoEncl = true;
}

std::mutex g_baseMtx;
std::size_t g_baseBytes = 0;

void BaseLine(const char* kind_, const char* msg_) {
    const std::string line = fmt::format("[{}] {} {}", LogUtil::GetLogTimestamp(), kind_, msg_);
    std::lock_guard lk(g_baseMtx);
    g_baseBytes += line.size();
}

void BM_InfoThroughLogMngr(benchmark::State& state) {
    (void)S();
    for (auto _ : state) logapi::XLogInfo("an info line of the benchmark");
    state.SetItemsProcessed(state.iterations());
}

void BM_InfoBaseline(benchmark::State& state) {
    for (auto _ : state) BaseLine("INF", "an info line of the benchmark");
    state.SetItemsProcessed(state.iterations());
}

void BM_ErrorThroughLogMngr(benchmark::State& state) {
    (void)S();
    BindTask(state.thread_index());
    std::int64_t n = 0;
    for (auto _ : state) {
        logapi::LogErrorEC(EFwErrorCode::VFE_00437, "an error of the benchmark");
        // The history keeps every error item: forget it now and then.
        if (++n % 4096 == 0 && state.thread_index() == 0) S().lm->_ClearLogHistory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ErrorBaseline(benchmark::State& state) {
    for (auto _ : state) BaseLine("ERR", "an error of the benchmark");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_InfoThroughLogMngr)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_InfoBaseline)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ErrorThroughLogMngr)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ErrorBaseline)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
