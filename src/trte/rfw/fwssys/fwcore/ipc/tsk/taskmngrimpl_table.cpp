// Task manager: availability and life-cycle links, the task table and its
// look-ups, the calling thread's task with the enclosing of foreign threads,
// the exception policy and the request bookmarks.

#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <tuple>
#include <utility>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/anytaskop.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthread.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl_detail.hpp"

namespace trte {

using namespace taskmngrimpl_detail;

namespace {

// The exception object of a caught exception, kept alive by keep_.
const std::exception* StdXcp(const AnyXcp& a_, std::exception_ptr& keep_) {
    if (a_.tavXcp()) return a_.tavXcp().get();
    keep_ = a_.hostXcp();
    if (!keep_) return nullptr;
    try {
        std::rethrow_exception(keep_);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e_) {
        return &e_;
    } catch (...) {
        return nullptr;
    }
}

// The calling thread's last answer of _GetProxyInfoReplacementData: the task
// manager, the change count it was read under, and the answer.
struct ReplacementDataCache {
    const void* tm = nullptr;
    std::uint64_t changes = 0;
    std::pair<std::string, bool> data;
};
thread_local ReplacementDataCache tlsReplacementData;

// A synchronous task whose run on the thread it encloses is over: the thread
// runs no task any more, as before that task started.
bool EndedOnItsThread(const TaskEntry& e_) {
    if (e_.teIsAutoEnclosedEntry()) return false;
    const auto t = e_.teTaskInst();
    return t && t->isEnclosingPyThread() && !t->isAutoEnclosed() && t->isTerminated();
}

}  // namespace

// ===========================================================================
// Availability and life-cycle links
// ===========================================================================

bool TaskMngrImpl::_isTMgrAvailable() const {
    if (isInvalidOrFailed()) return false;
    return _PcIsLcDelegateModeNormal().value_or(false);
}

bool TaskMngrImpl::_isTMgrAvailableBy(const ILcDelegate* alive_) const {
    if (isInvalidOrFailed()) return false;
    return _PcIsLcDelegateModeNormal(alive_).value_or(false);
}

bool TaskMngrImpl::_HMDivCH() const {
    const auto r = fwsubsysshare::HMDivCF();
    return r && r->_HMLZAC();
}

void TaskMngrImpl::_SetLcMonitorImpl(const std::shared_ptr<ILcMonitorImplView>& lcMonitorImpl_) {
    if (lcMonitorImpl_ && lcMonitorImpl_->isValid() && !lcMonitorImpl_->_isDummyMonitor()) {
        (void)m_.Set(lcMonitorImpl_);
    }
}

bool TaskMngrImpl::_InjectLcDelegate(const std::shared_ptr<ILcDelegate>& lcDelegate_) {
    if (isInvalid()) return false;
    _PcSetLcDelegate(lcDelegate_, true);
    if (!_PcIsLcDelegateSet()) return true;
    std::vector<std::shared_ptr<AbsCoreTask>> tasks;
    {
        TakeGuard g(md_);
        if (!g.held() || isInvalid()) return true;
        for (const auto& [k, e] : tt_.Items()) {
            if (auto t = e->teTaskInst()) tasks.push_back(std::move(t));
        }
    }
    // Handed on after the table mutex: a task may call back into the task manager.
    for (const auto& t : tasks) {
        if (!t->_PcIsLcDelegateSet()) t->_PcSetLcDelegate(static_cast<const LcDelegateClient*>(this));
    }
    return true;
}

LcDelegateClient::DelegatePtr TaskMngrImpl::_GetLcDelegate() {
    const auto fe = taskmngr::TaskMngr();
    const auto* impl = dynamic_cast<const TaskMngrImpl*>(fe.get());
    if (!impl || impl->isInvalid()) return nullptr;
    return impl->_PcGetLcDelegate();
}

// ===========================================================================
// Task table
// ===========================================================================

std::size_t TaskMngrImpl::_NumTableEntries() const {
    TakeGuard g(md_);
    if (!g.held() || isInvalid()) return 0;
    return tt_.size();
}

std::vector<std::pair<std::int64_t, std::shared_ptr<TaskEntry>>> TaskMngrImpl::EntriesNewestFirst_() const {
    std::vector<std::pair<std::int64_t, std::shared_ptr<TaskEntry>>> items(tt_.Items().begin(), tt_.Items().end());
    std::sort(items.begin(), items.end(), [](const auto& x_, const auto& y_) { return x_.first > y_.first; });
    return items;
}

bool TaskMngrImpl::AddToTable_(const std::shared_ptr<AbsCoreTask>& taskInst_) {
    if (!taskInst_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00286);
        return false;
    }
    const auto uid = taskInst_->dtaskUID();
    const auto tuid = taskInst_->threadUID();
    const auto name = taskInst_->dtaskName();
    if (!uid || !tuid) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00286);
        return false;
    }
    {
        TakeGuard g(md_);
        if (!g.held() || isInvalid()) return false;
        if (tt_.Has(*uid)) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00287);
            return false;
        }
        auto e = std::make_shared<TaskEntry>(taskInst_);
        taskInst_->_SetTabledBy(serial_);
        tt_.Set(*uid, e);
        tu_.Set(*tuid, e);
        tuidOf_[*uid] = *tuid;
        ++onThread_[*tuid];
        if (name && !tn_.Has(*name)) tn_.Set(*name, e);

        // The entries of tasks cleaned up meanwhile go; the walk is needed
        // only when a task was cleaned up since the last one.
        const auto cleanUps = taskchanges::CleanUps();
        if (purged_ != cleanUps) {
            purged_ = cleanUps;
            const auto stale = [](const std::shared_ptr<TaskEntry>& e_) {
                const auto t = e_->teTaskInst();
                return !t || !t->isValid();
            };
            const auto purge = [this, &stale](auto& map_, const auto& onErase_) {
                std::vector<typename std::decay_t<decltype(map_.Items().front().first)>> keys;
                for (const auto& [k, v] : map_.Items()) {
                    if (stale(v)) keys.push_back(k);
                }
                for (const auto& k : keys) {
                    map_.Erase(k);
                    onErase_(k);
                }
                if (!keys.empty()) outs_.fetch_add(1, std::memory_order_acq_rel);
            };
            purge(tt_, [this](std::int64_t uid_) { Untable_(uid_); });
            purge(tu_, [](std::int64_t) {});
            purge(tn_, [](const std::string&) {});
        }
        CountThreadTableChange();
    }
    // The delegate is handed over after the table mutex.
    if (_PcIsLcDelegateModeNormal().value_or(false)) {
        taskInst_->_PcSetLcDelegate(static_cast<const LcDelegateClient*>(this));
    }
    return true;
}

