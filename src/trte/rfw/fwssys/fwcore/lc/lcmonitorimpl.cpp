/*
 * Keeps a table of life-cycle records, one per task UID, and the state mask of the coordinated
 * shut-down. Create() makes the monitor known to the record classes; tasks then enter the table
 * through _CreateTLB, get their cease part through _CreateCeaseTLB, and _Update visits them in
 * cycles until the shut-down mode is enabled. From then on _GetCeaseTLBLists collects the tasks in
 * a given cease state and waits a bounded time for those without a cease part. The mutex ma_
 * guards mask and phase, mdd_ the table, its index and the UIDs being waited for. Clean-ups of
 * records run after mdd_ is released.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "trte/rfw/fwssys/assys/ifs/ifcoretask.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

// ---------------------------------------------------------------------------
// Collector

std::vector<std::shared_ptr<AOBase>> LcMonGC::_Sweep(const std::vector<std::shared_ptr<AOBase>>& items_) {
    // Objects not yet held enter at age 0, the others age by one per sweep and leave once past
    // kMAX_ITEM_AGE. With a limit of 2, an object added now reaches 1, 2 and 3 in the next three
    // sweeps and is returned by the third. The caller does the clean-up, so _Update can sweep
    // under its mutex and clean up after it.
    std::vector<std::shared_ptr<AOBase>> dumped;
    // Without a list, as after CleanUp(), nothing is taken in and nothing is returned.
    if (!ai_) return dumped;
    std::unordered_set<const AOBase*> held;
    for (const auto& it : *ai_) held.insert(it.i.get());
    std::unordered_set<const AOBase*> fresh;
    for (const auto& o : items_) {
        if (!o || held.count(o.get()) != 0) continue;
        ai_->push_back({o, 0});
        fresh.insert(o.get());
    }
    std::vector<Item_> kept;
    kept.reserve(ai_->size());
    for (auto& it : *ai_) {
        // Items added in this sweep are not aged (an object handed twice got two).
        if (fresh.count(it.i.get()) == 0 && ++it.a > kMAX_ITEM_AGE) {
            dumped.push_back(std::move(it.i));
            continue;
        }
        kept.push_back(std::move(it));
    }
    *ai_ = std::move(kept);
    return dumped;
}

void LcMonGC::CleanUpItems(const std::vector<std::shared_ptr<AOBase>>& items_) {
    // No null check is needed here, because _Sweep never takes a null object in.
    for (const auto& o : _Sweep(items_)) o->CleanUp();
}

void LcMonGC::CleanUp() { ai_.reset(); }

// ---------------------------------------------------------------------------
// Summary

bool TlbSummary::operator!=(const TlbSummary& rhs_) const {
    // Compares the four task counters alone. The repeat count c_ must stay out, or _Update could
    // not tell an unchanged cycle from a new one.
    return nt_ != rhs_.nt_ || nxt_ != rhs_.nxt_ || nrt_ != rhs_.nrt_ || nrxt_ != rhs_.nrxt_;
}

void TlbSummary::_Update(const TlbSummary& rhs_) {
    if (*this != rhs_) {
        // c_ counts the cycles in a row that brought the same numbers: totals of 3, 3, 3 and 4
        // tasks give 0, 1, 2 and 0, provided the first differed from what was held before.
        c_ = 0;
        nt_ = rhs_.nt_;
        nxt_ = rhs_.nxt_;
        nrt_ = rhs_.nrt_;
        nrxt_ = rhs_.nrxt_;
    } else {
        ++c_;
    }
}

// ---------------------------------------------------------------------------
// Monitor

using F = LcMonitorImpl::ELcMonStateFlag;

std::string compactName(F f_) {
    const auto n = fwenum::Name(f_);
    // Cuts off the three-letter prefix, so ebfIdle becomes "Idle". A value without a name, or with
    // a name of three characters or fewer, gives an empty string.
    return n && n->size() > 3 ? std::string(n->substr(3)) : std::string();
}

// Idle compares the whole mask, unlike the bit tests below: one added flag ends it, even when that
// is only ebfCoordSDByMR.
bool LcMonitorImpl::_IsCsdsIdle(F m_) { return m_ == F::ebfIdle; }
bool LcMonitorImpl::_IsCsdsByMR(F m_) { return IsLcMonBitFlagSet(m_, F::ebfCoordSDByMR); }
bool LcMonitorImpl::_IsCsdsEnabled(F m_) { return IsLcMonBitFlagSet(m_, F::ebfCoordSDMode); }
bool LcMonitorImpl::_IsCsdsRunning(F m_) { return IsLcMonBitFlagSet(m_, F::ebfCoordSDRunning); }
bool LcMonitorImpl::_IsCsdsGatePreShutdown(F m_) { return IsLcMonBitFlagSet(m_, F::ebfPreShutdownGate); }
bool LcMonitorImpl::_IsCsdsGateShutdown(F m_) { return IsLcMonBitFlagSet(m_, F::ebfShutdownGate); }
F LcMonitorImpl::AddLcMonBitFlag(F m_, F f_) { return EBitMask::AddEnumBitFlag(m_, f_); }
F LcMonitorImpl::RemoveLcMonBitFlag(F m_, F f_) { return EBitMask::RemoveEnumBitFlag(m_, f_); }
bool LcMonitorImpl::IsLcMonBitFlagSet(F m_, F f_) { return EBitMask::IsEnumBitFlagSet(m_, f_); }

namespace {

SharedSlot<LcMonitorImpl>& MonSlot() {
    static auto& s = *new SharedSlot<LcMonitorImpl>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

StepPauseHook<std::int64_t, std::int64_t>& PauseHook() {
    static StepPauseHook<std::int64_t, std::int64_t> h;
    return h;
}

bool IsFwRootTLB(const std::shared_ptr<LcTLB>& r_) {
    const auto st = r_->lcStaticTLB();
    const auto ti = st ? st->taskIdentity() : nullptr;
    return ti && ti->isFwRoot();
}

}  // namespace

std::shared_ptr<LcMonitorImpl> LcMonitorImpl::Create(std::optional<std::int64_t> ppass_, std::shared_ptr<HCLZ> rst_,
                                                     std::shared_ptr<LcXStatusHistory> xhist_) {
    // The slot is filled before the record classes get their handle, and the dummy record comes
    // last, when LcDynamicTLB already knows its monitor.
    auto mon = ProtAbsSlotsObject::Create<LcMonitorImpl>(ppass_, std::move(rst_), std::move(xhist_));
    (void)MonSlot().Set(mon);
    LcCeaseTLB::_SetLcMonitorImpl(mon);
    LcDynamicTLB::_SetLcMonitorImpl(mon);
    LcDummyDynamicTLB::_CreateDummyTLB();
    return mon;
}

std::shared_ptr<LcMonitorImpl> LcMonitorImpl::_GetInstance() { return MonSlot().Get(); }

LcMonitorImpl::LcMonitorImpl(CtorKey key_, std::optional<std::int64_t> ppass_, std::shared_ptr<HCLZ> rst_,
                             std::shared_ptr<LcXStatusHistory> xhist_)
    : ProtAbsSlotsObject(key_, ppass_) {
    HostLock lk(ma_);
    rs_ = std::move(rst_);
    xh_ = std::move(xhist_);
}

// The release store lets a thread that reads true with acquire order also see what was written
// before it.
LcMonitorImpl::~LcMonitorImpl() { csm_->bGone.store(true, std::memory_order_release); }

void LcMonitorImpl::_SetStepSleepForTests(StepSleep fn_) { PauseHook().Install(fn_); }

std::size_t LcMonitorImpl::_numTLBs() const {
    HostLock lk(mdd_);
    return tt_.size();
}

// Returns a copy that may be out of date as soon as the lock is gone. Methods that change the mask
// therefore test and change it under one hold of ma_.
F LcMonitorImpl::Mask_() const {
    HostLock lk(ma_);
    return m_;
}

bool LcMonitorImpl::_isCsdsIdle() const { return isValid() && _IsCsdsIdle(Mask_()); }
bool LcMonitorImpl::_isCsdsByMR() const { return isValid() && _IsCsdsByMR(Mask_()); }
// Reads the atomic copy that Changed_ maintains, so this question does not need ma_.
bool LcMonitorImpl::_isCsdsEnabled() const { return isValid() && bMode_.load(); }
bool LcMonitorImpl::_isCsdsRunning() const { return isValid() && _IsCsdsRunning(Mask_()); }
bool LcMonitorImpl::_isCsdsPreShutdownGateOpened() const { return isValid() && _IsCsdsGatePreShutdown(Mask_()); }
bool LcMonitorImpl::_isCsdsShutdownGateOpened() const { return isValid() && _IsCsdsGateShutdown(Mask_()); }

std::optional<ELcSDRequest> LcMonitorImpl::_hpDivAC() const {
    if (!isValid()) return std::nullopt;
    HostLock lk(ma_);
    return cph_;
}

bool LcMonitorImpl::_isCsdsManagedByMR() const {
    if (!isValid()) return false;
    HostLock lk(ma_);
    return bM_;
}

std::optional<std::int64_t> LcMonitorImpl::_lcMonRunPhaseFreqMS() const {
    // kNoTS stands for a period that is not set. There is no validity check, so the value can
    // still be read after clean-up.
    const auto v = ts_.load();
    return v == kNoTS ? std::nullopt : std::optional<std::int64_t>(v);
}

std::shared_ptr<LcTLB> LcMonitorImpl::_mainTLB() const {
    if (!isValid()) return nullptr;
    HostLock lk(mdd_);
    return mt_;
}

// ---------------------------------------------------------------------------
// Coordinated shut-down

void LcMonitorImpl::Activate_(std::optional<std::int64_t> runPhaseFreqMS_) {
    // The caller must hold ma_. Only the presence of a value matters here, and Changed_ is not
    // called, so arming or disarming wakes no waiter.
    const bool bArm = runPhaseFreqMS_.has_value();
    if (_IsCsdsByMR(m_) != bArm) {
        m_ = bArm ? AddLcMonBitFlag(m_, F::ebfCoordSDByMR) : RemoveLcMonBitFlag(m_, F::ebfCoordSDByMR);
    }
}

void LcMonitorImpl::_ActivateCsdsByMR(std::optional<std::int64_t> runPhaseFreqMS_) {
    // The period is stored even on an invalid monitor. A call without a value clears the bit but
    // leaves the last period in place.
    if (runPhaseFreqMS_) ts_.store(*runPhaseFreqMS_);
    if (!isValid()) return;
    HostLock lk(ma_);
    Activate_(runPhaseFreqMS_);
}

void LcMonitorImpl::_EnableCoordinatedShutdown(std::optional<bool> bManagedByMR_) {
    if (!isValid()) return;
    // Held on every path; the register and the history take their own leaf locks.
    HostLock lk(ma_);
    // Checked again under ma_, because clean-up clears bValid_ before it takes this mutex: whoever
    // still sees a valid monitor here finishes before the mask goes back to idle. A second
    // enabling does nothing, even after _StopCoordinatedShutdown, which leaves the mode bit set.
    if (!isValid() || _IsCsdsEnabled(m_)) return;
    const bool bArmed = _IsCsdsByMR(m_);
    // Management by MR requires earlier arming. Armed without an argument gives true, armed with
    // false gives false, and unarmed gives false even if the argument is true.
    bool bByMR = bManagedByMR_.value_or(bArmed);
    if (!bArmed) bByMR = false;
    bM_ = bByMR;
    // A phase already set through _HMDivCD is kept; pre-shutdown is only the starting value.
    if (!cph_) cph_ = ELcSDRequest::eRPreShutdown;
    m_ = AddLcMonBitFlag(m_, F::ebfCoordSDMode);
    m_ = AddLcMonBitFlag(m_, F::ebfCoordSDRunning);
    Changed_();
    if (rs_) rs_->_HMLZBC({.bFwssmExpired_ = true, .bCsdsEnabled_ = true, .sdPhase_ = cph_, .bSDByMR = bM_});
    // An armed monitor that is not to be managed by MR loses its arming, so that _isCsdsByMR and
    // _isCsdsManagedByMR agree afterwards.
    if (bArmed && !bM_) Activate_(std::nullopt);
    if (xh_) xh_->_AddExecutionState(ELcXStatus::eShutdownPhase, this);
}

void LcMonitorImpl::_HMDivCD(ELcSDRequest sdPhase_) {
    if (!isValid()) return;
    HostLock lk(ma_);
    // Setting the same phase again is no change, so no waiter is woken for it.
    if (cph_ == sdPhase_) return;
    cph_ = sdPhase_;
    Changed_();
    if (rs_) rs_->_HMLZBC({.sdPhase_ = cph_, .bSDByMR = bM_});
}

void LcMonitorImpl::_OpenCoordinatedGate(F bfLcMonState_) {
    if (!isValid()) return;
    HostLock lk(ma_);
    // Gates only open: the bit stays set until clean-up resets the whole mask, and a repeated call
    // wakes nobody.
    if (IsLcMonBitFlagSet(m_, bfLcMonState_)) return;
    m_ = AddLcMonBitFlag(m_, bfLcMonState_);
    Changed_();
}

void LcMonitorImpl::_StopCoordinatedShutdown(bool bDueToUnexpectedError_) {
    if (!isValid()) return;
    HostLock lk(ma_);
    if (!_IsCsdsRunning(m_)) return;
    // Only the running bit goes. The mode bit stays, so _isCsdsEnabled still answers true and
    // _Update remains switched off after the stop.
    m_ = RemoveLcMonBitFlag(m_, F::ebfCoordSDRunning);
    Changed_();
    // After an unexpected error the history gets no eShutdownPassed entry, while the stop itself
    // is still passed on below.
    if (!bDueToUnexpectedError_ && xh_) xh_->_AddExecutionState(ELcXStatus::eShutdownPassed, this);
    if (rs_) rs_->_HMLZBC({.bCsdsStopped_ = true});
}

bool ILcMonitorView::_AwaitCsdsChange(std::uint64_t /*seen_*/, std::int64_t spanMS_) const {
    // This default knows no change count: it sleeps the full span and reports no change, so a
    // caller has to look at the state itself afterwards.
    TaskTools::SleepMS(spanMS_);
    return false;
}

