#pragma once

// The runnable that executes one application task on the host thread of the
// framework task driving it: built over the task's connection, it decides
// from the task's configuration which runnable callbacks it provides and
// hands each callback to the API task object. Made on the thread that starts
// the task (inside the task manager's start request); the callbacks run on
// the driving task's thread; the clean-up may come from another thread. The
// flags are fixed at construction and the validity is atomic, so no lock is
// needed.

#include <any>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"

namespace trte {

class FwInvocable;

class AppTaskRbl : public AbsRunnable {
    struct Checked;

public:
    // The callback switches read from the configuration at construction.
    struct Flags {
        bool bR = false;    // run callback may call the task: not with a blocking external queue
        bool bS = false;    // set-up phase enabled
        bool bT = false;    // teardown phase enabled
        bool bPXM = false;  // external-message processing enabled
        bool bPIM = false;  // internal queue enabled (read by no dispatch)
    };

    // Always an object; an invalid one (construction check failed, reported
    // by code: VFE_00161 no connection, VFE_00162 no agent, VFE_00164 no or
    // invalid execution card, VFE_00165 no or invalid configuration) has no
    // runnable type. An exception of the connection, agent or configuration passes on.
    [[nodiscard]] static std::shared_ptr<AppTaskRbl> Create(const std::shared_ptr<IUTaskConn>& utConn_);
    // Installs Create as the task manager's maker of application-task runnables. Any thread.
    static void InstallFactory();

    explicit AppTaskRbl(Checked&& c_);
    ~AppTaskRbl() override;

    // The task's thread, inside the call of its external-message callback:
    // the application's task object behind the call is gone, so the message
    // was not handed to it; the message's batch ends there and names it with
    // the rest. Anywhere else: nothing.
    static void _RefuseExtMsgAtCall();

    // Any thread. An empty list, new on each call.
    static std::optional<std::vector<std::string>> _GetMCApiMNL() { return std::vector<std::string>{}; }
    // Any thread. The exclusion mask the callbacks were decided with; none when
    // the construction failed.
    std::optional<ERblApiFuncTag> _exclusionMask() const { return xm_; }
    // Any thread. None when the construction failed or after the clean-up.
    std::optional<Flags> _flags() const;

    // The driving task's thread. Results: an empty any when refused (taken as
    // abort), false when the task is not in the state the callback needs or
    // the task object is gone, else the callback's own answer.
    std::any _RunExecutable();
    std::any _SetUpExecutable();
    std::any _TearDownExecutable();
    std::any _ProcessInternalMsg(const std::any& msg_, const std::shared_ptr<FwInvocable>& callback_ = nullptr);
    std::any _ProcessExternalMsg(const std::any& msg_, const std::shared_ptr<FwInvocable>& callback_ = nullptr);

protected:
    RblApiCallbacks _GetApiCallbacks() const override;
    // A runnable whose construction failed is left untouched.
    void _CleanUp() override;
    // The task object taken for a batch is let go at its end.
    void _OnExtBatch(bool bBegin_) override;

private:
    std::any ExecuteApiFunc_(ERblApiFuncTag apiFID_, const std::any& msg_ = {},
                             const std::shared_ptr<FwInvocable>& callback_ = nullptr);

    // The task object held for the batch of external messages, taken again
    // when a mark moved; null when there is none.
    IXTask* HeldTaskObject_();

    // The driving task's thread only: what a batch of external messages is
    // handed to, taken at its first message and kept while both marks say
    // _utAgent() would answer the same agent (its task object is fixed).
    // Batches begun inside one's callback (depth > 1), and calls made while a
    // call with the held object runs (bInCall), take the object per call.
    struct BatchHold_ {
        int depth = 0;
        bool bInCall = false;
        const void* connMark = nullptr;
        std::shared_ptr<IUTaskConn> conn;
        IUTaskConn::MarkedAgent ag;
        std::shared_ptr<IXTask> xt;
    };
    BatchHold_ hold_;

    const bool bMM_;                         // the construction checks passed
    const Flags f_;                          // fixed at construction
    const std::optional<ERblApiFuncTag> xm_;  // exclusion mask
    std::atomic<bool> bCleanedUp_{false};
};

}  // namespace trte
