#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "e2e/e2esupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using namespace std::chrono_literals;
constexpr std::chrono::seconds kLimit{60};

// Sets its error inside its run callback, and waits there until the test has
// tried the same from its own thread.
class SetsItsError : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        bOwn = SetErrorEC("own", 17);
        bOwnClear = ClearCurrentError();
        std::unique_lock lk(m);
        bIn = true;
        cv.notify_all();
        cv.wait_for(lk, 20s, [this] { return bGo; });
        return false;
    }
    std::mutex m;
    std::condition_variable cv;
    bool bIn = false, bGo = false;
    std::atomic<bool> bOwn{false}, bOwnClear{false};
};

struct Once : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
};

// The error setters answer whether the setting took: on the task's own thread
// it does, from another thread it is refused.
TEST(E2eContracts, ErrorSettersAnswerWhetherTheSettingTook) {
    e2e::InRun(kLimit, [] {
        auto t = api::MakeTask<SetsItsError>();
        ASSERT_TRUE(t->Start());
        {
            std::unique_lock lk(t->m);
            ASSERT_TRUE(t->cv.wait_for(lk, 20s, [&] { return t->bIn; }));
        }
        EXPECT_TRUE(t->bOwn.load());
        EXPECT_TRUE(t->bOwnClear.load());
        EXPECT_FALSE(t->SetError("from outside"));
        EXPECT_FALSE(t->SetErrorEC("from outside", 3));
        EXPECT_FALSE(t->SetFatalError("from outside"));
        EXPECT_FALSE(t->SetFatalErrorEC("from outside", 4));
        EXPECT_TRUE(t->isErrorFree());
        {
            std::lock_guard lk(t->m);
            t->bGo = true;
            t->cv.notify_all();
        }
        EXPECT_TRUE(t->Join());
        EXPECT_TRUE(api::IsLcFailureFree());
    });
}

// A detached task answers Stop, Cancel and Join with true; a task object the
// run time has no task for answers false.
TEST(E2eContracts, DetachedTaskAnswersStopAndJoinWithTrue) {
    e2e::InRun(kLimit, [] {
        auto detached = api::MakeTask<SetsItsError>();
        ASSERT_TRUE(detached->Start());
        {
            std::unique_lock lk(detached->m);
            ASSERT_TRUE(detached->cv.wait_for(lk, 20s, [&] { return detached->bIn; }));
        }
        detached->DetachFromFW();
        EXPECT_FALSE(detached->isAttachedToFW());
        EXPECT_TRUE(detached->Stop());
        EXPECT_TRUE(detached->Cancel());
        EXPECT_TRUE(detached->Join());
        EXPECT_TRUE(detached->Join(5ms));
        {
            std::lock_guard lk(detached->m);
            detached->bGo = true;
            detached->cv.notify_all();
        }
        struct NoRun : api::Task {};
        auto none = api::MakeTask<NoRun>();
        EXPECT_FALSE(none->isAttachedToFW());
        EXPECT_FALSE(none->Stop());
        EXPECT_FALSE(none->Join());
    });
}

// After the start the configuration is frozen: a policy request changes nothing.
TEST(E2eContracts, PolicyRequestAfterTheStartChangesNothing) {
    e2e::InRun(kLimit, [] {
        auto v = api::ConfigureRtePolicy({api::ERtePolicyID::eEnableTerminalMode});
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(v->isTerminalModeEnabled());
        EXPECT_TRUE(v->isValid());
        EXPECT_TRUE(api::IsLcFailureFree());
    });
}

// A refused policy request keeps the configuration open and the start is
// refused naming it; an empty request clears it and the start goes ahead.
TEST(E2eContracts, RefusedPolicyRequestBlocksTheStartUntilCleared) {
    trte::testsupport::RunWithTimeLimit(kLimit, [] {
        using P = api::ERtePolicyID;
        auto v = api::ConfigureRtePolicy({P::eEnableAutoStop, P::eEnableForcedAutoStop});
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(v->isValid());
        // A later policy is turned away while the refusal is recorded.
        EXPECT_FALSE(api::ConfigureRtePolicy({P::eDisableLogRDConsoleSink})->isLogRDConsoleSinkDisabled());
        EXPECT_TRUE(api::ConfigureRtePolicy({})->isValid());
        EXPECT_TRUE(api::ConfigureRtePolicy({P::eEnableAutoStop})->isAutoStopEnabled());
    });
    e2e::InRun(kLimit, [] { EXPECT_TRUE(api::IsLcFailureFree()); });
}

TEST(E2eContracts, StartRefusalNamesTheRecordedPolicyError) {
    trte::testsupport::RunWithTimeLimit(kLimit, [] {
        using P = api::ERtePolicyID;
        auto v = api::ConfigureRtePolicy({P::eEnableAutoStop, P::eEnableForcedAutoStop});
        ASSERT_FALSE(v->isValid());
        EXPECT_FALSE(api::StartFramework());
        const auto f = api::GetLcFailure();
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(f->errorMessage());
        EXPECT_NE(f->errorMessage()->find(trte::Txt(trte::EFwTxtID::eLogMsg_FwRuntimeConfig_TID_007)),
                  std::string::npos)
            << *f->errorMessage();
    });
}

}  // namespace
