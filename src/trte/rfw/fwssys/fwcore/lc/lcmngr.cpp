#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>

#include <fmt/format.h>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absfwservice.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcprocmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwsubsyscfg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/fwroot.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegate.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdepmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/iflogrdservice.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrdagt.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {

namespace {

using S = ELcScope;
using XS = ELcXStatus;
using K = ELcKpiID;
using E = EFwErrorCode;

// Message of every set-up failure of the start-up policy's creation.
constexpr const char* kFallbackMsg = "Encountered severe error while preparing for startup.";
// Slice of the creator's wait for the warden's give.
constexpr std::chrono::milliseconds kHandShakeSlice{100};
// Slice of the joining thread's wait for the warden thread's end.
constexpr std::chrono::milliseconds kJoinSlice{20};

std::string Txt(EFwTxtID id_) { return FwTxtDbEngine::GetText(id_); }

template <class... A>
std::string FmtTxt(EFwTxtID id_, const A&... args_) {
    return fmt::format(fmt::runtime(Txt(id_)), args_...);
}

std::string Cn(std::optional<S> s_) {
    return s_ ? std::string(compactName(*s_)) : std::string(CommonDefines::_STR_NONE);
}

bool ErrFree() { return LcFailure::IsLcErrorFree(); }

void Record(E code_, LcSFMsgArg msg_ = std::nullopt) { LcFailure::CheckSetLcSetupFailure(code_, std::move(msg_)); }

void RecordIfErrFree(E code_, LcSFMsgArg msg_ = std::nullopt) {
    if (ErrFree()) Record(code_, std::move(msg_));
}

SharedSlot<LcManager>& MngrSlot() {
    static SharedSlot<LcManager> s;
    return s;
}

// One start at a time.
std::atomic<bool>& Creating() {
    static std::atomic<bool> b{false};
    return b;
}

struct Hooks {
    SharedSlot<const LcManager::DelegateFactory> delegate;
    SharedSlot<const LcManager::LogRDServiceSource> logRD;
    SharedSlot<const LcManager::TaskMngrSource> taskMngr;
    SharedSlot<const LcManager::ProcMngrSource> procMngr;
    std::atomic<bool> bTsSet{false};
    std::atomic<std::int32_t> ts{0};
};

Hooks& H() {
    static Hooks h;
    return h;
}

template <class T>
std::shared_ptr<const T> Wrap(T fn_) {
    return fn_ ? std::make_shared<const T>(std::move(fn_)) : nullptr;
}

std::shared_ptr<ITTMgr> TaskMngr_() {
    const auto src = H().taskMngr.Get();
    return src ? (*src)() : taskmngr::TTaskMngr();
}

bool IsMember(std::int32_t raw_) { return fwenum::IsMember<S>(raw_); }

std::atomic<LcManager::StepSleep>& SleepFn() {
    static std::atomic<LcManager::StepSleep> f{nullptr};
    return f;
}

// Consumes a pending keyboard interrupt and books it with the wait's text.
bool ConsumeKBI(const std::string& waitTxt_) {
    if (!kbinterrupt::Consume()) return false;
    (void)fwsubsysshare::BookKBI(
        FmtTxt(EFwTxtID::eMisc_Shared_KeyboardInterrupt, Txt(EFwTxtID::eLcManager_MsgPrefix), waitTxt_));
    return true;
}
bool ConsumeKBI(EFwTxtID waitTxt_) { return ConsumeKBI(Txt(waitTxt_)); }

// Stop requests recorded and managers cleaned up so far: the manager's
// polling waits end their pause on either.
struct StopSignal {
    HostMutex m;
    std::condition_variable cv;
    std::uint64_t n TRTE_GUARDED_BY(m) = 0;
};

StopSignal& Stops() {
    static StopSignal s;
    return s;
}

std::uint64_t StopsSeen() {
    auto& s = Stops();
    HostLock lk(s.m);
    return s.n;
}

void StopsChanged() {
    auto& s = Stops();
    HostLock lk(s.m);
    ++s.n;
    s.cv.notify_all();
}

// A poll's pause of ms_, ended early by a change after seen_; the test pause
// replaces it when installed.
void StopPause(std::uint64_t seen_, std::int64_t ms_) {
    if (const auto fn = SleepFn().load()) return fn(ms_);
    auto& s = Stops();
    HostLock lk(s.m);
    (void)lk.WaitFor(s.cv, std::chrono::milliseconds(std::max<std::int64_t>(ms_, 0)),
                     [&]() TRTE_REQUIRES(s.m) { return s.n != seen_; });
}

// Watches units until every one ended, the deadline (ms; 0: none) passed,
// stop_() answered true or a keyboard interrupt came; each test comes before
// the pause, the deadline is measured. The units not ended stay in watch_.
template <class U, class Ended, class Stop>
void WatchUnits(std::vector<U>& watch_, Ended ended_, std::int64_t deadlineMS_, Stop stop_,
                const std::string& kbiTxt_) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
        for (;;) {
            const std::uint64_t seen = StopsSeen();
            std::erase_if(watch_, ended_);
            if (watch_.empty()) break;
            const auto el =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
            if (deadlineMS_ > 0 && el >= deadlineMS_) break;
            if (stop_() || ConsumeKBI(kbiTxt_)) break;
            StopPause(seen, 100);
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception&) {
        vlogapi::LogOEC(true, E::VFE_00966);
    }
}

std::string PidText(std::optional<std::int64_t> pid_) {
    return pid_ ? std::to_string(*pid_) : std::string(CommonDefines::_STR_NONE);
}

// The registered process-manager service.
class ProcMngrAdapter final : public ILcProcMngrView {
public:
    explicit ProcMngrAdapter(std::shared_ptr<SvcProcMngr> svc_) : s_(std::move(svc_)) {}
    bool isRunning() const override { return s_->isRunning(); }
    std::optional<std::vector<std::shared_ptr<IXProcessAgent>>> _GetJoinableList(
        const std::optional<std::vector<std::int64_t>>& lstPIDs_) override {
        return s_->_GetJoinableList(lstPIDs_);
    }

private:
    std::shared_ptr<SvcProcMngr> s_;
};

std::shared_ptr<ILcProcMngrView> ProcMngr_() {
    if (const auto src = H().procMngr.Get()) return (*src)();
    auto s = std::dynamic_pointer_cast<SvcProcMngr>(AbsFwService::_GetFwsInstance(EFwsID::eSvcProcMngr));
    return s ? std::make_shared<ProcMngrAdapter>(std::move(s)) : nullptr;
}

// The running-state side of a task object.
std::optional<std::int64_t> UIDOf(const std::shared_ptr<IXTask>& xt_) {
    return xt_ ? xt_->taskUID() : std::nullopt;
}

std::string XTaskText(const std::shared_ptr<IXTask>& xt_) {
    return xt_ ? xt_->ToString() : std::string(CommonDefines::_STR_NONE);
}

// The main application task: the manager's own, else the share's.
std::shared_ptr<IXTask> MainTaskOf(const std::shared_ptr<IXTask>& m_) {
    if (m_) return m_;
    auto m = FwSubsysShare::_GetMainXTask();
    return m ? m->_xTask() : nullptr;
}

// The life-cycle delegate as the manager drives it.
class DelegateAdapter final : public ILcMngrDelegate {
public:
    explicit DelegateAdapter(std::shared_ptr<LcDelegate> dlg_) : d_(std::move(dlg_)) {}
    bool _PxyStartFwRoot() override { return d_->_PxyStartFwRoot(); }
    bool _PxyFinalizeSetup() override { return d_->_PxyFinalizeSetup(); }
    bool _PxyHasTaskMngr() override { return d_->_PxyGetTaskMngr() != nullptr; }
    void CleanUpByOwnerRequest(std::optional<std::int64_t> ppass_) override { d_->CleanUpByOwnerRequest(ppass_); }
    bool _PxyIsLcDelegateModeNormal() override { return d_->_PxyIsLcDelegateModeNormal().value_or(false); }
    bool _PxyIsLcDelegateModeShutdown() override { return d_->_PxyIsLcDelegateModeShutdown().value_or(false); }
    bool _PxyOnProcSDRequest(ELcSDRequest sdRequest_, std::optional<ELcCompID> failedCompID_,
                             const std::shared_ptr<FatalLog>& frcError_, const LcTask& atask_,
                             bool bPrvRequestReply_) override {
        return d_->_PxyOnProcSDRequest(sdRequest_, failedCompID_, frcError_, atask_, bPrvRequestReply_);
    }
    bool _PxyCheckSDRequest(ELcSDRequest sdRequest_) override { return d_->_PxyCheckSDRequest(sdRequest_); }
    void _PxyCheckSetCurSDPhase(ELcSDRequest sdRequest_, std::optional<ELcCompID> failedCompID_) override {
        d_->_PxyCheckSetCurSDPhase(sdRequest_, failedCompID_);
    }
    std::vector<std::int64_t> _PxyJoinFwRoot(std::optional<std::int64_t> mainXtUID_) override {
        return d_->_PxyJoinFwRoot(mainXtUID_);
    }

private:
    std::shared_ptr<LcDelegate> d_;
};

