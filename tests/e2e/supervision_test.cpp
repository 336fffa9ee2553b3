#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/fdcapture.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"

// What the life cycle makes of framework threads that are lost or stuck, of
// an application task that never ends, and the order in which application
// and framework tasks end.

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::testsupport::Eventually;
using trte::e2e::FwTaskPreparesCeasing;
using trte::e2e::gListsEntered;
using trte::e2e::gListsHeld;
using trte::e2e::HoldListsOnce;
using trte::e2e::StopLeavingTasksRunning;
using trte::testsupport::HoldPoint;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;

constexpr auto kLimit = 90s;

// A framework task's host thread: its kernel ID and task name.
struct FwThread {
    std::int64_t tid = -1;
    std::string name;
};

// The framework root's thread (bRoot_), or the thread of another framework
// task.
FwThread FindFwThread(bool bRoot_) {
    const auto mon = trte::LcMonitorImpl::_GetInstance();
    if (!mon) return {};
    const auto root = mon->_mainTLB();
    for (const auto& r : mon->_GetTLBs(false)) {
        if ((r == root) != bRoot_) continue;
        const auto t = std::dynamic_pointer_cast<trte::AbsCoreTask>(r->_taskInstance());
        const auto h = t ? t->dHThrd() : nullptr;
        if (!h || !h->nativeID()) continue;
        return {*h->nativeID(), t->dtaskName().value_or("")};
    }
    return {};
}

// Runs a signal handler on one thread of this process: the handler learns
// its thread and, while told to, holds it.
std::atomic<pthread_t> gCaught{};
std::atomic<bool> gInHandler{false};
std::atomic<bool> gHold{false};

void OnSignal(int) {
    gCaught.store(pthread_self());
    gInHandler.store(true);
    while (gHold.load()) {
        const timespec ts{0, 1000000};
        ::nanosleep(&ts, nullptr);
    }
}

// Signals thread tid_ and waits until its handler runs; answers its handle.
pthread_t Catch(std::int64_t tid_, bool bHold_) {
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR2, &sa, nullptr);
    gInHandler.store(false);
    gHold.store(bHold_);
    ::syscall(SYS_tgkill, ::getpid(), tid_, SIGUSR2);
    EXPECT_TRUE(Eventually([] { return gInHandler.load(); }, 10s));
    return gCaught.load();
}

// The sanitizers do not follow a cancelled thread's unwinding
// (pthread_cancel's forced unwind through the run time's frames): the thread
// sanitizer reports the locks released on the way as races, the address
// sanitizer's run time fails its own stack check. The lost-thread cases run
// in the plain build only.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif

// A framework thread that is cancelled while its task runs: the life cycle
// fails at once, names the task, and the stop and join still end, leaving
// nothing behind.
void LostThreadFails(bool bRoot_) {
    if (kSanitizer) GTEST_SKIP() << "thread cancellation under a sanitizer";
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        const FwThread th = FindFwThread(bRoot_);
        ASSERT_GT(th.tid, 0);
        ASSERT_EQ(::pthread_cancel(Catch(th.tid, false)), 0);
        EXPECT_TRUE(Eventually([] { return !api::IsLcFailureFree(); }, 20s));
        (void)api::StopFramework();
        EXPECT_FALSE(api::JoinFramework());
        EXPECT_FALSE(api::IsLcFailureFree());
        const auto f = api::GetLcFailure();
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->ToString().find(th.name), std::string::npos) << f->ToString();
        e2e::ExpectNothingLeft(threads);
    });
}

TEST(E2eSupervision, LostRootThreadFailsTheLifeCycle) { LostThreadFails(true); }

TEST(E2eSupervision, LostServiceThreadFailsTheLifeCycle) { LostThreadFails(false); }

