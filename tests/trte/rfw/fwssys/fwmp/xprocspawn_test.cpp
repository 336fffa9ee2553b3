// Spawn start: the child re-executes this program, whose main() fills the
// registry of named targets and calls the child-entry hook first.

#include <gtest/gtest.h>

#include "support/reportcapture.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwmp/xprocfakes.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using namespace xproctest;
using S = EPState;

void RegisterTargets() {
    (void)XProcTargetRegistry::Register("add", [](const Value& args_, const Value& kwargs_) -> XProcExitData {
        return Value(args_[0].get<int>() + kwargs_["b"].get<int>());
    });
    (void)XProcTargetRegistry::Register("fail", [](const Value&, const Value&) -> XProcExitData {
        throw std::runtime_error("spawned failure");
    });
}

class XProcSpawnTest : public ConnEnv {
protected:
    void SetUp() override {
        ConnEnv::SetUp();
        HostProcess::SetStartMethod(EProcStartMethod::eSpawn);
    }
};

TEST_F(XProcSpawnTest, RegisteredTargets) {
    testsupport::RunWithTimeLimit(60s, [] {
        EXPECT_FALSE(XProcTargetRegistry::Register("add", [](const Value&, const Value&) -> XProcExitData { return {}; }));
        EXPECT_FALSE(XProcTargetRegistry::Find("none"));
        {
            auto a = MakeAgent(*XProcTargetRegistry::Find("add"));
            ASSERT_TRUE(a->Conn()->_StartProcess(Value::array({2}), Value{{"b", 40}}));
            ASSERT_TRUE(AwaitEnd(*a));
            EXPECT_EQ(a->tst, S::ePDone);
            EXPECT_EQ(std::get<Value>(a->sd), Value(42));
        }
        {
            auto a = MakeAgent(*XProcTargetRegistry::Find("fail"));
            ASSERT_TRUE(a->Conn()->_StartProcess());
            ASSERT_TRUE(AwaitEnd(*a));
            EXPECT_EQ(a->tst, S::ePFailed);
            EXPECT_EQ(a->xc, 55);
            const auto* x = std::get_if<std::shared_ptr<PxsException>>(&a->sd);
            ASSERT_TRUE(x && *x);
            EXPECT_EQ((*x)->reasonType(), "runtime_error");
        }
    });
}

// A target without a registered name cannot be found by a spawned child: the
// connection is refused at once, with its reason, and nothing is left.
TEST_F(XProcSpawnTest, UnregisteredTargetIsRefused) {
    vlogapi::ReportCapture cap;
    auto a = MakeAgent([](const Value&, const Value&) -> XProcExitData { return Value(1); });
    auto conn = a->Conn();
    EXPECT_FALSE(conn->isValid());
    EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00250));
    EXPECT_FALSE(conn->_StartProcess());
    EXPECT_EQ(conn->_tokenName(), std::nullopt);
}

}  // namespace
}  // namespace trte

int main(int argc, char** argv) {
    trte::RegisterTargets();
    trte::XProcChildEntry(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
