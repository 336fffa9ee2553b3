/*
 * Checks Timeout, which combines a span, its unit, a cycle count and a start time and answers
 * whether the span has run out. Direct construction leaves an invalid object when a value is
 * refused, while the factories return null, and in both cases the reported codes are compared in
 * order. Most tests pass explicit clock values through At so that the limits are exact to the
 * nanosecond; a few read the real clock. A span of zero stands for "no limit" and is obtained
 * through its own factory or TimespanToTimeout, as the ordinary constructor refuses it.
 */
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"

#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using R = ETimeoutResolution;
using C = EFwErrorCode;
// The base unit is the nanosecond, so this is the number of nanoseconds in one millisecond, the
// default unit of a span.
constexpr std::int64_t kMS = TimeTools::TICKS_PER_MSECOND;
using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// A clock value n ns after the timeout clock's epoch.
TimeoutTime At(std::int64_t n_) { return TimeoutTime(nanoseconds(n_)); }

using testsupport::Codes;

TEST(Timeout, ConstructionTable) {
    // The codes are listed in the order in which they must be reported, and a row without rns
    // expects an invalid object.
    struct Case {
        TimeSpanValue span;
        std::optional<R> res;
        std::optional<std::int64_t> rns;  // none: refused
        std::vector<C> codes;
    };
    const std::int64_t kMax = Timeout::TIMEOUT_MAX_TICKS;
    // Text may be decimal, or hexadecimal with a 0x prefix, with blanks around it; "1F4" lacks the
    // prefix and "1.5" is not an integer. Numbers may have a fraction: 1.5 ms is 1500000 ns, and
    // 2.9 ns is cut to 2. A span below one unit is refused, so 0.5 fails although it would be
    // 500000 ns. The booleans count as 1 and 0.
    const Case cases[] = {
        {500, std::nullopt, 500 * kMS, {}},
        {"0x1F4", std::nullopt, 500 * kMS, {}},
        {"0X1f4", std::nullopt, 500 * kMS, {}},
        {"  0x1F4 \t", std::nullopt, 500 * kMS, {}},
        {"250", std::nullopt, 250 * kMS, {}},
        {" +250 ", std::nullopt, 250 * kMS, {}},
        {"1F4", std::nullopt, std::nullopt, {C::FE_00087}},
        {"0x", std::nullopt, std::nullopt, {C::FE_00087}},
        {"1.5", std::nullopt, std::nullopt, {C::FE_00087}},
        {"", std::nullopt, std::nullopt, {C::FE_00087}},
        {"-3", std::nullopt, std::nullopt, {C::FE_00111, C::FE_00088}},
        {1.5, std::nullopt, 1500000, {}},
        {2.9, R::eTicksPerNSec, 2, {}},
        {0, std::nullopt, std::nullopt, {C::FE_00111, C::FE_00088}},
        {0.5, std::nullopt, std::nullopt, {C::FE_00111, C::FE_00088}},
        {1, R::eTicksPerNSec, 1, {}},
        {true, std::nullopt, kMS, {}},
        {false, std::nullopt, std::nullopt, {C::FE_00111, C::FE_00088}},
        {7, R::eTicksPerSec, 7 * TimeTools::TICKS_PER_SECOND, {}},
        {7, R::eTicksPerUSec, 7000, {}},
        {kMax, R::eTicksPerNSec, kMax, {}},
        {kMax + 1, R::eTicksPerNSec, std::nullopt, {C::FE_00113}},
        // Products and texts beyond int64 are spans out of range, never wrapped.
        {std::numeric_limits<std::int64_t>::max(), std::nullopt, std::nullopt, {C::FE_00113}},
        {std::numeric_limits<std::uint64_t>::max(), R::eTicksPerNSec, std::nullopt, {C::FE_00113}},
        {"99999999999999999999999", R::eTicksPerNSec, std::nullopt, {C::FE_00113}},
        {"0xFFFFFFFFFFFFFFFFFFFF", R::eTicksPerNSec, std::nullopt, {C::FE_00113}},
        {"-99999999999999999999999", std::nullopt, std::nullopt, {C::FE_00111, C::FE_00088}},
        {1e300, R::eTicksPerSec, std::nullopt, {C::FE_00113}},
        {std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt, {C::FE_00113}},
        {std::nullopt, std::nullopt, std::nullopt, {C::FE_00086}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.span.ToText());
        vlogapi::ReportCapture cap;
        // The start value 42 is arbitrary but fixed, so the last check of the loop can tell that
        // it was stored and not replaced by a clock reading.
        Timeout t(c.span, 1, c.res, At(42));
        EXPECT_EQ(Codes(cap), c.codes);
        // A refused timeout answers its getters with empty optionals, and there is nothing further
        // to compare.
        if (!c.rns) {
            EXPECT_FALSE(t.isValid());
            EXPECT_FALSE(t.timeSpan().has_value());
            EXPECT_FALSE(t.cycleTimes().has_value());
            continue;
        }
        ASSERT_TRUE(t.isValid());
        EXPECT_EQ(t.toNSec(), *c.rns);
        EXPECT_EQ(t.timeSpan(), c.span);  // kept as supplied, text included
        // Without a resolution the span is counted in milliseconds.
        EXPECT_EQ(t.resolution(), c.res.value_or(R::eTicksPerMSec));
        EXPECT_EQ(t.cycleTimes(), 1);
        EXPECT_EQ(t.consumedCycleTimes(), 0);
        EXPECT_EQ(t.clockTicksNS(), At(42));
    }
}

