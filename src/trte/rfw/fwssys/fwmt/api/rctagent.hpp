#pragma once

// Callback-driven tasks: the agents of tasks whose phases the application
// gives as callbacks (RCTAgent, RCMTAgent for the main task, their common
// base RCTAgentBase), the agents' constructor arguments and the profile view
// handed to the application.
//
// An agent is an API task: the application-task runnable calls its four
// callbacks on the task's thread and the agent hands each on to the
// application's callback. Every other member may be called from any thread;
// an invalid agent (refused, or cleaned up) answers fixed values. The
// agent's fields are replaced as one record, so a call that races the
// clean-up works on the record it read, or on none. The profile view reads
// the configuration live (no copy, no cache); each read is as safe as the
// configuration's own.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavrinrte/api/irctask.hpp"
#include "tavrinrte/api/itaskprofile.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"
#include "trte/rfw/fwssys/fwmt/xcallbackcase.hpp"
#include "trteg/rfwg/gwimplae.hpp"

namespace trte {

class UTaskMirror;
class XTaskConfExt;

class RCTaskProfile : public tavrinrte::api::ITaskProfile {
public:
    // tskCfg_ is kept, never replaced or cleaned up here; null answers as an
    // invalid configuration would.
    explicit RCTaskProfile(std::shared_ptr<ITaskConfig> tskCfg_);

    std::string ToString() const override;
    bool isMainTask() const override;
    bool isPrivilegedTask() const override;
    bool isSyncTask() const override;
    std::optional<std::string> aliasName() const override;
    bool isRunPhaseEnabled() const override;
    bool isSetupPhaseEnabled() const override;
    bool isTeardownPhaseEnabled() const override;
    bool isInternalQueueEnabled() const override;
    bool isExternalQueueEnabled() const override;
    bool isExternalQueueBlocking() const override;
    bool isCyclicRunPhase() const override;
    bool isSingleCycleRunPhase() const override;
    std::optional<std::int64_t> runPhaseFrequencyMS() const override;
    std::optional<std::int64_t> runPhaseMaxProcessingTimeMS() const override;

private:
    const std::shared_ptr<ITaskConfig> tc_;
};

// The constructor arguments of an agent, by name:
// CreateRCTAgent({.rctInst_ = t, .cbRun_ = &Run}).
struct RCTAgentArgs {
    bool justIgnore_ = false;  // the gateway's main-task selector; not read
    // The application's callback-task object; an IRCCommTask for a message task.
    std::shared_ptr<tavrinrte::api::IRCTask> rctInst_ = nullptr;
    std::optional<std::string> aliasn_ = std::nullopt;
    XCallbackSource cbRun_ = {};
    XCallbackSource cbSetup_ = {};
    XCallbackSource cbTeardown_ = {};
    XCallbackSource cbProcExtMsg_ = {};
    XCallbackSource cbProcIntMsg_ = {};
    PhXFSource cbPhXFInst_ = {};
    bool bSTask_ = false;         // synchronous task
    bool bMsgTask_ = false;       // task with a message queue
    bool bBlockingExtQ_ = false;  // blocking external queue asked for
    bool bGenericParam_ = false;  // callbacks take the callback-task object first
    Value runFreq_ = Value(0);    // run-phase frequency; 0: a single run cycle
};

// What the constructor evaluation takes besides the agent and the
// callback-task object: the constructor's arguments (aliasn_ to runFreq_ are
// read, justIgnore_ and rctInst_ are not), the main-task flag and the class
// name of the callback-task object.
struct RCTEvalArgs {
    RCTAgentArgs ctorArgs_ = {};
    bool bMTask_ = false;
    std::optional<std::string> rctClassName_ = std::nullopt;
};

// The evaluation's result: all three set, or all three null.
struct RCTEvalResult {
    std::shared_ptr<XCallbackCase> cbc;
    std::shared_ptr<XTaskConfExt> cfg;
    std::shared_ptr<UTaskMirror> rctm;
};

class RCTAgentBase {
public:
    virtual ~RCTAgentBase();
    RCTAgentBase(const RCTAgentBase&) = delete;
    RCTAgentBase& operator=(const RCTAgentBase&) = delete;

