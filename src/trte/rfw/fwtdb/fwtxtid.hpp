#pragma once

// The text identifiers of the run time (one per text of the text table) and
// their names. Any thread; all of it is constant.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

// Identifier of every text of the run time. Values run from 0 without a gap.
enum class EFwTxtID : std::uint16_t {
#define TRTE_TXTID(name) name,
#include "trte/rfw/fwtdb/fwtxtid.def"
#undef TRTE_TXTID
};

namespace fwtxtid {

inline constexpr std::size_t kCount = 0
#define TRTE_TXTID(name) +1
#include "trte/rfw/fwtdb/fwtxtid.def"
#undef TRTE_TXTID
    ;

}  // namespace fwtxtid

// A plain enumeration: an identifier equals only itself. Its member table comes
// from the same list, so fwenum::Name and compactName work on it as well.
template <>
struct FwEnumTraits<EFwTxtID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array<FwEnumMember<EFwTxtID>, fwtxtid::kCount> kMembers = {{
#define TRTE_TXTID(name) TRTE_FWENUM_MEMBER(EFwTxtID, name),
#include "trte/rfw/fwtdb/fwtxtid.def"
#undef TRTE_TXTID
    }};
};

namespace fwtxtid {

[[nodiscard]] constexpr std::uint16_t ToValue(EFwTxtID id_) { return static_cast<std::uint16_t>(id_); }

// Name as listed, e.g. "eMisc_Main"; throws std::out_of_range for a value that is no identifier.
[[nodiscard]] std::string_view Name(EFwTxtID id_);
// Name without its first character, e.g. "Misc_Main".
[[nodiscard]] std::string_view CompactName(EFwTxtID id_);

// Identifier of the given value; throws std::out_of_range outside 0 .. kCount-1.
[[nodiscard]] EFwTxtID FromValue(std::int64_t value_);
// Identifier of the given value, or none.
[[nodiscard]] std::optional<EFwTxtID> TryFromValue(std::int64_t value_);
// Identifier of the given name, or none.
[[nodiscard]] std::optional<EFwTxtID> FromName(std::string_view name_);

// The identifier that lies off_ places behind first_; throws std::out_of_range past the end.
[[nodiscard]] EFwTxtID Offset(EFwTxtID first_, int off_);

}  // namespace fwtxtid
}  // namespace trte
