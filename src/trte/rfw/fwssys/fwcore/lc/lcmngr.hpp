#pragma once

// Life-cycle manager: the one object per process that takes the framework
// from a start request through its set-up (on the warden thread) into the
// run-time phase; the framework side of the gate connector and the warden's
// view of the manager. The start entry (_CreateStartupPolicy, _CreateLcMngr)
// runs on the application's thread, one start at a time; the set-up runs on
// the warden thread; accessors may be read from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/tiflcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcwarden.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconn.hpp"

namespace trte {

class FwStartConfig;
class FwStartPolicy;
class HCLZ;  // the run-state register (lcres.hpp)
class ILogRDService;
class ITTMgr;
class IMainXTask;
class IXProcessAgent;
class KpiLogBook;
class LcDepManager;
class LcMonitorImpl;
class LcXStatusHistory;

namespace lockresb {
class HostSemaphore;
}

// What the manager drives of the life-cycle delegate. Set-up thread unless
// said otherwise.
class ILcMngrDelegate {
public:
    virtual ~ILcMngrDelegate() = default;
    // Starts the framework root and waits for its start.
    [[nodiscard]] virtual bool _PxyStartFwRoot() = 0;
    // Waits for the application's custom set-up.
    [[nodiscard]] virtual bool _PxyFinalizeSetup() = 0;
    // Any thread. Whether the delegate holds the task manager.
    [[nodiscard]] virtual bool _PxyHasTaskMngr() = 0;
    virtual void CleanUpByOwnerRequest(std::optional<std::int64_t> ppass_) = 0;
    // Any thread. Operation modes.
    [[nodiscard]] virtual bool _PxyIsLcDelegateModeNormal() = 0;
    [[nodiscard]] virtual bool _PxyIsLcDelegateModeShutdown() = 0;
    // Any thread. The life-cycle delegate whose modes these are, for an address
    // compare; it lives as long as this object. Null when there is none.
    [[nodiscard]] virtual const ILcDelegate* _PxyLcDelegate() const { return nullptr; }
    // Shut-down requests and phases.
    virtual bool _PxyOnProcSDRequest(ELcSDRequest sdRequest_, std::optional<ELcCompID> failedCompID_ = std::nullopt,
                                     const std::shared_ptr<FatalLog>& frcError_ = nullptr,
                                     const LcTask& atask_ = nullptr, bool bPrvRequestReply_ = false) = 0;
    [[nodiscard]] virtual bool _PxyCheckSDRequest(ELcSDRequest sdRequest_) = 0;
    // bEnableCsds_: enables the monitor's coordinated shut-down first, in one
    // step with the setting, which a concurrent request waits for.
    virtual void _PxyCheckSetCurSDPhase(ELcSDRequest sdRequest_, std::optional<ELcCompID> failedCompID_ = std::nullopt,
                                        bool bEnableCsds_ = false) = 0;
    // Joins the framework root and stops the other tasks: the UIDs of the
    // tasks stopped, left to the caller to join.
    virtual std::vector<std::int64_t> _PxyJoinFwRoot(std::optional<std::int64_t> mainXtUID_ = std::nullopt) = 0;
};

// The process-manager service as the manager asks it. Any thread.
class ILcProcMngrView {
public:
    virtual ~ILcProcMngrView() = default;
    [[nodiscard]] virtual bool isRunning() const = 0;
    // The agents of the joinable children (those of lstPIDs_ when given),
    // each once; none while the service refuses.
    [[nodiscard]] virtual std::optional<std::vector<std::shared_ptr<IXProcessAgent>>> _GetJoinableList(
        const std::optional<std::vector<std::int64_t>>& lstPIDs_) = 0;
};

// The arguments of the delegate's construction.
struct LcDelegateArgs {
    std::optional<std::int64_t> ppass_;
    ELcScope lcScope_;
    std::shared_ptr<LcWarden> lcWarden_;
    std::shared_ptr<LcMonitorImpl> lcMon_;
    std::shared_ptr<FwStartConfig> startupCfg_;
};

class LcManager final : public FwGateConnector, public TILcManager {
public:
    // What a successful start hands back.
    class FwApiReturnRecord {
    public:
        FwApiReturnRecord(std::shared_ptr<IXTask> mainXT_, std::shared_ptr<lockresb::HostSemaphore> syncSem_)
            : m_(std::move(mainXT_)), s_(std::move(syncSem_)) {}
        [[nodiscard]] const std::shared_ptr<IXTask>& mainXTask() const { return m_; }
        [[nodiscard]] const std::shared_ptr<lockresb::HostSemaphore>& syncSem() const { return s_; }

