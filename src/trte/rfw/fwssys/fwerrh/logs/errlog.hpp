#pragma once

// Error logs and fatal logs: log items with an error code and, for fatal
// ones, a call stack and an enclosing log exception. Any thread.

#include <cstdint>
#include <memory>
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logitem.hpp"

namespace trte {

class Mutex;
class FatalLog;
// The call stack of a fatal log: the frames taken where the log was made,
// their text made on the first read and kept (errlog.cpp). Immutable for its
// readers; any thread.
class CallStackText;
// The text of cs_: symbolised and formatted once, on the first read of any thread.
const std::string& TextOf(const CallStackText& cs_);

// What an error log reads of the task it belongs to (the core task).
class IErrLogTask {
public:
    virtual ~IErrLogTask() = default;
    virtual bool isValid() const = 0;
    virtual std::optional<std::string> dtaskName() const = 0;
    virtual std::optional<std::int64_t> dtaskUID() const = 0;
};

// What a fatal log needs of the log exception that encloses it. The log
// exception owns its fatal log; the fatal log only observes the exception.
class IFatalLogXcp {
public:
    virtual ~IFatalLogXcp() = default;
    // The enclosed fatal log, or none.
    virtual std::shared_ptr<FatalLog> _LinkedFatalEntry() = 0;
    // A new log exception of the same kind with a clone of the entry, or none.
    virtual std::shared_ptr<IFatalLogXcp> _CloneLinkedXcp() = 0;
    // For a nested-error log exception the log exception it encloses, else none.
    virtual std::shared_ptr<IFatalLogXcp> _LinkedNestedXcp() = 0;
    // Text form of the log exception.
    virtual std::string _LinkedXcpText() = 0;
};

// What a fatal log needs of the system exception that caused it.
class IFatalLogCause {
public:
    virtual ~IFatalLogCause() = default;
    virtual std::shared_ptr<IFatalLogCause> _CloneCause() = 0;
    virtual void _CleanUpCause() = 0;
    // Equality with another cause; rhs_ may be null (none).
    virtual bool _IsEqualCause(const IFatalLogCause* rhs_) const = 0;
    virtual std::string _CauseText() const = 0;
};

// Construction arguments of an error log: its code and those of the log item.
struct ErrLogArgs {
    std::optional<std::int64_t> errCode_ = std::nullopt;  // none: the anonymous error code
    LogItemArgs item_ = {};                               // cloneby_: an error log to copy
};

// A log item of an error type with its error code, error impact, impact
// mutex and task instance.
class ErrLog : public LogItem {
public:
    [[nodiscard]] static std::shared_ptr<ErrLog> Create(std::optional<ELogType> errLogType_,
                                                        const ErrLogArgs& args_ = {});

    bool _isClone() const override;
    bool _isPendingResolution() const override;
    bool hasErrorImpact() const override;
    bool hasNoErrorImpact() const override;
    bool hasNoImpactByFrcLinkage() const override;
    std::optional<EErrorImpact> errorImpact() const override;
    std::optional<std::int64_t> errorCode() const override;
    std::optional<std::string> _errorCode2String() const override;
    std::shared_ptr<IErrLogTask> _taskInstance() const override;

    [[nodiscard]] std::shared_ptr<LogItem> _Clone() override;

    bool _isShared() const;
    bool isAnonymousError() const;
    virtual std::shared_ptr<IFatalLogXcp> _logXcpEnclosedBy() const { return nullptr; }

    void _SetTaskInstance(const std::shared_ptr<IErrLogTask>& tskInst_, bool bAdaptTaskInfo_ = false);
    // First set of the impact (and of the impact mutex when one is given).
    void _SetErrorImpact(std::optional<EErrorImpact> eErrImpact_, std::shared_ptr<Mutex> mtxErrImpact_ = nullptr);
    // Change of an impact set before.
    void _UpdateErrorImpact(std::optional<EErrorImpact> eErrImpact_);
    void _MakeClone(std::optional<EErrorImpact> eErrorImpact_, const std::shared_ptr<IErrLogTask>& tskInst_);
    // Takes the impact mutex of a valid shared log and returns it (the caller
    // gives it back); none when nothing was taken.
    [[nodiscard]] std::shared_ptr<Mutex> _LockInstance() const;

protected:
    ErrLog() = default;
    void InitErrLog_(std::optional<ELogType> errLogType_, const ErrLogArgs& args_);
    void _CleanUp() override;

private:
    std::optional<EErrorImpact> RawImpact_() const;

