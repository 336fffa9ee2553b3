#pragma once

// A point at which one thread (a task's callback, say) is held until the test
// lets it go: the held thread calls Hold, the test waits with WaitHeld, does
// what it needs while the thread is held, then calls Release. Any thread.
// Header only, no test framework.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace trte::testsupport {

class HoldPoint {
public:
    // Held thread: notes that it is held, then waits until released or limit_
    // passed. True when released.
    bool Hold(std::chrono::milliseconds limit_) {
        std::unique_lock lk(m_);
        bHeld_ = true;
        cv_.notify_all();
        return cv_.wait_for(lk, limit_, [this] { return bReleased_; });
    }
    // Held thread: as Hold, with no bound of its own; the case's time limit
    // ends a test that never releases it.
    void HoldUntilReleased() {
        std::unique_lock lk(m_);
        bHeld_ = true;
        cv_.notify_all();
        cv_.wait(lk, [this] { return bReleased_; });
    }
    // True once the thread is held, false when it was not within limit_.
    [[nodiscard]] bool WaitHeld(std::chrono::milliseconds limit_ = std::chrono::seconds(20)) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, limit_, [this] { return bHeld_; });
    }
    void Release() {
        std::lock_guard lk(m_);
        bReleased_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool bHeld_ = false;
    bool bReleased_ = false;
};

}  // namespace trte::testsupport
