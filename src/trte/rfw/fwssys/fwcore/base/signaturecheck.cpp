/*
 * Decides from a callable's description, without calling it, whether its parameter list suits the
 * intended use. Both public checks wrap the description through CreateInstance_, which yields
 * nothing for the wrong kind of callable, and then apply a rule on the number of parameters and on
 * which are optional. A failure returns false and, on request, logs one error whose text
 * DoLogError_ picks by testing the callable again.
 */
#include "trte/rfw/fwssys/fwcore/base/signaturecheck.hpp"

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

// Lists type names, not parameter names. Whatever the real default is, it prints as None: an int
// with default 5 followed by a variadic str gives (int = None, *str). No parameters give ().
std::string CallableSignature::ParamsText() const {
    std::string s = "(";
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (i > 0) s += ", ";
        const FwParamDesc& p = params_[i];
        if (p.kind == EFwParamKind::eVarPositional)
            s += "*";
        else if (p.kind == EFwParamKind::eVarKeyword)
            s += "**";
        s += p.typeName;
        if (p.bHasDefault) s += " = None";
    }
    return s + ")";
}

std::optional<std::string> CallableSignature::ToString() const {
    if (!cid_) return std::nullopt;
    return FmtTxt(EFwTxtID::eCallableSignature_ToString_01, compactName(*cid_), ParamsText());
}

// The strict form accepts just functions and bound methods; the loose one accepts whatever is
// marked callable.
bool CallableSignature::IsCallback(const FwCallableDesc& callable_, bool bCheckOnMethodOrFunc_) {
    if (bCheckOnMethodOrFunc_) return callable_.bIsBoundMethod || callable_.bIsFunction;
    return callable_.bCallable;
}

std::optional<CallableSignature> CallableSignature::CreateInstance_(EPredefinedCallableID callableID_,
                                                                    const FwCallableDesc& callable_,
                                                                    bool bCheckOnMethodOrFunc_) {
    if (!IsCallback(callable_, bCheckOnMethodOrFunc_)) return std::nullopt;
    CallableSignature sig(callable_.params);
    sig.cid_ = callableID_;
    return sig;
}

// An index outside the list gives none, which IsParamOptional_ counts as not optional.
std::optional<FwParamDesc> CallableSignature::GetParameter_(std::int64_t idx_) const {
    if (idx_ < 0 || idx_ >= static_cast<std::int64_t>(params_.size())) return std::nullopt;
    return params_[static_cast<std::size_t>(idx_)];
}

bool CallableSignature::IsParamOptional_(const std::optional<FwParamDesc>& param_) {
    if (!param_) return false;
    // A variadic parameter accepts zero arguments, so a caller may leave it out even though it has
    // no default.
    if (param_->kind == EFwParamKind::eVarPositional || param_->kind == EFwParamKind::eVarKeyword) return true;
    return param_->bHasDefault;
}

// True when first_ is at or past the end, since nothing is left to test. With three parameters and
// first_ 1, those at index 1 and 2 must be optional.
bool CallableSignature::AllOptionalFrom_(std::int64_t first_) const {
    const auto n = static_cast<std::int64_t>(params_.size());
    for (std::int64_t i = first_; i < n; ++i) {
        if (!IsParamOptional_(GetParameter_(i))) return false;
    }
    return true;
}

// An instance without an id is treated as eDontCare and passes.
bool CallableSignature::CheckSignature_() const {
    const EPredefinedCallableID id = cid_.value_or(EPredefinedCallableID::eDontCare);
    if (isDontCare(id)) return true;
    // Message callbacks need at least one parameter, the others none. A message callback with two
    // parameters passes only if the second is optional.
    const std::int64_t req = (isProcessExternalMessage(id) || isProcessInternalMessage(id)) ? 1 : 0;
    const auto n = static_cast<std::int64_t>(params_.size());
    if (n < req) return false;
    // For these ids extra mandatory parameters are accepted; for the rest, everything after the
    // required ones must be optional.
    if (isSetupExecutable(id) || isRunExecutable(id) || isXProcessTarget(id)) return true;
    return AllOptionalFrom_(req);
}

// A negative minimum switches the check off. With a minimum of 2, three parameters pass if the
// tail is ignored or the third is optional, while one parameter fails.
bool CallableSignature::CheckSignatureParamsCount_(std::int64_t minPosParamsCount_, bool bIgnoreTail_) const {
    if (minPosParamsCount_ < 0) return true;
    const auto n = static_cast<std::int64_t>(params_.size());
    if (n < minPosParamsCount_) return false;
    if (bIgnoreTail_ || n == minPosParamsCount_) return true;
    return AllOptionalFrom_(minPosParamsCount_);
}

