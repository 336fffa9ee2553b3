// The life-cycle delegate's construction, its operation mode, its guards and
// forwarded queries, the records it hands out, and its clean-up.

#include "trte/rfw/fwssys/fwcore/lc/lcdelegate.hpp"

#include <gtest/gtest.h>

#include <any>

#include "lcdelegate_fixture.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logmngr.hpp"

namespace trte {
namespace {

using namespace lcdelegatetest;

// ---------------------------------------------------------------------------
// Construction

TEST_F(LcDelegateTest, ConstructionTable) {
    struct Case {
        const char* name;
        std::function<void(LcDelegateTest&)> prep;
        std::optional<C> recorded;
        std::vector<C> reports;
        bool bTabledAfter;    // the root stays in the task table
        bool bRootCleanedUp;  // the root made is cleaned up
    };
    const std::vector<Case> cases = {
        {"success", [](LcDelegateTest&) {}, std::nullopt, {}, true, false},
        {"no task manager", [](LcDelegateTest& t) { t.tm_->Withdraw(); }, C::FE_LCSF_072, {C::VFE_00386}, false, false},
        {"no task manager, failure recorded",
         [](LcDelegateTest& t) {
             t.tm_->Withdraw();
             LcFailure::CheckSetLcSetupFailure(C::FE_LCSF_001);
         },
         C::FE_LCSF_001,
         {C::VFE_00386},
         false,
         false},
        {"root not constructed", [](LcDelegateTest& t) { t.bRootFactory_ = false; }, C::FE_LCSF_082, {C::VUE_00037},
         false, false},
        // The root, never tabled, is cleaned up: left registered, it would
        // refuse the root of every later start.
        {"a vanilla fatal error present",
         [](LcDelegateTest&) { vlogapi::VPrint(ELogType::FTL, "a fatal error before the root", std::nullopt, true); },
         C::FE_LCSF_082, {C::VUE_00037}, false, true},
        {"root of the wrong type", [](LcDelegateTest& t) { t.rootOpts_.type = ETaskType::eCoreTask; },
         C::FE_LCSF_082, {C::VFE_00396}, false, true},
        {"root encloses a host thread", [](LcDelegateTest& t) { t.rootOpts_.bEncl = true; }, C::FE_LCSF_083,
         {C::VFE_00397}, false, true},
        {"root lacks a right", [](LcDelegateTest& t) { t.rootOpts_.rights = ETaskRightFlag::eCoreTask; },
         C::FE_LCSF_084, {C::VFE_00398}, false, true},
        {"task table refuses the root", [](LcDelegateTest& t) { t.tm_->bAdd = false; }, C::FE_LCSF_085,
         {C::VFE_00399}, false, true},
        {"root's task information invalid", [](LcDelegateTest& t) { t.rootOpts_.bErrorRecord = false; },
         C::FE_LCSF_086, {C::VFE_00400}, false, true},
        {"injection refused", [](LcDelegateTest& t) { t.tm_->bInject = false; }, C::FE_LCSF_074, {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        c.prep(*this);
        vlogapi::ReportCapture cap;
        const auto d = Make();
        EXPECT_EQ(d != nullptr, !c.recorded);
        EXPECT_EQ(RecordedCode(), c.recorded ? std::optional<std::int64_t>(toSInt(*c.recorded)) : std::nullopt);
        EXPECT_EQ(Codes(cap), c.reports);
        EXPECT_EQ(ILcDelegate::_sgltn.load(), d.get());
        // Every table entry the construction made is withdrawn on failure.
        const bool bTabled = !tm_->tabled.empty() && (tm_->detached.size() < tm_->tabled.size());
        EXPECT_EQ(bTabled, c.bTabledAfter);
        if (root_) {
            EXPECT_EQ(root_->invalid.load(), c.bRootCleanedUp);
        }
        if (d) {
            EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eIdle);
            EXPECT_EQ(d->_PxyGetTaskMngr(), tm_);
            EXPECT_EQ(d->_PxyGetTTaskMngr(), tm_);
            EXPECT_EQ(tm_->dg, d);
            EXPECT_FALSE(d->_PxyIsLcDelegateInfoAvailable().value());
            EXPECT_FALSE(d->_PxyIsTaskMngrAvailable().value());
        } else {
            EXPECT_EQ(tm_->dg, nullptr);
        }
        vlogapi::ClearLogHistory();
    }
}

TEST_F(LcDelegateTest, InputChecksRecordTheFirstFailingCheckOnly) {
    auto bad = std::make_shared<FakeStartCfg>();
    bad->valid = false;
    struct Case {
        const char* name;
        std::function<std::shared_ptr<LcDelegate>()> make;
        C recorded;
    };
    const std::vector<Case> cases = {
        {"bad scope and warden",
         [&] { return LcDelegate::Create(kPass, static_cast<ELcScope>(9), nullptr, mon_, bad); }, C::FE_LCSF_066},
        {"no warden", [&] { return LcDelegate::Create(kPass, ELcScope::eFullIPC, nullptr, mon_, bad); },
         C::FE_LCSF_067},
        {"no monitor", [&] { return LcDelegate::Create(kPass, ELcScope::eFullIPC, warden_, nullptr, bad); },
         C::FE_LCSF_068},
        {"invalid configuration", [&] { return LcDelegate::Create(kPass, ELcScope::eFullIPC, warden_, mon_, bad); },
         C::FE_LCSF_069},
        {"no configuration",
         [&] { return LcDelegate::Create(kPass, ELcScope::eFullIPC, warden_, mon_, nullptr); }, C::FE_LCSF_069},
        {"registered already",
         [&] {
             EXPECT_NE(Make(), nullptr);
             LcFailure::_ResetForTests();
             LcFailure::_SetLcXStatusHistory(hist_);
             return Make();
         },
         C::FE_LCSF_103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        vlogapi::ReportCapture cap;
        EXPECT_EQ(c.make(), nullptr);
        EXPECT_EQ(RecordedCode(), toSInt(c.recorded));
        EXPECT_TRUE(Codes(cap).empty());
        EXPECT_EQ(ILcDelegate::_sgltn.load(), made_.empty() ? nullptr : made_[0].get());
    }
    // The registered delegate stays untouched.
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0]->_PxyGetTaskMngr(), tm_);
    EXPECT_EQ(tm_->tabled.size(), 1u);
    EXPECT_EQ(tm_->dg, made_[0]);
}

TEST_F(LcDelegateTest, LogManagerIsCreatedWhenMissingAndItsFailureWithdrawsTheDelegate) {
    FakeLogMngr::Uninstall(lm_.get());
    warden_->anyFailure = true;  // the log manager refuses to start on a failed life cycle
    vlogapi::ReportCapture cap;
    EXPECT_EQ(Make(), nullptr);
    EXPECT_EQ(RecordedCode(), toSInt(C::FE_LCSF_075));
    EXPECT_TRUE(cap.Has(C::VUE_00034));
    EXPECT_EQ(ILcDelegate::_sgltn.load(), nullptr);
    EXPECT_EQ(tm_->dg, nullptr);
    ASSERT_NE(root_, nullptr);
    EXPECT_TRUE(root_->invalid.load());
    EXPECT_EQ(tm_->detached.size(), 1u);
    EXPECT_EQ(AbsLogMngr::GetInstance(), nullptr);
}

// ---------------------------------------------------------------------------
// Operation mode

TEST_F(LcDelegateTest, OperationModeMovesForwardOnlyAndLatchesCeaseMode) {
    const auto d = Make();
    ASSERT_NE(d, nullptr);
    struct Step {
        const char* name;
        std::function<void()> act;
        M mode;
        bool bNormal, bShutdown;
    };
    const std::vector<Step> steps = {
        {"fresh", [] {}, M::eIdle, false, false},
        {"root started", [&] { EXPECT_TRUE(d->_PxyStartFwRoot()); }, M::eLcNormal, true, false},
        {"coordinated shut-down enabled", [&] { mon_->bEnabled = true; }, M::eLcCeaseMode, true, false},
        {"monitor disabled again: still latched", [&] { mon_->bEnabled = false; }, M::eLcCeaseMode, true, false},
        {"failure phase is pre-shut-down", [&] { d->_PxyCheckSetCurSDPhase(R::eRLcFailure, ELcCompID::eFwRoot); },
         M::eLcPreShutdown, false, false},
        {"monitor enabled: no cease latch after pre-shut-down", [&] { mon_->bEnabled = true; }, M::eLcPreShutdown,
         false, false},
        {"shut-down", [&] { d->_PxyCheckSetCurSDPhase(R::eRShutdown); }, M::eLcShutdown, false, true},
        {"pre-shut-down after shut-down changes nothing", [&] { d->_PxyCheckSetCurSDPhase(R::eRPreShutdown); },
         M::eLcShutdown, false, true},
        {"shut-down again changes nothing", [&] { d->_PxyCheckSetCurSDPhase(R::eRShutdown); }, M::eLcShutdown,
         false, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        vlogapi::ReportCapture cap;
        s.act();
        EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), s.mode);
        EXPECT_EQ(d->_PxyIsLcDelegateModeNormal(), s.bNormal);
        EXPECT_EQ(d->_PxyIsLcDelegateModeShutdown(), s.bShutdown);
        // The mode decodes at every step: a request is classified, never refused as unreadable.
        EXPECT_FALSE(cap.Has(C::VFE_00402));
        EXPECT_FALSE(cap.Has(C::VFE_00404));
    }
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(d->_PxyOnProcSDRequest(R::eRShutdown));  // repeated shut-down: silent
    EXPECT_TRUE(Codes(cap).empty());

