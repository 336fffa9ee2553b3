// Callbacks of the runnable: the callback executor, the execution plan, the
// executor table, and which callbacks a runnable provides.

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"

#include <cctype>
#include <cxxabi.h>

#include "tavrinrte/api/cdefs.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/rblmsgref.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

using absrunnable_detail::Fatal;

namespace {

// The guide's callable of a tag; the match order is fixed.
RblApiFunc GuideCallable(const ARblApiGuide& ag_, ERblApiFuncTag fid_, bool& bMatched_) {
    using T = ERblApiFuncTag;
    // Tells an unknown tag from a known one whose callable is empty; the executor's constructor
    // reports a different error code for each.
    bMatched_ = true;
    switch (fid_) {
        case T::eRFTRunExecutable: return ag_.runExecutable();
        case T::eRFTSetUpExecutable: return ag_.setUpRunnable();
        case T::eRFTProcessExternalMsg: return ag_.procExternalMsg();
        case T::eRFTProcessInternalMsg: return ag_.procInternalMsg();
        case T::eRFTOnTimeoutExpired: return ag_.onTimeoutExpired();
        case T::eRFTTearDownExecutable: return ag_.tearDownRunnable();
        case T::eRFTProcessExternalQueue: return ag_.procExternalQueue();
        case T::eRFTProcessInternalQueue: return ag_.procInternalQueue();
        case T::eRFTOnRunProgressNotification: return ag_.onRunProgressNotification();
        default: bMatched_ = false; return {};
    }
}

// Whether a callback's answer is of an accepted type.
bool IsCmdAnswer(const std::any& v_) {
    // The held type must match exactly, as nothing is converted: an int 0 is refused although a
    // bool false is accepted. CallAndJudge_ answers a refused type with an error entry and a stop.
    const auto& t = v_.type();
    // The same descriptor object first: it spares the name comparisons.
    if (&t == &typeid(tavrinrte::api::EExecutionCmdID) || &t == &typeid(bool) || &t == &typeid(EExecutionCmdID) ||
        &t == &typeid(EExecutionCmdID::Enum))
        return true;
    // The same type can have several descriptor objects across shared libraries, so the address
    // test above may miss a match that this comparison finds.
    return t == typeid(EExecutionCmdID) || t == typeid(EExecutionCmdID::Enum) ||
           t == typeid(tavrinrte::api::EExecutionCmdID) || t == typeid(bool);
}

// Storage of a callback's argument list, kept per thread for its next call.
struct ArgvSpare {
    std::vector<std::any> v;
    // Set while a lease uses the storage; a nested lease sees it and leaves v alone.
    bool bTaken = false;
};
thread_local ArgvSpare tArgvSpare;

// An empty argument list on the thread's spare storage; a nested call gets
// its own. The entries are released at the end of the lease, the storage kept.
class ArgvLease {
public:
    ArgvLease() {
        // Happens when a callback runs another callback on the same thread. The inner lease keeps
        // its own empty vector, so the outer argument list stays untouched.
        if (tArgvSpare.bTaken) return;
        tArgvSpare.bTaken = true;
        bOwn_ = true;
        v_.swap(tArgvSpare.v);
    }
    ~ArgvLease() {
        // Cleared while bTaken is still set: an entry whose destructor runs another callback then
        // gets separate storage and not the list being emptied.
        v_.clear();
        if (!bOwn_) return;
        tArgvSpare.v.swap(v_);
        tArgvSpare.bTaken = false;
    }
    // A copy would hand the same storage back twice.
    ArgvLease(const ArgvLease&) = delete;
    ArgvLease& operator=(const ArgvLease&) = delete;
    std::vector<std::any>& v() { return v_; }

private:
    std::vector<std::any> v_;
    bool bOwn_ = false;
};

std::string DeCapitalize(std::string s_) {
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char can hold. "SetUp" becomes "setUp"; an empty string is returned as it is.
    if (!s_.empty()) s_[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[0])));
    return s_;
}

}  // namespace