void TaskMngrImpl::Untable_(std::int64_t uid_) {
    const auto it = tuidOf_.find(uid_);
    if (it == tuidOf_.end()) return;
    if (const auto n = onThread_.find(it->second); n != onThread_.end() && --n->second == 0) onThread_.erase(n);
    tuidOf_.erase(it);
}

bool TaskMngrImpl::RemoveFromTable_(const std::shared_ptr<AbsCoreTask>& taskInst_) {
    if (!taskInst_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00288);
        return false;
    }
    if (!taskInst_->isValid()) return false;
    const auto uid = taskInst_->dtaskUID();
    const auto tuid = taskInst_->threadUID();
    const auto name = taskInst_->dtaskName();
    std::shared_ptr<TaskEntry> e;
    {
        TakeGuard g(md_);
        if (!g.held() || isInvalid()) return false;
        if (!uid) return false;
        e = tt_.Find(*uid);
        if (!e) return false;
        if (!tuid || !tu_.Has(*tuid)) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00289);
            return false;
        }
        if (name && tn_.Find(*name) == e) tn_.Erase(*name);
        tt_.Erase(*uid);
        Untable_(*uid);
        outs_.fetch_add(1, std::memory_order_acq_rel);
        // The thread key goes only when it is this task's; another task still
        // tabled on the thread (the newest) then takes it over. The table is
        // walked only when it holds another task of the thread.
        if (tu_.Find(*tuid) == e) {
            tu_.Erase(*tuid);
            std::shared_ptr<TaskEntry> other;
            if (const auto it = onThread_.find(*tuid); it != onThread_.end() && it->second > 0) {
                for (const auto& [k, v] : tt_.Items()) {
                    const auto t = v->teTaskInst();
                    if (t && t->threadUID() == tuid) other = v;
                }
            }
            if (other) tu_.Set(*tuid, other);
        }
        CountThreadTableChange();
    }
    e->CleanUp();
    return true;
}