void LcMonitorImpl::Changed_() {
    // Runs with ma_ held, after m_ was altered. The atomic copies are stored before anyone is
    // notified, so a woken thread asking _isCsdsEnabled gets the new answer. The second
    // notification is for _GetCeaseTLBLists, which waits on the change count of LcCeaseTLB and not
    // on chg_.
    bMode_.store(_IsCsdsEnabled(m_));
    csm_->bEnabled.store(isValid() && bMode_.load(), std::memory_order_release);
    chg_.Notify();
    LcCeaseTLB::_NotifyLcChange();
}

std::uint64_t LcMonitorImpl::_csdsChangeCount() const { return chg_.count(); }

bool LcMonitorImpl::_AwaitCsdsChange(std::uint64_t seen_, std::int64_t spanMS_) const {
    // Take seen_ from _csdsChangeCount() before reading the state, so that a change in between is
    // not slept through. A negative span counts as 0.
    return chg_.AwaitChange(seen_, std::chrono::milliseconds(std::max<std::int64_t>(spanMS_, 0)));
}

// ---------------------------------------------------------------------------
// Records

std::shared_ptr<LcTLB> LcMonitorImpl::Find_(std::int64_t uid_) const {
    // The caller must hold mdd_. ti_ maps a UID to its position in the list tt_; list iterators
    // survive the adding and erasing of other entries, so only the index entry of an erased record
    // has to go with it.
    const auto it = ti_.find(uid_);
    return it == ti_.end() ? nullptr : it->second->second;
}

