#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <tuple>
#include <utility>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/assys/ifs/iflcres.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/anytaskop.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthread.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthreadprofile.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

const char* PyBool(bool b_) { return b_ ? "True" : "False"; }

// Holds a framework mutex while alive; held() is false when the mutex is
// gone or cleaned up (no exclusion then: the caller must not touch its data).
class TakeGuard {
public:
    explicit TakeGuard(const std::shared_ptr<Mutex>& mtx_) : m_(mtx_), held_(mtx_ && mtx_->Take()) {}
    ~TakeGuard() {
        if (held_ && m_->_isValid()) (void)m_->Give();
    }
    TakeGuard(const TakeGuard&) = delete;
    TakeGuard& operator=(const TakeGuard&) = delete;
    bool held() const { return held_; }

private:
    std::shared_ptr<Mutex> m_;
    bool held_;
};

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

// The task manager as the lock resources see it.
class LockResAdapter final : public lockresb::ILockResTaskMngr {
public:
    explicit LockResAdapter(std::weak_ptr<TaskMngrImpl> tmgr_) : tm_(std::move(tmgr_)) {}
    std::optional<std::int64_t> _GetCurTaskUID() override {
        const auto tm = tm_.lock();
        if (!tm) return std::nullopt;
        const auto t = tm->_GetCurTask(false);
        return t ? t->dtaskUID() : std::nullopt;
    }
    bool _HMDivCH() override {
        const auto r = fwsubsysshare::HMDivCF();
        return r && r->_HMLZAC();
    }

private:
    const std::weak_ptr<TaskMngrImpl> tm_;
};

struct ClsLists {
    HostMutex m;
    std::vector<std::int64_t> skipped TRTE_GUARDED_BY(m);
    std::vector<std::shared_ptr<AbsCoreTask>> pending TRTE_GUARDED_BY(m);
};

ClsLists& Lists() {
    static ClsLists l;
    return l;
}

struct FactorySlot {
    HostMutex m;
    TaskMngrImpl::EnclFactory f TRTE_GUARDED_BY(m);
    TaskMngrImpl::CoreTaskFactory c TRTE_GUARDED_BY(m);
    TaskMngrImpl::AppTaskRblFactory r TRTE_GUARDED_BY(m);
};

FactorySlot& Factory() {
    static FactorySlot s;
    return s;
}

std::shared_ptr<AbsCoreTask> CreateEnclosingTask(const FwThreadCreateArgs& args_) {
    TaskMngrImpl::EnclFactory f;
    {
        FactorySlot& s = Factory();
        HostLock lk(s.m);
        f = s.f;
    }
    if (f) return f(args_);
    return FwThread::_CreateThread(args_);
}

std::shared_ptr<AbsCoreTask> CreateCoreTask(const CoreTaskCreateArgs& args_) {
    TaskMngrImpl::CoreTaskFactory f;
    {
        FactorySlot& s = Factory();
        HostLock lk(s.m);
        f = s.c;
    }
    if (f) return f(args_);
    return CoreTask::_CreateTask(args_);
}

CoreTaskPrfRunnablePtr CreateAppTaskRbl(const std::shared_ptr<IUTaskConn>& conn_) {
    TaskMngrImpl::AppTaskRblFactory f;
    {
        FactorySlot& s = Factory();
        HostLock lk(s.m);
        f = s.r;
    }
    return f ? f(conn_) : nullptr;
}

bool PrfEncloses(const AbsFwProfile& p_) {
    if (const auto* c = dynamic_cast<const CoreTaskProfile*>(&p_)) return c->isEnclosingPyThread();
    if (const auto* t = dynamic_cast<const FwThreadProfile*>(&p_)) return t->isEnclosingPyThread();
    return false;
}

PyThreadPtr PrfEnclThread(const AbsFwProfile& p_) {
    if (const auto* c = dynamic_cast<const CoreTaskProfile*>(&p_)) return c->enclosedPyThread();
    if (const auto* t = dynamic_cast<const FwThreadProfile*>(&p_)) return t->enclosedPyThread();
    return nullptr;
}

// The enclosed thread named by the attributes; false for a value that is no thread.
bool AttrThread(const TMgrProfileAttrs* attrs_, PyThreadPtr& thr_) {
    if (!attrs_) return true;
    const auto it = attrs_->find(AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD());
    if (it == attrs_->end() || !it->second.has_value()) return true;
    const auto* p = std::any_cast<PyThreadPtr>(&it->second);
    if (!p) return false;
    thr_ = *p;
    return true;
}

std::optional<Value> OptValue(const Value& v_) { return v_.is_null() ? std::nullopt : std::optional<Value>(v_); }

// Sets the request bookmark back to eNA when it goes out of scope.
class BookmarkReset {
public:
    explicit BookmarkReset(std::shared_ptr<AbsCoreTask>& task_) : t_(task_) {}
    ~BookmarkReset() {
        if (t_) t_->_SetFwApiBookmark(EFwApiBookmarkID::eNA);
    }
    BookmarkReset(const BookmarkReset&) = delete;
    BookmarkReset& operator=(const BookmarkReset&) = delete;

private:
    std::shared_ptr<AbsCoreTask>& t_;
};

// Changes of any task manager's thread table. A look-up cached under an
// older count may be stale.
std::atomic<std::uint64_t> g_threadTableChanges{1};

void CountThreadTableChange() { g_threadTableChanges.fetch_add(1, std::memory_order_acq_rel); }

// The calling thread's last answer of _GetProxyInfoReplacementData: the task
// manager, the change count it was read under, and the answer.
struct ReplacementDataCache {
    const void* tm = nullptr;
    std::uint64_t changes = 0;
    std::pair<std::string, bool> data;
};
thread_local ReplacementDataCache tlsReplacementData;

}  // namespace

// ===========================================================================
// Task entry
// ===========================================================================

TaskEntry::TaskEntry(std::shared_ptr<AbsCoreTask> taskInst_) { (void)ti_.Set(std::move(taskInst_)); }

TaskEntry::~TaskEntry() = default;

std::shared_ptr<TaskIdentity> TaskEntry::teTaskIdentity() const {
    const auto t = teTaskInst();
    return t ? t->taskIdentity() : nullptr;
}

std::optional<std::int64_t> TaskEntry::teTaskID() const {
    const auto id = teTaskIdentity();
    return id ? id->dtaskUID() : std::nullopt;
}

std::optional<std::string> TaskEntry::teTaskName() const {
    const auto id = teTaskIdentity();
    return id ? id->dtaskName() : std::nullopt;
}

bool TaskEntry::teIsAutoEnclosedEntry() const {
    const auto t = teTaskInst();
    return t && t->isAutoEnclosed();
}

bool TaskEntry::teIsXTaskEntry() const {
    const auto id = teTaskIdentity();
    return id && id->isDrivingXTask();
}

bool TaskEntry::teIsJoinableEntry() const {
    const auto t = teTaskInst();
    if (!t || !t->taskIdentity()) return false;
    return AnyTaskOpPreCheck::IsJoinableHostThread(t->dHThrd());
}

std::shared_ptr<IUTAgent> TaskEntry::teUTAgent() const {
    const auto t = teTaskInst();
    const auto id = t ? t->taskIdentity() : nullptr;
    if (!id || !id->isDrivingXTask()) return nullptr;
    const auto conn = t->_utConn();
    return conn ? conn->_utAgent() : nullptr;
}

