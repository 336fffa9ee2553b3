#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cxxabi.h>
#include <cstdlib>
#include <cxxabi.h>
#include <limits>
#include <mutex>
#include <thread>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/assys/ifs/iflcres.hpp"
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/base/signaturecheck.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// The dispatcher runnable: one handle for both class attributes.
SharedSlot<AbsRunnable>& DispSlot() {
    static SharedSlot<AbsRunnable> s;
    return s;
}

void Fatal(EFwErrorCode c_) { vlogapi::LogOEC(true, c_); }

}  // namespace

AbsFwXUnit::~AbsFwXUnit() = default;

// ---------------------------------------------------------------------------
// Callback executor
// ---------------------------------------------------------------------------

namespace {

// The guide's callable of a tag; the match order is fixed.
RblApiFunc GuideCallable(const ARblApiGuide& ag_, ERblApiFuncTag fid_, bool& bMatched_) {
    using T = ERblApiFuncTag;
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
    const auto& t = v_.type();
    return t == typeid(EExecutionCmdID) || t == typeid(EExecutionCmdID::Enum) ||
           t == typeid(tavrinrte::api::EExecutionCmdID) || t == typeid(bool);
}

std::string DeCapitalize(std::string s_) {
    if (!s_.empty()) s_[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[0])));
    return s_;
}

}  // namespace

RunnableApiExecutor::RunnableApiExecutor(bool bUtRbl_, std::shared_ptr<ARblApiGuide> apiGuide_, ERblApiFuncTag fid_,
                                         RblXcpHandler xcpHdlr_) {
    const auto v = fwenum::ToInt(fid_);
    std::optional<EFwErrorCode> c;
    std::weak_ptr<AbsRunnable> r;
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
        r = rb->weak_from_this();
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
    if (c) {
        Fatal(*c);
        CleanUp();
        return;
    }
    HostLock lk(m_);
    bU_ = bUtRbl_;
    r_ = std::move(r);
    ag_ = std::move(apiGuide_);
    af_ = std::move(af);
    f_ = fid_;
    bTD_ = false;
    xph_ = ph;
    xh_ = std::move(xcpHdlr_);
}

RunnableApiExecutor::~RunnableApiExecutor() = default;

std::optional<ERblApiFuncTag> RunnableApiExecutor::fid() const {
    HostLock lk(m_);
    return f_;
}

bool RunnableApiExecutor::isUtRbl() const {
    HostLock lk(m_);
    return bU_;
}

std::shared_ptr<ARblApiGuide> RunnableApiExecutor::apiGuide() const {
    HostLock lk(m_);
    return ag_;
}

std::optional<ETaskXPhaseID> RunnableApiExecutor::xphase() const {
    HostLock lk(m_);
    return xph_;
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
    if (!f_) return;
    p1_ = std::move(param1_);
    p2_ = std::move(param2_);
    aa_ = std::move(args_);
    ak_ = std::move(kwargs_);
}

std::optional<EExecutionCmdID> RunnableApiExecutor::_Execute() {
    std::shared_ptr<AbsRunnable> r;
    std::shared_ptr<ARblApiGuide> ag;
    RblApiFunc af;
    RblXcpHandler xh;
    ERblApiFuncTag fid{};
    ETaskXPhaseID xph{};
    std::any p1, p2;
    std::optional<std::vector<std::any>> aa;
    std::optional<Value> ak;
    bool bUt = false;
    {
        HostLock lk(m_);
        if (!f_) return er_;
        r = r_.lock();
        ag = ag_;
        af = af_;
        xh = xh_;
        fid = *f_;
        xph = xph_.value_or(ETaskXPhaseID::eFwHandling);
        p1 = p1_;
        p2 = p2_;
        aa = aa_;
        ak = ak_;
        bUt = bU_;
    }
    std::optional<EExecutionCmdID> res;
    // The last result is kept on every way out, also when the hand-off raises.
    struct Keep {
        RunnableApiExecutor& x;
        std::optional<EExecutionCmdID>& res;
        ~Keep() {
            HostLock lk(x.m_);
            if (x.f_) x.er_ = EExecutionCmdID::ConvertFrom(res);
        }
    } keep{*this, res};
    auto handOn = [&](const AnyXcp& x_) { res = xh ? xh(x_, true) : EExecutionCmdID::Abort(); };
    try {
        if (!r) {
            res = EExecutionCmdID::Abort();
        } else {
            using T = ERblApiFuncTag;
            r->_RblSetTaskXPhase(xph);
            std::optional<EFwErrorCode> missing;
            std::vector<std::any> argv;
            bool bCall = true;
            if (fid == T::eRFTOnTimeoutExpired) {
                if (!p1.has_value() || !aa || !ak) {
                    missing = EFwErrorCode::VFE_00142;
                } else {
                    argv.push_back(p1);
                    for (auto& e : *aa) argv.push_back(e);
                    argv.emplace_back(*ak);
                }
            } else if (fid == T::eRFTProcessInternalMsg || fid == T::eRFTProcessExternalMsg) {
                const auto* inv = std::any_cast<std::shared_ptr<FwInvocable>>(&p2);
                if (!p1.has_value()) {
                    missing = EFwErrorCode::VFE_00143;
                } else if (p2.has_value() && !(inv && (!*inv || (*inv)->isValid()))) {
                    missing = EFwErrorCode::VFE_00144;
                } else {
                    argv.push_back(p1);
                    argv.emplace_back(inv ? *inv : std::shared_ptr<FwInvocable>());
                }
            } else if (fid == T::eRFTOnRunProgressNotification) {
                if (!p1.has_value()) {
                    missing = EFwErrorCode::VFE_00145;
                } else {
                    argv.push_back(p1);
                }
            } else if (fid == T::eRFTTearDownExecutable) {
                bool bDone = false;
                {
                    HostLock lk(m_);
                    bDone = bTD_.value_or(false);
                    if (!bDone) bTD_ = true;
                }
                if (bDone) {
                    res = EExecutionCmdID::Stop();
                    bCall = false;
                }
            } else if (!bUt) {
                auto xc = r->_xcard();
                auto a = xc ? xc->args() : nullptr;
                auto k = xc ? xc->kwargs() : nullptr;
                argv.emplace_back(a ? *a : Value::array());
                argv.emplace_back(k ? *k : Value::object());
            }
            if (missing) {
                Fatal(*missing);
            } else if (bCall) {
                std::any ret = af(argv);
                if (!ret.has_value()) {
                    res.reset();
                } else if (IsCmdAnswer(ret)) {
                    res = EExecutionCmdID::ConvertFrom(ret);
                } else {
                    const auto ctx = compactName(r->_GetTaskApiContext());
                    logapi::LogErrorEC(EFwErrorCode::UE_00259,
                                       FmtTxt(EFwTxtID::eMisc_Shared_BAD_XCMD_RETURN_TYPE,
                                              tavxcp_detail::ShortTypeName(ret.type().name()),
                                              DeCapitalize(std::string(ctx))));
                    res = EExecutionCmdID::Stop();
                }
            }
            r->_RblSetTaskXPhase(ETaskXPhaseID::eFwHandling);
            bool bSC = false;
            if (auto task = r->_dTask()) {
                const auto scr = task->_selfCheckResult();
                bSC = scr && isScrNOK(*scr);
            }
            if (bSC) res = EExecutionCmdID::MapExecState2ExecCmdID(r.get());
            if (ag) res = ag->_SetGetReturnedExecCmd(res);
            if (!bSC && res && res->isAbort()) {
                (void)r->_SetTaskStatus(ETaskState::eFailedByXCmdReturn);
                (void)r->_CheckNotifyLcFailure();
            }
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const TavXcpRootBase&) {
        handOn(AnyXcp(std::current_exception()));
    } catch (...) {
        handOn(AbsRunnable::ClassifyXcp_(std::current_exception()));
    }
    {
        HostLock lk(m_);
        p1_.reset();
        aa_.reset();
        ak_.reset();
    }
    return EExecutionCmdID::ConvertFrom(res);
}

std::optional<std::pair<std::string, std::string>> RunnableApiExecutor::Names_() const {
    std::shared_ptr<AbsRunnable> r;
    std::optional<ERblApiFuncTag> f;
    {
        HostLock lk(m_);
        r = r_.lock();
        f = f_;
    }
    if (!f) return std::nullopt;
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
    std::shared_ptr<ARblApiGuide> ag;
    RblXcpHandler xh;
    RblApiFunc af;
    std::any p1, p2;
    {
        HostLock lk(m_);
        ag.swap(ag_);
        xh.swap(xh_);
        af.swap(af_);
        p1.swap(p1_);
        p2.swap(p2_);
        r_.reset();
        er_.reset();
        f_.reset();
        bTD_.reset();
        xph_.reset();
        aa_.reset();
        ak_.reset();
        bU_ = false;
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
    if (!ds_) return false;
    for (const auto& [k, v] : *ds_) {
        if (k == eExecStepID_) return v;
    }
    return false;
}

std::optional<std::string> AbsRunnable::RunnableExecutionPlan::_ToString() const {
    std::vector<ERblExecStepID> inc;
    {
        HostLock lk(m_);
        if (!ds_) return std::nullopt;
        for (const auto& [k, v] : *ds_) {
            if (v) inc.push_back(k);
        }
    }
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
// Back-log item
// ---------------------------------------------------------------------------

AbsRunnable::ARBackLogItem::ARBackLogItem(bool bXMsg_, std::optional<std::int64_t> msgUID_, MsgDump msgDump_,
                                          PushMessageArgs args_)
    : AbsSlotsObject(), pa_(std::move(args_)), bX_(bXMsg_), uid_(msgUID_), dm_(std::move(msgDump_)) {}

AbsRunnable::ARBackLogItem::~ARBackLogItem() = default;

std::shared_ptr<IDispMsgDeserializer> AbsRunnable::ARBackLogItem::_FwDispInst() {
    return std::dynamic_pointer_cast<IDispMsgDeserializer>(DispSlot().Get());
}

std::shared_ptr<IFwMesg> AbsRunnable::ARBackLogItem::_message() {
    auto disp = _FwDispInst();
    if (!disp || !uid_) return nullptr;
    if (m_) return m_;
    m_ = disp->_DeserializeMsg(bX_, *uid_, dm_, pa_);
    return m_;
}

std::uint64_t AbsRunnable::ARBackLogItem::_sortKey() const {
    if (!uid_) return std::numeric_limits<std::uint64_t>::max();
    const auto v = *uid_;
    // Magnitude without overflow for the smallest value.
    return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1u : static_cast<std::uint64_t>(v);
}

void AbsRunnable::ARBackLogItem::_CleanUp() {
    if (!dm_) return;
    if (auto m = std::move(m_)) {
        if (auto p = m->payload(); p && p->isMarshalingRequired().value_or(false)) (void)p->DetachContainer();
        m->CleanUp();
    }
    m_.reset();
    pa_ = PushMessageArgs{};
    bX_ = false;
    uid_.reset();
    dm_.reset();
}

// ---------------------------------------------------------------------------
// Runnable: construction
// ---------------------------------------------------------------------------

AbsRunnable::AbsRunnable(RunnableArgs args_) : sa_(std::move(args_)) {}

AbsRunnable::~AbsRunnable() = default;

std::shared_ptr<AbsRunnable> AbsRunnable::_FwDispRbl() { return DispSlot().Get(); }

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
        xc = a.txCard_->isValid() ? a.txCard_->_Clone() : nullptr;
        if (!xc) {
            Fatal(EFwErrorCode::VFE_00093);
            FailSetUp_();
            return;
        }
    }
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
            m = AddApiFuncTag(m, t).value_or(m);
        }
        xm = m;
    }
    auto ag = std::make_shared<ARblApiGuide>(static_cast<IAbsRunnableView*>(this), _GetApiCallbacks(), xm);
    {
        HostLock lk(rm_);
        h_.ag = ag;
    }
    if (!ag->apiMask()) {
        FailSetUp_();
        return;
    }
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
    }
    auto xt = MakeTable_(ag, isXTaskRunnable(rt));
    {
        HostLock lk(rm_);
        h_.xtors = xt;
        h_.t = rt;
        h_.md = std::make_shared<Mutex>();
        h_.xc = std::move(xc);
        h_.utc = a.utaskConn_;
    }
    if (isFwDispatcherRunnable(rt)) (void)DispSlot().Set(shared_from_this());
}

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
    std::weak_ptr<AbsRunnable> w = weak_from_this();
    RblXcpHandler xh = [w](const AnyXcp& x_, bool bc_) {
        auto r = w.lock();
        return r ? r->_HandleXcp(x_, bc_) : EExecutionCmdID::Abort();
    };
    RunnableExecutorTable::ExecutorMap m;
    for (const auto& mem : FwEnumTraits<ERblApiFuncTag>::kMembers) {
        if (!isRunnableExecutionAPI(mem.value) || !ag_->_IsProvidingApiFunction(mem.value)) continue;
        m.emplace_back(mem.value, std::make_shared<RunnableApiExecutor>(bUtRbl_, ag_, mem.value, xh));
    }
    return std::make_shared<RunnableExecutorTable>(std::move(m));
}

