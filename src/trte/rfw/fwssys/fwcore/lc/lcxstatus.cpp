/*
 * Keeps the process-wide account of how the life cycle went: a history mask of phases and
 * failures, and at most one failure record, which is either a set-up failure or a run-time failure
 * count. CheckSetLcSetupFailure and _SetCurrentLcStatus mark the history first, then create or
 * update the record in one shared state. Readers copy what they need under the state's lock and
 * make text after it, while the error-free query reads mirrors without that lock. _PrintLcResult
 * turns the state into the result block, and a reset empties it for the next life cycle.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"

namespace trte {

// ---------------------------------------------------------------------------
// Execution-status flags

namespace lcxstatus {

namespace {
// Exclusive means the whole mask equals the flag. A mask of eSetupPassed plus eRuntimePhase
// answers true for eSetupPassed in the normal mode and false in the exclusive one.
bool Query_(ELcXStatus v_, ELcXStatus m_, bool bExclusively_) {
    return bExclusively_ ? v_ == m_ : EBitMask::IsEnumBitFlagSet(v_, m_);
}
}  // namespace

bool IsLcExecutionStateSet(ELcXStatus eLcESMask_, ELcXStatus eLcESFlag_) {
    return EBitMask::IsEnumBitFlagSet(eLcESMask_, eLcESFlag_);
}
ELcXStatus AddLcExecutionState(ELcXStatus eLcESMask_, ELcXStatus eLcESFlag_) {
    return EBitMask::AddEnumBitFlag(eLcESMask_, eLcESFlag_);
}
ELcXStatus RemoveLcExecutionState(ELcXStatus eLcESMask_, ELcXStatus eLcESFlag_) {
    return EBitMask::RemoveEnumBitFlag(eLcESMask_, eLcESFlag_);
}

// Compares the whole value in both modes, so the second argument changes nothing.
bool IsIdle(ELcXStatus v_, bool /*bExclusively_*/) { return v_ == ELcXStatus::eIdle; }
bool IsMxtAutoStartPhase(ELcXStatus v_, bool bEx_) { return Query_(v_, ELcXStatus::eMxtAutoStartPhase, bEx_); }
bool IsRuntimePhase(ELcXStatus v_, bool bEx_) { return Query_(v_, ELcXStatus::eRuntimePhase, bEx_); }
bool IsMxtPostStartPhase(ELcXStatus v_, bool bEx_) { return Query_(v_, ELcXStatus::eMxtPostStartPhase, bEx_); }
bool IsSetupPassed(ELcXStatus v_, bool bEx_) { return Query_(v_, ELcXStatus::eSetupPassed, bEx_); }
bool IsMxtStartPassed(ELcXStatus v_, bool bEx_) { return Query_(v_, ELcXStatus::eMxtStartPassed, bEx_); }
bool IsShutdownPassed(ELcXStatus v_, bool bEx_) { return Query_(v_, ELcXStatus::eShutdownPassed, bEx_); }
bool IsStopPassed(ELcXStatus v_, bool bEx_) { return Query_(v_, ELcXStatus::eStopPassed, bEx_); }
bool IsJoinPassed(ELcXStatus v_, bool bEx_) { return Query_(v_, ELcXStatus::eJoinPassed, bEx_); }
bool IsLcSetupFailure(ELcXStatus v_, bool bEx_) { return Query_(v_, ELcXStatus::eLcSetupFailure, bEx_); }
bool IsLcRuntimeFailure(ELcXStatus v_, bool bEx_) { return Query_(v_, ELcXStatus::eLcRuntimeFailure, bEx_); }

bool isFailureFree(ELcXStatus v_) { return !IsLcSetupFailure(v_) && !IsLcRuntimeFailure(v_); }
// Asks whether the value is exactly one failure flag, so it is not the opposite of isFailureFree:
// for eSetupPassed plus eLcSetupFailure both answer false. Change_ uses it to classify the single
// state it is given.
bool isFailureState(ELcXStatus v_) { return IsLcSetupFailure(v_, true) || IsLcRuntimeFailure(v_, true); }
bool isTransitionalMxtStartPhase(ELcXStatus v_) { return IsMxtAutoStartPhase(v_, true) || IsMxtPostStartPhase(v_, true); }

}  // namespace lcxstatus

// ---------------------------------------------------------------------------
// Execution-status history

LcXStatusHistory::LcXStatusHistory(CtorKey key_, std::optional<std::int64_t> ppass_)
    : ProtAbsSlotsObject(key_, ppass_) {
    HostLock lk(l_);
    Store_(ELcXStatus::ePreConfigPhase);
}

