// Life-cycle manager, the way down and the API requests of the run-time phase:
// stop and join requests, queries, the framework's stop and join, the warden's
// callbacks and shut-down requests, the stop's finalisation. The task look-ups
// are in lcmngr_lookup.cpp, the joins of tasks and child processes in
// lcmngr_units.cpp.

#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"

#include <cxxabi.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absfwservice.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/fwroot.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr_detail.hpp"

namespace trte {

namespace lcmngr_detail {

namespace {
// The descriptors of the StopWakes alive.
struct StopWakes {
    // Guards fds. StopsChanged holds it across its writes, and a StopWake takes it to enter and to
    // leave the list.
    HostMutex m;  // leaf
    // Borrowed descriptors: each belongs to the StopWake that added it, which also closes it. A
    // StopWake without a descriptor is not listed.
    std::vector<int> fds TRTE_GUARDED_BY(m);
};
StopWakes& Wakes() {
    static auto& w = *new StopWakes();  // never destroyed: tasks may outlast static clean-up
    return w;
}
}  // namespace

// The caller changes the state first and calls this afterwards, as StopFW_ does with the stop
// request: a waiter woken here tests its condition at once and would go back to waiting on the old
// state.
void StopsChanged() {
    Stops().Notify();
    LcCeaseTLB::_LcChanges().Notify();
    auto& w = Wakes();
    HostLock lk(w.m);
    // Under the lock: a wake's descriptor is closed only after it left the list.
    for (const int fd : w.fds) (void)::eventfd_write(fd, 1);
}

// Non-blocking matters on both sides: Drain returns at once when nothing was told, and a write to
// a full counter cannot hold up StopsChanged while it has the list's lock. Close-on-exec keeps the
// descriptor out of programs that a child process starts.
StopWake::StopWake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) return;
    auto& w = Wakes();
    HostLock lk(w.m);
    w.fds.push_back(fd_);
}

// The descriptor leaves the list before it is closed. In the other order the system could hand the
// same number to another file, and StopsChanged would write its eight bytes there.
StopWake::~StopWake() {
    if (fd_ < 0) return;
    {
        auto& w = Wakes();
        HostLock lk(w.m);
        std::erase(w.fds, fd_);
    }
    ::close(fd_);
}

void StopWake::Drain() const {
    eventfd_t v = 0;
    // One read takes the whole count and sets it to zero, so three stops told since the last Drain
    // make one wake-up. With nothing told the read fails at once, and that result is of no
    // interest.
    if (fd_ >= 0) (void)::eventfd_read(fd_, &v);
}

// One hook serves Sleep_, StopPause and the wait for the main task in JoinRemaining_, so a test
// that installs a pause replaces all three.
StepPauseHook<std::int64_t>& PauseHook() {
    static StepPauseHook<std::int64_t> h;
    return h;
}

// Consumes a pending keyboard interrupt and books it with the wait's text.
bool ConsumeKBI(const std::string& waitTxt_) {
    // A true result tells the calling wait to end. The interrupt is used up by then, so a later
    // wait needs a new one to be cut short.
    if (!kbinterrupt::Consume()) return false;
    (void)fwsubsysshare::BookKBI(
        FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_083, Txt(EFwTxtID::eLcManager_MsgPrefix), waitTxt_));
    return true;
}
bool ConsumeKBI(EFwTxtID waitTxt_) { return ConsumeKBI(Txt(waitTxt_)); }

// Only a missing ID gives the text for none; an ID of 0 is printed as "0".
std::string PidText(std::optional<std::int64_t> pid_) {
    return pid_ ? std::to_string(*pid_) : std::string(CommonDefines::_STR_NONE);
}

// A null task and a task that has no UID yet give the same empty answer.
std::optional<std::int64_t> UIDOf(const std::shared_ptr<IXTask>& xt_) {
    return xt_ ? xt_->taskUID() : std::nullopt;
}

// The task passed in wins. The share's registration is asked only for a null argument, and the
// result is null when neither has a main task.
std::shared_ptr<IXTask> MainTaskOf(const std::shared_ptr<IXTask>& m_) {
    if (m_) return m_;
    auto m = FwSubsysShare::_GetMainXTask();
    return m ? m->_xTask() : nullptr;
}

}  // namespace lcmngr_detail

using namespace lcmngr_detail;

