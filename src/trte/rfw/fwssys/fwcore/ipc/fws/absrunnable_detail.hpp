#pragma once

// Private to the runnable's sources (absrunnable*.cpp): what more than one of
// them needs. Static state here is one object program-wide (inline functions
// of a named namespace).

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
        return d_ ? std::shared_ptr<IDispMsgDeserializer>(r_, d_) : nullptr;
    }
    // Any thread. The one held before is released unlocked.
    void Set(std::shared_ptr<AbsRunnable> r_new_) {
        auto* d = dynamic_cast<IDispMsgDeserializer*>(r_new_.get());
        HostLock lk(m_);
        r_.swap(r_new_);
        d_ = d;
    }

private:
    mutable HostMutex m_;
    std::shared_ptr<AbsRunnable> r_ TRTE_GUARDED_BY(m_);
    IDispMsgDeserializer* d_ TRTE_GUARDED_BY(m_) = nullptr;  // r_ itself, or null
};

inline DispHandle& DispSlot() {
    static DispHandle s;
    return s;
}

// Reports a fatal error by its code alone.
inline void Fatal(EFwErrorCode c_) { vlogapi::LogOEC(true, c_); }

}  // namespace trte::absrunnable_detail
