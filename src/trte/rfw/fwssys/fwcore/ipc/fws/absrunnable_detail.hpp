#pragma once

// Private to the runnable's sources (absrunnable*.cpp): what more than one of
// them needs. Static state here is one object program-wide (inline functions
// of a named namespace).

#include <atomic>
#include <memory>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte::absrunnable_detail {

// The dispatcher runnable and its message restorer (the same object, cast
// once when it is set): one handle for both class attributes. The restorer
// is read on every send and every message taken, without the lock: each one
// set is published in a pin of its own that stays until the program ends (a
// weak handle and an address; the object itself goes when it is released).
class DispHandle {
public:
    // Any thread. Null when none is set.
    [[nodiscard]] std::shared_ptr<AbsRunnable> Get() const {
        HostLock lk(m_);
        return r_;
    }
    // Any thread, no lock. Null when none is set or it restores no messages;
    // else the one set when the pin was read.
    [[nodiscard]] std::shared_ptr<IDispMsgDeserializer> Deserializer() const {
        for (;;) {
            const Pin_* p = v_.load(std::memory_order_acquire);
            if (p == nullptr || p->d == nullptr) return nullptr;
            // The handle holds the one it is set to: a pin whose object is
            // gone was replaced meanwhile, and the next read finds the new one.
            if (auto r = p->w.lock()) return std::shared_ptr<IDispMsgDeserializer>(std::move(r), p->d);
        }
    }
    // Any thread. The one held before is released unlocked.
    void Set(std::shared_ptr<AbsRunnable> r_new_) {
        auto* d = dynamic_cast<IDispMsgDeserializer*>(r_new_.get());
        auto pin = r_new_ ? std::make_unique<const Pin_>(Pin_{r_new_, d}) : nullptr;
        HostLock lk(m_);
        r_.swap(r_new_);
        const Pin_* v = pin.get();
        if (pin) pins_.push_back(std::move(pin));
        v_.store(v, std::memory_order_release);
    }

private:
    struct Pin_ {
        std::weak_ptr<AbsRunnable> w;
        IDispMsgDeserializer* d = nullptr;  // the object of w itself, or null
    };
    mutable HostMutex m_;
    std::shared_ptr<AbsRunnable> r_ TRTE_GUARDED_BY(m_);
    // Every pin published stays here, so a pin read from v_ stays usable.
    std::vector<std::unique_ptr<const Pin_>> pins_ TRTE_GUARDED_BY(m_);
    std::atomic<const Pin_*> v_{nullptr};  // the pin of r_; stored under m_
};

inline DispHandle& DispSlot() {
    static DispHandle s;
    return s;
}

// Reports a fatal error by its code alone.
inline void Fatal(EFwErrorCode c_) { vlogapi::LogOEC(true, c_); }

}  // namespace trte::absrunnable_detail