    mutable HostMutex em_;                                 // never held while calling out
    std::optional<std::int64_t> c_ TRTE_GUARDED_BY(em_);   // error code
    std::optional<EErrorImpact> ei_ TRTE_GUARDED_BY(em_);  // error impact
    std::shared_ptr<Mutex> m_ TRTE_GUARDED_BY(em_);        // shared impact lock
    std::weak_ptr<IErrLogTask> i_ TRTE_GUARDED_BY(em_);    // task instance
    std::optional<bool> bC_ TRTE_GUARDED_BY(em_);          // clone mark
};

// Construction arguments of a fatal log: those of an error log and the
// causing system exception.
struct FatalLogArgs {
    std::optional<std::int64_t> errCode_ = std::nullopt;
    LogItemArgs item_ = {};                                 // cloneby_: a fatal log to copy
    std::shared_ptr<IFatalLogCause> tavBaseXcp_ = nullptr;  // the causing system exception
};

// An error log of a fatal request with its call stack (none for a caught
// exception, FTL_SOX: the stack of the catch is the run time's own), causing
// system exception, enclosing log exception and clean-up permission.
class FatalLog : public ErrLog {
public:
    [[nodiscard]] static std::shared_ptr<FatalLog> Create(std::optional<ELogType> logType_,
                                                          const FatalLogArgs& args_ = {});

    std::optional<std::string> callstack() const override;
    // The frames behind callstack(), not yet resolved; none where it is none.
    std::shared_ptr<const CallStackText> _callstackFrames() const;
    std::shared_ptr<IFatalLogXcp> _nestedLogXcp() const override;
    std::shared_ptr<IFatalLogXcp> _logXcpEnclosedBy() const override;
    std::shared_ptr<IFatalLogCause> _causedBySystemException() const override;

    void _SetCleanUpPermission(bool bCleanupPermitted_) override;
    std::optional<bool> _isCleanUpPermitted() const;
    // Clean-up regardless of the permission.
    void _ForceCleanUp() override;
    [[nodiscard]] std::shared_ptr<LogItem> _Clone() override { return _Clone(false); }
    // bCalledByLogXcp_ true: the enclosing log exception clones itself.
    [[nodiscard]] std::shared_ptr<FatalLog> _Clone(bool bCalledByLogXcp_);

    bool _IsEqual(const LogItem* rhs_) const;
    // Records the log exception that now encloses this log; null clears it.
    void _SetLogXcp(const std::shared_ptr<IFatalLogXcp>& logXcp_);

    // The call stack of the given frames (outermost first), cut after the
    // first frame that holds one of the patterns.
    static std::string _CutCallStack(const std::vector<std::string>& entries_,
                                     const std::vector<std::string>& patterns_);
    // The current thread's call stack as text, cut at the logging entry.
    static std::string _CaptureCallStack();

protected:
    FatalLog() = default;
    void InitFatalLog_(std::optional<ELogType> logType_, const FatalLogArgs& args_);
    void _CleanUp() override;

private:
    mutable HostMutex xm_;                                          // never held while calling out
    std::shared_ptr<IFatalLogCause> bx_ TRTE_GUARDED_BY(xm_);       // causing system exception
    std::shared_ptr<const CallStackText> cs_ TRTE_GUARDED_BY(xm_);  // call stack, shared with clones
    // Enclosing log exception. A fatal log handed out by a log exception's
    // _SharedEntry (a clone included) shares that exception's ownership.
    std::weak_ptr<IFatalLogXcp> lx_ TRTE_GUARDED_BY(xm_);
    std::optional<bool> bP_ TRTE_GUARDED_BY(xm_);  // clean-up permission
};

}  // namespace trte
