#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"

namespace {

// Whether l_ opens with "[N][hh:mm:ss.mmm](ERR) ": a unique number, then the time.
bool HasNumberedErrHeader(const std::string& l_) {
    const auto digits = [&](std::size_t at_, std::size_t n_) {
        if (at_ + n_ > l_.size()) return false;
        for (std::size_t i = at_; i < at_ + n_; ++i)
            if (l_[i] < '0' || l_[i] > '9') return false;
        return true;
    };
    if (l_.empty() || l_[0] != '[') return false;
    std::size_t i = 1;
    while (i < l_.size() && l_[i] >= '0' && l_[i] <= '9') ++i;
    if (i == 1 || l_.compare(i, 2, "][") != 0) return false;
    i += 2;
    if (!digits(i, 2) || l_.compare(i + 2, 1, ":") != 0 || !digits(i + 3, 2) || l_.compare(i + 5, 1, ":") != 0 ||
        !digits(i + 6, 2) || l_.compare(i + 8, 1, ".") != 0 || !digits(i + 9, 3))
        return false;
    return l_.compare(i + 12, 7, "](ERR) ") == 0;
}


namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::testsupport::HoldPoint;
using namespace std::chrono_literals;
constexpr std::chrono::seconds kLimit{60};

// Keeps its run phase until the test releases it.
class Held : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        (void)hold.Hold(30s);
        return false;
    }
    HoldPoint hold;
};

// Runs a number of cycles, then ends by itself.
class Cycles : public api::Task {
public:
    explicit Cycles(int n_) : n(n_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return --n > 0; }
    int n;
};

// A join with a limit on a task that does not end answers after the limit:
// nothing joined, the task left; without a limit it waits for the end.
TEST(E2eJoins, JoinTasksWaitsForRunningTasks) {
    e2e::InRun(kLimit, [] {
        auto held = api::MakeTask<Held>();
        ASSERT_TRUE(held->Start());
        (void)held->hold.WaitHeld(20s);
        const auto uid = held->taskUID();
        ASSERT_TRUE(uid);
        std::vector<std::int64_t> left;
        for (const auto limit : {1ms, 300ms}) {
            SCOPED_TRACE(limit.count());
            left.clear();
            EXPECT_EQ(api::JoinTasks(std::vector<std::int64_t>{*uid}, limit, &left), 0);
            EXPECT_EQ(left, std::vector<std::int64_t>{*uid});
            EXPECT_FALSE(held->isTerminated());
        }
        EXPECT_FALSE(held->Join(1ms));
        held->hold.Release();
        EXPECT_TRUE(held->Join());

        // 0 ms is no deadline.
        auto c = api::MakeTask<Cycles>(api::TaskConfig{}.SetRunPhaseFrequencyMS(5), 20);
        ASSERT_TRUE(c->Start());
        EXPECT_EQ(api::JoinTasks(std::vector<std::int64_t>{c->taskUID().value_or(-1)}, 0ms), 1);
        EXPECT_TRUE(c->isDone());

        auto a = api::MakeTask<Cycles>(api::TaskConfig{}.SetRunPhaseFrequencyMS(5), 40);
        auto b = api::MakeTask<Cycles>(api::TaskConfig{}.SetRunPhaseFrequencyMS(5), 20);
        ASSERT_TRUE(a->Start());
        ASSERT_TRUE(b->Start());
        left = {-1};
        EXPECT_EQ(api::JoinTasks(std::nullopt, std::nullopt, &left), 2);
        EXPECT_TRUE(left.empty());
        EXPECT_TRUE(a->isDone());
        EXPECT_TRUE(b->isDone());
    });
}

// A join's step made an hour long, releasing the held task before the first:
// only the task's end ends the pause, so a join without a limit that found
// the end only at its next step would not answer within the test's limit.
std::atomic<HoldPoint*> gReleaseAtFirstStep{nullptr};
std::int64_t HourStep(std::int64_t) {
    if (auto* h = gReleaseAtFirstStep.exchange(nullptr)) h->Release();
    return 3'600'000;
}

