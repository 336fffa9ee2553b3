#pragma once

// The four operations through which the life-cycle delegate drives the
// framework root task: start, stop, finalisation of the custom set-up, and
// processing of a shut-down action. No object base of its own: the root task
// gets its base from its core task. Holds no state and takes no lock; every
// operation answers false until overridden.

#include <memory>
#include <optional>

#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"

namespace trte {

class AbsCoreTask;
class BinarySemaphore;
class FatalLog;

class IFwRoot {
public:
    IFwRoot() = default;
    virtual ~IFwRoot();

    // Starts the root task with semStart_ (null when the root encloses a host
    // thread) as the start hand-shake; true when the start succeeded and the
    // root is running. The implementation takes semStart_ only after a
    // successful start, and bounded (TakeWait): a refused start never waits,
    // and a time-out answers false, reported as VUE_00003.
    virtual bool _StartFwRoot(const std::shared_ptr<BinarySemaphore>& /*semStart_*/) { return false; }
    // semStop_: the stop hand-shake, or null.
    virtual bool _StopFwRoot(const std::shared_ptr<BinarySemaphore>& /*semStop_*/ = nullptr) { return false; }
    virtual bool _FinalizeCustomSetup() { return false; }
    virtual bool _ProcShutdownAction(ELcSDRequest /*sdAction_*/,
                                     std::optional<ELcCompID> /*failedCompID_*/ = std::nullopt,
                                     const std::shared_ptr<FatalLog>& /*frcError_*/ = nullptr,
                                     const std::shared_ptr<AbsCoreTask>& /*atask_*/ = nullptr) {
        return false;
    }
};

}  // namespace trte
