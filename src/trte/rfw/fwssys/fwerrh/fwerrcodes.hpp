#pragma once

// Error codes of every report of the run time, generated from fwerrcodes.def,
// with their value conversions. Constants only; any thread.

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

namespace fwerrcodes_detail {
// Offset carried by the framework families (FE_LCSF, VFE, FE).
inline constexpr std::int32_t kFeOffset = 0x8000;
}  // namespace fwerrcodes_detail

// Error code of every report of the run time.
enum class EFwErrorCode : std::int32_t {
#define TRTE_ERRCODE(name, net, fatal) name = (net) + ((fatal) ? fwerrcodes_detail::kFeOffset : 0),
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.def"
#undef TRTE_ERRCODE
};

template <>
struct FwEnumTraits<EFwErrorCode> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;  // a code is not an integer
    static constexpr std::array kMembers = {
#define TRTE_ERRCODE(name, net, fatal) TRTE_FWENUM_MEMBER(EFwErrorCode, name),
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.def"
#undef TRTE_ERRCODE
    };
};
// Unique values: checked once, in fwerrcodes.cpp.

// Full value of the code, offset included.
constexpr std::int32_t ToValue(EFwErrorCode ec_) { return static_cast<std::int32_t>(ec_); }

// Net value: the full value without the framework offset.
constexpr std::int32_t toInt(EFwErrorCode ec_) {
    const std::int32_t full = ToValue(ec_);
    const bool bFatal = fwerrcodes_detail::kFeOffset < full;
    return bFatal ? full - fwerrcodes_detail::kFeOffset : full;
}

// Net value negated.
constexpr std::int32_t toSInt(EFwErrorCode ec_) { return -1 * toInt(ec_); }

// Full value as "0x{:04X}", e.g. "0xA776".
std::string toStr(EFwErrorCode ec_);

namespace fwerrcodes {

inline constexpr std::size_t kCount = FwEnumTraits<EFwErrorCode>::kMembers.size();

// Member name, e.g. "FE_00101".
std::string_view Name(EFwErrorCode ec_);
// Member of the given full value, or none.
std::optional<EFwErrorCode> FromValue(std::int64_t value_);
// Member of the given name, or none.
std::optional<EFwErrorCode> FromName(std::string_view name_);
// Member at the given place of the definition order; throws std::out_of_range past the end.
EFwErrorCode At(std::size_t idx_);

}  // namespace fwerrcodes
}  // namespace trte
