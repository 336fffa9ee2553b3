#include "trte/rfw/fwssys/fwmt/utask/apptask.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <typeinfo>
#include <utility>
#include <variant>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwcallable.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/sendrefusal.hpp"
#include "trte/rfw/fwssys/fwmt/api/xtaskerrorimpl.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trteg/rfwg/gwimpl.hpp"
#include "trteg/rfwg/gwimplac.hpp"

namespace trte {

namespace {

constexpr const char* kClassName = "AppTask";

// The main-task claim. Its token is unique in the process: booked IDs start
// again with each run, so a task of an earlier run never releases the claim
// of a later one.
struct MainClaim {
    HostMutex m;
    std::int64_t token TRTE_GUARDED_BY(m) = 0;  // 0: free
    std::int64_t bookedID TRTE_GUARDED_BY(m) = 0;
    std::int64_t last TRTE_GUARDED_BY(m) = 0;
};
MainClaim& Claim() {
    static auto& c = *new MainClaim();  // never destroyed: tasks may outlast static clean-up
    return c;
}
// The token of a new claim, none while one is held.
std::optional<std::int64_t> TryClaim(std::int64_t bookedID_) {
    auto& c = Claim();
    HostLock lk(c.m);
    if (c.token != 0) return std::nullopt;
    c.token = ++c.last;
    c.bookedID = bookedID_;
    return c.token;
}
// True when token_ held the claim.
bool ReleaseClaim(std::int64_t token_) {
    auto& c = Claim();
    HostLock lk(c.m);
    if (c.token != token_) return false;
    c.token = 0;
    c.bookedID = 0;
    return true;
}

bool ShutDownRunningOrOver() {
    auto rs = fwsubsysshare::HMDivCF();
    return rs && rs->_HMLZAC();
}

// The API task as the share's main task: itself when it is one, else a
// view that asks the agent.
class MainXTaskRef : public IMainXTask {
public:
    MainXTaskRef(std::weak_ptr<IUTAgent> agent_, std::weak_ptr<IXTask> task_)
        : aa_(std::move(agent_)), xt_(std::move(task_)) {}
    bool isAttachedToFW() const override {
        auto a = aa_.lock();
        return a && a->isAttachedToFW();
    }
    std::shared_ptr<IXTask> _xTask() const override { return xt_.lock(); }

private:
    std::weak_ptr<IUTAgent> aa_;
    std::weak_ptr<IXTask> xt_;
};

std::string StripAscii(const std::string& s_) {
    const char* ws = " \t\n\r\v\f";
    const auto b = s_.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    return s_.substr(b, s_.find_last_not_of(ws) - b + 1);
}

bool EndsWithUnderscore(const std::optional<std::string>& s_) {
    return s_ && !s_->empty() && s_->back() == CommonDefines::_CHAR_SIGN_UNDERSCORE[0];
}

enum class ECbState { eAbsent, eDefault, eOverridden };

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

class AppTask::Builder {
public:
    Builder(const std::shared_ptr<IUTAgent>& agent_, const std::shared_ptr<ITaskConfig>& xtCfg_)
        : uta_(agent_), cfg_(xtCfg_) {}

    Built Run() {
        if (!uta_) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00970);
            return {};
        }
        // While no run is up, what the last run (or a refused start) left is
        // no reason to refuse: the task is bound to no life cycle and starts
        // in a later run.
        bRunUp_ = AppTaskEnv::IsRunUp();
        if (bRunUp_) {
            // Refused without a report here: a start of the task names it.
            if (ShutDownRunningOrOver()) return Refused_(EFwTxtID::eLogMsg_AppTask_TID_035);
            const bool bFree = AppTaskEnv::IsLcErrorFree();
            if (ShutDownRunningOrOver()) {
                logapi::XLogErrorEC(EFwErrorCode::UE_00164, Txt(EFwTxtID::eLogMsg_AppTask_TID_028));
                return Refused_(EFwTxtID::eLogMsg_AppTask_TID_035);
            }
            if (!bFree) {
                logapi::XLogErrorEC(EFwErrorCode::UE_00163, Txt(EFwTxtID::eLogMsg_AppTask_TID_027));
                return Refused_(EFwTxtID::eLogMsg_AppTask_TID_036);
            }
            lcm_ = LcMonitorImpl::_GetInstance();
        }
        xf_ = uta_->_xtInst();
        if (!CheckConfig_()) return {};

        // Mirror, compound UID, alias.
        bool bNewMirror = false;
        auto utm = ext_->_utaskMirror();
        // Taken over: the configuration no longer holds the mirror.
        if (utm) ext_->_SetUTaskMirror(nullptr);
        if (!utm) {
            utm = UTaskMirror::Create(uta_, cfg_, ext_->aliasName());
            bNewMirror = utm != nullptr;
        }
        if (utm) {
            utm->_SetMrTaskCompUID({ext_->_bookedTaskID().value_or(0), ext_->_bookedTaskIndex()});
            auto a = utm->mrAliasName();
            if (!a || EndsWithUnderscore(a)) utm->SetMrAliasName(ext_->aliasName());
        }