// A root that lives but no longer advances is found during the run; once it
// is let go the stop and join end, with the failure. The root is held by a
// signal handler wherever the signal finds it; the thread sanitizer delivers
// a signal only at the thread's next lock or wait, so there the hold would
// land inside a framework lock, a state no stuck root of a plain run is in.
TEST(E2eSupervision, StuckRootFailsTheLifeCycle) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "signals reach a thread only at its next lock under the thread sanitizer";
#endif
    RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        const FwThread th = FindFwThread(true);
        ASSERT_GT(th.tid, 0);
        (void)Catch(th.tid, true);
        const bool bFound = Eventually([] { return !api::IsLcFailureFree(); }, 40s);
        gHold.store(false);
        EXPECT_TRUE(bFound);
        (void)api::StopFramework();
        EXPECT_FALSE(api::JoinFramework());
        EXPECT_FALSE(api::IsLcFailureFree());
        e2e::ExpectNothingLeft(threads);
    });
}

// A run callback that does not return until the test lets it go.
class Stuck : public api::Task {
public:
    using api::Task::Task;
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        hold.HoldUntilReleased();
        return false;
    }
    HoldPoint hold;
};

// The Join of a task its ended run left running answers false, and a line
// names the task and says why. Checked once the capture has ended: what a
// failed check prints is not captured.
void ExpectJoinRefused(api::Task& task_, const std::string& name_) {
    const std::vector<std::string> line{name_, "not joined, the framework is not available."};
    bool bJoined = true, bLine = false;
    std::string text;
    {
        trte::testsupport::FdCapture out;
        bJoined = task_.Join();
        bLine = Eventually([&] { return e2e::LineWith(out.Text(), line); }, 20s);
        text = out.Text();
    }
    EXPECT_FALSE(bJoined);
    EXPECT_TRUE(bLine) << text;
}

// A task the stop left running, still in its run callback after
// JoinFramework: it reads as a started task asked to stop that no longer
// runs and has not ended.
void ExpectReadsLeftRunning(const api::Task& task_) {
    EXPECT_TRUE(task_.isStarted());
    EXPECT_TRUE(task_.isStopping());
    EXPECT_FALSE(task_.isRunning());
    EXPECT_FALSE(task_.isDone());
    EXPECT_FALSE(task_.isTerminated());
    EXPECT_FALSE(task_.isFailed());
}

// The stop cannot end an application task whose run callback never returns:
// the life cycle fails and names the task. Its own failure comes first and
// alone, however long the cease lists wait for it: the framework tasks'
// cease stages, which it holds meanwhile, do not run out first.
TEST(E2eSupervision, TaskLeftRunningFailsTheLifeCycle) {
    RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        auto t = api::MakeTask<Stuck>(api::TaskConfig{}.SetAliasName("Stuck"));
        ASSERT_TRUE(t->Start());
        ASSERT_TRUE(t->hold.WaitHeld(20s));
        const auto name = t->taskName().value_or("?");
        gListsHeld = true;
        gListsEntered = false;
        trte::LcMonitorImpl::_SetStepSleepForTests(&HoldListsOnce);
        std::string printed;
        bool bFailedWhileHeld = true, bListsHeld = false, bFwJoined = true;
        {
            trte::testsupport::FdCapture out;
            EXPECT_TRUE(api::StopFramework());
            std::atomic<bool> bJoined{true};
            std::thread join([&] { bJoined = api::JoinFramework(); });
            // Past the stop's first bound the lists wait for the held task.
            const bool bHeld =
                Eventually([] { return gListsEntered.load(); }, 40s) && Eventually(FwTaskPreparesCeasing);
            if (bHeld) {
                // Each stage's bound counted from now, with a pass to spare.
                const auto limit = std::chrono::milliseconds(trte::AbsRunnable::kCeaseStageLimitMS) + 1s;
                bFailedWhileHeld = Eventually([] { return !api::IsLcFailureFree(); }, limit);
            }
            gListsHeld = false;
            join.join();
            trte::LcMonitorImpl::_SetStepSleepForTests(nullptr);
            printed = out.Text();
            bListsHeld = bHeld;
            bFwJoined = bJoined.load();
        }
        ASSERT_TRUE(bListsHeld) << printed;
        EXPECT_FALSE(bFwJoined);
        EXPECT_FALSE(bFailedWhileHeld) << printed;
        EXPECT_FALSE(api::IsLcFailureFree());
        const auto f = api::GetLcFailure();
        ASSERT_NE(f, nullptr);
        const auto record = f->ToString();
        EXPECT_NE(record.find(name), std::string::npos) << record;
        EXPECT_NE(f->errorMessage().value_or("").find(name + " did not reach its cease stages"), std::string::npos)
            << record;
        EXPECT_EQ(record.find("Further failures"), std::string::npos) << record;
        EXPECT_EQ(printed.find("expired"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Auto-generated fatal error"), std::string::npos) << printed;
        // Let go, its thread ends; the run time then joins it and cleans the
        // task up (the leak check of the address sanitizer finds nothing left
        // of it).
        t->hold.Release();
        t.reset();
        EXPECT_TRUE(Eventually([] { return trte::LcManager::_leftRunningHeld() == 0; }, 30s));
        e2e::ExpectNothingLeft(threads);
    });
}


