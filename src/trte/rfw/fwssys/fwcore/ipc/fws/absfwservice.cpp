#include "trte/rfw/fwssys/fwcore/ipc/fws/absfwservice.hpp"

#include <mutex>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {

namespace {

void Fatal(EFwErrorCode c_) { vlogapi::LogOEC(true, c_); }

bool IsFwsMember(std::optional<EFwsID> s_) { return s_ && fwenum::IsMember<EFwsID>(fwenum::ToInt(*s_)); }

// The published table; replaced whole.
struct TableHolder {
    HostMutex m;
    std::shared_ptr<const std::vector<std::shared_ptr<AbsFwService::CFwsEntry>>> t TRTE_GUARDED_BY(m);
};
TableHolder& Holder() {
    static auto& h = *new TableHolder();  // never destroyed: tasks may outlast static clean-up
    return h;
}

}  // namespace

FwsLock::FwsLock(std::shared_ptr<Mutex> mtx_, bool bWait_)
    : m_(std::move(mtx_)), ok_(m_ && (bWait_ ? m_->Take() : m_->TakeNowait())) {}

FwsLock::~FwsLock() {
    if (ok_) (void)m_->Give();
}

// ---------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------

std::optional<EFwsID> AbsFwService::CFwsEntry::fwsID() const {
    HostLock lk(m_);
    return sid_;
}

std::shared_ptr<AbsFwService> AbsFwService::CFwsEntry::fwsInst() const {
    HostLock lk(m_);
    return i_;
}

void AbsFwService::CFwsEntry::SetInst(std::shared_ptr<AbsFwService> inst_) {
    {
        HostLock lk(m_);
        i_.swap(inst_);
    }
    // The old reference is dropped here, outside the lock.
}

bool AbsFwService::CFwsEntry::SetInstIfEmpty(std::shared_ptr<AbsFwService> inst_) {
    HostLock lk(m_);
    if (i_) return false;
    i_ = std::move(inst_);
    return true;
}

void AbsFwService::CFwsEntry::CleanUp() {
    std::shared_ptr<AbsFwService> old;
    {
        HostLock lk(m_);
        old.swap(i_);
        sid_.reset();
    }
}

// ---------------------------------------------------------------------------
// Table
// ---------------------------------------------------------------------------

std::shared_ptr<const AbsFwService::CFwsTable::Table_> AbsFwService::CFwsTable::Get_() {
    auto& h = Holder();
    HostLock lk(h.m);
    return h.t;
}

std::shared_ptr<AbsFwService::CFwsEntry> AbsFwService::CFwsTable::Find_(const Table_& t_, EFwsID fwSID_) {
    for (const auto& e : t_) {
        if (e->fwsID() == fwSID_) return e;
    }
    return nullptr;
}

bool AbsFwService::CFwsTable::IsValidRequest_(std::optional<EFwsID> fwSID_, std::optional<bool> bWarnOnly_) {
    if (!IsFwsMember(fwSID_)) {
        Fatal(EFwErrorCode::VFE_00155);
        return false;
    }
    const auto t = Get_();
    if (!t) return false;
    if (Find_(*t, *fwSID_)) return true;
    if (bWarnOnly_ && !*bWarnOnly_) Fatal(EFwErrorCode::VFE_00156);
    return false;
}

bool AbsFwService::CFwsTable::_IsDefinedFws(std::optional<EFwsID> fwSID_, bool bWarn_) {
    return IsValidRequest_(fwSID_, bWarn_ ? std::optional<bool>(true) : std::nullopt);
}

bool AbsFwService::CFwsTable::_IsActiveFws(std::optional<EFwsID> fwSID_) {
    return _IsDefinedFws(fwSID_, true) && _GetFwsInstance(fwSID_) != nullptr;
}

