// Info lines through the front end of a started framework, beside a plain
// synchronous file logger of a widely used logging library writing the same
// lines from as many plain threads (one logger), in the same run; each
// figure for 1 and for 4 logging threads:
// - file sink: the application tasks each log kLines lines per iteration
//   (api::LogInfo) to a framework with a file sink, console off; the
//   iteration ends when the last of its lines is in the file;
// - the baseline's iteration ends when its logger has flushed the lines to
//   the file;
// - the file sink beside a TCP sink whose peer connected and never reads;
// - the caller's cost of one api::LogInfo on an application task beside
//   fmt::format of the same line;
// - a storm: 8 tasks log kStormLines lines each without pause, faster than
//   the file takes them, beside the synchronous logger with 8 threads; its
//   peak_rss_MB is the growth of the resident memory's high-water mark over
//   the storm (the log queue's bound keeps it flat).
// - a burst: kBurst lines per iteration, shared by 1 or 4 tasks, to a plain
//   file and to a FIFO whose reader is a `cat` child copying it to a plain
//   file (the iteration ends when the copy holds the last line), each beside
//   the synchronous logger with as many threads writing the same file kind.
// - a steady rate: one plain thread logs lines of about 95 bytes at a
//   fixed rate (500, 2,000 and 10,000 lines a second: one line every 2 ms
//   and 0.5 ms, ten lines each millisecond) for kSteadySec to a plain file,
//   while a reader thread reads the file every 100 us and notes when each
//   line is in it; its time is the process's processor time per line (the
//   reader's own left out), its counters the lag from each logging call's
//   return to the reader's sight of its line (p50, p99, p999 and the
//   longest, in ms) and the voluntary context switches; beside the
//   synchronous logger writing the same lines at the same rate, flushed
//   after each line.
// Each framework benchmark starts and joins a framework of its own (fixed
// iterations, so it runs once); the tasks wait in their run cycle for the
// round the benchmark thread opens.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "benchsupport.hpp"
#include "support/loopbackpeer.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "tavrinrte/api/task.hpp"

