#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ssdeputyipc.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdepmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/ssdeputylogging.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrdagt.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"
#include "trte/rfw/fwssys/fwmp/xprocfakes.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"

#include <fmt/format.h>

namespace trte {

struct LcManagerTestAccess {
    static bool StopInternal(LcManager& m_) { return m_.StopFW_(true); }
    static bool JoinInternal(LcManager& m_) { return m_.JoinFW_(true); }
    static std::shared_ptr<LcManager::LcSDHelper> Sdh(const LcManager& m_) { return m_.Snap_().sdh; }
    static std::optional<LcManager::FwApiReturnRecord> Judge(const std::shared_ptr<LcManager>& m_, bool bOK_) {
        return LcManager::Judge_(m_, bOK_, true);
    }
    static bool UpdateScope(LcManager& m_, ELcScope src_, ELcScope dst_, bool bF_ = false, bool bN_ = false) {
        return m_.UpdateScope_(src_, dst_, bF_, bN_);
    }
    static void TearDown(LcManager& m_) { m_.TearDownFailedStart_(); }
    static ELcScope Cur(const LcManager& m_) { return m_.curLcScope_(); }
    static std::shared_ptr<LcXStatusHistory> Hist(const LcManager& m_) { return m_.Snap_().xh; }
    static std::shared_ptr<LcWarden> Warden(const LcManager& m_) { return m_.Snap_().gi; }
    static std::shared_ptr<ILcStatus> Status(const LcManager& m_) { return m_.lcStatus_(); }
    static bool HasMonitor(const LcManager& m_) { return m_.HasMonitor_(); }
    static std::shared_ptr<LcMonitorImpl> Mon(const LcManager& m_) { return m_.Snap_().mi; }
    static void KpiSummary(const LcManager& m_) { m_.KpiSummary_(true); }
    static std::shared_ptr<std::recursive_mutex> La(const LcManager& m_) { return m_.Snap_().la; }
};

namespace {

using S = ELcScope;
using E = EFwErrorCode;
using XS = ELcXStatus;
using A = LcManagerTestAccess;
using testsupport::RunWithTimeLimit;
constexpr std::int64_t kPass = 61;
constexpr std::chrono::seconds kLimit{60};

struct FrozenRteConfig : IFwRuntimeConfig {
    std::atomic<bool> bFrozen{true}, bNoMP{false}, bTerm{false}, bFAS{false};
    bool _isSubSystemMessagingDisabled() const override { return false; }
    bool _isSubSystemMultiProcessingDisabled() const override { return bNoMP.load(); }
    bool _isExceptionTrackingOfChildProcessesDisabled() const override { return false; }
    bool _isLogRDConsoleSinkDisabled() const override { return false; }
    bool _isLogRDActiveServiceRequired() const override { return false; }
    bool _isRteCfgFrozen() const override { return bFrozen.load(); }
    std::string str() const override { return "test configuration"; }
    bool _isAutoStopEnabled() const override { return !bTerm.load() && !bFAS.load(); }
    bool _isForcedAutoStopEnabled() const override { return bFAS.load(); }
    bool _isTerminalModeEnabled() const override { return bTerm.load(); }
    bool _isLogRDFileSinkEnabled() const override { return false; }
    bool _isLogRDTcpSinkEnabled() const override { return false; }
};

struct OtherMngr : TILcManager {};

// Answers through the task interface alone, as the front end's task object does.
struct FakeXTask : IXTask {
    explicit FakeXTask(std::int64_t uid_, bool bEnded_ = false) : uid(uid_), bEnded(bEnded_) {}
    std::int64_t uid;
    std::atomic<bool> bEnded;
    bool isTerminated() const override { return bEnded.load(); }
    std::optional<std::int64_t> taskUID() const override { return uid; }
    std::string ToString() const override { return "T" + std::to_string(uid); }
};

struct FakeTTMgr : ITTMgr {
    // The answer of the joinable-task query; set before the join starts.
    XTasksList joinable;
    std::optional<GetXTasksArgs> asked;
    // The running tasks; may change while a join waits.
    std::mutex rm;
    std::vector<std::shared_ptr<IXTask>> running;
    void SetRunning(std::vector<std::shared_ptr<IXTask>> r_) {
        std::lock_guard lk(rm);
        running = std::move(r_);
    }
    XTasksList _GetXTasks(const GetXTasksArgs& a_ = {}) override {
        if (a_.bUID_) return {};
        if (a_.bRunningOnly_) {
            std::lock_guard lk(rm);
            return {{}, running, std::nullopt};
        }
        asked = a_;
        return joinable;
    }
    std::atomic<int> monitors{0};
    void _SetLcMonitorImpl(const std::shared_ptr<ILcMonitorImplView>& m_) override {
        if (m_) ++monitors;
    }
};

struct FakeDelegate : ILcMngrDelegate {
    std::atomic<bool> bStart{true}, bFinalize{true}, bHasTM{true};
    std::atomic<int> cleanUps{0};
    // When set, the custom set-up waits until released.
    std::mutex m;
    std::condition_variable cv;
    bool bHold = false, bHeld = false;
    bool _PxyStartFwRoot() override { return bStart.load(); }
    // Runs on the set-up thread at the custom set-up; set before the start.
    std::function<void()> onFinalize;
    bool _PxyFinalizeSetup() override {
        if (onFinalize) onFinalize();
        std::unique_lock lk(m);
        bHeld = true;
        cv.notify_all();
        cv.wait(lk, [this] { return !bHold; });
        return bFinalize.load();
    }
    bool _PxyHasTaskMngr() override { return bHasTM.load(); }
    void CleanUpByOwnerRequest(std::optional<std::int64_t>) override { ++cleanUps; }
    bool _PxyIsLcDelegateModeNormal() override { return !bShutdown.load(); }
    bool _PxyIsLcDelegateModeShutdown() override { return bShutdown.load(); }
    bool _PxyOnProcSDRequest(ELcSDRequest r_, std::optional<ELcCompID>, const std::shared_ptr<FatalLog>&,
                             const LcTask&, bool) override {
        std::lock_guard lk(m);
        requests.push_back(r_);
        return true;
    }
    bool _PxyCheckSDRequest(ELcSDRequest r_) override {
        std::lock_guard lk(m);
        // A request passes while it moves the phase forward.
        return !phase || fwenum::ToInt(r_) > fwenum::ToInt(*phase) || r_ == ELcSDRequest::eRLcFailure;
    }
    void _PxyCheckSetCurSDPhase(ELcSDRequest r_, std::optional<ELcCompID>, bool bEnableCsds_) override {
        std::lock_guard lk(m);
        steps.push_back({r_, bEnableCsds_, mon && mon->_isCsdsEnabled()});
        // Enabled in the same step, as the run time's delegate does it.
        if (bEnableCsds_ && mon) mon->_EnableCoordinatedShutdown();
        if (!phase || fwenum::ToInt(r_) > fwenum::ToInt(*phase)) phase = r_;
        if (isShutdown(r_)) bShutdown = true;
    }
    // The manager's monitor; set at the delegate's making.
    std::shared_ptr<LcMonitorImpl> mon;
    // Each phase setting: the request, whether it was to enable coordinated
    // shut-down, whether the monitor was enabled already.
    struct PhaseStep {
        ELcSDRequest r;
        bool bEnable, bWasEnabled;
        bool operator==(const PhaseStep&) const = default;
    };
    std::vector<PhaseStep> steps;
    std::vector<std::int64_t> _PxyJoinFwRoot(std::optional<std::int64_t>) override {
        ++rootJoins;
        std::lock_guard lk(m);
        return stopped;
    }
    std::vector<std::int64_t> stopped;  // the tasks the root join hands back
    std::atomic<bool> bShutdown{false};
    std::atomic<int> rootJoins{0};
    std::vector<ELcSDRequest> requests;
    std::optional<ELcSDRequest> phase;
};

std::optional<std::int64_t> RecordedCode() {
    const auto f = LcFailure::_GetLcFailure();
    return f ? f->errorCode() : std::nullopt;
}
std::optional<std::int64_t> CodeOf(E e_) { return toSInt(e_); }

class LcManagerTest : public ::testing::Test {
public:
    void SetUp() override {
        LcFailure::_ResetForTests();
        for (auto e : fwenum::Values<SSDeputyIPC::EEntity>())
            SSDeputyIPC::_SetEntityCall(e, [](EDepInjCmd, const SSConfigIPC&) { return true; });
        SSDeputyLogging::_SetLogMngrInjection([](EDepInjCmd) {});
        fwsubsysshare::SetRteConfigSource([c = cfg_] { return c; });
        LcManager::_SetTaskMngrSourceForTests([this]() -> std::shared_ptr<ITTMgr> { return tm_; });
        LcManager::_SetDelegateFactory([this](const LcDelegateArgs& a_) -> std::shared_ptr<ILcMngrDelegate> {
            args_ = a_;
            {
                std::lock_guard lk(dlg_->m);
                dlg_->mon = a_.lcMon_;
            }
            return bNullDelegate_ ? nullptr : dlg_;
        });
        LcWarden::_SetStepSleepForTests(nullptr);
    }
    void TearDown() override {
        if (auto m = LcManager::_GetInstance()) A::TearDown(*m);
        LcManager::_SetDelegateFactory(nullptr);
        LcManager::_SetTaskMngrSourceForTests(nullptr);
        LcManager::_SetStepSleepForTests(nullptr);
        LcManager::_SetTargetScopeForTests(std::nullopt);
        LcDepManager::_SetScopeSwitchForTests(nullptr);
        fwsubsysshare::SetRteConfigSource(nullptr);
        for (auto e : fwenum::Values<SSDeputyIPC::EEntity>()) SSDeputyIPC::_SetEntityCall(e, nullptr);
        SSDeputyLogging::_SetLogMngrInjection(nullptr);
        LogConfig()._RestoreDefault();
    }
    // The start as the API base makes it.
    std::optional<LcManager::FwApiReturnRecord> Start(std::vector<std::string> opts_ = {"--suppress-start-preamble"}) {
        auto pol = LcManager::_CreateStartupPolicy(kPass);
        if (!pol) return std::nullopt;
        return LcManager::_CreateLcMngr(pol, opts_);
    }
    // A manager constructed as the creation does it, without a start.
    std::shared_ptr<LcManager> Construct() {
        auto pol = LcManager::_CreateStartupPolicy(kPass);
        if (!xh_) {
            xh_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
            LcFailure::_SetLcXStatusHistory(xh_);
        }
        return LcManager::Create(kPass, pol);
    }
    static bool RegisterFailed() {
        const auto rs = FwSubsysShare::_HMDivCE();
        return rs && rs->_HMLZAB();
    }
    static void ExpectNothingLeft() {
        EXPECT_EQ(LcManager::_GetInstance(), nullptr);
        EXPECT_EQ(LcDepManager::_GetInstance(), nullptr);
        EXPECT_EQ(ILcWarden::_sgltn.load(), nullptr);
        EXPECT_FALSE(FwGateConnectorAP::_APIsFwGateConnected());
    }

