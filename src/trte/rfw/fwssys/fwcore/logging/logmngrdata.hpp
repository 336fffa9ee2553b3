#pragma once

// State of the log manager: log configuration, history of error items,
// counts by log type, first fatal log, subsequent log exception, pending task
// ID, longest log times and the API lock that serialises error requests.
// Any thread: every field sits under the object's small lock or is atomic;
// the API lock is an owner-checked re-entrant lock whose levels travel as
// ApiLock guards.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class FatalLog;
class LogItem;
class LogRDAgt;
class LogXcp;
class StopWatch;
class TavException;

// One print of the log manager as it leaves for delivery: an item (its own
// record), a line record made without an item, or a text with a colour.
struct LMPrintEntry {
    std::shared_ptr<LogItem> item = nullptr;
    std::optional<std::string> text = std::nullopt;
    EColorCode color = EColorCode::NONE;
    std::shared_ptr<LogRec> rec = nullptr;
};

namespace lmprint {
// Sees every print of the log manager before delivery, on the printing
// thread and under no lock of the log manager; answers whether the print is
// still to be delivered. Test support installs one to record prints.
using PrintHook = bool (*)(const LMPrintEntry& entry_);
// Any thread. Installs the hook (null removes it); answers the former one.
PrintHook SetPrintHook(PrintHook hook_);
}  // namespace lmprint

class LogMngrData;

// One level of the API lock, held by the thread that took it. Movable, so the
// level travels from the request check to whoever ends the request; it is
// released exactly once, by Release() or by the destructor (also when an
// exception passes). Used by one thread at a time.
class ApiLock {
public:
    ApiLock() = default;
    ApiLock(ApiLock&& other_) noexcept : d_(std::move(other_.d_)) {}
    ApiLock& operator=(ApiLock&& other_) noexcept;
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;
    ~ApiLock() { Release(); }

    // Takes one level, waiting without limit while another thread holds the
    // lock; not held when the data is cleaned up (or being cleaned up).
    [[nodiscard]] static ApiLock Take(const std::shared_ptr<LogMngrData>& data_);

    [[nodiscard]] bool held() const { return d_ != nullptr; }
    // The data whose lock is held, or null.
    [[nodiscard]] const std::shared_ptr<LogMngrData>& data() const { return d_; }
    // Gives the level back; nothing when not held.
    void Release();

private:
    explicit ApiLock(std::shared_ptr<LogMngrData> data_) : d_(std::move(data_)) {}
    std::shared_ptr<LogMngrData> d_;
};

class LogMngrData final : public AbsSlotsObject, public std::enable_shared_from_this<LogMngrData> {
    struct Key {};

public:
    // Number of count keys: one per absolute log-type value.
    static constexpr std::size_t kCountKeys = 16;
    // Longest wait of the clean-up for the API lock.
    static constexpr std::chrono::seconds kCleanUpLockWait{5};
    // The history keeps the first kHistoryFirst error items of the run and
    // the newest kHistoryNewest after them; those in between are let go
    // (their other owners keep them) and only counted.
    static constexpr std::size_t kHistoryFirst = 64;
    static constexpr std::size_t kHistoryNewest = 960;

    // Any thread. Always an object; a start configuration that disagrees with
    // the injected log configuration (or none) leaves it cleaned up and
    // invalid, reported as VFE_00462. Borrowed for the call.
    [[nodiscard]] static std::shared_ptr<LogMngrData> Create(const IFwStartConfig* startupCfg_);
    explicit LogMngrData(Key);
    ~LogMngrData() override;

    // --- queries: any thread; defaults once cleaned up ---
    [[nodiscard]] bool isValid() const;
    [[nodiscard]] static bool isCompactOutputFormatEnabled();
    // Count map: absolute log-type value -> count; none once cleaned up.
    [[nodiscard]] std::optional<std::map<int, std::int64_t>> counter() const;
    // Count of one key; 0 for a key without entry.
    [[nodiscard]] std::int64_t count(int absKey_) const;
    // Raises the count of the group's key by one; nothing once cleaned up.
    void RaiseCount(ELogType logTypeGrp_);
    [[nodiscard]] std::optional<bool> isReleaseModeEnabled() const;
    [[nodiscard]] std::optional<ELogLevel> logLevel() const;
    [[nodiscard]] std::optional<ELogLevel> userLogLevel() const;
    [[nodiscard]] std::int64_t maxLogTime() const;
    [[nodiscard]] std::int64_t maxErrLogTime() const;
    // Snapshot of the history, oldest first: the first items, then the newest.
    [[nodiscard]] std::vector<std::shared_ptr<LogItem>> history() const;
    // Error items let go between the first and the newest kept.
    [[nodiscard]] std::int64_t historyLeftOut() const;

    // --- request state: any thread ---
    [[nodiscard]] std::optional<std::int64_t> pendingTaskID() const;
    void SetPendingTaskID(std::optional<std::int64_t> pendingTaskID_);
    [[nodiscard]] std::shared_ptr<LogXcp> subSeqXcp() const;
    void SetSubSeqXcp(std::shared_ptr<LogXcp> val_);
    // Takes the subsequent exception out (none left behind).
    [[nodiscard]] std::shared_ptr<LogXcp> TakeSubSeqXcp();
    [[nodiscard]] std::shared_ptr<FatalLog> firstFatalLog() const;
    void SetFirstFatalLog(std::shared_ptr<FatalLog> val_);
    // Drops a first fatal log that has become invalid (it is not touched).
    void DropStaleFirstFatalLog();
    // Stores a clone of fl_ as the first fatal log unless one is stored; the
    // clone is made outside the lock. True when stored.
    bool SetFirstFatalLogIfNone(const std::shared_ptr<FatalLog>& fl_);

