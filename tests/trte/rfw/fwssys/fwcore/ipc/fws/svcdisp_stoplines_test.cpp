#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"
#include "svcdisp_fixture.hpp"

namespace trte {
namespace {

using namespace svcdisptest;

// The time the dispatcher's repeats are measured by, set by the test.
std::atomic<std::int64_t> gNowMS{0};
std::chrono::steady_clock::time_point TestNow() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(gNowMS.load()));
}

// The dispatcher with a clock the test moves, and receivers that all take
// the messages to 1006.
class StopLinesTest : public SvcDispTest {
public:
    void SetUp() override {
        SvcDispTest::SetUp();
        gNowMS = 1'000'000;
        SvcDispatcher::_SetClockForTests(&TestNow);
    }
    void TearDown() override {
        SvcDispatcher::_SetClockForTests(nullptr);
        SvcDispTest::TearDown();
    }
    std::vector<std::shared_ptr<Agent>> Receivers(std::int64_t n_) {
        std::vector<std::shared_ptr<Agent>> rcv;
        for (std::int64_t tid = 2001; tid < 2001 + n_; ++tid) {
            env.tm->byID[tid] = testsupport::FakeTaskMngr::Identity(tid, true, false);
            auto a = std::make_shared<Agent>(tid);
            EXPECT_TRUE(d->_RegisterAgentDispatchFilter(
                DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1006}), a));
            rcv.push_back(a);
        }
        return rcv;
    }
};

// The whole number that stands in s_ right after before_ and right before
// after_, at the first place where one does; none where none does.
std::optional<std::int64_t> NumberBetween(const std::string& s_, const std::string& before_, const std::string& after_) {
    for (auto at = s_.find(before_); at != std::string::npos; at = s_.find(before_, at + 1)) {
        const std::size_t i = at + before_.size();
        std::size_t j = i;
        while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j])) != 0) ++j;
        if (j > i && s_.compare(j, after_.size(), after_) == 0) return std::stoll(s_.substr(i, j - i));
    }
    return std::nullopt;
}

// Per receiver named in the captured lines of code ec_ about part_ (its text
// after the task ID), the lines and the messages they count: a line with its
// own message counts 1 or the number it says it stands for, a line without
// one the number of messages it says were not delivered.
struct Said {
    std::size_t lines = 0;
    std::int64_t messages = 0;
};
std::map<std::int64_t, Said> SaidPerReceiver(const ReportCapture& cap_, E ec_, const std::string& part_) {
    const std::string named = "The agent of task ";
    std::map<std::int64_t, Said> res;
    for (const auto& r : cap_.Records()) {
        if (r.errCode != ec_ || !r.msg || r.msg->find(part_) == std::string::npos) continue;
        if (r.msg->rfind(named, 0) != 0) continue;
        const auto uid = NumberBetween(*r.msg, named, " ");
        if (!uid) continue;
        Said& s = res[*uid];
        ++s.lines;
        auto n = NumberBetween(*r.msg, " ", " more messages ");
        if (!n) n = NumberBetween(*r.msg, "(the same for ", " messages since it was last said)");
        s.messages += n.value_or(1);
    }
    return res;
}

