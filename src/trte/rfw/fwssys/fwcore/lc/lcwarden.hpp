// Life-cycle warden: the process's one warden. Owns the life-cycle status,
// runs the warden thread (the manager's set-up with the start hand-shake, then
// the loop with the alive check and the coordinated shut-down driver) and
// answers the status queries and transitions for every component. Made by
// Create on the manager's thread; queries and transitions from any thread.
// Lock order: warden lock, then the status's lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/tiflcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcceasec.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcstatus.hpp"

namespace trte {

// The manager's set-up arguments and result, as the warden reads them.
class ILcMngrSetupRunner {
public:
    virtual ~ILcMngrSetupRunner() = default;
    virtual std::optional<std::int64_t> _p() const = 0;
    virtual std::vector<std::string> _a() const = 0;
    virtual std::shared_ptr<IXTask> _m() const = 0;
    // Warden thread.
    virtual void _SetSetupResult(bool bS_) = 0;
    virtual bool isLcMngrSetupRunnerSucceeded() const = 0;
    virtual void CleanUp() = 0;
};

class LcWarden : public ILcWarden, public std::enable_shared_from_this<LcWarden> {
public:
    enum class ELcWardenState : std::int8_t {
        eFailed = -1,
        eInitialized = 0,
        ePendingRun = 1,
        eRunning = 2,
        ePendingStop = 3,
        eDone = 4,
    };

    // The warden's view of the monitor's progress. Warden thread only.
    class LcMonData {
    public:
        explicit LcMonData(std::optional<std::int64_t> lcMonAACThreshold_) : trsh_(lcMonAACThreshold_) {}
        bool isAliveAlarmOn() const { return aac_ && trsh_ && *aac_ > *trsh_; }
        std::optional<bool> isShutdownEnabled() const { return bS_; }
        void isShutdownEnabled(std::optional<bool> v_) { bS_ = v_; }
        std::optional<std::int64_t> aliveAlarmCounter() const { return aac_; }
        void aliveAlarmCounter(std::optional<std::int64_t> v_) { aac_ = v_; }
        std::optional<std::int64_t> aliveCounter() const { return ac_; }
        void aliveCounter(std::optional<std::int64_t> v_) { ac_ = v_; }
        // The shut-down phase of the request.
        std::optional<ELcSDRequest> _hpDivAB() const { return csdph_; }
        void _Update(std::optional<bool> bSDEnabled_, std::optional<ELcSDRequest> curSDPh_,
                     std::optional<std::int64_t> aliveCtr_);
        void CleanUp();

    private:
        std::optional<std::int64_t> trsh_;
        std::optional<bool> bS_;
        std::optional<std::int64_t> aac_;
        std::optional<std::int64_t> ac_;
        std::optional<ELcSDRequest> csdph_;
    };

    using StepSleep = void (*)(std::int64_t ms_);

    static constexpr std::int64_t kDEFAULT_RUN_CYCLE_LOOP_TIMESPAN_MS = 20;
    static constexpr std::int64_t kLC_MON_ALIVE_ALARM_COUNTER_THRESHOLD = 20;

    // The new warden, or null when refused before construction (another
    // warden registered: FE_LCSF_039; no manager: FE_LCSF_040). A status that
    // is not idle or a failure already recorded gives an invalid, unregistered
    // warden (FE_LCSF_041 while error free).
    [[nodiscard]] static std::shared_ptr<LcWarden> Create(std::optional<std::int64_t> ppass_,
                                                          const std::shared_ptr<TILcManager>& lcMngrTIF_);
    LcWarden(CtorKey key_, std::optional<std::int64_t> ppass_, std::weak_ptr<TILcManager> lcMngrTIF_);
    ~LcWarden() override;

    // Any thread.
    std::shared_ptr<ILcStatus> _GGetLcStatus(bool bBypassApiLock_ = false) override;
    std::optional<bool> _GSetLcOperationalState(ELcCompID lcCID_, bool bStartStopFlag_,
                                                const LcTask& atask_ = nullptr) override;
    std::optional<bool> _GSetLcFailure(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                                       const LcTask& atask_ = nullptr, bool bSkipReply_ = false,
                                       bool bInternalCall_ = false) override;

    // Any thread; the status's answer under the warden lock.
    bool isLcOperable() const override;
    bool isLcCoreOperable() const override;
    bool isLcStarted() const override;
    bool isTaskManagerStarted() const override;
    bool isFwRootStarted() const override;
    bool isMainXTaskStarted() const override;
    bool isLcStopped() const override;
    bool isTaskManagerStopped() const override;
    bool isFwRootStopped() const override;
    bool isMainXTaskStopped() const override;
    bool isLcFailed() const override;
    bool isTaskManagerFailed() const override;
    bool isFwCompFailed() const override;
    bool isFwRootFailed() const override;
    bool isXTaskFailed() const override;
    bool isMainXTaskFailed() const override;
    bool isMiscCompFailed() const override;
    bool hasLcAnyFailureState() const override;
    LcFailureViewPtr lcFailureView() const override;
    bool HasLcCompFRC(ELcCompID lcCID_, const LcTask& atask_ = nullptr) const override;
    LcFailureViewPtr GetLcCompFrcView(ELcCompID lcCID_, const LcTask& atask_ = nullptr) const override;

    // Any thread; no lock.
    bool _isGRunning() const;
    bool _isInvalid() const { return !bValid_.load(); }
    ELcWardenState _state() const { return mst_.load(); }