TEST(E2eJoins, JoinTasksAnswersAtTheEndNotAtTheNextStep) {
    e2e::InRun(kLimit, [] {
        auto held = api::MakeTask<Held>();
        ASSERT_TRUE(held->Start());
        ASSERT_TRUE(held->hold.WaitHeld(20s));
        const auto uid = held->taskUID();
        ASSERT_TRUE(uid);
        gReleaseAtFirstStep = &held->hold;
        trte::LcManager::_SetJoinStepHookForTests(&HourStep);
        std::vector<std::int64_t> left{-1};
        EXPECT_EQ(api::JoinTasks(std::vector<std::int64_t>{*uid}, std::nullopt, &left), 1);
        trte::LcManager::_SetJoinStepHookForTests(nullptr);
        // The join paused: its first step released the task.
        EXPECT_EQ(gReleaseAtFirstStep.load(), nullptr);
        EXPECT_TRUE(left.empty());
        EXPECT_TRUE(held->isTerminated());
    });
}

// The test's action at a join's first step, when the join has looked at its
// units and watches those still running.
std::atomic<const std::function<void()>*> gAtFirstJoinStep{nullptr};
std::int64_t ActionStep(std::int64_t ms_) {
    if (const auto* f = gAtFirstJoinStep.exchange(nullptr)) (*f)();
    return ms_;
}

// A join naming a unit that ended before it looked and one still running
// counts every named one that has ended when it answers; the one left is
// the only one not joined. The running one is held until the join watches it.
struct EndedAndRunningCase {
    const char* name;
    std::optional<std::chrono::milliseconds> limit;
    bool bEndAtFirstStep;
    bool bNameEndedTwice;
    std::int64_t joined;
};
constexpr EndedAndRunningCase kEndedAndRunning[] = {
    {"the running one is left at the limit", 1ms, false, false, 1},
    {"the running one ends while the join watches it", std::nullopt, true, false, 2},
    {"the ended one named twice", 1ms, false, true, 2},
};

TEST(E2eJoins, JoinTasksCountsANamedTaskThatEndedBeforeItLooked) {
    e2e::InRun(kLimit, [] {
        for (const auto& c : kEndedAndRunning) {
            SCOPED_TRACE(c.name);
            auto ended = api::MakeTask<e2e::RunsOnce>();
            ASSERT_TRUE(ended->Start());
            ASSERT_TRUE(ended->Join());
            ASSERT_TRUE(ended->isDone());
            auto held = api::MakeTask<Held>();
            ASSERT_TRUE(held->Start());
            ASSERT_TRUE(held->hold.WaitHeld(20s));
            const auto e = ended->taskUID().value_or(-1), h = held->taskUID().value_or(-1);
            std::vector<std::int64_t> named{e, h};
            if (c.bNameEndedTwice) named.push_back(e);
            const std::function<void()> release = [&] { held->hold.Release(); };
            if (c.bEndAtFirstStep) {
                gAtFirstJoinStep = &release;
                trte::LcManager::_SetJoinStepHookForTests(&ActionStep);
            }
            std::vector<std::int64_t> left{-1};
            EXPECT_EQ(api::JoinTasks(named, c.limit, &left), c.joined);
            trte::LcManager::_SetJoinStepHookForTests(nullptr);
            EXPECT_EQ(gAtFirstJoinStep.exchange(nullptr), nullptr);
            if (c.bEndAtFirstStep) {
                EXPECT_TRUE(left.empty());
                EXPECT_TRUE(held->isDone());
            } else {
                EXPECT_EQ(left, std::vector<std::int64_t>{h});
                EXPECT_TRUE(held->isRunning());
                held->hold.Release();
                EXPECT_TRUE(held->Join());
            }
        }
    });
}

