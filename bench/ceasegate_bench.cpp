// Cease coordinator beside its plain baseline: the three coordinated shut-down
// gates over 1, 10 and 100 cease records with free mutexes.
// - Paused: the gates with their real step pauses, against the same number of
//   plain 20 ms sleeps (the sum of the pauses), so the cost per task shows as
//   the excess over the baseline.
// - NoPause: the step pause replaced by a no-op, against a walk that takes a
//   std::timed_mutex with a bound and sets a flag per record and gate.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcceasec.hpp"

namespace {

using namespace trte;
using MF = LcMonitorImpl::ELcMonStateFlag;

constexpr int kGates = 3;

// Monitor double: coordinated shut-down running, phase already at shut-down
// (the phase waits end at once), the lists it is given.
struct BenchMon : ILcMonitorView, ILcCoordinatedGateMarker {
    std::optional<ELcSDRequest> phase;
    LcCeaseTLBLists lists;

    bool isValid() const override { return true; }
    bool _isDummyMonitor() const override { return false; }
    bool _isCsdsEnabled() const override { return true; }
    bool _isCsdsRunning() const override { return true; }
    bool _isCsdsShutdownGateOpened() const override { return false; }
    std::optional<ELcSDRequest> _hpDivAC() const override { return phase; }
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>&, const std::shared_ptr<TaskIdentity>&,
                                      const std::shared_ptr<TaskExecCard>&, bool) override {
        return nullptr;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t, const std::shared_ptr<Mutex>&, bool) override {
        return nullptr;
    }
    bool _isCsdsIdle() const override { return false; }
    bool _isCsdsByMR() const override { return false; }
    bool _isCsdsPreShutdownGateOpened() const override { return false; }
    bool _isCsdsManagedByMR() const override { return false; }
    bool _isCurThreadAttachedToFW() const override { return false; }
    std::optional<std::int64_t> _lcMonRunPhaseFreqMS() const override { return 50; }
    std::shared_ptr<LcTLB> _mainTLB() const override { return nullptr; }
    std::shared_ptr<LcTLB> _GetCurrentTLB() const override { return nullptr; }
    void _ActivateCsdsByMR(std::optional<std::int64_t>) override {}
    void _HMDivCD(ELcSDRequest) override {}
    void _StopCoordinatedShutdown(bool) override {}
    void _EnableCoordinatedShutdown(std::optional<bool>) override {}
    void _Update(TlbSummary*) override {}
    LcAliveCounter _GetAliveCounter() const override { return {}; }
    LcCeaseTLBLists _GetCeaseTLBLists(ELcCeaseTLBState, bool) override { return lists; }
    void _OpenCoordinatedGate(MF) override {}
};

// n application-task cease records with free mutexes behind a monitor double.
class GateSetup {
public:
    explicit GateSetup(std::int64_t n_) {
        std::vector<std::shared_ptr<LcCeaseTLB>> recs;
        for (std::int64_t i = 0; i < n_; ++i) {
            ids_.push_back(std::make_shared<TaskIdentity>(
                TaskIdentityArgs{.taskName_ = "T" + std::to_string(i), .taskID_ = i + 1, .taskType_ = ETaskType::eCoreTask}));
            cards_.push_back(std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = 50}));
            recs_.push_back(std::make_shared<LcCeaseTLB>(std::make_shared<LcStaticTLB>(ids_.back(), cards_.back(), false),
                                                         Mutex::Create(), false));
        }
        mon_->lists.xTasks = recs_;
    }
    ~GateSetup() {
        for (auto& r : recs_) r->CleanUp();
        for (auto& t : ids_) t->CleanUp();
        for (auto& c : cards_) c->CleanUp();
    }
    // One coordinated shut-down: the three gates in order.
    void RunGates() {
        LcCeaseCoordinator cc(mon_, mon_);
        mon_->phase = std::nullopt;
        cc._ExecuteCoordinatedCeasingGate();
        mon_->phase = ELcSDRequest::eRPreShutdown;
        cc._ExecuteCoordinatedPreShutdownGate();
        mon_->phase = ELcSDRequest::eRShutdown;
        cc._ExecuteCoordinatedShutdownGate();
    }

private:
    std::shared_ptr<BenchMon> mon_ = std::make_shared<BenchMon>();
    std::vector<std::shared_ptr<LcCeaseTLB>> recs_;
    std::vector<std::shared_ptr<TaskIdentity>> ids_;
    std::vector<std::shared_ptr<TaskExecCard>> cards_;
};

void NoSleep(std::int64_t) {}

void BM_CeaseGates_Paused(benchmark::State& st_) {
    GateSetup s(st_.range(0));
    for (auto _ : st_) s.RunGates();
    st_.SetItemsProcessed(st_.iterations() * st_.range(0));
}
BENCHMARK(BM_CeaseGates_Paused)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the gates' pauses alone, one 20 ms sleep per record and gate.
void BM_Plain_Pauses(benchmark::State& st_) {
    const auto step = std::chrono::milliseconds(LcMonitorImpl::_GetPerSingleStepWaitTimespanMS());
    for (auto _ : st_) {
        for (std::int64_t i = 0; i < kGates * st_.range(0); ++i) std::this_thread::sleep_for(step);
    }
    st_.SetItemsProcessed(st_.iterations() * st_.range(0));
}
BENCHMARK(BM_Plain_Pauses)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CeaseGates_NoPause(benchmark::State& st_) {
    GateSetup s(st_.range(0));
    LcCeaseCoordinator::_SetStepSleepForTests(&NoSleep);
    for (auto _ : st_) s.RunGates();
    LcCeaseCoordinator::_SetStepSleepForTests(nullptr);
    st_.SetItemsProcessed(st_.iterations() * st_.range(0));
}
BENCHMARK(BM_CeaseGates_NoPause)->Arg(1)->Arg(10)->Arg(100);

// Baseline: per gate, each record's timed mutex taken with a bound and a gate
// bit set under it.
struct PlainRec {
    std::timed_mutex m;
    std::atomic<std::uint8_t> gates{0};
};

void BM_Plain_MutexWalk(benchmark::State& st_) {
    std::vector<std::unique_ptr<PlainRec>> recs;
    for (std::int64_t i = 0; i < st_.range(0); ++i) recs.push_back(std::make_unique<PlainRec>());
    for (auto _ : st_) {
        for (int g = 0; g < kGates; ++g) {
            for (auto& r : recs) {
                if (!r->m.try_lock_for(std::chrono::milliseconds(200))) continue;
                r->gates.fetch_or(static_cast<std::uint8_t>(1U << g));
                r->m.unlock();
            }
        }
        benchmark::DoNotOptimize(recs.front()->gates.load());
    }
    st_.SetItemsProcessed(st_.iterations() * st_.range(0));
}
BENCHMARK(BM_Plain_MutexWalk)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
