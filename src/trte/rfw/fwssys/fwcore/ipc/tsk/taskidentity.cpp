/*
 * Builds and serves the record that tells what kind of task something is and what it may do. The
 * public constructor checks its arguments, copies them, gathers the boolean options into the mask
 * bm_ and sets valid_ last; the clone constructor copies a valid record instead. Readers test
 * valid_ before they use a field, so an invalid record answers false or null. After construction
 * only the two thread IDs and the flag change, all of them atomics, so readers need no lock.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

bool TaskIdentity::IsEnclosingPyThread(EMiscInfo m_) {
    return EBitMask::IsEnumBitFlagSet(m_, EMiscInfo::ebfEnclPyThrd);
}
bool TaskIdentity::IsEnclosingStartupThread(EMiscInfo m_) {
    return EBitMask::IsEnumBitFlagSet(m_, EMiscInfo::ebfEnclStartupThrd);
}
bool TaskIdentity::IsAutoEnclosed(EMiscInfo m_) { return EBitMask::IsEnumBitFlagSet(m_, EMiscInfo::ebfAutoEnclPyThrd); }
bool TaskIdentity::IsRcTask(EMiscInfo m_) { return EBitMask::IsEnumBitFlagSet(m_, EMiscInfo::ebfRcTask); }
bool TaskIdentity::IsSupportingExtQueue(EMiscInfo m_) {
    return EBitMask::IsEnumBitFlagSet(m_, EMiscInfo::ebfExtQueueSupport);
}
bool TaskIdentity::IsSupportingIntQueue(EMiscInfo m_) {
    return EBitMask::IsEnumBitFlagSet(m_, EMiscInfo::ebfIntQueueSupport);
}
TaskIdentity::EMiscInfo TaskIdentity::AddInfoBitFlag(EMiscInfo m_, EMiscInfo f_) {
    return EBitMask::AddEnumBitFlag(m_, f_);
}

TaskIdentity::TaskIdentity(const TaskIdentityArgs& a_) {
    auto fail = [this](std::optional<EFwErrorCode> ec_) {
        if (ec_) vlogapi::LogOEC(true, *ec_);
        CleanUp();
    };
    if (!BaseTools::IsInstance<std::int64_t>(a_.taskID_, true) || !BaseTools::IsIdentifier(a_.taskName_, true) ||
        !BaseTools::IsInstance<ETaskType>(a_.taskType_, true)) {
        fail(std::nullopt);  // the check has reported
        return;
    }
    // A missing native ID is an error only for an enclosed thread, and only where native IDs are
    // supported. The start-up and automatic flags describe an enclosed thread, so they are refused
    // without one.
    if (a_.bEnclHThrd_) {
        if (!a_.threadNID_ && TaskTools::IsNativeThreadIdSupported()) {
            fail(EFwErrorCode::VFE_00252);
            return;
        }
    } else if (a_.bEnclSThrd_ || a_.bAEnclHThrd_) {
        fail(EFwErrorCode::VFE_00253);
        return;
    } else if ((a_.bXQ_ || a_.bIQ_) && !trte::isCoreTask(*a_.taskType_)) {
        fail(EFwErrorCode::VFE_00254);
        return;
    }
    c_ = a_.fwsID_;
    n_ = a_.taskName_;
    t_ = a_.taskType_;
    bm_ = DefaultMask();
    rm_ = a_.trMask_;
    if (a_.threadNID_) nid_.store(*a_.threadNID_);
    tid_ = a_.taskID_;
    if (a_.threadUID_) uid_.store(*a_.threadUID_);
    // The options add up bit by bit: an enclosed start-up thread with an external queue gives 1 +
    // 4 + 16 = 21, which _ToString prints as 0x15.
    if (a_.bEnclHThrd_) {
        bm_ = AddInfoBitFlag(bm_, EMiscInfo::ebfEnclPyThrd);
        if (a_.bEnclSThrd_) bm_ = AddInfoBitFlag(bm_, EMiscInfo::ebfEnclStartupThrd);
        if (a_.bAEnclHThrd_) bm_ = AddInfoBitFlag(bm_, EMiscInfo::ebfAutoEnclPyThrd);
    }
    if (a_.bXQ_) bm_ = AddInfoBitFlag(bm_, EMiscInfo::ebfExtQueueSupport);
    if (a_.bIQ_) bm_ = AddInfoBitFlag(bm_, EMiscInfo::ebfIntQueueSupport);
    // Reads t_, so it must follow the assignment above. For other task types the option is dropped
    // without a report.
    if (a_.bRcTask_ && (trte::isXTaskTask(*t_) || trte::isXTaskThread(*t_))) {
        bm_ = AddInfoBitFlag(bm_, EMiscInfo::ebfRcTask);
    }
    // Comes last so that a thread which reads true here also sees the plain fields written before
    // it.
    valid_.store(true);
}

TaskIdentity::TaskIdentity(CloneTag, const TaskIdentity& src_) {
    if (!src_.isValid()) {
        CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00251);
        return;
    }
    c_ = src_.c_;
    n_ = src_.n_;
    t_ = src_.t_;
    bm_ = src_.bm_;
    rm_ = src_.rm_;
    // Each thread ID is copied as a value, so a later _UpdateRuntimeIDs on one record does not
    // reach the other.
    nid_.store(src_.nid_.load());
    tid_ = src_.tid_;
    uid_.store(src_.uid_.load());
    valid_.store(true);
}

TaskIdentity::~TaskIdentity() = default;

// isValid() has to come first, since t_ may be empty on a record that failed its checks. The
// trte:: prefix selects the free function; the bare name would find the member itself.
#define TRTE_TI_TYPE_PRED(name_) \
    bool TaskIdentity::name_() const { return isValid() && trte::name_(*t_); }

TRTE_TI_TYPE_PRED(isCFwThread)
TRTE_TI_TYPE_PRED(isFwThread)
TRTE_TI_TYPE_PRED(isCoreTask)
TRTE_TI_TYPE_PRED(isFwRoot)
TRTE_TI_TYPE_PRED(isFwRootThread)
TRTE_TI_TYPE_PRED(isFwRootTask)
TRTE_TI_TYPE_PRED(isXTaskThread)
TRTE_TI_TYPE_PRED(isMainXTaskThread)
TRTE_TI_TYPE_PRED(isXTaskTask)
TRTE_TI_TYPE_PRED(isMainXTaskTask)
#undef TRTE_TI_TYPE_PRED

bool TaskIdentity::isDrivingXTask() const { return isXTaskTask() || isXTaskThread(); }

bool TaskIdentity::isRcTask() const { return isValid() && IsRcTask(bm_); }
bool TaskIdentity::isEnclosingPyThread() const { return isValid() && IsEnclosingPyThread(bm_); }
bool TaskIdentity::isEnclosingStartupThread() const { return isValid() && IsEnclosingStartupThread(bm_); }
bool TaskIdentity::isAutoEnclosed() const { return isValid() && IsAutoEnclosed(bm_); }
bool TaskIdentity::isSupportingExternalQueue() const { return isValid() && IsSupportingExtQueue(bm_); }
bool TaskIdentity::isSupportingInternalQueue() const { return isValid() && IsSupportingIntQueue(bm_); }

// Rights are judged from rm_ alone, independently of the task type.
#define TRTE_TI_RIGHT_PRED(name_) \
    bool TaskIdentity::name_() const { return isValid() && trte::name_(rm_); }

TRTE_TI_RIGHT_PRED(hasCoreTaskRight)
TRTE_TI_RIGHT_PRED(hasAppTaskRight)
TRTE_TI_RIGHT_PRED(hasXTaskTaskRight)
TRTE_TI_RIGHT_PRED(hasErrorObserverTaskRight)
TRTE_TI_RIGHT_PRED(hasDieXcpTargetTaskRight)
TRTE_TI_RIGHT_PRED(hasDieExceptionDelegateTargetTaskRight)
TRTE_TI_RIGHT_PRED(hasForeignErrorListnerTaskRight)
#undef TRTE_TI_RIGHT_PRED

std::optional<EFwsID> TaskIdentity::fwSID() const { return isValid() ? c_ : std::nullopt; }
std::optional<std::int64_t> TaskIdentity::dtaskUID() const { return isValid() ? tid_ : std::nullopt; }
std::optional<std::string> TaskIdentity::dtaskName() const { return isValid() ? n_ : std::nullopt; }
std::optional<std::int64_t> TaskIdentity::threadUID() const { return isValid() ? LoadID_(uid_) : std::nullopt; }
std::optional<std::int64_t> TaskIdentity::threadNID() const { return isValid() ? LoadID_(nid_) : std::nullopt; }

// The smallest 64-bit value stands for no ID, so zero and other negative numbers are returned as
// real IDs.
std::optional<std::int64_t> TaskIdentity::LoadID_(const std::atomic<std::int64_t>& a_) {
    const auto v = a_.load();
    return v == kNoID_ ? std::nullopt : std::optional<std::int64_t>(v);
}

// The two stores are separate, so a concurrent reader may see the new thread UID next to the old
// native ID.
void TaskIdentity::_UpdateRuntimeIDs(std::optional<std::int64_t> threadUID_, std::optional<std::int64_t> threadNID_) {
    if (!isValid()) return;
    if (threadUID_) uid_.store(*threadUID_);
    if (threadNID_) nid_.store(*threadNID_);
}

std::shared_ptr<TaskIdentity> TaskIdentity::_Clone() const {
    if (!isValid()) return nullptr;
    // Uses new because std::make_shared cannot reach the private constructor. The result is tested
    // again since the source may turn invalid after the first check.
    std::shared_ptr<TaskIdentity> res(new TaskIdentity(CloneTag{}, *this));
    if (!res->isValid()) return nullptr;
    return res;
}

std::optional<std::string> TaskIdentity::_ToString(bool bCompact_, bool bExcludeUID_) const {
    if (!isValid()) return std::nullopt;
    std::string res = FmtTxt(EFwTxtID::eTaskIdentity_ToString_01, *n_, fwenum::ToInt(*t_),
                             fmt::format("0x{:x}", fwenum::ToInt(bm_)), fmt::format("0x{:x}", fwenum::ToInt(rm_)));
    if (!bCompact_) {
        const auto dash = std::string(CommonDefines::_CHAR_SIGN_DASH);
        // Reads through the accessor, which tests validity again, so a cleanup in the meantime
        // yields a dash.
        const auto nid = threadNID();
        res += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_018, nid ? std::to_string(*nid) : dash);
        if (!bExcludeUID_) {
            const auto uid = threadUID();
            res += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_018, uid ? std::to_string(*uid) : dash);
        }
    }
    return res;
}

void TaskIdentity::_CleanUp() {
    // The flag falls before the IDs are reset. Name, type and masks are left in place, because a
    // reader that has already passed isValid() may still be using them without a lock.
    valid_.store(false);
    nid_.store(kNoID_);
    uid_.store(kNoID_);
}

}  // namespace trte
