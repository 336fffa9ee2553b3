#include "trte/rfw/fwssys/fwctrl/fwapibase.hpp"

#include <condition_variable>
#include <mutex>
#include <random>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrdagt.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"
#include "trte/rfw/fwssys/fwmp/api/xmptoolsimpl.hpp"
#include "trte/rfw/fwssys/fwmp/hostproc.hpp"
#include "trte/rfw/fwssys/fwmt/utask/utaskviews.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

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

// Whether a run is up, as the run gate below tells.
bool IsRunUp_();

// What the application tasks ask of the framework goes through the access point.
AppTaskEnv AppTaskEnv_() {
    AppTaskEnv e;
    e.isLcErrorFree = &FwGateConnectorAP::_APIsLcErrorFree;
    e.curXTask = []() -> std::optional<AppTaskEnv::CurXTask> {
        const auto x = FwGateConnectorAP::_APGetCurXTask();
        if (!x) return std::nullopt;
        return AppTaskEnv::CurXTask{x->taskUID()};
    };
    e.isRunUp = &IsRunUp_;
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

// Starts and joins in progress: starts run one at a time, none is let in
// while a run is up (from the start that made it until the last join to leave
// after its end, the join's clean-up included), and the end of a run is
// tidied up only by the last join to leave, while no start is under way and
// none began since that join was entered.
class RunGate {
public:
    class Start {
    public:
        // Waits until no other start is under way. No bound of its own: a
        // start ends within the bounds of its start-up. Not admitted while a
        // run is up: such a start holds nothing.
        explicit Start(RunGate& g_) : g(g_) {
            {
                HostLock lk(g.m);
                lk.Wait(g.startDone, [this]() TRTE_REQUIRES(g.m) { return g.starts == 0; });
                bAdmitted = !g.RunUp_();
                if (bAdmitted) {
                    ++g.starts;
                    ++g.begun;
                    return;
                }
            }
            // Passed on: the wake-up this start may have taken is another's.
            g.startDone.notify_one();
        }
        ~Start() {
            if (!bAdmitted) return;
            {
                HostLock lk(g.m);
                --g.starts;
                g.bLastMade = Held_();
                if (g.bLastMade) g.bRun = true;
            }
            g.startDone.notify_one();
        }
        Start(const Start&) = delete;
        Start& operator=(const Start&) = delete;

        [[nodiscard]] bool admitted() const { return bAdmitted; }

        // undo_ runs under the gate's lock; it takes only the locks of what
        // it puts back.
        template <class F>
        void Refused(F undo_) {
            HostLock lk(g.m);
            undo_();
        }

    private:
        RunGate& g;
        bool bAdmitted = false;
    };

    class Join {
    public:
        explicit Join(RunGate& g_) : g(g_) {
            HostLock lk(g.m);
            ++g.joins;
            begun = g.begun;
            bAfterARun = g.bLastMade;
        }
        ~Join() {
            if (bLeft) return;
            HostLock lk(g.m);
            --g.joins;
        }
        Join(const Join&) = delete;
        Join& operator=(const Join&) = delete;

        // Whether the last start admitted before this join was entered made
        // a run: a join after a refused start finds no run to join, whatever
        // ran before it.
        [[nodiscard]] bool afterARun() const { return bAfterARun; }

        // tidy_ runs under the gate's lock when this join is the last to
        // leave; it takes only the locks of what it cleans up.
        template <class F>
        void Leave(F tidy_) {
            HostLock lk(g.m);
            --g.joins;
            bLeft = true;
            if (g.joins == 0 && !Held_()) g.bRun = false;
            if (g.joins == 0 && g.starts == 0 && g.begun == begun) tidy_();
        }

    private:
        RunGate& g;
        std::uint64_t begun = 0;  // starts begun when this join was entered
        bool bAfterARun = false;
        bool bLeft = false;
    };

    // Whether a run is up (see RunUp_); while a start is under way, once it
    // has published its run: before that, what is there (the manager being
    // set up, or what the run before it left) is no run. Any thread that
    // holds none of the locks the gate's holders take.
    bool IsRunUp() {
        HostLock lk(m);
        if (starts > 0) return FwGateConnectorAP::_APIsFwGateConnected();
        return RunUp_();
    }

private:
    // The life-cycle manager or its connector is still there.
    static bool Held_() { return LcManager::_GetInstance() != nullptr || FwGateConnectorAP::_APIsFwGateConnected(); }
    // A run made by a start and not yet ended: one that is still held, or one
    // whose end a join still works on. Without a join, one no longer held has
    // ended.
    bool RunUp_() TRTE_REQUIRES(m) {
        if (Held_()) return true;
        if (joins == 0) bRun = false;
        return bRun;
    }

    HostMutex m;
    std::condition_variable startDone;  // a start ended; wakes one waiting start
    int starts TRTE_GUARDED_BY(m) = 0;  // 0 or 1
    int joins TRTE_GUARDED_BY(m) = 0;
    std::uint64_t begun TRTE_GUARDED_BY(m) = 0;  // starts admitted
    bool bLastMade TRTE_GUARDED_BY(m) = false;   // the last start admitted made a run
    bool bRun TRTE_GUARDED_BY(m) = false;        // a start made a run that the last join has not left yet
};

RunGate& Gate_() {
    static auto& g = *new RunGate();  // never destroyed: tasks may outlast static clean-up
    return g;
}

bool IsRunUp_() { return Gate_().IsRunUp(); }

}  // namespace

