#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/e2esupport.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"

// Children started by re-running this program: its own main enters the
// child's target before anything else runs.

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using namespace std::chrono_literals;
constexpr std::chrono::seconds kLimit{60};

api::Value Add(const api::Value& a_, const api::Value& k_) {
    return api::Value{{"sum", a_[0].get<int>() + a_[1].get<int>()}, {"tag", k_.value("tag", "")}};
}

api::Value Fail(const api::Value&, const api::Value&) { throw std::runtime_error("spawned child failed"); }

void InRun(const std::function<void()>& body_) {
    e2e::InRun(kLimit, body_, [] { ASSERT_TRUE(api::SetProcessStartMethod(api::EProcessStartMethodID::Spawn)); });
}

// A spawned child runs its registered target with the start arguments and
// supplies its result.
TEST(E2eSpawn, RegisteredTargetSuppliesData) {
    InRun([] {
        auto p = api::CreateProcess("add");
        ASSERT_TRUE(p.isValid());
        ASSERT_TRUE(p.Start(api::Value::array({4, 5}), api::Value{{"tag", "s1"}}));
        ASSERT_TRUE(p.Join(20s));
        EXPECT_TRUE(p.isDone());
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_EQ(p.suppliedData(), (api::Value{{"sum", 9}, {"tag", "s1"}}));
    });
}

// The exception of a spawned child's target reaches the parent as its record.
TEST(E2eSpawn, ExceptionRecordOfASpawnedChild) {
    InRun([] {
        auto p = api::CreateProcess("fail");
        ASSERT_TRUE(p.Start());
        ASSERT_TRUE(p.Join(20s));
        EXPECT_TRUE(p.isFailed());
        EXPECT_FALSE(p.suppliedData());
        const auto x = p.exception();
        ASSERT_NE(x, nullptr);
        EXPECT_NE(x->ToString().find("spawned child failed"), std::string::npos);
    });
}

// A name no target was registered under gives no child.
TEST(E2eSpawn, UnknownTargetName) {
    InRun([] {
        auto p = api::CreateProcess("no such target");
        EXPECT_FALSE(p.isValid() && p.Start());
    });
}

// A target given as a function has no name a spawned child could find it
// by: the child is refused when it is made, with a report, and nothing throws.
TEST(E2eSpawn, FunctionTargetIsRefused) {
    InRun([] {
        api::ProcessAgent p;
        EXPECT_NO_THROW(p = api::CreateProcess(&Add));
        EXPECT_FALSE(p.isValid());
        bool bStarted = true;
        EXPECT_NO_THROW(bStarted = p.Start());
        EXPECT_FALSE(bStarted);
    });
}

}  // namespace

int main(int argc, char** argv) {
    (void)api::RegisterProcessTarget("add", &Add);
    (void)api::RegisterProcessTarget("fail", &Fail);
    api::EnterChildIfSpawned(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
