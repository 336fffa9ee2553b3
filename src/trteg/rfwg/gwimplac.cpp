/*
 * Turns the immutable record of a child process's exception into the application's exception
 * types. The base class holds the record and converts its cause; the wrapped form adds a test of
 * the cause's type by name.
 */
#include "trteg/rfwg/gwimplac.hpp"

#include <utility>
#include <variant>

#include "trte/rfw/fwssys/fwcore/base/fwcallable.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"

namespace trte {

// A null argument is replaced by an empty record here, which is why the other methods use rec_
// without a test.
PTException::PTException(std::shared_ptr<const PxsException> xcp_)
    : rec_(xcp_ ? std::move(xcp_) : std::make_shared<const PxsException>()) {}

bool PTException::isWrappedException() const { return dynamic_cast<const PTWrappedException*>(this) != nullptr; }

std::optional<std::string> PTException::message() const { return rec_->message(); }

std::optional<std::int64_t> PTException::code() const { return rec_->code(); }

std::optional<tavrinrte::api::PTReason> PTException::reason() const {
    const auto& r = rec_->reason();
    if (!r) return std::nullopt;
    // A structured cause is copied field by field into the API's own type; otherwise the variant
    // holds plain text.
    if (const auto* c = std::get_if<PxsCause>(&*r))
        return tavrinrte::api::PTReason(tavrinrte::api::PTCause{c->typeName, c->what});
    return tavrinrte::api::PTReason(std::get<std::string>(*r));
}

std::string PTException::ToString() const { return rec_->ToString(); }

const char* PTException::what() const noexcept { return rec_->what(); }

std::optional<std::string> PTWrappedException::reasonType() const { return _xcp()->reasonType(); }

bool PTWrappedException::IsReasonTypeOf(const std::type_info& ti_) const {
    const auto rt = reasonType();
    // With no recorded type the answer is false.
    return rt.has_value() && *rt == FwTypeName(ti_);
}

}  // namespace trte