std::optional<std::int64_t> TaskMngrImpl::_AddTaskEntry(const std::shared_ptr<AbsCoreTask>& taskInst_,
                                                        bool bRemoveAutoEnclTE_) {
    if (isInvalid()) return std::nullopt;
    if (!taskInst_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00274);
        return std::nullopt;
    }
    TakeGuard ga(ma_);
    if (!ga.held() || isInvalid()) return std::nullopt;
    if (taskInst_->isEnclosingPyThread() && bRemoveAutoEnclTE_) {
        const auto h = taskInst_->dHThrd();
        const auto e = h ? GetTableEntry_(std::nullopt, h, false) : nullptr;
        if (e && e->teIsAutoEnclosedEntry()) {
            const auto ae = e->teTaskInst();
            if (!RemoveFromTable_(ae)) return std::nullopt;
            ae->CleanUp();
        }
    }
    if (!AddToTable_(taskInst_)) return std::nullopt;
    return taskInst_->dtaskUID();
}

// ===========================================================================
// Look-ups
// ===========================================================================

template <class F>
auto TaskMngrImpl::WithTableEntry_(std::optional<std::int64_t> taskID_, const PyThreadPtr& hthrd_, bool bDoWarn_,
                                   F&& f_) const {
    using R = decltype(f_(std::declval<const std::shared_ptr<TaskEntry>&>()));
    // The messaging switch matters to a UID key only.
    const bool bMsgOn = taskID_ && !fwsubsysshare::IsSubsysMsgDisabled();
    const auto peer = bMsgOn ? fwenum::FromValue<EMessagePeer>(*taskID_) : std::nullopt;
    const bool bPeer = peer.has_value();
    if (!taskID_ && !hthrd_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00285);
        return R{};
    }
    TakeGuard g(md_);
    if (!g.held() || isInvalid()) return R{};
    if (taskID_ && bPeer) {
        const bool bRoot = isPFwRoot(*peer);
        const bool bTmr = isPTimerManager(*peer);
        if (!bRoot && !bTmr) return R{};
        for (const auto& [k, e] : tt_.Items()) {
            const auto id = e->teTaskIdentity();
            if (!id || !id->isValid() || !id->isCoreTask() || id->isXTaskTask()) continue;
            const auto sid = id->fwSID();
            if (!sid) continue;
            if ((bRoot && isSvcMain(*sid)) || (bTmr && isFwsTmrMgr(*sid))) return f_(e);
        }
        return R{};
    }
    const std::shared_ptr<TaskEntry>* e = taskID_ ? tt_.FindRef(*taskID_) : tu_.FindRef(hthrd_->uid());
    if (e == nullptr) {
        if (taskID_ && bDoWarn_) vlogapi::LogOEC(false, EFwErrorCode::VUE_00027);
        return R{};
    }
    return f_(*e);
}

std::shared_ptr<TaskEntry> TaskMngrImpl::GetTableEntry_(std::optional<std::int64_t> taskID_,
                                                        const PyThreadPtr& hthrd_, bool bDoWarn_) const {
    return WithTableEntry_(taskID_, hthrd_, bDoWarn_, [](const std::shared_ptr<TaskEntry>& e_) { return e_; });
}

std::shared_ptr<TaskEntry> TaskMngrImpl::GetCurTableEntry_(bool bDoWarn_) const {
    return GetTableEntry_(std::nullopt, TaskTools::GetCurPyThread(), bDoWarn_);
}

