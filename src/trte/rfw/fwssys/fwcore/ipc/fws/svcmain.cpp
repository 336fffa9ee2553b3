/*
 * Drives the root task through its life: it waits for the start, runs the cycles, takes part in
 * the coordinated shut-down and cleans up. The task calls in through the callbacks built in
 * _GetApiCallbacks, where a missing value means abort and false a plain end. Fatal errors of other
 * tasks take two steps: the error handler callback only stores them, and a later run cycle or
 * shut-down action clones and reports them as life-cycle failures. The stored list is guarded by
 * the data mutex, the monitor and its summary by hm_. Init_ must run before the cycles, and after
 * _CleanUp list, summary and monitor are null.
 */
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcmain.hpp"

#include <algorithm>
#include <any>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/assys/ifs/iflcres.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcceasec.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

void Fatal(EFwErrorCode c_) { vlogapi::LogOEC(true, c_); }

// Keeps three answers apart for the caller: no value gives an empty any, while false gives an any
// that holds false.
std::any Res(std::optional<bool> r_) { return r_ ? std::any(*r_) : std::any(); }

// The callback argument of a message callback, or null.
std::shared_ptr<FwInvocable> CallbackArg(const std::vector<std::any>& a_) {
    // The callback is the second argument, so a list of one entry gives null. The pointer form of
    // any_cast gives null for another type instead of throwing.
    if (a_.size() < 2) return nullptr;
    if (const auto* p = std::any_cast<std::shared_ptr<FwInvocable>>(&a_[1])) return *p;
    return nullptr;
}

StepPauseHook<>& CycleHook() {
    static StepPauseHook<> h;
    return h;
}

StepPauseHook<>& ForeignErrorsHook() {
    static StepPauseHook<> h;
    return h;
}

// Gives a taken instance mutex back once.
struct GiveGuard {
    // May be null, in which case nothing is given back.
    std::shared_ptr<Mutex> m;
    ~GiveGuard() {
        if (m) (void)m->Give();
    }
};

}  // namespace

SvcMain::SvcMain(CtorKey_ /*key_*/) {}

SvcMain::~SvcMain() = default;

bool SvcMain::IsUsableMonitor_(const std::shared_ptr<ILcMonitorView>& lcMon_) {
    if (lcMon_ && lcMon_->isValid() && !lcMon_->_isDummyMonitor()) return true;
    Fatal(EFwErrorCode::VFE_00066);
    return false;
}

void SvcMain::ReportBaseFailure_() { Fatal(EFwErrorCode::VFE_00069); }

void SvcMain::Init_(const std::shared_ptr<ILcMonitorView>& lcMon_) {
    {
        // The two locks are taken one after the other, never nested, so no lock order arises
        // between them here.
        FwsLock l(_GetDataMutex());
        // The list stays non-null, even when empty, until _CleanUp takes it away; ProcFFErrors_
        // reports a null list as FE_00028.
        p_ = std::make_shared<FFEList>();
    }
    HostLock lk(hm_);
    s_ = std::make_shared<TlbSummary>();
    mi_ = lcMon_;
}

std::shared_ptr<ILcMonitorView> SvcMain::_lcMonitorImpl() const {
    // The caller gets its own reference, so the monitor it works with outlives a _CleanUp that
    // resets mi_ meanwhile.
    HostLock lk(hm_);
    return mi_;
}

std::shared_ptr<TlbSummary> SvcMain::Summary_() const {
    HostLock lk(hm_);
    return s_;
}

EExecutionCmdID SvcMain::StateCmd_() const { return EExecutionCmdID::MapExecState2ExecCmdID(this); }