    d->CleanUpByOwnerRequest(kPass);
    EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eIdle);
    EXPECT_EQ(d->_PxyIsLcDelegateModeNormal(), false);
    EXPECT_EQ(d->_PxyIsLcDelegateModeShutdown(), false);
    EXPECT_EQ(d->_PxyIsLcMonShutdownEnabled(), false);
    EXPECT_EQ(d->ToString(), "");
}

TEST_F(LcDelegateTest, CeaseModeLatchedInIdleGivesWayToNormalAtRootStart) {
    const auto d = Make();
    ASSERT_NE(d, nullptr);
    mon_->bEnabled = true;
    EXPECT_EQ(d->_PxyIsLcMonShutdownEnabled(), true);
    EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eLcCeaseMode);
    const int nAsked = mon_->nEnabledQueries;
    EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eLcCeaseMode);
    EXPECT_EQ(mon_->nEnabledQueries, nAsked);  // latched: the monitor is not asked again
    mon_->bEnabled = false;
    EXPECT_TRUE(d->_PxyStartFwRoot());
    EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eLcNormal);
}

// Readers on four threads while the mode goes through its course: the
// answers each reader gets only move forward (idle, normal, cease mode,
// pre-shut-down, shut-down), so a cease mode latched by one reader holds for
// all, and each reader ends with shut-down.
TEST_F(LcDelegateTest, ModeAnswersOnOtherThreadsOnlyMoveForward) {
    const auto rank = [](M m_) {
        switch (m_) {
            case M::eIdle: return 0;
            case M::eLcNormal: return 1;
            case M::eLcCeaseMode: return 2;
            case M::eLcPreShutdown: return 3;
            case M::eLcShutdown: return 4;
        }
        return -1;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Renew();
        const auto d = MakeStarted();
        ASSERT_NE(d, nullptr);
        std::vector<std::vector<M>> seen(4);
        RunWithTimeLimit(30s, [&] {
            std::atomic<bool> bGo{false}, bDone{false};
            std::vector<std::thread> th;
            for (auto& s : seen) {
                th.emplace_back([&] {
                    while (!bGo) std::this_thread::yield();
                    const auto read = [&] {
                        const auto m = d->_PxyGetLcDelegateOperationMode();
                        if (m && (s.empty() || s.back() != *m)) s.push_back(*m);
                    };
                    while (!bDone) read();
                    read();
                });
            }
            bGo = true;
            mon_->bEnabled = true;
            EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eLcCeaseMode);
            mon_->bEnabled = false;
            d->_PxyCheckSetCurSDPhase(R::eRPreShutdown);
            d->_PxyCheckSetCurSDPhase(R::eRShutdown);
            bDone = true;
            for (auto& t : th) t.join();
        });
        for (const auto& s : seen) {
            ASSERT_FALSE(s.empty());
            EXPECT_EQ(s.back(), M::eLcShutdown);
            for (std::size_t i = 1; i < s.size(); ++i) EXPECT_LT(rank(s[i - 1]), rank(s[i])) << i;
        }
    }
}

