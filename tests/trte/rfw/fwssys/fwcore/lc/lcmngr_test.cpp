// The life-cycle manager's way up: the start-up policy, the construction, the
// hand-shake and the set-up by target scope, judgement and roll-back, scope
// steps, the stop and join request record, and a whole start, stop and join.

#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"

#include <gtest/gtest.h>

#include "lcmngr_fixture.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrdagt.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

using namespace lcmngrtest;

// Runs two starts against process-wide state: one with the text database available, where a policy
// and the start-up KPI book must appear, and one after the database is destroyed, where the result
// is null and a failure is recorded.
TEST_F(LcManagerTest, StartupPolicyCreation) {
    {
        vlogapi::ReportCapture cap;
        auto pol = LcManager::_CreateStartupPolicy(kPass);
        ASSERT_NE(pol, nullptr);
        EXPECT_TRUE(pol->isValid());
        EXPECT_EQ(pol->_myPPass(), kPass);
        const auto book = KpiLogBook::_GetStartupKPI();
        ASSERT_NE(book, nullptr);
        EXPECT_TRUE(book->IsAddedKPI(ELcKpiID::eFwStartRequest));
        EXPECT_TRUE(book->IsAddedKPI(ELcKpiID::eTextDBFirstFetch));
        EXPECT_TRUE(book->IsAddedKPI(ELcKpiID::eTextDBCreate));
        // A second call keeps the book and its first stamps.
        const auto first = book->AddKPI(ELcKpiID::eTextDBCreate);
        auto pol2 = LcManager::_CreateStartupPolicy(kPass + 1);
        ASSERT_NE(pol2, nullptr);
        EXPECT_EQ(KpiLogBook::_GetStartupKPI(), book);
        // The ID is already stamped, so AddKPI acts as a read here. Equality with the value taken
        // before the second policy shows that the stamp was neither replaced nor renewed.
        EXPECT_EQ(book->AddKPI(ELcKpiID::eTextDBCreate), first);
        EXPECT_TRUE(LcFailure::IsLcErrorFree());
        // Each policy is cleaned up with the pass it was created with: kPass for the first, kPass
        // + 1 for the second.
        pol->CleanUpByOwnerRequest(kPass);
        pol2->CleanUpByOwnerRequest(kPass + 1);
        LogRDAgt::_GetInstance()->_ADeactivate(true);
    }
    // A destroyed text database: nothing is created. The failure is this
    // start's, not the one an earlier life cycle left.
    LcFailure::CheckSetLcSetupFailure(E::FE_LCSF_104, std::string("earlier"));
    FwTxtDbEngine::_DestroyDB();
    EXPECT_EQ(LcManager::_CreateStartupPolicy(kPass), nullptr);
    EXPECT_EQ(RecordedCode(), CodeOf(E::FE_LCSF_096));
    const auto f = LcFailure::_GetLcFailure();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->errorMessage(), "Encountered severe error while preparing for startup.");
    // The destroyed state belongs to the engine, not to this test. Without the reset, policy
    // creation in a later test would again return null.
    FwTxtDbEngine::_ResetForTests();
}

// The runner's result has three states: false until a result is set, true after a success, and
// nullopt once it is cleaned up. Clean-up is final, so the last _SetSetupResult(true) no longer
// changes the answer.
TEST_F(LcManagerTest, SetupRunner) {
    LcManager::LcMngrSetupRunner r(kPass, {"a"});
    EXPECT_EQ(r.isSucceeded(), false);
    r._SetSetupResult(true);
    EXPECT_EQ(r.isSucceeded(), true);
    EXPECT_EQ(r._p(), kPass);
    EXPECT_EQ(r._a(), std::vector<std::string>{"a"});
    r.CleanUp();
    EXPECT_EQ(r.isSucceeded(), std::nullopt);
    // The plain bool form folds nullopt into false, so a cleaned-up runner reads as not succeeded
    // although it had succeeded before.
    EXPECT_FALSE(r.isLcMngrSetupRunnerSucceeded());
    r._SetSetupResult(true);
    EXPECT_EQ(r.isSucceeded(), std::nullopt);
}

