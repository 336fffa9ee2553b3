#include "trte/rfw/fwssys/fwerrh/pcerrorhandler.hpp"

#include <mutex>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

std::shared_ptr<ErrLog> CloneOf(const std::shared_ptr<ErrLog>& ee_) {
    return std::dynamic_pointer_cast<ErrLog>(ee_->Clone());
}

// "<unique ID>" and "<run number or ->" of an entry, in the given piece.
std::string EntryText(EFwTxtID id_, const std::shared_ptr<ErrLog>& ee_) {
    const auto uid = ee_->uniqueID();
    const auto xrn = ee_->xrNumber();
    const std::string piece = FmtTxt(id_, uid ? std::to_string(*uid) : std::string(CommonDefines::_STR_NONE),
                                     xrn ? std::to_string(*xrn) : std::string(CommonDefines::_CHAR_SIGN_DASH));
    return FmtTxt(EFwTxtID::ePcErrorBin_ToString_07, piece);
}

}  // namespace

// ---------------------------------------------------------------------------
// Error bin
// ---------------------------------------------------------------------------

bool PcErrorBin::_IsRegistrableEE(std::optional<std::int64_t> ownerTID_, const std::shared_ptr<ErrLog>& ee_,
                                  std::optional<std::int64_t> binTID_) {
    if (!ee_ || !ee_->uniqueID() || ee_->isClone() || ee_->hasNoErrorImpact()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00507);
        return false;
    }
    const std::optional<std::int64_t> tid = ee_->dtaskUID();
    if (!binTID_) binTID_ = tid;
    if (!ownerTID_ || !binTID_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00508);
        return false;
    }
    if (tid != binTID_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00509);
        return false;
    }
    if (!ee_->IsForeignTaskError(ownerTID_)) return true;
    if (ee_->isPendingResolution()) return true;
    vlogapi::LogOEC(true, EFwErrorCode::VFE_00510);
    return false;
}

PcErrorBin::PcErrorBin(std::optional<std::int64_t> ownerTID_, std::optional<std::int64_t> binTID_,
                       std::shared_ptr<Mutex> mtx, std::shared_ptr<ErrLog> errorEntry_)
    : ma_(std::move(mtx)) {
    if (!BaseTools::IsInstance<Mutex>(this->ma_.get(), true) || !_IsRegistrableEE(ownerTID_, errorEntry_, binTID_)) {
        CleanUp();
        return;
    }
    const std::int64_t bt = binTID_ ? *binTID_ : *errorEntry_->dtaskUID();
    Init_(*ownerTID_, bt, std::move(errorEntry_));
}

PcErrorBin::PcErrorBin(Checked, std::int64_t ownerTID_, std::int64_t binTID_, std::shared_ptr<Mutex> mtx,
                       std::shared_ptr<ErrLog> errorEntry_)
    : ma_(std::move(mtx)) {
    Init_(ownerTID_, binTID_, std::move(errorEntry_));
}

void PcErrorBin::Init_(std::int64_t ownerTID_, std::int64_t binTID_, std::shared_ptr<ErrLog> errorEntry_) {
    std::lock_guard lk(*ma_);
    const bool bFatal = errorEntry_->isFatalError();
    b_ = std::move(errorEntry_);
    bt_.store(binTID_);
    if (bFatal) {
        f_ = CloneOf(b_);
        p_ = CloneOf(b_);
    }
    ht_.store(ownerTID_);
}

bool PcErrorBin::isForeignBin() const {
    const std::int64_t ht = ht_.load();
    return ht != kNone && ht != bt_.load();
}

std::optional<std::int64_t> PcErrorBin::ownerTaskID() const {
    const std::int64_t v = ht_.load();
    if (v == kNone) return std::nullopt;
    return v;
}

std::optional<std::int64_t> PcErrorBin::binTaskID() const {
    if (!isValid_()) return std::nullopt;
    const std::int64_t v = bt_.load();
    if (v == kNone) return std::nullopt;
    return v;
}

void PcErrorBin::CheckOnPendingResolution_() const {
    if (!b_) return;
    if (b_->isInvalid()) {
        b_.reset();
        return;
    }
    if (b_->isPendingResolution() || b_->hasNoImpactByFrcLinkage()) return;
    if (isForeignBin()) {
        b_->_ForceCleanUp();
    } else {
        b_->CleanUp();
    }
    b_.reset();
}

