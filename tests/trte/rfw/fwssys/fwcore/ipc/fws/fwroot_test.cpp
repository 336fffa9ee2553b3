/*
 * Runs the framework root first against fakes and then for real through the public front end. The
 * fixture tests go through a fixed path: Define picks the services, Make creates the root and
 * plants the fake delegate in it and in its main service, Started runs it with the hand-shake, and
 * StopAndJoin ends it. The registered root, the failure record, the service definitions and the
 * monitor tables are shared by the whole process, so SetUp and TearDown reset them around each
 * fixture test. The two tests at the end use no fixture and start the whole framework.
 */
#include "trte/rfw/fwssys/fwcore/ipc/fws/fwroot.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2esupport.hpp"
#include "mainsvcfakes.hpp"
#include "support/lctestsupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/ilcfailure.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcmain.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using mainsvctest::FakeDelegate;
using mainsvctest::FakeMonitor;
using vlogapi::ReportCapture;
using E = EFwErrorCode;
using S = EFwsID;

// Folds two cases into one empty result: no failure recorded, and a failure recorded without a
// code.
std::optional<std::int64_t> RecordedCode() {
    const auto f = LcFailure::_GetLcFailure();
    return f ? f->errorCode() : std::nullopt;
}

struct Injected {
    Injected() { TaskTools::_DepInjection(EDepInjCmd::eInject); }
};
// Initialised ahead of the test registrations further down, so the injection is in place before
// any test here runs.
const Injected kInjected;

class FwRootTest : public ::testing::Test {
public:
    void SetUp() override {
        LcFailure::_ResetForTests();
        (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eDeInject);
        (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eInject, 20);
        // By default only the main service is defined. A test that needs another one calls Define
        // again before it makes its root.
        Define({S::eSvcMain});
        // The tables take the monitor that mon points to now. A test that replaces mon has to set
        // them again.
        testsupport::SetLcMonitorTables(mon);
    }
    void TearDown() override {
        // Roots go first, while the monitor, its tables and the service definitions they were
        // built on still exist. A root that its test has already cleaned up can be cleaned up
        // again.
        for (auto& r : roots) r->CleanUp();
        mon->CleanUpRecords();
        testsupport::ClearLcMonitorTables();
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eDeInject);
        LcFailure::_ResetForTests();
    }
    // Replaces the whole set of defined services instead of adding to it: the old injection is
    // undone before the new list is handed over.
    static void Define(std::vector<S> ids_) {
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eInject, std::nullopt, std::move(ids_));
    }
    // Returns null if the root is refused. Otherwise the root is kept in roots for TearDown, and
    // both it and its main service get the delegate that d points to at this moment, so a test
    // that wants another delegate must set d before calling this.
    std::shared_ptr<FwRoot> Make(const std::shared_ptr<ILcMonitorView>& mon_) {
        auto r = FwRoot::Create(mon_);
        if (r) {
            roots.push_back(r);
            r->_PcSetLcDelegate(d);
            if (auto m = r->_mainService()) m->_PcSetLcDelegate(d);
        }
        return r;
    }
    // Started through the root's own start, with the hand-shake; as the
    // delegate does, its mode turns normal only after the start (bCheck_:
    // the start is expected to succeed).
    std::shared_ptr<FwRoot> Started(bool bCheck_ = true) {
        auto r = Make(mon);
        if (!r) return nullptr;
        // The mode is saved and put back rather than simply set to true, so a test that chose
        // false beforehand still has false after the start.
        const bool bNormal = d->bNormal;
        d->bNormal = false;
        auto sem = BinarySemaphore::Create(true);
        const bool ok = r->_StartFwRoot(sem);
        // With bCheck_ false either result passes; with bCheck_ true a failed start is a test
        // failure, but the root is still returned.
        EXPECT_TRUE(ok || !bCheck_);
        sem->CleanUp();
        d->bNormal = bNormal;
        return r;
    }
    static void StopAndJoin(FwRoot& r_) {
        EXPECT_TRUE(r_._StopFwRoot());
        // The 20 s bound is shorter than the time limits of the tests that call this, so a thread
        // that does not end shows up as a failed expectation here first.
        EXPECT_TRUE(r_.JoinTask(Timeout::CreateTimeoutMS(20000)));
    }

    std::shared_ptr<FakeMonitor> mon = std::make_shared<FakeMonitor>();
    std::shared_ptr<FakeDelegate> d = mainsvctest::MakeDelegate();
    std::vector<std::shared_ptr<FwRoot>> roots;
};

