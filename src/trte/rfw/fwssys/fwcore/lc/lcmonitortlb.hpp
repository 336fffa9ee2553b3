#pragma once

// Task tables of the life-cycle monitor: the cease states a task passes under
// coordinated shut-down and the mask of cease gates opened for it; the static,
// dynamic and cease records of a monitored task; the monitor's record of a
// task with its life-sign alarm status. Any thread: enumerations are values;
// record fields are atomics or sit under a small mutex of their record; the
// cease record's locked steps take the runnable's data mutex it was handed;
// the class-level monitor and dummy handles sit under one small mutex.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

// Cease state of a task. The normal path (eRFTPrepareCeasing to eDeceased)
// has consecutive values: the next state is the value plus one.
enum class ELcCeaseTLBState : std::int32_t {
    eNone = 0,
    eEndingCease = 85490,
    eRFTPrepareCeasing = 85491,
    eEnterCeasing = 85492,
    ePreShutdownPhase = 85493,
    eShutdownPhase = 85494,
    eDeceased = 85495,
};

template <>
struct FwEnumTraits<ELcCeaseTLBState> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, eNone),
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, eEndingCease),
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, eRFTPrepareCeasing),
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, eEnterCeasing),
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, ePreShutdownPhase),
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, eShutdownPhase),
        TRTE_FWENUM_MEMBER(ELcCeaseTLBState, eDeceased),
    };
};
static_assert(fwenum::HasUniqueValues<ELcCeaseTLBState>());

constexpr bool _isNone(ELcCeaseTLBState s_) noexcept { return s_ == ELcCeaseTLBState::eNone; }
constexpr bool _isPrepareCeasing(ELcCeaseTLBState s_) noexcept { return s_ == ELcCeaseTLBState::eRFTPrepareCeasing; }
constexpr bool _isEnterCeasing(ELcCeaseTLBState s_) noexcept { return s_ == ELcCeaseTLBState::eEnterCeasing; }
// Strictly between eEnterCeasing and eDeceased: the pre-shut-down and shut-down phases.
constexpr bool _isCeasing(ELcCeaseTLBState s_) noexcept {
    return static_cast<std::int32_t>(ELcCeaseTLBState::eEnterCeasing) < static_cast<std::int32_t>(s_) &&
           static_cast<std::int32_t>(s_) < static_cast<std::int32_t>(ELcCeaseTLBState::eDeceased);
}
constexpr bool _isDeceased(ELcCeaseTLBState s_) noexcept { return s_ == ELcCeaseTLBState::eDeceased; }
constexpr bool _isEndingCease(ELcCeaseTLBState s_) noexcept { return s_ == ELcCeaseTLBState::eEndingCease; }
// The member name without its first character ("Deceased"); a value that is
// no member gives the empty text.
std::string compactName(ELcCeaseTLBState s_);

// Cease gates opened for a task; a mask is any combination.
enum class ELcCeaseGateFlag : std::uint8_t {
    ebfNone = 0,
    ebfCeasingGate = 1,
    ebfPreShutdownGate = 2,
    ebfShutdownGate = 4,
};

template <>
struct FwEnumTraits<ELcCeaseGateFlag> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELcCeaseGateFlag, ebfNone),
        TRTE_FWENUM_MEMBER(ELcCeaseGateFlag, ebfCeasingGate),
        TRTE_FWENUM_MEMBER(ELcCeaseGateFlag, ebfPreShutdownGate),
        TRTE_FWENUM_MEMBER(ELcCeaseGateFlag, ebfShutdownGate),
    };
};
static_assert(fwenum::HasUniqueValues<ELcCeaseGateFlag>());

