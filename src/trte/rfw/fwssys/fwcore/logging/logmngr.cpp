/*
 * Turns log requests into printed lines, counted log items and, for errors, task failures. A
 * request enters through an _AddLog overload; AddLog_ filters it by level, lets compact non-error
 * lines finish without the error machinery, and sends the rest through Check_ and, for an error
 * that still has to be settled, ProcessAcceptedError_. Requests share the data object d_, and the
 * atomic dp_ tells whether it may be used: Init_ publishes it, DoCleanUp_ withdraws it, and later
 * requests take the TakenDown_ way. The manager becomes the singleton after a trial log has gone
 * through. At shutdown the summary has to be printed before the data is withdrawn.
 */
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


namespace trte {

using namespace logmngr_detail;

namespace logmngr_detail {

// Goes through vanilla logging, not the manager, so it also works while the manager is being built
// and after it has been taken down.
void Report(EFwErrorCode code_) { vlogapi::LogOEC(true, code_); }

// The code of a request as a signed integer, or none.
std::optional<std::int64_t> CodeOf(const LogErrCode& ec_) {
    // A request that holds neither alternative yields none, which stays distinct from a code of 0.
    if (const auto* fe = std::get_if<EFwErrorCode>(&ec_)) return toSInt(*fe);
    if (const auto* ie = std::get_if<std::int64_t>(&ec_)) return *ie;
    return std::nullopt;
}

// The name the calling thread's line gives it: the thread's, or for a task
// of an ended life cycle, whose name alone may be that of a task of the
// running one, the task's named as one of an ended life cycle.
std::string LineThreadName() {
    if (const AbsCoreTask* t = taskmngr::EndedLcTaskOfThread())
        return FmtTxt(EFwTxtID::eLogMngr_EndedLcTask_Msg_01, t->dtaskName().value_or(GetCurThreadName()));
    return GetCurThreadName();
}

// A borrowed exception as an owned one: a framework exception is copied, an
// exception being handled is taken as it is, any other one by its text.
AnyXcp OwnedXcp(const std::exception* x_) {
    // A null pointer gives an empty AnyXcp, so callers may pass an optional exception on
    // unchecked.
    if (x_ == nullptr) return {};
    if (const auto* tx = dynamic_cast<const TavException*>(x_)) {
        // A clone that comes back empty does not end the search; the ways below are tried next.
        if (auto cl = tx->Clone()) return AnyXcp(std::move(cl));
    }
    // Rethrowing gives access to the object behind the exception pointer. Equal addresses prove
    // that x_ is the exception being handled, so its real type is kept; when x_ is another object,
    // say one built inside a handler, the addresses differ and the text fallback applies.
    if (const auto cur = std::current_exception()) {
        try {
            std::rethrow_exception(cur);
        } catch (const std::exception& e_) {
            if (&e_ == x_) return AnyXcp(cur);
        } catch (abi::__forced_unwind&) {
            // Thread cancellation unwinds through this exception type, and the runtime aborts the
            // process if a handler swallows it. It therefore needs its own clause ahead of the
            // catch-all.
            throw;
        } catch (...) {
        }
    }
    // The original type is lost here: the result is a std::runtime_error that carries the what()
    // text.
    return AnyXcp(std::make_exception_ptr(std::runtime_error(x_->what())));
}

// Prefers the framework's own text and falls back to what() when the exception is no framework one
// or ToString answers none.
std::string XcpText(const std::exception& x_) {
    if (const auto* tx = dynamic_cast<const TavException*>(&x_)) {
        if (auto s = tx->ToString()) return *s;
    }
    return x_.what();
}

std::string NoneOr(const std::optional<std::int64_t>& v_) { return v_ ? fmt::to_string(*v_) : std::string("None"); }

}  // namespace logmngr_detail

namespace {

std::string LevelName(const std::optional<ELogLevel>& l_) { return l_ ? compactName(*l_) : std::string("None"); }

// Gives an empty text when there is no time span or the span has no parts, so the result can go
// straight into a format call.
std::string TimePartsText(const std::shared_ptr<TimeDelta>& td_) {
    const auto tp = td_ ? td_->timeParts() : nullptr;
    return tp ? tp->ToString() : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and clean-up

namespace {

// Fatal lines vanilla logging has printed so far.
std::int64_t VFatalLines() {
    // No vanilla logger counts as zero fatal lines.
    const auto v = VLoggingImpl::_GetInstance(false);
    if (!v) return 0;
    const auto c = v->_counter();
    const auto it = c.find(absValue(ELogType::FTL));
    return it == c.end() ? 0 : it->second;
}

}  // namespace

// Leaves all set-up to Init_, which needs an object already owned by a shared pointer because it
// locks self_ to publish the manager.
LogMngr::LogMngr(Key) {}

LogMngr::~LogMngr() = default;

// An existing manager wins and the arguments are then ignored. Otherwise the singleton is read
// again after construction instead of returning the new object: Init_ publishes a manager as its
// last step, so a failed construction does not reach the caller.
std::shared_ptr<AbsLogMngr> LogMngr::_GetInstance(const std::shared_ptr<ILcDelegate>& lcpxy_,
                                                  std::shared_ptr<const IFwStartConfig> startupCfg_) {
    if (auto cur = AbsLogMngr::GetInstance()) return cur;
    auto lm = _Construct(lcpxy_, std::move(startupCfg_));
    if (!lm->isValid()) lm->DoCleanUp_(true);
    return AbsLogMngr::GetInstance();
}

std::shared_ptr<LogMngr> LogMngr::_Construct(const std::shared_ptr<ILcDelegate>& lcpxy_,
                                             std::shared_ptr<const IFwStartConfig> startupCfg_) {
    auto lm = std::make_shared<LogMngr>(Key{});
    // Has to precede Init_, which locks this weak reference to set the singleton.
    lm->self_ = lm;
    lm->Init_(lcpxy_, startupCfg_);
    return lm;
}

void LogMngr::Init_(const std::shared_ptr<ILcDelegate>& lcpxy_,
                    const std::shared_ptr<const IFwStartConfig>& cfg_) {
    if (AbsLogMngr::GetInstance()) {
        Report(EFwErrorCode::VFE_00437);
        return;
    }
    // Refusals up to here have changed nothing and simply return; once dp_ is stored below, each
    // failure has to go through DoCleanUp_.
    if (!lcpxy_ || lcpxy_->_PxyHasLcAnyFailureState() == true || !cfg_ || !cfg_->_isValid()) {
        Report(EFwErrorCode::VFE_00438);
        return;
    }
    auto d = LogMngrData::Create(cfg_.get());
    // Baseline for the summary: fatal lines vanilla logging printed before this run are subtracted
    // there.
    vFatal0_.store(VFatalLines());
    logsinkdrops::Reset();  // the sinks' drops of this run, whichever sinks it has
    // d_ must be set before the release store to dp_. A thread that reads a non-null dp_ with
    // acquire then also sees d_ complete. DoCleanUp_ clears dp_ but leaves d_ alone, so a request
    // already under way keeps valid memory.
    d_ = d;
    dp_.store(d.get(), std::memory_order_release);
    if (!d->isValid()) {
        DoCleanUp_(true);
        return;
    }
    _PcSetLcDelegate(lcpxy_);
    if (!_RPSetUp(d)) {
        DoCleanUp_(true);
        return;
    }
    bool bFailed = false;
    // Trial request through the whole pipeline, made before the singleton is set, so a manager
    // that throws on its first log is not handed out. The answer itself does not matter, just
    // whether an exception comes out.
    try {
        const std::string msg = FmtTxt(EFwTxtID::eLogMngr_AddLog_FmtStr_02, ToString());
        (void)_AddLog(ELogType::DBG, {.msg_ = msg});
    } catch (const VSystemExit&) {
        bFailed = true;
    } catch (const std::exception&) {
        bFailed = true;
    }
    if (bFailed) {
        DoCleanUp_(true);
        Report(EFwErrorCode::VFE_00440);
        return;
    }
    // The logging deputy ends the log manager through its class-level injection.
    static std::once_flag once;
    // One registration per process is enough: the injected function is static and looks up the
    // current singleton each time it is called, so it serves later managers too.
    std::call_once(once, [] { SSDeputyLogging::_SetLogMngrInjection(&LogMngr::_ClsDepInjection); });
    _SetSingleton(self_.lock());
    // _CleanUp looks for this entry to decide whether it can show the run's time span.
    if (const auto kpi = KpiLogBook::_GetStartupKPI()) (void)kpi->AddKPI(ELcKpiID::eLogapiCreate);
}

// The exchange lets a single caller through, so repeated or concurrent clean-ups do nothing. It
// also comes first, so new requests see the manager as taken down while the rest is dismantled.
// The raw pointer stays valid because d_ still owns the data. With bSkipVLogCleanup_ true, as on a
// failed construction, the vanilla log history is kept.
void LogMngr::DoCleanUp_(bool bSkipVLogCleanup_) {
    LogMngrData* const d = dp_.exchange(nullptr, std::memory_order_acq_rel);
    if (d == nullptr) return;
    _ResetSingleton(this);
    _PcSetLcDelegate(nullptr, true);
    d->CleanUp();
    if (!bSkipVLogCleanup_) vlogapi::ClearLogHistory();
}

void LogMngr::_CleanUp() {
    // The shutdown line and the summary come before DoCleanUp_, since _PrintSummary returns at
    // once when _data() answers null. Without a startup KPI book both are left out, but the
    // clean-up still runs.
    if (const auto kpi = KpiLogBook::_GetStartupKPI()) {
        (void)kpi->AddKPI(ELcKpiID::eLogapiDestroy);
        // A construction that never recorded its KPI has no span to show.
        const auto td = kpi->IsAddedKPI(ELcKpiID::eLogapiCreate)
                            ? kpi->GetKpiTimeDelta(ELcKpiID::eLogapiCreate, ELcKpiID::eLogapiDestroy)
                            : nullptr;
        // The text is built before the time span is cleaned up below, because it reads the span's
        // parts.
        const std::string txt = td ? FmtTxt(EFwTxtID::eLogMngr_Shutdown_Finished, TimePartsText(td))
                                   : Txt(EFwTxtID::eLogMngr_Shutdown_Finished_NoSpan);
        if (td) td->CleanUp();
        vlogapi::LogKPI(txt, true);
        _PrintSummary(true);
    }
    DoCleanUp_(false);
    FwErrhandRP::_CleanUp();
}

// Any command ends the manager. The cast leaves a singleton of another AbsLogMngr type, or none,
// untouched.
void LogMngr::_ClsDepInjection(EDepInjCmd /*dinjCmd_*/) {
    if (auto lm = std::dynamic_pointer_cast<LogMngr>(AbsLogMngr::GetInstance())) lm->CleanUp();
}

// The vanilla history is cleared even when the manager's data has already been withdrawn.
void LogMngr::_ClearLogHistory() {
    vlogapi::ClearLogHistory();
    if (auto d = _data()) d->_ClearLogHistory();
}

// Answers null once the data is withdrawn, although d_ still holds it. The returned copy keeps the
// data alive for the caller, so callers test this one result and do not read it twice.
std::shared_ptr<LogMngrData> LogMngr::_data() const {
    return dp_.load(std::memory_order_acquire) != nullptr ? d_ : nullptr;
}

// Withdrawn data and an unset mode both count as not enabled.
bool LogMngr::_isReleaseModeEnabled() const {
    const auto d = _data();
    return d && d->isReleaseModeEnabled().value_or(false);
}

std::optional<ELogLevel> LogMngr::_logLevel() const {
    const auto d = _data();
    return d ? d->logLevel() : std::nullopt;
}

std::optional<ELogLevel> LogMngr::_userLogLevel() const {
    const auto d = _data();
    return d ? d->userLogLevel() : std::nullopt;
}

std::optional<std::string> LogMngr::_ToString() const {
    if (!_data()) return std::string(CommonDefines::_STR_EMPTY);
    return FmtTxt(EFwTxtID::eLogMngr_ToString_01, "LogMngr", LevelName(_logLevel()), LevelName(_userLogLevel()));
}

// ---------------------------------------------------------------------------
// Item creation

std::shared_ptr<LogItem> LogMngr::CreateItem_(const std::shared_ptr<LogMngrData>& dat_, std::optional<std::string> tn_,
                                              std::optional<std::int64_t> tid_, ELogType logTGrpID_, ELogType logT_,
                                              std::optional<std::string> shMsg_, std::optional<std::int64_t> errc_,
                                              const AnyXcp& sysOpX_, std::optional<std::string> xcpTB_,
                                              std::optional<std::int64_t> xrn_) {
    // A fatal type must come with the fatal group; otherwise the item would be counted under
    // another group and missed by the summary's fatal total.
    if (isFatal(logT_) && logTGrpID_ != ELogType::FTL) {
        Report(EFwErrorCode::VFE_00453);
        return nullptr;
    }
    std::shared_ptr<LogItem> item;
    // The error code, exception and traceback go to error logs alone; the plain branch ignores
    // them.
    if (isError(logT_)) {
        item = _CreateErrLog(std::move(tn_), tid_, logTGrpID_, logT_,
                             {.shortMsg_ = std::move(shMsg_),
                              .errCode_ = errc_,
                              .sysOpXcp_ = sysOpX_,
                              .xcpTraceback_ = std::move(xcpTB_),
                              .xrn_ = xrn_});
    } else {
        item = LogItem::Create(logT_, {.taskName_ = std::move(tn_), .taskID_ = tid_, .shortMsg_ = std::move(shMsg_),
                                       .xrn_ = xrn_});
    }
    if (!item) return nullptr;
    // An invalid item is cleaned up and dropped before the counting below, so the totals cover
    // just the items really handed out.
    if (!item->isValid()) {
        item->CleanUp();
        return nullptr;
    }
    // Counts by group, not by exact type: the summary reads the totals of FTL, ERR, WNG and INF,
    // so a type is found there through its group.
    dat_->RaiseCount(logTGrpID_);
    dat_->AddLogItem(item);
    return item;
}

namespace {

// The calling thread's last answer of the task manager for a compact line:
// the log manager and the change count it was read under, whether a task
// manager answered, and its answer (name, and flag: 1 true, 0 false, -1 none).
struct CompactNameCache {
    // Compared but never dereferenced, so a thread may keep it beyond the manager's life.
    const void* lm = nullptr;
    std::uint64_t changes = 0;
    bool bTm = false;
    std::optional<std::string> tn;
    int flag = -1;
};
// One cache per thread, so it needs no lock.
thread_local CompactNameCache tlsCompactName;

}  // namespace

// Answers the name for a compact line and the application-task flag. A thread of an ended life
// cycle bypasses the cache and gets flag true, since false would make the line lose its task name.
std::pair<std::optional<std::string>, std::optional<bool>> LogMngr::CompactTaskName_(
    const std::shared_ptr<LogMngrData>& dat_) {
    // The answer stays while nothing changed which task runs on this thread
    // or under which name: no look-up of the delegate per line.
    if (taskmngr::EndedLcTaskOfThread() != nullptr) return {LineThreadName(), true};
    auto& c = tlsCompactName;
    // Read before the task manager is asked. If a task change slips in between, the older count is
    // stored with the answer, and the next line sees a mismatch and asks again.
    const std::uint64_t changes = taskchanges::Now();
    if (c.lm != this || c.changes != changes) {
        // Reset to "no answer" first, so a missing task manager or missing replacement data is
        // remembered as well, until the change count moves.
        c = {.lm = this, .changes = changes, .bTm = false, .tn = std::nullopt, .flag = -1};
        // No task manager without a delegate.
        if (const auto tm = _PcGetTTaskMngr()) {
            c.bTm = true;
            if (auto rd = tm->_GetProxyInfoReplacementData()) {
                c.tn = std::move(rd->first);
                c.flag = static_cast<int>(rd->second);
            }
        }
    }
    // Application-task flag without a task manager: false in release mode, else none.
    const int flag = c.bTm ? c.flag : (dat_->isReleaseModeEnabled().value_or(false) ? 0 : -1);
    // Maps -1 to none, 0 to false and 1 to true. Without a task manager, release mode gives 0 and
    // so false, and the line gets no task name; outside release mode -1 gives none.
    return {c.tn, flag < 0 ? std::nullopt : std::optional<bool>(flag != 0)};
}

// Compact counterpart of CreateItem_ for non-error lines: it sets no task ID or run number, but
// validates before counting in the same way.
std::shared_ptr<LogItem> LogMngr::CreateCompactItem_(const std::shared_ptr<LogMngrData>& dat_, ELogType logTGrpID_,
                                                     ELogType logT_, std::optional<std::string> shMsg_) {
    auto [tn, flag] = CompactTaskName_(dat_);
    auto item = LogItem::Create(logT_, {.taskName_ = std::move(tn), .shortMsg_ = std::move(shMsg_), .bXTaskTask_ = flag});
    if (!item) return nullptr;
    if (!item->isValid()) {
        item->CleanUp();
        return nullptr;
    }
    dat_->RaiseCount(logTGrpID_);
    dat_->AddLogItem(item);
    return item;
}

// ---------------------------------------------------------------------------
// Request pipeline

namespace {

// The enabled log-type group of a request, or none: an unhandled exception
// that is no framework one or has no unique ID, and a type that is no
// member, are reported; a type below its level is dropped.
std::optional<ELogType> EnabledGroup(const LogMngrData& d_, ELogType logType_, const AddLogArgs& a_) {
    if (const TavException* ux = a_.unhTavBaseXcp_; ux != nullptr && (!ux->isTavBaseXcp() || !ux->uniqueID())) {
        Report(EFwErrorCode::VFE_00442);
        return std::nullopt;
    }
    if (!fwenum::IsMember<ELogType>(toInt(logType_))) {
        Report(EFwErrorCode::VFE_00443);
        return std::nullopt;
    }
    // User API types and framework types are filtered by separate levels. An unset level drops the
    // request.
    const auto lvl = isFwApiLogType(logType_) ? d_.userLogLevel() : d_.logLevel();
    return lvl ? LogUtil::GetEnabledLogTypeGroup(logType_, *lvl) : std::nullopt;
}

}  // namespace

namespace {

// Function-local so that installing and running share one hook, built on first use. AddLog_ runs
// it before it reads dp_, which lets a test stop a request just ahead of the taken-down check.
StepPauseHook<>& RequestPause() {
    static StepPauseHook<> h;
    return h;
}

}  // namespace

void LogMngr::_SetRequestHookForTests(RequestHook fn_) { RequestPause().Install(fn_); }

AddLogAnswer LogMngr::_AddLog(ELogType logType_, const AddLogArgs& args_) { return AddLog_(logType_, args_, nullptr); }

// Passes a pointer to its own message so that the compact path can move the text instead of
// copying it. The pointer aliases args_.msg_, so nothing may read the message after that move; the
// path returns right afterwards.
AddLogAnswer LogMngr::_AddLog(ELogType logType_, AddLogArgs&& args_) { return AddLog_(logType_, args_, &args_.msg_); }

// An empty answer covers dropped, printed and held requests alike. fatalLog can be set when Check_
// leaves nothing to settle, xcp when error processing wants the calling task to fail.
AddLogAnswer LogMngr::AddLog_(ELogType logType_, const AddLogArgs& args_, std::optional<std::string>* msg_) {
    (void)RequestPause().Run();
    // The data lives as long as this object: no copy of its handle per request.
    // A request that meets it taken down goes through vanilla logging.
    if (dp_.load(std::memory_order_acquire) == nullptr || !d_->isValid()) return TakenDown_(logType_, args_);
    const std::shared_ptr<LogMngrData>& d = d_;
    const Opt opt = args_.logapiOpOption_.value_or(Opt::eDontCare);
    if (vlogapi::IsVSystemExitEnabled()) vlogapi::SetVSystemExitStatus(false);

    const auto grp = EnabledGroup(*d, logType_, args_);
    // No group usually means the request is filtered out, but withdrawn data has the same effect.
    // Checking validity again sends a request that raced with the clean-up to vanilla logging
    // instead of losing it.
    if (!grp) return d->isValid() ? AddLogAnswer{} : TakenDown_(logType_, args_);
    // Placed before the thread and proxy look-ups, so compact non-error lines do not pay for them.
    if (PrintsWithoutItem_(d, *grp, logType_, args_, opt, msg_)) return {};

    const bool bEncl = AutoEnclosedThreadsBag::_IsProcessingCurPyThread();
    const bool bCO = isCreateLogOnly(opt);
    // A create-only request goes on even here, because its caller wants the item rather than a
    // printed line.
    if (bEncl && !bCO) {
        VanillaPrint(logType_, args_);
        return {};
    }
    const EReqKind kind = KindOf_(args_);
    if (AbsCoreTask* ended = taskmngr::EndedLcTaskOfThread()) {
        if (!bCO && EndAs_(kind, EReqEnd::eEndedLc) == EEndAs::eNothing) return {};
        return EndedLcTaskLog_(d, *grp, logType_, args_, opt, *ended);
    }
    std::shared_ptr<ProxyInfo> pxy = CurProxyInfo_(bEncl);
    // Without proxy info a create-only request alone reaches Check_; others are printed or
    // dropped, as EndAs_ decides for their kind.
    if (!pxy && !bCO) {
        if (EndAs_(kind, EReqEnd::eNoProxyInfo) == EEndAs::eNothing) return {};
        return PrintWithoutProxyInfo_(d, *grp, logType_, args_, bEncl);
    }

    (void)d->UpdateMaxLogTime(false, true);
    CheckResult cr = Check_(d, std::move(pxy), *grp, logType_, args_, opt);
    // A result without proxy info is finished: there is no error left to settle. The cast below
    // gives null unless the item is a fatal log.
    if (!cr.pxy) {
        (void)d->UpdateMaxLogTime();
        AddLogAnswer ans;
        ans.fatalLog = std::dynamic_pointer_cast<FatalLog>(cr.item);
        return ans;
    }
    return ProcessAcceptedError_(d, cr, logType_, args_, opt);
}
// Returns true when the request is finished here, even if no line came out, and false when it has
// to take the full path.
bool LogMngr::PrintsWithoutItem_(const std::shared_ptr<LogMngrData>& dat_, ELogType grp_, ELogType logType_,
                                 const AddLogArgs& args_, Opt opt_, std::optional<std::string>* msg_) {
    if (opt_ == Opt::ePrintXcpOnly) {
        // The exception's text takes precedence over the message, and "None" is printed when there
        // is neither. Such a line is not counted.
        const std::string txt = args_.msgXcp_ != nullptr ? XcpText(*args_.msgXcp_) : args_.msg_.value_or("None");
        dat_->LMPrint(std::optional<std::string>(FmtTxt(EFwTxtID::eLogMngr_AddLog_FmtStr_01,
                                                        LogUtil::GetLogTimestamp(), LineThreadName(), txt)),
                      EColorCode::RED);
        return true;
    }
    // Errors never take the compact way, because they need an item that can be settled with their
    // task.
    if (!isNonError(grp_) || !dat_->isCompactOutputFormatEnabled()) return false;
    // A line without an item: only its raw parts are taken here.
    if (grp_ != ELogType::FREE) {
        auto [tn, flag] = CompactTaskName_(dat_);
        // When no record comes back, nothing is counted or printed, yet the request still ends as
        // handled.
        if (auto rec = compactline::CreateLineRec(logType_, std::move(tn), flag,
                                                  msg_ != nullptr ? std::move(*msg_) : args_.msg_)) {
            dat_->RaiseCount(grp_);
            dat_->LMPrintRec(std::move(rec));
        }
        return true;
    }
    dat_->LMPrint(CreateCompactItem_(dat_, grp_, logType_, args_.msg_));
    return true;
}

// A returned info always has task info, so callers need not test for that. While bEncl_ is true
// the delegate is not asked. Cleaning up a returned info is left to the later steps.
std::shared_ptr<ProxyInfo> LogMngr::CurProxyInfo_(bool bEncl_) {
    std::shared_ptr<ProxyInfo> pxy = (!bEncl_ && _PcIsLcDelegateSet()) ? _PcGetCurProxyInfo() : nullptr;
    if (pxy && !pxy->curTaskInfo()) {  // an empty record counts as none
        pxy->CleanUp();
        pxy.reset();
    }
    return pxy;
}

// Non-errors need no lock and pass at once. For an error the lock is handed out through lock_, so
// it lasts beyond this call; false means that it could not be taken.
bool LogMngr::HoldForHistory_(const std::shared_ptr<LogMngrData>& dat_, ELogType grp_, ApiLock& lock_) {
    if (!isError(grp_)) return true;
    lock_ = ApiLock::Take(dat_);
    return lock_.held();
}
// Expects cr_ to hold an error log and proxy info; neither is tested here. Each way out either
// cleans up the info and releases the lock or hands both on.
AddLogAnswer LogMngr::ProcessAcceptedError_(const std::shared_ptr<LogMngrData>& dat_, CheckResult& cr_,
                                            ELogType logType_, const AddLogArgs& args_, Opt opt_) {
    const auto item = std::dynamic_pointer_cast<ErrLog>(cr_.item);

    // Must come before the registration below, which keeps an existing entry: a stale one would
    // block the new fatal log.
    dat_->DropStaleFirstFatalLog();
    if (item->isFatalError()) {
        // The data may keep this item as the first fatal log, whose text the summary prints at the
        // end, so it must not be cleaned up meanwhile.
        item->_Adapt({.bCleanupPermitted_ = false});
        (void)dat_->SetFirstFatalLogIfNone(std::dynamic_pointer_cast<FatalLog>(item));
    }

    // Another task's error is still being processed, so this one is only held or printed and does
    // not start a second round.
    if (dat_->pendingTaskID()) {
        HoldWhilePending_(*dat_, item, cr_);
        return {};
    }

    const auto rec = cr_.pxy->curTaskInfo();
    const auto root = cr_.pxy->fwRootInfo();
    const auto tinst = rec->_taskInst();
    const bool bRootCease = root && root->isInLcCeaseMode();
    const bool bAutoEncl = rec->isAutoEnclosed();
    // Decides whether the error is settled here. For an auto-enclosed task a fatal log or a
    // ceasing root is enough, and its own cease mode is not looked at. For other tasks the root's
    // or their own cease mode counts: a fatal log of a running task thus goes on to
    // _RPProcessErrLog.
    const bool bHere = bAutoEncl ? (item->isFatalError() || bRootCease) : (bRootCease || rec->isInLcCeaseMode());

    if (bHere) {
        // An application task's own fatal log fails it here as well.
        const bool bTaskFatal = !bAutoEncl && item->isFatalError() && isFwApiLogType(logType_);
        return SettleHere_(*dat_, item, tinst, cr_, bTaskFatal, KindOf_(args_));
    }

    // Set before the processing starts, so that errors logged in the meantime are caught by the
    // pending test above.
    dat_->SetPendingTaskID(rec->dtaskUID());
    // Takes over the proxy info and the lock; cr_ must not be used for either afterwards.
    std::exception_ptr xp = _RPProcessErrLog(item, std::move(cr_.pxy), std::move(cr_.lock), isFwApiLogType(logType_),
                                             args_.unhTavBaseXcp_ != nullptr, opt_);
    (void)dat_->UpdateMaxLogTime(true);
    // For an auto-enclosed task the processing result is not passed on, so its caller gets no
    // exception.
    if (bAutoEncl) return {};
    AddLogAnswer ans;
    ans.xcp = std::move(xp);
    return ans;
}

// A fatal log is not printed here but remembered through its enclosing exception; any other error
// is printed straight away.
void LogMngr::HoldWhilePending_(LogMngrData& dat_, const std::shared_ptr<ErrLog>& item_, CheckResult& cr_) {
    if (item_->isFatalError()) {
        dat_.SetSubSeqXcp(std::dynamic_pointer_cast<LogXcp>(item_->_logXcpEnclosedBy()));
    } else {
        dat_.LMPrint(std::static_pointer_cast<LogItem>(item_));
    }
    cr_.pxy->CleanUp();
    cr_.lock.Release();
    (void)dat_.UpdateMaxLogTime();
}

// Settles an error without _RPProcessErrLog: a fatal log with impact is notified as a component
// failure, other errors are printed if EndAs_ says so for a ceasing task. The returned exception
// is set just for an application task's own fatal log.
AddLogAnswer LogMngr::SettleHere_(LogMngrData& dat_, const std::shared_ptr<ErrLog>& item_,
                                  const std::shared_ptr<ITaskInfoView>& tinst_, CheckResult& cr_, bool bTaskFatal_,
                                  EReqKind kind_) {
    // An impact not yet determined counts as one: a fatal log whose errorImpact() is none is still
    // notified.
    const bool bImpact = item_->hasErrorImpact() || !item_->errorImpact();
    bool bRaise = false;
    if (item_->isFatalError() && bImpact) {
        // The component of a core task, or of a task that names its own.
        std::function<std::optional<ELcCompID>()> compID = [] { return std::optional<ELcCompID>(); };
        LcTask lt;
        if (auto act = std::dynamic_pointer_cast<AbsCoreTask>(tinst_)) {
            // The lambda owns a share of the task, so the component can be asked for again later.
            compID = [act] { return std::optional<ELcCompID>(act->GetLcCompID()); };
            lt = act;
        } else if (auto lcv = std::dynamic_pointer_cast<ILogMngrTaskLcView>(tinst_)) {
            compID = [lcv] { return lcv->GetLcCompID(); };
            lt = lcv->_lcTask();
        }
        // Without a component the failure cannot be assigned: it is reported, nobody is notified
        // and no exception is returned.
        const auto cid = compID();
        if (!cid) {
            Report(EFwErrorCode::VFE_00444);
        } else if (_PcHasLcCompAnyFailureState(*cid, lt) == true ||
                   (!bTaskFatal_ && _PcHasLcAnyFailureState() == true)) {
            // A task's fatal log after its own failure is printed, not lost.
            if (bTaskFatal_) dat_.LMPrint(std::static_pointer_cast<LogItem>(item_));
        } else {
            // A task's fatal log is its own failure, whatever else has failed.
            item_->_SetErrorImpact(EI::eByFatalError);
            // The impact is set first, so the receiver sees it on the log. The component is asked
            // for again here, and the first answer is used if there is none now.
            _PcNotifyLcFailure(compID().value_or(*cid), std::dynamic_pointer_cast<FatalLog>(item_), lt);
        }
        // Raised even if the failure was already known and the log was just printed, since the
        // task still has to end.
        bRaise = bTaskFatal_ && cid.has_value();
    } else if (EndAs_(kind_, EReqEnd::eCeasing) == EEndAs::ePrint) {
        dat_.LMPrint(std::static_pointer_cast<LogItem>(item_));
    }
    cr_.pxy->CleanUp();
    dat_.SetSubSeqXcp(nullptr);
    cr_.lock.Release();
    (void)dat_.UpdateMaxLogTime();
    // The task that made it fails as it would through error-log processing.
    AddLogAnswer ans;
    // Built after the info is cleaned up and the lock released.
    if (bRaise) ans.xcp = _RPDieXcpOf(item_, true);
    return ans;
}
// ---------------------------------------------------------------------------
// Current application task error

namespace {

// The error view of the application task the calling thread drives; null
// outside such a task or while it ceases.
std::shared_ptr<ILogMngrUTaskConnErrView> CurrentXTaskErrView(const std::shared_ptr<ProxyInfo>& pxy_) {
    // Uses up pxy_: it is cleaned up on every path past the null test. The returned view is a
    // shared pointer of its own and stays usable.
    if (!pxy_) return nullptr;
    const auto rec = pxy_->curTaskInfo();
    std::shared_ptr<ILogMngrUTaskConnErrView> conn;
    if (rec && !rec->isInLcCeaseMode() && rec->isDrivingXTask())
        conn = std::dynamic_pointer_cast<ILogMngrUTaskConnErrView>(rec->utConn());
    pxy_->CleanUp();
    return conn;
}

}  // namespace

std::shared_ptr<tavrinrte::api::ITaskError> LogMngr::_GetCurrentXTaskError() {
    if (!_data()) return nullptr;
    const auto conn = CurrentXTaskErrView(_PcGetCurProxyInfo());
    return conn ? conn->_currentError() : nullptr;
}

// False means either that there was no such task to ask or that the view itself answered false.
bool LogMngr::_ClearCurrentXTaskError() {
    if (!_data()) return false;
    const auto conn = CurrentXTaskErrView(_PcGetCurProxyInfo());
    return conn ? conn->_ClearCurrentError() : false;
}

// The caller names the error it expects. If the task has no entry, or its current entry has
// another unique ID, this is reported and null is returned, so a newer error is not mistaken for
// the expected one.
std::shared_ptr<ErrLog> LogMngr::_GetCurrentXTaskErrorEntry(std::int64_t xuErrUniqueID_) {
    if (!_data()) return nullptr;
    const auto pxy = _PcGetCurProxyInfo();
    if (!pxy) return nullptr;
    const auto rec = pxy->curTaskInfo();
    if (!rec || rec->isInLcCeaseMode()) {
        pxy->CleanUp();
        return nullptr;
    }
    const auto te = rec->taskError();
    std::shared_ptr<ErrLog> entry = te ? te->_currentErrorEntry() : nullptr;
    if (!entry) {
        Report(EFwErrorCode::VFE_00445);
    } else if (entry->uniqueID() != xuErrUniqueID_) {
        entry.reset();
        Report(EFwErrorCode::VFE_00446);
    }
    pxy->CleanUp();
    return entry;
}

// ---------------------------------------------------------------------------
// End-of-run summary

void LogMngr::_PrintSummary(bool bLcCall_) {
    // Needs the data, so it has to run before DoCleanUp_.
    const auto d = _data();
    if (!d) return;
    // Lines a sink could not keep (a full queue, a peer that was dropped).
    const auto drops = logsinkdrops::Get();
    const auto dropLine = [&] {
        return FmtTxt(EFwTxtID::eLogMngr_PrintSummary_FmtStr_12, drops.total(), drops.console, drops.file, drops.tcp);
    };
    // A summary that no output writes (the console off, the file refusing,
    // no TCP peer) goes to standard error.
    const auto print = [&d](const std::string& text_, EColorCode color_) {
        // Whether the text was written is asked right after printing it; the fallback adds a line
        // feed if the text does not end with one.
        d->LMPrint(std::optional<std::string>(text_), color_);
        if (d->IsPrintWritten()) return;
        std::string line = text_;
        if (line.empty() || line.back() != '\n') line += '\n';
        (void)std::fwrite(line.data(), 1, line.size(), stderr);
        (void)std::fflush(stderr);
    };
    if (VLoggingImpl::_IsSilentFwLogLevel()) {
        // Silent: only lost lines are told, in one line of their own.
        if (drops.total() > 0) print(dropLine(), EColorCode::NONE);
        return;
    }
    // Done before the first fatal log is read, so a stale one neither turns the summary red nor
    // gets printed.
    d->DropStaleFirstFatalLog();
    const auto ffl = d->firstFatalLog();
    const EColorCode color = ffl ? EColorCode::RED : EColorCode::NONE;
    const bool bRM = _isReleaseModeEnabled();
    const std::string lf(CommonDefines::_CHAR_SIGN_LF);
    const std::string dash(CommonDefines::_DASH_LINE_LONG);
    const std::string marker = std::string(3, CommonDefines::_CHAR_SIGN_LARGER_THAN[0]);

    // Fatal lines printed by vanilla logging during the run count as well.
    const std::int64_t vFatal = std::max<std::int64_t>(VFatalLines() - vFatal0_.load(), 0);
    // The fatal total adds the manager's count and vanilla logging's growth since Init_: 2 items,
    // with the vanilla counter going from 3 to 5, give 4. If the vanilla counter was cleared and
    // now stands below the baseline, the difference is taken as 0.
    const std::string counts = Txt(EFwTxtID::eLogMngr_PrintSummary_FmtStr_01) +
                               fmt::to_string(d->count(toInt(ELogType::FTL)) + vFatal) +
                               Txt(EFwTxtID::eLogMngr_PrintSummary_FmtStr_02) +
                               fmt::to_string(d->count(toInt(ELogType::ERR))) +
                               Txt(EFwTxtID::eLogMngr_PrintSummary_FmtStr_03) +
                               fmt::to_string(d->count(toInt(ELogType::WNG))) +
                               Txt(EFwTxtID::eLogMngr_PrintSummary_FmtStr_04) +
                               fmt::to_string(d->count(toInt(ELogType::INF))) +
                               std::string(CommonDefines::_CHAR_SIGN_RIGHT_PARANTHESIS) + lf;

    std::string res = (bLcCall_ && bRM) ? lf + dash + lf : std::string();
    res += counts;
    if (drops.total() > 0) res += dropLine() + lf;
    // Outside release mode the first fatal log is shown in full, with the counts repeated below
    // it.
    if (!bRM && ffl) {
        const std::string body = FmtTxt(EFwTxtID::eLogMngr_PrintSummary_FmtStr_06, ffl->ToString()) +
                                 Txt(EFwTxtID::eLogMngr_PrintSummary_FmtStr_07);
        std::string joined;
        for (char c : body) {
            joined += c;
            // Repeats the marker after each line feed, so every line of a multi-line text begins
            // with the three marker characters and a blank.
            if (c == '\n') joined += marker + " ";
        }
        res += lf + marker + lf + marker + " " + joined + lf + marker;
        res += lf + counts;
    }
    std::optional<std::string> dur;
    // _CleanUp records the destroy KPI just before it calls this, so a summary requested earlier
    // in the run has no duration.
    if (const auto kpi = KpiLogBook::_GetStartupKPI(); kpi && kpi->IsAddedKPI(ELcKpiID::eLogapiDestroy) &&
                                                       kpi->IsAddedKPI(ELcKpiID::eTextDBFirstFetch)) {
        if (const auto td = kpi->GetKpiTimeDelta(ELcKpiID::eTextDBFirstFetch, ELcKpiID::eLogapiDestroy)) {
            dur = FmtTxt(EFwTxtID::eLogMngr_PrintSummary_FmtStr_11, TimePartsText(td));
            td->CleanUp();
        }
    }
    // The duration and the closing dash line belong to the release-mode summary at shutdown,
    // matching the dash line that opened it.
    if (bLcCall_ && bRM) {
        if (dur) res += *dur + lf;
        res += dash + lf;
    }
    print(res, color);
}

}  // namespace trte
