/*
 * Brings the IPC layer up and down by passing one injection command along a list of entities.
 * _ProcDeputyCmd checks the command and the configuration, walks the entities in order, lets
 * _IsSelected drop those that do not fit the command and target scope, and hands the rest to
 * Process. Process runs the call installed through _SetEntityCall, or else the one in BuiltIn. The
 * first failure stops the walk, and a failed injection is undone in reverse. The installed calls
 * are shared by the whole process: writers take turns under a lock, while Process reads the
 * current table without it.
 */
#include "trte/rfw/fwssys/fwcore/ipc/ssdeputyipc.hpp"

#include <array>
#include <map>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absfwservice.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"
#include "trte/rfw/fwssys/fwmp/hostproc.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxstmngr.hpp"
#include "trte/rfw/fwssys/fwmp/xprocconn.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/msgclustermap.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptask.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"
#include "trteg/rfwg/gwimpl.hpp"

namespace trte {

namespace {

using E = SSDeputyIPC::EEntity;

// The three lists tie an entity to the scope in which _IsSelected lets it act. An entity in none
// of them is selected for every command.
constexpr std::array kPre = {E::eFwApi_ConnAccessLock, E::eFwApiImplShare_AccessLock,
                             E::eLcFailure_LcResultSilentMode};
constexpr std::array kSemi = {E::eLockResourcesGuard_Singleton, E::eTaskManager_Singleton,
                              E::eTaskID_Defines,               E::eExecutionProfile_LcMonitorRunCycle,
                              E::eAutoEnclosedThreadsBag,       E::eStartupThread_Singleton,
                              E::eAbsFwService_DefineFwsTable,  E::eXTaskConn_PRFC,
                              E::eApiXtorHelper_SetUp};
constexpr std::array kFull = {E::eAbsFwService_CleanFwsTable, E::eMessageClusterMap_CleanMap, E::eXProcConn_PMI,
                              E::eApiXtorHelper_SetUp};

template <std::size_t N>
constexpr bool In(const std::array<E, N>& l_, E e_) {
    for (E x : l_)
        if (x == e_) return true;
    return false;
}

using Calls = std::map<E, std::shared_ptr<const SSDeputyIPC::EntityCall>>;

// The table is replaced as a whole and not changed in place, so a reader keeps a consistent map
// while _SetEntityCall puts in a new one.
SharedSlot<const Calls>& Installed() {
    static auto& s = *new SharedSlot<const Calls>();  // never destroyed: tasks may outlast static clean-up
    return s;
}
HostMutex& InstalledLock() {
    static auto& m = *new HostMutex();  // never destroyed: tasks may outlast static clean-up
    return m;
}

// Gives the result of the calls that can fail; those whose result is absent or dropped count as
// success, so they cannot stop the walk.
bool BuiltIn(E e_, EDepInjCmd c_, const SSConfigIPC& cfg_) {
    switch (e_) {
        case E::eLockResourcesGuard_Singleton: {
            // An unset option counts as disabled. The resource base is told either way on
            // injection, but the guard itself is touched only when enabled, and a disabled guard
            // reports success.
            const bool on = cfg_.isLockResourceGuardEnabled().value_or(false);
            if (c_.isInject()) LockResourceBase::_DepInjection(c_, on);
            return on ? LockResGuard::_DepInjection(c_) : true;
        }
        case E::eTaskID_Defines: TaskTools::_DepInjection(c_); return true;
        case E::eExecutionProfile_LcMonitorRunCycle:
            if (c_.isDeInject())
                (void)TaskExecCard::_ClsDepInjection(c_);
            else
                (void)TaskExecCard::_ClsDepInjection(c_, cfg_.lcMonCyclicRunPauseTimespanMS());
            return true;
        case E::eAutoEnclosedThreadsBag: AutoEnclosedThreadsBag::_DepInjection(c_); return true;
        case E::eStartupThread_Singleton:
            if (c_.isDeInject())
                StartupThread::_DepInjection(c_);
            else
                StartupThread::_DepInjection(c_, std::optional<bool>(true));
            return true;
        case E::eTaskManager_Singleton: return TaskMngrImpl::_DepInjection(c_);
        case E::eXTaskConn_PRFC: return SSDeputyIPC::_InjectXTaskConnPRFC(c_);
        case E::eXProcConn_PMI: return SSDeputyIPC::_InjectXProcConnPMI(c_);
        case E::eFwApi_ConnAccessLock: FwGateConnectorAP::_DepInjection(c_); return true;
        case E::eFwApiImplShare_AccessLock: FwSubsysShare::_DepInjection(c_); return true;
        case E::eAbsFwService_CleanFwsTable: (void)AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject); return true;
        case E::eMessageClusterMap_CleanMap: MsgClusterMap::_DepInjection(c_); return true;
        // Emptied first, so the table is built afresh from the services _FwsIDList names under the
        // current configuration.
        case E::eAbsFwService_DefineFwsTable:
            (void)AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
            (void)AbsFwService::_ClsDepInjection(EDepInjCmd::eInject, std::nullopt, SSDeputyIPC::_FwsIDList());
            return true;
        case E::eApiXtorHelper_SetUp: (void)HCAAFH::_DepInjection(c_); return true;
        case E::eLcFailure_LcResultSilentMode: LcFailure::_DepInjection(c_, cfg_.isSilentFwLogLevel()); return true;
        default: return true;  // no built-in call
    }
}

// The command filter comes before the lookup, so an installed call is bound by it just as the
// built-in one is. A command filtered out counts as success.
bool Process(E e_, EDepInjCmd c_, const SSConfigIPC& cfg_) {
    // Only these act on every command; the rest act on one or two commands.
    switch (e_) {
        case E::eAbsFwService_CleanFwsTable:
        case E::eMessageClusterMap_CleanMap:
            if (!c_.isDeInject()) return true;
            break;
        case E::eAbsFwService_DefineFwsTable:
            if (!c_.isInject()) return true;
            break;
        case E::eApiXtorHelper_SetUp:
            if (!c_.isFinalize()) return true;
            break;
        default: break;
    }
    // Holds its own reference to the call, which therefore stays alive while it runs, even if
    // _SetEntityCall replaces or removes it meanwhile.
    std::shared_ptr<const SSDeputyIPC::EntityCall> call;
    if (auto calls = Installed().Get()) {
        auto it = calls->find(e_);
        if (it != calls->end()) call = it->second;
    }
    if (call) return (*call)(c_, cfg_);
    return BuiltIn(e_, c_, cfg_);
}

}  // namespace

