/*
 * Keeps one process-wide pending flag, raised by the SIGINT handler or Set and cleared by
 * TakeIfSet; signals that arrive before it is taken merge into one.
 */
#include "trte/rfw/fwssys/fwcore/base/sigintflag.hpp"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace trte::sigintflag {

namespace {
std::atomic<bool> gFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnSigint(int) { gFlag.store(true); }
}  // namespace

void InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = OnSigint;
        sigemptyset(&sa.sa_mask);
        // Restartable system calls resume after the handler instead of failing with EINTR.
        sa.sa_flags = SA_RESTART;
        (void)::sigaction(SIGINT, &sa, nullptr);
    });
}

bool IsSet() noexcept { return gFlag.load(); }
void Set() noexcept { gFlag.store(true); }
bool TakeIfSet() noexcept { return gFlag.exchange(false); }

}  // namespace trte::sigintflag
