#include "trte/rfw/fwssys/fwerrh/logs/deferredstacks.hpp"

#include <atomic>
#include <cstdint>
#include <fmt/format.h>

#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

namespace trte::deferredstacks {

namespace {

thread_local Scope* tlScope = nullptr;
thread_local int tlLevel = 0;

std::string RStrip(const std::string& s_) {
    const auto e = s_.find_last_not_of(" \t\n\r\f\v");
    return e == std::string::npos ? std::string{} : s_.substr(0, e + 1);
}

}  // namespace

Scope::Scope() : outer_(tlScope) { tlScope = this; }

Scope::~Scope() { tlScope = outer_; }

Marks Scope::Take() { return std::exchange(marks_, {}); }

Level::Level() { ++tlLevel; }

Level::~Level() { --tlLevel; }

std::optional<std::string> MarkFor(const LogItem& item_) {
    if (tlScope == nullptr || tlLevel != 1) return std::nullopt;
    const auto* fl = dynamic_cast<const FatalLog*>(&item_);
    auto frames = fl ? fl->_callstackFrames() : nullptr;
    if (!frames) return std::nullopt;
    // Unique in the process; control characters keep it apart from any text.
    static std::atomic<std::uint64_t> next{0};
    std::string mark = fmt::format("\x1e{}\x1f", next.fetch_add(1, std::memory_order_relaxed));
    tlScope->marks_.emplace_back(mark, std::move(frames));
    return mark;
}

bool Keep(const Marks& marks_) {
    // Inside another item's text the call stack must stand in place: that
    // text may indent what it takes in.
    if (tlScope == nullptr || tlLevel != 0) return false;
    tlScope->marks_.insert(tlScope->marks_.end(), marks_.begin(), marks_.end());
    return true;
}

std::string Resolve(std::string text_, const Marks& marks_) {
    for (const auto& [mark, frames] : marks_) {
        const auto at = text_.find(mark);
        if (at == std::string::npos || !frames) continue;
        text_.replace(at, mark.size(), RStrip(TextOf(*frames)));
    }
    return text_;
}

}  // namespace trte::deferredstacks
