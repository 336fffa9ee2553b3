#include "trte/rfw/fwssys/fwmp/hostproc.hpp"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;

// Children of this process, zombies included.
std::set<pid_t> Children() {
    std::set<pid_t> res;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream f(t.path() / "children");
        pid_t p;
        while (f >> p) res.insert(p);
    }
    return res;
}

// Polls until the child has ended; each poll is a non-blocking wait.
std::optional<int> AwaitExit(HostProcess& hp_) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (hp_.is_alive()) {
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
    return hp_.exitcode();
}

class HostProcessTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(Children().empty()); }
};

TEST_F(HostProcessTest, ForkExitCodes) {
    testsupport::RunWithTimeLimit(60s, [] {
        struct Case {
            const char* name;
            std::function<void()> entry;
            int want;
        };
        const Case cases[] = {
            {"exit 7", [] { ::_exit(7); }, 7},
            {"return", [] {}, 0},
            {"throw", [] { throw std::runtime_error("x"); }, 1},
            {"signal", [] { ::raise(SIGKILL); }, -SIGKILL},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            HostProcess hp({.forkEntry = c.entry}, std::nullopt, EProcStartMethod::eFork);
            EXPECT_FALSE(hp.pid());
            EXPECT_FALSE(hp.exitcode());
            hp.start();
            EXPECT_THROW(hp.start(), std::logic_error);
            EXPECT_EQ(AwaitExit(hp), c.want);
            EXPECT_NO_THROW(hp.close());
            EXPECT_EQ(hp.name().rfind("Process-", 0), 0u);
        }
    });
}

TEST_F(HostProcessTest, TerminateAndCloseOfRunningChild) {
    testsupport::RunWithTimeLimit(60s, [] {
        HostProcess hp({.forkEntry = [] {
                           for (;;) ::pause();
                       }},
                       "sleeper", EProcStartMethod::eFork);
        EXPECT_TRUE(hp.AwaitEndFor(0)) << "not started";
        hp.start();
        EXPECT_TRUE(hp.is_alive());
        EXPECT_FALSE(hp.exitcode());
        EXPECT_FALSE(hp.AwaitEndFor(20)) << "running: the whole bound";
        // A readable wake descriptor ends a wait far longer than the test's limit.
        const int wake = ::eventfd(1, EFD_CLOEXEC);
        ASSERT_GE(wake, 0);
        EXPECT_FALSE(hp.AwaitEndFor(3'600'000, wake)) << "running, woken";
        EXPECT_THROW(hp.close(), std::logic_error);
        hp.terminate();
        // The end is seen without reaping: the exit code comes from the next poll.
        EXPECT_TRUE(hp.AwaitEndFor(20000));
        EXPECT_TRUE(hp.AwaitEndFor(0, wake)) << "ended, the wake readable too";
        ::close(wake);
        EXPECT_EQ(hp.exitcode(), -SIGTERM);
        EXPECT_TRUE(hp.AwaitEndFor(20000)) << "reaped";
        EXPECT_EQ(AwaitExit(hp), -SIGTERM);
        hp.terminate();  // reaped: no signal goes out
        EXPECT_EQ(hp.exitcode(), -SIGTERM);
    });
}

TEST_F(HostProcessTest, DroppedChildIsReapedLater) {
    testsupport::RunWithTimeLimit(60s, [] {
        pid_t p = -1;
        {
            HostProcess hp({.forkEntry = [] {
                               for (;;) ::pause();
                           }},
                           std::nullopt, EProcStartMethod::eFork);
            hp.start();
            p = *hp.pid();
        }
        EXPECT_EQ(HostProcess::_ReapDropped(), 1u);
        ASSERT_EQ(::kill(p, SIGKILL), 0);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (HostProcess::_ReapDropped() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        EXPECT_EQ(HostProcess::_ReapDropped(), 0u);
    });
}

TEST_F(HostProcessTest, ChildLogsWhileParentThreadHoldsLoggingLocks) {
    testsupport::RunWithTimeLimit(60s, [] {
        // The vanilla route's line sink blocks while this test holds its lock:
        // a child that took it would never end.
        HostMutex held;
        std::atomic<bool> inSink{false};
        auto old = vlogapi::SetLineSink([&](const std::string&, EColorCode, ELRType) {
            inSink.store(true);
            HostLock lk(held);
        });
        std::optional<int> code;
        std::thread logger;
        {
            HostLock lk(held);
            logger = std::thread([] { logapi::LogUrgentWarning("parent line"); });
            while (!inSink.load()) std::this_thread::yield();
            HostProcess hp({.forkEntry = [] {
                               logapi::LogUrgentWarning("child line");
                               logapi::LogErrorEC(EFwErrorCode::UE_00247, "child error");
                               ::_exit(logapi::_IsChildProcessMode() ? 5 : 6);
                           }},
                           std::nullopt, EProcStartMethod::eFork);
            hp.start();
            code = AwaitExit(hp);
        }
        logger.join();
        (void)vlogapi::SetLineSink(old);
        EXPECT_EQ(code, 5);
    });
}

TEST(HostProcessMethod, ChangedAfterFirstStart) {
    EXPECT_EQ(HostProcess::GetStartMethod(), EProcStartMethod::eFork);
    EXPECT_FALSE(HostProcess::IsStartMethodChanged());
    HostProcess::SetStartMethod(EProcStartMethod::eSpawn);
    EXPECT_FALSE(HostProcess::IsStartMethodChanged());  // no child started yet
    HostProcess::SetStartMethod(EProcStartMethod::eFork);
    HostProcess hp({.forkEntry = [] { ::_exit(0); }}, std::nullopt);
    hp.start();
    // The answer that keeps new children possible: refused, nothing changed.
    EXPECT_FALSE(HostProcess::TrySetStartMethod(EProcStartMethod::eSpawn));
    EXPECT_EQ(HostProcess::GetStartMethod(), EProcStartMethod::eFork);
    EXPECT_TRUE(HostProcess::TrySetStartMethod(EProcStartMethod::eFork));
    HostProcess::SetStartMethod(EProcStartMethod::eSpawn);
    EXPECT_TRUE(HostProcess::IsStartMethodChanged());
    HostProcess::SetStartMethod(EProcStartMethod::eFork);
    EXPECT_FALSE(HostProcess::IsStartMethodChanged());
    EXPECT_EQ(AwaitExit(hp), 0);
}

// In a re-executed child whose main never took its call, a spawn of its own
// ends it with the invalid-target status before any child is made; a fork
// start is made as ever. Each case runs in a process of its own, whose
// environment it marks; a spawned child runs no test (GTEST_FILTER).
TEST(HostProcessSpawnedChild, StartWithoutTheEntry) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto start = [](EProcStartMethod m_) {
        (void)::setenv("GTEST_FILTER", "NoTest", 1);
        (void)::setenv(HostProcess::kSpawnEnvVar, "-1:work", 1);
        HostProcess hp({.forkEntry = [] { ::_exit(7); }, .spawnName = "work"}, "child", m_);
        hp.start();
        ::_exit(AwaitExit(hp) == 7 ? 0 : 1);
    };
    EXPECT_EXIT(start(EProcStartMethod::eSpawn), ::testing::ExitedWithCode(42), "");
    EXPECT_EXIT(start(EProcStartMethod::eFork), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace trte
