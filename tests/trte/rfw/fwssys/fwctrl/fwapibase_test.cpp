#include "trte/rfw/fwssys/fwctrl/fwapibase.hpp"

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwmp/api/xmptoolsimpl.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"

namespace trte {
namespace {

TEST(FwApiBaseTest, QueriesWithoutFramework) {
    EXPECT_FALSE(FwApiBase::FwApiIsFwAvailable());
    EXPECT_FALSE(FwApiBase::FwApiIsXTaskRunning(std::int64_t{501001}));
    EXPECT_TRUE(FwApiBase::FwApiIsFTPythonVersion());
    EXPECT_FALSE(FwApiBase::FwApiStopTavFW());
    EXPECT_EQ(FwApiBase::FwApiGetTavrinRteVer(), "v1.0");
    EXPECT_FALSE(FwApiBase::FwApiGetPythonVer().empty());
    EXPECT_EQ(FwApiBase::FwApiGetPlatform(), "Linux");
    EXPECT_GT(FwApiBase::FwApiAvailableCpuCoresCount(), 0);
    const auto jr = FwApiBase::FwApiJoinTasks();
    EXPECT_EQ(jr.first, 0);
}

// A start freezes the run-time configuration first. A start that came up is
// ended by stop and join; one that failed leaves no framework behind.
TEST(FwApiBaseTest, StartFreezesTheConfiguration) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [] {
        ASSERT_FALSE(FwRuntimeConfig::_GetInstance()->_isFrozen());
        const bool bStarted = FwApiBase::FwApiStartTavFW({"--suppress-start-preamble"});
        EXPECT_TRUE(FwRuntimeConfig::_GetInstance()->_isFrozen());
        EXPECT_EQ(FwApiBase::FwApiIsFwAvailable(), bStarted);
        EXPECT_EQ(fwapibase::FwApiIsFwAvailable(), bStarted);  // the start-method tools' view
        if (bStarted) {
            EXPECT_FALSE(FwApiBase::FwApiStartTavFW({"--suppress-start-preamble"}));  // one at a time
            EXPECT_TRUE(FwApiBase::FwApiStopTavFW());
            (void)FwApiBase::FwApiJoinTavFW();
            EXPECT_FALSE(FwApiBase::FwApiIsFwAvailable());
        } else {
            EXPECT_FALSE(FwApiBase::FwApiIsLcErrorFree());
            EXPECT_NE(FwApiBase::FwApiGetLcFailure(), nullptr);
        }
    });
}

}  // namespace
}  // namespace trte
