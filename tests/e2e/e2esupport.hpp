#pragma once

// Helpers of the end-to-end tests: the after-case checks (no thread, child
// process or shared-memory block left behind). Test threads only.

#include <memory>

namespace trte::e2e {

// Threads of this process, as the kernel counts them.
[[nodiscard]] int ThreadCount();
// The thread count once it is back at n_, or the count after 10 s (a thread
// that ended leaves the kernel's list a moment after its join).
[[nodiscard]] int ThreadCountBackTo(int n_);
// Child processes of this process that have not been reaped.
[[nodiscard]] int ChildCount();
// Shared-memory blocks in /dev/shm made by this process.
[[nodiscard]] int ShmBlockCount();

}  // namespace trte::e2e