std::shared_ptr<ErrLog> PcErrorBin::currentError() const {
    if (!isValid_()) return nullptr;
    std::lock_guard lk(*ma_);
    if (!isValid_()) return nullptr;
    CheckOnPendingResolution_();
    return b_;
}

void PcErrorBin::ClearCurError() {
    if (!isValid_()) return;
    std::lock_guard lk(*ma_);
    if (!isValid_()) return;
    CheckOnPendingResolution_();
}

std::shared_ptr<ErrLog> PcErrorBin::firstFatalError() const {
    if (!isValid_()) return nullptr;
    std::lock_guard lk(*ma_);
    if (!isValid_()) return nullptr;
    return f_;
}

EErrBinOpResult PcErrorBin::SetCurrentError(const std::shared_ptr<ErrLog>& errorEntry_, bool bForce_) {
    const std::optional<std::int64_t> ht = ownerTaskID();
    if (!ht) return EErrBinOpResult::eErrBinOpResultInvalidObject;
    if (!_IsRegistrableEE(ht, errorEntry_, bt_.load())) return EErrBinOpResult::eErrBinOpResultImplError;
    return SetChecked_(errorEntry_, bForce_);
}

// Decision and store run under the one mutex, so that no other filing comes between.
EErrBinOpResult PcErrorBin::SetChecked_(const std::shared_ptr<ErrLog>& errorEntry_, bool bForce_) {
    std::lock_guard lk(*ma_);
    if (!isValid_()) return EErrBinOpResult::eErrBinOpResultInvalidObject;
    CheckOnPendingResolution_();
    if (b_) {
        if (b_->uniqueID() == errorEntry_->uniqueID()) return EErrBinOpResult::eErrBinOpResultDuplicateInsertion;
        if (!bForce_) return EErrBinOpResult::eErrBinOpResultOverwriteError;
        b_->CleanUp();
        b_.reset();
    }
    b_ = errorEntry_;
    if (!f_ && errorEntry_->isFatalError()) f_ = CloneOf(errorEntry_);
    return EErrBinOpResult::eErrBinOpResultEntryAdded;
}

std::optional<std::string> PcErrorBin::_ToString() const {
    const std::optional<std::int64_t> ht = ownerTaskID();
    if (!ht) return std::nullopt;
    std::string res(CommonDefines::_STR_EMPTY);
    {
        std::lock_guard lk(*ma_);
        if (!isValid_()) return std::nullopt;
        CheckOnPendingResolution_();
        const std::int64_t bt = bt_.load();
        if (*ht != bt) res += FmtTxt(EFwTxtID::ePcErrorBin_ToString_01, *ht);
        res += FmtTxt(EFwTxtID::ePcErrorBin_ToString_02, bt);
        if (p_) res += EntryText(EFwTxtID::ePcErrorBin_ToString_03, p_);
        if (f_) res += EntryText(EFwTxtID::ePcErrorBin_ToString_04, f_);
        if (b_) res += EntryText(EFwTxtID::ePcErrorBin_ToString_05, b_);
    }
    res += Txt(EFwTxtID::ePcErrorBin_ToString_06);
    return res;
}

void PcErrorBin::_CleanUp() {
    if (!isValid_()) return;
    std::lock_guard lk(*ma_);
    if (!isValid_()) return;
    if (b_) {
        if (isForeignBin()) {
            b_->_ForceCleanUp();
        } else {
            b_->CleanUp();
        }
    }
    if (f_) f_->CleanUp();
    if (p_) p_->CleanUp();
    b_.reset();
    f_.reset();
    p_.reset();
    ht_.store(kNone);
    bt_.store(kNone);
}

// ---------------------------------------------------------------------------
// Foreign fatal-error bin table
// ---------------------------------------------------------------------------

PcFEBinTable::PcFEBinTable(std::optional<std::int64_t> ownerTID_, std::shared_ptr<Mutex> mtx) : ma_(std::move(mtx)) {
    if (!ownerTID_) {
        CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00511);
        return;
    }
    if (!this->ma_) {
        CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00512);
        return;
    }
    ht_.store(*ownerTID_);
}

