#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

// The causes of one thread that runs no task, with no framework running: a
// clock the test moves, and far more causes than are kept at once.

namespace trte {
namespace {

using namespace std::chrono_literals;

std::atomic<std::int64_t> gNowMs{0};
std::chrono::steady_clock::time_point TestNow() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(gNowMs.load()));
}

class XMsgRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        xmsgrefusal::_SetClockForTests(&TestNow);
        xmsgrefusal::_ForgetForTests();
    }
    void TearDown() override { xmsgrefusal::_SetClockForTests(nullptr); }
    static void Advance(std::chrono::milliseconds by_) { gNowMs += by_.count(); }
    static xmsgrefusal::Cause To(std::int64_t rcv_) {
        xmsgrefusal::Cause c;
        c.ec = EFwErrorCode::UE_00203;
        c.tid = EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_040;
        c.rcv = rcv_;
        return c;
    }
};

// Each part of a cause but its code tells it apart; the same cause again is
// said once the second since its last line is full, counting the refusals
// unsaid, those of another code with the same text and receiver included.
TEST_F(XMsgRefusal, SameCauseIsSaidAgainOnceASecondWithItsCount) {
    const auto base = To(1);
    auto code = base;
    code.ec = EFwErrorCode::UE_00198;
    auto text = base;
    text.tid = EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_044;
    auto why = base;
    why.why = EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_043;
    auto form = base;
    form.rcvForm = 1;
    for (const auto& c : {base, text, why, form, To(2)}) EXPECT_TRUE(xmsgrefusal::Count(c).bSay);
    EXPECT_FALSE(xmsgrefusal::Count(code).bSay);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(xmsgrefusal::Count(base).bSay);
    Advance(999ms);
    EXPECT_FALSE(xmsgrefusal::Count(base).bSay);
    Advance(1ms);
    const auto v = xmsgrefusal::Count(code);
    EXPECT_TRUE(v.bSay);
    EXPECT_EQ(v.n, 13);
    EXPECT_EQ(v.nFolded, 0);
    // Said a second after, with none unsaid between: it stands for itself.
    Advance(1s);
    EXPECT_EQ(xmsgrefusal::Count(base).n, 1);
    // Another thread is another sender.
    bool bOther = false;
    std::thread([&] { bOther = xmsgrefusal::Count(base).bSay; }).join();
    EXPECT_TRUE(bOther);
}

// A count held back is kept while the causes are few, and said with the
// cause's next line however late that comes.
TEST_F(XMsgRefusal, FewCausesKeepTheCountsNotYetSaid) {
    EXPECT_TRUE(xmsgrefusal::Count(To(0)).bSay);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(xmsgrefusal::Count(To(0)).bSay);
    for (std::int64_t r = 1; r < 500; ++r) EXPECT_TRUE(xmsgrefusal::Count(To(r)).bSay);
    Advance(60s);
    for (std::int64_t r = 500; r < 1000; ++r) EXPECT_TRUE(xmsgrefusal::Count(To(r)).bSay);
    const auto v = xmsgrefusal::Count(To(0));
    EXPECT_TRUE(v.bSay);
    EXPECT_EQ(v.n, 4);
}

