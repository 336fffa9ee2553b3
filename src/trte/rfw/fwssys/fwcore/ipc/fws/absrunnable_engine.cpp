// Run engine of the runnable: its run sequence on the task's thread (pre-run
// check, set-up, run phase, teardown, run progress, end of run), the
// evaluation of callback results and the cease stages.

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cxxabi.h>
#include <mutex>

#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/assys/ifs/iflcres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

using absrunnable_detail::Fatal;

namespace {

using SteadyClock = std::chrono::steady_clock;

// A function-local static is constructed on first use, so the installer and EndOfRun_ reach the
// same hook whichever comes first.
StepPauseHook<bool>& EndOfRunHook_() {
    static StepPauseHook<bool> h;
    return h;
}

}  // namespace

void AbsRunnable::_SetEndOfRunHookForTests(EndOfRunHook fn_) { EndOfRunHook_().Install(fn_); }

// ===========================================================================
// Run engine
// ===========================================================================

// Gives the start semaphore once: at the hand-shake, or on the way out.
struct AbsRunnable::StartGive_ {
    std::shared_ptr<BinarySemaphore> s;
    bool bGiven = false;
    void Give() {
        // A null semaphore makes this a no-op. The flag lets RunSequence_ call Give on several
        // paths while the destructor covers the rest.
        if (!s || bGiven) return;
        bGiven = true;
        (void)s->Give();
    }
    // Covers the path on which a forced unwind leaves RunSequence_ without an explicit Give, so
    // the starter is not left waiting.
    ~StartGive_() { Give(); }
};

// --- engine helpers ---

std::shared_ptr<RunnableApiExecutor> AbsRunnable::Executor_(ERblApiFuncTag fid_) const {
    // A null result is allowed: EvalXR_ then judges the plain xres_ instead of calling back.
    auto xt = _execTable();
    return xt ? xt->_GetApiExecutor(fid_) : nullptr;
}

// Rethrows the pointer to test its dynamic type. Framework exceptions and the task exceptions that
// IsXTXcp accepts pass unchanged; other types, and objects not derived from a class, are wrapped
// in a TavBaseException that carries the traceback. Callers thus handle one kind of exception.
AnyXcp AbsRunnable::ClassifyXcp_(std::exception_ptr x_) {
    auto wrap = [&x_] {
        return AnyXcp(std::static_pointer_cast<TavException>(
            std::make_shared<TavBaseException>(AnyXcp(x_), logapi::GetFormattedTraceback())));
    };
    try {
        std::rethrow_exception(x_);
    } catch (abi::__forced_unwind&) {
        // Thread cancellation unwinds with this type, and the runtime ends the process when a
        // handler swallows it. It therefore has to be caught ahead of the catch-all and passed on,
        // here and in the other handlers.
        throw;
    } catch (const TavXcpRootBase&) {
        return AnyXcp(x_);
    } catch (const tavrinrte::api::ITaskException& t_) {
        return IsXTXcp(t_) ? AnyXcp(x_) : wrap();
    } catch (...) {
        return wrap();
    }
}

// --- evaluation ---