        // Connection.
        auto conn = utm ? IAppTaskConn::Create(utm, ext_) : nullptr;
        if (!conn || !conn->_isUTConnected()) {
            // What this construction made is cleaned up before the report.
            if (conn) conn->CleanUp();
            if (utm && bNewMirror) utm->CleanUp();
            Fail_();
            logapi::XLogFatalEC(EFwErrorCode::FE_00921, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_002, kClassName));
            return {};
        }

        // The caller's own configuration shows the effective settings.
        auto prf = utm->mrUTaskProfile();
        if (prf && !std::dynamic_pointer_cast<XTaskConfExt>(prf) && !prf->isFrozen()) (void)prf->_AssignProfile(ext_);

        if (ext_->isMainTask()) {
            std::shared_ptr<IMainXTask> mx = std::dynamic_pointer_cast<IMainXTask>(xf_);
            if (!mx) mx = std::make_shared<MainXTaskRef>(uta_, xf_);
            FwSubsysShare::_SetMainXTask(std::move(mx));
        }
        utm->_MrUpdateConn(conn, uta_, cfg_->isSyncTask());
        return {utm, xf_, mainID_, lcm_, std::exchange(heldID_, std::nullopt)};
    }

private:
    static Built Refused_(EFwTxtID why_) {
        Built b;
        b.why = why_;
        return b;
    }

    // The configuration check: extension, booking, then the checks in order.
    bool CheckConfig_() {
        if (!cfg_ || !cfg_->isValid()) {
            std::string tn("NoneType");
            if (cfg_) {
                const ITaskConfig& c = *cfg_;
                tn = FwTypeName(typeid(c));
            }
            logapi::XLogErrorEC(EFwErrorCode::UE_00165, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_003, tn));
            return false;
        }
        ext_ = std::dynamic_pointer_cast<XTaskConfExt>(cfg_);
        if (!ext_) {
            ext_ = std::make_shared<XTaskConfExt>(cfg_);
            bCreated_ = true;
        }
        if (!ext_->isValid()) {
            logapi::XLogErrorEC(EFwErrorCode::UE_00166,
                                FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_004, ext_->ToString().value_or("None")));
            Fail_();
            return false;
        }
        // A task made while no run is up holds its ID until it starts, so
        // that the run it starts in gives the ID to no other task.
        if (bRunUp_)
            ext_->_BookTaskID();
        else
            heldID_ = ext_->_BookHeldTaskID();
        if (!(DefaultAlias_() && CheckD_() && CheckE_() && CheckFIJ_(EUTaskApiID::eProcessInternalMessage) &&
              CheckG_() && CheckH_() && CheckFIJ_(EUTaskApiID::eSetUpXTask) &&
              CheckFIJ_(EUTaskApiID::eTearDownXTask) && CheckK_() && CheckL_())) {
            Fail_();
            return false;
        }
        return true;
    }

    // Undoes what this construction holds: the main-task claim, a held ID, a
    // created extension.
    void Fail_() {
        if (mainID_) {
            (void)ReleaseClaim(*mainID_);
            mainID_.reset();
        }
        if (heldID_) TaskTools::ReleaseAppTaskID(*std::exchange(heldID_, std::nullopt));
        // A mirror the configuration carries refers to it: released here, so
        // that the two do not keep each other.
        if (ext_) ext_->_SetUTaskMirror(nullptr);
        if (ext_ && bCreated_) ext_->_CleanUp();
        ext_.reset();
        xf_.reset();
    }

    bool DefaultAlias_() {
        if (!ext_->isValid()) return false;
        const auto a = ext_->aliasName();
        const std::string idx = std::to_string(ext_->_bookedTaskIndex().value_or(0));
        if (!a) {
            const bool bQueue = ext_->isExternalQueueEnabled() || ext_->isInternalQueueEnabled();
            const bool bRc = ext_->isRcTask();
            const EFwTxtID pid = bQueue ? (bRc ? EFwTxtID::eMisc_TNPrefix_CRCTask : EFwTxtID::eMisc_TNPrefix_CXTask)
                                        : (bRc ? EFwTxtID::eMisc_TNPrefix_RCTask : EFwTxtID::eMisc_TNPrefix_XTask);
            ext_->SetAliasName(Txt(pid) + idx);
        } else if (EndsWithUnderscore(a)) {
            ext_->SetAliasName(*a + idx);
        }
        return ext_->isValid();
    }

    // At most one main task: claimed here in one step by the booked ID.
    bool CheckD_() {
        if (!ext_->isMainTask()) return true;
        mainID_ = TryClaim(ext_->_bookedTaskID().value_or(-1));
        if (!mainID_) {
            logapi::XLogErrorEC(EFwErrorCode::UE_00167, Txt(EFwTxtID::eLogMsg_AppTask_TID_006));
            return false;
        }
        return true;
    }

    bool CheckE_() {
        const auto a = ext_->aliasName();
        if (!a) {
            ext_->SetAliasName(std::string(kClassName));
            return true;
        }
        const std::string s = StripAscii(*a);
        if (s.empty()) {
            ext_->SetAliasName(BaseTools::DeCapialize(std::string(kClassName)));
            logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_008, s));
            return true;
        }
        if (!TaskTools::IsValidAliasName(s)) {
            logapi::XLogErrorEC(EFwErrorCode::UE_00268, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_029, s));
            return false;
        }
        return true;
    }

    ECbState CbState_(EUTaskApiID id_) {
        if (!bCbRead_) {
            if (xf_) {
                mask_ = xf_->_UTaskCallbackMask();
                phase_ = xf_->_UTaskPhaseCallbacks();
            }
            bCbRead_ = true;
        }
        const auto bit = std::uint8_t(1u << unsigned(id_));
        bool bProvided = (mask_.overridden & bit) != 0;
        if (id_ == EUTaskApiID::eRunXTask) bProvided = bProvided || static_cast<bool>(phase_.runXTask);
        if (id_ == EUTaskApiID::eSetUpXTask) bProvided = bProvided || static_cast<bool>(phase_.setUpXTask);
        if (id_ == EUTaskApiID::eTearDownXTask) bProvided = bProvided || static_cast<bool>(phase_.tearDownXTask);
        if (bProvided) return ECbState::eOverridden;
        return (mask_.defaults & bit) != 0 ? ECbState::eDefault : ECbState::eAbsent;
    }

    // An overridden callback the configuration leaves out, named with the
    // task as the other lines name it, its alias beside: the application's
    // warning, shown at the default log levels.
    void NameSkipped_(EFwTxtID txt_, const std::string& fn_) {
        const std::string task = TaskTools::NameWithAlias(
            TaskTools::AppTaskName(ext_->isRcTask(), ext_->_bookedTaskID()), ext_->aliasName());
        logapi::XLogWarning(FmtTxt(txt_, kClassName, fn_, task), true);
    }

    bool CheckFIJ_(EUTaskApiID id_) {
        bool bSwitch = false;
        EFwTxtID skipped = EFwTxtID::eLogMsg_AppTask_TID_010;
        EFwErrorCode ec = EFwErrorCode::UE_00170;
        if (id_ == EUTaskApiID::eProcessInternalMessage) {
            bSwitch = ext_->isInternalQueueEnabled();
        } else if (id_ == EUTaskApiID::eSetUpXTask) {
            bSwitch = ext_->isSetupPhaseEnabled();
            skipped = EFwTxtID::eLogMsg_AppTask_TID_016;
            ec = EFwErrorCode::UE_00174;
        } else {
            bSwitch = ext_->isTeardownPhaseEnabled();
            skipped = EFwTxtID::eLogMsg_AppTask_TID_017;
            ec = EFwErrorCode::UE_00175;
        }
        const std::string fn = functionName(id_);
        const ECbState st = CbState_(id_);
        if (!bSwitch) {
            if (st == ECbState::eOverridden) {
                // The internal queue is no setting of the application's.
                if (id_ == EUTaskApiID::eProcessInternalMessage)
                    logapi::XLogDebug(FmtTxt(skipped, kClassName, fn));
                else
                    NameSkipped_(skipped, fn);
            }
            return true;
        }
        if (st == ECbState::eAbsent) {
            logapi::XLogErrorEC(ec, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_011, kClassName, fn));
            return false;
        }
        return true;
    }

    bool CheckG_() {
        const std::string fn = functionName(EUTaskApiID::eProcessExternalMessage);
        const ECbState st = CbState_(EUTaskApiID::eProcessExternalMessage);
        if (ext_->isExternalQueueEnabled()) {
            if (st == ECbState::eAbsent) {
                logapi::XLogErrorEC(EFwErrorCode::UE_00172, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_011, kClassName, fn));
                return false;
            }
            return true;
        }
        if (st == ECbState::eOverridden) NameSkipped_(EFwTxtID::eLogMsg_AppTask_TID_012, fn);
        if (ext_->isExternalQueueBlocking()) {
            logapi::XLogErrorEC(EFwErrorCode::UE_00171, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_013, kClassName));
            return false;
        }
        return true;
    }

    bool CheckH_() {
        const std::string fn = functionName(EUTaskApiID::eRunXTask);
        const ECbState st = CbState_(EUTaskApiID::eRunXTask);
        const bool bBlocking = ext_->isExternalQueueEnabled() && ext_->isExternalQueueBlocking();
        bool bExpectRun = false;
        if (bBlocking) {
            if (st == ECbState::eOverridden) NameSkipped_(EFwTxtID::eLogMsg_AppTask_TID_022, fn);
        } else {
            if (st != ECbState::eOverridden) {
                // A task of messages only: name the queue settings it needs.
                const bool bMsgOnly = CbState_(EUTaskApiID::eProcessExternalMessage) == ECbState::eOverridden;
                logapi::XLogErrorEC(EFwErrorCode::UE_00173,
                                    FmtTxt(bMsgOnly ? EFwTxtID::eLogMsg_AppTask_TID_032 : EFwTxtID::eLogMsg_AppTask_TID_011,
                                           kClassName, fn));
                return false;
            }
            bExpectRun = true;
        }
        if (ext_->isRunPhaseEnabled() != bExpectRun) {
            // A fatal report: it may throw the log manager's exception; the
            // claim and a created extension are released first.
            Fail_();
            logapi::XLogFatalEC(EFwErrorCode::FE_00922, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_015, kClassName, fn));
            return false;
        }
        return true;
    }

    bool CheckK_() {
        const auto v = ext_->runPhaseFrequencyMS().value_or(0);
        if (v < 0) {
            logapi::XLogErrorEC(EFwErrorCode::UE_00176, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_018, v, kClassName));
            return false;
        }
        return true;
    }

    bool CheckL_() {
        const auto v = ext_->runPhaseMaxProcessingTimeMS().value_or(0);
        if (v <= 0) {
            logapi::XLogErrorEC(EFwErrorCode::UE_00177, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_021, v, kClassName));
            return false;
        }
        return true;
    }

    std::shared_ptr<IUTAgent> uta_;
    std::shared_ptr<ITaskConfig> cfg_;
    std::shared_ptr<IXTask> xf_;
    std::shared_ptr<XTaskConfExt> ext_;
    bool bCreated_ = false;
    std::optional<std::int64_t> mainID_;
    bool bRunUp_ = false;
    std::shared_ptr<LcMonitorImpl> lcm_;   // the monitor of the run the task is made in; null: no run
    std::optional<std::int64_t> heldID_;  // the ID held by a task made while no run is up
    bool bCbRead_ = false;
    UTaskCallbackMask mask_;
    UTaskPhaseCallbacks phase_;
};