std::optional<std::int64_t> PcFEBinTable::ownerTaskID() const {
    const std::int64_t v = ht_.load();
    if (v == kNone) return std::nullopt;
    return v;
}

std::size_t PcFEBinTable::feeBinTableSize() const {
    if (isInvalid_()) return 0;
    std::lock_guard lk(*ma_);
    return t_ ? t_->size() : 0;
}

EErrBinOpResult PcFEBinTable::AddForeginErrorEntry(const std::shared_ptr<ErrLog>& fee_, bool bForce_) {
    EErrBinOpResult res = EErrBinOpResult::eErrBinOpResultInvalidObject;
    const std::optional<std::int64_t> ht = ownerTaskID();
    std::vector<std::shared_ptr<PcErrorBin>> dropped;  // cleaned up after unlocking
    if (ht) {
        if (!PcErrorBin::_IsRegistrableEE(ht, fee_)) {
            res = EErrBinOpResult::eErrBinOpResultImplError;
        } else if (fee_->dtaskUID() == ht) {
            res = EErrBinOpResult::eErrBinOpResultImplError;
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00513);
        } else {
            const std::int64_t tid = *fee_->dtaskUID();
            std::lock_guard lk(*ma_);
            if (isInvalid_()) {
                res = EErrBinOpResult::eErrBinOpResultInvalidObject;
            } else {
                std::shared_ptr<PcErrorBin> bin;
                if (t_) {
                    for (auto it = t_->begin(); it != t_->end(); ++it) {
                        if (it->first != tid) continue;
                        if (it->second->currentError()) {
                            bin = it->second;
                        } else {
                            dropped.push_back(it->second);
                            t_->erase(it);
                        }
                        break;
                    }
                }
                if (bin) {
                    res = bin->SetChecked_(fee_, bForce_);
                } else {
                    auto nb = std::shared_ptr<PcErrorBin>(new PcErrorBin(PcErrorBin::Checked{}, *ht, tid, ma_, fee_));
                    if (!t_) t_.emplace();
                    t_->emplace_back(tid, std::move(nb));
                    res = EErrBinOpResult::eErrBinOpResultEntryAdded;
                }
            }
        }
    }
    for (auto& b : dropped) b->CleanUp();
    if (isErrBinOpResultFailed(res)) vlogapi::LogOEC(true, EFwErrorCode::VFE_00514);
    return res;
}

std::optional<std::vector<std::shared_ptr<ErrLog>>> PcFEBinTable::GetAllPending(bool bFatalErrorsOnly_) {
    if (isInvalid_()) return std::nullopt;
    std::vector<std::shared_ptr<ErrLog>> res;
    std::vector<std::shared_ptr<PcErrorBin>> dropped;  // cleaned up after unlocking
    {
        std::lock_guard lk(*ma_);
        if (isInvalid_() || !t_) return std::nullopt;
        auto& t = *t_;
        for (auto it = t.begin(); it != t.end();) {
            std::shared_ptr<ErrLog> ee = it->second->currentError();
            if (!ee) {
                dropped.push_back(it->second);
                it = t.erase(it);
                continue;
            }
            if (ee->isFatalError() || (!bFatalErrorsOnly_ && ee->hasNoImpactByFrcLinkage())) res.push_back(ee);
            ++it;
        }
    }
    for (auto& b : dropped) b->CleanUp();
    if (res.empty()) return std::nullopt;
    return res;
}

std::optional<std::string> PcFEBinTable::_ToString() const {
    const std::optional<std::int64_t> ht = ownerTaskID();
    if (!ht) return std::nullopt;
    return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_030, *ht, feeBinTableSize());
}

void PcFEBinTable::_CleanUp() {
    if (isInvalid_()) return;
    std::optional<std::vector<std::pair<std::int64_t, std::shared_ptr<PcErrorBin>>>> old;
    {
        std::lock_guard lk(*ma_);
        if (isInvalid_()) return;
        old = std::exchange(t_, std::nullopt);
        ht_.store(kNone);
    }
    if (old) {
        for (auto& [tid, bin] : *old) bin->CleanUp();
    }
}

}  // namespace trte