ITMgrImpl::TaskPtr TaskMngrImpl::_GetTask(std::int64_t taskID_, bool bDoWarn_) {
    if (isApiNotAvailable()) return nullptr;
    if (auto t = TabledRunningTask_(); t && t->dtaskUID() == taskID_) return t;
    const auto e = GetTableEntry_(taskID_, nullptr, bDoWarn_);
    return e ? e->teTaskInst() : nullptr;
}

std::shared_ptr<TaskIdentity> TaskMngrImpl::_GetTaskIdentity(std::int64_t taskID_, bool bDoWarn_) {
    if (isApiNotAvailable()) return nullptr;
    return IdentityByID_(taskID_, bDoWarn_);
}

std::shared_ptr<TaskIdentity> TaskMngrImpl::_LookUpTaskIdentity(std::int64_t taskID_, bool bDoWarn_) {
    if (isInvalidOrFailed()) return nullptr;
    return IdentityByID_(taskID_, bDoWarn_);
}

namespace {
// The calling thread's last finding of a task tabled by a task UID (a
// positive one, never a peer's value), with the identity it was tabled with
// still its badge: the task manager's serial and its count of take-outs then,
// the UID, the task and that identity (weak: a finding keeps nothing alive).
struct UIDFinding {
    std::uint64_t tm = 0;
    std::uint64_t outs = 0;
    std::int64_t uid = 0;
    std::weak_ptr<AbsCoreTask> task;
    std::weak_ptr<TaskIdentity> id;
};
thread_local UIDFinding tlsByUID;
}  // namespace

std::shared_ptr<TaskIdentity> TaskMngrImpl::IdentityByID_(std::int64_t taskID_, bool bDoWarn_) const {
    // The mark's UID is read without a lock; only a match takes the mark's path.
    if (const AbsCoreTask* m = RunningTaskMark::Current(); m != nullptr && m->dtaskUID() == taskID_) {
        if (const AbsCoreTask* t = TabledRunningTaskPtr_()) {
            if (auto id = t->taskIdentity(); id && id->dtaskUID() == taskID_) return id;
        }
    }
    // A finding holds while the table takes no task out: until then the UID's
    // entry stays (a UID is tabled once), and the entry answers its identity
    // while that is the task's badge, as the table's read below would.
    UIDFinding& f = tlsByUID;
    if (taskID_ > 0 && f.uid == taskID_ && f.tm == serial_ && f.outs == outs_.load(std::memory_order_acquire)) {
        if (const auto t = f.task.lock()) {
            auto id = f.id.lock();
            // The badge read while the entry is still tabled.
            if (id && t->_isTskBadge(id.get()) && f.outs == outs_.load(std::memory_order_acquire) && !isInvalid())
                return id;
        }
    }
    return WithTableEntry_(taskID_, nullptr, bDoWarn_, [this, taskID_](const std::shared_ptr<TaskEntry>& e_) {
        auto id = e_->teTabledIdentity();
        // md_ is held: the entry is tabled and its task alive, outs_ as it stays
        // until the next take-out.
        if (taskID_ > 0 && id && id == e_->id_)
            tlsByUID = {serial_, outs_.load(std::memory_order_relaxed), taskID_, e_->tp_->weak_from_this(), id};
        return id;
    });
}

std::optional<std::int64_t> TaskMngrImpl::_GetTaskID(const std::string& taskName_) {
    if (isApiNotAvailable()) return std::nullopt;
    std::shared_ptr<TaskEntry> e;
    {
        TakeGuard g(md_);
        if (!g.held() || isInvalid()) return std::nullopt;
        e = tn_.Find(taskName_);
    }
    return e ? e->teTaskID() : std::nullopt;
}

std::shared_ptr<CoreTaskError> TaskMngrImpl::_GetTaskError(std::optional<std::int64_t> taskID_) {
    if (isApiNotAvailable()) return nullptr;
    std::shared_ptr<AbsCoreTask> t;
    if (!taskID_) {
        t = GetCurTaskIdentity_(false).second;
    } else {
        t = _GetTask(*taskID_, false);
    }
    return t ? t->taskError() : nullptr;
}

