// Dispatcher, its back-log: the retry map, the back-log item, the cycle that
// delivers back-logged messages again and gives up what is not taken, and the
// give-up of what is left when the run ends.

#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

using namespace svcdisp_detail;

namespace svcdisp_detail {

void ReportDropped(std::vector<std::shared_ptr<SvcDispatcher::DispBackLogItem>>& items_,
                   std::vector<std::string>& out_) {
    // One group per set of receivers the items still wait for (in order of
    // first appearance), each named with the unique IDs of its items.
    struct Group {
        std::vector<std::int64_t> tids;
        std::vector<std::int64_t> uids;
        std::size_t n = 0;
    };
    std::vector<Group> groups;
    for (auto& i : items_) {
        if (!i) continue;
        const auto l = i->_dispatchTargets();
        // A receiver whose agent or task is gone is named as its filter's
        // insertion found it.
        std::vector<std::int64_t> tids = l ? NamedTIDsOf(*l) : std::vector<std::int64_t>{};
        auto it = std::find_if(groups.begin(), groups.end(), [&tids](const Group& g_) { return g_.tids == tids; });
        if (it == groups.end()) it = groups.insert(groups.end(), Group{std::move(tids), {}, 0});
        ++it->n;
        if (auto u = i->_msgUID()) it->uids.push_back(*u);
        i->CleanUp();
    }
    items_.clear();
    for (auto& g : groups) {
        auto texts = AbsRunnable::_UidRangeTexts(std::move(g.uids));
        std::size_t nNamed = 0;
        for (const auto& t : texts) nNamed += t.first;
        if (texts.empty()) texts.emplace_back(0, std::string("None"));
        texts.front().first += g.n > nNamed ? g.n - nNamed : 0;
        for (const auto& [k, ids] : texts)
            out_.push_back(g.tids.empty() ? FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_014, k, ids)
                                          : FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_020, k, JoinTIDs(g.tids), ids));
    }
}

std::vector<std::shared_ptr<SvcDispatcher::DispBackLogItem>> TakeBackLog(FwFifo& iq_) {
    std::vector<std::shared_ptr<SvcDispatcher::DispBackLogItem>> res;
    for (auto& e : iq_._TakeAll(false)) {
        if (auto i = std::dynamic_pointer_cast<SvcDispatcher::DispBackLogItem>(e)) {
            res.push_back(std::move(i));
        } else if (e) {
            e->CleanUp();
        }
    }
    return res;
}

}  // namespace svcdisp_detail

// ---------------------------------------------------------------------------
// Delivery retry map
// ---------------------------------------------------------------------------

SvcDispatcher::DeliveryRetryMap::DeliveryRetryMap(std::int64_t maxRetry_, std::shared_ptr<Dict> dict_)
    : mr_(maxRetry_), map_(std::move(dict_)) {}

SvcDispatcher::DeliveryRetryMap::~DeliveryRetryMap() = default;

SvcDispatcher::DeliveryRetryMap::Dict::iterator SvcDispatcher::DeliveryRetryMap::Find_(std::int64_t tid_) const {
    return std::find_if(map_->begin(), map_->end(), [tid_](const auto& kv_) { return kv_.first == tid_; });
}

bool SvcDispatcher::DeliveryRetryMap::_IsThresholdReached(std::optional<std::int64_t> agentTID_) const {
    if (!agentTID_ || !map_ || !mr_) return false;
    auto it = Find_(*agentTID_);
    return it != map_->end() && it->second >= *mr_;
}

bool SvcDispatcher::DeliveryRetryMap::_UpdateMap(std::optional<std::int64_t> agentTID_, bool bWarn_) {
    if (!agentTID_ || !mr_) return false;
    if (!map_) map_ = std::make_shared<Dict>();
    auto it = Find_(*agentTID_);
    std::int64_t n = 1;
    if (it == map_->end()) {
        map_->emplace_back(*agentTID_, 1);
    } else {
        n = ++it->second;
    }
    if (bWarn_ && n == *mr_) logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_012, *mr_, *agentTID_));
    return n >= *mr_;
}

