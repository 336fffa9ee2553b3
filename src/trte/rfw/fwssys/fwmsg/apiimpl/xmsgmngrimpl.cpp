#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"

#include <array>
#include <cassert>
#include <cstdint>
#include <vector>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/assys/ifs/iftaskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmessageimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgheaderimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl_detail.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/msgclustermap.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/sendrefusal.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptask.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trteg/rfwg/gwimpl.hpp"
#include "trteg/rfwg/gwimplad.hpp"

namespace trte {

using namespace xmsgmngrimpl_detail;

namespace {

using tavrinrte::api::IPayload;
using tavrinrte::api::IRCTask;
using tavrinrte::api::IXPayload;
using EXP = tavrinrte::api::EXmsgPredefinedID;

SharedSlot<const XMsgMngrImpl::Env>& EnvSlot() {
    static SharedSlot<const XMsgMngrImpl::Env>& s = *new SharedSlot<const XMsgMngrImpl::Env>();
    return s;
}

bool BuiltInSwitch(ESSCF f_) {
    switch (f_) {
        case ESSCF::eIntQueueSupport: return SSC::_IsInternalQueueSupportEnabled();
        case ESSCF::eSelfExtMessaging: return SSC::_IsSelfExternalMessagingEnabled();
        case ESSCF::eAutoCreateCluster: return SSC::_IsAutoCreateClusterEnabled();
        case ESSCF::eAnonymousAddressing: return SSC::_IsAnonymousAddressingEnabled();
        case ESSCF::eCustomPayloadSerDes: return SSC::_IsCustomPayloadSerDesEnabled();
        case ESSCF::eMandatorySenderExtQueue: return SSC::_IsSenderExternalQueueSupportMandatory();
        default: return false;
    }
}

// One request's view of the environment: the installed members or the framework's.
struct EnvView {
    std::shared_ptr<const XMsgMngrImpl::Env> e = EnvSlot().holds() ? EnvSlot().Get() : nullptr;

