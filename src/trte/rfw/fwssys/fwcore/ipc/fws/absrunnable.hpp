#pragma once

// Execution-unit facade, abstract runnable and its companions: the execution
// plan, the executor table, the external-queue back-log item and the callback
// executor. A runnable is made by AbsRunnable::CreateRunnable<R>(...), which
// runs the set-up once the most-derived object exists. Queries and requests
// may come from any thread: the runnable's handles sit under one small leaf
// mutex (one snapshot per query, never held while calling out). Plan, table
// and back-log item are read on the task's thread; their clean-up may come
// from another thread.

#include <any>
#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/ifdispatchagent.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwerrh/pcerrorhandler.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/extqentry.hpp"

namespace tavrinrte::api {
class IMessage;
}  // namespace tavrinrte::api

namespace trte {

class AbsCoreTask;
struct TaskLifeMark;
class AbsRunnable;
class BinarySemaphore;
class CoreTaskProfile;
class DispatchFilter;
class DispatchRegistry;
class ErrLog;
class FwFifo;
class FwInvocable;
class IFwMesg;
class LcCeaseTLB;
struct MsgSendCheck;
class LcDynamicTLB;
enum class ELcCeaseTLBState : std::int32_t;
class Mutex;
class TaskExecCard;
class TimeAlert;
class Timeout;

// ===========================================================================
// Execution-unit facade
// ===========================================================================

// Public operations of an execution unit; each forwards unchanged to the
// underscore member of IXUnit. No state, no lock; any thread.
class AbsFwXUnit : public IXUnit {
public:
    AbsFwXUnit() = default;
    ~AbsFwXUnit() override;

    bool isAttachedToFW() const { return _isAttachedToFW(); }
    bool isDetachedFromFW() const { return !_isAttachedToFW(); }
    bool isStarted() const { return _isStarted(); }
    bool isPendingRun() const { return _isPendingRun(); }
    bool isDone() const { return _isDone(); }
    bool isCanceled() const { return _isCanceled(); }
    bool isStopping() const { return _isStopping(); }
    bool isTerminated() const { return _isTerminated(); }
    // Stopping, else aborting; _isTerminating is not asked.
    bool isTerminating() const { return _isStopping() || _isAborting(); }
    std::optional<std::int64_t> taskUID() const { return _taskUID(); }
    std::optional<std::string> taskName() const { return _taskName(); }
    std::shared_ptr<ITaskConfig> taskConfig() const { return _taskConfig(); }

    // False when the start was refused or failed.
    bool Start(const Value& args_ = Value::array(), const Value& kwargs_ = Value::object()) {
        return _Start(args_, kwargs_);
    }
    // Stop or cancel with removal of the driving task.
    void Stop() { (void)_Stop(false, true); }
    void Cancel() { (void)_Stop(true, true); }
    void Join(const std::shared_ptr<Timeout>& timeout_ = nullptr) { (void)_Join(timeout_); }
    bool SelfCheck() { return _SelfCheck(); }
};

// ===========================================================================
// Callback executor
// ===========================================================================

// Exception handler handed to every executor: the runnable's _HandleXcp.
using RblXcpHandler = std::function<EExecutionCmdID(const AnyXcp& xcp_, bool bCaughtByApiXtor_)>;

// Executor of one runnable callback: binds the callable of its tag from the
// API guide and the phase the task shows while it runs. A refused
// construction is reported by code (fatal) and leaves an invalid executor.
// Call arguments handed to the callable, by tag: the message callbacks get
// {message or its API view, callback (shared_ptr<FwInvocable>, may be null)};
// the run-progress callback {ERunProgressID}; the timeout callback {param1,
// each positional argument, the keyword arguments (Value)}; teardown and
// every callback of an application-task runnable none; the others of a
// service runnable {start args (Value array), start kwargs (Value object)}.
// Binding and execution on the task's thread; clean-up and queries from any thread.
class RunnableApiExecutor : public AbsSlotsObject {
    // What a valid executor binds, fixed from its construction to its clean-up.
    struct Call_;

public:
    RunnableApiExecutor(bool bUtRbl_, std::shared_ptr<ARblApiGuide> apiGuide_, ERblApiFuncTag fid_,
                        RblXcpHandler xcpHdlr_);
    ~RunnableApiExecutor() override;

    // None once cleaned up or refused.
    std::optional<ERblApiFuncTag> fid() const;
    bool isValid() const { return fid().has_value(); }
    bool isUtRbl() const;
    std::shared_ptr<ARblApiGuide> apiGuide() const;
    // Phase shown while the callback runs; none when invalid.
    std::optional<ETaskXPhaseID> xphase() const;

    // Parameters of the next execution; all four are overwritten. Nothing on an invalid executor.
    void _SetExecutorParams(std::any param1_ = {}, std::any param2_ = {},
                            std::optional<std::vector<std::any>> args_ = std::nullopt,
                            std::optional<Value> kwargs_ = std::nullopt);
    // Runs the callback once and judges its answer; exceptions go to the
    // handler. None for an invalid executor.
    std::optional<EExecutionCmdID> _Execute();
    // Task's thread. _SetExecutorParams(param1_, param2_) and _Execute() in one.
    std::optional<EExecutionCmdID> _Execute(std::any param1_, std::any param2_);
    // Result of the last execution; none before.
    std::optional<EExecutionCmdID> lastResult() const;
    // Whether a first parameter is bound (for tests and checks).
    bool hasParam1() const;

    // Task's thread. The message calls of one batch: the call is taken over
    // once, under the lock; each message then runs on it without the lock
    // while the executor is not cleaned up (else as _Execute(param1_,
    // param2_)). At its end the executor holds the last result and second
    // parameter as the calls one by one leave them. The executor is borrowed:
    // the batch holds it.
    class MsgBatch {
    public:
        explicit MsgBatch(RunnableApiExecutor& x_);
        ~MsgBatch();
        MsgBatch(const MsgBatch&) = delete;
        MsgBatch& operator=(const MsgBatch&) = delete;
        // As _Execute(param1_, param2_); both are taken over.
        std::optional<EExecutionCmdID> Execute(std::any& param1_, std::any& param2_);

    private:
        RunnableApiExecutor& ex_;
        std::shared_ptr<const Call_> call_;  // null: the executor was invalid at the start
        bool bRan_ = false;                  // a run on call_ is the executor's last one
        std::optional<EExecutionCmdID> last_;
        std::any p2_;
    };

