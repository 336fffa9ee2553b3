#pragma once

// Framework root: the core task that runs the main service, and the root
// operations through which the life-cycle delegate starts it, waits for the
// start of the other framework services, hands shut-down actions on and
// stops it. At most one root is registered at a time. Construction, start
// and set-up finalisation run on the set-up thread; shut-down actions on the
// requesting thread; stop and clean-up on the thread that ends the framework.
// The root holds no lock of its own beyond a leaf guarding its two handles.

#include <cstdint>
#include <memory>
#include <optional>

#include "trte/rfw/fwssys/assys/ifs/iffwroot.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegate.hpp"

namespace trte {

class ILcMonitorView;
class SvcMain;

class FwRoot final : public CoreTask, public IFwRoot {
public:
    // Rights of the root: core task, die-exception target, error observer,
    // die-exception delegate target.
    static constexpr std::uint32_t kRightsMask = 0x801C;

    ~FwRoot() override;

    // Set-up thread. The registered root, or null with the failure recorded
    // as set-up failure and reported: FE_LCSF_010 a root is registered
    // (VFE_00079), FE_LCSF_011 no monitor (VFE_00080), FE_LCSF_012 the main
    // service refused the monitor, FE_LCSF_013 the profile is not valid,
    // FE_LCSF_014 the task part has no identity.
    [[nodiscard]] static std::shared_ptr<FwRoot> Create(const std::shared_ptr<ILcMonitorView>& lcMon_);
    // The life-cycle delegate's factory: both views of a new root, or an empty handle.
    [[nodiscard]] static FwRootHandle _MakeHandle(const std::shared_ptr<ILcMonitorView>& lcMon_);
    // Any thread. The registered root, or null.
    [[nodiscard]] static std::shared_ptr<FwRoot> _GetInstance();

    // Set-up thread. Starts the task; a refused start (VUE_00002) takes no
    // semaphore; otherwise semStart_ is waited for at most the start
    // hand-shake's limit. True when the task runs (else VUE_00003).
    bool _StartFwRoot(const std::shared_ptr<BinarySemaphore>& semStart_) override;
    // Stop request (not a cancel) with semStop_; VUE_00004 when refused. No wait here.
    bool _StopFwRoot(const std::shared_ptr<BinarySemaphore>& semStop_ = nullptr) override;
    // Set-up thread. Polls, once per run-phase period of the main service,
    // until its services were started; ends early when the main service
    // abandoned its ready-to-run handling or the task no longer runs, and at
    // most after the bound below. False with VFE_00081 (delegate not in
    // normal mode) or VUE_00005 (set-up not done).
    bool _FinalizeCustomSetup() override;
    // Requesting thread. The main service's answer; false without it.
    bool _ProcShutdownAction(ELcSDRequest sdAction_, std::optional<ELcCompID> failedCompID_ = std::nullopt,
                             const std::shared_ptr<FatalLog>& frcError_ = nullptr,
                             const std::shared_ptr<AbsCoreTask>& atask_ = nullptr) override;

    // Any thread. Null before a successful construction and after clean-up.
    std::shared_ptr<SvcMain> _mainService() const;
    std::shared_ptr<CoreTaskProfile> _rootProfile() const;

    // Bound of the finalisation poll: one start hand-shake limit for the root
    // and one for each created service.
    [[nodiscard]] std::int64_t _FinalizeLimitMS() const;

protected:
    // The registered root only: the registration is freed, then the task
    // part, the main service and the profile are cleaned up.
    void _CleanUp() override;

private:
    FwRoot();

    mutable HostMutex hm_;  // leaf: guards the two handles only
    std::shared_ptr<CoreTaskProfile> mp_ TRTE_GUARDED_BY(hm_);
    std::shared_ptr<SvcMain> mr_ TRTE_GUARDED_BY(hm_);
};

// Installs the framework root as the life-cycle delegate's root factory
// (unless one is installed) and the log-record delivery service as the
// life-cycle manager's source. Called by the life-cycle manager before it
// makes the process's delegate. Any thread.
void InstallFwRootHooks();

}  // namespace trte
