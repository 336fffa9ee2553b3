#pragma once

// Log sinks: a bounded queue of log records and the three outputs that write
// them (console, file logger, one TCP peer). A sink takes no lock and must
// not be used by two threads at once: its owner serialises every call. The
// TCP sink hands its lines to a sender thread of its own, so no write of a
// sink waits on the peer; the file sink's logger has a writer thread of its
// own once its owner starts it, so no write waits on the file either.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"

namespace trte {

class FileLogger;
class TCPSock;
class TCPLineSender;

// A list of records handed over as a whole (oldest first).
using LogRecList = std::vector<std::shared_ptr<LogRec>>;

// Records the sinks of the current run dropped, by sink kind: pushed out of
// a full queue, or lines a TCP sender could not hand to its peer. Any thread.
struct LogSinkDrops {
    std::int64_t console = 0;
    std::int64_t file = 0;
    std::int64_t tcp = 0;
    std::int64_t total() const { return console + file + tcp; }
};
enum class ELogSinkKind { eOther, eConsole, eFile, eTcp };
namespace logsinkdrops {
LogSinkDrops Get();
// Starts the counts of a new run.
void Reset();
void Add(ELogSinkKind kind_, std::int64_t n_);
}  // namespace logsinkdrops

class LogSinkBase {
public:
    static constexpr std::size_t kDEFAULT_CAPACITY = 1000;

    explicit LogSinkBase(std::size_t capacity_ = kDEFAULT_CAPACITY);
    virtual ~LogSinkBase();
    LogSinkBase(const LogSinkBase&) = delete;
    LogSinkBase& operator=(const LogSinkBase&) = delete;

    virtual bool isValidSink() const { return _IsValidSink(); }
    virtual bool isActiveSink() const { return _IsValidSink(); }
    virtual bool isHighLightingEnabled() const { return false; }
    // True when a line handed to the sink now is written out.
    virtual bool _WritesLines() const { return isActiveSink(); }
    // None once cleaned up.
    std::optional<std::size_t> capacity() const { return c_; }
    // True when the next record would push the oldest one out.
    bool isFull() const { return d_ && c_ && d_->size() >= *c_; }

    // Queues a copy of the record's text, colour and type, read now; a full
    // queue drops its oldest record. Nothing once cleaned up.
    void AddLR(const LogRec& logRec_);
    // As AddLR for a text record that nobody changes any more: the record is
    // shared, not copied (one rendered line for every sink).
    void AddTextLR(std::shared_ptr<const LogRec> textRec_);
    // Records this sink dropped so far.
    std::int64_t _droppedCount() const { return nDrop_; }

    // Each form answers the type of the last error or fatal record of the
    // pass (LR_FREE when there is none) and writes nothing once cleaned up.
    // Writes the sink's queue; a failed write puts that record and the rest
    // back into the queue.
    ELRType Flush();
    // Writes the list; a failed write makes that record and the rest of the
    // list the sink's queue, dropping what it held.
    ELRType Flush(const LogRecList& backlog_);
    // Writes this one record; a failed write is ignored, it is never queued.
    ELRType Flush(const LogRec& logRec_);

    // txt_ framed by the colour's sequence and, unless color_ is END or
    // bAddEnd_ is false, the reset sequence; unchanged for NONE.
    static std::string _ColorText(const std::string& txt_, EColorCode color_, bool bAddEnd_ = true);

    bool _IsValidSink() const { return d_.has_value(); }
    // Releases what the sink holds; invalid for good afterwards.
    virtual void _CleanUp();

protected:
    // Writes one record; true when it was delivered.
    virtual bool _FlushLR(const LogRec& /*logRec_*/) { return false; }
    // Start and end of each pass of a valid sink.
    virtual void _OnFlushBegin() {}
    virtual void _OnFlushEnd() {}
    // Kind under which the drops of this sink are counted for the run.
    virtual ELogSinkKind _kind() const { return ELogSinkKind::eOther; }
    void _CountDrops(std::int64_t n_);
    // From now on the sink keeps no record: those it holds, and each one
    // handed to it later, count as dropped.
    void _KeepNone();
    // Puts older_ (oldest first) before the queued records; beyond the
    // capacity the oldest are dropped.
    void _Requeue(std::vector<std::shared_ptr<const LogRec>> older_);

private:
    using Queue = std::deque<std::shared_ptr<const LogRec>>;

    static std::shared_ptr<const LogRec> Copy_(const LogRec& logRec_);
    void Push_(Queue& q_, std::shared_ptr<const LogRec> rec_);
    template <class List, class Keep>
    ELRType FlushInOrder_(List& recs_, Keep keep_);

    std::optional<std::size_t> c_;  // capacity
    std::optional<Queue> d_;        // none once cleaned up
    std::int64_t nDrop_ = 0;
    bool bKeepNone_ = false;
};

// Standard output, one line per record, coloured when highlighting is on and
// standard output is a terminal (asked at each pass): redirected output and
// pipes get plain lines.
class ConsoleSink : public LogSinkBase {
public:
    explicit ConsoleSink(bool bHLEnabled_ = true);