    bool IsMsgDisabled() const {
        if (e && e->isMsgDisabled) return e->isMsgDisabled();
        return fwsubsysshare::WarnOnDisabledSubsysMsg(false, EFwTxtID::eMisc_Shared_Disabled_Subsys_Msg);
    }
    // Whether the gate's first answers to a send (connected, error-free, shut
    // down, the calling thread's task) are all the framework's own.
    bool IsFrameworkGate() const {
        return !e || (!e->isFwGateConnected && !e->isLcErrorFree && !e->isShutDownRunningOrOver && !e->curXTask);
    }
    bool IsFwGateConnected() const {
        return e && e->isFwGateConnected ? e->isFwGateConnected() : FwGateConnectorAP::_APIsFwGateConnected();
    }
    bool IsLcErrorFree() const {
        return e && e->isLcErrorFree ? e->isLcErrorFree() : FwGateConnectorAP::_APIsLcErrorFree();
    }
    bool IsShutDown() const {
        if (e && e->isShutDownRunningOrOver) return e->isShutDownRunningOrOver();
        const auto rs = fwsubsysshare::HMDivCF();
        return rs && rs->_HMLZAC();
    }
    // found_ gets the task's identity when the framework's look-up found it.
    std::shared_ptr<IXTask> CurXTask(CurTaskIdentityFinding* found_) const {
        return e && e->curXTask ? e->curXTask() : FwGateConnectorAP::_APGetCurXTask(found_);
    }
    std::shared_ptr<IXTask> XTask(std::int64_t uid_) const {
        return e && e->xTask ? e->xTask(uid_) : FwGateConnectorAP::_APGetXTask(XTaskUID(uid_));
    }
    bool IsTaskUIDGiven(std::int64_t uid_) const {
        return e && e->isTaskUIDGiven ? e->isTaskUIDGiven(uid_) : TaskTools::IsGivenAppTaskID(uid_);
    }
    std::shared_ptr<IXTask> MainXTask() const {
        if (e && e->mainXTask) return e->mainXTask();
        auto m = FwSubsysShare::_GetMainXTask();
        return m ? m->_xTask() : nullptr;
    }
    bool IsEnabled(ESSCF f_) const { return e && e->isEnabled ? e->isEnabled(f_) : BuiltInSwitch(f_); }
    std::shared_ptr<IXPayload> Hmcp(const Value& cont_) const {
        if (e && e->hmcp) return e->hmcp(cont_);
        // Borrowed for the call: the payload copies the dictionary.
        return HMCP(std::shared_ptr<Value>(std::shared_ptr<Value>(), const_cast<Value*>(&cont_)));
    }
    std::optional<bool> HandOver(const std::shared_ptr<IXTask>& snd_, const std::shared_ptr<IFwMesg>& msg_,
                                 const MsgSendCheck& chk_) const;
};

// The sending API task as the application task's hand-over reads it.
class SenderView final : public IXTaskSender {
public:
    explicit SenderView(const IXTask& xt_) : t_(xt_) {}
    bool isDetachedFromFW() const override { return t_.isDetachedFromFW(); }
    std::optional<std::int64_t> taskUID() const override { return t_.taskUID(); }

private:
    const IXTask& t_;
};

std::optional<bool> EnvView::HandOver(const std::shared_ptr<IXTask>& snd_, const std::shared_ptr<IFwMesg>& msg_,
                                      const MsgSendCheck& chk_) const {
    if (e && e->handOver) return e->handOver(snd_, msg_);
    if (!snd_) return false;
    const SenderView sv(*snd_);
    return AppTask::_SendXMsg(&sv, msg_, &chk_);
}

// What an accepted send from this thread proved of its sender and receiver:
// taken as proved by the next send of the same run while the send-facts
// count stands as it was read before the proof. It holds the gate's shares
// for the run, and a receiver task given by its UID only weakly. The
// hand-over and the push still read the sender and receiver as they are.
struct SendMemo {
    std::uint64_t count = 0;  // 0: nothing proved
    const AbsCoreTask* run = nullptr;
    SendGateAnswer gate;
    CurTaskIdentityFinding found;
    MsgID sndID = MsgID(TaskTools::GetInvalidTaskID());
    // The receiver task: given as an object (by address) or by its UID.
    const IXTask* rcvTask = nullptr;
    std::optional<std::int64_t> rcvUID;
    std::weak_ptr<IXTask> rcvByUID;
    XTaskSendFacts rcvFacts;
    // The header's look-up of that receiver's identity, by its UID (0: none).
    std::int64_t rcvIdUID = 0;
    std::weak_ptr<TaskIdentity> rcvId;
    // A send of this thread uses it (a send within its hand-over does not).
    bool bInUse = false;
};

thread_local SendMemo tlsSendMemo;

}  // namespace

void xmsgmngrimpl_detail::DropSendMemo() noexcept {
    if (!tlsSendMemo.bInUse) tlsSendMemo = SendMemo{};
}

namespace {

#ifndef NDEBUG
bool SameFacts(const XTaskSendFacts& a_, const XTaskSendFacts& b_) {
    return a_.uid == b_.uid && a_.bDetached == b_.bDetached && a_.bLive == b_.bLive && a_.bExtQueue == b_.bExtQueue &&
           a_.bEnded == b_.bEnded && a_.bNotStarted == b_.bNotStarted;
}
#endif

// The thread's memo for one send, or null when a send of this thread uses
// it already; marked in use until the send returns.
class SendMemoUse {
public:
    SendMemoUse() : m_(tlsSendMemo.bInUse ? nullptr : &tlsSendMemo) {
        if (m_ != nullptr) m_->bInUse = true;
    }
    ~SendMemoUse() {
        if (m_ != nullptr) m_->bInUse = false;
    }
    SendMemoUse(const SendMemoUse&) = delete;
    SendMemoUse& operator=(const SendMemoUse&) = delete;
    SendMemo* get() const { return m_; }

private:
    SendMemo* const m_;
};

// _ProcSendRequest with the thread's memo (null for none); used_ gets the
// gate answer the message was checked with, gate_ or the memo's, and rcvUID_
// the UID of a receiver given as a task object.
std::shared_ptr<XMessageImpl> ProcSendWithMemo(const XMsgMngrImpl::Request& req_, SendGateAnswer& gate_,
                                               SendMemo* memo_, const SendGateAnswer*& used_,
                                               std::optional<std::int64_t>& rcvUID_);

std::int64_t MinVal() { return static_cast<std::int64_t>(EXP::MinUserDefinedID); }

bool IsPredef(const MsgID& id_, EXP e_) {
    return id_.Is<EXP>() && id_.value() == static_cast<std::int64_t>(e_);
}
bool IsDontCare(const XMsgMngrImpl::IdArg& a_) {
    const auto* id = std::get_if<MsgID>(&a_);
    return id != nullptr && IsPredef(*id, EXP::DontCare);
}

std::string Str(const XMsgMngrImpl::IdArg& a_) {
    if (const auto* id = std::get_if<MsgID>(&a_)) return SubsysMsgUtil::StringizeID(*id);
    return std::get<std::string>(a_);
}

// The receiver exactly as the caller gave it, for texts; a receiver task by
// the UID its facts_ answered (its taskUID() at that instant).
std::string RcvStr(const XMsgMngrImpl::RcvArg& r_, const XTaskSendFacts& facts_) {
    if (const auto* id = std::get_if<MsgID>(&r_)) return SubsysMsgUtil::StringizeID(*id);
    if (const auto* t = std::get_if<std::shared_ptr<IXTask>>(&r_)) {
        const auto uid = *t ? facts_.uid : std::nullopt;
        return uid ? std::to_string(*uid) : std::string("None");
    }
    return std::get<std::string>(r_);
}

std::string RcvTypeName(const XMsgMngrImpl::RcvArg& r_) {
    if (const auto* s = std::get_if<std::string>(&r_)) return *s;
    if (std::holds_alternative<MsgID>(r_)) return "int";
    return "IXTask";
}

// The label or cluster value the check judges, or none for a refused one.
std::optional<std::int64_t> IdValue(const XMsgMngrImpl::IdArg& a_, bool bDontCare_) {
    const auto* id = std::get_if<MsgID>(&a_);
    if (id == nullptr) return std::nullopt;
    if (bDontCare_) return id->value();
    if (id->value() < MinVal()) return std::nullopt;
    return id->value();
}

XMsgMngrImpl::PldArg ToPld(const XMsgMngrImpl::Payload& p_) {
    return std::visit([](const auto& v) -> XMsgMngrImpl::PldArg { return v; }, p_);
}

}  // namespace

const std::shared_ptr<IXPayload>& XMsgMngrImpl::_ConsumedPayload() noexcept {
    static const auto& p = *new std::shared_ptr<IXPayload>(std::make_shared<IXPayload>());
    return p;
}

const std::shared_ptr<IXPayload>& XMsgMngrImpl::_RefusedPayload() noexcept {
    static const auto& p = *new std::shared_ptr<IXPayload>(std::make_shared<IXPayload>());
    return p;
}

void XMsgMngrImpl::_SetEnv(Env env_) {
    EnvSlot().Set(std::make_shared<const Env>(std::move(env_)));
    taskchanges::CountSendFacts();
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

std::int64_t XMsgMngrImpl::_SendXMsg(const Receiver& rcvID_, const MsgID& lblID_, const MsgID& clrID_,
                                     const Payload& payload_) {
    Request r;
    r.lblID_ = lblID_;
    r.clrID_ = clrID_;
    r.payload_ = ToPld(payload_);
    if (const auto* id = std::get_if<MsgID>(&rcvID_)) {
        r.rcvID_ = *id;
    } else if (const auto* t = std::get_if<std::shared_ptr<IXTask>>(&rcvID_)) {
        r.rcvID_ = *t;
    } else {
        const auto& rc = std::get<std::shared_ptr<IRCTask>>(rcvID_);
        const auto uid = rc ? rc->taskUID() : std::nullopt;
        if (uid)
            r.rcvID_ = MsgID(*uid);
        else
            r.rcvID_ = std::string(rc ? "IRCTask" : "NoneType");
    }
    return Send_(std::move(r));
}

std::int64_t XMsgMngrImpl::_BroadcastXMsg(const MsgID& lblID_, const MsgID& clrID_, const Payload& payload_) {
    Request r;
    r.lblID_ = lblID_;
    r.clrID_ = clrID_;
    r.payload_ = ToPld(payload_);
    r.bBroadcast_ = true;
    return Send_(std::move(r));
}

std::int64_t XMsgMngrImpl::Send_(Request&& req_) {
    if (EnvView().IsMsgDisabled()) return 0;
    if (req_.bBroadcast_) {
        req_.rcvID_ = MsgID(std::int64_t{0});
        return HandOver_(req_, true);
    }
    if (const auto* id = std::get_if<MsgID>(&req_.rcvID_); id != nullptr && IsPredef(*id, EXP::Broadcast)) {
        req_.rcvID_ = MsgID(std::int64_t{0});
        req_.bBroadcast_ = true;
        return HandOver_(req_, true);
    }
    return HandOver_(req_, false);
}

std::int64_t XMsgMngrImpl::HandOver_(const Request& req_, bool bBroadcast_) {
    SendGateAnswer own;
    const SendMemoUse memo;
    const SendGateAnswer* used = &own;
    std::optional<std::int64_t> rcvUID;
    auto built = ProcSendWithMemo(req_, own, memo.get(), used, rcvUID);
    if (!built) return 0;
    // Handed over as the record it is, without a second share: xm reads it
    // while msg owns it.
    XMessageImpl* const xm = built.get();
    const std::shared_ptr<IFwMesg> msg = std::move(built);
    // Held by own or the memo until the hand-over returns.
    const SendGateAnswer& gate = *used;
    // Held by gate until the hand-over returns.
    const std::shared_ptr<IXTask>& snd = gate.xt;
    std::int64_t res = xm->uniqueID().value_or(0);
    // Built and checked here on this thread, and no one else holds it yet.
    MsgSendCheck chk{.msg = msg.get(),
                     .bInternal = req_.bInternal_,
                     .bMandatorySenderExtQueue = SSC::_IsSenderExternalQueueSupportMandatory()};
    // What the gate found of the sender, which is the sender handed over;
    // gate holds it until the hand-over returns.
    if (gate.task && snd) {
        if (auto* c = gate.conn ? gate.conn->_asAppTaskConn() : nullptr) {
            chk.sndTask = gate.task.get();
            chk.sndConn = c;
            chk.sndTm = gate.tm;
            if (gate.tmHold) chk.sndTmRec = gate.tmRec;
            chk.lcDelegate = gate.delegate;
        }
    }
    // No one else holds the message: the dispatch may deliver it itself.
    bool bHandedOn = false;
    if (msg.use_count() == 1) chk.handedOn = &bHandedOn;
    // What the layers below tell of a refusal, for the report.
    SendRefusalNote why;
    const auto ans = EnvView().HandOver(snd, msg, chk);
    // Delivered or back-logged as it is (the send answers true): its
    // receiver's from now on.
    if (bHandedOn) return res;
    if (ans != std::optional<bool>(true)) {
        res = 0;
        // Also while the sender or the framework stops: the reason says so.
        // The reason's text is built only when it is said.
        const bool bWhy = !why.empty();
        const EFwErrorCode ec = bBroadcast_ ? EFwErrorCode::UE_00193 : EFwErrorCode::UE_00192;
        const EFwTxtID tid =
            bBroadcast_ ? (bWhy ? EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_037 : EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_035)
                        : (bWhy ? EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_036 : EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_034);
        SayRefusal(CauseOf(ec, tid, why.whyID(), req_.rcvID_, rcvUID), [&] { return snd; }, [&] {
            const auto h = xm->header();
            const std::string hs = h ? h->ToString() : std::string("None");
            return bWhy ? FmtTxt(tid, hs, why.why()) : FmtTxt(tid, hs);
        });
    }
    xm->CleanUp();
    return res;
}

// ---------------------------------------------------------------------------
// Cluster and label check
// ---------------------------------------------------------------------------

bool XMsgMngrImpl::_HelperA(const IdArg& lbl_, const IdArg& clr_, bool bDontCareLbl_, bool bDontCareClr_,
                            bool bBcast_) {
    if (bDontCareLbl_) {
        if (bBcast_) return false;
        if (bDontCareClr_) return true;
    }
    const auto lbl = IdValue(lbl_, bDontCareLbl_);
    if (!lbl) return false;
    const auto clr = IdValue(clr_, bDontCareClr_);
    if (!clr) return false;
    if (bDontCareLbl_ || bDontCareClr_) return true;
    const bool bAuto = EnvView().IsEnabled(ESSCF::eAutoCreateCluster);
    HostLock lk(MsgClusterMap::_ClassLock());
    if (MsgClusterMap::IsClusterMember(*clr, *lbl)) return true;
    if (!bAuto) return true;
    return MsgClusterMap::UpdateCluster(*clr, *lbl);
}

// ---------------------------------------------------------------------------
// Request check and message construction
// ---------------------------------------------------------------------------

std::pair<std::shared_ptr<XMessageImpl>, std::shared_ptr<IXTask>> XMsgMngrImpl::_ProcSendRequest(
    const Request& req_) {
    SendGateAnswer gate;
    auto msg = _ProcSendRequest(req_, gate);
    if (!msg) return {};
    return {std::move(msg), std::move(gate.xt)};
}

namespace {

// One send request's checks, in the order they are made, over the state
// they share; the message is built last. Each check reports its own refusal
// and answers false; the pass lives on the sending thread for the one request.
class SendRequestPass {
public:
    // m_: the thread's memo, read and written by this pass; null for none.
    SendRequestPass(const XMsgMngrImpl::Request& r_, SendGateAnswer& g_, SendMemo* m_ = nullptr)
        : req_(r_), gate_(g_), memo_(m_) {}

    bool PassGate();
    bool CheckSender();
    void ReadAddressing();
    bool CheckAnonymousReceiver();
    bool MapEnumerationReceiver();
    bool ReadReceiverForm();
    bool CheckSelfAddressed();
    bool ResolveDeliveryKind();
    bool CheckClusterAndLabel();
    bool TakePayload();
    std::shared_ptr<XMessageImpl> BuildMessage();
    // After an accepted pass: what it proved goes to the memo.
    void Memoise();
    // The gate answer the pass used: gate_ or the memo's.
    const SendGateAnswer& gateUsed() const { return *gateIn; }
    // After an accepted pass: the UID of a receiver given as a task object.
    std::optional<std::int64_t> rcvObjectUID() const { return rcvUIDRead(); }
    bool memoHit() const { return bMemoHit; }
#ifndef NDEBUG
    // Asserts that the checks the memo stood for answer as it did.
    void ProveAgain() const;
#endif

private:
    using RcvArg = XMsgMngrImpl::RcvArg;

    // Texts are built only when a report is made.
    static std::string midPart() { return Txt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_013); }
    // Said as the hand-over's refusals are (SayRefusal). text_(tid_) builds
    // the text, only when it is needed.
    template <class Text>
    bool Refuse(EFwErrorCode ec_, EFwTxtID tid_, Text&& text_) const {
        SayRefusal(
            CauseOf(ec_, tid_, std::nullopt, req_.rcvID_, rcvUIDRead(), rcvUnstarted),
            [this] { return gateIn->xt ? gateIn->xt : env.CurXTask(nullptr); }, [&] { return text_(tid_); });
        return false;
    }
    // With the request's part alone, with the receiver as given, or with the
    // six standard arguments.
    bool RefuseMid(EFwErrorCode ec_, EFwTxtID tid_) const {
        return Refuse(ec_, tid_, [](EFwTxtID t_) { return FmtTxt(t_, midPart()); });
    }
    bool RefuseRcv(EFwErrorCode ec_, EFwTxtID tid_) const {
        return Refuse(ec_, tid_, [this](EFwTxtID t_) { return FmtTxt(t_, midPart(), rcvTxt()); });
    }
    bool RefuseStd6(EFwErrorCode ec_, EFwTxtID tid_) const {
        return Refuse(ec_, tid_, [this](EFwTxtID t_) { return std6(t_); });
    }
    // A send the framework's stop (or failure) turns away.
    bool RefuseStopping_() const {
        return Refuse(req_.bBroadcast_ ? EFwErrorCode::UE_00193 : EFwErrorCode::UE_00192,
                      EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_044,
                      [](EFwTxtID t_) { return FmtTxt(t_, midPart(), Txt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_043)); });
    }
    // The receiver exactly as the caller gave it, made only for a report. A
    // receiver task's UID is the one its facts were read with.
    std::string rcvTxt() const { return RcvStr(req_.rcvID_, rcvFacts); }
    // A receiver given as a task object: the UID its facts were read with,
    // or before they are, the one it answers now; none for any other.
    std::optional<std::int64_t> rcvUIDRead() const {
        const auto* t = std::get_if<std::shared_ptr<IXTask>>(&req_.rcvID_);
        if (t == nullptr || !*t) return std::nullopt;
        return bXTaskRcv && rcvAt == &req_.rcvID_ ? rcvFacts.uid : (*t)->taskUID();
    }
    // ID strings, made only for a report.
    std::array<std::string, 4> args() const {
        return std::array<std::string, 4>{Str(req_.lblID_), Str(req_.clrID_), SubsysMsgUtil::StringizeID(sndID),
                                          SubsysMsgUtil::StringizeID(rcvID)};
    }
    std::string std6(EFwTxtID tid_) const {
        const auto a = args();
        return FmtTxt(tid_, midPart(), a[0], a[1], a[2], a[3], MinVal());
    }

    // The sender, held by the gate answer used.
    const std::shared_ptr<IXTask>& sndXT() const { return gateIn->xt; }
    // The memo stands for the gate and the sender: the framework's own
    // environment, proved in this run under the count read at the start.
    bool MemoHolds_() const {
        return memo_ != nullptr && !env.e && memo_->count == count_ && memo_->run != nullptr &&
               memo_->run == RunningTaskMark::Current();
    }
    // This pass's proof may go to the memo.
    bool MayMemoise_() const {
        return memo_ != nullptr && !env.e && (bMemoHit || (bFwGate && RunningTaskMark::Current() != nullptr));
    }

    const XMsgMngrImpl::Request& req_;
    SendGateAnswer& gate_;
    SendMemo* const memo_;
    // Read before any check: a change counted after it makes the proof stale.
    const std::uint64_t count_ = taskchanges::SendFactsNow();
    const EnvView env;
    CurTaskIdentityFinding sndFound;
    const SendGateAnswer* gateIn = &gate_;
    const CurTaskIdentityFinding* foundIn = &sndFound;
    bool bMemoHit = false;
    bool bFwGate = false;
    // The receiver's facts were the memo's.
    bool bRcvFromMemo = false;
    // The receiver's identity the header took from the memo, held for the build.
    std::shared_ptr<TaskIdentity> rcvIdHeld;
    // The sender's configuration, read only for a check that needs it.
    std::shared_ptr<ITaskConfig> sndCfg;
    MsgID sndID = MsgID(TaskTools::GetInvalidTaskID());
    // The receiver as given, or the form the enumeration mapping puts in its place.
    std::optional<RcvArg> rcvMapped;
    const RcvArg* rcvAt = &req_.rcvID_;
    bool bPreDefRcv = false;
    bool bDontCareRcv = false;
    bool bDontCareLbl = false;
    bool bDontCareClr = false;
    // The receiver's facts, read with the receiver form for a receiver task.
    XTaskSendFacts rcvFacts;
    // The number drawn for the receiver task object refused as not started yet.
    std::optional<std::int64_t> rcvUnstarted;
    // The receiver task, borrowed from the request, the sender or rcvHeld.
    const IXTask* rcvXT = nullptr;
    std::shared_ptr<IXTask> rcvHeld;
    std::optional<std::int64_t> rcvUID;
    bool bXTaskRcv = false;
    // The receiver was given as 0, which stands for the sender.
    bool bRcvZero = false;
    MsgID rcvID = MsgID(TaskTools::GetInvalidTaskID());
    std::shared_ptr<IPayload> pld;
    bool bMadeOverDict = false;
};

// 1. Framework state, 2. internal request, 4. sender. The framework's
// gate answers the state and the sender in one visit; the silent checks
// before the sender's look-up are reads in any order.
bool SendRequestPass::PassGate() {
    if (MemoHolds_()) {
        if (req_.bInternal_ && !env.IsEnabled(ESSCF::eIntQueueSupport)) return false;
        gateIn = &memo_->gate;
        foundIn = &memo_->found;
        bMemoHit = true;
        return true;
    }
    if (env.IsFrameworkGate()) {
        bFwGate = true;
        if (env.IsShutDown()) return RefuseStopping_();
        if (req_.bInternal_ && !env.IsEnabled(ESSCF::eIntQueueSupport)) return false;
        // Made in place; a refused answer leaves gate_ as a default one.
        if (!FwGateConnectorAP::_APFillSendGateAnswer(&sndFound, gate_)) return false;
        if (!gate_.bErrorFree) return RefuseStopping_();
        // The delegate the gate saw on the way to the sender, kept alive by gate_.
        sndFound.delegate = gate_.delegate;
    } else {
        if (!env.IsFwGateConnected()) return false;
        if (!env.IsLcErrorFree() || env.IsShutDown()) return RefuseStopping_();
        if (req_.bInternal_ && !env.IsEnabled(ESSCF::eIntQueueSupport)) return false;
        gate_.xt = env.CurXTask(&sndFound);
    }
    return true;
}

// 4. Sender, 5. its external queue.
bool SendRequestPass::CheckSender() {
    if (!sndXT()) {
        // A task an ended life cycle left sends from its own callback, to no
        // task of the running one.
        if (const AbsCoreTask* run = taskmngr::EndedLcTaskOfThread())
            return Refuse(req_.bBroadcast_ ? EFwErrorCode::UE_00193 : EFwErrorCode::UE_00192,
                          EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_046, [run](EFwTxtID t_) {
                              return FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_044, midPart(),
                                            FmtTxt(t_, run->dtaskName().value_or("None")));
                          });
        // The application's warning: shown at the default log levels, said as
        // a refusal is; it names no receiver, so all receivers are one cause.
        const auto text = [] { return FmtTxt(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_014, midPart()); };
        const auto v = CountRefusal(
            CauseOf(EFwErrorCode{}, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_014, std::nullopt, req_.rcvID_, rcvUIDRead()),
            text);
        if (v.bSay) logapi::XLogWarning(xmsgrefusal::LineText(text(), v), true);
        return false;
    }
    const bool bSndExtMandatory = env.IsEnabled(ESSCF::eMandatorySenderExtQueue);
    sndCfg = bSndExtMandatory || req_.bInternal_ ? sndXT()->taskConfig() : nullptr;
    if (bSndExtMandatory && !(sndCfg && sndCfg->isExternalQueueEnabled()))
        return RefuseMid(EFwErrorCode::UE_00236, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_002);
    return true;
}

