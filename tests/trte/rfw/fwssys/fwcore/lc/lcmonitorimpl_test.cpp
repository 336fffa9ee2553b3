/*
 * Tests the life-cycle monitor with its task record table, the collector that cleans up ended
 * tasks late, the task summary and the coordinated shut-down state. Most tests follow one path:
 * the fixture's Rec enters a task record, Report changes its state, Cease attaches a cease part,
 * and the monitor is then updated or queried. Creating a monitor also registers it as the current
 * one, and the step-sleep hook is static, so both outlive a test body and have to be undone in
 * TearDown. Tests of waiting replace real sleeping with scripted steps, while tests of concurrency
 * park an update inside a fake task or run real threads under a time limit.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifcoretask.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using F = LcMonitorImpl::ELcMonStateFlag;
using CS = ELcCeaseTLBState;
using testsupport::Codes;
using vlogapi::ReportCapture;

// The key that owners pass both to Create and to CleanUpByOwnerRequest. OwnerCleanUp shows that a
// request with another value leaves the monitor valid.
constexpr std::int64_t kPass = 9;

// A task object the collector can clean up. Once told to hold, its next
// validity query waits there until let go.
struct FakeTask : AbsSlotsObject, ICoreTask {
    // Atomic because the collector raises it on whichever thread runs the monitor's update, while
    // the test thread reads it.
    std::atomic<int> nCleanUps{0};
    // Makes the task count as unusable, so that the monitor refuses a record for it.
    std::atomic<bool> bInvalid{false};
    bool _isInvalid() const override {
        std::unique_lock lk(hm);
        if (bHold) {
            // bHeld is never reset, so an AwaitHeld that starts after the query has already
            // stopped here still returns at once. Waiting on hcv gives up hm, which is what lets
            // AwaitHeld and LetGo take the lock meanwhile.
            bHeld = true;
            hcv.notify_all();
            hcv.wait(lk, [&] { return !bHold; });
        }
        return bInvalid.load();
    }
    // Has to come before the thread that will query the task is started; otherwise the query may
    // pass before the hold is set and AwaitHeld would wait for ever.
    void Hold() {
        std::lock_guard lk(hm);
        bHold = true;
    }
    void AwaitHeld() {
        std::unique_lock lk(hm);
        hcv.wait(lk, [&] { return bHeld; });
    }
    // Must be called before joining the held thread, which cannot finish until bHold is false
    // again.
    void LetGo() {
        std::lock_guard lk(hm);
        bHold = false;
        hcv.notify_all();
    }
    // Mutable, like hcv and bHeld, because the const query _isInvalid locks, waits and records
    // that it was reached.
    mutable std::mutex hm;
    mutable std::condition_variable hcv;
    bool bHold = false;          // guarded by hm
    mutable bool bHeld = false;  // guarded by hm
    std::string ToString() const override { return "FakeTask"; }
    std::optional<std::string> _ToString() const override { return "FakeTask"; }

protected:
    void _CleanUp() override { ++nCleanUps; }
};

// A collector item that counts its clean-ups and, given a log, appends its id, so that a test can
// check the order as well as the number.
struct Obj : AbsSlotsObject {
    explicit Obj(std::vector<int>* log_ = nullptr, int id_ = 0) : log(log_), id(id_) {}
    std::vector<int>* log;
    int id;
    int n = 0;

protected:
    void _CleanUp() override {
        ++n;
        if (log) log->push_back(id);
    }
};

TEST(LcMonGC, AgesOutInTheEleventhSweep) {
    LcMonGC gc;
    auto a = std::make_shared<Obj>();
    auto b = std::make_shared<Obj>();
    // This hand-over is itself a sweep, but the age of a counts from the sweeps after it.
    gc.CleanUpItems({a});
    // In round 3 a is handed over a second time together with b. The repeat neither adds a second
    // item nor restarts the age of a, which is why a still falls due in the eleventh sweep; b
    // starts its age here.
    for (int i = 1; i <= 10; ++i) gc.CleanUpItems(i == 3 ? std::vector<std::shared_ptr<AOBase>>{a, b} : std::vector<std::shared_ptr<AOBase>>{});
    EXPECT_EQ(a->n, 0);
    EXPECT_EQ(gc.numItems(), 2u);
    gc.CleanUpItems({});  // eleventh sweep after the first hand-over
    EXPECT_EQ(a->n, 1);
    // b came in at round 3, so it has seen rounds 4 to 10 and the last sweep, eight in all, and is
    // not due yet.
    EXPECT_EQ(b->n, 0);
    gc.CleanUpItems({a});  // handed over again: a new item
    // The two items are b, still ageing, and a, which left the collector when it was cleaned up
    // and has now entered afresh.
    EXPECT_EQ(gc.numItems(), 2u);
}

TEST(LcMonGC, IdentityOrderAndCleanUp) {
    std::vector<int> log;
    LcMonGC gc;
    auto x = std::make_shared<Obj>(&log, 1);
    auto y = std::make_shared<Obj>(&log, 2);  // equal by value, another object
    // y goes in before x, so a clean-up in held order logs 2 and then 1. Two items also prove that
    // the collector compares objects by identity, since an equality test by value would merge
    // them.
    gc.CleanUpItems({y, x});
    EXPECT_EQ(gc.numItems(), 2u);
    for (int i = 0; i < 11; ++i) gc.CleanUpItems({});
    EXPECT_EQ(log, (std::vector{2, 1}));  // held order

    auto z = std::make_shared<Obj>(&log, 3);
    gc.CleanUpItems({z});
    gc.CleanUp();
    // Cleaning up the collector drops z without cleaning it up, and later hand-overs are ignored:
    // twelve sweeps would be enough to age z out if it were still accepted.
    for (int i = 0; i < 12; ++i) gc.CleanUpItems({z});
    EXPECT_EQ(z->n, 0);
    EXPECT_EQ(gc.numItems(), 0u);
}

TEST(TlbSummary, EqualityAndFold) {
    TlbSummary a, b;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.numCoreTasks(), 0);
    b.SetLifeSignAlarmReport("x");
    // The alarm report takes no part in equality, so two summaries that differ in it alone count
    // as unchanged, and folding b into a raises the counter to 1.
    EXPECT_TRUE(a == b);
    a._Update(b);
    EXPECT_EQ(a.unchangedCounter(), 1);

    TlbSummary c;
    c.SetNumTasks(5);
    c.SetNumXTasks(2);
    c.SetNumRunningTasks(4);
    c.SetNumRunningXTasks(1);
    a.SetLifeSignAlarmReport("kept");
    // The numbers differ, so a takes them over and its counter restarts at 0. The core figures are
    // derived: 5 tasks less 2 X tasks gives 3, and 4 running less 1 running X task gives 3. The
    // alarm report of a survives because folding does not touch it.
    a._Update(c);
    EXPECT_EQ(a.unchangedCounter(), 0);
    EXPECT_EQ(a.numTasks(), 5);
    EXPECT_EQ(a.numCoreTasks(), 3);
    EXPECT_EQ(a.numRunningCoreTasks(), 3);
    EXPECT_EQ(a.lifeSignAlarmReport(), "kept");
    // Three folds of an equal summary count from the restarted 0 up to 3.
    for (int i = 0; i < 3; ++i) a._Update(c);
    EXPECT_EQ(a.unchangedCounter(), 3);
}

TEST(ELcMonStateFlag, StaticOperations) {
    EXPECT_TRUE(LcMonitorImpl::_IsCsdsIdle(F::ebfIdle));
    EXPECT_FALSE(LcMonitorImpl::_IsCsdsIdle(F::ebfCoordSDByMR));
    // Flags combine, so the mode flag and a gate flag are both set in m while the running flag and
    // the other gate stay clear. Removing the gate flag must give back exactly the mode flag.
    const F m = LcMonitorImpl::AddLcMonBitFlag(F::ebfCoordSDMode, F::ebfShutdownGate);
    EXPECT_TRUE(LcMonitorImpl::_IsCsdsEnabled(m) && LcMonitorImpl::_IsCsdsGateShutdown(m));
    EXPECT_FALSE(LcMonitorImpl::_IsCsdsRunning(m) || LcMonitorImpl::_IsCsdsGatePreShutdown(m));
    EXPECT_EQ(LcMonitorImpl::RemoveLcMonBitFlag(m, F::ebfShutdownGate), F::ebfCoordSDMode);
    EXPECT_EQ(compactName(F::ebfCoordSDRunning), "CoordSDRunning");
    EXPECT_EQ(LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS(), 11000);
}

// ---------------------------------------------------------------------------

class LcMonitorTest : public ::testing::Test {
protected:
    // The sleep hook is static, so it is taken back first, or the next test would inherit it.
    // Identities and cards go last, after the monitor whose records were built from them. Some
    // tests have cleaned up the monitor already, in which case the request here is a repeat.
    void TearDown() override {
        LcMonitorImpl::_SetStepSleepForTests(nullptr);
        mon_->CleanUpByOwnerRequest(kPass);
        hist_->CleanUpByOwnerRequest(kPass);
        for (auto& t : ids_) t->CleanUp();
        for (auto& c : cards_) c->CleanUp();
    }
    // Builds a task identity and keeps it in ids_ for TearDown. An empty name becomes "Task_" plus
    // the ID, so names differ unless a test asks for equal ones.
    std::shared_ptr<TaskIdentity> Identity(std::int64_t tid_, ETaskType type_ = ETaskType::eCoreTask,
                                           std::optional<std::int64_t> thrd_ = std::nullopt,
                                           std::string name_ = "") {
        auto t = std::make_shared<TaskIdentity>(TaskIdentityArgs{
            .taskName_ = name_.empty() ? "Task_" + std::to_string(tid_) : name_,
            .taskID_ = tid_,
            .threadUID_ = thrd_,
            .taskType_ = type_});
        ids_.push_back(t);
        return t;
    }
    std::shared_ptr<TaskExecCard> Card() {
        auto c = std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = 200});
        cards_.push_back(c);
        return c;
    }
    std::shared_ptr<LcTLB> Rec(std::int64_t tid_, bool bXT_ = false, ETaskType type_ = ETaskType::eCoreTask,
                               std::optional<std::int64_t> thrd_ = std::nullopt, std::string name_ = "") {
        // A new identity and a new card are made on every call, even for an ID used before. The
        // result is null when the monitor refuses the record, so the running report below needs
        // its check.
        auto r = mon_->_CreateTLB(task_, Identity(tid_, type_, thrd_, std::move(name_)), Card(), bXT_);
        if (r) Report(r, {.tskState_ = ETaskState::eRunning});  // a task that never reported counts as ended
        return r;
    }
    static void Report(const std::shared_ptr<LcTLB>& r_, const LcDynTLBUpdate& u_) { r_->lcDynamicTLB()->_UpdateDynTLB(u_); }
    // Finds the record again through its task ID rather than through the pointer, as a task would
    // ask for its cease part. r_ must still have its static part and identity, because they are
    // dereferenced unchecked.
    std::shared_ptr<LcCeaseTLB> Cease(const std::shared_ptr<LcTLB>& r_, bool bEnding_ = false) {
        return mon_->_CreateCeaseTLB(*r_->lcStaticTLB()->taskIdentity()->dtaskUID(), md_, bEnding_);
    }

    std::shared_ptr<HCLZ> rs_ = HCLZ::Create();
    std::shared_ptr<LcXStatusHistory> hist_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
    // Uses rs_ and hist_, so it has to stay declared after them: members are initialised in the
    // order of declaration. GoogleTest builds a new fixture for each test, which therefore starts
    // with its own registered monitor.
    std::shared_ptr<LcMonitorImpl> mon_ = LcMonitorImpl::Create(kPass, rs_, hist_);
    // One task object serves all records of a test. Its clean-up count thus covers all of them
    // together, and a hold stops whichever record's query reaches it first.
    std::shared_ptr<FakeTask> task_ = std::make_shared<FakeTask>();
    std::shared_ptr<Mutex> md_ = Mutex::Create();
    std::vector<std::shared_ptr<TaskIdentity>> ids_;
    std::vector<std::shared_ptr<TaskExecCard>> cards_;
};

TEST_F(LcMonitorTest, RecordsDuplicatesAndBadArguments) {
    ReportCapture cap;
    auto r = Rec(1);
    ASSERT_NE(r, nullptr);
    // The second call brings another identity object with the same ID and gets the first record
    // back, so a duplicate is recognised by value and not by address.
    EXPECT_EQ(Rec(1), r);
    EXPECT_EQ(mon_->_numTLBs(), 1u);

    auto bad = std::make_shared<FakeTask>();
    bad->bInvalid = true;
    auto spent = Card();
    // A cleaned-up card is no longer valid and is refused just like a missing argument.
    spent->CleanUp();
    EXPECT_EQ(mon_->_CreateTLB(nullptr, Identity(2), Card(), false), nullptr);
    EXPECT_EQ(mon_->_CreateTLB(bad, Identity(2), Card(), false), nullptr);
    EXPECT_EQ(mon_->_CreateTLB(task_, nullptr, Card(), false), nullptr);
    EXPECT_EQ(mon_->_CreateTLB(task_, Identity(2), spent, false), nullptr);
    EXPECT_EQ(mon_->_numTLBs(), 1u);
    // Bad arguments give null silently; no report is logged for any of the four refusals.
    EXPECT_EQ(cap.Count(), 0u);

    // Through the record class: the monitor is registered.
    auto d = LcDynamicTLB::_CreateTLB(task_, Identity(3), Card(), false);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(mon_->_numTLBs(), 2u);
}

TEST_F(LcMonitorTest, MainRecordAndCeaseParts) {
    EXPECT_EQ(mon_->_mainTLB(), nullptr);
    auto w = Rec(1);
    EXPECT_EQ(mon_->_mainTLB(), nullptr);
    auto root = Rec(2, false, ETaskType::eFwRootTask);
    // A core task does not become the main record; the table reports one only after a root task
    // has been entered.
    EXPECT_EQ(mon_->_mainTLB(), root);

    ReportCapture cap;
    // An unknown task ID and a missing mutex both give null without a report, unlike the invalid
    // cease part further down, which is reported.
    EXPECT_EQ(mon_->_CreateCeaseTLB(99, md_, false), nullptr);
    EXPECT_EQ(mon_->_CreateCeaseTLB(1, nullptr, false), nullptr);
    EXPECT_EQ(cap.Count(), 0u);
    auto c = Cease(w);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(w->lcCeaseTLB(), c);
    EXPECT_EQ(c->ceaseState(), CS::eRFTPrepareCeasing);

    LcCeaseTLB::_SetLcMonitorImpl(nullptr);  // a new cease part cannot be valid
    EXPECT_EQ(Cease(w), nullptr);
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00419});
    // The failed attempt must not have replaced the cease part that the record already had.
    EXPECT_EQ(w->lcCeaseTLB(), c);
    LcCeaseTLB::_SetLcMonitorImpl(mon_);
}

TEST_F(LcMonitorTest, AttachedRule) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
        EXPECT_EQ(mon_->_GetCurrentTLB(), nullptr);
        EXPECT_FALSE(mon_->_isCurThreadAttachedToFW());
        // The thread ID is taken inside the lambda, so it belongs to the thread that also runs the
        // queries, whichever thread the time-limit helper uses.
        auto r = Rec(1, false, ETaskType::eCoreTask, TaskTools::GetCurPyThreadUID());
        EXPECT_EQ(mon_->_GetCurrentTLB(), r);
        EXPECT_TRUE(mon_->_isCurThreadAttachedToFW());
        // The record stays in the table, but an ended task no longer counts as attached; the next
        // report shows that the rule follows the current state.
        Report(r, {.tskState_ = ETaskState::eDone});
        EXPECT_FALSE(mon_->_isCurThreadAttachedToFW());
        Report(r, {.tskState_ = ETaskState::eRunning});
        auto c = Cease(r);
        EXPECT_TRUE(mon_->_isCurThreadAttachedToFW());  // a live cease part of a task that runs
        // Moves the cease part on to its ending state. The task still runs, so the thread remains
        // attached.
        c->UpdateCeaseState(true);
        EXPECT_EQ(c->ceaseState(), CS::eEndingCease);
        EXPECT_TRUE(mon_->_isCurThreadAttachedToFW());
        // Ended, the task holds its thread no more, whatever its cease part says.
        Report(r, {.tskState_ = ETaskState::eDone});
        EXPECT_FALSE(mon_->_isCurThreadAttachedToFW());
        c->HopToNextCeaseState(true);
        EXPECT_EQ(c->ceaseState(), CS::eDeceased);
        EXPECT_FALSE(mon_->_isCurThreadAttachedToFW());
    });
}

// Walks the shut-down state from idle through arming, enabling, a gate and stopping to clean-up,
// for the ways in which arming and the argument of enabling can combine.
TEST_F(LcMonitorTest, CoordinatedShutdownStates) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> arm;
        std::optional<bool> managed;
        std::optional<ELcSDRequest> preset;
        bool wantByMR, wantArmedAfter;
        ELcSDRequest wantPhase;
    };
    // Being managed by MR needs both arming and no objection: armed without an argument gives
    // true, armed with false gives false and also disarms, and true without arming has no effect.
    // A phase set beforehand is kept; otherwise enabling chooses eRPreShutdown.
    const Case cases[] = {
        {"armed, no argument", 50, std::nullopt, std::nullopt, true, true, ELcSDRequest::eRPreShutdown},
        {"armed, false", 50, false, std::nullopt, false, false, ELcSDRequest::eRPreShutdown},
        {"not armed, true", std::nullopt, true, std::nullopt, false, false, ELcSDRequest::eRPreShutdown},
        {"phase set before", std::nullopt, std::nullopt, ELcSDRequest::eRShutdown, false, false,
         ELcSDRequest::eRShutdown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs its own monitor, status object and history, because enabling takes
        // effect once and would spoil the next case.
        auto rs = HCLZ::Create();
        auto h = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
        auto m = LcMonitorImpl::Create(kPass, rs, h);
        EXPECT_TRUE(m->_isCsdsIdle());
        EXPECT_FALSE(m->_isCsdsByMR() || m->_isCsdsEnabled() || m->_isCsdsRunning() || m->_isCsdsManagedByMR() ||
                     m->_isCsdsPreShutdownGateOpened() || m->_isCsdsShutdownGateOpened());
        EXPECT_EQ(m->_hpDivAC(), std::nullopt);
        if (c.arm) {
            m->_ActivateCsdsByMR(c.arm);
            EXPECT_TRUE(m->_isCsdsByMR());
            EXPECT_FALSE(m->_isCsdsIdle());
        }
        if (c.preset) m->_HMDivCD(*c.preset);
        m->_EnableCoordinatedShutdown(c.managed);
        EXPECT_TRUE(m->_isCsdsEnabled() && m->_isCsdsRunning());
        EXPECT_EQ(m->_isCsdsManagedByMR(), c.wantByMR);
        EXPECT_EQ(m->_isCsdsByMR(), c.wantArmedAfter);
        EXPECT_EQ(m->_hpDivAC(), c.wantPhase);
        // The phase and the running mark are passed on to the shared status object and the
        // history, so these must agree with the monitor.
        EXPECT_EQ(rs->_HMLZAK(), c.wantPhase);
        EXPECT_TRUE(rs->_HMLZAH());  // shut-down running
        EXPECT_TRUE(h->IsLcExecutionStateSet(ELcXStatus::eShutdownPhase));

        // Matters most for the case "armed, false": if this second call were taken, the monitor
        // would now be managed by MR.
        m->_EnableCoordinatedShutdown(true);  // enabled already: no change
        EXPECT_EQ(m->_isCsdsManagedByMR(), c.wantByMR);

        m->_OpenCoordinatedGate(F::ebfPreShutdownGate);
        EXPECT_TRUE(m->_isCsdsPreShutdownGateOpened());
        EXPECT_FALSE(m->_isCsdsShutdownGateOpened());
        // Stopping clears the running flag alone; the monitor stays enabled and the opened gate
        // stays open.
        m->_StopCoordinatedShutdown();
        EXPECT_TRUE(m->_isCsdsEnabled());
        EXPECT_FALSE(m->_isCsdsRunning());
        EXPECT_TRUE(m->_isCsdsPreShutdownGateOpened());
        EXPECT_TRUE(rs->_HMLZAJ());
        EXPECT_TRUE(h->IsLcExecutionStateSet(ELcXStatus::eShutdownPassed));
        m->CleanUpByOwnerRequest(kPass);
        // After clean-up every state query answers false, so "not enabled" must not be read as
        // "idle".
        EXPECT_FALSE(m->_isCsdsIdle() || m->_isCsdsEnabled());
        EXPECT_EQ(m->_hpDivAC(), std::nullopt);
        h->CleanUpByOwnerRequest(kPass);
    }
}

// A task's reports under the registered monitor count until coordinated
// shut-down is enabled, and not after, through the later changes of the
// shut-down state.
TEST_F(LcMonitorTest, ReportsCountOnlyUntilShutdownIsEnabled) {
    const auto r = Rec(31);
    ASSERT_NE(r, nullptr);
    const auto td = r->lcDynamicTLB();
    ASSERT_NE(td, nullptr);
    struct Step {
        const char* name;
        std::function<void(LcMonitorImpl&)> act;
        bool bCounted;
    };
    const std::vector<Step> steps = {
        {"idle", [](LcMonitorImpl&) {}, true},
        {"arming", [](LcMonitorImpl& m_) { m_._ActivateCsdsByMR(50); }, true},
        {"enabled", [](LcMonitorImpl& m_) { m_._EnableCoordinatedShutdown(); }, false},
        {"new phase", [](LcMonitorImpl& m_) { m_._HMDivCD(ELcSDRequest::eRShutdown); }, false},
        {"stopped", [](LcMonitorImpl& m_) { m_._StopCoordinatedShutdown(); }, false},
    };
    std::int64_t n = 0;
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        // The steps build on one another in the same monitor, so their order in the table is part
        // of the test.
        st.act(*mon_);
        const auto before = td->xrNumber();
        // n rises even when the report is ignored, so that an accepted report would always show.
        // The reported numbers are 1 to 5, and the stored one goes 1, 2 and then stays 2 from the
        // enabling step on.
        Report(r, {.euRNumber_ = ++n});
        EXPECT_EQ(td->xrNumber(), st.bCounted ? std::optional<std::int64_t>(n) : before);
    }
}

// Every change of the shut-down state counts once and ends a waiter's pause;
// a step that changes nothing does not count.
TEST_F(LcMonitorTest, ShutdownStateChangesEndTheWait) {
    struct Step {
        const char* name;
        std::function<void(LcMonitorImpl&)> act;
        bool bCounts;
    };
    // Each step starts from the state the previous one left. "same phase" changes nothing because
    // enabling has already set eRPreShutdown, and a repeated gate or stop finds its work done.
    // Arming alone is not counted.
    const std::vector<Step> steps = {
        {"arming", [](LcMonitorImpl& m_) { m_._ActivateCsdsByMR(50); }, false},
        {"enabled", [](LcMonitorImpl& m_) { m_._EnableCoordinatedShutdown(); }, true},
        {"enabled again", [](LcMonitorImpl& m_) { m_._EnableCoordinatedShutdown(); }, false},
        {"same phase", [](LcMonitorImpl& m_) { m_._HMDivCD(ELcSDRequest::eRPreShutdown); }, false},
        {"new phase", [](LcMonitorImpl& m_) { m_._HMDivCD(ELcSDRequest::eRShutdown); }, true},
        {"gate", [](LcMonitorImpl& m_) { m_._OpenCoordinatedGate(F::ebfPreShutdownGate); }, true},
        {"same gate", [](LcMonitorImpl& m_) { m_._OpenCoordinatedGate(F::ebfPreShutdownGate); }, false},
        {"stopped", [](LcMonitorImpl& m_) { m_._StopCoordinatedShutdown(); }, true},
        {"stopped again", [](LcMonitorImpl& m_) { m_._StopCoordinatedShutdown(); }, false},
        {"cleaned up", [](LcMonitorImpl& m_) { m_.CleanUpByOwnerRequest(kPass); }, true},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        // Taken before the step, as a waiter must do, so that a change made between reading the
        // count and waiting is not missed.
        const std::uint64_t n = mon_->_csdsChangeCount();
        st.act(*mon_);
        EXPECT_EQ(mon_->_csdsChangeCount(), st.bCounts ? n + 1 : n);
        // Seen already: the wait returns at once; unseen: it times out.
        EXPECT_EQ(mon_->_AwaitCsdsChange(n, 0), st.bCounts);
    }
}

// A waiter with a long span returns when another thread changes the state.
TEST_F(LcMonitorTest, WaiterWokenByAnotherThread) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
        // Read before the thread starts. If the other thread enables shut-down before the wait
        // begins, the count already differs and the wait returns at once.
        const std::uint64_t n = mon_->_csdsChangeCount();
        std::thread t([&] { mon_->_EnableCoordinatedShutdown(); });
        // The span is an hour, so a lost wake-up cannot pass as a time-out; the time limit of 20
        // seconds catches it.
        EXPECT_TRUE(mon_->_AwaitCsdsChange(n, 3600 * 1000));
        t.join();
        EXPECT_TRUE(mon_->_isCsdsEnabled());
    });
}

TEST_F(LcMonitorTest, ArmingPhaseAndStopDueToError) {
    mon_->_ActivateCsdsByMR(50);
    EXPECT_EQ(mon_->_lcMonRunPhaseFreqMS(), 50);
    // Arming without a value goes back to idle but keeps the last frequency, here 50.
    mon_->_ActivateCsdsByMR(std::nullopt);
    EXPECT_TRUE(mon_->_isCsdsIdle());
    EXPECT_EQ(mon_->_lcMonRunPhaseFreqMS(), 50);

    mon_->_StopCoordinatedShutdown();  // not running: nothing
    EXPECT_FALSE(rs_->_HMLZAJ());
    // A phase may be set before shut-down is enabled and reaches the status object immediately.
    mon_->_HMDivCD(ELcSDRequest::eRPreShutdown);
    EXPECT_EQ(rs_->_HMLZAK(), ELcSDRequest::eRPreShutdown);
    mon_->_EnableCoordinatedShutdown();
    // Stopping because of an error still marks the status object, but the history must not record
    // the shut-down as passed.
    mon_->_StopCoordinatedShutdown(true);
    EXPECT_FALSE(mon_->_isCsdsRunning());
    EXPECT_TRUE(rs_->_HMLZAJ());
    EXPECT_FALSE(hist_->IsLcExecutionStateSet(ELcXStatus::eShutdownPassed));
}

TEST_F(LcMonitorTest, UpdateCountsDropsAndCollects) {
    auto root = Rec(1, false, ETaskType::eFwRootTask);
    auto fw1 = Rec(2);
    auto fw2 = Rec(3);
    auto xt = Rec(4, true);
    auto gone = Rec(5);
    for (const auto& r : {root, fw1, fw2, xt}) Report(r, {.tskState_ = ETaskState::eRunning});
    gone->CleanUp();

    TlbSummary sum;
    mon_->_Update(&sum);
    // Four live records give three tasks, since the root task is left out: fw1, fw2 and xt. The
    // total includes X tasks, so xt is in both this figure and numXTasks.
    EXPECT_EQ(sum.numTasks(), 3);
    EXPECT_EQ(sum.numRunningTasks(), 3);
    EXPECT_EQ(sum.numXTasks(), 1);
    EXPECT_EQ(sum.lifeSignAlarmReport(), std::nullopt);
    EXPECT_EQ(mon_->_numTLBs(), 4u);  // the cleaned-up record dropped

    mon_->_Update(&sum);
    EXPECT_EQ(sum.unchangedCounter(), 1);

    Report(xt, {.tskState_ = ETaskState::eDone});
    Report(fw2, {.tskState_ = ETaskState::eDone});
    // Handed over in every cycle; cleaned up in the eleventh sweep after the first.
    for (int i = 1; i <= 12; ++i) {
        // The first round hands the ended tasks over and rounds 2 to 12 are the eleven sweeps that
        // follow, so the clean-up comes at 12.
        mon_->_Update(&sum);
        // Both ended records hold the same task object, which the collector keeps as one item, so
        // the count is 1 and not 2.
        EXPECT_EQ(task_->nCleanUps.load(), i == 12 ? 1 : 0) << i;
    }
    // Only fw1 is left to count: xt and fw2 have ended and the root is not counted.
    EXPECT_EQ(sum.numTasks(), 1);
    EXPECT_EQ(mon_->_numTLBs(), 4u);  // terminated records stay until cleaned up

    Report(fw2, {.bCleanedUp_ = true});
    // The summary is optional. Without one the update still does its work on the table and drops
    // the record that reported itself cleaned up, taking 4 to 3.
    mon_->_Update(nullptr);
    EXPECT_EQ(mon_->_numTLBs(), 3u);

    mon_->_EnableCoordinatedShutdown();
    fw1->CleanUp();
    const auto before = sum.unchangedCounter();
    // Once shut-down is enabled an update does nothing: the summary's counter does not move, and
    // the cleaned-up fw1 stays in the table.
    mon_->_Update(&sum);
    EXPECT_EQ(sum.unchangedCounter(), before);
    EXPECT_EQ(mon_->_numTLBs(), 3u);
}

// The cycle update reads each record outside the data mutex: while it is
// held up in one record, the main record, the table and the alive counter
// still answer (the warden asks them on every pass).
TEST_F(LcMonitorTest, UpdateHeldInARecordLeavesTheTableFree) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(30), [&] {
        auto root = Rec(1, false, ETaskType::eFwRootTask);
        auto xt = Rec(4, true);
        Report(xt, {.tskState_ = ETaskState::eDone});
        task_->Hold();
        std::thread upd([&] {
            TlbSummary sum;
            mon_->_Update(&sum);
        });
        task_->AwaitHeld();
        // The checks up to LetGo must not end the lambda early, hence EXPECT and not ASSERT:
        // leaving while upd is still joinable would terminate the program.
        EXPECT_EQ(mon_->_mainTLB(), root);
        EXPECT_FALSE(mon_->_GetTLBs(false).empty());
        EXPECT_EQ(mon_->_numTLBs(), 2u);
        (void)mon_->_GetAliveCounter();
        task_->LetGo();
        upd.join();
    });
}

// A clean-up landing while a cycle update reads the records outside the data
// mutex takes them out of the table at once but leaves cleaning them up to
// that update, which still reads them.
TEST_F(LcMonitorTest, CleanUpDuringAnUpdateLeavesTheRecordsToIt) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(30), [&] {
        auto root = Rec(1, false, ETaskType::eFwRootTask);
        auto xt = Rec(4, true);
        Report(xt, {.tskState_ = ETaskState::eDone});
        auto run = Rec(5);
        task_->Hold();
        // Declared outside the thread because the update writes to it; it has to live until the
        // join.
        TlbSummary sum;
        std::thread upd([&] { mon_->_Update(&sum); });
        task_->AwaitHeld();
        // Comes after AwaitHeld, so the update is known to be in the middle of its records when
        // the table is emptied.
        mon_->CleanUpByOwnerRequest(kPass);
        EXPECT_EQ(mon_->_numTLBs(), 0u);
        EXPECT_EQ(mon_->_mainTLB(), nullptr);
        EXPECT_TRUE(run->isValid());
        EXPECT_TRUE(xt->isValid());
        task_->LetGo();
        upd.join();
        // The update, once let go, cleans up all records it was left with, running and ended
        // alike.
        for (const auto& r : {root, xt, run}) EXPECT_FALSE(r->isValid());
        // Cleaning up a record does not clean up the task it refers to.
        EXPECT_EQ(task_->nCleanUps.load(), 0);
    });
}

TEST_F(LcMonitorTest, AliveCounterSources) {
    EXPECT_FALSE(mon_->_GetAliveCounter().bCsdsEnabled.has_value());
    auto root = Rec(1, false, ETaskType::eFwRootTask);
    // Reported before shut-down is enabled, because later reports are ignored.
    Report(root, {.euRNumber_ = 7});
    auto a = mon_->_GetAliveCounter();
    // With a main record present the flag has a value, false, whereas without one it was empty;
    // callers have to tell the two apart.
    EXPECT_EQ(a.bCsdsEnabled, false);
    EXPECT_EQ(a.sdPhase, std::nullopt);
    EXPECT_EQ(a.counter, 7);
    mon_->_HMDivCD(ELcSDRequest::eRShutdown);
    EXPECT_EQ(mon_->_GetAliveCounter().sdPhase, ELcSDRequest::eRShutdown);
    mon_->_EnableCoordinatedShutdown();
    // Enabling does not switch the source by itself: the main record has no cease part yet, so its
    // reported number 7 still serves.
    EXPECT_EQ(mon_->_GetAliveCounter().counter, 7);
    auto c = Cease(root);
    (void)c->IncrementCeaseAliveCounter();
    a = mon_->_GetAliveCounter();
    EXPECT_EQ(a.bCsdsEnabled, true);
    // From now on the counter comes from the cease part of the main record.
    EXPECT_EQ(a.counter, c->ceaseAliveCounter());
    mon_->CleanUpByOwnerRequest(kPass);
    EXPECT_FALSE(mon_->_GetAliveCounter().counter.has_value());
}

TEST_F(LcMonitorTest, OwnerCleanUp) {
    auto r = Rec(1);
    auto other = LcMonitorImpl::Create(kPass, rs_, hist_);  // the newer singleton
    // A wrong key is ignored, and the monitor stays valid.
    mon_->CleanUpByOwnerRequest(kPass + 1);
    EXPECT_TRUE(mon_->isValid());
    mon_->CleanUpByOwnerRequest(kPass);
    EXPECT_FALSE(mon_->isValid());
    EXPECT_FALSE(r->isValid());
    // A cleaned-up monitor accepts no new records, and its queries answer null.
    EXPECT_EQ(Rec(2), nullptr);
    EXPECT_EQ(mon_->_GetCurrentTLB(), nullptr);
    EXPECT_EQ(mon_->_mainTLB(), nullptr);
    EXPECT_EQ(LcMonitorImpl::_GetInstance(), other);  // left alone
    // Creation through the record class goes to the registered monitor, which is the newer one, so
    // it works although mon_ is gone.
    EXPECT_NE(LcDynamicTLB::_CreateTLB(task_, Identity(3), Card(), false), nullptr);
    other->CleanUpByOwnerRequest(kPass);
    EXPECT_EQ(LcMonitorImpl::_GetInstance(), nullptr);
    // With no monitor registered any more, the record class returns null.
    EXPECT_EQ(LcDynamicTLB::_CreateTLB(task_, Identity(4), Card(), false), nullptr);
}

// ---------------------------------------------------------------------------
// Cease lists: the step sleep runs a scripted action instead of sleeping.

std::function<void(std::int64_t)>& StepAction() {
    // ScriptedSleep is a plain function and cannot capture anything, so the lambda of the running
    // test reaches it through this static.
    static std::function<void(std::int64_t)> f;
    return f;
}
// The number of sleeps since SetUp; 0 means that the first scan was enough.
std::atomic<std::int64_t> gSteps{0};
void ScriptedSleep(std::int64_t step_, std::int64_t /*spanMS_*/) {
    // Steps are numbered from 0, so an action at step 2 runs in the third sleep and gSteps is then
    // 3.
    ++gSteps;
    if (StepAction()) StepAction()(step_);
}