EExecutionCmdID AbsRunnable::EvalXR_(const EvalXRArgs& a_) {
    // Takes a command from the message batch, the plain xres_ or the executor, in that order of
    // precedence. A continue then passes the error processing, and what is left is turned into a
    // task state: abort becomes abortState_, cancel becomes eProcessingCanceled, and other
    // commands become eProcessingStopped.
    const ETaskState abortState = a_.abortState_.value_or(ETaskState::eProcessingAborted);
    EExecutionCmdID res = EExecutionCmdID::Continue();
    // What the mode check right before the error processing found.
    StepFacts facts;
    // The task's state after the callback, read once for the mode check and
    // the aborting check: nothing on this thread between them changes it
    // while the result is continue (a mode check that found a change answers
    // otherwise).
    std::optional<ETaskState> st;
    bool bStateRead = false;
    // bCheckBefore_ has three values: true checks the mode ahead of the callback and can prevent
    // it, false checks after it, and unset does neither.
    if (a_.bCheckBefore_ == true) res = _HMPKMU(nullptr, a_.dg_);
    if (res.isContinue()) {
        if (a_.msgCalls_ != nullptr) {
            // param1_ and param2_ must both be set when msgCalls_ is, as they are dereferenced
            // untested. An empty answer counts as abort.
            res = a_.msgCalls_->Execute(*a_.param1_, *a_.param2_).value_or(EExecutionCmdID::Abort());
        } else if (!a_.executor_) {
            res = EExecutionCmdID::ConvertFrom(a_.xres_);
            // A stop while the task is being canceled becomes a cancel, so the state set at the
            // end is eProcessingCanceled and not eProcessingStopped.
            if (res.isStop() && _isCanceling()) res = EExecutionCmdID::Cancel();
        } else {
            // The parameters are moved out of the caller's objects, so the caller must not read
            // them afterwards.
            const auto r = a_.param1_ != nullptr ? a_.executor_->_Execute(std::move(*a_.param1_), std::move(*a_.param2_))
                                                 : a_.executor_->_Execute();
            res = r.value_or(EExecutionCmdID::Abort());
        }
        if (a_.bCheckBefore_ == false && res.isContinue()) {
            if (const auto task = UseTask_()) st = task->dtaskStatusID();
            bStateRead = true;
            const bool bMonitoring = st && (trte::isRunning(*st) || trte::isStopping(*st));
            res = _HMPKMU(&facts.lc, a_.dg_, bMonitoring);
        }
    }
    // Uses the state read above when there is one, otherwise asks the runnable. A read that found
    // no task counts as not aborting.
    const auto aborting = [&] { return bStateRead ? st && trte::isAborting(*st) : _isAborting(); };
    if (res.isContinue() && !aborting() && !_isInLcCeaseMode() && !a_.bSkipErrProc_) {
        // Not aborting: proved on this thread just above; the delegate and its
        // mode by the mode check after the callback (none before it: the
        // callback ran in between).
        facts.bNotAborting = true;
        // Valid, out of cease mode (both just read) and running: the state command is continue.
        if (bStateRead && st && trte::isRunning(*st) && !_isInvalid()) facts.stateCmd = EExecutionCmdID::Continue();
        // The error processing can replace the continue. If the callback answered continue but
        // this returns abort, the code below sets abortState_ just as for a callback that aborted
        // itself.
        res = _ProcErrors(false, &facts);
    }
    if (res.isContinue()) return res;
    if (res.isAbort()) {
        // A state that already reads aborting is kept, so a more specific one set during the
        // callback is not overwritten.
        if (!_isAborting()) (void)_SetTaskStatus(abortState);
        return res;
    }
    auto task = _dTask();
    const bool bPending = task && (task->isPendingStopRequest() || task->isPendingCancelRequest());
    // A task that is no longer running keeps its state, unless a stop or cancel request is still
    // pending and has to be turned into its final state.
    if (!_isRunning() && !bPending) return res;
    (void)_SetTaskStatus(res.isCancel() ? ETaskState::eProcessingCanceled : ETaskState::eProcessingStopped);
    return res;
}

bool AbsRunnable::ClearCurUserError_() {
    // True means the caller may go on: there is no task, no record, no error, or a user error that
    // was cleared here. With another kind of error the task is set to aborted, unless it already
    // reads aborting or failed, and the answer is false.
    const auto task = UseTask_();
    CoreTaskError* const te = task ? task->taskErrorRecord() : nullptr;
    if (te == nullptr || te->isErrorFree()) return true;
    if (te->isUserError()) {
        (void)te->ClearError();
        return true;
    }
    if (!_isAborting() && !_isFailed()) {
        Fatal(EFwErrorCode::VFE_00987);
        (void)_SetTaskStatus(ETaskState::eProcessingAborted);
    }
    return false;
}

// --- run sequence ---

void AbsRunnable::_Run(const std::shared_ptr<BinarySemaphore>& semStart_) { RunSequence_(semStart_); }

