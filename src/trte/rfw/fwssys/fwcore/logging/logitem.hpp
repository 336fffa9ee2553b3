#pragma once

// Log items: the message, task and time data of one log entry, with their
// construction arguments and class-wide switches. Any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class LogItem;
class IFatalLogXcp;    // the log exception enclosing a fatal log (errlog.hpp)
class IFatalLogCause;  // the system exception causing a fatal log (errlog.hpp)
class IErrLogTask;     // the task an error log belongs to (errlog.hpp)

// Construction arguments of a log item.
struct LogItemArgs {
    std::optional<std::string> taskName_ = std::nullopt;
    std::optional<std::int64_t> taskID_ = std::nullopt;
    std::optional<std::string> shortMsg_ = std::nullopt;
    std::optional<std::string> longMsg_ = std::nullopt;  // accepted, not stored
    std::shared_ptr<LogItem> cloneby_ = nullptr;         // an item to copy
    bool doSkipSetup_ = false;                           // true: leave the item invalid
    std::optional<std::int64_t> xrn_ = std::nullopt;     // execution run number of the logging task
    std::optional<bool> bXTaskTask_ = std::nullopt;      // false: the item gets no task name
};

// Values applied by LogItem::_Adapt; none leaves a field as it is.
struct LogItemAdaptArgs {
    std::optional<ELogType> logType_ = std::nullopt;
    std::optional<std::string> shortMsg_ = std::nullopt;
    std::optional<std::int64_t> uniqueID_ = std::nullopt;
    std::optional<bool> bCleanupPermitted_ = std::nullopt;
    std::optional<ETaskXPhaseID> eTaskExecPhaseID_ = std::nullopt;
    std::optional<std::string> taskName_ = std::nullopt;
    std::optional<std::int64_t> taskID_ = std::nullopt;
};

// Arguments of LogItem::_ClsDepInjection (after the command).
struct LogItemClsDepInjArgs {
    std::optional<bool> bHLMode_ = std::nullopt;  // given: sets the highlighting mode only
    bool bUserFmt_ = false;                       // true: user switches, false: framework switches
    bool includeUniqueID_ = true;
    bool includeTimestamp_ = true;
    bool includeTaskName_ = false;
    bool includeTaskID_ = false;
    bool includeFuncName_ = true;
    bool includeFileName_ = true;
    bool includeLineNo_ = true;
    bool includeCallstack_ = true;
    bool includeRaisedByInfo_ = true;
    std::optional<bool> includeEuNum_ = std::nullopt;      // none: unchanged
    std::optional<bool> includeErrImp_ = std::nullopt;     // none: unchanged
    std::optional<bool> includeExecPhase_ = std::nullopt;  // none: unchanged
};

// One set of header switches, as read at one moment.
struct LogHeaderSwitches {
    bool uniqueID = false;
    bool timestamp = false;
    bool taskName = false;
    bool taskID = false;
    bool funcName = false;
    bool fileName = false;
    bool lineNo = false;
    bool callstack = false;
    bool raisedByInfo = false;
    bool euNum = false;
    bool errorImpact = false;
    bool execPhase = false;
};

// One log message with its header values and its log record.
//
// Items are made by Create and shared. A record owns its provider, so a record
// handed to delivery keeps its item alive until it is rendered or cleaned up;
// the item only remembers its current record weakly and makes an equivalent
// one when nobody holds it any more. All fields are guarded by the item's own
// lock, so an item may be read, adapted and cleaned up from any thread.
class LogItem : public AbsSlotsObject, public IRDLogRP, public std::enable_shared_from_this<LogItem> {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    [[nodiscard]] static std::shared_ptr<LogItem> Create(std::optional<ELogType> logType_,
                                                         const LogItemArgs& args_ = {});

    ~LogItem() override;

    // --- queries ---
    bool isValid() const;
    bool isInvalid() const { return !isValid(); }
    bool isFwApiLog() const;
    bool isError() const;
    bool isUserError() const;
    bool isFatalError() const;
    bool isKPI() const;
    bool isWarning() const;
    bool isFreeLog() const;
    bool isClone() const { return _isClone(); }
    bool isPendingResolution() const { return _isPendingResolution(); }
    virtual bool hasErrorImpact() const { return false; }
    virtual bool hasNoErrorImpact() const { return true; }
    virtual bool hasNoImpactByFrcLinkage() const { return false; }
    std::optional<std::int64_t> uniqueID() const;
    std::optional<ELogType> logType() const;
    virtual std::optional<EErrorImpact> errorImpact() const { return std::nullopt; }
    std::optional<std::string> header() const { return GetHeader_(false); }
    std::optional<std::string> message() const;
    virtual std::optional<std::string> shortMessage() const;
    virtual std::optional<std::string> longMessage() const;
    std::optional<std::string> dtaskName() const;
    std::optional<std::int64_t> dtaskUID() const;
    std::optional<std::int64_t> lineNo() const;
    virtual std::optional<std::string> filePath() const;
    std::optional<std::string> functionName() const;
    std::optional<std::string> fileName() const;
    std::string timestampMS() const;
    virtual std::optional<std::int64_t> errorCode() const { return std::nullopt; }
    std::optional<std::int64_t> xrNumber() const { return _xrNumber(); }
    // Execution phase; eNA while none is set.
    ETaskXPhaseID taskXPhase() const;
    virtual std::optional<std::string> callstack() const { return std::nullopt; }

