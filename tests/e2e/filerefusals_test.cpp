#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svclogrd.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"

// Files that refuse the log file's writes, seen from the front end. Each
// case runs the framework in a child that this program starts by running
// itself again (its own main enters the child), so that the limits and
// mounts of a case leave the test process alone. The test drives the child
// phase by phase over two pipes: a command byte in, a report line out.

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kCmdFd = 3;  // the child's commands
constexpr int kRepFd = 4;  // the child's reports
constexpr int kBatches = 3;
constexpr int kLines = 40;  // per batch
constexpr std::chrono::seconds kBound{30};
constexpr const char* kChildArg = "--file-refusal-child";

std::string OwnText(int phase_, int batch_, int line_) {
    return "rfl " + std::to_string(phase_) + " " + std::to_string(batch_) + " " + std::to_string(line_) + " " +
           std::string(60, 'p');
}

// --- the child -------------------------------------------------------------

void Report(const std::string& line_) {
    const std::string l = line_ + "\n";
    (void)!::write(kRepFd, l.data(), l.size());
}

// Starts the framework with its log file at path_ (appended to) and reports
// "S 1", or "S 0" when it did not start.
bool StartWithLogFile(const fs::path& path_) {
    const auto cfg = api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink},
                                             {.fileSinkPath = path_.string(), .bFileSinkAppend = true});
    const bool bStarted = cfg && cfg->isLogRDFileSinkEnabled() && api::StartFramework();
    Report(bStarted ? "S 1" : "S 0");
    return bStarted;
}

// The command's change of the file: 'l' a file size limit a line and a half
// above the file's size, 'u' no limit, 'f' a filler that takes what the file
// system has left, 'r' the filler removed, 'n' nothing.
bool Act(char c_, const fs::path& path_) {
    const fs::path filler = path_.parent_path() / "filler";
    rlimit lim{};
    std::error_code ec;
    switch (c_) {
        case 'l':
        case 'u':
            if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) return false;
            lim.rlim_cur = c_ == 'u' ? lim.rlim_max : static_cast<rlim_t>(fs::file_size(path_, ec) + 150);
            return !ec && ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
        case 'f': {
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd < 0) return false;
            const std::string block(4096, 'f');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            const bool bFull = errno == ENOSPC;
            // What is left below a block.
            while (::write(fd, block.data(), 1) > 0) {
            }
            ::close(fd);
            return bFull;
        }
        case 'r':
            return fs::remove(filler, ec);
        default:
            return true;
    }
}

// Runs the framework with its log file at path_; each command acts and logs
// one phase, kBatches batches of kLines lines, each batch written before the
// next (so that each is a pass of its own), and reports "P <file drops of the
// phase> <1 when the act and the writes came through>". 'q' stops the run,
// reports "E <file drops of the run>", and waits for a last byte, so the
// test may read the file first.
int RunChild(const fs::path& path_) {
    if (!StartWithLogFile(path_)) return 2;
    const auto svc = trte::SvcLogRD::_GetInstance();
    for (int phase = 1;; ++phase) {
        char c = 0;
        if (::read(kCmdFd, &c, 1) != 1) return 3;
        if (c == 'q') break;
        bool bOk = Act(c, path_);
        const auto d0 = trte::logsinkdrops::Get().file;
        for (int b = 0; b < kBatches; ++b) {
            for (int i = 0; i < kLines; ++i) api::LogWarning(OwnText(phase, b, i));
            bOk = svc && svc->_WaitWritten(kBound) && bOk;
        }
        Report("P " + std::to_string(trte::logsinkdrops::Get().file - d0) + (bOk ? " 1" : " 0"));
    }
    const bool bStopped = api::StopFramework() && api::JoinFramework();
    Report("E " + std::to_string(trte::logsinkdrops::Get().file) + (bStopped ? " 1" : " 0"));
    std::fflush(stdout);
    char c = 0;
    (void)!::read(kCmdFd, &c, 1);
    return 0;
}