TEST_F(LcDelegateTest, TextFormIsEmptyOnlyInShutdownMode) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->ToString().find("T1001"), std::string::npos);
    EXPECT_NE(d->ToString().find("FullIPC"), std::string::npos);
    d->_PxyCheckSetCurSDPhase(R::eRPreShutdown);
    EXPECT_FALSE(d->ToString().empty());
    d->_PxyCheckSetCurSDPhase(R::eRShutdown);
    EXPECT_EQ(d->ToString(), "");
}

// ---------------------------------------------------------------------------
// Guards and forwards

TEST_F(LcDelegateTest, ForwardedQueriesAndTheirGuards) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    const auto t = Task();
    EXPECT_EQ(d->_PxyIsLcOperable(), true);
    EXPECT_EQ(d->_PxyIsLcCoreOperable(), true);
    EXPECT_EQ(d->_PxyHasLcCompAnyFailureState(ELcCompID::eXTask), true);
    EXPECT_EQ(warden_->lastCompTask, nullptr);
    EXPECT_EQ(d->_PxyHasLcCompAnyFailureState(ELcCompID::eXTask, t), true);
    EXPECT_EQ(warden_->lastCompTask, t);
    EXPECT_EQ(d->_PxyIsTaskMngrAvailable(), true);

    // Pre-shut-down keeps the delegate available; shut-down does not.
    d->_PxyCheckSetCurSDPhase(R::eRPreShutdown);
    EXPECT_EQ(d->_PxyIsLcOperable(), true);
    EXPECT_EQ(d->_PxyGetTaskMngr(), tm_);
    d->_PxyCheckSetCurSDPhase(R::eRShutdown);
    const int n = warden_->nQueries;
    EXPECT_EQ(d->_PxyIsLcOperable(), false);
    EXPECT_EQ(warden_->nQueries, n);
    EXPECT_EQ(d->_PxyIsLcCoreOperable(), true);
    EXPECT_EQ(d->_PxyGetTaskMngr(), nullptr);
    EXPECT_EQ(d->_PxyGetTTaskMngr(), nullptr);
    EXPECT_EQ(d->_PxyIsTaskMngrAvailable(), false);
    EXPECT_EQ(d->_PxyIsLcDelegateInfoAvailable(), false);

    d->CleanUpByOwnerRequest(kPass);
    const int n2 = warden_->nQueries;
    const std::vector<std::optional<bool>> answers = {
        d->_PxyIsLcOperable(),         d->_PxyIsLcCoreOperable(),      d->_PxyIsMainXTaskStarted(),
        d->_PxyIsMainXTaskStopped(),   d->_PxyIsMainXTaskFailed(),     d->_PxyIsTaskMngrFailed(),
        d->_PxyHasLcAnyFailureState(), d->_PxyHasLcCompAnyFailureState(ELcCompID::eXTask, t),
        d->_PxyIsTaskMngrAvailable(),  d->_PxyIsLcDelegateInfoAvailable()};
    for (const auto& a : answers) EXPECT_EQ(a, false);
    EXPECT_EQ(d->_PxyGetLcFailureView(), nullptr);
    EXPECT_EQ(d->_PxyGetLcCompFrcView(ELcCompID::eXTask), nullptr);
    EXPECT_EQ(warden_->nQueries, n2);
}

