/*
 * Keeps the records and small values that threads share about one task, and answers queries from
 * them. Records sit in shared handles under rm_. Setters publish several of them as atomic plain
 * pointers too, so the state and identity queries take no lock. Status, phase and run-number
 * changes go on to the dynamic monitor record once CreateLcTLB has stored one; the cease record is
 * made from that one, so it comes second. Start, stop and join only pass a validity test before
 * the concrete task takes over. _CleanUp takes the records out under rm_ and cleans them up after
 * releasing it.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"

#include <mutex>
#include <utility>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// Squeezes an optional enum into one byte so that it fits a lock-free atomic. The enum's values
// must fit std::int8_t and must differ from none_; a value equal to none_ would read back as no
// value.
template <class E>
std::int8_t Enc8_(std::optional<E> v_, std::int8_t none_) {
    return v_ ? static_cast<std::int8_t>(fwenum::ToInt(*v_)) : none_;
}

// Casts without a range check, so it is meant for bytes written by Enc8_ with the same enum type
// and the same none_.
template <class E>
std::optional<E> Dec8_(std::int8_t v_, std::int8_t none_) {
    if (v_ == none_) return std::nullopt;
    return static_cast<E>(v_);
}

// Each half goes through std::uint8_t first because a negative byte would otherwise be
// sign-extended over the other half. Pack_(-128, 5) gives 0x0580; without the inner cast the
// current byte would fill the high byte with ones and the 5 would be lost.
constexpr std::uint16_t Pack_(std::int8_t cur_, std::int8_t prev_) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(cur_) |
                                      (static_cast<std::uint16_t>(static_cast<std::uint8_t>(prev_)) << 8));
}
// The way back to a signed byte restores the none marker: for 0x0580 Cur_ gives -128 and Prev_
// gives 5.
constexpr std::int8_t Cur_(std::uint16_t v_) { return static_cast<std::int8_t>(v_ & 0xFF); }
constexpr std::int8_t Prev_(std::uint16_t v_) { return static_cast<std::int8_t>(v_ >> 8); }

}  // namespace

// The value fields start with real enum values rather than the none marker, which appears only
// when none is stored, as in _CleanUp. The run number starts at -1 so that the first _IncEuRNumber
// answers 0.
AbsCoreTask::AbsCoreTask()
    : life_(std::make_shared<TaskLifeMark>()),
      sr_(Enc8_<ETaskSelfCheckResultID>(ETaskSelfCheckResultID::eScrNA, kNone8_)),
      xrn_(-1),
      abm_(Enc8_<EFwApiBookmarkID>(EFwApiBookmarkID::eNA, kNone8_)),
      tphid_(Enc8_<ETaskXPhaseID>(ETaskXPhaseID::eNA, kNone8_)),
      ctx_(Pack_(Enc8_<ETaskApiContextID>(ETaskApiContextID::eDontCare, kNone8_),
                 Enc8_<ETaskApiContextID>(ETaskApiContextID::eDontCare, kNone8_))) {}

// The mark is a shared object of its own, so a holder can still read it after the task's memory is
// gone.
AbsCoreTask::~AbsCoreTask() { life_->bAlive.store(false, std::memory_order_release); }

std::string AbsCoreTask::ToString() const { return AOBase::ToString(); }

// Loads the pointer once and runs f_ on that one record, so a concurrent replacement cannot change
// the record halfway through a query. No lock is held while f_ runs, which matters because the
// status record may do work of its own. A missing record gives the same answer as an invalid task.
template <class R, class F>
R AbsCoreTask::WithState_(R inv_, F&& f_) const {
    if (_isInvalid()) return inv_;
    const TaskStatus* st = vtst_.load(std::memory_order_acquire);
    return st ? f_(*st) : inv_;
}

template <class R, class F>
R AbsCoreTask::WithBadge_(R inv_, F&& f_) const {
    if (_isInvalid()) return inv_;
    const TaskIdentity* tb = vtb_.load(std::memory_order_acquire);
    return tb ? f_(*tb) : inv_;
}

template <class T>
void AbsCoreTask::StoreRecord_(std::shared_ptr<T>& h_, std::atomic<T*>& v_, std::shared_ptr<T>& vv_) {
    // Pinned before it is published: a reader may pick up the plain pointer at once and holds no
    // handle of its own. Only a repeat of the current record is skipped, so storing A, B and A
    // again leaves three entries. Storing null clears the view but keeps the earlier pins.
    if (vv_ && vv_ != h_) pin_.push_back(vv_);
    v_.store(vv_.get(), std::memory_order_release);
    h_.swap(vv_);  // the old value goes after the lock, with the argument
}

// Makes a new immutable pair for each change instead of editing the old one, so a reader without
// the lock sees an identity and a connection that were stored together. Must run after tb_ or uc_
// has its new value.
void AbsCoreTask::PublishBadgeAndConn_() {
    if (!tb_ && !uc_) {
        vbc_.store(nullptr, std::memory_order_release);
        return;
    }
    // The pair enters bcPin_ before its address is published and is never removed while the task
    // lives, so a reader still on an older pair can finish. The pair also keeps its identity
    // record alive, but not the connection.
    bcPin_.push_back(std::make_unique<const BadgeAndConn_>(BadgeAndConn_{tb_, uc_}));
    vbc_.store(bcPin_.back().get(), std::memory_order_release);
}

// --- state queries ---

bool AbsCoreTask::isStarted() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isStarted(); });
}
bool AbsCoreTask::isPendingRun() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isPendingRun(); });
}
bool AbsCoreTask::isRunning() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isRunning(); });
}
bool AbsCoreTask::isDone() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isDone(); });
}
bool AbsCoreTask::isCanceled() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isCanceled(); });
}
bool AbsCoreTask::isFailed() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isFailed(); });
}
bool AbsCoreTask::isTerminating() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isTerminating(); });
}
bool AbsCoreTask::isTerminated() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isTerminated(); });
}
bool AbsCoreTask::isStopping() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isStopping(); });
}
bool AbsCoreTask::isCanceling() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isCanceling(); });
}
bool AbsCoreTask::isPendingStopRequest() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isPendingStopRequest(); });
}
bool AbsCoreTask::isPendingCancelRequest() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isPendingCancelRequest(); });
}
bool AbsCoreTask::isAborting() const {
    return WithState_(false, [](const TaskStatus& s_) { return s_.isAborting(); });
}
std::optional<ETaskState> AbsCoreTask::dtaskStatusID() const {
    return WithState_(std::optional<ETaskState>(), [](const TaskStatus& s_) { return s_._GetStateID(); });
}

// --- identity and capability queries ---

bool AbsCoreTask::isFwRoot() const {
    return WithBadge_(false, [](const TaskIdentity& id_) { return id_.isFwRoot(); });
}
bool AbsCoreTask::isCurrentTask() const {
    return !_isInvalid() && TaskTools::IsCurPyThread(vdht_.load(std::memory_order_acquire));
}
// A valid task without an error record answers false, not true.
bool AbsCoreTask::isErrorFree() const {
    if (_isInvalid()) return false;
    const auto te = _tskError();
    return te ? te->isErrorFree() : false;
}
bool AbsCoreTask::isEnclosingPyThread() const {
    return WithBadge_(false, [](const TaskIdentity& id_) { return id_.isEnclosingPyThread(); });
}
bool AbsCoreTask::isEnclosingStartupThread() const {
    return WithBadge_(false, [](const TaskIdentity& id_) { return id_.isEnclosingStartupThread(); });
}
bool AbsCoreTask::isAutoStartEnclHThrdEnabled() const { return !_isInvalid() && _isAutoStartEnclHThrdEnabled(); }
bool AbsCoreTask::isAutoEnclosed() const {
    return WithBadge_(false, [](const TaskIdentity& id_) { return id_.isAutoEnclosed(); });
}
bool AbsCoreTask::isCFwThread() const {
    return WithBadge_(false, [](const TaskIdentity& id_) { return id_.isCFwThread(); });
}
// Skips the validity test of its neighbours: the answer holds until the identity record is
// dropped.
bool AbsCoreTask::isDrivingXTask() const {
    const TaskIdentity* tb = vtb_.load(std::memory_order_acquire);
    return tb && tb->isDrivingXTask();
}
// A valid task that has no identity record yet answers true; only the eCFwThread type rules error
// handling out.
bool AbsCoreTask::isErrorHandlingAvailable() const {
    if (_isInvalid()) return false;
    const TaskIdentity* tb = vtb_.load(std::memory_order_acquire);
    return !(tb && tb->isCFwThread());
}
std::optional<std::int64_t> AbsCoreTask::dtaskUID() const {
    return WithBadge_(std::optional<std::int64_t>(), [](const TaskIdentity& id_) { return id_.dtaskUID(); });
}
std::optional<std::int64_t> AbsCoreTask::_badgeUID() const {
    // The record stored with tb_, unlike dtaskUID() also on an invalid task.
    const TaskIdentity* tb = vtb_.load(std::memory_order_acquire);
    return tb ? tb->dtaskUID() : std::nullopt;
}
std::optional<std::string> AbsCoreTask::dtaskName() const {
    return WithBadge_(std::optional<std::string>(), [](const TaskIdentity& id_) { return id_.dtaskName(); });
}
std::shared_ptr<AbsFwProfile> AbsCoreTask::daprofile() const { return _isInvalid() ? nullptr : _daprofile(); }
std::optional<std::int64_t> AbsCoreTask::threadUID() const {
    return WithBadge_(std::optional<std::int64_t>(), [](const TaskIdentity& id_) { return id_.threadUID(); });
}
std::optional<std::int64_t> AbsCoreTask::threadNID() const {
    return WithBadge_(std::optional<std::int64_t>(), [](const TaskIdentity& id_) { return id_.threadNID(); });
}
bool AbsCoreTask::_isFwThread() const {
    return WithBadge_(false, [](const TaskIdentity& id_) { return id_.isFwThread(); });
}

// --- without a validity test ---

bool AbsCoreTask::isInLcCeaseMode() const { return !_isNone(ceaseTLBState()); }

bool AbsCoreTask::_isAlive() const {
    const PyThread* h = vdht_.load(std::memory_order_acquire);
    if (!h) return false;
    // The read brings the stored state in line with the host thread.
    if (const TaskStatus* st = vtst_.load(std::memory_order_acquire)) (void)st->_GetStateID();
    return h->isAlive();
}

// Leaves the status record alone, unlike _isAlive, so it can be asked without causing a state
// change.
bool AbsCoreTask::_isHostThreadUp() const {
    const PyThread* h = vdht_.load(std::memory_order_acquire);
    return h != nullptr && h->isAlive();
}

// None means that there was no host thread at the first look. If the thread handle is dropped
// between that look and _isAlive, the answer is false.
std::optional<bool> AbsCoreTask::isHostThreadAlive() const {
    if (!vdht_.load(std::memory_order_acquire)) return std::nullopt;
    return _isAlive();
}

std::shared_ptr<Mutex> AbsCoreTask::_tstMtx() const {
    HostLock lk(rm_);
    return mst_;
}
// The lock on the weak handle can fail when the pair just read has been replaced and its
// connection released, so callers must expect null even on a task that had a connection.
std::shared_ptr<IUTaskConn> AbsCoreTask::_utConn() const {
    const BadgeAndConn_* r = vbc_.load(std::memory_order_acquire);
    return r != nullptr ? r->uc.lock() : nullptr;
}

// --- field accessors ---

std::shared_ptr<TaskStatus> AbsCoreTask::_tskState() const {
    HostLock lk(rm_);
    return tst_;
}
std::optional<ETaskXPhaseID> AbsCoreTask::_tskXPhase() const { return Dec8_<ETaskXPhaseID>(tphid_.load(), kNone8_); }
// Both contexts come from one load, so they belong together. Setting A and then eDontCare still
// answers A; a second eDontCare in a row pushes A out and the answer is eDontCare. A current
// context of none is answered as none, without falling back to the previous one.
std::optional<ETaskApiContextID> AbsCoreTask::_tskApiCtx() const {
    const std::uint16_t v = ctx_.load();
    auto cur = Dec8_<ETaskApiContextID>(Cur_(v), kNone8_);
    if (cur && isDontCare(*cur)) return Dec8_<ETaskApiContextID>(Prev_(v), kNone8_);
    return cur;
}
std::shared_ptr<TaskIdentity> AbsCoreTask::_tskBadge() const {
    const BadgeAndConn_* r = vbc_.load(std::memory_order_acquire);
    return r != nullptr ? r->tb : nullptr;
}
std::pair<std::shared_ptr<TaskIdentity>, std::shared_ptr<IUTaskConn>> AbsCoreTask::_tskBadgeAndConn() const {
    const BadgeAndConn_* r = vbc_.load(std::memory_order_acquire);
    if (r == nullptr) return {};
    return {r->tb, r->uc.lock()};
}
std::shared_ptr<CoreTaskError> AbsCoreTask::_tskError() const {
    HostLock lk(rm_);
    return te_;
}
PyThreadPtr AbsCoreTask::_dHThrd() const {
    HostLock lk(rm_);
    return dht_;
}
std::optional<std::int64_t> AbsCoreTask::_xrNum() const {
    const std::int64_t v = xrn_.load();
    return v == kNone64_ ? std::nullopt : std::optional<std::int64_t>(v);
}
std::optional<EFwApiBookmarkID> AbsCoreTask::_fwapiBM() const { return Dec8_<EFwApiBookmarkID>(abm_.load(), kNone8_); }
std::shared_ptr<LcDynamicTLB> AbsCoreTask::_lcDynTLB() const {
    HostLock lk(rm_);
    return dtlb_;
}
std::shared_ptr<LcCeaseTLB> AbsCoreTask::_lcCeaseTLB() const {
    HostLock lk(rm_);
    return ctlb_;
}
// Counts rather than flags, since several starts may overlap: after two claims and one _EndStart
// the count is 1 and _ClaimDrop still refuses. Both claims test and change under sm_, so a start
// and a drop cannot both succeed. A drop is final, as bDropped_ is never reset.
bool AbsCoreTask::_ClaimStart() {
    HostLock lk(sm_);
    if (bDropped_) return false;
    ++nStarts_;
    return true;
}

void AbsCoreTask::_EndStart() {
    HostLock lk(sm_);
    if (nStarts_ > 0) --nStarts_;
}

bool AbsCoreTask::_ClaimDrop() {
    HostLock lk(sm_);
    if (nStarts_ > 0) return false;
    bDropped_ = true;
    return true;
}

std::optional<ETaskSelfCheckResultID> AbsCoreTask::_selfCheckResult() const {
    return Dec8_<ETaskSelfCheckResultID>(sr_.load(), kNone8_);
}

// Copies both handles under rm_ and calls the status record after releasing it, because rm_ is
// never held while calling out. Both setters end here, so the status record learns the host thread
// whichever of the two is stored first.
void AbsCoreTask::ShareHostThread_() {
    std::shared_ptr<TaskStatus> st;
    PyThreadPtr h;
    {
        HostLock lk(rm_);
        st = tst_;
        h = dht_;
    }
    if (st) st->_SetHostThread(std::move(h));
}

void AbsCoreTask::_tskState(std::shared_ptr<TaskStatus> vv_) {
    {
        HostLock lk(rm_);
        StoreRecord_(tst_, vtst_, vv_);
    }
    // Outside the block above because ShareHostThread_ takes rm_ itself.
    ShareHostThread_();
}
// Set twice per callback: published without a fence.
void AbsCoreTask::_tskXPhase(std::optional<ETaskXPhaseID> vv_) {
    tphid_.store(Enc8_(vv_, kNone8_), std::memory_order_release);
}
// Swaps the whole word, so no reader sees the new current context beside a stale previous one.
// From 0x0301 (current 1, previous 3), setting 2 gives 0x0102: the 1 moves up and the 3 is
// forgotten. A failed exchange reloads old and packs again.
void AbsCoreTask::_tskApiCtx(std::optional<ETaskApiContextID> vv_) {
    const std::int8_t nv = Enc8_(vv_, kNone8_);
    std::uint16_t old = ctx_.load();
    // The old current context becomes the previous one in the same step.
    while (!ctx_.compare_exchange_weak(old, Pack_(nv, Cur_(old)))) {
    }
}
void AbsCoreTask::_tskBadge(std::shared_ptr<TaskIdentity> vv_) {
    HostLock lk(rm_);
    StoreRecord_(tb_, vtb_, vv_);
    PublishBadgeAndConn_();
}
void AbsCoreTask::_tskError(std::shared_ptr<CoreTaskError> vv_) {
    HostLock lk(rm_);
    StoreRecord_(te_, vte_, vv_);
}
void AbsCoreTask::_dHThrd(PyThreadPtr vv_) {
    {
        HostLock lk(rm_);
        StoreRecord_(dht_, vdht_, vv_);
    }
    ShareHostThread_();
}
void AbsCoreTask::_utConn(std::shared_ptr<IUTaskConn> vv_) {
    HostLock lk(rm_);
    uc_.swap(vv_);  // the old value goes after the lock, with the argument
    PublishBadgeAndConn_();
}
void AbsCoreTask::_xrNum(std::optional<std::int64_t> vv_) { xrn_.store(vv_.value_or(kNone64_)); }
void AbsCoreTask::_fwapiBM(std::optional<EFwApiBookmarkID> vv_) { abm_.store(Enc8_(vv_, kNone8_)); }
void AbsCoreTask::_lcDynTLB(std::shared_ptr<LcDynamicTLB> vv_) {
    HostLock lk(rm_);
    StoreRecord_(dtlb_, vdtlb_, vv_);
}
// The cease record is not pinned and has no plain pointer: readers must take a handle through
// _lcCeaseTLB(), and bCtlb_ only tells them whether that is worth the lock.
void AbsCoreTask::_lcCeaseTLB(std::shared_ptr<LcCeaseTLB> vv_) {
    HostLock lk(rm_);
    ctlb_.swap(vv_);  // the old value goes after the lock, with the argument
    bCtlb_.store(ctlb_ != nullptr, std::memory_order_release);
}
void AbsCoreTask::_tstMtx(std::shared_ptr<Mutex> mtxTST_) {
    HostLock lk(rm_);
    mst_.swap(mtxTST_);  // the old value goes after the lock, with the argument
}
bool AbsCoreTask::_selfCheckResult(std::optional<ETaskSelfCheckResultID> scr_) {
    const std::int8_t nv = Enc8_(scr_, kNone8_);
    std::int8_t old = sr_.load();
    // The stored value is judged again after each failed exchange, so a stop or abort that another
    // thread stores in between is not overwritten by this result.
    do {
        const auto cur = Dec8_<ETaskSelfCheckResultID>(old, kNone8_);
        if (cur && isScrNOK(*cur)) return false;
    } while (!sr_.compare_exchange_weak(old, nv));
    return true;
}

// --- execution phase, API context, run number ---

ETaskXPhaseID AbsCoreTask::_GetTaskXPhase() const {
    if (_isInvalid()) return ETaskXPhaseID::eNA;
    const auto md = _tdMtx();
    if (!md) return ETaskXPhaseID::eNA;
    std::lock_guard lk(*md);
    return _tskXPhase().value_or(ETaskXPhaseID::eNA);
}

ETaskApiContextID AbsCoreTask::_GetTaskApiContext() const {
    if (_isInvalid()) return ETaskApiContextID::eDontCare;
    const auto md = _tdMtx();
    if (!md) return ETaskApiContextID::eDontCare;
    std::lock_guard lk(*md);
    return _tskApiCtx().value_or(ETaskApiContextID::eDontCare);
}

void AbsCoreTask::_SetTaskXPhase(ETaskXPhaseID xphaseID_) {
    if (_isInvalid()) return;
    _tskXPhase(xphaseID_);
    UpdateDynTLB_({.xphaseID_ = xphaseID_});
}

void AbsCoreTask::_SetTaskApiContext(ETaskApiContextID eApiCtxID_) {
    if (_isInvalid()) return;
    _tskApiCtx(eApiCtxID_);
}

void AbsCoreTask::_SetFwApiBookmark(EFwApiBookmarkID eFwApiBookmarkID_) {
    if (_isInvalid()) return;
    _fwapiBM(eFwApiBookmarkID_);
}

// Answers the number this call produced, so two concurrent callers get different ones: from -1
// they get 0 and 1. A result of -1 means that nothing was counted.
std::int64_t AbsCoreTask::_IncEuRNumber() {
    if (_isInvalid()) return -1;
    std::int64_t old = xrn_.load();
    std::int64_t nv = 0;
    do {
        // Without this test INT64_MIN + 1 would be stored and a cleaned-up task would appear to
        // have a run number again.
        if (old == kNone64_) return -1;  // cleaned up meanwhile
        nv = old + 1;
    } while (!xrn_.compare_exchange_weak(old, nv));
    UpdateDynTLB_({.euRNumber_ = nv});
    return nv;
}

// --- monitor records ---

ELcCeaseTLBState AbsCoreTask::ceaseTLBState() const {
    // Spares tasks without a cease record the lock. The handle is tested again below because the
    // record may be dropped between the two reads.
    if (!bCtlb_.load(std::memory_order_acquire)) return ELcCeaseTLBState::eNone;
    const auto c = _lcCeaseTLB();
    return c ? c->ceaseState() : ELcCeaseTLBState::eNone;
}

std::shared_ptr<const ILcCeaseTLBView> AbsCoreTask::_lcCeaseTLBView() const { return _lcCeaseTLB(); }

// The record is built without rm_, since building calls out to the monitor and to the task's own
// queries. Two callers can therefore both build one; the second finds dtlb_ set and answers the
// stored record, letting its own go.
std::shared_ptr<LcDynamicTLB> AbsCoreTask::CreateLcTLB() {
    if (auto d = _lcDynTLB()) return d;
    const auto tb = _tskBadge();
    std::shared_ptr<LcDynamicTLB> rec;
    if (isAutoEnclosed() || (tb && tb->isCFwThread())) {
        rec = LcDynamicTLB::_GetDummyTLB();
    } else if (isRunning()) {
        // weak_from_this().lock() gives null instead of throwing when no shared handle owns the
        // task.
        rec = LcDynamicTLB::_CreateTLB(weak_from_this().lock(), tb, xCard(), tb && tb->isDrivingXTask());
    }
    if (!rec) return nullptr;
    {
        HostLock lk(rm_);
        if (dtlb_) return dtlb_;  // stored meanwhile: that one stays
        // StoreRecord_ swaps its argument with the old handle, so a copy is passed and rec remains
        // for the return.
        auto stored = rec;
        StoreRecord_(dtlb_, vdtlb_, stored);
    }
    // Read only after the record is in place: changes made earlier found no record to report to
    // and are caught up here, while later ones report themselves. For the dummy the update below
    // does nothing.
    const auto xrn = xrNumber();
    const auto xph = taskXPhase();
    const auto tst = dtaskStatusID();
    UpdateDynTLB_({.euRNumber_ = xrn, .xphaseID_ = xph, .tskState_ = tst});
    return rec;
}

// The dynamic record is asked for first, so once it is dropped the answer is null even if a cease
// record is still stored.
std::shared_ptr<LcCeaseTLB> AbsCoreTask::CreateLcCeaseTLB(const std::shared_ptr<Mutex>& mdCTLB_, bool bEnding_) {
    const auto d = _lcDynTLB();
    if (!d) return nullptr;
    if (auto c = _lcCeaseTLB()) return c;
    const auto tb = _tskBadge();
    if (isAutoEnclosed() || (tb && tb->isCFwThread())) return nullptr;
    auto rec = d->_CreateCeaseTLB(mdCTLB_, bEnding_);
    if (!rec) return nullptr;
    // Taken only now because the creation above calls out. If another caller stored a record
    // meanwhile, that one is answered; the surplus rec was declared before the lock and so is
    // destroyed after rm_ is released.
    HostLock lk(rm_);
    if (!ctlb_) ctlb_ = std::move(rec);
    bCtlb_.store(true, std::memory_order_release);
    return ctlb_;
}

// Works on the plain pointer without rm_; pin_ keeps the record usable even if it is dropped
// during the update. The dummy is skipped because it is shared, and one task's values must not
// show up under another.
void AbsCoreTask::UpdateDynTLB_(const LcDynTLBUpdate& upd_) const {
    LcDynamicTLB* const d = vdtlb_.load(std::memory_order_acquire);
    if (d == nullptr || d->_isDummyTLB()) return;
    d->_UpdateDynTLB(upd_);
}

// --- task operations ---

bool AbsCoreTask::StartTask(const std::shared_ptr<BinarySemaphore>& semStart_, const PreCheckPtr& tskOpPCheck_,
                            const TaskPtr& curTask_) {
    if (_isInvalid()) return false;
    return _StartTask(semStart_, tskOpPCheck_, curTask_);
}

bool AbsCoreTask::StopTask(const CoreTaskStopArgs& args_) {
    if (_isInvalid()) return false;
    return _StopTask(args_);
}

bool AbsCoreTask::JoinTask(const std::shared_ptr<Timeout>& timeout_, const PreCheckPtr& tskOpPCheck_,
                           const TaskPtr& curTask_, bool bFailureEnds_) {
    if (_isInvalid()) return false;
    return _JoinTask(timeout_, tskOpPCheck_, curTask_, bFailureEnds_);
}

std::optional<ETaskSelfCheckResultID> AbsCoreTask::SelfCheckTask() {
    if (_isInvalid()) return std::nullopt;
    return _SelfCheckTask();
}

ETaskSelfCheckResultID AbsCoreTask::_SelfCheckTask() {
    using R = ETaskSelfCheckResultID;
    if (_isInvalid()) return R::eScrStop;
    // Reads the field anew on each call, so the method answers the result in force and not merely
    // the one it computed. If this call finds a stop while another thread has already stored an
    // abort, the abort is answered.
    const auto stored = [this] { return _selfCheckResult().value_or(R::eScrNA); };
    if (isScrNOK(stored())) return stored();
    const R own = LcDelegateClient::_PcSelfCheck();
    if (isScrNOK(own)) {
        (void)_selfCheckResult(own);  // a stop or abort stored meanwhile stays
        return stored();
    }
    // The concrete task's check runs only on the host thread of a started task; other callers get
    // what was stored last. A passing result of the client's own check is not stored.
    if (!TaskTools::IsCurPyThread(_dHThrd()) || !isStarted()) return stored();
    (void)_selfCheckResult(_PcSelfCheck());
    return stored();
}

void AbsCoreTask::_PcSetLcDelegate(const DelegatePtr& lcPxy_, bool bForceUnset_) {
    LcDelegateClient::_PcSetLcDelegate(lcPxy_, bForceUnset_);
    // Asks the client what is set now instead of looking at lcPxy_, so a call that leaves an
    // earlier delegate in place passes that one on again.
    if (_PcIsLcDelegateSet()) _PropagateLcDelegate();
}

ETaskState AbsCoreTask::_SetGetTaskStatus(ETaskState newSt_) {
    if (_isInvalid()) return ETaskState::eInitialized;
    const auto st = _tskState();
    if (!st) return ETaskState::eInitialized;
    // The status record has the last word: its answer, not newSt_, goes to the monitor record and
    // the caller.
    const ETaskState res = st->_SetGetStateID(newSt_);
    UpdateDynTLB_({.tskState_ = res});
    return res;
}

std::optional<ETaskState> AbsCoreTask::_CheckSetTaskStatus(ETaskState newState_, bool bSetOnly_) {
    return LcDelegateClient::_HMPKUSTZ(*this, newState_, bSetOnly_);
}

bool AbsCoreTask::_CheckNotifyLcFailure() { return LcDelegateClient::_HMPKUSLF(*this); }
bool AbsCoreTask::_NotifyLcFailureByAbortCmd() { return LcDelegateClient::_HMPKUSLF(*this, true); }

EExecutionCmdID AbsCoreTask::_HandleXcp(const AnyXcp& xcp_, bool bCaughtByApiXtor_) {
    return LcDelegateClient::_HMPKBA(*this, xcp_, bCaughtByApiXtor_);
}

std::optional<std::string> AbsCoreTask::_ToString() const {
    const std::string cls = BaseTools::TypeName(*this);
    if (_isInvalid()) return cls;
    const auto tb = _tskBadge();
    const auto st = _tskState();
    const std::string badge = tb ? tb->_ToString(false, false).value_or(std::string()) : std::string("None");
    return FmtTxt(EFwTxtID::eLogMsg_AbsTask_TID_001, cls, badge, isRunning() ? "True" : "False",
                  st ? st->ToString() : std::string("None"));
}

void AbsCoreTask::_CleanUp() {
    // Counted first: a purge that reads the count after it walks the tables.
    taskchanges::CountCleanUp();
    // The status record doubles as the marker for the first pass: it is taken out below, so a
    // repeated call skips the handler's clean-up. The monitor report must also come before
    // _lcDynTLB(nullptr), after which there is no record to reach.
    if (_tskState()) {
        UpdateDynTLB_({.bCleanedUp_ = true});
        PcErrorHandler::_CleanUp();
    }
    _xrNum(std::nullopt);
    _utConn(nullptr);
    // Goes through the setter while the status record is still set, so that record is told to let
    // go of the host thread too.
    _dHThrd(nullptr);
    _fwapiBM(std::nullopt);
    _lcDynTLB(nullptr);
    _tskApiCtx(std::nullopt);
    _tskXPhase(std::nullopt);
    _lcCeaseTLB(nullptr);
    std::shared_ptr<TaskStatus> tst;
    std::shared_ptr<CoreTaskError> te;
    std::shared_ptr<TaskIdentity> tb;
    std::shared_ptr<Mutex> mst;
    {
        // Handles and plain pointers are cleared in one locked step, so later queries find
        // nothing. A reader that loaded a pointer just before still has a live object through
        // pin_, though it may already be cleaned up. The CleanUp calls wait until rm_ is free.
        HostLock lk(rm_);
        tst.swap(tst_);
        te.swap(te_);
        tb.swap(tb_);
        // Comes after tb_ is taken out: with uc_ null as well, this clears vbc_. Run earlier, it
        // would publish one more pair naming the old identity.
        PublishBadgeAndConn_();
        mst.swap(mst_);
        vtst_.store(nullptr, std::memory_order_release);
        vte_.store(nullptr, std::memory_order_release);
        vtb_.store(nullptr, std::memory_order_release);
    }
    if (tst) tst->CleanUp();
    if (te) te->CleanUp();
    if (tb) tb->CleanUp();
    if (mst) mst->CleanUp();
    // Storing none above only moved the last context into the previous byte, as in 0x0001 becoming
    // 0x0180. This clears both halves, giving 0x8080.
    ctx_.store(Pack_(kNone8_, kNone8_));
}

}  // namespace trte
