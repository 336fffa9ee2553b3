/*
 * Checks the time helpers from raw ticks up to the KPI book, mostly with fixed tick values so that
 * results are exact; real clock readings get only loose bounds. TimeDiff holds an exact count of
 * microseconds, TimeParts splits it into days down to milliseconds, and TimeDelta wraps it and
 * hands out its parts. StopWatch and KpiLogBook take microsecond ticks and answer with a
 * TimeDelta. Once cleaned up, an object is invalid and its queries give empty results. Refusals
 * are read from a vlogapi::ReportCapture, which must exist before the call that reports.
 */
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"

#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace test_kpi {
enum class EK { eFwStart, eTextDB, eLogMngr };
// Its enumerator has the same name and the same value as the first one of EK, so a KPI ID can only
// differ by enumeration type.
enum class EOther { eFwStart };
}  // namespace test_kpi

// A specialisation has to stand in the namespace of its template or one enclosing it, which is why
// test_kpi is closed first. It must also precede the first use of the enumeration's traits.
template <>
struct FwEnumTraits<test_kpi::EK> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(test_kpi::EK, eFwStart),
                                            TRTE_FWENUM_MEMBER(test_kpi::EK, eTextDB),
                                            TRTE_FWENUM_MEMBER(test_kpi::EK, eLogMngr)};
};
template <>
struct FwEnumTraits<test_kpi::EOther> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(test_kpi::EOther, eFwStart)};
};

namespace {

using test_kpi::EK;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

using testsupport::Codes;

TEST(TimeTools, SpanToTicks) {
    // Negative spans are clamped to 0.
    EXPECT_EQ(TimeTools::GetTicksMS(-5), 0);
    EXPECT_EQ(TimeTools::GetTicksMS(0), 0);
    EXPECT_EQ(TimeTools::GetTicksMS(1.5), 3 * TimeTools::TICKS_PER_MSECOND / 2);
    // A tick is one nanosecond, as the next lines show (2 us give 2000). This span is 0.4 ns, less
    // than one tick, and gives 0.
    EXPECT_EQ(TimeTools::GetTicksMS(0.0000004), 0);
    EXPECT_EQ(TimeTools::GetTicksUS(2), 2000);
    EXPECT_EQ(TimeTools::GetTicksNS(7), 7);
    EXPECT_EQ(TimeTools::GetTicksSEC(0.25), TimeTools::TICKS_PER_SECOND / 4);
    EXPECT_EQ(TimeTools::GetTicksSEC(-0.1), 0);
    // Products beyond int64 saturate instead of wrapping.
    EXPECT_EQ(TimeTools::GetTicksMS(kMax), kMax);
    // A double this large has no int64 value, so the limit must be applied before the conversion.
    EXPECT_EQ(TimeTools::GetTicksSEC(1e300), kMax);
    // Wrapped to a signed value this would be -1 and end up as 0; the expected result is the upper
    // limit.
    EXPECT_EQ(TimeTools::GetTicksSEC(std::numeric_limits<std::uint64_t>::max()), kMax);
    // Every ordered comparison with NaN is false, so neither clamp would catch it; it is refused
    // explicitly.
    EXPECT_THROW(TimeTools::GetTicksSEC(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
}

TEST(TimeTools, CurrentTicksAgree) {
    const std::int64_t ns = TimeTools::GetCurTicksNS();
    const std::int64_t us = TimeTools::GetCurTicksUS();
    const std::int64_t ms = TimeTools::GetCurTicksMS();
    const double sec = TimeTools::GetCurTicksSEC();
    // ns was read first, so on a clock that does not step back the later readings are at least its
    // truncated value. Reading them in another order would break these bounds.
    EXPECT_GE(us, ns / 1000);
    EXPECT_GE(ms, ns / 1000000);
    // The 1 ms margin absorbs the rounding of seconds held in a double.
    EXPECT_GE(sec, static_cast<double>(ns) / 1e9 - 1e-3);
    // Readings taken one after the other lie within a generous minute.
    EXPECT_LT(ms - ns / 1000000, 60000);
    EXPECT_GE(TimeTools::GetSteadyTicksNS(), 0);
}

TEST(TimeTools, TimestampAndHash) {
    const std::string ts = TimeTools::GetTimestamp();
    // Ends the test on a wrong length, because the loop relies on the layout hh:mm:ss.mmm with
    // separators at 2, 5 and 8.
    ASSERT_EQ(ts.size(), 12u) << ts;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (i == 2 || i == 5) {
            EXPECT_EQ(ts[i], ':');
        } else if (i == 8) {
            EXPECT_EQ(ts[i], '.');
        } else {
            // isdigit is undefined for negative values other than EOF, hence the cast from char.
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ts[i]))) << ts;
        }
    }
    // Any argument list hashes; the clock readings make the value vary.
    (void)TimeTools::GetHash();
    (void)TimeTools::GetHash("LcManager", 3, 2.5);
}

