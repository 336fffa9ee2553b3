// Dispatcher: restoration, construction and clean-up, registration and entry, routing.

#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <any>
#include <cstddef>
#include <exception>
#include <memory_resource>
#include <new>
#include <typeinfo>

#include "tavrinrte/api/apiif.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmessageimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/sendrefusal.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

using namespace svcdisp_detail;

namespace {

void Fatal(EFwErrorCode c_) { vlogapi::LogOEC(true, c_); }

// A memory resource for a scope: the first request that fits is served from
// room held in place, any other from the heap, each given back as it comes.
template <std::size_t N, std::size_t A>
class InlineFirst final : public std::pmr::memory_resource {
public:
    InlineFirst() = default;
    InlineFirst(const InlineFirst&) = delete;
    InlineFirst& operator=(const InlineFirst&) = delete;

private:
    void* do_allocate(std::size_t bytes_, std::size_t align_) override {
        if (!bUsed_ && bytes_ <= N && align_ <= A) {
            bUsed_ = true;
            return buf_;
        }
        return ::operator new(bytes_, std::align_val_t(align_));
    }
    void do_deallocate(void* p_, std::size_t bytes_, std::size_t align_) override {
        if (p_ == buf_) {
            bUsed_ = false;
            return;
        }
        (void)bytes_;
        ::operator delete(p_, std::align_val_t(align_));
    }
    bool do_is_equal(const std::pmr::memory_resource& other_) const noexcept override { return this == &other_; }

    alignas(A) std::byte buf_[N];
    bool bUsed_ = false;
};

// The data mutex held for a scope, as FwsLock holds it, borrowed from the
// fields (they stay while the dispatcher does).
class DataHold {
public:
    explicit DataHold(Mutex& mtx_) : m_(mtx_), ok_(mtx_.Take()) {}
    ~DataHold() {
        if (ok_) (void)m_.Give();
    }
    DataHold(const DataHold&) = delete;
    DataHold& operator=(const DataHold&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

private:
    Mutex& m_;
    const bool ok_;
};

// An API message, or null. One of exactly that class is told by its type's
// descriptor, without the cross-cast.
XMessageImpl* AsXMessage(IFwMesg* m_) {
    if (m_ != nullptr && &typeid(*m_) == &typeid(XMessageImpl)) return static_cast<XMessageImpl*>(m_);
    return dynamic_cast<XMessageImpl*>(m_);
}

}  // namespace

namespace svcdisp_detail {

void LaterWarnings::Log_() const {
    for (const auto& [ec, t] : errs) {
        const bool bTakes = !by || by->_TakesUserErrors();
        logapi::LogErrorEC(ec, t);
        if (!bTakes || (by && !by->_TakesUserErrors())) logapi::LogWarning(t);
    }
    for (const auto& t : w) {
        logapi::LogWarning(t);
        SendRefusalNote::Tell(t);
    }
    for (const auto& t : lost) {
        const bool bTakes = !by || by->_TakesUserErrors();
        AbsRunnable::_LogGivenUp({t});
        if (!bTakes || (by && !by->_TakesUserErrors())) logapi::LogWarning(t);
    }
}

}  // namespace svcdisp_detail

// ---------------------------------------------------------------------------
// Restoration
// ---------------------------------------------------------------------------

std::shared_ptr<IFwMesg> SvcDispatcher::_RebuildMsg(bool bXMsg_, std::optional<std::int64_t> msgUID_,
                                                    const MsgDump& msgDump_, const PushMessageArgs& pld_) {
    // The number's text, made for a report only.
    const auto uid = [&msgUID_] { return msgUID_ ? std::to_string(*msgUID_) : std::string("None"); };
    PayloadPtr p;
    if (pld_.pldObj_) {
        p = pld_.pldObj_;
    } else if (pld_.pldDump_ && pld_.bCustomPL_.value_or(false)) {
        std::any r;
        try {
            if (!pld_.customDesCB_) throw std::invalid_argument("no custom deserialiser");
            r = (*pld_.customDesCB_)(*pld_.pldDump_);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const std::exception& x_) {
            logapi::LogErrorEC(EFwErrorCode::UE_00056, FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_010, uid(), x_.what()));
            return nullptr;
        } catch (...) {
            logapi::LogErrorEC(EFwErrorCode::UE_00056,
                               FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_010, uid(), "unknown exception"));
            return nullptr;
        }
        const auto* rp = std::any_cast<PayloadPtr>(&r);
        if (!rp || !*rp || !(*rp)->isValidPayload()) {
            logapi::LogErrorEC(EFwErrorCode::UE_00057, FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_011, uid()));
            return nullptr;
        }
        p = *rp;
    }
    // The dump is the receiver's own message: nothing to decode. No other
    // thread holds it, so one read answers both: an API message is valid.
    const auto& m = msgDump_;
    const bool bTav = m && m->isTavMsg();
    if (!m || bTav != bXMsg_ || (!bTav && !m->isValid())) {
        logapi::LogErrorEC(EFwErrorCode::UE_00058, FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_009, uid()));
        return nullptr;
    }
    if (p) (void)m->AttachPayload(p);
    return m;
}

