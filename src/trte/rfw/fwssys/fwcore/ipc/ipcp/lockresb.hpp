#pragma once

// Base of the framework's lock resources (mutex and semaphores), and the two
// host primitives they block on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class Timeout;

namespace lockresb {

// Wait limit of a host acquire; none waits without limit.
using WaitLimit = std::optional<std::chrono::nanoseconds>;

// Re-entrant host lock that knows its holder: a release by a thread that does
// not hold it is refused. Close() wakes every waiter; no acquire succeeds after it.
class HostRLock {
public:
    HostRLock() = default;
    HostRLock(const HostRLock&) = delete;
    HostRLock& operator=(const HostRLock&) = delete;

    // True once held; false when the limit expired or the lock was closed.
    bool Acquire(WaitLimit limit_ = std::nullopt);
    bool TryAcquire();
    // False when the calling thread does not hold the lock.
    bool Release();
    void Close();

private:
    bool Free_() const { return depth_ == 0 || holder_ == std::this_thread::get_id(); }

    std::mutex m_;
    std::condition_variable cv_;
    std::thread::id holder_;
    std::uint64_t depth_ = 0;
    bool bClosed_ = false;
};

// Counting host semaphore; a bounded one refuses a release above its initial value.
class HostSemaphore {
public:
    enum class ERelease { eDone, eOverRelease, eClosed };

    // Throws std::invalid_argument for a negative initial value.
    HostSemaphore(std::int64_t initial_, bool bBounded_);
    HostSemaphore(const HostSemaphore&) = delete;
    HostSemaphore& operator=(const HostSemaphore&) = delete;

    // True once acquired; false when the limit expired or the semaphore was closed.
    bool Acquire(WaitLimit limit_ = std::nullopt);
    bool TryAcquire();
    ERelease Release();
    void Close();

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::int64_t value_;
    const std::int64_t initial_;
    const bool bBounded_;
    bool bClosed_ = false;
};

// What the lock resources ask of the task manager. The task manager installs
// its view with LockResourceBase::_SetTaskMngr while it exists.
class ILockResTaskMngr {
public:
    virtual ~ILockResTaskMngr() = default;
    // UID of the task that runs the calling thread; none when the thread is no
    // task (it is not enclosed) or the task manager is no longer valid.
    virtual std::optional<std::int64_t> _GetCurTaskUID() = 0;
    // Whether a life-cycle shut-down is running or over.
    virtual bool _HMDivCH() = 0;
};

}  // namespace lockresb

// Common base of the mutex and the semaphores. A resource is owned by a
// std::shared_ptr wherever more than one thread reaches it; only a shared-owned
// semaphore can be booked with the lock resource guard.
class LockResourceBase : public AbsSlotsObject, public std::enable_shared_from_this<LockResourceBase> {
public:
    enum class ELockResType : std::int8_t {
        eMutex = 0,
        eSemaphore = 1,
        eBoundedSemaphore = 2,
    };

    ~LockResourceBase() override;
    LockResourceBase(const LockResourceBase&) = delete;
    LockResourceBase& operator=(const LockResourceBase&) = delete;

    // A resource equals only itself.
    bool operator==(const LockResourceBase& other_) const { return this == &other_; }

    bool isMutex() const;
    bool isSemaphore() const;
    bool isBoundedSemaphore() const;
    bool isBinarySemaphore() const;
    std::optional<std::int64_t> initialCount() const;
    std::optional<std::int64_t> counter() const;

    // The front ends; false on an invalid resource. syncPeer_ is another
    // resource the guard books as taken by the same task.
    bool Take(const LockResourceBase* syncPeer_ = nullptr);
    // Waits at most the timeout's span; an infinite timeout waits without
    // limit. A missing or cleaned-up timeout is reported as bad use and takes
    // nothing.
    bool TakeWait(const Timeout* timeout_);
    bool TakeWait(const std::shared_ptr<Timeout>& timeout_) { return TakeWait(timeout_.get()); }
    bool TakeNowait();
    bool Give();

    bool _isValid() const { return t_.load() >= 0; }
    virtual std::optional<std::int64_t> _initialCount() const { return 0; }
    // Forced give of up to maxTryNum_ takes; answers how many were given back.
    virtual std::int64_t _TryRelease(std::int64_t maxTryNum_ = 1);

    static bool _IsLockResGuardEnabled();
    // True while a task manager exists and no life-cycle shut-down has begun.
    static bool _HelperA();
    static void _DepInjection(EDepInjCmd dinjCmd_, bool bEnabled_);

    // The task manager's view; none while no task manager exists.
    static void _SetTaskMngr(std::shared_ptr<lockresb::ILockResTaskMngr> tmgr_);
    static std::shared_ptr<lockresb::ILockResTaskMngr> _TTaskMngr();

    // Resources whose take could not be booked (no guard, task manager or
    // current task); listed by identity while they are alive and valid.
    static std::size_t _NumPendingGuard();
    static bool _IsPendingGuard(const LockResourceBase& res_);

protected:
    // Checks the arguments; a failed check leaves the resource invalid.
    LockResourceBase(ELockResType eLockResType_, std::int64_t initialCount_ = 0);

    virtual bool _Take() = 0;
    virtual bool _TakeWait(lockresb::WaitLimit limit_) = 0;
    virtual bool _TakeNowait() = 0;
    // True when given; false when refused; none when the give failed inside
    // and the kind has reported it.
    virtual std::optional<bool> _Give() = 0;
    // Invalidates the resource; the kinds run their own steps first.
    void _CleanUp() override;

    std::recursive_mutex& _apiLock() const { return la_; }
    // The resource lock of a mutex, or of a semaphore; null for the other kind.
    lockresb::HostRLock* _resRLock() const { return lrm_.get(); }
    lockresb::HostSemaphore* _resSem() const { return lrs_.get(); }
    // The counter; the kinds read and change it under the API lock.
    std::optional<std::int64_t> _counter() const;
    void _IncCounter();
    void _DecCounter();
    // Books a give with the guard as the front end does.
    void _NotifyGive() { NotifyLockResGuard_(false, nullptr); }

private:
    void NotifyLockResGuard_(bool bAdding_, const LockResourceBase* syncPeer_);
    static void RemovePending_(const LockResourceBase* res_);

    std::optional<std::int64_t> c_;
    std::atomic<int> t_{-1};
    mutable std::recursive_mutex la_;
    std::unique_ptr<lockresb::HostRLock> lrm_;
    std::unique_ptr<lockresb::HostSemaphore> lrs_;
};

}  // namespace trte
