#include "tavrinrte/api/rteapi.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tavrinrte/api/fegateway.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"
#include "trteg/rfwg/gwimplab.hpp"

namespace trte {
namespace {

namespace api = tavrinrte::api;

TEST(RteApiTest, CallsWithoutFramework) {
    EXPECT_FALSE(api::IsFrameworkAvailable());
    EXPECT_FALSE(api::StopFramework());
    EXPECT_EQ(api::GetRteVersion(), "v1.0");
    // The front end gives the run time its own version.
    EXPECT_EQ(api::GetFeVersion().rfind("v0.", 0), 0u) << api::GetFeVersion();
    EXPECT_EQ(api::GetPlatform(), "Linux");
    EXPECT_GT(api::GetAvailableCpuCoresCount(), 0);
    EXPECT_FALSE(api::GetHostVersion().empty());
    std::vector<std::int64_t> left{1, 2};
    EXPECT_EQ(api::JoinTasks(std::vector<std::int64_t>{501001}, std::chrono::milliseconds(5), &left), 0);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(api::TerminateProcesses(), 0);
}

// The root the front end sets is the one the start reads; none restores the
// program's directory, and a root that is no directory is not found.
TEST(RteApiTest, PackageRootIsTheOneTheStartReads) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::weakly_canonical(fs::path(testing::TempDir()));
    api::SetPackageRoot(dir.string());
    EXPECT_EQ(FwTxtDbEngine::_GetTavrinRootAbsPath().first, dir.lexically_normal().string());
    api::SetPackageRoot((dir / "no-such-root").string());
    EXPECT_FALSE(FwTxtDbEngine::_GetTavrinRootAbsPath().first);
    api::SetPackageRoot(std::nullopt);
    EXPECT_EQ(FwTxtDbEngine::_GetTavrinRootAbsPath().first,
              fs::read_symlink("/proc/self/exe").parent_path().string());
}

TEST(RteApiTest, LogRequestsGoToVanillaLogging) {
    vlogapi::ReportCapture cap;
    api::LogInfo("i");
    api::LogWarning("w");
    api::LogErrorEC("e", 7);
    api::LogXcp("x", std::runtime_error("boom"));
    EXPECT_FALSE(cap.Has(EFwErrorCode::UE_00273));
    EXPECT_GE(cap.Count(), 1u);
}

// A limit no timeout can hold is refused with a user error, never a fatal
// report, and answered (0, none) before any request.
TEST(RteApiTest, BadJoinLimitIsAUserError) {
    for (const std::int64_t ms : {std::int64_t{-5}, Timeout::TIMEOUT_MAX_MS + 1}) {
        SCOPED_TRACE(ms);
        vlogapi::ReportCapture cap;
        std::vector<std::int64_t> left{1};
        EXPECT_EQ(api::JoinProcesses(std::nullopt, std::chrono::milliseconds(ms), &left), 0);
        EXPECT_TRUE(left.empty());
        EXPECT_EQ(api::JoinTasks(std::nullopt, std::chrono::milliseconds(ms)), 0);
        EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::UE_00016, EFwErrorCode::UE_00016}));
        for (const auto& r : cap.Records()) EXPECT_FALSE(r.bFatal);
    }
}

// Through the run time's own gateway, before any start: the policy shows in
// the view answered and in a later one.
TEST(RteApiTest, PolicyBeforeStart) {
    auto v = api::ConfigureRtePolicy({api::ERtePolicyID::eEnableAutoStop});
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isAutoStopEnabled());
    auto w = api::GetRteConfig();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isAutoStopEnabled());
    EXPECT_FALSE(w->isTerminalModeEnabled());
}

using PolicyFx = fetest::FeGateway;

// A policy request carries the policies and every sink setting by name, and
// answers the view the run time made; so does the configuration query.
TEST_F(PolicyFx, PolicyRequestsAnswerTheView) {
    using P = api::ERtePolicyID;
    On(EApiFuncID::eRtePolicyConfigure, [](fetest::Seen&) -> std::any { return std::make_shared<RteConfig>(); });
    On(EApiFuncID::eRtePolicyGetConfig,
       [](fetest::Seen&) -> std::any { return std::shared_ptr<api::IRteConfig>(std::make_shared<RteConfig>()); });
    auto v = api::ConfigureRtePolicy({P::eEnableAutoStop, P::eEnableLogRDTcpSink},
                                     {.tcpSinkIpAddr = "127.0.0.1", .tcpSinkPort = 5000,
                                      .tcpSinkLineEnding = api::ELineEnding::CRLF});
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isValid());
    const auto s = Last(EApiFuncID::eRtePolicyConfigure);
    ASSERT_TRUE(s.has_value());
    ASSERT_NE(Arg<std::vector<P>>(*s, 0), nullptr);
    EXPECT_EQ(*Arg<std::vector<P>>(*s, 0), (std::vector<P>{P::eEnableAutoStop, P::eEnableLogRDTcpSink}));
    EXPECT_EQ(*KwArg<std::optional<std::string>>(*s, "fwrdTcpSinkIpAddr_"), "127.0.0.1");
    EXPECT_EQ(*KwArg<std::optional<std::int64_t>>(*s, "fwrdTcpSinkPort_"), 5000);
    EXPECT_EQ(*KwArg<api::ELineEnding>(*s, "fwrdTcpSinkLineEnding_"), api::ELineEnding::CRLF);
    EXPECT_EQ(*KwArg<std::optional<std::string>>(*s, "fwrdFileSinkPath_"), std::nullopt);
    EXPECT_EQ(*KwArg<std::string>(*s, "fwrdFileSinkEncoding_"), "utf-8");
    EXPECT_FALSE(*KwArg<bool>(*s, "fwrdFileSinkAppend_"));
    EXPECT_NE(api::GetRteConfig(), nullptr);
}

}  // namespace
}  // namespace trte
