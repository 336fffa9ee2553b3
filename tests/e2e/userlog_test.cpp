#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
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
#include "trte/rfw/fwssys/fwcore/logging/logmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logmngrdata.hpp"

// What the console shows of the application's own warnings and errors in a
// framework run at the default log levels, by the kind of thread that logs.

namespace trte {
namespace {

namespace api = tavrinrte::api;
using testsupport::FdCapture;
using testsupport::RunWithTimeLimit;
constexpr std::chrono::seconds kLimit{60};

// Logs one warning and one error from its run callback.
struct Logger : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        api::LogWarning("task-w1");
        api::LogError("task-e1");
        return false;
    }
};

struct Seen {
    std::string console;
    int threads = 0;
    bool bStarted = false, bStopped = false, bJoined = false, bTaskRan = false;
};

// One framework run whose console output is kept: the main thread, an
// application task and a plain thread of the application each log.
Seen RunAndLog() {
    Seen s;
    s.threads = e2e::ThreadCount();
    FdCapture out;
    s.bStarted = api::StartFramework();
    if (!s.bStarted) return s;
    api::LogWarning("main-w1");
    api::LogError("main-e1");
    api::LogError("main-e2");
    const auto t = api::MakeTask<Logger>();
    s.bTaskRan = t && t->Start() && t->Join() && t->isDone();
    std::thread plain([] {
        api::LogWarning("plain-w1");
        api::LogError("plain-e1");
    });
    plain.join();
    s.bStopped = api::StopFramework();
    s.bJoined = api::JoinFramework();
    s.console = out.Text();
    return s;
}

// Every warning and every error reaches the console, whichever thread logs
// it: an error is no quieter than a warning.
TEST(E2eUserLog, ErrorsAndWarningsOfEveryThreadAreShown) {
    RunWithTimeLimit(kLimit, [] {
        const Seen s = RunAndLog();
        ASSERT_TRUE(s.bStarted);
        EXPECT_TRUE(s.bTaskRan);
        EXPECT_TRUE(s.bStopped);
        EXPECT_TRUE(s.bJoined);
        for (const char* line : {"main-w1", "main-e1", "main-e2", "task-w1", "task-e1",
                                 "plain-w1", "plain-e1"}) {
            EXPECT_NE(s.console.find(line), std::string::npos) << line << " missing in:\n" << s.console;
        }
        e2e::ExpectNothingLeft(s.threads);
    });
}

// Logs an info, a warning and an error line from its run callback.
struct ThreeLines : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        api::LogInfo("named-task-i");
        api::LogWarning("named-task-w");
        api::LogError("named-task-e");
        return false;
    }
};

// The name in the header of a console line: the last bracketed part before
// the message, which follows the header after a space.
std::string NameOf(const std::string& line_) {
    const auto end = line_.find("] ");
    if (end == std::string::npos) return {};
    const auto begin = line_.rfind('[', end);
    return begin == std::string::npos ? std::string() : line_.substr(begin + 1, end - begin - 1);
}

// Every console line whose text holds marker_, with its header's name.
std::vector<std::pair<std::string, std::string>> LinesOf(const std::string& console_, const std::string& marker_) {
    std::vector<std::pair<std::string, std::string>> res;
    std::istringstream in(console_);
    for (std::string l; std::getline(in, l);) {
        if (l.find(marker_) != std::string::npos) res.emplace_back(NameOf(l), l);
    }
    return res;
}

