#pragma once

// Deputy supervisor: the one registered owner of the logging and IPC
// deputies; carries each single life-cycle scope step to the deputies that
// take part, in their visiting order. Life-cycle thread only (construction,
// steps and clean-up); _HasInstance from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "trte/rfw/fwssys/fwcore/lc/lcsubsysdeputy.hpp"

namespace trte {

class SSConfigSupervisor;

class SSDeputySupervisor : public LcSubSysDeputy {
public:
    enum class ESingleScopeTransID : std::int16_t {
        ePreIPC_2_Idle = -11001,
        eSemiIPC_2_PreIPC = -11002,
        eFullIPC_2_SemiIPC = -11003,
        eReEnter = 11000,
        eIdle_2_PreIPC = 11001,
        ePreIPC_2_SemiIPC = 11002,
        eSemiIPC_2_FullIPC = 11003,
    };

    // Refused (no deputy ID, not registered) when a supervisor is registered
    // already (VFE_00001), the record is missing (VFE_00002) or a deputy
    // cannot be created (VFE_00006).
    SSDeputySupervisor(CtorKey key_, std::optional<std::int64_t> ppass_,
                       std::shared_ptr<SSConfigSupervisor> ssysCfgSupv_);

    // The transition of one step and the subsystems it visits, in order.
    [[nodiscard]] static ESingleScopeTransID _TransitionOf(ELcScope tgtScope_, ELcScope srcScope_);
    [[nodiscard]] static std::vector<ESubSysID> _SubsystemsOf(ESingleScopeTransID trans_);
    [[nodiscard]] static bool _HasInstance();

    [[nodiscard]] int numSubsystems() const;
    // False without deputy ID, at a deputy that is failed (on a step that is
    // not downwards, VFE_00003), without its record (VFE_00004) or whose step
    // fails (VFE_00005). Nothing is undone.
    bool SwitchLcScope(ELcScope tgtScope_, ELcScope srcScope_, bool bForceReinject_ = false, bool bFinalize_ = false);
    // The deputy of a subsystem, null when there is none.
    [[nodiscard]] std::shared_ptr<LcSubSysDeputy> _GetDeputy(ESubSysID eSSysID_) const;

protected:
    void _CleanUpByOwnerRequest() override;

private:
    bool CreateDeputies_();
    void Release_();

    std::map<std::int16_t, std::shared_ptr<LcSubSysDeputy>> ad_;
    std::shared_ptr<SSConfigSupervisor> s_;
    inline static std::atomic<const SSDeputySupervisor*> sgltn_{nullptr};
};

template <>
struct FwEnumTraits<SSDeputySupervisor::ESingleScopeTransID> {
    using E = SSDeputySupervisor::ESingleScopeTransID;
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(E, ePreIPC_2_Idle),     TRTE_FWENUM_MEMBER(E, eSemiIPC_2_PreIPC),
        TRTE_FWENUM_MEMBER(E, eFullIPC_2_SemiIPC), TRTE_FWENUM_MEMBER(E, eReEnter),
        TRTE_FWENUM_MEMBER(E, eIdle_2_PreIPC),     TRTE_FWENUM_MEMBER(E, ePreIPC_2_SemiIPC),
        TRTE_FWENUM_MEMBER(E, eSemiIPC_2_FullIPC),
    };
};
static_assert(fwenum::HasUniqueValues<SSDeputySupervisor::ESingleScopeTransID>());

}  // namespace trte
