#include "trteg/rfwg/gwimplab.hpp"

#include <gtest/gtest.h>

#include "trtea/rfwa/fwruntimeconfig.hpp"

namespace trte {
namespace {

using P = tavrinrte::api::ERtePolicyID;

class RteConfigViewTest : public ::testing::Test {
protected:
    void SetUp() override { FwRuntimeConfig::_GetInstance()->CleanUp(); }
    void TearDown() override { FwRuntimeConfig::_GetInstance()->CleanUp(); }
};

void ExpectAnswers(const RteConfig& v_, bool bValid_, bool bAutoStop_, bool bNoMsg_) {
    EXPECT_EQ(v_.isValid(), bValid_);
    EXPECT_EQ(v_.isAutoStopEnabled(), bAutoStop_);
    EXPECT_EQ(v_.isSubSystemMessagingDisabled(), bNoMsg_);
    EXPECT_FALSE(v_.isForcedAutoStopEnabled());
    EXPECT_FALSE(v_.isTerminalModeEnabled());
    EXPECT_FALSE(v_.isSubSystemMultiProcessingDisabled());
    EXPECT_FALSE(v_.isExceptionTrackingOfChildProcessesDisabled());
    EXPECT_FALSE(v_.isLogRDConsoleSinkDisabled());
    EXPECT_FALSE(v_.isLogRDFileSinkEnabled());
    EXPECT_FALSE(v_.isLogRDTcpSinkEnabled());
}

TEST_F(RteConfigViewTest, FollowsTheConfigurationItHolds) {
    const RteConfig before;
    ExpectAnswers(before, true, true, false);
    EXPECT_FALSE(FwRuntimeConfig::_GetInstance()->_isFrozen());  // a view never freezes

    // Set after the view was made: seen by it, as by a new view.
    (void)FwRuntimeConfig::_ConfigureRtePolicy(P::eDisableSubSystemMessaging);
    ExpectAnswers(before, true, true, true);
    ExpectAnswers(RteConfig(), true, true, true);
    EXPECT_EQ(before.ToString(), FwRuntimeConfig::_GetInstance()->ToString());

    // Cleaned up: the old view answers false, a new one the defaults.
    FwRuntimeConfig::_GetInstance()->CleanUp();
    ExpectAnswers(before, false, false, false);
    ExpectAnswers(RteConfig(), true, true, false);
}

}  // namespace
}  // namespace trte
