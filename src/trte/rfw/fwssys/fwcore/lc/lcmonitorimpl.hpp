#pragma once

// Life-cycle monitor: the collector of ended task objects, the per-cycle
// summary of the task records, and the monitor itself with one record per
// task, the cycle update, the alive counter, the coordinated shut-down state
// with its gates and the cease-record lists. Any thread, as each member says:
// the record table sits under the data mutex, the shut-down state under the
// API mutex; no operation holds both.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class HCLZ;  // the run-state register (lcres.hpp)

// Deferred clean-up of objects the monitor no longer tracks: an object handed
// over is held for ten more sweeps, then cleaned up. Objects are told apart
// by identity; the collector holds them, so an identity is never reused
// while held. Not locked: the monitor calls it under its data mutex.
class LcMonGC {
public:
    static constexpr std::int64_t kMAX_ITEM_AGE = 10;

    // One sweep, then the clean-up of the objects it dropped, in held order.
    // An exception of a clean-up passes; the objects after it are not cleaned up.
    void CleanUpItems(const std::vector<std::shared_ptr<AOBase>>& items_);
    // The sweep alone: answers the dropped objects for the caller to clean up.
    [[nodiscard]] std::vector<std::shared_ptr<AOBase>> _Sweep(const std::vector<std::shared_ptr<AOBase>>& items_);
    // Releases the held objects without cleaning them up; later sweeps do nothing.
    void CleanUp();
    [[nodiscard]] bool isCleanedUp() const { return !ai_.has_value(); }
    [[nodiscard]] std::size_t numItems() const { return ai_ ? ai_->size() : 0; }

private:
    struct Item_ {
        std::shared_ptr<AOBase> i;  // the object held
        std::int64_t a = 0;         // sweeps survived
    };
    std::optional<std::vector<Item_>> ai_{std::in_place};  // none: cleaned up
};

// Summary of the task records of one monitor cycle; owned and used by one
// thread (the main service's).
class TlbSummary {
public:
    std::int64_t unchangedCounter() const { return c_; }
    const std::optional<std::string>& lifeSignAlarmReport() const { return rl_; }
    void SetLifeSignAlarmReport(std::optional<std::string> val_) { rl_ = std::move(val_); }
    std::int64_t numTasks() const { return nt_; }
    void SetNumTasks(std::int64_t val_) { nt_ = val_; }
    std::int64_t numRunningTasks() const { return nrt_; }
    void SetNumRunningTasks(std::int64_t val_) { nrt_ = val_; }
    std::int64_t numXTasks() const { return nxt_; }
    void SetNumXTasks(std::int64_t val_) { nxt_ = val_; }
    std::int64_t numRunningXTasks() const { return nrxt_; }
    void SetNumRunningXTasks(std::int64_t val_) { nrxt_ = val_; }
    std::int64_t numCoreTasks() const { return nt_ - nxt_; }
    std::int64_t numRunningCoreTasks() const { return nrt_ - nrxt_; }

    // The four task numbers; counter and report take no part.
    bool operator!=(const TlbSummary& rhs_) const;
    bool operator==(const TlbSummary& rhs_) const { return !(*this != rhs_); }
    // Copies the numbers and resets the counter when they differ, else counts.
    void _Update(const TlbSummary& rhs_);

private:
    std::int64_t c_ = 0;
    std::optional<std::string> rl_;
    std::int64_t nt_ = 0;
    std::int64_t nrt_ = 0;
    std::int64_t nxt_ = 0;
    std::int64_t nrxt_ = 0;
};

// What the warden reads each loop: all none when there is nothing to check.
struct LcAliveCounter {
    std::optional<bool> bCsdsEnabled;
    std::optional<ELcSDRequest> sdPhase;
    std::optional<std::int64_t> counter;
};

// Cease parts of the framework tasks and of the application tasks; none for
// an empty list.
using LcCeaseTLBList = std::optional<std::vector<std::shared_ptr<LcCeaseTLB>>>;
struct LcCeaseTLBLists {
    LcCeaseTLBList fwTasks;
    LcCeaseTLBList xTasks;
};