    private:
        std::shared_ptr<IXTask> m_;
        std::shared_ptr<lockresb::HostSemaphore> s_;
    };

    // Set-up arguments and result between the creating and the warden
    // thread. The start semaphore orders the accesses: the creator writes
    // before the start, the warden writes the result before its give, the
    // creator reads it after its take.
    class LcMngrSetupRunner final : public AbsSlotsObject, public ILcMngrSetupRunner {
    public:
        LcMngrSetupRunner(std::optional<std::int64_t> ppass_, std::vector<std::string> startOptions_,
                          std::shared_ptr<IXTask> mainXT_ = nullptr);
        // The owner's pass.
        std::optional<std::int64_t> _p() const override;
        // The start options; none once cleaned up.
        std::vector<std::string> _a() const override;
        // The main application task, or null.
        std::shared_ptr<IXTask> _m() const override;
        // Warden thread. The set-up's result; ignored once cleaned up.
        void _SetSetupResult(bool bS_) override;
        // None once cleaned up.
        std::optional<bool> isSucceeded() const;
        bool isLcMngrSetupRunnerSucceeded() const override { return isSucceeded().value_or(false); }
        void CleanUp() override { AbsSlotsObject::CleanUp(); }

    protected:
        void _CleanUp() override;

    private:
        mutable HostMutex m_;
        std::optional<std::vector<std::string>> a_ TRTE_GUARDED_BY(m_);
        std::shared_ptr<IXTask> mx_ TRTE_GUARDED_BY(m_);
        std::optional<std::int64_t> p_ TRTE_GUARDED_BY(m_);
        std::optional<bool> bS_ TRTE_GUARDED_BY(m_);
    };

    // Stop and join requests; the first of each kind stays. Tested and set
    // under the manager's stop and join lock; readable from any thread.
    class LcSDHelper final : public AbsSlotsObject {
    public:
        [[nodiscard]] bool _isStopRequestSubmitted() const;
        [[nodiscard]] bool _isInternalStopRequestSubmitted() const;
        [[nodiscard]] bool _isJoinRequestSubmitted() const;
        void _SetStopRequest(bool bInternal_ = false);
        // True when this call recorded the join request: none was recorded
        // before and the record was not cleaned up (a join of the run may
        // have ended it meanwhile). One step, so that one join claims it.
        bool _SetJoinRequest(bool bInternal_ = false);

    protected:
        void _CleanUp() override;

    private:
        static constexpr int kInvalid = 2;
        static bool Set_(std::atomic<int>& slot_, bool bInternal_);
        std::atomic<int> iJR_{0};  // 0 none, 1 user, -1 internal; kInvalid once cleaned up
        std::atomic<int> iSR_{0};  // the same for stop requests
    };

    // Outcome of the start hand-shake.
    enum class EHandShake { eNotStarted, eNotRunning, eRunning };