std::shared_ptr<IFwMesg> SvcDispatcher::_DeserializeMsg(bool bXMsg_, std::int64_t msgUID_, const MsgDump& msgDump_,
                                                        const PushMessageArgs& args_) {
    return _RebuildMsg(bXMsg_, msgUID_, msgDump_, args_);
}

// ---------------------------------------------------------------------------
// Construction and clean-up
// ---------------------------------------------------------------------------

FwServiceArgs SvcDispatcher::Args_() {
    return FwServiceArgs{
        .rblType_ = ERblType::eFwDsprRbl,
        .txCard_ = std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = kFreqMS, .cceaseFreqMS_ = kCeaseMS}),
    };
}

SvcDispatcher::SvcDispatcher(CtorKey_ /*key_*/) : AbsFwService(Args_()) {
    auto f = std::make_shared<Fields_>();
    f->a = std::make_shared<TimeAlert>(kAlertSec * 1'000'000'000);
    f->ma = Mutex::Create();
    f->md = Mutex::Create();
    f->iq = FwFifo::CreateInstance(FwFifo::GetFiniteQueueDefaultSize());
    f->tr = std::make_shared<DispatchRegistry>(true);
    f->iam = std::make_shared<DeliveryRetryMap>(kIRRESP_THRESHOLD);
    f_ = std::move(f);
}

SvcDispatcher::~SvcDispatcher() = default;

FwsSgltnSlot<SvcDispatcher>& SvcDispatcher::_SgltnSlot() {
    static auto& s = *new FwsSgltnSlot<SvcDispatcher>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

std::shared_ptr<SvcDispatcher> SvcDispatcher::_GetInstance(bool bCreate_) {
    return _GetOrCreateSgltn(_SgltnSlot(), bCreate_, EFwErrorCode::VFE_00062, [] { return _CreateSvc<SvcDispatcher>(); });
}

std::shared_ptr<SvcDispatcher::Fields_> SvcDispatcher::F_() const { return f_->bGone.load() ? nullptr : f_; }

RblApiCallbacks SvcDispatcher::_GetApiCallbacks() const {
    auto* self = const_cast<SvcDispatcher*>(this);
    RblApiCallbacks c;
    c.runExecutable = [self](std::vector<std::any>&) -> std::any { return self->_RunExecutable(); };
    return c;
}

void SvcDispatcher::_CleanUp() {
    (void)_SgltnSlot().Withdraw(this);
    std::vector<std::string> reports;
    // The counts for receivers found stopping that no run's end said, logged
    // before the back-log's reports.
    CodedLines said;
    if (auto f = F_()) {
        std::vector<std::shared_ptr<DispBackLogItem>> left;
        std::shared_ptr<const DispatchRegistry::TargetIndex> ts;  // released after the mutexes
        {
            // Both taken: no delivery or registration is under way while the
            // fields are released, and none starts on them afterwards.
            FwsLock la(f->ma);
            FwsLock ld(f->md);
            f->bGone.store(true);
            ts.swap(f->ts);
            f->Retire(ts);
            f->a.reset();
            if (f->iam) f->iam->CleanUp();
            f->p.clear();
            f->ClearWaiting();
            f->stops.SayAll(said);
            if (f->iq) {
                left = TakeBackLog(*f->iq);
                f->iq->CleanUp();
            }
            if (f->tr) f->tr->CleanUp();
        }
        f->md->CleanUp();
        f->ma->CleanUp();
        ReportDropped(left, reports);
    }
    for (const auto& [ec, t] : said) logapi::LogErrorEC(ec, t);
    _LogGivenUp(reports);
    AbsFwService::_CleanUp();
}

// ---------------------------------------------------------------------------
// Registration and entry
// ---------------------------------------------------------------------------

bool SvcDispatcher::IsUsable_() const {
    if (_isInvalid() || !isRunning()) return false;
    return !_isFwSSMEngaged();
}

bool SvcDispatcher::IsHalted_() const { return !isRunning() || _isFwSSMEngaged(); }

std::int64_t SvcDispatcher::_numRegisterations() const {
    if (!IsUsable_()) return 0;
    auto f = F_();
    if (!f) return 0;
    FwsLock la(f->ma);
    if (!la.ok() || f->bGone.load()) return 0;
    return static_cast<std::int64_t>(f->tr->_size());
}

bool SvcDispatcher::InRegistry_(const std::shared_ptr<DispatchFilter>& filter_,
                                const std::function<bool(DispatchRegistry&)>& fn_) {
    if (!IsUsable_() || !filter_ || !filter_->isValid()) return false;
    auto f = F_();
    if (!f) return false;
    {
        FwsLock la(f->ma);
        if (!la.ok() || f->bGone.load()) return false;
        if (!fn_(*f->tr)) return false;
    }
    RefreshTargets_(*f);
    return true;
}

void SvcDispatcher::RefreshTargets_(Fields_& fs_) {
    std::shared_ptr<const DispatchRegistry::TargetIndex> old;  // released after the mutex
    FwsLock ld(fs_.md);
    if (!ld.ok() || fs_.bGone.load()) return;
    auto now = std::make_shared<const DispatchRegistry::TargetIndex>(fs_.tr->_targets());
    old.swap(fs_.ts);
    fs_.ts = std::move(now);
    fs_.Retire(old);
}

bool SvcDispatcher::_RegisterAgentDispatchFilter(const std::shared_ptr<DispatchFilter>& filter_,
                                                 const std::shared_ptr<IDispAgent>& agent_,
                                                 const std::shared_ptr<FwInvocable>& callback_) {
    // Asked before the dispatcher's locks.
    auto who = agent_ ? DispatchRegistry::ReceiverOf(*agent_) : nullptr;
    return InRegistry_(filter_, [&](DispatchRegistry& r_) {
        return r_._InsertDispatchFilter(filter_, agent_, callback_, std::move(who));
    });
}

bool SvcDispatcher::_DeregisterAgentDispatchFilter(const std::shared_ptr<DispatchFilter>& filter_,
                                                   const std::shared_ptr<IDispAgent>& agent_,
                                                   const std::shared_ptr<FwInvocable>& callback_) {
    return InRegistry_(filter_,
                       [&](DispatchRegistry& r_) { return r_._EraseDispatchFilter(filter_, agent_, callback_); });
}

bool SvcDispatcher::_DispatchMessage(const std::shared_ptr<IFwMesg>& msg_, const MsgSendCheck* chk_) {
    // Messaging enabled and the message a valid inter-task one: proved by the
    // sender's message manager on this thread when chk_ proves msg_.
    const bool bProved = chk_ != nullptr && chk_->proves(msg_.get()) && !chk_->bInternal;
    if (!bProved && fwsubsysshare::WarnOnDisabledSubsysMsg()) return false;
    // A dispatcher of exactly this class reads both states in one look of its
    // task; a derived one is asked through its queries.
    const auto runs = [this] {
        return &typeid(*this) == &typeid(SvcDispatcher) ? _isRunningOutOfCease() : !_isInLcCeaseMode() && isRunning();
    };
    if (_isInvalid() || !runs() || _isFwSSMEngaged()) {
        Fatal(EFwErrorCode::VFE_00063);
        return false;
    }
    if (!bProved && (!msg_ || !msg_->isValid() || msg_->isInternalMsg())) {
        Fatal(EFwErrorCode::VFE_00064);
        return false;
    }
    return Route_(msg_, bProved ? chk_->handedOn : nullptr);
}

// ---------------------------------------------------------------------------
// Routing
// ---------------------------------------------------------------------------

namespace {

// How a send carries the message's payload, decided once.
struct SendPayload {
    PayloadPtr pld;
    PayloadPtr off;  // taken off for the dispatch, attached back on every path
    std::shared_ptr<const SvcDispatcher::ByteString> cdump;
    std::shared_ptr<FwInvocable> cdes;
    bool bCustom = false;
    bool bNoMarshal = false;

    // The payload mode of msg_: a payload that travels unserialised, or as
    // its custom serialiser's bytes, is taken off the message. False when
    // the send is refused (custom payloads disabled; UE_00059, UE_00060).
    bool TakeOff(const std::shared_ptr<IFwMesg>& msg_);
    // The payload part of a push: a receiver's own copy of an unmarshalled
    // payload, or the custom payload's bytes with their deserialiser.
    PushMessageArgs PushArgs() const;
};

bool SendPayload::TakeOff(const std::shared_ptr<IFwMesg>& msg_) {
    pld = msg_->payload();
    if (pld && !pld->isMarshalingRequired().value_or(true)) {
        off = msg_->AttachPayload(nullptr);
    } else if (pld && pld->isCustomMarshalingRequired()) {
        if (!fwsubsysshare::IsCustomPayloadSerDesEnabled()) return false;
        std::optional<SvcDispatcher::ByteString> d;
        try {
            const auto* sd = dynamic_cast<const ICustomPayloadSerDes*>(pld.get());
            if (!sd) throw std::invalid_argument("payload without custom serialiser");
            d = sd->SerializePayload();
            cdes = sd->DeserializePayload();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const std::exception& x_) {
            logapi::LogErrorEC(EFwErrorCode::UE_00059,
                               FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_007, HdrText(msg_), x_.what()));
            return false;
        }
        if (!d) {
            logapi::LogErrorEC(EFwErrorCode::UE_00060, FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_008, HdrText(msg_)));
            return false;
        }
        cdump = std::make_shared<const SvcDispatcher::ByteString>(std::move(*d));
        off = msg_->AttachPayload(nullptr);
    }
    bCustom = cdump != nullptr;
    bNoMarshal = off && !bCustom;
    return true;
}

PushMessageArgs SendPayload::PushArgs() const {
    PushMessageArgs pa;
    if (bNoMarshal) {
        pa.pldObj_ = OwnCopy(off);
        pa.bCustomPL_ = false;
    } else if (bCustom) {
        pa.pldDump_ = *cdump;
        pa.bCustomPL_ = true;
        pa.customDesCB_ = cdes;
    }
    return pa;
}

// The payload taken off, attached back as the send ends unless the message
// itself went on (bGone).
struct AttachBack {
    const std::shared_ptr<IFwMesg>& m;
    PayloadPtr& p;
    const bool& bGone;
    ~AttachBack() {
        if (p && !bGone) (void)m->AttachPayload(p);
    }
};

// Whether the message itself went on, told to the caller (out, may be null)
// as the send ends.
struct TellHandedOn {
    bool* out;
    const bool& b;
    ~TellHandedOn() {
        if (out != nullptr) *out = b;
    }
};

// One dump for every target, checked as the byte form would be: each target
// gets a copy, the last one the dump itself. Null when none is made.
MsgDump SharedDump(const std::shared_ptr<IFwMesg>& msg_, XMessageImpl* xm_, bool bGivenUp_) {
    // A message its maker gave up (bGivenUp_) may be its own dump: without a
    // payload now (none, or one the payload mode took off) or with one it
    // carries as a copy would.
    if (bGivenUp_ && xm_ != nullptr) return xm_->_GivenUpDump(msg_);
    if (xm_) return xm_->_LocalDump();
    if (msg_->isFwMsg()) return FwMesg::DumpFwMsg(msg_.get());
    return nullptr;
}

}  // namespace