// What the framework root, its runnable, the warden, the cease coordinator,
// the task manager and the life-cycle manager use of the monitor. Any thread.
class ILcMonitorView : public ILcMonitorImplView {
public:
    virtual bool _isCsdsIdle() const = 0;
    virtual bool _isCsdsByMR() const = 0;
    virtual bool _isCsdsPreShutdownGateOpened() const = 0;
    virtual bool _isCsdsManagedByMR() const = 0;
    virtual bool _isCurThreadAttachedToFW() const = 0;
    virtual std::optional<std::int64_t> _lcMonRunPhaseFreqMS() const = 0;
    virtual std::shared_ptr<LcTLB> _mainTLB() const = 0;
    virtual std::shared_ptr<LcTLB> _GetCurrentTLB() const = 0;
    // None disarms and keeps the stored frequency.
    virtual void _ActivateCsdsByMR(std::optional<std::int64_t> runPhaseFreqMS_) = 0;
    // Sets the current shut-down phase, telling the run-state register.
    virtual void _HMDivCD(ELcSDRequest sdPhase_) = 0;
    virtual void _StopCoordinatedShutdown(bool bDueToUnexpectedError_ = false) = 0;
    virtual void _EnableCoordinatedShutdown(std::optional<bool> bManagedByMR_ = std::nullopt) = 0;
    // tlbSum_ borrowed for the call; null: no counting.
    virtual void _Update(TlbSummary* tlbSum_ = nullptr) = 0;
    virtual LcAliveCounter _GetAliveCounter() const = 0;
    virtual LcCeaseTLBLists _GetCeaseTLBLists(ELcCeaseTLBState cstate_, bool bRSorted_ = true) = 0;
    // The records held of framework tasks (bXTasks_ false) or of application
    // tasks, in creation order; a view without records answers none.
    virtual std::vector<std::shared_ptr<LcTLB>> _GetTLBs(bool /*bXTasks_*/) const { return {}; }
    // Number of changes of the shut-down state (enabled, running, gates,
    // phase) so far; a view that does not count them answers 0.
    virtual std::uint64_t _csdsChangeCount() const { return 0; }
    // Returns once the count differs from seen_ (true), at the latest after
    // spanMS_ (false); a view that does not count changes pauses spanMS_.
    virtual bool _AwaitCsdsChange(std::uint64_t seen_, std::int64_t spanMS_) const;
};