TEST_F(LcManagerTest, ConstructionChecks) {
    // An empty ts removes the override of the target scope, and an empty code means that
    // construction must succeed. bVfe361 is kept apart from code because a refused warden records
    // a failure without that report.
    struct Case {
        const char* name;
        std::optional<std::int32_t> ts;
        bool bNoHistory = false;
        bool bForeignWarden = false;
        std::optional<E> code = std::nullopt;
        bool bVfe361 = false;
    };
    // The order of the checks is pinned by the row with both faults. Target scope 0 alone gives
    // FE_LCSF_095, but combined with a missing history the result is FE_LCSF_092, so the history
    // is checked before the scope.
    const std::vector<Case> cases = {
        {"defaults", std::nullopt},
        {"pre IPC accepted", 1},
        {"no history", std::nullopt, true, false, E::FE_LCSF_092, true},
        {"not a scope", 9, false, false, E::FE_LCSF_094, true},
        {"idle", 0, false, false, E::FE_LCSF_095, true},
        {"history check first", 0, true, false, E::FE_LCSF_092, true},
        {"warden refused", std::nullopt, false, true, E::FE_LCSF_039, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure record outlives a manager, so a code left by the previous row would be read
        // as this row's result. The history is dropped as well, so that no row inherits execution
        // states.
        LcFailure::_ResetForTests();
        xh_.reset();
        LcManager::_SetTargetScopeForTests(c.ts);
        std::shared_ptr<LcWarden> foreign;
        auto host = std::make_shared<OtherMngr>();
        if (c.bForeignWarden) {
            // A warden of another manager is registered already.
            foreign = LcWarden::Create(kPass, host);
            ASSERT_NE(foreign, nullptr);
        }
        std::shared_ptr<LcManager> m;
        vlogapi::ReportCapture cap;
        if (c.bNoHistory) {
            m = LcManager::Create(kPass, LcManager::_CreateStartupPolicy(kPass));
        } else {
            m = Construct();
        }
        EXPECT_EQ(RecordedCode(), c.code ? CodeOf(*c.code) : std::nullopt);
        EXPECT_EQ(cap.Has(E::VFE_00361), c.bVfe361);
        // Create hands back an object even when construction is refused, which is why m can be
        // dereferenced in the failing rows too. Success shows in the registered instance, the
        // warden and the register flag, not in a non-null pointer.
        EXPECT_EQ(LcManager::_GetInstance(), c.code ? nullptr : m);
        EXPECT_EQ(A::Warden(*m) != nullptr, !c.code);
        EXPECT_EQ(RegisterFailed(), c.code.has_value());
        // The text is empty even for a successfully constructed manager, because it has not been
        // set up yet. After a full start it contains the name of the current scope, as
        // SetupSequenceByTargetScope checks.
        EXPECT_EQ(m->ToString(), "");
        if (!c.code) m->CleanUpByOwnerRequest(kPass);
        // The foreign warden is registered process-wide. Left in place, it would cause the next
        // manager's warden to be refused as well.
        if (foreign) foreign->CleanUpByOwnerRequest(kPass);
        LcManager::_SetTargetScopeForTests(std::nullopt);
        LogRDAgt::_GetInstance()->_ADeactivate(true);
    }
}

// A refused second manager must leave the first one untouched: the instance and the shared
// subsystem value read before the attempt have to be the same afterwards. Only m1 is cleaned up,
// since m2 never obtained a warden or the registration.
TEST_F(LcManagerTest, SecondManagerIsRefused) {
    auto m1 = Construct();
    ASSERT_EQ(LcManager::_GetInstance(), m1);
    const auto rs = FwSubsysShare::_HMDivCE();
    vlogapi::ReportCapture cap;
    auto m2 = LcManager::Create(kPass, LcManager::_CreateStartupPolicy(kPass));
    EXPECT_EQ(RecordedCode(), CodeOf(E::FE_LCSF_047));
    EXPECT_TRUE(cap.Has(E::VFE_00359));
    EXPECT_EQ(LcManager::_GetInstance(), m1);
    EXPECT_EQ(FwSubsysShare::_HMDivCE(), rs);
    EXPECT_EQ(A::Warden(*m2), nullptr);
    m1->CleanUpByOwnerRequest(kPass);
    EXPECT_EQ(LcManager::_GetInstance(), nullptr);
    LogRDAgt::_GetInstance()->_ADeactivate(true);
}

// _HandShake gets a start function and two probes, one for alive and one for running, beside the
// semaphore the started side gives. A failed start is reported before the probes count: the first
// row says alive and still expects eNotStarted.
TEST_F(LcManagerTest, HandShake) {
    using HS = LcManager::EHandShake;
    struct Case {
        const char* name;
        bool bStart, bGive, bAlive, bRunning;
        HS res;
    };
    // The last row covers a thread that ends without giving the semaphore. The wait must then end
    // through the alive probe; a wait on the semaphore alone would run into the time limit. A
    // given semaphore is not enough either: the running probe decides between eRunning and
    // eNotRunning.
    const std::vector<Case> cases = {
        {"not started", false, false, true, false, HS::eNotStarted},
        {"given, running", true, true, true, true, HS::eRunning},
        {"given, not running", true, true, false, false, HS::eNotRunning},
        {"ended without giving", true, false, false, false, HS::eNotRunning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunWithTimeLimit(kLimit, [&] {
            lockresb::HostSemaphore sem(1, false);
            std::thread giver;
            const auto r = LcManager::_HandShake(
                sem,
                [&] {
                    // The giver is launched from within the start function, so the semaphore
                    // cannot be given before the hand-shake has asked for the start.
                    if (c.bStart && c.bGive) giver = std::thread([&] { (void)sem.Release(); });
                    return c.bStart;
                },
                [&] { return c.bAlive; }, [&] { return c.bRunning; }, std::chrono::milliseconds(1));
            // Two rows launch no giver, hence the joinable check. Where there is one, it must be
            // joined before the lambda ends, because it uses sem by reference and destroying a
            // joinable std::thread terminates the process.
            if (giver.joinable()) giver.join();
            EXPECT_EQ(r, c.res);
        });
    }
}

// Each row runs a whole start up to its target scope and then takes the manager down again. The
// teardown has to precede the next row, because a second manager is refused while one is
// registered.
TEST_F(LcManagerTest, SetupSequenceByTargetScope) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> ts;
        S scope;
        bool bFullBoost;
        int monitors;
        std::size_t kpiLines;
    };
    const std::vector<Case> cases = {
        {"full IPC", std::nullopt, S::eFullIPC, true, 1, 2},
        {"semi IPC", 2, S::eSemiIPC, false, 0, 2},
        {"pre IPC", 1, S::ePreIPC, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LcManager::_SetTargetScopeForTests(c.ts);
        // The fake task manager is shared by the rows, so its counter would otherwise carry the 1
        // of the full IPC row into the semi IPC row, which expects 0.
        tm_->monitors = 0;
        RunWithTimeLimit(kLimit, [&] {
            vlogapi::ReportCapture cap;
            const auto res = Start();
            ASSERT_TRUE(res.has_value());
            EXPECT_EQ(res->mainXTask(), nullptr);
            EXPECT_EQ(res->syncSem(), nullptr);
            EXPECT_TRUE(LcFailure::IsLcErrorFree());
            const auto m = LcManager::_GetInstance();
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(A::Cur(*m), c.scope);
            const auto xh = A::Hist(*m);
            EXPECT_TRUE(xh->hasPassedSetupPhase());
            EXPECT_TRUE(xh->hasReachedRuntimePhase());
            EXPECT_EQ(xh->IsLcExecutionStateSet(XS::eFullBoostPhase), c.bFullBoost);
            EXPECT_EQ(tm_->monitors.load(), c.monitors);
            // Holding a monitor and the task manager's monitor count are different things. In semi
            // IPC the manager has a monitor while the count stays 0; in full IPC the count is 1;
            // in pre IPC there is neither.
            EXPECT_EQ(A::HasMonitor(*m), c.scope != S::ePreIPC);
            EXPECT_EQ(cap.Count("LogKPI"), c.kpiLines);
            EXPECT_TRUE(FwGateConnectorAP::_APIsFwGateConnected());
            EXPECT_FALSE(RegisterFailed());
            EXPECT_NE(m->ToString().find(std::string(compactName(c.scope))), std::string::npos);
            if (c.scope == S::eFullIPC) {
                ASSERT_TRUE(args_.has_value());
                EXPECT_EQ(args_->lcScope_, S::eFullIPC);
                EXPECT_NE(args_->startupCfg_, nullptr);
            }
            A::TearDown(*m);
            ExpectNothingLeft();
        });
        LcFailure::_ResetForTests();
    }
}

// The summary is requested from a manager that was constructed but never set up, and it must still
// produce exactly one line.
TEST_F(LcManagerTest, KpiSummaryLine) {
    auto m = Construct();
    vlogapi::ReportCapture cap;
    A::KpiSummary(*m);
    EXPECT_EQ(cap.Count("LogKPI"), 1u);
    m->CleanUpByOwnerRequest(kPass);
    LogRDAgt::_GetInstance()->_ADeactivate(true);
}

// A failed start is taken down completely, and the next start succeeds.
TEST_F(LcManagerTest, FailedStartsThenAGoodOne) {
    // arrange spoils one thing in the fixture before the start, and code is the failure that this
    // single fault must leave in the record.
    struct Case {
        const char* name;
        std::function<void(LcManagerTest&)> arrange;
        E code;
    };
    const std::vector<Case> cases = {
        {"no delegate", [](LcManagerTest& t_) { t_.bNullDelegate_ = true; }, E::FE_LCSF_071},
        {"delegate without task manager", [](LcManagerTest& t_) { t_.dlg_->bHasTM = false; }, E::FE_LCSF_071},
        {"root does not start", [](LcManagerTest& t_) { t_.dlg_->bStart = false; }, E::FE_LCSF_051},
        {"custom set-up fails", [](LcManagerTest& t_) { t_.dlg_->bFinalize = false; }, E::FE_LCSF_062},
        {"no task manager after the semi boost", [](LcManagerTest& t_) { t_.tm_ = nullptr; }, E::FE_LCSF_063},
        {"first scope step refused",
         [](LcManagerTest&) { LcDepManager::_SetScopeSwitchForTests([](S, S, bool, bool) { return false; }); },
         E::FE_LCSF_090},
        {"gate publication refused",
         [](LcManagerTest& t_) {
             // A connector without its API lock publishes nothing.
             t_.dlg_->onFinalize = [] {
                 // This runs inside the set-up, when the manager is already registered as the
                 // instance but its gate is not yet published. Taking the lock away earlier would
                 // find no manager to change.
                 if (const auto m = LcManager::_GetInstance()) m->_FwCNSetFwApiLock(nullptr);
             };
         },
         E::FE_LCSF_107},
        {"configuration not frozen",
         [](LcManagerTest& t_) {
             // The record of the earlier start is dropped only by a start that passes its first checks.
             LcFailure::_ResetForTests();
             // Because this start fails in those first checks, the preceding row's FE_LCSF_107
             // would still be on record without the reset, and FE_LCSF_110 could not be observed.
             t_.cfg_->bFrozen = false;
         },
         E::FE_LCSF_110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        RunWithTimeLimit(kLimit, [&] {
            vlogapi::ReportCapture cap;
            EXPECT_FALSE(Start().has_value());
            EXPECT_EQ(RecordedCode(), CodeOf(c.code));
            EXPECT_TRUE(RegisterFailed());
            ExpectNothingLeft();
            // The history may be null here, so it is tested before use. For the other codes the
            // setup-passed state must be gone after the failed start.
            const auto xh = LcFailure::_GetLcXStatusHistory();
            // A start refused after a complete judgement keeps the phases it passed.
            if (xh && c.code != E::FE_LCSF_110 && c.code != E::FE_LCSF_107) {
                EXPECT_FALSE(xh->hasPassedSetupPhase());
            }
        });
        // Back to a working set-up.
        cfg_->bFrozen = true;
        bNullDelegate_ = false;
        dlg_->bHasTM = dlg_->bStart = dlg_->bFinalize = true;
        dlg_->onFinalize = nullptr;
        tm_ = std::make_shared<FakeTTMgr>();
        LcDepManager::_SetScopeSwitchForTests(nullptr);
    }
    // No reset of the failure record precedes this start. FE_LCSF_110 from the last row is still
    // there, so the error-free check also shows that a good start drops an older failure.
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        EXPECT_TRUE(LcFailure::IsLcErrorFree());
        A::TearDown(*LcManager::_GetInstance());
        ExpectNothingLeft();
    });
}

