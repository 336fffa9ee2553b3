#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"

#include <cstddef>
#include <functional>
#include <unordered_set>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"

namespace trte::xmsgrefusal {

namespace {

// A callback of a run: the task, its phase and its run-phase iteration.
struct Callback {
    std::optional<std::int64_t> uid;
    ETaskXPhaseID phase{};
    std::optional<std::int64_t> xr;
    friend bool operator==(const Callback&, const Callback&) = default;
};

struct CauseHash {
    std::size_t operator()(const Cause& c_) const noexcept {
        std::size_t h = std::hash<std::int64_t>{}(c_.rcv);
        const auto mix = [&h](std::size_t v_) { h ^= v_ + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(static_cast<std::size_t>(c_.ec));
        mix(static_cast<std::size_t>(c_.tid));
        mix(c_.why ? static_cast<std::size_t>(*c_.why) + 1 : 0);
        mix(c_.rcvForm);
        return h;
    }
};

// The causes this thread said in the callback it said them in; the last one
// said is asked first, as a retry asks it.
struct Said {
    Callback in;
    std::optional<Cause> last;
    std::unordered_set<Cause, CauseHash> causes;
};

thread_local Said tlsSaid;

}  // namespace

std::optional<bool> FirstInCallback(const Cause& cause_) {
    const AbsCoreTask* const run = RunningTaskMark::Current();
    if (run == nullptr) return std::nullopt;
    const Callback now{run->dtaskUID(), run->taskXPhase(), run->xrNumber()};
    Said& s = tlsSaid;
    if (s.in == now) {
        if (s.last == cause_) return false;
        if (!s.causes.insert(cause_).second) return false;
    } else {
        s.in = now;
        s.causes.clear();
        s.causes.insert(cause_);
    }
    s.last = cause_;
    return true;
}

}  // namespace trte::xmsgrefusal