std::shared_ptr<ILcMngrDelegate> CreateDelegate(const LcDelegateArgs& a_) {
    if (const auto fct = H().delegate.Get()) return (*fct)(a_);
    InstallFwRootHooks();
    auto d = LcDelegate::Create(a_.ppass_, a_.lcScope_, a_.lcWarden_, a_.lcMon_, a_.startupCfg_);
    return d ? std::make_shared<DelegateAdapter>(std::move(d)) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up runner
// ---------------------------------------------------------------------------

LcManager::LcMngrSetupRunner::LcMngrSetupRunner(std::optional<std::int64_t> ppass_,
                                                std::vector<std::string> startOptions_,
                                                std::shared_ptr<IXTask> mainXT_) {
    HostLock lk(m_);
    a_ = std::move(startOptions_);
    mx_ = std::move(mainXT_);
    p_ = ppass_;
    bS_ = false;
}

std::optional<std::int64_t> LcManager::LcMngrSetupRunner::_p() const {
    HostLock lk(m_);
    return p_;
}

std::vector<std::string> LcManager::LcMngrSetupRunner::_a() const {
    HostLock lk(m_);
    return a_.value_or(std::vector<std::string>{});
}

std::shared_ptr<IXTask> LcManager::LcMngrSetupRunner::_m() const {
    HostLock lk(m_);
    return mx_;
}

void LcManager::LcMngrSetupRunner::_SetSetupResult(bool bS_new_) {
    HostLock lk(m_);
    if (bS_) bS_ = bS_new_;
}

std::optional<bool> LcManager::LcMngrSetupRunner::isSucceeded() const {
    HostLock lk(m_);
    return bS_;
}

void LcManager::LcMngrSetupRunner::_CleanUp() {
    HostLock lk(m_);
    a_.reset();
    mx_.reset();
    p_.reset();
    bS_.reset();
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

void LcManager::_SetDelegateFactory(DelegateFactory fct_) { H().delegate.Set(Wrap(std::move(fct_))); }
void LcManager::_SetLogRDServiceSource(LogRDServiceSource src_) { H().logRD.Set(Wrap(std::move(src_))); }
void LcManager::_SetTaskMngrSourceForTests(TaskMngrSource src_) { H().taskMngr.Set(Wrap(std::move(src_))); }
void LcManager::_SetProcMngrSourceForTests(ProcMngrSource src_) { H().procMngr.Set(Wrap(std::move(src_))); }

void LcManager::_SetTargetScopeForTests(std::optional<std::int32_t> rawScope_) {
    H().ts.store(rawScope_.value_or(0));
    H().bTsSet.store(rawScope_.has_value());
}

std::int32_t LcManager::TargetScope_() {
    if (H().bTsSet.load()) return H().ts.load();
    return fwenum::ToInt(LcConfig::GetTargetScope());
}

// ---------------------------------------------------------------------------
// Object
// ---------------------------------------------------------------------------

LcManager::LcManager(CtorKey key_, std::optional<std::int64_t> ppass_) : FwGateConnector(key_, ppass_) {}

LcManager::~LcManager() = default;

std::shared_ptr<LcManager> LcManager::Create(std::optional<std::int64_t> ppass_,
                                             const std::shared_ptr<FwStartPolicy>& suPolicy_,
                                             const std::shared_ptr<IXTask>& /*mainXT_*/) {
    auto m = ProtAbsSlotsObject::Create<LcManager>(ppass_);
    m->Init_(m, suPolicy_);
    return m;
}

std::shared_ptr<LcManager> LcManager::_GetInstance() { return MngrSlot().Get(); }

LcManager::Fields_ LcManager::Snap_() const {
    HostLock lk(fm_);
    return f_;
}

LcManager::LookUpFields_ LcManager::LookUpSnap_() const {
    HostLock lk(fm_);
    return {f_.la, f_.gi, f_.pi, f_.ts, f_.rs};
}

void LcManager::Init_(const std::shared_ptr<LcManager>& self_, const std::shared_ptr<FwStartPolicy>& suPolicy_) {
    const auto pp = _myPPass();
    auto rs = HCLZ::Create();
    Update_([&](Fields_& x_) { x_.rs = rs; });

    // Singleton: test and claim in one step.
    if (MngrSlot().SetIfEmpty(self_) != self_) {
        CleanUpByOwnerRequest(pp);
        Record(E::FE_LCSF_047);
        vlogapi::LogOEC(true, E::VFE_00359);
        return;
    }

    auto kpi = KpiLogBook::_GetStartupKPI();
    if (kpi) (void)kpi->AddKPI(K::eLcConfigStart);
    auto la = std::make_shared<std::recursive_mutex>();
    auto ld = std::make_shared<std::recursive_mutex>();
    Update_([&](Fields_& x_) {
        x_.la = la;
        x_.ld = ld;
    });
    _FwCNSetFwApiLock(la);
    const std::int32_t ts = TargetScope_();
    auto xh = LcFailure::_GetLcXStatusHistory();
    Update_([&](Fields_& x_) { x_.xh = xh; });

    const std::string prefix = Txt(EFwTxtID::eLcManager_MsgPrefix);
    std::optional<E> code;
    std::string msg;
    if (!xh || !xh->IsLcExecutionStateSet(XS::ePreConfigPhase)) {
        code = E::FE_LCSF_092;
        msg = prefix + FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_039, compactName(XS::ePreConfigPhase));
    } else if (!IsMember(ts)) {
        code = E::FE_LCSF_094;
        msg = prefix + FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_035, ts);
    } else if (isIdle(static_cast<S>(ts))) {
        code = E::FE_LCSF_095;
        msg = prefix + FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_036, ts, compactName(static_cast<S>(ts)));
    }

    if (code) {
        CleanUpByOwnerRequest(pp);
    } else {
        auto w = LcWarden::Create(pp, self_);
        if (!w || LcFailure::IsLcNotErrorFree()) {
            if (w) w->CleanUpByOwnerRequest(pp);
            CleanUpByOwnerRequest(pp);
        } else {
            Update_([&](Fields_& x_) {
                x_.gi = w;
                x_.kpi = kpi;
                x_.sdh = std::make_shared<LcSDHelper>();
                x_.sup = suPolicy_;
            });
        }
    }

    const bool bFail = code.has_value() || LcFailure::IsLcNotErrorFree() || !Snap_().gi;
    if (bFail) {
        if (code && ErrFree()) Record(*code, msg);
        if (code) vlogapi::LogOEC(true, E::VFE_00361);
    }
    rs->_HMLZBC(HCLZ::UpdateArgs{.bFailure_ = bFail});
    FwSubsysShare::_HMDivCG(rs);
    VLoggingImpl::_HMDivCG(rs);
}

void LcManager::_CleanUpByOwnerRequest() {
    const auto pp = _myPPass();
    const bool bMine = MngrSlot().ResetIf(this);
    // Invalidate first: API readers from now on see the neutral state.
    Fields_ old;
    {
        HostLock lk(fm_);
        old = f_;
        if (old.xh) {
            f_ = Fields_{};
            f_.rs = old.rs;
        }
    }
    StopsChanged();
    // The connector of another manager stays published.
    if (bMine) FwGateConnector::_CleanUpByOwnerRequest();
    if (old.dm) {
        if (old.pi) old.pi->CleanUpByOwnerRequest(pp);
        old.dm->CleanUpByOwnerRequest(pp);
    }
    if (old.gi) old.gi->CleanUpByOwnerRequest(pp);
    if (old.mi) old.mi->CleanUpByOwnerRequest(pp);
    if (old.sup) old.sup->CleanUpByOwnerRequest(pp);
    // The start-up KPI book stays the process's: a later start reuses it.
    if (old.sdh) old.sdh->CleanUp();
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

bool LcManager::hpDivBD_() { return MngrSlot().Get() == nullptr; }
bool LcManager::HMDivDD_() { return MngrSlot().Get() != nullptr; }

bool LcManager::hpDivBC_() const {
    if (hpDivBD_()) return true;
    const auto f = Snap_();
    if (!f.gi || !f.mi) return true;
    return f.rs ? f.rs->_HMLZAC() : true;
}

bool LcManager::hpDivBE_() const { return Snap_().mi != nullptr; }

std::shared_ptr<ILcStatus> LcManager::lcStatus_() const {
    const auto g = Snap_().gi;
    std::shared_ptr<ILcStatus> st = g ? g->_GGetLcStatus(true) : nullptr;
    // No warden, or one cleaned up already: the empty status.
    return st ? st : ProtAbsSlotsObject::Create<ILcStatus>(std::int64_t{0});
}

ELcScope LcManager::curLcScope_() const {
    const auto dm = Snap_().dm;
    if (!dm) return S::eIdle;
    return dm->lcScope().value_or(S::eIdle);
}

std::shared_ptr<IMainXTask> LcManager::GetMainXTask_() { return FwSubsysShare::_GetMainXTask(); }

std::shared_ptr<ILogRDService> LcManager::GetLogRDService_(bool bEnablePM_) {
    if (!fwsubsysshare::IsLogRDActiveServiceRequired()) return nullptr;
    const auto src = H().logRD.Get();
    return src ? (*src)(bEnablePM_) : nullptr;
}

bool LcManager::SetLcOpState_(ELcCompID lcCID_, bool bStartStopFlag_, const LcTask& atask_) {
    const auto g = Snap_().gi;
    if (!g) return false;
    return g->_GSetLcOperationalState(lcCID_, bStartStopFlag_, atask_).value_or(false);
}

std::optional<std::string> LcManager::_ToString() const {
    const auto f = Snap_();
    if (!f.dm) return std::nullopt;
    return FmtTxt(EFwTxtID::eLcManager_ToString, Cn(f.ts), Cn(curLcScope_()),
                  lcStatus_()->ToString());
}

// ---------------------------------------------------------------------------
// Start-up policy
// ---------------------------------------------------------------------------

std::shared_ptr<FwStartPolicy> LcManager::_CreateStartupPolicy(std::optional<std::int64_t> ppass_) {
    const std::string msg = kFallbackMsg;
    std::shared_ptr<FwStartPolicy> res;
    const auto st = FwTxtDbEngine::GetCreateStatus();
    if (!st.isTDBIdle() && !st.isTDBCreated()) {
        Record(E::FE_LCSF_096, msg);
    } else if (auto book = KpiLogBook::_CreateStartupKPI(K::eFwStartRequest); !book || !book->isValid()) {
        if (book) book->CleanUp();
        Record(E::FE_LCSF_097, msg);
    } else if (auto pol = FwStartPolicy::Create(ppass_); !pol->isValid()) {
        pol->CleanUpByOwnerRequest(ppass_);
        Record(E::FE_LCSF_098, msg);
    } else {
        if (st.isTDBIdle()) {
            (void)FwTxtDbEngine::_CreateDB(pol->_isReleaseModeEnabled());
            if (!FwTxtDbEngine::GetCreateStatus().isTDBCreated()) {
                pol->CleanUpByOwnerRequest(ppass_);
                Record(E::FE_LCSF_099, msg);
                pol.reset();
            }
        }
        if (pol) {
            const auto ts = FwTxtDbEngine::_GetDBTimestamps();
            (void)book->AddKPI(K::eTextDBFirstFetch, ts.first);
            (void)book->AddKPI(K::eTextDBCreate, ts.second);
            res = std::move(pol);
        }
    }
    if (!res)
        LcFailure::_PrintLcResult();
    else
        LogRDAgt::_GetInstance()->_AActivate();
    return res;
}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

std::optional<LcManager::FwApiReturnRecord> LcManager::_CreateLcMngr(
    const std::shared_ptr<FwStartPolicy>& startupPolicy_, const std::vector<std::string>& startOptions_) {
    if (HMDivDD_()) return std::nullopt;
    // A second start while one runs is refused like an existing manager.
    if (Creating().exchange(true)) return std::nullopt;
    struct Release {
        ~Release() { Creating().store(false); }
    } release;

    std::optional<FwApiReturnRecord> res;
    if (!fwsubsysshare::IsRteCfgFrozen()) {
        // Names the refused policy request that keeps the configuration open.
        const auto cfg = fwsubsysshare::GetRteConfig();
        const auto err = cfg ? cfg->_lastError() : std::nullopt;
        if (err)
            Record(E::FE_LCSF_110,
                   FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_005, Txt(EFwTxtID::eLogMsg_LcManager_TID_027), *err));
        else
            Record(E::FE_LCSF_110, EFwTxtID::eLogMsg_LcManager_TID_027);
    } else {
        res = CreateSeq_(startupPolicy_, startOptions_);
    }
    if (!res) LcFailure::_PrintLcResult();
    // The register handed on by the latest manager (the process's first one before any).
    auto rs = VLoggingImpl::_HMDivCE();
    if (!rs) rs = HCLZ::_HMLZBA();
    if (rs) rs->_HMLZBC(HCLZ::UpdateArgs{.bFailure_ = !res});
    return res;
}

