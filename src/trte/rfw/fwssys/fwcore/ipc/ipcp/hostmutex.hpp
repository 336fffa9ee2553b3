#pragma once

// Plain and recursive host mutexes with checked annotations and their scoped
// locks, a change event and keyed change events, a test pause hook, and the process-wide handle slot
// built on them. Any thread.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"

namespace trte {

// Spin-wait hint to the processor.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

namespace hostmutex_detail {
// Locks a mutex that a first try found held.
void LockContended(std::mutex& m_);
}  // namespace hostmutex_detail

// Locks m_; a held mutex is tried again a short while before the thread
// blocks on it: a hold lasts a few steps, and a lock that blocks costs its
// holder a wake-up call besides.
inline std::mutex& LockSpinning(std::mutex& m_) {
    if (!m_.try_lock()) hostmutex_detail::LockContended(m_);
    return m_;
}

// std::mutex that clang's analysis knows as a lock.
class TRTE_CAPABILITY("mutex") HostMutex {
public:
    HostMutex() = default;
    HostMutex(const HostMutex&) = delete;
    HostMutex& operator=(const HostMutex&) = delete;

    void lock() TRTE_ACQUIRE() { (void)LockSpinning(m_); }
    void unlock() TRTE_RELEASE() { m_.unlock(); }
    bool try_lock() TRTE_TRY_ACQUIRE(true) { return m_.try_lock(); }

    // The wrapped mutex, for waits on a condition variable under a HostLock.
    std::mutex& native() { return m_; }

private:
    std::mutex m_;
};

// Scoped lock of a HostMutex. Wait() blocks on a condition variable with the
// lock given back while waiting and held again on return.
class TRTE_SCOPED_CAPABILITY HostLock {
public:
    explicit HostLock(HostMutex& m_) TRTE_ACQUIRE(m_) : lk_(LockSpinning(m_.native()), std::adopt_lock) {}
    ~HostLock() TRTE_RELEASE() = default;
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

    template <class Pred>
    void Wait(std::condition_variable& cv_, Pred pred_) {
        cv_.wait(lk_, pred_);
    }
    // False when the deadline passed with the predicate still false.
    template <class Clock, class Dur, class Pred>
    bool WaitUntil(std::condition_variable& cv_, const std::chrono::time_point<Clock, Dur>& deadline_, Pred pred_) {
        return cv_.wait_until(lk_, deadline_, pred_);
    }
    template <class Rep, class Period, class Pred>
    bool WaitFor(std::condition_variable& cv_, const std::chrono::duration<Rep, Period>& span_, Pred pred_) {
        return cv_.wait_for(lk_, span_, pred_);
    }

private:
    std::unique_lock<std::mutex> lk_;
};

// std::recursive_mutex that clang's analysis knows as a lock, for a lock
// whose holder may call code that comes back on the same thread. The
// analysis does not see a re-entry through such a call; a nested lock in the
// same function it reports as a double lock.
class TRTE_CAPABILITY("mutex") HostRecursiveMutex {
public:
    HostRecursiveMutex() = default;
    HostRecursiveMutex(const HostRecursiveMutex&) = delete;
    HostRecursiveMutex& operator=(const HostRecursiveMutex&) = delete;

    void lock() TRTE_ACQUIRE() { m_.lock(); }
    void unlock() TRTE_RELEASE() { m_.unlock(); }

private:
    std::recursive_mutex m_;
};

// Scoped lock of a HostRecursiveMutex.
class TRTE_SCOPED_CAPABILITY HostRecursiveLock {
public:
    explicit HostRecursiveLock(HostRecursiveMutex& m_) TRTE_ACQUIRE(m_) : mx_(m_) { mx_.lock(); }
    ~HostRecursiveLock() TRTE_RELEASE() { mx_.unlock(); }
    HostRecursiveLock(const HostRecursiveLock&) = delete;
    HostRecursiveLock& operator=(const HostRecursiveLock&) = delete;

private:
    HostRecursiveMutex& mx_;
};

// A change counter and a bounded wait for a change after a seen count. A
// waiter reads count() before it tests what it waits for, so that a change
// made after the test ends its wait. Its lock is a leaf: Notify may be
// called under other locks.
class ChangeEvent {
public:
    ChangeEvent() = default;
    ChangeEvent(const ChangeEvent&) = delete;
    ChangeEvent& operator=(const ChangeEvent&) = delete;

