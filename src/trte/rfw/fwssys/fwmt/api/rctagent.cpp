#include "trte/rfw/fwssys/fwmt/api/rctagent.hpp"

#include <utility>

namespace trte {

RCTaskProfile::RCTaskProfile(std::shared_ptr<ITaskConfig> tskCfg_)
    : tavrinrte::api::ITaskProfile(), tc_(std::move(tskCfg_)) {}

std::string RCTaskProfile::ToString() const { return tc_ ? tc_->Str() : std::string(); }
bool RCTaskProfile::isMainTask() const { return tc_ && tc_->isMainTask(); }
bool RCTaskProfile::isPrivilegedTask() const { return tc_ && tc_->isPrivilegedTask(); }
bool RCTaskProfile::isSyncTask() const { return tc_ && tc_->isSyncTask(); }
std::optional<std::string> RCTaskProfile::aliasName() const { return tc_ ? tc_->aliasName() : std::nullopt; }
bool RCTaskProfile::isRunPhaseEnabled() const { return tc_ && tc_->isRunPhaseEnabled(); }
bool RCTaskProfile::isSetupPhaseEnabled() const { return tc_ && tc_->isSetupPhaseEnabled(); }
bool RCTaskProfile::isTeardownPhaseEnabled() const { return tc_ && tc_->isTeardownPhaseEnabled(); }
bool RCTaskProfile::isInternalQueueEnabled() const { return tc_ && tc_->isInternalQueueEnabled(); }
bool RCTaskProfile::isExternalQueueEnabled() const { return tc_ && tc_->isExternalQueueEnabled(); }
bool RCTaskProfile::isExternalQueueBlocking() const { return tc_ && tc_->isExternalQueueBlocking(); }
bool RCTaskProfile::isCyclicRunPhase() const { return tc_ && tc_->isCyclicRunPhase(); }
bool RCTaskProfile::isSingleCycleRunPhase() const { return tc_ && tc_->isSingleCycleRunPhase(); }
std::optional<std::int64_t> RCTaskProfile::runPhaseFrequencyMS() const {
    return tc_ ? tc_->runPhaseFrequencyMS() : std::nullopt;
}
std::optional<std::int64_t> RCTaskProfile::runPhaseMaxProcessingTimeMS() const {
    return tc_ ? tc_->runPhaseMaxProcessingTimeMS() : std::nullopt;
}

}  // namespace trte
