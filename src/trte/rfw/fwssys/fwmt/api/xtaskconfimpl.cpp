/*
 * Keeps a task configuration as an optional flag mask and three optional values, and changes it
 * through setters that check the rules. A setter first asks _CheckFreezeState, then either stores
 * the value or logs a user error and drops the whole record with _CleanUp. Copying reads the
 * source into a Settings value and replays it with Apply through the same setters, so their side
 * effects make the order of calls matter. Freezing comes last in a copy, because a frozen record
 * refuses writes. XTaskConfImpl wraps one record and passes its calls on.
 */
#include "trte/rfw/fwssys/fwmt/api/xtaskconfimpl.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

using F = XTaskCfgBase::ETaskPrfFlag;

const char* BoolText(bool b_) { return b_ ? "True" : "False"; }

// Milliseconds of a time argument, or none with the host's type name of the value.
struct MilliSeconds {
    std::optional<std::int64_t> ms;
    const char* typeName;
};

MilliSeconds ToMilliSeconds(const Value& v_) {
    using VT = Value::value_t;
    switch (v_.type()) {
        case VT::boolean:
            return {v_.get<bool>() ? 1 : 0, "bool"};
        case VT::number_integer:
            return {v_.get<std::int64_t>(), "int"};
        case VT::number_unsigned: {
            const auto u = v_.get<std::uint64_t>();
            // A value above the signed 64-bit maximum counts as not convertible; the cast below
            // would otherwise turn it negative.
            if (!std::in_range<std::int64_t>(u)) return {std::nullopt, "int"};
            return {static_cast<std::int64_t>(u), "int"};
        }
        case VT::number_float: {
            // Seconds; truncated toward zero. 2^63 is exact as a double.
            const double ms = std::trunc(v_.get<double>() * 1000.0);
            constexpr double kLimit = 9223372036854775808.0;
            // Tested before the cast, which is undefined for a value out of range. The limits are
            // not symmetric: -2^63 fits the target type and passes, 2^63 does not. Not-a-number
            // needs the isfinite test, as both comparisons are false for it.
            if (!std::isfinite(ms) || ms < -kLimit || ms >= kLimit) return {std::nullopt, "float"};
            return {static_cast<std::int64_t>(ms), "float"};
        }
        case VT::string:
            return {std::nullopt, "str"};
        case VT::null:
            return {std::nullopt, "NoneType"};
        case VT::array:
            return {std::nullopt, "list"};
        case VT::object:
            return {std::nullopt, "dict"};
        case VT::binary:
            return {std::nullopt, "bytes"};
        default:
            return {std::nullopt, "object"};
    }
}

// Only logs. A caller whose rule was broken must call _CleanUp itself; the freeze check leaves the
// record as it is.
void LogUserError(EFwErrorCode errCode_, std::string msg_) { logapi::XLogErrorEC(errCode_, std::move(msg_)); }

// What a copy takes over, read from a record or from a task configuration.
struct Settings {
    // Both SettingsOf overloads fill this struct by position. With seven booleans in a row, a
    // changed order here still compiles but swaps settings, so keep all three in step.
    bool sync, priv, run, setup, teardown, xq, bxq;
    std::optional<std::string> alias;
    Value freq, mpt;
};

// No value becomes a null Value, which the time setters refuse as "NoneType", invalidating the
// target.
Value ValueOf(const std::optional<std::int64_t>& v_) { return v_ ? Value(*v_) : Value(); }

Settings SettingsOf(const XTaskCfgBase& r_) {
    return {r_._isSyncTask(),
            r_._isPrivilegedTask(),
            r_._isRunPhaseEnabled(),
            r_._isSetupPhaseEnabled(),
            r_._isTeardownPhaseEnabled(),
            r_._isExternalQueueEnabled(),
            r_._isExternalQueueBlocking(),
            r_._aliasName(),
            Value(r_._runPhaseFrequencyMS()),
            ValueOf(r_._runPhaseMaxProcessingTimeMS())};
}

Settings SettingsOf(const ITaskConfig& c_) {
    return {c_.isSyncTask(),
            c_.isPrivilegedTask(),
            c_.isRunPhaseEnabled(),
            c_.isSetupPhaseEnabled(),
            c_.isTeardownPhaseEnabled(),
            c_.isExternalQueueEnabled(),
            c_.isExternalQueueBlocking(),
            c_.aliasName(),
            ValueOf(c_.runPhaseFrequencyMS()),
            ValueOf(c_.runPhaseMaxProcessingTimeMS())};
}