class LcCeaseListTest : public LcMonitorTest {
protected:
    void SetUp() override {
        // The counter and the action are static and would otherwise carry over from the test
        // before.
        gSteps = 0;
        StepAction() = nullptr;
        LcMonitorImpl::_SetStepSleepForTests(&ScriptedSleep);
    }
    void TearDown() override {
        // The action holds references to locals of the test body, which have gone by now, so it is
        // dropped before anything else runs.
        StepAction() = nullptr;
        LcMonitorTest::TearDown();
    }
};

TEST_F(LcCeaseListTest, NotRunningOrInvalidGivesNone) {
    auto r = Rec(1);
    (void)Cease(r);
    (void)Rec(2);  // pending for ever
    // Shut-down is not running, so both lists are empty optionals and nothing is waited for, even
    // though a matching cease part exists. The step count of 1 checked later comes from the second
    // call alone.
    auto l = mon_->_GetCeaseTLBLists(CS::eRFTPrepareCeasing);
    EXPECT_FALSE(l.fwTasks || l.xTasks);
    mon_->_EnableCoordinatedShutdown();
    bool bHeld = false;
    StepAction() = [&](std::int64_t) {
        bHeld = mon_->_isCeaseListHeld();
        // Stopping inside the step ends the wait: record 2 never gets a cease part, so without
        // this the call would run on to its time-out.
        mon_->_StopCoordinatedShutdown();
    };
    l = mon_->_GetCeaseTLBLists(CS::eRFTPrepareCeasing);
    EXPECT_FALSE(l.fwTasks || l.xTasks);
    EXPECT_EQ(gSteps.load(), 1);
    // Held while it waits for the pending task, no longer once it gave up.
    EXPECT_TRUE(bHeld);
    EXPECT_FALSE(mon_->_isCeaseListHeld());
}

