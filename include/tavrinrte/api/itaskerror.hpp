#pragma once

// A task's current error as handed to the application.

namespace tavrinrte::api {

class ITaskError {
public:
    ITaskError() = default;
    virtual ~ITaskError() = default;
};

}  // namespace tavrinrte::api
