#pragma once

// A message lent to a message callback of a runnable for one call. Task's thread.

#include <any>
#include <memory>

namespace trte {

class IApiMsgView;
class IFwMesg;

// The step that hands a message over holds both shares until the callback
// returns; the callback gets a pointer to this in its std::any, which keeps a
// pointer in its own buffer where it would allocate for a shared_ptr.
struct RblMsgRef {
    const std::shared_ptr<IApiMsgView>* view = nullptr;  // the message's API view; none: the message itself
    const std::shared_ptr<IFwMesg>* msg = nullptr;
};

// a_ in the form a callback may keep: a lent message as its own share (the
// view, else the message), anything else as it is.
[[nodiscard]] inline std::any OwnedMsgArg(std::any a_) {
    const auto* const* r = std::any_cast<const RblMsgRef*>(&a_);
    if (r == nullptr) return a_;
    if ((*r)->view != nullptr) return std::any(*(*r)->view);
    return (*r)->msg != nullptr ? std::any(*(*r)->msg) : std::any();
}

}  // namespace trte
