/*
 * Registers a factory for a framework root task whose callbacks do no work. InstallStandInRoot
 * hands the factory to LcDelegate; each call of it builds one StandInRoot around a StandInRootRbl
 * and returns it under both of its interfaces. _StartFwRoot then launches the task and waits for
 * its start signal, and _StopFwRoot passes the stop on to StopTask.
 */
#pragma once

// Framework start for the benchmarks that run through the front end: a
// stand-in framework root (started, runs until stopped, ends) while the run
// time has none of its own. Benchmark threads only.

#include <any>
#include <memory>
#include <optional>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/iffwroot.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegate.hpp"

namespace trte::benchfw {

class StandInRootRbl : public AbsRunnable {
public:
    explicit StandInRootRbl(RunnableArgs a_) : AbsRunnable(std::move(a_)) {}

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks c;
        // One stateless lambda serves all four callbacks; it ignores its arguments and answers
        // Continue, so neither the run cycle nor the ceasing step ends by its own answer.
        const auto ok = [](std::vector<std::any>&) -> std::any { return EExecutionCmdID::Continue(); };
        c.runExecutable = ok;
        c.prepareCeasing = ok;
        c.runCeaseIteration = ok;
        c.procFwcErrorHandlerCallback = ok;
        return c;
    }
};

class StandInRoot : public CoreTask, public IFwRoot {
public:
    static std::shared_ptr<StandInRoot> Make() {
        // Static because the task is given the table's address, which must not dangle once Make
        // returns.
        static const AbsFwProfile::AttrTable attrs{
            {CoreTaskProfile::_ATTR_KEY_TASK_RIGHTS(),
             ETaskRightFlag::eCoreTask | ETaskRightFlag::eErrorObserver | ETaskRightFlag::eDieXcpTarget |
                 ETaskRightFlag::eDieXcpDelegateTarget}};
        auto rbl = AbsRunnable::CreateRunnable<StandInRootRbl>(RunnableArgs{.rblType_ = ERblType::eFwRootRbl});
        // The constructor is private, which std::make_shared could not reach.
        std::shared_ptr<StandInRoot> t(new StandInRoot());
        t->_ConstructTask({.rbl_ = rbl, .tpAttrs_ = &attrs}, true);
        return t;
    }

    // Without a semaphore there is no handshake, and the answer is the running state right after
    // the start. With one, a signal within kStartHandShakeLimitMS is not enough: the task must
    // still be running afterwards.
    bool _StartFwRoot(const std::shared_ptr<BinarySemaphore>& semStart_) override {
        if (!StartTask(semStart_)) return false;
        if (!semStart_) return isRunning();
        const auto to = Timeout::CreateTimeoutMS(kStartHandShakeLimitMS);
        const bool ok = semStart_->TakeWait(to);
        if (to) to->CleanUp();
        return ok && isRunning();
    }
    bool _StopFwRoot(const std::shared_ptr<BinarySemaphore>& /*semStop_*/) override { return StopTask(); }
    bool _FinalizeCustomSetup() override { return true; }
    bool _ProcShutdownAction(ELcSDRequest, std::optional<ELcCompID>, const std::shared_ptr<FatalLog>&,
                             const std::shared_ptr<AbsCoreTask>&) override {
        return true;
    }

private:
    StandInRoot() = default;
};

inline void InstallStandInRoot() {
    LcDelegate::_SetFwRootFactory([](const std::shared_ptr<ILcMonitorView>&) {
        FwRootHandle h;
        auto r = StandInRoot::Make();
        // A task without an identity yields the empty handle; otherwise both members share
        // ownership of the same object.
        if (!r->taskIdentity()) return h;
        h.task = r;
        h.root = r;
        return h;
    });
}

}  // namespace trte::benchfw