AppTask::AppTask(const std::shared_ptr<IUTAgent>& uta_, const std::shared_ptr<ITaskConfig>& xtCfg_)
    : AppTask(Builder(uta_, xtCfg_).Run()) {}

AppTask::AppTask(Built b_)
    : utm_(std::move(b_.utm)),
      xf_(std::move(b_.xf)),
      mainID_(b_.mainID),
      lcm_(b_.lcm),
      why_(utm_ ? std::nullopt : std::optional<EFwTxtID>(b_.why)),
      heldID_(b_.heldID),
      bHolds_(b_.heldID.has_value()) {}

AppTask::~AppTask() { ReleaseHeldID_(); }

void AppTask::ReleaseHeldID_() {
    if (bHolds_.exchange(false)) TaskTools::ReleaseAppTaskID(*heldID_);
}

bool AppTask::IsOfEndedLc_() const {
    // Made while no life cycle was up (no monitor then): not bound to one.
    const std::weak_ptr<LcMonitorImpl> none;
    if (!lcm_.owner_before(none) && !none.owner_before(lcm_)) return false;
    const auto own = lcm_.lock();
    return !own || !own->isValid() || own != LcMonitorImpl::_GetInstance();
}

std::optional<std::int64_t> AppTask::_mainTaskClaim() {
    auto& c = Claim();
    HostLock lk(c.m);
    return c.token == 0 ? std::nullopt : std::optional<std::int64_t>(c.bookedID);
}