    bool IsMyTaskError(std::optional<std::int64_t> myTID_) const;
    bool IsForeignTaskError(std::optional<std::int64_t> myTID_) const { return !IsMyTaskError(myTID_); }
    [[nodiscard]] std::shared_ptr<LogItem> Clone() { return _Clone(); }

    // --- record provider ---
    std::optional<std::string> _recStr() const override { return ToString(); }
    // The item's record while someone holds it, otherwise a new one with the
    // colour and type chosen at set-up; none while the item has no record.
    // A copy answers the record of the item it copied while that item lives.
    std::shared_ptr<LogRec> _logRec() const override;
    void _CleanUpLE() override { CleanUp(); }

    // --- class-wide output switches ---
    static bool _IsCompactOutputFormatEnabled();
    static void _ClsDepInjection(EDepInjCmd dinjCmd_, const LogItemClsDepInjArgs& args_ = {});
    static LogHeaderSwitches _GetHeaderSwitches(bool bUserFmt_);
    static bool _IsLogHighlightingEnabled();

    // --- internal queries ---
    virtual bool _isClone() const { return false; }
    virtual bool _isPendingResolution() const { return false; }
    std::optional<ELogType> _logTypeGrpID() const;
    virtual std::optional<std::int64_t> _xrNumber() const;
    virtual std::optional<std::string> _errorCode2String() const { return std::nullopt; }
    virtual std::shared_ptr<IFatalLogCause> _causedBySystemException() const { return nullptr; }
    virtual std::shared_ptr<IFatalLogXcp> _nestedLogXcp() const { return nullptr; }
    virtual std::shared_ptr<IErrLogTask> _taskInstance() const { return nullptr; }

    // --- operations ---
    // A plain item cannot be cloned: reports and answers none.
    [[nodiscard]] virtual std::shared_ptr<LogItem> _Clone();
    virtual void _SetCleanUpPermission(bool /*bCleanupPermitted_*/) {}
    virtual void _ForceCleanUp() { CleanUp(); }
    void _Adapt(const LogItemAdaptArgs& args_);

protected:
    LogItem() = default;

    // Construction of the log-item part; the factory runs it right after the
    // object is owned by a shared pointer.
    void InitLogItem_(std::optional<ELogType> logType_, const LogItemArgs& args_);

    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    std::optional<std::string> GetHeader_(bool bHighlight_) const;
    std::optional<std::string> TypeTag_() const;
    std::optional<std::string> FullHeader_() const;
    std::optional<std::string> CompactHeader_() const;
    // Task name for the header: the item's own, else the name of the thread
    // that created the item.
    std::optional<std::string> HeaderTaskName_() const;
    void SetUp_(ELogType logType_, const LogItemArgs& args_);
    // Holds both items' locks at once through std::scoped_lock (no fixed
    // order, so no inversion), which the analysis cannot follow.
    void CopyFrom_(const std::shared_ptr<LogItem>& src_) TRTE_NO_THREAD_SAFETY_ANALYSIS;

    mutable HostMutex fm_;  // guards every field below; never held while calling out
    std::optional<ELogType> t_ TRTE_GUARDED_BY(fm_);
    std::optional<std::string> fp_ TRTE_GUARDED_BY(fm_);
    std::optional<std::string> fn_ TRTE_GUARDED_BY(fm_);
    // The record: remembered weakly (the record owns the item, not the
    // reverse); its colour and type are kept while the item has a record.
    mutable std::weak_ptr<LogRec> lr_ TRTE_GUARDED_BY(fm_);
    std::optional<EColorCode> lrc_ TRTE_GUARDED_BY(fm_);
    std::optional<ELRType> lrt_ TRTE_GUARDED_BY(fm_);
    std::weak_ptr<LogItem> lrs_ TRTE_GUARDED_BY(fm_);  // a copy: the item whose record it shares
    std::optional<std::string> ml_ TRTE_GUARDED_BY(fm_);
    std::optional<std::string> ms_ TRTE_GUARDED_BY(fm_);
    std::optional<std::int64_t> no_ TRTE_GUARDED_BY(fm_);
    std::optional<std::string> tn_ TRTE_GUARDED_BY(fm_);
    std::optional<std::int64_t> tid_ TRTE_GUARDED_BY(fm_);
    std::optional<TimePoint> tst_ TRTE_GUARDED_BY(fm_);
    std::optional<std::int64_t> uid_ TRTE_GUARDED_BY(fm_);
    std::optional<ETaskXPhaseID> xph_ TRTE_GUARDED_BY(fm_);
    std::optional<std::int64_t> xrn_ TRTE_GUARDED_BY(fm_);
    std::optional<std::string> ctn_ TRTE_GUARDED_BY(fm_);  // name of the creating thread
};

}  // namespace trte
