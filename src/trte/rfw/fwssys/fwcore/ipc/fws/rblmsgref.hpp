#pragma once

// A message lent to a message callback of a runnable for one call. Task's thread.

#include <any>
#include <memory>

namespace tavrinrte::api {
class IMessage;
class Message;
}  // namespace tavrinrte::api

namespace trte {

class IApiMsgView;
class IFwMesg;

// The step that hands a message over holds its shares until the callback
// returns; the callback gets a pointer to this in its std::any, which keeps a
// pointer in its own buffer where it would allocate for a shared_ptr.
struct RblMsgRef {
    // The message's API view as the front end's message (its share owns the
    // view), or null.
    const tavrinrte::api::Message* apiMsg = nullptr;
    IApiMsgView* apiView = nullptr;  // the view apiMsg is
    // A view that is no API message; none of both: the message itself.
    const std::shared_ptr<IApiMsgView>* view = nullptr;
    const std::shared_ptr<IFwMesg>* msg = nullptr;
    // The step's state check, on this thread just before, found the task running.
    bool bRunning = false;
};

// The share m_ holds of its view.
[[nodiscard]] const std::shared_ptr<tavrinrte::api::IMessage>& ApiMsgShare(const tavrinrte::api::Message& m_);

// The front end's message lent by the message call under way on this thread,
// or null; the task's callback takes it by reference, not as a new share.
[[nodiscard]] const tavrinrte::api::Message* LentApiMessage();

// Lends m_ for a scope; the outer lend is set again at its end.
class LentApiMessageScope {
public:
    explicit LentApiMessageScope(const tavrinrte::api::Message* m_);
    ~LentApiMessageScope();
    LentApiMessageScope(const LentApiMessageScope&) = delete;
    LentApiMessageScope& operator=(const LentApiMessageScope&) = delete;

private:
    const tavrinrte::api::Message* prev_;
};

// a_ in the form a callback may keep: a lent message as its own share (the
// view, else the message), anything else as it is.
[[nodiscard]] inline std::any OwnedMsgArg(std::any a_) {
    const auto* const* r = std::any_cast<const RblMsgRef*>(&a_);
    if (r == nullptr) return a_;
    if ((*r)->apiMsg != nullptr) return std::any(std::shared_ptr<IApiMsgView>(ApiMsgShare(*(*r)->apiMsg), (*r)->apiView));
    if ((*r)->view != nullptr) return std::any(*(*r)->view);
    return (*r)->msg != nullptr ? std::any(*(*r)->msg) : std::any();
}

}  // namespace trte
