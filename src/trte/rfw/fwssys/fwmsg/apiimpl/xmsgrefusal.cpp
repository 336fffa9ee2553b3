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
        mix(static_cast<std::size_t>(c.ec));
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

// The causes this thread's senders said in the life cycle lc.
struct Said {
    std::uint64_t lc = 0;
    Causes causes;
    std::size_t pruneAt = kPruneFrom;
    // The cause counted last, asked first, as a retry asks it again; null
    // once the table drops anything.
    Causes::value_type* last = nullptr;

    void Reset(std::uint64_t lc_) {
        causes.clear();
        pruneAt = kPruneFrom;
        last = nullptr;
        lc = lc_;
    }

    // Keeps the table within kMostKept, each step only while the one before
    // left too many.
    void Prune(TimePoint now_) {
        const auto aged = [now_](const Causes::value_type& e_) { return now_ - e_.second.saidAt >= kRepeatAfter; };
        // Said long enough ago with nothing held back: as if never said.
        std::erase_if(causes, [&](const auto& e_) { return aged(e_) && e_.second.nUnsaid == 0; });
        // The refusals held back since a line a second ago or more go in no line.
        if (causes.size() >= kPruneFrom / 2) std::erase_if(causes, aged);
        // All said within the second: those with nothing held back are said
        // again as new; past them, the refusals held back go in no line.
        if (causes.size() > kMostKept / 2) std::erase_if(causes, [](const auto& e_) { return e_.second.nUnsaid == 0; });
        if (causes.size() > kMostKept / 2) causes.clear();
        pruneAt = std::max(kPruneFrom, 2 * causes.size());
        last = nullptr;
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
    bool bNew = false;
    if (at == nullptr || at->first.snd != run || !(at->first.cause == cause_)) {
        if (s.causes.size() >= s.pruneAt) s.Prune(now);
        const auto r = s.causes.try_emplace(Key{run, cause_});
        at = &*r.first;
        bNew = r.second;
        s.last = at;
    }
    Entry& e = at->second;
    if (bNew || now - e.saidAt >= kRepeatAfter) {
        const Verdict v{.bSay = true, .n = e.nUnsaid + 1};
        e.saidAt = now;
        e.nUnsaid = 0;
        return v;
    }
    ++e.nUnsaid;
    return {};
}

void _RunEnded() noexcept {
    Said& s = tlsSaid;
    if (s.causes.empty()) return;
    const AbsCoreTask* const run = RunningTaskMark::Current();
    std::erase_if(s.causes, [run](const auto& e_) { return e_.first.snd != nullptr && e_.first.snd != run; });
    s.last = nullptr;
}

void _SetClockForTests(Clock fn_) { gClock.store(fn_, std::memory_order_release); }

void _ForgetForTests() { tlsSaid = Said{}; }

std::size_t _KeptForTests() { return tlsSaid.causes.size(); }

}  // namespace trte::xmsgrefusal
