/*
 * Checks the IDs of a message, resolves its peers to task UIDs and keeps the result as an
 * immutable-looking set of fields that queries read as a whole. Create and Clone lead through
 * Build_ to RunRules_, where a RulePass walks its steps in order and leaves verdict, peers and
 * broadcast flag in a RuleResult; Build_ then fills the header or cleans it up and reports. _Copy
 * and _FromValue fill a header without those rules. The rules reach the task manager and the
 * addressing switches through the environment in EnvSlot. Queries go through Load_ and answer
 * empty or false when it yields nothing.
 */
#include "trte/rfw/fwssys/fwmsg/msg/fwmesghdr.hpp"

#include <stdexcept>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/assys/ifs/iftaskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

// ---------------------------------------------------------------------------
// Flags

std::string compactName(EFwMsgFlag f_) {
    // A value that is itself a member gives that member's name without its first three characters:
    // ebfFwBroadcast becomes "FwBroadcast". Combinations are put together below, joined by '|' in
    // the order Members lists them.
    if (auto n = fwenum::Name(f_)) return std::string(n->substr(3));
    using U = std::underlying_type_t<EFwMsgFlag>;
    const U bits = static_cast<U>(f_);
    std::string res;
    U rest = bits;
    for (const auto& m : fwenum::Members<EFwMsgFlag>()) {
        const U b = static_cast<U>(m.value);
        // The zero member has no bit to test and would add nothing to a combination.
        if (b == 0 || (bits & b) == 0) continue;
        if (!res.empty()) res += '|';
        res += m.name.substr(3);
        rest = static_cast<U>(rest & ~b);
    }
    // rest holds the bits no member claimed. The text shows the whole value, not just those bits.
    if (rest != 0) throw std::invalid_argument("flag value without a name: " + std::to_string(bits));
    return res;
}

// ---------------------------------------------------------------------------
// Environment

namespace {

using ErrID = EMsgHeaderCtorErrorID;

// The published task manager; its front end's GetCurTaskIdentity and
// GetTaskIdentity forward to the operations the rules call.
std::shared_ptr<ITMgrImpl> FrontEndTaskMngr() { return taskmngr::TaskMngr(); }

// The slot is made on first use, which C++ guards against concurrent calls, so it is ready however
// early SetEnv or a header needs it.
SharedSlot<const MsgHeaderEnv>& EnvSlot() {
    static auto& slot = *new SharedSlot<const MsgHeaderEnv>();  // never destroyed: tasks may outlast static clean-up
    return slot;
}

// The environment in force; held_ keeps an installed one for the caller
// (the default one lives to the end). bDefault_ gets whether it is the
// default environment (none installed).
const MsgHeaderEnv& CurEnv(std::shared_ptr<const MsgHeaderEnv>& held_, bool& bDefault_) {
    // The handle is copied out of the slot before use. If SetEnv replaces the environment on
    // another thread, a running rule pass finishes with the one it began with.
    if ((held_ = EnvSlot().Get())) {
        bDefault_ = false;
        return *held_;
    }
    // Never destroyed: a task without an external queue reads it on every send.
    static const auto& def = *new std::shared_ptr<const MsgHeaderEnv>(fwmesghdr::DefaultEnv());
    bDefault_ = true;
    return *def;
}

// ti_ when it is a valid identity with a UID, else null; borrowed from ti_.
const TaskIdentity* Valid(const TaskIdentity* ti_) {
    // The rules dereference dtaskUID() of an accepted identity without a further test, so the UID
    // check belongs here.
    if (ti_ != nullptr && ti_->isValid() && ti_->dtaskUID()) return ti_;
    return nullptr;
}
// The result does not keep the identity alive; the shared handle passed in must outlast it, which
// is why the rule pass stores its handles in members.
const TaskIdentity* Valid(const std::shared_ptr<TaskIdentity>& ti_) { return Valid(ti_.get()); }

}  // namespace

// The switches go in as callables, not as values, so they are read when a rule needs them and not
// when the environment is made.
std::shared_ptr<const MsgHeaderEnv> fwmesghdr::DefaultEnv() {
    return std::make_shared<const MsgHeaderEnv>(MsgHeaderEnv{
        .taskMngr = FrontEndTaskMngr,
        .isAnonymousAddressingEnabled = [] { return fwsubsysshare::IsAnonymousAddressingEnabled(); },
        .isSenderExternalQueueSupportMandatory = [] { return fwsubsysshare::IsSenderExternalQueueSupportMandatory(); },
    });
}

