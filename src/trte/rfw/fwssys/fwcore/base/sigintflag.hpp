#pragma once

// The process's keyboard interrupt: a SIGINT handler that sets one atomic
// flag, which the places that handle a keyboard interrupt poll. Any thread;
// the handler is async-signal-safe.

namespace trte::sigintflag {

// Installs the handler (idempotent).
void InstallHandler();
// Whether an interrupt is pending.
[[nodiscard]] bool IsSet() noexcept;
void Set() noexcept;
// Consumes a pending interrupt: true when one was pending.
[[nodiscard]] bool TakeIfSet() noexcept;

}  // namespace trte::sigintflag
