#pragma once

#include <string>

#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte {

// Access to the stored texts of the run time.
class FwTxtDbEngine {
public:
    // Stored text of the identifier; always a text for a valid identifier.
    static std::string GetText(EFwTxtID txtID_);
};

}  // namespace trte
