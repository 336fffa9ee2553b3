// Abstract runnable, control side: construction and set-up, model and
// binding, feasibility and the error-handler callback, life-cycle
// participation, task status and cease record, requests, text and clean-up.
// The runnable's state queries, its callbacks, its run engine and its message
// side are in absrunnable_state.cpp, absrunnable_exec.cpp,
// absrunnable_engine.cpp and absrunnable_dispatch.cpp.

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"

#include <cxxabi.h>
#include <mutex>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/assys/ifs/iflcres.hpp"
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

using absrunnable_detail::DispSlot;
using absrunnable_detail::Fatal;

AbsFwXUnit::~AbsFwXUnit() = default;

// ---------------------------------------------------------------------------
// Runnable: construction
// ---------------------------------------------------------------------------

AbsRunnable::AbsRunnable(RunnableArgs args_) : sa_(std::move(args_)) {}

AbsRunnable::~AbsRunnable() = default;

std::shared_ptr<AbsRunnable> AbsRunnable::_FwDispRbl() { return DispSlot().Get(); }

// Runs on the stored arguments once: they are moved out and reset first, so a second call returns
// at once. It can't be folded into the constructor, because MakeTable_ takes weak_from_this() and
// the dispatcher case takes shared_from_this(), which need a shared_ptr that already owns the
// object. With doSkipSetup_ the arguments are used up and no type is set, so the other methods
// treat the runnable as not set up.
void AbsRunnable::SetUp_() {
    if (!sa_) return;
    const RunnableArgs a = std::move(*sa_);
    sa_.reset();
    if (a.doSkipSetup_) return;

    const ERblType rt = a.rblType_.value_or(ERblType::eUserRbl);
    if (!fwenum::IsMember<ERblType>(fwenum::ToInt(rt))) {
        Fatal(EFwErrorCode::VFE_00091);
        FailSetUp_();
        return;
    }
    std::shared_ptr<TaskExecCard> xc;
    if (!a.txCard_) {
        xc = std::make_shared<TaskExecCard>();
    } else {
        // A card passed in is cloned, so later changes such as _UpdateUniqueName and _SetStartArgs
        // go to the runnable's own card. An invalid card and a clone that yields nothing both end
        // in the same fatal error.
        xc = a.txCard_->isValid() ? a.txCard_->_Clone() : nullptr;
        if (!xc) {
            Fatal(EFwErrorCode::VFE_00093);
            FailSetUp_();
            return;
        }
    }
    // The type and the connection must agree: an XTask type without a connection is refused, and
    // so is a connection given with another type. Only when both are present is the agent checked
    // for its attachment to the framework.
    if (isXTaskRunnable(rt) || a.utaskConn_) {
        if (!isXTaskRunnable(rt) || !a.utaskConn_) {
            Fatal(EFwErrorCode::VFE_00095);
            FailSetUp_();
            return;
        }
        auto ag = a.utaskConn_->_utAgent();
        if (!ag || !ag->isAttachedToFW()) {
            Fatal(EFwErrorCode::VFE_00096);
            FailSetUp_();
            return;
        }
    }
    std::optional<ERblApiFuncTag> xm = a.rblXM_;
    if (fwsubsysshare::IsSubsysMsgDisabled()) {
        ERblApiFuncTag m = xm.value_or(DefaultApiMask<ERblApiFuncTag>());
        for (auto t : {ERblApiFuncTag::eRFTProcessExternalMsg, ERblApiFuncTag::eRFTProcessInternalMsg,
                       ERblApiFuncTag::eRFTProcessExternalQueue, ERblApiFuncTag::eRFTProcessInternalQueue}) {
            // If a tag can't be added, value_or(m) keeps the mask built so far instead of losing
            // it.
            m = AddApiFuncTag(m, t).value_or(m);
        }
        xm = m;
    }
    auto ag = std::make_shared<ARblApiGuide>(static_cast<IAbsRunnableView*>(this), _GetApiCallbacks(), xm);
    {
        // vag_ is a raw pointer that can be read without the lock. agPin_ holds a second reference
        // that neither FailSetUp_ nor _CleanUp drops, so a reader that loaded vag_ just before it
        // was nulled still points at a live guide.
        HostLock lk(rm_);
        h_.ag = ag;
        agPin_ = ag;
        vag_.store(ag.get(), std::memory_order_release);
    }
    if (!ag->apiMask()) {
        FailSetUp_();
        return;
    }
    // A root runnable must supply all three callbacks; a single one missing fails the set-up.
    if (isFwRootRunnable(rt) && !(ag->_isProvidingRunCeaseIteration() && ag->_isProvidingPrepareCeasing() &&
                                  ag->_isProvidingProcFwcErrorHandlerCallback())) {
        Fatal(EFwErrorCode::VFE_00099);
        FailSetUp_();
        return;
    }
    if (!CheckCallbacks_(*ag)) {
        FailSetUp_();
        return;
    }
    auto xp = MakePlan_();
    {
        HostLock lk(rm_);
        h_.xp = xp;
        mXp_.Store(h_.xp);
    }
    auto xt = MakeTable_(ag, isXTaskRunnable(rt));
    {
        // The type is stored last, together with the remaining handles and under one lock. A
        // missing h_.t is how UpdateName_, _RblSetTaskProfile, PublishPushView_ and _CleanUp
        // recognise a runnable that isn't set up, so setting it earlier would let them work on
        // half-filled handles.
        HostLock lk(rm_);
        h_.xtors = xt;
        mXtors_.Store(h_.xtors);
        h_.t = rt;
        vt_.store(static_cast<std::int16_t>(rt), std::memory_order_release);
        h_.md = std::make_shared<Mutex>();
        h_.xc = std::move(xc);
        mXc_.Store(h_.xc);
        h_.utc = a.utaskConn_;
        mUtc_.Store(h_.utc);
        // Must follow the assignment of h_.t, since without a type PublishPushView_ publishes a
        // null view.
        PublishPushView_();
    }
    // Comes last, so that a caller of _FwDispRbl gets a dispatcher whose handles are all in place.
    if (isFwDispatcherRunnable(rt)) DispSlot().Set(shared_from_this());
}

