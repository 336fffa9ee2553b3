#include "trte/rfw/fwssys/fwmt/utask/apptaskrbl.hpp"

#include <utility>

#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/rblmsgref.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"

namespace trte {

namespace {

using T = ERblApiFuncTag;
using Cmd = tavrinrte::api::EExecutionCmdID;

std::any ToAny(const std::optional<Cmd>& r_) { return r_ ? std::any(*r_) : std::any(); }

ERblApiFuncTag Add(ERblApiFuncTag m_, ERblApiFuncTag t_) { return AddApiFuncTag(m_, t_).value_or(m_); }

// The refusal flag of the external-message call under way on this thread,
// or null; a nested call sets its own and restores the outer one.
thread_local bool* tExtRefusal = nullptr;

class ExtRefusalScope {
public:
    explicit ExtRefusalScope(bool* flag_) : prev_(std::exchange(tExtRefusal, flag_)) {}
    ~ExtRefusalScope() { tExtRefusal = prev_; }
    ExtRefusalScope(const ExtRefusalScope&) = delete;
    ExtRefusalScope& operator=(const ExtRefusalScope&) = delete;

private:
    bool* const prev_;
};

}  // namespace

struct AppTaskRbl::Checked {
    RunnableArgs args;
    bool ok = false;
    Flags f;
    std::optional<ERblApiFuncTag> xm;
};

AppTaskRbl::AppTaskRbl(Checked&& c_) : AbsRunnable(std::move(c_.args)), bMM_(c_.ok), f_(c_.f), xm_(c_.xm) {}

AppTaskRbl::~AppTaskRbl() = default;

std::shared_ptr<AppTaskRbl> AppTaskRbl::Create(const std::shared_ptr<IUTaskConn>& utConn_) {
    Checked c;
    const auto fail = [&c](EFwErrorCode ec_) {
        vlogapi::LogOEC(true, ec_);
        c.ok = false;
        c.args = RunnableArgs{.doSkipSetup_ = true};
        return CreateRunnable<AppTaskRbl>(std::move(c));
    };
    if (!utConn_) return fail(EFwErrorCode::VFE_00161);
    const auto ag = utConn_->_utAgent();
    if (!ag) return fail(EFwErrorCode::VFE_00162);
    const auto card = utConn_->_xCard();
    if (!card || !card->isValid()) return fail(EFwErrorCode::VFE_00164);
    // Flags first: they stay set when the mask's check fails.
    const auto cfg = ag->taskConfig();
    if (cfg) {
        c.f.bR = cfg->isExternalQueueEnabled() ? !cfg->isExternalQueueBlocking() : true;
        c.f.bS = cfg->isSetupPhaseEnabled();
        c.f.bT = cfg->isTeardownPhaseEnabled();
        c.f.bPIM = cfg->isInternalQueueEnabled();
        c.f.bPXM = cfg->isExternalQueueEnabled();
    }
    if (!cfg || !cfg->isValid()) return fail(EFwErrorCode::VFE_00165);

    auto m = DefaultApiMask<ERblApiFuncTag>();
    m = Add(m, T::eRFTProcessInternalQueue);
    m = Add(m, T::eRFTOnRunProgressNotification);
    m = Add(m, T::eRFTProcessExternalQueue);
    if (!c.f.bPIM) m = Add(m, T::eRFTProcessInternalMsg);
    if (!c.f.bPXM) m = Add(m, T::eRFTProcessExternalMsg);
    if (c.f.bPXM && cfg->isExternalQueueBlocking()) m = Add(m, T::eRFTRunExecutable);
    if (!c.f.bS) m = Add(m, T::eRFTSetUpExecutable);
    if (!c.f.bT) m = Add(m, T::eRFTTearDownExecutable);
    c.xm = m;
    c.ok = true;
    const auto tc = utConn_->_taskConfig();
    c.args = RunnableArgs{.rblType_ = tc && tc->isMainTask() ? ERblType::eMainXTaskRbl : ERblType::eXTaskRbl,
                          .utaskConn_ = utConn_,
                          .rblXM_ = m,
                          .txCard_ = card};
    return CreateRunnable<AppTaskRbl>(std::move(c));
}

void AppTaskRbl::_RefuseExtMsgAtCall() {
    if (tExtRefusal != nullptr) *tExtRefusal = true;
}

void AppTaskRbl::InstallFactory() {
    (void)TaskMngrImpl::_SetAppTaskRblFactory(
        [](const std::shared_ptr<IUTaskConn>& c_) -> CoreTaskPrfRunnablePtr { return Create(c_); });
}

std::optional<AppTaskRbl::Flags> AppTaskRbl::_flags() const {
    if (!bMM_ || bCleanedUp_.load()) return std::nullopt;
    return f_;
}

RblApiCallbacks AppTaskRbl::_GetApiCallbacks() const {
    auto* self = const_cast<AppTaskRbl*>(this);
    RblApiCallbacks c;
    c.runExecutable = [self](std::vector<std::any>&) { return self->_RunExecutable(); };
    c.setUpRunnable = [self](std::vector<std::any>&) { return self->_SetUpExecutable(); };
    c.tearDownRunnable = [self](std::vector<std::any>&) { return self->_TearDownExecutable(); };
    // The message is read where it lies, not copied.
    c.procInternalMsg = RblMsgCall{[self](const std::any& msg_, const std::shared_ptr<FwInvocable>& cb_) {
        return self->_ProcessInternalMsg(msg_, cb_);
    }};
    c.procExternalMsg = RblMsgCall{[self](const std::any& msg_, const std::shared_ptr<FwInvocable>& cb_) {
        return self->_ProcessExternalMsg(msg_, cb_);
    }};
    return c;
}

void AppTaskRbl::_CleanUp() {
    if (!bMM_ || !_rblType()) return;
    bCleanedUp_.store(true);
    AbsRunnable::_CleanUp();
}

std::any AppTaskRbl::_RunExecutable() { return ExecuteApiFunc_(T::eRFTRunExecutable); }
std::any AppTaskRbl::_SetUpExecutable() { return ExecuteApiFunc_(T::eRFTSetUpExecutable); }
std::any AppTaskRbl::_TearDownExecutable() { return ExecuteApiFunc_(T::eRFTTearDownExecutable); }
std::any AppTaskRbl::_ProcessInternalMsg(const std::any& msg_, const std::shared_ptr<FwInvocable>& callback_) {
    return ExecuteApiFunc_(T::eRFTProcessInternalMsg, msg_, callback_);
}
std::any AppTaskRbl::_ProcessExternalMsg(const std::any& msg_, const std::shared_ptr<FwInvocable>& callback_) {
    return ExecuteApiFunc_(T::eRFTProcessExternalMsg, msg_, callback_);
}

void AppTaskRbl::_OnExtBatch(bool bBegin_) {
    // A batch inside another's callback leaves the outer one's hold alone.
    if (bBegin_ ? ++hold_.depth > 1 : --hold_.depth > 0) return;
    hold_.xt.reset();
    hold_.ag = {};
    hold_.conn.reset();
}

IXTask* AppTaskRbl::HeldTaskObject_() {
    if (hold_.conn && _utConnMark() == hold_.connMark && hold_.conn->_isUtAgentMarked(hold_.ag))
        return hold_.xt.get();
    // Each mark before what it marks: a change in between moves it.
    hold_.connMark = _utConnMark();
    hold_.conn = _utConn();
    hold_.ag = hold_.conn ? hold_.conn->_utAgentMarked() : IUTaskConn::MarkedAgent{};
    hold_.xt = hold_.ag.agent ? hold_.ag.agent->_xtInst() : nullptr;
    return hold_.xt.get();
}

std::any AppTaskRbl::ExecuteApiFunc_(ERblApiFuncTag apiFID_, const std::any& msg_,
                                     const std::shared_ptr<FwInvocable>& callback_) {
    // An external message refused here never reaches the task: its batch
    // names it with the rest.
    const bool bExt = apiFID_ == T::eRFTProcessExternalMsg;
    const auto refused = [this, bExt](std::any res_) {
        if (bExt) _MarkExtMsgUndelivered();
        return res_;
    };
    // A clean-up that came first answers stop, as the detach that precedes it.
    if (bCleanedUp_.load()) return refused(std::any(false));
    if (!bMM_ || !_rblType()) return refused({});
    // One snapshot of the task object, held for the call (or the batch of
    // external messages). Only a detach removes the agent while the task
    // runs, and it has asked for a stop.
    std::shared_ptr<IXTask> own;
    IXTask* xt = nullptr;
    // A call made inside the held call's callback takes its own: taking the
    // hold again could let go of the object the outer call still uses.
    struct InHeldCall {
        bool* p = nullptr;
        ~InHeldCall() {
            if (p != nullptr) *p = false;
        }
    } inHeld;
    if (bExt && hold_.depth == 1 && !hold_.bInCall) {
        xt = HeldTaskObject_();
        hold_.bInCall = true;
        inHeld.p = &hold_.bInCall;
    } else {
        const auto ag = _utAgent();
        own = ag ? ag->_xtInst() : nullptr;
        xt = own.get();
    }
    if (xt == nullptr) return refused(std::any(false));

    const auto startArgs = [this](Value& a_, Value& k_) {
        const auto card = _xcard();
        const auto pa = card ? card->args() : nullptr;
        const auto pk = card ? card->kwargs() : nullptr;
        a_ = pa ? *pa : Value::array();
        k_ = pk ? *pk : Value::object();
    };
    switch (apiFID_) {
        case T::eRFTProcessExternalMsg: {
            if (!f_.bPXM) {
                vlogapi::LogOEC(true, EFwErrorCode::VFE_00166);
                return refused({});
            }
            const auto* const* ref = std::any_cast<const RblMsgRef*>(&msg_);
            if (!(ref != nullptr && (*ref)->bRunning) && !isRunning()) return refused(std::any(false));
            if (callback_) return (*callback_)(OwnedMsgArg(msg_));
            // The task object behind the call may tell that it is gone.
            bool bGone = false;
            std::any res;
            {
                const ExtRefusalScope scope(&bGone);
                // The engine hands an API message over as its view, others as they
                // are; either lent for the call or as a share.
                if (ref != nullptr && (*ref)->apiMsg != nullptr) {
                    const LentApiMessageScope lend((*ref)->apiMsg);
                    res = ToAny(xt->_CallProcessExternalMessageView(ApiMsgShare(*(*ref)->apiMsg)));
                } else if (const auto* v =
                               ref != nullptr ? (*ref)->view : std::any_cast<std::shared_ptr<IApiMsgView>>(&msg_)) {
                    auto* am = *v ? (*v)->_apiMessage() : nullptr;
                    res = ToAny(xt->_CallProcessExternalMessageView(
                        am != nullptr ? std::shared_ptr<tavrinrte::api::IMessage>(*v, am) : nullptr));
                } else {
                    const auto* m = ref != nullptr ? (*ref)->msg : std::any_cast<std::shared_ptr<IFwMesg>>(&msg_);
                    res = ToAny(xt->_CallProcessExternalMessage(m ? *m : nullptr));
                }
            }
            return bGone ? refused(std::move(res)) : res;
        }
        case T::eRFTSetUpExecutable: {
            if (!f_.bS) {
                vlogapi::LogOEC(true, EFwErrorCode::VFE_00167);
                return {};
            }
            Value a, k;
            startArgs(a, k);
            if (!isRunning()) return std::any(false);
            return ToAny(xt->_CallSetUpXTask(a, k));
        }
        case T::eRFTTearDownExecutable:
            if (!f_.bT) {
                vlogapi::LogOEC(true, EFwErrorCode::VFE_00168);
                return {};
            }
            if (!_isTerminating()) return std::any(false);
            return ToAny(xt->_CallTearDownXTask());
        case T::eRFTRunExecutable: {
            if (!f_.bR) {
                vlogapi::LogOEC(true, EFwErrorCode::VFE_00169);
                return {};
            }
            if (_isProvidingSetUpRunnable()) {
                if (!isRunning()) return std::any(false);
                return ToAny(xt->_CallRunXTask(Value::array(), Value::object()));
            }
            Value a, k;
            startArgs(a, k);
            if (!isRunning()) return std::any(false);
            return ToAny(xt->_CallRunXTask(a, k));
        }
        default: vlogapi::LogOEC(true, EFwErrorCode::VFE_00170); return {};
    }
}

}  // namespace trte