    std::shared_ptr<FrozenRteConfig> cfg_ = std::make_shared<FrozenRteConfig>();
    std::shared_ptr<FakeTTMgr> tm_ = std::make_shared<FakeTTMgr>();
    std::shared_ptr<FakeDelegate> dlg_ = std::make_shared<FakeDelegate>();
    bool bNullDelegate_ = false;
    std::optional<LcDelegateArgs> args_;
    std::shared_ptr<LcXStatusHistory> xh_;
    testsupport::LogItemSwitchesGuard lis_;
};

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
        EXPECT_EQ(book->AddKPI(ELcKpiID::eTextDBCreate), first);
        EXPECT_TRUE(LcFailure::IsLcErrorFree());
        pol->CleanUpByOwnerRequest(kPass);
        pol2->CleanUpByOwnerRequest(kPass + 1);
        LogRDAgt::_GetInstance()->_ADeactivate(true);
    }
    // A destroyed text database: nothing is created.
    FwTxtDbEngine::_DestroyDB();
    EXPECT_EQ(LcManager::_CreateStartupPolicy(kPass), nullptr);
    EXPECT_EQ(RecordedCode(), CodeOf(E::FE_LCSF_096));
    const auto f = LcFailure::_GetLcFailure();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->errorMessage(), "Encountered severe error while preparing for startup.");
    FwTxtDbEngine::_ResetForTests();
}

TEST_F(LcManagerTest, SetupRunner) {
    LcManager::LcMngrSetupRunner r(kPass, {"a"});
    EXPECT_EQ(r.isSucceeded(), false);
    r._SetSetupResult(true);
    EXPECT_EQ(r.isSucceeded(), true);
    EXPECT_EQ(r._p(), kPass);
    EXPECT_EQ(r._a(), std::vector<std::string>{"a"});
    r.CleanUp();
    EXPECT_EQ(r.isSucceeded(), std::nullopt);
    EXPECT_FALSE(r.isLcMngrSetupRunnerSucceeded());
    r._SetSetupResult(true);
    EXPECT_EQ(r.isSucceeded(), std::nullopt);
}

TEST_F(LcManagerTest, ConstructionChecks) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> ts;
        bool bNoHistory = false;
        bool bForeignWarden = false;
        std::optional<E> code = std::nullopt;
        bool bVfe361 = false;
    };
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
        EXPECT_EQ(LcManager::_GetInstance(), c.code ? nullptr : m);
        EXPECT_EQ(A::Warden(*m) != nullptr, !c.code);
        EXPECT_EQ(RegisterFailed(), c.code.has_value());
        EXPECT_EQ(m->ToString(), "");
        if (!c.code) m->CleanUpByOwnerRequest(kPass);
        if (foreign) foreign->CleanUpByOwnerRequest(kPass);
        LcManager::_SetTargetScopeForTests(std::nullopt);
        LogRDAgt::_GetInstance()->_ADeactivate(true);
    }
}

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

TEST_F(LcManagerTest, HandShake) {
    using HS = LcManager::EHandShake;
    struct Case {
        const char* name;
        bool bStart, bGive, bAlive, bRunning;
        HS res;
    };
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
                    if (c.bStart && c.bGive) giver = std::thread([&] { (void)sem.Release(); });
                    return c.bStart;
                },
                [&] { return c.bAlive; }, [&] { return c.bRunning; }, std::chrono::milliseconds(1));
            if (giver.joinable()) giver.join();
            EXPECT_EQ(r, c.res);
        });
    }
}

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
                 if (const auto m = LcManager::_GetInstance()) m->_FwCNSetFwApiLock(nullptr);
             };
         },
         E::FE_LCSF_107},
        {"configuration not frozen",
         [](LcManagerTest& t_) {
             // The record of the earlier start is dropped only by a start that passes its first checks.
             LcFailure::_ResetForTests();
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
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        EXPECT_TRUE(LcFailure::IsLcErrorFree());
        A::TearDown(*LcManager::_GetInstance());
        ExpectNothingLeft();
    });
}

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
        for (auto f : c.flags) xh->_AddExecutionState(f, m.get());
        if (c.bFailure) LcFailure::CheckSetLcSetupFailure(E::FE_LCSF_001);
        const auto r = A::Judge(m, c.bOK);
        EXPECT_EQ(r.has_value(), c.bRecord);
        EXPECT_EQ(RecordedCode(), c.code ? CodeOf(*c.code) : std::nullopt);
        if (c.bRolledBack) {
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
    LcManager::_SetTargetScopeForTests(1);
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        ASSERT_EQ(A::Cur(*m), S::ePreIPC);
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
        EXPECT_FALSE(A::UpdateScope(*m, S::ePreIPC, S::eSemiIPC));
        EXPECT_TRUE(LcFailure::IsLcErrorFree());
        LcDepManager::_SetScopeSwitchForTests(nullptr);
        A::TearDown(*m);
        ExpectNothingLeft();
    });
}

