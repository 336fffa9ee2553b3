#pragma once

// Private to the runnable's sources (absrunnable*.cpp): what more than one of
// them needs. Static state here is one object program-wide (inline functions
// of a named namespace).

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte::absrunnable_detail {

// The dispatcher runnable: one handle for both class attributes.
inline SharedSlot<AbsRunnable>& DispSlot() {
    static SharedSlot<AbsRunnable> s;
    return s;
}

// Reports a fatal error by its code alone.
inline void Fatal(EFwErrorCode c_) { vlogapi::LogOEC(true, c_); }

}  // namespace trte::absrunnable_detail
