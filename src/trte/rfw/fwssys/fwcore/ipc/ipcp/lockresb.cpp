#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresg.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {

namespace lockresb {

namespace {

// Deadline of a limited wait; very long limits are cut to a century.
std::chrono::steady_clock::time_point Deadline(std::chrono::nanoseconds limit_) {
    using namespace std::chrono;
    const nanoseconds cap = duration_cast<nanoseconds>(hours(24 * 365 * 100));
    return steady_clock::now() + std::clamp(limit_, nanoseconds(0), cap);
}

}  // namespace

std::uintptr_t HostRLock::Self_() {
    alignas(2) thread_local const char tag = 0;
    return reinterpret_cast<std::uintptr_t>(&tag);
}

bool HostRLock::TryAcquire() {
    if (bClosed_.load()) return false;
    const std::uintptr_t me = Self_();
    std::uintptr_t w = word_.load(std::memory_order_relaxed);
    // Only this thread ever stores its own token, so the test is exact.
    if ((w & ~kWaitBit) == me) {
        ++depth_;
        return true;
    }
    w = 0;
    if (!word_.compare_exchange_strong(w, me)) return false;
    depth_ = 1;
    BeginHold_();
    return true;
}

void HostRLock::BeginHold_() {
    // A reader that acquires a value this hold stores with release order
    // sees the mark changed too.
    holds_.store(holds_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

std::optional<std::uint64_t> HostRLock::ReadBegin() const {
    const std::uint64_t h = holds_.load(std::memory_order_acquire);
    if ((h & 1U) != 0 && (word_.load(std::memory_order_relaxed) & ~kWaitBit) != Self_()) return std::nullopt;
    return h;
}

bool HostRLock::ReadValid(std::uint64_t mark_) const { return holds_.load(std::memory_order_acquire) == mark_; }

bool HostRLock::WaitStep_(std::uintptr_t me_) {
    for (;;) {
        std::uintptr_t w = word_.load();
        if (w == 0) {
            // Other waiters keep the mark, so that this thread's release wakes one.
            if (word_.compare_exchange_weak(w, me_ | (waiters_ > 1 ? kWaitBit : 0))) {
                depth_ = 1;
                BeginHold_();
                return true;
            }
            continue;
        }
        if ((w & kWaitBit) != 0 || word_.compare_exchange_weak(w, w | kWaitBit)) return false;
    }
}

bool HostRLock::Acquire(WaitLimit limit_) {
    if (TryAcquire()) return true;
    const std::uintptr_t me = Self_();
    HostLock lk(m_);
    ++waiters_;
    bool bGot = false;
    const auto ready = [&]() TRTE_REQUIRES(m_) {
        if (bClosed_.load()) return true;
        bGot = WaitStep_(me);
        return bGot;
    };
    if (!limit_) {
        lk.Wait(cv_, ready);  // no bound: the caller asked to wait until free or closed
    } else {
        (void)lk.WaitUntil(cv_, Deadline(*limit_), ready);
    }
    // The last waiter to leave without the lock takes its wake mark along, so
    // that the holder's release signals nobody. Marks are set only under m_.
    if (--waiters_ == 0 && !bGot) {
        std::uintptr_t w = word_.load();
        while ((w & kWaitBit) != 0 && !word_.compare_exchange_weak(w, w & ~kWaitBit)) {
        }
    }
    return bGot;
}

bool HostRLock::Release() {
    if ((word_.load(std::memory_order_relaxed) & ~kWaitBit) != Self_() || depth_ == 0) return false;
    if (--depth_ > 0) return true;
    holds_.store(holds_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    if ((word_.exchange(0) & kWaitBit) != 0) {
        // Woken under m_: a waiter cannot leave before this call is done.
        HostLock lk(m_);
        if (waiters_ > 0) cv_.notify_one();
    }
    return true;
}

void HostRLock::Close() {
    HostLock lk(m_);
    bClosed_.store(true);
    cv_.notify_all();
}

HostSemaphore::HostSemaphore(std::int64_t initial_, bool bBounded_)
    : value_(initial_), init_(initial_), bBnd_(bBounded_) {
    if (initial_ < 0) throw std::invalid_argument("semaphore initial value must be >= 0");
}

bool HostSemaphore::Acquire(WaitLimit limit_) {
    HostLock lk(m_);
    const auto ready = [this]() TRTE_REQUIRES(m_) { return bClosed_ || value_ > 0; };
    if (!limit_) {
        lk.Wait(cv_, ready);  // no bound: the caller asked to wait until given or closed
    } else if (!lk.WaitUntil(cv_, Deadline(*limit_), ready)) {
        return false;
    }
    if (bClosed_) return false;
    --value_;
    return true;
}

bool HostSemaphore::TryAcquire() {
    HostLock lk(m_);
    if (bClosed_ || value_ <= 0) return false;
    --value_;
    return true;
}

HostSemaphore::ERelease HostSemaphore::Release() {
    {
        HostLock lk(m_);
        if (bClosed_) return ERelease::eClosed;
        if (bBnd_ && value_ >= init_) return ERelease::eOverRelease;
        ++value_;
    }
    cv_.notify_one();
    return ERelease::eDone;
}

void HostSemaphore::Close() {
    {
        HostLock lk(m_);
        bClosed_ = true;
    }
    cv_.notify_all();
}

}  // namespace lockresb

namespace {

std::atomic<bool>& GuardSwitch() {
    static std::atomic<bool> s{true};
    return s;
}

// Never destroyed: a task thread still ending while the process exits may
// take or destroy a lock resource after static destruction has begun.
SharedSlot<lockresb::ILockResTaskMngr>& TMgr() {
    static auto& s = *new SharedSlot<lockresb::ILockResTaskMngr>;
    return s;
}

// Identities only; an entry is never dereferenced and leaves the list at the
// latest when its resource is cleaned up or destroyed.
struct PendingList {
    HostMutex m;
    std::vector<const LockResourceBase*> lst TRTE_GUARDED_BY(m);
};

PendingList& Pending() {
    static auto& p = *new PendingList;  // never destroyed, as TMgr()
    return p;
}

}  // namespace

LockResourceBase::LockResourceBase(ELockResType eLockResType_, std::int64_t initialCount_) {
    switch (eLockResType_) {
        case ELockResType::eMutex:
            if (!BaseTools::CheckRange(initialCount_, 0, 1, true)) return;
            lrm_ = std::make_unique<lockresb::HostRLock>();
            break;
        case ELockResType::eSemaphore:
            lrs_ = std::make_unique<lockresb::HostSemaphore>(initialCount_, false);
            break;
        case ELockResType::eBoundedSemaphore:
            if (!BaseTools::CheckMinRange(initialCount_, 1, true)) return;
            lrs_ = std::make_unique<lockresb::HostSemaphore>(initialCount_, true);
            break;
        default:
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00172);
            return;
    }
    c_ = initialCount_;
    t_.store(static_cast<int>(eLockResType_));
}

LockResourceBase::~LockResourceBase() { RemovePending_(this); }

bool LockResourceBase::isMutex() const { return t_.load() == static_cast<int>(ELockResType::eMutex); }

bool LockResourceBase::isSemaphore() const { return t_.load() == static_cast<int>(ELockResType::eSemaphore); }

bool LockResourceBase::isBoundedSemaphore() const {
    return t_.load() == static_cast<int>(ELockResType::eBoundedSemaphore);
}

bool LockResourceBase::isBinarySemaphore() const {
    return isBoundedSemaphore() && _initialCount() == std::optional<std::int64_t>(1);
}

std::optional<std::int64_t> LockResourceBase::initialCount() const {
    if (!_isValid()) return std::nullopt;
    return _initialCount();
}

std::optional<std::int64_t> LockResourceBase::counter() const {
    if (!_isValid()) return std::nullopt;
    std::lock_guard<std::recursive_mutex> lk(la_);
    return _counter();
}

std::optional<std::int64_t> LockResourceBase::_counter() const {
    if (!_isValid()) return std::nullopt;
    return c_.load();
}

void LockResourceBase::_IncCounter() {
    std::lock_guard<std::recursive_mutex> lk(la_);
    if (_isValid()) c_.fetch_add(1);
}

void LockResourceBase::_DecCounter() {
    std::lock_guard<std::recursive_mutex> lk(la_);
    if (_isValid()) c_.fetch_sub(1);
}

bool LockResourceBase::Take(const LockResourceBase* syncPeer_) {
    // A mutex is never booked with the guard, and keeps itself alive only
    // while it has to wait.
    if (isMutex()) return _Take();
    // Keeps a shared-owned resource alive while the call runs, also when the
    // caller's own reference goes away meanwhile.
    const auto pin = weak_from_this().lock();
    if (!_isValid()) return false;
    const bool bMutex = isMutex();
    const bool res = _Take();
    if (!bMutex && res && _IsLockResGuardEnabled()) NotifyLockResGuard_(true, syncPeer_);
    return res;
}

bool LockResourceBase::TakeWait(const Timeout* timeout_) {
    const auto pin = weak_from_this().lock();
    if (!_isValid()) return false;
    if (!Timeout::IsTimeout(timeout_, true)) return false;
    // A cleaned-up timeout has no span: refused, it is not the infinite one.
    if (!timeout_->isValid()) {
        vlogapi::LogOEC(true, EFwErrorCode::FE_00083);
        return false;
    }
    const lockresb::WaitLimit limit = timeout_->isInfiniteTimeout()
                                          ? lockresb::WaitLimit()
                                          : lockresb::WaitLimit(std::chrono::nanoseconds(timeout_->toNSec()));
    const bool bMutex = isMutex();
    const bool res = _TakeWait(limit);
    if (!bMutex && res && _IsLockResGuardEnabled()) NotifyLockResGuard_(true, nullptr);
    return res;
}

bool LockResourceBase::TakeNowait() {
    if (isMutex()) return _TakeNowait();
    const auto pin = weak_from_this().lock();
    if (!_isValid()) return false;
    const bool bMutex = isMutex();
    const bool res = _TakeNowait();
    if (!bMutex && res && _IsLockResGuardEnabled()) NotifyLockResGuard_(true, nullptr);
    return res;
}

bool LockResourceBase::Give() {
    // A mutex's give does not touch the mutex once its resource lock is given up.
    if (isMutex()) return _Give().value_or(false);
    const auto pin = weak_from_this().lock();
    if (!_isValid()) return false;
    const bool bMutex = isMutex();
    const std::optional<bool> r = _Give();
    const bool res = r.value_or(false);
    if (bMutex) return res;
    if (r.has_value() && !*r) return false;
    if (_IsLockResGuardEnabled()) NotifyLockResGuard_(false, nullptr);
    return res;
}

std::int64_t LockResourceBase::_TryRelease(std::int64_t /*maxTryNum_*/) { return 0; }

bool LockResourceBase::_IsLockResGuardEnabled() { return GuardSwitch().load(); }

bool LockResourceBase::_HelperA() {
    const auto tmgr = _TTaskMngr();
    return tmgr && !tmgr->_HMDivCH();
}

void LockResourceBase::_DepInjection(EDepInjCmd /*dinjCmd_*/, bool bEnabled_) { GuardSwitch().store(bEnabled_); }

void LockResourceBase::_SetTaskMngr(std::shared_ptr<lockresb::ILockResTaskMngr> tmgr_) {
    (void)TMgr().Set(std::move(tmgr_));
}

std::shared_ptr<lockresb::ILockResTaskMngr> LockResourceBase::_TTaskMngr() { return TMgr().Get(); }

std::size_t LockResourceBase::_NumPendingGuard() {
    PendingList& p = Pending();
    HostLock lk(p.m);
    return p.lst.size();
}

bool LockResourceBase::_IsPendingGuard(const LockResourceBase& res_) {
    PendingList& p = Pending();
    HostLock lk(p.m);
    return std::find(p.lst.begin(), p.lst.end(), &res_) != p.lst.end();
}

void LockResourceBase::RemovePending_(const LockResourceBase* res_) {
    PendingList& p = Pending();
    HostLock lk(p.m);
    const auto it = std::find(p.lst.begin(), p.lst.end(), res_);
    if (it != p.lst.end()) p.lst.erase(it);
}

void LockResourceBase::NotifyLockResGuard_(bool bAdding_, const LockResourceBase* syncPeer_) {
    if (!_isValid() || !_IsLockResGuardEnabled()) return;

    const auto self = weak_from_this().lock();
    const auto guard = LockResGuard::_GetInstance();
    const auto tmgr = _TTaskMngr();
    std::optional<std::int64_t> taskUID;
    if (self && guard && tmgr) taskUID = tmgr->_GetCurTaskUID();

    if (taskUID) {
        if (bAdding_) {
            guard->GuardLockResource(self, *taskUID, syncPeer_);
        } else {
            guard->DisregardLockResource(self, *taskUID);
        }
        return;
    }

    PendingList& p = Pending();
    HostLock lk(p.m);
    const auto it = std::find(p.lst.begin(), p.lst.end(), this);
    if (bAdding_) {
        if (it == p.lst.end()) p.lst.push_back(this);
    } else if (it != p.lst.end()) {
        p.lst.erase(it);
    }
}

void LockResourceBase::_CleanUp() {
    if (!_isValid()) return;
    {
        std::lock_guard<std::recursive_mutex> lk(la_);
        t_.store(-1);
        // Waiters wake and fail; the primitives stay allocated until the
        // object itself goes, so no waiter touches freed memory.
        if (lrm_) lrm_->Close();
        if (lrs_) lrs_->Close();
    }
    RemovePending_(this);
}

}  // namespace trte
