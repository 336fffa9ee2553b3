#pragma once

// Doubles of the run engine's tests: the access to the runnable's private
// steps, a runnable whose callbacks and exception hand-off a test decides,
// and one bound to a task marked running, whose engine the test runs on its
// own thread.

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "absrunnable_fixture.hpp"
#include "support/rbltestsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"

namespace trte {

// The runnable's private steps the engine's tests call (a friend of AbsRunnable).
struct AbsRunnableEngineTestAccess {
    static EExecutionCmdID Eval(AbsRunnable& r_, std::shared_ptr<RunnableApiExecutor> x_,
                                std::optional<EExecutionCmdID> xres_, std::optional<bool> bCheckBefore_,
                                std::optional<ETaskState> abortState_) {
        return r_.EvalXR_(
            {.executor_ = std::move(x_), .xres_ = xres_, .bCheckBefore_ = bCheckBefore_, .abortState_ = abortState_});
    }
    static EExecutionCmdID ExtQueue(AbsRunnable& r_, bool bCombined_) {
        return r_.ExecuteAutoManagedExtQueue_(bCombined_);
    }
    static EExecutionCmdID IntQueue(AbsRunnable& r_) { return r_.ExecuteAutoManagedIntQueue_(); }
    static void DiscardAtEnd(AbsRunnable& r_) { r_.DiscardQueuesAtEnd_(); }
    static void MarkUndelivered(AbsRunnable& r_) { r_._MarkExtMsgUndelivered(); }
    static void SortBatch(std::vector<std::shared_ptr<AOBase>>& b_) { AbsRunnable::SortBatch_(b_); }
    static void CeaseStages(AbsRunnable& r_) {
        r_.EnterCeaseModeIfDue_();
        r_.RunCeaseStages_();
    }
};

namespace absrunnabletest {

using namespace std::chrono_literals;
using X = EExecutionCmdID;
using St = ETaskState;
using P = ERunProgressID;
using Access = AbsRunnableEngineTestAccess;

// Runnable whose callbacks and exception hand-off the test decides.
class ERbl : public AbsRunnable {
public:
    using Fns = std::vector<std::pair<T, RblApiFunc>>;
    ERbl(Fns fns_, RunnableArgs a_ = {}) : AbsRunnable(std::move(a_)), fns(std::move(fns_)) {}
    Fns fns;
    std::function<X(const AnyXcp&, bool)> onXcp;
    std::vector<AnyXcp> xcps;

    EExecutionCmdID _HandleXcp(const AnyXcp& x_, bool bBy_) override {
        xcps.push_back(x_);
        return onXcp ? onXcp(x_, bBy_) : AbsRunnable::_HandleXcp(x_, bBy_);
    }

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks c;
        for (const auto& [t, f] : fns) {
            switch (t) {
                case T::eRFTRunExecutable: c.runExecutable = f; break;
                case T::eRFTSetUpExecutable: c.setUpRunnable = f; break;
                case T::eRFTTearDownExecutable: c.tearDownRunnable = f; break;
                case T::eRFTProcessInternalMsg: c.procInternalMsg = f; break;
                case T::eRFTProcessExternalMsg: c.procExternalMsg = f; break;
                case T::eRFTProcessInternalQueue: c.procInternalQueue = f; break;
                case T::eRFTProcessExternalQueue: c.procExternalQueue = f; break;
                case T::eRFTOnTimeoutExpired: c.onTimeoutExpired = f; break;
                case T::eRFTOnRunProgressNotification: c.onRunProgressNotification = f; break;
                case T::eRFTRunCeaseIteration: c.runCeaseIteration = f; break;
                default: break;
            }
        }
        return c;
    }
};

inline RblApiFunc Returns(std::any v_) {
    return [v_](std::vector<std::any>&) { return v_; };
}

inline std::shared_ptr<TaskExecCard> CardWithFreq(std::int64_t freqMS_) {
    auto c = std::make_shared<TaskExecCard>();
    c->SetRunPhaseFreqMS(freqMS_);
    return c;
}

// A runnable bound to a task that is marked running; the test runs the engine
// on its own thread.
struct Bound {
    std::shared_ptr<ERbl> r;
    std::shared_ptr<CoreTask> t;
    Bound(ERbl::Fns fns_, RunnableArgs a_ = {}) {
        r = AbsRunnable::CreateRunnable<ERbl>(std::move(fns_), std::move(a_));
        t = testsupport::CreateOperableTask(r, {.name = "Engine", .queueSize = 16, .bRunning = true});
    }
    ~Bound() {
        if (t) t->CleanUp();
        r->CleanUp();
    }
    std::shared_ptr<RunnableApiExecutor> X_(T t_) const { return r->_execTable()->_GetApiExecutor(t_); }
    std::optional<St> state() const { return t->dtaskStatusID(); }
};

}  // namespace absrunnabletest
}  // namespace trte