std::shared_ptr<CoreTaskError> TaskMngrImpl::_GetTaskErrorByTID(std::int64_t taskID_) {
    if (isInvalid()) return nullptr;
    const auto e = GetTableEntry_(taskID_, nullptr, true);
    const auto t = e ? e->teTaskInst() : nullptr;
    return t ? t->taskError() : nullptr;
}

// ===========================================================================
// Current task, application tasks
// ===========================================================================

namespace {
// The calling thread's last finding that its marked task is tabled: the
// task, the task manager's serial and its count of take-outs then.
struct TabledFinding {
    const AbsCoreTask* task = nullptr;
    std::uint64_t tm = 0;
    std::uint64_t outs = 0;
};
thread_local TabledFinding tlsTabled;
}  // namespace

std::shared_ptr<AbsCoreTask> TaskMngrImpl::TabledRunningTask_() const {
    AbsCoreTask* const t = TabledRunningTaskPtr_();
    return t != nullptr ? t->shared_from_this() : nullptr;
}

AbsCoreTask* TaskMngrImpl::TabledRunningTaskPtr_() const {
    AbsCoreTask* const t = RunningTaskMark::Current();
    if (t == nullptr || isInvalid() || !t->isValid()) return nullptr;
    // A finding holds until the table takes a task out: a task in the table
    // stays there until then (the table owns it, so it is not replaced by
    // another at its address either).
    const std::uint64_t outs = outs_.load(std::memory_order_acquire);
    TabledFinding& f = tlsTabled;
    if (f.task != t || f.tm != serial_ || f.outs != outs) {
        const auto uid = t->dtaskUID();
        const auto e = uid ? GetTableEntry_(*uid, nullptr, false) : nullptr;
        if (!e || e->teTaskInst().get() != t) return nullptr;
        f = {t, serial_, outs};
    }
    return t;
}

namespace {
// The task's identity and, with conn_, its connection, in one hold.
std::shared_ptr<TaskIdentity> IdentityOf(const AbsCoreTask& t_, std::shared_ptr<IUTaskConn>* conn_) {
    if (conn_ == nullptr) return t_.taskIdentity();
    auto [id, c] = t_._tskBadgeAndConn();
    *conn_ = std::move(c);
    return std::move(id);
}
}  // namespace

std::pair<std::shared_ptr<TaskIdentity>, std::shared_ptr<AbsCoreTask>> TaskMngrImpl::CurTaskFromTable_(
    bool bAutoEncl_, std::shared_ptr<IUTaskConn>* conn_) {
    const auto cur = TaskTools::GetCurPyThread();
    auto e = GetTableEntry_(std::nullopt, cur, false);
    if (e && EndedOnItsThread(*e)) e = nullptr;
    // Enclosing runs with no table mutex held (it takes ma_ first); only this
    // thread encloses itself, so looking it up again afterwards is safe.
    const AbsCoreTask* const run = RunningTaskMark::Current();
    const bool bOtherTable = run != nullptr && run->_tabledBy() != 0 && run->_tabledBy() != serial_;
    if (!e && bAutoEncl_ && !bOtherTable && !isInvalid() && !AutoEnclosedThreadsBag::_IsProcessingCurPyThread(cur) &&
        !IsEnclosingRefused_(cur->uid())) {
        // The thread stays in the bag until the failure is reported too: a
        // log made on the way asks for the current task again, which must
        // not enclose once more.
        AutoEnclosedThreadsBag::_AddPyThread(cur);
        struct BagOut {
            const PyThreadPtr& h;
            ~BagOut() { AutoEnclosedThreadsBag::_RemovePyThread(h); }
        } out{cur};
        const auto t = EncloseCurThread_(true, true);
        if (!t) {
            // Said once: the thread is not enclosed again by this task manager.
            {
                HostLock lk(rm_);
                enclRefused_.push_back(cur->uid());
            }
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00283);
            if (!_PcIsTaskMngrFailed().value_or(false)) {
                const auto fl = logapi::CreateLogImplErrorEC(EFwErrorCode::FE_00030);
                _PcNotifyLcFailure(ELcCompID::eTMgr, fl, nullptr);
            }
        } else if (const auto uid = t->dtaskUID()) {
            e = GetTableEntry_(uid, nullptr, true);
        }
    }
    if (!e) return {};
    // The task read once: the identity is the one this task answers.
    auto inst = e->teTaskInst();
    auto id = inst ? IdentityOf(*inst, conn_) : nullptr;
    if (!id) return {};
    return {std::move(id), std::move(inst)};
}