std::optional<std::string> TaskEntry::_ToString(bool bPrintUID_, bool bPrintNID_) const {
    const auto t = teTaskInst();
    if (!t) return std::nullopt;
    const auto id = t->taskIdentity();
    const bool bNID = bPrintNID_ && TaskTools::IsNativeThreadIdSupported();
    const auto opt = [](const auto& v_) { return v_ ? fmt::format("{}", *v_) : std::string("None"); };
    const std::string uid = opt(id ? id->dtaskUID() : std::nullopt);
    const std::string name = opt(id ? id->dtaskName() : std::nullopt);
    const std::string tuid = opt(id ? id->threadUID() : std::nullopt);
    const std::string nid = opt(id ? id->threadNID() : std::nullopt);
    const char* encl = PyBool(t->isEnclosingPyThread());
    const char* alive = PyBool(t->isAlive());
    std::string st = "none";
    if (const auto s = t->dtaskStatusID()) {
        if (const auto n = fwenum::Name(*s)) st = std::string(n->substr(1));
    }
    std::transform(st.begin(), st.end(), st.begin(), [](unsigned char c_) { return std::tolower(c_); });
    if (bPrintUID_) {
        return bNID ? FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_012, uid, nid, tuid, name, encl, alive, st)
                    : FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_013, uid, tuid, name, encl, alive, st);
    }
    return bNID ? FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_014, uid, nid, name, encl, alive, st)
                : FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_015, uid, name, encl, alive, st);
}

void TaskEntry::_CleanUp() { (void)ti_.Set(nullptr); }

// ===========================================================================
// Construction, injection, clean-up
// ===========================================================================

namespace {
std::uint64_t NextTableSerial() {
    static std::atomic<std::uint64_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

TaskMngrImpl::TaskMngrImpl(CtorKey)
    : TaskManager(), LcDelegateClient(), ITTMgr(), serial_(NextTableSerial()) {
    CountThreadTableChange();
}

TaskMngrImpl::~TaskMngrImpl() = default;

std::shared_ptr<TaskMngrImpl> TaskMngrImpl::Create_() {
    auto t = std::make_shared<TaskMngrImpl>(CtorKey{});
    t->self_ = t;
    if (taskmngr::TaskMngr()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00265);
        t->CleanUp();
        return t;
    }
    t->s_ = BinarySemaphore::Create();
    t->bF_.store(false);
    t->ma_ = Mutex::Create();
    t->md_ = Mutex::Create();
    t->bValid_.store(true);

    try {
        if (!t->EncloseCurThread_(true, true)) {
            logapi::XLogFatalEC(EFwErrorCode::FE_00925, Txt(EFwTxtID::eLogMsg_TaskMngr_TID_001));
            t->CleanUp();
            return t;
        }
    } catch (...) {
        // Nothing is published; what was made goes with the object.
        t->CleanUp();
        throw;
    }
    if (!_PublishTMgrImpl(t)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00265);
        t->CleanUp();
        return t;
    }
    t->lrAdapter_ = std::make_shared<LockResAdapter>(t);
    LockResourceBase::_SetTaskMngr(t->lrAdapter_);
    return t;
}

bool TaskMngrImpl::_ClsDepInjection(EDepInjCmd dinjCmd_) {
    if (dinjCmd_.isDeInject()) {
        if (const auto fe = taskmngr::TaskMngr()) {
            if (auto* impl = dynamic_cast<TaskMngrImpl*>(fe.get())) impl->CleanUp();
        }
        return taskmngr::TaskMngr() == nullptr;
    }
    const auto t = Create_();
    const bool res = !t->isInvalid() && taskmngr::TaskMngr().get() == t.get();
    if (!res) t->CleanUp();
    return res;
}

void TaskMngrImpl::_CleanUp() {
    if (isInvalid()) return;
    (void)_WithdrawTMgrImpl(this);
    if (lrAdapter_ && LockResourceBase::_TTaskMngr() == lrAdapter_) LockResourceBase::_SetTaskMngr(nullptr);

    // The final sweep spares the application tasks earlier sweeps were told
    // to skip; the list is then emptied, as its IDs restart with the next
    // task manager. What is still pending is joined (bounded) and cleaned up.
    // The tasks it stopped stay tabled; they are joined with the pending ones.
    const std::vector<std::int64_t> skip = _SkippedToStop();
    std::vector<std::shared_ptr<AbsCoreTask>> stopped;
    (void)StopAllTasks_(false, skip, false, &stopped);
    {
        ClsLists& l = Lists();
        HostLock lk(l.m);
        l.skipped.clear();
    }
    HMPCU_();
    FinalPendingCleanup_(stopped);

    std::vector<std::shared_ptr<TaskEntry>> entries;
    {
        TakeGuard g(md_);
        for (const auto& [k, e] : tt_.Items()) entries.push_back(e);
        bValid_.store(false);
        outs_.fetch_add(1, std::memory_order_acq_rel);
        tn_.Clear();
        tu_.Clear();
        tt_.Clear();
        CountThreadTableChange();
    }
    for (const auto& e : entries) e->CleanUp();

    s_->CleanUp();
    md_->CleanUp();
    ma_->CleanUp();
    (void)m_.Set(nullptr);
    bF_.store(false);
    LcDelegateClient::_CleanUp();
}

std::string TaskMngrImpl::_PcClientName() const { return Txt(EFwTxtID::eELcCompID_TMgr); }

std::optional<std::string> TaskMngrImpl::_ToString() const { return std::string(); }

std::vector<std::int64_t> TaskMngrImpl::_SkippedToStop() {
    ClsLists& l = Lists();
    HostLock lk(l.m);
    return l.skipped;
}

void TaskMngrImpl::_AddSkippedToStop(std::int64_t taskID_) {
    ClsLists& l = Lists();
    HostLock lk(l.m);
    l.skipped.push_back(taskID_);
}

std::vector<std::shared_ptr<AbsCoreTask>> TaskMngrImpl::_PendingCleanup() {
    ClsLists& l = Lists();
    HostLock lk(l.m);
    return l.pending;
}

void TaskMngrImpl::_AddPendingCleanup(std::shared_ptr<AbsCoreTask> taskInst_) {
    if (!taskInst_) return;
    ClsLists& l = Lists();
    HostLock lk(l.m);
    l.pending.push_back(std::move(taskInst_));
}

TaskMngrImpl::EnclFactory TaskMngrImpl::_SetEnclosingFactory(EnclFactory factory_) {
    FactorySlot& s = Factory();
    HostLock lk(s.m);
    std::swap(s.f, factory_);
    return factory_;
}

TaskMngrImpl::CoreTaskFactory TaskMngrImpl::_SetCoreTaskFactory(CoreTaskFactory factory_) {
    FactorySlot& s = Factory();
    HostLock lk(s.m);
    std::swap(s.c, factory_);
    return factory_;
}

TaskMngrImpl::AppTaskRblFactory TaskMngrImpl::_SetAppTaskRblFactory(AppTaskRblFactory factory_) {
    FactorySlot& s = Factory();
    HostLock lk(s.m);
    std::swap(s.r, factory_);
    return factory_;
}

std::vector<std::int64_t> TaskMngrImpl::_StopAllTasks(bool bCleanupStoppedTasks_,
                                                      const std::optional<std::vector<std::int64_t>>& lstSkipTaskIDs_) {
    if (isInvalid()) return {};
    std::vector<std::int64_t> res;
    for (const auto& t : StopAllTasks_(bCleanupStoppedTasks_, lstSkipTaskIDs_, true)) {
        if (const auto uid = t->dtaskUID()) res.push_back(*uid);
    }
    return res;
}