// A null env_ empties the slot, and CurEnv then falls back to the default environment.
void fwmesghdr::SetEnv(std::shared_ptr<const MsgHeaderEnv> env_) { EnvSlot().Set(std::move(env_)); }

// ---------------------------------------------------------------------------
// Construction

FwMesgHeader::~FwMesgHeader() = default;

std::shared_ptr<FwMesgHeader> FwMesgHeader::Create(const MsgID& typeID_, const MsgID& channelID_,
                                                   const MsgID& clusterID_, const MsgID& labelID_,
                                                   const MsgID& senderID_, const MsgID& receiverID_, bool bSkipCheck_,
                                                   const CurTaskIdentityFinding* cur_) {
    return Create_(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, bSkipCheck_, nullptr, cur_);
}

std::shared_ptr<FwMesgHeader> FwMesgHeader::Create_(const MsgID& typeID_, const MsgID& channelID_,
                                                    const MsgID& clusterID_, const MsgID& labelID_,
                                                    const MsgID& senderID_, const MsgID& receiverID_, bool bSkipCheck_,
                                                    EMsgHeaderCtorErrorID* verdict_,
                                                    const CurTaskIdentityFinding* cur_) {
    auto h = std::make_shared<FwMesgHeader>(Key{});
    // On a refusal the new header, already cleaned up by Build_, is dropped and the caller gets
    // null.
    if (!Build_(*h, typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, bSkipCheck_, verdict_, cur_))
        return nullptr;
    return h;
}

bool FwMesgHeader::Build_(FwMesgHeader& h_, const MsgID& typeID_, const MsgID& channelID_, const MsgID& clusterID_,
                          const MsgID& labelID_, const MsgID& senderID_, const MsgID& receiverID_, bool bSkipCheck_,
                          EMsgHeaderCtorErrorID* verdict_, const CurTaskIdentityFinding* cur_) {
    // Without the check the IDs are stored as passed: a sender ePDontCare is not replaced by the
    // current task, and a broadcast receiver gets no flag.
    if (bSkipCheck_) {
        if (verdict_ != nullptr) *verdict_ = ErrID::eNone;
        h_.Emplace_(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, EFwMsgFlag::ebfNone);
        return true;
    }
    // The start values; the rules replace them.
    RuleResult rr{ErrID::eNone, senderID_, receiverID_, EFwMsgFlag::ebfNone};
    try {
        // rr is passed by reference and starts with the peers as passed, so a failure text shows
        // those until a step has resolved them.
        RunRules_(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, cur_, rr);
    } catch (...) {
        // A report that raised: the header goes cleaned up.
        h_.CleanUp();
        throw;
    }
    // The verdict is stored, and the header cleaned up below, before LogFailure_ runs, because its
    // report may throw.
    if (verdict_ != nullptr) *verdict_ = rr.err;
    if (msghdrerr::isError(rr.err)) {
        h_.CleanUp();
        LogFailure_(rr, typeID_, channelID_, clusterID_, labelID_);
        return false;
    }
    // Type, channel, cluster and label go in as passed; the peers and the flag come from the
    // rules.
    h_.Emplace_(typeID_, channelID_, clusterID_, labelID_, rr.s, rr.r, rr.bm);
    return true;
}

// The rules' steps in order over the state they share. Each step answers
// whether the rules go on: false once the verdict is set, or once the peers
// are resolved before the last step.
struct FwMesgHeader::RulePass {
    // References to the arguments of RunRules_: a pass must not outlive that call. It is
    // initialised by position, so the order of these first eight members matters.
    const MsgID& typeID_;
    const MsgID& channelID_;
    const MsgID& clusterID_;
    const MsgID& labelID_;
    const MsgID& senderID_;
    const MsgID& receiverID_;
    const CurTaskIdentityFinding* cur_;
    RuleResult& rr_;

