#pragma once

// Base of the subsystem deputies: identity, highest scope and state of one
// deputy, and the mapping of a life-cycle scope step to one injection
// command handed to the deputy's hook. No lock: called on the life-cycle
// thread only, one step at a time.

#include <cstdint>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class FwSSysConfigBase;

class LcSubSysDeputy : public ProtAbsSlotsObject {
public:
    enum class ELcSubSysDeputyState : std::int8_t {
        eSSysDFailed = -1,
        eIdle = 0,
        eInjected = 1,
        eReInjected = 2,
        eDeInjected = 3,
    };

    // A subsystem ID or highest scope that is no member (or eIdle as highest
    // scope) is reported (VFE_00405 / VFE_00406) and leaves the deputy unusable.
    LcSubSysDeputy(CtorKey key_, std::optional<std::int64_t> ppass_, ESubSysID eSSysID_, ELcScope highestScope_);

    // Life-cycle thread. False for an unusable deputy or a scope that is no
    // member (VFE_00407); true for a step that concerns the deputy not at
    // all; else the hook's answer, after which the state moves.
    bool ProcLcScopeUpdateRequest(ELcScope tgtScope_, ELcScope srcScope_, FwSSysConfigBase* subsysCfg_,
                                  bool bForceReinject_ = false, bool bFinalize_ = false);

    // The command a step maps to (eDontCare: the step does not concern the deputy).
    [[nodiscard]] EDepInjCmd MapScopeStep(ELcScope tgtScope_, ELcScope srcScope_, bool bForceReinject_,
                                          bool bFinalize_) const;

    std::optional<ESubSysID> deputyID() const { return sid_; }
    std::optional<ELcScope> highestScope() const { return hs_; }
    std::optional<ELcSubSysDeputyState> _deputyState() const { return st_; }
    bool isDeputyIdle() const { return st_ == ELcSubSysDeputyState::eIdle; }
    bool isDeputyFailed() const { return st_ == ELcSubSysDeputyState::eSSysDFailed; }

protected:
    // What the command means for the deputy's subsystem; true when done.
    virtual bool _ProcDeputyCmd(ELcScope tgtScope_, EDepInjCmd dinjCmd_, FwSSysConfigBase* subsysCfg_);
    void _SetInjected() { st_ = ELcSubSysDeputyState::eInjected; }
    void _SetReInjected() { st_ = ELcSubSysDeputyState::eReInjected; }
    void _SetDeInjected() { st_ = ELcSubSysDeputyState::eDeInjected; }
    void _SetFailed() { st_ = ELcSubSysDeputyState::eSSysDFailed; }
    // Derived hooks call this one last.
    void _CleanUpByOwnerRequest() override;
    std::optional<std::string> _ToString() const override { return std::string(); }

private:
    std::optional<ESubSysID> sid_;
    std::optional<ELcSubSysDeputyState> st_;
    std::optional<ELcScope> hs_;
};

template <>
struct FwEnumTraits<LcSubSysDeputy::ELcSubSysDeputyState> {
    using E = LcSubSysDeputy::ELcSubSysDeputyState;
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(E, eSSysDFailed), TRTE_FWENUM_MEMBER(E, eIdle),       TRTE_FWENUM_MEMBER(E, eInjected),
        TRTE_FWENUM_MEMBER(E, eReInjected),  TRTE_FWENUM_MEMBER(E, eDeInjected),
    };
};
static_assert(fwenum::HasUniqueValues<LcSubSysDeputy::ELcSubSysDeputyState>());

}  // namespace trte
