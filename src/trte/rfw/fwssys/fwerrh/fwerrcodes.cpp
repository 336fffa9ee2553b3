#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <fmt/format.h>

namespace trte {

namespace {

struct Entry {
    EFwErrorCode code;
    std::string_view name;
};

constexpr std::array<Entry, fwerrcodes::kCount> kEntries = {{
#define TRTE_ERRCODE(name, net, fatal) {EFwErrorCode::name, #name},
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.def"
#undef TRTE_ERRCODE
}};

}  // namespace

std::string toStr(EFwErrorCode ec_) { return fmt::format("0x{:04X}", ToValue(ec_)); }

namespace fwerrcodes {

std::string_view Name(EFwErrorCode ec_) {
    const auto it = std::find_if(kEntries.begin(), kEntries.end(),
                                 [ec_](const Entry& e_) { return e_.code == ec_; });
    return it == kEntries.end() ? std::string_view() : it->name;
}

std::optional<EFwErrorCode> FromValue(std::int64_t value_) {
    for (const auto& e : kEntries) {
        if (ToValue(e.code) == value_) return e.code;
    }
    return std::nullopt;
}

std::optional<EFwErrorCode> FromName(std::string_view name_) {
    for (const auto& e : kEntries) {
        if (e.name == name_) return e.code;
    }
    return std::nullopt;
}

EFwErrorCode At(std::size_t idx_) { return kEntries.at(idx_).code; }

}  // namespace fwerrcodes
}  // namespace trte
