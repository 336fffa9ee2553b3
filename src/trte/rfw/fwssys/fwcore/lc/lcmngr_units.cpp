// Life-cycle manager: the joins of tasks and of child processes and the
// termination of children, requests of the run-time phase. The rest of the
// way down is in lcmngr_join.cpp.

#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absfwservice.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcprocmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr_detail.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"

namespace trte {

using namespace lcmngr_detail;

namespace {

// Step of a join of tasks or children: its poll of a keyboard interrupt.
constexpr std::int64_t kJoinStepMS = 100;

std::atomic<LcManager::JoinStepHook>& JoinStepFn() {
    static std::atomic<LcManager::JoinStepHook> h{nullptr};
    return h;
}

// A task a join watches: one of the running life cycle, or one a stop left
// running whose thread still runs.
struct TaskUnit {
    TaskUnit(std::shared_ptr<IXTask> xt_, std::shared_ptr<AbsCoreTask> left_)
        : xt(std::move(xt_)), left(std::move(left_)) {}
    std::shared_ptr<IXTask> xt;
    std::shared_ptr<AbsCoreTask> left;
    // Read once the join has the unit, outside the manager's lock: a task
    // left running and cleaned up once it ended no longer answers its UID.
    std::optional<std::int64_t> uid;
    void ReadUID() { uid = xt ? xt->taskUID() : left->dtaskUID(); }
    // An aborting task reads as failed and ended already.
    [[nodiscard]] bool Ended() const {
        if (xt) return xt->isDetachedFromFW() || xt->isTerminated() || xt->isAborting();
        return TaskMngrImpl::_HasLeftRunningEnded(*left);
    }
    [[nodiscard]] std::optional<std::int64_t> UID() const { return uid; }
};

// The waits of a join of tasks: a step of any task's state and a stop change
// are life-cycle changes.
struct TaskEnds {
    [[nodiscard]] std::uint64_t Seen() const { return LcCeaseTLB::_LcChanges().count(); }
    void Pause(std::uint64_t seen_, std::int64_t ms_, const std::vector<TaskUnit>& /*watch_*/) {
        if (PauseHook().Run(ms_)) return;
        (void)LcCeaseTLB::_LcChanges().AwaitChange(seen_, std::chrono::milliseconds(std::max<std::int64_t>(ms_, 0)));
    }
};

// The waits of a join of children: the end of one not ended yet (the join
// waits for each of them) or a stop change. A child whose end was seen but
// whose agent does not show it yet, or that has none to wait on, is not
// waited on again: without another, the pause waits on the stop changes.
class ChildEnds {
public:
    [[nodiscard]] std::uint64_t Seen() const { return StopsSeen(); }
    void Pause(std::uint64_t seen_, std::int64_t ms_, const std::vector<std::shared_ptr<IXProcessAgent>>& watch_) {
        if (PauseHook().Run(ms_)) return;
        const std::int64_t ms = std::max<std::int64_t>(ms_, 0);
        if (wake_.fd() >= 0) {
            for (const auto& a : watch_) {
                if (std::find(done_.begin(), done_.end(), a) != done_.end()) continue;
                const auto r = a->_AwaitEnd(ms, wake_.fd());
                if (!r || *r) done_.push_back(a);
                if (!r) continue;
                wake_.Drain();
                return;
            }
        }
        (void)Stops().AwaitChange(seen_, std::chrono::milliseconds(ms));
    }

private:
    StopWake wake_;
    std::vector<std::shared_ptr<IXProcessAgent>> done_;
};

// Watches units until every one ended, the deadline (ms; 0: none) passed,
// stop_() answered true or a keyboard interrupt came; each test comes before
// the pause, the deadline is measured. A pause is a step of the keyboard
// interrupt's poll, ended early by what waits_ waits for. The units not ended
// stay in watch_.
template <class U, class Ended, class Stop, class Waits>
void WatchUnits(std::vector<U>& watch_, Ended ended_, std::int64_t deadlineMS_, Stop stop_,
                const std::string& kbiTxt_, Waits& waits_) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
        for (;;) {
            const std::uint64_t seen = waits_.Seen();
            std::erase_if(watch_, ended_);
            if (watch_.empty()) break;
            const auto el =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
            if (deadlineMS_ > 0 && el >= deadlineMS_) break;
            if (stop_() || ConsumeKBI(kbiTxt_)) {
                // A unit the stop ended meanwhile is not left.
                std::erase_if(watch_, ended_);
                break;
            }
            const LcManager::JoinStepHook h = JoinStepFn().load(std::memory_order_acquire);
            const std::int64_t step = h ? h(kJoinStepMS) : kJoinStepMS;
            // The last pause is what is left of the deadline.
            waits_.Pause(seen, deadlineMS_ > 0 ? std::min<std::int64_t>(step, deadlineMS_ - el) : step, watch_);
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception&) {
        vlogapi::LogOEC(true, E::VFE_00966);
    }
}

// The IDs of named_ that no unit of units_ has (idOf_ gives a unit's ID).
template <class U, class IdOf>
std::vector<std::int64_t> NotAmong(const std::vector<std::int64_t>& named_, const std::vector<U>& units_, IdOf idOf_) {
    std::vector<std::int64_t> res;
    for (const auto id : named_) {
        const bool bAmong =
            std::any_of(units_.begin(), units_.end(), [&](const U& u_) { return idOf_(u_) == std::optional(id); });
        if (!bAmong && std::find(res.begin(), res.end(), id) == res.end()) res.push_back(id);
    }
    return res;
}

// A join's count: of the IDs named (a named one not waited for had ended, or
// was no unit to wait for), those not left; with none named, the units
// watched that ended.
std::int64_t JoinedCount(const std::vector<std::int64_t>& named_, std::size_t watched_,
                         const std::vector<std::int64_t>& left_) {
    if (named_.empty()) return static_cast<std::int64_t>(watched_ - left_.size());
    return std::count_if(named_.begin(), named_.end(), [&left_](std::int64_t id_) {
        return std::find(left_.begin(), left_.end(), id_) == left_.end();
    });
}

// The registered process-manager service.
class ProcMngrAdapter final : public ILcProcMngrView {
public:
    explicit ProcMngrAdapter(std::shared_ptr<SvcProcMngr> svc_) : s_(std::move(svc_)) {}
    bool isRunning() const override { return s_->isRunning(); }
    std::optional<std::vector<std::shared_ptr<IXProcessAgent>>> _GetJoinableList(
        const std::optional<std::vector<std::int64_t>>& lstPIDs_) override {
        return s_->_GetJoinableList(lstPIDs_);
    }

private:
    std::shared_ptr<SvcProcMngr> s_;
};

std::shared_ptr<ILcProcMngrView> ProcMngr_() {
    if (const auto src = H().procMngr.Get()) return (*src)();
    auto s = std::dynamic_pointer_cast<SvcProcMngr>(AbsFwService::_GetFwsInstance(EFwsID::eSvcProcMngr));
    return s ? std::make_shared<ProcMngrAdapter>(std::move(s)) : nullptr;
}

}  // namespace

