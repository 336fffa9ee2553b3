#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/fdcapture.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/callbacktask.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trteg/rfwg/gwimplae.hpp"

namespace trte {
namespace {

namespace api = tavrinrte::api;
using Cmd = tavrinrte::api::EExecutionCmdID;
using testsupport::Eventually;
using testsupport::FdCapture;
using testsupport::RunWithTimeLimit;
constexpr std::chrono::seconds kLimit{60};

struct Once : XTask {
    std::atomic<int> runs{0};
    Cmd RunXTask(const Value&, const Value&) override {
        ++runs;
        return Cmd::STOP;
    }
};

// Sets and clears its own error inside its run callback.
struct OwnError : XTask {
    std::atomic<bool> bFreeAfterSet{true}, bFreeAfterClear{false}, bCleared{false};
    Cmd RunXTask(const Value&, const Value&) override {
        SetError("own error");
        bFreeAfterSet = isErrorFree();
        bCleared = ClearCurrentError();
        bFreeAfterClear = isErrorFree();
        return Cmd::STOP;
    }
};

struct Thrower : XTask {
    Cmd RunXTask(const Value&, const Value&) override { throw std::runtime_error("run failed"); }
};

// Throws once the test releases it; it has entered its run callback before.
struct LateThrower : XTask {
    testsupport::HoldPoint hold;
    Cmd RunXTask(const Value&, const Value&) override {
        (void)hold.Hold(std::chrono::seconds(20));
        throw std::runtime_error("second failure");
    }
};

std::shared_ptr<XTaskConfig> QueuedConfig() {
    auto cfg = std::make_shared<XTaskConfig>();
    cfg->SetIsExternalQueueEnabled(true);
    return cfg;
}

class E2eTasks : public ::testing::Test {
public:
    void ExpectNothingLeft() const { e2e::ExpectNothingLeft(threads_); }
    int threads_ = 0;
};

TEST_F(E2eTasks, TaskRunsOnceAndIsJoined) {
    RunWithTimeLimit(kLimit, [&] {
        threads_ = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        auto t = XTask::Create<Once>(QueuedConfig());
        ASSERT_TRUE(t->isAttachedToFW());
        ASSERT_TRUE(t->Start());
        EXPECT_TRUE(t->Join());
        EXPECT_EQ(t->runs.load(), 1);
        EXPECT_TRUE(t->isDone());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
        t.reset();
        ExpectNothingLeft();
    });
}

// A join that meets the task's end (its connection let go while the join
// waited for it) answers true, every time.
TEST_F(E2eTasks, JoinMeetingTheTaskEndAnswersTrue) {
    RunWithTimeLimit(kLimit, [&] {
        threads_ = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        int refused = 0;
        for (int i = 0; i < 200; ++i) {
            auto t = XTask::Create<Once>(QueuedConfig());
            ASSERT_TRUE(t->Start());
            if (!t->Join()) ++refused;
            EXPECT_TRUE(t->isDone());
        }
        EXPECT_EQ(refused, 0);
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        ExpectNothingLeft();
    });
}

// The calling task is known inside its callback: it sets and clears its own error.
TEST_F(E2eTasks, TaskSetsAndClearsItsOwnError) {
    RunWithTimeLimit(kLimit, [&] {
        threads_ = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        auto t = XTask::Create<OwnError>(QueuedConfig());
        ASSERT_TRUE(t->Start());
        EXPECT_TRUE(t->Join());
        EXPECT_FALSE(t->bFreeAfterSet.load());
        EXPECT_TRUE(t->bCleared.load());
        EXPECT_TRUE(t->bFreeAfterClear.load());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
        t.reset();
        ExpectNothingLeft();
    });
}

// The first failure is the life-cycle result; a second one does not replace it.
TEST_F(E2eTasks, ThrowingRunCallbackFailsTheLifeCycle) {
    RunWithTimeLimit(kLimit, [&] {
        threads_ = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        auto late = XTask::Create<LateThrower>(QueuedConfig());
        auto t1 = XTask::Create<Thrower>(QueuedConfig());
        ASSERT_TRUE(late->Start());
        (void)late->hold.WaitHeld();
        ASSERT_TRUE(t1->Start());
        ASSERT_TRUE(Eventually([] { return !api::IsLcFailureFree(); }));
        const auto first = api::GetLcFailure();
        ASSERT_NE(first, nullptr);
        late->hold.Release();
        (void)api::StopFramework();
        EXPECT_FALSE(api::JoinFramework());
        EXPECT_TRUE(t1->isFailed());
        const auto last = api::GetLcFailure();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->errorMessage(), first->errorMessage());
        EXPECT_EQ(last->errorCode(), first->errorCode());
        ASSERT_TRUE(last->errorMessage());
        // The exception's text, then the phase of the task it left.
        EXPECT_NE(last->errorMessage()->find("run failed (raised in the task's run phase)"), std::string::npos)
            << *last->errorMessage();
        // The later failure is listed after the first, which names the task.
        const auto text = last->ToString();
        // No call stack: that of the catch holds the run time's frames only.
        EXPECT_EQ(text.find("Call stack"), std::string::npos) << text;
        ASSERT_TRUE(t1->taskName());
        const auto at = text.find(*t1->taskName());
        EXPECT_LT(at, text.find("run failed"));
        EXPECT_LT(text.find("run failed"), text.find("second failure"));
        t1.reset();
        late.reset();
        ExpectNothingLeft();
    });
}

// Throws once the test releases every task of its group at once.
struct GroupThrower : XTask {
    GroupThrower(std::atomic<int>& in_, std::atomic<bool>& go_) : in(in_), go(go_) {}
    Cmd RunXTask(const Value&, const Value&) override {
        if (in.fetch_add(1) + 1 == kGroup) in.notify_one();
        go.wait(false);
        throw std::runtime_error("group failure");
    }
#if defined(__SANITIZE_THREAD__)
    static constexpr int kGroup = 100;
#else
    static constexpr int kGroup = 200;
#endif
    std::atomic<int>& in;
    std::atomic<bool>& go;
};

// Many tasks failing at the same moment, with the framework's stop asked
// meanwhile: the first failure's shut-down ends them all, and no bound of the
// shut-down is waited out (each names what it waited for). The drive of the
// tasks to their end and the wait for their cease records waited each other
// out when the stop or a later failure enabled the coordinated shut-down
// while the drive ran. A few life cycles, on few CPUs.
TEST_F(E2eTasks, ManyTasksFailingAtOnceEndTheLifeCycleSoon) {
    constexpr int kRounds = 3;
    struct Round {
        bool bStarted = false, bJoined = true;
        int notFailed = 0;
        std::shared_ptr<api::ILcFailure> failure;
        std::string console;
    };
    const auto runOnce = [] {
        Round r;
        FdCapture out;
        // The drive's late report is a framework warning.
        r.bStarted = api::StartFramework({"--fw-log-level", "warning"});
        if (!r.bStarted) return r;
        std::atomic<int> in{0};
        std::atomic<bool> go{false};
        std::vector<std::shared_ptr<GroupThrower>> tasks;
        for (int i = 0; i < GroupThrower::kGroup; ++i) {
            tasks.push_back(XTask::Create<GroupThrower>(QueuedConfig(), in, go));
            if (!tasks.back()->Start()) ++in;
        }
        for (int n = in.load(); n < GroupThrower::kGroup; n = in.load()) in.wait(n);
        go = true;
        go.notify_all();
        (void)api::StopFramework();
        r.bJoined = api::JoinFramework();
        r.failure = api::GetLcFailure();
        for (const auto& t : tasks) r.notFailed += t->isFailed() ? 0 : 1;
        tasks.clear();
        r.console = out.Text();
        return r;
    };
    RunWithTimeLimit(kLimit, [&] {
        threads_ = e2e::ThreadCount();
        for (int round = 0; round < kRounds && !HasFailure(); ++round) {
            SCOPED_TRACE(round);
            const Round r = runOnce();
            ASSERT_TRUE(r.bStarted) << r.console;
            EXPECT_FALSE(r.bJoined);
            EXPECT_EQ(r.notFailed, 0);
            ASSERT_NE(r.failure, nullptr);
            EXPECT_NE(r.failure->errorMessage().value_or("").find("group failure"), std::string::npos);
            std::string waitedOut;
            for (const char* late : {"Still waiting for", "timed out", "expired", "did not reach", "alive alarm",
                                     "not reached in time", "still runs", "ran out"}) {
                if (r.console.find(late) != std::string::npos)
                    waitedOut += std::string(waitedOut.empty() ? "" : ", ") + late;
            }
            EXPECT_EQ(waitedOut, "") << r.console;
        }
        ExpectNothingLeft();
    });
}

// Held in its run callback at the framework's stop.
struct HeldAtStop : XTask {
    testsupport::HoldPoint hold;
    Cmd RunXTask(const Value&, const Value&) override {
        hold.HoldUntilReleased();
        return Cmd::STOP;
    }
};

// A bound of the stop that runs out says so at the default log levels, with
// the bound and the task: the stop's drive waits for a task that does not end
// (held in its run callback) no longer than its bound, then names the task.
TEST_F(E2eTasks, StopBoundThatRunsOutNamesItselfAndTheTask) {
    RunWithTimeLimit(kLimit, [&] {
        threads_ = e2e::ThreadCount();
        FdCapture out;
        ASSERT_TRUE(api::StartFramework());
        auto t = XTask::Create<HeldAtStop>(QueuedConfig());
        ASSERT_TRUE(t->Start());
        ASSERT_TRUE(t->hold.WaitHeld());
        ASSERT_TRUE(t->taskName());
        const std::string name = *t->taskName();
        bool bJoined = false;
        std::thread stopper([&] {
            (void)api::StopFramework();
            bJoined = api::JoinFramework();
        });
        const auto said = [&] {
            const std::string text = out.Text();
            const auto at = text.find("ran out after 11000 ms");
            return at != std::string::npos && text.find(name, at) != std::string::npos;
        };
        const bool bSaid = Eventually(said, std::chrono::seconds(30));
        t->hold.Release();
        stopper.join();
        const std::string text = out.Text();
        EXPECT_TRUE(bSaid) << text;
        // Released after the line, the task ends in the stop's later stages,
        // or once the join is over; either way it reads as it ended.
        EXPECT_TRUE(bJoined) << text;
        EXPECT_TRUE(Eventually([] { return LcManager::_leftRunningHeld() == 0; }, std::chrono::seconds(30)));
        EXPECT_TRUE(t->isDone());
        EXPECT_TRUE(t->isTerminated());
        EXPECT_FALSE(t->isStopping());
        t.reset();
        ExpectNothingLeft();
    });
}

// After the framework's end a callback task is made for a later run: it is
// valid, its start while no run is up answers false, and nothing of it is left
// once it goes (the address sanitizer's leak check sees the rest).
TEST_F(E2eTasks, CallbackTaskMadeAfterTheEndDoesNotStartWhileNoRunIsUp) {
    RunWithTimeLimit(kLimit, [&] {
        threads_ = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        for (const bool bMsgTask : {false, true}) {
            SCOPED_TRACE(bMsgTask);
            std::weak_ptr<api::CallbackTask> gone;
            {
                api::CallbackTaskSpec spec{.run = [](const api::Value&, const api::Value&) { return false; },
                                           .alias = "late",
                                           .bMsgTask = bMsgTask};
                if (bMsgTask) spec.procExtMsg = [](const api::Message&) { return true; };
                auto t = api::MakeCallbackTask(std::move(spec));
                ASSERT_TRUE(t);
                EXPECT_TRUE(t->isValid());
                EXPECT_FALSE(t->Start());
                gone = t;
            }
            EXPECT_TRUE(gone.expired());
        }
        ExpectNothingLeft();
    });
}

// The callbacks and queue options a callback task takes, with a started
// framework: what is refused leaves a task that is not valid and does not
// start; what is taken starts.
TEST_F(E2eTasks, CallbackTaskCombinations) {
    struct Case {
        const char* name;
        bool bRun, bSetUp, bExt, bMsgTask, bBlocking, bTaken;
    };
    const std::vector<Case> cases{
        {"run", true, false, false, false, false, true},
        {"set-up only", false, true, false, false, false, false},
        {"message task, run", true, false, true, true, false, true},
        {"message task, no run", false, false, true, true, false, false},
        {"message task, no run, blocking", false, false, true, true, true, true},
        {"message task, run, blocking", true, false, true, true, true, false},
        {"blocking without message task", false, false, true, false, true, true},
        {"blocking, no message callback", true, false, false, false, true, false},
    };
    std::vector<std::shared_ptr<api::CallbackTask>> tasks;
    RunWithTimeLimit(kLimit, [&] {
        threads_ = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            api::CallbackTaskSpec spec{
                .alias = "cbt" + std::to_string(i), .bMsgTask = c.bMsgTask, .bBlockingExtQueue = c.bBlocking};
            if (c.bRun) spec.run = [](const api::Value&, const api::Value&) { return false; };
            if (c.bSetUp) spec.setUp = [](const api::Value&, const api::Value&) { return true; };
            if (c.bExt) spec.procExtMsg = [](const api::Message&) { return false; };
            auto t = api::MakeCallbackTask(std::move(spec));
            ASSERT_TRUE(t);
            EXPECT_EQ(t->isValid(), c.bTaken);
            EXPECT_EQ(t->Start(), c.bTaken);
            // A blocking task waits for messages until the framework stops.
            if (c.bTaken && !c.bBlocking) {
                EXPECT_TRUE(t->Join());
            }
            tasks.push_back(std::move(t));
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        tasks.clear();
        ExpectNothingLeft();
    });
}

// Throws from its external-message callback, once let go.
struct ThrowsAtMessage : api::Task {
    api::ExecCmd ProcessExternalMessage(const api::Message&) override {
        (void)hold.Hold(std::chrono::seconds(20));
        throw std::runtime_error("message failed");
    }
    testsupport::HoldPoint hold;
};

// Sends one message to its receiver from its run callback.
struct SendsOnce : api::Task {
    explicit SendsOnce(std::shared_ptr<api::Task> to_) : to(std::move(to_)) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        sent = SendMessage(to, 1);
        return false;
    }
    const std::shared_ptr<api::Task> to;
    std::atomic<std::int64_t> sent{0};
};