class LcMonitorImpl : public ProtAbsSlotsObject,
                      public LcXStatusDriver,
                      public ILcMonitorView,
                      public std::enable_shared_from_this<LcMonitorImpl> {
public:
    // Coordinated-shut-down state bits.
    enum class ELcMonStateFlag : std::uint8_t {
        ebfIdle = 0,
        ebfCoordSDByMR = 1,
        ebfCoordSDMode = 2,
        ebfCoordSDRunning = 4,
        ebfCeasingGate = 8,
        ebfPreShutdownGate = 16,
        ebfShutdownGate = 32,
    };

    static constexpr std::int64_t kPER_OPEN_GATE_WAIT_TIMESPAN_MS = 200;
    static constexpr std::int64_t kPER_SINGLE_STEP_WAIT_TIMESPAN_MS = 20;
    static constexpr std::int64_t kPER_SHUTDOWN_PHASE_WAIT_TIMESPAN_MS = 10000;
    static constexpr std::int64_t kPER_SHUTDOWN_REQUEST_WAIT_TIMESPAN_MS = 1000;
    static constexpr std::int64_t kPER_SHUTDOWN_PHASE_FWC_WAIT_TIMESPAN_MS = 1000;
    static constexpr std::int64_t _GetPerSingleStepWaitTimespanMS() { return kPER_SINGLE_STEP_WAIT_TIMESPAN_MS; }
    static constexpr std::int64_t _GetPerOpenGateWaitTimespanMS() { return kPER_OPEN_GATE_WAIT_TIMESPAN_MS; }
    static constexpr std::int64_t _GetPerShutdownRequestWaitTimespanMS() {
        return kPER_SHUTDOWN_REQUEST_WAIT_TIMESPAN_MS;
    }
    static constexpr std::int64_t _GetPerShutdownPhaseWaitTimespanMS() { return kPER_SHUTDOWN_PHASE_WAIT_TIMESPAN_MS; }
    static constexpr std::int64_t _GetPerShutdownPhaseFwcWaitTimespanMS() {
        return kPER_SHUTDOWN_PHASE_FWC_WAIT_TIMESPAN_MS;
    }
    static constexpr std::int64_t _GetPerShutdownPhaseTotalWaitTimespanMS() {
        return kPER_SHUTDOWN_PHASE_WAIT_TIMESPAN_MS + kPER_SHUTDOWN_PHASE_FWC_WAIT_TIMESPAN_MS;
    }

    // Static tests and changes of a state mask, through EBitMask.
    static bool _IsCsdsIdle(ELcMonStateFlag eLcMonBitMask_);
    static bool _IsCsdsByMR(ELcMonStateFlag eLcMonBitMask_);
    static bool _IsCsdsEnabled(ELcMonStateFlag eLcMonBitMask_);
    static bool _IsCsdsRunning(ELcMonStateFlag eLcMonBitMask_);
    static bool _IsCsdsGatePreShutdown(ELcMonStateFlag eLcMonBitMask_);
    static bool _IsCsdsGateShutdown(ELcMonStateFlag eLcMonBitMask_);
    static ELcMonStateFlag AddLcMonBitFlag(ELcMonStateFlag eLcMonBitMask_, ELcMonStateFlag eLcMonBitFlag_);
    static ELcMonStateFlag RemoveLcMonBitFlag(ELcMonStateFlag eLcMonBitMask_, ELcMonStateFlag eLcMonBitFlag_);
    static bool IsLcMonBitFlagSet(ELcMonStateFlag eLcMonBitMask_, ELcMonStateFlag eLcMonBitFlag_);

    // The new monitor, made the singleton and registered with the record
    // classes (which then forward record creation to it).
    [[nodiscard]] static std::shared_ptr<LcMonitorImpl> Create(std::optional<std::int64_t> ppass_,
                                                               std::shared_ptr<HCLZ> rst_,
                                                               std::shared_ptr<LcXStatusHistory> xhist_);
    // The singleton, or null.
    [[nodiscard]] static std::shared_ptr<LcMonitorImpl> _GetInstance();

    LcMonitorImpl(CtorKey key_, std::optional<std::int64_t> ppass_, std::shared_ptr<HCLZ> rst_,
                  std::shared_ptr<LcXStatusHistory> xhist_);
    ~LcMonitorImpl() override;

    // Any thread; the queries answer false / none once the monitor is cleaned up.
    bool isValid() const override { return bValid_.load(); }
    bool _isDummyMonitor() const override { return false; }
    bool _isCsdsIdle() const override;
    bool _isCsdsByMR() const override;
    bool _isCsdsEnabled() const override;
    std::shared_ptr<const LcCsdsMirror> _csdsMirror() const override { return csm_; }
    bool _isCsdsRunning() const override;
    bool _isCsdsPreShutdownGateOpened() const override;
    bool _isCsdsShutdownGateOpened() const override;
    // Current shut-down phase; none once the monitor is invalid.
    std::optional<ELcSDRequest> _hpDivAC() const override;
    bool _isCsdsManagedByMR() const override;
    bool _isCurThreadAttachedToFW() const override;
    std::optional<std::int64_t> _lcMonRunPhaseFreqMS() const override;
    std::shared_ptr<LcTLB> _mainTLB() const override;

    // Any thread: shut-down operations under the API mutex.
    void _ActivateCsdsByMR(std::optional<std::int64_t> runPhaseFreqMS_) override;
    // Sets the current shut-down phase, telling the run-state register.
    void _HMDivCD(ELcSDRequest sdPhase_) override;
    void _StopCoordinatedShutdown(bool bDueToUnexpectedError_ = false) override;
    void _OpenCoordinatedGate(ELcMonStateFlag bfLcMonState_);
    void _EnableCoordinatedShutdown(std::optional<bool> bManagedByMR_ = std::nullopt) override;

    // Framework root's thread, once per monitor cycle.
    void _Update(TlbSummary* tlbSum_ = nullptr) override;
    // Warden's thread.
    LcAliveCounter _GetAliveCounter() const override;
    // Coordinator's thread. Waits at most 550 steps of 20 ms for every live
    // task to have its cease part (a step ends early on a cease record made
    // or a shut-down change); both none when the shut-down is not running.
    LcCeaseTLBLists _GetCeaseTLBLists(ELcCeaseTLBState cstate_, bool bRSorted_ = true) override;
    // Any thread.
    std::vector<std::string> _ceaseListHolders() const override;
    // Any thread.
    bool _isCeaseListHeld() const override;
    // Any thread.
    std::vector<std::shared_ptr<LcTLB>> _GetTLBs(bool bXTasks_) const override;
    // Any thread.
    std::uint64_t _csdsChangeCount() const override;
    bool _AwaitCsdsChange(std::uint64_t seen_, std::int64_t spanMS_) const override;

    // Task threads, through the record classes. The caller must not hold md_
    // when it asks for its cease part.
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& tskInst_,
                                      const std::shared_ptr<TaskIdentity>& tskBadg_,
                                      const std::shared_ptr<TaskExecCard>& xcard_, bool bUTask_) override;
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t tskID_, const std::shared_ptr<Mutex>& md_,
                                                bool bEnding_) override;
    std::shared_ptr<LcTLB> _GetCurrentTLB() const override;

    // Test fixtures only: the step sleep of the cease-list wait (null: the
    // host sleep), called with the step number and span.
    using StepSleep = void (*)(std::int64_t step_, std::int64_t spanMS_);
    static void _SetStepSleepForTests(StepSleep fn_);
    // Any thread. Number of records held.
    [[nodiscard]] std::size_t _numTLBs() const;

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUpByOwnerRequest() override;