std::vector<std::shared_ptr<AbsCoreTask>> TaskMngrImpl::StopAllTasks_(
    bool bCleanupStoppedTasks_, const std::optional<std::vector<std::int64_t>>& lstSkipTaskIDs_,
    bool bSkipStartupThrd_, std::vector<std::shared_ptr<AbsCoreTask>>* stopped_) {
    std::vector<std::shared_ptr<AbsCoreTask>> res;
    if (isInvalid()) return res;
    std::vector<std::int64_t> skip, stop, clean;
    {
        TakeGuard g(md_);
        if (!g.held() || isInvalid() || tt_.empty()) return res;
        if (lstSkipTaskIDs_) {
            for (const auto id : *lstSkipTaskIDs_) {
                if (!tt_.Has(id) || std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
                skip.push_back(id);
                if (bSkipStartupThrd_ && TaskTools::IsValidAppTaskID(id)) {
                    _AddSkippedToStop(id);
                    if (const auto t = tt_.Find(id)->teTaskInst()) res.push_back(t);
                }
            }
        }
        std::vector<std::pair<std::int64_t, std::shared_ptr<TaskEntry>>> items(tt_.Items().begin(), tt_.Items().end());
        std::sort(items.begin(), items.end(), [](const auto& x_, const auto& y_) { return x_.first > y_.first; });
        for (const auto& [id, e] : items) {
            const auto t = e->teTaskInst();
            if (!t || !e->teTaskIdentity()) continue;
            if (bSkipStartupThrd_ && t->isEnclosingStartupThread()) continue;
            if (std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
            // A task still pending run is stopped too: its stop waits for the hand-shake.
            if (t->isRunning() || t->isPendingRun()) {
                if (e->teIsAutoEnclosedEntry() && !bSkipStartupThrd_) clean.push_back(id);
                stop.push_back(id);
            } else if (bCleanupStoppedTasks_) {
                clean.push_back(id);
            }
        }
    }
    for (const auto id : stop) {
        if (!StopTaskByID_(id, false, false, nullptr, nullptr, false)) continue;
        if (bCleanupStoppedTasks_) clean.push_back(id);
        if (!stopped_) continue;
        const auto e = GetTableEntry_(id, nullptr, false);
        if (auto t = e ? e->teTaskInst() : nullptr) stopped_->push_back(std::move(t));
    }
    std::vector<std::int64_t> seen;
    for (const auto id : clean) {
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        const auto e = GetTableEntry_(id, nullptr, false);
        const auto t = e ? e->teTaskInst() : nullptr;
        if (!t) continue;
        const auto ti = t->taskIdentity();
        if (ti && ti->isFwRoot()) continue;
        if (!CleanUpTaskInstance_(t, true)) res.push_back(t);
    }
    return res;
}

void TaskMngrImpl::_HMDivCB(const std::shared_ptr<AbsCoreTask>& frcTask_) {
    try {
        auto pending = DriveStop_(frcTask_);
        if (!DriveWait_(pending)) {
            (void)fwsubsysshare::BookKBI(FmtTxt(EFwTxtID::eMisc_Shared_KeyboardInterrupt, std::string(),
                                                Txt(EFwTxtID::eLogMsg_TaskMngr_TID_021)));
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00994);
    }
}

std::vector<std::shared_ptr<AbsCoreTask>> TaskMngrImpl::DriveStop_(const std::shared_ptr<AbsCoreTask>& frcTask_) {
    std::vector<std::shared_ptr<AbsCoreTask>> running, pending, clean;
    if (isInvalid()) return pending;
    std::optional<std::int64_t> frcUID;
    if (frcTask_ && frcTask_->isValid() && !frcTask_->isFailed()) {
        frcUID = frcTask_->dtaskUID();
        if (!frcTask_->isAborting() && TaskTools::IsCurPyThread(frcTask_->dHThrd()))
            (void)frcTask_->_CheckSetTaskStatus(ETaskState::eFailed, true);
    }
    {
        TakeGuard g(md_);
        if (!g.held() || isInvalid() || tt_.empty()) return pending;
        std::vector<std::pair<std::int64_t, std::shared_ptr<TaskEntry>>> items(tt_.Items().begin(), tt_.Items().end());
        std::sort(items.begin(), items.end(), [](const auto& x_, const auto& y_) { return x_.first > y_.first; });
        for (const auto& [id, e] : items) {
            const auto ti = e->teTaskIdentity();
            const auto t = e->teTaskInst();
            if (!ti || !ti->isDrivingXTask() || !t) continue;
            if (frcUID && t->dtaskUID() == frcUID) continue;
            // A task still pending run is stopped too: its stop waits for the hand-shake.
            if (t->isRunning() || t->isPendingRun()) {
                running.push_back(t);
            } else if (t->isTerminated() || !t->isStarted()) {
                if (!t->isFailed()) clean.push_back(t);
            } else if (t->isPendingStopRequest() || t->isPendingCancelRequest()) {
                pending.push_back(t);
            }
        }
    }
    for (const auto& t : clean) (void)CleanUpTaskInstance_(t);
    for (const auto& t : running) {
        const auto uid = t->dtaskUID();
        if (uid && StopTaskByID_(*uid, false, false, nullptr, nullptr, false)) pending.push_back(t);
    }
    return pending;
}

bool TaskMngrImpl::DriveWait_(std::vector<std::shared_ptr<AbsCoreTask>>& pending_) {
    constexpr std::int64_t kStepMS = 20;
    std::int64_t waited = 0;
    bool bKbi = false;
    while (!pending_.empty()) {
        if (waited >= kDriveWaitLimitMS) {
            logapi::LogWarning(ProgressText_(pending_, true));
            break;
        }
        TaskTools::SleepMS(kStepMS);
        waited += kStepMS;
        if (kbinterrupt::Consume()) {
            bKbi = true;
            break;
        }
        std::vector<std::shared_ptr<AbsCoreTask>> still, clean;
        for (const auto& t : pending_) {
            if (!t->isValid()) continue;
            // A task past its stop request may still be tearing down: it is
            // waited for until it has ended.
            if (!t->isTerminated()) {
                still.push_back(t);
            } else if (!t->isFailed()) {
                clean.push_back(t);
            }
        }
        for (const auto& t : clean) (void)CleanUpTaskInstance_(t);
        pending_.swap(still);
        if (!pending_.empty() && waited % 1000 == 0) {
            logapi::LogWarning(ProgressText_(pending_, waited > 5000));
        }
    }
    return !bKbi;
}

std::string TaskMngrImpl::ProgressText_(const std::vector<std::shared_ptr<AbsCoreTask>>& tasks_, bool bLate_) {
    std::vector<std::string> uids;
    for (const auto& t : tasks_) uids.push_back(std::to_string(t->dtaskUID().value_or(-1)));
    std::sort(uids.begin(), uids.end(), std::greater<>());
    std::string joined;
    for (const auto& u : uids) joined += (joined.empty() ? "" : " ") + u;
    return FmtTxt(bLate_ ? EFwTxtID::eLogMsg_TaskMngr_TID_023 : EFwTxtID::eLogMsg_TaskMngr_TID_020, uids.size(), joined);
}

void TaskMngrImpl::FinalPendingCleanup_(const std::vector<std::shared_ptr<AbsCoreTask>>& stopped_) {
    std::vector<std::shared_ptr<AbsCoreTask>> lst;
    {
        ClsLists& l = Lists();
        HostLock lk(l.m);
        lst.swap(l.pending);
    }
    // Stopped tasks on threads the run time did not start are not waited for.
    for (const auto& t : stopped_) {
        const auto h = t ? t->dHThrd() : nullptr;
        if (h && h->isStarted()) lst.push_back(t);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinalJoinLimitMS);
    std::vector<std::int64_t> left;
    std::vector<const AbsCoreTask*> done;
    for (const auto& t : lst) {
        if (!t->isValid() || std::find(done.begin(), done.end(), t.get()) != done.end()) continue;
        done.push_back(t.get());
        const auto h = t->dHThrd();
        // A task's own thread is never joined.
        if (h && h->isStarted() && !TaskTools::IsCurPyThread(h)) {
            const auto rest = std::max(end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
            (void)h->Join(std::chrono::duration_cast<std::chrono::nanoseconds>(rest));
        }
        if (h && h->isAlive()) {
            left.push_back(t->dtaskUID().value_or(-1));
            continue;
        }
        const auto id = t->taskIdentity();
        const auto xu = id && id->isCoreTask() ? t->_dxUnit() : nullptr;
        const auto conn = id && !id->isCoreTask() ? t->_utConn() : nullptr;
        (void)RemoveFromTable_(t);
        t->CleanUp();
        if (auto* o = dynamic_cast<AbsSlotsObject*>(xu.get())) o->CleanUp();
        if (conn) conn->CleanUp();
    }
    if (!left.empty()) logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_024, [&] {
        std::string j;
        for (const auto u : left) j += (j.empty() ? "" : ", ") + std::to_string(u);
        return j;
    }()));
}

// ===========================================================================
// Start, stop, join, self-check, detach and clean-up of tasks
// ===========================================================================

static_assert(TaskMngrImpl::kStartHandShakeLimitMS == CoreTask::kStartHandShakeLimitMS);

TaskMngrImpl::ApiLock::ApiLock(std::shared_ptr<Mutex> mtx_) : m_(std::move(mtx_)) {
    h_ = m_ && m_->_isValid() && m_->Take();
}

TaskMngrImpl::ApiLock::ApiLock(ApiLock&& other_) noexcept : m_(std::move(other_.m_)), h_(other_.h_) {
    other_.h_ = false;
}

TaskMngrImpl::ApiLock& TaskMngrImpl::ApiLock::operator=(ApiLock&& other_) noexcept {
    if (this != &other_) {
        Release();
        m_ = std::move(other_.m_);
        h_ = other_.h_;
        other_.h_ = false;
    }
    return *this;
}

void TaskMngrImpl::ApiLock::Release() {
    if (!h_) return;
    h_ = false;
    if (m_ && m_->_isValid()) (void)m_->Give();
}

std::vector<std::shared_ptr<AbsCoreTask>> TaskMngrImpl::PurgeXTasks_() {
    std::vector<std::shared_ptr<AbsCoreTask>> purged;
    TakeGuard g(md_);
    if (!g.held() || isInvalid()) return purged;
    const auto stale = [](const std::shared_ptr<TaskEntry>& e_) {
        if (!e_ || !e_->teIsXTaskEntry()) return false;
        const auto t = e_->teTaskInst();
        const auto c = t ? t->_utConn() : nullptr;
        return c && !c->_isUTConnected();
    };
    const auto sweep = [&](auto& map_) {
        std::vector<std::decay_t<decltype(map_.Items().front().first)>> keys;
        for (const auto& [k, e] : map_.Items()) {
            if (!stale(e)) continue;
            keys.push_back(k);
            const auto t = e->teTaskInst();
            if (t && std::find(purged.begin(), purged.end(), t) == purged.end()) purged.push_back(t);
        }
        for (const auto& k : keys) map_.Erase(k);
    };
    sweep(tt_);
    sweep(tu_);
    sweep(tn_);
    return purged;
}

bool TaskMngrImpl::PrecheckExecutableRequest_(std::optional<std::int64_t> tskID_,
                                              const std::shared_ptr<AbsFwProfile>& aprofile_,
                                              const PyThreadPtr& enclPyThrd_) {
    if (aprofile_ && (!aprofile_->isValid() || !(aprofile_->isTaskProfile() || aprofile_->isThreadProfile()))) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00291);
        return false;
    }
    // A purged task is no longer tabled: its clean-up is not deferred again
    // by the table, only by its own thread.
    for (const auto& t : PurgeXTasks_()) (void)CleanUpTaskInstance_(t);
    if (tskID_) {
        if (aprofile_ || enclPyThrd_) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00292);
            return false;
        }
        return PrecheckByID_(*tskID_);
    }
    PyThreadPtr thr;
    if (aprofile_) {
        if (!PrfEncloses(*aprofile_)) {
            if (!enclPyThrd_) return true;
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00294);
            return false;
        }
        thr = PrfEnclThread(*aprofile_);
        if (enclPyThrd_ && enclPyThrd_ != thr) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00293);
            return false;
        }
    } else {
        if (!enclPyThrd_) return true;
        thr = enclPyThrd_;
    }
    return PrecheckEnclThread_(thr);
}

