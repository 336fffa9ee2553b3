/*
 * Passes the calls made on one API task on to the application task behind it, and its messages to
 * a message manager held in a process-wide slot. Create makes the application task and keeps it
 * only when it attached; otherwise it records the reason and a name, and ut_ stays null. Every
 * forwarder tests that null before it touches ut_, so a refused agent answers false, none, null,
 * -1 or 0 and does nothing. Optional answers of the application task are flattened here: a stop or
 * join that answers none reads as false.
 */
#include "trte/rfw/fwssys/fwmt/utask/apptaskagent.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptask.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskdefs.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// Holds the installed message manager for all agents of the process; empty until _SetMsgMngr is
// called.
SharedSlot<const AppTaskAgent::MsgMngr>& MsgMngrSlot() {
    // never destroyed: tasks may outlast static clean-up
    static auto& s = *new SharedSlot<const AppTaskAgent::MsgMngr>();
    return s;
}

constexpr std::int64_t kDefaultSleepMS = 20;

}  // namespace

// The pair of functions is swapped as one immutable object, so a sender sees either the old pair
// or the new one, not a mix.
void AppTaskAgent::_SetMsgMngr(MsgMngr mm_) {
    (void)MsgMngrSlot().Set(std::make_shared<const MsgMngr>(std::move(mm_)));
}

std::shared_ptr<AppTaskAgent> AppTaskAgent::Create(const std::shared_ptr<IXTask>& xti_,
                                                   const std::shared_ptr<ITaskConfig>& xtCfg_) {
    // The factories must stand before the AppTask below is constructed, since that construction
    // makes the mirror and the connection. Should an installation throw, call_once leaves the flag
    // unset and the next Create tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        UTaskMirrorImpl::InstallFactory();
        AppTaskConn::InstallFactory();
    });
    // While AppTask is being constructed ut_ is still null, so the agent handed to it answers as
    // an invalid one until the assignment below.
    auto a = std::make_shared<AppTaskAgent>(Key{}, xti_);
    auto ut = std::make_shared<AppTask>(a, xtCfg_);
    // The test is for attachment, not just validity: a task that was made but has no connection is
    // dropped here like a refused one.
    if (ut->_isAttachedToFW()) {
        a->ut_ = std::move(ut);
    } else {
        // From here _xtInst answers null. A task that gives no reason of its own falls back to the
        // general text, and a missing configuration or alias falls back to the name "AppTask", so
        // Start has something to report in either case.
        a->xti_.reset();
        a->why_ = ut->_madeRefusal().value_or(EFwTxtID::eLogMsg_AppTask_TID_037);
        a->name_ = (xtCfg_ ? xtCfg_->aliasName() : std::nullopt).value_or("AppTask");
    }
    return a;
}

AppTaskAgent::AppTaskAgent(Key, const std::shared_ptr<IXTask>& xtInst_) : xti_(xtInst_) {}

AppTaskAgent::~AppTaskAgent() = default;

std::shared_ptr<IAppTask> AppTaskAgent::_xUnit() const { return ut_; }

// A refused agent repeats its reason at each start, because the refusal itself did not reach the
// caller of Create as an error.
bool AppTaskAgent::Start(const Value& args_, const Value& kwargs_) {
    if (isInvalid_()) {
        // The application's warning: shown at the default log levels.
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_034, name_,
                                   Txt(why_.value_or(EFwTxtID::eLogMsg_AppTask_TID_037))),
                            true);
        return false;
    }
    return ut_->_Start(args_, kwargs_);
}
// Stop and Cancel are the same request and differ in the first argument, the cancel flag; both ask
// for the driver's clean-up.
bool AppTaskAgent::Stop() { return !isInvalid_() && ut_->_Stop(false, true).value_or(false); }
bool AppTaskAgent::Cancel() { return !isInvalid_() && ut_->_Stop(true, true).value_or(false); }
bool AppTaskAgent::Join(const UTJoinLimit& maxWaitTime_) {
    return !isInvalid_() && ut_->_JoinLimit(maxWaitTime_).value_or(false);
}
void AppTaskAgent::DetachFromFW() {
    if (!isInvalid_()) ut_->_DetachFromFW();
}