std::optional<LcManager::FwApiReturnRecord> LcManager::CreateSeq_(const std::shared_ptr<FwStartPolicy>& startupPolicy_,
                                                                 const std::vector<std::string>& startOptions_) {
    if (HMDivDD_()) return std::nullopt;
    const auto kpi = KpiLogBook::_GetStartupKPI();
    if (!startupPolicy_ || !startupPolicy_->isValid()) {
        vlogapi::LogOEC(true, E::VFE_00365);
        return std::nullopt;
    }
    if (!kpi || !kpi->isValid()) {
        vlogapi::LogOEC(true, E::VFE_00366);
        return std::nullopt;
    }
    const auto pp = startupPolicy_->_myPPass();
    LcFailure::_ClearInstance();
    if (const auto old = LcFailure::_GetLcXStatusHistory()) old->CleanUpByOwnerRequest(old->_myPPass());
    auto xh = ProtAbsSlotsObject::Create<LcXStatusHistory>(pp);
    if (!xh->IsLcExecutionStateSet(XS::ePreConfigPhase)) {
        Record(E::FE_LCSF_104, EFwTxtID::eLogMsg_LcManager_TID_038);
        xh->CleanUpByOwnerRequest(pp);
        return std::nullopt;
    }
    LcFailure::_SetLcXStatusHistory(xh);

    auto m = Create(pp, startupPolicy_);
    if (!xh->isFailureFree()) {
        m->CleanUpByOwnerRequest(pp);
        return std::nullopt;
    }
    auto runner = std::make_shared<LcMngrSetupRunner>(pp, startOptions_);
    const bool bStarted = HandShakeWith_(m, runner);
    const bool bOK = bStarted && LcFailure::IsSetupPhasePassed() && runner->isLcMngrSetupRunnerSucceeded() &&
                     xh->isFailureFree() && xh->hasPassedSetupPhase() && xh->hasReachedRuntimePhase();
    HandOverLogRD_(m, bOK);
    bool bStop = false;
    if (bOK && !Publish_(m, true)) bStop = true;
    auto res = Judge_(m, bOK, true);
    if (!res) bStop = true;
    if (bStop) {
        // A record is not handed out for a framework that is being taken down.
        if (res) RecordIfErrFree(E::FE_LCSF_107, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_041, xh->ToString()));
        res.reset();
        (void)m->StopFW_(true);
        const auto f = m->Snap_();
        if (!f.sdh || !f.sdh->_isJoinRequestSubmitted()) {
            // A warden in its loop drives the shut-down; one that ended after a
            // failed set-up leaves it to this thread.
            if (f.gi && f.gi->_isGRunning() && f.mi && f.pi)
                (void)m->JoinFW_(true);
            else
                m->TearDownFailedStart_();
        }
    }
    runner->CleanUp();
    return res;
}

LcManager::EHandShake LcManager::_HandShake(lockresb::HostSemaphore& sem_, const std::function<bool()>& start_,
                                            const std::function<bool()>& isAlive_,
                                            const std::function<bool()>& isRunning_,
                                            std::chrono::milliseconds slice_) {
    (void)sem_.TryAcquire();
    if (!start_()) return EHandShake::eNotStarted;
    // Each slice ends at once on the give; a thread that ended without giving ends the wait.
    while (!sem_.Acquire(slice_)) {
        if (!isAlive_()) {
            if (sem_.TryAcquire()) break;
            return EHandShake::eNotRunning;
        }
    }
    return isRunning_() ? EHandShake::eRunning : EHandShake::eNotRunning;
}

bool LcManager::HandShakeWith_(const std::shared_ptr<LcManager>& lcMngr_,
                               const std::shared_ptr<LcMngrSetupRunner>& runner_) {
    auto sem = std::make_shared<lockresb::HostSemaphore>(1, false);
    const auto g = lcMngr_->Snap_().gi;
    lcMngr_->Update_([&](Fields_& x_) { x_.s = sem; });
    using WS = LcWarden::ELcWardenState;
    const auto r = _HandShake(
        *sem, [&] { return g && g->_GStart(sem, runner_); },
        [&] {
            const auto st = g->_state();
            return st == WS::ePendingRun || st == WS::eRunning;
        },
        [&] { return g->_isGRunning(); }, kHandShakeSlice);
    if (r == EHandShake::eNotStarted) {
        RecordIfErrFree(E::FE_LCSF_002, EFwTxtID::eLogMsg_LcManager_TID_022);
        return false;
    }
    if (r == EHandShake::eNotRunning) {
        RecordIfErrFree(E::FE_LCSF_065);
        return false;
    }
    return true;
}

void LcManager::HandOverLogRD_(const std::shared_ptr<LcManager>& lcMngr_, bool bSetupOK_) {
    bool bHL = false;
    if (const auto dm = lcMngr_->Snap_().dm) {
        const auto c = dm->fwConfig();
        const auto sc = c ? c->fwStartConfig() : nullptr;
        bHL = sc && sc->_isLogHighlightingEnabled();
    }
    auto svc = bSetupOK_ ? GetLogRDService_() : nullptr;
    LogRDAgt::_GetInstance()->_ADeactivate(fwsubsysshare::IsLogRDConsoleSinkEnabled(), bHL, std::move(svc));
}

bool LcManager::Publish_(const std::shared_ptr<LcManager>& lcMngr_, bool bSkipAutoStartMainXT_) {
    const auto f = lcMngr_->Snap_();
    if (!f.xh || !f.xh->hasPassedSetupPhase() || !f.xh->hasReachedRuntimePhase()) return false;
    if (f.m && !bSkipAutoStartMainXT_) return false;
    lcMngr_->_FwCNPublishFwGateConnector();
    return lcMngr_->_FwCNIsFwApiAvailable();
}

std::optional<LcManager::FwApiReturnRecord> LcManager::Judge_(const std::shared_ptr<LcManager>& lcMngr_,
                                                             bool bAsyncStartupOK_, bool bSkipAutoStartMainXT_) {
    const auto f = lcMngr_->Snap_();
    const auto& xh = f.xh;
    if (!xh) return std::nullopt;
    const LcXStatusDriver* drv = lcMngr_.get();
    const auto rollBack = [&] {
        if (xh->hasReachedRuntimePhase()) xh->_RemoveExecutionState(XS::eRuntimePhase, drv);
        if (xh->hasPassedMxtStartPhase()) xh->_RemoveExecutionState(XS::eMxtStartPassed, drv);
        if (xh->hasPassedSetupPhase()) xh->_RemoveExecutionState(XS::eSetupPassed, drv);
    };
    const bool bMxtPending = f.m ? !(bSkipAutoStartMainXT_ || xh->hasPassedMxtStartPhase())
                                 : !xh->hasPassedMxtStartPhase();
    if (!bAsyncStartupOK_) {
        if (!xh->isFailureFree()) return std::nullopt;
        if (xh->hasPassedSetupPhase() && xh->hasReachedRuntimePhase() && bMxtPending) return std::nullopt;
        rollBack();
        Record(E::FE_LCSF_003, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_040, xh->ToString()));
        return std::nullopt;
    }
    bool bComplete = xh->isFailureFree() && xh->hasPassedSetupPhase() && xh->hasReachedRuntimePhase();
    if (bComplete) bComplete = f.m ? (bSkipAutoStartMainXT_ || xh->hasPassedMxtStartPhase())
                                   : !xh->hasPassedMxtStartPhase();
    if (bComplete) return FwApiReturnRecord(f.m, nullptr);
    rollBack();
    if (ErrFree()) {
        const std::string t = FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_041, xh->ToString());
        Record(E::FE_LCSF_107, t);
        if (xh->isFailureFree()) Record(E::FE_LCSF_004, t);
    }
    return std::nullopt;
}

