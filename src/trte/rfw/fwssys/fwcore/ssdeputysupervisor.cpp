/*
 * Registers at most one supervisor at a time, builds its logging and IPC deputies and walks them
 * through one scope step per call. The two scopes of a step become a transition key, the key
 * selects the visiting list, and each visited deputy gets its own record from the configuration
 * supervisor. Construction either completes or ends in Release_, which also serves the owner's
 * clean-up request.
 */
#include "trte/rfw/fwssys/fwcore/ssdeputysupervisor.hpp"

#include "trte/rfw/fwssys/fwcore/config/fwsubsyscfg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ssdeputyipc.hpp"
#include "trte/rfw/fwssys/fwcore/logging/ssdeputylogging.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {

namespace {
constexpr int kKeyBase = 11000;
}  // namespace

SSDeputySupervisor::SSDeputySupervisor(CtorKey key_, std::optional<std::int64_t> ppass_,
                                       std::shared_ptr<SSConfigSupervisor> ssysCfgSupv_)
    : LcSubSysDeputy(key_, ppass_, ESubSysID::eSupervisor, ELcScope::eFullIPC) {
    if (!deputyID()) {
        Release_();
        return;
    }
    const SSDeputySupervisor* none = nullptr;
    // The exchange registers this object only while the slot is empty. On failure it overwrites
    // none, not the slot, so the Release_ below leaves the other supervisor registered.
    if (!sgltn_.compare_exchange_strong(none, this)) {
        Release_();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00001);
        return;
    }
    if (!ssysCfgSupv_) {
        Release_();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00002);
        return;
    }
    if (!CreateDeputies_()) {
        Release_();
        return;
    }
    // Stored last: SwitchLcScope refuses every step while s_ is null.
    s_ = std::move(ssysCfgSupv_);
}

bool SSDeputySupervisor::CreateDeputies_() {
    const auto pp = _myPPass();
    for (auto v : fwenum::Values<ESubSysID::Enum>()) {
        const ESubSysID id(v);
        if (id._isTLSubsystem() || !id._isCoreMember() || id._isSupervisor()) continue;
        std::shared_ptr<LcSubSysDeputy> d;
        if (id._isLogging())
            d = ProtAbsSlotsObject::Create<SSDeputyLogging>(pp);
        else if (id._isIPC())
            d = ProtAbsSlotsObject::Create<SSDeputyIPC>(pp);
        else
            break;
        // A deputy without ID never enters ad_, so Release_ would miss it; it is cleaned up here.
        // The break leaves the count short, which fails the check below.
        if (!d->deputyID()) {
            d->CleanUpByOwnerRequest(pp);
            break;
        }
        ad_[d->deputyID()->value()] = std::move(d);
    }
    // The supervisor is a core member itself but is not in ad_, hence the minus one.
    const bool ok = numSubsystems() == ESubSysID::_GetCoreMembersCount() - 1;
    if (!ok) vlogapi::LogOEC(true, EFwErrorCode::VFE_00006);
    return ok;
}

// The key takes the higher of the two scopes: the target going up, the source, negated, going
// down. Idle to FullIPC therefore gives the same key as SemiIPC to FullIPC, 11003, so callers must
// pass neighbouring scopes.
SSDeputySupervisor::ESingleScopeTransID SSDeputySupervisor::_TransitionOf(ELcScope t_, ELcScope s_) {
    int k = kKeyBase;
    if (t_ == s_)
        k = kKeyBase;
    else if (lcTransitionalOrder(t_) < lcTransitionalOrder(s_))
        k = -(kKeyBase + fwenum::ToInt(s_));
    else
        k = kKeyBase + fwenum::ToInt(t_);
    return static_cast<ESingleScopeTransID>(k);
}

std::vector<ESubSysID> SSDeputySupervisor::_SubsystemsOf(ESingleScopeTransID tr_) {
    using T = ESingleScopeTransID;
    constexpr ESubSysID L = ESubSysID::eLogging, I = ESubSysID::eIPC, S = ESubSysID::eSupervisor;
    switch (tr_) {
        case T::eIdle_2_PreIPC:
        case T::eReEnter: return {L, I, S};
        case T::ePreIPC_2_SemiIPC:
        case T::eSemiIPC_2_FullIPC:
        case T::eSemiIPC_2_PreIPC:
        case T::eFullIPC_2_SemiIPC: return {I, S};
        case T::ePreIPC_2_Idle: return {L, S};
    }
    return {};
}

bool SSDeputySupervisor::_HasInstance() { return sgltn_.load() != nullptr; }

int SSDeputySupervisor::numSubsystems() const { return deputyID() ? static_cast<int>(ad_.size()) : 0; }

std::shared_ptr<LcSubSysDeputy> SSDeputySupervisor::_GetDeputy(ESubSysID id_) const {
    auto it = ad_.find(id_.value());
    return it == ad_.end() ? nullptr : it->second;
}

bool SSDeputySupervisor::SwitchLcScope(ELcScope tgtScope_, ELcScope srcScope_, bool bForceReinject_,
                                       bool bFinalize_) {
    if (!deputyID() || !s_) return false;
    const auto tr = _TransitionOf(tgtScope_, srcScope_);
    const bool bDown = fwenum::ToInt(tr) < 0;
    for (ESubSysID id : _SubsystemsOf(tr)) {
        LcSubSysDeputy* d = id._isSupervisor() ? this : _GetDeputy(id).get();
        // A failed deputy still receives steps down, so what it armed is disarmed.
        if (d == nullptr || (d->isDeputyFailed() && !bDown)) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00003);
            return false;
        }
        std::shared_ptr<FwSSysConfigBase> rec = s_->GetSubSystemConfig(id);
        // The supervisor's own record is s_ itself; rec keeps a deputy's record alive until its
        // step has returned.
        FwSSysConfigBase* r = id._isSupervisor() ? static_cast<FwSSysConfigBase*>(s_.get()) : rec.get();
        if (r == nullptr) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00004);
            return false;
        }
        if (!d->ProcLcScopeUpdateRequest(tgtScope_, srcScope_, r, bForceReinject_, bFinalize_) ||
            d->isDeputyFailed()) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00005);
            return false;
        }
    }
    return true;
}

void SSDeputySupervisor::Release_() {
    // Only this very object's registration is dropped.
    const SSDeputySupervisor* me = this;
    sgltn_.compare_exchange_strong(me, nullptr);
    const auto pp = _myPPass();
    // Emptied before the clean-up calls, so a lookup during them finds no deputy and a second
    // Release_ has none left to clean.
    auto ad = std::move(ad_);
    ad_.clear();
    for (auto& [k, d] : ad)
        if (d) d->CleanUpByOwnerRequest(pp);
    s_.reset();
    LcSubSysDeputy::_CleanUpByOwnerRequest();
}

void SSDeputySupervisor::_CleanUpByOwnerRequest() { Release_(); }

}  // namespace trte
