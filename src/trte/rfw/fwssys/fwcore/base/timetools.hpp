#pragma once

// Clock and time arithmetic of the run time: clock ticks, time stamps, the
// elapsed-time alert, time parts, time deltas, the stop watch and the KPI log
// book with the process-wide start-up book. TimeTools and the KPI log book may
// be called from any thread; the other objects have no lock and are used by one
// thread at a time.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

// Clock ticks, unit constants, spans to ticks, time stamps and text hashes.
class TimeTools {
public:
    static constexpr std::int64_t SEC_PER_HOUR = 3600;
    static constexpr std::int64_t SEC_PER_DAY = 24 * SEC_PER_HOUR;
    static constexpr std::int64_t USEC_PER_SEC = 1000000;
    static constexpr std::int64_t USEC_PER_MSEC = 1000;
    static constexpr std::int64_t MSEC_PER_SEC = 1000;
    static constexpr std::int64_t TICKS_PER_SECOND = 1000000000;
    static constexpr std::int64_t TICKS_PER_MSECOND = 1000000;
    static constexpr std::int64_t TICKS_PER_USECOND = 1000;
    static constexpr std::int64_t TICKS_PER_NSECOND = 1;

    TimeTools() = delete;

    // Wall clock since the epoch (not monotonic).
    static std::int64_t GetCurTicksMS();
    static std::int64_t GetCurTicksUS();
    static std::int64_t GetCurTicksNS();
    static double GetCurTicksSEC();

    // Monotonic clock, for elapsed spans whose tick values nobody else reads.
    static std::int64_t GetSteadyTicksNS();
    static std::int64_t GetSteadyTicksUS();

    // Span to ticks: 0 for a negative span, truncated toward zero, saturated at
    // the int64 maximum. A span that is not a number throws std::invalid_argument.
    template <typename T>
    requires std::is_arithmetic_v<T>
    static std::int64_t GetTicksMS(T timespanMS_) { return SpanToTicks_(timespanMS_, TICKS_PER_MSECOND); }
    template <typename T>
    requires std::is_arithmetic_v<T>
    static std::int64_t GetTicksUS(T timespanUS_) { return SpanToTicks_(timespanUS_, TICKS_PER_USECOND); }
    template <typename T>
    requires std::is_arithmetic_v<T>
    static std::int64_t GetTicksNS(T timespanNS_) { return SpanToTicks_(timespanNS_, TICKS_PER_NSECOND); }
    template <typename T>
    requires std::is_arithmetic_v<T>
    static std::int64_t GetTicksSEC(T timespanSec_) { return SpanToTicks_(timespanSec_, TICKS_PER_SECOND); }

    // Local time of day "HH:MM:SS.mmm". The flag is accepted and not read.
    static std::string GetTimestamp(bool bMS_ = true);

    // Hash chained over the text forms of the arguments and two clock readings.
    template <typename... Args>
    static std::int64_t GetHash(const Args&... args_) {
        std::int64_t v = 0;
        ((v = HashText_(fmt::format("{}{}", v, args_))), ...);
        return HashText_(fmt::format("{}{}{}", v, GetCurTicksNS(), GetCurTicksSEC()));
    }

private:
    static std::int64_t SpanToTicks_(std::int64_t span_, std::int64_t ticksPerUnit_);
    static std::int64_t SpanToTicks_(double span_, std::int64_t ticksPerUnit_);
    template <typename T>
    static std::int64_t SpanToTicks_(T span_, std::int64_t ticksPerUnit_) {
        if constexpr (std::is_floating_point_v<T>) {
            return SpanToTicks_(static_cast<double>(span_), ticksPerUnit_);
        } else if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (span_ > static_cast<T>(INT64_MAX)) return SpanToTicks_(INT64_MAX, ticksPerUnit_);
            return SpanToTicks_(static_cast<std::int64_t>(span_), ticksPerUnit_);
        } else {
            return SpanToTicks_(static_cast<std::int64_t>(span_), ticksPerUnit_);
        }
    }
    static std::int64_t HashText_(const std::string& txt_);
};

// Elapsed-time alert: fires when its span has passed since it last fired.
class TimeAlert {
public:
    explicit TimeAlert(std::int64_t alertTimespanNS_);