// The first matching rule decides the error code. Run together with an external message callback
// passes, while run together with an external queue callback gives VFE_00129. A runnable that
// offers only an internal message callback gives VFE_00130, because one of run, external queue or
// external message is required.
bool AbsRunnable::CheckCallbacks_(const ARblApiGuide& ag_) const {
    const bool im = ag_._isProvidingProcessInternalMsg(), iq = ag_._isProvidingProcessInternalQueue();
    const bool xm = ag_._isProvidingProcessExternalMsg(), xq = ag_._isProvidingProcessExternalQueue();
    const bool run = ag_._isProvidingRunExecutable();
    EFwErrorCode c{};
    if (im && iq) {
        c = EFwErrorCode::VFE_00127;
    } else if (xm && xq) {
        c = EFwErrorCode::VFE_00128;
    } else if (run && xq) {
        c = EFwErrorCode::VFE_00129;
    } else if (run || xq || xm) {
        return true;
    } else {
        c = EFwErrorCode::VFE_00130;
    }
    Fatal(c);
    return false;
}

// Starts with every step ID set to false and then switches on those that apply, so a lookup finds
// an entry for each known step. For example, run with an auto-managed external and a custom
// internal queue switches on eRunExecutable, eAutoManagedExternalQueue_By_RunExecutable and
// eCustomManagedInternalQueue_By_RunExecutable, plus set-up and teardown if provided.
std::shared_ptr<AbsRunnable::RunnableExecutionPlan> AbsRunnable::MakePlan_() const {
    using S = ERblExecStepID;
    RunnableExecutionPlan::StepMap m;
    for (const auto& mem : FwEnumTraits<S>::kMembers) m.emplace_back(mem.value, false);
    auto set = [&m](S s_) {
        for (auto& e : m) {
            if (e.first == s_) e.second = true;
        }
    };
    if (_isProvidingSetUpRunnable()) set(S::eSetUpExecutable);
    if (_isProvidingTearDownRunnable()) set(S::eTeardownExecutable);
    const bool run = _isProvidingRunExecutable();
    if (_isProvidingCustomManagedExternalQueue()) {
        set(S::eCustomManagedExternalQueue);
    } else {
        set(S::eRunExecutable);
        if (_isProvidingAutoManagedExternalQueue()) {
            set(run ? S::eAutoManagedExternalQueue_By_RunExecutable : S::eAutoManagedExternalQueue);
        }
    }
    // The internal queue has no step of its own: its step ID names what serves it, which is the
    // run callback if there is one and the auto-managed external queue otherwise.
    if (_isProvidingCustomManagedInternalQueue()) {
        set(run ? S::eCustomManagedInternalQueue_By_RunExecutable
                : S::eCustomManagedInternalQueue_By_AutoManagedExternalQueue);
    } else if (_isProvidingAutoManagedInternalQueue()) {
        set(run ? S::eAutoManagedInternalQueue_By_RunExecutable
                : S::eAutoManagedInternalQueue_By_AutoManagedExternalQueue);
    }
    return std::make_shared<RunnableExecutionPlan>(std::move(m));
}

std::shared_ptr<AbsRunnable::RunnableExecutorTable> AbsRunnable::MakeTable_(const std::shared_ptr<ARblApiGuide>& ag_,
                                                                            bool bUtRbl_) {
    // The handler holds the runnable weakly. The runnable owns the table, the table its executors
    // and each executor this handler, so a shared_ptr here would close a cycle and the runnable
    // would never be freed. Once the runnable is gone, an exception is answered with Abort.
    std::weak_ptr<AbsRunnable> w = weak_from_this();
    RblXcpHandler xh = [w](const AnyXcp& x_, bool bc_) {
        auto r = w.lock();
        return r ? r->_HandleXcp(x_, bc_) : EExecutionCmdID::Abort();
    };
    RunnableExecutorTable::ExecutorMap m;
    for (const auto& mem : FwEnumTraits<ERblApiFuncTag>::kMembers) {
        // An executor is made only for functions that are both execution APIs and provided, so a
        // missing table entry means there is nothing to call.
        if (!isRunnableExecutionAPI(mem.value) || !ag_->_IsProvidingApiFunction(mem.value)) continue;
        m.emplace_back(mem.value, std::make_shared<RunnableApiExecutor>(bUtRbl_, ag_, mem.value, xh));
    }
    return std::make_shared<RunnableExecutorTable>(std::move(m));
}

// Undoes a partial set-up. _CleanUp returns early while no type is set, and at each call of this
// method none is, so the table, plan and guide have to be released here. They are swapped out
// under the lock and cleaned up after it is released, which keeps their clean-up code from running
// with rm_ held.
void AbsRunnable::FailSetUp_() {
    Handles_ h;
    {
        HostLock lk(rm_);
        h.xtors.swap(h_.xtors);
        h.xp.swap(h_.xp);
        mXtors_.Store(nullptr);
        mXp_.Store(nullptr);
        // A guide with an empty mask is left in place, with vag_ still pointing to it.
        if (h_.ag && h_.ag->apiMask()) {
            h.ag.swap(h_.ag);
            vag_.store(nullptr, std::memory_order_release);
        }
    }
    if (h.xtors) h.xtors->CleanUp();
    if (h.xp) h.xp->CleanUp();
    if (h.ag) h.ag->CleanUp();
    PcErrorHandler::_CleanUp();
    CleanUp();
}