void AbsRunnable::RunSequence_(const std::shared_ptr<BinarySemaphore>& semStart_) {
    // Runs the phases in block, then gives the start semaphore, discards the queues and calls
    // EndOfRun_, in this order. Phase results are dropped: the phases communicate through the task
    // state, which is why _isRunning is asked again after each step that runs callbacks.
    auto xp = _execPlan();
    const bool bSetUp = xp && xp->_isIncludingSetUpExecutable();
    // Declared outside block so that it outlives the phases and the exception handling.
    StartGive_ give{semStart_};
    bool bXcp = false;
    auto block = [&] {
        _RblSetTaskXPhase(ETaskXPhaseID::eFwHandling);
        (void)PreRunCheck_(semStart_, give);
        // A failed check shows here as a state that is not running, which EvalXR_ set inside
        // PreRunCheck_.
        if (!_isRunning()) return;
        if (bSetUp) {
            (void)NotifyRunProgress_(ERunProgressID::eReadyToRun);
            if (_isRunning()) {
                _RblSetTaskAContext(ETaskApiContextID::eSetup);
                (void)ExecuteSetUp_();
                _RblSetTaskAContext(ETaskApiContextID::eDontCare);
            }
        }
        // With a set-up phase the notices are eReadyToRun, then eExecuteSetupDone; without one,
        // eReadyToRun is sent here instead. Either way it goes out once, before the run phase.
        if (_isRunning()) {
            (void)NotifyRunProgress_(bSetUp ? ERunProgressID::eExecuteSetupDone : ERunProgressID::eReadyToRun);
            if (_isRunning()) {
                _RblSetTaskAContext(ETaskApiContextID::eRun);
                (void)ExecuteRunPhase_();
                _RblSetTaskAContext(ETaskApiContextID::eDontCare);
                // A stopped or canceled task still gets its teardown, an aborting one does not.
                if (!_isAborting()) {
                    if (_isRunning()) (void)NotifyRunProgress_(ERunProgressID::eExecuteRunDone);
                    auto task = _dTask();
                    auto dtlb = task ? task->lcDynamicTLB() : nullptr;
                    const bool bCsds = dtlb && dtlb->_isCsdsEnabled();
                    // In cease mode or with the coordinated shut-down enabled the teardown is left
                    // to CeasingStage_, which runs it when the pre-shutdown gate opens. A missing
                    // dynamic record counts as not enabled.
                    if (!_isInLcCeaseMode() && !bCsds && xp && xp->_isIncludingTeardownExecutable()) {
                        _RblSetTaskAContext(ETaskApiContextID::eTeardown);
                        (void)ExecuteTeardown_();
                        _RblSetTaskAContext(ETaskApiContextID::eDontCare);
                        (void)NotifyRunProgress_(ERunProgressID::eExecuteTeardownDone);
                    }
                }
            }
        }
        if (!_isAborting()) (void)NotifyRunProgress_(ERunProgressID::eRunDone);
    };
    // The inner try hands phase exceptions to _HandleXcp; the outer one catches what that call
    // raises itself, so the end-of-run steps run before the exception goes on.
    try {
        try {
            block();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            bXcp = true;
            // Given before the handling, so the starter does not wait for it when the exception
            // came ahead of the hand-shake.
            give.Give();
            (void)_HandleXcp(ClassifyXcp_(std::current_exception()), false);
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Raised by an exception clause: the end-of-run steps still run.
        give.Give();
        // Comes ahead of EndOfRun_, whose cease stages can wait for a long time.
        DiscardQueuesAtEnd_();
        EndOfRun_(true);
        throw;
    }
    give.Give();
    DiscardQueuesAtEnd_();
    EndOfRun_(bXcp);
}

bool AbsRunnable::IsTaskErrorFree_() const {
    // A missing error record counts as error-free here, while PreRunCheck_ refuses the start
    // without one before it asks.
    auto te = taskError();
    return !te || te->isErrorFree();
}

EExecutionCmdID AbsRunnable::PreRunCheck_(const std::shared_ptr<BinarySemaphore>& semStart_, StartGive_& give_) {
    // Combines its tests into one verdict and lets EvalXR_ turn that into the task state. The
    // first two tests report a fatal error of their own; a failed filter registration only lowers
    // the verdict.
    bool verdict = true;
    if (!_dTask()) {
        verdict = false;
        Fatal(EFwErrorCode::VFE_00122);
    } else if (auto te = taskError(); !te || te->isFatalError() || te->isNoImpactFatalErrorByFrcLinkage()) {
        verdict = false;
        Fatal(EFwErrorCode::VFE_00124);
    }
    if (verdict) {
        const auto t = _rblType();
        // The default filter is for runnables that take external messages: it is skipped when
        // subsystem messaging is off, without a dispatcher, for framework and dispatcher
        // runnables, and for those without an external queue.
        const bool bSkip = fwsubsysshare::IsSubsysMsgDisabled() || !_FwDispRbl() || (t && isFwRunnable(*t)) ||
                           !_isProvidingExternalQueue() || (t && isFwDispatcherRunnable(*t));
        if (!bSkip) verdict = RegisterDefaultFilter_();
    }
    // Fatal errors were refused above, so what is cleared here is a lesser error that would
    // otherwise be carried into the first phase.
    if (verdict && !IsTaskErrorFree_()) {
        if (auto te = taskError()) (void)te->ClearError();
    }
    const auto res = EvalXR_({.xres_ = EExecutionCmdID::ConvertFrom(verdict),
                              .bCheckBefore_ = true,
                              .abortState_ = ETaskState::ePreRunAborted});
    // Given after EvalXR_, so a starter that wakes up finds the outcome of the check already in
    // the task state.
    if (semStart_) {
        give_.Give();
        TaskTools::_HMVPR();
    }
    return res;
}

EExecutionCmdID AbsRunnable::ExecuteSetUp_() {
    // The mode check follows the callback here, so a change of mode during a long set-up is
    // noticed before the next phase.
    auto xp = _execPlan();
    if (!xp || !xp->_isIncludingSetUpExecutable()) return EExecutionCmdID::Continue();
    return EvalXR_({.executor_ = Executor_(ERblApiFuncTag::eRFTSetUpExecutable),
                    .bCheckBefore_ = false,
                    .abortState_ = ETaskState::eSetupAborted});
}

void AbsRunnable::EndOfRun_(bool bXcp_) {
    // Settles the final state, releases whoever waits on the stop semaphore, detaches the task
    // where due, and then passes the cease stages. The waiter is released before those stages, so
    // it does not wait for the shut-down.
    if (_isInvalid()) {
        Fatal(EFwErrorCode::VFE_00114);
        return;
    }
    // A task that gets here without a final state was not settled by its phases. For example, one
    // still running after a normal return is reported and set to eProcessingStopped; after an
    // exception it is set to eProcessingAborted.
    if (!_isTerminating()) {
        std::optional<ETaskState> target;
        if (bXcp_) {
            target = ETaskState::eProcessingAborted;
        } else if (!_isTerminated()) {
            target = ETaskState::eProcessingStopped;
        }
        if (target) {
            Fatal(EFwErrorCode::VFE_00565);
            (void)_SetTaskStatus(*target);
        }
    }
    std::shared_ptr<BinarySemaphore> s;
    if (auto task = _dTask()) {
        // The task's state mutex is taken before rm_; code that needs both must keep this order.
        // The semaphore is moved out under the locks and given after their release, and a second
        // pass finds it null.
        auto mst = task->_tstMtx();
        std::unique_lock<Mutex> lk;
        if (mst) lk = std::unique_lock<Mutex>(*mst);
        HostLock l2(rm_);
        s.swap(semStop_);
    }
    if (s) (void)s->Give();
    const auto t = _rblType();
    auto xp = _execPlan();
    // A task that failed is not detached: as one without a tear-down phase,
    // it fails the life cycle with its error and passes the cease stages.
    if (_isTerminated() && !_isFailed() && t && isXTaskRunnable(*t) && xp && xp->_isIncludingTeardownExecutable()) {
        // Unbound meanwhile, or no task manager: nothing to detach.
        auto task = _dTask();
        auto tm = task ? _PcGetTTaskMngr() : nullptr;
        if (tm) tm->_DetachTask(task);
    }
    // Has to precede RunCeaseStages_, which reads the current stage from the cease record created
    // here.
    EnterCeaseModeIfDue_();
    if (EndOfRunHook_().isInstalled()) {
        const auto rt = _rblType();
        (void)EndOfRunHook_().Run(rt && isFwRootRunnable(*rt));
    }
    RunCeaseStages_();
}

// --- run phase ---

EExecutionCmdID AbsRunnable::ExecuteRunPhase_() {
    // The first match wins: a queue managed by the callback itself, then one managed by the
    // framework, and otherwise the cycle loop. The two queue modes replace the loop and do not run
    // within it.
    auto xp = _execPlan();
    if (xp && xp->_isIncludingCustomManagedExternalQueue()) return ExecuteCustomManagedExtQueue_();
    if (xp && xp->_isIncludingAutoManagedExternalQueue()) return ExecuteAutoManagedExtQueue_(false);
    return CycleLoop_();
}

EExecutionCmdID AbsRunnable::ExecuteCustomManagedExtQueue_() {
    // The caller's API context is restored afterwards, while the execution phase goes to
    // eFwHandling whatever it was before.
    const auto saved = _GetTaskApiContext();
    _RblSetTaskAContext(ETaskApiContextID::eProcExtQueue);
    auto x = Executor_(ERblApiFuncTag::eRFTProcessExternalQueue);
    _RblSetTaskXPhase(ETaskXPhaseID::eRblProcExtQueue);
    const auto res = EvalXR_({.executor_ = x, .bCheckBefore_ = false});
    _RblSetTaskXPhase(ETaskXPhaseID::eFwHandling);
    _RblSetTaskAContext(saved);
    return res;
}

EExecutionCmdID AbsRunnable::CycleLoop_() {
    // Repeats cycle until its result is no longer continue. A cycle reports through res, and
    // through its flag when the loop shall end although res still says continue.
    auto xp = _execPlan();
    const bool bCI = xp && xp->_isIncludingCustomManagedInternalQueue_By_RunExecutable();
    const bool bAI = xp && xp->_isIncludingAutoManagedInternalQueue_By_RunExecutable();
    const bool bAX = xp && xp->_isIncludingAutoManagedExternalQueue_By_RunExecutable();
    const bool bRun = xp && xp->_isIncludingRunExecutable();
    auto xc = _xcard();
    // No card or no frequency gives 0, which means a single cycle.
    const std::int64_t freq = xc ? xc->runPhaseFreqMS().value_or(0) : 0;
    EExecutionCmdID res = EExecutionCmdID::Continue();
    auto cycle = [&](bool& bEndAfterTail_) {
        if (_isInvalid()) {
            res = EExecutionCmdID::Abort();
            return;
        }
        (void)_IncEuRNumber();
        if (!ClearCurUserError_()) {
            // res stays continue, so the code after the cycle still runs: it stops the task at
            // frequency 0, and otherwise pauses once before the loop is left.
            bEndAfterTail_ = true;
            return;
        }
        std::optional<EExecutionCmdID> v;
        // Stays empty for an aborting task; otherwise a running task gives true and lets the cycle
        // go on. Error processing is skipped because no callback has run yet.
        if (!_isAborting()) v = EExecutionCmdID::ConvertFrom(_isRunning());
        res = EvalXR_({.xres_ = v, .bSkipErrProc_ = true});
        if (!res.isContinue()) return;
        if (auto cbr = _dispRegistry()) (void)cbr->_DropInvalidTargets();
        // The steps run in a fixed order: internal queue, external queue, run callback. The first
        // result that is not continue ends the cycle, so a stop from the internal queue also skips
        // the run callback.
        if (bCI && !(res = ExecuteCustomManagedIntQueue_()).isContinue()) return;
        if (bAI && !(res = ExecuteAutoManagedIntQueue_()).isContinue()) return;
        if (bAX && !(res = ExecuteAutoManagedExtQueue_(true)).isContinue()) return;
        if (bRun) {
            res = EvalXR_({.executor_ = Executor_(ERblApiFuncTag::eRFTRunExecutable),
                           .bCheckBefore_ = true,
                           .abortState_ = ETaskState::eProcessingAborted});
            if (!res.isContinue()) return;
            // The callback may answer continue although its task left the running state meanwhile.
            // The second evaluation turns this into a command that ends the loop.
            if (!_isRunning()) {
                std::optional<EExecutionCmdID> w;
                if (!_isAborting()) w = EExecutionCmdID::Stop();
                res = EvalXR_({.xres_ = w});
            }
        }
    };
    while (res.isContinue()) {
        bool bEndAfterTail = false;
        // Holds an exception raised by the handling itself. It is rethrown only after the task was
        // stopped or the pause is over, so these steps are not skipped.
        std::exception_ptr pending;
        try {
            cycle(bEndAfterTail);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            try {
                // The handler's answer decides: on continue the loop goes on with the next cycle
                // after the usual pause.
                res = _HandleXcp(ClassifyXcp_(std::current_exception()), false);
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                pending = std::current_exception();
            }
        }
        if (!res.isContinue()) {
            if (pending) std::rethrow_exception(pending);
            return res;
        }
        if (freq == 0) {
            res = EExecutionCmdID::Stop();
            if (_isRunning()) (void)_SetTaskStatus(ETaskState::eProcessingStopped);
            if (pending) std::rethrow_exception(pending);
            return res;
        }
        // The next cycle is due after freq ms, at once when the coordinated
        // shut-down began or the task stopped running meanwhile.
        const auto before = RunLoopView_();
        CeasePause_(freq, [&] { return RunLoopView_() != before; });
        if (pending) std::rethrow_exception(pending);
        if (bEndAfterTail) return res;
    }
    return res;
}

// --- teardown ---

EExecutionCmdID AbsRunnable::_ExecuteTeardown() {
    if (_isInvalid()) return EExecutionCmdID::Stop();
    return ExecuteTeardown_();
}

EExecutionCmdID AbsRunnable::ExecuteTeardown_() {
    // Reached from the run sequence, from the cease stages and through _ExecuteTeardown. The
    // executor remembers that the callback ran and answers a repeated request with stop, so it is
    // not called twice. Old user errors are cleared first, as the error processing after the
    // callback would otherwise still find them.
    auto xp = _execPlan();
    if (!xp || !xp->_isIncludingTeardownExecutable()) return EExecutionCmdID::Continue();
    (void)ClearCurUserError_();
    return EvalXR_({.executor_ = Executor_(ERblApiFuncTag::eRFTTearDownExecutable),
                    .bCheckBefore_ = false,
                    .abortState_ = ETaskState::eTeardownAborted});
}

// --- naming and run progress ---

std::string AbsRunnable::LogPrefix_() const {
    return Txt(EFwTxtID::eMisc_LogPrefix_Runnable) + FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, _runnableName());
}

