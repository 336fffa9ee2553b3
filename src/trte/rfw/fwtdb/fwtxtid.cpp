#include "trte/rfw/fwtdb/fwtxtid.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace trte::fwtxtid {

namespace {

constexpr std::array<std::string_view, kCount> kNames = {
#define TRTE_TXTID(name) std::string_view(#name),
#include "trte/rfw/fwtdb/fwtxtid.def"
#undef TRTE_TXTID
};

}  // namespace

std::string_view Name(EFwTxtID id_) {
    return kNames.at(ToValue(id_));
}

std::string_view CompactName(EFwTxtID id_) {
    return Name(id_).substr(1);
}

std::optional<EFwTxtID> TryFromValue(std::int64_t value_) {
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
    for (std::size_t i = 0; i < kCount; ++i) {
        if (kNames[i] == name_) {
            return static_cast<EFwTxtID>(i);
        }
    }
    return std::nullopt;
}

EFwTxtID Offset(EFwTxtID first_, int off_) {
    return FromValue(static_cast<std::int64_t>(ToValue(first_)) + off_);
}

}  // namespace trte::fwtxtid
