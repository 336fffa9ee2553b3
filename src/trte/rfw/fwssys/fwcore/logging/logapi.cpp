/*
 * Turns each logging call into one request and sends it down one of three ways. In child-process
 * mode most calls write their text straight to stderr, and the rest return a fixed answer or do
 * nothing. Otherwise the call borrows the log manager and hands it a log type with an AddLogArgs;
 * where no manager exists, the printing calls fall back to vlogapi. Fatal requests also raise the
 * exception the manager hands back, create-only requests return its fatal log, and set-only
 * requests just set the task's error. The child-mode flag is the only state kept here, so the mode
 * must be set before the calls it is to divert.
 */
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"

#include <unistd.h>

#include <atomic>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte::logapi {

namespace {

using LT = ELogType;
using Opt = ELogapiOperationOption;

// Set once by _SetChildProcessMode; nothing here sets it back, so a process that has entered child
// mode stays in it.
std::atomic<bool> gChildMode{false};

// In child-process mode: the message straight to stderr; true when written so.
bool ChildOut_(const Msg& msg_, const std::exception* xcp_ = nullptr) {
    // Relaxed order is enough because the flag stands alone: no other data is published through
    // it.
    if (!gChildMode.load(std::memory_order_relaxed)) return false;
    std::string line = msg_.value_or(std::string());
    // The separator goes in only when there is text on both sides: message "open" with exception
    // text "denied" gives "open: denied", and no message gives just "denied".
    if (xcp_ != nullptr) line += (line.empty() ? "" : ": ") + std::string(xcp_->what());
    line += '\n';
    const char* p = line.data();
    std::size_t n = line.size();
    // write may take fewer bytes than asked, so the loop goes on from where it stopped: of 10
    // bytes with 4 taken, p moves on by 4 and n falls to 6.
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, p, n);
        // A failed write gives up the rest of the line. The answer is still true, so the caller
        // does not send the message a second way.
        if (w <= 0) break;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The borrow belongs to the calling thread and its scope: keep the result in a local variable for
// as long as the manager is used, and don't store it or hand it to another thread.
AbsLogMngr::Borrowed LM() { return AbsLogMngr::Borrow(); }

// Sends one request and drops the answer.
void Send(AbsLogMngr& lm_, LT lt_, AddLogArgs args_) { (void)lm_._AddLog(lt_, std::move(args_)); }

// Sends one fatal request and raises what the log manager hands back.
void SendFatal(AbsLogMngr& lm_, LT lt_, AddLogArgs args_) {
    // args_ is passed as an lvalue, which picks the const overload of _AddLog, so the manager
    // copies what it keeps; Send moves instead and picks the other one.
    const AddLogAnswer ans = lm_._AddLog(lt_, args_);
    // The answer holds the exception only for a fatal type and may be null, so the raising is left
    // to LogUtil.
    LogUtil::_RaiseException(ans.xcp);
}

// None stays none: the request then carries no code.
LogErrCode ToLogErrCode(EFwErrorCode ec_) { return ec_; }
LogErrCode ToLogErrCode(std::int64_t ec_) { return ec_; }
// A code of 0 is still a code and is kept as the integer 0; only an empty optional becomes the
// monostate.
LogErrCode ToLogErrCode(std::optional<std::int64_t> ec_) { return ec_ ? LogErrCode(*ec_) : LogErrCode(); }

// Without strict matching the option is given as none, which the log manager reads as eDontCare.
std::optional<Opt> StrictOpt(bool bECSM_) { return bECSM_ ? std::optional<Opt>(Opt::eStrictEcMatch) : std::nullopt; }

// Stands in for the message only when none was given; an empty string counts as a message and is
// sent as it is.
const char* kCaughtSysXcp = "Caught system exception";

// Shared body of the XLogSysExceptionEC overloads. The template lets a framework code, an integer
// or an optional integer reach both ToLogErrCode and the matching vlogapi overload without a
// conversion in between.
template <class EC>
void XLogSysException(EC errCode_, Msg msg_, const std::exception* sysOpXcp_, bool bECSM_) {
    if (ChildOut_(msg_, sysOpXcp_)) return;
    // The traceback is that of the exception being handled at the call.
    const std::optional<std::string> tb = GetFormattedTraceback();
    auto lm = LM();
    if (!lm) {
        vlogapi::LogSysExceptionEC(errCode_, vlogapi::SysXcpMsg(std::move(msg_), sysOpXcp_, tb), bECSM_);
        return;
    }
    // The type is a fatal one, yet the request goes through Send and not SendFatal: the exception
    // is reported and the answer dropped, so nothing is raised here.
    Send(*lm, LT::XFTL_SOX,
         {.msg_ = msg_ ? std::move(msg_) : Msg(kCaughtSysXcp),
          .errCode_ = ToLogErrCode(errCode_),
          .sysOpXcp_ = sysOpXcp_,
          .xcpTraceback_ = tb,
          .logapiOpOption_ = StrictOpt(bECSM_)});
}

}  // namespace

