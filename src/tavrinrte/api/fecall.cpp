/*
 * Carries a front-end call as one ApiRequest to an executor and turns the answer into a value or
 * an ApiError. Call packs the request, Executor picks the function that runs it and Answer unpacks
 * the result. The override pointer is the only shared state; it is atomic, and a call keeps the
 * executor it loaded even if another is set meanwhile.
 */
#include "tavrinrte/api/fecall.hpp"

#include <atomic>

#include "tavrinrte/api/rteapi.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace tavrinrte::api::fecall {

namespace {
std::atomic<trte::ApiExecutor>& Override_() {
    static std::atomic<trte::ApiExecutor> x{nullptr};
    return x;
}
}  // namespace

void SetExecutor(trte::ApiExecutor x_) { Override_().store(x_, std::memory_order_release); }

bool IsLimitAccepted(std::int64_t ms_, const std::string& what_) {
    // Both ends pass. -1 gets the text for a negative limit, TIMEOUT_MAX_MS + 1 the one that also
    // names the maximum.
    if (ms_ >= 0 && ms_ <= trte::Timeout::TIMEOUT_MAX_MS) return true;
    trte::logapi::LogErrorEC(trte::EFwErrorCode::UE_00016,
                             ms_ < 0 ? trte::FmtTxt(trte::EFwTxtID::eLogMsg_AppTaskConn_TID_012, ms_, what_)
                                     : trte::FmtTxt(trte::EFwTxtID::eLogMsg_AppTaskConn_TID_034, ms_, what_,
                                                    trte::Timeout::TIMEOUT_MAX_MS));
    return false;
}

bool AreStartArgsAccepted(const trte::Value& args_, const trte::Value& kwargs_, const std::string& what_) {
    const bool bArgs = args_.is_null() || args_.is_array();
    if (bArgs && (kwargs_.is_null() || kwargs_.is_object())) return true;
    // Only one fault is logged, args before kwargs: args 5 with kwargs [] reports just the number.
    const auto why = bArgs ? trte::FmtTxt(trte::EFwTxtID::eLogMsg_AppTaskConn_TID_036, what_, kwargs_.type_name())
                           : trte::FmtTxt(trte::EFwTxtID::eLogMsg_AppTaskConn_TID_035, what_, args_.type_name());
    trte::logapi::LogErrorEC(trte::EFwErrorCode::UE_00276, why);
    return false;
}

trte::ApiExecutor Executor() {
    trte::ApiExecutor x = Override_().load(std::memory_order_acquire);
    return x != nullptr ? x : trte::HCAAFH::_HMAI();
}

std::any Answer(trte::ApiResult res_) {
    if (res_.bFailed) throw ApiError(res_.text);
    return std::move(res_.value);
}

std::any Call(trte::EApiFuncID id_, trte::ApiArgList pos_, trte::ApiKwArgs kw_, std::vector<std::any>* unjoined_) {
    // The request keeps the caller's unjoined_ pointer, so that vector must outlive the call.
    trte::ApiRequest r;
    r.funcID = id_;
    r.posArgs = std::move(pos_);
    r.kwArgs = std::move(kw_);
    r.lstUnjoined = unjoined_;
    return Answer(Executor()(std::move(r)));
}

}  // namespace tavrinrte::api::fecall
