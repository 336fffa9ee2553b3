/*
 * Turns a time span given as an integer, a real number or text into a validated count of ticks,
 * and builds timeout objects around it that track a reference clock and consumed cycles. The
 * factories funnel through CreateTimeout_, whose constructor takes its values from EvaluateParams_
 * and SpanInTicks_; Reconfigure uses the same evaluation, so new and changed timeouts obey the
 * same limits. A failed construction leaves an emptied object, which the factories turn into a
 * null pointer. Expiry, clock updates and comparison work on the stored tick count and reference
 * clock, with a zero span standing for an endless timeout.
 */
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "tavrinrte/api/itaskexception.hpp"

namespace trte {

namespace {

// Falls back to the numeric value when the resolution has no name, so error messages can still
// show a bad enum value.
std::string ResName(ETimeoutResolution res_) {
    const auto n = gentimeout::Name(res_);
    return n ? std::string(*n) : fmt::format("{}", static_cast<int>(res_));
}

bool IsSpace(char c_) { return c_ == ' ' || c_ == '\t' || c_ == '\n' || c_ == '\r' || c_ == '\f' || c_ == '\v'; }

// Returns a view into the caller's buffer, so it must not outlive the text. Text made only of
// blanks gives an empty view.
std::string_view Trim(std::string_view s_) {
    while (!s_.empty() && IsSpace(s_.front())) s_.remove_prefix(1);
    while (!s_.empty() && IsSpace(s_.back())) s_.remove_suffix(1);
    return s_;
}

bool IsHexDigit(char c_) { return (c_ >= '0' && c_ <= '9') || (c_ >= 'a' && c_ <= 'f') || (c_ >= 'A' && c_ <= 'F'); }

// The hexadecimal form: optional blanks, 0x or 0X, hex digits, optional blanks.
bool IsHexSpan(std::string_view s_) {
    s_ = Trim(s_);
    // The length test comes first so that the index accesses stay in bounds, and it also refuses a
    // bare "0x". A sign is not accepted here: "-0x10" goes on to the decimal branch and fails
    // there at the 'x'.
    if (s_.size() < 3 || s_[0] != '0' || (s_[1] != 'x' && s_[1] != 'X')) return false;
    for (char c : s_.substr(2)) {
        if (!IsHexDigit(c)) return false;
    }
    return true;
}

// The failures are kept apart because SpanInTicks_ answers each with a different report.
enum class EParse { eOK, eNotInt, eTooLarge, eTooSmall };

// Accepts blanks around a decimal number with an optional sign, or an unsigned hexadecimal one.
// For example " +12 " gives 12, "0x10" gives 16 and "007" gives 7, while "", "1.5" and "+-5" give
// eNotInt. out_ is meaningful only with eOK.
EParse ParseSpanText(std::string_view txt_, std::int64_t& out_) {
    std::string_view s = Trim(txt_);
    int base = 10;
    if (IsHexSpan(s)) {
        // std::from_chars does not recognise a 0x prefix, even with base 16, so it is cut off
        // first.
        s.remove_prefix(2);
        base = 16;
    } else {
        bool bNeg = false;
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
            bNeg = s[0] == '-';
            // The sign is removed before the digit check. A plus must stay off because
            // std::from_chars rejects it; a minus is put back below.
            s.remove_prefix(1);
        }
        if (s.empty() || !(s[0] >= '0' && s[0] <= '9')) return EParse::eNotInt;
        for (char c : s) {
            if (!(c >= '0' && c <= '9')) return EParse::eNotInt;
        }
        if (bNeg) {
            // Read with its sign so that the int64 minimum still fits.
            s = std::string_view(s.data() - 1, s.size() + 1);
        }
        const auto r = std::from_chars(s.data(), s.data() + s.size(), out_, base);
        // The digits are already checked, so an out-of-range result can only mean magnitude, and
        // the sign tells which end of the int64 range was passed.
        if (r.ec == std::errc::result_out_of_range) return bNeg ? EParse::eTooSmall : EParse::eTooLarge;
        return (r.ec == std::errc() && r.ptr == s.data() + s.size()) ? EParse::eOK : EParse::eNotInt;
    }
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out_, base);
    // Hexadecimal input carries no sign, so it can leave the range only at the top.
    if (r.ec == std::errc::result_out_of_range) return EParse::eTooLarge;
    return (r.ec == std::errc() && r.ptr == s.data() + s.size()) ? EParse::eOK : EParse::eNotInt;
}

