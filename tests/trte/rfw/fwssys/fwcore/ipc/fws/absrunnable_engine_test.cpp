// The run engine: the evaluation of callback results, the run sequence with
// its progress and end states, and the cease stages.

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "absrunnable_engine_fixture.hpp"
#include "support/lctestsupport.hpp"
#include "support/msgtestsupport.hpp"
#include "support/rbltestsupport.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using namespace absrunnabletest;

TEST(RunEngine, EvaluationOutcomes) {
    struct Case {
        const char* name;
        St before;
        std::optional<X> xres;
        std::optional<St> abortState;
        X want;
        St after;
    };
    const std::vector<Case> cases = {
        {"nothing given aborts", St::eRunning, std::nullopt, St::eSetupAborted, X::Abort(), St::eSetupAborted},
        {"default abort state", St::eRunning, X::Abort(), std::nullopt, X::Abort(), St::eProcessingAborted},
        {"continue", St::eRunning, X::Continue(), std::nullopt, X::Continue(), St::eRunning},
        {"stop while running", St::eRunning, X::Stop(), std::nullopt, X::Stop(), St::eProcessingStopped},
        {"stop while canceling becomes cancel", St::ePendingCancelRequest, X::Stop(), std::nullopt, X::Cancel(),
         St::eProcessingCanceled},
        {"stop with a stop request pending", St::ePendingStopRequest, X::Stop(), std::nullopt, X::Stop(),
         St::eProcessingStopped},
        {"abort while aborting keeps the first state", St::eProcessingAborted, X::Abort(), St::eSetupAborted,
         X::Abort(), St::eProcessingAborted},
        {"stop of a task no longer running", St::ePendingRun, X::Stop(), std::nullopt, X::Stop(), St::ePendingRun},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b({{T::eRFTRunExecutable, Returns(true)}});
        (void)b.t->_CheckSetTaskStatus(c.before, true);
        ASSERT_EQ(b.state(), c.before);
        EXPECT_EQ(Access::Eval(*b.r, nullptr, c.xres, std::nullopt, c.abortState), c.want);
        EXPECT_EQ(b.state(), c.after);
    }
    // An abort returned by the callback keeps the executor's state.
    Bound b({{T::eRFTRunExecutable, Returns(std::any())}});
    EXPECT_EQ(Access::Eval(*b.r, b.X_(T::eRFTRunExecutable), std::nullopt, false, St::eSetupAborted), X::Abort());
    EXPECT_EQ(b.state(), St::eFailedByXCmdReturn);
}

// Run-progress points a runnable is told of, in order.
struct Progress {
    std::vector<P> seen;
    RblApiFunc Fn() {
        return [this](std::vector<std::any>& a_) -> std::any {
            seen.push_back(std::any_cast<P>(a_.at(0)));
            return true;
        };
    }
};

