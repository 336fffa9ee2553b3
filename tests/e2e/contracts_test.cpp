#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/fdcapture.hpp"
#include "support/reportcapture.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/callbacktask.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
namespace fs = std::filesystem;
using trte::e2e::Occurrences;
using trte::testsupport::HoldPoint;
using namespace std::chrono_literals;
constexpr std::chrono::seconds kLimit{60};

// Sets its error inside its run callback, and waits there until the test has
// tried the same from its own thread.
class SetsItsError : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        bOwn = SetErrorEC("own", 17);
        bOwnClear = ClearCurrentError();
        (void)hold.Hold(20s);
        return false;
    }
    HoldPoint hold;
    std::atomic<bool> bOwn{false}, bOwnClear{false};
};

// The error setters answer whether the setting took: on the task's own thread
// it does, from another thread it is refused.
TEST(E2eContracts, ErrorSettersAnswerWhetherTheSettingTook) {
    e2e::InRun(kLimit, [] {
        auto t = api::MakeTask<SetsItsError>();
        ASSERT_TRUE(t->Start());
        ASSERT_TRUE(t->hold.WaitHeld());
        EXPECT_TRUE(t->bOwn.load());
        EXPECT_TRUE(t->bOwnClear.load());
        EXPECT_FALSE(t->SetError("from outside"));
        EXPECT_FALSE(t->SetErrorEC("from outside", 3));
        EXPECT_FALSE(t->SetFatalError("from outside"));
        EXPECT_FALSE(t->SetFatalErrorEC("from outside", 4));
        EXPECT_TRUE(t->isErrorFree());
        t->hold.Release();
        EXPECT_TRUE(t->Join());
        EXPECT_TRUE(api::IsLcFailureFree());
    });
}

// A task that takes one message and, in its callback, does what the case
// says: each error call's answer is kept.
class SecondError : public api::Task {
public:
    explicit SecondError(std::function<void(SecondError&)> does_) : does(std::move(does_)) {}
    api::ExecCmd ProcessExternalMessage(const api::Message&) override {
        does(*this);
        const auto e = currentError();
        current = e ? e->message().value_or("") : "";
        return false;
    }
    std::function<void(SecondError&)> does;
    std::vector<bool> answers;  // the task's thread until joined
    std::string current;        // its current error's text after the callback; the same
};
struct Sends : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return api::SendMessage(to.load(), 1) == 0; }
    std::atomic<std::int64_t> to{0};
};

// A task that holds a user error, its own or the one a refused send left,
// and sets another: the call answers true, the first error stays, and each
// later one is said as not made the current error, with its text. A refusal
// whose line is held back while the task holds its error says nothing more.
TEST(E2eContracts, SecondErrorOfATaskIsSaidAsNotMadeItsCurrentError) {
    constexpr std::int64_t kNoTask = 999999;  // no task has this UID
    const auto refused = [](SecondError&) { return api::SendMessage(kNoTask, 1) == 0; };
    struct Case {
        const char* name;
        std::function<void(SecondError&)> does;
        const char* first;                // the text of the current error after the callback
        std::vector<std::string> said;    // each said once as not made the current error
        int noTaskLines;                  // lines of the refused send
    };
    const Case cases[] = {
        {"SetError after SetError",
         [](SecondError& t_) { t_.answers = {t_.SetError("first-a"), t_.SetError("second-a")}; }, "first-a",
         {"second-a"}, 0},
        {"SetErrorEC after SetError",
         [](SecondError& t_) { t_.answers = {t_.SetError("first-b"), t_.SetErrorEC("second-b", 7)}; }, "first-b",
         {"second-b"}, 0},
        {"SetError after a refused send",
         [&](SecondError& t_) { t_.answers = {refused(t_), t_.SetError("second-c")}; }, "there is no task with UID",
         {"second-c"}, 1},
        {"five bad items with SetErrorEC",
         [](SecondError& t_) {
             for (int i = 1; i <= 5; ++i) t_.answers.push_back(t_.SetErrorEC("item-" + std::to_string(i), 100 + i));
         },
         "item-1", {"item-2", "item-3", "item-4", "item-5"}, 0},
        // The refusal held back is said in the task's last line at its end.
        {"a refusal held back after SetError",
         [&](SecondError& t_) { t_.answers = {t_.SetError("first-e"), refused(t_), refused(t_)}; }, "first-e",
         {"Error [2]: Message request: there is no task with UID",
          "Error [3]: Message request: there is no task with UID"},
         2},
    };
    // The once-a-second rule's clock stands still: the same refusal again is held back.
    trte::xmsgrefusal::_SetClockForTests([] { return std::chrono::steady_clock::time_point{}; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<SecondError> t;
        const std::string text = e2e::ConsoleOfRun([&] {
            trte::xmsgrefusal::_ForgetForTests();
            t = api::MakeTask<SecondError>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true),
                                           c.does);
            ASSERT_TRUE(t->Start());
            auto s = api::MakeTask<Sends>();
            s->to = t->taskUID().value_or(0);
            ASSERT_TRUE(s->Start());
            EXPECT_TRUE(s->Join(30s));
            EXPECT_TRUE(t->Join(30s));
        });
        ASSERT_TRUE(t);
        for (const bool a : t->answers) EXPECT_TRUE(a);
        EXPECT_NE(t->current.find(c.first), std::string::npos) << t->current;
        for (const auto& said : c.said) {
            EXPECT_EQ(e2e::LinesWith(text, {"Not made the task's current error: a user error while the task's current "
                                            "user error [",
                                            "] is pending. Error [", said}),
                      1)
                << said << " in:\n" << text;
        }
        EXPECT_EQ(e2e::LinesWith(text, {"Not made the task's current error"}), static_cast<int>(c.said.size())) << text;
        EXPECT_EQ(e2e::LinesWith(text, {"there is no task with UID"}), c.noTaskLines) << text;
    }
    trte::xmsgrefusal::_SetClockForTests(nullptr);
}