// Callers hold l_. Each change of m_ goes through here, so that bFree_ never stays behind the
// mask. An empty mask counts as failure free, and the change is counted only after both values are
// stored.
void LcXStatusHistory::Store_(std::optional<ELcXStatus> m_new_) {
    m_ = m_new_;
    bFree_.store(!m_ || lcxstatus::isFailureFree(*m_), std::memory_order_release);
    taskchanges::CountSendFacts();
}

bool LcXStatusHistory::isValid() const {
    HostLock lk(l_);
    return m_.has_value();
}

// Takes no lock: the caller holds l_. An empty mask has no flag set.
bool LcXStatusHistory::Set_(ELcXStatus f_) const { return m_ && lcxstatus::IsLcExecutionStateSet(*m_, f_); }

// Reads the mirror without l_, so the error-free query needs no lock. After the clean-up it
// answers true even if a failure had been set before.
bool LcXStatusHistory::isFailureFree() const { return bFree_.load(std::memory_order_acquire); }
bool LcXStatusHistory::hasReachedRuntimePhase() const {
    HostLock lk(l_);
    return m_ && lcxstatus::IsRuntimePhase(*m_);
}
bool LcXStatusHistory::hasPassedSetupPhase() const {
    HostLock lk(l_);
    return Set_(ELcXStatus::eSetupPassed);
}
bool LcXStatusHistory::hasPassedMxtStartPhase() const {
    HostLock lk(l_);
    return Set_(ELcXStatus::eMxtStartPassed);
}
bool LcXStatusHistory::hasLcSetupFailure() const {
    HostLock lk(l_);
    return m_ && !lcxstatus::isFailureFree(*m_) && Set_(ELcXStatus::eLcSetupFailure);
}
bool LcXStatusHistory::hasLcRuntimeFailure() const {
    HostLock lk(l_);
    return m_ && !lcxstatus::isFailureFree(*m_) && Set_(ELcXStatus::eLcRuntimeFailure);
}
bool LcXStatusHistory::hasPassedConfigPhase() const {
    return _HasPassedTransitionalExecutionState(ELcXStatus::eConfigPhase);
}
bool LcXStatusHistory::hasPassedBoostPhase() const {
    return _HasPassedTransitionalExecutionState(ELcXStatus::eFullBoostPhase);
}
bool LcXStatusHistory::hasPassedCustomSetupPhase() const {
    return _HasPassedTransitionalExecutionState(ELcXStatus::eCustomSetupPhase);
}
// All four flags are needed: a history with set-up, stop and join passed but without
// eShutdownPassed answers false.
bool LcXStatusHistory::hasPassedTeardownPhase() const {
    HostLock lk(l_);
    return Set_(ELcXStatus::eSetupPassed) && Set_(ELcXStatus::eStopPassed) && Set_(ELcXStatus::eShutdownPassed) &&
           Set_(ELcXStatus::eJoinPassed);
}
bool LcXStatusHistory::IsLcExecutionStateSet(ELcXStatus eExecState_) const {
    HostLock lk(l_);
    return Set_(eExecState_);
}

void LcXStatusHistory::_AddExecutionState(ELcXStatus eExecState_, const LcXStatusDriver* lcExecStateDriver_) {
    Change_(eExecState_, lcExecStateDriver_, true);
}
void LcXStatusHistory::_RemoveExecutionState(ELcXStatus eExecState_, const LcXStatusDriver* lcExecStateDriver_) {
    Change_(eExecState_, lcExecStateDriver_, false);
}

// Shared path of adding and removing. A state other than a lone failure flag needs a driver;
// without one the call is reported and the mask stays. Failure flags pass without a driver, which
// is how LcFailure sets them.
void LcXStatusHistory::Change_(ELcXStatus eExecState_, const LcXStatusDriver* drv_, bool bAdd_) {
    if (!isValid()) return;
    if (!lcxstatus::isFailureState(eExecState_) && drv_ == nullptr) {
        vlogapi::LogOEC(true, bAdd_ ? EFwErrorCode::VFE_00325 : EFwErrorCode::VFE_00326);
        return;
    }
    HostLock lk(l_);
    // The mask is checked again because a clean-up may have emptied it since isValid let go of the
    // lock. Adding a flag that is set, or removing one that is not, ends here without a store or a
    // count.
    if (!m_ || Set_(eExecState_) == bAdd_) return;
    Store_(bAdd_ ? lcxstatus::AddLcExecutionState(*m_, eExecState_)
                 : lcxstatus::RemoveLcExecutionState(*m_, eExecState_));
}