// ---------------------------------------------------------------------------
// Construction and clean-up
// ---------------------------------------------------------------------------

TEST_F(FwRootTest, ConstructionRefusals) {
    // One refused creation. recorded is the code left in the failure record, and reports is the
    // exact sequence of reported codes. They can differ: a second root records FE_LCSF_010 but
    // reports VFE_00079. When the main service refuses the monitor, its own VFE_00066 comes before
    // the root's FE_LCSF_012.
    struct Case {
        const char* name;
        bool bRegistered, bNullMon, bDummy, bInvalid;
        E recorded;
        std::vector<E> reports;
    };
    const std::vector<Case> cases = {
        {"a root is registered", true, false, false, false, E::FE_LCSF_010, {E::VFE_00079}},
        {"no monitor", false, true, false, false, E::FE_LCSF_011, {E::VFE_00080}},
        {"dummy monitor: the main service refuses it", false, false, true, false, E::FE_LCSF_012,
         {E::VFE_00066, E::FE_LCSF_012}},
        {"monitor cleaned up", false, false, false, true, E::FE_LCSF_012, {E::VFE_00066, E::FE_LCSF_012}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LcFailure::_ResetForTests();
        std::shared_ptr<FwRoot> first;
        // Made before the capture begins, so the captured reports belong to the refused attempt
        // alone.
        if (c.bRegistered) first = Make(mon);
        auto mn = std::make_shared<FakeMonitor>();
        mn->bDummy = c.bDummy;
        mn->bValid = !c.bInvalid;
        ReportCapture cap;
        EXPECT_EQ(FwRoot::Create(c.bNullMon ? nullptr : mn), nullptr);
        EXPECT_EQ(RecordedCode(), std::optional<std::int64_t>(toSInt(c.recorded)));
        EXPECT_EQ(testsupport::Codes(cap), c.reports);
        // The registered root, if any, is untouched; no other main service exists.
        EXPECT_EQ(FwRoot::_GetInstance(), first);
        // The main service counts as active only in the row that registered a root; a refused
        // creation must not leave one behind.
        EXPECT_EQ(AbsFwService::IsActiveFws(S::eSvcMain), first != nullptr);
        if (first) {
            EXPECT_NE(first->taskIdentity(), nullptr);
            // The first root was built on mon and the refused attempt was given mn, so this shows
            // that the attempt did not rebind the existing main service.
            EXPECT_EQ(first->_mainService()->_lcMonitorImpl(), mon);
            // Frees the registration. Otherwise the next row would be refused because of this root
            // and not for its own reason.
            first->CleanUp();
        }
    }
}

TEST_F(FwRootTest, ConstructionAndCleanUp) {
    ReportCapture cap;
    auto r = Make(mon);
    ASSERT_NE(r, nullptr);
    // Checked here and not at the end, because the second creation further down is meant to be
    // refused while the capture is still active.
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_TRUE(LcFailure::IsLcErrorFree());
    EXPECT_EQ(FwRoot::_GetInstance(), r);
    const auto id = r->taskIdentity();
    ASSERT_NE(id, nullptr);
    EXPECT_TRUE(id->isFwRoot());
    EXPECT_TRUE(id->isCoreTask());
    EXPECT_TRUE(id->hasDieXcpTargetTaskRight());
    EXPECT_TRUE(id->hasErrorObserverTaskRight());
    EXPECT_TRUE(id->hasDieExceptionDelegateTargetTaskRight());
    const auto prf = r->_rootProfile();
    ASSERT_NE(prf, nullptr);
    EXPECT_EQ(prf->taskRightsMask(), static_cast<ETaskRightFlag>(FwRoot::kRightsMask));
    EXPECT_FALSE(prf->isExternalQueueOnSizeBlocking());
    const auto mr = r->_mainService();
    ASSERT_NE(mr, nullptr);
    EXPECT_EQ(prf->runnable(), mr);
    EXPECT_EQ(mr->_dTask(), r);
    EXPECT_EQ(mr->_lcMonitorImpl(), mon);

    const auto h = FwRoot::_MakeHandle(mon);  // a second root is refused
    EXPECT_EQ(h.task, nullptr);
    EXPECT_EQ(h.root, nullptr);
    // Drops whatever the refused attempt recorded, so the steps after it start without a failure.
    LcFailure::_ResetForTests();

    r->CleanUp();
    EXPECT_EQ(FwRoot::_GetInstance(), nullptr);
    EXPECT_EQ(r->taskIdentity(), nullptr);
    // The main service and the profile were fetched before the clean-up; afterwards the root
    // answers null for its main service, so their end state can only be read through these earlier
    // pointers.
    EXPECT_TRUE(mr->_isInvalid());
    EXPECT_FALSE(prf->isValid());
    EXPECT_EQ(r->_mainService(), nullptr);
    // A second clean-up must do no harm, and a shut-down action on a cleaned-up root is answered
    // with false.
    r->CleanUp();
    EXPECT_FALSE(r->_ProcShutdownAction(ELcSDRequest::eRShutdown));

    // The registration is free again.
    const auto h2 = FwRoot::_MakeHandle(mon);
    ASSERT_NE(h2.task, nullptr);
    // The handle holds one object under two types. Both are brought to AbsCoreTask before
    // comparing, since base pointers of different types into one object need not hold the same
    // address.
    EXPECT_EQ(h2.task.get(), static_cast<AbsCoreTask*>(dynamic_cast<FwRoot*>(h2.root.get())));
    // This root did not come through Make, so it has to be added by hand for TearDown to clean it
    // up.
    roots.push_back(std::static_pointer_cast<FwRoot>(h2.task));
}

// ---------------------------------------------------------------------------
// Start, finalisation, shut-down actions, stop
// ---------------------------------------------------------------------------

TEST_F(FwRootTest, StartFinalizeStop) {
    testsupport::RunWithTimeLimit(30s, [this] {
        ReportCapture cap;
        auto r = Started();
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->isRunning());
        // Works only after Started has put the delegate back to normal; outside normal mode the
        // call is refused, as FinalizeRefusedOutsideNormalMode shows.
        EXPECT_TRUE(r->_FinalizeCustomSetup());
        EXPECT_TRUE(r->_mainService()->_isCustomSetupDone());
        // The main service's answer, passed through.
        EXPECT_EQ(r->_ProcShutdownAction(ELcSDRequest::eRShutdown),
                  r->_mainService()->_OnProcShutdownAction(ELcSDRequest::eRShutdown));
        StopAndJoin(*r);
        EXPECT_FALSE(r->isRunning());
        EXPECT_TRUE(testsupport::Codes(cap).empty());
        // Each run cycle registered once with the idle monitor, then updated it.
        EXPECT_EQ(mon->Activations().size(), 1u);
    });
}

