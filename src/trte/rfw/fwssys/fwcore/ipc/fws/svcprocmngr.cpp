/*
 * Keeps a table of child-process agents and drops, lists or detaches them according to the state
 * of each child. _AddProcess files an agent under a positive key, the run step removes entries
 * whose child has ended or detached, and the tear-down step takes the whole table and detaches
 * what is left. The run step and the joinable list both start from Snapshot_, which copies the
 * entries under the data mutex and reads their agents afterwards. The mutex handles have their own
 * leaf lock, so clean-up can withdraw them while other threads call in.
 */
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcprocmngr.hpp"

#include <algorithm>
#include <any>

#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

void Fatal(EFwErrorCode c_) { vlogapi::LogOEC(true, c_); }

}  // namespace

// ---------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------

SvcProcMngr::ProcEntry::ProcEntry(std::shared_ptr<IXProcessAgent> xpa_) {
    HostLock lk(m_);
    a_ = std::move(xpa_);
}

std::shared_ptr<IXProcessAgent> SvcProcMngr::ProcEntry::_xpAgent() const {
    HostLock lk(m_);
    return a_;
}

void SvcProcMngr::ProcEntry::_CleanUp() {
    // Declared outside the lock, so that if this is the last handle the agent is destroyed after
    // m_ has been released.
    std::shared_ptr<IXProcessAgent> old;
    {
        HostLock lk(m_);
        old.swap(a_);
    }
}

// ---------------------------------------------------------------------------
// Construction and clean-up
// ---------------------------------------------------------------------------

FwServiceArgs SvcProcMngr::Args_() {
    // The alert limit is scaled from seconds to nanoseconds in 64 bits: 3 becomes 3,000,000,000.
    return FwServiceArgs{
        .rblType_ = ERblType::eFwProcMgrRbl,
        .runLogAlert_ = std::make_shared<TimeAlert>(kRunLogAlertSec * 1'000'000'000),
        .txCard_ = std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = kFreqMS, .cceaseFreqMS_ = kCeaseMS}),
    };
}

SvcProcMngr::SvcProcMngr(CtorKey_ /*key_*/) : AbsFwService(Args_()) {
    HostLock lk(hm_);
    ma_ = Mutex::Create();
    md_ = Mutex::Create();
}

SvcProcMngr::~SvcProcMngr() = default;

FwsSgltnSlot<SvcProcMngr>& SvcProcMngr::_SgltnSlot() {
    static auto& s = *new FwsSgltnSlot<SvcProcMngr>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

std::shared_ptr<SvcProcMngr> SvcProcMngr::_GetInstance(bool bCreate_) {
    return _GetOrCreateSgltn(_SgltnSlot(), bCreate_, EFwErrorCode::VFE_00952, [] { return _CreateSvc<SvcProcMngr>(); });
}

void SvcProcMngr::_CleanUp() {
    (void)_SgltnSlot().Withdraw(this);
    std::shared_ptr<Mutex> ma, md;
    {
        // Both taken, so that no holder is left when they are released.
        FwsLock la(Ma_());
        FwsLock ld(Md_());
        // Ma_ and Md_ lock hm_ themselves, so it is taken here only after both have returned and
        // stays the innermost lock.
        HostLock lk(hm_);
        ma.swap(ma_);
        md.swap(md_);
    }
    if (md) md->CleanUp();
    if (ma) ma->CleanUp();
    AbsFwService::_CleanUp();
}

std::shared_ptr<Mutex> SvcProcMngr::Ma_() const {
    HostLock lk(hm_);
    return ma_;
}

std::shared_ptr<Mutex> SvcProcMngr::Md_() const {
    HostLock lk(hm_);
    return md_;
}

RblApiCallbacks SvcProcMngr::_GetApiCallbacks() const {
    // The callbacks keep a bare pointer, so they may run only while this object lives. The cast is
    // needed because this getter is const while the run and tear-down steps change the table.
    auto* self = const_cast<SvcProcMngr*>(this);
    RblApiCallbacks c;
    c.runExecutable = [self](std::vector<std::any>&) -> std::any { return self->_RunExecutable(); };
    c.tearDownRunnable = [self](std::vector<std::any>&) -> std::any { return self->_TearDownExecutable(); };
    return c;
}

std::optional<std::string> SvcProcMngr::_ToString() const {
    if (_isInvalid()) return std::nullopt;
    const auto sid = _fwSID();
    std::size_t n = 0;
    {
        FwsLock ld(Md_());
        // Without the lock the text shows 0 entries instead of reading an unguarded table.
        if (ld.ok()) n = tbl_.size();
    }
    return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_005, sid ? std::string(compactName(*sid)) : std::string("None"), n);
}

