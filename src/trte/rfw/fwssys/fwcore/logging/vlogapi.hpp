#pragma once

// Vanilla logging: the logging of last resort while no log manager exists.
// Every function prints directly.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

namespace trte::vlogapi {

using Msg = std::optional<std::string>;

bool IsReleaseModeEnabled();
void LogNewline();
void LogFree(Msg msg_, bool bPFX_ = true);
void XLogTrace(Msg msg_);
void XLogDebug(Msg msg_);
void LogInfo(Msg msg_);
void XLogInfo(Msg msg_, bool bAC_ = false);
void LogKPI(Msg msg_, bool bForce_ = false);
void LogUrgentWarning(Msg msg_, bool bForce_ = false);
void LogWarning(Msg msg_, bool bForce_ = false);
void XLogWarning(Msg msg_, bool bAC_ = false);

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
void LogSysExceptionEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void LogSysExceptionEC(std::int64_t errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);

// Prints the class name and text of the exception; nothing for a null pointer.
void PrintException(const std::exception* anyXcp_, bool bForce_ = false);
// Formatted call stack of the calling thread.
std::string GetFormattedTraceback();
// Whether a first fatal error has been recorded.
bool GetFirstFatalError();
bool IsVSystemExitEnabled();
// Report of an error by its code alone.
void LogOEC(bool bFatal_, EFwErrorCode errCode_);
void LogOEC(bool bFatal_, std::optional<std::int64_t> errCode_);
void SetVSystemExitStatus(bool bVSysExitEnabled_);
void ClearLogHistory();
// Writes a finished raw line.
void PutLR(const std::string& lrec_);

// One report as seen by a ReportCapture.
struct ReportRecord {
    std::string func;                      // reporting function, e.g. "LogBadUseEC"
    bool bFatal = false;                   // fatal kind of report
    std::optional<EFwErrorCode> errCode;   // code given as a member
    std::optional<std::int64_t> intCode;   // code given as a plain integer
    std::optional<std::string> msg;        // message, if any
};

// While alive, every report of vanilla logging (and so of the logging
// interface's fallback) is also recorded here. Captures nest; the innermost
// one records.
class ReportCapture {
public:
    explicit ReportCapture(bool bEchoToStderr_ = false);
    ~ReportCapture();
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    std::vector<ReportRecord> Records() const;
    std::size_t Count() const;
    // Number of records reported by the named function.
    std::size_t Count(const std::string& func_) const;
    // Whether a record with the code exists.
    bool Has(EFwErrorCode errCode_) const;
    void Clear();

private:
    friend struct ReportCaptureAccess;
    ReportCapture* prev_ = nullptr;
    bool bEcho_;
    std::vector<ReportRecord> recs_;
};

}  // namespace trte::vlogapi