// A detached task answers Stop, Cancel and Join with true; a task object the
// run time has no task for answers false.
TEST(E2eContracts, DetachedTaskAnswersStopAndJoinWithTrue) {
    e2e::InRun(kLimit, [] {
        auto detached = api::MakeTask<SetsItsError>();
        ASSERT_TRUE(detached->Start());
        ASSERT_TRUE(detached->hold.WaitHeld());
        detached->DetachFromFW();
        EXPECT_FALSE(detached->isAttachedToFW());
        EXPECT_TRUE(detached->Stop());
        EXPECT_TRUE(detached->Cancel());
        EXPECT_TRUE(detached->Join());
        EXPECT_TRUE(detached->Join(5ms));
        detached->hold.Release();
        struct NoRun : api::Task {};
        auto none = api::MakeTask<NoRun>();
        EXPECT_FALSE(none->isAttachedToFW());
        EXPECT_FALSE(none->Stop());
        EXPECT_FALSE(none->Join());
    });
}

struct Cyclic : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return true; }
};
struct WithError : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        (void)SetError("ends with an error");
        return false;
    }
};

// A task that has ended answers every later join with true, however it ended
// and whoever joined it first, also after the framework's end.
TEST(E2eContracts, EndedTaskAnswersEveryJoinWithTrue) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<api::Task>()> make;
        bool bStop;        // stopped by the test, else it ends by itself
        bool bJoinTasks;   // first joined through JoinTasks
    };
    const Case cases[] = {
        {"ends by itself", [] { return api::MakeTask<e2e::RunsOnce>(); }, false, false},
        {"synchronous", [] { return api::MakeTask<e2e::RunsOnce>(api::TaskConfig{}.SetSyncTask(true)); }, false, false},
        {"stopped", [] { return api::MakeTask<Cyclic>(api::TaskConfig{}.SetRunPhaseFrequencyMS(5)); }, true, false},
        {"ends with an error", [] { return api::MakeTask<WithError>(); }, false, false},
        {"joined through JoinTasks", [] { return api::MakeTask<e2e::RunsOnce>(); }, false, true},
    };
    std::vector<std::shared_ptr<api::Task>> ended;
    e2e::InRun(kLimit, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto t = c.make();
            ASSERT_TRUE(t->Start());
            if (c.bStop) {
                EXPECT_TRUE(t->Stop());
            }
            if (c.bJoinTasks) {
                EXPECT_EQ(api::JoinTasks(std::vector<std::int64_t>{t->taskUID().value_or(-1)}), 1);
            } else {
                EXPECT_TRUE(t->Join());
            }
            EXPECT_TRUE(t->isTerminated());
            EXPECT_TRUE(t->Join());
            EXPECT_TRUE(t->Join(5ms));
            EXPECT_TRUE(t->Join(0ms));
            ended.push_back(std::move(t));
        }
        EXPECT_TRUE(api::IsLcFailureFree());
    });
    for (const auto& t : ended) EXPECT_TRUE(t->Join());
}