TEST_F(LcCeaseListTest, OneScanSplitsAndSortsNewestFirst) {
    std::vector<std::shared_ptr<LcTLB>> fw;
    for (std::int64_t i = 1; i <= 3; ++i) {
        fw.push_back(Rec(i));
        // Start ticks are microseconds: make each record visibly newer.
        const auto t0 = fw.back()->stopWatch()->startTimeTicksUS();
        while (TimeTools::GetCurTicksUS() == t0) {
        }
    }
    auto xt = Rec(10, true);
    // Its cease part starts as ending and so does not match the requested state. It appears in
    // neither list, but it is not waited for either.
    auto ending = Rec(11);
    mon_->_EnableCoordinatedShutdown();
    for (const auto& r : fw) (void)Cease(r);
    (void)Cease(xt);
    (void)Cease(ending, true);
    auto l = mon_->_GetCeaseTLBLists(CS::eRFTPrepareCeasing);
    EXPECT_EQ(gSteps.load(), 0);
    ASSERT_TRUE(l.fwTasks && l.xTasks);
    EXPECT_EQ(*l.fwTasks, (std::vector{fw[2]->lcCeaseTLB(), fw[1]->lcCeaseTLB(), fw[0]->lcCeaseTLB()}));
    EXPECT_EQ(*l.xTasks, std::vector{xt->lcCeaseTLB()});
    // The second argument chooses the order, newest first by default and oldest first with false.
    l = mon_->_GetCeaseTLBLists(CS::eRFTPrepareCeasing, false);
    EXPECT_EQ(*l.fwTasks, (std::vector{fw[0]->lcCeaseTLB(), fw[1]->lcCeaseTLB(), fw[2]->lcCeaseTLB()}));
}