void AbsRunnable::FailSetUp_() {
    Handles_ h;
    {
        HostLock lk(rm_);
        h.xtors.swap(h_.xtors);
        h.xp.swap(h_.xp);
        if (h_.ag && h_.ag->apiMask()) h.ag.swap(h_.ag);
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
    HostLock lk(rm_);
    return h_.t;
}

std::shared_ptr<IUTaskConn> AbsRunnable::_utConn() const {
    HostLock lk(rm_);
    return h_.utc;
}

std::shared_ptr<IUTAgent> AbsRunnable::_utAgent() const {
    auto c = _utConn();
    return c ? c->_utAgent() : nullptr;
}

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
    HostLock lk(rm_);
    return h_.ft.lock();
}

std::shared_ptr<TaskExecCard> AbsRunnable::_xcard() const {
    HostLock lk(rm_);
    return h_.xc;
}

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

std::shared_ptr<FwFifo> AbsRunnable::_xQueue() const {
    HostLock lk(rm_);
    return h_.xq;
}

std::shared_ptr<FwFifo> AbsRunnable::_iQueue() const {
    HostLock lk(rm_);
    return h_.iq;
}

std::shared_ptr<AbsRunnable::RunnableExecutionPlan> AbsRunnable::_execPlan() const {
    HostLock lk(rm_);
    return h_.xp;
}

std::shared_ptr<AbsRunnable::RunnableExecutorTable> AbsRunnable::_execTable() const {
    HostLock lk(rm_);
    return h_.xtors;
}

std::shared_ptr<ARblApiGuide> AbsRunnable::_apiGuide() const {
    HostLock lk(rm_);
    return h_.ag;
}

std::string AbsRunnable::ComputeName_(const std::shared_ptr<AbsCoreTask>& task_,
                                      const std::shared_ptr<CoreTaskProfile>& tp_) const {
    std::optional<std::string> tn;
    if (task_) tn = task_->dtaskName();
    if (!tn && tp_ && tp_->isValid()) tn = tp_->dtaskName();
    if (!tn) return LcDelegateClient::_PcClientName();
    return Txt(EFwTxtID::eMisc_TNPrefix_Runnable) + *tn;
}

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
    if (h_.t) h_.rn = std::move(n);
}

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
    auto task = _dTask();
    return task ? std::dynamic_pointer_cast<CoreTaskProfile>(task->_daprofile()) : nullptr;
}

bool AbsRunnable::_isStartable() const {
    auto task = _dTask();
    if (!task) return _taskProfile() != nullptr;
    return task->isValid() && !task->isStarted();
}

void AbsRunnable::_RblSetTask(const std::shared_ptr<AbsCoreTask>& coretask_) {
    std::shared_ptr<CoreTaskProfile> tp;
    std::shared_ptr<Mutex> md;
    std::optional<ERblType> t;
    bool bound = false;
    {
        HostLock lk(rm_);
        if (!coretask_) {
            h_.ft.reset();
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
        h_.ft = coretask_;
        h_.rn.reset();
    }
    if (!_isForeignErrorListener()) _SetUpPcEH(md);
    if (!_isForeignErrorListener()) {
        {
            HostLock lk(rm_);
            h_.ft.reset();
        }
        Fatal(EFwErrorCode::VFE_00105);
        return;
    }
    UpdateName_();
    auto xc = _xcard();
    if (xc) xc->_UpdateUniqueName(_runnableName());
    if (isXTaskRunnable(*t) || !xc) return;
    std::vector<Value> args;
    std::vector<std::pair<std::string, Value>> kwargs;
    if (auto a = tp->args(); a && a->is_array()) args.assign(a->begin(), a->end());
    if (auto k = tp->kwargs(); k && k->is_object()) {
        for (auto it = k->begin(); it != k->end(); ++it) kwargs.emplace_back(it.key(), it.value());
    }
    xc->_SetStartArgs(std::move(args), std::move(kwargs));
}

bool AbsRunnable::_RblSetTaskProfile(const std::shared_ptr<CoreTaskProfile>& fwtPrf_) {
    std::shared_ptr<CoreTaskProfile> old;
    std::shared_ptr<FwFifo> oxq, oiq;
    std::optional<ERblType> t;
    {
        HostLock lk(rm_);
        if (!fwtPrf_) {
            // The registry stays.
            oiq.swap(h_.iq);
            oxq.swap(h_.xq);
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
            if (cbr) h_.cbr = cbr;
            h_.iq = std::move(iq);
            h_.xq = std::move(xq);
            h_.tp = fwtPrf_;
            h_.rn.reset();
        }
    }
    if (lost) {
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
    if (auto task = _dTask()) task->_SetTaskXPhase(xphaseID_);
}

void AbsRunnable::_RblSetTaskAContext(ETaskApiContextID eACtxID_) {
    if (auto task = _dTask()) task->_SetTaskApiContext(eACtxID_);
}

ETaskXPhaseID AbsRunnable::_GetTaskXPhase() const {
    auto task = _dTask();
    return task ? task->taskXPhase() : ETaskXPhaseID::eNA;
}

ETaskApiContextID AbsRunnable::_GetTaskApiContext() const {
    auto task = _dTask();
    return task ? task->taskApiContext() : ETaskApiContextID::eDontCare;
}

// ---------------------------------------------------------------------------
// Runnable: dispatch-agent side
// ---------------------------------------------------------------------------

EExecutionCmdID AbsRunnable::_PushMessage(const std::shared_ptr<IFwMesg>& msg_, const MsgDump& msgDump_,
                                          const PushMessageArgs& args_) {
    std::shared_ptr<FwFifo> xq;
    std::shared_ptr<AbsCoreTask> task;
    {
        // One snapshot: a clean-up on another thread leaves these usable.
        HostLock lk(rm_);
        if (!h_.t) return EExecutionCmdID::Abort();
        xq = h_.xq;
        task = h_.ft.lock();
    }
    if (!task || !xq || !msg_ || task->isInLcCeaseMode()) return EExecutionCmdID::Abort();
    if (!task->isRunning() && !(task->isStopping() && isTeardown(task->taskApiContext()))) {
        return EExecutionCmdID::Abort();
    }
    const auto uid = msg_->uniqueID();
    auto item = std::make_shared<ARBackLogItem>(msg_->isTavMsg(), uid, msgDump_, args_);
    if (xq->PushNowait(item)) return EExecutionCmdID::OK();
    item->CleanUp();
    const auto cap = xq->capacity();
    if (task->isRunning() && cap && *cap > 0 && xq->qsize() == *cap) {
        auto ti = task->taskIdentity();
        const auto tuid = ti ? ti->dtaskUID() : std::nullopt;
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AbsRunnable_TID_002, tuid.value_or(-1), uid.value_or(-1)));
    }
    return EExecutionCmdID::NOK();
}

