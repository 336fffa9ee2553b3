/*
 * Builds the agents of callback-driven tasks and carries calls between the framework and the
 * application's callbacks. Create makes the object, and _Construct checks the arguments, has
 * _EvaluateCtor turn them into callback case, configuration and mirror, connects the API task and
 * last publishes all of it as one Fields record in f_. That record is the mark of validity:
 * queries and controls read it first and then ask the API task or the configuration. Phase calls
 * run through Dispatch_ to the application's callback, and ToCmd turns the answer into a command.
 * _CleanUp swaps the record for null, which ends the agent's valid life.
 */
#include "trte/rfw/fwssys/fwmt/api/rctagent.hpp"

#include <type_traits>
#include <utility>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskdefs.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

// ===========================================================================
// RCTaskProfile
// ===========================================================================

RCTaskProfile::RCTaskProfile(std::shared_ptr<ITaskConfig> tskCfg_)
    : tavrinrte::api::ITaskProfile(), tc_(std::move(tskCfg_)) {}

// tc_ is const, so the null test cannot go stale before the call behind it. Without a
// configuration the flags are false, the optionals empty and the text empty.
std::string RCTaskProfile::ToString() const { return tc_ ? tc_->Str() : std::string(); }
bool RCTaskProfile::isMainTask() const { return tc_ && tc_->isMainTask(); }
bool RCTaskProfile::isPrivilegedTask() const { return tc_ && tc_->isPrivilegedTask(); }
bool RCTaskProfile::isSyncTask() const { return tc_ && tc_->isSyncTask(); }
std::optional<std::string> RCTaskProfile::aliasName() const { return tc_ ? tc_->aliasName() : std::nullopt; }
bool RCTaskProfile::isRunPhaseEnabled() const { return tc_ && tc_->isRunPhaseEnabled(); }
bool RCTaskProfile::isSetupPhaseEnabled() const { return tc_ && tc_->isSetupPhaseEnabled(); }
bool RCTaskProfile::isTeardownPhaseEnabled() const { return tc_ && tc_->isTeardownPhaseEnabled(); }
bool RCTaskProfile::isInternalQueueEnabled() const { return tc_ && tc_->isInternalQueueEnabled(); }
bool RCTaskProfile::isExternalQueueEnabled() const { return tc_ && tc_->isExternalQueueEnabled(); }
bool RCTaskProfile::isExternalQueueBlocking() const { return tc_ && tc_->isExternalQueueBlocking(); }
bool RCTaskProfile::isCyclicRunPhase() const { return tc_ && tc_->isCyclicRunPhase(); }
bool RCTaskProfile::isSingleCycleRunPhase() const { return tc_ && tc_->isSingleCycleRunPhase(); }
std::optional<std::int64_t> RCTaskProfile::runPhaseFrequencyMS() const {
    return tc_ ? tc_->runPhaseFrequencyMS() : std::nullopt;
}
std::optional<std::int64_t> RCTaskProfile::runPhaseMaxProcessingTimeMS() const {
    return tc_ ? tc_->runPhaseMaxProcessingTimeMS() : std::nullopt;
}

// ===========================================================================
// RCTAgentBase
// ===========================================================================

