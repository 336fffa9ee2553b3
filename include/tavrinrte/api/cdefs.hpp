#pragma once

// Shared definitions of the application interface: callback answers,
// predefined message IDs, multiprocessing defaults and start methods. Plain
// values; any thread.

#include <cstdint>

namespace tavrinrte::api {

// Answer of an application callback: what the task is to do next.
enum class EExecutionCmdID : std::int8_t {
    ABORT = -1,
    CANCEL = 0,
    STOP = 1,
    CONTINUE = 2,
};

// Predefined message IDs, all below 0 and below every user-defined ID:
// DontCare < Broadcast < MainTask < 0 < MinUserDefinedID. DontCare and
// Broadcast are the only predefined receivers; MainTask names the main
// application task where a task UID is expected.
enum class EXmsgPredefinedID : std::int32_t {
    DontCare = -9003,
    Broadcast = -9002,
    MainTask = -9001,
    MinUserDefinedID = 1,
};

// Predefined values of child processes.
enum class EXmpPredefinedID : std::int32_t {
    // Default largest size in bytes of the data a child supplies on exit.
    DefaultSuppliedDataMaxSize = 10240,
};

// Start method of child processes: the system default (fork), a copy of the
// parent (fork), or a fresh run of the program's own executable (spawn).
enum class EProcessStartMethodID : std::int8_t {
    SystemDefault = 0,
    Fork = 1,
    Spawn = 2,
};

}  // namespace tavrinrte::api
