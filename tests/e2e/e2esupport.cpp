#include "e2e/e2esupport.hpp"

#include <dirent.h>
#include <unistd.h>

#include <any>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/iffwroot.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegate.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"

namespace trte::e2e {

namespace {

// Runs its run phase until the task is asked to stop.
class StandInRootRbl : public AbsRunnable {
public:
    explicit StandInRootRbl(RunnableArgs a_) : AbsRunnable(std::move(a_)) {}

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks c;
        const auto ok = [](std::vector<std::any>&) -> std::any { return EExecutionCmdID::Continue(); };
        c.runExecutable = ok;
        c.prepareCeasing = ok;
        c.runCeaseIteration = ok;
        c.procFwcErrorHandlerCallback = ok;
        return c;
    }
};

class StandInRoot : public CoreTask, public IFwRoot {
public:
    static std::shared_ptr<StandInRoot> Make() {
        static const AbsFwProfile::AttrTable attrs{
            {CoreTaskProfile::_ATTR_KEY_TASK_RIGHTS(),
             ETaskRightFlag::eCoreTask | ETaskRightFlag::eErrorObserver | ETaskRightFlag::eDieXcpTarget |
                 ETaskRightFlag::eDieXcpDelegateTarget}};
        auto rbl = AbsRunnable::CreateRunnable<StandInRootRbl>(RunnableArgs{.rblType_ = ERblType::eFwRootRbl});
        std::shared_ptr<StandInRoot> t(new StandInRoot());
        t->_ConstructTask({.rbl_ = rbl, .tpAttrs_ = &attrs}, true);
        return t;
    }

    bool _StartFwRoot(const std::shared_ptr<BinarySemaphore>& semStart_) override {
        if (!StartTask(semStart_)) return false;
        if (!semStart_) return isRunning();
        const auto to = Timeout::CreateTimeoutMS(kStartHandShakeLimitMS);
        const bool ok = semStart_->TakeWait(to);
        if (to) to->CleanUp();
        return ok && isRunning();
    }
    bool _StopFwRoot(const std::shared_ptr<BinarySemaphore>& /*semStop_*/) override { return StopTask(); }
    bool _FinalizeCustomSetup() override { return true; }
    bool _ProcShutdownAction(ELcSDRequest, std::optional<ELcCompID>, const std::shared_ptr<FatalLog>&,
                             const std::shared_ptr<AbsCoreTask>&) override {
        return true;
    }

private:
    StandInRoot() = default;
};

}  // namespace

void InstallStandInRoot() {
    // The stand-in creates no services: no process manager for child processes.
    (void)FwRuntimeConfig::_ConfigureRtePolicy(ERtePolicyID::eDisableSubSystemMultiProcessing);
    LcDelegate::_SetFwRootFactory([](const std::shared_ptr<ILcMonitorView>&) {
        FwRootHandle h;
        auto r = StandInRoot::Make();
        if (!r->taskIdentity()) return h;
        h.task = r;
        h.root = r;
        return h;
    });
}

int ThreadCount() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
}

int ThreadCountBackTo(int n_) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int n = ThreadCount();
    while (n != n_ && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = ThreadCount();
    }
    return n;
}

int ChildCount() {
    const std::string me = std::to_string(::getpid());
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream st(e.path() / "stat");
        std::string line;
        if (!std::getline(st, line)) continue;
        // pid (comm) state ppid ...
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (std::to_string(ppid) == me) ++n;
    }
    return n;
}

int ShmBlockCount() {
    const std::string tag = "_" + std::to_string(::getpid()) + "_";
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const auto name = e.path().filename().string();
        if (name.rfind("trte", 0) == 0 && name.find(tag) != std::string::npos) ++n;
    }
    return n;
}

}  // namespace trte::e2e