    // Makes the delegate (null: it could not be made); none installed: the
    // life-cycle delegate of the process.
    using DelegateFactory = std::function<std::shared_ptr<ILcMngrDelegate>(const LcDelegateArgs& args_)>;
    // The log-record delivery service, enabling its process-manager mode on
    // request; null when there is none. Installed by the service's module.
    using LogRDServiceSource = std::function<std::shared_ptr<ILogRDService>(bool bEnablePM_)>;
    using TaskMngrSource = std::function<std::shared_ptr<ITTMgr>()>;
    using ProcMngrSource = std::function<std::shared_ptr<ILcProcMngrView>()>;

    // Any thread; the old value is released after the lock.
    static void _SetDelegateFactory(DelegateFactory fct_);
    static void _SetLogRDServiceSource(LogRDServiceSource src_);
    // Tests only, while no start runs: the task manager's source (null: the
    // front end) and the configured target scope as a raw value (none: the
    // life-cycle configuration's).
    static void _SetTaskMngrSourceForTests(TaskMngrSource src_);
    // Any thread. Snapshot: the tasks a stop left running that are not yet
    // cleaned up (each is, once its host thread has ended and was joined).
    [[nodiscard]] static std::size_t _leftRunningHeld();
    // Tests only: the process manager's source (null: the registered service).
    static void _SetProcMngrSourceForTests(ProcMngrSource src_);
    static void _SetTargetScopeForTests(std::optional<std::int32_t> rawScope_);

    // Application's thread, the first step of a start: drops what the earlier
    // life cycle left (its record, status and printed result), then the
    // start-up policy owned by ppass_, with the text database and the start-up
    // KPI book ready; null on failure (recorded and the life-cycle result
    // printed).
    [[nodiscard]] static std::shared_ptr<FwStartPolicy> _CreateStartupPolicy(std::optional<std::int64_t> ppass_);
    // Application's thread. Creates the manager and runs the set-up on the
    // warden thread; none on failure (recorded, printed, and the framework
    // taken down again). A second start while one runs or a manager exists
    // answers none at once.
    [[nodiscard]] static std::optional<FwApiReturnRecord> _CreateLcMngr(
        const std::shared_ptr<FwStartPolicy>& startupPolicy_, const std::vector<std::string>& startOptions_);

    // Made by Create. A refused manager is cleaned up already; the failure is
    // in the failure record.
    LcManager(CtorKey key_, std::optional<std::int64_t> ppass_);
    ~LcManager() override;
    [[nodiscard]] static std::shared_ptr<LcManager> Create(std::optional<std::int64_t> ppass_,
                                                           const std::shared_ptr<FwStartPolicy>& suPolicy_,
                                                           const std::shared_ptr<IXTask>& mainXT_ = nullptr);
    // Any thread. The registered manager, or null.
    [[nodiscard]] static std::shared_ptr<LcManager> _GetInstance();

    // Warden thread: the whole set-up (SetUp_).
    bool _HMBS(std::optional<std::int64_t> ppass_, const std::vector<std::string>& startOptions_,
               const std::shared_ptr<IXTask>& mainXT_ = nullptr) override;

