#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"

#include <atomic>
#include <utility>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"

namespace trte {

namespace {

// The published implementation and its task-side view: one object, two handles.
using Published = taskmngr::PublishedTMgr;

SharedSlot<Published>& Slot() {
    static auto& s = *new SharedSlot<Published>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// The slot's record for reads without a share: stored after the record is
// set there and cleared before it leaves, so a load that finds a record the
// reader holds finds the slot's value then (a held record's address is not
// reused). Both writers take WriterMx(), before the slot's lock.
std::atomic<const Published*>& Current() {
    static std::atomic<const Published*> c{nullptr};
    return c;
}

// The serial of the live task manager: the one published last, until its
// clean-up has ended; 0 while none is.
std::atomic<std::uint64_t>& LiveSerial() {
    static std::atomic<std::uint64_t> s{0};
    return s;
}

// The serial of the task manager published last, live or not.
std::atomic<std::uint64_t>& LastSerial() {
    static std::atomic<std::uint64_t> s{0};
    return s;
}

HostMutex& WriterMx() {
    static auto& m = *new HostMutex();  // never destroyed: tasks may outlast static clean-up
    return m;
}

}  // namespace

namespace taskmngr {

std::shared_ptr<TaskManager> TaskMngr() {
    const auto p = Slot().GetCached();
    return p ? p->fe : nullptr;
}

std::shared_ptr<ITTMgr> TTaskMngr() {
    const auto p = Slot().GetCached();
    return p ? p->tt : nullptr;
}

std::shared_ptr<const PublishedTMgr> PublishedTaskMngr() { return Slot().GetCached(); }

bool IsPublishedTaskMngr(const PublishedTMgr* rec_) {
    return rec_ != nullptr && Current().load(std::memory_order_acquire) == rec_;
}

bool IsOfEndedLc(std::uint64_t tabledBy_) {
    return tabledBy_ != 0 && tabledBy_ != LiveSerial().load(std::memory_order_acquire);
}

std::uint64_t LiveSerialNow() { return LiveSerial().load(std::memory_order_acquire); }

std::uint64_t LastSerialNow() { return LastSerial().load(std::memory_order_acquire); }

AbsCoreTask* EndedLcTaskOfThread() {
    AbsCoreTask* run = RunningTaskMark::Current();
    return run != nullptr && IsOfEndedLc(run->_tabledBy()) ? run : nullptr;
}

namespace {
std::atomic<JoinHook> gJoinHook{nullptr};
}  // namespace

void _SetJoinHook(JoinHook hook_) noexcept { gJoinHook.store(hook_, std::memory_order_release); }

void _RunJoinHook() noexcept {
    if (const auto h = gJoinHook.load(std::memory_order_acquire)) h();
}

void _EndLive(std::uint64_t serial_) {
    std::uint64_t mine = serial_;
    (void)LiveSerial().compare_exchange_strong(mine, 0, std::memory_order_acq_rel);
}

}  // namespace taskmngr

std::optional<std::int64_t> TaskManager::CreateThread(const TMgrCreateThreadArgs& args_) {
    CreateThreadArgs a;
    a.fwthrdPrf_ = args_.fwthrdPrf_;
    a.utConn_ = args_.utaskConn_;
    a.taskName_ = args_.taskName_;
    a.enclHThrd_ = args_.enclHThrd_;
    a.bStart_ = args_.bStart_;
    a.thrdTgtCIF_ = args_.thrdTgtCIF_;
    a.args_ = args_.args_;
    a.kwargs_ = args_.kwargs_;
    a.tpAttrs_ = args_.tpAttrs_;
    a.tskOpPCheck_ = args_.tskOpPCheck_;
    return _CreateThread(a);
}

bool TaskManager::Publish_(std::shared_ptr<TaskManager> fe_, std::shared_ptr<ITTMgr> tt_) {
    // Cast once here, as a look-up through tt_ would.
    ITMgrImpl* const impl = tt_ ? dynamic_cast<ITMgrImpl*>(tt_.get()) : nullptr;
    const void* const addr = tt_ ? dynamic_cast<const void*>(tt_.get()) : nullptr;
    auto p = std::make_shared<Published>(Published{std::move(fe_), std::move(tt_), impl, addr});
    const Published* mine = p.get();
    // Both records are let go after the lock.
    std::shared_ptr<Published> won;
    {
        HostLock lk(WriterMx());
        won = Slot().SetIfEmpty(p);
        if (won.get() == mine) {
            Current().store(mine, std::memory_order_release);
            LiveSerial().store(mine->tt ? mine->tt->_tableSerial() : 0, std::memory_order_release);
            LastSerial().store(mine->tt ? mine->tt->_tableSerial() : 0, std::memory_order_release);
        }
    }
    return won.get() == mine;
}

bool TaskManager::_WithdrawTMgrImpl(const TaskManager* impl_) {
    if (impl_ == nullptr) return false;
    // Holds the old pair until after the slot's lock is given back.
    const auto p = Slot().Get();
    if (!p || p->fe.get() != impl_) return false;
    HostLock lk(WriterMx());
    if (Current().load(std::memory_order_relaxed) == p.get()) Current().store(nullptr, std::memory_order_release);
    const bool bOut = Slot().ResetIf(p.get());
    taskchanges::CountSendFacts();
    return bOut;
}

}  // namespace trte
