// Spawn start: the child re-executes this program, whose main() fills the
// registry of named targets and calls the child-entry hook first.

#include <gtest/gtest.h>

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

TEST_F(XProcSpawnTest, UnregisteredTargetCannotBeSpawned) {
    auto a = MakeAgent([](const Value&, const Value&) -> XProcExitData { return Value(1); });
    auto conn = a->Conn();
    ASSERT_TRUE(conn->isValid());
    EXPECT_THROW((void)conn->_StartProcess(), std::runtime_error);
    EXPECT_EQ(conn->_GetPState(), S::ePInitialized);
    conn->CleanUp();
}

}  // namespace
}  // namespace trte

int main(int argc, char** argv) {
    trte::RegisterTargets();
    trte::XProcChildEntry(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