// 6. Identity and the don't-care flags.
void SendRequestPass::ReadAddressing() {
    if (bMemoHit) {
        sndID = memo_->sndID;
    } else {
        const std::optional<std::int64_t> sndUID = sndXT()->taskUID();
        sndID = sndUID ? MsgID(*sndUID) : MsgID(TaskTools::GetInvalidTaskID());
    }
    const auto* rcvGiven = std::get_if<MsgID>(&req_.rcvID_);
    bPreDefRcv = rcvGiven != nullptr && rcvGiven->Is<EXP>();
    bDontCareRcv = rcvGiven != nullptr && IsPredef(*rcvGiven, EXP::DontCare);
    bDontCareLbl = IsDontCare(req_.lblID_);
    bDontCareClr = IsDontCare(req_.clrID_);
}

// 7. Anonymous receiver.
bool SendRequestPass::CheckAnonymousReceiver() {
    if (bDontCareRcv) {
        if (!env.IsEnabled(ESSCF::eAnonymousAddressing))
            return RefuseRcv(EFwErrorCode::UE_00195, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_028);
        if (bDontCareLbl && bDontCareClr)
            return Refuse(EFwErrorCode::UE_00196, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_029, [this](EFwTxtID t_) {
                return FmtTxt(t_, midPart(), Str(req_.lblID_), Str(req_.clrID_), MinVal());
            });
    }
    return true;
}

