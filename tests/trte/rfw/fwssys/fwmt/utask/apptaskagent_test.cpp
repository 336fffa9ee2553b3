/*
 * Checks the application task agent in two conditions: refused at creation, when queries give
 * empty answers and commands fail, and attached, when it forwards to its connection and mirror.
 * The fixture supplies a task, a configuration carrying a mirror, and a delegate whose task
 * manager merely counts requests. Tests that need a working agent call Valid(), which creates the
 * agent first and then hands the delegate to the connection that the mirror holds by then. SetUp
 * and TearDown set and reset the connection's static environment, so that one test's settings do
 * not reach the next.
 */
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskagent.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "support/testsupport.hpp"
#include "support/utasktestsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwmt/api/xtaskconfimpl.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptask.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskdefs.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"

namespace trte {
namespace {

using E = EFwErrorCode;
using SCR = ETaskSelfCheckResultID;
using testsupport::Codes;

using testsupport::utaskbits::Bit;

// An API task that overrides its run callback.
struct FakeXTask : IXTask {
    // A task without this override is refused with UE_00173, as NoRun shows further down.
    UTaskCallbackMask _UTaskCallbackMask() const override { return {Bit(EUTaskApiID::eRunXTask), 0x1f}; }
};

// Accepts starts and stops without running anything. No driver ever reports back, so a test that
// needs a task state has to put it into the mirror by hand.
class FakeTM : public TaskManager {
public:
    FakeTM() = default;
    std::atomic<int> nStart{0}, nStop{0};
    bool lastCancel = false, lastCleanup = false;
    bool _isTMgrAvailable() const override { return true; }
    // Counts and accepts in one expression: the first call gives 1 > 0, hence true.
    bool _StartUTask(const UTConnPtr&, const PreCheckPtr&) override { return ++nStart > 0; }
    bool _StopUTask(const UTConnPtr&, bool bCancel_, bool bCleanup_, const PreCheckPtr&) override {
        lastCancel = bCancel_;
        lastCleanup = bCleanup_;
        return ++nStop > 0;
    }
};

struct FakeDelegate : ILcDelegate {
    FakeDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    std::shared_ptr<FakeTM> tm = std::make_shared<FakeTM>();
    std::optional<bool> _PxyIsLcDelegateModeNormal() const override { return true; }
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return false; }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override {
        return ELcOperationModeID::eLcNormal;
    }
    std::optional<bool> _PxyIsTaskMngrAvailable() const override { return true; }
    std::shared_ptr<TaskManager> _PxyGetTaskMngr() override { return tm; }
};

struct AgentFx : ::testing::Test {
    std::shared_ptr<IXTask> xt = std::make_shared<FakeXTask>();
    // Declared before utm, whose initialiser takes it: members are initialised in the order of
    // their declaration.
    std::shared_ptr<XTaskConfExt> cfg = std::make_shared<XTaskConfExt>(std::make_shared<XTaskConfImpl>());
    // Handed over through the configuration, so that the test can reach it.
    std::shared_ptr<UTaskMirrorImpl> utm = UTaskMirrorImpl::Create(nullptr, cfg, std::nullopt);
    // The constructor wants a CtorKey, which the factory supplies.
    std::shared_ptr<FakeDelegate> dg = ProtAbsSlotsObject::Create<FakeDelegate>(0);

    void SetUp() override {
        // Creating an agent takes the mirror out of the configuration, so it has to be put in
        // before Create. The fixture keeps its own reference in utm.
        cfg->_SetUTaskMirror(utm);
        AppTaskConn::_SetEnv({.isFwGateConnected = [] { return true; }, .hmcte = nullptr, .sendOperator = nullptr});
    }
    void TearDown() override {
        cfg->_SetUTaskMirror(nullptr);  // not taken when the agent was refused
        AppTaskConn::_SetEnv({});
    }

