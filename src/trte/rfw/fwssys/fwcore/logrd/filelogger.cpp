#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger_detail.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace filelogger_detail {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Merge(FileLogger::Loss& into_, const FileLogger::Loss& l_) {
    if (into_.lines == 0 && l_.lines > 0) {
        into_.error = l_.error;
        into_.atStop = l_.atStop;
        into_.stopWaited = l_.stopWaited;
        into_.stallSec = l_.stallSec;
        into_.interrupted = l_.interrupted;
        into_.held = l_.held;
    }
    into_.lines += l_.lines;
    into_.written += l_.written;
    into_.stalled = l_.stalled;
    into_.cut = into_.cut || l_.cut;
}

}  // namespace filelogger_detail

using filelogger_detail::Merge;
using filelogger_detail::NowNs;

namespace {

// The signals pending for the calling thread alone, as bits (signal n at bit
// n - 1), without those pending for the whole process; none when the system
// does not tell.
std::optional<std::uint64_t> ThreadPending() {
    const int fd = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[4096];
    std::size_t n = 0;
    for (ssize_t r; n < sizeof buf - 1 && (r = ::read(fd, buf + n, sizeof buf - 1 - n)) != 0;) {
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        n += static_cast<std::size_t>(r);
    }
    ::close(fd);
    buf[n] = '\0';
    const char* at = std::strstr(buf, "\nSigPnd:");
    if (at == nullptr) return std::nullopt;
    char* end = nullptr;
    const unsigned long long bits = std::strtoull(at + 9, &end, 16);
    if (end == at + 9) return std::nullopt;
    return static_cast<std::uint64_t>(bits);
}

bool IsPipeOpen(int fd_) {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode);
}

FileId IdOfOpen(int fd_) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {};
    return FileId::Of(st);
}

