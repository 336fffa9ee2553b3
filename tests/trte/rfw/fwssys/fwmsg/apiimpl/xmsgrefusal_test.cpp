#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

// The causes of one thread that runs no task, with no framework running: a
// clock the test moves, and far more receivers than a second's lines.

namespace trte {
namespace {

using namespace std::chrono_literals;

constexpr auto kLines = static_cast<std::int64_t>(xmsgrefusal::kLinesPerSecond);

std::atomic<std::int64_t> gNowMs{0};
std::chrono::steady_clock::time_point TestNow() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(gNowMs.load()));
}

class XMsgRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        xmsgrefusal::_SetClockForTests(&TestNow);
        xmsgrefusal::_ForgetForTests();
        gNowMs = 0;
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
    // A refusal whose line names no receiver.
    static xmsgrefusal::Cause Stopping(std::int64_t rcv_) {
        auto c = To(rcv_);
        c.tid = EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_044;
        c.bNamesRcv = false;
        return c;
    }
};

// Each part of a cause but its code tells it apart, the receiver only where
// the line names it; the same cause again is said once the second since its
// last line is full, counting the refusals unsaid, those of another code
// with the same text and receiver included.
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
    for (const auto& c : {base, text, why, form, To(2), Stopping(1)}) EXPECT_TRUE(xmsgrefusal::Count(c).bSay);
    EXPECT_FALSE(xmsgrefusal::Count(code).bSay);
    for (std::int64_t r = 2; r < 200; ++r) EXPECT_FALSE(xmsgrefusal::Count(Stopping(r)).bSay);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(xmsgrefusal::Count(base).bSay);
    Advance(999ms);
    EXPECT_FALSE(xmsgrefusal::Count(base).bSay);
    Advance(1ms);
    const auto v = xmsgrefusal::Count(code);
    EXPECT_TRUE(v.bSay);
    EXPECT_EQ(v.n, 13);
    EXPECT_FALSE(v.bFold);
    // The 198 held back and itself.
    EXPECT_EQ(xmsgrefusal::Count(Stopping(7)).n, 198 + 1);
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
    for (std::int64_t r = 1; r < 1000; ++r) {
        if (r % (kLines - 1) == 0) Advance(1s);
        EXPECT_TRUE(xmsgrefusal::Count(To(r)).bSay);
    }
    Advance(60s);
    const auto v = xmsgrefusal::Count(To(0));
    EXPECT_TRUE(v.bSay);
    EXPECT_EQ(v.n, 4);
}

