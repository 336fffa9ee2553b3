#pragma once

// The log manager: the singleton that accepts every log request of the run
// time while it exists. It filters a request by level, settles it against
// the pending state and the task's current error, builds and counts its
// item, hands error items to error-log processing and prints what is to be
// shown. Any thread may call every member; requests of error types are
// serialised by the data's API lock, all others run without it.

#include <cstdint>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logmngrdata.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrhandrp.hpp"

namespace tavrinrte::api {
class ITaskError;
}  // namespace tavrinrte::api

namespace trte {

class ITaskInfoView;
class LogItem;
class ProxyInfo;

// What the log manager reads of a task instance that is no core task: its
// life-cycle component. Any thread.
class ILogMngrTaskLcView {
public:
    virtual ~ILogMngrTaskLcView() = default;
    // The component ID, or none.
    [[nodiscard]] virtual std::optional<ELcCompID> GetLcCompID() const = 0;
    // The task as the life cycle takes it.
    [[nodiscard]] virtual LcTask _lcTask() const { return nullptr; }
};

// What the log manager reads of an application-task connection: the current
// error of its driving task. The connection implements it. Any thread.
class ILogMngrUTaskConnErrView {
public:
    virtual ~ILogMngrUTaskConnErrView() = default;
    // The current error as the application sees it, or null.
    [[nodiscard]] virtual std::shared_ptr<tavrinrte::api::ITaskError> _currentError() const = 0;
    // True when the driving task is error-free afterwards.
    [[nodiscard]] virtual bool _ClearCurrentError() = 0;
};

class LogMngr final : public FwErrhandRP, public AbsLogMngr {
    struct Key {};

public:
    explicit LogMngr(Key);
    ~LogMngr() override;

    // Set-up path of the life cycle. The singleton when one exists (the
    // arguments are then ignored), else a new one from the delegate and the
    // start configuration; null when the construction fails (reported by code).
    [[nodiscard]] static std::shared_ptr<AbsLogMngr> _GetInstance(const std::shared_ptr<ILcDelegate>& lcpxy_,
                                                                  std::shared_ptr<const IFwStartConfig> startupCfg_);
    // A construction on its own: it becomes the singleton only when every
    // step succeeds; otherwise the object is left invalid (reported by code).
    [[nodiscard]] static std::shared_ptr<LogMngr> _Construct(const std::shared_ptr<ILcDelegate>& lcpxy_,
                                                             std::shared_ptr<const IFwStartConfig> startupCfg_);

    // --- queries: any thread; false or none once released ---
    [[nodiscard]] bool isValid() const { return _data() != nullptr; }
    [[nodiscard]] bool _isReleaseModeEnabled() const override;
    [[nodiscard]] std::optional<ELogLevel> _logLevel() const;
    [[nodiscard]] std::optional<ELogLevel> _userLogLevel() const;
    // The data, or null once released.
    [[nodiscard]] std::shared_ptr<LogMngrData> _data() const;

    // --- requests: any thread ---
    AddLogAnswer _AddLog(ELogType logType_, const AddLogArgs& args_ = {}) override;
    AddLogAnswer _AddLog(ELogType logType_, AddLogArgs&& args_) override;
    std::shared_ptr<tavrinrte::api::ITaskError> _GetCurrentXTaskError() override;
    std::shared_ptr<ErrLog> _GetCurrentXTaskErrorEntry(std::int64_t xuErrUniqueID_) override;
    bool _ClearCurrentXTaskError() override;
    void _PrintSummary(bool bLcCall_ = false) override;

    // Any thread. Clears vanilla logging's history and the data's.
    void _ClearLogHistory();
    // Any thread. Cleans up the singleton, if any, whatever the command.
    static void _ClsDepInjection(EDepInjCmd dinjCmd_);
    // Tests only: a hook run as each request reaches the log manager, on the
    // requesting thread with no lock held, before the request reads the data
    // (a test holds a request there while the manager is taken down); null
    // removes it.
    using RequestHook = void (*)();
    static void _SetRequestHookForTests(RequestHook fn_);

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    struct CheckResult;
    struct CheckPass;
    // A request's kind, where it ends before error-log processing, and what
    // it does there (logmngr_detail.hpp).
    enum class EReqKind;
    enum class EReqEnd;
    enum class EEndAs;
    // The kind of a request that is not create-only.
    static EReqKind KindOf_(const AddLogArgs& a_);
    // The one rule of what each kind does in each of those states.
    static EEndAs EndAs_(EReqKind kind_, EReqEnd at_);