// Kernel pseudo file systems, whose files take no log lines.
bool IsPseudoFs(const struct statfs& fs_) {
    switch (static_cast<unsigned long>(fs_.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case EFIVARFS_MAGIC:
        case PSTOREFS_MAGIC:
        case BPF_FS_MAGIC: return true;
        default: return false;
    }
}

ELogTargetKind KindOf(const struct stat& st_, const struct statfs* fs_) {
    if (S_ISFIFO(st_.st_mode)) return ELogTargetKind::eFifo;
    if (S_ISSOCK(st_.st_mode)) return ELogTargetKind::eSocket;
    if (S_ISBLK(st_.st_mode) || S_ISDIR(st_.st_mode)) return ELogTargetKind::eSpecial;
    if (fs_ != nullptr && IsPseudoFs(*fs_)) return ELogTargetKind::eSpecial;
    return ELogTargetKind::eFile;
}

bool IsSpecialOpen(int fd_) {
    struct stat st {};
    struct statfs fs {};
    if (::fstat(fd_, &st) != 0) return false;
    return KindOf(st, ::fstatfs(fd_, &fs) == 0 ? &fs : nullptr) == ELogTargetKind::eSpecial;
}

// Line feeds in t_.
std::int64_t LinesIn(std::string_view t_) {
    std::int64_t n = 0;
    const char* const end = t_.data() + t_.size();
    for (const char* p = t_.data(); p < end; ++n) {
        const auto* f = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (f == nullptr) break;
        p = f + 1;
    }
    return n;
}

bool HasBit(std::uint64_t bits_, int sig_) { return ((bits_ >> (sig_ - 1)) & 1U) != 0; }

// Holds SIGPIPE and SIGXFSZ back from the calling thread while it writes the
// file, so that a pipe without a reader and a file size limit fail the write
// (EPIPE, EFBIG) instead of ending the process. The signal such a write
// raised is directed at this thread and taken here, unless the thread had
// one pending already; one pending for the whole process is the
// application's and is left alone. The thread's mask is as before
// afterwards. Dispositions and the other threads are left alone.
class WriteSignalHold {
public:
    WriteSignalHold() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        sigaddset(&set_, SIGXFSZ);
        bHeld_ = ::pthread_sigmask(SIG_BLOCK, &set_, &old_) == 0;
        if (!bHeld_) return;
        // The thread's own set is read only when either signal is pending at all.
        sigset_t any;
        if (::sigpending(&any) != 0) {
            before_ = ~std::uint64_t{0};
        } else if (sigismember(&any, SIGPIPE) == 1 || sigismember(&any, SIGXFSZ) == 1) {
            // Unknown: taken as the thread's own, which is then left pending.
            before_ = ThreadPending().value_or(~std::uint64_t{0});
        }
    }
    ~WriteSignalHold() {
        if (!bHeld_) return;
        if (sig_ != 0 && !HasBit(before_, sig_) && IsThreadPending_()) {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig_);
            const timespec zero{};
            // The thread's own pending signal is taken before a process-wide one.
            while (::sigtimedwait(&one, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        (void)::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    WriteSignalHold(const WriteSignalHold&) = delete;
    WriteSignalHold& operator=(const WriteSignalHold&) = delete;

    // The write failed with err_: the signal it raised, if any, is taken at the end.
    void Failed(int err_) {
        if (err_ == EPIPE) sig_ = SIGPIPE;
        if (err_ == EFBIG) sig_ = SIGXFSZ;
    }

private:
    // Whether sig_ is pending for this thread itself: a refused write may
    // raise none (EFBIG past the file system's own size limit), and then a
    // process-wide one must stay for the application.
    bool IsThreadPending_() const {
        sigset_t any;
        if (::sigpending(&any) != 0 || sigismember(&any, sig_) != 1) return false;
        const auto own = ThreadPending();
        return !own || HasBit(*own, sig_);
    }

    sigset_t set_{};
    sigset_t old_{};
    std::uint64_t before_ = 0;  // the thread's own pending signals before the write, as bits
    int sig_ = 0;
    bool bHeld_ = false;
};

}  // namespace

ELogTargetKind LogTargetKindOf(const std::string& path_) {
    struct stat st {};
    struct statfs fs {};
    if (::stat(path_.c_str(), &st) != 0) return ELogTargetKind::eNone;
    return KindOf(st, ::statfs(path_.c_str(), &fs) == 0 ? &fs : nullptr);
}

std::shared_ptr<FileLogger> FileLogger::Create(const std::string& path_, bool bAppend_, int* err_, bool bWarn_) {
    // A file counts as made only through O_EXCL, which refuses any object at
    // the name (a dangling link too); appending then opens what is there.
    // Neither the open nor a write waits: a FIFO without a reader is refused
    // (ENXIO), and a write the file cannot take now waits in poll, bounded.
    // Every write goes to the end, also after a cut line was taken back.
    const int flags = O_WRONLY | O_CLOEXEC | O_CREAT | O_NONBLOCK | O_APPEND;
    int fd = ::open(path_.c_str(), flags | O_EXCL, 0644);
    const bool bMade = fd >= 0;
    if (!bMade && bAppend_) fd = ::open(path_.c_str(), flags, 0644);
    if (fd < 0) {
        const int e = errno;
        if (err_ != nullptr) *err_ = e;
        if (!bWarn_) return nullptr;
        if (e == EEXIST) {
            logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_FileLogger_TID_001, path_));
        } else {
            logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_FileLogger_TID_002, path_, std::strerror(e)));
        }
        return nullptr;
    }
    return std::make_shared<FileLogger>(Key{}, fd, path_, bMade);
}

FileLogger::FileLogger(Key, int fdOpen_, std::string path_, bool bCreated_)
    : p_(std::move(path_)),
      bMade_(bCreated_),
      id_(IdOfOpen(fdOpen_)),
      bSpecial_(IsSpecialOpen(fdOpen_)),
      bPipe_(IsPipeOpen(fdOpen_)),
      bTty_(::isatty(fdOpen_) == 1),
      bNoWait_(bPipe_ || bTty_),
      fdw_(fdOpen_),
      fd_(fdOpen_) {}

