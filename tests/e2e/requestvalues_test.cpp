#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using namespace std::chrono_literals;
constexpr std::chrono::seconds kLimit{60};
constexpr std::chrono::milliseconds kBeyondMax{trte::Timeout::TIMEOUT_MAX_MS + 1};

struct Once : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
};

// A refused request value leaves the life cycle failure-free and running.
void ExpectLifeCycleGoesOn() {
    EXPECT_TRUE(api::IsLcFailureFree());
    EXPECT_TRUE(api::IsFrameworkAvailable());
}

// A join limit no timeout can hold is refused as (0, none) with a user error,
// whichever join it is given to; the framework stays up and a task still runs.
TEST(E2eRequestValues, BadJoinLimitsAreUserErrors) {
    e2e::InRun(kLimit, [] {
        auto child = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(); });
        ASSERT_TRUE(child.Start());
        for (const auto limit : {-1ms, -5000ms, kBeyondMax}) {
            SCOPED_TRACE(limit.count());
            std::vector<std::int64_t> left{7};
            EXPECT_EQ(api::JoinTasks(std::nullopt, limit, &left), 0);
            EXPECT_TRUE(left.empty());
            left = {7};
            EXPECT_EQ(api::JoinProcesses(std::nullopt, limit, &left), 0);
            EXPECT_TRUE(left.empty());
            EXPECT_FALSE(child.Join(limit));
            ExpectLifeCycleGoesOn();
        }
        EXPECT_TRUE(child.Join(20s));
        auto t = api::MakeTask<Once>();
        ASSERT_TRUE(t->Start());
        EXPECT_TRUE(t->Join());
    });
}

// A run-phase setting beyond the longest timeout is refused where it is set:
// the task is not made, and the framework goes on.
TEST(E2eRequestValues, RunPhaseSettingsBeyondTheLongestTimeout) {
    e2e::InRun(kLimit, [] {
        struct Case {
            const char* name;
            api::TaskConfig cfg;
        };
        const std::int64_t beyond = kBeyondMax.count();
        const Case cases[] = {
            {"frequency", api::TaskConfig{}.SetRunPhaseFrequencyMS(beyond)},
            {"max processing time", api::TaskConfig{}.SetRunPhaseMaxProcessingTimeMS(beyond)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto t = api::MakeTask<Once>(c.cfg);
            EXPECT_FALSE(t->isAttachedToFW());
            EXPECT_FALSE(t->Start());
            ExpectLifeCycleGoesOn();
        }
        auto t = api::MakeTask<Once>();
        ASSERT_TRUE(t->Start());
        EXPECT_TRUE(t->Join());
    });
}

}  // namespace