TEST(TimeAlert, FiresAfterItsSpan) {
    TimeAlert longAlert(3600LL * TimeTools::TICKS_PER_SECOND);
    EXPECT_FALSE(longAlert._CheckAlert());  // starts the clock
    EXPECT_FALSE(longAlert._CheckAlert());

    TimeAlert shortAlert(1);
    EXPECT_FALSE(shortAlert._CheckAlert());
    bool bFired = false;
    // The span is a single tick, so one sleep should be enough; the limit of 1000 tries keeps a
    // broken alert from hanging the test.
    for (int i = 0; i < 1000 && !bFired; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(10));
        bFired = shortAlert._CheckAlert();
    }
    EXPECT_TRUE(bFired);
}

TEST(TimeAlert, SpanBelowOneIsReported) {
    vlogapi::ReportCapture cap;
    TimeAlert a(0);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00111));
    // A refused span still leaves an object that can be asked, and its first answer is false.
    EXPECT_FALSE(a._CheckAlert());
}

// Parts of the extreme spans are constant expressions, so overflow would not compile.
static_assert(TimeDiff::FromMicroseconds(std::numeric_limits<std::int64_t>::min()).seconds() == 71945);
// The lowest value is -9223372036854.775808 s. Rounding down to -106751992 days leaves 71945 s and
// 224192 us.
static_assert(TimeDiff::FromMicroseconds(std::numeric_limits<std::int64_t>::min()).microseconds() == 224192);

TEST(TimeDiff, NormalisationTable) {
    struct Case {
        std::int64_t us;
        std::int64_t days, secs, micros;
    };
    // Days are rounded down and carry the sign alone; seconds stay within 0 to 86399 and
    // microseconds within 0 to 999999. So -1 us becomes day -1 plus 86399 s and 999999 us. In the
    // row kMin + 3000000000000, the added 34 days and 62400 s push the seconds past a day: 71945 +
    // 62400 - 86400 = 47945, and the day count rises by 35.
    const Case cases[] = {
        {0, 0, 0, 0},
        {-1, -1, 86399, 999999},
        {-1000000, -1, 86399, 0},
        {-86400000000LL, -1, 0, 0},
        {-86400000001LL, -2, 86399, 999999},
        {90061000005LL, 1, 3661, 5},
        {999, 0, 0, 999},
        // Ends of the range: parts computed without overflow.
        {kMin, -106751992, 71945, 224192},
        {kMin + 1, -106751992, 71945, 224193},
        {kMin + 3000000000000LL, -106751957, 47945, 224192},
        {kMax, 106751991, 14454, 775807},
    };
    for (const auto& c : cases) {
        const auto td = TimeDiff::FromMicroseconds(c.us);
        EXPECT_EQ(td.days(), c.days) << c.us;
        EXPECT_EQ(td.seconds(), c.secs) << c.us;
        EXPECT_EQ(td.microseconds(), c.micros) << c.us;
        EXPECT_EQ(td.totalMicroseconds(), c.us);
    }
}

