// Message side of the runnable: the back-log item, the dispatch-agent side,
// the default dispatch filter and filter forwarding, the internal-queue entry
// and message views, the processing of both queues, sending and on-demand
// queue processing.

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <typeinfo>
#include <utility>

#include "tavrinrte/api/apiif.hpp"
#include "tavrinrte/api/message.hpp"

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/blockpool.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/signaturecheck.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/rblmsgref.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmessageimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

using absrunnable_detail::DispHandle;
using absrunnable_detail::DispSlot;
using absrunnable_detail::Fatal;

namespace {

SharedSlot<ApiMsgViewFactory>& ViewFactorySlot() {
    static auto& s = *new SharedSlot<ApiMsgViewFactory>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// Sets the task's API context for a scope; the one it had is set again on
// every way out.
class CtxRestore {
public:
    CtxRestore(AbsRunnable& r_, ETaskApiContextID ctx_) : rbl_(r_), saved_(r_._GetTaskApiContext()) {
        r_._RblSetTaskAContext(ctx_);
    }
    ~CtxRestore() { rbl_._RblSetTaskAContext(saved_); }
    CtxRestore(const CtxRestore&) = delete;
    CtxRestore& operator=(const CtxRestore&) = delete;

private:
    AbsRunnable& rbl_;
    ETaskApiContextID saved_;
};

// An external-queue entry, or null. A message's own entry and a back-log
// item are told by their types' descriptors, without the cross-cast.
ExtQueueEntry* AsExtEntry(AOBase* e_) {
    if (auto* q = XMessageImpl::_QueueEntryOf(e_)) return q;
    if (e_ != nullptr && &typeid(*e_) == &typeid(AbsRunnable::ARBackLogItem))
        return static_cast<AbsRunnable::ARBackLogItem*>(e_);
    return dynamic_cast<ExtQueueEntry*>(e_);
}

std::uint64_t SortKeyOf(const std::shared_ptr<AOBase>& e_) {
    const auto* it = AsExtEntry(e_.get());
    return it != nullptr ? it->_sortKey() : std::numeric_limits<std::uint64_t>::max();
}

// The unique ID of a queue entry of a runnable, if it has one.
std::optional<std::int64_t> EntryUid(const std::shared_ptr<AOBase>& e_) {
    if (const auto* b = AsExtEntry(e_.get())) return b->_msgUID();
    if (auto q = std::dynamic_pointer_cast<AbsRunnable::ARIntQueueItem>(e_)) {
        if (auto m = q->_message()) return m->uniqueID();
    }
    return std::nullopt;
}

// Whether a task in state st_ takes a message: running, or stopping in its tear-down.
bool TakesMessages(const AbsCoreTask& t_, ETaskState st_) {
    return trte::isRunning(st_) || (trte::isStopping(st_) && isTeardown(t_.taskApiContext()));
}

thread_local const tavrinrte::api::Message* tLentApiMsg = nullptr;

}  // namespace

const std::shared_ptr<tavrinrte::api::IMessage>& ApiMsgShare(const tavrinrte::api::Message& m_) { return m_.view(); }

const tavrinrte::api::Message* LentApiMessage() { return tLentApiMsg; }

LentApiMessageScope::LentApiMessageScope(const tavrinrte::api::Message* m_) : prev_(std::exchange(tLentApiMsg, m_)) {}

LentApiMessageScope::~LentApiMessageScope() { tLentApiMsg = prev_; }

// ---------------------------------------------------------------------------
// Back-log item
// ---------------------------------------------------------------------------

AbsRunnable::ARBackLogItem::ARBackLogItem(bool bXMsg_, std::optional<std::int64_t> msgUID_, MsgDump msgDump_,
                                          PushMessageArgs args_)
    : pa_(std::move(args_)), bX_(bXMsg_), uid_(msgUID_), dm_(std::move(msgDump_)) {}

AbsRunnable::ARBackLogItem::~ARBackLogItem() = default;

std::shared_ptr<IDispMsgDeserializer> AbsRunnable::ARBackLogItem::_FwDispInst() {
    return DispSlot().Deserializer();
}

std::shared_ptr<IFwMesg> AbsRunnable::ARBackLogItem::_message() { return _message(_FwDispInst()); }

std::shared_ptr<IFwMesg> AbsRunnable::ARBackLogItem::_message(const std::shared_ptr<IDispMsgDeserializer>& disp_) {
    if (!disp_ || !uid_) return nullptr;
    if (m_) return m_;
    m_ = disp_->_DeserializeMsg(bX_, *uid_, dm_, pa_);
    return m_;
}

void AbsRunnable::ARBackLogItem::_CleanUp() {
    if (!dm_) return;
    if (auto m = std::move(m_)) {
        if (auto p = m->payload(); p && p->isMarshalingRequired().value_or(false)) (void)p->DetachContainer();
        m->CleanUp();
    }
    m_.reset();
    pa_ = PushMessageArgs{};
    bX_ = false;
    uid_.reset();
    dm_.reset();
}

// ---------------------------------------------------------------------------
// Runnable: dispatch-agent side
// ---------------------------------------------------------------------------

namespace {

// The push of a message whose receiver task takes it now, into its queue.
// The entry takes msgDump_ over; a refused one gives it back. An API
// message's dump without payload parts apart is its own entry; any other
// gets a back-log item.
EExecutionCmdID PushInto(const AbsCoreTask& task_, FwFifo& xq_, const std::shared_ptr<IFwMesg>& msg_, MsgDump& msgDump_,
                         const PushMessageArgs& args_) {
    const auto uid = msg_->uniqueID();
    const bool bX = args_.bXMsg_ ? *args_.bXMsg_ : msg_->isTavMsg();
    // The entry itself goes in; a refused one is left here.
    std::shared_ptr<AOBase> item;
    if (bX && !args_.pldDump_ && !args_.pldObj_ && !args_.customDesCB_)
        item = XMessageImpl::_AsQueueEntry(msgDump_, args_.callback_);
    if (item) {
        if (xq_.PushNowaitOwn(item)) return EExecutionCmdID::OK();
        msgDump_ = XMessageImpl::_FromQueueEntry(std::move(item));
    } else {
        auto entry = MakePooled<AbsRunnable::ARBackLogItem>(bX, uid, std::move(msgDump_), args_);
        const auto& dm = entry->_msgDump();
        item = std::move(entry);
        if (xq_.PushNowaitOwn(item)) return EExecutionCmdID::OK();
        msgDump_ = dm;
        item->CleanUp();
    }
    const auto cap = xq_.capacity();
    if (task_.isRunning() && cap && *cap > 0 && xq_.qsize() == *cap) {
        auto ti = task_.taskIdentity();
        const auto tuid = ti ? ti->dtaskUID() : std::nullopt;
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AbsRunnable_TID_002, tuid.value_or(-1), uid.value_or(-1)));
    }
    return EExecutionCmdID::NOK();
}

}  // namespace

