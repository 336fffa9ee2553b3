// The life-cycle manager's way down: the framework's join, the shut-down
// requests, the joins of tasks and child processes, the waiting phase and
// the stop's finalisation.

#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "lcmngr_fixture.hpp"
#include "support/holdpoint.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"
#include "trte/rfw/fwssys/fwmp/xprocfakes.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

using namespace lcmngrtest;

// The process's main task as the front end registers it.
struct MainTask : FakeXTask {
    MainTask() : FakeXTask(7) {}
    std::atomic<int> detaches{0};
    // Counted instead of flagged, so that a second detach would show as 2.
    void DetachFromFW() override { ++detaches; }
};
struct MainTaskRef : IMainXTask {
    explicit MainTaskRef(std::shared_ptr<MainTask> t_) : t(std::move(t_)) {}
    std::shared_ptr<MainTask> t;
    // Reads as attached until the first detach, so the answer turns false as soon as the join has
    // done its step.
    bool isAttachedToFW() const override { return t->detaches.load() == 0; }
    std::shared_ptr<IXTask> _xTask() const override { return t; }
};

// A successful framework join detaches the main task through the task
// object's own interface.
TEST_F(LcManagerTest, FrameworkJoinDetachesTheMainTask) {
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        const auto mt = std::make_shared<MainTask>();
        // The reference is process-wide and shares ownership of the task. It is withdrawn below,
        // since later tests expect a process without a main task.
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

// Two failure reports on two threads run the task shut-down drive once.
TEST_F(LcManagerTest, ConcurrentFailureReportsDriveOnce) {
    auto tm = std::make_shared<CountingTTMgr>();
    // Assigned before Start, because the source installed by SetUp hands out what tm_ holds when
    // the manager asks.
    tm_ = tm;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        std::atomic<int> ready{0};
        auto report = [&] {
            // The increment and the loop on the next line form a barrier: neither thread reports
            // before both have arrived, which makes the two claims for the drive likely to
            // overlap.
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            m->_TIFOnLcFailure(ELcCompID::eXTask, nullptr, nullptr, true);
        };
        std::thread a(report), b(report);
        a.join();
        b.join();
        // Read after both threads were joined, so a second drive could not still be on its way.
        EXPECT_EQ(tm->drives.load(), 1);
        EXPECT_EQ(FwSubsysShare::_HMDivCE()->_HMLZAD(), true);
        EXPECT_TRUE(FwGateConnectorAP::_APJoinFW() == LcFailure::IsLcErrorFree());
        ExpectNothingLeft();
    });
}

// Holds the task shut-down drive until released.
struct HeldDriveTTMgr : FakeTTMgr {
    // Keeps the thread that won the drive inside it, which gives the test a stretch of time in
    // which the drive is certainly running.
    testsupport::HoldPoint drive;
    void _HMDivCB(const std::shared_ptr<AbsCoreTask>&) override { drive.HoldUntilReleased(); }
};