TEST_F(LcManagerTest, OneStartAtATime) {
    dlg_->bHold = true;
    RunWithTimeLimit(kLimit, [&] {
        std::optional<LcManager::FwApiReturnRecord> first;
        std::thread t([&] { first = Start(); });
        {
            std::unique_lock lk(dlg_->m);
            dlg_->cv.wait(lk, [&] { return dlg_->bHeld; });
        }
        // The first start is inside its set-up: a second one is refused at once.
        auto pol = LcManager::_CreateStartupPolicy(kPass + 1);
        EXPECT_FALSE(LcManager::_CreateLcMngr(pol, {}).has_value());
        EXPECT_TRUE(LcFailure::IsLcErrorFree());
        pol->CleanUpByOwnerRequest(kPass + 1);
        {
            std::lock_guard lk(dlg_->m);
            dlg_->bHold = false;
        }
        dlg_->cv.notify_all();
        t.join();
        EXPECT_TRUE(first.has_value());
        A::TearDown(*LcManager::_GetInstance());
        ExpectNothingLeft();
    });
}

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
        r._SetStopRequest();
        EXPECT_FALSE(r._isStopRequestSubmitted());
        EXPECT_FALSE(r._isInternalStopRequestSubmitted());
        EXPECT_FALSE(r._isJoinRequestSubmitted());
    }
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
            cap.Clear();
            EXPECT_TRUE(FwGateConnectorAP::_APStopFW());  // a repeat changes nothing
            EXPECT_EQ(cap.Count("LogKPI"), 0u);
            // An internal stop after the user's keeps the user's.
            EXPECT_TRUE(A::StopInternal(*m));
            EXPECT_FALSE(A::Sdh(*m)->_isInternalStopRequestSubmitted());
        }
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
        EXPECT_TRUE(A::StopInternal(*m));
        EXPECT_FALSE(FwGateConnectorAP::_APJoinFW());
    });
}

// The process's main task as the front end registers it.
struct MainTask : FakeXTask {
    MainTask() : FakeXTask(7) {}
    std::atomic<int> detaches{0};
    void DetachFromFW() override { ++detaches; }
};
struct MainTaskRef : IMainXTask {
    explicit MainTaskRef(std::shared_ptr<MainTask> t_) : t(std::move(t_)) {}
    std::shared_ptr<MainTask> t;
    bool isAttachedToFW() const override { return t->detaches.load() == 0; }
    std::shared_ptr<IXTask> _xTask() const override { return t; }
};

// A successful framework join detaches the main task through the task
// object's own interface.
TEST_F(LcManagerTest, FrameworkJoinDetachesTheMainTask) {
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        const auto mt = std::make_shared<MainTask>();
        FwSubsysShare::_SetMainXTask(std::make_shared<MainTaskRef>(mt));
        EXPECT_TRUE(FwGateConnectorAP::_APStopFW());
        EXPECT_TRUE(FwGateConnectorAP::_APJoinFW());
        EXPECT_EQ(mt->detaches.load(), 1);
        FwSubsysShare::_SetMainXTask(nullptr);
        ExpectNothingLeft();
    });
}

struct CountingTTMgr : FakeTTMgr {
    std::atomic<int> drives{0};
    void _HMDivCB(const std::shared_ptr<AbsCoreTask>&) override { ++drives; }
};

struct LookCountingTTMgr : FakeTTMgr {
    std::atomic<int> looks{0};
    std::shared_ptr<AbsCoreTask> _GetCurTask(bool) override {
        ++looks;
        return nullptr;
    }
};

// The connector's send gate looks the sender up only while it is published;
// withdrawn, it answers the failure record's answer and no task.
TEST_F(LcManagerTest, SendGateOfAWithdrawnConnectorLooksNothingUp) {
    auto tm = std::make_shared<LookCountingTTMgr>();
    tm_ = tm;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        ASSERT_NE(m, nullptr);
        CurTaskIdentityFinding found;
        auto a = m->FwCNGetSendGateAnswer(&found);
        EXPECT_TRUE(a.bErrorFree);
        EXPECT_EQ(tm->looks.load(), 1);
        m->_FwCNPublishFwGateConnector(true);
        EXPECT_FALSE(m->_FwCNIsFwApiAvailable());
        a = m->FwCNGetSendGateAnswer(&found);
        EXPECT_EQ(a.bErrorFree, LcFailure::IsLcErrorFree());
        EXPECT_EQ(a.xt, nullptr);
        EXPECT_EQ(found.id, nullptr);
        EXPECT_EQ(tm->looks.load(), 1);
        m->_FwCNPublishFwGateConnector();
        EXPECT_EQ(m->FwCNGetSendGateAnswer(&found).xt, nullptr);
        EXPECT_EQ(tm->looks.load(), 2);
        EXPECT_TRUE(FwGateConnectorAP::_APJoinFW());
        ExpectNothingLeft();
    });
}

// Two failure reports on two threads run the task shut-down drive once.
TEST_F(LcManagerTest, ConcurrentFailureReportsDriveOnce) {
    auto tm = std::make_shared<CountingTTMgr>();
    tm_ = tm;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        std::atomic<int> ready{0};
        auto report = [&] {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            m->_TIFOnLcFailure(ELcCompID::eXTask, nullptr, nullptr, true);
        };
        std::thread a(report), b(report);
        a.join();
        b.join();
        EXPECT_EQ(tm->drives.load(), 1);
        EXPECT_EQ(FwSubsysShare::_HMDivCE()->_HMLZAD(), true);
        EXPECT_TRUE(FwGateConnectorAP::_APJoinFW() == LcFailure::IsLcErrorFree());
        ExpectNothingLeft();
    });
}

// The warden's shut-down request follows the enabling of coordinated
// shut-down: the enabling is left to the delegate's phase step, which the
// request waits for, never done before it.
TEST_F(LcManagerTest, CoordinatedShutdownIsEnabledInTheDelegatesPhaseStep) {
    using R = ELcSDRequest;
    using P = FakeDelegate::PhaseStep;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        m->_TIFOnLcFailure(ELcCompID::eXTask, nullptr, nullptr, true);
        (void)FwGateConnectorAP::_APJoinFW();
        ExpectNothingLeft();
        std::lock_guard lk(dlg_->m);
        EXPECT_EQ(dlg_->steps, (std::vector<P>{{R::eRLcFailure, true, false}, {R::eRShutdown, false, true}}));
    });
}

TEST_F(LcManagerTest, ShutdownRequestRefusals) {
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(m->_TIFOnLcShutdownRequest(ELcSDRequest::eRLcFailure));
        EXPECT_TRUE(cap.Has(E::VFE_00362));
        // A failure while the delegate is in shut-down mode is ignored.
        dlg_->bShutdown = true;
        m->_TIFOnLcFailure(ELcCompID::eXTask, nullptr, nullptr, true);
        EXPECT_TRUE(dlg_->requests.empty());
        dlg_->bShutdown = false;
        A::TearDown(*m);
        EXPECT_FALSE(m->_TIFOnLcShutdownRequest(ELcSDRequest::eRShutdown));
        EXPECT_FALSE(m->_TIFFinalizeStopFW(false));
        ExpectNothingLeft();
    });
}