// 8. Enumeration receivers.
bool SendRequestPass::MapEnumerationReceiver() {
    if (!req_.bInternal_ && !req_.bBroadcast_) {
        if (const auto* id = std::get_if<MsgID>(rcvAt); id != nullptr && id->isEnumMember()) {
            if (bPreDefRcv && IsPredef(*id, EXP::MainTask)) {
                auto mt = env.MainXTask();
                if (!mt) return RefuseMid(EFwErrorCode::UE_00197, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_032);
                rcvMapped.emplace(std::move(mt));
            } else {
                rcvMapped.emplace(MsgID(id->value()));
            }
            rcvAt = &*rcvMapped;
        }
    }
    return true;
}

// 9. Receiver form. A receiver task is read in one look, the answers
// below as the single queries would give them at that instant.
bool SendRequestPass::ReadReceiverForm() {
    const RcvArg& rcv = *rcvAt;
    bXTaskRcv = std::holds_alternative<std::shared_ptr<IXTask>>(rcv);
    if (bXTaskRcv) {
        const auto& t = std::get<std::shared_ptr<IXTask>>(rcv);
        bRcvFromMemo = t && bMemoHit && t.get() == memo_->rcvTask;
        if (bRcvFromMemo)
            rcvFacts = memo_->rcvFacts;
        else if (t)
            rcvFacts = t->sendFacts();
        if (!t || rcvFacts.bDetached || !rcvFacts.uid) {
            // Not started yet: named by its task name, each object a cause.
            if (t && !rcvFacts.uid && rcvFacts.bNotStarted) {
                rcvUnstarted = rcvFacts.drawnUID;
                return Refuse(EFwErrorCode::UE_00198, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_049, [this](EFwTxtID t_) {
                    return FmtTxt(t_, midPart(), rcvFacts.name.value_or("None"));
                });
            }
            // Without a UID there is nothing else to name it by.
            if (!t || !rcvFacts.uid) return RefuseMid(EFwErrorCode::UE_00198, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_039);
            // A task that ended is no longer attached: the refusal names its end.
            if (rcvFacts.bEnded) return RefuseRcv(EFwErrorCode::UE_00198, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_040);
            return RefuseRcv(EFwErrorCode::UE_00198, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_019);
        }
        rcvXT = t.get();
        rcvUID = rcvFacts.uid;
    } else if (!std::holds_alternative<MsgID>(rcv)) {
        return Refuse(EFwErrorCode::UE_00199, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_016,
                      [this](EFwTxtID t_) { return FmtTxt(t_, midPart(), RcvTypeName(req_.rcvID_)); });
    } else {
        rcvUID = std::get<MsgID>(rcv).value();
        bRcvZero = *rcvUID == 0;
        if (bRcvZero) rcvUID = sndID.value();
    }
    return true;
}