namespace {

using Cmd = tavrinrte::api::EExecutionCmdID;

// An ID of 3 gives 1 << 3 = 8. The result is cut to eight bits, so an ID of 8 or more would leave
// no bit at all.
constexpr std::uint8_t Bit(EUTaskApiID id_) { return std::uint8_t(1u << unsigned(id_)); }

// True means messaging is disabled, and each caller here then gives up with its refusal value.
bool WarnMsgDisabled() {
    return fwsubsysshare::WarnOnDisabledSubsysMsg(false, EFwTxtID::eMisc_Shared_Disabled_Subsys_Msg);
}

// The answer of a callback as the API task's callbacks give it: none aborts.
Cmd ToCmd(const std::any& res_) {
    if (!res_.has_value()) return Cmd::ABORT;
    const auto c = EExecutionCmdID::ConvertFrom(res_);
    if (c.isContinue()) return Cmd::CONTINUE;
    if (c.isStop()) return Cmd::STOP;
    if (c.isCancel()) return Cmd::CANCEL;
    // An answer that is present but converts to none of the three commands above aborts as well.
    return Cmd::ABORT;
}

// Hides on the agent the callbacks of the phases and queues cfg_ leaves off.
void HelperA(RCTAgentBase& xtinst_, const ITaskConfig& xtCfg_, void (*hide_)(RCTAgentBase&, std::uint8_t)) {
    // Pairs each switch of the configuration with the callback it governs; a new phase or queue
    // needs its row here, or its callback stays visible while it is off.
    const struct {
        bool bOn;
        EUTaskApiID id;
    } rows[] = {
        {xtCfg_.isSetupPhaseEnabled(), EUTaskApiID::eSetUpXTask},
        {xtCfg_.isRunPhaseEnabled(), EUTaskApiID::eRunXTask},
        {xtCfg_.isTeardownPhaseEnabled(), EUTaskApiID::eTearDownXTask},
        {xtCfg_.isInternalQueueEnabled(), EUTaskApiID::eProcessInternalMessage},
        {xtCfg_.isExternalQueueEnabled(), EUTaskApiID::eProcessExternalMessage},
    };
    // Collects the callbacks to hide, not those to keep: with only set-up and tear-down off the
    // mask is Bit(eSetUpXTask) | Bit(eTearDownXTask), and with everything on it is 0.
    std::uint8_t bits = 0;
    for (const auto& r : rows) {
        if (!r.bOn) bits = std::uint8_t(bits | Bit(r.id));
    }
    hide_(xtinst_, bits);
}

}  // namespace

RCTAgentBase::RCTAgentBase() = default;
RCTAgentBase::~RCTAgentBase() = default;

// Fills a new record completely before f_ gets it, so a reader on another thread sees either no
// record or a finished one. Without a mirror f_ is left alone and the agent stays invalid.
void RCTAgentBase::_SetUpBase(std::shared_ptr<XCallbackCase> cbCase_, std::shared_ptr<UTaskMirror> rctMirror_,
                              std::shared_ptr<tavrinrte::api::IRCTask> rctInst_, bool bMsgTask_) {
    if (!rctMirror_) {
        // Invalid; a case given without mirror is released at once.
        if (cbCase_) cbCase_->CleanUp();
        return;
    }
    auto f = std::make_shared<Fields>();
    // The callbacks are read before cbCase_ is moved from, and the profile is made before
    // rctMirror_ is; the other way round these reads would meet null pointers.
    f->cbRun = cbCase_ ? cbCase_->runCallback() : nullptr;
    f->cbPXM = cbCase_ ? cbCase_->procExtMsgCallback() : nullptr;
    f->cbc = std::move(cbCase_);
    f->rctp = std::make_shared<RCTaskProfile>(rctMirror_->mrUTaskProfile());
    f->rctm = std::move(rctMirror_);
    // Kept as a weak pointer: the agent does not prolong the life of the application's object, so
    // Dispatch_ has to lock it for each call that needs it.
    f->rcInst = rctInst_;
    f->bMsgTask = bMsgTask_;
    (void)f_.Set(std::move(f));
}

void RCTAgentBase::_CleanUp() {
    // The record is taken out before the case is cleaned up, so calls that start now already find
    // the agent invalid. A repeated call gets null back and does nothing. A dispatch under way
    // keeps its own reference to the record and copes with the callback turned invalid.
    const auto f = f_.Set(nullptr);
    if (f && f->cbc) f->cbc->CleanUp();
}

std::string RCTAgentBase::_ToString() const { return Fields_() ? _asXTaskC().ToString() : std::string(); }

