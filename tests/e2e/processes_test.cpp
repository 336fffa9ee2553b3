#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/e2esupport.hpp"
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

}  // namespace
