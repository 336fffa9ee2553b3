/*
 * Gives life-cycle manager tests a run time made of doubles, put into process-wide hooks by SetUp
 * and taken out by TearDown. Start creates a manager, which gets its task manager and delegate
 * through those hooks; the lambdas hand out whatever tm_ and dlg_ hold at that moment, so a test
 * assigns its own double before Start. The doubles record what the manager asks, in atomics or
 * under a mutex where threads meet, and tests read the records afterwards. LcManagerTestAccess
 * reaches the private steps and snapshot members, and ExpectNothingLeft checks that the globals
 * are empty after the way down.
 */
#pragma once

// What the life-cycle manager's tests share: access to its private steps,
// doubles of the run-time configuration, the task manager and the delegate,
// and the fixture that installs them. Test threads only.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ssdeputyipc.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdepmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/ssdeputylogging.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"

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
    // The returned shared pointer keeps the history alive, so a test that fetched it before the
    // join can still read its states after the manager has been torn down.
    static std::shared_ptr<LcXStatusHistory> Hist(const LcManager& m_) { return m_.Snap_().xh; }
    static std::shared_ptr<LcWarden> Warden(const LcManager& m_) { return m_.Snap_().gi; }
    static std::shared_ptr<ILcStatus> Status(const LcManager& m_) { return m_.lcStatus_(); }
    static bool HasMonitor(const LcManager& m_) { return m_.HasMonitor_(); }
    static std::shared_ptr<LcMonitorImpl> Mon(const LcManager& m_) { return m_.Snap_().mi; }
    static void KpiSummary(const LcManager& m_) { m_.KpiSummary_(true); }
    static std::shared_ptr<std::recursive_mutex> La(const LcManager& m_) { return m_.Snap_().la; }
};

