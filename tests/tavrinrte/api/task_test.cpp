#include "tavrinrte/api/task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/reportcapture.hpp"
#include "support/testsupport.hpp"
#include "support/utasktestsupport.hpp"
#include "tavrinrte/api/taskcore.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

namespace api = tavrinrte::api;
using Cmd = api::EExecutionCmdID;

using testsupport::utaskbits::Bit;

struct Plain : api::Task {};
struct RunOnly : api::Task {
    api::ExecCmd RunXTask(const api::Value& args, const api::Value& kwargs) override {
        seen.push_back(args);
        seen.push_back(kwargs);
        return true;
    }
    std::vector<api::Value> seen;
};
struct Mid : api::Task {
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override { return false; }
    api::ExecCmd TearDownXTask() override { return Cmd::CANCEL; }
};
struct ThroughMid : Mid {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return Cmd::CONTINUE; }
};
struct Messages : api::Task {
    explicit Messages(int tag_) : tag(tag_) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        bGotValid = msg.isValid();
        return Cmd::ABORT;
    }
    int tag;
    bool bGotValid = true;
};

// A task served by its external queue alone.
api::TaskConfig QueueOnly() { return api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true); }

// The framework gate counts as connected, so tasks attach.
struct GateFx : ::testing::Test {
    void SetUp() override {
        AppTaskConn::_SetEnv({.isFwGateConnected = [] { return true; }, .hmcte = nullptr, .sendOperator = nullptr});
    }
    void TearDown() override { AppTaskConn::_SetEnv({}); }
};

std::shared_ptr<XTask> X(const api::Task& t_) { return t_._core() ? t_._core()->x : nullptr; }