void LcManager::TearDownFailedStart_() {
    const auto f = Snap_();
    if (f.sdh && f.ld) {
        std::lock_guard lk(*f.ld);
        f.sdh->_SetJoinRequest(true);
    }
    if (f.gi) {
        if (f.gi->_isGRunning()) f.gi->_GStop(nullptr);
        f.gi->_GJoin();
    }
    // The warden thread has ended: the stop is finalised here.
    (void)FinalizeStop_();
    const auto st = lcStatus_();
    if (!st->isLcStopped() && !st->isLcFailed()) (void)SetLcOpState_(ELcCompID::eLcMngr, false);
    CleanUpByOwnerRequest(_myPPass());
}

// ---------------------------------------------------------------------------
// Set-up (warden thread)
// ---------------------------------------------------------------------------

bool LcManager::_HMBS(std::optional<std::int64_t> ppass_, const std::vector<std::string>& startOptions_,
                      const std::shared_ptr<IXTask>& mainXT_) {
    return SetUp_(ppass_, startOptions_, mainXT_);
}

bool LcManager::SetUp_(std::optional<std::int64_t> ppass_, const std::vector<std::string>& startOptions_,
                       const std::shared_ptr<IXTask>& mainXT_) {
    if (LcFailure::IsLcNotErrorFree()) {
        Record(E::FE_LCSF_059);
        return false;
    }
    const auto f = Snap_();
    if (!f.xh || !f.xh->IsLcExecutionStateSet(XS::ePreConfigPhase)) {
        Record(E::FE_LCSF_060);
        return false;
    }
    f.xh->_AddExecutionState(XS::eConfigPhase, this);
    const std::int32_t raw = TargetScope_();

    // Configuration phase.
    auto dm = LcDepManager::Create(ppass_, f.sup, f.gi, startOptions_);
    const auto sc = dm->lcScope();
    const bool bCfgOK = ErrFree() && sc && isPreIPC(*sc) && SetLcOpState_(ELcCompID::eLcMngr, true);
    if (!bCfgOK) {
        RecordIfErrFree(E::FE_LCSF_102, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_013, Txt(EFwTxtID::eMisc_Async)));
        // What the first step armed is disarmed before the clean-up.
        if (dm->lcScope() == S::ePreIPC) (void)dm->UpdateLcScope(S::eIdle);
        dm->CleanUpByOwnerRequest(ppass_);
        return false;
    }
    if (const auto cs = dm->subsystemConfigSupervisor()) {
        if (const auto ipc = cs->subsystemConfigIPC())
            f.gi->_GUpdateRunCycleLoopTimespanMS(
                ipc->lcWardenRunCycleLoopTimespanMS().value_or(LcWarden::kDEFAULT_RUN_CYCLE_LOOP_TIMESPAN_MS));
    }
    const auto ts = fwenum::FromValue<S>(raw);
    Update_([&](Fields_& x_) {
        x_.m = mainXT_;
        x_.dm = dm;
        x_.ts = ts;
    });
    if (ts && isPreIPC(*ts)) {
        f.xh->_AddExecutionState(XS::eCustomSetupPhase, this);
        f.xh->_AddExecutionState(XS::eSetupPassed, this);
        f.xh->_AddExecutionState(XS::eRuntimePhase, this);
        return true;
    }

    bool res = BoostE_();
    {
        const auto g = Snap_();
        res = res && ErrFree() && g.dm && g.gi && g.gi->isLcCoreOperable();
    }
    if (!res) {
        RecordIfErrFree(E::FE_LCSF_061);
    } else {
        if (f.kpi) {
            (void)f.kpi->AddKPI(K::eLcBoostEnd);
            (void)f.kpi->AddKPI(K::eLcCustomSetupStart);
        }
        f.xh->_AddExecutionState(XS::eCustomSetupPhase, this);
        const auto pi = Snap_().pi;
        res = pi && pi->_PxyFinalizeSetup() && ErrFree();
        if (!res) {
            RecordIfErrFree(E::FE_LCSF_062);
        } else {
            const auto tsNow = Snap_().ts;
            if (tsNow && isFullIPC(*tsNow)) res = UpdateScope_(curLcScope_(), *tsNow, false, true);
        }
    }
    if (!res) {
        RecordIfErrFree(E::FE_LCSF_109, EFwTxtID::eLogMsg_LcManager_TID_017);
    } else {
        if (f.kpi) (void)f.kpi->AddKPI(K::eLcCustomSetupEnd);
        f.xh->_AddExecutionState(XS::eSetupPassed, this);
        f.xh->_AddExecutionState(XS::eRuntimePhase, this);
        if (f.sup && !f.sup->_isReleaseModeEnabled()) KpiSummary_();
        if (f.kpi) {
            const auto line = [&](EFwTxtID id_, std::shared_ptr<TimeDelta> d_) {
                if (!d_) return;
                const auto tp = d_->timeParts();
                vlogapi::LogKPI(FmtTxt(id_, tp ? tp->ToString() : std::string()), true);
                d_->CleanUp();
            };
            line(EFwTxtID::eLogMsg_LcManager_TID_004, f.kpi->GetKpiTimeDelta(K::eTextDBCreate));
            line(EFwTxtID::eLogMsg_LcManager_TID_018, f.kpi->GetKpiTimeDelta(K::eLcCustomSetupEnd, K::eLcConfigStart));
        }
    }
    const bool bFatalSeen = vlogapi::GetFirstFatalError().has_value();
    if (!res && bFatalSeen && ErrFree())
        vlogapi::LogOEC(true, E::VFE_00374);
    else if (res && bFatalSeen)
        vlogapi::LogOEC(true, E::VFE_00375);
    return res;
}

void LcManager::KpiSummary_(bool bForce_) const {
    const auto f = Snap_();
    if (!f.kpi || !f.kpi->isValid()) return;
    if (!f.sup || !f.sup->isValid()) return;
    if (f.sup->_isReleaseModeEnabled() && !bForce_) return;
    const std::string s = f.kpi->ToString();
    if (s.empty()) return;
    vlogapi::LogKPI(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_014, s), true);
}

bool LcManager::BoostE_() {
    const auto f = Snap_();
    if (f.kpi) {
        (void)f.kpi->AddKPI(K::eLcConfigEnd);
        (void)f.kpi->AddKPI(K::eLcBoostStart);
    }
    f.xh->_AddExecutionState(XS::eSemiBoostPhase, this);
    bool ok = BoostC_() && ErrFree() && f.xh->IsLcExecutionStateSet(XS::eSemiBoostPhase);
    if (ok && Snap_().ts == S::eFullIPC) {
        f.xh->_AddExecutionState(XS::eFullBoostPhase, this);
        ok = BoostD_() && ErrFree() && f.xh->IsLcExecutionStateSet(XS::eFullBoostPhase);
    }
    const auto ts = Snap_().ts;
    if (ok) {
        ok = curLcScope_() == ts;
        if (!ok) {
            Record(E::FE_LCSF_050, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_007, Cn(ts), Cn(curLcScope_())));
        } else {
            const auto pi = Snap_().pi;
            ok = pi && pi->_PxyStartFwRoot() && ErrFree();
        }
    }
    if (!ok) {
        RecordIfErrFree(E::FE_LCSF_051, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_008, Cn(ts), Cn(curLcScope_())));
    } else if (ts == S::eFullIPC) {
        const auto g = Snap_();
        g.gi->_GSetLcMonitorImpl(g.mi);
        if (const auto tm = TaskMngr_()) tm->_SetLcMonitorImpl(g.mi);
    }
    return ok;
}

bool LcManager::BoostC_() {
    const std::int32_t raw = TargetScope_();
    auto st = lcStatus_();
    if (raw < fwenum::ToInt(S::eSemiIPC) || curLcScope_() != S::ePreIPC || !st->isLcStarted() ||
        st->hasLcAnyFailureState()) {
        vlogapi::LogOEC(true, E::VFE_00367);
        Record(E::FE_LCSF_052);
        return false;
    }
    Update_([](Fields_& x_) {
        if (!x_.ts || lcTransitionalOrder(*x_.ts) < lcTransitionalOrder(S::eSemiIPC)) x_.ts = S::eSemiIPC;
    });
    const bool bFin = raw == fwenum::ToInt(S::eSemiIPC);
    if (!UpdateScope_(curLcScope_(), *Snap_().ts, false, bFin)) return false;
    st = lcStatus_();
    if (curLcScope_() != S::eSemiIPC || !st->isLcStarted() || !st->isTaskManagerStarted()) {
        Record(E::FE_LCSF_053);
        vlogapi::LogOEC(true, E::VFE_00369);
        return false;
    }
    bool ok = true;
    if (bFin) {
        BoostB_();
        st = lcStatus_();
        ok = ErrFree() && Snap_().pi && st->isLcStarted() && st->isTaskManagerStarted() && st->isFwRootStarted();
        if (!ok && ErrFree()) {
            Record(E::FE_LCSF_054);
            vlogapi::LogOEC(true, E::VFE_00370);
        }
    }
    return ok;
}

