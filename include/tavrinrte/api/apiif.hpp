#pragma once

// Interfaces the application's objects derive from: task, message, payload.
// They carry no state; what a derived object allows per thread is its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrinrte::api {

// Base of every task object of the application.
class ITask {
public:
    ITask() = default;
    virtual ~ITask() = default;
};

// A message as the application sees it.
class IMessage {
public:
    IMessage() = default;
    virtual ~IMessage() = default;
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
    virtual std::optional<nlohmann::ordered_json> GetParameter(const std::string& /*paramkey_*/) const {
        return std::nullopt;
    }
    // Hands the parameters over; the payload is left without them.
    virtual std::shared_ptr<nlohmann::ordered_json> DetachContainer() { return nullptr; }
};

// The payloads made for the application.
class IXPayload : public IPayload {
public:
    IXPayload() = default;
    ~IXPayload() override = default;
};

}  // namespace tavrinrte::api