// ---------------------------------------------------------------------------
// Callback executor
// ---------------------------------------------------------------------------

struct RunnableApiExecutor::Call_ {
    // What one callback needs, filled once by the constructor and read as const afterwards. Runs
    // take a share of it, so a clean-up during a run does not pull it away.
    bool bU = false;
    // Weak, so that this reference does not keep the runnable alive.
    std::weak_ptr<AbsRunnable> r;
    AbsRunnable* rp = nullptr;  // r's object, for the comparison with a step's runnable
    std::shared_ptr<ARblApiGuide> ag;
    RblApiFunc af;
    ERblApiFuncTag f{};
    ETaskXPhaseID xph{};
    RblXcpHandler xh;
    // Points into af of this same object, so it is valid only as long as af is neither moved nor
    // replaced.
    const RblMsgCall* mc = nullptr;  // af's message callable, when af is one

    // The runnable the call is for, null once it expired; own_ holds the
    // share taken of it, when one is needed.
    AbsRunnable* Target(std::shared_ptr<AbsRunnable>& own_) const;
};

RunnableApiExecutor::RunnableApiExecutor(bool bUtRbl_, std::shared_ptr<ARblApiGuide> apiGuide_, ERblApiFuncTag fid_,
                                         RblXcpHandler xcpHdlr_) {
    // Tests its input in a chain in which the first failure decides the error code. The members
    // are set only when the whole chain has passed.
    const auto v = fwenum::ToInt(fid_);
    std::optional<EFwErrorCode> c;
    std::weak_ptr<AbsRunnable> r;
    AbsRunnable* rp = nullptr;
    RblApiFunc af;
    std::optional<ETaskXPhaseID> ph;
    if (!xcpHdlr_) {
        c = EFwErrorCode::VFE_00136;
    } else if (!apiGuide_) {
        c = EFwErrorCode::VFE_00137;
    } else if (auto* rb = dynamic_cast<AbsRunnable*>(apiGuide_->_runnable()); !rb) {
        c = EFwErrorCode::VFE_00138;
    } else if (v < fwenum::ToInt(ERblApiFuncTag::eRFTRunExecutable) ||
               v > fwenum::ToInt(ERblApiFuncTag::eRFTOnRunProgressNotification)) {
        c = EFwErrorCode::VFE_00139;
    } else {
        // Taken as a weak reference next to the raw pointer: the pointer serves for comparison,
        // the weak reference tells whether the object still exists.
        r = rb->weak_from_this();
        rp = rb;
        bool matched = false;
        af = GuideCallable(*apiGuide_, fid_, matched);
        if (!matched) {
            c = EFwErrorCode::VFE_00146;
        } else if (!af) {
            c = EFwErrorCode::VFE_00147;
        } else if (const auto p = MapToTaskExecutionPhaseID(fid_, bUtRbl_); isNA(p)) {
            c = EFwErrorCode::VFE_00140;
        } else {
            ph = p;
        }
    }
    // After a failure f_ and c_ stay unset. Such an executor can still be called, but TakeOver_
    // refuses the run and hands back the stored last result.
    if (c) {
        Fatal(*c);
        CleanUp();
        return;
    }
    auto call = std::make_shared<Call_>(Call_{.bU = bUtRbl_,
                                              .r = std::move(r),
                                              .rp = rp,
                                              .ag = std::move(apiGuide_),
                                              .af = std::move(af),
                                              .f = fid_,
                                              .xph = *ph,
                                              .xh = std::move(xcpHdlr_)});
    if (fid_ == ERblApiFuncTag::eRFTProcessInternalMsg || fid_ == ERblApiFuncTag::eRFTProcessExternalMsg) {
        // Taken after af has reached its final place in the shared object. A pointer taken from
        // the local af could dangle once that was moved.
        call->mc = call->af.target<RblMsgCall>();
    }
    HostLock lk(m_);
    c_ = std::move(call);
    f_ = fid_;
    // False means the teardown callback has not run yet; BuildArgs_ sets it with the first one.
    bTD_ = false;
    // Stored with release order as the last step. MsgBatch reads it with acquire order and without
    // the lock.
    bLive_.store(true, std::memory_order_release);
}

