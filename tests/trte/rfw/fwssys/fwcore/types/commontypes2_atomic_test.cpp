// The atomic integer, over its own value and over a held object's.

#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

using vlogapi::ReportCapture;

// ---------------------------------------------------------------------------
// Atomic integer
// ---------------------------------------------------------------------------

TEST(AtomicInteger, Basics) {
    AtomicInteger a;
    EXPECT_EQ(a.value(), 0);
    EXPECT_EQ(a.Increment(), 1);
    EXPECT_EQ(a.value(), 1);
    AtomicInteger b;
    EXPECT_EQ(b.Decrement(), -1);
    EXPECT_EQ(b.SetValue(7), 7);
    EXPECT_EQ(b.name(), "7");
    AtomicInteger t(true);
    EXPECT_EQ(t.value(), 1);

    AtomicInteger big(std::numeric_limits<std::int64_t>::max());
    EXPECT_THROW(big.Increment(), std::overflow_error);
    EXPECT_EQ(big.value(), std::numeric_limits<std::int64_t>::max());
}

TEST(AtomicInteger, Comparisons) {
    AtomicInteger five(5), seven(7), alsoFive(5);
    struct Case {
        const AtomicInteger& lhs;
        const AtomicInteger& rhs;
        bool eq, ne, lt, le, gt, ge;
    };
    const Case cases[] = {
        {five, alsoFive, true, false, false, true, false, true},
        {five, seven, false, true, true, true, false, false},
        {seven, five, false, true, false, false, true, true},
        {five, five, true, false, false, true, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.lhs == c.rhs, c.eq);
        EXPECT_EQ(c.lhs != c.rhs, c.ne);
        EXPECT_EQ(c.lhs < c.rhs, c.lt);
        EXPECT_EQ(c.lhs <= c.rhs, c.le);
        EXPECT_EQ(c.lhs > c.rhs, c.gt);
        EXPECT_EQ(c.lhs >= c.rhs, c.ge);
    }
    EXPECT_TRUE(five == 5);
    EXPECT_TRUE(five < 7);
    EXPECT_TRUE(five >= 5);
}

enum class EWide : std::uint64_t { eTop = std::uint64_t{1} << 63 };

TEST(AtomicInteger, UnsignedOperandsGoByValue) {
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Values beyond the int64_t range are refused and leave the value.
    EXPECT_THROW(AtomicInteger{std::numeric_limits<std::uint64_t>::max()}, std::overflow_error);
    EXPECT_THROW(AtomicInteger{kTop}, std::overflow_error);
    EXPECT_THROW(AtomicInteger{EWide::eTop}, std::overflow_error);
    AtomicInteger a(std::uint64_t{kMax});
    EXPECT_EQ(a.value(), kMax);
    EXPECT_THROW(a.SetValue(kTop), std::overflow_error);
    EXPECT_EQ(a.value(), kMax);
    EXPECT_EQ(AtomicInteger(std::numeric_limits<std::uint32_t>::max()).value(), 4294967295LL);

    struct Case {
        const char* name;
        std::int64_t own;
        std::uint64_t other;
        std::strong_ordering order;
    };
    const Case cases[] = {
        {"zero against 2^63", 0, kTop, std::strong_ordering::less},
        {"-1 against the largest unsigned", -1, std::numeric_limits<std::uint64_t>::max(), std::strong_ordering::less},
        {"-1 against 0", -1, 0, std::strong_ordering::less},
        {"largest against 2^63", kMax, kTop, std::strong_ordering::less},
        {"largest against itself", kMax, std::uint64_t{kMax}, std::strong_ordering::equal},
        {"5 against 3", 5, 3, std::strong_ordering::greater},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtomicInteger x(c.own);
        EXPECT_EQ(x <=> c.other, c.order);
        EXPECT_EQ(x == c.other, c.order == 0);
        EXPECT_EQ(x > c.other, c.order > 0);
    }
    AtomicInteger zero;
    EXPECT_TRUE(zero < EWide::eTop);
    EXPECT_FALSE(zero == EWide::eTop);
    EXPECT_TRUE(zero > std::int8_t{-1});
    EXPECT_TRUE(zero == false);
}