TEST(Timeout, ParameterChecks) {
    struct Case {
        std::int64_t cycles;
        std::optional<R> res;
        std::optional<TimeoutTime> clock;
        std::vector<C> codes;
    };
    // The value 7 is cast to a resolution that the constructor must reject. The row with three bad
    // values expects three codes, so checking does not stop at the first fault. Zero cycles are
    // valid and mean endless repetition.
    const Case cases[] = {
        {-1, std::nullopt, At(0), {C::FE_00111}},
        {1, std::nullopt, At(-1), {C::FE_00111}},
        {1, static_cast<R>(7), At(0), {C::FE_00103}},
        {-1, static_cast<R>(7), At(-5), {C::FE_00103, C::FE_00111, C::FE_00111}},  // every check runs
        {0, std::nullopt, At(0), {}},
    };
    for (const auto& c : cases) {
        vlogapi::ReportCapture cap;
        Timeout t(5, c.cycles, c.res, c.clock);
        EXPECT_EQ(Codes(cap), c.codes);
        EXPECT_EQ(t.isValid(), c.codes.empty());
    }
    Timeout now(5);
    ASSERT_TRUE(now.isValid());
    // With no clock value given, the start is read during construction and so cannot be later than
    // this reading.
    EXPECT_LE(*now.clockTicksNS(), Timeout::GetCurClock());
    // A span that is not a number leaves the constructor; guarded creation prints it.
    EXPECT_THROW(Timeout(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    vlogapi::ReportCapture cap;
    // The factory catches the exception, has it printed as a report and returns null, where the
    // plain constructor lets it escape.
    EXPECT_EQ(Timeout::CreateTimeoutSec(std::numeric_limits<double>::quiet_NaN()), nullptr);
    EXPECT_EQ(cap.Count("PrintException"), 1u);
}

TEST(Timeout, ExitRequestPassesGuardedCreation) {
    // The counter covers the whole process, so it is compared with its value before the test and
    // not with zero.
    const auto before = AOCommon::totalNumMissingManagedCleanup();
    // While this is set, a refused creation raises VSystemExit instead of returning null, and the
    // factory's guard lets it through. It has to be switched off again, or later tests would run
    // with it.
    vlogapi::SetVSystemExitStatus(true);
    EXPECT_THROW(Timeout::CreateTimeoutMS(0), VSystemExit);
    vlogapi::SetVSystemExitStatus(false);
    // The timeout left by the raising report was cleaned up, not just dropped.
    EXPECT_EQ(AOCommon::totalNumMissingManagedCleanup(), before);
}

TEST(Timeout, Factories) {
    vlogapi::ReportCapture cap;
    auto t = Timeout::CreateTimeout(100);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->resolution(), R::eTicksPerMSec);
    EXPECT_EQ(t->toMSec(), 100);
    EXPECT_EQ(Timeout::CreateTimeoutUS(3)->resolution(), R::eTicksPerUSec);
    EXPECT_EQ(Timeout::CreateTimeoutNS(3)->resolution(), R::eTicksPerNSec);
    EXPECT_EQ(Timeout::CreateTimeoutSec(3)->toMSec(), 3000);
    // An ordinary timeout has exactly one cycle and is not cyclic. A cyclic one made without a
    // count has zero, which means endless.
    EXPECT_EQ(Timeout::CreateTimeoutMS(3)->cycleTimes(), 1);
    EXPECT_FALSE(Timeout::CreateTimeoutMS(3)->isCyclic());

    auto cyc = Timeout::CreateCyclicTimeoutMS(100);
    ASSERT_NE(cyc, nullptr);
    EXPECT_EQ(cyc->cycleTimes(), 0);
    EXPECT_TRUE(cyc->isInfiniteCyclic());
    EXPECT_EQ(Timeout::CreateCyclicTimeout(5, 3)->cycleTimes(), 3);
    EXPECT_EQ(Timeout::CreateCyclicTimeoutUS(5, 2)->resolution(), R::eTicksPerUSec);
    EXPECT_EQ(Timeout::CreateCyclicTimeoutNS(5, 2)->resolution(), R::eTicksPerNSec);
    EXPECT_EQ(Timeout::CreateCyclicTimeoutSec(5, 2)->resolution(), R::eTicksPerSec);
    // Checked before the refusals, so the code list below holds nothing but theirs.
    EXPECT_EQ(cap.Count(), 0u);

    EXPECT_EQ(Timeout::CreateCyclicTimeoutMS(100, 1), nullptr);
    EXPECT_EQ(Timeout::CreateTimeoutMS(0), nullptr);
    // The first code comes from asking for a cyclic timeout with a single cycle, the other two
    // from the zero span.
    EXPECT_EQ(Codes(cap), (std::vector<C>{C::UE_00032, C::FE_00111, C::FE_00088}));
    EXPECT_EQ(Timeout::GetBaseResolution(), R::eTicksPerNSec);
}

TEST(Timeout, InfiniteTimeout) {
    auto a = Timeout::CreateInfiniteTimeout();
    auto b = Timeout::CreateInfiniteTimeout();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Each call makes an object of its own, so changing the start of one cannot affect another
    // holder.
    EXPECT_NE(a.get(), b.get());
    // "No limit" is stored as a zero span in nanoseconds, which is why every conversion below
    // gives zero.
    EXPECT_EQ(a->timeSpan(), TimeSpanValue(0));
    EXPECT_EQ(a->toNSec(), 0);
    EXPECT_EQ(a->toMSec(), 0);
    EXPECT_EQ(a->toUSec(), 0);
    EXPECT_EQ(a->toSec(), 0.0);
    EXPECT_EQ(a->cycleTimes(), 1);
    EXPECT_EQ(a->resolution(), R::eTicksPerNSec);
    EXPECT_TRUE(a->isInfiniteTimeout());
    EXPECT_FALSE(a->isFiniteTimeout());
    // An infinite timeout never expires, whatever the clock says.
    const TimeoutTime s = *a->clockTicksNS();
    // The values lie before, at and after the start, with the largest possible time point as the
    // extreme case.
    for (TimeoutTime c : {At(0), s - 1ns, s, s + 1ns, TimeoutTime::max()}) {
        EXPECT_FALSE(a->IsExpired(c)) << c.time_since_epoch().count();
        EXPECT_TRUE(a->IsNotExpired(c));
    }
    EXPECT_FALSE(a->IsExpired());
}

TEST(Timeout, TimespanToTimeout) {
    struct Case {
        TimeSpanValue span;
        bool bInfinite;
        std::optional<R> res;  // none with !bInfinite: refused
        std::int64_t ms;
        std::vector<C> codes;
    };
    // Whole numbers are milliseconds and fractional types are seconds: 250 gives 250 ms and 1.5
    // gives 1500 ms. Zero in any form, negative zero and false included, means no limit. A
    // fraction between zero and one is refused, as are negative, missing and text spans.
    const Case cases[] = {
        {250, false, R::eTicksPerMSec, 250, {}},
        {1.5, false, R::eTicksPerSec, 1500, {}},
        {0, true, R::eTicksPerNSec, 0, {}},
        {0.0, true, R::eTicksPerNSec, 0, {}},
        {-0.0, true, R::eTicksPerNSec, 0, {}},
        {true, false, R::eTicksPerMSec, 1, {}},
        {false, true, R::eTicksPerNSec, 0, {}},
        {0.5, false, std::nullopt, 0, {C::FE_00111, C::FE_00088}},
        {0.0005, false, std::nullopt, 0, {C::FE_00111, C::FE_00088}},
        {-1, false, std::nullopt, 0, {C::UE_00031}},
        {std::nullopt, false, std::nullopt, 0, {C::UE_00030}},
        {"0x10", false, std::nullopt, 0, {C::UE_00030}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.span.ToText());
        vlogapi::ReportCapture cap;
        auto t = Timeout::TimespanToTimeout(c.span);
        EXPECT_EQ(Codes(cap), c.codes);
        // A row that is neither infinite nor has a resolution expects null, so the checks below
        // must be skipped.
        if (!c.bInfinite && !c.res) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->isInfiniteTimeout(), c.bInfinite);
        EXPECT_EQ(t->resolution(), c.res);
        EXPECT_EQ(t->toMSec(), c.ms);
        EXPECT_FALSE(t->isCyclic());
    }

    vlogapi::ReportCapture cap;
    auto us2500 = Timeout::CreateTimeoutUS(2500);
    // Converting an existing timeout makes a new one in whole milliseconds, so 2500 us is cut to 2
    // ms.
    auto conv = Timeout::TimespanToTimeout(us2500);
    ASSERT_NE(conv, nullptr);
    EXPECT_NE(conv, us2500);
    EXPECT_EQ(conv->resolution(), R::eTicksPerMSec);
    EXPECT_EQ(conv->toMSec(), 2);
    auto cyc = Timeout::CreateCyclicTimeoutMS(7, 3);
    auto fromCyc = Timeout::TimespanToTimeout(cyc);
    ASSERT_NE(fromCyc, nullptr);
    // The conversion keeps the length but not the repetition: three cycles of 7 ms become one span
    // of 7 ms.
    EXPECT_FALSE(fromCyc->isCyclic());
    EXPECT_EQ(fromCyc->toMSec(), 7);
    auto inf = Timeout::CreateInfiniteTimeout();
    auto fromInf = Timeout::TimespanToTimeout(inf);
    ASSERT_NE(fromInf, nullptr);
    EXPECT_NE(fromInf, inf);
    EXPECT_TRUE(fromInf->isInfiniteTimeout());
    EXPECT_EQ(cap.Count(), 0u);

    // Below one millisecond: refused rather than turned into "no limit".
    EXPECT_EQ(Timeout::TimespanToTimeout(Timeout::CreateTimeoutUS(500)), nullptr);
    // Cut to whole milliseconds, 500 us would be 0, the value that stands for an endless wait.
    EXPECT_EQ(Codes(cap), (std::vector<C>{C::FE_00111, C::FE_00088}));
    cap.Clear();
    Timeout dead(0);
    EXPECT_EQ(Timeout::TimespanToTimeout(&dead), nullptr);
    EXPECT_EQ(Timeout::TimespanToTimeout(static_cast<const Timeout*>(nullptr)), nullptr);
    // The first two codes come from constructing dead with a zero span, the third from converting
    // that invalid object and the last from the null pointer.
    EXPECT_EQ(Codes(cap), (std::vector<C>{C::FE_00111, C::FE_00088, C::UE_00029, C::UE_00030}));
}