std::optional<std::vector<std::int64_t>> SvcDispatcher::DeliveryRetryMap::_UpdateMapByList(
    const std::vector<std::optional<std::int64_t>>& lstTasks_, const std::vector<std::int64_t>& notCounted_) {
    if (!map_ || !mr_) return std::nullopt;
    std::erase_if(*map_, [&lstTasks_](const auto& kv_) {
        return std::find(lstTasks_.begin(), lstTasks_.end(), std::optional<std::int64_t>(kv_.first)) ==
               lstTasks_.end();
    });
    std::vector<std::int64_t> res;
    for (auto& [tid, n] : *map_) {
        if (std::find(notCounted_.begin(), notCounted_.end(), tid) == notCounted_.end()) ++n;
        if (n >= *mr_) res.push_back(tid);
    }
    if (res.empty()) return std::nullopt;
    return res;
}

void SvcDispatcher::DeliveryRetryMap::_RemoveTask(std::optional<std::int64_t> agentTID_) {
    if (!agentTID_ || !map_) return;
    auto it = Find_(*agentTID_);
    if (it != map_->end()) map_->erase(it);
}

void SvcDispatcher::DeliveryRetryMap::_CleanUp() {
    if (map_) {
        map_->clear();
        map_.reset();
    }
    mr_.reset();
}

// ---------------------------------------------------------------------------
// Back-log item
// ---------------------------------------------------------------------------

SvcDispatcher::DispBackLogItem::DispBackLogItem(bool bXMsg_, std::optional<std::int64_t> msgUID_, MsgDump msgDump_,
                                                std::shared_ptr<TargetList> lstDispTgt_,
                                                std::shared_ptr<DeliveryRetryMap::Dict> retryMap_,
                                                PushMessageArgs pld_, Rebuild rebuild_)
    : rc_(1),
      rm_(std::make_shared<DeliveryRetryMap>(_MAX_RETRY_COUNT, std::move(retryMap_))),
      at_(std::move(lstDispTgt_)),
      bX_(bXMsg_),
      uid_(msgUID_),
      dm_(std::move(msgDump_)),
      dp_(std::move(pld_)),
      rb_(std::move(rebuild_)) {
    dp_.callback_.reset();
}

SvcDispatcher::DispBackLogItem::~DispBackLogItem() = default;

bool SvcDispatcher::DispBackLogItem::_isMaxRetryCountReached() const { return rc_ && *rc_ >= _MAX_RETRY_COUNT; }

std::shared_ptr<IFwMesg> SvcDispatcher::DispBackLogItem::_message() {
    if (!uid_ || !dm_) return nullptr;
    if (!m_) {
        // Built from a copy: the item's dump stays as it is for the receivers.
        m_ = rb_ ? rb_(bX_.value_or(false), uid_, dm_, dp_)
                 : SvcDispatcher::_RebuildMsg(bX_.value_or(false), uid_, CopyOf(dm_), dp_);
    }
    return m_;
}

std::optional<SvcDispatcher::TargetList> SvcDispatcher::DispBackLogItem::_UpdateDispTargetList(
    std::shared_ptr<TargetList> lstDispTgt_, const std::vector<std::int64_t>& notCounted_) {
    if (!lstDispTgt_) lstDispTgt_ = std::make_shared<TargetList>();
    std::vector<std::optional<std::int64_t>> tids;
    for (const auto& t : *lstDispTgt_) {
        auto a = t.agent.lock();
        tids.push_back(a ? a->_agentTaskID() : std::nullopt);
    }
    std::optional<TargetList> res;
    if (auto maxed = rm_ ? rm_->_UpdateMapByList(tids, notCounted_) : std::nullopt) {
        res.emplace();
        TargetList rest;
        for (std::size_t i = 0; i < lstDispTgt_->size(); ++i) {
            const bool bMaxed = tids[i] && std::find(maxed->begin(), maxed->end(), *tids[i]) != maxed->end();
            (bMaxed ? *res : rest).push_back((*lstDispTgt_)[i]);
        }
        *lstDispTgt_ = std::move(rest);
    }
    if (at_ && at_ != lstDispTgt_) at_->clear();
    at_ = lstDispTgt_->empty() ? nullptr : std::move(lstDispTgt_);
    return res;
}

bool SvcDispatcher::DispBackLogItem::_UpdateRetryCounter(std::shared_ptr<TargetList> lstDispTgt_) {
    const std::int64_t before = rc_.value_or(0);
    rc_ = before + 1;
    at_ = std::move(lstDispTgt_);
    return before >= _MAX_RETRY_COUNT;
}