    // The first check starts the clock and answers false.
    bool _CheckAlert();

private:
    std::int64_t span_;  // ns
    std::optional<std::int64_t> ticks_;
};

// A number given as a time unit: an integer (exact) or a real number.
using TimeNum = std::variant<std::int64_t, double>;

// Time difference over whole microseconds, normalised into signed days
// (floor-divided), seconds 0..86399 and microseconds 0..999999. Arithmetic that
// leaves the int64 range throws std::overflow_error.
class TimeDiff {
public:
    constexpr TimeDiff() = default;
    static constexpr TimeDiff FromMicroseconds(std::int64_t us_) { return TimeDiff(us_); }

    // Sum of the units, each in its own unit (a week is seven days). Fractions
    // are rounded to the nearest microsecond; not-a-number throws
    // std::invalid_argument, a sum outside the range std::overflow_error.
    static TimeDiff FromUnits(TimeNum days_ = std::int64_t{0}, TimeNum seconds_ = std::int64_t{0},
                              TimeNum microseconds_ = std::int64_t{0}, TimeNum milliseconds_ = std::int64_t{0},
                              TimeNum minutes_ = std::int64_t{0}, TimeNum hours_ = std::int64_t{0},
                              TimeNum weeks_ = std::int64_t{0});

    constexpr std::int64_t days() const { return FloorDiv_(us_, kUsPerDay); }
    constexpr std::int64_t seconds() const { return FloorMod_(us_, kUsPerDay) / 1000000; }
    constexpr std::int64_t microseconds() const { return FloorMod_(us_, 1000000); }
    constexpr std::int64_t totalMicroseconds() const { return us_; }

    TimeDiff operator+(const TimeDiff& rhs_) const;
    TimeDiff operator-(const TimeDiff& rhs_) const;
    TimeDiff operator-() const;
    TimeDiff Abs() const;

    friend constexpr bool operator==(const TimeDiff&, const TimeDiff&) = default;
    friend constexpr auto operator<=>(const TimeDiff&, const TimeDiff&) = default;

private:
    static constexpr std::int64_t kUsPerDay = 86400LL * 1000000LL;
    constexpr explicit TimeDiff(std::int64_t usIn_) : us_(usIn_) {}
    static constexpr std::int64_t FloorDiv_(std::int64_t a_, std::int64_t b_) {
        std::int64_t q = a_ / b_;
        if ((a_ % b_ != 0) && ((a_ < 0) != (b_ < 0))) --q;
        return q;
    }
    // From the remainder, so that spans near the int64 minimum do not overflow.
    static constexpr std::int64_t FloorMod_(std::int64_t a_, std::int64_t b_) {
        const std::int64_t r = a_ % b_;
        return (r != 0 && ((r < 0) != (b_ < 0))) ? r + b_ : r;
    }
    std::int64_t us_ = 0;
};

// Local date-time value read by TimeParts.
using DateTime = std::chrono::system_clock::time_point;

// Optional parts given to TimeParts::_Compare; absent or negative parts count as 0.
struct TimePartsCmp {
    std::optional<std::int64_t> dd_{};
    std::optional<std::int64_t> hh_{};
    std::optional<std::int64_t> mm_{};
    std::optional<std::int64_t> ss_{};
    std::optional<std::int64_t> ms_{};
};

// Days, hours, minutes, seconds and milliseconds of a time difference or of the
// local time of day of a date-time.
class TimeParts : public AbsSlotsObject {
public:
    // A time difference wins over a date-time; neither gives the current local time.
    explicit TimeParts(std::optional<TimeDiff> timeDelta_ = std::nullopt,
                       std::optional<DateTime> dateTime_ = std::nullopt);
    TimeParts(const TimeParts&) = delete;
    TimeParts& operator=(const TimeParts&) = delete;
    ~TimeParts() override = default;

