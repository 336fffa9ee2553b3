#pragma once

// The exception a child process ended with, as handed to the application:
// message, code and the exception that caused it. Read-only; any thread.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <typeinfo>
#include <variant>

namespace tavrinrte::api {

// An exception that caused a child's exception: its class name (without
// namespaces) and its text.
struct PTCause {
    std::string typeName;
    std::string what;

    friend bool operator==(const PTCause&, const PTCause&) = default;
};
// The cause itself, or its text when the cause was too large to record.
using PTReason = std::variant<PTCause, std::string>;

class IPTException : public std::exception {
public:
    ~IPTException() override = default;

    // True when the cause was recorded as its text only.
    virtual bool isWrappedException() const = 0;
    virtual std::optional<std::string> message() const = 0;
    virtual std::optional<std::int64_t> code() const = 0;
    // None for a child's exception without cause.
    virtual std::optional<PTReason> reason() const = 0;
    virtual std::string ToString() const = 0;
};

// A child's exception whose cause is recorded as its text; the cause's class
// stays known by name.
class IPTWrappedException : public virtual IPTException {
public:
    ~IPTWrappedException() override = default;

    // The class name of the cause.
    virtual std::optional<std::string> reasonType() const = 0;
    // Whether the cause was exactly of class E (no test of base classes).
    template <class E>
    bool IsReasonType() const {
        return IsReasonTypeOf(typeid(E));
    }
    virtual bool IsReasonTypeOf(const std::type_info& ti_) const = 0;
};

}  // namespace tavrinrte::api
