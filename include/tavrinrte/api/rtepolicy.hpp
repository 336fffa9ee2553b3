#pragma once

// Run-time policies an application may request before it starts the
// framework, and the line endings of the TCP log sink. Plain values; any thread.

#include <cstdint>

namespace tavrinrte::api {

// Each value is the bit position of the policy in the run-time policy mask
// (distinct, below 31).
enum class ERtePolicyID : std::uint8_t {
    eEnableAutoStop = 0,
    eEnableForcedAutoStop = 1,
    eEnableTerminalMode = 2,
    eDisableSubSystemMessaging = 3,
    eDisableSubSystemMultiProcessing = 4,
    eDisableExceptionTrackingOfChildProcesses = 5,
    eDisableLogRDConsoleSink = 6,
    eEnableLogRDFileSink = 7,
    eEnableLogRDTcpSink = 8,
};

// Characters ending each line sent to a TCP log peer: none, LF, CR, or CR LF.
// The sink's default is NOLE (RteSinkOptions::tcpSinkLineEnding): lines
// follow each other with nothing between them; ask for LF to get one line
// per line feed.
enum class ELineEnding : std::uint8_t {
    NOLE = 0,
    LF = 1,
    CR = 2,
    CRLF = 3,
};

}  // namespace tavrinrte::api