// After the start the configuration is frozen: a policy request changes nothing.
TEST(E2eContracts, PolicyRequestAfterTheStartChangesNothing) {
    e2e::InRun(kLimit, [] {
        auto v = api::ConfigureRtePolicy({api::ERtePolicyID::eEnableTerminalMode});
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(v->isTerminalModeEnabled());
        EXPECT_TRUE(v->isValid());
        EXPECT_TRUE(api::IsLcFailureFree());
    });
}

// A refused policy request keeps the configuration open and the start is
// refused naming it; an empty request clears it and the start goes ahead.
TEST(E2eContracts, RefusedPolicyRequestBlocksTheStartUntilCleared) {
    trte::testsupport::RunInFreshProcess([] {
        trte::testsupport::RunWithTimeLimit(kLimit, [] {
            using P = api::ERtePolicyID;
            auto v = api::ConfigureRtePolicy({P::eEnableAutoStop, P::eEnableForcedAutoStop});
            ASSERT_NE(v, nullptr);
            EXPECT_FALSE(v->isValid());
            // A later policy is turned away while the refusal is recorded.
            EXPECT_FALSE(api::ConfigureRtePolicy({P::eDisableLogRDConsoleSink})->isLogRDConsoleSinkDisabled());
            EXPECT_TRUE(api::ConfigureRtePolicy({})->isValid());
            EXPECT_TRUE(api::ConfigureRtePolicy({P::eEnableAutoStop})->isAutoStopEnabled());
        });
        e2e::InRun(kLimit, [] { EXPECT_TRUE(api::IsLcFailureFree()); });
    });
}

TEST(E2eContracts, StartRefusalNamesTheRecordedPolicyError) {
    trte::testsupport::RunInFreshProcess([] {
        trte::testsupport::RunWithTimeLimit(kLimit, [] {
            using P = api::ERtePolicyID;
            auto v = api::ConfigureRtePolicy({P::eEnableAutoStop, P::eEnableForcedAutoStop});
            ASSERT_FALSE(v->isValid());
            EXPECT_FALSE(api::StartFramework());
            const auto f = api::GetLcFailure();
            ASSERT_NE(f, nullptr);
            ASSERT_TRUE(f->errorMessage());
            EXPECT_NE(f->errorMessage()->find(trte::Txt(trte::EFwTxtID::eLogMsg_FwRuntimeConfig_TID_007)),
                      std::string::npos)
                << *f->errorMessage();
        });
    });
}

// A refused start leaves the configuration open: the application corrects it
// (a join in between or not) and the next start runs with the file sink.
TEST(E2eContracts, RefusedStartLeavesTheConfigurationOpenForACorrection) {
    using P = api::ERtePolicyID;
    struct Case {
        const char* name;
        std::optional<std::string> sinkBefore;  // file sink asked before the refused start
        std::vector<std::string> options;       // of the refused start
        bool bSinkAfter;                        // the correction asks for the file sink
        bool bJoin;                             // JoinFramework after the refused start
    };
    const std::string bad = "/no/such/dir/trte_refused.log";
    const Case cases[] = {
        {"file sink refused", bad, {}, true, false},
        {"file sink refused, joined", bad, {}, true, true},
        {"bad start option", std::nullopt, {"--no-such-option"}, true, false},
        {"bad start option, joined", std::nullopt, {"--no-such-option"}, true, true},
        {"bad start option after the sink was set", std::string(), {"--no-such-option"}, false, true},
    };
    trte::testsupport::RunInFreshProcess([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const fs::path path = fs::temp_directory_path() / ("trte_e2e_retry_" + std::to_string(::getpid()) + ".log");
            std::error_code ec;
            fs::remove(path, ec);
            trte::testsupport::RunWithTimeLimit(kLimit, [&] {
                if (c.sinkBefore) {
                    const std::string p = c.sinkBefore->empty() ? path.string() : *c.sinkBefore;
                    const auto v = api::ConfigureRtePolicy({P::eEnableLogRDFileSink}, {.fileSinkPath = p});
                    EXPECT_EQ(v->isValid(), p == path.string());
                }
                EXPECT_FALSE(api::StartFramework(c.options));
                if (c.bJoin) (void)api::JoinFramework();
                auto v = api::ConfigureRtePolicy({});
                EXPECT_TRUE(v->isValid());
                if (c.bSinkAfter)
                    v = api::ConfigureRtePolicy({P::eEnableLogRDFileSink}, {.fileSinkPath = path.string()});
                EXPECT_TRUE(v->isValid());
                EXPECT_TRUE(v->isLogRDFileSinkEnabled());
                ASSERT_TRUE(api::StartFramework());
                api::LogWarning("written after the correction");
                EXPECT_TRUE(api::StopFramework());
                EXPECT_TRUE(api::JoinFramework());
            });
            EXPECT_TRUE(e2e::LineWith(e2e::ReadAll(path), {"written after the correction"})) << e2e::ReadAll(path);
            fs::remove(path, ec);
        }
    });
}

