#include "trte/rfw/fwssys/fwcore/logging/logmngr.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <typeinfo>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/compactline.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logitem.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logmngr_detail.hpp"
#include "trte/rfw/fwssys/fwcore/logging/ssdeputylogging.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/logxcp.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"


// The request check of the log manager and where a request ends before
// error-log processing: the one rule of what each kind of request does in
// each state, the check's steps, and the routes of a request that meets the
// manager taken down, a task of an ended life cycle or no proxy information.

namespace trte {

using namespace logmngr_detail;

LogMngr::EReqKind LogMngr::KindOf_(const AddLogArgs& a_) {
    if (a_.logapiOpOption_ != Opt::eSetErrorOnly) return EReqKind::eLine;
    return a_.bSilent_ ? EReqKind::eSilentSet : EReqKind::eTaskSet;
}

LogMngr::EEndAs LogMngr::EndAs_(EReqKind kind_, EReqEnd at_) {
    // Rows: kind; columns: EReqEnd. Print: as the state prints any line (the
    // request's text through vanilla logging, the task's line, the note that
    // it is not made the current error); a task's own set-only request reads
    // so too, as its error cannot be set there. Pending is read for set-only
    // requests only (a line goes on there).
    constexpr EEndAs P = EEndAs::ePrint, R = EEndAs::eReport, N = EEndAs::eNothing;
    constexpr EEndAs kTable[3][6] = {
        //  taken down, ended LC, no proxy, pending, ceasing, error held
        {P, P, P, P, P, P},  // eLine
        {P, P, P, R, P, P},  // eTaskSet: pending reports VFE_00449
        {N, N, N, N, N, N},  // eSilentSet: never a line
    };
    return kTable[static_cast<int>(kind_)][static_cast<int>(at_)];
}
// ---------------------------------------------------------------------------
// Request check

namespace {

// The text of a task's execution phase inside one of its callbacks, else none.
std::optional<std::string> XPhaseText(ETaskXPhaseID ph_) {
    switch (ph_) {
        case ETaskXPhaseID::eRblSetup:
        case ETaskXPhaseID::eXTaskSetup:
            return Txt(EFwTxtID::eLogMngr_XPhase_SetUp);
        case ETaskXPhaseID::eRblRun:
        case ETaskXPhaseID::eXTaskRun:
            return Txt(EFwTxtID::eLogMngr_XPhase_Run);
        case ETaskXPhaseID::eRblTeardown:
        case ETaskXPhaseID::eXTaskTeardown:
            return Txt(EFwTxtID::eLogMngr_XPhase_TearDown);
        case ETaskXPhaseID::eRblProcExtMsg:
        case ETaskXPhaseID::eRblProcExtQueue:
        case ETaskXPhaseID::eXTaskProcExtMsg:
            return Txt(EFwTxtID::eLogMngr_XPhase_ProcExtMsg);
        case ETaskXPhaseID::eRblProcIntMsg:
        case ETaskXPhaseID::eRblProcIntQueue:
        case ETaskXPhaseID::eXTaskProcIntMsg:
            return Txt(EFwTxtID::eLogMngr_XPhase_ProcIntMsg);
        default:
            return std::nullopt;
    }
}

}  // namespace

namespace logmngr_detail {

// The message and system exception a request's item takes: for an unhandled
// framework exception its note (with the phase of the task it left, when it
// left a callback) and the exception itself.
std::pair<std::optional<std::string>, AnyXcp> RequestMessage(const AddLogArgs& a_, const ProxyInfo* curPInfo_) {
    std::optional<std::string> msg = a_.msg_;
    AnyXcp sysOpX = OwnedXcp(a_.sysOpXcp_);
    if (const TavException* ux = a_.unhTavBaseXcp_) {
        const AnyXcp encl = ux->_enclosedXcp();
        msg = FmtTxt(EFwTxtID::eLogMngr_CheckLogRequest_Msg_01,
                     encl.isNone() ? std::string(CommonDefines::_STR_EMPTY) : encl.typeName(), NoneOr(ux->uniqueID()),
                     ux->shortMessage().value_or("None"));
        // The phase of the task the exception left, when it left a callback.
        const std::shared_ptr<TaskInfo> ti = curPInfo_ ? curPInfo_->curTaskInfo() : nullptr;
        if (const auto ph = ti ? XPhaseText(ti->taskXPhase()) : std::nullopt) {
            *msg += FmtTxt(EFwTxtID::eLogMngr_CheckLogRequest_Msg_04, *ph);
        }
        sysOpX = OwnedXcp(ux);
    }
    return {std::move(msg), std::move(sysOpX)};
}

// A request through vanilla logging, whole: the text its item would take
// (an unhandled exception's note, the system exception and its traceback,
// the exception of a print-only request). bForce_: a framework line too in
// release mode, at vanilla logging's levels.
void VanillaPrint(ELogType logType_, const AddLogArgs& a_, bool bForce_) {
    std::optional<std::string> msg;
    if (a_.logapiOpOption_ == Opt::ePrintXcpOnly && a_.msgXcp_ != nullptr) {
        msg = XcpText(*a_.msgXcp_);
    } else {
        msg = RequestMessage(a_, nullptr).first;
        if (a_.unhTavBaseXcp_ == nullptr) msg = vlogapi::SysXcpMsg(std::move(msg), a_.sysOpXcp_, a_.xcpTraceback_);
    }
    vlogapi::VPrint(logType_, std::move(msg), CodeOf(a_.errCode_), bForce_ && !isFwApiLogType(logType_));
}

}  // namespace logmngr_detail


// One request check: the data, the caller's proxy information (cleaned up
// where the request ends in the check) and what the steps settle in turn.
// Members are destroyed in reverse order: the lock is given back before the
// proxy information is let go, as the check's locals were.
struct LogMngr::CheckPass {
    CheckPass(const std::shared_ptr<LogMngrData>& dat_, std::shared_ptr<ProxyInfo> pxy_, Opt opt_, EReqKind kind_)
        : dat(dat_), pxy(std::move(pxy_)), opt(opt_), kind(kind_) {}