void RCTAgentBase::_Construct(const RCTAgentArgs& args_, bool bMain_) {
    // Common end of each refusal: no record is published, and the flag lets _RcStart tell an agent
    // refused at birth from one cleaned up later.
    const auto refuse = [this] {
        bRefusedMade_ = true;
        _SetUpBase(nullptr, nullptr, nullptr, false);
    };
    if (args_.bMsgTask_ && WarnMsgDisabled()) return refuse();
    // A null rctInst_ fails this cast too. Together with the check for tasks without messages
    // below, this guarantees that rctInst_ can be dereferenced afterwards.
    if (args_.bMsgTask_ && !std::dynamic_pointer_cast<tavrinrte::api::IRCCommTask>(args_.rctInst_)) {
        vlogapi::LogOEC(true, bMain_ ? EFwErrorCode::VFE_00937 : EFwErrorCode::VFE_00932);
        return refuse();
    }
    if (!args_.bMsgTask_ && !args_.rctInst_) {
        vlogapi::LogOEC(true, bMain_ ? EFwErrorCode::VFE_00938 : EFwErrorCode::VFE_00933);
        return refuse();
    }
    // typeid on a reference to a polymorphic object yields its dynamic type, so the class name is
    // that of the application's own class and not IRCTask.
    const tavrinrte::api::IRCTask& inst = *args_.rctInst_;
    auto r = _EvaluateCtor(*this, args_.rctInst_,
                           {.ctorArgs_ = args_, .bMTask_ = bMain_, .rctClassName_ = FwTypeName(typeid(inst))});
    // A null configuration stands for the whole result being null; _EvaluateCtor has already
    // cleaned up what it made, so nothing is left to release here.
    if (!r.cfg) return refuse();
    // _InitXTaskPart is handed the configuration alone, so the mirror has to be set in it before
    // that call.
    r.cfg->_SetUTaskMirror(r.rctm);
    _InitXTaskPart(r.cfg);
    // A task the framework did not take (not started, or ended) is refused;
    // configuration and mirror hold each other, so both are cleaned up.
    if (!_asXTaskC().isAttachedToFW()) {
        r.cfg->_CleanUp();
        if (r.rctm) r.rctm->CleanUp();
        // refuse passes no case on to _SetUpBase, so the case must be released here.
        if (r.cbc) r.cbc->CleanUp();
        return refuse();
    }
    // Until this line the queries give their invalid answers, even though the API task is already
    // attached.
    _SetUpBase(std::move(r.cbc), std::move(r.rctm), args_.rctInst_, args_.bMsgTask_);
}

// Works in stages: argument check, callback case, configuration, mirror. A stage that fails cleans
// up what the earlier ones made and returns the empty result, so the caller never gets a
// half-built set.
RCTEvalResult RCTAgentBase::_EvaluateCtor(RCTAgentBase& xtInst_,
                                          const std::shared_ptr<tavrinrte::api::IRCTask>& rctInst_,
                                          const RCTEvalArgs& args_) {
    const RCTAgentArgs& a = args_.ctorArgs_;
    const std::string cn = args_.rctClassName_.value_or(std::string());
    // A synchronous task cannot have a blocking external queue; this is settled before any object
    // exists that would need cleaning up.
    if (a.bSTask_ && a.bBlockingExtQ_) {
        logapi::XLogErrorEC(EFwErrorCode::UE_00232,
                            FmtTxt(EFwTxtID::eLogMsg_XRCTAgent_TID_001, cn, Txt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_012)));
        return {};
    }
    auto cbc = std::make_shared<XCallbackCase>(
        XCallbackCaseArgs{.rctClassName_ = args_.rctClassName_,
                          .cbRun_ = a.cbRun_,
                          .cbSetup_ = a.cbSetup_,
                          .cbTeardown_ = a.cbTeardown_,
                          .cbProcExtMsg_ = a.cbProcExtMsg_,
                          .cbProcIntMsg_ = a.cbProcIntMsg_,
                          .cbPhXFInst_ = a.cbPhXFInst_,
                          .bMsgCase_ = a.bMsgTask_,
                          .bBlockingExtQ_ = a.bBlockingExtQ_,
                          .bGenericParam_ = a.bGenericParam_,
                          .bIQueueEnabled_ = fwsubsysshare::IsInternalQueueSupportEnabled()});
    if (!cbc->isValid()) {
        cbc->CleanUp();
        return {};
    }
    auto cfg = std::make_shared<XTaskConfExt>(nullptr, args_.bMTask_, rctInst_);
    // Each setting only while the configuration is still valid.
    const auto set = [&cfg](auto&& fn_) {
        if (cfg->isValid()) fn_();
    };
    if (a.aliasn_) set([&] { cfg->SetAliasName(a.aliasn_); });
    set([&] { cfg->SetIsPrivilegedTask(false); });
    set([&] { cfg->SetIsSyncTask(a.bSTask_); });
    set([&] { cfg->SetRunPhaseFrequencyMS(a.runFreq_); });
    set([&] { cfg->SetIsSetupPhaseEnabled(cbc->setupCallback() != nullptr); });
    set([&] { cfg->SetIsTeardownPhaseEnabled(cbc->teardownCallback() != nullptr); });
    // Both queue settings follow from the callbacks given. With a message callback and no run
    // callback the queue is enabled and blocking; with both callbacks it is enabled and not
    // blocking. While messaging is disabled neither setter is called.
    if (!fwsubsysshare::IsSubsysMsgDisabled()) {
        set([&] { cfg->SetIsExternalQueueEnabled(cbc->procExtMsgCallback() != nullptr); });
        set([&] { cfg->SetIsExternalQueueBlocking(cbc->runCallback() == nullptr); });
    }
    // One check is enough for all the settings above, since a setting that invalidates the
    // configuration makes set skip the rest.
    if (!cfg->isValid()) {
        cfg->_CleanUp();
        cbc->CleanUp();
        return {};
    }
    // The application task sets the mirror's agent when it connects.
    std::shared_ptr<UTaskMirror> rctm = UTaskMirrorImpl::Create(nullptr, cfg, a.aliasn_, true);
    // _HideXTaskCallbacks is protected: a lambda written inside this member may call it, the free
    // function HelperA may not. The configuration is final by now, so the hidden callbacks match
    // it.
    HelperA(xtInst_, *cfg, [](RCTAgentBase& a_, std::uint8_t bits_) { a_._HideXTaskCallbacks(bits_); });
    return {std::move(cbc), std::move(cfg), std::move(rctm)};
}