// Runs cyclically, counting its cycles, until the framework stops it.
class CountsCycles : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        ++cycles;
        return true;
    }
    std::atomic<int> cycles{0};
};

// StopFramework alone stops no task: the tasks run on, a join with a limit
// runs out, one without a limit waits; the join of the framework then stops
// and joins them, which ends that wait.
TEST(E2eContracts, StopAloneStopsNoTaskTheJoinStopsThem) {
    trte::testsupport::RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        std::vector<std::shared_ptr<CountsCycles>> ts;
        for (int i = 0; i < 5; ++i) {
            ts.push_back(api::MakeTask<CountsCycles>(api::TaskConfig{}.SetRunPhaseFrequencyMS(2)));
            ASSERT_TRUE(ts.back()->Start());
        }
        EXPECT_TRUE(api::StopFramework());
        std::vector<int> at;
        for (const auto& t : ts) at.push_back(t->cycles.load());
        std::atomic<int> unbounded{-1};  // the answer of the join without a limit
        std::thread joiner([&] { unbounded = ts[1]->Join() ? 1 : 0; });
        // Each task goes on with its cycles after the stop.
        for (std::size_t i = 0; i < ts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(trte::testsupport::Eventually([&] { return ts[i]->cycles.load() >= at[i] + 3; }));
            EXPECT_TRUE(ts[i]->isRunning());
        }
        EXPECT_FALSE(ts[0]->Join(20ms));
        EXPECT_EQ(unbounded.load(), -1);
        EXPECT_TRUE(api::JoinFramework());
        joiner.join();
        EXPECT_EQ(unbounded.load(), 1);
        for (const auto& t : ts) {
            EXPECT_TRUE(t->isDone());
            EXPECT_FALSE(t->isRunning());
        }
        ts.clear();
        e2e::ExpectNothingLeft(threads);
    });
}

// Two starts at once, each pair of a shape in turn: starts run one at a
// time, so a good start runs whatever the other does, the other is refused
// with a line that says why (its own bad option, or the run the first
// started), and no pair leaves the configuration frozen.
TEST(E2eContracts, TwoStartsAtOnce) {
    struct Case {
        const char* name;
        bool bGoodA, bGoodB;
    };
    const Case cases[] = {
        {"good and bad", true, false},
        {"bad and bad", false, false},
        {"good and good", true, true},
    };
    constexpr int kPairs = 20;
    const std::string refused = trte::Txt(trte::EFwTxtID::eLogMsg_FwApiBase_TID_018);
    trte::testsupport::RunInFreshProcess([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            trte::testsupport::RunWithTimeLimit(kLimit * 2, [&] {
                for (int pair = 0; pair < kPairs; ++pair) {
                    SCOPED_TRACE(pair);
                    const std::vector<std::string> optsA =
                        c.bGoodA ? std::vector<std::string>{} : std::vector<std::string>{"--no-such-option-a"};
                    const std::vector<std::string> optsB =
                        c.bGoodB ? std::vector<std::string>{} : std::vector<std::string>{"--no-such-option-b"};
                    bool bA = false, bB = false;
                    std::string console;
                    {
                        trte::testsupport::FdCapture out;
                        std::latch together(2);
                        const auto start = [&](const std::vector<std::string>& o_, bool& res_) {
                            together.arrive_and_wait();
                            res_ = api::StartFramework(o_);
                        };
                        std::thread a([&] { start(optsA, bA); });
                        std::thread b([&] { start(optsB, bB); });
                        a.join();
                        b.join();
                        if (bA || bB) {
                            EXPECT_TRUE(api::StopFramework());
                            EXPECT_TRUE(api::JoinFramework());
                        }
                        console = out.Text();
                    }
                    EXPECT_FALSE(bA && bB);
                    if (c.bGoodA || c.bGoodB) {
                        EXPECT_TRUE(bA || bB);
                    }
                    if (c.bGoodA && !c.bGoodB) {
                        EXPECT_TRUE(bA);
                    }
                    // Each refusal is said once: by its bad option or by the run the other started.
                    const int nRefused = (bA ? 0 : 1) + (bB ? 0 : 1);
                    const int nSaid = Occurrences(console, refused) +
                                      (!bA && !c.bGoodA && Occurrences(console, optsA[0]) > 0) +
                                      (!bB && !c.bGoodB && Occurrences(console, optsB[0]) > 0);
                    EXPECT_EQ(nSaid, nRefused) << console;
                    EXPECT_FALSE(trte::FwRuntimeConfig::_GetInstance()->_isFrozen());
                    if (::testing::Test::HasFailure()) return;
                }
            });
        }
    });
}