TEST(Timeout, Predicates) {
    vlogapi::ReportCapture cap;
    // The second argument turns the report for a null pointer off; the result is false either way.
    EXPECT_FALSE(Timeout::IsTimeout(nullptr, false));
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_FALSE(Timeout::IsTimeout(nullptr));
    EXPECT_EQ(Codes(cap), std::vector<C>{C::FE_00083});
    cap.Clear();

    Timeout dead(0);
    // An invalid object still counts as a timeout, but it is neither finite nor infinite, so the
    // two predicates are not opposites of each other.
    EXPECT_TRUE(Timeout::IsTimeout(&dead));
    EXPECT_FALSE(Timeout::IsFiniteTimeout(&dead));
    EXPECT_FALSE(Timeout::IsInfiniteTimeout(&dead));
    auto inf = Timeout::CreateInfiniteTimeout();
    auto fin = Timeout::CreateTimeoutMS(5);
    EXPECT_FALSE(Timeout::IsFiniteTimeout(inf));
    EXPECT_TRUE(Timeout::IsInfiniteTimeout(inf));
    EXPECT_TRUE(Timeout::IsFiniteTimeout(fin));
    EXPECT_FALSE(Timeout::IsInfiniteTimeout(fin));
    EXPECT_FALSE(Timeout::IsFiniteTimeout(nullptr, false));
    EXPECT_FALSE(Timeout::IsInfiniteTimeout(nullptr, false));
}