// ---------------------------------------------------------------------------
// Supervision
// ---------------------------------------------------------------------------

bool SvcProcMngr::_AddProcess(const std::shared_ptr<IXProcConn>& xprocConn_, std::int64_t puid_) {
    if (!isRunning()) return false;
    if (_isFwSSMEngaged()) return false;
    const std::string txt = Txt(EFwTxtID::eLogMsg_SvcProcMngr_TID_001);
    // An unknown answer counts as no failure here and as no shut-down below, whereas an unknown
    // delegate mode counts as not normal and refuses the child.
    if (_PcHasLcAnyFailureState().value_or(false)) {
        logapi::LogErrorEC(EFwErrorCode::UE_00237, txt);
        return false;
    }
    if (_PcIsLcMonShutdownEnabled().value_or(false)) {
        logapi::LogErrorEC(EFwErrorCode::UE_00238, txt);
        return false;
    }
    if (!_PcIsLcDelegateModeNormal().value_or(false)) return false;
    // The arguments are judged last, so a bad connection handed in during a shut-down is reported
    // as UE_00238 and not as VFE_00962.
    if (!xprocConn_ || !xprocConn_->_xprocessAgent() || puid_ >= 0) {
        Fatal(EFwErrorCode::VFE_00962);
        return false;
    }
    const auto dg = _PcGetLcDelegate();
    FwsLock la(Ma_());
    FwsLock ld(Md_());
    if (!la.ok() || !ld.ok()) return false;
    if (auto* dc = dynamic_cast<LcDelegateClient*>(xprocConn_.get())) dc->_PcSetLcDelegate(dg);
    xprocConn_->_ConfirmPUID();
    auto e = std::make_shared<ProcEntry>(xprocConn_->_xprocessAgent());
    // puid_ is negative at this point, so keys are positive: -7 is filed under 7.
    const std::int64_t key = -puid_;
    auto it = std::find_if(tbl_.begin(), tbl_.end(), [key](const auto& kv_) { return kv_.first == key; });
    if (it != tbl_.end()) {
        // The slot keeps its place in table order. Cleaning the old entry only makes it forget its
        // agent; no detach is requested.
        it->second->CleanUp();
        it->second = std::move(e);
    } else {
        tbl_.emplace_back(key, std::move(e));
    }
    return true;
}

std::optional<std::vector<SvcProcMngr::Snap_>> SvcProcMngr::Snapshot_() const {
    std::vector<Snap_> res;
    {
        FwsLock ld(Md_());
        if (!ld.ok()) return std::nullopt;
        for (const auto& [k, e] : tbl_) res.push_back(Snap_{k, e, nullptr});
    }
    // An entry cleaned up since the copy yields a null agent, which IsRemovable_ accepts and
    // IsJoinable_ rejects.
    for (auto& s : res) s.a = s.e->_xpAgent();
    return res;
}

bool SvcProcMngr::IsRemovable_(const Snap_& s_) {
    if (!s_.a) return true;
    return !s_.a->_isAttachedToFW() || s_.a->_isTerminated();
}