// Takes the value as text because the callers pass numbers that may not fit an int64: unparsed
// input, a large double or a 128-bit product.
void ReportTooLarge(const std::string& value_) {
    logapi::LogBadUseEC(EFwErrorCode::FE_00113,
                        FmtTxt(EFwTxtID::eLogMsg_Util_TID_013, value_, Timeout::TIMEOUT_MAX_TICKS));
}

}  // namespace

// ---------------------------------------------------------------------------
// Resolution

namespace gentimeout {

std::optional<std::string_view> Name(ETimeoutResolution res_) { return fwenum::Name(res_); }

std::string PrintedName(ETimeoutResolution res_) { return "ETimeoutResolution." + ResName(res_); }

// Gives nothing for a value outside the enumeration. SpanInTicks_ dereferences the result
// unchecked and relies on EvaluateParams_ having refused an unnamed resolution before.
std::optional<std::int64_t> TicksPerUnit(ETimeoutResolution res_) {
    switch (res_) {
        case ETimeoutResolution::eTicksPerMSec:
            return TimeTools::TICKS_PER_MSECOND;
        case ETimeoutResolution::eTicksPerUSec:
            return TimeTools::TICKS_PER_USECOND;
        case ETimeoutResolution::eTicksPerNSec:
            return TimeTools::TICKS_PER_NSECOND;
        case ETimeoutResolution::eTicksPerSec:
            return TimeTools::TICKS_PER_SECOND;
    }
    return std::nullopt;
}

}  // namespace gentimeout

// ---------------------------------------------------------------------------
// TimeSpanValue

std::string TimeSpanValue::TypeName() const {
    if (isNone()) return "NoneType";
    if (isInt()) return "int64_t";
    if (isReal()) return "double";
    return "string";
}

std::string TimeSpanValue::ToText() const {
    if (isNone()) return "None";
    if (isInt()) return fmt::format("{}", asInt());
    if (isReal()) return fmt::format("{}", asReal());
    return asText();
}

// ---------------------------------------------------------------------------
// Construction

Timeout::Timeout(const TimeSpanValue& timeSpan_, std::int64_t cycleTimes_,
                 std::optional<ETimeoutResolution> timeoutRes_, std::optional<TimeoutTime> clockTicksNSec_) {
    // The parameters are evaluated into a local first, and the members are filled only once every
    // check has passed.
    std::optional<Params_> p;
    try {
        p = EvaluateParams_(timeSpan_, cycleTimes_, timeoutRes_, clockTicksNSec_);
    } catch (...) {
        // A raising report ends the construction; the object is done with.
        CleanUp();
        throw;
    }
    // When a failure is reported without an exception, construction still completes, but with an
    // emptied object. Whoever constructs directly has to ask isValid(), as CreateTimeout_ does.
    if (!p) {
        CleanUp();
        return;
    }
    cc_ = p->cc;
    ns_ = p->ns;
    ts_ = std::move(p->ts);
    ccc_ = 0;
    res_ = p->res;
    rns_ = p->rns;
}

