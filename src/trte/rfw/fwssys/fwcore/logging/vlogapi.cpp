/*
 * Writes log lines straight to an installed line sink or the console, without the log manager. A
 * public log function first offers its report to the hook and stops if the hook keeps it; most
 * then go through VPrint, which filters by mode and log level, checks the error code, builds the
 * line, counts it and writes it out. The counts and the first fatal error live in one shared
 * instance, which is created on demand and can be taken out and cleaned up while other threads
 * still hold it. A fatal report may end in a thrown VSystemExit.
 */
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/borrowslot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

constexpr const char* kNone = "None";
constexpr const char* kDash = "-";

std::string OptText(const std::optional<std::string>& s_) { return s_ ? *s_ : std::string(kNone); }

// Class-level state of vanilla logging. Any thread.
struct VLogStatics {
    BorrowSlot<VLoggingImpl> sgltn;
    HostMutex createMtx;  // serialises the creation of sgltn; taken before the slot's own lock
    SharedSlot<HCLZ> rteSt;
    HostMutex pfxMtx;
    std::optional<std::string> pfx TRTE_GUARDED_BY(pfxMtx);
    // Changed by an inject command only, so it outlives the instance in sgltn and keeps its value
    // over a de-inject.
    std::atomic<bool> bFWLLSM{false};
};

VLogStatics& Statics() {
    static auto& s = *new VLogStatics();  // never destroyed: tasks may outlast static clean-up
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// First fatal error

VFatalError::VFatalError(std::optional<std::int64_t> uniqueID_, std::optional<std::string> errMsg_,
                         std::optional<std::int64_t> errCode_)
    : u_(uniqueID_), m_(OptText(errMsg_)), c_(errCode_) {}

// The unique ID decides whether there is a text at all: none comes back after the clean-up, nor
// for an error stored without an ID, as VPrint does for API types.
std::optional<std::string> VFatalError::ToString() const {
    if (!u_) return std::nullopt;
    std::string res = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_003, "VFatalError", *u_);
    if (c_) res += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, *c_);
    res += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_016, OptText(m_));
    return res;
}

void VFatalError::CleanUp() {
    c_.reset();
    m_.reset();
    u_.reset();
}

// ---------------------------------------------------------------------------
// VSystemExit

VSystemExit::VSystemExit(std::optional<std::int64_t> uniqueID_, std::optional<std::string> xcpMsg_,
                         std::optional<std::int64_t> errCode_)
    : TavException(ETavXcpType::eVSystemExitException, std::move(xcpMsg_)), c_(errCode_), u_(uniqueID_) {}

// The unique ID doubles as the mark of an exception not yet cleaned up, so a second call does
// nothing.
void VSystemExit::CleanUp() {
    if (!u_) return;
    c_.reset();
    u_.reset();
    TavException::CleanUp();
}

// Returns normally when the system exit mode is off, so callers must be ready to go on after the
// call.
void VSystemExit::RaiseException(std::optional<std::int64_t> uniqueID_, std::optional<std::string> xcpMsg_,
                                 std::optional<std::int64_t> errCode_) {
    if (!VLoggingImpl::_GetInstance()->_isVSystemExistEnabled()) return;
    throw VSystemExit(uniqueID_, std::move(xcpMsg_), errCode_);
}

std::optional<std::string> VSystemExit::_ToString() const {
    if (!xcpType()) return std::nullopt;
    return fmt::format("[{}][{}] {}", compactName(*xcpType()), uniqueID() ? fmt::format("{}", *uniqueID()) : kNone,
                       OptText(shortMessage()));
}

std::shared_ptr<TavException> VSystemExit::_Clone() const {
    if (!xcpType()) return nullptr;
    auto res = std::make_shared<VSystemExit>(uniqueID(), message(), c_);
    if (!res->xcpType()) {
        // The copy came out without an exception type, so it is dropped and the caller gets null
        // instead of a half-filled clone.
        res->CleanUp();
        return nullptr;
    }
    return res;
}

// ---------------------------------------------------------------------------
// Vanilla logging state

