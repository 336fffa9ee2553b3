#pragma once

// Reduced logging interface of the common object model: reports by error
// code alone and plain warnings.

#include <string>

#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

namespace trte::rlogapi {

// Reports the error code alone, as vanilla logging's report by code does.
void LogOEC(bool bFatal_, EFwErrorCode errCode_);
// Reports a user error with its code and text through the logging interface.
void LogErrorEC(EFwErrorCode errCode_, const std::string& msg_);
// Reports a warning text through the logging interface.
void LogWarning(const std::string& msg_);

}  // namespace trte::rlogapi
