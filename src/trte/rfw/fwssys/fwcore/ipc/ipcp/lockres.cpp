#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"

#include <mutex>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/rlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

using ApiLock = std::lock_guard<std::recursive_mutex>;

}  // namespace

// --- semaphores -------------------------------------------------------------

SemaphoreBase::SemaphoreBase(std::int64_t initialCount_, bool bBounded_)
    : LockResourceBase(bBounded_ ? ELockResType::eBoundedSemaphore : ELockResType::eSemaphore, initialCount_) {
    if (!_isValid()) return;
    if (isBoundedSemaphore() != bBounded_) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00633);
        return;
    }
    ic_ = initialCount_;
}

std::optional<std::int64_t> SemaphoreBase::_initialCount() const {
    if (!_isValid()) return std::nullopt;
    return ic_;
}

bool SemaphoreBase::FinishTake_() {
    ApiLock lk(_apiLock());
    // Cleaned up between the acquire and here: the take does not count.
    if (!_isValid()) return false;
    _DecCounter();
    return true;
}

bool SemaphoreBase::_Take() {
    if (!_resSem()->Acquire()) return false;
    return FinishTake_();
}

bool SemaphoreBase::_TakeWait(lockresb::WaitLimit limit_) {
    if (!_resSem()->Acquire(limit_)) return false;
    return FinishTake_();
}

bool SemaphoreBase::_TakeNowait() {
    if (!_resSem()->TryAcquire()) return false;
    return FinishTake_();
}

std::optional<bool> SemaphoreBase::_Give() {
    bool bAtBound = false;
    auto rel = lockresb::HostSemaphore::ERelease::eDone;
    {
        ApiLock lk(_apiLock());
        if (!_isValid() || !ic_) return false;
        if (isBoundedSemaphore() && !BaseTools::CheckMaxRange(_counter().value_or(0), *ic_ - 1, false)) {
            bAtBound = true;
        } else {
            _IncCounter();
            rel = _resSem()->Release();
        }
    }
    // Reports are made after the API lock is left.
    if (bAtBound) {
        if (_HelperA()) rlogapi::LogOEC(true, EFwErrorCode::FE_00200);
        return false;
    }
    if (rel == lockresb::HostSemaphore::ERelease::eClosed) return false;
    if (rel == lockresb::HostSemaphore::ERelease::eOverRelease) {
        if (_HelperA()) {
            rlogapi::LogErrorEC(EFwErrorCode::UE_00072, FmtTxt(EFwTxtID::eLogMsg_SemaphoreBase_TID_001, ToString(),
                                                               "semaphore released too many times"));
        }
        return std::nullopt;
    }
    return true;
}

std::int64_t SemaphoreBase::_TryRelease(std::int64_t maxTryNum_) {
    if (!_isValid()) return 0;
    if (maxTryNum_ <= 0) {
        if (_HelperA()) rlogapi::LogOEC(true, EFwErrorCode::FE_00634);
        return 0;
    }
    std::int64_t num = 0;
    {
        ApiLock lk(_apiLock());
        if (!_isValid() || !ic_) return 0;
        while (maxTryNum_ > 0) {
            if (isBoundedSemaphore() && _counter().value_or(0) >= *ic_) break;
            _IncCounter();
            ++num;
            --maxTryNum_;
        }
    }
    for (std::int64_t i = 0; i < num; ++i) {
        const auto rel = _resSem()->Release();
        if (rel == lockresb::HostSemaphore::ERelease::eDone) continue;
        if (rel == lockresb::HostSemaphore::ERelease::eOverRelease && _HelperA()) {
            rlogapi::LogErrorEC(EFwErrorCode::UE_00073, FmtTxt(EFwTxtID::eLogMsg_SemaphoreBase_TID_002, num - i,
                                                               ToString(), "semaphore released too many times"));
        }
        break;
    }
    return num;
}

std::optional<std::string> SemaphoreBase::_ToString() const {
    if (!_isValid()) return std::nullopt;
    ApiLock lk(_apiLock());
    const std::string kind =
        Txt(isBoundedSemaphore() ? EFwTxtID::eSemaphoreBase_ToString_01 : EFwTxtID::eSemaphoreBase_ToString_02);
    const auto cnt = _counter();
    return FmtTxt(EFwTxtID::eSemaphoreBase_ToString_03, BaseTools::TypeName(*this), kind,
                  ic_ ? fmt::to_string(*ic_) : std::string("None"), cnt ? fmt::to_string(*cnt) : std::string("None"));
}

void SemaphoreBase::_CleanUp() {
    if (!_isValid()) return;
    std::int64_t outstanding = 0;
    {
        ApiLock lk(_apiLock());
        if (!_isValid()) return;
        // Waiters wake now and their takes fail; no take succeeds from here on.
        _resSem()->Close();
        const std::int64_t cnt = _counter().value_or(0);
        if (ic_ && *ic_ > cnt) outstanding = *ic_ - cnt;
        for (std::int64_t i = 0; i < outstanding; ++i) _IncCounter();
    }
    // The outstanding takes count as given back; they are booked with the
    // guard without holding the API lock.
    if (_IsLockResGuardEnabled()) {
        for (std::int64_t i = 0; i < outstanding; ++i) _NotifyGive();
    }
    LockResourceBase::_CleanUp();
}