// --- queries ---

// The API task's answer; dflt_ while invalid. XM for the non-const operations.
#define TRTE_RC_XT(dflt_, expr_) \
    if (!Fields_()) return dflt_; \
    return _asXTaskC().expr_
// Expands to two statements, an early return and the forwarded call, so it must stand as the whole
// body of a function and never under an if without braces.
#define TRTE_RC_XM(dflt_, expr_) \
    if (!Fields_()) return dflt_; \
    return _asXTask().expr_

bool RCTAgentBase::_RcIsAttachedToFW() const { TRTE_RC_XT(false, isAttachedToFW()); }
bool RCTAgentBase::_RcIsDetachedFromFW() const { TRTE_RC_XT(true, isDetachedFromFW()); }
bool RCTAgentBase::_RcIsStarted() const { TRTE_RC_XT(false, isStarted()); }
bool RCTAgentBase::_RcIsPendingRun() const { TRTE_RC_XT(false, isPendingRun()); }
bool RCTAgentBase::_RcIsRunning() const { TRTE_RC_XT(false, isRunning()); }
bool RCTAgentBase::_RcIsDone() const { TRTE_RC_XT(false, isDone()); }
bool RCTAgentBase::_RcIsCanceled() const { TRTE_RC_XT(false, isCanceled()); }
bool RCTAgentBase::_RcIsStopping() const { TRTE_RC_XT(false, isStopping()); }
bool RCTAgentBase::_RcIsCanceling() const { TRTE_RC_XT(false, isCanceling()); }
bool RCTAgentBase::_RcIsErrorFree() const { TRTE_RC_XT(false, isErrorFree()); }
bool RCTAgentBase::_RcIsFatalErrorFree() const { TRTE_RC_XT(false, isFatalErrorFree()); }
bool RCTAgentBase::_RcIsFirstRunPhaseIteration() const { TRTE_RC_XT(false, isFirstRunPhaseIteration()); }
std::int64_t RCTAgentBase::_RcCurrentRunPhaseIterationNo() const { TRTE_RC_XT(-1, currentRunPhaseIterationNo()); }
std::optional<std::int64_t> RCTAgentBase::_RcTaskUID() const { TRTE_RC_XT(std::nullopt, taskUID()); }
std::optional<std::string> RCTAgentBase::_RcTaskName() const { TRTE_RC_XT(std::nullopt, taskName()); }
std::optional<std::string> RCTAgentBase::_RcTaskAliasName() const { TRTE_RC_XT(std::nullopt, aliasName()); }
std::optional<tavrinrte::api::CompoundTUID> RCTAgentBase::_RcTaskCompUID() const {
    TRTE_RC_XT(std::nullopt, taskCompoundUID());
}
std::shared_ptr<tavrinrte::api::ITaskError> RCTAgentBase::_RcCurrentError() const {
    TRTE_RC_XT(nullptr, currentError());
}

