/*
 * Turns operation-mode flags into short names and implements the records through which a caller
 * sees its own task and the framework root. TaskInfo refers to its task weakly; its accessors take
 * a snapshot under the mutex, then query the task with the mutex free, and give false, none or
 * null once the task is unusable. ProxyInfo pairs the calling task's record with the root's, or
 * uses the root's alone when both run on one thread. Its constructor empties the object again if a
 * check fails, so callers get a complete pair or nothing.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

namespace trte {

// ===========================================================================
// Operation-mode bit flags
// ===========================================================================

std::string compactName(ELcOpModeBitFlag f_) {
    // Drops the three-letter prefix of the enumerator names: ebfIdle becomes Idle.
    constexpr std::size_t kPrefix = 3;
    if (auto n = fwenum::Name(f_)) return std::string(n->substr(kPrefix));
    using U = std::underlying_type_t<ELcOpModeBitFlag>;
    U rest = static_cast<U>(f_);
    std::string res;
    // Splits a combined value from the lowest bit up. For 5 with both bits named, bit 0 leaves 4,
    // bit 1 is skipped and bit 2 leaves 0, giving two names joined by a bar. A zero value without
    // a name of its own gives an empty string.
    for (int bit = 0; rest != 0 && bit < std::numeric_limits<U>::digits; ++bit) {
        const U mask = static_cast<U>(U{1} << bit);
        if ((rest & mask) == 0) continue;
        auto n = fwenum::Name(static_cast<ELcOpModeBitFlag>(mask));
        // Leaves the unnamed bit in rest, which makes the check after the loop throw instead of
        // returning a partial name.
        if (!n) break;
        if (!res.empty()) res += '|';
        res += n->substr(kPrefix);
        rest = static_cast<U>(rest & ~mask);
    }
    if (rest != 0) {
        throw std::invalid_argument("operation-mode flag value without a name: " +
                                    std::to_string(static_cast<unsigned>(f_)));
    }
    return res;
}

// ===========================================================================
// TaskInfo
// ===========================================================================

TaskInfo::TaskInfo(const TaskPtr& taskInst_, const MutexPtr& mm_) : t_(taskInst_), m_(mm_) {}

// Locking the weak pointer here keeps the task alive until the accessor returns, so it cannot
// vanish between the validity test and the query.
TaskInfo::Snap_ TaskInfo::Snapshot_() const {
    HostLock lk(mtx_);
    return Snap_{t_.lock(), m_};
}

// A task that still exists but has lost its identity or its error object counts as invalid too.
bool TaskInfo::IsInvalid_(const TaskPtr& t_) { return !t_ || !t_->taskIdentity() || !t_->taskError(); }

bool TaskInfo::isInLcCeaseMode() const {
    const auto s = Snapshot_();
    return !IsInvalid_(s.t) && s.t->isInLcCeaseMode();
}

bool TaskInfo::isFwRoot() const {
    const auto s = Snapshot_();
    // The mutex marks the root: ProxyInfo passes null for an ordinary task's record, and clean-up
    // removes the mutex, so both answer false.
    return !IsInvalid_(s.t) && s.m != nullptr;
}

bool TaskInfo::isAutoEnclosed() const {
    const auto s = Snapshot_();
    return !IsInvalid_(s.t) && s.t->isAutoEnclosed();
}

bool TaskInfo::isEnclosingPyThread() const {
    const auto s = Snapshot_();
    return !IsInvalid_(s.t) && s.t->isEnclosingPyThread();
}

bool TaskInfo::isDrivingXTask() const {
    const auto s = Snapshot_();
    return !IsInvalid_(s.t) && s.t->isDrivingXTask();
}

std::optional<std::int64_t> TaskInfo::dtaskUID() const {
    const auto s = Snapshot_();
    if (IsInvalid_(s.t)) return std::nullopt;
    return s.t->dtaskUID();
}

std::optional<std::string> TaskInfo::dtaskName() const {
    const auto s = Snapshot_();
    if (IsInvalid_(s.t)) return std::nullopt;
    return s.t->dtaskName();
}

std::shared_ptr<CoreTaskError> TaskInfo::taskError() const {
    const auto s = Snapshot_();
    if (IsInvalid_(s.t)) return nullptr;
    return s.t->taskError();
}

std::shared_ptr<TaskIdentity> TaskInfo::taskIdentity() const {
    const auto s = Snapshot_();
    if (IsInvalid_(s.t)) return nullptr;
    return s.t->taskIdentity();
}

std::shared_ptr<IUTaskConn> TaskInfo::utConn() const {
    const auto s = Snapshot_();
    if (IsInvalid_(s.t)) return nullptr;
    return s.t->_utConn();
}

std::optional<std::int64_t> TaskInfo::xrNumber() const {
    const auto s = Snapshot_();
    if (IsInvalid_(s.t)) return std::nullopt;
    return s.t->xrNumber();
}

ETaskXPhaseID TaskInfo::taskXPhase() const {
    const auto s = Snapshot_();
    if (IsInvalid_(s.t)) return ETaskXPhaseID::eNA;
    return s.t->taskXPhase();
}

TaskInfo::MutexPtr TaskInfo::_errorImpactSyncMutex() const {
    const auto s = Snapshot_();
    if (IsInvalid_(s.t)) return nullptr;
    return s.m;
}

bool TaskInfo::_isInvalid() const { return IsInvalid_(Snapshot_().t); }

// Unlike _isInvalid this does not look at the error object but at the host thread; an unknown
// thread state counts as not responsive.
bool TaskInfo::_isResponsive() const {
    const auto s = Snapshot_();
    if (!s.t || !s.t->taskIdentity()) return false;
    return s.t->isHostThreadAlive().value_or(false);
}

// Skips the validity test, so the result may be a task that the other accessors treat as invalid.
TaskInfo::TaskPtr TaskInfo::_taskInst() const { return Snapshot_().t; }

std::optional<std::string> TaskInfo::_ToString() const { return std::string("TaskInfo"); }

void TaskInfo::_CleanUp() {
    // Released after unlocking: the last reference may end a task or mutex.
    MutexPtr m;
    std::weak_ptr<ITaskInfoView> t;
    {
        HostLock lk(mtx_);
        std::swap(m, m_);
        std::swap(t, t_);
    }
}

// ===========================================================================
// ProxyInfo
// ===========================================================================

ProxyInfo::ProxyInfo(const std::shared_ptr<ITaskInfoView>& curTaskInst_,
                     const std::shared_ptr<TaskInfo>& fwRootTaskInfo_, bool bIgnoreCeaseMode_) {
    if (!curTaskInst_ || !fwRootTaskInfo_) {
        CleanUp();
        return;
    }
    const auto rootTask = fwRootTaskInfo_->_taskInst();
    if (!rootTask) {
        // A root record whose task is gone answers nothing useful.
        CleanUp();
        return;
    }
    const auto curUID = curTaskInst_->threadUID();
    const auto rootUID = rootTask->threadUID();
    // With caller and root both on thread UID 7, the root's record serves as ci_ and mi_ stays
    // null. With caller 9 and root 7, the caller gets a record of its own and mi_ holds the
    // root's. A missing UID on either side counts as different.
    if (curUID && rootUID && *curUID == *rootUID) {
        ci_ = fwRootTaskInfo_;
    } else {
        ci_ = std::make_shared<TaskInfo>(curTaskInst_, nullptr);
        mi_ = fwRootTaskInfo_;
    }
    // Both tests are needed: the first covers the error object, the second the host thread.
    if (ci_->_isInvalid() || !ci_->_isResponsive()) {
        CleanUp();
        return;
    }
    if (mi_ && !mi_->_isResponsive()) {
        CleanUp();
        return;
    }
    // Skips only the cease-mode tests; the checks above apply regardless of the flag.
    if (bIgnoreCeaseMode_) return;
    if (curTaskInst_->isInLcCeaseMode()) {
        CleanUp();
        return;
    }
    // Without mi_ the caller is the root, whose mode the previous test has already covered.
    if (mi_ && rootTask->isInLcCeaseMode()) CleanUp();
}

void ProxyInfo::_CleanUp() {
    // Only when mi_ is set was ci_ made by this object. Otherwise ci_ is the shared root record,
    // and cleaning it up would empty it for its other holders, so just the share is dropped.
    if (ci_ && mi_) ci_->CleanUp();
    ci_.reset();
    mi_.reset();
}

}  // namespace trte
