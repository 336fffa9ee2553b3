#pragma once

// Texts whose fatal-log call stacks are resolved where the text is read: while
// a Scope is open on a thread, the call stack of each fatal log whose text the
// thread makes (at the outermost level of a log item's text) is left out as a
// mark, and the frames are kept beside the text. Resolve puts the stacks in.
// Scope, Level and Keep: the calling thread only; Marks and Resolve: any
// thread.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trte {

class CallStackText;
class LogItem;

namespace deferredstacks {

// Each mark with the frames whose text replaces it.
using Marks = std::vector<std::pair<std::string, std::shared_ptr<const CallStackText>>>;

// Leaves the call stacks of the texts made on this thread out until taken.
class Scope {
public:
    Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();
    // The marks made since the scope opened (or the last take).
    [[nodiscard]] Marks Take();

private:
    Scope* outer_;
    Marks marks_;
    friend std::optional<std::string> MarkFor(const LogItem& item_);
    friend bool Keep(const Marks& marks_);
};

// One level of a log item's text being made on this thread: a call stack is
// left out at the outermost level only, as an inner one may be indented.
class Level {
public:
    Level();
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    ~Level();
};

// The mark that stands for item_'s call stack (trailing white space removed)
// in the text being made, or none: no scope open, an inner level, or an
// item without frames.
[[nodiscard]] std::optional<std::string> MarkFor(const LogItem& item_);

// Hands marks made in an earlier scope, whose text is used again, to the
// scope open on this thread; false when none is open or the text goes into
// another item's text (a Level is open), where the caller puts them in.
bool Keep(const Marks& marks_);

// text_ with each mark replaced by its call stack's text (symbolised on the
// first read of those frames, in this process).
[[nodiscard]] std::string Resolve(std::string text_, const Marks& marks_);

}  // namespace deferredstacks
}  // namespace trte
