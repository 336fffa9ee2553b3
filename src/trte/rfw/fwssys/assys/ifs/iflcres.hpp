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

    virtual bool _HMLZAA() const { return false; }
    virtual bool _HMLZAB() const { return false; }
    virtual bool _HMLZAC() const { return false; }
    virtual bool _HMLZAD() const { return false; }
    virtual bool _HMLZAE() const { return false; }
    virtual bool _HMLZAF() const { return false; }
    virtual bool _HMLZAG() const { return false; }
    virtual bool _HMLZAH() const { return false; }
    virtual bool _HMLZAJ() const { return false; }
    virtual std::optional<ELcSDRequest> _HMLZAK() const { return std::nullopt; }
};

}  // namespace trte
