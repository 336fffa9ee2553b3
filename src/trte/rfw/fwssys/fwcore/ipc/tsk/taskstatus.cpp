#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"

#include <mutex>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// The instance check of a state: a value that is no member is bad use.
bool IsStateMember_(ETaskState s_) {
    if (fwenum::IsMember<ETaskState>(fwenum::ToInt(s_))) return true;
    logapi::LogBadUseEC(EFwErrorCode::FE_00103,
                        FmtTxt(EFwTxtID::eLogMsg_Util_TID_003, fwenum::ToInt(s_), "TaskStatus::EState"));
    return false;
}

}  // namespace

bool ITaskStatusOwner::_isHostThreadUp() const {
    const auto h = dHThrd();
    return h != nullptr && h->isAlive();
}

std::optional<std::int64_t> ITaskStatusOwner::_changeKey() const {
    const auto ti = taskIdentity();
    return ti ? ti->dtaskUID() : std::nullopt;
}

TaskStatus::TaskStatus(const ITaskStatusOwner* taskInst_, std::shared_ptr<Mutex> mtx_,
                       std::optional<EState> eStateID_) {
    const EState st = eStateID_.value_or(EState::eInitialized);
    if (!IsStateMember_(st) || !BaseTools::IsInstance<Mutex>(mtx_.get(), true)) {
        CleanUp();  // finds nothing to release; the record stays invalid
        return;
    }
    t_.store(taskInst_);
    ai_.store(static_cast<std::int32_t>(fwenum::ToInt(st)));
    ma_ = std::move(mtx_);
    valid_.store(true);
}

TaskStatus::~TaskStatus() = default;

inline bool TaskStatus::MayCorrect_(EState cur_) const {
    // The correction needs a state that ends no run and a host thread that
    // is gone; without both the stored state is the answer.
    if (cur_ == EState::eInitialized || trte::isTerminated(cur_)) return false;
    const ITaskStatusOwner* t = t_.load();
    return t != nullptr && !t->_isHostThreadUp();
}

inline bool TaskStatus::MayCorrectUnlocked_(EState cur_) const {
    if (cur_ == EState::eInitialized || trte::isTerminated(cur_)) return false;
    if (t_.load() == nullptr) return false;
    const PyThread* h = h_.load(std::memory_order_acquire);
    return h == nullptr || !h->isAlive();
}

void TaskStatus::_SetHostThread(std::shared_ptr<PyThread> hthrd_) {
    HostLock lk(hm_);
    const PyThread* p = hthrd_.get();
    if (hthrd_ && (hk_.empty() || hk_.back() != hthrd_)) hk_.push_back(std::move(hthrd_));
    h_.store(p, std::memory_order_release);
}

inline std::optional<TaskStatus::EState> TaskStatus::GetState_() const {
    if (!isValid()) return std::nullopt;
    // Free or held by this thread, the mutex need not be taken for a read
    // that corrects nothing: nobody took it meanwhile, so the read is one
    // made under it.
    if (const auto mark = ma_->ReadBegin()) {
        const bool bValid = valid_.load();
        const auto cur = static_cast<EState>(ai_.load());
        if ((!bValid || !MayCorrectUnlocked_(cur)) && ma_->ReadValid(*mark)) {
            return bValid ? std::optional<EState>(cur) : std::nullopt;
        }
    }
    // A holder on another thread may be amid a change of state: its end is
    // waited for. Free or held by this thread, the mutex is taken at once.
    if (!ma_->TakeNowait()) {
        std::lock_guard lk(*ma_);
        return ReadState_();
    }
    std::lock_guard lk(*ma_, std::adopt_lock);
    return ReadState_();
}

template <bool (*P)(ETaskState)>
bool TaskStatus::Is_() const {
    const auto st = GetState_();
    return st && P(*st);
}

bool TaskStatus::isStarted() const { return Is_<trte::isStarted>(); }
bool TaskStatus::isPendingRun() const { return Is_<trte::isPendingRun>(); }
bool TaskStatus::isRunning() const { return Is_<trte::isRunning>(); }
bool TaskStatus::isDone() const { return Is_<trte::isDone>(); }
bool TaskStatus::isCanceled() const { return Is_<trte::isCanceled>(); }
bool TaskStatus::isFailed() const { return Is_<trte::isFailed>(); }
bool TaskStatus::isTerminated() const { return Is_<trte::isTerminated>(); }
bool TaskStatus::isTerminating() const { return Is_<trte::isTerminating>(); }
bool TaskStatus::isPendingStopRequest() const { return Is_<trte::isPendingStopRequest>(); }
bool TaskStatus::isPendingCancelRequest() const { return Is_<trte::isPendingCancelRequest>(); }
bool TaskStatus::isStopping() const { return Is_<trte::isStopping>(); }
bool TaskStatus::isCanceling() const { return Is_<trte::isCanceling>(); }
bool TaskStatus::isAborting() const { return Is_<trte::isAborting>(); }

std::optional<TaskStatus::EState> TaskStatus::_GetStateID() const {
    if (!isValid()) return std::nullopt;
    return GetState_();
}

TaskStatus::EState TaskStatus::_SetGetStateID(EState eNewStateID_) {
    if (!IsStateMember_(eNewStateID_)) return eNewStateID_;
    if (!isValid()) return eNewStateID_;
    std::lock_guard lk(*ma_);
    const auto cur = GetState_();
    if (!cur) return eNewStateID_;
    if (*cur == eNewStateID_) return *cur;
    const bool bRequest = eNewStateID_ == EState::ePendingStopRequest || eNewStateID_ == EState::ePendingCancelRequest;
    if (bRequest && fwenum::ToInt(*cur) >= fwenum::ToInt(EState::ePendingStopRequest)) return *cur;
    UpdateState_(eNewStateID_);
    return static_cast<EState>(ai_.load());
}

std::optional<std::string> TaskStatus::_ToString() const {
    if (!isValid()) return std::string(CommonDefines::_STR_EMPTY);
    const auto st = GetState_();
    if (!st) return std::string(CommonDefines::_STR_EMPTY);
    return std::string(compactName(*st));
}

void TaskStatus::_CleanUp() {
    if (!isValid()) return;
    std::lock_guard lk(*ma_);
    if (!isValid()) return;
    valid_.store(false);
    t_.store(nullptr);
}

std::optional<TaskStatus::EState> TaskStatus::ReadState_() const {
    if (!isValid()) return std::nullopt;
    auto cur = static_cast<EState>(ai_.load());
    if (!MayCorrect_(cur)) return cur;
    const ITaskStatusOwner* t = t_.load();
    const auto hthrd = t->dHThrd();
    const bool bAlive = hthrd != nullptr && hthrd->isAlive();
    if (!bAlive && t->isEnclosingPyThread() && !t->hasExecutionUnit()) {
        cur = EState::eDone;
        UpdateState_(cur);
    }
    return cur;
}

void TaskStatus::UpdateState_(EState newState_) const {
    ai_.store(static_cast<std::int32_t>(fwenum::ToInt(newState_)));
    const ITaskStatusOwner* t = t_.load();
    // A pause waiting for a task's stop, end or run state ends on it.
    LcCeaseTLB::_NotifyTaskChange(t != nullptr ? t->_changeKey() : std::nullopt);
    if (!TaskTools::IsNativeThreadIdSupported() || newState_ != EState::eRunning || t == nullptr) return;
    const auto hthrd = t->dHThrd();
    const auto ti = t->taskIdentity();
    if (!hthrd || !ti) return;
    if (const auto nid = hthrd->nativeID()) ti->_UpdateRuntimeIDs(std::nullopt, *nid);
}

}  // namespace trte
