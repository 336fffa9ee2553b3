/*
 * Checks tasks made by MakeCallbackTask against a faked gateway. The fixture answers the agent
 * request by building an agent from the request's positional arguments, or with nothing when
 * bRefuse is set. Tests then inspect the recorded request, ask the task for its state, or call the
 * recorded callback sources on their own thread through Invoke. No task is started successfully
 * here: each Start call expects a refusal. The fixture keeps just the latest agent, so a test that
 * makes several accepted tasks detaches the earlier ones itself.
 */
#include "tavrinrte/api/callbacktask.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tavrinrte/api/fegateway.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/taskcore.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"
#include "trte/rfw/fwssys/fwmt/api/rctagent.hpp"
#include "trte/rfw/fwssys/fwmt/xcallbackcase.hpp"

namespace trte {
namespace {

namespace api = tavrinrte::api;
using E = EApiFuncID;
using Cmd = api::EExecutionCmdID;

// Reads the argument at position i_ as T. The pointer from Arg is dereferenced unchecked, so the
// position must hold exactly this type; the tests use Arg itself where they want to check for
// null.
template <class T>
T At(const fetest::Seen& s_, std::size_t i_) {
    return *fetest::FeGateway::Arg<T>(s_, i_);
}

// The agent request as the run time receives it.
struct RctaFx : fetest::FeGateway {
    void SetUp() override {
        FeGateway::SetUp();
        // Makes the task connection see a connected gate although the test starts no framework.
        // TearDown puts an empty environment in its place.
        AppTaskConn::_SetEnv({.isFwGateConnected = [] { return true; }, .hmcte = nullptr, .sendOperator = nullptr});
        // The run time's agent, made of the request's arguments.
        On(E::eCreateRCTA, [this](fetest::Seen& s_) -> std::any {
            // An empty std::any is the answer without an agent; the agent member then keeps its
            // former value.
            if (bRefuse) return {};
            // The positions read here are the layout the tests rely on: 0 is the main-task flag, 3
            // to 7 are the callbacks (run, set-up, teardown, external message, internal message)
            // and 13 is the run frequency. A change of the request's order has to be followed
            // here, in Invoke's callers and in the first test.
            agent = CreateRCTAgent(At<bool>(s_, 0), {.rctInst_ = At<std::shared_ptr<api::IRCTask>>(s_, 1),
                                                     .aliasn_ = At<std::optional<std::string>>(s_, 2),
                                                     .cbRun_ = At<XCallbackSource>(s_, 3),
                                                     .cbSetup_ = At<XCallbackSource>(s_, 4),
                                                     .cbTeardown_ = At<XCallbackSource>(s_, 5),
                                                     .cbProcExtMsg_ = At<XCallbackSource>(s_, 6),
                                                     .cbProcIntMsg_ = At<XCallbackSource>(s_, 7),
                                                     .cbPhXFInst_ = At<PhXFSource>(s_, 8),
                                                     .bSTask_ = At<bool>(s_, 9),
                                                     .bMsgTask_ = At<bool>(s_, 10),
                                                     .bBlockingExtQ_ = At<bool>(s_, 11),
                                                     .bGenericParam_ = At<bool>(s_, 12),
                                                     .runFreq_ = At<Value>(s_, 13)});
            return agent;
        });
    }
    void TearDown() override {
        // No agent exists if a test made no request or had it refused. The detach comes while the
        // environment from SetUp is still in force.
        if (agent) agent->DetachFromFW();
        AppTaskConn::_SetEnv({});
        FeGateway::TearDown();
    }
    // Calls the callback source at pos_ as the agent would.
    std::any Invoke(std::size_t pos_, std::vector<std::any> args_) {
        // Uses the most recent request, so one must have been made, and after several tasks only
        // the last one's callbacks can be reached.
        const auto s = Last(E::eCreateRCTA);
        const auto* src = Arg<XCallbackSource>(*s, pos_);
        // A missing callback answers with a string, so that a test's any_cast to Cmd throws and
        // fails the test instead of passing for some command.
        if (src == nullptr || !src->isGiven()) return std::string("not given");
        return src->Wrap()->Invoke(std::move(args_));
    }