// The member name without its first three characters ("PreShutdownGate",
// "None"); a combination joins the names of its gates, lowest first, with '|'.
std::string compactName(ELcCeaseGateFlag f_);
// Equality with one member (a mask of several bits is none of them).
constexpr bool _isNone(ELcCeaseGateFlag f_) noexcept { return f_ == ELcCeaseGateFlag::ebfNone; }
constexpr bool _isCeasingGate(ELcCeaseGateFlag f_) noexcept { return f_ == ELcCeaseGateFlag::ebfCeasingGate; }
constexpr bool _isPreShutdownGate(ELcCeaseGateFlag f_) noexcept { return f_ == ELcCeaseGateFlag::ebfPreShutdownGate; }

// Bit tests and addition on a gate mask, through EBitMask.
namespace lcceasegate {
inline bool _IsCeasingGateSet(ELcCeaseGateFlag eLcCeaseGateBitMask_) {
    return EBitMask::IsEnumBitFlagSet(eLcCeaseGateBitMask_, ELcCeaseGateFlag::ebfCeasingGate);
}
inline bool _IsPreShutdownGateSet(ELcCeaseGateFlag eLcCeaseGateBitMask_) {
    return EBitMask::IsEnumBitFlagSet(eLcCeaseGateBitMask_, ELcCeaseGateFlag::ebfPreShutdownGate);
}
inline bool _IsShutdownGateSet(ELcCeaseGateFlag eLcCeaseGateBitMask_) {
    return EBitMask::IsEnumBitFlagSet(eLcCeaseGateBitMask_, ELcCeaseGateFlag::ebfShutdownGate);
}
inline ELcCeaseGateFlag AddLcCeaseGateFlag(ELcCeaseGateFlag eLcCeaseGateBitMask_,
                                           ELcCeaseGateFlag eLcCeaseGateBitFlag_) {
    return EBitMask::AddEnumBitFlag(eLcCeaseGateBitMask_, eLcCeaseGateBitFlag_);
}
}  // namespace lcceasegate

class ICoreTask;
class Mutex;
class StopWatch;
class TaskExecCard;
class TaskIdentity;
class Timeout;
class LcCeaseTLB;
class LcDynamicTLB;
class LcTLB;

// A monitor's answer to _isCsdsEnabled for readers that hold no share of it:
// stored by the monitor at each change of the answer, bGone once the monitor
// is destroyed. Shared by the monitor and the dynamic records made under it.
struct LcCsdsMirror {
    std::atomic<bool> bEnabled{false};
    std::atomic<bool> bGone{false};
};

// What the task records ask of the life-cycle monitor; the monitor implements
// it and registers itself with LcDynamicTLB::_SetLcMonitorImpl and
// LcCeaseTLB::_SetLcMonitorImpl. Any thread.
class ILcMonitorImplView {
public:
    virtual ~ILcMonitorImplView() = default;
    virtual bool isValid() const = 0;
    virtual bool _isDummyMonitor() const = 0;
    virtual bool _isCsdsEnabled() const = 0;
    // The mirror of _isCsdsEnabled, or null when the monitor keeps none.
    virtual std::shared_ptr<const LcCsdsMirror> _csdsMirror() const { return nullptr; }
    virtual bool _isCsdsRunning() const = 0;
    virtual bool _isCsdsShutdownGateOpened() const = 0;
    // Current shut-down phase; none once the monitor is invalid.
    virtual std::optional<ELcSDRequest> _hpDivAC() const = 0;
    // The task's record (an existing one for a known task ID), or null.
    virtual std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& taskInst_,
                                              const std::shared_ptr<TaskIdentity>& ti_,
                                              const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_) = 0;
    // The task's new cease record, attached to its record, or null.
    virtual std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t tskID_, const std::shared_ptr<Mutex>& md_,
                                                        bool bEnding_) = 0;
    // The names of the tasks the building of the cease lists still waits
    // for (those not yet in their cease stages, which hold every gate);
    // empty while no list is being built.
    virtual std::vector<std::string> _ceaseListHolders() const { return {}; }
    // Whether the building of the cease lists waits for such tasks now.
    virtual bool _isCeaseListHeld() const { return false; }
};

