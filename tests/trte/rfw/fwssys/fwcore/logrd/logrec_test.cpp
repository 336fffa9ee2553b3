/*
 * Checks the log record and the two enums it carries: numeric values, predicates and colour
 * sequences first, then how a record renders and what its clean-up releases. A record holds either
 * plain text or a provider that renders on demand, and small provider doubles count clean-ups or
 * hold a rendering open. The last test makes two threads meet inside one record to fix which text
 * wins.
 */
#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace trte {
namespace {

TEST(ELRTypeTest, Predicates) {
    struct Row {
        ELRType t;
        int v;
        bool free, info, wng, err, ftl;
    };
    // isError covers LR_FTL as well, so a fatal record satisfies two predicates, while isInfo and
    // isWarning match exactly one type each.
    const Row rows[] = {
        {ELRType::LR_FREE, 0, true, false, false, false, false},
        {ELRType::LR_TRC, 10, false, false, false, false, false},
        {ELRType::LR_DBG, 20, false, false, false, false, false},
        {ELRType::LR_INF, 30, false, true, false, false, false},
        {ELRType::LR_KPI, 40, false, false, false, false, false},
        {ELRType::LR_WNG, 50, false, false, true, false, false},
        {ELRType::LR_ERR, 60, false, false, false, true, false},
        {ELRType::LR_FTL, 70, false, false, false, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.v);
        EXPECT_EQ(toInt(r.t), r.v);
        EXPECT_EQ(fwenum::FromValue<ELRType>(r.v), r.t);
        EXPECT_EQ(isFree(r.t), r.free);
        EXPECT_EQ(isInfo(r.t), r.info);
        EXPECT_EQ(isWarning(r.t), r.wng);
        EXPECT_EQ(isError(r.t), r.err);
        EXPECT_EQ(isFatal(r.t), r.ftl);
    }
    // 15 lies between two valid values and 80 above the largest; both give an empty result, with
    // no rounding to a neighbour.
    EXPECT_FALSE(fwenum::FromValue<ELRType>(15));
    EXPECT_FALSE(fwenum::FromValue<ELRType>(80));
}

TEST(EColorCodeTest, CodesAndPredicates) {
    EXPECT_FALSE(isColor(EColorCode::NONE));
    // END has an escape sequence but resets colour, so it does not count as one.
    EXPECT_FALSE(isColor(EColorCode::END));
    EXPECT_TRUE(isColor(EColorCode::YELLOW));
    EXPECT_TRUE(code(EColorCode::NONE).empty());
    EXPECT_EQ(code(EColorCode::END), "\x1b[0m");
    // The four bytes are ESC, '[', '0' and 'm'; the size check rules out a counted terminating
    // zero.
    EXPECT_EQ(code(EColorCode::END).size(), 4u);
    EXPECT_EQ(code(EColorCode::GREEN), "\x1b[32m");
    EXPECT_EQ(code(EColorCode::BLUE), "\x1b[34m");
    EXPECT_EQ(code(EColorCode::RED), "\x1b[31m");
    EXPECT_EQ(code(EColorCode::YELLOW), "\x1b[33m");
}

struct CountingProvider : IRDLogRP {
    int cleanUps = 0;
    std::optional<std::string> _recStr() const override { return "from provider"; }
    void _CleanUpLE() override { ++cleanUps; }
};

TEST(LogRecTest, TextRecord) {
    LogRec r("hello");
    EXPECT_EQ(r._recColor(), EColorCode::NONE);
    EXPECT_EQ(r._recType(), ELRType::LR_FREE);
    EXPECT_EQ(r._recToStr(), "hello");
    EXPECT_EQ(std::get<std::string>(r._recItem()), "hello");
    // An empty text is still a text: the result holds "", unlike the empty optional of a provider
    // that renders nothing.
    EXPECT_EQ(LogRec("")._recToStr(), "");

    r._CleanUp();
    // The second call must change nothing, since clean-up may be repeated.
    r._CleanUp();
    EXPECT_FALSE(r._recColor());
    EXPECT_FALSE(r._recType());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r._recItem()));
    EXPECT_THROW(r._recToStr(), std::logic_error);
}

TEST(LogRecTest, ProviderReleasedOnlyForNonErrorRecords) {
    for (ELRType t : {ELRType::LR_INF, ELRType::LR_WNG, ELRType::LR_ERR, ELRType::LR_FTL}) {
        SCOPED_TRACE(toInt(t));
        auto p = std::make_shared<CountingProvider>();
        LogRec r(p, EColorCode::RED, t);
        EXPECT_EQ(r._recToStr(), "from provider");
        r._CleanUp();
        r._CleanUp();
        // For errors and fatals the provider is left uncleaned, so its content outlives the
        // record. For the others, two clean-ups of the record still reach the provider once.
        EXPECT_EQ(p->cleanUps, isError(t) ? 0 : 1);
        EXPECT_FALSE(r._recType());
        // The record is still in scope, so a count of one means clean-up itself dropped the
        // reference, not the destructor.
        EXPECT_EQ(p.use_count(), 1);  // the record let go of its provider
    }
    // The bare interface renders none.
    LogRec bare(std::make_shared<IRDLogRP>());
    EXPECT_FALSE(bare._recToStr());
    bare._CleanUp();
}

// A provider whose first rendering is held until the test lets it go, and
// then answers what it would render once cleaned up; any later rendering
// answers its whole text.
struct HeldProvider : IRDLogRP {
    std::optional<std::string> _recStr() const override {
        std::unique_lock lk(m);
        if (bFirst) {
            // Cleared before waiting, so a second rendering takes the other branch instead of
            // blocking too.
            bFirst = false;
            bHeld = true;
            cv.notify_all();
            // Waiting releases m, which lets that second rendering in while the first is held.
            cv.wait(lk, [this] { return bGo; });
            return "[12:34:56.789 XERR][task] -";
        }
        return "[12:34:56.789 XERR][task] whole text";
    }
    // Mutable because _recStr is const yet has to lock, signal and change the flags.
    mutable std::mutex m;
    mutable std::condition_variable cv;
    mutable bool bFirst = true, bHeld = false, bGo = false;
};

// A record rendered while its provider keeps its text and is cleaned up (a
// history's clean-up while the line is written) answers the kept text, not
// what the provider rendered meanwhile.
TEST(LogRecTest, RenderingThatMeetsTheKeptTextAnswersIt) {
    auto p = std::make_shared<HeldProvider>();
    LogRec r(p, EColorCode::RED, ELRType::LR_ERR);
    std::optional<std::string> written;
    std::thread writer([&] { written = r._recToStr(); });
    {
        std::unique_lock lk(p->m);
        // Ensures the writer owns the held rendering. Were _KeepText to render first, it would
        // block this thread, the only one that sets bGo.
        ASSERT_TRUE(p->cv.wait_for(lk, std::chrono::seconds(20), [&] { return p->bHeld; }));
    }
    // Must come before bGo is set, so the kept text exists by the time the writer's rendering
    // returns.
    r._KeepText();
    {
        std::lock_guard lk(p->m);
        // Set under the lock, so the writer cannot miss the change between testing the flag and
        // going to sleep.
        p->bGo = true;
    }
    p->cv.notify_all();
    writer.join();
    // The writer's own rendering returned the line ending in " -", yet the record answers with the
    // kept text.
    EXPECT_EQ(written, "[12:34:56.789 XERR][task] whole text");
    EXPECT_EQ(r._recToStr(), "[12:34:56.789 XERR][task] whole text");
}

}  // namespace
}  // namespace trte