std::int64_t AbsFwService::CFwsTable::_GetSize(bool bActiveOnly) {
    const auto t = Get_();
    if (!t) return 0;
    if (!bActiveOnly) return static_cast<std::int64_t>(t->size());
    std::int64_t n = 0;
    for (const auto& e : *t) {
        if (e->fwsInst()) ++n;
    }
    return n;
}

std::vector<std::shared_ptr<AbsFwService>> AbsFwService::CFwsTable::_HMDivCC() {
    std::vector<std::shared_ptr<AbsFwService>> res;
    const auto t = Get_();
    if (!t) return res;
    for (const auto& e : *t) res.push_back(e->fwsInst());
    return res;
}

void AbsFwService::CFwsTable::_SetFwsInst(std::optional<EFwsID> fwSID_, const std::shared_ptr<AbsFwService>& fwc_) {
    if (!IsValidRequest_(fwSID_)) return;
    if (isSvcDisp(*fwSID_) && fwsubsysshare::IsSubsysMsgDisabled()) {
        Fatal(EFwErrorCode::VFE_00957);
        return;
    }
    if (isFwsPMgr(*fwSID_) && fwsubsysshare::IsSubsysMPDisabled()) {
        Fatal(EFwErrorCode::VFE_00958);
        return;
    }
    const auto t = Get_();
    auto e = t ? Find_(*t, *fwSID_) : nullptr;
    if (!e) return;
    if (!fwc_) {
        e->SetInst(nullptr);
    } else if (!e->SetInstIfEmpty(fwc_)) {
        Fatal(EFwErrorCode::VFE_00152);
    }
}

std::shared_ptr<AbsFwService> AbsFwService::CFwsTable::_GetFwsInstance(std::optional<EFwsID> fwSID_) {
    if (!IsValidRequest_(fwSID_)) return nullptr;
    const auto t = Get_();
    auto e = t ? Find_(*t, *fwSID_) : nullptr;
    return e ? e->fwsInst() : nullptr;
}

void AbsFwService::CFwsTable::_CleanUpTable() {
    std::shared_ptr<const Table_> t;
    {
        auto& h = Holder();
        HostLock lk(h.m);
        t.swap(h.t);
    }
    if (!t) return;
    for (const auto& e : *t) e->CleanUp();
}

void AbsFwService::CFwsTable::_InitTable(std::optional<std::vector<EFwsID>> lstFwcIDs_) {
    if (Get_()) return;
    std::vector<EFwsID> ids;
    if (lstFwcIDs_) {
        ids = std::move(*lstFwcIDs_);
    } else {
        for (EFwsID s : fwenum::Values<EFwsID>()) ids.push_back(s);
    }
    auto t = std::make_shared<Table_>();
    for (EFwsID s : ids) {
        if (!IsFwsMember(s)) {
            Fatal(EFwErrorCode::VFE_00153);
            break;
        }
        auto e = std::make_shared<CFwsEntry>(s);
        bool bReplaced = false;
        for (auto& old : *t) {
            if (old->fwsID() == s) {
                old = e;
                bReplaced = true;
            }
        }
        if (!bReplaced) t->push_back(std::move(e));
    }
    auto& h = Holder();
    HostLock lk(h.m);
    // A table published meanwhile by another thread stays.
    if (!h.t) h.t = std::move(t);
}

// ---------------------------------------------------------------------------
// State marker
// ---------------------------------------------------------------------------

AbsFwService::HCDRS::HCDRS(std::shared_ptr<Mutex> mm_) {
    HostLock lk(pm_);
    md_ = std::move(mm_);
    bMd_.store(md_ != nullptr, std::memory_order_release);
}

std::shared_ptr<Mutex> AbsFwService::HCDRS::Md_() const {
    HostLock lk(pm_);
    return md_;
}

bool AbsFwService::HCDRS::hpDrsAA() const {
    // The value of one moment, as a read under *md_ would see it.
    if (!bMd_.load(std::memory_order_acquire)) return false;
    return c_.load() != -1;
}