// A sender refused by a fixed set of receivers each cycle, `tries` times
// each, and by `fresh` receivers new each cycle. In every second of the
// clock it says at most kLinesPerSecond lines of its causes and one fold
// line; no more than kMostKept causes are kept; every refusal is in a line's
// count or held back for a later line. Up to kLinesPerSecond receivers each
// has its line at once and then one a second with its count, and no fold
// line shows; past them the fold line opens at once, with nothing folded,
// and later ones count the receivers of what they fold.
TEST_F(XMsgRefusal, ASendersLinesStayBoundedInAllAndCountTrue) {
    struct Row {
        const char* name;
        std::int64_t fixed;  // receivers tried each cycle
        std::int64_t fresh;  // new receivers each cycle
        int tries;           // tries of each receiver in a cycle
        std::chrono::milliseconds cycle;
        int cycles;
        bool bFolds;  // more receivers than a second's lines: fold lines show
    };
    const Row rows[] = {
        {"1 retried", 1, 0, 1, 1ms, 3000, false},
        {"10 retried", 10, 0, 1, 1ms, 3000, false},
        {"100 retried", kLines, 0, 1, 1ms, 3000, false},
        {"101 retried", kLines + 1, 0, 1, 10ms, 300, true},
        {"as many as kept", std::int64_t(xmsgrefusal::kMostKept), 0, 1, 10ms, 300, true},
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
        std::int64_t nRefused = 0, nCounted = 0, nLines = 0, nFoldLines = 0, nOpening = 0;
        std::size_t most = 0;
        std::int64_t lines = 0, folds = 0, mostLines = 0, mostFolds = 0, second = 0;
        std::int64_t next = 1000000;
        const auto count = [&](std::int64_t rcv_) {
            ++nRefused;
            const auto v = xmsgrefusal::Count(To(rcv_));
            if (!v.bSay) return;
            nCounted += v.n + v.nFolded;
            // Lines in this second of the clock.
            if (gNowMs / 1000 != second) {
                second = gNowMs / 1000;
                lines = folds = 0;
            }
            if (!v.bFold) {
                ++nLines;
                mostLines = std::max(mostLines, ++lines);
                if (row.fixed > 0 && row.fresh == 0 && gNowMs >= 1000 && row.cycle == 1ms) {
                    EXPECT_EQ(v.n, 1000);
                }
                return;
            }
            mostFolds = std::max(mostFolds, ++folds);
            ++nFoldLines;
            // The first opens it; the others say what they fold.
            if (nFoldLines == 1) {
                ++nOpening;
                EXPECT_EQ(v.nFolded, 0);
                EXPECT_EQ(v.nReceivers, 0u);
            } else if (v.nFolded > 0) {
                if (row.fresh == 0) {
                    EXPECT_GE(std::int64_t(v.nReceivers), row.fixed - 2 * kLines);
                    EXPECT_LE(std::int64_t(v.nReceivers), row.fixed);
                    EXPECT_FALSE(v.bMoreReceivers);
                } else if (row.fresh == 100000) {
                    EXPECT_EQ(v.nReceivers, xmsgrefusal::kMostFoldReceivers);
                    EXPECT_TRUE(v.bMoreReceivers);
                }
            }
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
        EXPECT_LE(mostLines, kLines);
        EXPECT_LE(mostFolds, 1);
        EXPECT_EQ(nCounted + xmsgrefusal::_HeldForTests(), nRefused);
        EXPECT_EQ(nFoldLines > 0, row.bFolds);
        EXPECT_EQ(nOpening, row.bFolds ? 1 : 0);
        // A second later each receiver kept says what it held back.
        if (!row.bFolds) {
            EXPECT_EQ(nLines, row.fixed * 3);
            Advance(1s);
            for (std::int64_t r = 0; r < row.fixed; ++r) count(r);
            EXPECT_EQ(xmsgrefusal::_HeldForTests(), 0);
        }
        // The sender's end: its last line says what it holds, counted.
        {
            const std::int64_t held = xmsgrefusal::_HeldForTests();
            auto ended = xmsgrefusal::_Joined();
            ASSERT_EQ(ended.size(), held > 0 ? 1u : 0u);
            if (!ended.empty()) {
                EXPECT_TRUE(ended[0].v.bLast);
                nCounted += ended[0].v.nFolded + 1;
            }
        }
        EXPECT_EQ(xmsgrefusal::_HeldForTests(), 0);
        EXPECT_EQ(nCounted, nRefused);
        EXPECT_TRUE(xmsgrefusal::_Joined().empty());
    }
}

// A burst to distinct receivers, then silence: the second's lines, then the
// fold line, said at once, that says the rest are folded; they are held
// back, and the sender's next refusal due a line a second or more later says
// them all, with the receivers they went to.
TEST_F(XMsgRefusal, BurstThenSilenceLeavesTheFoldLineAndItsCount) {
    constexpr std::int64_t kBurst = 100000;
    std::int64_t nPlain = 0;
    std::vector<xmsgrefusal::Verdict> folds;
    for (std::int64_t r = 0; r < kBurst; ++r) {
        const auto v = xmsgrefusal::Count(To(r));
        if (!v.bSay) continue;
        if (v.bFold) {
            folds.push_back(v);
            EXPECT_EQ(r, kLines);
        } else {
            ++nPlain;
            EXPECT_EQ(v.n, 1);
        }
    }
    EXPECT_EQ(nPlain, kLines);
    ASSERT_EQ(folds.size(), 1u);
    EXPECT_EQ(folds[0].nFolded, 0);
    EXPECT_EQ(xmsgrefusal::_HeldForTests(), kBurst - kLines - 1);
    Advance(10s);
    // A receiver said in the burst is due: its refusal says the fold line.
    const auto v = xmsgrefusal::Count(To(0));
    EXPECT_TRUE(v.bSay);
    EXPECT_TRUE(v.bFold);
    EXPECT_EQ(v.n, 1);
    EXPECT_EQ(v.nFolded, kBurst - kLines - 1);
    EXPECT_EQ(v.nReceivers, xmsgrefusal::kMostFoldReceivers);
    EXPECT_TRUE(v.bMoreReceivers);
    EXPECT_EQ(xmsgrefusal::_HeldForTests(), 0);
    // Then lines of their own again.
    const auto again = xmsgrefusal::Count(To(1));
    EXPECT_TRUE(again.bSay);
    EXPECT_FALSE(again.bFold);
}

// A cause new while the second's lines are taken is folded, opening the
// fold line, and kept as said then: its refusals as lines come free again
// are held back for its own next line a second later, which counts them,
// not said at once as if it were new; the sender's end says the rest.
TEST_F(XMsgRefusal, CauseFoldedWhileNewIsKeptAndCountedInItsNextLine) {
    for (std::int64_t r = 0; r < kLines; ++r) ASSERT_TRUE(xmsgrefusal::Count(To(r)).bSay);
    Advance(500ms);
    const auto opening = xmsgrefusal::Count(Stopping(0));
    EXPECT_TRUE(opening.bSay);
    EXPECT_TRUE(opening.bFold);
    EXPECT_EQ(opening.nFolded, 0);
    EXPECT_EQ(xmsgrefusal::_KeptForTests(), std::size_t(kLines) + 1);
    // The second's first lines are free again: held back all the same.
    Advance(500ms);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(xmsgrefusal::Count(Stopping(i)).bSay);
    Advance(500ms);
    const auto next = xmsgrefusal::Count(Stopping(0));
    EXPECT_TRUE(next.bSay);
    EXPECT_FALSE(next.bFold);
    EXPECT_EQ(next.n, 4);
    EXPECT_EQ(xmsgrefusal::_HeldForTests(), 0);
    // Held back again, then the sender ends: its last line counts them.
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(xmsgrefusal::Count(Stopping(i)).bSay);
    const auto ended = xmsgrefusal::_Joined();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(ended[0].v.bLast);
    EXPECT_EQ(ended[0].v.nFolded + 1, 7);
    EXPECT_EQ(xmsgrefusal::_HeldForTests(), 0);
}

// Causes kept with refusals held back that do not come again, while the
// table is full, give them to the fold line, which the next refusal due a
// line says: said with their count and receivers, not lost with the causes.
TEST_F(XMsgRefusal, HeldBackCountOfACauseDroppedGoesInTheFoldLine) {
    EXPECT_TRUE(xmsgrefusal::Count(To(0)).bSay);
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(xmsgrefusal::Count(To(0)).bSay);
    // A second's lines at a time, each held back once: nothing to drop
    // freely, so the table fills.
    std::int64_t r = 1;
    for (; xmsgrefusal::_KeptForTests() < xmsgrefusal::kMostKept; ++r) {
        if (r % kLines == 0) Advance(1s);
        ASSERT_TRUE(xmsgrefusal::Count(To(r)).bSay) << r;
        EXPECT_FALSE(xmsgrefusal::Count(To(r)).bSay);
    }
    const std::int64_t held = xmsgrefusal::_HeldForTests();
    ASSERT_EQ(held, 7 + std::int64_t(xmsgrefusal::kMostKept) - 1);
    // Full: a new cause makes room, the causes said 2 s ago or more giving
    // what they held back to the fold line; said itself.
    EXPECT_TRUE(xmsgrefusal::Count(To(r)).bSay);
    const std::size_t left = xmsgrefusal::_KeptForTests();
    EXPECT_LT(left, xmsgrefusal::kMostKept);
    EXPECT_EQ(xmsgrefusal::_HeldForTests(), held);
    const std::size_t dropped = xmsgrefusal::kMostKept + 1 - left;
    Advance(1s);
    const auto fold = xmsgrefusal::Count(To(r));
    EXPECT_TRUE(fold.bSay);
    EXPECT_TRUE(fold.bFold);
    EXPECT_EQ(fold.n, 1);
    EXPECT_EQ(fold.nFolded, std::int64_t(dropped) + 6);
    EXPECT_EQ(fold.nReceivers, dropped);
    EXPECT_EQ(xmsgrefusal::_HeldForTests() + fold.nFolded, held);
}

}  // namespace
}  // namespace trte