    // The delegate can only be set after Create, because the mirror has no connection until the
    // agent has been built. The expectation is not fatal: a refused agent is still returned, and
    // the checked cast then skips the delegate instead of dereferencing null.
    std::shared_ptr<AppTaskAgent> Valid() {
        auto a = AppTaskAgent::Create(xt, cfg);
        EXPECT_TRUE(a->isAttachedToFW());
        if (auto c = std::dynamic_pointer_cast<AppTaskConn>(utm->mrUTConn())) c->_PcSetLcDelegate(dg);
        return a;
    }
};

TEST_F(AgentFx, RefusedConfigurationLeavesAnInvalidAgent) {
    auto bad = std::make_shared<XTaskConfImpl>();
    bad->_CleanUp();
    // Lives until the end of the test, so the final count covers every call made on the invalid
    // agent.
    vlogapi::ReportCapture cap;
    auto a = AppTaskAgent::Create(xt, bad);
    const auto nAppTask = cap.Count();  // the application task's own report
    EXPECT_EQ(nAppTask, 1u);
    EXPECT_FALSE(a->isAttachedToFW());
    EXPECT_TRUE(a->isDetachedFromFW());
    EXPECT_EQ(a->_xtInst(), nullptr);
    EXPECT_EQ(a->_xUnit(), nullptr);
    EXPECT_EQ(a->_uTask(), nullptr);
    EXPECT_EQ(a->taskUID(), std::nullopt);
    EXPECT_EQ(a->taskName(), std::nullopt);
    EXPECT_EQ(a->aliasName(), std::nullopt);
    EXPECT_EQ(a->taskCompoundUID(), std::nullopt);
    EXPECT_EQ(a->currentRunPhaseIterationNo(), -1);
    // When all operands are false, || does not short-circuit, so a pass means that each of these
    // queries was really called.
    EXPECT_FALSE(a->isStarted() || a->isPendingRun() || a->isRunning() || a->isDone() || a->isCanceled() ||
                 a->isFailed() || a->isTerminated() || a->isTerminating() || a->isStopping() || a->isCanceling() ||
                 a->isAborting() || a->isSyncTask());
    // All four commands run, since each gives false. Start adds the one report that the final
    // count allows: 1 after Create, 2 at the end.
    EXPECT_FALSE(a->Start() || a->Stop() || a->Cancel() || a->Join());
    a->DetachFromFW();
    EXPECT_EQ(a->GetTaskOwnedData(), std::nullopt);
    a->SetTaskOwnedData(Value(1));
    EXPECT_EQ(a->currentError(), nullptr);
    EXPECT_EQ(a->taskConfig(), nullptr);
    EXPECT_FALSE(a->isErrorFree() || a->isFatalErrorFree() || a->ClearCurrentError() || a->SelfCheck() ||
                 a->SelfCheckSleep() || a->isMainTask() || a->isFirstRunPhaseIteration());
    EXPECT_EQ(a->SendMessage(MsgID(7)), 0);
    EXPECT_EQ(a->BroadcastMessage(MsgID(7)), 0);
    EXPECT_EQ(a->TriggerExternalQueueProcessing(), -1);
    // The setters return nothing; that they stay silent is checked by the report count below.
    a->SetError("e");
    a->SetErrorEC("e", 1);
    a->SetFatalError("e");
    a->SetFatalErrorEC("e", 1);
    EXPECT_EQ(a->ToString(), "");
    // Nothing from the agent but its start, which says why it was refused.
    EXPECT_EQ(cap.Count(), nAppTask + 1);
    const auto why = FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_034, "AppTask", Txt(EFwTxtID::eLogMsg_AppTask_TID_037));
    const auto recs = cap.Records();
    // Searches all records, so the check does not depend on the position of the refusal among
    // them.
    EXPECT_TRUE(std::any_of(recs.begin(), recs.end(), [&](const auto& r_) { return r_.msg == why; })) << why;
}