// ---------------------------------------------------------------------------
// Runnable: model and binding
// ---------------------------------------------------------------------------

std::optional<ERblType> AbsRunnable::_rblType() const {
    const std::int16_t v = vt_.load(std::memory_order_acquire);
    // kNoType_ is the value stored for no type, as an atomic integer can't hold an empty optional.
    if (v == kNoType_) return std::nullopt;
    return static_cast<ERblType>(v);
}

std::shared_ptr<IUTaskConn> AbsRunnable::_utConn() const { return mUtc_.Load(); }

std::shared_ptr<IUTAgent> AbsRunnable::_utAgent() const {
    auto c = _utConn();
    return c ? c->_utAgent() : nullptr;
}

// An empty result means there is no connection or no configuration, which callers must keep apart
// from a plain false. The next method follows the same rule.
std::optional<bool> AbsRunnable::_utIsSyncTask() const {
    auto c = _utConn();
    auto cfg = c ? c->_taskConfig() : nullptr;
    return cfg ? std::optional<bool>(cfg->isSyncTask()) : std::nullopt;
}

std::optional<bool> AbsRunnable::_utIsExternalQueueBlocking() const {
    auto c = _utConn();
    auto cfg = c ? c->_taskConfig() : nullptr;
    return cfg ? std::optional<bool>(cfg->isExternalQueueBlocking()) : std::nullopt;
}

std::shared_ptr<AbsCoreTask> AbsRunnable::_dTask() const {
    const BoundTask_* b = vft_.load(std::memory_order_acquire);
    return b ? b->w.lock() : nullptr;
}

// Gives a task pointer that is good for the length of the caller's own call. On the task's own
// thread the result has no owning handle, which saves the reference count traffic; elsewhere it
// carries a shared_ptr that keeps the task alive. Don't store the raw pointer beyond that call.
AbsRunnable::TaskUse_ AbsRunnable::UseTask_() const {
    const BoundTask_* b = vft_.load(std::memory_order_acquire);
    if (b == nullptr) return {};
    // The marked task lives for this call. A bound task not yet gone is the
    // object at its address, so at the marked task's address it is that task.
    // Its life mark tells without the handle's counts, which other threads write.
    AbsCoreTask* const cur = RunningTaskMark::Current();
    if (cur != nullptr && cur == b->p && b->life->bAlive.load(std::memory_order_acquire)) return {nullptr, cur};
    auto t = b->w.lock();
    // The raw pointer has to be read before the move, since t is empty afterwards.
    AbsCoreTask* const p = t.get();
    return {std::move(t), p};
}

// The caller must hold rm_, as each call in this file does. h_.ft is set before PublishPushView_
// because the view copies it. An empty argument unbinds.
void AbsRunnable::BindTask_(const std::shared_ptr<AbsCoreTask>& t_) {
    h_.ft = t_;
    PublishPushView_();
    if (!t_) {
        vft_.store(nullptr, std::memory_order_release);
        return;
    }
    // Records are added and never changed, so a thread that loaded an older vft_ can still read it
    // after a new binding. The price is one small record kept for each binding.
    ftPin_.push_back(std::make_unique<const BoundTask_>(BoundTask_{h_.ft, t_.get(), t_->_lifeMark()}));
    vft_.store(ftPin_.back().get(), std::memory_order_release);
}

// Publishes the external queue and the task handle as one immutable record, so a reader without
// the lock can't see the queue of one binding with the task of another. It must run under rm_
// after each change of h_.xq, h_.ft or h_.t; older records stay pinned for readers still using
// them.
void AbsRunnable::PublishPushView_() {
    if (!h_.t) {
        vpush_.store(nullptr, std::memory_order_release);
        return;
    }
    pushPin_.push_back(std::make_unique<const PushView_>(PushView_{h_.xq, h_.ft}));
    vpush_.store(pushPin_.back().get(), std::memory_order_release);
}

std::shared_ptr<TaskExecCard> AbsRunnable::_xcard() const { return mXc_.Load(); }

bool AbsRunnable::_hpKA() const {
    auto ag = _apiGuide();
    if (!ag) return false;
    auto c = ag->_xcmdReturn();
    return c && c->isAbort();
}

std::shared_ptr<Mutex> AbsRunnable::_GetDataMutex() const {
    HostLock lk(rm_);
    return h_.md;
}

std::shared_ptr<CoreTaskProfile> AbsRunnable::_taskProfile() const {
    std::shared_ptr<CoreTaskProfile> tp;
    {
        HostLock lk(rm_);
        tp = h_.tp;
    }
    // A profile cleaned up by its owner counts as unbound.
    return (tp && !tp->isCleanedUp()) ? tp : nullptr;
}

std::shared_ptr<FwFifo> AbsRunnable::_xQueue() const { return mXq_.Load(); }

std::shared_ptr<FwFifo> AbsRunnable::_iQueue() const {
    HostLock lk(rm_);
    return h_.iq;
}

std::shared_ptr<AbsRunnable::RunnableExecutionPlan> AbsRunnable::_execPlan() const { return mXp_.Load(); }

std::shared_ptr<AbsRunnable::RunnableExecutorTable> AbsRunnable::_execTable() const { return mXtors_.Load(); }

std::shared_ptr<ARblApiGuide> AbsRunnable::_apiGuide() const {
    HostLock lk(rm_);
    return h_.ag;
}

