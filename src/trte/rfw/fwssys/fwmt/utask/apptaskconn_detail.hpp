#pragma once

// Internal to the connection's sources (apptaskconn*.cpp): the lock taken on
// its API and data mutexes, and how a delegate's answer is read.

#include <mutex>
#include <optional>

namespace trte::apptaskconn_detail {

using Lock = std::unique_lock<std::recursive_mutex>;

// An answer of none counts as false.
inline bool True(const std::optional<bool>& b_) { return b_.value_or(false); }

}  // namespace trte::apptaskconn_detail
