#pragma once

// A count of the changes that may change the answer to "which task runs on
// this thread, under which name": a thread table changed, a life-cycle
// delegate was set, changed its mode or was cleaned up, a task manager was
// cleaned up. A reader that cached an answer under the count it reads again
// may keep it; each change counts after it took effect. Any thread.

#include <atomic>
#include <cstdint>

namespace trte::taskchanges {

// A count of the changes that may change what a send proves of its sender
// and receiver: the counts below, a task's connection state, the life
// cycle's failure, mode, run state and look-up fields, the gate's
// publishing, the message manager's environment. A send that proved its
// checks under the count it reads again may take them as proved; each change
// counts after it took effect. Any thread.
inline std::atomic<std::uint64_t> g_sendFacts{1};

inline std::uint64_t SendFactsNow() { return g_sendFacts.load(std::memory_order_acquire); }
inline void CountSendFacts() { g_sendFacts.fetch_add(1, std::memory_order_acq_rel); }

inline std::atomic<std::uint64_t> g_count{1};

inline std::uint64_t Now() { return g_count.load(std::memory_order_acquire); }
inline void Count() {
    g_count.fetch_add(1, std::memory_order_acq_rel);
    CountSendFacts();
}

// A count of the core tasks cleaned up and of the application tasks whose
// object or connection went: while it stands still, no tabled entry has gone
// stale, and the tables hold no stale entry they did not hold before.
inline std::atomic<std::uint64_t> g_cleanUps{0};

inline std::uint64_t CleanUps() { return g_cleanUps.load(std::memory_order_acquire); }
inline void CountCleanUp() {
    g_cleanUps.fetch_add(1, std::memory_order_acq_rel);
    CountSendFacts();
}

}  // namespace trte::taskchanges