// Needs l_ held. The runtime phase counts as passed once its flag is set, and the two main-task
// start phases once eMxtStartPassed is set. For the remaining states eSetupPassed settles it;
// before that the latest phase decides.
bool LcXStatusHistory::Transitional_(ELcXStatus eExecState_) const {
    if (!m_) return false;
    if (eExecState_ == ELcXStatus::eRuntimePhase) return lcxstatus::IsRuntimePhase(*m_);
    if (lcxstatus::isTransitionalMxtStartPhase(eExecState_)) return Set_(ELcXStatus::eMxtStartPassed);
    if (Set_(ELcXStatus::eSetupPassed)) return true;
    const std::uint32_t bits = static_cast<std::uint32_t>(*m_) & kSSATSM;
    if (bits == 0) return false;
    // Only the highest bit kept by kSSATSM counts. If its position is 3, latest is 8: a state
    // worth 4 has been passed, while the state worth 8 is still the current one and gives false.
    const std::uint32_t latest = std::uint32_t{1} << leftMostBitPosition(static_cast<ELcXStatus>(bits));
    return latest > static_cast<std::uint32_t>(eExecState_);
}

bool LcXStatusHistory::_HasPassedTransitionalExecutionState(ELcXStatus eExecState_) const {
    if (!isValid()) return false;
    const auto v = static_cast<std::uint32_t>(eExecState_);
    // Both ends are excluded: ePreConfigPhase itself and eJoinPhase or anything above it are
    // reported and answered with false. An emptied history returns earlier, without a report.
    if (!(static_cast<std::uint32_t>(ELcXStatus::ePreConfigPhase) < v &&
          v < static_cast<std::uint32_t>(ELcXStatus::eJoinPhase))) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00327);
        return false;
    }
    HostLock lk(l_);
    return Transitional_(eExecState_);
}

std::optional<std::string> LcXStatusHistory::_ToString() const { return std::string(CommonDefines::_STR_EMPTY); }

// Leaves the history invalid: the flag queries answer false, later adds and removes are ignored,
// and isFailureFree answers true.
void LcXStatusHistory::_CleanUpByOwnerRequest() {
    HostLock lk(l_);
    Store_(std::nullopt);
}

// ---------------------------------------------------------------------------
// Set-up failure

namespace {

// An empty string is blank too, as the search then finds no character.
bool IsBlank_(const std::string& s_) {
    return s_.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

// The normalised code and message with the codes to report, in report order.
struct Normalised_ {
    LcSetupFailure::Code c;
    std::string m;
    std::vector<EFwErrorCode> reports;
};

// Only collects the reports, so it can run under the state's lock. It starts from FE_LCSF_999 and
// a dash and replaces each one only by a usable value.
Normalised_ Normalise_(const LcSFCodeArg& errCode_, const std::optional<std::string>& errMsg_) {
    Normalised_ r{EFwErrorCode::FE_LCSF_999, std::string(CommonDefines::_CHAR_SIGN_DASH), {}};
    std::optional<std::int64_t> sv;
    if (errCode_) {
        if (const auto* m = std::get_if<EFwErrorCode>(&*errCode_)) {
            sv = toSInt(*m);
        } else {
            sv = std::get<std::int64_t>(*errCode_);
        }
    }
    // A code that fails the validity check or is anonymous keeps the default FE_LCSF_999, and the
    // same code is reported.
    if (!LogErrorCode::_IsValidFwErrorCode(sv) || LogErrorCode::_IsAnonymousErrorCode(sv)) {
        r.reports.push_back(EFwErrorCode::FE_LCSF_999);
    } else {
        // Stored as a number even when an enum member was passed, so CodeText later shows digits
        // for it. The default stays a member and is shown by its name.
        r.c = *sv;
    }
    // A missing message keeps the dash silently, while a blank one keeps it and adds VFE_00329.
    if (errMsg_) {
        if (IsBlank_(*errMsg_)) {
            r.reports.push_back(EFwErrorCode::VFE_00329);
        } else {
            r.m = *errMsg_;
        }
    }
    return r;
}

}  // namespace

LcSetupFailure::LcSetupFailure(const LcSFCodeArg& errCode_, const std::optional<std::string>& errMsg_) {
    _Update(errCode_, errMsg_);
}

std::optional<std::int64_t> LcSetupFailure::errorCodeValue() const {
    if (!c_) return std::nullopt;
    if (const auto* m = std::get_if<EFwErrorCode>(&*c_)) return toSInt(*m);
    return std::get<std::int64_t>(*c_);
}

// A member without a known name gives an empty text, a missing code the word None.
std::string LcSetupFailure::CodeText(const LcSFCodeArg& code_) {
    if (!code_) return "None";
    if (const auto* m = std::get_if<EFwErrorCode>(&*code_)) {
        return std::string(fwenum::Name(*m).value_or(std::string_view()));
    }
    return fmt::format("{}", std::get<std::int64_t>(*code_));
}

std::optional<std::string> LcSetupFailure::ToString() const {
    if (!c_) return std::nullopt;
    return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_003, "LcSetupFailure", CodeText(c_)) +
           FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_016, m_.value_or(std::string()));
}

