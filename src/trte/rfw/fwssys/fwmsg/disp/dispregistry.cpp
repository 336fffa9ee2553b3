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
    return !a_.owner_before(b_) && !b_.owner_before(a_);
}
}  // namespace

bool DispatchRegistry::_InsertDispatchFilter(const std::shared_ptr<DispatchFilter>& filter_,
                                             const std::shared_ptr<IDispAgent>& agent_,
                                             const std::shared_ptr<FwInvocable>& callback_) {
    if (!filter_ || !agent_ || filter_->isCleanedUp()) return false;
    // Filters compare without a lock: the registry's stays a leaf.
    HostLock lk(m_);
    if (bDone_) return false;
    for (const auto& e : ts_) {
        if (SameAgent(e.t.agent, agent_) && *e.t.filter == *filter_) return false;
    }
    ts_.push_back({next_++, {filter_, agent_, callback_}});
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
            return SameAgent(e_.t.agent, agent_) && *e_.t.filter == *filter_;
        });
        if (it == ts_.end()) return false;
        gone = std::move(*it);
        ts_.erase(it);
    }
    return true;  // the removed entry is released here, unlocked
}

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
        auto it = std::stable_partition(ts_.begin(), ts_.end(), [&](const Entry_& e_) {
            return std::find(bad.begin(), bad.end(), e_.id) == bad.end();
        });
        gone.assign(std::make_move_iterator(it), std::make_move_iterator(ts_.end()));
        ts_.erase(it, ts_.end());
    }
    return gone.size();
}

std::optional<std::vector<DispatchRegistry::Target>> DispatchRegistry::_GetAllDispatchTargets(
    const IFwMesgHeader& header_) const {
    // The header's IDs and broadcast kinds once for every filter.
    const auto hv = header_._Snapshot();
    std::vector<Target> res;
    // For a broadcast, each kept target's match: its agent decides outside the lock.
    std::vector<DispatchFilter::Match> bcm;
    const bool bBc = hv && hv->bBc;
    {
        // Filters match without a lock of their own: only matching targets are copied.
        HostLock lk(m_);
        if (bDone_) return std::nullopt;
        if (!hv) return res;
        const DispatchFilter::MsgIDs ids{hv->t, hv->ch, hv->c, hv->l, hv->s, hv->r};
        for (const auto& e : ts_) {
            if (!e.t.filter) continue;
            const auto fm = e.t.filter->_Match(ids);
            if (!fm.bValid || !fm.bButReceiver) continue;
            if (!bBc) {
                if (fm.bReceiver) res.push_back(e.t);
                continue;
            }
            res.push_back(e.t);
            bcm.push_back(fm);
        }
    }
    if (!bBc) return res;
    const bool bSelf = fwsubsysshare::IsSelfExternalMessagingEnabled();
    const auto& sender = hv->s;
    std::size_t n = 0;
    for (std::size_t i = 0; i < res.size(); ++i) {
        const auto& fm = bcm[i];
        const auto a = res[i].agent.lock();
        bool m = fm.bReceiver;
        if (!m && fm.bDefault && a) {
            m = hv->bGlobalBc || (hv->bFwBc && a->_isFwAgent()) || (hv->bXTaskBc && a->_isXTaskAgent());
        }
        if (!m) continue;
        if (!bSelf && a && sender) {
            const auto tid = a->_agentTaskID();
            if (tid && *tid == sender->value()) continue;
        }
        if (n != i) res[n] = std::move(res[i]);
        ++n;
    }
    res.resize(n);
    return res;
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
        bDone_ = true;
        gone.swap(ts_);
    }
}

}  // namespace trte
