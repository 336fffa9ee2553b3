#include "trte/rfw/fwssys/fwcore/ipc/fws/fwroot.hpp"

#include <algorithm>
#include <any>
#include <chrono>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svclogrd.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcmain.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {

namespace {

using C = EFwErrorCode;

SharedSlot<FwRoot>& Sgltn() {
    static auto& s = *new SharedSlot<FwRoot>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// Poll period when the main service's card has none, ms.
constexpr std::int64_t kDefaultPollMS = 20;

void Refuse(C code_, C report_) {
    LcFailure::CheckSetLcSetupFailure(code_);
    vlogapi::LogOEC(true, report_);
}

}  // namespace

static_assert(FwRoot::kRightsMask ==
              (static_cast<std::uint32_t>(ETaskRightFlag::eCoreTask) |
               static_cast<std::uint32_t>(ETaskRightFlag::eDieXcpTarget) |
               static_cast<std::uint32_t>(ETaskRightFlag::eErrorObserver) |
               static_cast<std::uint32_t>(ETaskRightFlag::eDieXcpDelegateTarget)));

FwRoot::FwRoot() = default;

FwRoot::~FwRoot() = default;

std::shared_ptr<FwRoot> FwRoot::_GetInstance() { return Sgltn().Get(); }

FwRootHandle FwRoot::_MakeHandle(const std::shared_ptr<ILcMonitorView>& lcMon_) {
    auto r = Create(lcMon_);
    if (!r) return {};
    return FwRootHandle{r, r};
}

std::shared_ptr<FwRoot> FwRoot::Create(const std::shared_ptr<ILcMonitorView>& lcMon_) {
    if (Sgltn().Get()) {
        Refuse(C::FE_LCSF_010, C::VFE_00079);
        return nullptr;
    }
    if (!lcMon_) {
        Refuse(C::FE_LCSF_011, C::VFE_00080);
        return nullptr;
    }
    const auto rights = AddCoreTaskRightFlag(
        CoreTaskRightDefaultMask(), std::vector<ETaskRightFlag>{ETaskRightFlag::eDieXcpTarget, ETaskRightFlag::eErrorObserver,
                                                               ETaskRightFlag::eDieXcpDelegateTarget});
    const AbsFwProfile::AttrTable attrs{
        {CoreTaskProfile::_ATTR_KEY_TASK_RIGHTS(), rights.value_or(CoreTaskRightDefaultMask())},
        {CoreTaskProfile::_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE(), false},
    };

    std::optional<C> code;
    std::shared_ptr<CoreTaskProfile> prf;
    std::shared_ptr<FwRoot> root;
    auto mr = SvcMain::Create(lcMon_);
    if (!mr || !mr->_lcMonitorImpl()) {
        code = C::FE_LCSF_012;
        mr.reset();  // dropped: nothing was made for it
    } else {
        prf = CoreTaskProfile::CreateProfile({.rbl_ = mr, .tpAttrs_ = &attrs});
        if (!prf->isValid()) {
            code = C::FE_LCSF_013;
        } else {
            root.reset(new FwRoot());
            root->_ConstructTask({.fwtPrf_ = prf}, true);
            if (!root->taskIdentity()) {
                code = C::FE_LCSF_014;
                root->CleanUp();
                root.reset();
            }
        }
    }
    if (root) {
        {
            HostLock lk(root->hm_);
            root->mp_ = prf;
            root->mr_ = mr;
        }
        if (Sgltn().SetIfEmpty(root) == root) return root;
        // Another root was registered meanwhile: this one is undone as refused.
        {
            HostLock lk(root->hm_);
            root->mp_.reset();
            root->mr_.reset();
        }
        root->CoreTask::_CleanUp();
        root->CleanUp();
        if (prf) prf->CleanUp();
        if (mr) mr->CleanUp();
        Refuse(C::FE_LCSF_010, C::VFE_00079);
        return nullptr;
    }
    if (prf) prf->CleanUp();
    if (mr) mr->CleanUp();
    Refuse(*code, *code);
    return nullptr;
}

std::shared_ptr<SvcMain> FwRoot::_mainService() const {
    HostLock lk(hm_);
    return mr_;
}

std::shared_ptr<CoreTaskProfile> FwRoot::_rootProfile() const {
    HostLock lk(hm_);
    return mp_;
}

// ---------------------------------------------------------------------------
// Root operations
// ---------------------------------------------------------------------------

bool FwRoot::_StartFwRoot(const std::shared_ptr<BinarySemaphore>& semStart_) {
    // A refused start never handed the semaphore on: nobody would give it.
    if (!StartTask(semStart_)) {
        vlogapi::LogOEC(false, C::VUE_00002);
        return false;
    }
    if (semStart_) {
        const auto to = Timeout::CreateTimeoutMS(kStartHandShakeLimitMS);
        const bool bGiven = to && semStart_->TakeWait(to);
        if (to) to->CleanUp();
        if (!bGiven) {
            vlogapi::LogOEC(false, C::VUE_00003);
            return false;
        }
    }
    const bool res = isRunning();
    if (!res) vlogapi::LogOEC(false, C::VUE_00003);
    return res;
}

bool FwRoot::_StopFwRoot(const std::shared_ptr<BinarySemaphore>& semStop_) {
    const bool res = StopTask({.semStop_ = semStop_});
    if (!res) vlogapi::LogOEC(false, C::VUE_00004);
    return res;
}

std::int64_t FwRoot::_FinalizeLimitMS() const {
    const auto mr = _mainService();
    const auto n = mr ? static_cast<std::int64_t>(mr->_createdFws().size()) : 0;
    return (n + 1) * kStartHandShakeLimitMS;
}

bool FwRoot::_FinalizeCustomSetup() {
    if (!_PcIsLcDelegateModeNormal().value_or(false)) {
        vlogapi::LogOEC(true, C::VFE_00081);
        return false;
    }
    const auto mr = _mainService();
    bool bDone = false;
    if (mr) {
        const auto xc = mr->_xcard();
        const std::int64_t period = std::max<std::int64_t>(
            1, (xc ? xc->runPhaseFreqMS() : std::nullopt).value_or(kDefaultPollMS));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(_FinalizeLimitMS());
        // Ends once the services were started; early when the main service
        // gave its ready-to-run handling up or the task stopped running.
        for (;;) {
            // Counted before the test, so that an end after it ends the pause.
            const std::uint64_t seen = mr->_customSetupEnds();
            if (!mr->_isAwaitingCustomSetup()) break;
            if (mr->_isReadyToRunAbandoned() || !isRunning()) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            (void)mr->_AwaitCustomSetupEnd(seen, period);
        }
        bDone = !mr->_isAwaitingCustomSetup() && mr->_isCustomSetupDone();
    }
    if (!bDone) vlogapi::LogOEC(false, C::VUE_00005);
    return bDone;
}

bool FwRoot::_ProcShutdownAction(ELcSDRequest sdAction_, std::optional<ELcCompID> failedCompID_,
                                 const std::shared_ptr<FatalLog>& frcError_,
                                 const std::shared_ptr<AbsCoreTask>& atask_) {
    const auto mr = _mainService();
    if (!mr || !mr->_rblType()) return false;
    return mr->_OnProcShutdownAction(sdAction_, failedCompID_, frcError_, atask_);
}

// ---------------------------------------------------------------------------
// Clean-up
// ---------------------------------------------------------------------------

void FwRoot::_CleanUp() {
    // The registration may hold the last reference but one.
    const auto self = weak_from_this().lock();
    if (!Sgltn().ResetIf(this)) return;
    CoreTask::_CleanUp();
    std::shared_ptr<CoreTaskProfile> mp;
    std::shared_ptr<SvcMain> mr;
    {
        HostLock lk(hm_);
        mp.swap(mp_);
        mr.swap(mr_);
    }
    if (mr) mr->CleanUp();
    if (mp) mp->CleanUp();
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

void InstallFwRootHooks() {
    (void)LcDelegate::_SetFwRootFactoryIfNone(&FwRoot::_MakeHandle);
    LcManager::_SetLogRDServiceSource([](bool bEnablePM_) -> std::shared_ptr<ILogRDService> {
        auto s = SvcLogRD::_GetInstance();
        if (s && bEnablePM_) s->_EnablePM();
        return s;
    });
}

}  // namespace trte