std::shared_ptr<LcTLB> LcMonitorImpl::_CreateTLB(const std::shared_ptr<ICoreTask>& tskInst_,
                                                 const std::shared_ptr<TaskIdentity>& tskBadg_,
                                                 const std::shared_ptr<TaskExecCard>& xcard_, bool bUTask_) {
    if (!isValid()) return nullptr;
    if (!tskInst_ || tskInst_->_isInvalid()) return nullptr;
    const auto uid = tskBadg_ ? tskBadg_->dtaskUID() : std::nullopt;
    if (!uid) return nullptr;
    if (!xcard_ || !xcard_->isValid()) return nullptr;
    {
        HostLock lk(mdd_);
        // A task already in the table gets its existing record back, so the call can be repeated.
        if (auto r = Find_(*uid)) return r;
    }
    // Built outside the data mutex: a part that cannot be made reports itself.
    auto r = std::make_shared<LcTLB>(tskInst_, tskBadg_, xcard_, bUTask_);
    if (!r->isValid()) {
        r->CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00418);
        return nullptr;
    }
    std::shared_ptr<LcTLB> res;
    {
        HostLock lk(mdd_);
        if (isValid()) {  // else cleaned up meanwhile
            // Looked up again because mdd_ was free while the record was built. If two threads
            // enter the same UID, the first entry stays and both callers get that record.
            res = Find_(*uid);
            if (!res) {
                tt_.emplace_back(*uid, r);
                // The new entry is the last one, so the position before end() is its own. Index,
                // main record and ft_ are filled under the same lock to stay in step with tt_.
                ti_[*uid] = std::prev(tt_.end());
                if (IsFwRootTLB(r)) mt_ = r;
                if (!bUTask_) ft_.push_back(r);
                return r;
            }
        }
    }
    r->CleanUp();  // a late duplicate or a monitor gone
    return res;
}

