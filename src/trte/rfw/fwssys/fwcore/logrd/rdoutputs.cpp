#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"

#include <cstdio>
#include <utility>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/tcpsock.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"

namespace trte {

namespace {

std::string TextOf(const LogRec& r_) { return r_._recToStr().value_or(std::string(CommonDefines::_STR_NONE)); }

void NoteError(const LogRec& r_, ELRType& res_) {
    if (const auto t = r_._recType(); t && isError(*t)) res_ = *t;
}

}  // namespace

// ---------------------------------------------------------------------------
// LogSinkBase

LogSinkBase::LogSinkBase(std::size_t capacity_) : c_(capacity_), d_(Queue{}) {}

LogSinkBase::~LogSinkBase() = default;

std::unique_ptr<LogRec> LogSinkBase::Copy_(const LogRec& logRec_) {
    return std::make_unique<LogRec>(TextOf(logRec_), logRec_._recColor().value_or(EColorCode::NONE),
                                    logRec_._recType().value_or(ELRType::LR_FREE));
}

void LogSinkBase::Push_(Queue& q_, std::unique_ptr<LogRec> rec_) const {
    const std::size_t cap = c_.value_or(0);
    if (cap == 0) return;
    while (q_.size() >= cap) q_.pop_front();
    q_.push_back(std::move(rec_));
}

void LogSinkBase::AddLR(const LogRec& logRec_) {
    if (!d_) return;
    auto rec = Copy_(logRec_);
    Push_(*d_, std::move(rec));
}

ELRType LogSinkBase::Flush() {
    ELRType res = ELRType::LR_FREE;
    if (!d_) return res;
    Queue batch;
    batch.swap(*d_);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        NoteError(*batch[i], res);
        if (_FlushLR(*batch[i])) continue;
        if (d_) {
            Queue rest;
            for (std::size_t j = i; j < batch.size(); ++j) Push_(rest, std::move(batch[j]));
            *d_ = std::move(rest);
        }
        break;
    }
    if (d_) _OnFlushEnd();
    return res;
}

ELRType LogSinkBase::Flush(const LogRecList& backlog_) {
    ELRType res = ELRType::LR_FREE;
    if (!d_) return res;
    for (std::size_t i = 0; i < backlog_.size(); ++i) {
        if (!backlog_[i]) continue;
        NoteError(*backlog_[i], res);
        if (_FlushLR(*backlog_[i])) continue;
        if (d_) {
            Queue rest;
            for (std::size_t j = i; j < backlog_.size(); ++j) {
                if (backlog_[j]) Push_(rest, Copy_(*backlog_[j]));
            }
            *d_ = std::move(rest);
        }
        break;
    }
    if (d_) _OnFlushEnd();
    return res;
}

ELRType LogSinkBase::Flush(const LogRec& logRec_) {
    ELRType res = ELRType::LR_FREE;
    if (!d_) return res;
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

bool ConsoleSink::_FlushLR(const LogRec& logRec_) {
    std::string line = TextOf(logRec_);
    const auto color = logRec_._recColor();
    if (bH_.value_or(false) && color && isColor(*color)) line = _ColorText(line, *color);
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
    l_->info(TextOf(logRec_));
    return true;
}

void FileSink::_OnFlushEnd() {
    if (l_) (void)l_->Flush();
}

void FileSink::_CleanUp() {
    if (!isValidSink()) return;
    l_.reset();
    LogSinkBase::_CleanUp();
}

// ---------------------------------------------------------------------------
// TCPSink

TCPSink::TCPSink(std::optional<std::string> terminator_) : t_(std::move(terminator_)) {}

bool TCPSink::isActiveSink() const { return _IsValidSink() && s_ && s_->_isConnected(); }

bool TCPSink::_FlushLR(const LogRec& logRec_) {
    if (!isActiveSink()) return false;
    if (s_->_Send(TextOf(logRec_), t_)) return true;
    s_->_Close();
    s_.reset();
    return false;
}

void TCPSink::_CleanUp() {
    if (!isValidSink()) return;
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
    if (s_) s_->_CleanUp();
    s_ = std::move(socket_);
}

}  // namespace trte
