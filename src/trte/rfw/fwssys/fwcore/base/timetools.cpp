/*
 * Implements clock readings, span conversion and the time objects built on them. Unit values are
 * summed into a TimeDiff in whole microseconds, a TimeDelta wraps that with its TimeParts, and a
 * StopWatch produces a TimeDelta from two tick values. KpiLogBook stores wall-clock ticks under
 * its lock and uses short-lived stop watches to get the spans between them. Clean-up empties the
 * optional members, and an object in that state answers with none, null or false, apart from the
 * log book's text, which is empty. Number overflow in TimeDiff throws, while refused operands and
 * stop ticks are reported and give nullptr.
 */
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <stdexcept>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {

namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// The count is relative to the system clock's epoch and can jump in either direction when the
// clock is set. Nanoseconds since 1970 fit into int64 until the year 2262.
std::int64_t WallNS() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// C++ division truncates toward zero, so an inexact quotient with operands of different sign is
// lowered by one. For -1500 / 1000 the quotient -1 becomes -2, while 1500 / 1000 stays 1. The
// divisor must not be zero.
std::int64_t FloorDiv(std::int64_t a_, std::int64_t b_) {
    std::int64_t q = a_ / b_;
    if ((a_ % b_ != 0) && ((a_ < 0) != (b_ < 0))) --q;
    return q;
}

// Callers still return false or nullptr after this, so the report does not replace the failure
// result.
void ReportFatalOEC(EFwErrorCode code_) { vlogapi::LogOEC(true, code_); }

}  // namespace

// ---------------------------------------------------------------------------
// TimeTools

std::int64_t TimeTools::GetCurTicksMS() { return FloorDiv(WallNS(), TICKS_PER_MSECOND); }
std::int64_t TimeTools::GetCurTicksUS() { return FloorDiv(WallNS(), TICKS_PER_USECOND); }
std::int64_t TimeTools::GetCurTicksNS() { return WallNS(); }
// A double has 53 bits of precision, so present-day values are spaced about 0.24 microseconds
// apart. Use the integer readings where exact ticks matter.
double TimeTools::GetCurTicksSEC() { return static_cast<double>(WallNS()) / static_cast<double>(TICKS_PER_SECOND); }

// The starting point of the steady clock is unspecified. Only differences between two of these
// readings mean anything, and they must not be mixed with wall-clock ticks.
std::int64_t TimeTools::GetSteadyTicksNS() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t TimeTools::GetSteadyTicksUS() { return FloorDiv(GetSteadyTicksNS(), TICKS_PER_USECOND); }

// With the negative spans gone and a positive unit, the product can overflow only upward, so the
// maximum is the right limit. 5 ms gives 5 * 1000000 = 5000000 ticks; 10000000000 s would need
// 10^19 and saturates.
std::int64_t TimeTools::SpanToTicks_(std::int64_t span_, std::int64_t ticksPerUnit_) {
    if (span_ < 0) return 0;
    std::int64_t r = 0;
    if (__builtin_mul_overflow(span_, ticksPerUnit_, &r)) return kI64Max;
    return r;
}

std::int64_t TimeTools::SpanToTicks_(double span_, std::int64_t ticksPerUnit_) {
    // Tested first, because a NaN fails both range comparisons below and would reach the integer
    // cast, where its result is undefined.
    if (std::isnan(span_)) throw std::invalid_argument("time span is not a number");
    if (span_ < 0) return 0;
    // Truncation comes after the scaling, so fractions of a unit survive: 1.5 us gives 1500 ticks,
    // and 0.0015 us gives 1.
    const double p = std::trunc(span_ * static_cast<double>(ticksPerUnit_));
    // 2^63 is the first double beyond the int64 range.
    if (p >= 9223372036854775808.0) return kI64Max;
    // The value is now between 0 and just under 2^63, the range in which this cast is defined.
    // Positive infinity has already been answered with the maximum.
    return static_cast<std::int64_t>(p);
}

