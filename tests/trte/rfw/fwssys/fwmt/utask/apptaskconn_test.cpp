/*
 * Drives a task connection through its life: construction or refusal, state updates pushed by a
 * driving task, detachment, clean-up, and the queries, sends and errors asked of it on the way. An
 * update goes from the driving task into the connection, which keeps a snapshot and hands the
 * state on to its mirror; an end state or a disconnection detaches the mirror for good. Sends and
 * queue triggers go the other way and are let through by that snapshot and by the delegate's mode.
 * Fakes count what reaches them, and captured reports show which refusals are silent. The fakes
 * are shared by the rows of a table, so a row that changes a switch or a counter has to set or
 * restore it. The last tests run updates and queries against detachment and clean-up from several
 * threads.
 */
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "support/msgtestsupport.hpp"
#include "support/rbltestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn_fixture.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using namespace apptaskconntest;

// --- construction, accessors, guards ------------------------------------------

TEST_F(ConnFx, RefusedConstructions) {
    // Cleaning the extension up before it is handed over is what makes it the invalid one of the
    // last row; its type alone would be accepted.
    auto invalid = std::make_shared<XTaskConfExt>();
    invalid->_CleanUp();
    struct Case {
        const char* name;
        std::shared_ptr<UTaskMirror> m;
        std::shared_ptr<ITaskConfig> x;
        std::vector<E> codes;
    };
    auto fresh = std::make_shared<XTaskConfExt>();
    const Case cases[] = {
        {"no mirror", nullptr, fresh, {E::VFE_00014}},
        {"no configuration", utm, nullptr, {E::VFE_00017}},
        {"plain configuration", utm, std::make_shared<XTaskConfImpl>(), {E::VFE_00017}},
        {"invalid extension", utm, invalid, {E::VFE_00017}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The capture has to exist before the connection is made, because the refusal is reported
        // during construction. The later accessor calls run under the same capture, so the final
        // count also proves that asking a refused connection, or cleaning it up, adds no report.
        vlogapi::ReportCapture cap;
        auto x = Make(k.m, k.x);
        EXPECT_EQ(Codes(cap), k.codes);
        EXPECT_FALSE(x->_isUTConnected());
        EXPECT_EQ(x->_taskUID(), std::nullopt);
        EXPECT_EQ(x->_utAgent(), nullptr);
        EXPECT_EQ(x->_taskConfig(), nullptr);
        EXPECT_EQ(x->_xCard(), nullptr);
        EXPECT_EQ(x->_PcSelfCheck(), SCR::eScrStop);
        EXPECT_EQ(x->ToString(), "AppTaskConn");
        x->CleanUp();
        EXPECT_EQ(cap.Count(), k.codes.size());
    }
    // The row without a mirror was given this configuration. An accepted construction freezes the
    // configuration it takes, so a refused one must leave it as it was.
    EXPECT_FALSE(fresh->isFrozen());
}

TEST_F(ConnFx, AfterConstruction) {
    EXPECT_TRUE(cfg->isFrozen());
    // Being connected and being started are separate answers. The connection counts as connected
    // from construction on, while the UID, the run number and the state text depend on a first
    // update and stay empty or -1 until then.
    EXPECT_TRUE(c->_isUTConnected());
    EXPECT_EQ(c->_taskUID(), std::nullopt);
    EXPECT_EQ(c->_taskConfig(), cfg);
    ASSERT_NE(c->_xCard(), nullptr);
    EXPECT_EQ(c->_xrNumber(), -1);
    c->_IncEuRNumber();
    EXPECT_EQ(c->_xrNumber(), -1);  // no counter before the first update
    EXPECT_FALSE(c->_isStarted());
    EXPECT_EQ(c->_utXStateToString(), std::nullopt);
    // No update has brought a task name yet, so the prefix shows the alias of the mirror in
    // brackets, followed by a space.
    EXPECT_EQ(c->ToString(), Txt(EFwTxtID::eAppTaskConn_LogPrefix) + "[alias] ");
}

TEST_F(ConnFx, CleanUpLeavesInvalidAnswers) {
    Drive({S::eRunning});
    // The card is fetched while the connection is still intact, so that its own clean-up can be
    // checked afterwards without asking the connection for it again.
    auto card = c->_xCard();
    c->CleanUp();
    EXPECT_TRUE(card->isCleanedUp());
    EXPECT_FALSE(c->_isUTConnected());
    EXPECT_FALSE(c->_isRunning());
    EXPECT_EQ(c->_utXStateToString(), std::nullopt);
    EXPECT_EQ(c->_xrNumber(), -1);
    EXPECT_EQ(c->_taskConfig(), nullptr);
    EXPECT_EQ(c->ToString(), "AppTaskConn");
    // The mirror was detached by the disconnection and is left to its owner.
    EXPECT_EQ(utm->mrUTConn(), nullptr);
    // Detaching does not reset the mirror: it still answers as started from the running state it
    // was given before the clean-up.
    EXPECT_TRUE(utm->mrIsStarted());
    // Each entry point has to fall back to its refusal value without a report, because a caller
    // may still hold the connection after its clean-up. The trigger uses -1, since 0 is a valid
    // answer there.
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(c->_StartUTask());
    EXPECT_FALSE(c->_StopUTask());
    EXPECT_FALSE(c->_JoinUTask());
    EXPECT_FALSE(c->_SendXMsg(std::make_shared<FakeMsg>()));
    EXPECT_EQ(c->_TriggerQueueProcessing(true), -1);
    EXPECT_FALSE(drv->Set(S::eDone, c));
    EXPECT_EQ(cap.Count(), 0u);
    // A repeated clean-up has to be harmless.
    c->CleanUp();
}

// --- data update and disconnection ----------------------------------------

TEST_F(ConnFx, FirstUpdateFillsAndNamesTheMirror) {
    vlogapi::ReportCapture cap;
    EXPECT_TRUE(drv->Set(S::ePendingRun, c));
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_EQ(utm->mrUTaskUID(), kUID);
    EXPECT_EQ(utm->mrUTaskName(), "MyTask");
    EXPECT_EQ(utm->_mrUTaskXState(), X::eUTPendingRun);
    EXPECT_EQ(c->_taskUID(), kUID);
    // The first update creates the run counter at -1, so the three increments lead over 0 and 1 to
    // 2. Increments made before any update are lost, as AfterConstruction shows.
    EXPECT_EQ(c->_xrNumber(), -1);
    for (int i = 0; i < 3; ++i) c->_IncEuRNumber();
    EXPECT_EQ(c->_xrNumber(), 2);
    // Later updates keep the counter and the identity.
    utm->_MrUpdateTaskID(1, std::string("other"));
    // The mirror was just given another identity by hand. Had this update written the identity
    // again, the name would be back at "MyTask"; had it created a new counter, the number would be
    // -1 instead of 2.
    EXPECT_TRUE(drv->Set(S::eRunning, c));
    EXPECT_EQ(c->_xrNumber(), 2);
    EXPECT_EQ(utm->mrUTaskName(), "other");
}

TEST_F(ConnFx, RefusedUpdates) {
    {
        SCOPED_TRACE("gate not connected");
        vlogapi::ReportCapture cap;
        // With the gate down, a connection that has no snapshot refuses the update silently. The
        // gate is raised again at the end of the block because the following blocks use the same
        // connection.
        bGate = false;
        EXPECT_FALSE(drv->Set(S::eRunning, c));
        EXPECT_EQ(cap.Count(), 0u);
        bGate = true;
    }
    {
        SCOPED_TRACE("driving task not valid");
        vlogapi::ReportCapture cap;
        // A driver that is no longer valid and a null driver are treated alike: both are refused,
        // and each refusal gives its own report with the same code.
        drv->invalid = true;
        EXPECT_FALSE(c->_UpdateUTD(drv));
        EXPECT_FALSE(c->_UpdateUTD(nullptr));
        EXPECT_EQ(Codes(cap), (std::vector<E>{E::VFE_00945, E::VFE_00945}));
        drv->invalid = false;
    }
    {
        SCOPED_TRACE("profile not frozen, then the retry");
        vlogapi::ReportCapture cap;
        // The refusal must leave nothing half filled behind. The connection does not answer as
        // running after it, and the same driver succeeds with the same state once its profile is
        // frozen, which also brings the UID into the mirror.
        drv->prf = Profile(false);
        EXPECT_FALSE(drv->Set(S::eRunning, c));
        EXPECT_EQ(Codes(cap), std::vector<E>{E::VFE_00009});
        EXPECT_FALSE(c->_isRunning());
        drv->prf->SetProfileStatus(AbsFwProfile::EValidationStatus::eFrozen);
        EXPECT_TRUE(drv->Set(S::eRunning, c));
        EXPECT_TRUE(c->_isRunning());
        EXPECT_EQ(utm->mrUTaskUID(), kUID);
    }
}

TEST_F(ConnFx, UpdateSequences) {
    // The expected warning is built from the same text entry and label as the report, with the
    // label passed through CapitalizeAscii, so the test does not depend on the wording of the
    // text.
    const std::string warn = FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_024, CapitalizeAscii(Label()));
    struct Case {
        const char* name;
        std::vector<S> states;
        std::optional<X> mirrored;
        bool bDetached;
        bool bWarned;
    };
    // The three end states detach the mirror, while stopping, canceling and aborting only change
    // its state. A failure that comes straight from running is warned about; with an aborted state
    // in between, the same end stays silent.
    const Case cases[] = {
        {"running to done", {S::eRunning, S::eDone}, X::eUTDone, true, false},
        {"running to failed", {S::eRunning, S::eFailed}, X::eUTFailed, true, true},
        {"abort then failed", {S::eRunning, S::eProcessingAborted, S::eFailed}, X::eUTFailed, true, false},
        {"stop request stays attached", {S::eRunning, S::ePendingStopRequest}, X::eUTStopping, false, false},
        {"canceling stays attached", {S::eRunning, S::eProcessingCanceled}, X::eUTCanceling, false, false},
        {"aborting stays attached", {S::eRunning, S::eSetupAborted}, X::eUTAborting, false, false},
        {"stop then canceled", {S::eRunning, S::ePendingStopRequest, S::eCanceled}, X::eUTCanceled, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::shared_ptr<UTaskMirrorImpl> m;
        // Detachment is final for a connection, so each row gets a new connection, mirror and
        // driving task.
        auto x = Fresh(m);
        auto t = DrvTask::Make();
        vlogapi::ReportCapture cap;
        for (S s : k.states) EXPECT_TRUE(t->Set(s, x));
        // The mirror receives the end state before it loses the connection, so it can still tell
        // how the task ended.
        EXPECT_EQ(m->_mrUTaskXState(), k.mirrored);
        EXPECT_EQ(m->mrUTConn() == nullptr, k.bDetached);
        EXPECT_EQ(x->_isUTConnected(), !k.bDetached);
        EXPECT_EQ(HasText(cap, warn), k.bWarned);
        // The exact count makes sure that the warning comes once and that no other report hides
        // beside it.
        EXPECT_EQ(cap.Count(), k.bWarned ? 1u : 0u);
        if (k.bDetached) {
            // Terminated: a later update is refused without a report.
            EXPECT_FALSE(t->Set(S::eDone, x));
            EXPECT_EQ(cap.Count(), k.bWarned ? 1u : 0u);
        }
        x->CleanUp();
        t->CleanUp();
    }
}

// Once the framework's gate is down, a task the stop left running still
// hands its end to the mirror; anything short of its end is not taken.
TEST_F(ConnFx, UpdatesWithTheGateDownTakeOnlyTheTasksEnd) {
    const std::string warn = FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_024, CapitalizeAscii(Label()));
    struct Case {
        const char* name;
        S last;  // pushed with the gate down, after running and a stop request
        bool bTaken;
        X mirrored;
        bool bWarned;
    };
    const Case cases[] = {
        {"done", S::eDone, true, X::eUTDone, false},
        {"canceled", S::eCanceled, true, X::eUTCanceled, false},
        {"failed", S::eFailed, true, X::eUTFailed, true},
        {"still stopping", S::eProcessingStopped, false, X::eUTStopping, false},
        {"back to running", S::eRunning, false, X::eUTStopping, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::shared_ptr<UTaskMirrorImpl> m;
        auto x = Fresh(m);
        auto t = DrvTask::Make();
        EXPECT_TRUE(t->Set(S::eRunning, x));
        EXPECT_TRUE(t->Set(S::ePendingStopRequest, x));
        // The gate goes down only after the connection has a snapshot and a stop request. That
        // leaves the last push as the one update judged under a closed gate.
        bGate = false;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(t->Set(k.last, x), k.bTaken);
        // A refused update must leave no trace: the mirror still shows stopping and stays
        // attached, so the real end of the task can be taken later.
        EXPECT_EQ(m->_mrUTaskXState(), k.mirrored);
        EXPECT_EQ(m->mrUTConn() == nullptr, k.bTaken);
        EXPECT_EQ(HasText(cap, warn), k.bWarned);
        EXPECT_EQ(cap.Count(), k.bWarned ? 1u : 0u);
        bGate = true;
        x->CleanUp();
        t->CleanUp();
    }
    // A connection never filled takes nothing over without the framework.
    bGate = false;
    vlogapi::ReportCapture cap;
    // The same end state was taken in the first row because that connection had been filled
    // before. This one has no snapshot, so even an end is refused, no UID appears and the mirror
    // stays attached.
    EXPECT_FALSE(drv->Set(S::eDone, c));
    EXPECT_EQ(c->_taskUID(), std::nullopt);
    EXPECT_NE(utm->mrUTConn(), nullptr);
    EXPECT_EQ(cap.Count(), 0u);
}

TEST_F(ConnFx, ConnectionHoldsTheApiTaskWhileTheDriverRuns) {
    struct Agent : IUTAgent {
        // The agent refers to the API task weakly and so does not keep it alive. If it held the
        // task strongly, the expiry checks below would say nothing about the connection's own
        // hold.
        std::weak_ptr<IXTask> xt;
        std::shared_ptr<IXTask> _xtInst() const override { return xt.lock(); }
    };
    auto xt = std::make_shared<IXTask>();
    auto ag = std::make_shared<Agent>();
    ag->xt = xt;
    // The agent has to be in the mirror before the running update, as that update is where the
    // connection can find it and start holding the task.
    utm->_MrUpdateConn(c, ag, false);
    std::weak_ptr<IXTask> wx = xt;
    std::weak_ptr<IUTAgent> wa = ag;
    Drive({S::eRunning});
    // The test gives up its own references while the task runs. Both objects have to survive this,
    // and both have to go with the done update; a hold kept beyond the end would leave the weak
    // references unexpired.
    xt.reset();
    ag.reset();
    EXPECT_FALSE(wx.expired());
    EXPECT_FALSE(wa.expired());
    Drive({S::eDone});
    EXPECT_TRUE(wx.expired());
    EXPECT_TRUE(wa.expired());
}

TEST_F(ConnFx, EmptyNameGivesAPrefixWithoutBrackets) {
    utm->SetMrAliasName(std::string());
    // With an empty alias both the brackets and the space behind them are left out, not shown as
    // an empty pair.
    EXPECT_EQ(c->ToString(), Txt(EFwTxtID::eAppTaskConn_LogPrefix));
}

TEST_F(ConnFx, UpdateAfterDetachWhileRunningIsReported) {
    Drive({S::eRunning});
    c->_DisconnectUTask();
    // The capture spans two refused updates but expects a single report. Between them the driving
    // task's own state is put to done directly, without passing through the connection, so the
    // second refusal meets a task already at its end.
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(drv->Set(S::eRunning, c));
    (void)drv->_tskState()->_SetGetStateID(S::eDone);
    EXPECT_FALSE(drv->Set(S::eProcessingStopped, c));
    EXPECT_EQ(Codes(cap), std::vector<E>{E::VFE_00034});
}

TEST_F(ConnFx, Disconnections) {
    struct Case {
        const char* name;
        std::vector<S> states;
        bool bDetachRequest;
        bool bTMAvail;
        int nStops;
        std::optional<X> detachedWith;  // none: still attached
    };
    // A stop is sent only if a detach is requested, the task is running and the task manager is
    // available; the rows drop one of these conditions at a time. Without a stop the mirror keeps
    // its last state, whereas a sent stop turns it from running to stopping. A connection that was
    // never updated has nothing to disconnect and stays attached.
    const Case cases[] = {
        {"running, no request", {S::eRunning}, false, true, 0, X::eUTRunning},
        {"running, detach request", {S::eRunning}, true, true, 1, X::eUTStopping},
        {"running, task manager gone", {S::eRunning}, true, false, 0, X::eUTRunning},
        {"pending run, detach request", {S::ePendingRun}, true, true, 0, X::eUTPendingRun},
        {"before any update", {}, true, true, 0, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::shared_ptr<UTaskMirrorImpl> m;
        auto x = Fresh(m);
        auto t = DrvTask::Make(ETaskType::eXTaskTask, PyThread::Create([] {}, "drv"));
        // The counter belongs to the shared fake and has to restart at zero, or the expected
        // number of stops would include those of earlier rows.
        tm->nStop = 0;
        tm->bAvail = k.bTMAvail;
        // The task manager's stop records the request, as the driving task does.
        tm->onStop = [&] { EXPECT_TRUE(t->Set(S::ePendingStopRequest, x)); };
        for (S s : k.states) (void)t->Set(s, x);
        x->_DisconnectUTask(k.bDetachRequest);
        EXPECT_EQ(tm->nStop, k.nStops);
        if (k.nStops) {
            // The detach request asks for a plain stop, with neither the cancel nor the clean-up
            // option.
            EXPECT_FALSE(tm->lastCancel || tm->lastCleanup);
        }
        EXPECT_EQ(m->mrUTConn() == nullptr, k.detachedWith.has_value());
        if (k.detachedWith) {
            EXPECT_EQ(m->_mrUTaskXState(), k.detachedWith);
        }
        // A second disconnection changes nothing.
        x->_DisconnectUTask(k.bDetachRequest);
        EXPECT_EQ(tm->nStop, k.nStops);
        // The callback captures this row's connection and driving task by reference, so it must be
        // gone before they are.
        tm->onStop = nullptr;
        tm->bAvail = true;
        x->CleanUp();
        t->CleanUp();
    }
}

TEST_F(ConnFx, DisconnectionWithoutNormalModeKeepsTheMirrorsState) {
    Drive({S::eRunning});
    // The mirror is deliberately given a state other than the connection's snapshot. If the
    // disconnection wrote the snapshot back, the mirror would show running; if it had sent a stop,
    // the counter would not be zero.
    utm->_MrUpdateTaskStatus(X::eUTPendingRun);
    dg->bNormal = false;
    // Outside normal mode the request for a stop is dropped, but the detachment itself still takes
    // place.
    c->_DisconnectUTask(true);
    EXPECT_EQ(tm->nStop, 0);
    EXPECT_EQ(utm->_mrUTaskXState(), X::eUTPendingRun);
    EXPECT_EQ(utm->mrUTConn(), nullptr);
}

// --- labels and prefixes --------------------------------------------------------

TEST_F(ConnFx, LabelsAndPrefixes) {
    struct Case {
        const char* name;
        bool bMain;
        bool bDetach;
        std::string label;
    };
    // The mark for the main task is put in front of the ordinary label, so the row for a connected
    // main task expects both parts joined.
    const std::string mk = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_007, Txt(EFwTxtID::eMisc_Main));
    const Case cases[] = {
        {"connected main task", true, false, mk + Label()},
        {"main task once detached", true, true, Label()},
        {"other task", false, false, Label()},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto m = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("alias"));
        // Whether the task counts as the main task is a property of its configuration, fixed here
        // before the connection is made.
        auto x = Make(m, std::make_shared<XTaskConfExt>(nullptr, k.bMain));
        x->_PcSetLcDelegate(dg);
        auto t = DrvTask::Make();
        (void)t->Set(S::eRunning, x);
        if (k.bDetach) x->_DisconnectUTask();
        // A start refused as started shows the label as it is, the name
        // not lowered.
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(x->_StartUTask());
        EXPECT_TRUE(HasText(cap, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_004, k.label)) || k.bDetach);
        x->CleanUp();
        t->CleanUp();
    }
    // Only the first character is raised, and every other ASCII letter is lowered, also in the
    // middle of a name: "MyTask" becomes "mytask".
    EXPECT_EQ(CapitalizeAscii("main Task -> MyTask"), "Main task -> mytask");
    // Bytes outside ASCII pass unchanged, and since they already take the first place, the "B"
    // after them is lowered. The literal is split in two because a hex escape runs on over every
    // following hex digit and would otherwise swallow "Bc".
    EXPECT_EQ(CapitalizeAscii("\xc3\x84" "Bc"), "\xc3\x84" "bc");
    EXPECT_EQ(CapitalizeAscii(""), "");
}