FileLogger::~FileLogger() { Close(); }

void FileLogger::info(std::string_view text_) {
    HostLock lk(m_);
    if (fd_ < 0) return;
    if (GivenUp_(st_)) {
        ++nHeldOff_;
        return;
    }
    buf_ += text_;
    buf_ += '\n';
    nHeld_.fetch_add(1, std::memory_order_acq_rel);
}

namespace {

// The calling thread hands lines again soon (FileLogger::HandsSoon): the
// longest its lines are left without a wake-up, in ns; 0 when it does not.
thread_local std::int64_t tSoonNs = 0;

}  // namespace

FileLogger::Next FileLogger::Move_(EWriter st_, EMove mv_, bool bSoon_) {
    using W = EWriter;
    using M = EMove;
    // Nothing more is written once a cut line was dropped, whoever would.
    if (st_ == W::eCutOff) return {st_, false};
    const auto stay = Next{st_, false};
    switch (mv_) {
        case M::eStart: return st_ == W::eCaller ? Next{W::eIdle, false} : stay;
        // The thread never ran: what was handed is the flushes' to write.
        case M::eFailed: return st_ == W::eEnded ? stay : Next{W::eCaller, false};
        case M::eHand:
            switch (st_) {
                case W::eIdle:
                case W::eOwed: return bSoon_ ? Next{W::eOwed, false} : Next{W::eHanded, true};
                // The thread waits: woken, it writes once the flush at once is done.
                case W::eAtOnce: return {W::eHanded, true};
                // It takes them after its batch.
                case W::eWriting: return {W::eHanded, false};
                // Kept for the thread: they were handed before the give-up.
                default: return stay;
            }
        case M::eWake: return st_ == W::eOwed ? Next{W::eHanded, true} : stay;
        case M::eAtOnce: return st_ == W::eIdle ? Next{W::eAtOnce, false} : stay;
        case M::eAtOnceEnd: return st_ == W::eAtOnce ? Next{W::eIdle, false} : stay;
        case M::eHandBack: return st_ == W::eAtOnce ? Next{W::eHanded, true} : stay;
        case M::eTake: return st_ == W::eHanded ? Next{W::eWriting, false} : stay;
        case M::eWritten: return st_ == W::eWriting ? Next{W::eIdle, false} : stay;
        case M::eEnd:
            switch (st_) {
                case W::eCaller: return {W::eEnded, false};
                case W::eEnded:
                case W::eHeldOffEnding: return stay;
                // Still given up: the thread ends once its write returns.
                case W::eHeldOff: return {W::eHeldOffEnding, false};
                default: return {W::eEnding, true};
            }
        case M::eJoined: return st_ == W::eEnding ? Next{W::eEnded, false} : stay;
        // A thread that waits ends.
        case M::eCut: return {W::eCutOff, true};
        // Only the thread's write is held: it alone leaves the state.
        case M::eHoldOff:
            switch (st_) {
                case W::eWriting:
                case W::eHanded: return {W::eHeldOff, false};
                case W::eEnding: return {W::eHeldOffEnding, false};
                default: return stay;
            }
        case M::eReturned:
            switch (st_) {
                case W::eHeldOff: return {bSoon_ ? W::eHanded : W::eWriting, false};
                case W::eHeldOffEnding: return {W::eEnding, false};
                default: return stay;
            }
    }
    return stay;
}

bool FileLogger::Apply_(EMove mv_, bool bSoon_) {
    const Next n = Move_(st_, mv_, bSoon_);
    // The oldest line left without a wake-up: since the first hand-over that owes it.
    if (n.st != EWriter::eOwed) {
        owedNs_.store(0, std::memory_order_release);
    } else if (st_ != EWriter::eOwed) {
        owedNs_.store(NowNs(), std::memory_order_release);
    }
    st_ = n.st;
    bHeldOff_.store(GivenUp_(st_));
    return n.bWake;
}

void FileLogger::HandsSoon(std::chrono::microseconds within_) {
    tSoonNs = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(within_).count(), 0);
}

