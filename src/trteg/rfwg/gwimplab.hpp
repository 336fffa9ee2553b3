#pragma once

// The application's read-only view of the run-time configuration: every query
// reads the configuration instance taken when the view was built. No lock of
// its own, no report; any thread.

#include <memory>
#include <string>

#include "tavrinrte/api/irteconfig.hpp"

namespace trte {

class FwRuntimeConfig;

class RteConfig : public tavrinrte::api::IRteConfig {
public:
    // Takes the configuration instance (made with the default policies when
    // there is none); never freezes it.
    RteConfig();
    ~RteConfig() override;

    // A cleaned-up configuration answers false to every query.
    bool isValid() const override;
    bool isAutoStopEnabled() const override;
    bool isForcedAutoStopEnabled() const override;
    bool isTerminalModeEnabled() const override;
    bool isSubSystemMessagingDisabled() const override;
    bool isSubSystemMultiProcessingDisabled() const override;
    bool isExceptionTrackingOfChildProcessesDisabled() const override;
    bool isLogRDConsoleSinkDisabled() const override;
    bool isLogRDFileSinkEnabled() const override;
    bool isLogRDTcpSinkEnabled() const override;
    std::string ToString() const override;

private:
    const std::shared_ptr<FwRuntimeConfig> i_;
};

}  // namespace trte