// The judgement combines the set-up's own result with the failure record and the execution states.
// It returns a record only for a success with complete states, and it rolls the phases back when
// it has to record a failure itself.
TEST_F(LcManagerTest, JudgementAndRollBack) {
    struct Case {
        const char* name;
        bool bOK;
        std::vector<XS> flags;
        bool bFailure;
        bool bRecord;
        std::optional<E> code;
        bool bRolledBack;
    };
    // Two rows fail with equal states and differ in the record alone; neither is rolled back. With
    // the main task's start passed but no runtime phase and no failure on record, the judgement
    // adds FE_LCSF_003 and rolls back. A reported success with only eSetupPassed is turned into
    // FE_LCSF_107.
    const std::vector<Case> cases = {
        {"failed, failure recorded", false, {XS::eSetupPassed, XS::eRuntimePhase}, true, false, E::FE_LCSF_001,
         false},
        {"failed, passed with the main task's start pending", false, {XS::eSetupPassed, XS::eRuntimePhase}, false,
         false, std::nullopt, false},
        {"failed without a record", false, {XS::eSetupPassed, XS::eMxtStartPassed}, false, false, E::FE_LCSF_003,
         true},
        {"succeeded, complete", true, {XS::eSetupPassed, XS::eRuntimePhase}, false, true, std::nullopt, false},
        {"succeeded, incomplete", true, {XS::eSetupPassed}, false, false, E::FE_LCSF_107, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LcFailure::_ResetForTests();
        xh_.reset();
        auto m = Construct();
        const auto xh = A::Hist(*m);
        // The states are set directly on the history instead of running a set-up, so that
        // combinations can be judged that a regular start would hardly produce on demand.
        for (auto f : c.flags) xh->_AddExecutionState(f, m.get());
        if (c.bFailure) LcFailure::CheckSetLcSetupFailure(E::FE_LCSF_001);
        const auto r = A::Judge(m, c.bOK);
        EXPECT_EQ(r.has_value(), c.bRecord);
        EXPECT_EQ(RecordedCode(), c.code ? CodeOf(*c.code) : std::nullopt);
        if (c.bRolledBack) {
            // The roll-back clears all three phase states, including those the row never set.
            EXPECT_FALSE(xh->hasPassedSetupPhase());
            EXPECT_FALSE(xh->hasReachedRuntimePhase());
            EXPECT_FALSE(xh->hasPassedMxtStartPhase());
        } else {
            EXPECT_TRUE(xh->hasPassedSetupPhase());
        }
        m->CleanUpByOwnerRequest(kPass);
        LogRDAgt::_GetInstance()->_ADeactivate(true);
    }
}

TEST_F(LcManagerTest, ScopeSteps) {
    // Starting in pre IPC puts the manager below the scope in which the task manager is started,
    // so the steps can show both its start and its stop.
    LcManager::_SetTargetScopeForTests(1);
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        ASSERT_EQ(A::Cur(*m), S::ePreIPC);
        // Call lists the target before the source, following the hook's parameter order, whereas
        // Case lists the source first. Keep this in mind when adding rows: both are of the same
        // enum type, so a swap compiles.
        struct Call {
            S tgt, src;
            bool bF, bN;
            bool operator==(const Call&) const = default;
        };
        std::vector<Call> calls;
        LcDepManager::_SetScopeSwitchForTests([&calls](S t_, S s_, bool f_, bool n_) {
            calls.push_back({t_, s_, f_, n_});
            return true;
        });
        struct Case {
            const char* name;
            S src, dst;
            bool bF, bN;
            std::vector<Call> calls;
            S after;
            bool bTMStarted;
        };
        // The rows form a chain: each starts from the scope the previous one left, so they cannot
        // be reordered. An update moves one scope at most: pre IPC towards full IPC ends in semi
        // IPC, and semi IPC towards idle ends in pre IPC. bF reaches the hook in the re-inject
        // row, while bN arrives as false even where it was passed as true.
        const std::vector<Case> cases = {
            {"equal, no flag", S::ePreIPC, S::ePreIPC, false, false, {}, S::ePreIPC, false},
            {"equal, both flags: re-inject only",
             S::ePreIPC,
             S::ePreIPC,
             true,
             true,
             {{S::ePreIPC, S::ePreIPC, true, false}},
             S::ePreIPC,
             false},
            {"pre towards full: one step, task manager started",
             S::ePreIPC,
             S::eFullIPC,
             false,
             true,
             {{S::eSemiIPC, S::ePreIPC, false, false}},
             S::eSemiIPC,
             true},
            {"semi up to full: no task-manager action",
             S::eSemiIPC,
             S::eFullIPC,
             false,
             false,
             {{S::eFullIPC, S::eSemiIPC, false, false}},
             S::eFullIPC,
             true},
            {"full down to semi", S::eFullIPC, S::eIdle, false, false, {{S::eSemiIPC, S::eFullIPC, false, false}},
             S::eSemiIPC, true},
            {"semi towards idle: task manager stopped, one step",
             S::eSemiIPC,
             S::eIdle,
             false,
             false,
             {{S::ePreIPC, S::eSemiIPC, false, false}},
             S::ePreIPC,
             false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            calls.clear();
            EXPECT_TRUE(A::UpdateScope(*m, c.src, c.dst, c.bF, c.bN));
            EXPECT_EQ(calls, c.calls);
            EXPECT_EQ(A::Cur(*m), c.after);
            EXPECT_EQ(A::Status(*m)->isTaskManagerStarted(), c.bTMStarted);
        }
        // After the set-up phase a refused step records nothing.
        LcDepManager::_SetScopeSwitchForTests([](S, S, bool, bool) { return false; });
        // The same refusal during a start records FE_LCSF_090, as FailedStartsThenAGoodOne shows.
        // Here the set-up phase has passed, so the caller only gets false.
        EXPECT_FALSE(A::UpdateScope(*m, S::ePreIPC, S::eSemiIPC));
        EXPECT_TRUE(LcFailure::IsLcErrorFree());
        // The hook is process-wide. Left in place, the refusing one would also reject the scope
        // steps of later tests.
        LcDepManager::_SetScopeSwitchForTests(nullptr);
        A::TearDown(*m);
        ExpectNothingLeft();
    });
}

