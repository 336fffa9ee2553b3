/*
 * Holds the data of one log entry and turns it into the header and text that are shown. Create
 * fills an item from a type and message or copies another item, _Adapt changes single fields
 * later, and _CleanUp empties it, after which it counts as invalid. The mutex fm_ guards the
 * fields, and the getters copy values out under it, so text is built from several short reads and
 * not from one snapshot. The record used for delivery is made on demand by _logRec, and copies
 * share the one of their source while it is available. Process-wide switches, one set for
 * framework and one for user format, choose the header parts.
 */
#include "trte/rfw/fwssys/fwcore/logging/logitem.hpp"

#include <filesystem>
#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/logging/compactline.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/deferredstacks.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// --- class-wide switches -------------------------------------------------------

struct SwitchSet {
    // Each switch is atomic for itself, not the set as a whole: a header built during
    // _ClsDepInjection may see some switches old and some new.
    std::atomic<bool> uniqueID, timestamp, taskName, taskID, funcName, fileName, lineNo, callstack, raisedByInfo, euNum,
        errorImpact, execPhase;
};

// Framework switches: all on. User switches: unique ID, execution-unit number,
// function name, error impact and execution phase off.
constinit SwitchSet g_fwSw{{true}, {true}, {true}, {true}, {true}, {true},
                           {true}, {true}, {true}, {true}, {true}, {true}};
constinit SwitchSet g_userSw{{false}, {true}, {true}, {true},  {false}, {true},
                             {true},  {true}, {true}, {false}, {false}, {false}};
// Constant initialisation, here and for the sets above, gives the switches their values before any
// dynamic initialiser runs, so an early log request finds them set.
constinit std::atomic<bool> g_bCOFE{true};  // compact output format
constinit std::atomic<bool> g_bLHE{true};   // log highlighting

LogHeaderSwitches Read(const SwitchSet& s_) {
    LogHeaderSwitches r;
    r.uniqueID = s_.uniqueID.load();
    r.timestamp = s_.timestamp.load();
    r.taskName = s_.taskName.load();
    r.taskID = s_.taskID.load();
    r.funcName = s_.funcName.load();
    r.fileName = s_.fileName.load();
    r.lineNo = s_.lineNo.load();
    r.callstack = s_.callstack.load();
    r.raisedByInfo = s_.raisedByInfo.load();
    r.euNum = s_.euNum.load();
    r.errorImpact = s_.errorImpact.load();
    r.execPhase = s_.execPhase.load();
    return r;
}

std::string RStrip(const std::string& s_) {
    const auto e = s_.find_last_not_of(" \t\n\r\f\v");
    return e == std::string::npos ? std::string{} : s_.substr(0, e + 1);
}

std::string LStrip(const std::string& s_) {
    const auto b = s_.find_first_not_of(" \t\n\r\f\v");
    // The npos test is needed because substr throws when its start lies beyond the end, as it
    // would for text of white space only.
    return b == std::string::npos ? std::string{} : s_.substr(b);
}

// Every line gets one leading tab; trailing white space is removed.
std::string Indent(const std::string& s_) {
    std::string r = "\t";
    for (char c : s_) {
        r += c;
        if (c == '\n') {
            r += '\t';
        }
    }
    // Stripping also removes the tab added after a final line break: "a\nb\n" gives "\ta\n\tb",
    // and empty text stays empty.
    return RStrip(r);
}

}  // namespace

// --- construction ----------------------------------------------------------------


std::shared_ptr<LogItem> LogItem::Create(std::optional<ELogType> logType_, const LogItemArgs& args_) {
    // The item is owned by a shared_ptr before it is set up, and it must stay so owned, since
    // _logRec calls shared_from_this.
    std::shared_ptr<LogItem> it(new LogItem());
    it->InitLogItem_(logType_, args_);
    return it;
}

LogItem::~LogItem() = default;

