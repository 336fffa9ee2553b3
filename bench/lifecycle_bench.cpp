// Life-cycle start (from the start request to the published gate connector)
// and stop plus join, beside a plain std::thread start and join. The
// framework root and the task manager are stood in for, as in the tests, so
// that the figures show the life-cycle manager's own path. Then stop plus
// join of the whole framework through the front end with 0 and 8 running
// application tasks, beside as many plain threads stopped and joined; these
// run last, after the stand-ins are removed.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

#include "support/rtecfgtestsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ssdeputyipc.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/ssdeputylogging.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"

namespace {

using namespace trte;

constexpr std::int64_t kPass = 71;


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
    // The enabling and the phase reach the monitor, as the run time's delegate hands them on.
    void _PxyCheckSetCurSDPhase(ELcSDRequest r_, std::optional<ELcCompID>, bool bEnableCsds_) override {
        if (bEnableCsds_) {
            if (const auto m = LcMonitorImpl::_GetInstance()) m->_EnableCoordinatedShutdown();
        }
        if (phase && fwenum::ToInt(r_) <= fwenum::ToInt(*phase)) return;
        phase = r_;
        if (const auto m = LcMonitorImpl::_GetInstance()) m->_HMDivCD(r_);
    }
    std::vector<std::int64_t> _PxyJoinFwRoot(std::optional<std::int64_t>) override { return {}; }
    std::optional<ELcSDRequest> phase;  // warden thread only
};

struct Env {
    Env() {
        for (auto e : fwenum::Values<SSDeputyIPC::EEntity>())
            SSDeputyIPC::_SetEntityCall(e, [](EDepInjCmd, const SSConfigIPC&) { return true; });
        SSDeputyLogging::_SetLogMngrInjection([](EDepInjCmd) {});
        (void)testsupport::InstallRteConfig({.bFrozen = true});
        LcManager::_SetTaskMngrSourceForTests([tm = std::make_shared<ITTMgr>()] { return tm; });
        LcManager::_SetDelegateFactory(
            [](const LcDelegateArgs&) -> std::shared_ptr<ILcMngrDelegate> { return std::make_shared<Delegate>(); });
    }
};

bool& EnvInstalled() {
    static bool b = false;
    return b;
}

void EnsureEnv() {
    if (EnvInstalled()) return;
    Env e;
    EnvInstalled() = true;
}

// Back to the run time's own parts.
void RemoveEnv() {
    if (!EnvInstalled()) return;
    for (auto e : fwenum::Values<SSDeputyIPC::EEntity>()) SSDeputyIPC::_SetEntityCall(e, nullptr);
    SSDeputyLogging::_SetLogMngrInjection(nullptr);
    fwsubsysshare::SetRteConfigSource(nullptr);
    LcManager::_SetTaskMngrSourceForTests(nullptr);
    LcManager::_SetDelegateFactory(nullptr);
    EnvInstalled() = false;
}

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

namespace api = tavrinrte::api;

// An application task that runs until the framework stops it.
class Cyclic : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return true; }
};

// Stop plus join of the framework with st_.range(0) running application tasks.
void BM_FwStopJoinWithAppTasks(benchmark::State& st_) {
    RemoveEnv();
    const auto n = static_cast<std::size_t>(st_.range(0));
    for (auto _ : st_) {
        st_.PauseTiming();
        if (!api::StartFramework({"--suppress-start-preamble"})) {
            st_.SkipWithError("start failed");
            break;
        }
        std::vector<std::shared_ptr<Cyclic>> ts;
        bool bStarted = true;
        for (std::size_t i = 0; i < n && bStarted; ++i) {
            ts.push_back(api::MakeTask<Cyclic>(api::TaskConfig{}.SetRunPhaseFrequencyMS(20)));
            bStarted = ts.back()->Start();
        }
        st_.ResumeTiming();
        (void)api::StopFramework();
        const bool bJoined = api::JoinFramework();
        if (!bStarted || !bJoined) {
            st_.SkipWithError(bStarted ? "life cycle not failure-free" : "task start failed");
            break;
        }
    }
}

// As many plain threads, each waiting for its stop, stopped and joined.
void BM_ThreadsStopJoin(benchmark::State& st_) {
    const auto n = static_cast<std::size_t>(st_.range(0));
    for (auto _ : st_) {
        st_.PauseTiming();
        std::mutex m;
        std::condition_variable cv;
        bool bStop = false;
        std::vector<std::thread> ts;
        for (std::size_t i = 0; i < n; ++i)
            ts.emplace_back([&] {
                std::unique_lock lk(m);
                cv.wait(lk, [&] { return bStop; });
            });
        st_.ResumeTiming();
        {
            std::lock_guard lk(m);
            bStop = true;
        }
        cv.notify_all();
        for (auto& t : ts) t.join();
    }
}

BENCHMARK(BM_StartToPublishedConnector)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StopAndJoin)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ThreadStartJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FwStopJoinWithAppTasks)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ThreadsStopJoin)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