std::shared_ptr<LcCeaseTLB> LcMonitorImpl::_CreateCeaseTLB(std::int64_t tskID_, const std::shared_ptr<Mutex>& md_,
                                                           bool bEnding_) {
    if (!isValid() || !md_) return nullptr;
    std::shared_ptr<LcCeaseTLB> res;
    std::shared_ptr<LcCeaseTLB> bad;
    {
        HostLock lk(mdd_);
        const auto r = Find_(tskID_);
        if (!r || !r->isValid()) return nullptr;
        // Built and attached under mdd_, so that ScanCeaseTable_ sees either no cease part or a
        // finished one, and the record cannot leave the table in between.
        auto c = std::make_shared<LcCeaseTLB>(r->lcStaticTLB(), md_, bEnding_);
        if (!c->isValid()) {
            // Set aside so that its clean-up and the error log run after mdd_ is released.
            bad = std::move(c);
        } else {
            r->_SetCeaseTLB(c);
            res = std::move(c);
        }
    }
    if (bad) {
        bad->CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00419);
    }
    return res;
}

std::shared_ptr<LcTLB> LcMonitorImpl::_GetCurrentTLB() const {
    if (!isValid()) return nullptr;
    const auto uid = TaskTools::GetPyThreadUID(TaskTools::GetCurPyThread());
    HostLock lk(mdd_);
    // The table is keyed by task UID and not by thread, hence the walk; the first record with a
    // valid static part and the calling thread's UID is returned.
    for (const auto& [key, r] : tt_) {
        const auto st = r->lcStaticTLB();
        if (!st || !st->isValid()) continue;
        const auto ti = st->taskIdentity();
        if (ti && ti->threadUID() == uid) return r;
    }
    return nullptr;
}

