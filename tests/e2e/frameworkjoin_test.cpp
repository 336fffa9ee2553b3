#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/fdcapture.hpp"
#include "support/holdpoint.hpp"
#include "support/reportcapture.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::EFwTxtID;
using trte::FmtTxt;
using trte::Txt;
constexpr std::chrono::seconds kLimit{90};

// Requests of other threads while the framework is stopped, joined and
// cleaned up: each is answered (a result or a refusal), none races the
// clean-up (the ThreadSanitizer run shows it), and the run ends failure-free.
TEST(E2eFrameworkJoin, RequestsDuringTheCleanUpAreAnswered) {
    trte::testsupport::RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            ASSERT_TRUE(api::StartFramework());
            std::atomic<bool> bDone{false};
            std::atomic<int> started{0};
            std::vector<std::thread> ts;
            for (int i = 0; i < 4; ++i) {
                ts.emplace_back([&, i] {
                    ++started;
                    while (!bDone.load()) {
                        switch (i) {
                            case 0:
                                (void)api::IsLcFailureFree();
                                (void)api::GetLcFailure();
                                break;
                            case 1:
                                (void)api::IsFrameworkAvailable();
                                (void)api::GetRteConfig();
                                break;
                            case 2:
                                (void)api::JoinTasks(std::vector<std::int64_t>{1}, std::chrono::milliseconds(1));
                                (void)api::JoinProcesses(std::nullopt, std::chrono::milliseconds(1));
                                break;
                            default:
                                (void)api::TerminateProcesses(std::vector<std::int64_t>{1});
                                (void)api::StopFramework();
                                break;
                        }
                    }
                });
            }
            while (started.load() < 4) std::this_thread::yield();
            (void)api::StopFramework();
            EXPECT_TRUE(api::JoinFramework());
            bDone = true;
            for (auto& t : ts) t.join();
            EXPECT_FALSE(api::IsFrameworkAvailable());
            EXPECT_TRUE(api::IsLcFailureFree());
        }
        e2e::ExpectNothingLeft(threads);
    });
}

// Joiners released together after a stop, round after round: of each round's
// joins exactly one answers true (it ended the run), and each of the others
// answers false with the line that says the framework was joined already.
TEST(E2eFrameworkJoin, ExactlyOneOfJoinersReleasedTogetherAnswersTrue) {
    constexpr int kRounds = 100;
    const std::string joined = Txt(EFwTxtID::eLogMsg_LcManager_TID_037);
    for (const int joiners : {2, 3}) {
        SCOPED_TRACE(std::to_string(joiners) + " joiners");
        int nNotOneTrue = 0, nUnsaid = 0;
        std::string firstBad;
        trte::testsupport::RunWithTimeLimit(kLimit, [&] {
            const int threads = e2e::ThreadCount();
            for (int round = 0; round < kRounds; ++round) {
                std::atomic<int> nTrue{0};
                std::string console;
                {
                    trte::testsupport::FdCapture out;
                    ASSERT_TRUE(api::StartFramework());
                    EXPECT_TRUE(api::StopFramework());
                    std::latch together(joiners);
                    std::vector<std::thread> ts;
                    for (int i = 0; i < joiners; ++i) {
                        ts.emplace_back([&] {
                            together.arrive_and_wait();
                            if (api::JoinFramework()) ++nTrue;
                        });
                    }
                    for (auto& t : ts) t.join();
                    console = out.Text();
                }
                const bool bNotOne = nTrue.load() != 1;
                const bool bUnsaid = e2e::Occurrences(console, joined) != joiners - nTrue.load();
                nNotOneTrue += bNotOne;
                nUnsaid += bUnsaid;
                if ((bNotOne || bUnsaid) && firstBad.empty())
                    firstBad = "round " + std::to_string(round) + ", " + std::to_string(nTrue.load()) + " true:\n" +
                               console;
            }
            e2e::ExpectNothingLeft(threads);
        });
        EXPECT_EQ(nNotOneTrue, 0) << kRounds << " rounds\n" << firstBad;
        EXPECT_EQ(nUnsaid, 0) << kRounds << " rounds\n" << firstBad;
    }
}

// A join asks about the start just made: after a refused start there is no
// run to join, in a fresh process and after a life cycle alike, every time;
// a second join after a run that was made says that it was joined already.
TEST(E2eFrameworkJoin, JoinAfterARefusedStartSaysThereIsNoRunToJoin) {
    const std::string noRun = Txt(EFwTxtID::eLogMsg_FwApiBase_TID_019);
    const std::string joined = Txt(EFwTxtID::eLogMsg_LcManager_TID_037);
    trte::testsupport::RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        const auto refusedThenJoined = [&](const char* when_) {
            SCOPED_TRACE(when_);
            for (int i = 0; i < 2; ++i) {
                trte::testsupport::FdCapture out;
                EXPECT_FALSE(api::StartFramework({"--bogus"}));
                EXPECT_FALSE(api::JoinFramework());
                const std::string console = out.Text();
                EXPECT_EQ(e2e::Occurrences(console, noRun), 1) << console;
                EXPECT_EQ(e2e::Occurrences(console, joined), 0) << console;
            }
        };
        refusedThenJoined("before any run");
        {
            trte::testsupport::FdCapture out;
            ASSERT_TRUE(api::StartFramework());
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            EXPECT_FALSE(api::JoinFramework());
            const std::string console = out.Text();
            EXPECT_EQ(e2e::Occurrences(console, joined), 1) << console;
            EXPECT_EQ(e2e::Occurrences(console, noRun), 0) << console;
        }
        refusedThenJoined("after a run");
        // A start that is not refused makes a run to join again.
        ASSERT_TRUE(api::StartFramework());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        e2e::ExpectNothingLeft(threads);
    });
}