    std::optional<EMessageChannel> chan{};
    bool bInternal = false;
    std::optional<EMessageLabel> lblPeer{};
    std::optional<EMessagePeer> sndPeer{};
    std::optional<EMessagePeer> rcvPeer{};
    bool bDefaultEnv = false;
    std::shared_ptr<const MsgHeaderEnv> envHeld{};
    const MsgHeaderEnv* env = nullptr;
    std::shared_ptr<ITMgrImpl> tmRead{};
    ITMgrImpl* tm = nullptr;
    bool bFound = false;
    // curHeld must live as long as sid too: when the sender is the current task, sid points to the
    // same identity as cur and sidHeld stays empty.
    std::shared_ptr<TaskIdentity> curHeld{};
    const TaskIdentity* cur = nullptr;
    std::shared_ptr<TaskIdentity> sidHeld{};
    const TaskIdentity* sid = nullptr;
    std::shared_ptr<TaskIdentity> ridHeld{};
    const TaskIdentity* rid = nullptr;

    // Returns false so that a step can end with "return Fail(...)". The readable report follows
    // later in LogFailure_, from the verdict set here.
    bool Fail(ErrID e_, EFwErrorCode ec_) {
        rr_.err = e_;
        vlogapi::LogOEC(true, ec_);
        return false;
    }
    // The current task's answer has just shown the task manager available.
    const TaskIdentity* LookUp(std::int64_t id_, std::shared_ptr<TaskIdentity>& held_) {
        // held_ may end up holding an invalid identity while the result is null, so callers test
        // the result and not the holder.
        held_ = tm->_LookUpTaskIdentity(id_, false);
        return Valid(held_);
    }

    bool CheckTypeChannelAndIDs();
    bool ClassifyAndCheckInternalPeers();
    bool FindTaskMngrAndCurrentTask();
    bool ResolveSender();
    bool CheckSenderQueue();
    bool ResolveReceiver();
    void CheckReceiverQueue();
};

// Steps 1 to 4: type, channel, IDs.
bool FwMesgHeader::RulePass::CheckTypeChannelAndIDs() {
    // The first failing test names the verdict: with both type and channel wrong it is
    // eBadMsgType. Type and channel failures log a code of their own and then VFE_00542 as well;
    // bad IDs log just the latter.
    const auto type = typeID_.As<EMessageType>();
    chan = channelID_.As<EMessageChannel>();
    if (!type || !isTIntraProcess(*type)) {
        rr_.err = ErrID::eBadMsgType;
        vlogapi::LogOEC(false, EFwErrorCode::UE_00002);
    } else if (!chan || !(isChInterTask(*chan) || isChIntraTask(*chan) || isChCustom(*chan))) {
        rr_.err = ErrID::eBadMsgChannel;
        vlogapi::LogOEC(false, EFwErrorCode::UE_00003);
    } else if (SubsysMsgUtil::IsValidClusterID(clusterID_) &&
               SubsysMsgUtil::IsValidLabelID(labelID_, false, clusterID_) &&
               SubsysMsgUtil::IsValidPeerID(senderID_, false, true) && SubsysMsgUtil::IsValidPeerID(receiverID_)) {
        rr_.err = ErrID::eNone;
    } else {
        rr_.err = ErrID::eInvalidMsgID;
    }
    if (rr_.err != ErrID::eNone) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00542);
        return false;
    }
    return true;
}

// Relies on the step before, which lets the pass go on only with chan set. The peers of an
// internal message are compared as passed: ePDontCare as sender and the current task's own UID as
// receiver are refused, although both would mean the same task.
bool FwMesgHeader::RulePass::ClassifyAndCheckInternalPeers() {
    // Step 5: classification on the IDs as passed.
    bInternal = isChIntraTask(*chan);
    // An empty peer or label means the ID is no member of that enum. For the peers, the later
    // steps then take the value as a task's UID.
    lblPeer = labelID_.As<EMessageLabel>();
    sndPeer = senderID_.As<EMessagePeer>();
    rcvPeer = receiverID_.As<EMessagePeer>();

    // Step 6.
    if (bInternal && receiverID_ != senderID_)
        return Fail(ErrID::eDifferentPeersForInternalMsg, EFwErrorCode::VFE_00544);
    return true;
}