    // Set-up (warden thread). A monitor that is null or invalid is ignored.
    void _GSetLcMonitorImpl(const std::shared_ptr<LcMonitorImpl>& lcMonitorImpl_);
    // The same through the monitor's views (doubles).
    void _GSetLcMonitorView(std::shared_ptr<ILcMonitorView> lcMon_, std::shared_ptr<ILcCoordinatedGateMarker> gates_);
    // Above 0, else VFE_00347 and kept.
    void _GUpdateRunCycleLoopTimespanMS(std::int64_t rclTSMS_);

    // Creating thread. False: refused (reported), or a failure recorded
    // already, or no thread could start; nothing is given then. True: the
    // thread runs and gives semStartStop_ once at the end of its set-up run.
    [[nodiscard]] bool _GStart(std::shared_ptr<lockresb::HostSemaphore> semStartStop_,
                               std::shared_ptr<ILcMngrSetupRunner> lcMngrSetupRunner_);
    // Any thread. While running and no hand-shake is pending: the thread ends
    // at its next check and gives semStartStop_ once.
    void _GStop(std::shared_ptr<lockresb::HostSemaphore> semStartStop_);
    // Any thread but the warden thread. Waits until a started thread ended.
    void _GJoin();
    // The same, at most span_; true when nothing is left to wait for.
    [[nodiscard]] bool _GJoinFor(std::chrono::milliseconds span_);

    // Any thread. Replaces the loop's and gate wait's pause (null: sleep).
    static void _SetStepSleepForTests(StepSleep fn_);

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUpByOwnerRequest() override;

private:
    struct Mon_ {
        std::shared_ptr<ILcMonitorView> v;            // monitor
        std::shared_ptr<ILcCoordinatedGateMarker> g;  // its gate marker
    };
    void Body_();
    bool SetupRun_();
    void Loop_();
    void AliveCheck_(const Mon_& mon_);
    // A framework task whose thread ended while the task still runs: its
    // failure recorded, true. False when every such thread lives.
    bool FwThreadCheck_(const Mon_& mon_);
    // The framework root's failure: the warden drives the shut-down.
    void RootFailure_(const Mon_& mon_, const std::shared_ptr<FatalLog>& e);
    void Driver_(const Mon_& mon_);
    // False when the main runnable's counter stalled past the bound (the
    // failure recorded); true when the gate opened or the shut-down stopped.
    [[nodiscard]] bool GateWait_(const Mon_& mon_, bool bPendingShutdownGate_);
    void GiveSem_();
    Mon_ Monitor_() const;
    std::shared_ptr<TILcManager> Mngr_() const { return mi_.lock(); }
    static void Sleep_(std::int64_t ms_);
    // Warden thread. The loop's and the gate wait's pause: ends early on a
    // change of the monitor's shut-down state after seen_ (test pauses: Sleep_).
    static void Pause_(const Mon_& mon_, std::uint64_t seen_, std::int64_t ms_);
    template <class F>
    auto Query_(F q_, decltype(q_(std::declval<const LcStatus&>())) none_) const;
    // Stores bAnyFailed_ from stq_; l_ held.
    void MirrorFailed_();
    // Runs MirrorFailed_ when a transition under l_ returns or throws.
    struct MirrorOnExit_ {
        LcWarden& w;
        ~MirrorOnExit_() { w.MirrorFailed_(); }
    };

    std::atomic<bool> bValid_{false};
    std::atomic<ELcWardenState> mst_{ELcWardenState::eInitialized};     // the warden's state
    std::atomic<std::int64_t> f_{kDEFAULT_RUN_CYCLE_LOOP_TIMESPAN_MS};  // the loop's cycle, ms
    const std::weak_ptr<TILcManager> mi_;  // the manager, not owned
    mutable std::recursive_mutex l_;       // the warden lock
    SharedSlot<LcStatus> st_;              // owned; read under l_ unless bypassed
    // st_'s value, for the queries under l_: st_ lets it go only under l_.
    const LcStatus* stq_ = nullptr;  // guarded by l_
    // stq_'s any-failure answer, stored under l_ after each change of it or of
    // its mask (which changes only under l_); read without the lock.
    std::atomic<bool> bAnyFailed_{false};
    mutable HostMutex mf_;                 // the small lock of the thread fields
    PyThreadPtr h_ TRTE_GUARDED_BY(mf_);
    std::shared_ptr<lockresb::HostSemaphore> s_ TRTE_GUARDED_BY(mf_);
    std::shared_ptr<ILcMngrSetupRunner> msr_ TRTE_GUARDED_BY(mf_);
    Mon_ m_ TRTE_GUARDED_BY(mf_);
    // Warden thread only.
    LcMonData md_{kLC_MON_ALIVE_ALARM_COUNTER_THRESHOLD};
    std::optional<std::int64_t> mo_;  // minimum offset, this warden's
    std::chrono::steady_clock::time_point stallSince_{};  // the root's counter last seen to advance
    std::vector<std::shared_ptr<LcTLB>> lost_;  // framework tasks whose lost thread is recorded
};

template <>
struct FwEnumTraits<LcWarden::ELcWardenState> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(LcWarden::ELcWardenState, eFailed),
        TRTE_FWENUM_MEMBER(LcWarden::ELcWardenState, eInitialized),
        TRTE_FWENUM_MEMBER(LcWarden::ELcWardenState, ePendingRun),
        TRTE_FWENUM_MEMBER(LcWarden::ELcWardenState, eRunning),
        TRTE_FWENUM_MEMBER(LcWarden::ELcWardenState, ePendingStop),
        TRTE_FWENUM_MEMBER(LcWarden::ELcWardenState, eDone),
    };
};
static_assert(fwenum::HasUniqueValues<LcWarden::ELcWardenState>());

}  // namespace trte
