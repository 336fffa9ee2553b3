// Core task: its start (and the refusal for want of a thread), the run on its
// host thread with the start hand-shake, the stop and cancel, and the join.

#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"

#include <chrono>
#include <cxxabi.h>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/anytaskop.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

using coretask_detail::Fatal;
using coretask_detail::OrNone;
using coretask_detail::User;

namespace {

// The last start on this thread whose host thread could not be created.
thread_local std::optional<CoreTask::ThreadStartFailure> tThreadStartFailure;

}  // namespace

std::string CoreTask::ThreadStartFailure::Message() const {
    return FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_018, FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_025, taskName, reason));
}

std::optional<CoreTask::ThreadStartFailure> CoreTask::_TakeThreadStartFailure() {
    return std::exchange(tThreadStartFailure, std::nullopt);
}

std::optional<CoreTask::ThreadStartFailure> CoreTask::_PeekThreadStartFailure() { return tThreadStartFailure; }

namespace {

// Sets the requester's bookmark for the length of an action, then restores it.
class BookmarkScope {
public:
    BookmarkScope(const AbsCoreTask& target_, const ICoreTask::TaskPtr& curTask_, EFwApiBookmarkID during_,
                  const std::shared_ptr<Mutex>& mtx_ = nullptr)
        : cur_(curTask_), md_(mtx_) {
        if (!cur_ || !target_.isDrivingXTask()) return;
        prev_ = cur_->fwApiBookmarkID();
        if (prev_) Set_(during_);
    }
    BookmarkScope(const BookmarkScope&) = delete;
    BookmarkScope& operator=(const BookmarkScope&) = delete;
    ~BookmarkScope() {
        if (prev_) Set_(*prev_);
    }

private:
    void Set_(EFwApiBookmarkID b_) {
        if (md_) {
            std::lock_guard<Mutex> lg(*md_);
            cur_->_SetFwApiBookmark(b_);
        } else {
            cur_->_SetFwApiBookmark(b_);
        }
    }
    ICoreTask::TaskPtr cur_;
    std::shared_ptr<Mutex> md_;
    std::optional<EFwApiBookmarkID> prev_;
};

// Makes or updates the pre-check of one operation; cleans up one made here.
class PreCheckScope {
public:
    PreCheckScope(EAnyTaskOpID op_, const AbsCoreTask& task_, const ICoreTask::PreCheckPtr& given_) : pc_(given_) {
        if (pc_) {
            (void)pc_->Update(op_, true);
        } else {
            own_ = std::make_shared<AnyTaskOpPreCheck>(op_, task_._tskState(), task_._dHThrd(),
                                                      task_.isEnclosingPyThread(), true);
            pc_ = own_;
        }
    }
    PreCheckScope(const PreCheckScope&) = delete;
    PreCheckScope& operator=(const PreCheckScope&) = delete;
    ~PreCheckScope() { Done(); }
    const ICoreTask::PreCheckPtr& operator->() const { return pc_; }
    void Done() {
        if (own_) own_->CleanUp();
        own_.reset();
    }

private:
    ICoreTask::PreCheckPtr pc_;
    std::shared_ptr<AnyTaskOpPreCheck> own_;
};

}  // namespace

// One-shot start hand-shake: the first give reaches the requester's semaphore.
class CoreTask::HandShake_ : public BinarySemaphore {
public:
    explicit HandShake_(std::shared_ptr<BinarySemaphore> sem_) : BinarySemaphore(false), req_(std::move(sem_)) {}
    // Gives the requester's semaphore unless that happened before.
    void GiveIfNot() {
        if (!bGiven_.exchange(true) && req_) (void)req_->Give();
    }

protected:
    std::optional<bool> _Give() override {
        GiveIfNot();
        return true;
    }

private:
    std::shared_ptr<BinarySemaphore> req_;
    std::atomic<bool> bGiven_{false};
};

// ---------------------------------------------------------------------------
// Start hand-shake slot
// ---------------------------------------------------------------------------

bool CoreTask::HasStartSem_() const {
    HostLock lk(cm_);
    return s_ != nullptr;
}

std::shared_ptr<BinarySemaphore> CoreTask::TakeStartSem_() {
    std::shared_ptr<BinarySemaphore> s;
    {
        HostLock lk(cm_);
        s.swap(s_);
    }
    cvS_.notify_all();
    return s;
}

