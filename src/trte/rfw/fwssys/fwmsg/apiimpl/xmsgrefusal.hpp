#pragma once

// Which refused sends are said: each new cause of a sender (the refusal as
// its line reads: its text and reason, and the receiver where the line names
// one) at once, and the same cause of the same sender again at most once a
// second, in one line that counts the refusals it stands for. A sender says
// at most kLinesPerSecond such lines in any second: a refusal that would say
// one more is folded, counted in the sender's fold line, said with the text
// of a folded refusal at most once a second with the count of the refusals
// folded since the one before and the number of receivers they went to: the
// first refusal folded, or the first due a line once the fold line holds
// refusals and a second passed, is folded and says it. A fold line with none
// folded before it says that the sender's refusals are folded. The sender
// is the calling thread's task, or the thread itself when it runs none;
// each life cycle starts with nothing said, and a task's causes go when its
// run on the thread ends. What is kept is bounded: past kPruneFrom causes,
// those said a second ago or more with nothing held back go first (as if
// never said), and never more than kMostKept are kept. Past them a new cause
// is folded, as are the refusals held back for a kept cause that has not
// come again for kStaleAfter, which then makes room. Sending thread only:
// the causes said are the calling thread's own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte::xmsgrefusal {

struct Cause {
    // The report's code, none for a warning. Not part of the cause: lines of
    // one text and receiver are one cause whatever code they carry.
    EFwErrorCode ec{};
    EFwTxtID tid{};  // the report's text
    // The reason the hand-over told by its text ID; none for one told as a
    // text, and for a refusal of the request.
    std::optional<EFwTxtID> why;
    // The receiver as given: its form (the message manager's numbering) and
    // its value in that form. Part of the cause only when its line names it;
    // a fold line counts the receivers of the refusals it stands for by it.
    std::uint8_t rcvForm = 0;
    std::int64_t rcv = 0;
    bool bNamesRcv = true;
    friend bool operator==(const Cause& a_, const Cause& b_) {
        return a_.tid == b_.tid && a_.why == b_.why && a_.bNamesRcv == b_.bNamesRcv &&
               (!a_.bNamesRcv || (a_.rcvForm == b_.rcvForm && a_.rcv == b_.rcv));
    }
};

// The least time between two lines of one cause of one sender, and between
// two fold lines of one sender.
inline constexpr std::chrono::seconds kRepeatAfter{1};
// The most lines of its causes a sender says in any kRepeatAfter; its fold
// line comes on top of them.
inline constexpr std::size_t kLinesPerSecond = 100;
// The causes a thread keeps before it drops some, and the most it keeps.
inline constexpr std::size_t kPruneFrom = 1024;
inline constexpr std::size_t kMostKept = 4096;
// With kMostKept causes kept: a cause not refused again for this long after
// its last line makes room, its refusals held back going to the fold line.
inline constexpr std::chrono::seconds kStaleAfter{2};
// With kMostKept causes kept, the least time between two looks for room.
inline constexpr std::chrono::milliseconds kFullScanEvery{62};
// The receivers a fold line counts one by one; past them it says "or more".
inline constexpr std::size_t kMostFoldReceivers = 16384;

struct Verdict {
    bool bSay = false;
    // For a line said: the refusals of its cause it stands for, itself
    // included, since the line before it (1 for a cause said the first time
    // and for a fold line).
    std::int64_t n = 1;
    // A fold line: nFolded refusals besides itself folded since the sender's
    // fold line before it, gone to nReceivers receivers (kMostFoldReceivers
    // and more when bMoreReceivers). With none folded it opens the folding.
    bool bFold = false;
    std::int64_t nFolded = 0;
    std::size_t nReceivers = 0;
    bool bMoreReceivers = false;
};

// Counts one refusal of cause_ by the calling thread's sender: said when the
// cause is new to the sender in this life cycle and kept, or was said
// kRepeatAfter or longer ago, and the sender has a line left in this second
// and no fold line due; folded otherwise, and when there is no room for a
// new cause, the fold line said when it is due.
[[nodiscard]] Verdict Count(const Cause& cause_);

// Whether a refusal of text tid_ names its receiver; one that does not is
// one cause whatever receiver refused it.
[[nodiscard]] bool NamesReceiver(EFwTxtID tid_);
// text_ as the line of verdict v_ reads: with the count of the refusals a
// repeated line stands for; a fold line with the refusals folded into it and
// their receivers, or, with none folded, saying that it folds.
[[nodiscard]] std::string LineText(std::string text_, const Verdict& v_);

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
// Tests only: the refusals the calling thread holds back for a later line,
// its causes' and its fold lines'.
[[nodiscard]] std::int64_t _HeldForTests();

}  // namespace trte::xmsgrefusal
