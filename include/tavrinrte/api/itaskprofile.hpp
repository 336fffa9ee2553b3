#pragma once

// Read-only profile of a task as the application sees it: phases, queues,
// kind and run-phase timing. No state here; what an implementation allows
// per thread is its own.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrinrte::api {

class ITaskProfile {
public:
    ITaskProfile() = default;
    virtual ~ITaskProfile() = default;

    // The profile's text form.
    virtual std::string ToString() const = 0;
    virtual bool isMainTask() const = 0;
    virtual bool isPrivilegedTask() const = 0;
    virtual bool isSyncTask() const = 0;
    virtual std::optional<std::string> aliasName() const = 0;
    virtual bool isRunPhaseEnabled() const = 0;
    virtual bool isSetupPhaseEnabled() const = 0;
    virtual bool isTeardownPhaseEnabled() const = 0;
    virtual bool isInternalQueueEnabled() const = 0;
    virtual bool isExternalQueueEnabled() const = 0;
    virtual bool isExternalQueueBlocking() const = 0;
    virtual bool isCyclicRunPhase() const = 0;
    virtual bool isSingleCycleRunPhase() const = 0;
    // Milliseconds; none where the profile holds none.
    virtual std::optional<std::int64_t> runPhaseFrequencyMS() const = 0;
    virtual std::optional<std::int64_t> runPhaseMaxProcessingTimeMS() const = 0;
};

}  // namespace tavrinrte::api
