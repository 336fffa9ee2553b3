/*
 * Checks the task base classes that applications derive from and the configuration a task is
 * created with. Small subclasses override different callbacks; XTask::Create makes the task, gives
 * it an agent and tries to attach it to the framework. The GateFx tests install an environment in
 * which the framework gate counts as connected, while without it a task stays unattached but can
 * still have its callbacks called. Environment and message view factory are static state, so
 * whoever sets them puts them back. Report captures are scoped so that only the reports of the
 * step in question are counted.
 */
#include "trteg/rfwg/gwimplae.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testsupport.hpp"
#include "support/utasktestsupport.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskagent.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"

namespace trte {
namespace {

using E = EFwErrorCode;
using Cmd = tavrinrte::api::EExecutionCmdID;
using testsupport::Codes;

using namespace testsupport::utaskbits;

// Overrides nothing, so it serves both as the empty case of override detection and as the task
// whose default callbacks are run.
struct Plain : XTask {};
// The smallest useful task, with just a run phase; the tests on attaching and on refused
// configurations use it.
struct RunOnly : XTask {
    Cmd RunXTask(const Value&, const Value&) override { return Cmd::CONTINUE; }
};
// The intermediate class: it overrides set-up and teardown but leaves the run phase alone.
struct Mid : XTask {
    Cmd SetUpXTask(const Value&, const Value&) override { return Cmd::CONTINUE; }
    Cmd TearDownXTask() override { return Cmd::STOP; }
};
// Adds only the run phase, so its set-up and teardown can be detected only through Mid.
struct ThroughMid : Mid {
    Cmd RunXTask(const Value&, const Value&) override { return Cmd::CONTINUE; }
};
struct All : XTask {
    Cmd SetUpXTask(const Value&, const Value&) override { return Cmd::CONTINUE; }
    Cmd RunXTask(const Value&, const Value&) override { return Cmd::CONTINUE; }
    Cmd TearDownXTask() override { return Cmd::STOP; }
    Cmd ProcessExternalMessage(const std::shared_ptr<tavrinrte::api::IMessage>&) override { return Cmd::CONTINUE; }
};
// Derives from XMainTask, which is what makes Create treat its configuration as that of the main
// task.
struct Main : XMainTask {
    Cmd RunXTask(const Value&, const Value&) override { return Cmd::STOP; }
};

// The framework gate counts as connected, so tasks attach.
struct GateFx : ::testing::Test {
    // Has to run before a task is created, because the gate decides whether the task attaches.
    void SetUp() override {
        AppTaskConn::_SetEnv({.isFwGateConnected = [] { return true; }, .hmcte = nullptr, .sendOperator = nullptr});
    }
    // The empty environment removes the connected gate again; a later test without this fixture
    // counts on it being absent.
    void TearDown() override { AppTaskConn::_SetEnv({}); }
};

// A new configuration, the two defaults and both factories.
TEST(XTaskConfigTest, NewConfigurationAndFactories) {
    XTaskConfig c;
    EXPECT_TRUE(c.isValid());
    // The flags are joined with "or", so this one check demands that all of them are false but
    // does not tell which one was set.
    EXPECT_FALSE(c.isFrozen() || c.isMainTask() || c.isPrivilegedTask() || c.isSyncTask());
    EXPECT_EQ(c.aliasName(), std::nullopt);
    EXPECT_TRUE(c.isRunPhaseEnabled());
    EXPECT_FALSE(c.isSetupPhaseEnabled() || c.isTeardownPhaseEnabled() || c.isInternalQueueEnabled() ||
                 c.isExternalQueueEnabled() || c.isExternalQueueBlocking() || c.isSingleCycleRunPhase());
    EXPECT_TRUE(c.isCyclicRunPhase());
    EXPECT_EQ(c.runPhaseFrequencyMS(), 100);
    EXPECT_EQ(c.runPhaseMaxProcessingTimeMS(), 50);
    EXPECT_EQ(XTaskConfig::GetDefaultRunPhaseFrequencyMS(), 100);
    EXPECT_EQ(XTaskConfig::GetDefaultRunPhaseMaxProcessingTimeMS(), 50);
    EXPECT_FALSE(c.Str().empty());

    // The codes are the reports expected in order, and an empty list demands silence. Refused rows
    // leave freqOut at 0, which is never read because the loop goes on to the next row first.
    struct Row {
        const char* name;
        bool bSync;
        std::optional<std::string> alias;
        bool bPriv;
        // An empty Value means that no frequency was given. An asynchronous task then takes the
        // default of 100 ms, whereas for a synchronous one it is refused with UE_00181. A
        // frequency of 0 is valid for both and means a single run cycle.
        Value freq;
        bool ok;
        std::vector<E> codes;
        std::int64_t freqOut = 0;
    };
    const Row rows[] = {
        {"sync defaults", true, std::nullopt, false, Value(0), true, {}, 0},
        {"sync privileged", true, std::nullopt, true, Value(0), true, {}, 0},
        {"sync with alias", true, std::string("worker"), false, Value(0), true, {}, 0},
        {"sync with invalid alias", true, std::string("two words"), false, Value(0), false, {E::UE_00267}},
        {"sync with negative frequency", true, std::nullopt, false, Value(-1), false, {E::UE_00182}},
        {"sync with no frequency", true, std::nullopt, false, Value(), false, {E::UE_00181}},
        {"async defaults", false, std::nullopt, false, Value(), true, {}, 100},
        {"async single cycle", false, std::nullopt, false, Value(0), true, {}, 0},
        {"async with invalid alias", false, std::string(""), false, Value(), false, {E::UE_00267}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        auto p = r.bSync ? XTaskConfig::_CreateSyncTaskProfile(r.alias, r.bPriv, r.freq)
                         : XTaskConfig::_CreateAsyncTaskProfile(r.alias, r.bPriv, r.freq);
        EXPECT_EQ(Codes(cap), r.codes);
        // Has to be an assertion on the pointer's state: a null profile is right for refused rows,
        // and the next line skips the checks that would read through it.
        ASSERT_EQ(p != nullptr, r.ok);
        if (!p) continue;
        EXPECT_EQ(p->isSyncTask(), r.bSync);
        EXPECT_EQ(p->isPrivilegedTask(), r.bPriv);
        EXPECT_EQ(p->aliasName(), r.alias);
        EXPECT_EQ(p->runPhaseFrequencyMS(), r.freqOut);
        EXPECT_EQ(p->isSingleCycleRunPhase(), r.freqOut == 0);
    }

    // A refused setting leaves the configuration invalid for good.
    vlogapi::ReportCapture cap;
    XTaskConfig bad;
    bad.SetAliasName(std::string("two words"));
    EXPECT_FALSE(bad.isValid());
    // Drops the report of the refused alias, so that the count of 0 below speaks for the later
    // setter alone: on an invalid configuration it changes nothing and reports nothing.
    cap.Clear();
    bad.SetIsSyncTask(true);
    EXPECT_FALSE(bad.isSyncTask());
    EXPECT_EQ(cap.Count(), 0u);
    // Clone and assignment.
    XTaskConfig src;
    src.SetIsSetupPhaseEnabled(true);
    auto clone = src.CloneProfile();
    ASSERT_NE(clone, nullptr);
    // The clone carries the settings but is not an XTaskConfig, so code that receives one must not
    // cast it back to that class.
    EXPECT_EQ(dynamic_cast<XTaskConfig*>(clone.get()), nullptr);
    EXPECT_TRUE(clone->isSetupPhaseEnabled());
    XTaskConfig dst;
    // Assigning null is refused by the return value, and dst can still take a real profile
    // afterwards.
    EXPECT_FALSE(dst._AssignProfile(nullptr));
    auto rhs = std::make_shared<XTaskConfImpl>();
    rhs->SetIsTeardownPhaseEnabled(true);
    EXPECT_TRUE(dst._AssignProfile(rhs));
    EXPECT_TRUE(dst.isTeardownPhaseEnabled());
}

// The default callbacks: their exact texts and results.
TEST(XTaskTest, DefaultCallbacks) {
    auto t = std::make_shared<Plain>();  // not attached: the defaults do not care
    // The texts are compared exactly, so a change of wording in a default callback has to be made
    // here too. Only the default set-up answers CONTINUE, which lets a task go on to its run
    // phase; the other three answer STOP.
    const struct {
        const char* name;
        std::function<Cmd()> call;
        const char* text;
        Cmd res;
    } rows[] = {
        {"set-up", [&] { return t->SetUpXTask(Value::array(), Value::object()); },
         "Default impl of the setup phase, nothig to do, continue with run phase.", Cmd::CONTINUE},
        {"run", [&] { return t->RunXTask(Value::array(), Value::object()); },
         "Default impl of the run phase, nothig to do, continue with teardown phase (if configured).", Cmd::STOP},
        {"teardown", [&] { return t->TearDownXTask(); }, "Default impl of the tear down phase, nothig to do.",
         Cmd::STOP},
        {"external message", [&] { return t->ProcessExternalMessage(nullptr); },
         "Default impl of the callback for processing of external messages, nothig to do.", Cmd::STOP},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        EXPECT_EQ(r.call(), r.res);
        const auto recs = cap.Records();
        // Exactly one record per call; the assertion also protects the access to the first element
        // below.
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].func, "LogWarning");
        EXPECT_EQ(recs[0].msg, std::optional<std::string>(r.text));
    }
}

// Override detection: none, some, all, through an intermediate class; the
// phase slots exist only for overridden callbacks.
TEST_F(GateFx, OverrideDetection) {
    // Detection is a constant expression, so a wrong mask stops the build and not just the test.
    static_assert(XTask::DetectCallbacks<Plain>() == 0);
    static_assert(XTask::DetectCallbacks<RunOnly>() == kRun);
    static_assert(XTask::DetectCallbacks<Mid>() == (kSetUp | kTearDown));
    // The mask joins the class's own override with the inherited ones: kRun from ThroughMid,
    // kSetUp and kTearDown from Mid.
    static_assert(XTask::DetectCallbacks<ThroughMid>() == (kRun | kSetUp | kTearDown));
    static_assert(XTask::DetectCallbacks<All>() == (kRun | kSetUp | kTearDown | kXMsg));

    auto t = XTask::Create<ThroughMid>();
    const auto m = t->_UTaskCallbackMask();
    EXPECT_EQ(m.overridden, kRun | kSetUp | kTearDown);
    // All four bits are set here although ThroughMid overrides three callbacks, so this mask must
    // not be taken for the overridden ones.
    EXPECT_EQ(m.defaults, kRun | kSetUp | kTearDown | kXMsg);
    const auto cbs = t->_UTaskPhaseCallbacks();
    ASSERT_TRUE(cbs.runXTask && cbs.setUpXTask && cbs.tearDownXTask);
    // CONTINUE shows that the slot leads to the override, since the default run phase would have
    // answered STOP.
    EXPECT_EQ(cbs.runXTask(Value::array(), Value::object()), Cmd::CONTINUE);
    const auto none = XTask::Create<Plain>()->_UTaskPhaseCallbacks();
    EXPECT_FALSE(none.runXTask || none.setUpXTask || none.tearDownXTask);
}

// A task made without configuration attaches with a fresh default one of
// its own; the facade forwards to its agent.
TEST_F(GateFx, CreateAndForward) {
    vlogapi::ReportCapture cap;
    auto a = XTask::Create<RunOnly>();
    auto b = XTask::Create<RunOnly>();
    EXPECT_TRUE(a->isAttachedToFW());
    EXPECT_FALSE(a->isDetachedFromFW());
    ASSERT_NE(a->taskConfig(), nullptr);
    // Two tasks made without configuration must not share one, or a setting of the first would
    // show up in the second.
    EXPECT_NE(a->taskConfig(), b->taskConfig());
    EXPECT_FALSE(a->isMainTask());
    EXPECT_FALSE(a->isStarted());
    // The link runs both ways: the task knows its agent, and the agent finds the very same task
    // object.
    EXPECT_EQ(a->_agent()->_xtInst(), a);
    EXPECT_FALSE(a->ToString().empty());
    a->SetTaskOwnedData(Value{{"k", 1}});
    EXPECT_EQ(a->GetTaskOwnedData(), std::optional<Value>(Value{{"k", 1}}));
    // Both tasks are detached inside the test body, before the fixture takes the connected gate
    // away.
    a->DetachFromFW();
    b->DetachFromFW();
}

// A task whose configuration is refused keeps an agent without application
// task and answers its fixed values.
TEST_F(GateFx, RefusedConfiguration) {
    auto bad = std::make_shared<XTaskConfig>();
    {
        // This inner capture absorbs the report of the refused alias, so it does not count among
        // those of the creation below.
        vlogapi::ReportCapture cap;
        bad->SetAliasName(std::string("two words"));
    }
    vlogapi::ReportCapture cap;
    auto t = XTask::Create<RunOnly>(bad);
    // The creation has to report at least once. Its exact number is left open and kept as the base
    // for the last check.
    const auto n = cap.Count();
    EXPECT_GE(n, 1u);
    EXPECT_FALSE(t->isAttachedToFW());
    EXPECT_TRUE(t->isDetachedFromFW());
    // The chain stops at the first true, so all four calls are made only because each of them
    // answers false.
    EXPECT_FALSE(t->Start() || t->Stop() || t->Cancel() || t->Join());
    t->DetachFromFW();
    // The fixed values differ by query: -1 for the iteration number and the external queue, 0 for
    // sending and broadcasting, and null or an empty optional for objects and IDs.
    EXPECT_EQ(t->currentRunPhaseIterationNo(), -1);
    EXPECT_FALSE(t->isFirstRunPhaseIteration() || t->isMainTask() || t->isErrorFree());
    EXPECT_EQ(t->taskUID(), std::nullopt);
    EXPECT_EQ(t->taskConfig(), nullptr);
    EXPECT_EQ(t->currentError(), nullptr);
    EXPECT_EQ(t->SendMessage(MsgID(501001)), 0);
    EXPECT_EQ(t->BroadcastMessage(MsgID(1)), 0);
    EXPECT_EQ(t->TriggerExternalQueueProcessing(), -1);
    EXPECT_EQ(t->ToString(), "");
    // Among all the calls since n was taken, only one may report, so the plain queries have to
    // stay silent on such a task.
    EXPECT_EQ(cap.Count(), n + 1);  // its start says why it was refused
}

// A received framework message reaches the callback as the installed view,
// detached once the callback returns; a view handed over as such reaches it
// unchanged.
TEST(XTaskTest, MessageViewOfAReceivedMessage) {
    // A small view that records which message it was made for and whether it was detached. It
    // implements both the interface the callback receives and the one through which it gets
    // detached.
    struct View : tavrinrte::api::IMessage, IApiMsgView {
        std::shared_ptr<IFwMesg> m;
        bool bDetached = false;
        void _Detach() override { bDetached = true; }
    };
    struct Rec : XTask {
        std::shared_ptr<tavrinrte::api::IMessage> seen;
        // Starts as true, so the check for false further down can only succeed if the callback has
        // really run.
        bool bDetachedInCallback = true;
        Cmd ProcessExternalMessage(const std::shared_ptr<tavrinrte::api::IMessage>& m_) override {
            seen = m_;
            const auto v = std::dynamic_pointer_cast<View>(m_);
            bDetachedInCallback = v && v->bDetached;
            return Cmd::CONTINUE;
        }
    };
    // The factory is shared by all tasks. It is called with the framework message and returns what
    // the callback will receive.
    XTask::_SetMessageViewFactory([](const std::shared_ptr<IFwMesg>& m_) -> std::shared_ptr<tavrinrte::api::IMessage> {
        auto v = std::make_shared<View>();
        v->m = m_;
        return v;
    });
    std::shared_ptr<Rec> t;
    {
        vlogapi::ReportCapture cap;  // no framework gate: no application task, the callbacks still answer
        t = XTask::Create<Rec>();
    }
    const auto m = std::make_shared<IFwMesg>();
    EXPECT_EQ(t->_CallProcessExternalMessage(m), Cmd::CONTINUE);
    const auto v = std::dynamic_pointer_cast<View>(t->seen);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->m, m);
    // Together with the next check this fixes the order: the view is still attached inside the
    // callback and is detached by the time the call has returned, even though the task kept a
    // share of it.
    EXPECT_FALSE(t->bDetachedInCallback);
    EXPECT_TRUE(v->bDetached);
    // No message: none.
    EXPECT_EQ(t->_CallProcessExternalMessage(nullptr), Cmd::CONTINUE);
    // The callback ran without a message: seen held the earlier view and has been overwritten with
    // null.
    EXPECT_EQ(t->seen, nullptr);
    // A view given as such is passed on and left to its giver.
    const auto given = std::make_shared<View>();
    // This entry takes a finished view, so no factory is involved and the caller decides when to
    // detach it.
    EXPECT_EQ(t->_CallProcessExternalMessageView(given), Cmd::CONTINUE);
    EXPECT_EQ(t->seen, given);
    EXPECT_FALSE(given->bDetached);
    // Removes the factory, because it would otherwise stay in force for tests that run later in
    // the same process.
    XTask::_SetMessageViewFactory(nullptr);
}