bool AbsRunnable::_isOperating() const {
    auto task = _dTask();
    if (!task || _isInvalid()) return false;
    return !task->isInLcCeaseMode() && !task->isTerminated() && !task->isTerminating();
}

bool AbsRunnable::_isFwAgent() const {
    auto t = _rblType();
    return t && isFwRunnable(*t);
}

bool AbsRunnable::_isXTaskAgent() const {
    auto t = _rblType();
    return t && isXTaskRunnable(*t);
}

// ---------------------------------------------------------------------------
// Runnable: feasibility, task errors and the error-handler callback
// ---------------------------------------------------------------------------

EProcessingFeasibilityID AbsRunnable::_GetProcessingFeasibility(const std::shared_ptr<ErrLog>& errLog_) {
    return Feasibility_(_dTask(), _rblType(), errLog_);
}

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
    LcFailureViewPtr fv;
    if (isFeasible(res) && _PcHasLcAnyFailureState().value_or(false)) {
        fv = _PcGetLcCompFrcView(toLcCompID(*t_), task_);
        if (fv) res = F::eOwnLcCompFailureSet;
    }
    if (isFeasible(res) && errLog_ && errLog_->hasNoErrorImpact()) res = F::eUnfeasible;
    if (!isFeasible(res) && errLog_ && task_ && errLog_->IsMyTaskError(task_->dtaskUID())) {
        errLog_->_UpdateErrorImpact(EErrorImpact::eNIByOwnerCondition);
    }
    if (fv) fv->CleanUp();
    return res;
}

bool AbsRunnable::_OnTENotification(const std::shared_ptr<ErrLog>& errLog_) {
    if (_isInvalid() || _isInLcCeaseMode()) return false;
    if (!isFeasible(_GetProcessingFeasibility(errLog_))) return false;
    return _AddError(errLog_);
}

EExecutionCmdID AbsRunnable::_HandleXcp(const AnyXcp& xcp_, bool bCaughtByApiXtor_) {
    auto task = _dTask();
    return task ? task->_HandleXcp(xcp_, bCaughtByApiXtor_) : EExecutionCmdID::MapExecState2ExecCmdID(this);
}

EExecutionCmdID AbsRunnable::_ProcErrorHandlerCallback(EPcErrorHandlerCBID cbID_, const std::shared_ptr<ErrLog>& curFE_,
                                                       const std::optional<FFEList>& lstFFE_) {
    using C = EPcErrorHandlerCBID;
    if (_isProvidingProcFwcErrorHandlerCallback()) {
        auto ag = _apiGuide();
        auto cb = ag ? ag->procFwcErrorHandlerCallback() : RblApiFunc{};
        if (cb) {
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
        if (xc && t && xc->isLcFailureReportPermissionEnabled().value_or(false)) {
            _PcNotifyLcFailure(toLcCompID(*t), std::dynamic_pointer_cast<FatalLog>(curFE_), _dTask());
        } else {
            vlogapi::LogOEC(false, EFwErrorCode::VUE_00009);
        }
        return EExecutionCmdID::Abort();
    }
    if (isUnfeasible(f)) return abortElse(EExecutionCmdID::Continue());
    return EExecutionCmdID::Abort();
}

// ---------------------------------------------------------------------------
// Runnable: life-cycle participation
// ---------------------------------------------------------------------------

std::string AbsRunnable::_PcClientName() const { return _runnableName(); }

bool AbsRunnable::_PcIsMonitoringLcModeChange() const {
    auto task = _dTask();
    const auto st = task ? task->dtaskStatusID() : std::nullopt;
    return st && (trte::isRunning(*st) || trte::isStopping(*st));
}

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

ETaskSelfCheckResultID AbsRunnable::_PcSelfCheck() {
    using R = ETaskSelfCheckResultID;
    if (_isInvalid()) return R::eScrStop;
    auto task = _dTask();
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
                throw;
            } catch (...) {
                break;
            }
        }
    }
    if (_isRunning()) return R::eScrOK;
    if (_isAborting() || _isFailed()) return R::eScrAbort;
    if (!task || !isTeardown(task->taskApiContext())) return R::eScrStop;
    return R::eScrOK;
}

void AbsRunnable::_PcSetLcDelegate(const DelegatePtr& lcPxy_, bool bForceUnset_) {
    if (_PcIsLcDelegateSet()) return;
    LcDelegateClient::_PcSetLcDelegate(lcPxy_, bForceUnset_);
    if (!_PcIsLcDelegateSet()) return;
    if (auto c = _utConn()) c->_PcSetLcDelegate(_PcGetLcDelegate(), bForceUnset_);
}

// ---------------------------------------------------------------------------
// Runnable: task status, cease record and dispatch-filter forwarding
// ---------------------------------------------------------------------------

std::optional<ETaskState> AbsRunnable::_SetTaskStatus(ETaskState newState_) {
    if (!fwenum::IsMember<ETaskState>(fwenum::ToInt(newState_))) {
        // Reported as a value of the wrong kind.
        (void)BaseTools::IsInstance<ETaskState>(fwenum::ToInt(newState_), true);
        return std::nullopt;
    }
    auto task = _dTask();
    if (!task || !task->taskIdentity()) return std::nullopt;
    if (fwenum::ToInt(newState_) < fwenum::ToInt(ETaskState::eProcessingCanceled)) {
        Fatal(EFwErrorCode::VFE_00110);
        return std::nullopt;
    }
    // Withdrawn once, at the first accepted state, also with a stop or cancel pending.
    if (bDefFilter_.exchange(false)) (void)WithdrawDefaultFilter_();
    return task->_CheckSetTaskStatus(newState_);
}

bool AbsRunnable::WithdrawDefaultFilter_() {
    const auto t = _rblType();
    if (fwsubsysshare::IsSubsysMsgDisabled() || !t || isFwDispatcherRunnable(*t)) return false;
    if (!_isProvidingExternalQueue()) return false;
    auto disp = _FwDispRbl();
    if (!disp || !disp->isRunning()) return false;
    const auto uid = _taskUID();
    if (!uid) return false;
    auto f = DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = MsgID(*uid)});
    if (!f) return false;
    return _ForwardDispatchFilterRequest(f, nullptr, false);
}

std::shared_ptr<LcCeaseTLB> AbsRunnable::_CreateCeaseTLB(bool bEnding_) {
    auto task = _dTask();
    return task ? task->CreateLcCeaseTLB(_GetDataMutex(), bEnding_) : nullptr;
}

void AbsRunnable::_UpdateCeaseTLB(bool bEnding_) {
    if (auto c = _lcCeaseTLB()) c->UpdateCeaseState(bEnding_);
}

bool AbsRunnable::_CheckNotifyLcFailure() {
    auto task = _dTask();
    return task ? task->_CheckNotifyLcFailure() : false;
}

bool AbsRunnable::_ForwardDispatchFilterRequest(const std::shared_ptr<DispatchFilter>& dispatchFilter_,
                                                const std::shared_ptr<FwInvocable>& callback_, bool bAdd_) {
    if (fwsubsysshare::IsSubsysMsgDisabled()) return false;
    const auto t = _rblType();
    if (!t || _isInLcCeaseMode()) return false;
    if (isFwDispatcherRunnable(*t)) {
        Fatal(EFwErrorCode::VFE_00116);
        return false;
    }
    if (!dispatchFilter_ || !dispatchFilter_->isValid()) {
        Fatal(EFwErrorCode::VFE_00117);
        return false;
    }
    if (dispatchFilter_->isCustomMessageFilter()) {
        Fatal(EFwErrorCode::VFE_00118);
        return false;
    }
    const bool internal = dispatchFilter_->isInternalMessageFilter();
    if (internal) {
        if (!_isProvidingInternalQueue()) {
            Fatal(EFwErrorCode::VFE_00119);
            return false;
        }
        if (callback_ && !CallableSignature::IsSignatureMatchingProcessInternalMessageCallback(callback_->descriptor()))
            return false;
    } else {
        if (!_isProvidingExternalQueue()) {
            Fatal(EFwErrorCode::VFE_00120);
            return false;
        }
        if (callback_ && !CallableSignature::IsSignatureMatchingProcessExternalMessageCallback(callback_->descriptor()))
            return false;
    }
    const std::shared_ptr<IDispAgent> self = weak_from_this().lock();
    if (!self) return false;
    bool res = false;
    if (internal) {
        auto cbr = _dispRegistry();
        if (!cbr) {
            // Internal queue without own registry: nowhere to keep the filter.
            Fatal(EFwErrorCode::VFE_00113);
            return false;
        }
        res = bAdd_ ? cbr->_InsertDispatchFilter(dispatchFilter_, self, callback_)
                    : cbr->_EraseDispatchFilter(dispatchFilter_, self, callback_);
    } else {
        auto disp = ARBackLogItem::_FwDispInst();
        if (!disp) return false;
        res = bAdd_ ? disp->_RegisterAgentDispatchFilter(dispatchFilter_, self, callback_)
                    : disp->_DeregisterAgentDispatchFilter(dispatchFilter_, self, callback_);
    }
    if (!bAdd_) dispatchFilter_->CleanUp();
    return res;
}