// A failure report that found no drive yet but lost the claim to another
// leaves the coordinated shut-down to the drive's report, which enables it
// once the drive is over: enabled while the drive runs, it would send the
// tasks the drive waits for into cease stages that wait for the drive's own
// task.
TEST_F(LcManagerTest, ReportThatLostTheDriveLeavesTheCoordinatedStepToIt) {
    using P = FakeDelegate::PhaseStep;
    auto tm = std::make_shared<HeldDriveTTMgr>();
    tm_ = tm;
    testsupport::HoldPoint checked;
    std::atomic<bool> bFirstCheck{true};
    dlg_->onCheck = [&] {
        // The exchange yields true for the first caller alone, so one report is held at its check
        // while the later one passes through.
        if (bFirstCheck.exchange(false)) checked.HoldUntilReleased();
    };
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        auto report = [&] { m->_TIFOnLcFailure(ELcCompID::eXTask, nullptr, nullptr, true); };
        std::thread late(report);
        // Only when the late report is known to be held does the other start; otherwise either
        // thread might be the first to reach the check, and the roles would be left to chance.
        ASSERT_TRUE(checked.WaitHeld());
        std::thread first(report);
        ASSERT_TRUE(tm->drive.WaitHeld());
        // Released while the other report sits in the drive: the late one goes on from its check,
        // finds the claim taken, and must return without a phase step.
        checked.Release();
        late.join();
        {
            std::lock_guard lk(dlg_->m);
            // The late report has returned and the drive is still held, so any step found here
            // would have come from the late report or from a drive that had not finished.
            EXPECT_TRUE(dlg_->steps.empty());
        }
        tm->drive.Release();
        first.join();
        (void)FwGateConnectorAP::_APJoinFW();
        ExpectNothingLeft();
        std::lock_guard lk(dlg_->m);
        // The first step asks for the enabling and finds the monitor not yet enabled. The second,
        // the shut-down, asks for nothing and finds it enabled, which proves the order.
        EXPECT_EQ(dlg_->steps,
                  (std::vector<P>{{ELcSDRequest::eRLcFailure, true, false}, {ELcSDRequest::eRShutdown, false, true}}));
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
        // The same two steps as with two competing reports: {failure, enable, not yet enabled},
        // then {shut-down, no enabling, enabled already}. A third value of true in the first step
        // would mean that the enabling had happened outside the delegate.
        EXPECT_EQ(dlg_->steps, (std::vector<P>{{R::eRLcFailure, true, false}, {R::eRShutdown, false, true}}));
    });
}

TEST_F(LcManagerTest, ShutdownRequestRefusals) {
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        vlogapi::ReportCapture cap;
        // A failure is no shut-down request: it has its own entry, _TIFOnLcFailure, and this one
        // refuses it with a report.
        EXPECT_FALSE(m->_TIFOnLcShutdownRequest(ELcSDRequest::eRLcFailure));
        EXPECT_TRUE(cap.Has(E::VFE_00362));
        // A failure while the delegate is in shut-down mode is ignored.
        dlg_->bShutdown = true;
        m->_TIFOnLcFailure(ELcCompID::eXTask, nullptr, nullptr, true);
        EXPECT_TRUE(dlg_->requests.empty());
        // Back to normal mode, so that the refusals after the tear-down come from the cleaned-up
        // manager and not from the delegate's mode.
        dlg_->bShutdown = false;
        // The local pointer m keeps the object alive, so the next two calls reach a manager that
        // is cleaned up but not destroyed.
        A::TearDown(*m);
        EXPECT_FALSE(m->_TIFOnLcShutdownRequest(ELcSDRequest::eRShutdown));
        EXPECT_FALSE(m->_TIFFinalizeStopFW(false));
        ExpectNothingLeft();
    });
}

