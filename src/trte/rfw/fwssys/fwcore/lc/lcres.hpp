#pragma once

// The run-state register: how far the life cycle has gone. Every member may be
// called from any thread; the register's own lock serialises the updates and
// the phase, and the flag queries read what the last update left, lock-free.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/assys/ifs/iflcres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

// The run-state register (HCLZ): the run-state flags and the shut-down phase,
// written by the life-cycle manager and monitor through _HMLZBC, read through
// the queries of HCSLZ and _HMLZBB.
class HCLZ final : public HCSLZ {
    struct CtorKey {
        explicit CtorKey() = default;
    };

public:
    // Run-state flags (HCLZK); three pairs that only move forward.
    enum class HCLZK : std::uint32_t {
        eRStIdle = 0,
        eRStLcNormal = 1,
        eRStLcFailure = 2,
        eRStFwSSMRunning = 4,
        eRStFwSSMExpired = 8,
        eRStCsdsRnunning = 16,
        eRStCsdsStopped = 32,
    };

    // Arguments of the update; every field may be left out.
    struct UpdateArgs {
        bool bFailure_ = false;
        bool bFwssmEnabled_ = false;
        bool bFwssmExpired_ = false;
        bool bCsdsEnabled_ = false;
        bool bCsdsStopped_ = false;
        std::optional<ELcSDRequest> sdPhase_ = std::nullopt;
        bool bSDByMR = true;
    };

    explicit HCLZ(CtorKey);

    // Any thread. A new register; the first one made in the process becomes the singleton.
    [[nodiscard]] static std::shared_ptr<HCLZ> Create();
    // Any thread. The singleton; made on first use when no register exists yet.
    [[nodiscard]] static std::shared_ptr<HCLZ> _HMLZBA();

    // Any thread: the run-state queries.
    // The life cycle runs without failure (flag eRStLcNormal).
    bool _HMLZAA() const override;
    // A life-cycle failure has been recorded (flag eRStLcFailure).
    bool _HMLZAB() const override;
    // Shut-down has begun in some form or is over: _HMLZAD() or _HMLZAG().
    bool _HMLZAC() const override;
    // The manager's shut-down handling runs or has handed over: _HMLZAE() or _HMLZAF().
    bool _HMLZAD() const override;
    // The manager's shut-down handling runs (flag eRStFwSSMRunning).
    bool _HMLZAE() const override;
    // The manager's shut-down handling has handed over to coordinated shut-down (flag eRStFwSSMExpired).
    bool _HMLZAF() const override;
    // Coordinated shut-down runs or has stopped: _HMLZAH() or _HMLZAJ().
    bool _HMLZAG() const override;
    // Coordinated shut-down runs (flag eRStCsdsRnunning).
    bool _HMLZAH() const override;
    // Coordinated shut-down has stopped (flag eRStCsdsStopped).
    bool _HMLZAJ() const override;
    // The current shut-down phase; none while none was set.
    std::optional<ELcSDRequest> _HMLZAK() const override;
    // Any thread. A shut-down sequence is in progress (neither taken over nor ended).
    bool _HMLZBB() const;

    // Any thread. The update: applies the reported transitions in a fixed order.
    void _HMLZBC(const UpdateArgs& args_);
    // Any thread. The update with every field left out: normal unless a failure was recorded.
    void _HMLZBC();

    // Any thread. The register has no text of its own.
    std::string ToString() const;

private:
    void Update_(const UpdateArgs& args_) TRTE_EXCLUDES(l_);
    bool IsSet_(HCLZK flag_) const TRTE_REQUIRES(l_);
    // Any of the given flags is set, as the last update left them.
    bool Query_(std::initializer_list<HCLZK> flags_) const;
    void Add_(HCLZK flag_) TRTE_REQUIRES(l_);
    void Remove_(HCLZK flag_) TRTE_REQUIRES(l_);

    mutable HostMutex l_;
    HCLZK bm_ TRTE_GUARDED_BY(l_);                         // run-state flags
    std::atomic<std::uint32_t> abm_{0};                    // bm_ as each update left it, for the queries
    std::optional<ELcSDRequest> cph_ TRTE_GUARDED_BY(l_);  // shut-down phase
    bool bMR_ TRTE_GUARDED_BY(l_);                         // shut-down asked for by the main request
};

template <>
struct FwEnumTraits<HCLZ::HCLZK> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(HCLZ::HCLZK, eRStIdle),         TRTE_FWENUM_MEMBER(HCLZ::HCLZK, eRStLcNormal),
        TRTE_FWENUM_MEMBER(HCLZ::HCLZK, eRStLcFailure),    TRTE_FWENUM_MEMBER(HCLZ::HCLZK, eRStFwSSMRunning),
        TRTE_FWENUM_MEMBER(HCLZ::HCLZK, eRStFwSSMExpired), TRTE_FWENUM_MEMBER(HCLZ::HCLZK, eRStCsdsRnunning),
        TRTE_FWENUM_MEMBER(HCLZ::HCLZK, eRStCsdsStopped)};
};
static_assert(fwenum::HasUniqueValues<HCLZ::HCLZK>());

}  // namespace trte