void SvcDispatcher::DispBackLogItem::_CleanUp() {
    if (!dm_) return;
    if (auto m = std::move(m_)) m->CleanUp();
    m_.reset();
    dp_ = PushMessageArgs{};
    dm_.reset();
    if (at_) {
        at_->clear();
        at_.reset();
    }
    if (auto rm = std::move(rm_)) rm->CleanUp();
    rm_.reset();
    bX_.reset();
    rb_ = nullptr;
    rc_.reset();
    uid_.reset();
}

// ---------------------------------------------------------------------------
// Back-log cycle
// ---------------------------------------------------------------------------

namespace {

// Up to n_ items popped from the back-log, oldest first: by the magnitude of
// the unique number (framework messages count downwards from -1).
std::vector<std::shared_ptr<SvcDispatcher::DispBackLogItem>> PopOldestFirst(FwFifo& iq_, std::int64_t n_) {
    std::vector<std::shared_ptr<SvcDispatcher::DispBackLogItem>> items;
    for (std::int64_t i = 0; i < n_; ++i) {
        auto e = std::dynamic_pointer_cast<SvcDispatcher::DispBackLogItem>(iq_.PopNowait());
        if (!e) break;
        items.push_back(std::move(e));
    }
    auto key = [](const std::shared_ptr<SvcDispatcher::DispBackLogItem>& i_) {
        const std::int64_t u = i_->_msgUID().value_or(0);
        return u < 0 ? -(u + 1) + 1 : u;
    };
    std::stable_sort(items.begin(), items.end(),
                     [&key](const auto& l_, const auto& r_) { return key(l_) < key(r_); });
    return items;
}

// Per receiver, the back-logged messages it did not take because it takes
// none: besides the warning per message, one line per receiver at the
// cycle's end, naming it by its task name and UID (as its filter's insertion
// found them, when its agent is gone).
struct NotTaken {
    struct Rcv {
        std::optional<std::int64_t> uid;
        std::optional<std::string> name;
        std::vector<std::int64_t> uids;
    };
    std::vector<Rcv> by;
    std::vector<std::string>& out;
    void Add(const SvcDispatcher::Target& t_, const std::optional<std::int64_t>& tid_,
             const std::shared_ptr<IFwMesg>& m_) {
        const auto u = m_ ? m_->uniqueID() : std::nullopt;
        if (!u) return;
        const auto uid = tid_ ? tid_ : (t_.who ? t_.who->uid : std::nullopt);
        auto it = std::find_if(by.begin(), by.end(), [&uid](const Rcv& r_) { return r_.uid == uid; });
        if (it == by.end()) it = by.insert(by.end(), Rcv{uid, t_.who ? t_.who->name : std::nullopt, {}});
        it->uids.push_back(*u);
    }
    ~NotTaken() {
        for (auto& r : by) {
            const std::string none(CommonDefines::_STR_NONE);
            const std::string id = r.uid ? std::to_string(*r.uid) : none;
            for (const auto& [count, ids] : AbsRunnable::_UidRangeTexts(std::move(r.uids)))
                out.push_back(FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_017, r.name.value_or(none), id, count, ids));
        }
    }
};

}  // namespace

// One back-log cycle under the data mutex: the items taken out of the
// back-log, oldest first, the one handled now, and what their pushes leave.
// At its end (also an early one) the line per receiver of what it did not
// take is made, then the items not yet handled go back.
struct SvcDispatcher::Cycle_ {
    // Items not yet handled when the cycle ends early (a stop, or an
    // exception) go back into the back-log, which releases them at the end.
    struct PutBack {
        std::vector<std::shared_ptr<DispBackLogItem>>& items;
        std::size_t& next;
        Fields_& fs;
        std::vector<std::string>& out;
        ~PutBack() {
            std::vector<std::shared_ptr<DispBackLogItem>> lost;
            for (; next < items.size(); ++next) {
                // An item whose every target took it is done.
                if (!items[next]->_dispatchTargets())
                    items[next]->CleanUp();
                else if (!fs.Queue(items[next]))
                    lost.push_back(items[next]);
            }
            ReportDropped(lost, out);
        }
    };
    // What one pass over an item's targets leaves.
    struct Pass {
        std::shared_ptr<TargetList> retry = std::make_shared<TargetList>();
        std::vector<std::int64_t> held;  // kept without an attempt spent
    };

    Cycle_(SvcDispatcher& d_, Fields_& f_, LaterWarnings& later_, std::vector<std::shared_ptr<DispBackLogItem>> items_)
        : d(d_),
          f(&f_),
          later(later_),
          items(std::move(items_)),
          putBack{items, next, f_, later_.lost},
          notTaken{{}, later_.lost} {}
    Cycle_(const Cycle_&) = delete;
    Cycle_& operator=(const Cycle_&) = delete;

