#pragma once

// A task's current error as handed to the application: a snapshot taken when
// it was asked for, which later changes of the task's error do not reach.
// Immutable; any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrinrte::api {

class ITaskError {
public:
    ITaskError() = default;
    virtual ~ITaskError() = default;

    virtual bool isFatalError() const = 0;
    virtual std::optional<std::int64_t> uniqueID() const = 0;
    virtual std::optional<std::string> message() const = 0;
    // None for an error without a code of its own.
    virtual std::optional<std::int64_t> errorCode() const = 0;
    virtual std::string ToString() const = 0;
};

}  // namespace tavrinrte::api
