#pragma once

// Task tables of the life-cycle monitor: the cease states a task passes under
// coordinated shut-down and the mask of cease gates opened for it. Any
// thread: values only, no state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

// Cease state of a task. The normal path (eRFTPrepareCeasing to eDeceased)
// has consecutive values: the next state is the value plus one.
enum class ELcCeaseTLBState : std::int32_t {
    eNone = 0,
    eEndingCease = 85490,
    eRFTPrepareCeasing = 85491,
    eEnterCeasing = 85492,
    ePreShutdownPhase = 85493,
    eShutdownPhase = 85494,
    eDeceased = 85495,
};

template <>
struct FwEnumTraits<ELcCeaseTLBState> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, eNone),
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, eEndingCease),
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, eRFTPrepareCeasing),
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, eEnterCeasing),
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, ePreShutdownPhase),
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, eShutdownPhase),
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, eDeceased),
    };
};
static_assert(fwenum::HasUniqueValues<ELcCeaseTLBState>());

constexpr bool _isNone(ELcCeaseTLBState s_) noexcept { return s_ == ELcCeaseTLBState::eNone; }
constexpr bool _isPrepareCeasing(ELcCeaseTLBState s_) noexcept { return s_ == ELcCeaseTLBState::eRFTPrepareCeasing; }
constexpr bool _isEnterCeasing(ELcCeaseTLBState s_) noexcept { return s_ == ELcCeaseTLBState::eEnterCeasing; }
// Strictly between eEnterCeasing and eDeceased: the pre-shut-down and shut-down phases.
constexpr bool _isCeasing(ELcCeaseTLBState s_) noexcept {
    return static_cast<std::int32_t>(ELcCeaseTLBState::eEnterCeasing) < static_cast<std::int32_t>(s_) &&
           static_cast<std::int32_t>(s_) < static_cast<std::int32_t>(ELcCeaseTLBState::eDeceased);
}
constexpr bool _isDeceased(ELcCeaseTLBState s_) noexcept { return s_ == ELcCeaseTLBState::eDeceased; }
constexpr bool _isEndingCease(ELcCeaseTLBState s_) noexcept { return s_ == ELcCeaseTLBState::eEndingCease; }
// The member name without its first character ("Deceased"); a value that is
// no member gives the empty text.
std::string compactName(ELcCeaseTLBState s_);

// Cease gates opened for a task; a mask is any combination.
enum class ELcCeaseGateFlag : std::uint8_t {
    ebfNone = 0,
    ebfCeasingGate = 1,
    ebfPreShutdownGate = 2,
    ebfShutdownGate = 4,
};

template <>
struct FwEnumTraits<ELcCeaseGateFlag> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELcCeaseGateFlag, ebfNone),
        TRTE_FWENUM_MEMBER(ELcCeaseGateFlag, ebfCeasingGate),
        TRTE_FWENUM_MEMBER(ELcCeaseGateFlag, ebfPreShutdownGate),
        TRTE_FWENUM_MEMBER(ELcCeaseGateFlag, ebfShutdownGate),
    };
};
static_assert(fwenum::HasUniqueValues<ELcCeaseGateFlag>());

// The member name without its first three characters ("PreShutdownGate",
// "None"); a combination joins the names of its gates, lowest first, with '|'.
std::string compactName(ELcCeaseGateFlag f_);
// Equality with one member (a mask of several bits is none of them).
constexpr bool _isNone(ELcCeaseGateFlag f_) noexcept { return f_ == ELcCeaseGateFlag::ebfNone; }
constexpr bool _isCeasingGate(ELcCeaseGateFlag f_) noexcept { return f_ == ELcCeaseGateFlag::ebfCeasingGate; }
constexpr bool _isPreShutdownGate(ELcCeaseGateFlag f_) noexcept { return f_ == ELcCeaseGateFlag::ebfPreShutdownGate; }

// Bit tests and addition on a gate mask, through EBitMask.
namespace lcceasegate {
inline bool _IsCeasingGateSet(ELcCeaseGateFlag eLcCeaseGateBitMask_) {
    return EBitMask::IsEnumBitFlagSet(eLcCeaseGateBitMask_, ELcCeaseGateFlag::ebfCeasingGate);
}
inline bool _IsPreShutdownGateSet(ELcCeaseGateFlag eLcCeaseGateBitMask_) {
    return EBitMask::IsEnumBitFlagSet(eLcCeaseGateBitMask_, ELcCeaseGateFlag::ebfPreShutdownGate);
}
inline bool _IsShutdownGateSet(ELcCeaseGateFlag eLcCeaseGateBitMask_) {
    return EBitMask::IsEnumBitFlagSet(eLcCeaseGateBitMask_, ELcCeaseGateFlag::ebfShutdownGate);
}
inline ELcCeaseGateFlag AddLcCeaseGateFlag(ELcCeaseGateFlag eLcCeaseGateBitMask_,
                                           ELcCeaseGateFlag eLcCeaseGateBitFlag_) {
    return EBitMask::AddEnumBitFlag(eLcCeaseGateBitMask_, eLcCeaseGateBitFlag_);
}
}  // namespace lcceasegate

}  // namespace trte
