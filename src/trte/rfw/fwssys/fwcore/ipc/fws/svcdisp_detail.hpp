#pragma once

// Private to the dispatcher's sources (svcdisp*.cpp): the dispatcher's fields
// and the helpers that the routing and the back-log cycle share.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavrinrte/api/apiif.hpp"
#include "trte/rfw/fwssys/fwcore/base/blockpool.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmessageimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace svcdisp_detail {

using PayloadPtr = std::shared_ptr<tavrinrte::api::IPayload>;

inline std::string HdrText(const std::shared_ptr<IFwMesg>& m_) {
    auto h = m_ ? m_->header() : nullptr;
    return h ? h->ToString() : std::string("None");
}

inline std::string UidText(const std::shared_ptr<IFwMesg>& m_) {
    const auto u = m_ ? m_->uniqueID() : std::nullopt;
    return u ? std::to_string(*u) : std::string("None");
}

// Reports made under a lock, logged once the lock is released (declare it
// before the lock's scope): user errors with their codes (errs, logged
// first), warnings, and the user errors that name accepted messages the
// dispatcher gives up. On the dispatcher's own thread (by set), a user error
// its task may not take (it ceases, also when it begins to during the
// request) is written as a warning as well, so that none is lost.
struct LaterWarnings {
    SvcDispatcher* by = nullptr;
    SvcDispatcher::CodedLines errs;
    std::vector<std::string> w;
    std::vector<std::string> lost;
    // Most requests have nothing to log: only the test is made in place.
    ~LaterWarnings() {
        if (!errs.empty() || !w.empty() || !lost.empty()) Log_();
    }

private:
    void Log_() const;
};

// The receivers that sends find stopping: the agent does not operate, or it
// refuses a push as its task stops (a cause of its own). Each is named at
// once, and again at most once a kRepeatAfter, in a line that counts the
// messages that found it so since the one before, its own message
// included: a count held back is said by the next message that finds it so
// once its second is over, else by the dispatcher's cycle, and at the latest
// at the dispatcher's run end (SayAll). A receiver is known by its task UID
// and the life cycle it is found in. At most kMostKept are kept; past them
// the messages are counted in one fold line, said as a receiver's is. Those
// said a second ago or more with nothing held back are forgotten by the
// cycle (as if never named). Guarded by the data mutex; each line goes to
// out_ with its code, logged once the mutex is given back.
class StopLines {
public:
    enum class Kind : std::uint8_t { eNotOperating, eRefused };
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::seconds kRepeatAfter{1};
    static constexpr std::size_t kMostKept = 4096;

    // The steady clock, or the tests' (SvcDispatcher::_SetClockForTests).
    static TimePoint Now();
    // Message msg_ found receiver tid_ so (kind k_) at now_.
    void Found(Kind k_, std::int64_t tid_, const std::shared_ptr<IFwMesg>& msg_, TimePoint now_,
               SvcDispatcher::CodedLines& out_);
    // The counts held back a kRepeatAfter or longer are said; the receivers
    // said that long ago with none held back are forgotten.
    void SayDue(TimePoint now_, SvcDispatcher::CodedLines& out_);
    // Every count held back is said, and every receiver forgotten.
    void SayAll(SvcDispatcher::CodedLines& out_);
    [[nodiscard]] bool empty() const { return rcvs_.empty() && fold_.n == 0; }

private:
    struct Key {
        std::int64_t tid = 0;
        std::uint64_t lc = 0;
        Kind k = Kind::eNotOperating;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k_) const noexcept {
            return std::hash<std::int64_t>{}(k_.tid) ^ (std::hash<std::uint64_t>{}(k_.lc) << 1) ^
                   static_cast<std::size_t>(k_.k);
        }
    };
    // A receiver's line, or the fold line: when said last, what was counted
    // since and the last of it.
    struct Said {
        bool bSaid = false;
        TimePoint at{};
        std::int64_t n = 0;
        std::optional<std::int64_t> lastUid;
        bool Due(TimePoint now_) const { return !bSaid || now_ - at >= kRepeatAfter; }
    };
    static void SayHeld_(const Key& k_, Said& s_, TimePoint now_, SvcDispatcher::CodedLines& out_);
    void SayFold_(TimePoint now_, SvcDispatcher::CodedLines& out_);

    std::unordered_map<Key, Said, KeyHash> rcvs_;
    Said fold_;
};

// The back-log items given as dropped, their unique IDs named.
void ReportDropped(std::vector<std::shared_ptr<SvcDispatcher::DispBackLogItem>>& items_,
                   std::vector<std::string>& out_);

// Takes every item out of the back-log, whatever the shut-down gate says.
std::vector<std::shared_ptr<SvcDispatcher::DispBackLogItem>> TakeBackLog(FwFifo& iq_);

inline std::string JoinTIDs(const std::vector<std::int64_t>& ids_) {
    const std::string sep = Txt(EFwTxtID::eMisc_Shared_FmtStr_027);
    std::string res;
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (i) res += sep;
        res += std::to_string(ids_[i]);
    }
    return res;
}