    bool isHighLightingEnabled() const override { return bH_.value_or(false); }
    void _CleanUp() override;

protected:
    bool _FlushLR(const LogRec& logRec_) override;
    void _OnFlushBegin() override;
    // One flush of standard output per pass.
    void _OnFlushEnd() override;
    ELogSinkKind _kind() const override { return ELogSinkKind::eConsole; }

private:
    std::optional<bool> bH_;
    bool bTty_ = false;
};

// The file logger's info(), one line per record (a line feed that ends the
// record's text is dropped: the logger adds its own); the logger belongs to
// its creator. The log-delivery service's file sink. Lines the file refuses
// count as the sink's drops; a refusal is told on the console once, with the
// file's path and what happened, until a pass writes all its lines again.
// With the logger's writer thread a pass hands the lines over, and tells
// what the thread dropped since the last pass.
class FileSink : public LogSinkBase {
public:
    // A null logger gives a sink that is not valid but counts as active.
    explicit FileSink(std::shared_ptr<FileLogger> pyLogger_);

    bool isValidSink() const override { return _IsValidSink() && l_ != nullptr; }
    // Not while the file refuses: its last pass lost lines.
    bool _WritesLines() const override { return isValidSink() && !bRefused_; }
    void _CleanUp() override;

protected:
    bool _FlushLR(const LogRec& logRec_) override;
    // The logger writes its buffer once per pass.
    void _OnFlushEnd() override;
    ELogSinkKind _kind() const override { return ELogSinkKind::eFile; }

private:
    std::shared_ptr<FileLogger> l_;
    bool bRefused_ = false;  // told, and no pass wrote all its lines since
};

// One TCP peer; each record goes out as a line with the sink's terminator.
// The lines go to the peer through a sender thread with a bounded queue of
// its own: a write hands the line over and never waits on the peer. A line
// is the peer's once the peer's system acknowledged all its bytes. A peer
// that does not take a batch within the send bound, or whose connection
// fails or was reset, is dropped by the sender: the connection is reset, and
// the lines the peer did not acknowledge whole go back to the front of the
// sink's queue for the next peer. After a peer dropped for not taking a
// batch no new peer is taken for a pause that doubles with each further such
// drop (up to kMAX_STALL_PAUSE) and starts again from kSTALL_PAUSE once a
// peer took a batch.
class TCPSink : public LogSinkBase {
public:
    // Lines the sender holds at most; past them a write is refused, so the
    // line stays in the sink's own queue.
    static constexpr std::size_t kSENDER_CAPACITY = 1000;
    static constexpr std::chrono::milliseconds kSTALL_PAUSE{1000};
    static constexpr std::chrono::milliseconds kMAX_STALL_PAUSE{8000};

    explicit TCPSink(std::optional<std::string> terminator_ = std::nullopt);
    ~TCPSink() override;

    // Valid, with a peer its sender has not dropped.
    bool isActiveSink() const override;
    void _CleanUp() override;

    // Owner's thread. True when a new peer may be attached now: none is
    // attached (a dropped one is let go here) and no pause after a stalled
    // peer is running.
    bool _IsAcceptingPeer();
    // Any thread. While installed, fn_ runs on a sender's thread before each
    // send, under none of its locks (a test holds the sender there); null
    // removes it.
    static void _SetSendHookForTests(void (*fn_)());
    // Any thread. As _SetSendHookForTests, after each send, before the sender
    // asks what the peer acknowledged.
    static void _SetSentHookForTests(void (*fn_)());
    // Owner's thread. Ends the sender for good: what it holds goes out, and
    // is acknowledged, within the stop's bound, then the connection is
    // closed, and no peer is taken afterwards. The lines no peer got, and
    // every line written afterwards, count as dropped.
    void _StopSender();

    std::optional<std::string> _ip() const;
    std::optional<std::int64_t> _port() const;
    std::optional<std::string> _peerIP() const;
    std::optional<std::int64_t> _peerPort() const;

    // Cleans up the connection held so far, then holds socket_ (null
    // detaches) and starts a sender for it.
    void _SetSocket(std::shared_ptr<TCPSock> socket_);

protected:
    // Hands the line to the sender; false (the line stays queued) when the
    // peer was dropped or the sender's queue is full.
    bool _FlushLR(const LogRec& logRec_) override;
    // Wakes the sender once per pass.
    void _OnFlushEnd() override;
    ELogSinkKind _kind() const override { return ELogSinkKind::eTcp; }

private:
    // Ends and lets go of the sender; notes a stall pause when it dropped its peer for not reading.
    void EndSender_(bool bDrain_);

    std::shared_ptr<TCPSock> s_;
    std::optional<std::string> t_;
    std::shared_ptr<TCPLineSender> tx_;
    std::chrono::steady_clock::time_point pauseEnd_{};
    std::chrono::milliseconds pause_{0};  // the last stall pause; 0 after a peer that read
    bool bEnded_ = false;                 // the sender was stopped for good
};

}  // namespace trte
