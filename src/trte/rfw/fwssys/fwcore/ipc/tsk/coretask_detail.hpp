#pragma once

// What the sources of the core task share: its report helpers and the text
// of an optional value. Only the core task's sources include it.

#include <optional>
#include <string>
#include <type_traits>

#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte::coretask_detail {

inline void Fatal(EFwErrorCode c_) { vlogapi::LogOEC(true, c_); }
inline void User(EFwErrorCode c_) { vlogapi::LogOEC(false, c_); }

template <class T>
std::string OrNone(const std::optional<T>& v_) {
    if (!v_) return "None";
    if constexpr (std::is_same_v<T, std::string>) {
        return *v_;
    } else {
        return std::to_string(*v_);
    }
}

}  // namespace trte::coretask_detail
