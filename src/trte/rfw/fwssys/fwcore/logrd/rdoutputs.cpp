#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/tcpsock.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

std::string TextOf(const LogRec& r_) { return r_._recToStr().value_or(std::string(CommonDefines::_STR_NONE)); }

void NoteError(const LogRec& r_, ELRType& res_) {
    if (const auto t = r_._recType(); t && isError(*t)) res_ = *t;
}

struct DropCounts {
    std::atomic<std::int64_t> console{0}, file{0}, tcp{0};
};
DropCounts& Drops() {
    static auto& d = *new DropCounts();  // never destroyed: tasks may outlast static clean-up
    return d;
}

}  // namespace

namespace logsinkdrops {

LogSinkDrops Get() {
    auto& d = Drops();
    return {.console = d.console.load(), .file = d.file.load(), .tcp = d.tcp.load()};
}

void Reset() {
    auto& d = Drops();
    d.console.store(0);
    d.file.store(0);
    d.tcp.store(0);
}

void Add(ELogSinkKind kind_, std::int64_t n_) {
    auto& d = Drops();
    switch (kind_) {
        case ELogSinkKind::eConsole:
            d.console.fetch_add(n_);
            break;
        case ELogSinkKind::eFile:
            d.file.fetch_add(n_);
            break;
        case ELogSinkKind::eTcp:
            d.tcp.fetch_add(n_);
            break;
        case ELogSinkKind::eOther:
            break;
    }
}

}  // namespace logsinkdrops

// ---------------------------------------------------------------------------
// TCPLineSender

namespace {

StepPauseHook<>& SendHook() {
    static StepPauseHook<> h;
    return h;
}

StepPauseHook<>& SentHook() {
    static StepPauseHook<> h;
    return h;
}

}  // namespace

void TCPSink::_SetSendHookForTests(void (*fn_)()) { SendHook().Install(fn_); }
void TCPSink::_SetSentHookForTests(void (*fn_)()) { SentHook().Install(fn_); }

// The sender thread of one TCP connection: sends the records it is handed,
// in order, each with the line ending, in batches of at most kBATCH_BYTES,
// each batch bounded by the socket's send bound. A line is the peer's once
// the peer's system acknowledged every byte of it; until then the sender
// keeps its bytes. A failed send, or a connection the peer reset meanwhile,
// drops the peer: the connection is reset, so nothing more of it reaches the
// peer, and the lines it did not acknowledge whole, with those not sent yet,
// are kept for the sink to take back. The sink's owner pushes; only the
// sender thread uses the socket until it has ended. The thread holds the
// sender, so a thread that outlives the stop's bound never sees it freed.
class TCPLineSender : public std::enable_shared_from_this<TCPLineSender> {
public:
    using Line = std::shared_ptr<const LogRec>;
    static constexpr std::size_t kBATCH_BYTES = 64 * 1024;
    // Longest wait of the stop for what the sender still holds, sent and
    // acknowledged.
    static constexpr std::chrono::milliseconds kSTOP_BOUND{1000};
    // How often a sender with nothing to send asks after the acknowledgement
    // of what it sent.
    static constexpr std::chrono::milliseconds kACK_POLL{20};

    TCPLineSender(std::shared_ptr<TCPSock> sock_, std::optional<std::string> terminator_, std::size_t capacity_)
        : s_(std::move(sock_)), t_(std::move(terminator_)), cap_(capacity_), bound_(s_->_sendTimeout()) {}
    TCPLineSender(const TCPLineSender&) = delete;
    TCPLineSender& operator=(const TCPLineSender&) = delete;