TEST(Timeout, CloneReconfigureSetTimeSpan) {
    vlogapi::ReportCapture cap;
    auto t = Timeout::CreateTimeout("0x10", R::eTicksPerUSec, At(5));
    // Uses up a cycle first, so the zero expected from the clone shows that the consumed count is
    // not copied.
    t->IncrementConsumedCycleTimes();
    auto c = t->Clone(At(9));
    ASSERT_NE(c, nullptr);
    // The clone keeps the span as the original text and not as the number 16.
    EXPECT_EQ(c->timeSpan(), TimeSpanValue("0x10"));
    EXPECT_EQ(c->resolution(), R::eTicksPerUSec);
    EXPECT_EQ(c->cycleTimes(), 1);
    EXPECT_EQ(c->consumedCycleTimes(), 0);
    EXPECT_EQ(c->clockTicksNS(), At(9));

    // A cyclic timeout is copied with its cycle count.
    auto cyc = Timeout::CreateCyclicTimeoutMS(5, 3);
    cyc->IncrementConsumedCycleTimes();
    auto cc = cyc->Clone();
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->cycleTimes(), 3);
    EXPECT_EQ(cc->consumedCycleTimes(), 0);
    EXPECT_EQ(Timeout::CreateCyclicTimeoutMS(5)->Clone()->cycleTimes(), 0);
    EXPECT_TRUE(Timeout::CreateInfiniteTimeout()->Clone()->isInfiniteTimeout());
    EXPECT_EQ(cap.Count(), 0u);

    auto r = Timeout::CreateTimeoutMS(100);
    r->IncrementConsumedCycleTimes();
    // A successful change clears the consumed cycles and takes over the given start.
    EXPECT_TRUE(r->Reconfigure(50, std::nullopt, std::nullopt, At(77)));
    EXPECT_EQ(r->toMSec(), 50);
    EXPECT_EQ(r->cycleTimes(), 1);
    EXPECT_EQ(r->resolution(), R::eTicksPerMSec);
    EXPECT_EQ(r->consumedCycleTimes(), 0);
    EXPECT_EQ(r->clockTicksNS(), At(77));
    EXPECT_TRUE(r->Reconfigure(2, 4, R::eTicksPerSec));  // no cycle rule here
    EXPECT_EQ(r->cycleTimes(), 4);
    EXPECT_EQ(r->toMSec(), 2000);
    EXPECT_FALSE(r->Reconfigure(0));
    // A refused change leaves the old values in place, so the span is still 2 s.
    EXPECT_EQ(r->toMSec(), 2000);
    EXPECT_EQ(Codes(cap), (std::vector<C>{C::FE_00111, C::FE_00088}));
    cap.Clear();

    r->SetTimeSpan(300);
    // The new span is read in the current unit, which is now seconds: 300 s are 300000 ms. The
    // four cycles are kept.
    EXPECT_EQ(r->toMSec(), 300000);
    EXPECT_EQ(r->cycleTimes(), 4);
    EXPECT_EQ(cap.Count(), 0u);

    auto inf = Timeout::CreateInfiniteTimeout();
    // An infinite timeout cannot be turned into a finite one: both calls are reported and leave it
    // as it was.
    EXPECT_FALSE(inf->Reconfigure(5));
    inf->SetTimeSpan(5);
    EXPECT_TRUE(inf->isInfiniteTimeout());
    EXPECT_EQ(Codes(cap), (std::vector<C>{C::FE_00085, C::FE_00084, C::FE_00085}));
}

