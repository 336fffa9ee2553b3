// Core task: its factory and construction steps, its clean-up and its queries;
// its start, its host thread's run, its stop and its join are in coretask_run.cpp.

#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

using coretask_detail::Fatal;
using coretask_detail::OrNone;
using coretask_detail::User;

CoreTask::CoreTask() = default;
CoreTask::~CoreTask() = default;

// ---------------------------------------------------------------------------
// Factory and construction
// ---------------------------------------------------------------------------

std::shared_ptr<CoreTask> CoreTask::_CreateTask(const CoreTaskCreateArgs& args_) {
    // Errors in a supplied profile are reported as user errors before a task object exists.
    // TakeProfile_ tests the profile again and more strictly, for instance that an enclosed thread
    // is alive, and reports as fatal.
    if (args_.fwtPrf_) {
        const auto& p = *args_.fwtPrf_;
        if (!p.isValid() || (p.isEnclosingPyThread() && !p.enclosedPyThread())) {
            User(EFwErrorCode::VUE_00013);
            return nullptr;
        }
    } else if (args_.tpAttrs_ && args_.tpAttrs_->count(CoreTaskProfile::_ATTR_KEY_ENCLOSED_PYTHREAD()) != 0) {
        User(EFwErrorCode::VUE_00014);
        return nullptr;
    }
    // The object must be owned by a shared_ptr before _ConstructTask runs, because that calls
    // shared_from_this, which throws std::bad_weak_ptr on an unowned object.
    std::shared_ptr<CoreTask> t(new CoreTask());
    t->_ConstructTask(args_, false);
    // _ConstructTask returns nothing; a step that fails cleans the task up and ends the
    // construction, so a missing identity is the sign of failure here.
    if (!t->taskIdentity()) {
        t->CleanUp();
        return nullptr;
    }
    return t;
}

// What the construction steps make, in the order they make it.
struct CoreTask::Build_ {
    std::shared_ptr<CoreTask> self;
    std::shared_ptr<Mutex> md;
    std::shared_ptr<Mutex> mst;
    std::shared_ptr<CoreTaskProfile> prf;
    bool bMade = false;  // prf was made here
    std::shared_ptr<AbsRunnable> rbl;
    std::shared_ptr<TaskStatus> tst;
    // Null when the caller supplied the profile. The failure paths pass this field on instead of
    // prf, so they clean up a profile made here and leave the caller's alone.
    std::shared_ptr<CoreTaskProfile> prfMade;  // prf when made here
    ERblType rtv = ERblType::eUserRbl;
    ETaskType tt = ETaskType::eCoreTask;
    std::shared_ptr<IUTaskConn> conn;
    bool bRc = false;
    std::optional<std::int64_t> tid;
    std::string name;
    PyThreadPtr hthrd;
    std::optional<std::int64_t> nid;
    std::shared_ptr<TaskIdentity> badge;
    std::shared_ptr<FwInvocable> cif;
    std::shared_ptr<CoreTaskError> te;
};

// Up to MakeErrorRecord_ the parts live mainly in the Build_ record, and a failing step hands
// those made so far to CleanUpOnCtorFailure_. Install_ then moves them into the task, so Attach_
// can fail through the ordinary CleanUp. The order matters: the name needs the profile, the host
// thread needs the name, the identity needs the thread's UID and the error record needs the
// identity.
void CoreTask::_ConstructTask(const CoreTaskCreateArgs& a_, bool bFwRoot_) {
    Build_ b;
    b.self = std::static_pointer_cast<CoreTask>(shared_from_this());
    MakeMutexes_(b);
    if (!TakeProfile_(a_, b) || !NameTask_(bFwRoot_, b)) return;
    MakeHostThread_(b);
    if (!MakeIdentity_(b) || !MakeErrorRecord_(b)) return;
    Install_(b);
    if (!Attach_(b)) return;
    // Reached only with a fully attached task. bNoAutoStart_ overrides the profile, and a profile
    // without the setting counts as not auto-starting.
    if (!a_.bNoAutoStart_ && b.prf->isAutoStartEnclHThrdEnabled().value_or(false)) (void)SyncStart_();
}