EExecutionCmdID AbsRunnable::_PushMessage(const std::shared_ptr<IFwMesg>& msg_, const MsgDump& msgDump_,
                                          const PushMessageArgs& args_) {
    // One snapshot, read without rm_: a clean-up on another thread leaves
    // these usable. A queue or task let go since answers as h_ would now.
    const PushView_* const v = vpush_.load(std::memory_order_acquire);
    if (v == nullptr) return EExecutionCmdID::Abort();
    const std::shared_ptr<FwFifo> xq = v->xq.lock();
    const std::shared_ptr<AbsCoreTask> task = v->ft.lock();
    if (!task || !xq || !msg_ || task->isInLcCeaseMode()) return EExecutionCmdID::Abort();
    // One read of the task's state for both questions.
    const auto st = task->dtaskStatusID();
    if (!st || !TakesMessages(*task, *st)) return EExecutionCmdID::Abort();
    MsgDump dump = msgDump_;
    return PushInto(*task, *xq, msg_, dump, args_);
}

EExecutionCmdID AbsRunnable::_PushMessageOnFacts(const TargetFacts& facts_, const std::shared_ptr<IFwMesg>& msg_,
                                                 MsgDump& msgDump_, const PushMessageArgs& args_) {
    const PushView_* const v = vpush_.load(std::memory_order_acquire);
    // The facts' task, held by them, is the one the view names: the task a
    // push would lock now. Then the facts' reading stands for the push's own
    // (outside cease mode, that state), as if the push came at their instant.
    const auto& pin = facts_.pin;
    if (v == nullptr || !facts_.bOperating || !pin || facts_.task != pin.get() || v->ft.owner_before(pin) ||
        pin.owner_before(v->ft))
        return _PushMessage(msg_, msgDump_, args_);
    const std::shared_ptr<FwFifo> xq = v->xq.lock();
    if (!xq || !msg_) return EExecutionCmdID::Abort();
    if (!facts_.st || !TakesMessages(*pin, *facts_.st)) return EExecutionCmdID::Abort();
    return PushInto(*pin, *xq, msg_, msgDump_, args_);
}