TEST_F(AgentFx, RefusedTaskLetsTheConfigurationsMirrorGo) {
    // No run callback: refused once the configuration is taken, not before.
    struct NoRun : IXTask {};
    vlogapi::ReportCapture cap;
    // Watches the mirror without keeping it alive.
    std::weak_ptr<UTaskMirrorImpl> wm = utm;
    auto a = AppTaskAgent::Create(std::make_shared<NoRun>(), cfg);
    EXPECT_FALSE(a->isAttachedToFW());
    EXPECT_TRUE(cap.Has(E::UE_00173));
    EXPECT_EQ(cfg->_utaskMirror(), nullptr);
    utm.reset();
    // The refused agent is still in scope here. The mirror can only have expired if neither that
    // agent nor the configuration kept a strong reference to it.
    EXPECT_TRUE(wm.expired());
}

TEST_F(AgentFx, ValidAgentForwardsAndAnswersFromTheMirrorOnceDetached) {
    auto a = Valid();
    EXPECT_EQ(a->_xtInst(), xt);
    EXPECT_NE(a->_xUnit(), nullptr);
    EXPECT_EQ(utm->mrUTAgent(), a);
    EXPECT_EQ(cfg->_utaskMirror(), nullptr);  // taken over by the application task
    ASSERT_TRUE(a->taskCompoundUID().has_value());
    EXPECT_TRUE(a->aliasName().has_value());
    EXPECT_NE(a->ToString(), "");

    EXPECT_TRUE(a->Start(Value::array({1, 2}), Value::object({{"k", "v"}})));
    EXPECT_EQ(dg->tm->nStart, 1);
    // The card of the accepted start holds the arguments as they were given.
    auto card = std::dynamic_pointer_cast<AppTaskConn>(utm->mrUTConn())->_xCard();
    EXPECT_EQ(*card->args(), Value::array({1, 2}));
    EXPECT_EQ(*card->kwargs(), Value::object({{"k", "v"}}));

    a->SetTaskOwnedData(Value::object({{"x", 1}}), true);
    EXPECT_EQ(a->GetTaskOwnedData(), Value::object({{"x", 1}}));
    // The data was stored with true above and is kept in binary form. The default read turns it
    // back into the object, while false returns the stored bytes.
    EXPECT_TRUE(a->GetTaskOwnedData(false)->is_binary());

    // Taken while attached, to be compared with what the agent answers from the mirror after the
    // detach.
    const auto uid = a->taskUID();
    const auto name = a->taskName();
    const auto alias = a->aliasName();
    const auto cuid = a->taskCompoundUID();
    // A mirror without a state stays attached; the state as a first update leaves it.
    a->DetachFromFW();
    EXPECT_TRUE(a->isAttachedToFW());
    utm->_MrUpdateTaskStatus(EUTaskXState::eUTPendingRun);
    a->DetachFromFW();
    EXPECT_TRUE(a->isStarted());
    EXPECT_FALSE(a->isAttachedToFW());
    EXPECT_TRUE(a->isDetachedFromFW());
    EXPECT_EQ(a->taskUID(), uid);
    EXPECT_EQ(a->taskName(), name);
    EXPECT_EQ(a->aliasName(), alias);
    EXPECT_EQ(a->taskCompoundUID(), cuid);
    // The mirror's last state is eUTPendingRun, and still isPendingRun is false: a detached agent
    // knows that it was started but claims no live state.
    EXPECT_FALSE(a->isPendingRun() || a->isRunning());
    EXPECT_EQ(a->currentRunPhaseIterationNo(), -1);
    // Once detached, a new start fails, while stop, cancel and join count as fulfilled.
    EXPECT_FALSE(a->Start());
    EXPECT_TRUE(a->Stop());
    EXPECT_TRUE(a->Cancel());
    EXPECT_TRUE(a->Join(std::int64_t{5}));
    // A repeated detach changes nothing; the task instance remains reachable.
    a->DetachFromFW();
    EXPECT_EQ(a->_xtInst(), xt);
}

