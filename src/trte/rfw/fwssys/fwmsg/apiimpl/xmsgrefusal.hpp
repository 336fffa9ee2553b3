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
// folded before it says that the sender's refusals are folded. A cause
// folded is kept as said then, its next line a second later counting what
// came after. The sender is the calling thread's task, or the thread itself
// when it runs none; each life cycle starts with nothing said. When a task's
// run on the thread ends, its causes go, and what it held back and folded
// is given as its last line; a thread's own are given by the framework's
// join (_Joined), also those of a thread that ended before it. What is kept
// is bounded: past kPruneFrom causes, those said a second ago or more with
// nothing held back go first (as if never said), and never more than
// kMostKept are kept. Past them a new cause is folded, as are the refusals
// held back for a kept cause that has not come again for kStaleAfter, which
// then makes room. Sending thread only, but for _Joined: the causes said
// are the calling thread's own; a thread's own causes are under a lock that
// only the thread and the join take.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte {
class AbsCoreTask;
}  // namespace trte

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
    // A sender's last line: a fold line that says all it held back and
    // folded, as nFolded refusals besides the one whose text it carries.
    bool bLast = false;
    std::int64_t nFolded = 0;
    std::size_t nReceivers = 0;
    bool bMoreReceivers = false;
};

// The text of a refusal, built only when it is needed; borrowed for the
// call. Empty: a refusal without text (tests).
class TextOf {
public:
    TextOf() = default;
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, TextOf>)
    TextOf(F& f_)
        : obj_(const_cast<void*>(static_cast<const void*>(&f_))),
          call_([](void* o_) { return std::string((*static_cast<F*>(o_))()); }) {}
    std::string operator()() const { return call_ != nullptr ? call_(obj_) : std::string(); }

private:
    void* obj_ = nullptr;
    std::string (*call_)(void*) = nullptr;
};

// Counts one refusal of cause_ by the calling thread's sender: said when the
// cause is new to the sender in this life cycle and kept, or was said
// kRepeatAfter or longer ago, and the sender has a line left in this second
// and no fold line due; folded otherwise, and when there is no room for a
// new cause, the fold line said when it is due. text_ is asked for the text
// of a refusal held back or folded when the sender keeps none for its last
// line; the caller builds the text of a line said.
[[nodiscard]] Verdict Count(const Cause& cause_, TextOf text_ = {});

// A sender's last line: the text of a refusal it held back or folded, that
// refusal's code (none for a warning) and the verdict to read it by
// (LineText): all it held back and folded, counted.
struct Last {
    std::string text;
    EFwErrorCode ec{};
    Verdict v;
};

// Whether a refusal of text tid_ names its receiver; one that does not is
// one cause whatever receiver refused it.
[[nodiscard]] bool NamesReceiver(EFwTxtID tid_);
// text_ as the line of verdict v_ reads: with the count of the refusals a
// repeated line stands for; a fold line with the refusals folded into it and
// their receivers, or, with none folded, saying that it folds; a last line
// with the others it counts, none included.
[[nodiscard]] std::string LineText(std::string text_, const Verdict& v_);

// Called on a thread when a run on it ends, the ending task still marked:
// drops the causes of the tasks whose runs are over (all but resumed_, the
// task the thread runs once it has ended, null for none), giving the last
// line of each that held any refusal back or folded.
[[nodiscard]] std::vector<Last> _RunEnded(const AbsCoreTask* resumed_);
// Called by the framework's join, any thread: takes what each thread that
// is no task's held back and folded in the life cycle that ends, its last
// line, also of a thread that has ended. A thread's causes stay as said.
[[nodiscard]] std::vector<Last> _Joined();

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
