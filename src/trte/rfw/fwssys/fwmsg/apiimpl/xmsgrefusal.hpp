#pragma once

// Which refused sends are said: each new cause of a sender (the kind of
// refusal and the receiver as its line names it) at once, and the same cause
// of the same sender again at most once a second, in one line that counts
// the refusals it stands for. The sender is the calling thread's task, or the
// thread itself when it runs none; each life cycle starts with nothing said,
// and a task's causes go when its run on the thread ends. What is kept is
// bounded: past kPruneFrom causes, those said a second ago or more go first,
// with the refusals held back since (which then go in no line), and never
// more than kMostKept are kept. Sending thread only: the causes said are the
// calling thread's own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte::xmsgrefusal {

struct Cause {
    EFwErrorCode ec{};  // the report's code, none for a warning
    EFwTxtID tid{};     // the report's text
    // The reason the hand-over told by its text ID; none for one told as a
    // text, and for a refusal of the request.
    std::optional<EFwTxtID> why;
    // The receiver as its line names it: its form (the message manager's
    // numbering) and its value in that form (a task object by its UID).
    std::uint8_t rcvForm = 0;
    std::int64_t rcv = 0;
    friend bool operator==(const Cause&, const Cause&) = default;
};

// The least time between two lines of one cause of one sender.
inline constexpr std::chrono::seconds kRepeatAfter{1};
// The causes a thread keeps before it drops some, and the most it keeps.
inline constexpr std::size_t kPruneFrom = 1024;
inline constexpr std::size_t kMostKept = 4096;

struct Verdict {
    bool bSay = false;
    // For a line said: the refusals of its cause it stands for, itself
    // included, since the line before it (1 for a cause said the first time).
    std::int64_t n = 1;
};

// Counts one refusal of cause_ by the calling thread's sender: said when the
// cause is new to the sender in this life cycle, or was said kRepeatAfter or
// longer ago.
[[nodiscard]] Verdict Count(const Cause& cause_);

// Called on a thread when a run on it ends: drops the causes of the tasks
// whose runs are over (all but the thread's own and the task it runs now).
void _RunEnded() noexcept;

// Tests only: fn_ answers the time the repeats are measured by; null gives
// the steady clock back.
using Clock = std::chrono::steady_clock::time_point (*)();
void _SetClockForTests(Clock fn_);
// Tests only: the calling thread has said nothing.
void _ForgetForTests();
// Tests only: the causes the calling thread keeps.
[[nodiscard]] std::size_t _KeptForTests();

}  // namespace trte::xmsgrefusal
