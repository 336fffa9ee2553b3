// Dispatcher, its lines for the receivers that sends find stopping: each
// named once a second at most, the messages that found it so counted.

#include <atomic>

#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

using ClockFn = std::chrono::steady_clock::time_point (*)();

// Holds null until a clock is set, and storing null again brings back the steady clock, as Now()
// tests for it.
std::atomic<ClockFn>& TestClock() {
    static std::atomic<ClockFn> c{nullptr};
    return c;
}

// Shared by the line said at once and the one said later, so both carry the same code for a kind.
EFwErrorCode CodeOf(svcdisp_detail::StopLines::Kind k_) {
    return k_ == svcdisp_detail::StopLines::Kind::eRefused ? EFwErrorCode::UE_00152 : EFwErrorCode::UE_00151;
}

std::string UidOr(const std::optional<std::int64_t>& u_) { return u_ ? std::to_string(*u_) : std::string("None"); }

}  // namespace

void SvcDispatcher::_SetClockForTests(std::chrono::steady_clock::time_point (*fn_)()) {
    TestClock().store(fn_, std::memory_order_release);
}

namespace svcdisp_detail {

StopLines::TimePoint StopLines::Now() {
    // Loaded once into fn, so a store between the test and the call cannot make it call null.
    if (const auto fn = TestClock().load(std::memory_order_acquire)) return fn();
    return std::chrono::steady_clock::now();
}

void StopLines::Found(Kind k_, std::int64_t tid_, const std::shared_ptr<IFwMesg>& msg_, TimePoint now_,
                      SvcDispatcher::CodedLines& out_) {
    // The live serial is part of the key: the same task id found under another serial gets an
    // entry and a count of its own.
    const Key key{.tid = tid_, .lc = taskmngr::LiveSerialNow(), .k = k_};
    auto it = rcvs_.find(key);
    // Only a receiver without an entry meets the limit; one already kept goes on counting in its
    // own entry when the map is full.
    if (it == rcvs_.end()) {
        // No room: counted in the fold line, said when it is due.
        if (rcvs_.size() >= kMostKept) {
            ++fold_.n;
            fold_.lastUid = msg_ ? msg_->uniqueID() : std::nullopt;
            if (fold_.Due(now_)) SayFold_(now_, out_);
            return;
        }
        it = rcvs_.emplace(key, Said{}).first;
    }
    Said& s = it->second;
    // Counted before the due test, so n includes this message: after two held back, a third that
    // is due is said with 3, while a lone one keeps the plain text.
    ++s.n;
    if (!s.Due(now_)) {
        s.lastUid = msg_ ? msg_->uniqueID() : std::nullopt;
        return;
    }
    // Its line with this message, counting those held back before it.
    std::string text = FmtTxt(k_ == Kind::eRefused ? EFwTxtID::eLogMsg_SvcDispatcher_TID_013
                                                   : EFwTxtID::eLogMsg_SvcDispatcher_TID_002,
                              tid_, HdrText(msg_), UidText(msg_));
    if (s.n > 1) text = FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_021, text, s.n);
    out_.emplace_back(CodeOf(k_), std::move(text));
    s.bSaid = true;
    s.at = now_;
    s.n = 0;
    s.lastUid.reset();
}

// Names only the last held message's id, since the messages themselves are not kept. Callers check
// that n is above zero.
void StopLines::SayHeld_(const Key& k_, Said& s_, TimePoint now_, SvcDispatcher::CodedLines& out_) {
    out_.emplace_back(CodeOf(k_.k), FmtTxt(k_.k == Kind::eRefused ? EFwTxtID::eLogMsg_SvcDispatcher_TID_023
                                                                    : EFwTxtID::eLogMsg_SvcDispatcher_TID_022,
                                           k_.tid, s_.n, UidOr(s_.lastUid)));
    s_.bSaid = true;
    s_.at = now_;
    s_.n = 0;
    s_.lastUid.reset();
}

void StopLines::SayFold_(TimePoint now_, SvcDispatcher::CodedLines& out_) {
    // One code for the line, as fold_ counts both kinds together.
    out_.emplace_back(EFwErrorCode::UE_00151,
                      FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_024, kMostKept, fold_.n, UidOr(fold_.lastUid)));
    fold_.bSaid = true;
    fold_.at = now_;
    fold_.n = 0;
    fold_.lastUid.reset();
}

// A due entry with held messages is said and its time restarts; a due one with none is erased,
// which makes room for receivers that would otherwise be folded.
void StopLines::SayDue(TimePoint now_, SvcDispatcher::CodedLines& out_) {
    for (auto it = rcvs_.begin(); it != rcvs_.end();) {
        if (!it->second.Due(now_)) {
            ++it;
        } else if (it->second.n > 0) {
            SayHeld_(it->first, it->second, now_, out_);
            ++it;
        } else {
            it = rcvs_.erase(it);
        }
    }
    if (fold_.n > 0 && fold_.Due(now_)) SayFold_(now_, out_);
}

// Says what is held without asking whether it is due, then forgets every receiver and the fold's
// last time.
void StopLines::SayAll(SvcDispatcher::CodedLines& out_) {
    const TimePoint now = Now();
    for (auto& [k, s] : rcvs_) {
        if (s.n > 0) SayHeld_(k, s, now, out_);
    }
    rcvs_.clear();
    if (fold_.n > 0) SayFold_(now, out_);
    fold_ = Said{};
}

}  // namespace svcdisp_detail

}  // namespace trte