bool AbsRunnable::_hasQueueRoom() const {
    const PushView_* const v = vpush_.load(std::memory_order_acquire);
    const std::shared_ptr<FwFifo> xq = v != nullptr ? v->xq.lock() : nullptr;
    return !xq || !xq->isFull();
}

void AbsRunnable::_SetBackLogged(std::int64_t n_) {
    if (nBackLogged_.exchange(n_, std::memory_order_acq_rel) > 0 || n_ < 1) return;
    // A take that read 0 just before waits no longer: it asks again.
    const PushView_* const v = vpush_.load(std::memory_order_acquire);
    if (const auto xq = v != nullptr ? v->xq.lock() : nullptr) xq->_WakeTaker();
}

void AbsRunnable::TakeBackLogged_(const FwFifo& xq_, bool bWait_) {
    if (nBackLogged_.load(std::memory_order_acquire) < 1 || xq_.isFull()) return;
    if (auto disp = DispSlot().DeserializerCached()) disp->_HandOnBackLogged(*this, bWait_);
}

bool AbsRunnable::TakeBackLoggedIntoEmpty_(const FwFifo& xq_) {
    TakeBackLogged_(xq_, true);
    return xq_.qsize() > 0;
}

bool AbsRunnable::_isOperating() const { return OperatingOn_(UseTask_()); }

bool AbsRunnable::_isFwAgent() const {
    auto t = _rblType();
    return t && isFwRunnable(*t);
}

bool AbsRunnable::_isXTaskAgent() const {
    auto t = _rblType();
    return t && isXTaskRunnable(*t);
}

// ---------------------------------------------------------------------------
// Runnable: default dispatch filter and filter forwarding
// ---------------------------------------------------------------------------

bool AbsRunnable::WithdrawDefaultFilter_() {
    const auto t = _rblType();
    if (fwsubsysshare::IsSubsysMsgDisabled() || !t || isFwDispatcherRunnable(*t)) return false;
    if (!_isProvidingExternalQueue()) return false;
    auto disp = _FwDispRbl();
    if (!disp || !disp->isRunning()) return false;
    const auto uid = _taskUID();
    if (!uid) return false;
    auto f = DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = MsgID(*uid)});
    if (!f) return false;
    return _ForwardDispatchFilterRequest(f, nullptr, false);
}

bool AbsRunnable::_ForwardDispatchFilterRequest(const std::shared_ptr<DispatchFilter>& dispatchFilter_,
                                                const std::shared_ptr<FwInvocable>& callback_, bool bAdd_) {
    if (fwsubsysshare::IsSubsysMsgDisabled()) return false;
    const auto t = _rblType();
    if (!t || _isInLcCeaseMode()) return false;
    if (isFwDispatcherRunnable(*t)) {
        Fatal(EFwErrorCode::VFE_00116);
        return false;
    }
    if (!dispatchFilter_ || !dispatchFilter_->isValid()) {
        Fatal(EFwErrorCode::VFE_00117);
        return false;
    }
    if (dispatchFilter_->isCustomMessageFilter()) {
        Fatal(EFwErrorCode::VFE_00118);
        return false;
    }
    const bool internal = dispatchFilter_->isInternalMessageFilter();
    if (internal) {
        if (!_isProvidingInternalQueue()) {
            Fatal(EFwErrorCode::VFE_00119);
            return false;
        }
        if (callback_ && !CallableSignature::IsSignatureMatchingProcessInternalMessageCallback(callback_->descriptor()))
            return false;
    } else {
        if (!_isProvidingExternalQueue()) {
            Fatal(EFwErrorCode::VFE_00120);
            return false;
        }
        if (callback_ && !CallableSignature::IsSignatureMatchingProcessExternalMessageCallback(callback_->descriptor()))
            return false;
    }
    const std::shared_ptr<IDispAgent> self = weak_from_this().lock();
    if (!self) return false;
    bool res = false;
    if (internal) {
        auto cbr = _dispRegistry();
        if (!cbr) {
            // Internal queue without own registry: nowhere to keep the filter.
            Fatal(EFwErrorCode::VFE_00113);
            return false;
        }
        res = bAdd_ ? cbr->_InsertDispatchFilter(dispatchFilter_, self, callback_)
                    : cbr->_EraseDispatchFilter(dispatchFilter_, self, callback_);
    } else {
        auto disp = ARBackLogItem::_FwDispInst();
        if (!disp) return false;
        res = bAdd_ ? disp->_RegisterAgentDispatchFilter(dispatchFilter_, self, callback_)
                    : disp->_DeregisterAgentDispatchFilter(dispatchFilter_, self, callback_);
    }
    if (!bAdd_) dispatchFilter_->CleanUp();
    return res;
}