TEST_F(LcDelegateTest, RootInformationFollowsTheRootAndItsThread) {
    const auto d = Make();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->_PxyIsLcDelegateInfoAvailable().value());
    ASSERT_TRUE(d->_PxyStartFwRoot());
    EXPECT_TRUE(d->_PxyIsLcDelegateInfoAvailable().value());
    root_->threadAlive = false;
    EXPECT_FALSE(d->_PxyIsLcDelegateInfoAvailable().value());
}

TEST_F(LcDelegateTest, CurrentProxyInformation) {
    const auto d = Make();
    ASSERT_NE(d, nullptr);
    tm_->cur = Task();
    // Before the root runs: none, the calling thread was still looked up with enclosure.
    EXPECT_EQ(d->_PxyGetCurProxyInfo(), nullptr);
    EXPECT_EQ(tm_->nCurTask, 1);
    EXPECT_EQ(tm_->lastAutoEncl, true);

    ASSERT_TRUE(d->_PxyStartFwRoot());
    {
        const auto pi = d->_PxyGetCurProxyInfo();
        ASSERT_NE(pi, nullptr);
        ASSERT_NE(pi->curTaskInfo(), nullptr);
        EXPECT_FALSE(pi->curTaskInfo()->isFwRoot());
        ASSERT_NE(pi->fwRootInfo(), nullptr);
        EXPECT_TRUE(pi->fwRootInfo()->isFwRoot());
        pi->CleanUp();
    }
    {
        tm_->cur = root_;
        const auto pi = d->_PxyGetCurProxyInfo();
        ASSERT_NE(pi, nullptr);
        EXPECT_TRUE(pi->curTaskInfo()->isFwRoot());
        EXPECT_EQ(pi->fwRootInfo(), nullptr);
    }
    {
        tm_->cur = nullptr;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxyGetCurProxyInfo(), nullptr);
        EXPECT_EQ(Codes(cap), std::vector<C>{C::VFE_00401});
    }
    {
        // A task whose record cannot be built: none, nothing reported.
        auto t = Task();
        t->threadAlive = false;
        tm_->cur = t;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxyGetCurProxyInfo(), nullptr);
        EXPECT_TRUE(Codes(cap).empty());
    }
    d->_PxyCheckSetCurSDPhase(R::eRShutdown);
    const int n = tm_->nCurTask;
    EXPECT_EQ(d->_PxyGetCurProxyInfo(), nullptr);
    EXPECT_EQ(tm_->nCurTask, n);
}