TEST(Timeout, ExpiryOnGivenClock) {
    const TimeoutTime s = At(1000000);
    const nanoseconds d(5000);
    Timeout t(d.count(), 1, R::eTicksPerNSec, s);
    // The timeout counts as running only strictly between its start and its end. With start
    // 1000000 and span 5000 it is running at 1004999 and expired at 1005000. The start itself and
    // earlier values count as expired too.
    EXPECT_TRUE(t.IsExpired(s));
    EXPECT_TRUE(t.IsExpired(s - 1ns));
    EXPECT_FALSE(t.IsExpired(s + d - 1ns));
    EXPECT_TRUE(t.IsNotExpired(s + d - 1ns));
    EXPECT_TRUE(t.IsExpired(s + d));
    // A missing clock value, or one before the epoch, reads the clock, which is far past s + d.
    Timeout far(d.count(), 1, R::eTicksPerNSec, At(0));
    EXPECT_TRUE(far.IsExpired(At(-1)));
    EXPECT_TRUE(far.IsExpired());
}

// Clock values are time points of the timeout clock; a wall reading or a bare
// integer is refused at compile time.
template <class V>
concept ClockValueAccepted = requires(Timeout& t_, V v_) {
    // A type satisfies the concept only if all three calls compile with it, so an overload that
    // took plain integers in all of them would break the assertions below.
    Timeout::CreateTimeoutMS(5, v_);
    t_.IsExpired(v_);
    t_.UpdateClock(v_);
};
static_assert(ClockValueAccepted<TimeoutTime>);
static_assert(!ClockValueAccepted<std::int64_t>);
static_assert(!ClockValueAccepted<std::chrono::system_clock::time_point>);
static_assert(!ClockValueAccepted<double>);