TEST_F(FwRootTest, StartRefusals) {
    testsupport::RunWithTimeLimit(30s, [this] {
        struct Case {
            const char* name;
            bool bSem;
            int nOperable;
        };
        // A refused start hands the semaphore on to nobody: it is not waited for.
        for (const auto& c : {Case{"no semaphore for an own thread", false, -1},
                              Case{"life cycle not operable", true, 0}}) {
            SCOPED_TRACE(c.name);
            // A new delegate for each row, set before Make because Make plants the one that d
            // holds. A count of -1 always answers operable, so the first row fails for its missing
            // semaphore alone; 0 answers not operable from the first query on.
            d = mainsvctest::MakeDelegate();
            d->nOperable = c.nOperable;
            auto r = Make(mon);
            ASSERT_NE(r, nullptr);
            ReportCapture cap;
            auto sem = c.bSem ? BinarySemaphore::Create(true) : nullptr;
            EXPECT_FALSE(r->_StartFwRoot(sem));
            EXPECT_TRUE(cap.Has(E::VUE_00002));
            EXPECT_FALSE(r->isRunning());
            if (sem) sem->CleanUp();
            // Only one root can be registered, so the next row needs this one gone.
            r->CleanUp();
        }
    });
}

// Holds the first task thread that makes its life-cycle record until released,
// before that thread can give its start hand-shake.
class HoldingMonitor : public FakeMonitor {
public:
    // Runs on the starting task's thread and blocks it there. Each caller is held until Release,
    // and later callers pass straight through because bHold stays false.
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& t_, const std::shared_ptr<TaskIdentity>& ti_,
                                      const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_) override {
        {
            std::unique_lock lk(hm);
            bHeld = true;
            hcv.notify_all();
            // The wait gives up hm, so WasHeld and Release can take it meanwhile. The 30 s bound
            // lets the thread go on even if a failed test never calls Release.
            hcv.wait_for(lk, 30s, [this] { return !bHold; });
        }
        return FakeMonitor::_CreateTLB(t_, ti_, xc_, bXTask_);
    }
    // Stays true once a thread has arrived, also after that thread has moved on.
    bool WasHeld() {
        std::lock_guard lk(hm);
        return bHeld;
    }
    void Release() {
        std::lock_guard lk(hm);
        bHold = false;
        hcv.notify_all();
    }