std::optional<Timeout::Params_> Timeout::EvaluateParams_(const TimeSpanValue& timeSpan_, std::int64_t cycleTimes_,
                                                         std::optional<ETimeoutResolution> timeoutRes_,
                                                         std::optional<TimeoutTime> clockTicksNSec_) {
    // Without a resolution the span counts as milliseconds.
    const ETimeoutResolution res = timeoutRes_.value_or(ETimeoutResolution::eTicksPerMSec);
    // An explicit clock is kept as given, so a negative one fails the range check below. This
    // differs from ClockValue_, which replaces a negative clock with the current one.
    const TimeoutTime clk = clockTicksNSec_ ? *clockTicksNSec_ : GetCurClock();

    // All checks run, each reporting its own failure.
    bool bOK = true;
    if (!gentimeout::Name(res)) {
        logapi::LogBadUseEC(EFwErrorCode::FE_00103,
                            FmtTxt(EFwTxtID::eLogMsg_Util_TID_003, ResName(res), "ETimeoutResolution"));
        bOK = false;
    }
    // The check stands to the left of && so that it runs, and reports, even when an earlier one
    // has failed.
    bOK = BaseTools::CheckMinRange(static_cast<std::int64_t>(clk.time_since_epoch().count()), std::int64_t{0}) && bOK;
    // Zero is a legal cycle count and means no limit on the cycles.
    bOK = BaseTools::CheckMinRange(cycleTimes_, std::int64_t{0}) && bOK;
    // The span can be converted only with a known resolution, so this exit has to precede
    // SpanInTicks_.
    if (!bOK) return std::nullopt;

    const std::int64_t rns = SpanInTicks_(timeSpan_, res);
    // SpanInTicks_ returns -1 after reporting its own failure, so no further report is made for it
    // here.
    const bool bConverted = rns > -1;
    const bool bInRange = BaseTools::CheckMaxRange(rns, TIMEOUT_MAX_TICKS);
    if (!bConverted || !bInRange) return std::nullopt;
    return Params_{rns, timeSpan_, res, cycleTimes_, clk};
}

// Converts the span to ticks, or reports the reason and returns -1. The minimum of 1 applies to
// the value in its own unit, before scaling, so a real span of 0.5 seconds is refused although it
// would amount to many ticks.
std::int64_t Timeout::SpanInTicks_(const TimeSpanValue& ts_, ETimeoutResolution tres_) {
    if (ts_.isNone()) {
        logapi::LogBadUseEC(EFwErrorCode::FE_00086, FmtTxt(EFwTxtID::eLogMsg_Timeout_TID_010, ts_.TypeName()));
        return -1;
    }
    const std::int64_t k = *gentimeout::TicksPerUnit(tres_);

    if (ts_.isReal()) {
        const double d = ts_.asReal();
        if (!BaseTools::CheckMinRange(d, 1)) {
            logapi::LogBadUseEC(EFwErrorCode::FE_00088,
                                FmtTxt(EFwTxtID::eLogMsg_Timeout_TID_012, ts_.ToText(), ResName(tres_)));
            return -1;
        }
        // Thrown instead of reported: CreateTimeout_ catches it, prints it and returns null,
        // whereas Reconfigure lets it reach its caller.
        if (std::isnan(d)) throw std::invalid_argument("time span is not a number");
        // The fraction is cut only after scaling, so it counts as far as ticks can express it.
        // With a factor of 1000, 1.2345 becomes 1234.
        const double p = std::trunc(d * static_cast<double>(k));
        // The bound is 2^63, one above the int64 maximum, because that maximum has no exact
        // double. Casting a double at or above it would be undefined behaviour.
        if (!(p < 9223372036854775808.0)) {
            ReportTooLarge(fmt::format("{}", p));
            return -1;
        }
        return static_cast<std::int64_t>(p);
    }

    std::int64_t v = 0;
    if (ts_.isText()) {
        switch (ParseSpanText(ts_.asText(), v)) {
            case EParse::eOK:
                break;
            case EParse::eNotInt:
                logapi::LogBadUseEC(EFwErrorCode::FE_00087,
                                    FmtTxt(EFwTxtID::eLogMsg_Timeout_TID_011, ts_.asText(), ResName(tres_)));
                return -1;
            case EParse::eTooLarge:
                ReportTooLarge(std::string(Trim(ts_.asText())));
                return -1;
            case EParse::eTooSmall:
                // The real value does not fit an int64, so the lowest one is checked in its place.
                // That way the text draws the same range check and report as any other value below
                // 1.
                BaseTools::CheckMinRange(std::numeric_limits<std::int64_t>::min(), 1);
                logapi::LogBadUseEC(EFwErrorCode::FE_00088, FmtTxt(EFwTxtID::eLogMsg_Timeout_TID_012,
                                                                   std::string(Trim(ts_.asText())), ResName(tres_)));
                return -1;
        }
    } else {
        v = ts_.asInt();
    }
    if (!BaseTools::CheckMinRange(v, std::int64_t{1})) {
        logapi::LogBadUseEC(EFwErrorCode::FE_00088, FmtTxt(EFwTxtID::eLogMsg_Timeout_TID_012, v, ResName(tres_)));
        return -1;
    }
    std::int64_t r = 0;
    // Multiplies with overflow detection, since signed overflow would be undefined behaviour and a
    // wrapped product could pass the later maximum check.
    if (__builtin_mul_overflow(v, k, &r)) {
        // The product of two int64 values fits 128 bits, so the message shows the exact number.
        ReportTooLarge(fmt::format("{}", static_cast<__int128>(v) * k));
        return -1;
    }
    return r;
}

