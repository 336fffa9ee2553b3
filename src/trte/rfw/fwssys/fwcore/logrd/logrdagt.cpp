#include "trte/rfw/fwssys/fwcore/logrd/logrdagt.hpp"

#include <cstdio>
#include <utility>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

namespace {

SharedSlot<LogRDAgt>& Slot() {
    static auto& s = *new SharedSlot<LogRDAgt>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

EColorCode ColorOf(EColorCode c_) { return isColor(c_) ? c_ : EColorCode::NONE; }

// Vanilla logging's lines go through the agent while it is valid, and to
// vanilla's own console output otherwise. Never throws for a cleaned-up agent.
void InstallLineSink(const std::shared_ptr<LogRDAgt>& agt_) {
    std::weak_ptr<LogRDAgt> w = agt_;
    (void)vlogapi::SetLineSink([w](const std::string& lrec_, EColorCode color_, ELRType logType_) {
        if (auto a = w.lock()) {
            if (a->_TryPutLR(std::make_shared<LogRec>(lrec_, ColorOf(color_), logType_))) return;
        }
        vlogapi::ConsoleLR(lrec_, color_, logType_);
    });
}

}  // namespace

LogRDAgt::LogRDAgt(Key) : bH_(ChkHL_()), cs_(std::make_unique<ConsoleSink>(bH_)) {}

LogRDAgt::~LogRDAgt() = default;

std::shared_ptr<LogRDAgt> LogRDAgt::_GetInstance() {
    if (auto a = Slot().Get()) return a;
    // One creation at a time; a clean-up empties the slot for the next one.
    static auto& creation = *new HostMutex();  // never destroyed: tasks may outlast static clean-up
    HostLock lk(creation);
    if (auto a = Slot().Get()) return a;
    auto a = std::make_shared<LogRDAgt>(Key{});
    (void)Slot().Set(a);
    InstallLineSink(a);
    return a;
}

bool LogRDAgt::ChkHL_(std::optional<bool> bHLEnabled_) {
    if (bHLEnabled_) return *bHLEnabled_;
    return !SystemInfo::_IsPlatformWindows();
}

bool LogRDAgt::IsRteConfigValid_() { return fwsubsysshare::GetRteConfig()->_isValid(); }

void LogRDAgt::DropBacklog_(const LogRecList& backlog_) {
    for (const auto& r : backlog_) {
        if (!r) continue;
        if (const auto t = r->_recType(); t && isError(*t)) {
            std::string line = r->_recToStr().value_or(std::string(CommonDefines::_STR_NONE));
            line += '\n';
            (void)std::fwrite(line.data(), 1, line.size(), stderr);
        }
    }
    (void)std::fflush(stderr);
    for (const auto& r : backlog_) {
        if (r) r->_CleanUp();
    }
}

void LogRDAgt::_PutLR(std::shared_ptr<LogRec> lrec_) {
    if (!_TryPutLR(std::move(lrec_))) throw std::logic_error("log record delivery agent is cleaned up");
}

void LogRDAgt::_PutLR(const std::optional<std::string>& lrec_, EColorCode color_, ELRType logType_) {
    _PutLR(std::make_shared<LogRec>(lrec_.value_or(std::string()), ColorOf(color_), logType_));
}

bool LogRDAgt::_TryPutLR(std::shared_ptr<LogRec> lrec_) {
    if (!lrec_) lrec_ = std::make_shared<LogRec>(std::string());
    // A service is never replaced once set: one that takes records gets them
    // without this lock, so no caller waits on another caller's write.
    if (ILogRDService* const taker = tp_.load(std::memory_order_acquire)) {
        taker->_TakeLR(std::move(lrec_));
        return true;
    }
    std::lock_guard lk(l_);
    if (!bValid_.load(std::memory_order_relaxed)) return false;
    if (a_) {
        if (IsRteConfigValid_()) {
            a_->push_back(std::move(lrec_));
            return true;
        }
        // The configuration turned invalid: collecting ends, the console
        // resumes, and the backlog's errors are not lost without a trace.
        LogRecList dropped = std::move(*a_);
        a_.reset();
        if (!cs_) cs_ = std::make_unique<ConsoleSink>(bH_);
        DropBacklog_(dropped);
    }
    if (s_) {
        s_->_AddLR(*lrec_);
    } else if (cs_) {
        (void)cs_->Flush(*lrec_);
    }
    lrec_->_CleanUp();
    return true;
}

bool LogRDAgt::_WritesLines() const {
    if (ILogRDService* const taker = tp_.load(std::memory_order_acquire)) return taker->_WritesLines();
    std::shared_ptr<ILogRDService> s;
    {
        std::lock_guard lk(l_);
        if (!bValid_.load(std::memory_order_relaxed)) return false;
        if (a_ || (!s_ && cs_)) return true;
        s = s_;
    }
    return s && s->_WritesLines();
}

void LogRDAgt::_AActivate() {
    if (!_isValid()) return;
    std::lock_guard lk(l_);
    if (!bValid_.load(std::memory_order_relaxed) || s_ || a_) return;
    a_.emplace();
    if (cs_) {
        cs_->_CleanUp();
        cs_.reset();
    }
}

void LogRDAgt::_ADeactivate(bool bCSEnabled_, std::optional<bool> bHLEnabled_,
                            std::shared_ptr<ILogRDService> lrds_) {
    if (!_isValid()) return;
    std::lock_guard lk(l_);
    if (!bValid_.load(std::memory_order_relaxed) || s_ || !a_) return;
    const bool bHL = ChkHL_(bHLEnabled_);
    const LogRecList backlog = std::move(*a_);
    a_.reset();
    s_ = std::move(lrds_);
    bH_ = bHL;
    if (s_) {
        s_->_FlushBacklog(backlog, bHL);
        if (s_->_TakesLR()) {
            tk_ = s_;
            tp_.store(tk_.get(), std::memory_order_release);
        }
    } else if (bCSEnabled_) {
        cs_ = std::make_unique<ConsoleSink>(bHL);
        (void)cs_->Flush(backlog);
    } else {
        // A failed start without console: its errors still reach the user.
        DropBacklog_(backlog);
        return;
    }
    for (const auto& r : backlog) {
        if (r) r->_CleanUp();
    }
}

void LogRDAgt::_CleanUp() {
    (void)Slot().ResetIf(this);
    LogRecList kept;
    std::shared_ptr<ILogRDService> s;
    std::unique_ptr<ConsoleSink> cs;
    {
        std::lock_guard lk(l_);
        if (!bValid_.load(std::memory_order_relaxed)) return;
        tp_.store(nullptr, std::memory_order_release);
        bValid_.store(false, std::memory_order_release);
        if (a_) kept = std::move(*a_);
        a_.reset();
        s = std::move(s_);
        cs = std::move(cs_);
    }
    // The service and the console sink are let go, not cleaned up.
    for (const auto& r : kept) {
        if (r) r->_CleanUp();
    }
}

}  // namespace trte