std::shared_ptr<BinarySemaphore> CoreTask::TakeStartSemUnderState_() {
    const auto mst = _tstMtx();
    if (!mst) return TakeStartSem_();
    std::lock_guard<Mutex> lgs(*mst);
    return TakeStartSem_();
}

void CoreTask::SetStartSem_(std::shared_ptr<BinarySemaphore> sem_) {
    HostLock lk(cm_);
    s_ = std::move(sem_);
}

// ---------------------------------------------------------------------------
// Host thread
// ---------------------------------------------------------------------------

void CoreTask::UpdateRuntimeIDs_(const PyThreadPtr& hthrd_) {
    auto ti = taskIdentity();
    if (!ti || !hthrd_) return;
    auto uid = ti->threadUID();
    auto nid = ti->threadNID();
    const bool bNid = TaskTools::IsNativeThreadIdSupported();
    if (uid && (nid || !bNid)) return;
    if (!uid) uid = TaskTools::GetPyThreadUID(hthrd_);
    if (!nid && bNid) nid = hthrd_->nativeID();
    ti->_UpdateRuntimeIDs(uid, nid);
}

void CoreTask::_StartHThread(const PyThreadPtr& hthrd_) { (void)TaskTools::_StartHThread(hthrd_); }

void CoreTask::_JoinHThreadCycle(const PyThreadPtr& hthrd_, double timeoutSEC_) {
    TaskTools::JoinPyThread(hthrd_, timeoutSEC_);
}

template <class Run, class AfterXcp, class OnUnwind>
void CoreTask::RunToEnd_(Run&& run_, AfterXcp&& afterXcp_, OnUnwind&& onUnwind_, EFwErrorCode noIdentity_) {
    try {
        run_();
    } catch (abi::__forced_unwind&) {
        onUnwind_();
        throw;
    } catch (...) {
        Fatal(EFwErrorCode::FE_00019);
        afterXcp_();
        if (taskIdentity()) (void)_CheckSetTaskStatus(ETaskState::eFailed);
        return;
    }
    if (!taskIdentity()) {
        Fatal(noIdentity_);
        return;
    }
    const ETaskState end = isAborting() ? ETaskState::eFailed
                           : isCanceling() ? ETaskState::eCanceled
                                           : ETaskState::eDone;
    (void)_CheckSetTaskStatus(end);
}

namespace {
StepPauseHook<>& RunEntryPause() {
    static StepPauseHook<> h;
    return h;
}
StepPauseHook<>& StartPause() {
    static StepPauseHook<> h;
    return h;
}
}  // namespace

void CoreTask::_SetRunEntryHookForTests(TestHook fn_) { RunEntryPause().Install(fn_); }
void CoreTask::_SetStartHookForTests(TestHook fn_) { StartPause().Install(fn_); }

void CoreTask::HostThreadBody_() {
    // Shared owners for the whole run: this task (the caller's) and its record.
    auto self = std::static_pointer_cast<CoreTask>(shared_from_this());
    auto rec = _dHThrd();
    // An early end gives the start slot back too: neither the starter nor a
    // later stop waits for a hand-shake that will not come.
    const auto endEarly = [this](EFwErrorCode c_) {
        Fatal(c_);
        if (const auto sem = TakeStartSemUnderState_()) (void)sem->Give();
    };
    if (!isStarted()) {
        endEarly(EFwErrorCode::VFE_00203);
        return;
    }
    if (isEnclosingPyThread()) {
        endEarly(EFwErrorCode::VFE_00204);
        return;
    }
    const auto uid = dtaskUID();
    (void)RunEntryPause().Run();
    std::shared_ptr<HandShake_> hs;
    RunToEnd_(
        [&] {
            std::shared_ptr<BinarySemaphore> sem;
            if (auto md = Md_()) {
                std::lock_guard<Mutex> lg(*md);
                UpdateRuntimeIDs_(rec);
                (void)_CheckSetTaskStatus(ETaskState::eRunning);
                (void)CreateLcTLB();
                sem = TakeStartSemUnderState_();
            } else {
                sem = TakeStartSem_();
            }
            hs = std::make_shared<HandShake_>(std::move(sem));
            if (auto r = _runnable()) {
                const RunningTaskMark mark(this);
                r->_Run(hs);
            }
            hs->GiveIfNot();
        },
        [&] {
            if (!hs) hs = std::make_shared<HandShake_>(TakeStartSem_());
            hs->GiveIfNot();
        },
        [&] {
            if (hs) hs->GiveIfNot();
            ReleaseLocks_(uid);
        },
        EFwErrorCode::VFE_00205);
    ReleaseLocks_(uid);
}

