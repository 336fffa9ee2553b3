#pragma once

#include <cstdint>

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

}  // namespace trte