void LogItem::InitLogItem_(std::optional<ELogType> logType_, const LogItemArgs& args_) {
    // The item is left without a type, so isValid() answers false until something fills it.
    if (args_.doSkipSetup_) {
        return;
    }
    // A source item takes precedence: with cloneby_ given, logType_ is not looked at.
    if (!args_.cloneby_) {
        if (!logType_ || !fwenum::IsMember<ELogType>(toInt(*logType_))) {
            CleanUp();
            // Reported through vanilla logging, after the item has been emptied.
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00434);
            return;
        }
        SetUp_(*logType_, args_);
        return;
    }
    // Copying an invalid source is no error here; the new item just stays empty.
    if (args_.cloneby_->isInvalid()) {
        return;
    }
    CopyFrom_(args_.cloneby_);
}

void LogItem::SetUp_(ELogType logType_, const LogItemArgs& args_) {
    // Names, message and colour are worked out before fm_ is taken, so neither the thread name
    // provider nor the compactline helpers run under the item's lock.
    std::optional<std::string> tn = compactline::TaskNameOf(args_.taskName_, std::nullopt);
    const LogHeaderSwitches sw = _GetHeaderSwitches(isFwApiLogType(logType_));
    std::string ctn = GetCurThreadName();
    if (sw.taskName && !tn) {
        tn = ctn;
    }
    // An explicit false drops the task name, including the thread name just put in for it; a
    // missing value keeps it. ctn_ still holds the thread name, which HeaderTaskName_ then shows.
    if (args_.bXTaskTask_ && !*args_.bXTaskTask_) {
        tn.reset();
    }
    std::optional<std::string> ms = compactline::ShortMsgOf(logType_, args_.shortMsg_);
    const EColorCode color = compactline::ColorOf(logType_);
    // The record itself is made on first demand (_logRec): the item does not
    // keep it alive.
    HostLock lk(fm_);
    t_ = logType_;
    ms_ = std::move(ms);
    tn_ = std::move(tn);
    tid_ = args_.taskID_;
    tst_ = std::chrono::system_clock::now();
    // The item starts with the invalid ID (-1), which FullHeader_ leaves out; _Adapt can put in a
    // real one.
    uid_ = LogUtil::GetInvalidUniqueID();
    xrn_ = args_.xrn_;
    lr_.reset();
    lrc_ = color;
    lrt_ = toLRLogType(logType_);
    lrs_.reset();
    ctn_ = std::move(ctn);
}

void LogItem::CopyFrom_(const std::shared_ptr<LogItem>& src_) {
    // Copying onto itself has to stop here, because the lock below would take the same mutex
    // twice.
    if (src_.get() == this) {
        return;
    }
    const LogItem& src = *src_;
    // scoped_lock takes both mutexes without deadlock, even when two threads copy two items into
    // each other at once.
    std::scoped_lock lk(fm_, src.fm_);
    t_ = src.t_;
    fp_ = src.fp_;
    fn_ = src.fn_;
    lr_ = src.lr_;
    lrc_ = src.lrc_;
    lrt_ = src.lrt_;
    // The record stays the one of the item first copied while that lives.
    if (auto s = src.lrs_.lock()) {
        lrs_ = s;
    } else {
        lrs_ = src_;
    }
    ml_ = src.ml_;
    ms_ = src.ms_;
    no_ = src.no_;
    tn_ = src.tn_;
    tid_ = src.tid_;
    tst_ = src.tst_;
    uid_ = src.uid_;
    xph_ = src.xph_;
    xrn_ = src.xrn_;
    ctn_ = src.ctn_;
}

// --- queries -----------------------------------------------------------------------

bool LogItem::isValid() const {
    HostLock lk(fm_);
    // The type doubles as the mark of validity: an item without one is empty or cleaned up.
    return t_.has_value();
}

bool LogItem::isFwApiLog() const {
    const auto t = logType();
    return t && isFwApiLogType(*t);
}

std::optional<ELogType> LogItem::_logTypeGrpID() const { return LogUtil::GetLogTypeGroup(logType()); }

