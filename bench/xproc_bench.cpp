// Child processes beside their plain baselines: start and join of a child
// with a trivial target through the process agent (fork) and through the
// connection (fork and spawn) against a raw fork (and fork + exec) with
// waitpid, and a result-token write plus read
// of 1 KiB and 1 MiB against copying the same bytes through a raw mapping.
// A process keeps the start method of its first child: run the spawn pair
// alone, e.g. --benchmark_filter='Spawn|ForkExec'.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "benchsupport.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwmp/xprocconn.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"

namespace trte {

struct XProcConnKeyTestIssuer {
    static XProcConnAccessKey Key() { return XProcConnAccessKey{}; }
};

namespace {

// As first argument it makes main() exit before any set-up; BM_RawForkExec_Waitpid passes it to
// the program it executes.
constexpr const char* kRawChild = "--bench-raw-child";

struct Delegate : ILcDelegate {
    Delegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    std::optional<bool> _PxyIsLcDelegateModeNormal() const override { return true; }
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return false; }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override {
        return ELcOperationModeID::eLcNormal;
    }
};

// Gives its one delegate to whichever connection is added, then has the connection confirm its ID.
// The connection must be an XProcConn, as the result of the cast is used directly.
struct PM : ISvcProcMngr {
    std::shared_ptr<Delegate> dg = ProtAbsSlotsObject::Create<Delegate>(0);
    bool _AddProcess(const std::shared_ptr<IXProcConn>& c_, std::int64_t) override {
        auto c = std::dynamic_pointer_cast<XProcConn>(c_);
        c->_PcSetLcDelegate(dg);
        c->_ConfirmPUID();
        return true;
    }
};

// Holds the connection until _OnPTerminated drops it. RunChild keeps its own reference to the
// connection, so that reset does not destroy it in the middle of the callback.
struct Agent : IXProcessAgent {
    std::recursive_mutex m;
    std::shared_ptr<XProcConn> conn;
    bool bEnded = false;
    bool _isAttachedToFW() const override { return true; }
    void _OnPTerminated(EPState, std::optional<std::int64_t>, const XProcExitData&) override {
        std::lock_guard lk(m);
        bEnded = true;
        conn.reset();
    }
};


void Setup() {
    static std::once_flag once;
    // main() and the benchmarks both come through here; only the first call does the work. The
    // target "trivial" is registered as part of it, and the look-ups by that name rely on this.
    std::call_once(once, [] {
        (void)testsupport::InstallRteConfig({.bFrozen = true});  // the agent refuses unless frozen
        FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);
        FwSubsysShare::_DepInjection(EDepInjCmd::eInject);
        (void)FwPxsTokenMgr::_DepInjection(EDepInjCmd::eInject, false);
        (void)XProcConn::_ClsDepInjection(EDepInjCmd::eInject, XProcConnKeyTestIssuer::Key(), std::make_shared<PM>());
        (void)XProcTargetRegistry::Register("trivial", [](const Value&, const Value&) -> XProcExitData { return Value(1); });
    });
}

void RunChild(benchmark::State& st_, EProcStartMethod m_) {
    Setup();
    HostProcess::SetStartMethod(m_);
    // Looked up once, outside the timed loop. The optional is dereferenced without a test, so
    // Setup() has to come first.
    const XProcTarget t = *XProcTargetRegistry::Find("trivial");
    for (auto _ : st_) {
        auto a = std::make_shared<Agent>();
        auto c = XProcConn::Create(a, t);
        a->conn = c;
        if (!c->isValid() || !c->_StartProcess()) {
            // One start method per process: run the other group alone.
            st_.SkipWithError("refused: run fork and spawn benchmarks in separate runs (--benchmark_filter)");
            // SkipWithError only marks the run as failed and does not leave the function, so the
            // loop must be left by hand.
            break;
        }
        // The end is seen through bEnded, which _OnPTerminated sets; the state returned by
        // _GetPState is not used. The wait has no time limit, and the yield lets the child have
        // the processor.
        while (!a->bEnded) {
            (void)c->_GetPState();
            std::this_thread::yield();
        }
    }
}