VLoggingImpl::VLoggingImpl(Key) : c_(std::map<int, std::int64_t>{}), n_(0) {
    // One key per absolute log-type value; the API mirrors share their framework type's key.
    for (int v = -toInt(ELogType::FTL_NERR); v <= toInt(ELogType::FTL_NERR); ++v) {
        // Numbers in the range that name no log type are skipped. Where both -2 and 2 are log
        // types, for example, both set key 2 to zero, leaving one entry for the pair.
        if (auto t = fwenum::FromValue<ELogType>(v)) (*c_)[absValue(*t)] = 0;
    }
}

std::optional<VFatalError> VLoggingImpl::firstFatalError() const {
    HostLock lk(mtx_);
    return f_;
}

// An empty c_ marks the instance as cleaned up. The other methods test it under the same lock,
// because a thread may still hold the instance after it has left the slot.
void VLoggingImpl::CleanUp() {
    HostLock lk(mtx_);
    if (!c_) return;
    c_.reset();
    if (f_) f_->CleanUp();
    f_.reset();
    n_.reset();
    bV_.store(-1, std::memory_order_release);
}

// bV_ has three states: 1 for on, 0 for off, and -1 for not set here, in which case the log
// configuration decides and a missing value there means off. It is atomic so that this query needs
// no lock.
bool VLoggingImpl::_isVSystemExistEnabled() const {
    if (const int bV = bV_.load(std::memory_order_acquire); bV >= 0) return bV != 0;
    return LogConfig().isVSystemExistEnabled().value_or(false);
}

std::map<int, std::int64_t> VLoggingImpl::_counter() const {
    HostLock lk(mtx_);
    return c_ ? *c_ : std::map<int, std::int64_t>{};
}

std::optional<std::int64_t> VLoggingImpl::_total() const {
    HostLock lk(mtx_);
    return n_;
}

// n_ is filled and emptied together with c_, so the one test of c_ also covers the access to n_.
void VLoggingImpl::_UpdateCounter(ELogType logTypeGrpID_) {
    HostLock lk(mtx_);
    if (!c_) return;  // cleaned up while a printer still held the instance
    *n_ += 1;
    (*c_)[absValue(logTypeGrpID_)] += 1;
}

// Only the first caller wins; later fatal errors are refused until the history is cleared, and a
// cleaned-up instance takes none.
bool VLoggingImpl::_SetFirstFatalError(std::optional<std::int64_t> uniqueID_, std::optional<std::string> errMsg_,
                                       std::optional<std::int64_t> errCode_) {
    HostLock lk(mtx_);
    if (f_ || !c_) return false;
    f_.emplace(uniqueID_, std::move(errMsg_), errCode_);
    return true;
}

void VLoggingImpl::_SetVSystemExitStatus(std::optional<bool> bVSysExitEnabled_) {
    {
        HostLock lk(mtx_);
        bV_.store(bVSysExitEnabled_ ? static_cast<int>(*bVSysExitEnabled_) : -1, std::memory_order_release);
    }
    // Done after mtx_ is released, so no code of the log configuration runs under the lock of this
    // instance.
    LogConfig cfg(LogConfig::Values{.bVSEMode_ = bVSysExitEnabled_});
    (void)cfg;
}

// Answers the total from before the clearing, or none once cleaned up. The count map is emptied
// rather than zeroed, so afterwards it holds just the keys counted since; the next count of a key
// creates its entry again. The instance itself stays usable.
std::optional<std::int64_t> VLoggingImpl::_ClearLogHistory() {
    HostLock lk(mtx_);
    const std::optional<std::int64_t> n = n_;
    if (!c_) return n;
    if (f_) f_->CleanUp();
    c_->clear();
    f_.reset();
    n_ = 0;
    return n;
}

// Without a configured value release mode is assumed, so VPrint then holds back framework lines
// that are neither forced nor urgent.
bool VLoggingImpl::_IsReleaseModeEnabled() { return LogConfig().isReleaseModeEnabled().value_or(true); }

// Urgent warnings pass at any level. API types are measured against the user log level and the
// others against the framework log level; if the level in question is missing, nothing passes.
bool VLoggingImpl::_IsLogLevelEnabled(ELogType logType_) {
    if (isUrgentWarning(logType_)) return true;
    const LogConfig cfg;
    const std::optional<ELogLevel> lvl = isFwApiLogType(logType_) ? cfg.userLogLevel() : cfg.logLevel();
    if (!lvl) return false;
    return LogUtil::GetEnabledLogTypeGroup(logType_, *lvl).has_value();
}

