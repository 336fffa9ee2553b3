#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

std::string TimeoutText(const Timeout* timeout_) {
    return timeout_ == nullptr ? std::string("None") : timeout_->ToString();
}

// The thread's outermost living WakeLater, if any.
thread_local FwFifo::WakeLater* tlWakeLater = nullptr;

constexpr FwFifo::EQOption kBothOptions = FwFifo::EQOption::eExceptionOnQueueSize | FwFifo::EQOption::eBlockOnQueueSize;

}  // namespace

// Carries nothing: its identity marks the emptied container of a disposed queue.
class FwFifo::InvalidQueueEntry_ final : public AbsSlotsObject {};

const FwFifo::Entry& FwFifo::theInvalidQEntry_() {
    // Never freed: queues may be disposed until the process ends.
    static const Entry& marker = *new Entry(std::make_shared<InvalidQueueEntry_>());
    return marker;
}

// ---------------------------------------------------------------------------
// Masks

bool FwFifo::IsQOptionFlagSet(std::optional<EQOption> qoptMask_, EQOption qoptFlags_) {
    if (!qoptMask_) return false;
    return EBitMask::IsEnumBitFlagSet(*qoptMask_, qoptFlags_);
}

FwFifo::EQOption FwFifo::AddQOptionFlag(EQOption qoptMask_, EQOption qoptFlags_) {
    return EBitMask::AddEnumBitFlag(qoptMask_, qoptFlags_);
}

FwFifo::EQOption FwFifo::RemoveQOptionFlag(EQOption qoptMask_, EQOption qoptFlags_) {
    return EBitMask::RemoveEnumBitFlag(qoptMask_, qoptFlags_);
}

bool FwFifo::IsQStateSet(EQState qsMask_, EQState qsFlags_) { return EBitMask::IsEnumBitFlagSet(qsMask_, qsFlags_); }

FwFifo::EQState FwFifo::AddQState(EQState qsMask_, EQState qsFlags_) {
    return EBitMask::AddEnumBitFlag(qsMask_, qsFlags_);
}

FwFifo::EQState FwFifo::RemoveQState(EQState qsMask_, EQState qsFlags_) {
    return EBitMask::RemoveEnumBitFlag(qsMask_, qsFlags_);
}

bool FwFifo::IsBlockingState(std::optional<EQState> qsMask_) { return qsMask_ && *qsMask_ == EQState::eIdle; }

bool FwFifo::IsBlockingEmptyState(std::optional<EQState> qsMask_) {
    return qsMask_ && IsQStateSet(*qsMask_, EQState::eEmpty);
}

bool FwFifo::IsBlockingFullState(std::optional<EQState> qsMask_) {
    return qsMask_ && IsQStateSet(*qsMask_, EQState::eFull);
}

bool FwFifo::IsBlockingDtorState(std::optional<EQState> qsMask_) {
    return qsMask_ && IsQStateSet(*qsMask_, EQState::eDtor);
}

// ---------------------------------------------------------------------------
// Construction

FwFifo::FwFifo(std::optional<EQOption> optFlags_, std::optional<std::int64_t> maxSize_, bool bFIFO_) {
    EQOption mask = EQOption::eNone;
    // Bits that are no option are not kept.
    if (optFlags_) mask = AddQOptionFlag(mask, *optFlags_ & kBothOptions);

    std::optional<std::int64_t> size = maxSize_;
    if (mask == EQOption::eNone) {
        if (!size) size = 0;
    } else {
        if (!size) size = GetFiniteQueueMinSize();
        if (mask == kBothOptions) mask = RemoveQOptionFlag(mask, EQOption::eExceptionOnQueueSize);
    }

    bool bOK = BaseTools::CheckMinRange(*size, 0);
    if (bOK && *size == 1) {
        logapi::LogBadUseEC(EFwErrorCode::FE_00454, Txt(EFwTxtID::eLogMsg_FwFifo_TID_005));
        bOK = false;
    }
    if (bOK && mask != EQOption::eNone && *size == 0) {
        logapi::LogBadUseEC(EFwErrorCode::FE_00455, Txt(EFwTxtID::eLogMsg_FwFifo_TID_006));
        bOK = false;
    }
    if (!bOK) {
        CleanUp();
        return;
    }

    auto ma = Mutex::Create();
    auto s = BinarySemaphore::Create(true);
    HostLock lk(md_);
    bF_ = bFIFO_;
    ma_ = std::move(ma);
    ms_ = EQState::eIdle;
    mp_ = mask;
    m_ = size;
    s_ = std::move(s);
}

FwFifo::~FwFifo() = default;

