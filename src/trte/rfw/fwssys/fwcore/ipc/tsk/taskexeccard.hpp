#pragma once

// Execution card of a task: unique name, start arguments, timing values and the
// processing timespan the life-cycle monitor allows the task per monitor cycle.
// Any thread: a card keeps its fields under a small lock of its own; the
// class-level monitor run pause is one atomic value (0 = none).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class ITaskConfig;

// A time span as a card takes it: none, whole milliseconds, seconds, or a
// timeout whose span is taken over (a null timeout counts as none).
class ExecTimespan {
public:
    ExecTimespan() = default;
    ExecTimespan(std::nullopt_t) {}  // NOLINT: implicit on purpose
    template <typename T>
    requires(std::integral<T> && !std::is_same_v<T, bool>) ExecTimespan(T v_)
        : var_(static_cast<std::int64_t>(v_)) {}  // NOLINT
    template <typename T>
    requires std::floating_point<T> ExecTimespan(T v_) : var_(static_cast<double>(v_)) {}  // NOLINT
    ExecTimespan(std::shared_ptr<Timeout> t_) {                                            // NOLINT
        if (t_) var_ = std::move(t_);
    }

    bool isNone() const { return std::holds_alternative<std::monostate>(var_); }

    // A new timeout of the span (the caller releases it), or null with the
    // conversion's own report.
    [[nodiscard]] std::shared_ptr<Timeout> ToTimeout() const;

private:
    std::variant<std::monostate, std::int64_t, double, std::shared_ptr<Timeout>> var_;
};

// Construction parameters; all optional.
struct TaskExecCardArgs {
    std::optional<std::string> uniqueName_{};  // empty or none: the class name
    ExecTimespan runPhaseFreqMS_{};
    ExecTimespan runPhaseMPTMS_{};
    ExecTimespan cceaseFreqMS_{};
    std::optional<bool> bStrictTiming_{};
    std::optional<bool> bFRPermission_{};
    bool bLcMonitor_ = false;
    const ITaskConfig* xtPrfExt_ = nullptr;        // borrowed for the call
    const class TaskExecCard* cloneBy_ = nullptr;  // borrowed for the call
};

class TaskExecCard : public AbsSlotsObject {
public:
    static constexpr bool bDEFAULT_STRICT_TIMING = false;
    static constexpr bool bDEFAULT_LC_FAILURE_REPORT_PERMISSION = true;
    static constexpr std::int64_t DEFAULT_CEASE_CYCLE_TIMESPAN_MS = 20;
    static constexpr std::int64_t DEFAULT_CYCLIC_RUN_PAUSE_TIMESPAN_MS = 200;
    static constexpr std::int64_t PROC_TIMESPAN_DEVIATION_FACTOR = 10;
    static constexpr std::int64_t PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD = 5;
    static constexpr std::int64_t LC_MONITOR_CYCLIC_MAX_PROC_TIMESPAN_MS = 20;
    static constexpr std::int64_t DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS = 50;

    // Creator's thread. A failed check is reported by code (fatal) and leaves
    // the card invalid; the creator tests isValid().
    explicit TaskExecCard(const TaskExecCardArgs& args_ = {});
    TaskExecCard(const TaskExecCard&) = delete;
    TaskExecCard& operator=(const TaskExecCard&) = delete;
    ~TaskExecCard() override = default;

    // Any thread. The injected monitor run pause in ms; none while nothing is injected.
    [[nodiscard]] static std::optional<std::int64_t> _GetLcMonitorCyclicRunPauseTimespanMS();
    // Any thread. De-inject clears the pause (true); any other command clears a
    // held pause (false) or, with none held, stores a positive pause (true).
    static bool _ClsDepInjection(EDepInjCmd dinjCmd_, std::optional<std::int64_t> runPauseTimespanMS_ = std::nullopt);

    // Any thread. Values as stored; none on an invalid card.
    bool isValid() const;
    std::optional<std::string> uniqueName() const;
    std::optional<std::int64_t> runPhaseFreqMS() const;
    std::optional<std::int64_t> runPhaseMaxProcTimeMS() const;
    std::optional<std::int64_t> cyclicCeaseTimespanMS() const;
    std::optional<bool> isLcFailureReportPermissionEnabled() const;
    // Revised processing timespan per monitor cycle plus the run-phase frequency.
    std::optional<std::int64_t> _revisedPerLcMonCycleTotalProcTimespanMS() const;
    // Any thread. The stored start arguments (an array, an object); empty ones
    // are stored first when none are held. Copies share them.
    std::shared_ptr<const Value> args() const;
    std::shared_ptr<const Value> kwargs() const;

    // Any thread. Ignored on an invalid card; a span the conversion refuses is
    // reported by it and keeps the old value; 0 stores 0.
    void SetRunPhaseFreqMS(const ExecTimespan& timespanMS_);
    void SetRunPhaseMaxProcTimeMS(const ExecTimespan& timespanMS_);
    void SetCyclicCeaseTimespanMS(const ExecTimespan& timespanMS_);
    void SetIsLcFailureReportPermissionEnabled(bool bEnabled_);

    // Any thread; also on an invalid card.
    void _SetStartArgs(std::vector<Value> args_ = {}, std::vector<std::pair<std::string, Value>> kwargs_ = {});
    // Any thread. A non-empty name replaces the old one; a pending revision is
    // settled once a monitor run pause is injected.
    void _UpdateUniqueName(const std::optional<std::string>& uniqueName_);
    // Any thread. A new valid card equal to this one, or null.
    [[nodiscard]] std::shared_ptr<TaskExecCard> _Clone() const;

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    friend struct TaskExecCardTestAccess;

    struct Fields {
        std::shared_ptr<const Value> a;    // positional start arguments
        std::shared_ptr<const Value> k;    // keyword start arguments
        std::optional<bool> bR;            // none: invalid; true: revision pending
        std::optional<std::string> un;     // unique name
        std::optional<bool> bS;            // strict timing
        std::optional<std::int64_t> rf;    // run-phase frequency, ms
        std::optional<std::int64_t> cf;    // cyclic cease timespan, ms
        std::optional<std::int64_t> mp;    // maximum processing time, ms
        std::optional<bool> bP;            // life-cycle failure report permission
        std::optional<std::int64_t> rmp;   // deviated maximum processing time, ms
        std::optional<std::int64_t> rmp2;  // revised processing timespan per monitor cycle, ms
    };

    static std::atomic<std::int64_t>& PauseSlot_();
    static std::int64_t GetLcMonCyclicRunPauseTimespanMS_();
    static std::int64_t GetDeviatedTimespan_(std::int64_t timespan_);
    static std::int64_t RevisedTimespan_(std::int64_t mp_, std::int64_t pause_);
    static void CheckForReCalculation_(Fields& f_);
    void SetTimespan_(std::optional<std::int64_t> Fields::*field_, const ExecTimespan& timespanMS_);

    mutable HostMutex m_;
    mutable Fields f_ TRTE_GUARDED_BY(m_);
};

}  // namespace trte
