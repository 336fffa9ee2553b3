#pragma once

// Framework operations of the public API, as the gateway calls them: start,
// stop and joins of the framework, joins and termination of tasks and child
// processes, life-cycle queries, versions and platform facts. Its one state is
// the count of starts and joins in progress, under a lock of its own; the
// operations reach the published gate connector through its access point. Any
// thread unless said.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavrinrte/api/ilcfailure.hpp"
#include "trte/rfw/fwssys/assys/ifs/iffwgateconn.hpp"

namespace trte {

class Timeout;

class FwApiBase {
public:
    FwApiBase() = delete;

    // Application's thread. Freezes the run-time configuration, makes the
    // start-up policy and the life-cycle manager; true when the start handed
    // back its record. A failed start is recorded and printed by the life
    // cycle; a second start while one runs or the framework is up answers
    // false.
    [[nodiscard]] static bool FwApiStartTavFW(const std::vector<std::string>& startOptions_ = {});
    // False when no framework is available to stop.
    static bool FwApiStopTavFW();
    // Waits until the framework has ended (no bound: the life cycle ends it by
    // a stop, a coordinated shut-down or an interrupt); true when failure-free.
    // Once no life cycle is left, the run's frozen configuration and the log
    // delivery agent are cleaned up: the next run is configured afresh.
    static bool FwApiJoinTavFW();
    // (tasks joined, UIDs left unjoined). tasks_ none: every joinable task;
    // timeout_ null: no bound.
    static JoinResult FwApiJoinTasks(const std::optional<std::vector<XTaskUID>>& tasks_ = std::nullopt,
                                     const std::shared_ptr<Timeout>& timeout_ = nullptr);
    static JoinResult FwApiJoinProcesses(const std::optional<std::vector<std::int64_t>>& procs_ = std::nullopt,
                                         const std::shared_ptr<Timeout>& timeout_ = nullptr);
    // Number of child processes asked to end.
    static std::int64_t FwApiTerminateProcesses(const std::optional<std::vector<std::int64_t>>& procs_ = std::nullopt);

    [[nodiscard]] static bool FwApiIsFwAvailable();
    [[nodiscard]] static bool FwApiIsLcErrorFree();
    [[nodiscard]] static bool FwApiIsXTaskRunning(const XTaskUID& xtUID_);
    // The host has no global lock: always true.
    [[nodiscard]] static bool FwApiIsFTPythonVersion() noexcept { return true; }
    // Null while the life cycle has no failure to tell.
    [[nodiscard]] static std::shared_ptr<tavrinrte::api::ILcFailure> FwApiGetLcFailure();
    [[nodiscard]] static std::string FwApiGetTavrinFeVer(bool bShort_ = false);
    [[nodiscard]] static std::string FwApiGetTavrinRteVer(bool bShort_ = false);
    // The host's version: compiler and C++ library.
    [[nodiscard]] static std::string FwApiGetPythonVer();
    [[nodiscard]] static std::string FwApiGetPlatform();
    [[nodiscard]] static std::int64_t FwApiAvailableCpuCoresCount() noexcept;
};

}  // namespace trte
