/*
 * Turns SIGINT into two process-wide atomics: a pending flag that Consume clears and a running
 * count that nothing here resets. The handler and Raise update both alike, so two interrupts
 * before one Consume give a single true but raise the count by two.
 */
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"

#include <atomic>
#include <cstdint>
#include <csignal>
#include <mutex>

namespace trte::kbinterrupt {

namespace {

std::atomic<bool> gFlag{false};
// A handler may use an atomic only if it is lock-free; waiting on a lock held by the interrupted
// thread would hang.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<std::uint64_t> gCount{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

extern "C" void OnSigint(int) {
    gCount.fetch_add(1, std::memory_order_relaxed);
    gFlag.store(true, std::memory_order_relaxed);
}

}  // namespace

void InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = &OnSigint;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        (void)::sigaction(SIGINT, &sa, nullptr);
    });
}

void Raise() noexcept {
    gCount.fetch_add(1, std::memory_order_relaxed);
    gFlag.store(true, std::memory_order_relaxed);
}

std::uint64_t Count() noexcept { return gCount.load(std::memory_order_acquire); }

bool IsRaised() noexcept { return gFlag.load(std::memory_order_acquire); }

// Looked at before it is cleared: a look writes nothing (no page of a forked
// process is copied for it).
bool Consume() noexcept {
    // If two threads both see the flag set, the exchange hands it to just one.
    return gFlag.load(std::memory_order_acquire) && gFlag.exchange(false, std::memory_order_acq_rel);
}

}  // namespace trte::kbinterrupt