// The callbacks a class overrides (an intermediate class counts) reach the run
// time as overridden, with a phase slot each; the others stay the defaults. A
// class without run callback gets no run-time task under the default settings.
TEST_F(GateFx, OverriddenCallbacksReachTheRunTime) {
    namespace td = api::taskdetail;
    static_assert(td::Overridden<Plain>() == 0);
    static_assert(td::Overridden<RunOnly>() == td::kRun);
    static_assert(td::Overridden<ThroughMid>() == (td::kSetUp | td::kRun | td::kTearDown));
    static_assert(td::Overridden<Messages>() == td::kProcExtMsg);

    struct Case {
        const char* name;
        std::shared_ptr<api::Task> t;
        std::uint8_t overridden;
        bool bAttached;
    };
    vlogapi::ReportCapture cap;
    const Case cases[] = {
        {"none", api::MakeTask<Plain>(), 0, false},
        {"run", api::MakeTask<RunOnly>(), Bit(EUTaskApiID::eRunXTask), true},
        {"through a base", api::MakeTask<ThroughMid>(),
         std::uint8_t(Bit(EUTaskApiID::eRunXTask) | Bit(EUTaskApiID::eSetUpXTask) | Bit(EUTaskApiID::eTearDownXTask)),
         true},
        {"messages", api::MakeTask<Messages>(QueueOnly(), 7), Bit(EUTaskApiID::eProcessExternalMessage), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto x = X(*c.t);
        ASSERT_NE(x, nullptr);
        const auto m = x->_UTaskCallbackMask();
        EXPECT_EQ(m.overridden, c.overridden);
        const auto cbs = x->_UTaskPhaseCallbacks();
        EXPECT_EQ(static_cast<bool>(cbs.runXTask), (c.overridden & Bit(EUTaskApiID::eRunXTask)) != 0);
        EXPECT_EQ(static_cast<bool>(cbs.setUpXTask), (c.overridden & Bit(EUTaskApiID::eSetUpXTask)) != 0);
        EXPECT_EQ(static_cast<bool>(cbs.tearDownXTask), (c.overridden & Bit(EUTaskApiID::eTearDownXTask)) != 0);
        EXPECT_EQ(c.t->isAttachedToFW(), c.bAttached);
        c.t->DetachFromFW();
    }
}

// The run time's calls reach the class with the start arguments; a bool
// answer is CONTINUE or STOP; a callback left as the base's is the run time's
// default (a warning, then its command).
TEST_F(GateFx, CallbacksReachTheClass) {
    auto t = api::MakeTask<ThroughMid>();
    auto r = api::MakeTask<RunOnly>();
    auto x = X(*t);
    const Value args = Value::array({1, "a"});
    const Value kw = Value{{"k", true}};
    EXPECT_EQ(X(*r)->_CallRunXTask(args, kw), Cmd::CONTINUE);
    ASSERT_EQ(r->seen.size(), 2u);
    EXPECT_EQ(r->seen[0], args);
    EXPECT_EQ(r->seen[1], kw);
    EXPECT_EQ(x->_CallSetUpXTask(args, kw), Cmd::STOP);
    EXPECT_EQ(x->_CallTearDownXTask(), Cmd::CANCEL);
    {
        vlogapi::ReportCapture cap;
        EXPECT_EQ(x->_CallProcessExternalMessage(nullptr), Cmd::STOP);
        EXPECT_EQ(cap.Count(), 1u);
    }
    // The base version called by the class is the default as well.
    {
        vlogapi::ReportCapture cap;
        EXPECT_EQ(t->api::Task::RunXTask(args, kw), Cmd::STOP);
        EXPECT_EQ(cap.Count(), 1u);
    }
    auto m = api::MakeTask<Messages>(QueueOnly(), 3);
    EXPECT_EQ(X(*m)->_CallProcessExternalMessage(nullptr), Cmd::ABORT);
    EXPECT_FALSE(m->bGotValid);
    EXPECT_EQ(m->tag, 3);
    for (auto* p : {static_cast<api::Task*>(t.get()), static_cast<api::Task*>(r.get()), static_cast<api::Task*>(m.get())})
        p->DetachFromFW();
}

// Once the application lets go of its task object, the run time's calls
// answer STOP and reach nothing.
// A made task starts on a cache line of its own, ahead of which its shared
// counts lie: copies of the handle on other threads write no line of the task.
// Also for a task aligned wider than a line, and a weak handle that outlives it.
struct alignas(128) Wide : api::Task {};
TEST_F(GateFx, TaskStartsOnALineOfItsOwn) {
    const auto onLine = [](const void* p_, std::uintptr_t align_) {
        return reinterpret_cast<std::uintptr_t>(p_) % align_ == 0;
    };
    std::weak_ptr<RunOnly> w;
    {
        auto t = api::MakeTask<RunOnly>();
        auto m = api::MakeMainTask<Plain>();
        auto wide = api::MakeTask<Wide>();
        EXPECT_TRUE(onLine(t.get(), 64));
        EXPECT_TRUE(onLine(m.get(), 64));
        EXPECT_TRUE(onLine(wide.get(), 128));
        w = t;
        t->DetachFromFW();
        m->DetachFromFW();
        wide->DetachFromFW();
    }
    EXPECT_TRUE(w.expired());
}

TEST_F(GateFx, DroppedTaskIsNotCalled) {
    auto t = api::MakeTask<RunOnly>();
    auto x = X(*t);
    t->DetachFromFW();
    t.reset();
    EXPECT_EQ(x->_CallRunXTask(Value::array(), Value::object()), Cmd::STOP);
}

// The settings given reach the task's configuration; the main task without
// settings is synchronous with a single cycle, with settings it keeps them.
TEST_F(GateFx, ConfigurationReachesTheTask) {
    {
        auto t = api::MakeTask<RunOnly>(api::TaskConfig{}
                                            .SetAliasName("w1")
                                            .SetExternalQueue(true)
                                            .SetTeardownPhase(true)
                                            .SetRunPhaseFrequencyMS(20)
                                            .SetRunPhaseMaxProcessingTimeMS(10));
        auto c = X(*t)->taskConfig();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->aliasName(), "w1");
        EXPECT_TRUE(c->isExternalQueueEnabled());
        EXPECT_FALSE(c->isExternalQueueBlocking());
        EXPECT_TRUE(c->isTeardownPhaseEnabled());
        EXPECT_EQ(c->runPhaseFrequencyMS(), 20);
        EXPECT_EQ(c->runPhaseMaxProcessingTimeMS(), 10);
        EXPECT_FALSE(t->isMainTask());
        EXPECT_EQ(t->aliasName(), "w1");
        t->DetachFromFW();
    }
    {
        auto m = api::MakeMainTask<RunOnly>();
        auto c = X(*m)->taskConfig();
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->isMainTask());
        EXPECT_TRUE(c->isSyncTask());
        EXPECT_TRUE(c->isSingleCycleRunPhase());
        m->DetachFromFW();
    }
    {
        auto m = api::MakeMainTask<RunOnly>(api::TaskConfig{}.SetRunPhaseFrequencyMS(30));
        auto c = X(*m)->taskConfig();
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->isMainTask());
        EXPECT_FALSE(c->isSyncTask());
        EXPECT_TRUE(c->isCyclicRunPhase());
        EXPECT_EQ(c->runPhaseFrequencyMS(), 30);
        m->DetachFromFW();
    }
}