// Steps 7 and 8: silent refusals.
bool FwMesgHeader::RulePass::FindTaskMngrAndCurrentTask() {
    env = &CurEnv(envHeld, bDefaultEnv);
    // The published task manager is not read again when the finding came
    // through it: proved by the finding's look-up on this thread, which read
    // the same published handle; the finding holds it.
    const bool bTmFound = bDefaultEnv && cur_ != nullptr && cur_->tm;
    // Stays null when the finding supplies the manager or the environment has no taskMngr
    // function; in the latter case the test below ends the pass.
    tmRead = bTmFound || !env->taskMngr ? nullptr : env->taskMngr();
    tm = bTmFound ? cur_->tm.get() : tmRead.get();
    if (tm == nullptr) {
        rr_.err = ErrID::eFetchingTaskMngr;
        return false;
    }
    // A finding through this very task manager stands for its answer; its
    // availability is asked all the same (of the delegate the finding saw,
    // while it is the manager's). The identities below are borrowed from the
    // finding (the caller's for the call) or from the holders beside them.
    bFound = cur_ != nullptr && cur_->id && cur_->tmgr == dynamic_cast<const void*>(tm);
    // bFound compares whole-object addresses: dynamic_cast to const void* gives the start of the
    // complete object, whichever base tm points to. Without a match the identity is asked for
    // afresh.
    if (!bFound) curHeld = tm->_GetCurTaskIdentity();
    // A finding whose delegate is no longer available is not replaced by a new query; the pass
    // ends with eFetchingCurTaskIdentity.
    cur = bFound ? (tm->_isTMgrAvailableBy(cur_->delegate) ? Valid(cur_->id) : nullptr) : Valid(curHeld);
    if (cur == nullptr) {
        rr_.err = ErrID::eFetchingCurTaskIdentity;
        return false;
    }
    return true;
}

// Step 9: the sender.
bool FwMesgHeader::RulePass::ResolveSender() {
    // Three cases. ePDontCare takes the current task, so with UID 42 the header's sender becomes
    // 42. Another predefined peer is looked up and replaced by the UID found. Any other value is
    // kept as it is, but must belong to a valid identity.
    if (sndPeer && isPDontCare(*sndPeer)) {
        sid = cur;
        rr_.s = *sid->dtaskUID();
    } else if (sndPeer) {
        sid = LookUp(senderID_.value(), sidHeld);
        if (sid == nullptr) return Fail(ErrID::eFetchingSenderTaskIdentity, EFwErrorCode::VFE_00546);
        rr_.s = *sid->dtaskUID();
    } else {
        rr_.s = senderID_.value();
        // The current task's own UID: its identity is the one just found.
        sid = bFound && cur->dtaskUID() == senderID_.value() ? cur : LookUp(senderID_.value(), sidHeld);
        if (sid == nullptr) return Fail(ErrID::eFetchingSenderTaskIdentity, EFwErrorCode::VFE_00547);
    }
    return true;
}

// Step 10: the sender's queue; an internal message is resolved here.
bool FwMesgHeader::RulePass::CheckSenderQueue() {
    // Returning false here with the verdict still eNone is a success: the remaining steps concern
    // a receiver other than the sender.
    if (bInternal) {
        if (!sid->isSupportingInternalQueue())
            return Fail(ErrID::eSenderMissingIntQueueSupport, EFwErrorCode::VFE_00548);
        // Needed because the receiver as passed equals the sender as passed, not as resolved: two
        // ePDontCare in a task with UID 42 must both become 42.
        rr_.r = rr_.s;
        return false;
    }
    // The switch is read only for a sender without the queue.
    if (!sid->isSupportingExternalQueue() && env->isSenderExternalQueueSupportMandatory &&
        env->isSenderExternalQueueSupportMandatory())
        return Fail(ErrID::eSenderMissingExtQueueSupport, EFwErrorCode::VFE_00549);
    // A sender without an external queue also gets here, if the switch answers false or the
    // environment has none.
    return true;
}