bool LcManager::BoostD_() {
    const std::int32_t raw = TargetScope_();
    auto st = lcStatus_();
    if (LcFailure::IsLcNotErrorFree() || raw != fwenum::ToInt(S::eFullIPC) || curLcScope_() != S::eSemiIPC ||
        !st->isLcStarted() || !st->isTaskManagerStarted() || st->hasLcAnyFailureState()) {
        if (ErrFree()) {
            Record(E::FE_LCSF_056);
            vlogapi::LogOEC(true, E::VFE_00371);
        }
        return false;
    }
    Update_([](Fields_& x_) { x_.ts = S::eFullIPC; });
    bool ok = UpdateScope_(curLcScope_(), S::eFullIPC) && ErrFree() && curLcScope_() == S::eFullIPC;
    if (ok) {
        st = lcStatus_();
        ok = st->isLcStarted() && st->isTaskManagerStarted();
    }
    if (!ok) {
        if (ErrFree()) {
            Record(E::FE_LCSF_057);
            vlogapi::LogOEC(true, E::VFE_00372);
        }
        return false;
    }
    BoostB_();
    st = lcStatus_();
    const bool bPi = Snap_().pi != nullptr;
    ok = ErrFree() && bPi && st->isLcStarted() && st->isTaskManagerStarted() && st->isFwRootStarted();
    if (!ok) {
        RecordIfErrFree(E::FE_LCSF_058);
        if (bPi) vlogapi::LogOEC(true, E::VFE_00373);
    }
    return ok;
}

void LcManager::BoostB_() {
    const auto pp = _myPPass();
    const auto f = Snap_();
    auto mon = LcMonitorImpl::Create(pp, f.rs, f.xh);
    if (!mon || !mon->isValid() || mon->_isDummyMonitor()) {
        if (mon) mon->CleanUpByOwnerRequest(pp);
        Record(E::FE_LCSF_070, EFwTxtID::eLogMsg_LcManager_TID_019);
        return;
    }
    Update_([&](Fields_& x_) { x_.mi = mon; });
    const auto c = f.dm ? f.dm->fwConfig() : nullptr;
    auto pxy = CreateDelegate(LcDelegateArgs{pp, curLcScope_(), f.gi, mon, c ? c->fwStartConfig() : nullptr});
    bool bDisposed = false;
    if (!pxy || !pxy->_PxyHasTaskMngr()) {
        if (pxy) pxy->CleanUpByOwnerRequest(pp);
        bDisposed = true;
        if (lcStatus_()->isTaskManagerStarted()) (void)SetLcOpState_(ELcCompID::eTMgr, false);
        RecordIfErrFree(E::FE_LCSF_071, EFwTxtID::eLogMsg_LcManager_TID_020);
    } else if (!SetLcOpState_(ELcCompID::eFwRoot, true)) {
        pxy->CleanUpByOwnerRequest(pp);
        bDisposed = true;
        RecordIfErrFree(E::FE_LCSF_001, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_021, compactName(ELcCompID::eFwRoot)));
    }
    if (bDisposed) {
        mon->CleanUpByOwnerRequest(pp);
        Update_([](Fields_& x_) { x_.mi.reset(); });
    } else {
        Update_([&](Fields_& x_) { x_.pi = pxy; });
    }
}

bool LcManager::UpdateScope_(ELcScope srcScope_, ELcScope dstScope_, bool bForceReinject_, bool bFinalize_) {
    const bool bDown = lcTransitionalOrder(dstScope_) < lcTransitionalOrder(srcScope_);
    // After an early failure nothing more is armed; steps down still disarm.
    if (!bDown && LcFailure::IsLcNotErrorFree() && !LcFailure::IsConfigPhasePassed()) return true;
    const auto dm = Snap_().dm;
    if (!dm) return false;
    bool res = true;
    if (srcScope_ == dstScope_) {
        if (!bForceReinject_ && !bFinalize_) return true;
        res = bForceReinject_ ? dm->UpdateLcScope(dstScope_, true).isOK()
                              : dm->UpdateLcScope(dstScope_, false, true).isOK();
    } else {
        bool bStarted = false;
        S tgt;
        if (bDown) {
            const bool bStopped = srcScope_ == S::eSemiIPC;
            tgt = static_cast<S>(fwenum::ToInt(srcScope_) - 1);
            if (bStopped && !lcStatus_()->isTaskManagerFailed()) (void)SetLcOpState_(ELcCompID::eTMgr, false);
        } else {
            tgt = static_cast<S>(fwenum::ToInt(srcScope_) + 1);
            bStarted = tgt == S::eSemiIPC;
        }
        res = dm->UpdateLcScope(tgt).isOK();
        if (res && bStarted) {
            res = TaskMngr_() != nullptr;
            if (!res) {
                vlogapi::LogOEC(true, E::VFE_00376);
            } else if (!SetLcOpState_(ELcCompID::eTMgr, true)) {
                res = false;
                vlogapi::LogOEC(true, E::VFE_00377);
            }
        }
    }
    if (!res && ErrFree() && !LcFailure::IsSetupPhasePassed()) Record(E::FE_LCSF_063);
    return res;
}

// ---------------------------------------------------------------------------
// Stop and join requests
// ---------------------------------------------------------------------------

bool LcManager::LcSDHelper::_isStopRequestSubmitted() const {
    const int v = iSR_.load();
    return v != 0 && v != kInvalid;
}

bool LcManager::LcSDHelper::_isInternalStopRequestSubmitted() const { return iSR_.load() == -1; }

bool LcManager::LcSDHelper::_isJoinRequestSubmitted() const {
    const int v = iJR_.load();
    return v != 0 && v != kInvalid;
}

void LcManager::LcSDHelper::Set_(std::atomic<int>& slot_, bool bInternal_) {
    int none = 0;
    (void)slot_.compare_exchange_strong(none, bInternal_ ? -1 : 1);
}

void LcManager::LcSDHelper::_SetStopRequest(bool bInternal_) { Set_(iSR_, bInternal_); }
void LcManager::LcSDHelper::_SetJoinRequest(bool bInternal_) { Set_(iJR_, bInternal_); }

void LcManager::LcSDHelper::_CleanUp() {
    iJR_.store(kInvalid);
    iSR_.store(kInvalid);
}

void LcManager::_SetStepSleepForTests(StepSleep fn_) { SleepFn().store(fn_); }

void LcManager::Sleep_(std::int64_t ms_) {
    if (const auto fn = SleepFn().load()) return fn(ms_);
    TaskTools::SleepMS(ms_);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

bool LcManager::_IsLcErrorFree() {
    if (hpDivBD_()) return ErrFree();
    const auto f = LookUpSnap_();
    if (!f.la) return ErrFree();
    std::lock_guard lk(*f.la);
    bool res = ErrFree();
    if (res && f.gi) res = !f.gi->hasLcAnyFailureState();
    return res;
}

bool LcManager::_IsXTaskRunning(const XTaskUID& xtUID_) {
    if (hpDivBD_()) return false;
    if (const auto* p = std::get_if<tavrinrte::api::EXmsgPredefinedID>(&xtUID_);
        p && *p == tavrinrte::api::EXmsgPredefinedID::MainTask) {
        const auto mt = MainTaskOf(nullptr);
        return mt && mt->isRunning();
    }
    const auto f = Snap_();
    if (!f.la) return false;
    std::lock_guard lk(*f.la);
    const auto tm = taskmngr::TaskMngr();
    if (hpDivBC_() || !tm || !f.pi || !f.pi->_PxyIsLcDelegateModeNormal()) return false;
    const auto* uid = std::get_if<std::int64_t>(&xtUID_);
    if (!uid) return false;
    const auto t = tm->GetTask(*uid, false);
    if (!t || !t->taskIdentity() || !t->isDrivingXTask()) return false;
    const auto c = t->_utConn();
    const auto a = c ? c->_utAgent() : nullptr;
    const auto x = a ? a->_xUnit() : nullptr;
    return x && x->_isRunning();
}

std::shared_ptr<tavrinrte::api::ILcFailure> LcManager::_GetLcFailure() {
    if (hpDivBD_()) return LcFailure::_GetLcFailure();
    const auto f = Snap_();
    if (!f.la) return LcFailure::_GetLcFailure();
    std::lock_guard lk(*f.la);
    if (auto r = LcFailure::_GetLcFailure()) return r;
    if (!f.gi) return nullptr;
    const auto v = f.gi->lcFailureView();
    if (!v) return nullptr;
    return std::make_shared<LcFailureIFImpl>(v->ToString().value_or(std::string()), v->errorMessage(), v->errorCode());
}

// ---------------------------------------------------------------------------
// Task look-ups
// ---------------------------------------------------------------------------

bool LcManager::ServesLookUps_(const LookUpFields_& fs_, bool bTaskMngr_) const {
    return fs_.rs && !fs_.rs->_HMLZAG() && bTaskMngr_ && fs_.pi && fs_.pi->_PxyIsLcDelegateModeNormal();
}

std::pair<std::shared_ptr<IXTask>, std::shared_ptr<tavrinrte::api::IRCTask>> LcManager::_GetCurXTask(bool bRcTask_) {
    if (hpDivBD_()) return {};
    const auto f = LookUpSnap_();
    if (!f.la) return {};
    std::pair<std::shared_ptr<IXTask>, std::shared_ptr<tavrinrte::api::IRCTask>> res;
    bool bRefused = false;
    {
        std::lock_guard lk(*f.la);
        const auto tm = TaskMngr_();
        if (!ServesLookUps_(f, tm != nullptr)) {
            bRefused = true;
        } else {
            const auto t = tm->_GetCurTask(true);
            const auto id = t ? t->taskIdentity() : nullptr;
            if (id && id->isDrivingXTask() && (!bRcTask_ || id->isRcTask())) {
                const auto c = t->_utConn();
                const auto a = c ? c->_utAgent() : nullptr;
                auto x = a ? a->_xtInst() : nullptr;
                if (x) {
                    const auto cfg = std::dynamic_pointer_cast<XTaskConfExt>(c->_taskConfig());
                    res.second = cfg ? cfg->_rcTaskInst() : nullptr;
                    if (a->isAttachedToFW()) res.first = std::move(x);
                }
            }
        }
    }
    if (bRefused) logapi::LogWarning(Txt(EFwTxtID::eLogMsg_LcManager_TID_001));
    return res;
}

std::shared_ptr<tavrinrte::api::IRCTask> LcManager::_GetCurRcTask() { return _GetCurXTask(true).second; }

std::shared_ptr<IXTask> LcManager::_GetXTask(const XTaskUID& xtUID_) {
    const auto f = LookUpSnap_();
    if (!f.ts || !isIPC(*f.ts) || hpDivBD_() || !f.la) return nullptr;
    const std::int64_t uid = std::visit(
        [](const auto& v_) -> std::int64_t { return static_cast<std::int64_t>(v_); }, xtUID_);
    if (std::holds_alternative<std::int64_t>(xtUID_) && uid == 0) return _GetCurXTask().first;
    std::shared_ptr<IXTask> res;
    bool bRefused = false;
    {
        std::lock_guard lk(*f.la);
        const auto tm = taskmngr::TaskMngr();
        if (!ServesLookUps_(f, tm != nullptr)) {
            bRefused = true;
        } else if (const auto t = tm->GetTask(uid, false); t && t->taskIdentity() && t->isDrivingXTask()) {
            const auto c = t->_utConn();
            const auto a = c ? c->_utAgent() : nullptr;
            if (auto x = a ? a->_xtInst() : nullptr; x && a->isAttachedToFW()) res = std::move(x);
        }
    }
    if (bRefused)
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_045, uid));
    else if (!res)
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_046, uid));
    return res;
}