// Common path of the factories: checks that the cycle count suits the requested kind, constructs,
// and turns failures into null. Exactly one cycle means non-cyclic; zero or two and more mean
// cyclic.
std::shared_ptr<Timeout> Timeout::CreateTimeout_(const TimeSpanValue& timeSpan_, std::int64_t cycleTimes_,
                                                 std::optional<ETimeoutResolution> timeoutRes_,
                                                 std::optional<TimeoutTime> clockTicksNSec_, bool createCyclic_) {
    if (createCyclic_ && cycleTimes_ == 1) {
        logapi::LogErrorEC(EFwErrorCode::UE_00032, Txt(EFwTxtID::eLogMsg_Timeout_TID_007));
        return nullptr;
    }
    if (!createCyclic_ && cycleTimes_ != 1) {
        logapi::LogErrorEC(EFwErrorCode::UE_00033, FmtTxt(EFwTxtID::eLogMsg_Timeout_TID_008, cycleTimes_));
        return nullptr;
    }
    std::shared_ptr<Timeout> res;
    try {
        res = std::make_shared<Timeout>(timeSpan_, cycleTimes_, timeoutRes_, clockTicksNSec_);
    } catch (const VSystemExit&) {
        // This handler stands first so that none of the broader ones below can take the exit
        // request, print it and return null.
        throw;  // an exit request, not an error of the construction
    } catch (const TavXcpRootBase& xcp) {
        logapi::PrintException(&xcp);
        return nullptr;
    } catch (const tavrinrte::api::ITaskException& xcp) {
        logapi::PrintException(&xcp);
        return nullptr;
    } catch (const std::exception&) {
        // Any other ordinary error is printed wrapped with its traceback;
        // exit and interrupt requests are no std::exception and pass.
        TavBaseException wrap(AnyXcp(std::current_exception()), logapi::GetFormattedTraceback());
        logapi::PrintException(&wrap);
        wrap.CleanUp();
        return nullptr;
    }
    // Covers the constructor's quiet failure, where the report did not raise and the object was
    // left empty.
    if (!res->isValid()) return nullptr;
    return res;
}

// A missing or negative clock is replaced by the current one, so the result does not lie before
// the epoch. IsExpired and UpdateClock rely on this when they subtract clocks.
TimeoutTime Timeout::ClockValue_(std::optional<TimeoutTime> clockTicksNSec_) {
    if (!clockTicksNSec_ || clockTicksNSec_->time_since_epoch().count() < 0) return GetCurClock();
    return *clockTicksNSec_;
}

// Empties the whole state, after which the optionals must not be dereferenced. The other methods
// therefore test isValid() or the optional itself first.
void Timeout::_CleanUp() {
    ts_.reset();
    res_.reset();
    cc_.reset();
    ns_.reset();
    rns_.reset();
    ccc_.reset();
}

// ---------------------------------------------------------------------------
// Factories and predicates

std::shared_ptr<Timeout> Timeout::TimespanToTimeout(const Timeout* timeSpan_) {
    if (timeSpan_ == nullptr) return TimespanToTimeout(TimeSpanValue());
    if (!timeSpan_->isValid()) {
        logapi::LogErrorEC(EFwErrorCode::UE_00029, FmtTxt(EFwTxtID::eLogMsg_Timeout_TID_001, "Timeout"));
        return nullptr;
    }
    // An endless timeout holds a zero span, which CreateTimeoutMS would refuse, so it needs its
    // own branch.
    if (timeSpan_->isInfiniteTimeout()) return CreateInfiniteTimeout();
    // The result is a new single-cycle timeout in whole milliseconds, starting at the current
    // clock. Cycle count, resolution and reference clock of the source are not carried over.
    return CreateTimeoutMS(timeSpan_->toMSec());
}