// An exception that leaves the processing of an external message is recorded
// with the exception's type and text and that phase, and without a call stack.
TEST_F(E2eTasks, ThrowingMessageCallbackNamesItsPhase) {
    RunWithTimeLimit(kLimit, [&] {
        threads_ = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        auto t = api::MakeTask<ThrowsAtMessage>(
            api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true));
        ASSERT_TRUE(t->Start());
        auto m = api::MakeTask<SendsOnce>(std::nullopt, t);
        ASSERT_TRUE(m->Start());
        // The sender has ended before the failure: a join during the
        // shut-down that follows answers false.
        EXPECT_TRUE(m->Join());
        EXPECT_NE(m->sent.load(), 0);
        t->hold.Release();
        EXPECT_TRUE(Eventually([] { return !api::IsLcFailureFree(); }));
        (void)api::StopFramework();
        EXPECT_FALSE(api::JoinFramework());
        const auto f = api::GetLcFailure();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->errorMessage(),
                  std::optional<std::string>("Unhandled exception runtime_error[1]: message failed (raised in the "
                                             "task's processing of an external message)"));
        const auto text = f->ToString();
        EXPECT_EQ(text.find("Call stack"), std::string::npos) << text;
        EXPECT_NE(text.find("Raised by"), std::string::npos) << text;
        t.reset();
        m.reset();
        ExpectNothingLeft();
    });
}

