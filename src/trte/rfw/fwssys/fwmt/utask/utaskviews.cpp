#include "trte/rfw/fwssys/fwmt/utask/utaskviews.hpp"

#include <atomic>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"

namespace trte {

namespace {
template <class F>
SharedSlot<F>& Slot() {
    static auto& s = *new SharedSlot<F>();  // never destroyed: tasks may outlast static clean-up
    return s;
}
// Whether an environment with its own running-task look-up may be set: set
// before such an environment is, cleared after one without it is.
std::atomic<bool> bOwnRunningTaskConn{false};
}  // namespace

// The application object went: its task's entry may now be stale.
UTaskMirror::~UTaskMirror() { taskchanges::CountCleanUp(); }
IAppTaskConn::~IAppTaskConn() = default;

IAppTaskConn::SendState IAppTaskConn::_sendState() const {
    SendState s;
    s.bConnected = _isUTConnected();
    if (!s.bConnected) return s;
    s.bLive = _isRunning() || _isStopping() || _isCanceling();
    const auto cfg = _taskConfig();
    s.bExtQueue = cfg && cfg->isExternalQueueEnabled();
    return s;
}
IXTaskSender::~IXTaskSender() = default;

std::shared_ptr<UTaskMirror> UTaskMirror::Create(const std::shared_ptr<IUTAgent>& aa_,
                                                 const std::shared_ptr<ITaskConfig>& xtCfg_,
                                                 const std::optional<std::string>& aliasName_, bool bRcTM_) {
    auto f = Slot<Factory>().Get();
    return (f && *f) ? (*f)(aa_, xtCfg_, aliasName_, bRcTM_) : nullptr;
}

void UTaskMirror::SetFactory(Factory f_) {
    (void)Slot<Factory>().Set(f_ ? std::make_shared<Factory>(std::move(f_)) : nullptr);
}

std::shared_ptr<IAppTaskConn> IAppTaskConn::Create(const std::shared_ptr<UTaskMirror>& utm_,
                                                   const std::shared_ptr<ITaskConfig>& xtCfg_) {
    auto f = Slot<Factory>().Get();
    return (f && *f) ? (*f)(utm_, xtCfg_) : nullptr;
}

void IAppTaskConn::SetFactory(Factory f_) {
    (void)Slot<Factory>().Set(f_ ? std::make_shared<Factory>(std::move(f_)) : nullptr);
}

void AppTaskEnv::Set(AppTaskEnv env_) {
    // A look-up of its own is told before it is set and untold after it is
    // gone, so no send passes a look-up that is set.
    const bool bOwn = static_cast<bool>(env_.runningTaskConn);
    if (bOwn) bOwnRunningTaskConn.store(true, std::memory_order_release);
    (void)Slot<AppTaskEnv>().Set(std::make_shared<AppTaskEnv>(std::move(env_)));
    if (!bOwn) bOwnRunningTaskConn.store(false, std::memory_order_release);
}

bool AppTaskEnv::IsLcErrorFree() {
    auto e = Slot<AppTaskEnv>().holds() ? Slot<AppTaskEnv>().Get() : nullptr;
    return (e && e->isLcErrorFree) ? e->isLcErrorFree() : LcFailure::IsLcErrorFree();
}

bool AppTaskEnv::IsRunUp() {
    auto e = Slot<AppTaskEnv>().holds() ? Slot<AppTaskEnv>().Get() : nullptr;
    return e && e->isRunUp && e->isRunUp();
}

std::optional<AppTaskEnv::CurXTask> AppTaskEnv::GetCurXTask() {
    auto e = Slot<AppTaskEnv>().holds() ? Slot<AppTaskEnv>().Get() : nullptr;
    return (e && e->curXTask) ? e->curXTask() : std::nullopt;
}

std::shared_ptr<IUTaskConn> AppTaskEnv::GetRunningTaskConn(std::int64_t taskID_) {
    auto e = Slot<AppTaskEnv>().holds() ? Slot<AppTaskEnv>().Get() : nullptr;
    if (e && e->runningTaskConn) return e->runningTaskConn(taskID_);
    auto tm = taskmngr::TaskMngr();
    auto t = tm ? tm->GetTask(taskID_) : nullptr;
    return (t && t->isRunning()) ? t->_utConn() : nullptr;
}

IAppTaskConn* AppTaskEnv::GetSendersRunningTaskConn(std::int64_t taskID_, const MsgSendCheck& chk_) {
    if (chk_.sndTask == nullptr || chk_.sndConn == nullptr || bOwnRunningTaskConn.load(std::memory_order_acquire))
        return nullptr;
    // The task manager's look-up by ID, proved by the send gate on this
    // thread: it found this task tabled in the same task manager, and the
    // look-up answers the tabled task of the ID. Its availability and the
    // task's state are read here as the look-up reads them (the manager's
    // mode asked of the gate's delegate while it is the manager's).
    if (chk_.sndTask->dtaskUID() != taskID_) return nullptr;
    // The published record names the manager's most-derived address: the
    // gate's record, while it is still the published one.
    const taskmngr::PublishedTMgr* const tm = chk_.sndTmRec;
    if (!taskmngr::IsPublishedTaskMngr(tm) || !tm->fe || tm->addr != chk_.sndTm ||
        !tm->fe->isTMgrAvailable(chk_.lcDelegate))
        return nullptr;
    return chk_.sndTask->isRunning() ? chk_.sndConn : nullptr;
}

}  // namespace trte