bool VLoggingImpl::_IsSilentFwLogLevel() { return Statics().bFWLLSM.load(); }

// The first look needs no creation lock, which keeps the usual case cheap. The second look under
// createMtx stops two threads from each installing an instance and splitting the counts between
// them. Null is possible only with bCreate_ false.
std::shared_ptr<VLoggingImpl> VLoggingImpl::_GetInstance(bool bCreate_) {
    auto& s = Statics();
    if (auto inst = s.sgltn.Get(); inst || !bCreate_) return inst;
    HostLock lk(s.createMtx);
    if (auto inst = s.sgltn.Get()) return inst;  // made by another thread meanwhile
    auto inst = std::make_shared<VLoggingImpl>(Key{});
    (void)s.sgltn.Set(inst);
    return inst;
}

std::shared_ptr<HCLZ> VLoggingImpl::_HMDivCE() { return Statics().rteSt.Get(); }

void VLoggingImpl::_HMDivCG(std::shared_ptr<HCLZ> rs_) { (void)Statics().rteSt.Set(std::move(rs_)); }

void VLoggingImpl::_DepInjection(EDepInjCmd dinjCmd_, bool bSM_) {
    auto& s = Statics();
    // The instance leaves the slot before it is cleaned up, so new callers get a fresh one.
    // Threads that fetched the old one earlier can still call it, and their counts are then
    // dropped.
    if (auto old = s.sgltn.Set(nullptr)) old->CleanUp();
    if (dinjCmd_.isInject()) s.bFWLLSM.store(bSM_);
}

std::string VLoggingImpl::_VLOG_PFX() {
    auto& s = Statics();
    {
        HostLock lk(s.pfxMtx);
        if (s.pfx) return *s.pfx;
    }
    std::string pfx = Txt(EFwTxtID::eMisc_VLogAPI_VanillaLogPrefix);  // fetched outside the lock
    HostLock lk(s.pfxMtx);
    // Two threads may both have fetched the text; the first to store it wins and both return the
    // stored one.
    if (!s.pfx) s.pfx = std::move(pfx);
    return *s.pfx;
}

bool VLoggingImpl::_IsVLogPfxSet() {
    auto& s = Statics();
    HostLock lk(s.pfxMtx);
    return s.pfx.has_value();
}

// ---------------------------------------------------------------------------