// The calls of a task's callbacks; with an external queue its run phase goes
// on until it has taken a message.
struct Calls {
    explicit Calls(bool bWaitForMsg_) : bWaitForMsg(bWaitForMsg_) {}
    bool Run() {
        ++runs;
        return bWaitForMsg && msgs.load() == 0;
    }
    const bool bWaitForMsg;
    std::atomic<int> setUps{0}, runs{0}, tearDowns{0}, msgs{0};
};

struct OverridesAll : api::Task {
    explicit OverridesAll(std::shared_ptr<Calls> c_) : c(std::move(c_)) {}
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override {
        ++c->setUps;
        return true;
    }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return c->Run(); }
    api::ExecCmd TearDownXTask() override {
        ++c->tearDowns;
        return true;
    }
    api::ExecCmd ProcessExternalMessage(const api::Message&) override {
        ++c->msgs;
        return true;
    }
    const std::shared_ptr<Calls> c;
};

// Sends one message to the task of UID to_ from its run callback.
struct SendsTo : api::Task {
    explicit SendsTo(std::int64_t to_) : to(to_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        sent = SendMessage(to, 1);
        return false;
    }
    const std::int64_t to;
    std::atomic<std::int64_t> sent{0};
};

// Which overridden callbacks of a class task run for its configuration; each
// one that does not is named when the task is made, at the default log
// levels, with the task and the setting that turns its phase or queue on. A
// callback task with the same callbacks runs them all.
TEST_F(E2eTasks, OverriddenCallbacksRunOrAreNamed) {
    using Make = std::function<std::shared_ptr<api::TaskBase>(std::shared_ptr<Calls>)>;
    struct Row {
        const char* name;
        Make make;
        bool bQueue;                 // has an external queue: it is sent a message
        bool bBlocking;              // runs no run phase: it waits for messages until the stop
        std::set<std::string> runs;  // the callbacks that run; the others are named
    };
    const auto classTask = [](std::optional<api::TaskConfig> cfg_) -> Make {
        return [cfg_](std::shared_ptr<Calls> c_) { return api::MakeTask<OverridesAll>(cfg_, std::move(c_)); };
    };
    const std::string su = "SetUpXTask", run = "RunXTask", td = "TearDownXTask", pm = "ProcessExternalMessage";
    const std::vector<Row> rows{
        {"no configuration", classTask(std::nullopt), false, false, {run}},
        {"TaskConfig{}", classTask(api::TaskConfig{}), false, false, {run}},
        {"external queue", classTask(api::TaskConfig{}.SetExternalQueue(true)), true, false, {run, pm}},
        {"blocking external queue",
         classTask(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true)), true, true, {pm}},
        {"main task",
         [](std::shared_ptr<Calls> c_) { return api::MakeMainTask<OverridesAll>(std::nullopt, std::move(c_)); },
         false, false, {run}},
        {"both phases on", classTask(api::TaskConfig{}.SetSetupPhase(true).SetTeardownPhase(true)), false, false,
         {su, run, td}},
        {"only set-up on", classTask(api::TaskConfig{}.SetSetupPhase(true)), false, false, {su, run}},
        {"callback task",
         [](std::shared_ptr<Calls> c_) {
             return api::MakeCallbackTask(
                 {.run = [c_](const api::Value&, const api::Value&) { return c_->Run(); },
                  .setUp = [c_](const api::Value&, const api::Value&) { return ++c_->setUps > 0; },
                  .tearDown = [c_] { return ++c_->tearDowns > 0; },
                  .procExtMsg = [c_](const api::Message&) { return ++c_->msgs > 0; },
                  .bMsgTask = true,
                  .runPhaseFrequencyMS = 10});
         },
         true, false, {su, run, td, pm}},
    };
    const std::map<std::string, std::string> setting{{su, "SetSetupPhase(true)"},
                                                     {td, "SetTeardownPhase(true)"},
                                                     {pm, "SetExternalQueue(true)"},
                                                     {run, "SetExternalQueueBlocking(false)"}};
    for (const auto& r : rows) {
        RunWithTimeLimit(kLimit, [&] {
            SCOPED_TRACE(r.name);
            threads_ = e2e::ThreadCount();
            auto c = std::make_shared<Calls>(r.bQueue);
            std::string named;  // the task as the warnings name it
            std::shared_ptr<api::TaskBase> t;  // let go of after the stop
            const std::string console = e2e::ConsoleOfRun([&] {
                t = r.make(c);
                ASSERT_TRUE(t->Start());
                named = t->taskName().value_or("") + " (" + t->aliasName().value_or("") + ")";
                if (r.bQueue) {
                    auto s = api::MakeTask<SendsTo>(std::nullopt, t->taskUID().value_or(0));
                    ASSERT_TRUE(s->Start());
                    EXPECT_TRUE(s->Join());
                    EXPECT_NE(s->sent.load(), 0);
                }
                if (r.bBlocking)
                    EXPECT_TRUE(Eventually([&] { return c->msgs.load() > 0; }));
                else
                    EXPECT_TRUE(t->Join());
            });
            const std::map<std::string, int> calls{
                {su, c->setUps.load()}, {run, c->runs.load()}, {td, c->tearDowns.load()}, {pm, c->msgs.load()}};
            for (const auto& [cb, n] : calls) {
                SCOPED_TRACE(cb);
                const bool bRuns = r.runs.count(cb) != 0;
                if (bRuns)
                    EXPECT_GE(n, 1);
                else
                    EXPECT_EQ(n, 0);
                EXPECT_EQ(e2e::LineWith(console, {"WNG", cb + " is overridden", "task " + named + " does not run it",
                                                  setting.at(cb)}),
                          !bRuns)
                    << console;
            }
            std::size_t warned = 0;
            std::istringstream in(console);
            for (std::string l; std::getline(in, l);) warned += l.find("is overridden") != std::string::npos;
            EXPECT_EQ(warned, 4 - r.runs.size()) << console;
            t.reset();
            ExpectNothingLeft();
        });
    }
}