// A target's agent (into agent_) and what its push is decided on, read in one
// look; no task ID while the agent is gone or the filter is no longer valid.
inline IDispAgent::TargetFacts FactsOf(const SvcDispatcher::Target& t_, std::shared_ptr<IDispAgent>& agent_) {
    agent_ = t_.agent.lock();
    if (!agent_ || !t_.filter || !t_.filter->isValid()) return {};
    return agent_->_targetFacts();
}

inline std::vector<std::int64_t> TIDsOf(const SvcDispatcher::TargetList& l_) {
    std::vector<std::int64_t> res;
    for (const auto& t : l_) {
        if (auto a = t.agent.lock()) {
            if (auto tid = a->_agentTaskID()) res.push_back(*tid);
        }
    }
    return res;
}

// The task ID a report names a target by: its agent's, or, once the agent or
// its task is gone, the one its filter's insertion found.
inline std::optional<std::int64_t> NamedTIDOf(const SvcDispatcher::Target& t_) {
    const auto a = t_.agent.lock();
    const auto tid = a ? a->_agentTaskID() : std::nullopt;
    return tid ? tid : t_.who ? t_.who->uid : std::nullopt;
}

inline std::vector<std::int64_t> NamedTIDsOf(const SvcDispatcher::TargetList& l_) {
    std::vector<std::int64_t> res;
    for (const auto& t : l_) {
        if (auto tid = NamedTIDOf(t)) res.push_back(*tid);
    }
    return res;
}

inline void AddOnce(std::vector<std::int64_t>& l_, std::int64_t v_) {
    if (std::find(l_.begin(), l_.end(), v_) == l_.end()) l_.push_back(v_);
}

// A receiver's own copy of a message's dump.
inline MsgDump CopyOf(const MsgDump& d_) {
    if (const auto* f = dynamic_cast<const FwMesg*>(d_.get())) return f->_Copy();
    if (const auto* x = dynamic_cast<const XMessageImpl*>(d_.get())) return x->_Copy();
    return nullptr;
}

// A receiver's own copy of a payload that travels unserialised; payload
// types the framework cannot copy are handed on as they are.
inline PayloadPtr OwnCopy(const PayloadPtr& p_) {
    auto mp = std::dynamic_pointer_cast<MsgPayload>(p_);
    if (!mp || !mp->container() || !mp->isValidPayload()) return p_;
    auto c = MakePooled<MsgPayload>(MsgPayload::NewContainer(*mp->container()), false,
                                    !mp->isMarshalingRequired().value_or(true));
    return c->isValidPayload() ? PayloadPtr(c) : p_;
}

}  // namespace svcdisp_detail

// The dispatcher's fields; released together by the clean-up.
struct SvcDispatcher::Fields_ {
    std::shared_ptr<TimeAlert> a;
    std::shared_ptr<Mutex> ma, md;
    std::shared_ptr<DispatchRegistry> tr;  // changed under ma
    // The registry's targets, read again under md after every change of it
    // and before the change is answered, indexed by receiver; a send selects
    // its targets here, from the copy it borrows (a new one replaces it). None
    // before the first.
    std::shared_ptr<const DispatchRegistry::TargetIndex> ts;
    // Sends under way on the thread that holds md (a push may call back into
    // the dispatcher), which borrow ts: a copy replaced meanwhile is kept
    // here until the outermost one ends. Both guarded by md.
    int nRoutes = 0;
    std::vector<std::shared_ptr<const DispatchRegistry::TargetIndex>> retired;
    std::shared_ptr<FwFifo> iq;            // pushed and popped under md
    std::vector<std::int64_t> p;           // pending task IDs; guarded by md
    std::shared_ptr<DeliveryRetryMap> iam;  // used under md
    std::atomic<bool> bGone{false};         // set under both mutexes
    svcdisp_detail::StopLines stops;        // guarded by md

    // Per receiver, the back-log entries that still name it, in the
    // back-log's order (md): it is on the pending list while it has any, and
    // may have kBackLogShare at most. Each receiver is told its count as it
    // changes (see Recount). A receiver's hand-on takes its own entries from
    // the front of its list, the cycle makes the lists again as its items go
    // back.
    struct Waits {
        std::weak_ptr<IDispAgent> a;
        std::deque<std::shared_ptr<DispBackLogItem>> items;
        std::int64_t n() const { return static_cast<std::int64_t>(items.size()); }
    };
    std::unordered_map<std::int64_t, Waits> waiting;
    // Under a Recount the counts are made again as the items go back, and
    // told once it ends (md).
    std::unordered_map<std::int64_t, Waits> recounted;
    bool bRecount = false;

    // Since the current back-log cycle began (guarded by md): the receivers
    // that took a push, and those found without room.
    std::vector<std::int64_t> took, counted;
    // Per receiver, its handled count when last found without room (md).
    std::vector<std::pair<std::int64_t, std::uint64_t>> seen;

