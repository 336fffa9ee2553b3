/*
 * Runs the lifecycle warden on its own thread against doubles of the monitor, the manager and the
 * set-up runner. A test creates a warden, may give it a monitor view, starts it, waits for the
 * hand-shake semaphore and joins it; the loop ends by a stop from the test or from the manager
 * double's finalize call. Pauses are normally replaced by a counting function, so passes are
 * counted and not timed. The failure record, its history, the sleep hooks and the registered
 * warden are shared by the whole process, so the fixture resets them around each test and a warden
 * must be cleaned up before the next one is created.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcwarden.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "support/reportcapture.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifcoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using WS = LcWarden::ELcWardenState;
using C = EFwErrorCode;
using MF = LcMonitorImpl::ELcMonStateFlag;
using lockresb::HostSemaphore;
constexpr std::int64_t kPass = 4711;

// Declared early because FakeMon reads the step count before the counter itself is defined.
int StepsNow();

// Monitor double. Fields written by the test before the warden thread starts
// or from the warden thread's own hooks; atomics where the test reads back.
struct FakeMon : ILcMonitorView, ILcCoordinatedGateMarker {
    std::atomic<bool> bEnabled{false}, bRunning{false}, bMR{false}, bByMR{true}, bPreGate{false}, bSdGate{false};
    std::atomic<std::int64_t> counter{0};
    std::atomic<int> nEnable{0}, nStop{0};
    // The run cycle in milliseconds that the alive check scales its limit by; empty stands for a
    // root without a cycle.
    std::optional<std::int64_t> cycle = 50;
    // Stays empty until a shut-down is enabled or the manager double receives a request, unless a
    // test sets it beforehand.
    std::optional<ELcSDRequest> phase;
    std::shared_ptr<LcTLB> mainTLB;

    bool isValid() const override { return true; }
    bool _isDummyMonitor() const override { return false; }
    bool _isCsdsEnabled() const override { return bEnabled; }
    bool _isCsdsRunning() const override { return bRunning; }
    bool _isCsdsShutdownGateOpened() const override { return bSdGate; }
    std::optional<ELcSDRequest> _hpDivAC() const override { return phase; }
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>&, const std::shared_ptr<TaskIdentity>&,
                                      const std::shared_ptr<TaskExecCard>&, bool) override {
        return nullptr;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t, const std::shared_ptr<Mutex>&, bool) override {
        return nullptr;
    }
    bool _isCsdsIdle() const override { return false; }
    bool _isCsdsByMR() const override { return bByMR; }
    bool _isCsdsPreShutdownGateOpened() const override { return bPreGate; }
    bool _isCsdsManagedByMR() const override { return bMR; }
    bool _isCurThreadAttachedToFW() const override { return false; }
    std::optional<std::int64_t> _lcMonRunPhaseFreqMS() const override { return cycle; }
    std::shared_ptr<LcTLB> _mainTLB() const override { return mainTLB; }
    std::shared_ptr<LcTLB> _GetCurrentTLB() const override { return nullptr; }
    void _ActivateCsdsByMR(std::optional<std::int64_t>) override {}
    void _HMDivCD(ELcSDRequest) override {}
    // Clears only the running flag; bEnabled and the phase keep their values, so a test can still
    // read them after the shut-down.
    void _StopCoordinatedShutdown(bool) override {
        ++nStop;
        bRunning = false;
    }
    // Step count at the moment the shut-down is enabled. It is kept apart because the pauses of
    // the shut-down itself go on raising the shared counter.
    std::atomic<int> stepsAtEnable{0};
    // The warden's own pauses (no test pause installed) last spanFactor
    // times their span until onEnable; they are counted.
    int spanFactor = 1;
    std::atomic<int> nPauses{0};
    std::function<void()> onEnable;
    // The interface makes this const, so the count goes through a const_cast. A pause sleeps its
    // whole stretched span and returns false; it is not cut short by a change of the flags.
    bool _AwaitCsdsChange(std::uint64_t, std::int64_t spanMS_) const override {
        ++const_cast<std::atomic<int>&>(nPauses);
        std::this_thread::sleep_for(std::chrono::milliseconds(spanMS_ * spanFactor));
        return false;
    }
    void _EnableCoordinatedShutdown(std::optional<bool>) override {
        // The callback runs before the flags are set, so a test can swap the sleep function before
        // the shut-down starts to pause.
        if (onEnable) onEnable();
        ++nEnable;
        stepsAtEnable = StepsNow();
        bEnabled = true;
        bRunning = true;
        // A phase that is already set is kept, so enabling does not throw a shut-down back to its
        // first phase.
        if (!phase) phase = ELcSDRequest::eRPreShutdown;
    }
    void _Update(TlbSummary*) override {}
    LcAliveCounter _GetAliveCounter() const override { return {bool(bEnabled), phase, counter.load()}; }
    LcCeaseTLBLists _GetCeaseTLBLists(ELcCeaseTLBState, bool) override { return {}; }
    void _OpenCoordinatedGate(MF) override {}
};

// Manager double: the set-up's answer and what the warden asked of it.
struct FakeMngr : TILcManager {
    std::function<bool()> setup = [] { return true; };
    // Weak, so that the double does not keep the warden alive.
    std::weak_ptr<LcWarden> w;
    // Null in the tests where the manager must not touch the fake: then a request sets no phase
    // and opens no gate.
    std::shared_ptr<FakeMon> mon;
    std::shared_ptr<LcMonitorImpl> realMon;  // told each requested phase
    std::vector<ELcSDRequest> requests;
    std::atomic<int> nFinalize{0}, nFailure{0};
    // Empty means the failure callback was not made, which is different from a call with false.
    std::optional<bool> lastReply;
    LcTask lastTask;
    std::shared_ptr<HostSemaphore> stopSem = std::make_shared<HostSemaphore>(0, false);

    bool _HMBS(std::optional<std::int64_t>, const std::vector<std::string>&,
               const std::shared_ptr<IXTask>&) override {
        // An exception thrown by the set-up is not caught here and reaches the warden, which one
        // of the start cases relies on.
        return setup();
    }
    void _TIFOnLcFailure(ELcCompID, const std::shared_ptr<FatalLog>&, const LcTask& atask_,
                         bool bPrvRequestReply_) override {
        ++nFailure;
        lastReply = bPrvRequestReply_;
        lastTask = atask_;
    }
    // Logs the request and moves the attached monitor to the requested phase. With gates managed
    // by the main runnable, the shut-down request also opens the shut-down gate at once, in place
    // of the main runnable; without that the warden would wait for it.
    bool _TIFOnLcShutdownRequest(ELcSDRequest r_) override {
        requests.push_back(r_);
        if (realMon) realMon->_HMDivCD(r_);
        if (mon) {
            mon->phase = r_;
            if (mon->bMR && r_ == ELcSDRequest::eRShutdown) mon->bSdGate = true;
        }
        return true;
    }
    // Finalizing asks the warden to stop, which is how a driven shut-down comes to its end and
    // _GJoin returns. If the warden is already gone only the call is counted.
    bool _TIFFinalizeStopFW(bool) override {
        ++nFinalize;
        if (auto p = w.lock()) p->_GStop(stopSem);
        return true;
    }
};

struct Runner : ILcMngrSetupRunner {
    std::atomic<bool> bS{false};
    std::atomic<int> nCleanUp{0};
    std::optional<std::int64_t> _p() const override { return kPass; }
    std::vector<std::string> _a() const override { return {}; }
    std::shared_ptr<IXTask> _m() const override { return nullptr; }
    void _SetSetupResult(bool b_) override { bS = b_; }
    bool isLcMngrSetupRunnerSucceeded() const override { return bS; }
    void CleanUp() override { ++nCleanUp; }
};

std::atomic<int>& Steps() {
    static std::atomic<int> n{0};
    return n;
}
// Not atomic, so a test sets it before the warden thread starts and clears it after the join.
std::function<void()>& StepHook() {
    static std::function<void()> h;
    return h;
}
int StepsNow() { return Steps().load(); }
// Takes no time at all. The count goes up before the hook runs, so a hook that sees Steps() == 600
// is inside the 600th pause.
void CountingSleep(std::int64_t) {
    ++Steps();
    if (StepHook()) StepHook()();
}

class LcWardenTest : public ::testing::Test {
protected:
    void SetUp() override {
        LcFailure::_ResetForTests();
        hist_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
        LcFailure::_SetLcXStatusHistory(hist_);
        // The warden and the cease coordinator get the same function, so loop passes and gate
        // waits add to one counter.
        LcWarden::_SetStepSleepForTests(&CountingSleep);
        LcCeaseCoordinator::_SetStepSleepForTests(&CountingSleep);
        LcCeaseTLB::_SetLcMonitorImpl(mon_);
        LcDynamicTLB::_SetLcMonitorImpl(mon_);
        Steps() = 0;
        StepHook() = nullptr;
        mngr_->mon = mon_;
    }
    void TearDown() override {
        // The threads are joined first, since they may still use the hooks, the monitor and the
        // records that are taken away below. Wardens that a test has already joined and cleaned up
        // pass through here a second time.
        for (auto& w : wardens_) {
            w->_GJoin();
            w->CleanUpByOwnerRequest(kPass);
        }
        StepHook() = nullptr;
        LcWarden::_SetStepSleepForTests(nullptr);
        LcCeaseCoordinator::_SetStepSleepForTests(nullptr);
        if (mon_->mainTLB) mon_->mainTLB->CleanUp();
        for (auto& t : ids_) t->CleanUp();
        for (auto& c : cards_) c->CleanUp();
        LcCeaseTLB::_SetLcMonitorImpl(nullptr);
        LcDynamicTLB::_SetLcMonitorImpl(nullptr);
        for (auto& e : entries_) e->_ForceCleanUp();
        LcFailure::_ResetForTests();
        hist_->CleanUpByOwnerRequest(kPass);
        LogConfig()._RestoreDefault();
    }
    // A fresh failure record and history.
    void ResetFailure() {
        // Needed between cases of one test: a failure left on record would make the next warden
        // invalid and stop it from starting.
        LcFailure::_ResetForTests();
        hist_->CleanUpByOwnerRequest(kPass);
        hist_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
        LcFailure::_SetLcXStatusHistory(hist_);
    }
    static std::optional<std::int64_t> RecordedCode() {
        const auto f = LcFailure::_GetLcFailure();
        return f ? std::optional<std::int64_t>(f->errorCode()) : std::nullopt;
    }
    // A refused creation gives null: it is not kept for TearDown, and the manager's weak pointer
    // becomes empty.
    std::shared_ptr<LcWarden> Make() {
        auto w = LcWarden::Create(kPass, mngr_);
        if (w) wardens_.push_back(w);
        mngr_->w = w;
        return w;
    }
    // A main record whose task does not run.
    void SetMainRecord() {
        auto ti = std::make_shared<TaskIdentity>(
            TaskIdentityArgs{.taskName_ = "Root", .taskID_ = 1, .taskType_ = ETaskType::eFwRootTask});
        // The card keeps 50 in all cases; the alive-check cases vary the monitor's cycle instead.
        auto xc = std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = 50});
        ids_.push_back(ti);
        cards_.push_back(xc);
        mon_->mainTLB = std::make_shared<LcTLB>(task_, ti, xc, false);
    }
    std::shared_ptr<FatalLog> Fatal() {
        // The impact is set by hand, as the entry does not come through the normal error path. The
        // list keeps the entry so that TearDown can force its clean-up.
        auto e = FatalLog::Create(ELogType::FTL, {.errCode_ = 4711, .item_ = {.shortMsg_ = "it broke"}});
        e->_SetErrorImpact(EErrorImpact::eByFatalError);
        entries_.push_back(e);
        return e;
    }
    // Starts w_ and waits for the hand-shake; the answer of _GStart.
    bool StartAndWait(const std::shared_ptr<LcWarden>& w_, std::shared_ptr<Runner> r_ = std::make_shared<Runner>()) {
        auto sem = std::make_shared<HostSemaphore>(0, false);
        // A refused start gives nothing to wait for, so the semaphore is waited on only after
        // true. It has to be given on failed set-ups as well, or the starter would hang here until
        // the time runs out.
        const bool b = w_->_GStart(sem, r_);
        if (b) {
            EXPECT_TRUE(sem->Acquire(10s));
            EXPECT_FALSE(sem->TryAcquire());  // given once
        }
        return b;
    }
    std::shared_ptr<LcXStatusHistory> hist_;
    std::shared_ptr<FakeMon> mon_ = std::make_shared<FakeMon>();
    std::shared_ptr<FakeMngr> mngr_ = std::make_shared<FakeMngr>();
    std::shared_ptr<ICoreTask> task_ = std::make_shared<ICoreTask>();
    std::vector<std::shared_ptr<LcWarden>> wardens_;
    std::vector<std::shared_ptr<TaskIdentity>> ids_;
    std::vector<std::shared_ptr<TaskExecCard>> cards_;
    std::vector<std::shared_ptr<FatalLog>> entries_;
};

TEST_F(LcWardenTest, ConstructionAndRegistration) {
    vlogapi::ReportCapture cap;
    auto w1 = Make();
    ASSERT_TRUE(w1);
    EXPECT_FALSE(w1->_isInvalid());
    EXPECT_EQ(ILcWarden::_sgltn.load(), w1.get());
    EXPECT_EQ(w1->ToString(), "LcWarden: state Initialized");

    // A second one is refused before construction; the first stays.
    EXPECT_FALSE(Make());
    EXPECT_TRUE(cap.Has(C::FE_LCSF_039));
    EXPECT_EQ(ILcWarden::_sgltn.load(), w1.get());
    // The null manager is refused too, and the registered warden stays in place.
    EXPECT_FALSE(LcWarden::Create(kPass, nullptr));
    EXPECT_EQ(ILcWarden::_sgltn.load(), w1.get());

    // A wrong pass changes nothing; the owner's clean-up unregisters.
    w1->CleanUpByOwnerRequest(kPass + 1);
    EXPECT_FALSE(w1->_isInvalid());
    w1->CleanUpByOwnerRequest(kPass);
    EXPECT_TRUE(w1->_isInvalid());
    EXPECT_EQ(ILcWarden::_sgltn.load(), nullptr);
    EXPECT_EQ(w1->_GGetLcStatus(true), nullptr);
    EXPECT_FALSE(w1->isLcOperable());
    // value_or(true) turns an empty optional into a failed check, so the answer must be an actual
    // false.
    EXPECT_FALSE(w1->_GSetLcOperationalState(ELcCompID::eLcMngr, true).value_or(true));

    // No manager: refused, nothing registered.
    ResetFailure();
    cap.Clear();
    EXPECT_FALSE(LcWarden::Create(kPass, nullptr));
    EXPECT_TRUE(cap.Has(C::FE_LCSF_040));
    EXPECT_EQ(ILcWarden::_sgltn.load(), nullptr);

    // A failure recorded before: invalid, unregistered, no new code; a later
    // construction is not refused for it.
    cap.Clear();
    // The refusal just above left its failure on record, and there is no reset in between.
    // Creation therefore hands back an object, but an invalid one that is not registered.
    auto w2 = Make();
    ASSERT_TRUE(w2);
    EXPECT_TRUE(w2->_isInvalid());
    EXPECT_EQ(ILcWarden::_sgltn.load(), nullptr);
    EXPECT_FALSE(cap.Has(C::FE_LCSF_041));
    EXPECT_FALSE(cap.Has(C::FE_LCSF_039));
}

// Zero and a negative span give one report each, so two calls make two equal codes.
TEST_F(LcWardenTest, RunCycleUpdateRefusesNonPositive) {
    auto w = Make();
    vlogapi::ReportCapture cap;
    for (const std::int64_t v : {0, -3}) w->_GUpdateRunCycleLoopTimespanMS(v);
    EXPECT_EQ(testsupport::Codes(cap), (std::vector{C::VFE_00347, C::VFE_00347}));
}

TEST_F(LcWardenTest, StartHandShakeOnEveryPath) {
    struct Case {
        const char* name;
        std::function<bool()> setup;
        WS endState;
        // True if the warden has to record its own code -4046; false if the code -4045 recorded by
        // the set-up must stay, since the first failure counts.
        bool b046;
    };
    const Case cases[] = {
        {"set-up false", [] { return false; }, WS::eFailed, true},
        {"true with a failure",
         [] {
             // The set-up answers true here, yet the failure on record outweighs that answer and
             // the warden ends as failed.
             LcFailure::CheckSetLcSetupFailure(C::FE_LCSF_045);
             return true;
         },
         WS::eFailed, false},
        {"throws", []() -> bool { throw std::runtime_error("boom"); }, WS::eFailed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A lost hand-shake or a thread that does not end would block the test, so the body runs
        // under a time limit.
        testsupport::RunWithTimeLimit(20s, [&] {
            ResetFailure();
            mngr_->setup = c.setup;
            auto w = Make();
            ASSERT_TRUE(w);
            vlogapi::ReportCapture cap;
            EXPECT_TRUE(StartAndWait(w));
            w->_GJoin();
            EXPECT_EQ(w->_state(), c.endState);
            EXPECT_TRUE(cap.Has(C::VUE_00032));
            EXPECT_EQ(RecordedCode(), c.b046 ? -4046 : -4045);  // set-up failures read negative
            // Only one warden can be registered, so this one must go before the next case creates
            // its own.
            w->CleanUpByOwnerRequest(kPass);
        });
    }
}

TEST_F(LcWardenTest, StartRefusals) {
    auto w = Make();
    vlogapi::ReportCapture cap;
    // Both arguments are null, but only the semaphore's code is reported, which shows that it is
    // checked before the runner.
    EXPECT_FALSE(w->_GStart(nullptr, nullptr));  // the semaphore decides
    EXPECT_FALSE(w->_GStart(std::make_shared<HostSemaphore>(0, false), nullptr));
    EXPECT_EQ(testsupport::Codes(cap), (std::vector{C::VFE_00355, C::VFE_00356}));
    EXPECT_EQ(RecordedCode(), -4043);  // the first one counts
    EXPECT_EQ(w->_state(), WS::eInitialized);
    // With a failure recorded nothing is started.
    auto sem = std::make_shared<HostSemaphore>(0, false);
    // The arguments are fine this time. The start is refused because the earlier refusals left a
    // failure on record.
    EXPECT_FALSE(w->_GStart(sem, std::make_shared<Runner>()));
    EXPECT_EQ(w->_state(), WS::eInitialized);
    w->_GJoin();  // never started: returns
}

TEST_F(LcWardenTest, RunsUntilStoppedAndJoins) {
    testsupport::RunWithTimeLimit(20s, [&] {
        auto w = Make();
        auto r = std::make_shared<Runner>();
        EXPECT_TRUE(StartAndWait(w, r));
        EXPECT_TRUE(w->_isGRunning());
        EXPECT_TRUE(r->bS);
        vlogapi::ReportCapture cap;
        // The warden is already running, so even a fresh semaphore does not get it started twice.
        EXPECT_FALSE(w->_GStart(std::make_shared<HostSemaphore>(0, false), r));
        EXPECT_TRUE(cap.Has(C::VFE_00354));
        auto s1 = std::make_shared<HostSemaphore>(0, false), s2 = std::make_shared<HostSemaphore>(0, false);
        w->_GStop(s1);
        w->_GStop(s2);  // second: no effect
        EXPECT_TRUE(s1->Acquire(10s));
        w->_GJoin();
        EXPECT_EQ(w->_state(), WS::eDone);
        // Only the semaphore of the first stop is given; whoever passes one with a later stop must
        // not wait on it.
        EXPECT_FALSE(s2->TryAcquire());
        w->_GJoin();  // again: returns
        w->CleanUpByOwnerRequest(kPass);
        // Counted after the warden's own clean-up: the runner has been cleaned up exactly once
        // over the whole run.
        EXPECT_EQ(r->nCleanUp, 1);
    });
}

// Readings through the loop: each pass is one step of the test's sleep.
TEST_F(LcWardenTest, AliveCheckCountsPassesWithoutAdvance) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> cycle;
        // Tenths allow fractions of a pass: 25 means one advance per 2.5 passes, which matches a
        // cycle of 50 ms over passes of 20 ms.
        int advanceEveryTenth;  // advance once per this many tenths of a pass; 0: never
        int alarmAfter;         // passes of a stalled counter before the alarm; 0: none in 300
    };
    // With a cycle of 50 the quotient 50/20 is cut to 2, which gives 2 * 20 + 1 = 41 passes. A
    // cycle of 10 is shorter than a pass and counts like no cycle at all, giving 20 + 1 = 21. The
    // extra one comes from the first reading, which has nothing to compare with.
    const Case cases[] = {
        {"50/20, one advance per 2.5 passes", 50, 25, 0},
        {"50/20 stalled", 50, 0, 2 * 20 + 1},
        {"10/20 stalled", 10, 0, 20 + 1},
        {"no cycle stalled", std::nullopt, 0, 20 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RunWithTimeLimit(20s, [&] {
            mon_ = std::make_shared<FakeMon>();
            // The manager must point to the same new monitor as the warden, or its requests would
            // change the old one.
            mngr_->mon = mon_;
            mon_->cycle = c.cycle;
            mngr_->nFinalize = 0;
            Steps() = 0;
            SetMainRecord();
            auto w = Make();
            w->_GSetLcMonitorView(mon_, mon_);
            std::atomic<int> pass{0};
            StepHook() = [&] {
                const int p = ++pass;
                // Advances when the whole-number quotient changes. With 25, pass 2 gives 20/25 = 0
                // and pass 3 gives 30/25 = 1, so the counter moves at passes 3, 5, 8 and 10.
                if (c.advanceEveryTenth && (p * 10) / c.advanceEveryTenth != ((p - 1) * 10) / c.advanceEveryTenth)
                    ++mon_->counter;
                // Ends a run without an alarm after 300 passes. Once an alarm has enabled the
                // shut-down, the manager's finalize call does the stopping instead.
                if (p >= 300 && mon_->nEnable == 0) {
                    auto s = std::make_shared<HostSemaphore>(0, false);
                    w->_GStop(s);
                }
            };
            vlogapi::ReportCapture cap;
            EXPECT_TRUE(StartAndWait(w));
            w->_GJoin();
            // The hook refers to locals of this case, so it is dropped before they go out of
            // scope, and only after the join.
            StepHook() = nullptr;
            if (c.alarmAfter == 0) {
                EXPECT_EQ(mon_->nEnable, 0);
            } else {
                EXPECT_EQ(mon_->nEnable, 1);
                // First reading at pass 0; the pass after alarmAfter stalled passes enables.
                EXPECT_EQ(mon_->stepsAtEnable, c.alarmAfter);
                EXPECT_TRUE(cap.Has(C::VFE_00358) || w->isFwRootFailed());
                EXPECT_EQ(mngr_->nFinalize, 1);
            }
            w->CleanUpByOwnerRequest(kPass);
            mon_->mainTLB->CleanUp();
            mon_->mainTLB.reset();
        });
    }
}

// A root that still runs but no longer advances fails once the whole
// shut-down wait has gone by on the clock, also when each of the warden's
// passes takes far longer than its span, as on a loaded machine (counted as
// spans, its passes would take ten times that wait).
TEST_F(LcWardenTest, StuckRunningRootIsFoundAfterTheWaitOnTheClock) {
    constexpr int kFactor = 10;
    // The number of passes whose nominal spans would add up to the whole wait. With pauses ten
    // times as long, a check by the clock needs about a tenth of them.
    const int spanPasses = static_cast<int>(LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS() /
                                            LcWarden::kDEFAULT_RUN_CYCLE_LOOP_TIMESPAN_MS);
    testsupport::RunWithTimeLimit(60s, [&] {
        // Without a test function the warden pauses through the monitor's _AwaitCsdsChange, where
        // the double stretches and counts each pause.
        LcWarden::_SetStepSleepForTests(nullptr);
        mon_->spanFactor = kFactor;
        // Once found, the shut-down's own pauses are the test's again.
        mon_->onEnable = [] { LcWarden::_SetStepSleepForTests(&CountingSleep); };
        SetMainRecord();
        // Marks the root as running. That gives it the long wait by the clock, in contrast to the
        // stalled root that does not run and is found after a few dozen passes.
        mon_->mainTLB->lcDynamicTLB()->_UpdateDynTLB({.tskState_ = ETaskState::eRunning});
        ASSERT_TRUE(mon_->mainTLB->isRunning());
        auto w = Make();
        w->_GSetLcMonitorView(mon_, mon_);
        vlogapi::ReportCapture cap;
        EXPECT_TRUE(StartAndWait(w));
        w->_GJoin();
        EXPECT_EQ(mon_->nEnable, 1);
        EXPECT_TRUE(cap.Has(C::VFE_00358) || w->isFwRootFailed());
        // Found on the clock, long before its passes' spans add up to the wait.
        EXPECT_LT(mon_->nPauses.load(), spanPasses);
        w->CleanUpByOwnerRequest(kPass);
    });
}

TEST_F(LcWardenTest, DriverPaths) {
    struct Case {
        const char* name;
        bool bMR;
        std::optional<ELcSDRequest> phase;
        // The requests expected at the manager, in order. A phase that is already eRPreShutdown is
        // not requested again, so only eRShutdown is left.
        std::vector<ELcSDRequest> requests;
        bool bKPI;
    };
    const Case cases[] = {
        {"own gates, no phase", false, std::nullopt, {ELcSDRequest::eRPreShutdown, ELcSDRequest::eRShutdown}, true},
        {"own gates, phase set", false, ELcSDRequest::eRPreShutdown, {ELcSDRequest::eRShutdown}, true},
        {"main-runnable gates", true, ELcSDRequest::eRPreShutdown, {ELcSDRequest::eRShutdown}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RunWithTimeLimit(20s, [&] {
            mon_ = std::make_shared<FakeMon>();
            mngr_->mon = mon_;
            mngr_->requests.clear();
            mngr_->nFinalize = 0;
            // Enabled and running before the start, so the loop finds a shut-down to drive without
            // any alarm.
            mon_->bEnabled = true;
            mon_->bRunning = true;
            mon_->bMR = c.bMR;
            // The first gate is already open in the main-runnable case; the second one is opened
            // by the manager double when eRShutdown is requested.
            mon_->bPreGate = c.bMR;
            mon_->phase = c.phase;
            auto w = Make();
            w->_GSetLcMonitorView(mon_, mon_);
            vlogapi::ReportCapture cap;
            EXPECT_TRUE(StartAndWait(w));
            w->_GJoin();
            EXPECT_EQ(mngr_->requests, c.requests);
            EXPECT_EQ(cap.Count("LogKPI"), c.bKPI ? 1u : 0u);
            EXPECT_EQ(mon_->nStop, 1);
            EXPECT_EQ(mngr_->nFinalize, 1);
            EXPECT_EQ(w->_state(), WS::eDone);
            // Taking the semaphore proves that the stop from the finalize call was answered, and
            // leaves it empty for the next case.
            EXPECT_TRUE(mngr_->stopSem->TryAcquire());
            w->CleanUpByOwnerRequest(kPass);
        });
    }
}

// With the host's pauses, the loop and the gate wait end their pause when the
// monitor's shut-down state changes: a run cycle of an hour does not hold up
// the driver, and the main runnable's gates are seen as they open.
TEST_F(LcWardenTest, PausesEndOnMonitorChanges) {
    LcWarden::_SetStepSleepForTests(nullptr);
    LcCeaseCoordinator::_SetStepSleepForTests(nullptr);
    for (const bool bMR : {false, true}) {
        SCOPED_TRACE(bMR);
        testsupport::RunWithTimeLimit(20s, [&] {
            auto rs = HCLZ::Create();
            auto mon = LcMonitorImpl::Create(kPass, rs, hist_);
            mngr_->mon = nullptr;
            mngr_->realMon = mon;
            mngr_->requests.clear();
            mngr_->nFinalize = 0;
            auto w = Make();
            w->_GSetLcMonitorImpl(mon);
            // One pause would last 3,600,000 ms, far beyond the time limit of 20 s, so the case
            // can pass only if enabling the shut-down cuts the pause short.
            w->_GUpdateRunCycleLoopTimespanMS(3600 * 1000);
            if (bMR) mon->_ActivateCsdsByMR(50);
            EXPECT_TRUE(StartAndWait(w));
            mon->_EnableCoordinatedShutdown();
            EXPECT_EQ(mon->_isCsdsManagedByMR(), bMR);
            if (bMR) {
                // The main runnable's part, done here: the shut-down gate after the shut-down phase.
                mon->_OpenCoordinatedGate(MF::ebfPreShutdownGate);
                // The second gate may open only once the warden has moved on to the shut-down
                // phase. The wait is given 20 ms at a time, and the phase is read again after
                // each.
                while (mon->_hpDivAC() != ELcSDRequest::eRShutdown)
                    (void)mon->_AwaitCsdsChange(mon->_csdsChangeCount(), 20);
                mon->_OpenCoordinatedGate(MF::ebfShutdownGate);
            }
            // Joins in slices of 20 ms until the thread has ended; the time limit around the case
            // bounds the loop.
            while (!w->_GJoinFor(std::chrono::milliseconds(20))) {
            }
            EXPECT_EQ(mngr_->nFinalize, 1);
            EXPECT_EQ(mngr_->requests.back(), ELcSDRequest::eRShutdown);
            EXPECT_FALSE(mon->_isCsdsRunning());
            EXPECT_EQ(w->_state(), WS::eDone);
            w->CleanUpByOwnerRequest(kPass);
            mon->CleanUpByOwnerRequest(kPass);
            // This monitor has been cleaned up, so the manager must not pass a phase to it any
            // more.
            mngr_->realMon = nullptr;
        });
    }
}

TEST_F(LcWardenTest, GateWaitEndsOnStopAndOnStall) {
    for (const bool bStall : {true, false}) {
        SCOPED_TRACE(bStall);
        testsupport::RunWithTimeLimit(20s, [&] {
            mon_ = std::make_shared<FakeMon>();
            mngr_->mon = nullptr;  // no gate is ever opened
            mon_->bEnabled = true;
            mon_->bRunning = true;
            mon_->bMR = true;
            mon_->phase = ELcSDRequest::eRPreShutdown;
            auto w = Make();
            w->_GSetLcMonitorView(mon_, mon_);
            Steps() = 0;
            // Only the stop case installs a hook. Its counter moves at each step, so the wait is
            // not taken for a stall and outlasts 550 steps, until the 600th clears the running
            // flag.
            if (!bStall) StepHook() = [&] {
                    ++mon_->counter;
                    if (Steps() == 600) mon_->bRunning = false;
                };
            vlogapi::ReportCapture cap;
            EXPECT_TRUE(StartAndWait(w));
            w->_GJoin();
            StepHook() = nullptr;
            EXPECT_EQ(cap.Has(C::FE_00376), bStall);
            // Stall: 11 s of 20 ms steps, and the next gate is not waited
            // for; stop: ends the first wait.
            EXPECT_EQ(Steps(), bStall ? 550 : 600);
            EXPECT_EQ(w->_state(), WS::eDone);
            w->CleanUpByOwnerRequest(kPass);
        });
    }
}

TEST_F(LcWardenTest, TransitionsChecksAndCallback) {
    auto w = Make();
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(w->_GSetLcOperationalState(static_cast<ELcCompID>(5), true).value_or(true));
    EXPECT_FALSE(w->_GSetLcFailure(static_cast<ELcCompID>(5), Fatal()).value_or(true));
    // The component is valid here, so the missing entry alone causes the refusal and its own code.
    EXPECT_FALSE(w->_GSetLcFailure(ELcCompID::eFwRoot, nullptr).value_or(true));
    EXPECT_EQ(testsupport::Codes(cap), (std::vector{C::VFE_00348, C::VFE_00351, C::VFE_00352}));
    EXPECT_TRUE(w->_GSetLcOperationalState(ELcCompID::eLcMngr, true).value_or(false));
    EXPECT_TRUE(w->isLcStarted());
    EXPECT_FALSE(w->hasLcAnyFailureState());

    struct Case {
        const char* name;
        ELcCompID cid;
        bool bSkip, bInternal;
        int nCalls;
        // Empty if the manager must not be called. An internal failure is reported with false, an
        // ordinary one with true.
        std::optional<bool> reply;
    };
    const Case cases[] = {
        {"skip", ELcCompID::eFwRoot, true, false, 0, std::nullopt},
        {"internal", ELcCompID::eTMgr, false, true, 1, false},
        {"reply", ELcCompID::eFwDspr, false, false, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are reset per case because the warden is kept: its failures add up over the cases,
        // but calls and reply must belong to this one.
        mngr_->nFailure = 0;
        mngr_->lastReply.reset();
        EXPECT_TRUE(w->_GSetLcFailure(c.cid, Fatal(), nullptr, c.bSkip, c.bInternal).value_or(false));
        EXPECT_EQ(mngr_->nFailure, c.nCalls);
        EXPECT_EQ(mngr_->lastReply, c.reply);
        EXPECT_EQ(mngr_->lastTask, nullptr);  // the entry belongs to no task
        // Answered at once, with or without the reply.
        EXPECT_TRUE(w->hasLcAnyFailureState());
    }
    EXPECT_TRUE(w->hasLcAnyFailureState());
    EXPECT_FALSE(w->isLcOperable());
    // Failures of the root, the task manager and the dispatcher do not take the core's operability
    // away, although isLcOperable is false by now.
    EXPECT_TRUE(w->isLcCoreOperable());
    EXPECT_NE(w->lcFailureView(), nullptr);
    // Two calls give two different objects, so a caller gets a view of its own. Both live until
    // the comparison ends, so the addresses cannot match by reuse.
    EXPECT_NE(w->lcFailureView(), w->lcFailureView());
}

// The readers drop their answers: what counts is that queries can overlap with transitions without
// a crash or a deadlock. The outcome is checked after the readers have been joined.
TEST_F(LcWardenTest, QueriesFromFourThreadsDuringTransitions) {
    auto w = Make();
    testsupport::RunWithTimeLimit(20s, [&] {
        std::atomic<bool> bDone{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i)
            readers.emplace_back([&] {
                while (!bDone) {
                    (void)w->isLcOperable();
                    (void)w->hasLcAnyFailureState();
                    (void)w->isTaskManagerStarted();
                    (void)w->lcFailureView();
                    (void)w->_GGetLcStatus(true);
                    (void)w->ToString();
                }
            });
        (void)w->_GSetLcOperationalState(ELcCompID::eLcMngr, true);
        (void)w->_GSetLcOperationalState(ELcCompID::eTMgr, true);
        (void)w->_GSetLcFailure(ELcCompID::eTMgr, Fatal(), nullptr, true);
        (void)w->_GSetLcOperationalState(ELcCompID::eLcMngr, false);
        // Set only after the last transition, so the readers may overlap with all of them. The
        // joins must follow inside this scope, as the threads refer to bDone.
        bDone = true;
        for (auto& t : readers) t.join();
    });
    // The task manager's failure must outlast the later change of the manager's own state.
    EXPECT_TRUE(w->isTaskManagerFailed());
    EXPECT_TRUE(w->hasLcAnyFailureState());
    // A cleaned-up warden answers as the empty status.
    w->CleanUpByOwnerRequest(kPass);
    // The same query was true just before the clean-up; the failure is no longer visible through
    // this warden.
    EXPECT_FALSE(w->hasLcAnyFailureState());
}

}  // namespace
}  // namespace trte