TEST(TimeDiff, UnitsArithmeticAndRange) {
    // The arguments run days, seconds, microseconds, milliseconds, minutes, hours, weeks. Here 2.5
    // is milliseconds, the 1 below is a week, and -1.5 is hours.
    EXPECT_EQ(TimeDiff::FromUnits(0, 0, 0, 2.5).totalMicroseconds(), 2500);
    EXPECT_EQ(TimeDiff::FromUnits(0, 0, 0, 0, 0, 0, 1).days(), 7);
    EXPECT_EQ(TimeDiff::FromUnits(0, 0, 0, 0, 0, -1.5).totalMicroseconds(), -5400000000LL);
    // Units of different sign are summed: one day less one second.
    EXPECT_EQ(TimeDiff::FromUnits(1, -1).totalMicroseconds(), 86399000000LL);
    EXPECT_EQ((-TimeDiff::FromMicroseconds(5)).totalMicroseconds(), -5);
    EXPECT_EQ(TimeDiff::FromMicroseconds(-5).Abs().totalMicroseconds(), 5);
    // 2^40 days is far beyond the roughly 106.75 million days that fit into int64 microseconds.
    EXPECT_THROW(TimeDiff::FromUnits(std::int64_t{1} << 40), std::overflow_error);
    EXPECT_THROW(TimeDiff::FromUnits(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_THROW(TimeDiff::FromMicroseconds(kMax) + TimeDiff::FromMicroseconds(1), std::overflow_error);
    // The lowest int64 has no positive counterpart, so negation throws instead of wrapping.
    EXPECT_THROW(-TimeDiff::FromMicroseconds(std::numeric_limits<std::int64_t>::min()), std::overflow_error);
}

TEST(TimeParts, PartsOfTimeDifferences) {
    struct Case {
        TimeDiff td;
        std::int64_t dd, hh, mm, ss, ms;
        // True when something from hours down to milliseconds, or a positive day count, is set; a
        // bare -1 day gives false.
        bool bHasParts;
        const char* text;
    };
    // Anything below a millisecond is cut off: 5678 us show as 5 ms, and 999 us as none. Leading
    // zero units are left out of the text, and the first unit shown is not padded, as in
    // "3:00:00.000". A negative day count stays in tpDD but not in the text, so -1 s reads
    // "23:59:59.000".
    const Case cases[] = {
        {TimeDiff::FromUnits(1, 4, 5678, 0, 3, 2), 1, 2, 3, 4, 5, true, "1d 02:03:04.005"},
        {TimeDiff::FromMicroseconds(999), 0, 0, 0, 0, 0, false, "0.000"},
        {TimeDiff::FromUnits(0, -1), -1, 23, 59, 59, 0, true, "23:59:59.000"},
        {TimeDiff::FromUnits(-1), -1, 0, 0, 0, 0, false, "0.000"},
        {TimeDiff::FromUnits(0, 0, 0, 0, 0, 25), 1, 1, 0, 0, 0, true, "1d 01:00:00.000"},
        {TimeDiff::FromUnits(0, 5, 0, 20), 0, 0, 0, 5, 20, true, "5.020"},
        {TimeDiff::FromUnits(0, 0, 0, 0, 12), 0, 0, 12, 0, 0, true, "12:00.000"},
        {TimeDiff::FromUnits(0, 0, 0, 0, 0, 3), 0, 3, 0, 0, 0, true, "3:00:00.000"},
    };
    for (const auto& c : cases) {
        TimeParts tp(c.td);
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(tp.isTimeDelta());
        EXPECT_FALSE(tp.isDateTime());
        EXPECT_EQ(tp.tpDD(), c.dd);
        EXPECT_EQ(tp.tpHH(), c.hh);
        EXPECT_EQ(tp.tpMM(), c.mm);
        EXPECT_EQ(tp.tpSS(), c.ss);
        EXPECT_EQ(tp.tpMS(), c.ms);
        EXPECT_EQ(tp.hasParts(), c.bHasParts);
        EXPECT_EQ(tp._ToString(), c.text);
    }
}

TEST(TimeParts, DateTimeCompareAndCleanUp) {
    std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    lt.tm_hour = 0;
    lt.tm_min = 0;
    lt.tm_sec = 0;
    // The parts are taken in local time, so midnight has to be built in local time as well:
    // localtime_r splits the current time, and mktime converts the zeroed clock fields back.
    const DateTime midnight = std::chrono::system_clock::from_time_t(std::mktime(&lt));
    TimeParts dt(std::nullopt, midnight);
    EXPECT_TRUE(dt.isDateTime());
    EXPECT_FALSE(dt.hasParts());
    EXPECT_EQ(dt._ToString(), "00:00:00.000");  // date-time parts keep their zeros
    TimeParts nowParts;
    EXPECT_TRUE(nowParts.isDateTime());
    // Date-time parts describe a time of day, so the day count is 0.
    EXPECT_EQ(nowParts.tpDD(), 0);

    // Time difference wins over the date-time.
    EXPECT_TRUE(TimeParts(TimeDiff::FromMicroseconds(1), midnight).isTimeDelta());

    // The result is seen from the argument: 1 means the argument is the longer span (100 ms
    // against 42 ms), -1 the shorter.
    EXPECT_EQ(TimeParts(TimeDiff::FromUnits(0, 0, 0, 42))._Compare({.ms_ = 100}), 1);
    EXPECT_EQ(TimeParts(TimeDiff::FromUnits(0, 0, 0, 100))._Compare({.ms_ = 100}), 0);
    EXPECT_EQ(TimeParts(TimeDiff::FromUnits(0, 1))._Compare({.ms_ = 100}), -1);
    // A negative field in the argument counts as 0, hence equal to an empty span. The object's own
    // negative day does count, so on the next line -1 day is below the default of zero.
    EXPECT_EQ(TimeParts(TimeDiff())._Compare({.dd_ = -5}), 0);
    EXPECT_EQ(TimeParts(TimeDiff::FromUnits(-1))._Compare(), 1);

    TimeParts tp(TimeDiff::FromUnits(0, 5));
    tp.CleanUp();
    EXPECT_FALSE(tp.isValid());
    EXPECT_FALSE(tp.tpDD().has_value());
    // _ToString tells "no value" apart, while ToString turns it into an empty string.
    EXPECT_FALSE(tp._ToString().has_value());
    EXPECT_EQ(tp.ToString(), "");
}

TEST(TimeDelta, TotalsTable) {
    struct Case {
        TimeDeltaArgs args;
        std::int64_t us, ms;
        double sec;
    };
    // Milliseconds are rounded down, not towards zero: 1999 us give 1, but -1 us gives -1. The
    // bool in days_ counts as the number 1.
    const Case cases[] = {
        {{}, 0, 0, 0.0},
        {{.microseconds_ = -1}, -1, -1, -0.000001},
        {{.microseconds_ = 1999}, 1999, 1, 0.001999},
        {{.milliseconds_ = 2.5}, 2500, 2, 0.0025},
        {{.days_ = true}, 86400000000LL, 86400000, 86400.0},
        {{.seconds_ = -90}, -90000000, -90000, -90.0},
    };
    for (const auto& c : cases) {
        TimeDelta d(c.args);
        EXPECT_TRUE(d.isValid());
        EXPECT_EQ(d.totalUS(), c.us);
        EXPECT_EQ(d.totalMS(), c.ms);
        EXPECT_DOUBLE_EQ(*d.totalSEC(), c.sec);
        ASSERT_NE(d.timeParts(), nullptr);
    }
}

TEST(TimeDelta, SpanFromValueAndArithmetic) {
    const TimeDiff x = TimeDiff::FromUnits(0, 10);
    TimeDelta same({.timeDelta_ = x});
    EXPECT_EQ(same.pyTimeDelta(), x);
    // A given time difference and the unit fields add up: 10 s + 1 s.
    TimeDelta longer({.timeDelta_ = x, .seconds_ = 1});
    EXPECT_EQ(longer.totalUS(), 11000000);

    TimeDelta a({.seconds_ = 5});
    TimeDelta b({.seconds_ = 2});
    // The operators return a new delta through a pointer, and a null pointer stands for failure.
    EXPECT_EQ((a + b)->totalUS(), 7000000);
    EXPECT_EQ((a - b)->totalUS(), 3000000);
    EXPECT_EQ((a - TimeDiff::FromUnits(0, 1))->totalUS(), 4000000);
    EXPECT_EQ((a - a)->totalUS(), 0);
    EXPECT_EQ(a.totalUS(), 5000000);  // operands unchanged

    TimeDelta neg({.seconds_ = -90});
    EXPECT_EQ((-neg)->totalUS(), 90000000);
    EXPECT_EQ(neg.Abs()->totalUS(), 90000000);
    // -90 s is day -1 plus 86310 s, which is 23:58:30, and the text leaves out the negative day.
    EXPECT_EQ(neg._ToString(), "23:58:30.000");

    // A delta made from another's value outlives the other's clean-up.
    TimeDelta copy({.timeDelta_ = a.pyTimeDelta()});
    a.CleanUp();
    EXPECT_TRUE(copy.isValid());
    EXPECT_EQ(copy.totalUS(), 5000000);

    vlogapi::ReportCapture cap;
    EXPECT_EQ(a + b, nullptr);  // invalid left side: no report
    EXPECT_EQ(-a, nullptr);
    EXPECT_EQ(a.Abs(), nullptr);
    EXPECT_EQ(cap.Count(), 0u);
    // Here the left side is valid, so the invalid operand on the right is what gets reported, and
    // only once.
    EXPECT_EQ(b + a, nullptr);  // invalid operand
    EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00045});
}