void LcManager::_SetJoinStepHookForTests(JoinStepHook fn_) { JoinStepFn().store(fn_, std::memory_order_release); }

// ---------------------------------------------------------------------------
// Join of tasks
// ---------------------------------------------------------------------------

JoinResult LcManager::_JoinTasks(const std::optional<std::vector<XTaskUID>>& tasks_,
                                 const std::shared_ptr<Timeout>& timeout_) {
    const JoinResult kRefused{0, std::nullopt};
    if (IsUnusable_()) return kRefused;
    const auto f = Snap_();
    if (f.ts != S::eFullIPC || !f.la || !f.ld || !f.sdh) return kRefused;
    std::shared_ptr<Timeout> to;
    if (timeout_) {
        to = Timeout::TimespanToTimeout(timeout_);
        if (!to) return kRefused;
    }
    const std::string kind = Txt(EFwTxtID::eMisc_Tasks);
    std::vector<std::int64_t> ids;
    bool bMain = false;
    for (const auto& e : tasks_.value_or(std::vector<XTaskUID>{})) {
        if (const auto* p = std::get_if<tavrinrte::api::EXmsgPredefinedID>(&e);
            p && *p == tavrinrte::api::EXmsgPredefinedID::MainTask) {
            bMain = true;
            continue;
        }
        const std::int64_t v = std::visit([](const auto& x_) { return static_cast<std::int64_t>(x_); }, e);
        if (v <= 0) {
            logapi::LogErrorEC(E::UE_00242, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_063, kind, v));
            return kRefused;
        }
        ids.push_back(v);
    }
    if (bMain) {
        if (const auto uid = UIDOf(MainTaskOf(nullptr))) ids.push_back(*uid);
    }

    // The caller does not wait for itself.
    const std::optional<std::int64_t> me = UIDOf(_GetCurXTask().first);
    bool bDropped = false;
    if (me) {
        if (const auto it = std::find(ids.begin(), ids.end(), *me); it != ids.end()) {
            if (ids.size() < 2) {
                logapi::LogErrorEC(E::UE_00244, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_064, *me));
                return kRefused;
            }
            ids.erase(it);
            bDropped = true;
        }
    }
    std::vector<TaskUnit> watch;
    std::optional<std::vector<std::int64_t>> notJoinable;
    bool bNoTM = false;
    {
        std::lock_guard lk(*f.la);
        if (const auto tm = TaskMngr_(); !tm) {
            bNoTM = true;
        } else {
            auto r = tm->_GetXTasks({.bRunningOnly_ = false,
                                     .bJoinableOnly_ = true,
                                     .bUID_ = false,
                                     .lstUIDs_ = ids.empty() ? std::nullopt : std::optional(ids)});
            const bool bOK = !r.notJoinable || (r.notJoinable->size() == 1 && me && r.notJoinable->front() == *me);
            if (bOK)
                for (auto& x : r.xtasks) watch.emplace_back(std::move(x), nullptr);
            else
                notJoinable = std::move(r.notJoinable);
        }
    }
    for (auto& u : watch) u.ReadUID();
    // Reports after the lock.
    if (bDropped) logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_065, *me));
    if (bNoTM) {
        vlogapi::LogOEC(true, E::VFE_00959);
        return kRefused;
    }
    if (notJoinable) {
        std::string t;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i) t += Txt(EFwTxtID::eMisc_Shared_FmtStr_027);
            t += std::to_string(ids[i]);
        }
        logapi::LogErrorEC(E::UE_00245, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_070, t));
        return {0, std::move(notJoinable)};
    }
    // A named ID no watched task has may be that of a task an earlier run's
    // stop left running, whose thread still runs: it is waited for as well.
    if (const auto rest = NotAmong(ids, watch, [](const TaskUnit& u_) { return u_.UID(); }); !rest.empty()) {
        for (auto& t : TaskMngrImpl::_LeftRunningOf(rest)) {
            watch.emplace_back(nullptr, std::move(t));
            watch.back().ReadUID();
        }
    }
    if (watch.empty()) return {JoinedCount(ids, 0, {}), std::nullopt};

    const auto n0 = watch.size();
    TaskEnds waits;
    WatchUnits(watch, [](const TaskUnit& u_) { return u_.Ended(); }, to ? to->toMSec() : 0,
               [&] { return StopsWatch_(f); }, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_069, kind), waits);
    std::vector<std::int64_t> rest;
    for (const auto& u : watch) rest.push_back(u.UID().value_or(0));
    const std::int64_t n = JoinedCount(ids, n0, rest);
    return {n, rest.empty() ? std::nullopt : std::optional(std::move(rest))};
}

