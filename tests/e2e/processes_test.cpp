#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using namespace std::chrono_literals;
constexpr std::chrono::seconds kLimit{60};

// Child processes through the front end, each case in a framework run of its
// own; the fork targets start no thread.
class E2eProcesses : public ::testing::Test {
public:
    static void InRun(const std::function<void()>& body_) { e2e::InRun(kLimit, body_); }
};

// Blocks the child until it is ended from outside (bounded).
api::Value Sleeper(const api::Value&, const api::Value&) {
    std::this_thread::sleep_for(30s);
    return api::Value();
}

TEST_F(E2eProcesses, SuccessWithSuppliedData) {
    InRun([] {
        auto p = api::CreateProcess([](const api::Value& a_, const api::Value& k_) {
            return api::Value{{"sum", a_[0].get<int>() + a_[1].get<int>()}, {"tag", k_.value("tag", "")}};
        });
        ASSERT_TRUE(p.isValid());
        ASSERT_TRUE(p.Start(api::Value::array({2, 3}), api::Value{{"tag", "t1"}}));
        ASSERT_TRUE(p.Join(20s));
        EXPECT_TRUE(p.isDone());
        EXPECT_FALSE(p.isFailed());
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_EQ(p.suppliedData(), (api::Value{{"sum", 5}, {"tag", "t1"}}));
        EXPECT_EQ(p.exception(), nullptr);
    });
}

TEST_F(E2eProcesses, ExceptionRecordOfAFailedChild) {
    InRun([] {
        auto p = api::CreateProcess(
            [](const api::Value&, const api::Value&) -> api::Value { throw std::runtime_error("child failed"); });
        ASSERT_TRUE(p.Start());
        ASSERT_TRUE(p.Join(20s));
        EXPECT_TRUE(p.isFailed());
        EXPECT_FALSE(p.isDone());
        EXPECT_FALSE(p.suppliedData());
        const auto x = p.exception();
        ASSERT_NE(x, nullptr);
        EXPECT_NE(x->ToString().find("child failed"), std::string::npos);
    });
}

TEST_F(E2eProcesses, TerminatedByCommand) {
    InRun([] {
        auto p = api::CreateProcess(&Sleeper);
        ASSERT_TRUE(p.Start());
        EXPECT_TRUE(p.Terminate());
        EXPECT_TRUE(p.Join(20s));
        EXPECT_TRUE(p.isTerminatedByCmd());
        EXPECT_FALSE(p.isDone());
    });
}

TEST_F(E2eProcesses, KilledFromOutside) {
    InRun([] {
        auto p = api::CreateProcess(&Sleeper);
        ASSERT_TRUE(p.Start());
        const auto pid = p.processPID();
        ASSERT_TRUE(pid);
        ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
        ASSERT_TRUE(p.Join(20s));
        EXPECT_FALSE(p.isDone());
        EXPECT_FALSE(p.suppliedData());
        EXPECT_TRUE(p.exitCode());
        EXPECT_NE(p.exitCode(), 0);
    });
}

// An application that ignores SIGCHLD leaves the run time no exit status of
// a child that ends without its result: the child reads failed, its status
// unknown, never done.
TEST_F(E2eProcesses, ChildEndUnreadWhenSigchldIsIgnored) {
    InRun([] {
        struct sigaction ign{}, old{};
        ign.sa_handler = SIG_IGN;
        ::sigemptyset(&ign.sa_mask);
        ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
        const api::ProcessTarget targets[] = {
            [](const api::Value&, const api::Value&) -> api::Value { ::_exit(7); },
            [](const api::Value&, const api::Value&) -> api::Value { std::abort(); },
        };
        for (const auto& t : targets) {
            auto p = api::CreateProcess(t);
            ASSERT_TRUE(p.Start());
            ASSERT_TRUE(p.Join(20s));
            EXPECT_TRUE(p.isFailed());
            EXPECT_FALSE(p.isDone());
            EXPECT_EQ(p.exitCode(), 50);
        }
        EXPECT_EQ(::sigaction(SIGCHLD, &old, nullptr), 0);
    });
}