void SSDeputyIPC::_SetEntityCall(EEntity eID_, EntityCall call_) {
    // Covers the whole read, copy and set: two writers starting from the same table would
    // otherwise lose one of the changes.
    HostLock lk(InstalledLock());
    auto cur = Installed().Get();
    // An empty call_ removes the entry, which brings the built-in call back for that entity.
    auto next = std::make_shared<Calls>(cur ? *cur : Calls{});
    if (call_)
        (*next)[eID_] = std::make_shared<const EntityCall>(std::move(call_));
    else
        next->erase(eID_);
    Installed().Set(std::move(next));
}

bool SSDeputyIPC::_InjectXTaskConnPRFC(EDepInjCmd dinjCmd_) {
    // Finalisation withdraws the delegate just as de-injection does, so it is handed over only by
    // the remaining commands, such as inject.
    const bool bClear = dinjCmd_.isDeInject() || dinjCmd_.isFinalize();
    AppTask::_ClsDepInjection(dinjCmd_);
    return AppTaskConn::_ClsDepInjection(dinjCmd_, AppTaskConn::AccessKey{},
                                         bClear ? nullptr : &TaskMngrImpl::_GetLcDelegate);
}

bool SSDeputyIPC::_InjectXProcConnPMI(EDepInjCmd dinjCmd_) {
    const XProcConnAccessKey key{};
    if (dinjCmd_.isDeInject()) {
        // A start refused before its finalisation never armed the connection:
        // its step down has nothing of it to disarm.
        const bool bArmed = XProcConn::_IsAvailable();
        // The token manager goes first, and its failure skips the connection through the
        // short-circuit. bArmed was read before either step, so the decision rests on the state at
        // entry.
        if (!FwPxsTokenMgr::_DepInjection(dinjCmd_) || (bArmed && !XProcConn::_ClsDepInjection(dinjCmd_, key)))
            return false;
        // Children let go of (terminated, detached) are not waited for again:
        // those that ended are reaped here, the others by the reaper once they end.
        (void)HostProcess::_ReapDropped();
        return true;
    }
    // Looks the process manager service up in the service table, so that table has to be defined
    // before this runs. The cast gives null when the entry is not an ISvcProcMngr.
    auto pmi = std::dynamic_pointer_cast<ISvcProcMngr>(
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDontCare, EFwsID::eSvcProcMngr));
    if (!FwPxsTokenMgr::_DepInjection(dinjCmd_, fwsubsysshare::IsSubsysMPXcpTrackingDisabled())) return false;
    return XProcConn::_ClsDepInjection(dinjCmd_, key, std::move(pmi));
}