TEST(TimeDelta, CleanedUpAnswersNothing) {
    TimeDelta d({.milliseconds_ = 3});
    // Taken before the clean-up, because afterwards the delta hands out a null pointer.
    auto tp = d.timeParts();
    d.CleanUp();
    // A second clean-up has no effect.
    d.CleanUp();
    EXPECT_FALSE(d.isValid());
    EXPECT_FALSE(d.totalUS().has_value());
    EXPECT_FALSE(d.totalMS().has_value());
    EXPECT_FALSE(d.totalSEC().has_value());
    EXPECT_FALSE(d.pyTimeDelta().has_value());
    EXPECT_EQ(d.timeParts(), nullptr);
    EXPECT_FALSE(d._ToString().has_value());
    EXPECT_FALSE(tp->isValid());  // its parts are cleaned up with it
    // The overflowing sum escapes from the constructor as an exception, so no object comes into
    // being.
    EXPECT_THROW(TimeDelta({.seconds_ = 1, .microseconds_ = kMax}), std::overflow_error);
}

TEST(StopWatch, SplitAndLapTimes) {
    StopWatch w(100);
    // A relative stop measures from the previous stop, or from the start if there is none: 150 -
    // 100, then 175 - 150. Stop measures from the start, so 180 gives 80.
    EXPECT_EQ(w.StopRelative(150)->totalUS(), 50);
    EXPECT_EQ(w.StopRelative(175)->totalUS(), 25);
    EXPECT_EQ(w.Stop(180)->totalUS(), 80);
    EXPECT_EQ(w.stopTimeTicksUS(), 180);

    // A stop equal to the start is allowed and gives a zero delta.
    StopWatch z(100, 100);
    EXPECT_TRUE(z.isValid());
    EXPECT_EQ(z.timeDelta()->totalUS(), 0);

    StopWatch back(100);
    auto d = back.Stop(150);
    EXPECT_EQ(back.Stop(120)->totalUS(), 20);  // an absolute stop may move back
    EXPECT_EQ(back.stopTimeTicksUS(), 120);
    EXPECT_FALSE(d->isValid());  // replaced by the next stop
}

