// State queries of the runnable: the task-state predicates, the cease and
// dynamic records, the target facts for the dispatcher, and the task's
// identity, error record, run number and configuration.

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"

#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"

namespace trte {

template <class F>
bool AbsRunnable::TaskPred_(F&& f_) const {
    const auto task = UseTask_();
    return task ? f_(*task) : false;
}

bool AbsRunnable::_isAttachedToFW() const { return !_isInvalid() && DTaskProfile_() != nullptr; }

bool AbsRunnable::_isStarted() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isStarted(); });
}

bool AbsRunnable::_isPendingRun() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isPendingRun(); });
}

bool AbsRunnable::_isRunning() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isRunning(); });
}

bool AbsRunnable::_isDone() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isDone(); });
}

bool AbsRunnable::_isCanceled() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isCanceled(); });
}

bool AbsRunnable::_isFailed() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isFailed(); });
}

bool AbsRunnable::_isStopping() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isStopping(); });
}

bool AbsRunnable::_isCanceling() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isCanceling(); });
}

bool AbsRunnable::_isAborting() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isAborting(); });
}

bool AbsRunnable::_isTerminated() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isTerminated(); });
}

bool AbsRunnable::_isTerminating() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isTerminating(); });
}

bool AbsRunnable::_isInLcCeaseMode() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isInLcCeaseMode(); });
}

bool AbsRunnable::_isRunningOutOfCease() const {
    return TaskPred_([](const AbsCoreTask& t_) { return !t_.isInLcCeaseMode() && t_.isRunning(); });
}

bool AbsRunnable::_isAlive() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isAlive(); });
}

bool AbsRunnable::_isPendingStopRequest() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isPendingStopRequest(); });
}

bool AbsRunnable::_isPendingCancelRequest() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isPendingCancelRequest(); });
}

ELcCeaseTLBState AbsRunnable::_lcCeaseState() const {
    const auto task = UseTask_();
    return task ? task->ceaseTLBState() : ELcCeaseTLBState::eNone;
}

std::shared_ptr<LcCeaseTLB> AbsRunnable::_lcCeaseTLB() const {
    const auto task = UseTask_();
    return task ? task->lcCeaseTLB() : nullptr;
}

std::shared_ptr<LcDynamicTLB> AbsRunnable::_lcDynamicTLB() const {
    const auto task = UseTask_();
    return task ? task->lcDynamicTLB() : nullptr;
}

std::optional<std::string> AbsRunnable::_dtaskName() const {
    auto ti = taskIdentity();
    return ti ? ti->dtaskName() : std::nullopt;
}

std::int64_t AbsRunnable::_xrNumber() const { return xrNumber().value_or(0); }

EExecutionCmdID AbsRunnable::OnTimeoutExpired(const std::shared_ptr<TimeAlert>& /*timer_*/,
                                              const std::vector<std::any>& /*args_*/) {
    return EExecutionCmdID::Stop();
}

std::shared_ptr<const ILcCeaseTLBView> AbsRunnable::_lcCeaseTLBView() const {
    const auto task = UseTask_();
    return task ? task->_lcCeaseTLBView() : nullptr;
}

std::optional<std::int64_t> AbsRunnable::_taskUID() const {
    const auto task = UseTask_();
    return task ? task->_badgeUID() : std::nullopt;
}

bool AbsRunnable::OperatingOn_(const TaskUse_& task_) const {
    if (!task_ || _isInvalid() || task_->isInLcCeaseMode()) return false;
    const auto st = task_->dtaskStatusID();
    return !(st && (trte::isTerminated(*st) || trte::isTerminating(*st)));
}

IDispAgent::TargetFacts AbsRunnable::_targetFacts() const {
    auto task = UseTask_();
    TargetFacts f;
    f.tid = task ? task->_badgeUID() : std::nullopt;
    // OperatingOn_, with the state it reads kept.
    if (!f.tid || _isInvalid() || task->isInLcCeaseMode()) return f;
    f.st = task->dtaskStatusID();
    f.bOperating = !(f.st && (trte::isTerminated(*f.st) || trte::isTerminating(*f.st)));
    f.task = &*task;
    f.pin = task.TakeOwn();
    return f;
}

std::shared_ptr<TaskIdentity> AbsRunnable::taskIdentity() const {
    const auto task = UseTask_();
    return task ? task->taskIdentity() : nullptr;
}

bool AbsRunnable::_pcHasTaskIdentity() const {
    const auto task = UseTask_();
    return task && task->_hasTskBadge();
}

std::shared_ptr<CoreTaskError> AbsRunnable::taskError() const {
    const auto task = UseTask_();
    return task ? task->taskError() : nullptr;
}

std::optional<std::int64_t> AbsRunnable::xrNumber() const {
    const auto task = UseTask_();
    return task ? std::optional<std::int64_t>(task->xrNumber().value_or(0)) : std::optional<std::int64_t>(0);
}

std::shared_ptr<ITaskConfig> AbsRunnable::_taskConfig() const {
    auto c = _utConn();
    return c ? c->_taskConfig() : nullptr;
}

}  // namespace trte