// --- queries --------------------------------------------------------------------

TEST_F(ConnFx, PredicatesAndStateTextFollowTheSnapshot) {
    EXPECT_FALSE(c->_isStarted() || c->_isPendingRun() || c->_isRunning());
    // Each pair names the state pushed by the driving task and the state the connection has to
    // show for it. The two sets are not one to one: an aborted run progress, for instance, shows
    // as aborting.
    const std::pair<S, X> cases[] = {{S::ePendingRun, X::eUTPendingRun},
                                     {S::eRunning, X::eUTRunning},
                                     {S::ePendingStopRequest, X::eUTStopping},
                                     {S::ePendingCancelRequest, X::eUTCanceling},
                                     {S::eRunProgressAborted, X::eUTAborting}};
    for (const auto& [s, x] : cases) {
        SCOPED_TRACE(std::string(compactName(s)));
        auto t = DrvTask::Make();
        auto m = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("a"));
        auto k = Make(m, std::make_shared<XTaskConfExt>());
        (void)t->Set(s, k);
        // All nine predicates are compared at once with the free functions for the expected state,
        // so a predicate that wrongly answers true is caught as well as the one that should.
        const std::array<bool, 9> got = {k->_isStarted(),   k->_isPendingRun(), k->_isRunning(),
                                         k->_isDone(),      k->_isCanceled(),   k->_isFailed(),
                                         k->_isStopping(),  k->_isCanceling(),  k->_isAborting()};
        const std::array<bool, 9> want = {isUtStarted(x),  isUtPendingRun(x), isUtRunning(x),
                                          isUtDone(x),     isUtCanceled(x),   isUtFailed(x),
                                          isUtStopping(x), isUtCanceling(x),  isUtAborting(x)};
        EXPECT_EQ(got, want);
        EXPECT_EQ(k->_utXStateToString(), ToString(x, false));
        k->_DisconnectUTask();
        // Detaching keeps the snapshot, so the state text stays available; the second argument of
        // ToString is what tells the detached form from the attached one.
        EXPECT_EQ(k->_utXStateToString(), ToString(x, true));
        k->CleanUp();
        t->CleanUp();
    }
}

