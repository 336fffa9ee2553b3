#include "trte/rfw/fwssys/fwcore/ipc/fws/svclogrd.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <any>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/blockpool.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/tcpsock.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"

namespace trte {

namespace {

struct SourceHolder {
    HostMutex m;
    SvcLogRD::SinkSettingsSource src TRTE_GUARDED_BY(m);
};
SourceHolder& Source() {
    static auto& h = *new SourceHolder();  // never destroyed: tasks may outlast static clean-up
    return h;
}

std::shared_ptr<const IRDSinkSettingsView> Settings() {
    SvcLogRD::SinkSettingsSource src;
    {
        auto& h = Source();
        HostLock lk(h.m);
        src = h.src;
    }
    if (src) return src();
    return FwRuntimeConfig::_GetInstance();
}

// The listener of the sink, or null with the system's cause in cause_ when given.
std::shared_ptr<TCPListenerSocket> MakeListener(const std::shared_ptr<const RDSinkConfig>& tc_,
                                                std::string* cause_ = nullptr) {
    if (!tc_) return nullptr;
    std::vector<SockError> errs;
    auto l = std::make_shared<TCPListenerSocket>(tc_->ip().value_or(std::string("127.0.0.1")), tc_->port().value_or(0),
                                                 TCPListenerSocket::kDEFAULT_LISTENER_TIMEOUT, &errs);
    if (l->_isValid()) return l;
    if (cause_ != nullptr && !errs.empty())
        *cause_ = errs.front().errNo != 0 ? std::strerror(errs.front().errNo) : errs.front().text;
    return nullptr;
}

// Levels of a service lock the calling thread holds. Such a thread never
// waits for room: the writer it would wait for needs that lock.
thread_local int tHeld = 0;

// A logging call that waits for the log file's writes while it lives.
class FilePress {
public:
    explicit FilePress(std::shared_ptr<FileLogger> logger_) : lg_(std::move(logger_)) {
        if (lg_) lg_->Press(true);
    }
    ~FilePress() {
        if (lg_) lg_->Press(false);
    }
    FilePress(const FilePress&) = delete;
    FilePress& operator=(const FilePress&) = delete;

private:
    std::shared_ptr<FileLogger> lg_;
};

// The log writer's batches while it lives (FileLogger::HandsSoon): a line
// is left without a wake-up of the file's thread kFileLinger at most.
class SoonHands {
public:
    SoonHands() { FileLogger::HandsSoon(SvcLogRD::kFileLinger); }
    ~SoonHands() { FileLogger::HandsSoon(std::chrono::microseconds(0)); }
    SoonHands(const SoonHands&) = delete;
    SoonHands& operator=(const SoonHands&) = delete;
};

class SvcLock {
public:
    explicit SvcLock(std::recursive_mutex& m_) : g_(m_) { ++tHeld; }
    ~SvcLock() { --tHeld; }
    SvcLock(const SvcLock&) = delete;
    SvcLock& operator=(const SvcLock&) = delete;

private:
    std::lock_guard<std::recursive_mutex> g_;
};

}  // namespace

void SvcLogRD::_SetSinkSettingsSource(SinkSettingsSource src_) {
    auto& h = Source();
    HostLock lk(h.m);
    h.src = std::move(src_);
}

FwServiceArgs SvcLogRD::Args_() {
    return FwServiceArgs{
        .rblType_ = ERblType::eFwLogRDRbl,
        .runLogAlert_ = std::make_shared<TimeAlert>(kRunLogAlertSec * 1'000'000'000),
        .txCard_ = std::make_shared<TaskExecCard>(
            TaskExecCardArgs{.runPhaseFreqMS_ = kFreqMS, .runPhaseMPTMS_ = kMaxProcMS, .cceaseFreqMS_ = kCeaseMS}),
    };
}

SvcLogRD::SvcLogRD(CtorKey_ /*key_*/) : AbsFwService(Args_()) {
    SvcLock lk(l_);
    fa_ = std::make_shared<TimeAlert>(kFlushAlertMS * 1'000'000);
}

SvcLogRD::~SvcLogRD() {
    StopWriter_();
    EndFileThread_();
}

FwsSgltnSlot<SvcLogRD>& SvcLogRD::_SgltnSlot() {
    static auto& s = *new FwsSgltnSlot<SvcLogRD>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

std::shared_ptr<SvcLogRD> SvcLogRD::_GetInstance(bool bCreate_) {
    return _GetOrCreateSgltn(_SgltnSlot(), bCreate_, EFwErrorCode::VFE_00985, [] { return _CreateSvc<SvcLogRD>(); });
}

RblApiCallbacks SvcLogRD::_GetApiCallbacks() const {
    auto* self = const_cast<SvcLogRD*>(this);
    RblApiCallbacks c;
    c.runExecutable = [self](std::vector<std::any>&) -> std::any { return self->_RunExecutable(); };
    c.tearDownRunnable = [self](std::vector<std::any>&) -> std::any { return self->_TearDownExecutable(); };
    return c;
}

// ---------------------------------------------------------------------------
// Delivery
// ---------------------------------------------------------------------------

namespace {

// Renders one waiting record: a text record shared by every sink. A record
// whose item was cleaned up meanwhile (printed twice) is skipped.
std::shared_ptr<const LogRec> RenderOnce(const std::shared_ptr<LogRec>& rec_) {
    const auto type = rec_->_recType();
    const auto color = rec_->_recColor();
    if (!type) return nullptr;
    std::optional<std::string> txt;
    try {
        txt = rec_->_recToStr();
    } catch (const std::logic_error&) {
        return nullptr;
    }
    rec_->_CleanUp();
    return MakePooled<LogRec>(std::move(txt).value_or(std::string("None")), color.value_or(EColorCode::NONE),
                              *type);
}

}  // namespace

void SvcLogRD::TakeWaiting_(std::size_t max_) {
    // Taken by a swap with the writer's spare list while every waiting record
    // goes, so the queue lock is held for a moment only. A take re-entered
    // from a render (a record that logs) uses a list of its own.
    // The lists keep their storage from one batch to the next.
    LogRecList own;
    std::vector<std::shared_ptr<const LogRec>> ownLines;
    LogRecList& w = bTaking_ ? own : wt_;
    auto& lines = bTaking_ ? ownLines : wl_;
    const bool bOuter = !bTaking_;
    bTaking_ = true;
    // Taken records not yet handed to the sinks count as waiting (see HasRoom_).
    std::size_t fly = 0;
    const auto handed = [this, &fly](std::size_t n_) {
        bool bMore = false;
        {
            HostLock lk(qm_);
            nFly_ -= n_;
            bMore = nRoom_ > 0 && WakeRoom_();
        }
        fly -= n_;
        if (bMore) qr_.notify_one();
    };
    struct Done {
        bool& b;
        bool bOuter;
        LogRecList& w;
        std::vector<std::shared_ptr<const LogRec>>& lines;
        std::size_t& fly;
        const decltype(handed)& hand;
        ~Done() {
            if (fly > 0) hand(fly);
            w.clear();
            lines.clear();
            if (bOuter) b = false;
        }
    } done{bTaking_, bOuter, w, lines, fly, handed};
    bool bRoom = false;
    {
        HostLock lk(qm_);
        fly = std::min(w_.size(), max_);
        nFly_ += fly;
        nTaken_ += fly;
        if (w_.size() <= max_) {
            w.swap(w_);
        } else {
            const auto n = static_cast<std::ptrdiff_t>(max_);
            w.assign(std::make_move_iterator(w_.begin()), std::make_move_iterator(w_.begin() + n));
            w_.erase(w_.begin(), w_.begin() + n);
        }
        bRoom = nRoom_ > 0 && HasRoom_();
    }
    // One waiting call; each one that queues wakes the next while room is left.
    if (bRoom) qr_.notify_one();
    if (w.empty()) return;
    // Chunks of at most a sink's capacity, each written by every active sink
    // at once (the last one too: a take may be followed by another before the
    // next flush), so that no line of an active sink is pushed out of its
    // queue before the sink writes; and of at most the pool's cap, so that
    // the rendered lines of a chunk, let go once the sinks wrote them, come
    // back to the writer's pool for the next one.
    const std::size_t chunk = std::min(LogSinkBase::kDEFAULT_CAPACITY, blockpool::kCap);
    lines.reserve(std::min(w.size(), chunk));
    for (std::size_t i = 0; i < w.size(); i += chunk) {
        lines.clear();
        for (std::size_t j = i; j < std::min(w.size(), i + chunk); ++j) {
            if (auto l = RenderOnce(w[j])) lines.push_back(std::move(l));
            // Let go at once: a logging thread's blocks come back to it as a
            // stream it takes up while it logs, not as one batch past its
            // pool's cap.
            w[j].reset();
        }
        for (const auto& s : as_) {
            for (const auto& l : lines) s->AddTextLR(l);
            if (s->isActiveSink()) (void)s->Flush();
        }
        handed(std::min(w.size(), i + chunk) - i);
    }
}

void SvcLogRD::FlushActive_(std::size_t max_) {
    TakeWaiting_(max_);
    for (const auto& s : as_) {
        if (s->isActiveSink()) (void)s->Flush();
    }
    if (nTaken_ == 0) return;
    bool bWake = false;
    {
        HostLock lk(qm_);
        nOut_ += nTaken_;
        bWake = nWaiting_ > 0;
    }
    nTaken_ = 0;
    if (bWake) qw_.notify_all();
}

void SvcLogRD::StartWriter_() {
    if (wr_) return;
    {
        HostLock lk(qm_);
        if (bWStop_) return;
        bWOn_ = true;
    }
    try {
        wr_ = PyThread::Create([this] { WriterLoop_(); }, "TrteLogWriter");
        wr_->Start();
    } catch (const std::exception&) {
        wr_.reset();
        HostLock lk(qm_);
        bWOn_ = false;
    }
}

void SvcLogRD::BeginStop_() {
    std::shared_ptr<FileLogger> fl;
    {
        HostLock lk(qm_);
        fl = fl_;
    }
    if (fl) fl->EndWaitsBy(std::chrono::steady_clock::now() + FileLogger::kSTOP_BOUND);
}

void SvcLogRD::StopWriter_() {
    // First: the writer may be waiting for the file, and holds the lock.
    BeginStop_();
    std::shared_ptr<PyThread> th;
    {
        SvcLock lk(l_);
        th.swap(wr_);
    }
    {
        HostLock lk(qm_);
        bWStop_ = true;
        bWOn_ = false;
    }
    qc_.notify_one();
    // Calls waiting for room write themselves from now on; each wakes the next.
    qr_.notify_one();
    if (!th || th == PyThread::Current()) return;
    // No bound: the writer ends after its batch, whose wait for the file the
    // stop's end bounds, and the sink writes of that batch are the ones every
    // caller of the service lock waits for as well.
    (void)th->Join();
}

void SvcLogRD::WriterLoop_() {
    const auto ready = [this]() TRTE_REQUIRES(qm_) { return bWStop_ || !w_.empty(); };
    // Idle: the next logging call that queues wakes it. Its wait is idle
    // again each time it finds no record: the one that woke it may have been
    // taken by another writer meanwhile (a cycle's flush, a logging call's
    // write), and the next call is to wake it again.
    const auto idle = [this, &ready]() TRTE_REQUIRES(qm_) {
        if (ready()) return true;
        bWIdle_ = true;
        return false;
    };
    try {
        for (;;) {
            std::shared_ptr<FileLogger> fl;
            {
                HostLock lk(qm_);
                // First a short wait that no logging thread ends: the lines
                // logged meanwhile make the next batch without a wake-up.
                if (!ready()) (void)lk.WaitFor(qc_, kLinger, ready);
                if (!ready() && fl_) {
                    // Idle, as below, until the oldest line its batches
                    // handed the file's thread without a wake-up has waited
                    // kFileLinger; then it wakes that thread. A record that
                    // comes first makes a batch, whose hand-over wakes it
                    // once that line has waited so: a burst's pauses wake
                    // it no more, and a steady trickle within that bound.
                    if (const auto due = fl_->owedDue(kFileLinger)) {
                        if (!lk.WaitUntil(qc_, *due, idle)) fl = fl_;
                        bWIdle_ = false;
                    }
                }
            }
            // Before it sleeps, the file's thread takes what its batches handed it.
            if (fl) fl->Wake();
            {
                HostLock lk(qm_);
                if (!ready()) {
                    // No bound needed: a queued record or the stop wakes it.
                    lk.Wait(qc_, idle);
                    bWIdle_ = false;
                }
                if (bWStop_) return;
            }
            SvcLock lk(l_);
            // Its batches follow one another: the file's thread is woken
            // for a good part of a page cache write, or once a line handed
            // to it has waited kFileLinger.
            const SoonHands soon;
            FlushActive_();
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // A sink that threw: the logging threads and the cycles write from now on.
        std::shared_ptr<FileLogger> fl;
        {
            HostLock lk(qm_);
            bWOn_ = false;
            fl = fl_;
        }
        qr_.notify_one();
        if (fl) fl->Wake();
    }
}

bool SvcLogRD::_WaitWritten(std::chrono::milliseconds timeout_) {
    const auto end = std::chrono::steady_clock::now() + timeout_;
    std::shared_ptr<FileLogger> fl;
    {
        HostLock lk(qm_);
        const std::uint64_t goal = nIn_;
        ++nWaiting_;
        const bool bDone = lk.WaitUntil(qw_, end, [&]() TRTE_REQUIRES(qm_) { return nOut_ >= goal; });
        --nWaiting_;
        if (!bDone) return false;
        fl = fl_;
    }
    if (!fl) return true;
    // The file's thread writes them after the hand-over; a pass counts what it dropped.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (!fl->AwaitWritten(std::max(left, std::chrono::milliseconds(0)))) return false;
    SvcLock lk(l_);
    FlushActive_();
    return true;
}

void SvcLogRD::EnablePM_() {
    if (bPF_.load()) return;
    BeginStop_();
    bPF_.store(true, std::memory_order_release);
    FlushActive_();
}

void SvcLogRD::WriteNow_(bool bWait_) {
    // Only a fatal record or PM mode waits for a writer at work; without the
    // writer any other logging call leaves its record to the one at work or
    // the next one, and writes at most two batches itself.
    std::unique_lock lk(l_, std::defer_lock);
    if (bWait_) {
        lk.lock();
    } else if (!lk.try_lock()) {
        return;
    }
    ++tHeld;
    struct Held {
        ~Held() { --tHeld; }
    } held;
    std::shared_ptr<FileLogger> fl;
    {
        HostLock q(qm_);
        fl = fl_;
    }
    const FilePress press(std::move(fl));
    FlushActive_(bWait_ ? SIZE_MAX : 2 * kWriteAt);
}

std::size_t SvcLogRD::FileWaiting_() const {
    if (!fl_) return 0;
    return nFly_ + static_cast<std::size_t>(std::max<std::int64_t>(fl_->roomHeld(), 0));
}

bool SvcLogRD::HasRoom_() const {
    // With a log file, what waits for the file bounds every mode, and the
    // records waiting for the writer count with it while a writer takes them.
    const std::size_t file = FileWaiting_();
    if (fl_ && (file >= kMaxWaiting || (bWOn_ && w_.size() + file >= kMaxWaiting))) return false;
    return w_.size() < kMaxWaiting || !bWOn_ || isFatal(lt_) || bPF_.load();
}

bool SvcLogRD::WakeRoom_() const {
    if (!HasRoom_()) return false;
    if (nFly_ == 0) return true;
    return w_.size() + FileWaiting_() + kWakeRoom <= kMaxWaiting;
}

void SvcLogRD::FileRoom_() {
    bool bRoom = false;
    {
        HostLock lk(qm_);
        bRoom = nRoom_ > 0 && HasRoom_();
    }
    if (bRoom) qr_.notify_one();
}

void SvcLogRD::EndFileThread_(bool bAwaitTaken_) {
    std::shared_ptr<FileLogger> fl;
    {
        HostLock lk(qm_);
        fl = fl_;
    }
    if (!fl) return;
    // The stop waits here while the file takes lines, within the stop's
    // bounds, and with bAwaitTaken_ for a pipe's reader to take them (what
    // it left is counted at the next flush), on the file's thread: the
    // logging calls meanwhile hand their lines to it. A keyboard interrupt
    // ends that wait as it ends the join's, which waits for this clean-up
    // and takes the interrupt itself. A write of a regular file the system
    // holds is waited for until it returns: neither bound ends it.
    const std::uint64_t kbi = kbinterrupt::Count();
    bool bKbi = false;
    fl->EndThread(bAwaitTaken_, [&] {
        if (bKbi || kbinterrupt::Count() == kbi) return;
        bKbi = true;
        fl->Interrupt();
    });
}

void SvcLogRD::Queue_(std::shared_ptr<LogRec> rec_, ELRType type_) {
    bool bNow = false;
    bool bWait = false;
    bool bWake = false;
    bool bPass = false;
    {
        HostLock lk(qm_);
        if (isError(type_) && !isError(lt_)) lt_ = type_;
        if (!isFatal(type_) && !HasRoom_() && tHeld == 0) {
            if (bWIdle_) {
                bWIdle_ = false;
                qc_.notify_one();
            }
            ++nRoom_;
            // Atomic stores only, no lock: the file's writes wait for it no
            // longer than the file's stall bound.
            const FilePress press(fl_);
            // The writer takes every waiting record as soon as its batch is
            // written, and its end or PM mode ends the wait; the file's
            // thread makes room as the file takes lines, and a write of it
            // held past its bound is given up when due (heldDue).
            while (!HasRoom_()) {
                if (fl_) {
                    (void)lk.WaitUntil(qr_, fl_->heldDue(), [&]() TRTE_REQUIRES(qm_) { return HasRoom_(); });
                } else {
                    lk.Wait(qr_, [&]() TRTE_REQUIRES(qm_) { return HasRoom_(); });
                }
            }
            --nRoom_;
        }
        w_.push_back(std::move(rec_));
        ++nIn_;
        nHigh_ = std::max(nHigh_, w_.size() + FileWaiting_());
        bPass = nRoom_ > 0 && HasRoom_();
        bWait = isFatal(lt_) || bPF_.load();
        if (bWait) {
            bNow = true;
        } else if (bWOn_) {
            // One wake-up for the writer; it takes whatever came meanwhile.
            bWake = bWIdle_;
            bWIdle_ = false;
        } else {
            bNow = w_.size() >= kWriteAt;
        }
    }
    if (bPass) qr_.notify_one();
    if (bWake) {
        (void)WakeHook().Run();
        qc_.notify_one();
    }
    if (bNow) WriteNow_(bWait);
}

StepPauseHook<>& SvcLogRD::WakeHook() {
    static StepPauseHook<> h;
    return h;
}

void SvcLogRD::_AddLR(const LogRec& logRec_) {
    const ELRType t = logRec_._recType().value_or(ELRType::LR_FREE);
    auto rec = std::make_shared<LogRec>(logRec_._recToStr().value_or(std::string("None")),
                                        logRec_._recColor().value_or(EColorCode::NONE), t);
    Queue_(std::move(rec), t);
}

void SvcLogRD::_TakeLR(std::shared_ptr<LogRec> logRec_) {
    if (!logRec_) return;
    const ELRType t = logRec_->_recType().value_or(ELRType::LR_FREE);
    if (isError(t) && std::holds_alternative<std::shared_ptr<IRDLogRP>>(logRec_->_recItem())) {
        // An error item is changed further after its print: its text is the one of now.
        auto rec = std::make_shared<LogRec>(logRec_->_recToStr().value_or(std::string("None")),
                                            logRec_->_recColor().value_or(EColorCode::NONE), t);
        logRec_->_CleanUp();
        logRec_ = std::move(rec);
    }
    Queue_(std::move(logRec_), t);
}

void SvcLogRD::_FlushBacklog(const LogRecList& backlog_, bool bHLEnabled_) {
    // Read before the service lock: the configuration takes its own.
    const auto cfg = Settings();
    if (!cfg) return;
    const bool bConsole = !cfg->_isLogRDConsoleSinkDisabled();
    // A log file deleted since its request is made again before the run's
    // lines reach it; the line that says so follows the backlog.
    std::shared_ptr<LogRec> renewed;
    if (cfg->_isLogRDFileSinkEnabled()) {
        if (const auto txt = FwRuntimeConfig::_RenewGoneLogFile()) {
            renewed = std::make_shared<LogRec>(
                FmtTxt(EFwTxtID::eVLogAPI_VPrint_FmtStr_03, LogUtil::GetLogTimestamp(), compactName(ELogType::WNG)) +
                    " " + *txt,
                vlogapi::GetColor(ELogType::WNG), ELRType::LR_FREE);
        }
    }
    LogRecList withRenewed;
    if (renewed) {
        withRenewed.reserve(backlog_.size() + 1);
        withRenewed.assign(backlog_.begin(), backlog_.end());
        withRenewed.push_back(renewed);
    }
    const LogRecList& backlog = renewed ? withRenewed : backlog_;
    const auto fc = cfg->_isLogRDFileSinkEnabled() ? cfg->_rdFileSinkConfig() : nullptr;
    const auto tc = cfg->_isLogRDTcpSinkEnabled() ? cfg->_rdTcpSinkConfig() : nullptr;
    const bool bTcp = cfg->_isLogRDTcpSinkEnabled();
    auto tl = bTcp ? MakeListener(tc) : nullptr;

    SvcLock lk(l_);
    if (bConsole) as_.push_back(std::make_shared<ConsoleSink>(bHLEnabled_));
    if (cfg->_isLogRDFileSinkEnabled()) {
        const std::shared_ptr<RDFileHandler> h = fc ? fc->pyLogger() : nullptr;
        auto fl = h ? h->logger() : nullptr;
        {
            HostLock q(qm_);
            fl_ = fl;
        }
        // The file's writes go to a thread of its own: no sink waits on the file.
        if (fl) (void)fl->StartThread([this] { FileRoom_(); });
        as_.push_back(std::make_shared<FileSink>(std::move(fl)));
    }
    if (bTcp) {
        ts_ = std::make_shared<TCPSink>(tc ? tc->lineEnding() : std::optional<std::string>());
        tl_ = std::move(tl);
        as_.push_back(ts_);
    }
    for (const auto& s : as_) {
        if (!s->isActiveSink()) {
            for (const auto& r : backlog) {
                if (r) s->AddLR(*r);
            }
            continue;
        }
        const ELRType t = s->Flush(backlog);
        HostLock q(qm_);
        if (isError(t) && !isError(lt_)) lt_ = t;
    }
    if (renewed) renewed->_CleanUp();
    StartWriter_();
}

void SvcLogRD::_EnablePM() {
    BeginStop_();
    SvcLock lk(l_);
    EnablePM_();
}

// ---------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------

bool SvcLogRD::_RunExecutable() {
    // Outside the service lock: the task's state has locks of its own, held
    // by threads that may log.
    const bool bRunning = isRunning();
    if (!bRunning) BeginStop_();
    std::shared_ptr<TCPSink> ts;
    std::shared_ptr<TCPListenerSocket> tl;
    {
        SvcLock lk(l_);
        if (!bRunning) {
            EnablePM_();
            return false;
        }
        const bool bWaiting = ts_ && ts_->_IsAcceptingPeer();
        bool bErr = false;
        {
            HostLock q(qm_);
            bErr = isError(lt_);
        }
        if (bErr || (fa_ && fa_->_CheckAlert())) FlushActive_();
        {
            HostLock q(qm_);
            if (!isFatal(lt_)) lt_ = ELRType::LR_FREE;
        }
        if (bWaiting) {
            ts = ts_;
            tl = tl_;
        }
    }
    if (ts) {
        // One listener for the sink's life; made anew only when it could not
        // be bound before. Peers connecting between cycles wait in its backlog.
        std::string cause;
        if (!tl) {
            const auto cfg = Settings();
            tl = cfg ? MakeListener(cfg->_rdTcpSinkConfig(), &cause) : nullptr;
            SvcLock lk(l_);
            if (!tl_ && !_isInvalid()) tl_ = tl;
        }
        std::shared_ptr<TCPSock> peer;
        bool bListens = false;
        try {
            if (tl) {
                peer = tl->_Listen();
                bListens = tl->_isValid();
            }
        } catch (const std::system_error& e) {
            cause = e.code().message();
            peer.reset();
        } catch (const std::exception& e) {
            cause = e.what();
            peer.reset();
        }
        // Said once when the sink cannot listen, and once when it listens after that.
        if (bListens == bTcpDownSaid_) {
            const auto cfg = Settings();
            const auto tc = cfg ? cfg->_rdTcpSinkConfig() : nullptr;
            const std::string ip = tc ? tc->ip().value_or(std::string("127.0.0.1")) : std::string("None");
            const std::string port = tc && tc->port() ? std::to_string(*tc->port()) : std::string("None");
            if (bListens) {
                vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_SvcLogRD_TID_002, ip, port), true);
            } else if (!cause.empty()) {
                vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_SvcLogRD_TID_001, ip, port, cause), true);
            }
            bTcpDownSaid_ = !bListens && !cause.empty();
        }
        if (peer) {
            SvcLock lk(l_);
            if (ts_ == ts && !_isInvalid()) {
                // What waits goes to the sink's queue before the peer takes it.
                TakeWaiting_(SIZE_MAX);
                ts_->_SetSocket(peer);
                FlushActive_();
            } else {
                peer->_CleanUp();
            }
        }
    }
    return isRunning();
}

