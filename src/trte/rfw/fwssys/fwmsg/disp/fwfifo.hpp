#pragma once

// Message queue of a task and of the dispatcher's back-log: a first-in-first-out
// queue of framework objects, bounded or not, with waiting, timed and
// non-waiting access. Push, pop, queries and clean-up from any thread; a full
// or empty queue never makes a push or pop wait.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class BinarySemaphore;
class Mutex;
class Timeout;

// Lock order: the API mutex (a framework Mutex) is held only until the data
// mutex is obtained; nothing else is taken under the data mutex, and no entry,
// log call or other lock is reached while it is held.
class FwFifo : public AbsSlotsObject {
public:
    // Size policy of a queue. A queue holds at most one of the two bits.
    enum class EQOption : std::uint8_t {
        eNone = 0,
        eExceptionOnQueueSize = 1,  // full push / empty pop throw std::invalid_argument
        eBlockOnQueueSize = 2,      // may be polled with PopBlockingQueue
    };
    // State mask of a queue: eIdle until clean-up stores eDtor.
    enum class EQState : std::uint8_t {
        eIdle = 0,
        eEmpty = 1,
        eFull = 2,
        eDtor = 4,
    };

    // An entry: a framework object, or null (stored like any other entry).
    using Entry = std::shared_ptr<AOBase>;

    // Mask helpers (no lock, no state). Add and Remove return the new mask.
    static bool IsQOptionFlagSet(std::optional<EQOption> qoptMask_, EQOption qoptFlags_);
    [[nodiscard]] static EQOption AddQOptionFlag(EQOption qoptMask_, EQOption qoptFlags_);
    [[nodiscard]] static EQOption RemoveQOptionFlag(EQOption qoptMask_, EQOption qoptFlags_);
    static bool IsQStateSet(EQState qsMask_, EQState qsFlags_);
    [[nodiscard]] static EQState AddQState(EQState qsMask_, EQState qsFlags_);
    [[nodiscard]] static EQState RemoveQState(EQState qsMask_, EQState qsFlags_);
    // False for none. IsBlockingState: the mask equals eIdle.
    static bool IsBlockingState(std::optional<EQState> qsMask_);
    static bool IsBlockingEmptyState(std::optional<EQState> qsMask_);
    static bool IsBlockingFullState(std::optional<EQState> qsMask_);
    static bool IsBlockingDtorState(std::optional<EQState> qsMask_);

    // Smallest finite capacity; also the capacity of a queue with an option
    // and no size given.
    static constexpr std::int64_t GetFiniteQueueMinSize() { return 2; }
    // The standard finite capacity callers pass; the queue never applies it.
    static constexpr std::int64_t GetFiniteQueueDefaultSize() { return 200; }

    // Checked construction; prefer the factories. A size of 0 is infinite
    // (refused with an option: FE_00455), 1 is refused (FE_00454), a negative
    // one is refused by the range check; a refused queue is cleaned up and
    // stays failed. With both option bits the blocking one is kept. A report
    // that raises leaves the constructor.
    explicit FwFifo(std::optional<EQOption> optFlags_ = std::nullopt,
                    std::optional<std::int64_t> maxSize_ = std::nullopt, bool bFIFO_ = true);
    FwFifo(const FwFifo&) = delete;
    FwFifo& operator=(const FwFifo&) = delete;
    ~FwFifo() override;

    // A new queue, or null when its construction was refused (reported).
    [[nodiscard]] static std::shared_ptr<FwFifo> CreateInstance(std::optional<std::int64_t> maxSize_ = std::nullopt,
                                                                bool bFIFO_ = true);
    [[nodiscard]] static std::shared_ptr<FwFifo> CreateInstanceBlockingOnSize(
        std::optional<std::int64_t> maxSize_ = std::nullopt, bool bFIFO_ = true);
    [[nodiscard]] static std::shared_ptr<FwFifo> CreateInstanceExceptionOnSize(
        std::optional<std::int64_t> maxSize_ = std::nullopt, bool bFIFO_ = true);

