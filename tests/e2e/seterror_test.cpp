/*
 * Drives the error setters of a task from places where they must be refused, and checks both the
 * false answer and the logged line that explains it. A helper task waits at a hold point in its
 * run callback, so each test decides when its thread goes on. The first test calls the setters
 * from outside while the task is held; the second lets the task call them itself, once during a
 * stalled stop and once after the join has returned. Console output is captured around each step
 * and compared after the capture has ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::testsupport::Eventually;
using trte::testsupport::FdCapture;
using trte::testsupport::HoldPoint;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;
// Outer bound for a whole test body; it has to stay above the 40 s wait for the stop in the second
// test.
constexpr std::chrono::seconds kLimit{120};

// Held in its run callback until the test lets it go, then sets its error
// as the case asks; the answer is kept.
class SetsWhenLetGo : public api::Task {
public:
    using api::Task::Task;
    // The answer is stored before bDone, so a test that sees bDone true also reads the final bSet.
    // With no function in set, bSet stays true.
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        hold.HoldUntilReleased();
        bSet = set ? set(*this) : true;
        bDone = true;
        return false;
    }
    // Assign this before Start, because the task's thread reads it without a lock.
    std::function<bool(api::Task&)> set;
    HoldPoint hold;
    // bSet begins as true so that a false seen later can only come from a setter that ran and was
    // refused.
    std::atomic<bool> bSet{true}, bDone{false};
};

// The error setters and ClearCurrentError from a thread other than the
// task's own (this one, and a plain thread) answer false; in a run the line
// names the task as the run time's other lines do, and says when it has not
// been started. While no framework runs, nothing is said.
TEST(E2eSetError, FromAnotherThreadNamesTheTaskAndSaysWhy) {
    RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        // Made while no framework runs and used again inside the run below, where it serves as the
        // task that was made earlier and not started.
        auto before = api::MakeTask<SetsWhenLetGo>(api::TaskConfig{}.SetAliasName("Before"));
        {
            // Vanilla logging writes at once.
            bool bSet = true;
            std::string text;
            {
                FdCapture out;
                bSet = before->SetError("no framework");
                text = out.Text();
            }
            EXPECT_FALSE(bSet);
            EXPECT_EQ(text.find("-20005"), std::string::npos) << text;
            EXPECT_EQ(text.find("set its error"), std::string::npos) << text;
        }
        ASSERT_TRUE(api::StartFramework());
        auto unstarted = api::MakeTask<SetsWhenLetGo>(api::TaskConfig{}.SetAliasName("Unstarted"));
        auto running = api::MakeTask<SetsWhenLetGo>(api::TaskConfig{}.SetAliasName("Running"));
        ASSERT_TRUE(running->Start());
        ASSERT_TRUE(running->hold.WaitHeld());
        // A started task is expected under its task name with the alias in brackets, while the
        // unstarted ones appear in the expected lines by alias alone, as in "Task Before".
        const std::string runName = running->taskName().value_or("?") + " (Running)";
        struct Case {
            const char* name;
            std::function<bool()> set;
            std::string line;
            // Default for the rows that set an error; the two clearing rows override it with their
            // own code.
            const char* code = "ERR(-20005)";
        };
        // Joining before the return makes the write to b visible here and keeps the captured
        // references alive for the thread.
        const auto onPlainThread = [](std::function<bool()> f_) {
            bool b = true;
            std::thread([&] { b = f_(); }).join();
            return b;
        };
        const std::string clearLine = "Only task " + runName + " itself can clear its current error.";
        const Case cases[] = {
            {"made before the run, not started", [&] { return before->SetError("a"); },
             "Only task Before itself can set its error, and it has not been started."},
            {"made in the run, not started, fatal", [&] { return unstarted->SetFatalErrorEC("b", 3); },
             "Only task Unstarted itself can set its fatal error, and it has not been started."},
            {"running", [&] { return running->SetErrorEC("c", 4); },
             "Only task " + runName + " itself can set its error."},
            {"running, fatal", [&] { return running->SetFatalError("d"); },
             "Only task " + runName + " itself can set its fatal error."},
            {"running, from a plain thread", [&] { return onPlainThread([&] { return running->SetError("e"); }); },
             "Only task " + runName + " itself can set its error."},
            {"clear, running", [&] { return running->ClearCurrentError(); }, clearLine, "ERR(-20004)"},
            {"clear, running, from a plain thread",
             [&] { return onPlainThread([&] { return running->ClearCurrentError(); }); }, clearLine, "ERR(-20004)"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            bool bSet = true, bLine = false;
            std::string text;
            {
                FdCapture out;
                bSet = c.set();
                // In a run the line may reach the output after the call has returned, so it is
                // polled for, unlike the immediate read before the start.
                bLine = Eventually([&] { return e2e::LineWith(out.Text(), {c.code, c.line}); });
                text = out.Text();
            }
            EXPECT_FALSE(bSet);
            EXPECT_TRUE(bLine) << text;
            EXPECT_EQ(text.find("None"), std::string::npos) << text;
        }
        // The refused calls must have left no error on the task. This is checked while it is still
        // held, before its own thread goes on.
        EXPECT_TRUE(running->isErrorFree());
        // The release has to come before the join, since the callback cannot return while it is
        // held.
        running->hold.Release();
        EXPECT_TRUE(running->Join());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        e2e::ExpectNothingLeft(threads);
    });
}

// On its own thread, a task the stop no longer waits for (held past the
// stop's first bound, or let go of and set between two runs) is refused
// with false and a warning that names it and says why.
TEST(E2eSetError, OnItsOwnThreadOnceTheStopNoLongerWaitsForIt) {
    struct Case {
        const char* name;
        std::function<bool(api::Task&)> set;
        const char* what;
    };
    const Case cases[] = {
        {"past the stop's first bound", [](api::Task& t_) { return t_.SetError("past"); }, "error"},
        {"let go of, between two runs", [](api::Task& t_) { return t_.SetFatalErrorEC("between", 9); },
         "fatal error"},
    };
    // Declared outside the timed body because the tasks are still used after it: their threads may
    // outlast the framework's join.
    std::vector<std::shared_ptr<SetsWhenLetGo>> tasks;
    std::vector<std::string> names;
    std::string during, between;
    // Both start at the value that fails the checks below, so a step that was skipped cannot pass
    // unnoticed.
    bool bHeld = false, bJoined = true;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(api::StartFramework());
        for (const auto& c : cases) {
            tasks.push_back(api::MakeTask<SetsWhenLetGo>());
            tasks.back()->set = c.set;
            ASSERT_TRUE(tasks.back()->Start());
            ASSERT_TRUE(tasks.back()->hold.WaitHeld());
            names.push_back(tasks.back()->taskName().value_or("?") + " (" + tasks.back()->aliasName().value_or("?") +
                            ")");
        }
        // The flags are set before the hook is installed, so the monitor's first call to it
        // already finds them in place.
        e2e::gListsHeld = true;
        e2e::gListsEntered = false;
        trte::LcMonitorImpl::_SetStepSleepForTests(&e2e::HoldListsOnce);
        {
            FdCapture out;
            EXPECT_TRUE(api::StopFramework());
            // The join blocks while the lists are held, so it runs on a thread of its own and
            // leaves this one free to release the first task.
            std::thread join([&] { bJoined = api::JoinFramework(); });
            bHeld = Eventually([] { return e2e::gListsEntered.load(); }, 40s) && Eventually(e2e::FwTaskPreparesCeasing);
            // Past the first bound the lists wait for the held tasks.
            tasks[0]->hold.Release();
            (void)Eventually([&] { return tasks[0]->bDone.load(); });
            // Cleared only after the first task has had time to call its setter, so that call
            // falls within the stop. It must come before join.join(), which would otherwise wait
            // for lists that are still held.
            e2e::gListsHeld = false;
            join.join();
            trte::LcMonitorImpl::_SetStepSleepForTests(nullptr);
            during = out.Text();
        }
        {
            FdCapture out;
            // The second task is let go only now, after JoinFramework has returned and before any
            // new start, which puts its setter call between two runs.
            tasks[1]->hold.Release();
            (void)Eventually([&] { return tasks[1]->bDone.load(); });
            between = out.Text();
        }
    });
    // A failed ASSERT inside the lambda leaves just the lambda. Without this check the loop below
    // could index tasks and names that were not filled, for example one entry for two cases.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(bHeld) << during;
    // The second task was still held during the join, so the join must report that not everything
    // ended.
    EXPECT_FALSE(bJoined);
    // Same order as cases: index 0 is the output during the stop, index 1 the output after the
    // join.
    const std::string* const texts[] = {&during, &between};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(tasks[i]->bDone.load());
        EXPECT_FALSE(tasks[i]->bSet.load());
        EXPECT_TRUE(e2e::LineWith(*texts[i], {"Task " + names[i] + " can no longer set its " + cases[i].what +
                                              ": the framework's stop no longer waits for it."}))
            << *texts[i];
        // That wording belongs to calls from a foreign thread; here the task calls on its own
        // thread, so the reason given must be the other one.
        EXPECT_EQ(texts[i]->find("itself can set"), std::string::npos) << *texts[i];
    }
    // Their threads end; the run time joins them.
    EXPECT_TRUE(Eventually([] { return trte::LcManager::_leftRunningHeld() == 0; }, 30s));
}

}  // namespace
