#pragma once

// A task exception of the application's own class, as a test throws it: a
// die exception with unique ID 7 and the text "die".

#include <cstdint>
#include <optional>
#include <string>

#include "tavrinrte/api/itaskexception.hpp"

namespace trte::testsupport {

struct FakeDieXcp : tavrinrte::api::ITaskException {
    bool isDieException() const override { return true; }
    std::optional<std::int64_t> uniqueID() const override { return 7; }
    std::optional<std::string> message() const override { return "die"; }
    std::optional<std::int64_t> errorCode() const override { return std::nullopt; }
    std::optional<std::string> callstack() const override { return std::nullopt; }
    std::optional<std::string> traceback() const override { return std::nullopt; }
    std::string ToString() const override { return "die"; }
    const char* what() const noexcept override { return "die"; }
};

}  // namespace trte::testsupport