// 10. Self-addressed external message.
bool SendRequestPass::CheckSelfAddressed() {
    if (*rcvUID == sndID.value() && !req_.bInternal_ && !req_.bBroadcast_ &&
        !env.IsEnabled(ESSCF::eSelfExtMessaging))
        return Refuse(EFwErrorCode::UE_00200,
                      bRcvZero ? EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_038 : EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_031,
                      [this](EFwTxtID t_) { return FmtTxt(t_, midPart(), sndID.value()); });
    return true;
}

// 11. Delivery kind.
bool SendRequestPass::ResolveDeliveryKind() {
    rcvID = MsgID(*rcvUID);
    if (req_.bInternal_) {
        if (!(sndCfg && sndCfg->isInternalQueueEnabled()))
            return Refuse(EFwErrorCode::UE_00201, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_015,
                          [this](EFwTxtID t_) { return FmtTxt(t_, midPart(), sndID.value()); });
        rcvID = sndID;
        rcvXT = sndXT().get();
    } else if (req_.bBroadcast_) {
        rcvID = MsgID(EXP::Broadcast);
    } else if (bDontCareRcv) {
        // Anonymous: no receiver task. The member, not its bare value, so the
        // header maps it to the framework's don't-care peer.
        rcvID = MsgID(EXP::DontCare);
    } else {
        if (!bXTaskRcv) {
            if (!TaskTools::IsValidAppTaskID(*rcvUID))
                return RefuseRcv(EFwErrorCode::UE_00202, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_017);
            // The memo's task while it is there; the look-up otherwise.
            if (bMemoHit && memo_->rcvUID == rcvUID) rcvHeld = memo_->rcvByUID.lock();
            bRcvFromMemo = rcvHeld != nullptr;
            if (!rcvHeld) rcvHeld = env.XTask(*rcvUID);
            rcvXT = rcvHeld.get();
            if (bRcvFromMemo)
                rcvFacts = memo_->rcvFacts;
            else if (rcvXT)
                rcvFacts = rcvXT->sendFacts();
        }
        if (!rcvXT) {
            // A UID the run gave a task that is gone names the task's end, as its object would.
            const EFwTxtID why = env.IsTaskUIDGiven(*rcvUID) ? EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_040
                                                             : EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_018;
            return RefuseRcv(EFwErrorCode::UE_00203, why);
        }
        if (!rcvFacts.bLive) {
            if (env.IsShutDown()) return RefuseStopping_();
            return RefuseRcv(EFwErrorCode::UE_00205, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_020);
        }
        if (!rcvFacts.bExtQueue) return RefuseRcv(EFwErrorCode::UE_00206, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_021);
        rcvID = rcvFacts.uid ? MsgID(*rcvFacts.uid) : MsgID(TaskTools::GetInvalidTaskID());
    }
    return true;
}