// Not the plain opposite of IsRemovable_: a child that is attached but not yet started is neither,
// so it stays in the table without being listed.
bool SvcProcMngr::IsJoinable_(const Snap_& s_) {
    if (!s_.a || !s_.a->_isAttachedToFW() || s_.a->_isTerminated()) return false;
    return s_.a->_isStarted();
}

bool SvcProcMngr::_RunExecutable() {
    if (auto m = _fwSSM(); m && m->hpDrsAA()) {
        if (m->hpDrsAB()) return false;
        m->_HMDrsBA();
    }
    if (auto snap = Snapshot_()) {
        std::vector<std::shared_ptr<ProcEntry>> gone;
        for (const auto& s : *snap) {
            if (IsRemovable_(s)) gone.push_back(s.e);
        }
        if (!gone.empty()) {
            // Collects the removed entries so that they are cleaned up after the data mutex is
            // released.
            std::vector<std::shared_ptr<ProcEntry>> dropped;
            {
                FwsLock ld(Md_());
                if (ld.ok()) {
                    // Only the entries seen: one replaced meanwhile stays.
                    auto keep = std::stable_partition(tbl_.begin(), tbl_.end(), [&gone](const auto& kv_) {
                        // Compared by entry, not by key. gone still owns the old entries, so a
                        // replacement under the same key has a different address and cannot be
                        // mistaken for one of them.
                        return std::find(gone.begin(), gone.end(), kv_.second) == gone.end();
                    });
                    for (auto i = keep; i != tbl_.end(); ++i) dropped.push_back(i->second);
                    tbl_.erase(keep, tbl_.end());
                }
            }
            for (const auto& e : dropped) e->CleanUp();
        }
    }
    return isRunning();
}

std::optional<std::vector<std::shared_ptr<IXProcessAgent>>> SvcProcMngr::_GetJoinableList(
    const std::optional<std::vector<std::int64_t>>& lstPIDs_) {
    // No value means that no list can be given at present; an empty list means that no child
    // qualifies.
    if (!isRunning() || _PcHasLcAnyFailureState().value_or(false) || _PcIsLcMonShutdownEnabled().value_or(false)) {
        return std::nullopt;
    }
    auto snap = Snapshot_();
    if (!snap) return std::nullopt;
    std::vector<std::shared_ptr<IXProcessAgent>> res;
    for (const auto& s : *snap) {
        if (!IsJoinable_(s)) continue;
        const auto pid = s.a->_xprocessPID();
        if (!pid) continue;
        // With a filter of 10 and 12, children 10 and 11 yield only 10. A filter that is given but
        // empty matches nothing, unlike an absent one, which lets each known PID through.
        if (lstPIDs_ && std::find(lstPIDs_->begin(), lstPIDs_->end(), *pid) == lstPIDs_->end()) continue;
        res.push_back(s.a);
    }
    return res;
}

bool SvcProcMngr::_TearDownExecutable() {
    Table_ t;
    {
        FwsLock ld(Md_());
        // Swapping empties the table in one step, so the run step and the joinable list no longer
        // find entries that are being detached.
        if (ld.ok()) t.swap(tbl_);
    }
    // A detach may wait for its child; no service lock is held meanwhile.
    // The children share one bound, so the stop does not grow with their number.
    const auto until = std::chrono::steady_clock::now() + IXProcessAgent::kDetachWait;
    for (auto& [k, e] : t) {
        // Each agent gets the same end time, not a fresh duration: if the first uses half of
        // kDetachWait, the others share the remaining half.
        if (auto a = e->_xpAgent()) a->_DetachFromFW(until);
        e->CleanUp();
    }
    return isRunning();
}

std::vector<std::int64_t> SvcProcMngr::_tableKeys() const {
    std::vector<std::int64_t> res;
    FwsLock ld(Md_());
    // An empty result can therefore mean an empty table or a lock that was not obtained.
    if (!ld.ok()) return res;
    for (const auto& [k, e] : tbl_) res.push_back(k);
    return res;
}

}  // namespace trte
