#include "trte/rfw/fwssys/fwmp/api/xmptoolsimpl.hpp"

#include <gtest/gtest.h>

#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwmp/api/mpstartpolicy.hpp"
#include "trte/rfw/fwssys/fwmp/hostproc.hpp"

namespace trte {
namespace {

using SM = tavrinrte::api::EProcessStartMethodID;
using X = XMPToolsImpl;

using testsupport::TestRteConfig;

class XMPToolsImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        fwsubsysshare::SetRteConfigSource([c = cfg_] { return c; });
        FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);
        FwSubsysShare::_DepInjection(EDepInjCmd::eInject);
        HostProcess::SetStartMethod(EProcStartMethod::eFork);
    }
    void TearDown() override {
        fwapibase::SetFwAvailableQuery({});
        fwsubsysshare::SetRteConfigSource({});
        HostProcess::SetStartMethod(EProcStartMethod::eFork);
    }
    void Available(bool b_) {
        fwapibase::SetFwAvailableQuery([b_] { return b_; });
    }
    std::shared_ptr<TestRteConfig> cfg_ = std::make_shared<TestRteConfig>(testsupport::RteFlags{.bFrozen = true});
};

TEST_F(XMPToolsImplTest, AnswersWithTheFrameworkAvailable) {
    Available(true);
    vlogapi::ReportCapture cap;
    EXPECT_EQ(X::_MPGetDefinedStartMethdsNameList(), (std::vector<std::string>{"fork", "spawn"}));
    struct NameCase {
        std::optional<std::string> name;
        bool bValid;
        std::optional<SM> id;
    };
    const NameCase names[] = {
        {"fork", true, SM::Fork},      {"spawn", true, SM::Spawn}, {"Fork", false, std::nullopt},
        {"", false, std::nullopt},     {std::nullopt, false, SM::SystemDefault},
        {"systemdefault", false, SM::SystemDefault},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.name.value_or("<none>"));
        EXPECT_EQ(X::_MPIsValidStartMethodName(c.name), c.bValid);
        EXPECT_EQ(X::_MPMapStartMethodToID(c.name), c.id);
    }
    EXPECT_EQ(X::_MPGetSystemDefaultStartMethodID(), SM::Fork);
    EXPECT_EQ(X::_MPGetCurrentStartMethodID(), SM::Fork);
    EXPECT_EQ(X::_MPGetCurrentStartMethodName(), "Fork");
    EXPECT_TRUE(X::_MPIsCurrentStartMethod(SM::Fork));
    EXPECT_TRUE(X::_MPIsCurrentStartMethod(SM::SystemDefault));
    EXPECT_FALSE(X::_MPIsCurrentStartMethod(SM::Spawn));
    EXPECT_EQ(X::_MPCurrentStartMethodAsString(), "fork");

    // A change of the method shows in the very next answer.
    HostProcess::SetStartMethod(EProcStartMethod::eSpawn);
    EXPECT_EQ(X::_MPGetCurrentStartMethodID(), SM::Spawn);
    EXPECT_EQ(X::_MPGetCurrentStartMethodName(), "Spawn");
    EXPECT_TRUE(X::_MPIsCurrentStartMethod(SM::Spawn));
    EXPECT_FALSE(X::_MPIsCurrentStartMethod(SM::SystemDefault));
    EXPECT_EQ(X::_MPCurrentStartMethodAsString()->rfind("spawn", 0), 0u);
    EXPECT_EQ(MPStartPolicy::_IsStartMethodChanged(), HostProcess::IsStartMethodChanged());
    EXPECT_EQ(cap.Count(), 0u);
}

TEST_F(XMPToolsImplTest, FrameworkNotAvailable) {
    Available(false);
    vlogapi::ReportCapture cap;
    // Each refused call warns once more.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(X::_MPGetCurrentStartMethodID(), std::nullopt);
    EXPECT_EQ(cap.Count(), 3u);
    EXPECT_FALSE(X::_MPIsValidStartMethodName("fork"));
    EXPECT_FALSE(X::_MPIsCurrentStartMethod(SM::Fork));
    EXPECT_EQ(X::_MPGetCurrentStartMethodName(), std::nullopt);
    EXPECT_EQ(X::_MPCurrentStartMethodAsString(), std::nullopt);
    EXPECT_EQ(X::_MPGetDefinedStartMethdsNameList(), std::nullopt);
    EXPECT_EQ(cap.Count(), 8u);
    // Neither the default nor the mapping needs the framework; no warning.
    EXPECT_EQ(X::_MPGetSystemDefaultStartMethodID(), SM::Fork);
    EXPECT_EQ(X::_MPMapStartMethodToID("spawn"), SM::Spawn);
    EXPECT_FALSE(X::_MPIsValidStartMethodName(std::nullopt));
    EXPECT_EQ(cap.Count(), 8u);

    // Nothing installed counts as not available.
    fwapibase::SetFwAvailableQuery({});
    EXPECT_FALSE(fwapibase::FwApiIsFwAvailable());
}

TEST_F(XMPToolsImplTest, MultiprocessingDisabledRefusesEverything) {
    Available(true);
    cfg_->bNoMP = true;
    vlogapi::ReportCapture cap;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(X::_MPIsCurrentStartMethod(SM::Fork));
        EXPECT_FALSE(X::_MPIsValidStartMethodName("fork"));
        EXPECT_EQ(X::_MPGetSystemDefaultStartMethodID(), std::nullopt);
        EXPECT_EQ(X::_MPGetCurrentStartMethodID(), std::nullopt);
        EXPECT_EQ(X::_MPGetCurrentStartMethodName(), std::nullopt);
        EXPECT_EQ(X::_MPMapStartMethodToID("fork"), std::nullopt);
        EXPECT_EQ(X::_MPCurrentStartMethodAsString(), std::nullopt);
        EXPECT_EQ(X::_MPGetDefinedStartMethdsNameList(), std::nullopt);
    }
    // The disabled subsystem is reported once in all.
    EXPECT_EQ(cap.Count(), 1u);
}

}  // namespace
}  // namespace trte