    std::optional<std::string> _ToString() const override;

protected:
    void _CleanUp() override;

private:
    // _Execute; with param1_ and param2_ set first as _SetExecutorParams sets
    // them (both or neither given).
    std::optional<EExecutionCmdID> Execute_(std::any* param1_, std::any* param2_);
    // What one execution took over and builds; its steps share it.
    struct Run_;
    // Takes the call (into call_, which run_ borrows) and its parameters
    // over, under m_; false (run_ holding the last result) for an invalid executor.
    bool TakeOver_(Run_& run_, std::shared_ptr<const Call_>& call_, std::any* param1_, std::any* param2_)
        TRTE_EXCLUDES(m_);
    // The run of a taken-over call for the runnable r_ (null: expired), no lock held.
    void RunTaken_(Run_& run_, AbsRunnable* r_) TRTE_EXCLUDES(m_);
    // The callback's argument list, or the parameter it lacks; a teardown
    // run before is answered with a stop and not called again.
    void BuildArgs_(Run_& run_, AbsRunnable& r_, std::vector<std::any>& argv_) TRTE_EXCLUDES(m_);
    // Calls the callback (no lock held) and judges its answer.
    static void CallAndJudge_(Run_& run_, AbsRunnable& r_, std::vector<std::any>& argv_);
    // Back in the framework: the task's self-check and the guide have the
    // last word on the result; an abort fails the task.
    static void Conclude_(Run_& run_, AbsRunnable& r_);
    // Runnable name and function name, read under the lock; none when invalid.
    std::optional<std::pair<std::string, std::string>> Names_() const;
    std::optional<std::string> LogPrefix_() const;