void CoreTask::MakeMutexes_(Build_& bld_) {
    bld_.md = std::make_shared<Mutex>();
    {
        HostLock lk(cm_);
        // md_ and bMd_ change together under cm_. _isInvalid reads the flag alone, so from here on
        // the task reads as valid although its construction is still going on.
        md_ = bld_.md;
        bMd_.store(true, std::memory_order_release);
    }
    bld_.mst = std::make_shared<Mutex>();
    _tstMtx(bld_.mst);
}

bool CoreTask::TakeProfile_(const CoreTaskCreateArgs& a_, Build_& bld_) {
    auto& prf = bld_.prf;
    prf = a_.fwtPrf_;
    bld_.bMade = prf == nullptr;
    if (bld_.bMade) {
        prf = CoreTaskProfile::CreateProfile({.rbl_ = a_.rbl_,
                                              .taskName_ = a_.taskName_,
                                              .rmask_ = a_.rmask_,
                                              .delayedStartMS_ = a_.delayedStartMS_,
                                              .enclHThrd_ = a_.enclHThrd_,
                                              .bASEnclHThrd_ = a_.bASEnclHThrd_,
                                              .args_ = a_.args_,
                                              .kwargs_ = a_.kwargs_,
                                              .tpAttrs_ = a_.tpAttrs_});
    }
    // A runnable that is no AbsRunnable becomes null in this cast and ends as VFE_00208 below.
    bld_.rbl = prf ? std::dynamic_pointer_cast<AbsRunnable>(prf->runnable()) : nullptr;
    const std::optional<ERblType> rt = bld_.rbl ? bld_.rbl->_rblType() : std::nullopt;
    std::optional<EFwErrorCode> bad;
    // The order guards the dereferences: no profile at all gives VFE_00207, an invalid one or one
    // without a typed runnable VFE_00208, and only then is the enclosed thread looked at, where a
    // missing or dead one gives VFE_00209.
    if (!prf) {
        bad = EFwErrorCode::VFE_00207;
    } else if (!prf->isValid() || !bld_.rbl || !rt) {
        bad = EFwErrorCode::VFE_00208;
    } else if (prf->isEnclosingPyThread() && !(prf->enclosedPyThread() && prf->enclosedPyThread()->isAlive())) {
        bad = EFwErrorCode::VFE_00209;
    }
    if (!bad) bld_.tst = std::make_shared<TaskStatus>(this, bld_.mst, ETaskState::eInitialized);
    if (bad) {
        Fatal(*bad);
        // prfMade is not set yet, so a profile made here is cleaned up directly and is not passed
        // on below.
        if (bld_.bMade && prf) prf->CleanUp();
        CleanUpOnCtorFailure_({.md_ = bld_.md});
        return false;
    }
    bld_.prfMade = bld_.bMade ? prf : nullptr;
    bld_.rtv = rt.value_or(ERblType::eUserRbl);
    return true;
}

// Settles task type, ID and name, then freezes the profile with them. Only a runnable of the XTask
// kind brings a connection; the root task does not get one here.
bool CoreTask::NameTask_(bool bFwRoot_, Build_& bld_) {
    const auto& prf = bld_.prf;
    if (bFwRoot_) {
        bld_.tt = ETaskType::eFwRootTask;
    } else if (isXTaskRunnable(bld_.rtv)) {
        bld_.tt = isMainXTaskRunnable(bld_.rtv) ? ETaskType::eMainXTaskTask : ETaskType::eXTaskTask;
        bld_.conn = bld_.rbl->_utConn();
    }
    if (bld_.conn) {
        // A connected task takes the ID booked in its configuration and draws no new one. If the
        // configuration is of another type, the ID stays empty.
        auto cfg = std::dynamic_pointer_cast<XTaskConfExt>(bld_.conn->_taskConfig());
        if (cfg) {
            bld_.bRc = cfg->isRcTask();
            bld_.tid = cfg->_bookedTaskID();
        }
    } else {
        // A missing rights mask counts as having no application right.
        const auto rights = prf->taskRightsMask();
        if (auto t = TaskTools::GetNextTaskID(rights && hasAppTaskRight(*rights), prf->isEnclosingStartupThread())) {
            bld_.tid = t->id;
        }
    }
    // For a task that is not of the XTask kind, ID 7 gives the prefix followed by "7", and a
    // missing ID gives the prefix alone.
    bld_.name = isXTaskTask(bld_.tt)
                    ? TaskTools::AppTaskName(bld_.bRc, bld_.tid)
                    : Txt(EFwTxtID::eMisc_TNPrefix_DTask) + (bld_.tid ? std::to_string(*bld_.tid) : std::string());

    // A missing ID is frozen as the invalid task ID. A caller's profile is frozen too, but on
    // failure it is not cleaned up, since prfMade is null then.
    if (!prf->Freeze(bld_.tid.value_or(TaskTools::GetInvalidTaskID()), bld_.name) || !prf->isFrozen()) {
        CleanUpOnCtorFailure_({.fwtPrf_ = bld_.prfMade, .md_ = bld_.md, .tskState_ = bld_.tst});
        return false;
    }
    return true;
}

