#include "trte/rfw/fwssys/fwcore/lc/lcwarden.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using WS = LcWarden::ELcWardenState;

StepPauseHook<std::int64_t>& PauseHook() {
    static StepPauseHook<std::int64_t> h;
    return h;
}

// Bound of the clean-up's join of a thread left running.
constexpr std::chrono::seconds kCleanUpJoinBound{5};

void DropEntry(const std::shared_ptr<FatalLog>& e_) {
    if (!e_) return;
    e_->_UpdateErrorImpact(EErrorImpact::eNIByOwnerCondition);
    e_->CleanUp();
}

}  // namespace

// ---------------------------------------------------------------------------
// Monitor progress view
// ---------------------------------------------------------------------------

void LcWarden::LcMonData::_Update(std::optional<bool> bSDEnabled_, std::optional<ELcSDRequest> curSDPh_,
                                  std::optional<std::int64_t> aliveCtr_) {
    if (bSDEnabled_ == bS_ && curSDPh_ == csdph_ && aliveCtr_ == ac_) return;
    bS_ = bSDEnabled_;
    csdph_ = curSDPh_;
    ac_ = aliveCtr_;
}

void LcWarden::LcMonData::CleanUp() {
    ac_.reset();
    bS_.reset();
    aac_.reset();
    trsh_.reset();
    csdph_.reset();
}

// ---------------------------------------------------------------------------
// Object
// ---------------------------------------------------------------------------

std::shared_ptr<LcWarden> LcWarden::Create(std::optional<std::int64_t> ppass_,
                                           const std::shared_ptr<TILcManager>& lcMngrTIF_) {
    // Checked before construction: constructing registers the object.
    if (ILcWarden::_sgltn.load() != nullptr) {
        vlogapi::LogOEC(true, EFwErrorCode::FE_LCSF_039);
        LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_039);
        return nullptr;
    }
    if (!lcMngrTIF_) {
        vlogapi::LogOEC(true, EFwErrorCode::FE_LCSF_040);
        LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_040);
        return nullptr;
    }
    auto w = ProtAbsSlotsObject::Create<LcWarden>(ppass_, std::weak_ptr<TILcManager>(lcMngrTIF_));
    auto st = ProtAbsSlotsObject::Create<LcStatus>(ppass_);
    if (!st->_isLcIdle() || !LcFailure::IsLcErrorFree()) {
        st->CleanUpByOwnerRequest(ppass_);
        ILcWarden* self = w.get();
        ILcWarden::_sgltn.compare_exchange_strong(self, nullptr);
        if (LcFailure::IsLcErrorFree()) {
            vlogapi::LogOEC(true, EFwErrorCode::FE_LCSF_041);
            LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_041);
        }
        return w;
    }
    {
        std::lock_guard lk(w->l_);
        w->stq_ = st.get();
        (void)w->st_.Set(std::move(st));
        w->MirrorFailed_();
    }
    w->bValid_.store(true);
    return w;
}

LcWarden::LcWarden(CtorKey key_, std::optional<std::int64_t> ppass_, std::weak_ptr<TILcManager> lcMngrTIF_)
    : ILcWarden(key_, ppass_), mi_(std::move(lcMngrTIF_)) {}

LcWarden::~LcWarden() = default;

void LcWarden::_SetStepSleepForTests(StepSleep fn_) { PauseHook().Install(fn_); }

void LcWarden::Sleep_(std::int64_t ms_) {
    if (!PauseHook().Run(ms_)) TaskTools::SleepMS(ms_);
}

void LcWarden::Pause_(const Mon_& mon_, std::uint64_t seen_, std::int64_t ms_) {
    if (PauseHook().isInstalled() || !mon_.v) {
        Sleep_(ms_);
        return;
    }
    (void)mon_.v->_AwaitCsdsChange(seen_, ms_);
}

bool LcWarden::_isGRunning() const { return bValid_.load() && mst_.load() == WS::eRunning; }

void LcWarden::_GSetLcMonitorImpl(const std::shared_ptr<LcMonitorImpl>& lcMonitorImpl_) {
    if (!lcMonitorImpl_ || !lcMonitorImpl_->isValid()) return;
    _GSetLcMonitorView(lcMonitorImpl_, LcCeaseCoordinator::_MakeGateMarker(lcMonitorImpl_));
}