    mutable HostMutex m_;
    // Null when refused or cleaned up; an execution holds its own share.
    std::shared_ptr<const Call_> c_ TRTE_GUARDED_BY(m_);
    std::optional<EExecutionCmdID> er_ TRTE_GUARDED_BY(m_);  // last result
    std::optional<ERblApiFuncTag> f_ TRTE_GUARDED_BY(m_);
    // c_ set: cleared by the clean-up, read by a batch's runs without m_.
    std::atomic<bool> bLive_{false};
    std::optional<bool> bTD_ TRTE_GUARDED_BY(m_);  // teardown executed
    std::any p1_ TRTE_GUARDED_BY(m_), p2_ TRTE_GUARDED_BY(m_);
    std::optional<std::vector<std::any>> aa_ TRTE_GUARDED_BY(m_);
    std::optional<Value> ak_ TRTE_GUARDED_BY(m_);
};

// ===========================================================================
// Message rebuilding by the dispatcher
// ===========================================================================

// What the back-log item needs of the dispatcher service's runnable. Any thread.
class IDispMsgDeserializer {
public:
    virtual ~IDispMsgDeserializer() = default;
    // The message rebuilt from its dumps, or null (reported by the dispatcher).
    [[nodiscard]] virtual std::shared_ptr<IFwMesg> _DeserializeMsg(bool bXMsg_, std::int64_t msgUID_,
                                                                   const MsgDump& msgDump_,
                                                                   const PushMessageArgs& args_) = 0;
    // Registration of an agent's dispatch filter with the dispatcher; false
    // when refused (here always).
    [[nodiscard]] virtual bool _RegisterAgentDispatchFilter(const std::shared_ptr<DispatchFilter>& /*filter_*/,
                                                            const std::shared_ptr<IDispAgent>& /*agent_*/,
                                                            const std::shared_ptr<FwInvocable>& /*callback_*/ = nullptr) {
        return false;
    }
    [[nodiscard]] virtual bool _DeregisterAgentDispatchFilter(
        const std::shared_ptr<DispatchFilter>& /*filter_*/, const std::shared_ptr<IDispAgent>& /*agent_*/,
        const std::shared_ptr<FwInvocable>& /*callback_*/ = nullptr) {
        return false;
    }
    // Sending task's thread. Delivers an inter-task message to its receivers;
    // false when refused (here always). chk_, when it proves msg_, spares the
    // checks of what it proved.
    [[nodiscard]] virtual bool _DispatchMessage(const std::shared_ptr<IFwMesg>& /*msg_*/,
                                                const MsgSendCheck* /*chk_*/ = nullptr) {
        return false;
    }
    // Receiving task's thread, holding none of its queue's locks. Hands on to
    // agent_ the back-log entries that wait for it, in their order there, as
    // many as its queue has room for. With bWait_ false (the caller has
    // messages to handle meanwhile) a busy data mutex is not waited for:
    // nothing is handed on then.
    virtual void _HandOnBackLogged(IDispAgent& agent_, bool bWait_ = true) {
        (void)agent_;
        (void)bWait_;
    }
};

// ===========================================================================
// API message view
// ===========================================================================

// API view of a message handed to an application callback; once detached it
// no longer reaches the message. Made by the API gateway; used on the task's thread.
class IApiMsgView {
public:
    virtual ~IApiMsgView() = default;
    virtual void _Detach() = 0;
    // The API message this view is, or null; the view's owner keeps it.
    virtual tavrinrte::api::IMessage* _apiMessage();
};
using ApiMsgViewFactory = std::function<std::shared_ptr<IApiMsgView>(const std::shared_ptr<IFwMesg>&)>;

// ===========================================================================
// Construction arguments of a runnable
// ===========================================================================

struct RunnableArgs {
    // None: eUserRbl.
    std::optional<ERblType> rblType_ = std::nullopt;
    std::shared_ptr<IUTaskConn> utaskConn_ = nullptr;
    // Callbacks the API guide leaves out.
    std::optional<ERblApiFuncTag> rblXM_ = std::nullopt;
    // Accepted and not kept.
    std::shared_ptr<TimeAlert> runLogAlert_ = nullptr;
    // Copied; null: a new card with the defaults.
    std::shared_ptr<TaskExecCard> txCard_ = nullptr;
    // Only empty the fields: the runnable stays invalid.
    bool doSkipSetup_ = false;
};

// ===========================================================================
// Abstract runnable
// ===========================================================================

// A concrete runnable overrides _GetApiCallbacks (the callbacks it provides)
// and is created through CreateRunnable. A failed set-up reports its code and
// leaves an invalid runnable (_rblType none), never an exception.
class AbsRunnable : public IDispAgent,
                    public PcErrorHandler,
                    public AbsFwXUnit,
                    public IAbsRunnableView,
                    public ICoreTaskPrfRunnable,
                    public std::enable_shared_from_this<AbsRunnable> {
public:
    class RunnableExecutionPlan;
    class RunnableExecutorTable;
    class ARBackLogItem;

    AbsRunnable(const AbsRunnable&) = delete;
    AbsRunnable& operator=(const AbsRunnable&) = delete;
    ~AbsRunnable() override;

    // Creating thread. Makes R and runs the set-up on it.
    template <class R, class... A>
    requires std::derived_from<R, AbsRunnable>
    [[nodiscard]] static std::shared_ptr<R> CreateRunnable(A&&... a_) {
        auto r = std::make_shared<R>(std::forward<A>(a_)...);
        r->SetUp_();
        return r;
    }

    // Any thread. The dispatcher runnable, or null.
    [[nodiscard]] static std::shared_ptr<AbsRunnable> _FwDispRbl();
    // Any thread. Unique IDs for a report of dropped messages: ascending,
    // runs of consecutive IDs as "first..last", joined by ", "; at most
    // kUidRangesPerText runs per text, each text with the number of IDs it
    // names. Duplicates are named once; none for an empty list.
    static constexpr std::size_t kUidRangesPerText = 32;
    [[nodiscard]] static std::vector<std::pair<std::size_t, std::string>> _UidRangeTexts(
        std::vector<std::int64_t> uids_);
    // Any thread. Names accepted messages that were given up, one line per
    // text: a user error (UE_00153), which the default log levels show.
    static void _LogGivenUp(const std::vector<std::string>& texts_);
    // Any thread. Names of the callback methods of a class; none here.
    static std::optional<std::vector<std::string>> _GetMCApiMNL() { return std::nullopt; }
    static std::optional<std::vector<std::string>> GetMCApiMNL() { return _GetMCApiMNL(); }

    // --- text and identity; any thread ---
    std::string ToString() const override;
    std::optional<std::string> _ToString(bool bCompact_) const override;
    std::optional<std::string> _ToString() const override { return _ToString(true); }

    // --- model (any thread) ---
    std::optional<ERblType> _rblType() const override;
    bool _isInvalid() const override { return !_rblType().has_value(); }
    std::shared_ptr<IUTaskConn> _utConn() const;
    std::shared_ptr<IUTAgent> _utAgent() const override;
    std::optional<bool> _utIsSyncTask() const override;
    std::optional<bool> _utIsExternalQueueBlocking() const override;
    virtual bool _isSelfManagingExternalQueue() const { return false; }
    virtual bool _isSelfManagingInternalQueue() const { return false; }
    // The bound task, or null.
    std::shared_ptr<AbsCoreTask> _dTask() const;
    std::shared_ptr<TaskExecCard> _xcard() const;
    // Whether the last callback result the API guide recorded is an abort.
    bool _hpKA() const;
    std::shared_ptr<Mutex> _GetDataMutex() const;
    std::shared_ptr<CoreTaskProfile> _taskProfile() const;
    std::shared_ptr<FwFifo> _xQueue() const;
    std::shared_ptr<FwFifo> _iQueue() const;
    std::shared_ptr<RunnableExecutionPlan> _execPlan() const;
    std::shared_ptr<RunnableExecutorTable> _execTable() const;
    std::shared_ptr<ARblApiGuide> _apiGuide() const;
    std::string _runnableName() const;
    // Whether the task is bound and valid and not yet started, or, without
    // task, whether a profile is bound.
    bool _isStartable() const;

    // --- binding (any thread) ---
    // Creating thread. Binds the task (null unbinds, nothing else undone):
    // sets up the error handler with the data mutex, renews the name and,
    // except for application-task runnables, stores the profile's start
    // arguments on the card. Refusals are reported by code and leave the
    // runnable as it was: VFE_00101 a task bound, VFE_00102 no profile,
    // VFE_00103 the task's profile is another object, VFE_00104 the task's
    // error record is missing or fatal, VFE_00105 the error handler was not set up.
    void _RblSetTask(const std::shared_ptr<AbsCoreTask>& coretask_);
    // Creating thread. Binds the profile and takes its queues (when messaging
    // is on); a runnable with an external queue other than the dispatcher's
    // gets its own dispatch registry. Null unbinds profile and queues, the
    // registry stays. False when refused, reported by code: VFE_00106 profile
    // not valid, VFE_00107 a profile bound, VFE_00108 a task bound, VFE_00109
    // queues do not match the provided queue callbacks. An invalid runnable
    // is refused silently.
    [[nodiscard]] bool _RblSetTaskProfile(const std::shared_ptr<CoreTaskProfile>& fwtPrf_) override;
    // The runnable's own dispatch registry, or null.
    std::shared_ptr<DispatchRegistry> _dispRegistry() const;
    // Forwarders to the bound task; setters do nothing unbound, getters
    // answer eNA and eDontCare. Setters on the task's thread, getters any thread.
    void _RblSetTaskXPhase(ETaskXPhaseID xphaseID_);
    void _RblSetTaskAContext(ETaskApiContextID eACtxID_);
    ETaskXPhaseID _GetTaskXPhase() const;
    ETaskApiContextID _GetTaskApiContext() const;
    // Stores nothing.
    void _RblSetStopSyncSem(const std::shared_ptr<BinarySemaphore>& /*semStop_*/) {}

    // --- dispatch agent (the dispatching thread) ---
    // Never waits for room. Abort unless valid, outside cease mode and running, or
    // stopping inside teardown; NOK when the queue refused the entry (cleaned
    // up at once; a warning only while running with the queue at capacity).
    EExecutionCmdID _PushMessage(const std::shared_ptr<IFwMesg>& msg_, const MsgDump& msgDump_,
                                 const PushMessageArgs& args_ = {}) override;
    // The same with the state facts_ read, while their task is still the
    // bound one (else as _PushMessage): no second look at the task.
    EExecutionCmdID _PushMessageOnFacts(const TargetFacts& facts_, const std::shared_ptr<IFwMesg>& msg_,
                                        MsgDump& msgDump_, const PushMessageArgs& args_) override;
    // Valid, bound, outside cease mode, neither terminated nor terminating.
    bool _isOperating() const final;
    // One read of the task for both answers; the task and its state kept
    // in the facts for _PushMessageOnFacts.
    TargetFacts _targetFacts() const final;
    std::uint64_t _handledCount() const override { return nHandled_.load(std::memory_order_relaxed); }
    // The external queue is not full; true without one (the push answers).
    bool _hasQueueRoom() const override;
    void _SetBackLogged(std::int64_t n_) override;
    bool _isFwAgent() const override;
    bool _isXTaskAgent() const override;
    std::optional<std::int64_t> _agentTaskID() const final { return _taskUID(); }
    std::optional<std::string> _agentName() const override { return _runnableName(); }
    std::optional<std::string> _agentTaskName() const override { return _dtaskName(); }

    // --- run (the task's thread) ---
    // The whole run sequence. Gives semStart_ once the pre-run step is over.
    virtual void _Run(const std::shared_ptr<BinarySemaphore>& semStart_);
    // Any thread. Task error callback: false unless valid, outside cease mode
    // and feasible; else whether the error handler filed the item.
    virtual bool _OnTENotification(const std::shared_ptr<ErrLog>& errLog_);
    // The bound task's hand-over; unbound: the command of the runnable's state.
    virtual EExecutionCmdID _HandleXcp(const AnyXcp& xcp_, bool bCaughtByApiXtor_ = true);
    // Any thread. Whether the runnable may still process work (errLog_: the
    // item asked about). An own item that cannot be processed gets the impact
    // eNIByOwnerCondition.
    EProcessingFeasibilityID _GetProcessingFeasibility(const std::shared_ptr<ErrLog>& errLog_ = nullptr);
    // The thread processing the task's errors. The runnable's own callback
    // when it provides one, else the default rules (life-cycle failure
    // notification when feasible and permitted by the card, VUE_00009 when not).
    EExecutionCmdID _ProcErrorHandlerCallback(EPcErrorHandlerCBID cbID_, const std::shared_ptr<ErrLog>& curFE_ = nullptr,
                                              const std::optional<FFEList>& lstFFE_ = std::nullopt) override;

    // --- life-cycle participation ---
    // Any thread. The runnable name.
    std::string _PcClientName() const override;
    // Any thread. While the bound task is running or stopping.
    bool _PcIsMonitoringLcModeChange() const final;
    // The task's thread. Reaction to a new operation mode: Continue for normal
    // and idle; for cease mode, pre-shut-down and shut-down Stop or Abort, with
    // the cease record created or updated.
    EExecutionCmdID _HMPKME(ELcOperationModeID nm_) final;
    // The task's thread. During a coordinated shut-down a running task is
    // waited for (10 ms steps, at most 110 ms; ends early when it stops
    // running or on a keyboard interrupt, which stays pending).
    ETaskSelfCheckResultID _PcSelfCheck() override;
    // A delegate once set stays (also with bForceUnset_); passed on to the
    // application-task connection.
    void _PcSetLcDelegate(const DelegatePtr& lcPxy_, bool bForceUnset_ = false) override;
    using LcDelegateClient::_PcSetLcDelegate;

    // --- task status and cease record (any thread; nothing unbound) ---
    // Sets a terminating state (eProcessingCanceled or later) through the
    // task's checked change; none when refused: not a member (reported as bad
    // use), unbound or without identity, a lower state (VFE_00110). The first
    // accepted call withdraws the default dispatch filter registered by the run.
    std::optional<ETaskState> _SetTaskStatus(ETaskState newState_);
    // The task's thread. The run tells that it registered the default dispatch
    // filter (true) so that the first accepted _SetTaskStatus withdraws it once.
    void _SetDefaultFilterRegistered(bool bRegistered_) { bDefFilter_.store(bRegistered_); }
    bool _isDefaultFilterRegistered() const { return bDefFilter_.load(); }
    // Null without bound task; else the task's cease record made with the
    // runnable's data mutex.
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(bool bEnding_ = false);
    // Stamps the task's cease record (ending: into eEndingCease); nothing without one.
    void _UpdateCeaseTLB(bool bEnding_);
    // Whether the bound task notified the life cycle of its failure;
    // bAbortCmd_: of its callback's abort command, before its failed state.
    bool _CheckNotifyLcFailure(bool bAbortCmd_ = false);
    // Adds (bAdd_) or removes one of the runnable's dispatch filters:
    // internal-message filters in the own registry, others with the
    // dispatcher. False when refused (VFE_00113, VFE_00116 to VFE_00120,
    // fatal by code; none with messaging off, invalid or in cease mode, or a
    // callback of the wrong signature). A removal that was forwarded cleans
    // the filter up.
    [[nodiscard]] bool _ForwardDispatchFilterRequest(const std::shared_ptr<DispatchFilter>& dispatchFilter_,
                                                     const std::shared_ptr<FwInvocable>& callback_ = nullptr,
                                                     bool bAdd_ = true);
    // The task's new run number (the connection is told as well); -1 unbound.
    std::int64_t _IncEuRNumber();

    // --- state queries (IXUnit, IAbsRunnableView): false without a bound task ---
    bool _isAttachedToFW() const override;
    bool _isStarted() const override;
    bool _isPendingRun() const override;
    bool _isRunning() const override;
    bool _isDone() const override;
    bool _isCanceled() const override;
    bool _isFailed() const override;
    bool _isStopping() const override;
    bool _isCanceling() const override;
    bool _isAborting() const final;
    bool _isTerminated() const override;
    bool _isTerminating() const override;
    std::optional<std::int64_t> _taskUID() const final;
    std::optional<std::string> _taskName() const override { return _runnableName(); }
    std::shared_ptr<ITaskConfig> _taskConfig() const override;
    bool isRunning() const override { return _isRunning(); }
    bool isAborting() const override { return _isAborting(); }
    bool isFailed() const override { return _isFailed(); }
    bool isCanceling() const override { return _isCanceling(); }
    bool _isInLcCeaseMode() const override;
    // Outside cease mode and running, from one look of the bound task: as
    // !_isInLcCeaseMode() and then _isRunning() of this class answer them.
    bool _isRunningOutOfCease() const;
    bool _isAlive() const;
    bool _isPendingStopRequest() const;
    bool _isPendingCancelRequest() const;
    // Cease state of the bound task; eNone unbound.
    ELcCeaseTLBState _lcCeaseState() const;
    std::shared_ptr<LcCeaseTLB> _lcCeaseTLB() const;
    std::shared_ptr<LcDynamicTLB> _lcDynamicTLB() const;
    std::optional<std::string> _dtaskName() const;
    // Run number of the bound task; 0 unbound.
    std::int64_t _xrNumber() const;
    // Default handler of an expired timer: Stop; the arguments are ignored.
    virtual EExecutionCmdID OnTimeoutExpired(const std::shared_ptr<TimeAlert>& timer_,
                                             const std::vector<std::any>& args_ = {});
    std::shared_ptr<const ILcCeaseTLBView> _lcCeaseTLBView() const override;
    const IAbsRunnableView* _pcExecStateView() const override { return this; }
    // Owner hooks of the error handler: the bound task's records; none unbound.
    std::shared_ptr<TaskIdentity> taskIdentity() const override;
    bool _pcHasTaskIdentity() const override;
    std::shared_ptr<CoreTaskError> taskError() const override;
    std::optional<std::int64_t> xrNumber() const override;

    // --- requests (IXUnit) ---
    // Starts the bound task, or creates and starts one from the profile, through
    // the task manager; false when refused (VUE_00007, VFE_00121) or failed.
    bool _Start(const Value& args_ = Value::array(), const Value& kwargs_ = Value::object()) override;
    std::optional<bool> _Stop(bool bCancel_ = false, bool bCleanupDriver_ = true) override;
    std::optional<bool> _Join(const std::shared_ptr<Timeout>& timeout_ = nullptr) override;
    bool _SelfCheck() override;

    // --- capabilities (any thread): false without API guide ---
    bool _isProvidingRunExecutable() const override;
    bool _isProvidingSetUpRunnable() const;
    bool _isProvidingTearDownRunnable() const;
    bool _isProvidingOnTimeoutExpired() const;
    bool _isProvidingOnRunProgressNotification() const;
    bool _isProvidingProcFwcErrorHandlerCallback() const;
    bool _isProvidingRunCeaseIteration() const;
    bool _isProvidingPrepareCeasing() const;
    bool _isProvidingProcessInternalQueue() const;
    bool _isProvidingProcessInternalMsg() const;
    bool _isProvidingCustomManagedInternalQueue() const { return _isProvidingProcessInternalQueue(); }
    bool _isProvidingAutoManagedInternalQueue() const { return _isProvidingProcessInternalMsg(); }
    bool _isProvidingProcessExternalQueue() const;
    bool _isProvidingProcessExternalMsg() const;
    bool _isProvidingCustomManagedExternalQueue() const { return _isProvidingProcessExternalQueue(); }
    bool _isProvidingAutoManagedExternalQueue() const override { return _isProvidingProcessExternalMsg(); }
    // Either callback of the queue.
    bool _isProvidingInternalQueue() const override;
    bool _isProvidingExternalQueue() const override;

protected:
    explicit AbsRunnable(RunnableArgs args_ = {});

    // The callbacks the concrete class provides; none here.
    virtual RblApiCallbacks _GetApiCallbacks() const { return {}; }
    // Invalid runnables: nothing. Otherwise the companions are cleaned up and
    // every handle dropped, then the error handler's clean-up.
    void _CleanUp() override;
    // One step of the self-check wait: 10 ms.
    virtual void _SelfCheckSleepStep() const;
    // The task's thread, once its run phase is over and its queues are
    // given up: what else the runnable holds for delivery is given up and
    // named now, while the task still logs. Nothing here.
    virtual void _GiveUpAtRunEnd() {}
    // The driving task's thread: a batch of several external messages is
    // about to be handed over (true) or is over (false). Nothing here.
    virtual void _OnExtBatch(bool bBegin_) { (void)bBegin_; }
    // The connection _utConn() answers, as a mark: equal while it is the same.
    const void* _utConnMark() const { return mUtc_.Mark(); }
    // The driving task's thread, in the step of an external message: the
    // message was not handed to the task (its state or object refused it at
    // the call). The step's batch ends there and names it with the rest.
    void _MarkExtMsgUndelivered() { bExtUndelivered_ = true; }

private:
    struct Handles_ {
        std::optional<ERblType> t;
        std::shared_ptr<Mutex> md;
        std::shared_ptr<ARblApiGuide> ag;
        std::shared_ptr<RunnableExecutionPlan> xp;
        std::shared_ptr<RunnableExecutorTable> xtors;
        std::shared_ptr<TaskExecCard> xc;
        std::shared_ptr<IUTaskConn> utc;
        std::shared_ptr<CoreTaskProfile> tp;
        std::shared_ptr<FwFifo> xq, iq;
        std::shared_ptr<DispatchRegistry> cbr;
        std::weak_ptr<AbsCoreTask> ft;
        std::optional<std::string> rn;
    };

    void SetUp_();
    bool CheckCallbacks_(const ARblApiGuide& ag_) const;
    std::shared_ptr<RunnableExecutionPlan> MakePlan_() const;
    std::shared_ptr<RunnableExecutorTable> MakeTable_(const std::shared_ptr<ARblApiGuide>& ag_, bool bUtRbl_);
    void FailSetUp_();
    std::string ComputeName_(const std::shared_ptr<AbsCoreTask>& task_,
                             const std::shared_ptr<CoreTaskProfile>& tp_) const;
    void UpdateName_();
    std::shared_ptr<CoreTaskProfile> DTaskProfile_() const;
    template <class F>
    bool TaskPred_(F&& f_) const;
    template <class F>
    bool GuidePred_(F&& f_) const;
    bool GuideEither_(ERblApiFuncTag tagA_, ERblApiFuncTag tagB_) const;

    // Feasibility with the failure view of step 7 released.
    EProcessingFeasibilityID Feasibility_(const std::shared_ptr<AbsCoreTask>& task_, std::optional<ERblType> t_,
                                          const std::shared_ptr<ErrLog>& errLog_);
    // The default filter withdrawn; false when not.
    bool WithdrawDefaultFilter_();
    std::optional<RunnableArgs> sa_;  // set-up arguments; creating thread only
    std::atomic<std::uint64_t> nHandled_{0};  // messages stepped through; no lock: a progress mark
    // The dispatcher's back-log entries that wait for this runnable: set by
    // the dispatcher, read by each take of the external queue.
    std::atomic<std::int64_t> nBackLogged_{0};
    std::atomic<bool> bDefFilter_{false};  // default filter registered by the run, not yet withdrawn

    // Stores the task handle and its lock-free mirror (vft_).
    void BindTask_(const std::shared_ptr<AbsCoreTask>& t_) TRTE_REQUIRES(rm_);

    // One binding of a task: its handle, the address it had when bound and
    // its life mark.
    struct BoundTask_ {
        std::weak_ptr<AbsCoreTask> w;
        AbsCoreTask* p = nullptr;
        std::shared_ptr<const TaskLifeMark> life;
    };
    // The bound task for one call. On the task's own run (the calling
    // thread's marked task, which that run keeps alive) it is used in place;
    // elsewhere it is held through a locked handle. Never kept past the call.
    class TaskUse_ {
    public:
        TaskUse_() = default;
        TaskUse_(std::shared_ptr<AbsCoreTask> own_, AbsCoreTask* p_) : own(std::move(own_)), p(p_) {}
        AbsCoreTask* operator->() const { return p; }
        AbsCoreTask& operator*() const { return *p; }
        explicit operator bool() const { return p != nullptr; }
        // The share held, none on the task's own run; the use keeps p.
        std::shared_ptr<AbsCoreTask> TakeOwn() { return std::move(own); }

    private:
        std::shared_ptr<AbsCoreTask> own;
        AbsCoreTask* p = nullptr;
    };
    TaskUse_ UseTask_() const;
    // Valid, bound to task_, outside cease mode, neither terminated nor terminating.
    bool OperatingOn_(const TaskUse_& task_) const;

    mutable HostMutex rm_;  // leaf: never held while calling out
    Handles_ h_ TRTE_GUARDED_BY(rm_);
    // Mirrors of h_.t and h_.ft for the queries, read without rm_ and stored
    // under it with the handles. Every task handle stored stays in ftPin_
    // until the runnable goes, so a pointer read from vft_ stays usable.
    static constexpr std::int16_t kNoType_ = std::numeric_limits<std::int16_t>::min();
    std::atomic<std::int16_t> vt_{kNoType_};
    std::atomic<const BoundTask_*> vft_{nullptr};
    std::vector<std::unique_ptr<const BoundTask_>> ftPin_ TRTE_GUARDED_BY(rm_);
    // h_.ag for the capability queries, read without rm_ and stored under it
    // with the handle; the guide, set once by the set-up, stays in agPin_
    // until the runnable goes.
    std::atomic<const ARblApiGuide*> vag_{nullptr};
    std::shared_ptr<const ARblApiGuide> agPin_ TRTE_GUARDED_BY(rm_);
    // A handle of h_ for its query without rm_ (a receiving task asks these
    // for every batch or message it takes): each object stored is kept
    // weakly in a pin of its own, written once and kept until the runnable
    // goes; the atomic names the pin of the one h_ holds now, or none. Store
    // only under rm_, with the handle.
    template <class T>
    class WeakMirror_ {
    public:
        void Store(const std::shared_ptr<T>& p_) {
            if (!p_) {
                v_.store(nullptr, std::memory_order_release);
                return;
            }
            pins_.push_back(std::make_unique<const std::weak_ptr<T>>(p_));
            v_.store(pins_.back().get(), std::memory_order_release);
        }
        // The one h_ held at the load: while it is named, h_ holds it; one
        // dropped since may be gone already.
        std::shared_ptr<T> Load() const {
            const std::weak_ptr<T>* w = v_.load(std::memory_order_acquire);
            return w != nullptr ? w->lock() : nullptr;
        }
        // The record Load() reads: another one after each Store.
        const void* Mark() const { return v_.load(std::memory_order_acquire); }

    private:
        std::vector<std::unique_ptr<const std::weak_ptr<T>>> pins_;
        std::atomic<const std::weak_ptr<T>*> v_{nullptr};
    };
    WeakMirror_<IUTaskConn> mUtc_;               // h_.utc
    WeakMirror_<FwFifo> mXq_;                    // h_.xq
    WeakMirror_<TaskExecCard> mXc_;              // h_.xc
    WeakMirror_<RunnableExecutionPlan> mXp_;     // h_.xp
    WeakMirror_<RunnableExecutorTable> mXtors_;  // h_.xtors
    // h_.xq and h_.ft as a push reads them without rm_: a record of both,
    // named while h_.t is set and made again at every change of the three
    // (under rm_, by PublishPushView_). Each record stays in pushPin_ until
    // the runnable goes, so one read from vpush_ stays usable.
    struct PushView_ {
        std::weak_ptr<FwFifo> xq;
        std::weak_ptr<AbsCoreTask> ft;
    };
    std::atomic<const PushView_*> vpush_{nullptr};
    bool bExtUndelivered_ = false;  // driving task's thread, in a message step: see _MarkExtMsgUndelivered
    std::vector<std::unique_ptr<const PushView_>> pushPin_ TRTE_GUARDED_BY(rm_);
    void PublishPushView_() TRTE_REQUIRES(rm_);

    // =======================================================================
    // Run engine: run sequence, run phase, queues, cease stages, send
    // =======================================================================
public:
    class ARIntQueueItem;

    // Any thread. The API gateway's maker of message views for application
    // callbacks (null: callbacks get the message itself).
    static void _SetApiMsgViewFactory(ApiMsgViewFactory f_);
    // Tests: a hook run on a runnable's own thread at its end of run, once
    // the run has reported its failure and taken its cease record, before
    // its cease stages; told whether the runnable is the framework root's.
    // Null removes it. Any thread.
    using EndOfRunHook = void (*)(bool bFwRoot_);
    static void _SetEndOfRunHookForTests(EndOfRunHook fn_);

    // Sender's thread. Intra-task messages go into the own internal queue,
    // inter-task ones to the dispatcher; false when refused. chk_, when it
    // proves msg_, stands for the checks of the message the sender already made.
    [[nodiscard]] bool _SendMessage(const std::shared_ptr<IFwMesg>& msg_, const MsgSendCheck* chk_ = nullptr);
    // Task's own callbacks. -1 refused, 0 nothing processed, else the count.
    [[nodiscard]] std::int64_t _TriggerQueueProc(bool bExtQueue_);
    // Any thread. Log prefix with the run number.
    std::string _logPrefixCtr() const;

    // Bound of each cease stage's wait: the monitor's total shut-down wait.
    static constexpr std::int64_t kCeaseStageLimitMS = 11000;

protected:
    // Task's thread. Runs the teardown callback outside the run sequence;
    // stop for an invalid runnable.
    EExecutionCmdID _ExecuteTeardown();

private:
    friend class RunnableApiExecutor;
    friend struct AbsRunnableEngineTestAccess;
    struct StartGive_;

    struct EvalXRArgs {
        std::shared_ptr<RunnableApiExecutor> executor_ = nullptr;
        std::optional<EExecutionCmdID> xres_ = std::nullopt;
        std::optional<bool> bCheckBefore_ = std::nullopt;
        std::optional<ETaskState> abortState_ = std::nullopt;
        bool bSkipErrProc_ = false;
        // Parameters the executor's call takes over (both or neither).
        std::any* param1_ = nullptr;
        std::any* param2_ = nullptr;
        // The batch's message calls (borrowed), in place of executor_; with both parameters.
        RunnableApiExecutor::MsgBatch* msgCalls_ = nullptr;
        // A share of a delegate the caller keeps for the step (borrowed), for the mode checks.
        const DelegatePtr* dg_ = nullptr;
    };
    using Batch_ = std::vector<std::shared_ptr<AOBase>>;

    std::shared_ptr<RunnableApiExecutor> Executor_(ERblApiFuncTag fid_) const;

    // --- evaluation ---
    EExecutionCmdID EvalXR_(const EvalXRArgs& a_);
    bool ClearCurUserError_();
    // _IncEuRNumber with the connection utc_ (borrowed; none: not told), held by the caller.
    std::int64_t IncEuRNumberOn_(IUTaskConn* utc_);

    // --- queues ---
    EExecutionCmdID ExecuteAutoManagedExtQueue_(bool bCombinedManaged_ = false);
    // One wait for a batch and its processing, in the external-queue context
    // the caller set.
    EExecutionCmdID BlockingPass_();
    EExecutionCmdID ProcessExtBatch_(Batch_& batch_, bool bIncRunNr_);
    EExecutionCmdID ExecuteCustomManagedIntQueue_();
    EExecutionCmdID ExecuteAutoManagedIntQueue_();
    // Message step: true when the message was handed to the task; false for
    // none, or for an external one the task refused at the call (see
    // _MarkExtMsgUndelivered). An API message goes as the view vf_ makes
    // (read once for a batch), others as they are; through the batch's calls
    // xb_ (borrowed; none: no executor). dg_ as in EvalXRArgs. bRunning_:
    // the caller's state check found the task running just before.
    bool MessageStep_(RunnableApiExecutor::MsgBatch* xb_, const std::shared_ptr<IFwMesg>& msg_,
                      const std::shared_ptr<FwInvocable>& cb_, const std::shared_ptr<ApiMsgViewFactory>& vf_,
                      EExecutionCmdID& res_, const DelegatePtr* dg_ = nullptr, bool bRunning_ = false);
    // The installed view factory, or null.
    static std::shared_ptr<ApiMsgViewFactory> ViewFactory_();
    static Batch_ Drain_(FwFifo& q_, Batch_ batch_ = {});
    // After a take of the external queue xq_ (none of its locks held): what
    // waits for this runnable in the dispatcher's back-log is asked for
    // while the count says some does and xq_ has room for it.
    void TakeBackLogged_(const FwFifo& xq_, bool bWait_);
    // TakeBackLogged_ on xq_ that holds nothing yet: whether that put some in.
    bool TakeBackLoggedIntoEmpty_(const FwFifo& xq_);
    static void SortBatch_(Batch_& batch_);
    // Cleans every entry up; the last nDiscarded_ were not processed and are
    // named in a warning by their unique IDs.
    void CleanUpBatch_(Batch_& batch_, std::size_t nDiscarded_);
    // Cleans a batch up on every way out, entries from its cursor on as not processed.
    struct BatchGuard_;
    // Task's thread, once the run sequence is over: closes both queues and
    // cleans up what they still hold, named as by CleanUpBatch_.
    void DiscardQueuesAtEnd_();

    // --- run sequence and phases ---
    void RunSequence_(const std::shared_ptr<BinarySemaphore>& semStart_);
    // Whether the task's error record is missing or free of errors.
    bool IsTaskErrorFree_() const;
    // The default dispatch filter registered; false when skipped or refused (FE_00037).
    bool RegisterDefaultFilter_();
    // Task, error record and default filter checked and judged, then the start given.
    EExecutionCmdID PreRunCheck_(const std::shared_ptr<BinarySemaphore>& semStart_, StartGive_& give_);
    // Runs the set-up callback when the plan includes it.
    EExecutionCmdID ExecuteSetUp_();
    // Runs the custom-managed external-queue callback once.
    EExecutionCmdID ExecuteCustomManagedExtQueue_();
    // The plan's run phase: custom or blocking external queue, else the cycle loop.
    EExecutionCmdID ExecuteRunPhase_();
    EExecutionCmdID CycleLoop_();
    EExecutionCmdID ExecuteTeardown_();
    // Framework exceptions and the framework's task exceptions as they are,
    // any other wrapped with the current traceback.
    static AnyXcp ClassifyXcp_(std::exception_ptr x_);
    void EndOfRun_(bool bXcp_);
    EExecutionCmdID NotifyRunProgress_(ERunProgressID id_);
    std::string LogPrefix_() const;

    // --- cease stages ---
    std::int64_t CeaseCycleMS_() const;
    // A pause of the run or cease loops: until ready_() answers true (tested
    // first and after each change of this task's state or cease record, and
    // of the monitor's shut-down state), at most ms_.
    void CeasePause_(std::int64_t ms_, const std::function<bool()>& ready_) const;
    // What ends a run loop's pause when it changes: the coordinated
    // shut-down enabled, invalid, running, aborting.
    std::array<bool, 4> RunLoopView_() const;
    // Prepare-ceasing stage: the own callback, else a wait for the ceasing gate.
    void PrepareCeasingStage_();
    // End of run: the cease record created where due (root, coordinated stop, failure).
    void EnterCeaseModeIfDue_();
    // Ceasing stage: cease iterations, the teardown at the pre-shut-down gate.
    void CeasingStage_();
    // Ending stage: a wait for the coordinated shut-down's gate, then deceased.
    void EndingCeaseStage_();
    // The cease stages in order from the record's state; VFE_00131 unless deceased.
    void RunCeaseStages_();
    // Marks the record ending and hops it to deceased, reported with VFE_00141
    // and the failure's text.
    void CeaseStageExpired_(const std::shared_ptr<LcCeaseTLB>& tlb_);
    // Whether a cease stage runs: in cease mode with the record at stage_; at
    // another stage reported with code_ and the record marked ending.
    bool CeaseStageDue_(ELcCeaseTLBState stage_, EFwErrorCode code_);
    // What a pass of a cease stage's wait found after its pause: wait again,
    // done (the record hops on) or the record gone (nothing more to do).
    enum class CeasePass_ { eAgain, eDone, eGone };
    // The wait of one cease stage.
    struct CeaseWait_ {
        bool bHopEnding = false;  // the record hops on as ending, else as ending only when aborting
        std::optional<std::int64_t> pauseMS = std::nullopt;  // none: the card's cease cycle, read at each pass
        std::function<bool(LcCeaseTLB&)> over = nullptr;  // before each pass: the wait is over (null: never)
        std::function<bool(LcCeaseTLB&)> wake = nullptr;  // ends a pause early
        std::function<CeasePass_(const std::shared_ptr<LcCeaseTLB>&)> after = nullptr;  // after each pause
    };
    // The wait loop of every cease stage: each pass takes the record (none:
    // the stage ends there), ends the wait when over answers true, expires the
    // stage past kCeaseStageLimitMS (counted anew while the cease lists wait
    // for tasks not yet in their cease stages), counts the record alive,
    // pauses, then asks after. A wait that is done hops the record to its
    // next state.
    void CeaseStageWait_(const CeaseWait_& w_);

    std::shared_ptr<BinarySemaphore> semStop_ TRTE_GUARDED_BY(rm_);  // stop-sync semaphore
};

// ===========================================================================
// Execution plan
// ===========================================================================

// Which steps the run sequence includes. Built once; readers on any thread.
class AbsRunnable::RunnableExecutionPlan : public AbsSlotsObject {
public:
    using StepMap = std::vector<std::pair<ERblExecStepID, bool>>;