std::atomic<trte::testsupport::HoldPoint*> gClaimHold{nullptr};
// Holds the first join that reaches its claim of the join request.
void HoldClaimOnce() {
    if (auto* h = gClaimHold.exchange(nullptr)) h->HoldUntilReleased();
}

// A join held right before it claims the run's join, while the other join
// ends the run and cleans the life cycle up: let go, it answers false with
// the line, and the other one true.
TEST(E2eFrameworkJoin, JoinOvertakenBeforeItsClaimAnswersFalseWithTheLine) {
    trte::testsupport::RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        trte::testsupport::HoldPoint claim;
        std::string console;
        bool bHeldJoin = true, bOtherJoin = false, bHeld = false;
        {
            trte::testsupport::FdCapture out;
            ASSERT_TRUE(api::StartFramework());
            EXPECT_TRUE(api::StopFramework());
            gClaimHold = &claim;
            trte::LcManager::_SetJoinClaimHookForTests(&HoldClaimOnce);
            std::thread held([&] { bHeldJoin = api::JoinFramework(); });
            bHeld = claim.WaitHeld();
            if (bHeld) bOtherJoin = api::JoinFramework();
            claim.Release();
            held.join();
            trte::LcManager::_SetJoinClaimHookForTests(nullptr);
            console = out.Text();
        }
        ASSERT_TRUE(bHeld);
        EXPECT_TRUE(bOtherJoin) << console;
        EXPECT_FALSE(bHeldJoin) << console;
        EXPECT_EQ(e2e::Occurrences(console, Txt(EFwTxtID::eLogMsg_LcManager_TID_037)), 1) << console;
        e2e::ExpectNothingLeft(threads);
    });
}

// Runs cyclically until released.
class UntilReleased : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return !bReleased.load(); }
    std::atomic<bool> bReleased{false};
};

// The first KPI line that starts with head_, without the head; none yet: "<none>".
std::string KpiLineAfter(const trte::vlogapi::ReportCapture& cap_, const std::string& head_) {
    for (const auto& r : cap_.Records())
        if (r.func == "LogKPI" && r.msg && r.msg->rfind(head_, 0) == 0) return r.msg->substr(head_.size());
    return "<none>";
}

// One framework run joined without a stop request; with a task, the task is
// released 150 ms after the auto-stop wait's start line. Answers the
// duration text of the wait's end line. A run of its own process: the
// start-up KPI book keeps the first run's phase marks.
std::string AutoStopDurationText(bool bTask_) {
    const std::string note = Txt(EFwTxtID::eLogMsg_LcManager_TID_079);
    const std::string startHead = FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_061, note, 1, "");
    const std::string endHead =
        FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_060, Txt(EFwTxtID::eLogMsg_LcManager_TID_051), note, "");
    std::string end;
    trte::testsupport::RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        trte::vlogapi::ReportCapture cap;
        ASSERT_TRUE(api::StartFramework());
        auto t = api::MakeTask<UntilReleased>(api::TaskConfig{}.SetRunPhaseFrequencyMS(5));
        std::thread releaser;
        if (bTask_) {
            ASSERT_TRUE(t->Start());
            releaser = std::thread([&] {
                (void)trte::testsupport::Eventually([&] { return KpiLineAfter(cap, startHead) != "<none>"; });
                std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(150));
                t->bReleased = true;
            });
        }
        EXPECT_TRUE(api::JoinFramework());
        if (releaser.joinable()) releaser.join();
        end = KpiLineAfter(cap, endHead);
        EXPECT_EQ(t->isDone(), bTask_);
        t.reset();
        e2e::ExpectNothingLeft(threads);
    });
    return end;
}

// The auto-stop wait's end line writes out a phase of 100 ms or more.
TEST(E2eFrameworkJoin, AutoStopEndLineShowsALongPhase) {
    trte::testsupport::RunInFreshProcess([] {
        const std::string after = FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_009, "");
        const auto d = AutoStopDurationText(true);
        EXPECT_EQ(d.rfind(after.substr(0, after.find(' ')), 0), 0u) << d;
    });
}

// A phase shorter than 100 ms ends the line with ".".
TEST(E2eFrameworkJoin, AutoStopEndLineEndsAShortPhaseWithADot) {
    trte::testsupport::RunInFreshProcess([] { EXPECT_EQ(AutoStopDurationText(false), "."); });
}

}  // namespace

// A keyboard interrupt that came while the main thread was busy elsewhere is
// named when the join's wait takes it, and the run still ends.
TEST(E2eFrameworkJoin, KeyboardInterruptBeforeTheJoinIsNamed) {
    trte::testsupport::RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        std::string console;
        {
            trte::testsupport::FdCapture out;
            ASSERT_TRUE(api::StartFramework());
            ASSERT_EQ(std::raise(SIGINT), 0);  // the run time's handler keeps it for the next wait
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            console = out.Text();
        }
        EXPECT_NE(console.find("(WNG) [LcMngr] A keyboard interrupt was received while waiting for the end of the run"),
                  std::string::npos)
            << console;
        e2e::ExpectNothingLeft(threads);
    });
}
