#pragma once

// The task error value: one snapshot of an application task's current error
// (unique ID, message, code, fatal and die flags) with its text form.
// Immutable after construction; any thread may read it.

#include <cstdint>
#include <optional>
#include <string>

namespace trte {

class XTaskErrorImpl {
public:
    // Stores the values as given and checks nothing. errCode_: none for an
    // error without a code of its own.
    XTaskErrorImpl(std::optional<std::int64_t> uid_, bool bFatal_, std::optional<std::string> errMsg_,
                   std::optional<std::int64_t> errCode_ = std::nullopt);

    bool _isFatalError() const noexcept { return bFE_; }
    // Die mode is always on, so a fatal error is always a die error.
    bool _isDieError() const noexcept { return bDE_; }
    const std::optional<std::int64_t>& _uniqueID() const noexcept { return uid_; }
    const std::optional<std::string>& _message() const noexcept { return em_; }
    const std::optional<std::int64_t>& _errorCode() const noexcept { return ec_; }

    // Leading text of the kind, "[uid]", "[code]" unless the code is none or
    // the anonymous one, a blank and the message.
    std::string ToString() const;

private:
    std::optional<std::int64_t> uid_;
    std::optional<std::string> em_;
    std::optional<std::int64_t> ec_;
    bool bFE_;
    bool bDE_;
};

}  // namespace trte