// The validity test short-circuits before ut_ is dereferenced. A refused agent therefore answers
// false to opposite questions alike: it is not running and not terminated, and isErrorFree is
// false although it has no error to show.
#define TRTE_AGENT_BOOL(name_, call_)                             \
    bool AppTaskAgent::name_() const { return !isInvalid_() && ut_->call_(); }
TRTE_AGENT_BOOL(isAttachedToFW, _isAttachedToFW)
bool AppTaskAgent::isAttachedToFWVia(const std::shared_ptr<IUTaskConn>& conn_) const {
    return !isInvalid_() && ut_->_isAttachedToFWVia(conn_);
}
TRTE_AGENT_BOOL(isStarted, _isStarted)
TRTE_AGENT_BOOL(isPendingRun, _isPendingRun)
TRTE_AGENT_BOOL(isRunning, _isRunning)
TRTE_AGENT_BOOL(isDone, _isDone)
TRTE_AGENT_BOOL(isCanceled, _isCanceled)
TRTE_AGENT_BOOL(isFailed, _isFailed)
TRTE_AGENT_BOOL(isTerminated, _isTerminated)
TRTE_AGENT_BOOL(isTerminating, _isTerminating)
TRTE_AGENT_BOOL(isStopping, _isStopping)
TRTE_AGENT_BOOL(isCanceling, _isCanceling)
TRTE_AGENT_BOOL(isAborting, _isAborting)
TRTE_AGENT_BOOL(isSyncTask, _isSyncTask)
TRTE_AGENT_BOOL(isErrorFree, _isErrorFree)
TRTE_AGENT_BOOL(isFatalErrorFree, _isFatalErrorFree)
#undef TRTE_AGENT_BOOL

std::optional<std::int64_t> AppTaskAgent::taskUID() const { return isInvalid_() ? std::nullopt : ut_->_taskUID(); }
std::optional<std::string> AppTaskAgent::taskName() const {
    return isInvalid_() ? std::nullopt : ut_->_taskName();
}
std::optional<std::string> AppTaskAgent::aliasName() const {
    return isInvalid_() ? std::nullopt : ut_->_taskAliasName();
}
std::optional<tavrinrte::api::CompoundTUID> AppTaskAgent::taskCompoundUID() const {
    return isInvalid_() ? std::nullopt : ut_->_taskCompUID();
}
std::int64_t AppTaskAgent::currentRunPhaseIterationNo() const {
    // -1 and not 0, because isFirstRunPhaseIteration compares with 0 and must not hold for a
    // refused agent.
    return isInvalid_() ? -1 : ut_->_curRunPhaseIterationNo();
}

std::optional<Value> AppTaskAgent::GetTaskOwnedData(bool bDeserialize_) const {
    return isInvalid_() ? std::nullopt : ut_->_GetTaskOwnedData(bDeserialize_);
}
void AppTaskAgent::SetTaskOwnedData(const Value& taskOwnedData_, bool bSerialize_) {
    // For a refused agent the data is dropped without a report.
    if (!isInvalid_()) ut_->_SetTaskOwnedData(taskOwnedData_, bSerialize_);
}

std::int64_t AppTaskAgent::SendMessage(const XMsgReceiver& rxTask_, const MsgID& msgLabelID_,
                                       const MsgID& msgClusterID_,
                                       std::shared_ptr<tavrinrte::api::IPayload> msgPayload_) {
    if (isInvalid_()) return 0;
    // One shared copy serves both the test and the call, so a manager replaced in between stays
    // alive until the send returns.
    auto mm = MsgMngrSlot().Get();
    return (mm && mm->send) ? mm->send(rxTask_, msgLabelID_, msgClusterID_, std::move(msgPayload_)) : 0;
}

std::int64_t AppTaskAgent::BroadcastMessage(const MsgID& msgLabelID_, const MsgID& msgClusterID_,
                                            std::shared_ptr<tavrinrte::api::IPayload> msgPayload_) {
    if (isInvalid_()) return 0;
    auto mm = MsgMngrSlot().Get();
    return (mm && mm->broadcast) ? mm->broadcast(msgLabelID_, msgClusterID_, std::move(msgPayload_)) : 0;
}

std::int64_t AppTaskAgent::TriggerExternalQueueProcessing() {
    // -1 keeps a refusal apart from 0, which would read as an empty queue.
    return isInvalid_() ? -1 : ut_->_TriggerQueueProcessing(true);
}

