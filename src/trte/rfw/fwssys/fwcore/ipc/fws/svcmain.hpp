#pragma once

// Main service: the runnable of the framework root task. Built with the
// life-cycle monitor on the set-up thread; starts the other services when
// its task becomes ready to run, updates the monitor each run cycle, drives
// the cease gates when the monitor hands them over, and reports the fatal
// errors of other tasks it observes as life-cycle failures. Callbacks run on
// the root task's thread; a shut-down action arrives on the thread that
// raised the request. The stored foreign fatal errors sit under the
// runnable's data mutex; nothing asks or tells the life cycle while it is
// held.

#include <any>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "trte/rfw/fwssys/fwcore/ipc/fws/svcmainbase.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"

namespace trte {

class AbsCoreTask;
class FatalLog;
class ILcMonitorView;
class TlbSummary;

class SvcMain : public SvcMainBase {
protected:
    struct CtorKey_ {
        explicit CtorKey_() = default;
    };

public:
    // Step of the ready-to-run wait for the delegate's normal mode, ms; a
    // step ends early when the mode or the monitor's shut-down state changes.
    static constexpr std::int64_t kReadyToRunPollMS = 20;

    explicit SvcMain(CtorKey_ key_);
    ~SvcMain() override;

    // Set-up thread. A main service (M: SvcMain or a class derived from it,
    // built from CtorKey_ and a_) or null: a null, invalid or dummy monitor
    // (VFE_00066, no service created), or a failed base (VFE_00069).
    template <class M = SvcMain, class... A>
    requires std::derived_from<M, SvcMain>
    [[nodiscard]] static std::shared_ptr<M> Create(const std::shared_ptr<ILcMonitorView>& lcMon_, A&&... a_) {
        if (!IsUsableMonitor_(lcMon_)) return nullptr;
        auto s = AbsFwService::CreateFwService<M>(CtorKey_{}, std::forward<A>(a_)...);
        if (!s || s->_isInvalid()) {
            ReportBaseFailure_();
            if (s) s->CleanUp();
            return nullptr;
        }
        static_cast<SvcMain&>(*s).Init_(lcMon_);
        return s;
    }

    // Tests: a hook run at the start of every run cycle, on the root task's
    // thread, after the cycle's mode check; null removes it. Any thread.
    using RunCycleHook = void (*)();
    static void _SetRunCycleHookForTests(RunCycleHook fn_);
    // Tests: a hook run when the error processing hands the root observed
    // foreign fatal errors, before they are processed, on the root task's
    // thread; null removes it. Any thread.
    static void _SetForeignErrorsHookForTests(RunCycleHook fn_);

    // Any thread. The monitor; null after clean-up.
    std::shared_ptr<ILcMonitorView> _lcMonitorImpl() const;
    // Any thread. Whether the ready-to-run handling ended without starting
    // the services (coordinated shut-down enabled or life cycle inoperable).
    bool _isReadyToRunAbandoned() const { return bRtrEnded_.load(); }

    // --- error handler hooks (any thread; the data mutex is taken inside) ---
    std::shared_ptr<FFEList> _GetStoredFFEsList() override;
    void _UpdateSFFEsPS() override;

    // Thread of the shut-down request. False when invalid; otherwise whether
    // the service is not aborting, its error processing did not abort and
    // the command of its state is no abort.
    bool _OnProcShutdownAction(ELcSDRequest sdAction_, std::optional<ELcCompID> failedCompID_ = std::nullopt,
                               const std::shared_ptr<FatalLog>& frcError_ = nullptr,
                               const std::shared_ptr<AbsCoreTask>& atask_ = nullptr);

    // --- callbacks; root task's thread (the error-handler callback: the
    // thread processing the errors). None is an abort. ---
    std::optional<bool> _RunExecutable();
    std::optional<bool> _OnRunProgressNotification(const std::any& eRunProgressID_);
    std::optional<bool> _ProcessInternalMsg(const std::shared_ptr<FwInvocable>& callback_);
    std::optional<bool> _ProcessExternalMsg(const std::shared_ptr<FwInvocable>& callback_);
    void _PrepareCeasing();
    void _RunCeaseIteration() {}
    EExecutionCmdID _ProcFwcErrorHandlerCallback(EPcErrorHandlerCBID cbID_, const std::shared_ptr<ErrLog>& curFE_ = nullptr,
                                                 const std::optional<FFEList>& lstFFE_ = std::nullopt);

protected:
    RblApiCallbacks _GetApiCallbacks() const override;
    void _CleanUp() override;

private:
    // A failure report made after the data mutex is released.
    struct Notice_ {
        ELcCompID cid;
        std::shared_ptr<FatalLog> fe;
        std::shared_ptr<AbsCoreTask> task;
    };

    static bool IsUsableMonitor_(const std::shared_ptr<ILcMonitorView>& lcMon_);
    static void ReportBaseFailure_();
    // Whether the coordinated shut-down is enabled, or, after a failure the
    // root's shut-down is managed for, is enabled within the bound of the
    // failure's stop of the tasks that comes first; the wait counts as run
    // cycles. Root task's thread; no lock held.
    bool AwaitCsdsAfterFailure_(const std::shared_ptr<ILcMonitorView>& mon_);
    void Init_(const std::shared_ptr<ILcMonitorView>& lcMon_);
    std::shared_ptr<TlbSummary> Summary_() const;
    EExecutionCmdID StateCmd_() const;
    void ActivateByMRIfIdle_(const std::shared_ptr<ILcMonitorView>& mon_) const;
    EExecutionCmdID CheckProcessingFeasibility_(std::optional<EPcErrorHandlerCBID> cbID_ = std::nullopt,
                                                const std::shared_ptr<ErrLog>& curFE_ = nullptr);
    void NotifyLcFailure_(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                          const std::shared_ptr<AbsCoreTask>& atask_);
    Notice_ ImplErrorNotice_(EFwErrorCode errCode_) const;
    EExecutionCmdID ProcFFErrors_(const std::optional<FFEList>& lstFFErrors_ = std::nullopt,
                                  bool bOnErrHdlrCallback_ = false, bool bIgnoreFeasibility_ = false);
    // Caller holds the data mutex.
    void UpdateStoredLocked_();
    std::optional<FFEList> CollectLocked_();

    std::shared_ptr<FFEList> p_;  // stored foreign fatal errors; guarded by the data mutex
    mutable HostMutex hm_;        // leaf: guards the two handles below only
    std::shared_ptr<TlbSummary> s_ TRTE_GUARDED_BY(hm_);
    std::shared_ptr<ILcMonitorView> mi_ TRTE_GUARDED_BY(hm_);
    std::atomic<bool> bRtrEnded_{false};
};

}  // namespace trte
