/*
 * Links the mirror of an application task to the framework task that runs it. The first accepted
 * _UpdateUTD fills a snapshot with the task's identity, profile, thread and send operator; that
 * update and later ones set its state and pass it to the mirror, until a failure or an end
 * disconnects the mirror. Error, message and queue operations check the connection and the
 * life-cycle delegate before they reach the error record or the send operator. The data mutex md_
 * is recursive and shared with the snapshot, while mirrorAt_ tells without a lock whether the
 * mirror is still connected. Logging, sending and the release of handles are kept out of that
 * mutex.
 */
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"

#include <limits>
#include <typeinfo>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwssys/fwmt/api/xlogapibase.hpp"
#include "trte/rfw/fwssys/fwmt/api/xtaskerrorimpl.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn_detail.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trteg/rfwg/gwimpl.hpp"
#include "trteg/rfwg/gwimplac.hpp"

namespace trte {

namespace {

using apptaskconn_detail::Lock;
using apptaskconn_detail::True;

// Hooks that, where set, replace the gate query, the making of API errors and the choice of send
// operator below. Each hook is tested by itself, so a partly filled Env falls back to the regular
// call for the rest.
SharedSlot<const AppTaskConn::Env>& EnvSlot() {
    static auto& s = *new SharedSlot<const AppTaskConn::Env>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// The function that yields the current life-cycle delegate, shared by all connections; null until
// _SetPRFC installs one.
std::atomic<AppTaskConn::LcDelegateProvider>& Prfc() {
    static std::atomic<AppTaskConn::LcDelegateProvider> p{nullptr};
    return p;
}

// The runnable as send operator. The runnable is held weakly: it owns the
// connection, not the other way round.
class RunnableSendOperator final : public IUTSendOperator {
public:
    explicit RunnableSendOperator(std::weak_ptr<AbsRunnable> rbl_) : r_(std::move(rbl_)) {}
    bool _SendMessage(const std::shared_ptr<IFwMesg>& msg_, const MsgSendCheck* chk_) override {
        // The locked handle keeps the runnable alive for the whole call. Once it is gone, a send
        // answers false and a queue trigger -1.
        const auto r = r_.lock();
        return r && r->_SendMessage(msg_, chk_);
    }
    std::int64_t _TriggerQueueProc(bool bExtQueue_) override {
        const auto r = r_.lock();
        return r ? r->_TriggerQueueProc(bExtQueue_) : -1;
    }

private:
    std::weak_ptr<AbsRunnable> r_;
};

bool IsFwGateConnected() {
    auto e = EnvSlot().Get();
    if (e && e->isFwGateConnected) return e->isFwGateConnected();
    return FwGateConnectorAP::_APIsFwGateConnected();
}

// te_ must not be null: the regular path dereferences it.
std::shared_ptr<tavrinrte::api::ITaskError> MakeTaskError(const std::shared_ptr<XTaskErrorImpl>& te_) {
    auto e = EnvSlot().Get();
    if (e && e->hmcte) return e->hmcte(te_);
    return HMCTE(*te_);
}

// Null when the task offers no operator; _SetData then refuses to fill the snapshot (VFE_00946).
std::shared_ptr<IUTSendOperator> SendOperatorOf(const AbsCoreTask& atask_) {
    auto e = EnvSlot().Get();
    if (e && e->sendOperator) return e->sendOperator(atask_);
    auto r = atask_.sendOperator();
    return r ? std::make_shared<RunnableSendOperator>(r) : nullptr;
}

std::string UidText(const std::optional<std::int64_t>& uid_) {
    return uid_ ? std::to_string(*uid_) : std::string(CommonDefines::_STR_NONE);
}

}  // namespace

IUTSendOperator::~IUTSendOperator() = default;

// Upper-cases the first byte and lower-cases all the others, ASCII letters only and without regard
// to the locale: "main TASK" becomes "Main task". With a first byte that is no letter nothing is
// upper-cased, so "[Main] Task" becomes "[main] task".
std::string CapitalizeAscii(std::string s_) {
    for (std::size_t i = 0; i < s_.size(); ++i) {
        const char c = s_[i];
        if (i == 0 && c >= 'a' && c <= 'z') s_[i] = static_cast<char>(c - 'a' + 'A');
        if (i > 0 && c >= 'A' && c <= 'Z') s_[i] = static_cast<char>(c - 'A' + 'a');
    }
    return s_;
}

void AppTaskConn::Reports::Flush() {
    // The codes are moved out before they are logged, so a second Flush does not log them again.
    auto v = std::move(vfe_);
    vfe_.clear();
    for (auto c : v) vlogapi::LogOEC(true, c);
}

// ===========================================================================
// Snapshot
// ===========================================================================

AppTaskConn::UTConnData::UTConnData(std::shared_ptr<std::recursive_mutex> ma_) : mx_(std::move(ma_)) {
    // The snapshot brings no mutex of its own: it locks the one its connection passes in, and
    // without one it stays invalid.
    if (!this->mx_) {
        CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00007);
        return;
    }
    bValid_ = true;
}

AppTaskConn::UTConnData::~UTConnData() = default;

// Each getter answers empty for an invalid snapshot. The lock is recursive, so _UpdateUTD and
// others may call these while they hold the connection's data mutex. A clean-up between the test
// and the lock does no harm, since the fields read are then already cleared.
#define TRTE_UTCD_GET(type_, name_, field_)           \
    type_ AppTaskConn::UTConnData::name_() const {    \
        if (isInvalid_()) return {};                  \
        std::lock_guard lk(*mx_);                     \
        return field_;                                \
    }
TRTE_UTCD_GET(std::optional<bool>, isMsgXTask, bM_)
TRTE_UTCD_GET(std::optional<std::int64_t>, dtaskUID, tid_)
TRTE_UTCD_GET(std::optional<std::string>, dtaskName, tn_)
TRTE_UTCD_GET(std::optional<EUTaskXState>, utaskXState, xst_)
TRTE_UTCD_GET(PyThreadPtr, dtaskPyThread, dht_)
TRTE_UTCD_GET(std::shared_ptr<TaskStatus>, _dtaskStatus, st_)
TRTE_UTCD_GET(std::shared_ptr<IUTSendOperator>, _msgOperator, sndOp_)
#undef TRTE_UTCD_GET

AppTaskConn::UTConnData::SendFacts AppTaskConn::UTConnData::sendFactsHeld() const {
    // The caller must hold the shared mutex, which is not taken here; this makes state, message
    // kind and operator belong to the same moment.
    if (isInvalid_()) return {};
    return {xst_, bM_, sndOp_};
}

std::optional<EUTaskXState> AppTaskConn::UTConnData::utaskXStateHeld() const {
    // As above, for callers already inside the data mutex, such as _sendState.
    if (isInvalid_()) return {};
    return xst_;
}

void AppTaskConn::UTConnData::_SetData(const std::shared_ptr<TaskIdentity>& tskBadge_,
                                       const std::shared_ptr<AbsFwProfile>& fwtPrf_, const PyThreadPtr& dhThrd_,
                                       const std::shared_ptr<IUTSendOperator>& sndOperator_) {
    Reports r;
    _SetData(tskBadge_, fwtPrf_, dhThrd_, sndOperator_, r);
}

void AppTaskConn::UTConnData::_SetData(const std::shared_ptr<TaskIdentity>& tskBadge_,
                                       const std::shared_ptr<AbsFwProfile>& fwtPrf_, const PyThreadPtr& dhThrd_,
                                       const std::shared_ptr<IUTSendOperator>& sndOperator_, Reports& r_) {
    // Fills the snapshot once. All checks come before the first write, so a refusal leaves it as
    // it was, with tid_ empty; that empty UID is how _UpdateUTD recognises the refusal. Refusals
    // go into r_ because the mutex is held here.
    if (isInvalid_()) return;
    std::lock_guard lk(*mx_);
    // A UID marks the snapshot as filled; a second identity is refused rather than written over
    // the first.
    if (tid_) return r_.Vfe(EFwErrorCode::VFE_00947);
    if (!tskBadge_ || !tskBadge_->isValid()) return r_.Vfe(EFwErrorCode::VFE_00007);
    if (!dhThrd_) return r_.Vfe(EFwErrorCode::VFE_00008);
    if (!fwtPrf_ || !fwtPrf_->isValid() || !fwtPrf_->isFrozen()) return r_.Vfe(EFwErrorCode::VFE_00009);
    if (!fwtPrf_->isDrivingXTaskTaskProfile()) return r_.Vfe(EFwErrorCode::VFE_00010);
    if (!sndOperator_) return r_.Vfe(EFwErrorCode::VFE_00946);
    const auto uid = tskBadge_->dtaskUID();
    // isValid above does not stand in for this test: without a UID the snapshot would look
    // unfilled after the writes below.
    if (!uid) return r_.Vfe(EFwErrorCode::VFE_00007);
    bM_ = tskBadge_->isXTaskTask();
    tn_ = tskBadge_->dtaskName();
    tp_ = fwtPrf_;
    dht_ = dhThrd_;
    sndOp_ = sndOperator_;
    tid_ = uid;
    taskchanges::CountSendFacts();
}

bool AppTaskConn::UTConnData::_UpdateXState(const std::shared_ptr<TaskStatus>& tskState_) {
    // Reads the state ID itself; _UpdateUTD uses the other overload, with the ID it read before
    // taking the mutex.
    Reports r;
    return _UpdateXState(tskState_, tskState_ ? tskState_->_GetStateID() : std::nullopt, r);
}

bool AppTaskConn::UTConnData::_UpdateXState(const std::shared_ptr<TaskStatus>& tskState_,
                                            std::optional<ETaskState> stateID_, Reports& r_) {
    // Takes a new status into a filled snapshot. False means that nothing was stored: the snapshot
    // is invalid or has no UID, or there is no status.
    if (isInvalid_()) return false;
    std::lock_guard lk(*mx_);
    if (!tid_) {
        r_.Vfe(EFwErrorCode::VFE_00012);
        return false;
    }
    if (!tskState_) {
        r_.Vfe(EFwErrorCode::VFE_00013);
        return false;
    }
    // The status object is replaced each time, but the change is counted only when the mapped
    // state differs. Several framework states share one mapped state, so a step between two
    // canceling states counts nothing.
    st_ = tskState_;
    const auto xst = TS2UTS(stateID_);
    if (xst_ != xst) {
        xst_ = xst;
        taskchanges::CountSendFacts();
    }
    return true;
}

// Maps a framework state by its numeric position, so the order of ETaskState matters here. Up to
// eFailed the number is taken over as it is, and one unknown to EUTaskXState reads as initialized.
// Above eProcessingStopped is aborting; strictly between ePendingStopRequest and
// eProcessingStopped is canceling; what remains above eFailed, including those two bounds, is
// stopping. A new enumerator in the wrong place would change its meaning here.
EUTaskXState AppTaskConn::UTConnData::TS2UTS(std::optional<ETaskState> stateID_) {
    using S = ETaskState;
    if (!stateID_) return EUTaskXState::eUTInitialized;
    const auto v = fwenum::ToInt(*stateID_);
    if (v > fwenum::ToInt(S::eProcessingStopped)) return EUTaskXState::eUTAborting;
    if (v > fwenum::ToInt(S::eFailed)) {
        if (v > fwenum::ToInt(S::ePendingStopRequest) && v < fwenum::ToInt(S::eProcessingStopped))
            return EUTaskXState::eUTCanceling;
        return EUTaskXState::eUTStopping;
    }
    return fwenum::FromValue<EUTaskXState>(v).value_or(EUTaskXState::eUTInitialized);
}

void AppTaskConn::UTConnData::_CleanUp() {
    // Clears the fields under the mutex but lets the objects go afterwards: the locals outlive the
    // locked block, so the destructors of the status, operator and thread handles do not run
    // inside it. The profile is cleaned up outside it too.
    if (isInvalid_()) return;
    std::shared_ptr<AbsFwProfile> tp;
    std::shared_ptr<TaskStatus> st;
    std::shared_ptr<IUTSendOperator> so;
    PyThreadPtr dht;
    {
        std::lock_guard lk(*mx_);
        bValid_ = false;
        bM_.reset();
        st = std::move(st_);
        tn_.reset();
        tp = std::move(tp_);
        dht = std::move(dht_);
        tid_.reset();
        xst_.reset();
        so = std::move(sndOp_);
    }
    taskchanges::CountSendFacts();
    if (tp) tp->CleanUp();
}

// ===========================================================================
// Construction, guards, accessors
// ===========================================================================

void AppTaskConn::_SetEnv(Env env_) { (void)EnvSlot().Set(std::make_shared<const Env>(std::move(env_))); }

// A refused construction still yields an object, an invalid one, so the caller has to test
// validity and not for null.
std::shared_ptr<AppTaskConn> AppTaskConn::Create(const std::shared_ptr<UTaskMirror>& utm_,
                                                 const std::shared_ptr<ITaskConfig>& xtCfg_) {
    return std::make_shared<AppTaskConn>(Key{}, utm_, xtCfg_);
}

// Lets code that knows just the IAppTaskConn interface make connections of this class;
// AppTaskAgent::Create calls it once, before the first application task.
void AppTaskConn::InstallFactory() {
    IAppTaskConn::SetFactory(
        [](const std::shared_ptr<UTaskMirror>& utm_,
           const std::shared_ptr<ITaskConfig>& xtCfg_) -> std::shared_ptr<IAppTaskConn> { return Create(utm_, xtCfg_); });
}

AppTaskConn::AppTaskConn(Key, const std::shared_ptr<UTaskMirror>& utm_, const std::shared_ptr<ITaskConfig>& xtCfg_)
    : ma_(std::make_shared<std::recursive_mutex>()),
      md_(std::make_shared<std::recursive_mutex>()),
      mirror0_(std::dynamic_pointer_cast<UTaskMirrorImpl>(utm_)) {
    // The mirror is held weakly, so the connection does not keep it alive; this lock merely keeps
    // it for the length of the constructor.
    auto m = mirror0_.lock();
    if (!m) {
        CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00014);
        return;
    }
    // Null when there is no configuration or when it is not an XTaskConfExt; both are refused like
    // an invalid one.
    auto x = std::dynamic_pointer_cast<XTaskConfExt>(xtCfg_);
    if (!x || !x->isValid()) {
        CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00017);
        return;
    }
    TaskExecCardArgs ca;
    ca.xtPrfExt_ = x.get();
    auto card = std::make_shared<TaskExecCard>(ca);
    if (!card->isValid()) {
        card->CleanUp();
        CleanUp();
        return;
    }
    // The configuration is frozen only after the card proved valid, so a refused construction does
    // not freeze it. _SetData later demands a frozen profile.
    x->_Freeze();
    std::lock_guard lk(*md_);
    xc_ = std::move(card);
    xp_ = std::move(x);
    taskchanges::CountSendFacts();
    // Publishes the mirror as connected; the release store pairs with the acquire loads in the
    // lock-free queries. bValid_ follows last, so the connection does not read as valid before its
    // fields are set.
    mirrorAt_.store(m.get(), std::memory_order_release);
    bValid_ = true;
}

