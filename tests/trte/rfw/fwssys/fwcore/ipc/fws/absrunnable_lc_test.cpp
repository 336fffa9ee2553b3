// The runnable's life-cycle participation: feasibility, the mode reactions,
// the self-check, the error-handler callback and the cease record.

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "absrunnable_fixture.hpp"
#include "support/lctestsupport.hpp"
#include "support/msgtestsupport.hpp"
#include "support/rbltestsupport.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using namespace absrunnabletest;

using CS = ELcCeaseTLBState;
using M = ELcOperationModeID;
using F = EProcessingFeasibilityID;

using testsupport::TableMonitor;

// Runnable whose self-check wait steps are counted; onStep runs at each step.
class StepRbl : public TestRbl {
public:
    using TestRbl::TestRbl;
    mutable int nSteps = 0;
    std::function<void(int)> onStep;

protected:
    // It does not call the base step, so a check that waits 11 steps runs through at once. The
    // count goes up before the hook is called, so onStep gets 1 at the first step.
    void _SelfCheckSleepStep() const override {
        ++nSteps;
        if (onStep) onStep(nSteps);
    }
};

// A run-state register telling whether a coordinated shut-down runs.
struct RunState : HCSLZ {
    bool bCsd = true;
    bool _HMLZAG() const override { return bCsd; }
};

// What the helpers create goes into the lists tasks_, rbls_ and entries_, which TearDown cleans
// up, so a test may leave early at a failed assertion. One delegate, dg_, serves all runnables of
// a test; a test that loops over cases must therefore set the fields it uses anew for each case.
class AbsRunnableLcTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::SetLcMonitorTables(mon_);
        oldRs_ = FwSubsysShare::_HMDivCE();
    }
    // The old register goes back first, then tasks are cleaned up before the runnables they run,
    // and the records in mon_ while the tables are still installed. Tests clean up some runnables
    // themselves, so CleanUp has to bear a second call. The last line drops an interrupt still
    // pending, which would otherwise reach the next test.
    void TearDown() override {
        FwSubsysShare::_HMDivCG(oldRs_);
        for (auto& t : tasks_) t->CleanUp();
        for (auto& r : rbls_) r->CleanUp();
        for (auto& [tid, r] : mon_->table) r->CleanUp();
        for (auto& e : entries_) e->_ForceCleanUp();
        testsupport::ClearLcMonitorTables();
        (void)kbinterrupt::Consume();
    }
    // A running task with its dynamic record and a delegate on the runnable.
    template <class R = TestRbl>
    std::shared_ptr<R> Running(const std::vector<T>& tags_, RunnableArgs a_ = {}) {
        auto r = AbsRunnable::CreateRunnable<R>(CallbacksOf(tags_), std::move(a_));
        auto t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "Lc"});
        // EXPECT and not ASSERT, since a fatal gtest assertion returns without a value and so
        // can't stand in a function that returns one.
        EXPECT_NE(t, nullptr);
        (void)t->_CheckSetTaskStatus(ST::eRunning, true);
        EXPECT_NE(t->CreateLcTLB(), nullptr);
        r->_PcSetLcDelegate(dg_);
        rbls_.push_back(r);
        tasks_.push_back(t);
        return r;
    }
    static void Abort(AbsRunnable& r_) { (void)r_._dTask()->_CheckSetTaskStatus(ST::eProcessingAborted, true); }
    // Brings the cease record to the state.
    static void Cease(AbsRunnable& r_, CS st_) {
        // A new record starts at eRFTPrepareCeasing, or at eEndingCease if created with true. The
        // other states are reached by hops, one at a time: eEnterCeasing takes one. The loop ends
        // only for a state that lies ahead of the start, so st_ must be one of those.
        auto c = r_._CreateCeaseTLB(st_ == CS::eEndingCease);
        ASSERT_NE(c, nullptr);
        while (c->ceaseState() != st_) c->HopToNextCeaseState();
    }
    std::shared_ptr<ErrLog> Entry(std::int64_t tid_, EErrorImpact impact_) {
        // The task ID decides whose error it is: with the ID of the runnable's own task the entry
        // is its own, with another one it is foreign. The impact is set afterwards.
        auto e = ErrLog::Create(ELogType::ERR, {.errCode_ = -10003, .item_ = {.taskID_ = tid_, .shortMsg_ = "user"}});
        e->_SetErrorImpact(impact_);
        entries_.push_back(e);
        return e;
    }
    std::shared_ptr<TableMonitor> mon_ = std::make_shared<TableMonitor>();
    std::shared_ptr<RblDelegate> dg_ = MakeDelegate();
    std::shared_ptr<HCSLZ> oldRs_;
    std::vector<std::shared_ptr<AbsCoreTask>> tasks_;
    std::vector<std::shared_ptr<AbsRunnable>> rbls_;
    std::vector<std::shared_ptr<ErrLog>> entries_;
};