// A sender that meets more causes than are kept, by the clock of 10 ms
// cycles (1 ms for the ever-new ones): each cycle tries every receiver of a
// fixed set `tries` times, and `fresh` receivers it never tried before. In
// every second of the clock, each cause has at most one line and the sender
// one fold line, so no more than kMostKept + 1 lines; no more than kMostKept
// causes are kept; and every refusal is in a line's count or held back for
// a later line: none is lost. Past kMostKept, new causes go to the fold
// line, which says how many it stands for.
TEST_F(XMsgRefusal, MoreCausesThanKeptStayBoundedAndCountTrue) {
    struct Row {
        const char* name;
        std::int64_t fixed;  // receivers tried each cycle
        std::int64_t fresh;  // new receivers each cycle
        int tries;           // tries of each receiver in a cycle
        std::chrono::milliseconds cycle;
        int cycles;
        bool bFolds;  // more causes than kept at once: fold lines show
    };
    const Row rows[] = {
        {"as many as kept", std::int64_t(xmsgrefusal::kMostKept), 0, 1, 10ms, 300, false},
        {"5,000 retried", 5000, 0, 1, 10ms, 300, true},
        {"3,000 retried and 20 new a cycle", 3000, 20, 1, 10ms, 300, true},
        {"5 new a cycle, once", 0, 5, 1, 1ms, 4000, true},
        {"5 new a cycle, three times", 0, 5, 3, 1ms, 4000, true},
        {"100,000 new at once, twice, and again a second later", 0, 100000, 2, 1000ms, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        xmsgrefusal::_ForgetForTests();
        gNowMs = 0;
        std::int64_t nRefused = 0, nCounted = 0, nFoldLines = 0;
        std::size_t most = 0;
        std::int64_t lines = 0, mostLines = 0, second = 0;
        std::int64_t next = 1000000;
        const auto count = [&](std::int64_t rcv_) {
            ++nRefused;
            const auto v = xmsgrefusal::Count(To(rcv_));
            if (!v.bSay) return;
            nCounted += v.n + v.nFolded;
            nFoldLines += v.nFolded > 0;
            // Lines in this second of the clock.
            if (gNowMs / 1000 != second) {
                second = gNowMs / 1000;
                lines = 0;
            }
            mostLines = std::max(mostLines, ++lines);
        };
        for (int c = 0; c < row.cycles; ++c) {
            for (std::int64_t r = 0; r < row.fixed; ++r)
                for (int t = 0; t < row.tries; ++t) count(r);
            for (std::int64_t i = 0; i < row.fresh; ++i, ++next)
                for (int t = 0; t < row.tries; ++t) count(next);
            most = std::max(most, xmsgrefusal::_KeptForTests());
            Advance(row.cycle);
        }
        EXPECT_LE(most, xmsgrefusal::kMostKept);
        EXPECT_LE(mostLines, std::int64_t(xmsgrefusal::kMostKept) + 1);
        EXPECT_EQ(nCounted + xmsgrefusal::_HeldForTests(), nRefused);
        EXPECT_EQ(nFoldLines > 0, row.bFolds);
        // A second later every cause kept says what it held back.
        if (row.fresh == 0) {
            Advance(1s);
            for (std::int64_t r = 0; r < row.fixed; ++r) count(r);
            EXPECT_EQ(xmsgrefusal::_HeldForTests(), row.bFolds ? row.fixed - std::int64_t(xmsgrefusal::kMostKept) - 1 : 0);
        }
    }
}

// A cause kept with refusals held back that does not come again, while the
// table is full, gives them to the fold line, which says them with its next
// refusal: said with their count, not lost with the cause.
TEST_F(XMsgRefusal, HeldBackCountOfACauseDroppedGoesInTheFoldLine) {
    EXPECT_TRUE(xmsgrefusal::Count(To(0)).bSay);
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(xmsgrefusal::Count(To(0)).bSay);
    for (std::int64_t r = 1; r < std::int64_t(xmsgrefusal::kMostKept); ++r) EXPECT_TRUE(xmsgrefusal::Count(To(r)).bSay);
    ASSERT_EQ(xmsgrefusal::_KeptForTests(), xmsgrefusal::kMostKept);
    // Full, all said within the second: a new cause goes to the fold line,
    // the first one said at once, the next held back.
    const auto first = xmsgrefusal::Count(To(-1));
    EXPECT_TRUE(first.bSay);
    EXPECT_EQ(first.nFolded, 0);
    EXPECT_FALSE(xmsgrefusal::Count(To(-2)).bSay);
    // The others come again and are said; cause 0 does not.
    Advance(1500ms);
    for (std::int64_t r = 1; r < std::int64_t(xmsgrefusal::kMostKept); ++r) EXPECT_EQ(xmsgrefusal::Count(To(r)).n, 1);
    // Two seconds after its line cause 0 makes room for a new cause, said at
    // once; held back, that one's next refusal says the fold line that is due.
    Advance(500ms);
    EXPECT_TRUE(xmsgrefusal::Count(To(-3)).bSay);
    EXPECT_EQ(xmsgrefusal::_HeldForTests(), 1 + 7);
    const auto fold = xmsgrefusal::Count(To(-3));
    EXPECT_TRUE(fold.bSay);
    EXPECT_EQ(fold.n, 1);
    EXPECT_EQ(fold.nFolded, 1 + 7);
    EXPECT_EQ(xmsgrefusal::_HeldForTests(), 0);
    EXPECT_EQ(xmsgrefusal::_KeptForTests(), xmsgrefusal::kMostKept);
}

}  // namespace
}  // namespace trte
