#pragma once

// The application's log and current-error requests: fixed adapters onto the
// logging interface, which puts the error code first. No state and no lock;
// any thread. Without a log manager the log requests go to vanilla logging
// and the error requests answer by themselves (see each).

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "tavrinrte/api/itaskerror.hpp"

namespace trte::xlogapibase {

using Msg = std::optional<std::string>;
// The application's error code; none for no code.
using ErrCode = std::optional<std::int64_t>;

// Log requests. Info and warnings are logged with the API types whatever the
// framework's log level; errors, fatal errors and exceptions ask for a strict
// error-code match.
void XLogTrace(Msg msg_);
void XLogDebug(Msg msg_);
void XLogInfo(Msg msg_);
void XLogWarning(Msg msg_);
void XLogError(Msg msg_);
void XLogErrorEC(Msg msg_, ErrCode errCode_ = std::nullopt);
// Throw the exception the log manager hands back for the fatal log, if any.
void XLogFatal(Msg msg_);
void XLogFatalEC(Msg msg_, ErrCode errCode_ = std::nullopt);
// A caught exception; xcp_ is borrowed for the call. Never throw.
void XLogXcp(Msg msg_, const std::exception& xcp_);
void XLogXcpEC(Msg msg_, const std::exception& xcp_, ErrCode errCode_);

// Current error of the calling thread's application task. Without a log
// manager, and on a thread that drives no application task, the queries
// answer "free" (no error) and the clearing false; the log manager also
// answers "no current error" while the life cycle is in cease mode, so a
// tear-down then reads "free". The setters never throw, also for a fatal error.
[[nodiscard]] bool XIsErrorFree();
[[nodiscard]] bool XIsFatalErrorFree();
// A new snapshot at each call, or null.
[[nodiscard]] std::shared_ptr<tavrinrte::api::ITaskError> XGetCurrentError();
// True when the task has no current error afterwards.
bool XClearCurrentError();
void XSetError(Msg msg_);
void XSetErrorEC(Msg msg_, ErrCode errCode_);
void XSetFatalError(Msg msg_);
void XSetFatalErrorEC(Msg msg_, ErrCode errCode_);

}  // namespace trte::xlogapibase