namespace {

// Slice of the joining thread's wait for the warden thread's end.
constexpr std::chrono::milliseconds kJoinSlice{20};

// Runs in HandleShutdownRequest_ after the drive was claimed and before the tasks are driven, so a
// test can place a second request in that gap.
StepPauseHook<>& ShutdownDriveHook() {
    static StepPauseHook<> h;
    return h;
}

// Runs in JoinFW_ between the snapshot of the fields and the claim of the join, where a test can
// let another join get ahead.
StepPauseHook<>& JoinClaimHook() {
    static StepPauseHook<> h;
    return h;
}

// A poll's pause of ms_, ended early by a change after seen_; the test pause
// replaces it when installed.
void StopPause(std::uint64_t seen_, std::int64_t ms_) {
    // seen_ must be read before the caller tests its conditions. If the count was 4 then and a
    // stop makes it 5 before the pause begins, the wait ends at once instead of sleeping through
    // the change. A negative ms_ counts as 0.
    if (PauseHook().Run(ms_)) return;
    (void)Stops().AwaitChange(seen_, std::chrono::milliseconds(std::max<std::int64_t>(ms_, 0)));
}

std::string XTaskText(const std::shared_ptr<IXTask>& xt_) {
    return xt_ ? xt_->ToString() : std::string(CommonDefines::_STR_NONE);
}

}  // namespace

// ---------------------------------------------------------------------------
// Stop and join requests
// ---------------------------------------------------------------------------

bool LcManager::LcSDHelper::_isStopRequestSubmitted() const {
    // Each request slot holds 0 for none, 1 for a user's request, -1 for an internal one, or
    // kInvalid after the clean-up. A cleaned-up record therefore reads as having no request.
    const int v = iSR_.load();
    return v != 0 && v != kInvalid;
}

bool LcManager::LcSDHelper::_isInternalStopRequestSubmitted() const { return iSR_.load() == -1; }

bool LcManager::LcSDHelper::_isJoinRequestSubmitted() const {
    const int v = iJR_.load();
    return v != 0 && v != kInvalid;
}

// Claims the slot in one step, and only from 0. The first request fixes the kind: an internal one
// that follows a user's finds 1, gets false and leaves the 1 in place. A slot set to kInvalid
// refuses in the same way.
bool LcManager::LcSDHelper::Set_(std::atomic<int>& slot_, bool bInternal_) {
    int none = 0;
    return slot_.compare_exchange_strong(none, bInternal_ ? -1 : 1);
}

// The result is dropped because a stop already recorded is no error here; the earlier kind stays.
// A join needs the result, since just one caller may carry it out.
void LcManager::LcSDHelper::_SetStopRequest(bool bInternal_) { (void)Set_(iSR_, bInternal_); }
bool LcManager::LcSDHelper::_SetJoinRequest(bool bInternal_) { return Set_(iJR_, bInternal_); }

// kInvalid rather than 0: a slot put back to 0 could be claimed again, and a late join would start
// on a manager that is already cleaned up.
void LcManager::LcSDHelper::_CleanUp() {
    iJR_.store(kInvalid);
    iSR_.store(kInvalid);
}

void LcManager::_SetStepSleepForTests(StepSleep fn_) { PauseHook().Install(fn_); }
void LcManager::_SetShutdownDriveHookForTests(DriveHook fn_) { ShutdownDriveHook().Install(fn_); }
void LcManager::_SetJoinClaimHookForTests(DriveHook fn_) { JoinClaimHook().Install(fn_); }

