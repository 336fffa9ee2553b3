#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"

#include <utility>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte {

namespace {

// The published implementation and its task-side view: one object, two handles.
using Published = taskmngr::PublishedTMgr;

SharedSlot<Published>& Slot() {
    static SharedSlot<Published> s;
    return s;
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
    return Slot().SetIfEmpty(std::move(p)).get() == mine;
}

bool TaskManager::_WithdrawTMgrImpl(const TaskManager* impl_) {
    if (impl_ == nullptr) return false;
    // Holds the old pair until after the slot's lock is given back.
    const auto p = Slot().Get();
    if (!p || p->fe.get() != impl_) return false;
    return Slot().ResetIf(p.get());
}

}  // namespace trte