// ---------------------------------------------------------------------------
// Join of tasks
// ---------------------------------------------------------------------------

JoinResult LcManager::_JoinTasks(const std::optional<std::vector<XTaskUID>>& tasks_,
                                 const std::shared_ptr<Timeout>& timeout_) {
    const JoinResult kRefused{0, std::nullopt};
    if (hpDivBC_()) return kRefused;
    const auto f = Snap_();
    if (f.ts != S::eFullIPC || !f.la || !f.ld || !f.sdh) return kRefused;
    std::shared_ptr<Timeout> to;
    if (timeout_) {
        to = Timeout::TimespanToTimeout(timeout_);
        if (!to) return kRefused;
    }
    const std::string kind = Txt(EFwTxtID::eMisc_Tasks);
    std::vector<std::int64_t> ids;
    bool bMain = false;
    for (const auto& e : tasks_.value_or(std::vector<XTaskUID>{})) {
        if (const auto* p = std::get_if<tavrinrte::api::EXmsgPredefinedID>(&e);
            p && *p == tavrinrte::api::EXmsgPredefinedID::MainTask) {
            bMain = true;
            continue;
        }
        const std::int64_t v = std::visit([](const auto& x_) { return static_cast<std::int64_t>(x_); }, e);
        if (v <= 0) {
            logapi::LogErrorEC(E::UE_00242, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_063, kind, v));
            return kRefused;
        }
        ids.push_back(v);
    }
    if (bMain) {
        if (const auto uid = UIDOf(MainTaskOf(nullptr))) ids.push_back(*uid);
    }
    const auto nRequested = static_cast<std::int64_t>(ids.size());

    // The caller does not wait for itself.
    const std::optional<std::int64_t> me = UIDOf(_GetCurXTask().first);
    bool bDropped = false;
    if (me) {
        if (const auto it = std::find(ids.begin(), ids.end(), *me); it != ids.end()) {
            if (ids.size() < 2) {
                logapi::LogErrorEC(E::UE_00244, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_064, *me));
                return kRefused;
            }
            ids.erase(it);
            bDropped = true;
        }
    }
    std::vector<std::shared_ptr<IXTask>> watch;
    std::optional<std::vector<std::int64_t>> notJoinable;
    bool bNoTM = false;
    {
        std::lock_guard lk(*f.la);
        if (const auto tm = TaskMngr_(); !tm) {
            bNoTM = true;
        } else {
            auto r = tm->_GetXTasks({.bRunningOnly_ = false,
                                     .bJoinableOnly_ = true,
                                     .bUID_ = false,
                                     .lstUIDs_ = ids.empty() ? std::nullopt : std::optional(ids)});
            const bool bOK = !r.notJoinable || (r.notJoinable->size() == 1 && me && r.notJoinable->front() == *me);
            if (bOK)
                watch = std::move(r.xtasks);
            else
                notJoinable = std::move(r.notJoinable);
        }
    }
    // Reports after the lock.
    if (bDropped) logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_065, *me));
    if (bNoTM) {
        vlogapi::LogOEC(true, E::VFE_00959);
        return kRefused;
    }
    if (notJoinable) {
        std::string t;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i) t += Txt(EFwTxtID::eMisc_Shared_FmtStr_027);
            t += std::to_string(ids[i]);
        }
        logapi::LogErrorEC(E::UE_00245, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_070, t));
        return {0, std::move(notJoinable)};
    }
    if (watch.empty()) return {nRequested, std::nullopt};

    const auto n0 = static_cast<std::int64_t>(watch.size());
    const auto ended = [](const std::shared_ptr<IXTask>& x_) { return x_->isDetachedFromFW() || x_->isTerminated(); };
    WatchUnits(watch, ended, to ? to->toMSec() : 0, [&] { return StopsWatch_(f); },
               FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_069, kind));
    if (watch.empty()) return {n0, std::nullopt};
    std::vector<std::int64_t> rest;
    for (const auto& x : watch) rest.push_back(x->taskUID().value_or(0));
    return {n0 - static_cast<std::int64_t>(rest.size()), std::move(rest)};
}

bool LcManager::StopsWatch_(const Fields_& fs_) const {
    if (hpDivBC_()) return true;
    std::lock_guard lk(*fs_.ld);
    return fs_.sdh->_isStopRequestSubmitted();
}

// ---------------------------------------------------------------------------
// Child processes
// ---------------------------------------------------------------------------

JoinResult LcManager::_JoinProcesses(const std::optional<std::vector<std::int64_t>>& procs_,
                                     const std::shared_ptr<Timeout>& timeout_) {
    const JoinResult kRefused{0, std::nullopt};
    if (hpDivBC_()) return kRefused;
    const auto f = Snap_();
    if (f.ts != S::eFullIPC || !f.ld || !f.sdh) return kRefused;
    if (fwsubsysshare::WarnOnDisabledSubsysMP(false, EFwTxtID::eMisc_Shared_Disabled_Subsys_MP)) return kRefused;
    std::shared_ptr<Timeout> to;
    if (timeout_) {
        to = Timeout::TimespanToTimeout(timeout_);
        if (!to) return kRefused;
    }
    const std::string kind = Txt(EFwTxtID::eMisc_Processes);
    const auto ids = procs_.value_or(std::vector<std::int64_t>{});
    for (const auto v : ids) {
        if (v <= 0) {
            logapi::LogErrorEC(E::UE_00242, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_063, kind, v));
            return kRefused;
        }
    }
    const auto pm = ProcMngr_();
    if (!pm || !pm->isRunning()) {
        vlogapi::LogOEC(true, E::VFE_00960);
        return kRefused;
    }
    auto lst = pm->_GetJoinableList(ids.empty() ? std::nullopt : std::optional(ids));
    // A refusing service joined nothing.
    if (!lst) return kRefused;
    std::erase(*lst, nullptr);
    if (lst->empty()) return {static_cast<std::int64_t>(ids.size()), std::nullopt};

    auto& watch = *lst;
    const auto n0 = static_cast<std::int64_t>(watch.size());
    const auto ended = [](const std::shared_ptr<IXProcessAgent>& a_) {
        return !a_->_isAttachedToFW() || a_->_isTerminated();
    };
    WatchUnits(watch, ended, to ? to->toMSec() : 0, [&] { return StopsWatch_(f); },
               FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_069, kind));
    if (watch.empty()) return {n0, std::nullopt};
    std::vector<std::int64_t> rest;
    for (const auto& a : watch) rest.push_back(a->_xprocessPID().value_or(0));
    return {n0 - static_cast<std::int64_t>(rest.size()), std::move(rest)};
}