// Through the target's own setters, in this order.
void Apply(XTaskCfgBase& lhs_, const Settings& s_) {
    // Must come before the frequency: on a record still at its default frequency this sets 0,
    // which the source's own value then replaces. A synchronous source with 250 ms thus passes
    // through 0 and ends at 250.
    lhs_._SetIsSyncTask(s_.sync);
    lhs_._SetIsPrivilegedTask(s_.priv);
    lhs_._SetIsRunPhaseEnabled(s_.run);
    lhs_._SetIsSetupPhaseEnabled(s_.setup);
    lhs_._SetIsTeardownPhaseEnabled(s_.teardown);
    // While messaging is disabled either queue setter would invalidate the target, so the queue
    // settings are left out of the copy.
    if (!fwsubsysshare::IsSubsysMsgDisabled()) {
        lhs_._SetIsExternalQueueEnabled(s_.xq);
        lhs_._SetIsExternalQueueBlocking(s_.bxq);
    }
    // No alias name stays no alias name.
    if (s_.alias) lhs_._SetAliasName(s_.alias);
    // After the blocking flag, since a blocking queue decides whether a frequency of 0 is taken.
    // Storing also clears the default mark, which _Clone puts back where needed.
    lhs_._SetRunPhaseFrequencyMS(s_.freq);
    lhs_._SetRunPhaseMaxProcessingTimeMS(s_.mpt);
}

}  // namespace

// ---------------------------------------------------------------------------
// Flags

XTaskCfgBase::ETaskPrfFlag XTaskCfgBase::AddTaskPrfFlag(ETaskPrfFlag tprfBM_, ETaskPrfFlag tprfBF_) {
    return EBitMask::AddEnumBitFlag(tprfBM_, tprfBF_);
}
XTaskCfgBase::ETaskPrfFlag XTaskCfgBase::RemoveTaskPrfFlag(ETaskPrfFlag tprfBM_, ETaskPrfFlag tprfBF_) {
    return EBitMask::RemoveEnumBitFlag(tprfBM_, tprfBF_);
}
bool XTaskCfgBase::IsTaskPrfFlagSet(ETaskPrfFlag tprfBM_, ETaskPrfFlag tprfBF_) {
    return EBitMask::IsEnumBitFlagSet(tprfBM_, tprfBF_);
}

// The explicit template argument selects the general compactName template; a plain call would pick
// this overload again and recurse without end.
std::string compactName(XTaskCfgBase::ETaskPrfFlag e_) { return compactName<XTaskCfgBase::ETaskPrfFlag>(e_).substr(1); }

// Without a mask each flag reads as off, which is how an invalid record answers false to the flag
// queries.
bool XTaskCfgBase::IsSet_(ETaskPrfFlag flag) const { return bm_ && IsTaskPrfFlagSet(*bm_, flag); }

// Does not look at the frozen flag, so callers have to check it first. Without a mask it does
// nothing, so a setter that goes on after a nested clean-up cannot make the record valid again.
void XTaskCfgBase::SetFlag_(ETaskPrfFlag flag, bool bOn_) {
    if (!bm_) return;
    bm_ = bOn_ ? AddTaskPrfFlag(*bm_, flag) : RemoveTaskPrfFlag(*bm_, flag);
}

// ---------------------------------------------------------------------------
// Record

XTaskCfgBase::XTaskCfgBase() : bm_(F::bfNone), mpt_(DEFAULT_CYCLIC_MPTS_MS_), f_(DEFAULT_CYCLIC_RPTS_MS_) {
    // The mask goes from 0 to 2 and then, with the run phase, to 18. The default mark lets
    // _SetIsSyncTask tell an untouched 100 ms from a chosen one.
    SetFlag_(F::bfDFreq, true);
    SetFlag_(F::bfRunPhase, true);
}

bool XTaskCfgBase::_isFrozen() const { return IsSet_(F::bfFrozen); }
bool XTaskCfgBase::_isMainTask() const { return IsSet_(F::bfMainXT); }
bool XTaskCfgBase::_isPrivilegedTask() const { return IsSet_(F::bfPrivileged); }
bool XTaskCfgBase::_isSyncTask() const { return IsSet_(F::bfSyncTask); }
bool XTaskCfgBase::_isRunPhaseEnabled() const { return IsSet_(F::bfRunPhase); }
bool XTaskCfgBase::_isSetupPhaseEnabled() const { return IsSet_(F::bfSetupPhase); }
bool XTaskCfgBase::_isTeardownPhaseEnabled() const { return IsSet_(F::bfTeardownPhase); }
bool XTaskCfgBase::_isExternalQueueEnabled() const { return IsSet_(F::bfExtQueue); }
bool XTaskCfgBase::_isExternalQueueBlocking() const { return IsSet_(F::bfBlockingExtQueue); }
// False on an invalid record too, so callers that negate it, such as isCyclicRunPhase, report such
// a record as cyclic.
bool XTaskCfgBase::_isSingleCycleRunPhase() const { return bm_ && f_ == 0; }
std::int64_t XTaskCfgBase::_runPhaseFrequencyMS() const { return bm_ ? f_.value_or(-1) : -1; }

