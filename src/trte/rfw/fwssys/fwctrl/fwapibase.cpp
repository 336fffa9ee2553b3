#include "trte/rfw/fwssys/fwctrl/fwapibase.hpp"

#include <mutex>
#include <random>

#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"
#include "trte/rfw/fwssys/fwmp/api/xmptoolsimpl.hpp"
#include "trte/rfw/fwssys/fwmt/utask/utaskviews.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"

namespace trte {

namespace {

// Owner pass of the start-up policies this process makes; drawn once.
std::int64_t StartPass_() {
    static const std::int64_t p = [] {
        std::random_device rd;
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(rd()) << 31) ^ rd()) | 1;
    }();
    return p;
}

// What the application tasks ask of the framework goes through the access point.
AppTaskEnv AppTaskEnv_() {
    AppTaskEnv e;
    e.isLcErrorFree = &FwGateConnectorAP::_APIsLcErrorFree;
    e.curXTask = []() -> std::optional<AppTaskEnv::CurXTask> {
        const auto x = FwGateConnectorAP::_APGetCurXTask();
        if (!x) return std::nullopt;
        return AppTaskEnv::CurXTask{x->taskUID()};
    };
    return e;
}

void InstallQueries_() {
    static std::once_flag once;
    std::call_once(once, [] {
        fwapibase::SetFwAvailableQuery(&FwGateConnectorAP::_APIsFwGateConnected);
        AppTaskEnv::Set(AppTaskEnv_());
        // Ctrl-C becomes the interrupt flag the framework's waits consume.
        kbinterrupt::InstallHandler();
    });
}

}  // namespace

bool FwApiBase::FwApiStartTavFW(const std::vector<std::string>& startOptions_) {
    InstallQueries_();
    (void)FwRuntimeConfig::_GetInstance(true);
    const auto pol = LcManager::_CreateStartupPolicy(StartPass_());
    if (!pol) return false;
    return LcManager::_CreateLcMngr(pol, startOptions_).has_value();
}

bool FwApiBase::FwApiStopTavFW() { return FwGateConnectorAP::_APStopFW(); }
bool FwApiBase::FwApiJoinTavFW() { return FwGateConnectorAP::_APJoinFW(); }

JoinResult FwApiBase::FwApiJoinTasks(const std::optional<std::vector<XTaskUID>>& tasks_,
                                     const std::shared_ptr<Timeout>& timeout_) {
    return FwGateConnectorAP::_APJoinTasks(tasks_, timeout_);
}

JoinResult FwApiBase::FwApiJoinProcesses(const std::optional<std::vector<std::int64_t>>& procs_,
                                         const std::shared_ptr<Timeout>& timeout_) {
    return FwGateConnectorAP::_APJoinProcesses(procs_, timeout_);
}

std::int64_t FwApiBase::FwApiTerminateProcesses(const std::optional<std::vector<std::int64_t>>& procs_) {
    return FwGateConnectorAP::_APTerminateProcesses(procs_);
}

bool FwApiBase::FwApiIsFwAvailable() { return FwGateConnectorAP::_APIsFwGateConnected(); }
bool FwApiBase::FwApiIsLcErrorFree() { return FwGateConnectorAP::_APIsLcErrorFree(); }
bool FwApiBase::FwApiIsXTaskRunning(const XTaskUID& xtUID_) { return FwGateConnectorAP::_APIsXTaskRunning(xtUID_); }

std::shared_ptr<tavrinrte::api::ILcFailure> FwApiBase::FwApiGetLcFailure() {
    return FwGateConnectorAP::_APGetLcFailure();
}

std::string FwApiBase::FwApiGetTavrinFeVer(bool bShort_) { return FwVersion::_GetFeVersionInfo(bShort_); }
std::string FwApiBase::FwApiGetTavrinRteVer(bool bShort_) { return FwVersion::_GetRteVersionInfo(bShort_); }
std::string FwApiBase::FwApiGetPythonVer() { return SystemInfo::_GetPythonVer(); }
std::string FwApiBase::FwApiGetPlatform() { return SystemInfo::_GetPlatform(); }
std::int64_t FwApiBase::FwApiAvailableCpuCoresCount() noexcept { return SystemInfo::_GetCpuCoresCount(); }

}  // namespace trte