bool LcManager::StopsWatch_(const Fields_& fs_) const {
    if (IsUnusable_()) return true;
    std::lock_guard lk(*fs_.ld);
    return fs_.sdh->_isStopRequestSubmitted();
}

// ---------------------------------------------------------------------------
// Child processes
// ---------------------------------------------------------------------------

JoinResult LcManager::_JoinProcesses(const std::optional<std::vector<std::int64_t>>& procs_,
                                     const std::shared_ptr<Timeout>& timeout_) {
    const JoinResult kRefused{0, std::nullopt};
    if (IsUnusable_()) return kRefused;
    const auto f = Snap_();
    if (f.ts != S::eFullIPC || !f.ld || !f.sdh) return kRefused;
    if (fwsubsysshare::WarnOnDisabledSubsysMP(false, EFwTxtID::eMisc_Shared_Disabled_Subsys_MP)) return kRefused;
    std::shared_ptr<Timeout> to;
    if (timeout_) {
        to = Timeout::TimespanToTimeout(timeout_);
        if (!to) return kRefused;
    }
    const std::string kind = Txt(EFwTxtID::eMisc_Processes);
    const auto ids = procs_.value_or(std::vector<std::int64_t>{});
    for (const auto v : ids) {
        if (v <= 0) {
            logapi::LogErrorEC(E::UE_00242, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_063, kind, v));
            return kRefused;
        }
    }
    const auto pm = ProcMngr_();
    if (!pm || !pm->isRunning()) {
        vlogapi::LogOEC(true, E::VFE_00960);
        return kRefused;
    }
    auto lst = pm->_GetJoinableList(ids.empty() ? std::nullopt : std::optional(ids));
    // A refusing service joined nothing.
    if (!lst) return kRefused;
    std::erase(*lst, nullptr);
    // A named child the service no longer holds may be one let go that still
    // runs: it is waited for as well.
    if (const auto rest = NotAmong(ids, *lst, [](const auto& a_) { return a_->_xprocessPID(); }); !rest.empty()) {
        for (auto& a : XProcessAgent::_LetGoRunning(rest)) lst->push_back(std::move(a));
    }
    if (lst->empty()) return {JoinedCount(ids, 0, {}), std::nullopt};

    auto& watch = *lst;
    const auto n0 = watch.size();
    const auto ended = [](const std::shared_ptr<IXProcessAgent>& a_) {
        return (!a_->_isAttachedToFW() && !a_->_isLetGoRunning()) || a_->_isTerminated();
    };
    ChildEnds waits;
    WatchUnits(watch, ended, to ? to->toMSec() : 0, [&] { return StopsWatch_(f); },
               FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_069, kind), waits);
    std::vector<std::int64_t> rest;
    for (const auto& a : watch) rest.push_back(a->_xprocessPID().value_or(0));
    const std::int64_t n = JoinedCount(ids, n0, rest);
    return {n, rest.empty() ? std::nullopt : std::optional(std::move(rest))};
}