// Takes no stop count, unlike StopPause, so it suits a short fixed pause and not a wait that a
// stop has to cut short.
void LcManager::Sleep_(std::int64_t ms_) {
    if (!PauseHook().Run(ms_)) TaskTools::SleepMS(ms_);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

bool LcManager::_IsLcErrorFree() {
    // Without a manager, or without its lock below, the answer rests on the LcFailure record
    // alone. With both, the warden's failure state counts too.
    if (NoManager_()) return ErrFree();
    const auto fp = LookUpSnap_();
    const auto& f = *fp;
    if (!f.la) return ErrFree();
    std::lock_guard lk(*f.la);
    return ErrFreeLocked_(f);
}

// The caller holds the la lock. Both sources must be free of failure; a missing warden counts as
// having none.
bool LcManager::ErrFreeLocked_(const LookUpFields_& f_) { return ErrFree() && !(f_.gi && f_.gi->hasLcAnyFailureState()); }

bool LcManager::_IsXTaskRunning(const XTaskUID& xtUID_) {
    if (NoManager_()) return false;
    // The main task is asked for by its predefined ID and is answered from the share's
    // registration, without the manager's lock or the task table.
    if (const auto* p = std::get_if<tavrinrte::api::EXmsgPredefinedID>(&xtUID_);
        p && *p == tavrinrte::api::EXmsgPredefinedID::MainTask) {
        const auto mt = MainTaskOf(nullptr);
        return mt && mt->isRunning();
    }
    const auto f = Snap_();
    if (!f.la) return false;
    std::lock_guard lk(*f.la);
    const auto tm = taskmngr::TaskMngr();
    // The state is tested again under the lock, as the manager may have become unusable since the
    // first test. Outside the delegate's normal mode no task is reported as running.
    if (IsUnusable_() || !tm || !f.pi || !f.pi->_PxyIsLcDelegateModeNormal()) return false;
    // Any other predefined ID ends here with false; from this point on a numeric UID is required.
    const auto* uid = std::get_if<std::int64_t>(&xtUID_);
    if (!uid) return false;
    const auto t = tm->GetTask(*uid, false);
    // The way leads from the task through its connection and agent to the unit that knows the
    // running state. A link missing on the way means not running, which covers a task still being
    // built or already taken down.
    if (!t || !t->taskIdentity() || !t->isDrivingXTask()) return false;
    const auto c = t->_utConn();
    const auto a = c ? c->_utAgent() : nullptr;
    const auto x = a ? a->_xUnit() : nullptr;
    return x && x->_isRunning();
}

std::shared_ptr<tavrinrte::api::ILcFailure> LcManager::_GetLcFailure() {
    if (NoManager_()) return LcFailure::_GetLcFailure();
    const auto f = Snap_();
    if (!f.la) return LcFailure::_GetLcFailure();
    std::lock_guard lk(*f.la);
    // The recorded failure comes first. The warden's view is used only when there is none, and is
    // wrapped in a new object, so the caller keeps no reference into the warden. Null means that
    // neither source knows of a failure.
    if (auto r = LcFailure::_GetLcFailure()) return r;
    if (!f.gi) return nullptr;
    const auto v = f.gi->lcFailureView();
    if (!v) return nullptr;
    return std::make_shared<LcFailureIFImpl>(v->ToString().value_or(std::string()), v->errorMessage(), v->errorCode());
}

// ---------------------------------------------------------------------------
// Stop
// ---------------------------------------------------------------------------

bool LcManager::_StopFW() {
    // The result is true on every path: what StopFW_ answers is dropped, so a caller cannot tell a
    // first stop from a repeated one.
    const auto f = Snap_();
    if (!f.la) return true;
    bool bSkip = false;
    {
        std::lock_guard lk(*f.la);
        // Read under the lock, acted on after it. In a scope other than full IPC nothing is
        // skipped and StopFW_ decides.
        bSkip = f.ts == S::eFullIPC && f.rs && f.rs->_HMLZAC();
    }
    // Reports of the stop go out with the manager's locks released.
    if (!bSkip) (void)StopFW_();
    return true;
}

// Records the request under ld, then wakes the waiters and reports with ld released. False stands
// for a repeated internal request, or for a recorded failure when the manager has no usable state.
bool LcManager::StopFW_(bool bInternalRequest_) {
    if (IsUnusable_()) return ErrFree();
    const auto f = Snap_();
    if (!f.ld || !f.sdh) return ErrFree();
    const bool bFull = f.ts == S::eFullIPC;
    bool bRepeated = false, bUserFull = false;
    {
        std::lock_guard lk(*f.ld);
        if (bInternalRequest_) {
            // Repeated means that the recorded stop is itself internal. After a user's stop, an
            // internal one goes on: the slot keeps the user's kind, but the waiters are woken
            // again and the stop phase is noted.
            if (f.sdh->_isStopRequestSubmitted() && f.sdh->_isInternalStopRequestSubmitted())
                bRepeated = true;
            else
                f.sdh->_SetStopRequest(true);
        } else if (bFull) {
            // A second user stop, or one after an internal stop, returns here: no new wake-up and
            // no second report. A user stop outside full IPC reaches neither branch, so it records
            // nothing and goes on to the short path at the end.
            if (f.sdh->_isStopRequestSubmitted()) return true;
            f.sdh->_SetStopRequest();
            bUserFull = true;
        }
    }
    if (bRepeated) {
        vlogapi::LogOEC(true, E::VFE_00563);
        return false;
    }
    // Comes after the record is set and ld is free, because WaitPhase_ takes ld to read the
    // request as soon as it wakes.
    StopsChanged();
    if (bUserFull) {
        if (!f.rs->_HMLZAC()) vlogapi::LogKPI(Txt(EFwTxtID::eLogMsg_LcManager_TID_012), true);
        if (f.xh) f.xh->_AddExecutionState(XS::eStopPhase, this);
        (void)GetLogRDService_(true);
        return true;
    }
    vlogapi::LogNewline();
    Sleep_(5);
    if (f.xh) f.xh->_AddExecutionState(XS::eStopPhase, this);
    return true;
}

// ---------------------------------------------------------------------------
// Join
// ---------------------------------------------------------------------------

bool LcManager::_JoinFW() {
    const auto f = Snap_();
    // Another join ended the run and cleaned this manager up meanwhile.
    if (_GetInstance().get() != this) return RefuseRepeatedUserJoin_();
    if (f.ts != S::eFullIPC) return true;
    // Taken before the join: the framework's clean-up drops the share's registration.
    const auto mt = MainTaskOf(f.m);
    const bool res = JoinFW_(false);
    // Detached only after a join that ended free of failure; after a refused, cut short or failed
    // one the main task stays attached.
    if (res && mt) mt->DetachFromFW();
    return res;
}

// Claims the join, waits for a reason to stop if a user asked, sends the shut-down request, waits
// for the warden's end and then cleans up. An internal join skips the wait.
bool LcManager::JoinFW_(bool bInternalRequest_) {
    const auto f = Snap_();
    // A manager already taken down has nothing to join. An internal caller gets the failure state,
    // a user the answer for a repeated join.
    if (NoManager_() || !f.gi || !f.mi || !f.la || !f.ld || !f.sdh)
        return bInternalRequest_ ? ErrFree() : RefuseRepeatedUserJoin_();
    (void)JoinClaimHook().Run();
    // The outcome is only noted while the locks are held and is reported after them, since the
    // reports go through the log service.
    enum class Refusal { eNone, eWrongThread, eRepeatedInternal, eRepeatedUser } refusal = Refusal::eNone;
    bool bWait = false, bKpi = false, bNoStop = false;
    {
        std::lock_guard la(*f.la);
        // Tested before the claim, so a join refused for its thread leaves the slot free and a
        // later join from another thread can still succeed.
        if (f.mi->_isCurThreadAttachedToFW()) {
            refusal = Refusal::eWrongThread;
        } else {
            // The order is la, then ld. Code that needs both must take them in this order, or two
            // threads can block each other.
            std::lock_guard ld(*f.ld);
            // A record another join cleaned up meanwhile is not claimed either:
            // that join ended the run.
            if (!f.sdh->_SetJoinRequest(bInternalRequest_)) {
                refusal = bInternalRequest_ ? Refusal::eRepeatedInternal : Refusal::eRepeatedUser;
            } else {
                bKpi = !bInternalRequest_ && !f.rs->_HMLZAC();
                // A user's join goes through WaitPhase_ whether or not a stop was submitted; with
                // one, the phase ends on its first full pass and writes its report. An internal
                // join does not wait, and without a stop it has to submit one itself.
                if (f.sdh->_isStopRequestSubmitted())
                    bWait = !bInternalRequest_;
                else if (!bInternalRequest_)
                    bWait = true;
                else
                    bNoStop = true;
            }
        }
    }
    // Reports after the manager's locks are released.
    switch (refusal) {
        case Refusal::eWrongThread: {
            const auto cur = TaskTools::GetCurPyThread();
            logapi::LogErrorEC(E::UE_00103, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_010,
                                                   cur ? cur->name() : std::string(CommonDefines::_STR_NONE)));
            return false;
        }
        case Refusal::eRepeatedInternal: vlogapi::LogOEC(true, E::VFE_00561); return false;
        case Refusal::eRepeatedUser: return RefuseRepeatedUserJoin_();
        case Refusal::eNone: break;
    }
    if (bKpi) vlogapi::LogKPI(Txt(EFwTxtID::eLogMsg_LcManager_TID_043), true);
    // StopFW_ takes ld itself, so this call has to stay outside the locked block above.
    if (bNoStop) {
        vlogapi::LogOEC(true, E::VFE_00562);
        (void)StopFW_(true);
    }
    if (bWait) WaitPhase_();
    // Called without a request, which HandleShutdownRequest_ reads as a pre-shutdown.
    if (!f.rs->_HMLZAC()) HandleShutdownRequest_();

    // Join phase: the warden thread ends after the coordinated shut-down.
    try {
        if (f.xh) f.xh->_AddExecutionState(XS::eJoinPhase, this);
        // The warden thread's end, awaited in slices that look for a keyboard interrupt.
        bool bKbi = false;
        // This wait has no time limit: the slices exist so that a keyboard interrupt is noticed
        // within about 20 ms. After an interrupt the passed state is not noted, and
        // AwaitWardenEnd_ gives the warden one more, bounded chance.
        while (!f.gi->_GJoinFor(kJoinSlice)) {
            if ((bKbi = ConsumeKBI(EFwTxtID::eLogMsg_LcManager_TID_066))) break;
        }
        if (!bKbi && f.xh) f.xh->_AddExecutionState(XS::eJoinPassed, this);
    } catch (abi::__forced_unwind&) {
        // The forced unwind of a cancelled thread has to be passed on: a handler that swallowed it
        // would make the C library abort the process.
        throw;
    } catch (const std::exception& x) {
        vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_075, x.what()), true);
        vlogapi::LogOEC(true, E::VFE_00965);
    }
    // A join phase cut short: nothing is cleaned up while the warden runs.
    if (!AwaitWardenEnd_(*f.gi)) {
        vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_081, Txt(EFwTxtID::eLcManager_MsgPrefix)),
                                  true);
        // The claim stays set on this path, so a further join on this manager is refused as a
        // repeated one.
        return false;
    }
    const auto st = lcStatus_();
    // A state that already says stopped or failed is kept; in particular a failure must not be
    // overwritten by an ordinary end.
    if (!st->isLcStopped() && !st->isLcFailed()) (void)SetLcOpState_(ELcCompID::eLcMngr, false);
    // What the threads that are no task's held back since the stop's end.
    taskmngr::_RunJoinHook();
    // The last step that works on the manager. What follows asks LcFailure's static functions and
    // reads no field of this object.
    CleanUpByOwnerRequest(_myPPass());
    LcFailure::_PrintLcResult();
    // The answer is the failure state, not whether the join took place: a completed join of a run
    // that failed returns false.
    return ErrFree();
}

