#pragma once

// Process-exchange exceptions: the base PxsException, the parent-side
// PxsPSException and the child-side PxsTSException. Each records a message,
// a code and optionally its cause, bounded so that its serialised form fits a
// byte budget (given, or the process-wide class limit). An object is built
// and read by one thread; the class limit may be read and set from any thread.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

// What an exception that caused a process-exchange exception said: its class
// name (without namespaces) and its text.
struct PxsCause {
    std::string typeName;
    std::string what;

    [[nodiscard]] static PxsCause Of(const std::exception& xcp_);
    // The exception being handled; call inside a catch block only. Exceptions
    // not derived from std::exception give their type name and an empty text.
    [[nodiscard]] static PxsCause OfCurrent();

    [[nodiscard]] Value ToValue() const { return Value{{"t", typeName}, {"w", what}}; }
    friend bool operator==(const PxsCause&, const PxsCause&) = default;
};

class PxsException : public std::exception {
public:
    using Reason = std::variant<PxsCause, std::string>;

    // maxXPS_: budget of the whole serialised exception in bytes; none takes
    // the class limit. A budget of 256 or less (767 or less with a cause)
    // records nothing.
    explicit PxsException(std::optional<std::string> msg_ = std::nullopt, std::optional<std::int64_t> code_ = std::nullopt,
                          std::optional<PxsCause> xcp_ = std::nullopt,
                          std::optional<std::int64_t> maxXPS_ = std::nullopt);
    ~PxsException() override;

    // The text form.
    const char* what() const noexcept override { return what_.c_str(); }

    const std::optional<std::string>& message() const { return msg_; }
    std::optional<std::int64_t> code() const { return code_; }
    void SetCode(std::optional<std::int64_t> code_arg);
    // The cause itself when its serialised form fitted, else its shortened text.
    const std::optional<Reason>& reason() const { return rsn_; }
    // The class name of the cause; set exactly when reason() is.
    const std::optional<std::string>& reasonType() const { return rsnt_; }
    bool isCausedByException() const { return rsnt_.has_value(); }

    // Class name: PxsException, PxsPSException or PxsTSException.
    virtual const char* className() const noexcept { return "PxsException"; }
    std::string ToString() const;

    // Any thread. Sets the class limit (none included).
    static void _DepInjection(std::optional<std::int64_t> maxXPS_);
    [[nodiscard]] static std::optional<std::int64_t> _ClassLimit();

    // Serialised form: {"_t": class name, "msg", "code", "rsn", "rsnt"}; a
    // cause as {"t", "w"}, a shortened reason as text.
    [[nodiscard]] Value ToValue() const;
    // The bytes of ToValue, or none when they cannot be serialised.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> _Serialize() const;
    // An object of the class named in the form, with the recorded fields; null
    // for anything that is not such a form. Data only: nothing is run.
    [[nodiscard]] static std::shared_ptr<PxsException> FromValue(const Value& v_);
    // Whether v_ carries the exception tag (it may still be malformed).
    [[nodiscard]] static bool IsTagged(const Value& v_);

protected:
    struct Restored {};
    explicit PxsException(Restored) {}

private:
    void UpdateWhat_();
    void Restore_(const PxsException& from_);

    std::optional<std::string> msg_;
    std::optional<Reason> rsn_;
    std::optional<std::string> rsnt_;
    std::optional<std::int64_t> code_;
    std::string what_;

};

class PxsPSException : public PxsException {
public:
    // Always works with the class limit.
    explicit PxsPSException(std::optional<std::string> msg_ = std::nullopt,
                            std::optional<std::int64_t> code_ = std::nullopt,
                            std::optional<PxsCause> xcp_ = std::nullopt);
    const char* className() const noexcept override { return "PxsPSException"; }

protected:
    explicit PxsPSException(Restored r_) : PxsException(r_) {}
    friend class PxsException;
};

class PxsTSException : public PxsException {
public:
    explicit PxsTSException(std::optional<std::string> msg_ = std::nullopt,
                            std::optional<std::int64_t> code_ = std::nullopt,
                            std::optional<PxsCause> xcp_ = std::nullopt,
                            std::optional<std::int64_t> maxXPS_ = std::nullopt);
    const char* className() const noexcept override { return "PxsTSException"; }

protected:
    explicit PxsTSException(Restored r_) : PxsException(r_) {}
    friend class PxsException;
};

namespace pxsserial {

// CBOR of a value without any report (the child side must not log); throws
// std::exception when it cannot be serialised.
[[nodiscard]] std::vector<std::uint8_t> Encode(const Value& v_);
// Bounded, data-only decoding without any report; throws std::exception on
// malformed input.
[[nodiscard]] Value Decode(const std::uint8_t* p_, std::size_t n_);
// The size of Encode(v_), or none when it cannot be serialised.
[[nodiscard]] std::optional<std::size_t> EncodedSize(const Value& v_) noexcept;

}  // namespace pxsserial

}  // namespace trte