bool LogItem::isError() const {
    // An item without a type has no group, so this and the group tests below all answer false for
    // it.
    const auto g = _logTypeGrpID();
    return g && trte::isError(*g);
}
bool LogItem::isUserError() const { return _logTypeGrpID() == ELogType::ERR; }
bool LogItem::isFatalError() const { return _logTypeGrpID() == ELogType::FTL; }
bool LogItem::isKPI() const { return _logTypeGrpID() == ELogType::KPI; }
bool LogItem::isWarning() const { return _logTypeGrpID() == ELogType::WNG; }
bool LogItem::isFreeLog() const { return _logTypeGrpID() == ELogType::FREE; }

std::optional<std::int64_t> LogItem::uniqueID() const {
    HostLock lk(fm_);
    return uid_;
}

std::optional<ELogType> LogItem::logType() const {
    HostLock lk(fm_);
    return t_;
}

std::optional<std::string> LogItem::message() const {
    // The short message wins even when it is an empty string; the long one is used only if no
    // short one is set.
    auto sm = shortMessage();
    return sm ? sm : longMessage();
}

std::optional<std::string> LogItem::shortMessage() const {
    HostLock lk(fm_);
    return ms_;
}

std::optional<std::string> LogItem::longMessage() const {
    HostLock lk(fm_);
    return ml_;
}

std::optional<std::string> LogItem::dtaskName() const {
    HostLock lk(fm_);
    return tn_;
}

std::optional<std::int64_t> LogItem::dtaskUID() const {
    HostLock lk(fm_);
    return tid_;
}

std::optional<std::int64_t> LogItem::lineNo() const {
    HostLock lk(fm_);
    return no_;
}

std::optional<std::string> LogItem::filePath() const {
    HostLock lk(fm_);
    return fp_;
}

std::optional<std::string> LogItem::functionName() const {
    HostLock lk(fm_);
    return fn_;
}

std::optional<std::string> LogItem::fileName() const {
    const auto fp = filePath();
    if (!fp) {
        return std::nullopt;
    }
    std::error_code ec;
    // The error_code overloads keep a failing file system call from throwing; the path as far as
    // resolved is then used. Links are followed, so the name can differ from the one in fp_. fm_
    // is not held during these calls.
    std::filesystem::path p = std::filesystem::absolute(*fp, ec);
    if (!ec) {
        auto c = std::filesystem::weakly_canonical(p, ec);
        if (!ec) {
            p = c;
        }
    }
    p = p.lexically_normal();
    // A path with a trailing slash has an empty last part: "/a/b/" steps up to "/a/b" and yields
    // "b".
    if (!p.has_filename()) {
        p = p.parent_path();
    }
    return p.filename().string();
}

std::string LogItem::timestampMS() const {
    std::optional<TimePoint> ts;
    {
        HostLock lk(fm_);
        ts = tst_;
    }
    // An item without a time stamp gets the present time, since GetLogTimestamp reads none as now.
    return LogUtil::GetLogTimestamp(ts);
}

std::optional<std::int64_t> LogItem::_xrNumber() const {
    HostLock lk(fm_);
    return xrn_;
}

ETaskXPhaseID LogItem::taskXPhase() const {
    HostLock lk(fm_);
    return xph_ ? *xph_ : ETaskXPhaseID::eNA;
}

std::shared_ptr<LogRec> LogItem::_logRec() const {
    std::shared_ptr<LogItem> src;
    {
        HostLock lk(fm_);
        // lrt_ and lrc_ are set, copied and reset together, so testing lrt_ also covers the use of
        // *lrc_ further down.
        if (!lrt_) {
            return nullptr;
        }
        // The item holds its record weakly, so callers must keep the returned pointer; once all
        // owners let go, the next call makes a new record.
        if (auto r = lr_.lock()) {
            return r;
        }
        src = lrs_.lock();
    }
    // A copy shares the record of the item it copied; asked outside the lock.
    std::shared_ptr<LogRec> r = src ? src->_logRec() : nullptr;
    HostLock lk(fm_);
    if (!lrt_) {
        return nullptr;  // cleaned up meanwhile
    }
    if (auto cur = lr_.lock()) {
        return cur;  // made by another thread meanwhile
    }
    // Reached when there is no source, when it has gone, or when it was cleaned up and has no
    // record to share.
    if (!r) {
        auto self = std::const_pointer_cast<LogItem>(shared_from_this());
        r = std::make_shared<LogRec>(std::static_pointer_cast<IRDLogRP>(std::move(self)), *lrc_, *lrt_);
    }
    lr_ = r;
    return r;
}