bool LcManager::RefuseRepeatedUserJoin_() {
    // The join under way may end the run's log manager at any moment and
    // lose the line: vanilla logging prints it, as an answer to the
    // application's request.
    vlogapi::XLogErrorEC(E::UE_00209, Txt(EFwTxtID::eLogMsg_LcManager_TID_037));
    return false;
}

// Returns at once with true when the warden has already ended, the usual case after a full join
// phase. A timeout, a keyboard interrupt or an exception gives false, and the caller then leaves
// everything uncleaned.
bool LcManager::AwaitWardenEnd_(LcWarden& gi_) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS());
    try {
        while (!gi_._GJoinFor(kJoinSlice)) {
            // Tested after a slice, so the wait can overrun its limit by about 20 ms, and even a
            // limit of 0 allows one slice. The interrupt that cut the join phase short was
            // consumed there; it takes another one to end this wait.
            if (ConsumeKBI(EFwTxtID::eLogMsg_LcManager_TID_066) || std::chrono::steady_clock::now() >= end)
                return false;
        }
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& x) {
        vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_075, x.what()), true);
        vlogapi::LogOEC(true, E::VFE_00965);
    }
    return false;
}

// Holds a user's join until there is a reason to shut down. Terminal mode waits for a stop
// request, forced auto-stop does not wait at all, and otherwise the wait lasts while joinable
// tasks run. Terminal mode wins when both settings are on.
void LcManager::WaitPhase_() {
    const auto f = Snap_();
    const auto cfgv = fwsubsysshare::GetRteConfig();
    // Without a configuration of this type both settings are false, and the phase runs as plain
    // auto-stop.
    const auto* rc = dynamic_cast<const IFwRuntimeConfig*>(cfgv.get());
    const bool bTerm = rc && rc->_isTerminalModeEnabled();
    const bool bFAS = rc && rc->_isForcedAutoStopEnabled();
    const auto kpi = KpiLogBook::_GetStartupKPI();
    const auto note = [&] {
        const auto* c = dynamic_cast<const FwRuntimeConfig*>(cfgv.get());
        return c && c->_isAutoStopEnabledByDefault() ? Txt(EFwTxtID::eLogMsg_LcManager_TID_079)
                                                     : std::string(CommonDefines::_STR_EMPTY);
    };
    const auto duration = [&](K start_, K end_) {
        // With no start mark there is nothing to measure, and the closing report ends with the
        // sign alone.
        if (!kpi || !kpi->IsAddedKPI(start_)) return std::string(CommonDefines::_CHAR_SIGN_DOT);
        (void)kpi->AddKPI(end_);
        std::string t(CommonDefines::_CHAR_SIGN_DOT);
        if (auto d = kpi->GetKpiTimeDelta(end_, start_)) {
            const auto tp = d->timeParts();
            // Written out for a phase of 100 ms or more.
            if (tp && tp->hasParts() && tp->_Compare({.ms_ = 100}) != 1)
                t = FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_009, tp->ToString());
            d->CleanUp();
        }
        return t;
    };
    // Counts the full passes, so that the report at the start of the wait is written once and not
    // every 100 ms.
    int passes = 0;
    // Remembers that the state tested below was seen, so that the phase ends quietly once it is
    // over rather than starting to watch tasks again.
    bool bSDSeen = false;
    for (;;) {
        try {
            // Read before every test of the pass. A stop or shut-down that comes in while the
            // tests run then ends the pause at once instead of after 100 ms.
            const std::uint64_t seen = StopsSeen();
            if (ConsumeKBI(EFwTxtID::eLogMsg_LcManager_TID_068)) break;
            if (f.rs->_HMLZBB()) {
                bSDSeen = true;
                StopPause(seen, 100);
                continue;
            }
            if (bSDSeen || f.rs->_HMLZAJ()) break;
            const auto tm = TaskMngr_();
            if (!tm) {
                vlogapi::LogOEC(true, E::VFE_00564);
                break;
            }
            // Read anew in each pass, so tasks started during the wait prolong it and ended ones
            // drop out.
            const auto lst = tm->_GetXTasks({.bRunningOnly_ = true, .bJoinableOnly_ = true, .bUID_ = false}).xtasks;
            const auto n = static_cast<std::int64_t>(lst.size());
            const bool bFirst = passes == 0;
            const auto taskText = [&] {
                std::string t;
                for (std::size_t i = 0; i < lst.size(); ++i) {
                    if (i) t += Txt(EFwTxtID::eMisc_Shared_FmtStr_027);
                    t += XTaskText(lst[i]);
                }
                return t;
            };
            bool bKeep = false;
            if (bTerm) {
                bKeep = true;
                if (bFirst) {
                    const std::string tt = n > 0 ? taskText() : std::string();
                    if (kpi) (void)kpi->AddKPI(K::eTerminalModeStart);
                    vlogapi::LogKPI(n == 0 ? Txt(EFwTxtID::eLogMsg_LcManager_TID_054)
                                           : FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_055, n, tt),
                                    true);
                }
            } else if (bFAS) {
                // bKeep stays false here, so this report needs no first-pass test: the phase ends
                // in the same pass.
                vlogapi::LogKPI(n > 0 ? FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_050, taskText())
                                      : Txt(EFwTxtID::eLogMsg_LcManager_TID_052),
                                true);
            } else {
                // With two tasks running and no stop, n is 2 and the pass pauses. Once both have
                // ended n is 0, and the next pass writes the end report and leaves.
                bKeep = n > 0;
                if (bFirst) {
                    const std::string dn = note();
                    if (kpi) (void)kpi->AddKPI(K::eAutoStopEnabledStart);
                    vlogapi::LogKPI(n == 0 ? FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_053, dn)
                                           : FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_061, dn, n, taskText()),
                                    true);
                }
            }
            ++passes;
            bool bStop = false, bIntStop = false;
            {
                std::lock_guard lk(*f.ld);
                // Both answers are read under one hold of ld, so no StopFW_ can record a request
                // between them.
                bStop = f.sdh->_isStopRequestSubmitted();
                bIntStop = bStop && f.sdh->_isInternalStopRequestSubmitted();
            }
            // A stop request overrides bKeep, so the phase ends even though tasks still run;
            // ending those is left to the shut-down that follows.
            if (bKeep && !bStop) {
                StopPause(seen, 100);
                continue;
            }
            // End report.
            const std::string stopTxt =
                Txt(bStop ? EFwTxtID::eLogMsg_LcManager_TID_028 : EFwTxtID::eLogMsg_LcManager_TID_051);
            // An internal stop ends the phase without a closing report.
            if (bIntStop) {
            } else if (bFAS) {
                // Forced auto-stop that ends without a stop request is booked as an error; with a
                // request it adds nothing to the report above.
                if (!bStop) {
                    logapi::LogErrorEC(E::UE_00217, Txt(EFwTxtID::eLogMsg_LcManager_TID_062));
                    vlogapi::LogKPI(Txt(EFwTxtID::eLogMsg_LcManager_TID_059), true);
                }
            } else if (!bTerm) {
                const std::string d = duration(K::eAutoStopEnabledStart, K::eAutoStopEnabledEnd);
                vlogapi::LogKPI(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_060, stopTxt, note(), d), true);
            } else if (bStop) {
                const std::string d = duration(K::eTerminalModeStart, K::eTerminalModeEnd);
                vlogapi::LogKPI(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_057, stopTxt, d), true);
            }
            break;
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const std::exception& x) {
            // A failure in a pass ends the wait but not the join: the caller goes on to the
            // shut-down.
            vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_076, x.what()), true);
            vlogapi::LogOEC(true, E::VFE_00963);
            break;
        }
    }
    (void)GetLogRDService_(true);
}