    explicit RunnableExecutionPlan(StepMap dictSteps_);
    ~RunnableExecutionPlan() override;

    bool _isIncludingSetUpExecutable() const { return IsIncludingExecStep_(ERblExecStepID::eSetUpExecutable); }
    bool _isIncludingTeardownExecutable() const {
        return IsIncludingExecStep_(ERblExecStepID::eTeardownExecutable);
    }
    bool _isIncludingRunExecutable() const { return IsIncludingExecStep_(ERblExecStepID::eRunExecutable); }
    bool _isIncludingCustomManagedExternalQueue() const {
        return IsIncludingExecStep_(ERblExecStepID::eCustomManagedExternalQueue);
    }
    bool _isIncludingAutoManagedExternalQueue() const {
        return IsIncludingExecStep_(ERblExecStepID::eAutoManagedExternalQueue);
    }
    bool _isIncludingAutoManagedExternalQueue_By_RunExecutable() const {
        return IsIncludingExecStep_(ERblExecStepID::eAutoManagedExternalQueue_By_RunExecutable);
    }
    bool _isIncludingCustomManagedInternalQueue_By_RunExecutable() const {
        return IsIncludingExecStep_(ERblExecStepID::eCustomManagedInternalQueue_By_RunExecutable);
    }
    bool _isIncludingCustomManagedInternalQueue_By_AutoManagedExternalQueue() const {
        return IsIncludingExecStep_(ERblExecStepID::eCustomManagedInternalQueue_By_AutoManagedExternalQueue);
    }
    bool _isIncludingAutoManagedInternalQueue_By_RunExecutable() const {
        return IsIncludingExecStep_(ERblExecStepID::eAutoManagedInternalQueue_By_RunExecutable);
    }
    bool _isIncludingAutoManagedInternalQueue_By_AutoManagedExternalQueue() const {
        return IsIncludingExecStep_(ERblExecStepID::eAutoManagedInternalQueue_By_AutoManagedExternalQueue);
    }
    // False once cleaned up and for a step not in the map.
    bool _IsIncludingExecStep(ERblExecStepID eExecStepID_) const { return IsIncludingExecStep_(eExecStepID_); }