TEST(E2eJoins, JoinProcessesCountsANamedChildThatEndedBeforeItLooked) {
    e2e::InRun(kLimit, [] {
        for (const auto& c : kEndedAndRunning) {
            SCOPED_TRACE(c.name);
            auto ended = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(); });
            ASSERT_TRUE(ended.Start());
            ASSERT_TRUE(ended.Join(20s));
            ASSERT_TRUE(ended.isDone());
            auto running = api::CreateProcess([](const api::Value&, const api::Value&) {
                std::this_thread::sleep_for(60s);  // ended by the test's Terminate
                return api::Value();
            });
            ASSERT_TRUE(running.Start());
            const auto e = ended.processPID().value_or(-1), r = running.processPID().value_or(-1);
            std::vector<std::int64_t> named{e, r};
            if (c.bNameEndedTwice) named.push_back(e);
            const std::function<void()> end = [&] { EXPECT_TRUE(running.Terminate()); };
            if (c.bEndAtFirstStep) {
                gAtFirstJoinStep = &end;
                trte::LcManager::_SetJoinStepHookForTests(&ActionStep);
            }
            std::vector<std::int64_t> left{-1};
            EXPECT_EQ(api::JoinProcesses(named, c.limit, &left), c.joined);
            trte::LcManager::_SetJoinStepHookForTests(nullptr);
            EXPECT_EQ(gAtFirstJoinStep.exchange(nullptr), nullptr);
            if (c.bEndAtFirstStep) {
                EXPECT_TRUE(left.empty());
            } else {
                EXPECT_EQ(left, std::vector<std::int64_t>{r});
                EXPECT_TRUE(running.isRunning());
                EXPECT_TRUE(running.Terminate());
            }
            EXPECT_FALSE(running.isRunning());
        }
    });
}

// A child that ignores SIGTERM, says so on gReady, then runs until the test
// writes to gRelease.
int gReady[2] = {-1, -1}, gRelease[2] = {-1, -1};
api::Value IgnoresTermUntilReleased(const api::Value&, const api::Value&) {
    std::signal(SIGTERM, SIG_IGN);
    char c = 'r';
    (void)!::write(gReady[1], &c, 1);
    while (::read(gRelease[0], &c, 1) < 0 && errno == EINTR) {
    }
    return api::Value();
}

// A unit the run time let go while it ran and still knows: a child let go
// by Terminate (it outlived SIGTERM) or at its run's stop, or a task the stop
// left running in its callback. A join naming it waits for it within its
// limit and leaves it in unjoined while it runs; it counts it once it ended,
// also in the run after the one that let it go.
TEST(E2eJoins, ANamedUnitTheRunTimeLetGoIsWaitedForUntilItEnds) {
    enum class LetGo { eByTerminate, eChildAtTheStop, eTaskAtTheStop };
    const struct {
        const char* name;
        LetGo how;
    } cases[] = {
        {"a child let go by Terminate", LetGo::eByTerminate},
        {"a child let go at the run's stop, named in the next run", LetGo::eChildAtTheStop},
        {"a task left running at the run's stop, named in the next run", LetGo::eTaskAtTheStop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trte::testsupport::RunWithTimeLimit(kLimit, [&] {
            const int threads = e2e::ThreadCount();
            ASSERT_EQ(::pipe2(gReady, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(gRelease, O_CLOEXEC), 0);
            ASSERT_TRUE(api::StartFramework());
            api::ProcessAgent p;
            std::shared_ptr<Held> t;
            std::int64_t id = -1;
            if (c.how == LetGo::eTaskAtTheStop) {
                t = api::MakeTask<Held>();
                ASSERT_TRUE(t->Start());
                ASSERT_TRUE(t->hold.WaitHeld(20s));
                id = t->taskUID().value_or(-1);
                ASSERT_TRUE(e2e::StopLeavingTasksRunning());
                ASSERT_TRUE(api::StartFramework());
            } else {
                p = api::CreateProcess(&IgnoresTermUntilReleased);
                ASSERT_TRUE(p.Start());
                pollfd ready{gReady[0], POLLIN, 0};
                ASSERT_EQ(::poll(&ready, 1, 20000), 1);
                id = p.processPID().value_or(-1);
                if (c.how == LetGo::eByTerminate) {
                    EXPECT_TRUE(p.Terminate());
                } else {
                    EXPECT_TRUE(api::StopFramework());
                    (void)api::JoinFramework();
                    ASSERT_TRUE(api::StartFramework());
                }
                ASSERT_FALSE(p.isAttachedToFW());
            }
            const auto join = [&](std::optional<std::chrono::milliseconds> limit_, std::vector<std::int64_t>& left_) {
                const std::vector<std::int64_t> named{id};
                return t ? api::JoinTasks(named, limit_, &left_) : api::JoinProcesses(named, limit_, &left_);
            };
            const auto runs = [&] { return t ? !t->isDone() : p.isRunning(); };
            std::vector<std::int64_t> left;
            EXPECT_EQ(join(1ms, left), 0);
            EXPECT_EQ(left, std::vector<std::int64_t>{id});
            EXPECT_TRUE(runs());
            // Let go on at the join's first step: the join waits for its end.
            const std::function<void()> release = [&] {
                if (t) t->hold.Release();
                ASSERT_EQ(::write(gRelease[1], "x", 1), 1);
            };
            gAtFirstJoinStep = &release;
            trte::LcManager::_SetJoinStepHookForTests(&ActionStep);
            left = {-1};
            EXPECT_EQ(join(std::nullopt, left), 1);
            trte::LcManager::_SetJoinStepHookForTests(nullptr);
            if (const auto* f = gAtFirstJoinStep.exchange(nullptr)) {
                ADD_FAILURE() << "the join answered without a step";
                (*f)();
            }
            EXPECT_TRUE(left.empty());
            EXPECT_FALSE(runs());
            EXPECT_TRUE(trte::testsupport::Eventually([&] { return !runs(); }));
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            for (int* fds : {gReady, gRelease}) {
                ::close(fds[0]);
                ::close(fds[1]);
            }
            t.reset();
            EXPECT_TRUE(trte::testsupport::Eventually([] { return trte::LcManager::_leftRunningHeld() == 0; }, 30s));
            e2e::ExpectNothingLeft(threads);
        });
    }
}

// Fails in its run phase once the test lets it go on.
class FailsWhenReleased : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        (void)hold.Hold(30s);
        throw std::runtime_error("failed while joined");
    }
    HoldPoint hold;
};