const std::vector<T> kRootTags = {T::eRFTRunExecutable, T::eRFTPrepareCeasing, T::eRFTProcFwcErrorHandlerCallback,
                                  T::eRFTRunCeaseIteration};

// Several rows set two obstacles at once; the answer shows which check comes first. Clean-up goes
// before the delegate's shut-down, this before an inoperable core, and that before an aborting
// task. The root runnable is let through in the cease phases of pre-shut-down and shut-down, but
// not in the other cease states listed.
TEST_F(AbsRunnableLcTest, FeasibilityChain) {
    enum class Itm { eNone, eOwnNoImpact, eForeignNoImpact, eOwnImpact };
    struct Case {
        const char* name;
        bool bRoot = false;
        bool bCleanedUp = false;
        bool bShutdown = false;
        bool bCoreInoperable = false;
        bool bAborting = false;
        std::optional<CS> cease = std::nullopt;
        bool bAnyFailure = false;
        bool bOwnView = false;
        Itm item = Itm::eNone;
        F expected = F::eFeasible;
        // An entry can be changed by the query. If the runnable can't process its own entry, the
        // impact turns into eNIByOwnerCondition, so eByUserError is lost in the aborting row; a
        // foreign entry keeps what it had, and so does an own one when processing is feasible.
        std::optional<EErrorImpact> impactAfter = std::nullopt;
    };
    const Case cases[] = {
        {.name = "feasible"},
        {.name = "cleaned up, delegate shutting down", .bCleanedUp = true, .bShutdown = true, .expected = F::eUnfeasible},
        {.name = "delegate shutting down", .bShutdown = true, .bCoreInoperable = true,
         .expected = F::eLcDelegateUnavailable},
        {.name = "core inoperable", .bCoreInoperable = true, .bAborting = true, .expected = F::eLcCoreInoperable},
        {.name = "aborting", .bAborting = true, .expected = F::eAborting},
        {.name = "cease mode", .cease = CS::eRFTPrepareCeasing, .expected = F::eInCeaseMode},
        {.name = "root, prepare ceasing", .bRoot = true, .cease = CS::eRFTPrepareCeasing, .expected = F::eInCeaseMode},
        {.name = "root, enter ceasing", .bRoot = true, .cease = CS::eEnterCeasing, .expected = F::eInCeaseMode},
        {.name = "root, pre-shut-down", .bRoot = true, .cease = CS::ePreShutdownPhase},
        {.name = "root, shut-down", .bRoot = true, .cease = CS::eShutdownPhase},
        {.name = "root, deceased", .bRoot = true, .cease = CS::eDeceased, .expected = F::eInCeaseMode},
        {.name = "own component failed", .bAnyFailure = true, .bOwnView = true, .expected = F::eOwnLcCompFailureSet},
        {.name = "another component failed", .bAnyFailure = true},
        {.name = "own item without impact", .item = Itm::eOwnNoImpact, .expected = F::eUnfeasible,
         .impactAfter = EErrorImpact::eNIByOwnerCondition},
        {.name = "foreign item without impact", .item = Itm::eForeignNoImpact, .expected = F::eUnfeasible,
         .impactAfter = EErrorImpact::eNoImpact},
        {.name = "own item, aborting", .bAborting = true, .item = Itm::eOwnImpact, .expected = F::eAborting,
         .impactAfter = EErrorImpact::eNIByOwnerCondition},
        {.name = "own item with impact", .item = Itm::eOwnImpact, .impactAfter = EErrorImpact::eByUserError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set-up runs with the delegate available; the row's own value follows once the task, its
        // cease record and its state are in place.
        dg_->shutdown = false;
        dg_->coreOperable = !c.bCoreInoperable;
        dg_->anyFailure = c.bAnyFailure;
        dg_->view.reset();
        auto r = Running(c.bRoot ? kRootTags : std::vector<T>{T::eRFTRunExecutable},
                         {.rblType_ = c.bRoot ? std::optional<ERblType>(ERblType::eFwRootRbl) : std::nullopt});
        // Read ahead of the clean-up below, because the entry made afterwards still needs the ID.
        const auto tid = r->_taskUID().value();
        std::shared_ptr<LcFailureView> view;
        if (c.bOwnView) {
            auto fe = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = tid, .shortMsg_ = "x"}});
            fe->_SetErrorImpact(EErrorImpact::eByFatalError);
            entries_.push_back(fe);
            view = std::make_shared<LcFailureView>(LcFailureViewArgs{.cid_ = ELcCompID::eXTask, .ferr_ = fe});
            ASSERT_TRUE(view->isValid());
            dg_->view = view;
        }
        if (c.cease) Cease(*r, *c.cease);
        if (c.bAborting) Abort(*r);
        // Last of the three, since Cease and Abort work through the runnable's task and record,
        // which they need before the runnable is cleaned up.
        if (c.bCleanedUp) r->CleanUp();
        dg_->shutdown = c.bShutdown;
        std::shared_ptr<ErrLog> item;
        switch (c.item) {
            case Itm::eNone: break;
            case Itm::eOwnNoImpact: item = Entry(tid, EErrorImpact::eNoImpact); break;
            case Itm::eForeignNoImpact: item = Entry(tid + 1, EErrorImpact::eNoImpact); break;
            case Itm::eOwnImpact: item = Entry(tid, EErrorImpact::eByUserError); break;
        }
        EXPECT_EQ(r->_GetProcessingFeasibility(item), c.expected);
        if (item) {
            EXPECT_EQ(item->errorImpact(), c.impactAfter);
        }
    }
}