// A runnable that is never run here.
class IdleRbl : public AbsRunnable {
public:
    explicit IdleRbl(RunnableArgs a_ = {}) : AbsRunnable(std::move(a_)) {}

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks c;
        c.runExecutable = [](std::vector<std::any>&) -> std::any { return EExecutionCmdID::Continue(); };
        return c;
    }
};

// While coordinated shut-down is enabled, a calling core task without a cease
// record gets one, once (ending when the task aborts); the root gets none.
TEST_F(LcDelegateTest, CeaseRecordOnDemand) {
    rootOpts_.bCurThread = false;  // the calling task encloses the test's thread
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    LcCeaseTLB::_SetLcMonitorImpl(mon_);
    LcDynamicTLB::_SetLcMonitorImpl(mon_);
    const auto ct = CoreTask::_CreateTask({.rbl_ = AbsRunnable::CreateRunnable<IdleRbl>(RunnableArgs{}),
                                           .enclHThrd_ = PyThread::Current()});
    ASSERT_NE(ct, nullptr);
    ASSERT_EQ(ct->_CheckSetTaskStatus(ETaskState::eRunning), ETaskState::eRunning);
    ASSERT_NE(ct->CreateLcTLB(), nullptr);
    tm_->cur = ct;

    const auto ask = [&] {
        const auto pi = d->_PxyGetCurProxyInfo();
        EXPECT_NE(pi, nullptr);
        if (pi) pi->CleanUp();
    };
    ask();  // coordinated shut-down not enabled: no record
    EXPECT_EQ(mon_->nCeaseCalls, 0);
    EXPECT_FALSE(ct->isInLcCeaseMode());
    // An aborting task gets its record in the ending state.
    ASSERT_EQ(ct->_CheckSetTaskStatus(ETaskState::eProcessingAborted), ETaskState::eProcessingAborted);
    ASSERT_TRUE(ct->isAborting());
    mon_->bEnabled = true;
    ask();
    EXPECT_EQ(mon_->nCeaseCalls, 1);
    EXPECT_EQ(mon_->lastEnding, true);
    EXPECT_TRUE(ct->isInLcCeaseMode());
    ask();  // in cease mode already: no second record
    EXPECT_EQ(mon_->nCeaseCalls, 1);

    tm_->cur = root_;  // the root's own call makes none
    ask();
    EXPECT_EQ(mon_->nCeaseCalls, 1);

    ct->CleanUp();
    LcCeaseTLB::_SetLcMonitorImpl(nullptr);
    LcDynamicTLB::_SetLcMonitorImpl(nullptr);
}