// ---------------------------------------------------------------------------
// Start
// ---------------------------------------------------------------------------

bool CoreTask::_StartTask(const std::shared_ptr<BinarySemaphore>& semStart_, const PreCheckPtr& tskOpPCheck_,
                          const TaskPtr& curTask_) {
    auto ma = Ma_();
    if (_isInvalid() || !ma) return false;
    if (!_PcIsLcOperable().value_or(false)) return false;
    const bool bEncl = isEnclosingPyThread();
    if (!bEncl) (void)StartPause().Run();
    {
        std::unique_lock<Mutex> lk(*ma);
        if (bEncl && semStart_) {
            Fatal(EFwErrorCode::VFE_00196);
            return false;
        }
        if (!bEncl && !semStart_) {
            Fatal(EFwErrorCode::VFE_00197);
            return false;
        }
        PreCheckScope pc(EAnyTaskOpID::eStart, *this, tskOpPCheck_);
        if (pc->isNotApplicable() || pc->isIgnorable()) {
            const bool res = pc->isIgnorable();
            pc.Done();
            if (res && semStart_) (void)semStart_->Give();
            return res;
        }
        pc.Done();
        if (!bEncl) {
            auto mst = _tstMtx();
            if (!mst) return false;
            std::lock_guard<Mutex> lgs(*mst);
            SetStartSem_(semStart_);
            (void)_CheckSetTaskStatus(ETaskState::ePendingRun);
        }
    }

    // A failure's stop reads each task's state once the failure is recorded:
    // with pending run set before this second look, either that stop finds
    // the task pending run and stops it, or the start finds the failure and
    // gives its claim back.
    if (!bEncl && !_PcIsLcOperable().value_or(false)) {
        if (auto mst = _tstMtx()) {
            std::lock_guard<Mutex> lgs(*mst);
            (void)TakeStartSem_();
            (void)_CheckSetTaskStatus(ETaskState::eInitialized);
        }
        return false;
    }

    if (bEncl) {
        bool bRan = false;
        {
            BookmarkScope bm(*this, curTask_, EFwApiBookmarkID::eXTaskApiBeginActionStart);
            bRan = SyncStart_();
        }
        if (!bRan) return false;
        if (_isInvalid() || !_runnable()) return true;
    } else {
        {
            BookmarkScope bm(*this, curTask_, EFwApiBookmarkID::eXTaskApiBeginActionStart);
            _SetTaskXPhase(ETaskXPhaseID::eFwHandling);
            try {
                _StartHThread(dHThrd());
            } catch (const std::system_error& e) {
                // The thread never runs: nothing will take the slot, and
                // the task never started, as one whose start a failure's
                // stop refused. The starter names the task and the system's
                // reason.
                tThreadStartFailure = ThreadStartFailure{.taskName = dtaskName().value_or(std::string()),
                                                         .reason = e.code().message()};
                if (auto mst = _tstMtx()) {
                    std::lock_guard<Mutex> lgs(*mst);
                    (void)TakeStartSem_();
                    (void)_CheckSetTaskStatus(ETaskState::eInitialized);
                } else {
                    (void)TakeStartSem_();
                }
                return false;
            }
        }
        // The task's thread sets its IDs itself under the data mutex and
        // keeps it while it makes its life-cycle record: taken within the
        // hand-shake's bound only, so that a slow record does not hold the
        // start past its bound.
        if (auto md = Md_()) {
            const auto to = Timeout::CreateTimeoutMS(kStartHandShakeLimitMS);
            if (to && md->TakeWait(to)) {
                UpdateRuntimeIDs_(dHThrd());
                md->unlock();
            }
            if (to) to->CleanUp();
        }
    }

    auto r = _runnable();
    const ERblType rt = (r ? r->_rblType() : std::nullopt).value_or(ERblType::eUserRbl);
    if (!isDone() && !isCanceled() && isMainXTaskRunnable(rt) && !_PcHasLcAnyFailureState().value_or(false)) {
        (void)_PcSetLcOperationalState(toLcCompID(rt), true,
                                       std::static_pointer_cast<AbsCoreTask>(shared_from_this()));
    }
    return true;
}