// --- the child of the signal cases -------------------------------------------

constexpr int kSignals = 300;   // process-wide signals the application sends itself
constexpr int kOwnEvery = 25;   // and after every so many, a write of its own to a pipe without reader

std::atomic<int> gQueued{0};    // handler runs for a queued signal
std::atomic<int> gUser{0};      // for one raised by a write
std::atomic<int> gUserOff{0};   // of those, the runs off the application's own writing thread
pid_t gMainTid = 0;

void OnPipe(int /*sig_*/, siginfo_t* si_, void* /*ctx_*/) {
    if (si_->si_code == SI_QUEUE) {
        gQueued.fetch_add(1);
        return;
    }
    gUser.fetch_add(1);
    if (::gettid() != gMainTid) gUserOff.fetch_add(1);
}

// Waits, at most kBound, until the handler ran for want_ queued signals and
// own_ raised ones.
bool WaitHandled(int want_, int own_) {
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (gQueued.load() < want_ || gUser.load() < own_) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A write of the application's own to a pipe whose reader has gone: the
// SIGPIPE it raises is the application's, directed at its own thread.
void OwnRefusedWrite() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    ::close(p[0]);
    (void)!::write(p[1], "x", 1);
    ::close(p[1]);
}

// Whether SIGPIPE is pending in the set of a status file's line label_.
bool PipePendingIn(const fs::path& status_, const char* label_) {
    const std::string txt = e2e::ReadAll(status_);
    const auto at = txt.find(std::string("\n") + label_);
    if (at == std::string::npos) return false;
    const auto bits = std::stoull(txt.substr(at + std::strlen(label_) + 1), nullptr, 16);
    return ((bits >> (SIGPIPE - 1)) & 1U) != 0;
}

// The threads of this process with a SIGPIPE pending of their own.
int ThreadsWithOwnPipe() {
    int n = 0;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) n += PipePendingIn(t.path() / "status", "SigPnd:");
    return n;
}

// Runs the framework with its log file at path_ (a FIFO whose reader leaves
// after the start), and a SIGPIPE handler of the application's. After the
// command 'g', mode_ "blocked": every thread holds SIGPIPE back (the mask the
// framework's threads take from the starting thread), one process-wide
// SIGPIPE waits while the log file refuses three batches, then the
// application writes a pipe of its own and lets the signals in. Mode
// "handler": nothing is held back; the application sends itself kSignals
// process-wide signals one after the other, while the log file refuses the
// lines logged before each, and writes a pipe of its own after every
// kOwnEvery of them. Reports, after the stop, "H <queued runs> <raised runs>
// <raised runs off the application's thread>" and in mode "blocked" also
// "<threads with a SIGPIPE of their own while the file refused> <1 when the
// process-wide one waited on>".
int RunSignalChild(const fs::path& path_, const std::string& mode_) {
    gMainTid = ::gettid();
    struct sigaction sa{};
    sa.sa_sigaction = &OnPipe;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
    const bool bBlocked = mode_ == "blocked";
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (bBlocked) ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    if (!StartWithLogFile(path_)) return 2;
    char c = 0;
    if (::read(kCmdFd, &c, 1) != 1) return 3;
    const auto svc = trte::SvcLogRD::_GetInstance();
    bool bOk = svc != nullptr;
    std::string extra;
    int own = 0;
    if (bBlocked) {
        const sigval v{.sival_int = 7};
        bOk = ::sigqueue(::getpid(), SIGPIPE, v) == 0 && bOk;
        bOk = PipePendingIn("/proc/self/status", "ShdPnd:") && bOk;
        for (int b = 0; b < kBatches; ++b) {
            for (int i = 0; i < kLines; ++i) api::LogWarning(OwnText(1, b, i));
            bOk = svc && svc->_WaitWritten(kBound) && bOk;
        }
        extra = " " + std::to_string(ThreadsWithOwnPipe()) + (PipePendingIn("/proc/self/status", "ShdPnd:") ? " 1" : " 0");
        OwnRefusedWrite();
        ++own;
        ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
        bOk = WaitHandled(1, own) && bOk;
    } else {
        for (int k = 0; k < kSignals && bOk; ++k) {
            for (int i = 0; i < kLines; ++i) api::LogWarning(OwnText(1, k, i));
            // Held back here while it waits, so that another thread takes it.
            ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            const sigval v{.sival_int = k};
            bOk = ::sigqueue(::getpid(), SIGPIPE, v) == 0 && WaitHandled(k + 1, own);
            ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
            if ((k + 1) % kOwnEvery == 0) {
                OwnRefusedWrite();
                bOk = WaitHandled(k + 1, ++own) && bOk;
            }
        }
        bOk = svc && svc->_WaitWritten(kBound) && bOk;
    }
    const bool bStopped = api::StopFramework();
    (void)api::JoinFramework();  // its answer is not what this case checks
    Report("H " + std::to_string(gQueued.load()) + " " + std::to_string(gUser.load()) + " " +
           std::to_string(gUserOff.load()) + extra + (bOk && bStopped ? "" : " (a step failed)"));
    return 0;
}