bool TaskMngrImpl::PrecheckEnclThread_(const PyThreadPtr& thr_) {
    if (!thr_ || !TaskTools::IsCurPyThread(thr_)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00296);
        return false;
    }
    const auto e = GetTableEntry_(std::nullopt, thr_, false);
    const auto t = e ? e->teTaskInst() : nullptr;
    if (!e || !t || e->teIsAutoEnclosedEntry()) return true;
    const auto uid = t->dtaskUID().value_or(-1);
    const auto name = t->dtaskName().value_or(std::string());
    if (e->teIsXTaskEntry()) {
        const auto msg = t->isEnclosingPyThread() ? FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_004, thr_->name(), uid, name)
                                                  : FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_017, uid, name);
        logapi::LogErrorEC(EFwErrorCode::UE_00095, msg);
    } else {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00297);
    }
    return false;
}

bool TaskMngrImpl::PrecheckByID_(std::int64_t tskID_) {
    ApiLock lk(ma_);
    const auto e = GetTableEntry_(tskID_, nullptr, true);
    const auto t = e ? e->teTaskInst() : nullptr;
    if (!t) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00298);
        return false;
    }
    const auto cur = GetCurTableEntry_(false);
    std::string msg;
    if (!t->isValid()) {
        msg = FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_006, tskID_, t->ToString());
    } else if (t->isAutoEnclosed()) {
        lk.Release();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00299);
        return false;
    } else if (t->isStarted()) {
        msg = FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_005, tskID_, t->ToString());
    } else if (!t->isEnclosingPyThread()) {
        return true;
    }
    const auto curThrd = TaskTools::GetCurPyThread();
    const std::string curName = curThrd ? curThrd->name() : std::string();
    const auto th = t->dHThrd();
    if (msg.empty() && !TaskTools::IsCurPyThread(th)) {
        msg = FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_007, tskID_, th ? th->name() : std::string(), curName);
    } else if (msg.empty()) {
        const auto curTask = cur ? cur->teTaskInst() : nullptr;
        if (!cur || cur->teIsAutoEnclosedEntry() || curTask == t) return true;
        msg = FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_008, tskID_, t->dtaskName().value_or(std::string()),
                     cur->teTaskID().value_or(-1), cur->teTaskName().value_or(std::string()));
    }
    const bool bUser = !cur || cur->teIsAutoEnclosedEntry() || cur->teIsXTaskEntry();
    lk.Release();
    if (bUser) {
        logapi::LogErrorEC(EFwErrorCode::UE_00096, msg);
    } else {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00300);
    }
    return false;
}

TaskMngrImpl::PreCheckPtr TaskMngrImpl::GetTaskOpPreCheck_(const std::shared_ptr<AbsCoreTask>& taskInst_,
                                                           EAnyTaskOpID taskOpID_, const PreCheckPtr& tskOpPCheck_) {
    if (tskOpPCheck_) {
        (void)tskOpPCheck_->Update(std::nullopt, true);
        return tskOpPCheck_;
    }
    if (!taskInst_) return nullptr;
    return std::make_shared<AnyTaskOpPreCheck>(taskOpID_, taskInst_->_tskState(), taskInst_->_dHThrd(),
                                               taskInst_->isEnclosingPyThread(), true);
}

bool TaskMngrImpl::_StartTask(std::int64_t taskID_, const PreCheckPtr& tskOpPCheck_, bool bSkipPrecheck_) {
    if (isApiNotAvailable()) return false;
    ApiLock lk(ma_);
    if (!lk.held()) return false;
    if (!bSkipPrecheck_ && !PrecheckExecutableRequest_(taskID_)) return false;
    const auto e = GetTableEntry_(taskID_, nullptr, true);
    const auto t = e ? e->teTaskInst() : nullptr;
    if (!t) return false;
    return StartTaskInst_(std::move(lk), t, tskOpPCheck_, false);
}

