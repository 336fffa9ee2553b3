#pragma once

// Base of the framework's lock resources (mutex and semaphores), and the two
// host primitives they block on. Every member may be called from any thread
// unless its comment says otherwise.

#include <array>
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

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class Timeout;

namespace lockresb {

// Wait limit of a host acquire; none waits without limit.
using WaitLimit = std::optional<std::chrono::nanoseconds>;

// Re-entrant host lock that knows its holder: a release by a thread that does
// not hold it is refused. Close() wakes every waiter; no acquire succeeds after
// it. Any thread. An uncontended acquire or release is one atomic step on the
// lock word; only waiters take the inner mutex.
class HostRLock {
public:
    HostRLock() = default;
    HostRLock(const HostRLock&) = delete;
    HostRLock& operator=(const HostRLock&) = delete;

    // True once held; false when the limit expired or the lock was closed.
    [[nodiscard]] bool Acquire(WaitLimit limit_ = std::nullopt) TRTE_EXCLUDES(m_);
    [[nodiscard]] bool TryAcquire();
    // False when the calling thread does not hold the lock. Once the lock is
    // given up it is touched again only to wake a waiter, who keeps it alive.
    [[nodiscard]] bool Release() TRTE_EXCLUDES(m_);
    void Close() TRTE_EXCLUDES(m_);
    // Any thread. True once Close() has run.
    [[nodiscard]] bool isClosed() const { return bClosed_.load(); }

    // Any thread. A read as if under the lock, without taking it. ReadBegin
    // answers a mark, none while another thread holds the lock; ReadValid
    // answers whether nobody took the lock since the mark. When it answers
    // true, atomics read between the two (with acquire order or stronger)
    // show no part of a change made under the lock (stored with release
    // order or stronger) that was not complete at the mark. The holder's
    // own reads are always valid.
    [[nodiscard]] std::optional<std::uint64_t> ReadBegin() const;
    [[nodiscard]] bool ReadValid(std::uint64_t mark_) const;

private:
    static constexpr std::uintptr_t kWaitBit = 1;
    // Token of the calling thread: never 0, unique among live threads, low bit clear.
    static std::uintptr_t Self_();
    // One step of a blocked acquire: takes the lock, or marks the word so that
    // the release wakes a waiter.
    bool WaitStep_(std::uintptr_t me_) TRTE_REQUIRES(m_);
    // The new holder marks its hold begun.
    void BeginHold_();

    // Holder's token, with kWaitBit while threads may be blocked; 0 when free.
    std::atomic<std::uintptr_t> word_{0};
    std::uint64_t depth_ = 0;           // the holder's takes; read and written by the holder only
    // Holds begun plus holds ended: odd while held. Written by the holder only,
    // right after it took the lock and right before it gives it up.
    std::atomic<std::uint64_t> holds_{0};
    std::atomic<bool> bClosed_{false};  // set under m_
    HostMutex m_;                       // only for blocking and waking
    int waiters_ TRTE_GUARDED_BY(m_) = 0;
    std::condition_variable cv_;
};

// Counting host semaphore; a bounded one refuses a release above its initial
// value. Any thread.
class HostSemaphore {
public:
    enum class ERelease { eDone, eOverRelease, eClosed };

    // Throws std::invalid_argument for a negative initial value.
    HostSemaphore(std::int64_t initial_, bool bBounded_);
    HostSemaphore(const HostSemaphore&) = delete;
    HostSemaphore& operator=(const HostSemaphore&) = delete;

    // True once acquired; false when the limit expired or the semaphore was closed.
    [[nodiscard]] bool Acquire(WaitLimit limit_ = std::nullopt) TRTE_EXCLUDES(m_);
    [[nodiscard]] bool TryAcquire() TRTE_EXCLUDES(m_);
    ERelease Release() TRTE_EXCLUDES(m_);
    void Close() TRTE_EXCLUDES(m_);

private:
    HostMutex m_;
    std::condition_variable cv_;
    std::int64_t value_ TRTE_GUARDED_BY(m_);
    const std::int64_t init_;
    const bool bBnd_;
    bool bClosed_ TRTE_GUARDED_BY(m_) = false;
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
    // resource the guard books as taken by the same task (borrowed for the call).
    // A blocked take keeps a shared-owned resource alive while it waits.
    [[nodiscard]] bool Take(const LockResourceBase* syncPeer_ = nullptr);
    // Waits at most the timeout's span; an infinite timeout waits without
    // limit. A missing or cleaned-up timeout is reported as bad use and takes
    // nothing.
    [[nodiscard]] bool TakeWait(const Timeout* timeout_);
    [[nodiscard]] bool TakeWait(const std::shared_ptr<Timeout>& timeout_) { return TakeWait(timeout_.get()); }
    [[nodiscard]] bool TakeNowait();
    [[nodiscard]] bool Give();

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
    [[nodiscard]] static std::shared_ptr<lockresb::ILockResTaskMngr> _TTaskMngr();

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
    // The counter, none once invalid; semaphores read and change it under the
    // API lock.
    std::optional<std::int64_t> _counter() const;
    void _IncCounter();
    void _DecCounter();
    // The mutex's holder reads and writes the counter without the API lock:
    // while it holds the resource lock no other thread writes it.
    std::int64_t _HolderCounter() const { return c_.load(std::memory_order_relaxed); }
    void _SetHolderCounter(std::int64_t c_new_) { c_.store(c_new_, std::memory_order_relaxed); }
    // Books a give with the guard as the front end does.
    void _NotifyGive() { NotifyLockResGuard_(false, nullptr); }

private:
    void NotifyLockResGuard_(bool bAdding_, const LockResourceBase* syncPeer_);
    static void RemovePending_(const LockResourceBase* res_);

    // Take counter; meaningful while valid (t_ >= 0). Atomic so that readers
    // never race with the mutex's holder, who changes it without la_.
    std::atomic<std::int64_t> c_{0};
    std::atomic<int> t_{-1};  // kind, -1 once invalid; set under la_
    // API lock (re-entrant): semaphore bookkeeping, texts and clean-up.
    mutable std::recursive_mutex la_;
    std::unique_ptr<lockresb::HostRLock> lrm_;
    std::unique_ptr<lockresb::HostSemaphore> lrs_;
};

template <>
struct FwEnumTraits<LockResourceBase::ELockResType> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(LockResourceBase::ELockResType, eMutex),
                                            TRTE_FWENUM_MEMBER(LockResourceBase::ELockResType, eSemaphore),
                                            TRTE_FWENUM_MEMBER(LockResourceBase::ELockResType, eBoundedSemaphore)};
};
static_assert(fwenum::HasUniqueValues<LockResourceBase::ELockResType>());

template <>
struct FwEnumTraits<lockresb::HostSemaphore::ERelease> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(lockresb::HostSemaphore::ERelease, eDone),
                                            TRTE_FWENUM_MEMBER(lockresb::HostSemaphore::ERelease, eOverRelease),
                                            TRTE_FWENUM_MEMBER(lockresb::HostSemaphore::ERelease, eClosed)};
};
static_assert(fwenum::HasUniqueValues<lockresb::HostSemaphore::ERelease>());

}  // namespace trte
