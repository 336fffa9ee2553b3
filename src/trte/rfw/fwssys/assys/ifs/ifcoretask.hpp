#pragma once

// Interface of a framework task (core task): what it tells about itself, how
// its status changes with life-cycle reports, how an exception of its body is
// handled, its self-check, start, stop and join. It holds no state and takes
// no lock; any thread may call it. Neutral answers until an implementation
// overrides them: none, false for the predicates, true for _isInvalid, -1 for
// the run number, the object itself for _dTask, and for results without a
// none the answer of an invalid task. Defaults sit here and overrides repeat
// them; text hooks have the object base's signatures, so that one override
// serves both bases.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"

namespace trte {

class AbsCoreTask;
class AbsRunnable;
class AnyTaskOpPreCheck;
class BinarySemaphore;
class CoreTaskError;
class Mutex;
class TaskExecCard;
class Timeout;

// Optional arguments of a stop.
struct CoreTaskStopArgs {
    bool bCancel_ = false;
    std::shared_ptr<BinarySemaphore> semStop_ = nullptr;
    std::shared_ptr<AnyTaskOpPreCheck> tskOpPCheck_ = nullptr;
    std::shared_ptr<AbsCoreTask> curTask_ = nullptr;
};

class ICoreTask {
public:
    using TaskPtr = std::shared_ptr<AbsCoreTask>;
    using PreCheckPtr = std::shared_ptr<AnyTaskOpPreCheck>;

    ICoreTask() = default;
    virtual ~ICoreTask();

    // Text form: the text of _ToString().
    virtual std::string ToString() const { return _ToString().value_or(std::string()); }

    virtual bool isAborting() const { return false; }
    virtual std::optional<std::string> dtaskName() const { return std::nullopt; }
    virtual std::optional<ETaskState> dtaskStatusID() const { return std::nullopt; }
    virtual std::shared_ptr<CoreTaskError> taskError() const { return nullptr; }
    // The object the task's messages are sent through.
    virtual std::shared_ptr<AbsRunnable> sendOperator() const { return nullptr; }
    virtual bool _isInvalid() const { return true; }
    virtual bool _isFwThread() const { return false; }
    virtual bool _isAlive() const { return false; }
    // Whether the last callback result the runnable recorded is Abort; none
    // without runnable.
    virtual std::optional<bool> _hpKA() const { return false; }
    virtual bool _isAutoStartEnclHThrdEnabled() const { return false; }
    virtual std::shared_ptr<AbsFwProfile> _daprofile() const { return nullptr; }
    virtual std::shared_ptr<TaskExecCard> _xcard() const { return nullptr; }
    virtual std::shared_ptr<IXUnit> _dxUnit() const { return nullptr; }
    // Data mutex and state mutex; null after clean-up.
    virtual std::shared_ptr<Mutex> _tdMtx() const { return nullptr; }
    virtual std::shared_ptr<Mutex> _tstMtx() const { return nullptr; }
    // -1 until the first _IncEuRNumber; none once invalid.
    virtual std::optional<std::int64_t> _xrNumber() const { return -1; }
    // The task itself (an observer): code that serves runnables and tasks
    // alike reaches the task through it.
    virtual ICoreTask* _dTask() { return this; }
    virtual const ICoreTask* _dTask() const { return this; }
    virtual std::shared_ptr<IUTaskConn> _utConn() const { return nullptr; }
    virtual std::optional<std::string> _logPrefixCtr() const { return std::nullopt; }

    virtual ETaskXPhaseID _GetTaskXPhase() const { return ETaskXPhaseID::eNA; }
    virtual ETaskApiContextID _GetTaskApiContext() const { return ETaskApiContextID::eDontCare; }
    virtual ELcCompID _GetLcCompID() const { return ELcCompID::eMiscComp; }
    virtual std::optional<std::string> _ToString() const { return std::nullopt; }
    // The new run number; -1 and no change once invalid.
    virtual std::int64_t _IncEuRNumber() { return -1; }
    // Null: the task's own delegate.
    virtual void _PropagateLcDelegate(const std::shared_ptr<ILcDelegate>& /*lcDelegate_*/ = nullptr) {}
    virtual ETaskSelfCheckResultID _SelfCheckTask() { return ETaskSelfCheckResultID::eScrStop; }
    // The resulting status; eInitialized once invalid.
    virtual ETaskState _SetGetTaskStatus(ETaskState /*newSt_*/) { return ETaskState::eInitialized; }
    // The resulting status; none when the task has no status.
    virtual std::optional<ETaskState> _CheckSetTaskStatus(ETaskState /*newState_*/, bool /*bSetOnly_*/ = false) {
        return std::nullopt;
    }
    virtual bool _CheckNotifyLcFailure() { return false; }
    // The command the run continues with.
    virtual EExecutionCmdID _HandleXcp(const AnyXcp& /*xcp_*/, bool /*bCaughtByApiXtor_*/ = true) {
        return EExecutionCmdID::Abort();
    }

    // semStart_: null for a task that encloses an existing host thread, the
    // start hand-shake otherwise.
    virtual bool _StartTask(const std::shared_ptr<BinarySemaphore>& /*semStart_*/ = nullptr,
                            const PreCheckPtr& /*tskOpPCheck_*/ = nullptr, const TaskPtr& /*curTask_*/ = nullptr) {
        return false;
    }
    virtual bool _StopTask(const CoreTaskStopArgs& /*args_*/ = {}) { return false; }
    // timeout_: null (or infinite) waits without limit. bFailureEnds_: the
    // task's failure ends the wait, with false.
    virtual bool _JoinTask(const std::shared_ptr<Timeout>& /*timeout_*/ = nullptr,
                           const PreCheckPtr& /*tskOpPCheck_*/ = nullptr, const TaskPtr& /*curTask_*/ = nullptr,
                           bool /*bFailureEnds_*/ = false) {
        return false;
    }
};

}  // namespace trte