void BM_XProcConn_Fork_StartJoin(benchmark::State& st_) { RunChild(st_, EProcStartMethod::eFork); }
// Real time, because the child's work and the waiting for it hardly show in the CPU time of the
// benchmark's own thread.
BENCHMARK(BM_XProcConn_Fork_StartJoin)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Create, start and join through the process agent, as the application does.
void BM_XProcAgent_Fork_StartJoin(benchmark::State& st_) {
    Setup();
    HostProcess::SetStartMethod(EProcStartMethod::eFork);
    const XProcTarget t = *XProcTargetRegistry::Find("trivial");
    for (auto _ : st_) {
        auto a = XProcessAgent::Create(t);
        // The calls run from left to right and stop at the first that fails. The last test also
        // refuses a child that was joined but did not end as done.
        if (!a->isValid() || !a->_Start() || !a->_Join(30000) || !a->_isDone()) {
            st_.SkipWithError("refused: run fork and spawn benchmarks in separate runs (--benchmark_filter)");
            break;
        }
        a->CleanUp();
    }
}
BENCHMARK(BM_XProcAgent_Fork_StartJoin)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawFork_Waitpid(benchmark::State& st_) { benchsupport::RawForkWaitpid(st_); }
BENCHMARK(BM_RawFork_Waitpid)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_XProcConn_Spawn_StartJoin(benchmark::State& st_) { RunChild(st_, EProcStartMethod::eSpawn); }
BENCHMARK(BM_XProcConn_Spawn_StartJoin)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawForkExec_Waitpid(benchmark::State& st_) {
    std::string exe = "/proc/self/exe";
    std::string a0 = "bench";
    std::string a1 = kRawChild;
    // Built before the fork, so the child only has to call execv, or _exit with 127 if that fails.
    // The strings own the characters and must outlive the array.
    char* argv[] = {a0.data(), a1.data(), nullptr};
    for (auto _ : st_) {
        const pid_t p = ::fork();
        if (p == 0) {
            ::execv(exe.c_str(), argv);
            ::_exit(127);
        }
        int s = 0;
        (void)::waitpid(p, &s, 0);
    }
}
BENCHMARK(BM_RawForkExec_Waitpid)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both ends of the token live in this process, so no fork is in the figure. The exit data is built
// once before the loop; an iteration covers create, open by name, write, read and unlink.
void BM_Token_WriteRead(benchmark::State& st_) {
    Setup();
    const auto n = static_cast<std::size_t>(st_.range(0));
    ChildProcExitData d;
    d.SetErrorID(EPxsTXErrorID::eSuccess);
    d.SetExitData(Value::binary(std::vector<std::uint8_t>(n, 0x5A)));
    const PxsTokenGuide& g = *PxsTokenGuide::_mstr();
    // The limit is 64 above the raw data: 1088 for 1 KiB, 1048640 for 1 MiB.
    const std::int64_t maxSD = static_cast<std::int64_t>(n) + 64;
    for (auto _ : st_) {
        auto parent = FwPxsTokenMgr::CreateToken(1, maxSD);
        auto child = FwPxsTokenMgr::OpenToken(parent->_tokenName());
        // A true result means that the write failed.
        if (child->_WriteClose(&d, g, maxSD)) st_.SkipWithError("write failed");
        benchmark::DoNotOptimize(parent->_ReadUnlink());
    }
    // Counts the n bytes once per iteration although they are written and read;
    // BM_RawShm_CopyInOut counts the same way, so the two rates compare.
    st_.SetBytesProcessed(static_cast<std::int64_t>(st_.iterations() * n));
}
BENCHMARK(BM_Token_WriteRead)->Arg(1 << 10)->Arg(1 << 20);

// The same bytes through a raw shared mapping: create, map, copy in, copy out, remove.
void BM_RawShm_CopyInOut(benchmark::State& st_) {
    const auto n = static_cast<std::size_t>(st_.range(0));
    const std::vector<std::uint8_t> src(n, 0x5A);
    std::vector<std::uint8_t> dst(n);
    const std::string name = "/trte_bench_raw_" + std::to_string(::getpid());
    for (auto _ : st_) {
        // O_EXCL refuses a name that exists: the process ID in it keeps parallel runs apart, and
        // the unlink at the end of an iteration frees it for the next. A new object has size zero,
        // so it must be given its size before the mapping is touched.
        const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        (void)::ftruncate(fd, static_cast<off_t>(n + 528));
        auto* p = static_cast<std::uint8_t*>(::mmap(nullptr, n + 528, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        // The copy starts at offset 16 and stays within the mapping: for 1 KiB it fills bytes 16
        // to 1039 of 1552.
        std::memcpy(p + 16, src.data(), n);
        std::memcpy(dst.data(), p + 16, n);
        benchmark::DoNotOptimize(dst.data());
        ::munmap(p, n + 528);
        ::close(fd);
        ::shm_unlink(name.c_str());
    }
    st_.SetBytesProcessed(static_cast<std::int64_t>(st_.iterations() * n));
}
BENCHMARK(BM_RawShm_CopyInOut)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace trte

int main(int argc, char** argv) {
    // Comes before Setup(), so the raw child pays for program start and exit but not for the
    // framework's set-up.
    if (argc > 1 && std::strcmp(argv[1], trte::kRawChild) == 0) ::_exit(0);
    trte::Setup();
    // Needs the target that Setup() registered, and sees the arguments before
    // benchmark::Initialize removes the flags it knows. In a plain run it returns and the
    // benchmarks follow.
    trte::XProcChildEntry(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