// --- the test --------------------------------------------------------------

enum class EKind { eSizeLimit, eFifo, eDevFull, eFullFs };

struct Case {
    const char* name;
    EKind kind;
    std::string acts;   // the child's command per phase
    std::string fifo;   // per phase: '1' while a reader holds the pipe
    std::string in;     // per phase: '1' when every line goes in
    int refusals;       // refusal lines told
    int err;            // the error they name
};

void PrintTo(const Case& c_, std::ostream* os_) { *os_ << c_.name; }

std::vector<Case> Cases() {
    return {
        {"size limit", EKind::eSizeLimit, "nlul", "", "1010", 2, EFBIG},
        {"pipe whose reader goes", EKind::eFifo, "nnnn", "1010", "1010", 2, EPIPE},
        {"/dev/full", EKind::eDevFull, "nnnn", "", "0000", 1, ENOSPC},
        {"full small file system", EKind::eFullFs, "nfrf", "", "1010", 2, ENOSPC},
    };
}

// Reads one line from fd_ within kBound; none at the end of the stream or past the bound.
std::optional<std::string> ReadLine(int fd_) {
    std::string l;
    const auto end = std::chrono::steady_clock::now() + kBound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char c = 0;
        if (::read(fd_, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return l;
        l += c;
    }
}

// What a non-blocking fd_ holds now, appended to to_.
void Drain(int fd_, std::string& to_) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) to_.append(buf, static_cast<std::size_t>(n));
}

int HighFd(int fd_) {
    const int h = ::fcntl(fd_, F_DUPFD_CLOEXEC, 10);
    ::close(fd_);
    return h;
}

// Writes text_ and the decimal digits of n_ to fd_; async-signal-safe.
void WriteSafe(int fd_, const char* text_, int n_) {
    char buf[64];
    std::size_t k = 0;
    for (const char* t = text_; *t != '\0' && k < 40; ++t) buf[k++] = *t;
    char digits[12];
    int d = 0;
    do {
        digits[d++] = static_cast<char>('0' + n_ % 10);
        n_ /= 10;
    } while (n_ > 0 && d < 11);
    while (d > 0) buf[k++] = digits[--d];
    buf[k++] = '\n';
    (void)!::write(fd_, buf, k);
}

struct Child {
    pid_t pid = -1;
    int cmd = -1;
    int rep = -1;
    int out = -1;
};

