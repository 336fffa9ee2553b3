#pragma once

// Logging interface: the log, error and fatal requests of the framework's own
// modules. Every request looks the log manager up anew: while it exists the
// request goes to it, otherwise to vanilla logging. Nothing is caught here.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "tavrinrte/api/itaskerror.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

namespace trte {
class ErrLog;
class FatalLog;
}  // namespace trte

namespace trte::logapi {

using Msg = std::optional<std::string>;

// Child-process mode, set in a child right after its start: every request then
// writes its message to stderr with one write(2) and takes no lock (a lock a
// parent thread held at the fork stays held in the child). Any thread.
void _SetChildProcessMode();
[[nodiscard]] bool _IsChildProcessMode();

// Plain requests.
void LogFree(Msg msg_);
void XLogTrace(Msg msg_);
void XLogDebug(Msg msg_);
void LogInfo(Msg msg_);
void LogWarning(Msg msg_);
void LogNewline();
void PrintException(const std::exception* anyXcp_);
// bAC_: a request of the application (always logged with the API type).
void XLogInfo(Msg msg_, bool bAC_ = false);
void XLogWarning(Msg msg_, bool bAC_ = false);
bool IsReleaseModeEnabled();
// Text of the exception being handled, or none.
std::optional<std::string> GetFormattedTraceback();
// The following always go to vanilla logging, which decides by its level.
void LogOEC(bool bFatal_, EFwErrorCode errCode_);
void LogOEC(bool bFatal_, std::optional<std::int64_t> errCode_);
void LogKPI(Msg msg_);
void LogUrgentWarning(Msg msg_);
void PrintSummary();

// Error requests. An application code may be none: the request then carries no code.
void LogErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void XLogErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void XLogErrorEC(std::int64_t errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void XLogErrorEC(std::optional<std::int64_t> errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void LogNotSupportedEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void XLogNotSupportedEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void XLogNotSupportedEC(std::int64_t errCode_, Msg msg_ = std::nullopt);
// Fatal requests: they raise exactly the exception the log manager hands back.
void LogFatalEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void XLogFatalEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void XLogFatalEC(std::int64_t errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void XLogFatalEC(std::optional<std::int64_t> errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void LogBadUseEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogImplErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogNotImplementedEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogSysErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);

// System-exception requests; they never raise.
void LogSysExceptionEC(EFwErrorCode errCode_, Msg msg_, const std::exception* sysOpXcp_,
                       std::optional<std::string> xcpTraceback_);
void XLogSysExceptionEC(EFwErrorCode errCode_, Msg msg_, const std::exception* sysOpXcp_, bool bECSM_ = false);
void XLogSysExceptionEC(std::int64_t errCode_, Msg msg_, const std::exception* sysOpXcp_, bool bECSM_ = false);
void XLogSysExceptionEC(std::optional<std::int64_t> errCode_, Msg msg_, const std::exception* sysOpXcp_,
                        bool bECSM_ = false);
// tavBaseXcp_: expected to be a wrapped caught exception (TavBaseException).
void LogUnhandledTavBaseXcpEC(EFwErrorCode errCode_, const std::exception* tavBaseXcp_);

// Created fatal logs, neither printed nor raised; null without a log manager
// or when the log manager refuses the request.
std::shared_ptr<FatalLog> CreateLogFatalEC(bool bFW_, EFwErrorCode errCode_, Msg msg_ = std::nullopt,
                                           bool bDueToXCmdAbort_ = false);
std::shared_ptr<FatalLog> CreateLogImplErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
// As LogUnhandledTavBaseXcpEC, the log created only.
std::shared_ptr<FatalLog> CreateLogUnhandledTavBaseXcpEC(EFwErrorCode errCode_, const std::exception* tavBaseXcp_);

// The current error of the calling application task. Without a log manager
// the setters do nothing, the error is none and the clearing answers false.
// The log manager answers none (and the clearing false) on a thread that
// drives no application task, and none while the life cycle is in cease mode.
void SetXErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
// The run time's own current error for a refusal whose line it holds back:
// set where the task can take it, never printed, wherever the request ends.
void SetSilentErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void SetXErrorEC(std::int64_t errCode_, Msg msg_ = std::nullopt);
void SetXErrorEC(std::optional<std::int64_t> errCode_, Msg msg_ = std::nullopt);
void SetXFatalErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void SetXFatalErrorEC(std::int64_t errCode_, Msg msg_ = std::nullopt);
void SetXFatalErrorEC(std::optional<std::int64_t> errCode_, Msg msg_ = std::nullopt);
std::shared_ptr<tavrinrte::api::ITaskError> GetCurrentXTaskError();
std::shared_ptr<ErrLog> GetCurrentXTaskErrorEntry(std::int64_t xuErrUniqueID_);
bool ClearCurrentXTaskError();

}  // namespace trte::logapi