RunnableApiExecutor::~RunnableApiExecutor() = default;

std::optional<ERblApiFuncTag> RunnableApiExecutor::fid() const {
    HostLock lk(m_);
    return f_;
}

bool RunnableApiExecutor::isUtRbl() const {
    HostLock lk(m_);
    return c_ && c_->bU;
}

std::shared_ptr<ARblApiGuide> RunnableApiExecutor::apiGuide() const {
    HostLock lk(m_);
    return c_ ? c_->ag : nullptr;
}

std::optional<ETaskXPhaseID> RunnableApiExecutor::xphase() const {
    HostLock lk(m_);
    return c_ ? std::optional<ETaskXPhaseID>(c_->xph) : std::nullopt;
}

std::optional<EExecutionCmdID> RunnableApiExecutor::lastResult() const {
    HostLock lk(m_);
    return er_;
}

bool RunnableApiExecutor::hasParam1() const {
    HostLock lk(m_);
    return p1_.has_value();
}

void RunnableApiExecutor::_SetExecutorParams(std::any param1_, std::any param2_,
                                             std::optional<std::vector<std::any>> args_,
                                             std::optional<Value> kwargs_) {
    HostLock lk(m_);
    // Parameters for an executor that was not set up, or was cleaned up, are dropped.
    if (!f_) return;
    p1_ = std::move(param1_);
    p2_ = std::move(param2_);
    aa_ = std::move(args_);
    ak_ = std::move(kwargs_);
}

// Null pointers make TakeOver_ use the parameters stored by _SetExecutorParams; the overload below
// passes its own and bypasses them.
std::optional<EExecutionCmdID> RunnableApiExecutor::_Execute() { return Execute_(nullptr, nullptr); }

std::optional<EExecutionCmdID> RunnableApiExecutor::_Execute(std::any param1_, std::any param2_) {
    return Execute_(&param1_, &param2_);
}

// One execution of the callback: what it took over from the executor, the
// argument list it builds and its result. Lives on the executing thread.
struct RunnableApiExecutor::Run_ {
    // The caller holds the share behind this pointer until the run is over.
    const Call_* call = nullptr;  // borrowed for the run
    // The call's parameters are taken over (they are reset after the call);
    // the second one stays set.
    std::any p1;
    bool bP2 = false;
    std::shared_ptr<FwInvocable> inv;
    // True when the second parameter has the type of a callback pointer, even if that pointer is
    // null. This keeps "no callback" apart from a parameter of a wrong type.
    bool bInv = false;
    std::optional<std::vector<std::any>> aa;
    std::optional<Value> ak;
    std::optional<EExecutionCmdID> res;
    std::optional<EFwErrorCode> missing;  // a parameter the call lacks
    // Turned off for a repeated teardown, which has its result without a call.
    bool bCall = true;
    // A message callable takes the message and its callback as they are.
    bool bDirect = false;
};

AbsRunnable* RunnableApiExecutor::Call_::Target(std::shared_ptr<AbsRunnable>& own_) const {
    // In a step of the runnable itself (which stays alive for it) the
    // runnable needs no share of its own while it is not expired.
    if (rp != nullptr && absrunnable_detail::tStepRunnable == rp && !r.expired()) return rp;
    // The share in own_ must outlive the use of the returned pointer, so callers declare own_
    // beside it.
    own_ = r.lock();
    return own_.get();
}