// The name comes from the task, then from a valid profile, and if neither has one from the
// life-cycle client. It calls into the task and the profile, so its callers release rm_ first.
std::string AbsRunnable::ComputeName_(const std::shared_ptr<AbsCoreTask>& task_,
                                      const std::shared_ptr<CoreTaskProfile>& tp_) const {
    std::optional<std::string> tn;
    if (task_) tn = task_->dtaskName();
    if (!tn && tp_ && tp_->isValid()) tn = tp_->dtaskName();
    // The qualified call matters: this class's own _PcClientName returns _runnableName, which can
    // end up here again, so an unqualified call would recurse without end.
    if (!tn) return LcDelegateClient::_PcClientName();
    return Txt(EFwTxtID::eMisc_TNPrefix_Runnable) + *tn;
}

// Works in three steps: copy the handles under the lock, compute the name without it, then store
// the name under the lock.
void AbsRunnable::UpdateName_() {
    std::shared_ptr<AbsCoreTask> task;
    std::shared_ptr<CoreTaskProfile> tp;
    {
        HostLock lk(rm_);
        if (!h_.t) return;
        task = h_.ft.lock();
        tp = h_.tp;
    }
    auto n = ComputeName_(task, tp);
    HostLock lk(rm_);
    // The type is checked again because a clean-up may have run while the name was being computed;
    // storing it then would put data back into cleared handles.
    if (h_.t) h_.rn = std::move(n);
}

// Returns the stored name if there is one. After a change of task or profile has reset it, and
// until UpdateName_ has run, the name is computed afresh for each call and not stored.
std::string AbsRunnable::_runnableName() const {
    std::shared_ptr<AbsCoreTask> task;
    std::shared_ptr<CoreTaskProfile> tp;
    {
        HostLock lk(rm_);
        if (!h_.t) return LcDelegateClient::_PcClientName();
        if (h_.rn) return *h_.rn;
        task = h_.ft.lock();
        tp = h_.tp;
    }
    return ComputeName_(task, tp);
}

std::shared_ptr<CoreTaskProfile> AbsRunnable::DTaskProfile_() const {
    if (auto tp = _taskProfile()) return tp;
    const auto task = UseTask_();
    return task ? std::dynamic_pointer_cast<CoreTaskProfile>(task->_daprofile()) : nullptr;
}

// Without a task, a bound profile is enough, because _Start can create the task from it. With a
// task, it must be valid and not yet started.
bool AbsRunnable::_isStartable() const {
    const auto task = UseTask_();
    if (!task) return _taskProfile() != nullptr;
    return task->isValid() && !task->isStarted();
}

// Binds the task in steps: copy the state under the lock, run the checks without it, then check
// again and bind under the lock. A profile must have been bound before by _RblSetTaskProfile. A
// null task only unbinds and leaves the profile and queues as they are.
void AbsRunnable::_RblSetTask(const std::shared_ptr<AbsCoreTask>& coretask_) {
    std::shared_ptr<CoreTaskProfile> tp;
    std::shared_ptr<Mutex> md;
    std::optional<ERblType> t;
    bool bound = false;
    {
        HostLock lk(rm_);
        if (!coretask_) {
            BindTask_({});
            return;
        }
        bound = h_.ft.lock() != nullptr;
        tp = h_.tp;
        md = h_.md;
        t = h_.t;
    }
    if (bound) {
        Fatal(EFwErrorCode::VFE_00101);
        return;
    }
    if (!tp || !t) {
        Fatal(EFwErrorCode::VFE_00102);
        return;
    }
    // Compares object identity, not content: the task must have been built from the very profile
    // bound here. The cast brings both sides to the same base type before the addresses are
    // compared.
    if (coretask_->_daprofile().get() != static_cast<AbsFwProfile*>(tp.get())) {
        Fatal(EFwErrorCode::VFE_00103);
        return;
    }
    auto te = coretask_->taskError();
    if (!te || te->isFatalError() || te->isNoImpactFatalErrorByFrcLinkage()) {
        Fatal(EFwErrorCode::VFE_00104);
        return;
    }
    {
        HostLock lk(rm_);
        // A concurrent clean-up or binding wins.
        if (!h_.t || h_.tp != tp || h_.ft.lock()) return;
        BindTask_(coretask_);
        h_.rn.reset();
    }
    // The error handler is set up only after the binding, and with the data mutex copied earlier.
    // If the runnable still isn't a foreign error listener after that, the binding is taken back,
    // so no task stays bound without error handling.
    if (!_isForeignErrorListener()) _SetUpPcEH(md);
    if (!_isForeignErrorListener()) {
        {
            HostLock lk(rm_);
            BindTask_({});
        }
        Fatal(EFwErrorCode::VFE_00105);
        return;
    }
    UpdateName_();
    auto xc = _xcard();
    if (xc) xc->_UpdateUniqueName(_runnableName());
    // Start arguments are passed to the card only for runnables that aren't XTasks.
    if (isXTaskRunnable(*t) || !xc) return;
    std::vector<Value> args;
    std::vector<std::pair<std::string, Value>> kwargs;
    // The profile holds its arguments as JSON-like values. An array such as [1, 2] becomes two
    // positional arguments and an object such as {"a": 3} one pair of "a" and 3; a value of
    // another kind leaves its list empty.
    if (auto a = tp->args(); a && a->is_array()) args.assign(a->begin(), a->end());
    if (auto k = tp->kwargs(); k && k->is_object()) {
        for (auto it = k->begin(); it != k->end(); ++it) kwargs.emplace_back(it.key(), it.value());
    }
    xc->_SetStartArgs(std::move(args), std::move(kwargs));
}