TEST(Timeout, OwnClockValueIsNotExpiredAtOnce) {
    // A timeout started from its own clock runs its span from now.
    const TimeoutTime now = Timeout::GetCurClock();
    auto t = Timeout::CreateTimeoutSec(60, now);
    ASSERT_NE(t, nullptr);
    // A single reading serves as the start and as the base of both checks, so the result does not
    // depend on how fast the test runs.
    EXPECT_FALSE(t->IsExpired(now + 59s));
    EXPECT_TRUE(t->IsExpired(now + 60s));
}

TEST(Timeout, ExpiryOnRealClock) {
    const auto start = std::chrono::steady_clock::now();
    auto t = Timeout::CreateTimeoutMS(200);
    // The answer is stored before the elapsed time is measured. If less than 150 ms have passed by
    // then, the 200 ms span cannot have ended when it was read.
    const bool bExpired = t->IsExpired();
    // A loaded machine may take the whole span before the first test.
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(150)) {
        EXPECT_FALSE(bExpired);
    }
    // The limit of ten seconds makes a timeout that never expires fail below instead of looping
    // forever.
    while (t->IsNotExpired() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(t->IsExpired());
    // The start was read before the timeout was created, so this lower bound holds however slow
    // the machine is.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    // Cycles are counted by the holder, one per expiry.
    auto cyc = Timeout::CreateCyclicTimeoutMS(10, 3);
    while (cyc->remainingCycleTimes() > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        if (cyc->IsExpired()) {
            cyc->IncrementConsumedCycleTimes();
            // Restarts the span for the next cycle. Without it the timeout would stay expired and
            // the remaining cycles would be counted at once.
            cyc->UpdateClock();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(cyc->consumedCycleTimes(), 3);
}

TEST(Timeout, UpdateClock) {
    vlogapi::ReportCapture cap;
    const TimeoutTime s = At(1000000);
    auto ms = Timeout::CreateTimeoutMS(5, s);
    // Without the second argument the start simply moves to the given value, which is also
    // returned, and the span stays the same.
    EXPECT_EQ(ms->UpdateClock(s + 10ns), s + 10ns);
    EXPECT_EQ(ms->clockTicksNS(), s + 10ns);
    const TimeoutTime before = Timeout::GetCurClock();
    EXPECT_GE(ms->UpdateClock(At(-3)), before);  // fresh reading
    // The second argument asks for the elapsed time to be taken off the span. That is refused for
    // a span in milliseconds: the result is empty, one code is reported, and start and span stay
    // unchanged.
    EXPECT_EQ(ms->UpdateClock(s, true), std::nullopt);
    EXPECT_NE(ms->clockTicksNS(), s);
    EXPECT_EQ(ms->toMSec(), 5);
    EXPECT_EQ(Codes(cap), std::vector<C>{C::VFE_00040});

    auto ns = Timeout::CreateTimeoutNS(1000, s);
    EXPECT_EQ(ns->UpdateClock(s + 400ns, true), s + 400ns);
    // 400 of the 1000 ns have passed, so 600 remain from the new start and the end stays at s +
    // 1000.
    EXPECT_EQ(ns->toNSec(), 600);
    EXPECT_EQ(ns->timeSpan(), TimeSpanValue(600));
    // A countdown that runs out stays finite and expired, it never becomes endless.
    ns->UpdateClock(s + 2000ns, true);
    EXPECT_TRUE(ns->isFiniteTimeout());
    // 1600 ns have passed with only 600 left. The span stops at 1 because 0 would mean no limit.
    EXPECT_EQ(ns->toNSec(), 1);
    EXPECT_TRUE(ns->IsExpired(s + 2000ns));
    EXPECT_TRUE(ns->IsExpired(s + 2001ns));
    // A clock value before the start lengthens the span.
    ns->UpdateClock(s + 1990ns, true);
    // The start moves back by 10 ns from s + 2000 to s + 1990, so the remaining 1 ns grows to 11.
    EXPECT_EQ(ns->toNSec(), 11);

    auto inf = Timeout::CreateInfiniteTimeout();
    const TimeoutTime is = *inf->clockTicksNS();
    inf->UpdateClock(is - 5ns, true);
    // The start follows the clock but nothing is taken from the zero span, so the timeout stays
    // infinite.
    EXPECT_TRUE(inf->isInfiniteTimeout());
    EXPECT_EQ(inf->clockTicksNS(), is - 5ns);

    auto txt = Timeout::CreateTimeoutNS("0x100", s);
    // A span kept as text cannot be reduced. The exception comes before any change, so the start
    // and the 256 ns are intact.
    EXPECT_THROW(txt->UpdateClock(s + 1ns, true), std::invalid_argument);
    EXPECT_EQ(txt->clockTicksNS(), s);
    EXPECT_EQ(txt->toNSec(), 256);
}

TEST(Timeout, CycleCounters) {
    auto t = Timeout::CreateCyclicTimeoutMS(5, 3);
    // The fourth step shows the limit: with all three cycles used, another increment changes
    // nothing.
    const std::int64_t consumed[] = {1, 2, 3, 3}, remaining[] = {2, 1, 0, 0};
    for (int i = 0; i < 4; ++i) {
        t->IncrementConsumedCycleTimes();
        EXPECT_EQ(t->consumedCycleTimes(), consumed[i]);
        EXPECT_EQ(t->remainingCycleTimes(), remaining[i]);
    }
    // Values outside the range are brought back into it: 5 becomes the cycle count 3, and -2
    // becomes 0.
    t->ResetConsumedCycleTimes(5);
    EXPECT_EQ(t->consumedCycleTimes(), 3);
    t->ResetConsumedCycleTimes(-2);
    EXPECT_EQ(t->consumedCycleTimes(), 0);

    auto endless = Timeout::CreateCyclicTimeoutMS(5);
    EXPECT_TRUE(endless->isCyclic());
    for (int i = 0; i < 10; ++i) endless->IncrementConsumedCycleTimes();
    EXPECT_EQ(endless->consumedCycleTimes(), 10);
    // For an endless timeout the remaining count is 0 from the start, so it does not tell that the
    // cycles are used up.
    EXPECT_EQ(endless->remainingCycleTimes(), 0);
    endless->ResetConsumedCycleTimes(7);
    EXPECT_EQ(endless->consumedCycleTimes(), 7);

    auto once = Timeout::CreateTimeoutMS(5);
    once->IncrementConsumedCycleTimes();
    // A timeout with one cycle stops counting at 1, by the same limit as a cyclic one.
    once->IncrementConsumedCycleTimes();
    EXPECT_EQ(once->consumedCycleTimes(), 1);
    EXPECT_FALSE(once->isCyclic());
}

TEST(Timeout, Comparison) {
    auto sec1 = Timeout::CreateTimeoutSec(1);
    auto ms1000 = Timeout::CreateTimeoutMS(1000);
    auto us1 = Timeout::CreateTimeoutUS(1);
    // Timeouts are compared by their length in nanoseconds, so one second equals 1000 ms whatever
    // the units.
    EXPECT_TRUE(*sec1 == *ms1000);
    EXPECT_FALSE(*sec1 != *ms1000);
    EXPECT_TRUE(*Timeout::CreateTimeoutMS(1) < *Timeout::CreateTimeoutUS(1001));
    // A plain number is taken as nanoseconds, not in the timeout's own unit: 1 us equals 1000.
    EXPECT_TRUE(*us1 == 1000);
    EXPECT_TRUE(*us1 == 1000.0);
    EXPECT_TRUE(*us1 < 1000.5);
    EXPECT_TRUE(*us1 != 999);
    EXPECT_TRUE(*us1 >= 1000u);
    EXPECT_TRUE(*us1 > 999);
    EXPECT_TRUE(*us1 <= 1000);

    auto inf = Timeout::CreateInfiniteTimeout();
    EXPECT_TRUE(*inf == 0);
    // In comparisons the infinite timeout counts as its zero span and sorts before the shortest
    // finite one. Picking the smaller of two timeouts therefore does not pick the one that ends
    // first.
    EXPECT_TRUE(*inf < *Timeout::CreateTimeoutNS(1));
    EXPECT_TRUE(*inf >= *Timeout::CreateInfiniteTimeout());

    // Cycle count and clock start take no part.
    EXPECT_TRUE(*Timeout::CreateCyclicTimeoutMS(5, 3, At(1)) == *Timeout::CreateTimeoutMS(5, At(99)));

    // A cleaned-up timeout is neither infinite nor comparable.
    auto dead = Timeout::CreateTimeoutMS(50);
    dead->CleanUp();
    EXPECT_FALSE(*dead == 0);
    EXPECT_TRUE(*dead != 0);
    EXPECT_FALSE(*dead <= 0 || *dead >= 0 || *dead < 1 || *dead > -1);
    // After CleanUp every ordered or equal comparison is false, even with itself, and only !=
    // holds, much as with a floating-point NaN.
    EXPECT_FALSE(*dead == *inf || *inf == *dead || *dead == *dead);
    EXPECT_TRUE(*dead != *inf);
    EXPECT_FALSE(*dead <= *inf || *inf <= *dead || *dead < *us1 || *us1 > *dead);
    EXPECT_FALSE(Timeout::IsInfiniteTimeout(dead) || Timeout::IsFiniteTimeout(dead));
    // An invalid timeout counts as expired, so a loop that waits for expiry ends.
    EXPECT_TRUE(dead->IsExpired());
}

TEST(Timeout, TextForms) {
    auto t = Timeout::CreateTimeoutMS(100);
    // The text is compared in full, so changing a label, a unit or the spacing breaks this test.
    EXPECT_EQ(t->ToString(), "_Timeout: (resolution, timeSpan)=(ETimeoutResolution.eTicksPerMSec, 100 ms)");
    // The second argument adds the cycle fields. For an endless timeout the remaining count is
    // left out, as the next check shows.
    EXPECT_EQ(t->ToString(std::nullopt, true),
              "_Timeout: (resolution, timeSpan, cycleTimes, remainingCycleTimes)="
              "(ETimeoutResolution.eTicksPerMSec, 100 ms, 1, 1)");
    EXPECT_EQ(Timeout::CreateCyclicTimeoutMS(100)->ToString(std::nullopt, true),
              "_Timeout: (resolution, timeSpan, cycleTimes)=(ETimeoutResolution.eTicksPerMSec, 100 ms, 0)");

    auto us = Timeout::CreateTimeoutUS(1500);
    EXPECT_EQ(us->toString(), "1500 us");
    // Whole-number units are cut, so 1500 us reads as 1 ms, while seconds keep the fraction as
    // 0.0015.
    EXPECT_EQ(us->toStringMS(), "1 ms");
    EXPECT_EQ(us->toStringNS(), "1500000 ns");
    EXPECT_EQ(us->toStringSec(), "0.0015 s");
    EXPECT_EQ(us->toMSec(), 1);
    EXPECT_EQ(us->toUSec(), 1500);
    EXPECT_EQ(us->toNSec(), 1500000);
    EXPECT_DOUBLE_EQ(us->toSec(), 0.0015);
    // The given resolution changes just the text; the cut to 1 ms does not touch the stored span.
    EXPECT_EQ(us->ToString(R::eTicksPerMSec),
              "_Timeout: (resolution, timeSpan)=(ETimeoutResolution.eTicksPerMSec, 1 ms)");

    vlogapi::ReportCapture cap;
    us->CleanUp();
    us->CleanUp();
    EXPECT_FALSE(us->toString().has_value());
    // A timeout that was cleaned up, even twice, still prints, with None for its fields and
    // without any report.
    EXPECT_EQ(us->ToString(), "_Timeout: (resolution, timeSpan)=(None, None)");
    EXPECT_EQ(cap.Count(), 0u);
}

}  // namespace
}  // namespace trte
