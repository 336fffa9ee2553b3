#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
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

// The text and code of a refusal not said, kept for a last line.
struct Unsaid {
    bool bHas = false;
    std::string text;
    EFwErrorCode ec{};
};

Unsaid UnsaidOf(const Cause& c_, const TextOf& text_) { return {.bHas = true, .text = text_(), .ec = c_.ec}; }

struct Entry {
    TimePoint saidAt;
    std::int64_t nUnsaid = 0;  // refusals counted since the line said last
    Unsaid unsaid;             // one of them, while there are any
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
    Unsaid unsaid;                                    // one of them, while there are any

    bool MayLine(TimePoint now_) const { return nLines < kLinesPerSecond || now_ - lines[head] >= kRepeatAfter; }
    // The fold line holds refusals and may be said.
    bool FoldDue(TimePoint now_) const { return nFolded > 0 && (!bFoldSaid || now_ - foldAt >= kRepeatAfter); }
    void Lined(TimePoint now_) {
        lines[head] = now_;
        head = (head + 1) % kLinesPerSecond;
        nLines = std::min(nLines + 1, kLinesPerSecond);
    }
    void Folded(const Cause& c_, std::int64_t n_, Unsaid&& u_) {
        if (!unsaid.bHas) unsaid = std::move(u_);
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
            for (auto it = causes.begin(); it != causes.end();) {
                if (now_ - it->second.saidAt < kStaleAfter) {
                    ++it;
                    continue;
                }
                if (it->second.nUnsaid > 0)
                    SenderOf(it->first.snd).Folded(it->first.cause, it->second.nUnsaid, std::move(it->second.unsaid));
                it = causes.erase(it);
            }
        }
        pruneAt = std::clamp(2 * causes.size(), kPruneFrom, kMostKept);
        last = nullptr;
    }

    // Folds one refusal of cause_ into s_'s fold line, with the held_
    // refusals of its cause before it (one of them u_); the line is said
    // when none was said in the last kRepeatAfter, with the text of this
    // refusal and the count of the others.
    static Verdict Fold(Sender& s_, const Cause& cause_, std::int64_t held_, Unsaid&& u_, TimePoint now_,
                        const TextOf& text_) {
        if (held_ > 0) s_.Folded(cause_, held_, std::move(u_));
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
            s_.unsaid = {};
            // A large set goes with its buckets; a small one keeps them.
            if (s_.rcvs.bucket_count() > kPruneFrom)
                s_.rcvs = {};
            else
                s_.rcvs.clear();
            return v;
        }
        s_.Folded(cause_, 1, s_.unsaid.bHas ? Unsaid{} : UnsaidOf(cause_, text_));
        return {};
    }

    // The last line of sender snd_: all its causes held back folded into
    // its fold line, said with the count of all it holds. None when it
    // holds nothing. Its causes stay as said.
    std::optional<Last> TakeLast(const AbsCoreTask* snd_) {
        Sender* f = nullptr;
        if (const auto it = senders.find(snd_); it != senders.end()) f = &it->second;
        for (auto& [k, e] : causes) {
            if (k.snd != snd_ || e.nUnsaid == 0) continue;
            if (f == nullptr) f = &SenderOf(snd_);
            f->Folded(k.cause, e.nUnsaid, std::move(e.unsaid));
            e.nUnsaid = 0;
            e.unsaid = {};
        }
        if (f == nullptr || f->nFolded == 0) return std::nullopt;
        Last l{.text = std::move(f->unsaid.text),
               .ec = f->unsaid.ec,
               .v = {.bSay = true,
                     .n = 1,
                     .bFold = true,
                     .bLast = true,
                     .nFolded = f->nFolded - 1,
                     .nReceivers = f->rcvs.size(),
                     .bMoreReceivers = f->bMoreRcvs}};
        f->nFolded = 0;
        f->bMoreRcvs = false;
        f->rcvs = {};
        f->unsaid = {};
        return l;
    }
};

// The causes of the tasks that run on this thread: the thread's own.
thread_local Said tlsSaid;

// The causes of a thread as a sender itself, under m, which only the thread
// and the join take, nothing else held: each thread's registered for the
// join while it lives; what one held when it ended waits for the join.
struct ThreadSaid;
struct ThreadsSaid {
    std::mutex m;
    std::vector<ThreadSaid*> live;                        // guarded by m
    std::vector<std::pair<std::uint64_t, Last>> ended;  // by life cycle; guarded by m
};
ThreadsSaid& Threads() {
    static ThreadsSaid& t = *new ThreadsSaid();
    return t;
}

struct ThreadSaid {
    std::mutex m;
    Said said;  // guarded by m

    ThreadSaid() {
        ThreadsSaid& t = Threads();
        std::lock_guard lk(t.m);
        t.live.push_back(this);
    }
    ~ThreadSaid() {
        ThreadsSaid& t = Threads();
        std::lock_guard lk(t.m);
        std::erase(t.live, this);
        std::lock_guard lm(m);
        try {
            if (auto l = said.TakeLast(nullptr)) t.ended.emplace_back(said.lc, std::move(*l));
        } catch (...) {
            // Out of memory at the thread's end: the count is lost.
        }
    }
    ThreadSaid(const ThreadSaid&) = delete;
    ThreadSaid& operator=(const ThreadSaid&) = delete;
};

thread_local ThreadSaid tlsThreadSaid;

}  // namespace