void CoreTask::MakeHostThread_(Build_& bld_) {
    if (bld_.prf->isEnclosingPyThread()) {
        bld_.hthrd = bld_.prf->enclosedPyThread();
        // An enclosed thread exists already, so its native ID can be taken now; for a thread
        // created below, nid stays empty.
        if (TaskTools::IsNativeThreadIdSupported()) bld_.nid = bld_.hthrd->nativeID();
    } else {
        // The task will hold the thread and the thread holds this callable, so a strong pointer
        // would keep both alive for good. If the task is gone when the thread runs, the body is
        // skipped; otherwise the locked pointer keeps the task alive for the whole run.
        std::weak_ptr<CoreTask> w = bld_.self;
        bld_.hthrd = PyThread::Create(
            [w] {
                if (auto t = w.lock()) t->HostThreadBody_();
            },
            bld_.name);
    }
}

bool CoreTask::MakeIdentity_(Build_& bld_) {
    const auto& prf = bld_.prf;
    // A queue counts as present when the profile enables it or the runnable manages one itself.
    const bool bXQ = prf->isExternalQueueEnabled() || bld_.rbl->_isSelfManagingExternalQueue();
    const bool bIQ = prf->isInternalQueueEnabled() || bld_.rbl->_isSelfManagingInternalQueue();
    TaskIdentityArgs ia{.taskName_ = bld_.name,
                        .taskID_ = bld_.tid,
                        .threadUID_ = TaskTools::GetPyThreadUID(bld_.hthrd),
                        .taskType_ = bld_.tt,
                        .threadNID_ = bld_.nid,
                        .fwsID_ = toFwcID(bld_.rtv),
                        .bEnclHThrd_ = prf->isEnclosingPyThread(),
                        .bEnclSThrd_ = prf->isEnclosingStartupThread(),
                        .bXQ_ = bXQ,
                        .bIQ_ = bIQ,
                        .bRcTask_ = bld_.bRc};
    // Without a rights mask, trMask_ keeps its default.
    if (auto rights = prf->taskRightsMask()) ia.trMask_ = *rights;
    bld_.badge = std::make_shared<TaskIdentity>(ia);
    // The constructor of the identity cannot return a failure, so a missing UID is taken as one.
    if (!bld_.badge->dtaskUID()) {
        CleanUpOnCtorFailure_(
            {.tskBadge_ = bld_.badge, .fwtPrf_ = bld_.prfMade, .md_ = bld_.md, .tskState_ = bld_.tst});
        return false;
    }
    return true;
}

