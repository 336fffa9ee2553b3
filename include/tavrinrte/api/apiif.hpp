#pragma once

// Interfaces the application's objects derive from: task, message, payload.
// They carry no state; what a derived object allows per thread is its own.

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

// The payload of a message.
class IPayload {
public:
    IPayload() = default;
    virtual ~IPayload() = default;
};

}  // namespace tavrinrte::api