// Starts this program as the child of a case, with its log file at path_;
// with mode_ it runs a signal case (RunSignalChild); with mount_ it first gets mount points of its own and a tmpfs of 64 KiB
// at mount_ (a refusal is reported as "K <step> <errno>").
Child Spawn(const fs::path& path_, const std::optional<fs::path>& mount_, const std::string& mode_ = "") {
    int cmd[2], rep[2], out[2];
    if (::pipe(cmd) != 0 || ::pipe(rep) != 0 || ::pipe(out) != 0) return {};
    const int cmdR = HighFd(cmd[0]), cmdW = HighFd(cmd[1]);
    const int repR = HighFd(rep[0]), repW = HighFd(rep[1]);
    const int outR = HighFd(out[0]), outW = HighFd(out[1]);
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string path = path_.string();
    const std::string mnt = mount_ ? mount_->string() : std::string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(kChildArg),
                            const_cast<char*>(path.c_str())};
    if (!mode_.empty()) argv.push_back(const_cast<char*>(mode_.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Async-signal-safe calls only until the exec.
        if (::dup2(cmdR, kCmdFd) < 0 || ::dup2(repW, kRepFd) < 0 || ::dup2(outW, STDOUT_FILENO) < 0) ::_exit(126);
        for (const int s : {SIGXFSZ, SIGPIPE}) ::signal(s, SIG_DFL);
        if (mount_) {
            if (::unshare(CLONE_NEWNS) != 0) {
                WriteSafe(kRepFd, "K unshare ", errno);
                ::_exit(0);
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                WriteSafe(kRepFd, "K mount-private ", errno);
                ::_exit(0);
            }
            if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
                WriteSafe(kRepFd, "K mount-tmpfs ", errno);
                ::_exit(0);
            }
        }
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(cmdR);
    ::close(repW);
    ::close(outW);
    if (pid < 0) {
        for (const int fd : {cmdW, repR, outR}) ::close(fd);
        return {};
    }
    return {.pid = pid, .cmd = cmdW, .rep = repR, .out = outR};
}

// The child's status once it ended, within kBound; none past it.
std::optional<int> Reap(pid_t pid_) {
    const auto end = std::chrono::steady_clock::now() + kBound;
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) return st;
        if (r < 0 && errno != EINTR) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    (void)::waitpid(pid_, &st, 0);
    return std::nullopt;
}

// A thread that reads the child's console into to_ until it closes.
std::thread ReadConsole(const Child& ch_, std::string& to_) {
    return std::thread([fd = ch_.out, &to_] {
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) to_.append(buf, static_cast<std::size_t>(n));
    });
}

// Ends the commands, reaps the child (its status; none when it did not end)
// and closes what is left of it once its console was read.
std::optional<int> Finish(Child& ch_, std::thread& console_) {
    ::close(ch_.cmd);
    const auto st = Reap(ch_.pid);
    console_.join();
    ::close(ch_.out);
    ::close(ch_.rep);
    return st;
}

std::string StatusText(int st_) {
    if (WIFSIGNALED(st_)) return "ended by signal " + std::to_string(WTERMSIG(st_)) + " (" + strsignal(WTERMSIG(st_)) + ")";
    return "exit status " + std::to_string(WEXITSTATUS(st_));
}

// A command to a child that ended fails instead of ending the test.
struct IgnorePipe {
    IgnorePipe() : old(std::signal(SIGPIPE, SIG_IGN)) {}
    ~IgnorePipe() { std::signal(SIGPIPE, old); }
    IgnorePipe(const IgnorePipe&) = delete;
    IgnorePipe& operator=(const IgnorePipe&) = delete;
    void (*old)(int);
};

class E2eFileRefusals : public ::testing::TestWithParam<Case> {};

