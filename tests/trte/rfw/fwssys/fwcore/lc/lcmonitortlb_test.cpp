/*
 * Exercises the life-cycle records kept per task: a static part, a dynamic part fed by task
 * reports, an optional cease part for coordinated shut-down, and the LcTLB that ties them
 * together. Two plain tests cover the state and gate enums; the fixture tests register a
 * FakeMonitor, create records through it and compare what they answer before and after reports,
 * hops and clean-up. The registered monitor is shared static state, so a test that swaps it puts
 * the fixture's one back before relying on it again. The threaded tests run under a time limit, so
 * that a deadlock ends as a failure.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "support/lctestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifcoretask.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using S = ELcCeaseTLBState;
using G = ELcCeaseGateFlag;

// Exactly one predicate holds for each state in the table. _isCeasing is the only one that covers
// two states, ePreShutdownPhase and eShutdownPhase; eEndingCease does not count as ceasing,
// although its name suggests it.
TEST(LcCeaseTLBState, Predicates) {
    struct Case {
        S s;
        bool none, prepare, enter, ceasing, deceased, ending;
    };
    const Case cases[] = {
        {S::eNone, true, false, false, false, false, false},
        {S::eEndingCease, false, false, false, false, false, true},
        {S::eRFTPrepareCeasing, false, true, false, false, false, false},
        {S::eEnterCeasing, false, false, true, false, false, false},
        {S::ePreShutdownPhase, false, false, false, true, false, false},
        {S::eShutdownPhase, false, false, false, true, false, false},
        {S::eDeceased, false, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(compactName(c.s));
        EXPECT_EQ(_isNone(c.s), c.none);
        EXPECT_EQ(_isPrepareCeasing(c.s), c.prepare);
        EXPECT_EQ(_isEnterCeasing(c.s), c.enter);
        EXPECT_EQ(_isCeasing(c.s), c.ceasing);
        EXPECT_EQ(_isDeceased(c.s), c.deceased);
        EXPECT_EQ(_isEndingCease(c.s), c.ending);
    }
    // The numeric order of the states matters: eShutdownPhase plus one is eDeceased and
    // eRFTPrepareCeasing plus one is eEnterCeasing. These are also the last and the first change
    // of state on the normal path in CeaseHops, so inserting a value between them breaks this
    // check.
    EXPECT_EQ(fwenum::FromValue<S>(static_cast<std::int64_t>(S::eShutdownPhase) + 1), S::eDeceased);
    EXPECT_EQ(fwenum::FromValue<S>(static_cast<std::int64_t>(S::eRFTPrepareCeasing) + 1), S::eEnterCeasing);
    EXPECT_EQ(compactName(S::eDeceased), "Deceased");
    EXPECT_EQ(compactName(S::eRFTPrepareCeasing), "RFTPrepareCeasing");
}

// Two families of queries differ by more than a capital letter. _isCeasingGate asks whether the
// value is exactly that one flag, while _IsCeasingGateSet tests the bit. For m3 (ceasing and
// pre-shut-down) the first is false and the second true.
TEST(LcCeaseGateFlag, MemberQueriesAndBitTests) {
    using namespace lcceasegate;
    const G m3 = G::ebfCeasingGate | G::ebfPreShutdownGate;
    const G m7 = m3 | G::ebfShutdownGate;
    struct Case {
        const char* name;
        G g;
        bool isCeasing, isPre, ceasingSet, preSet, shutdownSet;
    };
    const Case cases[] = {
        {"none", G::ebfNone, false, false, false, false, false},
        {"ceasing", G::ebfCeasingGate, true, false, true, false, false},
        {"pre", G::ebfPreShutdownGate, false, true, false, true, false},
        {"3", m3, false, false, true, true, false},
        {"7", m7, false, false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_isCeasingGate(c.g), c.isCeasing);
        EXPECT_EQ(_isPreShutdownGate(c.g), c.isPre);
        EXPECT_EQ(_IsCeasingGateSet(c.g), c.ceasingSet);
        EXPECT_EQ(_IsPreShutdownGateSet(c.g), c.preSet);
        EXPECT_EQ(_IsShutdownGateSet(c.g), c.shutdownSet);
    }
    EXPECT_TRUE(_isNone(G::ebfNone));
    // Adding a flag is a bitwise union, not a sum: adding the ceasing flag to itself gives the
    // ceasing flag again, so a gate may be opened twice without disturbing its neighbours.
    EXPECT_EQ(AddLcCeaseGateFlag(G::ebfCeasingGate, G::ebfCeasingGate), G::ebfCeasingGate);
    EXPECT_EQ(AddLcCeaseGateFlag(G::ebfNone, G::ebfShutdownGate), G::ebfShutdownGate);
    EXPECT_EQ(AddLcCeaseGateFlag(m3, G::ebfShutdownGate), m7);
    EXPECT_EQ(compactName(G::ebfPreShutdownGate), "PreShutdownGate");
    EXPECT_EQ(compactName(G::ebfNone), "None");
    // A combined value is named by joining its flags with a bar, with the ebf prefix dropped from
    // each part.
    EXPECT_EQ(compactName(m3), "CeasingGate|PreShutdownGate");
}

// ---------------------------------------------------------------------------
// Task records
// ---------------------------------------------------------------------------

using namespace std::chrono_literals;
using C = EFwErrorCode;
using St = ETaskState;

// A monitor that keeps its records in a table, as the real one does.
struct FakeMonitor : ILcMonitorImplView {
    // Atomic because reporting threads consult the monitor while the test's main flow continues.
    // The table, the phase and the call counter are plain members, so they must stay with the
    // thread that runs the test body.
    std::atomic<bool> bValid{true}, bDummy{false}, bEnabled{false}, bRunning{false}, bGate{false};
    std::optional<ELcSDRequest> phase;
    std::map<std::int64_t, std::shared_ptr<LcTLB>> table;
    // Lets a test tell a request that was refused before it reached the monitor from one the
    // monitor itself turned down.
    int nCeaseCalls = 0;

    bool isValid() const override { return bValid; }
    bool _isDummyMonitor() const override { return bDummy; }
    bool _isCsdsEnabled() const override { return bEnabled; }
    bool _isCsdsRunning() const override { return bRunning; }
    bool _isCsdsShutdownGateOpened() const override { return bGate; }
    std::optional<ELcSDRequest> _hpDivAC() const override { return phase; }
    // Get-or-create keyed by the task's id. An identity without an id yields nullptr, a known id
    // yields the existing record whatever identity and card come with the call, and only a valid
    // new record enters the table.
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& taskInst_,
                                      const std::shared_ptr<TaskIdentity>& ti_,
                                      const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_) override {
        const auto tid = ti_ ? ti_->dtaskUID() : std::nullopt;
        if (!tid) return nullptr;
        if (auto it = table.find(*tid); it != table.end()) return it->second;
        auto r = std::make_shared<LcTLB>(taskInst_, ti_, xc_, bXTask_);
        // A record that failed to build is cleaned up here and never stored, so a later call with
        // the same id starts afresh instead of finding a dead entry.
        if (!r->isValid()) {
            r->CleanUp();
            return nullptr;
        }
        table[*tid] = r;
        return r;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t tskID_, const std::shared_ptr<Mutex>& md_,
                                                bool bEnding_) override {
        // Counted before the lookup, so a request for an unknown task is counted too.
        ++nCeaseCalls;
        auto it = table.find(tskID_);
        if (it == table.end()) return nullptr;
        auto c = std::make_shared<LcCeaseTLB>(it->second->lcStaticTLB(), md_, bEnding_);
        // The cease record shares the static part of the stored record and is attached to it
        // before being returned, which is what lets LifeCycleRecord read the cease counter through
        // the LcTLB.
        it->second->_SetCeaseTLB(c);
        return c;
    }
};

// Registers a fresh FakeMonitor for each test and keeps hold of the identities and cards it hands
// out. Records work on copies of these, so cleaning a record does not clean the originals and the
// fixture has to do that itself.
class LcTaskRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::SetLcMonitorTables(mon_);
    }
    void TearDown() override {
        // Records go first, while the monitor tables are still set. Some were already cleaned by
        // their test, for example all those of ReportsAgainstCleanUp, so CleanUp has to tolerate a
        // second call.
        for (auto& [tid, r] : mon_->table) r->CleanUp();
        testsupport::ClearLcMonitorTables();
        for (auto& t : ids_) t->CleanUp();
        for (auto& c : cards_) c->CleanUp();
    }
    // The name is Worker_7 whatever id is passed, so the id, not the name, tells two tasks apart
    // in these tests.
    std::shared_ptr<TaskIdentity> Identity(std::int64_t tid_ = 7) {
        auto t = std::make_shared<TaskIdentity>(
            TaskIdentityArgs{.taskName_ = "Worker_7", .taskID_ = tid_, .taskType_ = ETaskType::eCoreTask});
        ids_.push_back(t);
        return t;
    }
    std::shared_ptr<TaskExecCard> Card(std::int64_t freqMS_ = 200) {
        auto c = std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = freqMS_});
        cards_.push_back(c);
        return c;
    }
    // Builds a new identity and a new card on each call. Two calls with the same id therefore
    // return the same record only because the monitor finds it by id; the second card has no
    // effect then.
    std::shared_ptr<LcDynamicTLB> Create(std::int64_t tid_ = 7, std::int64_t freqMS_ = 200) {
        return LcDynamicTLB::_CreateTLB(task_, Identity(tid_), Card(freqMS_), false);
    }
    std::shared_ptr<FakeMonitor> mon_ = std::make_shared<FakeMonitor>();
    std::shared_ptr<ICoreTask> task_ = std::make_shared<ICoreTask>();
    std::vector<std::shared_ptr<TaskIdentity>> ids_;
    std::vector<std::shared_ptr<TaskExecCard>> cards_;
};

// The arrays trace six updates. An update that is not flagged as changed raises the toggle counter
// by one; a changed one resets it to 0. The first overrun, from 0 to 5, switches the alarm on
// without being flagged as changed, whereas 5 to 7 and 7 to 0 are flagged, so the counter runs 1,
// 2, 3, 0, 0, 1.
TEST(TlbAlarmStatus, UpdatesAndCleanUp) {
    TlbAlarmStatus as;
    EXPECT_FALSE(as._isLSAlarmON());
    EXPECT_TRUE(as._isLSAlarmOFF());
    EXPECT_FALSE(as._isLSAlarmChanged());
    EXPECT_EQ(as._lsAlarmCounter(), 0);
    EXPECT_EQ(as._lsAlarmToggleCounter(), 0);
    const std::int64_t overruns[] = {0, 5, 5, 7, 0, 0};
    const bool changed[] = {false, false, false, true, true, false};
    const std::int64_t toggles[] = {1, 2, 3, 0, 0, 1};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        as._UpdateLSA(i, overruns[i]);
        EXPECT_EQ(as._isLSAlarmChanged(), changed[i]);
        EXPECT_EQ(as._lsAlarmToggleCounter(), toggles[i]);
        EXPECT_EQ(as._isLSAlarmON(), overruns[i] > 0);
        EXPECT_EQ(as._lsAlarmCounter(), i);
    }
    as.CleanUp();
    EXPECT_FALSE(as._isLSAlarmON());
    // After clean-up both ON and OFF answer false, so OFF is not simply the negation of ON and
    // callers cannot derive one from the other.
    EXPECT_FALSE(as._isLSAlarmOFF());
    EXPECT_FALSE(as._isLSAlarmChanged());
    EXPECT_EQ(as._lsAlarmCounter(), std::nullopt);
    EXPECT_EQ(as._lsAlarmToggleCounter(), std::nullopt);
}

// The static record owns private copies of identity and card. The pointer comparisons prove the
// copying, and the clean-up below shows the ownership: the copy dies with the record while the
// caller's identity stays valid.
TEST_F(LcTaskRecordsTest, StaticRecord) {
    auto ti = Identity();
    auto xc = Card();
    LcStaticTLB st(ti, xc, true);
    ASSERT_TRUE(st.isValid());
    EXPECT_TRUE(st.isXTaskTLB());
    auto copy = st.taskIdentity();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, ti);
    EXPECT_EQ(copy->dtaskUID(), 7);
    EXPECT_NE(st.xCard(), xc);
    EXPECT_EQ(st.ToString(), "LcStaticTLB(Worker_7)");
    st.CleanUp();
    EXPECT_FALSE(st.isValid());
    EXPECT_FALSE(copy->isValid());  // the copy was cleaned up, the original not
    EXPECT_TRUE(ti->isValid());
    EXPECT_EQ(st.ToString(), "");

    auto bad = Identity();
    bad->CleanUp();
    // Has to exist before the constructor runs, since the error is reported during construction.
    vlogapi::ReportCapture cap;
    LcStaticTLB invalid(bad, xc, false);
    EXPECT_TRUE(cap.Has(C::VFE_00420));
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.taskIdentity(), nullptr);
    // Construction is all or nothing: the card passed in was fine, yet no copy of it is kept once
    // the identity is rejected.
    EXPECT_EQ(invalid.xCard(), nullptr);
}

TEST_F(LcTaskRecordsTest, DynamicRecordReports) {
    auto td = Create();
    ASSERT_NE(td, nullptr);
    // The second call brings a different identity object with the same id 7.
    EXPECT_EQ(Create(), td);  // same task: same record
    EXPECT_TRUE(td->isValid());
    EXPECT_FALSE(td->_isDummyTLB());
    EXPECT_FALSE(td->isRunning());
    // A task that has reported no state counts as terminated, so isTerminated alone does not prove
    // that it ever ran; LifeCycleRecord checks isTerminatedAfterStart for that.
    EXPECT_TRUE(td->isTerminated());
    EXPECT_EQ(td->ToString(), "LcDynamicTLB(Worker_7, state=None)");

    const auto t0 = td->updateTime();
    // A report without any field still refreshes the update time but leaves the unset values
    // unset.
    td->_UpdateDynTLB();
    ASSERT_TRUE(td->updateTime());
    EXPECT_GE(*td->updateTime(), *t0);
    EXPECT_EQ(td->xrNumber(), std::nullopt);
    EXPECT_EQ(td->taskStatus(), std::nullopt);

    // Reports are merged field by field: the second one carries only a state, and the run number 3
    // and the phase of the first survive it.
    td->_UpdateDynTLB({.euRNumber_ = 3, .xphaseID_ = ETaskXPhaseID::eRblProcExtMsg});
    td->_UpdateDynTLB({.tskState_ = St::eRunning});
    EXPECT_EQ(td->xrNumber(), 3);
    EXPECT_EQ(td->taskXPhase(), ETaskXPhaseID::eRblProcExtMsg);
    EXPECT_TRUE(td->isRunning());
    EXPECT_FALSE(td->isTerminated());
    EXPECT_EQ(td->ToString(), "LcDynamicTLB(Worker_7, state=eRunning)");

    // Coordinated shut-down enabled: reports change nothing but a task's end,
    // which the cease lists wait for.
    mon_->bEnabled = true;
    const auto t1 = td->updateTime();
    td->_UpdateDynTLB({.euRNumber_ = 4, .tskState_ = St::eProcessingStopped});
    // eProcessingStopped is not taken as the task's end, so this report is dropped as a whole.
    // With eDone below, the state alone gets through: the run number stays 3 and the time is not
    // refreshed.
    EXPECT_EQ(td->xrNumber(), 3);
    EXPECT_EQ(td->taskStatus(), St::eRunning);
    EXPECT_EQ(td->updateTime(), t1);
    EXPECT_TRUE(td->_isCsdsEnabled());
    td->_UpdateDynTLB({.euRNumber_ = 4, .tskState_ = St::eDone});
    EXPECT_EQ(td->xrNumber(), 3);
    EXPECT_TRUE(td->isTerminated());
    EXPECT_EQ(td->updateTime(), t1);
    mon_->bEnabled = false;
    // Puts the state back to running, so that the answers after the monitor is removed can be told
    // from a task that really ended.
    td->_UpdateDynTLB({.tskState_ = St::eRunning});

    // Reported clean: later reports are ignored, no cease record is asked for.
    td->_UpdateDynTLB({.bCleanedUp_ = true});
    EXPECT_TRUE(td->isCleanedUp());
    const auto t2 = td->updateTime();
    td->_UpdateDynTLB({.euRNumber_ = 5});
    EXPECT_EQ(td->xrNumber(), 3);
    EXPECT_EQ(td->updateTime(), t2);
    EXPECT_EQ(td->_CreateCeaseTLB(Mutex::Create(), false), nullptr);
    // The nullptr above comes from the record itself: the monitor was never asked.
    EXPECT_EQ(mon_->nCeaseCalls, 0);

    // No monitor: invalid, stored values kept.
    LcDynamicTLB::_SetLcMonitorImpl(nullptr);
    EXPECT_FALSE(td->isValid());
    EXPECT_TRUE(td->isCleanedUp());
    // The derived answers turn to those of a dead record although the stored state is still
    // eRunning. The plain getters below keep returning the last stored values, so they must not be
    // used to judge whether the task is alive.
    EXPECT_FALSE(td->isRunning());
    EXPECT_TRUE(td->isTerminated());
    EXPECT_EQ(td->ToString(), "");
    EXPECT_EQ(td->xrNumber(), 3);
    EXPECT_EQ(td->taskStatus(), St::eRunning);
    EXPECT_EQ(Create(8), nullptr);
    EXPECT_EQ(td->_lcMonitor(), nullptr);
    LcDynamicTLB::_SetLcMonitorImpl(mon_);
    EXPECT_EQ(td->_lcMonitor(), mon_);

    // Clean-up leaves the static part to its owner.
    auto tst = td->lcStaticTLB();
    td->CleanUp();
    EXPECT_FALSE(td->isValid());
    EXPECT_TRUE(tst->isValid());
    EXPECT_EQ(td->updateTime(), std::nullopt);
}

// Inside a share the updates keep the first one's time; a pause (a callback)
// reads the clock for its own updates and makes the next one read it again;
// shares nest, and outside them each update reads the clock.
TEST_F(LcTaskRecordsTest, UpdatesShareOneClockReadUntilAPause) {
    testsupport::RunWithTimeLimit(20s, [&] {
        auto td = Create();
        ASSERT_NE(td, nullptr);
        const auto us = [&td] {
            return std::chrono::duration_cast<std::chrono::microseconds>(td->updateTime()->time_since_epoch()).count();
        };
        // Until the clock has moved past the last update's time.
        const auto waitPast = [&us] {
            const auto t = us();
            while (TimeTools::GetCurTicksUS() <= t) std::this_thread::yield();
        };
        std::int64_t t1 = 0;
        {
            const LcDynamicTLB::StampShare share;
            td->_UpdateDynTLB({.euRNumber_ = 1});
            t1 = us();
            waitPast();
            td->_UpdateDynTLB({.xphaseID_ = ETaskXPhaseID::eRblProcExtMsg});
            EXPECT_EQ(us(), t1);
            EXPECT_EQ(td->taskXPhase(), ETaskXPhaseID::eRblProcExtMsg);
            std::int64_t t2 = 0;
            {
                // Destroyed at the end of this block, after the inner share, because locals go in
                // reverse order. The outer share is then in force again, but with its old time
                // dropped.
                const LcDynamicTLB::StampPause pause;
                td->_UpdateDynTLB({.euRNumber_ = 2});
                t2 = us();
                EXPECT_GT(t2, t1);
                waitPast();
                td->_UpdateDynTLB({.euRNumber_ = 3});
                EXPECT_GT(us(), t2);
                // A batch inside the callback shares a read of its own.
                const LcDynamicTLB::StampShare inner;
                waitPast();
                td->_UpdateDynTLB({.euRNumber_ = 4});
                // The inner share does not inherit a time: its first update reads the clock, and
                // the next one, made after the clock moved on, repeats that value.
                t2 = us();
                waitPast();
                td->_UpdateDynTLB({.euRNumber_ = 5});
                EXPECT_EQ(us(), t2);
            }
            waitPast();
            td->_UpdateDynTLB({.euRNumber_ = 6});
            const auto t3 = us();
            // Update 6 is the first after the pause and reads the clock anew; update 7 then shares
            // that time, which shows the outer share still works.
            EXPECT_GT(t3, t2);
            waitPast();
            td->_UpdateDynTLB({.euRNumber_ = 7});
            EXPECT_EQ(us(), t3);
            t1 = t3;
        }
        // The outer share has ended here, so update 8 must carry a time later than the one that
        // updates 6 and 7 had in common.
        waitPast();
        td->_UpdateDynTLB({.euRNumber_ = 8});
        EXPECT_GT(us(), t1);
        EXPECT_EQ(td->xrNumber(), 8);
    });
}

// A report asks the monitor registered at that moment, whichever monitor the
// record was made under.
TEST_F(LcTaskRecordsTest, ReportsFollowTheRegisteredMonitor) {
    auto td = Create();
    ASSERT_NE(td, nullptr);
    auto other = std::make_shared<FakeMonitor>();
    struct Case {
        const char* name;
        bool bOther;  // the other monitor registered, else the record's own
        bool bNone;   // no monitor registered
        bool bOwnEnabled, bOtherEnabled;
        bool bRecorded;
    };
    // The run number rises by one per row, recorded or not. The record therefore holds 1, 1, 3, 3,
    // 3 and 6 after the six rows. The last row enables shut-down on the monitor that is not
    // registered, to show that it is not consulted.
    const Case cases[] = {
        {"own", false, false, false, false, true},
        {"own, shut-down enabled", false, false, true, false, false},
        {"other, own shut-down enabled", true, false, true, false, true},
        {"other, its shut-down enabled", true, false, false, true, false},
        {"none", false, true, false, false, false},
        {"own again", false, false, false, true, true},
    };
    std::int64_t xrn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mon_->bEnabled = c.bOwnEnabled;
        other->bEnabled = c.bOtherEnabled;
        LcDynamicTLB::_SetLcMonitorImpl(c.bNone ? nullptr
                                        : c.bOther ? std::shared_ptr<ILcMonitorImplView>(other)
                                                   : std::shared_ptr<ILcMonitorImplView>(mon_));
        // Read after the monitor switch but before the report, so a dropped report is checked
        // against the value that really preceded it.
        const auto before = td->xrNumber();
        td->_UpdateDynTLB({.euRNumber_ = ++xrn});
        EXPECT_EQ(td->xrNumber(), c.bRecorded ? std::optional<std::int64_t>(xrn) : before);
    }
    mon_->bEnabled = false;
    LcDynamicTLB::_SetLcMonitorImpl(mon_);
}

// Reports while the monitor a record was made under goes away (each released
// right after it leaves) and others come and go: a report never reaches a
// monitor that is gone.
TEST_F(LcTaskRecordsTest, ReportsAgainstMonitorChanges) {
    testsupport::RunWithTimeLimit(60s, [&] {
        for (int round = 0; round < 50; ++round) {
            auto made = std::make_shared<FakeMonitor>();
            LcDynamicTLB::_SetLcMonitorImpl(made);
            auto td = LcDynamicTLB::_CreateTLB(task_, Identity(200 + round), Card(), false);
            ASSERT_NE(td, nullptr);
            // Moving the table out keeps the records alive once the monitor is released below.
            // They are no longer in a table that TearDown walks, so the end of the round cleans
            // them up itself.
            auto kept = std::move(made->table);  // the records outlive their monitor
            std::atomic<bool> bDone{false};
            std::atomic<int> n{0};
            std::thread reporter([&] {
                // Runs until told to stop and for at least 20 reports, so a round in which the
                // main flow finishes early still has reports to show.
                for (std::int64_t i = 1; !bDone.load() || n.load() < 20; ++i) {
                    td->_UpdateDynTLB({.euRNumber_ = i});
                    ++n;
                }
            });
            while (n.load() < 5) std::this_thread::yield();
            // At least five reports have gone through by now, so the monitor is replaced and
            // released while the reporter is in full swing.
            LcDynamicTLB::_SetLcMonitorImpl(mon_);
            made.reset();
            for (int i = 0; i < 5; ++i) {
                auto other = std::make_shared<FakeMonitor>();
                other->bEnabled = (i % 2) == 0;
                LcDynamicTLB::_SetLcMonitorImpl(other);
                // Gives up the test's own reference while the monitor is still registered, so
                // nothing in the test keeps it alive when the next line replaces it.
                other.reset();
                // For i equal to 0 and 3 no monitor is registered for a while, so the reporter
                // also meets the empty case.
                LcDynamicTLB::_SetLcMonitorImpl(i % 3 == 0 ? nullptr : mon_);
            }
            bDone = true;
            reporter.join();
            // Under the fixture's monitor (not in shut-down) a report counts.
            LcDynamicTLB::_SetLcMonitorImpl(mon_);
            // One above the last recorded number, whichever report that was, so the check cannot
            // pass on a value left over from the reporter.
            const auto last = td->xrNumber().value_or(0);
            td->_UpdateDynTLB({.euRNumber_ = last + 1});
            EXPECT_EQ(td->xrNumber(), last + 1);
            for (auto& [tid, r] : kept) r->CleanUp();
        }
    });
}

// The dummy is a single shared record that looks finished from the start: invalid, cleaned up and
// terminated. Reports to it are swallowed, and creating it again keeps the existing one.
TEST_F(LcTaskRecordsTest, DummyRecord) {
    auto d = LcDynamicTLB::_GetDummyTLB();
    ASSERT_NE(d, nullptr);
    LcDummyDynamicTLB::_CreateDummyTLB();
    EXPECT_EQ(LcDynamicTLB::_GetDummyTLB(), d);
    EXPECT_TRUE(d->_isDummyTLB());
    EXPECT_FALSE(d->isValid());
    EXPECT_TRUE(d->isCleanedUp());
    EXPECT_FALSE(d->isRunning());
    EXPECT_TRUE(d->isTerminated());
    EXPECT_FALSE(d->_isCsdsEnabled());
    EXPECT_FALSE(d->_isCsdsRunning());
    EXPECT_EQ(d->ToString(), "");
    EXPECT_EQ(d->_CreateCeaseTLB(Mutex::Create(), false), nullptr);
    d->_UpdateDynTLB({.euRNumber_ = 1});
    EXPECT_EQ(d->xrNumber(), std::nullopt);

    mon_->bDummy = true;
    // With a dummy monitor registered, creation hands out the shared dummy instead of a record for
    // task 7.
    EXPECT_EQ(Create(), d);
    mon_->bDummy = false;

    LcDummyDynamicTLB::_CleanUpDummyTLB();
    // The getter does not build a dummy on demand; after the clean-up it returns nullptr. The old
    // pointer remains usable but no longer identifies itself as the dummy.
    EXPECT_EQ(LcDynamicTLB::_GetDummyTLB(), nullptr);
    EXPECT_FALSE(d->_isDummyTLB());
    LcDummyDynamicTLB::_CleanUpDummyTLB();  // none: nothing
    auto td = Create();
    EXPECT_FALSE(td->_isDummyTLB());
}

// Each case starts a cease record and hops it along. The normal path takes four hops to eDeceased,
// and a fifth stays there. A hop with the ending flag jumps straight to eDeceased from the states
// tried here, and a record created as ending gets there in one hop even without the flag.
TEST_F(LcTaskRecordsTest, CeaseHops) {
    struct Case {
        const char* name;
        bool bCreateEnding;
        std::vector<bool> hops;  // ending flag per hop
        std::vector<S> states;   // state after each hop
    };
    const Case cases[] = {
        {"normal path",
         false,
         {false, false, false, false, false},
         {S::eEnterCeasing, S::ePreShutdownPhase, S::eShutdownPhase, S::eDeceased, S::eDeceased}},
        {"ending from prepare", false, {true}, {S::eDeceased}},
        {"ending from pre-shut-down",
         false,
         {false, false, true},
         {S::eEnterCeasing, S::ePreShutdownPhase, S::eDeceased}},
        {"ending cease record", true, {false}, {S::eDeceased}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LcCeaseTLB cr(std::make_shared<LcStaticTLB>(Identity(), Card(), false), Mutex::Create(), c.bCreateEnding);
        ASSERT_TRUE(cr.isValid());
        EXPECT_EQ(cr.ceaseState(), c.bCreateEnding ? S::eEndingCease : S::eRFTPrepareCeasing);
        for (std::size_t i = 0; i < c.hops.size(); ++i) {
            const auto before = cr.updateTime();
            cr.HopToNextCeaseState(c.hops[i]);
            EXPECT_EQ(cr.ceaseState(), c.states[i]) << i;
            // Applies only to the fifth hop of the normal path: a hop that starts in eDeceased
            // changes nothing and must not refresh the time either.
            if (i > 0 && c.states[i - 1] == S::eDeceased) {
                EXPECT_EQ(cr.updateTime(), before);  // not stamped
            }
        }
        cr.CleanUp();
    }
    LcCeaseTLB cr(std::make_shared<LcStaticTLB>(Identity(), Card(), false), Mutex::Create(), false);
    // With false the state is left as it is. With true, below, it becomes eEndingCease even though
    // the hop before had already reached eDeceased, so this call can lead out of the final state
    // while a hop cannot.
    cr.UpdateCeaseState(false);
    EXPECT_EQ(cr.ceaseState(), S::eRFTPrepareCeasing);
    cr.HopToNextCeaseState(true);
    cr.UpdateCeaseState(true);
    EXPECT_EQ(cr.ceaseState(), S::eEndingCease);
    EXPECT_TRUE(cr._isEndingCease());
    EXPECT_EQ(cr.ceaseAliveCounter(), 0);
    // Returns the value after the increment, so the first call gives 1, not 0.
    EXPECT_EQ(cr.IncrementCeaseAliveCounter(), 1);
    EXPECT_EQ(cr.IncrementCeaseAliveCounter(), 2);
    EXPECT_EQ(cr.ceaseAliveCounter(), 2);
    EXPECT_EQ(cr.ToString(), "LcCeaseTLB(Worker_7, EndingCease)");
    cr.CleanUp();
}

// Covers the gates, which open independently and in no fixed order, then the queries that combine
// the record with the monitor's state, and finally what a cleaned record answers.
TEST_F(LcTaskRecordsTest, CeaseGatesAndMonitorQueries) {
    auto md = Mutex::Create();
    LcCeaseTLB cr(std::make_shared<LcStaticTLB>(Identity(), Card(), false), md, false);
    EXPECT_FALSE(cr._isCeasingGateOpened());
    EXPECT_TRUE(cr._OpenShutdownGate());
    EXPECT_TRUE(cr._isShutdownGateOpened());
    EXPECT_FALSE(cr._isCeasingGateOpened());
    EXPECT_TRUE(cr._OpenCeasingGate(Timeout::CreateTimeoutMS(100)));
    // Opening a gate that is already open succeeds as well.
    EXPECT_TRUE(cr._OpenCeasingGate());
    EXPECT_TRUE(cr._isCeasingGateOpened());
    EXPECT_FALSE(cr._isPreShutdownGateOpened());

    // _isCeasing needs the phase and a running coordinated shut-down.
    cr.HopToNextCeaseState();
    EXPECT_FALSE(cr._isCeasing());  // eEnterCeasing
    cr.HopToNextCeaseState();
    // Two hops have reached ePreShutdownPhase, so only the monitor's running flag is still
    // missing.
    EXPECT_FALSE(cr._isCeasing());
    mon_->bRunning = true;
    EXPECT_TRUE(cr._isCeasing());

    struct HpCase {
        const char* name;
        bool bRunning;
        std::optional<ELcSDRequest> phase;
        bool bValid;
        bool res;
    };
    // The result is false for one combination only: a valid monitor, a running shut-down and the
    // request eRPreShutdown. Changing any one of the three, as the other rows do, gives true.
    const HpCase hps[] = {
        {"not running", false, ELcSDRequest::eRPreShutdown, true, true},
        {"pre-shut-down", true, ELcSDRequest::eRPreShutdown, true, false},
        {"shut-down", true, ELcSDRequest::eRShutdown, true, true},
        {"monitor invalid", true, ELcSDRequest::eRPreShutdown, false, true},
    };
    for (const auto& c : hps) {
        SCOPED_TRACE(c.name);
        mon_->bRunning = c.bRunning;
        mon_->phase = c.phase;
        mon_->bValid = c.bValid;
        EXPECT_EQ(cr._hpDivAA(), c.res);
    }
    // With the values left by the last row, a registered monitor would now give false, so the true
    // result below comes from the missing monitor.
    mon_->bValid = true;

    // Without a monitor the record is invalid.
    LcCeaseTLB::_SetLcMonitorImpl(nullptr);
    EXPECT_FALSE(cr.isValid());
    EXPECT_EQ(cr._lcMonitor(), nullptr);
    EXPECT_TRUE(cr._hpDivAA());
    LcCeaseTLB::_SetLcMonitorImpl(mon_);

    // Clean-up: invalid answers; the runnable's mutex is left usable.
    cr.CleanUp();
    EXPECT_FALSE(cr.isValid());
    EXPECT_EQ(cr.ceaseState(), S::eNone);
    EXPECT_EQ(cr.ceaseAliveCounter(), std::nullopt);
    EXPECT_EQ(cr.IncrementCeaseAliveCounter(), std::nullopt);
    // All gates read as open after clean-up, including the pre-shut-down gate that was never
    // opened. Code polling a gate is therefore not held up by a record that is gone.
    EXPECT_TRUE(cr._isCeasingGateOpened());
    EXPECT_TRUE(cr._isPreShutdownGateOpened());
    EXPECT_TRUE(cr._isShutdownGateOpened());
    EXPECT_EQ(cr.ToString(), "");
    EXPECT_EQ(cr.lcStaticTLB(), nullptr);
    EXPECT_EQ(cr.updateTime(), std::nullopt);
    // The mutex belongs to the caller: being able to take it at once shows that the clean-up
    // neither destroyed it nor left it locked.
    ASSERT_TRUE(md->TakeNowait());
    EXPECT_TRUE(md->Give());
    cr.CleanUp();
}

// An opener that cannot take the mutex in time says so and leaves the gate closed.
TEST_F(LcTaskRecordsTest, GateOpenerTimesOut) {
    testsupport::RunWithTimeLimit(20s, [&] {
        auto md = Mutex::Create();
        LcCeaseTLB cr(std::make_shared<LcStaticTLB>(Identity(), Card(), false), md, false);
        std::atomic<bool> bHeld{false}, bDone{false};
        std::thread holder([&] {
            (void)md->Take();
            bHeld = true;
            while (!bDone) std::this_thread::yield();
            (void)md->Give();
        });
        while (!bHeld) std::this_thread::yield();
        // The holder is known to have the mutex by now and gives it back only after bDone, so
        // these 5 ms must run out. EXPECT rather than ASSERT matters here: leaving early would
        // skip the join of a running thread.
        EXPECT_FALSE(cr._OpenPreShutdownGate(Timeout::CreateTimeoutMS(5)));
        bDone = true;
        holder.join();
        EXPECT_FALSE(cr._isPreShutdownGateOpened());
        EXPECT_TRUE(cr._OpenPreShutdownGate(Timeout::CreateTimeoutMS(5000)));
        EXPECT_TRUE(cr._isPreShutdownGateOpened());
        cr.CleanUp();
    });
}

// Follows one LcTLB from creation over running and ceasing to clean-up. It answers from its parts:
// the alive counter is the dynamic part's run number, and the cease counter is empty until a cease
// record is attached.
TEST_F(LcTaskRecordsTest, LifeCycleRecord) {
    auto td = Create();
    auto r = mon_->table.at(7);
    EXPECT_TRUE(r->isValid());
    EXPECT_EQ(r->lcDynamicTLB(), td);
    EXPECT_EQ(r->_taskInstance(), task_);
    EXPECT_FALSE(r->isTerminatedAfterStart());  // no state reported yet
    EXPECT_TRUE(r->isTerminated());
    EXPECT_EQ(r->ToString(), "LcTLB(Worker_7)");
    td->_UpdateDynTLB({.euRNumber_ = 2, .tskState_ = St::eRunning});
    EXPECT_EQ(r->aliveCounter(), 2);
    EXPECT_TRUE(r->isRunning());
    EXPECT_EQ(r->updateTime(), td->updateTime());

    EXPECT_EQ(r->ceaseAliveCounter(), std::nullopt);
    auto md = Mutex::Create();
    auto cr = td->_CreateCeaseTLB(md, false);
    ASSERT_NE(cr, nullptr);
    EXPECT_EQ(r->lcCeaseTLB(), cr);
    EXPECT_EQ(cr->lcStaticTLB(), r->lcStaticTLB());
    EXPECT_EQ(r->ceaseAliveCounter(), 0);
    (void)cr->IncrementCeaseAliveCounter();
    EXPECT_EQ(r->ceaseAliveCounter(), 1);
    // Once a cease record exists, its time is the one reported; before that it was the dynamic
    // part's.
    EXPECT_EQ(r->updateTime(), cr->updateTime());

    td->_UpdateDynTLB({.tskState_ = St::eDone});
    EXPECT_TRUE(r->isTerminatedAfterStart());

    const auto tst = r->lcStaticTLB();
    // The LcTLB owns its parts, so this clean-up invalidates the static, dynamic and cease records
    // together, unlike the clean-up of a dynamic record alone.
    r->CleanUp();
    EXPECT_FALSE(r->isValid());
    EXPECT_FALSE(cr->isValid());
    EXPECT_FALSE(td->isValid());
    EXPECT_FALSE(tst->isValid());
    EXPECT_TRUE(r->isCleanedUp());
    EXPECT_TRUE(r->isTerminatedAfterStart());
    EXPECT_EQ(r->aliveCounter(), std::nullopt);
    EXPECT_EQ(r->_taskInstance(), nullptr);
    // A cleaned record does not pass the given text through, whereas a valid one that skips the
    // measurement does, as LifeSignCheck shows.
    EXPECT_EQ(r->_UpdateTLB(false, "x"), std::nullopt);
    EXPECT_EQ(r->ToString(), "");
    r->CleanUp();

    // A record whose static part cannot be built is invalid from birth.
    auto bad = Identity(9);
    bad->CleanUp();
    vlogapi::ReportCapture cap;
    LcTLB invalid(task_, bad, Card(), false);
    EXPECT_FALSE(invalid.isValid());
    EXPECT_TRUE(invalid.isCleanedUp());
    EXPECT_FALSE(invalid.isRunning());
    EXPECT_TRUE(invalid.isTerminated());
    // True although this task never reported a state: an invalid record counts as ended in every
    // respect, unlike the fresh valid record above.
    EXPECT_TRUE(invalid.isTerminatedAfterStart());
    EXPECT_EQ(invalid.ToString(), "");
}

TEST_F(LcTaskRecordsTest, LifeSignCheck) {
    auto td = Create();
    auto r = mon_->table.at(7);
    auto as = r->alarmStatus();
    // Budget 70: intervals 74, 75, 73, 72.
    const std::int64_t intervals[] = {74, 75, 73, 72};
    // The alarm counter counts consecutive overruns and falls back to 0 when the alarm goes off.
    // An excess of 2 ms is tolerated: 72 against 70 counts as overrun 0, while 73 counts as the
    // full 3.
    const std::int64_t counters[] = {1, 2, 3, 0};
    const bool on[] = {true, true, true, false};
    const bool changed[] = {false, true, true, true};  // overruns 4, 5, 3, 0
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(intervals[i]);
        r->_CheckLifeSign(intervals[i], 70);
        EXPECT_EQ(as->_lsAlarmCounter(), counters[i]);
        EXPECT_EQ(as->_isLSAlarmON(), on[i]);
        EXPECT_EQ(as->_isLSAlarmChanged(), changed[i]);
    }

    // Paths that leave the stop watch untouched.
    auto sw = r->stopWatch();
    EXPECT_EQ(r->_UpdateTLB(true, "rep"), "rep");   // cease mode
    EXPECT_EQ(r->_UpdateTLB(false, "rep"), "rep");  // no state reported: terminated
    // The stop time remains empty until a first measurement, which makes it the sign that both
    // calls above returned early.
    EXPECT_EQ(sw->stopTimeTicksUS(), std::nullopt);
    auto td0 = Create(8, 0);  // budget 0
    auto r0 = mon_->table.at(8);
    td0->_UpdateDynTLB({.tskState_ = St::eRunning});
    EXPECT_EQ(r0->_UpdateTLB(false, "rep"), "rep");
    EXPECT_EQ(r0->stopWatch()->stopTimeTicksUS(), std::nullopt);
    // A running task is measured.
    td->_UpdateDynTLB({.tskState_ = St::eRunning});
    // No text was given, so none comes back; the effect to look for is the stop time set on the
    // watch.
    EXPECT_EQ(r->_UpdateTLB(false), std::nullopt);
    EXPECT_NE(sw->stopTimeTicksUS(), std::nullopt);
}

TEST(LcTLBSpan, WholeMilliseconds) {
    using TP = LcTLB::TimePoint;
    // Well away from zero, so that the case with the clock set back still yields a positive time
    // point.
    const TP t0{std::chrono::seconds(1000)};
    struct Case {
        const char* name;
        std::chrono::microseconds d;
        std::int64_t ms;
    };
    // A day is 86,400,000,000 microseconds, too much for 32 bits, so the conversion has to be done
    // in 64 bits. An end 3 ms before the start gives 0 instead of a negative span.
    const Case cases[] = {
        {"0.5 s", 500000us, 500},
        {"2.5 s", 2500000us, 2500},
        {"1 day", 86400000000us, 86400000},
        {"clock back", -3000us, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LcTLB::_SpanMS(t0, t0 + c.d), c.ms);
    }
}

// Reports from two threads and gate openers while the monitor cleans the record up.
TEST_F(LcTaskRecordsTest, ReportsAgainstCleanUp) {
    testsupport::RunWithTimeLimit(60s, [&] {
        for (int round = 0; round < 20; ++round) {
            // A new id per round is needed because cleaned records stay in the monitor's table:
            // reusing an id would return the dead record.
            const std::int64_t tid = 100 + round;
            auto td = Create(tid);
            auto r = mon_->table.at(tid);
            auto cr = td->_CreateCeaseTLB(Mutex::Create(), false);
            // Checked before any thread starts, since ASSERT returns from the lambda and
            // destroying a thread that was not joined ends the program.
            ASSERT_NE(cr, nullptr);
            std::atomic<int> n{0};
            auto reporter = [&](int base_) {
                for (int i = 0; i < 50; ++i) {
                    td->_UpdateDynTLB({.euRNumber_ = base_ + i, .tskState_ = St::eRunning});
                    (void)cr->IncrementCeaseAliveCounter();
                    // The two reporters share one cease record, so eDeceased is reached after four
                    // hops in total; the remaining hops race against the clean-up in the final
                    // state.
                    cr->HopToNextCeaseState();
                    ++n;
                }
            };
            std::thread a(reporter, 0), b(reporter, 1000);
            std::thread opener([&] {
                for (int i = 0; i < 20; ++i) {
                    (void)cr->_OpenCeasingGate(Timeout::CreateTimeoutMS(1000));
                    (void)r->ceaseAliveCounter();
                    (void)r->isRunning();
                    (void)cr->ToString();
                }
            });
            while (n.load() < 40) std::this_thread::yield();
            // Two reporters make 100 reports in all and the clean-up starts once 40 are counted,
            // so it usually lands among the rest. What matters is that the late calls neither
            // crash nor hang.
            r->CleanUp();
            // The threads use this round's locals by reference, so all three must be joined before
            // the round ends.
            a.join();
            b.join();
            opener.join();
            EXPECT_FALSE(cr->isValid());
            EXPECT_FALSE(td->isValid());
        }
    });
}

}  // namespace
}  // namespace trte