// Step 11: the receiver; an anonymous or broadcast one is resolved here.
bool FwMesgHeader::RulePass::ResolveReceiver() {
    if (rcvPeer && isPDontCare(*rcvPeer)) {
        // An environment without this switch counts as anonymous addressing disabled.
        const bool bAnonymous = env->isAnonymousAddressingEnabled && env->isAnonymousAddressingEnabled();
        if (!bAnonymous) return Fail(ErrID::eReceiverMissingForDirectAddressing, EFwErrorCode::VFE_00550);
        // The receiver stays ePDontCare in the header, and no receiver queue is checked, as no
        // single task is meant.
        return false;
    }
    // A broadcast needs a specific label. The receiver keeps its broadcast ID, and the flag set
    // below is what the broadcast queries read later; a broadcast that is neither global nor
    // framework-wide counts as cross-task.
    if (rcvPeer && isPBroadcast(*rcvPeer)) {
        if (lblPeer && isLDontCare(*lblPeer))
            return Fail(ErrID::eMissingSpecificLabelForUnspecifiedReceiver, EFwErrorCode::VFE_00551);
        const EFwMsgFlag flag = isPGlobalBroadcast(*rcvPeer) ? EFwMsgFlag::ebfGlobalBroadcast
                                : isPFwBroadcast(*rcvPeer)   ? EFwMsgFlag::ebfFwBroadcast
                                                             : EFwMsgFlag::ebfXTaskBroadcast;
        rr_.bm = fwmsgflag::AddFwMsgBitFlag(rr_.bm, flag);
        return false;
    }
    if (rcvPeer) {
        // A predefined peer that stands for one task is replaced by that task's UID, as with the
        // sender.
        rid = LookUp(receiverID_.value(), ridHeld);
        if (rid == nullptr) return Fail(ErrID::eFetchingReceiverTaskIdentity, EFwErrorCode::VFE_00552);
        rr_.r = *rid->dtaskUID();
    } else {
        rr_.r = receiverID_.value();
        // The finding's identity of this receiver, found through this very
        // manager, stands for the look-up.
        const bool bRcvFound = bFound && cur_->rcvId != nullptr && cur_->rcvUID == receiverID_.value();
        // If the finding names this receiver but its identity is not valid, the receiver is
        // refused without a second look-up.
        rid = bRcvFound ? Valid(cur_->rcvId) : LookUp(receiverID_.value(), ridHeld);
        if (rid == nullptr) return Fail(ErrID::eFetchingReceiverTaskIdentity, EFwErrorCode::VFE_00553);
    }
    return true;
}

// Step 12: the receiver's queue.
void FwMesgHeader::RulePass::CheckReceiverQueue() {
    // The answer of Fail is dropped because no step follows; RunRules_'s caller reads the verdict
    // from rr_.
    if (!rid->isSupportingExternalQueue()) (void)Fail(ErrID::eReceiverMissingExtQueueSupport, EFwErrorCode::VFE_00554);
}

void FwMesgHeader::RunRules_(const MsgID& typeID_, const MsgID& channelID_, const MsgID& clusterID_,
                             const MsgID& labelID_, const MsgID& senderID_, const MsgID& receiverID_,
                             const CurTaskIdentityFinding* cur_, RuleResult& rr_) {
    RulePass p{typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, cur_, rr_};
    // The short circuit keeps the steps in order, and later ones depend on it: ResolveSender uses
    // tm and cur, CheckSenderQueue uses sid. False may mean a refusal or an early success; rr_.err
    // tells which.
    if (!p.CheckTypeChannelAndIDs() || !p.ClassifyAndCheckInternalPeers() || !p.FindTaskMngrAndCurrentTask() ||
        !p.ResolveSender() || !p.CheckSenderQueue() || !p.ResolveReceiver())
        return;
    // Reached for a message to one looked-up task, so rid is set here.
    p.CheckReceiverQueue();
}