    bool isValid() const { return bTD_.has_value(); }
    bool isDateTime() const { return isValid() && !*bTD_; }
    bool isTimeDelta() const { return isValid() && *bTD_; }
    bool hasParts() const;
    std::optional<std::int64_t> tpDD() const { return Part_(dd_); }
    std::optional<std::int64_t> tpHH() const { return Part_(hh_); }
    std::optional<std::int64_t> tpMM() const { return Part_(mm_); }
    std::optional<std::int64_t> tpSS() const { return Part_(ss_); }
    std::optional<std::int64_t> tpMS() const { return Part_(ms_); }

    // Sign of (given parts - own parts), days most significant; 0 on an invalid set.
    int _Compare(const TimePartsCmp& parts_ = {}) const;

    std::optional<std::string> _ToString() const override;

protected:
    void _CleanUp() override;

private:
    std::optional<std::int64_t> Part_(std::int64_t v_) const {
        return isValid() ? std::optional<std::int64_t>(v_) : std::nullopt;
    }
    std::int64_t dd_ = 0, hh_ = 0, mm_ = 0, ss_ = 0, ms_ = 0;
    std::optional<bool> bTD_;
};

// Construction arguments of TimeDelta: a time difference plus the seven units.
struct TimeDeltaArgs {
    std::optional<TimeDiff> timeDelta_{};
    TimeNum days_ = std::int64_t{0};
    TimeNum seconds_ = std::int64_t{0};
    TimeNum microseconds_ = std::int64_t{0};
    TimeNum milliseconds_ = std::int64_t{0};
    TimeNum minutes_ = std::int64_t{0};
    TimeNum hours_ = std::int64_t{0};
    TimeNum weeks_ = std::int64_t{0};
};

// A span of time with its parts, totals and arithmetic. Arithmetic gives new
// objects (nullptr when an operand is refused); a valid delta never changes.
class TimeDelta : public AbsSlotsObject {
public:
    explicit TimeDelta(const TimeDeltaArgs& args_ = {});
    TimeDelta(const TimeDelta&) = delete;
    TimeDelta& operator=(const TimeDelta&) = delete;
    ~TimeDelta() override = default;

    bool isValid() const { return td_.has_value(); }
    std::optional<TimeDiff> pyTimeDelta() const { return td_; }
    std::shared_ptr<TimeParts> timeParts() const { return tp_; }
    std::optional<std::int64_t> totalUS() const;
    std::optional<std::int64_t> totalMS() const;
    std::optional<double> totalSEC() const;

    std::shared_ptr<TimeDelta> operator+(const TimeDelta& other_) const;
    std::shared_ptr<TimeDelta> operator+(const TimeDiff& other_) const;
    std::shared_ptr<TimeDelta> operator-(const TimeDelta& other_) const;
    std::shared_ptr<TimeDelta> operator-(const TimeDiff& other_) const;
    std::shared_ptr<TimeDelta> operator-() const;
    std::shared_ptr<TimeDelta> Abs() const;

    std::optional<std::string> _ToString() const override;

protected:
    void _CleanUp() override;

private:
    bool CheckArithOperation_(const TimeDelta* other_, bool bIgnoreOther_ = false) const;

    std::optional<TimeDiff> td_;
    std::shared_ptr<TimeParts> tp_;
};

// Measures durations on microsecond ticks; every stop hands out a TimeDelta
// that the watch owns until its next stop, restart or clean-up.
class StopWatch : public AbsSlotsObject {
public:
    explicit StopWatch(std::optional<std::int64_t> usTimeTicksStart_ = std::nullopt,
                       std::optional<std::int64_t> usTimeTicksStop_ = std::nullopt);
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;
    ~StopWatch() override = default;

    bool isValid() const { return !isInvalid_(); }
    std::optional<std::int64_t> startTimeTicksUS() const { return st_; }
    std::optional<std::int64_t> stopTimeTicksUS() const { return sp_; }
    std::shared_ptr<TimeDelta> timeDelta() const { return td_; }

    // Split time: measured from the start.
    std::shared_ptr<TimeDelta> Stop(std::optional<std::int64_t> usTimeTicksStop_ = std::nullopt);
    // Lap time: measured from the previous stop, the first time from the start.
    std::shared_ptr<TimeDelta> StopRelative(std::optional<std::int64_t> usTimeTicksStop_ = std::nullopt);
    bool Restart(std::optional<std::int64_t> usTimeTicksStart_ = std::nullopt,
                 std::optional<std::int64_t> usTimeTicksStop_ = std::nullopt);