bool TaskMngrImpl::TakeStartHandShake_(const std::shared_ptr<BinarySemaphore>& sem_,
                                       const std::shared_ptr<AbsCoreTask>& taskInst_) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kSlice = std::chrono::milliseconds(20);
    const auto end = Clock::now() + std::chrono::milliseconds(kStartHandShakeLimitMS);
    for (;;) {
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero()) return sem_->TakeNowait();
        const auto slice = std::min<Clock::duration>(left, kSlice);
        if (sem_->TakeWait(Timeout::CreateTimeoutMS(
                std::chrono::duration_cast<std::chrono::milliseconds>(slice).count() + 1)))
            return true;
        // A thread that ended gave before its end, or never will.
        if (!taskInst_->isAlive()) return sem_->TakeNowait();
    }
}

bool TaskMngrImpl::StartTaskInst_(ApiLock lk_, const std::shared_ptr<AbsCoreTask>& taskInst_,
                                  const PreCheckPtr& tskOpPCheck_, bool cleanupOnFailure_) {
    ApiLock lk = std::move(lk_);
    const auto dropTask = [&] {
        (void)RemoveFromTable_(taskInst_);
        taskInst_->CleanUp();
    };
    const auto inner = [&]() -> bool {
        if (!taskInst_) return false;
        const auto pc = GetTaskOpPreCheck_(taskInst_, EAnyTaskOpID::eStart, tskOpPCheck_);
        if (!pc || pc->isNotApplicable() || pc->isIgnorable()) {
            bool r = pc && pc->isIgnorable();
            if (cleanupOnFailure_) {
                dropTask();
                r = false;
            }
            if (!tskOpPCheck_ && pc) pc->CleanUp();
            lk.Release();
            return r;
        }
        // One semaphore per start: a give releases only its own starter.
        const auto sem = taskInst_->isEnclosingPyThread() ? nullptr : BinarySemaphore::Create();
        const bool bAsync = pc->isASynchronous();
        if (!tskOpPCheck_) pc->CleanUp();

        std::shared_ptr<AbsCoreTask> curTask;
        bool res = false;
        const auto x = RunGuarded_([&] {
            const auto ce = GetCurTableEntry_(false);
            curTask = ce ? ce->teTaskInst() : nullptr;
            if (!bAsync) lk.Release();
            res = taskInst_->StartTask(sem, tskOpPCheck_, curTask);
        });
        // The hand-shake is waited for without the API mutex: the task, now
        // pending run, refuses a second start of its own meanwhile.
        lk.Release();
        if (x.reraise_) {
            if (CheckForReraiseTavException_(x.reraise_)) std::rethrow_exception(x.reraise_);
            res = false;
        }
        if (res && sem && !TakeStartHandShake_(sem, taskInst_)) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00295);
            res = false;
        }
        if (sem) sem->CleanUp();
        const bool bValid = taskInst_->isValid();
        if (x.wrapped_) res = false;
        if (!res) {
            if (bValid && cleanupOnFailure_) dropTask();
            if (x.wrapped_) HandleTavBaseXcp_(x.wrapped_, std::nullopt, curTask);
            return false;
        }
        return true;
    };
    const bool r = inner();
    HMPCU_();
    return r;
}

// ===========================================================================
// Creation of tasks and threads
// ===========================================================================

std::optional<std::int64_t> TaskMngrImpl::_CreateTask(const CreateTaskArgs& args_) {
    if (isApiNotAvailable()) return std::nullopt;
    PyThreadPtr thr = args_.enclHThrd_;
    if (!thr && !AttrThread(args_.tpAttrs_, thr)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00291);
        return std::nullopt;
    }
    if (!PrecheckExecutableRequest_(std::nullopt, args_.fwtPrf_, thr)) return std::nullopt;

    std::shared_ptr<CoreTaskProfile> prf = args_.fwtPrf_;
    const bool bMade = prf == nullptr;
    {
        ApiLock lk(ma_);
        if (!lk.held() || isInvalid()) return std::nullopt;
        if (bMade) {
            // The rights mask travels as an attribute: the profile's own mask argument is the resources mask.
            AbsFwProfile::AttrTable attrs = args_.tpAttrs_ ? *args_.tpAttrs_ : AbsFwProfile::AttrTable{};
            if (args_.rmask_ && attrs.count(AbsFwProfile::_ATTR_KEY_TASK_RIGHTS()) == 0)
                attrs[AbsFwProfile::_ATTR_KEY_TASK_RIGHTS()] = *args_.rmask_;
            prf = CoreTaskProfile::CreateProfile({.rbl_ = args_.rbl_,
                                                  .taskName_ = args_.taskName_,
                                                  .delayedStartMS_ = args_.delayedStartMS_,
                                                  .enclHThrd_ = args_.enclHThrd_,
                                                  .args_ = OptValue(args_.args_),
                                                  .kwargs_ = OptValue(args_.kwargs_),
                                                  .tpAttrs_ = &attrs});
        }
        std::optional<EFwErrorCode> bad;
        if (!prf || !prf->isValid() || !prf->runnable()) {
            bad = EFwErrorCode::VFE_00305;
        } else if (const auto h = prf->enclosedPyThread()) {
            if (!h->isAlive()) {
                bad = EFwErrorCode::VFE_00306;
            } else if (GetTableEntry_(std::nullopt, h, false)) {
                bad = EFwErrorCode::VFE_00307;
            } else if (!TaskTools::IsCurPyThread(h)) {
                bad = EFwErrorCode::VFE_00308;
            }
        }
        if (bad) {
            lk.Release();
            vlogapi::LogOEC(true, *bad);
            if (bMade && prf) prf->CleanUp();
            return std::nullopt;
        }
    }
    const auto t = CreateStartProfiledTask_(prf, args_.bStart_, args_.tskOpPCheck_);
    if (!t) {
        if (bMade) prf->CleanUp();
        return std::nullopt;
    }
    return t->dtaskUID();
}

std::shared_ptr<AbsCoreTask> TaskMngrImpl::CreateStartProfiledTask_(const std::shared_ptr<CoreTaskProfile>& fwtPrf_,
                                                                    std::optional<bool> bStart_,
                                                                    const PreCheckPtr& tskOpPCheck_) {
    if (!fwtPrf_ || !fwtPrf_->isValid()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00301);
        return nullptr;
    }
    ApiLock lk(ma_);
    if (!lk.held() || isInvalid()) return nullptr;
    const auto cur = GetCurTableEntry_(false);
    std::shared_ptr<TaskEntry> repl;
    if (fwtPrf_->isEnclosingPyThread() && cur) {
        if (!cur->teIsAutoEnclosedEntry()) {
            lk.Release();
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00302);
            return nullptr;
        }
        repl = cur;
    }
    // Constructed without the auto-start of an enclosed thread: a task that
    // ran inside its constructor would be tabled and started after its end.
    std::shared_ptr<AbsCoreTask> t;
    const auto x = RunGuarded_([&] { t = CreateCoreTask({.fwtPrf_ = fwtPrf_, .bNoAutoStart_ = true}); });
    if (x.reraise_ && CheckForReraiseTavException_(x.reraise_)) {
        lk.Release();
        std::rethrow_exception(x.reraise_);
    }
    if (x.any() || !t) {
        lk.Release();
        if (t) t->CleanUp();
        if (x.wrapped_) HandleTavBaseXcp_(x.wrapped_, std::nullopt, cur ? cur->teTaskInst() : nullptr);
        return nullptr;
    }
    return TableStartNew_(std::move(lk), t, repl, bStart_, tskOpPCheck_, EFwErrorCode::VFE_00303);
}