void LcWarden::_GSetLcMonitorView(std::shared_ptr<ILcMonitorView> lcMon_,
                                  std::shared_ptr<ILcCoordinatedGateMarker> gates_) {
    if (!lcMon_ || !lcMon_->isValid()) return;
    HostLock lk(mf_);
    m_ = Mon_{std::move(lcMon_), std::move(gates_)};
}

LcWarden::Mon_ LcWarden::Monitor_() const {
    HostLock lk(mf_);
    return m_;
}

void LcWarden::_GUpdateRunCycleLoopTimespanMS(std::int64_t rclTSMS_) {
    if (rclTSMS_ <= 0) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00347);
        return;
    }
    f_.store(rclTSMS_);
}

std::optional<std::string> LcWarden::_ToString() const {
    if (_isInvalid()) return std::nullopt;
    std::lock_guard lk(l_);
    const auto n = fwenum::Name(mst_.load());
    return FmtTxt(EFwTxtID::eLcWarden_ToString_001, n ? std::string(*n).substr(1) : std::string("None"));
}

void LcWarden::_CleanUpByOwnerRequest() {
    if (_isInvalid()) return;
    ILcWarden* self = this;
    if (!ILcWarden::_sgltn.compare_exchange_strong(self, nullptr)) return;
    bValid_.store(false);
    std::shared_ptr<LcStatus> st;
    {
        std::lock_guard lk(l_);
        stq_ = nullptr;
        st = st_.Set(nullptr);
        MirrorFailed_();
    }
    PyThreadPtr h;
    std::shared_ptr<ILcMngrSetupRunner> msr;
    {
        HostLock lk(mf_);
        h = std::move(h_);
        msr = std::move(msr_);
        s_.reset();
        m_ = {};
    }
    if (h && h->isStarted() && !TaskTools::IsCurPyThread(h)) {
        if (!h->Join(kCleanUpJoinBound)) vlogapi::XLogWarning(Txt(EFwTxtID::eLogMsg_LcWarden_TID_005));
    }
    if (st) st->CleanUpByOwnerRequest(_myPPass());
    if (msr) msr->CleanUp();
}

// ---------------------------------------------------------------------------
// Status access and queries
// ---------------------------------------------------------------------------

std::shared_ptr<ILcStatus> LcWarden::_GGetLcStatus(bool bBypassApiLock_) {
    if (_isInvalid()) return nullptr;
    if (bBypassApiLock_) return st_.Get();
    std::lock_guard lk(l_);
    return st_.Get();
}

template <class F>
auto LcWarden::Query_(F q_, decltype(q_(std::declval<const LcStatus&>())) none_) const {
    if (_isInvalid()) return none_;
    std::lock_guard lk(l_);
    // Held by st_ while l_ is held.
    return stq_ != nullptr ? q_(*stq_) : none_;
}

#define TRTE_LCW_QUERY(name) \
    bool LcWarden::name() const { \
        return Query_([](const LcStatus& x_) { return x_.name(); }, false); \
    }
TRTE_LCW_QUERY(isLcOperable)
TRTE_LCW_QUERY(isLcCoreOperable)
TRTE_LCW_QUERY(isLcStarted)
TRTE_LCW_QUERY(isTaskManagerStarted)
TRTE_LCW_QUERY(isFwRootStarted)
TRTE_LCW_QUERY(isMainXTaskStarted)
TRTE_LCW_QUERY(isLcStopped)
TRTE_LCW_QUERY(isTaskManagerStopped)
TRTE_LCW_QUERY(isFwRootStopped)
TRTE_LCW_QUERY(isMainXTaskStopped)
TRTE_LCW_QUERY(isLcFailed)
TRTE_LCW_QUERY(isTaskManagerFailed)
TRTE_LCW_QUERY(isFwCompFailed)
TRTE_LCW_QUERY(isFwRootFailed)
TRTE_LCW_QUERY(isXTaskFailed)
TRTE_LCW_QUERY(isMainXTaskFailed)
TRTE_LCW_QUERY(isMiscCompFailed)
#undef TRTE_LCW_QUERY

// As the query under l_ would answer at the instant of the load.
bool LcWarden::hasLcAnyFailureState() const {
    if (_isInvalid()) return false;
    return bAnyFailed_.load(std::memory_order_acquire);
}