// Each row asks for the reaction to one mode and checks the command, whether a cease record was
// created, updated or left out, and the state that record is in. All Abort rows end the cease; of
// the Stop rows only the first shut-down does, while a shut-down that meets an existing record
// leaves it at eRFTPrepareCeasing.
TEST_F(AbsRunnableLcTest, ModeReactionTable) {
    enum class Rec { eUntouched, eCreated, eUpdated };
    struct Case {
        const char* name;
        M mode;
        bool bInCease = false;  // a cease record exists before
        bool bAborting = false;
        bool bCoreInoperable = false;
        bool bOwnView = false;     // own-component failure view
        bool bCompFailure = false; // any failure, and one of the own component
        EExecutionCmdID result = EExecutionCmdID::Stop();
        Rec rec = Rec::eCreated;
        bool bEnding = false;
    };
    // Normal, idle and the value 7, which is no member of the mode, ask for no shut-down. The
    // runnable then answers Continue and creates no cease record, even if the task is aborting as
    // in the idle row.
    const Case cases[] = {
        {.name = "normal", .mode = M::eLcNormal, .result = EExecutionCmdID::Continue(), .rec = Rec::eUntouched},
        {.name = "idle", .mode = M::eIdle, .bAborting = true, .result = EExecutionCmdID::Continue(),
         .rec = Rec::eUntouched},
        {.name = "no member", .mode = static_cast<M>(7), .result = EExecutionCmdID::Continue(), .rec = Rec::eUntouched},
        {.name = "cease mode", .mode = M::eLcCeaseMode},
        {.name = "cease mode again", .mode = M::eLcCeaseMode, .bInCease = true, .rec = Rec::eUpdated},
        {.name = "cease mode, aborting", .mode = M::eLcCeaseMode, .bAborting = true,
         .result = EExecutionCmdID::Abort(), .bEnding = true},
        {.name = "shut-down", .mode = M::eLcShutdown, .bEnding = true},
        {.name = "shut-down, aborting", .mode = M::eLcShutdown, .bAborting = true,
         .result = EExecutionCmdID::Abort(), .bEnding = true},
        {.name = "shut-down again", .mode = M::eLcShutdown, .bInCease = true, .rec = Rec::eUpdated},
        {.name = "shut-down again, aborting", .mode = M::eLcShutdown, .bInCease = true, .bAborting = true,
         .result = EExecutionCmdID::Abort(), .rec = Rec::eUpdated, .bEnding = true},
        {.name = "pre-shut-down", .mode = M::eLcPreShutdown},
        {.name = "pre-shut-down, unfeasible", .mode = M::eLcPreShutdown, .bCoreInoperable = true,
         .result = EExecutionCmdID::Abort(), .bEnding = true},
        {.name = "pre-shut-down in cease mode", .mode = M::eLcPreShutdown, .bInCease = true, .rec = Rec::eUpdated},
        {.name = "pre-shut-down in cease mode, own failure", .mode = M::eLcPreShutdown, .bInCease = true,
         .bCompFailure = true, .result = EExecutionCmdID::Abort(), .rec = Rec::eUpdated, .bEnding = true},
        {.name = "pre-shut-down, own failure view", .mode = M::eLcPreShutdown, .bOwnView = true,
         .result = EExecutionCmdID::Abort(), .bEnding = true},
        {.name = "pre-shut-down, own failure recorded", .mode = M::eLcPreShutdown, .bCompFailure = true,
         .result = EExecutionCmdID::Abort(), .bEnding = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dg_->coreOperable = true;
        // The delegate can be asked for a failure anywhere and for one of a given component. A
        // view counts as the latter too, see RblDelegate, so both flags of the table raise
        // anyFailure, but bCompFailure stands for a failure without a view.
        dg_->anyFailure = c.bOwnView || c.bCompFailure;
        dg_->compFailure = c.bCompFailure;
        dg_->view.reset();
        auto r = Running({T::eRFTRunExecutable});
        if (c.bOwnView) {
            auto fe = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.shortMsg_ = "x"}});
            fe->_SetErrorImpact(EErrorImpact::eByFatalError);
            entries_.push_back(fe);
            dg_->view = std::make_shared<LcFailureView>(LcFailureViewArgs{.cid_ = ELcCompID::eXTask, .ferr_ = fe});
        }
        if (c.bInCease) Cease(*r, CS::eRFTPrepareCeasing);
        if (c.bAborting) Abort(*r);
        dg_->coreOperable = !c.bCoreInoperable;
        // mon_ counts over the whole test, so the rows compare differences. Taken after Cease, the
        // count leaves out the call which that helper made; an updated record then shows 0 new
        // calls and a created one shows 1.
        const int nBefore = mon_->nCeaseCalls;
        EXPECT_EQ(r->_HMPKME(c.mode), c.result);
        const auto rec = r->_lcCeaseTLB();
        switch (c.rec) {
            case Rec::eUntouched:
                EXPECT_EQ(rec, nullptr);
                EXPECT_EQ(mon_->nCeaseCalls, nBefore);
                break;
            case Rec::eCreated:
            case Rec::eUpdated:
                ASSERT_NE(rec, nullptr);
                EXPECT_EQ(mon_->nCeaseCalls, nBefore + (c.rec == Rec::eCreated ? 1 : 0));
                EXPECT_EQ(rec->ceaseState(), c.bEnding ? CS::eEndingCease : CS::eRFTPrepareCeasing);
                EXPECT_TRUE(rec->updateTime().has_value());
                break;
        }
    }
    // A cleaned-up runnable aborts every shut-down mode and creates nothing.
    auto r = Running({T::eRFTRunExecutable});
    r->CleanUp();
    for (auto m : {M::eLcCeaseMode, M::eLcPreShutdown, M::eLcShutdown}) {
        SCOPED_TRACE(fwenum::Name(m).value());
        const int nBefore = mon_->nCeaseCalls;
        EXPECT_TRUE(r->_HMPKME(m).isAbort());
        EXPECT_EQ(mon_->nCeaseCalls, nBefore);
    }
    EXPECT_EQ(r->_PcSelfCheck(), ETaskSelfCheckResultID::eScrStop);
}