bool LogItem::IsMyTaskError(std::optional<std::int64_t> myTID_) const {
    if (!isError() || !myTID_) {
        return false;
    }
    // An error item without a task ID compares unequal to any given ID and so belongs to no task.
    return dtaskUID() == myTID_;
}

// --- operations ----------------------------------------------------------------------

std::shared_ptr<LogItem> LogItem::_Clone() {
    // A plain item cannot be cloned this way: the request is reported and null returned, so
    // callers must test the result. Copies are made with Create and cloneby_.
    vlogapi::LogOEC(false, EFwErrorCode::VUE_00038);
    return nullptr;
}

void LogItem::_Adapt(const LogItemAdaptArgs& args_) {
    {
        HostLock lk(fm_);
        // Arguments left out keep the current field. Only t_ changes here; the record's type and
        // colour (lrt_, lrc_) stay as they were set up.
        if (args_.logType_) t_ = args_.logType_;
        if (args_.shortMsg_) ms_ = args_.shortMsg_;
        if (args_.uniqueID_) uid_ = args_.uniqueID_;
    }
    if (args_.bCleanupPermitted_) {
        // Called with fm_ released, which splits the change in two: another thread may see the new
        // type and message together with the old task name and phase.
        _SetCleanUpPermission(*args_.bCleanupPermitted_);
    }
    HostLock lk(fm_);
    if (args_.eTaskExecPhaseID_) xph_ = args_.eTaskExecPhaseID_;
    if (args_.taskName_) tn_ = args_.taskName_;
    if (args_.taskID_) tid_ = args_.taskID_;
}

void LogItem::_CleanUp() {
    // A record handed to delivery and not yet written keeps this item's text,
    // a fatal one's too (its call stack and causes are still there).
    std::shared_ptr<LogRec> rec;
    {
        HostLock lk(fm_);
        rec = lr_.lock();
    }
    // This has to come before the fields are reset, while there is still text to keep, and without
    // fm_, because the getters that the text is built from take that mutex.
    if (rec) rec->_KeepText();
    HostLock lk(fm_);
    // From here isValid() is false, and with lrt_ gone _logRec returns null even to a thread
    // already waiting for the lock.
    t_.reset();
    fp_.reset();
    fn_.reset();
    lr_.reset();
    lrc_.reset();
    lrt_.reset();
    lrs_.reset();
    ml_.reset();
    ms_.reset();
    no_.reset();
    tn_.reset();
    tid_.reset();
    tst_.reset();
    uid_.reset();
    xph_.reset();
    xrn_.reset();
    ctn_.reset();
}

// --- class-wide switches ----------------------------------------------------------------

bool LogItem::_IsCompactOutputFormatEnabled() { return g_bCOFE.load(); }

bool LogItem::_IsLogHighlightingEnabled() { return g_bLHE.load(); }

LogHeaderSwitches LogItem::_GetHeaderSwitches(bool bUserFmt_) { return Read(bUserFmt_ ? g_userSw : g_fwSw); }

