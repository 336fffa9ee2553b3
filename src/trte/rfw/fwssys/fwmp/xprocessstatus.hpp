#pragma once

// States of a child process (EPState) with their predicates, and the status
// record of one child: its state under one mutex, and its host process
// object. Any thread; a thread holding the record's mutex may call it again
// (the mutex is recursive).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/assys/ifs/ifmultiproc.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class HostProcess;
class Mutex;

enum class EPState : std::int8_t {
    ePInitialized = 30,
    ePRunning,
    ePDone,
    ePFailed,
    ePTermByCmd,
};

template <>
struct FwEnumTraits<EPState> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EPState, ePInitialized), TRTE_FWENUM_MEMBER(EPState, ePRunning),
        TRTE_FWENUM_MEMBER(EPState, ePDone),        TRTE_FWENUM_MEMBER(EPState, ePFailed),
        TRTE_FWENUM_MEMBER(EPState, ePTermByCmd),
    };
};
static_assert(fwenum::HasUniqueValues<EPState>());
static_assert(fwenum::ToInt(EPState::ePTermByCmd) == 34);

constexpr bool isPStarted(EPState s_) noexcept { return fwenum::ToInt(s_) > fwenum::ToInt(EPState::ePInitialized); }
constexpr bool isPRunning(EPState s_) noexcept { return s_ == EPState::ePRunning; }
constexpr bool isPDone(EPState s_) noexcept { return s_ == EPState::ePDone; }
constexpr bool isPFailed(EPState s_) noexcept { return s_ == EPState::ePFailed; }
constexpr bool isPTerminated(EPState s_) noexcept { return fwenum::ToInt(s_) > fwenum::ToInt(EPState::ePRunning); }
constexpr bool isPTerminatedByCmd(EPState s_) noexcept { return s_ == EPState::ePTermByCmd; }

class XProcessStatus : public AbsSlotsObject {
public:
    // No mutex given: the record makes its own and cleans it up with itself;
    // a given one stays the caller's. A state that is no member is reported
    // as bad use (FE_00103) and leaves an invalid record.
    explicit XProcessStatus(std::optional<EPState> xpState_ = std::nullopt,
                            std::shared_ptr<HostProcess> hostProc_ = nullptr, std::shared_ptr<Mutex> mtx_ = nullptr);
    ~XProcessStatus() override;

    // Any thread; no lock.
    bool isValid() const { return valid_.load(); }
    // Any thread. None once invalid.
    [[nodiscard]] std::optional<EPState> GetPStateID() const;
    // Any thread. Compare and store are one step under the mutex; no order
    // of states is enforced. The state afterwards; none when invalid or for a
    // value that is no member (reported as bad use).
    std::optional<EPState> SetGetPStateID(EPState eNewStateID_);
    // Any thread. Drops the reference to the host process.
    void _UnsetHostProcess();
    // Any thread. The host process held, or null.
    [[nodiscard]] std::shared_ptr<HostProcess> _hostProcess() const;

protected:
    // Under the mutex, so that no state operation of another thread overlaps
    // it; the record's own mutex is cleaned up after it has been given back.
    void _CleanUp() override;

private:
    // Set once by the constructor; a cleaned-up record keeps it for late readers.
    std::shared_ptr<Mutex> ma_;
    bool bA_ = false;                          // ma_ made by the record; set once
    std::shared_ptr<HostProcess> h_;           // guarded by ma_
    mutable std::atomic<std::int8_t> st_{0};   // the state's value; changed under ma_
    std::atomic<bool> valid_{false};           // changed under ma_
};

}  // namespace trte
