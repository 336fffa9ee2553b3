// Task manager: the task entry, the construction, injection and clean-up
// (with the clean-up of the tasks a stop left running), and the start, stop,
// join, self-check, detach and clean-up of tasks. Creation is in
// taskmngrimpl_create.cpp, the table and its look-ups in taskmngrimpl_table.cpp,
// the stop sweeps and the shut-down drive in taskmngrimpl_stopall.cpp.

#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"

#include <algorithm>
#include <thread>
#include <system_error>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <atomic>
#include <cctype>
#include <chrono>
#include <tuple>
#include <utility>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/anytaskop.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthread.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthreadprofile.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl_detail.hpp"

namespace trte {

using namespace taskmngrimpl_detail;

namespace {

const char* PyBool(bool b_) { return b_ ? "True" : "False"; }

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
    // Tasks a stage of the stop named as left running; emptied by the final
    // clean-up, which does not wait for them again.
    std::vector<std::weak_ptr<AbsCoreTask>> named TRTE_GUARDED_BY(m);
    // Set once the final clean-up has taken the pending list, until the next
    // task manager is made: nothing works the list off meanwhile.
    bool bClosed TRTE_GUARDED_BY(m) = false;
};

ClsLists& Lists() {
    static auto& l = *new ClsLists();  // never destroyed: tasks may outlast static clean-up
    return l;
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

}  // namespace

// ===========================================================================
// Task entry
// ===========================================================================

TaskEntry::TaskEntry(std::shared_ptr<AbsCoreTask> taskInst_)
    : tp_(taskInst_.get()), id_(taskInst_ ? taskInst_->taskIdentity() : nullptr) {
    (void)ti_.Set(std::move(taskInst_));
}

TaskEntry::~TaskEntry() = default;

std::shared_ptr<TaskIdentity> TaskEntry::teTaskIdentity() const {
    const auto t = teTaskInst();
    return t ? t->taskIdentity() : nullptr;
}

std::shared_ptr<TaskIdentity> TaskEntry::teTabledIdentity() const {
    if (id_ && tp_->_isTskBadge(id_.get())) return id_;
    return teTaskIdentity();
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
    {
        ClsLists& l = Lists();
        HostLock lk(l.m);
        l.bClosed = false;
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
    CleanUpPending_();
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
        tuidOf_.clear();
        onThread_.clear();
        CountThreadTableChange();
    }
    for (const auto& e : entries) e->CleanUp();
    // What runs on from here is left by an ended life cycle.
    taskmngr::_EndLive(serial_);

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
    // After the final clean-up took the list, a task on a thread the run time
    // started goes to the late clean-up, which joins that thread.
    const auto h = taskInst_->dHThrd();
    const bool bLate = h && h->isStarted() && !taskInst_->isEnclosingPyThread();
    {
        ClsLists& l = Lists();
        HostLock lk(l.m);
        if (!l.bClosed || !bLate) {
            l.pending.push_back(std::move(taskInst_));
            return;
        }
    }
    _CleanUpOnceEnded(taskInst_);
}

TaskMngrImpl::EnclFactory TaskMngrImpl::_SetEnclosingFactory(EnclFactory factory_) {
    return SwapFactory(&FactorySlot::f, std::move(factory_));
}

TaskMngrImpl::CoreTaskFactory TaskMngrImpl::_SetCoreTaskFactory(CoreTaskFactory factory_) {
    return SwapFactory(&FactorySlot::c, std::move(factory_));
}

TaskMngrImpl::AppTaskRblFactory TaskMngrImpl::_SetAppTaskRblFactory(AppTaskRblFactory factory_) {
    return SwapFactory(&FactorySlot::r, std::move(factory_));
}

namespace {

// What the final clean-up does to a task whose thread has ended, with no
// table to take it out of.
void CleanUpEnded(const std::shared_ptr<AbsCoreTask>& t_) {
    const auto id = t_->taskIdentity();
    const auto xu = id && id->isCoreTask() ? t_->_dxUnit() : nullptr;
    const auto conn = id && !id->isCoreTask() ? t_->_utConn() : nullptr;
    t_->CleanUp();
    if (auto* o = dynamic_cast<AbsSlotsObject*>(xu.get())) o->CleanUp();
    if (conn) conn->CleanUp();
}

// The tasks a stop left running: each is cleaned up once its host thread has
// ended (its task, runnable and connection, as the final clean-up does for a
// task whose thread ended), on a thread of its own that runs while it holds tasks, never on the
// task's thread nor under its callbacks. Each wait for a thread is bounded
// (one second), then the next one is looked at.
class LateCleanUps {
public:
    static LateCleanUps& Get() {
        // Lives as long as the process: its thread may outlast static clean-up.
        static LateCleanUps& c = *new LateCleanUps;
        return c;
    }
    std::size_t Held() {
        HostLock lk(m_);
        return ts_.size() + (cur_ ? 1 : 0);
    }
    // The tasks held, the one being looked at among them.
    std::vector<std::shared_ptr<AbsCoreTask>> Tasks() {
        HostLock lk(m_);
        auto res = ts_;
        if (cur_) res.push_back(cur_);
        return res;
    }
    void Add(std::shared_ptr<AbsCoreTask> t_) {
        HostLock lk(m_);
        ts_.push_back(std::move(t_));
        if (bThread_) return;
        try {
            std::thread([this] { Run_(); }).detach();
            bThread_ = true;
        } catch (const std::system_error&) {
            // No thread: the task is cleaned up by the next one that starts.
        }
    }

private:
    void Run_() {
        for (;;) {
            std::shared_ptr<AbsCoreTask> t;
            {
                HostLock lk(m_);
                if (ts_.empty()) {
                    bThread_ = false;
                    return;
                }
                t = ts_.front();
                ts_.erase(ts_.begin());
                cur_ = t;
            }
            const auto h = t->dHThrd();
            bool bEnded = true;
            try {
                bEnded = !h || h->Join(std::chrono::seconds(1));
            } catch (const std::logic_error&) {
                bEnded = !h->isAlive();  // not started, or not the run time's: ended once not alive
                // No join to wait in: look again after a pause, not at once.
                if (!bEnded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (bEnded) CleanUpEnded(t);
            HostLock lk(m_);
            cur_.reset();
            if (!bEnded) ts_.push_back(std::move(t));
        }
    }
    HostMutex m_;
    std::vector<std::shared_ptr<AbsCoreTask>> ts_ TRTE_GUARDED_BY(m_);
    bool bThread_ TRTE_GUARDED_BY(m_) = false;
    std::shared_ptr<AbsCoreTask> cur_ TRTE_GUARDED_BY(m_);  // one taken out, being looked at
};

// Whether the final clean-up finds t_ ended: the end of the host thread h_
// for a thread the run time started; the task's own end for one it did not
// (the application's, which runs on after the task).
bool HasEnded(const AbsCoreTask& t_, const PyThread* h_) {
    if (!h_ || !h_->isAlive()) return true;
    return h_->isForeign() && t_.isTerminated();
}

// Waits, until end_ at most, for the end HasEnded tells.
void AwaitEnd(const AbsCoreTask& t_, PyThread& h_, std::chrono::steady_clock::time_point end_) {
    using Clock = std::chrono::steady_clock;
    if (!h_.isForeign()) {
        const auto rest = std::max(end_ - Clock::now(), Clock::duration::zero());
        (void)h_.Join(std::chrono::duration_cast<std::chrono::nanoseconds>(rest));
        return;
    }
    // Steps of 20 ms: a step ends early on a life-cycle change.
    while (!HasEnded(t_, &h_) && Clock::now() < end_) {
        (void)LcCeaseTLB::_LcChanges().AwaitUntil(std::min(end_, Clock::now() + std::chrono::milliseconds(20)),
                                                  [&] { return HasEnded(t_, &h_); });
    }
}

}  // namespace

void TaskMngrImpl::_CleanUpOnceEnded(const std::shared_ptr<AbsCoreTask>& t_) {
    if (t_) LateCleanUps::Get().Add(t_);
}

std::size_t TaskMngrImpl::_lateCleanUpsHeld() { return LateCleanUps::Get().Held(); }

std::vector<std::shared_ptr<AbsCoreTask>> TaskMngrImpl::_LeftRunningOf(const std::vector<std::int64_t>& uids_) {
    std::vector<std::shared_ptr<AbsCoreTask>> res;
    for (auto& t : LateCleanUps::Get().Tasks()) {
        const auto uid = t->dtaskUID();
        if (!uid || std::find(uids_.begin(), uids_.end(), *uid) == uids_.end()) continue;
        if (!_HasLeftRunningEnded(*t)) res.push_back(std::move(t));
    }
    return res;
}

bool TaskMngrImpl::_HasLeftRunningEnded(const AbsCoreTask& t_) {
    const auto h = t_.dHThrd();
    return HasEnded(t_, h.get());
}

void TaskMngrImpl::_NoteNamedLeftRunning(const std::shared_ptr<AbsCoreTask>& t_) {
    if (!t_) return;
    ClsLists& l = Lists();
    HostLock lk(l.m);
    l.named.push_back(t_);
}

void TaskMngrImpl::FinalPendingCleanup_(const std::vector<std::shared_ptr<AbsCoreTask>>& stopped_) {
    std::vector<std::shared_ptr<AbsCoreTask>> lst;
    std::vector<std::weak_ptr<AbsCoreTask>> named;
    {
        ClsLists& l = Lists();
        HostLock lk(l.m);
        lst.swap(l.pending);
        named.swap(l.named);
        l.bClosed = true;
    }
    // Held while this runs, so that no other task takes a named one's address.
    std::vector<std::shared_ptr<AbsCoreTask>> namedHeld;
    std::unordered_set<const AbsCoreTask*> namedSet;
    for (const auto& w : named) {
        if (auto t = w.lock()) {
            namedSet.insert(t.get());
            namedHeld.push_back(std::move(t));
        }
    }
    const auto isNamed = [&namedSet](const AbsCoreTask* t_) { return namedSet.count(t_) != 0; };
    // Stopped tasks whose thread never ran are not waited for.
    for (const auto& t : stopped_) {
        const auto h = t ? t->dHThrd() : nullptr;
        if (h && h->isStarted()) lst.push_back(t);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinalJoinLimitMS);
    std::vector<std::shared_ptr<AbsCoreTask>> left;
    std::vector<const AbsCoreTask*> done;
    for (const auto& t : lst) {
        if (!t->isValid() || std::find(done.begin(), done.end(), t.get()) != done.end()) continue;
        done.push_back(t.get());
        const auto h = t->dHThrd();
        // A task's own thread is never waited for, nor one an earlier stage
        // of the stop waited for already and named as left running.
        const bool bNamed = isNamed(t.get());
        if (h && h->isStarted() && !TaskTools::IsCurPyThread(h) && !bNamed) AwaitEnd(*t, *h, end);
        if (!HasEnded(*t, h.get())) {
            if (!bNamed) left.push_back(t);
            // Cleaned up once its thread has ended.
            if (!t->isEnclosingPyThread()) _CleanUpOnceEnded(t);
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
    // The bound ran out for these: said at the default levels.
    if (!left.empty())
        vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_027, kFinalJoinLimitMS, TaskNames_(left)), true);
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

namespace {

// The task manager (by serial) and the clean-up count (taskchanges) of the
// last purge of application tasks: another purge by the same manager under
// the same count would find what that one left, so it is skipped.
struct XPurgeSeen {
    HostMutex m;
    std::uint64_t serial TRTE_GUARDED_BY(m) = 0;
    std::uint64_t cleanUps TRTE_GUARDED_BY(m) = 0;
};
XPurgeSeen& LastXPurge() {
    static XPurgeSeen& s = *new XPurgeSeen;  // lives as long as the process
    return s;
}

}  // namespace

std::vector<std::shared_ptr<AbsCoreTask>> TaskMngrImpl::PurgeXTasks_() {
    std::vector<std::shared_ptr<AbsCoreTask>> purged;
    TakeGuard g(md_);
    if (!g.held() || isInvalid()) return purged;
    // An application task's entry goes stale only when the task is cleaned
    // up or its application object goes: both are counted, and the walk is
    // made only when the count moved since this manager's last one.
    {
        const auto n = taskchanges::CleanUps();
        auto& seen = LastXPurge();
        HostLock lk(seen.m);
        if (seen.serial == serial_ && seen.cleanUps == n) return purged;
        seen.serial = serial_;
        seen.cleanUps = n;
    }
    // Decided once per task: a task that disconnects during the walk leaves
    // all three tables or none, as the clean-up after the walk expects.
    std::unordered_map<const AbsCoreTask*, bool> decided;
    const auto stale = [&decided](const std::shared_ptr<TaskEntry>& e_) {
        if (!e_ || !e_->teIsXTaskEntry()) return false;
        const auto t = e_->teTaskInst();
        if (!t) return false;
        const auto [it, bNew] = decided.try_emplace(t.get(), false);
        if (bNew) {
            const auto c = t->_utConn();
            it->second = c && !c->_isUTConnected();
        }
        return it->second;
    };
    const auto sweep = [&](auto& map_) {
        std::vector<std::decay_t<decltype(map_.Items().front().first)>> keys;
        for (const auto& [k, e] : map_.Items()) {
            if (!stale(e)) continue;
            keys.push_back(k);
            const auto t = e->teTaskInst();
            if (t && std::find(purged.begin(), purged.end(), t) == purged.end()) purged.push_back(t);
        }
        for (const auto& k : keys) {
            map_.Erase(k);
            if constexpr (std::is_same_v<std::decay_t<decltype(k)>, std::int64_t>) {
                if (&map_ == static_cast<void*>(&tt_)) Untable_(k);
            }
        }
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
    const auto dropTask = [&] { DropTaskNow_(taskInst_, true); };
    const auto inner = [&]() -> bool {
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
    // Claimed for the whole start: a stop that finds the task not started
    // meanwhile leaves its clean-up to the pending list, worked off below.
    if (!taskInst_ || !taskInst_->_ClaimStart()) {
        lk.Release();
        return false;
    }
    bool r = false;
    {
        struct EndStart {
            AbsCoreTask& t;
            ~EndStart() { t._EndStart(); }
        } end{*taskInst_};
        r = inner();
    }
    CleanUpPending_();
    return r;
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

void TaskMngrImpl::_SetSweepStopHookForTests(SweepStopHook fn_) { SweepStopPause().Install(fn_); }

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
    if (!bLA_) (void)SweepStopPause().Run(taskID_);
    // A sweep stops a task still pending run too, and one that has entered
    // its running state since it was classified: the task's stop waits
    // (bounded) for its hand-shake and checks again.
    const auto st = !bLA_ && pc && pc->isIgnorable() ? t->dtaskStatusID() : std::nullopt;
    const bool bSweepPendingRun = st && (isPendingRun(*st) || isRunning(*st));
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
    return JoinTaskByID_(taskID_, timeout_, tskOpPCheck_, curTask_, false);
}

bool TaskMngrImpl::JoinTaskByID_(std::int64_t taskID_, const std::shared_ptr<Timeout>& timeout_,
                                 const PreCheckPtr& tskOpPCheck_, const TaskPtr& curTask_, bool bFailureEnds_) {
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
    const bool res = t->JoinTask(timeout_, pc, curTask_, bFailureEnds_);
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
    bool bStarted = tskInst_->isStarted();
    if (!bStarted) {
        // A start under way starts the task or gives it back: the task is
        // cleaned up once that start has ended.
        if (!tskInst_->_ClaimDrop()) {
            _AddPendingCleanup(tskInst_);
            return false;
        }
        bStarted = tskInst_->isStarted();
    }
    if (!bStarted) {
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
    DropTaskNow_(tskInst_, bNow);
    return true;
}

void TaskMngrImpl::DropTaskNow_(const std::shared_ptr<AbsCoreTask>& tskInst_, bool bNow_) {
    // Read before the task's clean-up, which drops both.
    const auto id = tskInst_->taskIdentity();
    const bool bCore = !id || id->isCoreTask();
    const auto xu = bCore ? tskInst_->_dxUnit() : nullptr;
    const auto conn = bCore ? nullptr : tskInst_->_utConn();
    if (bNow_) {
        (void)RemoveFromTable_(tskInst_);
        tskInst_->CleanUp();
        if (auto* o = dynamic_cast<AbsSlotsObject*>(xu.get())) o->CleanUp();
    }
    if (conn) conn->CleanUp();
}

void TaskMngrImpl::CleanUpPending_() {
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

}  // namespace trte