TEST(StopWatch, RefusedStopsAndRestart) {
    // Stays in place through all four refusals below; their codes are compared together.
    vlogapi::ReportCapture cap;
    StopWatch bad(200, 100);
    EXPECT_FALSE(bad.isValid());
    EXPECT_FALSE(bad.startTimeTicksUS().has_value());
    EXPECT_FALSE(bad.stopTimeTicksUS().has_value());
    EXPECT_EQ(bad.timeDelta(), nullptr);
    EXPECT_EQ(bad.ToString(), "");

    StopWatch w(100);
    auto d = w.Stop(150);
    // 140 lies after the start but before the last stop at 150, and a relative stop is held to the
    // latter.
    EXPECT_EQ(w.StopRelative(140), nullptr);
    EXPECT_EQ(w.stopTimeTicksUS(), 150);
    EXPECT_TRUE(d->isValid());  // a failed stop keeps the delta

    // The new start is taken over although the stop is refused; the watch then runs from 300 with
    // no stop.
    EXPECT_FALSE(w.Restart(300, 250));
    EXPECT_EQ(w.startTimeTicksUS(), 300);
    EXPECT_FALSE(w.stopTimeTicksUS().has_value());
    EXPECT_EQ(w.timeDelta(), nullptr);
    EXPECT_FALSE(d->isValid());  // dropped by the restart

    StopWatch onlyStop(std::nullopt, 50);  // current ticks as start, so 50 is earlier
    EXPECT_FALSE(onlyStop.isValid());
    EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>(4, EFwErrorCode::VFE_00051)));

    cap.Clear();
    onlyStop.CleanUp();
    // A cleaned-up watch cannot be restarted, and it refuses without a report.
    EXPECT_FALSE(onlyStop.Restart());
    EXPECT_EQ(onlyStop.Stop(), nullptr);
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(StopWatch, ClockReadingsAndText) {
    StopWatch w;
    // Taken while the watch runs, so this text must lack the stop and delta parts.
    const std::string running = w.ToString();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto d = w.Stop();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(*d->totalUS(), *w.stopTimeTicksUS() - *w.startTimeTicksUS());
    // The sleep lasts at least 2 ms; asking for only 1 ms leaves room for differences between
    // clocks.
    EXPECT_GE(*d->totalUS(), 1000);
    EXPECT_EQ(running, fmt::format("StopWatch: start={}us", *w.startTimeTicksUS()));
    EXPECT_EQ(w.ToString(), fmt::format("StopWatch: start={}us, stop={}us, delta={}", *w.startTimeTicksUS(),
                                        *w.stopTimeTicksUS(), d->ToString()));
    // Lap times from the clock never go backwards.
    auto lap = w.StopRelative();
    ASSERT_NE(lap, nullptr);
    EXPECT_GE(*lap->totalUS(), 0);
    EXPECT_TRUE(w.Restart());
    EXPECT_FALSE(w.stopTimeTicksUS().has_value());
    w.CleanUp();
    EXPECT_FALSE(lap->isValid());
    EXPECT_FALSE(w.isValid());
}

