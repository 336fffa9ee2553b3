#pragma once

// Private to the log manager's sources (logmngr.cpp, logmngr_check.cpp): the
// kinds and ends of a request, the check's answer and the helpers both use.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "trte/rfw/fwssys/fwcore/logging/logmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logmngrdata.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

namespace trte {

// Where a request ends before error-log processing, and what it does there
// by its kind. A create-only request is none of these kinds: it goes on to
// make its item wherever it can and makes nothing once the manager is taken
// down.
enum class LogMngr::EReqKind {
    eLine,       // any other request
    eTaskSet,    // a task's own set-only request (SetError, SetErrorEC)
    eSilentSet,  // the run time's silent one (AddLogArgs::bSilent_)
};
enum class LogMngr::EReqEnd { eTakenDown, eEndedLc, eNoProxyInfo, ePending, eCeasing, eErrorHeld };
enum class LogMngr::EEndAs { ePrint, eReport, eNothing };

// Answer of the request check: the item, and for an accepted error item the
// proxy information and the API lock level that travel on.
struct LogMngr::CheckResult {
    std::shared_ptr<ProxyInfo> pxy;
    std::shared_ptr<LogItem> item;
    ApiLock lock;
};

namespace logmngr_detail {

using Opt = ELogapiOperationOption;
using EI = EErrorImpact;

// Defined in logmngr.cpp.
void Report(EFwErrorCode code_);
// The code of a request as a signed integer, or none.
std::optional<std::int64_t> CodeOf(const LogErrCode& ec_);
// The name the calling thread's line gives it (a task of an ended life cycle
// named as one).
std::string LineThreadName();
// A borrowed exception as an owned one.
AnyXcp OwnedXcp(const std::exception* x_);
std::string XcpText(const std::exception& x_);
std::string NoneOr(const std::optional<std::int64_t>& v_);

// Defined in logmngr_check.cpp.
// The message and system exception a request's item takes.
std::pair<std::optional<std::string>, AnyXcp> RequestMessage(const AddLogArgs& a_, const ProxyInfo* curPInfo_);
// A request through vanilla logging, whole; bForce_: a framework line too in
// release mode.
void VanillaPrint(ELogType logType_, const AddLogArgs& a_, bool bForce_ = false);

}  // namespace logmngr_detail
}  // namespace trte