// How a task held past the stop fails once it is let go.
enum class LateFailure { eThrow, eLogFatal, eTearDownLogFatal };

// What a task held past the stop logs once it is let go, before it fails.
const char* const kLateLines[] = {"late info", "late warning", "late error"};

// Held in its run callback until the test lets it go, then logs a line of
// each non-fatal kind and fails as told.
class LateFailing : public api::Task {
public:
    explicit LateFailing(LateFailure how_) : how(how_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        hold.HoldUntilReleased();
        api::LogInfo(kLateLines[0]);
        api::LogWarning(kLateLines[1]);
        api::LogError(kLateLines[2]);
        if (how == LateFailure::eThrow) throw std::runtime_error("late throw");
        if (how == LateFailure::eLogFatal) api::LogFatal("late fatal log");
        return false;
    }
    api::ExecCmd TearDownXTask() override {
        if (how == LateFailure::eTearDownLogFatal) api::LogFatal("late fatal log of the tear-down");
        return false;
    }
    const LateFailure how;
    HoldPoint hold;
};

// A life cycle that ends with a task for each of hows_ (tasks_, names_ its
// names) left running, held in its run callback: the cease lists' wait is
// held until the framework tasks prepare to cease, then its bound runs out at
// once.
void RunLeavingRunning(const std::vector<LateFailure>& hows_, std::vector<std::shared_ptr<LateFailing>>& tasks_,
                       std::vector<std::string>& names_) {
    ASSERT_TRUE(api::StartFramework());
    for (const LateFailure how : hows_) {
        tasks_.push_back(api::MakeTask<LateFailing>(api::TaskConfig{}.SetTeardownPhase(true), how));
        ASSERT_TRUE(tasks_.back()->Start());
    }
    for (const auto& t : tasks_) {
        ASSERT_TRUE(t->hold.WaitHeld(20s));
        names_.push_back(t->taskName().value_or("?"));
    }
    ASSERT_TRUE(StopLeavingTasksRunning());
}