AppTaskConn::~AppTaskConn() = default;

// Null once the mirror is disconnected, even while it is still alive: a disconnection clears
// mirrorAt_ and leaves mirror0_ alone, which is why mirror0_ can be locked here without the data
// mutex.
std::shared_ptr<UTaskMirrorImpl> AppTaskConn::Mirror_() const {
    if (isInvalid_()) return nullptr;
    // Held_().lock() without a copy of the weak handle.
    return mirrorAt_.load(std::memory_order_acquire) != nullptr ? mirror0_.lock() : nullptr;
}

std::weak_ptr<UTaskMirrorImpl> AppTaskConn::Held_() const {
    return mirrorAt_.load(std::memory_order_acquire) != nullptr ? mirror0_ : std::weak_ptr<UTaskMirrorImpl>();
}

bool AppTaskConn::isHeldExpired_() const {
    // As Held_().expired(), without a copy of the weak handle (no count written).
    return mirrorAt_.load(std::memory_order_acquire) == nullptr || mirror0_.expired();
}

bool AppTaskConn::isUtConnected_() const {
    if (isInvalid_()) return false;
    return !isHeldExpired_();
}

// Quick test for a mirror that asks about itself: an address comparison replaces the check of the
// weak handle.
bool AppTaskConn::_isUTConnectedTo(const UTaskMirror* by_) const {
    if (isInvalid_()) return false;
    const UTaskMirror* at = mirrorAt_.load(std::memory_order_acquire);
    if (at == nullptr) return false;
    // Another mirror asks: the locked answer.
    if (at != by_) return isUtConnected_();
    // The asking mirror is the connected one and, as it is asking, alive, so expiry needs no test.
    return true;
}