// Logs the reports at once, unlike Set_, so CheckSetLcSetupFailure does not use it under the
// state's lock.
void LcSetupFailure::_Update(const LcSFCodeArg& errCode_, const std::optional<std::string>& errMsg_) {
    auto n = Normalise_(errCode_, errMsg_);
    for (auto ec : n.reports) vlogapi::LogOEC(true, ec);
    c_ = n.c;
    m_ = std::move(n.m);
}

// Stores the values as given, with no check and no report. Callers pass a code and message already
// normalised, or the stored code with a new reason.
void LcSetupFailure::Set_(Code code_, std::string msg_) {
    c_ = code_;
    m_ = std::move(msg_);
}

void LcSetupFailure::_ClearLcFailure() {
    c_.reset();
    m_.reset();
}

LcFailureIFImpl::LcFailureIFImpl(std::string lcf_, std::optional<std::string> msg_, std::optional<std::int64_t> ec_)
    : c_(ec_), f_(std::move(lcf_)), m_(std::move(msg_)) {}

// ---------------------------------------------------------------------------
// Process-wide failure record

namespace {

// One fatal report: with a text, through XLogFatalEC then LogOEC; else LogOEC.
struct Report_ {
    EFwErrorCode code;
    std::function<std::string()> txt;
};
using Reports_ = std::vector<Report_>;

// Called after the state's lock is released, with the reports gathered under it. Each text is a
// function, so it is made only here.
void Emit_(const Reports_& r_) {
    for (const auto& r : r_) {
        if (r.txt) vlogapi::XLogFatalEC(r.code, r.txt());
        vlogapi::LogOEC(true, r.code);
    }
}

// The registered record: a set-up failure, or a run-time failure count.
struct Inst_ {
    std::optional<LcSetupFailure> sf;
    std::int64_t nrf = 0;
};

// Lock order: m, then the history's own lock, which is taken inside calls made under m. The
// history's methods do not take m.
struct State_ {
    HostMutex m;
    std::shared_ptr<Inst_> inst TRTE_GUARDED_BY(m);
    std::shared_ptr<LcXStatusHistory> hist TRTE_GUARDED_BY(m);
    // The view and the status text are replaced together by each push and do not depend on inst:
    // _ClearInstance leaves both in place.
    std::shared_ptr<LcFailureView> frc TRTE_GUARDED_BY(m);
    std::optional<LcStatusText> status TRTE_GUARDED_BY(m);
    std::atomic<bool> bFWLLSM{false};    // silent framework log level
    std::atomic<bool> bPrinted{false};   // result printed in this life cycle
    // Mirrors of hist and of whether inst is set, stored under m with each
    // change, for the error-free query's read without m.
    SharedSlot<LcXStatusHistory> histPub;
    std::atomic<bool> bInst{false};
};

// Must follow each setting or dropping of inst within the same hold of m. Otherwise the query
// without the lock would answer from a record that is gone, or miss a new one, while no history is
// set.
void MirrorInst_(State_& s_) TRTE_REQUIRES(s_.m) { s_.bInst.store(s_.inst != nullptr, std::memory_order_release); }

State_& St_() {
    // Never deleted, so code that still runs during static destruction finds the state intact.
    static State_& s = *new State_;  // lives to the end of the process
    return s;
}

LcStatusText StatusText_(const std::optional<LcStatusText>& s_) { return s_.value_or(LcStatusText("None")); }

// Creates and registers the record from a set-up failure or a count.
void Construct_(State_& s_, std::variant<LcSetupFailure, std::int64_t> lcFailure_, bool bIgnoreHist_, Reports_& r_)
    TRTE_REQUIRES(s_.m) {
    // A record is never overwritten here: a second one is reported and the first stays. Changes to
    // an existing record are made by the callers.
    if (s_.inst) {
        r_.push_back({EFwErrorCode::VFE_00332, [] { return Txt(EFwTxtID::eLogMsg_LcXStatusHistory_TID_001); }});
        return;
    }
    // A record without a history needs bIgnoreHist_. Both callers pass it as true exactly when no
    // history is set, as for a failure ahead of the life cycle.
    if (!s_.hist && !bIgnoreHist_) {
        r_.push_back({EFwErrorCode::VFE_00333, [] { return Txt(EFwTxtID::eLogMsg_LcXStatusHistory_TID_002); }});
        return;
    }
    auto inst = std::make_shared<Inst_>();
    if (auto* sf = std::get_if<LcSetupFailure>(&lcFailure_)) {
        if (!sf->isValid()) {
            r_.push_back({EFwErrorCode::VFE_00334,
                          [] { return FmtTxt(EFwTxtID::eLogMsg_LcXStatusHistory_TID_003, "LcSetupFailure"); }});
            return;
        }
        inst->sf = std::move(*sf);
    } else if (const auto n = std::get<std::int64_t>(lcFailure_); n > 0) {
        inst->nrf = n;
    } else {
        r_.push_back({EFwErrorCode::VFE_00335,
                      [n] { return FmtTxt(EFwTxtID::eLogMsg_LcXStatusHistory_TID_004, n); }});
        return;
    }
    // Registered only once it is filled, so each refusal above leaves the state as it was.
    s_.inst = std::move(inst);
    MirrorInst_(s_);
}

// The history has the last word when there is one. Dropping the record alone therefore does not
// make the process error free while the history keeps a failure flag.
bool IsErrorFree_(const State_& s_) TRTE_REQUIRES(s_.m) { return s_.hist ? s_.hist->isFailureFree() : !s_.inst; }

// Copied under the lock, its text made after it.
LcStatusText InstText_(const State_& s_) TRTE_REQUIRES(s_.m) {
    if (!s_.inst) return LcStatusText(std::string(CommonDefines::_STR_EMPTY));
    if (s_.inst->sf) return LcStatusText(s_.inst->sf->ToString().value_or(std::string()));
    // A run-time failure has no text of its own, only a count, so the pushed status stands for it.
    return StatusText_(s_.status);
}

}  // namespace