bool RCTAgentBase::_RcIsFailed() const {
    if (!Fields_()) return false;
    const XTask& x = _asXTaskC();
    return x.isAborting() || x.isFailed();
}
bool RCTAgentBase::_RcIsTerminated() const {
    if (!Fields_()) return false;
    const XTask& x = _asXTaskC();
    return x.isTerminated() || x.isAborting();
}
// Aborting is left out here because _RcIsTerminated already claims it; an aborting task would
// otherwise count as ended and as still ending.
bool RCTAgentBase::_RcIsTerminating() const {
    if (!Fields_()) return false;
    const XTask& x = _asXTaskC();
    return x.isTerminating() && !x.isAborting();
}

bool RCTAgentBase::_RcIsMsgTask() const {
    const auto f = Fields_();
    return f && f->bMsgTask;
}

namespace {
// Lets the queries below read the configuration through the mirror instead of asking the API task.
// They hold the returned pointer while they read, so a clean-up on another thread cannot free the
// configuration under them.
std::shared_ptr<ITaskConfig> ConfigOf(const std::shared_ptr<UTaskMirror>& m_) {
    return m_ ? m_->mrUTaskProfile() : nullptr;
}
}  // namespace

bool RCTAgentBase::_RcIsMainTask() const {
    const auto f = Fields_();
    const auto c = f ? ConfigOf(f->rctm) : nullptr;
    return c && c->isMainTask();
}
bool RCTAgentBase::_RcIsSyncTask() const {
    const auto f = Fields_();
    const auto c = f ? ConfigOf(f->rctm) : nullptr;
    return c && c->isSyncTask();
}
bool RCTAgentBase::_RcIsXQueueBlocking() const {
    const auto f = Fields_();
    const auto c = f ? ConfigOf(f->rctm) : nullptr;
    return c && c->isExternalQueueBlocking();
}
std::int64_t RCTAgentBase::_RcRunPhaseFrequencyMS() const {
    const auto f = Fields_();
    const auto c = f ? ConfigOf(f->rctm) : nullptr;
    // -1 has two causes the caller cannot tell apart: no configuration to ask, or a configuration
    // that has no frequency.
    return c ? c->runPhaseFrequencyMS().value_or(-1) : -1;
}
std::shared_ptr<tavrinrte::api::PhasedXFBase> RCTAgentBase::_RcPhasedXFInstance() const {
    const auto f = Fields_();
    return f && f->cbc ? f->cbc->phasedXFInst() : nullptr;
}
std::shared_ptr<RCTaskProfile> RCTAgentBase::_RcTaskProfile() const {
    const auto f = Fields_();
    return f ? f->rctp : nullptr;
}

// --- task control, errors, task-owned data ---

bool RCTAgentBase::_RcClearCurrentError() { TRTE_RC_XM(false, ClearCurrentError()); }
// On an invalid agent the error is dropped silently, as there is no return value to tell the
// caller.
void RCTAgentBase::_RcSetError(const std::string& errorMsg_) {
    if (Fields_()) _asXTask().SetError(errorMsg_);
}
void RCTAgentBase::_RcSetErrorEC(const std::string& errorMsg_, std::int64_t errCode_) {
    if (Fields_()) _asXTask().SetErrorEC(errorMsg_, errCode_);
}
void RCTAgentBase::_RcSetFatalError(const std::string& errorMsg_) {
    if (Fields_()) _asXTask().SetFatalError(errorMsg_);
}
void RCTAgentBase::_RcSetFatalErrorEC(const std::string& errorMsg_, std::int64_t errCode_) {
    if (Fields_()) _asXTask().SetFatalErrorEC(errorMsg_, errCode_);
}
bool RCTAgentBase::_RcStart(const Value& args_, const Value& kwargs_) {
    // An agent refused when made still passes the start on, so that the API task part can report
    // why it will not run. An agent that was cleaned up later has bRefusedMade_ false and answers
    // false without a call.
    if (!Fields_()) return bRefusedMade_ && _asXTask().Start(args_, kwargs_);
    const Value kw = kwargs_;  // the callee gets a copy of its own
    return _asXTask().Start(args_, kw);
}
bool RCTAgentBase::_RcStop() { TRTE_RC_XM(false, Stop()); }
bool RCTAgentBase::_RcCancel() { TRTE_RC_XM(false, Cancel()); }
bool RCTAgentBase::_RcJoin(const UTJoinLimit& maxWTime_) { TRTE_RC_XM(false, Join(maxWTime_)); }
void RCTAgentBase::_RcDetachFromFW() {
    if (Fields_()) _asXTask().DetachFromFW();
}
std::optional<Value> RCTAgentBase::_RcGetTaskData(bool bDeser_) const {
    TRTE_RC_XT(std::nullopt, GetTaskOwnedData(bDeser_));
}
void RCTAgentBase::_RcSetTaskData(const Value& tskData_, bool bSer_) {
    if (Fields_()) _asXTask().SetTaskOwnedData(tskData_, bSer_);
}
bool RCTAgentBase::_RcSelfCheck() { TRTE_RC_XM(false, SelfCheck()); }
bool RCTAgentBase::_RcSelfCheckSleep(const Value& st_) { TRTE_RC_XM(false, SelfCheckSleep(st_)); }