    // None once cleaned up; empty in release mode; else the included steps'
    // compact names, each through eMisc_Shared_FmtStr_032, in map order.
    std::optional<std::string> _ToString() const override;

protected:
    void _CleanUp() override;

private:
    bool IsIncludingExecStep_(ERblExecStepID eExecStepID_) const;

    mutable HostMutex m_;
    std::optional<StepMap> ds_ TRTE_GUARDED_BY(m_);
};

// ===========================================================================
// Executor table
// ===========================================================================

// One executor per provided execution callback. Owns them.
class AbsRunnable::RunnableExecutorTable : public AbsSlotsObject {
public:
    using ExecutorMap = std::vector<std::pair<ERblApiFuncTag, std::shared_ptr<RunnableApiExecutor>>>;

    explicit RunnableExecutorTable(ExecutorMap dictExecutors_);
    ~RunnableExecutorTable() override;

    // Null for a tag not in the table (a combination of tags included) and
    // once cleaned up.
    std::shared_ptr<RunnableApiExecutor> _GetApiExecutor(ERblApiFuncTag fid_) const;
    // The tags held, in table order; empty once cleaned up.
    std::vector<ERblApiFuncTag> _tags() const;

protected:
    void _CleanUp() override;

private:
    mutable HostMutex m_;
    std::optional<ExecutorMap> dx_ TRTE_GUARDED_BY(m_);
};

// ===========================================================================
// External-queue back-log item
// ===========================================================================

// One delivery in the external queue apart from its dump (a dump that is
// its own entry carries one in its block): the message's dump, made the
// receiver's message on first access by the dispatcher runnable. Made on the
// delivering thread, then used on the receiving task's thread only.
class AbsRunnable::ARBackLogItem : public ExtQueueEntry {
public:
    ARBackLogItem(bool bXMsg_, std::optional<std::int64_t> msgUID_, MsgDump msgDump_, PushMessageArgs args_ = {});
    ~ARBackLogItem() override;

