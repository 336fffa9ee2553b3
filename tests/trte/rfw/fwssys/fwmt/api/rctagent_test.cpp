/*
 * Exercises the agents that turn an application's callbacks into a framework task, and the
 * read-only profile of such a task. The AgentFx tests only pretend that the framework gate is
 * connected: they create agents, inspect the computed configuration and call the dispatch methods
 * directly on the test's thread. The RCTAgentRun tests start the framework, so there the callbacks
 * run on task threads and record through a locked list. A refused agent is still an object, and
 * ExpectInvalidAnswers holds the fixed answers it must give. Callbacks capture locals of the test
 * by reference, so those locals have to outlive the agent's use of them.
 */
#include "trte/rfw/fwssys/fwmt/api/rctagent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "support/utasktestsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"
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
    // The view is made after the first settings and before the later ones, so the test can tell
    // live reads from values taken at construction.
    RCTaskProfile v(cfg);
    EXPECT_TRUE(v.isMainTask());
    EXPECT_FALSE(v.isPrivilegedTask());
    EXPECT_TRUE(v.isSyncTask());
    EXPECT_EQ(v.aliasName(), std::optional<std::string>("worker"));
    // Compared with the configuration instead of a constant, since this test did not set the run
    // phase.
    EXPECT_EQ(v.isRunPhaseEnabled(), cfg->isRunPhaseEnabled());
    EXPECT_TRUE(v.isSetupPhaseEnabled());
    EXPECT_FALSE(v.isTeardownPhaseEnabled());
    EXPECT_FALSE(v.isInternalQueueEnabled());
    EXPECT_TRUE(v.isExternalQueueEnabled());
    EXPECT_FALSE(v.isExternalQueueBlocking());
    // A frequency of 0 means that the run phase is executed once. The later 40 makes the same task
    // cyclic.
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

    // The view still refers to the configuration after its clean-up. It passes on the answers of
    // an invalid one, and reading them writes no report.
    cfg->_CleanUp();
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(v.isMainTask() || v.isSyncTask() || v.isSetupPhaseEnabled() || v.isExternalQueueEnabled());
    EXPECT_EQ(v.aliasName(), std::nullopt);
    EXPECT_EQ(v.runPhaseFrequencyMS(), cfg->runPhaseFrequencyMS());
    EXPECT_TRUE(cap.Records().empty());
}

using E = EFwErrorCode;
using Cmd = tavrinrte::api::EExecutionCmdID;
using testsupport::Codes;

using namespace testsupport::utaskbits;

// The plain callback-task object, without an external queue. An agent that is to be a message task
// refuses it.
struct RcTask : tavrinrte::api::IRCTask {
    std::optional<std::int64_t> taskUID() const override { return 501900; }
};
// The callback-task object that a message task needs.
struct RcCommTask : tavrinrte::api::IRCCommTask {
    std::optional<std::int64_t> taskUID() const override { return 501901; }
};

// A run-time configuration with messaging switched off.
constexpr testsupport::RteFlags kMessagingOff{.bNoMsg = true};

// What the callbacks of a test were called with, in order.
struct Calls {
    // Both lists grow by one entry for each call, so equal positions belong to the same call.
    std::vector<std::string> names;
    std::vector<std::size_t> argCounts;
};

// The framework gate counts as connected, so the agents' tasks attach.
struct AgentFx : ::testing::Test {
    void SetUp() override {
        // The environment is set through a static function and so reaches beyond the fixture.
        // TearDown puts an empty one back, so that later tests do not inherit the pretended
        // connection.
        AppTaskConn::_SetEnv({.isFwGateConnected = [] { return true; }, .hmcte = nullptr, .sendOperator = nullptr});
    }
    void TearDown() override { AppTaskConn::_SetEnv({}); }

    // The callback keeps a reference to the record and the bare name pointer, so the record must
    // outlive the agent and the name should be a literal. The result has to hold a command,
    // because the cast in the callback throws for any other type.
    static XCallbackSource Phase(Calls& c_, const char* n_, std::any res_ = std::any(Cmd::CONTINUE)) {
        return XCallbackSource([&c_, n_, res_](const Value&, const Value&) {
            c_.names.push_back(n_);
            c_.argCounts.push_back(2);
            return std::any_cast<Cmd>(res_);
        });
    }
    // The tear-down callback takes no arguments, unlike the set-up and run callbacks with their
    // two.
    static XCallbackSource Teardown(Calls& c_) {
        return XCallbackSource([&c_]() {
            c_.names.push_back("teardown");
            c_.argCounts.push_back(0);
            return Cmd::STOP;
        });
    }
    static XCallbackSource XMsg(Calls& c_) {
        return XCallbackSource([&c_](const std::shared_ptr<tavrinrte::api::IMessage>&) {
            c_.names.push_back("xmsg");
            c_.argCounts.push_back(1);
            return Cmd::CONTINUE;
        });
    }
};