void LcWarden::MirrorFailed_() {
    bAnyFailed_.store(stq_ != nullptr && stq_->hasLcAnyFailureState(), std::memory_order_release);
}

LcFailureViewPtr LcWarden::lcFailureView() const {
    return Query_([](const LcStatus& x_) { return x_.lcFailureView(); }, LcFailureViewPtr{});
}

bool LcWarden::HasLcCompFRC(ELcCompID lcCID_, const LcTask& atask_) const {
    return Query_([&](const LcStatus& x_) { return x_.HasLcCompFRC(lcCID_, atask_); }, false);
}

LcFailureViewPtr LcWarden::GetLcCompFrcView(ELcCompID lcCID_, const LcTask& atask_) const {
    return Query_([&](const LcStatus& x_) { return x_.GetLcCompFrcView(lcCID_, atask_); }, LcFailureViewPtr{});
}

// ---------------------------------------------------------------------------
// Transitions
// ---------------------------------------------------------------------------

std::optional<bool> LcWarden::_GSetLcOperationalState(ELcCompID lcCID_, bool bStartStopFlag_,
                                                      const LcTask& atask_) {
    if (_isInvalid()) return false;
    if (!fwenum::IsMember<ELcCompID>(static_cast<std::int64_t>(lcCID_))) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00348);
        return false;
    }
    bool res = false;
    {
        std::lock_guard lk(l_);
        const MirrorOnExit_ onExit{*this};
        const auto st = st_.Get();
        res = st && st->_SetLcStatus(lcCID_, bStartStopFlag_, nullptr, atask_);
    }
    if (!res) vlogapi::LogOEC(false, EFwErrorCode::VUE_00030);
    return res;
}

std::optional<bool> LcWarden::_GSetLcFailure(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                                             const LcTask& atask_, bool bSkipReply_, bool bInternalCall_) {
    if (_isInvalid()) return false;
    if (!fwenum::IsMember<ELcCompID>(static_cast<std::int64_t>(failedCompID_))) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00351);
        return false;
    }
    if (!frcError_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00352);
        return false;
    }
    bool res = false;
    {
        std::lock_guard lk(l_);
        const MirrorOnExit_ onExit{*this};
        const auto st = st_.Get();
        res = st && st->_SetLcStatus(failedCompID_, std::nullopt, frcError_, atask_);
    }
    if (!res) {
        vlogapi::LogOEC(false, EFwErrorCode::VUE_00031);
        return false;
    }
    if (!bSkipReply_) {
        LcTask t = atask_ ? atask_ : std::dynamic_pointer_cast<AbsCoreTask>(frcError_->_taskInstance());
        if (auto mi = Mngr_()) mi->_TIFOnLcFailure(failedCompID_, frcError_, t, !bInternalCall_);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Thread start, set-up run, stop and join
// ---------------------------------------------------------------------------

bool LcWarden::_GStart(std::shared_ptr<lockresb::HostSemaphore> semStartStop_,
                       std::shared_ptr<ILcMngrSetupRunner> lcMngrSetupRunner_) {
    if (_isInvalid()) return false;
    bool bHasThread = false;
    {
        HostLock lk(mf_);
        bHasThread = h_ != nullptr;
    }
    const auto refuse = [](EFwErrorCode v_, EFwErrorCode fe_) {
        vlogapi::LogOEC(true, v_);
        LcFailure::CheckSetLcSetupFailure(fe_);
        return false;
    };
    if (bHasThread) return refuse(EFwErrorCode::VFE_00354, EFwErrorCode::FE_LCSF_042);
    if (!semStartStop_) return refuse(EFwErrorCode::VFE_00355, EFwErrorCode::FE_LCSF_043);
    if (!lcMngrSetupRunner_) return refuse(EFwErrorCode::VFE_00356, EFwErrorCode::FE_LCSF_044);
    // A creator told false does not wait: start nothing it would then drop.
    if (!LcFailure::IsLcErrorFree()) return false;

    auto self = shared_from_this();
    auto h = PyThread::Create(
        [w = std::move(self)]() mutable {
            auto me = std::move(w);
            me->Body_();
        },
        Txt(EFwTxtID::eLogMsg_LcWarden_TID_004));
    {
        HostLock lk(mf_);
        s_ = std::move(semStartStop_);
        h_ = h;
        msr_ = std::move(lcMngrSetupRunner_);
    }
    mst_.store(WS::ePendingRun);
    try {
        (void)TaskTools::_StartHThread(h);
    } catch (const std::system_error&) {
        HostLock lk(mf_);
        h_.reset();
        s_.reset();
        mst_.store(WS::eFailed);
        return false;
    }
    return true;
}

void LcWarden::GiveSem_() {
    std::shared_ptr<lockresb::HostSemaphore> s;
    {
        HostLock lk(mf_);
        s = std::move(s_);
    }
    if (s) (void)s->Release();
}

bool LcWarden::SetupRun_() {
    std::shared_ptr<ILcMngrSetupRunner> r;
    {
        HostLock lk(mf_);
        r = msr_;
    }
    bool bOK = false;
    if (!r) {
        LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_045);
    } else {
        const auto mi = Mngr_();
        r->_SetSetupResult(mi && mi->_HMBS(r->_p(), r->_a(), r->_m()));
        bOK = r->isLcMngrSetupRunnerSucceeded() && LcFailure::IsLcErrorFree();
        if (!bOK) {
            vlogapi::LogOEC(false, EFwErrorCode::VUE_00032, Txt(EFwTxtID::eLogMsg_LcWarden_TID_013));
            mst_.store(WS::eFailed);
            if (LcFailure::IsLcErrorFree()) LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_046);
        }
    }
    GiveSem_();
    return bOK;
}