namespace {

namespace api = tavrinrte::api;
namespace fs = std::filesystem;
constexpr int kLines = 5000;
constexpr int kIterations = 20;
constexpr int kStormLines = 200'000;
constexpr int kBurst = 200'000;
constexpr int kBurstIterations = 4;
constexpr const char* kText = "an info line of the benchmark, number {}";

using trte::benchsupport::Counter;

// A log file of this process in the temporary directory.
std::string TempPath(const char* name_) { return trte::benchsupport::TempPath(name_) + ".log"; }

// Line feeds in a file, read on from where the last count stopped.
// Benchmark thread only.
class FileLines {
public:
    explicit FileLines(const std::string& path_) : p_(path_) {}
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;
    ~FileLines() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::int64_t Count() {
        if (fd_ < 0) fd_ = ::open(p_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return n_;
        char buf[1 << 16];
        for (ssize_t r; (r = ::read(fd_, buf, sizeof buf)) > 0;) {
            for (ssize_t i = 0; i < r; ++i) n_ += buf[i] == '\n' ? 1 : 0;
        }
        return n_;
    }
    // False when the file did not reach goal_ lines within limit_.
    bool WaitFor(std::int64_t goal_, std::chrono::seconds limit_ = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit_;
        while (Count() < goal_) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return true;
    }

private:
    const std::string p_;
    int fd_ = -1;
    std::int64_t n_ = 0;
};

// Rounds handed to the logging tasks: the benchmark thread opens a round,
// each task takes it once and counts when it has logged its lines.
class Gate {
public:
    void Open() {
        {
            std::lock_guard lk(m_);
            ++round_;
        }
        cv_.notify_all();
    }
    // The round after seen_, or 0 when none came within 100 ms.
    std::int64_t WaitAfter(std::int64_t seen_) {
        std::unique_lock lk(m_);
        (void)cv_.wait_for(lk, std::chrono::milliseconds(100), [&] { return round_ > seen_; });
        return round_ > seen_ ? round_ : 0;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::int64_t round_ = 0;
};

// Processor time of the calling thread: on a loaded machine the caller's
// cost without the time it waited for a processor.
std::int64_t ThreadCpuNs() {
    timespec ts{};
    (void)::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// A task that cycles every millisecond; a cycle may wait and log for long.
api::TaskConfig Looping() { return api::TaskConfig{}.SetRunPhaseFrequencyMS(1).SetRunPhaseMaxProcessingTimeMS(60'000); }

// In each round: kLines info lines, then one count; the round's time on the
// task itself is added to ns. Lines formatted as they are logged, or, with
// bPrepared_, formatted before.
class Logger : public api::Task {
public:
    Logger(Gate& g, Counter& c, bool bPrepared_ = false, int nLines_ = kLines) : g_(g), c_(c), n_(nLines_) {
        for (int i = 0; bPrepared_ && i < kLines; ++i) lines_.push_back(fmt::format(kText, i));
    }
    std::atomic<std::int64_t> ns{0};
    std::atomic<std::int64_t> cpuNs{0};  // the task thread's own processor time of the rounds
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        if (const auto r = g_.WaitAfter(seen_)) {
            seen_ = r;
            const auto t0 = std::chrono::steady_clock::now();
            const std::int64_t c0 = ThreadCpuNs();
            for (int i = 0; i < n_; ++i) {
                if (lines_.empty())
                    api::LogInfo(fmt::format(kText, i));
                else
                    api::LogInfo(lines_[static_cast<std::size_t>(i)]);
            }
            ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
            cpuNs += ThreadCpuNs() - c0;
            c_.Add();
        }
        return true;
    }

private:
    Gate& g_;
    Counter& c_;
    const int n_;
    std::int64_t seen_ = 0;  // task's thread only
    std::vector<std::string> lines_;
};

// A started framework with a file sink (console off) and, with bTcp_, a TCP
// sink on loopback; stopped and joined at the end.
class Framework {
public:
    // A file of its own, or the FIFO at fifo_ (which is kept).
    explicit Framework(bool bTcp_, const std::string& fifo_ = {})
        : path_(fifo_.empty() ? TempPath("trte_logfront_") : fifo_), bOwn_(fifo_.empty()) {
        if (bOwn_) fs::remove(path_);
        std::vector<api::ERtePolicyID> pols{api::ERtePolicyID::eEnableLogRDFileSink,
                                            api::ERtePolicyID::eDisableLogRDConsoleSink};
        api::RteSinkOptions sinks;
        sinks.fileSinkPath = path_;
        sinks.bFileSinkAppend = !bOwn_;
        if (bTcp_) {
            port_ = trte::testsupport::FreeLoopbackPort();
            pols.push_back(api::ERtePolicyID::eEnableLogRDTcpSink);
            sinks.tcpSinkIpAddr = "127.0.0.1";
            sinks.tcpSinkPort = port_;
            sinks.tcpSinkLineEnding = api::ELineEnding::LF;
        }
        (void)api::ConfigureRtePolicy(pols, sinks);
        bUp_ = api::StartFramework({"--suppress-start-preamble"});
    }
    ~Framework() {
        if (bUp_) {
            (void)api::StopFramework();
            (void)api::JoinFramework();
        }
        if (bOwn_) fs::remove(path_);
    }
    bool up() const { return bUp_; }
    int port() const { return port_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    const bool bOwn_;
    int port_ = 0;
    bool bUp_ = false;
};

// A FIFO in the temporary directory read by a `cat` child that copies it to
// a plain file (copy()); cat ends once the last writer closed the FIFO, or
// at the end. A read end of its own, never read, keeps a reader on the FIFO
// from the start, so that a writer's open that does not wait finds one.
class CatFifo {
public:
    explicit CatFifo(const char* name_) : fifo_(TempPath(name_)), copy_(fifo_ + ".copy") {
        fs::remove(fifo_);
        fs::remove(copy_);
        if (::mkfifo(fifo_.c_str(), 0600) != 0) return;
        hold_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int out = ::open(copy_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (hold_ < 0 || out < 0) {
            if (out >= 0) ::close(out);
            return;
        }
        posix_spawn_file_actions_t fa;
        (void)posix_spawn_file_actions_init(&fa);
        (void)posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
        std::string cat = "cat";
        char* argv[] = {cat.data(), fifo_.data(), nullptr};
        if (::posix_spawnp(&pid_, "cat", &fa, nullptr, argv, environ) != 0) pid_ = -1;
        (void)posix_spawn_file_actions_destroy(&fa);
        ::close(out);
    }
    ~CatFifo() {
        if (hold_ >= 0) ::close(hold_);
        if (pid_ > 0) {
            (void)::kill(pid_, SIGTERM);
            (void)::waitpid(pid_, nullptr, 0);
        }
        fs::remove(fifo_);
        fs::remove(copy_);
    }
    CatFifo(const CatFifo&) = delete;
    CatFifo& operator=(const CatFifo&) = delete;
    bool up() const { return pid_ > 0; }
    const std::string& fifo() const { return fifo_; }
    const std::string& copy() const { return copy_; }

private:
    std::string fifo_;
    std::string copy_;
    int hold_ = -1;
    pid_t pid_ = -1;
};

// st_.range(0) logger tasks, that many times lines_ lines per iteration;
// the iteration ends when the file (at copy_ when given) holds the last of
// them.
void RunLoggers(benchmark::State& st_, const Framework& fw_, int lines_ = kLines, const std::string& copy_ = {}) {
    const auto nTasks = static_cast<int>(st_.range(0));
    Gate go;
    Counter done;
    FileLines file(copy_.empty() ? fw_.path() : copy_);
    std::vector<std::shared_ptr<Logger>> tasks;
    for (int i = 0; i < nTasks; ++i) {
        auto t = api::MakeTask<Logger>(Looping(), go, done, false, lines_);
        if (!t->Start()) {
            st_.SkipWithError("a task did not start");
            return;
        }
        tasks.push_back(std::move(t));
    }
    std::int64_t n = 0;
    for (auto _ : st_) {
        const std::int64_t lines = file.Count() + std::int64_t{nTasks} * lines_;
        go.Open();
        n += nTasks;
        if (!done.WaitFor(n, std::chrono::seconds(60))) {
            st_.SkipWithError("the tasks did not finish");
            break;
        }
        if (!file.WaitFor(lines)) {
            st_.SkipWithError("the lines did not reach the file");
            break;
        }
    }
    st_.SetItemsProcessed(n * lines_);
    for (const auto& t : tasks) {
        (void)t->Stop();
        (void)t->Join(std::chrono::seconds(20));
    }
}

void BM_LogInfo_FileSink(benchmark::State& st_) {
    Framework fw(false);
    if (!fw.up()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    RunLoggers(st_, fw);
}

void BM_LogInfo_FileAndSilentTcpPeer(benchmark::State& st_) {
    Framework fw(true);
    if (!fw.up()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    trte::testsupport::LoopbackPeer peer(fw.port());  // never reads
    if (!peer.isConnected()) {
        st_.SkipWithError("the peer did not connect");
        return;
    }
    // The sink accepts the peer within a cycle or two.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RunLoggers(st_, fw);
}

// Peak resident memory of the process over a span, in MB above its start:
// the kernel's high-water mark is reset at the start.
class PeakRss {
public:
    PeakRss() {
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            (void)std::fputs("5", f);
            (void)std::fclose(f);
        }
        kb0_ = Read_("VmRSS:");
    }
    double GrowthMB() const { return static_cast<double>(Read_("VmHWM:") - kb0_) / 1024.0; }

private:
    static std::int64_t Read_(const char* key_) {
        std::int64_t kb = 0;
        if (FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f) != nullptr) {
                if (std::strncmp(line, key_, std::strlen(key_)) == 0) kb = std::atoll(line + std::strlen(key_));
            }
            (void)std::fclose(f);
        }
        return kb;
    }
    std::int64_t kb0_ = 0;
};

// The storm: st_.range(0) tasks, kStormLines lines each; the peak memory
// of the run as a counter.
void BM_LogInfo_Storm(benchmark::State& st_) {
    Framework fw(false);
    if (!fw.up()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    const PeakRss rss;
    RunLoggers(st_, fw, kStormLines);
    st_.counters["peak_rss_MB"] = rss.GrowthMB();
}

// nLines lines from each of nThreads_ plain threads through lg_, flushed.
void WriteFromThreads(spdlog::logger& lg_, int nThreads_, int nLines_) {
    std::vector<std::thread> ts;
    for (int t = 0; t < nThreads_; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < nLines_; ++i) lg_.info(fmt::format(kText, i));
        });
    for (auto& t : ts) t.join();
    lg_.flush();
}

// Plain baseline: a synchronous file logger from st_.range(0) plain threads,
// nLines lines each, flushed to the file at the end of each iteration.
void SyncFileLogger(benchmark::State& st_, int nLines) {
    const auto nThreads = static_cast<int>(st_.range(0));
    const std::string path = TempPath("trte_logfront_base_");
    fs::remove(path);
    auto lg = spdlog::basic_logger_mt("bench", path, true);
    for (auto _ : st_) {
        WriteFromThreads(*lg, nThreads, nLines);
    }
    st_.SetItemsProcessed(st_.iterations() * nThreads * nLines);
    spdlog::drop("bench");
    fs::remove(path);
}

void BM_SyncFileLogger(benchmark::State& st_) { SyncFileLogger(st_, kLines); }
void BM_SyncFileLogger_Storm(benchmark::State& st_) { SyncFileLogger(st_, kStormLines); }

// The burst, kBurst lines shared by st_.range(0) tasks, to a file of its own.
void BM_LogInfo_BurstFile(benchmark::State& st_) {
    Framework fw(false);
    if (!fw.up()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    RunLoggers(st_, fw, kBurst / static_cast<int>(st_.range(0)));
}

// The burst to a FIFO read by cat; the framework is stopped before cat ends.
void BM_LogInfo_BurstFifoCat(benchmark::State& st_) {
    CatFifo cat("trte_logfront_fifo_");
    if (!cat.up()) {
        st_.SkipWithError("no FIFO read by cat");
        return;
    }
    Framework fw(false, cat.fifo());
    if (!fw.up()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    RunLoggers(st_, fw, kBurst / static_cast<int>(st_.range(0)), cat.copy());
}

// Plain baselines of the burst: the synchronous logger from st_.range(0)
// threads, the burst shared by them, to a file of its own and to a FIFO read
// by cat (the iteration ends when cat's copy holds the last line).
void BM_SyncFileLogger_Burst(benchmark::State& st_) {
    SyncFileLogger(st_, kBurst / static_cast<int>(st_.range(0)));
}

void BM_SyncFileLogger_BurstFifoCat(benchmark::State& st_) {
    CatFifo cat("trte_logfront_basefifo_");
    if (!cat.up()) {
        st_.SkipWithError("no FIFO read by cat");
        return;
    }
    const auto nThreads = static_cast<int>(st_.range(0));
    const int nLines = kBurst / nThreads;
    FileLines copy(cat.copy());
    auto lg = spdlog::basic_logger_mt("bench_fifo", cat.fifo(), false);
    std::int64_t goal = 0;
    for (auto _ : st_) {
        WriteFromThreads(*lg, nThreads, nLines);
        goal += std::int64_t{nThreads} * nLines;
        if (!copy.WaitFor(goal)) {
            st_.SkipWithError("the lines did not reach cat's copy");
            break;
        }
    }
    st_.SetItemsProcessed(st_.iterations() * nThreads * nLines);
    spdlog::drop("bench_fifo");
}

// Caller-side cost of one LogInfo: the task's own time per line; cpu_ns is
// its processor time per line.
void BM_LogInfo_CallerNs(benchmark::State& st_) {
    Framework fw(false);
    if (!fw.up()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    Gate go;
    Counter done;
    auto t = api::MakeTask<Logger>(Looping(), go, done, true);
    if (!t->Start()) {
        st_.SkipWithError("the task did not start");
        return;
    }
    std::int64_t n = 0;
    for (auto _ : st_) {
        go.Open();
        if (!done.WaitFor(++n, std::chrono::seconds(60))) {
            st_.SkipWithError("the task did not finish");
            break;
        }
        st_.SetIterationTime(static_cast<double>(t->ns.exchange(0)) * 1e-9 / kLines);
    }
    st_.counters["cpu_ns"] = static_cast<double>(t->cpuNs.load()) / static_cast<double>(n * kLines);
    (void)t->Stop();
    (void)t->Join(std::chrono::seconds(20));
}

// Plain baseline: fmt::format of the same line.
void BM_FmtFormatLine(benchmark::State& st_) {
    int i = 0;
    for (auto _ : st_) {
        benchmark::DoNotOptimize(fmt::format(kText, i));
        i = (i + 1) % kLines;
    }
}

// --- steady rates ---

constexpr int kSteadySec = 3;
constexpr const char* kSteadyText = "a steady info line of the benchmark at a fixed rate, number {:07}";

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t ProcessCpuNs() {
    timespec ts{};
    (void)::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

long VoluntarySwitches(int who_) {
    rusage ru{};
    (void)::getrusage(who_, &ru);
    return ru.ru_nvcsw;
}

// The reader of the steady benchmarks: every 100 us it reads what the file
// gained and notes when each line came into sight; stopped at the end, its
// own processor time and context switches kept.
class SightReader {
public:
    // Lines already in the file are not the run's.
    SightReader(const std::string& path_, std::size_t lines_) : seen_(lines_, 0) {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0) (void)::lseek(fd_, 0, SEEK_END);
        th_ = std::thread([this] { Run_(); });
    }
    ~SightReader() { Stop(); }
    SightReader(const SightReader&) = delete;
    SightReader& operator=(const SightReader&) = delete;
    void Stop() {
        stop_.store(true);
        if (th_.joinable()) th_.join();
    }
    // Waits, at most limit_, until every line is in sight.
    bool WaitAll(std::chrono::seconds limit_) {
        const auto end = std::chrono::steady_clock::now() + limit_;
        while (n_.load() < seen_.size()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    const std::vector<std::int64_t>& seen() const { return seen_; }
    std::int64_t cpuNs() const { return cpuNs_; }
    long switches() const { return nvcsw_; }

private:
    void Run_() {
        const std::int64_t c0 = ThreadCpuNs();
        const long v0 = VoluntarySwitches(RUSAGE_THREAD);
        const int fd = fd_;
        char buf[1 << 16];
        std::size_t n = 0;
        while (!stop_.load() && n < seen_.size()) {
            if (fd >= 0) {
                for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0;) {
                    const std::int64_t now = NowNs();
                    for (ssize_t i = 0; i < r && n < seen_.size(); ++i) {
                        if (buf[i] == '\n') seen_[n++] = now;
                    }
                }
                n_.store(n);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (fd >= 0) ::close(fd);
        cpuNs_ = ThreadCpuNs() - c0;
        nvcsw_ = VoluntarySwitches(RUSAGE_THREAD) - v0;
    }
    int fd_ = -1;
    std::vector<std::int64_t> seen_;
    std::atomic<std::size_t> n_{0};
    std::atomic<bool> stop_{false};
    std::int64_t cpuNs_ = 0;
    long nvcsw_ = 0;
    std::thread th_;
};

// One steady run at st_.range(0) lines a second through log_ (a line's
// text given), each line's return noted; sets the time (processor time per
// line) and the counters.
template <class Log>
void SteadyRun(benchmark::State& st_, const std::string& path_, Log log_) {
    const auto rate = static_cast<int>(st_.range(0));
    const int perTick = std::max(1, rate / 1000);
    const std::int64_t tickNs = 1'000'000'000LL * perTick / rate;
    const auto nLines = static_cast<std::size_t>(rate) * kSteadySec;
    std::vector<std::string> texts;
    texts.reserve(nLines);
    for (std::size_t i = 0; i < nLines; ++i) texts.push_back(fmt::format(kSteadyText, i));
    std::vector<std::int64_t> ret(nLines, 0);
    for (auto _ : st_) {
        SightReader reader(path_, nLines);
        const long v0 = VoluntarySwitches(RUSAGE_SELF);
        const std::int64_t c0 = ProcessCpuNs();
        std::thread logger([&] {
            const std::int64_t t0 = NowNs();
            for (std::size_t i = 0; i < nLines;) {
                const std::int64_t next = t0 + static_cast<std::int64_t>(i / perTick) * tickNs;
                const timespec ts{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
                (void)::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
                for (int k = 0; k < perTick && i < nLines; ++k, ++i) {
                    log_(texts[i]);
                    ret[i] = NowNs();
                }
            }
        });
        logger.join();
        const bool bAll = reader.WaitAll(std::chrono::seconds(10));
        reader.Stop();
        const std::int64_t cpu = ProcessCpuNs() - c0 - reader.cpuNs();
        const long vcsw = VoluntarySwitches(RUSAGE_SELF) - v0 - reader.switches();
        if (!bAll) {
            st_.SkipWithError("the lines did not reach the file");
            break;
        }
        std::vector<double> lag(nLines);
        for (std::size_t i = 0; i < nLines; ++i) lag[i] = static_cast<double>(reader.seen()[i] - ret[i]) * 1e-6;
        std::sort(lag.begin(), lag.end());
        const auto at = [&](double q_) { return lag[std::min(nLines - 1, static_cast<std::size_t>(q_ * nLines))]; };
        st_.SetIterationTime(static_cast<double>(cpu) * 1e-9 / static_cast<double>(nLines));
        st_.counters["cpu_ms"] = static_cast<double>(cpu) * 1e-6;
        st_.counters["lag_p50_ms"] = at(0.50);
        st_.counters["lag_p99_ms"] = at(0.99);
        st_.counters["lag_p999_ms"] = at(0.999);
        st_.counters["lag_max_ms"] = lag.back();
        st_.counters["vcsw"] = static_cast<double>(vcsw);
    }
}

// The framework's file sink (console off), logged to from a plain thread.
void BM_LogInfo_SteadyFile(benchmark::State& st_) {
    Framework fw(false);
    if (!fw.up()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    SteadyRun(st_, fw.path(), [](const std::string& t_) { api::LogInfo(t_); });
}

// Plain baseline: the synchronous logger, flushed after each line.
void BM_SyncFileLogger_Steady(benchmark::State& st_) {
    const std::string path = TempPath("trte_logfront_steadybase_");
    fs::remove(path);
    auto lg = spdlog::basic_logger_mt("bench_steady", path, true);
    lg->flush_on(spdlog::level::info);
    SteadyRun(st_, path, [&](const std::string& t_) { lg->info(t_); });
    spdlog::drop("bench_steady");
    fs::remove(path);
}

BENCHMARK(BM_LogInfo_FileSink)->Arg(1)->Arg(4)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_SyncFileLogger)->Arg(1)->Arg(4)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_LogInfo_Storm)->Arg(8)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SyncFileLogger_Storm)->Arg(8)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LogInfo_BurstFile)->Arg(1)->Arg(4)->Iterations(kBurstIterations)->UseRealTime();
BENCHMARK(BM_SyncFileLogger_Burst)->Arg(1)->Arg(4)->Iterations(kBurstIterations)->UseRealTime();
BENCHMARK(BM_LogInfo_BurstFifoCat)->Arg(1)->Arg(4)->Iterations(kBurstIterations)->UseRealTime();
BENCHMARK(BM_SyncFileLogger_BurstFifoCat)->Arg(1)->Arg(4)->Iterations(kBurstIterations)->UseRealTime();
BENCHMARK(BM_LogInfo_FileAndSilentTcpPeer)->Arg(4)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_LogInfo_CallerNs)->Iterations(kIterations)->UseManualTime();
BENCHMARK(BM_FmtFormatLine);
BENCHMARK(BM_LogInfo_SteadyFile)->Arg(500)->Arg(2000)->Arg(10000)->Iterations(1)->UseManualTime();
BENCHMARK(BM_SyncFileLogger_Steady)->Arg(500)->Arg(2000)->Arg(10000)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