bool CoreTask::MakeErrorRecord_(Build_& bld_) {
    // The weak pointer keeps the error record from owning the runnable; a notification that comes
    // after the runnable is gone returns false.
    std::weak_ptr<AbsRunnable> wr = bld_.rbl;
    bld_.cif = std::make_shared<FwInvocable>([wr](std::shared_ptr<ErrLog> e_) -> bool {
        auto r = wr.lock();
        return r && r->_OnTENotification(e_);
    });
    if (!bld_.cif->isValid()) {
        CleanUpOnCtorFailure_({.terrCIF_ = bld_.cif,
                               .tskBadge_ = bld_.badge,
                               .fwtPrf_ = bld_.prfMade,
                               .md_ = bld_.md,
                               .tskState_ = bld_.tst});
        return false;
    }
    // Both kinds get the task's own data mutex, not a new one; the right held in the identity
    // decides which kind is made.
    bld_.te = bld_.badge->hasForeignErrorListnerTaskRight()
                  ? std::make_shared<TaskErrorExtended>(bld_.md, bld_.badge, bld_.cif)
                  : std::make_shared<CoreTaskError>(bld_.md, bld_.badge, bld_.cif);
    if (!bld_.te->taskIdentity()) {
        CleanUpOnCtorFailure_({.tskError_ = bld_.te,
                               .terrCIF_ = bld_.cif,
                               .tskBadge_ = bld_.badge,
                               .fwtPrf_ = bld_.prfMade,
                               .md_ = bld_.md,
                               .tskState_ = bld_.tst});
        return false;
    }
    return true;
}

void CoreTask::Install_(const Build_& bld_) {
    _dHThrd(bld_.hthrd);
    _utConn(bld_.conn);
    _tskBadge(bld_.badge);
    _tskError(bld_.te);
    _tskState(bld_.tst);
    {
        HostLock lk(cm_);
        r_ = bld_.rbl;
        bR_.store(r_ != nullptr, std::memory_order_release);
        ma_ = std::make_shared<Mutex>();
        tp_ = bld_.prf;
        // Notes whether _CleanUp has to clean up the profile: true only for one made during the
        // construction.
        bA_ = bld_.bMade;
    }
}