    // --- API lock ---
    // Any thread. Takes one level; false (nothing taken) once cleaned up.
    [[nodiscard]] bool LockApi();
    // Holder's thread. Gives one level back, or every level of the calling
    // thread with bFullUnlock_; a thread that does not hold the lock is
    // refused (VFE_00448) and nothing changes.
    void UnlockApi(bool bFullUnlock_ = false);
    // Any thread. Levels the calling thread holds.
    [[nodiscard]] std::int64_t apiLockDepth() const;

    // Any thread. Numbers (unless doAddOnly_) and stores an error item (the
    // oldest of the newest kept is let go when they are full); a null or
    // invalid item is refused with VFE_00466; nothing once cleaned up.
    void AddLogItem(const std::shared_ptr<LogItem>& le_, bool doAddOnly_ = false);
    // Any thread. Prints an item (its own record), a log exception (its
    // entry), or a text through the delivery agent; once cleaned up, through
    // vanilla logging. Under no lock of this object.
    void LMPrint(const std::shared_ptr<LogItem>& item_, EColorCode color_ = EColorCode::NONE);
    void LMPrint(const std::shared_ptr<LogXcp>& xcp_, EColorCode color_ = EColorCode::NONE);
    void LMPrint(const std::optional<std::string>& text_, EColorCode color_ = EColorCode::NONE);
    // A line record as it is (its own colour and type); nothing for null.
    void LMPrintRec(std::shared_ptr<LogRec> rec_);
    // Any thread. Whether a print now is written out by an output of the
    // delivery (or taken by a print hook).
    [[nodiscard]] bool IsPrintWritten() const;
    // Any thread. Measures the time since the stop watch's last restart and
    // keeps it when it beats the maximum; the new maximum, else none.
    std::optional<std::int64_t> UpdateMaxLogTime(bool bErrLogTime_ = false, bool bRestart_ = false);

    // Any thread. Forgets the history: first fatal log, subsequent exception,
    // counts, history items (regular clean-up), pending task ID.
    void _ClearLogHistory();

    // Any thread. Clean-up that waits at most limit_ for the API lock (a hold
    // of the calling thread counts as taken); past it nothing is cleaned up,
    // VFE_00448 is reported and false answered. The lock is closed after the
    // clean-up, so waiting requests end.
    [[nodiscard]] bool _CleanUpWithin(std::chrono::nanoseconds limit_);

protected:
    std::optional<std::string> _ToString() const override { return std::nullopt; }
    void _CleanUp() override;

private:
    friend class ApiLock;
    void SetUp_(const IFwStartConfig* startupCfg_);
    void Deliver_(const LMPrintEntry& e_) const;
    // Gives back one level; the caller holds the lock.
    void ReleaseOne_();
    [[nodiscard]] bool IsHolder_() const;

    mutable HostMutex m_;  // guards the fields below; never held while calling out
    std::shared_ptr<FatalLog> f_ TRTE_GUARDED_BY(m_);
    std::shared_ptr<LogXcp> s_ TRTE_GUARDED_BY(m_);
    std::optional<std::int64_t> p_ TRTE_GUARDED_BY(m_);
    std::vector<std::shared_ptr<LogItem>> al_ TRTE_GUARDED_BY(m_);   // the first items
    std::deque<std::shared_ptr<LogItem>> aln_ TRTE_GUARDED_BY(m_);   // the newest items after them
    std::int64_t nLeftOut_ TRTE_GUARDED_BY(m_) = 0;                  // let go in between
    std::shared_ptr<StopWatch> sw_ TRTE_GUARDED_BY(m_);
    std::int64_t m_max_ TRTE_GUARDED_BY(m_) = 0;
    std::int64_t me_ TRTE_GUARDED_BY(m_) = 0;
    std::optional<LogConfig> cfg_ TRTE_GUARDED_BY(m_);
    // Where prints go (not owned): set once before bValid_ and kept until the
    // destruction, so a print reads it through rdp_ without the lock; rdp_
    // turns null at the clean-up.
    std::shared_ptr<LogRDAgt> rda_;
    std::atomic<LogRDAgt*> rdp_{nullptr};
    std::atomic<bool> bValid_{false};  // cfg_ set; written under m_
    // The configuration's values as read per request, without the lock: set
    // with cfg_ before bValid_, -1 for none (also once cleaned up).
    std::atomic<int> lvl_{-1};
    std::atomic<int> ulvl_{-1};
    std::atomic<int> rm_{-1};

    std::array<std::atomic<std::int64_t>, kCountKeys> c_{};  // no lock: counts only

    lockresb::HostRLock l_;                     // the API lock
    std::atomic<std::thread::id> owner_{};      // holder of l_, written by the holder
    std::int64_t nl_ = 0;                       // holder's levels; read and written by the holder only
    std::atomic<bool> bLockClosed_{false};      // set by the clean-up before closing l_
};

}  // namespace trte
