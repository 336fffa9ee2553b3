#pragma once

#include <nlohmann/json.hpp>

namespace trte {

// Any serialisable value: payload entries, task-owned data, start arguments.
using Value = nlohmann::ordered_json;

}  // namespace trte