// ---------------------------------------------------------------------------
// Plain requests

void LogFree(Msg msg_) {
    // ChildOut_ comes first and takes the message by const reference, so the message is still
    // whole for the two ways below. Only one of them runs, so each may move it. The other plain
    // requests keep the same order.
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) return Send(*lm, LT::FREE, {.msg_ = std::move(msg_)});
    vlogapi::LogFree(std::move(msg_));
}
void XLogTrace(Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) return Send(*lm, LT::XTRC, {.msg_ = std::move(msg_)});
    vlogapi::XLogTrace(std::move(msg_));
}
void XLogDebug(Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) return Send(*lm, LT::XDBG, {.msg_ = std::move(msg_)});
    vlogapi::XLogDebug(std::move(msg_));
}
void LogInfo(Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) return Send(*lm, LT::INF, {.msg_ = std::move(msg_)});
    vlogapi::LogInfo(std::move(msg_));
}
void LogWarning(Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) return Send(*lm, LT::WNG, {.msg_ = std::move(msg_)});
    vlogapi::LogWarning(std::move(msg_));
}
void LogNewline() {
    // The empty text is enough in child mode, as ChildOut_ ends every line with a line feed
    // itself.
    if (ChildOut_(std::string())) return;
    if (auto lm = LM()) return Send(*lm, LT::FREE, {.msg_ = std::string(CommonDefines::_CHAR_SIGN_LF)});
    vlogapi::LogNewline();
}
void PrintException(const std::exception* anyXcp_) {
    if (ChildOut_(std::nullopt, anyXcp_)) return;
    if (auto lm = LM()) {
        // ePrintXcpOnly makes the manager print msgXcp_ and nothing else, so the request carries
        // neither message nor code. Although the type is FTL, it goes through Send and raises
        // nothing.
        return Send(*lm, LT::FTL, {.msgXcp_ = anyXcp_, .logapiOpOption_ = Opt::ePrintXcpOnly});
    }
    vlogapi::PrintException(anyXcp_);
}
void XLogInfo(Msg msg_, bool bAC_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) {
        // A call with bAC_ set keeps the type XINF at any log level. Without it, a silent
        // framework level turns the request into INF: bAC_ false and silent gives INF, bAC_ false
        // and not silent gives XINF.
        const LT lt = (bAC_ || !VLoggingImpl::_IsSilentFwLogLevel()) ? LT::XINF : LT::INF;
        return Send(*lm, lt, {.msg_ = std::move(msg_)});
    }
    vlogapi::XLogInfo(std::move(msg_), bAC_);
}
void XLogWarning(Msg msg_, bool bAC_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) {
        // The same choice as in XLogInfo, between XWNG and WNG.
        const LT lt = (bAC_ || !VLoggingImpl::_IsSilentFwLogLevel()) ? LT::XWNG : LT::WNG;
        return Send(*lm, lt, {.msg_ = std::move(msg_)});
    }
    vlogapi::XLogWarning(std::move(msg_), bAC_);
}
bool IsReleaseModeEnabled() {
    // A child process answers true without asking the manager.
    if (gChildMode.load()) return true;
    if (auto lm = LM()) return lm->_isReleaseModeEnabled();
    return vlogapi::IsReleaseModeEnabled();
}
std::optional<std::string> GetFormattedTraceback() { return LogUtil::_GetFormattedTraceback(); }
void LogOEC(bool bFatal_, EFwErrorCode errCode_) {
    // The child line is the name of the code, or an empty line for a value the enumeration has no
    // name for.
    if (ChildOut_(std::string(fwenum::Name(errCode_).value_or("")))) return;
    // Both LogOEC overloads go to vlogapi whether or not a log manager exists, as do LogKPI and
    // LogUrgentWarning.
    vlogapi::LogOEC(bFatal_, errCode_);
}
void LogOEC(bool bFatal_, std::optional<std::int64_t> errCode_) {
    // No code gives an empty line, while a code of 0 prints "0".
    if (ChildOut_(errCode_ ? std::to_string(*errCode_) : std::string())) return;
    vlogapi::LogOEC(bFatal_, errCode_);
}
void LogKPI(Msg msg_) {
    if (ChildOut_(msg_)) return;
    vlogapi::LogKPI(std::move(msg_), true);
}
void LogUrgentWarning(Msg msg_) {
    if (ChildOut_(msg_)) return;
    vlogapi::LogUrgentWarning(std::move(msg_), true);
}
void PrintSummary() {
    // The summary comes from the log manager alone: a child process and a process without a
    // manager print none.
    if (gChildMode.load()) return;
    if (auto lm = LM()) lm->_PrintSummary();
}