// A task that fails while a join waits for it has ended: the join counts it
// and leaves unjoined empty, as the task reads failed and terminated.
TEST(E2eJoins, ATaskThatFailsWhileJoinedIsCountedNotLeft) {
    trte::testsupport::RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        auto t = api::MakeTask<FailsWhenReleased>();
        ASSERT_TRUE(t->Start());
        ASSERT_TRUE(t->hold.WaitHeld(20s));
        const auto uid = t->taskUID().value_or(-1);
        const std::function<void()> release = [&] { t->hold.Release(); };
        gAtFirstJoinStep = &release;
        trte::LcManager::_SetJoinStepHookForTests(&ActionStep);
        std::vector<std::int64_t> left{-1};
        EXPECT_EQ(api::JoinTasks(std::vector<std::int64_t>{uid}, std::nullopt, &left), 1);
        trte::LcManager::_SetJoinStepHookForTests(nullptr);
        EXPECT_EQ(gAtFirstJoinStep.exchange(nullptr), nullptr);
        EXPECT_TRUE(left.empty()) << left.front();
        EXPECT_TRUE(t->isFailed());
        EXPECT_TRUE(t->isTerminated());
        (void)api::StopFramework();
        EXPECT_FALSE(api::JoinFramework());
        t.reset();
        e2e::ExpectNothingLeft(threads);
    });
}

// Joins itself and the given task from its run phase; keeps the answer.
class JoinsItselfAndAnother : public api::Task {
public:
    explicit JoinsItselfAndAnother(std::int64_t other_) : other(other_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        answer = api::JoinTasks(std::vector<std::int64_t>{taskUID().value_or(-1), other});
        return false;
    }
    const std::int64_t other;
    std::atomic<std::int64_t> answer{-1};
};

// A task naming itself beside a task that has ended is not waited for and not
// counted: the ended one alone is joined.
TEST(E2eJoins, JoinTasksDoesNotCountTheCallerNamingItself) {
    e2e::InRun(kLimit, [] {
        auto ended = api::MakeTask<e2e::RunsOnce>();
        ASSERT_TRUE(ended->Start());
        ASSERT_TRUE(ended->Join());
        auto t = api::MakeTask<JoinsItselfAndAnother>(std::nullopt, ended->taskUID().value_or(-1));
        ASSERT_TRUE(t->Start());
        ASSERT_TRUE(t->Join());
        EXPECT_EQ(t->answer.load(), 1);
    });
}

