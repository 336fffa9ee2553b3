#include "tavrinrte/api/rteapi.hpp"

#include <any>
#include <utility>

#include "trte/rfw/fwssys/assys/ifs/iffwgateconn.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"
#include "tavrinrte/api/fecall.hpp"
#include "trteg/rfwg/gwimpl.hpp"
#include "trteg/rfwg/gwimplab.hpp"

namespace tavrinrte::api {

namespace {

using trte::ApiArgList;
using trte::ApiKwArgs;
using trte::EApiFuncID;

std::any Call_(EApiFuncID id_, ApiArgList pos_ = {}, std::vector<std::any>* unjoined_ = nullptr) {
    return fecall::Call(id_, std::move(pos_), {}, unjoined_);
}

template <class T>
T As_(std::any v_, T default_) {
    return fecall::As<T>(std::move(v_), std::move(default_));
}

// A log call's message, lent for the call: the run time copies it once.
const std::string* Msg(const std::string& msg_) { return &msg_; }
using EC = std::optional<std::int64_t>;

// The join's timeout: null without a limit, the infinite one for 0 ms.
std::shared_ptr<trte::Timeout> Limit_(std::optional<std::chrono::milliseconds> limit_) {
    if (!limit_) return nullptr;
    const auto ms = static_cast<std::int64_t>(limit_->count());
    return ms == 0 ? trte::Timeout::CreateInfiniteTimeout() : trte::Timeout::CreateTimeoutMS(ms);
}

// A limit the run time cannot hold is refused as (0, none) before the request.
std::int64_t Join_(EApiFuncID id_, ApiArgList pos_, std::optional<std::chrono::milliseconds> limit_,
                   const char* what_, std::vector<std::int64_t>* unjoined_) {
    if (unjoined_ != nullptr) unjoined_->clear();
    if (limit_ && !fecall::IsLimitAccepted(static_cast<std::int64_t>(limit_->count()), what_)) return 0;
    pos_.emplace_back(Limit_(limit_));
    std::vector<std::any> lst;
    auto res = As_<std::int64_t>(Call_(id_, std::move(pos_), &lst), 0);
    if (unjoined_ != nullptr) {
        for (const auto& e : lst)
            if (auto* p = std::any_cast<std::int64_t>(&e)) unjoined_->push_back(*p);
    }
    return res;
}

// The configuration view a policy request answers.
std::shared_ptr<IRteConfig> AsRteConfig_(std::any v_) {
    if (auto* p = std::any_cast<std::shared_ptr<trte::RteConfig>>(&v_)) return *p;
    return As_<std::shared_ptr<IRteConfig>>(std::move(v_), nullptr);
}

// The run time knows the front end's version only from the front end.
void GiveFeVersion_() {
    trte::FwVersion::_SetFeVersionRawInfo(
        trte::Value::array({TRTE_API_VERSION_MAJOR, TRTE_API_VERSION_MINOR, TRTE_API_VERSION_PATCH}));
}

}  // namespace

void SetPackageRoot(std::optional<std::string> path) { trte::FwTxtDbEngine::_SetTavrinRootAbsPath(std::move(path)); }

bool StartFramework(const std::vector<std::string>& options) {
    GiveFeVersion_();
    return As_(Call_(EApiFuncID::eStartTavFW, {options}), false);
}
bool StopFramework() { return As_(Call_(EApiFuncID::eStopTavFW), false); }
bool JoinFramework() { return As_(Call_(EApiFuncID::eJoinTavFW), false); }
bool IsFrameworkAvailable() { return As_(Call_(EApiFuncID::eIsFwAvailable), false); }
bool IsLcFailureFree() { return As_(Call_(EApiFuncID::eIsLcFailureFree), false); }
std::shared_ptr<ILcFailure> GetLcFailure() {
    return As_<std::shared_ptr<ILcFailure>>(Call_(EApiFuncID::eGetLcFailure), nullptr);
}

std::int64_t JoinTasks(const std::optional<std::vector<std::int64_t>>& taskUIDs,
                       std::optional<std::chrono::milliseconds> limit, std::vector<std::int64_t>* unjoined) {
    std::optional<std::vector<trte::XTaskUID>> uids;
    if (taskUIDs) uids.emplace(taskUIDs->begin(), taskUIDs->end());
    return Join_(EApiFuncID::eJoinTasks, {std::move(uids)}, limit, "JoinTasks", unjoined);
}

std::int64_t JoinProcesses(const std::optional<std::vector<std::int64_t>>& procUIDs,
                           std::optional<std::chrono::milliseconds> limit, std::vector<std::int64_t>* unjoined) {
    return Join_(EApiFuncID::eJoinProcesses, {procUIDs}, limit, "JoinProcesses", unjoined);
}

std::int64_t TerminateProcesses(const std::optional<std::vector<std::int64_t>>& procUIDs) {
    return As_<std::int64_t>(Call_(EApiFuncID::eTerminateProcesses, {procUIDs}), 0);
}

std::string GetRteVersion(bool bShort) {
    return As_<std::string>(Call_(EApiFuncID::eGetTavrinRteVersion, {bShort}), {});
}
std::string GetFeVersion(bool bShort) {
    GiveFeVersion_();
    return As_<std::string>(Call_(EApiFuncID::eGetTavrinFeVersion, {bShort}), {});
}
std::string GetHostVersion() { return As_<std::string>(Call_(EApiFuncID::eGetPythonVersion), {}); }
std::string GetPlatform() { return As_<std::string>(Call_(EApiFuncID::eGetPlatform), {}); }
std::int64_t GetAvailableCpuCoresCount() {
    return As_<std::int64_t>(Call_(EApiFuncID::eGetAvailableCpuCoresCount), 0);
}

void LogTrace(const std::string& msg) { (void)Call_(EApiFuncID::eLogTrace, {Msg(msg)}); }
void LogDebug(const std::string& msg) { (void)Call_(EApiFuncID::eLogDebug, {Msg(msg)}); }
void LogInfo(const std::string& msg) { (void)Call_(EApiFuncID::eLogInfo, {Msg(msg)}); }
void LogWarning(const std::string& msg) { (void)Call_(EApiFuncID::eLogWarning, {Msg(msg)}); }
void LogError(const std::string& msg) { (void)Call_(EApiFuncID::eLogError, {Msg(msg)}); }
void LogErrorEC(const std::string& msg, std::optional<std::int64_t> errCode) {
    (void)Call_(EApiFuncID::eLogErrorEC, {Msg(msg), EC(errCode)});
}
void LogFatal(const std::string& msg) { (void)Call_(EApiFuncID::eLogFatal, {Msg(msg)}); }
void LogFatalEC(const std::string& msg, std::optional<std::int64_t> errCode) {
    (void)Call_(EApiFuncID::eLogFatalEC, {Msg(msg), EC(errCode)});
}
void LogXcp(const std::string& msg, const std::exception& xcp) {
    (void)Call_(EApiFuncID::eLogXcp, {Msg(msg), static_cast<const std::exception*>(&xcp)});
}
void LogXcpEC(const std::string& msg, const std::exception& xcp, std::optional<std::int64_t> errCode) {
    (void)Call_(EApiFuncID::eLogXcpEC, {Msg(msg), static_cast<const std::exception*>(&xcp), EC(errCode)});
}

std::shared_ptr<IRteConfig> ConfigureRtePolicy(const std::vector<ERtePolicyID>& policies,
                                               const RteSinkOptions& sinks) {
    ApiKwArgs kw;
    kw.emplace_back("fwrdFileSinkPath_", sinks.fileSinkPath);
    kw.emplace_back("fwrdFileSinkEncoding_", sinks.fileSinkEncoding);
    kw.emplace_back("fwrdFileSinkAppend_", sinks.bFileSinkAppend);
    kw.emplace_back("fwrdTcpSinkIpAddr_", sinks.tcpSinkIpAddr);
    kw.emplace_back("fwrdTcpSinkPort_", sinks.tcpSinkPort);
    kw.emplace_back("fwrdTcpSinkLineEnding_", sinks.tcpSinkLineEnding);
    return AsRteConfig_(fecall::Call(EApiFuncID::eRtePolicyConfigure, {policies}, std::move(kw)));
}

std::shared_ptr<IRteConfig> GetRteConfig() {
    return AsRteConfig_(Call_(EApiFuncID::eRtePolicyGetConfig));
}

}  // namespace tavrinrte::api