std::shared_ptr<AbsCoreTask> TaskMngrImpl::TableStartNew_(ApiLock lk_, const std::shared_ptr<AbsCoreTask>& task_,
                                                          const std::shared_ptr<TaskEntry>& repl_,
                                                          std::optional<bool> bStart_, const PreCheckPtr& tskOpPCheck_,
                                                          EFwErrorCode replFailed_) {
    ApiLock lk = std::move(lk_);
    if (repl_) {
        const auto ae = repl_->teTaskInst();
        if (!ae || !RemoveFromTable_(ae)) {
            lk.Release();
            vlogapi::LogOEC(true, replFailed_);
            // Neither tabled nor started: nothing else holds it.
            task_->CleanUp();
            return nullptr;
        }
        ae->CleanUp();
    }
    if (!AddToTable_(task_)) {
        task_->CleanUp();
        lk.Release();
        return nullptr;
    }
    const bool bDo = task_->isEnclosingPyThread() ? bStart_.value_or(task_->isAutoStartEnclHThrdEnabled())
                                                  : bStart_.value_or(false);
    if (!bDo) {
        lk.Release();
        return task_;
    }
    return StartTaskInst_(std::move(lk), task_, tskOpPCheck_, true) ? task_ : nullptr;
}

std::optional<std::int64_t> TaskMngrImpl::_CreateThread(const CreateThreadArgs& args_) {
    if (isApiNotAvailable()) return std::nullopt;
    PyThreadPtr thr = args_.enclHThrd_;
    if (!thr && !AttrThread(args_.tpAttrs_, thr)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00291);
        return std::nullopt;
    }
    if (!PrecheckExecutableRequest_(std::nullopt, args_.fwthrdPrf_, thr)) return std::nullopt;
    const auto t = CreateStartThread_(args_);
    return t ? t->dtaskUID() : std::nullopt;
}

std::shared_ptr<AbsCoreTask> TaskMngrImpl::CreateStartThread_(const CreateThreadArgs& args_) {
    ApiLock lk(ma_);
    if (!lk.held() || isInvalid()) return nullptr;
    const auto cur = GetCurTableEntry_(false);
    // Without a profile the thread factory builds one from the arguments.
    const bool bEncl = args_.fwthrdPrf_ ? args_.fwthrdPrf_->isEnclosingPyThread() : args_.enclHThrd_ != nullptr;
    std::shared_ptr<TaskEntry> repl;
    if (bEncl && cur) {
        if (!cur->teIsAutoEnclosedEntry()) {
            lk.Release();
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00309);
            return nullptr;
        }
        repl = cur;
    }
    std::shared_ptr<AbsCoreTask> t;
    const auto x = RunGuarded_([&] {
        t = CreateEnclosingTask({.fwthrdPrf_ = args_.fwthrdPrf_,
                                 .utaskConn_ = args_.utConn_,
                                 .taskName_ = args_.taskName_,
                                 .enclHThrd_ = args_.enclHThrd_,
                                 .bAEnclHThrd_ = false,
                                 .bASEnclHThrd_ = false,
                                 .thrdTgtCIF_ = args_.thrdTgtCIF_,
                                 .args_ = OptValue(args_.args_),
                                 .kwargs_ = OptValue(args_.kwargs_),
                                 .tpAttrs_ = args_.tpAttrs_});
    });
    if (x.reraise_ && CheckForReraiseTavException_(x.reraise_)) {
        lk.Release();
        std::rethrow_exception(x.reraise_);
    }
    if (x.any() || !t) {
        lk.Release();
        if (t) t->CleanUp();
        if (x.wrapped_) HandleTavBaseXcp_(x.wrapped_, std::nullopt, cur ? cur->teTaskInst() : nullptr);
        return nullptr;
    }
    return TableStartNew_(std::move(lk), t, repl, args_.bStart_, args_.tskOpPCheck_, EFwErrorCode::VFE_00310);
}

std::shared_ptr<AbsFwProfile> TaskMngrImpl::CreateXTaskProfile_(const std::shared_ptr<IUTaskConn>& utConn_,
                                                                const PyThreadPtr& enclHThrd_,
                                                                AbsFwProfile::AttrTable* profileAttrs_) {
    if (!utConn_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00276);
        return nullptr;
    }
    const auto ag = utConn_->_utAgent();
    if (!ag) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00277);
        return nullptr;
    }
    AbsFwProfile::AttrTable local;
    AbsFwProfile::AttrTable& attrs = profileAttrs_ ? *profileAttrs_ : local;
    const std::string& rkey = FwThreadProfile::_ATTR_KEY_TASK_RIGHTS();
    std::optional<ETaskRightFlag> mask = AppTaskRightDefaultMask();
    if (const auto it = attrs.find(rkey); it != attrs.end()) {
        const auto* m = std::any_cast<ETaskRightFlag>(&it->second);
        if (!m) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00278);
            return nullptr;
        }
        mask = *m;
    }
    const std::string agText = utConn_->ToString();
    // A mask the rights helpers refuse (reported by them) leaves no profile.
    if (!hasAppTaskRight(*mask)) mask = AddAppTaskRightFlag(*mask, ETaskRightFlag::eUTTask);
    if (mask && !hasXTaskTaskRight(*mask)) mask = AddXTaskTaskRight(*mask);
    std::shared_ptr<AbsFwProfile> prf;
    if (mask) {
        attrs[rkey] = *mask;
        try {
            // Every application task runs its callbacks through its runnable,
            // also one without queues.
            const auto rbl = CreateAppTaskRbl(utConn_);
            if (!rbl || !rbl->_rblType()) {
                vlogapi::LogOEC(true, EFwErrorCode::VFE_00279);
            } else {
                prf = CoreTaskProfile::CreateProfile({.rbl_ = rbl, .enclHThrd_ = enclHThrd_, .tpAttrs_ = &attrs});
            }
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            if (!logapi::IsReleaseModeEnabled()) throw;
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00280);
            prf = nullptr;
        }
        if (prf && (!prf->isValid() || !prf->isDrivingXTaskTaskProfile())) {
            logapi::LogImplErrorEC(EFwErrorCode::FE_00689, FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_010, agText));
            prf->CleanUp();
            prf = nullptr;
        }
    }
    if (!prf) {
        logapi::LogErrorEC(EFwErrorCode::UE_00092, FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_002, agText));
        return nullptr;
    }
    return prf;
}

// ===========================================================================
// Application tasks
// ===========================================================================

bool TaskMngrImpl::_StartUTask(const UTConnPtr& utConn_, const PreCheckPtr& tskOpPCheck_) {
    if (isApiNotAvailable()) return false;
    if (!utConn_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00266);
        return false;
    }
    if (!utConn_->_isUTConnected()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00267);
        return false;
    }
    bool res = false;
    std::shared_ptr<AbsCoreTask> bm;
    const BookmarkReset reset(bm);
    const auto x = RunGuarded_([&] {
        bm = BookmarkCurTask_(EFwApiBookmarkID::eXTaskApiRequestStart);
        const auto uid = utConn_->_taskUID();
        const auto cfg = utConn_->_taskConfig();
        const PyThreadPtr thr = !uid && cfg && cfg->isSyncTask() ? TaskTools::GetCurPyThread() : nullptr;
        if (!PrecheckExecutableRequest_(uid, nullptr, thr)) return;
        if (uid) {
            res = _StartTask(*uid, tskOpPCheck_, true);
            return;
        }
        const auto prf = CreateXTaskProfile_(utConn_, thr, nullptr);
        std::shared_ptr<AbsCoreTask> t;
        if (const auto cp = std::dynamic_pointer_cast<CoreTaskProfile>(prf); cp && prf->isTaskProfile()) {
            t = CreateStartProfiledTask_(cp, true, tskOpPCheck_);
        } else if (const auto tp = std::dynamic_pointer_cast<FwThreadProfile>(prf)) {
            t = CreateStartThread_({.fwthrdPrf_ = tp, .bStart_ = true, .tskOpPCheck_ = tskOpPCheck_});
        }
        // The profile stays with a created task only.
        if (!t && prf) prf->CleanUp();
        res = t != nullptr;
        if (_HMDivCH()) return;
        if (!res) {
            logapi::LogErrorEC(EFwErrorCode::UE_00274, FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_018, std::string()));
        } else if (t->isFailed()) {
            logapi::LogErrorEC(EFwErrorCode::UE_00275, FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_019, std::string()));
        }
    });
    if (x.reraise_ && CheckForReraiseTavException_(x.reraise_)) std::rethrow_exception(x.reraise_);
    if (x.wrapped_) HandleTavBaseXcp_(x.wrapped_, std::nullopt, bm);
    return res;
}

