/*
 * Wraps a host thread as a framework task, either one it creates itself or an already existing one
 * that it encloses. A factory turns a profile into a task: it picks the ID and name, freezes the
 * profile, then fills in badge, error and status objects and marks the task valid last. Starting a
 * created thread leads into the run body, which calls the profile's target and records the final
 * state; an enclosed thread is merely marked as running. Profile, mutex, component ID and pending
 * start semaphore are shared between threads and guarded by one host lock, which is held just for
 * copying or swapping them.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthread.hpp"

#include <cxxabi.h>

#include <chrono>
#include <exception>
#include <utility>

#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// Thread kind from the connection: the framework side of an application task,
// else a plain framework thread.
ETaskType ThreadKind(const std::shared_ptr<IUTaskConn>& conn_) {
    // A connection without a task configuration counts as an ordinary application task thread, not
    // as the main one.
    if (!conn_) return ETaskType::eFwThread;
    const auto cfg = conn_->_taskConfig();
    return cfg && cfg->isMainTask() ? ETaskType::eMainXTaskThread : ETaskType::eXTaskThread;
}

}  // namespace

FwThread::FwThread(CtorKey) : AbsCoreTask() {}

FwThread::~FwThread() = default;

std::shared_ptr<FwThread> FwThread::_CreateThread(const FwThreadCreateArgs& args_) {
    // A profile handed in wins: name, target, start arguments and enclosed thread in the arguments
    // are then not applied. The auto-enclosed flag is still read from the arguments below.
    std::shared_ptr<FwThreadProfile> prf = args_.fwthrdPrf_;
    if (!prf) {
        prf = FwThreadProfile::CreateProfile({.utaskConn_ = args_.utaskConn_,
                                              .taskName_ = args_.taskName_,
                                              .enclHThrd_ = args_.enclHThrd_,
                                              .bASEnclHThrd_ = args_.bASEnclHThrd_,
                                              .thrdTgtCIF_ = args_.thrdTgtCIF_,
                                              .args_ = args_.args_,
                                              .kwargs_ = args_.kwargs_,
                                              .tpAttrs_ = args_.tpAttrs_});
    }
    if (!prf || !prf->isValid()) return nullptr;

    const auto conn = prf->utConn();
    const PyThreadPtr encl = prf->enclosedPyThread();
    const bool bEncl = encl != nullptr;
    // The auto-enclosed flag has no effect without an enclosed thread.
    const bool bAEncl = bEncl && args_.bAEnclHThrd_;
    const bool bEnclSThrd = bEncl && TaskTools::IsStartupThread(encl);

    // The ID: the auto-enclosed band, a connection's booked ID, else the
    // framework band.
    std::optional<std::int64_t> tid;
    // The branch is chosen once: if the auto-enclosed band yields no ID, the other sources are not
    // tried and creation ends with null.
    if (bAEncl) {
        if (const auto c = TaskTools::GetNextTaskID(false, false, true)) tid = c->id;
    } else if (conn && conn->_taskUID()) {
        tid = conn->_taskUID();
    } else if (const auto c = TaskTools::GetNextTaskID(false, bEnclSThrd)) {
        tid = c->id;
    }
    if (!tid) return nullptr;

    // A thread's own name (its OS name: the program's file name, as a rule)
    // names its task only when no name was given, the thread is not
    // auto-enclosed and the name is a valid one; else the task is named as a
    // framework thread.
    std::string name = Txt(EFwTxtID::eMisc_TNPrefix_DThread) + std::to_string(*tid);
    const bool bNamed = args_.fwthrdPrf_ || args_.taskName_;
    const auto own = [&](const std::string& n_) { return !bAEncl && BaseTools::IsIdentifier(n_); };
    if (const auto prfName = prf->dtaskName()) {
        // Example: an enclosed thread whose own name is not a valid identifier, with no profile or
        // name given, keeps the prefix plus its ID, so ID 12 gives the prefix followed by 12.
        if (!bEncl || bNamed || own(*prfName)) name = *prfName;
    } else if (bEncl && own(encl->name())) {
        name = encl->name();
    }
    // A name the profile took from its thread by default is no name given:
    // the task's own name replaces it without a warning.
    if (!bNamed && bEncl && prf->dtaskName() == encl->name()) {
        (void)prf->_SetProfileAttr(AbsFwProfile::_ATTR_KEY_TASK_NAME(), name);
    }
    // ID and name must be settled by here, since the profile is frozen with both.
    if (!prf->Freeze(*tid, name)) return nullptr;

    auto t = std::make_shared<FwThread>(CtorKey{});
    const ETaskType kind = ThreadKind(conn);
    const auto md = Mutex::Create();
    PyThreadPtr hthrd = encl;
    if (!bEncl) {
        // The thread body holds the task weakly. The task owns the host thread, so a strong
        // reference would form a cycle; if the task is gone when the body begins, the body does
        // nothing.
        std::weak_ptr<FwThread> wt = t;
        hthrd = PyThread::Create(
            [wt] {
                if (const auto self = wt.lock()) self->Run_();
            },
            name);
    }
    auto tb = std::make_shared<TaskIdentity>(
        TaskIdentityArgs{.taskName_ = name,
                         .taskID_ = tid,
                         .threadUID_ = hthrd->uid(),
                         .taskType_ = kind,
                         .trMask_ = prf->taskRightsMask().value_or(ETaskRightFlag::eCoreTask),
                         .threadNID_ = hthrd->nativeID(),
                         .bEnclHThrd_ = bEncl,
                         .bEnclSThrd_ = bEnclSThrd,
                         .bAEnclHThrd_ = bAEncl});
    if (!tb->isValid()) {
        tb->CleanUp();
        return nullptr;
    }
    // The thread takes its own user errors while it is valid, so that error
    // processing prints them; it has no run that a fatal error could end.
    std::weak_ptr<FwThread> wself = t;
    // Weak for the same reason: the task's error object, owned by the task, receives this
    // callback. Null and fatal errors are answered with false.
    auto cif = std::make_shared<FwInvocable>([wself](std::shared_ptr<ErrLog> e_) -> bool {
        const auto self = wself.lock();
        return self && !self->_isInvalid() && e_ && !e_->isFatalError();
    });
    if (!cif->isValid()) {
        tb->CleanUp();
        return nullptr;
    }
    {
        HostLock lk(t->fm_);
        t->md_ = md;
        t->prf_ = prf;
        t->cid_ = conn ? ELcCompID::eXTask : ELcCompID::eFwThrd;
    }
    t->bASE_.store(prf->isAutoStartEnclHThrdEnabled().value_or(false));
    // Decides the later paths: an enclosed thread is never launched by a start and cannot be
    // joined through this object.
    t->bOwnThrd_.store(!bEncl);
    // The status mutex has to be set before the status object below, which is constructed with it.
    t->_tstMtx(Mutex::Create());
    t->_dHThrd(hthrd);
    t->_utConn(conn);
    t->_tskBadge(tb);
    t->_tskError(std::make_shared<CoreTaskError>(md, tb, cif));
    t->_tskState(std::make_shared<TaskStatus>(t.get(), t->_tstMtx(), ETaskState::eInitialized));
    // Last step, so the task is not marked valid while parts of it are still unset.
    t->bValid_.store(true);
    return t;
}

// Returns a copied shared pointer, so the mutex object outlives the lock even if cleanup swaps the
// member out meanwhile. After cleanup the answer is null.
std::shared_ptr<Mutex> FwThread::_tdMtx() const {
    HostLock lk(fm_);
    return md_;
}

std::shared_ptr<AbsFwProfile> FwThread::_daprofile() const {
    HostLock lk(fm_);
    return prf_;
}

ELcCompID FwThread::_GetLcCompID() const {
    HostLock lk(fm_);
    return cid_;
}

std::shared_ptr<FwInvocable> FwThread::threadTarget() const {
    const auto prf = std::static_pointer_cast<FwThreadProfile>(_daprofile());
    return prf ? prf->threadTarget() : nullptr;
}

bool FwThread::_StartTask(const std::shared_ptr<BinarySemaphore>& semStart_, const PreCheckPtr& /*tskOpPCheck_*/,
                          const TaskPtr& /*curTask_*/) {
    if (_isInvalid()) return false;
    // A repeated start succeeds without a second launch; the semaphore is given so that its waiter
    // is released.
    if (isStarted()) {
        if (semStart_) (void)semStart_->Give();
        return true;
    }
    if (!bOwnThrd_.load()) {
        // The enclosed thread runs the caller's code already.
        (void)_CheckSetTaskStatus(ETaskState::eRunning, true);
        if (semStart_) (void)semStart_->Give();
        return true;
    }
    const auto h = _dHThrd();
    if (!h) return false;
    {
        // The semaphore is stored and the pending state set before the launch, because the new
        // thread may enter its body at once, take the semaphore and move on to running.
        HostLock lk(fm_);
        sst_ = semStart_;
    }
    (void)_CheckSetTaskStatus(ETaskState::ePendingRun, true);
    bool bStarted = false;
    try {
        bStarted = TaskTools::_StartHThread(h);
    } catch (const std::exception&) {
        bStarted = false;
    }
    // On a failed launch the semaphore is dropped without being given, so the caller learns of it
    // through the false result.
    if (!bStarted) {
        {
            HostLock lk(fm_);
            sst_.reset();
        }
        (void)_CheckSetTaskStatus(ETaskState::eFailed, true);
        return false;
    }
    return true;
}