// While a coordinated shut-down runs, the self-check of a running task does not answer at once but
// waits in steps and looks at the task again after each. It gives up after 11 steps with OK if
// nothing changed, and leaves earlier once the task is no longer running or an interrupt is
// pending.
TEST_F(AbsRunnableLcTest, SelfCheckWaitsBoundedDuringCoordinatedShutDown) {
    using R = ETaskSelfCheckResultID;
    struct Case {
        const char* name;
        bool bCsd = true;
        int stopAt = 0;  // the step after which the task leaves running (0: never)
        ST leaveTo = ST::eProcessingStopped;
        bool bTeardown = false;
        int sigintAt = -1;  // the step after which SIGINT is raised (0: before the check)
        int steps;
        R result;
    };
    // Leaving running at step 3 gives Stop, but OK in teardown; an abort isn't excused by teardown
    // and still gives eScrAbort. An interrupt ends the wait without spoiling the result: the task
    // is still running, so the answer is OK.
    const Case cases[] = {
        {.name = "keeps running", .steps = 11, .result = R::eScrOK},
        {.name = "no coordinated shut-down", .bCsd = false, .steps = 0, .result = R::eScrOK},
        {.name = "stops after the third step", .stopAt = 3, .steps = 3, .result = R::eScrStop},
        {.name = "stops in teardown", .stopAt = 3, .bTeardown = true, .steps = 3, .result = R::eScrOK},
        {.name = "aborts", .stopAt = 3, .leaveTo = ST::eProcessingAborted, .bTeardown = true, .steps = 3,
         .result = R::eScrAbort},
        {.name = "interrupt pending", .sigintAt = 0, .steps = 0, .result = R::eScrOK},
        {.name = "interrupt after the second step", .sigintAt = 2, .steps = 2, .result = R::eScrOK},
    };
    auto rs = std::make_shared<RunState>();
    FwSubsysShare::_HMDivCG(rs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rs->bCsd = c.bCsd;
        auto r = Running<StepRbl>({T::eRFTRunExecutable});
        auto t = r->_dTask();
        if (c.bTeardown) t->_SetTaskApiContext(ETaskApiContextID::eTeardown);
        if (c.sigintAt == 0) kbinterrupt::Raise();
        // The hook refers to this row's locals c and t, and may be called only while they live.
        // The steps count from 1, so stopAt 0 and sigintAt -1 match none of them.
        r->onStep = [&](int n_) {
            if (n_ == c.stopAt) (void)t->_CheckSetTaskStatus(c.leaveTo, true);
            if (n_ == c.sigintAt) kbinterrupt::Raise();
        };
        EXPECT_EQ(r->_PcSelfCheck(), c.result);
        EXPECT_EQ(r->nSteps, c.steps);
        // Consume tells whether an interrupt was pending and takes it away. The check must have
        // left it for others to handle, and taking it here keeps it out of the next row.
        EXPECT_EQ(kbinterrupt::Consume(), c.sigintAt >= 0) << "the interrupt stays pending";
    }
}