    // Any thread. Snapshots. On a failed or cleaned-up queue isFIFO and
    // capacity are none, qsize is 0, isEmpty true and the rest false.
    std::optional<bool> isFIFO() const;
    bool isEmpty() const;
    bool isFull() const;  // never for an infinite queue
    bool isBlockingOnQueueSize() const;
    bool isRaisingExceptionOnQueueSize() const;
    bool hasInfiniteSize() const;
    bool hasFiniteSize() const;
    std::optional<std::int64_t> capacity() const;  // 0: infinite
    std::int64_t qsize() const;

    // Any thread. True when the entry was added; false when the queue is
    // full, disposed, failed, a shut-down is running or over, or the API
    // mutex was not obtained (Push waits its turn for it, PushWait at most the
    // finite timeout; it is held only briefly, never while a queue waits for
    // room; PushNowait does not take it). A full queue with the exception option
    // throws std::invalid_argument instead. PushWait with an infinite timeout
    // answers false untouched; with a null one after the timeout's bad-use
    // report.
    [[nodiscard]] bool Push(Entry elem_);
    [[nodiscard]] bool PushWait(Entry elem_, const Timeout* timeout_);
    [[nodiscard]] bool PushWait(Entry elem_, const std::shared_ptr<Timeout>& timeout_) {
        return PushWait(std::move(elem_), timeout_.get());
    }
    [[nodiscard]] bool PushNowait(Entry elem_);
    // PushNowait of the entry itself: taken out of elem_ only when added, so
    // a refused entry stays the caller's, with no copy made.
    [[nodiscard]] bool PushNowaitOwn(Entry& elem_);

    // Any thread. The oldest entry, or null under the same conditions as a
    // refused push (empty in place of full; PopNowait also while the API
    // mutex is busy); throws std::invalid_argument on
    // an empty queue with the exception option. A pushed null entry pops as
    // null as well.
    [[nodiscard]] Entry Pop();
    [[nodiscard]] Entry PopWait(const Timeout* timeout_);
    [[nodiscard]] Entry PopWait(const std::shared_ptr<Timeout>& timeout_) { return PopWait(timeout_.get()); }
    [[nodiscard]] Entry PopNowait();
    // Any thread. Appends to out_, in pop order, what PopNowait would take
    // one call after the other while nothing else reaches the queue: every
    // entry held, up to and with a null one (taken, not appended). Nothing
    // while PopNowait is refused, an empty queue never raises. Answers the
    // number appended.
    std::size_t PopNowaitAll(std::vector<Entry>& out_);

    // Any thread. Takes out every entry, in pop order, also while the
    // shut-down gate is closed; with bClose_ every later push and pop is
    // refused (the clean-up still follows). Empty on a failed or disposed queue.
    [[nodiscard]] std::deque<Entry> _TakeAll(bool bClose_);
    // Any thread. Takes out the entries that are among which_ (told by
    // identity) wherever they stand, also while the shut-down gate is
    // closed; the others keep their order. The number taken out; none on a
    // failed or disposed queue.
    std::size_t _TakeOut(std::vector<const AOBase*> which_);

    // Owning task's thread (any thread may call it). Queues that block on
    // their size only, else VFE_00529 and null at once. One non-waiting pop
    // (a busy API mutex does not refuse it); when it takes nothing, waits up
    // to sleepTimeMS_ (50 ms when none or not above 0), ended early by a
    // push, and answers null: the entry pushed meanwhile is for the next
    // call. The first microseconds of the wait are spent awake (no sleep, and
    // the push needs no wake), the rest asleep; after an awake wait that no
    // push ended, the next ones sleep at once, the more of them the more such
    // waits came in a row. With wakesSeen_ (a count _takerWakes answered
    // before), a _WakeTaker call made since that count ends the wait as its
    // span's end would; without it, a call made since the attempt.
    [[nodiscard]] Entry PopBlockingQueue(std::optional<std::int64_t> sleepTimeMS_ = std::nullopt,
                                         std::optional<std::uint64_t> wakesSeen_ = std::nullopt);
    // Any thread. Ends the PopBlockingQueue wait under way (answering null)
    // for a change its taker must see, such as its task's stop request.
    void _WakeTaker();
    // Any thread. The _WakeTaker calls so far.
    [[nodiscard]] std::uint64_t _takerWakes() const { return nTakerWakes_.load(std::memory_order_acquire); }
    // Any thread. Snapshot: the PopBlockingQueue calls asleep that no push
    // has woken yet.
    [[nodiscard]] std::int64_t _sleepers() const;
    // Any thread. The PopBlockingQueue calls so far that waited awake first.
    [[nodiscard]] std::uint64_t _awakeWaits() const { return nAwake_.load(std::memory_order_relaxed); }