bool AbsFwService::HCDRS::hpDrsAB() const {
    const auto md = Md_();
    if (!md) return true;
    std::lock_guard<Mutex> lk(*md);
    return c_.load() < -1;
}

bool AbsFwService::HCDRS::hpDrsAC() const {
    const auto md = Md_();
    if (!md) return false;
    std::lock_guard<Mutex> lk(*md);
    return c_.load() == 0;
}

void AbsFwService::HCDRS::_HMDrsBA() {
    const auto md = Md_();
    if (!md) return;
    std::lock_guard<Mutex> lk(*md);
    const std::int64_t c = c_.load();
    c_.store(c < -1 ? c - 1 : c + 1);
}

void AbsFwService::HCDRS::_HMDrsBB(bool bExpired_) {
    const auto md = Md_();
    if (!md) return;
    std::lock_guard<Mutex> lk(*md);
    const std::int64_t c = c_.load();
    if (bExpired_) {
        if (c > -1) c_.store(-2);
    } else if (c == -1) {
        c_.store(0);
    }
}

void AbsFwService::HCDRS::_CleanUp() {
    std::shared_ptr<Mutex> old;
    c_.store(-2);
    {
        HostLock lk(pm_);
        old.swap(md_);
        bMd_.store(false, std::memory_order_release);
    }
}

// ---------------------------------------------------------------------------
// Service base
// ---------------------------------------------------------------------------

bool AbsFwService::IsRefusedType_(ERblType t_) {
    // A framework runnable type without service ID is refused like any other.
    return !fwenum::IsMember<ERblType>(fwenum::ToInt(t_)) || !isFwRunnable(t_) || !toFwcID(t_).has_value();
}

RunnableArgs AbsFwService::ToRunnableArgs_(const FwServiceArgs& args_) {
    RunnableArgs ra{.rblType_ = args_.rblType_,
                    .utaskConn_ = nullptr,
                    .rblXM_ = args_.rblXM_,
                    .runLogAlert_ = args_.runLogAlert_,
                    .txCard_ = args_.txCard_};
    if (args_.bSkip_) {
        ra.doSkipSetup_ = true;
    } else if (IsRefusedType_(args_.rblType_)) {
        Fatal(EFwErrorCode::VFE_00158);
        ra.doSkipSetup_ = true;
    }
    return ra;
}

AbsFwService::AbsFwService(const FwServiceArgs& args_)
    : AbsRunnable(ToRunnableArgs_(args_)),
      bRefused_(args_.bSkip_ || IsRefusedType_(args_.rblType_)),
      nActiveBefore_(CFwsTable::_GetSize(true)) {}

AbsFwService::~AbsFwService() = default;

bool AbsFwService::SetUpFwService_() {
    if (bRefused_) {
        CleanUp();
        return false;
    }
    const auto rt = _rblType();
    if (!rt) {
        Fatal(EFwErrorCode::VFE_00159);
        CleanUp();
        return false;
    }
    const EFwsID sid = *toFwcID(*rt);
    auto self = std::static_pointer_cast<AbsFwService>(shared_from_this());
    CFwsTable::_SetFwsInst(sid, self);
    if (CFwsTable::_GetFwsInstance(sid) != self || CFwsTable::_GetSize(true) != nActiveBefore_ + 1) {
        Fatal(EFwErrorCode::VFE_00160);
        CleanUp();
        return false;
    }
    auto ssm = std::make_shared<HCDRS>(_GetDataMutex());
    HostLock lk(fm_);
    ssm_ = std::move(ssm);
    vssm_.store(ssm_.get(), std::memory_order_release);
    sid_ = sid;
    return true;
}

void AbsFwService::ReportRefusal_(EFwErrorCode c_) { Fatal(c_); }

