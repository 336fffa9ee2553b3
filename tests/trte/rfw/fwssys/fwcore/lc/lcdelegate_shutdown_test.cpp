// The life-cycle delegate's reports of states and failures, its shut-down
// requests and phases.

#include "trte/rfw/fwssys/fwcore/lc/lcdelegate.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lcdelegate_fixture.hpp"

namespace trte {
namespace {

using namespace lcdelegatetest;

// ---------------------------------------------------------------------------
// Reports

TEST_F(LcDelegateTest, OperationalStateReports) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    // One delegate and one task serve all rows, as no row changes the delegate's mode.
    const auto t = Task();
    struct Case {
        const char* name;
        bool bCoreOperable;
        ELcCompID cid;
        LcTask task;
        std::optional<bool> result;
        std::vector<C> reports;
        std::size_t nStates;
    };
    // The first row has a valid component and task and is still refused without a report, so core
    // operability outranks the argument checks. Value 1 is not accepted as a component. Only the
    // last row reaches the warden, whose acceptance becomes the result.
    const std::vector<Case> cases = {
        {"not core operable", false, ELcCompID::eFwRoot, t, false, {}, 0},
        {"bad component", true, static_cast<ELcCompID>(1), t, false, {C::VFE_00387}, 0},
        {"no task", true, ELcCompID::eFwRoot, nullptr, false, {C::VFE_00389}, 0},
        {"forwarded", true, ELcCompID::eFwRoot, t, true, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the doubles, so an entry of one row would be counted in the next.
        warden_->states.clear();
        warden_->coreOperable = c.bCoreOperable;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxySetLcOperationalState(c.cid, true, c.task), c.result);
        EXPECT_EQ(Codes(cap), c.reports);
        EXPECT_EQ(warden_->states.size(), c.nStates);
    }
}

// The failure report's hold of the API lock on every path: afterwards another
// thread takes it (a phase check) within the limit.
TEST_F(LcDelegateTest, FailureReportReleasesTheApiLockOnEveryPath) {
    struct Case {
        const char* name;
        // Becomes the monitor's enabled flag; in this mode the delegate asks the warden to skip
        // the reply.
        bool bCease;
        ELcCompID cid;
        // The warden's transition: accepted / refused, with or without the manager's reply.
        enum { eRefused, eReplied, eDeclined, eThrows } warden;
        // Compared only if the warden was reached at all.
        bool bSkipReplyAsked;
        int nActions;
        std::vector<C> reports;
    };
    // Both accepted rows differ in who ends the report: with eReplied the hook calls back and the
    // root's action runs once; with eDeclined nobody calls back, so the delegate itself has to
    // give the lock back. In cease mode the hook sees bSkipReply set, makes no reply, and the
    // action count stays 0.
    const std::vector<Case> cases = {
        {"cease mode", true, ELcCompID::eXTask, Case::eReplied, true, 0, {}},
        {"bad component", false, static_cast<ELcCompID>(1), Case::eReplied, false, 0, {C::VFE_00390}},
        {"refused", false, ELcCompID::eXTask, Case::eRefused, false, 0, {}},
        {"accepted and processed", false, ELcCompID::eXTask, Case::eReplied, false, 1, {}},
        {"accepted, reply declined", false, ELcCompID::eXTask, Case::eDeclined, false, 0, {}},
        {"transition throws", false, ELcCompID::eXTask, Case::eThrows, false, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        const auto d = MakeStarted();
        ASSERT_NE(d, nullptr);
        // Set after the start, so that the start itself runs without an enabled shut-down.
        mon_->bEnabled = c.bCease;
        const auto t = Task();
        // The hook lives in the warden with which the delegate was made; a shared pointer in it
        // could keep the delegate alive beyond the case.
        std::weak_ptr<LcDelegate> wd = d;
        warden_->onFailure = [&c, wd](const FakeWarden::Failure& f_) -> std::optional<bool> {
            switch (c.warden) {
                case Case::eRefused:
                    return false;
                case Case::eThrows:
                    throw std::runtime_error("transition");
                case Case::eDeclined:
                    return true;
                case Case::eReplied:
                    if (!f_.bSkipReply) {
                        // Runs on the reporting thread, inside the warden's transition; the final
                        // true marks the call as the reply to the report under way.
                        if (auto p = wd.lock()) (void)p->_PxyOnProcSDRequest(R::eRLcFailure, f_.cid, f_.fl, f_.task, true);
                    }
                    return true;
            }
            return false;
        };
        vlogapi::ReportCapture cap;
        const auto fl = Fatal();
        if (c.warden == Case::eThrows) {
            // The exception has to reach the reporter unchanged, and the check below shows that
            // the lock was given back on that way too.
            EXPECT_THROW(d->_PxyNotifyLcFailure(c.cid, fl, t), std::runtime_error);
        } else {
            d->_PxyNotifyLcFailure(c.cid, fl, t);
        }
        EXPECT_EQ(Codes(cap), c.reports);
        if (!warden_->failures.empty()) {
            EXPECT_EQ(warden_->failures[0].bSkipReply, c.bSkipReplyAsked);
        }
        EXPECT_EQ(root_->nAction, c.nActions);
        bool bChecked = false;
        // The monitor holds no phase yet, so the check has to accept; true therefore means both
        // that the lock was free and that the answer is right.
        OnOtherThread([&] { bChecked = d->_PxyCheckSDRequest(R::eRPreShutdown); });
        EXPECT_TRUE(bChecked);
        // After the last check, since the warden's record still refers to this log.
        fl->_ForceCleanUp();
    }
}

// With the real warden: the manager's failure callback replies through the
// delegate on the reporting thread. Reports from four threads are serialised
// by the API lock and each ends with it released.
struct ReplyingMngr : TILcManager {
    // Weak and filled in later: the warden needs the manager before the delegate can exist. Until
    // it is set, each failure is declined.
    std::weak_ptr<LcDelegate> dg;
    std::atomic<int> nReplies{0}, nDeclined{0};
    void _TIFOnLcFailure(ELcCompID cid_, const std::shared_ptr<FatalLog>& fl_, const LcTask& t_,
                         bool bReply_) override {
        const auto d = dg.lock();
        // The second and later failures are declined, as after the custom set-up phase.
        if (!d || nReplies > 0) {
            ++nDeclined;
            return;
        }
        // The test above and this increment are two steps; only because the API lock serialises
        // the reports can no second thread slip in between and reply as well.
        ++nReplies;
        (void)d->_PxyOnProcSDRequest(ELcSDRequest::eRLcFailure, cid_, fl_, t_, bReply_);
    }
};

TEST_F(LcDelegateTest, FailureReportsThroughTheWardenFromSeveralThreads) {
    // This case gives the delegate a real warden. The member stays null until the end, so Make,
    // which passes it on, cannot be used here.
    warden_.reset();
    auto mngr = std::make_shared<ReplyingMngr>();
    auto w = LcWarden::Create(kPass, mngr);
    ASSERT_NE(w, nullptr);
    // The double claims to be operable from the outset, whereas the real warden has to be told
    // that the manager is up.
    ASSERT_TRUE(w->_GSetLcOperationalState(ELcCompID::eLcMngr, true).value_or(false));
    auto d = LcDelegate::Create(kPass, ELcScope::eFullIPC, w, mon_, std::make_shared<FakeStartCfg>());
    ASSERT_NE(d, nullptr);
    // Made without Make, so it has to be listed by hand for TearDown.
    made_.push_back(d);
    mngr->dg = d;
    ASSERT_TRUE(d->_PxyStartFwRoot());
    std::vector<std::shared_ptr<FatalLog>> entries;
    // All logs are made before the threads start, so these only read the vector.
    for (int i = 0; i < 4; ++i) entries.push_back(Fatal());
    RunWithTimeLimit(20s, [&] {
        std::vector<std::thread> th;
        for (int i = 0; i < 4; ++i) {
            // The index is copied because the loop goes on changing it; the other captures are
            // references and hold, as the threads are joined before the body ends.
            th.emplace_back([&, i] { d->_PxyNotifyLcFailure(ELcCompID::eXTask, entries[i]); });
        }
        for (auto& t : th) t.join();
    });
    // Of four reports only the first gets a reply, so the root's action runs once and not four
    // times.
    EXPECT_EQ(mngr->nReplies, 1);
    EXPECT_EQ(root_->nAction, 1);
    EXPECT_TRUE(w->hasLcAnyFailureState());
    bool bChecked = false;
    // No report may have kept the lock, neither the answered one nor the others.
    OnOtherThread([&] { bChecked = d->_PxyCheckSDRequest(R::eRPreShutdown); });
    EXPECT_TRUE(bChecked);
    // The delegate goes before the warden it was made with, the same order as in TearDown.
    d->CleanUpByOwnerRequest(kPass);
    w->CleanUpByOwnerRequest(kPass);
    for (auto& e : entries) e->_ForceCleanUp();
    // TearDown dereferences this member, so a new double takes the place of the one dropped at the
    // start.
    warden_ = ProtAbsSlotsObject::Create<FakeWarden>(kPass);
}

TEST_F(LcDelegateTest, ReportsOfACleanedUpDelegateDoNothing) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    d->CleanUpByOwnerRequest(kPass);
    vlogapi::ReportCapture cap;
    // On a live delegate component 1 would bring a report; here none may follow, so the check for
    // a cleaned-up delegate has to come before the argument checks.
    d->_PxyNotifyLcFailure(static_cast<ELcCompID>(1), nullptr);
    EXPECT_EQ(d->_PxySetLcOperationalState(ELcCompID::eFwRoot, true, Task()), false);
    EXPECT_FALSE(d->_PxyOnProcSDRequest(R::eRPreShutdown));
    EXPECT_FALSE(d->_PxyCheckSDRequest(R::eRShutdown));
    d->_PxyCheckSetCurSDPhase(R::eRShutdown);
    // Empty and not {7, 8}: the task manager is not asked to stop anything.
    EXPECT_TRUE(d->_PxyJoinFwRoot(5).empty());
    EXPECT_TRUE(Codes(cap).empty());
    EXPECT_TRUE(warden_->failures.empty());
    EXPECT_TRUE(mon_->phasesSet.empty());
}

// ---------------------------------------------------------------------------
// Shut-down requests and phases

TEST_F(LcDelegateTest, ShutdownRequestOutcomeByModeAndRequest) {
    // Idle is a delegate whose root has not been started; the other modes are reached from the
    // normal one.
    enum Mode { eIdle, eNormal, ePre, eShut };
    struct Case {
        const char* name;
        Mode mode;
        R req;
        bool bHandedOver;
        // Marks a request that does not fit the mode and is reported with VFE_00392; other
        // refusals are silent.
        bool bBad;
    };
    // A pre-shut-down request is handed over in each mode. A shut-down is handed over only after a
    // pre-shut-down: from normal or idle it is reported, and once in shut-down it is dropped
    // silently. A failure is handed over in normal mode only, and is reported only when idle.
    const std::vector<Case> cases = {
        {"normal, failure", eNormal, R::eRLcFailure, true, false},
        {"normal, pre-shut-down", eNormal, R::eRPreShutdown, true, false},
        {"normal, shut-down", eNormal, R::eRShutdown, false, true},
        {"pre-shut-down, failure", ePre, R::eRLcFailure, false, false},
        {"pre-shut-down, pre-shut-down", ePre, R::eRPreShutdown, true, false},
        {"pre-shut-down, shut-down", ePre, R::eRShutdown, true, false},
        {"shut-down, failure", eShut, R::eRLcFailure, false, false},
        {"shut-down, pre-shut-down", eShut, R::eRPreShutdown, true, false},
        {"shut-down, shut-down", eShut, R::eRShutdown, false, false},
        {"idle, failure", eIdle, R::eRLcFailure, false, true},
        {"idle, pre-shut-down", eIdle, R::eRPreShutdown, true, false},
        {"idle, shut-down", eIdle, R::eRShutdown, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        const auto d = Make();
        ASSERT_NE(d, nullptr);
        if (c.mode != eIdle) {
            ASSERT_TRUE(d->_PxyStartFwRoot());
        }
        // Setting the phase also moves the delegate's mode, which is what the request below is
        // judged by.
        if (c.mode == ePre) d->_PxyCheckSetCurSDPhase(R::eRPreShutdown);
        if (c.mode == eShut) d->_PxyCheckSetCurSDPhase(R::eRShutdown);
        vlogapi::ReportCapture cap;
        // The component is needed for the failure rows; without one they would be refused for that
        // reason instead of the mode.
        const bool res = d->_PxyOnProcSDRequest(c.req, ELcCompID::eXTask);
        EXPECT_EQ(res, c.bHandedOver);
        EXPECT_EQ(root_->nAction, c.bHandedOver ? 1 : 0);
        EXPECT_EQ(Codes(cap), c.bBad ? std::vector<C>{C::VFE_00392} : std::vector<C>{});
        bool bChecked = false;
        // Only the return of the call counts, since the answer depends on the mode: in shut-down
        // mode the same phase is not accepted. A lock left held would show as a timeout.
        OnOtherThread([&] { bChecked = d->_PxyCheckSDRequest(R::eRShutdown) || true; });
        EXPECT_TRUE(bChecked);
    }
}

TEST_F(LcDelegateTest, ShutdownRequestRefusalsAndTheRootsAnswer) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    {
        vlogapi::ReportCapture cap;
        // A failure request has to name a component; without one it is refused with VFE_00391.
        EXPECT_FALSE(d->_PxyOnProcSDRequest(R::eRLcFailure));
        EXPECT_EQ(Codes(cap), std::vector<C>{C::VFE_00391});
    }
    mon_->bByMR = false;  // the main runnable has not activated itself
    EXPECT_FALSE(d->_PxyOnProcSDRequest(R::eRPreShutdown));
    EXPECT_EQ(root_->nAction, 0);
    mon_->bByMR = true;
    // The request gets as far as the root, whose refusal then becomes the delegate's answer.
    root_->bAction = false;
    EXPECT_FALSE(d->_PxyOnProcSDRequest(R::eRPreShutdown));
    root_->bAction = true;
    EXPECT_TRUE(d->_PxyOnProcSDRequest(R::eRPreShutdown));
    // One refused and one accepted action; the request turned away before did not count.
    EXPECT_EQ(root_->nAction, 2);
    // A reply that holds nothing releases nothing.
    vlogapi::ReportCapture cap;
    // The mode is normal, so the shut-down is refused as usual; the reply flag without a report
    // under way must change neither that nor the lock.
    EXPECT_FALSE(d->_PxyOnProcSDRequest(R::eRShutdown, std::nullopt, nullptr, nullptr, true));
    EXPECT_EQ(Codes(cap), std::vector<C>{C::VFE_00392});
    bool bChecked = false;
    OnOtherThread([&] { bChecked = d->_PxyCheckSDRequest(R::eRShutdown); });
    EXPECT_TRUE(bChecked);
}

TEST_F(LcDelegateTest, ShutdownPhaseCheckAndSetting) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    struct Case {
        const char* name;
        // Written straight to the monitor, so the delegate's own mode stays normal through all
        // rows.
        std::optional<R> phase;
        bool bEnabled;
        R req;
        bool bAccepted;
        std::vector<C> reports;
    };
    // A request is accepted only if it goes beyond the current phase: from pre-shut-down only the
    // shut-down does, from shut-down nothing. The backward step is reported with VFE_00995 only
    // while the coordinated shut-down is enabled.
    const std::vector<Case> cases = {
        {"none, pre-shut-down", std::nullopt, false, R::eRPreShutdown, true, {}},
        {"none, shut-down", std::nullopt, false, R::eRShutdown, true, {}},
        {"pre, pre-shut-down", R::eRPreShutdown, true, R::eRPreShutdown, false, {}},
        {"pre, failure", R::eRPreShutdown, true, R::eRLcFailure, false, {}},
        {"pre, shut-down", R::eRPreShutdown, true, R::eRShutdown, true, {}},
        {"shut, shut-down", R::eRShutdown, true, R::eRShutdown, false, {}},
        {"shut, pre-shut-down, enabled", R::eRShutdown, true, R::eRPreShutdown, false, {C::VFE_00995}},
        {"shut, pre-shut-down, not enabled", R::eRShutdown, false, R::eRPreShutdown, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mon_->phase = c.phase;
        mon_->bEnabled = c.bEnabled;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxyCheckSDRequest(c.req), c.bAccepted);
        EXPECT_EQ(Codes(cap), c.reports);
    }