void LcWarden::Body_() {
    mst_.store(WS::eRunning);
    bool bSetupDone = false;
    try {
        const bool bOK = SetupRun_();
        bSetupDone = true;
        if (!bOK) return;
        Loop_();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Nothing may leave a thread body; the creator must not be left waiting.
        if (!bSetupDone) {
            try {
                vlogapi::LogOEC(false, EFwErrorCode::VUE_00032, Txt(EFwTxtID::eLogMsg_LcWarden_TID_013));
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
            }
            mst_.store(WS::eFailed);
            if (LcFailure::IsLcErrorFree()) LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_046);
            GiveSem_();
            return;
        }
        try {
            vlogapi::XLogWarning(Txt(EFwTxtID::eLogMsg_LcWarden_TID_006));
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
        }
    }
    GiveSem_();
    mst_.store(WS::eDone);
}

void LcWarden::_GStop(std::shared_ptr<lockresb::HostSemaphore> semStartStop_) {
    {
        HostLock lk(mf_);
        if (!h_ || !_isGRunning() || s_) return;
        s_ = std::move(semStartStop_);
    }
    mst_.store(WS::ePendingStop);
}

void LcWarden::_GJoin() {
    if (_isInvalid()) return;
    PyThreadPtr h;
    {
        HostLock lk(mf_);
        h = h_;
    }
    if (!h || !h->isStarted() || TaskTools::IsCurPyThread(h)) return;
    (void)h->Join();
}

bool LcWarden::_GJoinFor(std::chrono::milliseconds span_) {
    if (_isInvalid()) return true;
    PyThreadPtr h;
    {
        HostLock lk(mf_);
        h = h_;
    }
    if (!h || !h->isStarted() || TaskTools::IsCurPyThread(h)) return true;
    return h->Join(span_);
}

// ---------------------------------------------------------------------------
// Loop, alive check and coordinated shut-down driver
// ---------------------------------------------------------------------------

void LcWarden::Loop_() {
    while (_isGRunning()) {
        const Mon_ m = Monitor_();
        // Counted before the tests, so that a change after them ends the pause.
        const std::uint64_t seen = m.v ? m.v->_csdsChangeCount() : 0;
        if (m.v) {
            if (!m.v->_isCsdsIdle() && m.v->_mainTLB() && m.v->_isCsdsByMR()) {
                if (!FwThreadCheck_(m)) AliveCheck_(m);
            }
            if (m.v->_isCsdsEnabled()) {
                Driver_(m);
                return;
            }
        }
        Pause_(m, seen, f_.load());
    }
}