std::string TimeTools::GetTimestamp(bool /*bMS_*/) {
    // Seconds and milliseconds come from this one reading; two separate readings could fall on
    // either side of a full second.
    const auto now = std::chrono::system_clock::now();
    const std::time_t tt = std::chrono::system_clock::to_time_t(now);
    std::tm lt{};
    // localtime_r fills the caller's buffer, so threads do not share a result as they would with
    // localtime. If the conversion fails, a text from the text database is returned instead.
    if (localtime_r(&tt, &lt) == nullptr) {
        return FwTxtDbEngine::GetText(EFwTxtID::eTimeTools_GetTimeStamp_FmrStr_01);
    }
    const auto sinceSec =
        now.time_since_epoch() - std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSec).count();
    if (ms < 0) ms += 1000;
    return fmt::format("{:02}:{:02}:{:02}.{:03}", lt.tm_hour, lt.tm_min, lt.tm_sec, ms);
}

std::int64_t TimeTools::HashText_(const std::string& txt_) {
    // The cast to a signed type can give a negative number. std::hash promises equal results only
    // within one run of the program, so the value is not fit for storing.
    return static_cast<std::int64_t>(std::hash<std::string>{}(txt_));
}

// ---------------------------------------------------------------------------
// TimeAlert

TimeAlert::TimeAlert(std::int64_t alertTimespanNS_) : span_(alertTimespanNS_) {
    // Reported only; the alert keeps the span it was given.
    BaseTools::CheckMinRange(alertTimespanNS_, std::int64_t{1});
}

// The first call only arms the alert. After firing, the next span counts from the moment of this
// check and not from the time it was due: with a span of 100, armed at 0 and checked at 250, it
// fires and is next due at 350.
bool TimeAlert::_CheckAlert() {
    // Nobody else reads these ticks, so they come from the monotonic clock.
    if (!ticks_) {
        ticks_ = TimeTools::GetSteadyTicksNS();
        return false;
    }
    const std::int64_t cur = TimeTools::GetSteadyTicksNS();
    const bool bFired = (cur - *ticks_) >= span_;
    if (bFired) ticks_ = cur;
    return bFired;
}

// ---------------------------------------------------------------------------
// TimeDiff

namespace {

// Integer units are summed exactly and real ones apart from them, so that rounding happens once at
// the end. Two real values of 0.5 us make 1 us; rounded one by one with ties to even they would
// make 0.
struct UnitSum {
    std::int64_t exactUS = 0;
    long double fracUS = 0;
};

void AddUnit(UnitSum& sum_, const TimeNum& v_, std::int64_t usPerUnit_) {
    if (const auto* pi = std::get_if<std::int64_t>(&v_)) {
        std::int64_t p = 0;
        // The product is checked before it is added, and a failure in either step throws, so a
        // wrapped value does not get into the total.
        if (__builtin_mul_overflow(*pi, usPerUnit_, &p) || __builtin_add_overflow(sum_.exactUS, p, &sum_.exactUS)) {
            throw std::overflow_error("time difference out of range");
        }
        return;
    }
    const double d = std::get<double>(v_);
    // NaN and infinity raise different exceptions: the first is no number at all, the second is a
    // number outside the range.
    if (std::isnan(d)) throw std::invalid_argument("time difference unit is not a number");
    if (std::isinf(d)) throw std::overflow_error("time difference out of range");
    sum_.fracUS += static_cast<long double>(d) * static_cast<long double>(usPerUnit_);
}

}  // namespace