// A setting the run time refuses, or two settings that contradict each
// other, are reported once, with the code and the text that say why, and
// leave a task that answers its fixed values.
TEST_F(GateFx, RefusedSettingLeavesADeadTask) {
    const struct {
        const char* name;
        api::TaskConfig cfg;
        EFwErrorCode code;
        std::string text;  // within the report's message
    } cases[] = {
        {"alias with a space", api::TaskConfig{}.SetAliasName("two words"), EFwErrorCode::UE_00267,
         FmtTxt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_013, "two words")},
        {"no queue, yet a blocking one", api::TaskConfig{}.SetExternalQueue(false).SetExternalQueueBlocking(true),
         EFwErrorCode::UE_00179, Txt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_019)},
        {"synchronous with a blocking queue", api::TaskConfig{}.SetSyncTask(true).SetExternalQueueBlocking(true),
         EFwErrorCode::UE_00179, Txt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_012)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        auto t = api::MakeTask<RunOnly>(c.cfg);
        EXPECT_TRUE(cap.Has(c.code));
        const auto recs = cap.Records();
        EXPECT_EQ(std::count_if(recs.begin(), recs.end(),
                                [&](const auto& r_) { return r_.msg && r_.msg->find(c.text) != std::string::npos; }),
                  1);
        EXPECT_FALSE(t->isAttachedToFW());
        EXPECT_FALSE(t->Start());
        EXPECT_FALSE(t->Join(std::chrono::milliseconds(1)));
        EXPECT_EQ(t->taskUID(), std::nullopt);
        EXPECT_EQ(t->currentRunPhaseIterationNo(), -1);
        EXPECT_EQ(t->SendMessage(501001, 1), 0);
        EXPECT_EQ(t->TriggerExternalQueueProcessing(), -1);
    }
}

// The queue settings that agree are taken as given: no queue and no
// blocking, a queue that does not block, a blocking queue.
TEST_F(GateFx, QueueSettingsThatAgreeAreTaken) {
    struct RunAndMessages : api::Task {
        api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return true; }
        api::ExecCmd ProcessExternalMessage(const api::Message&) override { return true; }
    };
    const struct {
        api::TaskConfig cfg;
        bool bQueue, bBlocking;
    } cases[] = {
        {api::TaskConfig{}.SetExternalQueue(false).SetExternalQueueBlocking(false), false, false},
        {api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(false), true, false},
        {api::TaskConfig{}.SetExternalQueueBlocking(true), true, true},
        {QueueOnly(), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bQueue) + std::to_string(c.bBlocking));
        auto t = api::MakeTask<RunAndMessages>(c.cfg);
        const auto x = X(*t);
        ASSERT_NE(x, nullptr);
        const auto cfg = x->taskConfig();
        ASSERT_NE(cfg, nullptr);
        EXPECT_TRUE(cfg->isValid());
        EXPECT_EQ(cfg->isExternalQueueEnabled(), c.bQueue);
        EXPECT_EQ(cfg->isExternalQueueBlocking(), c.bBlocking);
        t->DetachFromFW();
    }
}

// Task-owned data and the task's errors go to its run-time task.
TEST_F(GateFx, TaskDataAndErrors) {
    auto t = api::MakeTask<RunOnly>();
    t->SetTaskOwnedData(api::Value{{"n", 2}});
    EXPECT_EQ(t->GetTaskOwnedData(), std::optional<api::Value>(api::Value{{"n", 2}}));
    EXPECT_EQ(X(*t)->GetTaskOwnedData(), std::optional<Value>(Value{{"n", 2}}));
    EXPECT_FALSE(t->ToString().empty());
    t->DetachFromFW();
}

TEST(ExecCmdTest, BoolAndCommand) {
    EXPECT_EQ(api::ExecCmd(true).cmd(), Cmd::CONTINUE);
    EXPECT_EQ(api::ExecCmd(false).cmd(), Cmd::STOP);
    EXPECT_EQ(api::ExecCmd(Cmd::ABORT).cmd(), Cmd::ABORT);
    static_assert(!std::is_convertible_v<int, api::ExecCmd>);
}

}  // namespace
}  // namespace trte
