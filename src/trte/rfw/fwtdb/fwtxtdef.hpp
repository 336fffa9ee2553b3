#pragma once

// The built-in text table: the stored text of every text identifier. Constant
// data; any thread.

#include <optional>
#include <span>
#include <string_view>

#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte {

// One entry of the text table: a text identifier and its stored text (may be none).
struct FwTxtEntry {
    EFwTxtID id;
    std::optional<std::string_view> text;
};

using FwTxtTable = std::span<const FwTxtEntry>;

namespace fwtxtdef {

// The text table: one entry per text identifier, in value order. Immutable static data.
FwTxtTable GetTextTable() noexcept;

// Stored text of a valid identifier straight from the table; throws std::out_of_range otherwise.
std::string_view GetStoredText(EFwTxtID id_);

}  // namespace fwtxtdef
}  // namespace trte