void AppTask::_ClsDepInjection(EDepInjCmd dinjCmd_) {
    if (!dinjCmd_.isDeInject()) return;
    auto& c = Claim();
    HostLock lk(c.m);
    c.token = 0;
    c.bookedID = 0;
}

bool AppTask::ReleaseMainClaim_() const { return mainID_ && ReleaseClaim(*mainID_); }

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

std::shared_ptr<IAppTaskConn> AppTask::UtConn_() const {
    if (!IsValid_()) return nullptr;
    // One read of the mirror's connection, checked and answered.
    auto c = utm_->mrUTConn();
    return c && c->_isUTConnected() ? c : nullptr;
}

#define TRTE_APPTASK_STATE(name_, mirror_)                \
    bool AppTask::name_() const {                         \
        if (!IsValid_()) return false;                    \
        if (auto c = UtConn_()) return c->name_();        \
        return mirror_;                                   \
    }
TRTE_APPTASK_STATE(_isStarted, utm_->mrIsStarted())
TRTE_APPTASK_STATE(_isPendingRun, false)
TRTE_APPTASK_STATE(_isRunning, false)
TRTE_APPTASK_STATE(_isDone, utm_->mrIsDone())
TRTE_APPTASK_STATE(_isCanceled, utm_->mrIsCanceled())
TRTE_APPTASK_STATE(_isFailed, utm_->mrIsFailed())
TRTE_APPTASK_STATE(_isStopping, utm_->mrIsStopping())
TRTE_APPTASK_STATE(_isCanceling, utm_->mrIsCanceling())
TRTE_APPTASK_STATE(_isAborting, utm_->mrIsAborting())
#undef TRTE_APPTASK_STATE