std::pair<std::shared_ptr<TaskIdentity>, std::shared_ptr<AbsCoreTask>> TaskMngrImpl::GetCurTaskIdentity_(
    bool bAutoEncl_, std::shared_ptr<IUTaskConn>* conn_, bool bBorrow_) {
    // The task whose run this thread is in answers without the thread table.
    std::shared_ptr<AbsCoreTask> inst;
    if (bBorrow_) {
        if (AbsCoreTask* const t = TabledRunningTaskPtr_())
            inst = std::shared_ptr<AbsCoreTask>(std::shared_ptr<AbsCoreTask>(), t);
    } else {
        inst = TabledRunningTask_();
    }
    std::shared_ptr<TaskIdentity> id = inst ? IdentityOf(*inst, conn_) : nullptr;
    if (!id) std::tie(id, inst) = CurTaskFromTable_(bAutoEncl_, conn_);
    if (!id) return {};

    // Stop request for a task enclosing a foreign thread once a coordinated
    // shut-down is enabled; each test is made only when the one before holds.
    // The kind is asked of id while that is still the valid task's badge, as
    // the task itself answers it then.
    const bool bBadge = inst && inst->isValid() && inst->_isTskBadge(id.get());
    if (inst && (bBadge ? !id->isAutoEnclosed() && id->isEnclosingPyThread()
                        : !inst->isAutoEnclosed() && inst->isEnclosingPyThread())) {
        const auto m = m_.GetCached();
        if (m && m->_isCsdsEnabled()) {
            const auto dyn = inst->lcDynamicTLB();
            if (dyn && !dyn->_isDummyTLB() && !inst->isInLcCeaseMode() && inst->isRunning()) {
                const auto st = inst->_CheckSetTaskStatus(ETaskState::ePendingStopRequest, true);
                if (!st || *st != ETaskState::ePendingStopRequest) vlogapi::LogOEC(true, EFwErrorCode::VFE_00284);
            }
        }
    }
    return {std::move(id), std::move(inst)};
}

bool TaskMngrImpl::IsEnclosingRefused_(std::int64_t threadUID_) const {
    HostLock lk(rm_);
    return std::find(enclRefused_.begin(), enclRefused_.end(), threadUID_) != enclRefused_.end();
}

std::shared_ptr<TaskIdentity> TaskMngrImpl::_GetCurTaskIdentity() {
    if (isApiNotAvailable()) return nullptr;
    return GetCurTaskIdentity_(false).first;
}

bool TaskMngrImpl::_IsCurTask(std::int64_t taskID_) const {
    if (isInvalidOrFailed()) return false;
    const auto id = const_cast<TaskMngrImpl*>(this)->GetCurTaskIdentity_(false).first;
    if (!id) return false;
    return id->dtaskUID() == taskID_;
}

std::shared_ptr<AbsCoreTask> TaskMngrImpl::_GetCurTask(bool bAutoEncl_) {
    if (isInvalid()) return nullptr;
    return GetCurTaskIdentity_(bAutoEncl_).second;
}

ITTMgr::CurTaskLook TaskMngrImpl::_GetCurTaskLook(bool bAutoEncl_) {
    if (isInvalid()) return {};
    CurTaskLook r;
    // Used by the caller on this thread for the call: the running task is borrowed.
    auto [id, task] = GetCurTaskIdentity_(bAutoEncl_, &r.conn, true);
    if (!task) return {};
    r.task = std::move(task);
    r.id = std::move(id);
    r.bConnRead = true;
    return r;
}