// While a report is made, another thread tries the manager's API lock.
std::shared_ptr<std::recursive_mutex> gProbeLock;
std::atomic<int> gReports{0}, gLockFree{0};
bool ProbeLockHook(vlogapi::ReportRecord&&) {
    ++gReports;
    std::thread t([] {
        if (gProbeLock->try_lock()) {
            ++gLockFree;
            gProbeLock->unlock();
        }
    });
    t.join();
    return false;
}

// The look-ups log their warnings once the API lock is released.
TEST_F(LcManagerTest, LookUpWarningsComeAfterTheLockIsReleased) {
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        gProbeLock = A::La(*m);
        ASSERT_NE(gProbeLock, nullptr);
        const auto prev = vlogapi::SetReportHook(&ProbeLockHook);
        EXPECT_EQ(m->_GetXTask(std::int64_t{424242}), nullptr);
        EXPECT_EQ(m->_GetCurXTask().first, nullptr);
        EXPECT_EQ(m->_GetSendGateAnswer(nullptr).xt, nullptr);
        (void)vlogapi::SetReportHook(prev);
        gProbeLock.reset();
        EXPECT_GE(gReports.load(), 1);
        EXPECT_EQ(gLockFree.load(), gReports.load());
        A::TearDown(*m);
    });
}

// While it is published and the look-ups are served, the connector's send
// gate answers without the API lock, which another thread holds until then;
// refused, it answers in a hold of the lock and warns once, after it.
TEST_F(LcManagerTest, SendGateAnswersWithoutTheApiLockWhileServed) {
    auto tm = std::make_shared<LookCountingTTMgr>();
    tm_ = tm;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        ASSERT_NE(m, nullptr);
        const auto la = A::La(*m);
        ASSERT_NE(la, nullptr);
        std::promise<void> held, answered;
        std::thread holder([&] {
            std::lock_guard lk(*la);
            held.set_value();
            answered.get_future().wait();
        });
        held.get_future().wait();
        CurTaskIdentityFinding found;
        const auto a = m->FwCNGetSendGateAnswer(&found);
        answered.set_value();
        holder.join();
        EXPECT_TRUE(a.bErrorFree);
        EXPECT_EQ(a.xt, nullptr);
        EXPECT_EQ(tm->looks.load(), 1);

        gProbeLock = la;
        gReports = 0;
        gLockFree = 0;
        dlg_->bShutdown = true;
        const auto prev = vlogapi::SetReportHook(&ProbeLockHook);
        const auto r = m->FwCNGetSendGateAnswer(&found);
        (void)vlogapi::SetReportHook(prev);
        dlg_->bShutdown = false;
        gProbeLock.reset();
        EXPECT_TRUE(r.bErrorFree);
        EXPECT_EQ(r.xt, nullptr);
        EXPECT_EQ(tm->looks.load(), 1);
        EXPECT_EQ(gReports.load(), 1);
        EXPECT_EQ(gLockFree.load(), 1);
        EXPECT_TRUE(FwGateConnectorAP::_APJoinFW());
        ExpectNothingLeft();
    });
}

TEST_F(LcManagerTest, JoinOfTasks) {
    using XV = std::vector<XTaskUID>;
    using UV = std::vector<std::int64_t>;
    struct Case {
        const char* name;
        std::optional<XV> ids;
        XTasksList joinable;
        bool bStop = false;
        std::int64_t timeoutMS = 0;
        JoinResult res;
        std::optional<E> code = std::nullopt;
    };
    auto live = std::make_shared<FakeXTask>(11);
    auto done = std::make_shared<FakeXTask>(12, true);
    const std::vector<Case> cases = {
        {"non-positive ID", XV{std::int64_t{3}, std::int64_t{0}}, {}, false, 0, {0, std::nullopt}, E::UE_00242},
        {"nothing joinable counts the named ones", XV{std::int64_t{5}, std::int64_t{6}}, {}, false, 0,
         {2, std::nullopt}},
        {"not joinable", XV{std::int64_t{7}}, {{}, {}, UV{7}}, false, 0, {0, UV{7}}, E::UE_00245},
        {"ended units, no pause", std::nullopt, {{}, {done, done}, std::nullopt}, false, 0, {2, std::nullopt}},
        {"deadline", XV{std::int64_t{11}}, {{}, {live, done}, std::nullopt}, false, 1, {1, UV{11}}},
        {"stop request", std::nullopt, {{}, {live}, std::nullopt}, true, 0, {0, UV{11}}},
    };
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            tm_->joinable = c.joinable;
            if (c.bStop) {
                EXPECT_TRUE(FwGateConnectorAP::_APStopFW());
            }
            vlogapi::ReportCapture cap;
            const auto r = FwGateConnectorAP::_APJoinTasks(
                c.ids, c.timeoutMS ? Timeout::CreateTimeoutMS(c.timeoutMS) : nullptr);
            EXPECT_EQ(r.first, c.res.first);
            EXPECT_EQ(r.second, c.res.second);
            if (c.code) {
                EXPECT_TRUE(cap.Has(*c.code));
            }
        }
        // The main task ID names the main task; without one it adds nothing.
        tm_->joinable = {};
        const auto r = FwGateConnectorAP::_APJoinTasks(XV{tavrinrte::api::EXmsgPredefinedID::MainTask});
        EXPECT_EQ(r.first, 0);
        ASSERT_TRUE(tm_->asked.has_value());
        EXPECT_EQ(tm_->asked->lstUIDs_, std::nullopt);
        A::TearDown(*m);
    });
    // A cleaned-up manager refuses.
    EXPECT_EQ(FwGateConnectorAP::_APJoinTasks().first, 0);
}

// The process manager as the manager asks it: the agents the test hands it,
// those of the named PIDs when given, each once.
struct FakeProcMngr : ILcProcMngrView {
    mutable std::mutex m;
    std::vector<std::shared_ptr<IXProcessAgent>> agents;
    bool bRunning = true, bRefuse = false;
    std::optional<std::vector<std::int64_t>> asked;
    bool isRunning() const override {
        std::lock_guard lk(m);
        return bRunning;
    }
    std::optional<std::vector<std::shared_ptr<IXProcessAgent>>> _GetJoinableList(
        const std::optional<std::vector<std::int64_t>>& pids_) override {
        std::lock_guard lk(m);
        asked = pids_;
        if (bRefuse) return std::nullopt;
        std::vector<std::shared_ptr<IXProcessAgent>> res;
        for (const auto& a : agents) {
            const auto pid = a->_xprocessPID();
            if (pids_ && (!pid || std::find(pids_->begin(), pids_->end(), *pid) == pids_->end())) continue;
            res.push_back(a);
        }
        return res;
    }
    void Set(std::vector<std::shared_ptr<IXProcessAgent>> a_, bool bRunning_ = true, bool bRefuse_ = false) {
        std::lock_guard lk(m);
        agents = std::move(a_);
        bRunning = bRunning_;
        bRefuse = bRefuse_;
    }
};