TEST_F(LcCeaseListTest, NoRecordGivesNone) {
    mon_->_EnableCoordinatedShutdown();
    auto l = mon_->_GetCeaseTLBLists(CS::eRFTPrepareCeasing);
    // An empty table gives no lists at all rather than empty ones, and without a wait.
    EXPECT_FALSE(l.fwTasks || l.xTasks);
    EXPECT_EQ(gSteps.load(), 0);
}

TEST_F(LcCeaseListTest, LateArrivalAndMainRecordCounter) {
    auto root = Rec(1, false, ETaskType::eFwRootTask);
    auto late = Rec(2);
    mon_->_ActivateCsdsByMR(50);
    mon_->_EnableCoordinatedShutdown();
    auto rc = Cease(root);
    StepAction() = [&](std::int64_t step_) {
        if (step_ == 2) (void)Cease(late);
    };
    auto l = mon_->_GetCeaseTLBLists(CS::eRFTPrepareCeasing);
    // Steps 0 and 1 find record 2 pending, step 2 gives it a cease part, and the scan after that
    // finds nothing missing: three sleeps.
    EXPECT_EQ(gSteps.load(), 3);
    ASSERT_TRUE(l.fwTasks);
    // The main record belongs to the framework tasks and is listed with the late one.
    EXPECT_EQ(l.fwTasks->size(), 2u);
    EXPECT_EQ(rc->ceaseAliveCounter(), 3);  // one per step
}