bool SvcLogRD::_TearDownExecutable() {
    BeginStop_();
    {
        SvcLock lk(l_);
        EnablePM_();
    }
    return isRunning();
}

// ---------------------------------------------------------------------------
// Queries, text and clean-up
// ---------------------------------------------------------------------------

std::size_t SvcLogRD::_waitingHigh() const {
    HostLock lk(qm_);
    return nHigh_;
}

int SvcLogRD::_roomWaiters() const {
    HostLock lk(qm_);
    return nRoom_;
}

ELRType SvcLogRD::_latchedType() const {
    HostLock lk(qm_);
    return lt_;
}

std::size_t SvcLogRD::_numSinks() const {
    SvcLock lk(l_);
    return as_.size();
}

bool SvcLogRD::_WritesLines() const {
    SvcLock lk(l_);
    return std::any_of(as_.begin(), as_.end(), [](const auto& s_) { return s_->_WritesLines(); });
}

bool SvcLogRD::_isTcpPeerAttached() const {
    SvcLock lk(l_);
    return ts_ && ts_->isActiveSink();
}

std::shared_ptr<FileLogger> SvcLogRD::_fileLogger() const {
    HostLock lk(qm_);
    return fl_;
}

std::optional<std::string> SvcLogRD::_ToString() const {
    if (_isInvalid()) return std::nullopt;
    return _SvcToString(false, FmtTxt(EFwTxtID::eSvcLogRD_ToString_001, kHighlighting ? "True" : "False"));
}

void SvcLogRD::_CleanUp() {
    (void)_SgltnSlot().Withdraw(this);
    StopWriter_();
    EndFileThread_(true);
    std::shared_ptr<TCPListenerSocket> tl;
    {
        SvcLock lk(l_);
        // The agent may still hand records: each is written at once from now on.
        EnablePM_();
        // Counts and tells what the file's thread dropped, and the lines a
        // pipe's reader left in it.
        FlushActive_();
        fa_.reset();
        tl.swap(tl_);
        // The sender's thread ends here: no thread outlives the clean-up.
        if (ts_) ts_->_StopSender();
    }
    // A poll still running keeps the listener until it returns.
    tl.reset();
    AbsFwService::_CleanUp();
}

}  // namespace trte