TEST_F(LcManagerTest, JoinOfTasks) {
    using XV = std::vector<XTaskUID>;
    using UV = std::vector<std::int64_t>;
    // In joinable the second list holds the units to watch and the third the UIDs that cannot be
    // joined. In res the first value counts the ended tasks and the second names those left,
    // nullopt when there are none.
    struct Case {
        const char* name;
        std::optional<XV> ids;
        XTasksList joinable;
        bool bStop = false;
        // 0 stands for no timeout object at all, so those cases must end by themselves or by the
        // stop.
        std::int64_t timeoutMS = 0;
        JoinResult res;
        std::optional<E> code = std::nullopt;
    };
    auto live = std::make_shared<FakeXTask>(11);
    auto done = std::make_shared<FakeXTask>(12, true);
    // Failing: it reads failed and ended already.
    auto aborting = std::make_shared<FakeXTask>(14);
    aborting->bAborting = true;
    // Named tasks missing from the joinable list count as ended. For 13, 11, 13 with only 11
    // listed, 13 counts twice and 11 is left at the deadline, which gives 2 and {11}. The stop
    // request stays last, since nothing takes the stop back for a case after it.
    const std::vector<Case> cases = {
        {"non-positive ID", XV{std::int64_t{3}, std::int64_t{0}}, {}, false, 0, {0, std::nullopt}, E::UE_00242},
        {"nothing joinable counts the named ones", XV{std::int64_t{5}, std::int64_t{6}}, {}, false, 0,
         {2, std::nullopt}},
        {"not joinable", XV{std::int64_t{7}}, {{}, {}, UV{7}}, false, 0, {0, UV{7}}, E::UE_00245},
        {"ended units, no pause", std::nullopt, {{}, {done, done}, std::nullopt}, false, 0, {2, std::nullopt}},
        {"deadline", XV{std::int64_t{11}, std::int64_t{12}}, {{}, {live, done}, std::nullopt}, false, 1, {1, UV{11}}},
        // A named task that ended before the join looked is not watched, and counts.
        {"named: an ended one and one left at the deadline", XV{std::int64_t{13}, std::int64_t{11}},
         {{}, {live}, std::nullopt}, false, 1, {1, UV{11}}},
        {"named twice: each ended naming counts", XV{std::int64_t{13}, std::int64_t{11}, std::int64_t{13}},
         {{}, {live}, std::nullopt}, false, 1, {2, UV{11}}},
        {"named: an ended one and one that ends", XV{std::int64_t{13}, std::int64_t{12}},
         {{}, {done}, std::nullopt}, false, 0, {2, std::nullopt}},
        {"an aborting task has ended, one running is left", XV{std::int64_t{14}, std::int64_t{11}},
         {{}, {aborting, live}, std::nullopt}, false, 1, {1, UV{11}}},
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
            // Opened after the stop, so that it holds the reports of the join alone.
            vlogapi::ReportCapture cap;
            const auto r = FwGateConnectorAP::_APJoinTasks(
                c.ids, c.timeoutMS ? Timeout::CreateTimeoutMS(c.timeoutMS) : nullptr);
            EXPECT_EQ(r.first, c.res.first);
            EXPECT_EQ(r.second, c.res.second);
            // Checks presence only: a case without a code says nothing about reports that may have
            // been made.
            if (c.code) {
                EXPECT_TRUE(cap.Has(*c.code));
            }
        }
        // The main task ID names the main task; without one it adds nothing.
        tm_->joinable = {};
        // No main task is registered here, so the one-element list shrinks to nothing and the
        // query goes out with no UID list, as the check of lstUIDs_ shows.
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
    // Mutable because isRunning is const and still has to lock. Tests change the double on one
    // thread while a join may ask it on another.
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
        // A refusal is nullopt, which differs from an empty list: in the join test an empty list
        // counts the named PIDs as ended, a refusal counts none.
        if (bRefuse) return std::nullopt;
        std::vector<std::shared_ptr<IXProcessAgent>> res;
        for (const auto& a : agents) {
            const auto pid = a->_xprocessPID();
            // The loop goes over the agents, not the PIDs, so a PID named twice yields its agent
            // once. An agent without a PID is dropped when PIDs are named but listed when none
            // are, which is how the unstarted child gets into a request for all.
            if (pids_ && (!pid || std::find(pids_->begin(), pids_->end(), *pid) == pids_->end())) continue;
            res.push_back(a);
        }
        return res;
    }
    // The running and refusal flags fall back to their defaults at each call, so a refusal set for
    // one case does not leak into the next.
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
        // A skip here keeps the test body from running, but TearDown still follows, so it has to
        // cope with a set-up that stopped at this point.
        if (PxsTokenGuide::_mstr() && !PxsTokenGuide::_mstr()->_isTrackingProcessXcp()) {
            GTEST_SKIP() << "needs a process of its own";
        }
        ASSERT_TRUE(FwPxsTokenMgr::_DepInjection(EDepInjCmd::eInject, false));
        // The injection is process-wide and done by the first test that finds it missing. That is
        // why pm_ is static: it must live on when the fixture of that test is gone.
        if (!XProcConn::_IsAvailable()) {
            ASSERT_TRUE(XProcConn::_ClsDepInjection(EDepInjCmd::eInject, XProcConnKeyTestIssuer::Key(), pm_));
        }
        // Holds the double itself, so tests change its content through Set and do not replace
        // pmv_.
        LcManager::_SetProcMngrSourceForTests([p = pmv_]() -> std::shared_ptr<ILcProcMngrView> { return p; });
    }
    void TearDown() override {
        LcManager::_SetProcMngrSourceForTests(nullptr);
        LcManagerTest::TearDown();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls until no dropped child is left to reap, for 20 s at most, so that a child that
        // never ends fails the check below instead of hanging the run.
        while (HostProcess::_ReapDropped() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(xproctest::Children().empty());
    }
    // A started child that runs until it is terminated.
    static std::shared_ptr<XProcessAgent> Sleeper() {
        // The loop is needed because pause returns after a handled signal; without it the child
        // could end by itself.
        auto a = XProcessAgent::Create(XProcTarget([](const Value&, const Value&) -> XProcExitData {
            for (;;) ::pause();
        }));
        EXPECT_TRUE(a->isValid());
        EXPECT_TRUE(a->_Start());
        return a;
    }
    // -1 for an agent without a PID, a value that the calls under test refuse as a bad ID.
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
            // -1 when the call is refused with a report, otherwise the number of processes this
            // call terminated, which may be 0.
            std::int64_t res;
            std::vector<E> codes;
            std::vector<std::string> infos;
            std::vector<std::shared_ptr<XProcessAgent>> ended;
        };
        // The order matters. That the PID given twice still counts 1 shows that the refused cases
        // before it left that child running. The last case names a child that the case before it
        // has terminated, so it counts 0.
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
            // Compared as whole lists, so an additional report or info line fails the case as
            // well.
            EXPECT_EQ(testsupport::Codes(cap), k.codes);
            EXPECT_EQ(Infos(cap), k.infos);
            for (const auto& x : k.ended) EXPECT_TRUE(x->_isTerminatedByCmd());
        }
        // Both were terminated in the table, so these joins only collect children that are ending.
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
        // Set before Start, which brings the manager up to that scope; nullopt leaves the target
        // as it is by default.
        LcManager::_SetTargetScopeForTests(c.ts);
        RunWithTimeLimit(kLimit, [&] {
            ASSERT_TRUE(Start().has_value());
            // Switched after Start, so the start itself runs with multiprocessing enabled and only
            // the two calls below meet the restriction.
            cfg_->bNoMP = c.bNoMP;
            vlogapi::ReportCapture cap;
            // 0 is a bad ID on purpose. Had the IDs been examined first, UE_00256 or UE_00242
            // would be reported; their absence shows that the refusal comes earlier.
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
        // One child that never ends by itself and one that ends at once: together they let each
        // join below show what it counts and what it leaves.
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
                // The whole list of codes is compared, so a case without a code also proves that
                // nothing was reported.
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
        // Named, the child that ended before the join looked (the service no
        // longer lists it) counts beside the one left at the deadline.
        pmv_->Set({s});
        {
            // pq is not listed any more and counts as ended; ps is listed and still runs after 1
            // ms. The result is 1 and {ps}.
            const auto r = FwGateConnectorAP::_APJoinProcesses(PV{pq, ps}, Timeout::CreateTimeoutMS(1));
            EXPECT_EQ(r.first, 1);
            EXPECT_EQ(r.second, PV{ps});
        }
        pmv_->Set({s, q});
        // An ended child is counted, a running one is left at the deadline.
        {
            const auto t0 = std::chrono::steady_clock::now();
            const auto r = FwGateConnectorAP::_APJoinProcesses(std::nullopt, Timeout::CreateTimeoutMS(150));
            // The running child must hold the join for the whole timeout: an earlier answer would
            // mean that the ended child had ended the wait for both.
            EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
            EXPECT_EQ(r.first, 1);
            EXPECT_EQ(r.second, PV{ps});
        }
        // A keyboard interrupt ends the wait, booked once.
        {
            vlogapi::ReportCapture cap;
            // Raised before the join, which has no deadline and waits for a child that never ends,
            // so the interrupt is the only thing that can bring it back.
            kbinterrupt::Raise();
            const auto r = FwGateConnectorAP::_APJoinProcesses(PV{ps});
            EXPECT_EQ(r.first, 0);
            EXPECT_EQ(r.second, PV{ps});
            // The join has consumed the interrupt. Left raised, it would cut short the next wait.
            EXPECT_FALSE(kbinterrupt::IsRaised());
            EXPECT_EQ(cap.Count("LogUrgentWarning"), 1u);
        }
        // A terminated child ends a join that waits without a deadline.
        {
            // Terminates from a second thread because the join below blocks this one. The count of
            // 1 shows that the earlier interrupt had left the child running.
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
        // Requested before the join, which therefore returns at once with the child named as left.
        EXPECT_TRUE(FwGateConnectorAP::_APStopFW());
        const auto r = FwGateConnectorAP::_APJoinProcesses();
        EXPECT_EQ(r.first, 0);
        EXPECT_EQ(r.second, PV{Pid(s2)});
        // The stop ended the wait and not the child, so the test has to end it itself; otherwise
        // TearDown would find a child left.
        EXPECT_TRUE(s2->_Terminate());
        EXPECT_TRUE(s2->_Join());
        A::TearDown(*LcManager::_GetInstance());
    });
}

