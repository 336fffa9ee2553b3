#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcceasec.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::testsupport::RunWithTimeLimit;
constexpr std::chrono::seconds kLimit{60};

class E2eLifeCycle : public ::testing::Test {
public:

    // One run: start, up, stop, join, failure-free, nothing left behind.
    static void OneRun(int threads_) {
        ASSERT_TRUE(api::StartFramework());
        EXPECT_TRUE(api::IsFrameworkAvailable());
        EXPECT_TRUE(api::IsLcFailureFree());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_FALSE(api::IsFrameworkAvailable());
        EXPECT_TRUE(api::IsLcFailureFree());
        EXPECT_EQ(api::GetLcFailure(), nullptr);
        e2e::ExpectNothingLeft(threads_);
    }
};

TEST_F(E2eLifeCycle, StartStopJoin) {
    RunWithTimeLimit(kLimit, [] { OneRun(e2e::ThreadCount()); });
}

TEST_F(E2eLifeCycle, TwoRunsOneAfterTheOther) {
    RunWithTimeLimit(kLimit, [] {
        const int n = e2e::ThreadCount();
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            OneRun(n);
        }
    });
}

// Requests without a running framework, and a second start while one runs,
// are refused.
TEST_F(E2eLifeCycle, Refusals) {
    RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        EXPECT_FALSE(api::IsFrameworkAvailable());
        EXPECT_FALSE(api::StopFramework());
        EXPECT_FALSE(api::JoinFramework());
        // A limit the run time cannot hold is refused: nothing joined.
        EXPECT_EQ(api::JoinTasks(std::nullopt, std::chrono::milliseconds(-1)), 0);
        ASSERT_TRUE(api::StartFramework());
        EXPECT_FALSE(api::StartFramework());
        EXPECT_TRUE(api::IsFrameworkAvailable());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_FALSE(api::JoinFramework());
        e2e::ExpectNothingLeft(threads);
    });
}

// What the tear-downs of a run saw.
struct TearDownLog {
    std::mutex m;
    std::condition_variable cv;
    std::set<std::string> fwThreads;  // the framework's threads, before any task
    std::vector<std::int64_t> uids;   // one per tear-down, in the order they ran
    std::vector<std::string> missing;  // threads of fwThreads gone at a tear-down
    int running = 0;                   // tasks in their run phase
};

// Runs cyclically until the framework stops it; its tear-down notes which of
// the framework's threads are gone by then.
class Cyclic : public api::Task {
public:
    explicit Cyclic(TearDownLog& log_) : log(log_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        if (isFirstRunPhaseIteration()) {
            std::lock_guard lk(log.m);
            ++log.running;
            log.cv.notify_all();
        }
        return true;
    }
    api::ExecCmd TearDownXTask() override {
        const auto now = e2e::ThreadIDs();
        std::lock_guard lk(log.m);
        log.uids.push_back(taskUID().value_or(-1));
        std::set_difference(log.fwThreads.begin(), log.fwThreads.end(), now.begin(), now.end(),
                            std::back_inserter(log.missing));
        return false;
    }
    TearDownLog& log;
};

// A stop while application tasks run: each task's tear-down runs once, and
// all of them before any framework task but the dispatcher ends (the other
// framework threads are all still there); the framework's threads are gone
// after the join. The tasks
// are told to stop newest first and end on their own threads, so their
// tear-downs keep no fixed order among themselves.
TEST_F(E2eLifeCycle, AppTasksEndBeforeFrameworkTasks) {
    RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        const auto before = e2e::ThreadIDs();
        TearDownLog log;
        ASSERT_TRUE(api::StartFramework());
        {
            // The framework's own threads: those the start added.
            const auto now = e2e::ThreadIDs();
            std::lock_guard lk(log.m);
            std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                                std::inserter(log.fwThreads, log.fwThreads.end()));
            // The dispatcher takes no message once the stop has begun, and ends.
            const auto disp = e2e::DispatcherThreadID();
            ASSERT_TRUE(disp);
            EXPECT_EQ(log.fwThreads.erase(std::to_string(*disp)), 1u);
            EXPECT_FALSE(log.fwThreads.empty());
        }
        std::vector<std::shared_ptr<Cyclic>> ts;
        std::vector<std::int64_t> started;
        for (int i = 0; i < 3; ++i) {
            ts.push_back(api::MakeTask<Cyclic>(
                api::TaskConfig{}.SetRunPhaseFrequencyMS(5).SetTeardownPhase(true), log));
            ASSERT_TRUE(ts.back()->Start());
            started.push_back(ts.back()->taskUID().value_or(-2));
        }
        {
            std::unique_lock lk(log.m);
            ASSERT_TRUE(log.cv.wait_for(lk, std::chrono::seconds(20), [&] { return log.running == 3; }));
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
        for (auto& t : ts) EXPECT_TRUE(t->isTerminated());
        {
            std::lock_guard lk(log.m);
            auto sorted = log.uids;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, started);
            EXPECT_TRUE(log.missing.empty()) << log.missing.size() << " framework threads ended before a tear-down";
        }
        ts.clear();
        e2e::ExpectNothingLeft(threads);
    });
}

// Pauses after each gate the stop opens, with their bound made far longer
// than the case's time limit.
std::atomic<int> gPacingPauses{0};
constexpr std::int64_t kFarMS = 10 * 60 * 1000;
std::int64_t FarPacing(std::int64_t /*ms_*/) {
    ++gPacingPauses;
    return kFarMS;
}