// 13. Cluster and label.
bool SendRequestPass::CheckClusterAndLabel() {
    if (!XMsgMngrImpl::_HelperA(req_.lblID_, req_.clrID_, bDontCareLbl, bDontCareClr, req_.bBroadcast_)) {
        if (req_.bBroadcast_) return RefuseStd6(EFwErrorCode::UE_00207, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_027);
        return RefuseStd6(EFwErrorCode::UE_00208, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_022);
    }
    return true;
}

// 14. Payload.
bool SendRequestPass::TakePayload() {
    if (const auto* xp = std::get_if<std::shared_ptr<IXPayload>>(&req_.payload_)) {
        // The front end's mark of a payload an earlier send consumed.
        if (*xp == XMsgMngrImpl::_ConsumedPayload())
            return RefuseStd6(EFwErrorCode::UE_00157, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_045);
        if (*xp == XMsgMngrImpl::_RefusedPayload())
            return RefuseStd6(EFwErrorCode::UE_00157, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_026);
        if (!*xp || !(*xp)->isValidPayload())
            return RefuseStd6(EFwErrorCode::UE_00157, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_048);
        if ((*xp)->numParameters() < 1)
            logapi::LogWarning(std6(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_024));
        else
            pld = *xp;
    } else if (const auto* d = std::get_if<Value>(&req_.payload_); d != nullptr && d->is_object()) {
        if (d->empty()) {
            logapi::LogWarning(std6(EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_024));
        } else {
            auto made = env.Hmcp(*d);
            const auto n = static_cast<std::int64_t>(d->size());
            if (!made || !made->isValidPayload() || made->numParameters() != n) {
                if (made) (void)made->DetachContainer();
                return Refuse(EFwErrorCode::UE_00158, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_030, [&](EFwTxtID t_) {
                    const auto a = args();
                    return FmtTxt(t_, midPart(), "IXPayload", n, a[0], a[1], a[2], a[3], MinVal());
                });
            }
            pld = std::move(made);
            bMadeOverDict = true;
        }
    } else if (const auto* cp = std::get_if<std::shared_ptr<IPayload>>(&req_.payload_)) {
        if (!*cp) {
            // a null object counts as no payload
        } else if ((*cp)->isCustomMarshalingRequired() && !env.IsEnabled(ESSCF::eCustomPayloadSerDes)) {
            return RefuseMid(EFwErrorCode::UE_00156, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_033);
        } else {
            pld = *cp;
        }
    } else if (!std::holds_alternative<std::monostate>(req_.payload_)) {
        return Refuse(EFwErrorCode::UE_00155, EFwTxtID::eLogMsg_TavMsgMgrImpl_TID_023, [this](EFwTxtID t_) {
            std::string tn;
            if (const auto* v = std::get_if<Value>(&req_.payload_))
                tn = v->type_name();
            else
                tn = std::get<std::string>(req_.payload_);
            const auto a = args();
            return FmtTxt(t_, midPart(), "IPayload", "dict", tn, a[0], a[1], a[2], a[3], MinVal());
        });
    }
    return true;
}