std::shared_ptr<CoreTaskProfile> AbsFwService::CreateSgltnProfile_(const std::shared_ptr<AbsFwService>& s_,
                                                                   EFwErrorCode prfCode_) {
    const AbsFwProfile::AttrTable attrs{
        {CoreTaskProfile::_ATTR_KEY_RUNNABLE(), CoreTaskPrfRunnablePtr(s_)},
        {CoreTaskProfile::_ATTR_KEY_TASK_RIGHTS(), CoreTaskRightDefaultMask()},
    };
    auto prf = CoreTaskProfile::CreateProfile({.tpAttrs_ = &attrs});
    if (prf && prf->isValid()) return prf;
    Fatal(prfCode_);
    if (prf) prf->CleanUp();
    s_->CleanUp();
    return nullptr;
}

bool AbsFwService::IsDefinedFws(std::optional<EFwsID> fwSID_, bool bWarn_) {
    return CFwsTable::_IsDefinedFws(fwSID_, bWarn_);
}

bool AbsFwService::IsActiveFws(std::optional<EFwsID> fwSID_) { return CFwsTable::_IsActiveFws(fwSID_); }

std::int64_t AbsFwService::GetDefinedFwsNum() { return CFwsTable::_GetSize(false); }

std::shared_ptr<AbsFwService> AbsFwService::_GetFwsInstance(std::optional<EFwsID> fwSID_) {
    return CFwsTable::_GetFwsInstance(fwSID_);
}

std::optional<std::vector<std::string>> AbsFwService::_GetMCApiMNL() {
    std::vector<std::string> res;
    if (auto r = AbsRunnable::_GetMCApiMNL()) res.insert(res.end(), r->begin(), r->end());
    return res;
}

void AbsFwService::_HMDrsBB(bool bExpired_) {
    for (const auto& s : CFwsTable::_HMDivCC()) {
        if (!s) continue;
        if (auto m = s->_fwSSM()) m->_HMDrsBB(bExpired_);
    }
}

std::shared_ptr<AbsFwService> AbsFwService::_ClsDepInjection(EDepInjCmd dinjCmd_, std::optional<EFwsID> fwSID_,
                                                             std::optional<std::vector<EFwsID>> lstFwcIDs_) {
    if (dinjCmd_.isDeInject()) {
        CFwsTable::_CleanUpTable();
        return nullptr;
    }
    if (fwSID_) return _GetFwsInstance(fwSID_);
    if (lstFwcIDs_) CFwsTable::_InitTable(std::move(lstFwcIDs_));
    return nullptr;
}

std::optional<EFwsID> AbsFwService::_fwSID() const {
    HostLock lk(fm_);
    return sid_;
}

std::shared_ptr<AbsFwService::HCDRS> AbsFwService::_fwSSM() const {
    HostLock lk(fm_);
    return ssm_;
}

bool AbsFwService::_isFwSSMEngaged() const {
    // Set once and never released while the service lives; hpDrsAA() reads atomics only.
    const HCDRS* const ssm = vssm_.load(std::memory_order_acquire);
    return ssm != nullptr && ssm->hpDrsAA();
}

std::optional<std::string> AbsFwService::_SvcToString(bool bVerbose_, const std::optional<std::string>& annex_) const {
    if (_isInvalid()) return std::nullopt;
    auto s = AbsRunnable::_ToString(!bVerbose_);
    if (s && annex_) *s += *annex_;
    return s;
}

void AbsFwService::_CleanUp() {
    if (!_rblType()) return;
    std::shared_ptr<HCDRS> ssm;
    std::optional<EFwsID> sid;
    {
        HostLock lk(fm_);
        ssm = ssm_;
        sid.swap(sid_);
    }
    if (ssm) ssm->_CleanUp();
    // Without stored ID (registration not confirmed) the table reports the
    // missing ID and keeps whatever another object registered.
    CFwsTable::_SetFwsInst(sid, nullptr);
    AbsRunnable::_CleanUp();
}

}  // namespace trte