// Gives out a shared copy, so the snapshot stays alive after the mutex is released. Null before
// the first accepted update and after clean-up.
std::shared_ptr<AppTaskConn::UTConnData> AppTaskConn::Data_() const {
    std::lock_guard lk(*md_);
    return xd_;
}

bool AppTaskConn::isFwUnavailable_() const { return !IsFwGateConnected(); }

// A connection that has no delegate yet picks one up here, and only one in normal mode. The query
// is const for its callers, hence the const_cast for this late binding.
bool AppTaskConn::isLcDelegateUnavailable_() const {
    if (!_PcIsLcDelegateSet()) {
        if (auto p = Prfc().load()) {
            auto d = p();
            if (d && True(d->_PxyIsLcDelegateModeNormal()))
                const_cast<AppTaskConn*>(this)->_PcSetLcDelegate(d);
        }
    }
    return True(_PcIsLcDelegateModeShutdown());
}

// True only when both delegates are known and differ. With either one missing the question cannot
// be decided and the answer is false.
bool AppTaskConn::isOfEndedLc_() const {
    const auto mine = _PcGetLcDelegate();
    const auto p = Prfc().load();
    const auto cur = p ? p() : nullptr;
    return mine && cur && cur != mine;
}

// Asks the mirror first and the snapshot once the mirror is disconnected, so the UID outlasts a
// detachment until clean-up. The public _taskUID asks the mirror alone and answers none from the
// disconnection on.
std::optional<std::int64_t> AppTaskConn::utaskUID_() const {
    if (isInvalid_()) return std::nullopt;
    if (auto m = Mirror_()) return m->mrUTaskUID();
    auto d = Data_();
    return d ? d->dtaskUID() : std::nullopt;
}