void FwMesgHeader::LogFailure_(const RuleResult& rr_, const MsgID& typeID_, const MsgID& channelID_,
                               const MsgID& clusterID_, const MsgID& labelID_) {
    if (msghdrerr::isIgnorableError(rr_.err)) return;
    const std::string part = FmtTxt(EFwTxtID::eLogMsg_MessageHeader_TID_001, fwenum::ToInt(rr_.err));
    // Peers as far as the rules got: a sender passed as ePDontCare shows up as the current task's
    // UID once step 9 is done.
    const std::string snd = SubsysMsgUtil::StringizeID(rr_.s);
    const std::string rcv = SubsysMsgUtil::StringizeID(rr_.r);
    std::string txt;
    // There is no default case, so a compiler can warn when a new verdict lacks a text.
    switch (rr_.err) {
        case ErrID::eBadMsgType:
        case ErrID::eBadMsgChannel:
            txt = FmtTxt(EFwTxtID::eLogMsg_MessageHeader_TID_002, part, typeID_.value(), channelID_.value());
            // A bad type or channel is reported as fatal with its own code, and the report may
            // throw; the cases that break share the error report at the end.
            logapi::LogFatalEC(EFwErrorCode::FE_00050, txt);
            return;
        case ErrID::eInvalidMsgID:
            txt = FmtTxt(EFwTxtID::eLogMsg_MessageHeader_TID_003, part, typeID_.value(), channelID_.value(),
                         SubsysMsgUtil::StringizeID(clusterID_), SubsysMsgUtil::StringizeID(labelID_), snd, rcv);
            break;
        case ErrID::eBroadcastAsSender:
            txt = FmtTxt(EFwTxtID::eLogMsg_MessageHeader_TID_004, part, snd);
            break;
        case ErrID::eDifferentPeersForInternalMsg:
            txt = FmtTxt(EFwTxtID::eLogMsg_MessageHeader_TID_005, part, snd, rcv);
            break;
        case ErrID::eFetchingSenderTaskIdentity:
            txt = FmtTxt(EFwTxtID::eLogMsg_MessageHeader_TID_007, part, snd);
            break;
        case ErrID::eFetchingReceiverTaskIdentity:
            txt = FmtTxt(EFwTxtID::eLogMsg_MessageHeader_TID_008, part, rcv);
            break;
        case ErrID::eMissingSpecificLabelForUnspecifiedReceiver:
            txt = FmtTxt(EFwTxtID::eLogMsg_MessageHeader_TID_009, part, rcv);
            break;
        case ErrID::eSenderMissingExtQueueSupport:
            txt = FmtTxt(EFwTxtID::eLogMsg_MessageHeader_TID_010, part, snd);
            break;
        case ErrID::eSenderMissingIntQueueSupport:
            txt = FmtTxt(EFwTxtID::eLogMsg_MessageHeader_TID_011, part, snd);
            break;
        case ErrID::eReceiverMissingExtQueueSupport:
            txt = FmtTxt(EFwTxtID::eLogMsg_MessageHeader_TID_012, part, rcv);
            break;
        case ErrID::eReceiverMissingForDirectAddressing:
            txt = FmtTxt(EFwTxtID::eLogMsg_MessageHeader_TID_006, part, rcv);
            break;
        // These verdicts have no text, so they return before the shared report.
        case ErrID::eNone:
        case ErrID::eFetchingTaskMngr:
        case ErrID::eFetchingCurTaskIdentity:
            return;
    }
    logapi::LogErrorEC(EFwErrorCode::UE_00135, txt);
}

// ---------------------------------------------------------------------------
// Queries

bool FwMesgHeader::isInternalMsg() const {
    // Judged by the channel, while the broadcast queries below judge by the flags. A header made
    // with bSkipCheck_ has no flags and so answers false to those even for a broadcast receiver.
    const auto f = Load_();
    return f && IsIntraTaskChannelID(f->ch);
}

bool FwMesgHeader::isBroadcastMsg() const {
    const auto f = Load_();
    return f && fwmsgflag::IsBroadcast(f->bm);
}
bool FwMesgHeader::isGlobalBroadcastMsg() const {
    const auto f = Load_();
    return f && fwmsgflag::IsGlobalBroadcast(f->bm);
}
bool FwMesgHeader::isFwBroadcastMsg() const {
    const auto f = Load_();
    return f && fwmsgflag::IsFwBroadcast(f->bm);
}
bool FwMesgHeader::isXTaskBroadcastMsg() const {
    const auto f = Load_();
    return f && fwmsgflag::IsXTaskBroadcast(f->bm);
}

// Each getter loads the fields anew. A caller that needs several values from the same state takes
// _Snapshot instead, since a clean-up may fall between two getters.
#define TRTE_HDR_FIELD(getter, field)                             \
    std::optional<MsgID> FwMesgHeader::getter() const {           \
        const auto f = Load_();                                   \
        return f ? std::optional<MsgID>(f->field) : std::nullopt; \
    }
TRTE_HDR_FIELD(typeID, t)
TRTE_HDR_FIELD(channelID, ch)
TRTE_HDR_FIELD(clusterID, c)
TRTE_HDR_FIELD(labelID, l)
TRTE_HDR_FIELD(senderID, s)
TRTE_HDR_FIELD(receiverID, r)
#undef TRTE_HDR_FIELD

