/*
 * Stores message parameters in a shared JSON object and converts them to and from a serialised
 * form. Look-ups, stores and merges go through private helpers that first test whether a container
 * is held, so a payload emptied by detach or clean-up answers none or false. The flag for
 * marshaling is kept beside the container and decides whether clean-up also empties the object for
 * its other holders. Copy and restore use the private constructor, which can reproduce states the
 * public one does not give.
 */
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

// The payload interfaces' default answers: out of line, since the public
// header declares the JSON value only. Here, in the run time, which holds the
// interfaces' type information for both library forms.
namespace tavrinrte::api {

std::optional<nlohmann::ordered_json> IPayload::GetParameter(const std::string& /*paramkey_*/) const {
    return std::nullopt;
}

bool IXPayload::SetParameter(const std::string& /*paramKey_*/, nlohmann::ordered_json /*paramValue_*/) {
    return false;
}

}  // namespace tavrinrte::api

namespace trte {

namespace {
constexpr std::string_view kPayloadClass = "MsgPayload";

// The host's name of a Value's type, as the refusal text shows it.
std::string ValueTypeName(const Value& v_) { return v_.type_name(); }
}  // namespace

MsgPayload::MsgPayload(Container cont_, bool bShallowCopy_, bool bSkipSerDes_) {
    if (!cont_) {
        d_ = NewContainer(Value::object());
    } else if (cont_->is_object()) {
        // An adopted container stays shared: parameters added here show to its other holders, and
        // theirs here.
        d_ = bShallowCopy_ ? NewContainer(*cont_) : std::move(cont_);
    } else {
        CleanUp();
        logapi::LogErrorEC(EFwErrorCode::UE_00136, FmtTxt(EFwTxtID::eLogMsg_Payload_TID_001, ValueTypeName(*cont_)));
        return;
    }
    // Set last, so a refused construction leaves the flag unset.
    bS_ = !bSkipSerDes_;
}

// Takes both values as given: null stays null instead of becoming an empty object, and the caller
// has already checked the type.
MsgPayload::MsgPayload(RestoreTag, Container cont_, std::optional<bool> bMarshal_)
    : d_(std::move(cont_)), bS_(bMarshal_) {}

MsgPayload::~MsgPayload() = default;

std::int64_t MsgPayload::numParameters() const { return d_ ? static_cast<std::int64_t>(d_->size()) : 0; }

bool MsgPayload::IsIncludingParameter(const std::string& paramkey_) const { return d_ && d_->contains(paramkey_); }

std::optional<Value> MsgPayload::GetParameter_(const std::string& paramkey_, bool bRaise_) const {
    std::optional<Value> res;
    if (d_) {
        // A stored null reads as absent here, though it counts as present elsewhere: with {"a":
        // null}, numParameters gives 1 and IsIncludingParameter("a") true, yet this finds nothing.
        if (const auto it = d_->find(paramkey_); it != d_->end() && !it->is_null()) res = *it;
    }
    if (!res && bRaise_) throw std::out_of_range(FmtTxt(EFwTxtID::eLogMsg_Payload_TID_002, paramkey_));
    return res;
}

std::optional<Value> MsgPayload::GetParameter(const std::string& paramkey_) const {
    return GetParameter_(paramkey_, false);
}

Value MsgPayload::GetParameterRaiseException(const std::string& paramkey_) const {
    // Dereferencing needs no test, since a missing value has already thrown.
    return *GetParameter_(paramkey_, true);
}

// The marshaling flag stays set. A later clean-up finds no container and so cannot empty the one
// handed out.
MsgPayload::Container MsgPayload::DetachContainer() { return std::exchange(d_, nullptr); }

bool MsgPayload::AddParameter_(const std::string& paramkey_, Value paramval_, bool bOverwrite_) {
    if (!d_) return false;
    if (!bOverwrite_ && d_->contains(paramkey_)) return false;
    (*d_)[paramkey_] = std::move(paramval_);
    return true;
}

bool MsgPayload::AddParameter(const std::string& paramkey_, Value paramval_) {
    return AddParameter_(paramkey_, std::move(paramval_), true);
}

bool MsgPayload::AddParameterNoOverwrite(const std::string& paramkey_, Value paramval_) {
    return AddParameter_(paramkey_, std::move(paramval_), false);
}

bool MsgPayload::UpdateContainer_(const Value& dictParams_, bool bOverwrite_) {
    if (!d_ || !dictParams_.is_object() || dictParams_.empty()) return false;
    if (!bOverwrite_) {
        // All keys are checked before the first write: merging {"b": 2, "a": 3} into {"a": 1}
        // fails without adding "b".
        for (const auto& [k, v] : dictParams_.items())
            if (d_->contains(k)) return false;
    }
    // The pairs are taken from the argument directly: it is never changed.
    for (const auto& [k, v] : dictParams_.items()) (*d_)[k] = v;
    return true;
}

bool MsgPayload::UpdateContainer(const Value& dictParams_, bool /*bShallowCopy_*/) {
    return UpdateContainer_(dictParams_, true);
}

bool MsgPayload::UpdateContainerNoOverwrite(const Value& dictParams_, bool /*bShallowCopy_*/) {
    return UpdateContainer_(dictParams_, false);
}

void MsgPayload::_CleanUp() {
    if (!d_) return;
    // Values are data only: nothing in them to clean up but the container.
    if (bS_.value_or(false)) d_->clear();
    // Drops only this payload's reference; the flag is reset after it has decided on the emptying
    // above.
    d_.reset();
    bS_.reset();
}

std::shared_ptr<MsgPayload> MsgPayload::_Copy() const {
    std::shared_ptr<MsgPayload> p(new MsgPayload(RestoreTag{}, d_ ? NewContainer(*d_) : nullptr, bS_));
    if (isCleanedUp()) p->CleanUp();
    return p;
}

Value MsgPayload::_ToValue() const {
    Value v = Value::object();
    v["class"] = kPayloadClass;
    v["cu"] = isCleanedUp();
    v["bS"] = bS_ ? Value(*bS_) : Value();
    // Null means no container, as distinct from an empty object, and restore keeps the two apart.
    v["d"] = d_ ? *d_ : Value();
    return v;
}

std::shared_ptr<MsgPayload> MsgPayload::_FromValue(const Value& v_) {
    if (!v_.is_object()) return nullptr;
    const auto cls = v_.find("class");
    const auto cu = v_.find("cu");
    const auto bs = v_.find("bS");
    const auto d = v_.find("d");
    if (cls == v_.end() || !cls->is_string() || cls->get_ref<const std::string&>() != kPayloadClass) return nullptr;
    if (cu == v_.end() || !cu->is_boolean()) return nullptr;
    if (bs == v_.end() || !(bs->is_boolean() || bs->is_null())) return nullptr;
    if (d == v_.end() || !(d->is_object() || d->is_null())) return nullptr;
    // A cleaned-up payload holds no container.
    if (cu->get<bool>() && !d->is_null()) return nullptr;
    std::optional<bool> bMarshal;
    if (bs->is_boolean()) bMarshal = bs->get<bool>();
    Container cont = d->is_null() ? nullptr : NewContainer(*d);
    std::shared_ptr<MsgPayload> p(new MsgPayload(RestoreTag{}, std::move(cont), bMarshal));
    // With no container, _CleanUp returns early, so the restored flag survives.
    if (cu->get<bool>()) p->CleanUp();
    return p;
}

}  // namespace trte
