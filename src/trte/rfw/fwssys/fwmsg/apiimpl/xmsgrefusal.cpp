#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <unordered_map>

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
// once the stop lets go of it.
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

// Past this many causes, the ones said long enough ago with nothing unsaid
// are dropped: they are said again at once, as a new one.
constexpr std::size_t kPruneFrom = 1024;

// The causes this thread's senders said in the life cycle lc.
struct Said {
    std::uint64_t lc = 0;
    std::unordered_map<Key, Entry, KeyHash> causes;
    std::size_t pruneAt = kPruneFrom;

    void Prune(TimePoint now_) {
        std::erase_if(causes, [now_](const auto& e_) {
            return e_.second.nUnsaid == 0 && now_ - e_.second.saidAt >= kRepeatAfter;
        });
        pruneAt = std::max(kPruneFrom, 2 * causes.size());
    }
};

thread_local Said tlsSaid;

}  // namespace

Verdict Count(const Cause& cause_) {
    const AbsCoreTask* const run = RunningTaskMark::Current();
    const std::uint64_t tabled = run != nullptr ? run->_tabledBy() : 0;
    const std::uint64_t lc = tabled != 0 ? tabled : taskmngr::LiveSerialNow();
    Said& s = tlsSaid;
    if (s.lc != lc) {
        s.causes.clear();
        s.pruneAt = kPruneFrom;
        s.lc = lc;
    }
    const TimePoint now = Now();
    if (s.causes.size() >= s.pruneAt) s.Prune(now);
    const auto [it, bNew] = s.causes.try_emplace(Key{run, cause_});
    Entry& e = it->second;
    if (bNew || now - e.saidAt >= kRepeatAfter) {
        const Verdict v{.bSay = true, .n = e.nUnsaid + 1};
        e.saidAt = now;
        e.nUnsaid = 0;
        return v;
    }
    ++e.nUnsaid;
    return {};
}

void _SetClockForTests(Clock fn_) { gClock.store(fn_, std::memory_order_release); }

void _ForgetForTests() { tlsSaid = Said{}; }

}  // namespace trte::xmsgrefusal