    // The item pushed again to the targets it still has; false when the
    // dispatcher stopped during a push (the item and the rest go back).
    bool Resend(const std::shared_ptr<DispBackLogItem>& item_);
    // One pass of pushes over the item's targets; false as Resend.
    bool PushAgain(DispBackLogItem& item_, const std::shared_ptr<IFwMesg>& msg_, Pass& pass_);
    // What the pass leaves of the item: the receivers at the attempts' limit
    // named, the item back in the back-log with the targets still to try, or
    // cleaned up.
    void Settle(const std::shared_ptr<DispBackLogItem>& item_, const std::shared_ptr<IFwMesg>& msg_, Pass& pass_);
    // The receivers with items in the back-log become the pending list.
    void KeepPending();

    SvcDispatcher& d;
    Fields_* const f;
    LaterWarnings& later;
    std::vector<std::shared_ptr<DispBackLogItem>> items;
    std::size_t next = 0;
    PutBack putBack;
    NotTaken notTaken;
    // Receivers found without room or refusing a push in this cycle: their
    // later messages are held back, not pushed and not counted, so that none
    // overtakes the one they could not take.
    std::vector<std::int64_t> blocked;
    std::vector<std::int64_t> pending;
};

std::vector<std::shared_ptr<SvcDispatcher::DispBackLogItem>> SvcDispatcher::TakeWholeBackLog_(CodedLines& said_) {
    auto f = F_();
    if (!f) return {};
    FwsLock ld(f->md);
    if (!ld.ok() || f->bGone.load()) return {};
    auto left = TakeBackLog(*f->iq);
    f->ClearWaiting();
    f->stops.SayAll(said_);
    return left;
}

void SvcDispatcher::_GiveUpAtRunEnd() {
    std::vector<std::string> reports;
    {
        // What the lines for receivers found stopping held back, said first.
        LaterWarnings said;
        said.by = this;
        auto left = TakeWholeBackLog_(said.errs);
        ReportDropped(left, reports);
    }
    _LogGivenUp(reports);
}

bool SvcDispatcher::_TakesUserErrors() {
    return !_dTask() || isFeasible(_GetProcessingFeasibility());
}

namespace {

StepPauseHook<>& CycleHook() {
    static StepPauseHook<> h;
    return h;
}

}  // namespace

void SvcDispatcher::_SetCycleHookForTests(void (*fn_)()) { CycleHook().Install(fn_); }

bool SvcDispatcher::_RunExecutable() {
    (void)CycleHook().Run();
    if (!isRunning()) return false;
    LaterWarnings later;
    later.by = this;
    if (auto m = _fwSSM(); m && m->hpDrsAA()) {
        if (!m->hpDrsAB()) m->_HMDrsBA();
        // No item is delivered from now on: what the back-log holds is
        // given up here, with its unique IDs.
        auto left = TakeWholeBackLog_(later.errs);
        ReportDropped(left, later.lost);
        return false;
    }
    auto f = F_();
    if (!f) return false;
    if (f->tr->_DropInvalidTargets() > 0) RefreshTargets_(*f);

    FwFifo::WakeLater wakes;
    FwsLock ld(f->md);
    if (!ld.ok() || f->bGone.load()) return false;
    f->NewCycle();
    // The counts held back for receivers found stopping, once their second is over.
    if (!f->stops.empty()) f->stops.SayDue(StopLines::Now(), later.errs);
    const std::int64_t n = f->iq->qsize();
    if (n < 1) {
        f->p.clear();
        return isRunning();
    }
    auto items = PopOldestFirst(*f->iq, n);
    if (items.empty()) return isRunning();
    // Counted again as the items go back.
    Fields_::Recount recount(*f);
    Cycle_ c(*this, *f, later, std::move(items));
    for (; c.next < c.items.size(); ++c.next) {
        if (IsHalted_()) break;
        if (!c.Resend(c.items[c.next])) return false;  // this item and the rest go back
    }
    c.KeepPending();
    return isRunning();
}

namespace {

StepPauseHook<std::int64_t>& HandOnHook() {
    static StepPauseHook<std::int64_t> h;
    return h;
}

}  // namespace

void SvcDispatcher::_SetHandOnHookForTests(void (*fn_)(std::int64_t)) { HandOnHook().Install(fn_); }