// Real forked children (their targets start no thread) behind a process
// manager double, with the connection's environment of the child-process
// tests; afterwards no child of this process is left.
class LcManagerProcTest : public LcManagerTest {
public:
    void SetUp() override {
        LcManagerTest::SetUp();
        if (PxsTokenGuide::_mstr() && !PxsTokenGuide::_mstr()->_isTrackingProcessXcp()) {
            GTEST_SKIP() << "needs a process of its own";
        }
        ASSERT_TRUE(FwPxsTokenMgr::_DepInjection(EDepInjCmd::eInject, false));
        if (!XProcConn::_IsAvailable()) {
            ASSERT_TRUE(XProcConn::_ClsDepInjection(EDepInjCmd::eInject, XProcConnKeyTestIssuer::Key(), pm_));
        }
        LcManager::_SetProcMngrSourceForTests([p = pmv_]() -> std::shared_ptr<ILcProcMngrView> { return p; });
    }
    void TearDown() override {
        LcManager::_SetProcMngrSourceForTests(nullptr);
        LcManagerTest::TearDown();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (HostProcess::_ReapDropped() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(xproctest::Children().empty());
    }
    // A started child that runs until it is terminated.
    static std::shared_ptr<XProcessAgent> Sleeper() {
        auto a = XProcessAgent::Create(XProcTarget([](const Value&, const Value&) -> XProcExitData {
            for (;;) ::pause();
        }));
        EXPECT_TRUE(a->isValid());
        EXPECT_TRUE(a->_Start());
        return a;
    }
    static std::int64_t Pid(const std::shared_ptr<XProcessAgent>& a_) { return a_->_xprocessPID().value_or(-1); }
    // The messages of the info lines.
    static std::vector<std::string> Infos(const vlogapi::ReportCapture& cap_) {
        std::vector<std::string> res;
        for (const auto& r : cap_.Records())
            if (r.func.find("Info") != std::string::npos && r.msg) res.push_back(*r.msg);
        return res;
    }

    static inline std::shared_ptr<xproctest::FakePM> pm_ = std::make_shared<xproctest::FakePM>();
    std::shared_ptr<FakeProcMngr> pmv_ = std::make_shared<FakeProcMngr>();
};

TEST_F(LcManagerProcTest, TerminationOfChildren) {
    using PV = std::vector<std::int64_t>;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto a = Sleeper(), b = Sleeper(), c = Sleeper();
        // Never started: its termination answers false.
        auto u = XProcessAgent::Create(XProcTarget([](const Value&, const Value&) -> XProcExitData { return {}; }));
        ASSERT_TRUE(u->isValid());
        const auto pa = Pid(a), pb = Pid(b), pc = Pid(c);
        struct Case {
            const char* name;
            std::optional<PV> pids;
            std::vector<std::shared_ptr<IXProcessAgent>> listed;
            bool bRunning = true, bRefuse = false;
            std::int64_t res;
            std::vector<E> codes;
            std::vector<std::string> infos;
            std::vector<std::shared_ptr<XProcessAgent>> ended;
        };
        const std::vector<Case> cases = {
            {"a bad ID after a good one: nothing touched", PV{pa, 0}, {a}, true, false, -1, {E::UE_00256}, {}, {}},
            {"no running service", PV{pa}, {a}, false, false, -1, {E::VFE_00971}, {}, {}},
            {"a bad ID is told before the service", PV{-3}, {a}, false, false, -1, {E::UE_00256}, {}, {}},
            {"service refuses", std::nullopt, {a, b}, true, true, 0, {}, {}, {}},
            {"unknown PIDs only", PV{999999}, {a}, true, false, 0, {}, {}, {}},
            {"a PID twice and an unknown one", PV{pa, pa, 999999}, {a}, true, false, 1, {},
             {fmt::format("Terminated 1 process(es): {}", pa)}, {a}},
            {"all: the unstarted one is not counted", std::nullopt, {b, u, c}, true, false, 2, {},
             {fmt::format("Terminated 2 process(es): {}, {}", pb, pc)}, {b, c}},
            {"nothing terminated", PV{pb}, {b}, true, false, 0, {}, {}, {}},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            pmv_->Set(k.listed, k.bRunning, k.bRefuse);
            vlogapi::ReportCapture cap;
            EXPECT_EQ(FwGateConnectorAP::_APTerminateProcesses(k.pids), k.res);
            EXPECT_EQ(testsupport::Codes(cap), k.codes);
            EXPECT_EQ(Infos(cap), k.infos);
            for (const auto& x : k.ended) EXPECT_TRUE(x->_isTerminatedByCmd());
        }
        EXPECT_TRUE(b->_Join());
        EXPECT_TRUE(c->_Join());
        // Below full IPC and once cleaned up: 0 without a report, also for a bad ID.
        A::TearDown(*LcManager::_GetInstance());
        vlogapi::ReportCapture cap;
        EXPECT_EQ(FwGateConnectorAP::_APTerminateProcesses(PV{0}), 0);
        EXPECT_EQ(cap.Count(), 0u);
    });
}

TEST_F(LcManagerProcTest, TerminationRefusedBelowFullIPCOrWithoutMultiprocessing) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> ts;
        bool bNoMP;
        bool bReport;
    };
    const std::vector<Case> cases = {
        {"semi IPC", 2, false, false},
        {"multiprocessing disabled", std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LcManager::_SetTargetScopeForTests(c.ts);
        RunWithTimeLimit(kLimit, [&] {
            ASSERT_TRUE(Start().has_value());
            cfg_->bNoMP = c.bNoMP;
            vlogapi::ReportCapture cap;
            EXPECT_EQ(FwGateConnectorAP::_APTerminateProcesses(std::vector<std::int64_t>{0}), 0);
            const auto j = FwGateConnectorAP::_APJoinProcesses(std::vector<std::int64_t>{0});
            EXPECT_EQ(j.first, 0);
            EXPECT_EQ(j.second, std::nullopt);
            EXPECT_FALSE(cap.Has(E::UE_00256));
            EXPECT_FALSE(cap.Has(E::UE_00242));
            EXPECT_EQ(cap.Count() > 0, c.bReport);
            cfg_->bNoMP = false;
            A::TearDown(*LcManager::_GetInstance());
        });
        LcManager::_SetTargetScopeForTests(std::nullopt);
    }
}

TEST_F(LcManagerProcTest, JoinOfChildren) {
    using PV = std::vector<std::int64_t>;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto s = Sleeper();
        auto q = XProcessAgent::Create(XProcTarget([](const Value&, const Value&) -> XProcExitData {
            return Value(1);
        }));
        ASSERT_TRUE(q->_Start());
        const auto ps = Pid(s), pq = Pid(q);
        {
            // Refusals and nothing to wait for.
            struct Case {
                const char* name;
                std::optional<PV> pids;
                bool bRunning = true, bRefuse = false;
                JoinResult res;
                std::optional<E> code = std::nullopt;
            };
            const std::vector<Case> cases = {
                {"non-positive PID", PV{ps, -1}, true, false, {0, std::nullopt}, E::UE_00242},
                {"no running service", PV{ps}, false, false, {0, std::nullopt}, E::VFE_00960},
                {"service refuses: nothing counted as joined", PV{ps}, true, true, {0, std::nullopt}},
                {"nothing joinable counts the named ones", PV{999998, 999999}, true, false, {2, std::nullopt}},
            };
            pmv_->Set({s});
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                pmv_->Set({s}, c.bRunning, c.bRefuse);
                vlogapi::ReportCapture cap;
                const auto r = FwGateConnectorAP::_APJoinProcesses(c.pids);
                EXPECT_EQ(r.first, c.res.first);
                EXPECT_EQ(r.second, c.res.second);
                EXPECT_EQ(testsupport::Codes(cap), c.code ? std::vector<E>{*c.code} : std::vector<E>{});
            }
        }
        pmv_->Set({s, q});
        // The short child is awaited without a deadline; the other one keeps running.
        {
            const auto r = FwGateConnectorAP::_APJoinProcesses(PV{pq});
            EXPECT_EQ(r.first, 1);
            EXPECT_EQ(r.second, std::nullopt);
            EXPECT_TRUE(q->_isDone());
        }
        // An ended child is counted, a running one is left at the deadline.
        {
            const auto t0 = std::chrono::steady_clock::now();
            const auto r = FwGateConnectorAP::_APJoinProcesses(std::nullopt, Timeout::CreateTimeoutMS(150));
            EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
            EXPECT_EQ(r.first, 1);
            EXPECT_EQ(r.second, PV{ps});
        }
        // A keyboard interrupt ends the wait, booked once.
        {
            vlogapi::ReportCapture cap;
            kbinterrupt::Raise();
            const auto r = FwGateConnectorAP::_APJoinProcesses(PV{ps});
            EXPECT_EQ(r.first, 0);
            EXPECT_EQ(r.second, PV{ps});
            EXPECT_FALSE(kbinterrupt::IsRaised());
            EXPECT_EQ(cap.Count("LogUrgentWarning"), 1u);
        }
        // A terminated child ends a join that waits without a deadline.
        {
            std::thread t([&] {
                while (!s->_isRunning()) std::this_thread::yield();
                EXPECT_EQ(FwGateConnectorAP::_APTerminateProcesses(PV{ps}), 1);
            });
            const auto r = FwGateConnectorAP::_APJoinProcesses(PV{ps});
            t.join();
            EXPECT_EQ(r.first, 1);
            EXPECT_EQ(r.second, std::nullopt);
        }
        // A stop request ends the wait of a running child.
        auto s2 = Sleeper();
        pmv_->Set({s2});
        EXPECT_TRUE(FwGateConnectorAP::_APStopFW());
        const auto r = FwGateConnectorAP::_APJoinProcesses();
        EXPECT_EQ(r.first, 0);
        EXPECT_EQ(r.second, PV{Pid(s2)});
        EXPECT_TRUE(s2->_Terminate());
        EXPECT_TRUE(s2->_Join());
        A::TearDown(*LcManager::_GetInstance());
    });
}