    // API requests; any thread. A cleaned-up manager answers from the
    // failure record or with the neutral result.
    bool _IsLcErrorFree() override;
    bool _IsXTaskRunning(const XTaskUID& xtUID_) override;
    std::shared_ptr<tavrinrte::api::ILcFailure> _GetLcFailure() override;
    // 0: the calling thread's task. Refusals are warned of after the lock.
    std::shared_ptr<IXTask> _GetXTask(const XTaskUID& xtUID_ = std::int64_t{0}) override;
    std::pair<std::shared_ptr<IXTask>, std::shared_ptr<tavrinrte::api::IRCTask>> _GetCurXTask(
        bool bRcTask_ = false) override;
    std::shared_ptr<IXTask> _GetCurXTaskFinding(CurTaskIdentityFinding* found_) override;
    // Both answers in one hold of the API lock.
    SendGateAnswer _GetSendGateAnswer(CurTaskIdentityFinding* found_) override;
    std::shared_ptr<tavrinrte::api::IRCTask> _GetCurRcTask() override;
    bool _StopFW() override;
    // The joining thread. Watches the named (none: all joinable) application
    // tasks until they ended, the timeout passed, a stop request came or the
    // manager became unusable: (number ended, UIDs not ended or none).
    JoinResult _JoinTasks(const std::optional<std::vector<XTaskUID>>& tasks_ = std::nullopt,
                          const std::shared_ptr<Timeout>& timeout_ = nullptr) override;
    // The joining thread. The same watch over the named (none: all joinable)
    // child processes: (number ended, PIDs not ended or none).
    JoinResult _JoinProcesses(const std::optional<std::vector<std::int64_t>>& procs_ = std::nullopt,
                              const std::shared_ptr<Timeout>& timeout_ = nullptr) override;
    // Any thread. Terminates the named (none: all joinable) children: the
    // number terminated; -1 for a non-positive PID or no running process
    // manager. Does not wait for their end.
    std::int64_t _TerminateProcesses(const std::optional<std::vector<std::int64_t>>& procs_ = std::nullopt) override;
    // The joining thread; waits as the run-time policy says, then takes the
    // framework down. Refused (false) on a framework task's thread and when
    // repeated.
    bool _JoinFW() override;

    // Warden callbacks: the reporting thread, the warden thread.
    void _TIFOnLcFailure(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                         const std::shared_ptr<AbsCoreTask>& atask_, bool bPrvRequestReply_) override;
    bool _TIFOnLcShutdownRequest(ELcSDRequest sdRequest_) override;
    bool _TIFFinalizeStopFW(bool bCleanUpLcMngr_) override;

    // Tests only: a hook run at four points of a start, with no lock held: on
    // the starting thread once the manager is registered, on the warden
    // thread as the set-up begins (no log manager yet) and once the boost has
    // ended (the root runs), and on the starting thread right before the
    // manager is published; null removes it.
    enum class ESetupPoint { eRegistered, eBegin, eBoosted, ePublish };
    using SetupHook = void (*)(ESetupPoint point_);
    static void _SetSetupHookForTests(SetupHook fn_);
    // Replaces the pause of the manager's waits (null: sleep). Tests only.
    using StepSleep = void (*)(std::int64_t ms_);
    static void _SetStepSleepForTests(StepSleep fn_);
    // The length of each step of a join of tasks or children (its poll of a
    // keyboard interrupt), given the 100 ms it would take; called before the
    // step. Null: 100 ms.
    using JoinStepHook = std::int64_t (*)(std::int64_t ms_);
    static void _SetJoinStepHookForTests(JoinStepHook fn_);
    // Tests only: a hook run right before the task shut-down drive, on the
    // thread that claimed it, with no lock held; null removes it.
    using DriveHook = void (*)();
    static void _SetShutdownDriveHookForTests(DriveHook fn_);
    // Tests only: a hook run by a join right before it claims the join
    // request, with no lock held; null removes it.
    static void _SetJoinClaimHookForTests(DriveHook fn_);

    // Creating thread. Starts the warden with the runner and waits for its
    // give: in slices while the thread lives, so a thread that ended without
    // giving does not leave the creator waiting.
    [[nodiscard]] static EHandShake _HandShake(lockresb::HostSemaphore& sem_, const std::function<bool()>& start_,
                                               const std::function<bool()>& isAlive_,
                                               const std::function<bool()>& isRunning_,
                                               std::chrono::milliseconds slice_);

protected:
    // None before the configuration phase.
    std::optional<std::string> _ToString() const override;
    void _CleanUpByOwnerRequest() override;
    // Without the API lock while the publish count stays the same across the
    // reads of the manager; else whether it is published is read in the hold
    // of the API lock that answers the rest.
    bool SendGateWhilePublished_(CurTaskIdentityFinding* found_, SendGateAnswer& out_) override;

private:
    friend struct LcManagerTestAccess;