// One send under the data mutex, from its targets to its completion: what
// the stages share, and what became of each target so far.
struct SvcDispatcher::Send_ {
    SvcDispatcher& d;
    Fields_* const f;
    const std::shared_ptr<IFwMesg>& msg;
    XMessageImpl* const xm;  // msg as an API message, or null
    const SendPayload& pl;
    MsgDump& dump;  // goes to the last target or into the back-log
    const bool bOwnDump;  // the dump is the message itself
    const bool bXMsg;
    bool& bHandedOn;  // the message itself went to a target or the back-log
    LaterWarnings& later;
    // They point into the registry's copy, borrowed while this send runs.
    std::pmr::vector<const Target*>* const tgts;
    std::int64_t nPushed = 0;
    // Empty until a target is back-logged: no allocation on the common path.
    TargetList blList{};
    DeliveryRetryMap::Dict blDict{};
    std::vector<std::int64_t> givenUp{};
    // Receivers whose share of the back-log is full.
    std::vector<std::int64_t> noRoom{};

    // The targets the registry's copy selects, into tgts; false when the
    // message has no header (UE_00061).
    bool SelectTargets();
    // Whether a message for several receivers may go on (else warned, and
    // none of them gets it).
    bool HasRoomForAll();
    // Each target pushed in turn. None when every target was tried; else the
    // answer of a send the dispatcher's stop halted.
    std::optional<bool> PushToTargets();
    // t_ (of task tid_) to wait in the back-log, if its share has room.
    void BackLog(const Target& t_, std::int64_t tid_);
    // What the answer res_ of the push to t_ (of task tid_) makes of it.
    void TakeAnswer(const Target& t_, const std::optional<std::int64_t>& tid_, const IDispAgent& a_,
                    const EExecutionCmdID& res_);
    // The targets kept for later into the back-log, and the reports of the
    // receivers that miss the message; whether a target or the back-log took it.
    bool Complete();
    // The answer of a send halted before target from_: false when no target
    // took it; else true, with the receivers that miss it named.
    bool Halted(std::size_t from_);
};