// The manager's pauses: a 100 ms one (the waiting phase's) runs the test's
// action instead of sleeping; the others are shortened polls.
std::atomic<const std::function<void(int)>*> gOnPause{nullptr};
std::atomic<int> gPauses{0};
// Told every other pause before it.
std::atomic<const std::function<void(std::int64_t)>*> gOnOtherPause{nullptr};
void TestPause(std::int64_t ms_) {
    if (ms_ == 100) {
        const int n = ++gPauses;
        if (const auto* f = gOnPause.load()) (*f)(n);
        return;
    }
    if (const auto* f = gOnOtherPause.load()) (*f)(ms_);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(ms_, 2)));
}

template <class... A>
std::string Line(EFwTxtID id_, const A&... args_) {
    return fmt::format(fmt::runtime(FwTxtDbEngine::GetText(id_)), args_...);
}

std::vector<std::string> KpiLines(const vlogapi::ReportCapture& cap_) {
    std::vector<std::string> res;
    for (const auto& r : cap_.Records())
        if (r.func == "LogKPI" && r.msg) res.push_back(*r.msg);
    return res;
}

// The waiting phase of a user join by policy: what keeps it waiting, what
// ends it, its start and end lines.
TEST_F(LcManagerTest, WaitingPhasePolicies) {
    const std::string stopTxt = FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_LcManager_TID_028);
    const std::string noTaskTxt = FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_LcManager_TID_051);
    const std::string autoEnd = Line(EFwTxtID::eLogMsg_LcManager_TID_060, noTaskTxt, "", "");
    const std::string autoEndStop = Line(EFwTxtID::eLogMsg_LcManager_TID_060, stopTxt, "", "");
    const std::string termEnd = Line(EFwTxtID::eLogMsg_LcManager_TID_057, stopTxt, "");
    const std::string fasEnd = Line(EFwTxtID::eLogMsg_LcManager_TID_059);
    // Heads of every end line.
    const auto head = [](EFwTxtID id_) {
        const std::string t = FwTxtDbEngine::GetText(id_);
        return t.substr(0, t.find('{'));
    };
    const std::vector<std::string> endHeads = {head(EFwTxtID::eLogMsg_LcManager_TID_060),
                                               head(EFwTxtID::eLogMsg_LcManager_TID_057), fasEnd};
    struct Case {
        const char* name;
        bool bTerm, bFAS;
        bool bRunning;    // one task T11 runs at the start
        bool bStopFirst;  // the application stopped before its join
        // At the n-th pause: 's' stop, 'e' the task ends, 'k' keyboard
        // interrupt, 'j' a second user join, 'i' an internal join.
        std::vector<std::pair<int, char>> onPause;
        int pauses;
        std::string start;
        std::optional<std::string> end;  // head of the end line; none: no end line
        std::vector<E> codes = {};
    };
    const std::vector<Case> cases = {
        {"auto-stop, no task", false, false, false, false, {}, 0, Line(EFwTxtID::eLogMsg_LcManager_TID_053, ""),
         autoEnd},
        {"auto-stop waits for the running task", false, false, true, false, {{2, 'e'}}, 2,
         Line(EFwTxtID::eLogMsg_LcManager_TID_061, "", 1, "T11"), autoEnd},
        {"auto-stop ended by a stop request", false, false, true, false, {{1, 's'}}, 1,
         Line(EFwTxtID::eLogMsg_LcManager_TID_061, "", 1, "T11"), autoEndStop},
        {"auto-stop after the stop: nothing slept", false, false, true, true, {}, 0,
         Line(EFwTxtID::eLogMsg_LcManager_TID_061, "", 1, "T11"), autoEndStop},
        {"terminal mode keeps waiting after the task ended", true, false, true, false, {{1, 'e'}, {3, 's'}}, 3,
         Line(EFwTxtID::eLogMsg_LcManager_TID_055, 1, "T11"), termEnd},
        {"terminal mode after the stop", true, false, false, true, {}, 0, Line(EFwTxtID::eLogMsg_LcManager_TID_054),
         termEnd},
        {"terminal mode: repeated joins refused while it waits", true, false, false, false,
         {{1, 'j'}, {2, 'i'}, {3, 's'}}, 3, Line(EFwTxtID::eLogMsg_LcManager_TID_054), termEnd,
         {E::UE_00209, E::VFE_00561}},
        {"terminal mode ended by a keyboard interrupt", true, false, false, false, {{2, 'k'}}, 2,
         Line(EFwTxtID::eLogMsg_LcManager_TID_054), std::nullopt},
        {"forced auto-stop lists the running task", false, true, true, false, {}, 0,
         Line(EFwTxtID::eLogMsg_LcManager_TID_050, "T11"), fasEnd, {E::UE_00217}},
        {"forced auto-stop after the stop", false, true, false, true, {}, 0,
         Line(EFwTxtID::eLogMsg_LcManager_TID_052), std::nullopt},
        {"both: terminal passes, forced end report", true, true, false, false, {{2, 's'}}, 2,
         Line(EFwTxtID::eLogMsg_LcManager_TID_054), std::nullopt},
    };
    auto task = std::make_shared<FakeXTask>(11);
    LcManager::_SetStepSleepForTests(&TestPause);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dlg_ = std::make_shared<FakeDelegate>();  // a delegate per run: it keeps its shut-down phase
        cfg_->bTerm = c.bTerm;
        cfg_->bFAS = c.bFAS;
        tm_->SetRunning(c.bRunning ? std::vector<std::shared_ptr<IXTask>>{task} : std::vector<std::shared_ptr<IXTask>>{});
        RunWithTimeLimit(kLimit, [&] {
            ASSERT_TRUE(Start().has_value());
            auto m = LcManager::_GetInstance();
            if (c.bStopFirst) {
                EXPECT_TRUE(FwGateConnectorAP::_APStopFW());
            }
            std::vector<std::pair<char, bool>> joins;
            const std::function<void(int)> act = [&](int n_) {
                for (const auto& [at, what] : c.onPause) {
                    if (at != n_) continue;
                    switch (what) {
                        case 's': EXPECT_TRUE(FwGateConnectorAP::_APStopFW()); break;
                        case 'e': tm_->SetRunning({}); break;
                        case 'k': kbinterrupt::Raise(); break;
                        case 'j': joins.emplace_back('j', m->_JoinFW()); break;
                        case 'i': joins.emplace_back('i', A::JoinInternal(*m)); break;
                        default: break;
                    }
                }
            };
            gPauses = 0;
            gOnPause = &act;
            vlogapi::ReportCapture cap;
            const bool res = FwGateConnectorAP::_APJoinFW();
            gOnPause = nullptr;
            EXPECT_EQ(res, LcFailure::IsLcErrorFree());
            EXPECT_EQ(gPauses.load(), c.pauses);
            for (const auto& [what, r] : joins) EXPECT_FALSE(r) << what;
            const auto lines = KpiLines(cap);
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.start), lines.end()) << c.start;
            std::vector<std::string> ends;
            for (const auto& l : lines)
                for (const auto& h : endHeads)
                    if (l.rfind(h, 0) == 0) ends.push_back(l);
            if (c.end) {
                EXPECT_EQ(ends.size(), 1u);
                EXPECT_TRUE(!ends.empty() && ends[0].rfind(*c.end, 0) == 0) << testing::PrintToString(ends);
            } else {
                EXPECT_TRUE(ends.empty()) << testing::PrintToString(ends);
            }
            const auto codes = testsupport::Codes(cap);
            for (const auto e : c.codes) EXPECT_NE(std::find(codes.begin(), codes.end(), e), codes.end());
            if (std::find(c.codes.begin(), c.codes.end(), E::UE_00217) == c.codes.end()) {
                EXPECT_EQ(std::find(codes.begin(), codes.end(), E::UE_00217), codes.end());
            }
            EXPECT_FALSE(kbinterrupt::IsRaised());
            ExpectNothingLeft();
        });
        LcFailure::_ResetForTests();
    }
    cfg_->bTerm = cfg_->bFAS = false;
}