RblApiCallbacks SvcMain::_GetApiCallbacks() const {
    // The callbacks call non-const methods and hold a plain pointer, which does not keep the
    // service alive: they must not be called once it is destroyed.
    auto* self = const_cast<SvcMain*>(this);
    RblApiCallbacks c;
    c.runExecutable = [self](std::vector<std::any>&) -> std::any { return Res(self->_RunExecutable()); };
    c.procInternalMsg = [self](std::vector<std::any>& a_) -> std::any {
        return Res(self->_ProcessInternalMsg(CallbackArg(a_)));
    };
    c.procExternalMsg = [self](std::vector<std::any>& a_) -> std::any {
        return Res(self->_ProcessExternalMsg(CallbackArg(a_)));
    };
    c.onRunProgressNotification = [self](std::vector<std::any>& a_) -> std::any {
        return Res(self->_OnRunProgressNotification(a_.empty() ? std::any() : a_[0]));
    };
    c.prepareCeasing = [self](std::vector<std::any>&) -> std::any {
        self->_PrepareCeasing();
        return {};
    };
    c.runCeaseIteration = [self](std::vector<std::any>&) -> std::any {
        self->_RunCeaseIteration();
        return {};
    };
    c.procFwcErrorHandlerCallback = [self](std::vector<std::any>& a_) -> std::any {
        // This id stays when the first argument is missing or of another type.
        // CheckProcessingFeasibility_ does not accept it, so on a valid service such a call ends
        // in an FE_00027 notice instead of being processed.
        EPcErrorHandlerCBID id = EPcErrorHandlerCBID::eAbortTaskDueToLcFailure;
        std::shared_ptr<ErrLog> fe;
        std::optional<FFEList> lst;
        if (!a_.empty()) {
            if (const auto* p = std::any_cast<EPcErrorHandlerCBID>(&a_[0])) id = *p;
        }
        if (a_.size() > 1) {
            if (const auto* p = std::any_cast<std::shared_ptr<ErrLog>>(&a_[1])) fe = *p;
        }
        if (a_.size() > 2) {
            // Matches only an any that holds the optional itself; a bare list leaves lst without a
            // value.
            if (const auto* p = std::any_cast<std::optional<FFEList>>(&a_[2])) lst = *p;
        }
        return self->_ProcFwcErrorHandlerCallback(id, fe, lst);
    };
    return c;
}

// ---------------------------------------------------------------------------
// Run cycle and run progress
// ---------------------------------------------------------------------------

void SvcMain::ActivateByMRIfIdle_(const std::shared_ptr<ILcMonitorView>& mon_) const {
    // Acts only on an idle monitor, so the run cycle can call this each time without activating it
    // twice.
    if (!mon_->_isCsdsIdle()) return;
    const auto xc = _xcard();
    mon_->_ActivateCsdsByMR(xc ? xc->runPhaseFreqMS() : std::nullopt);
}

void SvcMain::_SetRunCycleHookForTests(RunCycleHook fn_) { CycleHook().Install(fn_); }
void SvcMain::_SetForeignErrorsHookForTests(RunCycleHook fn_) { ForeignErrorsHook().Install(fn_); }

// One run cycle. Stored foreign errors are processed before the monitor is updated, so a failure
// ends the cycle first. No value stands for an abort, false for a stop.
std::optional<bool> SvcMain::_RunExecutable() {
    (void)CycleHook().Run();
    const auto mi = _lcMonitorImpl();
    if (!mi || mi->_isCsdsEnabled()) return false;
    // This branch ends the cycle early: neither errors nor the monitor's update are handled until
    // the next one.
    if (const auto m = _fwSSM(); m && m->hpDrsAA()) {
        m->_HMDrsBA();
        return true;
    }
    ActivateByMRIfIdle_(mi);
    const EExecutionCmdID r = ProcFFErrors_();
    if (!r.isContinue()) {
        if (r.isAbort()) return std::nullopt;
        return false;
    }
    // Asked again here because reporting errors above may have changed the task's state.
    if (isRunning()) {
        if (const auto s = Summary_()) {
            // The same summary object is reused in each cycle; its alarm report is read only after
            // the monitor has updated it.
            mi->_Update(s.get());
            if (const auto& rep = s->lifeSignAlarmReport()) {
                logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_SvcMain_TID_001, *rep));
            }
        }
    }
    return isRunning();
}