// Alarm status of a task's life-sign check. Any thread.
class TlbAlarmStatus : public AbsSlotsObject {
public:
    TlbAlarmStatus() = default;
    ~TlbAlarmStatus() override = default;

    bool _isLSAlarmON() const;
    bool _isLSAlarmOFF() const;
    bool _isLSAlarmChanged() const;
    // None after clean-up.
    std::optional<std::int64_t> _lsAlarmCounter() const;
    std::optional<std::int64_t> _lsAlarmToggleCounter() const;
    // The new alarm counter and overrun (ms); the start of an alarm is no change.
    void _UpdateLSA(std::int64_t ctrLSA_, std::int64_t diffLSA_);

protected:
    void _CleanUp() override;

private:
    static constexpr bool kBIVFLC = true;
    mutable HostMutex m_;
    std::optional<std::int64_t> c_ TRTE_GUARDED_BY(m_) = 0;    // consecutive alarm cycles
    std::optional<std::int64_t> d_ TRTE_GUARDED_BY(m_) = 0;    // last overrun, ms
    std::optional<bool> bC_ TRTE_GUARDED_BY(m_) = false;       // last update counted as a change
    std::optional<std::int64_t> cff_ TRTE_GUARDED_BY(m_) = 0;  // updates since the last change
};

// Static part of a monitored task's records: its own copies of the task's
// identity and execution card, and the xtask flag. Any thread.
class LcStaticTLB : public AbsSlotsObject {
public:
    // A copy that cannot be made leaves a cleaned-up, invalid record (VFE_00420).
    LcStaticTLB(const std::shared_ptr<TaskIdentity>& ti_, const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_);
    ~LcStaticTLB() override = default;

    bool isValid() const;
    bool isXTaskTLB() const { return bU_.load(); }
    // Null after clean-up.
    std::shared_ptr<TaskIdentity> taskIdentity() const;
    std::shared_ptr<TaskExecCard> xCard() const;

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    std::atomic<bool> bU_{false};
    mutable HostMutex m_;
    std::shared_ptr<TaskIdentity> tb_ TRTE_GUARDED_BY(m_);  // null: invalid
    std::shared_ptr<TaskExecCard> xc_ TRTE_GUARDED_BY(m_);
};

// One report to a dynamic record; a field left at none keeps its value.
struct LcDynTLBUpdate {
    std::optional<std::int64_t> euRNumber_ = std::nullopt;
    std::optional<ETaskXPhaseID> xphaseID_ = std::nullopt;
    std::optional<ETaskState> tskState_ = std::nullopt;
    std::optional<bool> bCleanedUp_ = std::nullopt;
};

// Dynamic part of a monitored task's records: what the task reports about
// itself. Any thread: reports come from whichever thread changes the task's
// state; every field is one atomic, so readers may see fields of two reports
// side by side. Valid while a monitor is registered and a static part is held.
class LcDynamicTLB : public AbsSlotsObject {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Null static part: a record that is never valid.
    explicit LcDynamicTLB(std::shared_ptr<LcStaticTLB> lcStatTLB_);
    ~LcDynamicTLB() override = default;

    bool isValid() const;
    bool isCleanedUp() const;
    bool isRunning() const;
    bool isTerminated() const;
    // As stored (also on an invalid record).
    std::shared_ptr<LcStaticTLB> lcStaticTLB() const;
    std::optional<std::int64_t> xrNumber() const;
    std::optional<ETaskState> taskStatus() const;
    std::optional<ETaskXPhaseID> taskXPhase() const;
    // Wall clock, microseconds.
    std::optional<TimePoint> updateTime() const;
    bool _isDummyTLB() const;
    bool _isCsdsEnabled() const;
    bool _isCsdsRunning() const;
    // The registered monitor while it is valid and no dummy, else null.
    std::shared_ptr<ILcMonitorImplView> _lcMonitor() const;