    // The dispatch: pre-shut-down enabled on the monitor, then the setting.
    mon_->phase = R::eRPreShutdown;
    // Put in place by hand, as if the enabling had already happened.
    mon_->bEnabled = true;
    d->_PxyCheckSetCurSDPhase(R::eRLcFailure, ELcCompID::eXTask);
    EXPECT_TRUE(mon_->phasesSet.empty());  // same phase: not set again
    // The delegate's own mode follows although the monitor's phase was not written, and a failure
    // request leads to pre-shut-down mode.
    EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eLcPreShutdown);
    d->_PxyCheckSetCurSDPhase(R::eRShutdown);
    // Holds exactly one entry, so the checks of the table did not set a phase either.
    EXPECT_EQ(mon_->phasesSet, std::vector<R>{R::eRShutdown});
    EXPECT_EQ(d->_PxyIsLcDelegateModeShutdown(), true);
    EXPECT_FALSE(d->_PxyCheckSDRequest(R::eRShutdown));
}

// The report of a request behind the phase reaches the hook with the API lock
// given back: another thread's check, which takes that lock, answers from
// inside the hook (under the lock it would wait for this thread for ever).
TEST_F(LcDelegateTest, PhaseReportsAreLoggedWithTheApiLockGivenBack) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    // The hook captures nothing and reaches its state through these statics; they outlive the test
    // and are therefore reset around its use.
    static std::function<void()> onReport;
    static int nReports = 0;
    const auto hook = [](vlogapi::ReportRecord&& rec_) {
        // Other codes are ignored. The check made from inside the hook asks for the phase already
        // set, which is refused without a report, so the hook is not entered again.
        if (rec_.errCode == C::VFE_00995 && onReport) {
            ++nReports;
            onReport();
        }
        return false;
    };
    int nChecked = 0;
    onReport = [&] {
        // Counts a refusal as 1. The counter needs no atomic, because the thread is joined before
        // anyone reads it.
        std::thread th([&] { nChecked += d->_PxyCheckSDRequest(R::eRShutdown) ? 0 : 1; });
        th.join();
    };
    nReports = 0;
    // The former hook is kept to be put back after the run.
    const auto prev = vlogapi::SetReportHook(hook);
    RunWithTimeLimit(20s, [&] {
        // Shut-down phase with the shut-down enabled: a pre-shut-down request now steps backward
        // and brings the report.
        mon_->phase = R::eRShutdown;
        mon_->bEnabled = true;
        EXPECT_FALSE(d->_PxyCheckSDRequest(R::eRPreShutdown));
        // The second way to the same report, through the setting; together with the check it makes
        // the two reports expected below.
        d->_PxyCheckSetCurSDPhase(R::eRPreShutdown);
    });
    (void)vlogapi::SetReportHook(prev);
    // The function refers to the local counter and must not outlive it.
    onReport = nullptr;
    EXPECT_EQ(nReports, 2);
    EXPECT_EQ(nChecked, 2);  // the same phase again: not accepted
    // The backward request was reported only; the phase stays at shut-down.
    EXPECT_TRUE(mon_->phasesSet.empty());
}