XTasksList TaskMngrImpl::_GetXTasks(const GetXTasksArgs& args_) {
    XTasksList res;
    if (isInvalid()) return res;
    std::vector<std::pair<std::int64_t, std::shared_ptr<TaskEntry>>> snap;
    {
        TakeGuard g(md_);
        if (!g.held() || isInvalid()) return res;
        for (const auto& [k, e] : tt_.Items()) snap.emplace_back(k, e);
    }
    if (snap.empty()) return res;

    // The tasks are asked with no table mutex held.
    const auto& req = args_.lstUIDs_;
    const auto requested = [&req](std::int64_t uid_) {
        return req && std::find(req->begin(), req->end(), uid_) != req->end();
    };
    std::vector<std::int64_t> avail;
    for (const auto& [uid, e] : snap) {
        if (requested(uid)) avail.push_back(uid);
        if (!e->teTaskIdentity() || !e->teIsXTaskEntry()) continue;
        const auto t = e->teTaskInst();
        if (!t) continue;
        if (args_.bRunningOnly_ ? !t->isRunning() : (!t->isStarted() || t->isTerminated())) continue;
        if (req && !requested(uid)) continue;
        if (args_.bJoinableOnly_ && !e->teIsJoinableEntry()) {
            if (!res.notJoinable) res.notJoinable.emplace();
            res.notJoinable->push_back(uid);
            continue;
        }
        if (args_.bUID_) {
            res.uids.push_back(uid);
            continue;
        }
        const auto ag = e->teUTAgent();
        auto xt = ag ? ag->_xtInst() : nullptr;
        if (xt) res.xtasks.push_back(std::move(xt));
    }
    if (args_.bJoinableOnly_ && req && avail.size() != req->size()) {
        std::string missing;
        for (const auto uid : *req) {
            if (std::find(avail.begin(), avail.end(), uid) != avail.end()) continue;
            if (!missing.empty()) missing += ' ';
            missing += std::to_string(uid);
        }
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_016, missing));
    }
    return res;
}

// ===========================================================================
// Enclosing
// ===========================================================================

std::shared_ptr<AbsCoreTask> TaskMngrImpl::EncloseCurThread_(bool bAEnclosed_, bool bSkipCheck_) {
    std::shared_ptr<AbsCoreTask> res;
    TMgrCaughtXcp xcp;
    {
        TakeGuard ga(ma_);
        if (!ga.held() || isInvalid()) return nullptr;
        const auto cur = TaskTools::GetCurPyThread();
        if (!bSkipCheck_) {
            if (const auto e = GetTableEntry_(std::nullopt, cur)) {
                auto ti = e->teTaskInst();
                if (!std::dynamic_pointer_cast<FwThread>(ti)) {
                    vlogapi::LogOEC(true, EFwErrorCode::VFE_00311);
                    return nullptr;
                }
                return ti;
            }
        }
        xcp = RunGuarded_([&] {
            const auto t = CreateEnclosingTask({.enclHThrd_ = cur, .bAEnclHThrd_ = bAEnclosed_, .bASEnclHThrd_ = false});
            res = t;
            if (t && !AddToTable_(t)) {
                res = nullptr;
                t->CleanUp();
            }
        });
    }
    if (xcp.wrapped_ && !taskmngr::TaskMngr()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00312);
        return res;
    }
    RaiseOrHandle_(xcp, true, nullptr);
    return res;
}

// ===========================================================================
// Exception policy and bookmarks
// ===========================================================================

std::shared_ptr<TavException> TaskMngrImpl::WrapXcp_(std::exception_ptr xcp_) {
    return std::make_shared<TavBaseException>(AnyXcp(std::move(xcp_)), logapi::GetFormattedTraceback());
}

bool TaskMngrImpl::CheckForReraiseTavException_(const std::exception_ptr& /*xcp_*/, bool /*bForceReraise_*/) {
    return true;
}

void TaskMngrImpl::RaiseOrHandle_(const TMgrCaughtXcp& xcp_, std::optional<bool> bCausedByTMgr_,
                                  const std::shared_ptr<AbsCoreTask>& curTask_) {
    if (xcp_.reraise_ && CheckForReraiseTavException_(xcp_.reraise_)) std::rethrow_exception(xcp_.reraise_);
    if (xcp_.wrapped_) HandleTavBaseXcp_(xcp_.wrapped_, bCausedByTMgr_, curTask_);
}