std::shared_ptr<tavrinrte::api::ITaskError> AppTaskAgent::currentError() const {
    return isInvalid_() ? nullptr : ut_->_currentError();
}
bool AppTaskAgent::ClearCurrentError() { return !isInvalid_() && ut_->_ClearCurrentError(); }
bool AppTaskAgent::SetError(const std::string& errorMsg_) {
    // No code is passed as none and not as 0, so that 0 stays usable as a code in the EC variants.
    return !isInvalid_() && ut_->_SetTaskError(false, errorMsg_, std::nullopt);
}
bool AppTaskAgent::SetErrorEC(const std::string& errorMsg_, std::int64_t errorCode_) {
    return !isInvalid_() && ut_->_SetTaskError(false, errorMsg_, errorCode_);
}
bool AppTaskAgent::SetFatalError(const std::string& errorMsg_) {
    return !isInvalid_() && ut_->_SetTaskError(true, errorMsg_, std::nullopt);
}
bool AppTaskAgent::SetFatalErrorEC(const std::string& errorMsg_, std::int64_t errorCode_) {
    return !isInvalid_() && ut_->_SetTaskError(true, errorMsg_, errorCode_);
}

bool AppTaskAgent::isMainTask() const {
    // Goes through taskConfig, whose null for a refused agent makes the answer false.
    auto c = taskConfig();
    return c && c->isMainTask();
}
std::shared_ptr<ITaskConfig> AppTaskAgent::taskConfig() const { return isInvalid_() ? nullptr : ut_->_taskConfig(); }
XTaskSendFacts AppTaskAgent::sendFacts() const { return isInvalid_() ? XTaskSendFacts{} : ut_->_sendFacts(); }
bool AppTaskAgent::SelfCheck() { return !isInvalid_() && ut_->_SelfCheck(); }

bool AppTaskAgent::SelfCheckSleep(const Value& sleepTime_) {
    // Converts the argument to whole milliseconds and then checks, sleeps and checks again. For
    // example null gives 20, true gives 1 and 0.5 gives 500, while false leaves ms empty and is
    // refused, as is 0.0004, which becomes 0.4 and is cut to 0.
    if (isInvalid_()) return false;
    // The time in ms, or none with the type name for the refusal.
    std::optional<std::int64_t> ms;
    std::string tn = sleepTime_.type_name();
    if (sleepTime_.is_null()) {
        ms = kDefaultSleepMS;
    } else if (sleepTime_.is_boolean()) {
        if (sleepTime_.get<bool>()) ms = 1;
    } else if (sleepTime_.is_number_unsigned()) {
        // An unsigned value beyond the signed range is clamped to the maximum; a plain cast could
        // turn it negative and have it refused.
        const auto u = sleepTime_.get<std::uint64_t>();
        ms = u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                          : std::int64_t(u);
    } else if (sleepTime_.is_number_integer()) {
        ms = sleepTime_.get<std::int64_t>();
    } else if (sleepTime_.is_number_float()) {
        // A float that does not convert to an integer of ms is refused, not cast.
        const double v = sleepTime_.get<double>() * 1000.0;
        // The limits lie just inside the range of a signed 64-bit integer (about 9.22e18), because
        // casting a double outside that range is undefined. NaN and infinity leave ms empty.
        if (std::isfinite(v) && v > -9.2e18 && v < 9.2e18) {
            ms = static_cast<std::int64_t>(std::trunc(v));
            tn = Value(*ms).type_name();
        }
    }
    // A bad time is refused before any self-check is made, so this false says nothing about the
    // state of the task.
    if (!ms || *ms <= 0) {
        logapi::LogErrorEC(EFwErrorCode::UE_00257, FmtTxt(EFwTxtID::eLogMsg_AppTaskAgent_TID_001, tn));
        return false;
    }
    // The first check spares a task that should not go on the sleep; the second notices what
    // changed during it, and its result is the one returned.
    bool res = SelfCheck();
    if (res) {
        TaskTools::SleepMS(*ms);
        res = SelfCheck();
    }
    return res;
}

std::string AppTaskAgent::ToString() const {
    return isInvalid_() ? std::string() : ut_->_ToString().value_or(std::string());
}

}  // namespace trte