// A send reads a receiver's connection and mirror in one look each; every
// answer is the one the single queries give in the same state.
TEST_F(ConnFx, SendStateAnswersAsTheSingleQueries) {
    struct Case {
        const char* name;
        std::optional<S> state;  // none: no update yet
        bool bDetach;
        bool bCleanUp;
        bool bConnected;
        bool bLive;
    };
    // Live is narrower than connected: it covers running, stopping and canceling, but neither a
    // task waiting to run nor one that is aborting. A detached connection is never live, whatever
    // its last state was.
    const Case cases[] = {
        {"before any update", std::nullopt, false, false, true, false},
        {"pending run", S::ePendingRun, false, false, true, false},
        {"running", S::eRunning, false, false, true, true},
        {"stopping", S::ePendingStopRequest, false, false, true, true},
        {"canceling", S::ePendingCancelRequest, false, false, true, true},
        {"aborting", S::eRunProgressAborted, false, false, true, false},
        {"done: the update detaches", S::eDone, false, false, false, false},
        {"running, detached", S::eRunning, true, false, false, false},
        {"running, cleaned up", S::eRunning, false, true, false, false},
    };
    for (const auto& k : cases) {
        for (const bool bExt : {false, true}) {
            SCOPED_TRACE(k.name);
            SCOPED_TRACE(bExt);
            auto t = DrvTask::Make();
            auto m = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("a"));
            auto cf = std::make_shared<XTaskConfExt>();
            cf->SetIsExternalQueueEnabled(bExt);
            ASSERT_EQ(cf->isExternalQueueEnabled(), bExt);
            auto x = Make(m, cf);
            // The mirror has to be told of the connection explicitly. Without this step the
            // comparison of its recorded connection further down would find none.
            m->_MrUpdateConn(x, nullptr, false);
            if (k.state) (void)t->Set(*k.state, x);
            if (k.bDetach) x->_DisconnectUTask();
            if (k.bCleanUp) x->CleanUp();
            const auto s = x->_sendState();
            // Each flag is checked twice, against the single query and against the fixed value in
            // the row, so a mistake shared by both ways of asking still fails.
            EXPECT_EQ(s.bConnected, x->_isUTConnected());
            EXPECT_EQ(s.bConnected, k.bConnected);
            EXPECT_EQ(s.bLive, s.bConnected && (x->_isRunning() || x->_isStopping() || x->_isCanceling()));
            EXPECT_EQ(s.bLive, k.bLive);
            // The connected flag has to be tested first: a cleaned-up connection returns no
            // configuration, and the short circuit keeps the null pointer from being used.
            EXPECT_EQ(s.bExtQueue, s.bConnected && x->_taskConfig()->isExternalQueueEnabled());
            EXPECT_EQ(s.bExtQueue, s.bConnected && bExt);
            // The pair has to agree with the two separate getters, also after the connection has
            // been dropped from the mirror.
            const auto [uid, conn] = m->mrUIDAndConn();
            EXPECT_EQ(uid, m->mrUTaskUID());
            EXPECT_EQ(conn, m->mrUTConn());
            EXPECT_EQ(conn == nullptr, !k.bConnected);
            x->CleanUp();
            t->CleanUp();
        }
    }
}

