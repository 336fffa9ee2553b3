#pragma once

// Vanilla logging: the logging of last resort while no log manager exists
// (before start-up and after tear-down). Every function may be called from
// any thread and prints directly (or hands its report to the report hook).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"

namespace trte {

class HCLZ;

// Record of the first fatal error printed by vanilla logging.
class VFatalError {
public:
    VFatalError(std::optional<std::int64_t> uniqueID_, std::optional<std::string> errMsg_,
                std::optional<std::int64_t> errCode_ = std::nullopt);

    const std::optional<std::int64_t>& uniqueID() const { return u_; }
    const std::optional<std::string>& errorMessage() const { return m_; }
    const std::optional<std::int64_t>& errorCode() const { return c_; }

    // Text of the record; none without a unique ID.
    std::optional<std::string> ToString() const;
    void CleanUp();

private:
    std::optional<std::int64_t> u_;
    std::optional<std::string> m_;
    std::optional<std::int64_t> c_;
};

namespace vlogapi_detail {
// A second std::exception base. It makes std::exception an ambiguous base of
// VSystemExit, so that `catch (const std::exception&)` does not catch it.
struct NotAnOrdinaryError : std::exception {};
}  // namespace vlogapi_detail

// Exception of VSystemExit mode: raised after a fatal line has been printed,
// carrying its unique ID, the line and its error code. A framework exception
// (handlers of TavException catch it), but no ordinary error: handlers of
// std::exception let it pass.
class VSystemExit : public TavException, private vlogapi_detail::NotAnOrdinaryError {
public:
    VSystemExit(std::optional<std::int64_t> uniqueID_, std::optional<std::string> xcpMsg_,
                std::optional<std::int64_t> errCode_ = std::nullopt);

    void CleanUp() override;
    std::optional<std::int64_t> errorCode() const override { return c_; }
    // Raises a new VSystemExit when VSystemExit mode is on; returns otherwise.
    static void RaiseException(std::optional<std::int64_t> uniqueID_, std::optional<std::string> xcpMsg_,
                               std::optional<std::int64_t> errCode_ = std::nullopt);
    std::optional<std::int64_t> _uniqueID() const override { return u_; }

    const char* what() const noexcept override { return TavException::what(); }
    [[noreturn]] void Raise() const override { throw *this; }

protected:
    std::optional<std::string> _ToString() const override;
    std::shared_ptr<TavException> _Clone() const override;

private:
    std::optional<std::int64_t> c_;
    std::optional<std::int64_t> u_;
};

// Process-wide state of vanilla logging: counters of printed lines, the first
// fatal error, the VSystemExit switch and the class-level switches. All of it
// is serialised; every member may be called from any thread.
class VLoggingImpl {
    struct Key {};

public:
    explicit VLoggingImpl(Key);
    VLoggingImpl(const VLoggingImpl&) = delete;
    VLoggingImpl& operator=(const VLoggingImpl&) = delete;

    // A copy of the first fatal error, or none.
    std::optional<VFatalError> firstFatalError() const;
    void CleanUp();
    bool _isVSystemExistEnabled() const;
    // Copy of the counters: absolute log-type value -> number of lines.
    std::map<int, std::int64_t> _counter() const;
    // Total of counted lines; none once cleaned up.
    std::optional<std::int64_t> _total() const;
    void _UpdateCounter(ELogType logTypeGrpID_);
    // Stores the record unless a first fatal error is stored already; returns
    // whether this call stored it.
    bool _SetFirstFatalError(std::optional<std::int64_t> uniqueID_, std::optional<std::string> errMsg_,
                             std::optional<std::int64_t> errCode_ = std::nullopt);
    void _SetVSystemExitStatus(std::optional<bool> bVSysExitEnabled_);
    // Total of counted lines before the clearing; none when cleaned up.
    std::optional<std::int64_t> _ClearLogHistory();

    static bool _IsReleaseModeEnabled();
    static bool _IsLogLevelEnabled(ELogType logType_);
    static bool _IsSilentFwLogLevel();
    [[nodiscard]] static std::shared_ptr<VLoggingImpl> _GetInstance(bool bCreate_ = true);
    // The run-state register handed to vanilla logging (null: none), and its setter.
    static std::shared_ptr<HCLZ> _HMDivCE();
    static void _HMDivCG(std::shared_ptr<HCLZ> rs_);
    static void _DepInjection(EDepInjCmd dinjCmd_, bool bSM_);

