#pragma once

// Log sinks: a bounded queue of log records and the three outputs that write
// them (console, file logger, one TCP peer). A sink takes no lock and must
// not be used by two threads at once: its owner serialises every call.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"

namespace trte {

class FileLogger;
class TCPSock;

// A list of records handed over as a whole (oldest first).
using LogRecList = std::vector<std::shared_ptr<LogRec>>;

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
    // None once cleaned up.
    std::optional<std::size_t> capacity() const { return c_; }
    // True when the next record would push the oldest one out.
    bool isFull() const { return d_ && c_ && d_->size() >= *c_; }

    // Queues a copy of the record's text, colour and type, read now; a full
    // queue drops its oldest record. Nothing once cleaned up.
    void AddLR(const LogRec& logRec_);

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
    // End of each pass of a valid sink.
    virtual void _OnFlushEnd() {}

private:
    using Queue = std::deque<std::unique_ptr<LogRec>>;

    static std::unique_ptr<LogRec> Copy_(const LogRec& logRec_);
    void Push_(Queue& q_, std::unique_ptr<LogRec> rec_) const;

    std::optional<std::size_t> c_;  // capacity
    std::optional<Queue> d_;        // none once cleaned up
};

// Standard output, one line per record, coloured when highlighting is on.
class ConsoleSink : public LogSinkBase {
public:
    explicit ConsoleSink(bool bHLEnabled_ = true);

    bool isHighLightingEnabled() const override { return bH_.value_or(false); }
    void _CleanUp() override;

protected:
    bool _FlushLR(const LogRec& logRec_) override;
    // One flush of standard output per pass.
    void _OnFlushEnd() override;

private:
    std::optional<bool> bH_;
};

// The file logger's info(); the logger belongs to its creator.
class FileSink : public LogSinkBase {
public:
    // A null logger gives a sink that is not valid but counts as active.
    explicit FileSink(std::shared_ptr<FileLogger> pyLogger_);

    bool isValidSink() const override { return _IsValidSink() && l_ != nullptr; }
    void _CleanUp() override;

protected:
    bool _FlushLR(const LogRec& logRec_) override;
    // The logger writes its buffer once per pass.
    void _OnFlushEnd() override;

private:
    std::shared_ptr<FileLogger> l_;
};

// One TCP peer; each record goes out as a line with the sink's terminator.
class TCPSink : public LogSinkBase {
public:
    explicit TCPSink(std::optional<std::string> terminator_ = std::nullopt);

    // Valid, with a connection that reports connected.
    bool isActiveSink() const override;
    void _CleanUp() override;

    std::optional<std::string> _ip() const;
    std::optional<std::int64_t> _port() const;
    std::optional<std::string> _peerIP() const;
    std::optional<std::int64_t> _peerPort() const;

    // Cleans up the connection held so far, then holds socket_ (null
    // detaches).
    void _SetSocket(std::shared_ptr<TCPSock> socket_);

protected:
    // A failed send closes and drops the connection.
    bool _FlushLR(const LogRec& logRec_) override;

private:
    std::shared_ptr<TCPSock> s_;
    std::optional<std::string> t_;
};

}  // namespace trte