std::optional<std::chrono::steady_clock::time_point> FileLogger::owedDue(std::chrono::microseconds within_) const {
    const std::int64_t since = owedNs_.load(std::memory_order_acquire);
    if (since == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(since)) + within_;
}

void FileLogger::Wake() {
    bool bWake = false;
    {
        HostLock lk(m_);
        bWake = Apply_(EMove::eWake);
    }
    if (bWake) cv_.notify_one();
}

StepPauseHook<>& FileLogger::WriteHook() {
    static StepPauseHook<> h;
    return h;
}

StepPauseHook<int>& FileLogger::TakenPauseHook() {
    static StepPauseHook<int> h;
    return h;
}

void FileLogger::TakenPause_(int ms_) const {
    if (TakenPauseHook().Run(ms_)) return;
    // A reader that takes less than a page wakes no poll; one that goes
    // does (POLLERR, reported without being asked for).
    pollfd p{fdw_, 0, 0};
    (void)::poll(&p, 1, ms_);
}

FileLogger::Loss FileLogger::DropCut_() {
    // Each line written now would continue the line the stop cut.
    Loss loss;
    loss.lines = LinesIn(buf_);
    buf_.clear();
    loss.stalled = true;
    loss.cut = true;
    if (loss.lines == 0) return loss;
    loss.error = EAGAIN;
    loss.atStop = true;
    loss.interrupted = bInterrupted_.load(std::memory_order_acquire);
    nHeld_.fetch_sub(loss.lines, std::memory_order_acq_rel);
    return loss;
}

FileLogger::Loss FileLogger::DropHeld_() {
    Loss loss;
    loss.lines = std::exchange(nHeldOff_, 0);
    loss.error = EAGAIN;
    loss.stalled = GivenUp_(st_);
    loss.held = true;
    loss.stallSec = std::chrono::seconds(kSTALL_BOUND).count();
    return loss;
}

FileLogger::Loss FileLogger::FlushLines() {
    Loss acc;
    bool bDirect = false;
    bool bAtOnce = false;
    bool bWake = false;
    {
        HostLock lk(m_);
        acc = std::exchange(acc_, Loss{});
        if (nHeldOff_ > 0) Merge(acc, DropHeld_());
        if (st_ == EWriter::eCutOff) {
            Merge(acc, DropCut_());
            return acc;
        }
        bDirect = Direct_();
        if (!bDirect) {
            if (buf_.empty()) return acc;
            // A pipe or a terminal is written here while the thread holds
            // none of its lines; any other file's write may block, and is
            // the thread's alone.
            bAtOnce = bNoWait_ && st_ == EWriter::eIdle;
            if (!bAtOnce) {
                // Left asleep only while the oldest line it owes is younger than the bound.
                const std::int64_t owed = owedNs_.load(std::memory_order_relaxed);
                const bool bSoon = tSoonNs > 0 && buf_.size() < kWAKE_BYTES &&
                                   nPress_.load(std::memory_order_acquire) == 0 &&
                                   (owed == 0 || NowNs() - owed < tSoonNs);
                bWake = Apply_(EMove::eHand, bSoon);
            }
        }
    }
    if (!bDirect) {
        if (bAtOnce && !WriteAtOnce_(acc)) {
            HostLock lk(m_);
            bWake = Apply_(EMove::eHand);
        }
        if (bWake) cv_.notify_one();
        return acc;
    }
    HostLock w(wm_);
    std::string batch;
    {
        HostLock lk(m_);
        if (fd_ < 0) return acc;
        if (!Direct_()) {
            // The thread started meanwhile: they are its to write.
            bWake = !buf_.empty() && Apply_(EMove::eHand);
        } else {
            batch.swap(buf_);
        }
    }
    if (bWake) cv_.notify_one();
    const Loss l = Flush_(batch, false);
    if (l.cut) {
        HostLock lk(m_);
        (void)Apply_(EMove::eCut);
    }
    Merge(acc, l);
    return acc;
}