// The calls of a task class of one shape. Its run callback logs a line,
// whose header names the task as the run time's own lines do.
struct ShapeCalls {
    std::atomic<int> setUps{0}, runs{0}, tearDowns{0};
    api::ExecCmd SetUp() { return ++setUps > 0; }
    api::ExecCmd Run() {
        ++runs;
        api::LogInfo("shape run");
        return false;
    }
    api::ExecCmd TearDown() { return ++tearDowns > 0; }
};
using ShapeCallsPtr = std::shared_ptr<ShapeCalls>;

// Task classes that override SetUpXTask, RunXTask and TearDownXTask, each of
// another shape; none overrides ProcessExternalMessage.
struct PublicShape : api::Task {
    explicit PublicShape(ShapeCallsPtr c_) : c(std::move(c_)) {}
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override { return c->SetUp(); }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return c->Run(); }
    api::ExecCmd TearDownXTask() override { return c->TearDown(); }
    const ShapeCallsPtr c;
};
// The private-virtual style: a class body without public callbacks, a
// helper of the run callback's name beside them.
class PrivateShape : public api::Task {
    friend api::TaskAccess;
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override { return c->SetUp(); }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return c->Run(); }
    int RunXTask(int n_) { return n_; }
    api::ExecCmd TearDownXTask() override { return c->TearDown(); }
    const ShapeCallsPtr c;