std::int64_t LcManager::_TerminateProcesses(const std::optional<std::vector<std::int64_t>>& procs_) {
    if (hpDivBC_()) return 0;
    if (Snap_().ts != S::eFullIPC) return 0;
    if (fwsubsysshare::WarnOnDisabledSubsysMP(false, EFwTxtID::eMisc_Shared_Disabled_Subsys_MP)) return 0;
    const auto ids = procs_.value_or(std::vector<std::int64_t>{});
    // Every ID is checked before any child is touched.
    for (const auto v : ids) {
        if (v <= 0) {
            logapi::LogErrorEC(E::UE_00256, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_072, v));
            return -1;
        }
    }
    const auto pm = ProcMngr_();
    if (!pm || !pm->isRunning()) {
        vlogapi::LogOEC(true, E::VFE_00971);
        return -1;
    }
    const auto lst = pm->_GetJoinableList(ids.empty() ? std::nullopt : std::optional(ids));
    if (!lst || lst->empty()) return 0;
    std::int64_t n = 0;
    std::string pids;
    for (const auto& a : *lst) {
        const auto x = std::dynamic_pointer_cast<XProcessAgent>(a);
        if (!x || !x->_Terminate()) continue;
        if (n++) pids += Txt(EFwTxtID::eMisc_Shared_FmtStr_027);
        pids += PidText(x->_xprocessPID());
    }
    if (n < 1) return 0;
    logapi::LogInfo(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_074, n, pids));
    return n;
}

// ---------------------------------------------------------------------------
// Stop
// ---------------------------------------------------------------------------

bool LcManager::_StopFW() {
    const auto f = Snap_();
    if (!f.la) return true;
    bool bSkip = false;
    {
        std::lock_guard lk(*f.la);
        bSkip = f.ts == S::eFullIPC && f.rs && f.rs->_HMLZAC();
    }
    // Reports of the stop go out with the manager's locks released.
    if (!bSkip) (void)StopFW_();
    return true;
}

bool LcManager::StopFW_(bool bInternalRequest_) {
    if (hpDivBC_()) return ErrFree();
    const auto f = Snap_();
    if (!f.ld || !f.sdh) return ErrFree();
    const bool bFull = f.ts == S::eFullIPC;
    bool bRepeated = false, bUserFull = false;
    {
        std::lock_guard lk(*f.ld);
        if (bInternalRequest_) {
            if (f.sdh->_isStopRequestSubmitted() && f.sdh->_isInternalStopRequestSubmitted())
                bRepeated = true;
            else
                f.sdh->_SetStopRequest(true);
        } else if (bFull) {
            if (f.sdh->_isStopRequestSubmitted()) return true;
            f.sdh->_SetStopRequest();
            bUserFull = true;
        }
    }
    if (bRepeated) {
        vlogapi::LogOEC(true, E::VFE_00563);
        return false;
    }
    StopsChanged();
    if (bUserFull) {
        if (!f.rs->_HMLZAC()) vlogapi::LogKPI(Txt(EFwTxtID::eLogMsg_LcManager_TID_012), true);
        if (f.xh) f.xh->_AddExecutionState(XS::eStopPhase, this);
        (void)GetLogRDService_(true);
        return true;
    }
    vlogapi::LogNewline();
    Sleep_(5);
    if (f.xh) f.xh->_AddExecutionState(XS::eStopPhase, this);
    return true;
}

// ---------------------------------------------------------------------------
// Join
// ---------------------------------------------------------------------------

bool LcManager::_JoinFW() {
    const auto f = Snap_();
    if (f.ts != S::eFullIPC) return true;
    // Taken before the join: the framework's clean-up drops the share's registration.
    const auto mt = MainTaskOf(f.m);
    const bool res = JoinFW_(false);
    if (res && mt) mt->DetachFromFW();
    return res;
}

bool LcManager::JoinFW_(bool bInternalRequest_) {
    const auto f = Snap_();
    if (hpDivBD_() || !f.gi || !f.mi || !f.la || !f.ld || !f.sdh) return ErrFree();
    enum class Refusal { eNone, eWrongThread, eRepeatedInternal, eRepeatedUser } refusal = Refusal::eNone;
    bool bWait = false, bKpi = false, bNoStop = false;
    {
        std::lock_guard la(*f.la);
        if (f.mi->_isCurThreadAttachedToFW()) {
            refusal = Refusal::eWrongThread;
        } else {
            std::lock_guard ld(*f.ld);
            if (f.sdh->_isJoinRequestSubmitted()) {
                refusal = bInternalRequest_ ? Refusal::eRepeatedInternal : Refusal::eRepeatedUser;
            } else {
                f.sdh->_SetJoinRequest(bInternalRequest_);
                bKpi = !bInternalRequest_ && !f.rs->_HMLZAC();
                if (f.sdh->_isStopRequestSubmitted())
                    bWait = !bInternalRequest_;
                else if (!bInternalRequest_)
                    bWait = true;
                else
                    bNoStop = true;
            }
        }
    }
    // Reports after the manager's locks are released.
    switch (refusal) {
        case Refusal::eWrongThread: {
            const auto cur = TaskTools::GetCurPyThread();
            logapi::LogErrorEC(E::UE_00103, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_010,
                                                   cur ? cur->name() : std::string(CommonDefines::_STR_NONE)));
            return false;
        }
        case Refusal::eRepeatedInternal: vlogapi::LogOEC(true, E::VFE_00561); return false;
        case Refusal::eRepeatedUser:
            logapi::LogErrorEC(E::UE_00209, Txt(EFwTxtID::eLogMsg_LcManager_TID_037));
            return false;
        case Refusal::eNone: break;
    }
    if (bKpi) vlogapi::LogKPI(Txt(EFwTxtID::eLogMsg_LcManager_TID_043), true);
    if (bNoStop) {
        vlogapi::LogOEC(true, E::VFE_00562);
        (void)StopFW_(true);
    }
    if (bWait) WaitPhase_();
    if (!f.rs->_HMLZAC()) HMDivDA_();

    // Join phase: the warden thread ends after the coordinated shut-down.
    try {
        if (f.xh) f.xh->_AddExecutionState(XS::eJoinPhase, this);
        // The warden thread's end, awaited in slices that look for a keyboard interrupt.
        bool bKbi = false;
        while (!f.gi->_GJoinFor(kJoinSlice)) {
            if ((bKbi = ConsumeKBI(EFwTxtID::eLogMsg_LcManager_TID_066))) break;
        }
        if (!bKbi && f.xh) f.xh->_AddExecutionState(XS::eJoinPassed, this);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& x) {
        vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_075, x.what()), true);
        vlogapi::LogOEC(true, E::VFE_00965);
    }
    // A join phase cut short: nothing is cleaned up while the warden runs.
    if (!AwaitWardenEnd_(*f.gi)) {
        vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_081, Txt(EFwTxtID::eLcManager_MsgPrefix)),
                                  true);
        return false;
    }
    const auto st = lcStatus_();
    if (!st->isLcStopped() && !st->isLcFailed()) (void)SetLcOpState_(ELcCompID::eLcMngr, false);
    CleanUpByOwnerRequest(_myPPass());
    LcFailure::_PrintLcResult();
    return ErrFree();
}

bool LcManager::AwaitWardenEnd_(LcWarden& gi_) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS());
    try {
        while (!gi_._GJoinFor(kJoinSlice)) {
            if (ConsumeKBI(EFwTxtID::eLogMsg_LcManager_TID_066) || std::chrono::steady_clock::now() >= end)
                return false;
        }
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& x) {
        vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_075, x.what()), true);
        vlogapi::LogOEC(true, E::VFE_00965);
    }
    return false;
}

void LcManager::WaitPhase_() {
    const auto f = Snap_();
    const auto cfgv = fwsubsysshare::GetRteConfig();
    const auto* rc = dynamic_cast<const IFwRuntimeConfig*>(cfgv.get());
    const bool bTerm = rc && rc->_isTerminalModeEnabled();
    const bool bFAS = rc && rc->_isForcedAutoStopEnabled();
    const auto kpi = KpiLogBook::_GetStartupKPI();
    const auto note = [&] {
        const auto* c = dynamic_cast<const FwRuntimeConfig*>(cfgv.get());
        return c && c->_isAutoStopEnabledByDefault() ? Txt(EFwTxtID::eLogMsg_LcManager_TID_079)
                                                     : std::string(CommonDefines::_STR_EMPTY);
    };
    const auto duration = [&](K start_, K end_) {
        if (!kpi || !kpi->IsAddedKPI(start_)) return std::string(CommonDefines::_CHAR_SIGN_DOT);
        (void)kpi->AddKPI(end_);
        std::string t(CommonDefines::_CHAR_SIGN_DOT);
        if (auto d = kpi->GetKpiTimeDelta(end_, start_)) {
            const auto tp = d->timeParts();
            // Written out for a phase of 100 ms or more.
            if (tp && tp->hasParts() && tp->_Compare({.ms_ = 100}) != 1)
                t = FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_009, tp->ToString());
            d->CleanUp();
        }
        return t;
    };
    int passes = 0;
    bool bSDSeen = false;
    for (;;) {
        try {
            const std::uint64_t seen = StopsSeen();
            if (ConsumeKBI(EFwTxtID::eLogMsg_LcManager_TID_068)) break;
            if (f.rs->_HMLZBB()) {
                bSDSeen = true;
                StopPause(seen, 100);
                continue;
            }
            if (bSDSeen || f.rs->_HMLZAJ()) break;
            const auto tm = TaskMngr_();
            if (!tm) {
                vlogapi::LogOEC(true, E::VFE_00564);
                break;
            }
            const auto lst = tm->_GetXTasks({.bRunningOnly_ = true, .bJoinableOnly_ = true, .bUID_ = false}).xtasks;
            const auto n = static_cast<std::int64_t>(lst.size());
            const bool bFirst = passes == 0;
            const auto taskText = [&] {
                std::string t;
                for (std::size_t i = 0; i < lst.size(); ++i) {
                    if (i) t += Txt(EFwTxtID::eMisc_Shared_FmtStr_027);
                    t += XTaskText(lst[i]);
                }
                return t;
            };
            bool bKeep = false;
            if (bTerm) {
                bKeep = true;
                if (bFirst) {
                    const std::string tt = n > 0 ? taskText() : std::string();
                    if (kpi) (void)kpi->AddKPI(K::eTerminalModeStart);
                    vlogapi::LogKPI(n == 0 ? Txt(EFwTxtID::eLogMsg_LcManager_TID_054)
                                           : FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_055, n, tt),
                                    true);
                }
            } else if (bFAS) {
                vlogapi::LogKPI(n > 0 ? FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_050, taskText())
                                      : Txt(EFwTxtID::eLogMsg_LcManager_TID_052),
                                true);
            } else {
                bKeep = n > 0;
                if (bFirst) {
                    const std::string dn = note();
                    if (kpi) (void)kpi->AddKPI(K::eAutoStopEnabledStart);
                    vlogapi::LogKPI(n == 0 ? FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_053, dn)
                                           : FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_061, dn, n, taskText()),
                                    true);
                }
            }
            ++passes;
            bool bStop = false, bIntStop = false;
            {
                std::lock_guard lk(*f.ld);
                bStop = f.sdh->_isStopRequestSubmitted();
                bIntStop = bStop && f.sdh->_isInternalStopRequestSubmitted();
            }
            if (bKeep && !bStop) {
                StopPause(seen, 100);
                continue;
            }
            // End report.
            const std::string stopTxt =
                Txt(bStop ? EFwTxtID::eLogMsg_LcManager_TID_028 : EFwTxtID::eLogMsg_LcManager_TID_051);
            if (bIntStop) {
            } else if (bFAS) {
                if (!bStop) {
                    logapi::LogErrorEC(E::UE_00217, Txt(EFwTxtID::eLogMsg_LcManager_TID_062));
                    vlogapi::LogKPI(Txt(EFwTxtID::eLogMsg_LcManager_TID_059), true);
                }
            } else if (!bTerm) {
                const std::string d = duration(K::eAutoStopEnabledStart, K::eAutoStopEnabledEnd);
                vlogapi::LogKPI(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_060, stopTxt, note(), d), true);
            } else if (bStop) {
                const std::string d = duration(K::eTerminalModeStart, K::eTerminalModeEnd);
                vlogapi::LogKPI(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_057, stopTxt, d), true);
            }
            break;
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const std::exception& x) {
            vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_076, x.what()), true);
            vlogapi::LogOEC(true, E::VFE_00963);
            break;
        }
    }
    (void)GetLogRDService_(true);
}