// The parameter order puts days first and weeks last, and callers pass the units by position. As
// an example, 1 day and 1.5 s give 86400000000 exact plus 1500000 from the real part, in total
// 86401500000 us.
TimeDiff TimeDiff::FromUnits(TimeNum days_, TimeNum seconds_, TimeNum microseconds_, TimeNum milliseconds_,
                             TimeNum minutes_, TimeNum hours_, TimeNum weeks_) {
    UnitSum sum;
    AddUnit(sum, days_, 86400LL * 1000000LL);
    AddUnit(sum, seconds_, 1000000LL);
    AddUnit(sum, microseconds_, 1LL);
    AddUnit(sum, milliseconds_, 1000LL);
    AddUnit(sum, minutes_, 60LL * 1000000LL);
    AddUnit(sum, hours_, 3600LL * 1000000LL);
    AddUnit(sum, weeks_, 7LL * 86400LL * 1000000LL);
    // Fractions round to the nearest microsecond, ties to even.
    const long double fr = std::nearbyint(sum.fracUS);
    // Written as a negated range test so that a NaN is refused as well. The cast below needs a
    // value inside the int64 range.
    if (!(fr > -9223372036854775808.0L && fr < 9223372036854775808.0L)) {
        throw std::overflow_error("time difference out of range");
    }
    std::int64_t total = 0;
    if (__builtin_add_overflow(sum.exactUS, static_cast<std::int64_t>(fr), &total)) {
        throw std::overflow_error("time difference out of range");
    }
    return TimeDiff(total);
}

TimeDiff TimeDiff::operator+(const TimeDiff& rhs_) const {
    std::int64_t r = 0;
    if (__builtin_add_overflow(us_, rhs_.us_, &r)) throw std::overflow_error("time difference out of range");
    return TimeDiff(r);
}

TimeDiff TimeDiff::operator-(const TimeDiff& rhs_) const {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(us_, rhs_.us_, &r)) throw std::overflow_error("time difference out of range");
    return TimeDiff(r);
}

// Subtracting from zero reuses the overflow check: the int64 minimum has no positive counterpart
// and throws here. Abs goes through this operator and shares that behaviour.
TimeDiff TimeDiff::operator-() const { return TimeDiff() - *this; }

TimeDiff TimeDiff::Abs() const { return us_ < 0 ? -*this : *this; }

// ---------------------------------------------------------------------------
// TimeParts

TimeParts::TimeParts(std::optional<TimeDiff> timeDelta_, std::optional<DateTime> dateTime_) {
    if (timeDelta_) {
        // The seconds within the day are split from the small end up. For 1 day and 7384 s, secs
        // is 4 and totalMin is 123, which gives 2 hours and 3 minutes.
        const std::int64_t s = timeDelta_->seconds();
        const std::int64_t secs = s % 60;
        const std::int64_t totalMin = (s - secs) / 60;
        dd_ = timeDelta_->days();
        hh_ = totalMin / 60;
        mm_ = totalMin % 60;
        ss_ = secs;
        ms_ = timeDelta_->microseconds() / 1000;
        // A set flag is also what makes the object valid; its value only tells the two sources
        // apart.
        bTD_ = true;
        return;
    }
    const DateTime dt = dateTime_ ? *dateTime_ : std::chrono::system_clock::now();
    const std::int64_t usAll = std::chrono::duration_cast<std::chrono::microseconds>(dt.time_since_epoch()).count();
    // Floor division keeps the microsecond remainder within 0..999999 for times before the epoch
    // too: -1 us becomes second -1 with remainder 999999.
    const std::time_t tt = static_cast<std::time_t>(FloorDiv(usAll, 1000000));
    const std::int64_t us = usAll - static_cast<std::int64_t>(tt) * 1000000;
    std::tm lt{};
    localtime_r(&tt, &lt);
    // A time of day has no day count, so the calendar date is dropped.
    dd_ = 0;
    hh_ = lt.tm_hour;
    mm_ = lt.tm_min;
    ss_ = lt.tm_sec;
    ms_ = us / 1000;
    bTD_ = false;
}

// A zero span and exact midnight both answer false, although the object is valid.
bool TimeParts::hasParts() const {
    if (!isValid()) return false;
    return ms_ > 0 || ss_ > 0 || mm_ > 0 || hh_ > 0 || dd_ > 0;
}