TEST(AtomicInteger, EveryOperationFailsCleanlyAfterCleanUp) {
    AtomicInteger a(3), other(3);
    EXPECT_NE(a._lock(), nullptr);
    a.CleanUp();
    a.CleanUp();
    EXPECT_EQ(a._lock(), nullptr);
    const std::vector<std::function<void()>> ops = {
        [&] { (void)a.value(); }, [&] { (void)a.name(); },     [&] { a.SetValue(1); },
        [&] { a.Increment(); },   [&] { a.Decrement(); },      [&] { (void)a.ToString(); },
        [&] { (void)(a == 3); },  [&] { (void)(a == other); }, [&] { (void)(other < a); },
    };
    for (const auto& op : ops) EXPECT_THROW(op(), std::logic_error);
    EXPECT_EQ(other.value(), 3);
}

TEST(AtomicInteger, ContentionFromSeveralThreads) {
    constexpr int kThreads = 8, kPerThread = 2000;
    AtomicInteger counter(1000);
    std::vector<std::vector<std::int64_t>> got(kThreads);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) got[t].push_back(counter.Increment());
        });
    for (auto& t : ts) t.join();
    std::set<std::int64_t> all;
    for (auto& g : got) all.insert(g.begin(), g.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(*all.begin(), 1001);
    EXPECT_EQ(*all.rbegin(), 1000 + kThreads * kPerThread);
    EXPECT_EQ(counter.value(), 1000 + kThreads * kPerThread);
}

TEST(AtomicInteger, OpposingComparisonsDoNotDeadlock) {
    AtomicInteger a(1), b(2);
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    auto run = [&](const AtomicInteger& x, const AtomicInteger& y) {
        for (int i = 0; i < 20000; ++i) (void)(x < y);
        std::lock_guard lk(m);
        ++done;
        cv.notify_all();
    };
    std::thread t1(run, std::cref(a), std::cref(b));
    std::thread t2(run, std::cref(b), std::cref(a));
    std::thread t3([&] {
        for (int i = 0; i < 20000; ++i) {
            a.Increment();
            b.Increment();
        }
    });
    {
        std::unique_lock lk(m);
        const bool ok = cv.wait_for(lk, std::chrono::seconds(120), [&] { return done == 2; });
        if (!ok) {
            ADD_FAILURE() << "comparisons deadlocked";
            std::_Exit(1);
        }
    }
    t1.join();
    t2.join();
    t3.join();
    EXPECT_LT(a, b);
}

// A held object whose value and name the test changes at will.
struct Held : IAtomicValueHolder {
    std::optional<std::int64_t> v;
    std::optional<std::string> n;
    explicit Held(std::optional<std::int64_t> v_) : v(v_) {}
    Held(std::optional<std::int64_t> v_, std::string n_) : v(v_), n(std::move(n_)) {}
    std::optional<std::int64_t> value() const override { return v; }
    std::optional<std::string> name() const override { return n; }
};

TEST(AtomicIntegerAttributeMode, ReadsFollowTheHeldObjectAndSteppingIsRefused) {
    auto held = std::make_shared<Held>(5);
    AtomicInteger a(held);
    EXPECT_EQ(a.value(), 5);
    held->v = 6;
    EXPECT_EQ(a.value(), 6);
    for (auto [step, code] : {std::pair{+1, EFwErrorCode::FE_00421}, std::pair{-1, EFwErrorCode::FE_00422}}) {
        ReportCapture cap;
        EXPECT_THROW(step > 0 ? a.Increment() : a.Decrement(), std::logic_error);
        EXPECT_TRUE(cap.Has(code));
        EXPECT_EQ(held->v, 6);
        EXPECT_EQ(a.value(), 6);
    }
}

TEST(AtomicIntegerAttributeMode, ConstructorRejectsAnObjectWithoutValue) {
    for (auto holder : {AtomicInteger::HolderPtr{}, AtomicInteger::HolderPtr(std::make_shared<Held>(std::nullopt))}) {
        ReportCapture cap;
        AtomicInteger a(holder);
        EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00420));
        EXPECT_THROW((void)a.value(), std::logic_error);
        EXPECT_THROW(a.Increment(), std::logic_error);
        EXPECT_FALSE(cap.Has(EFwErrorCode::FE_00421));
        EXPECT_EQ(a.SetValue(4), 4);  // plain mode
        EXPECT_EQ(a.Increment(), 5);
    }
}