// Only places a request in the task status; it neither interrupts the target nor waits for the
// thread to end. An already terminated task counts as success.
bool FwThread::_StopTask(const CoreTaskStopArgs& args_) {
    if (_isInvalid()) return false;
    if (isTerminated()) return true;
    {
        HostLock lk(fm_);
        // A semaphore still stored means the thread body has not picked up its start yet, so the
        // request is refused and logged.
        if (sst_) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00201);
            return false;
        }
    }
    const ETaskState req = args_.bCancel_ ? ETaskState::ePendingCancelRequest : ETaskState::ePendingStopRequest;
    const auto st = _CheckSetTaskStatus(req, true);
    return st.has_value();
}

bool FwThread::_JoinTask(const std::shared_ptr<Timeout>& timeout_, const PreCheckPtr& /*tskOpPCheck_*/,
                         const TaskPtr& /*curTask_*/, bool /*bFailureEnds_*/) {
    if (_isInvalid() || !bOwnThrd_.load()) return false;
    const auto h = _dHThrd();
    // A thread joining itself would wait for its own end, so that is refused, as is joining before
    // the start.
    if (!h || !h->isStarted() || TaskTools::IsCurPyThread(h)) return false;
    std::optional<std::chrono::nanoseconds> lim;
    // The limit stays empty for a missing, invalid or infinite timeout. A timeout of 250 ms
    // becomes 250000000 ns.
    if (timeout_ && timeout_->isValid() && !timeout_->isInfiniteTimeout()) {
        lim = std::chrono::nanoseconds(timeout_->toNSec());
    }
    return h->Join(lim);
}