std::string AbsRunnable::_logPrefixCtr() const {
    return LogPrefix_() + FmtTxt(EFwTxtID::eMisc_LogPrefix_ExecCounter, xrNumber().value_or(0));
}

EExecutionCmdID AbsRunnable::NotifyRunProgress_(ERunProgressID id_) {
    // In cease mode the callback is not called and the task state is left alone; the answer tells
    // just whether the task is aborting.
    if (_isInLcCeaseMode()) return _isAborting() ? EExecutionCmdID::Abort() : EExecutionCmdID::Stop();
    if (!_isProvidingOnRunProgressNotification()) return EExecutionCmdID::OK();
    auto x = Executor_(ERblApiFuncTag::eRFTOnRunProgressNotification);
    // The id is stored in the executor and consumed by the parameterless execution in EvalXR_, so
    // the two steps belong together.
    if (x) x->_SetExecutorParams(std::any(id_));
    return EvalXR_({.executor_ = x,
                    .abortState_ = ETaskState::eRunProgressAborted,
                    .bSkipErrProc_ = isPostRunPhase(id_)});
}

// --- cease stages ---

std::array<bool, 4> AbsRunnable::RunLoopView_() const {
    // CycleLoop_ compares two of these views to end its pause early. {false, false, true, false}
    // is a task that simply runs; once it stops, the third entry turns false, the views differ and
    // the pause ends.
    auto task = _dTask();
    auto dtlb = task ? task->lcDynamicTLB() : nullptr;
    return {dtlb && dtlb->_isCsdsEnabled(), _isInvalid(), _isRunning(), _isAborting()};
}