std::int64_t LcManager::_TerminateProcesses(const std::optional<std::vector<std::int64_t>>& procs_) {
    if (IsUnusable_()) return 0;
    if (Snap_().ts != S::eFullIPC) return 0;
    if (fwsubsysshare::WarnOnDisabledSubsysMP(false, EFwTxtID::eMisc_Shared_Disabled_Subsys_MP)) return 0;
    const auto ids = procs_.value_or(std::vector<std::int64_t>{});
    // Every ID is checked before any child is touched.
    for (const auto v : ids) {
        if (v <= 0) {
            logapi::LogErrorEC(E::UE_00256, FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_072, v));
            return -1;
        }
    }
    const auto pm = ProcMngr_();
    if (!pm || !pm->isRunning()) {
        vlogapi::LogOEC(true, E::VFE_00971);
        return -1;
    }
    const auto lst = pm->_GetJoinableList(ids.empty() ? std::nullopt : std::optional(ids));
    if (!lst || lst->empty()) return 0;
    std::int64_t n = 0;
    std::string pids;
    for (const auto& a : *lst) {
        const auto x = std::dynamic_pointer_cast<XProcessAgent>(a);
        if (!x || !x->_Terminate()) continue;
        if (n++) pids += Txt(EFwTxtID::eMisc_Shared_FmtStr_027);
        pids += PidText(x->_xprocessPID());
    }
    if (n < 1) return 0;
    logapi::LogInfo(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_074, n, pids));
    return n;
}

}  // namespace trte