TEST(KpiLogBook, RecordAndLookUp) {
    KpiLogBook b(EK::eFwStart, 1000);
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(b.startKPI(), KpiID(EK::eFwStart));
    EXPECT_TRUE(b.IsAddedKPI(EK::eFwStart));
    EXPECT_FALSE(b.IsAddedKPI(test_kpi::EOther::eFwStart));  // same name, other enumeration
    // The text lists steps between neighbouring entries, so a single entry gives none.
    EXPECT_EQ(b.ToString(), "");

    EXPECT_EQ(b.AddKPI(EK::eTextDB, 4000), 4000);
    // An entry that exists is kept and its old ticks are returned; the third argument forces the
    // overwrite.
    EXPECT_EQ(b.AddKPI(EK::eTextDB, 9000), 4000);
    EXPECT_EQ(b.AddKPI(EK::eTextDB, 9000, true), 9000);
    // Puts the entry back to 4000, which the expected difference of 3000 below depends on.
    EXPECT_EQ(b.AddKPI(EK::eTextDB, 4000, true), 4000);
    // 0 is a valid tick value and must not be taken for "not given".
    EXPECT_TRUE(KpiLogBook(EK::eFwStart, 0).isValid());

    const KpiID s = EK::eFwStart, t = EK::eTextDB;
    // Without a second ID the start KPI is used, and swapping the two gives the same positive
    // span: 4000 - 1000 = 3000 in all three pairs.
    const std::vector<std::pair<KpiID, std::optional<KpiID>>> pairs{{t, std::nullopt}, {t, s}, {s, t}};
    for (const auto& [rhs, lhs] : pairs) {
        auto d = b.GetKpiTimeDelta(rhs, lhs);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->totalUS(), 3000);
        EXPECT_EQ(d->totalMS(), 3);
    }
    EXPECT_EQ(b.GetKpiTimeDelta(s, s)->totalUS(), 0);

    vlogapi::ReportCapture cap;
    EXPECT_EQ(b.GetKpiTimeDelta(EK::eLogMngr), nullptr);
    EXPECT_EQ(b.GetKpiTimeDelta(s, KpiID(EK::eLogMngr)), nullptr);
    // An unknown first ID and an unknown second ID have separate codes. The extra parentheses are
    // needed because the macro would split its arguments at the comma inside the braces.
    EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00054, EFwErrorCode::VFE_00055}));

    cap.Clear();
    b.CleanUp();
    b.CleanUp();
    EXPECT_FALSE(b.isValid());
    EXPECT_FALSE(b.startKPI().has_value());
    EXPECT_FALSE(b.IsAddedKPI(s));
    EXPECT_FALSE(b.AddKPI(t).has_value());
    EXPECT_EQ(b.GetKpiTimeDelta(t), nullptr);
    EXPECT_EQ(b.ToString(), "");
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(KpiLogBook, LinesInTimeOrder) {
    KpiLogBook b(EK::eFwStart, 3000);
    b.AddKPI(EK::eTextDB, 1000);
    b.AddKPI(EK::eLogMngr, 2000);
    // Entries are sorted by ticks, not by insertion, so the start KPI at 3000 comes last. Each
    // step is 1000 us.
    EXPECT_EQ(b.ToString(), "\tTextDB --> LogMngr: 1ms\n\tLogMngr --> FwStart: 1ms");

    KpiLogBook r(EK::eFwStart, 1000);
    r.AddKPI(EK::eTextDB, 1999);
    r.AddKPI(EK::eLogMngr, 1999);
    // The steps are 999 us and 0 us, and both are cut to 0 ms. At equal ticks TextDB stays ahead
    // of LogMngr.
    EXPECT_EQ(r.ToString(), "\tFwStart --> TextDB: 0ms\n\tTextDB --> LogMngr: 0ms");
}