std::optional<bool> SvcMain::_OnRunProgressNotification(const std::any& eRunProgressID_) {
    const auto* id = std::any_cast<ERunProgressID>(&eRunProgressID_);
    // A wrong argument type leaves id null, and the short circuit keeps it from being
    // dereferenced.
    const bool bMember = id != nullptr && fwenum::IsMember<ERunProgressID>(fwenum::ToInt(*id));
    // An unknown state counts as not operable. This comes before the id check, so a bad id is
    // reported as VFE_00072 only while the life cycle is operable.
    if (!_PcIsLcOperable().value_or(false)) {
        // A run phase that ended after a failure goes on to the cease stages
        // as a clean one does, once the failure's coordinated shut-down is
        // enabled: an abort would skip the gates the other tasks wait for.
        // It may have ended on the shut-down before the task saw its cease
        // mode, or on the failure itself before the shut-down was enabled.
        if (bMember && fwenum::ToInt(*id) >= fwenum::ToInt(ERunProgressID::eExecuteRunDone) && !isRunning()) {
            const auto mi = _lcMonitorImpl();
            if (mi && AwaitCsdsAfterFailure_(mi)) return true;
        }
        return std::nullopt;
    }
    if (!bMember) {
        Fatal(EFwErrorCode::VFE_00072);
        return std::nullopt;
    }
    // Other progress steps need nothing from the root; from here on the code handles the start
    // alone.
    if (!isReadyToRun(*id)) return true;

    const auto mi = _lcMonitorImpl();
    if (!mi) {
        bRtrEnded_.store(true);
        return std::nullopt;
    }
    ActivateByMRIfIdle_(mi);
    // Ends with the delegate's normal mode, a coordinated shut-down, or the
    // life cycle no longer operable (nobody would switch the mode then).
    bool bInoperable = false;
    // The loop has no bound in all, only one per step: a change that wakes nobody is still seen
    // after kReadyToRunPollMS at the latest.
    while (!_PcIsLcDelegateModeNormal().value_or(false)) {
        // Each step ends early on a change of the delegate's mode or of the
        // monitor's shut-down state.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyToRunPollMS);
        (void)LcCeaseTLB::_LcChanges().AwaitUntil(end, [&] {
            return _PcIsLcDelegateModeNormal().value_or(false) || mi->_isCsdsEnabled() ||
                   !_PcIsLcOperable().value_or(false);
        });
        // Checked before operability, so when both hold the answer is false, a plain end, and not
        // an abort.
        if (mi->_isCsdsEnabled()) break;
        if (!_PcIsLcOperable().value_or(false)) {
            bInoperable = true;
            break;
        }
    }
    // Also catches a shut-down enabled just as the mode turned normal, when the loop ends by its
    // own condition without a break.
    if (mi->_isCsdsEnabled()) {
        bRtrEnded_.store(true);
        return false;
    }
    if (bInoperable) {
        bRtrEnded_.store(true);
        return std::nullopt;
    }
    if (_StartFWCs()) return true;
    // The start's set-up failure names the thread that could not be
    // created: the root stops, no abort of its own stands in for it.
    if (_isThreadRefused()) {
        bRtrEnded_.store(true);
        return false;
    }
    return std::nullopt;
}

// Waits for the shut-down that follows a failure and answers whether it was enabled. The wait
// blocks the calling task, but is bounded and advances the run number.
bool SvcMain::AwaitCsdsAfterFailure_(const std::shared_ptr<ILcMonitorView>& mon_) {
    if (mon_->_isCsdsEnabled()) return true;
    // Without a failure, or with a shut-down that is not by MR, there is nothing to wait for, so
    // the answer comes at once.
    if (!mon_->_isCsdsByMR() || !_PcHasLcAnyFailureState().value_or(false)) return false;
    // The failure's shut-down request stops the tasks (within one phase's
    // total wait) and then enables the coordinated shut-down.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS() +
                                                              LcMonitorImpl::_GetPerShutdownRequestWaitTimespanMS());
    const auto xc = _xcard();
    // At least 1 ms, so a configured frequency of 0 gives max(1, 0) = 1 and the loop cannot spin.
    // Without a card or a frequency the step is kReadyToRunPollMS.
    const auto step = std::chrono::milliseconds(
        std::max<std::int64_t>(1, (xc ? xc->runPhaseFreqMS() : std::nullopt).value_or(kReadyToRunPollMS)));
    // A monitor turned invalid ends the wait early, since it would not enable anything more.
    const auto ready = [&] { return mon_->_isCsdsEnabled() || !mon_->isValid(); };
    while (!ready() && Clock::now() < end) {
        // A step a run cycle: the run number advances, so the monitor finds
        // the root alive while it waits.
        (void)LcCeaseTLB::_LcChanges().AwaitUntil(std::min(end, Clock::now() + step), ready);
        (void)_IncEuRNumber();
    }
    // Read afresh, so a shut-down enabled right at the deadline still counts.
    return mon_->_isCsdsEnabled();
}

std::optional<bool> SvcMain::_ProcessInternalMsg(const std::shared_ptr<FwInvocable>& callback_) {
    // The root takes no callback with a message: one that comes is refused as an abort, and a call
    // without one just answers the running state.
    if (callback_) {
        Fatal(EFwErrorCode::VFE_00070);
        return std::nullopt;
    }
    return isRunning();
}

