// Life-cycle manager, the way up: the set-up runner, the hooks, the object and
// its accessors, the start-up policy, the creation on the application's thread
// and the set-up on the warden thread. The way down (stop, join, shut-down)
// is in lcmngr_join.cpp, the task look-ups in lcmngr_lookup.cpp.

#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcprocmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwsubsyscfg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"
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
#include "trte/rfw/fwssys/fwcore/lc/lcmngr_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"

namespace trte {

using namespace lcmngr_detail;

namespace {

// Message of every set-up failure of the start-up policy's creation.
constexpr const char* kFallbackMsg = "Encountered severe error while preparing for startup.";
// Slice of the creator's wait for the warden's give.
constexpr std::chrono::milliseconds kHandShakeSlice{100};

// An absent scope comes out as the fixed none text, so the message formatting can take an optional
// scope as it is.
std::string Cn(std::optional<S> s_) {
    return s_ ? std::string(compactName(*s_)) : std::string(CommonDefines::_STR_NONE);
}

void Record(E code_, LcSFMsgArg msg_ = std::nullopt) { LcFailure::CheckSetLcSetupFailure(code_, std::move(msg_)); }

// Keeps the record closest to the cause. When BoostToSemiIPC_ has recorded FE_LCSF_052, the
// broader codes its callers would add, FE_LCSF_051 in RunBoostPhase_, then 061 and 109 in SetUp_,
// are left out because the start is no longer error-free.
void RecordIfErrFree(E code_, LcSFMsgArg msg_ = std::nullopt) {
    if (ErrFree()) Record(code_, std::move(msg_));
}

// A record's message with what caused it after it; the message alone without one.
std::string WithCause(std::string msg_, const std::optional<std::string>& cause_) {
    if (cause_ && !cause_->empty()) msg_ += ' ' + *cause_;
    return msg_;
}

// What a start refused for a thread that could not be created says of it.
std::optional<std::string> ThreadRefusal(const std::optional<TaskTools::ThreadCreateFailure>& tf_) {
    // No failure gives none, which WithCause takes as nothing to append.
    if (!tf_) return std::nullopt;
    return FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_082, tf_->threadName, tf_->reason);
}

// The one registration of the process. Init_ claims it with SetIfEmpty and the clean-up gives it
// up with ResetIf(this), so a manager that lost the claim cannot clear the entry of the one that
// won it.
SharedSlot<LcManager>& MngrSlot() {
    static auto& s = *new SharedSlot<LcManager>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// Points where a test can hold a start. eRegistered and ePublish are passed on the creating
// thread, eBegin and eBoosted on the warden thread, so a hook may be entered from either.
StepPauseHook<LcManager::ESetupPoint>& SetupPause() {
    static StepPauseHook<LcManager::ESetupPoint> h;
    return h;
}

// One start at a time.
std::atomic<bool>& Creating() {
    // Taken with exchange in _CreateLcMngr and given back by its Release object.
    // _CreateStartupPolicy reads it too, so as not to clear the failure state of a start in
    // progress.
    static std::atomic<bool> b{false};
    return b;
}

// An empty function becomes a null pointer. Setting an empty hook therefore removes it, and
// readers such as CreateDelegate and GetLogRDService_ need to test just the pointer before they
// call through it.
template <class T>
std::shared_ptr<const T> Wrap(T fn_) {
    return fn_ ? std::make_shared<const T>(std::move(fn_)) : nullptr;
}

// The target scope is handled as a raw number because the test override can hold one that is no
// ELcScope member. Ask this before casting it.
bool IsMember(std::int32_t raw_) { return fwenum::IsMember<S>(raw_); }

// The life-cycle delegate as the manager drives it.
class DelegateAdapter final : public ILcMngrDelegate {
public:
    // The adapter shares ownership of the delegate and forwards to it unchecked, so it must not be
    // given null; CreateDelegate wraps a delegate after testing it.
    explicit DelegateAdapter(std::shared_ptr<LcDelegate> dlg_) : d_(std::move(dlg_)) {}
    bool _PxyStartFwRoot() override { return d_->_PxyStartFwRoot(); }
    bool _PxyFinalizeSetup() override { return d_->_PxyFinalizeSetup(); }
    bool _PxyHasTaskMngr() override { return d_->_PxyGetTaskMngr() != nullptr; }
    void CleanUpByOwnerRequest(std::optional<std::int64_t> ppass_) override { d_->CleanUpByOwnerRequest(ppass_); }
    // A mode the delegate cannot tell counts as false, here and in the shutdown query below. Both
    // may thus answer false at once, and one being false does not imply the other.
    bool _PxyIsLcDelegateModeNormal() override { return d_->_PxyIsLcDelegateModeNormal().value_or(false); }
    bool _PxyIsLcDelegateModeShutdown() override { return d_->_PxyIsLcDelegateModeShutdown().value_or(false); }
    // The pointer is not owned by the caller and is kept alive by d_, so it must not be used
    // longer than this adapter is held.
    const ILcDelegate* _PxyLcDelegate() const override { return d_.get(); }
    bool _PxyOnProcSDRequest(ELcSDRequest sdRequest_, std::optional<ELcCompID> failedCompID_,
                             const std::shared_ptr<FatalLog>& frcError_, const LcTask& atask_,
                             bool bPrvRequestReply_) override {
        return d_->_PxyOnProcSDRequest(sdRequest_, failedCompID_, frcError_, atask_, bPrvRequestReply_);
    }
    bool _PxyCheckSDRequest(ELcSDRequest sdRequest_) override { return d_->_PxyCheckSDRequest(sdRequest_); }
    void _PxyCheckSetCurSDPhase(ELcSDRequest sdRequest_, std::optional<ELcCompID> failedCompID_,
                                bool bEnableCsds_) override {
        d_->_PxyCheckSetCurSDPhase(sdRequest_, failedCompID_, bEnableCsds_);
    }
    std::vector<std::int64_t> _PxyJoinFwRoot(std::optional<std::int64_t> mainXtUID_) override {
        return d_->_PxyJoinFwRoot(mainXtUID_);
    }

private:
    std::shared_ptr<LcDelegate> d_;
};

std::shared_ptr<ILcMngrDelegate> CreateDelegate(const LcDelegateArgs& a_) {
    // An installed factory replaces the whole default path, including the installation of the root
    // hooks below, and its result is passed on as it is, null included.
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
    // False stands for no success reported yet, so a runner whose set-up ended without a result
    // reads as failed. An empty value is reserved for the cleaned-up state.
    bS_ = false;
}

std::optional<std::int64_t> LcManager::LcMngrSetupRunner::_p() const {
    HostLock lk(m_);
    return p_;
}

std::vector<std::string> LcManager::LcMngrSetupRunner::_a() const {
    HostLock lk(m_);
    // After the clean-up the options are gone and the caller gets an empty list, not an error.
    return a_.value_or(std::vector<std::string>{});
}

std::shared_ptr<IXTask> LcManager::LcMngrSetupRunner::_m() const {
    HostLock lk(m_);
    return mx_;
}

void LcManager::LcMngrSetupRunner::_SetSetupResult(bool bS_new_) {
    HostLock lk(m_);
    // The test asks whether a result is held at all, not whether it is true. After _CleanUp the
    // value is empty, and a result arriving late from the warden thread is dropped instead of
    // reviving the runner.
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

void LcManager::_SetSetupHookForTests(SetupHook fn_) { SetupPause().Install(fn_); }

void LcManager::_SetTargetScopeForTests(std::optional<std::int32_t> rawScope_) {
    // The number is stored before the flag, so a TargetScope_ call that sees the flag newly set
    // does not pick up the number from before this call.
    H().ts.store(rawScope_.value_or(0));
    H().bTsSet.store(rawScope_.has_value());
}

std::int32_t LcManager::TargetScope_() {
    // The override is returned unchecked, whatever its number. Init_ does the checking and refuses
    // a non-member with FE_LCSF_094 and an idle scope with FE_LCSF_095.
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
    // Construction takes two steps because Init_ needs the shared pointer itself, to register it
    // and to hand it to the warden. A failed Init_ does not show in the return value: the manager
    // comes back cleaned up, and CreateSeq_ learns of it from the status history.
    auto m = ProtAbsSlotsObject::Create<LcManager>(ppass_);
    m->Init_(m, suPolicy_);
    return m;
}

std::shared_ptr<LcManager> LcManager::_GetInstance() { return MngrSlot().Get(); }

LcManager::Fields_ LcManager::Snap_() const {
    // Callers work on this copy without holding fm_. Its shared pointers keep the objects alive
    // even if the clean-up empties f_ meanwhile, but the copy does not follow later updates, so
    // code that needs a field set by a step in between has to take a new one.
    HostLock lk(fm_);
    return f_;
}

std::shared_ptr<const LcManager::LookUpFields_> LcManager::LookUpSnap_() const {
    // Look-ups read a published copy and so do without fm_. Before the first publication they get
    // a shared empty record, which spares callers a null check.
    if (auto r = lu_.GetCached()) return r;
    static const auto& kNone = *new std::shared_ptr<const LookUpFields_>(std::make_shared<const LookUpFields_>());
    return kNone;
}

void LcManager::RenewLookUp_() {
    // Reads f_ directly, so fm_ must be held, as it is in the clean-up. A new copy is published
    // when one of the five look-up fields differs; a change of the monitor alone, for instance,
    // leaves the current copy and the send-facts count as they are.
    const auto cur = lu_.Get();
    if (cur && cur->la == f_.la && cur->gi == f_.gi && cur->pi == f_.pi && cur->ts == f_.ts && cur->rs == f_.rs)
        return;
    (void)lu_.Set(std::make_shared<const LookUpFields_>(LookUpFields_{f_.la, f_.gi, f_.pi, f_.ts, f_.rs}));
    taskchanges::CountSendFacts();
}

void LcManager::Init_(const std::shared_ptr<LcManager>& self_, const std::shared_ptr<FwStartPolicy>& suPolicy_) {
    const auto pp = _myPPass();
    auto rs = HCLZ::Create();
    // The register goes in before the claim below, so whoever finds this manager through the slot
    // also finds a register; IsUnusable_ takes a missing one as unusable.
    Update_([&](Fields_& x_) { x_.rs = rs; });

    // Singleton: test and claim in one step.
    if (MngrSlot().SetIfEmpty(self_) != self_) {
        // This manager does not hold the slot, so its clean-up leaves the registered manager and
        // the published connector alone. The early return also keeps this object's register from
        // replacing the one handed on at the end of Init_.
        CleanUpByOwnerRequest(pp);
        Record(E::FE_LCSF_047);
        vlogapi::LogOEC(true, E::VFE_00359);
        return;
    }
    (void)SetupPause().Run(ESetupPoint::eRegistered);

    auto kpi = KpiLogBook::_GetStartupKPI();
    if (kpi) (void)kpi->AddKPI(K::eLcConfigStart);
    // Both locks are recursive, so a thread already holding one can take it again. The first is
    // also given to the connector as the API lock; the second guards the join request in
    // TearDownFailedStart_.
    auto la = std::make_shared<std::recursive_mutex>();
    auto ld = std::make_shared<std::recursive_mutex>();
    Update_([&](Fields_& x_) {
        x_.la = la;
        x_.ld = ld;
    });
    _FwCNSetFwApiLock(la);
    const std::int32_t ts = TargetScope_();
    auto xh = LcFailure::_GetLcXStatusHistory();
    // Has to be stored before the checks below, because the clean-up empties the fields when the
    // history is set.
    Update_([&](Fields_& x_) { x_.xh = xh; });

    const std::string prefix = Txt(EFwTxtID::eLcManager_MsgPrefix);
    // A failed check is just noted here. The clean-up runs first and the record is made at the
    // end, if no other failure has been recorded by then. The order of the checks matters too: the
    // number must be known as a member before it is cast for the idle test.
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
            // The warden is not in the fields yet, so the manager's own clean-up would not reach
            // it and it has to be cleaned up separately.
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

    // A new snapshot is needed: the warden is stored above when every check passed, and a clean-up
    // leaves it null. The three conditions together also catch a failure for which no code was
    // noted.
    const bool bFail = code.has_value() || LcFailure::IsLcNotErrorFree() || !Snap_().gi;
    if (bFail) {
        if (code && ErrFree()) Record(*code, msg);
        if (code) vlogapi::LogOEC(true, E::VFE_00361);
    }
    // The register gets its verdict before it is handed on, so the two receivers start with the
    // right state. _CreateLcMngr later fetches it from the logging side and overwrites the verdict
    // with that of the whole start.
    rs->_HMLZBC(HCLZ::UpdateArgs{.bFailure_ = bFail});
    FwSubsysShare::_HMDivCG(rs);
    VLoggingImpl::_HMDivCG(rs);
}

void LcManager::_CleanUpByOwnerRequest() {
    const auto pp = _myPPass();
    // Giving up the slot comes first, so a new look-up no longer finds this manager while its
    // parts are taken down. The answer is kept because the connector may be withdrawn only by the
    // manager that was registered.
    const bool bMine = MngrSlot().ResetIf(this);
    // Invalidate first: API readers from now on see the neutral state.
    Fields_ old;
    {
        // Copying and emptying under one lock gives readers either the full set or the neutral
        // one. The parts are cleaned up from the copy after the lock is released, so code they
        // call can take a snapshot without blocking. The register stays in place, since
        // IsUnusable_ still asks it.
        HostLock lk(fm_);
        old = f_;
        if (old.xh) {
            f_ = Fields_{};
            f_.rs = old.rs;
            RenewLookUp_();
        }
    }
    StopsChanged();
    // The connector of another manager stays published.
    if (bMine) FwGateConnector::_CleanUpByOwnerRequest();
    // The delegate goes before the dependency manager it was built upon, and the warden and the
    // monitor follow. Nesting it here loses nothing: SetUp_ stores the dependency manager before
    // the boost phase that creates a delegate. A second clean-up finds these fields empty and
    // skips them.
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

bool LcManager::NoManager_() { return !MngrSlot().holds(); }
bool LcManager::HasManager_() { return MngrSlot().holds(); }

bool LcManager::IsUnusable_() const {
    if (NoManager_()) return true;
    const auto f = Snap_();
    // The monitor is stored late in the boost phase, so a manager counts as unusable for most of
    // its set-up. With a pre-IPC target the boost phase is skipped, no monitor is made, and this
    // stays true for the whole run.
    if (!f.gi || !f.mi) return true;
    return f.rs ? f.rs->_HMLZAC() : true;
}

bool LcManager::HasMonitor_() const { return Snap_().mi != nullptr; }

// Callers chain calls on the result without a null check, so there has to be an object in every
// case.
std::shared_ptr<ILcStatus> LcManager::lcStatus_() const {
    const auto g = Snap_().gi;
    std::shared_ptr<ILcStatus> st = g ? g->_GGetLcStatus(true) : nullptr;
    // No warden, or one cleaned up already: the empty status.
    return st ? st : ProtAbsSlotsObject::Create<ILcStatus>(std::int64_t{0});
}

ELcScope LcManager::curLcScope_() const {
    const auto dm = Snap_().dm;
    // SetUp_ stores the dependency manager after its configuration phase has passed. Until then,
    // and after the clean-up, the scope reads as idle, and so does a dependency manager that has
    // no scope.
    if (!dm) return S::eIdle;
    return dm->lcScope().value_or(S::eIdle);
}

std::shared_ptr<IMainXTask> LcManager::GetMainXTask_() { return FwSubsysShare::_GetMainXTask(); }

std::shared_ptr<ILogRDService> LcManager::GetLogRDService_(bool bEnablePM_) {
    // Null is an ordinary answer, both when no active service is required and when no source is
    // installed. HandOverLogRD_ passes it on as it is.
    if (!fwsubsysshare::IsLogRDActiveServiceRequired()) return nullptr;
    const auto src = H().logRD.Get();
    return src ? (*src)(bEnablePM_) : nullptr;
}

bool LcManager::SetLcOpState_(ELcCompID lcCID_, bool bStartStopFlag_, const LcTask& atask_) {
    const auto g = Snap_().gi;
    if (!g) return false;
    // An undecided answer counts as a refusal, so callers can take true as proof that the state
    // was set.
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
    // This start's result is its own, whatever the run before it left, also
    // when it fails here (a manager made or being made keeps its own).
    if (!HasManager_() && !Creating().load()) LcFailure::_ClearEarlierLifeCycle();
    // With the console sink off, a start refused here shows none of its
    // lines; its record names what the text database said of the cause (a
    // missing package root, say).
    const bool bQuiet = !fwsubsysshare::IsLogRDConsoleSinkEnabled();
    // Must live until the function returns, since the message lambda below reads from it. That
    // lambda is called at the failing step and not evaluated here, so it includes what the text
    // database has said up to then.
    const TDBPrintMute mute(bQuiet);
    const auto msg = [&mute] { return WithCause(kFallbackMsg, mute.said()); };
    std::shared_ptr<FwStartPolicy> res;
    const auto st = FwTxtDbEngine::GetCreateStatus();
    // Idle and created are both fine to go on with: an idle database is created further down, one
    // left by an earlier start is reused. Anything else is refused. Each later condition runs only
    // after the one before it passed, so exactly one record is made per refusal.
    if (!st.isTDBIdle() && !st.isTDBCreated()) {
        Record(E::FE_LCSF_096, msg());
    } else if (auto book = KpiLogBook::_CreateStartupKPI(K::eFwStartRequest); !book || !book->isValid()) {
        if (book) book->CleanUp();
        Record(E::FE_LCSF_097, msg());
    } else if (auto pol = FwStartPolicy::Create(ppass_); !pol->isValid()) {
        pol->CleanUpByOwnerRequest(ppass_);
        Record(E::FE_LCSF_098, msg());
    } else {
        if (st.isTDBIdle()) {
            (void)FwTxtDbEngine::_CreateDB(pol->_isReleaseModeEnabled());
            if (!FwTxtDbEngine::GetCreateStatus().isTDBCreated()) {
                // Cleaned up and then reset, so the block below is skipped and the result stays
                // null. The failure handling at the end then covers this case like the earlier
                // ones.
                pol->CleanUpByOwnerRequest(ppass_);
                Record(E::FE_LCSF_099, msg());
                pol.reset();
            }
        }
        if (pol) {
            // The time stamps come from the database, as it may have been created before this
            // start's KPI book existed. The book declared in the condition above is still in scope
            // here.
            const auto ts = FwTxtDbEngine::_GetDBTimestamps();
            (void)book->AddKPI(K::eTextDBFirstFetch, ts.first);
            (void)book->AddKPI(K::eTextDBCreate, ts.second);
            res = std::move(pol);
        }
    }
    if (!res) {
        if (!bQuiet) LcFailure::_PrintLcResult();
    } else {
        // Buffers are not decided here: the agent stays active into the set-up, and HandOverLogRD_
        // deactivates it once the outcome of the hand-shake is known.
        LogRDAgt::_GetInstance()->_AActivate();
    }
    return res;
}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

std::optional<LcManager::FwApiReturnRecord> LcManager::_CreateLcMngr(
    const std::shared_ptr<FwStartPolicy>& startupPolicy_, const std::vector<std::string>& startOptions_) {
    if (HasManager_()) return std::nullopt;
    // A second start while one runs is refused like an existing manager.
    if (Creating().exchange(true)) return std::nullopt;
    // Declared after the flag has been won, so a refused second start does not release the flag of
    // the running one. The destructor gives it back on each way out, exceptions included.
    struct Release {
        ~Release() { Creating().store(false); }
    } release;
    (void)TaskTools::_TakeThreadCreateFailure();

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
    if (!res) {
        // With the console sink off, a refused start shows none of its lines;
        // its record names the cause.
        const bool bQuiet = !fwsubsysshare::IsLogRDConsoleSinkEnabled();
        // A thread that could not be created is named on the console: no log
        // manager runs to take the line.
        if (const auto why = ThreadRefusal(TaskTools::_TakeThreadCreateFailure())) {
            // HandShakeWith_ just peeks at the thread failure, so it is still there to be taken
            // here. The take at the top of this function dropped one left by an earlier start, so
            // the reason belongs to this one.
            if (!bQuiet) {
                const std::string line = FmtTxt(EFwTxtID::eVLogAPI_VPrint_FmtStr_03, LogUtil::GetLogTimestamp(),
                                                compactName(ELogType::ERR)) +
                                         " " + *why;
                vlogapi::ConsoleLR(line, vlogapi::GetColor(ELogType::ERR), ELRType::LR_FREE);
            }
            // The record tells the same reason, unless it was made with one.
            LcFailure::_GiveSetupFailureReason(*why);
        }
        if (!bQuiet) LcFailure::_PrintLcResult();
        // What vanilla logging recorded fails this start only, as a run's end
        // clears it with its log manager.
        vlogapi::ClearLogHistory();
    }
    // The register handed on by the latest manager (the process's first one before any).
    auto rs = VLoggingImpl::_HMDivCE();
    if (!rs) rs = HCLZ::_HMLZBA();
    // Follows the result of the whole start, so it turns to failure even if the manager itself was
    // created well and the set-up failed later. The refusals at the top return before this point
    // and leave the register of the running manager untouched.
    if (rs) rs->_HMLZBC(HCLZ::UpdateArgs{.bFailure_ = !res});
    return res;
}

std::optional<LcManager::FwApiReturnRecord> LcManager::CreateSeq_(const std::shared_ptr<FwStartPolicy>& startupPolicy_,
                                                                 const std::vector<std::string>& startOptions_) {
    // Asked again now that the creation flag is held: another start may have registered its
    // manager and released the flag between the first check and the exchange.
    if (HasManager_()) return std::nullopt;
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
    // Failure state and history of the run before are cleared before the new history is made, as
    // the checks below ask whether this start is free of failures.
    LcFailure::_ClearInstance();
    if (const auto old = LcFailure::_GetLcXStatusHistory()) old->CleanUpByOwnerRequest(old->_myPPass());
    auto xh = ProtAbsSlotsObject::Create<LcXStatusHistory>(pp);
    if (!xh->IsLcExecutionStateSet(XS::ePreConfigPhase)) {
        Record(E::FE_LCSF_104, EFwTxtID::eLogMsg_LcManager_TID_038);
        // Not published yet, so nobody else would clean it up.
        xh->CleanUpByOwnerRequest(pp);
        return std::nullopt;
    }
    // Must come before Create, because Init_ fetches the history from there and refuses the start
    // with FE_LCSF_092 when it is missing.
    LcFailure::_SetLcXStatusHistory(xh);

    auto m = Create(pp, startupPolicy_);
    if (!xh->isFailureFree()) {
        m->CleanUpByOwnerRequest(pp);
        return std::nullopt;
    }
    auto runner = std::make_shared<LcMngrSetupRunner>(pp, startOptions_);
    const bool bStarted = HandShakeWith_(m, runner);
    // A completed hand-shake shows that the warden runs, not that the set-up went well. The
    // runner's own result, the failure-free history and the two phases have to agree as well.
    const bool bOK = bStarted && LcFailure::IsSetupPhasePassed() && runner->isLcMngrSetupRunnerSucceeded() &&
                     xh->isFailureFree() && xh->hasPassedSetupPhase() && xh->hasReachedRuntimePhase();
    // Done for a failed set-up too, and before any tear-down, since the highlighting setting is
    // read from the dependency manager, which the clean-up takes away.
    HandOverLogRD_(m, bOK);
    (void)SetupPause().Run(ESetupPoint::ePublish);
    bool bStop = false;
    if (bOK && !Publish_(m, true)) bStop = true;
    // Judged even if publishing failed. It may then still return a record, which is dropped below,
    // and the failure is recorded there if none has been.
    auto res = Judge_(m, bOK, true);
    if (!res) bStop = true;
    if (bStop) {
        // A record is not handed out for a framework that is being taken down.
        if (res) RecordIfErrFree(E::FE_LCSF_107, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_041, xh->ToString()));
        res.reset();
        (void)m->StopFW_(true);
        const auto f = m->Snap_();
        // A join request already submitted means the shut-down is in other hands, so this thread
        // does not begin a second one. The snapshot is taken after the stop to see what that left
        // behind.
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
    // The acquire before this takes up a permit already in the semaphore, so the wait below ends
    // on a give made after the start.
    if (!start_()) return EHandShake::eNotStarted;
    // Each slice ends at once on the give; a thread that ended without giving ends the wait.
    while (!sem_.Acquire(slice_)) {
        // Checked after each slice that ran out. With slices of 100 ms, a give after 250 ms ends
        // the third slice at once, while a thread that ends after 250 ms without giving is noticed
        // at about 300 ms.
        if (!isAlive_()) {
            // The thread may have given and ended between the time-out and the check above. This
            // last try picks up that give, so it is not mistaken for a thread that ended silently.
            if (sem_.TryAcquire()) break;
            return EHandShake::eNotRunning;
        }
    }
    // The give tells that the thread has got that far; whether it went on into its loop is asked
    // separately.
    return isRunning_() ? EHandShake::eRunning : EHandShake::eNotRunning;
}

bool LcManager::HandShakeWith_(const std::shared_ptr<LcManager>& lcMngr_,
                               const std::shared_ptr<LcMngrSetupRunner>& runner_) {
    auto sem = std::make_shared<lockresb::HostSemaphore>(1, false);
    const auto g = lcMngr_->Snap_().gi;
    lcMngr_->Update_([&](Fields_& x_) { x_.s = sem; });
    using WS = LcWarden::ELcWardenState;
    // A missing warden makes the start callback return false, and the other two callbacks are then
    // not called. That is why they use the warden without a null check.
    const auto r = _HandShake(
        *sem, [&] { return g && g->_GStart(sem, runner_); },
        [&] {
            const auto st = g->_state();
            // A pending run counts as alive: the thread may have been started without having
            // reached its loop, and giving up then would fail a good start.
            return st == WS::ePendingRun || st == WS::eRunning;
        },
        [&] { return g->_isGRunning(); }, kHandShakeSlice);
    if (r == EHandShake::eNotStarted) {
        // A warden whose thread could not be created names the system's reason.
        RecordIfErrFree(E::FE_LCSF_002, WithCause(Txt(EFwTxtID::eLogMsg_LcManager_TID_022),
                                                  ThreadRefusal(TaskTools::_PeekThreadCreateFailure())));
        return false;
    }
    if (r == EHandShake::eNotRunning) {
        // A set-up that failed on the warden thread has usually recorded its own cause, which this
        // must not replace.
        RecordIfErrFree(E::FE_LCSF_065);
        return false;
    }
    return true;
}

void LcManager::HandOverLogRD_(const std::shared_ptr<LcManager>& lcMngr_, bool bSetupOK_) {
    bool bHL = false;
    // Each link of the chain may be missing after an early failure; highlighting is then off.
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
    // A main task whose automatic start is not skipped keeps the gate closed here. CreateSeq_
    // passes true, so its call goes past this line with or without a main task.
    if (f.m && !bSkipAutoStartMainXT_) return false;
    lcMngr_->_FwCNPublishFwGateConnector();
    // Publishing returns no result of its own here, so the outcome is read back from the
    // connector.
    return lcMngr_->_FwCNIsFwApiAvailable();
}

std::optional<LcManager::FwApiReturnRecord> LcManager::Judge_(const std::shared_ptr<LcManager>& lcMngr_,
                                                             bool bAsyncStartupOK_, bool bSkipAutoStartMainXT_) {
    const auto f = lcMngr_->Snap_();
    const auto& xh = f.xh;
    if (!xh) return std::nullopt;
    const LcXStatusDriver* drv = lcMngr_.get();
    // Takes the phases back in the reverse of the order they were reached, each only if present,
    // so the history no longer claims a runtime phase for a start that failed.
    const auto rollBack = [&] {
        if (xh->hasReachedRuntimePhase()) xh->_RemoveExecutionState(XS::eRuntimePhase, drv);
        if (xh->hasPassedMxtStartPhase()) xh->_RemoveExecutionState(XS::eMxtStartPassed, drv);
        if (xh->hasPassedSetupPhase()) xh->_RemoveExecutionState(XS::eSetupPassed, drv);
    };
    // With a main task, its start is pending unless it is skipped or already passed. Without one,
    // pending simply means that the phase is not set. For CreateSeq_, which skips it, a present
    // main task gives false and an absent one gives true as long as the phase is not set.
    const bool bMxtPending = f.m ? !(bSkipAutoStartMainXT_ || xh->hasPassedMxtStartPhase())
                                 : !xh->hasPassedMxtStartPhase();
    if (!bAsyncStartupOK_) {
        // A failure already in the history needs no second record, and the phases are left as they
        // are.
        if (!xh->isFailureFree()) return std::nullopt;
        if (xh->hasPassedSetupPhase() && xh->hasReachedRuntimePhase() && bMxtPending) return std::nullopt;
        rollBack();
        Record(E::FE_LCSF_003, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_040, xh->ToString()));
        return std::nullopt;
    }
    bool bComplete = xh->isFailureFree() && xh->hasPassedSetupPhase() && xh->hasReachedRuntimePhase();
    // Without a main task the start phase of one must not be set, as that would contradict the
    // fields. With one it must be set, unless the automatic start is skipped.
    if (bComplete) bComplete = f.m ? (bSkipAutoStartMainXT_ || xh->hasPassedMxtStartPhase())
                                   : !xh->hasPassedMxtStartPhase();
    if (bComplete) return FwApiReturnRecord(f.m, nullptr);
    rollBack();
    if (ErrFree()) {
        const std::string t = FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_041, xh->ToString());
        Record(E::FE_LCSF_107, t);
        // Added when the history still shows no failure after the record above, so that a refused
        // start does not leave a clean history.
        if (xh->isFailureFree()) Record(E::FE_LCSF_004, t);
    }
    return std::nullopt;
}

void LcManager::TearDownFailedStart_() {
    const auto f = Snap_();
    if (f.sdh && f.ld) {
        std::lock_guard lk(*f.ld);
        // Set before the warden is stopped, so code that asks for a submitted join request sees
        // that the shut-down has begun.
        f.sdh->_SetJoinRequest(true);
    }
    if (f.gi) {
        // The stop is for a running warden, but the join is done in both cases, because a thread
        // that already left its loop still has to be waited for.
        if (f.gi->_isGRunning()) f.gi->_GStop(nullptr);
        f.gi->_GJoin();
    }
    // The warden thread has ended: the stop is finalised here.
    (void)FinalizeStop_();
    const auto st = lcStatus_();
    // A state already stopped or failed is kept. The clean-up comes last because it empties the
    // fields that the steps before it read.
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
    (void)SetupPause().Run(ESetupPoint::eBegin);
    if (LcFailure::IsLcNotErrorFree()) {
        Record(E::FE_LCSF_059);
        return false;
    }
    // Taken before the dependency manager, monitor and delegate exist, so it serves for what Init_
    // stored: history, warden, KPI book and policy. For the later parts the code below takes new
    // snapshots.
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
    // The order counts: the manager is marked as started last, after the error state and the scope
    // have been found good. A refusal of that mark fails the phase as well.
    const bool bCfgOK = ErrFree() && sc && isPreIPC(*sc) && SetLcOpState_(ELcCompID::eLcMngr, true);
    if (!bCfgOK) {
        // The record names a refused start option, as the console would.
        RecordIfErrFree(E::FE_LCSF_102, WithCause(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_013,
                                                         Txt(EFwTxtID::eMisc_Async)),
                                                  dm->_optionsRefusal()));
        // What the first step armed is disarmed before the clean-up.
        if (dm->lcScope() == S::ePreIPC) (void)dm->UpdateLcScope(S::eIdle);
        // Not stored in the fields yet, so the manager's own clean-up would not reach it.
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
    // A pre-IPC target is already reached by the configuration phase. The remaining phases are set
    // at once and the boost is skipped, so this run has no monitor and no delegate.
    if (ts && isPreIPC(*ts)) {
        f.xh->_AddExecutionState(XS::eCustomSetupPhase, this);
        f.xh->_AddExecutionState(XS::eSetupPassed, this);
        f.xh->_AddExecutionState(XS::eRuntimePhase, this);
        return true;
    }

    bool res = RunBoostPhase_();
    (void)SetupPause().Run(ESetupPoint::eBoosted);
    {
        const auto g = Snap_();
        // The boost result alone is not enough: a failure may have been recorded meanwhile, and
        // the warden has to report the core as operable. The new snapshot shows parts stored since
        // the start of this method.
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
            // RunBoostPhase_ has checked that the current scope equals the target, so source and
            // destination are the same here. The call is a re-entry with the finalise flag, not
            // another step up.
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
            // Takes over the time difference it is given and cleans it up after logging. A missing
            // one, when a mark was not set, prints no line.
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
    // Catches the cases where the log and the result disagree: a failed set-up with a fatal error
    // logged but none recorded, and a successful one with a fatal error logged. Both add a log
    // line and leave the result as it is.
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
    // SetUp_ already leaves the summary out in release mode; the test here covers other callers,
    // who can override it with the force flag.
    if (f.sup->_isReleaseModeEnabled() && !bForce_) return;
    const std::string s = f.kpi->ToString();
    if (s.empty()) return;
    vlogapi::LogKPI(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_014, s), true);
}

bool LcManager::RunBoostPhase_() {
    const auto f = Snap_();
    if (f.kpi) {
        (void)f.kpi->AddKPI(K::eLcConfigEnd);
        (void)f.kpi->AddKPI(K::eLcBoostStart);
    }
    f.xh->_AddExecutionState(XS::eSemiBoostPhase, this);
    bool ok = BoostToSemiIPC_() && ErrFree() && f.xh->IsLcExecutionStateSet(XS::eSemiBoostPhase);
    // Asks the stored target, which BoostToSemiIPC_ raises where needed but does not lower. A
    // semi-IPC target ends with the first boost, a full-IPC target goes through both.
    if (ok && Snap_().ts == S::eFullIPC) {
        f.xh->_AddExecutionState(XS::eFullBoostPhase, this);
        ok = BoostToFullIPC_() && ErrFree() && f.xh->IsLcExecutionStateSet(XS::eFullBoostPhase);
    }
    const auto ts = Snap_().ts;
    if (ok) {
        // Each boost checks its own step; this compares the scope reached with the stored target
        // before the root is started through the delegate.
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

bool LcManager::BoostToSemiIPC_() {
    const std::int32_t raw = TargetScope_();
    auto st = lcStatus_();
    // The first boost must start from exactly ePreIPC with the manager marked as started, which
    // SetUp_ has done by now. A call out of order is refused before the target is touched.
    if (raw < fwenum::ToInt(S::eSemiIPC) || curLcScope_() != S::ePreIPC || !st->isLcStarted() ||
        st->hasLcAnyFailureState()) {
        vlogapi::LogOEC(true, E::VFE_00367);
        Record(E::FE_LCSF_052);
        return false;
    }
    Update_([](Fields_& x_) {
        // Raises a missing or lower target to eSemiIPC and leaves a higher one alone, so eFullIPC
        // set by SetUp_ survives for the second boost.
        if (!x_.ts || lcTransitionalOrder(*x_.ts) < lcTransitionalOrder(S::eSemiIPC)) x_.ts = S::eSemiIPC;
    });
    const bool bFin = raw == fwenum::ToInt(S::eSemiIPC);
    // With a full-IPC target the destination here is already eFullIPC. UpdateScope_ still moves
    // one step, from ePreIPC to eSemiIPC, which is the scope the check below expects.
    if (!UpdateScope_(curLcScope_(), *Snap_().ts, false, bFin)) return false;
    st = lcStatus_();
    if (curLcScope_() != S::eSemiIPC || !st->isLcStarted() || !st->isTaskManagerStarted()) {
        Record(E::FE_LCSF_053);
        vlogapi::LogOEC(true, E::VFE_00369);
        return false;
    }
    bool ok = true;
    // Monitor and delegate are created after the last step up. For a semi-IPC target that is here;
    // for a full-IPC target BoostToFullIPC_ does it after its own step.
    if (bFin) {
        CreateMonitorAndDelegate_();
        st = lcStatus_();
        ok = ErrFree() && Snap_().pi && st->isLcStarted() && st->isTaskManagerStarted() && st->isFwRootStarted();
        if (!ok && ErrFree()) {
            Record(E::FE_LCSF_054);
            vlogapi::LogOEC(true, E::VFE_00370);
        }
    }
    return ok;
}

bool LcManager::BoostToFullIPC_() {
    const std::int32_t raw = TargetScope_();
    auto st = lcStatus_();
    if (LcFailure::IsLcNotErrorFree() || raw != fwenum::ToInt(S::eFullIPC) || curLcScope_() != S::eSemiIPC ||
        !st->isLcStarted() || !st->isTaskManagerStarted() || st->hasLcAnyFailureState()) {
        // The start may have come here with a failure already recorded, and then neither the
        // record nor the log line is added.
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
    CreateMonitorAndDelegate_();
    st = lcStatus_();
    const bool bPi = Snap_().pi != nullptr;
    ok = ErrFree() && bPi && st->isLcStarted() && st->isTaskManagerStarted() && st->isFwRootStarted();
    if (!ok) {
        RecordIfErrFree(E::FE_LCSF_058);
        if (bPi) vlogapi::LogOEC(true, E::VFE_00373);
    }
    return ok;
}

void LcManager::CreateMonitorAndDelegate_() {
    const auto pp = _myPPass();
    const auto f = Snap_();
    auto mon = LcMonitorImpl::Create(pp, f.rs, f.xh);
    // A dummy monitor is refused like a missing one, since the delegate and the warden are to work
    // with a real one.
    if (!mon || !mon->isValid() || mon->_isDummyMonitor()) {
        if (mon) mon->CleanUpByOwnerRequest(pp);
        Record(E::FE_LCSF_070, EFwTxtID::eLogMsg_LcManager_TID_019);
        return;
    }
    // Stored before the delegate is made, so HasMonitor_ is true during its creation. The disposal
    // below takes it back if the delegate fails.
    Update_([&](Fields_& x_) { x_.mi = mon; });
    const auto c = f.dm ? f.dm->fwConfig() : nullptr;
    auto pxy = CreateDelegate(LcDelegateArgs{pp, curLcScope_(), f.gi, mon, c ? c->fwStartConfig() : nullptr});
    bool bDisposed = false;
    if (!pxy || !pxy->_PxyHasTaskMngr()) {
        if (pxy) pxy->CleanUpByOwnerRequest(pp);
        bDisposed = true;
        // UpdateScope_ marked the task manager as started on the way to eSemiIPC. Without a
        // delegate that has one, this mark is taken back.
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
        // Stored last, after the root's state was set. A non-null delegate in the fields therefore
        // means that the monitor was stored too, which the boost methods rely on when they test
        // for it.
        Update_([&](Fields_& x_) { x_.pi = pxy; });
    }
}

// Moves one step towards the destination, however far away it is, or re-enters the current scope
// with a flag. True does not prove that the scope moved, as the early return below shows, so the
// boost methods compare the scope afterwards.
bool LcManager::UpdateScope_(ELcScope srcScope_, ELcScope dstScope_, bool bForceReinject_, bool bFinalize_) {
    const bool bDown = lcTransitionalOrder(dstScope_) < lcTransitionalOrder(srcScope_);
    // After an early failure nothing more is armed; steps down still disarm.
    if (!bDown && LcFailure::IsLcNotErrorFree() && !LcFailure::IsConfigPhasePassed()) return true;
    const auto dm = Snap_().dm;
    if (!dm) return false;
    bool res = true;
    if (srcScope_ == dstScope_) {
        if (!bForceReinject_ && !bFinalize_) return true;
        // If both flags are given, re-injection wins and the finalise flag is not passed on.
        res = bForceReinject_ ? dm->UpdateLcScope(dstScope_, true).isOK()
                              : dm->UpdateLcScope(dstScope_, false, true).isOK();
    } else {
        bool bStarted = false;
        S tgt;
        if (bDown) {
            const bool bStopped = srcScope_ == S::eSemiIPC;
            tgt = static_cast<S>(fwenum::ToInt(srcScope_) - 1);
            // On the way down from eSemiIPC the task manager is marked as stopped before the step,
            // while on the way up it is marked as started after it. The mark thus does not claim a
            // task manager that the step has not yet made or is taking away. A failed state is
            // kept.
            if (bStopped && !lcStatus_()->isTaskManagerFailed()) (void)SetLcOpState_(ELcCompID::eTMgr, false);
        } else {
            tgt = static_cast<S>(fwenum::ToInt(srcScope_) + 1);
            bStarted = tgt == S::eSemiIPC;
        }
        res = dm->UpdateLcScope(tgt).isOK();
        if (res && bStarted) {
            // A successful step is not enough: the task manager must really be there before it is
            // marked as started.
            res = TaskMngr_() != nullptr;
            if (!res) {
                vlogapi::LogOEC(true, E::VFE_00376);
            } else if (!SetLcOpState_(ELcCompID::eTMgr, true)) {
                res = false;
                vlogapi::LogOEC(true, E::VFE_00377);
            }
        }
    }
    // A general record for steps that left none of their own. Once the set-up phase has passed, a
    // failed step is reported through the return value alone, as it is no set-up failure any more.
    if (!res && ErrFree() && !LcFailure::IsSetupPhasePassed()) Record(E::FE_LCSF_063);
    return res;
}

}  // namespace trte