// A start asked beside a join that ends a run with no task (auto-stop ends it
// at once, with no stop), at moments spread across the time the last join
// took, so that some come during its clean-up: each is refused with its line
// or, once the join has ended the run, starts a run of its own; the join
// answers true, and no round leaves the configuration frozen.
TEST(E2eContracts, StartBesideAJoin) {
    constexpr int kRounds = 100;
    const std::string refused = trte::Txt(trte::EFwTxtID::eLogMsg_FwApiBase_TID_018);
    trte::testsupport::RunInFreshProcess([&] {
        trte::testsupport::RunWithTimeLimit(kLimit * 3, [&] {
            int nRefused = 0, nFalseJoins = 0, nUnsaid = 0, nFrozen = 0;  // nUnsaid: not said once each
            std::string firstBad;  // the console of the first round that went wrong
            std::chrono::nanoseconds joinTook{2ms};  // by the last round's join, from its start
            for (int round = 0; round < kRounds; ++round) {
                bool bJoin = false, bStart = false, bJoin2 = true;
                std::string console;
                {
                    trte::testsupport::FdCapture out;
                    ASSERT_TRUE(api::StartFramework());
                    std::latch together(2);
                    const auto aim = joinTook * (round % 12) / 10;
                    std::thread joiner([&] {
                        together.arrive_and_wait();
                        const auto t0 = std::chrono::steady_clock::now();
                        bJoin = api::JoinFramework();
                        joinTook = std::chrono::steady_clock::now() - t0;
                    });
                    together.arrive_and_wait();
                    std::this_thread::sleep_for(aim);
                    bStart = api::StartFramework();
                    (void)api::StopFramework();
                    joiner.join();
                    if (bStart) {
                        EXPECT_TRUE(api::StopFramework());
                        bJoin2 = api::JoinFramework();
                    }
                    console = out.Text();
                }
                if (const auto f = api::GetLcFailure()) console += f->ToString();
                nRefused += bStart ? 0 : 1;
                const bool bFalseJoin = !bJoin || !bJoin2;
                const bool bUnsaid = Occurrences(console, refused) != (bStart ? 0 : 1);
                const bool bFrozen = trte::FwRuntimeConfig::_GetInstance()->_isFrozen();
                nFalseJoins += bFalseJoin;
                nUnsaid += bUnsaid;
                nFrozen += bFrozen;
                // A false join shows best why; else the first round that went wrong.
                if ((bFalseJoin && nFalseJoins == 1) || ((bUnsaid || bFrozen) && firstBad.empty()))
                    firstBad = "round " + std::to_string(round) + ":\n" + console;
            }
            const std::string summary = std::to_string(kRounds) + " rounds, " + std::to_string(nRefused) +
                                        " starts refused, " + std::to_string(nFalseJoins) + " false joins, " +
                                        std::to_string(nUnsaid) + " refusals not said once, " +
                                        std::to_string(nFrozen) + " left frozen\n" + firstBad;
            EXPECT_GT(nRefused, 0) << summary;  // the rounds reached a start beside a join
            EXPECT_EQ(nFalseJoins, 0) << summary;
            EXPECT_EQ(nUnsaid, 0) << summary;
            EXPECT_EQ(nFrozen, 0) << summary;
        });
    });
}

