#pragma once

// Timeout values: a time span with its resolution, a cycle count, consumed
// cycles and a clock start, with checked construction, factories, expiry,
// comparison and text forms. A timeout has no lock: one thread at a time.
//
// Clock values. Every clock value a timeout takes or gives back is a
// TimeoutTime, a time point of the monotonic TimeoutClock. Take it from
// Timeout::GetCurClock() (or from a timeout's clockTicksNS()) and move it with
// std::chrono durations:
//     const TimeoutTime start = Timeout::GetCurClock();
//     auto t = Timeout::CreateTimeoutMS(50, start);
//     if (t->IsExpired(start + std::chrono::milliseconds(60))) ...
// A wall-clock reading (TimeTools::GetCurTicksNS, std::chrono::system_clock)
// or a bare integer does not convert, so it cannot be passed by mistake.
// Other modules that keep a wait start or a deadline keep it the same way.

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"

namespace trte {

// The clock of every timeout and its clock values (see the file comment).
using TimeoutClock = std::chrono::steady_clock;
using TimeoutTime = TimeoutClock::time_point;

// Unit of a time span.
enum class ETimeoutResolution : std::int8_t {
    eTicksPerMSec = 0,
    eTicksPerUSec = 1,
    eTicksPerNSec = 2,
    eTicksPerSec = 3,
};

template <>
struct FwEnumTraits<ETimeoutResolution> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ETimeoutResolution, eTicksPerMSec), TRTE_FWENUM_MEMBER(ETimeoutResolution, eTicksPerUSec),
        TRTE_FWENUM_MEMBER(ETimeoutResolution, eTicksPerNSec), TRTE_FWENUM_MEMBER(ETimeoutResolution, eTicksPerSec)};
};
static_assert(fwenum::HasUniqueValues<ETimeoutResolution>());

namespace gentimeout {
// Member name, e.g. "eTicksPerMSec"; none for a value that is no member.
std::optional<std::string_view> Name(ETimeoutResolution res_);
// Printed form, e.g. "ETimeoutResolution.eTicksPerMSec".
std::string PrintedName(ETimeoutResolution res_);
// Ticks (ns) per unit; none for a value that is no member.
std::optional<std::int64_t> TicksPerUnit(ETimeoutResolution res_);
}  // namespace gentimeout

// A time span as supplied: none, an integer, a real number or a (decimal or
// hexadecimal) text.
class TimeSpanValue {
public:
    TimeSpanValue() = default;
    TimeSpanValue(std::nullopt_t) {}  // NOLINT: implicit on purpose
    template <typename T>
    requires std::integral<T> TimeSpanValue(T v_)  // NOLINT
        : var_(ToInt64_(v_)) {}
    template <typename T>
    requires std::floating_point<T> TimeSpanValue(T v_)  // NOLINT
        : var_(static_cast<double>(v_)) {}
    TimeSpanValue(std::string v_) : var_(std::move(v_)) {}                        // NOLINT
    TimeSpanValue(std::string_view v_) : var_(std::string(v_)) {}                 // NOLINT
    TimeSpanValue(const char* v_) : var_(v_ ? std::string(v_) : std::string()) {  // NOLINT
        if (!v_) var_ = std::monostate{};
    }

    bool isNone() const { return std::holds_alternative<std::monostate>(var_); }
    bool isInt() const { return std::holds_alternative<std::int64_t>(var_); }
    bool isReal() const { return std::holds_alternative<double>(var_); }
    bool isText() const { return std::holds_alternative<std::string>(var_); }
    std::int64_t asInt() const { return std::get<std::int64_t>(var_); }
    double asReal() const { return std::get<double>(var_); }
    const std::string& asText() const { return std::get<std::string>(var_); }

    // Type name of the held value: NoneType, int64_t, double or string.
    std::string TypeName() const;
    // Printed form: None, the number, or the text.
    std::string ToText() const;

    friend bool operator==(const TimeSpanValue&, const TimeSpanValue&) = default;

private:
    template <typename T>
    static std::int64_t ToInt64_(T v_) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            // Beyond int64: saturated, so that the range check refuses it.
            if (v_ > static_cast<T>(std::numeric_limits<std::int64_t>::max()))
                return std::numeric_limits<std::int64_t>::max();
        }
        return static_cast<std::int64_t>(v_);
    }
    std::variant<std::monostate, std::int64_t, double, std::string> var_;
};