// ---------------------------------------------------------------------------
// Clean-up

TEST_F(LcDelegateTest, OwnerCleanUpWithdrawsEverythingOnce) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    d->CleanUpByOwnerRequest(kPass + 1);  // not the owner
    EXPECT_EQ(ILcDelegate::_sgltn.load(), d.get());
    d->CleanUpByOwnerRequest(kPass);
    EXPECT_EQ(ILcDelegate::_sgltn.load(), nullptr);
    EXPECT_TRUE(d->_isInvalid());
    EXPECT_EQ(tm_->dg, nullptr);
    EXPECT_EQ(tm_->detached, std::vector<std::shared_ptr<AbsCoreTask>>{root_});
    EXPECT_TRUE(root_->invalid.load());
    d->CleanUpByOwnerRequest(kPass);
    EXPECT_EQ(tm_->detached.size(), 1u);
}

// Queries from four threads while the owner cleans the delegate up: each
// answer is a live one or that of a cleaned-up delegate.
TEST_F(LcDelegateTest, QueriesAgainstTheOwnerCleanUp) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    tm_->cur = Task();
    RunWithTimeLimit(30s, [&] {
        std::atomic<bool> bGo{false};
        std::atomic<int> nDone{0};
        std::vector<std::thread> th;
        for (int i = 0; i < 4; ++i) {
            th.emplace_back([&, i] {
                while (!bGo) std::this_thread::yield();
                for (int k = 0; k < 2000; ++k) {
                    (void)d->_PxyGetLcDelegateOperationMode();
                    (void)d->_PxyIsLcOperable();
                    (void)d->_PxyGetLcCompFrcView(ELcCompID::eXTask);
                    (void)d->_PxyGetTaskMngr();
                    (void)d->ToString();
                    if (i == 0) (void)d->_PxyCheckSDRequest(R::eRPreShutdown);
                }
                ++nDone;
            });
        }
        bGo = true;
        d->CleanUpByOwnerRequest(kPass);
        for (auto& t : th) t.join();
        EXPECT_EQ(nDone, 4);
    });
    EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eIdle);
    EXPECT_EQ(d->_PxyGetTaskMngr(), nullptr);
}

}  // namespace
}  // namespace trte