// The delegate is made to block in the first start, which gives the second call a fixed point at
// which to arrive. Once released, the first start must still succeed as if nothing had happened.
TEST_F(LcManagerTest, OneStartAtATime) {
    dlg_->bHold = true;
    RunWithTimeLimit(kLimit, [&] {
        std::optional<LcManager::FwApiReturnRecord> first;
        std::thread t([&] { first = Start(); });
        {
            std::unique_lock lk(dlg_->m);
            // The predicate is checked under the delegate's mutex, so it does not matter whether
            // the first start reaches its hold before or after this wait begins.
            dlg_->cv.wait(lk, [&] { return dlg_->bHeld; });
        }
        // The first start is inside its set-up: a second one is refused at
        // once and leaves the first one's history.
        const auto xh = LcFailure::_GetLcXStatusHistory();
        // EXPECT is used instead of ASSERT on purpose of the flow below: an ASSERT would return
        // from the lambda while t is still blocked and joinable, and its destruction would
        // terminate the process.
        EXPECT_NE(xh, nullptr);
        auto pol = LcManager::_CreateStartupPolicy(kPass + 1);
        EXPECT_FALSE(LcManager::_CreateLcMngr(pol, {}).has_value());
        EXPECT_TRUE(LcFailure::IsLcErrorFree());
        EXPECT_EQ(LcFailure::_GetLcXStatusHistory(), xh);
        EXPECT_TRUE(xh && xh->isValid());
        pol->CleanUpByOwnerRequest(kPass + 1);
        {
            std::lock_guard lk(dlg_->m);
            // The flag changes under the mutex, so the blocked start cannot test it and then miss
            // the notification that follows.
            dlg_->bHold = false;
        }
        dlg_->cv.notify_all();
        t.join();
        // first is written by the other thread without a lock, so it may be read only after the
        // join.
        EXPECT_TRUE(first.has_value());
        A::TearDown(*LcManager::_GetInstance());
        ExpectNothingLeft();
    });
}