// The same order as for the UID; an unknown name is an empty string, which the log prefixes leave
// out.
std::string AppTaskConn::utaskName_() const {
    if (isInvalid_()) return std::string();
    if (auto m = Mirror_()) return m->mrUTaskName().value_or(std::string());
    auto d = Data_();
    return d ? d->dtaskName().value_or(std::string()) : std::string();
}

bool AppTaskConn::isMainTask_() const {
    // False after a disconnection, even for the main task, so a label built later loses its
    // main-task mark.
    if (!isUtConnected_()) return false;
    std::shared_ptr<XTaskConfExt> x;
    {
        std::lock_guard lk(*md_);
        x = xp_;
    }
    return x && x->isMainTask();
}

std::optional<std::int64_t> AppTaskConn::_taskUID() const {
    auto m = Mirror_();
    return m ? m->mrUTaskUID() : std::nullopt;
}

// Still answers after a disconnection, because xp_ is given up only in _CleanUp.
std::shared_ptr<ITaskConfig> AppTaskConn::_taskConfig() const {
    std::lock_guard lk(*md_);
    return xp_;
}

// Collects what a sender asks in one hold of the data mutex. A connected task without a snapshot
// gives bConnected true and bLive false; an aborting task is not live either.
IAppTaskConn::SendState AppTaskConn::_sendState() const {
    SendState s;
    if (isInvalid_()) return s;
    std::optional<EUTaskXState> st;
    {
        std::lock_guard lk(*md_);
        if (isHeldExpired_()) return s;
        s.bConnected = true;
        // The extension's flag, a plain read: asked here, its record takes no share.
        s.bExtQueue = xp_ && xp_->isExternalQueueEnabled();
        // The snapshot shares the data mutex, so its state is read in this
        // hold: a value the read after it (as TestState_ reads) could give.
        if (xd_) st = xd_->utaskXStateHeld();
    }
    s.bLive = st && (isUtRunning(*st) || isUtStopping(*st) || isUtCanceling(*st));
    return s;
}

std::shared_ptr<TaskExecCard> AppTaskConn::_xCard() const {
    std::lock_guard lk(*md_);
    return xc_;
}

// Null once the mirror is disconnected, though the caller may still hold the agent by another
// handle.
std::shared_ptr<IUTAgent> AppTaskConn::_utAgent() const {
    auto m = Mirror_();
    return m ? m->mrUTAgent() : nullptr;
}

IUTaskConn::MarkedAgent AppTaskConn::_utAgentMarked() const {
    auto m = Mirror_();
    if (!m) return {};
    // The mark before the agent: a change between the two moves the mark.
    const void* mark = m->_mrHandlesMark();
    auto a = m->mrUTAgent();
    return {std::move(a), std::move(m), mark};
}

// Tells whether a remembered agent is still the right one without locking the mirror or the agent.
// It relies on the pin: as long as that keeps the old mirror alive, no new mirror can have the
// same address and pass for it.
bool AppTaskConn::_isUtAgentMarked(const MarkedAgent& marked_) const {
    if (marked_.mark == nullptr || isInvalid_()) return false;
    // The pin is the mirror the mark was read from (and keeps it).
    const auto* m = static_cast<const UTaskMirrorImpl*>(marked_.pin.get());
    return mirrorAt_.load(std::memory_order_acquire) == m && m->_mrHandlesMark() == marked_.mark;
}

void AppTaskConn::_IncEuRNumber() {
    // A compare-and-swap loop instead of a plain increment, so that the marker set by _CleanUp is
    // not counted up. From the -1 set at the first fill the numbers run 0, 1, 2; a failed exchange
    // reloads v and the marker is tested again.
    auto v = xrn_.load();
    while (v != kNoXrn_ && !xrn_.compare_exchange_weak(v, v + 1)) {
    }
}

std::int64_t AppTaskConn::_xrNumber() const {
    // A cleaned-up connection answers -1, as does one whose first iteration has not been counted.
    const auto v = xrn_.load();
    return v == kNoXrn_ ? -1 : v;
}