// The process lives on; the refusal is told once until lines go in again,
// and once more when refused after that; every own line the file lost is
// counted in its phase, every other one is in the file once and whole, and
// no cut line stands in the file.
TEST_P(E2eFileRefusals, RefusedWritesAreToldOnceAndCounted) {
    const Case& c = GetParam();
    if (c.kind == EKind::eDevFull) {
        struct stat st{};
        if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "/dev/full is not a character device here";
    }
    IgnorePipe ignorePipe;
    trte::testsupport::RunWithTimeLimit(120s, [&] {
        const fs::path dir = fs::temp_directory_path() /
                             ("trte_e2e_refusal_" + std::to_string(::getpid()) + "_" + std::to_string(static_cast<int>(c.kind)));
        fs::remove_all(dir);
        ASSERT_TRUE(fs::create_directories(dir));
        const fs::path path = c.kind == EKind::eDevFull ? fs::path("/dev/full") : dir / "log.txt";
        int reader = -1;
        if (c.kind == EKind::eFifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            // A reader first: the child's open waits for one.
            reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        }
        Child ch = Spawn(path, c.kind == EKind::eFullFs ? std::optional<fs::path>(dir) : std::nullopt);
        ASSERT_GT(ch.pid, 0);
        std::string console;
        std::thread out = ReadConsole(ch, console);
        std::string piped;  // what the pipe's readers got
        std::vector<std::int64_t> drops;
        std::optional<std::string> end;
        std::string file;
        std::optional<std::string> skip;
        const auto start = ReadLine(ch.rep);
        if (start && start->rfind("K ", 0) == 0) {
            skip = *start;
        } else if (start == std::optional<std::string>("S 1")) {
            for (std::size_t ph = 0; ph < c.acts.size(); ++ph) {
                if (c.kind == EKind::eFifo) {
                    const bool bOpen = c.fifo[ph] == '1';
                    if (!bOpen && reader >= 0) {
                        Drain(reader, piped);
                        ::close(reader);
                        reader = -1;
                    } else if (bOpen && reader < 0) {
                        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    }
                }
                (void)!::write(ch.cmd, &c.acts[ph], 1);
                const auto rep = ReadLine(ch.rep);
                if (!rep || rep->rfind("P ", 0) != 0) break;
                EXPECT_EQ(rep->substr(rep->size() - 2), " 1") << "phase " << ph + 1 << ": " << *rep;
                drops.push_back(std::stoll(rep->substr(2)));
                if (reader >= 0) Drain(reader, piped);
            }
            if (drops.size() == c.acts.size()) {
                (void)!::write(ch.cmd, "q", 1);
                end = ReadLine(ch.rep);
                if (c.kind != EKind::eFifo && c.kind != EKind::eDevFull) {
                    // Through the child's root: its own mount of the file system included.
                    file = e2e::ReadAll(fs::path("/proc/" + std::to_string(ch.pid) + "/root") / path.relative_path());
                }
            }
        }
        if (reader >= 0) {
            Drain(reader, piped);
            ::close(reader);
        }
        (void)!::write(ch.cmd, "x", 1);
        const auto st = Finish(ch, out);
        fs::remove_all(dir);
        if (skip) GTEST_SKIP() << "no tmpfs of its own could be mounted here (" << *skip << ")";
        ASSERT_TRUE(st.has_value()) << "the child did not end";
        ASSERT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "the child " << StatusText(*st) << "\n" << console;
        ASSERT_EQ(start, std::optional<std::string>("S 1"));
        ASSERT_EQ(drops.size(), c.acts.size()) << console;
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->substr(end->size() - 2), " 1") << *end;
        if (c.kind == EKind::eFifo) file = piped;

        // One refusal line per refusal, naming the file and the error.
        std::size_t nRefusals = 0;
        for (std::size_t at = 0; (at = console.find("refuses writes: ", at)) != std::string::npos; ++at) ++nRefusals;
        EXPECT_EQ(nRefusals, static_cast<std::size_t>(c.refusals)) << console;
        EXPECT_NE(console.find("(ERR) Log file " + path.string() + " refuses writes: " + std::strerror(c.err)),
                  std::string::npos)
            << console;

        // Whole lines only, each own line at most once and after a header.
        EXPECT_TRUE(file.empty() || file.back() == '\n');
        std::map<std::string, int> seen;
        for (std::size_t at = 0; at < file.size();) {
            const std::size_t nl = file.find('\n', at);
            const std::string line = file.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? file.size() : nl + 1;
            const auto own = line.find("rfl ");
            if (own == std::string::npos) continue;
            EXPECT_TRUE(line[0] == '[' && own >= 2 && line.compare(own - 2, 2, "] ") == 0) << line;
            ++seen[line.substr(own)];
        }
        std::int64_t total = 0;
        for (std::size_t ph = 0; ph < c.acts.size(); ++ph) {
            SCOPED_TRACE("phase " + std::to_string(ph + 1));
            std::int64_t lost = 0;
            for (int b = 0; b < kBatches; ++b) {
                for (int i = 0; i < kLines; ++i) {
                    const auto it = seen.find(OwnText(static_cast<int>(ph) + 1, b, i));
                    if (it == seen.end()) {
                        ++lost;
                    } else {
                        EXPECT_EQ(it->second, 1) << it->first;
                        seen.erase(it);
                    }
                }
            }
            EXPECT_EQ(drops[ph], lost);
            if (c.in[ph] == '1') {
                EXPECT_EQ(lost, 0);
            } else {
                EXPECT_GT(lost, kLines);
            }
            total += drops[ph];
        }
        EXPECT_TRUE(seen.empty()) << seen.begin()->first;  // no own line but whole ones
        EXPECT_GE(std::stoll(end->substr(2)), total);
    });
}

