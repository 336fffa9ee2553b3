/*
 * Creates the defined framework services while the main service is set up, starts them later on
 * request and takes them down with the main service. _SetUpFwsPart fills the table keyed by
 * service ID and then publishes the data mutex through which the other methods read it. _StartFWCs
 * works on a snapshot of that table, so no lock is held while a service starts or stops, and ends
 * by clearing the awaiting flag and waking the waiters. The state queries combine that flag, the
 * table and the services' current running states.
 */
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcmainbase.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <exception>
#include <string>

#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svclogrd.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcprocmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

void Fatal(EFwErrorCode c_) { vlogapi::LogOEC(true, c_); }

constexpr std::int64_t kRunLogAlertNS = 3'000'000'000;

}  // namespace

bool SvcMainBase::IsRefused_() {
    const bool bOk = GetDefinedFwsNum() > 0 && IsDefinedFws(EFwsID::eSvcMain, true);
    if (!bOk) Fatal(EFwErrorCode::VFE_00067);
    return !bOk;
}

FwServiceArgs SvcMainBase::Args_() {
    FwServiceArgs a{
        .rblType_ = ERblType::eFwRootRbl,
        .runLogAlert_ = std::make_shared<TimeAlert>(kRunLogAlertNS),
        .txCard_ = std::make_shared<TaskExecCard>(TaskExecCardArgs{.bLcMonitor_ = true}),
    };
    // Evaluated as the argument of the base constructor, before any member of this class exists,
    // so the refusal travels in the arguments.
    a.bSkip_ = IsRefused_();
    return a;
}

SvcMainBase::SvcMainBase() : AbsFwService(Args_()) {}

SvcMainBase::~SvcMainBase() = default;

std::optional<std::vector<std::string>> SvcMainBase::_GetMCApiMNL() {
    std::vector<std::string> res;
    if (auto b = AbsFwService::_GetMCApiMNL()) res.insert(res.end(), b->begin(), b->end());
    for (auto id : {ERblApiID::ePrepareCeasing, ERblApiID::eRunCeaseIteration, ERblApiID::eProcFwcErrorHandlerCallback,
                    ERblApiID::eOnRunProgressNotification}) {
        res.push_back(functionName(id));
    }
    return res;
}

bool SvcMainBase::_SetUpFwsPart() {
    const RblApiCallbacks cb = _GetApiCallbacks();
    // Tested before anything is created, so this refusal has nothing to roll back.
    if (!cb.prepareCeasing || !cb.runCeaseIteration || !cb.procFwcErrorHandlerCallback ||
        !cb.onRunProgressNotification) {
        Fatal(EFwErrorCode::VFE_00068);
        return false;
    }
    auto md = _GetDataMutex();
    if (!md || !CreateAll_()) {
        DropCreated_();
        Fatal(EFwErrorCode::VFE_00069);
        return false;
    }
    // Published only once the table is complete: until then other threads find no mutex here,
    // which is why CreateAll_ may fill the table without locking.
    HostLock lk(pm_);
    md_ = std::move(md);
    return true;
}

void SvcMainBase::_CreateFws(EFwsID fwSID_) {
    switch (fwSID_) {
        case EFwsID::eSvcLogRD: (void)SvcLogRD::_GetInstance(true); break;
        case EFwsID::eSvcDisp: (void)SvcDispatcher::_GetInstance(true); break;
        case EFwsID::eSvcProcMngr: (void)SvcProcMngr::_GetInstance(true); break;
        // The timer manager lies outside; the fixed subsystem flags never define it.
        default: break;
    }
}

bool SvcMainBase::CreateAll_() {
    // Creating thread, before the data mutex is published: no other reader.
    if (GetDefinedFwsNum() < 2) {
        // The table stays unset here, yet the flag is raised so that the set-up counts as awaited
        // until _StartFWCs clears it.
        bA_ = true;
        return true;
    }
    dc_.emplace();
    bool bAny = false;
    for (EFwsID sid : {EFwsID::eSvcLogRD, EFwsID::eSvcDisp, EFwsID::eSvcProcMngr, EFwsID::eFwsTmrMgr}) {
        if (!IsDefinedFws(sid)) continue;
        _CreateFws(sid);
        auto inst = _GetFwsInstance(sid);
        // _CreateFws returns nothing, so its outcome is judged here. A service failing one of
        // these tests is not in the table and has to be cleaned up on the spot; those added in
        // earlier rounds are left to DropCreated_.
        if (!(inst && IsActiveFws(sid) && AddFws_(sid, inst))) {
            if (inst) inst->CleanUp();
            return false;
        }
        bAny = true;
    }
    if (bAny) bA_ = true;
    return true;
}

bool SvcMainBase::AddFws_(std::optional<EFwsID> fwSID_, const std::shared_ptr<AbsFwService>& fwc_) {
    if (!fwSID_ || !fwenum::IsMember<EFwsID>(fwenum::ToInt(*fwSID_)) || !fwc_) {
        Fatal(EFwErrorCode::VFE_00077);
        return false;
    }
    // dc_ must already hold a table, as CreateAll_ ensures before its loop. The map sorts by this
    // number, so a reverse walk yields the highest ID first.
    const auto key = fwenum::ToInt(*fwSID_);
    if (dc_->count(key) != 0) {
        Fatal(EFwErrorCode::VFE_00078);
        return false;
    }
    dc_->emplace(key, fwc_);
    return true;
}

void SvcMainBase::DropCreated_() {
    if (!dc_) return;
    Table_ t = std::move(*dc_);
    dc_.reset();
    for (auto it = t.rbegin(); it != t.rend(); ++it) it->second->CleanUp();
}

