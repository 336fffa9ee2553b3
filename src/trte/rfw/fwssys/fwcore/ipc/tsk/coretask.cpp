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
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/anytaskop.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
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
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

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

void Fatal(EFwErrorCode c_) { vlogapi::LogOEC(true, c_); }
void User(EFwErrorCode c_) { vlogapi::LogOEC(false, c_); }

template <class T>
std::string OrNone(const std::optional<T>& v_) {
    if (!v_) return "None";
    if constexpr (std::is_same_v<T, std::string>) {
        return *v_;
    } else {
        return std::to_string(*v_);
    }
}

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

CoreTask::CoreTask() = default;
CoreTask::~CoreTask() = default;

// ---------------------------------------------------------------------------
// Factory and construction
// ---------------------------------------------------------------------------

std::shared_ptr<CoreTask> CoreTask::_CreateTask(const CoreTaskCreateArgs& args_) {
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
    std::shared_ptr<CoreTask> t(new CoreTask());
    t->_ConstructTask(args_, false);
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

void CoreTask::_ConstructTask(const CoreTaskCreateArgs& a_, bool bFwRoot_) {
    Build_ b;
    b.self = std::static_pointer_cast<CoreTask>(shared_from_this());
    MakeMutexes_(b);
    if (!TakeProfile_(a_, b) || !NameTask_(bFwRoot_, b)) return;
    MakeHostThread_(b);
    if (!MakeIdentity_(b) || !MakeErrorRecord_(b)) return;
    Install_(b);
    if (!Attach_(b)) return;
    if (!a_.bNoAutoStart_ && b.prf->isAutoStartEnclHThrdEnabled().value_or(false)) (void)SyncStart_();
}

void CoreTask::MakeMutexes_(Build_& bld_) {
    bld_.md = std::make_shared<Mutex>();
    {
        HostLock lk(cm_);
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
    bld_.rbl = prf ? std::dynamic_pointer_cast<AbsRunnable>(prf->runnable()) : nullptr;
    const std::optional<ERblType> rt = bld_.rbl ? bld_.rbl->_rblType() : std::nullopt;
    std::optional<EFwErrorCode> bad;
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
        if (bld_.bMade && prf) prf->CleanUp();
        CleanUpOnCtorFailure_({.md_ = bld_.md});
        return false;
    }
    bld_.prfMade = bld_.bMade ? prf : nullptr;
    bld_.rtv = rt.value_or(ERblType::eUserRbl);
    return true;
}

bool CoreTask::NameTask_(bool bFwRoot_, Build_& bld_) {
    const auto& prf = bld_.prf;
    if (bFwRoot_) {
        bld_.tt = ETaskType::eFwRootTask;
    } else if (isXTaskRunnable(bld_.rtv)) {
        bld_.tt = isMainXTaskRunnable(bld_.rtv) ? ETaskType::eMainXTaskTask : ETaskType::eXTaskTask;
        bld_.conn = bld_.rbl->_utConn();
    }
    if (bld_.conn) {
        auto cfg = std::dynamic_pointer_cast<XTaskConfExt>(bld_.conn->_taskConfig());
        if (cfg) {
            bld_.bRc = cfg->isRcTask();
            bld_.tid = cfg->_bookedTaskID();
        }
    } else {
        const auto rights = prf->taskRightsMask();
        if (auto t = TaskTools::GetNextTaskID(rights && hasAppTaskRight(*rights), prf->isEnclosingStartupThread())) {
            bld_.tid = t->id;
        }
    }
    bld_.name = isXTaskTask(bld_.tt)
                    ? TaskTools::AppTaskName(bld_.bRc, bld_.tid)
                    : Txt(EFwTxtID::eMisc_TNPrefix_DTask) + (bld_.tid ? std::to_string(*bld_.tid) : std::string());

    if (!prf->Freeze(bld_.tid.value_or(TaskTools::GetInvalidTaskID()), bld_.name) || !prf->isFrozen()) {
        CleanUpOnCtorFailure_({.fwtPrf_ = bld_.prfMade, .md_ = bld_.md, .tskState_ = bld_.tst});
        return false;
    }
    return true;
}

void CoreTask::MakeHostThread_(Build_& bld_) {
    if (bld_.prf->isEnclosingPyThread()) {
        bld_.hthrd = bld_.prf->enclosedPyThread();
        if (TaskTools::IsNativeThreadIdSupported()) bld_.nid = bld_.hthrd->nativeID();
    } else {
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
    if (auto rights = prf->taskRightsMask()) ia.trMask_ = *rights;
    bld_.badge = std::make_shared<TaskIdentity>(ia);
    if (!bld_.badge->dtaskUID()) {
        CleanUpOnCtorFailure_(
            {.tskBadge_ = bld_.badge, .fwtPrf_ = bld_.prfMade, .md_ = bld_.md, .tskState_ = bld_.tst});
        return false;
    }
    return true;
}

bool CoreTask::MakeErrorRecord_(Build_& bld_) {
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
    if (f_.tskError_) f_.tskError_->CleanUp();
    if (f_.terrCIF_) f_.terrCIF_->CleanUp();
    if (f_.tskBadge_) f_.tskBadge_->CleanUp();
    if (f_.fwtPrf_) f_.fwtPrf_->CleanUp();
    if (f_.ma_) f_.ma_->CleanUp();
    if (f_.md_) f_.md_->CleanUp();
    // The status record and the state mutex are released here as well.
    if (f_.tskState_) f_.tskState_->CleanUp();
    if (auto mst = _tstMtx()) {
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
    AbsCoreTask::_CleanUp();
    CleanUp();
}

void CoreTask::_CleanUp() {
    std::shared_ptr<AbsRunnable> r;
    std::shared_ptr<CoreTaskProfile> tp;
    bool bA = false;
    {
        HostLock lk(cm_);
        if (!md_) return;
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
    const auto uid = dtaskUID();
    const bool bEncl = isEnclosingPyThread();
    AbsCoreTask::_CleanUp();
    std::shared_ptr<Mutex> ma, md;
    {
        HostLock lk(cm_);
        ma.swap(ma_);
        md.swap(md_);
        bMd_.store(false, std::memory_order_release);
    }
    // Again now that it reads as cleaned up: a purge that walked in between
    // saw it valid.
    taskchanges::CountCleanUp();
    if (ma) ma->CleanUp();
    if (md) md->CleanUp();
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
    cvS_.notify_all();
    // A starter still waiting for the hand-shake is released: the thread will not run the task.
    if (pending) (void)pending->Give();
    if (conn) conn->CleanUp();
}

void CoreTask::ReleaseLocks_(std::optional<std::int64_t> uid_) const {
    if (!uid_) return;
    if (auto g = LockResGuard::_GetInstance()) g->ReleaseAcquiredLockResources(*uid_);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

std::shared_ptr<Mutex> CoreTask::Ma_() const {
    HostLock lk(cm_);
    return ma_;
}

std::shared_ptr<Mutex> CoreTask::Md_() const {
    HostLock lk(cm_);
    return md_;
}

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
        md = md_;
    }
    std::lock_guard<Mutex> lg(*md);
    return AbsCoreTask::_IncEuRNumber();
}

std::shared_ptr<AbsRunnable> CoreTask::sendOperator() const {
    if (_isInvalid()) return nullptr;
    auto r = _runnable();
    return (r && !r->_isInvalid()) ? r : nullptr;
}

std::string CoreTask::LogPrefix_() const {
    return Txt(EFwTxtID::eMisc_LogPrefix_Task) + FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, OrNone(dtaskName()));
}

std::optional<std::string> CoreTask::_logPrefixCtr() const {
    return LogPrefix_() + FmtTxt(EFwTxtID::eMisc_LogPrefix_ExecCounter, OrNone(_xrNumber()));
}

ELcCompID CoreTask::_GetLcCompID() const {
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
    if (!_PcIsLcDelegateSet()) return;
    auto r = _runnable();
    if (!r) return;
    r->_PcSetLcDelegate(lcDelegate_ ? lcDelegate_ : _PcGetLcDelegate());
}

ETaskSelfCheckResultID CoreTask::_PcSelfCheck() {
    auto r = _runnable();
    return r ? r->_PcSelfCheck() : ETaskSelfCheckResultID::eScrStop;
}

std::shared_ptr<LcCeaseTLB> CoreTask::_CreateCeaseTLB(bool bEnding_) {
    if (_isInvalid()) return nullptr;
    auto r = _runnable();
    return r ? r->_CreateCeaseTLB(bEnding_) : nullptr;
}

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
                // The thread never runs: nothing will take the slot. The
                // starter names the task and the system's reason.
                tThreadStartFailure = ThreadStartFailure{.taskName = dtaskName().value_or(std::string()),
                                                         .reason = e.code().message()};
                if (auto mst = _tstMtx()) {
                    std::lock_guard<Mutex> lgs(*mst);
                    (void)TakeStartSem_();
                    (void)_CheckSetTaskStatus(ETaskState::eFailed);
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
        if (CsdsRunning_()) {
            ends_.csds = true;
            return false;
        }
        if (kbinterrupt::Consume()) {
            ends_.kbi = true;
            return false;
        }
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
        if (CsdsRunning_()) {
            ends_.csds = true;
            return false;
        }
        if (kbinterrupt::Consume()) {
            ends_.kbi = true;
            return false;
        }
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