    // The fields API threads may read; one copy per operation.
    struct Fields_ {
        std::shared_ptr<std::recursive_mutex> la;  // API lock, shared with the connector
        std::shared_ptr<std::recursive_mutex> ld;  // stop and join lock
        std::shared_ptr<LcDepManager> dm;          // dependency manager
        std::shared_ptr<LcWarden> gi;              // warden
        std::shared_ptr<ILcMngrDelegate> pi;       // life-cycle delegate
        std::shared_ptr<LcMonitorImpl> mi;         // monitor
        std::optional<ELcScope> ts;                // target scope
        std::shared_ptr<IXTask> m;                 // main application task
        std::shared_ptr<lockresb::HostSemaphore> s;  // the start's sync semaphore
        std::shared_ptr<LcXStatusHistory> xh;        // execution-state history
        std::shared_ptr<KpiLogBook> kpi;             // start-up KPI book
        std::shared_ptr<FwStartPolicy> sup;          // start-up policy
        std::shared_ptr<HCLZ> rs;                    // run-state register; kept by the clean-up
        std::shared_ptr<LcSDHelper> sdh;             // stop and join requests
    };

    void Init_(const std::shared_ptr<LcManager>& self_, const std::shared_ptr<FwStartPolicy>& suPolicy_);
    Fields_ Snap_() const;
    // The fields the task look-ups and the error-free query read, without the
    // rest: one record, made again whenever f_ changes, so that a reader
    // copies one handle.
    struct LookUpFields_ {
        std::shared_ptr<std::recursive_mutex> la;  // API lock
        std::shared_ptr<LcWarden> gi;              // warden
        std::shared_ptr<ILcMngrDelegate> pi;       // life-cycle delegate
        std::optional<ELcScope> ts;                // target scope
        std::shared_ptr<HCLZ> rs;                  // run-state register
    };
    // Never null.
    std::shared_ptr<const LookUpFields_> LookUpSnap_() const;
    // The error-free answer, asked while f_'s API lock is held.
    static bool ErrFreeLocked_(const LookUpFields_& f_);
    // fm_ held, after each change of f_.
    void RenewLookUp_() TRTE_REQUIRES(fm_);
    template <class F>
    void Update_(F fn_) {
        HostLock lk(fm_);
        fn_(f_);
        RenewLookUp_();
    }

    // Accessors.
    // No manager is registered.
    [[nodiscard]] static bool NoManager_();
    // No request is served: no manager registered, no warden or monitor, or
    // the life-cycle shut-down is running or over.
    [[nodiscard]] bool IsUnusable_() const;
    // The monitor exists (made at the end of the boost phase).
    [[nodiscard]] bool HasMonitor_() const;
    [[nodiscard]] std::shared_ptr<ILcStatus> lcStatus_() const;
    [[nodiscard]] ELcScope curLcScope_() const;
    // A manager is registered.
    [[nodiscard]] static bool HasManager_();
    [[nodiscard]] static std::shared_ptr<IMainXTask> GetMainXTask_();
    [[nodiscard]] static std::shared_ptr<ILogRDService> GetLogRDService_(bool bEnablePM_ = false);
    bool SetLcOpState_(ELcCompID lcCID_, bool bStartStopFlag_, const LcTask& atask_ = nullptr);
    // The configured target scope as a raw value.
    [[nodiscard]] static std::int32_t TargetScope_();