// The application's SIGPIPE handler and its process-wide SIGPIPEs while the
// log file (a pipe whose reader has gone) refuses the logger's writes: the
// handler runs once for each signal the application sent and once for each
// write of its own, on its own thread; never for a write of the logger's,
// whose signal no thread keeps pending, and the process-wide signal that
// waits is left to the application.
TEST(E2eFileRefusalSignals, ApplicationsHandlerRunsOnlyForItsOwnSignals) {
    IgnorePipe ignorePipe;
    struct SignalCase {
        const char* name;
        const char* mode;
        std::string want;
    };
    const SignalCase cases[] = {
        {"held back by every thread", "blocked", "H 1 1 0 0 1"},
        {"a handler on every thread", "handler",
         "H " + std::to_string(kSignals) + " " + std::to_string(kSignals / kOwnEvery) + " 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trte::testsupport::RunWithTimeLimit(120s, [&] {
            const fs::path dir = fs::temp_directory_path() /
                                 ("trte_e2e_refusal_signal_" + std::to_string(::getpid()) + "_" + c.mode);
            fs::remove_all(dir);
            ASSERT_TRUE(fs::create_directories(dir));
            const fs::path path = dir / "log.fifo";
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            Child ch = Spawn(path, std::nullopt, c.mode);
            ASSERT_GT(ch.pid, 0);
            std::string console;
            std::thread out = ReadConsole(ch, console);
            const auto start = ReadLine(ch.rep);
            std::optional<std::string> res;
            if (start == std::optional<std::string>("S 1")) {
                std::string piped;
                Drain(reader, piped);
                ::close(reader);
                reader = -1;
                (void)!::write(ch.cmd, "g", 1);
                res = ReadLine(ch.rep);
            }
            if (reader >= 0) ::close(reader);
            const auto st = Finish(ch, out);
            fs::remove_all(dir);
            ASSERT_TRUE(st.has_value()) << "the child did not end";
            ASSERT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "the child " << StatusText(*st) << "\n" << console;
            ASSERT_EQ(start, std::optional<std::string>("S 1"));
            EXPECT_EQ(res, std::optional<std::string>(c.want));
            EXPECT_NE(console.find("(ERR) Log file " + path.string() + " refuses writes: " + std::strerror(EPIPE)),
                      std::string::npos)
                << console.substr(0, 4000);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, E2eFileRefusals, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i_) {
                             std::string n;
                             for (const char ch : std::string(i_.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == kChildArg) return RunChild(argv[2]);
    if (argc == 4 && std::string(argv[1]) == kChildArg) return RunSignalChild(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