// ---------------------------------------------------------------------------
// Error and fatal requests

void LogErrorEC(EFwErrorCode errCode_, Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    // Errors go through Send and return to the caller; the fatal requests further down use
    // SendFatal and may leave by an exception.
    if (auto lm = LM()) return Send(*lm, LT::ERR, {.msg_ = std::move(msg_), .errCode_ = errCode_});
    vlogapi::LogErrorEC(errCode_, std::move(msg_));
}
void XLogErrorEC(EFwErrorCode errCode_, Msg msg_, bool bECSM_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) {
        return Send(*lm, LT::XERR,
                    {.msg_ = std::move(msg_), .errCode_ = errCode_, .logapiOpOption_ = StrictOpt(bECSM_)});
    }
    vlogapi::XLogErrorEC(errCode_, std::move(msg_), bECSM_);
}
void XLogErrorEC(std::int64_t errCode_, Msg msg_, bool bECSM_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) {
        return Send(*lm, LT::XERR,
                    {.msg_ = std::move(msg_), .errCode_ = errCode_, .logapiOpOption_ = StrictOpt(bECSM_)});
    }
    vlogapi::XLogErrorEC(errCode_, std::move(msg_), bECSM_);
}
void XLogErrorEC(std::optional<std::int64_t> errCode_, Msg msg_, bool bECSM_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) {
        // The optional has to pass through ToLogErrCode, so that an empty one becomes a request
        // without a code; the overloads above can store their code directly.
        return Send(
            *lm, LT::XERR,
            {.msg_ = std::move(msg_), .errCode_ = ToLogErrCode(errCode_), .logapiOpOption_ = StrictOpt(bECSM_)});
    }
    vlogapi::XLogErrorEC(errCode_, std::move(msg_), bECSM_);
}
void LogNotSupportedEC(EFwErrorCode errCode_, Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) return Send(*lm, LT::ERR_NSY, {.msg_ = std::move(msg_), .errCode_ = errCode_});
    vlogapi::LogNotSupportedEC(errCode_, std::move(msg_));
}
void XLogNotSupportedEC(EFwErrorCode errCode_, Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) return Send(*lm, LT::XERR_NSY, {.msg_ = std::move(msg_), .errCode_ = errCode_});
    vlogapi::XLogNotSupportedEC(errCode_, std::move(msg_));
}
void XLogNotSupportedEC(std::int64_t errCode_, Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) return Send(*lm, LT::XERR_NSY, {.msg_ = std::move(msg_), .errCode_ = errCode_});
    vlogapi::XLogNotSupportedEC(errCode_, std::move(msg_));
}
void LogFatalEC(EFwErrorCode errCode_, Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    // SendFatal raises while lm is still in scope, so the borrow ends as the exception unwinds
    // this function. Code placed after the call would run only when the manager handed back no
    // exception.
    if (auto lm = LM()) return SendFatal(*lm, LT::FTL, {.msg_ = std::move(msg_), .errCode_ = errCode_});
    vlogapi::LogFatalEC(errCode_, std::move(msg_));
}
void XLogFatalEC(EFwErrorCode errCode_, Msg msg_, bool bECSM_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) {
        return SendFatal(*lm, LT::XFTL,
                         {.msg_ = std::move(msg_), .errCode_ = errCode_, .logapiOpOption_ = StrictOpt(bECSM_)});
    }
    vlogapi::XLogFatalEC(errCode_, std::move(msg_), bECSM_);
}
void XLogFatalEC(std::int64_t errCode_, Msg msg_, bool bECSM_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) {
        return SendFatal(*lm, LT::XFTL,
                         {.msg_ = std::move(msg_), .errCode_ = errCode_, .logapiOpOption_ = StrictOpt(bECSM_)});
    }
    vlogapi::XLogFatalEC(errCode_, std::move(msg_), bECSM_);
}
void XLogFatalEC(std::optional<std::int64_t> errCode_, Msg msg_, bool bECSM_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) {
        return SendFatal(
            *lm, LT::XFTL,
            {.msg_ = std::move(msg_), .errCode_ = ToLogErrCode(errCode_), .logapiOpOption_ = StrictOpt(bECSM_)});
    }
    vlogapi::XLogFatalEC(errCode_, std::move(msg_), bECSM_);
}
void LogBadUseEC(EFwErrorCode errCode_, Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) return SendFatal(*lm, LT::FTL_BU, {.msg_ = std::move(msg_), .errCode_ = errCode_});
    vlogapi::LogBadUseEC(errCode_, std::move(msg_));
}
void LogImplErrorEC(EFwErrorCode errCode_, Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) return SendFatal(*lm, LT::FTL_IE, {.msg_ = std::move(msg_), .errCode_ = errCode_});
    vlogapi::LogImplErrorEC(errCode_, std::move(msg_));
}
void LogNotImplementedEC(EFwErrorCode errCode_, Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) return SendFatal(*lm, LT::FTL_NIY, {.msg_ = std::move(msg_), .errCode_ = errCode_});
    vlogapi::LogNotImplementedEC(errCode_, std::move(msg_));
}
void LogSysErrorEC(EFwErrorCode errCode_, Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return;
    if (auto lm = LM()) return SendFatal(*lm, LT::FTL_SOE, {.msg_ = std::move(msg_), .errCode_ = errCode_});
    vlogapi::LogSysErrorEC(errCode_, std::move(msg_));
}

