#pragma once

// Task objects of tasks whose phases the application gives as callbacks; the
// one with a message queue is a kind of the plain one.

#include <cstdint>
#include <optional>

namespace tavrinrte::api {

class IRCTask {
public:
    IRCTask() = default;
    virtual ~IRCTask() = default;
    // The task's UID; none while the task has none.
    virtual std::optional<std::int64_t> taskUID() const { return std::nullopt; }
};

class IRCCommTask : public IRCTask {
public:
    IRCCommTask() = default;
    ~IRCCommTask() override = default;
};

}  // namespace tavrinrte::api