TEST(KpiLogBook, StartupBookIsSharedAndGuarded) {
    // The startup book is shared by the whole process, so no other test in this program may create
    // it earlier.
    EXPECT_EQ(KpiLogBook::_GetStartupKPI(), nullptr);
    auto book = KpiLogBook::_CreateStartupKPI(EK::eFwStart);
    ASSERT_NE(book, nullptr);
    // A second creation returns the existing book and ignores the ID passed in, so the start KPI
    // stays eFwStart.
    EXPECT_EQ(KpiLogBook::_CreateStartupKPI(EK::eTextDB), book);
    EXPECT_EQ(book->startKPI(), KpiID(EK::eFwStart));

    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop changes it while the thread runs.
        ts.emplace_back([i] {
            auto b = KpiLogBook::_GetStartupKPI();
            for (int k = 0; k < 200; ++k) {
                // Two threads write each ID with current ticks, and every third round overwrites,
                // so first insertion, refusal and replacement all run concurrently.
                b->AddKPI(i % 2 ? EK::eTextDB : EK::eLogMngr, std::nullopt, k % 3 == 0);
                auto d = b->GetKpiTimeDelta(EK::eFwStart, KpiID(EK::eFwStart));
                if (d) d->CleanUp();
                (void)b->ToString();
            }
        });
    }
    // Destroying a thread that is still joinable terminates the program, and the checks below need
    // all entries to be written.
    for (auto& t : ts) t.join();
    EXPECT_TRUE(book->IsAddedKPI(EK::eTextDB));
    EXPECT_TRUE(book->IsAddedKPI(EK::eLogMngr));

    book->CleanUp();
    EXPECT_EQ(KpiLogBook::_GetStartupKPI(), book);  // stays, invalid, never replaced
    EXPECT_EQ(KpiLogBook::_CreateStartupKPI(EK::eFwStart), book);
    EXPECT_FALSE(book->isValid());
}

}  // namespace
}  // namespace trte