    // False when no thread could be started (the sender counts as gone).
    bool Start() {
        try {
            th_ = PyThread::Create([self = shared_from_this()] { self->Run_(); }, "TrteTcpSinkTx");
            th_->Start();
            return true;
        } catch (const std::exception&) {
            th_.reset();
            HostLock lk(m_);
            bGone_ = true;
            return false;
        }
    }
    // False (nothing taken) once the peer was dropped or the sender stopped,
    // and while the queue is full.
    bool Push(Line line_) {
        HostLock lk(m_);
        if (bGone_ || bStop_ || q_.size() >= cap_) return false;
        q_.push_back(std::move(line_));
        return true;
    }
    void Wake() { cv_.notify_one(); }
    bool isGone() const {
        HostLock lk(m_);
        return bGone_;
    }
    // Ends the thread; with bDrain_ what is queued is sent and acknowledged
    // first, within kSTOP_BOUND. Answers the records the peer did not get,
    // oldest first; whether the peer was dropped for taking nothing within
    // the send bound; whether it took any batch.
    struct End {
        std::deque<Line> left;
        bool bStalled = false;
        bool bSent = false;
    };
    End Stop(bool bDrain_) {
        {
            HostLock lk(m_);
            bStop_ = true;
            bDrain_ = bDrain_ && !bGone_;
            if (!bDrain_) bAbort_ = true;
        }
        cv_.notify_one();
        if (th_) {
            // Each send is bounded, and so is the thread's end.
            (void)th_->Join(kSTOP_BOUND + bound_ + std::chrono::seconds(1));
            th_.reset();
        }
        HostLock lk(m_);
        End e{.left = std::move(left_), .bStalled = bStalled_, .bSent = bSent_};
        for (auto& l : q_) e.left.push_back(std::move(l));
        q_.clear();
        left_.clear();
        return e;
    }

private:
    using Clock = std::chrono::steady_clock;

    // A batch the system took: its bytes, where each of its lines ends in
    // them, and where it starts in the connection's stream.
    struct Flight {
        std::string bytes;
        std::vector<std::size_t> ends;
        std::uint64_t at = 0;
    };

    void Run_() {
        std::optional<Clock::time_point> stopEnd;
        for (;;) {
            std::string bytes;
            std::vector<std::size_t> ends;  // where each line of the batch ends in bytes
            {
                HostLock lk(m_);
                const auto ready = [&]() TRTE_REQUIRES(m_) {
                    return bAbort_ || !q_.empty() || (bStop_ && fl_.empty());
                };
                if (fl_.empty()) {
                    // No bound needed: a push or the stop wakes it.
                    lk.Wait(cv_, ready);
                } else {
                    (void)lk.WaitFor(cv_, kACK_POLL, ready);
                }
                if (bAbort_) break;
                if (bStop_ && !stopEnd) stopEnd = Clock::now() + kSTOP_BOUND;
                if (bStop_ && q_.empty() && fl_.empty()) break;  // all sent and acknowledged
                while (!q_.empty()) {
                    std::string l = TCPSock::_Terminated(TextOf(*q_.front()), t_);
                    if (!bytes.empty() && bytes.size() + l.size() > kBATCH_BYTES) break;
                    bytes += l;
                    ends.push_back(bytes.size());
                    q_.pop_front();
                }
            }
            if (bytes.empty()) {
                // Nothing to send: what went out waits for its acknowledgement,
                // once stopped within the stop's bound.
                Trim_();
                if (!fl_.empty() && (PeerReset_() || (stopEnd && Clock::now() >= *stopEnd))) {
                    Drop_();
                    return;
                }
                continue;
            }
            const auto bound = bound_;
            if (stopEnd) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*stopEnd - Clock::now());
                s_->_SetSendTimeout(std::clamp(left, std::chrono::milliseconds(1), bound));
            }
            (void)SendHook().Run();
            const auto t0 = Clock::now();
            std::size_t sent = 0;
            const bool bOk = s_->_Send(bytes, std::nullopt, &sent);
            const bool bSlow = Clock::now() - t0 >= bound;
            (void)SentHook().Run();
            fl_.push_back(Flight{.bytes = std::move(bytes), .ends = std::move(ends), .at = out_});
            out_ += sent;
            if (bOk) {
                Trim_();
                HostLock lk(m_);
                bSent_ = true;
                continue;
            }
            {
                HostLock lk(m_);
                bStalled_ = !stopEnd && bSlow;
            }
            Drop_();
            return;
        }
        // Stopped: what the peer acknowledged is its own.
        if (!fl_.empty()) {
            auto left = Unacked_();
            HostLock lk(m_);
            left_ = std::move(left);
        }
        s_->_Close();
    }

    // Sender thread. Lets go of what the peer acknowledged whole.
    void Trim_() {
        if (const auto u = s_->_Unacked()) acked_ = std::max(acked_, out_ - std::min<std::uint64_t>(*u, out_));
        while (!fl_.empty() && fl_.front().at + fl_.front().bytes.size() <= acked_) fl_.pop_front();
    }
    // Sender thread. Whether the peer reset the connection (an error or a
    // hang-up waits on the socket).
    bool PeerReset_() const {
        const auto h = s_->_socket();
        const int fd = h ? h->fd() : -1;
        if (fd < 0) return true;
        pollfd p{fd, 0, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
    }
    // Sender thread. Resets the connection; answers the lines the peer did
    // not acknowledge whole, oldest first, as the text that went out.
    std::deque<Line> Unacked_() {
        s_->_Abort();
        Trim_();
        std::deque<Line> left;
        for (const auto& f : fl_) {
            std::size_t start = 0;
            for (const std::size_t e : f.ends) {
                if (f.at + e > acked_) {
                    left.push_back(
                        std::make_shared<const LogRec>(f.bytes.substr(start, e - start), EColorCode::NONE, ELRType::LR_FREE));
                }
                start = e;
            }
        }
        fl_.clear();
        return left;
    }
    // Sender thread. Drops the peer: what it did not acknowledge and what
    // waits are kept, in order.
    void Drop_() {
        std::deque<Line> left = Unacked_();
        HostLock lk(m_);
        bGone_ = true;
        for (auto& l : q_) left.push_back(std::move(l));
        q_.clear();
        left_ = std::move(left);
    }

    const std::shared_ptr<TCPSock> s_;
    const std::optional<std::string> t_;
    const std::size_t cap_;
    const std::chrono::milliseconds bound_;  // the socket's send bound when the sender was made
    std::shared_ptr<PyThread> th_;  // owner's thread only
    std::deque<Flight> fl_;         // sender thread only: sent, not yet acknowledged whole
    std::uint64_t out_ = 0;         // sender thread only: bytes the system took
    std::uint64_t acked_ = 0;       // sender thread only: of them, acknowledged
    mutable HostMutex m_;
    std::condition_variable cv_;
    std::deque<Line> q_ TRTE_GUARDED_BY(m_);
    std::deque<Line> left_ TRTE_GUARDED_BY(m_);  // not got by the peer
    bool bStop_ TRTE_GUARDED_BY(m_) = false;
    bool bAbort_ TRTE_GUARDED_BY(m_) = false;
    bool bGone_ TRTE_GUARDED_BY(m_) = false;
    bool bStalled_ TRTE_GUARDED_BY(m_) = false;
    bool bSent_ TRTE_GUARDED_BY(m_) = false;
};

