#pragma once

// Why the hand-over of one send was refused: the layer below that refused it
// tells the reason, and the message manager that opened the note around the
// hand-over puts it in its report of the refusal. Sending thread only: a note
// is seen by the thread that opened it, the innermost one while they nest.

#include <optional>
#include <string>

#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte {

class SendRefusalNote {
public:
    SendRefusalNote() noexcept;
    ~SendRefusalNote();
    SendRefusalNote(const SendRefusalNote&) = delete;
    SendRefusalNote& operator=(const SendRefusalNote&) = delete;

    // The first reason told while the note was open; empty for none. A
    // reason told by its text ID is built here, when it is asked for.
    [[nodiscard]] std::string why() const;
    // The text ID of the first reason when it was told by one; none for a
    // reason told as a text, and for none.
    [[nodiscard]] std::optional<EFwTxtID> whyID() const noexcept { return whyID_; }
    // Whether no reason was told.
    [[nodiscard]] bool empty() const noexcept { return !whyID_ && why_.empty(); }

    // Gives why_ to the innermost note this thread has open, unless it holds
    // a reason already; nothing without an open note.
    static void Tell(const std::string& why_);
    // As above with the text of why_, which is built only when asked for.
    static void Tell(EFwTxtID why_) noexcept;

private:
    SendRefusalNote* const prev_;
    std::string why_;
    std::optional<EFwTxtID> whyID_;
};

}  // namespace trte
