/*
 * Resolves the time spans given for a task to milliseconds and derives how long the task may work
 * within one cycle of the life-cycle monitor. The constructor fills a local Fields, copied from a
 * source card or built from arguments and defaults, then stores it under m_; a card is valid while
 * bR holds a value. The derived budget depends on the class-wide pause set through
 * _ClsDepInjection. A card built before that injection assumes the default pause and stays pending
 * until _UpdateUniqueName or cloning settles it. Spans are converted outside the lock.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"

#include <algorithm>

#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

namespace trte {

namespace {

constexpr const char* kClassName = "TaskExecCard";

// Whole milliseconds of a converted span; none (after the conversion's own
// report) when refused. With bRefuseInfinite_, an infinite span counts as
// refused. The timeout is released on every path.
std::optional<std::int64_t> ToMS(const ExecTimespan& ts_, bool bRefuseInfinite_) {
    std::shared_ptr<Timeout> t = ts_.ToTimeout();
    if (!t) return std::nullopt;
    std::optional<std::int64_t> res;
    if (!(bRefuseInfinite_ && t->isInfiniteTimeout())) res = t->toMSec();
    t->CleanUp();
    return res;
}

}  // namespace

std::shared_ptr<Timeout> ExecTimespan::ToTimeout() const {
    if (const auto* p = std::get_if<std::shared_ptr<Timeout>>(&var_)) return Timeout::TimespanToTimeout(p->get());
    if (const auto* i = std::get_if<std::int64_t>(&var_)) return Timeout::TimespanToTimeout(TimeSpanValue(*i));
    if (const auto* d = std::get_if<double>(&var_)) return Timeout::TimespanToTimeout(TimeSpanValue(*d));
    return Timeout::TimespanToTimeout(TimeSpanValue());
}

// ---------------------------------------------------------------------------
// Class level
// ---------------------------------------------------------------------------

std::atomic<std::int64_t>& TaskExecCard::PauseSlot_() {
    static std::atomic<std::int64_t> pause{0};
    return pause;
}

std::optional<std::int64_t> TaskExecCard::_GetLcMonitorCyclicRunPauseTimespanMS() {
    const std::int64_t v = PauseSlot_().load();
    if (v == 0) return std::nullopt;
    return v;
}

std::int64_t TaskExecCard::GetLcMonCyclicRunPauseTimespanMS_() {
    return _GetLcMonitorCyclicRunPauseTimespanMS().value_or(DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS);
}

bool TaskExecCard::_ClsDepInjection(EDepInjCmd dinjCmd_, std::optional<std::int64_t> runPauseTimespanMS_) {
    auto& slot = PauseSlot_();
    if (dinjCmd_.isDeInject()) {
        slot.store(0);
        return true;
    }
    if (slot.exchange(0) != 0) return false;
    if (!runPauseTimespanMS_ || *runPauseTimespanMS_ <= 0) return false;
    std::int64_t expected = 0;
    // Stores only into a slot that is still empty: when two threads have both passed the exchange
    // above, the later one fails here instead of overwriting the first one's pause.
    return slot.compare_exchange_strong(expected, *runPauseTimespanMS_);
}

std::int64_t TaskExecCard::GetDeviatedTimespan_(std::int64_t timespan_) {
    if (timespan_ <= 0) return 0;
    // Adds ten percent, but at least 5 ms: 20 gives 2, raised to 5, so 25 in all; 200 gives 20, so
    // 220. Dividing before multiplying would cut the share of a span below 100 to zero.
    const std::int64_t dev =
        std::max(timespan_ * PROC_TIMESPAN_DEVIATION_FACTOR / 100, PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD);
    return dev + timespan_;
}

// Whole run-phase cycles that fit into one monitor cycle count, at least one:
// a cycle a little longer than the monitor's pause still needs its budget.
std::int64_t TaskExecCard::RevisedTimespan_(std::int64_t mp_, std::int64_t pause_) {
    std::int64_t t = mp_;
    if (t <= 0) return 0;
    // With a pause of 50, a span of 20 fits twice, so 40 plus 5 gives 45. For 53 the division
    // yields 0 and max keeps the factor at 1, giving 58. From 56 on nothing is multiplied, so 200
    // gives 220.
    if (t - PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD <= pause_) t *= std::max<std::int64_t>(1, pause_ / t);
    return GetDeviatedTimespan_(t);
}

// The caller holds the lock of the card that owns f_.
void TaskExecCard::CheckForReCalculation_(Fields& f_) {
    if (!f_.bR || !*f_.bR) return;
    const std::optional<std::int64_t> pause = _GetLcMonitorCyclicRunPauseTimespanMS();
    if (!pause) return;
    // A card is settled once; a pause injected later no longer changes its budget. With the
    // default pause the stored budget is kept, as the constructor computed it from that same
    // value.
    f_.bR = false;
    if (*pause != DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS && f_.mp) f_.rmp2 = RevisedTimespan_(*f_.mp, *pause);
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

TaskExecCard::TaskExecCard(const TaskExecCardArgs& args_) {
    Fields f;
    const std::string un =
        (args_.uniqueName_ && !args_.uniqueName_->empty()) ? *args_.uniqueName_ : std::string(kClassName);

    if (args_.cloneBy_ != nullptr) {
        if (args_.cloneBy_->isValid()) {
            bool bDone = false;
            {
                // The source may have been cleaned up since isValid(), so bR is tested again under
                // its lock. A pending revision is settled in the source itself, which means that
                // cloning can write to it.
                HostLock lk(args_.cloneBy_->m_);
                Fields& src = args_.cloneBy_->f_;
                if (src.bR) {
                    CheckForReCalculation_(src);
                    // The argument pointers are copied too, so both cards share those objects
                    // until _SetStartArgs gives one of them new ones.
                    f = src;
                    bDone = true;
                }
            }
            if (bDone) {
                HostLock lk(m_);
                f_ = std::move(f);
                return;
            }
        }
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00188);
    }

    ExecTimespan rf = args_.runPhaseFreqMS_;
    ExecTimespan mp = args_.runPhaseMPTMS_;
    ExecTimespan cf = args_.cceaseFreqMS_;
    std::optional<EFwErrorCode> failure;
    if (args_.bLcMonitor_) {
        const std::optional<std::int64_t> pause = _GetLcMonitorCyclicRunPauseTimespanMS();
        if (!pause) {
            failure = EFwErrorCode::VFE_00189;
        } else {
            if (rf.isNone()) rf = *pause;
            if (mp.isNone()) mp = LC_MONITOR_CYCLIC_MAX_PROC_TIMESPAN_MS;
            if (cf.isNone()) cf = DEFAULT_CEASE_CYCLE_TIMESPAN_MS;
        }
    } else if (args_.xtPrfExt_ != nullptr) {
        if (rf.isNone()) {
            if (const auto v = args_.xtPrfExt_->runPhaseFrequencyMS()) rf = *v;
        }
        if (mp.isNone()) {
            if (const auto v = args_.xtPrfExt_->runPhaseMaxProcessingTimeMS()) mp = *v;
        }
    }

    // Each stage runs only while no earlier one has failed, so a single code is reported, and bR,
    // set in the last stage, stays empty after a failure.
    if (!failure) {
        f.un = un;
        if (rf.isNone()) {
            f.rf = DEFAULT_CYCLIC_RUN_PAUSE_TIMESPAN_MS;
        } else if (!(f.rf = ToMS(rf, false))) {
            failure = EFwErrorCode::VFE_00192;
        }
    }
    if (!failure) {
        // Needs f.rf resolved first, since it is the fallback here. An infinite span is accepted
        // for the run-phase frequency but refused for the maximum processing time and the cease
        // span.
        if (mp.isNone()) {
            f.mp = f.rf;
        } else if (!(f.mp = ToMS(mp, true))) {
            failure = EFwErrorCode::VFE_00193;
        }
    }
    if (!failure) {
        if (cf.isNone()) {
            f.cf = DEFAULT_CEASE_CYCLE_TIMESPAN_MS;
        } else if (!(f.cf = ToMS(cf, true))) {
            failure = EFwErrorCode::VFE_00194;
        }
    }
    if (!failure) {
        f.bS = args_.bStrictTiming_.value_or(bDEFAULT_STRICT_TIMING);
        f.bP = args_.bFRPermission_.value_or(bDEFAULT_LC_FAILURE_REPORT_PERMISSION);
        f.rmp = GetDeviatedTimespan_(*f.mp);
        // Without arguments or an injected pause, mp is 200 and the pause is taken as 50, so both
        // rmp and rmp2 become 220.
        f.rmp2 = RevisedTimespan_(*f.mp, GetLcMonCyclicRunPauseTimespanMS_());
        // True marks the budget as provisional, because the pause behind it was assumed and not
        // injected.
        f.bR = !_GetLcMonitorCyclicRunPauseTimespanMS().has_value();
    }
    {
        HostLock lk(m_);
        f_ = std::move(f);
    }
    if (failure) vlogapi::LogOEC(true, *failure);
}

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

bool TaskExecCard::isValid() const {
    HostLock lk(m_);
    // The presence of bR counts, not its value: false is a valid card whose budget is settled.
    return f_.bR.has_value();
}

std::optional<std::string> TaskExecCard::uniqueName() const {
    HostLock lk(m_);
    return f_.un;
}

std::optional<std::int64_t> TaskExecCard::runPhaseFreqMS() const {
    HostLock lk(m_);
    return f_.rf;
}

std::optional<std::int64_t> TaskExecCard::runPhaseMaxProcTimeMS() const {
    HostLock lk(m_);
    return f_.mp;
}

std::optional<std::int64_t> TaskExecCard::cyclicCeaseTimespanMS() const {
    HostLock lk(m_);
    return f_.cf;
}

std::optional<bool> TaskExecCard::isLcFailureReportPermissionEnabled() const {
    HostLock lk(m_);
    return f_.bP;
}

std::optional<std::int64_t> TaskExecCard::_revisedPerLcMonCycleTotalProcTimespanMS() const {
    HostLock lk(m_);
    if (!f_.rmp2 || !f_.rf) return std::nullopt;
    // A card built from defaults gives 220 plus 200, so 420; a monitor card with a pause of 50
    // gives 45 plus 50, so 95.
    return *f_.rmp2 + *f_.rf;
}

std::shared_ptr<const Value> TaskExecCard::args() const {
    HostLock lk(m_);
    // Storing the empty array lets repeated calls return the same object. Objects handed out stay
    // as they are, because _SetStartArgs swaps the pointer and does not edit the value.
    if (!f_.a) f_.a = std::make_shared<const Value>(Value::array());
    return f_.a;
}

std::shared_ptr<const Value> TaskExecCard::kwargs() const {
    HostLock lk(m_);
    if (!f_.k) f_.k = std::make_shared<const Value>(Value::object());
    return f_.k;
}

// ---------------------------------------------------------------------------
// Setters and operations
// ---------------------------------------------------------------------------

void TaskExecCard::SetTimespan_(std::optional<std::int64_t> Fields::*field_, const ExecTimespan& timespanMS_) {
    // Spares an invalid card the conversion and its report. The test is repeated under the lock
    // because a cleanup may run while the span is converted.
    if (!isValid()) return;
    const std::optional<std::int64_t> ms = ToMS(timespanMS_, false);
    if (!ms) return;
    HostLock lk(m_);
    if (f_.bR) f_.*field_ = ms;
}

void TaskExecCard::SetRunPhaseFreqMS(const ExecTimespan& timespanMS_) { SetTimespan_(&Fields::rf, timespanMS_); }

void TaskExecCard::SetRunPhaseMaxProcTimeMS(const ExecTimespan& timespanMS_) { SetTimespan_(&Fields::mp, timespanMS_); }

void TaskExecCard::SetCyclicCeaseTimespanMS(const ExecTimespan& timespanMS_) { SetTimespan_(&Fields::cf, timespanMS_); }

void TaskExecCard::SetIsLcFailureReportPermissionEnabled(bool bEnabled_) {
    HostLock lk(m_);
    if (f_.bR) f_.bP = bEnabled_;
}

void TaskExecCard::_SetStartArgs(std::vector<Value> args_, std::vector<std::pair<std::string, Value>> kwargs_) {
    auto a = std::make_shared<Value>(Value::array());
    for (auto& v : args_) a->push_back(std::move(v));
    auto k = std::make_shared<Value>(Value::object());
    for (auto& [key, v] : kwargs_) (*k)[key] = std::move(v);
    std::shared_ptr<const Value> oldA, oldK;  // released after unlocking
    // Must stay declared after oldA and oldK: locals are destroyed in reverse order, so the lock
    // is released before the old arguments are destroyed.
    HostLock lk(m_);
    oldA = std::exchange(f_.a, std::move(a));
    oldK = std::exchange(f_.k, std::move(k));
}

void TaskExecCard::_UpdateUniqueName(const std::optional<std::string>& uniqueName_) {
    HostLock lk(m_);
    if (!f_.bR) return;
    if (uniqueName_ && !uniqueName_->empty()) f_.un = *uniqueName_;
    CheckForReCalculation_(f_);
}

std::shared_ptr<TaskExecCard> TaskExecCard::_Clone() const {
    if (!isValid()) return nullptr;
    auto res = std::make_shared<TaskExecCard>(TaskExecCardArgs{.cloneBy_ = this});
    if (!res->isValid()) {
        res->CleanUp();
        return nullptr;
    }
    return res;
}

std::optional<std::string> TaskExecCard::_ToString() const { return std::string(CommonDefines::_STR_EMPTY); }

void TaskExecCard::_CleanUp() {
    Fields old;  // released after unlocking
    HostLock lk(m_);
    if (!f_.bR) return;
    // An empty Fields has no bR, so this also invalidates the card, and a second call returns at
    // the test above.
    old = std::exchange(f_, Fields{});
}

}  // namespace trte
