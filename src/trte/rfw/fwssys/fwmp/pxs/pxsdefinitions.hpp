#pragma once

// Transfer error IDs of child processes (outcome of a child's run and of the
// transfer of its result; a child's exit status) and the run-time seed (the
// process ID of the run time that made it and whether that run time is the
// master). Any thread; the seed's class-level values are lock-free atomics.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

enum class EPxsTXErrorID : std::int8_t {
    eSuccess = 0,
    eDontCare = 40,
    eLowLevelTokenError,
    eInvalidXprocessTarget,
    eInvalidDXParam,
    eAttchToChildProcess,
    eCreateRteToken,
    eOpenRteToken,
    eWriteRteToken,
    eUnlinkRteToken,
    eUnexpectedTokenPayload,
    eInvalidExitCodeByHostProc,
    eDetachedFromFW,
    eDisallowedXcpDataType,
    eDisallowedSuppliedDataType,
    eSysExitXcpByChildProcess,
    eOtherXcpByChildProcess,
};

template <>
struct FwEnumTraits<EPxsTXErrorID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eSuccess),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eDontCare),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eLowLevelTokenError),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eInvalidXprocessTarget),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eInvalidDXParam),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eAttchToChildProcess),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eCreateRteToken),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eOpenRteToken),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eWriteRteToken),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eUnlinkRteToken),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eUnexpectedTokenPayload),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eInvalidExitCodeByHostProc),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eDetachedFromFW),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eDisallowedXcpDataType),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eDisallowedSuppliedDataType),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eSysExitXcpByChildProcess),
        TRTE_FWENUM_MEMBER(EPxsTXErrorID, eOtherXcpByChildProcess),
    };
};
static_assert(fwenum::HasUniqueValues<EPxsTXErrorID>());
static_assert(fwenum::ToInt(EPxsTXErrorID::eOtherXcpByChildProcess) == 55);

constexpr bool isSuccess(EPxsTXErrorID e_) noexcept { return e_ == EPxsTXErrorID::eSuccess; }
constexpr bool isDontCare(EPxsTXErrorID e_) noexcept { return e_ == EPxsTXErrorID::eDontCare; }
constexpr bool isLowLevelTokenError(EPxsTXErrorID e_) noexcept { return e_ == EPxsTXErrorID::eLowLevelTokenError; }

// Conversions of the transfer error IDs. No state; any thread.
struct PxsTXErrorIDConv {
    // The member of that value (0, or 40 to 55), else default_ unchanged.
    [[nodiscard]] static std::optional<EPxsTXErrorID> _FromInt(std::int64_t errID_,
                                                               std::optional<EPxsTXErrorID> default_);
    [[nodiscard]] static std::optional<EPxsTXErrorID> _FromInt(EPxsTXErrorID errID_,
                                                               std::optional<EPxsTXErrorID> /*default_*/) {
        return errID_;
    }
    // Display text of an exit code: "41:LowLevelTokenError", "-15:<text>" for
    // an end by SIGTERM, "-9:<text>" by SIGKILL, the decimal digits otherwise.
    [[nodiscard]] static std::string _FromInt2Str(std::int64_t val_);
    [[nodiscard]] static std::string _FromInt2Str(EPxsTXErrorID val_) { return _FromInt2Str(fwenum::ToInt(val_)); }
    // None gives "None".
    [[nodiscard]] static std::string _FromInt2Str(const std::optional<std::int64_t>& val_);
    // A text is returned unchanged.
    [[nodiscard]] static std::string _FromInt2Str(const std::string& val_) { return val_; }
};

// The run-time seed. A value object: every creation makes a new one; only the
// class-level values (this process's ID once, and the master flag) are
// shared by all seeds of a process. Any thread.
class PxsSeed {
public:
    // A seed of this process's class-level values.
    PxsSeed();

    // Decides the master flag (true when still undecided) and answers a new seed.
    [[nodiscard]] static std::shared_ptr<PxsSeed> CheckCreateMasterSeed();
    // Forgets both class-level values.
    static void _Reset();

    std::int64_t seed() const { return s_; }
    bool isMaster() const { return bM_; }

    // A new seed holding this seed's values; this one then names the current
    // process and is not master.
    [[nodiscard]] std::shared_ptr<PxsSeed> CloneAndUpdateChild();
    // The same with into_ as the new seed, when given: a seed made beforehand
    // (before a fork, so that the child allocates nothing), which receives
    // this seed's values.
    [[nodiscard]] std::shared_ptr<PxsSeed> CloneAndUpdateChild(std::shared_ptr<PxsSeed> into_);

    // Always the empty text.
    std::string ToString() const { return std::string(); }

    // Serialised form {"s": seed, "m": master} and back. FromValue answers
    // null for anything else; like any creation it sets the class-level
    // values that are still undecided.
    [[nodiscard]] Value ToValue() const;
    [[nodiscard]] static std::shared_ptr<PxsSeed> FromValue(const Value& v_);

private:
    struct Restore {};
    PxsSeed(Restore, std::int64_t s_arg, bool bM_arg);
    // Creation steps 1 and 2; answers the class-level values.
    static std::pair<std::int64_t, bool> ClassValues_();

    bool bM_ = false;
    std::int64_t s_ = 0;
};

}  // namespace trte
