#pragma once

// A count of the changes that may change the answer to "which task runs on
// this thread, under which name": a thread table changed, a life-cycle
// delegate was set, changed its mode or was cleaned up, a task manager was
// cleaned up. A reader that cached an answer under the count it reads again
// may keep it; each change counts after it took effect. Any thread.

#include <atomic>
#include <cstdint>

namespace trte::taskchanges {

inline std::atomic<std::uint64_t> g_count{1};

inline std::uint64_t Now() { return g_count.load(std::memory_order_acquire); }
inline void Count() { g_count.fetch_add(1, std::memory_order_acq_rel); }

// A count of the core tasks cleaned up and of the application tasks whose
// object or connection went: while it stands still, no tabled entry has gone
// stale, and the tables hold no stale entry they did not hold before.
inline std::atomic<std::uint64_t> g_cleanUps{0};

inline std::uint64_t CleanUps() { return g_cleanUps.load(std::memory_order_acquire); }
inline void CountCleanUp() { g_cleanUps.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace trte::taskchanges