    void Init_(const std::shared_ptr<ILcDelegate>& lcpxy_, const std::shared_ptr<const IFwStartConfig>& cfg_);
    // Withdraws the data (later requests find it released), then withdraws
    // the singleton, the delegate and cleans the data up.
    void DoCleanUp_(bool bSkipVLogCleanup_);

    // The item of a request (an error or fatal log for an error type), counted
    // under its group and handed to the data; null for a fatal type outside
    // the fatal group (reported) or an item that is not valid.
    std::shared_ptr<LogItem> CreateItem_(const std::shared_ptr<LogMngrData>& dat_, std::optional<std::string> tn_,
                                         std::optional<std::int64_t> tid_, ELogType logTGrpID_, ELogType logT_,
                                         std::optional<std::string> shMsg_, std::optional<std::int64_t> errc_,
                                         const AnyXcp& sysOpX_, std::optional<std::string> xcpTB_,
                                         std::optional<std::int64_t> xrn_);
    // Name and application-task flag of the calling task for a compact line:
    // the task manager's answer; with none, a flag of false in release mode.
    // A task an ended life cycle left running is named as one.
    std::pair<std::optional<std::string>, std::optional<bool>> CompactTaskName_(
        const std::shared_ptr<LogMngrData>& dat_);
    // The item of a compact line, with the calling task's name and flag;
    // counted and handed to the data like CreateItem_'s.
    std::shared_ptr<LogItem> CreateCompactItem_(const std::shared_ptr<LogMngrData>& dat_, ELogType logTGrpID_,
                                                ELogType logT_, std::optional<std::string> shMsg_);
    // A request; with msg_ (args_'s message) a line made without an item takes
    // the message over.
    AddLogAnswer AddLog_(ELogType logType_, const AddLogArgs& args_, std::optional<std::string>* msg_);
    // A request that meets the data taken down: printed through vanilla
    // logging, whole, as its kind prints there (a create-only request makes
    // nothing).
    static AddLogAnswer TakenDown_(ELogType logType_, const AddLogArgs& args_);
    // The requests printed without an item of their own: an exception's text
    // only, and the non-error lines of the compact format. True when the
    // request was answered here.
    bool PrintsWithoutItem_(const std::shared_ptr<LogMngrData>& dat_, ELogType grp_, ELogType logType_,
                            const AddLogArgs& args_, ELogapiOperationOption opt_, std::optional<std::string>* msg_);
    // The calling task's proxy information; null for an enclosed thread's
    // request, without a delegate, or for an empty record (cleaned up).
    std::shared_ptr<ProxyInfo> CurProxyInfo_(bool bEncl_);
    // For a request of group grp_ whose error item enters the history outside
    // the request check: the API lock into lock_, held while the item is made
    // and handed on, so that the data's clean-up does not clean the item up
    // first. False when the data is taken down (the lock refused).
    static bool HoldForHistory_(const std::shared_ptr<LogMngrData>& dat_, ELogType grp_, ApiLock& lock_);
    // A request without proxy information: a running task's non-fatal one as
    // an item's line, an application task's fatal one as that task's failure
    // (answered with its die exception), any other through vanilla logging.
    AddLogAnswer PrintWithoutProxyInfo_(const std::shared_ptr<LogMngrData>& dat_, ELogType grp_, ELogType logType_,
                                        const AddLogArgs& args_, bool bEncl_);
    // A request of task_, a task an ended life cycle left running: it never
    // reaches the running life cycle, and each of its lines names task_ as a
    // task of an ended life cycle. A non-fatal one is printed as a running
    // task's without proxy information; a create-only one answers its item,
    // not recorded as the run's first fatal log; a fatal one is printed as the
    // failure of a task of an ended life cycle, and the application's own
    // (LogFatal) answered with its die exception, which fails task_.
    AddLogAnswer EndedLcTaskLog_(const std::shared_ptr<LogMngrData>& dat_, ELogType grp_, ELogType logType_,
                                 const AddLogArgs& args_, ELogapiOperationOption opt_, AbsCoreTask& task_);
    // The application's fatal log of task_, made without proxy information
    // (the root has ended its run): recorded as the task's failure unless one
    // is recorded for it (printed then), answered with the die exception.
    // None without a delegate or an item: the caller prints it.
    std::optional<AddLogAnswer> FailTaskWithoutProxyInfo_(const std::shared_ptr<LogMngrData>& dat_,
                                                          AbsCoreTask& task_, ELogType grp_, ELogType logType_,
                                                          const AddLogArgs& args_);
    // An error item the check accepted (cr_ holds the API lock): the first
    // fatal log recorded, then held while the task's error is pending,
    // settled here, or handed to error-log processing with the lock.
    AddLogAnswer ProcessAcceptedError_(const std::shared_ptr<LogMngrData>& dat_, CheckResult& cr_, ELogType logType_,
                                       const AddLogArgs& args_, ELogapiOperationOption opt_);
    // While the task's error is pending: a fatal item becomes the exception
    // that follows it, any other is printed; the lock is then given back.
    static void HoldWhilePending_(LogMngrData& dat_, const std::shared_ptr<ErrLog>& item_, CheckResult& cr_);
    // The root or the task ceases, or an enclosed thread's fatal item: a
    // fatal item with impact fails its component (under the lock, which is
    // given back after), any other is printed as its kind_ prints while its
    // task ceases. With bTaskFatal_ (an
    // application task's fatal log) the item fails its task unless that task
    // has a failure recorded already (printed then), whatever else failed,
    // and the answer holds the die exception for the task to raise.
    AddLogAnswer SettleHere_(LogMngrData& dat_, const std::shared_ptr<ErrLog>& item_,
                             const std::shared_ptr<ITaskInfoView>& tinst_, CheckResult& cr_, bool bTaskFatal_,
                             EReqKind kind_);