namespace vlogapi {

namespace {

// Constant initialisation gives it its null value before any dynamic initialisation runs, so
// reports made by static constructors can already read it.
constinit std::atomic<ReportHook> g_reportHook{nullptr};

// The message of a report without one. A named constant, not a temporary
// std::nullopt: g++ 12 at -O3 takes the copy of a temporary empty optional
// string for a read of uninitialised memory. Never destroyed: reports come
// until the process ends.
const Msg& NoMsg() {
    static const auto& m = *new Msg();
    return m;
}

// Hands the report to the hook; answers whether it is still to be carried out.
bool Rec(const char* func_, const Msg& msg_ = std::nullopt) {
    const ReportHook hook = g_reportHook.load(std::memory_order_acquire);
    return hook == nullptr || hook(ReportRecord{func_, false, std::nullopt, std::nullopt, msg_});
}

// A framework code and a raw integer code travel in separate fields of the record; each overload
// fills its own and leaves the other empty.
bool Rec(const char* func_, bool bFatal_, EFwErrorCode ec_, const Msg& msg_) {
    const ReportHook hook = g_reportHook.load(std::memory_order_acquire);
    return hook == nullptr || hook(ReportRecord{func_, bFatal_, ec_, std::nullopt, msg_});
}

bool Rec(const char* func_, bool bFatal_, std::optional<std::int64_t> ic_, const Msg& msg_) {
    const ReportHook hook = g_reportHook.load(std::memory_order_acquire);
    return hook == nullptr || hook(ReportRecord{func_, bFatal_, std::nullopt, ic_, msg_});
}

// Raw lines to the console: standard output, coloured on a terminal.
void ConsoleSink(const std::string& lrec_, EColorCode color_, ELRType /*logType_*/) {
    static HostMutex m;  // keeps the lines of several threads whole
    // Asked once, at the first line printed here; a later redirection of standard output does not
    // change the colouring.
    static const bool bTty = ::isatty(::fileno(stdout)) == 1;
    std::string out;
    if (bTty && isColor(color_)) {
        out = fmt::format("{}{}{}\n", code(color_), lrec_, code(EColorCode::END));
    } else {
        out = lrec_ + "\n";
    }
    // The line with its line end is built before the lock is taken, so only the write and the
    // flush are serialised.
    HostLock lk(m);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// The installed line destination; null: the console.
SharedSlot<const LineSink>& Sink() {
    static auto& s = *new SharedSlot<const LineSink>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// Prints without an error code. VPrint calls this while checking a code, and with none to check
// the inner call cannot warn again, so the recursion ends after one step.
void Warn(const std::string& msg_) { VPrint(ELogType::WNG, msg_, std::nullopt); }

std::string MsgText(const Msg& msg_) { return msg_ ? *msg_ : std::string(kNone); }

}  // namespace

void ConsoleLR(const std::string& lrec_, EColorCode color_, ELRType logType_) {
    ConsoleSink(lrec_, color_, logType_);
}

// An empty sink_ brings back the console. The answer is the former sink, or an empty function if
// the console was in use, so it can be passed in again to restore the earlier state.
LineSink SetLineSink(LineSink sink_) {
    auto nw = sink_ ? std::make_shared<const LineSink>(std::move(sink_)) : nullptr;
    const auto old = Sink().Set(std::move(nw));
    return old ? *old : LineSink{};
}

namespace {

void PutLR_(const std::string& lrec_, EColorCode color_ = EColorCode::NONE, ELRType logType_ = ELRType::LR_FREE) {
    // The sink runs outside the slot's lock, and the shared pointer keeps it alive until the call
    // returns, even if it is replaced meanwhile. Several threads may therefore be inside it at
    // once.
    if (const auto sink = Sink().Get()) {
        (*sink)(lrec_, color_, logType_);
    } else {
        ConsoleSink(lrec_, color_, logType_);
    }
}

void LogFree_(const Msg& msg_, bool bPFX_) {
    std::string line = msg_ ? *msg_ : std::string();
    if (bPFX_ && !IsReleaseModeEnabled()) line = VLoggingImpl::_VLOG_PFX() + line;
    PutLR_(line);
}

// Prints a generated sentence with the code filled in, or "None" without a code. An empty text
// from the text store ends the report without a line.
void LogOEC_(bool bFatal_, std::optional<std::int64_t> shown_, const std::string* what_ = nullptr) {
    const std::string txt =
        Txt(bFatal_ ? EFwTxtID::eMisc_VLogAPI_AutoGeneratedFatalError : EFwTxtID::eMisc_VLogAPI_AutoGeneratedUserError);
    if (txt.empty()) return;
    std::string line = fmt::format(fmt::runtime(txt), shown_ ? fmt::format("{}", *shown_) : std::string(kNone));
    if (what_ != nullptr) line = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_005, line, *what_);
    // If an object is set and its _HMLZAJ() answers true, the line is neither printed nor counted,
    // and no exception is raised.
    if (auto rs = VLoggingImpl::_HMDivCE(); rs && rs->_HMLZAJ()) return;
    // The code is already part of the text and is not passed on, so VPrint makes no code check and
    // a first fatal error is stored without one. Forcing gets the line through release mode; the
    // log level still applies.
    VPrint(bFatal_ ? ELogType::FTL : ELogType::ERR, line, std::nullopt, true);
}

// In release mode the finer type is lost along with the message: a FTL_BU report, for example, is
// printed and counted as plain FTL.
void ReportByType(ELogType logType_, EFwErrorCode errCode_, const Msg& msg_, bool bFatal_) {
    // Release mode shows the code alone; otherwise the message goes with it.
    if (IsReleaseModeEnabled()) {
        LogOEC_(bFatal_, toSInt(errCode_));
    } else {
        VPrint(logType_, msg_, errCode_);
    }
}

}  // namespace

void PutLR(const std::string& lrec_, EColorCode color_, ELRType logType_) {
    if (Rec("PutLR", lrec_)) PutLR_(lrec_, color_, logType_);
}

// Errors are tested first and urgent warnings share their red. On Windows no type has a colour, so
// lines go out without colour codes.
EColorCode GetColor(ELogType logType_) {
    if (SystemInfo::_IsPlatformWindows()) return EColorCode::NONE;
    if (isError(logType_)) return EColorCode::RED;
    if (isKPI(logType_)) return EColorCode::BLUE;
    if (isWarning(logType_)) return isUrgentWarning(logType_) ? EColorCode::RED : EColorCode::YELLOW;
    return EColorCode::NONE;
}

void VPrint(std::optional<ELogType> logType_, Msg msg_, EFwErrorCode errCode_, bool bForce_, bool bECSM_) {
    VPrint(logType_, std::move(msg_), std::optional<std::int64_t>(toSInt(errCode_)), bForce_, bECSM_);
}

// Steps run in a fixed order: filter, error code check, header, unique ID, count, output, first
// fatal error, exception. A print stopped by a filter leaves no trace, neither a count nor an ID
// nor a stored error. A framework fatal may leave this function by throwing VSystemExit.
void VPrint(std::optional<ELogType> logType_, Msg msg_, std::optional<std::int64_t> errCode_, bool bForce_,
            bool bECSM_) {
    // Free text bypasses everything; the code decides on the prefix.
    if (logType_ && isFree(*logType_)) {
        // The code serves here as a switch and is not shown: 5 asks for the prefix, while 0 or no
        // code leaves the text bare.
        LogFree_(msg_, errCode_.has_value() && *errCode_ != 0);
        return;
    }
    // Read once, so the filter and the unique ID step below judge by the same mode even if the
    // configuration changes in between.
    const bool bRM = IsReleaseModeEnabled();
    (void)VLoggingImpl::_VLOG_PFX();
    const bool bApi = logType_ && isFwApiLogType(*logType_);
    const bool bUrgent = logType_ && isUrgentWarning(*logType_);

    if (bRM && !bApi && !bForce_ && !bUrgent) return;
    // Without a type there is no level to test and no group to count, so the bare text goes out
    // with no header or ID.
    if (!logType_) {
        PutLR_(MsgText(msg_));
        return;
    }
    const ELogType lt = *logType_;
    // Forcing does not help here: bForce_ overrides release mode but not the log level.
    if (!VLoggingImpl::_IsLogLevelEnabled(lt)) return;

    const ELogType grp = *LogUtil::GetLogTypeGroup(lt);
    std::string msg = msg_ ? *msg_ : std::string(kDash);
    const AbsCoreTask* endedTask = isFatal(grp) ? taskmngr::EndedLcTaskOfThread() : nullptr;
    if (endedTask != nullptr) {
        // Its failure is said in one line: what the failure brings after on
        // its thread (the task's own failure code) is not said again.
        thread_local const AbsCoreTask* tSaid = nullptr;
        // Returns before the count and the unique ID, so the repeated failure is not counted
        // either. Only the last task reported on this thread is remembered, and only its address
        // is compared.
        if (tSaid == endedTask) return;
        tSaid = endedTask;
        const std::string name = endedTask->dtaskName().value_or(std::string(kNone));
        msg = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_009, FmtTxt(EFwTxtID::eLogMngr_EndedLcTask_Msg_01, name),
                     FmtTxt(EFwTxtID::eLogMngr_EndedLcTask_Msg_02, msg));
    }

