#pragma once

// ID of a task or a child process with its index. A plain value; any thread.

#include <cstdint>
#include <optional>

namespace tavrinrte::api {

// An ID and its index (none for the kinds without an index). Taken apart in
// this order: `auto [id, index] = tuid;`.
struct CompoundTUID {
    std::int64_t id = 0;
    std::optional<std::int64_t> index = std::nullopt;

    friend bool operator==(const CompoundTUID&, const CompoundTUID&) = default;
};

}  // namespace tavrinrte::api
