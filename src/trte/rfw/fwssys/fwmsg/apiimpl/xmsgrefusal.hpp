#pragma once

// Which refused sends of a task are said: each cause (the kind of refusal and
// the receiver as the caller gave it) once in each callback of the sending
// task, whatever the task's current error; a retry of the same send in the
// same callback is not said again. Sending thread only: the causes said are
// the calling thread's own.

#include <cstdint>
#include <optional>

#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte::xmsgrefusal {

struct Cause {
    EFwErrorCode ec{};  // the report's code
    EFwTxtID tid{};     // the report's text
    // The reason the hand-over told by its text ID; none for one told as a
    // text, and for a refusal of the request.
    std::optional<EFwTxtID> why;
    // The receiver as given: its form (the message manager's numbering) and
    // its value in that form.
    std::uint8_t rcvForm = 0;
    std::int64_t rcv = 0;
    friend bool operator==(const Cause&, const Cause&) = default;
};

// On a thread in a callback of a run: true the first time cause_ is refused
// in that callback, which marks it said; false for a cause said already in
// it. None on a thread in no run.
[[nodiscard]] std::optional<bool> FirstInCallback(const Cause& cause_);

}  // namespace trte::xmsgrefusal