namespace lcmngrtest {

using S = ELcScope;
using E = EFwErrorCode;
using XS = ELcXStatus;
using A = LcManagerTestAccess;
using testsupport::RunWithTimeLimit;
constexpr std::int64_t kPass = 61;
// Bounds a whole test body, not one wait. An hour's pause, as HourStep gives it, is 60 times
// longer, so a join that sleeps it out fails the test.
constexpr std::chrono::seconds kLimit{60};

struct FrozenRteConfig : IFwRuntimeConfig {
    // Atomic because a test flips them while a manager is up, when its threads may be asking.
    std::atomic<bool> bFrozen{true}, bNoMP{false}, bTerm{false}, bFAS{false};
    bool _isSubSystemMessagingDisabled() const override { return false; }
    bool _isSubSystemMultiProcessingDisabled() const override { return bNoMP.load(); }
    bool _isExceptionTrackingOfChildProcessesDisabled() const override { return false; }
    bool _isLogRDConsoleSinkDisabled() const override { return false; }
    bool _isLogRDActiveServiceRequired() const override { return false; }
    bool _isRteCfgFrozen() const override { return bFrozen.load(); }
    std::string str() const override { return "test configuration"; }
    // Derived, not set: with both flags false auto-stop is on, and either flag turns it off. With
    // both set, terminal mode and forced auto-stop are on together and auto-stop is off.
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
    // Independent of bEnded: setting it leaves isTerminated false, so a test can present a task
    // that is failing but has not reported its end.
    std::atomic<bool> bAborting{false};
    bool isTerminated() const override { return bEnded.load(); }
    bool isAborting() const override { return bAborting.load(); }
    std::optional<std::int64_t> taskUID() const override { return uid; }
    // Gives "T11" for UID 11, the form the waiting phase's expected lines use.
    std::string ToString() const override { return "T" + std::to_string(uid); }
};

struct FakeTTMgr : ITTMgr {
    // The answer of the joinable-task query; set before the join starts.
    XTasksList joinable;
    // The last query for joinable tasks. Queries by UID and for running tasks return earlier and
    // leave it untouched, so a waiting phase cannot overwrite it.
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
            // Running tasks go into the second member, the same place where the tests list the
            // units to join; the other two members stay empty.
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
        // Locked after onFinalize has returned, so that the hook may take m itself and a hook that
        // blocks does not keep other threads from the delegate's records.
        std::unique_lock lk(m);
        bHeld = true;
        cv.notify_all();
        // With bHold false, the default, the predicate holds at once and the set-up passes without
        // waiting; bHeld is set in either case.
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
    // When set, runs on the requesting thread before the check.
    std::function<void()> onCheck;
    bool _PxyCheckSDRequest(ELcSDRequest r_) override {
        if (onCheck) onCheck();
        std::lock_guard lk(m);
        // A request passes while it moves the phase forward.
        return !phase || fwenum::ToInt(r_) > fwenum::ToInt(*phase) || r_ == ELcSDRequest::eRLcFailure;
    }
    void _PxyCheckSetCurSDPhase(ELcSDRequest r_, std::optional<ELcCompID>, bool bEnableCsds_) override {
        std::lock_guard lk(m);
        // Recorded before the enabling below, so that the third value tells the monitor's state on
        // entry. Recorded after it, an enabling step would read as enabled already.
        steps.push_back({r_, bEnableCsds_, mon && mon->_isCsdsEnabled()});
        // Enabled in the same step, as the run time's delegate does it.
        if (bEnableCsds_ && mon) mon->_EnableCoordinatedShutdown();
        // The phase moves forward only: a request with a lower number is recorded in steps but
        // leaves the phase as it was.
        if (!phase || fwenum::ToInt(r_) > fwenum::ToInt(*phase)) phase = r_;
        // Never taken back here, so a later request that is no shut-down leaves the delegate in
        // shut-down mode. A test that starts several managers needs a new delegate for each.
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
        // The list is not emptied, so a repeated root join hands back the same tasks again.
        return stopped;
    }
    std::vector<std::int64_t> stopped;  // the tasks the root join hands back
    std::atomic<bool> bShutdown{false};
    std::atomic<int> rootJoins{0};
    std::vector<ELcSDRequest> requests;
    std::optional<ELcSDRequest> phase;
};

// Nullopt both when no failure is recorded and when the recorded one carries no code, so a test
// that must tell them apart has to look at the failure itself.
inline std::optional<std::int64_t> RecordedCode() {
    const auto f = LcFailure::_GetLcFailure();
    return f ? f->errorCode() : std::nullopt;
}
inline std::optional<std::int64_t> CodeOf(E e_) { return toSInt(e_); }

class LcManagerTest : public ::testing::Test {
public:
    void SetUp() override {
        // The recorded failure is process-wide; one left by an earlier test would change what a
        // join returns here.
        LcFailure::_ResetForTests();
        for (auto e : fwenum::Values<SSDeputyIPC::EEntity>())
            SSDeputyIPC::_SetEntityCall(e, [](EDepInjCmd, const SSConfigIPC&) { return true; });
        SSDeputyLogging::_SetLogMngrInjection([](EDepInjCmd) {});
        // Captures the pointer itself, unlike the two lambdas below that capture the fixture: a
        // test changes the flags of cfg_, as replacing cfg_ would have no effect.
        fwsubsysshare::SetRteConfigSource([c = cfg_] { return c; });
        LcManager::_SetTaskMngrSourceForTests([this]() -> std::shared_ptr<ITTMgr> { return tm_; });
        LcManager::_SetDelegateFactory([this](const LcDelegateArgs& a_) -> std::shared_ptr<ILcMngrDelegate> {
            args_ = a_;
            {
                // Taken because the delegate's methods read mon under the same mutex on other
                // threads.
                std::lock_guard lk(dlg_->m);
                dlg_->mon = a_.lcMon_;
            }
            // The arguments and the monitor are stored before this choice, so a test of the null
            // delegate can still inspect args_.
            return bNullDelegate_ ? nullptr : dlg_;
        });
        LcWarden::_SetStepSleepForTests(nullptr);
    }
    void TearDown() override {
        // The manager goes down first, while the hooks still lead to the doubles. The lambdas
        // cleared below hold this fixture's address and must not outlive it.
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
        // A refused policy and a refused creation both come back as nullopt, so a test that cares
        // which one it was must look further.
        if (!pol) return std::nullopt;
        return LcManager::_CreateLcMngr(pol, opts_);
    }
    // A manager constructed as the creation does it, without a start.
    std::shared_ptr<LcManager> Construct() {
        auto pol = LcManager::_CreateStartupPolicy(kPass);
        // Created once per fixture and registered with LcFailure, so a second Construct in the
        // same test goes on with the same history.
        if (!xh_) {
            xh_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
            LcFailure::_SetLcXStatusHistory(xh_);
        }
        return LcManager::Create(kPass, pol);
    }
    static bool RegisterFailed() {
        const auto rs = FwSubsysShare::_HMDivCE();
        // A null answer of _HMDivCE also gives false, so false alone does not show that there is
        // anything to ask.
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

}  // namespace lcmngrtest
}  // namespace trte