// ---------------------------------------------------------------------------
// Runnable: run side
// ---------------------------------------------------------------------------

std::int64_t AbsRunnable::_IncEuRNumber() {
    auto task = _dTask();
    if (!task) return -1;
    const auto n = task->_IncEuRNumber();
    if (auto c = _utConn()) c->_IncEuRNumber();
    return n;
}

// ---------------------------------------------------------------------------
// Runnable: state queries
// ---------------------------------------------------------------------------

template <class F>
bool AbsRunnable::TaskPred_(F&& f_) const {
    auto task = _dTask();
    return task ? f_(*task) : false;
}

bool AbsRunnable::_isAttachedToFW() const { return !_isInvalid() && DTaskProfile_() != nullptr; }
bool AbsRunnable::_isStarted() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isStarted(); });
}
bool AbsRunnable::_isPendingRun() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isPendingRun(); });
}
bool AbsRunnable::_isRunning() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isRunning(); });
}
bool AbsRunnable::_isDone() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isDone(); });
}
bool AbsRunnable::_isCanceled() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isCanceled(); });
}
bool AbsRunnable::_isFailed() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isFailed(); });
}
bool AbsRunnable::_isStopping() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isStopping(); });
}
bool AbsRunnable::_isCanceling() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isCanceling(); });
}
bool AbsRunnable::_isAborting() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isAborting(); });
}
bool AbsRunnable::_isTerminated() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isTerminated(); });
}
bool AbsRunnable::_isTerminating() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isTerminating(); });
}
bool AbsRunnable::_isInLcCeaseMode() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isInLcCeaseMode(); });
}

bool AbsRunnable::_isAlive() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isAlive(); });
}
bool AbsRunnable::_isPendingStopRequest() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isPendingStopRequest(); });
}
bool AbsRunnable::_isPendingCancelRequest() const {
    return TaskPred_([](const AbsCoreTask& t_) { return t_.isPendingCancelRequest(); });
}

ELcCeaseTLBState AbsRunnable::_lcCeaseState() const {
    auto task = _dTask();
    return task ? task->ceaseTLBState() : ELcCeaseTLBState::eNone;
}

std::shared_ptr<LcCeaseTLB> AbsRunnable::_lcCeaseTLB() const {
    auto task = _dTask();
    return task ? task->lcCeaseTLB() : nullptr;
}

std::shared_ptr<LcDynamicTLB> AbsRunnable::_lcDynamicTLB() const {
    auto task = _dTask();
    return task ? task->lcDynamicTLB() : nullptr;
}

std::optional<std::string> AbsRunnable::_dtaskName() const {
    auto ti = taskIdentity();
    return ti ? ti->dtaskName() : std::nullopt;
}

std::int64_t AbsRunnable::_xrNumber() const { return xrNumber().value_or(0); }

EExecutionCmdID AbsRunnable::OnTimeoutExpired(const std::shared_ptr<TimeAlert>& /*timer_*/,
                                              const std::vector<std::any>& /*args_*/) {
    return EExecutionCmdID::Stop();
}

std::shared_ptr<const ILcCeaseTLBView> AbsRunnable::_lcCeaseTLBView() const {
    auto task = _dTask();
    return task ? task->_lcCeaseTLBView() : nullptr;
}

std::optional<std::int64_t> AbsRunnable::_taskUID() const {
    auto ti = taskIdentity();
    return ti ? ti->dtaskUID() : std::nullopt;
}

std::shared_ptr<TaskIdentity> AbsRunnable::taskIdentity() const {
    auto task = _dTask();
    return task ? task->taskIdentity() : nullptr;
}

std::shared_ptr<CoreTaskError> AbsRunnable::taskError() const {
    auto task = _dTask();
    return task ? task->taskError() : nullptr;
}

std::optional<std::int64_t> AbsRunnable::xrNumber() const {
    auto task = _dTask();
    return task ? std::optional<std::int64_t>(task->xrNumber().value_or(0)) : std::optional<std::int64_t>(0);
}

std::shared_ptr<ITaskConfig> AbsRunnable::_taskConfig() const {
    auto c = _utConn();
    return c ? c->_taskConfig() : nullptr;
}

// ---------------------------------------------------------------------------
// Runnable: requests
// ---------------------------------------------------------------------------

bool AbsRunnable::_Start(const Value& /*args_*/, const Value& /*kwargs_*/) {
    if (!_isStartable()) {
        vlogapi::LogOEC(false, EFwErrorCode::VUE_00007);
        return false;
    }
    auto task = _dTask();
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
    return tm->CreateTask({.fwtPrf_ = tp, .bStart_ = true}).has_value();
}

std::optional<bool> AbsRunnable::_Stop(bool bCancel_, bool bCleanupDriver_) {
    auto uid = _taskUID();
    if (!uid) return std::nullopt;
    if (auto tm = taskmngr::TaskMngr()) (void)tm->StopTask(*uid, bCancel_, bCleanupDriver_);
    return std::nullopt;
}