bool XTaskCfgBase::_CheckFreezeState() const {
    // Validity is tested first, so that after a refused value the following writes stay silent
    // instead of logging one error each.
    if (!bm_) return false;
    if (!_isFrozen()) return true;
    LogUserError(EFwErrorCode::UE_00185, Txt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_009));
    return false;
}

// Has no freeze check, so it also invalidates a frozen record. Emptying the mask is what makes the
// record invalid; the other resets make the value getters answer none or -1.
void XTaskCfgBase::_CleanUp() {
    f_.reset();
    an_.reset();
    bm_.reset();
    mpt_.reset();
}

void XTaskCfgBase::_SetIsPrivilegedTask(bool bPrivileged_) {
    if (_CheckFreezeState()) SetFlag_(F::bfPrivileged, bPrivileged_);
}
void XTaskCfgBase::_SetIsRunPhaseEnabled(bool bEnableRun_) {
    if (_CheckFreezeState()) SetFlag_(F::bfRunPhase, bEnableRun_);
}
void XTaskCfgBase::_SetIsSetupPhaseEnabled(bool bEnableSetup_) {
    if (_CheckFreezeState()) SetFlag_(F::bfSetupPhase, bEnableSetup_);
}
void XTaskCfgBase::_SetIsTeardownPhaseEnabled(bool bEnableTeardown_) {
    if (_CheckFreezeState()) SetFlag_(F::bfTeardownPhase, bEnableTeardown_);
}
void XTaskCfgBase::_SetMainXTask(bool bMainXT_) {
    if (_CheckFreezeState()) SetFlag_(F::bfMainXT, bMainXT_);
}

void XTaskCfgBase::_SetIsSyncTask(bool bSyncTask_) {
    if (!_CheckFreezeState()) return;
    if (!bSyncTask_) {
        // Only the flag goes; a frequency of 0 that came from an earlier switch to synchronous
        // stays.
        SetFlag_(F::bfSyncTask, false);
        return;
    }
    if (_isExternalQueueBlocking()) {
        LogUserError(EFwErrorCode::UE_00179, Txt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_012));
        _CleanUp();
        return;
    }
    SetFlag_(F::bfSyncTask, true);
    // An untouched 100 ms becomes 0, a single cycle, while a frequency set by the caller is kept.
    // The mark is cleared because 0 is no longer the default.
    if (isDefaultRunFreq_()) {
        f_ = 0;
        SetFlag_(F::bfDFreq, false);
    }
}

void XTaskCfgBase::_SetAliasName(const std::optional<std::string>& aliasName_) {
    if (!_CheckFreezeState()) return;
    // An empty result means the name is accepted. A missing name gets a fault text of its own, so
    // the store below never dereferences an empty optional.
    const auto fault = aliasName_ ? TaskTools::AliasNameFault(*aliasName_) : EFwTxtID::eLogMsg_XTaskCfgBase_TID_014;
    if (!fault) {
        an_ = *aliasName_;
        return;
    }
    // The refusal, then the rule the name breaks.
    LogUserError(EFwErrorCode::UE_00267,
                 fmt::format("{} {}",
                             FmtTxt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_013,
                                    aliasName_ ? *aliasName_ : std::string("None")),
                             Txt(*fault)));
    _CleanUp();
}

bool XTaskCfgBase::RefusedForDisabledMessaging_() {
    if (!fwsubsysshare::WarnOnDisabledSubsysMsg(false, EFwTxtID::eMisc_Shared_Disabled_Subsys_Msg)) return false;
    _CleanUp();
    return true;
}

void XTaskCfgBase::_SetIsExternalQueueEnabled(bool bExternalQueue_) {
    // The freeze check has to come first: the messaging check cleans the record up, and a frozen
    // record must stay as it is.
    if (!_CheckFreezeState() || RefusedForDisabledMessaging_()) return;
    if (bExternalQueue_) {
        SetFlag_(F::bfExtQueue, true);
        return;
    }
    SetFlag_(F::bfExtQueue, false);
    // Blocking had switched the run phase off, so both are undone together: run off with a
    // blocking queue ends as run on without a queue. If the queue was not blocking, the run phase
    // keeps its setting.
    if (_isExternalQueueBlocking()) {
        _SetIsRunPhaseEnabled(true);
        _SetIsExternalQueueBlocking(false);
    }
}