// ---------------------------------------------------------------------------
// Warden callbacks and shut-down requests
// ---------------------------------------------------------------------------

void LcManager::_TIFOnLcFailure(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                                const std::shared_ptr<AbsCoreTask>& atask_, bool bPrvRequestReply_) {
    const auto f = Snap_();
    // Dropped while the custom set-up has not passed, and when the delegate is already in
    // shut-down mode, where a further failure would start nothing new.
    if (!f.xh || !TaskMngr_() || !f.xh->hasPassedCustomSetupPhase() || !f.pi ||
        f.pi->_PxyIsLcDelegateModeShutdown())
        return;
    (void)f.pi->_PxyOnProcSDRequest(ELcSDRequest::eRLcFailure, failedCompID_, frcError_, atask_, bPrvRequestReply_);
    // The delegate was told of the failure just above, with its details. That is why
    // HandleShutdownRequest_ does not tell it again for requests of the failure kind.
    HandleShutdownRequest_(ELcSDRequest::eRLcFailure, failedCompID_, atask_);
}

bool LcManager::_TIFOnLcShutdownRequest(ELcSDRequest sdRequest_) {
    if (NoManager_()) return false;
    const auto f = Snap_();
    if (!f.pi) return false;
    // Failures come in through _TIFOnLcFailure, which carries the component and the error; a bare
    // request of that kind is refused.
    if (isFailureHandling(sdRequest_)) {
        vlogapi::LogOEC(true, E::VFE_00362);
        return false;
    }
    const auto ph = f.mi ? f.mi->_hpDivAC() : std::nullopt;
    // A pre-shutdown while no phase is reported also counts as an internal stop, so that
    // WaitPhase_ sees a request and ends. If one is already recorded, StopFW_ reports the
    // repetition and the request still goes on.
    if (isPreShutdown(sdRequest_) && !ph) (void)StopFW_(true);
    HandleShutdownRequest_(sdRequest_);
    return true;
}