bool FileLogger::Flush() { return isOpen() && FlushLines().lines == 0; }

bool FileLogger::WriteAtOnce_(Loss& into_) {
    if (!wm_.try_lock()) return false;
    const bool bDone = WriteAtOnceLocked_(into_);
    wm_.unlock();
    return bDone;
}

bool FileLogger::WriteAtOnceLocked_(Loss& into_) {
    // Only a file in order: no cut line, no give-up, nothing held back.
    if (!rest_.empty() || Stalled_()) return false;
    {
        HostLock lk(m_);
        if (st_ != EWriter::eIdle) return false;
        if (buf_.empty() || fd_ < 0) return true;
        (void)Apply_(EMove::eAtOnce);
        now_.swap(buf_);
    }
    const Loss l = Flush_(now_, false, true);
    Merge(into_, l);
    bool bIdle = false;
    {
        HostLock lk(m_);
        (void)Apply_(l.cut ? EMove::eCut : EMove::eAtOnceEnd);
        bIdle = nAwait_ > 0 && WrittenAll_();
    }
    if (bIdle) cvw_.notify_all();
    return true;
}

void FileLogger::Took_(std::int64_t lines_, bool bOnThread_) {
    if (lines_ <= 0) return;
    nHeld_.fetch_sub(lines_, std::memory_order_acq_rel);
    // Room for the logging calls that wait: the owner's hook takes no lock of ours.
    if (bOnThread_ && roomFn_ && nPress_.load(std::memory_order_acquire) > 0) roomFn_();
}

FileLogger::Loss FileLogger::Flush_(std::string& batch_, bool bOnThread_, bool bHandBack_) {
    Loss loss;
    // Nothing to write: the file stays as it is (a pass merged after the
    // writer thread's must not read as one that went in).
    loss.stalled = bStalled_;
    if (batch_.empty() && rest_.empty()) return loss;
    bool bCut = false;
    {
        HostLock lk(m_);
        bCut = st_ == EWriter::eCutOff;
    }
    if (bCut) {
        // Each line written now would continue the line the stop cut.
        loss.lines = LinesIn(batch_);
        loss.error = EAGAIN;
        loss.stalled = true;
        loss.atStop = true;
        loss.interrupted = bInterrupted_.load(std::memory_order_acquire);
        batch_.clear();
        Took_(loss.lines, bOnThread_);
        return loss;
    }
    // The first line has its start in the file already when a rest waits.
    const bool bRest = !rest_.empty();
    if (bRest) batch_.insert(0, rest_);
    rest_.clear();
    std::size_t off = 0;
    std::int64_t took = 0;  // line feeds written: the lines before the last one went in whole
    int err = 0;
    bool bBack = false;
    const bool bWait = !Stalled_();
    {
        WriteSignalHold hold;
        while (off < batch_.size()) {
            const bool bMayHold = bOnThread_ && !bNoWait_;
            if (bMayHold) WriteBegins_();
            if (!bNoWait_) (void)WriteHook().Run();
            const ssize_t n = ::write(fdw_, batch_.data() + off, batch_.size() - off);
            if (bMayHold) WriteReturned_();
            if (n > 0) {
                const std::string_view put(batch_.data() + off, static_cast<std::size_t>(n));
                off += static_cast<std::size_t>(n);
                Wrote_(put);
                const std::int64_t lines = LinesIn(put);
                took += lines;
                Took_(lines, bOnThread_);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN && bHandBack_) {
                bBack = true;
                break;
            } else if (n < 0 && errno == EAGAIN && bWait &&
                       AwaitRoom_(std::string_view(batch_).substr(off), &loss)) {
                continue;
            } else {
                err = n < 0 ? errno : EIO;
                hold.Failed(err);
                break;
            }
        }
    }
    if (bBack) {
        loss.written = took;
        HandBack_(batch_, off);
        return loss;
    }
    // Stalled until the file takes a whole line again: lines a stalled pipe
    // took into the free end of its last page are no line its reader took.
    bStalled_ = err == EAGAIN || (!bWait && bPipe_);
    if (err == EAGAIN) bTook_ = false;
    const bool bStopping = endNs_.load(std::memory_order_acquire) != kNO_END;
    loss.stalled = bStalled_;
    loss.atStop = err == EAGAIN && (loss.atStop || (bStopping && NowNs() >= endNs_.load(std::memory_order_acquire)));
    loss.interrupted = loss.atStop && bInterrupted_.load(std::memory_order_acquire);
    if (err != EAGAIN || loss.atStop) loss.stallSec = 0;
    // The lines before the last line feed written went in whole.
    const std::size_t nl = off == 0 ? std::string::npos : batch_.rfind('\n', off - 1);
    const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    loss.written = took;
    if (off < batch_.size()) {
        loss.error = err;
        // The line the write stopped in and every line after it are lost,
        // unless the stopped line must be finished at the next flush.
        loss.lines = std::count(batch_.begin() + static_cast<std::ptrdiff_t>(start), batch_.end(), '\n');
        const bool bKeepRest = (start == 0 && bRest) || (off > start && !CutBack_(off - start));
        if (bKeepRest && err == EAGAIN && bStopping) {
            // No later wait finishes it: counted with the lines after it.
            loss.cut = true;
        } else if (bKeepRest) {
            rest_.assign(batch_, off, batch_.find('\n', off) + 1 - off);
            --loss.lines;
        }
    }
    batch_.clear();
    Took_(loss.lines, bOnThread_);
    return loss;
}