// Asked by the mirror it was made from, a connection answers without its data
// mutex what the locked query answers, in every state; asked by another
// mirror, or after its own mirror is gone, it answers the locked query.
TEST_F(ConnFx, ConnectedToItsMirrorAnswersAsTheLockedQuery) {
    struct Case {
        const char* name;
        std::optional<S> state;  // none: no update yet
        bool bDetach;
        bool bCleanUp;
        bool bDropMirror;
        bool bConnected;
    };
    const Case cases[] = {
        {"before any update", std::nullopt, false, false, false, true},
        {"running", S::eRunning, false, false, false, true},
        {"done: the update detaches", S::eDone, false, false, false, false},
        {"running, detached", S::eRunning, true, false, false, false},
        {"running, cleaned up", S::eRunning, false, true, false, false},
        {"its mirror gone", S::eRunning, false, false, true, false},
    };
    // This mirror is not the one the tested connections are made from, so a question asked in its
    // name exercises the path through the locked query.
    const auto other = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("b"));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto t = DrvTask::Make();
        auto m = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("a"));
        auto x = Make(m, std::make_shared<XTaskConfExt>());
        m->_MrUpdateConn(x, nullptr, false);
        if (k.state) (void)t->Set(*k.state, x);
        if (k.bDetach) x->_DisconnectUTask();
        if (k.bCleanUp) x->CleanUp();
        EXPECT_EQ(x->_isUTConnectedTo(other.get()), x->_isUTConnected());
        if (k.bDropMirror) {
            // The mirror is cleaned up and then released, so the connection is left without it
            // although nobody called its disconnection. In this row it must answer as not
            // connected, and the checks that need the mirror are skipped.
            m->CleanUp();
            m.reset();
        } else {
            EXPECT_EQ(x->_isUTConnectedTo(m.get()), x->_isUTConnected());
            EXPECT_EQ(m->mrIsConnected(), m->mrUTConn() != nullptr && x->_isUTConnected());
            // Through the connection held by the caller, another or none: the same answer.
            const auto y = Make(other, std::make_shared<XTaskConfExt>());
            // A connection passed in by the caller may only shorten the way to the answer. Passing
            // the right one, one made from another mirror or none at all must therefore give the
            // same result.
            EXPECT_EQ(m->mrIsConnectedVia(x), m->mrIsConnected());
            EXPECT_EQ(m->mrIsConnectedVia(y), m->mrIsConnected());
            EXPECT_EQ(m->mrIsConnectedVia(nullptr), m->mrIsConnected());
            EXPECT_EQ(m->mrIsConnectedVia(x), k.bConnected);
            y->CleanUp();
        }
        EXPECT_EQ(x->_isUTConnected(), k.bConnected);
        EXPECT_EQ(x->_isUTConnectedTo(other.get()), k.bConnected);
        x->CleanUp();
        t->CleanUp();
    }
}

