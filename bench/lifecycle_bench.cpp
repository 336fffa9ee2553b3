// Life-cycle start (from the start request to the published gate connector)
// and stop plus join, beside a plain std::thread start and join. The
// framework root and the task manager are stood in for, as in the tests, so
// that the figures show the life-cycle manager's own path.

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ssdeputyipc.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/ssdeputylogging.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"

namespace {

using namespace trte;

constexpr std::int64_t kPass = 71;

struct FrozenRteConfig : IFwRuntimeConfigView {
    bool _isSubSystemMessagingDisabled() const override { return false; }
    bool _isSubSystemMultiProcessingDisabled() const override { return false; }
    bool _isExceptionTrackingOfChildProcessesDisabled() const override { return false; }
    bool _isLogRDConsoleSinkDisabled() const override { return false; }
    bool _isLogRDActiveServiceRequired() const override { return false; }
    bool _isRteCfgFrozen() const override { return true; }
};

struct Delegate : ILcMngrDelegate {
    bool _PxyStartFwRoot() override { return true; }
    bool _PxyFinalizeSetup() override { return true; }
    bool _PxyHasTaskMngr() override { return true; }
    void CleanUpByOwnerRequest(std::optional<std::int64_t>) override {}
    bool _PxyIsLcDelegateModeNormal() override { return true; }
    bool _PxyIsLcDelegateModeShutdown() override { return false; }
    bool _PxyOnProcSDRequest(ELcSDRequest, std::optional<ELcCompID>, const std::shared_ptr<FatalLog>&, const LcTask&,
                             bool) override {
        return true;
    }
    bool _PxyCheckSDRequest(ELcSDRequest r_) override {
        const bool b = !phase || fwenum::ToInt(r_) > fwenum::ToInt(*phase);
        return b;
    }
    void _PxyCheckSetCurSDPhase(ELcSDRequest r_, std::optional<ELcCompID>) override {
        if (!phase || fwenum::ToInt(r_) > fwenum::ToInt(*phase)) phase = r_;
    }
    std::vector<std::int64_t> _PxyJoinFwRoot(std::optional<std::int64_t>) override { return {}; }
    std::optional<ELcSDRequest> phase;  // warden thread only
};

struct Env {
    Env() {
        for (auto e : fwenum::Values<SSDeputyIPC::EEntity>())
            SSDeputyIPC::_SetEntityCall(e, [](EDepInjCmd, const SSConfigIPC&) { return true; });
        SSDeputyLogging::_SetLogMngrInjection([](EDepInjCmd) {});
        fwsubsysshare::SetRteConfigSource([c = std::make_shared<FrozenRteConfig>()] { return c; });
        LcManager::_SetTaskMngrSourceForTests([tm = std::make_shared<ITTMgr>()] { return tm; });
        LcManager::_SetDelegateFactory(
            [](const LcDelegateArgs&) -> std::shared_ptr<ILcMngrDelegate> { return std::make_shared<Delegate>(); });
    }
};

void EnsureEnv() { static Env e; }

bool Start() {
    auto pol = LcManager::_CreateStartupPolicy(kPass);
    return pol && LcManager::_CreateLcMngr(pol, {"--suppress-start-preamble"}).has_value();
}

void BM_StartToPublishedConnector(benchmark::State& st_) {
    EnsureEnv();
    for (auto _ : st_) {
        if (!Start()) {
            st_.SkipWithError("start failed");
            break;
        }
        st_.PauseTiming();
        (void)FwGateConnectorAP::_APStopFW();
        (void)FwGateConnectorAP::_APJoinFW();
        st_.ResumeTiming();
    }
}

void BM_StopAndJoin(benchmark::State& st_) {
    EnsureEnv();
    for (auto _ : st_) {
        st_.PauseTiming();
        const bool b = Start();
        st_.ResumeTiming();
        if (!b) {
            st_.SkipWithError("start failed");
            break;
        }
        (void)FwGateConnectorAP::_APStopFW();
        (void)FwGateConnectorAP::_APJoinFW();
    }
}

void BM_ThreadStartJoin(benchmark::State& st_) {
    for (auto _ : st_) {
        std::thread t([] {});
        t.join();
    }
}

BENCHMARK(BM_StartToPublishedConnector)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StopAndJoin)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ThreadStartJoin)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
