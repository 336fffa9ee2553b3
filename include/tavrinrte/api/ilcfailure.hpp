#pragma once

// The life-cycle failure as handed to the application. Immutable once made;
// any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrinrte::api {

class ILcFailure {
public:
    ILcFailure() = default;
    virtual ~ILcFailure() = default;

    // Message and signed error code of the failure; none when unknown.
    virtual std::optional<std::string> errorMessage() const { return std::nullopt; }
    virtual std::optional<std::int64_t> errorCode() const { return std::nullopt; }
    // Text form of the failure.
    virtual std::string ToString() const { return std::string(); }
};

}  // namespace tavrinrte::api