// A join's step made an hour long: only what the join waits for ends its
// pause, so a join without a limit that found the end only at its next step
// would not answer within the test's time limit. The first step runs the
// test's action before it.
std::atomic<const std::function<void()>*> gAtFirstStep{nullptr};
std::atomic<int> gSteps{0};
std::int64_t HourStep(std::int64_t) {
    // The first step runs the action, later ones do not, and all are counted. A count of 1
    // afterwards shows that the join did not go through a second step.
    if (++gSteps == 1) {
        if (const auto* f = gAtFirstStep.load()) (*f)();
    }
    // 3,600,000 ms is one hour. The regular step passed in is ignored.
    return 3'600'000;
}

// The join answers once the child has ended, or a stop is requested while it
// waits, within its first step.
TEST_F(LcManagerProcTest, JoinOfChildrenAnswersAtTheEndNotAtTheNextStep) {
    using PV = std::vector<std::int64_t>;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        // Ends once the test writes to its pipe.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The child blocks in read on the pipe it inherits at the fork. An interrupted read is
        // repeated, since a signal must not end the child before the test writes.
        auto released = XProcessAgent::Create(XProcTarget([r = fds[0]](const Value&, const Value&) -> XProcExitData {
            char c = 0;
            while (::read(r, &c, 1) < 0 && errno == EINTR) {
            }
            return Value(1);
        }));
        ASSERT_TRUE(released->_Start());
        auto sleeper = Sleeper();
        // Outlives the case that starts it, so that the loop can join it after the framework's
        // join has returned.
        std::thread stopper;
        struct Case {
            const char* name;
            std::shared_ptr<XProcessAgent> child;
            std::function<void()> atFirstStep;
            JoinResult res;
        };
        // The stop comes from its own thread, because the action runs on the joining thread before
        // its pause; made in place, it would precede the wait that it is meant to end.
        const std::vector<Case> cases = {
            {"the child ends", released, [&] { EXPECT_EQ(::write(fds[1], "x", 1), 1); }, {1, std::nullopt}},
            {"a stop request", sleeper,
             [&] { stopper = std::thread([] { EXPECT_TRUE(FwGateConnectorAP::_APStopFW()); }); },
             {0, PV{Pid(sleeper)}}},
        };
        LcManager::_SetJoinStepHookForTests(&HourStep);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            pmv_->Set({c.child});
            // Reset before the action is published: only a step that counts to 1 runs it, so a
            // counter left over from the previous case would suppress it.
            gSteps = 0;
            gAtFirstStep = &c.atFirstStep;
            const auto r = FwGateConnectorAP::_APJoinProcesses(PV{Pid(c.child)});
            // The pointer leads into the table above. It is cleared right after the join, so that
            // no later step can run the action of a finished case.
            gAtFirstStep = nullptr;
            if (stopper.joinable()) stopper.join();
            EXPECT_EQ(r.first, c.res.first);
            EXPECT_EQ(r.second, c.res.second);
            EXPECT_EQ(gSteps.load(), 1);
        }
        LcManager::_SetJoinStepHookForTests(nullptr);
        // The first case must have seen the child's real end, not merely a wait that gave up.
        EXPECT_TRUE(released->_isDone());
        ::close(fds[0]);
        ::close(fds[1]);
        EXPECT_TRUE(sleeper->_Terminate());
        EXPECT_TRUE(sleeper->_Join());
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
    // The length identifies the pause: 100 ms belongs to the waiting phase. Any other pause is
    // reported to gOnOtherPause and then capped, so 20 ms becomes 2 ms and 1 ms stays 1 ms.
    if (ms_ == 100) {
        // Numbered from 1, so a script entry {2, 'e'} acts at the second pause.
        const int n = ++gPauses;
        if (const auto* f = gOnPause.load()) (*f)(n);
        return;
    }
    if (const auto* f = gOnOtherPause.load()) (*f)(ms_);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(ms_, 2)));
}

