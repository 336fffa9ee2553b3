// Texts of the text table for the run time's own sources: Txt(id) gives the stored text,
// FmtTxt(id, args...) the same text formatted with {fmt} arguments. Any thread. Include it
// from source files only, so that no public header brings these short names along.
#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {

// Stored text of the identifier; creates the text database on first use.
[[nodiscard]] inline std::string Txt(EFwTxtID id_) { return FwTxtDbEngine::GetText(id_); }

// Stored text of the identifier as a {fmt} format string. Throws fmt::format_error when the
// arguments do not fit the text.
template <class... A>
[[nodiscard]] std::string FmtTxt(EFwTxtID id_, A&&... args_) {
    return fmt::format(fmt::runtime(FwTxtDbEngine::GetText(id_)), std::forward<A>(args_)...);
}

}  // namespace trte