    // The request check: the item, and for an error item the task's current
    // error settles whether it travels on (with the proxy information and
    // the API lock) or ends here (printed or reported).
    CheckResult Check_(const std::shared_ptr<LogMngrData>& dat_, std::shared_ptr<ProxyInfo> curPInfo_,
                       ELogType logTGrp_, ELogType logT_, const AddLogArgs& a_, ELogapiOperationOption opt_);
    // The request's code as its item takes it: none for an anonymous one; an
    // invalid one, or one outside its kind's range, is kept and warned of
    // (for an error group under the caller's hold of the API lock).
    std::optional<std::int64_t> CheckedCode_(std::optional<std::int64_t> code_, ELogType logT_,
                                             ELogapiOperationOption opt_);
    // The checked code, the calling task's record and the item for it into
    // pass_; false when no item could be made (the proxy information cleaned up).
    bool CreateCheckedItem_(CheckPass& pass_, ELogType logTGrp_, ELogType logT_, const AddLogArgs& a_,
                            const std::optional<std::string>& msg_, const AnyXcp& sysOpX_);
    // A create-only request: the item answered (a fatal one recorded as the
    // first fatal log when none is), the lock given back.
    static CheckResult CreateOnlyAnswer_(CheckPass& pass_);
    // An error request while a task's error is pending or an exception
    // follows one: true when it ends here (reported, or the item printed).
    static bool EndsAtPendingState_(CheckPass& pass_);
    // An item that is no error log ends the request: printed, or for a
    // set-error-only request reported once the lock is given back.
    static bool EndsWithoutErrorItem_(CheckPass& pass_);
    // An error item against the task's current error: it travels on, or it
    // is printed as not accepted.
    static CheckResult SettleAgainstCurrentError_(CheckPass& pass_);

    // The data: set once by Init_ before dp_ publishes it and kept until the
    // destruction, so a request reads it through dp_ without a lock; dp_
    // turns null at the clean-up (the data is then cleaned up, not freed).
    std::shared_ptr<LogMngrData> d_;
    std::atomic<LogMngrData*> dp_{nullptr};
    std::weak_ptr<LogMngr> self_;  // set once by the factory
    // Fatal lines vanilla logging had printed when the data was made: the
    // summary counts those printed since.
    std::atomic<std::int64_t> vFatal0_{0};
};

}  // namespace trte