std::optional<bool> AbsRunnable::_Join(const std::shared_ptr<Timeout>& timeout_) {
    auto task = _dTask();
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

bool AbsRunnable::_SelfCheck() {
    if (_isInvalid()) return false;
    auto task = _dTask();
    if (!task) return true;
    return !isScrNOK(task->_SelfCheckTask());
}

// ---------------------------------------------------------------------------
// Runnable: capabilities
// ---------------------------------------------------------------------------

template <class F>
bool AbsRunnable::GuidePred_(F&& f_) const {
    auto ag = _apiGuide();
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
bool AbsRunnable::_isProvidingInternalQueue() const {
    return _isProvidingCustomManagedInternalQueue() || _isProvidingAutoManagedInternalQueue();
}
bool AbsRunnable::_isProvidingExternalQueue() const {
    return _isProvidingCustomManagedExternalQueue() || _isProvidingAutoManagedExternalQueue();
}

// ---------------------------------------------------------------------------
// Runnable: text and clean-up
// ---------------------------------------------------------------------------

std::string AbsRunnable::ToString() const { return _ToString().value_or(std::string()); }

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

void AbsRunnable::_CleanUp() {
    std::shared_ptr<Mutex> md;
    {
        HostLock lk(rm_);
        if (!h_.t) return;
        md = h_.md;
    }
    const bool cease = _isInLcCeaseMode();
    PcErrorHandler::_CleanUp();
    Handles_ h;
    {
        std::unique_lock<Mutex> dl;
        if (md) dl = std::unique_lock<Mutex>(*md);
        {
            // Invalid from here on; readers keep what they already hold.
            HostLock lk(rm_);
            std::swap(h, h_);
        }
        if (h.cbr) h.cbr->CleanUp();
        if (h.xc) h.xc->CleanUp();
        if (h.xtors) h.xtors->CleanUp();
        if (h.xp) h.xp->CleanUp();
        if (h.ag) h.ag->CleanUp();
        if (h.utc) {
            h.utc->_DisconnectUTask();
            h.utc->CleanUp();
        }
    }
    // In cease mode the task's cease record still uses the mutex.
    if (md && !cease) md->CleanUp();
}


// ===========================================================================
// Run engine
// ===========================================================================

namespace {

SharedSlot<ApiMsgViewFactory>& ViewFactorySlot() {
    static SharedSlot<ApiMsgViewFactory> s;
    return s;
}

// Sets the saved API context again on every way out.
class CtxRestore {
public:
    CtxRestore(std::function<void(ETaskApiContextID)> fSet_, ETaskApiContextID ctx_)
        : set_(std::move(fSet_)), saved_(ctx_) {}
    ~CtxRestore() { set_(saved_); }
    CtxRestore(const CtxRestore&) = delete;
    CtxRestore& operator=(const CtxRestore&) = delete;

private:
    std::function<void(ETaskApiContextID)> set_;
    ETaskApiContextID saved_;
};

std::uint64_t SortKeyOf(const std::shared_ptr<AOBase>& e_) {
    auto it = std::dynamic_pointer_cast<AbsRunnable::ARBackLogItem>(e_);
    return it ? it->_sortKey() : std::numeric_limits<std::uint64_t>::max();
}

using SteadyClock = std::chrono::steady_clock;

}  // namespace

// Gives the start semaphore once: at the hand-shake, or on the way out.
struct AbsRunnable::StartGive_ {
    std::shared_ptr<BinarySemaphore> s;
    bool bGiven = false;
    void Give() {
        if (!s || bGiven) return;
        bGiven = true;
        (void)s->Give();
    }
    ~StartGive_() { Give(); }
};

AbsRunnable::ARIntQueueItem::ARIntQueueItem(std::shared_ptr<IFwMesg> msg_) : m_(std::move(msg_)) {}

AbsRunnable::ARIntQueueItem::~ARIntQueueItem() = default;

std::shared_ptr<IFwMesg> AbsRunnable::ARIntQueueItem::_TakeMessage() { return std::exchange(m_, nullptr); }

void AbsRunnable::ARIntQueueItem::_CleanUp() {
    if (auto m = std::exchange(m_, nullptr)) m->CleanUp();
}

void AbsRunnable::_SetApiMsgViewFactory(ApiMsgViewFactory f_) {
    (void)ViewFactorySlot().Set(f_ ? std::make_shared<ApiMsgViewFactory>(std::move(f_)) : nullptr);
}

// --- engine helpers ---

std::shared_ptr<RunnableApiExecutor> AbsRunnable::Executor_(ERblApiFuncTag fid_) const {
    auto xt = _execTable();
    return xt ? xt->_GetApiExecutor(fid_) : nullptr;
}

AnyXcp AbsRunnable::ClassifyXcp_(std::exception_ptr x_) {
    auto wrap = [&x_] {
        return AnyXcp(std::static_pointer_cast<TavException>(
            std::make_shared<TavBaseException>(AnyXcp(x_), logapi::GetFormattedTraceback())));
    };
    try {
        std::rethrow_exception(x_);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const TavXcpRootBase&) {
        return AnyXcp(x_);
    } catch (const tavrinrte::api::ITaskException& t_) {
        return IsXTXcp(t_) ? AnyXcp(x_) : wrap();
    } catch (...) {
        return wrap();
    }
}

// --- evaluation ---

EExecutionCmdID AbsRunnable::EvalXR_(const EvalXRArgs& a_) {
    const ETaskState abortState = a_.abortState_.value_or(ETaskState::eProcessingAborted);
    EExecutionCmdID res = EExecutionCmdID::Continue();
    if (a_.bCheckBefore_ == true) res = _HMPKMU();
    if (res.isContinue()) {
        if (!a_.executor_) {
            res = EExecutionCmdID::ConvertFrom(a_.xres_);
            if (res.isStop() && _isCanceling()) res = EExecutionCmdID::Cancel();
        } else {
            res = a_.executor_->_Execute().value_or(EExecutionCmdID::Abort());
        }
        if (a_.bCheckBefore_ == false && res.isContinue()) res = _HMPKMU();
    }
    if (res.isContinue() && !_isAborting() && !_isInLcCeaseMode() && !a_.bSkipErrProc_) res = _ProcErrors();
    if (res.isContinue()) return res;
    if (res.isAbort()) {
        if (!_isAborting()) (void)_SetTaskStatus(abortState);
        return res;
    }
    auto task = _dTask();
    const bool bPending = task && (task->isPendingStopRequest() || task->isPendingCancelRequest());
    if (!_isRunning() && !bPending) return res;
    (void)_SetTaskStatus(res.isCancel() ? ETaskState::eProcessingCanceled : ETaskState::eProcessingStopped);
    return res;
}

bool AbsRunnable::ClearCurUserError_() {
    auto te = taskError();
    if (!te || te->isErrorFree()) return true;
    if (te->isUserError()) {
        (void)te->ClearError();
        return true;
    }
    if (!_isAborting() && !_isFailed()) {
        Fatal(EFwErrorCode::VFE_00987);
        (void)_SetTaskStatus(ETaskState::eProcessingAborted);
    }
    return false;
}

// --- queues ---

AbsRunnable::Batch_ AbsRunnable::Drain_(FwFifo& q_, Batch_ batch_) {
    for (auto n = q_.qsize(); n > 0; --n) {
        auto e = q_.PopNowait();
        if (!e) break;
        batch_.push_back(std::move(e));
    }
    return batch_;
}

void AbsRunnable::SortBatch_(Batch_& batch_) {
    std::stable_sort(batch_.begin(), batch_.end(),
                     [](const auto& a_, const auto& b_) { return SortKeyOf(a_) < SortKeyOf(b_); });
}

std::vector<std::pair<std::size_t, std::string>> AbsRunnable::_UidRangeTexts(std::vector<std::int64_t> uids_) {
    std::sort(uids_.begin(), uids_.end());
    uids_.erase(std::unique(uids_.begin(), uids_.end()), uids_.end());
    std::vector<std::pair<std::size_t, std::string>> res;
    std::size_t nRanges = 0;
    for (std::size_t i = 0; i < uids_.size();) {
        std::size_t j = i;
        while (j + 1 < uids_.size() && uids_[j] != std::numeric_limits<std::int64_t>::max() &&
               uids_[j + 1] == uids_[j] + 1)
            ++j;
        if (res.empty() || nRanges == kUidRangesPerText) {
            res.emplace_back(0, std::string());
            nRanges = 0;
        }
        auto& [n, txt] = res.back();
        if (nRanges) txt += Txt(EFwTxtID::eMisc_Shared_FmtStr_027);
        txt += std::to_string(uids_[i]);
        if (j > i) txt += ".." + std::to_string(uids_[j]);
        n += j - i + 1;
        ++nRanges;
        i = j + 1;
    }
    return res;
}

namespace {

// The unique ID of a queue entry of a runnable, if it has one.
std::optional<std::int64_t> EntryUid(const std::shared_ptr<AOBase>& e_) {
    if (auto b = std::dynamic_pointer_cast<AbsRunnable::ARBackLogItem>(e_)) return b->_msgUID();
    if (auto q = std::dynamic_pointer_cast<AbsRunnable::ARIntQueueItem>(e_)) {
        if (auto m = q->_message()) return m->uniqueID();
    }
    return std::nullopt;
}

}  // namespace

void AbsRunnable::CleanUpBatch_(Batch_& batch_, std::size_t nDiscarded_) {
    nDiscarded_ = std::min(nDiscarded_, batch_.size());
    std::vector<std::int64_t> uids;
    for (std::size_t i = batch_.size() - nDiscarded_; i < batch_.size(); ++i) {
        if (auto u = EntryUid(batch_[i])) uids.push_back(*u);
    }
    for (auto& e : batch_) {
        if (e) e->CleanUp();
    }
    batch_.clear();
    if (nDiscarded_ == 0) return;
    const auto tid = _taskUID().value_or(-1);
    auto texts = _UidRangeTexts(std::move(uids));
    // Entries without a unique ID are counted in the first report.
    std::size_t nNamed = 0;
    for (const auto& t : texts) nNamed += t.first;
    if (texts.empty()) texts.emplace_back(0, std::string(CommonDefines::_STR_NONE));
    texts.front().first += nDiscarded_ > nNamed ? nDiscarded_ - nNamed : 0;
    for (const auto& [n, ids] : texts) logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AbsRunnable_TID_007, tid, n, ids));
}

void AbsRunnable::DiscardQueuesAtEnd_() {
    Batch_ rest;
    for (const auto& q : {_xQueue(), _iQueue()}) {
        if (!q) continue;
        for (auto& e : q->_TakeAll(true)) rest.push_back(std::move(e));
    }
    if (!rest.empty()) CleanUpBatch_(rest, rest.size());
}

bool AbsRunnable::MessageStep_(const std::shared_ptr<RunnableApiExecutor>& x_, const std::shared_ptr<IFwMesg>& msg_,
                               const std::shared_ptr<FwInvocable>& cb_, EExecutionCmdID& res_) {
    if (!msg_) return false;
    nHandled_.fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<IApiMsgView> view;
    if (msg_->isTavMsg()) {
        if (auto f = ViewFactorySlot().Get(); f && *f) view = (*f)(msg_);
    }
    if (x_) x_->_SetExecutorParams(view ? std::any(view) : std::any(msg_), cb_ ? std::any(cb_) : std::any());
    res_ = EvalXR_({.executor_ = x_, .bCheckBefore_ = false});
    if (view) view->_Detach();
    return true;
}

EExecutionCmdID AbsRunnable::ProcessExtBatch_(Batch_& batch_, bool bIncRunNr_) {
    SortBatch_(batch_);
    std::size_t i = 0;
    // Every popped entry is cleaned up, also when a step raises.
    struct Guard {
        AbsRunnable& r;
        Batch_& b;
        std::size_t& i;
        ~Guard() { r.CleanUpBatch_(b, b.size() - i); }
    } guard{*this, batch_, i};
    auto xp = _execPlan();
    const bool bCI = xp && xp->_isIncludingCustomManagedInternalQueue_By_AutoManagedExternalQueue();
    const bool bAI = xp && xp->_isIncludingAutoManagedInternalQueue_By_AutoManagedExternalQueue();
    auto x = Executor_(ERblApiFuncTag::eRFTProcessExternalMsg);
    EExecutionCmdID res = EExecutionCmdID::Continue();
    for (; i < batch_.size(); ++i) {
        if (bIncRunNr_) (void)_IncEuRNumber();
        (void)ClearCurUserError_();
        res = bCI ? ExecuteCustomManagedIntQueue_()
              : bAI ? ExecuteAutoManagedIntQueue_()
                    : EExecutionCmdID::MapExecState2ExecCmdID(this);
        if (!res.isContinue()) break;
        auto item = std::dynamic_pointer_cast<ARBackLogItem>(batch_[i]);
        (void)MessageStep_(x, item ? item->_message() : nullptr, item ? item->_callback() : nullptr, res);
    }
    return res;
}

EExecutionCmdID AbsRunnable::ExecuteAutoManagedExtQueue_(bool bCombinedManaged_) {
    if (!bCombinedManaged_) {
        auto xq = _xQueue();
        if (!xq || !xq->isBlockingOnQueueSize()) {
            Fatal(EFwErrorCode::VFE_00940);
            return EExecutionCmdID::Abort();
        }
        for (;;) {
            const auto res = BlockingPass_();
            if (!res.isContinue()) return res;
        }
    }
    CtxRestore ctx([this](ETaskApiContextID c_) { _RblSetTaskAContext(c_); }, _GetTaskApiContext());
    _RblSetTaskAContext(ETaskApiContextID::eProcExtQueue);
    auto xq = _xQueue();
    if (!xq || xq->qsize() < 1) return EExecutionCmdID::Continue();
    auto batch = Drain_(*xq);
    if (batch.empty()) return EExecutionCmdID::Continue();
    return ProcessExtBatch_(batch, false);
}