ETaskSelfCheckResultID AppTaskConn::_PcSelfCheck() {
    using SCR = ETaskSelfCheckResultID;
    // The checks run from cheap to costly, and a bad result is stored in the mirror, where the
    // next call finds it first. Later self-checks thus repeat the bad result instead of asking the
    // framework again.
    if (isInvalid_()) return SCR::eScrStop;
    // The mirror is read once; detached meanwhile answers as disconnected.
    auto m = Mirror_();
    if (!m) return SCR::eScrStop;
    const auto cached = m->_mrSelfCheckResult();
    if (isScrNOK(cached)) return cached;
    const auto base = LcDelegateClient::_PcSelfCheck();
    if (isScrNOK(base)) return m->_MrStoreSelfCheckResult(base);
    if (isUtDisconnected_() || isFwUnavailable_() || True(_PcIsTaskMngrFailed()))
        return m->_MrStoreSelfCheckResult(SCR::eScrStop);
    auto tm = _PcGetTaskMngr();
    const auto uid = utaskUID_();
    // Only the task's own thread goes on to the real check; other threads get the result stored so
    // far.
    if (!tm || !uid || !tm->IsCurTask(*uid)) return m->_mrSelfCheckResult();
    return m->_MrStoreSelfCheckResult(tm->SelfCheckTask(*uid));
}

// ===========================================================================
// Labels and prefixes
// ===========================================================================

std::string AppTaskConn::GetFormattedUTLabel_() const {
    // Builds the name used in messages to the user; empty for an invalid connection.
    if (isInvalid_()) return std::string();
    std::string mk;
    if (isMainTask_()) mk = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_007, Txt(EFwTxtID::eMisc_Main));
    return mk + FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_001, Txt(EFwTxtID::eMisc_Task), utaskName_());
}

std::string AppTaskConn::logPrefix_() const {
    std::string res = Txt(EFwTxtID::eAppTaskConn_LogPrefix);
    const std::string n = utaskName_();
    if (!n.empty()) res += "[" + n + "] ";
    return res;
}

std::string AppTaskConn::logPrefixStateUpdate_() const {
    std::string res = Txt(EFwTxtID::eAppTaskConn_LogPrefix) + Txt(EFwTxtID::eAppTaskConn_LogPrefix_StateUpdate);
    const std::string n = utaskName_();
    if (!n.empty()) res += "[" + n + "] ";
    return res;
}

// The agent's text is added while the mirror is connected; afterwards the prefix stands alone.
std::optional<std::string> AppTaskConn::_ToString() const {
    if (isInvalid_()) return std::string("AppTaskConn");
    std::string res = logPrefix_();
    if (auto a = _utAgent()) {
        auto u = a->_xUnit();
        res += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_008, u ? u->ToString() : std::string());
    }
    return res;
}

// ===========================================================================
// Data update and disconnection
// ===========================================================================

bool AppTaskConn::_UpdateUTD(const std::shared_ptr<AbsCoreTask>& atask_) {
    // Takes over a state change of the framework task, on the caller's thread and with the task's
    // state mutex held. Lock order is therefore state mutex first, data mutex second, and whatever
    // needs the state mutex must not be called with md_ held. True means that the change reached
    // the mirror.
    if (isInvalid_()) return false;
    // Once the framework is gone only a task's end is taken: a task the stop
    // left running reads, once it has ended, as one that ended by itself.
    const bool bFwGone = isFwUnavailable_();
    if (!atask_ || !atask_->isValid()) {
        if (!bFwGone) vlogapi::LogOEC(true, EFwErrorCode::VFE_00945);
        return false;
    }
    // Read before the data mutex: the caller holds the task's state mutex,
    // under which the record's state cannot change.
    const auto st = atask_->_tskState();
    const auto sid = st ? st->_GetStateID() : std::nullopt;
    if (bFwGone && !(sid && isTerminated(*sid))) return false;
    const auto ti = atask_->taskIdentity();
    const auto prf = atask_->daprofile();
    const auto dht = atask_->dHThrd();
    const auto sop = SendOperatorOf(*atask_);

    // Kept alive until the mutex is given back: the mirror may drop its hold.
    const auto keep = weak_from_this().lock();
    // Reports and released handles are declared outside the locked block, so they outlive it:
    // logging and the destructors of the API task or agent do not run under the data mutex.
    Reports r;
    Released rel;
    std::optional<std::string> warn;
    bool res = false;
    {
        Lock lk(*md_);
        if (isInvalid_()) return false;
        // Without the framework there is nothing to take over first.
        if (bFwGone && !(xd_ && xd_->dtaskUID())) return false;
        if (!xd_) xd_ = std::make_shared<UTConnData>(md_);
        auto xd = xd_;
        // No UID yet means that this is the first update and the identity has to be filled in
        // before the state.
        bool bFill = !xd->dtaskUID();
        if (bFill) {
            xd->_SetData(ti, prf, dht, sop, r);
            if (!xd->dtaskUID()) {
                // The refused snapshot is dropped, so the next update starts with a new one. The
                // mutex is given back before its clean-up.
                xd_.reset();
                lk.unlock();
                xd->CleanUp();
                return false;
            }
            // The counter starts before its first iteration: the next increment makes it 0.
            xrn_ = -1;
            if (auto m = Held_().lock()) {
                m->_MrUpdateTaskID(ti->dtaskUID(), ti->dtaskName());
                // From the first update until the disconnection the connection owns the agent and
                // the API task, so a running task does not lose them when the application drops
                // its own handles.
                agHold_ = m->mrUTAgent();
                xtHold_ = agHold_ ? agHold_->_xtInst() : nullptr;
            }
        }
        // Has to be read before the update below overwrites it; it decides whether a failure is
        // new.
        const auto prev = xd->utaskXState();
        const bool bPrevFA = prev && (isUtFailed(*prev) || isUtAborting(*prev));
        if (!xd->_UpdateXState(st, sid, r)) {
            r.Vfe(EFwErrorCode::VFE_00033);
            return false;
        }
        auto m = Held_().lock();
        if (!m) {
            // A missing mirror is normal for a task that is ending, since an earlier failure or
            // detachment may have disconnected it; in another state it is reported.
            if (!(sid && (isTerminated(*sid) || isTerminating(*sid)))) r.Vfe(EFwErrorCode::VFE_00034);
            return false;
        }
        auto state = xd->utaskXState().value_or(EUTaskXState::eUTInitialized);
        bool bEnded = sid && (isFailed(*sid) || isTerminated(*sid));
        // Handled once, at the step into failure: a previous failed or aborting state means that
        // the warning was due before. The mirror then reads failed, whatever the mapping gave.
        if (sid && isFailed(*sid) && !bPrevFA) {
            state = EUTaskXState::eUTFailed;
            // The label is built before the disconnection below; after it isMainTask_ would answer
            // false and the main-task mark would be missing.
            warn = FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_024, CapitalizeAscii(GetFormattedUTLabel_()));
            bEnded = true;
        }
        // An ended or failed task gives the mirror its last state and lets it go; any other state
        // is passed on and the connection stays.
        if (bEnded)
            DisconnectUTMirror_(state, rel);
        else
            m->_MrUpdateTaskStatus(state);
        res = true;
    }
    // The application task's state as its queries read it has changed: a
    // join of tasks waits for that, after the record's own step.
    if (res) LcCeaseTLB::_NotifyTaskChange(std::nullopt);
    // Logging waits until here, when the data mutex is free.
    r.Flush();
    if (warn) logapi::LogWarning(*warn);
    return res;
}

