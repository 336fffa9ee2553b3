#include "trte/rfw/fwssys/fwmp/hostproc.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsdefinitions.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

std::atomic<std::int8_t> gMethod{static_cast<std::int8_t>(EProcStartMethod::eFork)};
// Method of the first started child; -1 while none was started.
std::atomic<std::int8_t> gFirstMethod{-1};
std::atomic<std::int64_t> gNameCounter{0};

// P_PIDFD: waitid's ID is a pid descriptor.
constexpr idtype_t kByPidFd = static_cast<idtype_t>(3);

int PidFdOpen(pid_t pid_) { return static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)); }

void PidFdSignal(int fd_, int sig_) { (void)::syscall(SYS_pidfd_send_signal, fd_, sig_, nullptr, 0); }

// What a wait for the child a pid descriptor names found.
struct EndSeen {
    bool bEnded = false;
    // Exit status, or minus the signal number; none when the end could not
    // be read (the child was reaped by other code, or SIGCHLD is ignored).
    std::optional<int> code;
};

EndSeen WaitPidFd(int fd_, bool bBlock_) {
    siginfo_t si;
    int r;
    do {
        std::memset(&si, 0, sizeof si);
        r = ::waitid(kByPidFd, static_cast<id_t>(fd_), &si, WEXITED | (bBlock_ ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        if (si.si_pid == 0) return {};  // still running
        if (si.si_code == CLD_EXITED) return {true, si.si_status};
        return {true, -si.si_status};  // killed or dumped by a signal
    }
    // ECHILD: no longer this process's to wait for; nothing of its end is known.
    return {true, std::nullopt};
}

struct Reaper {
    HostMutex m;
    // Pid descriptors of dropped children, owned here.
    std::vector<int> fds TRTE_GUARDED_BY(m);
    // fds.size(), stored under m: with none to reap, a look takes no lock
    // (and writes nothing).
    std::atomic<std::size_t> count{0};
    bool bThread TRTE_GUARDED_BY(m) = false;  // its thread runs
    int wake = -1;  // eventfd a hand-over writes; made once, with the first thread
};
Reaper& TheReaper() {
    static Reaper& r = *new Reaper;  // lives as long as the process: its thread may outlast static clean-up
    return r;
}

// Waits without blocking for each held child; answers how many are left.
std::size_t ReapHeld(Reaper& r_) TRTE_REQUIRES(r_.m) {
    std::vector<int> left;
    for (const int fd : r_.fds) {
        if (WaitPidFd(fd, false).bEnded)
            ::close(fd);
        else
            left.push_back(fd);
    }
    r_.fds.swap(left);
    r_.count.store(r_.fds.size());
    return r_.fds.size();
}

// The reaper's thread: until it holds no child, reaps those that ended, then
// waits for one of them to end or for a hand-over, at most a second. It
// polls copies of the descriptors, which a sweep may close meanwhile.
void ReaperRun() {
    auto& r = TheReaper();
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({r.wake, POLLIN, 0});
        {
            HostLock lk(r.m);
            if (ReapHeld(r) == 0) {
                r.bThread = false;
                return;
            }
            for (const int fd : r.fds) {
                const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
                if (d >= 0) fds.push_back({d, POLLIN, 0});
            }
        }
        int n;
        do {
            n = ::poll(fds.data(), fds.size(), 1000);
        } while (n < 0 && errno == EINTR);
        if (fds[0].revents & POLLIN) {
            std::uint64_t v = 0;
            (void)!::read(r.wake, &v, sizeof v);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
    }
}

// Bound when the program is loaded: a call through the lazily bound stub
// would make every forked child look the symbol up again.
void (*const volatile gExit)(int) = &::_exit;

[[noreturn, gnu::hot]] void ChildRun(const std::function<void()>& fn_) {
    logapi::_SetChildProcessMode();
    int status = 0;
    try {
        if (fn_) fn_();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        status = 1;
    }
    HostProcess::_ExitChild(status);
}

bool WriteAll(int fd_, const std::uint8_t* p_, std::size_t n_, std::chrono::steady_clock::time_point deadline_) {
    while (n_ > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd_, POLLOUT, 0};
        const int pr = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) return false;
        const ssize_t w = ::send(fd_, p_, n_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        p_ += w;
        n_ -= static_cast<std::size_t>(w);
    }
    return true;
}

bool ReadAll(int fd_, std::uint8_t* p_, std::size_t n_) {
    while (n_ > 0) {
        const ssize_t r = ::read(fd_, p_, n_);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p_ += r;
        n_ -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

HostProcess::HostProcess(Entry entry_arg, std::optional<std::string> name_arg,
                         std::optional<EProcStartMethod> method_arg)
    : entry_(std::move(entry_arg)),
      name_(name_arg ? std::move(*name_arg) : "Process-" + std::to_string(++gNameCounter)),
      method_(method_arg.value_or(GetStartMethod())) {}

HostProcess::~HostProcess() {
    int fd = -1;
    {
        HostLock lk(m_);
        if (pid_ > 0 && !bReaped_) Poll_();
        if (pid_ > 0 && !bReaped_) std::swap(fd, pidfd_);
        if (pidfd_ >= 0) ::close(pidfd_);
        if (watchfd_ >= 0) ::close(watchfd_);
    }
    if (fd >= 0) _HandToReaper(fd);
}

void HostProcess::start() {
    // A spawned child running main as a parent would start the next generation.
    if (method_ == EProcStartMethod::eSpawn) _EndIfSpawnedNotEntered(Txt(EFwTxtID::eLogMsg_XProcConn_TID_031));
    HostLock lk(m_);
    if (pid_ > 0 || bClosed_) throw std::logic_error("a host process can be started only once");
    // Set once; later starts only look (a look writes nothing).
    std::int8_t none = -1;
    if (gFirstMethod.load() < 0) (void)gFirstMethod.compare_exchange_strong(none, static_cast<std::int8_t>(method_));
    if (method_ == EProcStartMethod::eSpawn)
        StartSpawn_();
    else
        StartFork_();
}

[[gnu::hot]] void HostProcess::StartFork_() {
    std::fflush(nullptr);
    const pid_t p = ::fork();
    if (p < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (p == 0) ChildRun(entry_.forkEntry);
    pid_ = p;
    HoldDescriptor_();
}

void HostProcess::HoldDescriptor_() {
    pidfd_ = PidFdOpen(pid_);
    if (pidfd_ >= 0) return;
    const int e = errno;
    bReaped_ = true;
    code_.reset();
    // Ended, and reaped by other code, before it could be held: its end is unknown.
    if (e == ESRCH) return;
    // No descriptor: a child that cannot be waited for as this object's own
    // is ended at once. Just forked and unreaped, its pid still names it.
    (void)::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    throw std::system_error(e, std::generic_category(), "pidfd_open");
}

void HostProcess::StartSpawn_() {
    if (!entry_.spawnName || entry_.spawnName->empty())
        throw std::runtime_error("spawn start of a host process without a registered target");
    // The argument is serialised before anything is created.
    const Value arg = entry_.spawnArg ? entry_.spawnArg() : Value();
    const std::vector<std::uint8_t> data = pxsserial::Encode(arg);
    if (data.size() > kMaxSpawnArgSize) throw std::runtime_error("spawn argument too large");

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    // Everything the child needs between fork and exec is built here.
    const std::string fdText = std::to_string(sv[1]);
    std::string exe = "/proc/self/exe";
    std::string marker = kSpawnMarker;
    std::string nm = *entry_.spawnName;
    std::string arg0 = name_;
    char* argv[] = {arg0.data(), marker.data(), nm.data(), const_cast<char*>(fdText.c_str()), nullptr};
    // This environment with the child's mark (an older mark left out).
    std::string mark = std::string(kSpawnEnvVar) + "=" + fdText + ":" + nm;
    const std::size_t markLen = std::strlen(kSpawnEnvVar);
    std::vector<char*> envp;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, kSpawnEnvVar, markLen) != 0 || (*e)[markLen] != '=') envp.push_back(*e);
    envp.push_back(mark.data());
    envp.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t p = ::fork();
    if (p < 0) {
        const int e = errno;
        ::close(sv[0]);
        ::close(sv[1]);
        throw std::system_error(e, std::generic_category(), "fork");
    }
    if (p == 0) {
        // Async-signal-safe calls only until exec.
        const int fl = ::fcntl(sv[1], F_GETFD);
        if (fl < 0 || ::fcntl(sv[1], F_SETFD, fl & ~FD_CLOEXEC) != 0) ::_exit(127);
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(sv[1]);
    pid_ = p;
    try {
        HoldDescriptor_();
    } catch (...) {
        ::close(sv[0]);
        throw;
    }

    std::uint8_t len[8];
    const std::uint64_t n = data.size();
    for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(n >> (8 * i));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const bool ok = WriteAll(sv[0], len, sizeof len, deadline) && WriteAll(sv[0], data.data(), data.size(), deadline);
    ::close(sv[0]);
    if (!ok) {
        // SIGKILL ends the child at once, so the wait is short.
        if (!bReaped_) {
            PidFdSignal(pidfd_, SIGKILL);
            code_ = WaitPidFd(pidfd_, true).code;
            ::close(pidfd_);
            pidfd_ = -1;
            bReaped_ = true;
        }
        throw std::runtime_error("spawned child did not take its argument");
    }
}

std::optional<HostProcess::SpawnedCall> HostProcess::_TakeSpawnedCall(int argc_, char** argv_) {
    if (argc_ < 4 || argv_ == nullptr || std::strcmp(argv_[1], kSpawnMarker) != 0) return std::nullopt;
    logapi::_SetChildProcessMode();
    // Taken: what the child's target starts is not a spawned child any more.
    (void)::unsetenv(kSpawnEnvVar);
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(argv_[3], &end, 10);
    if (errno != 0 || end == argv_[3] || *end != '\0' || fd < 0 || fd > 1 << 20) ::_exit(43);
    std::uint8_t len[8];
    if (!ReadAll(static_cast<int>(fd), len, sizeof len)) ::_exit(43);
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(len[i]) << (8 * i);
    if (n == 0 || n > kMaxSpawnArgSize) ::_exit(43);
    std::vector<std::uint8_t> data(n);
    if (!ReadAll(static_cast<int>(fd), data.data(), data.size())) ::_exit(43);
    ::close(static_cast<int>(fd));
    SpawnedCall res;
    res.name = argv_[2];
    try {
        res.arg = pxsserial::Decode(data.data(), data.size());
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        ::_exit(43);
    }
    return res;
}

void HostProcess::_EndIfSpawnedNotEntered(const std::string& step_) {
    const char* mark = std::getenv(kSpawnEnvVar);
    if (mark == nullptr) return;
    // "<descriptor>:<entry name>". The hand-over is read to its end first,
    // so that the parent's start completes and it reads this end.
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(mark, &end, 10);
    const bool bFd = errno == 0 && end != mark && *end == ':' && fd >= 0 && fd <= 1 << 20;
    const char* colon = std::strchr(mark, ':');
    const std::string nm = colon != nullptr ? std::string(colon + 1) : std::string(mark);
    struct stat st {};
    if (bFd && ::fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::uint8_t buf[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd pfd{static_cast<int>(fd), POLLIN, 0};
            const int pr = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (pr < 0 && errno == EINTR) continue;
            if (pr <= 0) break;
            const ssize_t r = ::read(static_cast<int>(fd), buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
        }
    }
    vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_028, nm, step_), true);
    std::fflush(nullptr);
    ::_exit(fwenum::ToInt(EPxsTXErrorID::eInvalidXprocessTarget));
}

std::optional<pid_t> HostProcess::pid() const {
    HostLock lk(m_);
    return pid_ > 0 ? std::optional<pid_t>(pid_) : std::nullopt;
}

void HostProcess::Poll_() {
    if (pid_ <= 0 || bReaped_) return;
    const EndSeen e = WaitPidFd(pidfd_, false);
    if (!e.bEnded) return;
    bReaped_ = true;
    code_ = e.code;
    ::close(pidfd_);
    pidfd_ = -1;
}

bool HostProcess::AwaitEndFor(std::int64_t ms_, int wakeFd_) const {
    const int ms = static_cast<int>(std::clamp<std::int64_t>(ms_, 0, 1000 * 1000));
    int fd = -1;
    {
        HostLock lk(m_);
        if (pid_ <= 0 || bReaped_) return true;
        // A copy: a poll of another thread may close the held one meanwhile.
        fd = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0 && wakeFd_ < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    }
    // The child's descriptor (when copied) first, then the wake.
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    pollfd* first = fd >= 0 ? p : p + 1;
    const nfds_t n = (fd >= 0 ? 1 : 0) + (wakeFd_ >= 0 ? 1 : 0);
    int r;
    do {
        r = ::poll(first, n, ms);
    } while (r < 0 && errno == EINTR);
    if (fd >= 0) ::close(fd);
    return r > 0 && fd >= 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool HostProcess::is_alive() {
    HostLock lk(m_);
    if (pid_ <= 0) return false;
    Poll_();
    return !bReaped_;
}

std::optional<int> HostProcess::exitcode() {
    HostLock lk(m_);
    if (pid_ <= 0) return std::nullopt;
    Poll_();
    if (!bReaped_ || bLetGo_) return std::nullopt;
    return code_;
}

void HostProcess::terminate() {
    HostLock lk(m_);
    Poll_();
    if (pid_ > 0 && !bReaped_) PidFdSignal(pidfd_, SIGTERM);
}

void HostProcess::kill() {
    HostLock lk(m_);
    Poll_();
    if (pid_ > 0 && !bReaped_) PidFdSignal(pidfd_, SIGKILL);
}

void HostProcess::close() {
    HostLock lk(m_);
    Poll_();
    if (pid_ > 0 && !bReaped_) throw std::logic_error("cannot close a host process that is still running");
    bClosed_ = true;
}

EProcStartMethod HostProcess::GetStartMethod() { return static_cast<EProcStartMethod>(gMethod.load()); }

void HostProcess::SetStartMethod(EProcStartMethod method_arg) { gMethod.store(static_cast<std::int8_t>(method_arg)); }

bool HostProcess::TrySetStartMethod(EProcStartMethod method_arg) {
    const auto first = gFirstMethod.load();
    if (first >= 0 && first != static_cast<std::int8_t>(method_arg)) return false;
    SetStartMethod(method_arg);
    return true;
}

bool HostProcess::IsStartMethodChanged() {
    const auto first = gFirstMethod.load();
    return first >= 0 && first != gMethod.load();
}

[[gnu::hot]] void HostProcess::_ExitChild(int status_) {
    gExit(status_);
    __builtin_unreachable();
}

void HostProcess::_HandToReaper(int pidfd_arg) {
    if (pidfd_arg < 0) return;
    auto& r = TheReaper();
    HostLock lk(r.m);
    r.fds.push_back(pidfd_arg);
    r.count.store(r.fds.size());
    if (r.wake < 0) r.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (r.bThread) {
        const std::uint64_t one = 1;
        (void)!::write(r.wake, &one, sizeof one);
        return;
    }
    if (r.wake < 0) return;  // no thread without its wake: the sweeps still reap
    try {
        std::thread(&ReaperRun).detach();
        r.bThread = true;
    } catch (const std::system_error&) {
        // No thread now: the sweeps reap, and the next hand-over tries again.
    }
}

std::size_t HostProcess::_ReapDropped() {
    auto& r = TheReaper();
    if (r.count.load() == 0) return 0;
    HostLock lk(r.m);
    return ReapHeld(r);
}

std::size_t HostProcess::_reaperHeld() { return TheReaper().count.load(); }

void HostProcess::_LetGo() {
    int fd = -1;
    {
        HostLock lk(m_);
        Poll_();
        if (pid_ <= 0 || bReaped_) return;
        std::swap(fd, pidfd_);
        watchfd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        bReaped_ = true;
        bLetGo_ = true;
    }
    _HandToReaper(fd);
}

bool HostProcess::_isLetGoRunning() {
    HostLock lk(m_);
    if (watchfd_ < 0) return false;
    pollfd p{watchfd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return true;
    // Ended (or no longer to be watched): the copy is of no more use.
    ::close(watchfd_);
    watchfd_ = -1;
    return false;
}

}  // namespace trte