// Timeout value. A span of 0 ticks is the infinite timeout. Clock values are
// TimeoutTime readings of Timeout::GetCurClock(). A timeout has no lock;
// holders that share one between threads serialise their calls.
class Timeout : public AbsSlotsObject {
public:
    // Largest span in ticks: the longest wait accepted, chosen so that a
    // clock reading plus the span stays within int64.
    static constexpr std::int64_t TIMEOUT_MAX_TICKS = 4000000000LL * TimeTools::TICKS_PER_SECOND;
    // The same in whole milliseconds.
    static constexpr std::int64_t TIMEOUT_MAX_MS = TIMEOUT_MAX_TICKS / (TimeTools::TICKS_PER_SECOND / 1000);

    // Current reading of the timeout clock: the clock value to give a timeout.
    [[nodiscard]] static TimeoutTime GetCurClock() { return TimeoutClock::now(); }

    // Checked construction; a refused parameter is reported and leaves an
    // invalid (cleaned-up) timeout. Reports that raise leave the constructor.
    explicit Timeout(const TimeSpanValue& timeSpan_, std::int64_t cycleTimes_ = 1,
                     std::optional<ETimeoutResolution> timeoutRes_ = std::nullopt,
                     std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);
    Timeout(const Timeout&) = delete;
    Timeout& operator=(const Timeout&) = delete;
    ~Timeout() override = default;

    // Factories: a new valid timeout, or nullptr (the failure is reported).
    [[nodiscard]] static std::shared_ptr<Timeout> TimespanToTimeout(const TimeSpanValue& timeSpan_);
    [[nodiscard]] static std::shared_ptr<Timeout> TimespanToTimeout(const Timeout* timeSpan_);
    [[nodiscard]] static std::shared_ptr<Timeout> TimespanToTimeout(const std::shared_ptr<Timeout>& timeSpan_) {
        return TimespanToTimeout(timeSpan_.get());
    }
    [[nodiscard]] static std::shared_ptr<Timeout> CreateInfiniteTimeout();
    [[nodiscard]] static std::shared_ptr<Timeout> CreateTimeout(
        const TimeSpanValue& timeSpan_, std::optional<ETimeoutResolution> timeoutRes_ = std::nullopt,
        std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);
    [[nodiscard]] static std::shared_ptr<Timeout> CreateTimeoutMS(
        const TimeSpanValue& timeSpanMS_, std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);
    [[nodiscard]] static std::shared_ptr<Timeout> CreateTimeoutUS(
        const TimeSpanValue& timeSpanUS_, std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);
    [[nodiscard]] static std::shared_ptr<Timeout> CreateTimeoutNS(
        const TimeSpanValue& timeSpanNS_, std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);
    [[nodiscard]] static std::shared_ptr<Timeout> CreateTimeoutSec(
        const TimeSpanValue& timeSpanSec_, std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);
    [[nodiscard]] static std::shared_ptr<Timeout> CreateCyclicTimeout(
        const TimeSpanValue& timeSpan_, std::int64_t cycleTimes_ = 0,
        std::optional<ETimeoutResolution> timeoutRes_ = std::nullopt,
        std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);
    [[nodiscard]] static std::shared_ptr<Timeout> CreateCyclicTimeoutMS(
        const TimeSpanValue& timeSpanMS_, std::int64_t cycleTimes_ = 0,
        std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);
    [[nodiscard]] static std::shared_ptr<Timeout> CreateCyclicTimeoutUS(
        const TimeSpanValue& timeSpanUS_, std::int64_t cycleTimes_ = 0,
        std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);
    [[nodiscard]] static std::shared_ptr<Timeout> CreateCyclicTimeoutNS(
        const TimeSpanValue& timeSpanNS_, std::int64_t cycleTimes_ = 0,
        std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);
    [[nodiscard]] static std::shared_ptr<Timeout> CreateCyclicTimeoutSec(
        const TimeSpanValue& timeSpanSec_, std::int64_t cycleTimes_ = 0,
        std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);

    static ETimeoutResolution GetBaseResolution() { return ETimeoutResolution::eTicksPerNSec; }