// Binds a profile and takes over its queues, which must happen before a task is bound. A null
// profile undoes this and returns true. Refusals return false, and a runnable without a type is
// refused without a fatal error.
bool AbsRunnable::_RblSetTaskProfile(const std::shared_ptr<CoreTaskProfile>& fwtPrf_) {
    std::shared_ptr<CoreTaskProfile> old;
    std::shared_ptr<FwFifo> oxq, oiq;
    std::optional<ERblType> t;
    {
        HostLock lk(rm_);
        if (!fwtPrf_) {
            // The registry stays.
            oiq.swap(h_.iq);
            // The old queues and the profile are swapped into locals declared outside the locked
            // block, so if these are the last references, the objects are destroyed after rm_ has
            // been released.
            oxq.swap(h_.xq);
            mXq_.Store(nullptr);
            PublishPushView_();
            old.swap(h_.tp);
            h_.rn.reset();
            return true;
        }
        t = h_.t;
    }
    if (!t) return false;
    EFwErrorCode c{};
    if (!fwtPrf_->isValid()) {
        c = EFwErrorCode::VFE_00106;
    } else {
        HostLock lk(rm_);
        if (h_.tp) c = EFwErrorCode::VFE_00107;
        else if (h_.ft.lock()) c = EFwErrorCode::VFE_00108;
    }
    if (c != EFwErrorCode{}) {
        Fatal(c);
        return false;
    }
    std::shared_ptr<FwFifo> xq, iq;
    std::shared_ptr<DispatchRegistry> cbr;
    if (!fwsubsysshare::IsSubsysMsgDisabled()) {
        // Queues are read with no lock of the runnable held.
        iq = fwtPrf_->internalQueue();
        xq = fwtPrf_->externalQueue();
        // Queues and callbacks must match in both directions: a queue that no callback serves is
        // refused, and so is a queue callback without a queue. With messaging disabled this check
        // is skipped and both queues stay null.
        if ((iq != nullptr) != _isProvidingInternalQueue() || (xq != nullptr) != _isProvidingExternalQueue()) {
            Fatal(EFwErrorCode::VFE_00109);
            return false;
        }
        if (!isFwDispatcherRunnable(*t) && xq) cbr = std::make_shared<DispatchRegistry>(false);
    }
    bool lost = false;
    {
        HostLock lk(rm_);
        // A concurrent clean-up or binding wins.
        lost = !h_.t || h_.tp || h_.ft.lock();
        if (!lost) {
            // The registry is replaced only if a new one was made; otherwise the one from an
            // earlier profile is kept.
            if (cbr) h_.cbr = cbr;
            h_.iq = std::move(iq);
            h_.xq = std::move(xq);
            mXq_.Store(h_.xq);
            PublishPushView_();
            h_.tp = fwtPrf_;
            h_.rn.reset();
        }
    }
    if (lost) {
        // The new registry was never stored in the handles, so _CleanUp would not reach it and it
        // has to be cleaned up here.
        if (cbr) cbr->CleanUp();
        return false;
    }
    UpdateName_();
    if (auto xc = _xcard()) xc->_UpdateUniqueName(_runnableName());
    return true;
}

std::shared_ptr<DispatchRegistry> AbsRunnable::_dispRegistry() const {
    HostLock lk(rm_);
    return h_.cbr;
}

void AbsRunnable::_RblSetTaskXPhase(ETaskXPhaseID xphaseID_) {
    if (const auto task = UseTask_()) task->_SetTaskXPhase(xphaseID_);
}

void AbsRunnable::_RblSetTaskAContext(ETaskApiContextID eACtxID_) {
    if (const auto task = UseTask_()) task->_SetTaskApiContext(eACtxID_);
}

ETaskXPhaseID AbsRunnable::_GetTaskXPhase() const {
    const auto task = UseTask_();
    return task ? task->taskXPhase() : ETaskXPhaseID::eNA;
}

ETaskApiContextID AbsRunnable::_GetTaskApiContext() const {
    const auto task = UseTask_();
    return task ? task->taskApiContext() : ETaskApiContextID::eDontCare;
}

// ---------------------------------------------------------------------------
// Runnable: feasibility, task errors and the error-handler callback
// ---------------------------------------------------------------------------

EProcessingFeasibilityID AbsRunnable::_GetProcessingFeasibility(const std::shared_ptr<ErrLog>& errLog_) {
    return Feasibility_(_dTask(), _rblType(), errLog_);
}

// Picks the first obstacle in a fixed order: no type, delegate shut down, core inoperable, task
// aborting, cease mode, own component failure, and last an error without impact. Callers depend on
// that order, because a later obstacle is hidden by an earlier one. An unknown shut-down state
// counts as not shut down, but an unknown operability counts as inoperable.
EProcessingFeasibilityID AbsRunnable::Feasibility_(const std::shared_ptr<AbsCoreTask>& task_,
                                                   std::optional<ERblType> t_,
                                                   const std::shared_ptr<ErrLog>& errLog_) {
    using F = EProcessingFeasibilityID;
    F res = F::eFeasible;
    if (!t_) {
        res = F::eUnfeasible;
    } else if (_PcIsLcDelegateModeShutdown().value_or(false)) {
        res = F::eLcDelegateUnavailable;
    } else if (!_PcIsLcCoreOperable().value_or(false)) {
        res = F::eLcCoreInoperable;
    } else if (task_ && task_->isAborting()) {
        res = F::eAborting;
    } else if (const auto cs = task_ ? task_->ceaseTLBState() : ELcCeaseTLBState::eNone; !_isNone(cs)) {
        // The root stays feasible in the pre-shut-down and shut-down phases to drive the shut-down.
        if (!isFwRootRunnable(*t_) || !_isCeasing(cs)) res = F::eInCeaseMode;
    }
    // Only whether the component has a failure record counts: no view of it is made.
    if (isFeasible(res) && _PcHasLcAnyFailureState().value_or(false) &&
        _PcHasLcCompAnyFailureState(toLcCompID(*t_), task_).value_or(false))
        res = F::eOwnLcCompFailureSet;
    if (isFeasible(res) && errLog_ && errLog_->hasNoErrorImpact()) res = F::eUnfeasible;
    // This is a side effect on the caller's log: an error of this very task that can't be
    // processed is marked as having no impact because of its owner's condition. Errors of other
    // tasks are left unchanged.
    if (!isFeasible(res) && errLog_ && task_ && errLog_->IsMyTaskError(task_->dtaskUID())) {
        errLog_->_UpdateErrorImpact(EErrorImpact::eNIByOwnerCondition);
    }
    return res;
}