bool SvcDispatcher::Route_(const std::shared_ptr<IFwMesg>& msg_, bool* handedOn_) {
    // The fields stay while the dispatcher does (the caller holds it).
    Fields_* const f = f_.get();
    if (f->bGone.load()) return false;

    SendPayload pl;
    if (!pl.TakeOff(msg_)) return false;
    // Once the message itself went on, it is no longer this thread's to touch.
    bool bHandedOn = false;
    AttachBack attachBack{msg_, pl.off, bHandedOn};
    TellHandedOn tellHandedOn{handedOn_, bHandedOn};

    auto* const xm = AsXMessage(msg_.get());
    MsgDump dump = SharedDump(msg_, xm, handedOn_ != nullptr);
    if (!dump) return false;
    const bool bOwnDump = dump == msg_;
    // An API message's dump is made only while it is valid, which is what
    // its kind answers: read once for every push and the back-log.
    const bool bXMsg = xm ? true : msg_->isTavMsg();

    // Targets, delivery, back-log and completion in one hold of the data
    // mutex. Receivers that miss a message whose dispatch answers true are
    // named after it.
    LaterWarnings later;
    // The receivers are woken once the data mutex is given back.
    FwFifo::WakeLater wakes;
    // Room for the targets of most messages without a heap allocation.
    InlineFirst<4 * sizeof(const Target*), alignof(const Target*)> tgtMem;
    std::pmr::vector<const Target*> tgtList(&tgtMem);
    tgtList.reserve(4);
    // Copies replaced during the send, released after the data mutex.
    std::vector<std::shared_ptr<const DispatchRegistry::TargetIndex>> retired;
    DataHold ld(*f->md);
    if (!ld.ok() || f->bGone.load()) return false;
    Fields_::RouteMark mark(*f, retired);
    Send_ s{*this, f, msg_, xm, pl, dump, bOwnDump, bXMsg, bHandedOn, later, &tgtList};
    if (!s.SelectTargets()) return false;
    if (tgtList.empty()) {
        SendRefusalNote::Tell(FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_019, HdrText(msg_), UidText(msg_)));
        return false;
    }
    if (!s.HasRoomForAll()) return false;
    if (const auto halted = s.PushToTargets()) return *halted;
    return s.Complete();
}