void AppTaskConn::DisconnectUTMirror_(EUTaskXState xtDetachState_, Released& rel_) {
    // The caller holds the data mutex. The mirror is locked before mirrorAt_ is cleared, because
    // Held_ answers empty from then on. The strong handles are moved into rel_ and not released
    // here: the last one could run destructors under the mutex.
    if (isInvalid_()) return;
    auto m = Held_().lock();
    mirrorAt_.store(nullptr, std::memory_order_release);
    taskchanges::CountCleanUp();  // its table entry may now be stale
    if (!m) return;
    m->_MrUpdateTaskStatus(xtDetachState_, true);
    rel_.xt = std::move(xtHold_);
    rel_.ag = std::move(agHold_);
    xtHold_.reset();
    agHold_.reset();
}

// Ends the link to the mirror, leaving it the last known state. On a detachment asked for by the
// application, a task still running is first asked to stop.
void AppTaskConn::_DisconnectUTask(bool bDetachApiRequest_) {
    if (isInvalid_()) return;
    // The delegate is asked before the data mutex is taken.
    const bool bNormal = True(_PcIsLcDelegateModeNormal());
    const bool bTMAvail = bDetachApiRequest_ && True(_PcIsTaskMngrAvailable());
    const auto keep = weak_from_this().lock();
    Released rel;
    {
        Lock lk(*md_);
        // A mirror already gone leaves just the marker to clear; there is nobody to take a last
        // state.
        auto m = Held_().lock();
        if (!m) {
            mirrorAt_.store(nullptr, std::memory_order_release);
            taskchanges::CountCleanUp();  // its table entry may now be stale
            return;
        }
        std::optional<EUTaskXState> state;
        // Without a snapshot, or outside normal mode, no stop is tried and the mirror keeps the
        // state it already shows.
        if (!xd_ || !bNormal) {
            state = m->_mrUTaskXState();
        } else {
            const auto cur = xd_->utaskXState();
            if (cur && isUtRunning(*cur) && bDetachApiRequest_ && bTMAvail) {
                // The stop is asked for without the data mutex: it changes
                // the task's status, which takes the task's state mutex and
                // then this mutex again.
                lk.unlock();
                if (auto pc = PreCheckTaskOperation_(EAnyTaskOpID::eStop)) {
                    // The pre-check may find the stop needless, for instance; the verdict is read
                    // before CleanUp, as the object is not used after it.
                    const bool bSkip = pc->isNotApplicable() || pc->isIgnorable();
                    pc->CleanUp();
                    auto tm = _PcGetTaskMngr();
                    if (!bSkip && tm) (void)tm->StopUTask(shared_from_this(), false, false);
                }
                // While the mutex was free the stop may have ended the task and _UpdateUTD
                // disconnected the mirror, or the connection may have been cleaned up. Everything
                // is therefore read again, and nothing taken before the unlock is relied on.
                lk.lock();
                if (isInvalid_()) return;
                m = Held_().lock();
                if (!m) return;
            }
            state = xd_ ? xd_->utaskXState() : m->_mrUTaskXState();
        }
        if (state) DisconnectUTMirror_(*state, rel);
    }
}

// Null while there is no snapshot. Status, thread and sync flag come from one hold of the mutex,
// and the check itself is made after it. The caller cleans the result up.
std::shared_ptr<AnyTaskOpPreCheck> AppTaskConn::PreCheckTaskOperation_(EAnyTaskOpID taskOpID_) const {
    std::shared_ptr<TaskStatus> st;
    PyThreadPtr dht;
    bool bSync = false;
    {
        std::lock_guard lk(*md_);
        if (!xd_) return nullptr;
        st = xd_->_dtaskStatus();
        dht = xd_->dtaskPyThread();
        bSync = xp_ && xp_->isSyncTask();
    }
    return std::make_shared<AnyTaskOpPreCheck>(taskOpID_, st, dht, bSync, true);
}

// ===========================================================================
// Queries
// ===========================================================================