namespace {

Verdict CountIn(Said& s, const AbsCoreTask* run, std::uint64_t lc, const Cause& cause_, const TextOf& text_) {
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
            const bool bLine = !snd.FoldDue(now) && snd.MayLine(now);
            const std::size_t n = s.causes.size();
            if (n >= s.pruneAt && (n < kMostKept || now >= s.nextFullScan)) s.Prune(now);
            // No room: folded, not kept.
            if (s.causes.size() >= kMostKept) return Said::Fold(snd, cause_, 0, {}, now, text_);
            s.last = &*s.causes.emplace(std::move(k), Entry{.saidAt = now, .nUnsaid = 0, .unsaid = {}}).first;
            // Folded: kept as said now, its refusals in the fold line.
            if (!bLine) return Said::Fold(snd, cause_, 0, {}, now, text_);
            snd.Lined(now);
            return {.bSay = true};
        }
    }
    Entry& e = at->second;
    if (now - e.saidAt < kRepeatAfter) {
        if (e.nUnsaid++ == 0) e.unsaid = UnsaidOf(cause_, text_);
        return {};
    }
    Sender& snd = s.SenderOf(run);
    if (!snd.FoldDue(now) && snd.MayLine(now)) {
        const Verdict v{.bSay = true, .n = e.nUnsaid + 1};
        e.saidAt = now;
        e.nUnsaid = 0;
        e.unsaid = {};
        snd.Lined(now);
        return v;
    }
    // Due, with a fold line due before it or no line left in this second:
    // folded with what it held back, kept as said now.
    const std::int64_t held = e.nUnsaid;
    Unsaid u = std::exchange(e.unsaid, {});
    e.saidAt = now;
    e.nUnsaid = 0;
    return Said::Fold(snd, cause_, held, std::move(u), now, text_);
}

}  // namespace

Verdict Count(const Cause& cause_, TextOf text_) {
    const AbsCoreTask* const run = RunningTaskMark::Current();
    if (run != nullptr) {
        const std::uint64_t tabled = run->_tabledBy();
        return CountIn(tlsSaid, run, tabled != 0 ? tabled : taskmngr::LiveSerialNow(), cause_, text_);
    }
    ThreadSaid& t = tlsThreadSaid;
    std::lock_guard lk(t.m);
    return CountIn(t.said, nullptr, taskmngr::LiveSerialNow(), cause_, text_);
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
        if (v_.nFolded == 0 && !v_.bLast) return FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_051, text_, kLinesPerSecond);
        const std::string rcvs = v_.bMoreReceivers ? FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_052, v_.nReceivers)
                                                   : std::to_string(v_.nReceivers);
        return FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_050, text_, v_.nFolded, rcvs);
    }
    return v_.n > 1 ? FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_047, text_, v_.n) : std::move(text_);
}

std::vector<Last> _RunEnded(const AbsCoreTask* resumed_) {
    Said& s = tlsSaid;
    if (s.causes.empty() && s.senders.empty()) return {};
    const auto over = [resumed_](const AbsCoreTask* snd_) { return snd_ != resumed_; };
    std::vector<const AbsCoreTask*> ended;
    for (const auto& [k, e] : s.causes)
        if (e.nUnsaid > 0 && over(k.snd)) ended.push_back(k.snd);
    for (const auto& [snd, f] : s.senders)
        if (f.nFolded > 0 && over(snd)) ended.push_back(snd);
    std::sort(ended.begin(), ended.end());
    ended.erase(std::unique(ended.begin(), ended.end()), ended.end());
    std::vector<Last> lasts;
    for (const AbsCoreTask* snd : ended)
        if (auto l = s.TakeLast(snd)) lasts.push_back(std::move(*l));
    std::erase_if(s.causes, [&](const auto& e_) { return over(e_.first.snd); });
    std::erase_if(s.senders, [&](const auto& f_) { return over(f_.first); });
    s.last = nullptr;
    s.lastSnd = nullptr;
    return lasts;
}

std::vector<Last> _Joined() {
    // The life cycle that ends, whose task manager may be gone already.
    const std::uint64_t lc = taskmngr::LastSerialNow();
    std::vector<Last> lasts;
    ThreadsSaid& t = Threads();
    std::lock_guard lk(t.m);
    for (ThreadSaid* ts : t.live) {
        std::lock_guard lm(ts->m);
        if (ts->said.lc != lc) continue;
        if (auto l = ts->said.TakeLast(nullptr)) lasts.push_back(std::move(*l));
    }
    for (auto& [elc, l] : t.ended)
        if (elc == lc) lasts.push_back(std::move(l));
    t.ended.clear();
    return lasts;
}

void _SetClockForTests(Clock fn_) { gClock.store(fn_, std::memory_order_release); }

namespace {
// The calling thread's table as a sender, with its lock when it has one.
template <class Fn>
auto WithMine(Fn&& fn_) {
    if (RunningTaskMark::Current() != nullptr) return fn_(tlsSaid);
    std::lock_guard lk(tlsThreadSaid.m);
    return fn_(tlsThreadSaid.said);
}
}  // namespace

void _ForgetForTests() {
    WithMine([](Said& s_) {
        s_ = Said{};
        return 0;
    });
}

std::size_t _KeptForTests() {
    return WithMine([](Said& s_) { return s_.causes.size(); });
}

std::int64_t _HeldForTests() {
    return WithMine([](Said& s_) {
        std::int64_t n = 0;
        for (const auto& [k, e] : s_.causes) n += e.nUnsaid;
        for (const auto& [k, f] : s_.senders) n += f.nFolded;
        return n;
    });
}

}  // namespace trte::xmsgrefusal
