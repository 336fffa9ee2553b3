#pragma once

// A run-time configuration view of the tests' own, and a guard that installs
// it as the configuration source for its life. Test and benchmark threads;
// the answers may be changed while other threads read them. Header only, so
// that benchmarks can use it too.

#include <atomic>
#include <memory>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"

namespace trte::testsupport {

// The view's first answers; all off by default.
struct RteFlags {
    bool bNoMsg = false;       // messaging subsystem disabled
    bool bNoMP = false;        // multiprocessing subsystem disabled
    bool bNoXcpTrack = false;  // exception tracking of child processes disabled
    bool bNoConsole = false;   // console sink of the delivery agent disabled
    bool bActive = false;      // active delivery service required
    bool bFrozen = false;      // configuration frozen
};

struct TestRteConfig : IFwRuntimeConfigView {
    explicit TestRteConfig(const RteFlags& f_ = {})
        : bNoMsg(f_.bNoMsg),
          bNoMP(f_.bNoMP),
          bNoXcpTrack(f_.bNoXcpTrack),
          bNoConsole(f_.bNoConsole),
          bActive(f_.bActive),
          bFrozen(f_.bFrozen) {}
    std::atomic<bool> bNoMsg, bNoMP, bNoXcpTrack, bNoConsole, bActive, bFrozen;
    std::atomic<bool> bValid{true};
    bool _isSubSystemMessagingDisabled() const override { return bNoMsg; }
    bool _isSubSystemMultiProcessingDisabled() const override { return bNoMP; }
    bool _isExceptionTrackingOfChildProcessesDisabled() const override { return bNoXcpTrack; }
    bool _isLogRDConsoleSinkDisabled() const override { return bNoConsole; }
    bool _isLogRDActiveServiceRequired() const override { return bActive; }
    bool _isRteCfgFrozen() const override { return bFrozen; }
    bool _isValid() const override { return bValid; }
};

// A new TestRteConfig, made the configuration source.
[[nodiscard]] inline std::shared_ptr<TestRteConfig> InstallRteConfig(const RteFlags& f_ = {}) {
    auto cfg = std::make_shared<TestRteConfig>(f_);
    fwsubsysshare::SetRteConfigSource([cfg] { return cfg; });
    return cfg;
}

// A TestRteConfig as the configuration source while alive; no source after.
class RteConfigGuard {
public:
    explicit RteConfigGuard(const RteFlags& f_ = {}) : cfg(InstallRteConfig(f_)) {}
    ~RteConfigGuard() { fwsubsysshare::SetRteConfigSource(nullptr); }
    RteConfigGuard(const RteConfigGuard&) = delete;
    RteConfigGuard& operator=(const RteConfigGuard&) = delete;
    const std::shared_ptr<TestRteConfig> cfg;
};

}  // namespace trte::testsupport
