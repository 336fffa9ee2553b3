#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte::hostmutex_detail {

void LockContended(std::mutex& m_) {
    // A microsecond or two of tries: longer than most holds, short beside
    // a sleep and its wake-up.
    constexpr int kTries = 32;
    for (int i = 0; i < kTries; ++i) {
        CpuRelax();
        if (m_.try_lock()) return;
    }
    m_.lock();
}

}  // namespace trte::hostmutex_detail