bool AbsRunnable::_OnTENotification(const std::shared_ptr<ErrLog>& errLog_) {
    if (_isInvalid() || _isInLcCeaseMode()) return false;
    if (!isFeasible(_GetProcessingFeasibility(errLog_))) return false;
    return _AddError(errLog_);
}

// Without a task there is nobody to handle the exception, so the command is derived from the
// runnable's current execution state.
EExecutionCmdID AbsRunnable::_HandleXcp(const AnyXcp& xcp_, bool bCaughtByApiXtor_) {
    const auto task = UseTask_();
    return task ? task->_HandleXcp(xcp_, bCaughtByApiXtor_) : EExecutionCmdID::MapExecState2ExecCmdID(this);
}

// Decides how the run goes on after an error. A callback supplied by the runnable decides alone,
// and the rules below it are skipped. Otherwise foreign and root failures let the run continue,
// while an error of its own ends it with Abort when processing is feasible.
EExecutionCmdID AbsRunnable::_ProcErrorHandlerCallback(EPcErrorHandlerCBID cbID_, const std::shared_ptr<ErrLog>& curFE_,
                                                       const std::optional<FFEList>& lstFFE_) {
    using C = EPcErrorHandlerCBID;
    if (_isProvidingProcFwcErrorHandlerCallback()) {
        auto ag = _apiGuide();
        auto cb = ag ? ag->procFwcErrorHandlerCallback() : RblApiFunc{};
        if (cb) {
            // The callback receives these three values by position, each wrapped in its exact
            // type. Changing a type or the order here makes the std::any_cast on the receiving
            // side fail at run time, not at compile time.
            std::vector<std::any> a{std::any(cbID_), std::any(curFE_), std::any(lstFFE_)};
            return EExecutionCmdID::ConvertFrom(cb(a));
        }
    }
    const auto abortElse = [this](EExecutionCmdID c_) { return _isAborting() ? EExecutionCmdID::Abort() : c_; };
    if (cbID_ == C::eProcessFwRootLcFailure || cbID_ == C::eProcessObservedForeignFatalErrors) {
        return abortElse(EExecutionCmdID::Continue());
    }
    const auto f = _GetProcessingFeasibility(curFE_);
    if (isFeasible(f)) {
        auto xc = _xcard();
        const auto t = _rblType();
        // The failure is reported only if the card gives permission; an unknown permission counts
        // as none and is just logged. Abort is returned either way.
        if (xc && t && xc->isLcFailureReportPermissionEnabled().value_or(false)) {
            _PcNotifyLcFailure(toLcCompID(*t), std::dynamic_pointer_cast<FatalLog>(curFE_), _dTask());
        } else {
            vlogapi::LogOEC(false, EFwErrorCode::VUE_00009);
        }
        return EExecutionCmdID::Abort();
    }
    // Unfeasible differs from the other obstacles here. An error already marked as having no
    // impact gives eUnfeasible, so the run continues unless it is aborting; cease mode or an
    // inoperable core gives Abort.
    if (isUnfeasible(f)) return abortElse(EExecutionCmdID::Continue());
    return EExecutionCmdID::Abort();
}

// ---------------------------------------------------------------------------
// Runnable: life-cycle participation
// ---------------------------------------------------------------------------

std::string AbsRunnable::_PcClientName() const { return _runnableName(); }

bool AbsRunnable::_PcIsMonitoringLcModeChange() const {
    const auto task = UseTask_();
    const auto st = task ? task->dtaskStatusID() : std::nullopt;
    return st && (trte::isRunning(*st) || trte::isStopping(*st));
}

// Reacts to the three ending modes only and lets all others continue. The answer is Stop, or Abort
// if the runnable is aborting or, in pre-shut-down, if its component has failed or processing is
// blocked for a reason other than cease mode. The task's cease record is created or updated to
// match before returning.
EExecutionCmdID AbsRunnable::_HMPKME(ELcOperationModeID nm_) {
    using M = ELcOperationModeID;
    if (nm_ != M::eLcCeaseMode && nm_ != M::eLcPreShutdown && nm_ != M::eLcShutdown) return EExecutionCmdID::Continue();
    const auto t = _rblType();
    if (!t) return EExecutionCmdID::Abort();
    auto task = _dTask();
    EExecutionCmdID res = _isAborting() ? EExecutionCmdID::Abort() : EExecutionCmdID::Stop();
    if (nm_ == M::eLcPreShutdown && !res.isAbort()) {
        bool failed = false;
        const auto f = Feasibility_(task, t, nullptr);
        if (isFeasible(f)) {
        } else if (!isInCeaseMode(f) && !isOwnLcCompFailureSet(f)) {
            res = EExecutionCmdID::Abort();
        } else if (!isInCeaseMode(f)) {
            failed = true;
        }
        if (!res.isAbort()) {
            // Feasibility_ reports cease mode before it looks at failures, so a failed component
            // could go unnoticed there. This second look turns Stop into Abort in that case.
            if (!failed && _PcHasLcAnyFailureState().value_or(false)) {
                failed = _PcHasLcCompAnyFailureState(toLcCompID(*t), task).value_or(false);
            }
            if (failed) res = EExecutionCmdID::Abort();
        }
    }
    const bool create = !_isInLcCeaseMode();
    if (nm_ == M::eLcShutdown) {
        if (create) (void)_CreateCeaseTLB(true);
        else _UpdateCeaseTLB(_isAborting());
    } else if (create) {
        (void)_CreateCeaseTLB(res.isAbort());
    } else {
        _UpdateCeaseTLB(res.isAbort());
    }
    return res;
}