// ---------------------------------------------------------------------------
// Warden callbacks and shut-down requests
// ---------------------------------------------------------------------------

void LcManager::_TIFOnLcFailure(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                                const std::shared_ptr<AbsCoreTask>& atask_, bool bPrvRequestReply_) {
    const auto f = Snap_();
    if (!f.xh || !TaskMngr_() || !f.xh->hasPassedCustomSetupPhase() || !f.pi ||
        f.pi->_PxyIsLcDelegateModeShutdown())
        return;
    (void)f.pi->_PxyOnProcSDRequest(ELcSDRequest::eRLcFailure, failedCompID_, frcError_, atask_, bPrvRequestReply_);
    HMDivDA_(ELcSDRequest::eRLcFailure, failedCompID_, atask_);
}

bool LcManager::_TIFOnLcShutdownRequest(ELcSDRequest sdRequest_) {
    if (hpDivBD_()) return false;
    const auto f = Snap_();
    if (!f.pi) return false;
    if (isFailureHandling(sdRequest_)) {
        vlogapi::LogOEC(true, E::VFE_00362);
        return false;
    }
    const auto ph = f.mi ? f.mi->_hpDivAC() : std::nullopt;
    if (isPreShutdown(sdRequest_) && !ph) (void)StopFW_(true);
    HMDivDA_(sdRequest_);
    return true;
}

void LcManager::HMDivDA_(std::optional<ELcSDRequest> sdRequest_, std::optional<ELcCompID> failedCompID_,
                         const LcTask& atask_) {
    const auto f = Snap_();
    if (!f.rs || !f.pi) return;
    if (f.rs->_HMLZAD() && !(sdRequest_ && isShutdown(*sdRequest_))) return;
    const ELcSDRequest sd = sdRequest_.value_or(ELcSDRequest::eRPreShutdown);
    if (!f.pi->_PxyCheckSDRequest(sd)) return;

    // The task shut-down drive: once per run, claimed in one step.
    const auto tm = TaskMngr_();
    if (!tm) {
        vlogapi::LogOEC(true, E::VFE_00992);
    } else if (!f.rs->_HMLZAD() && !bFwssm_.exchange(true)) {
        const bool bFail = LcFailure::IsLcNotErrorFree();
        f.rs->_HMLZBC(HCLZ::UpdateArgs{.bFailure_ = bFail, .bFwssmEnabled_ = true});
        StopsChanged();
        AbsFwService::_HMDrsBB(false);
        (void)GetLogRDService_(true);
        if (bFail) {
            const auto frc = LcFailure::_GetCurrentLcFRC();
            std::string t = frc ? frc->asCompactString().value_or(std::string())
                                : LcFailure::_GetCurrentLcStatus().value_or(std::string());
            t.erase(0, t.find_first_not_of(" \t\n\r"));
            vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_058, t), true);
        } else {
            vlogapi::LogKPI(Txt(EFwTxtID::eLogMsg_LcManager_TID_056), true);
        }
        tm->_HMDivCB(atask_);
        AbsFwService::_HMDrsBB(true);
    }

    // Coordinated shut-down step.
    if (!isFailureHandling(sd)) (void)f.pi->_PxyOnProcSDRequest(sd);
    if (!f.rs->_HMLZAG() && f.mi) f.mi->_EnableCoordinatedShutdown();
    f.pi->_PxyCheckSetCurSDPhase(sd, failedCompID_);
}

// ---------------------------------------------------------------------------
// Stop finalisation
// ---------------------------------------------------------------------------

bool LcManager::_TIFFinalizeStopFW(bool /*bCleanUpLcMngr_*/) { return FinalizeStop_(); }

bool LcManager::FinalizeStop_() {
    if (hpDivBD_()) return false;
    const auto f = Snap_();
    const std::optional<std::int64_t> uid = UIDOf(MainTaskOf(f.m));
    if (f.pi) JoinRemaining_(f, uid);
    // Down to idle, each step from the scope read anew.
    for (S cur = curLcScope_(); !isIdle(cur);) {
        (void)UpdateScope_(cur, static_cast<S>(fwenum::ToInt(cur) - 1));
        const S now = curLcScope_();
        if (now == cur) break;
        cur = now;
    }
    if (f.gi && f.gi->_isGRunning()) {
        if (!f.s)
            vlogapi::LogOEC(true, E::VFE_00364);
        else
            f.gi->_GStop(nullptr);
    }
    if (f.xh) f.xh->_AddExecutionState(XS::eStopPassed, this);
    return true;
}

void LcManager::LeftRunning_(const std::shared_ptr<AbsCoreTask>& t_) {
    NotifyTaskLcFailure(t_, E::FE_00378, FmtTxt(EFwTxtID::eLogMsg_LcWarden_TID_011, t_->dtaskName().value_or("None")));
}

void LcManager::JoinRemaining_(const Fields_& fs_, std::optional<std::int64_t> uidMainXT_) {
    auto uids = fs_.pi->_PxyJoinFwRoot(uidMainXT_);
    if (uids.empty()) return;
    const auto tm = taskmngr::TaskMngr();
    if (!tm) return;
    const std::string prefix = Txt(EFwTxtID::eLcManager_MsgPrefix);
    // Each join bounded as the monitor's whole shut-down wait.
    const std::int64_t bound = LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS();
    std::shared_ptr<AbsCoreTask> mainTask;
    for (const auto uid : uids) {
        const auto t = tm->GetTask(uid, false);
        if (!t || !t->isValid()) continue;
        if (t->isEnclosingPyThread() && TaskTools::IsMainPyThread(t->dHThrd())) {
            mainTask = t;
            continue;
        }
        if (t->JoinTask(Timeout::CreateTimeoutMS(bound))) {
            t->CleanUp();
        } else {
            vlogapi::LogUrgentWarning(
                FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_080, prefix, t->dtaskName().value_or(std::string()), bound),
                true);
            LeftRunning_(t);
        }
    }
    uids.clear();
    if (!mainTask || !mainTask->isValid() || !mainTask->isStarted()) return;
    // An auto-enclosed main thread ends only with the main thread itself,
    // which may be the one waiting for this stop: it is not waited for.
    if (!mainTask->isDrivingXTask()) {
        mainTask->CleanUp();
        return;
    }
    const std::int64_t period = 2 * LcMonitorImpl::_GetPerShutdownRequestWaitTimespanMS();
    const std::string wng = FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_044, prefix,
                                   mainTask->dtaskName().value_or(std::string()));
    try {
        for (std::int64_t waited = 0;; waited += 20) {
            if (!mainTask->isValid() || mainTask->isTerminated()) break;
            if (ConsumeKBI(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_067, PidText(uidMainXT_)))) break;
            if (waited >= bound) {
                vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_080, prefix,
                                                 mainTask->dtaskName().value_or(std::string()), bound),
                                          true);
                LeftRunning_(mainTask);
                break;
            }
            if (waited >= period && waited % period == 0) vlogapi::LogUrgentWarning(wng, true);
            Sleep_(20);
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception&) {
        vlogapi::LogOEC(true, E::VFE_00967);
    }
    // One that still runs is left to the final clean-up.
    if (!mainTask->isValid() || mainTask->isTerminated()) mainTask->CleanUp();
}

}  // namespace trte