std::optional<bool> SvcMain::_ProcessExternalMsg(const std::shared_ptr<FwInvocable>& callback_) {
    if (callback_) {
        Fatal(EFwErrorCode::VFE_00071);
        return std::nullopt;
    }
    return isRunning();
}

// ---------------------------------------------------------------------------
// Coordinated shut-down
// ---------------------------------------------------------------------------

void SvcMain::_PrepareCeasing() {
    const auto mi = _lcMonitorImpl();
    // Both early returns skip the tear-down and the cease state's update too, not only the gates.
    if (!mi || !mi->isValid()) return;
    if (!_isInLcCeaseMode()) return;
    if (mi->_isCsdsEnabled() && mi->_isCsdsManagedByMR()) {
        // A monitor double that marks gates itself serves as its own marker.
        std::shared_ptr<ILcCoordinatedGateMarker> gm;
        if (const auto impl = std::dynamic_pointer_cast<LcMonitorImpl>(mi)) {
            gm = LcCeaseCoordinator::_MakeGateMarker(impl);
        } else {
            gm = std::dynamic_pointer_cast<ILcCoordinatedGateMarker>(mi);
        }
        // The marker is null when a monitor is neither an LcMonitorImpl nor a marker itself.
        LcCeaseCoordinator cc(mi, gm);
        cc._ExecuteCoordinatedCeasingGate();
        // Gates run in a fixed order, and each later one only while the shut-down still runs after
        // the one before. If the first gate ends it, both others are skipped, and the tear-down
        // below follows all the same.
        if (mi->_isCsdsRunning()) cc._ExecuteCoordinatedPreShutdownGate();
        if (mi->_isCsdsRunning()) cc._ExecuteCoordinatedShutdownGate();
        // The member is read again because a clean-up may have dropped the monitor while the gates
        // waited; mi itself is still held here.
        if (_lcMonitorImpl()) mi->_StopCoordinatedShutdown();
    }
    (void)_ExecuteTeardown();
    // Comes after the tear-down, so the cease state is not updated before the tear-down has
    // returned.
    if (const auto c = _lcCeaseTLB()) c->UpdateCeaseState(true);
}

EExecutionCmdID SvcMain::CheckProcessingFeasibility_(std::optional<EPcErrorHandlerCBID> cbID_,
                                                     const std::shared_ptr<ErrLog>& curFE_) {
    using C = EPcErrorHandlerCBID;
    // Must come first: an invalid service sends no notice, not even for wrong arguments.
    if (_isInvalid()) return EExecutionCmdID::Abort();
    std::optional<EFwErrorCode> bad;
    // The run cycle passes neither id nor error. An error without an id is FE_00026, an id other
    // than the three below FE_00027.
    if (curFE_ && !cbID_) {
        bad = EFwErrorCode::FE_00026;
    } else if (cbID_ && *cbID_ != C::eProcessFwRootLcFailure && *cbID_ != C::eProcessObservedForeignFatalErrors &&
               *cbID_ != C::eAbortTaskDueToUnexpectedCall) {
        bad = EFwErrorCode::FE_00027;
    }
    if (bad) {
        const Notice_ n = ImplErrorNotice_(*bad);
        NotifyLcFailure_(n.cid, n.fe, n.task);
        // The notice may have changed the task's state, so the answer is mapped from the state
        // after it.
        return StateCmd_();
    }
    if (!isFeasible(_GetProcessingFeasibility(curFE_))) return StateCmd_();
    // A failure already known stops processing even if the shut-down is by MR, so this test must
    // stay before the next one, which is the only way to Continue.
    if (_PcHasLcAnyFailureState().value_or(false)) return EExecutionCmdID::Stop();
    const auto mi = _lcMonitorImpl();
    if (mi && mi->_isCsdsByMR()) return EExecutionCmdID::Continue();
    if (isAborting() || _isInLcCeaseMode()) return EExecutionCmdID::Abort();
    return EExecutionCmdID::Stop();
}

void SvcMain::NotifyLcFailure_(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                               const std::shared_ptr<AbsCoreTask>& atask_) {
    _PcNotifyLcFailure(failedCompID_, frcError_, atask_);
}

// Only builds the notice. Sending it is left to the caller, so that ProcFFErrors_ can do so after
// releasing the data mutex.
SvcMain::Notice_ SvcMain::ImplErrorNotice_(EFwErrorCode errCode_) const {
    return Notice_{ELcCompID::eFwRoot, logapi::CreateLogImplErrorEC(errCode_), _dTask()};
}