// Two threads join one run at once, beside a stop and a start aimed at
// moments spread across the joins: every join that answers false says so in
// its line, exactly once, whatever the timing (also when the other join has
// meanwhile ended the run and its log manager). A joiner held back past the
// start joins the run that start made; the main thread's join that follows
// then finds no run and says so as well. A join before any start says that
// there is no run.
TEST(E2eContracts, EachFalseJoinOfTwoSaysSo) {
    constexpr int kRounds = 250;
    const std::string joined = trte::Txt(trte::EFwTxtID::eLogMsg_LcManager_TID_037);
    const std::string noRun = trte::Txt(trte::EFwTxtID::eLogMsg_FwApiBase_TID_019);
    trte::testsupport::RunInFreshProcess([&] {
        {
            // Before any start there is no run to join.
            trte::testsupport::FdCapture out;
            EXPECT_FALSE(api::JoinFramework());
            EXPECT_EQ(Occurrences(out.Text(), noRun), 1) << out.Text();
        }
        trte::testsupport::RunWithTimeLimit(kLimit * 5, [&] {
            int nFalse = 0, nUnsaid = 0;  // nUnsaid: rounds whose false joins were not said once each
            std::string firstBad;         // the console of the first round that went wrong
            std::atomic<std::int64_t> joinTookNS{2'000'000};  // by the last round's slower join
            for (int round = 0; round < kRounds; ++round) {
                std::atomic<int> nFalseJoins{0};
                std::string console;
                {
                    trte::testsupport::FdCapture out;
                    ASSERT_TRUE(api::StartFramework());
                    std::latch together(3);
                    const auto aim = std::chrono::nanoseconds(joinTookNS.load() * (round % 12) / 10);
                    std::atomic<std::int64_t> took{0};
                    const auto join = [&] {
                        together.arrive_and_wait();
                        const auto t0 = std::chrono::steady_clock::now();
                        if (!api::JoinFramework()) ++nFalseJoins;
                        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now() - t0)
                                            .count();
                        for (auto cur = took.load(); cur < ns && !took.compare_exchange_weak(cur, ns);) {
                        }
                    };
                    std::thread a(join), b(join);
                    together.arrive_and_wait();
                    std::this_thread::sleep_for(aim);
                    const bool bStart = api::StartFramework();
                    (void)api::StopFramework();
                    a.join();
                    b.join();
                    joinTookNS = took.load();
                    if (bStart) {
                        // Its run may have been ended already by a joiner.
                        (void)api::StopFramework();
                        if (!api::JoinFramework()) ++nFalseJoins;
                    }
                    console = out.Text();
                }
                nFalse += nFalseJoins.load();
                EXPECT_EQ(Occurrences(console, noRun), 0) << console;
                if (Occurrences(console, joined) != nFalseJoins.load()) {
                    ++nUnsaid;
                    if (firstBad.empty()) firstBad = "round " + std::to_string(round) + ":\n" + console;
                }
            }
            const std::string summary = std::to_string(kRounds) + " rounds, " + std::to_string(nFalse) +
                                        " false joins, " + std::to_string(nUnsaid) + " rounds not said once each\n" +
                                        firstBad;
            std::cout << summary.substr(0, summary.find('\n')) << std::endl;
            EXPECT_GT(nFalse, 0) << summary;  // the rounds reached a refused join
            EXPECT_EQ(nUnsaid, 0) << summary;
        });
    });
}

// A request turned away as frozen during a run: its warning is a framework
// warning, shown only with the framework's warning level.
TEST(E2eContracts, FrozenRequestWarnsOnlyAtTheFrameworksWarningLevel) {
    const std::string frozen = trte::Txt(trte::EFwTxtID::eLogMsg_FwRuntimeConfig_TID_001);
    for (const bool bWarnLevel : {false, true}) {
        SCOPED_TRACE(bWarnLevel ? "--fw-log-level warning" : "default levels");
        std::string console;
        trte::testsupport::RunWithTimeLimit(kLimit, [&] {
            trte::testsupport::FdCapture out;
            std::vector<std::string> opts;
            if (bWarnLevel) opts = {"--fw-log-level", "warning"};
            ASSERT_TRUE(api::StartFramework(opts));
            EXPECT_FALSE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableTerminalMode})->isTerminalModeEnabled());
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            console = out.Text();
        });
        EXPECT_EQ(e2e::LineWith(console, {frozen}), bWarnLevel) << console;
    }
}

