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
#include "support/fdcapture.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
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

// A line logged while the log manager is taken down (held at its point until
// the run has been joined) goes through vanilla logging whole, once.
TEST(E2eUserLog, LineLoggedWhileTheLogManagerIsTakenDownIsPrinted) {
    struct Case {
        const char* name;
        EHeldAt at;
        std::function<void()> log;
        std::string kind;
        std::string text;
    };
    const Case cases[] = {
        {"a warning held as it reaches the log manager", EHeldAt::eRequest,
         [] { api::LogWarning("held-request-w1"); }, "XWNG", "held-request-w1"},
        {"an error held as it reaches the log manager", EHeldAt::eRequest,
         [] { api::LogError("held-request-e1"); }, "XERR", "held-request-e1"},
        {"a warning held as its line is handed on", EHeldAt::ePrint, [] { api::LogWarning("held-print-w1"); },
         "XWNG", "held-print-w1"},
    };
    LogMngr::_SetRequestHookForTests(&HoldRequest);
    (void)lmprint::SetPrintHook(&HoldPrint);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunWithTimeLimit(kLimit, [&] {
            const int threads = e2e::ThreadCount();
            testsupport::HoldPoint hold;
            gHold = &hold;
            gHeldAt = c.at;
            bool bStarted = false, bHeld = false, bJoined = false, bNext = false;
            std::string console;
            {
                FdCapture out;
                bStarted = api::StartFramework();
                std::thread logger([&] {
                    tToHold = true;
                    c.log();
                    tToHold = false;
                });
                bHeld = hold.WaitHeld();
                (void)api::StopFramework();
                bJoined = api::JoinFramework();
                hold.Release();
                logger.join();
                console = out.Text();
                bNext = api::StartFramework() && api::StopFramework() && api::JoinFramework();
            }
            gHold = nullptr;
            EXPECT_TRUE(bStarted);
            EXPECT_TRUE(bHeld);
            EXPECT_TRUE(bJoined);
            EXPECT_TRUE(bNext);
            // Let go once the run was joined: printed once, its kind with it.
            EXPECT_EQ(e2e::Occurrences(console, c.text), 1) << console;
            EXPECT_TRUE(e2e::LineWith(console, {c.kind, c.text})) << console;
            e2e::ExpectNothingLeft(threads);
        });
    }
    (void)lmprint::SetPrintHook(nullptr);
    LogMngr::_SetRequestHookForTests(nullptr);
}

}  // namespace
}  // namespace trte