// Waits for messages on a blocking external queue, whose wait is as long as
// its run-phase frequency; it counts as running once it took the message its
// set-up sent it. Its tear-down is noted like a cyclic task's.
class Waiting : public api::Task {
public:
    explicit Waiting(TearDownLog& log_) : log(log_) {}
    api::ExecCmd ProcessExternalMessage(const api::Message&) override {
        std::lock_guard lk(log.m);
        ++log.running;
        log.cv.notify_all();
        return true;
    }
    api::ExecCmd TearDownXTask() override {
        std::lock_guard lk(log.m);
        log.uids.push_back(taskUID().value_or(-1));
        return false;
    }
    TearDownLog& log;
};

// Sends one message to each of its receivers, then ends.
class SendsOnce : public api::Task {
public:
    explicit SendsOnce(std::vector<std::int64_t> to_) : to(std::move(to_)) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        for (const auto uid : to) (void)SendMessage(api::Receiver(uid), 1);
        return false;
    }
    const std::vector<std::int64_t> to;
};

// A stop while many application tasks run ends on the events it waits for,
// not on the end of fixed pauses: the tasks' cycle pause or queue wait and
// the coordinator's pause after each gate are far longer than the case's
// time limit, so a pause that ran to its bound would fail the case. A cycle
// pause and a queue wait end on the task's stop request, a gate's pause when
// its record's task passed the stage.
TEST_F(E2eLifeCycle, StopEndsOnEventsNotFixedPauses) {
    struct Case {
        const char* name;
        bool bBlockingQueue;
        int tasks;
    };
    const Case cases[] = {
        {"cyclic tasks", false, 16},
        {"blocking-queue tasks", true, 16},
        {"one blocking-queue task", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunWithTimeLimit(kLimit, [&] {
            const int threads = e2e::ThreadCount();
            TearDownLog log;
            ASSERT_TRUE(api::StartFramework());
            std::vector<std::shared_ptr<api::Task>> ts;
            const auto cfg = api::TaskConfig{}.SetRunPhaseFrequencyMS(kFarMS).SetTeardownPhase(true);
            for (int i = 0; i < c.tasks; ++i) {
                if (c.bBlockingQueue)
                    ts.push_back(api::MakeTask<Waiting>(
                        api::TaskConfig(cfg).SetSetupPhase(true).SetExternalQueue(true).SetExternalQueueBlocking(
                            true),
                        log));
                else
                    ts.push_back(api::MakeTask<Cyclic>(cfg, log));
                ASSERT_TRUE(ts.back()->Start());
            }
            if (c.bBlockingQueue) {
                std::vector<std::int64_t> uids;
                for (const auto& t : ts) uids.push_back(t->taskUID().value_or(0));
                auto tx = api::MakeTask<SendsOnce>(api::TaskConfig{}.SetExternalQueue(true), std::move(uids));
                ASSERT_TRUE(tx->Start());
                EXPECT_TRUE(tx->Join(std::chrono::seconds(20)));
            }
            {
                std::unique_lock lk(log.m);
                ASSERT_TRUE(
                    log.cv.wait_for(lk, std::chrono::seconds(20), [&] { return log.running == c.tasks; }));
            }
            gPacingPauses = 0;
            trte::LcCeaseCoordinator::_SetPacingBoundForTests(&FarPacing);
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            trte::LcCeaseCoordinator::_SetPacingBoundForTests(nullptr);
            EXPECT_TRUE(api::IsLcFailureFree());
            // The application tasks had ended on their stop requests before
            // the coordinator took its lists (left to it, they would add
            // three pauses each). It paces the framework records it listed,
            // those at the prepare-ceasing state then, through the three
            // gates; a record already ending by then is left to the
            // coordinated gates, so the count of framework pauses is not fixed.
            EXPECT_LT(gPacingPauses.load(), 3 * std::max(c.tasks, 16));
            {
                std::lock_guard lk(log.m);
                EXPECT_EQ(log.uids.size(), static_cast<std::size_t>(c.tasks));
            }
            ts.clear();
            e2e::ExpectNothingLeft(threads);
        });
    }
}

// Held in its set-up until the framework's stop has reached it; counts its
// run cycles.
struct StoppedInSetUp : api::Task {
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override {
        (void)hold.Hold(std::chrono::seconds(20));
        return true;
    }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        ++runs;
        return false;
    }
    trte::testsupport::HoldPoint hold;
    std::atomic<int> runs{0};
};

// A stop that reaches a started task before its run phase ends it without
// one: its start answered true, RunXTask is never called, and the task reads
// as one that ended by itself.
TEST_F(E2eLifeCycle, StopBeforeTheRunPhaseEndsTheTaskWithoutIt) {
    RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        auto t = api::MakeTask<StoppedInSetUp>(api::TaskConfig{}.SetSetupPhase(true));
        ASSERT_TRUE(t->Start());
        const bool bHeld = t->hold.WaitHeld();
        EXPECT_TRUE(api::StopFramework());
        bool bJoined = false;
        std::thread joiner([&] { bJoined = api::JoinFramework(); });
        const bool bStopping = bHeld && trte::testsupport::Eventually([&] { return t->isStopping(); });
        t->hold.Release();
        joiner.join();
        ASSERT_TRUE(bHeld);
        EXPECT_TRUE(bStopping);
        EXPECT_TRUE(bJoined);
        EXPECT_EQ(t->runs.load(), 0);
        EXPECT_EQ(t->currentRunPhaseIterationNo(), -1);
        EXPECT_TRUE(t->isStarted());
        EXPECT_TRUE(t->isDone());
        EXPECT_TRUE(t->isTerminated());
        EXPECT_FALSE(t->isRunning());
        EXPECT_FALSE(t->isCanceled());
        EXPECT_FALSE(t->isFailed());
        EXPECT_TRUE(t->Join());
        EXPECT_TRUE(api::IsLcFailureFree());
        t.reset();
        e2e::ExpectNothingLeft(threads);
    });
}

}  // namespace