TEST_F(LcCeaseListTest, PendingTaskThatEndsOrTwoOfOneName) {
    auto a = Rec(1, false, ETaskType::eCoreTask, std::nullopt, "Same");
    auto b = Rec(2, false, ETaskType::eCoreTask, std::nullopt, "Same");
    auto c = Rec(3);
    mon_->_EnableCoordinatedShutdown();
    (void)Cease(a);  // b is still pending although its namesake has arrived
    int nHeld = 0;
    StepAction() = [&](std::int64_t step_) {
        if (mon_->_isCeaseListHeld()) ++nHeld;
        if (step_ == 1) c->CleanUp();  // gone while pending
        if (step_ == 3) (void)Cease(b);
    };
    auto l = mon_->_GetCeaseTLBLists(CS::eRFTPrepareCeasing, false);
    // c stops being waited for when it is cleaned up at step 1, and b arrives at step 3, so the
    // wait ends after steps 0 to 3. Matching by name would have ended it after step 1, since a
    // already has a cease part.
    EXPECT_EQ(gSteps.load(), 4);
    EXPECT_EQ(nHeld, 4);
    EXPECT_FALSE(mon_->_isCeaseListHeld());
    ASSERT_TRUE(l.fwTasks);
    EXPECT_EQ(*l.fwTasks, (std::vector{a->lcCeaseTLB(), b->lcCeaseTLB()}));
}