// Every query and operation of an invalid agent answers its fixed value and
// reaches nothing; dispatch answers STOP.
void ExpectInvalidAnswers(RCTAgentBase& a_, bool bMsgOff_ = false) {
    EXPECT_TRUE(a_._isInvalid());
    // The error-free queries are part of this chain: an invalid agent does not claim to be free of
    // errors. Evaluation stops at the first true, so a failure does not tell which query caused
    // it.
    EXPECT_FALSE(a_._RcIsAttachedToFW() || a_._RcIsMainTask() || a_._RcIsSyncTask() || a_._RcIsMsgTask() ||
                 a_._RcIsXQueueBlocking() || a_._RcIsStarted() || a_._RcIsPendingRun() || a_._RcIsRunning() ||
                 a_._RcIsDone() || a_._RcIsCanceled() || a_._RcIsFailed() || a_._RcIsTerminated() ||
                 a_._RcIsTerminating() || a_._RcIsStopping() || a_._RcIsCanceling() || a_._RcIsErrorFree() ||
                 a_._RcIsFatalErrorFree() || a_._RcIsFirstRunPhaseIteration());
    // Detached is the state that holds for an invalid agent, so this query answers true.
    EXPECT_TRUE(a_._RcIsDetachedFromFW());
    EXPECT_EQ(a_._RcCurrentRunPhaseIterationNo(), -1);
    EXPECT_EQ(a_._RcRunPhaseFrequencyMS(), -1);
    EXPECT_EQ(a_._RcPhasedXFInstance(), nullptr);
    EXPECT_EQ(a_._RcTaskUID(), std::nullopt);
    EXPECT_EQ(a_._RcTaskName(), std::nullopt);
    EXPECT_EQ(a_._RcTaskAliasName(), std::nullopt);
    EXPECT_EQ(a_._RcTaskCompUID(), std::nullopt);
    EXPECT_EQ(a_._RcTaskProfile(), nullptr);
    EXPECT_EQ(a_._RcCurrentError(), nullptr);
    EXPECT_FALSE(a_._RcClearCurrentError() || a_._RcStart() || a_._RcStop() || a_._RcCancel() || a_._RcJoin() ||
                 a_._RcSelfCheck() || a_._RcSelfCheckSleep());
    // These calls return nothing to compare. They have to pass without effect, and the task data
    // read afterwards shows that the value 1 was not kept.
    a_._RcSetError("e");
    a_._RcSetErrorEC("e", 1);
    a_._RcSetFatalError("e");
    a_._RcSetFatalErrorEC("e", 1);
    a_._RcDetachFromFW();
    a_._RcSetTaskData(Value(1));
    EXPECT_EQ(a_._RcGetTaskData(), std::nullopt);
    EXPECT_EQ(a_._ToString(), "");
    // All four dispatch paths have to answer STOP, so that a caller driving an invalid agent ends
    // instead of going on. A null message is allowed here.
    for (const auto& r : {a_._RcSetUpTask(Value::array(), Value::object()),
                          a_._RcRunTask(Value::array(), Value::object()), a_._RcTearDownTask(),
                          a_._RcProcExtMsg(nullptr)}) {
        // An empty answer would make the cast below throw, so the test ends here first.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(std::any_cast<Cmd>(r), Cmd::STOP);
    }
    EXPECT_EQ(a_._RcSendMsg(MsgID(501001)), 0);
    EXPECT_EQ(a_._RcBroadcastMsg(MsgID(1)), 0);
    // The flag changes only the failure text. The answer is -1 for both reasons.
    EXPECT_EQ(a_._RcTriggerExtQProc(), -1) << (bMsgOff_ ? "messaging off" : "refused");
}

