#pragma once

// Life-cycle delegate: the process's one access point of the components to
// the life cycle (operation mode, forwarded status queries, the calling task's
// information, start, set-up and join of the framework root, reports,
// shut-down requests and phases). Made by Create on the set-up thread; the
// life-cycle manager cleans it up with its pass. Every other member from any
// thread, as each says.
//
// Locks: the API lock (re-entrant, taken only through LockAPI_), the mode lock
// and the handle mutex (both leaves). Order: API lock, then the warden's lock,
// then the status's; mode lock before the monitor's API mutex. A failure
// report outside cease mode holds the API lock across the warden, the
// manager's callback and the root's shut-down action: neither may wait for a
// thread that reports through the delegate.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/iffwroot.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"

namespace trte {

class AbsCoreTask;
class IFwStartConfig;
class ITTMgr;
class IXTask;
class Mutex;
class TaskManager;

// The framework root as the delegate drives it: the task (tabled, joined,
// cleaned up) and its root operations; both views of one object.
struct FwRootHandle {
    std::shared_ptr<AbsCoreTask> task;
    std::shared_ptr<IFwRoot> root;
};

class LcDelegate final : public ILcDelegate, public std::enable_shared_from_this<LcDelegate> {
public:
    // Makes the framework root for the monitor; a handle without task is a
    // failed construction (the root records its own failure).
    using FwRootFactory = std::function<FwRootHandle(const std::shared_ptr<ILcMonitorView>& lcMon_)>;

    // Any thread. Installs the factory of the framework root (null: none, then
    // every construction fails at the root). The old one is released after the lock.
    static void _SetFwRootFactory(FwRootFactory fct_);
    // Any thread. Installs fct_ only while none is installed; true when it was.
    static bool _SetFwRootFactoryIfNone(FwRootFactory fct_);

    // Set-up thread. The registered delegate, or null when the construction
    // failed: the failure is in the process-wide failure record, nothing is
    // registered and the task manager holds no delegate. mainXT_ is not used.
    [[nodiscard]] static std::shared_ptr<LcDelegate> Create(std::optional<std::int64_t> ppass_, ELcScope lcScope_,
                                                            std::shared_ptr<ILcWarden> lcWarden_,
                                                            std::shared_ptr<ILcMonitorView> lcMon_,
                                                            std::shared_ptr<const IFwStartConfig> startupCfg_,
                                                            std::shared_ptr<IXTask> mainXT_ = nullptr);

    LcDelegate(CtorKey key_, std::optional<std::int64_t> ppass_);
    ~LcDelegate() override;
    LcDelegate(const LcDelegate&) = delete;
    LcDelegate& operator=(const LcDelegate&) = delete;

    // --- operation mode: any thread ---
    std::optional<bool> _PxyIsLcDelegateModeNormal() const override;
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override;
    std::optional<bool> _PxyIsLcMonShutdownEnabled() const override;
    // Latches cease mode at the first query after the monitor enabled
    // coordinated shut-down, until pre-shut-down.
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override;

    // --- root information, task manager, forwarded queries: any thread ---
    std::optional<bool> _PxyIsLcDelegateInfoAvailable() const override;
    std::optional<bool> _PxyIsLcOperable() const override;
    std::optional<bool> _PxyIsLcCoreOperable() const override;
    std::optional<bool> _PxyIsMainXTaskStarted() const override;
    std::optional<bool> _PxyIsMainXTaskStopped() const override;
    std::optional<bool> _PxyIsMainXTaskFailed() const override;
    std::optional<bool> _PxyIsTaskMngrAvailable() const override;
    std::optional<bool> _PxyIsTaskMngrFailed() const override;
    std::optional<bool> _PxyHasLcAnyFailureState() const override;
    std::optional<bool> _PxyHasLcCompAnyFailureState(ELcCompID lcCID_, const LcTask& atask_ = nullptr) const override;
    // The calling task's record and the root's (the calling thread is
    // enclosed when foreign), or null. The caller cleans the record up.
    std::shared_ptr<ProxyInfo> _PxyGetCurProxyInfo() override;
    std::shared_ptr<TaskManager> _PxyGetTaskMngr() override;
    std::shared_ptr<ITTMgr> _PxyGetTTaskMngr() override;
    LcFailureViewPtr _PxyGetLcFailureView() const override;
    LcFailureViewPtr _PxyGetLcCompFrcView(ELcCompID lcCID_, const LcTask& atask_ = nullptr) const override;

    // --- reports: the reporting thread ---
    std::optional<bool> _PxySetLcOperationalState(ELcCompID lcCID_, bool bStartStopFlag_,
                                                  const LcTask& atask_) override;
    // Outside cease mode holds the API lock until the manager's reply has
    // been processed or declined; returns with it released.
    void _PxyNotifyLcFailure(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                             const LcTask& atask_ = nullptr) override;

    // --- framework root: set-up thread ---
    // Starts the root and switches to normal mode; false with a failure recorded.
    [[nodiscard]] bool _PxyStartFwRoot();
    // The root's answer whether the custom set-up completed.
    [[nodiscard]] bool _PxyFinalizeSetup();
    // Thread that ends the framework. Withdraws the delegate from the task
    // manager, stops the root, settles the final status of the main task and
    // the root, joins the root (bounded) and stops the other tasks: the UIDs
    // the task manager stopped; empty once cleaned up.
    std::vector<std::int64_t> _PxyJoinFwRoot(std::optional<std::int64_t> mainXtUID_ = std::nullopt);

