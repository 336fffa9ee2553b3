#pragma once

// What the sending task's message manager proved, on the sending thread, of a
// message it built and checked itself and now hands down the send: the layers
// below skip their own checks of the same facts for that message (messaging
// enabled, the message valid, its header an intra-process one of the given
// channel) and use the switch read once here. Borrowed for the call; it
// speaks only of the message msg points to.

namespace trte {

struct MsgSendCheck {
    const void* msg = nullptr;              // the message proved
    bool bInternal = false;                 // intra-task channel, else inter-task
    bool bMandatorySenderExtQueue = false;  // the subsystem switch, read once
    // Whether this proves msg_.
    [[nodiscard]] bool proves(const void* msg_) const noexcept { return msg_ != nullptr && msg_ == msg; }
};

}  // namespace trte