// Two steps: the drive that shuts the tasks down, which one caller claims, and the coordinated
// step through the delegate. A caller that loses the claim goes on to the second step only with a
// request of the shut-down kind.
void LcManager::HandleShutdownRequest_(std::optional<ELcSDRequest> sdRequest_, std::optional<ELcCompID> failedCompID_,
                                       const LcTask& atask_) {
    const auto f = Snap_();
    if (!f.rs || !f.pi) return;
    // Past this state a call without a request, or with one that is no shut-down, has nothing left
    // to do.
    if (f.rs->_HMLZAD() && !(sdRequest_ && isShutdown(*sdRequest_))) return;
    const ELcSDRequest sd = sdRequest_.value_or(ELcSDRequest::eRPreShutdown);
    if (!f.pi->_PxyCheckSDRequest(sd)) return;

    // The task shut-down drive: once per run, claimed in one step.
    const auto tm = TaskMngr_();
    if (!tm) {
        // Without a task manager there are no tasks to drive, but the coordinated step below is
        // still taken.
        vlogapi::LogOEC(true, E::VFE_00992);
    } else if (!f.rs->_HMLZAD() && !bFwssm_.exchange(true)) {
        // Read once, so that the state update and the report below agree even if a failure is
        // recorded between them.
        const bool bFail = LcFailure::IsLcNotErrorFree();
        f.rs->_HMLZBC(HCLZ::UpdateArgs{.bFailure_ = bFail, .bFwssmEnabled_ = true});
        // WaitPhase_ polls the state just updated, so it is woken here to see the change without
        // waiting out its pause.
        StopsChanged();
        AbsFwService::_HMDrsBB(false);
        (void)GetLogRDService_(true);
        if (bFail) {
            const auto frc = LcFailure::_GetCurrentLcFRC();
            std::string t = frc ? frc->asCompactString().value_or(std::string())
                                : LcFailure::_GetCurrentLcStatus().value_or(std::string());
            // Strips leading white space: for two blanks and a word, two characters go. A text of
            // white space alone has no such position, and the erase then empties it.
            t.erase(0, t.find_first_not_of(" \t\n\r"));
            vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_058, t), true);
        } else {
            vlogapi::LogKPI(Txt(EFwTxtID::eLogMsg_LcManager_TID_056), true);
        }
        (void)ShutdownDriveHook().Run();
        tm->_HMDivCB(atask_);
        // Set back only when the drive has returned, so the false set before it holds for the
        // whole drive.
        AbsFwService::_HMDrsBB(true);
    } else if (!isShutdown(sd)) {
        // The drive is another request's, and so is the coordinated step
        // that follows it: enabled now, it would send the tasks the drive
        // waits for into cease stages held up by the drive's own task.
        return;
    }

    // Coordinated shut-down step. The enabling wakes the warden, whose
    // shut-down request must not find the delegate still in normal mode: the
    // delegate enables and sets the phase in one step.
    if (!isFailureHandling(sd)) (void)f.pi->_PxyOnProcSDRequest(sd);
    f.pi->_PxyCheckSetCurSDPhase(sd, failedCompID_, !f.rs->_HMLZAG() && f.mi);
}