    std::optional<std::int64_t> ec = errCode_;
    // An anonymous code is dropped silently and an invalid one is dropped with a warning. A code
    // outside the range for its kind of type is warned about but still shown; for API types that
    // warning also needs bECSM_.
    if (ec) {
        if (LogErrorCode::_IsAnonymousErrorCode(ec)) {
            ec.reset();
        } else if (LogErrorCode::_IsInvalidErrorCode(ec)) {
            Warn(FmtTxt(EFwTxtID::eMisc_Shared_Logging_001, *ec));
            ec.reset();
        } else if (bApi) {
            if (!LogErrorCode::_IsValidApiErrorCode(ec) && bECSM_) {
                Warn(FmtTxt(EFwTxtID::eMisc_Shared_Logging_002, *ec));
            }
        } else if (!LogErrorCode::_IsValidFwErrorCode(ec)) {
            Warn(FmtTxt(EFwTxtID::eMisc_Shared_Logging_003, *ec));
        }
    }

    std::string grpName;
    if (bApi) {
        // The group has the positive value, and its API mirror has the same value with a minus
        // sign. A group of value 4 is thus shown by the name of the type with value -4, or by an
        // empty name if there is none.
        grpName = std::string(fwenum::Name(static_cast<ELogType>(-toInt(grp))).value_or(""));
    } else {
        grpName = compactName(grp);
    }
    if (ec) grpName = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_011, grpName, *ec);