EExecutionCmdID AbsRunnable::BlockingPass_() {
    CtxRestore ctx([this](ETaskApiContextID c_) { _RblSetTaskAContext(c_); }, _GetTaskApiContext());
    _RblSetTaskAContext(ETaskApiContextID::eProcExtQueue);
    auto xq = _xQueue();
    if (!xq) return EExecutionCmdID::Abort();
    auto xc = _xcard();
    const std::int64_t freq = xc ? xc->runPhaseFreqMS().value_or(0) : 0;
    // Frequency 0: the queue's default slice.
    const std::optional<std::int64_t> slice = freq > 0 ? std::optional<std::int64_t>(freq) : std::nullopt;
    std::shared_ptr<AOBase> first;
    for (;;) {
        const auto res = EExecutionCmdID::MapExecState2ExecCmdID(this);
        if (!res.isContinue()) {
            if (first) {
                Batch_ b{std::move(first)};
                CleanUpBatch_(b, 1);
            }
            return res;
        }
        if (first) break;
        first = xq->PopBlockingQueue(slice);
    }
    auto batch = Drain_(*xq, Batch_{std::move(first)});
    return ProcessExtBatch_(batch, true);
}

EExecutionCmdID AbsRunnable::ExecuteCustomManagedIntQueue_() {
    CtxRestore ctx([this](ETaskApiContextID c_) { _RblSetTaskAContext(c_); }, _GetTaskApiContext());
    _RblSetTaskAContext(ETaskApiContextID::eProcIntQueue);
    return EvalXR_({.executor_ = Executor_(ERblApiFuncTag::eRFTProcessInternalQueue), .bCheckBefore_ = false});
}

EExecutionCmdID AbsRunnable::ExecuteAutoManagedIntQueue_() {
    CtxRestore ctx([this](ETaskApiContextID c_) { _RblSetTaskAContext(c_); }, _GetTaskApiContext());
    _RblSetTaskAContext(ETaskApiContextID::eProcIntQueue);
    auto iq = _iQueue();
    if (!iq) return EExecutionCmdID::Continue();
    auto batch = Drain_(*iq);
    if (batch.empty()) return EExecutionCmdID::Continue();
    std::size_t i = 0;
    struct Guard {
        AbsRunnable& r;
        Batch_& b;
        std::size_t& i;
        ~Guard() {
            Batch_ rest(b.begin() + static_cast<std::ptrdiff_t>(i), b.end());
            r.CleanUpBatch_(rest, rest.size());
        }
    } guard{*this, batch, i};
    EExecutionCmdID res = EExecutionCmdID::MapExecState2ExecCmdID(this);
    auto x = Executor_(ERblApiFuncTag::eRFTProcessInternalMsg);
    for (; i < batch.size(); ++i) {
        if (!res.isContinue()) break;
        (void)ClearCurUserError_();
        auto e = std::exchange(batch[i], nullptr);
        auto item = std::dynamic_pointer_cast<ARIntQueueItem>(e);
        try {
            (void)MessageStep_(x, item ? item->_message() : nullptr, nullptr, res);
        } catch (...) {
            if (e) e->CleanUp();
            ++i;
            throw;
        }
        if (e) e->CleanUp();
    }
    return res;
}

// --- run sequence ---

void AbsRunnable::_Run(const std::shared_ptr<BinarySemaphore>& semStart_) { RunSequence_(semStart_); }

void AbsRunnable::RunSequence_(const std::shared_ptr<BinarySemaphore>& semStart_) {
    auto xp = _execPlan();
    const bool bSetUp = xp && xp->_isIncludingSetUpExecutable();
    StartGive_ give{semStart_};
    bool bXcp = false;
    auto block = [&] {
        _RblSetTaskXPhase(ETaskXPhaseID::eFwHandling);
        (void)HelperC_(semStart_, give);
        if (!_isRunning()) return;
        if (bSetUp) {
            (void)NotifyRunProgress_(ERunProgressID::eReadyToRun);
            if (_isRunning()) {
                _RblSetTaskAContext(ETaskApiContextID::eSetup);
                (void)HelperD_();
                _RblSetTaskAContext(ETaskApiContextID::eDontCare);
            }
        }
        if (_isRunning()) {
            (void)NotifyRunProgress_(bSetUp ? ERunProgressID::eExecuteSetupDone : ERunProgressID::eReadyToRun);
            if (_isRunning()) {
                _RblSetTaskAContext(ETaskApiContextID::eRun);
                (void)HelperF_();
                _RblSetTaskAContext(ETaskApiContextID::eDontCare);
                if (!_isAborting()) {
                    if (_isRunning()) (void)NotifyRunProgress_(ERunProgressID::eExecuteRunDone);
                    auto task = _dTask();
                    auto dtlb = task ? task->lcDynamicTLB() : nullptr;
                    const bool bCsds = dtlb && dtlb->_isCsdsEnabled();
                    if (!_isInLcCeaseMode() && !bCsds && xp && xp->_isIncludingTeardownExecutable()) {
                        _RblSetTaskAContext(ETaskApiContextID::eTeardown);
                        (void)ExecuteTeardown_();
                        _RblSetTaskAContext(ETaskApiContextID::eDontCare);
                        (void)NotifyRunProgress_(ERunProgressID::eExecuteTeardownDone);
                    }
                }
            }
        }
        if (!_isAborting()) (void)NotifyRunProgress_(ERunProgressID::eRunDone);
    };
    try {
        try {
            block();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            bXcp = true;
            give.Give();
            (void)_HandleXcp(ClassifyXcp_(std::current_exception()), false);
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Raised by an exception clause: the end-of-run steps still run.
        give.Give();
        DiscardQueuesAtEnd_();
        EndOfRun_(true);
        throw;
    }
    give.Give();
    DiscardQueuesAtEnd_();
    EndOfRun_(bXcp);
}

bool AbsRunnable::HelperA_() const {
    auto te = taskError();
    return !te || te->isErrorFree();
}

EExecutionCmdID AbsRunnable::HelperC_(const std::shared_ptr<BinarySemaphore>& semStart_, StartGive_& give_) {
    bool verdict = true;
    if (!_dTask()) {
        verdict = false;
        Fatal(EFwErrorCode::VFE_00122);
    } else if (auto te = taskError(); !te || te->isFatalError() || te->isNoImpactFatalErrorByFrcLinkage()) {
        verdict = false;
        Fatal(EFwErrorCode::VFE_00124);
    }
    if (verdict) {
        const auto t = _rblType();
        const bool bSkip = fwsubsysshare::IsSubsysMsgDisabled() || !_FwDispRbl() || (t && isFwRunnable(*t)) ||
                           !_isProvidingExternalQueue() || (t && isFwDispatcherRunnable(*t));
        if (!bSkip) verdict = HelperB_();
    }
    if (verdict && !HelperA_()) {
        if (auto te = taskError()) (void)te->ClearError();
    }
    const auto res = EvalXR_({.xres_ = EExecutionCmdID::ConvertFrom(verdict),
                              .bCheckBefore_ = true,
                              .abortState_ = ETaskState::ePreRunAborted});
    if (semStart_) {
        give_.Give();
        TaskTools::_HMVPR();
    }
    return res;
}

EExecutionCmdID AbsRunnable::HelperD_() {
    auto xp = _execPlan();
    if (!xp || !xp->_isIncludingSetUpExecutable()) return EExecutionCmdID::Continue();
    return EvalXR_({.executor_ = Executor_(ERblApiFuncTag::eRFTSetUpExecutable),
                    .bCheckBefore_ = false,
                    .abortState_ = ETaskState::eSetupAborted});
}

void AbsRunnable::EndOfRun_(bool bXcp_) {
    if (_isInvalid()) {
        Fatal(EFwErrorCode::VFE_00114);
        return;
    }
    if (!_isTerminating()) {
        std::optional<ETaskState> target;
        if (bXcp_) {
            target = ETaskState::eProcessingAborted;
        } else if (!_isTerminated()) {
            target = ETaskState::eProcessingStopped;
        }
        if (target) {
            Fatal(EFwErrorCode::VFE_00565);
            (void)_SetTaskStatus(*target);
        }
    }
    std::shared_ptr<BinarySemaphore> s;
    if (auto task = _dTask()) {
        auto mst = task->_tstMtx();
        std::unique_lock<Mutex> lk;
        if (mst) lk = std::unique_lock<Mutex>(*mst);
        HostLock l2(rm_);
        s.swap(semStop_);
    }
    if (s) (void)s->Give();
    const auto t = _rblType();
    auto xp = _execPlan();
    if (_isTerminated() && t && isXTaskRunnable(*t) && xp && xp->_isIncludingTeardownExecutable()) {
        // Unbound meanwhile, or no task manager: nothing to detach.
        auto task = _dTask();
        auto tm = task ? _PcGetTTaskMngr() : nullptr;
        if (tm) tm->_DetachTask(task);
    }
    HelperH_();
    HelperK_();
}

// --- run phase ---

EExecutionCmdID AbsRunnable::HelperF_() {
    auto xp = _execPlan();
    if (xp && xp->_isIncludingCustomManagedExternalQueue()) return HelperE_();
    if (xp && xp->_isIncludingAutoManagedExternalQueue()) return ExecuteAutoManagedExtQueue_(false);
    return CycleLoop_();
}

EExecutionCmdID AbsRunnable::HelperE_() {
    const auto saved = _GetTaskApiContext();
    _RblSetTaskAContext(ETaskApiContextID::eProcExtQueue);
    auto x = Executor_(ERblApiFuncTag::eRFTProcessExternalQueue);
    _RblSetTaskXPhase(ETaskXPhaseID::eRblProcExtQueue);
    const auto res = EvalXR_({.executor_ = x, .bCheckBefore_ = false});
    _RblSetTaskXPhase(ETaskXPhaseID::eFwHandling);
    _RblSetTaskAContext(saved);
    return res;
}

EExecutionCmdID AbsRunnable::CycleLoop_() {
    auto xp = _execPlan();
    const bool bCI = xp && xp->_isIncludingCustomManagedInternalQueue_By_RunExecutable();
    const bool bAI = xp && xp->_isIncludingAutoManagedInternalQueue_By_RunExecutable();
    const bool bAX = xp && xp->_isIncludingAutoManagedExternalQueue_By_RunExecutable();
    const bool bRun = xp && xp->_isIncludingRunExecutable();
    auto xc = _xcard();
    const std::int64_t freq = xc ? xc->runPhaseFreqMS().value_or(0) : 0;
    EExecutionCmdID res = EExecutionCmdID::Continue();
    auto cycle = [&](bool& bEndAfterTail_) {
        if (_isInvalid()) {
            res = EExecutionCmdID::Abort();
            return;
        }
        (void)_IncEuRNumber();
        if (!ClearCurUserError_()) {
            bEndAfterTail_ = true;
            return;
        }
        std::optional<EExecutionCmdID> v;
        if (!_isAborting()) v = EExecutionCmdID::ConvertFrom(_isRunning());
        res = EvalXR_({.xres_ = v, .bSkipErrProc_ = true});
        if (!res.isContinue()) return;
        if (auto cbr = _dispRegistry()) (void)cbr->_DropInvalidTargets();
        if (bCI && !(res = ExecuteCustomManagedIntQueue_()).isContinue()) return;
        if (bAI && !(res = ExecuteAutoManagedIntQueue_()).isContinue()) return;
        if (bAX && !(res = ExecuteAutoManagedExtQueue_(true)).isContinue()) return;
        if (bRun) {
            res = EvalXR_({.executor_ = Executor_(ERblApiFuncTag::eRFTRunExecutable),
                           .bCheckBefore_ = true,
                           .abortState_ = ETaskState::eProcessingAborted});
            if (!res.isContinue()) return;
            if (!_isRunning()) {
                std::optional<EExecutionCmdID> w;
                if (!_isAborting()) w = EExecutionCmdID::Stop();
                res = EvalXR_({.xres_ = w});
            }
        }
    };
    while (res.isContinue()) {
        bool bEndAfterTail = false;
        std::exception_ptr pending;
        try {
            cycle(bEndAfterTail);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            try {
                res = _HandleXcp(ClassifyXcp_(std::current_exception()), false);
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                pending = std::current_exception();
            }
        }
        if (!res.isContinue()) {
            if (pending) std::rethrow_exception(pending);
            return res;
        }
        if (freq == 0) {
            res = EExecutionCmdID::Stop();
            if (_isRunning()) (void)_SetTaskStatus(ETaskState::eProcessingStopped);
            if (pending) std::rethrow_exception(pending);
            return res;
        }
        // The next cycle is due after freq ms, at once when the coordinated
        // shut-down began or the task stopped running meanwhile.
        const auto before = RunLoopView_();
        CeasePause_(freq, [&] { return RunLoopView_() != before; });
        if (pending) std::rethrow_exception(pending);
        if (bEndAfterTail) return res;
    }
    return res;
}

// --- teardown ---

EExecutionCmdID AbsRunnable::_ExecuteTeardown() {
    if (_isInvalid()) return EExecutionCmdID::Stop();
    return ExecuteTeardown_();
}

EExecutionCmdID AbsRunnable::ExecuteTeardown_() {
    auto xp = _execPlan();
    if (!xp || !xp->_isIncludingTeardownExecutable()) return EExecutionCmdID::Continue();
    (void)ClearCurUserError_();
    return EvalXR_({.executor_ = Executor_(ERblApiFuncTag::eRFTTearDownExecutable),
                    .bCheckBefore_ = false,
                    .abortState_ = ETaskState::eTeardownAborted});
}

// --- naming and run progress ---

std::string AbsRunnable::LogPrefix_() const {
    return Txt(EFwTxtID::eMisc_LogPrefix_Runnable) + FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, _runnableName());
}