public:
    explicit PrivateShape(ShapeCallsPtr c_) : c(std::move(c_)) {}
};
// With a helper of the run callback's name beside it.
class ProtectedShape : public api::Task {
public:
    explicit ProtectedShape(ShapeCallsPtr c_) : c(std::move(c_)) {}

protected:
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override { return c->SetUp(); }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return c->Run(); }
    int RunXTask(int n_) { return n_; }
    api::ExecCmd TearDownXTask() override { return c->TearDown(); }
    const ShapeCallsPtr c;
};
// Helpers of the callbacks' names beside the overrides, one of them private.
struct OverloadShape : api::Task {
    explicit OverloadShape(ShapeCallsPtr c_) : c(std::move(c_)) {}
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override { return c->SetUp(); }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return c->Run(); }
    int RunXTask(int n_) { return n_; }
    api::ExecCmd TearDownXTask() override { return c->TearDown(); }
    void TearDownXTask(const std::string&) {}
    const ShapeCallsPtr c;

private:
    void SetUpXTask() {}
};
// A second base class with members named as callbacks: one the class
// overrides, one it takes from the task base by a using-declaration.
struct NamedAsCallbacks {
    int TearDownXTask() { return 1; }
    void ProcessExternalMessage(int) {}
};
struct SecondBaseShape : api::Task, NamedAsCallbacks {
    explicit SecondBaseShape(ShapeCallsPtr c_) : c(std::move(c_)) {}
    using api::Task::ProcessExternalMessage;
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override { return c->SetUp(); }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return c->Run(); }
    api::ExecCmd TearDownXTask() override { return c->TearDown(); }
    const ShapeCallsPtr c;
};
struct FinalShape final : PublicShape {
    using PublicShape::PublicShape;
};
// Private overrides in a final class.
class FinalPrivateShape final : public api::Task {
    friend api::TaskAccess;
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override { return c->SetUp(); }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return c->Run(); }
    api::ExecCmd TearDownXTask() override { return c->TearDown(); }
    const ShapeCallsPtr c;