    // Ignored once cleaned up or invalid and while coordinated shut-down is enabled.
    void _UpdateDynTLB(const LcDynTLBUpdate& upd_ = {});
    // The task's cease record from the monitor, or null.
    [[nodiscard]] std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(const std::shared_ptr<Mutex>& md_, bool bEnding_);

    // Class level.
    [[nodiscard]] static std::shared_ptr<LcDynamicTLB> _GetDummyTLB();
    // The task's dynamic record, the dummy under a dummy monitor, or null.
    [[nodiscard]] static std::shared_ptr<LcDynamicTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& taskInst_,
                                                                  const std::shared_ptr<TaskIdentity>& ti_,
                                                                  const std::shared_ptr<TaskExecCard>& xc_,
                                                                  bool bXTask_);
    static void _SetLcMonitorImpl(std::shared_ptr<ILcMonitorImplView> lcMonitorImpl_);

    // While a StampShare lives on a thread (a batch of messages), the updates
    // made on that thread take their time from one clock read. A StampPause
    // (a callback's run) suspends the sharing; after it the time is read
    // again. Both nest.
    class StampShare {
    public:
        StampShare();
        ~StampShare();
        StampShare(const StampShare&) = delete;
        StampShare& operator=(const StampShare&) = delete;
    };
    class StampPause {
    public:
        StampPause();
        ~StampPause();
        StampPause(const StampPause&) = delete;
        StampPause& operator=(const StampPause&) = delete;

    private:
        int depth_;
    };

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    friend class LcDummyDynamicTLB;
    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    static constexpr std::int32_t kNoEnum = std::numeric_limits<std::int32_t>::min();
    static std::int64_t NowUS_();

    std::atomic<std::int32_t> st_{kNoEnum};   // task state
    std::atomic<std::int8_t> bC_{0};          // cleaned-up flag: 0 false, 1 true, -1 none
    std::atomic<std::int64_t> ut_{kNone};     // update time, wall-clock us
    std::atomic<std::int32_t> xph_{kNoEnum};  // execution phase
    std::atomic<std::int64_t> xrn_{kNone};    // run number
    // The monitor registered when the record was made with a static part, set
    // by the constructor only: an update compares its address with the
    // registered one's.
    const ILcMonitorImplView* pmon_ = nullptr;
    std::weak_ptr<ILcMonitorImplView> wmon_;
    // That monitor's mirror, set with pmon_ and not changed after.
    std::shared_ptr<const LcCsdsMirror> csm_;
    mutable HostMutex m_;
    std::shared_ptr<LcStaticTLB> tst_ TRTE_GUARDED_BY(m_);
    std::atomic<bool> bTst_{false};  // tst_ != nullptr; stored under m_ with tst_
};

// The one shared, never valid dynamic record of unmonitored tasks.
class LcDummyDynamicTLB : public LcDynamicTLB {
public:
    LcDummyDynamicTLB() : LcDynamicTLB(nullptr) {}
    // Any thread. Creates the dummy once.
    static void _CreateDummyTLB();
    // Any thread. Cleans the dummy up and forgets it.
    static void _CleanUpDummyTLB();
};

// Cease record of a task under coordinated shut-down. The runnable steps the
// state and counts life signs, the coordinator opens the gates, the monitor
// reads. Locked steps take the runnable's data mutex (a copy of the handle);
// the fields are atomics, so clean-up may clear them while others read. Lock
// order: this record's mutex before the monitor's.
class LcCeaseTLB : public AbsSlotsObject, public ILcCeaseTLBView {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    LcCeaseTLB(std::shared_ptr<LcStaticTLB> lcStatTLB_, std::shared_ptr<Mutex> md_, bool bEnding_);
    ~LcCeaseTLB() override = default;

