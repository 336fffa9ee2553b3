// Connection of an application task: its start, stop and join requests,
// serialised on the API mutex.

#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn_detail.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

using apptaskconn_detail::Lock;
using apptaskconn_detail::True;

// Whether the life cycle's record names the task of uid_ as its failure.
bool RecordedFailure(std::optional<std::int64_t> uid_) {
    const auto frc = uid_ ? LcFailure::_GetCurrentLcFRC() : nullptr;
    return frc && frc->dtaskUID() == uid_;
}

// Waits for th_ to end, within rest_ (none: no bound), in steps, and gives
// up at once when failed_() answers true: a failed task's thread may be busy
// with the shut-down its failure began, which can wait for this very joiner,
// and the join of a failed task answers false whatever its thread does.
template <class Failed>
bool JoinUnlessFailed(PyThread& th_, std::optional<std::chrono::nanoseconds> rest_, Failed failed_) {
    using Clock = std::chrono::steady_clock;
    const auto step = std::chrono::nanoseconds(std::chrono::milliseconds(CoreTask::kPollJoinStepMS));
    const bool bBounded = rest_.has_value();
    const auto end = bBounded ? Clock::now() + *rest_ : Clock::time_point::max();
    for (;;) {
        if (failed_()) return false;
        const auto span =
            bBounded ? std::clamp(std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now()),
                                  std::chrono::nanoseconds(0), step)
                     : step;
        if (th_.Join(span)) return true;
        if (bBounded && Clock::now() >= end) return false;
    }
}

}  // namespace

bool AppTaskConn::_StartUTask(const Value& args_, const Value& kwargs_) {
    if (isInvalid_() || isUtDisconnected_()) return false;
    const std::string lbl = GetFormattedUTLabel_();
    // The application's warning (a task made while no run is up, started
    // before the next): shown at the default log levels.
    if (isFwUnavailable_()) {
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_001, lbl), true);
        return false;
    }
    // One starter only: the claim is given back when the start is refused.
    // A second start is the application's warning too, the task named as
    // the other refused starts name it.
    bool bFree = false;
    if (_isStarted() || !bStartClaimed_.compare_exchange_strong(bFree, true)) {
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_004, lbl), true);
        return false;
    }
    struct Claim {
        std::atomic<bool>& c;
        bool bKeep = false;
        ~Claim() {
            if (!bKeep) c = false;
        }
    } claim{bStartClaimed_};

    // Each refusal below is the application's warning: shown at the default
    // log levels.
    if (isLcDelegateUnavailable_()) {
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_001, lbl), true);
        return false;
    }
    if (!True(_PcIsLcDelegateModeNormal())) {
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_003, lbl), true);
        return false;
    }
    if (!True(_PcIsTaskMngrAvailable())) {
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_001, lbl));
        return false;
    }
    std::vector<Value> args;
    if (args_.is_array())
        args.assign(args_.begin(), args_.end());
    else if (!args_.is_null())
        args.push_back(args_);
    std::vector<std::pair<std::string, Value>> kwargs;
    if (kwargs_.is_object()) {
        for (auto it = kwargs_.begin(); it != kwargs_.end(); ++it) kwargs.emplace_back(it.key(), it.value());
    } else if (!kwargs_.is_null()) {
        return false;
    }
    std::shared_ptr<TaskExecCard> xc;
    bool bSync = false;
    {
        std::lock_guard lk(*md_);
        xc = xc_;
        bSync = xp_ && xp_->isSyncTask();
    }
    if (!xc) return false;
    xc->_SetStartArgs(std::move(args), std::move(kwargs));

    Lock la(*ma_, std::defer_lock);
    if (!bSync) {
        la.lock();
        if (isInvalid_() || isUtDisconnected_()) return false;
    }
    auto tm = _PcGetTaskMngr();
    const bool res = tm && tm->StartUTask(shared_from_this());
    claim.bKeep = res;
    // A start the life cycle's stop or failure refused meanwhile (a
    // failure's stop, which the delegate's mode may not show yet, or a stop
    // reached from a set-up or tear-down) says so, as one refused before. A
    // start refused for want of a thread is not one: its refusal names the
    // thread, and the life cycle runs on.
    if (!res && tm && !CoreTask::_PeekThreadStartFailure() &&
        (!True(_PcIsLcDelegateModeNormal()) || !True(_PcIsLcOperable()) || LcFailure::IsLcNotErrorFree()))
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_003, lbl), true);
    return res;
}

bool AppTaskConn::_StopUTask(bool bCancel_, bool bCleanupDriver_) {
    if (isInvalid_() || isUtDisconnected_()) return false;
    const std::string lbl = GetFormattedUTLabel_();
    if (isFwUnavailable_()) {
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_016, lbl));
        return false;
    }
    if (isCoreTaskDisconnected_()) {
        logapi::LogErrorEC(EFwErrorCode::UE_00013, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_019, lbl));
        return false;
    }
    if (isLcDelegateUnavailable_()) return false;
    if (!True(_PcIsLcDelegateModeNormal())) {
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_018, lbl));
        return false;
    }
    if (!True(_PcIsTaskMngrAvailable())) {
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_016, lbl));
        return false;
    }
    Lock la(*ma_);
    // Cleaned up or detached while waiting: as the first two checks.
    if (isInvalid_() || isUtDisconnected_()) return false;
    auto pc = PreCheckTaskOperation_(bCancel_ ? EAnyTaskOpID::eCancel : EAnyTaskOpID::eStop);
    if (!pc) return false;
    if (pc->isNotApplicable() || pc->isIgnorable()) {
        la.unlock();
        const bool res = pc->isIgnorable();
        pc->CleanUp();
        return res;
    }
    if (pc->isSynchronous()) la.unlock();
    auto tm = _PcGetTaskMngr();
    const bool res = tm && tm->StopUTask(shared_from_this(), bCancel_, bCleanupDriver_);
    if (la.owns_lock()) la.unlock();
    pc->CleanUp();
    return res;
}

