#pragma once

// Compact log lines: the pieces of the compact format that log items and
// lines made without an item share, and the record of such a line, made of
// its raw parts and rendered where it is written. Any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logitem.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"

namespace trte::compactline {

// Colour of the record of a log type, by its type group.
EColorCode ColorOf(ELogType logType_);
// Tag of a log type in the header, without an error impact; none for FREE.
std::optional<std::string> TagOf(ELogType logType_);
// Message of a new line: stripped unless of type FREE; empty for none.
std::string ShortMsgOf(ELogType logType_, const std::optional<std::string>& shortMsg_);
// Task name of a new line: the given one (stripped, unless blank), else none;
// none as well for a task that drives no application task (bXTaskTask_ false).
std::optional<std::string> TaskNameOf(const std::optional<std::string>& taskName_, std::optional<bool> bXTaskTask_);
// Appends the compact header: "[<tag>]" alone, or the time stamp (of ts_,
// else of now), the tag and the task name as the switches sw_ have them.
void AppendCompactHeader(std::string& out_, const std::string& tag_, const LogHeaderSwitches& sw_,
                         const std::optional<std::string>& tn_, const std::optional<LogItem::TimePoint>& ts_);

// The record of a non-error line of type logType_ (not FREE) in the compact
// format, made of the raw parts only and rendered where it is written, under
// the header switches of then, as an item made with the same arguments
// renders it: the header names the task (taskName_ and bXTaskTask_ as for an
// item), else the thread that made the line; the time stamp is taken now.
// Null for a FREE or an error type.
[[nodiscard]] std::shared_ptr<LogRec> CreateLineRec(ELogType logType_, std::optional<std::string> taskName_,
                                                   std::optional<bool> bXTaskTask_,
                                                   std::optional<std::string> shortMsg_);

}  // namespace trte::compactline