bool LcMonitorImpl::_isCurThreadAttachedToFW() const {
    const auto r = _GetCurrentTLB();
    if (!r || !r->isValid()) return false;
    const auto d = r->lcDynamicTLB();
    const bool bDyn = d && d->isValid();
    const auto ts = bDyn ? d->taskStatus() : std::nullopt;
    // A task that has ended holds its thread no more, whatever its cease
    // record says: the thread a synchronous task enclosed is the
    // application's again, and may join the framework.
    if (ts && isTerminated(*ts)) return false;
    // A valid cease part decides before the dynamic part does: the thread counts as attached from
    // the first cease state until the task is deceased.
    if (const auto c = r->lcCeaseTLB(); c && c->isValid()) {
        const auto st = c->ceaseState();
        return !trte::_isNone(st) && !trte::_isDeceased(st);
    }
    return bDyn;
}

// ---------------------------------------------------------------------------
// Cycle update and alive counter

void LcMonitorImpl::_Update(TlbSummary* tlbSum_) {
    if (!isValid() || bMode_.load()) return;
    // The records are updated outside the data mutex: the warden reads the
    // table under it on every pass, and a root held up in an update must not
    // hold up the warden that is to find it.
    std::vector<std::pair<std::int64_t, std::shared_ptr<LcTLB>>> recs;
    {
        HostLock lk(mdd_);
        if (!isValid()) return;
        recs.assign(tt_.begin(), tt_.end());
        // No return may come between this and the matching decrement. A count left above zero
        // would make _CleanUpByOwnerRequest park the records in late_ with no update left to clean
        // them up.
        ++nUpd_;
    }
    // The text goes from record to record, each call receiving what the previous one returned. An
    // empty text at the end is turned into no report.
    std::optional<std::string> report = std::string();
    std::optional<TlbSummary> cyc;
    if (tlbSum_) cyc.emplace();
    std::vector<std::pair<std::int64_t, std::shared_ptr<LcTLB>>> drop;
    std::vector<std::shared_ptr<AOBase>> ended;
    for (auto& [key, r] : recs) {
        if (!r->isValid() || r->isCleanedUp()) {
            drop.emplace_back(key, std::move(r));
            continue;
        }
        // The root record is neither updated here nor counted in the summary.
        if (IsFwRootTLB(r)) continue;
        const auto st = r->lcStaticTLB();
        const bool bXT = st && st->isXTaskTLB();
        if (r->isTerminatedAfterStart()) {
            if (bXT) {
                const auto t = r->_taskInstance();
                if (t && !t->_isInvalid()) {
                    // An ended X-task is offered again in each cycle while its instance is valid.
                    // The collector does not add it twice but lets it age, so the object lives on
                    // for some cycles before its clean-up.
                    if (auto o = std::dynamic_pointer_cast<AOBase>(t)) ended.push_back(std::move(o));
                }
            }
            continue;
        }
        report = r->_UpdateTLB(false, std::move(report));
        if (!cyc) continue;
        // One running X-task and one framework task that is not running give 2 tasks, 1 X-task, 1
        // running task and 1 running X-task.
        cyc->SetNumTasks(cyc->numTasks() + 1);
        if (bXT) cyc->SetNumXTasks(cyc->numXTasks() + 1);
        const auto d = r->lcDynamicTLB();
        if (d && d->isRunning()) {
            cyc->SetNumRunningTasks(cyc->numRunningTasks() + 1);
            if (bXT) cyc->SetNumRunningXTasks(cyc->numRunningXTasks() + 1);
        }
    }
    if (report && report->empty()) report.reset();
    if (tlbSum_) {
        tlbSum_->_Update(*cyc);
        tlbSum_->SetLifeSignAlarmReport(report);
    }
    std::vector<std::shared_ptr<LcTLB>> dropped;
    std::vector<std::shared_ptr<AOBase>> dumped;
    Table_ late;
    {
        HostLock lk(mdd_);
        // The last update to finish takes the records that clean-up parked in late_. An earlier
        // one leaves them, as another update may still be reading them.
        if (--nUpd_ == 0) late.swap(late_);
        if (isValid()) {
            // A record is taken out only while its key still names it.
            for (auto& [key, r] : drop) {
                const auto it = ti_.find(key);
                // mdd_ was free since the copy was made: another update may have removed the
                // entry, or a new record may stand under the same key, and that one must stay.
                if (it == ti_.end() || it->second->second != r) continue;
                tt_.erase(it->second);
                ti_.erase(it);
                std::erase(ft_, r);
                dropped.push_back(std::move(r));
            }
            // Ages grow only in a sweep, so a cycle that finds no ended X-task leaves them as they
            // are.
            if (!ended.empty()) dumped = gc_._Sweep(ended);
        }
    }
    // Clean-ups take the records' and the tasks' own locks: after the data mutex.
    for (const auto& [uid, r] : late) {
        if (r->isValid()) r->CleanUp();
    }
    for (const auto& r : dropped) r->CleanUp();
    for (const auto& o : dumped) o->CleanUp();
}

