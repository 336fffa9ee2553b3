#pragma once

// Exception type through which the run time hands a task's fatal error to the
// application. Read-only after construction; any thread.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace tavrinrte::api {

// Exception carrying a task's fatal error to the application.
class ITaskException : public std::exception {
public:
    ~ITaskException() override = default;

    virtual bool isDieException() const = 0;
    virtual std::optional<std::int64_t> uniqueID() const = 0;
    virtual std::optional<std::string> message() const = 0;
    // None for an error without a code of its own.
    virtual std::optional<std::int64_t> errorCode() const = 0;
    virtual std::optional<std::string> callstack() const = 0;
    virtual std::optional<std::string> traceback() const = 0;
    virtual std::string ToString() const = 0;
};

}  // namespace tavrinrte::api