std::shared_ptr<FwFifo> FwFifo::CreateInstance(std::optional<std::int64_t> maxSize_, bool bFIFO_) {
    auto q = std::make_shared<FwFifo>(EQOption::eNone, maxSize_, bFIFO_);
    return q->ma_ ? q : nullptr;
}

std::shared_ptr<FwFifo> FwFifo::CreateInstanceBlockingOnSize(std::optional<std::int64_t> maxSize_, bool bFIFO_) {
    auto q = std::make_shared<FwFifo>(EQOption::eBlockOnQueueSize, maxSize_, bFIFO_);
    return q->ma_ ? q : nullptr;
}

std::shared_ptr<FwFifo> FwFifo::CreateInstanceExceptionOnSize(std::optional<std::int64_t> maxSize_, bool bFIFO_) {
    auto q = std::make_shared<FwFifo>(EQOption::eExceptionOnQueueSize, maxSize_, bFIFO_);
    return q->ma_ ? q : nullptr;
}

// ---------------------------------------------------------------------------
// Queries

bool FwFifo::IsLive_() const { return ms_ && !IsBlockingDtorState(*ms_); }

bool FwFifo::IsFull_() const { return m_ && *m_ != 0 && static_cast<std::int64_t>(q_.size()) >= *m_; }

bool FwFifo::IsOption_(EQOption opt_) const { return IsQOptionFlagSet(mp_, opt_); }

std::optional<bool> FwFifo::isFIFO() const {
    HostLock lk(md_);
    return bF_;
}

bool FwFifo::isEmpty() const { return qsize() == 0; }

bool FwFifo::isFull() const {
    HostLock lk(md_);
    return IsFull_();
}

bool FwFifo::isBlockingOnQueueSize() const {
    HostLock lk(md_);
    return IsOption_(EQOption::eBlockOnQueueSize);
}

bool FwFifo::isRaisingExceptionOnQueueSize() const {
    HostLock lk(md_);
    return IsOption_(EQOption::eExceptionOnQueueSize);
}

bool FwFifo::hasInfiniteSize() const {
    HostLock lk(md_);
    return m_ && *m_ == 0;
}

bool FwFifo::hasFiniteSize() const {
    HostLock lk(md_);
    return m_ && *m_ != 0;
}

std::optional<std::int64_t> FwFifo::capacity() const {
    HostLock lk(md_);
    return m_;
}

std::int64_t FwFifo::qsize() const {
    HostLock lk(md_);
    // A disposed queue holds only the marker until its release.
    if (!IsLive_()) return 0;
    return static_cast<std::int64_t>(q_.size());
}

std::optional<std::string> FwFifo::_ToString() const { return std::string(CommonDefines::_STR_EMPTY); }

// ---------------------------------------------------------------------------
// Push and pop

bool FwFifo::Push(Entry elem_) { return Push_(elem_, true); }

bool FwFifo::PushWait(Entry elem_, const Timeout* timeout_) {
    if (!Timeout::IsFiniteTimeout(timeout_)) return false;
    return Push_(elem_, true, timeout_);
}

bool FwFifo::PushNowait(Entry elem_) { return Push_(elem_, false); }

bool FwFifo::PushNowaitOwn(Entry& elem_) { return Push_(elem_, false); }

FwFifo::Entry FwFifo::Pop() { return Pop_(true).e; }

FwFifo::Entry FwFifo::PopWait(const Timeout* timeout_) {
    if (!Timeout::IsFiniteTimeout(timeout_)) return nullptr;
    return Pop_(true, timeout_).e;
}

FwFifo::Entry FwFifo::PopNowait() { return Pop_(false).e; }

bool FwFifo::TakeApi_(bool bBlock_, const Timeout* timeout_) {
    if (!ma_) return false;
    if (!bBlock_) return ma_->TakeNowait();
    if (timeout_ == nullptr) return ma_->Take();
    return ma_->TakeWait(timeout_);
}