LcAliveCounter LcMonitorImpl::_GetAliveCounter() const {
    if (!isValid()) return {};
    bool bEnabled = false;
    std::optional<ELcSDRequest> phase;
    {
        HostLock lk(ma_);
        phase = cph_;
        bEnabled = _IsCsdsEnabled(m_);
    }
    std::shared_ptr<LcTLB> mt;
    {
        HostLock lk(mdd_);
        mt = mt_;
    }
    if (!mt) return {};
    const auto c = mt->lcCeaseTLB();
    // Read with neither mutex held. In shut-down mode the cease part's counter is used if there is
    // one, which _GetCeaseTLBLists moves on while it waits.
    return {bEnabled, phase, bEnabled && c ? c->ceaseAliveCounter() : mt->aliveCounter()};
}

// ---------------------------------------------------------------------------
// Cease lists

LcCeaseTLBList LcMonitorImpl::BuildList_(const std::vector<std::int64_t>& uids_, bool bRSorted_) const {
    // The caller must hold mdd_, as Find_ requires. A list without entries is returned as none,
    // not as an empty list.
    std::vector<std::pair<std::int64_t, std::shared_ptr<LcCeaseTLB>>> recs;
    for (const auto uid : uids_) {
        const auto r = Find_(uid);
        if (!r) continue;  // gone from the table meanwhile
        auto c = r->lcCeaseTLB();
        if (!c) continue;
        const auto sw = r->stopWatch();
        const auto t = sw ? sw->startTimeTicksUS() : std::nullopt;
        recs.emplace_back(t.value_or(0), std::move(c));
    }
    if (recs.empty()) return std::nullopt;
    if (bRSorted_) {
        // Latest start first. A missing start time counts as 0 and goes last, so 300, none and 500
        // become 500, 300, none; equal times keep the order of the scan.
        std::stable_sort(recs.begin(), recs.end(), [](const auto& a_, const auto& b_) { return a_.first > b_.first; });
    }
    std::vector<std::shared_ptr<LcCeaseTLB>> res;
    res.reserve(recs.size());
    for (auto& p : recs) res.push_back(std::move(p.second));
    return res;
}

// The cease-list wait's progress: the UIDs sorted into the two lists, those
// done with, and those still without a cease part.
struct LcMonitorImpl::CeaseScan_ {
    std::vector<std::int64_t> fwl, xtl;
    std::unordered_set<std::int64_t> done;       // in fwl, xtl or finished
    std::vector<std::int64_t> pending;           // UIDs without a cease part, in arrival order
    std::unordered_set<std::int64_t> inPending;  // those of pending not taken out

    // Only marks the UID, which stays in pending until Compact(). That has to run before the same
    // UID is added again, or it would be listed twice.
    void Unpend(std::int64_t uid_) { (void)inPending.erase(uid_); }
    // pending without the UIDs taken out of inPending, in one pass.
    void Compact() {
        std::vector<std::int64_t> still;
        for (const auto uid : pending) {
            if (inPending.count(uid) != 0) still.push_back(uid);
        }
        pending.swap(still);
    }
};

void LcMonitorImpl::ScanCeaseTable_(CeaseScan_& s_, ELcCeaseTLBState cstate_) {
    HostLock lk(mdd_);
    for (const auto& [uid, r] : tt_) {
        if (s_.done.count(uid) != 0) continue;
        if (!r->isValid() || r->isCleanedUp() || r->isTerminated()) {
            s_.Unpend(uid);  // nothing to wait for any more
            continue;
        }
        const auto c = r->lcCeaseTLB();
        if (!c) {
            // The insertion succeeds only for a UID that is not pending yet, which keeps the list
            // free of repeats over many passes.
            if (s_.inPending.insert(uid).second) s_.pending.push_back(uid);
            continue;
        }
        s_.Unpend(uid);
        // Such a task needs no further look: it is marked done but enters neither list.
        if (!c->isValid() || c->_isDeceased() || c->_isEndingCease()) {
            s_.done.insert(uid);
            continue;
        }
        // A cease part in another state does not hold up the wait. Its UID is neither pending nor
        // done, so it is looked at again if there is another pass.
        if (c->ceaseState() != cstate_) continue;
        const auto st = r->lcStaticTLB();
        (st && st->isXTaskTLB() ? s_.xtl : s_.fwl).push_back(uid);
        s_.done.insert(uid);
    }
    // Records gone from the table are no longer waited for.
    for (const auto uid : s_.pending) {
        if (ti_.count(uid) == 0) s_.Unpend(uid);
    }
    s_.Compact();
    // Published under the same lock, so _isCeaseListHeld and _ceaseListHolders answer from the
    // latest scan.
    holders_ = s_.pending;
}