    // Creation steps.
    static std::optional<FwApiReturnRecord> CreateSeq_(const std::shared_ptr<FwStartPolicy>& startupPolicy_,
                                                       const std::vector<std::string>& startOptions_);
    static bool HandShakeWith_(const std::shared_ptr<LcManager>& lcMngr_,
                               const std::shared_ptr<LcMngrSetupRunner>& runner_);
    static void HandOverLogRD_(const std::shared_ptr<LcManager>& lcMngr_, bool bSetupOK_);
    static bool Publish_(const std::shared_ptr<LcManager>& lcMngr_, bool bSkipAutoStartMainXT_);
    static std::optional<FwApiReturnRecord> Judge_(const std::shared_ptr<LcManager>& lcMngr_, bool bAsyncStartupOK_,
                                                   bool bSkipAutoStartMainXT_);
    // Takes a failed start down on the creating thread: the stop is
    // finalised here (root joined, scopes down to idle), the warden thread
    // joined, the manager cleaned up.
    void TearDownFailedStart_();

    // Stop, join and shut-down.
    [[nodiscard]] bool ServesLookUps_(const LookUpFields_& fs_, bool bTaskMngr_) const;
    // _GetCurXTask; found_ (when not null) gets the identity it found. With
    // gate_ it first answers _IsLcErrorFree there, in the same hold of the API
    // lock, and looks up nothing when that does not hold; gate_ then also gets
    // what the look-up found on the way (see SendGateAnswer). With
    // published_ it first reads, in that hold, whether the connector is
    // published, and when it is not sets *published_ false and answers
    // nothing.
    std::pair<std::shared_ptr<IXTask>, std::shared_ptr<tavrinrte::api::IRCTask>> CurXTask_(
        bool bRcTask_, CurTaskIdentityFinding* found_, SendGateAnswer* gate_ = nullptr, bool* published_ = nullptr);
    // Whether a join's watch ends: manager unusable or a stop requested.
    [[nodiscard]] bool StopsWatch_(const Fields_& fs_) const;
    bool StopFW_(bool bInternalRequest_ = false);
    bool JoinFW_(bool bInternalRequest_ = false);
    // A user join that comes second, also one that finds the run ended by
    // the other: false after its user error (vanilla logging).
    static bool RefuseRepeatedUserJoin_();
    void WaitPhase_();
    // Joining thread. Gives the warden a bounded time to end after its join
    // was cut short; another keyboard interrupt ends it. True once it ended.
    static bool AwaitWardenEnd_(LcWarden& gi_);
    // A shut-down request (none: the pre-shut-down step): the task shut-down
    // drive, once per run, then the coordinated shut-down step.
    void HandleShutdownRequest_(std::optional<ELcSDRequest> sdRequest_ = std::nullopt,
                                std::optional<ELcCompID> failedCompID_ = std::nullopt, const LcTask& atask_ = nullptr);
    bool FinalizeStop_();
    // A task the stop left running fails the life cycle.
    static void LeftRunning_(const std::shared_ptr<AbsCoreTask>& t_);
    void JoinRemaining_(const Fields_& fs_, std::optional<std::int64_t> uidMainXT_);
    static void Sleep_(std::int64_t ms_);

    // Set-up sequence (warden thread).
    bool SetUp_(std::optional<std::int64_t> ppass_, const std::vector<std::string>& startOptions_,
                const std::shared_ptr<IXTask>& mainXT_);
    void KpiSummary_(bool bForce_ = false) const;
    // The boost phase: the scope up to semi IPC, then to full IPC when that is
    // the target, then the framework root's start.
    bool RunBoostPhase_();
    bool BoostToSemiIPC_();
    bool BoostToFullIPC_();
    // The monitor and the delegate, kept only when both could be made and the
    // root's state set; the failure recorded otherwise.
    void CreateMonitorAndDelegate_();
    bool UpdateScope_(ELcScope srcScope_, ELcScope dstScope_, bool bForceReinject_ = false, bool bFinalize_ = false);

    mutable HostMutex fm_;  // leaf lock of the fields
    Fields_ f_ TRTE_GUARDED_BY(fm_);
    // f_'s look-up fields, set under fm_ with each change of f_; read without it.
    SharedSlot<const LookUpFields_> lu_;
    std::atomic<bool> bFwssm_{false};  // the task shut-down drive of this run is claimed
};

}  // namespace trte