// The main task's configuration: none given, an XTaskConfig, an extension
// not yet main, and an object that is no valid configuration.
TEST_F(GateFx, MainTaskConfiguration) {
    {
        // Without a configuration the main task gets a synchronous one with frequency 0, which
        // means a single run cycle.
        auto t = XTask::Create<Main>();
        auto c = t->taskConfig();
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->isMainTask());
        EXPECT_TRUE(c->isSyncTask());
        EXPECT_EQ(c->runPhaseFrequencyMS(), 0);
        EXPECT_NE(dynamic_cast<XTaskConfExt*>(c.get()), nullptr);
        t->DetachFromFW();
    }
    {
        auto given = std::make_shared<XTaskConfig>();
        given->SetRunPhaseFrequencyMS(Value(30));
        auto t = XTask::Create<Main>(given);
        auto c = t->taskConfig();
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->isMainTask());
        EXPECT_FALSE(c->isSyncTask());
        EXPECT_EQ(c->runPhaseFrequencyMS(), 30);
        // The task works on a configuration of its own: that one is marked as main and keeps the
        // 30 ms, while the object passed in stays unmarked.
        EXPECT_FALSE(given->isMainTask());
        t->DetachFromFW();
    }
    {
        auto ext = std::make_shared<XTaskConfExt>(std::make_shared<XTaskConfImpl>());
        ASSERT_FALSE(ext->isMainTask());
        auto t = XTask::Create<Main>(ext);
        // An extension is used as it is, so here the object passed in becomes the main
        // configuration itself. It stays asynchronous with the default of 100 ms.
        EXPECT_TRUE(ext->isMainTask());
        EXPECT_FALSE(ext->isSyncTask());
        EXPECT_EQ(ext->runPhaseFrequencyMS(), 100);
        t->DetachFromFW();
    }
    {
        auto bad = std::make_shared<XTaskConfImpl>();
        // Cleaning the configuration up makes it invalid before it is handed over. The task object
        // is still created, but it does not attach.
        bad->_CleanUp();
        vlogapi::ReportCapture cap;
        auto t = XTask::Create<Main>(bad);
        EXPECT_FALSE(t->isAttachedToFW());
    }
}

}  // namespace
}  // namespace trte