void AbsRunnable::CeasePause_(std::int64_t ms_, const std::function<bool()>& ready_) const {
    // A negative span counts as 0, so -5 gives a deadline of now.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max<std::int64_t>(ms_, 0));
    // The changes of this task and those of every task end it; a task
    // without UID has none of its own told.
    if (const auto uid = _taskUID())
        (void)LcCeaseTLB::_TaskChanges().AwaitUntil(*uid, deadline, ready_);
    else
        (void)LcCeaseTLB::_LcChanges().AwaitUntil(deadline, ready_);
}

std::int64_t AbsRunnable::CeaseCycleMS_() const {
    auto xc = _xcard();
    return (xc ? xc->cyclicCeaseTimespanMS() : std::nullopt).value_or(TaskExecCard::DEFAULT_CEASE_CYCLE_TIMESPAN_MS);
}

void AbsRunnable::CeaseStageExpired_(const std::shared_ptr<LcCeaseTLB>& tlb_) {
    // The stage name and the holders are read first, because the update and the hop below change
    // the state they describe.
    const auto stage = compactName(tlb_->ceaseState());
    // The tasks that held the stage: those the cease lists still wait for.
    const auto mon = tlb_->_lcMonitor();
    const auto holders = mon ? mon->_ceaseListHolders() : std::vector<std::string>{};
    tlb_->UpdateCeaseState(true);
    tlb_->HopToNextCeaseState(true);
    const auto name = _dtaskName().value_or("None");
    std::string txt;
    if (holders.empty()) {
        txt = FmtTxt(EFwTxtID::eLogMsg_LcWarden_TID_010, name, stage);
    } else {
        std::string list;
        // Two holders A and B give "A, B".
        for (const auto& h : holders) list += (list.empty() ? "" : ", ") + h;
        txt = FmtTxt(EFwTxtID::eLogMsg_LcWarden_TID_012, name, stage, list);
    }
    NotifyTaskLcFailure(_dTask(), EFwErrorCode::FE_00378, txt);
    vlogapi::LogOEC(true, EFwErrorCode::VFE_00141, txt);
}

