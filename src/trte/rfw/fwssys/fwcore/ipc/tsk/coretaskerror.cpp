/*
 * Keeps the current error entry of a task and answers queries about it. A locked query takes the
 * mutex from LiveMutex_, locks it, looks at valid_ again and lets CheckResetCurError_ drop an
 * entry whose impact has gone before it reads the answer. Locked methods call one another, which
 * works only because the owner's mutex is recursive. A change of the entry ends in SetCurError_,
 * so that the flag read without the lock follows it. Notification and clearing gather a warning
 * text under the lock and log it after their own lock scope ends.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"

#include <any>
#include <exception>
#include <mutex>

#include <cxxabi.h>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

std::string OrNone_(const std::optional<std::int64_t>& v_) {
    return v_ ? std::to_string(*v_) : std::string(CommonDefines::_STR_NONE);
}

std::string OrNone_(const std::optional<std::string>& v_) { return v_ ? *v_ : std::string(CommonDefines::_STR_NONE); }

}  // namespace

CoreTaskError::CoreTaskError(std::shared_ptr<Mutex> mtx, std::shared_ptr<TaskIdentity> taskIdentity_,
                             std::shared_ptr<FwInvocable> teCBIF_) {
    // The first failing argument ends the check, so with a null mutex the identity is not looked
    // at. A missing callback is accepted unless the identity has the foreign-listener right; a
    // given callback must be valid in either case.
    bool ok =
        BaseTools::IsInstance<Mutex>(mtx.get(), true) && BaseTools::IsInstance<TaskIdentity>(taskIdentity_.get(), true);
    if (ok) {
        if (!teCBIF_) {
            if (taskIdentity_->hasForeignErrorListnerTaskRight()) {
                vlogapi::LogOEC(true, EFwErrorCode::VFE_00255);
                ok = false;
            }
        } else if (!teCBIF_->isValid()) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00256);
            ok = false;
        }
    }
    if (!ok) {
        CleanUp();  // finds nothing to release; the record stays invalid
        return;
    }
    ma_ = std::move(mtx);
    tb_ = std::move(taskIdentity_);
    cbi_ = std::move(teCBIF_);
    // Stored last: readers test valid_ before they touch the three members, so a record that
    // answers as valid has all of them set.
    valid_.store(true);
}

CoreTaskError::~CoreTaskError() = default;

std::shared_ptr<Mutex> CoreTaskError::LiveMutex_() const { return valid_.load() ? ma_ : nullptr; }

bool CoreTaskError::isErrorFree() const {
    // No current entry: error-free, as the locked read answers then (an
    // invalid record answers so as well).
    if (!bCee_.load(std::memory_order_acquire)) return true;
    // The mirror only says that an entry is stored. Its impact may have changed since, so the
    // reset rule has to run under the lock before the answer is given.
    const auto ma = LiveMutex_();
    if (!ma) return true;
    std::lock_guard lk(*ma);
    if (!valid_.load()) return true;
    CheckResetCurError_();
    return cee_ == nullptr;
}

bool CoreTaskError::isUserError() const {
    const auto ma = LiveMutex_();
    if (!ma) return false;
    std::lock_guard lk(*ma);
    // A second look is needed because _CleanUp may have run between LiveMutex_ and the lock. The
    // local shared pointer keeps the mutex alive meanwhile.
    if (!valid_.load()) return false;
    CheckResetCurError_();
    return cee_ != nullptr && cee_->hasErrorImpact() && cee_->isUserError();
}

bool CoreTaskError::isFatalError() const { return IsFatalError_(false); }

bool CoreTaskError::isNoImpactFatalErrorByFrcLinkage() const { return IsFatalError_(true); }

std::shared_ptr<TaskIdentity> CoreTaskError::taskIdentity() const { return valid_.load() ? tb_ : nullptr; }

std::optional<std::int64_t> CoreTaskError::dtaskUID() const {
    const auto tb = taskIdentity();
    return tb ? tb->dtaskUID() : std::nullopt;
}

std::optional<std::string> CoreTaskError::dtaskName() const {
    const auto tb = taskIdentity();
    return tb ? tb->dtaskName() : std::nullopt;
}

std::optional<std::int64_t> CoreTaskError::currentErrorUniqueID() const {
    const auto ma = LiveMutex_();
    if (!ma) return std::nullopt;
    std::lock_guard lk(*ma);
    // Covers three cases at once: an invalid record, no entry, and an entry dropped by the reset
    // rule. As the lock is held here already, cee_ stays non-null for the next line.
    if (isErrorFree()) return std::nullopt;
    return cee_->uniqueID();
}

std::optional<std::string> CoreTaskError::currentErrorShortMessage() const {
    const auto ma = LiveMutex_();
    if (!ma) return std::nullopt;
    std::lock_guard lk(*ma);
    if (isErrorFree()) return std::nullopt;
    return cee_->shortMessage();
}

std::optional<std::int64_t> CoreTaskError::currentErrorCode() const {
    const auto ma = LiveMutex_();
    if (!ma) return std::nullopt;
    std::lock_guard lk(*ma);
    if (!valid_.load()) return std::nullopt;
    CheckResetCurError_();
    return cee_ ? cee_->errorCode() : std::nullopt;
}

bool CoreTaskError::ClearError() {
    const auto ma = LiveMutex_();
    if (!ma) return false;
    std::optional<std::string> warn;
    bool res = false;
    {
        std::lock_guard lk(*ma);
        // Leaves before warn can be set, so nothing is logged for a record cleaned up in the
        // meantime.
        if (!valid_.load()) return false;
        res = ClearError_(false, warn);
    }
    if (warn) logapi::LogWarning(warn);
    return res;
}

std::shared_ptr<Mutex> CoreTaskError::_apiMutex() const { return LiveMutex_(); }

std::shared_ptr<ErrLog> CoreTaskError::_currentErrorEntry() const {
    const auto ma = LiveMutex_();
    if (!ma) return nullptr;
    std::lock_guard lk(*ma);
    if (!valid_.load()) return nullptr;
    CheckResetCurError_();
    return cee_;
}

std::optional<std::string> CoreTaskError::_ToString() const {
    const auto ma = LiveMutex_();
    if (!ma) return std::nullopt;
    std::lock_guard lk(*ma);
    if (!valid_.load()) return std::nullopt;
    const std::string txt = isErrorFree() ? std::string(CommonDefines::_STR_NONE) : cee_->ToString();
    return MsgPrefix_() + txt;
}

void CoreTaskError::_CleanUp() {
    const auto ma = LiveMutex_();
    if (!ma) return;                  // construction failed
    std::optional<std::string> warn;  // never set on clean-up
    std::lock_guard lk(*ma);
    if (!valid_.load()) return;
    if (cbi_) cbi_->CleanUp();
    (void)ClearError_(true, warn);
    // Must follow ClearError_: that starts with isErrorFree, which answers true on an invalid
    // record, so with valid_ already false the entry would stay in place.
    valid_.store(false);
}

bool CoreTaskError::_OnErrorNotification(const std::shared_ptr<ErrLog>& errLog_) {
    const auto ma = LiveMutex_();
    if (!ma) return false;
    std::optional<std::string> warn;
    bool res = false;
    {
        std::lock_guard lk(*ma);
        if (!valid_.load()) return false;
        // Check and replacement share one lock, so no other thread can make a fatal entry current
        // between them. With a fatal entry already current the new one is refused here.
        if (!_PreCheckNotification(errLog_, true)) return false;
        if (isUserError()) {
            // The superseded entry is taken out before its impact changes, so the record never
            // holds it in its downgraded state. A current entry that isUserError does not match is
            // simply replaced below.
            auto old = std::move(cee_);
            SetCurError_(nullptr);
            old->_UpdateErrorImpact(EErrorImpact::eNIByLogTypePrecedence);
        }
        SetCurError_(errLog_);
        // Called after the entry became current, so a callback that queries this record on the
        // same thread already finds the new error.
        res = CallOnTaskErrorIF_(errLog_, warn);
    }
    if (warn) logapi::LogWarning(warn);
    return res;
}

bool CoreTaskError::_PreCheckNotification(const std::shared_ptr<ErrLog>& errLog_, bool bOwnError_) const {
    auto fail = [](EFwErrorCode ec_) {
        vlogapi::LogOEC(true, ec_);
        return false;
    };
    if (!errLog_) return fail(EFwErrorCode::VFE_00257);
    if (errLog_->hasNoErrorImpact()) return fail(EFwErrorCode::VFE_00258);
    if (bOwnError_) {
        // For an own error, the entry must not belong to another task and the current entry must
        // not be fatal with real impact. A fatal entry that only has failure-record linkage does
        // not block, as isFatalError leaves it out.
        if (errLog_->IsForeignTaskError(dtaskUID())) return fail(EFwErrorCode::VFE_00259);
        if (isFatalError()) return fail(EFwErrorCode::VFE_00260);
        return true;
    }
    if (errLog_->IsMyTaskError(dtaskUID())) return fail(EFwErrorCode::VFE_00261);
    // For a foreign error, ownership is tested the other way round and the identity must have the
    // listener right. The current entry plays no part, so this path takes no lock here.
    const auto tb = taskIdentity();
    if (!tb || !tb->hasForeignErrorListnerTaskRight()) return fail(EFwErrorCode::VFE_00262);
    return true;
}

bool CoreTaskError::_CallOnTaskErrorIF(const std::shared_ptr<ErrLog>& errLog_) const {
    std::optional<std::string> warn;
    const bool res = CallOnTaskErrorIF_(errLog_, warn);
    if (warn) logapi::LogWarning(warn);
    return res;
}

bool CoreTaskError::CallOnTaskErrorIF_(const std::shared_ptr<ErrLog>& errLog_,
                                       std::optional<std::string>& warn_) const {
    if (!valid_.load() || !cbi_) return false;
    try {
        const std::any res = (*cbi_)(errLog_);
        // The pointer form of any_cast gives null when the callback returned nothing or another
        // type than bool, so such an answer counts as not handled instead of throwing.
        const bool* b = std::any_cast<bool>(&res);
        return b != nullptr && *b;
    } catch (abi::__forced_unwind&) {
        // Thread cancellation unwinds the stack through this exception, and it has to be passed
        // on: a handler that swallows it makes the runtime abort the process.
        throw;
    } catch (const std::exception& x) {
        warn_ = FmtTxt(EFwTxtID::eLogMsg_CoreTaskError_TID_002, OrNone_(dtaskName()), OrNone_(dtaskUID()), x.what());
        return false;
    }
}

std::string CoreTaskError::MsgPrefix_() const {
    std::string res = Txt(EFwTxtID::eCoreTaskError_MsgPrefix);
    const auto n = dtaskName();
    if (!n) return res;
    // Trims trailing white space before the task name is appended. For a text of blanks only,
    // find_last_not_of gives npos, npos + 1 wraps to 0, and the whole text is erased.
    res.erase(res.find_last_not_of(" \t\n\r\f\v") + 1);
    return res + FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, *n) + std::string(CommonDefines::_CHAR_SIGN_SPACE);
}

bool CoreTaskError::IsFatalError_(bool bCheckNoImpactByFrcLinkage_) const {
    const auto ma = LiveMutex_();
    if (!ma) return false;
    std::lock_guard lk(*ma);
    if (!valid_.load()) return false;
    CheckResetCurError_();
    if (!cee_) return false;
    const auto ei = cee_->errorImpact();
    // After the reset rule the entry has either real impact or failure-record linkage. The flag
    // decides whether the second kind counts too; in both cases the entry itself must also be
    // fatal.
    bool res = ei && isImpact(*ei);
    if (!res && bCheckNoImpactByFrcLinkage_) res = ei && isFrcLinkage(*ei);
    return res && cee_->isFatalError();
}

bool CoreTaskError::ClearError_(bool bOnCleanup_, std::optional<std::string>& warn_) {
    if (isErrorFree()) return true;
    CheckResetCurError_();
    // True for both kinds of fatal entry, real impact and linkage. A normal clear keeps the entry
    // and fills warn_; on clean-up the record only lets go of it, without calling CleanUp on the
    // entry, and still answers false.
    if (isNoImpactFatalErrorByFrcLinkage()) {
        if (!bOnCleanup_) {
            warn_ =
                FmtTxt(EFwTxtID::eLogMsg_CoreTaskError_TID_001, OrNone_(dtaskUID()), OrNone_(currentErrorUniqueID()));
        } else {
            SetCurError_(nullptr);
        }
        return false;
    }
    auto old = std::move(cee_);
    // The move has emptied cee_ already, but the mirror bCee_ still says true until this call. The
    // entry is cleaned up only once the record no longer shows it.
    SetCurError_(nullptr);
    old->CleanUp();
    return true;
}

void CoreTaskError::CheckResetCurError_() const {
    if (!cee_) return;
    const auto ei = cee_->errorImpact();
    // An entry without any impact value is dropped like one whose impact is neither real nor by
    // linkage. This is how an impact changed from outside takes effect: at the next locked query,
    // not at once.
    if (!ei || (!isImpact(*ei) && !isFrcLinkage(*ei))) SetCurError_(nullptr);
}

void CoreTaskError::SetCurError_(std::shared_ptr<ErrLog> e_) const {
    cee_ = std::move(e_);
    // The release store pairs with the acquire load in isErrorFree, the one place that reads the
    // flag without the mutex.
    bCee_.store(cee_ != nullptr, std::memory_order_release);
}

bool TaskErrorExtended::_OnErrorNotification(const std::shared_ptr<ErrLog>& errLog_) {
    if (!errLog_) return false;
    // Null entries and invalid records are turned away without a report. Own errors then take the
    // locked path of the base class; foreign ones are checked and handed to the callback without
    // being stored.
    if (!_apiMutex()) return false;
    if (errLog_->IsMyTaskError(dtaskUID())) return CoreTaskError::_OnErrorNotification(errLog_);
    if (!_PreCheckNotification(errLog_, false)) return false;
    return _CallOnTaskErrorIF(errLog_);
}

}  // namespace trte