    std::optional<std::string> _ToString() const override;

protected:
    void _CleanUp() override;

private:
    bool isInvalid_() const { return !st_.has_value(); }
    std::shared_ptr<TimeDelta> Stop_(std::optional<std::int64_t> usTimeTicksStop_, bool bRelative_);
    // Current ticks of this watch: while it runs from a clock reading of its
    // own, the wall-clock start advanced by the monotonic clock.
    std::int64_t CurTicks_() const;
    void SetStartFromClock_();

    std::optional<std::int64_t> st_;
    std::optional<std::int64_t> sp_;
    std::shared_ptr<TimeDelta> td_;
    std::optional<std::pair<std::int64_t, std::int64_t>> anchor_;  // (wall us, steady us)
};

// Identifier of a KPI: a member of a plain framework enumeration (kind
// eEnum; integer and flag enumerations are refused at compile time). Two
// identifiers are the same only when they are the same member of the same type.
class KpiID {
public:
    template <FwEnumeration E>
    requires(FwEnumTraits<E>::kKind == EFwEnumKind::eEnum)
        KpiID(E e_)  // NOLINT: implicit on purpose, KPI members are passed directly
        : type_(typeid(E)), value_(fwenum::ToInt(e_)), compactName_(std::string(::trte::compactName(e_))) {}

    const std::string& compactName() const { return compactName_; }

    friend bool operator==(const KpiID& a_, const KpiID& b_) { return a_.type_ == b_.type_ && a_.value_ == b_.value_; }

private:
    std::type_index type_;
    std::int64_t value_;
    std::string compactName_;
};

// Time stamps (microsecond ticks) of KPIs in recording order. Every operation
// holds the book's lock, so the start-up book may be used from any thread.
class KpiLogBook : public AbsSlotsObject {
public:
    explicit KpiLogBook(const KpiID& eStartKPI_, std::optional<std::int64_t> usTimeTicksStart_ = std::nullopt);
    KpiLogBook(const KpiLogBook&) = delete;
    KpiLogBook& operator=(const KpiLogBook&) = delete;
    ~KpiLogBook() override = default;

    bool isValid() const;
    std::optional<KpiID> startKPI() const;
    bool IsAddedKPI(const KpiID& eKPI_) const;
    // The ticks now recorded for the KPI; a recorded KPI keeps its first ticks
    // unless the overwrite is forced.
    std::optional<std::int64_t> AddKPI(const KpiID& eKPI_, std::optional<std::int64_t> usTimeTicksKPI_ = std::nullopt,
                                       bool bForceOverwrite_ = false);
    // Non-negative span between two recorded KPIs (lhs defaults to the start KPI).
    std::shared_ptr<TimeDelta> GetKpiTimeDelta(const KpiID& rhsKPI_, std::optional<KpiID> lhsKPI_ = std::nullopt) const;

    // The process-wide start-up book; null until created.
    [[nodiscard]] static std::shared_ptr<KpiLogBook> _GetStartupKPI();
    // Creates the start-up book unless one exists; answers the book, or null
    // when the start KPI is refused.
    [[nodiscard]] static std::shared_ptr<KpiLogBook> _CreateStartupKPI(const KpiID& eStartKPI_);

    // One tab-indented line per pair of neighbouring KPIs in time order.
    std::optional<std::string> _ToString() const override;

protected:
    void _CleanUp() override;

private:
    using Entries = std::vector<std::pair<KpiID, std::int64_t>>;
    static const std::int64_t* Find_(const Entries& lb_in_, const KpiID& k_);
    std::optional<std::int64_t> AddKPI_(const KpiID& eKPI_, std::optional<std::int64_t> ticks_, bool bForceOverwrite_)
        TRTE_REQUIRES(mtx_);

    mutable HostMutex mtx_;
    std::optional<Entries> lb_ TRTE_GUARDED_BY(mtx_);  // none once cleaned up
    std::optional<KpiID> sid_ TRTE_GUARDED_BY(mtx_);   // start KPI
};

}  // namespace trte