bool FwFifo::Push_(Entry& elem_, bool bBlock_, const Timeout* timeout_) {
    // Shut-down gate: from a running shut-down on every push is refused.
    if (fwsubsysshare::IsShutDownGateClosed()) return false;
    if (bBlock_ && timeout_ != nullptr && !Timeout::IsFiniteTimeout(timeout_)) {
        logapi::LogErrorEC(EFwErrorCode::UE_00132, FmtTxt(EFwTxtID::eLogMsg_FwFifo_TID_001, TimeoutText(timeout_)));
        return false;
    }
    // A non-waiting push goes straight to the data mutex, which others hold
    // only for a few steps: a busy API mutex is no refusal, and pops that keep
    // taking it cannot hold the push off.
    if (!ma_ || (bBlock_ && !TakeApi_(bBlock_, timeout_))) return false;

    bool bRaise = false;
    bool bWake = false;
    {
        HostLock lk(md_);
        if (bBlock_) (void)ma_->Give();
        if (!IsLive_()) return false;
        if (IsFull_()) {
            bRaise = IsOption_(EQOption::eExceptionOnQueueSize);
            if (!bRaise) return false;
        } else {
            if (*bF_)
                q_.push_back(std::move(elem_));
            else
                q_.push_front(std::move(elem_));
            nPushed_.store(nPushed_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            if (nSleeping_ > 0) {
                bWake = true;
                nSleeping_ = 0;
                ++nWakes_;
            }
        }
    }
    if (bRaise) throw std::invalid_argument(FmtTxt(EFwTxtID::eLogMsg_FwFifo_TID_003, ToString()));
    if (bWake) {
        if (tlWakeLater != nullptr)
            tlWakeLater->Add_(cvPush_);
        else
            cvPush_->notify_all();
    }
    return true;
}

FwFifo::Entry FwFifo::TakeOne_() {
    Entry e;
    if (*bF_) {
        e = q_.TakeFront();
    } else {
        e = q_.TakeBack();
    }
    return e;
}

FwFifo::PopResult_ FwFifo::Pop_(bool bBlock_, const Timeout* timeout_) {
    if (fwsubsysshare::IsShutDownGateClosed()) return {};
    if (bBlock_ && timeout_ != nullptr && !Timeout::IsFiniteTimeout(timeout_)) {
        logapi::LogErrorEC(EFwErrorCode::UE_00133, FmtTxt(EFwTxtID::eLogMsg_FwFifo_TID_002, TimeoutText(timeout_)));
        return {};
    }
    if (!TakeApi_(bBlock_, timeout_)) return {};

    PopResult_ res;
    bool bRaise = false;
    {
        HostLock lk(md_);
        (void)ma_->Give();
        if (!IsLive_()) return {};
        if (q_.empty()) {
            bRaise = IsOption_(EQOption::eExceptionOnQueueSize);
            if (!bRaise) return {};
        } else {
            res.e = TakeOne_();
            res.bTaken = true;
        }
    }
    if (bRaise) throw std::invalid_argument(FmtTxt(EFwTxtID::eLogMsg_FwFifo_TID_004, ToString()));
    return res;
}

std::size_t FwFifo::PopNowaitAll(std::vector<Entry>& out_) {
    if (fwsubsysshare::IsShutDownGateClosed() || !TakeApi_(false, nullptr)) return 0;
    std::size_t n = 0;
    HostLock lk(md_);
    (void)ma_->Give();
    if (!IsLive_()) return 0;
    out_.reserve(out_.size() + q_.size());
    while (!q_.empty()) {
        Entry e = TakeOne_();
        if (!e) break;
        out_.push_back(std::move(e));
        ++n;
    }
    return n;
}

FwFifo::Entry FwFifo::PopBlockingQueue(std::optional<std::int64_t> sleepTimeMS_,
                                       std::optional<std::uint64_t> wakesSeen_) {
    // Shut-down gate: from a running shut-down on nothing is taken.
    const bool bGateOpen = !fwsubsysshare::IsShutDownGateClosed();
    bool bBlocking = false;
    std::uint64_t seen = 0;
    {
        // The option and the attempt under one hold. The attempt does not
        // take the API mutex: like a non-waiting push it is never held off by
        // others' turns there.
        HostLock lk(md_);
        bBlocking = IsOption_(EQOption::eBlockOnQueueSize);
        if (bBlocking && bGateOpen && IsLive_() && !q_.empty()) return TakeOne_();
        seen = nPushed_.load(std::memory_order_relaxed);
        if (!wakesSeen_) wakesSeen_ = nTakerWakes_.load(std::memory_order_relaxed);
    }
    if (!bBlocking) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00529);
        return nullptr;
    }

    // Longest sleep: the longest wait of a timeout, so the deadline cannot overflow.
    constexpr std::int64_t kMaxMS = Timeout::TIMEOUT_MAX_TICKS / 1000000;
    std::int64_t ms = (sleepTimeMS_ && *sleepTimeMS_ > 0) ? *sleepTimeMS_ : kBlockingQueueDefaultWaitTimeoutMS_;
    if (ms > kMaxMS) ms = kMaxMS;
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + std::chrono::milliseconds(ms);
    // A push that comes within a few microseconds is awaited awake: it then
    // needs no wake, and this thread no sleep. A queue whose pushes come
    // seldom keeps no processor busy: after awake waits that no push ended,
    // the waits sleep at once, the longer the more of them came in a row.
    if (const auto skip = nSpinSkips_.load(std::memory_order_relaxed); skip > 0) {
        nSpinSkips_.store(skip - 1, std::memory_order_relaxed);
    } else {
        nAwake_.fetch_add(1, std::memory_order_relaxed);
        const auto spinEnd = std::min(deadline, now + std::chrono::microseconds(kSpinUS_));
        bool bPushed = true;
        for (unsigned i = 1; nPushed_.load(std::memory_order_acquire) == seen &&
                             nTakerWakes_.load(std::memory_order_acquire) == *wakesSeen_;
             ++i) {
            if (i % 32 == 0 && std::chrono::steady_clock::now() >= spinEnd) {
                bPushed = false;
                break;
            }
            CpuRelax();
        }
        if (bPushed) {
            nSpinMisses_.store(0, std::memory_order_relaxed);
        } else {
            const auto n = std::min(nSpinMisses_.load(std::memory_order_relaxed) + 1, kMaxSpinMisses_);
            nSpinMisses_.store(n, std::memory_order_relaxed);
            nSpinSkips_.store((1U << n) - 1, std::memory_order_relaxed);
        }
    }

    HostLock lk(md_);
    // Ended early by a push made since the attempt above, or by a wake of the
    // taker. A disposed queue or a running shut-down sleeps the whole span
    // unless the taker is woken.
    const auto ends = [&]() TRTE_NO_THREAD_SAFETY_ANALYSIS {
        return nPushed_.load(std::memory_order_relaxed) != seen ||
               nTakerWakes_.load(std::memory_order_relaxed) != *wakesSeen_ ||
               (IsLive_() && !q_.empty() && !fwsubsysshare::IsShutDownGateClosed());
    };
    if (ends()) return nullptr;
    const std::uint64_t wakes = nWakes_;
    ++nSleeping_;
    (void)lk.WaitUntil(*cvPush_, deadline, ends);
    // A wake counted since set the count of sleepers to 0 already.
    if (nWakes_ == wakes) --nSleeping_;
    return nullptr;
}