void XTaskCfgBase::_SetIsExternalQueueBlocking(bool bBlockingExtQueue_) {
    if (!_CheckFreezeState() || RefusedForDisabledMessaging_()) return;
    if (!bBlockingExtQueue_) {
        SetFlag_(F::bfBlockingExtQueue, false);
        _SetIsRunPhaseEnabled(true);
        return;
    }
    // Counterpart of the test in _SetIsSyncTask; with both, the forbidden pair is refused
    // whichever setting is made first.
    if (_isSyncTask()) {
        LogUserError(EFwErrorCode::UE_00179, Txt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_012));
        _CleanUp();
        return;
    }
    SetFlag_(F::bfBlockingExtQueue, true);
    _SetIsRunPhaseEnabled(false);
    // The two queue setters call each other, but this cannot loop: enabling the queue returns
    // before its branch that touches blocking.
    if (!_isExternalQueueEnabled()) _SetIsExternalQueueEnabled(true);
    // A single-cycle frequency does not go with a blocking queue, so 0 goes back to 100 ms. The
    // default mark is not set again, so a later switch to synchronous keeps this 100.
    if (bm_ && f_ == 0) f_ = DEFAULT_CYCLIC_RPTS_MS_;
}

void XTaskCfgBase::_SetRunPhaseFrequencyMS(const Value& runPhaseFreqMS_) {
    if (!_CheckFreezeState()) return;
    const MilliSeconds v = ToMilliSeconds(runPhaseFreqMS_);
    if (!v.ms) {
        LogUserError(EFwErrorCode::UE_00181, FmtTxt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_006, v.typeName));
        _CleanUp();
        return;
    }
    // Judged after the conversion: 0.25 is stored as 250, and -0.0005 truncates to 0 and passes as
    // a single cycle, whereas -1 is refused.
    if (*v.ms < 0 || *v.ms > Timeout::TIMEOUT_MAX_MS) {
        LogUserError(EFwErrorCode::UE_00182, FmtTxt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_007, *v.ms));
        _CleanUp();
        return;
    }
    // Dropped, not refused: the record stays valid with its former frequency and default mark.
    if (*v.ms == 0 && _isExternalQueueBlocking()) return;
    f_ = *v.ms;
    // Cleared even when the value equals the default: an explicit 100 survives a later switch to
    // synchronous, an untouched 100 does not.
    SetFlag_(F::bfDFreq, false);
}

void XTaskCfgBase::_SetRunPhaseMaxProcessingTimeMS(const Value& runPhaseMPTMS_) {
    if (!_CheckFreezeState()) return;
    const MilliSeconds v = ToMilliSeconds(runPhaseMPTMS_);
    if (!v.ms) {
        LogUserError(EFwErrorCode::UE_00183, FmtTxt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_004, v.typeName));
        _CleanUp();
        return;
    }
    // Unlike the frequency, 0 is refused here, and so are false and a float below one millisecond
    // such as 0.0009, which truncates to 0. True gives 1 and passes.
    if (*v.ms < 1 || *v.ms > Timeout::TIMEOUT_MAX_MS) {
        LogUserError(EFwErrorCode::UE_00184, FmtTxt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_005, *v.ms));
        _CleanUp();
        return;
    }
    mpt_ = *v.ms;
}

XTaskCfgBase XTaskCfgBase::_Clone() const {
    XTaskCfgBase lhs;
    if (!lhs._CheckFreezeState() || !_isValid()) return lhs;
    Apply(lhs, SettingsOf(*this));
    // Apply stored the frequency through its setter, which cleared the default mark. It is
    // restored from the source, so that a clone of an untouched record still changes from 100 to 0
    // when made synchronous.
    if (lhs.isDefaultRunFreq_() != isDefaultRunFreq_()) lhs.SetFlag_(F::bfDFreq, isDefaultRunFreq_());
    // Last, since the setters would refuse a frozen target. Without the queue check, this freeze
    // logs no warning.
    if (_isFrozen() && !lhs._isFrozen()) lhs._Freeze(false);
    return lhs;
}

bool XTaskCfgBase::_AssignProfile(const ITaskConfig* rhs_, std::optional<bool> bMainXT_) {
    if (!_CheckFreezeState()) return false;
    if (rhs_ == nullptr || !rhs_->isValid()) return false;
    Apply(*this, SettingsOf(*rhs_));
    if (rhs_->runPhaseFrequencyMS() != _GetDefaultRunPhaseFreqMS()) SetFlag_(F::bfDFreq, false);
    if (bMainXT_ && *bMainXT_ != _isMainTask()) _SetMainXTask(*bMainXT_);
    if (rhs_->isFrozen() && !_isFrozen()) _Freeze(false);
    return true;
}

