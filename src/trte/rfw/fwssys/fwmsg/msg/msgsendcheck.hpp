#pragma once

// What the sending task's message manager proved, on the sending thread, of a
// message it built and checked itself and now hands down the send: the layers
// below skip their own checks of the same facts for that message (messaging
// enabled, the message valid, its header an intra-process one of the given
// channel) and use the switch read once here. Borrowed for the call; it
// speaks only of the message msg points to.

namespace trte {

class AbsCoreTask;
class IAppTaskConn;
class ILcDelegate;
namespace taskmngr {
struct PublishedTMgr;
}

struct MsgSendCheck {
    const void* msg = nullptr;              // the message proved
    bool bInternal = false;                 // intra-task channel, else inter-task
    bool bMandatorySenderExtQueue = false;  // the subsystem switch, read once
    // The sender handed down as the send gate found it on this thread (null
    // when it found none or another sender is handed down), held by the maker:
    // its framework task, tabled then by the task manager at sndTm (its
    // most-derived address); the task's connection, whose mirror was there,
    // its agent the sender's and attached; the life-cycle delegate the gate
    // saw in normal mode.
    const AbsCoreTask* sndTask = nullptr;
    IAppTaskConn* sndConn = nullptr;
    const void* sndTm = nullptr;
    const ILcDelegate* lcDelegate = nullptr;
    // The published record of the task manager at sndTm the gate found the
    // task through, held by the maker.
    const taskmngr::PublishedTMgr* sndTmRec = nullptr;
    // sndTask once the sender's running-task look-up of this send saw it
    // running, else null: the steps after it on this thread take that answer
    // for the task's state instead of reading it again.
    const AbsCoreTask* sndSeenRunning = nullptr;
    // Set by a maker that gives the message up to the send: no one else holds
    // it and the maker will not touch it once it was handed on. The dispatch
    // may then deliver the message itself to its last receiver (or keep it
    // in its back-log) instead of a copy, and sets *handedOn when it did.
    bool* handedOn = nullptr;
    // Whether this proves msg_.
    [[nodiscard]] bool proves(const void* msg_) const noexcept { return msg_ != nullptr && msg_ == msg; }
};

}  // namespace trte