std::optional<std::int64_t> AppTask::_taskUID() const {
    return IsValid_() && !IsLetGoUnstarted_() ? utm_->mrUTaskUID() : std::nullopt;
}
std::optional<std::string> AppTask::_taskName() const { return IsValid_() ? utm_->mrUTaskName() : std::nullopt; }
std::optional<std::string> AppTask::_taskAliasName() const {
    return IsValid_() ? utm_->mrAliasName() : std::nullopt;
}
std::optional<tavrinrte::api::CompoundTUID> AppTask::_taskCompUID() const {
    return IsValid_() ? utm_->_mrTaskCompUID() : std::nullopt;
}

std::shared_ptr<ITaskConfig> AppTask::_taskConfig() const {
    if (!IsValid_()) return nullptr;
    if (auto c = UtConn_()) return c->_taskConfig();
    return utm_->mrUTaskProfile();
}

XTaskSendFacts AppTask::_sendFacts() const {
    XTaskSendFacts f;
    if (!IsValid_()) return f;
    // The mirror's UID and connection in one look (IsConnected_ and UtConn_
    // in one), and the connection's answers in one look.
    auto [uid, m] = utm_->mrUIDAndConn();
    f.uid = uid;
    if (!uid && !utm_->mrIsStarted()) {
        f.bNotStarted = true;
        f.name = utm_->mrUTaskName();
        if (const auto cu = utm_->_mrTaskCompUID()) f.drawnUID = cu->id;
    }
    auto s = m ? m->_sendState() : IAppTaskConn::SendState{};
    f.bDetached = !s.bConnected;
    if (s.bConnected) {
        f.bLive = s.bLive;
        f.bExtQueue = s.bExtQueue;
    } else {
        f.bLive = utm_->mrIsStopping() || utm_->mrIsCanceling();
        const auto cfg = utm_->mrUTaskProfile();
        f.bExtQueue = cfg && cfg->isExternalQueueEnabled();
        f.bEnded = utm_->mrIsDone() || utm_->mrIsCanceled() || utm_->mrIsFailed();
    }
    return f;
}

bool AppTask::_isSyncTask() const {
    if (!IsValid_()) return false;
    auto p = utm_->mrUTaskProfile();
    return p && p->isSyncTask();
}

std::shared_ptr<tavrinrte::api::ITaskError> AppTask::_currentError() const {
    if (auto c = UtConn_()) {
        if (auto e = c->_currentError()) return e;
    } else {
        HostLock lk(em_);
        if (startError_) return startError_;
    }
    // A task that failed keeps the error it failed with.
    return IsValid_() ? utm_->mrFailureError() : nullptr;
}

bool AppTask::_isErrorFree() const { return IsValid_() && _currentError() == nullptr; }

bool AppTask::_isFatalErrorFree() const {
    if (!IsValid_()) return false;
    auto e = _currentError();
    return !e || !e->isFatalError();
}