Semaphore::Semaphore(std::int64_t initialCount_) : SemaphoreBase(initialCount_, false) {}

std::shared_ptr<Semaphore> Semaphore::Create(std::int64_t initialCount_) {
    return std::make_shared<Semaphore>(initialCount_);
}

BoundedSemaphore::BoundedSemaphore(std::int64_t initialCount_) : SemaphoreBase(initialCount_, true) {}

std::shared_ptr<BoundedSemaphore> BoundedSemaphore::Create(std::int64_t initialCount_) {
    return std::make_shared<BoundedSemaphore>(initialCount_);
}

BinarySemaphore::BinarySemaphore(bool take_) : BoundedSemaphore(1) {
    if (take_) (void)Take();
}

std::shared_ptr<BinarySemaphore> BinarySemaphore::Create(bool take_) {
    auto sem = std::make_shared<BinarySemaphore>(false);
    if (take_) (void)sem->Take();
    return sem;
}

// --- mutex ------------------------------------------------------------------

Mutex::Mutex(bool take_) : LockResourceBase(ELockResType::eMutex, take_ ? 1 : 0) {
    if (!_isValid()) return;
    h_.store(TaskTools::GetInvalidTaskID());
    if (take_) {
        // Built taken: the constructing thread owns it with one take.
        (void)_resRLock()->TryAcquire();
        h_.store(TaskTools::GetCurPyThreadRuntimeID());
    }
}

bool Mutex::FinishTake_() {
    // Cleaned up between the acquire and here: the take does not count.
    if (!_isValid()) return false;
    // Acquired from a clean-up's own gives: given back, the take fails.
    if (_resRLock()->isClosed()) {
        (void)_resRLock()->Release();
        return false;
    }
    // This thread holds the resource lock: nobody else writes owner or counter.
    _SetHolderCounter(_HolderCounter() + 1);
    h_.store(TaskTools::GetCurPyThreadRuntimeID(), std::memory_order_relaxed);
    return true;
}

bool Mutex::_Take() {
    if (!_resRLock()->TryAcquire()) {
        // Kept alive while waiting, also when the caller's reference goes away.
        const auto pin = weak_from_this().lock();
        if (!_resRLock()->Acquire()) return false;
    }
    return FinishTake_();
}

bool Mutex::_TakeWait(lockresb::WaitLimit limit_) {
    if (!_resRLock()->TryAcquire()) {
        const auto pin = weak_from_this().lock();
        if (!_resRLock()->Acquire(limit_)) return false;
    }
    return FinishTake_();
}

bool Mutex::_TakeNowait() {
    if (!_resRLock()->TryAcquire()) return false;
    return FinishTake_();
}

std::optional<bool> Mutex::_Give() {
    if (!_isValid()) return false;
    // Only the owner finds its own ID here; it alone changes owner and counter.
    const std::int64_t h = h_.load(std::memory_order_relaxed);
    if (h == TaskTools::GetInvalidTaskID()) return false;
    std::optional<EFwErrorCode> misuse;
    if (h != TaskTools::GetCurPyThreadRuntimeID()) {
        misuse = EFwErrorCode::FE_00199;
    } else if (const std::int64_t c = _HolderCounter(); c <= 0) {
        misuse = EFwErrorCode::FE_00632;
    } else {
        _SetHolderCounter(c - 1);
        // The owner is reset before the resource lock is given up.
        if (c == 1) h_.store(TaskTools::GetInvalidTaskID(), std::memory_order_relaxed);
    }
    if (misuse) {
        if (_HelperA()) rlogapi::LogOEC(true, *misuse);
        return false;
    }
    if (!_resRLock()->Release()) {
        if (_HelperA()) {
            rlogapi::LogErrorEC(EFwErrorCode::UE_00071,
                                FmtTxt(EFwTxtID::eLogMsg_Mutex_TID_001, ToString(), "cannot release un-acquired lock"));
        }
        return std::nullopt;
    }
    // Nothing of this mutex is touched from here on.
    return true;
}

void Mutex::_CleanUp() {
    if (!_isValid()) return;
    ApiLock lk(_apiLock());
    if (!_isValid()) return;
    if (h_.load() == TaskTools::GetCurPyThreadRuntimeID()) {
        // Closed first: a waiter woken by these gives fails instead of taking it.
        _resRLock()->Close();
        for (std::int64_t n = _HolderCounter(); n > 0; --n) (void)Give();
    }
    // A lock still held by another thread is made safe: its waiters wake and
    // fail, and that thread's later gives are refused.
    LockResourceBase::_CleanUp();
}

std::optional<std::string> Mutex::_ToString() const {
    if (!_isValid()) return std::nullopt;
    ApiLock lk(_apiLock());
    const auto cnt = _counter();
    return FmtTxt(EFwTxtID::eMutex_ToString_01, BaseTools::TypeName(*this), fmt::to_string(h_.load()),
                  cnt ? fmt::to_string(*cnt) : std::string("None"));
}

}  // namespace trte