void SvcDispatcher::_HandOnBackLogged(IDispAgent& agent_, bool bWait_) {
    const auto tid = agent_._agentTaskID();
    auto f = F_();
    if (!tid || !f) return;
    // Entries that no receiver waits for any more, taken out of the back-log
    // at once and cleaned up once the data mutex is given back.
    std::vector<std::shared_ptr<DispBackLogItem>> done;
    std::int64_t n = 0;
    {
        FwFifo::WakeLater wakes;
        // Many receivers may ask at once while the sends keep taking the data
        // mutex: one with messages to handle meanwhile (bWait_ false) does not
        // queue up behind them, it asks again after them.
        const FwsLock ld(f->md, bWait_);
        if (!ld.ok() || f->bGone.load()) return;
        n = HandOn_(*f, agent_, *tid, done);
    }
    for (auto& i : done) i->CleanUp();
    (void)HandOnHook().Run(n);
}

std::int64_t SvcDispatcher::HandOn_(Fields_& fs_, IDispAgent& agent_, std::int64_t tid_,
                                    std::vector<std::shared_ptr<DispBackLogItem>>& done_) {
    if (IsHalted_()) return 0;
    const auto wit = fs_.waiting.find(tid_);
    if (wit == fs_.waiting.end()) return 0;
    auto& mine = wit->second.items;
    // Its own entries from the front of its list, in the back-log's order,
    // while it operates, has room and takes each push.
    std::size_t nTaken = 0;
    for (; nTaken < mine.size(); ++nTaken) {
        const auto& item = mine[nTaken];
        const auto l = item->_dispatchTargets();
        std::size_t k = 0;
        while (l && k < l->size() && (*l)[k].agent.lock().get() != &agent_) ++k;
        if (!l || k == l->size()) break;
        std::shared_ptr<IDispAgent> a;
        const auto facts = FactsOf((*l)[k], a);
        // Anything but a receiver that operates and has room is the cycle's.
        if (!facts.tid || !facts.bOperating || a.get() != &agent_ || !a->_hasQueueRoom()) break;
        auto msg = item->_message();
        if (!msg) break;
        PushMessageArgs pa = item->_pldArgs();
        pa.callback_ = (*l)[k].callback;
        if (pa.pldObj_) pa.pldObj_ = OwnCopy(item->_pldArgs().pldObj_);
        const EExecutionCmdID res = a->_PushMessage(msg, CopyOf(item->_msgDump()), pa);
        if (res.isAbort() || res.isNOK()) break;
        // The item keeps its other targets, their counts unchanged.
        if (l->size() == 1) {
            (void)item->_UpdateDispTargetList(std::make_shared<TargetList>());
            done_.push_back(item);
        } else {
            auto rest = std::make_shared<TargetList>(*l);
            rest->erase(rest->begin() + static_cast<std::ptrdiff_t>(k));
            (void)item->_UpdateDispTargetList(rest, TIDsOf(*rest));
        }
        if (IsHalted_()) {
            ++nTaken;
            break;
        }
    }
    if (nTaken == 0) return 0;
    fs_.Took(tid_);
    mine.erase(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(nTaken));
    if (!done_.empty()) {
        std::vector<const AOBase*> out;
        out.reserve(done_.size());
        for (const auto& i : done_) out.push_back(i.get());
        (void)fs_.iq->_TakeOut(std::move(out));
    }
    const std::int64_t left = wit->second.n();
    agent_._SetBackLogged(left);
    if (left < 1) {
        // Nothing left for it: its next messages go to it directly.
        fs_.waiting.erase(wit);
        std::erase(fs_.p, tid_);
    }
    return static_cast<std::int64_t>(nTaken);
}

bool SvcDispatcher::Cycle_::Resend(const std::shared_ptr<DispBackLogItem>& item_) {
    auto msg = item_->_message();
    if (!msg) {
        // The restoration has reported it.
        item_->CleanUp();
        return true;
    }
    Pass pass;
    if (!PushAgain(*item_, msg, pass)) return false;
    Settle(item_, msg, pass);
    return true;
}

