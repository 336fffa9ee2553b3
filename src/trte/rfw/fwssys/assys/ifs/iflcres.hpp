#pragma once

// Read-only view of the run-state register. Every query may be asked from any
// thread; an implementation answers under its own locks.

#include <cstdint>
#include <optional>

namespace trte {

// Shut-down request and phase; defined with the life-cycle delegate definitions.
enum class ELcSDRequest : std::int32_t;

// The run-state queries. A plain object answers as a register in which
// nothing has happened yet: false to every flag query, none for the phase.
class HCSLZ {
public:
    HCSLZ() = default;
    virtual ~HCSLZ() = default;

    // The life cycle runs without failure.
    virtual bool _HMLZAA() const { return false; }
    // A life-cycle failure has been recorded.
    virtual bool _HMLZAB() const { return false; }
    // Shut-down has begun in some form or is over: _HMLZAD() or _HMLZAG().
    virtual bool _HMLZAC() const { return false; }
    // The manager's shut-down handling runs or has handed over: _HMLZAE() or _HMLZAF().
    virtual bool _HMLZAD() const { return false; }
    // The manager's shut-down handling runs.
    virtual bool _HMLZAE() const { return false; }
    // The manager's shut-down handling has handed over to coordinated shut-down.
    virtual bool _HMLZAF() const { return false; }
    // Coordinated shut-down runs or has stopped: _HMLZAH() or _HMLZAJ().
    virtual bool _HMLZAG() const { return false; }
    // Coordinated shut-down runs.
    virtual bool _HMLZAH() const { return false; }
    // Coordinated shut-down has stopped.
    virtual bool _HMLZAJ() const { return false; }
    // The current shut-down phase; none while none was set.
    virtual std::optional<ELcSDRequest> _HMLZAK() const { return std::nullopt; }
};

}  // namespace trte
