#include <gtest/gtest.h>

#include <chrono>

#include "e2e/e2esupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::testsupport::RunWithTimeLimit;
constexpr std::chrono::seconds kLimit{60};

class E2eLifeCycle : public ::testing::Test {
public:

    // One run: start, up, stop, join, failure-free, nothing left behind.
    static void OneRun(int threads_) {
        ASSERT_TRUE(api::StartFramework());
        EXPECT_TRUE(api::IsFrameworkAvailable());
        EXPECT_TRUE(api::IsLcFailureFree());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_FALSE(api::IsFrameworkAvailable());
        EXPECT_TRUE(api::IsLcFailureFree());
        EXPECT_EQ(api::GetLcFailure(), nullptr);
        EXPECT_EQ(e2e::ThreadCountBackTo(threads_), threads_);
        EXPECT_EQ(e2e::ChildCount(), 0);
        EXPECT_EQ(e2e::ShmBlockCount(), 0);
    }
};

TEST_F(E2eLifeCycle, StartStopJoin) {
    RunWithTimeLimit(kLimit, [] { OneRun(e2e::ThreadCount()); });
}

TEST_F(E2eLifeCycle, TwoRunsOneAfterTheOther) {
    RunWithTimeLimit(kLimit, [] {
        const int n = e2e::ThreadCount();
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            OneRun(n);
        }
    });
}

// Requests without a running framework, and a second start while one runs,
// are refused.
TEST_F(E2eLifeCycle, Refusals) {
    RunWithTimeLimit(kLimit, [] {
        EXPECT_FALSE(api::IsFrameworkAvailable());
        EXPECT_FALSE(api::StopFramework());
        EXPECT_FALSE(api::JoinFramework());
        // A limit the run time cannot hold is a request it cannot carry out.
        EXPECT_THROW((void)api::JoinTasks(std::nullopt, std::chrono::milliseconds(-1)), api::ApiError);
        ASSERT_TRUE(api::StartFramework());
        EXPECT_FALSE(api::StartFramework());
        EXPECT_TRUE(api::IsFrameworkAvailable());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_FALSE(api::JoinFramework());
    });
}

}  // namespace