// The marked agent stays current while neither the mirror's record nor the
// connection's hold of the mirror changes; each change, also one that keeps
// the agent, moves the mark, and a new take answers as _utAgent() then.
TEST_F(ConnFx, MarkedAgentIsCurrentUntilAChange) {
    struct Ag : IUTAgent {};
    const auto other = std::make_shared<Ag>();
    struct Case {
        const char* name;
        std::function<void(UTaskMirrorImpl&, AppTaskConn&)> change;  // null: none
        bool bAgentAfter;  // a new take finds an agent
        bool bMarkAfter;   // a new take is marked
    };
    // The row that only changes the UID shows that the mark follows the mirror's record as a
    // whole, not just the agent. A detached mirror yields no agent, yet this empty answer can be
    // marked and stay current; once the connection has let go of the mirror, a new take has no
    // mark at all. The row that sets another agent takes the connection's shared pointer from the
    // object itself, which works because the connection is already owned by one.
    const Case cases[] = {
        {"unchanged", nullptr, true, true},
        {"a new UID in the mirror", [](UTaskMirrorImpl& m_, AppTaskConn&) { m_._MrUpdateTaskID(7, "n"); }, true, true},
        {"another agent in the mirror",
         [&](UTaskMirrorImpl& m_, AppTaskConn& c_) { m_._MrUpdateConn(c_.shared_from_this(), other, false); }, true,
         true},
        {"the mirror detaches",
         [](UTaskMirrorImpl& m_, AppTaskConn&) { m_._MrUpdateTaskStatus(X::eUTDone, true); }, false, true},
        {"the connection detaches", [](UTaskMirrorImpl&, AppTaskConn& c_) { c_._DisconnectUTask(); }, false, false},
        {"the connection is cleaned up", [](UTaskMirrorImpl&, AppTaskConn& c_) { c_.CleanUp(); }, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto ag = std::make_shared<Ag>();
        auto m = UTaskMirrorImpl::Create(ag, nullptr, std::string("a"));
        auto x = Make(m, std::make_shared<XTaskConfExt>());
        m->_MrUpdateConn(x, ag, false);
        auto t = DrvTask::Make();
        (void)t->Set(S::eRunning, x);
        const auto marked = x->_utAgentMarked();
        EXPECT_EQ(marked.agent, ag);
        EXPECT_TRUE(x->_isUtAgentMarked(marked));
        if (k.change) k.change(*m, *x);
        // Only the row without a change may keep the old mark. A mark that survived one of the
        // other changes would let a caller go on using an outdated agent.
        EXPECT_EQ(x->_isUtAgentMarked(marked), k.change == nullptr);
        const auto again = x->_utAgentMarked();
        EXPECT_EQ(again.agent, x->_utAgent());
        EXPECT_EQ(again.agent != nullptr, k.bAgentAfter);
        EXPECT_EQ(x->_isUtAgentMarked(again), k.bMarkAfter);
        x->CleanUp();
        t->CleanUp();
    }
    // The interface's default has no mark: never current.
    struct Plain : IUTaskConn {};
    const Plain p;
    EXPECT_FALSE(p._isUtAgentMarked(p._utAgentMarked()));
}

TEST_F(ConnFx, CurrentError) {
    auto ti = drv->taskIdentity();
    auto rec = std::make_shared<CoreTaskError>(Mutex::Create(), ti);
    // Builds an entry of either kind with the same task and message, so the rows differ only in
    // kind, code and impact.
    auto entry = [&](bool bFatal_, std::optional<std::int64_t> code_) {
        std::shared_ptr<ErrLog> e =
            bFatal_ ? FatalLog::Create(ELogType::FTL, {.errCode_ = code_, .item_ = {.taskID_ = kUID, .shortMsg_ = "m"}})
                    : ErrLog::Create(ELogType::ERR, {.errCode_ = code_, .item_ = {.taskID_ = kUID, .shortMsg_ = "m"}});
        return e;
    };
    {
        SCOPED_TRACE("before the driver reports: no UID, none");
        // A record is available from the start, so the missing answer can only come from the
        // missing UID. The empty list of questions shows that the task manager is not even asked.
        tm->err = rec;
        EXPECT_EQ(c->_currentError(), nullptr);
        EXPECT_TRUE(tm->errAsked.empty());
    }
    Drive({S::eRunning});
    {
        SCOPED_TRACE("no record");
        tm->err = nullptr;
        vlogapi::ReportCapture cap;
        // Asking twice gives two reports: a missing record is neither remembered nor reported just
        // once.
        EXPECT_EQ(c->_currentError(), nullptr);
        EXPECT_EQ(c->_currentError(), nullptr);
        EXPECT_EQ(Codes(cap), (std::vector<E>{E::VFE_00036, E::VFE_00036}));
        EXPECT_EQ(tm->errAsked.back(), kUID);
    }
    tm->err = rec;
    {
        SCOPED_TRACE("no current entry");
        vlogapi::ReportCapture cap;
        // A record without a current entry is the normal case of a task without errors, so the
        // answer is null without a report, unlike the missing record before.
        EXPECT_EQ(c->_currentError(), nullptr);
        EXPECT_EQ(lastErr, nullptr);
        EXPECT_EQ(cap.Count(), 0u);
    }
    struct Case {
        const char* name;
        bool bFatal;
        EErrorImpact imp;
        std::optional<std::int64_t> code;
        bool bFatalOut;
        std::optional<std::int64_t> codeOut;
    };
    // The anonymous code only stands for "no code given" and must not reach the caller; the row
    // expects an empty code in its place, while real codes such as -10003 pass unchanged.
    const std::int64_t anon = LogErrorCode::_GetAnonymousErrorCode();
    const Case cases[] = {
        {"user error", false, EErrorImpact::eByUserError, -10003, false, -10003},
        {"fatal error", true, EErrorImpact::eByFatalError, -10007, true, -10007},
        {"anonymous", false, EErrorImpact::eByUserError, anon, false, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto e = entry(k.bFatal, k.code);
        e->_SetErrorImpact(k.imp);
        (void)rec->ClearError();
        (void)rec->_OnErrorNotification(e);
        // The record was cleared first, so this confirms that the new entry, and not the one of
        // the previous row, is the current one before the connection is asked.
        ASSERT_EQ(rec->_currentErrorEntry(), e);
        lastErr = nullptr;
        (void)c->_currentError();
        ASSERT_NE(lastErr, nullptr);
        EXPECT_EQ(lastErr->_isFatalError(), k.bFatalOut);
        EXPECT_EQ(lastErr->_errorCode(), k.codeOut);
        EXPECT_EQ(lastErr->_uniqueID(), e->uniqueID());
        EXPECT_EQ(lastErr->_message(), e->shortMessage());
        auto first = lastErr;
        (void)c->_currentError();
        EXPECT_NE(lastErr, first);  // a new object per call
        e->_ForceCleanUp();
    }
    rec->CleanUp();
}

// --- self check ----------------------------------------------------------------

TEST_F(ConnFx, SelfCheck) {
    // The blocks below build on each other: they share one stored result and one counter of
    // questions to the task manager, so their order matters.
    Drive({S::eRunning});
    {
        SCOPED_TRACE("another thread: the stored result");
        tm->bCur = false;
        // A caller on another thread gets the stored result, still the initial one here, and the
        // task manager is not asked on its behalf.
        EXPECT_EQ(c->_PcSelfCheck(), SCR::eScrNA);
        EXPECT_EQ(tm->nSelf, 0);
        tm->bCur = true;
    }
    {
        SCOPED_TRACE("own thread: the task manager's answer, stored");
        tm->scr = SCR::eScrOK;
        EXPECT_EQ(c->_PcSelfCheck(), SCR::eScrOK);
        EXPECT_EQ(utm->_mrSelfCheckResult(), SCR::eScrOK);
        EXPECT_EQ(tm->nSelf, 1);
    }
    {
        SCOPED_TRACE("task manager failed");
        dg->bTMFailed = true;
        // A failed task manager leads to a stop without being asked, and the stop is stored,
        // replacing the earlier good result.
        EXPECT_EQ(c->_PcSelfCheck(), SCR::eScrStop);
        EXPECT_EQ(utm->_mrSelfCheckResult(), SCR::eScrStop);
        dg->bTMFailed = false;
    }
    {
        SCOPED_TRACE("a stored stop stays");
        tm->scr = SCR::eScrOK;
        // The task manager would answer OK again, but a stored stop is final. The counter still at
        // 1 shows that neither this check nor the one before asked it.
        EXPECT_EQ(c->_PcSelfCheck(), SCR::eScrStop);
        EXPECT_EQ(tm->nSelf, 1);
    }
    auto m2 = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("b"));
    auto c2 = Make(m2, std::make_shared<XTaskConfExt>());
    EXPECT_EQ(c2->_PcSelfCheck(), SCR::eScrStop);  // no delegate
    EXPECT_EQ(m2->_mrSelfCheckResult(), SCR::eScrStop);
    c2->CleanUp();
}

// --- provider -------------------------------------------------------------------

std::shared_ptr<FakeDelegate>& ProvidedDelegate() {
    // The provider is set as a plain function and cannot capture anything, so the delegate it
    // returns is reached through this function-local static.
    static std::shared_ptr<FakeDelegate> d;
    return d;
}
AppTaskConn::DelegatePtr Provide() { return ProvidedDelegate(); }
AppTaskConn::DelegatePtr ProvideNone() { return nullptr; }

TEST_F(ConnFx, DelegateFromTheProvider) {
    struct Case {
        const char* name;
        bool bProvider;
        bool bNormal;
        bool bSet;
    };
    const Case cases[] = {
        {"no provider", false, true, false},
        {"delegate in shut-down mode", true, false, false},
        {"delegate in normal mode", true, true, true},
    };
    ProvidedDelegate() = ProtAbsSlotsObject::Create<FakeDelegate>(0);
    ProvidedDelegate()->tm = tm;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A provider that is already set is not replaced by another one, so each row first clears
        // it with null. Without this the first row would not be sure to run without a provider.
        AppTaskConnTestAccess::SetPRFC(nullptr);
        if (k.bProvider) AppTaskConnTestAccess::SetPRFC(&Provide);
        ProvidedDelegate()->bNormal = k.bNormal;
        auto m = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("p"));
        auto x = Make(m, std::make_shared<XTaskConfExt>());
        m->_MrUpdateConn(x, nullptr, false);
        // The start's delegate test consults the provider.
        (void)x->_StartUTask();
        // A delegate offered by the provider is adopted only while it is in normal mode; otherwise
        // the connection stays without one.
        EXPECT_EQ(x->_PcIsLcDelegateSet(), k.bSet);
        x->CleanUp();
    }
    // The first provider stays until a null one clears it.
    AppTaskConnTestAccess::SetPRFC(&Provide);
    // This second provider has to be ignored. If it took over, the start below would be offered
    // null and the connection would end up without a delegate. The check relies on the last row
    // having left the provided delegate in normal mode.
    AppTaskConnTestAccess::SetPRFC(&ProvideNone);
    auto m = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("p"));
    auto x = Make(m, std::make_shared<XTaskConfExt>());
    (void)x->_StartUTask();
    EXPECT_TRUE(x->_PcIsLcDelegateSet());
    x->CleanUp();
    // The static would otherwise keep the delegate, and with it the fake task manager, alive
    // beyond this test.
    ProvidedDelegate().reset();
}