TEST_F(AbsRunnableLcTest, SelfCheckStateRules) {
    using R = ETaskSelfCheckResultID;
    // The shut-down is on for the whole test, so a wait would be possible; 0 steps thus come from
    // the rule under test and not from a missing shut-down.
    FwSubsysShare::_HMDivCG(std::make_shared<RunState>());
    // Not started: the stored result unchanged.
    auto fresh = AbsRunnable::CreateRunnable<StepRbl>(CallbacksOf({T::eRFTRunExecutable}));
    auto ft = CoreTask::_CreateTask({.rbl_ = fresh, .taskName_ = "Fresh"});
    tasks_.push_back(ft);
    rbls_.push_back(fresh);
    EXPECT_EQ(fresh->_PcSelfCheck(), R::eScrNA);
    // A stored stop stays, and no wait happens.
    auto stored = Running<StepRbl>({T::eRFTRunExecutable});
    stored->_PcSetLcDelegate(nullptr, true);
    (void)stored->_dTask()->_SelfCheckTask();  // without the task's delegate: a stop is stored
    ASSERT_EQ(stored->_dTask()->_selfCheckResult(), R::eScrStop);
    EXPECT_EQ(stored->_PcSelfCheck(), R::eScrStop);
    EXPECT_EQ(stored->nSteps, 0);
    // Cease mode: stop without waiting.
    auto ceasing = Running<StepRbl>({T::eRFTRunExecutable});
    Cease(*ceasing, CS::eRFTPrepareCeasing);
    EXPECT_EQ(ceasing->_PcSelfCheck(), R::eScrStop);
    EXPECT_EQ(ceasing->nSteps, 0);
    // Neither running, aborting nor failed: OK in teardown only.
    for (bool teardown : {true, false}) {
        SCOPED_TRACE(teardown);
        // Both passes use the same stopped state and differ in the API context alone: teardown
        // turns the Stop into OK. Neither waits, although the coordinated shut-down is on.
        auto r = Running<StepRbl>({T::eRFTRunExecutable});
        (void)r->_dTask()->_CheckSetTaskStatus(ST::eProcessingStopped, true);
        if (teardown) r->_dTask()->_SetTaskApiContext(ETaskApiContextID::eTeardown);
        EXPECT_EQ(r->_PcSelfCheck(), teardown ? R::eScrOK : R::eScrStop);
        EXPECT_EQ(r->nSteps, 0);
    }
}

