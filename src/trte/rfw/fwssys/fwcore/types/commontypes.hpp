#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace trte {

// Any serialisable value: payload entries, task-owned data, start arguments.
using Value = nlohmann::ordered_json;

// Dependency-injection command handed to the class-level injection operations.
enum class EDepInjCmd : std::int8_t {
    eDontCare = 0,
    eInject = 1,
    eReInject = 2,
    eDeInject = 3,
    eFinalize = 4,
};

constexpr bool isInject(EDepInjCmd c_) { return c_ == EDepInjCmd::eInject; }
constexpr bool isReInject(EDepInjCmd c_) { return c_ == EDepInjCmd::eReInject; }
constexpr bool isDeInject(EDepInjCmd c_) { return c_ == EDepInjCmd::eDeInject; }
constexpr bool isFinalize(EDepInjCmd c_) { return c_ == EDepInjCmd::eFinalize; }

}  // namespace trte