bool LcFailure::IsLcErrorFree() {
    // As IsErrorFree_ answers, without the lock. A history once set is only
    // replaced by another (the test reset aside): one read is its answer at
    // that instant, and with none read before and after the mark of the
    // record, the mark answers.
    auto& s = St_();
    if (const auto h = s.histPub.GetCached()) return h->isFailureFree();
    const bool bInst = s.bInst.load(std::memory_order_acquire);
    // A history may have been published between the first read and the mark; its answer then
    // counts before the mark.
    if (const auto h = s.histPub.GetCached()) return h->isFailureFree();
    return !bInst;
}

// Not the negation of IsLcErrorFree: with a record but no history both answer false, because this
// one needs a history that holds a failure.
bool LcFailure::IsLcNotErrorFree() {
    auto& s = St_();
    HostLock lk(s.m);
    return s.hist && !s.hist->isFailureFree();
}

bool LcFailure::IsConfigPhasePassed() {
    // The shared pointer keeps the history alive after the state's lock is released, even if a
    // reset takes it out meanwhile.
    const auto h = _GetLcXStatusHistory();
    return h && h->hasPassedConfigPhase();
}

bool LcFailure::IsSetupPhasePassed() {
    const auto h = _GetLcXStatusHistory();
    return h && h->hasPassedSetupPhase();
}

std::string LcFailure::AsStr() {
    auto& s = St_();
    std::optional<LcStatusText> text;
    {
        HostLock lk(s.m);
        text = InstText_(s);
    }
    return text->Resolved();  // made and symbolised outside the lock
}

// Fills in a reason afterwards and keeps the code. Without a set-up failure record, or with a
// blank reason, nothing happens.
void LcFailure::_GiveSetupFailureReason(const std::string& reason_) {
    if (IsBlank_(reason_)) return;
    const std::string dflt = Txt(EFwTxtID::eLogMsg_LcFailure_TID_001);
    auto& s = St_();
    HostLock lk(s.m);
    if (!s.inst || !s.inst->sf || !s.inst->sf->isValid()) return;
    LcSetupFailure& sf = *s.inst->sf;
    // Only a missing message or the default text gives way. A specific reason stored earlier
    // stays, so the first one given wins.
    if (sf.errorMessage() && *sf.errorMessage() != dflt) return;
    sf.Set_(*sf.c_, reason_);
}