void LogItem::_ClsDepInjection(EDepInjCmd /*dinjCmd_*/, const LogItemClsDepInjArgs& a_) {
    // A call giving the highlighting mode sets that alone; the header switches in the same
    // arguments are ignored.
    if (a_.bHLMode_) {
        g_bLHE.store(*a_.bHLMode_);
        return;
    }
    SwitchSet& s = a_.bUserFmt_ ? g_userSw : g_fwSw;
    // The nine switches from here on are overwritten by every such call, so a caller must fill in
    // all of them; the three optional ones after them keep their value when not given.
    s.uniqueID.store(a_.includeUniqueID_);
    s.timestamp.store(a_.includeTimestamp_);
    s.taskName.store(a_.includeTaskName_);
    s.taskID.store(a_.includeTaskID_);
    s.funcName.store(a_.includeFuncName_);
    s.fileName.store(a_.includeFileName_);
    s.lineNo.store(a_.includeLineNo_);
    s.callstack.store(a_.includeCallstack_);
    s.raisedByInfo.store(a_.includeRaisedByInfo_);
    if (a_.includeEuNum_) s.euNum.store(*a_.includeEuNum_);
    if (a_.includeErrImp_) s.errorImpact.store(*a_.includeErrImp_);
    if (a_.includeExecPhase_) s.execPhase.store(*a_.includeExecPhase_);
}

// --- header ---------------------------------------------------------------------------------

std::optional<std::string> LogItem::HeaderTaskName_() const {
    HostLock lk(fm_);
    // Falls back to the name of the thread that made the item, not of the thread now building the
    // header.
    return tn_ ? tn_ : ctn_;
}

std::optional<std::string> LogItem::GetHeader_(bool /*bHighlight_*/) const {
    // Errors get the full header whatever the format switch says, since only that one carries the
    // error code and the execution phase.
    if (isError() || !_IsCompactOutputFormatEnabled()) {
        return FullHeader_();
    }
    return CompactHeader_();
}

std::optional<std::string> LogItem::TypeTag_() const {
    const auto lt = logType();
    auto name = lt ? compactline::TagOf(*lt) : std::nullopt;
    // A type without a tag makes both header builders return none, and _ToString then shows the
    // bare message.
    if (!name) {
        return std::nullopt;
    }
    const bool impSw = isFwApiLogType(*lt) ? g_userSw.errorImpact.load() : g_fwSw.errorImpact.load();
    const auto imp = impSw ? errorImpact() : std::nullopt;
    if (!imp) {
        return name;
    }
    // The impact is added as at least three hexadecimal digits: eByUserError (3832) shows as EF8,
    // eNoImpact as 000.
    return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_011, *name, fmt::format("{:03X}", toInt(*imp)));
}

std::optional<std::string> LogItem::FullHeader_() const {
    const auto tag = TypeTag_();
    if (!tag) {
        return std::nullopt;
    }
    const auto lt = logType();
    const ETaskXPhaseID xph = taskXPhase();
    // The user format also applies to a framework log whose phase is neither framework handling
    // nor the execution of a runnable, so such a log follows the user switches too.
    const bool bUser = (lt && isFwApiLogType(*lt)) || (!isFwHandling(xph) && !isRunnableExecution(xph));
    LogHeaderSwitches sw = _GetHeaderSwitches(bUser);

    const auto tid = dtaskUID();
    const auto uid = uniqueID();
    std::optional<std::string> tn;
    // Switches without data behind them are turned off in this local copy. The code below relies
    // on that when it dereferences tid, tn and uid without a test.
    if (!tid) sw.taskID = false;
    if (sw.taskName) {
        tn = HeaderTaskName_();
        if (!tn) sw.taskName = false;
    }
    if (!functionName()) sw.funcName = false;
    if (!fileName()) sw.fileName = false;
    if (!uid || *uid == LogUtil::GetInvalidUniqueID()) sw.uniqueID = false;

    std::string res = sw.uniqueID ? FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, *uid) : std::string{};
    // The function and file name only help to choose between the bare tag and the longer form;
    // neither is printed in this header.
    if (!(sw.timestamp || sw.taskName || sw.taskID || sw.funcName || sw.fileName)) {
        return res + FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, *tag);
    }
    res += sw.timestamp ? FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_020, timestampMS())
                        : std::string(CommonDefines::_CHAR_SIGN_LEFT_SQUARED_BRACKET);
    const auto ec = _errorCode2String();
    res += ec ? FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_021, *tag, *ec) : FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_022, *tag);
    // The execution-unit number and the phase belong to the task group, so they are dropped as
    // well when neither task name nor task ID is shown.
    if (!sw.taskName && !sw.taskID) {
        return res;
    }
    std::string grp;
    if (sw.taskName) {
        grp += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_006, *tn);
    }
    if (sw.taskID) {
        // The colon is a separator and appears only when both name and ID are shown.
        if (sw.taskName) grp += CommonDefines::_CHAR_SIGN_COLON;
        grp += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_006, *tid);
    }
    if (sw.euNum) {
        const auto xrn = _xrNumber();
        // A missing number is shown as a dash, so the group keeps its place for it.
        grp += xrn ? FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_018, *xrn)
                   : FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_018, CommonDefines::_CHAR_SIGN_DASH);
    }
    if (isError() && sw.execPhase) {
        grp += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_019, fwenum::ToInt(xph));
    }
    return res + FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, grp);
}

