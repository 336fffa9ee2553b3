#include "trte/rfw/fwssys/fwcore/lc/lcsubsysdeputy.hpp"

#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {

LcSubSysDeputy::LcSubSysDeputy(CtorKey key_, std::optional<std::int64_t> ppass_, ESubSysID eSSysID_,
                               ELcScope highestScope_)
    : ProtAbsSlotsObject(key_, ppass_) {
    if (!fwenum::IsMember<ESubSysID::Enum>(eSSysID_.value())) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00405);
        return;
    }
    if (!fwenum::IsMember<ELcScope>(fwenum::ToInt(highestScope_)) || highestScope_ == ELcScope::eIdle) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00406);
        return;
    }
    hs_ = highestScope_;
    st_ = ELcSubSysDeputyState::eIdle;
    sid_ = eSSysID_;
}

EDepInjCmd LcSubSysDeputy::MapScopeStep(ELcScope tgtScope_, ELcScope srcScope_, bool bForceReinject_,
                                        bool bFinalize_) const {
    const auto t = lcTransitionalOrder(tgtScope_);
    const auto s = lcTransitionalOrder(srcScope_);
    const auto h = hs_ ? lcTransitionalOrder(*hs_) : -1;
    if (t > h || tgtScope_ == srcScope_) {
        if (bForceReinject_) return EDepInjCmd::eReInject;
        if (tgtScope_ == srcScope_ && bFinalize_) return EDepInjCmd::eFinalize;
        return EDepInjCmd::eDontCare;
    }
    if (t > s) return EDepInjCmd::eInject;
    if (!isDeputyIdle()) return EDepInjCmd::eDeInject;
    return EDepInjCmd::eDontCare;
}

bool LcSubSysDeputy::ProcLcScopeUpdateRequest(ELcScope tgtScope_, ELcScope srcScope_, FwSSysConfigBase* subsysCfg_,
                                              bool bForceReinject_, bool bFinalize_) {
    if (!sid_) return false;
    if (!fwenum::IsMember<ELcScope>(fwenum::ToInt(tgtScope_)) ||
        !fwenum::IsMember<ELcScope>(fwenum::ToInt(srcScope_))) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00407);
        return false;
    }
    const EDepInjCmd cmd = MapScopeStep(tgtScope_, srcScope_, bForceReinject_, bFinalize_);
    if (cmd == EDepInjCmd::eDontCare) return true;
    const bool res = _ProcDeputyCmd(tgtScope_, cmd, subsysCfg_);
    if (!res) {
        _SetFailed();
    } else if (cmd.isInject()) {
        _SetInjected();
    } else if (cmd.isReInject()) {
        _SetReInjected();
    } else if (cmd.isDeInject()) {
        _SetDeInjected();
    }
    return res;
}

bool LcSubSysDeputy::_ProcDeputyCmd(ELcScope, EDepInjCmd, FwSSysConfigBase*) { return true; }

void LcSubSysDeputy::_CleanUpByOwnerRequest() {
    hs_.reset();
    st_.reset();
    sid_.reset();
}

}  // namespace trte