private:
    std::mutex hm;
    std::condition_variable hcv;
    bool bHold = true, bHeld = false;
};

// A root whose thread never gives the start hand-shake: the start ends at its
// bound, answers false and reports it; the root still stops and joins.
TEST_F(FwRootTest, StartWithoutTheHandShakeEndsAtItsBound) {
    testsupport::RunWithTimeLimit(40s, [this] {
        auto hm = std::make_shared<HoldingMonitor>();
        mon = hm;
        // SetUp entered the plain monitor in the tables; the holding one must replace it before
        // the root is made.
        testsupport::SetLcMonitorTables(mon);
        auto r = Make(mon);
        ASSERT_NE(r, nullptr);
        d->bNormal = false;
        auto sem = BinarySemaphore::Create(true);
        {
            ReportCapture cap;
            EXPECT_FALSE(r->_StartFwRoot(sem));
            EXPECT_TRUE(cap.Has(E::VUE_00003));
            // VUE_00002 is what a refused start reports. Its absence shows that the start was
            // accepted and then ran out of time.
            EXPECT_FALSE(cap.Has(E::VUE_00002));
        }
        EXPECT_TRUE(hm->WasHeld());
        // Must come before the join: a held thread can stay in the monitor for up to 30 s, longer
        // than the 20 s the join waits.
        hm->Release();
        d->bNormal = true;
        StopAndJoin(*r);
        // Cleaned up only after the join, since the released thread still has its hand-shake to
        // give on this semaphore.
        sem->CleanUp();
    });
}

TEST_F(FwRootTest, FinalizeRefusedOutsideNormalMode) {
    auto r = Make(mon);
    ASSERT_NE(r, nullptr);
    // The root is never started here; the delegate's mode alone is enough for the refusal.
    d->bNormal = false;
    ReportCapture cap;
    EXPECT_FALSE(r->_FinalizeCustomSetup());
    EXPECT_EQ(testsupport::Codes(cap), (std::vector<E>{E::VFE_00081}));
}

TEST_F(FwRootTest, FinalizeEndsWhenAServiceFailsToStart) {
    testsupport::RunWithTimeLimit(30s, [this] {
        // The log-record delivery service cannot start without a task manager.
        Define({S::eSvcMain, S::eSvcLogRD});
        ReportCapture cap;
        auto r = Started();
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(r->_FinalizeCustomSetup());
        // VFE_00075 comes from the service that failed to start. VUE_00005 is the report of the
        // finalisation that ended because of it, and it appears in the next test too, where no
        // service was started.
        EXPECT_TRUE(cap.Has(E::VFE_00075));
        EXPECT_TRUE(cap.Has(E::VUE_00005));
        (void)r->_StopFwRoot();
        EXPECT_TRUE(r->JoinTask(Timeout::CreateTimeoutMS(20000)));
    });
}

TEST_F(FwRootTest, FinalizeEndsWhenTheReadyToRunHandlingGivesUp) {
    testsupport::RunWithTimeLimit(30s, [this] {
        // Coordinated shut-down while the delegate is not yet normal: the
        // services are never started and the awaiting flag stays set.
        d->bNormal = false;
        // Has to be set before the start, because the root's thread acts on it as soon as it runs.
        mon->bEnabled = true;
        ReportCapture cap;
        // The shut-down may overtake the start, so either answer of the start is accepted. Started
        // restores the mode it found, which keeps it not normal.
        auto r = Started(false);
        ASSERT_NE(r, nullptr);
        const auto mr = r->_mainService();
        // No stop is requested: the root's thread has to end by itself.
        EXPECT_TRUE(r->JoinTask(Timeout::CreateTimeoutMS(20000)));
        EXPECT_TRUE(mr->_isReadyToRunAbandoned());
        EXPECT_TRUE(mr->_isAwaitingCustomSetup());
        // Turned normal only after the thread has ended. Earlier, the services could still have
        // been started; left at false, the finalisation would be refused for the mode and not for
        // the abandoned set-up.
        d->bNormal = true;
        EXPECT_FALSE(r->_FinalizeCustomSetup());
        EXPECT_TRUE(cap.Has(E::VUE_00005));
    });
}

