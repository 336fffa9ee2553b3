#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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

constexpr std::uint16_t ToValue(EFwTxtID id_) { return static_cast<std::uint16_t>(id_); }

// Name as listed, e.g. "eMisc_Main".
std::string_view Name(EFwTxtID id_);
// Name without its first character, e.g. "Misc_Main".
std::string_view CompactName(EFwTxtID id_);

// Identifier of the given value; throws std::out_of_range outside 0 .. kCount-1.
EFwTxtID FromValue(std::int64_t value_);
// Identifier of the given value, or none.
std::optional<EFwTxtID> TryFromValue(std::int64_t value_);
// Identifier of the given name, or none.
std::optional<EFwTxtID> FromName(std::string_view name_);

// The identifier that lies off_ places behind first_; throws std::out_of_range past the end.
EFwTxtID Offset(EFwTxtID first_, int off_);

}  // namespace fwtxtid
}  // namespace trte