// Copies the shared handles under the data mutex, so callers can start, stop or query the services
// after it is released. The list is empty when the lock is not obtained or there is no table.
std::vector<std::shared_ptr<AbsFwService>> SvcMainBase::Descending_() const {
    std::shared_ptr<Mutex> md;
    {
        HostLock lk(pm_);
        md = md_;
    }
    std::vector<std::shared_ptr<AbsFwService>> res;
    FwsLock l(md);
    if (!l.ok() || !dc_) return res;
    for (auto it = dc_->rbegin(); it != dc_->rend(); ++it) res.push_back(it->second);
    return res;
}

std::vector<EFwsID> SvcMainBase::_createdFws() const {
    std::vector<EFwsID> res;
    for (const auto& s : Descending_()) {
        // Inserting at the front turns the descending list round: IDs 5, 3, 2 come out as 2, 3, 5.
        if (auto sid = s->_fwSID()) res.insert(res.begin(), *sid);
    }
    return res;
}

bool SvcMainBase::_StartFWCs() {
    std::shared_ptr<Mutex> md;
    {
        HostLock lk(pm_);
        md = md_;
    }
    // Both returns pass through here. The flag falls before the waiters are woken, so a woken
    // thread that asks no longer sees the set-up as awaited.
    auto finish = [this, &md](bool res_) {
        {
            FwsLock l(md);
            if (l.ok()) bA_ = false;
        }
        CustomSetupEnded_();
        return res_;
    };
    if (GetDefinedFwsNum() < 2) return finish(true);
    // No lock is held while services start or stop.
    const auto svcs = Descending_();
    // Starting from false makes an empty snapshot, as after a clean-up, count as a failed start.
    bool res = false;
    for (const auto& s : svcs) {
        try {
            res = s->Start();
        } catch (abi::__forced_unwind&) {
            // Thread cancellation unwinds the stack with this exception, and it must be passed on
            // rather than swallowed.
            throw;
        } catch (const std::exception&) {
            // Dropped: the result stays what it was before this service.
        }
        if (!res) {
            // A service whose thread could not be created fails the start
            // with that reason: the report and the set-up failure name the
            // thread, recorded before the end of the set-up is signalled.
            if (const auto tf = TaskTools::_PeekThreadCreateFailure()) {
                const std::string why = FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_082, tf->threadName, tf->reason);
                vlogapi::LogOEC(true, EFwErrorCode::VFE_00075, why);
                LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_081, why);
                bThreadRefused_.store(true, std::memory_order_release);
            } else {
                Fatal(EFwErrorCode::VFE_00075);
            }
            break;
        }
        res = s->isRunning();
        if (!res) {
            Fatal(EFwErrorCode::VFE_00076);
            break;
        }
    }
    if (!res) {
        // If the second of three services fails, the first is stopped again and the third, not
        // reached, is passed over unless it runs.
        for (const auto& s : svcs) {
            if (s->isRunning()) s->Stop();
        }
    }
    return finish(res);
}

bool SvcMainBase::_isThreadRefused() const { return bThreadRefused_.load(std::memory_order_acquire); }

std::uint64_t SvcMainBase::_customSetupEnds() const { return ends_.count(); }

// Read the count first, then check the state, then wait: an end that falls between those steps has
// already changed the count, so the wait returns at once. A negative ms_ is treated as 0.
bool SvcMainBase::_AwaitCustomSetupEnd(std::uint64_t seen_, std::int64_t ms_) const {
    return ends_.AwaitChange(seen_, std::chrono::milliseconds(std::max<std::int64_t>(ms_, 0)));
}

bool SvcMainBase::_isAwaitingCustomSetup() const {
    if (_isInvalid()) return false;
    std::shared_ptr<Mutex> md;
    {
        HostLock lk(pm_);
        md = md_;
    }
    FwsLock l(md);
    return l.ok() && bA_.value_or(false);
}

bool SvcMainBase::_isCustomSetupDone() const {
    if (_isInvalid()) return true;
    std::shared_ptr<Mutex> md;
    {
        HostLock lk(pm_);
        md = md_;
    }
    {
        FwsLock l(md);
        if (!l.ok() || !bA_) return true;
        if (*bA_) return false;
        if (!dc_) return true;
    }
    // The running states are read outside the data mutex.
    for (const auto& s : Descending_()) {
        // The answer follows the present state, so a service that stops after a good start turns
        // done back into false.
        if (!s->isRunning()) return false;
    }
    return true;
}

bool SvcMainBase::_isCustomSetupFailed() const {
    if (_isInvalid()) return false;
    {
        std::shared_ptr<Mutex> md;
        {
            HostLock lk(pm_);
            md = md_;
        }
        FwsLock l(md);
        if (!l.ok() || !bA_) return false;
    }
    // The lock is taken anew by each query, so a clean-up may slip in between; the set-up then
    // reads as done, and this method still answers false.
    if (_isAwaitingCustomSetup()) return false;
    return !_isCustomSetupDone();
}

void SvcMainBase::_CleanUp() {
    // Taken first, because the table is gone by the time the services are cleaned up at the end.
    const auto created = Descending_();
    {
        std::shared_ptr<Mutex> md;
        {
            HostLock lk(pm_);
            md.swap(md_);
        }
        FwsLock l(md);
        dc_.reset();
        bA_.reset();
    }
    // Wakes threads still waiting for a start that will no longer come.
    CustomSetupEnded_();
    AbsFwService::_CleanUp();
    // The services this main service created end with it, highest ID first.
    for (const auto& s : created) s->CleanUp();
}

}  // namespace trte