TEST_F(FwRootTest, HooksInstallTheRootFactoryOnlyWhenNoneIsInstalled) {
    // The factory slot is not reset by the fixture, so the test empties it before, between and
    // after its steps. The second half is the counter-check: with the slot empty the same call
    // answers true, so the false above came from the factory that InstallFwRootHooks put in.
    LcDelegate::_SetFwRootFactory(nullptr);
    InstallFwRootHooks();
    EXPECT_FALSE(LcDelegate::_SetFwRootFactoryIfNone(&FwRoot::_MakeHandle));
    LcDelegate::_SetFwRootFactory(nullptr);
    EXPECT_TRUE(LcDelegate::_SetFwRootFactoryIfNone(&FwRoot::_MakeHandle));
    LcDelegate::_SetFwRootFactory(nullptr);
}

// ---------------------------------------------------------------------------
// The framework's own start
// ---------------------------------------------------------------------------

// Started through the front end, the framework comes up on this root: the
// main service started every service it created; stop and join end it and
// free the registration, with no thread left behind, twice in a row.
TEST(FwRootStart, FrameworkStartRunsOnTheRoot) {
    namespace api = tavrinrte::api;
    testsupport::RunWithTimeLimit(60s, [] {
        // Taken before the first start, so both rounds are measured against the same baseline and
        // a thread left by round one also counts in round two.
        const int nThreads = e2e::ThreadCount();
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(api::StartFramework());
            EXPECT_TRUE(api::IsLcFailureFree());
            // This shared pointer keeps the root alive after the registration is freed, so its
            // running state can still be asked after the join.
            const auto r = FwRoot::_GetInstance();
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(r->isRunning());
            const auto mr = r->_mainService();
            ASSERT_NE(mr, nullptr);
            EXPECT_TRUE(mr->_isCustomSetupDone());
            // Without this check, an empty list would let the loop below pass without testing a
            // service.
            EXPECT_FALSE(mr->_createdFws().empty());
            for (const auto id : mr->_createdFws()) {
                SCOPED_TRACE(fwenum::ToInt(id));
                const auto sv = AbsFwService::_GetFwsInstance(id);
                ASSERT_NE(sv, nullptr);
                EXPECT_TRUE(sv->isRunning());
            }
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            EXPECT_TRUE(api::IsLcFailureFree());
            EXPECT_EQ(FwRoot::_GetInstance(), nullptr);
            EXPECT_FALSE(r->isRunning());
            EXPECT_LE(e2e::ThreadCountBackTo(nThreads), nThreads);
        }
    });
}

// An application task's fatal error takes the framework down through the
// root (failure handling, then the coordinated shut-down the main service
// drives); the failure names the task, and nothing is left running.
class FatalAtThirdRun : public tavrinrte::api::Task {
public:
    tavrinrte::api::ExecCmd RunXTask(const tavrinrte::api::Value&, const tavrinrte::api::Value&) override {
        // The count is raised before the test, so runs one and two pass quietly and the third logs
        // the error. Testing for equality keeps any later run from logging it again.
        if (++n == 3) tavrinrte::api::LogFatal("fatal at the third run");
        return true;
    }
    std::atomic<int> n{0};
};

TEST(FwRootStart, AFatalErrorOfATaskShutsTheFrameworkDown) {
    namespace api = tavrinrte::api;
    testsupport::RunWithTimeLimit(60s, [] {
        const int nThreads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        // A short period brings the third run long before the 20 s bound of the join.
        auto t = api::MakeTask<FatalAtThirdRun>(api::TaskConfig{}.SetRunPhaseFrequencyMS(10));
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(t->Start());
        (void)t->Join(std::chrono::milliseconds(20000));
        (void)api::JoinFramework();
        // StopFramework is never called, so the end of the framework comes from the failure alone.
        // The checks follow both joins because they read the final state.
        EXPECT_FALSE(api::IsLcFailureFree());
        const auto f = api::GetLcFailure();
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->ToString().find("fatal at the third run"), std::string::npos) << f->ToString();
        EXPECT_EQ(FwRoot::_GetInstance(), nullptr);
        EXPECT_FALSE(api::IsFrameworkAvailable());
        t.reset();
        EXPECT_EQ(e2e::ThreadCount(), nThreads);
    });
}

}  // namespace
}  // namespace trte