    bool isValid() const;
    // Locked.
    bool _isCeasing() const;
    bool _isDeceased() const;
    bool _isEndingCease() const override;
    // The monitor's answers; false while none is registered or the record is invalid.
    bool _isCsdsEnabled() const;
    bool _isCsdsRunning() const;
    bool _isCsdsShutdownGateOpened() const;
    // As stored.
    std::shared_ptr<LcStaticTLB> lcStaticTLB() const;
    // Locked. None / eNone on an invalid record.
    std::optional<std::int64_t> ceaseAliveCounter() const;
    ELcCeaseTLBState ceaseState() const;
    // The state as last stored, without the mutex (for a thread that must
    // not wait for it); eNone once cleaned up.
    ELcCeaseTLBState _ceaseStateNoLock() const { return static_cast<ELcCeaseTLBState>(cst_.load()); }
    // The UID of the record's task (none without one), fixed at construction.
    std::optional<std::int64_t> _taskUID() const { return uid_; }
    std::optional<TimePoint> updateTime() const;
    // Locked steps; nothing on an invalid record.
    void HopToNextCeaseState(bool bEnding_ = false);
    void UpdateCeaseState(bool bEnding_);
    // The new count; none on an invalid record.
    std::optional<std::int64_t> IncrementCeaseAliveCounter();
    // Locked. True on an invalid record (nothing to wait for).
    bool _isCeasingGateOpened() const;
    bool _isPreShutdownGateOpened() const;
    bool _isShutdownGateOpened() const;
    // Whether an ending task may stop waiting: no running coordinated
    // shut-down, or its phase is the shut-down itself.
    bool _hpDivAA() const;
    std::shared_ptr<ILcMonitorImplView> _lcMonitor() const;
    // Coordinator's thread. Takes the record's mutex within timeout_ (null:
    // blocking) and sets the gate's bit. True when the gate is open afterwards
    // (also on an invalid record); false when the take failed, so the caller
    // can retry or report.
    [[nodiscard]] bool _OpenCeasingGate(const std::shared_ptr<Timeout>& timeout_ = nullptr);
    [[nodiscard]] bool _OpenPreShutdownGate(const std::shared_ptr<Timeout>& timeout_ = nullptr);
    [[nodiscard]] bool _OpenShutdownGate(const std::shared_ptr<Timeout>& timeout_ = nullptr);

    static void _SetLcMonitorImpl(std::shared_ptr<ILcMonitorImplView> lcMonitorImpl_);
    // Process-wide: counts every step and gate opening of a cease record, a
    // task's cease record made, every step of a task's state, every change of
    // the monitor's shut-down state and of the delegate's operation mode, so
    // that the pauses of the start and shut-down paths end on the change they
    // wait for.
    static ChangeEvent& _LcChanges();
    // Process-wide, keyed by task UID: the changes of one task (a step of its
    // state, of its cease record or a gate of it opened, its record made),
    // and with NotifyAll those of every task (the monitor's shut-down state,
    // the delegate's operation mode). A task's own pauses wait here, so that
    // another task's step does not wake them.
    static KeyedEvent& _TaskChanges();
    // Tells a change of one task (none: of no known task) to both events.
    static void _NotifyTaskChange(std::optional<std::int64_t> taskUID_);
    // Tells a change that concerns every task to both events.
    static void _NotifyLcChange();

protected:
    std::optional<std::string> _ToString() const override;
    // Drops the mutex reference without cleaning it up: it is the runnable's.
    void _CleanUp() override;

private:
    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    static constexpr std::uint8_t kNoMask = 0xFF;
    std::shared_ptr<Mutex> md() const;
    bool OpenGate_(ELcCeaseGateFlag gate_, const std::shared_ptr<Timeout>& timeout_);
    bool IsGateOpen_(ELcCeaseGateFlag gate_) const;

    std::atomic<std::int64_t> ut_{kNone};     // update time, wall-clock us
    std::atomic<std::int32_t> cst_{0};        // cease state; eNone after clean-up
    std::atomic<std::int64_t> cac_{kNone};    // cease alive counter
    std::atomic<std::uint8_t> cgf_{kNoMask};  // gates opened
    mutable HostMutex m_;
    std::shared_ptr<LcStaticTLB> tst_ TRTE_GUARDED_BY(m_);
    std::shared_ptr<Mutex> md_ TRTE_GUARDED_BY(m_);
    std::optional<std::int64_t> uid_;  // the task's UID; set by the constructor only
};

