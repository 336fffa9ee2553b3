#pragma once

// Start policy of child processes: the defined start methods by name, the
// system default, and the current method, which the first child of a run
// fixes (later changes are seen as such). A layer over the host process's
// process-wide start method; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

// The policy's own start-method IDs; their values are those of the API's.
enum class EProcessStartMethodID : std::int8_t {
    eSystemDefault = 0,
    eFork = 1,
    eSpawn = 2,
};

template <>
struct FwEnumTraits<EProcessStartMethodID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EProcessStartMethodID, eSystemDefault),
        TRTE_FWENUM_MEMBER(EProcessStartMethodID, eFork),
        TRTE_FWENUM_MEMBER(EProcessStartMethodID, eSpawn),
    };
};
static_assert(fwenum::HasUniqueValues<EProcessStartMethodID>());

class MPStartPolicy {
public:
    MPStartPolicy() = delete;

    // "fork" and "spawn".
    [[nodiscard]] static std::vector<std::string> _GetDefinedStartMethdsNameList();
    // eFork.
    [[nodiscard]] static EProcessStartMethodID _GetSystemDefaultStartMethodID();
    // The method new children start with.
    [[nodiscard]] static std::optional<EProcessStartMethodID> _GetCurrentStartMethodID();
    // eSystemDefault stands for the method it names.
    [[nodiscard]] static bool _IsCurrentStartMethod(EProcessStartMethodID smID_);
    // "fork", "spawn" and "systemdefault" (exact, lower case); none otherwise.
    [[nodiscard]] static std::optional<EProcessStartMethodID> _MapStartMethodToID(const std::string& smName_);
    // Whether the method changed after the first child of the run started.
    [[nodiscard]] static bool _IsStartMethodChanged();
    [[nodiscard]] static std::string _ToString();
};

}  // namespace trte