    [[nodiscard]] std::uint64_t count() const {
        HostLock lk(m_);
        return n_;
    }
    void Notify() {
        {
            HostLock lk(m_);
            ++n_;
        }
        cv_.notify_all();
    }
    // True when the count moved on from seen_ before the deadline.
    template <class Clock, class Dur>
    bool AwaitChangeUntil(std::uint64_t seen_, const std::chrono::time_point<Clock, Dur>& deadline_) const {
        HostLock lk(m_);
        return lk.WaitUntil(cv_, deadline_, [&]() TRTE_REQUIRES(m_) { return n_ != seen_; });
    }
    bool AwaitChange(std::uint64_t seen_, std::chrono::milliseconds span_) const {
        return AwaitChangeUntil(seen_, std::chrono::steady_clock::now() + span_);
    }
    // Until ready_() answers true or the deadline passes; ready_() is tested
    // without this event's lock, first and after each change. Its last answer.
    template <class Clock, class Dur, class Pred>
    bool AwaitUntil(const std::chrono::time_point<Clock, Dur>& deadline_, Pred ready_) const {
        for (;;) {
            const std::uint64_t seen = count();
            if (ready_()) return true;
            if (!AwaitChangeUntil(seen, deadline_)) return ready_();
        }
    }

private:
    mutable HostMutex m_;
    mutable std::condition_variable cv_;
    std::uint64_t n_ TRTE_GUARDED_BY(m_) = 0;
};

// Change events keyed by what changed (a task's ID), so that a change wakes
// the waiters of its key only; a change of every key (NotifyAll) wakes every
// waiter. A waiter is registered before it first tests what it waits for, so
// a change made after a test ends its wait. A hook stands for a waiter that
// waits elsewhere (a queue's wait): a change of its key calls it under the
// lock of its key's shard, so it may take leaf locks only and must not come
// back here. The keys are spread over shards, each with its own lock, so that
// many tasks changing at once do not queue on one lock; a shard's lock is a
// leaf (never two at once): Notify may be called under other locks.
class KeyedEvent {
    struct Node_;

public:
    using Key = std::int64_t;

    KeyedEvent() = default;
    KeyedEvent(const KeyedEvent&) = delete;
    KeyedEvent& operator=(const KeyedEvent&) = delete;

    void Notify(Key key_);
    void NotifyAll();
    // Until ready_() answers true or the deadline passes; ready_() is tested
    // without this event's lock, first and after each change of key_. Its
    // last answer.
    template <class Clock, class Dur, class Pred>
    bool AwaitUntil(Key key_, const std::chrono::time_point<Clock, Dur>& deadline_, Pred ready_);

    // While it lives, every change of its key calls wake_ (see above).
    class Hook {
    public:
        Hook(KeyedEvent& ev_, Key key_, std::function<void()> wake_);
        ~Hook();
        Hook(const Hook&) = delete;
        Hook& operator=(const Hook&) = delete;

    private:
        KeyedEvent& e_;
        std::function<void()> f_;
        std::unique_ptr<Node_> n_;
    };

    // Any thread. Snapshot: the waiters and hooks registered.
    [[nodiscard]] std::size_t _waiters() const;

private:
    struct Node_ {
        Key key;
        std::condition_variable* cv;        // a waiter's, else null
        const std::function<void()>* wake;  // a hook's, else null
        bool bChanged = false;              // guarded by its shard's lock
    };
    struct Shard_ {
        mutable HostMutex m;
        std::unordered_multimap<Key, Node_*> w TRTE_GUARDED_BY(m);
    };
    static constexpr std::size_t kShards = 32;
    Shard_& ShardOf_(Key key_) { return s_[static_cast<std::uint64_t>(key_) % kShards]; }
    void Add_(Node_& n_);
    void Remove_(Node_& n_);
    static void Wake_(Node_& n_);