std::optional<EExecutionCmdID> RunnableApiExecutor::Execute_(std::any* param1_, std::any* param2_) {
    // Takes the parameters over under the lock, runs the callback without it, and takes the lock
    // again to store the result. The callback can therefore use this executor without a deadlock.
    Run_ run;
    std::shared_ptr<const Call_> call;
    if (!TakeOver_(run, call, param1_, param2_)) return run.res;
    std::shared_ptr<AbsRunnable> own;
    AbsRunnable* const r = call->Target(own);
    // The last result is kept on every way out, also when the hand-off raises.
    struct Keep {
        RunnableApiExecutor& x;
        std::optional<EExecutionCmdID>& res;
        ~Keep() {
            HostLock lk(x.m_);
            // f_ is empty when the executor was cleaned up during the callback; the late result is
            // then dropped and does not revive the cleared state.
            if (x.f_) x.er_ = EExecutionCmdID::ConvertFrom(res);
            x.p1_.reset();
            x.aa_.reset();
            x.ak_.reset();
        }
    } keep{*this, run.res};
    RunTaken_(run, r);
    return EExecutionCmdID::ConvertFrom(run.res);
}

void RunnableApiExecutor::RunTaken_(Run_& run_, AbsRunnable* r_) {
    // The common part of single and batched runs. Exceptions from the callback or its preparation
    // go to the handler, whose answer becomes the result; what the handler raises leaves this
    // method.
    const auto& xh = run_.call->xh;
    auto handOn = [&](const AnyXcp& x_) { run_.res = xh ? xh(x_, true) : EExecutionCmdID::Abort(); };
    try {
        if (r_ == nullptr) {
            // The runnable has expired, so there is nothing to call and no state to set.
            run_.res = EExecutionCmdID::Abort();
        } else {
            r_->_RblSetTaskXPhase(run_.call->xph);
            ArgvLease lease;
            BuildArgs_(run_, *r_, lease.v());
            // A missing parameter is reported and the callback is left out; the result stays empty
            // and still goes through Conclude_.
            if (run_.missing) {
                Fatal(*run_.missing);
            } else if (run_.bCall) {
                CallAndJudge_(run_, *r_, lease.v());
            }
            Conclude_(run_, *r_);
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const TavXcpRootBase&) {
        handOn(AnyXcp(std::current_exception()));
    } catch (...) {
        handOn(AbsRunnable::ClassifyXcp_(std::current_exception()));
    }
}

bool RunnableApiExecutor::TakeOver_(Run_& run_, std::shared_ptr<const Call_>& call_, std::any* param1_,
                                    std::any* param2_) {
    HostLock lk(m_);
    // Without a tag or call the previous result is answered again, and the given parameters are
    // left unread.
    if (!f_ || !c_) {
        run_.res = er_;
        return false;
    }
    // The share keeps the call alive should _CleanUp drop the executor's own during the run.
    call_ = c_;
    run_.call = call_.get();
    if (param1_ != nullptr) {
        // Set and taken over at once: straight to the call.
        run_.p1 = std::move(*param1_);
        p2_ = std::move(*param2_);
        // Arguments stored earlier belong to another call and must not leak into this one.
        aa_.reset();
        ak_.reset();
    } else {
        run_.p1 = std::move(p1_);
    }
    p1_.reset();
    // p2_ is not taken away, so a later parameterless execution finds it again.
    run_.bP2 = p2_.has_value();
    // The pointer form of any_cast gives null for another type and does not throw; such a
    // parameter leaves bInv false and is rejected in BuildArgs_ for the message callbacks.
    if (const auto* i = run_.bP2 ? std::any_cast<std::shared_ptr<FwInvocable>>(&p2_) : nullptr) {
        run_.inv = *i;
        run_.bInv = true;
    }
    run_.aa = std::move(aa_);
    aa_.reset();
    run_.ak = std::move(ak_);
    ak_.reset();
    return true;
}

RunnableApiExecutor::MsgBatch::MsgBatch(RunnableApiExecutor& x_) : ex_(x_) {
    // Takes the call once for a whole series of messages, which saves the executor's lock on each
    // of them. The executor has to outlive the batch.
    HostLock lk(ex_.m_);
    if (ex_.f_) call_ = ex_.c_;
}

RunnableApiExecutor::MsgBatch::~MsgBatch() {
    // Without a batched run, or when the last one went through Execute_, the executor already
    // holds the right values and nothing is written.
    if (!bRan_) return;
    // What the last call's take-over and its end leave, as one step.
    HostLock lk(ex_.m_);
    if (!ex_.f_) return;
    ex_.er_ = EExecutionCmdID::ConvertFrom(last_);
    ex_.p2_ = std::move(p2_);
    ex_.p1_.reset();
    ex_.aa_.reset();
    ex_.ak_.reset();
}

std::optional<EExecutionCmdID> RunnableApiExecutor::MsgBatch::Execute(std::any& param1_, std::any& param2_) {
    // An executor without a call, or one cleaned up since the batch began, goes the ordinary way,
    // where TakeOver_ decides under the lock. bRan_ is reset so that the destructor does not
    // overwrite what that way left.
    if (!call_ || !ex_.bLive_.load(std::memory_order_acquire)) {
        bRan_ = false;
        return ex_.Execute_(&param1_, &param2_);
    }
    Run_ run;
    run.call = call_.get();
    run.p1 = std::move(param1_);
    run.bP2 = param2_.has_value();
    if (const auto* i = run.bP2 ? std::any_cast<std::shared_ptr<FwInvocable>>(&param2_) : nullptr) {
        run.inv = *i;
        run.bInv = true;
    }
    // Moved only after the callback pointer was copied out of it. The batch keeps it for the
    // destructor, which stores the last one in the executor.
    p2_ = std::move(param2_);
    bRan_ = true;
    std::shared_ptr<AbsRunnable> own;
    ex_.RunTaken_(run, call_->Target(own));
    last_ = run.res;
    return EExecutionCmdID::ConvertFrom(run.res);
}

void RunnableApiExecutor::BuildArgs_(Run_& run_, AbsRunnable& r_, std::vector<std::any>& argv_) {
    using T = ERblApiFuncTag;
    // The tag decides the list: message, timeout and progress callbacks get their parameters, the
    // teardown gets an empty list, and the rest get the task's arguments or none. A missing
    // parameter is only noted in the run; RunTaken_ reports it.
    const ERblApiFuncTag fid = run_.call->f;
    auto& p1 = run_.p1;
    if (fid == T::eRFTOnTimeoutExpired) {
        if (!p1.has_value() || !run_.aa || !run_.ak) {
            run_.missing = EFwErrorCode::VFE_00142;
        } else {
            // The timer's parameter comes first and the keyword arguments last: three plain
            // arguments give a list of 5 entries.
            argv_.reserve(run_.aa->size() + 2);
            argv_.push_back(std::move(p1));
            for (auto& e : *run_.aa) argv_.push_back(std::move(e));
            argv_.emplace_back(std::move(*run_.ak));
        }
    } else if (fid == T::eRFTProcessInternalMsg || fid == T::eRFTProcessExternalMsg) {
        if (!p1.has_value()) {
            run_.missing = EFwErrorCode::VFE_00143;
        } else if (run_.bP2 && !(run_.bInv && (!run_.inv || run_.inv->isValid()))) {
            run_.missing = EFwErrorCode::VFE_00144;
        } else if (run_.call->mc != nullptr) {
            // The list stays empty, as CallAndJudge_ passes the message and its callback straight
            // to the callable.
            run_.bDirect = true;
        } else {
            argv_.reserve(2);
            argv_.push_back(OwnedMsgArg(std::move(p1)));
            argv_.emplace_back(std::move(run_.inv));
        }
    } else if (fid == T::eRFTOnRunProgressNotification) {
        if (!p1.has_value()) {
            run_.missing = EFwErrorCode::VFE_00145;
        } else {
            argv_.push_back(std::move(p1));
        }
    } else if (fid == T::eRFTTearDownExecutable) {
        bool bDone = false;
        {
            HostLock lk(m_);
            // Tested and set under one lock, so of two threads asking for the teardown only one
            // gets to call it.
            bDone = bTD_.value_or(false);
            if (!bDone) bTD_ = true;
        }
        if (bDone) {
            // A repeated teardown answers stop without running the callback again.
            run_.res = EExecutionCmdID::Stop();
            run_.bCall = false;
        }
    } else if (!run_.call->bU) {
        auto xc = r_._xcard();
        auto a = xc ? xc->args() : nullptr;
        auto k = xc ? xc->kwargs() : nullptr;
        // Missing arguments become an empty array and an empty object, so the callable can rely on
        // two entries.
        argv_.emplace_back(a ? *a : Value::array());
        argv_.emplace_back(k ? *k : Value::object());
    }
}

void RunnableApiExecutor::CallAndJudge_(Run_& run_, AbsRunnable& r_, std::vector<std::any>& argv_) {
    std::any ret;
    {
        // The inner scope ends the pause right after the callback, also when it throws; judging
        // the answer is outside it.
        const LcDynamicTLB::StampPause pause;
        ret = run_.bDirect ? run_.call->mc->fn(run_.p1, run_.inv) : run_.call->af(argv_);
    }
    if (!ret.has_value()) {
        // A callback that returns nothing leaves the result empty, which Conclude_ does not treat
        // as an abort.
        run_.res.reset();
    } else if (IsCmdAnswer(ret)) {
        run_.res = EExecutionCmdID::ConvertFrom(ret);
    } else {
        const auto ctx = compactName(r_._GetTaskApiContext());
        logapi::LogErrorEC(EFwErrorCode::UE_00259,
                           FmtTxt(EFwTxtID::eMisc_Shared_BAD_XCMD_RETURN_TYPE,
                                  tavxcp_detail::ShortTypeName(ret.type().name()),
                                  DeCapitalize(std::string(ctx))));
        // An answer of a foreign type stops the task but does not raise; the log entry names the
        // type and the context it came from.
        run_.res = EExecutionCmdID::Stop();
    }
}

void RunnableApiExecutor::Conclude_(Run_& run_, AbsRunnable& r_) {
    bool bSC = false;
    if (const auto task = r_.UseTask_()) {
        // Ends the callback's phase that RunTaken_ set before the call.
        task->_SetTaskXPhase(ETaskXPhaseID::eFwHandling);
        const auto scr = task->_selfCheckResult();
        bSC = scr && isScrNOK(*scr);
    }
    // A negative self-check outweighs the callback's answer: the command is derived from the
    // runnable's state, and the failure handling below is skipped.
    if (bSC) run_.res = EExecutionCmdID::MapExecState2ExecCmdID(&r_);
    // The guide is told the result and may replace it, so the abort test must come after this
    // line.
    if (const auto& ag = run_.call->ag) run_.res = ag->_SetGetReturnedExecCmd(run_.res);
    if (!bSC && run_.res && run_.res->isAbort()) {
        // A running task's failure is reported before it reads failed, as
        // that of an exception is: a join of the task then ends at once.
        if (r_._isRunning()) (void)r_._CheckNotifyLcFailure(true);
        (void)r_._SetTaskStatus(ETaskState::eFailedByXCmdReturn);
        (void)r_._CheckNotifyLcFailure();
    }
}

std::optional<std::pair<std::string, std::string>> RunnableApiExecutor::Names_() const {
    std::shared_ptr<const Call_> c;
    std::optional<ERblApiFuncTag> f;
    {
        // Only the copies are made under the lock. The runnable is locked and asked for its name
        // outside, as that calls into another object.
        HostLock lk(m_);
        c = c_;
        f = f_;
    }
    if (!f) return std::nullopt;
    const auto r = c ? c->r.lock() : nullptr;
    // An expired runnable gives an empty name with the function's name still present; nullopt is
    // kept for an executor without a tag.
    return std::pair{r ? r->_runnableName() : std::string(), functionName(*f)};
}

std::optional<std::string> RunnableApiExecutor::LogPrefix_() const {
    const auto n = Names_();
    if (!n) return std::nullopt;
    return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_003, n->first, n->second);
}