TEST(RunEngine, RunSequenceProgressAndEndStates) {
    struct Case {
        const char* name;
        ERbl::Fns fns;
        std::optional<ERblType> type;
        std::int64_t freq;
        std::vector<P> progress;
        bool bForced;
        St end;
    };
    const std::vector<Case> cases = {
        {"run stops", {{T::eRFTRunExecutable, Returns(X::Stop())}}, std::nullopt, 5,
         {P::eReadyToRun, P::eRunDone}, false, St::eProcessingStopped},
        {"set-up and teardown planned",
         {{T::eRFTSetUpExecutable, Returns(true)},
          {T::eRFTRunExecutable, Returns(false)},
          {T::eRFTTearDownExecutable, Returns(true)}},
         std::nullopt, 5,
         {P::eReadyToRun, P::eExecuteSetupDone, P::eExecuteTeardownDone, P::eRunDone}, false,
         St::eProcessingStopped},
        {"run aborts", {{T::eRFTRunExecutable, Returns(std::any())}}, std::nullopt, 5, {P::eReadyToRun}, false,
         St::eFailedByXCmdReturn},
        {"set-up aborts",
         {{T::eRFTSetUpExecutable, Returns(X::Abort())}, {T::eRFTRunExecutable, Returns(true)}},
         std::nullopt, 5, {P::eReadyToRun}, false, St::eFailedByXCmdReturn},
        {"frequency 0: one cycle, then stop", {{T::eRFTRunExecutable, Returns(true)}}, std::nullopt, 0,
         {P::eReadyToRun, P::eRunDone}, false, St::eProcessingStopped},
        {"external-queue callback answers continue: forced stop",
         {{T::eRFTProcessExternalQueue, Returns(true)}}, ERblType::eFwRbl, 5,
         {P::eReadyToRun, P::eExecuteRunDone, P::eRunDone}, true, St::eProcessingStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Progress pr;
        auto fns = c.fns;
        fns.emplace_back(T::eRFTOnRunProgressNotification, pr.Fn());
        Bound b(fns, {.rblType_ = c.type, .txCard_ = CardWithFreq(c.freq)});
        ReportCapture cap;
        b.r->_Run(nullptr);
        EXPECT_EQ(pr.seen, c.progress);
        EXPECT_EQ(cap.Has(E::VFE_00565), c.bForced);
        EXPECT_EQ(b.state(), c.end);
    }
}

TEST(RunEngine, EndOfRunSettlesTheStateOnlyWhereNothingElseDid) {
    // The task finished by the callback itself: terminated, nothing forced.
    {
        std::weak_ptr<CoreTask> wt;
        Bound b({{T::eRFTRunExecutable, [&wt](std::vector<std::any>&) -> std::any {
                      if (auto t = wt.lock()) (void)t->_CheckSetTaskStatus(St::eDone, true);
                      return true;
                  }}},
                {.txCard_ = CardWithFreq(5)});
        wt = b.t;
        ReportCapture cap;
        b.r->_Run(nullptr);
        EXPECT_FALSE(cap.Has(E::VFE_00565));
        EXPECT_EQ(b.state(), St::eDone);
    }
    // An exception that reaches the run sequence and leaves the task running.
    Bound b({{T::eRFTRunExecutable, [](std::vector<std::any>&) -> std::any { throw std::runtime_error("x"); }}},
            {.txCard_ = CardWithFreq(5)});
    int nCalls = 0;
    b.r->onXcp = [&](const AnyXcp&, bool) -> X {
        if (++nCalls < 3) throw std::logic_error("hand-off");
        return X::Continue();
    };
    ReportCapture cap;
    b.r->_Run(nullptr);
    EXPECT_EQ(nCalls, 3);
    EXPECT_TRUE(cap.Has(E::VFE_00565));
    EXPECT_EQ(b.state(), St::eProcessingAborted);
}

TEST(RunEngine, CleanedUpRunnableEndsItsRunWithOneReport) {
    auto sem = BinarySemaphore::Create(true);
    auto r = AbsRunnable::CreateRunnable<ERbl>(ERbl::Fns{{T::eRFTRunExecutable, Returns(true)}});
    r->CleanUp();
    ReportCapture cap;
    r->_Run(sem);
    EXPECT_TRUE(sem->TakeNowait()) << "the starter is released";
    EXPECT_TRUE(cap.Has(E::VFE_00114));
    EXPECT_FALSE(cap.Has(E::VFE_00565));
}

TEST(RunEngine, CoreTaskRunsItsRunnableToEachEndState) {
    testsupport::RunWithTimeLimit(60s, [] {
        TaskTools::_DepInjection(EDepInjCmd::eInject);
        enum class Req { eNone, eStop, eCancel };
        struct Case {
            const char* name;
            bool bSetUpAborts;
            std::any runAnswer;
            Req req;
            St end;
        };
        const std::vector<Case> cases = {
            {"done after stop", false, X::Continue(), Req::eStop, St::eDone},
            {"cancelled after cancel", false, X::Continue(), Req::eCancel, St::eCanceled},
            {"failed after an abort return", false, X::Abort(), Req::eNone, St::eFailed},
            {"failed after a set-up abort", true, X::Continue(), Req::eNone, St::eFailed},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto ran = BinarySemaphore::Create(true);
            std::atomic<int> nRuns{0};
            ERbl::Fns fns{{T::eRFTRunExecutable, [&, ans = c.runAnswer](std::vector<std::any>&) -> std::any {
                               if (nRuns++ == 0) (void)ran->Give();
                               return ans;
                           }}};
            if (c.bSetUpAborts) fns.emplace_back(T::eRFTSetUpExecutable, Returns(std::any()));
            auto r = AbsRunnable::CreateRunnable<ERbl>(fns, RunnableArgs{.txCard_ = CardWithFreq(2)});
            auto t = testsupport::CreateOperableTask(r, {.name = "Ends"});
            ASSERT_NE(t, nullptr);
            auto sem = BinarySemaphore::Create(true);
            ASSERT_TRUE(t->StartTask(sem));
            ASSERT_TRUE(sem->TakeWait(Timeout::CreateTimeoutMS(20000)));
            if (c.req != Req::eNone) {
                ASSERT_TRUE(ran->TakeWait(Timeout::CreateTimeoutMS(20000)));
                EXPECT_TRUE(t->StopTask({.bCancel_ = c.req == Req::eCancel}));
            }
            EXPECT_TRUE(t->JoinTask());
            EXPECT_EQ(t->dtaskStatusID(), c.end);
            if (c.bSetUpAborts) {
                EXPECT_EQ(nRuns, 0);
            }
            t->CleanUp();
            r->CleanUp();
        }
        TaskTools::_DepInjection(EDepInjCmd::eDeInject);
    });
}

// Monitor whose coordinated shut-down the test sets; as coordinator it opens
// the chosen gates of every cease record it makes. With a hold, its cease
// lists wait for a task not yet in its cease stages until the clock passes
// heldUntil; then it opens every gate of the record it made last.
struct CeaseMonitor : ILcMonitorImplView {
    std::map<std::int64_t, std::shared_ptr<LcTLB>> table;
    std::atomic<bool> bEnabled{true}, bRunning{true};
    bool bCeasingGate = false, bPreSDGate = false, bSDGate = false;
    std::optional<std::chrono::steady_clock::time_point> heldUntil;
    mutable std::shared_ptr<LcCeaseTLB> last;  // the stage's own thread alone reads and writes it
    bool _isCeaseListHeld() const override {
        if (!heldUntil) return false;
        if (std::chrono::steady_clock::now() < *heldUntil) return true;
        if (last) {
            EXPECT_TRUE(last->_OpenCeasingGate());
            EXPECT_TRUE(last->_OpenPreShutdownGate());
            EXPECT_TRUE(last->_OpenShutdownGate());
            last.reset();
        }
        return false;
    }
    std::optional<ELcSDRequest> phase = ELcSDRequest::eRPreShutdown;
    bool isValid() const override { return true; }
    bool _isDummyMonitor() const override { return false; }
    bool _isCsdsEnabled() const override { return bEnabled; }
    bool _isCsdsRunning() const override { return bRunning; }
    bool _isCsdsShutdownGateOpened() const override { return false; }
    std::optional<ELcSDRequest> _hpDivAC() const override { return phase; }
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& t_, const std::shared_ptr<TaskIdentity>& ti_,
                                      const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_) override {
        auto r = std::make_shared<LcTLB>(t_, ti_, xc_, bXTask_);
        table[*ti_->dtaskUID()] = r;
        return r;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t tskID_, const std::shared_ptr<Mutex>& md_,
                                                bool bEnding_) override {
        auto it = table.find(tskID_);
        if (it == table.end()) return nullptr;
        auto c = std::make_shared<LcCeaseTLB>(it->second->lcStaticTLB(), md_, bEnding_);
        it->second->_SetCeaseTLB(c);
        last = c;
        if (bCeasingGate) {
            EXPECT_TRUE(c->_OpenCeasingGate());
        }
        if (bPreSDGate) {
            EXPECT_TRUE(c->_OpenPreShutdownGate());
        }
        if (bSDGate) {
            EXPECT_TRUE(c->_OpenShutdownGate());
        }
        return c;
    }
};