// The first stop request decides whether the stop counts as internal; a later one of the other
// kind does not change that. User then internal gives false, internal then user gives true. A join
// request leaves both stop flags alone.
TEST_F(LcManagerTest, StopAndJoinRequestRecord) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, bool>> calls;  // 's' stop, 'j' join; internal flag
        bool bStop, bIntStop, bJoin;
    };
    const std::vector<Case> cases = {
        {"new record", {}, false, false, false},
        {"user stop, then internal", {{'s', false}, {'s', true}}, true, false, false},
        {"internal stop, then user", {{'s', true}, {'s', false}}, true, true, false},
        {"internal join alone", {{'j', true}}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LcManager::LcSDHelper r;
        for (const auto& [k, bInt] : c.calls) {
            if (k == 's')
                r._SetStopRequest(bInt);
            else
                r._SetJoinRequest(bInt);
        }
        EXPECT_EQ(r._isStopRequestSubmitted(), c.bStop);
        EXPECT_EQ(r._isInternalStopRequestSubmitted(), c.bIntStop);
        EXPECT_EQ(r._isJoinRequestSubmitted(), c.bJoin);
        r.CleanUp();
        // A cleaned-up record accepts no further requests: this stop must leave all three flags
        // false, whatever the row had set before.
        r._SetStopRequest();
        EXPECT_FALSE(r._isStopRequestSubmitted());
        EXPECT_FALSE(r._isInternalStopRequestSubmitted());
        EXPECT_FALSE(r._isJoinRequestSubmitted());
    }
    // One join claims the request; a later one, and one after the clean-up, do not.
    LcManager::LcSDHelper r;
    EXPECT_TRUE(r._SetJoinRequest());
    EXPECT_FALSE(r._SetJoinRequest());
    EXPECT_FALSE(r._SetJoinRequest(true));
    r.CleanUp();
    EXPECT_FALSE(r._SetJoinRequest());
    EXPECT_FALSE(r._isJoinRequestSubmitted());
}