std::optional<std::string> RunnableApiExecutor::_ToString() const {
    const auto n = Names_();
    if (!n) return std::nullopt;
    return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_002, "RunnableApiExecutor", n->first, n->second);
}

void RunnableApiExecutor::_CleanUp() {
    // Declared ahead of the locked scope, so the call and both parameters are destroyed after the
    // lock is released. Their destructors may run foreign code that comes back to this executor.
    std::shared_ptr<const Call_> c;
    std::any p1, p2;
    {
        HostLock lk(m_);
        // Cleared first, so a running batch sends its next message through the locked way.
        bLive_.store(false, std::memory_order_release);
        c.swap(c_);
        p1.swap(p1_);
        p2.swap(p2_);
        er_.reset();
        f_.reset();
        bTD_.reset();
        aa_.reset();
        ak_.reset();
    }
}

// ---------------------------------------------------------------------------
// Execution plan
// ---------------------------------------------------------------------------

AbsRunnable::RunnableExecutionPlan::RunnableExecutionPlan(StepMap dictSteps_) {
    HostLock lk(m_);
    ds_ = std::move(dictSteps_);
}

AbsRunnable::RunnableExecutionPlan::~RunnableExecutionPlan() = default;

bool AbsRunnable::RunnableExecutionPlan::IsIncludingExecStep_(ERblExecStepID eExecStepID_) const {
    HostLock lk(m_);
    // A plan that was cleaned up includes no step, and a step that is not listed counts as not
    // included.
    if (!ds_) return false;
    for (const auto& [k, v] : *ds_) {
        if (k == eExecStepID_) return v;
    }
    return false;
}

