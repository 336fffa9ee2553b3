#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

#include <array>
#include <string_view>

namespace trte {

namespace {

constexpr std::array<std::string_view, fwtxtid::kCount> kTexts = {
#define TRTE_TXT(name, text) std::string_view(text),
#include "trte/rfw/fwtdb/fwtxtdef.def"
#undef TRTE_TXT
};

}  // namespace

std::string FwTxtDbEngine::GetText(EFwTxtID txtID_) {
    return std::string(kTexts.at(fwtxtid::ToValue(txtID_)));
}

}  // namespace trte
