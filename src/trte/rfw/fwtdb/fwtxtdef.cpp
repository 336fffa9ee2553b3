/*
 * Builds the text table at compile time from the entries of fwtxtdef.def and hands it out whole or
 * one text at a time. The static assertions prove that entry i belongs to the identifier with
 * value i and has a text, so a lookup is plain indexing without a search.
 */
#include "trte/rfw/fwtdb/fwtxtdef.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace trte::fwtxtdef {

namespace {

constexpr FwTxtEntry kTable[] = {
#define TRTE_TXT(name, text) FwTxtEntry{EFwTxtID::name, std::string_view(text)},
#include "trte/rfw/fwtdb/fwtxtdef.def"
#undef TRTE_TXT
};

// Exactly one entry per identifier, in value order, each with a text.
constexpr bool IsCompleteAndOrdered() {
    if (std::size(kTable) != fwtxtid::kCount) {
        return false;
    }
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
        if (fwtxtid::ToValue(kTable[i].id) != i || !kTable[i].text.has_value()) {
            return false;
        }
    }
    return true;
}

static_assert(std::size(kTable) == fwtxtid::kCount, "the text table needs exactly one entry per text identifier");
static_assert(IsCompleteAndOrdered(), "the text table must list the text identifiers in value order");

}  // namespace

FwTxtTable GetTextTable() noexcept { return FwTxtTable(kTable); }

std::string_view GetStoredText(EFwTxtID id_) {
    const auto v = fwtxtid::ToValue(id_);
    // Needed before the index, because an enum variable can hold a 16-bit value that no identifier
    // has.
    if (v >= std::size(kTable)) {
        throw std::out_of_range("no text identifier has the value " + std::to_string(v));
    }
    return *kTable[v].text;
}

}  // namespace trte::fwtxtdef
