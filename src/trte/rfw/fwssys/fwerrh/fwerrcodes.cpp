/*
 * Converts error codes to and from text, names, values and table positions; a name or value that
 * matches no member gives an empty result.
 */
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace trte {

static_assert(fwenum::HasUniqueValues<EFwErrorCode>());

// Four hex digits are the minimum width, so the value 0x21 gives "0x0021".
std::string toStr(EFwErrorCode ec_) { return fmt::format("0x{:04X}", ToValue(ec_)); }

namespace fwerrcodes {

std::string_view Name(EFwErrorCode ec_) { return fwenum::Name(ec_).value_or(std::string_view()); }

std::optional<EFwErrorCode> FromValue(std::int64_t value_) { return fwenum::FromValue<EFwErrorCode>(value_); }

std::optional<EFwErrorCode> FromName(std::string_view name_) {
    for (const auto& m : fwenum::Members<EFwErrorCode>()) {
        if (m.name == name_) return m.value;
    }
    return std::nullopt;
}

EFwErrorCode At(std::size_t idx_) { return fwenum::Members<EFwErrorCode>().at(idx_).value; }

}  // namespace fwerrcodes
}  // namespace trte