template <class P>
bool AppTaskConn::TestState_(P pred_) const {
    // False as long as no state is known. The snapshot outlives the disconnection, so a detached
    // task still answers with its last state until clean-up.
    auto d = Data_();
    if (!d) return false;
    const auto s = d->utaskXState();
    return s && pred_(*s);
}
// The state queries inline in the header use this one; it is emitted here
// whether or not every use in this file was inlined.
template bool AppTaskConn::TestState_(bool (*)(EUTaskXState) noexcept) const;

std::optional<std::string> AppTaskConn::_utXStateToString() const {
    if (isInvalid_()) return std::nullopt;
    std::optional<EUTaskXState> s;
    bool bDetached = false;
    {
        std::lock_guard lk(*md_);
        if (!xd_) return std::nullopt;
        // State and detachment are read in one hold, so the text does not pair an old state with a
        // newer detachment.
        s = xd_->utaskXState();
        bDetached = Held_().expired();
    }
    if (!s) return std::nullopt;
    return trte::ToString(*s, bDetached);
}

std::shared_ptr<tavrinrte::api::ITaskError> AppTaskConn::_currentError() const {
    // Answers null whenever the error record cannot be reached, so null does not prove that the
    // task is free of errors.
    if (isInvalid_() || isUtDisconnected_() || isFwUnavailable_() || isLcDelegateUnavailable_()) return nullptr;
    if (!True(_PcIsTaskMngrAvailable())) return nullptr;
    auto tm = _PcGetTaskMngr();
    const auto uid = utaskUID_();
    // Without a UID the task manager would answer the calling thread's task.
    if (!tm || !uid) return nullptr;
    auto rec = tm->GetTaskError(*uid);
    if (!rec) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00036);
        return nullptr;
    }
    auto ti = rec->taskIdentity();
    // Errors of a task that does not drive an application task are not shown through this
    // interface.
    if (!ti || !ti->isDrivingXTask()) return nullptr;
    return TaskErrorOf_(rec->_currentErrorEntry());
}

std::shared_ptr<tavrinrte::api::ITaskError> AppTaskConn::TaskErrorOf_(const std::shared_ptr<ErrLog>& e_) {
    // Turns a log entry into the error type of the API; null stays null. An entry freed of its
    // impact by forced linkage still counts as fatal here, and an anonymous error gets no code.
    if (!e_) return nullptr;
    const bool bFatal = e_->isFatalError() || e_->hasNoImpactByFrcLinkage();
    const auto euid = e_->uniqueID();
    const auto msg = e_->shortMessage();
    const auto code = e_->isAnonymousError() ? std::nullopt : e_->errorCode();
    return MakeTaskError(std::make_shared<XTaskErrorImpl>(euid, bFatal, msg, code));
}

void AppTaskConn::_KeepFailureError(const std::shared_ptr<ErrLog>& err_) {
    // Leaves the error with the mirror, where it can outlast this link. It has to be called before
    // the update that reports the failure: that one disconnects the mirror, and the error would
    // then be dropped.
    if (isInvalid_() || !err_) return;
    auto e = TaskErrorOf_(err_);
    if (auto m = Held_().lock()) m->_MrKeepFailureError(std::move(e));
}

// ===========================================================================
// Errors
// ===========================================================================

bool AppTaskConn::_ClearCurrentError() {
    // Clears the error of the calling thread's own task; a call from another thread is refused
    // with a warning.
    if (isInvalid_() || isUtDisconnected_() || isFwUnavailable_() || isLcDelegateUnavailable_()) return false;
    if (!True(_PcIsLcDelegateModeNormal()) || !True(_PcIsTaskMngrAvailable())) return false;
    auto tm = _PcGetTaskMngr();
    const auto uid = utaskUID_();
    const auto warn = [&] {
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_029, UidText(uid)));
        return false;
    };
    if (!tm || !uid || !tm->IsCurTask(*uid)) return warn();
    auto rec = tm->GetTaskError(*uid);
    if (!rec) return warn();
    auto ti = rec->taskIdentity();
    if (!ti || !ti->isDrivingXTask()) return false;
    // Nothing to clear counts as success.
    if (!rec->currentErrorUniqueID()) return true;
    // Clearing alone is not enough: the record must also read error-free afterwards, else the call
    // fails and is reported.
    const bool res = rec->ClearError() && rec->isErrorFree();
    if (!res) vlogapi::LogOEC(true, EFwErrorCode::VFE_00023);
    return res;
}

bool AppTaskConn::_SetTaskError(bool bFatal_, const std::string& errMsg_, std::optional<std::int64_t> errCode_) {
    if (isInvalid_() || isUtDisconnected_() || isFwUnavailable_() || isLcDelegateUnavailable_()) return false;
    if (!True(_PcIsLcDelegateModeNormal()) || !True(_PcIsTaskMngrAvailable())) return false;
    auto tm = _PcGetTaskMngr();
    const auto uid = utaskUID_();
    // The calls below are not given a UID, so the error has to be set from the thread of the very
    // task it is meant for.
    if (!tm || !uid || !tm->IsCurTask(*uid)) {
        logapi::LogWarning(FmtTxt(bFatal_ ? EFwTxtID::eLogMsg_AppTaskConn_TID_033 : EFwTxtID::eLogMsg_AppTaskConn_TID_032,
                                  UidText(uid)));
        return false;
    }
    if (errCode_) {
        if (bFatal_)
            xlogapibase::XSetFatalErrorEC(errMsg_, errCode_);
        else
            xlogapibase::XSetErrorEC(errMsg_, errCode_);
    } else if (bFatal_) {
        xlogapibase::XSetFatalError(errMsg_);
    } else {
        xlogapibase::XSetError(errMsg_);
    }
    // True means that the error was handed over; the calls above return nothing that is looked at
    // here.
    return true;
}

// ===========================================================================
// Messages
// ===========================================================================