TEST_F(AbsRunnableLcTest, ErrorHandlerCallback) {
    using C = EPcErrorHandlerCBID;
    // A runnable with its own callback gets every request unchanged.
    std::vector<std::vector<std::any>> got;
    auto cbs = CallbacksOf({T::eRFTRunExecutable});
    // Put in before the runnable is created, because TestRbl takes its own copy of the callbacks
    // then. Cancel is an answer that the default handling, tested further down, doesn't give in
    // any row, so it must come from here.
    cbs.procFwcErrorHandlerCallback = [&](std::vector<std::any>& a_) -> std::any {
        got.push_back(a_);
        return EExecutionCmdID::Cancel();
    };
    auto own = AbsRunnable::CreateRunnable<TestRbl>(cbs);
    rbls_.push_back(own);
    auto fe = Entry(1, EErrorImpact::eByUserError);
    // The loop takes in all members of the enum, also ones added later. The runnable has no task,
    // and its callback is asked all the same, with its answer returned as it is.
    for (const auto& m : FwEnumTraits<C>::kMembers) {
        EXPECT_TRUE(own->_ProcErrorHandlerCallback(m.value, fe).isCancel());
    }
    ASSERT_EQ(got.size(), FwEnumTraits<C>::kMembers.size());
    // Index 1 is the second member of the enum, and the arguments come in a fixed order: ID, entry
    // and an optional list, empty here as the call gave none. Each cast must name the exact type
    // stored, or any_cast throws.
    EXPECT_EQ(std::any_cast<C>(got[1][0]), C::eProcessFwRootLcFailure);
    EXPECT_EQ(std::any_cast<std::shared_ptr<ErrLog>>(got[1][1]), fe);
    EXPECT_FALSE(std::any_cast<std::optional<PcErrorHandler::FFEList>>(got[1][2]).has_value());

    struct Case {
        const char* name;
        C cbID;
        bool bAborting = false;
        bool bCease = false;
        bool bPermitted = true;
        bool bCleanedUp = false;
        EExecutionCmdID result;
        int nNotify = 0;
        std::vector<E> codes = {};
    };
    // A life-cycle failure is answered with Abort in both of its rows; the permission of the
    // execution card decides what goes with it, one notification to the delegate or the report
    // VUE_00009. A cleaned-up runnable answers Continue even to an abort request and neither
    // notifies nor reports.
    const Case cases[] = {
        {.name = "foreign errors", .cbID = C::eProcessObservedForeignFatalErrors, .result = EExecutionCmdID::Continue()},
        {.name = "foreign errors, aborting", .cbID = C::eProcessObservedForeignFatalErrors, .bAborting = true,
         .result = EExecutionCmdID::Abort()},
        {.name = "root failure", .cbID = C::eProcessFwRootLcFailure, .result = EExecutionCmdID::Continue()},
        {.name = "life-cycle failure, permitted", .cbID = C::eAbortTaskDueToLcFailure,
         .result = EExecutionCmdID::Abort(), .nNotify = 1},
        {.name = "life-cycle failure, not permitted", .cbID = C::eAbortTaskDueToLcFailure, .bPermitted = false,
         .result = EExecutionCmdID::Abort(), .codes = {E::VUE_00009}},
        {.name = "unexpected call in cease mode", .cbID = C::eAbortTaskDueToUnexpectedCall, .bCease = true,
         .result = EExecutionCmdID::Abort()},
        {.name = "unexpected call, aborting", .cbID = C::eAbortTaskDueToUnexpectedCall, .bAborting = true,
         .result = EExecutionCmdID::Abort()},
        {.name = "unfeasible: cleaned up", .cbID = C::eAbortTaskDueToUnexpectedCall, .bCleanedUp = true,
         .result = EExecutionCmdID::Continue()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dg_->nNotify = 0;
        auto r = Running({T::eRFTRunExecutable},
                         {.txCard_ = std::make_shared<TaskExecCard>(TaskExecCardArgs{.bFRPermission_ = c.bPermitted})});
        auto t = r->_dTask();
        if (c.bCease) Cease(*r, CS::eRFTPrepareCeasing);
        if (c.bAborting) Abort(*r);
        if (c.bCleanedUp) r->CleanUp();
        ReportCapture cap;
        EXPECT_EQ(r->_ProcErrorHandlerCallback(c.cbID, Entry(r->_taskUID().value_or(1), EErrorImpact::eByUserError)),
                  c.result);
        EXPECT_EQ(dg_->nNotify, c.nNotify);
        if (c.nNotify) {
            // No type was given for this runnable, so it counts as a user runnable, and the
            // component named in the notification follows from that.
            EXPECT_EQ(dg_->notifiedCID, toLcCompID(ERblType::eUserRbl));
            EXPECT_EQ(dg_->notifiedTask, t);
        }
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
    }
}

// An entry is filed as the runnable's current own error only if processing is feasible; the return
// value says whether. Cease mode, an inoperable core and a clean-up each refuse it.
TEST_F(AbsRunnableLcTest, TaskErrorNotificationFilesOnlyWhenFeasible) {
    auto r = Running({T::eRFTRunExecutable});
    const auto tid = r->_taskUID().value();
    EXPECT_TRUE(r->_OnTENotification(Entry(tid, EErrorImpact::eByUserError)));
    EXPECT_NE(r->_curOwnError(), nullptr);
    auto ceasing = Running({T::eRFTRunExecutable});
    Cease(*ceasing, CS::eRFTPrepareCeasing);
    EXPECT_FALSE(ceasing->_OnTENotification(Entry(ceasing->_taskUID().value(), EErrorImpact::eByUserError)));
    EXPECT_EQ(ceasing->_curOwnError(), nullptr);
    dg_->coreOperable = false;
    auto item = Entry(tid, EErrorImpact::eByUserError);
    auto r2 = Running({T::eRFTRunExecutable});
    EXPECT_FALSE(r2->_OnTENotification(Entry(r2->_taskUID().value(), EErrorImpact::eByUserError)));
    // The core works again, so that the clean-up is the only reason left for the refusal that
    // follows.
    dg_->coreOperable = true;
    r->CleanUp();
    EXPECT_FALSE(r->_OnTENotification(item));
}

TEST_F(AbsRunnableLcTest, HandOverWithoutTaskFollowsTheState) {
    auto r = Make({T::eRFTRunExecutable});
    rbls_.push_back(r);
    const AnyXcp x;
    // Without a task there is none to pass the exception to, and x is empty as well; the command
    // is then derived from the runnable's state.
    EXPECT_EQ(r->_HandleXcp(x), EExecutionCmdID::MapExecState2ExecCmdID(r.get()));
}

TEST_F(AbsRunnableLcTest, CeaseRecordOperations) {
    auto r = Running({T::eRFTRunExecutable});
    r->_UpdateCeaseTLB(true);  // no record: nothing
    EXPECT_EQ(r->_lcCeaseTLB(), nullptr);
    auto c = r->_CreateCeaseTLB();
    ASSERT_NE(c, nullptr);
    // A second creation returns the record that exists and ignores its flag: true doesn't move it
    // to eEndingCease. It takes _UpdateCeaseTLB(true) to do that, while an update with false
    // leaves the state alone.
    EXPECT_EQ(r->_CreateCeaseTLB(true), c);
    EXPECT_EQ(c->ceaseState(), CS::eRFTPrepareCeasing);
    r->_UpdateCeaseTLB(false);
    EXPECT_EQ(c->ceaseState(), CS::eRFTPrepareCeasing);
    r->_UpdateCeaseTLB(true);
    EXPECT_EQ(c->ceaseState(), CS::eEndingCease);
    auto unbound = Make({T::eRFTRunExecutable});
    rbls_.push_back(unbound);
    EXPECT_EQ(unbound->_CreateCeaseTLB(), nullptr);
    EXPECT_FALSE(unbound->_CheckNotifyLcFailure());
    // In cease mode no filter is forwarded.
    auto x = Running({T::eRFTProcessExternalMsg});
    Cease(*x, CS::eRFTPrepareCeasing);
    ReportCapture cap;
    auto f = DispatchFilter::CreateDispatchFilter({.receiverID_ = x->_taskUID().value()});
    // Refused for both values of the last flag, without a report. The filter isn't cleaned up
    // either, so it stays in the hands of the caller.
    EXPECT_FALSE(x->_ForwardDispatchFilterRequest(f, nullptr, true));
    EXPECT_FALSE(x->_ForwardDispatchFilterRequest(f, nullptr, false));
    EXPECT_FALSE(f->isCleanedUp());
    EXPECT_EQ(cap.Count(), 0u);
}

TEST_F(AbsRunnableLcTest, CleanUpKeepsTheDataMutexOnlyInCeaseMode) {
    for (bool cease : {true, false}) {
        SCOPED_TRACE(cease);
        auto r = Running({T::eRFTRunExecutable});
        auto md = r->_GetDataMutex();
        ASSERT_NE(md, nullptr);
        std::shared_ptr<LcCeaseTLB> c;
        if (cease) c = r->_CreateCeaseTLB();
        r->CleanUp();
        EXPECT_EQ(r->_GetDataMutex(), nullptr);
        // A cease record outlives the clean-up of its runnable and goes on using this mutex, so
        // the mutex is cleaned up only when there is no such record.
        EXPECT_EQ(md->isCleanedUp(), !cease);
        if (c) {
            c->HopToNextCeaseState();  // still usable under the kept mutex
            EXPECT_EQ(c->ceaseState(), CS::eEnterCeasing);
        }
    }
}

TEST_F(AbsRunnableLcTest, DelegateOnceSetStaysAndClientNameIsTheRunnableName) {
    auto r = Running({T::eRFTRunExecutable});
    EXPECT_EQ(r->_PcGetLcDelegate(), dg_);
    // Neither another delegate nor null with the flag set replaces the first one; both calls are
    // without effect.
    r->_PcSetLcDelegate(MakeDelegate());
    r->_PcSetLcDelegate(nullptr, true);
    EXPECT_EQ(r->_PcGetLcDelegate(), dg_);
    EXPECT_EQ(r->_PcClientName(), r->_runnableName());
    auto unbound = Make({T::eRFTRunExecutable});
    rbls_.push_back(unbound);
    EXPECT_FALSE(unbound->_PcIsMonitoringLcModeChange());
}

// Pushes are taken while the task runs, and in teardown while it is stopping; in the other states
// tried, and in cease mode, the answer is Abort. NOK means that the task would take the message
// but its queue is full. In teardown that goes without the warning given while running.
TEST_F(AbsRunnableLcTest, PushAcceptanceTable) {
    struct Case {
        const char* name;
        ST state;
        bool bTeardown = false;
        bool bCease = false;
        bool bFull = false;
        EExecutionCmdID result;
        bool bWarning = false;
    };
    const Case cases[] = {
        {.name = "pending run", .state = ST::ePendingRun, .result = EExecutionCmdID::Abort()},
        {.name = "running", .state = ST::eRunning, .result = EExecutionCmdID::OK()},
        {.name = "running, full queue", .state = ST::eRunning, .bFull = true, .result = EExecutionCmdID::NOK(),
         .bWarning = true},
        {.name = "running in cease mode", .state = ST::eRunning, .bCease = true, .result = EExecutionCmdID::Abort()},
        {.name = "stopping in teardown", .state = ST::ePendingStopRequest, .bTeardown = true,
         .result = EExecutionCmdID::OK()},
        {.name = "stopping in teardown, full queue", .state = ST::ePendingStopRequest, .bTeardown = true,
         .bFull = true, .result = EExecutionCmdID::NOK()},
        {.name = "stopping outside teardown", .state = ST::ePendingStopRequest, .result = EExecutionCmdID::Abort()},
        {.name = "done", .state = ST::eDone, .bTeardown = true, .result = EExecutionCmdID::Abort()},
    };
    AbsFwProfile::AttrTable attrs;
    attrs[CoreTaskProfile::_ATTR_KEY_EXTERNAL_QUEUE_SIZE()] = std::int64_t{2};
    auto msg = std::make_shared<PushMsg>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Make({T::eRFTRunExecutable, T::eRFTProcessExternalMsg});
        auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Q", .tpAttrs_ = &attrs});
        ASSERT_TRUE(prf->isValid());
        auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
        ASSERT_NE(t, nullptr);
        rbls_.push_back(r);
        tasks_.push_back(t);
        (void)t->_CheckSetTaskStatus(ST::eRunning, true);
        ASSERT_NE(t->CreateLcTLB(), nullptr);
        auto xq = r->_xQueue();
        ASSERT_EQ(xq->capacity(), 2);
        // Filled while the task is running and not yet in cease mode, as pushes may be refused
        // later on. The ASSERT also keeps the loop from going round forever if a push doesn't get
        // in.
        if (c.bFull) {
            while (xq->qsize() < 2) ASSERT_TRUE(r->_PushMessage(msg, kDump).isOK());
        }
        if (c.bCease) Cease(*r, CS::eRFTPrepareCeasing);
        if (c.state != ST::eRunning) (void)t->_CheckSetTaskStatus(c.state, true);
        if (c.bTeardown) t->_SetTaskApiContext(ETaskApiContextID::eTeardown);
        const auto n = xq->qsize();
        ReportCapture cap;
        EXPECT_EQ(r->_PushMessage(msg, kDump, {.bCustomPL_ = true}), c.result);
        EXPECT_EQ(cap.Count("LogWarning"), c.bWarning ? 1u : 0u);
        if (c.bWarning) {
            const auto m = cap.Records().at(0).msg.value_or("");
            EXPECT_NE(m.find(std::to_string(*t->dtaskUID())), std::string::npos) << m;
            EXPECT_NE(m.find("42"), std::string::npos) << m;
        }
        EXPECT_EQ(xq->qsize(), n + (c.result.isOK() ? 1 : 0));
        // Only refused pushes are repeated: an accepted one would put a second message into the
        // queue. The equality compares handles, so given must come back as the very dump that went
        // in.
        if (!c.result.isOK()) {
            // The same push on the facts read now; a refused one gives the dump back.
            MsgDump given = kDump;
            EXPECT_EQ(r->_PushMessageOnFacts(r->_targetFacts(), msg, given, {.bCustomPL_ = true}), c.result);
            EXPECT_EQ(given, kDump);
            EXPECT_EQ(xq->qsize(), n);
        }
        if (c.result.isOK()) {
            // The queue is emptied down to its last entry, which is the newest and so the one
            // pushed above.
            decltype(xq->PopNowait()) last;
            while (auto e = xq->PopNowait()) last = e;
            auto it = std::dynamic_pointer_cast<AbsRunnable::ARBackLogItem>(last);
            ASSERT_NE(it, nullptr);
            EXPECT_EQ(it->_msgUID(), 42);
            EXPECT_EQ(it->_callback(), nullptr);
        }
        // The fixture's lists don't hold the queue and the profile, so they are cleaned up here.
        xq->CleanUp();
        prf->CleanUp();
    }
}