// With no record it creates one. An existing set-up failure is kept silently unless bForce_ is
// set, and a run-time record is never replaced: the new failure is only reported, with VFE_00337.
void LcFailure::CheckSetLcSetupFailure(const LcSFCodeArg& errCode_, const LcSFMsgArg& errMsg_, bool bForce_) {
    std::string msg;
    if (!errMsg_) {
        msg = Txt(EFwTxtID::eLogMsg_LcFailure_TID_001);
    } else if (const auto* id = std::get_if<EFwTxtID>(&*errMsg_)) {
        msg = Txt(*id);
    } else {
        msg = std::get<std::string>(*errMsg_);
    }
    // The message a forced update stores: none stays none (normalised to "-").
    const std::optional<std::string> forcedMsg =
        errMsg_ ? std::optional<std::string>(msg) : std::optional<std::string>();

    Reports_ reports;
    auto& s = St_();
    {
        HostLock lk(s.m);
        if (s.inst) {
            if (!s.inst->sf) {
                std::string ftxt = msg;
                if (errCode_) ftxt = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_009, LcSetupFailure::CodeText(errCode_), msg);
                reports.push_back({EFwErrorCode::VFE_00337,
                                   [ftxt] { return FmtTxt(EFwTxtID::eLogMsg_LcFailure_TID_003, ftxt); }});
            } else if (bForce_) {
                // A forced update without a message stores a dash, while a first record without
                // one gets the default text, which _GiveSetupFailureReason can still replace.
                auto n = Normalise_(errCode_, forcedMsg);
                for (auto ec : n.reports) reports.push_back({ec, {}});
                s.inst->sf->Set_(n.c, std::move(n.m));
            }
        } else {
            if (s.hist) {
                // A set-up failure after the set-up has passed is reported, yet still recorded
                // below. bForce_ only silences the report.
                if (s.hist->IsLcExecutionStateSet(ELcXStatus::eSetupPassed) && !bForce_) {
                    reports.push_back({EFwErrorCode::VFE_00338, {}});
                }
                // Marked before the record exists, because the error-free query goes by the
                // history. No driver is needed for a failure flag.
                s.hist->_AddExecutionState(ELcXStatus::eLcSetupFailure);
            }
            auto n = Normalise_(errCode_, msg);
            for (auto ec : n.reports) reports.push_back({ec, {}});
            LcSetupFailure sf;
            sf.Set_(n.c, std::move(n.m));
            Construct_(s, std::move(sf), !s.hist, reports);
            if (!s.inst || !s.inst->sf) {
                reports.push_back({EFwErrorCode::VFE_00339, [] { return Txt(EFwTxtID::eLogMsg_LcFailure_TID_005); }});
            }
        }
    }
    Emit_(reports);
}

std::shared_ptr<tavrinrte::api::ILcFailure> LcFailure::_GetLcFailure() {
    auto& s = St_();
    std::optional<std::string> msg;
    std::optional<std::int64_t> code;
    std::optional<std::string> sfText;
    std::optional<LcStatusText> status;
    {
        HostLock lk(s.m);
        // Null means no record, even if a status text or a view was pushed.
        if (!s.inst) return nullptr;
        if (s.inst->sf) {
            msg = s.inst->sf->errorMessage();
            code = s.inst->sf->errorCodeValue();
            // For a set-up failure the message and code come from the record itself; the pushed
            // view is used only for a run-time failure.
            sfText = InstText_(s).Text();
        } else if (s.frc) {
            msg = s.frc->errorMessage();
            code = s.frc->errorCode();
        }
        status = s.status;
    }
    // Made and symbolised outside the lock. A set-up failure names itself
    // first, ahead of a status text pushed before it (none for a start
    // refused before its life cycle).
    std::string text = StatusText_(status).Resolved();
    // With set-up text A and status B the result is A, a line feed, then B; without a status just
    // A. A run-time failure gives the status, or None when nothing was pushed.
    if (sfText) text = *sfText + (status ? std::string(CommonDefines::_CHAR_SIGN_LF) + text : std::string());
    return std::make_shared<LcFailureIFImpl>(std::move(text), std::move(msg), code);
}

void LcFailure::_PrintLcResult(bool bForcePrint_) {
    auto& s = St_();
    if (s.bPrinted.load() && !bForcePrint_) return;
    bool bNoRec = false;
    bool bErrFree = false;
    bool bSetupFailure = false;
    std::optional<LcStatusText> rec;
    std::optional<LcStatusText> pushed;
    {
        HostLock lk(s.m);
        bNoRec = !s.inst;
        bSetupFailure = s.inst && s.inst->sf;
        bErrFree = IsErrorFree_(s);
        rec = InstText_(s);
        pushed = s.status;
    }
    // Made and symbolised outside the lock, before the lines are split.
    const std::string recText = rec->Resolved();
    std::optional<std::string> status;
    if (pushed) status = pushed->Resolved();
    // No record and error free should agree. When the history and the record differ, this is
    // reported with both values and the record decides the result that is printed.
    if (bNoRec != bErrFree) {
        auto b2s = [](bool b_) { return b_ ? "True" : "False"; };
        vlogapi::XLogFatalEC(EFwErrorCode::VFE_00976,
                             FmtTxt(EFwTxtID::eLogMsg_LcFailure_TID_015, b2s(bNoRec), b2s(bErrFree)));
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00976);
        bErrFree = bNoRec;
    }
    // A silent log level hides a success only; failures are still printed. Returning before the
    // mark is set leaves a later call free to print.
    if (bErrFree && s.bFWLLSM.load() && !bForcePrint_) return;
    // The check at the top is only a shortcut. The exchange decides between threads that arrive
    // together: the first one prints, the others leave unless forced.
    if (s.bPrinted.exchange(true) && !bForcePrint_) return;

    const EColorCode color = bErrFree ? EColorCode::GREEN : EColorCode::RED;
    const ELRType lrType = bErrFree ? ELRType::LR_FREE : ELRType::LR_FTL;
    const std::string result = Txt(bErrFree ? EFwTxtID::eMisc_LcResultSuccess : EFwTxtID::eMisc_LcResultFailed);
    std::string body = FmtTxt(EFwTxtID::eLogMsg_LcFailure_TID_016, result);
    const std::string lf(CommonDefines::_CHAR_SIGN_LF);
    const std::string sep = lf + std::string(CommonDefines::_DASH_LINE_SHORT) + " ";
    // A run-time record's text is the status itself, so it is left out here when the status
    // follows, or it would appear twice.
    if (bSetupFailure || (!status && !bNoRec)) body += sep + std::string(CommonDefines::_CHAR_SIGN_TAB) + recText;
    if (status) {
        const std::string txt = lf + std::string(CommonDefines::_CHAR_SIGN_TAB) + *status;
        std::size_t pos = 0;
        bool bFirst = true;
        // The text begins with a line feed, so the first piece is empty and takes no separator. A
        // status of two lines, a and b, gives an empty piece, then a tab with a, then b, the last
        // two each behind a separator.
        while (true) {
            const auto nl = txt.find('\n', pos);
            if (!bFirst) body += sep;
            bFirst = false;
            body += txt.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
    }
    const std::string block =
        FmtTxt(EFwTxtID::eLogMsg_LcFailure_TID_017, CommonDefines::_DASH_LINE_LONG, body,
               CommonDefines::_DASH_LINE_SHORT, CommonDefines::_DASH_LINE_LONG);
    vlogapi::PutLR(block, color, lrType);
}