bool AppTaskConn::_SendXMsg(const std::shared_ptr<IFwMesg>& xmsg_, const MsgSendCheck* chk_) {
    // Checks the sender's side and hands the message to its operator. Where chk_ proves this very
    // message, its recorded answers replace the queries; otherwise each is asked anew.
    const bool bProved = chk_ != nullptr && chk_->proves(xmsg_.get());
    // This is the connection the send gate found on this thread: it proved the
    // mirror there (connected) and holds the delegate it asked.
    const bool bGateConn = bProved && chk_->sndConn == static_cast<const IAppTaskConn*>(this);
    // Validity is tested in either case; only the connection test is spared when the gate has just
    // made it on this connection.
    if (isInvalid_() || (!bGateConn && isUtDisconnected_())) return false;
    if (!True(bGateConn ? _PcIsLcDelegateModeNormal(chk_->lcDelegate) : _PcIsLcDelegateModeNormal())) return false;
    if (!xmsg_) return false;
    const bool bMandatory = bProved ? chk_->bMandatorySenderExtQueue : SSC::_IsSenderExternalQueueSupportMandatory();
    // The snapshot's presence, state, message kind and operator in one take of
    // the data mutex.
    bool bNoData = false;
    UTConnData::SendFacts f;
    {
        std::lock_guard lk(*md_);
        if (!xd_)
            bNoData = true;
        else if (isInvalid_())
            return false;
        else
            f = xd_->sendFactsHeld();
    }
    if (bNoData) {
        if (isInvalid_()) return false;  // cleaned up meanwhile
        logapi::LogErrorEC(EFwErrorCode::UE_00178, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_030, GetFormattedUTLabel_()));
        return false;
    }
    // An unknown state is refused like an aborting one: the snapshot may be filled or cleared but
    // have no state.
    if (!f.state || isUtAborting(*f.state)) return false;
    // A task without message support of its own may send, but no internal messages, and nothing at
    // all where senders must have an external queue.
    if (!f.bMsgXTask.value_or(false)) {
        if (bProved ? chk_->bInternal : xmsg_->isInternalMsg()) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00942);
            return false;
        }
        if (bMandatory) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00943);
            return false;
        }
    }
    // Sent with the data mutex free; the copied handle keeps the operator alive even if the
    // snapshot is cleaned up meanwhile.
    return f.op && f.op->_SendMessage(xmsg_, chk_);
}

std::int64_t AppTaskConn::_TriggerQueueProcessing(bool bExtQueue_) {
    // Every refusal is -1: 0 would read as "none processed".
    if (isInvalid_() || isUtDisconnected_() || !True(_PcIsLcDelegateModeNormal())) return -1;
    if (isCoreTaskDisconnected_()) {
        if (isInvalid_()) return -1;  // cleaned up meanwhile
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_031, GetFormattedUTLabel_()));
        return -1;
    }
    std::shared_ptr<IUTSendOperator> op;
    // Set under the mutex and logged after it is released.
    std::optional<EFwErrorCode> vfe;
    {
        std::lock_guard lk(*md_);
        if (isInvalid_()) return -1;
        if (!xd_) {
            vfe = EFwErrorCode::VFE_00024;
        } else if (!xd_->isMsgXTask().value_or(false)) {
            vfe = EFwErrorCode::VFE_00027;
        } else {
            const auto s = xd_->utaskXState();
            // The queue is processed only for a task that reads as running or stopping; other
            // states are refused without a report.
            if (!s || !(isUtRunning(*s) || isUtStopping(*s))) return -1;
            op = xd_->_msgOperator();
        }
    }
    if (vfe) {
        vlogapi::LogOEC(true, *vfe);
        return -1;
    }
    return op ? op->_TriggerQueueProc(bExtQueue_) : -1;
}

// ===========================================================================
// Provider injection, clean-up
// ===========================================================================

bool AppTaskConn::_ClsDepInjection(EDepInjCmd /*dinjCmd_*/, AccessKey ak_, LcDelegateProvider prfc_) {
    return _SetPRFC(ak_, prfc_);
}

bool AppTaskConn::_SetPRFC(AccessKey /*ak_*/, LcDelegateProvider prfc_) {
    // The first provider stays: the exchange succeeds only from null, so a second one is ignored
    // although the answer is true. To change it, null has to be set first, which clears it for all
    // connections.
    if (prfc_) {
        LcDelegateProvider none = nullptr;
        (void)Prfc().compare_exchange_strong(none, prfc_);
    } else {
        Prfc().store(nullptr);
    }
    return true;
}

void AppTaskConn::_CleanUp() {
    if (isInvalid_()) return;
    // The disconnection comes first, while the connection is still valid and has its delegate;
    // _DisconnectUTask needs both and would return at once afterwards.
    _DisconnectUTask();
    LcDelegateClient::_CleanUp();
    std::shared_ptr<UTConnData> xd;
    std::shared_ptr<TaskExecCard> xc;
    std::shared_ptr<XTaskConfExt> xp;
    Released rel;
    {
        std::lock_guard lk(*md_);
        // Set under the data mutex, so that code which tests validity again after locking, as
        // _UpdateUTD does, stops before it builds a new snapshot.
        bValid_ = false;
        xd = std::move(xd_);
        xp = std::move(xp_);
        xc = std::move(xc_);
        mirrorAt_.store(nullptr, std::memory_order_release);
        taskchanges::CountCleanUp();  // its table entry may now be stale
        rel.xt = std::move(xtHold_);
        rel.ag = std::move(agHold_);
        // From now on _IncEuRNumber leaves the counter alone and _xrNumber answers -1.
        xrn_ = kNoXrn_;
    }
    // Cleaned up outside the mutex. The configuration is merely let go, not cleaned up, since
    // others may hold it too.
    if (xd) xd->CleanUp();
    if (xc) xc->CleanUp();
}

}  // namespace trte
