/*
 * Carries the settings of a task configuration together with a callback-task instance and the
 * booked pair of task ID and index. The constructor, _AssignProfile and CloneProfile copy another
 * extension through AssignFrom_, which runs the base copy first and then takes over the instance
 * and the pair. In the constructor a failed copy ends in _CleanUp and a log entry, while the other
 * two report it by their result. Booking goes through Book_, with m_ guarding the pair.
 */
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"

#include <typeinfo>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

using XF = XTaskConfExt::ETaskPrfExtFlag;

XTaskConfExt::ETaskPrfExtFlag XTaskConfExt::AddTaskPrfFlag(ETaskPrfExtFlag tprfBM_, ETaskPrfExtFlag tprfBF_) {
    return EBitMask::AddEnumBitFlag(tprfBM_, tprfBF_);
}
XTaskConfExt::ETaskPrfExtFlag XTaskConfExt::RemoveTaskPrfFlag(ETaskPrfExtFlag tprfBM_, ETaskPrfExtFlag tprfBF_) {
    return EBitMask::RemoveEnumBitFlag(tprfBM_, tprfBF_);
}
bool XTaskConfExt::IsTaskPrfFlagSet(ETaskPrfExtFlag tprfBM_, ETaskPrfExtFlag tprfBF_) {
    return EBitMask::IsEnumBitFlagSet(tprfBM_, tprfBF_);
}

std::string compactName(XTaskConfExt::ETaskPrfExtFlag e_) {
    // The explicit template argument selects the generic function; a plain call would pick this
    // overload again and recurse.
    return compactName<XTaskConfExt::ETaskPrfExtFlag>(e_).substr(1);
}

XTaskConfExt::XTaskConfExt(std::shared_ptr<ITaskConfig> xtCfg_, bool bMainXT_,
                           std::shared_ptr<tavrinrte::api::IRCTask> rctInst_)
    : i_(rctInst_) {
    if (xtCfg_) {
        const ITaskConfig& src = *xtCfg_;
        const std::string cls = AbsFwProfile::ClassNameOf(typeid(src));
        if (!xtCfg_->isValid()) {
            _CleanUp();
            logapi::XLogErrorEC(EFwErrorCode::UE_00186, FmtTxt(EFwTxtID::eLogMsg_XTaskConfExt_TID_001, cls));
        } else if (const auto* ext = dynamic_cast<const XTaskConfExt*>(xtCfg_.get())) {
            // AssignFrom_ does not call _CheckFreezeState itself, so the check has to come first,
            // as in _AssignProfile.
            if (!(_CheckFreezeState() && AssignFrom_(*ext, bMainXT_))) {
                _CleanUp();
                logapi::XLogErrorEC(EFwErrorCode::UE_00235, FmtTxt(EFwTxtID::eLogMsg_XTaskConfExt_TID_002, cls));
            }
        } else if (!_AssignProfileWithMainTask(xtCfg_.get(), bMainXT_)) {
            _CleanUp();
            logapi::XLogErrorEC(EFwErrorCode::UE_00187, FmtTxt(EFwTxtID::eLogMsg_XTaskConfExt_TID_002, cls));
        }
    }
    if (!isValid()) return;
    if (bMainXT_ != isMainTask()) _SetMainXTask(bMainXT_);
    if (rctInst_) xbm_ = AddTaskPrfFlag(xbm_, XF::bfRcTask);
}

XTaskConfExt::~XTaskConfExt() = default;

bool XTaskConfExt::isRcTask() const { return isValid() && IsTaskPrfFlagSet(xbm_, XF::bfRcTask); }

std::optional<std::string> XTaskConfExt::ToString() const {
    if (!isValid()) return std::nullopt;
    std::string res = XTaskConfImpl::ToString().value_or(std::string());
    res += FmtTxt(EFwTxtID::eXTaskCfgBase_ToString_15, Txt(EFwTxtID::eXTaskConfExt_ToString_02),
                  isRcTask() ? "True" : "False");
    return res;
}