    // Whether the value is a timeout (an invalid one included); a null pointer
    // is none and, with bThrowx_, reported as bad use.
    static bool IsTimeout(const Timeout* timeout_, bool bThrowx_ = true);
    static bool IsTimeout(const std::shared_ptr<Timeout>& timeout_, bool bThrowx_ = true) {
        return IsTimeout(timeout_.get(), bThrowx_);
    }
    // False for a value that is no timeout and for an invalid timeout.
    static bool IsFiniteTimeout(const Timeout* timeout_, bool bThrowx_ = true);
    static bool IsFiniteTimeout(const std::shared_ptr<Timeout>& timeout_, bool bThrowx_ = true) {
        return IsFiniteTimeout(timeout_.get(), bThrowx_);
    }
    static bool IsInfiniteTimeout(const Timeout* timeout_, bool bThrowx_ = true);
    static bool IsInfiniteTimeout(const std::shared_ptr<Timeout>& timeout_, bool bThrowx_ = true) {
        return IsInfiniteTimeout(timeout_.get(), bThrowx_);
    }

    // Fields; none once the timeout is invalid.
    bool isValid() const { return rns_.has_value(); }
    std::optional<TimeSpanValue> timeSpan() const { return ts_; }
    std::optional<ETimeoutResolution> resolution() const { return res_; }
    std::optional<TimeoutTime> clockTicksNS() const { return ns_; }
    std::optional<std::int64_t> cycleTimes() const { return cc_; }
    std::optional<std::int64_t> consumedCycleTimes() const { return ccc_; }
    std::int64_t remainingCycleTimes() const;

    // Span in whole units (truncated), 0 for an infinite or invalid timeout.
    std::int64_t toMSec() const;
    std::int64_t toUSec() const;
    std::int64_t toNSec() const;
    double toSec() const;

    std::optional<std::string> toString() const { return ToString_(res_); }
    std::optional<std::string> toStringMS() const { return ToString_(ETimeoutResolution::eTicksPerMSec); }
    std::optional<std::string> toStringUS() const { return ToString_(ETimeoutResolution::eTicksPerUSec); }
    std::optional<std::string> toStringNS() const { return ToString_(ETimeoutResolution::eTicksPerNSec); }
    std::optional<std::string> toStringSec() const { return ToString_(ETimeoutResolution::eTicksPerSec); }

    bool isFiniteTimeout() const { return rns_ && *rns_ > 0; }
    bool isInfiniteTimeout() const { return rns_ && *rns_ == 0; }
    bool isCyclic() const { return cc_ && *cc_ != 1; }
    bool isInfiniteCyclic() const { return cc_ && *cc_ == 0; }

    // An infinite timeout never expires, an invalid one always has; a finite
    // one expires once its span has passed since the clock start (a clock
    // value at or before the start counts as expired). A missing clock value,
    // or one before the clock's epoch, reads the clock.
    bool IsExpired(std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt) const;
    bool IsNotExpired(std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt) const {
        return !IsExpired(clockTicksNSec_);
    }
    void IncrementConsumedCycleTimes();
    void ResetConsumedCycleTimes(std::int64_t consumedCycleTimes_ = 0);
    // Moves the clock start; with bUpdateTimeSpan_ (nanosecond timeouts only)
    // also shortens the span by the time elapsed since the old start. Returns
    // the new clock start, or none when refused.
    std::optional<TimeoutTime> UpdateClock(std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt,
                                           bool bUpdateTimeSpan_ = false);

    void SetTimeSpan(const TimeSpanValue& timeSpan_, std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);
    [[nodiscard]] std::shared_ptr<Timeout> Clone(std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt) const;
    bool Reconfigure(const TimeSpanValue& timeSpan_, std::optional<std::int64_t> cycleTimes_ = std::nullopt,
                     std::optional<ETimeoutResolution> timeoutRes_ = std::nullopt,
                     std::optional<TimeoutTime> clockTicksNSec_ = std::nullopt);

