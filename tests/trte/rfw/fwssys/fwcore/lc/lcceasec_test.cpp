#include "trte/rfw/fwssys/fwcore/lc/lcceasec.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "support/reportcapture.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifcoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using MF = LcMonitorImpl::ELcMonStateFlag;
using G = ELcCeaseGateFlag;

// Monitor double: the state the coordinator reads, the gates it marks.
struct FakeMon : ILcMonitorView, ILcCoordinatedGateMarker {
    std::atomic<bool> bRunning{true};
    bool bMR = false;
    std::optional<ELcSDRequest> phase;
    std::shared_ptr<LcTLB> mainTLB;
    LcCeaseTLBLists lists;
    std::vector<MF> marked;
    std::vector<bool> stops;  // bDueToUnexpectedError_ of each stop

    bool isValid() const override { return true; }
    bool _isDummyMonitor() const override { return false; }
    bool _isCsdsEnabled() const override { return true; }
    bool _isCsdsRunning() const override { return bRunning; }
    bool _isCsdsShutdownGateOpened() const override { return false; }
    std::optional<ELcSDRequest> _hpDivAC() const override { return phase; }
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>&, const std::shared_ptr<TaskIdentity>&,
                                      const std::shared_ptr<TaskExecCard>&, bool) override {
        return nullptr;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t, const std::shared_ptr<Mutex>&, bool) override {
        return nullptr;
    }
    bool _isCsdsIdle() const override { return false; }
    bool _isCsdsByMR() const override { return bMR; }
    bool _isCsdsPreShutdownGateOpened() const override { return false; }
    bool _isCsdsManagedByMR() const override { return bMR; }
    bool _isCurThreadAttachedToFW() const override { return false; }
    std::optional<std::int64_t> _lcMonRunPhaseFreqMS() const override { return 50; }
    std::shared_ptr<LcTLB> _mainTLB() const override { return mainTLB; }
    std::shared_ptr<LcTLB> _GetCurrentTLB() const override { return nullptr; }
    void _ActivateCsdsByMR(std::optional<std::int64_t>) override {}
    void _HMDivCD(ELcSDRequest) override {}
    void _StopCoordinatedShutdown(bool bDueToUnexpectedError_) override {
        stops.push_back(bDueToUnexpectedError_);
        bRunning = false;
    }
    void _EnableCoordinatedShutdown(std::optional<bool>) override {}
    void _Update(TlbSummary*) override {}
    LcAliveCounter _GetAliveCounter() const override { return {}; }
    LcCeaseTLBLists _GetCeaseTLBLists(ELcCeaseTLBState, bool) override { return lists; }
    void _OpenCoordinatedGate(MF bf_) override { marked.push_back(bf_); }
};

std::function<void(std::int64_t)>& SleepHook() {
    static std::function<void(std::int64_t)> h;
    return h;
}
std::atomic<int>& Sleeps() {
    static std::atomic<int> n{0};
    return n;
}
void CountingSleep(std::int64_t ms_) {
    ++Sleeps();
    if (SleepHook()) SleepHook()(ms_);
}

class LcCeaseCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        LcCeaseCoordinator::_SetStepSleepForTests(&CountingSleep);
        LcCeaseTLB::_SetLcMonitorImpl(mon_);
        LcDynamicTLB::_SetLcMonitorImpl(mon_);
        Sleeps() = 0;
        SleepHook() = nullptr;
    }
    void TearDown() override {
        LcCeaseCoordinator::_SetStepSleepForTests(nullptr);
        SleepHook() = nullptr;
        LogConfig()._RestoreDefault();
        for (auto& r : recs_) r->CleanUp();
        if (mon_->mainTLB) mon_->mainTLB->CleanUp();
        for (auto& t : ids_) t->CleanUp();
        for (auto& c : cards_) c->CleanUp();
        LcCeaseTLB::_SetLcMonitorImpl(nullptr);
        LcDynamicTLB::_SetLcMonitorImpl(nullptr);
    }
    std::shared_ptr<TaskIdentity> Identity(std::int64_t tid_, ETaskType type_) {
        auto t = std::make_shared<TaskIdentity>(
            TaskIdentityArgs{.taskName_ = "T" + std::to_string(tid_), .taskID_ = tid_, .taskType_ = type_});
        ids_.push_back(t);
        return t;
    }
    std::shared_ptr<TaskExecCard> Card() {
        auto c = std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = 50});
        cards_.push_back(c);
        return c;
    }
    std::shared_ptr<LcCeaseTLB> Rec(std::int64_t tid_, ETaskType type_ = ETaskType::eCoreTask,
                                    std::shared_ptr<Mutex> md_ = nullptr) {
        auto r = std::make_shared<LcCeaseTLB>(std::make_shared<LcStaticTLB>(Identity(tid_, type_), Card(), false),
                                              md_ ? md_ : Mutex::Create(), false);
        recs_.push_back(r);
        return r;
    }
    // A main record with a cease part, for main-runnable mode.
    std::shared_ptr<LcCeaseTLB> SetMainRecord() {
        auto ti = Identity(1, ETaskType::eFwRootTask);
        mon_->mainTLB = std::make_shared<LcTLB>(task_, ti, Card(), false);
        auto c = Rec(1, ETaskType::eFwRootTask);
        mon_->mainTLB->_SetCeaseTLB(c);
        return c;
    }
    static bool Open(const std::shared_ptr<LcCeaseTLB>& r_, G g_) {
        if (g_ == G::ebfCeasingGate) return r_->_isCeasingGateOpened();
        if (g_ == G::ebfPreShutdownGate) return r_->_isPreShutdownGateOpened();
        return r_->_isShutdownGateOpened();
    }
    std::shared_ptr<FakeMon> mon_ = std::make_shared<FakeMon>();
    std::shared_ptr<ICoreTask> task_ = std::make_shared<ICoreTask>();
    std::vector<std::shared_ptr<LcCeaseTLB>> recs_;
    std::vector<std::shared_ptr<TaskIdentity>> ids_;
    std::vector<std::shared_ptr<TaskExecCard>> cards_;
};