bool CallableSignature::CheckSignature(EPredefinedCallableID callableID_, const FwCallableDesc& callable_,
                                       bool bDoLogOnError_) {
    auto sig = CreateInstance_(callableID_, callable_, true);
    const bool res = sig.has_value() && sig->CheckSignature_();
    // The strictness flag must match the one given to CreateInstance_, or the log could describe a
    // different failure from the one found.
    if (!res && bDoLogOnError_) DoLogError_(callableID_, callable_, true);
    return res;
}

bool CallableSignature::CheckSignatureParamsCount(const FwCallableDesc& callable_, std::int64_t minPosParamsCount_,
                                                  bool bIgnoreTail_, bool bDoLogOnError_) {
    // No particular callback is meant here, so the loose kind test applies and a failure is logged
    // with the general message.
    auto sig = CreateInstance_(EPredefinedCallableID::eDontCare, callable_, false);
    const bool res = sig.has_value() && sig->CheckSignatureParamsCount_(minPosParamsCount_, bIgnoreTail_);
    if (!res && bDoLogOnError_) DoLogError_(EPredefinedCallableID::eDontCare, callable_, false);
    return res;
}

void CallableSignature::DoLogError_(EPredefinedCallableID callableID_, const FwCallableDesc& callable_,
                                    bool bCheckOnMethodOrFunc_) {
    std::string msg;
    // Without a specific id, or with something that is not a callback, there is no expected
    // signature to name, so only the callable's text is reported, or a stock text when that is
    // empty.
    if (isDontCare(callableID_) || !IsCallback(callable_, bCheckOnMethodOrFunc_)) {
        msg = FmtTxt(EFwTxtID::eLogMsg_CallableSignature_TID_006,
                     callable_.text.empty() ? Txt(EFwTxtID::eLogMsg_CallableSignature_TID_015) : callable_.text);
    } else {
        // Starting values keep both text ids defined if the switch matches no case.
        EFwTxtID type = EFwTxtID::eLogMsg_CallableSignature_TID_001;
        EFwTxtID expected = EFwTxtID::eLogMsg_CallableSignature_TID_010;
        switch (callableID_) {
            case EPredefinedCallableID::eSetupXtbl:
                type = EFwTxtID::eLogMsg_CallableSignature_TID_001;
                expected = EFwTxtID::eLogMsg_CallableSignature_TID_010;
                break;
            case EPredefinedCallableID::eTearDownXtbl:
                type = EFwTxtID::eLogMsg_CallableSignature_TID_002;
                expected = EFwTxtID::eLogMsg_CallableSignature_TID_009;
                break;
            case EPredefinedCallableID::eRunXtbl:
                type = EFwTxtID::eLogMsg_CallableSignature_TID_003;
                expected = EFwTxtID::eLogMsg_CallableSignature_TID_010;
                break;
            case EPredefinedCallableID::eProcExtMsg:
                type = EFwTxtID::eLogMsg_CallableSignature_TID_004;
                expected = EFwTxtID::eLogMsg_CallableSignature_TID_011;
                break;
            case EPredefinedCallableID::eProcIntMsg:
                type = EFwTxtID::eLogMsg_CallableSignature_TID_005;
                expected = EFwTxtID::eLogMsg_CallableSignature_TID_011;
                break;
            case EPredefinedCallableID::eXProcessTgt:
                type = EFwTxtID::eLogMsg_CallableSignature_TID_012;
                expected = EFwTxtID::eLogMsg_CallableSignature_TID_013;
                break;
            // There is no default label, so a compiler can warn when a newly added id has no case
            // here.
            case EPredefinedCallableID::eDontCare:
                break;
        }
        const EFwTxtID context = callable_.bIsBoundMethod ? EFwTxtID::eLogMsg_CallableSignature_TID_007
                                                          : EFwTxtID::eLogMsg_CallableSignature_TID_008;
        msg =
            FmtTxt(EFwTxtID::eLogMsg_CallableSignature_TID_014, Txt(context), Txt(type), callable_.text, Txt(expected));
    }
    logapi::LogErrorEC(EFwErrorCode::UE_00034, msg);
}

}  // namespace trte