std::optional<std::string> AbsRunnable::RunnableExecutionPlan::_ToString() const {
    // The steps are collected under the lock and formatted after its release.
    std::vector<ERblExecStepID> inc;
    {
        HostLock lk(m_);
        if (!ds_) return std::nullopt;
        for (const auto& [k, v] : *ds_) {
            if (v) inc.push_back(k);
        }
    }
    // Release mode gives an empty string, which differs from the nullopt of a plan that was
    // cleaned up.
    if (logapi::IsReleaseModeEnabled()) return std::string();
    const std::string fmtTxt = Txt(EFwTxtID::eMisc_Shared_FmtStr_032);
    std::string res;
    for (auto s : inc) res += fmt::format(fmt::runtime(fmtTxt), compactName(s));
    return res;
}

void AbsRunnable::RunnableExecutionPlan::_CleanUp() {
    HostLock lk(m_);
    if (!ds_) return;
    ds_->clear();
    ds_.reset();
}

// ---------------------------------------------------------------------------
// Executor table
// ---------------------------------------------------------------------------

AbsRunnable::RunnableExecutorTable::RunnableExecutorTable(ExecutorMap dictExecutors_) {
    HostLock lk(m_);
    dx_ = std::move(dictExecutors_);
}

AbsRunnable::RunnableExecutorTable::~RunnableExecutorTable() = default;