std::int64_t AppTask::_curRunPhaseIterationNo() const {
    auto c = UtConn_();
    return c ? c->_xrNumber() : -1;
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

bool AppTask::_Start(const Value& args_, const Value& kwargs_) {
    auto c = UtConn_();
    // The application's warnings: shown at the default log levels.
    if (!c || IsOfEndedLc_()) {
        const auto name = IsValid_() ? utm_->mrUTaskName() : std::nullopt;
        logapi::XLogWarning(FmtTxt(c ? EFwTxtID::eLogMsg_AppTask_TID_038 : EFwTxtID::eLogMsg_AppTask_TID_033,
                                   name.value_or(std::string(kClassName))),
                            true);
        return false;
    }
    (void)CoreTask::_TakeThreadStartFailure();
    const bool res = c->_StartUTask(args_, kwargs_);
    // Started: the run's counter is past the ID now.
    if (res) ReleaseHeldID_();
    if (!res) bStartRefused_ = true;
    // A start refused because the task's thread could not be created is the
    // task's own error (named with the task and the system's reason).
    const auto tf = res ? std::nullopt : CoreTask::_TakeThreadStartFailure();
    auto err = tf ? HMCTE(XTaskErrorImpl(std::nullopt, false, tf->Message(), toSInt(EFwErrorCode::UE_00274)))
                  : nullptr;
    HostLock lk(em_);
    startError_ = std::move(err);
    return res;
}

std::optional<bool> AppTask::_Stop(bool bCancel_, bool bCleanupDriver_) {
    if (!IsConnected_()) return true;
    auto c = UtConn_();
    return c ? c->_StopUTask(bCancel_, bCleanupDriver_) : false;
}

std::optional<bool> AppTask::_Join(const std::shared_ptr<Timeout>& timeout_) { return _JoinLimit(timeout_); }

namespace {

using JoinClock = std::chrono::steady_clock;

// Where a join given limit_ at start_ must have answered; none without a
// bound (none, 0 ms, an infinite timeout). A limit the join refuses ends it
// at once.
std::optional<JoinClock::time_point> JoinDeadline(const UTJoinLimit& limit_, JoinClock::time_point start_) {
    if (const auto* ms = std::get_if<std::int64_t>(&limit_)) {
        if (*ms == 0) return std::nullopt;
        if (*ms < 0 || *ms > Timeout::TIMEOUT_MAX_MS) return start_;
        return start_ + std::chrono::milliseconds(*ms);
    }
    if (const auto* sec = std::get_if<double>(&limit_)) {
        if (*sec == 0.0) return std::nullopt;
        constexpr double kMaxSec = double(Timeout::TIMEOUT_MAX_MS) / 1000.0;
        if (!std::isfinite(*sec) || *sec < 0.0 || *sec > kMaxSec) return start_;
        return start_ + std::chrono::duration_cast<JoinClock::duration>(std::chrono::duration<double>(*sec));
    }
    if (const auto* t = std::get_if<std::shared_ptr<Timeout>>(&limit_)) {
        if (!*t || !Timeout::IsFiniteTimeout(t->get(), false)) return std::nullopt;
        return start_ + std::chrono::nanoseconds((*t)->toNSec());
    }
    return std::nullopt;
}

// A task's failure is recorded on its own thread after its state changed, and
// the task may let its connection go in between: a join that answers false
// for it waits until the record is in while the task's own life cycle runs,
// at most one shut-down request's wait and never past the join's deadline,
// so that what the joiner does next (a stop) finds the life cycle failed. A
// task of an earlier life cycle has nothing to wait for.
void AwaitFailureRecord(const std::weak_ptr<LcMonitorImpl>& own_, std::optional<JoinClock::time_point> deadline_) {
    auto end = JoinClock::now() + std::chrono::milliseconds(LcMonitorImpl::_GetPerShutdownRequestWaitTimespanMS());
    if (deadline_) end = std::min(end, *deadline_);
    for (;;) {
        const auto mon = LcMonitorImpl::_GetInstance();
        if (!mon || !mon->isValid() || mon != own_.lock() || LcFailure::IsLcNotErrorFree()) return;
        const auto now = JoinClock::now();
        if (now >= end) return;
        const std::uint64_t seen = LcCeaseTLB::_LcChanges().count();
        const auto step = std::min<JoinClock::duration>(end - now, std::chrono::milliseconds(CoreTask::kPollJoinStepMS));
        (void)LcCeaseTLB::_LcChanges().AwaitChange(seen, std::chrono::ceil<std::chrono::milliseconds>(step));
    }
}

}  // namespace

std::optional<bool> AppTask::_JoinLimit(const UTJoinLimit& limit_) {
    const auto deadline = JoinDeadline(limit_, JoinClock::now());
    // A task that failed was not joined: its failure ends the join, with false.
    // A start refused for want of a thread records no failure of the life
    // cycle: nothing to wait for.
    const auto failed = [this, &deadline] {
        if (!_isFailed() && !_isAborting()) return false;
        if (!HasStartError_()) AwaitFailureRecord(lcm_, deadline);
        return true;
    };
    // A task let go with its refused start never ran: there is no end to join.
    if (IsLetGoUnstarted_()) return false;
    if (!IsConnected_()) return !failed();
    auto c = UtConn_();
    bool res = false;
    if (!c) {
    } else if (const auto* t = std::get_if<std::shared_ptr<Timeout>>(&limit_)) {
        res = c->_JoinUTask(*t);
    } else if (std::holds_alternative<std::monostate>(limit_)) {
        res = c->_JoinUTask(nullptr);
    } else {
        res = c->_JoinUTaskLimit(limit_);
    }
    // A task that ended meanwhile has let its connection go: nothing is left to wait for.
    return (res || !IsConnected_()) && !failed();
}

bool AppTask::_SelfCheck() {
    if (!IsValid_()) return false;
    const bool bNOK = isScrNOK(utm_->_mrSelfCheckResult());
    if (!_isAttachedToFW() || !_isStarted()) return !bNOK;
    if (bNOK) return false;
    auto c = UtConn_();
    // Detached meanwhile: the verdict stored so far.
    if (!c) return !isScrNOK(utm_->_mrSelfCheckResult());
    // Stored so that a later OK never replaces a stop or abort.
    return !isScrNOK(utm_->_MrStoreSelfCheckResult(c->_PcSelfCheck()));
}

bool AppTask::HasStartError_() const {
    HostLock lk(em_);
    return startError_ != nullptr;
}

void AppTask::_DetachFromFW() {
    if (!IsValid_()) return;
    bStartRefused_ = false;
    auto cfg = _taskConfig();
    // The share's main task is this task's only while it holds the claim: a
    // task of an ended run leaves the next run's main task registered.
    if (cfg && cfg->isMainTask() && ReleaseMainClaim_()) FwSubsysShare::_SetMainXTask(nullptr);
    if (auto c = UtConn_()) c->_DisconnectUTask(true);
}

std::optional<Value> AppTask::_GetTaskOwnedData(bool bDeser_) const {
    if (!IsValid_()) return std::nullopt;
    return utm_->_MrGetUData(bDeser_);
}

void AppTask::_SetTaskOwnedData(const Value& tskData_, bool bSer_) {
    if (!IsValid_()) return;
    utm_->_MrSetUData(tskData_, bSer_);
}

// ---------------------------------------------------------------------------
// Errors, queues, messages
// ---------------------------------------------------------------------------

bool AppTask::IsCurrentTask_(bool& bNoCurTask_) const {
    const auto cur = AppTaskEnv::GetCurXTask();
    bNoCurTask_ = !cur.has_value();
    return cur && cur->taskUID == _taskUID();
}

namespace {
std::string UidText(const std::optional<std::int64_t>& uid_) {
    return uid_ ? std::to_string(*uid_) : std::string("None");
}
}  // namespace

bool AppTask::IsOwnThread_() const {
    const AbsCoreTask* const run = RunningTaskMark::Current();
    if (run == nullptr || !IsValid_()) return false;
    const auto conn = utm_->mrUTConn();
    return conn && run->_utConn() == conn;
}

std::string AppTask::LineName_() const {
    return TaskTools::NameWithAlias(_taskName().value_or(std::string(kClassName)), _taskAliasName());
}

bool AppTask::_ClearCurrentError() {
    if (!IsValid_()) return false;
    if (!_isAttachedToFW()) return true;
    auto c = UtConn_();
    if (!c) return false;
    bool bNoCur = false;
    if (IsCurrentTask_(bNoCur)) return c->_ClearCurrentError();
    // A thread that is no application task cannot clear it either: refused
    // with a line during a run, as SetError is, and silently on the task's
    // own thread and while no framework runs.
    if (bNoCur && (IsOwnThread_() || !AppTaskEnv::IsRunUp())) return false;
    logapi::LogErrorEC(EFwErrorCode::UE_00004, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_014, LineName_()));
    return false;
}