bool SvcDispatcher::Send_::SelectTargets() {
    // The registry's copy: as the registry answers at the instant of its
    // last change (none once cleaned up, which comes after bGone under
    // this mutex).
    // An API message's header is borrowed: it lives while the caller
    // holds the message.
    std::shared_ptr<IFwMesgHeader> hs;
    const IFwMesgHeader* const h = xm != nullptr ? xm->_headerRef() : (hs = msg->header()).get();
    if (h == nullptr) {
        logapi::LogErrorEC(EFwErrorCode::UE_00061, FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_001, HdrText(msg)));
        return false;
    }
    if (const auto* all = f->ts.get()) DispatchRegistry::_SelectDispatchTargets(*all, *h, *tgts);
    return true;
}

bool SvcDispatcher::Send_::HasRoomForAll() {
    // A message for several receivers goes to none of them unless each one
    // that is to wait for it in the back-log (it has entries waiting there,
    // or its queue is full while the back-log is) finds room there: in the
    // back-log and in its share. So no receiver misses it because another is
    // slow, and the send answers 0, to be tried again. A stalled receiver
    // does not hold it up: it goes without it (named).
    if (tgts->size() < 2) return true;
    const bool bFull = f->iq->isFull();
    if (!bFull && f->p.empty()) return true;
    std::vector<std::int64_t> noSpace;  // the receivers without room
    for (const Target* t : *tgts) {
        const auto a = t->agent.lock();
        const auto tid = a ? a->_agentTaskID() : std::nullopt;
        if (!tid || f->Stalled(*tid)) continue;
        const bool bWaits = std::find(f->p.begin(), f->p.end(), *tid) != f->p.end();
        if (bWaits ? bFull || !f->HasShare(*tid) : bFull && !a->_hasQueueRoom()) AddOnce(noSpace, *tid);
    }
    if (noSpace.empty()) return true;
    later.w.push_back(bFull ? FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_003, f->iq->qsize(), JoinTIDs(noSpace),
                                     HdrText(msg), UidText(msg))
                            : FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_018, JoinTIDs(noSpace), kBackLogShare,
                                     HdrText(msg), UidText(msg)));
    return false;
}