// Once a child was forked, the start method stays: a change is answered
// false, and the next child is made as before.
TEST_F(E2eProcesses, StartMethodStaysAfterTheFirstChild) {
    InRun([] {
        auto p = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(1); });
        ASSERT_TRUE(p.Start());
        ASSERT_TRUE(p.Join(20s));
        EXPECT_FALSE(api::SetProcessStartMethod(api::EProcessStartMethodID::Spawn));
        EXPECT_TRUE(api::SetProcessStartMethod(api::EProcessStartMethodID::Fork));
        auto q = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(2); });
        ASSERT_TRUE(q.isValid());
        ASSERT_TRUE(q.Start());
        ASSERT_TRUE(q.Join(20s));
        EXPECT_EQ(q.suppliedData(), api::Value(2));
    });
}

// The pipe a child left running waits on: it ends when a byte arrives.
int gRelease[2] = {-1, -1};

api::Value AwaitsRelease(const api::Value&, const api::Value&) {
    ::close(gRelease[1]);
    char c = 0;
    while (::read(gRelease[0], &c, 1) < 0 && errno == EINTR) {
    }
    return api::Value();
}

// A child the stop leaves running is reaped once it ends, after the join and
// without another life cycle; a child the application forked itself is left
// to the application.
TEST(E2eProcessesLeftRunning, ReapedOnceItEndsAndOnlyItself) {
    trte::testsupport::RunWithTimeLimit(kLimit, [] {
        ASSERT_EQ(::pipe2(gRelease, O_CLOEXEC), 0);
        ASSERT_TRUE(api::StartFramework());
        auto p = api::CreateProcess(&AwaitsRelease);
        ASSERT_TRUE(p.Start());
        const auto pid = p.processPID();
        ASSERT_TRUE(pid);
        EXPECT_TRUE(api::StopFramework());
        (void)api::JoinFramework();
        // Still running: the stop let it go without waiting for its end, and
        // its agent says what is known.
        EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), 0);
        EXPECT_TRUE(p.isRunning());
        EXPECT_FALSE(p.isTerminated());
        EXPECT_EQ(p.exitCode(), std::nullopt);
        const pid_t own = ::fork();
        ASSERT_GE(own, 0);
        if (own == 0) ::_exit(7);
        ASSERT_EQ(::write(gRelease[1], "x", 1), 1);
        // Reaped: its pid names no process any more (a zombie still would).
        int err = 0;
        EXPECT_TRUE(trte::testsupport::Eventually([&] {
            if (::kill(static_cast<pid_t>(*pid), 0) == 0) return false;
            err = errno;
            return true;
        }));
        EXPECT_EQ(err, ESRCH);
        EXPECT_TRUE(p.isTerminated());
        EXPECT_FALSE(p.isRunning() || p.isDone());
        int st = 0;
        EXPECT_EQ(::waitpid(own, &st, 0), own);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 7);
        ::close(gRelease[0]);
        ::close(gRelease[1]);
        EXPECT_EQ(e2e::ChildCount(), 0);
    });
}

// A block an earlier process with the same ID left in /dev/shm is none of a
// case's own: a case run in a new process whose ID names such a block passes.
TEST(E2eLeftovers, ABlockOfAnEarlierProcessWithTheSameIDFailsNoCase) {
    trte::testsupport::RunWithTimeLimit(kLimit, [] {
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        const pid_t p = ::fork();
        ASSERT_GE(p, 0);
        if (p == 0) {
            // Async-signal-safe calls only until exec: the case starts once
            // the block is there.
            char c = 0;
            if (::read(go[0], &c, 1) != 1) ::_exit(126);
            ::execl("/proc/self/exe", "processes_test", "--gtest_filter=E2eProcesses.SuccessWithSuppliedData",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(go[0]);
        const std::string name = "/trtet_" + std::to_string(p) + "_0__left_by_an_earlier_process";
        const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        const bool made = fd >= 0;
        if (made) ::close(fd);
        (void)::write(go[1], "g", 1);
        ::close(go[1]);
        int st = 0;
        while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
        }
        if (made) (void)::shm_unlink(name.c_str());
        ASSERT_TRUE(made);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    });
}

}  // namespace
