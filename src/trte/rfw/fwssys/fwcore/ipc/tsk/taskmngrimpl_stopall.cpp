// Task manager: the stop sweeps over all tasks and the shut-down drive (the
// stop of the tasks that drive application tasks and its bounded wait).

#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"

#include <algorithm>
#include <chrono>
#include <cxxabi.h>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl_detail.hpp"

namespace trte {

using namespace taskmngrimpl_detail;

std::vector<std::int64_t> TaskMngrImpl::_StopAllTasks(bool bCleanupStoppedTasks_,
                                                      const std::optional<std::vector<std::int64_t>>& lstSkipTaskIDs_) {
    if (isInvalid()) return {};
    std::vector<std::int64_t> res;
    for (const auto& t : StopAllTasks_(bCleanupStoppedTasks_, lstSkipTaskIDs_, true)) {
        if (const auto uid = t->dtaskUID()) res.push_back(*uid);
    }
    return res;
}

std::vector<std::shared_ptr<AbsCoreTask>> TaskMngrImpl::StopAllTasks_(
    bool bCleanupStoppedTasks_, const std::optional<std::vector<std::int64_t>>& lstSkipTaskIDs_,
    bool bSkipStartupThrd_, std::vector<std::shared_ptr<AbsCoreTask>>* stopped_) {
    std::vector<std::shared_ptr<AbsCoreTask>> res;
    if (isInvalid()) return res;
    std::vector<std::int64_t> skip, stop, clean;
    {
        TakeGuard g(md_);
        if (!g.held() || isInvalid() || tt_.empty()) return res;
        if (lstSkipTaskIDs_) {
            for (const auto id : *lstSkipTaskIDs_) {
                if (!tt_.Has(id) || std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
                skip.push_back(id);
                if (bSkipStartupThrd_ && TaskTools::IsValidAppTaskID(id)) {
                    _AddSkippedToStop(id);
                    const auto e = tt_.Find(id);
                    if (const auto t = e ? e->teTaskInst() : nullptr) res.push_back(t);
                }
            }
        }
        for (const auto& [id, e] : EntriesNewestFirst_()) {
            const auto t = e->teTaskInst();
            if (!t || !e->teTaskIdentity()) continue;
            if (bSkipStartupThrd_ && t->isEnclosingStartupThread()) continue;
            if (std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
            // A task still pending run is stopped too: its stop waits for the hand-shake.
            if (t->isRunning() || t->isPendingRun()) {
                if (e->teIsAutoEnclosedEntry() && !bSkipStartupThrd_) clean.push_back(id);
                stop.push_back(id);
            } else if (bCleanupStoppedTasks_) {
                clean.push_back(id);
            }
        }
    }
    for (const auto id : stop) {
        if (!StopTaskByID_(id, false, false, nullptr, nullptr, false)) continue;
        if (bCleanupStoppedTasks_) clean.push_back(id);
        if (!stopped_) continue;
        const auto e = GetTableEntry_(id, nullptr, false);
        if (auto t = e ? e->teTaskInst() : nullptr) stopped_->push_back(std::move(t));
    }
    std::vector<std::int64_t> seen;
    for (const auto id : clean) {
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        const auto e = GetTableEntry_(id, nullptr, false);
        const auto t = e ? e->teTaskInst() : nullptr;
        if (!t) continue;
        const auto ti = t->taskIdentity();
        if (ti && ti->isFwRoot()) continue;
        if (!CleanUpTaskInstance_(t, true)) res.push_back(t);
    }
    return res;
}

void TaskMngrImpl::_HMDivCB(const std::shared_ptr<AbsCoreTask>& frcTask_) {
    try {
        auto pending = DriveStop_(frcTask_);
        if (!DriveWait_(pending)) {
            (void)fwsubsysshare::BookKBI(FmtTxt(EFwTxtID::eMisc_Shared_KeyboardInterrupt, std::string(),
                                                Txt(EFwTxtID::eLogMsg_TaskMngr_TID_021)));
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00994);
    }
}

std::vector<std::shared_ptr<AbsCoreTask>> TaskMngrImpl::DriveStop_(const std::shared_ptr<AbsCoreTask>& frcTask_) {
    std::vector<std::shared_ptr<AbsCoreTask>> running, pending, clean;
    if (isInvalid()) return pending;
    std::optional<std::int64_t> frcUID;
    if (frcTask_ && frcTask_->isValid() && !frcTask_->isFailed()) {
        frcUID = frcTask_->dtaskUID();
        if (!frcTask_->isAborting() && TaskTools::IsCurPyThread(frcTask_->dHThrd()))
            (void)frcTask_->_CheckSetTaskStatus(ETaskState::eFailed, true);
    }
    {
        TakeGuard g(md_);
        if (!g.held() || isInvalid() || tt_.empty()) return pending;
        for (const auto& [id, e] : EntriesNewestFirst_()) {
            const auto ti = e->teTaskIdentity();
            const auto t = e->teTaskInst();
            if (!ti || !ti->isDrivingXTask() || !t) continue;
            if (frcUID && t->dtaskUID() == frcUID) continue;
            // A task still pending run is stopped too: its stop waits for the hand-shake.
            if (t->isRunning() || t->isPendingRun()) {
                running.push_back(t);
            } else if (t->isTerminated() || !t->isStarted()) {
                if (!t->isFailed()) clean.push_back(t);
            } else if (t->isPendingStopRequest() || t->isPendingCancelRequest()) {
                pending.push_back(t);
            }
        }
    }
    for (const auto& t : clean) {
        if (const auto uid = SweepStopPause().isInstalled() ? t->dtaskUID() : std::nullopt; uid && !t->isStarted())
            (void)SweepStopPause().Run(*uid);
        (void)CleanUpTaskInstance_(t);
    }
    for (const auto& t : running) {
        const auto uid = t->dtaskUID();
        if (uid && StopTaskByID_(*uid, false, false, nullptr, nullptr, false)) pending.push_back(t);
    }
    return pending;
}

bool TaskMngrImpl::DriveWait_(std::vector<std::shared_ptr<AbsCoreTask>>& pending_) {
    constexpr std::int64_t kStepMS = 20;
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const auto waitedMS = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    };
    std::int64_t nextReport = 1000;  // a progress line each full second waited
    bool bKbi = false;
    // The first upTo_ pending tasks asked, the others kept as they are.
    const auto pass = [&](std::size_t upTo_) {
        std::vector<std::shared_ptr<AbsCoreTask>> clean;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            auto& t = pending_[i];
            bool bKeep = true;
            if (i < upTo_) {
                // A task past its stop request may still be tearing down: it
                // is waited for until it has ended, or until it is in its
                // cease stages, which the coordinated shut-down ends. Those
                // stages wait for every task's cease record, that of the task
                // on whose thread this drive may run too. A start that found
                // the failure gave its task back not started: nothing is left
                // to wait for.
                if (!t->isValid() || !t->isStarted()) {
                    bKeep = false;
                } else if (!t->isTerminated()) {
                    bKeep = !t->isInLcCeaseMode();
                } else {
                    bKeep = false;
                    if (!t->isFailed()) clean.push_back(t);
                }
            }
            if (bKeep) {
                if (kept != i) pending_[kept] = std::move(t);
                ++kept;
            }
        }
        pending_.resize(kept);
        for (const auto& t : clean) (void)CleanUpTaskInstance_(t);
    };
    while (!pending_.empty()) {
        if (waitedMS() >= kDriveWaitLimitMS) {
            pass(pending_.size());
            if (pending_.empty()) break;
            // The bound ran out: said at the default levels, with the tasks left.
            vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_026, kDriveWaitLimitMS, pending_.size(),
                                             TaskNames_(pending_)),
                                      true);
            for (const auto& t : pending_) _NoteNamedLeftRunning(t);
            break;
        }
        // A step ends early once every pending task has ended or entered its
        // cease stages. Each change asks on from the first task not seen
        // done, and the step's pass takes out the tasks seen done, so that
        // the drive costs as much as its tasks, not their square.
        std::size_t done = 0;
        (void)LcCeaseTLB::_LcChanges().AwaitUntil(Clock::now() + std::chrono::milliseconds(kStepMS), [&] {
            while (done < pending_.size()) {
                const auto& t = pending_[done];
                if (t->isValid() && t->isStarted() && !t->isTerminated() && !t->isInLcCeaseMode()) return false;
                ++done;
            }
            return true;
        });
        if (kbinterrupt::Consume()) {
            bKbi = true;
            break;
        }
        const std::int64_t waited = waitedMS();
        const bool bReport = waited >= nextReport;
        pass(bReport ? pending_.size() : done);
        if (!pending_.empty() && bReport) {
            logapi::LogWarning(ProgressText_(pending_, waited > 5000));
            nextReport = (waited / 1000 + 1) * 1000;
        }
    }
    return !bKbi;
}

std::string TaskMngrImpl::TaskNames_(const std::vector<std::shared_ptr<AbsCoreTask>>& tasks_) {
    std::string joined;
    for (const auto& t : tasks_) {
        const auto name = t->isValid() ? t->dtaskName() : std::nullopt;
        joined += (joined.empty() ? "" : ", ") + name.value_or(std::to_string(t->dtaskUID().value_or(-1)));
    }
    return joined;
}

std::string TaskMngrImpl::ProgressText_(const std::vector<std::shared_ptr<AbsCoreTask>>& tasks_, bool bLate_) {
    std::vector<std::string> uids;
    for (const auto& t : tasks_) uids.push_back(std::to_string(t->dtaskUID().value_or(-1)));
    std::sort(uids.begin(), uids.end(), std::greater<>());
    std::string joined;
    for (const auto& u : uids) joined += (joined.empty() ? "" : " ") + u;
    return FmtTxt(bLate_ ? EFwTxtID::eLogMsg_TaskMngr_TID_023 : EFwTxtID::eLogMsg_TaskMngr_TID_020, uids.size(), joined);
}

}  // namespace trte