// The number type selects the unit: an integer is milliseconds and a real number is seconds, so 2
// gives 2 ms and 2.0 gives 2 s. Zero of either type gives an endless timeout; text and negative
// values are reported and give null.
std::shared_ptr<Timeout> Timeout::TimespanToTimeout(const TimeSpanValue& timeSpan_) {
    if (!timeSpan_.isInt() && !timeSpan_.isReal()) {
        logapi::LogErrorEC(EFwErrorCode::UE_00030, FmtTxt(EFwTxtID::eLogMsg_Timeout_TID_002, timeSpan_.TypeName()));
        return nullptr;
    }
    // The double serves only the tests for sign and zero. The original value is passed on, so a
    // large integer loses no precision.
    const double d = timeSpan_.isInt() ? static_cast<double>(timeSpan_.asInt()) : timeSpan_.asReal();
    if (d < 0) {
        logapi::LogErrorEC(EFwErrorCode::UE_00031, FmtTxt(EFwTxtID::eLogMsg_Timeout_TID_003, timeSpan_.TypeName()));
        return nullptr;
    }
    if (d == 0.0) return CreateInfiniteTimeout();
    if (timeSpan_.isReal()) return CreateTimeoutSec(timeSpan_);
    return CreateTimeoutMS(timeSpan_);
}

std::shared_ptr<Timeout> Timeout::CreateInfiniteTimeout() {
    // A zero span would fail the minimum check, so a valid one of 1 ns is built first and then
    // overwritten with zero.
    auto res = CreateTimeout_(1, 1, ETimeoutResolution::eTicksPerNSec, std::nullopt, false);
    if (!res) {
        logapi::LogImplErrorEC(EFwErrorCode::FE_00001);
        return nullptr;
    }
    // The given span and its tick count must change together, as Clone and UpdateClock read the
    // former while expiry and text output read the latter.
    res->ts_.emplace(0);
    res->rns_ = 0;
    return res;
}

std::shared_ptr<Timeout> Timeout::CreateTimeout(const TimeSpanValue& timeSpan_,
                                                std::optional<ETimeoutResolution> timeoutRes_,
                                                std::optional<TimeoutTime> clockTicksNSec_) {
    return CreateTimeout_(timeSpan_, 1, timeoutRes_, clockTicksNSec_, false);
}

// The fixed-unit factories from here on differ only in the resolution they pass. An omitted clock
// means the current one.
std::shared_ptr<Timeout> Timeout::CreateTimeoutMS(const TimeSpanValue& timeSpanMS_,
                                                  std::optional<TimeoutTime> clockTicksNSec_) {
    return CreateTimeout_(timeSpanMS_, 1, ETimeoutResolution::eTicksPerMSec, clockTicksNSec_, false);
}

std::shared_ptr<Timeout> Timeout::CreateTimeoutUS(const TimeSpanValue& timeSpanUS_,
                                                  std::optional<TimeoutTime> clockTicksNSec_) {
    return CreateTimeout_(timeSpanUS_, 1, ETimeoutResolution::eTicksPerUSec, clockTicksNSec_, false);
}

std::shared_ptr<Timeout> Timeout::CreateTimeoutNS(const TimeSpanValue& timeSpanNS_,
                                                  std::optional<TimeoutTime> clockTicksNSec_) {
    return CreateTimeout_(timeSpanNS_, 1, ETimeoutResolution::eTicksPerNSec, clockTicksNSec_, false);
}

std::shared_ptr<Timeout> Timeout::CreateTimeoutSec(const TimeSpanValue& timeSpanSec_,
                                                   std::optional<TimeoutTime> clockTicksNSec_) {
    return CreateTimeout_(timeSpanSec_, 1, ETimeoutResolution::eTicksPerSec, clockTicksNSec_, false);
}

// A cycle count of 0 gives unlimited cycles and 2 or more a limited number; 1 is refused with an
// error, since that is a plain timeout.
std::shared_ptr<Timeout> Timeout::CreateCyclicTimeout(const TimeSpanValue& timeSpan_, std::int64_t cycleTimes_,
                                                      std::optional<ETimeoutResolution> timeoutRes_,
                                                      std::optional<TimeoutTime> clockTicksNSec_) {
    return CreateTimeout_(timeSpan_, cycleTimes_, timeoutRes_, clockTicksNSec_, true);
}