bool AppTaskConn::_JoinUTaskLimit(const UTJoinLimit& limit_) {
    if (isInvalid_() || isUtDisconnected_()) return false;
    const std::string lbl = GetFormattedUTLabel_();
    // Shown at the default log levels: a task the stop left running is
    // refused so until it has ended.
    if (isFwUnavailable_()) {
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_021, lbl), true);
        return false;
    }
    if (isCoreTaskDisconnected_()) {
        logapi::LogErrorEC(EFwErrorCode::UE_00014, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_007, lbl));
        return false;
    }
    const bool bDelegateDown = isLcDelegateUnavailable_();
    const bool bNormal = !bDelegateDown && True(_PcIsLcDelegateModeNormal());
    // Such a task while a later life cycle runs: its own framework has ended.
    if (!bNormal && isOfEndedLc_()) {
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_021, lbl), true);
        return false;
    }
    if (bDelegateDown) return false;
    if (!bNormal) {
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_022, lbl));
        return false;
    }
    if (!True(_PcIsTaskMngrAvailable())) {
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_021, lbl));
        return false;
    }
    if (True(_PcIsLcMonShutdownEnabled())) {
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_023, lbl));
        return false;
    }

    // The limit: a number the timeout cannot hold (negative, not finite,
    // beyond its range) is refused rather than read as "no limit".
    std::shared_ptr<Timeout> to;
    bool bOwnTimeout = false;
    auto refuse = [&](const std::string& v_, bool bNegative_) {
        const std::string why = bNegative_
                                    ? FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_012, v_, lbl)
                                    : FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_034, v_, lbl, Timeout::TIMEOUT_MAX_MS);
        logapi::LogErrorEC(EFwErrorCode::UE_00016, why);
        return false;
    };
    constexpr double kMaxSec = double(Timeout::TIMEOUT_MAX_TICKS) / double(TimeTools::TICKS_PER_SECOND);
    if (const auto* ms = std::get_if<std::int64_t>(&limit_)) {
        if (*ms < 0 || *ms > Timeout::TIMEOUT_MAX_MS) return refuse(std::to_string(*ms), *ms < 0);
        to = *ms == 0 ? Timeout::CreateInfiniteTimeout() : Timeout::CreateTimeoutMS(*ms);
        bOwnTimeout = true;
    } else if (const auto* sec = std::get_if<double>(&limit_)) {
        if (!std::isfinite(*sec) || *sec < 0.0 || *sec > kMaxSec)
            return refuse(fmt::format("{}", *sec), *sec < 0.0);
        to = *sec == 0.0 ? Timeout::CreateInfiniteTimeout() : Timeout::CreateTimeoutSec(*sec);
        bOwnTimeout = true;
    } else if (const auto* t = std::get_if<std::shared_ptr<Timeout>>(&limit_)) {
        to = *t;
    }
    if (bOwnTimeout && !to) return false;
    struct OwnTimeout {
        std::shared_ptr<Timeout> t;
        ~OwnTimeout() {
            if (t) t->CleanUp();
        }
    } own{bOwnTimeout ? to : nullptr};

    // The task's own thread cannot wait for the task to end.
    if (const auto d = Data_(); d && TaskTools::IsCurPyThread(d->dtaskPyThread())) {
        const auto s = d->utaskXState();
        if (!s || !isUtTerminated(*s)) {
            logapi::LogErrorEC(EFwErrorCode::UE_00244,
                               FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_064, utaskUID_().value_or(0)));
            return false;
        }
    }

    const auto t0 = std::chrono::steady_clock::now();
    Lock la(*ma_);
    if (isInvalid_() || isUtDisconnected_()) return false;
    auto pc = PreCheckTaskOperation_(EAnyTaskOpID::eJoin);
    if (!pc) return false;
    bool res = false;
    if (pc->isNotApplicable() || pc->isIgnorable()) {
        la.unlock();
        res = pc->isIgnorable();
    } else {
        if (pc->isSynchronous()) la.unlock();
        auto tm = _PcGetTaskMngr();
        res = tm && tm->JoinUTask(shared_from_this(), to);
        if (la.owns_lock()) la.unlock();
        if (res) {
            // The task manager may have let the driver go while its thread
            // still runs: wait for that thread too, within the same limit.
            auto d = Data_();
            auto th = d ? d->dtaskPyThread() : nullptr;
            if (th && th->isStarted() && th->isAlive() && th != PyThread::Current()) {
                std::optional<std::chrono::nanoseconds> rest;
                if (to && Timeout::IsFiniteTimeout(to.get(), false)) {
                    const auto span = std::chrono::nanoseconds(to->toNSec());
                    const auto used = std::chrono::steady_clock::now() - t0;
                    rest = used >= span ? std::chrono::nanoseconds(0)
                                        : std::chrono::duration_cast<std::chrono::nanoseconds>(span - used);
                }
                // Failed, or aborting on the failure the record names (not on
                // the abort a failed life cycle answers a task that ended).
                res = JoinUnlessFailed(*th, rest, [this] {
                    return _isFailed() || (_isAborting() && RecordedFailure(_taskUID()));
                });
            }
        }
    }
    pc->CleanUp();
    return res;
}

}  // namespace trte