// Tasks the stop left running (held past both of its bounds) fail once the
// next life cycle runs: by a throw, a LogFatal, or a LogFatal in the
// tear-down the run time then gives them. The running life cycle stays
// failure-free and its own task ends as it would; each line of such a task,
// its failure and the info, warning and error lines before it, names the
// task as one of an ended life cycle, never by its bare name, which a task
// of the running life cycle may have. Between the two and while the next one
// runs, the join of a task still left running answers false at once and
// says why.
TEST(E2eSupervision, TasksLeftRunningFailNoLaterLifeCycle) {
    struct Case {
        const char* name;
        LateFailure how;
        const char* said;
    };
    const Case cases[] = {
        {"a throw in its run callback", LateFailure::eThrow, "late throw"},
        {"a LogFatal in its run callback", LateFailure::eLogFatal, "late fatal log"},
        {"a LogFatal in its tear-down", LateFailure::eTearDownLogFatal, "late fatal log of the tear-down"},
    };
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        std::vector<LateFailure> hows;
        for (const auto& c : cases) hows.push_back(c.how);
        std::vector<std::shared_ptr<LateFailing>> olds;
        std::vector<std::string> names;
        ASSERT_NO_FATAL_FAILURE(RunLeavingRunning(hows, olds, names));
        ExpectJoinRefused(*olds.front(), names.front());
        ExpectReadsLeftRunning(*olds.front());

        ASSERT_TRUE(api::StartFramework());
        auto own = api::MakeTask<Stuck>(api::TaskConfig{});
        ASSERT_TRUE(own->Start());
        ASSERT_TRUE(own->hold.WaitHeld(20s));
        const std::string ownName = own->taskName().value_or("?");
        ExpectJoinRefused(*olds.back(), names.back());
        ExpectReadsLeftRunning(*olds.back());
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            const std::string ended = "[" + names[i] + " of an ended life cycle]";
            std::vector<std::vector<std::string>> lines{
                {ended, "The task failed; the running life cycle goes on: ", cases[i].said}};
            for (const char* said : kLateLines) lines.push_back({ended, said});
            bool bEnded = false, bFree = false, bSaid = false;
            std::string text;
            {
                trte::testsupport::FdCapture out;
                olds[i]->hold.Release();
                // Its thread ends, and the run time cleans the task up.
                bEnded = Eventually([&] { return trte::LcManager::_leftRunningHeld() == std::size(cases) - 1 - i; },
                                    30s);
                bFree = api::IsLcFailureFree();
                bSaid = Eventually(
                    [&] {
                        const std::string t = out.Text();
                        return std::all_of(lines.begin(), lines.end(),
                                           [&](const auto& parts_) { return e2e::LineWith(t, parts_); });
                    },
                    20s);
                text = out.Text();
            }
            EXPECT_TRUE(bEnded);
            EXPECT_TRUE(bFree) << text;
            EXPECT_TRUE(bSaid) << text;
            for (const std::string& bare : {names[i], ownName}) {
                for (const char* end : {"]", ":"}) {
                    EXPECT_FALSE(e2e::LineWith(text, {"[" + bare + end, cases[i].said})) << text;
                    for (const char* said : kLateLines) EXPECT_FALSE(e2e::LineWith(text, {"[" + bare + end, said})) << text;
                }
            }
            EXPECT_EQ(text.find("LcFailure"), std::string::npos) << text;
        }
        EXPECT_TRUE(own->isRunning());
        own->hold.Release();
        EXPECT_TRUE(own->Join());
        EXPECT_TRUE(own->isDone());
        EXPECT_FALSE(own->isFailed());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
        olds.clear();
        own.reset();
        e2e::ExpectNothingLeft(threads);
    });
}

// Held in its run callback until the test lets it go, then sends to the
// task UID it was given once and keeps the answer.
class LateSender : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        hold.HoldUntilReleased();
        answer = api::SendMessage(to.load(), 1);
        bSent = true;
        return false;
    }
    HoldPoint hold;
    std::atomic<std::int64_t> to{0}, answer{-1};
    std::atomic<bool> bSent{false};
};

struct TakesMessages : api::Task {
    api::ExecCmd ProcessExternalMessage(const api::Message&) override { return true; }
};