void FwFifo::_WakeTaker() {
    {
        HostLock lk(md_);
        nTakerWakes_.fetch_add(1, std::memory_order_release);
    }
    cvPush_->notify_all();
}

std::int64_t FwFifo::_sleepers() const {
    HostLock lk(md_);
    return nSleeping_;
}

FwFifo::WakeLater::WakeLater() : outer_(tlWakeLater) {
    if (outer_ == nullptr) tlWakeLater = this;
}

FwFifo::WakeLater::~WakeLater() {
    if (outer_ != nullptr) return;
    tlWakeLater = nullptr;
    if (w1_) w1_->notify_all();
    for (const auto& cv : w_) cv->notify_all();
}

void FwFifo::WakeLater::Add_(const std::shared_ptr<std::condition_variable>& cv_) {
    if (!w1_)
        w1_ = cv_;
    else
        w_.push_back(cv_);
}

// ---------------------------------------------------------------------------
// Clean-up

std::deque<FwFifo::Entry> FwFifo::_TakeAll(bool bClose_) {
    std::deque<Entry> res;
    HostLock lk(md_);
    if (!IsLive_()) return res;
    res = q_.TakeAll();
    if (bClose_) ms_ = AddQState(*ms_, EQState::eDtor);
    return res;
}

std::size_t FwFifo::_TakeOut(std::vector<const AOBase*> which_) {
    std::sort(which_.begin(), which_.end());
    std::vector<Entry> out;  // released after the data mutex
    {
        HostLock lk(md_);
        if (!IsLive_() || which_.empty()) return 0;
        q_.TakeIf([&which_](const Entry& e_) { return std::binary_search(which_.begin(), which_.end(), e_.get()); },
                  out);
    }
    return out.size();
}

void FwFifo::_CleanUp() {
    std::deque<Entry> left;
    {
        HostLock lk(md_);
        if (!ms_) return;
        left = q_.TakeAll();
        Entry marker = theInvalidQEntry_();
        q_.push_back(std::move(marker));
        ms_ = EQState::eDtor;
    }
    // Outside the data mutex: whatever an entry's clean-up locks or logs is
    // not taken inside it. The queue is released also when one throws; the
    // entries not reached then are dropped.
    try {
        while (!left.empty()) {
            Entry e = std::move(left.back());
            left.pop_back();
            if (e) e->CleanUp();
        }
    } catch (...) {
        Release_();
        throw;
    }
    Release_();
}

void FwFifo::Release_() {
    std::shared_ptr<BinarySemaphore> s;
    std::deque<Entry> rest;
    {
        HostLock lk(md_);
        s.swap(s_);
        rest = q_.TakeAll();
        m_.reset();
        bF_.reset();
        mp_.reset();
        ms_.reset();
    }
    if (s) s->CleanUp();
    // Kept allocated: a push or pop still running meets a cleaned-up mutex,
    // whose takes answer false.
    if (ma_) ma_->CleanUp();
}

}  // namespace trte
