#pragma once

// Logging interface: the log, error and fatal requests of the framework's own
// modules. A request goes to the log manager while it exists, to vanilla
// logging otherwise.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

namespace trte::logapi {

using Msg = std::optional<std::string>;

// Plain requests.
void LogFree(Msg msg_);
void XLogTrace(Msg msg_);
void XLogDebug(Msg msg_);
void LogInfo(Msg msg_);
void LogWarning(Msg msg_);
void LogNewline();
void PrintException(const std::exception* anyXcp_);
void XLogInfo(Msg msg_, bool bAC_ = false);
void XLogWarning(Msg msg_, bool bAC_ = false);
bool IsReleaseModeEnabled();
std::string GetFormattedTraceback();
void LogOEC(bool bFatal_, EFwErrorCode errCode_);
void LogOEC(bool bFatal_, std::optional<std::int64_t> errCode_);
void LogKPI(Msg msg_);
void LogUrgentWarning(Msg msg_);
void PrintSummary();

// Error and fatal requests. The fatal ones may raise what the log manager answers.
void LogErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void XLogErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void XLogErrorEC(std::int64_t errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void LogNotSupportedEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void XLogNotSupportedEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void XLogNotSupportedEC(std::int64_t errCode_, Msg msg_ = std::nullopt);
void LogFatalEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void XLogFatalEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void XLogFatalEC(std::int64_t errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void LogBadUseEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogImplErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogNotImplementedEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogSysErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);

// System-exception requests; they never raise.
void LogSysExceptionEC(EFwErrorCode errCode_, Msg msg_, const std::exception* sysOpXcp_,
                       std::optional<std::string> xcpTraceback_);
void XLogSysExceptionEC(EFwErrorCode errCode_, Msg msg_, const std::exception* sysOpXcp_,
                        bool bECSM_ = false);
void XLogSysExceptionEC(std::int64_t errCode_, Msg msg_, const std::exception* sysOpXcp_,
                        bool bECSM_ = false);
void LogUnhandledTavBaseXcpEC(EFwErrorCode errCode_, const std::exception* tavBaseXcp_);

// Created fatal logs (answer: whether a log was created) and the current task error.
bool CreateLogFatalEC(bool bFW_, EFwErrorCode errCode_, Msg msg_ = std::nullopt,
                      bool bDueToXCmdAbort_ = false);
bool CreateLogImplErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void SetXErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void SetXErrorEC(std::int64_t errCode_, Msg msg_ = std::nullopt);
void SetXFatalErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void SetXFatalErrorEC(std::int64_t errCode_, Msg msg_ = std::nullopt);
bool GetCurrentXTaskError();
bool GetCurrentXTaskErrorEntry(std::int64_t xuErrUniqueID_);
bool ClearCurrentXTaskError();

}  // namespace trte::logapi
