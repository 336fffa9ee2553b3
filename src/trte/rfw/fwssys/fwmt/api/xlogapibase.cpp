/*
 * Forwards log and current-error requests to logapi, moving the message along and putting the
 * error code in front where there is one. The forms without a code pass an empty ErrCode, so a
 * plain request and its EC form end in the same logapi call. The two "free" queries derive their
 * answer from the task's current error; nothing is kept here.
 */
#include "trte/rfw/fwssys/fwmt/api/xlogapibase.hpp"

#include <utility>

#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"

namespace trte::xlogapibase {

void XLogTrace(Msg msg_) { logapi::XLogTrace(std::move(msg_)); }
void XLogDebug(Msg msg_) { logapi::XLogDebug(std::move(msg_)); }
void XLogInfo(Msg msg_) { logapi::XLogInfo(std::move(msg_), true); }
void XLogWarning(Msg msg_) { logapi::XLogWarning(std::move(msg_), true); }
void XLogError(Msg msg_) { logapi::XLogErrorEC(ErrCode(), std::move(msg_), true); }
void XLogErrorEC(Msg msg_, ErrCode errCode_) { logapi::XLogErrorEC(errCode_, std::move(msg_), true); }
void XLogFatal(Msg msg_) { logapi::XLogFatalEC(ErrCode(), std::move(msg_), true); }
void XLogFatalEC(Msg msg_, ErrCode errCode_) { logapi::XLogFatalEC(errCode_, std::move(msg_), true); }
void XLogXcp(Msg msg_, const std::exception& xcp_) {
    logapi::XLogSysExceptionEC(ErrCode(), std::move(msg_), &xcp_, true);
}
void XLogXcpEC(Msg msg_, const std::exception& xcp_, ErrCode errCode_) {
    logapi::XLogSysExceptionEC(errCode_, std::move(msg_), &xcp_, true);
}

bool XIsErrorFree() { return logapi::GetCurrentXTaskError() == nullptr; }
bool XIsFatalErrorFree() {
    // Fetched once, so that the null test and isFatalError look at the same snapshot; a second
    // fetch could find the error cleared or replaced in between.
    const auto err = logapi::GetCurrentXTaskError();
    return err == nullptr || !err->isFatalError();
}
std::shared_ptr<tavrinrte::api::ITaskError> XGetCurrentError() { return logapi::GetCurrentXTaskError(); }
bool XClearCurrentError() { return logapi::ClearCurrentXTaskError(); }
void XSetError(Msg msg_) { logapi::SetXErrorEC(ErrCode(), std::move(msg_)); }
void XSetErrorEC(Msg msg_, ErrCode errCode_) { logapi::SetXErrorEC(errCode_, std::move(msg_)); }
void XSetFatalError(Msg msg_) { logapi::SetXFatalErrorEC(ErrCode(), std::move(msg_)); }
void XSetFatalErrorEC(Msg msg_, ErrCode errCode_) { logapi::SetXFatalErrorEC(errCode_, std::move(msg_)); }

}  // namespace trte::xlogapibase
