#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "e2e/e2esupport.hpp"
#include "support/fdcapture.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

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

}  // namespace
}  // namespace trte