// One thread, one name: the info, warning and error lines of a plain thread
// carry the thread's own name, those of a task the task's name.
TEST(E2eUserLog, EveryLineOfAThreadCarriesItsOneName) {
    RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        std::string console;
        std::string taskName;
        bool bRun = false;
        {
            FdCapture out;
            if (api::StartFramework()) {
                const auto t = api::MakeTask<ThreeLines>(api::TaskConfig{}.SetAliasName("probetask"));
                bRun = t && t->Start() && t->Join();
                if (t) taskName = t->taskName().value_or("");
                std::thread plain([] {
                    (void)::pthread_setname_np(::pthread_self(), "logprobe");
                    api::LogInfo("plain-thread-i");
                    api::LogWarning("plain-thread-w");
                    api::LogError("plain-thread-e");
                    api::LogInfo("plain-thread-i2");
                });
                plain.join();
                bRun = api::StopFramework() && bRun;
                bRun = api::JoinFramework() && bRun;
            }
            console = out.Text();
        }
        EXPECT_TRUE(bRun) << console;
        ASSERT_FALSE(taskName.empty());
        struct Case {
            const char* marker;
            std::string name;
            std::size_t lines;
        };
        for (const Case& c : {Case{"plain-thread-", "logprobe", 4}, Case{"named-task-", taskName, 3}}) {
            SCOPED_TRACE(c.marker);
            const auto lines = LinesOf(console, c.marker);
            EXPECT_EQ(lines.size(), c.lines) << console;
            for (const auto& [name, line] : lines) EXPECT_EQ(name, c.name) << line;
        }
        e2e::ExpectNothingLeft(threads);
    });
}

// A run with the framework's warnings shown, where a task and plain threads
// log: naming the run time's own tasks and threads warns of nothing.
TEST(E2eUserLog, NamingTasksAndThreadsWarnsOfNothing) {
    RunWithTimeLimit(kLimit, [] {
        const int threads = e2e::ThreadCount();
        std::string console;
        bool bRun = false;
        {
            FdCapture out;
            if (api::StartFramework({"--fw-log-level", "warning"})) {
                const auto t = api::MakeTask<Logger>();
                bRun = t && t->Start() && t->Join();
                std::thread([] { api::LogError("plain-e1"); }).join();
                bRun = api::StopFramework() && bRun;
                bRun = api::JoinFramework() && bRun;
            }
            console = out.Text();
        }
        EXPECT_TRUE(bRun) << console;
        EXPECT_NE(console.find("plain-e1"), std::string::npos) << console;
        EXPECT_EQ(console.find("already holds the task name"), std::string::npos) << console;
        e2e::ExpectNothingLeft(threads);
    });
}

// Where a line is held while the run is joined: as its request reaches the
// log manager, or as the manager hands its line on for delivery.
enum class EHeldAt { eRequest, ePrint };
std::atomic<EHeldAt> gHeldAt{EHeldAt::eRequest};
testsupport::HoldPoint* gHold = nullptr;  // the case's, while it runs
thread_local bool tToHold = false;       // the case's logging thread, until held

void HoldHere(EHeldAt at_) {
    if (!tToHold || gHeldAt.load() != at_) return;
    tToHold = false;
    (void)gHold->Hold(std::chrono::seconds(50));
}
void HoldRequest() { HoldHere(EHeldAt::eRequest); }
bool HoldPrint(const LMPrintEntry&) {
    HoldHere(EHeldAt::ePrint);
    return true;
}

// Held in its run callback until the test lets it go, then logs as its case
// says on its own thread, held at the case's point.
class LogsWhenLetGo : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        hold.HoldUntilReleased();
        tToHold = true;
        (*log.load())();
        return false;
    }
    testsupport::HoldPoint hold;
    std::atomic<const std::function<void()>*> log{nullptr};
};