    // --- queries; any thread. Invalid: false (detached: true), -1 or none ---
    bool _RcIsAttachedToFW() const;
    bool _RcIsDetachedFromFW() const;
    bool _RcIsMainTask() const;
    bool _RcIsSyncTask() const;
    // Whether the agent was built as a message task.
    bool _RcIsMsgTask() const;
    bool _RcIsXQueueBlocking() const;
    bool _RcIsStarted() const;
    bool _RcIsPendingRun() const;
    bool _RcIsRunning() const;
    bool _RcIsDone() const;
    bool _RcIsCanceled() const;
    // Aborting counts as failed and terminated, not as terminating.
    bool _RcIsFailed() const;
    bool _RcIsTerminated() const;
    bool _RcIsTerminating() const;
    bool _RcIsStopping() const;
    bool _RcIsCanceling() const;
    bool _RcIsErrorFree() const;
    bool _RcIsFatalErrorFree() const;
    bool _RcIsFirstRunPhaseIteration() const;
    std::int64_t _RcCurrentRunPhaseIterationNo() const;
    std::int64_t _RcRunPhaseFrequencyMS() const;
    std::shared_ptr<tavrinrte::api::PhasedXFBase> _RcPhasedXFInstance() const;
    std::optional<std::int64_t> _RcTaskUID() const;
    std::optional<std::string> _RcTaskName() const;
    std::optional<std::string> _RcTaskAliasName() const;
    std::optional<tavrinrte::api::CompoundTUID> _RcTaskCompUID() const;
    // The same view on every call while valid.
    std::shared_ptr<RCTaskProfile> _RcTaskProfile() const;
    std::shared_ptr<tavrinrte::api::ITaskError> _RcCurrentError() const;

    // --- task control, errors, task-owned data; any thread. Invalid: false or nothing ---
    bool _RcClearCurrentError();
    void _RcSetError(const std::string& errorMsg_);
    void _RcSetErrorEC(const std::string& errorMsg_, std::int64_t errCode_);
    void _RcSetFatalError(const std::string& errorMsg_);
    void _RcSetFatalErrorEC(const std::string& errorMsg_, std::int64_t errCode_);
    // --- dispatch; the task's thread. Detached or invalid: STOP, no call ---
    // The callback's answer unchanged (empty: it gave none).
    std::any _RcSetUpTask(const Value& args_, const Value& kwargs_);
    std::any _RcRunTask(const Value& args_, const Value& kwargs_);
    std::any _RcTearDownTask();
    std::any _RcProcExtMsg(const std::shared_ptr<tavrinrte::api::IMessage>& xmsg_);
    bool _RcStart(const Value& args_ = Value::array(), const Value& kwargs_ = Value::object());
    bool _RcStop();
    bool _RcCancel();
    bool _RcJoin(const UTJoinLimit& maxWTime_ = std::monostate{});
    void _RcDetachFromFW();
    std::optional<Value> _RcGetTaskData(bool bDeser_ = true) const;
    void _RcSetTaskData(const Value& tskData_, bool bSer_ = false);
    bool _RcSelfCheck();
    bool _RcSelfCheckSleep(const Value& st_ = Value());

    // --- messaging; any thread. Disabled messaging or invalid: 0 (trigger: -1) ---
    // A receiver given as a callback-task object with a message queue is sent
    // to by its task UID.
    std::int64_t _RcSendMsg(const XMsgMngrImpl::Receiver& rxTask_,
                            const MsgID& msgLabelID_ = tavrinrte::api::EXmsgPredefinedID::DontCare,
                            const MsgID& msgClusterID_ = tavrinrte::api::EXmsgPredefinedID::DontCare,
                            const XMsgMngrImpl::Payload& msgPayload_ = {});
    std::int64_t _RcBroadcastMsg(const MsgID& msgLabelID_,
                                 const MsgID& msgClusterID_ = tavrinrte::api::EXmsgPredefinedID::DontCare,
                                 const XMsgMngrImpl::Payload& msgPayload_ = {});
    std::int64_t _RcTriggerExtQProc();

    // Empty while invalid, else the API task's text form. Any thread.
    std::string _ToString() const;
    // Releases the agent's hold on its task: cleans up the callback case and
    // drops the mirror, the profile view and the callback-task object; the
    // agent is invalid from then on. Any thread; more than once is harmless.
    void _CleanUp();
    [[nodiscard]] bool _isInvalid() const { return Fields_() == nullptr; }