// ---------------------------------------------------------------------------
// Stop finalisation
// ---------------------------------------------------------------------------

bool LcManager::_TIFFinalizeStopFW(bool /*bCleanUpLcMngr_*/) { return FinalizeStop_(); }

// Runs the way down in a fixed order: join the remaining tasks, release what was held back, lower
// the scope to idle, stop the warden, note the stop as passed. Without a manager it does nothing
// and returns false.
bool LcManager::FinalizeStop_() {
    if (NoManager_()) return false;
    const auto f = Snap_();
    // Read before the joins, which clean tasks up; the UID also names the main task in the text
    // for a keyboard interrupt.
    const std::optional<std::int64_t> uid = UIDOf(MainTaskOf(f.m));
    if (f.pi) JoinRemaining_(f, uid);
    // The tasks have ended: what the threads that are no task's held back is
    // said while the run's log manager still takes it.
    taskmngr::_RunJoinHook();
    // Down to idle, each step from the scope read anew.
    for (S cur = curLcScope_(); !isIdle(cur);) {
        (void)UpdateScope_(cur, static_cast<S>(fwenum::ToInt(cur) - 1));
        const S now = curLcScope_();
        // An update that leaves the scope where it was ends the loop. If 3 goes to 2 and the next
        // step still reads 2, the way down stops there instead of repeating that step without end.
        if (now == cur) break;
        cur = now;
    }
    if (f.gi && f.gi->_isGRunning()) {
        if (!f.s)
            vlogapi::LogOEC(true, E::VFE_00364);
        else
            f.gi->_GStop(nullptr);
    }
    if (f.xh) f.xh->_AddExecutionState(XS::eStopPassed, this);
    return true;
}