int TimeParts::_Compare(const TimePartsCmp& parts_) const {
    if (!isValid()) return 0;
    const auto norm = [](const std::optional<std::int64_t>& v_) -> std::int64_t { return (v_ && *v_ >= 0) ? *v_ : 0; };
    const std::int64_t given[5] = {norm(parts_.dd_), norm(parts_.hh_), norm(parts_.mm_), norm(parts_.ss_),
                                   norm(parts_.ms_)};
    const std::int64_t own[5] = {dd_, hh_, mm_, ss_, ms_};
    for (int i = 0; i < 5; ++i) {
        // The first differing part decides, and smaller parts are not looked at. One hour given
        // against 59 minutes held already differs in the hours and gives 1.
        if (given[i] != own[i]) return given[i] > own[i] ? 1 : -1;
    }
    return 0;
}

std::optional<std::string> TimeParts::_ToString() const {
    if (!isValid()) return std::nullopt;
    if (dd_ > 0) {
        // The format text is known only at run time, so fmt cannot check it while compiling.
        // Placeholders that do not fit these five integers raise an fmt exception here.
        return fmt::format(fmt::runtime(FwTxtDbEngine::GetText(EFwTxtID::eTimeParts_ToString_01)), dd_, hh_, mm_, ss_,
                           ms_);
    }
    std::string s =
        fmt::format(fmt::runtime(FwTxtDbEngine::GetText(EFwTxtID::eTimeParts_ToString_02)), hh_, mm_, ss_, ms_);
    // Only spans are shortened below; a time of day keeps its leading zero fields.
    if (!*bTD_) return s;
    while (s.rfind("00:", 0) == 0) s.erase(0, 3);
    // Drops one leading zero unless a separator follows it. A text of 00:00:05.120 has become
    // 05.120 by now and ends as 5.120, and 00.120 ends as 0.120, keeping a digit before the dot.
    if (s.size() > 1 && s[0] == '0' && CommonDefines::_CHAR_SIGN_DOT.find(s[1]) == std::string_view::npos &&
        CommonDefines::_CHAR_SIGN_COLON.find(s[1]) == std::string_view::npos) {
        s.erase(0, 1);
    }
    return s;
}

void TimeParts::_CleanUp() {
    dd_ = hh_ = mm_ = ss_ = ms_ = 0;
    // Emptying the flag is what invalidates the parts; the accessors then answer none and not the
    // zeros set above.
    bTD_.reset();
}

// ---------------------------------------------------------------------------
// TimeDelta

namespace {

// NaN counts as non-zero so that it reaches FromUnits and is refused there. Treated as zero, it
// would be ignored whenever a time difference is given too.
bool IsNonZero(const TimeNum& v_) {
    if (const auto* pi = std::get_if<std::int64_t>(&v_)) return *pi != 0;
    const double d = std::get<double>(v_);
    return std::isnan(d) || d != 0.0;
}

}  // namespace

TimeDelta::TimeDelta(const TimeDeltaArgs& args_) {
    const TimeNum* units[] = {&args_.days_,    &args_.seconds_, &args_.microseconds_, &args_.milliseconds_,
                              &args_.minutes_, &args_.hours_,   &args_.weeks_};
    bool bNonZero = false;
    for (const TimeNum* u : units) bNonZero = bNonZero || IsNonZero(*u);

    std::optional<TimeDiff> offset;
    // The units are converted when no time difference is given, even if all are zero, or when at
    // least one is non-zero. Hence offset is set wherever timeDelta_ is missing, and the
    // dereference below relies on that.
    if (!args_.timeDelta_ || bNonZero) {
        offset = TimeDiff::FromUnits(args_.days_, args_.seconds_, args_.microseconds_, args_.milliseconds_,
                                     args_.minutes_, args_.hours_, args_.weeks_);
    }
    if (!args_.timeDelta_) {
        td_ = *offset;
    } else if (offset) {
        td_ = *args_.timeDelta_ + *offset;
    } else {
        td_ = *args_.timeDelta_;
    }
    // The parts are computed once from the final sum, so this has to follow the assignment of td_.
    tp_ = std::make_shared<TimeParts>(*td_);
}