std::optional<bool> SvcDispatcher::Send_::PushToTargets() {
    // Whether the task's running state as last read still stands: this
    // thread ran nothing since that could change it (a change from another
    // thread since reads as one after this dispatch). So the entry's read
    // for a message without payload (no payload code ran), and a read
    // followed only by the pending test, a push that a task's own agent took
    // (see below) or a taken push's bookkeeping. Then the state marker alone
    // is read again: the stop's give-up of the back-log, made under the data
    // mutex once the marker is entered, cannot come before it.
    bool bRunRead = !pl.pld;
    for (std::size_t k = 0; k < tgts->size(); ++k) {
        const Target& t = *(*tgts)[k];
        // Also before the first push: the entry's check came before the data
        // mutex, so the stop's give-up of the back-log may have come since.
        if (bRunRead ? d._isFwSSMEngaged() : d.IsHalted_()) return Halted(k);
        bRunRead = true;
        std::shared_ptr<IDispAgent> a;
        const auto facts = FactsOf(t, a);
        const auto& tid = facts.tid;
        if (!tid) {
            later.errs.emplace_back(EFwErrorCode::UE_00150,
                                    FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_005, HdrText(msg), UidText(msg)));
            bRunRead = false;
            continue;
        }
        if (!facts.bOperating) {
            f->stops.Found(StopLines::Kind::eNotOperating, *tid, msg, StopLines::Now(), later.errs);
            f->iam->_RemoveTask(tid);
            bRunRead = false;
            continue;
        }
        if (std::find(f->p.begin(), f->p.end(), *tid) != f->p.end()) {
            BackLog(t, *tid);
            continue;
        }
        PushMessageArgs pa = pl.PushArgs();
        pa.callback_ = t.callback;
        pa.bXMsg_ = bXMsg;
        // The dump itself goes to the last target when no other needs it.
        // When the dump is the message, no report that reads the message may
        // follow its push: none has been made ready for a target given up.
        const bool bLast =
            k + 1 == tgts->size() && blList.empty() && (!bOwnDump || (givenUp.empty() && noRoom.empty()));
        // The facts' reading of the task answers for the push: nothing of the
        // agent was asked since.
        // A queued entry takes the dump over: the last target's is no
        // longer this send's (nothing reads it after the loop then).
        MsgDump copy = bLast ? nullptr : CopyOf(dump);
        const EExecutionCmdID res = a->_PushMessageOnFacts(facts, msg, bLast ? dump : copy, pa);
        const bool bTaken = !res.isAbort() && !res.isNOK();
        if (bLast && bOwnDump && bTaken) bHandedOn = true;
        // A push taken by a task's own agent (its facts name the task) ran
        // the framework's queue push only, which reports nothing when taken.
        bRunRead = bRunRead && bTaken && facts.pin != nullptr;
        if (bRunRead ? d._isFwSSMEngaged() : d.IsHalted_()) {
            // Targets that took it keep it; the rest is not back-logged.
            if (bTaken) ++nPushed;
            return Halted(bTaken ? k + 1 : k);
        }
        bRunRead = bTaken;
        TakeAnswer(t, tid, *a, res);
    }
    return std::nullopt;
}