std::string AbsRunnable::_logPrefixCtr() const {
    return LogPrefix_() + FmtTxt(EFwTxtID::eMisc_LogPrefix_ExecCounter, xrNumber().value_or(0));
}

EExecutionCmdID AbsRunnable::NotifyRunProgress_(ERunProgressID id_) {
    if (_isInLcCeaseMode()) return _isAborting() ? EExecutionCmdID::Abort() : EExecutionCmdID::Stop();
    if (!_isProvidingOnRunProgressNotification()) return EExecutionCmdID::OK();
    auto x = Executor_(ERblApiFuncTag::eRFTOnRunProgressNotification);
    if (x) x->_SetExecutorParams(std::any(id_));
    return EvalXR_({.executor_ = x,
                    .abortState_ = ETaskState::eRunProgressAborted,
                    .bSkipErrProc_ = isPostRunPhase(id_)});
}

bool AbsRunnable::HelperB_() {
    const auto t = _rblType();
    if (fwsubsysshare::IsSubsysMsgDisabled() || (t && isFwDispatcherRunnable(*t)) || !_isProvidingExternalQueue()) {
        return false;
    }
    auto disp = _FwDispRbl();
    if (!disp || !disp->isRunning()) return false;
    DispatchFilterArgs fa;
    if (const auto uid = _taskUID()) fa.receiverID_ = MsgID(*uid);
    auto f = DispatchFilter::_CreateDefaultDispatchFilter(fa);
    if (!f) return false;
    const bool res = _ForwardDispatchFilterRequest(f, nullptr, true);
    if (res) {
        _SetDefaultFilterRegistered(true);
    } else {
        logapi::LogFatalEC(EFwErrorCode::FE_00037,
                           fmt::format("{} Failed to register default dispatch filter.", LogPrefix_()));
    }
    return res;
}

// --- cease stages ---

std::array<bool, 4> AbsRunnable::RunLoopView_() const {
    auto task = _dTask();
    auto dtlb = task ? task->lcDynamicTLB() : nullptr;
    return {dtlb && dtlb->_isCsdsEnabled(), _isInvalid(), _isRunning(), _isAborting()};
}

void AbsRunnable::CeasePause_(std::int64_t ms_, const std::function<bool()>& ready_) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max<std::int64_t>(ms_, 0));
    (void)LcCeaseTLB::_CeaseChanges().AwaitUntil(deadline, ready_);
}

std::int64_t AbsRunnable::CeaseCycleMS_() const {
    auto xc = _xcard();
    return (xc ? xc->cyclicCeaseTimespanMS() : std::nullopt).value_or(TaskExecCard::DEFAULT_CEASE_CYCLE_TIMESPAN_MS);
}

void AbsRunnable::CeaseStageExpired_(const std::shared_ptr<LcCeaseTLB>& tlb_) {
    const auto stage = compactName(tlb_->ceaseState());
    tlb_->UpdateCeaseState(true);
    tlb_->HopToNextCeaseState(true);
    Fatal(EFwErrorCode::VFE_00141);
    NotifyTaskLcFailure(_dTask(), EFwErrorCode::FE_00378,
                        FmtTxt(EFwTxtID::eLogMsg_LcWarden_TID_010, _dtaskName().value_or("None"), stage));
}

void AbsRunnable::HelperH_() {
    if (_isInvalid()) return;
    auto task = _dTask();
    auto dtlb = task ? task->lcDynamicTLB() : nullptr;
    const auto t = _rblType();
    if (t && isFwRootRunnable(*t) && dtlb && dtlb->_lcMonitor() && !_isInLcCeaseMode()) {
        (void)_CreateCeaseTLB(_isAborting());
    }
    // A task without dynamic record counts as one without coordinated shut-down.
    bool bCreate = dtlb && dtlb->_isCsdsEnabled();
    if (_CheckNotifyLcFailure()) bCreate = true;
    if (!_isInLcCeaseMode() && bCreate) (void)_CreateCeaseTLB(_isAborting());
}

void AbsRunnable::HelperK_() {
    if (_isInvalid()) return;
    const auto t = _rblType();
    if (!(t && isFwRootRunnable(*t)) && !_isInLcCeaseMode()) {
        auto task = _dTask();
        auto dtlb = task ? task->lcDynamicTLB() : nullptr;
        if (!(dtlb && dtlb->_isCsdsEnabled())) return;
        (void)_CreateCeaseTLB(_isAborting());
    }
    using C = ELcCeaseTLBState;
    auto s = _lcCeaseState();
    if (s == C::eRFTPrepareCeasing) {
        HelperG_();
        s = _lcCeaseState();
    }
    if (s == C::eEnterCeasing) {
        HelperI_();
        s = _lcCeaseState();
    }
    if (s == C::eEndingCease) {
        HelperJ_();
        s = _lcCeaseState();
    }
    if (s != C::eDeceased) Fatal(EFwErrorCode::VFE_00131);
}

