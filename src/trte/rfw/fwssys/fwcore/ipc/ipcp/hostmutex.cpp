#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

#include <utility>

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

namespace trte {

void KeyedEvent::Wake_(Node_& n_) {
    n_.bChanged = true;
    if (n_.cv != nullptr) n_.cv->notify_one();
    if (n_.wake != nullptr && *n_.wake) (*n_.wake)();
}

void KeyedEvent::Notify(Key key_) {
    Shard_& sh = ShardOf_(key_);
    HostLock lk(sh.m);
    const auto [b, e] = sh.w.equal_range(key_);
    for (auto it = b; it != e; ++it) Wake_(*it->second);
}

void KeyedEvent::NotifyAll() {
    // Shard by shard: a waiter that registers in a shard already passed
    // tests after the change, so it sees it.
    for (Shard_& sh : s_) {
        HostLock lk(sh.m);
        for (auto& [k, n] : sh.w) Wake_(*n);
    }
}

void KeyedEvent::Add_(Node_& n_) {
    Shard_& sh = ShardOf_(n_.key);
    HostLock lk(sh.m);
    sh.w.emplace(n_.key, &n_);
}

void KeyedEvent::Remove_(Node_& n_) {
    Shard_& sh = ShardOf_(n_.key);
    HostLock lk(sh.m);
    const auto [b, e] = sh.w.equal_range(n_.key);
    for (auto it = b; it != e; ++it) {
        if (it->second == &n_) {
            sh.w.erase(it);
            return;
        }
    }
}

std::size_t KeyedEvent::_waiters() const {
    std::size_t n = 0;
    for (const Shard_& sh : s_) {
        HostLock lk(sh.m);
        n += sh.w.size();
    }
    return n;
}

KeyedEvent::Hook::Hook(KeyedEvent& ev_, Key key_, std::function<void()> wake_)
    : e_(ev_), f_(std::move(wake_)), n_(std::make_unique<Node_>(Node_{key_, nullptr, &f_})) {
    e_.Add_(*n_);
}

KeyedEvent::Hook::~Hook() { e_.Remove_(*n_); }

}  // namespace trte