void FwThread::Run_() {
    std::shared_ptr<BinarySemaphore> sem;
    {
        HostLock lk(fm_);
        // Swapping takes the semaphore out exactly once, which also lets stop requests through
        // from here on.
        sem.swap(sst_);
    }
    const auto st = _CheckSetTaskStatus(ETaskState::eRunning, true);
    // Given after the status change, and even when running was not reached, so the starter is not
    // left waiting.
    if (sem) (void)sem->Give();
    const bool bRun = st && *st == ETaskState::eRunning;

    const auto prf = std::static_pointer_cast<FwThreadProfile>(_daprofile());
    const auto tgt = prf ? prf->threadTarget() : nullptr;
    bool bFailed = false;
    if (bRun && tgt && tgt->isValid()) {
        const Value a = prf->args().value_or(Value::array());
        const Value k = prf->kwargs().value_or(Value::object());
        try {
            std::vector<std::any> av;
            // Each array element becomes one argument, and a non-empty keyword object follows as a
            // single last one. Arguments [1, 2] with {"x": 3} make three entries; with an empty
            // object, two.
            if (a.is_array()) {
                for (const auto& v : a) av.emplace_back(v);
            }
            if (k.is_object() && !k.empty()) av.emplace_back(k);
            // Scoped to the try block, so the mark ends with the call, whether it returns or
            // throws.
            const RunningTaskMark mark(this);
            (void)tgt->Invoke(std::move(av));
        } catch (abi::__forced_unwind&) {
            // Thread cancellation unwinds with this exception, and the runtime aborts the process
            // if it is swallowed. It must therefore be caught ahead of the general handler and
            // rethrown; the final status below is then not set.
            throw;
        } catch (...) {
            bFailed = true;
        }
    }
    // A failure outranks a pending cancel. A plain stop request has no final state of its own and
    // ends as done.
    if (bFailed) {
        (void)_CheckSetTaskStatus(ETaskState::eFailed, true);
    } else if (isPendingCancelRequest()) {
        (void)_CheckSetTaskStatus(ETaskState::eCanceled, true);
    } else {
        (void)_CheckSetTaskStatus(ETaskState::eDone, true);
    }
}

void FwThread::_CleanUp() {
    bValid_.store(false);
    AbsCoreTask::_CleanUp();
    std::shared_ptr<FwThreadProfile> prf;
    std::shared_ptr<Mutex> md;
    std::shared_ptr<BinarySemaphore> sem;
    {
        HostLock lk(fm_);
        // Members are swapped out under the lock and cleaned up after its release, so foreign
        // cleanup code never runs while it is held. A second call finds null pointers and skips
        // them.
        prf.swap(prf_);
        md.swap(md_);
        sem.swap(sst_);
    }
    if (prf) prf->CleanUp();
    if (md) md->CleanUp();
}

}  // namespace trte
