/*
 * Converts text identifiers to and from values and names, using the member table of FwEnumTraits.
 * Because the assertion fixes value i at position i, a name is found by index and a value in range
 * becomes an identifier by a cast; FromName has to search.
 */
#include "trte/rfw/fwtdb/fwtxtid.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace trte::fwtxtid {

namespace {

constexpr const auto& kMembers = FwEnumTraits<EFwTxtID>::kMembers;

// Member i has value i: the values run without a gap, so they are unique.
constexpr bool ValuesRunWithoutGap() {
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        if (ToValue(kMembers[i].value) != i) return false;
    }
    return true;
}
static_assert(ValuesRunWithoutGap(), "text identifiers must run from 0 without a gap");

}  // namespace

std::string_view Name(EFwTxtID id_) { return kMembers.at(ToValue(id_)).name; }

std::string_view CompactName(EFwTxtID id_) { return Name(id_).substr(1); }

std::optional<EFwTxtID> TryFromValue(std::int64_t value_) {
    // Tested in signed 64 bits, before the cast to 16 bits could wrap a number: Offset from value
    // 2 by -3 arrives here as -1.
    if (value_ < 0 || value_ >= static_cast<std::int64_t>(kCount)) {
        return std::nullopt;
    }
    return static_cast<EFwTxtID>(value_);
}

EFwTxtID FromValue(std::int64_t value_) {
    auto id = TryFromValue(value_);
    if (!id) {
        throw std::out_of_range("no text identifier has the value " + std::to_string(value_));
    }
    return *id;
}

std::optional<EFwTxtID> FromName(std::string_view name_) {
    for (const auto& m : kMembers) {
        if (m.name == name_) {
            return m.value;
        }
    }
    return std::nullopt;
}

EFwTxtID Offset(EFwTxtID first_, int off_) { return FromValue(static_cast<std::int64_t>(ToValue(first_)) + off_); }

}  // namespace trte::fwtxtid
