/*
 * Decides whether a start, restart, stop, cancel or join fits a task at this moment and keeps the
 * latest verdict for later queries. The constructor checks and stores its arguments, then runs
 * Update, which copies the fields out under the lock, reads the state once and lets Classify_
 * choose one of three rule functions by that state. The query methods read the stored verdict, so
 * they reflect the last Update and not the task's present state. Clean-up empties the fields; from
 * then on Update returns eNA and the queries return false.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/anytaskop.hpp"

#include <utility>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

using CT = EAnyTaskOpCTID;
using S = ETaskState;

// The instance check of an operation: a value that is no member is bad use.
bool IsOpMember_(EAnyTaskOpID op_) {
    if (fwenum::IsMember<EAnyTaskOpID>(fwenum::ToInt(op_))) return true;
    logapi::LogBadUseEC(EFwErrorCode::FE_00103,
                        FmtTxt(EFwTxtID::eLogMsg_Util_TID_003, fwenum::ToInt(op_), "EAnyTaskOpID"));
    return false;
}

bool IsStartOrRestart_(EAnyTaskOpID op_) { return isStart(op_) || isRestart(op_); }

// Task not started.
CT ClassifyNotStarted_(S st_, EAnyTaskOpID op_, bool bCur_) {
    // Repeats the test by which Classify_ chose this function, so it catches a caller that passes
    // a state of the wrong group.
    if (isStarted(st_)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00184);
        return CT::eNA;
    }
    // An eStart from another thread gives eASyncOP, from the host thread itself eSyncOP; eStop,
    // eCancel and eJoin find nothing to act on and give eIgnore.
    if (IsStartOrRestart_(op_)) return bCur_ ? CT::eSyncOP : CT::eASyncOP;
    return CT::eIgnore;
}

// Task terminating.
CT ClassifyTerminating_(S st_, EAnyTaskOpID op_, bool bCur_, bool bJoinable_) {
    if (!isTerminating(st_)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00185);
        return CT::eNA;
    }
    if (IsStartOrRestart_(op_)) return CT::eNA;
    if (isJoin(op_)) {
        // bJoinable_ is true whenever bCur_ is, so a join from the host thread itself gets past
        // this test and is ignored, not refused.
        if (!bJoinable_) return CT::eNA;
        return bCur_ ? CT::eIgnore : CT::eSyncOP;
    }
    return CT::eIgnore;
}

// Task started and not terminating.
CT ClassifyStarted_(S st_, EAnyTaskOpID op_, bool bCur_, bool bJoinable_) {
    if (!isStarted(st_) || isTerminating(st_)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00186);
        return CT::eNA;
    }
    const bool bRunning = isRunning(st_);
    if (IsStartOrRestart_(op_)) {
        // eStart is refused in any started state, while eRestart is refused only as long as the
        // task is running.
        if (bRunning || isStart(op_)) return CT::eNA;
        return bCur_ ? CT::eSyncOP : CT::eASyncOP;
    }
    if (isJoin(op_)) {
        // Tested before joinability: joining a task that no longer runs is ignored even when its
        // host is the main thread.
        if (!bRunning) return CT::eIgnore;
        if (!bJoinable_) return CT::eNA;
        return bCur_ ? CT::eIgnore : CT::eSyncOP;
    }
    return bRunning ? CT::eSyncOP : CT::eIgnore;
}

}  // namespace

AnyTaskOpPreCheck::AnyTaskOpPreCheck(EAnyTaskOpID taskOpID_, std::shared_ptr<TaskStatus> tskState_,
                                     PyThreadPtr dhThrd_, bool bEnclHThrd_, bool bReportErr_) {
    // The tests come before the moves below and stop at the first failure, so one bad argument is
    // reported at most.
    if (!IsOpMember_(taskOpID_) || !BaseTools::IsInstance<TaskStatus>(tskState_.get(), true) ||
        !BaseTools::IsInstance<PyThread>(dhThrd_.get(), true)) {
        CleanUp();
        return;
    }
    {
        HostLock lk(m_);
        bE_ = bEnclHThrd_;
        id_ = taskOpID_;
        dht_ = std::move(dhThrd_);
        tst_ = std::move(tskState_);
        idct_ = CT::eNA;
    }
    (void)Update(std::nullopt, bReportErr_);
}

EAnyTaskOpCTID AnyTaskOpPreCheck::Update(std::optional<EAnyTaskOpID> taskOpID_, bool bReportErr_) {
    {
        // Tested ahead of the operation check so that a cleaned-up object returns without a
        // report.
        HostLock lk(m_);
        if (!tst_) return CT::eNA;
    }
    if (taskOpID_ && !IsOpMember_(*taskOpID_)) return CT::eNA;

    std::optional<EAnyTaskOpID> op;
    std::shared_ptr<TaskStatus> tst;
    PyThreadPtr dht;
    {
        HostLock lk(m_);
        // The lock was free during the operation check, so a clean-up may have come in between.
        if (!tst_) return CT::eNA;
        if (taskOpID_) id_ = taskOpID_;
        if (!id_) {
            idct_ = CT::eNA;
            return CT::eNA;
        }
        // The copies keep record and thread alive while classification and logging run without m_
        // held.
        op = id_;
        tst = tst_;
        dht = dht_;
    }
    CT res = CT::eNA;
    // No current state (invalid record): eNA, not reported.
    const std::optional<S> st = tst->isValid() ? tst->_GetStateID() : std::nullopt;
    if (st) {
        res = Classify_(*op, *st, dht);
        if (res == CT::eNA && bReportErr_) vlogapi::LogOEC(false, EFwErrorCode::VUE_00012);
    }
    HostLock lk(m_);
    // A clean-up during classification must not be followed by a stored result; the caller still
    // gets the value.
    if (tst_) idct_ = res;
    return res;
}

EAnyTaskOpCTID AnyTaskOpPreCheck::Classify_(EAnyTaskOpID op_, ETaskState st_, const PyThreadPtr& dht_) {
    const bool bCur = TaskTools::IsCurPyThread(dht_);
    const bool bMain = TaskTools::IsMainPyThread(dht_);
    const bool bStartup = TaskTools::IsStartupThread(dht_);
    // The main and the start-up thread are joinable only from within themselves.
    const bool bJoinable = bCur || (!bStartup && !bMain);
    if (!isStarted(st_)) return ClassifyNotStarted_(st_, op_, bCur);
    if (isTerminating(st_)) return ClassifyTerminating_(st_, op_, bCur, bJoinable);
    return ClassifyStarted_(st_, op_, bCur, bJoinable);
}

std::optional<EAnyTaskOpCTID> AnyTaskOpPreCheck::Result_() const {
    HostLock lk(m_);
    return idct_;
}

bool AnyTaskOpPreCheck::isNotApplicable() const {
    const auto r = Result_();
    // The qualifier is needed: inside the class the plain name finds this member, which hides the
    // free function.
    return r && trte::isNotApplicable(*r);
}
bool AnyTaskOpPreCheck::isIgnorable() const {
    const auto r = Result_();
    return r && trte::isIgnorable(*r);
}
bool AnyTaskOpPreCheck::isSynchronous() const {
    const auto r = Result_();
    return r && trte::isSynchronous(*r);
}
bool AnyTaskOpPreCheck::isASynchronous() const {
    const auto r = Result_();
    return r && trte::isASynchronous(*r);
}

bool AnyTaskOpPreCheck::IsJoinableHostThread(const PyThreadPtr& hostThrd_) {
    return hostThrd_ != nullptr && !TaskTools::IsCurPyThread(hostThrd_) && !TaskTools::IsStartupThread(hostThrd_);
}

std::optional<std::string> AnyTaskOpPreCheck::_ToString() const {
    std::optional<EAnyTaskOpID> op;
    std::optional<EAnyTaskOpCTID> res;
    {
        HostLock lk(m_);
        op = id_;
        res = idct_;
    }
    if (!op) return std::nullopt;
    const auto resName = res ? fwenum::Name(*res) : std::nullopt;
    return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_001, fwenum::Name(*op).value_or(""), resName.value_or("None"));
}

void AnyTaskOpPreCheck::_CleanUp() {
    std::shared_ptr<TaskStatus> tst;
    PyThreadPtr dht;
    {
        HostLock lk(m_);
        bE_.reset();
        id_.reset();
        // Swapped into locals declared outside the block, so the references are dropped after m_
        // is released.
        dht.swap(dht_);
        tst.swap(tst_);
        idct_.reset();
    }
}

}  // namespace trte