    // Turns the constructor arguments into callback case, configuration and
    // mirror; on success the callbacks of disabled phases and queues are
    // hidden on xtInst_. A refusal is reported (here or by the case or the
    // configuration) and answers three nulls, the objects made cleaned up.
    // The constructing thread.
    [[nodiscard]] static RCTEvalResult _EvaluateCtor(RCTAgentBase& xtInst_,
                                                     const std::shared_ptr<tavrinrte::api::IRCTask>& rctInst_,
                                                     const RCTEvalArgs& args_);

protected:
    RCTAgentBase();
    // Once, as the last step of construction; null for all three on a refusal.
    void _SetUpBase(std::shared_ptr<XCallbackCase> cbCase_, std::shared_ptr<UTaskMirror> rctMirror_,
                    std::shared_ptr<tavrinrte::api::IRCTask> rctInst_, bool bMsgTask_);
    // The agent as its API task.
    virtual XTask& _asXTask() = 0;
    const XTask& _asXTaskC() const { return const_cast<RCTAgentBase*>(this)->_asXTask(); }
    // The callbacks of bits_ (1 << EUTaskApiID) count as absent on this object.
    virtual void _HideXTaskCallbacks(std::uint8_t bits_) = 0;
    // Makes the API task's agent (and so the application task) over cfg_.
    virtual void _InitXTaskPart(std::shared_ptr<ITaskConfig> cfg_) = 0;
    // The construction after the base's initialisation: checks, evaluation,
    // API task part, set-up. bMain_ selects the main task's codes and flag.
    void _Construct(const RCTAgentArgs& args_, bool bMain_);

    // What the agent holds; replaced as a whole.
    struct Fields {
        std::shared_ptr<XCallbackCase> cbc;
        std::shared_ptr<UTaskMirror> rctm;
        std::shared_ptr<RCTaskProfile> rctp;
        std::shared_ptr<XCallback> cbRun;
        std::shared_ptr<XCallback> cbPXM;
        std::weak_ptr<tavrinrte::api::IRCTask> rcInst;
        bool bMsgTask = false;
    };
    // Null while invalid.
    std::shared_ptr<const Fields> Fields_() const { return f_.Get(); }

private:
    std::any Dispatch_(const std::shared_ptr<XCallback>& cb_, std::vector<std::any> args_, const Fields& fs_);

    SharedSlot<const Fields> f_;
    // Refused when made (written once by _Construct, before the agent is
    // handed out): a start is its API task part's, which never starts and
    // says why.
    bool bRefusedMade_ = false;
};

// A callback-driven task agent over the API task class TTask: RCTAgent over
// XTask, RCMTAgent over XMainTask for the main task.
template <class TTask>
class RCTAgentT final : public TTask, public RCTAgentBase {
    struct Key {};

public:
    using EExecutionCmdID = tavrinrte::api::EExecutionCmdID;

    // Always an agent; a refused one is invalid (reported) and has no
    // application task. An exception of a called operation passes on.
    [[nodiscard]] static std::shared_ptr<RCTAgentT> Create(RCTAgentArgs args_);
    explicit RCTAgentT(Key);
    ~RCTAgentT() override;

    // The four callbacks answer their dispatch; an empty answer is ABORT.
    EExecutionCmdID SetUpXTask(const Value& args_, const Value& kwargs_) override;
    EExecutionCmdID RunXTask(const Value& args_, const Value& kwargs_) override;
    EExecutionCmdID TearDownXTask() override;
    EExecutionCmdID ProcessExternalMessage(const std::shared_ptr<tavrinrte::api::IMessage>& xmsg_) override;

protected:
    XTask& _asXTask() override { return *this; }
    void _HideXTaskCallbacks(std::uint8_t bits_) override { this->_HideCallbacks(bits_); }
    void _InitXTaskPart(std::shared_ptr<ITaskConfig> cfg_) override;
};

using RCTAgent = RCTAgentT<XTask>;
using RCMTAgent = RCTAgentT<XMainTask>;
extern template class RCTAgentT<XTask>;
extern template class RCTAgentT<XMainTask>;

// The agent the gateway makes for a callback-driven task: a main-task agent
// when bMainTask_, else a plain one. Never null. The calling thread.
[[nodiscard]] std::shared_ptr<XTask> CreateRCTAgent(bool bMainTask_, RCTAgentArgs args_);

}  // namespace trte