void TaskMngrImpl::HandleTavBaseXcp_(const std::shared_ptr<TavException>& xcp_, std::optional<bool> bCausedByTMgr_,
                                     const std::shared_ptr<AbsCoreTask>& curTask_) {
    if (_PcIsTaskMngrFailed().value_or(false)) return;
    if (!xcp_ || !xcp_->isTavBaseXcp()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00281);
        return;
    }
    const bool bValid = curTask_ && curTask_->isValid();
    const bool bAEncl = bValid && curTask_->isAutoEnclosed();
    const bool bAlive = bValid && !curTask_->isTerminated();

    bool bSysXcp = false;
    bool bTM = false;
    if (bCausedByTMgr_.value_or(false) || !bAlive) {
        bTM = true;
    } else if (bAEncl) {
        bSysXcp = true;
    } else {
        const auto bm = curTask_->fwApiBookmarkID().value_or(EFwApiBookmarkID::eNA);
        if (isXTaskApiRequest(bm)) {
            bTM = true;
        } else if (isXTaskApiBeginAction(bm)) {
            bSysXcp = true;
        }
    }
    if (bSysXcp) {
        std::exception_ptr keep;
        const auto* tb = dynamic_cast<const TavBaseException*>(xcp_.get());
        const std::exception* sx = tb ? StdXcp(tb->_enclosedXcp(), keep) : nullptr;
        logapi::LogSysExceptionEC(EFwErrorCode::FE_00016, Txt(EFwTxtID::eLogMsg_TaskMngr_TID_003), sx,
                                  xcp_->traceback());
        return;
    }
    if (bTM) bF_.store(true);

    const bool bFatal = bAEncl || !bAlive || !curTask_->isRunning();
    const ELcCompID comp = bTM ? ELcCompID::eTMgr : ELcCompID::eFwSrv;
    std::shared_ptr<FatalLog> frc;
    if (bFatal) {
        frc = logapi::CreateLogFatalEC(true, EFwErrorCode::FE_00024,
                                       FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_009, xcp_->ToString().value_or("")));
    } else {
        logapi::LogUnhandledTavBaseXcpEC(EFwErrorCode::FE_00021, xcp_.get());
        const auto te = curTask_->taskError();
        if (te && te->isFatalError()) frc = std::dynamic_pointer_cast<FatalLog>(te->_currentErrorEntry());
    }
    if (frc) _PcNotifyLcFailure(comp, frc, curTask_);
}

std::shared_ptr<AbsCoreTask> TaskMngrImpl::BookmarkCurTask_(EFwApiBookmarkID eFwApiBookmarkID_,
                                                            const std::shared_ptr<AbsCoreTask>& curTask_) {
    const auto t = curTask_ ? curTask_ : _GetCurTask(true);
    if (!t) return nullptr;
    t->_SetFwApiBookmark(eFwApiBookmarkID_);
    return t;
}

std::optional<std::pair<std::string, bool>> TaskMngrImpl::_GetProxyInfoReplacementData() {
    if (isInvalid()) return std::nullopt;
    // A task's name and kind stay as they are while the thread table does
    // not change: the thread's last answer holds until then.
    auto& c = tlsReplacementData;
    const std::uint64_t changes = taskchanges::Now();
    if (c.tm == this && c.changes == changes) return c.data;
    const auto cur = TaskTools::GetCurPyThread();
    std::shared_ptr<TaskEntry> e;
    {
        TakeGuard g(md_);
        if (!g.held() || isInvalid()) return std::nullopt;
        e = tu_.Find(cur->uid());
    }
    if (e && EndedOnItsThread(*e)) e = nullptr;
    // A thread enclosed on its own keeps its own name here, as in its error lines.
    const bool bTask = e && !e->teIsAutoEnclosedEntry();
    auto rd = std::make_pair(bTask ? e->teTaskName().value_or(std::string()) : cur->name(), e && e->teIsXTaskEntry());
    c = {.tm = this, .changes = changes, .data = rd};
    return rd;
}

}  // namespace trte