TEST(LcCeaseCoordinatorBudget, PerRecordBudgetByListLength) {
    struct Case {
        std::size_t n;
        std::int64_t xt, fw;
    };
    const Case cases[] = {{1, 10000, 200}, {2, 5000, 200}, {9, 1111, 200},  {10, 1000, 1000}, {11, 909, 909},
                          {100, 100, 100}, {500, 20, 20},  {501, 20, 20}, {5000, 20, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(LcCeaseCoordinator::_GetPerRecordBudgetMS(c.n, false), c.xt);
        EXPECT_EQ(LcCeaseCoordinator::_GetPerRecordBudgetMS(c.n, true), c.fw);
    }
}

TEST_F(LcCeaseCoordinatorTest, ThreeGatesOpenEveryRecordAndMarkTheMonitorInOrder) {
    auto a1 = Rec(11), a2 = Rec(12), f1 = Rec(21, ETaskType::eFwRootTask), f2 = Rec(22);
    mon_->lists.xTasks = std::vector{a1, a2};
    mon_->lists.fwTasks = std::vector{f1, f2};
    LcCeaseCoordinator cc(mon_, mon_);
    cc._ExecuteCoordinatedCeasingGate();
    for (const auto& r : {a1, a2, f1, f2}) EXPECT_TRUE(Open(r, G::ebfCeasingGate));
    EXPECT_FALSE(Open(a1, G::ebfPreShutdownGate));
    EXPECT_EQ(Sleeps(), 4);  // one step per record

    mon_->phase = ELcSDRequest::eRPreShutdown;
    cc._ExecuteCoordinatedPreShutdownGate();
    mon_->phase = ELcSDRequest::eRShutdown;
    cc._ExecuteCoordinatedShutdownGate();
    for (const auto& r : {a1, a2, f1, f2}) {
        EXPECT_TRUE(Open(r, G::ebfPreShutdownGate));
        EXPECT_TRUE(Open(r, G::ebfShutdownGate));
    }
    EXPECT_EQ(mon_->marked, (std::vector{MF::ebfCeasingGate, MF::ebfPreShutdownGate, MF::ebfShutdownGate}));
    EXPECT_EQ(Sleeps(), 12);  // phase found at once: no phase-wait step
    EXPECT_TRUE(mon_->stops.empty());
}

TEST_F(LcCeaseCoordinatorTest, MainRunnableModeLeavesTheRootOutAndCountsAliveSteps) {
    auto mainCease = SetMainRecord();
    auto root = Rec(2, ETaskType::eFwRootTask), fw = Rec(3), xt = Rec(4);
    mon_->bMR = true;
    struct Case {
        const char* name;
        bool bWithOthers;
    };
    for (const Case c : {Case{"root only", false}, Case{"root and others", true}}) {
        SCOPED_TRACE(c.name);
        mon_->lists.fwTasks = c.bWithOthers ? std::vector{root, fw} : std::vector{root};
        mon_->lists.xTasks = c.bWithOthers ? LcCeaseTLBList(std::vector{xt}) : std::nullopt;
        const auto before = mainCease->ceaseAliveCounter().value_or(0);
        Sleeps() = 0;
        LcCeaseCoordinator cc(mon_, mon_);
        cc._ExecuteCoordinatedCeasingGate();
        EXPECT_FALSE(Open(root, G::ebfCeasingGate));
        EXPECT_EQ(Open(fw, G::ebfCeasingGate), c.bWithOthers);
        const int steps = c.bWithOthers ? 2 : 0;
        EXPECT_EQ(Sleeps(), steps);
        EXPECT_EQ(mainCease->ceaseAliveCounter().value_or(0) - before, steps);

        // Three phase-wait steps, then the phase: three more counts.
        int n = 0;
        SleepHook() = [&](std::int64_t) {
            if (++n == 3) mon_->phase = ELcSDRequest::eRPreShutdown;
        };
        const auto b2 = mainCease->ceaseAliveCounter().value_or(0);
        cc._ExecuteCoordinatedPreShutdownGate();
        SleepHook() = nullptr;
        EXPECT_EQ(mainCease->ceaseAliveCounter().value_or(0) - b2, 3 + steps);
        mon_->phase.reset();
    }
    // Outside that mode the counter is not touched.
    mon_->bMR = false;
    mon_->lists.fwTasks = std::vector{fw};
    const auto b3 = mainCease->ceaseAliveCounter().value_or(0);
    LcCeaseCoordinator cc(mon_, mon_);
    cc._ExecuteCoordinatedCeasingGate();
    EXPECT_EQ(mainCease->ceaseAliveCounter().value_or(0), b3);
}

TEST_F(LcCeaseCoordinatorTest, PreShutdownGateInTheShutdownPhaseStopsTheShutdown) {
    auto a = Rec(5);
    mon_->lists.xTasks = std::vector{a};
    LcCeaseCoordinator cc(mon_, mon_);
    cc._ExecuteCoordinatedCeasingGate();
    mon_->marked.clear();
    mon_->phase = ELcSDRequest::eRShutdown;
    vlogapi::ReportCapture cap;
    cc._ExecuteCoordinatedPreShutdownGate();
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00421));
    EXPECT_EQ(mon_->stops, std::vector<bool>{true});
    EXPECT_FALSE(Open(a, G::ebfPreShutdownGate));
    EXPECT_TRUE(mon_->marked.empty());
}

TEST_F(LcCeaseCoordinatorTest, MissingPhaseWaitsFiftyStepsAndWarnsOnlyInReleaseMode) {
    for (const bool bRM : {true, false}) {
        SCOPED_TRACE(bRM);
        LogConfig cfg(LogConfig::Values{.bRelMode_ = bRM});
        (void)cfg;
        auto a = Rec(6);
        mon_->lists.xTasks = std::vector{a};
        LcCeaseCoordinator cc(mon_, mon_);
        cc._ExecuteCoordinatedCeasingGate();
        Sleeps() = 0;
        vlogapi::ReportCapture cap;
        cc._ExecuteCoordinatedShutdownGate();
        EXPECT_EQ(Sleeps(), 50 + 1);
        EXPECT_EQ(cap.Count("XLogWarning"), bRM ? 1u : 0u);
        EXPECT_TRUE(Open(a, G::ebfShutdownGate));
        EXPECT_EQ(mon_->marked.back(), MF::ebfShutdownGate);
    }
}