    // The vanilla prefix, fetched from the text table on first use.
    static std::string _VLOG_PFX();
    static bool _IsVLogPfxSet();

private:
    mutable HostMutex mtx_;
    // The system-exit status: -1 none, else 0 or 1; read without the lock
    // (every log request asks for it), written under it.
    std::atomic<int> bV_{-1};
    std::optional<VFatalError> f_ TRTE_GUARDED_BY(mtx_);
    std::optional<std::map<int, std::int64_t>> c_ TRTE_GUARDED_BY(mtx_);  // none once cleaned up
    std::optional<std::int64_t> n_ TRTE_GUARDED_BY(mtx_);
};

namespace vlogapi {

using Msg = std::optional<std::string>;

// ---------------------------------------------------------------------------
// Printer and raw output

// Destination of finished raw lines. The default writes to standard output,
// coloured on a terminal.
using LineSink = std::function<void(const std::string& lrec_, EColorCode color_, ELRType logType_)>;
// Installs the destination; an empty function restores the default. Returns
// the former one.
LineSink SetLineSink(LineSink sink_);

// The default destination: standard output, coloured on a terminal.
void ConsoleLR(const std::string& lrec_, EColorCode color_, ELRType logType_);
// Hands a finished line to the output.
void PutLR(const std::string& lrec_, EColorCode color_ = EColorCode::NONE, ELRType logType_ = ELRType::LR_FREE);
// Console colour of a log type.
EColorCode GetColor(ELogType logType_);
// Filters, builds, counts, colours and outputs one line; records the first
// fatal error and, in VSystemExit mode, raises VSystemExit for a fatal line
// of a framework log type. Codes: framework codes negative, API codes positive.
// A fatal line asked on the thread of a task an ended life cycle left running
// names the task as one (as the log manager's line does), once per task, and
// neither is recorded nor raises: that failure is no start's or run's.
void VPrint(std::optional<ELogType> logType_, Msg msg_, std::optional<std::int64_t> errCode_, bool bForce_ = false,
            bool bECSM_ = false);
void VPrint(std::optional<ELogType> logType_, Msg msg_, EFwErrorCode errCode_, bool bForce_ = false,
            bool bECSM_ = false);

// ---------------------------------------------------------------------------
// Log functions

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

// In release mode these report the code alone (LogOEC); outside release mode
// they print the message with the code.
void LogErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogNotSupportedEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogFatalEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogBadUseEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogImplErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogNotImplementedEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogSysErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void LogSysExceptionEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void LogSysExceptionEC(std::optional<std::int64_t> errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);

void XLogErrorEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void XLogErrorEC(std::optional<std::int64_t> errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void XLogNotSupportedEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt);
void XLogNotSupportedEC(std::int64_t errCode_, Msg msg_ = std::nullopt);
void XLogFatalEC(EFwErrorCode errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);
void XLogFatalEC(std::optional<std::int64_t> errCode_, Msg msg_ = std::nullopt, bool bECSM_ = false);

// The message of a request with a system exception, as vanilla logging
// prints it: the message, then the exception's text and the traceback; the
// message alone without an exception.
Msg SysXcpMsg(Msg msg_, const std::exception* sysOpXcp_, const std::optional<std::string>& tb_);
// Prints the class name and text of the exception as a raw line; nothing for
// a null pointer.
void PrintException(const std::exception* anyXcp_, bool bForce_ = false);
// Formatted text of the exception being handled; empty when there is none.
std::string GetFormattedTraceback();
// A copy of the first fatal error recorded by vanilla logging, or none.
std::optional<VFatalError> GetFirstFatalError();
bool IsVSystemExitEnabled();
// The run-state register handed to vanilla logging, or null.
std::shared_ptr<HCLZ> HMDivCE();
// Report of an error by its code alone: an auto-generated fatal or user-error
// line, forced; nothing once the coordinated shut-down has ended.
void LogOEC(bool bFatal_, EFwErrorCode errCode_);
void LogOEC(bool bFatal_, std::optional<std::int64_t> errCode_);
// The same line with what happened after the code, in every mode.
void LogOEC(bool bFatal_, EFwErrorCode errCode_, const std::string& what_);
void SetVSystemExitStatus(std::optional<bool> bVSysExitEnabled_);
void ClearLogHistory();

// ---------------------------------------------------------------------------
// Report hook

// One report of a vanilla log function, as the report hook sees it.
struct ReportRecord {
    std::string func;                     // reporting function, e.g. "LogBadUseEC"
    bool bFatal = false;                  // fatal kind of report
    std::optional<EFwErrorCode> errCode;  // code given as a member
    std::optional<std::int64_t> intCode;  // code given as a plain integer
    std::optional<std::string> msg;       // message, if any
};

// Sees every call of a vanilla log function (and so of the logging
// interface's fallback) before it is carried out, on the calling thread and
// under no lock of vanilla logging; answers whether the call is still to be
// carried out (printed). Test support installs one to record reports.
using ReportHook = bool (*)(ReportRecord&& rec_);
// Any thread. Installs the hook (null removes it); answers the former one.
ReportHook SetReportHook(ReportHook hook_);

}  // namespace vlogapi
}  // namespace trte