std::optional<std::int64_t> TimeDelta::totalUS() const {
    if (!isValid()) return std::nullopt;
    return td_->totalMicroseconds();
}

std::optional<std::int64_t> TimeDelta::totalMS() const {
    if (!isValid()) return std::nullopt;
    // Rounds down and not toward zero: 1500 us gives 1 ms, and -1 us gives -1 ms.
    return FloorDiv(td_->totalMicroseconds(), TimeTools::USEC_PER_MSEC);
}

std::optional<double> TimeDelta::totalSEC() const {
    if (!isValid()) return std::nullopt;
    return static_cast<double>(td_->totalMicroseconds()) / static_cast<double>(TimeTools::USEC_PER_SEC);
}

// An invalid left operand is refused silently, an invalid right one is reported too. The
// one-operand operations set bIgnoreOther_, and a plain TimeDiff operand is passed as nullptr
// because it has no invalid state.
bool TimeDelta::CheckArithOperation_(const TimeDelta* other_, bool bIgnoreOther_) const {
    if (!isValid()) return false;
    if (bIgnoreOther_) return true;
    if (other_ != nullptr) {
        if (!other_->isValid()) {
            ReportFatalOEC(EFwErrorCode::VFE_00045);
            return false;
        }
    }
    return true;
}

std::shared_ptr<TimeDelta> TimeDelta::operator+(const TimeDelta& other_) const {
    if (!CheckArithOperation_(&other_)) return nullptr;
    // Only the time difference is filled in, so the units stay zero and the constructor takes the
    // sum as it is. An overflowing sum throws and does not give nullptr.
    return std::make_shared<TimeDelta>(TimeDeltaArgs{.timeDelta_ = *td_ + *other_.td_});
}

std::shared_ptr<TimeDelta> TimeDelta::operator+(const TimeDiff& other_) const {
    if (!CheckArithOperation_(nullptr)) return nullptr;
    return std::make_shared<TimeDelta>(TimeDeltaArgs{.timeDelta_ = *td_ + other_});
}

std::shared_ptr<TimeDelta> TimeDelta::operator-(const TimeDelta& other_) const {
    if (!CheckArithOperation_(&other_)) return nullptr;
    return std::make_shared<TimeDelta>(TimeDeltaArgs{.timeDelta_ = *td_ - *other_.td_});
}

std::shared_ptr<TimeDelta> TimeDelta::operator-(const TimeDiff& other_) const {
    if (!CheckArithOperation_(nullptr)) return nullptr;
    return std::make_shared<TimeDelta>(TimeDeltaArgs{.timeDelta_ = *td_ - other_});
}

std::shared_ptr<TimeDelta> TimeDelta::operator-() const {
    if (!CheckArithOperation_(nullptr, true)) return nullptr;
    return std::make_shared<TimeDelta>(TimeDeltaArgs{.timeDelta_ = -*td_});
}

std::shared_ptr<TimeDelta> TimeDelta::Abs() const {
    if (!CheckArithOperation_(nullptr, true)) return nullptr;
    return std::make_shared<TimeDelta>(TimeDeltaArgs{.timeDelta_ = td_->Abs()});
}

std::optional<std::string> TimeDelta::_ToString() const {
    if (!isValid() || !tp_) return std::nullopt;
    return tp_->_ToString();
}

void TimeDelta::_CleanUp() {
    // The parts are cleaned before they are released, because a caller may still hold them through
    // timeParts(); that caller then sees them as invalid.
    if (tp_) tp_->CleanUp();
    tp_.reset();
    td_.reset();
}

// ---------------------------------------------------------------------------
// StopWatch