TEST_F(LcCeaseCoordinatorTest, StopMidPassSkipsTheRestButStillMarksTheGate) {
    auto a1 = Rec(7), a2 = Rec(8), f1 = Rec(9);
    mon_->lists.xTasks = std::vector{a1, a2};
    mon_->lists.fwTasks = std::vector{f1};
    SleepHook() = [&](std::int64_t) { mon_->bRunning = false; };
    LcCeaseCoordinator cc(mon_, mon_);
    cc._ExecuteCoordinatedCeasingGate();
    EXPECT_TRUE(Open(a1, G::ebfCeasingGate));
    EXPECT_FALSE(Open(a2, G::ebfCeasingGate));
    EXPECT_FALSE(Open(f1, G::ebfCeasingGate));
    EXPECT_EQ(mon_->marked, std::vector{MF::ebfCeasingGate});

    // Gate 3 after the stop: first step ends the wait, nothing gated, bit set.
    Sleeps() = 0;
    cc._ExecuteCoordinatedShutdownGate();
    EXPECT_EQ(Sleeps(), 0);
    EXPECT_FALSE(Open(a1, G::ebfShutdownGate));
    EXPECT_EQ(mon_->marked.back(), MF::ebfShutdownGate);
}

TEST_F(LcCeaseCoordinatorTest, GatesWithoutCeasingGateTouchNoRecordButMarkTheMonitor) {
    auto a = Rec(10);
    mon_->lists.xTasks = std::vector{a};
    mon_->phase = ELcSDRequest::eRPreShutdown;
    LcCeaseCoordinator cc(mon_, mon_);
    cc._ExecuteCoordinatedPreShutdownGate();
    EXPECT_FALSE(Open(a, G::ebfPreShutdownGate));
    EXPECT_EQ(mon_->marked, std::vector{MF::ebfPreShutdownGate});
}

// A record whose mutex another thread holds: the first try times out, the
// retry at the end of the pass either opens it (mutex given meanwhile) or
// reports it still closed.
TEST_F(LcCeaseCoordinatorTest, ClosedGateIsRetriedOnceAndReportedWhenStillClosed) {
    testsupport::RunWithTimeLimit(20s, [&] {
        for (const bool bGiveBeforeRetry : {true, false}) {
            SCOPED_TRACE(bGiveBeforeRetry);
            auto md = Mutex::Create();
            auto f = Rec(30, ETaskType::eCoreTask, md);
            mon_->lists = {};
            mon_->lists.fwTasks = std::vector{f};  // framework budget 200 ms
            std::atomic<bool> bHeld{false}, bRelease{false};
            std::thread holder([&] {
                (void)md->Take();
                bHeld = true;
                while (!bRelease) std::this_thread::yield();
                (void)md->Give();
            });
            while (!bHeld) std::this_thread::yield();
            SleepHook() = [&](std::int64_t) {
                if (bGiveBeforeRetry) {
                    bRelease = true;
                    holder.join();
                }
            };
            vlogapi::ReportCapture cap;
            LcCeaseCoordinator cc(mon_, mon_);
            cc._ExecuteCoordinatedCeasingGate();
            SleepHook() = nullptr;
            if (!bGiveBeforeRetry) {
                bRelease = true;
                holder.join();
            }
            EXPECT_EQ(Open(f, G::ebfCeasingGate), bGiveBeforeRetry);
            EXPECT_EQ(cap.Count("XLogWarning"), bGiveBeforeRetry ? 0u : 1u);
        }
    });
}

}  // namespace
}  // namespace trte