void LcWarden::AliveCheck_(const Mon_& mon_) {
    const LcAliveCounter r = mon_.v->_GetAliveCounter();
    if (!r.bCsdsEnabled) return;
    if (!r.counter) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00357);
        return;
    }
    const auto prev = md_.aliveCounter();
    const bool bFirst = !md_.isShutdownEnabled().has_value();
    const bool bCeaseStart = !bFirst && *r.bCsdsEnabled && r.bCsdsEnabled != md_.isShutdownEnabled();
    md_._Update(r.bCsdsEnabled, r.sdPhase, r.counter);
    const auto now = std::chrono::steady_clock::now();
    if (bFirst || bCeaseStart) {
        md_.aliveAlarmCounter(0);
        stallSince_ = now;
        return;
    }
    if (!mo_) {
        const auto cyc = mon_.v->_lcMonRunPhaseFreqMS();
        const auto f = f_.load();
        mo_ = (!cyc || *cyc < f) ? 1 : *cyc / f;
    }
    // Passes since the counter last advanced at all; a root that advances
    // once per monitor cycle stays within one offset.
    if (!prev || *r.counter > *prev) {
        md_.aliveAlarmCounter(0);
        stallSince_ = now;
    } else {
        md_.aliveAlarmCounter(md_.aliveAlarmCounter().value_or(0) + 1);
    }
    const std::int64_t aac = md_.aliveAlarmCounter().value_or(0);
    if (aac <= kLC_MON_ALIVE_ALARM_COUNTER_THRESHOLD * *mo_) return;

    const auto mt = mon_.v->_mainTLB();
    if (!mt) return;
    // A main runnable that still runs but has not advanced for the whole
    // shut-down wait is stuck: that fails as well. The time without an
    // advance is the passes' spans under the test's pause, else the clock's
    // (a pass of a loaded machine takes longer than its span).
    const std::int64_t stalledMS =
        PauseHook().isInstalled()
            ? aac * f_.load()
            : std::chrono::duration_cast<std::chrono::milliseconds>(now - stallSince_).count();
    const bool bStuck = stalledMS >= LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS();
    if (mt->isRunning() && !bStuck) return;
    const auto elapsed = mt->elapsedTimeSinceLastUpdate();
    const std::string el = elapsed ? std::to_string(*elapsed) : std::string("None");
    md_.aliveAlarmCounter(0);
    stallSince_ = now;
    auto e = logapi::CreateLogImplErrorEC(
        EFwErrorCode::FE_00376, mt->isRunning() ? FmtTxt(EFwTxtID::eLogMsg_LcWarden_TID_007, el)
                                                : FmtTxt(EFwTxtID::eLogMsg_LcWarden_TID_001, el));
    RootFailure_(mon_, e);
}

void LcWarden::RootFailure_(const Mon_& mon_, const std::shared_ptr<FatalLog>& e) {
    // The root no longer drives its shut-down: disarmed first, so that the
    // manager's shut-down for the failure leaves the gates to this thread.
    mon_.v->_ActivateCsdsByMR(std::nullopt);
    bool bSet = false;
    if (!e) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00358);
    } else {
        const auto t = std::dynamic_pointer_cast<AbsCoreTask>(e->_taskInstance());
        bSet = _GSetLcFailure(ELcCompID::eFwRoot, e, t, false, true).value_or(false);
        if (!bSet) DropEntry(e);
    }
    // Without the failure's shut-down the manager is asked for one.
    if (!bSet && !mon_.v->_isCsdsEnabled()) {
        if (const auto mi = Mngr_()) (void)mi->_TIFOnLcShutdownRequest(ELcSDRequest::eRPreShutdown);
    }
    mon_.v->_EnableCoordinatedShutdown(false);
}

bool LcWarden::FwThreadCheck_(const Mon_& mon_) {
    for (const auto& r : mon_.v->_GetTLBs(false)) {
        if (std::find(lost_.begin(), lost_.end(), r) != lost_.end()) continue;
        // A task that ends records its end before its thread ends: one that
        // still reads running lost its thread.
        if (!r->_isHostThreadEnded() || !r->isRunning()) continue;
        const auto t = std::dynamic_pointer_cast<AbsCoreTask>(r->_taskInstance());
        if (!t) continue;
        lost_.push_back(r);
        const std::string name = t->dtaskName().value_or(std::string("None"));
        if (r == mon_.v->_mainTLB()) {
            md_.aliveAlarmCounter(0);
            RootFailure_(mon_, logapi::CreateLogImplErrorEC(EFwErrorCode::FE_00376,
                                                            FmtTxt(EFwTxtID::eLogMsg_LcWarden_TID_008, name)));
            return true;
        }
        auto e = logapi::CreateLogImplErrorEC(EFwErrorCode::FE_00377, FmtTxt(EFwTxtID::eLogMsg_LcWarden_TID_008, name));
        if (!e) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00358);
        } else if (!_GSetLcFailure(t->_GetLcCompID(), e, t, false, true).value_or(false)) {
            DropEntry(e);
        }
        return true;
    }
    return false;
}