public:
    explicit FinalPrivateShape(ShapeCallsPtr c_) : c(std::move(c_)) {}
};

// Private overrides in a base class that declares the friend.
struct ThroughPrivateShape : PrivateShape {
    using PrivateShape::PrivateShape;
};
// A private constructor, called through the class's own factory.
class FactoryShape : public api::Task {
    friend api::TaskAccess;
    explicit FactoryShape(ShapeCallsPtr c_) : c(std::move(c_)) {}
    const ShapeCallsPtr c;

public:
    static std::shared_ptr<FactoryShape> Create(const api::TaskConfig& cfg_, ShapeCallsPtr c_) {
        return api::MakeTask<FactoryShape>(cfg_, std::move(c_));
    }
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override { return c->SetUp(); }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return c->Run(); }
    api::ExecCmd TearDownXTask() override { return c->TearDown(); }
};

// A task class of every shape runs as its public twin does: with the set-up
// phase on, its set-up and run callbacks run, its tear-down is named in the
// warning, under the name the task's other lines give it, and the callback
// it does not override is not named. Its taskName is its alias until the
// start, that name from then on.
TEST_F(E2eTasks, TaskClassesOfEveryShapeRunAsTheirPublicTwin) {
    using Make = std::function<std::shared_ptr<api::TaskBase>(const api::TaskConfig&, ShapeCallsPtr)>;
    const auto make = []<class T>(std::type_identity<T>) -> Make {
        return [](const api::TaskConfig& cfg_, ShapeCallsPtr c_) { return api::MakeTask<T>(cfg_, std::move(c_)); };
    };
    const struct {
        const char* name;
        Make make;
    } rows[] = {
        {"public", make(std::type_identity<PublicShape>{})},
        {"private", make(std::type_identity<PrivateShape>{})},
        {"protected", make(std::type_identity<ProtectedShape>{})},
        {"overloads of the same name", make(std::type_identity<OverloadShape>{})},
        {"second base with members of the same name", make(std::type_identity<SecondBaseShape>{})},
        {"final", make(std::type_identity<FinalShape>{})},
        {"final with private overrides", make(std::type_identity<FinalPrivateShape>{})},
        {"private overrides in a base class", make(std::type_identity<ThroughPrivateShape>{})},
        {"private constructor", &FactoryShape::Create},
    };
    for (const auto& r : rows) {
        RunWithTimeLimit(kLimit, [&] {
            SCOPED_TRACE(r.name);
            threads_ = e2e::ThreadCount();
            auto c = std::make_shared<ShapeCalls>();
            std::shared_ptr<api::TaskBase> t;  // let go of after the stop
            bool bStarted = false, bJoined = false;
            std::optional<std::string> before;
            const std::string console = e2e::ConsoleOfRun([&] {
                t = r.make(api::TaskConfig{}.SetSetupPhase(true).SetAliasName("shape"), c);
                before = t->taskName();
                bStarted = t->Start();
                bJoined = bStarted && t->Join();
            });
            EXPECT_TRUE(bStarted) << console;
            EXPECT_TRUE(bJoined) << console;
            EXPECT_EQ(c->setUps.load(), 1);
            EXPECT_EQ(c->runs.load(), 1);
            EXPECT_EQ(c->tearDowns.load(), 0);
            // The name in the header of the run callback's line.
            std::string name;
            std::istringstream in(console);
            std::vector<std::string> warned;
            for (std::string l; std::getline(in, l);) {
                if (l.find("] shape run") != std::string::npos) {
                    const auto end = l.find("] shape run");
                    name = l.substr(l.rfind('[', end) + 1, end - l.rfind('[', end) - 1);
                }
                if (l.find("is overridden") != std::string::npos) warned.push_back(l);
            }
            EXPECT_EQ(name, t->taskName().value_or("")) << console;
            EXPECT_EQ(name.rfind("XTask_", 0), 0u) << console;
            // The alias until the start, the run-time name from then on.
            EXPECT_EQ(before, "shape");
            EXPECT_EQ(t->aliasName(), "shape");
            ASSERT_EQ(warned.size(), 1u) << console;
            EXPECT_TRUE(e2e::LineWith(warned[0], {"WNG", "TearDownXTask is overridden while the teardown phase is "
                                                         "disabled: task " + name + " (shape) does not run it"}))
                << console;
            t.reset();
            ExpectNothingLeft();
        });
    }
}

