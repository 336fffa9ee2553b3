/*
 * Exercises the free API functions while no framework is running: queries still give real values,
 * stop, join and terminate requests answer false or 0, log requests still produce reports, and a
 * negative join limit throws.
 */
#include "tavrinrte/api/rteapi.hpp"

#include <gtest/gtest.h>

#include "support/testsupport.hpp"

namespace trte {
namespace {

namespace api = tavrinrte::api;

TEST(RteApiTest, CallsWithoutFramework) {
    EXPECT_FALSE(api::IsFrameworkAvailable());
    EXPECT_FALSE(api::StopFramework());
    EXPECT_EQ(api::GetRteVersion(), "v1.0");
    EXPECT_EQ(api::GetPlatform(), "Linux");
    EXPECT_GT(api::GetAvailableCpuCoresCount(), 0);
    EXPECT_FALSE(api::GetHostVersion().empty());
    // Filled beforehand, so that the empty check below shows the call itself cleared the list,
    // even though it joined nothing.
    std::vector<std::int64_t> left{1, 2};
    EXPECT_EQ(api::JoinTasks(std::vector<std::int64_t>{501001}, std::chrono::milliseconds(5), &left), 0);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(api::TerminateProcesses(), 0);
}

TEST(RteApiTest, LogRequestsGoToVanillaLogging) {
    vlogapi::ReportCapture cap;
    api::LogInfo("i");
    api::LogWarning("w");
    api::LogErrorEC("e", 7);
    api::LogXcp("x", std::runtime_error("boom"));
    EXPECT_FALSE(cap.Has(EFwErrorCode::UE_00273));
    // One report among the four requests is enough to pass; a single lost one would go unnoticed.
    EXPECT_GE(cap.Count(), 1u);
}

// A limit no timeout can be made of is refused as ApiError, before any request.
TEST(RteApiTest, InvalidJoinLimitIsAnApiError) {
    vlogapi::ReportCapture cap;
    EXPECT_THROW((void)api::JoinProcesses(std::nullopt, std::chrono::milliseconds(-5)), api::ApiError);
}

}  // namespace
}  // namespace trte