// A task the stop left running sends, once let go, to a task of the next
// life cycle from its own callback: the send answers 0 and its line says
// that the sender's life cycle has ended, not that no task sends.
TEST(E2eSupervision, TaskLeftRunningSendsNothingToALaterLifeCycle) {
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        auto old = api::MakeTask<LateSender>(api::TaskConfig{});
        ASSERT_TRUE(old->Start());
        ASSERT_TRUE(old->hold.WaitHeld(20s));
        const std::string name = old->taskName().value_or("?");
        ASSERT_TRUE(StopLeavingTasksRunning());

        ASSERT_TRUE(api::StartFramework());
        auto rx = api::MakeTask<TakesMessages>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true));
        ASSERT_TRUE(rx->Start());
        ASSERT_TRUE(rx->taskUID());
        old->to = *rx->taskUID();
        const std::vector<std::string> line{"Message request: not sent, the sending task " + name,
                                            "is of a life cycle that has ended"};
        bool bSent = false, bSaid = false;
        std::string text;
        {
            trte::testsupport::FdCapture out;
            old->hold.Release();
            bSent = Eventually([&] { return old->bSent.load(); }, 20s);
            bSaid = Eventually([&] { return e2e::LineWith(out.Text(), line); }, 20s);
            EXPECT_TRUE(Eventually([] { return trte::LcManager::_leftRunningHeld() == 0; }, 30s));
            text = out.Text();
        }
        ASSERT_TRUE(bSent);
        EXPECT_EQ(old->answer.load(), 0);
        EXPECT_TRUE(bSaid) << text;
        EXPECT_EQ(text.find("no task's thread"), std::string::npos) << text;
        EXPECT_TRUE(api::IsLcFailureFree()) << text;
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        old.reset();
        rx.reset();
        e2e::ExpectNothingLeft(threads);
    });
}

// The held task the start hook lets go at its point of the start; the hook
// waits there until the task has ended.
using SetupPoint = trte::LcManager::ESetupPoint;
std::atomic<LateFailing*> gLetGo{nullptr};
std::atomic<int> gLetGoAt{-1};
std::atomic<bool> gEndedInStart{false};
void LetGoAt(SetupPoint point_) {
    if (static_cast<int>(point_) != gLetGoAt.load()) return;
    LateFailing* t = gLetGo.exchange(nullptr);
    if (t == nullptr) return;
    t->hold.Release();
    gEndedInStart = Eventually([t] { return t->isTerminated(); }, 20s);
}

// Tasks the stop left running fail while a later StartFramework runs, at
// each point of its start (the manager registered, no log manager yet, the
// root running, right before the run is published) and right before it: the
// start is not failed by them, nor is any later one; each failure is said in
// the line that names the task as one of an ended life cycle, and no other
// fatal line is printed.
TEST(E2eSupervision, TasksLeftRunningFailNoLaterStart) {
    struct Case {
        const char* name;
        LateFailure how;
        int at;  // a SetupPoint, or -1: right before the start
    };
    std::vector<Case> cases;
    for (const int at : {-1, int(SetupPoint::eRegistered), int(SetupPoint::eBegin), int(SetupPoint::eBoosted),
                         int(SetupPoint::ePublish)}) {
        cases.push_back({"a throw", LateFailure::eThrow, at});
        cases.push_back({"a LogFatal", LateFailure::eLogFatal, at});
        cases.push_back({"a LogFatal in its tear-down", LateFailure::eTearDownLogFatal, at});
    }
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        std::vector<LateFailure> hows;
        for (const auto& c : cases) hows.push_back(c.how);
        std::vector<std::shared_ptr<LateFailing>> olds;
        std::vector<std::string> names;
        ASSERT_NO_FATAL_FAILURE(RunLeavingRunning(hows, olds, names));
        trte::LcManager::_SetSetupHookForTests(&LetGoAt);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(std::string(c.name) + " at point " + std::to_string(c.at));
            const std::vector<std::string> said{"[" + names[i] + " of an ended life cycle]",
                                                "The task failed; the running life cycle goes on: "};
            bool bStarted = false, bEnded = false, bFree = false, bOwn = false, bJoined = false;
            std::string text;
            {
                trte::testsupport::FdCapture out;
                if (c.at < 0) {
                    olds[i]->hold.Release();
                    bEnded = Eventually([&] { return e2e::LineWith(out.Text(), said); }, 20s);
                } else {
                    gEndedInStart = false;
                    gLetGoAt = c.at;
                    gLetGo = olds[i].get();
                }
                bStarted = api::StartFramework();
                if (c.at >= 0) bEnded = gLetGo.exchange(nullptr) == nullptr && gEndedInStart.load();
                bFree = api::IsLcFailureFree();
                if (bStarted) {
                    auto own = api::MakeTask<e2e::RunsOnce>();
                    bOwn = own->Start() && own->Join(30s) && own->runs.load() == 1;
                    EXPECT_TRUE(api::StopFramework());
                    bJoined = api::JoinFramework();
                }
                text = out.Text();
            }
            EXPECT_TRUE(bStarted) << text;
            EXPECT_TRUE(bEnded) << text;
            EXPECT_TRUE(e2e::LineWith(text, said)) << text;
            EXPECT_TRUE(bFree) << text;
            EXPECT_TRUE(bOwn) << text;
            EXPECT_TRUE(bJoined) << text;
            EXPECT_EQ(text.find("LcFailure"), std::string::npos) << text;
            // No fatal line but that one, and that one once.
            int n = 0;
            std::istringstream in(text);
            for (std::string l; std::getline(in, l);) {
                if (l.find("FTL") == std::string::npos) continue;
                EXPECT_NE(l.find(" of an ended life cycle]"), std::string::npos) << l;
                ++n;
            }
            EXPECT_EQ(n, 1) << text;
        }
        trte::LcManager::_SetSetupHookForTests(nullptr);
        // Their threads have ended: the run time cleans the tasks up.
        EXPECT_TRUE(Eventually([] { return trte::LcManager::_leftRunningHeld() == 0; }, 30s));
        // Nothing is left that a later start would stumble on.
        ASSERT_TRUE(api::StartFramework());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        olds.clear();
        e2e::ExpectNothingLeft(threads);
    });
}

