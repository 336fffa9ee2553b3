#pragma once

// The file logger's helpers that its sources share (filelogger.cpp, and
// filelogger_thread.cpp with the writer thread).

#include <cstdint>

#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"

namespace trte::filelogger_detail {

// The steady clock, in ns.
std::int64_t NowNs();
// Adds l_ to into_; the first refusal's cause holds: the later ones follow from it.
void Merge(FileLogger::Loss& into_, const FileLogger::Loss& l_);

}  // namespace trte::filelogger_detail