std::shared_ptr<RunnableApiExecutor> AbsRunnable::RunnableExecutorTable::_GetApiExecutor(ERblApiFuncTag fid_) const {
    HostLock lk(m_);
    // Null both for a table that was cleaned up and for a tag without an entry; callers cannot
    // tell the two apart.
    if (!dx_) return nullptr;
    for (const auto& [k, v] : *dx_) {
        if (k == fid_) return v;
    }
    return nullptr;
}

std::vector<ERblApiFuncTag> AbsRunnable::RunnableExecutorTable::_tags() const {
    std::vector<ERblApiFuncTag> res;
    HostLock lk(m_);
    if (dx_) {
        for (const auto& e : *dx_) res.push_back(e.first);
    }
    return res;
}

void AbsRunnable::RunnableExecutorTable::_CleanUp() {
    // The map is moved out first and its executors are cleaned up without the table's lock, since
    // each takes a lock of its own. Lookups made meanwhile already get null. An executor fetched
    // earlier still exists, but refuses further runs.
    ExecutorMap m;
    {
        HostLock lk(m_);
        if (!dx_) return;
        m.swap(*dx_);
        dx_.reset();
    }
    for (auto& e : m) {
        if (e.second) e.second->CleanUp();
    }
}

// ---------------------------------------------------------------------------
// Runnable: capabilities
// ---------------------------------------------------------------------------