std::size_t LcManager::_leftRunningHeld() { return TaskMngrImpl::_lateCleanUpsHeld(); }

// For a task that outlived its join. It is reported as a failure of that task, and its objects are
// not cleaned up here, because its thread may still be using them.
void LcManager::LeftRunning_(const std::shared_ptr<AbsCoreTask>& t_) {
    NotifyTaskLcFailure(t_, E::FE_00378, FmtTxt(EFwTxtID::eLogMsg_LcWarden_TID_011, t_->dtaskName().value_or("None")));
    // Its object graph is let go once its thread has ended; a task on a
    // thread the run time did not start is left to that thread's owner.
    if (!t_->isEnclosingPyThread()) TaskMngrImpl::_CleanUpOnceEnded(t_);
    TaskMngrImpl::_NoteNamedLeftRunning(t_);
}

void LcManager::JoinRemaining_(const Fields_& fs_, std::optional<std::int64_t> uidMainXT_) {
    // The caller has checked pi. An empty list means there is nothing to wait for.
    auto uids = fs_.pi->_PxyJoinFwRoot(uidMainXT_);
    if (uids.empty()) return;
    const auto tm = taskmngr::TaskMngr();
    if (!tm) return;
    const std::string prefix = Txt(EFwTxtID::eLcManager_MsgPrefix);
    // Each join bounded as the monitor's whole shut-down wait.
    const std::int64_t bound = LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS();
    std::shared_ptr<AbsCoreTask> mainTask;
    for (const auto uid : uids) {
        const auto t = tm->GetTask(uid, false);
        if (!t || !t->isValid()) continue;
        // The task on the main thread is set aside and handled last, as it may need the longer
        // wait with warnings and interrupts below.
        if (t->isEnclosingPyThread() && TaskTools::IsMainPyThread(t->dHThrd())) {
            mainTask = t;
            continue;
        }
        // The limit holds for each task, not for the loop: three tasks that hang can take three
        // times the bound. Clean-up follows only a join that succeeded.
        if (t->JoinTask(Timeout::CreateTimeoutMS(bound))) {
            t->CleanUp();
        } else {
            vlogapi::LogUrgentWarning(
                FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_080, prefix, t->dtaskName().value_or(std::string()), bound),
                true);
            LeftRunning_(t);
        }
    }
    uids.clear();
    // A main task that was never started has no end to wait for.
    if (!mainTask || !mainTask->isValid() || !mainTask->isStarted()) return;
    // An auto-enclosed main thread ends only with the main thread itself,
    // which may be the one waiting for this stop: it is not waited for.
    if (!mainTask->isDrivingXTask()) {
        mainTask->CleanUp();
        return;
    }
    const std::int64_t period = 2 * LcMonitorImpl::_GetPerShutdownRequestWaitTimespanMS();
    const std::string wng = FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_044, prefix,
                                   mainTask->dtaskName().value_or(std::string()));
    // Shared by the loop's test and the 20 ms wait, so the end of the task also cuts a step short.
    // A task that is no longer valid counts as ended.
    const auto ended = [&] { return !mainTask->isValid() || mainTask->isTerminated(); };
    const auto t0 = std::chrono::steady_clock::now();
    try {
        for (std::int64_t waited = 0, nextWarn = period;;) {
            if (ended()) break;
            // An interrupt ends the wait without booking the task as left running, unlike the time
            // limit below.
            if (ConsumeKBI(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_067, PidText(uidMainXT_)))) break;
            // Tested before the warning, so at the limit the final report appears and not one more
            // reminder.
            if (waited >= bound) {
                vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_080, prefix,
                                                 mainTask->dtaskName().value_or(std::string()), bound),
                                          true);
                LeftRunning_(mainTask);
                break;
            }
            if (waited >= nextWarn) {
                vlogapi::LogUrgentWarning(wng, true);
                // The next warning falls on the next full multiple of the period. With a period of
                // 100 and 250 waited, 250 / 100 is 2 and the next is due at 300, so marks missed
                // during a long step are not made up for.
                nextWarn = (waited / period + 1) * period;
            }
            // Steps of 20 ms, each ended early by the task's end; the time
            // waited is the steps of the test's pause, else the clock's.
            if (PauseHook().Run(20)) {
                // Under a test's pause no real time need pass, so each step counts as its nominal
                // 20 ms and the limit is still reached.
                waited += 20;
            } else {
                (void)LcCeaseTLB::_LcChanges().AwaitUntil(
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(20), ended);
                waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                             .count();
            }
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception&) {
        // An error in the wait is only logged; the test after it still cleans up a task that has
        // ended.
        vlogapi::LogOEC(true, E::VFE_00967);
    }
    // One that still runs is left to the final clean-up.
    if (!mainTask->isValid() || mainTask->isTerminated()) mainTask->CleanUp();
}

}  // namespace trte
