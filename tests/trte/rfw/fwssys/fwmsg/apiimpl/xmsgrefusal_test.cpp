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
    void SetUp() override { xmsgrefusal::_SetClockForTests(&TestNow); }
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

// Each part of a cause tells it apart; the same cause again is said once
// the second since its last line is full, counting the refusals unsaid.
TEST_F(XMsgRefusal, SameCauseIsSaidAgainOnceASecondWithItsCount) {
    const auto base = To(1);
    auto kind = base;
    kind.ec = EFwErrorCode::UE_00198;
    auto text = base;
    text.tid = EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_044;
    auto why = base;
    why.why = EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_043;
    auto form = base;
    form.rcvForm = 1;
    for (const auto& c : {base, kind, text, why, form, To(2)}) EXPECT_TRUE(xmsgrefusal::Count(c).bSay);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(xmsgrefusal::Count(base).bSay);
    Advance(999ms);
    EXPECT_FALSE(xmsgrefusal::Count(base).bSay);
    Advance(1ms);
    const auto v = xmsgrefusal::Count(base);
    EXPECT_TRUE(v.bSay);
    EXPECT_EQ(v.n, 12);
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

// A sender that meets ever-new receivers, each tried one to three times,
// five a millisecond or all within one second: every first try is said,
// every other one held back, and the causes kept stay bounded however many
// it meets. A count held back past the bound goes with its cause: the
// cause's next line stands for itself.
TEST_F(XMsgRefusal, CausesKeptStayBoundedForEverNewReceivers) {
    struct Row {
        int tries;
        std::chrono::milliseconds per5;
    };
    for (const Row row : {Row{1, 1ms}, Row{2, 1ms}, Row{3, 1ms}, Row{2, 0ms}}) {
        SCOPED_TRACE(testing::Message() << row.tries << " tries, " << row.per5.count() << " ms per 5");
        xmsgrefusal::_ForgetForTests();
        EXPECT_TRUE(xmsgrefusal::Count(To(0)).bSay);
        EXPECT_FALSE(xmsgrefusal::Count(To(0)).bSay);
        std::size_t most = 0;
        int nSaid = 0, nHeld = 0;
        for (std::int64_t r = 1; r <= 100000; ++r) {
            nSaid += xmsgrefusal::Count(To(r)).bSay;
            for (int t = 1; t < row.tries; ++t) nHeld += !xmsgrefusal::Count(To(r)).bSay;
            most = std::max(most, xmsgrefusal::_KeptForTests());
            if (r % 5 == 0) Advance(row.per5);
        }
        EXPECT_EQ(nSaid, 100000);
        EXPECT_EQ(nHeld, 100000 * (row.tries - 1));
        EXPECT_LE(most, xmsgrefusal::kMostKept);
        EXPECT_GE(most, xmsgrefusal::kPruneFrom);
        Advance(1s);
        EXPECT_EQ(xmsgrefusal::Count(To(0)).n, 1);
    }
}

}  // namespace
}  // namespace trte