    std::array<Shard_, kShards> s_;
};

template <class Clock, class Dur, class Pred>
bool KeyedEvent::AwaitUntil(Key key_, const std::chrono::time_point<Clock, Dur>& deadline_, Pred ready_) {
    std::condition_variable cv;
    Node_ n{key_, &cv, nullptr};
    Add_(n);
    struct Removes {
        KeyedEvent& e_;
        Node_& p_;
        ~Removes() { e_.Remove_(p_); }
    } const rm{*this, n};
    Shard_& sh = ShardOf_(key_);
    for (;;) {
        if (ready_()) return true;
        HostLock lk(sh.m);
        if (!lk.WaitUntil(cv, deadline_, [&]() TRTE_NO_THREAD_SAFETY_ANALYSIS { return n.bChanged; })) break;
        n.bChanged = false;
    }
    return ready_();
}

// A pause of a polling loop that a test can take over: while a hook is
// installed, it runs in the pause's place. Any thread.
template <class... A>
class StepPauseHook {
public:
    using Fn = void (*)(A...);
    void Install(Fn hook_) { fn_.store(hook_, std::memory_order_release); }
    [[nodiscard]] bool isInstalled() const { return fn_.load(std::memory_order_acquire) != nullptr; }
    // Runs the hook with a_ (true), or answers false without one.
    bool Run(A... a_) const {
        const Fn f = fn_.load(std::memory_order_acquire);
        if (f == nullptr) return false;
        f(a_...);
        return true;
    }

private:
    std::atomic<Fn> fn_{nullptr};
};

// A version number no slot has had before in this process; never 0.
inline std::uint64_t NextSlotVersion() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// One process-wide handle: Get copies it out under the lock; Set and ResetIf
// release the old value after the lock is given back, so a destructor that
// logs or takes other locks never runs under it.
template <class T>
class SharedSlot {
public:
    SharedSlot() = default;
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;

    // Any thread. Null when empty; an empty slot is read without the lock.
    [[nodiscard]] std::shared_ptr<T> Get() const {
        if (!holds()) return nullptr;
        HostLock lk(m_);
        return p_;
    }
    // Any thread. As Get, and without the lock while the value this thread
    // read last from this slot is still the slot's: the thread keeps a weak
    // copy of it with the slot's version then. For process-wide slots read
    // on every message; the slots of one T share each thread's one copy.
    [[nodiscard]] std::shared_ptr<T> GetCached() const {
        if (!holds()) return nullptr;
        thread_local Seen seen;
        if (seen.slot == this) {
            // Versions are never reused, so an unchanged one names the value.
            if (auto p = seen.w.lock(); p && ver_.load(std::memory_order_acquire) == seen.ver) return p;
        }
        std::shared_ptr<T> p;
        std::uint64_t v = 0;
        {
            HostLock lk(m_);
            p = p_;
            v = ver_.load(std::memory_order_relaxed);
        }
        // The copy it replaces is let go here, after the lock.
        seen = Seen{this, v, p};
        return p;
    }
    // Any thread, without the lock: whether the slot holds a value (as Get()
    // would answer at that moment).
    [[nodiscard]] bool holds() const { return b_.load(std::memory_order_acquire); }
    // Any thread. Answers the value held before.
    std::shared_ptr<T> Set(std::shared_ptr<T> p_new_) {
        HostLock lk(m_);
        p_.swap(p_new_);
        Changed_();
        return p_new_;
    }
    // Any thread. Stores p_new_ only while the slot is empty; answers the
    // value held afterwards (p_new_ when it was stored). The caller cleans up
    // a p_new_ that lost.
    [[nodiscard]] std::shared_ptr<T> SetIfEmpty(std::shared_ptr<T> p_new_) {
        HostLock lk(m_);
        if (!p_ && p_new_) {
            p_ = std::move(p_new_);
            Changed_();
        }
        return p_;
    }
    // Any thread. Empties the slot only while it still holds expected_
    // (null expected_ empties it in any case); true when emptied.
    bool ResetIf(const T* expected_) {
        std::shared_ptr<T> old;
        {
            HostLock lk(m_);
            if (expected_ != nullptr && p_.get() != expected_) return false;
            old.swap(p_);
            Changed_();
        }
        return old != nullptr;
    }

private:
    // A thread's last read of a slot through GetCached.
    struct Seen {
        const SharedSlot* slot = nullptr;
        std::uint64_t ver = 0;
        std::weak_ptr<T> w;
    };
    void Changed_() TRTE_REQUIRES(m_) {
        b_.store(p_ != nullptr, std::memory_order_release);
        ver_.store(NextSlotVersion(), std::memory_order_release);
    }

    mutable HostMutex m_;
    std::shared_ptr<T> p_ TRTE_GUARDED_BY(m_);
    std::atomic<bool> b_{false};  // p_ != nullptr; stored under m_ with p_
    // p_'s version: stored under m_ with each change, unique in the process.
    std::atomic<std::uint64_t> ver_{0};
};

}  // namespace trte