bool TaskMngrImpl::_StopUTask(const UTConnPtr& utConn_, bool bCancel_, bool bCleanupDriver_,
                              const PreCheckPtr& tskOpPCheck_) {
    if (isApiNotAvailable()) return false;
    if (!utConn_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00271);
        return false;
    }
    if (!utConn_->_isUTConnected()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00272);
        return false;
    }
    std::optional<std::int64_t> uid, ans;
    std::shared_ptr<AbsCoreTask> bm;
    const BookmarkReset reset(bm);
    const auto x = RunGuarded_([&] {
        bm = BookmarkCurTask_(EFwApiBookmarkID::eXTaskApiRequestStop);
        const auto cfg = utConn_->_taskConfig();
        const bool bTeardown = cfg && cfg->isTeardownPhaseEnabled();
        uid = utConn_->_taskUID();
        if (!uid) return;
        // With a tear-down phase the driving task stays tabled after the stop.
        const bool bClean = bCleanupDriver_ && !bTeardown;
        ans = StopTaskByID_(*uid, bCancel_, bClean, tskOpPCheck_, bm, true);
    });
    if (x.reraise_ && CheckForReraiseTavException_(x.reraise_)) std::rethrow_exception(x.reraise_);
    if (x.wrapped_) HandleTavBaseXcp_(x.wrapped_, std::nullopt, bm);
    // A handled exception is a failed stop, whenever it came.
    if (x.any()) return false;
    return !uid || ans.has_value();
}

bool TaskMngrImpl::_JoinUTask(const UTConnPtr& utConn_, const std::shared_ptr<Timeout>& timeout_,
                              const PreCheckPtr& tskOpPCheck_) {
    if (isApiNotAvailable()) return false;
    if (!utConn_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00273);
        return false;
    }
    if (!utConn_->_isUTConnected()) return false;
    bool res = false;
    std::shared_ptr<AbsCoreTask> bm;
    const BookmarkReset reset(bm);
    const auto x = RunGuarded_([&] {
        bm = BookmarkCurTask_(EFwApiBookmarkID::eXTaskApiRequestJoin);
        const auto uid = utConn_->_taskUID();
        res = !uid || _JoinTask(*uid, timeout_, tskOpPCheck_, bm);
    });
    if (x.reraise_ && CheckForReraiseTavException_(x.reraise_)) std::rethrow_exception(x.reraise_);
    if (x.wrapped_) HandleTavBaseXcp_(x.wrapped_, std::nullopt, bm);
    return x.any() ? false : res;
}

bool TaskMngrImpl::_StopTask(std::int64_t taskID_, bool bCancel_, bool bRemoveTask_, const PreCheckPtr& tskOpPCheck_) {
    if (isApiNotAvailable()) return false;
    try {
        return StopTaskByID_(taskID_, bCancel_, bRemoveTask_, tskOpPCheck_, nullptr, true).has_value();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return false;
    }
}

std::optional<std::int64_t> TaskMngrImpl::StopTaskByID_(std::int64_t taskID_, bool bCancel_, bool bRemoveTask_,
                                                        const PreCheckPtr& tskOpPCheck_, const TaskPtr& curTask_,
                                                        bool bLA_) {
    ApiLock lk = bLA_ ? ApiLock(ma_) : ApiLock();
    if (bLA_ && !lk.held()) return std::nullopt;
    const auto e = GetTableEntry_(taskID_, nullptr, false);
    const auto t = e ? e->teTaskInst() : nullptr;
    if (!t) return std::nullopt;
    if (t->isAutoEnclosed()) {
        if (!t->isDone() && !t->isFailed()) (void)t->_CheckSetTaskStatus(ETaskState::eDone, true);
        if (bRemoveTask_) (void)CleanUpTaskInstance_(t, true);
        return taskID_;
    }
    const auto pc = GetTaskOpPreCheck_(t, bCancel_ ? EAnyTaskOpID::eCancel : EAnyTaskOpID::eStop, tskOpPCheck_);
    // A sweep stops a task still pending run too: the task's stop waits
    // (bounded) for its hand-shake and checks again.
    const bool bSweepPendingRun = !bLA_ && pc && pc->isIgnorable() && t->isPendingRun();
    if (!bSweepPendingRun && (!pc || pc->isNotApplicable() || pc->isIgnorable())) {
        const bool bIgn = pc && pc->isIgnorable();
        if (!tskOpPCheck_ && pc) pc->CleanUp();
        if (bIgn && bRemoveTask_) (void)CleanUpTaskInstance_(t, false);
        return bIgn ? std::optional<std::int64_t>(taskID_) : std::nullopt;
    }
    const bool res = t->StopTask({.bCancel_ = bCancel_, .semStop_ = s_, .tskOpPCheck_ = pc, .curTask_ = curTask_});
    if (!res) vlogapi::LogOEC(false, EFwErrorCode::VUE_00028);
    if (!tskOpPCheck_) pc->CleanUp();
    if (res && bRemoveTask_) (void)CleanUpTaskInstance_(t);
    return res ? std::optional<std::int64_t>(taskID_) : std::nullopt;
}

bool TaskMngrImpl::_JoinTask(std::int64_t taskID_, const std::shared_ptr<Timeout>& timeout_,
                             const PreCheckPtr& tskOpPCheck_, const TaskPtr& curTask_) {
    if (isApiNotAvailable()) return false;
    std::shared_ptr<AbsCoreTask> t;
    PreCheckPtr pc;
    {
        ApiLock lk(ma_);
        if (!lk.held()) return false;
        const auto e = GetTableEntry_(taskID_, nullptr, false);
        t = e ? e->teTaskInst() : nullptr;
        if (!t || !t->isValid()) return true;
        pc = GetTaskOpPreCheck_(t, EAnyTaskOpID::eJoin, tskOpPCheck_);
        if (!pc || pc->isNotApplicable() || pc->isIgnorable()) {
            const bool bIgn = pc && pc->isIgnorable();
            if (!tskOpPCheck_ && pc) pc->CleanUp();
            return bIgn;
        }
    }
    const bool res = t->JoinTask(timeout_, pc, curTask_);
    if (!tskOpPCheck_) pc->CleanUp();
    return res;
}

ETaskSelfCheckResultID TaskMngrImpl::_SelfCheckTask(std::int64_t taskID_) {
    if (isInvalidOrFailed() || !_PcIsLcDelegateSet()) return ETaskSelfCheckResultID::eScrStop;
    const auto e = GetTableEntry_(taskID_, nullptr, false);
    const auto t = e ? e->teTaskInst() : nullptr;
    if (!t) return ETaskSelfCheckResultID::eScrStop;
    return t->_SelfCheckTask();
}