    // While one lives, the pushes of its thread wake a sleeping
    // PopBlockingQueue when it ends instead of at once, so a caller that
    // pushes under a lock of its own wakes the taker after giving it back.
    // A nested one leaves the wakes to the outer one.
    class WakeLater {
    public:
        WakeLater();
        ~WakeLater();
        WakeLater(const WakeLater&) = delete;
        WakeLater& operator=(const WakeLater&) = delete;

    private:
        void Add_(const std::shared_ptr<std::condition_variable>& cv_);
        // The first queue to wake is kept in place: no allocation for one.
        std::shared_ptr<std::condition_variable> w1_;
        std::vector<std::shared_ptr<std::condition_variable>> w_;
        WakeLater* outer_;
        friend class FwFifo;
    };

protected:
    // Disposes (state eDtor: every push and pop is refused from then on),
    // cleans leftover entries up, most recently added first, outside the
    // data mutex, then releases the mutex and the semaphore.
    void _CleanUp() override;
    // The empty text.
    std::optional<std::string> _ToString() const override;

private:
    class InvalidQueueEntry_;
    // The entries in pop order (FIFO) or in push order (LIFO): a ring over
    // one array that grows by doubling and is kept while the queue lives, so
    // pushes and pops of a steady queue allocate and free nothing.
    class Ring_ {
    public:
        std::size_t size() const { return n_; }
        bool empty() const { return n_ == 0; }
        void push_back(Entry&& e_) {
            Grow_();
            a_[(h_ + n_) & (a_.size() - 1)] = std::move(e_);
            ++n_;
        }
        void push_front(Entry&& e_) {
            Grow_();
            h_ = (h_ + a_.size() - 1) & (a_.size() - 1);
            a_[h_] = std::move(e_);
            ++n_;
        }
        // Of a ring that holds one.
        Entry TakeFront() {
            Entry e = std::move(a_[h_]);
            h_ = (h_ + 1) & (a_.size() - 1);
            --n_;
            return e;
        }
        Entry TakeBack() {
            --n_;
            return std::move(a_[(h_ + n_) & (a_.size() - 1)]);
        }
        // The entries sel_ selects moved to out_, front first; the others
        // close up in their order.
        template <class Sel>
        void TakeIf(const Sel& sel_, std::vector<Entry>& out_) {
            const std::size_t mask = a_.size() - 1;
            std::size_t kept = 0;
            for (std::size_t i = 0; i < n_; ++i) {
                Entry& e = a_[(h_ + i) & mask];
                if (sel_(e)) {
                    out_.push_back(std::move(e));
                } else {
                    if (kept != i) a_[(h_ + kept) & mask] = std::move(e);
                    ++kept;
                }
            }
            n_ = kept;
        }
        // Every entry, front first; the ring is left empty, its array freed.
        std::deque<Entry> TakeAll() {
            std::deque<Entry> res;
            while (n_ > 0) res.push_back(TakeFront());
            a_ = {};
            h_ = 0;
            return res;
        }

    private:
        void Grow_() {
            if (n_ < a_.size()) return;
            std::vector<Entry> b(a_.empty() ? 16 : 2 * a_.size());
            for (std::size_t i = 0; i < n_; ++i) b[i] = std::move(a_[(h_ + i) & (a_.size() - 1)]);
            a_.swap(b);
            h_ = 0;
        }
        std::vector<Entry> a_;  // size 0 or a power of two
        std::size_t h_ = 0;     // front
        std::size_t n_ = 0;
    };
    struct PopResult_ {
        Entry e;
        bool bTaken = false;
    };