// Drops the record only. The history, the view, the status text and the printed mark stay until a
// reset.
void LcFailure::_ClearInstance() {
    auto& s = St_();
    HostLock lk(s.m);
    if (!s.inst) return;
    if (s.inst->sf) s.inst->sf->_ClearLcFailure();
    s.inst.reset();
    MirrorInst_(s);
}

std::shared_ptr<LcFailureView> LcFailure::_GetCurrentLcFRC() {
    auto& s = St_();
    HostLock lk(s.m);
    return s.frc;
}

std::optional<std::string> LcFailure::_GetCurrentLcStatus() {
    auto& s = St_();
    std::optional<LcStatusText> status;
    {
        HostLock lk(s.m);
        status = s.status;
    }
    if (!status) return std::nullopt;
    return status->Resolved();  // made and symbolised outside the lock
}

void LcFailure::_SetCurrentLcStatus(const std::optional<std::string>& curLcStatus_,
                                    const std::shared_ptr<LcFailureView>& lcFRC_, std::int64_t numFRC_,
                                    deferredstacks::Marks stacks_) {
    // The stack marks travel with the text; without a text they are dropped.
    std::optional<LcStatusText> t;
    if (curLcStatus_) t.emplace(*curLcStatus_, std::move(stacks_));
    _SetCurrentLcStatus(std::move(t), lcFRC_, numFRC_);
}

void LcFailure::_SetCurrentLcStatus(std::optional<LcStatusText> curLcStatus_,
                                    const std::shared_ptr<LcFailureView>& lcFRC_, std::int64_t numFRC_) {
    Reports_ reports;
    std::shared_ptr<LcFailureView> old;
    std::optional<LcStatusText> oldStatus;  // let go after the lock
    auto& s = St_();
    {
        HostLock lk(s.m);
        // Replaced on each push, even by null. The old values are held in locals so that their
        // destructors do not run under the lock.
        old = std::exchange(s.frc, lcFRC_);
        oldStatus = std::exchange(s.status, std::move(curLcStatus_));
        // Without a view the record and the history stay as they are, whatever numFRC_ says.
        if (lcFRC_) {
            if (s.inst) {
                // A set-up failure outranks run-time failures: the count is ignored and reported,
                // though the view and status above were already exchanged.
                if (s.inst->sf) {
                    reports.push_back(
                        {EFwErrorCode::VFE_00977, [] { return Txt(EFwTxtID::eLogMsg_LcFailure_TID_007); }});
                } else if (numFRC_ < 1) {
                    s.inst.reset();
                    MirrorInst_(s);
                } else {
                    s.inst->nrf = numFRC_;
                }
            } else {
                if (s.hist) s.hist->_AddExecutionState(ELcXStatus::eLcRuntimeFailure);
                Construct_(s, numFRC_, !s.hist, reports);
                // With numFRC_ 0 and no record, Construct_ refuses with VFE_00335 and this adds
                // VFE_00978.
                if (!s.inst || s.inst->nrf < 1) {
                    reports.push_back(
                        {EFwErrorCode::VFE_00978, [] { return Txt(EFwTxtID::eLogMsg_LcFailure_TID_010); }});
                }
            }
        }
    }
    old.reset();
    Emit_(reports);
}