bool AbsRunnable::RegisterDefaultFilter_() {
    const auto t = _rblType();
    if (fwsubsysshare::IsSubsysMsgDisabled() || (t && isFwDispatcherRunnable(*t)) || !_isProvidingExternalQueue()) {
        return false;
    }
    auto disp = _FwDispRbl();
    if (!disp || !disp->isRunning()) return false;
    DispatchFilterArgs fa;
    if (const auto uid = _taskUID()) fa.receiverID_ = MsgID(*uid);
    auto f = DispatchFilter::_CreateDefaultDispatchFilter(fa);
    if (!f) return false;
    const bool res = _ForwardDispatchFilterRequest(f, nullptr, true);
    if (res) {
        _SetDefaultFilterRegistered(true);
    } else {
        logapi::LogFatalEC(EFwErrorCode::FE_00037,
                           fmt::format("{} Failed to register default dispatch filter.", LogPrefix_()));
    }
    return res;
}

// ---------------------------------------------------------------------------
// Runnable: internal-queue entry and message views
// ---------------------------------------------------------------------------

AbsRunnable::ARIntQueueItem::ARIntQueueItem(std::shared_ptr<IFwMesg> msg_) : m_(std::move(msg_)) {}

AbsRunnable::ARIntQueueItem::~ARIntQueueItem() = default;

std::shared_ptr<IFwMesg> AbsRunnable::ARIntQueueItem::_TakeMessage() { return std::exchange(m_, nullptr); }

void AbsRunnable::ARIntQueueItem::_CleanUp() {
    if (auto m = std::exchange(m_, nullptr)) m->CleanUp();
}

tavrinrte::api::IMessage* IApiMsgView::_apiMessage() { return dynamic_cast<tavrinrte::api::IMessage*>(this); }

void AbsRunnable::_SetApiMsgViewFactory(ApiMsgViewFactory f_) {
    (void)ViewFactorySlot().Set(f_ ? std::make_shared<ApiMsgViewFactory>(std::move(f_)) : nullptr);
}

// ---------------------------------------------------------------------------
// Runnable: queues
// ---------------------------------------------------------------------------

AbsRunnable::Batch_ AbsRunnable::Drain_(FwFifo& q_, Batch_ batch_) {
    // What is held at one instant, in one take of the queue's lock.
    (void)q_.PopNowaitAll(batch_);
    return batch_;
}

void AbsRunnable::SortBatch_(Batch_& batch_) {
    // A batch in order, the usual case, is left as it is without a key table.
    bool bSorted = true;
    std::uint64_t prev = batch_.empty() ? 0 : SortKeyOf(batch_.front());
    for (std::size_t i = 1; i < batch_.size() && bSorted; ++i) {
        const auto k = SortKeyOf(batch_[i]);
        bSorted = prev <= k;
        prev = k;
    }
    if (bSorted) return;
    // Entries of equal keys keep their order.
    std::vector<std::pair<std::uint64_t, std::size_t>> keys;
    keys.reserve(batch_.size());
    for (std::size_t i = 0; i < batch_.size(); ++i) keys.emplace_back(SortKeyOf(batch_[i]), i);
    std::sort(keys.begin(), keys.end());
    Batch_ sorted;
    sorted.reserve(batch_.size());
    for (const auto& k : keys) sorted.push_back(std::move(batch_[k.second]));
    batch_ = std::move(sorted);
}

std::vector<std::pair<std::size_t, std::string>> AbsRunnable::_UidRangeTexts(std::vector<std::int64_t> uids_) {
    std::sort(uids_.begin(), uids_.end());
    uids_.erase(std::unique(uids_.begin(), uids_.end()), uids_.end());
    std::vector<std::pair<std::size_t, std::string>> res;
    std::size_t nRanges = 0;
    for (std::size_t i = 0; i < uids_.size();) {
        std::size_t j = i;
        while (j + 1 < uids_.size() && uids_[j] != std::numeric_limits<std::int64_t>::max() &&
               uids_[j + 1] == uids_[j] + 1)
            ++j;
        if (res.empty() || nRanges == kUidRangesPerText) {
            res.emplace_back(0, std::string());
            nRanges = 0;
        }
        auto& [n, txt] = res.back();
        if (nRanges) txt += Txt(EFwTxtID::eMisc_Shared_FmtStr_027);
        txt += std::to_string(uids_[i]);
        if (j > i) txt += ".." + std::to_string(uids_[j]);
        n += j - i + 1;
        ++nRanges;
        i = j + 1;
    }
    return res;
}

