#pragma once

#include <cstdint>

namespace tavrinrte::api {

// Answer of an application callback: what the task is to do next.
enum class EExecutionCmdID : std::int8_t {
    ABORT = -1,
    CANCEL = 0,
    STOP = 1,
    CONTINUE = 2,
};

}  // namespace tavrinrte::api