std::shared_ptr<LcXStatusHistory> LcFailure::_GetLcXStatusHistory() {
    auto& s = St_();
    HostLock lk(s.m);
    return s.hist;
}

void LcFailure::_SetLcXStatusHistory(const std::shared_ptr<LcXStatusHistory>& eExecStateHistory_) {
    // Null is ignored, so only a reset can take the history away.
    if (!eExecStateHistory_) return;
    std::shared_ptr<LcXStatusHistory> old;
    auto& s = St_();
    {
        HostLock lk(s.m);
        old = std::exchange(s.hist, eExecStateHistory_);
        // old holds the one replaced to after the lock.
        (void)s.histPub.Set(s.hist);
    }
    taskchanges::CountSendFacts();
}

void LcFailure::_DepInjection(EDepInjCmd dinjCmd_, bool bSM_) {
    // Other commands leave the level as it was.
    if (dinjCmd_.isInject()) St_().bFWLLSM.store(bSM_);
}

namespace {

// What a reset took out of the state, let go by the caller after the lock.
struct Taken_ {
    std::shared_ptr<Inst_> inst;
    std::shared_ptr<LcXStatusHistory> hist;
    std::shared_ptr<LcFailureView> frc;
    std::optional<LcStatusText> status;
};

// No record, no history, nothing pushed, nothing printed. The record's mirror
// is stored before the history's, so a read without the lock that finds no
// history reads the record of now.
Taken_ TakeAll_(State_& s_) {
    // Everything is moved out in one hold of the lock, so a reader under it sees either the old
    // life cycle or an empty state, never a mix.
    Taken_ t;
    {
        HostLock lk(s_.m);
        t.inst = std::exchange(s_.inst, nullptr);
        t.hist = std::exchange(s_.hist, nullptr);
        MirrorInst_(s_);
        (void)s_.histPub.Set(nullptr);
        taskchanges::CountSendFacts();
        t.frc = std::exchange(s_.frc, nullptr);
        t.status = std::exchange(s_.status, std::nullopt);
    }
    // Lets the next life cycle print its own result.
    s_.bPrinted.store(false);
    return t;
}

}  // namespace

void LcFailure::_ClearEarlierLifeCycle() {
    const auto t = TakeAll_(St_());
    // Cleaned up with its own pass after the lock is released. A holder of the old history keeps a
    // valid object, while the new life cycle starts without one.
    if (t.hist) t.hist->CleanUpByOwnerRequest(t.hist->_myPPass());
}

void LcFailure::_ResetForTests() {
    (void)TakeAll_(St_());
    // Goes beyond _ClearEarlierLifeCycle, which keeps the silent level; the old history is only
    // let go here, not cleaned up.
    St_().bFWLLSM.store(false);
}

// ---------------------------------------------------------------------------
// Pushed status text
// ---------------------------------------------------------------------------

LcStatusText::Piece::Piece(std::shared_ptr<const Piece> before_, std::string piece_, deferredstacks::Marks stacks_)
    : prev_(std::move(before_)),
      text_(std::move(piece_)),
      marks_(std::move(stacks_)),
      n_(prev_ ? prev_->n_ + 1 : 1),
      bytes_((prev_ ? prev_->bytes_ : 0) + text_.size()) {}

// Takes the chain apart in a loop, as nested destructors could exhaust the stack on a long one.
// Each step moves prev_ out before its piece is freed, so that piece's destructor has nothing left
// to follow. The loop stops at the first piece shared with another text.
LcStatusText::Piece::~Piece() {
    // Sole owner of the next piece: nobody else can take a share of it.
    std::shared_ptr<const Piece> p = std::move(prev_);
    while (p && p.use_count() == 1) p = std::move(const_cast<Piece&>(*p).prev_);
}

// The chain runs from the newest piece to the oldest, so it is collected first and appended in
// reverse. With head A and pieces b, then c, the walk finds c, b and the result is Abc; bytes_ is
// the running total 2, so 3 bytes are reserved.
std::string LcStatusText::Text() const {
    std::vector<const Piece*> ps;
    ps.reserve(t_ ? t_->count() : 0);
    for (const Piece* p = t_.get(); p != nullptr; p = p->prev().get()) ps.push_back(p);
    std::string res;
    res.reserve(h_.size() + (t_ ? t_->bytes_ : 0));
    res += h_;
    for (auto it = ps.rbegin(); it != ps.rend(); ++it) res += (*it)->text();
    return res;
}

// Starts with the head's marks, then goes from the newest piece to the oldest, so the order is not
// that of Text.
deferredstacks::Marks LcStatusText::Marks() const {
    deferredstacks::Marks res = mk_;
    for (const Piece* p = t_.get(); p != nullptr; p = p->prev().get())
        res.insert(res.end(), p->marks().begin(), p->marks().end());
    return res;
}

}  // namespace trte