// The configuration computed from the callbacks, and the callbacks hidden on
// the agent for the phases and queues it leaves off.
TEST_F(AgentFx, EvaluationTable) {
    // Declared outside the loop because the agents' callbacks of all rows write to it. It must
    // still be empty at the end, as evaluation only inspects callbacks and calls none.
    Calls c;
    const struct Row {
        const char* name;
        std::function<void(RCTAgentArgs&)> args;
        bool bMsgOff;
        bool bValid;
        std::vector<E> codes;  // checked when not empty
        // Expected phases and queue settings: su set-up, td tear-down, xq external queue, xqb its
        // blocking form, run the run phase.
        bool su = false, td = false, xq = false, xqb = false, run = true;
        // The expected run phase frequency in milliseconds, where 0 stands for a single cycle.
        std::int64_t freq = 0;
        // The callbacks that the agent must show to the framework. Those for phases and queues
        // left off have to be hidden.
        std::uint8_t mask = 0;
    } rows[] = {
        {"synchronous with a blocking queue asked for",
         [&](RCTAgentArgs& a) {
             // A synchronous task and a blocking external queue exclude each other, so the agent
             // is refused.
             a.cbRun_ = Phase(c, "run");
             a.bSTask_ = a.bBlockingExtQ_ = true;
         },
         false, false, {E::UE_00232}},
        {"only a run callback", [&](RCTAgentArgs& a) { a.cbRun_ = Phase(c, "run"); }, false, true, {}, false, false,
         false, false, true, 0, kRun},
        {"only an external-message callback: blocking queue, cyclic default",
         [&](RCTAgentArgs& a) {
             // With no run callback the run phase is off, and the frequency is the cyclic default
             // instead of the 0 of a task with only a run callback.
             a.rctInst_ = std::make_shared<RcCommTask>();
             a.bMsgTask_ = a.bBlockingExtQ_ = true;
             a.cbProcExtMsg_ = XMsg(c);
         },
         false, true, {}, false, false, true, true, false, XTaskConfImpl::GetDefaultRunPhaseFrequencyMS(), kXMsg},
        {"all four callbacks, a frequency",
         [&](RCTAgentArgs& a) {
             // The row replaces the default object, because a message task needs one with a queue.
             a.rctInst_ = std::make_shared<RcCommTask>();
             a.bMsgTask_ = true;
             a.cbRun_ = Phase(c, "run");
             a.cbSetup_ = Phase(c, "setup");
             a.cbTeardown_ = Teardown(c);
             a.cbProcExtMsg_ = XMsg(c);
             a.runFreq_ = Value(30);
         },
         false, true, {}, true, true, true, false, true, 30, kRun | kSetUp | kTearDown | kXMsg},
        {"messaging off: no queue settings",
         [&](RCTAgentArgs& a) {
             // The tear-down callback shows that phases do not depend on messaging: it stays in
             // the mask while the queue settings are off.
             a.cbRun_ = Phase(c, "run");
             a.cbTeardown_ = Teardown(c);
         },
         true, true, {}, false, true, false, false, true, 0, kRun | kTearDown},
        {"a negative frequency refused by the configuration",
         [&](RCTAgentArgs& a) {
             a.cbRun_ = Phase(c, "run");
             // The agent passes the frequency on and the configuration refuses -5. That refusal
             // makes the agent itself invalid.
             a.runFreq_ = Value(-5);
         },
         false, false, {E::UE_00182}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from a plain callback-task object and the alias w, and changes only what
        // it is about.
        RCTAgentArgs a{.rctInst_ = std::make_shared<RcTask>(), .aliasn_ = std::string("w")};
        r.args(a);
        std::optional<testsupport::RteConfigGuard> off;
        // Messaging is switched off before the agent is created, because the evaluation at
        // creation has to see it. The guard lives until the end of this row.
        if (r.bMsgOff) off.emplace(kMessagingOff);
        vlogapi::ReportCapture cap;
        auto ag = RCTAgent::Create(a);
        if (!r.codes.empty()) {
            EXPECT_EQ(Codes(cap), r.codes);
        }
        ASSERT_EQ(!ag->_isInvalid(), r.bValid);
        if (!r.bValid) {
            ExpectInvalidAnswers(*ag, r.bMsgOff);
            // The checks below need a task profile, which an invalid agent does not have.
            continue;
        }
        EXPECT_TRUE(ag->_RcIsAttachedToFW());
        const auto p = ag->_RcTaskProfile();
        ASSERT_NE(p, nullptr);
        // Repeated calls hand out the same profile object.
        EXPECT_EQ(ag->_RcTaskProfile(), p);
        EXPECT_FALSE(p->isPrivilegedTask() || p->isMainTask() || p->isSyncTask() || p->isInternalQueueEnabled());
        EXPECT_EQ(p->isSetupPhaseEnabled(), r.su);
        EXPECT_EQ(p->isTeardownPhaseEnabled(), r.td);
        EXPECT_EQ(p->isExternalQueueEnabled(), r.xq);
        EXPECT_EQ(p->isExternalQueueBlocking(), r.xqb);
        // The agent's own answer has to agree with the one of the profile.
        EXPECT_EQ(ag->_RcIsXQueueBlocking(), r.xqb);
        EXPECT_EQ(p->isRunPhaseEnabled(), r.run);
        EXPECT_EQ(ag->_RcRunPhaseFrequencyMS(), r.freq);
        EXPECT_EQ(p->aliasName(), ag->_RcTaskAliasName());
        const auto m = ag->_UTaskCallbackMask();
        // Both parts of the mask have to match. A callback that is hidden must not turn up as a
        // default one either.
        EXPECT_EQ(m.overridden, r.mask);
        EXPECT_EQ(m.defaults, r.mask);
        const auto cbs = ag->_UTaskPhaseCallbacks();
        // The slot of a hidden callback is an empty function, so its presence is tested without
        // calling it.
        EXPECT_EQ(static_cast<bool>(cbs.runXTask), (r.mask & kRun) != 0);
        EXPECT_EQ(static_cast<bool>(cbs.setUpXTask), (r.mask & kSetUp) != 0);
        EXPECT_EQ(static_cast<bool>(cbs.tearDownXTask), (r.mask & kTearDown) != 0);
        EXPECT_EQ(ag->_RcIsMsgTask(), a.bMsgTask_);
        EXPECT_FALSE(ag->_ToString().empty());
        // Detached before the next row creates its agent, so that tasks do not pile up under the
        // pretended connection.
        ag->DetachFromFW();
    }
    EXPECT_TRUE(c.names.empty());
}

// Construction refusals of both agents: by code alone, before any evaluation;
// the main-task selector given to the plain agent is not read.
TEST_F(AgentFx, ConstructionRefusals) {
    const struct {
        const char* name;
        // bMain picks the agent type and bMsgTask asks for a message task. bComm supplies an
        // object with a queue, bNull none at all, and bMsgOff switches messaging off.
        bool bMain, bMsgTask, bComm, bNull, bMsgOff;
        // Only the VFE_ codes are listed. The plain agent and the main-task agent use different
        // codes for the same mistake.
        std::vector<E> codes;
    } rows[] = {
        {"message task, object without a queue", false, true, false, false, false, {E::VFE_00932}},
        {"main message task, object without a queue", true, true, false, false, false, {E::VFE_00937}},
        {"task without callback-task object", false, false, false, true, false, {E::VFE_00933}},
        {"main task without callback-task object", true, false, false, true, false, {E::VFE_00938}},
        {"message task while messaging is off: no code", false, true, true, false, true, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Calls c;
        RCTAgentArgs a{.cbRun_ = AgentFx::Phase(c, "run"), .bMsgTask_ = r.bMsgTask};
        if (!r.bNull) {
            // The explicit pointer type gives both branches a common type. Pointers to the two
            // unrelated classes would not convert to each other.
            a.rctInst_ = r.bComm ? std::shared_ptr<tavrinrte::api::IRCTask>(std::make_shared<RcCommTask>())
                                 : std::make_shared<RcTask>();
        }
        std::optional<testsupport::RteConfigGuard> off;
        if (r.bMsgOff) off.emplace(kMessagingOff);
        vlogapi::ReportCapture cap;
        const auto ag = CreateRCTAgent(r.bMain, a);
        // The factory returns an object even when construction is refused, so callers have to ask
        // for validity instead of testing for null.
        ASSERT_NE(ag, nullptr);
        auto* base = dynamic_cast<RCTAgentBase*>(ag.get());
        ASSERT_NE(base, nullptr);
        // The selector decides the agent type also in the refused cases.
        EXPECT_EQ(dynamic_cast<RCMTAgent*>(ag.get()) != nullptr, r.bMain);
        std::vector<E> vfe;
        for (auto e : Codes(cap)) {
            // Keeps the codes whose name starts with VFE and drops other reports. A code without a
            // name counts as empty text and is dropped too.
            if (fwenum::Name(e).value_or("").rfind("VFE", 0) == 0) vfe.push_back(e);
        }
        EXPECT_EQ(vfe, r.codes);
        ExpectInvalidAnswers(*base, r.bMsgOff);
        EXPECT_EQ(ag->taskConfig(), nullptr) << "no application task";
    }
    {
        SCOPED_TRACE("the selector is not read: a plain agent stays a plain task");
        Calls c;
        // Passing true for the selector must not make this agent a main task. Only the main-task
        // agent type in the next block does that.
        const auto ag = RCTAgent::Create({.justIgnore_ = true, .rctInst_ = std::make_shared<RcTask>(),
                                           .cbRun_ = AgentFx::Phase(c, "run")});
        EXPECT_FALSE(ag->_isInvalid());
        EXPECT_FALSE(ag->_RcIsMainTask());
        ag->DetachFromFW();
    }
    {
        SCOPED_TRACE("the main-task agent is the main task");
        Calls c;
        const auto ag = RCMTAgent::Create({.rctInst_ = std::make_shared<RcTask>(), .cbRun_ = AgentFx::Phase(c, "run")});
        EXPECT_FALSE(ag->_isInvalid());
        EXPECT_TRUE(ag->_RcIsMainTask());
        EXPECT_TRUE(ag->isMainTask());
        ag->DetachFromFW();
    }
}

// Dispatch: the callback gets the phase's arguments (the callback-task
// object first in the generic form) and its answer comes back unchanged.
TEST_F(AgentFx, Dispatch) {
    // One object serves both forms, so its pointer can be compared with the first argument the
    // callbacks received.
    const auto rc = std::make_shared<RcCommTask>();
    std::vector<std::string> seen;
    std::shared_ptr<tavrinrte::api::IRCTask> firstArg;
    // Arguments that are not empty, so that lost or swapped ones change the recorded text.
    const auto args = Value::array({1, "a"});
    const auto kwargs = Value::object({{"k", 2}});
    const struct {
        const char* name;
        bool bGeneric;
    } forms[] = {{"plain form", false}, {"generic form", true}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        seen.clear();
        // The generic flag has to match the signatures set below: with it the agent puts the
        // callback-task object before the phase's own arguments.
        RCTAgentArgs a{.rctInst_ = rc, .bMsgTask_ = true, .bGenericParam_ = f.bGeneric};
        if (f.bGeneric) {
            a.cbRun_ = [&](std::shared_ptr<tavrinrte::api::IRCTask> t_, const Value& a_, const Value& k_) {
                firstArg = t_;
                seen.push_back("run " + a_.dump() + " " + k_.dump());
                // A plain bool on purpose: the agent's dispatch returns it as a bool, while the
                // API task's callback below turns true into CONTINUE.
                return true;
            };
            a.cbSetup_ = [&](std::shared_ptr<tavrinrte::api::IRCTask> t_, const Value& a_, const Value&) {
                firstArg = t_;
                seen.push_back("setup " + a_.dump());
                return Cmd::CONTINUE;
            };
            a.cbTeardown_ = [&](std::shared_ptr<tavrinrte::api::IRCTask> t_) {
                firstArg = t_;
                seen.push_back("teardown");
                return Cmd::STOP;
            };
            a.cbProcExtMsg_ = [&](std::shared_ptr<tavrinrte::api::IRCTask> t_,
                                  const std::shared_ptr<tavrinrte::api::IMessage>& m_) {
                firstArg = t_;
                seen.push_back(m_ ? "xmsg" : "xmsg none");
                // CANCEL differs from the answers of the other callbacks, so a mixed-up dispatch
                // would be noticed.
                return Cmd::CANCEL;
            };
        } else {
            a.cbRun_ = [&](const Value& a_, const Value& k_) {
                seen.push_back("run " + a_.dump() + " " + k_.dump());
                return true;
            };
            a.cbSetup_ = [&](const Value& a_, const Value&) {
                seen.push_back("setup " + a_.dump());
                return Cmd::CONTINUE;
            };
            a.cbTeardown_ = [&]() {
                seen.push_back("teardown");
                return Cmd::STOP;
            };
            a.cbProcExtMsg_ = [&](const std::shared_ptr<tavrinrte::api::IMessage>& m_) {
                seen.push_back(m_ ? "xmsg" : "xmsg none");
                return Cmd::CANCEL;
            };
        }
        vlogapi::ReportCapture cap;
        auto ag = RCTAgent::Create(a);
        ASSERT_FALSE(ag->_isInvalid()) << cap.Count();
        EXPECT_EQ(std::any_cast<bool>(ag->_RcRunTask(args, kwargs)), true);
        EXPECT_EQ(std::any_cast<Cmd>(ag->_RcSetUpTask(args, kwargs)), Cmd::CONTINUE);
        EXPECT_EQ(std::any_cast<Cmd>(ag->_RcTearDownTask()), Cmd::STOP);
        // A null message is passed through to the callback, which records it as none.
        EXPECT_EQ(std::any_cast<Cmd>(ag->_RcProcExtMsg(nullptr)), Cmd::CANCEL);
        // The API task's callbacks give the same answers as commands.
        EXPECT_EQ(ag->RunXTask(args, kwargs), Cmd::CONTINUE);
        EXPECT_EQ(ag->ProcessExternalMessage(nullptr), Cmd::CANCEL);
        const std::string r = "run " + args.dump() + " " + kwargs.dump();
        // Run and message appear twice, once from the agent's dispatch and once from the API
        // task's callbacks. Set-up and tear-down were dispatched only once.
        EXPECT_EQ(seen, (std::vector<std::string>{r, "setup " + args.dump(), "teardown", "xmsg none", r, "xmsg none"}));
        // In the plain form no callback sees the callback-task object, so the pointer stays null.
        EXPECT_EQ(firstArg, f.bGeneric ? std::shared_ptr<tavrinrte::api::IRCTask>(rc) : nullptr);
        firstArg = nullptr;

        ag->DetachFromFW();
    }
    {
        SCOPED_TRACE("an answer of none comes back as none; the API task's callback makes it ABORT");
        Calls c;
        // A callback without return value is accepted. Its answer is an empty result, which is
        // different from any command.
        auto ag = RCTAgent::Create({.rctInst_ = rc, .cbRun_ = [](const Value&, const Value&) {}});
        ASSERT_FALSE(ag->_isInvalid());
        EXPECT_FALSE(ag->_RcRunTask(Value::array(), Value::object()).has_value());
        EXPECT_EQ(ag->RunXTask(Value::array(), Value::object()), Cmd::ABORT);
        ag->DetachFromFW();
    }
}

// Clean-up: the callback case goes, the agent answers as invalid from then
// on, a second clean-up changes nothing; the profile view stays the caller's.
TEST_F(AgentFx, CleanUp) {
    Calls c;
    auto ag = RCTAgent::Create({.rctInst_ = std::make_shared<RcTask>(), .cbRun_ = AgentFx::Phase(c, "run")});
    ASSERT_FALSE(ag->_isInvalid());
    // Taken before the clean-up, because an invalid agent answers null for its profile.
    const auto p = ag->_RcTaskProfile();
    ASSERT_NE(p, nullptr);
    ag->SetTaskOwnedData(Value{{"k", 1}});
    // Data set through the API task is read back through the agent, so both use the same store.
    EXPECT_EQ(ag->_RcGetTaskData(), std::optional<Value>(Value{{"k", 1}}));
    ag->_CleanUp();
    // The repeated call has to be harmless, since clean-up can be asked for more than once.
    ag->_CleanUp();
    ExpectInvalidAnswers(*ag);
    EXPECT_TRUE(c.names.empty());
    EXPECT_FALSE(p->isSetupPhaseEnabled());
    // The profile still answers from the task's configuration after the agent is cleaned up: the
    // run phase stays on and the set-up phase stays off.
    EXPECT_TRUE(p->isRunPhaseEnabled());
    // Detaching is still allowed after the clean-up.
    ag->DetachFromFW();
}

// Messaging switched off: send and broadcast answer 0 and the trigger -1,
// valid agent or not.
TEST_F(AgentFx, MessagingOff) {
    Calls c;
    // Created while messaging is still on, so the agent is valid and the switch alone accounts for
    // the answers below.
    auto valid = RCTAgent::Create({.rctInst_ = std::make_shared<RcTask>(), .cbRun_ = AgentFx::Phase(c, "run")});
    // Without a callback-task object the agent is refused, which gives the invalid counterpart.
    auto invalid = RCTAgent::Create({});
    ASSERT_FALSE(valid->_isInvalid());
    testsupport::RteConfigGuard off(kMessagingOff);
    vlogapi::ReportCapture cap;
    // The casts bring both pointers to the common base, so that one loop can ask the same
    // questions.
    for (RCTAgentBase* a : {static_cast<RCTAgentBase*>(valid.get()), static_cast<RCTAgentBase*>(invalid.get())}) {
        EXPECT_EQ(a->_RcSendMsg(MsgID(501001)), 0);
        EXPECT_EQ(a->_RcBroadcastMsg(MsgID(1)), 0);
        EXPECT_EQ(a->_RcTriggerExtQProc(), -1);
    }
    valid->DetachFromFW();
}

// ---------------------------------------------------------------------------
// Tasks run by the framework
// ---------------------------------------------------------------------------

// What the callbacks saw, written on the tasks' threads.
struct Seen {
    std::mutex m;
    std::vector<std::string> v;
    void Add(std::string s_) {
        // Held while appending, since callbacks of several tasks can record at the same time.
        std::lock_guard lk(m);
        v.push_back(std::move(s_));
    }
    // Returns a copy made under the lock, so the caller can compare it while tasks go on
    // recording.
    std::vector<std::string> Get() {
        std::lock_guard lk(m);
        return v;
    }
};

// The longest wait of a single join in milliseconds: 20 seconds, a third of the limit for a whole
// test.
constexpr std::int64_t kJoinMS = 20000;

// A callback task of lambdas, a queue-less class task and a task with a
// blocking queue run to done on the framework: the start arguments reach the
// set-up, the message the blocking task's callback.
TEST(RCTAgentRun, TasksRunToDone) {
    namespace api = tavrinrte::api;
    // The body runs under a limit of 60 seconds, because the final join of the framework has no
    // time limit of its own.
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [] {
        // Has to come before the agents are created. These tests pretend no connection, so an
        // agent can attach only to a running framework.
        ASSERT_TRUE(api::StartFramework());
        Seen seen;
        {
            SCOPED_TRACE("callback task of lambdas, start arguments to set-up");
            auto ag = RCTAgent::Create(
                {.rctInst_ = std::make_shared<RcTask>(),
                 .cbRun_ = [&](const Value& a_, const Value& k_) {
                     seen.Add("run " + a_.dump() + k_.dump());
                     // STOP ends the run phase after one iteration, so run is recorded once.
                     return Cmd::STOP;
                 },
                 .cbSetup_ = [&](const Value& a_, const Value& k_) {
                     seen.Add("setup " + a_.dump() + k_.dump());
                     return Cmd::CONTINUE;
                 },
                 .cbTeardown_ = [&]() {
                     seen.Add("teardown");
                     return Cmd::STOP;
                 }});
            ASSERT_FALSE(ag->_isInvalid());
            ASSERT_TRUE(ag->_RcIsAttachedToFW());
            // The task has a set-up phase, so the start arguments go there.
            ASSERT_TRUE(ag->_RcStart(Value::array({1, "a"}), Value::object({{"k", 2}})));
            // The join waits for the end; a task that ended already (its
            // driver let go) answers false.
            (void)ag->_RcJoin(kJoinMS);
            EXPECT_TRUE(ag->_RcIsDone());
            EXPECT_FALSE(ag->_RcIsFailed());
            // The run phase gets an empty array and object, because the set-up has received the
            // start arguments. Tear-down follows although run answered STOP.
            EXPECT_EQ(seen.Get(), (std::vector<std::string>{"setup [1,\"a\"]{\"k\":2}", "run []{}", "teardown"}));
        }
        {
            SCOPED_TRACE("class task without queues, start arguments to run");
            struct Once : XTask {
                Seen* s = nullptr;
                EExecutionCmdID RunXTask(const Value& args_, const Value& kwargs_) override {
                    // With no set-up phase the start arguments reach the run phase directly, here
                    // as [3] with an empty object.
                    s->Add("once " + args_.dump() + kwargs_.dump());
                    return EExecutionCmdID::STOP;
                }
            };
            auto cfg = std::make_shared<XTaskConfig>();
            // Frequency 0 makes the run phase a single cycle.
            cfg->SetRunPhaseFrequencyMS(Value(0));
            auto t = XTask::Create<Once>(cfg);
            // Set between creation and start, because the task's thread uses the pointer as soon
            // as it runs.
            t->s = &seen;
            ASSERT_TRUE(t->isAttachedToFW());
            ASSERT_TRUE(t->Start(Value::array({3})));
            (void)t->Join(kJoinMS);
            EXPECT_TRUE(t->isDone());
            // The record still holds the entries of the block before, so only the last one is
            // compared.
            EXPECT_EQ(seen.Get().back(), "once [3]{}");
        }
        {
            SCOPED_TRACE("blocking-queue task ends on its message's answer");
            // The receiver's set-up holds it until the message is sent: the
            // message waits in its queue while the sender's own object of it
            // has been cleaned up.
            std::promise<void> sent;
            // A shared future can be copied, which a callback stored in the agent needs. A plain
            // future can only be moved.
            auto sentF = sent.get_future().share();
            auto rx = RCTAgent::Create({.rctInst_ = std::make_shared<RcCommTask>(),
                                        .cbSetup_ =
                                            [sentF](const Value&, const Value&) {
                                                // Answers whether the sender gave its signal. The
                                                // limit of 20 seconds keeps the receiver from
                                                // waiting forever if the sender does not run.
                                                return sentF.wait_for(std::chrono::seconds(20)) ==
                                                       std::future_status::ready;
                                            },
                                        .cbProcExtMsg_ =
                                            [&](const std::shared_ptr<tavrinrte::api::IMessage>& m_) {
                                                // Message and header are tested before the label is
                                                // read. A message without label would be recorded as
                                                // got -1, so that it cannot pass for the expected
                                                // got 7.
                                                seen.Add(m_ && m_->msgHeader() ? "got " + std::to_string(
                                                                                              m_->msgHeader()
                                                                                                  ->msgLabel()
                                                                                                  .value_or(-1))
                                                                               : "got none");
                                                // STOP is the way out of this task: it has no run
                                                // callback, so the answer to its message ends it.
                                                return Cmd::STOP;
                                            },
                                        .bMsgTask_ = true,
                                        .bBlockingExtQ_ = true});
            ASSERT_FALSE(rx->_isInvalid());
            ASSERT_TRUE(rx->_RcIsXQueueBlocking());
            // The receiver starts first, so that it can be addressed when the sender runs.
            ASSERT_TRUE(rx->_RcStart());
            const auto rxUID = rx->_RcTaskUID();
            // The sender's callback dereferences this ID unchecked, so its presence is settled
            // here.
            ASSERT_TRUE(rxUID.has_value());
            // The sender's callback needs its own agent, which does not exist yet when the lambda
            // is written. A weak pointer filled in afterwards solves this without the agent
            // keeping itself alive.
            std::weak_ptr<RCTAgent> self;
            auto tx = RCTAgent::Create({.rctInst_ = std::make_shared<RcTask>(),
                                        .cbRun_ = [&](const Value&, const Value&) {
                                            const auto me = self.lock();
                                            // The receiver's task ID is the address and 7 the
                                            // label that the receiver records. A missing agent
                                            // counts as 0, the same as a failed send.
                                            const auto uid = me ? me->_RcSendMsg(MsgID(*rxUID), MsgID(7)) : 0;
                                            seen.Add(uid > 0 ? "sent" : "not sent");
                                            // The signal is given also after a failed send, so
                                            // that the receiver does not sit out its time limit.
                                            sent.set_value();
                                            return Cmd::STOP;
                                        }});
            // Must precede the start. Otherwise the callback could find the pointer empty and
            // record not sent.
            self = tx;
            ASSERT_TRUE(tx->_RcStart());
            (void)tx->_RcJoin(kJoinMS);
            (void)rx->_RcJoin(kJoinMS);
            EXPECT_TRUE(rx->_RcIsDone());
            // The two tasks' threads record in either order.
            const auto v = seen.Get();
            // The iterator two places before the end exists only if there are two entries.
            ASSERT_GE(v.size(), 2u);
            std::vector<std::string> last(v.end() - 2, v.end());
            // Sorting puts got 7 before sent, whichever thread recorded first.
            std::sort(last.begin(), last.end());
            EXPECT_EQ(last, (std::vector<std::string>{"got 7", "sent"}));
        }
        EXPECT_TRUE(api::IsLcFailureFree());
        // The life cycle is checked first, then the framework is asked to stop, and only then
        // joined.
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
    });
}

// A task with a tear-down that detaches itself while it runs ends stopped,
// not failed: no callback runs after the detach and the life cycle stays
// failure-free.
TEST(RCTAgentRun, DetachWhileRunningEndsStopped) {
    namespace api = tavrinrte::api;
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [] {
        ASSERT_TRUE(api::StartFramework());
        Seen seen;
        // As the callback detaches its own agent, it reaches it through a weak pointer set after
        // creation.
        std::weak_ptr<RCTAgent> self;
        std::promise<void> detached;
        auto ag = RCTAgent::Create({.rctInst_ = std::make_shared<RcTask>(),
                                    .cbRun_ = [&](const Value&, const Value&) {
                                        // Recorded before the detach, so exactly one entry is
                                        // expected.
                                        seen.Add("run");
                                        if (const auto me = self.lock()) me->_RcDetachFromFW();
                                        // A promise can be fulfilled only once. A second run after
                                        // the detach would throw here, besides adding a second
                                        // entry.
                                        detached.set_value();
                                        // CONTINUE together with the frequency of 10 would keep
                                        // the task cycling, so only the detach can end it.
                                        return Cmd::CONTINUE;
                                    },
                                    .cbTeardown_ = [&]() {
                                        // Must not appear in the record: after the detach the
                                        // tear-down is skipped too.
                                        seen.Add("teardown");
                                        return Cmd::STOP;
                                    },
                                    .runFreq_ = Value(10)});
        self = ag;
        ASSERT_FALSE(ag->_isInvalid());
        ASSERT_TRUE(ag->_RcStart());
        // Waits until the detach has happened inside the running callback. Stopping the framework
        // earlier could end the task by another path.
        ASSERT_EQ(detached.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        // Compared after the framework has been joined, so that a late callback would still be in
        // the list.
        EXPECT_EQ(seen.Get(), std::vector<std::string>{"run"});
        EXPECT_TRUE(ag->_RcIsDetachedFromFW());
        EXPECT_FALSE(ag->_RcIsFailed());
        EXPECT_TRUE(api::IsLcFailureFree());
    });
}

}  // namespace
}  // namespace trte
