#pragma once

// The framework's semaphores and its recursive mutex. Any thread.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"

namespace trte {

// Counting semaphore; bounded ones never rise above their initial count.
class SemaphoreBase : public LockResourceBase {
public:
    std::optional<std::int64_t> _initialCount() const override;
    // Forced give of up to maxTryNum_ takes; books nothing with the guard.
    std::int64_t _TryRelease(std::int64_t maxTryNum_ = 1) override;

protected:
    SemaphoreBase(std::int64_t initialCount_, bool bBounded_);

    bool _Take() override;
    bool _TakeWait(lockresb::WaitLimit limit_) override;
    bool _TakeNowait() override;
    std::optional<bool> _Give() override;
    void _CleanUp() override;
    std::optional<std::string> _ToString() const override;

private:
    bool FinishTake_();

    std::optional<std::int64_t> ic_;
};

class Semaphore : public SemaphoreBase {
public:
    explicit Semaphore(std::int64_t initialCount_ = 1);
    [[nodiscard]] static std::shared_ptr<Semaphore> Create(std::int64_t initialCount_ = 1);
};

class BoundedSemaphore : public SemaphoreBase {
public:
    explicit BoundedSemaphore(std::int64_t initialCount_);
    [[nodiscard]] static std::shared_ptr<BoundedSemaphore> Create(std::int64_t initialCount_);

    std::optional<std::int64_t> maxCount() const { return initialCount(); }
};

// Bounded semaphore of count 1, built taken unless take_ is false.
class BinarySemaphore : public BoundedSemaphore {
public:
    // A take made here cannot be booked with the guard, since the object is
    // not shared-owned yet; Create() books it.
    explicit BinarySemaphore(bool take_ = true);
    [[nodiscard]] static std::shared_ptr<BinarySemaphore> Create(bool take_ = true);
};

// Recursive mutex owned by one host thread at a time; free again after as
// many gives as takes. Meets BasicLockable, so std::lock_guard<Mutex> and
// std::unique_lock<Mutex> serve as the scoped lock. Owner and counter are
// written only by the thread holding the resource lock (so a take or give
// needs no API lock); any thread may read them.
class Mutex : public LockResourceBase {
public:
    explicit Mutex(bool take_ = false);
    [[nodiscard]] static std::shared_ptr<Mutex> Create() { return std::make_shared<Mutex>(); }

    // Scoped-lock entry and exit: take without limit, give when still valid.
    void lock() { (void)Take(); }
    void unlock() {
        if (_isValid()) (void)Give();
    }

    // A read as if under the mutex, without taking it (see HostRLock's
    // ReadBegin and ReadValid): a mark, none while another thread holds it.
    [[nodiscard]] std::optional<std::uint64_t> ReadBegin() const { return _resRLock()->ReadBegin(); }
    [[nodiscard]] bool ReadValid(std::uint64_t mark_) const { return _resRLock()->ReadValid(mark_); }

protected:
    bool _Take() override;
    bool _TakeWait(lockresb::WaitLimit limit_) override;
    bool _TakeNowait() override;
    std::optional<bool> _Give() override;
    void _CleanUp() override;
    std::optional<std::string> _ToString() const override;

private:
    bool FinishTake_();

    // Owner's runtime thread ID, the invalid task ID when free; meaningful while valid.
    std::atomic<std::int64_t> h_{0};
};

}  // namespace trte