std::shared_ptr<Timeout> Timeout::CreateCyclicTimeoutMS(const TimeSpanValue& timeSpanMS_, std::int64_t cycleTimes_,
                                                        std::optional<TimeoutTime> clockTicksNSec_) {
    return CreateTimeout_(timeSpanMS_, cycleTimes_, ETimeoutResolution::eTicksPerMSec, clockTicksNSec_, true);
}

std::shared_ptr<Timeout> Timeout::CreateCyclicTimeoutUS(const TimeSpanValue& timeSpanUS_, std::int64_t cycleTimes_,
                                                        std::optional<TimeoutTime> clockTicksNSec_) {
    return CreateTimeout_(timeSpanUS_, cycleTimes_, ETimeoutResolution::eTicksPerUSec, clockTicksNSec_, true);
}

std::shared_ptr<Timeout> Timeout::CreateCyclicTimeoutNS(const TimeSpanValue& timeSpanNS_, std::int64_t cycleTimes_,
                                                        std::optional<TimeoutTime> clockTicksNSec_) {
    return CreateTimeout_(timeSpanNS_, cycleTimes_, ETimeoutResolution::eTicksPerNSec, clockTicksNSec_, true);
}

std::shared_ptr<Timeout> Timeout::CreateCyclicTimeoutSec(const TimeSpanValue& timeSpanSec_, std::int64_t cycleTimes_,
                                                         std::optional<TimeoutTime> clockTicksNSec_) {
    return CreateTimeout_(timeSpanSec_, cycleTimes_, ETimeoutResolution::eTicksPerSec, clockTicksNSec_, true);
}

// The flag only decides whether a null pointer is reported as bad use; without it null quietly
// gives false.
bool Timeout::IsTimeout(const Timeout* timeout_, bool bThrowx_) {
    if (timeout_ != nullptr) return true;
    if (bThrowx_) {
        logapi::LogBadUseEC(EFwErrorCode::FE_00083, FmtTxt(EFwTxtID::eLogMsg_Timeout_TID_004, "Timeout", "NoneType"));
    }
    return false;
}

bool Timeout::IsFiniteTimeout(const Timeout* timeout_, bool bThrowx_) {
    // The short circuit keeps a null pointer from being dereferenced.
    return IsTimeout(timeout_, bThrowx_) && timeout_->isFiniteTimeout();
}

bool Timeout::IsInfiniteTimeout(const Timeout* timeout_, bool bThrowx_) {
    return IsTimeout(timeout_, bThrowx_) && timeout_->isInfiniteTimeout();
}

// ---------------------------------------------------------------------------
// Clone and reconfiguration

std::shared_ptr<Timeout> Timeout::Clone(std::optional<TimeoutTime> clockTicksNSec_) const {
    if (!isValid()) return nullptr;
    // An endless timeout is created anew because its zero span would not pass the checks of
    // CreateTimeout_. The clock argument has no effect in this case.
    if (isInfiniteTimeout()) return CreateInfiniteTimeout();
    // A cyclic timeout is copied as a cyclic one.
    return CreateTimeout_(*ts_, *cc_, res_, clockTicksNSec_, isCyclic());
}

void Timeout::SetTimeSpan(const TimeSpanValue& timeSpan_, std::optional<TimeoutTime> clockTicksNSec_) {
    if (!isFiniteTimeout()) {
        logapi::LogBadUseEC(EFwErrorCode::FE_00084, Txt(EFwTxtID::eLogMsg_Timeout_TID_005));
    }
    // Reached even after the report above, if that did not raise. Reconfigure then refuses an
    // endless or invalid object itself, so nothing is changed.
    Reconfigure(timeSpan_, cc_, res_, clockTicksNSec_);
}

