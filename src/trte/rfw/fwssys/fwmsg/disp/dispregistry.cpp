/*
 * Stores dispatch targets in insertion order under one mutex and works out which of them a message
 * header selects. The header is read once into a snapshot, and each filter is matched against it
 * without touching any agent. For a broadcast a second pass then asks the matched agents, after
 * the registry's lock is released. Callers can select from the live list, from a copied list or
 * from a copy indexed by receiver; the matching rules and the resulting order are the same.
 * Removed entries are moved out under the lock and destroyed after it.
 */
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"

#include <algorithm>
#include <utility>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifdispatchagent.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"

namespace trte {

DispatchRegistry::DispatchRegistry(bool bTaskRegistry_) : bTR_(bTaskRegistry_) {}

DispatchRegistry::~DispatchRegistry() = default;

namespace {
// Same agent object, whatever base the pointer was taken through.
bool SameAgent(const std::weak_ptr<IDispAgent>& a_, const std::shared_ptr<IDispAgent>& b_) {
    // Compares control blocks, not addresses, so the answer still holds after the agent has
    // expired.
    return !a_.owner_before(b_) && !b_.owner_before(a_);
}
}  // namespace

std::shared_ptr<const DispatchRegistry::Receiver> DispatchRegistry::ReceiverOf(const IDispAgent& agent_) {
    return std::make_shared<const Receiver>(Receiver{agent_._agentTaskID(), agent_._agentTaskName()});
}

bool DispatchRegistry::_InsertDispatchFilter(const std::shared_ptr<DispatchFilter>& filter_,
                                             const std::shared_ptr<IDispAgent>& agent_,
                                             const std::shared_ptr<FwInvocable>& callback_,
                                             std::shared_ptr<const Receiver> who_) {
    // Checked before the agent is used; a filter cleaned up after this point may still be stored,
    // but it matches nothing.
    if (!filter_ || !agent_ || filter_->isCleanedUp()) return false;
    if (!who_) who_ = ReceiverOf(*agent_);
    // Filters compare without a lock: the registry's stays a leaf.
    HostLock lk(m_);
    if (bDone_) return false;
    for (const auto& e : ts_) {
        // A registered filter that has since been cleaned up equals nothing, so it does not block
        // an equal new one.
        if (SameAgent(e.t.agent, agent_) && *e.t.filter == *filter_) return false;
    }
    // IDs only count up and are not reused, which lets _DropInvalidTargets recognise an entry
    // again after it let go of the lock.
    ts_.push_back({next_++, {filter_, agent_, callback_, std::move(who_)}});
    return true;
}

bool DispatchRegistry::_EraseDispatchFilter(const std::shared_ptr<DispatchFilter>& filter_,
                                            const std::shared_ptr<IDispAgent>& agent_,
                                            const std::shared_ptr<FwInvocable>& /*callback_*/) {
    if (!filter_ || !agent_) return false;
    Entry_ gone{};
    {
        HostLock lk(m_);
        auto it = std::find_if(ts_.begin(), ts_.end(), [&](const Entry_& e_) {
            // The filter must still be valid here: once cleaned up it equals nothing, itself
            // included, and the erasure answers false.
            return SameAgent(e_.t.agent, agent_) && *e_.t.filter == *filter_;
        });
        if (it == ts_.end()) return false;
        gone = std::move(*it);
        ts_.erase(it);
    }
    return true;  // the removed entry is released here, unlocked
}

// Works in three steps: copy the list under the lock, ask the agents without it, then remove by ID
// under the lock again. With entries 3, 4, 5 and agent 4 stopped, an insertion of 6 during the
// asking is untouched: 4 goes, 3, 5, 6 stay, and the answer is 1.
std::size_t DispatchRegistry::_DropInvalidTargets() {
    std::vector<Entry_> snap;
    {
        HostLock lk(m_);
        snap = ts_;
    }
    std::vector<std::uint64_t> bad;
    for (const auto& e : snap) {
        auto a = e.t.agent.lock();
        if (!a || !a->_isOperating()) bad.push_back(e.id);
    }
    if (bad.empty()) return 0;
    std::vector<Entry_> gone;
    {
        HostLock lk(m_);
        // A partition keeps the removed entries intact at the tail so they can be moved out, and
        // its stable form preserves registration order.
        auto it = std::stable_partition(ts_.begin(), ts_.end(), [&](const Entry_& e_) {
            return std::find(bad.begin(), bad.end(), e_.id) == bad.end();
        });
        gone.assign(std::make_move_iterator(it), std::make_move_iterator(ts_.end()));
        ts_.erase(it, ts_.end());
    }
    // Counts what was really removed; an entry erased by another thread in the meantime is not
    // included.
    return gone.size();
}

namespace {

// A selected target kept as a copy or as a pointer into the list selected from.
void Put(std::vector<DispatchRegistry::Target>& r_, const DispatchRegistry::Target& t_) { r_.push_back(t_); }
// Stores the address, so t_ must be an element of a list that outlives r_, not a temporary.
void Put(std::pmr::vector<const DispatchRegistry::Target*>& r_, const DispatchRegistry::Target& t_) {
    r_.push_back(&t_);
}
const DispatchRegistry::Target& At(const DispatchRegistry::Target& t_) { return t_; }
const DispatchRegistry::Target& At(const DispatchRegistry::Target* t_) { return *t_; }

// The targets among ts_ (t_ gives each one's Target) whose filters select
// the header's IDs, into res_; for a broadcast, each kept target's match
// into bcm_ (its agent decides later).
template <class Ts, class T, class R>
void MatchTargets(const Ts& ts_, T t_, const std::optional<IFwMesgHeader::Snapshot>& hv_, R& res_,
                  std::vector<DispatchFilter::Match>& bcm_) {
    if (!hv_) return;
    const bool bBc = hv_->bBc;
    const DispatchFilter::MsgIDs ids{hv_->t, hv_->ch, hv_->c, hv_->l, hv_->s, hv_->r};
    for (const auto& e : ts_) {
        const DispatchRegistry::Target& tg = t_(e);
        if (!tg.filter) continue;
        const auto fm = tg.filter->_Match(ids);
        // For a broadcast a receiver mismatch is not final, as a default filter may still take the
        // message; the other IDs must match in either case.
        if (!fm.bValid || !fm.bButReceiver) continue;
        if (!bBc) {
            if (fm.bReceiver) Put(res_, tg);
            continue;
        }
        // res_ and bcm_ grow together, so bcm_[i] belongs to res_[i]; this needs both to be empty
        // on entry.
        Put(res_, tg);
        bcm_.push_back(fm);
    }
}

// A broadcast's matched targets kept only where their agents take it (kinds
// and self messaging), asked with no lock of the registry held.
template <class R>
void KeepBroadcastTargets(const IFwMesgHeader::Snapshot& hv_, const std::vector<DispatchFilter::Match>& bcm_, R& res_) {
    const bool bSelf = fwsubsysshare::IsSelfExternalMessagingEnabled();
    const auto& sender = hv_.s;
    std::size_t n = 0;
    for (std::size_t i = 0; i < res_.size(); ++i) {
        const auto& fm = bcm_[i];
        const auto a = At(res_[i]).agent.lock();
        bool m = fm.bReceiver;
        // A target whose agent is gone cannot pass as a default filter, but stays selected if its
        // receiver matched.
        if (!m && fm.bDefault && a) {
            m = hv_.bGlobalBc || (hv_.bFwBc && a->_isFwAgent()) || (hv_.bXTaskBc && a->_isXTaskAgent());
        }
        if (!m) continue;
        if (!bSelf && a && sender) {
            const auto tid = a->_agentTaskID();
            if (tid && *tid == sender->value()) continue;
        }
        // Compacts in place: if only the second of four targets is refused, the third moves to 1,
        // the fourth to 2, and the resize leaves three.
        if (n != i) res_[n] = std::move(res_[i]);
        ++n;
    }
    res_.resize(n);
}

// The walk over every target of ts_ for the header's IDs, into out_.
void SelectByWalk(const std::vector<DispatchRegistry::Target>& ts_, const std::optional<IFwMesgHeader::Snapshot>& hv_,
                  std::pmr::vector<const DispatchRegistry::Target*>& out_) {
    using Tg = DispatchRegistry::Target;
    std::vector<DispatchFilter::Match> bcm;
    // The explicit reference return type is needed: a lambda returning a copy would leave out_
    // pointing at dead temporaries.
    MatchTargets(ts_, [](const Tg& t_) -> const Tg& { return t_; }, hv_, out_, bcm);
    if (hv_ && hv_->bBc) KeepBroadcastTargets(*hv_, bcm, out_);
}

}  // namespace

std::optional<std::vector<DispatchRegistry::Target>> DispatchRegistry::_GetAllDispatchTargets(
    const IFwMesgHeader& header_) const {
    // The header's IDs and broadcast kinds once for every filter.
    const auto hv = header_._Snapshot();
    std::vector<Target> res;
    std::vector<DispatchFilter::Match> bcm;
    {
        // Filters match without a lock of their own: only matching targets are copied.
        HostLock lk(m_);
        // Cleaned up answers nullopt, unlike an empty vector, which means that no target matched.
        if (bDone_) return std::nullopt;
        MatchTargets(ts_, [](const Entry_& e_) -> const Target& { return e_.t; }, hv, res, bcm);
    }
    if (hv && hv->bBc) KeepBroadcastTargets(*hv, bcm, res);
    return res;
}

void DispatchRegistry::_SelectDispatchTargets(const std::vector<Target>& ts_, const IFwMesgHeader& header_,
                                              std::pmr::vector<const Target*>& out_) {
    out_.clear();
    SelectByWalk(ts_, header_._Snapshot(), out_);
}

DispatchRegistry::TargetIndex::TargetIndex(std::vector<Target> targets_) : ts_(std::move(targets_)) {
    for (std::size_t i = 0; i < ts_.size(); ++i) {
        // Null filters stay out of the index, so the selection can use the filter unchecked.
        if (!ts_[i].filter) continue;
        const auto k = ts_[i].filter->_ReceiverKey();
        if (!k.bValid) continue;
        if (k.bAny)
            any_.push_back(i);
        else
            by_.emplace_back(k.value, i);
    }
    // Pairs sort by value, then position: receivers 7, 3, 7 at positions 0, 1, 2 become (3,1),
    // (7,0), (7,2). The merge relies on positions ascending within one value.
    std::sort(by_.begin(), by_.end());
}

void DispatchRegistry::_SelectDispatchTargets(const TargetIndex& ix_, const IFwMesgHeader& header_,
                                              std::pmr::vector<const Target*>& out_) {
    out_.clear();
    const auto hv = header_._Snapshot();
    if (!hv) return;
    if (hv->bBc) {
        // Default filters can take a broadcast without matching its receiver, so a lookup by
        // receiver would miss them.
        SelectByWalk(ix_.ts_, hv, out_);
        return;
    }
    const DispatchFilter::MsgIDs ids{hv->t, hv->ch, hv->c, hv->l, hv->s, hv->r};
    // The filters naming the receiver (none without one) merged with those
    // taking any, in registration order.
    auto lo = ix_.by_.end(), hi = lo;
    if (hv->r) {
        const std::int64_t v = hv->r->value();
        const auto below = [](const std::pair<std::int64_t, std::size_t>& e_, std::int64_t v_) {
            return e_.first < v_;
        };
        lo = std::lower_bound(ix_.by_.begin(), ix_.by_.end(), v, below);
        for (hi = lo; hi != ix_.by_.end() && hi->first == v;) ++hi;
    }
    const auto take = [&](std::size_t i_) {
        const Target& tg = ix_.ts_[i_];
        // The index settles only the receiver; the other IDs, and whether the filter is still
        // valid, are read here.
        const auto fm = tg.filter->_Match(ids);
        if (fm.bValid && fm.bButReceiver && fm.bReceiver) out_.push_back(&tg);
    };
    auto any = ix_.any_.begin();
    // Takes the lower position of the two lists each time: 0, 2 naming the receiver and 1, 4
    // taking any give 0, 1, 2, 4. A position is in one list only, so there are no ties.
    while (lo != hi || any != ix_.any_.end()) {
        if (any == ix_.any_.end() || (lo != hi && lo->second < *any))
            take((lo++)->second);
        else
            take(*any++);
    }
}

std::vector<DispatchRegistry::Target> DispatchRegistry::_targets() const {
    HostLock lk(m_);
    std::vector<Target> v;
    v.reserve(ts_.size());
    for (const auto& e : ts_) v.push_back(e.t);
    return v;
}

std::size_t DispatchRegistry::_size() const {
    HostLock lk(m_);
    return ts_.size();
}

void DispatchRegistry::_CleanUp() {
    std::vector<Entry_> gone;
    {
        HostLock lk(m_);
        // Set under the same lock as the swap, so no insertion can slip in after the list is
        // emptied.
        bDone_ = true;
        gone.swap(ts_);
    }
}

}  // namespace trte
