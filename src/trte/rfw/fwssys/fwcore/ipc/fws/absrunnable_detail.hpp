#pragma once

// Private to the runnable's sources (absrunnable*.cpp): what more than one of
// them needs. Static state here is one object program-wide (inline functions
// of a named namespace).

#include <atomic>
#include <cstdint>
#include <memory>

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte::absrunnable_detail {

// The dispatcher runnable and its message restorer (the same object, cast
// once when it is set): one handle for both class attributes.
class DispHandle {
public:
    // Any thread. Null when none is set.
    [[nodiscard]] std::shared_ptr<AbsRunnable> Get() const {
        HostLock lk(m_);
        return r_;
    }
    // Any thread. Null when none is set or it restores no messages.
    [[nodiscard]] std::shared_ptr<IDispMsgDeserializer> Deserializer() const {
        HostLock lk(m_);
        return DeserializerLocked_();
    }
    // What one reader keeps between its reads; not shared between threads.
    struct Seen {
        std::uint64_t n = 0;  // setting the restorer was read at; 0: none read
        std::shared_ptr<IDispMsgDeserializer> d;
    };
    // Any thread. As Deserializer(), held in seen_: read under the lock only
    // when a setting came after the one seen_ holds, else seen_'s share (no
    // lock, no count taken). The one seen_ held before is released unlocked.
    [[nodiscard]] const std::shared_ptr<IDispMsgDeserializer>& Deserializer(Seen& seen_) const {
        if (seen_.n != 0 && n_.load(std::memory_order_acquire) == seen_.n) return seen_.d;
        std::shared_ptr<IDispMsgDeserializer> d;
        std::uint64_t n = 0;
        {
            HostLock lk(m_);
            d = DeserializerLocked_();
            n = n_.load(std::memory_order_relaxed);
        }
        seen_.d.swap(d);
        seen_.n = n;
        return seen_.d;
    }
    // Any thread. As Deserializer(), through the senders' slot: without the
    // lock while the setting this thread read last is still the slot's (the
    // thread keeps a weak copy of it, not the restorer itself). For the senders.
    [[nodiscard]] std::shared_ptr<IDispMsgDeserializer> DeserializerCached() const { return senders_.GetCached(); }
    // Any thread. The one held before is released unlocked.
    void Set(std::shared_ptr<AbsRunnable> r_new_) {
        auto* d = dynamic_cast<IDispMsgDeserializer*>(r_new_.get());
        std::shared_ptr<IDispMsgDeserializer> sOld;  // released unlocked as well
        HostLock lk(m_);
        r_.swap(r_new_);
        d_ = d;
        n_.store(n_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        sOld = senders_.Set(DeserializerLocked_());
    }

private:
    std::shared_ptr<IDispMsgDeserializer> DeserializerLocked_() const TRTE_REQUIRES(m_) {
        return d_ ? std::shared_ptr<IDispMsgDeserializer>(r_, d_) : nullptr;
    }

    mutable HostMutex m_;
    // Number of settings, from 1; written under m_, read also without it.
    std::atomic<std::uint64_t> n_{1};
    std::shared_ptr<AbsRunnable> r_ TRTE_GUARDED_BY(m_);
    IDispMsgDeserializer* d_ TRTE_GUARDED_BY(m_) = nullptr;  // r_ itself, or null
    // DeserializerLocked_() of each setting, stored under m_ with it (the
    // slot's own lock, a leaf, taken under m_): what the senders read.
    SharedSlot<IDispMsgDeserializer> senders_;
};

inline DispHandle& DispSlot() {
    static auto& s = *new DispHandle();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// Reports a fatal error by its code alone.
inline void Fatal(EFwErrorCode c_) { vlogapi::LogOEC(true, c_); }

// The runnable whose message step runs on this thread, or null. A step runs
// inside the runnable's run, whose caller holds a share of it, so it stays
// alive for the step.
inline thread_local const AbsRunnable* tStepRunnable = nullptr;

// Names rbl_ as that runnable for the mark's scope; nested steps restore the outer one.
class StepMark {
public:
    explicit StepMark(const AbsRunnable* rbl_) : prev_(tStepRunnable) { tStepRunnable = rbl_; }
    ~StepMark() { tStepRunnable = prev_; }
    StepMark(const StepMark&) = delete;
    StepMark& operator=(const StepMark&) = delete;

private:
    const AbsRunnable* prev_;
};

}  // namespace trte::absrunnable_detail
