#pragma once

// Keyboard interrupt (Ctrl-C): a SIGINT handler sets one process-wide flag;
// the waits that react to an interrupt poll it and consume it. Any thread;
// the handler is async-signal-safe.

#include <cstdint>

namespace trte::kbinterrupt {

// Installs the SIGINT handler; later calls do nothing.
void InstallHandler();
// Marks an interrupt, as the handler does.
void Raise() noexcept;
// True once per interrupt: reads and clears the flag in one step.
[[nodiscard]] bool Consume() noexcept;
// Whether an interrupt is pending; leaves it pending.
[[nodiscard]] bool IsRaised() noexcept;
// Interrupts marked so far, consumed or not: a wait that is part of another
// one (which consumes the interrupt) ends on a change of it.
[[nodiscard]] std::uint64_t Count() noexcept;

}  // namespace trte::kbinterrupt