// The waiting phase's pauses of JoinFramework (the only pauses of 100 ms the
// hook sees while it is in place), each cut to a millisecond; at the third,
// a Ctrl-C.
std::atomic<int> gWaitPauses{0};
void CtrlCAtThirdWaitPause(std::int64_t ms_) {
    if (ms_ == 100 && ++gWaitPauses == 3) trte::kbinterrupt::Raise();
    std::this_thread::sleep_for(1ms);
}

// A Ctrl-C ends the one wait it meets: the JoinTasks it meets answers with
// the running task left, and the JoinFramework after it, with auto-stop and
// that task running, waits (its waiting phase passes pause after pause) until
// a second Ctrl-C ends its wait; it then stops and joins the task.
TEST(E2eJoins, ACtrlCEndsTheOneWaitItMeets) {
    trte::testsupport::RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        auto held = api::MakeTask<Held>();
        ASSERT_TRUE(held->Start());
        ASSERT_TRUE(held->hold.WaitHeld(20s));
        const auto uid = held->taskUID().value_or(-1);
        const std::function<void()> ctrlC = [] { trte::kbinterrupt::Raise(); };
        gAtFirstJoinStep = &ctrlC;
        trte::LcManager::_SetJoinStepHookForTests(&ActionStep);
        std::vector<std::int64_t> left;
        EXPECT_EQ(api::JoinTasks(std::vector<std::int64_t>{uid}, std::nullopt, &left), 0);
        trte::LcManager::_SetJoinStepHookForTests(nullptr);
        EXPECT_EQ(left, std::vector<std::int64_t>{uid});
        EXPECT_FALSE(trte::kbinterrupt::IsRaised());
        EXPECT_TRUE(held->isRunning());

        gWaitPauses = 0;
        trte::LcManager::_SetStepSleepForTests(&CtrlCAtThirdWaitPause);
        std::atomic<bool> bJoined{false};
        std::thread joiner([&] { bJoined = api::JoinFramework(); });
        // The join's stop reaches the task only after the second Ctrl-C.
        const bool bStopping = trte::testsupport::Eventually([&] { return held->isStopping(); });
        held->hold.Release();
        joiner.join();
        trte::LcManager::_SetStepSleepForTests(nullptr);
        EXPECT_TRUE(bStopping);
        EXPECT_GE(gWaitPauses.load(), 3);
        EXPECT_FALSE(trte::kbinterrupt::IsRaised());
        EXPECT_TRUE(bJoined.load());
        EXPECT_TRUE(held->isDone());
        held.reset();
        e2e::ExpectNothingLeft(threads);
    });
}

constexpr std::chrono::milliseconds kBeyondMax{trte::Timeout::TIMEOUT_MAX_MS + 1};

// A refused request value leaves the life cycle failure-free and running.
void ExpectLifeCycleGoesOn() {
    EXPECT_TRUE(api::IsLcFailureFree());
    EXPECT_TRUE(api::IsFrameworkAvailable());
}

// A join limit no timeout can hold is refused as (0, none) with a user error,
// whichever join it is given to; the framework stays up and a task still runs.
TEST(E2eJoins, BadJoinLimitsAreUserErrors) {
    e2e::InRun(kLimit, [] {
        auto child = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(); });
        ASSERT_TRUE(child.Start());
        for (const auto limit : {-1ms, -5000ms, kBeyondMax}) {
            SCOPED_TRACE(limit.count());
            std::vector<std::int64_t> left{7};
            EXPECT_EQ(api::JoinTasks(std::nullopt, limit, &left), 0);
            EXPECT_TRUE(left.empty());
            left = {7};
            EXPECT_EQ(api::JoinProcesses(std::nullopt, limit, &left), 0);
            EXPECT_TRUE(left.empty());
            EXPECT_FALSE(child.Join(limit));
            ExpectLifeCycleGoesOn();
        }
        EXPECT_TRUE(child.Join(20s));
        auto t = api::MakeTask<e2e::RunsOnce>();
        ASSERT_TRUE(t->Start());
        EXPECT_TRUE(t->Join());
    });
}