// --- messages ---------------------------------------------------------------------

TEST_F(ConnFx, SendAndTriggerPerState) {
    // Before the first update the task has no name, so the label in the expected text is made from
    // the alias.
    const std::string lbl = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_001, Txt(EFwTxtID::eMisc_Task), "alias");
    auto msg = std::make_shared<FakeMsg>();
    {
        SCOPED_TRACE("no snapshot yet");
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(c->_SendXMsg(msg));
        EXPECT_EQ(Codes(cap), std::vector<E>{E::UE_00178});
        EXPECT_EQ(c->_TriggerQueueProcessing(true), -1);
        EXPECT_TRUE(HasText(cap, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_031, lbl)));
    }
    struct Case {
        S s;
        bool bSend;
        bool bTrigger;
    };
    // Sending is open from the initialized state up to a cancel request, so messages can be queued
    // before the task runs. Triggering is narrower: it needs a task that is running or asked to
    // stop, and a cancel request already closes it.
    const Case cases[] = {
        {S::eInitialized, true, false},        {S::ePendingRun, true, false},
        {S::eRunning, true, true},             {S::ePendingStopRequest, true, true},
        {S::ePendingCancelRequest, true, false}, {S::eProcessingAborted, false, false},
        {S::eDone, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(compactName(k.s)));
        auto t = DrvTask::Make();
        auto m = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("a"));
        auto x = Make(m, std::make_shared<XTaskConfExt>());
        m->_MrUpdateConn(x, nullptr, false);
        x->_PcSetLcDelegate(dg);
        (void)t->Set(k.s, x);
        op->nSend = 0;
        op->nTrig = 0;
        vlogapi::ReportCapture cap;
        // done: detached, both refused as disconnected
        EXPECT_EQ(x->_SendXMsg(msg), k.bSend);
        // An accepted trigger returns the operator's own number, here 3, while -1 is the
        // connection's refusal. The counters below confirm that a refused call does not reach the
        // operator.
        EXPECT_EQ(x->_TriggerQueueProcessing(false), k.bTrigger ? 3 : -1);
        EXPECT_EQ(op->nSend, k.bSend ? 1 : 0);
        EXPECT_EQ(op->nTrig, k.bTrigger ? 1 : 0);
        EXPECT_EQ(cap.Count(), 0u);
        x->CleanUp();
        t->CleanUp();
    }
    // The send operator's answer is the answer.
    Drive({S::eRunning});
    op->bSendRes = false;
    // Zero is a proper answer meaning nothing was processed, and it has to come back as 0, not as
    // the refusal value -1.
    op->trigRes = 0;
    EXPECT_FALSE(c->_SendXMsg(msg));
    EXPECT_EQ(c->_TriggerQueueProcessing(true), 0);
    // The operator is still set to answer 0, so the -1 below proves that the connection refuses by
    // itself once its delegate has left normal mode.
    dg->bNormal = false;
    EXPECT_FALSE(c->_SendXMsg(msg));
    EXPECT_EQ(c->_TriggerQueueProcessing(true), -1);
}