#undef TRTE_RC_XT
#undef TRTE_RC_XM

// --- dispatch ---

std::any RCTAgentBase::Dispatch_(const std::shared_ptr<XCallback>& cb_, std::vector<std::any> args_,
                                 const Fields& fs_) {
    // No callback for the phase: none (the runnable does not call such a phase).
    if (!cb_) return {};
    // Generic callbacks take the callback-task object in front: a run call with {args, kwargs}
    // becomes {object, args, kwargs}. The locked pointer travels in the argument list and so keeps
    // the object alive into the call.
    if (fs_.cbc && fs_.cbc->isGeneric()) {
        auto rc = fs_.rcInst.lock();
        // The callback-task object is gone: nothing to hand the call to.
        if (!rc) return std::any(Cmd::STOP);
        args_.insert(args_.begin(), std::any(std::move(rc)));
    }
    auto res = cb_->Invoke(std::move(args_));
    // A clean-up that overtook the call: as the detach that precedes it.
    if (!res.has_value() && !cb_->isValid()) return std::any(Cmd::STOP);
    // An empty answer from a callback that is still valid passes through unchanged, and ToCmd
    // makes it ABORT.
    return res;
}

// f is held for the whole call, so the case and its callbacks outlive a concurrent _CleanUp. The
// detach check comes before the dispatch, so no application code starts for a task that has left
// the framework.
std::any RCTAgentBase::_RcSetUpTask(const Value& args_, const Value& kwargs_) {
    const auto f = Fields_();
    if (!f || _asXTask().isDetachedFromFW()) return std::any(Cmd::STOP);
    // std::any stores copies, so the callback does not work on the caller's own args_ and kwargs_.
    return Dispatch_(f->cbc ? f->cbc->setupCallback() : nullptr, {std::any(args_), std::any(Value(kwargs_))}, *f);
}
std::any RCTAgentBase::_RcRunTask(const Value& args_, const Value& kwargs_) {
    const auto f = Fields_();
    if (!f || _asXTask().isDetachedFromFW()) return std::any(Cmd::STOP);
    // Run and message dispatch take the callback kept in the record, whereas set-up and tear-down
    // ask the case for theirs at the time of the call.
    return Dispatch_(f->cbRun, {std::any(args_), std::any(Value(kwargs_))}, *f);
}
std::any RCTAgentBase::_RcTearDownTask() {
    const auto f = Fields_();
    if (!f || _asXTask().isDetachedFromFW()) return std::any(Cmd::STOP);
    // The list starts empty, so a generic tear-down callback gets the callback-task object alone
    // and any other gets no argument.
    return Dispatch_(f->cbc ? f->cbc->teardownCallback() : nullptr, {}, *f);
}
std::any RCTAgentBase::_RcProcExtMsg(const std::shared_ptr<tavrinrte::api::IMessage>& xmsg_) {
    const auto f = Fields_();
    if (!f || _asXTask().isDetachedFromFW()) return std::any(Cmd::STOP);
    return Dispatch_(f->cbPXM, {std::any(xmsg_)}, *f);
}

// --- messaging ---

