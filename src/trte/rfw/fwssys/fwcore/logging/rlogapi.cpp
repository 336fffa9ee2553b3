/*
 * Forwards each call unchanged: the report by code alone goes to vanilla logging, while error
 * texts and warnings go to the regular logging interface.
 */
#include "trte/rfw/fwssys/fwcore/logging/rlogapi.hpp"

#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte::rlogapi {

void LogOEC(bool bFatal_, EFwErrorCode errCode_) { vlogapi::LogOEC(bFatal_, errCode_); }
void LogErrorEC(EFwErrorCode errCode_, const std::string& msg_) { logapi::LogErrorEC(errCode_, msg_); }
void LogWarning(const std::string& msg_) { logapi::LogWarning(msg_); }

}  // namespace trte::rlogapi
