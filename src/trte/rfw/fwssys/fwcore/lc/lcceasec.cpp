/*
 * Opens one gate on each task's cease record, application tasks first, then marks that gate on the
 * monitor. The ceasing call fetches both record lists and the two later calls reuse them, so it
 * has to run first; without it their passes find no list and return at once. The later calls also
 * wait, within a bound, for the monitor to report the matching phase. A pass hands one timeout to
 * its records, pauses after each until its task moves on, and retries those that stayed closed. It
 * ends early once the monitor no longer runs the shut-down.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcceasec.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using MF = LcMonitorImpl::ELcMonStateFlag;

StepPauseHook<std::int64_t>& PauseHook() {
    static StepPauseHook<std::int64_t> h;
    return h;
}

std::atomic<LcCeaseCoordinator::PacingBound>& PacingBoundFn() {
    static std::atomic<LcCeaseCoordinator::PacingBound> fn{nullptr};
    return fn;
}

class MonitorGateMarker final : public ILcCoordinatedGateMarker {
public:
    explicit MonitorGateMarker(std::shared_ptr<LcMonitorImpl> mon_) : m_(std::move(mon_)) {}
    void _OpenCoordinatedGate(MF bf_) override {
        if (m_) m_->_OpenCoordinatedGate(bf_);
    }

private:
    std::shared_ptr<LcMonitorImpl> m_;
};

// Cleans the pass's timeout up on every path.
struct TimeoutGuard {
    std::shared_ptr<Timeout> t;
    ~TimeoutGuard() {
        if (t) t->CleanUp();
    }
};

bool IsFwRootRecord(const std::shared_ptr<LcCeaseTLB>& r_) {
    const auto st = r_ ? r_->lcStaticTLB() : nullptr;
    const auto ti = st ? st->taskIdentity() : nullptr;
    return ti && ti->isFwRoot();
}

bool OpenGate(LcCeaseTLB& r_, ELcCeaseGateFlag f_, const std::shared_ptr<Timeout>& t_) {
    if (_isCeasingGate(f_)) return r_._OpenCeasingGate(t_);
    if (_isPreShutdownGate(f_)) return r_._OpenPreShutdownGate(t_);
    return r_._OpenShutdownGate(t_);
}

std::string RecordUID(const std::shared_ptr<LcCeaseTLB>& r_) {
    const auto st = r_->lcStaticTLB();
    const auto ti = st ? st->taskIdentity() : nullptr;
    const auto uid = ti ? ti->dtaskUID() : std::nullopt;
    return uid ? std::to_string(*uid) : std::string("None");
}

}  // namespace

LcCeaseCoordinator::LcCeaseCoordinator(std::shared_ptr<ILcMonitorView> lcMon_,
                                       std::shared_ptr<ILcCoordinatedGateMarker> gates_)
    : m_(std::move(lcMon_)), g_(std::move(gates_)) {
    bM_ = m_ && m_->_isCsdsManagedByMR();
}

LcCeaseCoordinator::LcCeaseCoordinator(const std::shared_ptr<LcMonitorImpl>& lcMon_)
    : LcCeaseCoordinator(lcMon_, std::make_shared<MonitorGateMarker>(lcMon_)) {}

std::shared_ptr<ILcCoordinatedGateMarker> LcCeaseCoordinator::_MakeGateMarker(
    const std::shared_ptr<LcMonitorImpl>& lcMon_) {
    return std::make_shared<MonitorGateMarker>(lcMon_);
}

void LcCeaseCoordinator::_SetStepSleepForTests(StepSleep fn_) { PauseHook().Install(fn_); }
void LcCeaseCoordinator::_SetPacingBoundForTests(PacingBound fn_) { PacingBoundFn().store(fn_); }

void LcCeaseCoordinator::Sleep_(std::int64_t ms_) {
    if (!PauseHook().Run(ms_)) TaskTools::SleepMS(ms_);
}

void LcCeaseCoordinator::AwaitStagePassed_(const LcCeaseTLB* r_, ELcCeaseTLBState before_, std::int64_t ms_,
                                           bool bOpened_) {
    // An installed hook takes over the whole pause, and without a record there is no state to
    // watch, so both cases wait out the step.
    if (PauseHook().isInstalled() || r_ == nullptr) {
        Sleep_(ms_);
        return;
    }
    if (const auto fn = PacingBoundFn().load(); fn && bOpened_) ms_ = fn(ms_);
    // The record's task passes its stage by stepping its cease state on, or
    // its record goes; at most ms_.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(ms_, 0));
    // The state is read without a lock; none or deceased ends the pause even when before_ already
    // had that value.
    const auto passed = [&] {
        const ELcCeaseTLBState st = r_->_ceaseStateNoLock();
        return st != before_ || _isNone(st) || _isDeceased(st);
    };
    // Only that task's changes wake the pause.
    if (const auto uid = r_->_taskUID())
        (void)LcCeaseTLB::_TaskChanges().AwaitUntil(*uid, deadline, passed);
    else
        (void)LcCeaseTLB::_LcChanges().AwaitUntil(deadline, passed);
}

bool LcCeaseCoordinator::PhaseStep_(std::uint64_t seen_, std::int64_t ms_) const {
    if (PauseHook().isInstalled()) {
        Sleep_(ms_);
        return false;
    }
    return m_->_AwaitCsdsChange(seen_, ms_);
}

// Shares the phase span among the records, with the single step as floor. Were the phase 1000 ms
// and the step 50 ms, 10 records would get 100 ms each and 40 would get 50 ms, as 25 is below the
// floor. An empty list also gets the step.
std::int64_t LcCeaseCoordinator::_GetPerRecordBudgetMS(std::size_t n_, bool bFwList_) {
    const std::int64_t s = LcMonitorImpl::_GetPerSingleStepWaitTimespanMS();
    if (n_ == 0) return s;
    std::int64_t t = LcMonitorImpl::_GetPerShutdownPhaseWaitTimespanMS() / static_cast<std::int64_t>(n_);
    if (t < s) return s;
    // A framework share above its own limit drops to the open-gate span, not to that limit.
    if (bFwList_ && t > LcMonitorImpl::_GetPerShutdownPhaseFwcWaitTimespanMS())
        t = LcMonitorImpl::_GetPerOpenGateWaitTimespanMS();
    return t;
}

void LcCeaseCoordinator::IncrementMainCeaseAlive_() {
    if (!bM_ || !m_) return;
    const auto mt = m_->_mainTLB();
    const auto ct = mt ? mt->lcCeaseTLB() : nullptr;
    if (ct) (void)ct->IncrementCeaseAliveCounter();
}

void LcCeaseCoordinator::_ExecuteCoordinatedCeasingGate() {
    if (!m_) return;
    auto lists = m_->_GetCeaseTLBLists(ELcCeaseTLBState::eRFTPrepareCeasing, true);
    act_ = std::move(lists.fwTasks);
    axt_ = std::move(lists.xTasks);
    if (m_->_isCsdsRunning()) CoordinateCeasingGateXT_(ELcCeaseGateFlag::ebfCeasingGate);
    if (m_->_isCsdsRunning()) CoordinateCeasingGateFW_(ELcCeaseGateFlag::ebfCeasingGate);
    // Marked even when the shut-down stopped running during the passes or a list was empty.
    if (g_) g_->_OpenCoordinatedGate(MF::ebfCeasingGate);
}

void LcCeaseCoordinator::_ExecuteCoordinatedPreShutdownGate() {
    if (!m_) return;
    const auto ph = m_->_hpDivAC();
    // Shut-down has already been reached here, so the pre-shut-down gate is neither opened nor
    // marked; the coordinated shut-down is stopped instead.
    if (ph && isShutdown(*ph)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00421);
        m_->_StopCoordinatedShutdown(true);
        return;
    }
    PhaseGate_(false);
}

void LcCeaseCoordinator::_ExecuteCoordinatedShutdownGate() {
    if (!m_) return;
    PhaseGate_(true);
}

void LcCeaseCoordinator::PhaseGate_(bool bShutdownGate_) {
    const std::int64_t s = LcMonitorImpl::_GetPerSingleStepWaitTimespanMS();
    // Whole steps only: a request span of 1000 ms with a step of 300 ms allows 3 pauses. The step
    // must be above zero for this division.
    const std::int64_t maxWaitNum = LcMonitorImpl::_GetPerShutdownRequestWaitTimespanMS() / s;
    const bool bRelease = vlogapi::IsReleaseModeEnabled();

    std::optional<ELcSDRequest> ph;
    const auto reached = [&] { return ph && (bShutdownGate_ ? isShutdown(*ph) : isPreShutdown(*ph)); };
    // A pause ended by a change of the monitor's state is not one of the bound's.
    for (std::int64_t pauses = 0;;) {
        // The count is taken before the state is read, so a change arriving between that read and
        // the pause differs from seen and is not slept through.
        const std::uint64_t seen = m_->_csdsChangeCount();
        if (!m_->_isCsdsRunning()) break;
        ph = m_->_hpDivAC();
        if (reached()) break;
        IncrementMainCeaseAlive_();
        if (!PhaseStep_(seen, s)) ++pauses;
        if (pauses >= maxWaitNum) break;
    }
    // Running out of pauses does not cancel the gate: it is still opened below, and the warning
    // appears in release mode only.
    if (!reached() && bRelease)
        vlogapi::XLogWarning(Txt(bShutdownGate_ ? EFwTxtID::eLogMsg_LcCeaseC_TID_002 : EFwTxtID::eLogMsg_LcCeaseC_TID_001));

    const auto f = bShutdownGate_ ? ELcCeaseGateFlag::ebfShutdownGate : ELcCeaseGateFlag::ebfPreShutdownGate;
    if (m_->_isCsdsRunning()) CoordinateCeasingGateXT_(f);
    if (m_->_isCsdsRunning()) CoordinateCeasingGateFW_(f);
    if (g_) g_->_OpenCoordinatedGate(bShutdownGate_ ? MF::ebfShutdownGate : MF::ebfPreShutdownGate);
}

void LcCeaseCoordinator::CoordinateCeasingGateXT_(ELcCeaseGateFlag eCeaseFlag_) { Pass_(axt_, false, eCeaseFlag_); }

void LcCeaseCoordinator::CoordinateCeasingGateFW_(ELcCeaseGateFlag eCeaseFlag_) {
    if (!bM_ || !act_) {
        Pass_(act_, true, eCeaseFlag_);
        return;
    }
    // Leaves the root's record out when the main runnable manages the shut-down. The separate list
    // keeps act_ whole for the later gates, and the budget is shared by the remaining records
    // only: five with one root count as four.
    LcCeaseTLBList lst{std::vector<std::shared_ptr<LcCeaseTLB>>{}};
    for (const auto& r : *act_)
        if (!IsFwRootRecord(r)) lst->push_back(r);
    Pass_(lst, true, eCeaseFlag_);
}

void LcCeaseCoordinator::Pass_(const LcCeaseTLBList& lst_, bool bFwList_, ELcCeaseGateFlag eCeaseFlag_) {
    if (!lst_ || lst_->empty()) return;
    const std::size_t n = lst_->size();
    const std::int64_t s = LcMonitorImpl::_GetPerSingleStepWaitTimespanMS();
    TimeoutGuard tg{Timeout::TimespanToTimeout(_GetPerRecordBudgetMS(n, bFwList_))};

    std::vector<std::shared_ptr<LcCeaseTLB>> closed;
    for (std::size_t i = 0; i < n; ++i) {
        if (!m_->_isCsdsRunning()) return;
        const auto& r = (*lst_)[i];
        // Read before the gate opens: if the task stepped on at once, a later read would take its
        // new state as the baseline and the pause could run to its bound.
        const ELcCeaseTLBState before = r ? r->_ceaseStateNoLock() : ELcCeaseTLBState::eNone;
        const bool bOpened = r && OpenGate(*r, eCeaseFlag_, tg.t);
        // A null entry is not retried, but it still takes a full step.
        if (r && !bOpened) closed.push_back(r);
        IncrementMainCeaseAlive_();
        AwaitStagePassed_(r.get(), before, s, bOpened);
    }
    // A record whose mutex was not had within the budget gets one more try.
    for (const auto& r : closed) {
        if (!m_->_isCsdsRunning()) return;
        // No pause follows a retry; a second failure is logged with the record's UID and the pass
        // goes on.
        const bool bOpen = OpenGate(*r, eCeaseFlag_, tg.t);
        IncrementMainCeaseAlive_();
        if (!bOpen) vlogapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_LcCeaseC_TID_003, RecordUID(r), compactName(eCeaseFlag_)));
    }
}

}  // namespace trte