// A delegate whose first root join, on the warden thread, runs the test's
// action before it answers.
struct RootJoinDelegate : FakeDelegate {
    std::function<void()> onFirstRootJoin;
    std::atomic<bool> bReturned{false};
    std::atomic<bool> bCleanedUpWhileJoining{false};
    std::vector<std::int64_t> _PxyJoinFwRoot(std::optional<std::int64_t> uid_) override {
        if (rootJoins.load() == 0 && onFirstRootJoin) onFirstRootJoin();
        if (!bReturned) bCleanedUpWhileJoining = cleanUps.load() > 0;
        auto res = FakeDelegate::_PxyJoinFwRoot(uid_);
        bReturned = true;
        return res;
    }
};

// Keyboard interrupts while the join waits for the warden: the join does not
// clean up what still runs; it succeeds only once the warden has ended.
TEST_F(LcManagerTest, KeyboardInterruptInTheJoinPhase) {
    const std::string prefix = FwTxtDbEngine::GetText(EFwTxtID::eLcManager_MsgPrefix);
    const std::string booked = Line(EFwTxtID::eMisc_Shared_KeyboardInterrupt, prefix,
                                    FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_LcManager_TID_066));
    const std::string leftRunning = Line(EFwTxtID::eLogMsg_LcManager_TID_081, prefix);
    struct Case {
        const char* name;
        int interrupts;  // raised one after the other while the warden is held
        bool bResult;
        bool bCleanedUp;  // by the join
    };
    const std::vector<Case> cases = {
        {"the warden ends after the interrupt", 1, true, true},
        {"another interrupt ends the wait for it", 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dlg = std::make_shared<RootJoinDelegate>();
        dlg_ = dlg;
        RunWithTimeLimit(kLimit, [&] {
            ASSERT_TRUE(Start().has_value());
            auto m = LcManager::_GetInstance();
            const auto xh = A::Hist(*m);
            const auto warden = A::Warden(*m);
            std::atomic<bool> bJoinReturned{false};
            dlg->onFirstRootJoin = [&] {
                while (!xh->IsLcExecutionStateSet(XS::eJoinPhase))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                for (int i = 0; i < c.interrupts; ++i) {
                    kbinterrupt::Raise();
                    while (kbinterrupt::IsRaised() && dlg->cleanUps.load() == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                // A join that gave up answers while the warden is still held.
                if (!c.bCleanedUp) {
                    while (!bJoinReturned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            };
            vlogapi::ReportCapture cap;
            EXPECT_TRUE(FwGateConnectorAP::_APStopFW());
            const bool res = FwGateConnectorAP::_APJoinFW();
            bJoinReturned = true;
            EXPECT_EQ(res, c.bResult);
            EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{});
            std::size_t nBooked = 0, nLeft = 0;
            for (const auto& r : cap.Records()) {
                if (r.func != "LogUrgentWarning" || !r.msg) continue;
                nBooked += *r.msg == booked;
                nLeft += *r.msg == leftRunning;
            }
            EXPECT_EQ(nBooked, static_cast<std::size_t>(c.interrupts));
            EXPECT_EQ(nLeft, c.bCleanedUp ? 0u : 1u);
            EXPECT_FALSE(xh->IsLcExecutionStateSet(XS::eJoinPassed));
            if (c.bCleanedUp) {
                ExpectNothingLeft();
            } else {
                EXPECT_EQ(LcManager::_GetInstance(), m);
                EXPECT_TRUE(A::Sdh(*m)->_isJoinRequestSubmitted());
                warden->_GJoin();
                EXPECT_TRUE(dlg->bReturned.load());
                A::TearDown(*m);
                ExpectNothingLeft();
            }
            EXPECT_TRUE(dlg->bReturned.load());
            EXPECT_FALSE(dlg->bCleanedUpWhileJoining.load());
            (void)kbinterrupt::Consume();
        });
        LcFailure::_ResetForTests();
    }
}

// A framework task as the stop's finalisation finds it: identity, host
// thread and state; its join answers as the test says.
class FinTask : public AbsCoreTask {
public:
    static std::shared_ptr<FinTask> Make(std::int64_t uid_, ETaskType type_, bool bMainThread_, bool bAutoEncl_,
                                         ETaskState st_, std::optional<std::int64_t> thrUID_ = std::nullopt) {
        auto t = std::make_shared<FinTask>();
        t->_tstMtx(Mutex::Create());
        const auto thr = bMainThread_ ? PyThread::Main() : PyThread::Current();
        t->_dHThrd(thr);
        t->_tskBadge(std::make_shared<TaskIdentity>(TaskIdentityArgs{.taskName_ = "Fin" + std::to_string(uid_),
                                                                     .taskID_ = uid_,
                                                                     .threadUID_ = thrUID_,
                                                                     .taskType_ = type_,
                                                                     .threadNID_ = 1,
                                                                     .bEnclHThrd_ = bMainThread_,
                                                                     .bAEnclHThrd_ = bAutoEncl_}));
        t->_tskState(std::make_shared<TaskStatus>(t.get(), t->_tstMtx(), st_));
        return t;
    }
    std::atomic<bool> invalid{false}, bJoinAnswer{true};
    std::atomic<int> joins{0};
    std::atomic<std::int64_t> joinMS{0};
    bool _isInvalid() const override { return invalid.load(); }
    bool _JoinTask(const std::shared_ptr<Timeout>& to_, const PreCheckPtr&, const TaskPtr&) override {
        ++joins;
        joinMS = to_ ? to_->toMSec() : -1;
        return bJoinAnswer.load();
    }
    void End() { (void)_tskState()->_SetGetStateID(ETaskState::eDone); }
};

// The task manager the finalisation looks tasks up in.
class FinTM : public TaskManager, public ITTMgr {
public:
    static std::shared_ptr<FinTM> Publish() {
        auto t = std::shared_ptr<FinTM>(new FinTM());
        return _PublishTMgrImpl(t) ? t : nullptr;
    }
    void Withdraw() { (void)_WithdrawTMgrImpl(this); }
    std::mutex m;
    std::vector<std::shared_ptr<FinTask>> tasks;
    TaskPtr _GetTask(std::int64_t id_, bool) override {
        std::lock_guard lk(m);
        for (const auto& t : tasks)
            if (t->dtaskUID() == id_) return t;
        return nullptr;
    }

private:
    FinTM() = default;
};

// The finalisation of the stop joins the tasks the root join handed back,
// each within the monitor's whole shut-down wait, and waits for a main-thread
// task only while it drives an application task.
TEST_F(LcManagerTest, StopFinalisationJoinsRemainingTasks) {
    using St = ETaskState;
    constexpr std::int64_t kBound = LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS();
    const std::string prefix = FwTxtDbEngine::GetText(EFwTxtID::eLcManager_MsgPrefix);
    struct Case {
        const char* name;
        ETaskType type;
        bool bMainThread, bAutoEncl;
        St state;
        bool bInvalid = false;
        bool bJoinAnswer = true;
        int endAtPause = 0;  // the main-thread task ends at this pause of its wait; 0: never
        int joins;
        bool bCleanedUp;
        bool bNotEnded;  // reported as not ended within the bound
        bool bWaited;    // the main-thread wait paused
        int kbiAtPause = 0;  // a keyboard interrupt comes at this pause of the wait; 0: none
    };
    const std::vector<Case> cases = {
        {"task that ends", ETaskType::eXTaskTask, false, false, St::eRunning, false, true, 0, 1, true, false, false},
        {"task that does not end", ETaskType::eXTaskTask, false, false, St::eRunning, false, false, 0, 1, false, true,
         false},
        {"invalid task", ETaskType::eXTaskTask, false, false, St::eRunning, true, true, 0, 0, false, false, false},
        {"never-started main-thread task", ETaskType::eXTaskThread, true, false, St::eInitialized, false, true, 0, 0,
         false, false, false},
        {"auto-enclosed main thread: cleaned up at once", ETaskType::eFwThread, true, true, St::eRunning, false, true,
         0, 0, true, false, false},
        {"main-thread task that ends", ETaskType::eXTaskThread, true, false, St::eRunning, false, true, 3, 0, true,
         false, true},
        {"main-thread task that does not end: bounded, left running", ETaskType::eXTaskThread, true, false,
         St::eRunning, false, true, 0, 0, false, true, true},
        {"main-thread wait ended by a keyboard interrupt: left running", ETaskType::eXTaskThread, true, false,
         St::eRunning, false, true, 0, 0, false, false, true, 2},
    };
    auto ftm = FinTM::Publish();
    ASSERT_NE(ftm, nullptr);
    LcManager::_SetStepSleepForTests(&TestPause);
    std::int64_t uid = 7001;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dlg_ = std::make_shared<FakeDelegate>();
        auto t = FinTask::Make(++uid, c.type, c.bMainThread, c.bAutoEncl, c.state);
        ASSERT_EQ(t->isEnclosingPyThread(), c.bMainThread);
        t->invalid = c.bInvalid;
        t->bJoinAnswer = c.bJoinAnswer;
        {
            std::lock_guard lk(ftm->m);
            ftm->tasks = {t};
        }
        {
            std::lock_guard lk(dlg_->m);
            dlg_->stopped = {uid};
        }
        RunWithTimeLimit(kLimit, [&] {
            ASSERT_TRUE(Start().has_value());
            // Pauses of the main-thread wait: 20 ms ones off the joining thread.
            const auto joiner = std::this_thread::get_id();
            std::atomic<int> waits{0};
            const std::function<void(std::int64_t)> onPause = [&](std::int64_t ms_) {
                if (ms_ != 20 || std::this_thread::get_id() == joiner) return;
                ++waits;
                if (waits == c.endAtPause) t->End();
                if (waits == c.kbiAtPause) kbinterrupt::Raise();
            };
            gOnOtherPause = &onPause;
            vlogapi::ReportCapture cap;
            if (c.kbiAtPause) {
                // Finalised off a join, which would take the interrupt for itself.
                auto m = LcManager::_GetInstance();
                std::thread([&] { A::TearDown(*m); }).join();
            } else {
                EXPECT_TRUE(FwGateConnectorAP::_APStopFW());
                EXPECT_EQ(FwGateConnectorAP::_APJoinFW(), LcFailure::IsLcErrorFree());
            }
            gOnOtherPause = nullptr;
            EXPECT_EQ(t->joins.load(), c.joins);
            if (c.joins) {
                EXPECT_EQ(t->joinMS.load(), kBound);
            }
            EXPECT_EQ(t->isCleanedUp(), c.bCleanedUp);
            const std::string notEnded = Line(EFwTxtID::eLogMsg_LcManager_TID_080, prefix,
                                              "Fin" + std::to_string(uid), kBound);
            std::size_t n080 = 0;
            for (const auto& r : cap.Records())
                if (r.func == "LogUrgentWarning" && r.msg == notEnded) ++n080;
            EXPECT_EQ(n080, c.bNotEnded ? 1u : 0u);
            const std::string booked =
                Line(EFwTxtID::eMisc_Shared_KeyboardInterrupt, prefix, Line(EFwTxtID::eLogMsg_LcManager_TID_067, "None"));
            std::size_t nBooked = 0;
            for (const auto& r : cap.Records())
                if (r.func == "LogUrgentWarning" && r.msg == booked) ++nBooked;
            EXPECT_EQ(nBooked, c.kbiAtPause ? 1u : 0u);
            if (c.kbiAtPause) {
                EXPECT_EQ(waits.load(), c.kbiAtPause);
                EXPECT_FALSE(kbinterrupt::IsRaised());
            }
            EXPECT_EQ(waits.load() > 0, c.bWaited);
            if (c.endAtPause) {
                EXPECT_EQ(waits.load(), c.endAtPause);
            }
            ExpectNothingLeft();
        });
        if (!t->isCleanedUp()) t->CleanUp();
        LcFailure::_ResetForTests();
    }
    ftm->Withdraw();
}

// A framework task's thread may not join the framework; once its task ended
// it may.
TEST_F(LcManagerTest, JoinOnAFrameworkTaskThreadIsRefused) {
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        const auto mon = A::Mon(*m);
        ASSERT_NE(mon, nullptr);
        auto t = FinTask::Make(7100, ETaskType::eCoreTask, false, false, ETaskState::eRunning,
                               TaskTools::GetPyThreadUID(TaskTools::GetCurPyThread()));
        const auto tlb = mon->_CreateTLB(t, t->taskIdentity(), std::make_shared<TaskExecCard>(), false);
        ASSERT_NE(tlb, nullptr);
        ASSERT_TRUE(mon->_isCurThreadAttachedToFW());
        {
            vlogapi::ReportCapture cap;
            EXPECT_FALSE(FwGateConnectorAP::_APJoinFW());
            EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::UE_00103});
            EXPECT_FALSE(A::Sdh(*m)->_isJoinRequestSubmitted());
        }
        tlb->lcDynamicTLB()->_UpdateDynTLB({.tskState_ = ETaskState::eDone});
        EXPECT_TRUE(FwGateConnectorAP::_APStopFW());
        EXPECT_TRUE(FwGateConnectorAP::_APJoinFW());
        ExpectNothingLeft();
        t->CleanUp();
    });
}

}  // namespace
}  // namespace trte