bool SvcDispatcher::Cycle_::PushAgain(DispBackLogItem& item_, const std::shared_ptr<IFwMesg>& msg_, Pass& pass_) {
    const auto tgts = item_._dispatchTargets();
    PushMessageArgs pa = item_._pldArgs();
    const std::size_t nTgts = tgts ? tgts->size() : 0;
    for (std::size_t k = 0; k < nTgts; ++k) {
        const Target& t = (*tgts)[k];
        std::shared_ptr<IDispAgent> a;
        const auto facts = FactsOf(t, a);
        const auto& tid = facts.tid;
        if (!tid) {
            logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_005, HdrText(msg_), UidText(msg_)));
            notTaken.Add(t, std::nullopt, msg_);
            continue;
        }
        if (!facts.bOperating) {
            logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_002, *tid, HdrText(msg_), UidText(msg_)));
            f->iam->_RemoveTask(tid);
            notTaken.Add(t, tid, msg_);
            continue;
        }
        if (std::find(blocked.begin(), blocked.end(), *tid) != blocked.end()) {
            pass_.retry->push_back(t);
            AddOnce(pass_.held, *tid);
            continue;
        }
        // Tried only when it can take it: the item's attempts are spent on
        // pushes that can succeed, however long the receiver takes.
        if (!a->_hasQueueRoom()) {
            f->NoRoom(*tid, *a);
            AddOnce(blocked, *tid);
            pass_.retry->push_back(t);
            AddOnce(pass_.held, *tid);
            continue;
        }
        pa.callback_ = t.callback;
        if (pa.pldObj_) pa.pldObj_ = OwnCopy(item_._pldArgs().pldObj_);
        const EExecutionCmdID res = a->_PushMessage(msg_, CopyOf(item_._msgDump()), pa);
        if (d.IsHalted_()) {
            // The item goes back with the targets still to try: not with
            // those that took it, in this pass or with this push.
            auto rest = std::make_shared<TargetList>(*pass_.retry);
            const bool bTaken = !res.isAbort() && !res.isNOK();
            rest->insert(rest->end(), tgts->begin() + static_cast<std::ptrdiff_t>(bTaken ? k + 1 : k), tgts->end());
            (void)item_._UpdateDispTargetList(rest, TIDsOf(*rest));
            return false;
        }
        if (res.isAbort()) {
            (void)f->iam->_UpdateMap(tid);
            logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_013, *tid, HdrText(msg_), UidText(msg_)));
            notTaken.Add(t, tid, msg_);
        } else if (res.isNOK()) {
            // Refused although it had room: one attempt spent, while it operates.
            AddOnce(blocked, *tid);
            if (a->_isOperating()) {
                pass_.retry->push_back(t);
            } else {
                logapi::LogWarning(
                    FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_002, *tid, HdrText(msg_), UidText(msg_)));
                f->iam->_RemoveTask(tid);
                notTaken.Add(t, tid, msg_);
            }
        } else {
            f->Took(*tid);
        }
    }
    return true;
}

void SvcDispatcher::Cycle_::Settle(const std::shared_ptr<DispBackLogItem>& item_, const std::shared_ptr<IFwMesg>& msg_,
                                   Pass& pass_) {
    if (pass_.retry->empty()) {
        item_->CleanUp();
        return;
    }
    if (auto maxed = item_->_UpdateDispTargetList(pass_.retry, pass_.held)) {
        later.lost.push_back(FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_004, DispBackLogItem::_MAX_RETRY_COUNT,
                                    JoinTIDs(NamedTIDsOf(*maxed)), msg_->uniqueID().value_or(0), HdrText(msg_)));
    }
    const auto left = item_->_dispatchTargets();
    if (!left) {
        item_->CleanUp();
        return;
    }
    const auto leftTids = TIDsOf(*left);
    if (f->Queue(item_)) {
        for (auto tid : leftTids) AddOnce(pending, tid);
    } else if (d.IsHalted_() || !f->iq->isFull()) {
        // Refused with room: the back-log closed as the dispatcher stops.
        std::vector<std::shared_ptr<DispBackLogItem>> one{item_};
        ReportDropped(one, later.lost);
    } else {
        later.lost.push_back(FmtTxt(EFwTxtID::eLogMsg_SvcDispatcher_TID_003, f->iq->qsize(),
                                    JoinTIDs(NamedTIDsOf(*left)), HdrText(msg_), UidText(msg_)));
        item_->CleanUp();
    }
}

void SvcDispatcher::Cycle_::KeepPending() {
    // Items left when the cycle stopped early are put back first; their
    // targets stay pending as well.
    for (std::size_t i = next; i < items.size(); ++i) {
        if (auto l = items[i]->_dispatchTargets()) {
            for (auto tid : TIDsOf(*l)) AddOnce(pending, tid);
        }
    }
    f->p = std::move(pending);
}

}  // namespace trte
