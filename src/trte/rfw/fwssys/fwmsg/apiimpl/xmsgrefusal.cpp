#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte::xmsgrefusal {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

std::atomic<Clock> gClock{nullptr};

TimePoint Now() {
    if (const auto fn = gClock.load(std::memory_order_acquire)) return fn();
    return std::chrono::steady_clock::now();
}

void Mix(std::size_t& h_, std::size_t v_) { h_ ^= v_ + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2); }

// A cause of one sender of the thread: the task it runs, null for the
// thread itself. By the task object, not its UID, which the task loses
// once the stop lets go of it; the run holds the object, and its causes go
// when the run ends (_RunEnded), so no later object is taken for it.
struct Key {
    const AbsCoreTask* snd = nullptr;
    Cause cause;
    friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
    std::size_t operator()(const Key& k_) const noexcept {
        const Cause& c = k_.cause;
        std::size_t h = c.bNamesRcv ? std::hash<std::int64_t>{}(c.rcv) : 0;
        Mix(h, static_cast<std::size_t>(c.tid));
        Mix(h, c.why ? static_cast<std::size_t>(*c.why) + 1 : 0);
        Mix(h, c.bNamesRcv ? c.rcvForm + 1U : 0U);
        Mix(h, std::hash<const AbsCoreTask*>{}(k_.snd));
        return h;
    }
};

struct Entry {
    TimePoint saidAt;
    std::int64_t nUnsaid = 0;  // refusals counted since the line said last
};

using Causes = std::unordered_map<Key, Entry, KeyHash>;

// A receiver as a fold line counts it.
struct Receiver {
    std::uint8_t form = 0;
    std::int64_t rcv = 0;
    friend bool operator==(const Receiver&, const Receiver&) = default;
};
struct ReceiverHash {
    std::size_t operator()(const Receiver& r_) const noexcept {
        std::size_t h = std::hash<std::int64_t>{}(r_.rcv);
        Mix(h, r_.form);
        return h;
    }
};

// One sender's lines: when it said its last kLinesPerSecond, and its fold
// line with the refusals folded since it was said last.
struct Sender {
    std::array<TimePoint, kLinesPerSecond> lines{};
    std::size_t head = 0;  // the next to write; once all are written, the oldest
    std::size_t nLines = 0;
    bool bFoldSaid = false;
    TimePoint foldAt;
    std::int64_t nFolded = 0;
    std::unordered_set<Receiver, ReceiverHash> rcvs;  // those of the refusals folded
    bool bMoreRcvs = false;                           // past kMostFoldReceivers

    bool MayLine(TimePoint now_) const { return nLines < kLinesPerSecond || now_ - lines[head] >= kRepeatAfter; }
    // The fold line holds refusals and may be said.
    bool FoldDue(TimePoint now_) const { return nFolded > 0 && (!bFoldSaid || now_ - foldAt >= kRepeatAfter); }
    void Lined(TimePoint now_) {
        lines[head] = now_;
        head = (head + 1) % kLinesPerSecond;
        nLines = std::min(nLines + 1, kLinesPerSecond);
    }
    void Folded(const Cause& c_, std::int64_t n_) {
        nFolded += n_;
        if (bMoreRcvs) return;
        if (rcvs.size() < kMostFoldReceivers)
            rcvs.insert(Receiver{.form = c_.rcvForm, .rcv = c_.rcv});
        else
            bMoreRcvs = !rcvs.contains(Receiver{.form = c_.rcvForm, .rcv = c_.rcv});
    }
};

using Senders = std::unordered_map<const AbsCoreTask*, Sender>;

// The causes this thread's senders said in the life cycle lc.
struct Said {
    std::uint64_t lc = 0;
    Causes causes;
    Senders senders;
    std::size_t pruneAt = kPruneFrom;
    // With kMostKept kept: the next look for room, not before.
    TimePoint nextFullScan{};
    // The cause counted last, asked first, as a retry asks it again; null
    // once the table drops anything.
    Causes::value_type* last = nullptr;
    // The sender asked last; null once one is dropped.
    Senders::value_type* lastSnd = nullptr;

    void Reset(std::uint64_t lc_) {
        causes.clear();
        senders.clear();
        pruneAt = kPruneFrom;
        nextFullScan = {};
        last = nullptr;
        lastSnd = nullptr;
        lc = lc_;
    }

    Sender& SenderOf(const AbsCoreTask* snd_) {
        if (lastSnd == nullptr || lastSnd->first != snd_) lastSnd = &*senders.try_emplace(snd_).first;
        return lastSnd->second;
    }

    // Keeps the table within kMostKept, making room where it can. Nothing
    // counted is lost: a cause dropped with refusals held back gives them to
    // its sender's fold line.
    void Prune(TimePoint now_) {
        // At the bound, looked at again only after kFullScanEvery.
        if (causes.size() >= kMostKept) nextFullScan = now_ + kFullScanEvery;
        // Said long enough ago with nothing held back: as if never said.
        std::erase_if(causes, [now_](const auto& e_) {
            return now_ - e_.second.saidAt >= kRepeatAfter && e_.second.nUnsaid == 0;
        });
        if (causes.size() >= kMostKept) {
            std::erase_if(causes, [&](const auto& e_) {
                if (now_ - e_.second.saidAt < kStaleAfter) return false;
                SenderOf(e_.first.snd).Folded(e_.first.cause, e_.second.nUnsaid);
                return true;
            });
        }
        pruneAt = std::clamp(2 * causes.size(), kPruneFrom, kMostKept);
        last = nullptr;
    }