std::int64_t RCTAgentBase::_RcSendMsg(const XMsgMngrImpl::Receiver& rxTask_, const MsgID& msgLabelID_,
                                      const MsgID& msgClusterID_, const XMsgMngrImpl::Payload& msgPayload_) {
    // Asked before the validity of the agent, so a send with messaging disabled takes this path on
    // an invalid agent too.
    if (WarnMsgDisabled()) return 0;
    XMsgMngrImpl::Receiver rx = rxTask_;
    // A callback-task object with a message queue is replaced by its UID: one whose taskUID() is
    // 42 becomes MsgID(42). A null pointer, a task of another kind or one without a UID stays as
    // given and is left to _SendXMsg.
    if (const auto* p = std::get_if<std::shared_ptr<tavrinrte::api::IRCTask>>(&rxTask_)) {
        if (std::dynamic_pointer_cast<tavrinrte::api::IRCCommTask>(*p)) {
            if (const auto uid = (*p)->taskUID()) rx = MsgID(*uid);
        }
    }
    if (!Fields_()) return 0;
    return XMsgMngrImpl::_SendXMsg(rx, msgLabelID_, msgClusterID_, msgPayload_);
}

std::int64_t RCTAgentBase::_RcBroadcastMsg(const MsgID& msgLabelID_, const MsgID& msgClusterID_,
                                           const XMsgMngrImpl::Payload& msgPayload_) {
    if (WarnMsgDisabled()) return 0;
    if (!Fields_()) return 0;
    return XMsgMngrImpl::_BroadcastXMsg(msgLabelID_, msgClusterID_, msgPayload_);
}

std::int64_t RCTAgentBase::_RcTriggerExtQProc() {
    if (WarnMsgDisabled()) return -1;
    // Refused, not "nothing processed".
    if (!Fields_()) return -1;
    return _asXTask().TriggerExternalQueueProcessing();
}

// ===========================================================================
// RCTAgent, RCMTAgent
// ===========================================================================

template <class TTask>
RCTAgentT<TTask>::RCTAgentT(Key) : TTask(), RCTAgentBase() {}
template <class TTask>
RCTAgentT<TTask>::~RCTAgentT() = default;

// Construction takes two steps because _Construct calls virtual functions that are pure in
// RCTAgentBase and implemented only in this class; they must not run before the object is
// complete.
template <class TTask>
std::shared_ptr<RCTAgentT<TTask>> RCTAgentT<TTask>::Create(RCTAgentArgs args_) {
    auto a = std::make_shared<RCTAgentT>(Key{});
    // std::is_base_of_v also holds for a class and itself, so the agent over XMainTask gets true
    // here and with it the main task's error codes and flag.
    a->_Construct(args_, std::is_base_of_v<XMainTask, TTask>);
    return a;
}

// This class overrides its four callbacks whatever the application supplied, so its type alone
// cannot show which phases are in use. That is why _EvaluateCtor has hidden the unused ones on the
// object before this runs.
template <class TTask>
void RCTAgentT<TTask>::_InitXTaskPart(std::shared_ptr<ITaskConfig> cfg_) {
    // The base class depends on TTask, so _InitXTask is found only through this->.
    this->_InitXTask(std::move(cfg_), XTask::DetectCallbacks<RCTAgentT>());
}

template <class TTask>
Cmd RCTAgentT<TTask>::SetUpXTask(const Value& args_, const Value& kwargs_) {
    return ToCmd(_RcSetUpTask(args_, kwargs_));
}
template <class TTask>
Cmd RCTAgentT<TTask>::RunXTask(const Value& args_, const Value& kwargs_) {
    return ToCmd(_RcRunTask(args_, kwargs_));
}
template <class TTask>
Cmd RCTAgentT<TTask>::TearDownXTask() {
    return ToCmd(_RcTearDownTask());
}
template <class TTask>
Cmd RCTAgentT<TTask>::ProcessExternalMessage(const std::shared_ptr<tavrinrte::api::IMessage>& xmsg_) {
    return ToCmd(_RcProcExtMsg(xmsg_));
}

// The member templates are defined in this file alone, and the header declares both instantiations
// extern. An agent over a further task class needs its own line here, or its users fail to link.
template class RCTAgentT<XTask>;
template class RCTAgentT<XMainTask>;

// A refused agent is returned like any other; the caller learns of the refusal from the report or
// from a start that answers false.
std::shared_ptr<XTask> CreateRCTAgent(bool bMainTask_, RCTAgentArgs args_) {
    if (bMainTask_) return RCMTAgent::Create(std::move(args_));
    return RCTAgent::Create(std::move(args_));
}

}  // namespace trte