// Ten tasks whose run callbacks do not return: the life cycle fails and names
// a task. Still held after the join, each reads as asked to stop, not
// running, and a task's join without a limit answers false at once and says
// why; let go, each task reads as one that ended by itself, and its join
// answers true.
TEST(E2eSupervision, TasksLeftRunningReadDoneOnceTheyReturn) {
    RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        std::vector<std::shared_ptr<Stuck>> ts;
        std::vector<std::string> names;
        for (int i = 0; i < 10; ++i) {
            ts.push_back(api::MakeTask<Stuck>(api::TaskConfig{}.SetAliasName("Stuck" + std::to_string(i))));
            ASSERT_TRUE(ts.back()->Start());
        }
        for (const auto& t : ts) {
            ASSERT_TRUE(t->hold.WaitHeld(20s));
            names.push_back(t->taskName().value_or("?"));
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_FALSE(api::JoinFramework());
        EXPECT_FALSE(api::IsLcFailureFree());
        const auto f = api::GetLcFailure();
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                                [&](const std::string& n_) { return f->ToString().find(n_) != std::string::npos; }))
            << f->ToString();
        ExpectJoinRefused(*ts.front(), names.front());
        for (const auto& t : ts) ExpectReadsLeftRunning(*t);
        // Let go, their threads end; the run time then joins them and cleans
        // the tasks up (the leak check of the address sanitizer finds nothing
        // left of them).
        for (const auto& t : ts) t->hold.Release();
        EXPECT_TRUE(Eventually([] { return trte::LcManager::_leftRunningHeld() == 0; }, 30s));
        for (std::size_t i = 0; i < ts.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const auto& t = ts[i];
            EXPECT_TRUE(t->Join());
            EXPECT_TRUE(t->isDone());
            EXPECT_TRUE(t->isTerminated());
            EXPECT_FALSE(t->isStopping());
            EXPECT_FALSE(t->isFailed());
        }
        ts.clear();
        e2e::ExpectNothingLeft(threads);
    });
}

// Sends and logs until its process ends, whatever the stop asks.
class EndlessSender : public api::Task {
public:
    explicit EndlessSender(std::int64_t to_) : to(to_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        for (std::int64_t n = 0;; ++n) {
            (void)SendMessage(to, 1);
            if (n % 64 == 0) api::LogInfo("still sending");
            if (n == 256) bSending = true;
        }
    }
    const std::int64_t to;
    std::atomic<bool> bSending{false};
};