// ---------------------------------------------------------------------------
// LogSinkBase

LogSinkBase::LogSinkBase(std::size_t capacity_) : c_(capacity_), d_(Queue{}) {}

LogSinkBase::~LogSinkBase() = default;

std::shared_ptr<const LogRec> LogSinkBase::Copy_(const LogRec& logRec_) {
    return std::make_shared<const LogRec>(TextOf(logRec_), logRec_._recColor().value_or(EColorCode::NONE),
                                          logRec_._recType().value_or(ELRType::LR_FREE));
}

void LogSinkBase::_CountDrops(std::int64_t n_) {
    if (n_ <= 0) return;
    nDrop_ += n_;
    logsinkdrops::Add(_kind(), n_);
}

void LogSinkBase::_KeepNone() {
    bKeepNone_ = true;
    if (!d_) return;
    _CountDrops(static_cast<std::int64_t>(d_->size()));
    d_->clear();
}

void LogSinkBase::Push_(Queue& q_, std::shared_ptr<const LogRec> rec_) {
    const std::size_t cap = bKeepNone_ ? 0 : c_.value_or(0);
    if (cap == 0) {
        _CountDrops(1);
        return;
    }
    std::int64_t n = 0;
    while (q_.size() >= cap) {
        q_.pop_front();
        ++n;
    }
    _CountDrops(n);
    q_.push_back(std::move(rec_));
}

void LogSinkBase::AddLR(const LogRec& logRec_) {
    if (!d_) return;
    Push_(*d_, Copy_(logRec_));
}

void LogSinkBase::_Requeue(std::vector<std::shared_ptr<const LogRec>> older_) {
    if (!d_ || older_.empty()) return;
    Queue q;
    for (auto& r : older_) Push_(q, std::move(r));
    for (auto& r : *d_) Push_(q, std::move(r));
    *d_ = std::move(q);
}

void LogSinkBase::AddTextLR(std::shared_ptr<const LogRec> textRec_) {
    if (!d_ || !textRec_) return;
    Push_(*d_, std::move(textRec_));
}