bool AppTask::_SetTaskError(bool bFatal_, const std::string& errMsg_, std::optional<std::int64_t> errCode_) {
    if (!IsValid_() || !_isAttachedToFW()) return false;
    auto c = UtConn_();
    if (!c) return false;
    bool bNoCur = false;
    if (IsCurrentTask_(bNoCur)) return c->_SetTaskError(bFatal_, errMsg_, errCode_);
    // Its own thread past the stop's first bound, and once the stop let it
    // go: the application's warning, shown at the default log levels also
    // between two runs.
    if (IsOwnThread_()) {
        logapi::XLogWarning(
            FmtTxt(bFatal_ ? EFwTxtID::eLogMsg_AppTask_TID_042 : EFwTxtID::eLogMsg_AppTask_TID_041, LineName_()),
            true);
        return false;
    }
    // No framework runs: no task of it asks, nothing to tell.
    if (bNoCur && !AppTaskEnv::IsRunUp()) return false;
    // Refused with a trace, from another task and from a thread that is no task.
    const bool bStarted = _isStarted();
    const EFwTxtID txt = bStarted ? (bFatal_ ? EFwTxtID::eLogMsg_AppTask_TID_026 : EFwTxtID::eLogMsg_AppTask_TID_025)
                                  : (bFatal_ ? EFwTxtID::eLogMsg_AppTask_TID_040 : EFwTxtID::eLogMsg_AppTask_TID_039);
    logapi::LogErrorEC(EFwErrorCode::UE_00005, FmtTxt(txt, LineName_()));
    return false;
}