void FileLogger::WriteBegins_() { writeNs_.store(NowNs()); }

void FileLogger::WriteReturned_() {
    // Sequentially consistent with roomHeld: either it sees the write
    // returned, or this sees the give-up and ends it.
    writeNs_.store(0);
    if (!bHeldOff_.load()) return;
    HostLock lk(m_);
    (void)Apply_(EMove::eReturned, !buf_.empty());
}

std::int64_t FileLogger::roomHeld() {
    if (bHeldOff_.load()) return 0;
    const std::int64_t n = held();
    const std::int64_t w = writeNs_.load();
    const std::int64_t press = nPress_.load() > 0 ? pressSince_.load() : 0;
    if (w == 0 || press == 0 || NowNs() < std::max(w, press) + std::chrono::nanoseconds(kSTALL_BOUND).count()) {
        return n;
    }
    HostLock lk(m_);
    bHeldOff_.store(true);
    // The same write still: a later one is given its own bound.
    if (writeNs_.load() != w) {
        bHeldOff_.store(GivenUp_(st_));
        return n;
    }
    (void)Apply_(EMove::eHoldOff);
    return GivenUp_(st_) ? 0 : n;
}

std::chrono::steady_clock::time_point FileLogger::heldDue() const {
    const std::int64_t w = writeNs_.load();
    // A write that begins later is due no earlier than its own bound.
    const std::int64_t now = NowNs();
    const std::int64_t bound = std::chrono::nanoseconds(kSTALL_BOUND).count();
    std::int64_t due = std::max(w == 0 ? now : w, pressSince_.load()) + bound;
    // Due and not given up yet (or not in this state): a short step on, so
    // that a wait on it never spins.
    if (due <= now) due = now + 50'000'000;
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(due)));
}

void FileLogger::HandBack_(std::string& batch_, std::size_t off_) {
    // A line cut after the last line feed written is finished first, as a
    // cut line's rest.
    const std::size_t nl = off_ == 0 ? std::string::npos : batch_.rfind('\n', off_ - 1);
    const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    std::size_t tail = off_;
    if (off_ > start) {
        tail = batch_.find('\n', off_) + 1;
        rest_.assign(batch_, off_, tail - off_);
    }
    bool bWake = false;
    {
        HostLock lk(m_);
        buf_.insert(0, batch_, tail, std::string::npos);
        bWake = Apply_(EMove::eHandBack);
    }
    batch_.clear();
    if (bWake) cv_.notify_one();
}