std::shared_ptr<ITaskConfig> XTaskConfExt::CloneProfile() const {
    auto res = std::make_shared<XTaskConfExt>();
    if (!res->AssignFrom_(*this, isMainTask() ? std::optional<bool>(true) : std::nullopt)) return nullptr;
    return res;
}

bool XTaskConfExt::_AssignProfile(const std::shared_ptr<ITaskConfig>& rhs_) {
    if (!_CheckFreezeState()) return false;
    // A null rhs_ gives a null cast result too, so it is refused like a foreign type.
    const auto* ext = dynamic_cast<const XTaskConfExt*>(rhs_.get());
    if (ext == nullptr) return false;
    return AssignFrom_(*ext, ext->isMainTask() ? std::optional<bool>(true) : std::nullopt);
}

bool XTaskConfExt::AssignFrom_(const XTaskConfExt& rhs_, std::optional<bool> bMainXT_) {
    if (!_AssignProfileWithMainTask(&rhs_, bMainXT_)) return false;
    i_ = rhs_.i_;
    // The source's lock is released before this one's is taken. Two extensions copying from each
    // other therefore cannot deadlock, and a self-copy does not lock one mutex twice.
    const Booking b = rhs_.BookedPair_();
    {
        HostLock lk(m_);
        idx_ = b.second;
        tid_ = b.first;
    }
    if (i_) xbm_ = AddTaskPrfFlag(xbm_, XF::bfRcTask);
    return true;
}

void XTaskConfExt::_CleanUp() {
    i_.reset();
    {
        // Other threads may read the pair meanwhile, hence the lock. A hold on the ID is not
        // released here; that stays with the caller of _BookHeldTaskID.
        HostLock lk(m_);
        idx_.reset();
        tid_.reset();
    }
    xbm_ = XF::bfNone;
    utm_.reset();
    XTaskConfImpl::_CleanUp();
}

void XTaskConfExt::_SetUTaskMirror(std::shared_ptr<UTaskMirror> utm) { utm_ = std::move(utm); }

XTaskConfExt::Booking XTaskConfExt::BookedPair_() const {
    HostLock lk(m_);
    return {tid_, idx_};
}

// Each getter locks for itself, so two calls can straddle a booking and give no ID but then an
// index.
std::optional<std::int64_t> XTaskConfExt::_bookedTaskID() const { return BookedPair_().first; }
std::optional<std::int64_t> XTaskConfExt::_bookedTaskIndex() const { return BookedPair_().second; }

void XTaskConfExt::_BookTaskID() { (void)Book_(false); }

std::optional<std::int64_t> XTaskConfExt::_BookHeldTaskID() { return Book_(true); }

std::optional<std::int64_t> XTaskConfExt::Book_(bool bHold_) {
    const auto holdBooked = [this, bHold_]() TRTE_REQUIRES(m_) {
        if (bHold_) TaskTools::HoldAppTaskID(*tid_);
        return bHold_ ? tid_ : std::nullopt;
    };
    {
        HostLock lk(m_);
        if (tid_) return holdBooked();
    }
    // Drawn outside the lock: the draw may report an exhausted range. Of two
    // threads booking at once, the first to store wins.
    const auto tuid = bHold_ ? TaskTools::GetNextHeldAppTaskID() : TaskTools::GetNextTaskID(true);
    // Nothing has been stored, so a later call draws again.
    if (!tuid) return std::nullopt;
    HostLock lk(m_);
    // Second test, since the lock was open during the draw. If threads A and B draw 7 and 8 and A
    // stores 7 first, B gives back its hold on 8, holds 7 instead, and both return 7.
    if (tid_) {
        if (bHold_) TaskTools::ReleaseAppTaskID(tuid->id);
        return holdBooked();
    }
    tid_ = tuid->id;
    idx_ = tuid->index;
    return bHold_ ? tid_ : std::nullopt;
}

}  // namespace trte