void AbsRunnable::HelperG_() {
    if (!_isInLcCeaseMode()) return;
    if (_lcCeaseState() != ELcCeaseTLBState::eRFTPrepareCeasing) {
        Fatal(EFwErrorCode::VFE_00132);
        if (auto c = _lcCeaseTLB()) c->UpdateCeaseState(true);
        return;
    }
    const auto t = _rblType();
    bool bOwn = false;
    if (_isProvidingPrepareCeasing()) {
        auto c = _lcCeaseTLB();
        auto mon = c ? std::dynamic_pointer_cast<ILcMonitorView>(c->_lcMonitor()) : nullptr;
        bOwn = (mon && mon->_isCsdsManagedByMR()) || !(t && isFwRootRunnable(*t));
    }
    if (bOwn) {
        auto ag = _apiGuide();
        if (auto f = ag ? ag->prepareCeasing() : nullptr) {
            std::vector<std::any> a;
            (void)f(a);
        }
        return;
    }
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kCeaseStageLimitMS);
    for (;;) {
        auto c = _lcCeaseTLB();
        if (!c) return;
        (void)c->IncrementCeaseAliveCounter();
        CeasePause_(20, [&] { return !c->_isCsdsRunning() || c->_isCeasingGateOpened(); });
        c = _lcCeaseTLB();
        if (!c) return;
        if (!c->_isCsdsRunning()) {
            c->UpdateCeaseState(true);
            break;
        }
        if (c->_isCeasingGateOpened()) break;
        if (SteadyClock::now() >= deadline) {
            CeaseStageExpired_(c);
            return;
        }
    }
    if (auto c = _lcCeaseTLB()) c->HopToNextCeaseState(_isAborting());
}

void AbsRunnable::HelperI_() {
    if (!_isInLcCeaseMode()) return;
    if (_lcCeaseState() != ELcCeaseTLBState::eEnterCeasing) {
        Fatal(EFwErrorCode::VFE_00133);
        if (auto c = _lcCeaseTLB()) c->UpdateCeaseState(true);
        return;
    }
    if (auto c = _lcCeaseTLB()) c->HopToNextCeaseState(_isAborting());
    const bool bIterate = _isProvidingRunCeaseIteration();
    bool bTornDown = false;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kCeaseStageLimitMS);
    for (;;) {
        auto c = _lcCeaseTLB();
        if (!c || !c->_isCeasing()) break;
        if (SteadyClock::now() >= deadline) {
            CeaseStageExpired_(c);
            return;
        }
        (void)c->IncrementCeaseAliveCounter();
        CeasePause_(CeaseCycleMS_(), [&] {
            return _isInvalid() || !c->_isCeasing() || (!bTornDown && c->_isPreShutdownGateOpened()) ||
                   c->_isShutdownGateOpened();
        });
        if (_isInvalid()) break;
        if (bIterate) {
            auto ag = _apiGuide();
            if (auto f = ag ? ag->runCeaseIteration() : nullptr) {
                std::vector<std::any> a;
                (void)f(a);
            }
        }
        if (!c->_isCeasing()) {
            c->UpdateCeaseState(true);
            break;
        }
        if (!bTornDown && c->_isPreShutdownGateOpened()) {
            if (!_PcHasLcAnyFailureState().value_or(false)) (void)ExecuteTeardown_();
            c->HopToNextCeaseState(_isAborting());
            bTornDown = true;
            continue;
        }
        if (c->_isShutdownGateOpened()) break;
    }
    if (auto c = _lcCeaseTLB()) c->HopToNextCeaseState(_isAborting());
}

void AbsRunnable::HelperJ_() {
    if (!_isInLcCeaseMode()) return;
    (void)_lcCeaseState();
    if (auto c = _lcCeaseTLB(); !c || !c->_isEndingCease()) {
        Fatal(EFwErrorCode::VFE_00134);
        if (!c || c->_isDeceased()) return;
        c->UpdateCeaseState(true);
    }
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kCeaseStageLimitMS);
    for (;;) {
        auto c = _lcCeaseTLB();
        if (!c || !c->_isCsdsRunning() || c->_isCsdsShutdownGateOpened()) break;
        if (SteadyClock::now() >= deadline) {
            CeaseStageExpired_(c);
            return;
        }
        (void)c->IncrementCeaseAliveCounter();
        CeasePause_(CeaseCycleMS_(), [&] {
            return _isInvalid() || !c->_isCsdsRunning() || c->_isCsdsShutdownGateOpened() || c->_hpDivAA();
        });
        if (_isInvalid()) break;
        if (c->_hpDivAA()) break;
    }
    if (auto c = _lcCeaseTLB()) c->HopToNextCeaseState(true);
}

// --- send and on-demand queue processing ---

bool AbsRunnable::_SendMessage(const std::shared_ptr<IFwMesg>& msg_) {
    if (fwsubsysshare::WarnOnDisabledSubsysMsg()) return false;
    if (!msg_ || !msg_->isValid()) return false;
    if (_isInvalid() || _isInLcCeaseMode() || _isAborting() || !_isStarted()) return false;
    auto hdr = msg_->header();
    const auto ty = hdr && hdr->typeID() ? hdr->typeID()->As<EMessageType>() : std::nullopt;
    const auto ch = hdr && hdr->channelID() ? hdr->channelID()->As<EMessageChannel>() : std::nullopt;
    if (!ty || !isTIntraProcess(*ty) || !ch || !(isChInterTask(*ch) || isChIntraTask(*ch))) {
        Fatal(EFwErrorCode::VFE_00111);
        return false;
    }
    if (hdr->isInternalMsg() && isChIntraTask(*ch)) {
        if (!_isRunning() || !fwsubsysshare::IsInternalQueueSupportEnabled()) return false;
        if (!_isProvidingInternalQueue()) {
            Fatal(EFwErrorCode::VFE_00112);
            return false;
        }
        auto iq = _iQueue();
        if (!iq) return false;
        if (iq->isFull()) {
            logapi::LogErrorEC(EFwErrorCode::UE_00067,
                               FmtTxt(EFwTxtID::eLogMsg_AbsRunnable_TID_001, _taskUID().value_or(-1), iq->qsize()));
            return false;
        }
        auto item = std::make_shared<ARIntQueueItem>(msg_);
        if (iq->PushNowait(item)) return true;
        // Refused: the message stays the sender's.
        (void)item->_TakeMessage();
        item->CleanUp();
        return false;
    }
    const auto ctx = _GetTaskApiContext();
    if (!_isRunning() && !(_isStopping() && isTeardown(ctx))) return false;
    if (!_isProvidingExternalQueue() && fwsubsysshare::IsSenderExternalQueueSupportMandatory()) {
        Fatal(EFwErrorCode::VFE_00939);
        return false;
    }
    // No dispatcher registered: refused.
    auto disp = ARBackLogItem::_FwDispInst();
    return disp ? disp->_DispatchMessage(msg_) : false;
}

std::int64_t AbsRunnable::_TriggerQueueProc(bool bExtQueue_) {
    if (fwsubsysshare::WarnOnDisabledSubsysMsg()) return -1;
    if (_isInvalid() || _isInLcCeaseMode()) return -1;
    if (!bExtQueue_ && !_isProvidingInternalQueue()) return -1;
    if (!_isProvidingExternalQueue()) return -1;
    const auto ctx = _GetTaskApiContext();
    const auto tid = _taskUID().value_or(-1);
    auto qt = [bExtQueue_] {
        return Txt(bExtQueue_ ? EFwTxtID::eMisc_QueueType_External : EFwTxtID::eMisc_QueueType_Internal);
    };
    if (!_isRunning()) {
        if (_isStopping() && isTeardown(ctx)) {
            logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AbsRunnable_TID_006, tid, qt()));
            return 0;
        }
        return -1;
    }
    if (isDontCare(ctx)) {
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AbsRunnable_TID_003, tid, qt()));
        return 0;
    }
    if (isProcessingQueue(ctx)) {
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AbsRunnable_TID_004, tid, qt()));
        return 0;
    }
    if (!bExtQueue_) {
        auto iq = _iQueue();
        if (!iq) return 0;
        const auto before = iq->qsize();
        (void)ExecuteAutoManagedIntQueue_();
        const auto d = before - iq->qsize();
        return d > 0 ? d : 0;
    }
    CtxRestore rctx([this](ETaskApiContextID c_) { _RblSetTaskAContext(c_); }, ctx);
    _RblSetTaskAContext(ETaskApiContextID::eProcExtQueue);
    auto xq = _xQueue();
    if (!xq || xq->qsize() < 1) return 0;
    auto batch = Drain_(*xq);
    if (batch.empty()) return 0;
    SortBatch_(batch);
    std::int64_t n = 0;
    std::size_t i = 0;
    auto x = Executor_(ERblApiFuncTag::eRFTProcessExternalMsg);
    const auto ph = _GetTaskXPhase();
    {
        struct Guard {
            AbsRunnable& r;
            Batch_& b;
            std::size_t& i;
            ~Guard() { r.CleanUpBatch_(b, b.size() - i); }
        } guard{*this, batch, i};
        for (; i < batch.size(); ++i) {
            if (!EExecutionCmdID::MapExecState2ExecCmdID(this).isContinue()) break;
            auto item = std::dynamic_pointer_cast<ARBackLogItem>(batch[i]);
            auto msg = item ? item->_message() : nullptr;
            if (!msg) continue;
            EExecutionCmdID r = EExecutionCmdID::Continue();
            (void)MessageStep_(x, msg, item->_callback(), r);
            ++n;
        }
    }
    _RblSetTaskAContext(ctx);
    _RblSetTaskXPhase(ph);
    return n;
}

}  // namespace trte