bool FwApiBase::FwApiStartTavFW(const std::vector<std::string>& startOptions_) {
    // A spawned child that never entered its target ends here, unstarted.
    HostProcess::_EndIfSpawnedNotEntered(Txt(EFwTxtID::eLogMsg_XProcConn_TID_030));
    // A run not yet joined keeps its manager: refused before the start-up
    // policy, whose making would hold the run's log lines back for good.
    const auto refused = [] {
        // Once the run's shut-down has begun, its log manager may be going
        // and lose the line: vanilla logging prints it then.
        std::string txt = Txt(EFwTxtID::eLogMsg_FwApiBase_TID_018);
        if (const auto rs = FwSubsysShare::_HMDivCE(); rs && rs->_HMLZAC())
            vlogapi::XLogWarning(std::move(txt), true);
        else
            logapi::XLogWarning(std::move(txt), true);
        return false;
    };
    // A start asked from within a start, or from a task of a run, is refused
    // at once instead of waiting for the start under way.
    thread_local bool tInStart = false;
    if (tInStart || (RunningTaskMark::Current() != nullptr && LcManager::_GetInstance() != nullptr))
        return refused();
    RunGate::Start pass(Gate_());
    if (!pass.admitted()) return refused();
    struct InStart {
        bool& b;
        explicit InStart(bool& b_) : b(b_) { b = true; }
        ~InStart() { b = false; }
        InStart(const InStart&) = delete;
        InStart& operator=(const InStart&) = delete;
    } inStart(tInStart);
    InstallQueries_();
    const auto cfg = FwRuntimeConfig::_GetInstance(true);
    const auto pol = LcManager::_CreateStartupPolicy(StartPass_());
    const bool bStarted = pol && LcManager::_CreateLcMngr(pol, startOptions_).has_value();
    if (!bStarted) {
        pass.Refused([&cfg] {
            // Left open for a correction and a new start, unless a run is left
            // that the configuration still serves.
            if (LcManager::_GetInstance() == nullptr && !FwGateConnectorAP::_APIsFwGateConnected()) cfg->_Unfreeze();
        });
    }
    return bStarted;
}

bool FwApiBase::FwApiStopTavFW() { return FwGateConnectorAP::_APStopFW(); }

bool FwApiBase::FwApiJoinTavFW() {
    RunGate::Join pass(Gate_());
    bool bNoRun = false;
    const bool res = FwGateConnectorAP::_APJoinFW(&bNoRun);
    pass.Leave([] {
        // Left by the run that has ended (or by a start that failed): the next
        // run starts from a fresh configuration and a fresh delivery agent,
        // which closes the run's log file and its TCP peer.
        if (LcManager::_GetInstance() != nullptr || FwGateConnectorAP::_APIsFwGateConnected()) return;
        auto cfg = FwRuntimeConfig::_GetInstance();
        if (!cfg->_isFrozen()) return;
        // The log file is closed now, whoever still holds its logger (the
        // ended run's file sink).
        if (const auto fc = cfg->_rdFileSinkConfig(); fc && fc->pyLogger()) fc->pyLogger()->Close();
        cfg->CleanUp();
        LogRDAgt::_GetInstance()->_CleanUp();
    });
    // A join that found no run (another join ended it, or none was made)
    // says so; no log manager may be there: vanilla logging prints it.
    if (bNoRun) {
        vlogapi::XLogErrorEC(EFwErrorCode::UE_00209, Txt(pass.afterARun() ? EFwTxtID::eLogMsg_LcManager_TID_037
                                                                         : EFwTxtID::eLogMsg_FwApiBase_TID_019));
    }
    return res;
}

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