// Runs f_ on a started task held in its run phase, then lets it end: the
// join's answers there leave it healthy and running.
void WithHeldTask(const std::function<void(api::Task&)>& f_) {
    auto held = api::MakeTask<Held>();
    ASSERT_TRUE(held->Start());
    ASSERT_TRUE(held->hold.WaitHeld(20s));
    f_(*held);
    EXPECT_FALSE(held->isFailed());
    EXPECT_TRUE(held->isRunning());
    held->hold.Release();
    EXPECT_TRUE(held->Join());
    EXPECT_TRUE(held->isDone());
}

// Joins itself, with a limit and without, in each of its callbacks; counts
// the joins that answered true.
class JoinsItself : public api::Task {
public:
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override { return JoinTwice(); }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        (void)JoinTwice();
        return false;
    }
    api::ExecCmd TearDownXTask() override { return JoinTwice(); }
    std::atomic<int> joined{0}, tried{0};

private:
    api::ExecCmd JoinTwice() {
        tried += 2;
        joined += Join() ? 1 : 0;
        joined += Join(50ms) ? 1 : 0;
        return true;
    }
};

// Runs f_ on a started child that does not end by itself, then ends it.
void WithLongChild(const std::function<void(api::ProcessAgent&)>& f_) {
    auto child = api::CreateProcess([](const api::Value&, const api::Value&) {
        std::this_thread::sleep_for(60s);  // ended by the test's Terminate
        return api::Value();
    });
    ASSERT_TRUE(child.Start());
    f_(child);
    EXPECT_TRUE(child.Terminate());
    EXPECT_TRUE(child.Join(20s));
}

// What each join answers, and the line it logs at the default log levels: a
// refused limit says why; a limit that runs out before a healthy task or
// child ends is reported alike for both, as a user error by its code.
TEST(E2eJoins, JoinAnswersAndLinesAtTheDefaultLogLevels) {
    const std::string kTimedOut = "](ERR) Auto-generated user error, error code: -8018: The join of ";
    const struct {
        const char* name;
        std::function<void()> body;  // in a started framework
        std::vector<std::string> line;
    } cases[] = {
        {"task, negative limit", [] { WithHeldTask([](api::Task& t_) { EXPECT_FALSE(t_.Join(-5ms)); }); },
         {"ERR(-20016)", "Invalid join limit -5 for", "the limit is negative (none or 0 ms: no bound)"}},
        {"task, limit past the largest",
         [] { WithHeldTask([](api::Task& t_) { EXPECT_FALSE(t_.Join(kBeyondMax)); }); },
         {"ERR(-20016)", "Invalid join limit " + std::to_string(kBeyondMax.count()),
          "the limit is past the largest one (" + std::to_string(trte::Timeout::TIMEOUT_MAX_MS) + " ms)"}},
        {"task, limit ran out", [] { WithHeldTask([](api::Task& t_) { EXPECT_FALSE(t_.Join(100ms)); }); },
         {kTimedOut + "task XTask_", "timed out: the task did not end within 100 ms."}},
        {"task, 1 ms limit ran out", [] { WithHeldTask([](api::Task& t_) { EXPECT_FALSE(t_.Join(1ms)); }); },
         {kTimedOut + "task XTask_", "timed out: the task did not end within 1 ms."}},
        {"child, negative limit",
         [] { WithLongChild([](api::ProcessAgent& p_) { EXPECT_FALSE(p_.Join(-5ms)); }); },
         {"ERR(-20016)", "Invalid join limit -5 for ProcessAgent::Join: the limit is negative"}},
        {"child, limit ran out",
         [] {
             WithLongChild([](api::ProcessAgent& p_) {
                 EXPECT_FALSE(p_.Join(100ms));
                 EXPECT_TRUE(p_.isRunning());
             });
         },
         {kTimedOut + "child process ", "timed out: the process did not end within 100 ms."}},
        {"task list, negative limit", [] { EXPECT_EQ(api::JoinTasks(std::nullopt, -5ms), 0); },
         {"ERR(-20016)", "Invalid join limit -5 for JoinTasks: the limit is negative"}},
        {"child list naming -1 (a child not started) beside a running child",
         [] {
             WithLongChild([](api::ProcessAgent& p_) {
                 auto notStarted = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(); });
                 const std::vector<std::int64_t> named{notStarted.processPID().value_or(-1),
                                                       p_.processPID().value_or(-1)};
                 std::vector<std::int64_t> left{7};
                 EXPECT_EQ(api::JoinProcesses(named, 20s, &left), 0);
                 EXPECT_TRUE(left.empty());
                 EXPECT_TRUE(p_.isRunning());
             });
         },
         {"ERR(-20242)", "Join of processes: -1 is no positive ID."}},
        {"task joining itself",
         [] {
             auto t = api::MakeTask<JoinsItself>(api::TaskConfig{}.SetSetupPhase(true).SetTeardownPhase(true));
             ASSERT_TRUE(t->Start());
             EXPECT_TRUE(t->Join());
             EXPECT_TRUE(t->isDone());
             EXPECT_EQ(t->tried, 6);
             EXPECT_EQ(t->joined, 0);
         },
         {"ERR(-20244)", "The task ", " cannot join itself."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string console;
        trte::testsupport::RunWithTimeLimit(kLimit, [&] {
            const int threads = e2e::ThreadCount();
            console = e2e::ConsoleOfRun(c.body);
            e2e::ExpectNothingLeft(threads);
        });
        EXPECT_TRUE(e2e::LineWith(console, c.line)) << "in:\n" << console;
        // A time-out's line opens with its unique number, then the time.
        if (c.line.front().starts_with(kTimedOut)) {
            std::istringstream lines(console);
            bool bHeaded = false;
            for (std::string l; std::getline(lines, l);)
                bHeaded = bHeaded || (l.find(c.line.front()) != std::string::npos && HasNumberedErrHeader(l));
            EXPECT_TRUE(bHeaded) << console;
        }
    }
}