// ---------------------------------------------------------------------------
// System-exception requests

void LogSysExceptionEC(EFwErrorCode errCode_, Msg msg_, const std::exception* sysOpXcp_,
                       std::optional<std::string> xcpTraceback_) {
    // The exception is passed along so that its text reaches stderr too; the traceback is left out
    // in child mode.
    if (ChildOut_(msg_, sysOpXcp_)) return;
    auto lm = LM();
    if (!lm) {
        vlogapi::LogSysExceptionEC(errCode_, vlogapi::SysXcpMsg(std::move(msg_), sysOpXcp_, xcpTraceback_));
        return;
    }
    // Unlike the XLogSysExceptionEC overloads, the traceback is the caller's and may be none. The
    // answer is dropped, so this fatal type raises nothing.
    Send(*lm, LT::FTL_SOX,
         {.msg_ = msg_ ? std::move(msg_) : Msg(kCaughtSysXcp),
          .errCode_ = errCode_,
          .sysOpXcp_ = sysOpXcp_,
          .xcpTraceback_ = std::move(xcpTraceback_)});
}
void XLogSysExceptionEC(EFwErrorCode errCode_, Msg msg_, const std::exception* sysOpXcp_, bool bECSM_) {
    if (ChildOut_(msg_, sysOpXcp_)) return;
    XLogSysException(errCode_, std::move(msg_), sysOpXcp_, bECSM_);
}
void XLogSysExceptionEC(std::int64_t errCode_, Msg msg_, const std::exception* sysOpXcp_, bool bECSM_) {
    if (ChildOut_(msg_, sysOpXcp_)) return;
    XLogSysException(errCode_, std::move(msg_), sysOpXcp_, bECSM_);
}
void XLogSysExceptionEC(std::optional<std::int64_t> errCode_, Msg msg_, const std::exception* sysOpXcp_, bool bECSM_) {
    if (ChildOut_(msg_, sysOpXcp_)) return;
    XLogSysException(errCode_, std::move(msg_), sysOpXcp_, bECSM_);
}