template <class... A>
std::string Line(EFwTxtID id_, const A&... args_) {
    // The format text comes from the text database at run time, so the compile-time check of fmt
    // has to be bypassed.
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
    // The last arguments are left empty, because the test compares only the head of the reported
    // end line.
    const std::string autoEnd = Line(EFwTxtID::eLogMsg_LcManager_TID_060, noTaskTxt, "", "");
    const std::string autoEndStop = Line(EFwTxtID::eLogMsg_LcManager_TID_060, stopTxt, "", "");
    const std::string termEnd = Line(EFwTxtID::eLogMsg_LcManager_TID_057, stopTxt, "");
    const std::string fasEnd = Line(EFwTxtID::eLogMsg_LcManager_TID_059);
    // Heads of every end line.
    const auto head = [](EFwTxtID id_) {
        const std::string t = FwTxtDbEngine::GetText(id_);
        // Cuts the text before its first placeholder. Without a placeholder find gives npos and
        // the whole text is kept.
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
        // The 100 ms pauses the join must make. With {2, 'e'} the first pause changes nothing and
        // the second empties the running list, so the wait ends after 2; with no task it ends
        // after 0.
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
        // Set before Start, so the start line of the waiting phase already lists T11 where the
        // case asks for it.
        tm_->SetRunning(c.bRunning ? std::vector<std::shared_ptr<IXTask>>{task} : std::vector<std::shared_ptr<IXTask>>{});
        RunWithTimeLimit(kLimit, [&] {
            ASSERT_TRUE(Start().has_value());
            auto m = LcManager::_GetInstance();
            if (c.bStopFirst) {
                EXPECT_TRUE(FwGateConnectorAP::_APStopFW());
            }
            std::vector<std::pair<char, bool>> joins;
            // Runs on the joining thread in the middle of its pause, so 'j' and 'i' are joins made
            // while the first one is still under way.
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
            // The counter is reset and the script published only now, so pauses during the start
            // are neither scripted nor counted.
            gPauses = 0;
            gOnPause = &act;
            vlogapi::ReportCapture cap;
            const bool res = FwGateConnectorAP::_APJoinFW();
            gOnPause = nullptr;
            EXPECT_EQ(res, LcFailure::IsLcErrorFree());
            EXPECT_EQ(gPauses.load(), c.pauses);
            // Checked only after the first join has returned: the repeated joins must have been
            // refused without disturbing it.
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
            // The code belongs to the forced auto-stop that found a task still running; in the
            // other cases it must be absent. Further codes are not looked at.
            if (std::find(c.codes.begin(), c.codes.end(), E::UE_00217) == c.codes.end()) {
                EXPECT_EQ(std::find(codes.begin(), codes.end(), E::UE_00217), codes.end());
            }
            // In the interrupt case the waiting phase must have consumed it; left raised, it would
            // reach the join of the next case.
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
        // The count is raised inside the base method called below, so it is still 0 here during
        // the first root join alone. No lock is held, and the hook may block without locking out
        // the other delegate calls.
        if (rootJoins.load() == 0 && onFirstRootJoin) onFirstRootJoin();
        // Sampled after the hook and before the first answer, hence while the warden's work is
        // still under way. A clean-up seen at this point came too early.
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
    const std::string booked = Line(EFwTxtID::eLogMsg_LcManager_TID_083, prefix,
                                    FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_LcManager_TID_066));
    // Pins the full wording once, so that the comparisons below do not merely match a text against
    // itself.
    EXPECT_EQ(booked, "[LcMngr] A keyboard interrupt was received while joining the framework: the wait ends.");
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
            // The history and the warden are fetched while the manager is up, because the test
            // needs both after the join, when a cleaned-up manager may hold them no longer.
            const auto xh = A::Hist(*m);
            const auto warden = A::Warden(*m);
            std::atomic<bool> bJoinReturned{false};
            dlg->onFirstRootJoin = [&] {
                // The interrupts must arrive while the join waits for the warden. Raised before
                // the join phase, they could be taken by an earlier step.
                while (!xh->IsLcExecutionStateSet(XS::eJoinPhase))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                for (int i = 0; i < c.interrupts; ++i) {
                    kbinterrupt::Raise();
                    // Waits until this interrupt is consumed, so that two of them do not merge
                    // into one. The look at cleanUps ends the loop if the join cleaned up without
                    // taking the interrupt.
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
            // Lets the held warden go on in the second case, where the hook waits for just this.
            // It shows that the join answered while the warden was still busy.
            bJoinReturned = true;
            EXPECT_EQ(res, c.bResult);
            EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{});
            std::size_t nBooked = 0, nLeft = 0;
            for (const auto& r : cap.Records()) {
                if (r.func != "LogUrgentWarning" || !r.msg) continue;
                nBooked += *r.msg == booked;
                nLeft += *r.msg == leftRunning;
            }
            // One line for each interrupt: 1 in the first case, 2 in the second.
            EXPECT_EQ(nBooked, static_cast<std::size_t>(c.interrupts));
            EXPECT_EQ(nLeft, c.bCleanedUp ? 0u : 1u);
            EXPECT_FALSE(xh->IsLcExecutionStateSet(XS::eJoinPassed));
            if (c.bCleanedUp) {
                ExpectNothingLeft();
            } else {
                // A join that gave up leaves the manager installed and its join request on record,
                // and the clean-up is left to the test.
                EXPECT_EQ(LcManager::_GetInstance(), m);
                EXPECT_TRUE(A::Sdh(*m)->_isJoinRequestSubmitted());
                // The warden has to end before the tear-down, which would otherwise clean up under
                // a running root join.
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
        // The mutex comes first, because the task's state, built last, shares it.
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
        // The state gets a plain pointer to the task that owns it; a shared one would form a cycle
        // and keep the task alive for good.
        t->_tskState(std::make_shared<TaskStatus>(t.get(), t->_tstMtx(), st_));
        return t;
    }
    std::atomic<bool> invalid{false}, bJoinAnswer{true};
    std::atomic<int> joins{0};
    std::atomic<std::int64_t> joinMS{0};
    bool _isInvalid() const override { return invalid.load(); }
    bool _JoinTask(const std::shared_ptr<Timeout>& to_, const PreCheckPtr&, const TaskPtr&, bool) override {
        ++joins;
        // -1 marks a join without a timeout, so the check against the bound also fails when no
        // timeout was given.
        joinMS = to_ ? to_->toMSec() : -1;
        return bJoinAnswer.load();
    }
    void End() { (void)_tskState()->_SetGetStateID(ETaskState::eDone); }
};

// The task manager the finalisation looks tasks up in.
class FinTM : public TaskManager, public ITTMgr {
public:
    static std::shared_ptr<FinTM> Publish() {
        // Created with new because the private constructor is out of reach for make_shared.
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
        // An unknown UID gives null, as does a task already taken off the list.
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
    // Taken from the monitor instead of written as a number, so the test follows the bound when it
    // changes.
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
    // A case's joins value is 0 for main-thread tasks: they are waited for by polling, not joined.
    // With endAtPause 3 the task ends at the third pause, so exactly 3 pauses are expected and the
    // task is cleaned up.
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
        // Raised before each use, so the first task is 7002, named Fin7002. A fresh UID per case
        // keeps the expected message from matching a task of an earlier one.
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
            // Makes the root join hand back this UID, which is how the finalisation learns of the
            // task; it then finds the object through FinTM.
            dlg_->stopped = {uid};
        }
        RunWithTimeLimit(kLimit, [&] {
            ASSERT_TRUE(Start().has_value());
            // Pauses of the main-thread wait: 20 ms ones off the joining thread.
            const auto joiner = std::this_thread::get_id();
            std::atomic<int> waits{0};
            const std::function<void(std::int64_t)> onPause = [&](std::int64_t ms_) {
                // Counts the 20 ms pauses made off the test's own thread. Pauses of the joining
                // thread itself may have the same length and would spoil the count.
                if (ms_ != 20 || std::this_thread::get_id() == joiner) return;
                ++waits;
                // The count starts at 1 here, so a case value of 0 never matches and stands for
                // "never".
                if (waits == c.endAtPause) t->End();
                if (waits == c.kbiAtPause) kbinterrupt::Raise();
            };
            gOnOtherPause = &onPause;
            vlogapi::ReportCapture cap;
            if (c.kbiAtPause) {
                // Finalised off a join, which would take the interrupt for itself.
                auto m = LcManager::_GetInstance();
                // Joined at once: the separate thread serves only to make the finalisation's
                // pauses pass the filter above, not to run anything in parallel.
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
            // Tasks that did not end, were invalid or never started must be left as they are,
            // since cleaning them up could pull state from under a thread still using it.
            EXPECT_EQ(t->isCleanedUp(), c.bCleanedUp);
            const std::string notEnded = Line(EFwTxtID::eLogMsg_LcManager_TID_080, prefix,
                                              "Fin" + std::to_string(uid), kBound);
            std::size_t n080 = 0;
            for (const auto& r : cap.Records())
                if (r.func == "LogUrgentWarning" && r.msg == notEnded) ++n080;
            // The interrupted wait reports no missed bound: it ended early, so the task had not
            // used up its time.
            EXPECT_EQ(n080, c.bNotEnded ? 1u : 0u);
            const std::string booked =
                Line(EFwTxtID::eLogMsg_LcManager_TID_083, prefix, Line(EFwTxtID::eLogMsg_LcManager_TID_067, "None"));
            std::size_t nBooked = 0;
            for (const auto& r : cap.Records())
                if (r.func == "LogUrgentWarning" && r.msg == booked) ++nBooked;
            EXPECT_EQ(nBooked, c.kbiAtPause ? 1u : 0u);
            if (c.kbiAtPause) {
                // The wait stops at the very pause that brought the interrupt, without another
                // round.
                EXPECT_EQ(waits.load(), c.kbiAtPause);
                EXPECT_FALSE(kbinterrupt::IsRaised());
            }
            EXPECT_EQ(waits.load() > 0, c.bWaited);
            if (c.endAtPause) {
                EXPECT_EQ(waits.load(), c.endAtPause);
            }
            ExpectNothingLeft();
        });
        // Cases in which the finalisation leaves the task alone are cleaned up here, so that each
        // case ends with its task released.
        if (!t->isCleanedUp()) t->CleanUp();
        LcFailure::_ResetForTests();
    }
    // The published task manager is process-wide and would otherwise still answer look-ups in
    // later tests.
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
        // Carries the UID of the current thread, so the monitor takes the thread of this test for
        // the one that runs the framework task.
        auto t = FinTask::Make(7100, ETaskType::eCoreTask, false, false, ETaskState::eRunning,
                               TaskTools::GetPyThreadUID(TaskTools::GetCurPyThread()));
        const auto tlb = mon->_CreateTLB(t, t->taskIdentity(), std::make_shared<TaskExecCard>(), false);
        ASSERT_NE(tlb, nullptr);
        // Confirms the precondition; without it the refusal below could have another reason.
        ASSERT_TRUE(mon->_isCurThreadAttachedToFW());
        {
            vlogapi::ReportCapture cap;
            EXPECT_FALSE(FwGateConnectorAP::_APJoinFW());
            EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::UE_00103});
            // The refusal comes before the request is recorded, so the later join is not turned
            // away as a repeated one.
            EXPECT_FALSE(A::Sdh(*m)->_isJoinRequestSubmitted());
        }
        // Only the thread's own record turns to done, while the state of the task object stays
        // running. The join that now succeeds therefore goes by this record.
        tlb->lcDynamicTLB()->_UpdateDynTLB({.tskState_ = ETaskState::eDone});
        EXPECT_TRUE(FwGateConnectorAP::_APStopFW());
        EXPECT_TRUE(FwGateConnectorAP::_APJoinFW());
        ExpectNothingLeft();
        t->CleanUp();
    });
}

}  // namespace
}  // namespace trte