bool AbsRunnable::CeaseStageDue_(ELcCeaseTLBState stage_, EFwErrorCode code_) {
    // Outside cease mode the stage is skipped silently. In another stage than the expected one an
    // error is reported and the cease state updated before the stage is skipped.
    if (!_isInLcCeaseMode()) return false;
    if (_lcCeaseState() == stage_) return true;
    Fatal(code_);
    if (auto c = _lcCeaseTLB()) c->UpdateCeaseState(true);
    return false;
}

void AbsRunnable::CeaseStageWait_(const CeaseWait_& w_) {
    // Each pass tests over, checks the time limit, pauses until wake holds or the pause ends, and
    // lets after decide. Only wake and after are required. A vanished record and an expired limit
    // return directly; the other ends reach the final hop.
    constexpr auto kLimit = std::chrono::milliseconds(kCeaseStageLimitMS);
    auto deadline = SteadyClock::now() + kLimit;
    for (;;) {
        // Fetched anew in each pass, as the record can disappear during the pause; the local share
        // keeps it alive for the callables below.
        auto c = _lcCeaseTLB();
        if (!c) return;
        if (w_.over && w_.over(*c)) break;
        // Tasks not yet in their cease stages hold every stage while the
        // cease lists wait for them: that wait's own bound names them, and
        // this stage's bound starts anew once it is over.
        const auto mon = c->_lcMonitor();
        if (mon && mon->_isCeaseListHeld()) {
            // If the lists are held until 40 s after the start, the deadline becomes 40 s plus the
            // limit. The maximum keeps it from moving backwards.
            deadline = std::max(deadline, SteadyClock::now() + kLimit);
        } else if (SteadyClock::now() >= deadline) {
            CeaseStageExpired_(c);
            return;
        }
        (void)c->IncrementCeaseAliveCounter();
        CeasePause_(w_.pauseMS ? *w_.pauseMS : CeaseCycleMS_(), [&] { return w_.wake(*c); });
        const auto pass = w_.after(c);
        if (pass == CeasePass_::eGone) return;
        if (pass == CeasePass_::eDone) break;
    }
    // An aborting task takes the same hop argument as a stage that asks for the ending.
    if (auto c = _lcCeaseTLB()) c->HopToNextCeaseState(w_.bHopEnding || _isAborting());
}

