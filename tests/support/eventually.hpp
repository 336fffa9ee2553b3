#pragma once

// A bounded wait for a condition that other threads bring about, for the
// tests. Header only, no test framework.

#include <chrono>
#include <thread>

namespace trte::testsupport {

// True once pred_ holds, false when it did not within limit_ (asked every
// millisecond).
template <class Pred>
bool Eventually(Pred pred_, std::chrono::milliseconds limit_ = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit_;
    while (!pred_()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace trte::testsupport