std::int64_t AppTask::_TriggerQueueProcessing(bool bExtQueue_) {
    if (fwsubsysshare::WarnOnDisabledSubsysMsg(false, EFwTxtID::eMisc_Shared_Disabled_Subsys_Msg)) return -1;
    if (!IsValid_() || !_isAttachedToFW()) return -1;
    auto c = UtConn_();
    if (!c) return -1;
    const std::string uid = UidText(_taskUID());
    if (bExtQueue_) {
        const std::string qn = Txt(EFwTxtID::eMisc_QueueType_External);
        auto cfg = _taskConfig();
        if (!cfg || !cfg->isExternalQueueEnabled()) {
            logapi::LogErrorEC(EFwErrorCode::UE_00007, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_005, qn, uid, qn));
            return -1;
        }
        cfg = _taskConfig();
        if (cfg && cfg->isExternalQueueBlocking()) {
            logapi::LogErrorEC(EFwErrorCode::UE_00008, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_023, qn, uid, qn));
            return -1;
        }
    } else {
        const std::string qn = Txt(EFwTxtID::eMisc_QueueType_Internal);
        auto cfg = _taskConfig();
        if (!cfg || !cfg->isInternalQueueEnabled()) {
            logapi::LogErrorEC(EFwErrorCode::UE_00006, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_005, qn, uid, qn));
            return -1;
        }
    }
    const auto cur = AppTaskEnv::GetCurXTask();
    if (!cur) return -1;
    if (cur->taskUID != _taskUID()) {
        const std::string qn =
            Txt(bExtQueue_ ? EFwTxtID::eMisc_QueueType_External : EFwTxtID::eMisc_QueueType_Internal);
        logapi::LogErrorEC(EFwErrorCode::UE_00009,
                           FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_024, qn, uid, UidText(cur->taskUID)));
        return -1;
    }
    return c->_TriggerQueueProcessing(bExtQueue_);
}

std::optional<bool> AppTask::_SendXMsg(const IXTaskSender* tx_, const std::shared_ptr<IFwMesg>& xmsg_,
                                       const MsgSendCheck* chk_) {
    if (tx_ == nullptr || !xmsg_) return false;
    const bool bProved = chk_ != nullptr && chk_->proves(xmsg_.get());
    if (!bProved && !xmsg_->isValid()) return false;
    // The send gate's connection of the sender while it is still the running
    // task's: the gate proved the sender attached on this thread (it asked the
    // same agent). Else the sender's checks and the look-up as without it.
    std::optional<std::int64_t> uid;
    IAppTaskConn* c = nullptr;
    MsgSendCheck seen;
    if (bProved && chk_->sndConn != nullptr) {
        uid = tx_->taskUID();
        if (uid) c = AppTaskEnv::GetSendersRunningTaskConn(*uid, *chk_);
        if (c != nullptr) {
            // The look-up saw the gate's task running.
            seen = *chk_;
            seen.sndSeenRunning = chk_->sndTask;
            chk_ = &seen;
        }
    }
    // A refusal of the sender's side names why, unless a layer below did.
    const auto refused = [](EFwTxtID reason_) -> std::optional<bool> {
        SendRefusalNote::Tell(reason_);
        return std::nullopt;
    };
    std::shared_ptr<IAppTaskConn> held;
    if (c == nullptr) {
        if (tx_->isDetachedFromFW()) return refused(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_041);
        uid = tx_->taskUID();
        if (!uid) return refused(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_041);
        held = std::dynamic_pointer_cast<IAppTaskConn>(AppTaskEnv::GetRunningTaskConn(*uid));
        c = held.get();
    }
    if (c == nullptr) return refused(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_042);
    if (c->_SendXMsg(xmsg_, chk_)) return true;
    if (!AppTaskEnv::IsLcErrorFree() || ShutDownRunningOrOver())
        return refused(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_043);
    return false;
}

// ---------------------------------------------------------------------------
// Text form
// ---------------------------------------------------------------------------

std::optional<std::string> AppTask::_ToString(bool bCompact_) const {
    if (!_isAttachedToFW()) {
        const std::string det = Txt(EFwTxtID::eMisc_Detached);
        if (!IsValid_()) return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_013, kClassName, det);
        return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_014, utm_->mrUTaskName().value_or("None"), det,
                      utm_->_mrUTaskXStateAsStr().value_or("None"));
    }
    std::string res = _taskName().value_or("None");
    const auto uid = _taskUID();
    const auto st = utm_->_mrUTaskXStateAsStr();
    if (uid || st) {
        std::string ut = uid ? std::to_string(*uid) : std::string(CommonDefines::_CHAR_SIGN_DASH);
        if (st) ut += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_018, *st);
        res += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, ut);
    }
    if (!bCompact_) {
        auto cfg = _taskConfig();
        res += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_031, cfg ? cfg->ToString().value_or(std::string()) : "None");
    }
    return res;
}

}  // namespace trte
