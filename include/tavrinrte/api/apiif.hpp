#pragma once

// Interfaces the application's objects derive from: task, message and its
// header, payload.
// They carry no state; what a derived object allows per thread is its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavrinrte::api {

// Base of every task object of the application.
class ITask {
public:
    ITask() = default;
    virtual ~ITask() = default;
};

class IPayload;

// The header of a received message as the application sees it. The answers
// here are those of a header no longer attached to its message.
class IMessageHeader {
public:
    IMessageHeader() = default;
    virtual ~IMessageHeader() = default;

    virtual bool isInternalMessage() const { return false; }
    // Sent to all application tasks, or to every task.
    virtual bool isBroadcastMessage() const { return false; }
    // The IDs as the sender gave them; a predefined ID as its EXmsgPredefinedID value.
    virtual std::optional<std::int64_t> msgLabel() const { return std::nullopt; }
    virtual std::optional<std::int64_t> msgCluster() const { return std::nullopt; }
    virtual std::optional<std::int64_t> msgSender() const { return std::nullopt; }
    virtual std::optional<std::int64_t> msgReceiver() const { return std::nullopt; }
    // Empty once detached.
    virtual std::string ToString() const { return {}; }
};

// A message as the application sees it. The answers here are those of a
// message no longer attached (kept beyond its callback).
class IMessage {
public:
    IMessage() = default;
    virtual ~IMessage() = default;

    virtual std::optional<std::int64_t> msgUniqueID() const { return std::nullopt; }
    // The same header object on every call while attached.
    virtual std::shared_ptr<IMessageHeader> msgHeader() const { return nullptr; }
    // The message's own payload; null without one.
    virtual std::shared_ptr<IPayload> msgPayload() const { return nullptr; }
    // Empty once detached.
    virtual std::string ToString() const { return {}; }
};

// The payload of a message: named parameters. The answers here are those of
// a payload without parameters.
class IPayload {
public:
    IPayload() = default;
    virtual ~IPayload() = default;

    // Whether the payload holds its parameters.
    virtual bool isValidPayload() const { return false; }
    // Whether the payload travels serialised with its message; none when unknown.
    virtual std::optional<bool> isMarshalingRequired() const { return std::nullopt; }
    virtual bool isCustomMarshalingRequired() const { return false; }
    virtual std::int64_t numParameters() const { return 0; }
    virtual bool IsIncludingParameter(const std::string& /*paramkey_*/) const { return false; }
    // None for an absent parameter and for a parameter without value.
    virtual std::optional<nlohmann::ordered_json> GetParameter(const std::string& paramkey_) const;
    // Hands the parameters over; the payload is left without them.
    virtual std::shared_ptr<nlohmann::ordered_json> DetachContainer() { return nullptr; }
};

// The payloads made for the application. The answers here are those of a
// payload without parameters.
class IXPayload : public IPayload {
public:
    IXPayload() = default;
    ~IXPayload() override = default;

    // The parameters themselves (not a copy); null without them.
    virtual std::shared_ptr<nlohmann::ordered_json> payloadContainer() const { return nullptr; }
    // Stores the value, replacing one under the same key.
    virtual bool SetParameter(const std::string& paramKey_, nlohmann::ordered_json paramValue_);
    // Merges an object's entries, replacing existing keys; false for anything but an object.
    virtual bool UpdatePayloadContainer(const nlohmann::ordered_json& /*dictParams_*/, bool /*bShallowCopy_*/ = true) {
        return false;
    }
};

}  // namespace tavrinrte::api