bool Timeout::Reconfigure(const TimeSpanValue& timeSpan_, std::optional<std::int64_t> cycleTimes_,
                          std::optional<ETimeoutResolution> timeoutRes_, std::optional<TimeoutTime> clockTicksNSec_) {
    if (isInfiniteTimeout()) {
        logapi::LogBadUseEC(EFwErrorCode::FE_00085, Txt(EFwTxtID::eLogMsg_Timeout_TID_006));
        return false;
    }
    // Must precede the evaluation, which dereferences the cycle count.
    if (!isValid()) return false;
    // Omitted cycle times and resolution keep their present values, but an omitted clock becomes
    // the current one, so the timeout starts anew.
    auto p = EvaluateParams_(timeSpan_, cycleTimes_.value_or(*cc_), timeoutRes_ ? timeoutRes_ : res_, clockTicksNSec_);
    // The members are still untouched here, so a refused change leaves the previous configuration
    // in force.
    if (!p) return false;
    cc_ = p->cc;
    ns_ = p->ns;
    ts_ = std::move(p->ts);
    ccc_ = 0;
    res_ = p->res;
    rns_ = p->rns;
    return true;
}

// ---------------------------------------------------------------------------
// Clock, expiry and cycles

std::int64_t Timeout::remainingCycleTimes() const {
    // Unlimited cycles also give 0, so this result alone does not tell them from a used-up limit.
    if (!isValid() || *cc_ == 0) return 0;
    return *cc_ - *ccc_;
}

// The integer conversions cut off the remainder, so a span of 1500 us gives 1 ms; toSec keeps the
// fraction. Emptied and endless timeouts both give 0.
std::int64_t Timeout::toMSec() const { return rns_ ? *rns_ / TimeTools::TICKS_PER_MSECOND : 0; }
std::int64_t Timeout::toUSec() const { return rns_ ? *rns_ / TimeTools::TICKS_PER_USECOND : 0; }
std::int64_t Timeout::toNSec() const { return rns_ ? *rns_ / TimeTools::TICKS_PER_NSECOND : 0; }
double Timeout::toSec() const {
    return rns_ ? static_cast<double>(*rns_) / static_cast<double>(TimeTools::TICKS_PER_SECOND) : 0.0;
}

// An invalid timeout counts as expired and an endless one does not expire. Otherwise the span runs
// from the reference clock and its end is included: with reference 1000 and a span of 500 ns, 1499
// is not yet expired and 1500 is.
bool Timeout::IsExpired(std::optional<TimeoutTime> clockTicksNSec_) const {
    if (!isValid()) return true;
    if (isInfiniteTimeout()) return false;
    const TimeoutTime c = ClockValue_(clockTicksNSec_);
    if (c <= *ns_) return true;
    // Both lie at or after the epoch, so the difference cannot overflow.
    return (c - *ns_).count() >= toNSec();
}

void Timeout::IncrementConsumedCycleTimes() {
    if (!isValid()) return;
    // A limited count stops at its limit, so the remaining cycles do not fall below zero. An
    // unlimited one stops at the int64 maximum instead of overflowing.
    if ((*cc_ == 0 && *ccc_ < std::numeric_limits<std::int64_t>::max()) || *ccc_ < *cc_) ++*ccc_;
}

void Timeout::ResetConsumedCycleTimes(std::int64_t consumedCycleTimes_) {
    if (!isValid()) return;
    // The value is clamped, not refused: with a limit of 5, -3 becomes 0 and 9 becomes 5.
    // Unlimited cycles have no upper clamp.
    std::int64_t v = consumedCycleTimes_ < 0 ? 0 : consumedCycleTimes_;
    if (*cc_ != 0 && v > *cc_) v = *cc_;
    ccc_ = v;
}