bool FileLogger::AwaitRoom_(std::string_view next_, Loss* loss_) {
    // Polled in short steps: a logging call that starts waiting, the stop's
    // end and a reader that takes less than a page (a pipe shows room only
    // when a whole page is free) wake no poll.
    constexpr std::int64_t kStepNs = 50'000'000;
    // A terminal's next step may hold several lines, each due within the
    // bound: as many as a step holds of the lines written so far (or, before
    // any, of those to write).
    std::int64_t lines = 1;
    if (bTty_) {
        const auto nl = static_cast<std::uint64_t>(linesOut_ != 0 ? linesOut_ : std::count(next_.begin(), next_.end(), '\n'));
        const std::uint64_t bytes = linesOut_ != 0 ? out_ : next_.size();
        lines = std::max<std::int64_t>(1, static_cast<std::int64_t>(kTTY_STEP * nl / std::max<std::uint64_t>(bytes, 1)));
    }
    const std::int64_t bound = lines * std::chrono::nanoseconds(kSTALL_BOUND).count();
    for (;;) {
        (void)TookLine_();
        const std::int64_t now = NowNs();
        const std::int64_t end = endNs_.load(std::memory_order_acquire);
        if (now >= end) {
            loss_->atStop = true;
            loss_->interrupted = bInterrupted_.load(std::memory_order_acquire);
            return false;
        }
        std::int64_t until = std::min(end, now + kStepNs);
        // Counted from the earliest wait for the file and the last whole line it took.
        const std::int64_t press = nPress_.load(std::memory_order_acquire) > 0
                                       ? pressSince_.load(std::memory_order_acquire)
                                       : 0;
        const std::int64_t stop = stopSince_.load(std::memory_order_acquire);
        const std::int64_t since = press == 0 ? stop : stop == 0 ? press : std::min(press, stop);
        if (since != 0) {
            const std::int64_t giveUp = std::max(since, lineNs_) + bound;
            if (now >= giveUp) {
                loss_->stopWaited = press == 0;
                loss_->stallSec = bound / 1'000'000'000;
                return false;
            }
            until = std::min(until, giveUp);
        }
        pollfd p{fdw_, POLLOUT, 0};
        const int ms = static_cast<int>((until - now + 999'999) / 1'000'000);
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

std::optional<int> FileLogger::Unread_() const {
    if (!bPipe_) return std::nullopt;
    int n = 0;
    if (::ioctl(fdw_, FIONREAD, &n) != 0) return std::nullopt;
    return n;
}

void FileLogger::Wrote_(std::string_view data_) {
    const std::uint64_t at = out_;
    out_ += data_.size();
    if (bTty_) linesOut_ += LinesIn(data_);
    if (!bPipe_) {
        // Elsewhere what the system took is the reader's.
        if (data_.find('\n') != std::string_view::npos) {
            lineNs_ = NowNs();
            bTook_ = true;
        }
        return;
    }
    for (std::size_t i = data_.find('\n'); i != std::string_view::npos; i = data_.find('\n', i + 1)) {
        ends_.push_back(at + i + 1);
    }
    Seen_();
}

bool FileLogger::TookLine_() {
    Seen_();
    return std::exchange(bTook_, false);
}

void FileLogger::Seen_() {
    if (bPipe_ && !ends_.empty()) {
        const auto unread = Unread_();
        const std::uint64_t taken = out_ - std::min<std::uint64_t>(unread ? static_cast<std::uint64_t>(*unread) : 0, out_);
        bool bAny = false;
        while (!ends_.empty() && ends_.front() <= taken) {
            ends_.pop_front();
            bAny = true;
        }
        if (bAny) {
            lineNs_ = NowNs();
            bTook_ = true;
        }
    }
}

void FileLogger::AwaitTaken() { AwaitTaken_({}); }

void FileLogger::AwaitTaken_(const std::function<void()>& step_) {
    EndWaitsBy(std::chrono::steady_clock::now() + kSTOP_BOUND);
    bool bGivenUp = false;
    {
        HostLock w(wm_);
        {
            HostLock lk(m_);
            if (fd_ < 0 || !bPipe_) return;
        }
        bGivenUp = Stalled_();
    }
    // The write lock is held only for each step: a flush meanwhile writes.
    for (;;) {
        int ms = 0;
        {
            HostLock w(wm_);
            ms = TakenStep_(bGivenUp);
        }
        if (ms < 0) return;
        TakenPause_(ms);
        if (step_) step_();
    }
}

int FileLogger::TakenStep_(bool bGivenUp_) {
    constexpr std::int64_t kStepNs = 50'000'000;
    const std::int64_t bound = std::chrono::nanoseconds(kSTALL_BOUND).count();
    Loss left;
    Seen_();
    pollfd p{fdw_, 0, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0) {
        // Gone: the start of a cut line in the pipe is lost with it.
        if (ends_.empty() && rest_.empty()) return -1;
        left.error = EPIPE;
    } else {
        // A cut line's rest is written at the next flush.
        if (ends_.empty()) return -1;
        const std::int64_t now = NowNs();
        const std::int64_t end = endNs_.load(std::memory_order_acquire);
        const std::int64_t giveUp = std::max(stopSince_.load(std::memory_order_acquire), lineNs_) + bound;
        left.error = EAGAIN;
        if (now >= end) {
            left.atStop = true;
            left.interrupted = bInterrupted_.load(std::memory_order_acquire);
        } else if (bGivenUp_ || now >= giveUp) {
            left.stopWaited = true;
            left.stallSec = bound / 1'000'000'000;
        } else {
            const std::int64_t until = std::min({end, giveUp, now + kStepNs});
            return static_cast<int>((until - now + 999'999) / 1'000'000);
        }
    }
    // What the reader took from here on is no line counted here. A cut
    // line is counted with them, and no later line is written after it.
    left.lines = static_cast<std::int64_t>(ends_.size()) + (rest_.empty() ? 0 : 1);
    ends_.clear();
    const bool bCut = !rest_.empty();
    rest_.clear();
    if (left.error == EAGAIN) {
        bStalled_ = true;
        bTook_ = false;
    }
    left.stalled = bStalled_;
    bool bWake = false;
    {
        HostLock lk(m_);
        Merge(acc_, left);
        if (bCut) bWake = Apply_(EMove::eCut);
    }
    if (bWake) cv_.notify_one();
    return -1;
}

bool FileLogger::Stalled_() {
    if (!bStalled_) return false;
    pollfd p{fdw_, POLLOUT, 0};
    // A pipe's reader took a whole line; elsewhere the file takes a write.
    if (TookLine_() || (!bPipe_ && ::poll(&p, 1, 0) == 1)) bStalled_ = false;
    return bStalled_;
}

bool FileLogger::CutBack_(std::size_t n_) {
    struct stat st{};
    if (::fstat(fdw_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t end = ::lseek(fdw_, 0, SEEK_END);
    return end >= static_cast<off_t>(n_) && ::ftruncate(fdw_, end - static_cast<off_t>(n_)) == 0;
}

void FileLogger::Close() {
    EndWaitsBy(std::chrono::steady_clock::now() + kSTOP_BOUND);
    EndThread();
    HostLock w(wm_);
    std::string batch;
    {
        HostLock lk(m_);
        if (fd_ < 0) return;
        batch.swap(buf_);
    }
    (void)Flush_(batch, false);
    HostLock lk(m_);
    ::close(fdw_);
    fd_ = -1;
}

std::optional<std::string> FileLogger::nowPath() const {
    HostLock lk(m_);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_nlink == 0) return std::nullopt;
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd_);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf || buf[0] != '/') return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

bool FileLogger::isOpen() const {
    HostLock lk(m_);
    return fd_ >= 0;
}

FileLogger::EWriter FileLogger::writer() const {
    HostLock lk(m_);
    return st_;
}

}  // namespace trte