// ---------------------------------------------------------------------------
// Foreign fatal errors
// ---------------------------------------------------------------------------

std::shared_ptr<PcErrorHandler::FFEList> SvcMain::_GetStoredFFEsList() {
    // Hands out the live list, not a copy. The lock covers the pointer only, so whoever reads the
    // entries needs the data mutex for that.
    FwsLock l(_GetDataMutex());
    return p_;
}

void SvcMain::_UpdateSFFEsPS() {
    FwsLock l(_GetDataMutex());
    if (l.ok()) UpdateStoredLocked_();
}

// The data mutex must be held. Filters the list in place, so holders of the shared list see the
// result as well.
void SvcMain::UpdateStoredLocked_() {
    if (!p_ || p_->empty()) return;
    FFEList keep;
    std::vector<std::shared_ptr<ErrLog>> drop;
    for (const auto& e : *p_) {
        if (!e || e->isInvalid() || !e->isPendingResolution()) {
            // A null entry goes into neither list. For {null, A} with A pending, drop is empty and
            // keep has 1 entry against 2 stored, so the size test below still triggers the swap.
            if (e) drop.push_back(e);
        } else {
            keep.push_back(e);
        }
    }
    if (drop.empty() && keep.size() == p_->size()) return;
    // The swap comes before the clean-up, so no entry is cleaned up while it is still in the
    // stored list.
    p_->swap(keep);
    // An entry the failure record has taken over is left to it.
    for (const auto& e : drop) {
        if (!e->hasNoImpactByFrcLinkage()) e->_ForceCleanUp();
    }
}

// The data mutex must be held and p_ be non-null. Empties the store whatever comes of it, so each
// entry is handed on once; no value means that nothing was left to report.
std::optional<PcErrorHandler::FFEList> SvcMain::CollectLocked_() {
    FFEList clones;
    std::vector<std::shared_ptr<ErrLog>> taken;
    FFEList stored;
    stored.swap(*p_);
    for (const auto& e : stored) {
        if (!e) continue;
        // Holds the entry still between the test and the clone. The guard ends with each pass, so
        // the mutex is given back before the clean-up loop below.
        GiveGuard g{e->_LockInstance()};
        if (!e->isInvalid() && e->isPendingResolution()) {
            if (auto c = std::dynamic_pointer_cast<ErrLog>(e->Clone())) clones.push_back(std::move(c));
        }
        // Entries that were not cloned are kept here too: one stored entry that stopped pending
        // gives no clone, but is still considered for clean-up.
        taken.push_back(e);
    }
    // Only entries the failure record has taken over are cleaned up here; the
    // others stay with their owners.
    for (const auto& e : taken) {
        if (e->hasNoImpactByFrcLinkage()) e->_ForceCleanUp();
    }
    if (clones.empty()) return std::nullopt;
    return clones;
}

// Has two modes. On the error handler callback it only stores the given list; otherwise it
// collects what is stored and reports it. bIgnoreFeasibility_ lets the shut-down action report
// when a run cycle no longer may.
EExecutionCmdID SvcMain::ProcFFErrors_(const std::optional<FFEList>& lstFFErrors_, bool bOnErrHdlrCallback_,
                                       bool bIgnoreFeasibility_) {
    if (!bOnErrHdlrCallback_ && !bIgnoreFeasibility_) {
        if (!CheckProcessingFeasibility_().isContinue()) return StateCmd_();
    }
    std::optional<EFwErrorCode> bad;
    std::optional<FFEList> clones;
    {
        FwsLock l(_GetDataMutex());
        if (!l.ok() || !p_) {
            bad = EFwErrorCode::FE_00028;
        } else if (bOnErrHdlrCallback_) {
            // The store must be empty when a callback delivers. Otherwise the new list is not
            // added and FE_00029 is reported; the stored entries stay.
            if (!p_->empty()) {
                bad = EFwErrorCode::FE_00029;
            } else if (lstFFErrors_) {
                p_->insert(p_->end(), lstFFErrors_->begin(), lstFFErrors_->end());
            }
            if (!bad) return StateCmd_();
        } else {
            UpdateStoredLocked_();
            if (p_->empty()) return StateCmd_();
            clones = CollectLocked_();
            if (!clones) return StateCmd_();
        }
    }
    // Reports leave after the data mutex.
    if (bad) {
        const Notice_ n = ImplErrorNotice_(*bad);
        NotifyLcFailure_(n.cid, n.fe, n.task);
        return StateCmd_();
    }
    const auto rs = fwsubsysshare::HMDivCF();
    // Decides on reporting only: the clones are cleaned up in either case.
    const bool bReport = rs && rs->_HMLZAG();
    for (const auto& c : *clones) {
        if (bReport && !c->isInvalid()) {
            auto t = std::dynamic_pointer_cast<AbsCoreTask>(c->_taskInstance());
            ELcCompID cid = ELcCompID::eMiscComp;
            // The task may be gone or invalid by now; the failure then counts as a miscellaneous
            // component's and is reported with this service's own task.
            if (t && t->isValid()) {
                cid = t->GetLcCompID();
            } else {
                t = _dTask();
            }
            NotifyLcFailure_(cid, std::dynamic_pointer_cast<FatalLog>(c), t);
        }
        // A clone owns its copy of the log exception: cleaned up also when not reported.
        c->_ForceCleanUp();
    }
    // Mapped after all the notices, so the caller sees an abort or stop they caused.
    return StateCmd_();
}