// On a runnable without a task the setters do nothing and the getters answer with neutral values,
// eNA and eDontCare. With a task the phase is also written to its dynamic record, and a clean-up
// brings the phase getter back to eNA.
TEST_F(AbsRunnableLcTest, PhaseAndContextForwarders) {
    auto unbound = Make({T::eRFTRunExecutable});
    rbls_.push_back(unbound);
    unbound->_RblSetTaskXPhase(ETaskXPhaseID::eRblRun);
    unbound->_RblSetTaskAContext(ETaskApiContextID::eRun);
    EXPECT_EQ(unbound->_GetTaskXPhase(), ETaskXPhaseID::eNA);
    EXPECT_EQ(unbound->_GetTaskApiContext(), ETaskApiContextID::eDontCare);
    auto r = Running({T::eRFTRunExecutable});
    r->_RblSetTaskXPhase(ETaskXPhaseID::eRblRun);
    r->_RblSetTaskAContext(ETaskApiContextID::eTeardown);
    EXPECT_EQ(r->_GetTaskXPhase(), ETaskXPhaseID::eRblRun);
    EXPECT_EQ(r->_GetTaskApiContext(), ETaskApiContextID::eTeardown);
    EXPECT_EQ(r->_lcDynamicTLB()->taskXPhase(), ETaskXPhaseID::eRblRun);
    r->CleanUp();
    EXPECT_EQ(r->_GetTaskXPhase(), ETaskXPhaseID::eNA) << "cleaned up";
}

}  // namespace
}  // namespace trte