// 15. Header, 16. message, its number drawn for a valid header.
std::shared_ptr<XMessageImpl> SendRequestPass::BuildMessage() {
    // The memo's finding lends the header the receiver's identity it proved.
    CurTaskIdentityFinding* const mf = bMemoHit ? &memo_->found : nullptr;
    if (mf != nullptr && memo_->rcvIdUID != 0 && !rcvID.isEnumMember() && rcvID.value() == memo_->rcvIdUID) {
        rcvIdHeld = memo_->rcvId.lock();
        if (rcvIdHeld) {
            mf->rcvUID = memo_->rcvIdUID;
            mf->rcvId = rcvIdHeld.get();
        }
    }
    auto res = XMessageImpl::CreateWithHeader(
        std::get<MsgID>(req_.clrID_), std::get<MsgID>(req_.lblID_), rcvID, sndID, req_.bInternal_, foundIn,
        [] { return FwMesg::_GetNextUniqueNr(); }, pld);
    if (mf != nullptr) {
        mf->rcvUID = 0;
        mf->rcvId = nullptr;
    }
    if (!res && pld && bMadeOverDict) (void)pld->DetachContainer();
    // The gate's record of the task manager, held by the finding until here,
    // is held by gate_ to the hand-over; a finding for the memo keeps its share.
    if (!bMemoHit && gate_.tmRec != nullptr && sndFound.tm && !gate_.tmHold) {
        if (MayMemoise_())
            gate_.tmHold = sndFound.tm;
        else
            gate_.tmHold = std::move(sndFound.tm);
    }
    return res;
}