    static constexpr std::int64_t kBlockingQueueDefaultWaitTimeoutMS_ = 50;
    // How long PopBlockingQueue awaits a push awake before it sleeps.
    static constexpr std::int64_t kSpinUS_ = 20;
    // Awake waits in a row that no push ended, counted up to this: after n of
    // them the next 2^n - 1 waits sleep at once.
    static constexpr std::uint32_t kMaxSpinMisses_ = 6;
    // The marker that clean-up leaves as the only entry; one for all queues.
    static const Entry& theInvalidQEntry_();

    // Moves elem_ into the queue only when it is added.
    bool Push_(Entry& elem_, bool bBlock_, const Timeout* timeout_ = nullptr);
    PopResult_ Pop_(bool bBlock_, const Timeout* timeout_ = nullptr);
    bool TakeApi_(bool bBlock_, const Timeout* timeout_);
    void Release_();

    bool IsLive_() const TRTE_REQUIRES(md_);
    // The next entry in pop order, out of a queue that holds one.
    Entry TakeOne_() TRTE_REQUIRES(md_);
    bool IsFull_() const TRTE_REQUIRES(md_);
    bool IsOption_(EQOption opt_) const TRTE_REQUIRES(md_);

    // API mutex; null on a failed queue. Written by the constructor only,
    // kept (cleaned up) until the queue is freed.
    std::shared_ptr<Mutex> ma_;
    // Data mutex and the signal of a push to a sleeping PopBlockingQueue
    // (shared with a WakeLater that gives it after the queue may be gone).
    mutable HostMutex md_;
    const std::shared_ptr<std::condition_variable> cvPush_ = std::make_shared<std::condition_variable>();
    Ring_ q_ TRTE_GUARDED_BY(md_);
    std::optional<EQOption> mp_ TRTE_GUARDED_BY(md_);     // resolved option mask
    std::optional<EQState> ms_ TRTE_GUARDED_BY(md_);      // state mask; none: failed or released
    std::optional<std::int64_t> m_ TRTE_GUARDED_BY(md_);  // capacity, 0 infinite
    std::optional<bool> bF_ TRTE_GUARDED_BY(md_);         // FIFO flag
    std::shared_ptr<BinarySemaphore> s_ TRTE_GUARDED_BY(md_);
    // Successful pushes so far: changed under md_ only, read under it or,
    // while PopBlockingQueue awaits a push awake, without it.
    std::atomic<std::uint64_t> nPushed_{0};
    // PopBlockingQueue calls asleep and not yet woken. A push that wakes them
    // sets it to 0 and counts a wake, so the pushes before they run again
    // give no second wake; a sleeper ends its sleep by a decrement only when
    // no wake was counted since it fell asleep.
    std::int64_t nSleeping_ TRTE_GUARDED_BY(md_) = 0;
    std::uint64_t nWakes_ TRTE_GUARDED_BY(md_) = 0;
    // _WakeTaker calls: changed under md_ only, read under it or, while
    // PopBlockingQueue awaits a push awake, without it.
    std::atomic<std::uint64_t> nTakerWakes_{0};
    // Whether a wait begins awake: a hint only, so a race between two takers
    // costs at most a wait begun asleep or awake.
    std::atomic<std::uint32_t> nSpinMisses_{0};  // awake waits in a row no push ended
    std::atomic<std::uint32_t> nSpinSkips_{0};   // waits still to begin asleep
    std::atomic<std::uint64_t> nAwake_{0};       // awake waits so far
};

template <>
struct FwEnumTraits<FwFifo::EQOption> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(FwFifo::EQOption, eNone),
        TRTE_FWENUM_MEMBER(FwFifo::EQOption, eExceptionOnQueueSize),
        TRTE_FWENUM_MEMBER(FwFifo::EQOption, eBlockOnQueueSize),
    };
};
static_assert(fwenum::HasUniqueValues<FwFifo::EQOption>());

template <>
struct FwEnumTraits<FwFifo::EQState> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(FwFifo::EQState, eIdle),
        TRTE_FWENUM_MEMBER(FwFifo::EQState, eEmpty),
        TRTE_FWENUM_MEMBER(FwFifo::EQState, eFull),
        TRTE_FWENUM_MEMBER(FwFifo::EQState, eDtor),
    };
};
static_assert(fwenum::HasUniqueValues<FwFifo::EQState>());

}  // namespace trte