// On injection the target scope is the one being entered; on de-injection it is the one being
// fallen back to. An entity of kSemi is thus injected with eSemiIPC and de-injected with ePreIPC,
// and one of kFull is de-injected with eSemiIPC.
bool SSDeputyIPC::_IsSelected(EEntity e_, EDepInjCmd c_, ELcScope t_) {
    using S = ELcScope;
    if (In(kPre, e_)) {
        if (t_ != S::ePreIPC) return false;
        // Of this group only eFwApiImplShare_AccessLock is de-injected by the walk; the other two
        // are passed over.
        if (c_.isDeInject()) return e_ == E::eFwApiImplShare_AccessLock;
        return c_.isInject();
    }
    if (In(kSemi, e_)) {
        if (c_.isFinalize()) {
            if (t_ == S::eSemiIPC) return e_ == E::eXTaskConn_PRFC || e_ == E::eApiXtorHelper_SetUp;
            return e_ == E::eApiXtorHelper_SetUp;
        }
        if (c_.isInject()) return t_ == S::eSemiIPC;
        if (c_.isDeInject()) return t_ == S::ePreIPC;
        return true;
    }
    if (In(kFull, e_)) {
        if (e_ == E::eXProcConn_PMI && !SSC::_IsSubsysXmpEnabled()) return false;
        if (c_.isFinalize()) return t_ == S::eFullIPC && e_ == E::eXProcConn_PMI;
        // eXProcConn_PMI is held back here and armed by the finalise command instead, after the
        // injection walk for the full scope.
        if (c_.isInject()) return t_ == S::eFullIPC && e_ != E::eXProcConn_PMI;
        if (c_.isDeInject()) return t_ == S::eSemiIPC;
        return true;
    }
    return true;
}

// The main service is always listed; each other one is added only when its subsystem is in use.
// The lookup of eSvcProcMngr in _InjectXProcConnPMI depends on the same switch that selects its
// entity.
std::vector<EFwsID> SSDeputyIPC::_FwsIDList() {
    std::vector<EFwsID> l{EFwsID::eSvcMain};
    if (fwsubsysshare::IsLogRDActiveServiceRequired()) l.push_back(EFwsID::eSvcLogRD);
    if (SSC::_IsSubsysXMsgEnabled()) l.push_back(EFwsID::eSvcDisp);
    if (SSC::_IsSubsysXmpEnabled()) l.push_back(EFwsID::eSvcProcMngr);
    if (SSC::_IsSubsysTmrConfigured()) l.push_back(EFwsID::eFwsTmrMgr);
    return l;
}

bool SSDeputyIPC::_ProcDeputyCmd(ELcScope tgtScope_, EDepInjCmd dinjCmd_, FwSSysConfigBase* subsysCfg_) {
    if (!fwenum::IsMember<EDepInjCmd::Enum>(dinjCmd_.value())) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00057);
        return false;
    }
    // A null pointer and a configuration of another type both end up as null here and are refused.
    auto* cfg = dynamic_cast<SSConfigIPC*>(subsysCfg_);
    if (cfg == nullptr) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00058);
        return false;
    }
    // Accepted without any effect, but only once the command and the configuration have passed the
    // checks above.
    if (dinjCmd_.isReInject()) return true;

    // De-injection ends the tasks first, while the locks they hold can still
    // be released for them.
    std::vector<E> order;
    if (dinjCmd_.isDeInject()) order.push_back(E::eTaskManager_Singleton);
    for (E e : fwenum::Values<E>())
        if (!(dinjCmd_.isDeInject() && e == E::eTaskManager_Singleton)) order.push_back(e);

    bool res = true;
    std::vector<E> done;
    for (E e : order) {
        if (!res) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00954);
            break;
        }
        if (!_IsSelected(e, dinjCmd_, tgtScope_)) continue;
        res = Process(e, dinjCmd_, *cfg);
        // The entity that failed is not recorded, so the undo covers only steps that reported
        // success.
        if (res) done.push_back(e);
    }
    // Only injection is undone. After a failed finalise or de-inject the steps already done stay
    // as they are.
    if (!res && dinjCmd_.isInject()) {
        // Last first, the task manager ahead of everything else.
        std::vector<E> back;
        // Two passes over the same list: done as A, task manager, B gives back as task manager, B,
        // A. Tasks therefore end while the locks they hold can still be released.
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            if (*it == E::eTaskManager_Singleton) back.push_back(*it);
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            if (*it != E::eTaskManager_Singleton) back.push_back(*it);
        // Calls Process directly, because _IsSelected would turn down most of these de-injections
        // for the scope being entered. Results are ignored so that one failure does not keep the
        // rest from being undone. The table entity is swapped since Process passes over its
        // de-injection without acting.
        for (E e : back) {
            // The table defined by this walk is emptied by the clean-up entity.
            const E u = e == E::eAbsFwService_DefineFwsTable ? E::eAbsFwService_CleanFwsTable : e;
            (void)Process(u, EDepInjCmd::eDeInject, *cfg);
        }
    }
    return res;
}

}  // namespace trte