TEST_F(LcDelegateTest, ShutdownRequestLetThroughByTheEnablingMeetsPreShutdownMode) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    vlogapi::ReportCapture cap;
    // Declared outside the hook that starts it, so that it can be joined after the enabling call;
    // a thread destroyed while joinable would end the process.
    std::thread warden;
    bool bHandedOver = false;
    // The enabling lets the warden go on to its shut-down request, which it
    // makes as the manager's dispatch does: check, hand over, set.
    mon_->onEnable = [&] {
        // Phase and flag are in place before the thread starts, so its check sees a shut-down that
        // goes beyond pre-shut-down and accepts it.
        mon_->phase = R::eRPreShutdown;
        mon_->bEnabled = true;
        warden = std::thread([&] {
            // In normal mode this request would be refused with VFE_00392, so it succeeds only if
            // the delegate is in pre-shut-down mode by then, although the enabling call may not
            // have returned yet.
            if (d->_PxyCheckSDRequest(R::eRShutdown)) bHandedOver = d->_PxyOnProcSDRequest(R::eRShutdown);
            d->_PxyCheckSetCurSDPhase(R::eRShutdown);
        });
    };
    RunWithTimeLimit(20s, [&] {
        // Runs the hook on this thread. The new thread may still be busy when the call returns,
        // hence the join within the same limit.
        d->_PxyCheckSetCurSDPhase(R::eRPreShutdown, std::nullopt, true);
        warden.join();
    });
    EXPECT_EQ(mon_->nEnable, 1);
    EXPECT_TRUE(bHandedOver);
    EXPECT_EQ(root_->nAction, 1);
    EXPECT_EQ(Codes(cap), std::vector<C>{});
    // Pre-shut-down is missing because the hook wrote it to the monitor directly and the delegate
    // does not set a phase again that it finds there.
    EXPECT_EQ(mon_->phasesSet, std::vector<R>{R::eRShutdown});
    EXPECT_EQ(d->_PxyIsLcDelegateModeShutdown(), true);
}

}  // namespace
}  // namespace trte