// While alive, no thread made with the default attributes can be created, as
// when the system has none left: each would need a stack larger than the
// address space.
class NoNewThreads {
public:
    NoNewThreads() {
        bSaved_ = ::pthread_getattr_default_np(&saved_) == 0;
        pthread_attr_t a;
        (void)::pthread_attr_init(&a);
        (void)::pthread_attr_setstacksize(&a, std::size_t{1} << 47);
        (void)::pthread_setattr_default_np(&a);
        (void)::pthread_attr_destroy(&a);
    }
    ~NoNewThreads() {
        if (!bSaved_) return;
        (void)::pthread_setattr_default_np(&saved_);
        (void)::pthread_attr_destroy(&saved_);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;

private:
    pthread_attr_t saved_{};
    bool bSaved_ = false;
};

// A start refused because the task's thread cannot be created names the
// task and the system's reason, in its logged error and in the task's own
// error; the task reads as one that never started; the life cycle stays
// failure-free, and once threads can be had again another task starts and
// runs.
TEST_F(E2eTasks, StartWithoutAThreadNamesTheTaskAndTheReason) {
    RunWithTimeLimit(kLimit, [&] {
        threads_ = e2e::ThreadCount();
        struct {
            bool bFwStarted = false, bRefused = false, bRefusedJoined = true, bRestarted = false, bJoined = false;
            bool bFwStopped = false, bFwJoined = false, bLcFree = false;
            // What the refused task reads right after its start.
            bool bStarted = true, bFailed = true, bTerminated = true, bAttached = true;
            std::optional<std::int64_t> uid = 0;
            std::shared_ptr<api::ITaskError> refusal, afterRun;
            int runs = 0;
            std::string console;
        } r;
        {
            // The console's lines are read after the run: a failure report
            // of the test itself goes to the same standard output.
            FdCapture out;
            r.bFwStarted = api::StartFramework();
            if (r.bFwStarted) {
                auto t = api::MakeTask<e2e::RunsOnce>(api::TaskConfig{}.SetExternalQueue(true));
                {
                    const NoNewThreads none;
                    r.bRefused = !t->Start();
                }
                r.refusal = t->currentError();
                r.bStarted = t->isStarted();
                r.bFailed = t->isFailed();
                r.bTerminated = t->isTerminated();
                r.bAttached = t->isAttachedToFW();
                r.uid = t->taskUID();
                r.runs = t->runs.load();
                r.bRefusedJoined = t->Join();
                // Another task, with threads to be had again, starts and runs.
                auto u = api::MakeTask<e2e::RunsOnce>(api::TaskConfig{}.SetExternalQueue(true));
                r.bRestarted = u->Start();
                r.bJoined = r.bRestarted && u->Join();
                r.runs += u->runs.load();
                r.afterRun = u->currentError();
            }
            r.bFwStopped = api::StopFramework();
            r.bFwJoined = api::JoinFramework();
            r.bLcFree = api::IsLcFailureFree();
            r.console = out.Text();
        }
        ASSERT_TRUE(r.bFwStarted) << r.console;
        EXPECT_TRUE(r.bRefused);
        // It never started, as a task whose start a failure's stop refused:
        // no UID, neither started nor failed nor ended; the refusal is its
        // error.
        EXPECT_FALSE(r.bStarted);
        EXPECT_FALSE(r.bFailed);
        EXPECT_FALSE(r.bTerminated);
        EXPECT_FALSE(r.bAttached);
        EXPECT_EQ(r.uid, std::nullopt);
        ASSERT_NE(r.refusal, nullptr) << r.console;
        const std::string msg = r.refusal->message().value_or("");
        const std::string why = std::string("its thread could not be created: ") + std::strerror(EAGAIN) + ".";
        EXPECT_NE(msg.find(why), std::string::npos) << msg;
        EXPECT_NE(msg.find(" Task XTask_"), std::string::npos) << msg;
        EXPECT_EQ(r.refusal->errorCode(), std::optional<std::int64_t>(-20274));
        EXPECT_FALSE(r.refusal->isFatalError());
        EXPECT_NE(r.console.find("ERR(-20274)"), std::string::npos) << r.console;
        EXPECT_NE(r.console.find(msg), std::string::npos) << r.console;
        // The life cycle stays in normal operation: the refusal says nothing of it.
        EXPECT_EQ(r.console.find("the life cycle is not in normal operation"), std::string::npos) << r.console;
        EXPECT_FALSE(r.bRefusedJoined);

        EXPECT_TRUE(r.bRestarted);
        EXPECT_TRUE(r.bJoined);
        EXPECT_EQ(r.runs, 1);
        EXPECT_EQ(r.afterRun, nullptr);
        EXPECT_TRUE(r.bFwStopped);
        EXPECT_TRUE(r.bFwJoined);
        EXPECT_TRUE(r.bLcFree);
        ExpectNothingLeft();
    });
}

// A task held in its run phase until released.
struct HeldInRun : api::Task {
    testsupport::HoldPoint hold;
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        hold.HoldUntilReleased();
        return false;
    }
};