template <class F>
bool AbsRunnable::GuidePred_(F&& f_) const {
    // Read with acquire order and without a lock. A null guide answers false, so the predicates
    // below need no test of their own.
    const ARblApiGuide* const ag = vag_.load(std::memory_order_acquire);
    return ag ? f_(*ag) : false;
}

bool AbsRunnable::_isProvidingRunExecutable() const {
    return GuidePred_([](const ARblApiGuide& g_) { return g_._isProvidingRunExecutable(); });
}

bool AbsRunnable::_isProvidingSetUpRunnable() const {
    return GuidePred_([](const ARblApiGuide& g_) { return g_._isProvidingSetUpRunnable(); });
}

bool AbsRunnable::_isProvidingTearDownRunnable() const {
    return GuidePred_([](const ARblApiGuide& g_) { return g_._isProvidingTearDownRunnable(); });
}

bool AbsRunnable::_isProvidingOnTimeoutExpired() const {
    return GuidePred_([](const ARblApiGuide& g_) { return g_._isProvidingOnTimeoutExpired(); });
}

bool AbsRunnable::_isProvidingOnRunProgressNotification() const {
    return GuidePred_([](const ARblApiGuide& g_) { return g_._isProvidingOnRunProgressNotification(); });
}

bool AbsRunnable::_isProvidingProcFwcErrorHandlerCallback() const {
    return GuidePred_([](const ARblApiGuide& g_) { return g_._isProvidingProcFwcErrorHandlerCallback(); });
}

bool AbsRunnable::_isProvidingRunCeaseIteration() const {
    return GuidePred_([](const ARblApiGuide& g_) { return g_._isProvidingRunCeaseIteration(); });
}

bool AbsRunnable::_isProvidingPrepareCeasing() const {
    return GuidePred_([](const ARblApiGuide& g_) { return g_._isProvidingPrepareCeasing(); });
}

bool AbsRunnable::_isProvidingProcessInternalQueue() const {
    return GuidePred_([](const ARblApiGuide& g_) { return g_._isProvidingProcessInternalQueue(); });
}

bool AbsRunnable::_isProvidingProcessInternalMsg() const {
    return GuidePred_([](const ARblApiGuide& g_) { return g_._isProvidingProcessInternalMsg(); });
}

bool AbsRunnable::_isProvidingProcessExternalQueue() const {
    return GuidePred_([](const ARblApiGuide& g_) { return g_._isProvidingProcessExternalQueue(); });
}

bool AbsRunnable::_isProvidingProcessExternalMsg() const {
    return GuidePred_([](const ARblApiGuide& g_) { return g_._isProvidingProcessExternalMsg(); });
}

// Either of two callbacks, from one read of the guide's mask.
bool AbsRunnable::GuideEither_(ERblApiFuncTag tagA_, ERblApiFuncTag tagB_) const {
    return GuidePred_([tagA_, tagB_](const ARblApiGuide& g_) {
        const auto m = g_.apiMask();
        // An unset mask counts as providing neither callback.
        return m && (IsEnabledApiFunction(*m, tagA_) || IsEnabledApiFunction(*m, tagB_));
    });
}

bool AbsRunnable::_isProvidingInternalQueue() const {
    return GuideEither_(ERblApiFuncTag::eRFTProcessInternalQueue, ERblApiFuncTag::eRFTProcessInternalMsg);
}

bool AbsRunnable::_isProvidingExternalQueue() const {
    // True for a callback that handles the whole queue or one that gets single messages. With just
    // eRFTProcessExternalMsg in the mask this is true and _isProvidingInternalQueue false.
    // PreRunCheck_ skips the default filter when it is false.
    return GuideEither_(ERblApiFuncTag::eRFTProcessExternalQueue, ERblApiFuncTag::eRFTProcessExternalMsg);
}

}  // namespace trte
