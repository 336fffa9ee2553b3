#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"

#include <gtest/gtest.h>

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

// Many causes: those said long enough ago with nothing unsaid are let go
// and said again as new; one with refusals unsaid keeps its count.
TEST_F(XMsgRefusal, ManyCausesKeepTheCountsNotYetSaid) {
    EXPECT_TRUE(xmsgrefusal::Count(To(0)).bSay);
    EXPECT_FALSE(xmsgrefusal::Count(To(0)).bSay);
    for (std::int64_t r = 1; r <= 5000; ++r) EXPECT_TRUE(xmsgrefusal::Count(To(r)).bSay);
    Advance(1s);
    for (std::int64_t r = 5001; r <= 20000; ++r) EXPECT_TRUE(xmsgrefusal::Count(To(r)).bSay);
    // Said within the second: not said again.
    EXPECT_FALSE(xmsgrefusal::Count(To(5001)).bSay);
    EXPECT_FALSE(xmsgrefusal::Count(To(20000)).bSay);
    for (std::int64_t r = 1; r <= 5000; ++r) {
        const auto v = xmsgrefusal::Count(To(r));
        EXPECT_TRUE(v.bSay);
        EXPECT_EQ(v.n, 1);
    }
    const auto v = xmsgrefusal::Count(To(0));
    EXPECT_TRUE(v.bSay);
    EXPECT_EQ(v.n, 2);
}

}  // namespace
}  // namespace trte
