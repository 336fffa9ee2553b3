#pragma once

// The life-cycle failure as handed to the application. Immutable once made;
// any thread.

namespace tavrinrte::api {

class ILcFailure {
public:
    ILcFailure() = default;
    virtual ~ILcFailure() = default;
};

}  // namespace tavrinrte::api