// A process may end while the run time still runs, a task sending and
// logging: the static clean-up at its exit leaves it nothing destroyed to
// use, and the process exits with its own status. Each round is a process of
// its own, whose exit code tells. The receiver is held, so no thread has
// ended unjoined at the exit. A sender without an external queue reads the
// message header's default environment on every send.
TEST(E2eSupervision, ProcessExitsWhileTasksStillSend) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        bool bSenderQueue;
    };
    for (const Case c : {Case{"queued sender", true}, Case{"sender without a queue", false}}) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 5; ++round) {
            EXPECT_EXIT(
                {
                    // Its refused sends are logged, to no sink.
                    if (api::ConfigureRtePolicy({api::ERtePolicyID::eDisableLogRDConsoleSink}) == nullptr ||
                        !api::StartFramework())
                        std::_Exit(2);
                    auto rx = api::MakeTask<Stuck>(api::TaskConfig{}.SetExternalQueue(true));
                    if (!rx->Start() || !rx->taskUID() || !rx->hold.WaitHeld(20s)) std::_Exit(3);
                    auto tx = api::MakeTask<EndlessSender>(api::TaskConfig{}.SetExternalQueue(c.bSenderQueue),
                                                           *rx->taskUID());
                    if (!tx->Start() || !Eventually([&] { return tx->bSending.load(); }, 20s)) std::_Exit(4);
                    std::exit(0);
                },
                ::testing::ExitedWithCode(0), "")
                << "round " << round;
        }
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// A tear-down that takes its time: for a few seconds it watches whether any
// of the framework's threads ends meanwhile.
class SlowTeardown : public api::Task {
public:
    explicit SlowTeardown(std::set<std::string> fw_) : fw(std::move(fw_)) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        std::lock_guard lk(m);
        bRunning = true;
        cv.notify_all();
        return true;
    }
    api::ExecCmd TearDownXTask() override {
        (void)Eventually(
            [&] {
                const auto now = e2e::ThreadIDs();
                std::vector<std::string> gone;
                std::set_difference(fw.begin(), fw.end(), now.begin(), now.end(), std::back_inserter(gone));
                nGone = gone.size();
                return !gone.empty();
            },
            2s);
        bTornDown = true;
        return false;
    }
    const std::set<std::string> fw;
    std::mutex m;
    std::condition_variable cv;
    bool bRunning = false;
    std::atomic<std::size_t> nGone{0};
    std::atomic<bool> bTornDown{false};
};

// The framework's tasks outlast an application task's tear-down, however
// long it takes: none of their threads ends while it runs. The dispatcher is
// the exception: it takes no message once the stop has begun, and ends.
TEST(E2eSupervision, FrameworkThreadsOutlastAppTeardown) {
    RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        const auto before = e2e::ThreadIDs();
        ASSERT_TRUE(api::StartFramework());
        std::set<std::string> fw;
        {
            const auto now = e2e::ThreadIDs();
            std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(fw, fw.end()));
            const auto disp = e2e::DispatcherThreadID();
            ASSERT_TRUE(disp);
            EXPECT_EQ(fw.erase(std::to_string(*disp)), 1u);
        }
        auto t = api::MakeTask<SlowTeardown>(api::TaskConfig{}.SetRunPhaseFrequencyMS(5).SetTeardownPhase(true), fw);
        ASSERT_TRUE(t->Start());
        {
            std::unique_lock lk(t->m);
            ASSERT_TRUE(t->cv.wait_for(lk, 20s, [&] { return t->bRunning; }));
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
        EXPECT_TRUE(t->bTornDown.load());
        EXPECT_EQ(t->nGone.load(), 0u) << "framework threads ended during the tear-down";
        t.reset();
        e2e::ExpectNothingLeft(threads);
    });
}

}  // namespace