private:
    using Table_ = std::list<std::pair<std::int64_t, std::shared_ptr<LcTLB>>>;
    ELcMonStateFlag Mask_() const TRTE_EXCLUDES(ma_);
    void Activate_(std::optional<std::int64_t> runPhaseFreqMS_) TRTE_REQUIRES(ma_);
    // Counts a change of the shut-down state and wakes its waiters.
    void Changed_() TRTE_REQUIRES(ma_);
    std::shared_ptr<LcTLB> Find_(std::int64_t uid_) const TRTE_REQUIRES(mdd_);
    // Cease parts of the records still held, newest record first when sorted.
    LcCeaseTLBList BuildList_(const std::vector<std::int64_t>& uids_, bool bRSorted_) const TRTE_REQUIRES(mdd_);
    // Steps of the cease-list wait (coordinator's thread).
    struct CeaseScan_;
    // One pass over the table: sorts the records in cstate_ into the lists,
    // keeps those without a cease part pending and names them as holders.
    void ScanCeaseTable_(CeaseScan_& s_, ELcCeaseTLBState cstate_) TRTE_EXCLUDES(mdd_);
    // Takes the pending records whose host thread has ended out.
    void DropEndedPending_(CeaseScan_& s_) TRTE_EXCLUDES(mdd_);
    // The wait's bound passed: late cease parts are moved on, a task still
    // without one fails the life cycle. bRelMode_: the warning is printed.
    void GiveUpOnPending_(const std::vector<std::int64_t>& pending_, std::int64_t waitedMS_, bool bRelMode_)
        TRTE_EXCLUDES(mdd_);

    static constexpr std::int64_t kNoTS = std::numeric_limits<std::int64_t>::min();
    std::atomic<bool> bValid_{true};
    std::atomic<bool> bMode_{false};     // mirror of ebfCoordSDMode in m_, stored under ma_, read without
    // Mirror of _isCsdsEnabled: stored with bMode_, and false before bValid_ turns false.
    const std::shared_ptr<LcCsdsMirror> csm_ = std::make_shared<LcCsdsMirror>();
    std::atomic<std::int64_t> ts_{kNoTS};  // monitor cycle, ms; kNoTS: none (no frequency takes it)

    mutable HostMutex ma_;  // API mutex
    ELcMonStateFlag m_ TRTE_GUARDED_BY(ma_) = ELcMonStateFlag::ebfIdle;
    bool bM_ TRTE_GUARDED_BY(ma_) = false;                // managed by the main runnable
    std::optional<ELcSDRequest> cph_ TRTE_GUARDED_BY(ma_);  // current shut-down phase
    std::shared_ptr<HCLZ> rs_ TRTE_GUARDED_BY(ma_);
    std::shared_ptr<LcXStatusHistory> xh_ TRTE_GUARDED_BY(ma_);
    ChangeEvent chg_;  // changes of the shut-down state, told under ma_

    mutable HostMutex mdd_;  // data mutex (md)
    Table_ tt_ TRTE_GUARDED_BY(mdd_);
    std::unordered_map<std::int64_t, Table_::iterator> ti_ TRTE_GUARDED_BY(mdd_);  // index of tt_
    std::shared_ptr<LcTLB> mt_ TRTE_GUARDED_BY(mdd_);                              // main record
    std::vector<std::shared_ptr<LcTLB>> ft_ TRTE_GUARDED_BY(mdd_);  // the records of tt_ made for no xtask, in order
    std::vector<std::int64_t> holders_ TRTE_GUARDED_BY(mdd_);  // the list build's pending UIDs
    LcMonGC gc_ TRTE_GUARDED_BY(mdd_);
    // Cycle updates reading the records outside the data mutex, and the
    // records a clean-up took out meanwhile: the last update to end cleans
    // those up.
    int nUpd_ TRTE_GUARDED_BY(mdd_) = 0;
    Table_ late_ TRTE_GUARDED_BY(mdd_);
};

template <>
struct FwEnumTraits<LcMonitorImpl::ELcMonStateFlag> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(LcMonitorImpl::ELcMonStateFlag, ebfIdle),
        TRTE_FWENUM_MEMBER(LcMonitorImpl::ELcMonStateFlag, ebfCoordSDByMR),
        TRTE_FWENUM_MEMBER(LcMonitorImpl::ELcMonStateFlag, ebfCoordSDMode),
        TRTE_FWENUM_MEMBER(LcMonitorImpl::ELcMonStateFlag, ebfCoordSDRunning),
        TRTE_FWENUM_MEMBER(LcMonitorImpl::ELcMonStateFlag, ebfCeasingGate),
        TRTE_FWENUM_MEMBER(LcMonitorImpl::ELcMonStateFlag, ebfPreShutdownGate),
        TRTE_FWENUM_MEMBER(LcMonitorImpl::ELcMonStateFlag, ebfShutdownGate),
    };
};
static_assert(fwenum::HasUniqueValues<LcMonitorImpl::ELcMonStateFlag>());

// The member name without its first three characters ("CoordSDRunning").
std::string compactName(LcMonitorImpl::ELcMonStateFlag f_);

}  // namespace trte