TEST(RunEngine, CeaseStagesTakeTheRecordToDeceased) {
    testsupport::RunWithTimeLimit(60s, [] {
        using C = ELcCeaseTLBState;
        struct Case {
            const char* name;
            bool bEnabled, bRunning, bGates, bAborting;
            std::optional<ELcSDRequest> phase;
            std::optional<C> end;
            int nTeardowns;
            bool bIterated;
            std::optional<E> code;
            bool bListsHeld = false;
        };
        const std::vector<Case> cases = {
            {"coordinated shut-down not enabled: no record", false, true, false, false, std::nullopt, std::nullopt, 0,
             false, std::nullopt},
            {"shut-down over before the first gate", true, false, false, false, std::nullopt, C::eDeceased, 0, false,
             std::nullopt},
            {"all gates opened: ceasing with teardown", true, true, true, false, std::nullopt, C::eDeceased, 1, true,
             std::nullopt},
            {"aborting task: ending only, monitor in its shut-down phase", true, true, false, true,
             ELcSDRequest::eRShutdown, C::eDeceased, 0, false, std::nullopt},
            {"no gate ever opens: the stage's bound ends it", true, true, false, true, ELcSDRequest::eRPreShutdown,
             C::eDeceased, 0, false, E::VFE_00141},
            {"cease lists wait past the stage's bound for another task: the stage waits on", true, true, false, false,
             std::nullopt, C::eDeceased, 1, true, std::nullopt, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto mon = std::make_shared<CeaseMonitor>();
            mon->bEnabled = c.bEnabled;
            mon->bRunning = c.bRunning;
            mon->bCeasingGate = mon->bPreSDGate = mon->bSDGate = c.bGates;
            mon->phase = c.phase;
            if (c.bListsHeld) {
                mon->heldUntil =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(AbsRunnable::kCeaseStageLimitMS + 500);
            }
            LcCeaseTLB::_SetLcMonitorImpl(mon);
            LcDynamicTLB::_SetLcMonitorImpl(mon);
            int nTeardowns = 0, nIter = 0;
            {
                auto card = CardWithFreq(5);
                card->SetCyclicCeaseTimespanMS(1);
                Bound b({{T::eRFTRunExecutable, Returns(true)},
                         {T::eRFTTearDownExecutable,
                          [&](std::vector<std::any>&) -> std::any {
                              ++nTeardowns;
                              return true;
                          }},
                         {T::eRFTRunCeaseIteration,
                          [&](std::vector<std::any>&) -> std::any {
                              ++nIter;
                              return true;
                          }}},
                        {.txCard_ = card});
                ASSERT_NE(b.t->CreateLcTLB(), nullptr);
                (void)b.t->_CheckSetTaskStatus(c.bAborting ? St::eProcessingAborted : St::eProcessingStopped, true);
                ReportCapture cap;
                Access::CeaseStages(*b.r);
                if (c.end) {
                    ASSERT_NE(b.t->lcCeaseTLB(), nullptr);
                    EXPECT_EQ(b.t->ceaseTLBState(), *c.end);
                } else {
                    EXPECT_EQ(b.t->lcCeaseTLB(), nullptr);
                }
                EXPECT_EQ(nTeardowns, c.nTeardowns);
                EXPECT_EQ(nIter > 0, c.bIterated);
                for (E e : {E::VFE_00131, E::VFE_00132, E::VFE_00133, E::VFE_00134, E::VFE_00141}) {
                    EXPECT_EQ(cap.Has(e), c.code == e) << fwerrcodes::Name(e);
                }
                // An expired stage's report says what expired.
                for (const auto& r : cap.Records()) {
                    if (r.errCode != E::VFE_00141) continue;
                    EXPECT_NE(r.msg.value_or("").find("expired"), std::string::npos) << r.msg.value_or("none");
                }
            }
            for (auto& [id, r] : mon->table) r->CleanUp();
            LcCeaseTLB::_SetLcMonitorImpl(nullptr);
            LcDynamicTLB::_SetLcMonitorImpl(nullptr);
        }
    });
}

}  // namespace
}  // namespace trte