    // --- shut-down requests and phases: the manager's dispatching thread ---
    // bPrvRequestReply_: the reply to this thread's own failure report, which
    // hands its held API lock over. True only when handed to the root and the
    // root answered true.
    bool _PxyOnProcSDRequest(ELcSDRequest sdRequest_, std::optional<ELcCompID> failedCompID_ = std::nullopt,
                             const std::shared_ptr<FatalLog>& frcError_ = nullptr, const LcTask& atask_ = nullptr,
                             bool bPrvRequestReply_ = false);
    // Whether the request moves the monitor's phase forward.
    [[nodiscard]] bool _PxyCheckSDRequest(ELcSDRequest sdRequest_);
    // Records an accepted request as the monitor's phase and moves the mode
    // forward to pre-shut-down or shut-down. bEnableCsds_: enables the
    // monitor's coordinated shut-down first, in the same step under the API
    // lock, so that a request let through by the enabling meets the new mode.
    void _PxyCheckSetCurSDPhase(ELcSDRequest sdRequest_, std::optional<ELcCompID> failedCompID_ = std::nullopt,
                                bool bEnableCsds_ = false);

    // Any thread; no lock.
    [[nodiscard]] bool _isInvalid() const { return !bLa_.load(); }

protected:
    // Empty while unavailable; reads the warden's status under the warden lock.
    std::optional<std::string> _ToString() const override;
    void _CleanUpByOwnerRequest() override;

private:
    struct Handles_ {
        std::shared_ptr<ILcWarden> g;         // warden
        std::shared_ptr<TaskManager> tmf;     // front end of the task manager
        std::shared_ptr<ITTMgr> tm;           // task-side view of the same object
        FwRootHandle m;                       // framework root
        std::shared_ptr<TaskInfo> mi;         // the root's record
        std::shared_ptr<Mutex> me;            // the root record's error-impact sync mutex
        std::shared_ptr<ILcMonitorView> mni;  // monitor
        std::optional<ELcScope> s;            // life-cycle scope
    };
    bool Construct_(ELcScope lcScope_, const std::shared_ptr<ILcWarden>& lcWarden_,
                    const std::shared_ptr<ILcMonitorView>& lcMon_,
                    const std::shared_ptr<const IFwStartConfig>& startupCfg_);
    // The root and its record, or both null (failures recorded).
    std::pair<FwRootHandle, std::shared_ptr<TaskInfo>> CreateRoot_(const std::shared_ptr<ITTMgr>& tm_,
                                                                   const std::shared_ptr<ILcMonitorView>& lcMon_);
    void SelfCleanUp_();

    Handles_ H_() const;
    template <class T>
    T Field_(T Handles_::*f_) const {
        HostLock lk(mh_);
        return h_.*f_;
    }
    bool isUnavailable_() const;
    // Nothing while invalid or for none; takes the API lock for true, gives it
    // for false (refused by a non-holder). id_ names the call site.
    void LockAPI_(std::optional<bool> bLock_, int id_);
    // Forward only: a flag at or below the current mode changes nothing.
    void UpdateLcOpBM_(ELcOpModeBitFlag eOpMode_);
    // The mode's normal, pre-shut-down and shut-down bits; none while no mode
    // is present or when the bits disagree (reported).
    struct Decoded_ {
        std::optional<bool> n, p, s;
    };
    Decoded_ DecodeCurOpBM_() const;
    static ELcOpModeBitFlag ShutdownModeFlag_(ELcSDRequest sdReq_);
    // The phase check under the caller's hold of the API lock. bBack: a
    // request behind the phase while coordinated shut-down is enabled, to be
    // reported once the lock is given back.
    struct SDCheck_ {
        bool bAccepted = true;
        bool bBack = false;
    };
    static SDCheck_ CheckSDRequest_(ELcSDRequest sdRequest_, const std::shared_ptr<ILcMonitorView>& mon_);

    std::atomic<bool> bLa_{false};  // the API lock is present: the delegate is valid
    mutable lockresb::HostRLock la_;  // API lock; lives as long as the object
    mutable HostMutex lm_;          // mode lock
    bool bLm_ TRTE_GUARDED_BY(lm_) = false;  // the mode is present
    ELcOpModeBitFlag mm_ TRTE_GUARDED_BY(lm_) = ELcOpModeBitFlag::ebfIdle;
    mutable ELcOperationModeID mid_ TRTE_GUARDED_BY(lm_) = ELcOperationModeID::eIdle;
    // Mirror of bLm_ and mid_, stored under lm_ at each change and read without
    // it: a change count above the mode (kNoMode while bLm_ is false), so
    // that an unchanged word means nothing changed between two reads.
    mutable std::atomic<std::uint64_t> mw_{0};
    // Stores mw_ after a change of bLm_ or mid_.
    void PublishMode_() const TRTE_REQUIRES(lm_);
    // The monitor of h_.mni, set once before bLa_ turns true and kept until
    // destruction: a reader that saw the delegate valid uses it without a lock
    // and never meets a freed monitor, also across the clean-up.
    std::shared_ptr<ILcMonitorView> mon_;
    // Mirrors of the normal and shut-down bits, written under lm_, read without it.
    std::atomic<bool> bNormal_{false};
    std::atomic<bool> bShutdown_{false};
    mutable HostMutex mh_;  // leaf: the handles
    Handles_ h_ TRTE_GUARDED_BY(mh_);
};

}  // namespace trte
