/*
 * Keeps the life-cycle status as one bit mask together with a list of failure records. A change
 * enters through _SetLcStatus: under the status lock HelperD_ turns component and flag into a
 * transition request and its bits, five rules judge it, and Apply_ changes the mask, adds a record
 * for a failure and pushes the new text to LcFailure. Queries and text forms read the same mask
 * under the same lock. Methods holding that lock call others that take it again, so it has to be
 * recursive. The record list takes no lock itself and relies on the status lock.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcstatus.hpp"

#include <cxxabi.h>

#include <functional>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"

namespace trte {

namespace {

using F = ELcStatusFlag;
using Q = ELcStatusTransReq;

bool Set_(F m_, F f_) { return EBitMask::IsEnumBitFlagSet(m_, f_); }

// An absent flag stands for a failure request, true for a start and false for a stop, as
// ConvertFromLcCompID reads it.
std::string FlagText_(std::optional<bool> b_) {
    if (!b_) return std::string(CommonDefines::_STR_NONE);
    return *b_ ? "True" : "False";
}

std::string HexMask_(F m_) { return fmt::format("{:#x}", static_cast<std::uint32_t>(m_)); }

// The three group bits that several components share.
constexpr bool IsGroupStartStopBit_(F f_) {
    // One such bit stands for several components, so it cannot tell which of them started or
    // stopped. CheckRuleViolation_UnsupportStartStopTransition_ therefore answers these requests
    // without touching the mask.
    return f_ == F::ebfFwCompStarted || f_ == F::ebfFwCompStopped || f_ == F::ebfXTaskStarted ||
           f_ == F::ebfXTaskStopped || f_ == F::ebfMiscCompStarted || f_ == F::ebfMiscCompStopped;
}
constexpr bool IsGroupFailedBit_(F f_) {
    // For these bits a further failure is still accepted and recorded while the bit is already
    // set; CheckRuleViolation_ResetSameTransition_ and Apply_ both depend on this test to let it
    // through.
    return f_ == F::ebfFwCompFailed || f_ == F::ebfXTaskFailed || f_ == F::ebfMiscCompFailed;
}

// Reporter kind, worked out in the record's constructor only.
enum class EFrcRecTaskType : std::uint8_t { eByHThrd = 0, eByThrd = 1, eByTsk = 2 };

bool IsUsableTask_(const AbsCoreTask* t_) { return t_ != nullptr && t_->isValid(); }

bool IsCoreTaskIdentity_(const AbsCoreTask& t_) {
    const auto ti = t_.taskIdentity();
    return ti != nullptr && ti->isCoreTask();
}

// Collects what a record keeps about its reporter. A null or invalid task counts as no task, and
// the calling thread is then taken as the reporter; otherwise the thread comes from the task. The
// task pointer is followed only in the second case, where IsUsableTask_ has already ruled out
// null.
LcFailureViewArgs RecordArgs_(ELcCompID cid_, const std::shared_ptr<FatalLog>& ferr_, const AbsCoreTask* atask_) {
    EFrcRecTaskType kind = EFrcRecTaskType::eByHThrd;
    if (IsUsableTask_(atask_)) kind = IsCoreTaskIdentity_(*atask_) ? EFrcRecTaskType::eByTsk : EFrcRecTaskType::eByThrd;

    LcFailureViewArgs a{.cid_ = cid_, .ferr_ = ferr_};
    PyThreadPtr thr;
    if (kind == EFrcRecTaskType::eByHThrd) {
        thr = TaskTools::GetCurPyThread();
        a.bFFE_ = false;
        // No value means that a plain thread reported the failure; true means a core task and
        // false another task. _CloneFrcView rebuilds the same three states.
        a.bRTT_ = std::nullopt;
    } else {
        a.bFFE_ = ferr_ ? ferr_->IsForeignTaskError(atask_->dtaskUID()) : true;
        a.bRTT_ = kind == EFrcRecTaskType::eByTsk;
        thr = atask_->dHThrd();
    }
    if (thr) {
        a.thrdName_ = thr->name();
        a.thrdID_ = thr->uid();
    }
    return a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Status flags
// ---------------------------------------------------------------------------

namespace lcstatusflag {
bool IsLcIdle(F m_) { return m_ == F::ebfIdle; }
bool IsLcStarted(F m_) { return Set_(m_, F::ebfLcStarted); }
bool IsTMgrStarted(F m_) { return Set_(m_, F::ebfTMgrStarted); }
bool IsFwRootStarted(F m_) { return Set_(m_, F::ebfFwRootStarted); }
bool IsMainXTaskStarted(F m_) { return Set_(m_, F::ebfMainXTaskStarted); }
bool IsLcStopped(F m_) { return Set_(m_, F::ebfLcStopped); }
bool IsTMgrStopped(F m_) { return Set_(m_, F::ebfTMgrStopped); }
bool IsFwRootStopped(F m_) { return Set_(m_, F::ebfFwRootStopped); }
bool IsMainXTaskStopped(F m_) { return Set_(m_, F::ebfMainXTaskStopped); }
bool IsLcFailed(F m_) { return Set_(m_, F::ebfLcFailed); }
bool IsTMgrFailed(F m_) { return Set_(m_, F::ebfTMgrFailed); }
bool IsFwCompFailed(F m_) { return Set_(m_, F::ebfFwCompFailed); }
bool IsFwRootFailed(F m_) { return Set_(m_, F::ebfFwRootFailed); }
bool IsUThreadFailed(F m_) { return Set_(m_, F::ebfUThreadFailed); }
bool IsXTaskFailed(F m_) { return Set_(m_, F::ebfXTaskFailed); }
bool IsMainXTaskFailed(F m_) { return Set_(m_, F::ebfMainXTaskFailed); }
bool IsMiscCompFailed(F m_) { return Set_(m_, F::ebfMiscCompFailed); }
F LcDefaultMask() { return F::ebfIdle; }
F AddLcBitFlag(F m_, F f_) { return EBitMask::AddEnumBitFlag(m_, f_); }
F RemoveLcBitFlag(F m_, F f_) { return EBitMask::RemoveEnumBitFlag(m_, f_); }
bool IsLcBitFlagSet(F m_, F f_) { return Set_(m_, f_); }
bool IsLcBitMaskExclusive(F m_) {
    // True only if the whole mask equals one enum member. A mask made of two separate flags fails
    // the test unless the enum also lists that combination.
    for (const auto& mem : fwenum::Members<F>()) {
        if (mem.value == m_) return true;
    }
    return false;
}
bool IsAnyFailedBitFlagSet(F m_) {
    // A numeric comparison, not a bit test: it holds only as long as every failed bit has a higher
    // value than all started and stopped bits together. A new flag must keep that order.
    return static_cast<std::uint32_t>(m_) >= static_cast<std::uint32_t>(F::ebfLcFailed);
}
std::string ToString(F m_) { return fmt::format("{}", static_cast<std::uint32_t>(m_)); }
}  // namespace lcstatusflag

// ---------------------------------------------------------------------------
// Transition requests
// ---------------------------------------------------------------------------

std::string compactName(ELcStatusTransReq r_) {
    // A value outside the listed requests keeps eInvalidText, so the caller still gets a text.
    EFwTxtID tid = EFwTxtID::eInvalidText;
    switch (r_) {
        case Q::eLcFailed: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_LcFailed; break;
        case Q::eLcStarted: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_LcStarted; break;
        case Q::eLcStopped: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_LcStopped; break;
        case Q::eTMgrFailed: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_TMgrFailed; break;
        case Q::eTMgrStarted: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_TMgrStarted; break;
        case Q::eTMgrStopped: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_TMgrStopped; break;
        case Q::eFwSrvFailed: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_FwSrvFailed; break;
        case Q::eFwSrvStarted: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_FwSrvStarted; break;
        case Q::eFwSrvStopped: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_FwSrvStopped; break;
        case Q::eXTaskFailed: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_XTaskFailed; break;
        case Q::eXTaskStarted: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_XTaskStarted; break;
        case Q::eXTaskStopped: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_XTaskStopped; break;
        case Q::eMiscCompFailed: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_MiscCompFailed; break;
        case Q::eMiscCompStarted: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_MiscCompStarted; break;
        case Q::eMiscCompStopped: tid = EFwTxtID::eLcStatusImpl_ELcStatusTransReq_MiscCompStopped; break;
    }
    return Txt(tid);
}

std::optional<ELcStatusTransReq> ConvertFromLcCompID(ELcCompID lcCID_, std::optional<bool> bStartStopFailFlag_) {
    // The value is checked first because callers may pass a number cast to the enum; lcCompGroupID
    // is then asked about real members only.
    if (!fwenum::IsMember<ELcCompID>(fwenum::ToInt(lcCID_))) return std::nullopt;
    const ELcCompID g = lcCompGroupID(lcCID_);
    // The group picks the failed request, with the miscellaneous one as the fallback for groups
    // not named below. Start and stop are worked out from it further down.
    Q fr = Q::eMiscCompFailed;
    if (g == ELcCompID::eLcMngr) {
        fr = Q::eLcFailed;
    } else if (g == ELcCompID::eTMgr) {
        fr = Q::eTMgrFailed;
    } else if (g == ELcCompID::eFwSrv) {
        fr = Q::eFwSrvFailed;
    } else if (g == ELcCompID::eXTask) {
        fr = Q::eXTaskFailed;
    }
    if (!bStartStopFailFlag_) return fr;
    // The request enum has to be numbered to suit this arithmetic: started is the negated failed
    // value, stopped is one less than started. If a failed request had the value 10, started would
    // be -10 and stopped -11. Renumbering the enum without keeping this relation would turn one
    // request into another.
    std::int64_t v = -fwenum::ToInt(fr);
    if (!*bStartStopFailFlag_) --v;
    return fwenum::FromValue<Q>(v);
}

// ---------------------------------------------------------------------------
// Failure record
// ---------------------------------------------------------------------------

FrcRecord::FrcRecord(Key, ELcCompID lcCID_, const std::shared_ptr<FatalLog>& ferr_, const AbsCoreTask* atask_)
    : LcFailureView(RecordArgs_(lcCID_, ferr_, atask_)) {}

// hash() and _IsMatching both come through here, so a record and a query with the same component
// and thread UID get equal hashes.
std::size_t FrcRecord::GetHash_(ELcCompID lcCID_, std::int64_t tuid_) {
    // Unsigned sum: wraps instead of overflowing.
    const std::uint64_t s =
        static_cast<std::uint64_t>(std::hash<std::string>{}(compactName(lcCID_))) + static_cast<std::uint64_t>(tuid_);
    return std::hash<std::uint64_t>{}(s);
}

// An invalid record, or one without component or thread ID, has no hash and therefore cannot equal
// the value that _IsMatching computes.
std::optional<std::size_t> FrcRecord::hash() const {
    const auto cid = lcCompID();
    const auto id = hostThreadID();
    if (_isInvalid() || !cid || !id) return std::nullopt;
    return GetHash_(*cid, *id);
}

// Compares component and thread, but can also change the record. If a plain thread reported the
// failure and the query brings a valid task running on that same thread, the record takes over the
// task's data. A null task means the calling thread is asked about; an invalid task never matches.
bool FrcRecord::_IsMatching(ELcCompID lcCID_, const AbsCoreTask* atask_) {
    if (lcCompID() != lcCID_) return false;
    if (atask_ != nullptr && !atask_->isValid()) return false;

    std::optional<std::int64_t> quid;
    if (atask_ == nullptr) {
        quid = TaskTools::GetCurPyThreadUID();
    } else {
        quid = TaskTools::GetPyThreadUID(atask_->dHThrd());
        if (IsUsableTask_(atask_) && isReportedByPyThread() && quid && hostThreadID() == quid) {
            _UpdateTaskInfo(IsCoreTaskIdentity_(*atask_), atask_);
            // The cached text was made without the task's data, and its marks belong to that text,
            // so both are dropped together. FindFrcRecord sees the missing text and marks the
            // list's piece for renewal.
            text_.reset();
            marks_.clear();
        }
    }
    // Component and never-reused thread UID; the hashes then agree as well.
    return quid.has_value() && hostThreadID() == quid && hash() == GetHash_(lcCID_, *quid);
}

// Makes the record's text on first use and keeps it. The scope is open while ToString runs, so
// that the marks for call stacks to be filled in later can be taken and stored beside the text
// they belong to.
const std::string& FrcRecord::ListText_() const {
    if (!text_) {
        deferredstacks::Scope own;
        text_ = ToString().value_or(std::string(CommonDefines::_STR_EMPTY));
        marks_ = own.Take();
    }
    return *text_;
}

std::unique_ptr<LcFailureView> FrcRecord::_CloneFrcView() const {
    // The view makes its own clone of the record's clone.
    LcFailureViewArgs a{.cid_ = lcCompID().value_or(ELcCompID::eMiscComp),
                        .ferr_ = _feClone(),
                        .bFFE_ = _isFFE(),
                        .bRTT_ = isReportedByPyThread() ? std::nullopt : std::optional<bool>(isReportedByCoreTask()),
                        .thrdName_ = hostThreadName(),
                        .thrdID_ = hostThreadID()};
    return std::make_unique<LcFailureView>(a);
}

// ---------------------------------------------------------------------------
// Failure-record list
// ---------------------------------------------------------------------------

FrcRecord* FrcRecMgr::FindFrcRecord(ELcCompID cid_, const AbsCoreTask* atask_) {
    // The value is reported before the list is looked at, so a wrong component ID is noticed even
    // while no failure has been recorded.
    if (!fwenum::IsMember<ELcCompID>(fwenum::ToInt(cid_))) {
        LcStatus::_RaiseException(Txt(EFwTxtID::eLogMsg_LcStatusImpl_TID_001));
        return nullptr;
    }
    if (!ar_) return nullptr;
    // Only a record of the thread asked for can match or be completed.
    std::optional<std::int64_t> quid;
    if (atask_ == nullptr) {
        quid = TaskTools::GetCurPyThreadUID();
    } else if (atask_->isValid()) {
        quid = TaskTools::GetPyThreadUID(atask_->dHThrd());
    }
    if (!quid) return nullptr;
    // The index maps a thread UID to positions in the list. It spares a walk over all records,
    // which matters because every failure request looks for its record.
    const auto at = byThread_.find(*quid);
    if (at == byThread_.end()) return nullptr;
    FrcRecord* res = nullptr;
    // The loop does not stop at a match: _IsMatching may also complete later records of the same
    // thread with the task's data. If several match, the last one is returned.
    for (const std::size_t i : at->second) {
        FrcRecord& r = *(*ar_)[i];
        // Noted before the match, since _IsMatching may drop the text. With five records rendered
        // and fresh_ at 5, a change to record 2 sets fresh_ to 2, and Pieces then makes records 2,
        // 3 and 4 anew.
        const bool bMade = r.text_.has_value();
        if (r._IsMatching(cid_, atask_)) res = &r;
        // A record that took the task's name and UID needs its piece anew.
        if (bMade && !r.text_ && i < fresh_) fresh_ = i;
    }
    return res;
}

// Takes a valid component and a cloned error only. Both refusals leave the list as it was; the
// first one throws instead of returning when _RaiseException is in its throwing mode.
bool FrcRecMgr::AddFrcRecord(ELcCompID cid_, const std::shared_ptr<FatalLog>& ferr_, const AbsCoreTask* atask_) {
    if (!fwenum::IsMember<ELcCompID>(fwenum::ToInt(cid_)) || ferr_ == nullptr || !ferr_->isClone()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00408);
        const std::string cidTxt = fwenum::IsMember<ELcCompID>(fwenum::ToInt(cid_))
                                       ? trte::compactName(cid_)
                                       : fmt::format("{}", fwenum::ToInt(cid_));
        const std::string feTxt = ferr_ ? ferr_->ToString() : std::string(CommonDefines::_STR_NONE);
        LcStatus::_RaiseException(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_002, cidTxt, feTxt));
        return false;
    }
    // An error that names a task must come with that task; otherwise the record would be put down
    // to the calling thread.
    if (atask_ == nullptr && ferr_->_taskInstance() != nullptr) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00409);
        return false;
    }
    auto rec = std::make_unique<FrcRecord>(FrcRecord::Key{}, cid_, ferr_, atask_);
    if (!ar_) ar_.emplace();
    // The size before the push is the position the new record will get. A record without a host
    // thread ID is stored but not indexed, so FindFrcRecord cannot return it.
    if (const auto id = rec->hostThreadID()) byThread_[*id].push_back(ar_->size());
    ar_->push_back(std::move(rec));
    return true;
}

// Undoes the latest AddFrcRecord, and only that one: positions of the remaining records must not
// shift, because byThread_ stores them.
void FrcRecMgr::_DropLastFrcRecord() {
    if (!ar_ || ar_->empty()) return;
    if (const auto id = ar_->back()->hostThreadID()) {
        auto& ofThread = byThread_[*id];
        // Positions are appended in rising order, so the last entry of this thread is the record
        // being dropped. An emptied entry is removed as well.
        ofThread.pop_back();
        if (ofThread.empty()) byThread_.erase(*id);
    }
    ar_->back()->CleanUp();
    ar_->pop_back();
    // Rendered pieces beyond the new end no longer count, so that a record added later at this
    // position gets its own text.
    if (fresh_ > ar_->size()) fresh_ = ar_->size();
    if (ar_->empty()) ar_.reset();
}

// Returns the list text as a backward-linked chain with one piece per record, cut after the first
// n_ records. Pieces below fresh_ are reused, so a new failure costs one new piece and not a whole
// new text. Example: with fresh_ at 2 and five records, the chain is walked back to count 2,
// pieces for records 2, 3 and 4 are added, and n_ of 3 then returns the piece whose count is 3.
std::shared_ptr<const LcStatusText::Piece> FrcRecMgr::Pieces(std::size_t n_) const {
    const std::size_t n = size();
    if (fresh_ > n) fresh_ = n;
    std::shared_ptr<const LcStatusText::Piece> t = tail_;
    while (t && t->count() > fresh_) t = t->prev();
    for (std::size_t i = fresh_; i < n; ++i) {
        std::string piece;
        // The first record stands without a lead-in. The second one brings the heading for further
        // failures, and the numbering starts there with 1.
        if (i > 0) {
            if (i == 1) piece += Txt(EFwTxtID::eLcStatusImpl_FrcList_ToString_001);
            piece += FmtTxt(EFwTxtID::eLcStatusImpl_FrcList_ToString_002, i);
        }
        const FrcRecord& r = *(*ar_)[i];
        piece += r.ListText_();
        t = std::make_shared<LcStatusText::Piece>(std::move(t), std::move(piece), r.marks_);
    }
    // The cache keeps the full chain; the cut to n_ below moves only the local pointer. Chains
    // handed out before stay as they were, since new pieces are linked to old ones and do not
    // change them.
    tail_ = t;
    fresh_ = n;
    while (t && t->count() > n_) t = t->prev();
    return t;
}

std::optional<std::string> FrcRecMgr::ToString() const {
    auto t = Pieces();
    if (!t) return std::nullopt;
    const LcStatusText list(std::string(CommonDefines::_STR_EMPTY), {}, std::move(t));
    std::string res = list.Text();
    const auto marks = list.Marks();
    // If Keep accepts the marks, the text is returned with its call stacks still to be filled in.
    // Otherwise they are put in here.
    if (marks.empty() || deferredstacks::Keep(marks)) return res;
    return deferredstacks::Resolve(std::move(res), marks);
}

void FrcRecMgr::CleanUp() {
    // The index and the cached chain go first, as both describe records that are about to be
    // cleaned up. The list itself ends up absent, which FindFrcRecord takes as having no records.
    byThread_.clear();
    tail_.reset();
    fresh_ = 0;
    if (!ar_) return;
    for (auto& r : *ar_) r->CleanUp();
    ar_->clear();
    ar_.reset();
}

// ---------------------------------------------------------------------------
// Pre-check record
// ---------------------------------------------------------------------------

TransReqPreCheckResult::TransReqPreCheckResult(LcTask absTask_, std::shared_ptr<FatalLog> fatalError_,
                                               ELcStatusTransReq lcTrans_, ELcCompID lcCompID_, std::string paramsStr_,
                                               std::function<std::string()> paramsCurStateStr_,
                                               ELcStatusFlag ebfRequest_, ELcStatusFlag ebfCpFailed_,
                                               ELcStatusFlag ebfCpStopped_, std::optional<ELcStatusFlag> ebfRequestInv_,
                                               bool bStopSeeded_, bool bFailSeeded_, bool bRequestSeeded_)
    : at_(std::move(absTask_)),
      fe_(std::move(fatalError_)),
      lt_(lcTrans_),
      cid_(lcCompID_),
      ps_(std::move(paramsStr_)),
      pcs_(std::move(paramsCurStateStr_)),
      rq_(ebfRequest_),
      cfl_(ebfCpFailed_),
      csp_(ebfCpStopped_),
      rqi_(ebfRequestInv_),
      bss_(bStopSeeded_),
      bfs_(bFailSeeded_),
      brs_(bRequestSeeded_) {}

// ---------------------------------------------------------------------------
// Status object: construction, queries, clean-up
// ---------------------------------------------------------------------------

LcStatus::LcStatus(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcStatus(key_, ppass_) {
    // Idle is a present mask with no flag set. An absent mask means something else, namely that
    // the status has been cleaned up.
    m_ = lcstatusflag::LcDefaultMask();
}

LcStatus::~LcStatus() = default;

// Common path of the mask queries. inv_ is the answer for a status that is no longer valid, and
// each query chooses its own. The mask is checked again under the lock because clean-up may run
// after the first check. The test runs with the lock held.
template <class Fn>
bool LcStatus::Query_(bool inv_, Fn&& test_) const {
    if (IsInvalid_()) return inv_;
    std::lock_guard lk(l_);
    if (!m_) return inv_;
    return test_(*m_);
}

bool LcStatus::isLcOperable() const {
    return Query_(false, [](F m) {
        if (!lcstatusflag::IsLcBitFlagSet(m, F::ebfLcStarted | F::ebfTMgrStarted | F::ebfFwRootStarted)) return false;
        return !lcstatusflag::IsAnyFailedBitFlagSet(m);
    });
}
bool LcStatus::isLcCoreOperable() const {
    return Query_(false, [](F m) {
        return lcstatusflag::IsLcBitFlagSet(m, F::ebfLcStarted | F::ebfTMgrStarted | F::ebfFwRootStarted);
    });
}
bool LcStatus::isLcStarted() const { return Query_(false, lcstatusflag::IsLcStarted); }
bool LcStatus::isTaskManagerStarted() const { return Query_(false, lcstatusflag::IsTMgrStarted); }
bool LcStatus::isFwRootStarted() const { return Query_(false, lcstatusflag::IsFwRootStarted); }
bool LcStatus::isMainXTaskStarted() const { return Query_(false, lcstatusflag::IsMainXTaskStarted); }
// After clean-up this answers true, as isLcFailed does, while isLcStarted answers false: a caller
// that still polls the object sees a life cycle that is over.
bool LcStatus::isLcStopped() const { return Query_(true, lcstatusflag::IsLcStopped); }
bool LcStatus::isTaskManagerStopped() const { return Query_(false, lcstatusflag::IsTMgrStopped); }
bool LcStatus::isFwRootStopped() const { return Query_(true, lcstatusflag::IsFwRootStopped); }
bool LcStatus::isMainXTaskStopped() const { return Query_(true, lcstatusflag::IsMainXTaskStopped); }
bool LcStatus::isLcFailed() const { return Query_(true, lcstatusflag::IsLcFailed); }
bool LcStatus::isTaskManagerFailed() const { return Query_(false, lcstatusflag::IsTMgrFailed); }
bool LcStatus::isFwCompFailed() const { return Query_(true, lcstatusflag::IsFwCompFailed); }
bool LcStatus::isFwRootFailed() const { return Query_(true, lcstatusflag::IsFwRootFailed); }
bool LcStatus::isUThreadFailed() const { return Query_(false, lcstatusflag::IsUThreadFailed); }
bool LcStatus::isXTaskFailed() const { return Query_(false, lcstatusflag::IsXTaskFailed); }
bool LcStatus::isMainXTaskFailed() const { return Query_(false, lcstatusflag::IsMainXTaskFailed); }
bool LcStatus::isMiscCompFailed() const { return Query_(false, lcstatusflag::IsMiscCompFailed); }
bool LcStatus::hasLcAnyFailureState() const { return Query_(true, lcstatusflag::IsAnyFailedBitFlagSet); }
bool LcStatus::_isLcIdle() const { return Query_(false, lcstatusflag::IsLcIdle); }

bool LcStatus::isLcStartedExclusive() const {
    // The test calls isLcStarted while Query_ holds the lock, so the same thread locks twice. The
    // mask has to be a single enum member and contain the started flag.
    return Query_(false, [this](F m) { return lcstatusflag::IsLcBitMaskExclusive(m) && isLcStarted(); });
}

LcFailureViewPtr LcStatus::FirstView_(bool bFirstAdded_) {
    // The first record stays the first: its view is made once, not for every further failure.
    if (bFirstAdded_ || !pv_ || rm_.firstFrcRecord() == nullptr) pv_ = lcFailureView();
    // Made by lcFailureView, which yields null while there is no record; in that case the next
    // call tries again.
    return pv_;
}

LcFailureViewPtr LcStatus::lcFailureView() const {
    if (IsInvalid_()) return nullptr;
    std::lock_guard lk(l_);
    if (!m_) return nullptr;
    const FrcRecord* r = rm_.firstFrcRecord();
    // The caller gets a separate view and never a pointer into the list, because the record may be
    // changed or dropped once the lock is released.
    return r ? LcFailureViewPtr(r->_CloneFrcView()) : nullptr;
}

bool LcStatus::HasLcCompFRC(ELcCompID lcCID_, const LcTask& atask_) const {
    if (IsInvalid_()) return false;
    std::lock_guard lk(l_);
    if (!m_) return false;
    // Although the method is const, this lookup can complete a matching thread's record with the
    // task's data, as described at _IsMatching. Apply_ relies on the lookup to confirm that the
    // record it just added can be found.
    return rm_.FindFrcRecord(lcCID_, atask_.get()) != nullptr;
}

LcFailureViewPtr LcStatus::GetLcCompFrcView(ELcCompID lcCID_, const LcTask& atask_) const {
    if (IsInvalid_()) return nullptr;
    std::lock_guard lk(l_);
    if (!m_) return nullptr;
    const FrcRecord* r = rm_.FindFrcRecord(lcCID_, atask_.get());
    return r ? LcFailureViewPtr(r->_CloneFrcView()) : nullptr;
}

// Ends the status for good. All steps happen under one lock, so a query sees either the full state
// or none; a second call returns at one of the two checks. Afterwards _SetLcStatus returns false.
void LcStatus::_CleanUpByOwnerRequest() {
    if (IsInvalid_()) return;
    std::lock_guard lk(l_);
    if (!m_) return;
    rm_.CleanUp();
    pv_.reset();
    bValid_.store(false, std::memory_order_release);
    m_.reset();
    taskchanges::CountSendFacts();
}

// Throws only when the VSystemExit mode is on; otherwise it logs an error code and comes back.
// Each caller must therefore follow it with its own return of a failure value, and any state to be
// put back must be restored before the call.
void LcStatus::_RaiseException(const std::string& xcpMsg_) {
    if (vlogapi::IsVSystemExitEnabled()) throw VSystemExit(std::nullopt, xcpMsg_);
    vlogapi::LogOEC(true, EFwErrorCode::VFE_00413);
}

// ---------------------------------------------------------------------------
// Text form
// ---------------------------------------------------------------------------

std::optional<std::string> LcStatus::_ToString(bool bCompact_) const {
    // _Text gives up its own lock before it returns, so joining the pieces and filling in call
    // stacks need not happen under it.
    const auto t = _Text(bCompact_);
    if (!t) return std::nullopt;
    std::string res = t->Text();
    const auto marks = t->Marks();
    if (marks.empty() || deferredstacks::Keep(marks)) return res;
    return deferredstacks::Resolve(std::move(res), marks);
}

// Builds the head of the text from the mask and attaches the record chain without copying it.
// maxRecs_ limits the chain, which lets a refusal describe the list as it was before a record was
// added.
std::optional<LcStatusText> LcStatus::_Text(bool bCompact_, std::size_t maxRecs_) const {
    if (IsInvalid_()) return std::nullopt;
    // A compact text is given only while nothing has failed; with a failure the records are listed
    // in any case.
    if (bCompact_) bCompact_ = !hasLcAnyFailureState();
    std::lock_guard lk(l_);
    if (!m_) return std::nullopt;

    std::string body(CommonDefines::_STR_EMPTY);
    // This query and those below take the lock again while it is held here. Holding it throughout
    // keeps all entries of one text on the same mask.
    if (_isLcIdle()) {
        body += Txt(EFwTxtID::eLcStatusImpl_ToString_01);
    } else {
        const std::string nSrv = Txt(EFwTxtID::eMisc_Shared_Name_Srv);
        const std::string nMain = Txt(EFwTxtID::eMisc_Shared_Name_Main);
        const std::string nXTask = Txt(EFwTxtID::eMisc_Shared_Name_XTask);
        const std::string nMainXTask = Txt(EFwTxtID::eMisc_Shared_Name_MainXTask);
        const std::string nUThread = Txt(EFwTxtID::eMisc_Shared_Name_UThread);
        const std::string sep = Txt(EFwTxtID::eMisc_Shared_FmtStr_027);

        // One entry: the lead-in and the request's name, with the first old
        // name replaced by the new one; left out when a name is empty.
        const auto entry = [&body](std::string_view lead_, Q req_, const std::string* old_ = nullptr,
                                   const std::string* new_ = nullptr) {
            std::string nm = compactName(req_);
            if (old_ != nullptr) {
                // old_ and new_ are passed together or not at all, which is why new_ is followed
                // without a test of its own.
                if (old_->empty() || new_->empty()) return;
                auto r = BaseTools::ReplaceSubstring(nm, *old_, *new_);
                if (!r) return;
                nm = std::move(*r);
            }
            body += lead_;
            body += nm;
        };
        // The first true query of the row gives its entry.
        const auto row = [&](std::string_view lead_, std::initializer_list<std::pair<bool, Q>> qs_,
                             const std::string* old_ = nullptr, const std::string* new_ = nullptr) {
            // Order decides: the rows put failed before started before stopped, so a component
            // with both its failed and stopped bits set is shown as failed.
            for (const auto& [b, q] : qs_) {
                if (b) {
                    entry(lead_, q, old_, new_);
                    return;
                }
            }
        };
        row(CommonDefines::_CHAR_SIGN_SPACE,
            {{isLcFailed(), Q::eLcFailed}, {isLcStarted(), Q::eLcStarted}, {isLcStopped(), Q::eLcStopped}});
        row(sep, {{isTaskManagerFailed(), Q::eTMgrFailed},
                  {isTaskManagerStarted(), Q::eTMgrStarted},
                  {isTaskManagerStopped(), Q::eTMgrStopped}});
        // No started or stopped entry here, since the rules keep those shared bits out of the
        // mask.
        row(sep, {{isFwCompFailed(), Q::eFwSrvFailed}});
        // There are no request names for the main component alone. The name of the service request
        // is used, with the service word replaced by the word for main; the main task row below
        // does the same.
        row(sep,
            {{isFwRootFailed(), Q::eFwSrvFailed},
             {isFwRootStarted(), Q::eFwSrvStarted},
             {isFwRootStopped(), Q::eFwSrvStopped}},
            &nSrv, &nMain);
        // A failed user thread borrows the task request's name in the same way, with the task word
        // replaced by that for a thread.
        row(sep, {{isUThreadFailed(), Q::eXTaskFailed}}, &nXTask, &nUThread);
        row(sep, {{isXTaskFailed(), Q::eXTaskFailed}});
        row(sep,
            {{isMainXTaskFailed(), Q::eXTaskFailed},
             {isMainXTaskStarted(), Q::eXTaskStarted},
             {isMainXTaskStopped(), Q::eXTaskStopped}},
            &nXTask, &nMainXTask);
        row(sep, {{isMiscCompFailed(), Q::eMiscCompFailed}});
    }

    // The raw mask in hexadecimal is shown outside release mode only.
    std::string res = vlogapi::IsReleaseModeEnabled() ? FmtTxt(EFwTxtID::eLcStatusImpl_ToString_03, body)
                                                      : FmtTxt(EFwTxtID::eLcStatusImpl_ToString_02, HexMask_(*m_), body);
    if (const FrcRecord* first = rm_.firstFrcRecord()) {
        // The code comes from the first record, whatever was added later; a dash stands for an
        // error without a code.
        const auto ec = first->errorCode();
        const std::string code = ec ? fmt::format("{}", *ec) : std::string(CommonDefines::_CHAR_SIGN_DASH);
        res += FmtTxt(EFwTxtID::eLcStatusImpl_ToString_04, code);
    }
    std::shared_ptr<const LcStatusText::Piece> list;
    if (!bCompact_) list = rm_.Pieces(maxRecs_);
    // The line break and tab belong to the list and are left out when there is no record or the
    // text is compact.
    if (list) {
        res += CommonDefines::_CHAR_SIGN_LF;
        res += CommonDefines::_CHAR_SIGN_TAB;
    }
    return LcStatusText(std::move(res), {}, std::move(list));
}

// ---------------------------------------------------------------------------
// Transition pre-check
// ---------------------------------------------------------------------------

namespace {

// One row of the request-bit mapping: the row's three requests and bits.
struct BitRow_ {
    // Start, stop and failure request, followed by the bits they set, in the same order. Different
    // rows may hold the same requests, so a request alone does not always identify a row.
    Q st, sp, fl;
    F bStarted, bStopped, bFailed;
};

constexpr BitRow_ kRowLc{Q::eLcStarted, Q::eLcStopped, Q::eLcFailed, F::ebfLcStarted, F::ebfLcStopped, F::ebfLcFailed};
constexpr BitRow_ kRowTMgr{Q::eTMgrStarted,    Q::eTMgrStopped,    Q::eTMgrFailed,
                           F::ebfTMgrStarted, F::ebfTMgrStopped, F::ebfTMgrFailed};
// Has the same requests as kRowFwComp but bits of its own. The same holds for the main task, task
// and user thread rows, which share the three task requests.
constexpr BitRow_ kRowFwRoot{Q::eFwSrvStarted,    Q::eFwSrvStopped,    Q::eFwSrvFailed,
                             F::ebfFwRootStarted, F::ebfFwRootStopped, F::ebfFwRootFailed};
constexpr BitRow_ kRowFwComp{Q::eFwSrvStarted,    Q::eFwSrvStopped,    Q::eFwSrvFailed,
                             F::ebfFwCompStarted, F::ebfFwCompStopped, F::ebfFwCompFailed};
constexpr BitRow_ kRowMainXTask{Q::eXTaskStarted,       Q::eXTaskStopped,       Q::eXTaskFailed,
                                F::ebfMainXTaskStarted, F::ebfMainXTaskStopped, F::ebfMainXTaskFailed};
constexpr BitRow_ kRowXTask{Q::eXTaskStarted,    Q::eXTaskStopped,    Q::eXTaskFailed,
                            F::ebfXTaskStarted, F::ebfXTaskStopped, F::ebfXTaskFailed};
constexpr BitRow_ kRowUThread{Q::eXTaskStarted,      Q::eXTaskStopped,      Q::eXTaskFailed,
                              F::ebfUThreadStarted, F::ebfUThreadStopped, F::ebfUThreadFailed};
constexpr BitRow_ kRowMisc{Q::eMiscCompStarted,    Q::eMiscCompStopped,    Q::eMiscCompFailed,
                           F::ebfMiscCompStarted, F::ebfMiscCompStopped, F::ebfMiscCompFailed};

bool InRow_(const BitRow_& r_, Q q_) { return q_ == r_.st || q_ == r_.sp || q_ == r_.fl; }

// The failed-bit and stopped-bit mappings: the row by the request's group,
// the main flag and the component.
const BitRow_* GroupRow_(ELcCompID cid_, Q q_) {
    // The main flag separates rows with equal requests. Example: eXTaskFailed with eMainXTask
    // gives kRowMainXTask, with eXTask kRowXTask, and with another component kRowUThread. Testing
    // kRowFwComp or kRowXTask first is enough to recognise the whole group.
    const bool bMain = cid_ == ELcCompID::eFwRoot || cid_ == ELcCompID::eMainXTask;
    if (InRow_(kRowLc, q_)) return &kRowLc;
    if (InRow_(kRowTMgr, q_)) return &kRowTMgr;
    if (InRow_(kRowFwComp, q_)) return bMain ? &kRowFwRoot : &kRowFwComp;
    if (InRow_(kRowXTask, q_)) {
        if (bMain) return &kRowMainXTask;
        return cid_ == ELcCompID::eXTask ? &kRowXTask : &kRowUThread;
    }
    if (InRow_(kRowMisc, q_)) return &kRowMisc;
    return nullptr;
}

}  // namespace

// Returns the bit to set and the bit to clear. The row is chosen by component here, whereas
// GroupRow_ starts from the request, so a request that does not belong to the component finds no
// match and is reported.
std::pair<std::optional<ELcStatusFlag>, std::optional<ELcStatusFlag>> LcStatus::RequestBits_(
    const Req_& req_, ELcStatusTransReq lcSTReq_) const {
    const ELcCompID cid = req_.lcCID_;
    const ELcCompID g = lcCompGroupID(cid);
    // Used for components that none of the tests below recognise.
    const BitRow_* row = &kRowMisc;
    if (cid == ELcCompID::eLcMngr) {
        row = &kRowLc;
    } else if (cid == ELcCompID::eTMgr) {
        row = &kRowTMgr;
    } else if (g == ELcCompID::eFwSrv) {
        row = cid == ELcCompID::eFwRoot ? &kRowFwRoot : &kRowFwComp;
    } else if (g == ELcCompID::eXTask) {
        row = cid == ELcCompID::eMainXTask ? &kRowMainXTask : (cid == ELcCompID::eXTask ? &kRowXTask : &kRowUThread);
    }
    if (lcSTReq_ == row->st) return {row->bStarted, std::nullopt};
    // Stopping and failing both take the started bit away; a start clears nothing. For eMainXTask,
    // eXTaskFailed gives ebfMainXTaskFailed to set and ebfMainXTaskStarted to clear.
    if (lcSTReq_ == row->sp) return {row->bStopped, row->bStarted};
    if (lcSTReq_ == row->fl) return {row->bFailed, row->bStarted};
    _RaiseException(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_009, 1, compactName(lcSTReq_), compactName(cid)));
    return {std::nullopt, std::nullopt};
}

std::optional<ELcStatusFlag> LcStatus::FailedBit_(const Req_& req_, ELcStatusTransReq lcSTReq_) const {
    // Gives the failed bit of the component's row whatever the request is, so that a start or stop
    // can be judged against an earlier failure.
    if (const BitRow_* row = GroupRow_(req_.lcCID_, lcSTReq_)) return row->bFailed;
    _RaiseException(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_009, 2, compactName(lcSTReq_), compactName(req_.lcCID_)));
    return std::nullopt;
}

std::optional<ELcStatusFlag> LcStatus::StoppedBit_(const Req_& req_, ELcStatusTransReq lcSTReq_) const {
    if (const BitRow_* row = GroupRow_(req_.lcCID_, lcSTReq_)) return row->bStopped;
    _RaiseException(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_009, 3, compactName(lcSTReq_), compactName(req_.lcCID_)));
    return std::nullopt;
}

// Checks the arguments of a request and collects what the rules and Apply_ need. It changes no
// mask bit. No result means that the request was refused, and the reason has already been
// reported. The caller holds the lock.
std::optional<TransReqPreCheckResult> LcStatus::HelperD_(const Req_& req_) const {
    const ELcCompID cid = req_.lcCID_;
    if (!fwenum::IsMember<ELcCompID>(fwenum::ToInt(cid))) {
        _RaiseException(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_013, BaseTools::TypeName(cid)));
        return std::nullopt;
    }
    const auto lcTrans = ConvertFromLcCompID(cid, req_.bStartStopFailFlag_);
    if (!lcTrans) {
        _RaiseException(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_011, compactName(cid), fwenum::ToInt(cid)));
        return std::nullopt;
    }
    // The mask before any change. The parameter text and the seeded flags further down are all
    // taken from this one value.
    const F mask = m_.value_or(F::ebfIdle);
    std::string paramsStr = FmtTxt(EFwTxtID::eLcStatusImpl_UpdateLcStatus_PreCheckSetRequest_FmtStr_01, HexMask_(mask),
                                   compactName(cid), FlagText_(req_.bStartStopFailFlag_), compactName(*lcTrans),
                                   BaseTools::TypeName(req_.frcError_.get()), BaseTools::TypeName(req_.atask_.get()));
    // Made where a refusal reads it, as the check found the status: its mask
    // and its records then (a refusal puts the mask back first). Making it
    // for each request grew with the square of the failures.
    const std::size_t nRecs = rm_.size();
    // The lambda keeps this and copies of the text and the count, so it may run only while the
    // status object lives. If three records existed at the check and Apply_ has added a fourth,
    // the refusal text still lists three.
    auto paramsCurStateStr = [this, paramsStr, nRecs] {
        const auto t = [&] {
            std::lock_guard lk(l_);
            return _Text(false, nRecs);
        }();
        const std::string st = t ? t->Resolved() : std::string();
        return paramsStr + FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_012, st);
    };

    // No task is allowed and means the calling thread; a task that is given must be valid.
    if (req_.atask_ != nullptr && !req_.atask_->isValid()) {
        _RaiseException(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_014, 1, paramsStr));
        return std::nullopt;
    }
    // A failure must bring an error that still has an impact, and a start or stop must bring none.
    // This keeps the list and the failed bits in step, as Apply_ adds a record whenever an error
    // is present.
    if (isFailureTransitionRequest(*lcTrans)) {
        if (req_.frcError_ == nullptr || req_.frcError_->hasNoErrorImpact()) {
            _RaiseException(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_014, 2, paramsStr));
            return std::nullopt;
        }
    } else if (req_.frcError_ != nullptr) {
        _RaiseException(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_014, 3, paramsStr));
        return std::nullopt;
    }

    // The three lookups report their own errors, so the test after them only has to give up.
    const auto cpFailed = FailedBit_(req_, *lcTrans);
    const auto cpStopped = StoppedBit_(req_, *lcTrans);
    const auto [request, requestInv] = RequestBits_(req_, *lcTrans);
    if (!request || !cpFailed || !cpStopped) return std::nullopt;

    const bool bStopSeeded = lcstatusflag::IsLcBitFlagSet(mask, *cpFailed);
    const bool bFailSeeded = lcstatusflag::IsLcBitFlagSet(mask, *cpStopped);
    // Tells whether the bit was set before this request. The last rule uses it to spot a repeat,
    // and Apply_ to accept a repeated failure of a shared bit, when the new mask no longer shows
    // the difference.
    const bool bRequestSeeded = lcstatusflag::IsLcBitFlagSet(mask, *request);
    return TransReqPreCheckResult(req_.atask_, req_.frcError_, *lcTrans, cid, std::move(paramsStr),
                                  std::move(paramsCurStateStr), *request, *cpFailed, *cpStopped, requestInv,
                                  bStopSeeded, bFailSeeded, bRequestSeeded);
}

// ---------------------------------------------------------------------------
// Transition rules
// ---------------------------------------------------------------------------

EExecutionCmdID LcStatus::CheckRuleViolation_LcAlreadyStopped_(const TransReqPreCheckResult& pcr_) const {
    // Once the life cycle has stopped, every further request is refused, failures included. This
    // rule runs first, so the others need not consider that state.
    if (!isLcStopped()) return EExecutionCmdID::Continue();
    _RaiseException(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_004, pcr_.paramsCurStateStr()));
    return EExecutionCmdID::Abort();
}

// A component cannot be started again after it has failed or stopped. Example: with ebfTMgrStopped
// set, a start of eTMgr ends in Abort and the mask stays as it was.
EExecutionCmdID LcStatus::CheckRuleViolation_StartTransition_(const TransReqPreCheckResult& pcr_) const {
    if (!isStartTransitionRequest(pcr_.lcTrans()) || !(pcr_.bStopSeeded() || pcr_.bFailSeeded())) {
        return EExecutionCmdID::Continue();
    }
    _RaiseException(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_005, pcr_.paramsCurStateStr()));
    return EExecutionCmdID::Abort();
}

EExecutionCmdID LcStatus::CheckRuleViolation_StopTransition_(const TransReqPreCheckResult& pcr_) const {
    if (!isStopTransitionRequest(pcr_.lcTrans()) || !pcr_.bFailSeeded()) return EExecutionCmdID::Continue();
    _RaiseException(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_006, pcr_.paramsCurStateStr()));
    return EExecutionCmdID::Abort();
}

// Stop ends the request as done: _SetLcStatus returns true although nothing was set. Abort would
// report the same harmless request as a failure to the caller.
EExecutionCmdID LcStatus::CheckRuleViolation_UnsupportStartStopTransition_(const TransReqPreCheckResult& pcr_) const {
    if (isFailureTransitionRequest(pcr_.lcTrans())) return EExecutionCmdID::Continue();
    return IsGroupStartStopBit_(pcr_.ebfRequest()) ? EExecutionCmdID::Stop() : EExecutionCmdID::Continue();
}

// Handles repeats. For a shared failed bit the set bit proves nothing about this component, so the
// record list decides: the same component and thread again gives Abort, another one continues. For
// other bits a set bit gives Stop, so the repeat counts as done and no second record is made.
EExecutionCmdID LcStatus::CheckRuleViolation_ResetSameTransition_(const TransReqPreCheckResult& pcr_) const {
    if (isFailureTransitionRequest(pcr_.lcTrans()) && IsGroupFailedBit_(pcr_.ebfRequest())) {
        const bool bFound = rm_.FindFrcRecord(pcr_.lcCompID(), pcr_.absTask().get()) != nullptr;
        return bFound ? EExecutionCmdID::Abort() : EExecutionCmdID::Continue();
    }
    return pcr_.bRequestSeeded() ? EExecutionCmdID::Stop() : EExecutionCmdID::Continue();
}

// ---------------------------------------------------------------------------
// Transition engine
// ---------------------------------------------------------------------------

bool LcStatus::ApplyRestoringOnThrow_(const TransReqPreCheckResult& pcr_, std::shared_ptr<FatalLog>& tmpClone_) {
    // The mask is present here, since _SetLcStatus has checked it under the lock that is still
    // held.
    const F saved = *m_;
    // Counted however the transition ends: a failed bit may have been set.
    struct Counted {
        // A destructor covers the normal return, a refusal and an exception alike.
        ~Counted() { taskchanges::CountSendFacts(); }
    } const counted;
    try {
        return Apply_(pcr_, saved, tmpClone_);
    } catch (abi::__forced_unwind&) {
        // The C++ runtime uses this exception to unwind a thread that is cancelled or exits. It
        // has to be passed on, and the general handler below is not meant for it.
        throw;
    } catch (...) {
        // Also a report that raises in VSystemExit mode leaves the mask as it was.
        m_ = saved;
        throw;
    }
}

// Carries out an accepted request in a fixed order: clear the opposite bit, set the new one, add
// the record, compare mask and list, then push the text. saved_ is the mask before the first step,
// and each refusal goes back to it.
bool LcStatus::Apply_(const TransReqPreCheckResult& pcr_, ELcStatusFlag saved_, std::shared_ptr<FatalLog>& tmpClone_) {
    const F saved = saved_;
    // The mask put back, then the refusal's text made.
    const auto refuse = [this, saved](const auto& txt_) {
        // The mask goes back before the text is made: the text describes the mask as the check
        // found it, and _RaiseException may throw.
        m_ = saved;
        _RaiseException(txt_());
        return false;
    };
    const auto pcs = [&pcr_] { return pcr_.paramsCurStateStr(); };

    // Present for stop and failure requests, where it is the started bit.
    if (const auto inv = pcr_.ebfRequestInv()) {
        m_ = lcstatusflag::RemoveLcBitFlag(*m_, *inv);
        if (lcstatusflag::IsLcBitFlagSet(*m_, *inv)) {
            return refuse([&] { return FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_007, pcs()); });
        }
    }
    m_ = lcstatusflag::AddLcBitFlag(*m_, pcr_.ebfRequest());
    if (!lcstatusflag::IsLcBitFlagSet(*m_, pcr_.ebfRequest())) {
        return refuse([&] { return FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_008, 1, pcs()); });
    }
    // A further failure of a group whose shared failed bit is set already is
    // recorded without a change of the mask.
    const bool bGroupRepeat = isFailureTransitionRequest(pcr_.lcTrans()) && IsGroupFailedBit_(pcr_.ebfRequest()) &&
                              pcr_.bRequestSeeded();
    // An unchanged mask normally means that the request had no effect. The exception is a second
    // component failing on a shared bit: the mask stays equal while the list grows from one record
    // to two.
    if (*m_ == saved && !bGroupRepeat)
        return refuse([&] { return FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_008, 2, pcs()); });

    bool bFirstAdded = false;  // this request made the first record
    if (const auto& fe = pcr_.fatalError()) {
        const bool bClone = fe->isClone();
        std::shared_ptr<FatalLog> entry = fe;
        // AddFrcRecord accepts clones only, so the caller's original is cloned here; an error that
        // is a clone already is used as it is.
        if (!bClone) {
            entry = std::dynamic_pointer_cast<FatalLog>(fe->Clone());
            if (!entry) {
                return refuse([&] {
                    return FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_010, BaseTools::TypeName(*fe), pcs(),
                                  fe->ToString());
                });
            }
            // Handed out at once, so that _SetLcStatus can clean it up whether the steps below
            // succeed, refuse or throw.
            tmpClone_ = entry;
        }
        const AbsCoreTask* task = pcr_.absTask().get();
        if (!rm_.AddFrcRecord(pcr_.lcCompID(), entry, task)) {
            return refuse([&] { return FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_008, 3, pcs()); });
        }
        // Looks the record up the way a later query would, with the same component and task.
        if (!HasLcCompFRC(pcr_.lcCompID(), pcr_.absTask())) {
            // The new record is no record of this request: take it out again.
            rm_._DropLastFrcRecord();
            return refuse([&] { return FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_008, 3, pcs()); });
        }
        // The original is marked as linked to a record only after the record has proved to be in
        // the list, so a refusal up to this point leaves its impact alone.
        if (!bClone) fe->_UpdateErrorImpact(EErrorImpact::eNIByFrcLinkage);
        // Lets FirstView_ renew the cached view exactly when the first record is new.
        bFirstAdded = rm_.size() == 1;
    }

    // Keeps the main invariant of the status: a failed bit is set if and only if at least one
    // record exists. Each of the two mismatches has its own number in the message.
    const bool bFirst = rm_.firstFrcRecord() != nullptr;
    const bool bAnyFailed = hasLcAnyFailureState();
    if (bAnyFailed && !bFirst) return refuse([&] { return FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_012, 4, pcs()); });
    if (!bAnyFailed && bFirst) return refuse([&] { return FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_012, 5, pcs()); });

    // The text is pushed at once, made and its call stacks put in where it is
    // read: the join of a failed task waits for this push. It shares the
    // records' pieces with the texts pushed before.
    LcFailure::_SetCurrentLcStatus(_Text(false), FirstView_(bFirstAdded), static_cast<std::int64_t>(rm_.size()));
    return true;
}

// Returns true for a change that was carried out and also for a request that needed none; false
// means that it was refused.
bool LcStatus::CheckRulesAndApply_(const Req_& req_, std::shared_ptr<FatalLog>& tmpClone_) {
    const auto pcr = HelperD_(req_);
    if (!pcr) return false;
    using Rule = EExecutionCmdID (LcStatus::*)(const TransReqPreCheckResult&) const;
    // The rules run in this order and the first one that does not continue decides. The repeat
    // check comes last because it may search the record list and complete a record there, which
    // requests settled by an earlier rule should not cause.
    static constexpr std::array<Rule, 5> kRules = {
        &LcStatus::CheckRuleViolation_LcAlreadyStopped_, &LcStatus::CheckRuleViolation_StartTransition_,
        &LcStatus::CheckRuleViolation_StopTransition_, &LcStatus::CheckRuleViolation_UnsupportStartStopTransition_,
        &LcStatus::CheckRuleViolation_ResetSameTransition_};
    for (const Rule r : kRules) {
        const EExecutionCmdID res = (this->*r)(*pcr);
        // Stop becomes true and Abort becomes false; in both cases Apply_ is not reached.
        if (!res.isContinue()) return res.isStop();
    }
    return ApplyRestoringOnThrow_(*pcr, tmpClone_);
}

// The entry point for changes. One lock covers check, rules and change, so two threads reporting
// at once are handled one after the other and the second is judged by the mask the first one left.
bool LcStatus::_SetLcStatus(ELcCompID lcCID_, std::optional<bool> bStartStopFailFlag_,
                            std::shared_ptr<FatalLog> frcError_, std::shared_ptr<AbsCoreTask> atask_) {
    if (IsInvalid_()) return false;
    const Req_ req{lcCID_, bStartStopFailFlag_, std::move(frcError_), std::move(atask_)};
    // A clone made for the record list, cleaned up once the lock is free.
    std::shared_ptr<FatalLog> tmp;
    bool res = false;
    try {
        std::lock_guard lk(l_);
        // The mask may have been removed by clean-up between the first test and the lock; the
        // request then returns false.
        res = m_.has_value() && CheckRulesAndApply_(req, tmp);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // The lock guard lives inside the try block, so it has been released by the time a handler
        // runs, and the clone is cleaned up without this call's lock here too.
        if (tmp) tmp->_ForceCleanUp();
        throw;
    }
    if (tmp) tmp->_ForceCleanUp();
    return res;
}

}  // namespace trte
