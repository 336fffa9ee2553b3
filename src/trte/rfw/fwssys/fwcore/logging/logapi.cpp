#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

// No log manager exists yet: every request takes the vanilla route.

namespace trte::logapi {

namespace {

// Message of a system-exception request on the vanilla route.
Msg SysXcpMsg(Msg msg_, const std::exception* sysOpXcp_, const std::optional<std::string>& tb_) {
    if (sysOpXcp_ == nullptr) return msg_;
    const std::string xpart = fmt::format("sysOpXcp: {}", sysOpXcp_->what());
    std::string res = msg_ ? *msg_ + "\n" + xpart : xpart;
    if (tb_) res += fmt::format("\ntraceback: {}", *tb_);
    return res;
}

}  // namespace

void LogFree(Msg msg_) { vlogapi::LogFree(std::move(msg_)); }
void XLogTrace(Msg msg_) { vlogapi::XLogTrace(std::move(msg_)); }
void XLogDebug(Msg msg_) { vlogapi::XLogDebug(std::move(msg_)); }
void LogInfo(Msg msg_) { vlogapi::LogInfo(std::move(msg_)); }
void LogWarning(Msg msg_) { vlogapi::LogWarning(std::move(msg_)); }
void LogNewline() { vlogapi::LogNewline(); }
void PrintException(const std::exception* anyXcp_) { vlogapi::PrintException(anyXcp_); }
void XLogInfo(Msg msg_, bool bAC_) { vlogapi::XLogInfo(std::move(msg_), bAC_); }
void XLogWarning(Msg msg_, bool bAC_) { vlogapi::XLogWarning(std::move(msg_), bAC_); }
bool IsReleaseModeEnabled() { return vlogapi::IsReleaseModeEnabled(); }
std::string GetFormattedTraceback() { return vlogapi::GetFormattedTraceback(); }
void LogOEC(bool bFatal_, EFwErrorCode errCode_) { vlogapi::LogOEC(bFatal_, errCode_); }
void LogOEC(bool bFatal_, std::optional<std::int64_t> errCode_) { vlogapi::LogOEC(bFatal_, errCode_); }
void LogKPI(Msg msg_) { vlogapi::LogKPI(std::move(msg_), true); }
void LogUrgentWarning(Msg msg_) { vlogapi::LogUrgentWarning(std::move(msg_), true); }
void PrintSummary() {}

void LogErrorEC(EFwErrorCode errCode_, Msg msg_) { vlogapi::LogErrorEC(errCode_, std::move(msg_)); }
void XLogErrorEC(EFwErrorCode errCode_, Msg msg_, bool bECSM_) {
    vlogapi::XLogErrorEC(errCode_, std::move(msg_), bECSM_);
}
void XLogErrorEC(std::int64_t errCode_, Msg msg_, bool bECSM_) {
    vlogapi::XLogErrorEC(errCode_, std::move(msg_), bECSM_);
}
void LogNotSupportedEC(EFwErrorCode errCode_, Msg msg_) { vlogapi::LogNotSupportedEC(errCode_, std::move(msg_)); }
void XLogNotSupportedEC(EFwErrorCode errCode_, Msg msg_) { vlogapi::XLogNotSupportedEC(errCode_, std::move(msg_)); }
void XLogNotSupportedEC(std::int64_t errCode_, Msg msg_) { vlogapi::XLogNotSupportedEC(errCode_, std::move(msg_)); }
void LogFatalEC(EFwErrorCode errCode_, Msg msg_) { vlogapi::LogFatalEC(errCode_, std::move(msg_)); }
void XLogFatalEC(EFwErrorCode errCode_, Msg msg_, bool bECSM_) {
    vlogapi::XLogFatalEC(errCode_, std::move(msg_), bECSM_);
}
void XLogFatalEC(std::int64_t errCode_, Msg msg_, bool bECSM_) {
    vlogapi::XLogFatalEC(errCode_, std::move(msg_), bECSM_);
}
void LogBadUseEC(EFwErrorCode errCode_, Msg msg_) { vlogapi::LogBadUseEC(errCode_, std::move(msg_)); }
void LogImplErrorEC(EFwErrorCode errCode_, Msg msg_) { vlogapi::LogImplErrorEC(errCode_, std::move(msg_)); }
void LogNotImplementedEC(EFwErrorCode errCode_, Msg msg_) { vlogapi::LogNotImplementedEC(errCode_, std::move(msg_)); }
void LogSysErrorEC(EFwErrorCode errCode_, Msg msg_) { vlogapi::LogSysErrorEC(errCode_, std::move(msg_)); }

void LogSysExceptionEC(EFwErrorCode errCode_, Msg msg_, const std::exception* sysOpXcp_,
                       std::optional<std::string> xcpTraceback_) {
    vlogapi::LogSysExceptionEC(errCode_, SysXcpMsg(std::move(msg_), sysOpXcp_, xcpTraceback_));
}
void XLogSysExceptionEC(EFwErrorCode errCode_, Msg msg_, const std::exception* sysOpXcp_, bool bECSM_) {
    const std::string tb = GetFormattedTraceback();
    vlogapi::LogSysExceptionEC(errCode_, SysXcpMsg(std::move(msg_), sysOpXcp_, tb), bECSM_);
}
void XLogSysExceptionEC(std::int64_t errCode_, Msg msg_, const std::exception* sysOpXcp_, bool bECSM_) {
    const std::string tb = GetFormattedTraceback();
    vlogapi::LogSysExceptionEC(errCode_, SysXcpMsg(std::move(msg_), sysOpXcp_, tb), bECSM_);
}
void LogUnhandledTavBaseXcpEC(EFwErrorCode, const std::exception* tavBaseXcp_) {
    vlogapi::PrintException(tavBaseXcp_, true);
}

bool CreateLogFatalEC(bool, EFwErrorCode errCode_, Msg msg_, bool) {
    vlogapi::LogImplErrorEC(errCode_, std::move(msg_));
    return false;
}
bool CreateLogImplErrorEC(EFwErrorCode errCode_, Msg msg_) {
    vlogapi::LogImplErrorEC(errCode_, std::move(msg_));
    return false;
}
void SetXErrorEC(EFwErrorCode, Msg) {}
void SetXErrorEC(std::int64_t, Msg) {}
void SetXFatalErrorEC(EFwErrorCode, Msg) {}
void SetXFatalErrorEC(std::int64_t, Msg) {}
bool GetCurrentXTaskError() { return false; }
bool GetCurrentXTaskErrorEntry(std::int64_t) { return false; }
bool ClearCurrentXTaskError() { return false; }

}  // namespace trte::logapi