void AbsRunnable::CleanUpBatch_(Batch_& batch_, std::size_t nDiscarded_) {
    nDiscarded_ = std::min(nDiscarded_, batch_.size());
    std::vector<std::int64_t> uids;
    for (std::size_t i = batch_.size() - nDiscarded_; i < batch_.size(); ++i) {
        if (auto u = EntryUid(batch_[i])) uids.push_back(*u);
    }
    for (auto& e : batch_) {
        if (e) e->CleanUp();
    }
    batch_.clear();
    if (nDiscarded_ == 0) return;
    const auto tid = _taskUID().value_or(-1);
    auto texts = _UidRangeTexts(std::move(uids));
    // Entries without a unique ID are counted in the first report.
    std::size_t nNamed = 0;
    for (const auto& t : texts) nNamed += t.first;
    if (texts.empty()) texts.emplace_back(0, std::string(CommonDefines::_STR_NONE));
    texts.front().first += nDiscarded_ > nNamed ? nDiscarded_ - nNamed : 0;
    std::vector<std::string> lines;
    for (const auto& [n, ids] : texts) lines.push_back(FmtTxt(EFwTxtID::eLogMsg_AbsRunnable_TID_007, tid, n, ids));
    _LogGivenUp(lines);
}

void AbsRunnable::_LogGivenUp(const std::vector<std::string>& texts_) {
    for (const auto& t : texts_) logapi::LogErrorEC(EFwErrorCode::UE_00153, t);
}

void AbsRunnable::DiscardQueuesAtEnd_() {
    Batch_ rest;
    for (const auto& q : {_xQueue(), _iQueue()}) {
        if (!q) continue;
        for (auto& e : q->_TakeAll(true)) rest.push_back(std::move(e));
    }
    if (!rest.empty()) CleanUpBatch_(rest, rest.size());
    _GiveUpAtRunEnd();
}

// Every popped entry is cleaned up, also when a step raises; those from the
// cursor on were not processed.
struct AbsRunnable::BatchGuard_ {
    AbsRunnable& r;
    Batch_& b;
    std::size_t& i;
    bool bExt = false;  // a batch of external messages, told to r at both ends
    ~BatchGuard_() {
        if (bExt) r._OnExtBatch(false);
        r.CleanUpBatch_(b, b.size() - i);
    }
};

std::shared_ptr<ApiMsgViewFactory> AbsRunnable::ViewFactory_() { return ViewFactorySlot().Get(); }