// A task broadcasting in a loop to receivers that stop all at once names each
// receiver once for the messages of a second, whatever their number; the
// dispatcher's cycle says what the line held back once the second is over,
// a message after it names the receiver again, and the stop says the rest:
// every message that found a receiver so is counted in its lines. (A
// receiver that does not operate is no longer selected once a cycle ran.)
TEST_F(StopLinesTest, ABroadcastLoopNamesEachReceiverThatStopsOncePerSecond) {
    struct Case {
        const char* name;
        void (*stop)(Agent&);
        E ec;
        std::string part;
        bool bSelectedAfterACycle;
    };
    const std::vector<Case> cases = {
        {"does not operate", [](Agent& a_) { a_.operating = false; }, E::UE_00151, "does not operate", false},
        {"refuses the push as it stops",
         [](Agent& a_) { a_.script.assign(200, X::Abort()); }, E::UE_00152, "refused", true},
    };
    constexpr std::int64_t kRcv = 100;
    constexpr std::int64_t kFirst = 50, kLater = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gNowMS = 1'000'000;
        MakeDisp();
        auto rcv = Receivers(kRcv);
        ASSERT_TRUE(d->_DispatchMessage(Msg()));
        for (auto& a : rcv) c.stop(*a);
        ReportCapture cap;
        for (std::int64_t i = 0; i < kFirst; ++i) EXPECT_FALSE(d->_DispatchMessage(Msg()));
        {
            SCOPED_TRACE("the first second: one line for each");
            const auto said = SaidPerReceiver(cap, c.ec, c.part);
            ASSERT_EQ(said.size(), static_cast<std::size_t>(kRcv));
            for (const auto& [tid, s] : said) {
                EXPECT_EQ(s.lines, 1u) << tid;
                EXPECT_EQ(s.messages, 1) << tid;
            }
        }
        gNowMS += 999;
        EXPECT_TRUE(d->_RunExecutable());
        EXPECT_EQ(SaidPerReceiver(cap, c.ec, c.part).begin()->second.lines, 1u);
        gNowMS += 1;
        EXPECT_TRUE(d->_RunExecutable());
        {
            SCOPED_TRACE("the cycle once the second is over: the rest of it");
            const auto said = SaidPerReceiver(cap, c.ec, c.part);
            ASSERT_EQ(said.size(), static_cast<std::size_t>(kRcv));
            for (const auto& [tid, s] : said) {
                EXPECT_EQ(s.lines, 2u) << tid;
                EXPECT_EQ(s.messages, kFirst) << tid;
            }
        }
        gNowMS += 1000;
        for (std::int64_t i = 0; i < kLater; ++i) EXPECT_FALSE(d->_DispatchMessage(Msg()));
        d->_fwSSM()->_HMDrsBB(false);
        EXPECT_FALSE(d->_RunExecutable());
        {
            SCOPED_TRACE("a second later, then the stop");
            const auto said = SaidPerReceiver(cap, c.ec, c.part);
            ASSERT_EQ(said.size(), static_cast<std::size_t>(kRcv));
            for (const auto& [tid, s] : said) {
                EXPECT_EQ(s.lines, c.bSelectedAfterACycle ? 4u : 2u) << tid;
                EXPECT_EQ(s.messages, kFirst + (c.bSelectedAfterACycle ? kLater : 0)) << tid;
            }
        }
        d->CleanUp();
        d.reset();
    }
}

// A receiver that keeps being found so is named once a second by the next
// message that finds it, which counts those held back; what no cycle or stop
// has said yet is said by the clean-up.
TEST_F(StopLinesTest, AReceiverFoundSoAgainIsNamedWithTheCountOfItsSecond) {
    MakeDisp();
    auto a = Receivers(1).front();
    a->operating = false;
    ReportCapture cap;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(d->_DispatchMessage(Msg()));
    gNowMS += 1000;
    auto m = Msg();
    EXPECT_FALSE(d->_DispatchMessage(m));
    std::vector<std::string> lines;
    for (const auto& r : cap.Records())
        if (r.errCode == E::UE_00151 && r.msg) lines.push_back(*r.msg);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("The agent of task 2001 does not operate: message"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(UidPart(m) + " is not delivered to it. (the same for 5 messages since it was last said)"),
              std::string::npos)
        << lines[1];
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(d->_DispatchMessage(Msg()));
    d->CleanUp();
    const auto said = SaidPerReceiver(cap, E::UE_00151, "does not operate");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said.at(2001).lines, 3u);
    EXPECT_EQ(said.at(2001).messages, 9);
    d.reset();
}

// Past the receivers kept one by one, the messages that find the others so
// are counted in one fold line, said at once and then once a second; the
// stop says what every line held back.
TEST_F(StopLinesTest, ReceiversPastTheTableAreCountedInOneFoldLine) {
    MakeDisp();
    constexpr std::int64_t kPast = 4;
    const std::int64_t nRcv = 4096 + kPast;
    auto rcv = Receivers(nRcv);
    for (auto& a : rcv) a->operating = false;
    ReportCapture cap;
    constexpr std::int64_t kMsgs = 3;
    for (std::int64_t i = 0; i < kMsgs; ++i) EXPECT_FALSE(d->_DispatchMessage(Msg()));
    const std::string fold = "More receivers than the 4096 named one by one do not operate or refused messages: ";
    const auto folded = [&] {
        std::vector<std::int64_t> n;
        for (const auto& r : cap.Records()) {
            if (!r.msg || r.msg->find(fold) != 0) continue;
            if (const auto c = NumberBetween(*r.msg, ": ", " messages are not delivered")) n.push_back(*c);
        }
        return n;
    };
    EXPECT_EQ(SaidPerReceiver(cap, E::UE_00151, "does not operate").size(), 4096u);
    EXPECT_EQ(folded(), (std::vector<std::int64_t>{1}));
    d->_fwSSM()->_HMDrsBB(false);
    EXPECT_FALSE(d->_RunExecutable());
    std::int64_t total = 0;
    for (const auto& [tid, s] : SaidPerReceiver(cap, E::UE_00151, "does not operate")) {
        EXPECT_EQ(s.messages, kMsgs) << tid;
        total += s.messages;
    }
    const auto f = folded();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[1], kPast * kMsgs - 1);
    EXPECT_EQ(total + f[0] + f[1], nRcv * kMsgs);
    d->CleanUp();
    d.reset();
}

}  // namespace
}  // namespace trte
