#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/e2esupport.hpp"
#include "support/fdcapture.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"

// Children started by re-running this program: its own main enters the
// child's target before anything else runs. Run with TRTE_E2E_SKIP_ENTRY set,
// main forgets the entry, as a faulty program does; a generation count in
// the environment ends a child of a child at once, so that a program that
// multiplies fails instead of filling the machine.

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

// Blocks the child until it is ended from outside (bounded).
api::Value Sleeps(const api::Value&, const api::Value&) {
    std::this_thread::sleep_for(60s);
    return api::Value();
}

// Spawned children started while the framework's first lines are logged:
// each ends done, and the sanitizer runs see no report on the spawns.
TEST(E2eSpawn, ChildrenStartedWhileTheFirstLinesAreLogged) {
    ASSERT_TRUE(api::SetProcessStartMethod(api::EProcessStartMethodID::Spawn));
    e2e::ChildrenStartedWhileTheFirstLinesAreLogged(5, [] { return api::CreateProcess("echo"); });
}

// Spawned children that end at once, started back to back on one CPU, each
// have their pid once their Start answered true.
TEST(E2eSpawn, InstantChildrenKeepTheirPids) {
    ASSERT_TRUE(api::SetProcessStartMethod(api::EProcessStartMethodID::Spawn));
    e2e::InstantChildrenKeepTheirPids(300, [] { return api::CreateProcess("echo"); });
}

// A spawned child's start arguments of the wrong kind name it as its other
// lines do; its short joins run out at the limit given.
TEST(E2eSpawn, ChildNamedAndItsShortJoinsRunOut) {
    ASSERT_TRUE(api::SetProcessStartMethod(api::EProcessStartMethodID::Spawn));
    e2e::ExpectAChildNamedAndItsShortJoinsRunOut([] { return api::CreateProcess("sleeps"); });
}

// A join by pid that meets a Terminate of a spawned child waits for the
// child's end, whether the Terminate ends it or lets it go.
TEST(E2eSpawn, JoinsMeetingATerminateWaitForTheChild) {
    ASSERT_TRUE(api::SetProcessStartMethod(api::EProcessStartMethodID::Spawn));
    e2e::ExpectJoinsMeetingATerminateWaitForTheChild([] { return api::CreateProcess("waitsforrelease"); });
}

// Runs a child of target_ that must end as failed with the invalid-target
// status (42) and no data; answers what this process's standard output took
// meanwhile, the child's lines included. Called after the framework's start.
std::string ConsoleOfFailedChild(const std::string& target_) {
    trte::testsupport::FdCapture out;
    auto p = api::CreateProcess(target_);
    EXPECT_TRUE(p.Start(api::Value::array({4, 5})));
    EXPECT_TRUE(p.Join(20s));
    EXPECT_TRUE(p.isFailed());
    EXPECT_FALSE(p.isDone());
    EXPECT_EQ(p.exitCode(), 42);
    EXPECT_FALSE(p.suppliedData());
    return out.Text();
}

// A target registered only after the entry is not there when a spawned child
// enters: the child ends as failed after a line that names the target.
TEST(E2eSpawn, TargetRegisteredAfterTheEntry) {
    InRun([] {
        const std::string console = ConsoleOfFailedChild("late");
        EXPECT_TRUE(e2e::LineWith(console,
                                  {"no process target registered under the name 'late'", "before EnterChildIfSpawned"}))
            << console;
    });
}

// main without the entry: the spawned child runs main again, reaches this
// case and is refused at the start of the framework with a line that names
// the missing call; it ends as failed and starts no child of its own. The
// capture starts after the start, which the child never passes, so that the
// child's line reaches the parent's capture.
TEST(E2eSpawnForgottenEntry, ChildIsRefusedAtTheStart) {
    if (std::getenv("TRTE_E2E_SKIP_ENTRY") == nullptr) GTEST_SKIP() << "needs a main without the entry";
    InRun([] {
        const std::string console = ConsoleOfFailedChild("add");
        EXPECT_TRUE(e2e::LineWith(console, {"spawned child process (target 'add') reached the start of the framework "
                                            "without EnterChildIfSpawned"}))
            << console;
    });
}

}  // namespace

int main(int argc, char** argv) {
    // This process's generation: 0 for the test, 1 for its children.
    const char* g = std::getenv("TRTE_E2E_SPAWN_GEN");
    const int gen = g != nullptr ? std::atoi(g) : 0;
    if (gen >= 2) {
        std::fputs("e2e_spawn_test: a child of a spawned child ran main; ended at once\n", stderr);
        return 97;
    }
    (void)::setenv("TRTE_E2E_SPAWN_GEN", std::to_string(gen + 1).c_str(), 1);
    (void)api::RegisterProcessTarget("add", &Add);
    (void)api::RegisterProcessTarget("fail", &Fail);
    (void)api::RegisterProcessTarget("echo", [](const api::Value& a_, const api::Value&) { return a_; });
    (void)api::RegisterProcessTarget("sleeps", &Sleeps);
    (void)api::RegisterProcessTarget("waitsforrelease", &e2e::WaitsForRelease);
    if (std::getenv("TRTE_E2E_SKIP_ENTRY") == nullptr) api::EnterChildIfSpawned(argc, argv);
    // The wrong order: a spawned child enters before this target is known.
    (void)api::RegisterProcessTarget("late", &Add);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
