#include "trte/rfw/fwssys/fwmt/api/rctagent.hpp"

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"

namespace trte {
namespace {

// The view answers the configuration's values at the moment of each read,
// its text form included; an invalid configuration answers as it does.
TEST(RCTaskProfileTest, ReadsTheConfigurationLive) {
    auto cfg = std::make_shared<XTaskConfExt>(nullptr, true);
    cfg->SetAliasName(std::string("worker"));
    cfg->SetIsSyncTask(true);
    cfg->SetIsSetupPhaseEnabled(true);
    cfg->SetIsExternalQueueEnabled(true);
    cfg->SetRunPhaseFrequencyMS(Value(0));
    RCTaskProfile v(cfg);
    EXPECT_TRUE(v.isMainTask());
    EXPECT_FALSE(v.isPrivilegedTask());
    EXPECT_TRUE(v.isSyncTask());
    EXPECT_EQ(v.aliasName(), std::optional<std::string>("worker"));
    EXPECT_EQ(v.isRunPhaseEnabled(), cfg->isRunPhaseEnabled());
    EXPECT_TRUE(v.isSetupPhaseEnabled());
    EXPECT_FALSE(v.isTeardownPhaseEnabled());
    EXPECT_FALSE(v.isInternalQueueEnabled());
    EXPECT_TRUE(v.isExternalQueueEnabled());
    EXPECT_FALSE(v.isExternalQueueBlocking());
    EXPECT_TRUE(v.isSingleCycleRunPhase());
    EXPECT_FALSE(v.isCyclicRunPhase());
    EXPECT_EQ(v.runPhaseFrequencyMS(), 0);
    EXPECT_EQ(v.runPhaseMaxProcessingTimeMS(), cfg->runPhaseMaxProcessingTimeMS());
    EXPECT_EQ(v.ToString(), cfg->Str());
    cfg->SetIsTeardownPhaseEnabled(true);
    cfg->SetRunPhaseFrequencyMS(Value(40));
    EXPECT_TRUE(v.isTeardownPhaseEnabled());
    EXPECT_EQ(v.runPhaseFrequencyMS(), 40);
    EXPECT_TRUE(v.isCyclicRunPhase());

    cfg->_CleanUp();
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(v.isMainTask() || v.isSyncTask() || v.isSetupPhaseEnabled() || v.isExternalQueueEnabled());
    EXPECT_EQ(v.aliasName(), std::nullopt);
    EXPECT_EQ(v.runPhaseFrequencyMS(), cfg->runPhaseFrequencyMS());
    EXPECT_TRUE(cap.Records().empty());
}

}  // namespace
}  // namespace trte