// A send record from the send gate stands for this connection's mirror check
// only when it names this connection, and for none of the delegate's mode:
// that is read now, from the connection's own delegate.
TEST_F(ConnFx, SendWithTheGatesRecordReadsWhatTheGateDidNotProve) {
    auto other = ProtAbsSlotsObject::Create<FakeDelegate>(0);
    auto msg = std::make_shared<FakeMsg>();
    enum class Named { eThis, eAnother, eNone };
    struct Row {
        const char* name;
        Named conn;
        bool bOtherDelegate;  // the record names another delegate than the connection's
        bool bNormal;         // the connection's delegate is in normal mode
        bool bMirrorGone;     // the connection lost its mirror since
        bool expected;
    };
    // The rows pair up. With the mirror gone, only a record naming this very connection lets the
    // send pass; naming another or none does not. With the connection's own delegate out of normal
    // mode, nothing in the record helps, not even another delegate that is in normal mode.
    const Row rows[] = {
        {"this connection, its delegate normal", Named::eThis, false, true, false, true},
        {"this connection, its delegate left normal mode", Named::eThis, false, false, false, false},
        {"this connection, another delegate named", Named::eThis, true, false, false, false},
        {"this connection named, mirror gone", Named::eThis, false, true, true, true},
        {"another connection named, mirror gone", Named::eAnother, false, true, true, false},
        {"no connection named, mirror gone", Named::eNone, false, true, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto t = DrvTask::Make();
        auto m = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("a"));
        auto x = Make(m, std::make_shared<XTaskConfExt>());
        m->_MrUpdateConn(x, nullptr, false);
        x->_PcSetLcDelegate(dg);
        (void)t->Set(S::eRunning, x);
        dg->bNormal = r.bNormal;
        other->bNormal = true;
        // The mirror goes only after the running update, so the snapshot still allows sending and
        // the mirror check alone decides the row.
        if (r.bMirrorGone) m.reset();
        MsgSendCheck chk{.msg = static_cast<const IFwMesg*>(msg.get())};
        chk.sndConn = r.conn == Named::eThis ? x.get() : r.conn == Named::eAnother ? c.get() : nullptr;
        chk.lcDelegate = r.bOtherDelegate ? other.get() : dg.get();
        op->nSend = 0;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(x->_SendXMsg(msg, &chk), r.expected);
        EXPECT_EQ(op->nSend, r.expected ? 1 : 0);
        EXPECT_EQ(cap.Count(), 0u);
        x->CleanUp();
        t->CleanUp();
    }
    dg->bNormal = true;
    // Clean-up by request is made with the same owner value, 0, that was given when this delegate
    // was created.
    other->CleanUpByOwnerRequest(0);
}

TEST_F(ConnFx, DriverOfAnotherType) {
    // The driver is a core task here, not the default kind. Such a driver accepts external
    // messages but refuses internal ones and queue triggers.
    auto t = DrvTask::Make(ETaskType::eCoreTask);
    auto prf = Profile();
    t->prf = prf;
    (void)t->Set(S::eRunning, c);
    auto msg = std::make_shared<FakeMsg>();
    vlogapi::ReportCapture cap;
    EXPECT_TRUE(c->_SendXMsg(msg));
    msg->h->bInternal = true;
    EXPECT_FALSE(c->_SendXMsg(msg));
    EXPECT_EQ(c->_TriggerQueueProcessing(true), -1);
    // The sender's check stands for the kind and the switch of the message it
    // proves only.
    const MsgSendCheck asExternal{.msg = static_cast<const IFwMesg*>(msg.get()), .bMandatorySenderExtQueue = true};
    EXPECT_FALSE(c->_SendXMsg(msg, &asExternal));
    const auto other = std::make_shared<FakeMsg>();
    // This record carries the same switch but names a different message, so it must not count for
    // the one being sent, which is accepted like the first external send.
    const MsgSendCheck ofOther{.msg = static_cast<const IFwMesg*>(other.get()), .bMandatorySenderExtQueue = true};
    msg->h->bInternal = false;
    EXPECT_TRUE(c->_SendXMsg(msg, &ofOther));
    // The three codes stand for the three refused calls in their order: the internal message, the
    // trigger, and the internal message with the sender's check. The last one has a code of its
    // own, which shows that the check was taken into account.
    EXPECT_EQ(Codes(cap), (std::vector<E>{E::VFE_00942, E::VFE_00027, E::VFE_00943}));
    t->CleanUp();
}

// --- the driver's runnable as send operator ----------------------------------------

RblApiCallbacks RunAndExtMsg() {
    // Serves both runnables below. The callbacks merely answer true; what matters is that running
    // and handling external messages are provided at all.
    RblApiCallbacks c;
    c.runExecutable = [](std::vector<std::any>&) -> std::any { return true; };
    c.procExternalMsg = [](std::vector<std::any>&) -> std::any { return true; };
    return c;
}