// Fails in its run phase.
class Throws : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { throw std::runtime_error("run failed"); }
};

// The join of a task that failed answers false: in the task's own life cycle
// once the failure is in the record, for a task of an earlier life cycle at
// once (nothing of the running one is waited for), with a limit or without.
// The bound read off the clock is the one a join waits for a record at most.
TEST(E2eJoins, JoinOfAFailedTaskAnswersOnceItsLifeCycleRecordedTheFailure) {
    constexpr std::chrono::milliseconds kRecordWait{trte::LcMonitorImpl::_GetPerShutdownRequestWaitTimespanMS()};
    const struct {
        const char* name;
        bool bOldLifeCycle;
        std::optional<std::chrono::milliseconds> limit;
    } cases[] = {
        {"old life cycle, no limit", true, std::nullopt},
        {"old life cycle, short limit", true, 50ms},
        {"running life cycle, no limit", false, std::nullopt},
        {"running life cycle, short limit", false, 50ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trte::testsupport::RunWithTimeLimit(kLimit, [&] {
            const int threads = e2e::ThreadCount();
            const auto join = [&](api::Task& t_) {
                const auto t0 = std::chrono::steady_clock::now();
                const bool res = c.limit ? t_.Join(*c.limit) : t_.Join();
                EXPECT_LT(std::chrono::steady_clock::now() - t0, kRecordWait);
                return res;
            };
            ASSERT_TRUE(api::StartFramework());
            auto t = api::MakeTask<Throws>();
            ASSERT_TRUE(t->Start());
            if (c.bOldLifeCycle) {
                EXPECT_FALSE(t->Join());
                (void)api::StopFramework();
                EXPECT_FALSE(api::JoinFramework());
                ASSERT_TRUE(api::StartFramework());
                EXPECT_FALSE(join(*t));
                EXPECT_TRUE(api::IsLcFailureFree());
                EXPECT_TRUE(api::StopFramework());
                EXPECT_TRUE(api::JoinFramework());
            } else {
                // A short limit may run out before the task failed.
                if (!c.limit) {
                    EXPECT_FALSE(join(*t));
                    EXPECT_FALSE(api::IsLcFailureFree());
                } else {
                    while (!t->isFailed()) (void)t->Join(*c.limit);
                    EXPECT_FALSE(join(*t));
                }
                EXPECT_TRUE(t->isFailed());
                (void)api::StopFramework();
                EXPECT_FALSE(api::JoinFramework());
                EXPECT_FALSE(api::IsLcFailureFree());
            }
            t.reset();
            e2e::ExpectNothingLeft(threads);
        });
    }
}

}  // namespace