void AbsRunnable::EnterCeaseModeIfDue_() {
    if (_isInvalid()) return;
    auto task = _dTask();
    auto dtlb = task ? task->lcDynamicTLB() : nullptr;
    const auto t = _rblType();
    // The root runnable enters cease mode when there is a monitor, even if no coordinated
    // shut-down is enabled.
    if (t && isFwRootRunnable(*t) && dtlb && dtlb->_lcMonitor() && !_isInLcCeaseMode()) {
        (void)_CreateCeaseTLB(_isAborting());
    }
    // A task without dynamic record counts as one without coordinated shut-down.
    bool bCreate = dtlb && dtlb->_isCsdsEnabled();
    // Called regardless of bCreate for its notification, so it must not be folded into a
    // short-circuit condition.
    if (_CheckNotifyLcFailure()) bCreate = true;
    if (!_isInLcCeaseMode() && bCreate) (void)_CreateCeaseTLB(_isAborting());
}

void AbsRunnable::RunCeaseStages_() {
    // Walks the stages in order and reads the state again after each, since a stage may skip ahead
    // when the task aborts or its limit expires. The walk has to end in eDeceased.
    if (_isInvalid()) return;
    const auto t = _rblType();
    if (!(t && isFwRootRunnable(*t)) && !_isInLcCeaseMode()) {
        auto task = _dTask();
        auto dtlb = task ? task->lcDynamicTLB() : nullptr;
        if (!(dtlb && dtlb->_isCsdsEnabled())) return;
        (void)_CreateCeaseTLB(_isAborting());
    }
    using C = ELcCeaseTLBState;
    auto s = _lcCeaseState();
    if (s == C::eRFTPrepareCeasing) {
        PrepareCeasingStage_();
        s = _lcCeaseState();
    }
    if (s == C::eEnterCeasing) {
        CeasingStage_();
        s = _lcCeaseState();
    }
    if (s == C::eEndingCease) {
        EndingCeaseStage_();
        s = _lcCeaseState();
    }
    if (s != C::eDeceased) Fatal(EFwErrorCode::VFE_00131);
}

