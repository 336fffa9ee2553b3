// Log records per second through the delivery agent into a file sink, the
// console sink (standard output on /dev/null) and a TCP sink read by a
// loopback peer, each beside a raw write() of the same line to the same
// destination in the same run. The service in front of the file and TCP
// sinks writes each record at once, as the delivery service does in its
// mode that flushes after every record.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "benchsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/tcpsock.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrdagt.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"

namespace {

using namespace std::chrono_literals;
namespace benchsupport = trte::benchsupport;

const std::string kLine = "[12:00:00.000] INFO  task 7: a log line of an ordinary length, about eighty bytes";

// A service with one sink that writes every record as it arrives.
class OneSinkService : public trte::ILogRDService {
public:
    explicit OneSinkService(std::unique_ptr<trte::LogSinkBase> s_) : sink_(std::move(s_)) {}
    void _AddLR(const trte::LogRec& r_) override {
        sink_->AddLR(r_);
        (void)sink_->Flush();
    }
    trte::LogSinkBase& sink() { return *sink_; }

private:
    std::unique_ptr<trte::LogSinkBase> sink_;
};

// A fresh agent handed the service (null: the console phase).
std::shared_ptr<trte::LogRDAgt> Agent(std::shared_ptr<trte::ILogRDService> svc_) {
    trte::LogRDAgt::_GetInstance()->_CleanUp();
    auto a = trte::LogRDAgt::_GetInstance();
    if (svc_) {
        a->_AActivate();
        a->_ADeactivate(false, false, std::move(svc_));
    }
    return a;
}

void BM_AgentToFileSink(benchmark::State& st_) {
    const std::string p = benchsupport::TempPath("trte_bench_file_");
    auto lg = trte::FileLogger::Create(p);
    auto agt = Agent(std::make_shared<OneSinkService>(std::make_unique<trte::FileSink>(lg)));
    for (auto _ : st_) agt->_PutLR(kLine);
    st_.SetItemsProcessed(st_.iterations());
    agt->_CleanUp();
    lg->Close();
    std::filesystem::remove(p);
}
BENCHMARK(BM_AgentToFileSink);

void BM_RawWriteToFile(benchmark::State& st_) { benchsupport::RawWriteLines(st_, "trte_bench_raw_", kLine); }
BENCHMARK(BM_RawWriteToFile);

// Standard output on /dev/null while alive.
class StdoutToNull {
public:
    StdoutToNull() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int n = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(n, STDOUT_FILENO);
        ::close(n);
    }
    ~StdoutToNull() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

void BM_AgentToConsoleSink(benchmark::State& st_) {
    auto agt = Agent(nullptr);
    {
        StdoutToNull quiet;
        for (auto _ : st_) agt->_PutLR(kLine, trte::EColorCode::GREEN);
    }
    st_.SetItemsProcessed(st_.iterations());
    agt->_CleanUp();
}
BENCHMARK(BM_AgentToConsoleSink);

void BM_RawWriteToDevNull(benchmark::State& st_) {
    const std::string line = kLine + "\n";
    {
        StdoutToNull quiet;
        for (auto _ : st_) benchmark::DoNotOptimize(::write(STDOUT_FILENO, line.data(), line.size()));
    }
    st_.SetItemsProcessed(st_.iterations());
}
BENCHMARK(BM_RawWriteToDevNull);

// A loopback connection whose peer reads everything until it closes.
struct LoopbackPeer {
    LoopbackPeer() : lst("127.0.0.1", 0, 5000ms) {
        ::listen(lst._socket()->fd(), 1);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(*lst._port()));
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        conn = lst._Listen();
        reader = std::thread([this] {
            char buf[1 << 16];
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
        });
    }
    ~LoopbackPeer() {
        if (conn) conn->_CleanUp();
        reader.join();
        ::close(fd);
    }
    trte::TCPListenerSocket lst;
    int fd = -1;
    std::shared_ptr<trte::TCPSock> conn;
    std::thread reader;
};

void BM_AgentToTCPSink(benchmark::State& st_) {
    LoopbackPeer peer;
    auto sink = std::make_unique<trte::TCPSink>("\n");
    sink->_SetSocket(peer.conn);
    auto agt = Agent(std::make_shared<OneSinkService>(std::move(sink)));
    for (auto _ : st_) agt->_PutLR(kLine);
    st_.SetItemsProcessed(st_.iterations());
    agt->_CleanUp();
}
BENCHMARK(BM_AgentToTCPSink);

void BM_RawSendToTCPPeer(benchmark::State& st_) {
    LoopbackPeer peer;
    const int fd = peer.conn->_socket()->fd();
    const std::string line = kLine + "\n";
    for (auto _ : st_) benchmark::DoNotOptimize(::send(fd, line.data(), line.size(), MSG_NOSIGNAL));
    st_.SetItemsProcessed(st_.iterations());
}
BENCHMARK(BM_RawSendToTCPPeer);

}  // namespace

BENCHMARK_MAIN();