    bool bRefuse = false;
    std::shared_ptr<XTask> agent;
};

// The request carries the options in the agent's order, the callbacks the
// caller gave and a stand-in task object of the kind its options ask for
// (a message task here).
TEST_F(RctaFx, RequestCarriesTheCallbacksAndOptions) {
    // Just the run and external message callbacks are given, so of the five callback positions
    // only 3 and 6 may be filled.
    auto t = api::MakeCallbackTask({.run = [](const api::Value&, const api::Value&) { return true; },
                                    .procExtMsg = [](const api::Message&) { return Cmd::CONTINUE; },
                                    .alias = "w1",
                                    .bMsgTask = true,
                                    .runPhaseFrequencyMS = 20});
    const auto s = Last(E::eCreateRCTA);
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->pos.size(), 14u);
    EXPECT_TRUE(s->kw.empty());
    EXPECT_FALSE(*Arg<bool>(*s, 0));
    const auto* rct = Arg<std::shared_ptr<api::IRCTask>>(*s, 1);
    ASSERT_NE(rct, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<api::IRCCommTask>(*rct), nullptr);
    EXPECT_EQ(*Arg<std::optional<std::string>>(*s, 2), "w1");
    // Entry i belongs to position 3 + i: true at 0 is the run callback, true at 3 the external
    // message callback at position 6.
    const bool given[] = {true, false, false, true, false};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(Arg<XCallbackSource>(*s, 3 + i)->isGiven(), given[i]) << i;
    EXPECT_FALSE(Arg<PhXFSource>(*s, 8)->isGiven());
    EXPECT_FALSE(*Arg<bool>(*s, 9));
    EXPECT_TRUE(*Arg<bool>(*s, 10));
    EXPECT_FALSE(*Arg<bool>(*s, 11));
    EXPECT_FALSE(*Arg<bool>(*s, 12));
    EXPECT_EQ(*Arg<Value>(*s, 13), Value(20));

    // The task answers through its agent; the stand-in's UID is the task's.
    EXPECT_TRUE(t->isValid());
    EXPECT_TRUE(t->isAttachedToFW());
    EXPECT_EQ(t->aliasName(), "w1");
    EXPECT_FALSE(t->isMainTask());
    EXPECT_EQ((*rct)->taskUID(), t->taskUID());
    t->SetTaskOwnedData(api::Value{{"d", 1}});
    EXPECT_EQ(t->GetTaskOwnedData(), std::optional<api::Value>(api::Value{{"d", 1}}));
    // The next request replaces the fixture's agent, and TearDown would then no longer reach this
    // one.
    t->DetachFromFW();