    // Folds one refusal of cause_ into s_'s fold line, with the held_
    // refusals of its cause before it; the line is said when none was said
    // in the last kRepeatAfter, with the text of this refusal and the count
    // of the others.
    static Verdict Fold(Sender& s_, const Cause& cause_, std::int64_t held_, TimePoint now_) {
        if (held_ > 0) s_.Folded(cause_, held_);
        if (!s_.bFoldSaid || now_ - s_.foldAt >= kRepeatAfter) {
            const Verdict v{.bSay = true,
                            .n = 1,
                            .bFold = true,
                            .nFolded = s_.nFolded,
                            .nReceivers = s_.rcvs.size(),
                            .bMoreReceivers = s_.bMoreRcvs};
            s_.bFoldSaid = true;
            s_.foldAt = now_;
            s_.nFolded = 0;
            s_.bMoreRcvs = false;
            // A large set goes with its buckets; a small one keeps them.
            if (s_.rcvs.bucket_count() > kPruneFrom)
                s_.rcvs = {};
            else
                s_.rcvs.clear();
            return v;
        }
        s_.Folded(cause_, 1);
        return {};
    }
};

thread_local Said tlsSaid;

}  // namespace

Verdict Count(const Cause& cause_) {
    const AbsCoreTask* const run = RunningTaskMark::Current();
    const std::uint64_t tabled = run != nullptr ? run->_tabledBy() : 0;
    const std::uint64_t lc = tabled != 0 ? tabled : taskmngr::LiveSerialNow();
    Said& s = tlsSaid;
    if (s.lc != lc) s.Reset(lc);
    const TimePoint now = Now();
    Causes::value_type* at = s.last;
    if (at == nullptr || at->first.snd != run || !(at->first.cause == cause_)) {
        Key k{run, cause_};
        if (const auto it = s.causes.find(k); it != s.causes.end()) {
            at = &*it;
            s.last = at;
        } else {
            Sender& snd = s.SenderOf(run);
            if (snd.FoldDue(now) || !snd.MayLine(now)) return Said::Fold(snd, cause_, 0, now);
            const std::size_t n = s.causes.size();
            if (n >= s.pruneAt && (n < kMostKept || now >= s.nextFullScan)) s.Prune(now);
            // No room: folded.
            if (s.causes.size() >= kMostKept) return Said::Fold(snd, cause_, 0, now);
            s.last = &*s.causes.emplace(std::move(k), Entry{.saidAt = now}).first;
            snd.Lined(now);
            return {.bSay = true};
        }
    }
    Entry& e = at->second;
    if (now - e.saidAt < kRepeatAfter) {
        ++e.nUnsaid;
        return {};
    }
    Sender& snd = s.SenderOf(run);
    if (!snd.FoldDue(now) && snd.MayLine(now)) {
        const Verdict v{.bSay = true, .n = e.nUnsaid + 1};
        e.saidAt = now;
        e.nUnsaid = 0;
        snd.Lined(now);
        return v;
    }
    // Due, with a fold line due before it or no line left in this second:
    // folded with what it held back.
    const std::int64_t held = e.nUnsaid;
    s.causes.erase(s.causes.find(at->first));
    s.last = nullptr;
    return Said::Fold(snd, cause_, held, now);
}

bool NamesReceiver(EFwTxtID tid_) {
    switch (tid_) {
        case EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_002:
        case EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_014:
        case EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_015:
        case EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_032:
        case EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_039:
        case EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_044:
        case EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_046:
            return false;
        default:
            return true;
    }
}

std::string LineText(std::string text_, const Verdict& v_) {
    if (v_.bFold) {
        if (v_.nFolded == 0) return FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_051, text_, kLinesPerSecond);
        const std::string rcvs = v_.bMoreReceivers ? FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_052, v_.nReceivers)
                                                   : std::to_string(v_.nReceivers);
        return FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_050, text_, v_.nFolded, rcvs);
    }
    return v_.n > 1 ? FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_047, text_, v_.n) : std::move(text_);
}

void _RunEnded() noexcept {
    Said& s = tlsSaid;
    if (s.causes.empty() && s.senders.empty()) return;
    const AbsCoreTask* const run = RunningTaskMark::Current();
    const auto over = [run](const AbsCoreTask* snd_) { return snd_ != nullptr && snd_ != run; };
    std::erase_if(s.causes, [&](const auto& e_) { return over(e_.first.snd); });
    std::erase_if(s.senders, [&](const auto& f_) { return over(f_.first); });
    s.last = nullptr;
    s.lastSnd = nullptr;
}

void _SetClockForTests(Clock fn_) { gClock.store(fn_, std::memory_order_release); }

void _ForgetForTests() { tlsSaid = Said{}; }

std::size_t _KeptForTests() { return tlsSaid.causes.size(); }

std::int64_t _HeldForTests() {
    std::int64_t n = 0;
    for (const auto& [k, e] : tlsSaid.causes) n += e.nUnsaid;
    for (const auto& [k, f] : tlsSaid.senders) n += f.nFolded;
    return n;
}

}  // namespace trte::xmsgrefusal