std::optional<std::string> LogItem::CompactHeader_() const {
    const auto tag = TypeTag_();
    if (!tag) {
        return std::nullopt;
    }
    const auto lt = logType();
    // Unlike in FullHeader_, the execution phase plays no part here: the API type alone selects
    // the user switches.
    const LogHeaderSwitches sw = _GetHeaderSwitches(lt && isFwApiLogType(*lt));
    std::optional<TimePoint> ts;
    {
        HostLock lk(fm_);
        ts = tst_;
    }
    std::string res;
    compactline::AppendCompactHeader(res, *tag, sw, sw.taskName ? HeaderTaskName_() : std::nullopt, ts);
    return res;
}

// --- text ------------------------------------------------------------------------------------

std::optional<std::string> LogItem::_ToString() const {
    // Has to be a named object: it lives until the function returns and so spans the nested texts
    // built below, whereas a temporary would end at once.
    const deferredstacks::Level level;
    const auto hdr = GetHeader_(false);
    std::string txt = hdr ? *hdr : std::string{};
    const auto sm = shortMessage();
    const auto lm = longMessage();
    if (sm && lm) {
        txt += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_017, *sm, *lm);
    } else if (sm || lm) {
        txt += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_016, sm ? *sm : *lm);
    } else if (hdr) {
        // With a header but no message the line ends in " -", so it does not look cut off.
        txt += CommonDefines::_CHAR_SIGN_SPACE;
        txt += CommonDefines::_CHAR_SIGN_DASH;
    }
    if (!hdr) {
        // The message formats may begin with white space meant to follow a header; without one it
        // is removed.
        txt = LStrip(txt);
    }
    if (!isFatalError()) {
        return txt;
    }
    const auto lt = logType();
    const bool bApi = lt && isFwApiLogType(*lt);
    const LogHeaderSwitches sw = _GetHeaderSwitches(bApi);
    // Tested again because another thread may have cleaned the item up since the fatal check;
    // stack and cause are then skipped.
    if (isValid()) {
        if (const auto mark = sw.callstack ? deferredstacks::MarkFor(*this) : std::nullopt) {
            txt += FmtTxt(EFwTxtID::eLogItem_ToString_01, *mark);  // symbolised where the text is read
        } else if (const auto cs = sw.callstack ? callstack() : std::nullopt) {  // symbolised only when shown
            txt += FmtTxt(EFwTxtID::eLogItem_ToString_01, RStrip(*cs));
        }
        // The cause is fetched even when its switch is off; the switch decides only whether it is
        // printed.
        if (const auto bx = _causedBySystemException(); bx && sw.raisedByInfo) {
            txt += FmtTxt(EFwTxtID::eLogItem_ToString_02, Indent(bx->_CauseText()));
        }
    }
    // The nested exception depends on no switch, unlike the two parts above. Its whole text is
    // moved in by one tab to set it off from this item's own lines.
    if (const auto nx = _nestedLogXcp()) {
        txt += FmtTxt(EFwTxtID::eLogItem_ToString_03, Indent(nx->_LinkedXcpText()));
    }
    return txt;
}

}  // namespace trte
