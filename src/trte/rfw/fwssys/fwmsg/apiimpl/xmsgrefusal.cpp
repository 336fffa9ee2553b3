#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <unordered_map>
#include <utility>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"

namespace trte::xmsgrefusal {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

std::atomic<Clock> gClock{nullptr};

TimePoint Now() {
    if (const auto fn = gClock.load(std::memory_order_acquire)) return fn();
    return std::chrono::steady_clock::now();
}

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
        std::size_t h = std::hash<std::int64_t>{}(c.rcv);
        const auto mix = [&h](std::size_t v_) { h ^= v_ + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(static_cast<std::size_t>(c.tid));
        mix(c.why ? static_cast<std::size_t>(*c.why) + 1 : 0);
        mix(c.rcvForm);
        mix(std::hash<const AbsCoreTask*>{}(k_.snd));
        return h;
    }
};

struct Entry {
    TimePoint saidAt;
    std::int64_t nUnsaid = 0;  // refusals counted since the line said last
};

using Causes = std::unordered_map<Key, Entry, KeyHash>;

// A sender's fold line: the refusals of causes it could not keep.
struct Fold {
    bool bSaid = false;
    TimePoint saidAt;
    std::int64_t nUnsaid = 0;  // folded since the fold line said last
};

using Folds = std::unordered_map<const AbsCoreTask*, Fold>;

// The causes this thread's senders said in the life cycle lc.
struct Said {
    std::uint64_t lc = 0;
    Causes causes;
    Folds folds;
    std::int64_t nFoldsUnsaid = 0;  // the folds' nUnsaid, added up
    std::size_t pruneAt = kPruneFrom;
    // With kMostKept kept: the next look for room, not before.
    TimePoint nextFullScan{};
    // The cause counted last, asked first, as a retry asks it again; null
    // once the table drops anything.
    Causes::value_type* last = nullptr;

    void Reset(std::uint64_t lc_) {
        causes.clear();
        folds.clear();
        nFoldsUnsaid = 0;
        pruneAt = kPruneFrom;
        nextFullScan = {};
        last = nullptr;
        lc = lc_;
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
                folds[e_.first.snd].nUnsaid += e_.second.nUnsaid;
                nFoldsUnsaid += e_.second.nUnsaid;
                return true;
            });
        }
        pruneAt = std::clamp(2 * causes.size(), kPruneFrom, kMostKept);
        last = nullptr;
    }

    // Counts one refusal in snd_'s fold line; said when none was said in the
    // last kRepeatAfter.
    Verdict CountFolded(const AbsCoreTask* snd_, TimePoint now_) {
        Fold& f = folds[snd_];
        if (!f.bSaid || now_ - f.saidAt >= kRepeatAfter) {
            const Verdict v{.bSay = true, .n = 1, .nFolded = f.nUnsaid};
            nFoldsUnsaid -= f.nUnsaid;
            f = Fold{.bSaid = true, .saidAt = now_, .nUnsaid = 0};
            return v;
        }
        ++f.nUnsaid;
        ++nFoldsUnsaid;
        return {};
    }

    // snd_'s fold line holds refusals and may be said now.
    bool FoldDue(const AbsCoreTask* snd_, TimePoint now_) const {
        if (nFoldsUnsaid == 0) return false;
        const auto it = folds.find(snd_);
        if (it == folds.end() || it->second.nUnsaid == 0) return false;
        return !it->second.bSaid || now_ - it->second.saidAt >= kRepeatAfter;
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
        } else {
            const std::size_t n = s.causes.size();
            if (n >= s.pruneAt && (n < kMostKept || now >= s.nextFullScan)) s.Prune(now);
            // No room: counted in the fold line.
            if (s.causes.size() >= kMostKept) return s.CountFolded(run, now);
            s.last = &*s.causes.emplace(std::move(k), Entry{.saidAt = now}).first;
            return {.bSay = true};
        }
        s.last = at;
    }
    Entry& e = at->second;
    if (now - e.saidAt >= kRepeatAfter) {
        const Verdict v{.bSay = true, .n = e.nUnsaid + 1};
        e.saidAt = now;
        e.nUnsaid = 0;
        return v;
    }
    // Held back; a fold line that is due is said with it instead.
    if (s.FoldDue(run, now)) return s.CountFolded(run, now);
    ++e.nUnsaid;
    return {};
}

void _RunEnded() noexcept {
    Said& s = tlsSaid;
    if (s.causes.empty() && s.folds.empty()) return;
    const AbsCoreTask* const run = RunningTaskMark::Current();
    const auto over = [run](const AbsCoreTask* snd_) { return snd_ != nullptr && snd_ != run; };
    std::erase_if(s.causes, [&](const auto& e_) { return over(e_.first.snd); });
    std::erase_if(s.folds, [&](const auto& f_) {
        if (!over(f_.first)) return false;
        s.nFoldsUnsaid -= f_.second.nUnsaid;
        return true;
    });
    s.last = nullptr;
}

void _SetClockForTests(Clock fn_) { gClock.store(fn_, std::memory_order_release); }

void _ForgetForTests() { tlsSaid = Said{}; }

std::size_t _KeptForTests() { return tlsSaid.causes.size(); }

std::int64_t _HeldForTests() {
    std::int64_t n = tlsSaid.nFoldsUnsaid;
    for (const auto& [k, e] : tlsSaid.causes) n += e.nUnsaid;
    return n;
}

}  // namespace trte::xmsgrefusal