// The monitor's record of one task: the task (held weakly; the task holds the
// dynamic record), its static, dynamic and cease records, a stop watch and
// the life-sign alarm status. The monitor's cycle update drives it, from one
// thread at a time (its stop watch and alarm count take no lock of their
// own); queries may come from any thread (handles sit under a small mutex).
class LcTLB : public AbsSlotsObject {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Overrun tolerance of the life-sign check, ms.
    static constexpr std::int64_t kLSAT = 2;

    LcTLB(const std::shared_ptr<ICoreTask>& taskInst_, const std::shared_ptr<TaskIdentity>& ti_,
          const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_);
    ~LcTLB() override = default;

    bool isValid() const;
    bool isCleanedUp() const;
    bool isRunning() const;
    bool isTerminated() const;
    bool isTerminatedAfterStart() const;
    std::optional<std::int64_t> aliveCounter() const;
    std::optional<std::int64_t> ceaseAliveCounter() const;
    std::shared_ptr<LcStaticTLB> lcStaticTLB() const;
    std::shared_ptr<LcDynamicTLB> lcDynamicTLB() const;
    std::shared_ptr<LcCeaseTLB> lcCeaseTLB() const;
    std::shared_ptr<StopWatch> stopWatch() const;
    std::shared_ptr<TlbAlarmStatus> alarmStatus() const;
    std::optional<TimePoint> updateTime() const;
    // Whole time since updateTime in ms; 0 when the clock went back.
    std::optional<std::int64_t> elapsedTimeSinceLastUpdate() const;
    // Whole milliseconds from from_ to now_; 0 when now_ is earlier.
    static std::int64_t _SpanMS(TimePoint from_, TimePoint now_);
    // Null once the task is gone or the record cleaned up.
    std::shared_ptr<ICoreTask> _taskInstance() const;
    // Whether the task's host thread has ended; false while it lives, and
    // when the task or its thread is not known.
    bool _isHostThreadEnded() const;

    // Monitor only. Replaces the cease record without cleaning up the old one.
    void _SetCeaseTLB(std::shared_ptr<LcCeaseTLB> lcCeaseTLB_);
    // Monitor's cycle update only, one thread at a time. The per-cycle
    // life-sign check; none on an invalid record, else lsaReportStr_ unchanged.
    std::optional<std::string> _UpdateTLB(bool bCeaseMode_, std::optional<std::string> lsaReportStr_ = std::nullopt);
    // Monitor only. The measuring step of the check: one interval of
    // elapsedMS_ against the budget.
    void _CheckLifeSign(std::int64_t elapsedMS_, std::int64_t budgetMS_);

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    struct Handles_ {
        std::shared_ptr<StopWatch> sw;  // null: invalid
        std::shared_ptr<LcDynamicTLB> td;    // dynamic record
        std::shared_ptr<LcCeaseTLB> tc;      // cease record
        std::shared_ptr<TlbAlarmStatus> as;  // alarm status
    };
    Handles_ Handles() const;
    // The dynamic record; null while invalid.
    std::shared_ptr<LcDynamicTLB> ValidTd_() const;

    mutable HostMutex m_;
    std::weak_ptr<ICoreTask> i_ TRTE_GUARDED_BY(m_);
    std::shared_ptr<StopWatch> sw_ TRTE_GUARDED_BY(m_);
    std::shared_ptr<LcDynamicTLB> td_ TRTE_GUARDED_BY(m_);
    std::shared_ptr<LcCeaseTLB> tc_ TRTE_GUARDED_BY(m_);
    std::shared_ptr<TlbAlarmStatus> as_ TRTE_GUARDED_BY(m_);
};

}  // namespace trte