    auto mt = api::MakeCallbackTask({.run = [](const api::Value&, const api::Value&) { return true; }, .bMainTask = true});
    const auto m = Last(E::eCreateRCTA);
    EXPECT_TRUE(*Arg<bool>(*m, 0));
    EXPECT_EQ(std::dynamic_pointer_cast<api::IRCCommTask>(*Arg<std::shared_ptr<api::IRCTask>>(*m, 1)), nullptr);
    EXPECT_TRUE(mt->isMainTask());
    mt->DetachFromFW();
}

// Both forms of callback reach the application with the run time's
// arguments; the generic form gets the task first; a bool answer converts.
TEST_F(RctaFx, CallbacksReachTheApplication) {
    std::vector<std::string> calls;
    // Kept as an address, to show that the generic form receives the very object the application
    // holds and not another one.
    api::CallbackTask* seenTask = nullptr;
    auto t = api::MakeCallbackTask({
        .run =
            [&](api::CallbackTask& ct_, const api::Value& args_, const api::Value& kw_) {
                seenTask = &ct_;
                calls.push_back("run " + args_.dump() + kw_.dump());
                return Cmd::CONTINUE;
            },
        .setUp =
            [&](const api::Value& args_, const api::Value&) {
                calls.push_back("setup " + args_.dump());
                // A bool answer becomes a command: false turns into STOP, as expected for position
                // 4 below, and true into CONTINUE, as for position 6.
                return false;
            },
        .tearDown = [&] { calls.push_back("teardown"); return Cmd::CANCEL; },
        .procExtMsg =
            [&](api::CallbackTask&, const api::Message& msg_) {
                calls.push_back(msg_.isValid() ? "valid message" : "detached message");
                return true;
            },
        .bMsgTask = true,
    });
    const Value args = Value::array({1});
    const Value kw = Value{{"k", 2}};
    EXPECT_EQ(std::any_cast<Cmd>(Invoke(3, {args, kw})), Cmd::CONTINUE);
    EXPECT_EQ(seenTask, t.get());
    EXPECT_EQ(std::any_cast<Cmd>(Invoke(4, {args, kw})), Cmd::STOP);
    EXPECT_EQ(std::any_cast<Cmd>(Invoke(5, {})), Cmd::CANCEL);
    // A null message pointer still reaches the callback, as a Message that is not valid; hence the
    // entry "detached message".
    EXPECT_EQ(std::any_cast<Cmd>(Invoke(6, {std::shared_ptr<api::IMessage>()})), Cmd::CONTINUE);
    EXPECT_EQ(calls, (std::vector<std::string>{"run [1]{\"k\":2}", "setup [1]", "teardown", "detached message"}));

    // The run time's own check of the callbacks accepts them.
    const auto s = Last(E::eCreateRCTA);
    // Fed with the sources from the recorded request. Four were given and the internal message
    // callback was not, so the count must be 4.
    XCallbackCase cc({.rctClassName_ = "CallbackTask",
                      .cbRun_ = *Arg<XCallbackSource>(*s, 3),
                      .cbSetup_ = *Arg<XCallbackSource>(*s, 4),
                      .cbTeardown_ = *Arg<XCallbackSource>(*s, 5),
                      .cbProcExtMsg_ = *Arg<XCallbackSource>(*s, 6),
                      .bMsgCase_ = true});
    EXPECT_TRUE(cc.isValid());
    EXPECT_EQ(cc.numCallbacks(), 4);
    cc.CleanUp();

    // Once the application lets go of the task, the callbacks reach nothing.
    t.reset();
    // The recorded request still holds the source, so it can be called after the task is gone. It
    // answers STOP where the same call gave CONTINUE before, and the count staying at 4 shows that
    // the lambda did not run.
    EXPECT_EQ(std::any_cast<Cmd>(Invoke(3, {args, kw})), Cmd::STOP);
    EXPECT_EQ(calls.size(), 4u);
}

// A task the run time refused (no agent, or an invalid one) answers its
// fixed values.
TEST_F(RctaFx, RefusedTask) {
    {
        // The capture has to be alive before the task is made, since the refusal is reported
        // during MakeCallbackTask.
        vlogapi::ReportCapture cap;
        // A synchronous task cannot be combined with a blocking external queue, and this pair
        // draws its own code.
        auto t = api::MakeCallbackTask({.run = [](const api::Value&, const api::Value&) { return true; },
                                        .bSyncTask = true,
                                        .bBlockingExtQueue = true});
        EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00232));
        EXPECT_FALSE(t->isValid());
        EXPECT_FALSE(t->Start());
        EXPECT_EQ(t->taskUID(), std::nullopt);
    }
    // From here on the gateway hands back no agent at all, so the answers below come from the task
    // alone.
    bRefuse = true;
    auto t = api::MakeCallbackTask({.run = [](const api::Value&, const api::Value&) { return true; }});
    EXPECT_FALSE(t->isValid());
    EXPECT_FALSE(t->Start());
    EXPECT_FALSE(t->Join(std::chrono::milliseconds(1)));
    EXPECT_FALSE(t->isAttachedToFW());
    EXPECT_EQ(t->taskUID(), std::nullopt);
    EXPECT_EQ(t->currentRunPhaseIterationNo(), -1);
    // 0 means that no message was sent; an accepted send gives a nonzero number.
    EXPECT_EQ(t->SendMessage(1), 0);
    EXPECT_EQ(t->GetTaskOwnedData(), std::nullopt);
    EXPECT_EQ(t->ToString(), "");
}