bool LcWarden::GateWait_(const Mon_& mon_, bool bPendingShutdownGate_) {
    const std::int64_t step = LcMonitorImpl::_GetPerSingleStepWaitTimespanMS();
    const std::int64_t stallBound = LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS();
    std::int64_t stalledMS = 0;
    for (;;) {
        const std::uint64_t seen = mon_.v->_csdsChangeCount();
        if (bPendingShutdownGate_ ? mon_.v->_isCsdsShutdownGateOpened() : mon_.v->_isCsdsPreShutdownGateOpened())
            return true;
        // The gates come only from the main runnable: end when it stopped.
        if (!mon_.v->_isCsdsRunning()) return true;
        Pause_(mon_, seen, step);
        const auto prev = md_.aliveCounter();
        const LcAliveCounter r = mon_.v->_GetAliveCounter();
        if (!r.bCsdsEnabled && !r.sdPhase && !r.counter) continue;
        md_._Update(r.bCsdsEnabled, r.sdPhase, r.counter);
        if (r.counter && (!prev || *r.counter > *prev)) {
            md_.aliveAlarmCounter(0);
            stalledMS = 0;
        } else {
            md_.aliveAlarmCounter(md_.aliveAlarmCounter().value_or(0) + 1);
            stalledMS += step;
            if (stalledMS >= stallBound) {
                // The main runnable stopped advancing in the middle of the
                // shut-down: the life cycle fails, the shut-down goes on.
                const auto mt = mon_.v->_mainTLB();
                const auto elapsed = mt ? mt->elapsedTimeSinceLastUpdate() : std::nullopt;
                auto e = logapi::CreateLogImplErrorEC(
                    EFwErrorCode::FE_00376,
                    FmtTxt(EFwTxtID::eLogMsg_LcWarden_TID_007,
                           elapsed ? std::to_string(*elapsed) : std::string("None")));
                if (!e) {
                    vlogapi::LogOEC(true, EFwErrorCode::VFE_00358);
                } else if (!_GSetLcFailure(ELcCompID::eFwRoot, e,
                                           std::dynamic_pointer_cast<AbsCoreTask>(e->_taskInstance()), true, true)
                                .value_or(false)) {
                    DropEntry(e);
                }
                return false;
            }
        }
    }
}

void LcWarden::Driver_(const Mon_& mon_) {
    const auto mi = Mngr_();
    md_.aliveCounter(0);
    if (!mon_.v->_hpDivAC() && mi) (void)mi->_TIFOnLcShutdownRequest(ELcSDRequest::eRPreShutdown);
    std::optional<LcCeaseCoordinator> cc;
    // A main runnable stuck at one gate is not waited for at the next.
    bool bStuck = false;
    if (mon_.v->_isCsdsRunning()) {
        if (!mon_.v->_isCsdsManagedByMR()) {
            cc.emplace(mon_.v, mon_.g);
            cc->_ExecuteCoordinatedCeasingGate();
            if (mon_.v->_isCsdsRunning()) cc->_ExecuteCoordinatedPreShutdownGate();
        } else {
            bStuck = !GateWait_(mon_, false);
        }
    }
    if (mi) (void)mi->_TIFOnLcShutdownRequest(ELcSDRequest::eRShutdown);
    if (mon_.v->_isCsdsRunning()) {
        if (cc) {
            cc->_ExecuteCoordinatedShutdownGate();
            vlogapi::LogKPI(Txt(EFwTxtID::eLogMsg_LcWarden_TID_003), true);
        } else if (!bStuck) {
            (void)GateWait_(mon_, true);
        }
    }
    mon_.v->_StopCoordinatedShutdown();
    if (mi) (void)mi->_TIFFinalizeStopFW(false);
    vlogapi::LogNewline();
    vlogapi::LogNewline();
    const auto st = st_.Get();
    if (st && !st->isLcStopped()) (void)_GSetLcOperationalState(ELcCompID::eLcMngr, false, nullptr);
}

}  // namespace trte