void LcMonitorImpl::DropEndedPending_(CeaseScan_& s_) {
    // The records are copied out first and asked about their threads without mdd_, so the table
    // stays free meanwhile.
    std::vector<std::pair<std::int64_t, std::shared_ptr<LcTLB>>> waited;
    {
        HostLock lk(mdd_);
        for (const auto uid : s_.pending) {
            if (auto r = Find_(uid)) waited.emplace_back(uid, std::move(r));
        }
    }
    bool bEnded = false;
    for (const auto& [uid, r] : waited) {
        if (!r->_isHostThreadEnded()) continue;
        s_.Unpend(uid);
        // Being done keeps the next scan from adding the UID again, since its record may still be
        // in the table without a cease part.
        s_.done.insert(uid);
        bEnded = true;
    }
    if (bEnded) s_.Compact();
}

void LcMonitorImpl::GiveUpOnPending_(const std::vector<std::int64_t>& pending_, std::int64_t waitedMS_,
                                     bool bRelMode_) {
    const std::string txt = FmtTxt(EFwTxtID::eLogMsg_LcMonitorImpl_TID_003, pending_.size());
    if (bRelMode_) vlogapi::LogUrgentWarning(txt, true);
    std::vector<std::shared_ptr<LcCeaseTLB>> late;
    std::vector<std::shared_ptr<AbsCoreTask>> missing;  // still without one
    {
        HostLock lk(mdd_);
        for (const auto uid : pending_) {
            if (const auto r = Find_(uid)) {
                // The cease part may have been made since the last scan. It is then only told to
                // update its state and does not join the lists of this call.
                if (auto c = r->lcCeaseTLB())
                    late.push_back(std::move(c));
                else if (auto t = std::dynamic_pointer_cast<AbsCoreTask>(r->_taskInstance()))
                    missing.push_back(std::move(t));
            }
        }
    }
    for (const auto& c : late) c->UpdateCeaseState(true);
    // A task that never got to its cease stages fails the life cycle.
    for (const auto& t : missing) {
        NotifyTaskLcFailure(t, EFwErrorCode::FE_00378,
                            FmtTxt(EFwTxtID::eLogMsg_LcWarden_TID_009, t->dtaskName().value_or("None"), waitedMS_));
        TaskMngrImpl::_NoteNamedLeftRunning(t);
    }
}

LcCeaseTLBLists LcMonitorImpl::_GetCeaseTLBLists(ELcCeaseTLBState cstate_, bool bRSorted_) {
    if (!isValid()) return {};
    constexpr std::int64_t kStep = _GetPerSingleStepWaitTimespanMS();
    // Whole steps only: a total of 1050 ms in steps of 100 ms would give 10.
    constexpr std::int64_t kMaxSteps = _GetPerShutdownPhaseTotalWaitTimespanMS() / kStep;
    const bool bRelMode = vlogapi::IsReleaseModeEnabled();
    const bool bByMR = _isCsdsManagedByMR();

    CeaseScan_ scan;
    bool bRunning = true;
    // The holders are cleared on every way out: a stage waits on while any are named.
    struct ClearHolders {
        LcMonitorImpl& m;
        ~ClearHolders() {
            HostLock lk(m.mdd_);
            m.holders_.clear();
        }
    } clearHolders{*this};
    // The limit is measured by the clock and not by passes, because a wake-up can end a pass
    // early: with steps of 50 ms, 120 ms gone counts as 2 steps after however many passes.
    const auto t0 = std::chrono::steady_clock::now();
    for (std::int64_t step = 0;; ++step) {
        // Read before the scan, so that a change during the scan already differs from seen and is
        // not missed by the wait at the end of the pass.
        const std::uint64_t seen = LcCeaseTLB::_LcChanges().count();
        bRunning = _isCsdsRunning();
        if (!bRunning) break;
        ScanCeaseTable_(scan, cstate_);
        // A task whose thread ended makes no cease part any more.
        DropEndedPending_(scan);
        if (scan.pending.empty()) break;
        // Steps waited: those of the test's pause, else the time waited
        // counted in steps (a step may end early).
        const std::int64_t stepsWaited =
            PauseHook().isInstalled()
                ? step
                : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count() /
                      kStep;
        if (stepsWaited >= kMaxSteps) {
            // Giving up ends only the waiting; the lists are still built from the UIDs gathered so
            // far.
            GiveUpOnPending_(scan.pending, kMaxSteps * kStep, bRelMode);
            break;
        }
        if (bByMR) {
            const auto mt = _mainTLB();
            // Keeps the counter returned by _GetAliveCounter moving, so that a long wait here does
            // not look like a standstill.
            if (const auto c = mt ? mt->lcCeaseTLB() : nullptr) (void)c->IncrementCeaseAliveCounter();
        }
        // A step ends early when a task gets its cease record or the
        // shut-down state changes.
        if (!PauseHook().Run(step, kStep))
            (void)LcCeaseTLB::_LcChanges().AwaitChange(seen, std::chrono::milliseconds(kStep));
    }
    // Declared after clearHolders and therefore released before its destructor runs, which takes
    // mdd_ itself.
    HostLock lk(mdd_);
    holders_.clear();
    // If the shut-down is not running, the UIDs gathered so far are discarded and both lists are
    // none.
    if (!bRunning) return {};
    return {BuildList_(scan.fwl, bRSorted_), BuildList_(scan.xtl, bRSorted_)};
}

