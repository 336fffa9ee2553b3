/*
 * Holds a snapshot of a component failure and renders it as text. The clone of the error entry
 * decides everything: while it exists, the accessors read from it and the text can be built;
 * without it they answer none. Task data of the clone go before the reporting thread's data.
 */
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// Text of a value that may be none.
template <class T>
std::string OrNone_(const std::optional<T>& v_) {
    if (!v_) return std::string(CommonDefines::_STR_NONE);
    return fmt::format("{}", *v_);
}

}  // namespace

LcFailureView::LcFailureView(const LcFailureViewArgs& args_) {
    // A clone that is not an ErrLog casts to null, which leaves the view invalid just like a
    // missing entry.
    if (args_.ferr_) c_ = std::dynamic_pointer_cast<ErrLog>(args_.ferr_->Clone());
    n_ = args_.thrdName_;
    bF_ = args_.bFFE_;
    bR_ = args_.bRTT_;
    id_ = args_.thrdID_;
    cid_ = args_.cid_;
}

LcFailureView::~LcFailureView() = default;

std::optional<std::int64_t> LcFailureView::dtaskUID() const { return c_ ? c_->dtaskUID() : std::nullopt; }

std::optional<std::string> LcFailureView::dtaskName() const { return c_ ? c_->dtaskName() : std::nullopt; }

std::optional<std::string> LcFailureView::errorMessage() const { return c_ ? c_->message() : std::nullopt; }

std::optional<std::int64_t> LcFailureView::errorCode() const {
    if (!c_) return std::nullopt;
    auto ec = c_->errorCode();
    if (LogErrorCode::_IsAnonymousErrorCode(ec)) return std::nullopt;
    return ec;
}

std::optional<EErrorImpact> LcFailureView::errorImpact() const { return c_ ? c_->errorImpact() : std::nullopt; }

void LcFailureView::CleanUp() {
    // The clone marks validity, so a second call ends here.
    if (!c_) return;
    c_->CleanUp();
    c_.reset();
    n_.reset();
    bF_.reset();
    bR_.reset();
    id_.reset();
    cid_.reset();
}

void LcFailureView::_UpdateTaskInfo(std::optional<bool> bRTT_, const IErrLogTask* atsk_) {
    if (!isValid()) return;
    bR_ = bRTT_;
    // Without a task only the reporter kind changes. The clone is known to exist because of the
    // check above.
    if (atsk_ != nullptr) c_->_Adapt({.taskName_ = atsk_->dtaskName(), .taskID_ = atsk_->dtaskUID()});
}

std::optional<std::string> LcFailureView::ToString_(bool bVerbose_) const {
    if (!c_) return std::nullopt;
    const auto uid = dtaskUID();
    // With task UID 7 and thread ID 900 the text shows 7; without a task UID it shows 900. The
    // name is chosen in the same way.
    const std::string tid = uid ? fmt::format("{}", *uid) : OrNone_(id_);
    const auto tnm = dtaskName();
    const std::string tname = tnm ? *tnm : OrNone_(n_);
    const auto ec = errorCode();
    const std::string code = ec ? fmt::format("{}", *ec) : std::string(CommonDefines::_CHAR_SIGN_DASH);
    const std::string taskPart = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_011, tname, tid);
    // cid_ can be dereferenced untested: the constructor sets it, and CleanUp unsets it only
    // together with the clone checked above. The first value is the task UID alone, without the
    // thread ID in its place.
    std::string res = FmtTxt(EFwTxtID::eLcFailureView_ToString_01, OrNone_(uid), compactName(*cid_), code, taskPart);
    if (bVerbose_) {
        res += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_012, c_->ToString());
    } else {
        res += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_016, OrNone_(c_->shortMessage()));
    }
    return res;
}

}  // namespace trte
