// Log lines per second through the delivery agent and the log-record delivery
// service to a file sink: batched (the service's run cycle writes the queue,
// as its task would every 50 ms) and in PM mode (every record written at
// once), beside a raw write() of the same line to a file in the same run.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "benchsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svclogrd.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrdagt.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"

namespace {

using namespace std::chrono_literals;
namespace benchsupport = trte::benchsupport;

const std::string kLine = "[12:00:00.000] INFO  task 7: a log line of an ordinary length, about eighty bytes";

// Only a file sink.
struct FileOnly : trte::IRDSinkSettingsView {
    std::shared_ptr<const trte::RDSinkConfig> fc;
    bool _isLogRDConsoleSinkDisabled() const override { return true; }
    bool _isLogRDFileSinkEnabled() const override { return true; }
    bool _isLogRDTcpSinkEnabled() const override { return false; }
    std::shared_ptr<const trte::RDSinkConfig> _rdFileSinkConfig() const override { return fc; }
    std::shared_ptr<const trte::RDSinkConfig> _rdTcpSinkConfig() const override { return nullptr; }
};

// The service without its task: the benchmark drives the run cycle.
class BenchRD : public trte::SvcLogRD {
public:
    explicit BenchRD(CtorKey_ key_) : SvcLogRD(key_) {}
    bool _isRunning() const override { return true; }
    static std::shared_ptr<BenchRD> Make() { return _CreateSvc<BenchRD>(); }
};

struct Setup {
    std::string path = benchsupport::TempPath("trte_bench_logrd_");
    std::shared_ptr<BenchRD> rd;
    std::shared_ptr<trte::LogRDAgt> agt;

    explicit Setup(bool bPM_) {
        auto lg = trte::FileLogger::Create(path);
        auto s = std::make_shared<FileOnly>();
        s->fc = std::make_shared<trte::RDSinkConfig>(true, path, "a", std::make_shared<trte::RDFileHandler>(lg));
        trte::SvcLogRD::_SetSinkSettingsSource([s] { return s; });
        trte::AbsFwService::_ClsDepInjection(trte::EDepInjCmd::eDeInject);
        trte::AbsFwService::_ClsDepInjection(trte::EDepInjCmd::eInject, std::nullopt,
                                             std::vector<trte::EFwsID>{trte::EFwsID::eSvcMain, trte::EFwsID::eSvcLogRD});
        rd = BenchRD::Make();
        trte::LogRDAgt::_GetInstance()->_CleanUp();
        agt = trte::LogRDAgt::_GetInstance();
        agt->_AActivate();
        agt->_ADeactivate(false, false, rd);
        if (bPM_) rd->_EnablePM();
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;
    // Agent and service cleaned up; the file closes with the last owner.
    void Release() {
        if (!rd) return;
        agt->_CleanUp();
        agt.reset();
        rd->CleanUp();
        rd.reset();
        trte::AbsFwService::_ClsDepInjection(trte::EDepInjCmd::eDeInject);
        trte::SvcLogRD::_SetSinkSettingsSource(nullptr);
    }
    ~Setup() { Release(); }
};

// Lines in the file per line logged, once the service is cleaned up.
double WrittenPerLine(const std::string& path_, std::int64_t nLogged_) {
    std::ifstream in(path_);
    std::int64_t n = 0;
    for (std::string l; std::getline(in, l);) n += l.find(kLine) != std::string::npos ? 1 : 0;
    return nLogged_ > 0 ? static_cast<double>(n) / static_cast<double>(nLogged_) : 0.0;
}

void BM_AgentToServiceBatched(benchmark::State& st_) {
    std::string path;
    {
        Setup su(false);
        path = su.path;
        std::atomic<bool> stop{false};
        std::thread cycle([&] {
            while (!stop.load()) {
                (void)su.rd->_RunExecutable();
                std::this_thread::sleep_for(std::chrono::milliseconds(trte::SvcLogRD::kFreqMS));
            }
        });
        for (auto _ : st_) su.agt->_PutLR(kLine);
        st_.SetItemsProcessed(st_.iterations());
        stop = true;
        cycle.join();
        su.Release();
    }
    st_.counters["written"] = WrittenPerLine(path, static_cast<std::int64_t>(st_.iterations()));
    std::filesystem::remove(path);
}
BENCHMARK(BM_AgentToServiceBatched)->UseRealTime();

void BM_AgentToServicePM(benchmark::State& st_) {
    std::string path;
    {
        Setup su(true);
        path = su.path;
        for (auto _ : st_) su.agt->_PutLR(kLine);
        st_.SetItemsProcessed(st_.iterations());
        su.Release();
    }
    st_.counters["written"] = WrittenPerLine(path, static_cast<std::int64_t>(st_.iterations()));
    std::filesystem::remove(path);
}
BENCHMARK(BM_AgentToServicePM)->UseRealTime();

void BM_RawWriteToFile(benchmark::State& st_) { benchsupport::RawWriteLines(st_, "trte_bench_logrd_raw_", kLine); }
BENCHMARK(BM_RawWriteToFile)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
