// Cease coordinator: opens the three coordinated shut-down gates (ceasing,
// pre-shut-down, shut-down) over the tasks' cease records, application tasks
// before framework tasks, and marks each gate on the monitor. One coordinator
// per coordinated shut-down, used only on its driver's thread (the warden
// thread, or the main service's thread when the main runnable manages the
// shut-down). It has no lock; every wait is bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"

namespace trte {

// Marks a gate as opened on the monitor.
class ILcCoordinatedGateMarker {
public:
    virtual ~ILcCoordinatedGateMarker() = default;
    virtual void _OpenCoordinatedGate(LcMonitorImpl::ELcMonStateFlag bfLcMonState_) = 0;
};

class LcCeaseCoordinator {
public:
    using StepSleep = void (*)(std::int64_t ms_);

    // The monitor is shared for the coordinator's life; gates_ marks the gates.
    LcCeaseCoordinator(std::shared_ptr<ILcMonitorView> lcMon_, std::shared_ptr<ILcCoordinatedGateMarker> gates_);
    explicit LcCeaseCoordinator(const std::shared_ptr<LcMonitorImpl>& lcMon_);
    // The marker that opens gates on lcMon_.
    [[nodiscard]] static std::shared_ptr<ILcCoordinatedGateMarker> _MakeGateMarker(
        const std::shared_ptr<LcMonitorImpl>& lcMon_);

    // Driver's thread only. Errors of the monitor or a record are not caught.
    void _ExecuteCoordinatedCeasingGate();
    void _ExecuteCoordinatedPreShutdownGate();
    void _ExecuteCoordinatedShutdownGate();

    // Budget per record of a list of n_ records, ms.
    [[nodiscard]] static std::int64_t _GetPerRecordBudgetMS(std::size_t n_, bool bFwList_);
    // Any thread. Replaces the step pause (null: the task tools' sleep).
    static void _SetStepSleepForTests(StepSleep fn_);
    // Any thread. Maps the bound of each pause after an opened gate, in ms
    // (null: the single step's span).
    using PacingBound = std::int64_t (*)(std::int64_t ms_);
    static void _SetPacingBoundForTests(PacingBound fn_);

private:
    void CoordinateCeasingGateXT_(ELcCeaseGateFlag eCeaseFlag_);
    void CoordinateCeasingGateFW_(ELcCeaseGateFlag eCeaseFlag_);
    void Pass_(const LcCeaseTLBList& lst_, bool bFwList_, ELcCeaseGateFlag eCeaseFlag_);
    void PhaseGate_(bool bShutdownGate_);
    void IncrementMainCeaseAlive_();
    static void Sleep_(std::int64_t ms_);
    // The pause after a record's gate: until the record's state differs from
    // before_ (its task passed its stage), at most ms_ (mapped by the test's
    // pacing bound when the gate was opened).
    static void AwaitStagePassed_(const LcCeaseTLB* r_, ELcCeaseTLBState before_, std::int64_t ms_, bool bOpened_);
    // One pause of the phase wait; true when a change of the monitor's state ended it early.
    bool PhaseStep_(std::uint64_t seen_, std::int64_t ms_) const;

    std::shared_ptr<ILcMonitorView> m_;            // monitor
    std::shared_ptr<ILcCoordinatedGateMarker> g_;  // its gate marker
    bool bM_ = false;                              // managed by the main runnable, read once
    LcCeaseTLBList act_;                           // cease records of the framework tasks
    LcCeaseTLBList axt_;                           // cease records of the application tasks
};

}  // namespace trte