void LogUnhandledTavBaseXcpEC(EFwErrorCode errCode_, const std::exception* tavBaseXcp_) {
    // There is no message to print, so the child line is the exception's own text.
    if (ChildOut_(std::nullopt, tavBaseXcp_)) return;
    auto lm = LM();
    if (!lm) {
        // The failure of a task an ended life cycle left: a fatal line that names it so.
        if (tavBaseXcp_ != nullptr && taskmngr::EndedLcTaskOfThread() != nullptr)
            vlogapi::VPrint(LT::FTL_SOX, std::string(tavBaseXcp_->what()), errCode_, true);
        else
            vlogapi::PrintException(tavBaseXcp_, true);
        return;
    }
    // Only a framework exception that wraps a caught exception goes on.
    const auto* tav = dynamic_cast<const TavException*>(tavBaseXcp_);
    // A null pointer ends up here as well, because dynamic_cast of null gives null. The exception
    // is printed directly, followed by a line for the code VFE_00436, and errCode_ goes unused.
    if (tav == nullptr || !tav->isTavBaseXcp()) {
        vlogapi::PrintException(tavBaseXcp_, true);
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00436);
        return;
    }
    // The request carries no message: the manager gets the wrapping exception itself, borrowed for
    // the length of the call.
    Send(*lm, LT::FTL_SOX, {.errCode_ = errCode_, .unhTavBaseXcp_ = tav});
}

// ---------------------------------------------------------------------------
// Created fatal logs and the current task error

std::shared_ptr<FatalLog> CreateLogUnhandledTavBaseXcpEC(EFwErrorCode errCode_, const std::exception* tavBaseXcp_) {
    const auto* tav = dynamic_cast<const TavException*>(tavBaseXcp_);
    // The type test comes before ChildOut_, so an exception that doesn't wrap another gives null
    // without a line even in child mode. A wrapping one is written to stderr there and gives null
    // too.
    if (tav == nullptr || !tav->isTavBaseXcp() || ChildOut_(std::nullopt, tavBaseXcp_)) return nullptr;
    auto lm = LM();
    // Nothing is printed without a manager, unlike in the two create functions below, so the
    // caller has to report the failure when it gets null.
    if (!lm) return nullptr;
    return lm->_AddLog(LT::FTL_SOX, {.errCode_ = errCode_, .unhTavBaseXcp_ = tav, .logapiOpOption_ = Opt::eCreateLogOnly})
        .fatalLog;
}