// A line logged while the log manager is taken down goes through vanilla
// logging whole, or reaches its sinks whole, once. Held as its request reaches
// the manager or as its line is handed on, it is let go once the run has been
// joined; one of a task an ended life cycle left (whose error item enters the
// manager's history) is let go once the next run's manager has been withdrawn,
// while the join goes on to clean its data up.
TEST(E2eUserLog, LineLoggedWhileTheLogManagerIsTakenDownIsPrinted) {
    struct Case {
        const char* name;
        EHeldAt at;
        bool bEndedLc;  // logged by a task an ended life cycle left, else by a plain thread
        std::function<void()> log;
        std::string kind;
        std::string text;
    };
    const Case cases[] = {
        {"a warning held as it reaches the log manager", EHeldAt::eRequest, false,
         [] { api::LogWarning("held-request-w1"); }, "XWNG", "held-request-w1"},
        {"an error held as it reaches the log manager", EHeldAt::eRequest, false,
         [] { api::LogError("held-request-e1"); }, "XERR", "held-request-e1"},
        {"a warning held as its line is handed on", EHeldAt::ePrint, false, [] { api::LogWarning("held-print-w1"); },
         "XWNG", "held-print-w1"},
        {"an error of a task an ended life cycle left, held as its line is handed on", EHeldAt::ePrint, true,
         [] { api::LogError("held-ended-e1"); }, "XERR", "held-ended-e1"},
        {"a fatal error of such a task, held as its line is handed on", EHeldAt::ePrint, true,
         [] { api::LogFatal("held-ended-f1"); }, "XFTL", "held-ended-f1"},
        {"an error of such a task, held as it reaches the log manager", EHeldAt::eRequest, true,
         [] { api::LogError("held-ended-e2"); }, "XERR", "held-ended-e2"},
    };
    // One task for each case of a task an ended life cycle left.
    std::vector<std::shared_ptr<LogsWhenLetGo>> left;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(api::StartFramework());
        for (const auto& c : cases) {
            if (!c.bEndedLc) continue;
            left.push_back(api::MakeTask<LogsWhenLetGo>());
            left.back()->log = &c.log;
            ASSERT_TRUE(left.back()->Start());
            ASSERT_TRUE(left.back()->hold.WaitHeld());
        }
        ASSERT_TRUE(e2e::StopLeavingTasksRunning());
    });
    ASSERT_FALSE(HasFatalFailure());
    LogMngr::_SetRequestHookForTests(&HoldRequest);
    (void)lmprint::SetPrintHook(&HoldPrint);
    std::size_t nextLeft = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunWithTimeLimit(kLimit, [&] {
            const int threads = e2e::ThreadCount();
            testsupport::HoldPoint hold;
            gHold = &hold;
            gHeldAt = c.at;
            bool bStarted = false, bHeld = false, bJoined = false, bWithdrawn = true, bNext = false;
            std::string console;
            {
                FdCapture out;
                bStarted = api::StartFramework();
                std::thread logger;
                if (c.bEndedLc) {
                    left[nextLeft++]->hold.Release();
                } else {
                    logger = std::thread([&] {
                        tToHold = true;
                        c.log();
                        tToHold = false;
                    });
                }
                bHeld = hold.WaitHeld();
                (void)api::StopFramework();
                if (c.bEndedLc) {
                    std::thread join([&] { bJoined = api::JoinFramework(); });
                    bWithdrawn = testsupport::Eventually([] { return !AbsLogMngr::GetInstance(); });
                    hold.Release();
                    join.join();
                } else {
                    bJoined = api::JoinFramework();
                    hold.Release();
                    logger.join();
                }
                // Its line is said before its thread ends.
                if (c.bEndedLc) (void)testsupport::Eventually([&] { return e2e::Occurrences(out.Text(), c.text) > 0; });
                console = out.Text();
                bNext = api::StartFramework() && api::StopFramework() && api::JoinFramework();
            }
            gHold = nullptr;
            EXPECT_TRUE(bStarted);
            EXPECT_TRUE(bHeld);
            EXPECT_TRUE(bWithdrawn);
            EXPECT_TRUE(bJoined);
            EXPECT_TRUE(bNext);
            // Printed once, its kind with it.
            EXPECT_EQ(e2e::Occurrences(console, c.text), 1) << console;
            EXPECT_TRUE(e2e::LineWith(console, {c.kind, c.text})) << console;
            e2e::ExpectNothingLeft(threads);
        });
    }
    (void)lmprint::SetPrintHook(nullptr);
    LogMngr::_SetRequestHookForTests(nullptr);
    // Their threads end, and the run time cleans the tasks up.
    EXPECT_TRUE(testsupport::Eventually([] { return LcManager::_leftRunningHeld() == 0; }, std::chrono::seconds(30)));
    left.clear();
}

}  // namespace
}  // namespace trte