// Writes recs_ in order until the sink refuses one; that one and those after
// it are queued again (keep_ makes the queued form of an entry) in place of
// what was added while this pass wrote, which counts as dropped.
template <class List, class Keep>
ELRType LogSinkBase::FlushInOrder_(List& recs_, Keep keep_) {
    ELRType res = ELRType::LR_FREE;
    _OnFlushBegin();
    for (std::size_t i = 0; i < recs_.size(); ++i) {
        if (!recs_[i]) continue;
        NoteError(*recs_[i], res);
        if (_FlushLR(*recs_[i])) continue;
        if (d_) {
            Queue rest;
            for (std::size_t j = i; j < recs_.size(); ++j) {
                if (recs_[j]) Push_(rest, keep_(recs_[j]));
            }
            _CountDrops(static_cast<std::int64_t>(d_->size()));
            *d_ = std::move(rest);
        }
        break;
    }
    if (d_) _OnFlushEnd();
    return res;
}

ELRType LogSinkBase::Flush() {
    if (!d_) return ELRType::LR_FREE;
    Queue batch;
    batch.swap(*d_);
    return FlushInOrder_(batch, [](std::shared_ptr<const LogRec>& r_) { return std::move(r_); });
}

ELRType LogSinkBase::Flush(const LogRecList& backlog_) {
    if (!d_) return ELRType::LR_FREE;
    return FlushInOrder_(backlog_, [](const std::shared_ptr<LogRec>& r_) { return Copy_(*r_); });
}

ELRType LogSinkBase::Flush(const LogRec& logRec_) {
    ELRType res = ELRType::LR_FREE;
    if (!d_) return res;
    _OnFlushBegin();
    NoteError(logRec_, res);
    (void)_FlushLR(logRec_);
    if (d_) _OnFlushEnd();
    return res;
}

std::string LogSinkBase::_ColorText(const std::string& txt_, EColorCode color_, bool bAddEnd_) {
    const std::string_view seq = code(color_);
    if (seq.empty()) return txt_;
    std::string out(seq);
    out += txt_;
    if (!isEnd(color_) && bAddEnd_) out += code(EColorCode::END);
    return out;
}

void LogSinkBase::_CleanUp() {
    if (!d_) return;
    d_->clear();
    d_.reset();
    c_.reset();
}

// ---------------------------------------------------------------------------
// ConsoleSink

ConsoleSink::ConsoleSink(bool bHLEnabled_) : bH_(bHLEnabled_) {}

void ConsoleSink::_OnFlushBegin() { bTty_ = bH_.value_or(false) && ::isatty(STDOUT_FILENO) == 1; }

bool ConsoleSink::_FlushLR(const LogRec& logRec_) {
    std::string line = TextOf(logRec_);
    const auto color = logRec_._recColor();
    if (bTty_ && bH_.value_or(false) && color && isColor(*color)) line = _ColorText(line, *color);
    line += '\n';
    // One write per line keeps lines of other writers apart.
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    return true;
}

void ConsoleSink::_OnFlushEnd() { (void)std::fflush(stdout); }

void ConsoleSink::_CleanUp() {
    if (!isValidSink()) return;
    bH_.reset();
    LogSinkBase::_CleanUp();
}

// ---------------------------------------------------------------------------
// FileSink

FileSink::FileSink(std::shared_ptr<FileLogger> pyLogger_) : l_(std::move(pyLogger_)) {}

bool FileSink::_FlushLR(const LogRec& logRec_) {
    if (!isValidSink()) return false;
    // A rendered line is written as it is stored, without a copy; a text
    // that ends in a line feed gets no second one.
    const auto put = [this](std::string_view t_) {
        if (!t_.empty() && t_.back() == '\n') t_.remove_suffix(1);
        l_->info(t_);
    };
    if (const std::string* t = logRec_._recText()) {
        put(*t);
    } else {
        put(TextOf(logRec_));
    }
    return true;
}