    const std::string ts = LogUtil::GetLogTimestamp();
    std::string header;
    if (!bApi && !bForce_) {
        header = FmtTxt(EFwTxtID::eVLogAPI_VPrint_FmtStr_01, ts, grpName);
        // Names the finer type behind the group. API and forced lines do not get this addition.
        if (lt != grp) header += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, fwenum::Name(lt).value_or(""));
    } else {
        header = FmtTxt(EFwTxtID::eVLogAPI_VPrint_FmtStr_03, ts, grpName);
    }
    std::string line = header.empty() ? msg : header + " " + msg;

    std::optional<std::int64_t> uid;
    if (!bApi) {
        uid = LogUniqueID::_GetNextUniqueID();
        // In release mode the ID is put in front of the line, as for a forced error or an unforced
        // urgent warning. A forced KPI or warning is printed without it, though the ID has been
        // used up all the same. API lines take no ID at all.
        if (bRM && !(bForce_ && (isKPI(lt) || isWarning(lt)))) {
            line = FmtTxt(EFwTxtID::eVLogAPI_VPrint_FmtStr_04, "", *uid, line);
        }
    }

    // Held as a shared pointer, so the instance stays alive through the steps below even if an
    // injection replaces it meanwhile.
    auto inst = VLoggingImpl::_GetInstance();
    inst->_UpdateCounter(grp);
    PutLR_(line, GetColor(lt));

    // The line is written and the error stored before the exception, since nothing after a throw
    // would run. A fatal of an ended life-cycle task is only printed and counted. An API fatal can
    // become the first fatal error but does not raise.
    if (isFatal(grp) && endedTask == nullptr) {
        inst->_SetFirstFatalError(uid, line, ec);
        if (!bApi && inst->_isVSystemExistEnabled()) VSystemExit::RaiseException(uid, line, ec);
    }
}

// ---------------------------------------------------------------------------
// Log functions

bool IsReleaseModeEnabled() { return VLoggingImpl::_IsReleaseModeEnabled(); }

void LogNewline() {
    if (!Rec("LogNewline", std::string())) return;
    if (!IsReleaseModeEnabled()) PutLR_(std::string());
}

void LogFree(Msg msg_, bool bPFX_) {
    if (Rec("LogFree", msg_ ? msg_ : std::string())) LogFree_(msg_, bPFX_);
}

void XLogTrace(Msg msg_) {
    if (Rec("XLogTrace", msg_)) VPrint(ELogType::XTRC, std::move(msg_), std::nullopt);
}

void XLogDebug(Msg msg_) {
    if (Rec("XLogDebug", msg_)) VPrint(ELogType::XDBG, std::move(msg_), std::nullopt);
}

void LogInfo(Msg msg_) {
    if (Rec("LogInfo", msg_)) VPrint(ELogType::INF, std::move(msg_), std::nullopt);
}

// While the framework log level is silent and bAC_ is not set, the text is printed as INF instead
// of XINF and so meets the stricter framework filters. XLogWarning chooses between WNG and XWNG in
// the same way.
void XLogInfo(Msg msg_, bool bAC_) {
    if (!Rec("XLogInfo", msg_)) return;
    const bool bFw = !bAC_ && VLoggingImpl::_IsSilentFwLogLevel();
    VPrint(bFw ? ELogType::INF : ELogType::XINF, std::move(msg_), std::nullopt);
}

// bForce_ is what gets a KPI line through release mode; the log level can still hold it back.
void LogKPI(Msg msg_, bool bForce_) {
    if (Rec("LogKPI", msg_)) VPrint(ELogType::KPI, std::move(msg_), std::nullopt, bForce_);
}

void LogUrgentWarning(Msg msg_, bool bForce_) {
    if (Rec("LogUrgentWarning", msg_)) VPrint(ELogType::WNG_URGENT, std::move(msg_), std::nullopt, bForce_);
}

void LogWarning(Msg msg_, bool bForce_) {
    if (Rec("LogWarning", msg_)) VPrint(ELogType::WNG, std::move(msg_), std::nullopt, bForce_);
}