void AbsRunnable::PrepareCeasingStage_() {
    if (!CeaseStageDue_(ELcCeaseTLBState::eRFTPrepareCeasing, EFwErrorCode::VFE_00132)) return;
    const auto t = _rblType();
    bool bOwn = false;
    if (_isProvidingPrepareCeasing()) {
        auto c = _lcCeaseTLB();
        auto mon = c ? std::dynamic_pointer_cast<ILcMonitorView>(c->_lcMonitor()) : nullptr;
        // The runnable's own callback replaces the wait for a runnable that is not the root one,
        // and for the root one when the monitor's _isCsdsManagedByMR says so.
        bOwn = (mon && mon->_isCsdsManagedByMR()) || !(t && isFwRootRunnable(*t));
    }
    if (bOwn) {
        auto ag = _apiGuide();
        if (auto f = ag ? ag->prepareCeasing() : nullptr) {
            std::vector<std::any> a;
            (void)f(a);
        }
        return;
    }
    CeaseStageWait_({.pauseMS = 20,
                     .wake = [](LcCeaseTLB& c_) { return !c_._isCsdsRunning() || c_._isCeasingGateOpened(); },
                     .after = [this](const std::shared_ptr<LcCeaseTLB>&) {
                         auto c = _lcCeaseTLB();
                         if (!c) return CeasePass_::eGone;
                         // The shut-down ended during the wait, so the gate need not open any
                         // more; the state is updated and the stage ends.
                         if (!c->_isCsdsRunning()) {
                             c->UpdateCeaseState(true);
                             return CeasePass_::eDone;
                         }
                         return c->_isCeasingGateOpened() ? CeasePass_::eDone : CeasePass_::eAgain;
                     }});
}

void AbsRunnable::CeasingStage_() {
    if (!CeaseStageDue_(ELcCeaseTLBState::eEnterCeasing, EFwErrorCode::VFE_00133)) return;
    // The hop comes before the wait, because the over test would end the wait at once for a record
    // that is not ceasing.
    if (auto c = _lcCeaseTLB()) c->HopToNextCeaseState(_isAborting());
    const bool bIterate = _isProvidingRunCeaseIteration();
    // Once set, the pre-shutdown gate no longer wakes the pause. That gate stays of no further
    // interest, and without the flag an open one would end each pause immediately.
    bool bTornDown = false;
    CeaseStageWait_({.over = [](LcCeaseTLB& c_) { return !c_._isCeasing(); },
                     .wake =
                         [&](LcCeaseTLB& c_) {
                             return _isInvalid() || !c_._isCeasing() ||
                                    (!bTornDown && c_._isPreShutdownGateOpened()) || c_._isShutdownGateOpened();
                         },
                     .after = [&](const std::shared_ptr<LcCeaseTLB>& c_) {
                         if (_isInvalid()) return CeasePass_::eDone;
                         // Runs in each pass, before the gates are looked at, so the runnable gets
                         // an iteration also in the pass in which a gate opens.
                         if (bIterate) {
                             auto ag = _apiGuide();
                             if (auto f = ag ? ag->runCeaseIteration() : nullptr) {
                                 std::vector<std::any> a;
                                 (void)f(a);
                             }
                         }
                         if (!c_->_isCeasing()) {
                             c_->UpdateCeaseState(true);
                             return CeasePass_::eDone;
                         }
                         if (!bTornDown && c_->_isPreShutdownGateOpened()) {
                             // No teardown once a failure state is known; an unknown one counts as
                             // no failure. The hop follows in both cases, so a skipped teardown
                             // does not hold up the shut-down.
                             if (!_PcHasLcAnyFailureState().value_or(false)) (void)ExecuteTeardown_();
                             c_->HopToNextCeaseState(_isAborting());
                             bTornDown = true;
                             return CeasePass_::eAgain;
                         }
                         return c_->_isShutdownGateOpened() ? CeasePass_::eDone : CeasePass_::eAgain;
                     }});
}

void AbsRunnable::EndingCeaseStage_() {
    if (!_isInLcCeaseMode()) return;
    (void)_lcCeaseState();
    // In a wrong state the stage reports an error, but goes on after an update unless the record
    // is gone or already deceased.
    if (auto c = _lcCeaseTLB(); !c || !c->_isEndingCease()) {
        Fatal(EFwErrorCode::VFE_00134);
        if (!c || c->_isDeceased()) return;
        c->UpdateCeaseState(true);
    }
    CeaseStageWait_({.bHopEnding = true,
                     .over = [](LcCeaseTLB& c_) { return !c_._isCsdsRunning() || c_._isCsdsShutdownGateOpened(); },
                     .wake =
                         [this](LcCeaseTLB& c_) {
                             return _isInvalid() || !c_._isCsdsRunning() || c_._isCsdsShutdownGateOpened() ||
                                    c_._hpDivAA();
                         },
                     .after = [this](const std::shared_ptr<LcCeaseTLB>& c_) {
                         // The || binds tighter than the ?:, so either condition gives eDone.
                         return _isInvalid() || c_->_hpDivAA() ? CeasePass_::eDone : CeasePass_::eAgain;
                     }});
}

}  // namespace trte
