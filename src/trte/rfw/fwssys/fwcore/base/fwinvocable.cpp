/*
 * Builds wrapper fields from registry entries and calls, compares, hashes and prints the wrapped
 * callable. The fields sit in one Core that is const once stored, so methods take a snapshot with
 * Load_ and read it without the lock; a concurrent assignment or _CleanUp swaps the pointer and
 * leaves that snapshot intact. A null Core is the invalid state, so a snapshot must be tested
 * before its fields are read.
 */
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "trte/rfw/fwssys/fwcore/logging/rlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

// Shares the source's Core and drops the eByCallableIF that Evaluate_ returns beside it: wrapping
// an eByFunction wrapper gives another eByFunction wrapper, equal to the first.
FwInvocable::FwInvocable(const FwInvocable& src_, std::optional<std::string> methodName_, bool bThrowx_, bool bWarn_) {
    Store_(Evaluate_(src_, methodName_, bThrowx_, bWarn_).second);
}

void FwInvocable::Report_(EFwErrorCode ec_) { rlogapi::LogOEC(true, ec_); }

void FwInvocable::ReportBadInstance_() { Report_(EFwErrorCode::FE_00931); }

void FwInvocable::WarnUnusedName_(const std::optional<std::string>& methodName_, bool bWarn_) {
    if (!methodName_ || !bWarn_) return;
    rlogapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_CallableIF_TID_004, *methodName_));
}

std::string FwInvocable::LambdaName_() { return "<lambda>"; }

void FwInvocable::ReportGenericLambda_(const std::string& text_) {
    rlogapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_CallableIF_TID_011, text_));
}

std::string FwInvocable::CallOpName_() { return Txt(EFwTxtID::eMisc_Shared_Builtin_FuncName_Call); }

FwInvocable::Result FwInvocable::FromEntry_(const FwCallableRegistry::Entry& e_, ECIFSpecType st_,
                                            const std::string& name_, const FwIdentity& sId_,
                                            std::shared_ptr<void> obj_) {
    auto c = std::make_shared<Core>();
    c->st = st_;
    c->fn = name_;
    c->sId = sId_;
    c->fId = e_.fnId;
    c->desc = e_.desc;
    // Adding the object's bits, as ByBoundMethod_ does, keeps one member function bound to two
    // objects from counting as one callable.
    if (e_.kind == FwCallableRegistry::EKind::eMember && obj_ != nullptr) {
        // Bound to the object it was found on.
        c->fId.bits += sId_.bits;
        // Copied because e_ refers to a local of the calling method, while the closure lives as
        // long as the Core. The closure must also copy obj_ before the move into hold empties it.
        auto invokeOn = e_.invokeOn;
        c->call = [invokeOn, obj_](std::vector<std::any>& args_) { return invokeOn(obj_, args_); };
        c->hold = std::move(obj_);
    } else {
        if (e_.kind == FwCallableRegistry::EKind::eMember) {
            // Reached through its class: the object is the first parameter.
            c->desc.bIsBoundMethod = false;
            c->desc.bIsFunction = true;
            // A member declared with two parameters is thus described with three.
            c->desc.params.insert(c->desc.params.begin(), FwParamDesc{EFwParamKind::ePositional, false, e_.desc.text});
        }
        c->call = e_.invoke;
    }
    return {st_, std::move(c)};
}

std::any FwInvocable::Invoke(std::vector<std::any> args_) const {
    auto c = Load_();
    if (c == nullptr) {
        Report_(EFwErrorCode::FE_00071);
        return {};
    }
    // Calling an empty std::function would throw std::bad_function_call; this reports an error
    // code instead.
    if (!c->call) {
        Report_(EFwErrorCode::FE_00562);
        return {};
    }
    return c->call(args_);
}

// The two locks are taken one after the other, never together, so a != b and b != a on two threads
// cannot deadlock.
bool FwInvocable::operator!=(const FwInvocable& other_) const {
    auto a = Load_();
    auto b = other_.Load_();
    // Copies and clones share one Core and end here, as do two invalid wrappers.
    if (a == b) return false;
    if (a == nullptr || b == nullptr) return true;
    const bool bF = !(a->fId == b->fId);
    const bool bS = !(a->sId == b->sId);
    const bool bN = a->fn != b->fn;
    // One function given by pointer (eByFunction) and by module name (eByModuleFunction) therefore
    // makes unequal wrappers.
    const bool bT = a->st != b->st;
    return bF | bS | bN | bT;
}

// Sums the same four fields that operator!= compares; a field added to one must be added to the
// other, or equal wrappers could hash apart. Unsigned overflow just wraps. After _CleanUp this
// throws, so a wrapper must not be cleaned up while it is a key in a hash container.
std::size_t FwInvocable::Hash() const {
    auto c = Load_();
    if (c == nullptr) throw std::invalid_argument("hash of an invocable that is not valid");
    std::uint64_t sum = static_cast<std::uint64_t>(c->fId.Hash());
    sum += static_cast<std::uint64_t>(c->sId.Hash());
    sum += static_cast<std::uint64_t>(std::hash<std::int32_t>{}(static_cast<std::int32_t>(c->st)));
    sum += static_cast<std::uint64_t>(std::hash<std::string>{}(c->fn));
    return std::hash<std::uint64_t>{}(sum);
}

std::optional<ECIFSpecType> FwInvocable::ifSpecType() const {
    auto c = Load_();
    if (c == nullptr) return std::nullopt;
    return c->st;
}

std::optional<std::string> FwInvocable::callbackName() const {
    auto c = Load_();
    if (c == nullptr) return std::nullopt;
    return c->fn;
}

std::optional<FwIdentity> FwInvocable::ifsoruce() const {
    auto c = Load_();
    if (c == nullptr) return std::nullopt;
    return c->sId;
}

FwCallableDesc FwInvocable::descriptor() const {
    auto c = Load_();
    FwCallableDesc d;
    if (c != nullptr) d = c->desc;
    // Replaces the callable's own text with the wrapper's, in the copy only.
    d.text = ToString();
    return d;
}

std::optional<FwInvocable> FwInvocable::Clone() const {
    auto c = Load_();
    if (c == nullptr) return std::nullopt;
    FwInvocable copy;
    copy.Store_(std::move(c));
    return copy;
}

// A call already running finishes on its own snapshot, which keeps the callable alive until then.
void FwInvocable::_CleanUp() { Store_(nullptr); }

std::optional<std::string> FwInvocable::_ToString() const {
    auto c = Load_();
    const ECIFSpecType st = c != nullptr ? c->st : ECIFSpecType::eInvalid;
    const std::string cls = FwTypeName(typeid(*this));
    try {
        std::string res = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_005, cls, compactName(st));
        if (c != nullptr) {
            res += FmtTxt(EFwTxtID::eFwInvocable_ToString_01, c->fn);
        }
        return res;
    } catch (const fmt::format_error&) {
        // A text that does not fit its values: the plain parts instead.
        return cls + " " + std::string(compactName(st)) + (c != nullptr ? " " + c->fn : std::string());
    }
}

}  // namespace trte