void XTaskCfgBase::_Freeze(bool bCheckMM_) {
    // A repeated call ends here, so the mismatch warning is not logged again.
    if (!bm_ || _isFrozen()) return;
    if (bCheckMM_) {
        const bool run = _isRunPhaseEnabled();
        const bool xq = _isExternalQueueEnabled();
        const bool bxq = _isExternalQueueBlocking();
        // With a run phase the queue must not block; without one it must be there and block.
        const bool mismatch = run ? bxq : !(xq && bxq);
        // Only warns; the record is frozen all the same. Switching off just the run phase of a new
        // record leads here: run is false and there is no queue to block on.
        if (mismatch) {
            logapi::XLogWarning(
                FmtTxt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_010, BoolText(run), BoolText(xq), BoolText(bxq)));
        }
    }
    SetFlag_(F::bfFrozen, true);
}

std::string XTaskCfgBase::_ToString() const {
    const std::string tmpl = Txt(EFwTxtID::eXTaskCfgBase_ToString_15);
    std::string res = Txt(EFwTxtID::eXTaskCfgBase_ToString_01);
    const auto line = [&](EFwTxtID label_, const std::string& value_) {
        // The line template is a text looked up at run time, so fmt::runtime is needed to bypass
        // the compile-time format check. The template receives the label first, then the value.
        res += fmt::format(fmt::runtime(tmpl), Txt(label_), value_);
    };
    const auto flag = [&](EFwTxtID label_, bool b_) { line(label_, BoolText(b_)); };
    line(EFwTxtID::eXTaskCfgBase_ToString_02, an_.value_or("None"));
    flag(EFwTxtID::eXTaskCfgBase_ToString_03, _isMainTask());
    flag(EFwTxtID::eXTaskCfgBase_ToString_11, _isSyncTask());
    flag(EFwTxtID::eXTaskCfgBase_ToString_05, _isPrivilegedTask());
    flag(EFwTxtID::eXTaskCfgBase_ToString_14, _isRunPhaseEnabled());
    flag(EFwTxtID::eXTaskCfgBase_ToString_06, _isSetupPhaseEnabled());
    flag(EFwTxtID::eXTaskCfgBase_ToString_07, _isTeardownPhaseEnabled());
    flag(EFwTxtID::eXTaskCfgBase_ToString_04, !_isSingleCycleRunPhase());
    if (!fwsubsysshare::IsSubsysMsgDisabled()) {
        flag(EFwTxtID::eXTaskCfgBase_ToString_08, _isInternalQueueEnabled());
        flag(EFwTxtID::eXTaskCfgBase_ToString_09, _isExternalQueueEnabled());
        flag(EFwTxtID::eXTaskCfgBase_ToString_10, _isExternalQueueBlocking());
    }
    line(EFwTxtID::eXTaskCfgBase_ToString_12, std::to_string(_runPhaseFrequencyMS()));
    line(EFwTxtID::eXTaskCfgBase_ToString_13, mpt_ ? std::to_string(*mpt_) : std::string("None"));
    return res;
}

// ---------------------------------------------------------------------------
// Task configuration

XTaskConfImpl::XTaskConfImpl() = default;
XTaskConfImpl::XTaskConfImpl(XTaskCfgBase rec_) : b_(std::move(rec_)) {}
XTaskConfImpl::~XTaskConfImpl() = default;

// Goes through the virtual ToString, so a derived class that answers none yields the empty text
// here.
std::string XTaskConfImpl::Str() const { return ToString().value_or(std::string()); }

std::shared_ptr<ITaskConfig> XTaskConfImpl::CloneProfile() const {
    // Uses new because the constructor taking a record is private and out of reach for
    // std::make_shared. The result is never null; an invalid source gives a configuration with the
    // defaults.
    return std::shared_ptr<XTaskConfImpl>(new XTaskConfImpl(b_._Clone()));
}

// The source is only borrowed for the call. An empty pointer arrives as null and gives false, and
// the main-task flag is left alone.
bool XTaskConfImpl::_AssignProfile(const std::shared_ptr<ITaskConfig>& rhs_) { return b_._AssignProfile(rhs_.get()); }

bool XTaskConfImpl::_AssignProfileWithMainTask(const ITaskConfig* rhs_, std::optional<bool> bMainXT_) {
    return b_._AssignProfile(rhs_, bMainXT_);
}

}  // namespace trte