void TaskMngrImpl::_DetachTask(const std::shared_ptr<AbsCoreTask>& taskInst_, bool cleanup_) {
    if (isInvalid()) return;
    if (!taskInst_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00275);
        return;
    }
    const auto e = GetTableEntry_(std::nullopt, taskInst_->dHThrd(), false);
    if (e && cleanup_) (void)CleanUpTaskInstance_(taskInst_);
}

bool TaskMngrImpl::CleanUpTaskInstance_(const std::shared_ptr<AbsCoreTask>& tskInst_, bool bIgnoreCeaseMode_) {
    if (!tskInst_) return true;
    const auto id = tskInst_->taskIdentity();
    if (!tskInst_->isValid() || !id) return true;
    bool bNow = false;
    if (!tskInst_->isStarted()) {
        bNow = true;
    } else if (!tskInst_->isTerminated()) {
        _AddPendingCleanup(tskInst_);
        return false;
    } else if (id->isAutoEnclosed() || _isNone(tskInst_->ceaseTLBState())) {
        bNow = true;
    } else if (bIgnoreCeaseMode_ && !id->isDrivingXTask()) {
        bNow = true;
    } else {
        _AddPendingCleanup(tskInst_);
    }
    const auto xu = id->isCoreTask() ? tskInst_->_dxUnit() : nullptr;
    const auto conn = id->isCoreTask() ? nullptr : tskInst_->_utConn();
    if (bNow) {
        (void)RemoveFromTable_(tskInst_);
        tskInst_->CleanUp();
        if (auto* o = dynamic_cast<AbsSlotsObject*>(xu.get())) o->CleanUp();
    }
    if (conn) conn->CleanUp();
    return true;
}

void TaskMngrImpl::HMPCU_() {
    if (isInvalid()) return;
    std::vector<std::shared_ptr<AbsCoreTask>> lst;
    {
        ClsLists& l = Lists();
        HostLock lk(l.m);
        lst.swap(l.pending);
    }
    for (const auto& t : lst) {
        if (t->isValid()) (void)CleanUpTaskInstance_(t);
    }
}

// ===========================================================================
// Availability and life-cycle links
// ===========================================================================

bool TaskMngrImpl::_isTMgrAvailable() const {
    if (isInvalidOrFailed()) return false;
    return _PcIsLcDelegateModeNormal().value_or(false);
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
        tt_.Set(*uid, e);
        tu_.Set(*tuid, e);
        if (name && !tn_.Has(*name)) tn_.Set(*name, e);

        const auto stale = [](const std::shared_ptr<TaskEntry>& e_) {
            const auto t = e_->teTaskInst();
            return !t || !t->isValid();
        };
        const auto purge = [this, &stale](auto& map_) {
            std::vector<typename std::decay_t<decltype(map_.Items().front().first)>> keys;
            for (const auto& [k, v] : map_.Items()) {
                if (stale(v)) keys.push_back(k);
            }
            for (const auto& k : keys) map_.Erase(k);
            if (!keys.empty()) outs_.fetch_add(1, std::memory_order_acq_rel);
        };
        purge(tt_);
        purge(tu_);
        purge(tn_);
        CountThreadTableChange();
    }
    // The delegate is handed over after the table mutex.
    if (_PcIsLcDelegateModeNormal().value_or(false)) {
        taskInst_->_PcSetLcDelegate(static_cast<const LcDelegateClient*>(this));
    }
    return true;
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
        outs_.fetch_add(1, std::memory_order_acq_rel);
        // The thread key goes only when it is this task's; another task still
        // tabled on the thread (the newest) then takes it over.
        if (tu_.Find(*tuid) == e) {
            tu_.Erase(*tuid);
            std::shared_ptr<TaskEntry> other;
            for (const auto& [k, v] : tt_.Items()) {
                const auto t = v->teTaskInst();
                if (t && t->threadUID() == tuid) other = v;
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

std::shared_ptr<TaskEntry> TaskMngrImpl::GetTableEntry_(std::optional<std::int64_t> taskID_,
                                                        const PyThreadPtr& hthrd_, bool bDoWarn_) const {
    // The messaging switch matters to a UID key only.
    const bool bMsgOn = taskID_ && !fwsubsysshare::IsSubsysMsgDisabled();
    const auto peer = bMsgOn ? fwenum::FromValue<EMessagePeer>(*taskID_) : std::nullopt;
    const bool bPeer = peer.has_value();
    if (!taskID_ && !hthrd_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00285);
        return nullptr;
    }
    TakeGuard g(md_);
    if (!g.held() || isInvalid()) return nullptr;
    if (taskID_ && bPeer) {
        const bool bRoot = isPFwRoot(*peer);
        const bool bTmr = isPTimerManager(*peer);
        if (!bRoot && !bTmr) return nullptr;
        for (const auto& [k, e] : tt_.Items()) {
            const auto id = e->teTaskIdentity();
            if (!id || !id->isValid() || !id->isCoreTask() || id->isXTaskTask()) continue;
            const auto sid = id->fwSID();
            if (!sid) continue;
            if ((bRoot && isSvcMain(*sid)) || (bTmr && isFwsTmrMgr(*sid))) return e;
        }
        return nullptr;
    }
    if (taskID_) {
        auto e = tt_.Find(*taskID_);
        if (!e && bDoWarn_) vlogapi::LogOEC(false, EFwErrorCode::VUE_00027);
        return e;
    }
    return tu_.Find(hthrd_->uid());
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
    if (const auto t = TabledRunningTask_()) {
        if (auto id = t->taskIdentity(); id && id->dtaskUID() == taskID_) return id;
    }
    const auto e = GetTableEntry_(taskID_, nullptr, bDoWarn_);
    return e ? e->teTaskIdentity() : nullptr;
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
    return t->shared_from_this();
}

std::pair<std::shared_ptr<TaskIdentity>, std::shared_ptr<AbsCoreTask>> TaskMngrImpl::CurTaskFromTable_(
    bool bAutoEncl_) {
    const auto cur = TaskTools::GetCurPyThread();
    auto e = GetTableEntry_(std::nullopt, cur, false);
    // Enclosing runs with no table mutex held (it takes ma_ first); only this
    // thread encloses itself, so looking it up again afterwards is safe.
    if (!e && bAutoEncl_ && !isInvalid() && !AutoEnclosedThreadsBag::_IsProcessingCurPyThread(cur) &&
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
    auto id = e->teTaskIdentity();
    if (!id) return {};
    return {std::move(id), e->teTaskInst()};
}

std::pair<std::shared_ptr<TaskIdentity>, std::shared_ptr<AbsCoreTask>> TaskMngrImpl::GetCurTaskIdentity_(
    bool bAutoEncl_) {
    // The task whose run this thread is in answers without the thread table.
    std::shared_ptr<AbsCoreTask> inst = TabledRunningTask_();
    std::shared_ptr<TaskIdentity> id = inst ? inst->taskIdentity() : nullptr;
    if (!id) std::tie(id, inst) = CurTaskFromTable_(bAutoEncl_);
    if (!id) return {};

    // Stop request for a task enclosing a foreign thread once a coordinated
    // shut-down is enabled; each test is made only when the one before holds.
    if (inst && !inst->isAutoEnclosed() && inst->isEnclosingPyThread()) {
        const auto m = m_.Get();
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
    const std::uint64_t changes = g_threadTableChanges.load(std::memory_order_acquire);
    if (c.tm == this && c.changes == changes) return c.data;
    const auto cur = TaskTools::GetCurPyThread();
    std::shared_ptr<TaskEntry> e;
    {
        TakeGuard g(md_);
        if (!g.held() || isInvalid()) return std::nullopt;
        e = tu_.Find(cur->uid());
    }
    auto rd = e ? std::make_pair(e->teTaskName().value_or(std::string()), e->teIsXTaskEntry())
                : std::make_pair(cur->name(), false);
    c = {.tm = this, .changes = changes, .data = rd};
    return rd;
}

}  // namespace trte