TEST_F(AgentFx, MessagesGoToTheMessageManager) {
    auto a = Valid();
    struct Seen {
        std::optional<MsgID> lbl, clr;
        // Starts as true, so that the false expected later proves the callback has written it.
        bool bPayload = true;
    } seen;
    // The callbacks refer to the local variable seen but are installed through a static function.
    // They must be removed before the test returns, or they would outlive what they refer to.
    AppTaskAgent::_SetMsgMngr({
        .send = [&](const XMsgReceiver&, const MsgID& l_, const MsgID& c_,
                    std::shared_ptr<tavrinrte::api::IPayload> p_) -> std::int64_t {
            seen = {l_, c_, p_ != nullptr};
            return 41;
        },
        .broadcast = [&](const MsgID& l_, const MsgID& c_, std::shared_ptr<tavrinrte::api::IPayload> p_) -> std::int64_t {
            seen = {l_, c_, p_ != nullptr};
            return 42;
        },
    });
    const MsgID dc = tavrinrte::api::EXmsgPredefinedID::DontCare;
    // The argument of SendMessage is the receiver, so the label stays DontCare. The argument of
    // BroadcastMessage is the label itself, so 9 arrives there.
    EXPECT_EQ(a->SendMessage(MsgID(7)), 41);
    EXPECT_EQ(seen.lbl, dc);
    EXPECT_EQ(seen.clr, dc);
    EXPECT_FALSE(seen.bPayload);
    EXPECT_EQ(a->BroadcastMessage(MsgID(9)), 42);
    EXPECT_EQ(seen.lbl, MsgID(9));
    EXPECT_EQ(seen.clr, dc);
    AppTaskAgent::_SetMsgMngr({});
    // Without a message manager the answer is 0, the same as from an invalid agent.
    EXPECT_EQ(a->SendMessage(MsgID(7)), 0);
}

TEST_F(AgentFx, SelfCheckSleepTimes) {
    auto a = Valid();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Value t;
        bool bRes;
    };
    // Integers are milliseconds and floating-point values are seconds: 0.001 gives 1 ms and
    // passes, 0.0004 gives 0.4 ms, becomes 0 and is refused like a plain 0. NaN, 1e300 and -inf
    // are included because C++ leaves their conversion to an integer undefined.
    const Case cases[] = {
        {"none: 20 ms", Value(), true},
        {"1 ms", Value(1), true},
        {"true counts as 1", Value(true), true},
        {"0.001 s", Value(0.001), true},
        {"0", Value(0), false},
        {"-5", Value(-5), false},
        {"false", Value(false), false},
        {"0.0004 s becomes 0", Value(0.0004), false},
        {"text", Value("x"), false},
        {"NaN", Value(nan), false},
        {"beyond the range", Value(1e300), false},
        {"-inf", Value(-std::numeric_limits<double>::infinity()), false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // One capture per case, so the codes compared belong to this case alone.
        vlogapi::ReportCapture cap;
        EXPECT_EQ(a->SelfCheckSleep(k.t), k.bRes);
        EXPECT_EQ(Codes(cap), k.bRes ? std::vector<E>{} : std::vector<E>{E::UE_00257});
    }
    // A failing self-check: false, without a sleep.
    (void)utm->_MrStoreSelfCheckResult(SCR::eScrStop);
    vlogapi::ReportCapture cap;
    // 1 ms was accepted in the table, so the false comes from the stored self-check result. It is
    // no misuse by the caller and therefore goes unreported.
    EXPECT_FALSE(a->SelfCheckSleep(Value(1)));
    EXPECT_EQ(cap.Count(), 0u);
}

TEST_F(AgentFx, FirstRunPhaseIterationAndMainTask) {
    auto a = Valid();
    EXPECT_FALSE(a->isFirstRunPhaseIteration());  // -1 before the driver reports
    EXPECT_FALSE(a->isMainTask());
    // The agent returns the very configuration object it was created with, even though the mirror
    // has been taken out of it.
    EXPECT_EQ(a->taskConfig(), cfg);
}

}  // namespace
}  // namespace trte