// A run-phase setting beyond the longest timeout is refused where it is set:
// the task is not made, and the framework goes on.
TEST(E2eContracts, RunPhaseSettingsBeyondTheLongestTimeout) {
    e2e::InRun(kLimit, [] {
        struct Case {
            const char* name;
            api::TaskConfig cfg;
        };
        const std::int64_t beyond = trte::Timeout::TIMEOUT_MAX_MS + 1;
        const Case cases[] = {
            {"frequency", api::TaskConfig{}.SetRunPhaseFrequencyMS(beyond)},
            {"max processing time", api::TaskConfig{}.SetRunPhaseMaxProcessingTimeMS(beyond)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto t = api::MakeTask<e2e::RunsOnce>(c.cfg);
            EXPECT_FALSE(t->isAttachedToFW());
            EXPECT_FALSE(t->Start());
            EXPECT_TRUE(api::IsLcFailureFree());
            EXPECT_TRUE(api::IsFrameworkAvailable());
        }
        auto t = api::MakeTask<e2e::RunsOnce>();
        ASSERT_TRUE(t->Start());
        EXPECT_TRUE(t->Join());
    });
}

// Takes messages and keeps none.
struct Sink : api::Task {
    api::ExecCmd ProcessExternalMessage(const api::Message&) override { return true; }
};

// In its run: sends once, waits for the test to change its state, sends again.
class SendsAroundAStep : public api::Task {
public:
    explicit SendsAroundAStep(std::int64_t rx_) : rx(rx_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        first = api::SendMessage(rx, 1);
        (void)step.Hold(20s);
        second = api::SendMessage(rx, 1);
        std::lock_guard g(m);
        bSent = true;
        cv.notify_all();
        return false;
    }
    bool ReleaseAndWaitSent() {
        step.Release();
        std::unique_lock lk(m);
        return cv.wait_for(lk, 20s, [this] { return bSent; });
    }
    const std::int64_t rx;
    std::atomic<std::int64_t> first{-1}, second{-1};
    HoldPoint step;  // between the two sends

private:
    std::mutex m;
    std::condition_variable cv;
    bool bSent = false;
};

// The send gate reads the sending task's state at each send: the send after
// its task was detached from the framework answers 0, as does the send after
// the receiver was detached; an unchanged task sends again.
TEST(E2eContracts, SendAfterADetachAnswersZero) {
    struct Case {
        const char* name;
        bool bDetachSender, bDetachReceiver;
        bool bSecondSent;
    };
    const Case cases[] = {
        {"unchanged", false, false, true},
        {"sender detached", true, false, false},
        {"receiver detached", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::InRun(kLimit, [&] {
            auto rx = api::MakeTask<Sink>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true));
            ASSERT_TRUE(rx->Start());
            auto tx = api::MakeTask<SendsAroundAStep>(api::TaskConfig{}.SetExternalQueue(true),
                                                      rx->taskUID().value_or(0));
            ASSERT_TRUE(tx->Start());
            ASSERT_TRUE(tx->step.WaitHeld());
            EXPECT_GT(tx->first.load(), 0);
            if (c.bDetachSender) tx->DetachFromFW();
            if (c.bDetachReceiver) rx->DetachFromFW();
            ASSERT_TRUE(tx->ReleaseAndWaitSent());
            EXPECT_EQ(tx->second.load() > 0, c.bSecondSent);
            EXPECT_TRUE(tx->Join());
            EXPECT_TRUE(rx->Stop());
            EXPECT_TRUE(rx->Join());
        });
    }
}

// Messages taken by the receivers of one case, counted together.
struct Tally {
    void Add() {
        std::lock_guard lk(m);
        ++n;
        cv.notify_all();
    }
    bool WaitFor(int n_) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 20s, [&] { return n >= n_; });
    }
    int Count() {
        std::lock_guard lk(m);
        return n;
    }
    std::mutex m;
    std::condition_variable cv;
    int n = 0;
};

struct Counts : api::Task {
    explicit Counts(Tally& t_) : t(t_) {}
    api::ExecCmd ProcessExternalMessage(const api::Message&) override {
        t.Add();
        return true;
    }
    Tally& t;
};

// In its one run: sends once to each receiver given.
struct SendsToEach : api::Task {
    explicit SendsToEach(std::vector<api::Receiver> rx_) : rx(std::move(rx_)) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        for (const auto& r : rx) ids.push_back(api::SendMessage(r, 1));
        return false;
    }
    const std::vector<api::Receiver> rx;
    std::vector<std::int64_t> ids;  // the task's thread until joined
};