EExecutionCmdID SvcMain::_ProcFwcErrorHandlerCallback(EPcErrorHandlerCBID cbID_, const std::shared_ptr<ErrLog>& curFE_,
                                                      const std::optional<FFEList>& lstFFE_) {
    if (cbID_ == EPcErrorHandlerCBID::eProcessObservedForeignFatalErrors) (void)ForeignErrorsHook().Run();
    const EExecutionCmdID r = CheckProcessingFeasibility_(cbID_, curFE_);
    if (!r.isContinue()) return r;
    // Only stores the errors; they are reported by the next run cycle or shut-down action that
    // collects them.
    if (cbID_ == EPcErrorHandlerCBID::eProcessObservedForeignFatalErrors) return ProcFFErrors_(lstFFE_, true);
    NotifyLcFailure_(ELcCompID::eFwRoot, std::dynamic_pointer_cast<FatalLog>(curFE_), _dTask());
    return StateCmd_();
}

// ---------------------------------------------------------------------------
// Shut-down action
// ---------------------------------------------------------------------------

bool SvcMain::_OnProcShutdownAction(ELcSDRequest sdAction_, std::optional<ELcCompID> failedCompID_,
                                    const std::shared_ptr<FatalLog>& /*frcError_*/,
                                    const std::shared_ptr<AbsCoreTask>& /*atask_*/) {
    if (_isInvalid()) return false;
    // Only ever goes from true to false: a later good result cannot hide an abort seen earlier.
    bool bFlag = !isAborting();
    // Skipped for a shut-down request or when the failed component is already named; then only the
    // state below decides.
    if (!isShutdown(sdAction_) && !failedCompID_) {
        if (isFailureHandling(sdAction_)) Fatal(EFwErrorCode::VFE_00990);
        const EExecutionCmdID r1 = _ProcErrors(true);
        if (bFlag) bFlag = !r1.isAbort();
        // The feasibility check is bypassed, because it would answer stop or abort in a failure
        // and leave the stored errors unreported. The call is made even if _ProcErrors gave an
        // abort.
        const EExecutionCmdID r2 = ProcFFErrors_(std::nullopt, false, true);
        if (bFlag) bFlag = !r2.isAbort();
    }
    const EExecutionCmdID sc = StateCmd_();
    if (_isInLcCeaseMode()) _UpdateCeaseTLB(sc.isAbort());
    return bFlag && !sc.isAbort();
}

// ---------------------------------------------------------------------------
// Clean-up
// ---------------------------------------------------------------------------

void SvcMain::_CleanUp() {
    // Makes a second call do nothing.
    if (_isInvalid()) return;
    std::shared_ptr<FFEList> p;
    {
        FwsLock l(_GetDataMutex());
        // Leaves p_ null under the lock, so no new entries can be stored; the entries themselves
        // are cleaned up after the mutex is released.
        p.swap(p_);
    }
    if (p) {
        FFEList items;
        // Empties the list object itself, since a caller of _GetStoredFFEsList may still share it
        // and should not find entries that were cleaned up.
        items.swap(*p);
        for (const auto& e : items) {
            if (e) e->_ForceCleanUp();
        }
    }
    // Runs before the monitor is dropped and without hm_ held, so code in the base clean-up can
    // still get the monitor through _lcMonitorImpl.
    SvcMainBase::_CleanUp();
    HostLock lk(hm_);
    s_.reset();
    mi_.reset();
}

}  // namespace trte