void FileSink::_OnFlushEnd() {
    if (!l_) return;
    const auto loss = l_->FlushLines();
    _CountDrops(loss.lines);
    // Told once until a pass writes all its lines; a pass with nothing to
    // write changes nothing.
    if (loss.lines == 0) {
        if (loss.written > 0 && !loss.stalled) bRefused_ = false;
        return;
    }
    if (!bRefused_) {
        // Straight to the console: a log call here would come back to this sink.
        const std::int64_t sec = loss.stallSec != 0 ? loss.stallSec : FileLogger::kSTALL_BOUND.count();
        const std::string txt =
            loss.error != EAGAIN ? FmtTxt(EFwTxtID::eLogMsg_FileSink_TID_001, l_->path(), std::strerror(loss.error))
            : loss.interrupted   ? FmtTxt(EFwTxtID::eLogMsg_FileSink_TID_005, l_->path())
            : loss.atStop        ? FmtTxt(EFwTxtID::eLogMsg_FileSink_TID_003, l_->path(), FileLogger::kSTOP_BOUND.count())
            : loss.held          ? FmtTxt(EFwTxtID::eLogMsg_FileSink_TID_006, l_->path(), sec)
            : loss.stopWaited    ? FmtTxt(EFwTxtID::eLogMsg_FileSink_TID_004, l_->path(), sec)
                                 : FmtTxt(EFwTxtID::eLogMsg_FileSink_TID_002, l_->path(), sec);
        vlogapi::ConsoleLR(FmtTxt(EFwTxtID::eVLogAPI_VPrint_FmtStr_03, LogUtil::GetLogTimestamp(),
                                  compactName(ELogType::ERR)) + " " + txt,
                           EColorCode::RED, ELRType::LR_ERR);
    }
    bRefused_ = true;
}

void FileSink::_CleanUp() {
    if (!isValidSink()) return;
    l_.reset();
    LogSinkBase::_CleanUp();
}

// ---------------------------------------------------------------------------
// TCPSink

TCPSink::TCPSink(std::optional<std::string> terminator_) : t_(std::move(terminator_)) {}

TCPSink::~TCPSink() { EndSender_(false); }

bool TCPSink::isActiveSink() const { return _IsValidSink() && s_ && s_->_isConnected() && tx_ && !tx_->isGone(); }

bool TCPSink::_FlushLR(const LogRec& logRec_) {
    if (!isActiveSink()) return false;
    return tx_->Push(std::make_shared<const LogRec>(TextOf(logRec_), logRec_._recColor().value_or(EColorCode::NONE),
                                                    logRec_._recType().value_or(ELRType::LR_FREE)));
}

void TCPSink::_OnFlushEnd() {
    if (tx_) tx_->Wake();
}

void TCPSink::EndSender_(bool bDrain_) {
    if (!tx_) return;
    auto end = tx_->Stop(bDrain_);
    tx_.reset();
    if (end.bStalled) {
        pause_ = (end.bSent || pause_.count() == 0) ? kSTALL_PAUSE : std::min(pause_ * 2, kMAX_STALL_PAUSE);
        pauseEnd_ = std::chrono::steady_clock::now() + pause_;
    } else if (end.bSent) {
        pause_ = std::chrono::milliseconds(0);
    }
    // What the peer did not get waits for the next one, before the newer records.
    _Requeue(std::vector<std::shared_ptr<const LogRec>>(std::make_move_iterator(end.left.begin()),
                                                        std::make_move_iterator(end.left.end())));
}

bool TCPSink::_IsAcceptingPeer() {
    if (!_IsValidSink() || bEnded_) return false;
    if (tx_ && !tx_->isGone()) return false;
    if (s_) {
        EndSender_(false);
        s_->_CleanUp();
        s_.reset();
    }
    return std::chrono::steady_clock::now() >= pauseEnd_;
}

void TCPSink::_StopSender() {
    EndSender_(true);
    bEnded_ = true;
    _KeepNone();
}

void TCPSink::_CleanUp() {
    if (!isValidSink()) return;
    EndSender_(true);
    if (s_) {
        s_->_CleanUp();
        s_.reset();
        t_.reset();
    }
    LogSinkBase::_CleanUp();
}

std::optional<std::string> TCPSink::_ip() const { return isActiveSink() ? s_->_ip() : std::nullopt; }
std::optional<std::int64_t> TCPSink::_port() const { return isActiveSink() ? s_->_port() : std::nullopt; }
std::optional<std::string> TCPSink::_peerIP() const { return isActiveSink() ? s_->_peerIP() : std::nullopt; }
std::optional<std::int64_t> TCPSink::_peerPort() const { return isActiveSink() ? s_->_peerPort() : std::nullopt; }

void TCPSink::_SetSocket(std::shared_ptr<TCPSock> socket_) {
    EndSender_(false);
    if (s_) s_->_CleanUp();
    s_ = std::move(socket_);
    if (!s_ || !s_->_isConnected()) return;
    tx_ = std::make_shared<TCPLineSender>(s_, t_, kSENDER_CAPACITY);
    (void)tx_->Start();  // a sender without a thread counts as gone
}

}  // namespace trte
