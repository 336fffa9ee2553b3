#pragma once

// Why the hand-over of one send was refused: the layer below that refused it
// tells the reason, and the message manager that opened the note around the
// hand-over puts it in its report of the refusal. Sending thread only: a note
// is seen by the thread that opened it, the innermost one while they nest.

#include <string>

namespace trte {

class SendRefusalNote {
public:
    SendRefusalNote() noexcept;
    ~SendRefusalNote();
    SendRefusalNote(const SendRefusalNote&) = delete;
    SendRefusalNote& operator=(const SendRefusalNote&) = delete;

    // The first reason told while the note was open; empty for none.
    [[nodiscard]] const std::string& why() const noexcept { return why_; }

    // Gives why_ to the innermost note this thread has open, unless it holds
    // a reason already; nothing without an open note.
    static void Tell(const std::string& why_);

private:
    SendRefusalNote* const prev_;
    std::string why_;
};

}  // namespace trte