void AbsRunnable::_SelfCheckSleepStep() const { TaskTools::SleepMS(10); }

// A stored bad result or a runnable not yet started returns the stored value directly. Otherwise
// the answer follows from the state: still running gives OK, aborting or failed gives Abort, and
// an ended run gives Stop unless the task is in its teardown.
ETaskSelfCheckResultID AbsRunnable::_PcSelfCheck() {
    using R = ETaskSelfCheckResultID;
    if (_isInvalid()) return R::eScrStop;
    const auto task = UseTask_();
    const R stored = task ? task->_selfCheckResult().value_or(R::eScrNA) : R::eScrNA;
    if (isScrNOK(stored) || !_isStarted()) return stored;
    if (_isInLcCeaseMode()) return R::eScrStop;
    auto rs = fwsubsysshare::HMDivCF();
    if (_isRunning() && rs && rs->_HMLZAG()) {
        // Bounded: at most 11 steps. A pending keyboard interrupt ends it and stays pending.
        for (int waited = 0; _isRunning() && waited <= 100 && !kbinterrupt::IsRaised(); waited += 10) {
            try {
                _SelfCheckSleepStep();
            } catch (abi::__forced_unwind&) {
                // On glibc, thread cancellation unwinds with this exception, and swallowing it in
                // the catch-all below would terminate the process. It must therefore be caught
                // first and rethrown.
                throw;
            } catch (...) {
                break;
            }
        }
    }
    // The state is read again here, since it may have changed during the wait.
    if (_isRunning()) return R::eScrOK;
    if (_isAborting() || _isFailed()) return R::eScrAbort;
    if (!task || !isTeardown(task->taskApiContext())) return R::eScrStop;
    return R::eScrOK;
}

// A delegate already set is kept and the call does nothing. The connection gets its delegate only
// after the base class has accepted one, and it gets the one read back from there, so both use the
// same.
void AbsRunnable::_PcSetLcDelegate(const DelegatePtr& lcPxy_, bool bForceUnset_) {
    if (_PcIsLcDelegateSet()) return;
    LcDelegateClient::_PcSetLcDelegate(lcPxy_, bForceUnset_);
    if (!_PcIsLcDelegateSet()) return;
    if (auto c = _utConn()) c->_PcSetLcDelegate(_PcGetLcDelegate(), bForceUnset_);
}

// ---------------------------------------------------------------------------
// Runnable: task status and cease record
// ---------------------------------------------------------------------------

std::optional<ETaskState> AbsRunnable::_SetTaskStatus(ETaskState newState_) {
    if (!fwenum::IsMember<ETaskState>(fwenum::ToInt(newState_))) {
        // Reported as a value of the wrong kind.
        (void)BaseTools::IsInstance<ETaskState>(fwenum::ToInt(newState_), true);
        return std::nullopt;
    }
    const auto task = UseTask_();
    if (!task || !task->taskIdentity()) return std::nullopt;
    // States ordered below eProcessingCanceled can't be set from the runnable. The check compares
    // numeric values, so it depends on the order of the enum's members.
    if (fwenum::ToInt(newState_) < fwenum::ToInt(ETaskState::eProcessingCanceled)) {
        Fatal(EFwErrorCode::VFE_00110);
        return std::nullopt;
    }
    // Withdrawn once, at the first accepted state, also with a stop or cancel pending.
    if (bDefFilter_.exchange(false)) (void)WithdrawDefaultFilter_();
    return task->_CheckSetTaskStatus(newState_);
}

// The cease record shares the runnable's data mutex, which is why _CleanUp leaves that mutex
// usable in cease mode.
std::shared_ptr<LcCeaseTLB> AbsRunnable::_CreateCeaseTLB(bool bEnding_) {
    const auto task = UseTask_();
    return task ? task->CreateLcCeaseTLB(_GetDataMutex(), bEnding_) : nullptr;
}

void AbsRunnable::_UpdateCeaseTLB(bool bEnding_) {
    if (auto c = _lcCeaseTLB()) c->UpdateCeaseState(bEnding_);
}

bool AbsRunnable::_CheckNotifyLcFailure(bool bAbortCmd_) {
    const auto task = UseTask_();
    if (!task) return false;
    return bAbortCmd_ ? task->_NotifyLcFailureByAbortCmd() : task->_CheckNotifyLcFailure();
}

// ---------------------------------------------------------------------------
// Runnable: run side
// ---------------------------------------------------------------------------

std::int64_t AbsRunnable::_IncEuRNumber() { return IncEuRNumberOn_(_utConn().get()); }

// Advances the counters of the task and of the connection together, but returns only the task's
// number. Without a task neither counter moves and the result is -1.
std::int64_t AbsRunnable::IncEuRNumberOn_(IUTaskConn* utc_) {
    const auto task = UseTask_();
    if (!task) return -1;
    const auto n = task->_IncEuRNumber();
    if (utc_ != nullptr) utc_->_IncEuRNumber();
    return n;
}