// The callbacks and queue options a task takes: a run callback is needed
// unless the external queue blocks, which makes a message task and takes
// procExtMsg and no run callback. Each refusal is reported with its code.
TEST_F(RctaFx, CallbackAndQueueRules) {
    // One combination of callbacks and queue options; an empty refusal means the task must be
    // accepted.
    struct Case {
        const char* name;
        bool bRun, bSetUp, bExt, bMsgTask, bBlocking;
        std::optional<EFwErrorCode> refusal;
    };
    // The rows show which rule wins. A set-up callback does not replace the run callback
    // (UE_00231). Blocking alone is enough to allow procExtMsg without bMsgTask, but it still
    // requires that callback (UE_00233), and adding a run callback to it is refused (UE_00223).
    const std::vector<Case> cases{
        {"run", true, false, false, false, false, std::nullopt},
        {"set-up only", false, true, false, false, false, EFwErrorCode::UE_00231},
        {"external callback without messaging", true, false, true, false, false, EFwErrorCode::UE_00234},
        {"message task, run", true, false, true, true, false, std::nullopt},
        {"message task, no run", false, false, true, true, false, EFwErrorCode::UE_00231},
        {"message task, no message callback", true, false, false, true, false, EFwErrorCode::UE_00233},
        {"message task, no run, blocking", false, false, true, true, true, std::nullopt},
        {"message task, run, blocking", true, false, true, true, true, EFwErrorCode::UE_00223},
        {"blocking without message task", false, false, true, false, true, std::nullopt},
        {"blocking, no message callback", true, false, false, false, true, EFwErrorCode::UE_00233},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, so the counts below start at zero and hold this row's
        // reports only.
        vlogapi::ReportCapture cap;
        api::CallbackTaskSpec spec{.bMsgTask = c.bMsgTask, .bBlockingExtQueue = c.bBlocking};
        // A callback that the row does not ask for stays empty in the spec, which is what the
        // rules count as not given.
        if (c.bRun) spec.run = [](const api::Value&, const api::Value&) { return true; };
        if (c.bSetUp) spec.setUp = [](const api::Value&, const api::Value&) { return true; };
        if (c.bExt) spec.procExtMsg = [](const api::Message&) { return true; };
        auto t = api::MakeCallbackTask(std::move(spec));
        EXPECT_EQ(t->isValid(), !c.refusal);
        if (c.refusal) {
            EXPECT_TRUE(cap.Has(*c.refusal));
            // Exactly one error report: a refused task must not draw a second one for the same
            // request.
            EXPECT_EQ(cap.Count("XLogErrorEC"), 1u);
            EXPECT_FALSE(t->Start());
        } else {
            EXPECT_EQ(cap.Count("XLogErrorEC"), 0u);
        }
        // Detached for each row because the next request overwrites the member. The reset keeps a
        // later row, or TearDown, from detaching the same agent again.
        if (agent) agent->DetachFromFW();
        agent.reset();
    }
}

// Once its agent is cleaned up, a task answers as a refused one, though the
// agent's API task still holds what it was given.
TEST_F(RctaFx, CleanedUpAgent) {
    auto t = api::MakeCallbackTask({.run = [](const api::Value&, const api::Value&) { return true; }});
    ASSERT_TRUE(t->isValid());
    t->SetTaskOwnedData(api::Value{{"k", 1}});
    ASSERT_EQ(t->GetTaskOwnedData(), std::optional<api::Value>(api::Value{{"k", 1}}));
    // Cleans up the agent directly, without going through the task. The cast to a reference throws
    // if the agent is of another class, which fails the test.
    dynamic_cast<RCTAgentBase&>(*agent)._CleanUp();
    // Shows that the data is still there on the agent's side, so the empty answer from the task
    // below comes from its own look at the agent's state and not from lost data.
    ASSERT_EQ(agent->GetTaskOwnedData(), std::optional<Value>(Value{{"k", 1}}));
    EXPECT_FALSE(t->isValid());
    EXPECT_EQ(t->GetTaskOwnedData(), std::nullopt);
    EXPECT_EQ(t->ToString(), "");
    EXPECT_FALSE(t->Start());
}

// A callback wrapper converts to false when it is default-made, made from nullptr or made from a
// null function pointer, so none of these counts as a given callback.
TEST(TaskCallbackTest, EmptyAndGiven) {
    EXPECT_FALSE(api::PhaseCallback());
    EXPECT_FALSE(api::PhaseCallback(nullptr));
    // A typed null pointer, unlike a bare nullptr, could pass for an ordinary callable; the
    // wrapper has to notice that it is null.
    api::ExecCmd (*none)() = nullptr;
    EXPECT_FALSE(api::TeardownCallback(none));
    EXPECT_TRUE(api::TeardownCallback([] { return true; }));
}

}  // namespace
}  // namespace trte
