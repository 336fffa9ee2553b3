#pragma once

// The payload of framework messages: an insertion-ordered Value object of
// parameters (text keys, data values) with look-up, store, merge and detach,
// and the queries that tell how it travels. A payload takes no lock: whoever
// shares it, or a container adopted without copy, between threads guards it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tavrinrte/api/apiif.hpp"
#include "trte/rfw/fwssys/fwcore/base/blockpool.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class MsgPayload : public AbsSlotsObject, public tavrinrte::api::IPayload {
public:
    using Container = std::shared_ptr<Value>;

    // cont_ null: a new empty container. An object is copied (bShallowCopy_)
    // or adopted as it is. Any other Value is refused with UE_00136: the
    // payload is then cleaned up and has no container.
    explicit MsgPayload(Container cont_ = nullptr, bool bShallowCopy_ = true, bool bSkipSerDes_ = false);
    ~MsgPayload() override;

    // A container holding v_. A payload goes to other threads: the container
    // is destroyed on the thread that made it, which made its parts too.
    [[nodiscard]] static Container NewContainer(Value v_) { return MakeHomed<Value>(std::move(v_)); }

    // Hooks of a payload that serialises itself: none here.
    static std::optional<Value> CustomSerializePayload(const MsgPayload* /*payload_*/) { return std::nullopt; }
    static std::shared_ptr<MsgPayload> CustomDeserializePayload(const Value& /*dump_*/) { return nullptr; }

    bool isValidPayload() const override { return d_ != nullptr; }
    // None once unset (a refused construction, or the clean-up of a payload holding a container).
    std::optional<bool> isMarshalingRequired() const override { return bS_; }
    bool isCustomMarshalingRequired() const override { return false; }
    std::int64_t numParameters() const override;
    bool IsIncludingParameter(const std::string& paramkey_) const override;
    // A copy of the value; none without container, for an absent key and for a null value.
    std::optional<Value> GetParameter(const std::string& paramkey_) const override;
    // The container itself; the payload is left without one.
    Container DetachContainer() override;

    // The container itself, or null.
    const Container& container() const { return d_; }
    // Throws std::out_of_range with the key's text where GetParameter answers none.
    Value GetParameterRaiseException(const std::string& paramkey_) const;
    bool AddParameter(const std::string& paramkey_, Value paramval_);
    // False for a key already present, whatever its value.
    bool AddParameterNoOverwrite(const std::string& paramkey_, Value paramval_);
    // False for no container, a dictParams_ that is no object or is empty.
    // dictParams_ is never changed.
    bool UpdateContainer(const Value& dictParams_, bool bShallowCopy_ = true);
    // All or nothing: false, and nothing merged, when a key is present.
    bool UpdateContainerNoOverwrite(const Value& dictParams_, bool bShallowCopy_ = true);

    // A payload of its own with a copy of the container and the same flags,
    // as the restore of the serialised form gives it (cleaned up for a
    // cleaned-up payload).
    [[nodiscard]] std::shared_ptr<MsgPayload> _Copy() const;

    // Explicit serialised form; FromValue checks every field (null for a damaged or foreign form).
    [[nodiscard]] Value _ToValue() const;
    [[nodiscard]] static std::shared_ptr<MsgPayload> _FromValue(const Value& v_);

protected:
    // Empties a marshaled container in place (for every holder); a payload
    // that skips serialisation leaves it as it is.
    void _CleanUp() override;
    std::optional<std::string> _ToString() const override { return std::nullopt; }

private:
    struct RestoreTag {};
    MsgPayload(RestoreTag, Container cont_, std::optional<bool> bMarshal_);
    std::optional<Value> GetParameter_(const std::string& paramkey_, bool bRaise_) const;
    bool AddParameter_(const std::string& paramkey_, Value paramval_, bool bOverwrite_);
    bool UpdateContainer_(const Value& dictParams_, bool bOverwrite_);

    Container d_;             // the container; null without one
    std::optional<bool> bS_;  // marshaling required; none while unset
};

}  // namespace trte
