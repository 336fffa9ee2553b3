#pragma once

// The run-time policies as the application reads them. Read-only; any thread.

#include <string>

namespace tavrinrte::api {

class IRteConfig {
public:
    IRteConfig() = default;
    virtual ~IRteConfig() = default;

    // False once the configuration is cleaned up or records an error; every
    // policy then answers false.
    virtual bool isValid() const = 0;
    virtual bool isAutoStopEnabled() const = 0;
    virtual bool isForcedAutoStopEnabled() const = 0;
    virtual bool isTerminalModeEnabled() const = 0;
    virtual bool isSubSystemMessagingDisabled() const = 0;
    virtual bool isSubSystemMultiProcessingDisabled() const = 0;
    virtual bool isExceptionTrackingOfChildProcessesDisabled() const = 0;
    virtual bool isLogRDConsoleSinkDisabled() const = 0;
    virtual bool isLogRDFileSinkEnabled() const = 0;
    virtual bool isLogRDTcpSinkEnabled() const = 0;
    virtual std::string ToString() const = 0;
};

}  // namespace tavrinrte::api