bool CoreTask::Attach_(const Build_& bld_) {
    if (bld_.conn && !bld_.conn->_UpdateUTD(bld_.self)) {
        CleanUp();
        return false;
    }
    _SetUpPcEH(bld_.md);
    if (!_isForeignErrorListener()) {
        CleanUp();
        return false;
    }
    bld_.rbl->_RblSetTask(bld_.self);
    // _RblSetTask's outcome is checked by reading the task back: a runnable that did not take this
    // very task fails the construction.
    if (bld_.rbl->_dTask() != bld_.self) {
        CleanUp();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Clean-up
// ---------------------------------------------------------------------------

void CoreTask::CleanUpOnCtorFailure_(const CtorFailure_& f_) {
    // Users go before what they use: the error record was built on the invocable, the identity and
    // the data mutex, so it is cleaned up first and the mutex after it. Parts not yet made are
    // null and skipped.
    if (f_.tskError_) f_.tskError_->CleanUp();
    if (f_.terrCIF_) f_.terrCIF_->CleanUp();
    if (f_.tskBadge_) f_.tskBadge_->CleanUp();
    if (f_.fwtPrf_) f_.fwtPrf_->CleanUp();
    if (f_.ma_) f_.ma_->CleanUp();
    if (f_.md_) f_.md_->CleanUp();
    // The status record and the state mutex are released here as well.
    if (f_.tskState_) f_.tskState_->CleanUp();
    if (auto mst = _tstMtx()) {
        // Taken out of the task before it is cleaned up, so a later reader finds no mutex instead
        // of a cleaned-up one.
        _tstMtx(nullptr);
        mst->CleanUp();
    }
    {
        HostLock lk(cm_);
        r_.reset();
        bR_.store(false, std::memory_order_release);
        s_.reset();
        bA_ = false;
        ma_.reset();
        md_.reset();
        bMd_.store(false, std::memory_order_release);
        tp_.reset();
    }
    cvS_.notify_all();
    // md_ is already empty, so this class's _CleanUp would return at its first test and not reach
    // the base part; that is why the base is called directly here.
    AbsCoreTask::_CleanUp();
    CleanUp();
}

void CoreTask::_CleanUp() {
    std::shared_ptr<AbsRunnable> r;
    std::shared_ptr<CoreTaskProfile> tp;
    bool bA = false;
    {
        HostLock lk(cm_);
        // md_ marks a live task. Without it there is nothing left to do, which makes a second
        // clean-up harmless, such as the factory's after a failed Attach_.
        if (!md_) return;
        // Copied and not swapped: the runnable and the profile stay readable through the task
        // until the last block empties them.
        r = r_;
        tp = tp_;
        bA = bA_;
    }
    // The connection of a task that ran to its end goes with the task: it and
    // the runnable hold each other, and once the task lets go of it nothing
    // else reaches it (whoever cleans the task up, not only the task manager).
    const auto conn = isStarted() && isTerminated() ? _utConn() : nullptr;
    if (r) r->_RblSetTask(nullptr);
    if (bA && tp) tp->CleanUp();
    // Both values are read before the base clean-up, because ReleaseLocks_ needs them after it.
    const auto uid = dtaskUID();
    const bool bEncl = isEnclosingPyThread();
    AbsCoreTask::_CleanUp();
    std::shared_ptr<Mutex> ma, md;
    {
        HostLock lk(cm_);
        // Swapped out under cm_ but cleaned up further down without it, so cm_ is not held during
        // foreign calls.
        ma.swap(ma_);
        md.swap(md_);
        bMd_.store(false, std::memory_order_release);
    }
    // Again now that it reads as cleaned up: a purge that walked in between
    // saw it valid.
    taskchanges::CountCleanUp();
    if (ma) ma->CleanUp();
    if (md) md->CleanUp();
    // The task did not make an enclosed thread, which may live on after it, so locks still
    // recorded under the task's UID are released here.
    if (bEncl) ReleaseLocks_(uid);
    std::shared_ptr<BinarySemaphore> pending;
    {
        HostLock lk(cm_);
        r_.reset();
        bR_.store(false, std::memory_order_release);
        pending.swap(s_);
        bA_ = false;
        tp_.reset();
    }
    // Woken only after the fields are empty, so a waiter that looks again sees the cleaned-up
    // state.
    cvS_.notify_all();
    // A starter still waiting for the hand-shake is released: the thread will not run the task.
    if (pending) (void)pending->Give();
    // Cleaned up last, from the copy taken before the base clean-up. It is null unless the task
    // was started and has terminated, so the connection of any other task is left alone.
    if (conn) conn->CleanUp();
}

void CoreTask::ReleaseLocks_(std::optional<std::int64_t> uid_) const {
    if (!uid_) return;
    // Without a guard instance nothing is released.
    if (auto g = LockResGuard::_GetInstance()) g->ReleaseAcquiredLockResources(*uid_);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

std::shared_ptr<Mutex> CoreTask::Ma_() const {
    // The returned copy keeps the mutex object alive for the caller even if a clean-up empties the
    // field meanwhile; null means not yet installed or already cleaned up.
    HostLock lk(cm_);
    return ma_;
}

std::shared_ptr<Mutex> CoreTask::Md_() const {
    HostLock lk(cm_);
    return md_;
}

// Takes no lock. The acquire load pairs with the release stores made under cm_ when md_ is set or
// dropped.
bool CoreTask::_isInvalid() const { return !bMd_.load(std::memory_order_acquire); }

std::shared_ptr<AbsRunnable> CoreTask::_runnable() const {
    HostLock lk(cm_);
    return r_;
}

std::shared_ptr<CoreTaskProfile> CoreTask::_dtaskProfile() const {
    HostLock lk(cm_);
    return tp_;
}

bool CoreTask::_isOwningProfile() const {
    HostLock lk(cm_);
    return bA_;
}

std::optional<bool> CoreTask::_hpKA() const {
    auto r = _runnable();
    return r ? std::optional<bool>(r->_hpKA()) : std::nullopt;
}

bool CoreTask::_isAutoStartEnclHThrdEnabled() const {
    auto tp = _dtaskProfile();
    return tp && tp->isAutoStartEnclHThrdEnabled().value_or(false);
}

std::shared_ptr<IXUnit> CoreTask::_dxUnit() const { return _runnable(); }

// _CleanUp drops md_ before tp_. In that stretch _dtaskProfile still returns the profile, while
// this method already returns null.
std::shared_ptr<AbsFwProfile> CoreTask::_daprofile() const { return _isInvalid() ? nullptr : _dtaskProfile(); }

std::shared_ptr<TaskExecCard> CoreTask::_xcard() const {
    auto r = _runnable();
    return r ? r->_xcard() : nullptr;
}

std::shared_ptr<Mutex> CoreTask::_tdMtx() const { return Md_(); }

std::optional<std::int64_t> CoreTask::_xrNumber() const {
    auto md = Md_();
    if (!md || !_runnable()) return std::nullopt;
    auto ti = taskIdentity();
    // The root task's count is read under the data mutex because _IncEuRNumber changes it under
    // the same mutex; for other tasks neither side takes it.
    if (ti && ti->isFwRoot()) {
        std::lock_guard<Mutex> lg(*md);
        return _xrNum();
    }
    return _xrNum();
}

std::int64_t CoreTask::_IncEuRNumber() {
    // Only the root task's count goes under the data mutex; the others just
    // need it and the runnable still there. Each is set once by the
    // construction and dropped once, so two flags read in turn, both set,
    // say both were set at the first read.
    const bool bRoot = isFwRoot();
    if (!bRoot) {
        if (!bMd_.load(std::memory_order_acquire) || !bR_.load(std::memory_order_acquire)) return -1;
        return AbsCoreTask::_IncEuRNumber();
    }
    std::shared_ptr<Mutex> md;
    {
        HostLock lk(cm_);
        if (!md_ || !r_) return -1;
        // Copied so that cm_ is free while this thread waits for the data mutex; the copy also
        // keeps the mutex object alive if a clean-up runs meanwhile.
        md = md_;
    }
    std::lock_guard<Mutex> lg(*md);
    return AbsCoreTask::_IncEuRNumber();
}

std::shared_ptr<AbsRunnable> CoreTask::sendOperator() const {
    if (_isInvalid()) return nullptr;
    auto r = _runnable();
    // A runnable that is itself cleaned up is not handed out, even while the task still holds it.
    return (r && !r->_isInvalid()) ? r : nullptr;
}

std::string CoreTask::LogPrefix_() const {
    return Txt(EFwTxtID::eMisc_LogPrefix_Task) + FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, OrNone(dtaskName()));
}

std::optional<std::string> CoreTask::_logPrefixCtr() const {
    return LogPrefix_() + FmtTxt(EFwTxtID::eMisc_LogPrefix_ExecCounter, OrNone(_xrNumber()));
}

ELcCompID CoreTask::_GetLcCompID() const {
    // An invalid task, a missing runnable and a runnable without a type all map to eMiscComp.
    if (_isInvalid()) return ELcCompID::eMiscComp;
    auto r = _runnable();
    auto rt = r ? r->_rblType() : std::nullopt;
    return rt ? toLcCompID(*rt) : ELcCompID::eMiscComp;
}

void CoreTask::_PropagateLcDelegate(const std::shared_ptr<ILcDelegate>& lcDelegate_) {
    auto md = Md_();
    if (!md) return;
    // Under the data mutex, as the hand-over is contracted.
    std::lock_guard<Mutex> lg(*md);
    // Nothing is handed on until the task has a delegate of its own. After that a given delegate
    // goes to the runnable, and a null argument means the task's own is passed instead.
    if (!_PcIsLcDelegateSet()) return;
    auto r = _runnable();
    if (!r) return;
    r->_PcSetLcDelegate(lcDelegate_ ? lcDelegate_ : _PcGetLcDelegate());
}

ETaskSelfCheckResultID CoreTask::_PcSelfCheck() {
    auto r = _runnable();
    // Without a runnable the answer is to stop, so a caller that follows it does not go on with a
    // task that has lost its runnable.
    return r ? r->_PcSelfCheck() : ETaskSelfCheckResultID::eScrStop;
}

std::shared_ptr<LcCeaseTLB> CoreTask::_CreateCeaseTLB(bool bEnding_) {
    if (_isInvalid()) return nullptr;
    auto r = _runnable();
    return r ? r->_CreateCeaseTLB(bEnding_) : nullptr;
}

}  // namespace trte