void XLogWarning(Msg msg_, bool bAC_) {
    if (!Rec("XLogWarning", msg_)) return;
    const bool bFw = !bAC_ && VLoggingImpl::_IsSilentFwLogLevel();
    VPrint(bFw ? ELogType::WNG : ELogType::XWNG, std::move(msg_), std::nullopt);
}

// The error functions without the X prefix share this shape: the hook sees the full report first,
// then ReportByType cuts it down to the code in release mode.
void LogErrorEC(EFwErrorCode errCode_, Msg msg_) {
    if (Rec("LogErrorEC", false, errCode_, msg_)) ReportByType(ELogType::ERR, errCode_, msg_, false);
}

void LogNotSupportedEC(EFwErrorCode errCode_, Msg msg_) {
    if (Rec("LogNotSupportedEC", false, errCode_, msg_)) ReportByType(ELogType::ERR_NSY, errCode_, msg_, false);
}

// With the system exit mode on, this and the other fatal reports can throw VSystemExit, so code
// after the call may not run.
void LogFatalEC(EFwErrorCode errCode_, Msg msg_) {
    if (Rec("LogFatalEC", true, errCode_, msg_)) ReportByType(ELogType::FTL, errCode_, msg_, true);
}

void LogBadUseEC(EFwErrorCode errCode_, Msg msg_) {
    if (Rec("LogBadUseEC", true, errCode_, msg_)) ReportByType(ELogType::FTL_BU, errCode_, msg_, true);
}

void LogImplErrorEC(EFwErrorCode errCode_, Msg msg_) {
    if (Rec("LogImplErrorEC", true, errCode_, msg_)) ReportByType(ELogType::FTL_IE, errCode_, msg_, true);
}

void LogNotImplementedEC(EFwErrorCode errCode_, Msg msg_) {
    if (Rec("LogNotImplementedEC", true, errCode_, msg_)) ReportByType(ELogType::FTL_NIY, errCode_, msg_, true);
}

void LogSysErrorEC(EFwErrorCode errCode_, Msg msg_) {
    if (Rec("LogSysErrorEC", true, errCode_, msg_)) ReportByType(ELogType::FTL_SOE, errCode_, msg_, true);
}

void LogSysExceptionEC(EFwErrorCode errCode_, Msg msg_, bool /*bECSM_*/) {
    if (Rec("LogSysExceptionEC", true, errCode_, msg_)) ReportByType(ELogType::FTL_SOX, errCode_, msg_, true);
}

// Repeats the choice made in ReportByType, which takes framework codes only, for a raw code that
// may also be missing.
void LogSysExceptionEC(std::optional<std::int64_t> errCode_, Msg msg_, bool /*bECSM_*/) {
    if (!Rec("LogSysExceptionEC", true, errCode_, msg_)) return;
    if (IsReleaseModeEnabled()) {
        LogOEC_(true, errCode_);
    } else {
        VPrint(ELogType::FTL_SOX, std::move(msg_), errCode_);
    }
}

// Goes to VPrint directly, so unlike LogErrorEC the message is kept in release mode too. bECSM_
// decides whether a code outside the API range brings an extra warning.
void XLogErrorEC(EFwErrorCode errCode_, Msg msg_, bool bECSM_) {
    if (Rec("XLogErrorEC", false, errCode_, msg_)) VPrint(ELogType::XERR, std::move(msg_), errCode_, false, bECSM_);
}

void XLogErrorEC(std::optional<std::int64_t> errCode_, Msg msg_, bool bECSM_) {
    if (Rec("XLogErrorEC", false, errCode_, msg_)) VPrint(ELogType::XERR, std::move(msg_), errCode_, false, bECSM_);
}

void XLogNotSupportedEC(EFwErrorCode errCode_, Msg msg_) {
    if (Rec("XLogNotSupportedEC", false, errCode_, msg_)) VPrint(ELogType::XERR_NSY, std::move(msg_), errCode_);
}

void XLogNotSupportedEC(std::int64_t errCode_, Msg msg_) {
    if (Rec("XLogNotSupportedEC", false, errCode_, msg_)) VPrint(ELogType::XERR_NSY, std::move(msg_), errCode_);
}