// ---------------------------------------------------------------------------
// Runnable: requests
// ---------------------------------------------------------------------------

bool AbsRunnable::_Start(const Value& /*args_*/, const Value& /*kwargs_*/) {
    if (!_isStartable()) {
        vlogapi::LogOEC(false, EFwErrorCode::VUE_00007);
        return false;
    }
    const auto task = UseTask_();
    // _isStartable took its own look at the task, which may have gone since, so both are fetched
    // again and checked. The profile is needed only when there is no task.
    auto tp = task ? nullptr : _taskProfile();
    if (!task && !tp) {
        Fatal(EFwErrorCode::VFE_00121);
        return false;
    }
    auto tm = taskmngr::TaskMngr();
    if (!tm) return false;
    if (task) {
        auto uid = task->dtaskUID();
        return uid && tm->StartTask(*uid);
    }
    // Creates and starts the task in one request; an empty result from the manager means it
    // failed.
    return tm->CreateTask({.fwtPrf_ = tp, .bStart_ = true}).has_value();
}

// Passes the request to the task manager and drops its answer, so the result is empty on each path
// and tells the caller nothing about success.
std::optional<bool> AbsRunnable::_Stop(bool bCancel_, bool bCleanupDriver_) {
    auto uid = _taskUID();
    if (!uid) return std::nullopt;
    if (auto tm = taskmngr::TaskMngr()) (void)tm->StopTask(*uid, bCancel_, bCleanupDriver_);
    return std::nullopt;
}

// Like _Stop, it returns an empty result on each path. A task that encloses the start-up thread is
// not joined; the attempt is only logged.
std::optional<bool> AbsRunnable::_Join(const std::shared_ptr<Timeout>& timeout_) {
    const auto task = UseTask_();
    if (!task) return std::nullopt;
    if (task->isEnclosingStartupThread()) {
        vlogapi::LogOEC(false, EFwErrorCode::VUE_00008);
        return std::nullopt;
    }
    auto uid = task->dtaskUID();
    if (!uid) return std::nullopt;
    if (auto tm = taskmngr::TaskMngr()) (void)tm->JoinTask(*uid, timeout_);
    return std::nullopt;
}

// A runnable without a task passes the check, as there is nothing to examine, while an invalid one
// fails it.
bool AbsRunnable::_SelfCheck() {
    if (_isInvalid()) return false;
    const auto task = UseTask_();
    if (!task) return true;
    return !isScrNOK(task->_SelfCheckTask());
}

// ---------------------------------------------------------------------------
// Runnable: text and clean-up
// ---------------------------------------------------------------------------

std::string AbsRunnable::ToString() const { return _ToString().value_or(std::string()); }

// Falls back step by step: the task's identity, then the name in the profile, then the bare client
// name. The prefix is added only when one of the first two gave a name.
std::optional<std::string> AbsRunnable::_ToString(bool bCompact_) const {
    const std::string cls = LcDelegateClient::_PcClientName();
    if (_isInvalid()) return cls;
    std::optional<std::string> np;
    if (auto ti = taskIdentity()) {
        np = ti->_ToString(bCompact_);
    } else if (auto tp = DTaskProfile_()) {
        np = tp->dtaskName();
    } else {
        return cls;
    }
    if (!np) return cls;
    return Txt(EFwTxtID::eMisc_TNPrefix_Runnable) + *np;
}

// Ends the runnable in a set order: error handler first, then the handles are taken out and all
// lock-free views nulled, then the parts are cleaned up. Task, profile and queues are not cleaned
// up here; only the references to them are dropped.
void AbsRunnable::_CleanUp() {
    std::shared_ptr<Mutex> md;
    {
        HostLock lk(rm_);
        // Without a type there is nothing to release, which makes a repeated call harmless.
        if (!h_.t) return;
        md = h_.md;
    }
    // Read before the handles are swapped out, because the last step needs the answer when the
    // binding to the task is already gone.
    const bool cease = _isInLcCeaseMode();
    PcErrorHandler::_CleanUp();
    Handles_ h;
    {
        // The data mutex is taken before rm_; code that needs both must keep this order or risk a
        // deadlock. The lock ends with this block, so the mutex is free again before its own
        // clean-up below.
        std::unique_lock<Mutex> dl;
        if (md) dl = std::unique_lock<Mutex>(*md);
        {
            // Invalid from here on; readers keep what they already hold.
            HostLock lk(rm_);
            std::swap(h, h_);
            vpush_.store(nullptr, std::memory_order_release);
            vt_.store(kNoType_, std::memory_order_release);
            vft_.store(nullptr, std::memory_order_release);
            vag_.store(nullptr, std::memory_order_release);
            mUtc_.Store(nullptr);
            mXq_.Store(nullptr);
            mXc_.Store(nullptr);
            mXp_.Store(nullptr);
            mXtors_.Store(nullptr);
        }
        // rm_ is released by now, so these clean-ups may call back into methods that take it; such
        // calls find empty handles. The data mutex is still held.
        if (h.cbr) h.cbr->CleanUp();
        if (h.xc) h.xc->CleanUp();
        if (h.xtors) h.xtors->CleanUp();
        if (h.xp) h.xp->CleanUp();
        if (h.ag) h.ag->CleanUp();
        if (h.utc) {
            // The task is disconnected while the connection is still intact, so this has to come
            // before its clean-up.
            h.utc->_DisconnectUTask();
            h.utc->CleanUp();
        }
    }
    // In cease mode the task's cease record still uses the mutex.
    if (md && !cease) md->CleanUp();
}

}  // namespace trte