std::optional<EFwMsgFlag> FwMesgHeader::flagMask() const {
    // Empty for a header without fields, which differs from ebfNone, the answer for a valid header
    // that is no broadcast.
    const auto f = Load_();
    return f ? std::optional<EFwMsgFlag>(f->bm) : std::nullopt;
}

IFwMesgHeader::Snapshot FwMesgHeader::SnapshotOf(const Fields& f_) {
    // Derives the flags and the internal mark from the one set of fields passed in, so they fit
    // the IDs beside them.
    return Snapshot{.t = f_.t,
                    .ch = f_.ch,
                    .c = f_.c,
                    .l = f_.l,
                    .s = f_.s,
                    .r = f_.r,
                    .bBc = fwmsgflag::IsBroadcast(f_.bm),
                    .bGlobalBc = fwmsgflag::IsGlobalBroadcast(f_.bm),
                    .bFwBc = fwmsgflag::IsFwBroadcast(f_.bm),
                    .bXTaskBc = fwmsgflag::IsXTaskBroadcast(f_.bm),
                    .bInternal = IsIntraTaskChannelID(f_.ch)};
}

std::optional<IFwMesgHeader::Snapshot> FwMesgHeader::_Snapshot() const {
    const auto f = Load_();
    if (!f) return std::nullopt;
    return SnapshotOf(*f);
}

std::shared_ptr<IFwMesgHeader> FwMesgHeader::Clone() const {
    const auto f = Load_();
    if (!f) return nullptr;
    // Runs the rules again on the stored IDs, so the clone may be refused, for instance when the
    // receiver can no longer be looked up. The flags are not passed on but worked out anew from
    // the receiver. A checked header has its sender resolved already, so a clone made by another
    // task keeps the first sender.
    return Create(f->t, f->ch, f->c, f->l, f->s, f->r);
}

// As Clone, but into a header the caller supplies. Without fields of its own it leaves h_
// untouched; if the rules refuse, h_ has been cleaned up.
bool FwMesgHeader::CloneInto_(FwMesgHeader& h_) const {
    const auto f = Load_();
    return f && Build_(h_, f->t, f->ch, f->c, f->l, f->s, f->r, false, nullptr, nullptr);
}

std::shared_ptr<FwMesgHeader> FwMesgHeader::_Copy() const {
    // Unlike Clone this asks no task manager and takes the flags over as they are, so it also
    // works when the peers no longer exist.
    auto h = std::make_shared<FwMesgHeader>(Key{});
    return CopyInto_(*h) ? h : nullptr;
}

bool FwMesgHeader::CopyInto_(FwMesgHeader& h_) const {
    const auto f = Load_();
    if (!f) return false;
    h_.Fill_(*f);
    return true;
}

bool FwMesgHeader::operator==(const IFwMesgHeader& other_) const {
    const auto f = Load_();
    // A header without fields equals nothing, itself included; a header of another class is
    // unequal as well.
    if (!f) return false;
    const auto* o = dynamic_cast<const FwMesgHeader*>(&other_);
    if (o == nullptr) return false;
    const auto g = o->Load_();
    if (!g) return false;
    return f->bm == g->bm && f->t == g->t && f->c == g->c && f->l == g->l && f->s == g->s && f->ch == g->ch &&
           f->r == g->r;
}

std::size_t FwMesgHeader::Hash() const {
    const auto f = Load_();
    if (!f) throw std::invalid_argument("unhashable: invalid message header");
    const std::hash<MsgID> h;
    // Unsigned arithmetic: the sum wraps.
    std::uint64_t sum = std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(f->bm));
    // Covers the same seven fields as operator==, so equal headers hash alike. A sum ignores
    // order: swapping sender and receiver gives the same hash, and operator== has to tell the two
    // apart.
    for (const MsgID* m : {&f->t, &f->c, &f->l, &f->s, &f->ch, &f->r}) sum += h(*m);
    return std::hash<std::int64_t>{}(static_cast<std::int64_t>(sum));
}

