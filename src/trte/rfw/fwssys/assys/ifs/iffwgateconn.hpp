#pragma once

// The operations with which the running framework answers the framework
// requests of the API side: life-cycle failure, running and current API
// tasks, stop and join of the framework, joins of application tasks and child
// processes, termination of children. Owner-protected: only the owner's pass
// cleans a connector up. Holds no state and takes no lock; any thread.
// Neutral answers: none, false, 0 for counts, (0, none) for joins.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/ilcfailure.hpp"
#include "tavrinrte/api/irctask.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class Timeout;
class ILcDelegate;
struct CurTaskIdentityFinding;
namespace taskmngr {
struct PublishedTMgr;
}

// An application task's UID, or a predefined ID (MainTask: the main
// application task).
using XTaskUID = std::variant<std::int64_t, tavrinrte::api::EXmsgPredefinedID>;

// What a send asks the gate first, in one visit: whether the life cycle is
// free of errors and, only when it is, the calling thread's API task.
struct SendGateAnswer {
    bool bErrorFree = false;
    std::shared_ptr<IXTask> xt = nullptr;
    // Found on the way to xt, only with it and only through the published task
    // manager (none otherwise): the thread's framework task, tabled then, its
    // connection, whose mirror was there and whose agent is xt's and was
    // attached, the task manager's most-derived address, and the life-cycle
    // delegate seen in normal mode, kept alive by dh. The task is borrowed
    // from its run when it is the one the thread is in: the answer is for the
    // asking thread, during the call it is made for.
    std::shared_ptr<AbsCoreTask> task = nullptr;
    std::shared_ptr<IUTaskConn> conn = nullptr;
    const void* tm = nullptr;
    const ILcDelegate* delegate = nullptr;
    std::shared_ptr<const void> dh = nullptr;
    // The published task manager's record the task was found through, with
    // task. Held by tmHold, or by the finding asked for with the gate until
    // its holder moves the share into tmHold: only a held one is used.
    const taskmngr::PublishedTMgr* tmRec = nullptr;
    std::shared_ptr<const void> tmHold = nullptr;
};

// Result of a join: the number joined and the UIDs (or process IDs) not
// joined, none when every one was.
using JoinResult = std::pair<std::int64_t, std::optional<std::vector<std::int64_t>>>;

class IFwGateConn : public ProtAbsSlotsObject {
public:
    IFwGateConn(CtorKey key_, std::optional<std::int64_t> ppass_) : ProtAbsSlotsObject(key_, ppass_) {}
    ~IFwGateConn() override;

    virtual bool _IsLcErrorFree() { return false; }
    virtual bool _IsXTaskRunning(const XTaskUID& /*xtUID_*/) { return false; }
    virtual std::shared_ptr<tavrinrte::api::ILcFailure> _GetLcFailure() { return nullptr; }
    // 0: the calling thread's API task.
    virtual std::shared_ptr<IXTask> _GetXTask(const XTaskUID& /*xtUID_*/ = std::int64_t{0}) { return nullptr; }
    // The calling thread's API task and, with bRcTask_, its callback task.
    virtual std::pair<std::shared_ptr<IXTask>, std::shared_ptr<tavrinrte::api::IRCTask>> _GetCurXTask(
        bool /*bRcTask_*/ = false) {
        return {};
    }
    // The calling thread's API task, as _GetCurXTask; found_ (when not null)
    // gets the task's identity as the look-up found it, or stays as it is.
    virtual std::shared_ptr<IXTask> _GetCurXTaskFinding(CurTaskIdentityFinding* /*found_*/) {
        return _GetCurXTask().first;
    }
    // _IsLcErrorFree and, only when that holds, _GetCurXTaskFinding(found_).
    virtual SendGateAnswer _GetSendGateAnswer(CurTaskIdentityFinding* found_) {
        SendGateAnswer a{.bErrorFree = _IsLcErrorFree()};
        if (a.bErrorFree) a.xt = _GetCurXTaskFinding(found_);
        return a;
    }
    virtual std::shared_ptr<tavrinrte::api::IRCTask> _GetCurRcTask() { return nullptr; }
    virtual bool _StopFW() { return false; }
    virtual bool _JoinFW() { return false; }
    // tasks_ none: every running joinable application task.
    virtual JoinResult _JoinTasks(const std::optional<std::vector<XTaskUID>>& /*tasks_*/ = std::nullopt,
                                  const std::shared_ptr<Timeout>& /*timeout_*/ = nullptr) {
        return {0, std::nullopt};
    }
    // procs_ none: every joinable child.
    virtual JoinResult _JoinProcesses(const std::optional<std::vector<std::int64_t>>& /*procs_*/ = std::nullopt,
                                      const std::shared_ptr<Timeout>& /*timeout_*/ = nullptr) {
        return {0, std::nullopt};
    }
    // Number terminated; -1 for an item that is not a positive integer.
    virtual std::int64_t _TerminateProcesses(
        const std::optional<std::vector<std::int64_t>>& /*procs_*/ = std::nullopt) {
        return 0;
    }

protected:
    // The owner-requested clean-up hook; it does nothing here, and the
    // connector's override calls it last.
    void _CleanUpByOwnerRequest() override {}
};

}  // namespace trte