// A second Start of a running task answers false with the application's
// warning at the default log levels, once, naming the task as the other
// refused starts do (its run-time name as the task reads it), whichever
// thread asks; the task runs on as it was.
TEST_F(E2eTasks, SecondStartOfARunningTaskSaysSoAtTheDefaultLevels) {
    struct Case {
        const char* name;
        bool bOtherThread;
    };
    const Case cases[] = {{"from the starting thread", false}, {"from another thread", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunWithTimeLimit(kLimit, [&] {
            threads_ = e2e::ThreadCount();
            struct {
                bool bFwStarted = false, bFirst = false, bSecond = true, bHeld = false, bStartedAfter = false;
                bool bRunningAfter = false, bJoined = false, bFwJoined = false;
                std::optional<std::int64_t> uid, uidAfter;
                std::optional<std::string> name;
                std::shared_ptr<api::ITaskError> errAfter;
                std::string console;
            } r;
            {
                FdCapture out;
                r.bFwStarted = api::StartFramework();
                if (r.bFwStarted) {
                    auto t = api::MakeTask<HeldInRun>();
                    r.bFirst = t->Start();
                    r.bHeld = r.bFirst && t->hold.WaitHeld();
                    r.uid = t->taskUID();
                    r.name = t->taskName();
                    if (c.bOtherThread) {
                        std::thread([&] { r.bSecond = t->Start(); }).join();
                    } else {
                        r.bSecond = t->Start();
                    }
                    r.bStartedAfter = t->isStarted();
                    r.bRunningAfter = t->isRunning();
                    r.uidAfter = t->taskUID();
                    r.errAfter = t->currentError();
                    t->hold.Release();
                    r.bJoined = t->Join();
                }
                (void)api::StopFramework();
                r.bFwJoined = api::JoinFramework();
                r.console = out.Text();
            }
            ASSERT_TRUE(r.bFwStarted) << r.console;
            ASSERT_TRUE(r.bFirst) << r.console;
            EXPECT_TRUE(r.bHeld);
            EXPECT_FALSE(r.bSecond);
            ASSERT_TRUE(r.name.has_value());
            EXPECT_EQ(e2e::LinesWith(r.console, {"was started already"}), 1) << r.console;
            EXPECT_TRUE(e2e::LineWith(r.console, {"WNG", "Task -> " + *r.name +
                                                             ": not started, the task was started already."}))
                << r.console;
            EXPECT_TRUE(r.bStartedAfter);
            EXPECT_TRUE(r.bRunningAfter);
            EXPECT_EQ(r.uidAfter, r.uid);
            EXPECT_EQ(r.errAfter, nullptr);
            EXPECT_TRUE(r.bJoined);
            EXPECT_TRUE(r.bFwJoined) << r.console;
            ExpectNothingLeft();
        });
    }
}

}  // namespace
}  // namespace trte