bool AbsRunnable::MessageStep_(RunnableApiExecutor::MsgBatch* xb_, const std::shared_ptr<IFwMesg>& msg_,
                               const std::shared_ptr<FwInvocable>& cb_, const std::shared_ptr<ApiMsgViewFactory>& vf_,
                               EExecutionCmdID& res_, const DelegatePtr* dg_, bool bRunning_) {
    if (!msg_) return false;
    // Its only writer is this thread: no read-modify-write.
    nHandled_.store(nHandled_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::shared_ptr<IApiMsgView> view;
    tavrinrte::api::Message apiMsg;  // the view, when it is an API message
    IApiMsgView* vp = nullptr;
    if (vf_ && *vf_ && msg_->isTavMsg()) {
        view = (*vf_)(msg_);
        vp = view.get();
        // The view's share moves over: the task's callback takes it by reference.
        if (auto* am = vp != nullptr ? vp->_apiMessage() : nullptr)
            apiMsg = tavrinrte::api::Message(std::shared_ptr<tavrinrte::api::IMessage>(std::move(view), am));
    }
    // Lent for the call: the shares stay here until it returns.
    const RblMsgRef ref{.apiMsg = apiMsg.view() ? &apiMsg : nullptr,
                        .apiView = vp,
                        .view = view ? &view : nullptr,
                        .msg = &msg_,
                        .bRunning = bRunning_};
    std::any p1(&ref);
    std::any p2 = cb_ ? std::any(cb_) : std::any();
    const absrunnable_detail::StepMark mark(this);
    const bool bOuter = std::exchange(bExtUndelivered_, false);
    res_ = EvalXR_({.bCheckBefore_ = false, .param1_ = &p1, .param2_ = &p2, .msgCalls_ = xb_, .dg_ = dg_});
    if (vp != nullptr) vp->_Detach();
    // A step run inside the callback leaves this one's answer alone.
    return !std::exchange(bExtUndelivered_, bOuter);
}

EExecutionCmdID AbsRunnable::ProcessExtBatch_(Batch_& batch_, bool bIncRunNr_) {
    SortBatch_(batch_);
    // The restorer, read again per message only when it was set anew.
    DispHandle::Seen disp;
    std::size_t i = 0;
    // The records' updates between two callbacks share one clock read.
    const LcDynamicTLB::StampShare stamp;
    // A batch of one message gains nothing by a hold for it.
    const bool bHold = batch_.size() > 1;
    BatchGuard_ guard{*this, batch_, i, bHold};
    if (bHold) _OnExtBatch(true);
    auto xp = _execPlan();
    const bool bCI = xp && xp->_isIncludingCustomManagedInternalQueue_By_AutoManagedExternalQueue();
    const bool bAI = xp && xp->_isIncludingAutoManagedInternalQueue_By_AutoManagedExternalQueue();
    const auto x = Executor_(ERblApiFuncTag::eRFTProcessExternalMsg);
    std::optional<RunnableApiExecutor::MsgBatch> xb;
    if (x) xb.emplace(*x);
    const auto vf = ViewFactory_();
    // Held for the batch: each step's mode checks use it while it is the one set.
    const auto dg = _PcGetLcDelegate();
    const auto utc = bIncRunNr_ ? _utConn() : nullptr;
    EExecutionCmdID res = EExecutionCmdID::Continue();
    for (; i < batch_.size(); ++i) {
        if (bIncRunNr_) (void)IncEuRNumberOn_(utc.get());
        (void)ClearCurUserError_();
        res = bCI ? ExecuteCustomManagedIntQueue_()
              : bAI ? ExecuteAutoManagedIntQueue_()
                    : EExecutionCmdID::MapExecState2ExecCmdID(this);
        if (!res.isContinue()) break;
        auto* item = AsExtEntry(batch_[i].get());
        const auto msg = item != nullptr ? item->_message(DispSlot().Deserializer(disp)) : nullptr;
        // Not handed over: counted with the rest the guard names. Continue
        // from the state command tells the task running.
        if (msg && !MessageStep_(xb ? &*xb : nullptr, msg, item->_callback(), vf, res, &dg, !bCI && !bAI)) break;
    }
    return res;
}

EExecutionCmdID AbsRunnable::ExecuteAutoManagedExtQueue_(bool bCombinedManaged_) {
    if (!bCombinedManaged_) {
        auto xq = _xQueue();
        if (!xq || !xq->isBlockingOnQueueSize()) {
            Fatal(EFwErrorCode::VFE_00940);
            return EExecutionCmdID::Abort();
        }
        // One context for all passes: nothing runs between two of them.
        CtxRestore ctx(*this, ETaskApiContextID::eProcExtQueue);
        // A change of this task's state or cease record (a stop request, say)
        // ends the queue's wait, so the pass sees it at once.
        std::optional<KeyedEvent::Hook> wakes;
        if (const auto uid = _taskUID()) wakes.emplace(LcCeaseTLB::_TaskChanges(), *uid, [xq] { xq->_WakeTaker(); });
        for (;;) {
            const auto res = BlockingPass_();
            if (!res.isContinue()) return res;
        }
    }
    CtxRestore ctx(*this, ETaskApiContextID::eProcExtQueue);
    auto xq = _xQueue();
    if (!xq) return EExecutionCmdID::Continue();
    if (xq->qsize() < 1 && !TakeBackLoggedIntoEmpty_(*xq)) return EExecutionCmdID::Continue();
    auto batch = Drain_(*xq);
    TakeBackLogged_(*xq, batch.empty());
    if (batch.empty()) return EExecutionCmdID::Continue();
    return ProcessExtBatch_(batch, false);
}

EExecutionCmdID AbsRunnable::BlockingPass_() {
    auto xq = _xQueue();
    if (!xq) return EExecutionCmdID::Abort();
    auto xc = _xcard();
    const std::int64_t freq = xc ? xc->runPhaseFreqMS().value_or(0) : 0;
    // Frequency 0: the queue's default slice.
    const std::optional<std::int64_t> slice = freq > 0 ? std::optional<std::int64_t>(freq) : std::nullopt;
    std::shared_ptr<AOBase> first;
    for (;;) {
        // Read before the state: a wake for a change made after the read
        // ends the wait below.
        const std::uint64_t wakes = xq->_takerWakes();
        const auto res = EExecutionCmdID::MapExecState2ExecCmdID(this);
        if (!res.isContinue()) {
            if (first) {
                Batch_ b{std::move(first)};
                CleanUpBatch_(b, 1);
            }
            return res;
        }
        if (first) break;
        // What waits in the back-log comes first into the queue: the wait
        // below then ends at once.
        TakeBackLogged_(*xq, true);
        first = xq->PopBlockingQueue(slice, wakes);
    }
    // The vector of this thread's last pass, with its room: a pass allocates
    // nothing for it. One nested in a callback of this one finds none.
    thread_local Batch_ tSpare;
    struct GiveBack {
        Batch_& b;
        ~GiveBack() {
            b.clear();
            if (tSpare.capacity() == 0) tSpare = std::move(b);
        }
    };
    Batch_ batch = std::exchange(tSpare, Batch_());
    const GiveBack giveBack{batch};
    batch.push_back(std::move(first));
    batch = Drain_(*xq, std::move(batch));
    // The room just made is filled from the back-log while the batch is
    // processed, unless that waits: the batch comes first then.
    TakeBackLogged_(*xq, false);
    return ProcessExtBatch_(batch, true);
}

EExecutionCmdID AbsRunnable::ExecuteCustomManagedIntQueue_() {
    CtxRestore ctx(*this, ETaskApiContextID::eProcIntQueue);
    return EvalXR_({.executor_ = Executor_(ERblApiFuncTag::eRFTProcessInternalQueue), .bCheckBefore_ = false});
}

EExecutionCmdID AbsRunnable::ExecuteAutoManagedIntQueue_() {
    CtxRestore ctx(*this, ETaskApiContextID::eProcIntQueue);
    auto iq = _iQueue();
    if (!iq) return EExecutionCmdID::Continue();
    auto batch = Drain_(*iq);
    if (batch.empty()) return EExecutionCmdID::Continue();
    std::size_t i = 0;
    BatchGuard_ guard{*this, batch, i};
    EExecutionCmdID res = EExecutionCmdID::MapExecState2ExecCmdID(this);
    const auto x = Executor_(ERblApiFuncTag::eRFTProcessInternalMsg);
    std::optional<RunnableApiExecutor::MsgBatch> xb;
    if (x) xb.emplace(*x);
    const auto vf = ViewFactory_();
    for (; i < batch.size(); ++i) {
        if (!res.isContinue()) break;
        (void)ClearCurUserError_();
        auto e = std::exchange(batch[i], nullptr);
        auto item = std::dynamic_pointer_cast<ARIntQueueItem>(e);
        try {
            (void)MessageStep_(xb ? &*xb : nullptr, item ? item->_message() : nullptr, nullptr, vf, res);
        } catch (...) {
            if (e) e->CleanUp();
            ++i;
            throw;
        }
        if (e) e->CleanUp();
    }
    return res;
}

// ---------------------------------------------------------------------------
// Runnable: send and on-demand queue processing
// ---------------------------------------------------------------------------

bool AbsRunnable::_SendMessage(const std::shared_ptr<IFwMesg>& msg_, const MsgSendCheck* chk_) {
    const bool bProved = chk_ != nullptr && chk_->proves(msg_.get());
    if (!bProved) {
        if (fwsubsysshare::WarnOnDisabledSubsysMsg()) return false;
        if (!msg_ || !msg_->isValid()) return false;
    }
    if (_isInvalid()) return false;
    // One read of the task's state answers each question below.
    const auto task = UseTask_();
    if (!task || task->isInLcCeaseMode()) return false;
    // Seen running by the sender's look-up of this send, which nothing on this
    // thread changed since; else read.
    const auto st = bProved && chk_->sndSeenRunning == &*task ? std::optional<ETaskState>(ETaskState::eRunning)
                                                              : task->dtaskStatusID();
    if (!st || trte::isAborting(*st) || !trte::isStarted(*st)) return false;
    bool bIntraTask = false;
    if (bProved) {
        bIntraTask = chk_->bInternal;
    } else {
        auto hdr = msg_->header();
        const auto ty = hdr && hdr->typeID() ? hdr->typeID()->As<EMessageType>() : std::nullopt;
        const auto ch = hdr && hdr->channelID() ? hdr->channelID()->As<EMessageChannel>() : std::nullopt;
        if (!ty || !isTIntraProcess(*ty) || !ch || !(isChInterTask(*ch) || isChIntraTask(*ch))) {
            Fatal(EFwErrorCode::VFE_00111);
            return false;
        }
        bIntraTask = hdr->isInternalMsg() && isChIntraTask(*ch);
    }
    if (bIntraTask) {
        if (!trte::isRunning(*st) || !fwsubsysshare::IsInternalQueueSupportEnabled()) return false;
        if (!_isProvidingInternalQueue()) {
            Fatal(EFwErrorCode::VFE_00112);
            return false;
        }
        auto iq = _iQueue();
        if (!iq) return false;
        if (iq->isFull()) {
            logapi::LogErrorEC(EFwErrorCode::UE_00067,
                               FmtTxt(EFwTxtID::eLogMsg_AbsRunnable_TID_001, _taskUID().value_or(-1), iq->qsize()));
            return false;
        }
        auto item = std::make_shared<ARIntQueueItem>(msg_);
        if (iq->PushNowait(item)) return true;
        // Refused: the message stays the sender's.
        (void)item->_TakeMessage();
        item->CleanUp();
        return false;
    }
    if (!TakesMessages(*task, *st)) return false;
    if (!_isProvidingExternalQueue() &&
        (bProved ? chk_->bMandatorySenderExtQueue : fwsubsysshare::IsSenderExternalQueueSupportMandatory())) {
        Fatal(EFwErrorCode::VFE_00939);
        return false;
    }
    // No dispatcher registered: refused.
    auto disp = DispSlot().DeserializerCached();
    return disp ? disp->_DispatchMessage(msg_, bProved ? chk_ : nullptr) : false;
}

std::int64_t AbsRunnable::_TriggerQueueProc(bool bExtQueue_) {
    if (fwsubsysshare::WarnOnDisabledSubsysMsg()) return -1;
    if (_isInvalid() || _isInLcCeaseMode()) return -1;
    if (!bExtQueue_ && !_isProvidingInternalQueue()) return -1;
    if (!_isProvidingExternalQueue()) return -1;
    const auto ctx = _GetTaskApiContext();
    const auto tid = _taskUID().value_or(-1);
    auto qt = [bExtQueue_] {
        return Txt(bExtQueue_ ? EFwTxtID::eMisc_QueueType_External : EFwTxtID::eMisc_QueueType_Internal);
    };
    if (!_isRunning()) {
        if (_isStopping() && isTeardown(ctx)) {
            logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AbsRunnable_TID_006, tid, qt()));
            return 0;
        }
        return -1;
    }
    if (isDontCare(ctx)) {
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AbsRunnable_TID_003, tid, qt()));
        return 0;
    }
    if (isProcessingQueue(ctx)) {
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_AbsRunnable_TID_004, tid, qt()));
        return 0;
    }
    if (!bExtQueue_) {
        auto iq = _iQueue();
        if (!iq) return 0;
        const auto before = iq->qsize();
        (void)ExecuteAutoManagedIntQueue_();
        const auto d = before - iq->qsize();
        return d > 0 ? d : 0;
    }
    CtxRestore rctx(*this, ETaskApiContextID::eProcExtQueue);
    auto xq = _xQueue();
    if (!xq) return 0;
    // What waits for it in the back-log is made ready first when nothing is queued.
    if (xq->qsize() < 1 && !TakeBackLoggedIntoEmpty_(*xq)) return 0;
    auto batch = Drain_(*xq);
    TakeBackLogged_(*xq, batch.empty());
    if (batch.empty()) return 0;
    SortBatch_(batch);
    std::int64_t n = 0;
    std::size_t i = 0;
    const auto x = Executor_(ERblApiFuncTag::eRFTProcessExternalMsg);
    const auto vf = ViewFactory_();
    const auto ph = _GetTaskXPhase();
    {
        std::optional<RunnableApiExecutor::MsgBatch> xb;
        if (x) xb.emplace(*x);
        BatchGuard_ guard{*this, batch, i};
        for (; i < batch.size(); ++i) {
            if (!EExecutionCmdID::MapExecState2ExecCmdID(this).isContinue()) break;
            auto* item = AsExtEntry(batch[i].get());
            auto msg = item ? item->_message(ARBackLogItem::_FwDispInst()) : nullptr;
            if (!msg) continue;
            EExecutionCmdID r = EExecutionCmdID::Continue();
            // Not handed over: named with the rest by the guard.
            if (!MessageStep_(xb ? &*xb : nullptr, msg, item->_callback(), vf, r, nullptr, true)) break;
            ++n;
        }
    }
    _RblSetTaskAContext(ctx);
    _RblSetTaskXPhase(ph);
    return n;
}

}  // namespace trte