std::vector<std::string> LcMonitorImpl::_ceaseListHolders() const {
    std::vector<std::string> res;
    HostLock lk(mdd_);
    for (const auto uid : holders_) {
        const auto r = Find_(uid);
        const auto st = r ? r->lcStaticTLB() : nullptr;
        const auto ti = st ? st->taskIdentity() : nullptr;
        const auto name = ti ? ti->dtaskName() : std::nullopt;
        // A holder without a name, or whose record has left the table, is shown by its UID, for
        // example "42".
        res.push_back(name.value_or(std::to_string(uid)));
    }
    return res;
}

bool LcMonitorImpl::_isCeaseListHeld() const {
    HostLock lk(mdd_);
    return !holders_.empty();
}

std::vector<std::shared_ptr<LcTLB>> LcMonitorImpl::_GetTLBs(bool bXTasks_) const {
    std::vector<std::shared_ptr<LcTLB>> res;
    if (!isValid()) return res;
    HostLock lk(mdd_);
    const auto take = [&](const std::shared_ptr<LcTLB>& r_) {
        if (!r_->isValid() || r_->isCleanedUp()) return;
        const auto st = r_->lcStaticTLB();
        // A record without a static part counts as not being an X-task.
        if ((st && st->isXTaskTLB()) == bXTasks_) res.push_back(r_);
    };
    // The framework's records are few among many tasks' records: they are
    // asked for on each pass of the warden.
    if (!bXTasks_) {
        // ft_ holds only records entered with bUTask_ false, so one entered with true is not
        // returned here even if it is no X-task.
        for (const auto& r : ft_) take(r);
        return res;
    }
    for (const auto& [uid, r] : tt_) {
        (void)uid;
        take(r);
    }
    return res;
}

// ---------------------------------------------------------------------------
// Text and clean-up

std::optional<std::string> LcMonitorImpl::_ToString() const { return std::string(CommonDefines::_STR_EMPTY); }

void LcMonitorImpl::_CleanUpByOwnerRequest() {
    if (!isValid()) return;
    // Withdraw the class handles first, so that no task thread reaches this
    // monitor through them any more; late calls then answer none.
    if (MonSlot().Get().get() == this) {
        (void)MonSlot().ResetIf(this);
        // Done only by the monitor that is in the slot: one replaced by a later Create() must not
        // take away its successor's handles.
        LcCeaseTLB::_SetLcMonitorImpl(nullptr);
        LcDynamicTLB::_SetLcMonitorImpl(nullptr);
        LcDummyDynamicTLB::_CleanUpDummyTLB();
    }
    csm_->bEnabled.store(false, std::memory_order_release);
    // Cleared before the mutexes are taken, so that a method which gets its lock later and checks
    // again, such as _CreateTLB, adds nothing to the emptied table.
    bValid_.store(false);
    std::shared_ptr<HCLZ> rs;
    std::shared_ptr<LcXStatusHistory> xh;
    {
        HostLock lk(ma_);
        m_ = F::ebfIdle;
        // Wakes the waiters so that they need not sleep out their span.
        Changed_();
        bM_ = false;
        cph_.reset();
        // Moved into locals so that these references are dropped at the end of the function, after
        // ma_ is released.
        rs = std::move(rs_);
        xh = std::move(xh_);
    }
    Table_ tt;
    {
        HostLock lk(mdd_);
        gc_.CleanUp();
        // The table is emptied in one step under the lock, while the records' own clean-up follows
        // below without it.
        tt.swap(tt_);
        ti_.clear();
        ft_.clear();
        mt_.reset();
        // An update still reads them outside the data mutex: it cleans them up.
        if (nUpd_ > 0) late_.splice(late_.end(), tt);
    }
    // There is nothing left to do here if the records were moved to late_.
    for (const auto& [uid, r] : tt) {
        if (r->isValid()) r->CleanUp();
    }
}

}  // namespace trte