// A receiver given as an object is sent to as its UID is, and a null one is
// refused: a task, a callback task, each by object and by UID.
// A task made between two life cycles (after a join, before the next start)
// is made without a report, a callback task as a task of a class; each start
// of one before the next start is refused and says why, once; in the next
// life cycle both start and take a message.
TEST(E2eContracts, TasksMadeBetweenLifeCyclesStartInTheNextOneAndSayWhyBefore) {
    e2e::InRun(kLimit, [] {});
    Tally got;
    std::shared_ptr<api::CallbackTask> cb;
    std::shared_ptr<Counts> t;
    trte::testsupport::RunWithTimeLimit(kLimit, [&] {
        trte::vlogapi::ReportCapture cap;
        EXPECT_NO_THROW(cb = api::MakeCallbackTask({.run = [](const api::Value&, const api::Value&) { return true; }}));
        ASSERT_NE(cb, nullptr);
        EXPECT_TRUE(cb->isValid());
        t = api::MakeTask<Counts>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true), got);
        EXPECT_TRUE(t->isAttachedToFW());
        EXPECT_EQ(cap.Count(), 0u);
        EXPECT_FALSE(cb->Start());
        EXPECT_EQ(cap.Count(), 1u);
        EXPECT_FALSE(t->Start());
        EXPECT_EQ(cap.Count(), 2u);
        for (const auto& r : cap.Records())
            EXPECT_NE(r.msg.value_or("").find("not started, the framework is not available."), std::string::npos)
                << r.msg.value_or("");
    });
    ASSERT_NE(cb, nullptr);
    e2e::InRun(kLimit, [&] {
        EXPECT_TRUE(cb->Start());
        ASSERT_TRUE(t->Start());
        EXPECT_NE(cb->taskUID(), t->taskUID());
        auto tx = api::MakeTask<SendsToEach>(api::TaskConfig{}.SetExternalQueue(true),
                                             std::vector<api::Receiver>{api::Receiver(*t->taskUID())});
        ASSERT_TRUE(tx->Start());
        EXPECT_TRUE(tx->Join(20s));
        EXPECT_TRUE(got.WaitFor(1));
        EXPECT_TRUE(cb->Join(20s));
        EXPECT_TRUE(t->Stop());
        EXPECT_TRUE(t->Join(20s));
    });
}

TEST(E2eContracts, ReceiverObjectsAnswerAsTheirUIDs) {
    struct Case {
        const char* name;
        bool bCallback, bByUID, bNull;
    };
    const Case cases[] = {
        {"task object", false, false, false},
        {"task by UID", false, true, false},
        {"null task", false, false, true},
        {"callback task object", true, false, false},
        {"callback task by UID", true, true, false},
        {"null callback task", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::InRun(kLimit, [&] {
            Tally got;
            const auto cfg = api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true);
            auto task = api::MakeTask<Counts>(cfg, got);
            auto cb = api::MakeCallbackTask({.run = [](const api::Value&, const api::Value&) { return true; },
                                             .procExtMsg =
                                                 [&got](const api::Message&) {
                                                     got.Add();
                                                     return true;
                                                 },
                                             .bMsgTask = true,
                                             .runPhaseFrequencyMS = 10});
            ASSERT_NE(cb, nullptr);
            ASSERT_TRUE(task->Start());
            ASSERT_TRUE(cb->Start());
            const auto uid = c.bCallback ? cb->taskUID() : task->taskUID();
            ASSERT_TRUE(uid.has_value());
            std::vector<api::Receiver> rx;
            if (c.bByUID)
                rx.emplace_back(*uid);
            else if (c.bCallback)
                rx.emplace_back(c.bNull ? std::shared_ptr<api::CallbackTask>() : cb);
            else
                rx.emplace_back(c.bNull ? std::shared_ptr<api::Task>() : std::shared_ptr<api::Task>(task));
            auto tx = api::MakeTask<SendsToEach>(api::TaskConfig{}.SetExternalQueue(true), std::move(rx));
            ASSERT_TRUE(tx->Start());
            EXPECT_TRUE(tx->Join(20s));
            ASSERT_EQ(tx->ids.size(), 1u);
            if (c.bNull) {
                EXPECT_EQ(tx->ids[0], 0);
            } else {
                EXPECT_GT(tx->ids[0], 0);
                EXPECT_TRUE(got.WaitFor(1));
            }
            EXPECT_TRUE(task->Stop());
            EXPECT_TRUE(task->Join());
            EXPECT_TRUE(cb->Stop());
            EXPECT_TRUE(cb->Join());
            EXPECT_EQ(got.Count(), c.bNull ? 0 : 1);
        });
    }
}

}  // namespace
