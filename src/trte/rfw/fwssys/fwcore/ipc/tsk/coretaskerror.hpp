#pragma once

// Error record of a task: its one current error entry, which decides whether
// the task is error-free, has a user error or a fatal error; how a notified
// entry becomes current and reaches the task-error callback; clearing. The
// extended record also passes errors of other tasks to the callback. Any
// thread: every query that reads the current entry holds the owner's
// recursive mutex (the task-data mutex); whether there is one at all is also
// read without it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class ErrLog;
class FwInvocable;
class Mutex;
class TaskIdentity;

class CoreTaskError : public AbsSlotsObject {
public:
    // A rejected argument is reported and leaves an invalid record (its
    // _apiMutex is null): a null mutex or identity (bad use, FE_00103), no
    // callback for a task with the foreign-error-listener right (VFE_00255),
    // an invalid callback (VFE_00256).
    //
    // The callback teCBIF_ takes the error entry (std::shared_ptr<ErrLog>) and
    // answers true when it handled it. It is called while the owner's mutex is
    // held (own errors) and must therefore not wait for another task. The
    // record owns it and cleans it up with itself.
    CoreTaskError(std::shared_ptr<Mutex> ma_, std::shared_ptr<TaskIdentity> taskIdentity_,
                  std::shared_ptr<FwInvocable> teCBIF_ = nullptr);
    ~CoreTaskError() override;

    // Any thread. On an invalid record: true for isErrorFree, false otherwise.
    bool isErrorFree() const;
    bool isUserError() const;
    bool isFatalError() const;
    bool isNoImpactFatalErrorByFrcLinkage() const;

    // Any thread; take no lock. Null on an invalid record.
    std::shared_ptr<TaskIdentity> taskIdentity() const;
    std::optional<std::int64_t> dtaskUID() const;
    std::optional<std::string> dtaskName() const;

    // Any thread. Null when error-free or invalid.
    std::optional<std::int64_t> currentErrorUniqueID() const;
    std::optional<std::string> currentErrorShortMessage() const;
    // The code exactly as the entry holds it.
    std::optional<std::int64_t> currentErrorCode() const;

    // Any thread. True when the record holds no entry afterwards. A current
    // fatal entry (real impact or failure-record linkage) stays and is warned
    // about; any other entry is cleaned up.
    bool ClearError();

    // Any thread. The owner's mutex, null on an invalid record.
    std::shared_ptr<Mutex> _apiMutex() const;
    // Any thread. The current entry itself (not a copy), or null.
    std::shared_ptr<ErrLog> _currentErrorEntry() const;

    // Any thread. Own error: under the owner's mutex the entry passes the
    // pre-check, becomes current (an ERR entry with real impact it supersedes
    // gets eNIByLogTypePrecedence) and is handed to the callback. The
    // callback's answer, or false.
    virtual bool _OnErrorNotification(const std::shared_ptr<ErrLog>& errLog_);
    // Any thread. False after reporting the first failed check (VFE_00257 to
    // VFE_00262).
    [[nodiscard]] bool _PreCheckNotification(const std::shared_ptr<ErrLog>& errLog_, bool bOwnError_ = true) const;
    // Any thread. False without callback; an exception of the callback
    // (std::exception) is reported as a warning naming task and exception
    // (logged after the owner's mutex is given back, when called through the
    // notification), and answers false. Exit requests and forced unwinding pass.
    bool _CallOnTaskErrorIF(const std::shared_ptr<ErrLog>& errLog_) const;

protected:
    // Null on an invalid record.
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    // The mutex while the record is valid, else null.
    std::shared_ptr<Mutex> LiveMutex_() const;
    std::string MsgPrefix_() const;
    bool IsFatalError_(bool bCheckNoImpactByFrcLinkage_) const;
    // Caller holds ma_. A warning text to log after unlocking is put in warn_.
    bool ClearError_(bool bOnCleanup_, std::optional<std::string>& warn_);
    // The callback call; the warning of a raising callback is put in warn_,
    // to be logged once the owner's mutex is given back.
    bool CallOnTaskErrorIF_(const std::shared_ptr<ErrLog>& errLog_, std::optional<std::string>& warn_) const;
    // The reset rule; caller holds ma_.
    void CheckResetCurError_() const;
    // Caller holds ma_: the current entry becomes e_, its mirror follows.
    void SetCurError_(std::shared_ptr<ErrLog> e_) const;

    // Set once by the constructor; a cleaned-up record keeps them for late
    // readers and answers through valid_.
    std::shared_ptr<Mutex> ma_;
    std::shared_ptr<TaskIdentity> tb_;
    std::shared_ptr<FwInvocable> cbi_;
    std::atomic<bool> valid_{false};       // changed under ma_
    mutable std::shared_ptr<ErrLog> cee_;  // guarded by ma_
    // Whether cee_ is set: stored with it under ma_, read without the lock.
    mutable std::atomic<bool> bCee_{false};
};

// Error record of a task with the foreign-error-listener right: errors of
// other tasks reach the callback without becoming current and without the
// owner's mutex.
class TaskErrorExtended : public CoreTaskError {
public:
    using CoreTaskError::CoreTaskError;

    bool _OnErrorNotification(const std::shared_ptr<ErrLog>& errLog_) override;
};

}  // namespace trte