StopWatch::StopWatch(std::optional<std::int64_t> usTimeTicksStart_, std::optional<std::int64_t> usTimeTicksStop_) {
    // A start given by the caller sets no anchor, so a later stop without ticks reads the wall
    // clock.
    if (usTimeTicksStart_) {
        st_ = *usTimeTicksStart_;
    } else {
        SetStartFromClock_();
    }
    if (usTimeTicksStop_) {
        // A stop before the start makes the whole new watch invalid, not just the stop.
        if (!Stop_(usTimeTicksStop_, false)) CleanUp();
    }
}

void StopWatch::SetStartFromClock_() {
    const std::int64_t wall = TimeTools::GetCurTicksUS();
    // The two clocks are read back to back so that they describe nearly the same moment. Time
    // passing between them would shift later readings by that amount.
    anchor_ = std::make_pair(wall, TimeTools::GetSteadyTicksUS());
    st_ = wall;
}

std::int64_t StopWatch::CurTicks_() const {
    // With an anchor of (1000000, 500) and a steady reading of 750, the result is 1000250. Setting
    // the system clock in the meantime does not change the measured span.
    if (anchor_) return anchor_->first + (TimeTools::GetSteadyTicksUS() - anchor_->second);
    return TimeTools::GetCurTicksUS();
}

std::shared_ptr<TimeDelta> StopWatch::Stop_(std::optional<std::int64_t> usTimeTicksStop_, bool bRelative_) {
    if (isInvalid_()) return nullptr;
    const std::int64_t stop = usTimeTicksStop_ ? *usTimeTicksStop_ : CurTicks_();
    // Lap time needs an earlier stop; without one the start is used. With start 100 and a stop at
    // 300, a relative stop at 450 gives 150, while an absolute one gives 350.
    const std::int64_t ref = (bRelative_ && sp_) ? *sp_ : *st_;
    std::int64_t diff = 0;
    // The subtraction can overflow even in the right order, for example with a very negative
    // start. On refusal, the earlier stop and its delta remain untouched.
    if (stop < ref || __builtin_sub_overflow(stop, ref, &diff)) {
        ReportFatalOEC(EFwErrorCode::VFE_00051);
        return nullptr;
    }
    // The previous delta may still be held by a caller. It becomes invalid here, so its values
    // must be read or copied before the next stop.
    if (td_) td_->CleanUp();
    sp_ = stop;
    td_ = std::make_shared<TimeDelta>(TimeDeltaArgs{.microseconds_ = diff});
    return td_;
}

std::shared_ptr<TimeDelta> StopWatch::Stop(std::optional<std::int64_t> usTimeTicksStop_) {
    return Stop_(usTimeTicksStop_, false);
}

std::shared_ptr<TimeDelta> StopWatch::StopRelative(std::optional<std::int64_t> usTimeTicksStop_) {
    return Stop_(usTimeTicksStop_, true);
}

bool StopWatch::Restart(std::optional<std::int64_t> usTimeTicksStart_, std::optional<std::int64_t> usTimeTicksStop_) {
    // A cleaned-up watch cannot be revived by a restart; a new one has to be made.
    if (isInvalid_()) return false;
    if (td_) td_->CleanUp();
    sp_.reset();
    td_.reset();
    if (usTimeTicksStart_) {
        // An anchor left from an earlier start would make CurTicks_ follow the old clock pair and
        // not the time base of the new start.
        anchor_.reset();
        st_ = *usTimeTicksStart_;
    } else {
        SetStartFromClock_();
    }
    if (usTimeTicksStop_) {
        Stop_(usTimeTicksStop_, false);
        // td_ was emptied above, so a delta here can only come from this stop. If the stop was
        // refused, the answer is false, but the watch stays valid and runs from the new start.
        return td_ != nullptr;
    }
    return true;
}

std::optional<std::string> StopWatch::_ToString() const {
    if (isInvalid_()) return std::nullopt;
    std::string s = fmt::format(fmt::runtime(FwTxtDbEngine::GetText(EFwTxtID::eStopWatch_ToString_01)), *st_);
    if (sp_) {
        s += fmt::format(fmt::runtime(FwTxtDbEngine::GetText(EFwTxtID::eStopWatch_ToString_02)), *sp_,
                         td_ ? td_->ToString() : std::string());
    }
    return s;
}