TEST(AtomicIntegerAttributeMode, SetValueReplacesTheHeldObject) {
    auto first = std::make_shared<Held>(1);
    AtomicInteger a(first);
    struct Case {
        const char* name;
        AtomicInteger::HolderPtr holder;
        std::optional<EFwErrorCode> report;
        std::optional<std::int64_t> value;  // none: reading fails
    };
    const Case cases[] = {
        {"sound object", std::make_shared<Held>(9), {}, 9},
        {"null object", nullptr, EFwErrorCode::FE_00104, {}},
        {"object without value", std::make_shared<Held>(std::nullopt), EFwErrorCode::FE_00105, {}},
        {"sound object again", std::make_shared<Held>(-3), {}, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture cap;
        if (c.value) {
            EXPECT_EQ(a.SetValue(c.holder), *c.value);
            EXPECT_EQ(a.value(), *c.value);
        } else {
            EXPECT_THROW(a.SetValue(c.holder), std::logic_error);
            EXPECT_THROW((void)a.value(), std::logic_error);
        }
        EXPECT_EQ(cap.Count(), c.report ? 1u : 0u);
        if (c.report) {
            EXPECT_TRUE(cap.Has(*c.report));
        }
    }
    first->v = 100;
    EXPECT_EQ(a.value(), -3);

    // Each mode keeps its own kind of value.
    ReportCapture cap;
    EXPECT_THROW(a.SetValue(7), std::logic_error);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00105));
    EXPECT_EQ(a.value(), -3);
    AtomicInteger plain(2);
    EXPECT_THROW(plain.SetValue(first), std::logic_error);
    EXPECT_EQ(plain.value(), 2);
}

TEST(AtomicIntegerAttributeMode, NameAndTextForm) {
    const auto fmt1 = FwTxtDbEngine::GetText(EFwTxtID::eMisc_Shared_FmtStr_006);
    const auto fmt2 = FwTxtDbEngine::GetText(EFwTxtID::eMisc_Shared_FmtStr_011);
    auto held = std::make_shared<Held>(3, "ctr");
    AtomicInteger a(held);
    EXPECT_EQ(a.name(), "ctr");
    EXPECT_EQ(a.ToString(), fmt::format(fmt::runtime(fmt2), "ctr", 3));
    held->n.reset();
    held->v = 4;
    EXPECT_EQ(a.name(), "4");
    EXPECT_EQ(a.ToString(), fmt::format(fmt::runtime(fmt1), 4));
}

TEST(AtomicIntegerAttributeMode, ComparisonsReadTheOtherHeldValue) {
    AtomicInteger five(5);
    AtomicInteger viewOfFive(std::make_shared<Held>(5));
    struct Case {
        const char* name;
        AtomicInteger::HolderPtr other;
        bool eq, ne, lt, le, gt, ge;
        std::optional<EFwErrorCode> report;
    };
    const Case cases[] = {
        {"equal", std::make_shared<Held>(5), true, false, false, true, false, true, {}},
        {"greater", std::make_shared<Held>(7), false, true, true, true, false, false, {}},
        {"less", std::make_shared<Held>(2), false, true, false, false, true, true, {}},
        {"null", nullptr, false, true, true, true, false, false, EFwErrorCode::FE_00423},
        {"without value", std::make_shared<Held>(std::nullopt), false, true, true, true, false, false,
         EFwErrorCode::FE_00103},
    };
    for (const AtomicInteger* self : {&five, &viewOfFive}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ReportCapture cap;
            EXPECT_EQ(*self == c.other, c.eq);
            EXPECT_EQ(*self != c.other, c.ne);
            EXPECT_EQ(*self < c.other, c.lt);
            EXPECT_EQ(*self <= c.other, c.le);
            EXPECT_EQ(*self > c.other, c.gt);
            EXPECT_EQ(*self >= c.other, c.ge);
            EXPECT_EQ(cap.Count(), c.report ? 6u : 0u);
            if (c.report) {
                EXPECT_TRUE(cap.Has(*c.report));
            }
        }
    }
    EXPECT_TRUE(viewOfFive == five);
    EXPECT_TRUE(viewOfFive < AtomicInteger(6));
    EXPECT_TRUE(viewOfFive >= 5);
}

}  // namespace
}  // namespace trte