TEST_F(LcCeaseListTest, TimeOutInReleaseMode) {
    auto done = Rec(1);
    auto slow = Rec(2);
    auto never = Rec(3);
    mon_->_EnableCoordinatedShutdown();
    (void)Cease(done);
    StepAction() = [&](std::int64_t step_) {
        // Steps run from 0 to 549, so this is the last one; that slow is still listed proves that
        // one more scan follows the last sleep.
        if (step_ == 549) (void)Cease(slow);  // in time for the last scan
    };
    ReportCapture cap;
    auto l = mon_->_GetCeaseTLBLists(CS::eRFTPrepareCeasing, false);
    // The record never stays pending and uses up the whole wait. The tasks that did arrive are
    // still returned instead of nothing.
    EXPECT_EQ(gSteps.load(), 550);
    ASSERT_TRUE(l.fwTasks);
    EXPECT_EQ(*l.fwTasks, (std::vector{done->lcCeaseTLB(), slow->lcCeaseTLB()}));
    if (vlogapi::IsReleaseModeEnabled()) {
        // ASSERT, because the next line reads the first record and needs it to exist. Outside
        // release mode the time-out is not reported.
        ASSERT_EQ(cap.Count("LogUrgentWarning"), 1u);
        EXPECT_EQ(cap.Records()[0].msg, FmtTxt(EFwTxtID::eLogMsg_LcMonitorImpl_TID_003, 1));
    } else {
        EXPECT_EQ(cap.Count(), 0u);
    }
    // Timing out does not create a cease part for the missing task.
    EXPECT_EQ(never->lcCeaseTLB(), nullptr);
}