void StopWatch::_CleanUp() {
    if (isInvalid_()) return;
    if (td_) td_->CleanUp();
    sp_.reset();
    // The missing start is what marks the watch as invalid, and it makes a second clean-up return
    // early.
    st_.reset();
    td_.reset();
    anchor_.reset();
}

// ---------------------------------------------------------------------------
// KpiLogBook

namespace {

SharedSlot<KpiLogBook>& StartupBook() {
    // Initialisation of a function-local static is thread-safe, so concurrent first calls end up
    // with the same slot.
    static auto& b = *new SharedSlot<KpiLogBook>();  // never destroyed: tasks may outlast static clean-up
    return b;
}

}  // namespace

KpiLogBook::KpiLogBook(const KpiID& eStartKPI_, std::optional<std::int64_t> usTimeTicksStart_) {
    bool bStarted = false;
    {
        // The lock ends with this block because the clean-up takes the same mutex.
        HostLock lk(mtx_);
        lb_.emplace();
        if (AddKPI_(eStartKPI_, usTimeTicksStart_, false)) sid_ = eStartKPI_;
        bStarted = sid_.has_value();
    }
    if (!bStarted) CleanUp();
}

// A linear search in recording order. The pointer refers into the vector, so it is good only while
// the lock is held and no entry is added.
const std::int64_t* KpiLogBook::Find_(const Entries& lb_in_, const KpiID& k_) {
    for (const auto& e : lb_in_) {
        if (e.first == k_) return &e.second;
    }
    return nullptr;
}

std::optional<std::int64_t> KpiLogBook::AddKPI_(const KpiID& eKPI_, std::optional<std::int64_t> ticks_,
                                                bool bForceOverwrite_) {
    if (!lb_) return std::nullopt;
    for (auto& e : *lb_) {
        if (e.first == eKPI_) {
            // The first recording wins unless forced: with 500 recorded, adding 700 returns 500
            // and changes nothing. Forced, it returns 700 and the entry keeps its place in the
            // list.
            if (!bForceOverwrite_) return e.second;
            e.second = ticks_ ? *ticks_ : TimeTools::GetCurTicksUS();
            return e.second;
        }
    }
    const std::int64_t v = ticks_ ? *ticks_ : TimeTools::GetCurTicksUS();
    lb_->emplace_back(eKPI_, v);
    return v;
}

bool KpiLogBook::isValid() const {
    HostLock lk(mtx_);
    return lb_.has_value();
}

std::optional<KpiID> KpiLogBook::startKPI() const {
    HostLock lk(mtx_);
    return lb_ ? sid_ : std::nullopt;
}

bool KpiLogBook::IsAddedKPI(const KpiID& eKPI_) const {
    HostLock lk(mtx_);
    return lb_ && Find_(*lb_, eKPI_) != nullptr;
}

std::optional<std::int64_t> KpiLogBook::AddKPI(const KpiID& eKPI_, std::optional<std::int64_t> usTimeTicksKPI_,
                                               bool bForceOverwrite_) {
    HostLock lk(mtx_);
    return AddKPI_(eKPI_, usTimeTicksKPI_, bForceOverwrite_);
}

