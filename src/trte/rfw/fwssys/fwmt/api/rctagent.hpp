#pragma once

// Callback-driven tasks: the profile view handed to the application, which
// reads the task's configuration live (no copy, no cache). Any thread; each
// read is as safe as the configuration's own.

#include <memory>
#include <optional>
#include <string>

#include "tavrinrte/api/itaskprofile.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"

namespace trte {

class RCTaskProfile : public tavrinrte::api::ITaskProfile {
public:
    // tskCfg_ is kept, never replaced or cleaned up here; null answers as an
    // invalid configuration would.
    explicit RCTaskProfile(std::shared_ptr<ITaskConfig> tskCfg_);

    std::string ToString() const override;
    bool isMainTask() const override;
    bool isPrivilegedTask() const override;
    bool isSyncTask() const override;
    std::optional<std::string> aliasName() const override;
    bool isRunPhaseEnabled() const override;
    bool isSetupPhaseEnabled() const override;
    bool isTeardownPhaseEnabled() const override;
    bool isInternalQueueEnabled() const override;
    bool isExternalQueueEnabled() const override;
    bool isExternalQueueBlocking() const override;
    bool isCyclicRunPhase() const override;
    bool isSingleCycleRunPhase() const override;
    std::optional<std::int64_t> runPhaseFrequencyMS() const override;
    std::optional<std::int64_t> runPhaseMaxProcessingTimeMS() const override;

private:
    const std::shared_ptr<ITaskConfig> tc_;
};

}  // namespace trte