// Moves the reference clock. Without bUpdateTimeSpan_ the full span starts again from the new
// clock; with it the elapsed time is taken off, so the end point stays put. For example, reference
// 1000, span 500 and new clock 1200 leave a span of 300, still ending at 1500.
std::optional<TimeoutTime> Timeout::UpdateClock(std::optional<TimeoutTime> clockTicksNSec_, bool bUpdateTimeSpan_) {
    if (!isValid()) return std::nullopt;
    const TimeoutTime c = ClockValue_(clockTicksNSec_);
    if (bUpdateTimeSpan_) {
        // The span is stored in its own unit while the elapsed time is in nanoseconds, so they can
        // be subtracted directly only at this resolution. On refusal the clock is left unchanged
        // too.
        if (*res_ != ETimeoutResolution::eTicksPerNSec) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00040);
            return std::nullopt;
        }
        if (ts_->isText()) throw std::invalid_argument("cannot shorten a time span given as text");
        // An infinite timeout stays infinite, and a finite one that runs out
        // keeps the smallest finite span: it is expired, not endless.
        if (isFiniteTimeout()) {
            const std::int64_t elapsed = (c - *ns_).count();  // both lie at or after the epoch
            if (ts_->isReal()) {
                double v = ts_->asReal() - static_cast<double>(elapsed);
                if (v < 1.0) v = 1.0;
                // A new clock before the reference makes the elapsed time negative and the span
                // longer, hence the upper limit.
                if (v > static_cast<double>(TIMEOUT_MAX_TICKS)) v = static_cast<double>(TIMEOUT_MAX_TICKS);
                ts_.emplace(v);
                // The tick count drops the fraction, but the stored real span keeps it for the
                // next update.
                rns_ = static_cast<std::int64_t>(v);
            } else {
                std::int64_t v = 0;
                // The span is at least 1 here, so the subtraction can overflow only upwards, when
                // the clock is set far back. The maximum is therefore the right replacement.
                if (__builtin_sub_overflow(ts_->asInt(), elapsed, &v) || v > TIMEOUT_MAX_TICKS) v = TIMEOUT_MAX_TICKS;
                if (v < 1) v = 1;
                ts_.emplace(v);
                rns_ = v;
            }
        }
    }
    ns_ = c;
    return ns_;
}

// ---------------------------------------------------------------------------
// Comparison and text form

int Timeout::Compare_(std::int64_t rhsNS_) const {
    // Comparing in nanoseconds makes the resolution irrelevant: 1000 us equals 1 ms. An endless
    // timeout enters with 0, below any finite span of at least 1 ns.
    const std::int64_t l = toNSec();
    return l < rhsNS_ ? -1 : (l > rhsNS_ ? 1 : 0);
}

std::optional<std::string> Timeout::ToString_(std::optional<ETimeoutResolution> eTimeRes_) const {
    if (!eTimeRes_) return std::nullopt;
    // The format string is looked up at run time, so it cannot be checked during compilation and
    // has to go through fmt::runtime.
    const std::string spanTxt = FwTxtDbEngine::GetText(EFwTxtID::eMisc_Shared_FmtStr_013);
    switch (*eTimeRes_) {
        case ETimeoutResolution::eTicksPerMSec:
            return fmt::format(fmt::runtime(spanTxt), toMSec(), "ms");
        case ETimeoutResolution::eTicksPerUSec:
            return fmt::format(fmt::runtime(spanTxt), toUSec(), "us");
        case ETimeoutResolution::eTicksPerNSec:
            return fmt::format(fmt::runtime(spanTxt), toNSec(), "ns");
        case ETimeoutResolution::eTicksPerSec:
            return fmt::format(fmt::runtime(spanTxt), toSec(), "s");
    }
    // Reached only with a value outside the enumeration, since each listed resolution returns
    // above.
    logapi::LogImplErrorEC(EFwErrorCode::FE_00002);
    return std::nullopt;
}

std::string Timeout::_ToString(std::optional<ETimeoutResolution> tres_, bool bVerbose_) const {
    // Without an argument the timeout's own resolution is used. An emptied object has none, so
    // both parts then print as "None".
    if (!tres_) tres_ = res_;
    const std::string resTxt = tres_ ? gentimeout::PrintedName(*tres_) : std::string("None");
    const std::string spanTxt = ToString_(tres_).value_or("None");
    if (!bVerbose_) return fmt::format("_Timeout: (resolution, timeSpan)=({}, {})", resTxt, spanTxt);
    const std::string ccTxt = cc_ ? fmt::format("{}", *cc_) : std::string("None");
    // With unlimited cycles the remaining count would read 0, as if used up, so it is left out.
    if (isInfiniteCyclic()) {
        return fmt::format("_Timeout: (resolution, timeSpan, cycleTimes)=({}, {}, {})", resTxt, spanTxt, ccTxt);
    }
    return fmt::format("_Timeout: (resolution, timeSpan, cycleTimes, remainingCycleTimes)=({}, {}, {}, {})", resTxt,
                       spanTxt, ccTxt, remainingCycleTimes());
}

}  // namespace trte