// Plays the driving task's runnable. Messages sent to its task are handed on and show up at the
// dispatcher, not here.
class QRbl : public AbsRunnable {
public:
    QRbl() : AbsRunnable(RunnableArgs{}) {}

protected:
    RblApiCallbacks _GetApiCallbacks() const override { return RunAndExtMsg(); }
};

// The dispatcher: keeps what it is handed.
class DispRbl : public AbsRunnable, public testsupport::KeepingDispatcher {
public:
    DispRbl() : AbsRunnable({.rblType_ = ERblType::eFwDsprRbl}) {}

protected:
    RblApiCallbacks _GetApiCallbacks() const override { return RunAndExtMsg(); }
};

// Without a send-operator hook the driver's runnable answers.
TEST_F(ConnFx, SendAndTriggerReachTheDriversRunnable) {
    // The environment is replaced as a whole, so the gate answer has to be supplied again; leaving
    // it out would lose it together with the fake send operator.
    AppTaskConn::_SetEnv({.isFwGateConnected = [] { return true; }, .hmcte = nullptr, .sendOperator = nullptr});
    auto r = AbsRunnable::CreateRunnable<QRbl>();
    auto ct = testsupport::CreateOperableTask(r, {.name = "Rbl", .queueSize = 16, .bRunning = true});
    ASSERT_NE(ct, nullptr);
    ct->_SetTaskApiContext(ETaskApiContextID::eRun);
    auto d = AbsRunnable::CreateRunnable<DispRbl>();
    // The runnable is attached to the driver before the first update, so that the connection can
    // find it when it takes the driver over.
    drv->rbl = r;
    Drive({S::eRunning});

    auto msg = std::make_shared<FakeMsg>();
    msg->h->ty = MsgID(EMessageType::eTIntraProcess);
    msg->h->ch = MsgID(EMessageChannel::eChInterTask);
    vlogapi::ReportCapture cap;
    EXPECT_TRUE(c->_SendXMsg(msg));
    ASSERT_EQ(d->got.size(), 1u);
    EXPECT_EQ(d->got[0], msg);
    EXPECT_EQ(c->_TriggerQueueProcessing(true), 0);  // nothing queued
    // The runnable's refusals are the answers.
    (void)ct->_CheckSetTaskStatus(S::eProcessingAborted, true);
    EXPECT_FALSE(c->_SendXMsg(msg));
    EXPECT_EQ(c->_TriggerQueueProcessing(true), -1);
    // The count is still 1, so the refused message was turned away before it could get to the
    // dispatcher.
    EXPECT_EQ(d->got.size(), 1u);
    EXPECT_EQ(cap.Count(), 0u);
    // A runnable gone answers as refused.
    ct->CleanUp();
    // The task is cleaned up before its runnable, and then every reference held here is dropped,
    // the driver's included. The connection's snapshot still says running, so the refusals below
    // come from the missing runnable alone.
    r->CleanUp();
    ct.reset();
    r.reset();
    drv->rbl.reset();
    EXPECT_FALSE(c->_SendXMsg(msg));
    EXPECT_EQ(c->_TriggerQueueProcessing(true), -1);
    d->CleanUp();
}

// --- threads ------------------------------------------------------------------------

TEST_F(ConnFx, DetachRacingTheTasksOwnStatusChange) {
    // The time limit turns a deadlock between the disconnection and the task's own updates into a
    // failed test. Fifty rounds give the two threads a chance to meet in different orders.
    testsupport::RunWithTimeLimit(60s, [&] {
        for (int i = 0; i < 50; ++i) {
            auto m = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("r"));
            auto x = Make(m, std::make_shared<XTaskConfExt>());
            m->_MrUpdateConn(x, nullptr, false);
            x->_PcSetLcDelegate(dg);
            auto t = DrvTask::Make(ETaskType::eXTaskTask, PyThread::Create([] {}, "drv"));
            (void)t->Set(S::eRunning, x);
            // The stop takes the task's state mutex, as the real one does.
            tm->onStop = [&] { (void)t->Set(S::ePendingStopRequest, x); };
            // The task ends itself on this thread while the other one detaches it with a stop
            // request. That stop updates the same task and connection again, so the two sides can
            // wait for each other's locks if these are taken in the wrong order.
            std::thread own([&] {
                (void)t->Set(S::eProcessingStopped, x);
                (void)t->Set(S::eDone, x);
            });
            x->_DisconnectUTask(true);
            own.join();
            EXPECT_EQ(m->mrUTConn(), nullptr);
            // Which state comes last depends on the race, so only its presence is checked. The
            // detachment is certain in every order, because the done update and the disconnection
            // both lead to it.
            EXPECT_TRUE(m->_mrUTaskXState().has_value());
            tm->onStop = nullptr;
            x->CleanUp();
            t->CleanUp();
        }
    });
}

TEST_F(ConnFx, QueriesAndSendsRacingTheCleanUp) {
    testsupport::RunWithTimeLimit(60s, [&] {
        auto msg = std::make_shared<FakeMsg>();
        for (int i = 0; i < 50; ++i) {
            auto m = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("q"));
            auto x = Make(m, std::make_shared<XTaskConfExt>());
            m->_MrUpdateConn(x, nullptr, false);
            x->_PcSetLcDelegate(dg);
            auto t = DrvTask::Make();
            (void)t->Set(S::eRunning, x);
            // The threads spin on this flag until all of them are started, so that their calls
            // overlap with the clean-up instead of finishing before it.
            std::atomic<bool> bGo{false};
            std::vector<std::thread> th;
            // Three threads with 50 passes each over 50 rounds make 7500 passes, which gives the
            // clean-up many different points at which to interrupt a call.
            for (int k = 0; k < 3; ++k)
                th.emplace_back([&] {
                    while (!bGo.load()) std::this_thread::yield();
                    for (int n = 0; n < 50; ++n) {
                        (void)x->_isRunning();
                        (void)x->_utXStateToString();
                        (void)x->_SendXMsg(msg);
                        (void)x->_TriggerQueueProcessing(true);
                        (void)x->ToString();
                        (void)x->_taskUID();
                        x->_IncEuRNumber();
                        (void)m->ToString();
                    }
                });
            // The capture is in place before the flag is raised, so it covers the whole race. A
            // call that loses against the clean-up must be refused silently, just as one that
            // comes long after it.
            vlogapi::ReportCapture cap;
            bGo = true;
            x->CleanUp();
            // The threads use the connection, the mirror and the flag by reference, so they have
            // to be joined before these go out of scope and before the driving task is cleaned up.
            for (auto& k : th) k.join();
            EXPECT_FALSE(x->_isUTConnected());
            // A late caller is refused as by a cleaned-up connection, without reports.
            EXPECT_EQ(cap.Count(), 0u);
            t->CleanUp();
        }
    });
}

}  // namespace
}  // namespace trte