bool CoreTask::SyncStart_() {
    auto hthrd = dHThrd();
    if (!hthrd || !hthrd->isAlive()) {
        User(EFwErrorCode::VUE_00020);
        return false;
    }
    if (!TaskTools::IsCurPyThread(hthrd)) {
        User(EFwErrorCode::VUE_00021);
        return false;
    }
    (void)_CheckSetTaskStatus(ETaskState::eRunning);
    (void)CreateLcTLB();
    _SetTaskXPhase(ETaskXPhaseID::eFwHandling);
    auto self = shared_from_this();
    RunToEnd_(
        [&] {
            if (auto r = _runnable()) {
                const RunningTaskMark mark(this);
                r->_Run(nullptr);
            }
        },
        [] {}, [] {}, EFwErrorCode::VFE_00206);
    // The thread runs this task no more: what it read of its task under the
    // count before is stale.
    taskchanges::Count();
    return true;
}

// ---------------------------------------------------------------------------
// Stop and cancel
// ---------------------------------------------------------------------------

bool CoreTask::_StopTask(const CoreTaskStopArgs& args_) {
    auto ma = Ma_();
    if (_isInvalid() || !ma) return false;
    const EAnyTaskOpID op = args_.bCancel_ ? EAnyTaskOpID::eCancel : EAnyTaskOpID::eStop;
    // A start hand-shake still pending: wait (bounded) for the task's thread
    // to take it, without the API mutex. A start placed before the mutex is
    // taken is waited for too.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartHandShakeLimitMS);
    for (;;) {
        bool bFree = false;
        {
            HostLock lks(cm_);
            bFree = lks.WaitUntil(cvS_, end, [this]() TRTE_REQUIRES(cm_) { return s_ == nullptr || md_ == nullptr; });
        }
        if (!bFree) {
            Fatal(EFwErrorCode::VFE_00201);
            return false;
        }
        std::unique_lock<Mutex> lk(*ma);
        if (HasStartSem_()) continue;
        PreCheckScope pc(op, *this, args_.tskOpPCheck_);
        if (pc->isNotApplicable() || pc->isIgnorable()) return pc->isIgnorable();
        break;
    }
    BookmarkScope bm(*this, args_.curTask_, EFwApiBookmarkID::eXTaskApiBeginActionStop, Md_());
    if (auto mst = _tstMtx()) {
        std::lock_guard<Mutex> lgs(*mst);
        (void)_CheckSetTaskStatus(args_.bCancel_ ? ETaskState::ePendingCancelRequest : ETaskState::ePendingStopRequest);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Join
// ---------------------------------------------------------------------------

bool CoreTask::FailureSeen_(const std::shared_ptr<Timeout>& until_) const {
    if (!Failing_()) return false;
    // The task's own thread reports the failure to the life cycle right after
    // its state changed: a join answers once the report is in, so that what
    // the joiner does next (a stop) finds the life cycle failed.
    const auto hthrd = dHThrd();
    std::optional<TimeAlert> alert;
    if (until_ && Timeout::IsFiniteTimeout(until_.get(), false)) {
        alert.emplace(std::max<std::int64_t>(1, until_->toNSec()));
        (void)alert->_CheckAlert();
    }
    for (;;) {
        const std::uint64_t seen = LcCeaseTLB::_LcChanges().count();
        if (LcFailure::IsLcNotErrorFree() || !hthrd || !hthrd->isAlive() || CsdsRunning_()) break;
        if (alert && alert->_CheckAlert()) break;
        (void)LcCeaseTLB::_LcChanges().AwaitChange(seen, std::chrono::milliseconds(kPollJoinStepMS));
    }
    if (const auto m = _tstMtx()) std::lock_guard<Mutex> lk(*m);
    return true;
}

bool CoreTask::CsdsRunning_() const {
    auto d = _lcDynTLB();
    return d && d->_isCsdsRunning();
}

bool CoreTask::EndedOtherwise_(JoinEnds_& ends_) const {
    if (CsdsRunning_()) {
        ends_.csds = true;
        return true;
    }
    if (kbinterrupt::Consume()) {
        ends_.kbi = true;
        return true;
    }
    return false;
}

bool CoreTask::PollWait_(const std::shared_ptr<Timeout>& timeout_, JoinEnds_& ends_) {
    std::optional<TimeAlert> alert;
    if (timeout_) {
        alert.emplace(std::max<std::int64_t>(1, timeout_->toNSec()));
        (void)alert->_CheckAlert();
    }
    for (;;) {
        if (ends_.bFailure && !_isInvalid() && FailureSeen_(timeout_)) {
            ends_.failed = true;
            return false;
        }
        if (_isInvalid() || isTerminated()) return true;
        if (EndedOtherwise_(ends_)) return false;
        TaskTools::SleepMS(kPollJoinStepMS);
        if (alert && alert->_CheckAlert()) return false;
    }
}

bool CoreTask::CycleWait_(const std::shared_ptr<Timeout>& timeout_, JoinEnds_& ends_) {
    const std::int64_t toMS = timeout_ ? timeout_->toMSec() : 0;
    std::int64_t cycleMS = TaskExecCard::_GetLcMonitorCyclicRunPauseTimespanMS().value_or(kDefaultJoinCycleMS);
    if (toMS > 0 && toMS < cycleMS) cycleMS = toMS;
    const double cycleSEC = static_cast<double>(cycleMS) / 1000.0;
    const auto key = _changeKey();
    std::int64_t waited = 0;
    for (;;) {
        auto hthrd = dHThrd();
        if (!hthrd) return false;
        if (ends_.bFailure && key) {
            // Each change of the task's state ends the cycle: its failure
            // ends the join as soon as it is recorded. Its thread's end comes
            // after its last state, a cycle at the latest.
            (void)LcCeaseTLB::_TaskChanges().AwaitUntil(
                *key, std::chrono::steady_clock::now() + std::chrono::milliseconds(cycleMS),
                [&] { return _isInvalid() || isTerminated() || Failing_() || CsdsRunning_(); });
        } else {
            _JoinHThreadCycle(hthrd, cycleSEC);
        }
        waited += cycleMS;
        if (ends_.bFailure && !_isInvalid() && FailureSeen_(timeout_)) {
            ends_.failed = true;
            return false;
        }
        // Termination first: a task that ended in the last cycle counts as joined.
        if (_isInvalid() || isTerminated()) return true;
        if (toMS > 0 && waited >= toMS) return false;
        if (EndedOtherwise_(ends_)) return false;
    }
}

bool CoreTask::_JoinTask(const std::shared_ptr<Timeout>& timeout_, const PreCheckPtr& tskOpPCheck_,
                         const TaskPtr& curTask_, bool bFailureEnds_) {
    auto ma = Ma_();
    if (_isInvalid() || !ma || !dHThrd()) return false;
    std::shared_ptr<Timeout> to = (timeout_ && !timeout_->isInfiniteTimeout()) ? timeout_ : nullptr;
    const auto name = dtaskName();
    const auto prefix = LogPrefix_();
    if (CsdsRunning_()) return false;
    // A failed task is not waited for: its failure is reported already.
    if (bFailureEnds_ && FailureSeen_(to)) return false;
    {
        std::unique_lock<Mutex> lk(*ma);
        PreCheckScope pc(EAnyTaskOpID::eJoin, *this, tskOpPCheck_);
        if (pc->isNotApplicable() || pc->isIgnorable()) return pc->isIgnorable();
    }
    bool bJoined = false;
    JoinEnds_ ends{.bFailure = bFailureEnds_};
    std::optional<std::string> kept;
    {
        BookmarkScope bm(*this, curTask_, EFwApiBookmarkID::eXTaskApiBeginActionJoin);
        try {
            bJoined = isEnclosingPyThread() ? PollWait_(to, ends) : CycleWait_(to, ends);
        } catch (const tavrinrte::api::ITaskException&) {
        } catch (const TavXcpRootBase&) {
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const std::exception& xcp_) {
            logapi::LogUnhandledTavBaseXcpEC(EFwErrorCode::FE_00019, &xcp_);
        } catch (...) {
            logapi::LogUnhandledTavBaseXcpEC(EFwErrorCode::FE_00019, nullptr);
        }
    }
    if (ends.kbi) {
        const auto t1 = FmtTxt(EFwTxtID::eLogMsg_CoreTask_TID_002, OrNone(name));
        (void)fwsubsysshare::BookKBI(FmtTxt(EFwTxtID::eMisc_Shared_KeyboardInterrupt, prefix, t1));
    }
    if (!bJoined && !ends.csds && !ends.failed) {
        if (to)
            vlogapi::LogOEC(false, EFwErrorCode::VUE_00018,
                            FmtTxt(EFwTxtID::eLogMsg_CoreTask_TID_003, OrNone(name), to->toMSec()));
        else
            vlogapi::LogOEC(false, EFwErrorCode::VUE_00019, FmtTxt(EFwTxtID::eLogMsg_CoreTask_TID_004, OrNone(name)));
    }
    return bJoined;
}

}  // namespace trte