    // Comparison by the span in nanoseconds; numbers count nanoseconds. A
    // cleaned-up timeout has no span: it compares like an operand of another
    // kind (== and the orderings false, != true), never as the infinite one.
    friend bool operator==(const Timeout& a_, const Timeout& b_) { return a_.Cmp_(b_) == 0; }
    friend bool operator<(const Timeout& a_, const Timeout& b_) { return a_.Cmp_(b_) == -1; }
    friend bool operator<=(const Timeout& a_, const Timeout& b_) {
        const int r = a_.Cmp_(b_);
        return r == -1 || r == 0;
    }
    friend bool operator>(const Timeout& a_, const Timeout& b_) { return a_.Cmp_(b_) == 1; }
    friend bool operator>=(const Timeout& a_, const Timeout& b_) {
        const int r = a_.Cmp_(b_);
        return r == 1 || r == 0;
    }
    template <typename N>
    requires std::is_arithmetic_v<N> &&(!std::is_same_v<N, bool>)friend bool operator==(const Timeout& a_, N n_) {
        return a_.isValid() && a_.Compare_(n_) == 0;
    }
    template <typename N>
    requires std::is_arithmetic_v<N> &&(!std::is_same_v<N, bool>)friend bool operator<(const Timeout& a_, N n_) {
        return a_.isValid() && a_.Compare_(n_) < 0;
    }
    template <typename N>
    requires std::is_arithmetic_v<N> &&(!std::is_same_v<N, bool>)friend bool operator<=(const Timeout& a_, N n_) {
        return a_.isValid() && a_.Compare_(n_) <= 0;
    }
    template <typename N>
    requires std::is_arithmetic_v<N> &&(!std::is_same_v<N, bool>)friend bool operator>(const Timeout& a_, N n_) {
        return a_.isValid() && a_.Compare_(n_) > 0;
    }
    template <typename N>
    requires std::is_arithmetic_v<N> &&(!std::is_same_v<N, bool>)friend bool operator>=(const Timeout& a_, N n_) {
        return a_.isValid() && a_.Compare_(n_) >= 0;
    }

    // Whole-timeout text; tres_ defaults to the own resolution.
    std::optional<std::string> _ToString() const override { return _ToString(std::nullopt, false); }
    std::string _ToString(std::optional<ETimeoutResolution> tres_, bool bVerbose_ = false) const;
    using AbsSlotsObject::ToString;
    std::string ToString(std::optional<ETimeoutResolution> tres_, bool bVerbose_ = false) const {
        return _ToString(tres_, bVerbose_);
    }

protected:
    void _CleanUp() override;

private:
    struct Params_ {
        std::int64_t rns;
        TimeSpanValue ts;
        ETimeoutResolution res;
        std::int64_t cc;
        TimeoutTime ns;
    };
    static std::optional<Params_> EvaluateParams_(const TimeSpanValue& timeSpan_, std::int64_t cycleTimes_,
                                                  std::optional<ETimeoutResolution> timeoutRes_,
                                                  std::optional<TimeoutTime> clockTicksNSec_);
    // Span in ticks, or -1 when refused; a span beyond the int64 range gives
    // a value above TIMEOUT_MAX_TICKS.
    static std::int64_t SpanInTicks_(const TimeSpanValue& ts_, ETimeoutResolution tres_);
    [[nodiscard]] static std::shared_ptr<Timeout> CreateTimeout_(const TimeSpanValue& timeSpan_,
                                                                 std::int64_t cycleTimes_,
                                                                 std::optional<ETimeoutResolution> timeoutRes_,
                                                                 std::optional<TimeoutTime> clockTicksNSec_,
                                                                 bool createCyclic_ = false);
    static TimeoutTime ClockValue_(std::optional<TimeoutTime> clockTicksNSec_);

    int Compare_(std::int64_t rhsNS_) const;
    // Compare_ of two valid timeouts; 2 when either is cleaned up.
    int Cmp_(const Timeout& rhs_) const { return isValid() && rhs_.isValid() ? Compare_(rhs_.toNSec()) : 2; }
    template <typename N>
    int Compare_(N rhs_) const {
        if constexpr (std::is_floating_point_v<N>) {
            const long double l = static_cast<long double>(toNSec());
            const long double r = static_cast<long double>(rhs_);
            return l < r ? -1 : (l > r ? 1 : 0);
        } else if constexpr (std::is_unsigned_v<N>) {
            const std::int64_t l = toNSec();
            if (std::cmp_less(l, rhs_)) return -1;
            return std::cmp_greater(l, rhs_) ? 1 : 0;
        } else {
            return Compare_(static_cast<std::int64_t>(rhs_));
        }
    }
    std::optional<std::string> ToString_(std::optional<ETimeoutResolution> eTimeRes_) const;

    std::optional<std::int64_t> cc_;
    std::optional<TimeoutTime> ns_;
    std::optional<TimeSpanValue> ts_;
    std::optional<ETimeoutResolution> res_;
    std::optional<std::int64_t> ccc_;
    std::optional<std::int64_t> rns_;
};

}  // namespace trte