    const std::shared_ptr<LogMngrData>& dat;
    std::shared_ptr<ProxyInfo> pxy;
    const Opt opt;
    const EReqKind kind;
    CheckResult res;                  // its lock: the API lock, held for an error group
    std::shared_ptr<TaskInfo> rec;    // the calling task's record, or null
    std::optional<std::int64_t> tid;  // its task UID
    std::shared_ptr<LogItem> item;
    std::shared_ptr<ErrLog> errItem;  // item as an error log, or null

    void CleanUpPxy() const {
        if (pxy) pxy->CleanUp();
    }
    // The item travels on with the proxy information and the lock.
    CheckResult Accept() {
        res.pxy = std::move(pxy);
        res.item = std::move(item);
        return std::move(res);
    }
};

LogMngr::CheckResult LogMngr::Check_(const std::shared_ptr<LogMngrData>& dat_, std::shared_ptr<ProxyInfo> curPInfo_,
                                     ELogType logTGrp_, ELogType logT_, const AddLogArgs& a_, Opt opt_) {
    const bool bCO = isCreateLogOnly(opt_);
    if (!curPInfo_ && !bCO) {
        Report(EFwErrorCode::VFE_00447);
        return {};
    }
    auto [msg, sysOpX] = RequestMessage(a_, curPInfo_.get());
    CheckPass p(dat_, std::move(curPInfo_), opt_, KindOf_(a_));
    if (isError(logTGrp_)) {
        p.res.lock = ApiLock::Take(dat_);
        if (!p.res.lock.held()) {  // the data was released meanwhile
            p.CleanUpPxy();
            (void)TakenDown_(logT_, a_);
            return {};
        }
    }
    if (!CreateCheckedItem_(p, logTGrp_, logT_, a_, msg, sysOpX)) return {};
    if (bCO) return CreateOnlyAnswer_(p);
    // Pending states: only error requests, which hold the lock, meet them.
    if (p.res.lock.held() && EndsAtPendingState_(p)) return {};
    if (EndsWithoutErrorItem_(p)) return {};
    return SettleAgainstCurrentError_(p);
}

std::optional<std::int64_t> LogMngr::CheckedCode_(std::optional<std::int64_t> code_, ELogType logT_, Opt opt_) {
    if (code_) {
        if (LogErrorCode::_IsAnonymousErrorCode(code_)) {
            code_.reset();
        } else if (LogErrorCode::_IsInvalidErrorCode(code_)) {
            (void)_AddLog(ELogType::WNG, {.msg_ = FmtTxt(EFwTxtID::eMisc_Shared_Logging_001, fmt::to_string(*code_))});
        } else if (isFwApiLogType(logT_)) {
            if (!LogErrorCode::_IsValidApiErrorCode(code_) && opt_ == Opt::eStrictEcMatch) {
                (void)_AddLog(ELogType::WNG, {.msg_ = FmtTxt(EFwTxtID::eMisc_Shared_Logging_002, *code_)});
            }
        } else if (!LogErrorCode::_IsValidFwErrorCode(code_)) {
            (void)_AddLog(ELogType::WNG, {.msg_ = FmtTxt(EFwTxtID::eMisc_Shared_Logging_003, *code_)});
        }
    }
    return code_;
}

bool LogMngr::CreateCheckedItem_(CheckPass& pass_, ELogType logTGrp_, ELogType logT_, const AddLogArgs& a_,
                                 const std::optional<std::string>& msg_, const AnyXcp& sysOpX_) {
    const std::optional<std::int64_t> code = CheckedCode_(CodeOf(a_.errCode_), logT_, pass_.opt);

    pass_.rec = pass_.pxy ? pass_.pxy->curTaskInfo() : nullptr;
    pass_.tid = pass_.rec ? pass_.rec->dtaskUID() : std::nullopt;
    const auto& rec = pass_.rec;
    // A thread the run time enclosed on its own is named by its own name, as
    // in its other lines; a task by its task's name.
    std::optional<std::string> tn = rec && !rec->isAutoEnclosed() ? rec->dtaskName()
                                                                 : std::optional<std::string>(GetCurThreadName());

    pass_.item = CreateItem_(pass_.dat, std::move(tn), pass_.tid, logTGrp_, logT_, msg_, code, sysOpX_,
                             a_.xcpTraceback_, rec ? rec->xrNumber() : std::nullopt);
    if (!pass_.item) {
        pass_.CleanUpPxy();
        return false;
    }
    pass_.errItem = std::dynamic_pointer_cast<ErrLog>(pass_.item);
    if (pass_.item->isError() && rec && pass_.errItem) {
        pass_.item->_Adapt({.eTaskExecPhaseID_ = rec->taskXPhase()});
        pass_.errItem->_SetTaskInstance(std::dynamic_pointer_cast<IErrLogTask>(rec->_taskInst()));
    }
    return true;
}

LogMngr::CheckResult LogMngr::CreateOnlyAnswer_(CheckPass& pass_) {
    auto& item = pass_.item;
    if (item->isFatalError() && pass_.errItem) {
        pass_.errItem->_SetErrorImpact(pass_.opt == Opt::eCreateLogOnlyByAbortCmd ? EI::eByAbortCmd
                                                                                  : EI::eByFatalError);
        if (pass_.rec) item->_Adapt({.bCleanupPermitted_ = false});
        (void)pass_.dat->SetFirstFatalLogIfNone(std::dynamic_pointer_cast<FatalLog>(item));
    }
    pass_.CleanUpPxy();
    pass_.res.lock.Release();
    return {.pxy = nullptr, .item = std::move(item), .lock = {}};
}

bool LogMngr::EndsAtPendingState_(CheckPass& pass_) {
    const auto& dat = pass_.dat;
    const auto pending = dat->pendingTaskID();
    if (pending) {
        if (pass_.opt == Opt::eSetErrorOnly) {
            pass_.CleanUpPxy();
            if (EndAs_(pass_.kind, EReqEnd::ePending) == EEndAs::eReport) Report(EFwErrorCode::VFE_00449);
            return true;
        }
        if (pass_.tid != pending) {
            pass_.CleanUpPxy();
            Report(EFwErrorCode::VFE_00450);
            return true;
        }
        if (dat->subSeqXcp()) {
            pass_.CleanUpPxy();
            dat->LMPrint(pass_.item);
            return true;
        }
    } else if (dat->subSeqXcp()) {
        Report(EFwErrorCode::VFE_00451);
        pass_.CleanUpPxy();
        return true;
    }
    return false;
}

bool LogMngr::EndsWithoutErrorItem_(CheckPass& pass_) {
    if (pass_.item->isError() && pass_.errItem) return false;
    pass_.CleanUpPxy();
    if (pass_.opt == Opt::eSetErrorOnly) {
        pass_.res.lock.Release();
        Report(EFwErrorCode::VFE_00452);
    } else {
        pass_.dat->LMPrint(pass_.item);
        pass_.res.lock.Release();
    }
    return true;
}

LogMngr::CheckResult LogMngr::SettleAgainstCurrentError_(CheckPass& pass_) {
    const auto& dat = pass_.dat;
    const auto& rec = pass_.rec;
    const auto& item = pass_.item;
    const auto& errItem = pass_.errItem;
    const auto te = rec ? rec->taskError() : nullptr;
    const auto entry = te ? te->_currentErrorEntry() : nullptr;
    if (!entry) return pass_.Accept();
    const bool bSays = EndAs_(pass_.kind, EReqEnd::eErrorHeld) == EEndAs::ePrint;
    // The item's text becomes the note that it is not accepted.
    auto compose = [&](const std::string& newKind_, const std::string& curKind_) {
        std::string t = FmtTxt(EFwTxtID::eLogMngr_CheckLogRequest_Msg_02, newKind_, curKind_,
                               NoneOr(te->currentErrorUniqueID()));
        t += FmtTxt(EFwTxtID::eLogMngr_CheckLogRequest_Msg_03, NoneOr(item->uniqueID()),
                    item->shortMessage().value_or("None"));
        item->_Adapt({.shortMsg_ = std::move(t)});
    };
    if (entry->isFatalError()) {
        if (item->isFatalError()) {
            errItem->_SetErrorImpact(EI::eNIByExistingFatalError);
            const std::string fatal = Txt(EFwTxtID::eMisc_Fatal);
            compose(fatal, fatal);
        }
        pass_.CleanUpPxy();
        // The item, its text the composed one for a fatal one: a line with the header.
        if (bSays) dat->LMPrint(item, EColorCode::RED);
        return {};
    }
    if (item->isFatalError()) {
        entry->_UpdateErrorImpact(EI::eNIByLogTypePrecedence);
        return pass_.Accept();
    }
    if (rec->isAutoEnclosed()) {
        (void)te->ClearError();
        return pass_.Accept();
    }
    const std::string kind = te->isFatalError() ? Txt(EFwTxtID::eMisc_Fatal) : Txt(EFwTxtID::eMisc_User);
    errItem->_SetErrorImpact(EI::eNIByExistingUserError);
    pass_.CleanUpPxy();
    if (!bSays) return {};
    compose(Txt(EFwTxtID::eMisc_User), kind);
    dat->LMPrint(item, EColorCode::RED);
    return {};
}
AddLogAnswer LogMngr::TakenDown_(ELogType logType_, const AddLogArgs& args_) {
    // A create-only request has no item to make any more.
    if (const auto o = args_.logapiOpOption_; o && isCreateLogOnly(*o)) return {};
    if (EndAs_(KindOf_(args_), EReqEnd::eTakenDown) == EEndAs::ePrint) VanillaPrint(logType_, args_, true);
    return {};
}

AddLogAnswer LogMngr::PrintWithoutProxyInfo_(const std::shared_ptr<LogMngrData>& dat_, ELogType grp_,
                                             ELogType logType_, const AddLogArgs& args_, bool bEncl_) {
    // A task's own request while the delegate answers no proxy
    // information (before the root runs, or once it has ended while other
    // tasks still work through their last steps) is printed here as a
    // task's in cease mode would be: vanilla logging would drop it in
    // release mode. A fatal request still needs the error route.
    if (!bEncl_ && !isFatal(logType_) && RunningTaskMark::Current() != nullptr) {
        ApiLock lock;
        if (!HoldForHistory_(dat_, grp_, lock)) return TakenDown_(logType_, args_);
        if (auto item = CreateItem_(dat_, LineThreadName(), std::nullopt, grp_, logType_, args_.msg_,
                                    CodeOf(args_.errCode_), OwnedXcp(args_.sysOpXcp_), args_.xcpTraceback_,
                                    std::nullopt)) {
            dat_->LMPrint(item);
        }
        return {};
    }
    // An application task's fatal log still fails that task.
    if (AbsCoreTask* task = RunningTaskMark::Current();
        !bEncl_ && task != nullptr && isFatal(logType_) && isFwApiLogType(logType_)) {
        if (auto ans = FailTaskWithoutProxyInfo_(dat_, *task, grp_, logType_, args_)) return std::move(*ans);
    }
    // The pending task ID belongs to the processing that set it.
    VanillaPrint(logType_, args_);
    return {};
}

AddLogAnswer LogMngr::EndedLcTaskLog_(const std::shared_ptr<LogMngrData>& dat_, ELogType grp_, ELogType logType_,
                                      const AddLogArgs& args_, Opt opt_, AbsCoreTask& task_) {
    const bool bCO = isCreateLogOnly(opt_);
    if (!isFatal(logType_) && !bCO) return PrintWithoutProxyInfo_(dat_, grp_, logType_, args_, false);
    auto [msg, sysOpX] = RequestMessage(args_, nullptr);
    const std::string tn = LineThreadName();
    if (!bCO) msg = FmtTxt(EFwTxtID::eLogMngr_EndedLcTask_Msg_02, msg.value_or("None"));
    ApiLock lock;
    if (!bCO && !HoldForHistory_(dat_, grp_, lock)) return TakenDown_(logType_, args_);
    const auto item = CreateItem_(dat_, tn, std::nullopt, grp_, logType_, std::move(msg), CodeOf(args_.errCode_),
                                  sysOpX, args_.xcpTraceback_, std::nullopt);
    auto fl = std::dynamic_pointer_cast<FatalLog>(item);
    AddLogAnswer ans;
    if (!item) return ans;
    if (fl) {
        fl->_SetTaskInstance(task_.weak_from_this().lock());
        fl->_Adapt({.bCleanupPermitted_ = false});
        fl->_SetErrorImpact(opt_ == Opt::eCreateLogOnlyByAbortCmd ? EI::eByAbortCmd : EI::eByFatalError);
    }
    if (bCO) {
        ans.fatalLog = std::move(fl);
        return ans;
    }
    dat_->LMPrint(item);
    lock.Release();
    if (fl && isFwApiLogType(logType_)) ans.xcp = _RPDieXcpOf(fl, true);
    return ans;
}

std::optional<AddLogAnswer> LogMngr::FailTaskWithoutProxyInfo_(const std::shared_ptr<LogMngrData>& dat_,
                                                               AbsCoreTask& task_, ELogType grp_, ELogType logType_,
                                                               const AddLogArgs& args_) {
    const LcTask lt = task_.weak_from_this().lock();
    if (!lt || !_PcIsLcDelegateSet()) return std::nullopt;
    ApiLock lock = ApiLock::Take(dat_);
    if (!lock.held()) return std::nullopt;
    const auto item = std::dynamic_pointer_cast<FatalLog>(
        CreateItem_(dat_, lt->dtaskName().value_or(GetCurThreadName()), lt->dtaskUID(), grp_, logType_, args_.msg_,
                    CodeOf(args_.errCode_), OwnedXcp(args_.sysOpXcp_), args_.xcpTraceback_, std::nullopt));
    if (!item) return std::nullopt;
    item->_SetTaskInstance(lt);
    dat_->DropStaleFirstFatalLog();
    item->_Adapt({.bCleanupPermitted_ = false});
    (void)dat_->SetFirstFatalLogIfNone(item);
    const ELcCompID cid = lt->_GetLcCompID();
    bool bRecorded = false;
    if (_PcHasLcCompAnyFailureState(cid, lt) != true) {
        item->_SetErrorImpact(EI::eByFatalError);
        _PcNotifyLcFailure(cid, item, lt);
        bRecorded = _PcHasLcCompAnyFailureState(cid, lt) == true;
    }
    // Not recorded (the task had its failure already, or the life cycle took
    // none): the line is printed instead, so that it is not lost; under the
    // lock, which keeps the data's clean-up from cleaning the item up first.
    if (!bRecorded) dat_->LMPrint(std::static_pointer_cast<LogItem>(item));
    lock.Release();
    AddLogAnswer ans;
    ans.xcp = _RPDieXcpOf(item, true);
    return ans;
}
}  // namespace trte