// ---------------------------------------------------------------------------

TEST(LcMonitorThreads, RecordsWhileUpdatingAndCleaningUp) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [] {
        // Each round builds a fresh monitor, status and history, so nothing carries over between
        // rounds.
        for (int round = 0; round < 20; ++round) {
            auto rs = HCLZ::Create();
            auto h = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
            auto mon = LcMonitorImpl::Create(kPass, rs, h);
            auto task = std::make_shared<FakeTask>();
            std::atomic<bool> bStop{false};
            std::vector<std::thread> ts;
            for (int k = 0; k < 3; ++k) {
                // k is copied because the loop variable changes while the thread runs. The other
                // captures are references, so all threads must be joined before the round ends.
                ts.emplace_back([&, k] {
                    std::vector<std::shared_ptr<TaskIdentity>> ids;
                    std::vector<std::shared_ptr<TaskExecCard>> cards;
                    for (int i = 0; i < 40 && !bStop.load(); ++i) {
                        ids.push_back(std::make_shared<TaskIdentity>(TaskIdentityArgs{
                            .taskName_ = "T", .taskID_ = k * 1000 + i, .taskType_ = ETaskType::eCoreTask}));
                        cards.push_back(std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = 200}));
                        // Null is a normal result here: once the monitor has been cleaned up,
                        // later records are refused. IDs do not collide, since i stays below 40
                        // and k moves them by 1000, giving for instance 2039 as the largest.
                        if (auto d = LcDynamicTLB::_CreateTLB(task, ids.back(), cards.back(), i % 2 == 0)) {
                            d->_UpdateDynTLB({.tskState_ = i % 3 == 0 ? ETaskState::eDone : ETaskState::eRunning});
                            // Some records report themselves cleaned up, so the concurrent update
                            // has records to drop while others are being added.
                            if (i % 5 == 0) d->_UpdateDynTLB({.bCleanedUp_ = true});
                            (void)d->_CreateCeaseTLB(Mutex::Create(), false);
                        }
                    }
                    for (auto& t : ids) t->CleanUp();
                    for (auto& c : cards) c->CleanUp();
                });
            }
            std::thread upd([&] {
                TlbSummary sum;
                while (!bStop.load()) {
                    mon->_Update(&sum);
                    (void)mon->_GetAliveCounter();
                    (void)mon->_GetCurrentTLB();
                }
            });
            // Waits until the table has ten records, so the clean-up has something to clear.
            while (mon->_numTLBs() < 10 && mon->isValid()) {
                std::this_thread::yield();
            }
            // Comes before bStop on purpose: the writers and the update may still be at work when
            // the table is emptied.
            mon->CleanUpByOwnerRequest(kPass);
            bStop.store(true);
            for (auto& t : ts) t.join();
            upd.join();
            // Checked after the joins, so it also shows that no writer got a record in after the
            // clean-up.
            EXPECT_EQ(mon->_numTLBs(), 0u);
            h->CleanUpByOwnerRequest(kPass);
        }
    });
}

}  // namespace
}  // namespace trte