    // Any thread. The dispatcher's rebuilding view, or null.
    [[nodiscard]] static std::shared_ptr<IDispMsgDeserializer> _FwDispInst();

    // The cached message, else rebuilt (a failure is tried again next time);
    // null without dispatcher or unique ID.
    std::shared_ptr<IFwMesg> _message();
    // The same with the restorer disp_ the caller read for this call.
    std::shared_ptr<IFwMesg> _message(const std::shared_ptr<IDispMsgDeserializer>& disp_) override;
    std::optional<std::int64_t> _msgUID() const override { return uid_; }
    std::shared_ptr<FwInvocable> _callback() const override { return pa_.callback_; }
    const MsgDump& _msgDump() const { return dm_; }

protected:
    // Nothing without message dump; else the rebuilt message (its payload's
    // container detached first when it travels serialised) is cleaned up and
    // every field reset. A dump not made a message is only released.
    void _CleanUp() override;

private:
    std::shared_ptr<IFwMesg> m_;
    PushMessageArgs pa_;
    bool bX_;
    std::optional<std::int64_t> uid_;
    MsgDump dm_;
};

// ===========================================================================
// Internal-queue entry
// ===========================================================================

// One message a task sent to itself. Made on the sending thread (the task's
// own), used on the task's thread; clean-up cleans the message up.
class AbsRunnable::ARIntQueueItem : public AbsSlotsObject {
public:
    explicit ARIntQueueItem(std::shared_ptr<IFwMesg> msg_);
    ~ARIntQueueItem() override;

    std::shared_ptr<IFwMesg> _message() const { return m_; }
    std::shared_ptr<FwInvocable> _callback() const { return nullptr; }
    // Hands the message back (a refused push); the item is empty afterwards.
    std::shared_ptr<IFwMesg> _TakeMessage();
    std::optional<std::string> _ToString() const override { return std::nullopt; }

protected:
    void _CleanUp() override;

private:
    std::shared_ptr<IFwMesg> m_;
};

}  // namespace trte