    std::int64_t Waiting(std::int64_t tid_) const {
        const auto it = waiting.find(tid_);
        return it == waiting.end() ? 0 : it->second.n();
    }
    // Whether tid_'s share of the back-log has room for one more entry.
    bool HasShare(std::int64_t tid_) const { return Waiting(tid_) < kBackLogShare; }
    static void Tell(const Waits& w_, std::int64_t n_) {
        if (auto a = w_.a.lock()) a->_SetBackLogged(n_);
    }
    // item_ into the back-log, listed for each of its targets; false when full.
    bool Queue(const std::shared_ptr<DispBackLogItem>& item_) {
        if (!iq->PushNowait(item_)) return false;
        const auto l = item_->_dispatchTargets();
        for (const auto& t : l ? *l : TargetList{}) {
            auto ag = t.agent.lock();
            const auto tid = ag ? ag->_agentTaskID() : std::nullopt;
            if (!tid) continue;
            auto& w = waiting[*tid];
            if (w.items.empty()) w.a = ag;
            w.items.push_back(item_);
            if (!bRecount) ag->_SetBackLogged(w.n());
        }
        return true;
    }
    // Every list dropped (the back-log taken out whole), each receiver told.
    void ClearWaiting() {
        for (const auto& [tid, w] : waiting) Tell(w, 0);
        waiting.clear();
    }
    // For its scope (under md) the items taken out of the back-log are listed
    // again as they go back; at its end each receiver is told its new count.
    // A nested one leaves that to the outer one.
    struct Recount {
        Fields_& fs;
        const bool bOuter;
        explicit Recount(Fields_& fs_) : fs(fs_), bOuter(!fs_.bRecount) {
            if (!bOuter) return;
            fs.bRecount = true;
            fs.recounted = std::move(fs.waiting);
            fs.waiting.clear();
        }
        ~Recount() {
            if (!bOuter) return;
            fs.bRecount = false;
            for (const auto& [tid, w] : fs.recounted)
                if (fs.Waiting(tid) == 0) Tell(w, 0);
            for (const auto& [tid, w] : fs.waiting) Tell(w, w.n());
            fs.recounted.clear();
        }
        Recount(const Recount&) = delete;
        Recount& operator=(const Recount&) = delete;
    };

    // ts given up under md: kept while a send borrows it.
    void Retire(std::shared_ptr<const DispatchRegistry::TargetIndex>& old_) {
        if (nRoutes > 0 && old_) retired.push_back(std::move(old_));
    }
    // A send under way for its scope (under md): the copies of ts replaced
    // meanwhile go to out_ as the outermost one ends.
    struct RouteMark {
        Fields_& fs;
        std::vector<std::shared_ptr<const DispatchRegistry::TargetIndex>>& out;
        explicit RouteMark(Fields_& fs_, std::vector<std::shared_ptr<const DispatchRegistry::TargetIndex>>& out_)
            : fs(fs_), out(out_) {
            ++fs.nRoutes;
        }
        ~RouteMark() {
            if (--fs.nRoutes == 0) out.swap(fs.retired);
        }
        RouteMark(const RouteMark&) = delete;
        RouteMark& operator=(const RouteMark&) = delete;
    };
    void NewCycle() {
        took.clear();
        counted.clear();
    }
    void Took(std::int64_t tid_) {
        iam->_RemoveTask(tid_);
        std::erase_if(seen, [tid_](const auto& s_) { return s_.first == tid_; });
        svcdisp_detail::AddOnce(took, tid_);
    }
    // A receiver the back-log cycle finds without room in its queue. It
    // counts towards the stall threshold once per cycle in which it took
    // nothing (no push taken in this cycle, nothing handled since its last
    // count); a receiver that handled some is not stalled.
    void NoRoom(std::int64_t tid_, const IDispAgent& a_) {
        const auto has = [tid_](const std::vector<std::int64_t>& l_) {
            return std::find(l_.begin(), l_.end(), tid_) != l_.end();
        };
        if (has(took) || has(counted)) return;
        counted.push_back(tid_);
        const std::uint64_t n = a_._handledCount();
        auto it = std::find_if(seen.begin(), seen.end(), [tid_](const auto& s_) { return s_.first == tid_; });
        const bool bMoved = it != seen.end() && it->second != n;
        if (it == seen.end())
            seen.emplace_back(tid_, n);
        else
            it->second = n;
        if (bMoved)
            iam->_RemoveTask(tid_);
        else
            (void)iam->_UpdateMap(tid_);
    }
    // Stalled: found without room and having taken nothing in kIRRESP_THRESHOLD
    // cycles in a row. Only a message for several receivers goes on without
    // it (named) when it has no room in the back-log; nothing waiting for it
    // is given up for that.
    bool Stalled(std::int64_t tid_) const { return iam->_IsThresholdReached(tid_); }
};

}  // namespace trte
