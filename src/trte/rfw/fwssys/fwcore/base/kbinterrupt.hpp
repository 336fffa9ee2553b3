#pragma once

// Keyboard interrupt (Ctrl-C): a SIGINT handler sets one process-wide flag;
// the waits that react to an interrupt poll it and consume it. Any thread;
// the handler is async-signal-safe.

namespace trte::kbinterrupt {

// Installs the SIGINT handler; later calls do nothing.
void InstallHandler();
// Marks an interrupt, as the handler does.
void Raise() noexcept;
// True once per interrupt: reads and clears the flag in one step.
[[nodiscard]] bool Consume() noexcept;
// Whether an interrupt is pending; leaves it pending.
[[nodiscard]] bool IsRaised() noexcept;

}  // namespace trte::kbinterrupt