void SendRequestPass::Memoise() {
    if (!MayMemoise_()) return;
    SendMemo& m = *memo_;
    if (!bMemoHit) {
        // Once: the memo is dropped when a run of its thread ends.
        HookRunEnd();
        m.count = count_;
        m.run = RunningTaskMark::Current();
        m.gate = std::move(gate_);
        m.found = std::move(sndFound);
        m.sndID = sndID;
        m.rcvTask = nullptr;
        m.rcvUID.reset();
        m.rcvByUID.reset();
        gateIn = &m.gate;
        foundIn = &m.found;
    }
    // The receiver task this pass read the facts of, unless they were the memo's.
    if (bRcvFromMemo || rcvXT == nullptr || rcvXT == sndXT().get() || !rcvFacts.bLive) return;
    m.rcvFacts = rcvFacts;
    // The header's look-up of the receiver, once for the memo.
    m.rcvIdUID = 0;
    m.rcvId.reset();
    if (!rcvID.isEnumMember() && m.found.tm) {
        if (auto id = m.found.tm->_LookUpTaskIdentity(rcvID.value(), false); id && id->dtaskUID() == rcvID.value()) {
            m.rcvIdUID = rcvID.value();
            m.rcvId = id;
        }
    }
    if (rcvHeld) {
        m.rcvTask = nullptr;
        m.rcvUID = rcvUID;
        m.rcvByUID = rcvHeld;
    } else {
        m.rcvTask = rcvXT;
        m.rcvUID.reset();
        m.rcvByUID.reset();
    }
}

#ifndef NDEBUG
void SendRequestPass::ProveAgain() const {
    SendGateAnswer g;
    CurTaskIdentityFinding f;
    const bool bGate = !env.IsShutDown() && FwGateConnectorAP::_APFillSendGateAnswer(&f, g) && g.bErrorFree;
    const bool bRcv = bRcvFromMemo && rcvXT != nullptr;
    const XTaskSendFacts rf = bRcv ? rcvXT->sendFacts() : rcvFacts;
    const auto id = rcvIdHeld && foundIn->tm ? foundIn->tm->_LookUpTaskIdentity(rcvID.value(), false) : nullptr;
    // A change counted meanwhile: either answer is one of its instant.
    if (taskchanges::SendFactsNow() != count_) return;
    const SendGateAnswer& m = *gateIn;
    assert(bGate && g.xt == m.xt && g.task == m.task && g.conn == m.conn && g.tm == m.tm && g.delegate == m.delegate);
    assert(!bRcv || SameFacts(rf, rcvFacts));
    assert(!rcvIdHeld || !foundIn->tm || id == rcvIdHeld);
    (void)bGate;
    (void)bRcv;
    (void)rf;
    (void)m;
    (void)id;
}
#endif

}  // namespace

namespace {

std::shared_ptr<XMessageImpl> RunPass(SendRequestPass& p_) {
    if (!p_.PassGate() || !p_.CheckSender()) return nullptr;
    p_.ReadAddressing();
    if (!p_.CheckAnonymousReceiver() || !p_.MapEnumerationReceiver() || !p_.ReadReceiverForm() ||
        !p_.CheckSelfAddressed() || !p_.ResolveDeliveryKind() || !p_.CheckClusterAndLabel() || !p_.TakePayload())
        return nullptr;
    return p_.BuildMessage();
}

}  // namespace

std::shared_ptr<XMessageImpl> XMsgMngrImpl::_ProcSendRequest(const Request& req_, SendGateAnswer& gate_) {
    SendRequestPass p(req_, gate_);
    return RunPass(p);
}

namespace {

std::shared_ptr<XMessageImpl> ProcSendWithMemo(const XMsgMngrImpl::Request& req_, SendGateAnswer& gate_,
                                               SendMemo* memo_, const SendGateAnswer*& used_,
                                               std::optional<std::int64_t>& rcvUID_) {
    SendRequestPass p(req_, gate_, memo_);
    auto msg = RunPass(p);
    if (!msg) return nullptr;
#ifndef NDEBUG
    if (p.memoHit()) p.ProveAgain();
#endif
    p.Memoise();
    used_ = &p.gateUsed();
    rcvUID_ = p.rcvObjectUID();
    return msg;
}

}  // namespace

}  // namespace trte