// Callers must be ready for null: child mode and a missing manager both give it, after the message
// has been written another way, and the manager's own answer may be null as well.
std::shared_ptr<FatalLog> CreateLogFatalEC(bool bFW_, EFwErrorCode errCode_, Msg msg_, bool bDueToXCmdAbort_) {
    if (ChildOut_(msg_, nullptr)) return nullptr;
    auto lm = LM();
    if (!lm) {
        vlogapi::LogImplErrorEC(errCode_, std::move(msg_));
        return nullptr;
    }
    // Both options only create the log; the second also tells the manager that an abort command is
    // the cause.
    const Opt opt = bDueToXCmdAbort_ ? Opt::eCreateLogOnlyByAbortCmd : Opt::eCreateLogOnly;
    const LT lt = bFW_ ? LT::FTL : LT::XFTL;
    return lm->_AddLog(lt, {.msg_ = std::move(msg_), .errCode_ = errCode_, .logapiOpOption_ = opt}).fatalLog;
}
std::shared_ptr<FatalLog> CreateLogImplErrorEC(EFwErrorCode errCode_, Msg msg_) {
    if (ChildOut_(msg_, nullptr)) return nullptr;
    auto lm = LM();
    if (!lm) {
        vlogapi::LogImplErrorEC(errCode_, std::move(msg_));
        return nullptr;
    }
    return lm
        ->_AddLog(LT::FTL_IE, {.msg_ = std::move(msg_), .errCode_ = errCode_, .logapiOpOption_ = Opt::eCreateLogOnly})
        .fatalLog;
}

namespace {
// Shared body of the set-only requests. They go through Send even for XFTL, so setting a fatal
// error never raises the manager's answer here.
template <class EC>
void SetX(LT lt_, EC errCode_, Msg msg_, bool bSilent_ = false) {
    // Set-only requests have no fallback: in child mode or without a manager the call does
    // nothing, and the message is not printed either.
    if (gChildMode.load()) return;
    if (auto lm = LM())
        Send(*lm, lt_,
             {.msg_ = std::move(msg_),
              .errCode_ = ToLogErrCode(errCode_),
              .logapiOpOption_ = Opt::eSetErrorOnly,
              .bSilent_ = bSilent_});
}
}  // namespace

void SetXErrorEC(EFwErrorCode errCode_, Msg msg_) { SetX(LT::XERR, errCode_, std::move(msg_)); }
// The one caller that sets bSilent_, so nothing is printed even where the error cannot be set. It
// also uses ERR where the others use XERR or XFTL.
void SetSilentErrorEC(EFwErrorCode errCode_, Msg msg_) { SetX(LT::ERR, errCode_, std::move(msg_), true); }
void SetXErrorEC(std::int64_t errCode_, Msg msg_) { SetX(LT::XERR, errCode_, std::move(msg_)); }
void SetXErrorEC(std::optional<std::int64_t> errCode_, Msg msg_) { SetX(LT::XERR, errCode_, std::move(msg_)); }
void SetXFatalErrorEC(EFwErrorCode errCode_, Msg msg_) { SetX(LT::XFTL, errCode_, std::move(msg_)); }
void SetXFatalErrorEC(std::int64_t errCode_, Msg msg_) { SetX(LT::XFTL, errCode_, std::move(msg_)); }
void SetXFatalErrorEC(std::optional<std::int64_t> errCode_, Msg msg_) { SetX(LT::XFTL, errCode_, std::move(msg_)); }

std::shared_ptr<tavrinrte::api::ITaskError> GetCurrentXTaskError() {
    // Null covers three cases the caller cannot tell apart: child mode, no log manager, and a
    // manager that has no error to give.
    if (gChildMode.load()) return nullptr;
    if (auto lm = LM()) return lm->_GetCurrentXTaskError();
    return nullptr;
}
std::shared_ptr<ErrLog> GetCurrentXTaskErrorEntry(std::int64_t xuErrUniqueID_) {
    if (gChildMode.load()) return nullptr;
    if (auto lm = LM()) return lm->_GetCurrentXTaskErrorEntry(xuErrUniqueID_);
    return nullptr;
}
bool ClearCurrentXTaskError() {
    // False means that nothing was cleared here; in child mode the manager is not even asked.
    if (gChildMode.load()) return false;
    if (auto lm = LM()) return lm->_ClearCurrentXTaskError();
    return false;
}

[[gnu::hot]] void _SetChildProcessMode() { gChildMode.store(true); }
bool _IsChildProcessMode() { return gChildMode.load(); }

}  // namespace trte::logapi