std::string FwMesgHeader::_ToString(bool bValuesOnly_) const {
    const auto f = Load_();
    // Both helpers take a pointer to member, so the text can still be built without fields; type
    // and channel then show _STR_NONE.
    auto num = [&f](const MsgID Fields::*m_) {
        return f ? std::to_string((f->*m_).value()) : std::string(CommonDefines::_STR_NONE);
    };
    auto str = [&f](const MsgID Fields::*m_) {
        return SubsysMsgUtil::StringizeID(f ? std::optional<MsgID>(f->*m_) : std::nullopt);
    };
    std::string vals = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_024, num(&Fields::t), num(&Fields::ch), str(&Fields::c),
                              str(&Fields::l), str(&Fields::s), str(&Fields::r));
    if (bValuesOnly_) return vals;
    return FmtTxt(EFwTxtID::eMessageHeader_ToString_01, vals);
}

void FwMesgHeader::_CleanUp() {
    // Ends the live state before the base class's clean-up. The fields are not cleared here, so a
    // query already reading them on another thread is not disturbed.
    bLive_.store(false, std::memory_order_release);
    IFwMesgHeader::_CleanUp();
}

// ---------------------------------------------------------------------------
// Serialised form

namespace {
constexpr std::string_view kHdrClass = "FwMesgHeader";
// Drives both writing and reading. FieldsFromValue_ fills Fields by position from this table, so
// its order must stay that of the initialiser there.
constexpr std::array<std::pair<const char*, MsgID FwMesgHeader::Fields::*>, 6> kIDKeys = {{
    {"t", &FwMesgHeader::Fields::t},
    {"ch", &FwMesgHeader::Fields::ch},
    {"c", &FwMesgHeader::Fields::c},
    {"l", &FwMesgHeader::Fields::l},
    {"s", &FwMesgHeader::Fields::s},
    {"r", &FwMesgHeader::Fields::r},
}};
}  // namespace

Value FwMesgHeader::_ToValue() const {
    const auto f = Load_();
    Value v = Value::object();
    v["class"] = kHdrClass;
    v["cu"] = isCleanedUp();
    // A cleaned-up header still writes all keys, with null values and "cu" true; FieldsFromValue_
    // refuses such a form.
    for (const auto& [key, m] : kIDKeys) v[key] = f ? (f->*m).ToValue() : Value();
    // Written as unsigned because the reader accepts no signed number for "bm".
    v["bm"] = f ? Value(static_cast<std::uint64_t>(f->bm)) : Value();
    return v;
}

std::shared_ptr<FwMesgHeader> FwMesgHeader::_FromValue(const Value& v_) {
    auto f = FieldsFromValue_(v_);
    // All checks are done before a header is made, so a refusal leaves nothing to clean up.
    if (!f) return nullptr;
    auto h = std::make_shared<FwMesgHeader>(Key{});
    h->Fill_(std::move(*f));
    return h;
}

std::optional<FwMesgHeader::Fields> FwMesgHeader::FieldsFromValue_(const Value& v_) {
    if (!v_.is_object()) return std::nullopt;
    const auto cls = v_.find("class");
    const auto cu = v_.find("cu");
    const auto bm = v_.find("bm");
    if (cls == v_.end() || !cls->is_string() || cls->get_ref<const std::string&>() != kHdrClass) return std::nullopt;
    if (cu == v_.end() || !cu->is_boolean() || cu->get<bool>()) return std::nullopt;
    if (bm == v_.end() || !bm->is_number_unsigned()) return std::nullopt;
    const std::uint64_t bits = bm->get<std::uint64_t>();
    constexpr std::uint64_t kKnown = 1 | 2 | 4;
    // The mask is 7: bits 5 pass, since 5 & ~7 is 0, while 8 is refused. A further flag must be
    // added to the mask, or headers that carry it cannot be restored.
    if ((bits & ~kKnown) != 0) return std::nullopt;
    std::optional<MsgID> ids[kIDKeys.size()];
    for (std::size_t i = 0; i < kIDKeys.size(); ++i) {
        const auto it = v_.find(kIDKeys[i].first);
        if (it == v_.end()) return std::nullopt;
        // Tests the form of the ID alone; whether a task with it exists is not asked, so a header
        // can be restored where its peers are unknown.
        ids[i] = MsgID::FromValue(*it);
        if (!ids[i]) return std::nullopt;
    }
    return Fields{*ids[0], *ids[1], *ids[2], *ids[3], *ids[4], *ids[5], static_cast<EFwMsgFlag>(bits)};
}

}  // namespace trte