std::shared_ptr<TimeDelta> KpiLogBook::GetKpiTimeDelta(const KpiID& rhsKPI_, std::optional<KpiID> lhsKPI_) const {
    std::optional<EFwErrorCode> err;
    std::int64_t rv = 0, lv = 0;
    {
        HostLock lk(mtx_);
        if (!lb_) return nullptr;
        const std::int64_t* pr = Find_(*lb_, rhsKPI_);
        // sid_ is set together with the entries and cleared together with them, so it has a value
        // whenever lb_ does.
        const std::int64_t* pl = Find_(*lb_, lhsKPI_ ? *lhsKPI_ : *sid_);
        if (pr == nullptr) {
            err = EFwErrorCode::VFE_00054;
        } else if (pl == nullptr) {
            err = EFwErrorCode::VFE_00055;
        } else {
            // The values are copied, because the pointers must not be used once the lock is
            // released.
            rv = *pr;
            lv = *pl;
        }
    }
    // Reported outside the lock, so that a report can never re-enter the book.
    if (err) {
        ReportFatalOEC(*err);
        return nullptr;
    }
    // Ordering the two ticks makes the span non-negative and keeps the watch from refusing the
    // stop. Ticks of 900 and 400 give 500 in either order.
    StopWatch sw(std::min(lv, rv), std::max(lv, rv));
    if (!sw.isValid()) return nullptr;
    // Builds a delta of its own, because cleaning the watch below invalidates the one the watch
    // holds.
    auto res = std::make_shared<TimeDelta>(TimeDeltaArgs{.timeDelta_ = sw.timeDelta()->pyTimeDelta()});
    sw.CleanUp();
    return res;
}

std::shared_ptr<KpiLogBook> KpiLogBook::_GetStartupKPI() { return StartupBook().Get(); }

std::shared_ptr<KpiLogBook> KpiLogBook::_CreateStartupKPI(const KpiID& eStartKPI_) {
    // When a book already exists, eStartKPI_ is neither recorded nor compared with that book's own
    // start KPI.
    if (auto book = StartupBook().Get()) return book;
    auto nb = std::make_shared<KpiLogBook>(eStartKPI_);
    if (!nb->isValid()) {
        nb->CleanUp();
        return nullptr;
    }
    // Another thread may have filled the slot since the check above, so the slot decides which
    // book stays and the caller gets that one.
    auto book = StartupBook().SetIfEmpty(nb);
    if (book != nb) nb->CleanUp();  // another thread made the book first
    return book;
}

std::optional<std::string> KpiLogBook::_ToString() const {
    Entries entries;
    {
        HostLock lk(mtx_);
        if (!lb_) return std::string();
        // Formatting works on a copy, so the lock is not held during the sorting and the text
        // look-ups.
        entries = *lb_;
    }
    std::string line = FwTxtDbEngine::GetText(EFwTxtID::eKpiLogBook_ToString_01);
    line += CommonDefines::_STR_TIME_UNIT_MS;
    // The line break and tab at the end of the pattern indent the line that follows; the first
    // line gets its tab from the initial value of s.
    line += CommonDefines::_CHAR_SIGN_LF;
    line += CommonDefines::_CHAR_SIGN_TAB;
    // A stable sort keeps KPIs with equal ticks in the order in which they were recorded.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a_, const auto& b_) { return a_.second < b_.second; });
    std::string s(CommonDefines::_CHAR_SIGN_TAB);
    // Starts at the second entry, since a line needs a pair. A book with a single KPI leaves just
    // the tab, which the trimming below reduces to an empty text.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        // Sorted ticks make the stop no earlier than the start. Ticks of 1000 and 3500 are 2500 us
        // apart and show as 2 ms.
        StopWatch sw(entries[i - 1].second, entries[i].second);
        const auto ms = sw.timeDelta() ? sw.timeDelta()->totalMS() : std::nullopt;
        s += fmt::format(fmt::runtime(line), entries[i - 1].first.compactName(), entries[i].first.compactName(),
                         ms ? *ms : 0);
        sw.CleanUp();
    }
    const auto last = s.find_last_not_of(" \t\n\r\f\v");
    // Removes the break and tab left by the last line; if nothing but white space is found, the
    // whole text is erased.
    s.erase(last == std::string::npos ? 0 : last + 1);
    return s;
}

void KpiLogBook::_CleanUp() {
    HostLock lk(mtx_);
    // A repeated clean-up finds no entries and returns early.
    if (!lb_) return;
    lb_->clear();
    lb_.reset();
    sid_.reset();
}

}  // namespace trte