void SvcDispatcher::Send_::BackLog(const Target& t_, std::int64_t tid_) {
    if (f->HasShare(tid_)) {
        // The sender's push found the queue full or was not made: no attempt
        // of the item's is spent.
        blList.push_back(t_);
        blDict.emplace_back(tid_, 0);
    } else {
        (tgts->size() > 1 && f->Stalled(tid_) ? givenUp : noRoom).push_back(tid_);
    }
}

void SvcDispatcher::Send_::TakeAnswer(const Target& t_, const std::optional<std::int64_t>& tid_,
                                      const IDispAgent& a_, const EExecutionCmdID& res_) {
    if (res_.isAbort()) {
        (void)f->iam->_UpdateMap(tid_);
        f->stops.Found(StopLines::Kind::eRefused, *tid_, msg, StopLines::Now(), later.errs);
    } else if (res_.isNOK()) {
        if (!a_._isOperating()) {
            (void)f->iam->_UpdateMap(tid_);
            f->stops.Found(StopLines::Kind::eRefused, *tid_, msg, StopLines::Now(), later.errs);
        } else {
            BackLog(t_, *tid_);
        }
    } else {
        ++nPushed;
        f->Took(*tid_);
    }
}

bool SvcDispatcher::Send_::Complete() {
    bool bBackLogged = false;
    std::vector<std::int64_t> full;  // the back-log was full for them
    // The dispatcher's run may have ended since the last look: its back-log
    // has then been given up, and takes nothing more.
    if (!blList.empty() && d.IsHalted_()) return Halted(tgts->size());
    if (!blList.empty()) {
        const auto tids = TIDsOf(blList);
        auto item = std::make_shared<DispBackLogItem>(
            bXMsg, msg->uniqueID(), std::move(dump), std::make_shared<TargetList>(std::move(blList)),
            std::make_shared<DeliveryRetryMap::Dict>(std::move(blDict)), pl.PushArgs());
        if (f->Queue(item)) {
            bBackLogged = true;
            // The back-log is read under the data mutex, held to the end here.
            if (bOwnDump) bHandedOn = true;
            for (auto tid : tids) AddOnce(f->p, tid);
        } else {
            full = NamedTIDsOf(*item->_dispatchTargets());
            item->CleanUp();
        }
    }
    const bool bTaken = nPushed > 0 || bBackLogged;
    // Lost for these tasks although the send answers true when another
    // target took it.
    if (!full.empty())
        (bTaken ? later.lost : later.w)
            .push_back(FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_003, f->iq->qsize(), JoinTIDs(full),
                              HdrText(msg), UidText(msg)));
    if (!noRoom.empty())
        (bTaken ? later.lost : later.w)
            .push_back(FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_018, JoinTIDs(noRoom), kBackLogShare,
                              HdrText(msg), UidText(msg)));
    if (bTaken && !givenUp.empty())
        later.lost.push_back(
            FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_015, JoinTIDs(givenUp), HdrText(msg), UidText(msg)));
    return bTaken;
}

bool SvcDispatcher::Send_::Halted(std::size_t from_) {
    if (nPushed < 1) return false;
    std::vector<std::int64_t> missed = NamedTIDsOf(blList);
    // Those found without room or given up so far miss it too: their
    // reports are made after the loop, which a halt skips.
    for (auto tid : noRoom) AddOnce(missed, tid);
    for (auto tid : givenUp) AddOnce(missed, tid);
    for (std::size_t k = from_; k < tgts->size(); ++k) {
        if (const auto tid = NamedTIDOf(*(*tgts)[k])) AddOnce(missed, *tid);
    }
    if (!missed.empty())
        later.lost.push_back(
            FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_016, HdrText(msg), UidText(msg), JoinTIDs(missed)));
    return true;
}

// ---------------------------------------------------------------------------
// Text and diagnostics
// ---------------------------------------------------------------------------

std::optional<std::string> SvcDispatcher::_ToString() const {
    if (_isInvalid()) return std::nullopt;
    return _SvcToString(false, FmtTxt(EFwTxtID::eSvcDispatcher_ToString_001, _numRegisterations()));
}

std::int64_t SvcDispatcher::_backLogSize() const {
    auto f = F_();
    return f && f->iq ? f->iq->qsize() : 0;
}

std::vector<std::int64_t> SvcDispatcher::_pendingTasks() const {
    auto f = F_();
    if (!f) return {};
    FwsLock ld(f->md);
    if (!ld.ok() || f->bGone.load()) return {};
    return f->p;
}

}  // namespace trte