#pragma once

// Start-up policy of one start of the run time: release mode, the life-cycle
// target scope and the package root directory, fixed once at construction.
// Built on the thread that requests the start; any thread may read it; only
// its owner cleans it up. The class-wide default mask and target scope are
// set once per process, atomically.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class FwStartPolicy : public ProtAbsSlotsObject {
public:
    enum class ESUPFlag : std::uint32_t {
        ebfNone = 0,
        ebfRM = 0x400,  // release mode
    };

    // Any thread. Whether release mode is set in the mask.
    [[nodiscard]] static bool _IsRMSet(ESUPFlag eSUPMask_);
    // Any thread. The mask with the flag added.
    [[nodiscard]] static ESUPFlag _AddSUPFlag(ESUPFlag eSUPMask_, ESUPFlag eSUPFlag_);

    // Made by Create. Never throws for a failed step: the policy is then
    // invalid (root directory not found; target scope other than the one the
    // first policy fixed, reported FE_00901).
    FwStartPolicy(CtorKey key_, std::optional<std::int64_t> ppass_);
    [[nodiscard]] static std::shared_ptr<FwStartPolicy> Create(std::optional<std::int64_t> ppass_);

    // Any thread, as every query below.
    [[nodiscard]] bool isValid() const { return s_.Get() != nullptr; }
    // False when invalid.
    [[nodiscard]] bool _isReleaseModeEnabled() const;
    // Always false, valid or not.
    [[nodiscard]] bool _isDevModeEnabled() const { return false; }
    // None when invalid.
    [[nodiscard]] std::optional<ELcScope> _lcTargetScope() const;
    [[nodiscard]] std::optional<std::string> _tavrinRootDir() const;

protected:
    // None when invalid, else the empty text.
    std::optional<std::string> _ToString() const override;
    void _CleanUpByOwnerRequest() override;

private:
    friend struct FwStartPolicyTestAccess;

    struct State_ {
        ESUPFlag bm;
        ELcScope ts;
        std::string rd;
    };

    // Sets the class-wide default mask to ebfRM when it is not set yet.
    static void CheckSetDefaultBM_();
    // The class-wide default mask and target scope; -1 while not set.
    static std::int64_t SupBM_();
    static std::int64_t SupTS_();

    SharedSlot<const State_> s_;  // null: invalid
};

template <>
struct FwEnumTraits<FwStartPolicy::ESUPFlag> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(FwStartPolicy::ESUPFlag, ebfNone),
                                            TRTE_FWENUM_MEMBER(FwStartPolicy::ESUPFlag, ebfRM)};
};
static_assert(fwenum::HasUniqueValues<FwStartPolicy::ESUPFlag>());

// The member's name without its first three letters ("RM", "None").
// Throws std::invalid_argument for a value that is no member.
std::string compactName(FwStartPolicy::ESUPFlag f_);

}  // namespace trte
