#pragma once

// Task objects of tasks whose phases the application gives as callbacks; the
// one with a message queue is a kind of the plain one.

namespace tavrinrte::api {

class IRCTask {
public:
    IRCTask() = default;
    virtual ~IRCTask() = default;
};

class IRCCommTask : public IRCTask {
public:
    IRCCommTask() = default;
    ~IRCCommTask() override = default;
};

}  // namespace tavrinrte::api