// A full start, stop and join: the warden drives the coordinated shut-down,
// the stop is finalised on its thread and the join cleans the manager up.
TEST_F(LcManagerTest, StartStopAndJoin) {
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->_IsLcErrorFree());
        EXPECT_EQ(m->_GetLcFailure(), nullptr);
        EXPECT_FALSE(m->_IsXTaskRunning(tavrinrte::api::EXmsgPredefinedID::MainTask));
        EXPECT_FALSE(m->_IsXTaskRunning(std::int64_t{4242}));
        {
            // Look-ups: the calling thread drives no application task; without a
            // task manager front end a look-up by UID is refused with a warning.
            vlogapi::ReportCapture cap;
            EXPECT_EQ(m->_GetCurXTask().first, nullptr);
            EXPECT_EQ(m->_GetXTask(std::int64_t{0}), nullptr);
            const auto g = m->_GetSendGateAnswer(nullptr);
            EXPECT_TRUE(g.bErrorFree);
            EXPECT_EQ(g.xt, nullptr);
            // Up to here nothing was reported: UID 0 is answered with null silently, as is a
            // look-up of the current task. Only the unknown UID 4242 below brings the count to 1.
            EXPECT_EQ(cap.Count(), 0u);
            EXPECT_EQ(m->_GetXTask(std::int64_t{4242}), nullptr);
            EXPECT_EQ(cap.Count(), 1u);
        }
        {
            vlogapi::ReportCapture cap;
            EXPECT_TRUE(FwGateConnectorAP::_APStopFW());
            EXPECT_EQ(cap.Count("LogKPI"), 1u);  // the stop line
            EXPECT_TRUE(A::Sdh(*m)->_isStopRequestSubmitted());
            EXPECT_FALSE(A::Sdh(*m)->_isInternalStopRequestSubmitted());
            EXPECT_TRUE(A::Hist(*m)->IsLcExecutionStateSet(XS::eStopPhase));
            // Clearing the capture separates the repeat from the first stop, whose one KPI line
            // would otherwise be counted again.
            cap.Clear();
            EXPECT_TRUE(FwGateConnectorAP::_APStopFW());  // a repeat changes nothing
            EXPECT_EQ(cap.Count("LogKPI"), 0u);
            // An internal stop after the user's keeps the user's.
            EXPECT_TRUE(A::StopInternal(*m));
            EXPECT_FALSE(A::Sdh(*m)->_isInternalStopRequestSubmitted());
        }
        // The history is fetched before the join, because the join cleans the manager up. The
        // pointer kept here allows the final states to be read afterwards.
        const auto xh = A::Hist(*m);
        EXPECT_TRUE(FwGateConnectorAP::_APJoinFW());
        EXPECT_EQ(dlg_->rootJoins.load(), 1);
        EXPECT_EQ(dlg_->phase, ELcSDRequest::eRShutdown);
        EXPECT_TRUE(xh->IsLcExecutionStateSet(XS::eJoinPassed));
        EXPECT_TRUE(xh->IsLcExecutionStateSet(XS::eStopPassed));
        EXPECT_TRUE(LcFailure::IsLcErrorFree());
        ExpectNothingLeft();
        // After the clean-up the manager answers from the failure record.
        EXPECT_TRUE(m->_IsLcErrorFree());
        EXPECT_TRUE(m->_GetSendGateAnswer(nullptr).bErrorFree);
        EXPECT_EQ(m->_GetSendGateAnswer(nullptr).xt, nullptr);
        EXPECT_FALSE(m->_IsXTaskRunning(tavrinrte::api::EXmsgPredefinedID::MainTask));
        // A stop after the end still reports true, whereas another join reports false.
        EXPECT_TRUE(A::StopInternal(*m));
        EXPECT_FALSE(FwGateConnectorAP::_APJoinFW());
    });
}

}  // namespace
}  // namespace trte