void XLogFatalEC(EFwErrorCode errCode_, Msg msg_, bool bECSM_) {
    if (Rec("XLogFatalEC", true, errCode_, msg_)) VPrint(ELogType::XFTL, std::move(msg_), errCode_, false, bECSM_);
}

void XLogFatalEC(std::optional<std::int64_t> errCode_, Msg msg_, bool bECSM_) {
    if (Rec("XLogFatalEC", true, errCode_, msg_)) VPrint(ELogType::XFTL, std::move(msg_), errCode_, false, bECSM_);
}

// With the message "open failed" and an exception saying "no entry", the result is "open failed"
// and, on the next line, "sysOpXcp: no entry". A traceback adds one more part. Without an
// exception the message comes back unchanged and the traceback is ignored.
Msg SysXcpMsg(Msg msg_, const std::exception* sysOpXcp_, const std::optional<std::string>& tb_) {
    if (sysOpXcp_ == nullptr) return msg_;
    const std::string xpart = fmt::format("sysOpXcp: {}", sysOpXcp_->what());
    std::string res = msg_ ? *msg_ + "\n" + xpart : xpart;
    if (tb_) res += fmt::format("\ntraceback: {}", *tb_);
    return res;
}

void PrintException(const std::exception* anyXcp_, bool bForce_) {
    if (anyXcp_ == nullptr) return;
    // typeid on the dereferenced pointer yields the dynamic type, so the name shown is that of the
    // exception actually thrown, not std::exception.
    const std::string txt = FmtTxt(EFwTxtID::eVLogAPI_PrintException_FmtStr_01,
                                   tavxcp_detail::ShortTypeName(typeid(*anyXcp_).name()), anyXcp_->what());
    // Printed without a log type, so it is neither counted nor tested against a log level; in
    // release mode it appears only with bForce_.
    if (Rec("PrintException", txt)) VPrint(std::nullopt, txt, std::nullopt, bForce_);
}

std::string GetFormattedTraceback() { return LogUtil::_GetFormattedTraceback().value_or(std::string()); }

std::optional<VFatalError> GetFirstFatalError() { return VLoggingImpl::_GetInstance()->firstFatalError(); }

bool IsVSystemExitEnabled() {
    // Asked on every log request: the instance is borrowed, not copied out.
    {
        // The inner block ends the borrow before _GetInstance() below, which may have to fill the
        // same slot.
        const BorrowSlot<VLoggingImpl>::Borrow v(Statics().sgltn);
        if (v) return v->_isVSystemExistEnabled();
    }
    return VLoggingImpl::_GetInstance()->_isVSystemExistEnabled();
}

std::shared_ptr<HCLZ> HMDivCE() { return VLoggingImpl::_HMDivCE(); }

void LogOEC(bool bFatal_, EFwErrorCode errCode_) {
    if (Rec("LogOEC", bFatal_, errCode_, NoMsg())) LogOEC_(bFatal_, toSInt(errCode_));
}

void LogOEC(bool bFatal_, std::optional<std::int64_t> errCode_) {
    if (Rec("LogOEC", bFatal_, errCode_, NoMsg())) LogOEC_(bFatal_, errCode_);
}

void LogOEC(bool bFatal_, EFwErrorCode errCode_, const std::string& what_) {
    if (Rec("LogOEC", bFatal_, errCode_, what_)) LogOEC_(bFatal_, toSInt(errCode_), &what_);
}

void SetVSystemExitStatus(std::optional<bool> bVSysExitEnabled_) {
    auto inst = VLoggingImpl::_GetInstance();
    // An empty argument never equals the current status, so it is always passed on and hands the
    // decision back to the log configuration.
    if (bVSysExitEnabled_ != std::optional<bool>(inst->_isVSystemExistEnabled())) {
        inst->_SetVSystemExitStatus(bVSysExitEnabled_);
    }
}

void ClearLogHistory() { (void)VLoggingImpl::_GetInstance()->_ClearLogHistory(); }

// Answers the former hook, so a caller can restore it. The exchange pairs with the acquiring loads
// in Rec, so whatever the installer prepared beforehand is visible to the hook when it runs on
// another thread.
ReportHook SetReportHook(ReportHook hook_) { return g_reportHook.exchange(hook_, std::memory_order_acq_rel); }

}  // namespace vlogapi
}  // namespace trte
