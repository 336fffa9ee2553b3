#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsdefinitions.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"
#include "trte/rfw/fwssys/fwmp/xprocconn.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

IXPAgentConn::~IXPAgentConn() = default;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The child-process connection behind the agent's view of it.
class XProcConnAdapter final : public IXPAgentConn {
public:
    explicit XProcConnAdapter(std::shared_ptr<XProcConn> conn_) : c_(std::move(conn_)) {}

    bool isValid() const override { return c_ && c_->isValid(); }
    std::optional<std::string> _processName() const override { return c_->_processName(); }
    std::optional<std::string> _processAliasName() const override { return c_->_processAliasName(); }
    std::optional<std::int64_t> _xprocessUID() const override { return c_->_xprocessUID(); }
    std::optional<XProcStarted> _StartProcess(Value args_, Value kwargs_) override {
        XProcStarted s;
        if (!c_->_StartProcess(std::move(args_), std::move(kwargs_), &s)) return std::nullopt;
        return s;
    }
    bool _JoinProcess(const TimeSpanValue& timeout_) override { return c_->_JoinProcess(timeout_); }
    bool _TerminateProcess() override { return c_->_TerminateProcess(); }
    std::optional<EPState> _GetPState() override { return c_->_GetPState(); }
    std::optional<EPState> _DetachFromFW(std::chrono::steady_clock::time_point waitUntil_) override {
        return c_->_DetachFromFW(waitUntil_);
    }
    std::optional<bool> _AwaitEnd(std::int64_t ms_, int wakeFd_) override { return c_->_AwaitEnd(ms_, wakeFd_); }
    std::function<bool()> _TakeLetGoProbe() override {
        auto hp = c_->_TakeLetGo();
        if (!hp) return {};
        return [hp = std::move(hp)] { return hp->_isLetGoRunning(); };
    }
    void CleanUp() override {
        if (c_) c_->CleanUp();
    }

private:
    std::shared_ptr<XProcConn> c_;
};

SharedSlot<const XProcessAgent::XcpViewMaker>& ViewMaker() {
    // never destroyed: tasks may outlast static clean-up
    static auto& s = *new SharedSlot<const XProcessAgent::XcpViewMaker>();
    return s;
}

XProcessAgent::XcpView MakeView(const std::shared_ptr<PxsException>& xcp_) {
    if (const auto mk = ViewMaker().Get()) return (*mk)(xcp_);
    return xcp_;
}

constexpr std::int64_t kDetachedFromFW = fwenum::ToInt(EPxsTXErrorID::eDetachedFromFW);

std::atomic<XProcessAgent::HandOverHook>& HandOverFn() {
    static std::atomic<XProcessAgent::HandOverHook> h{nullptr};
    return h;
}

}  // namespace

// A child handed to a terminate or a detach while it ran, as its agent and
// the joins read it; every move of its state is made here:
//   eHandedOver -> eLetGo       the call let it go still running (its probe
//                               watches it from then on)
//   eHandedOver -> eSettled     the call read its end, or found none to let go
//   eLetGo      -> eLetGoEnded  the probe found it ended (its end not read)
// It runs while handed over (the call decides) and while let go until the
// probe finds it ended, so a reader finds it running, let go or ended, and
// never none of them.
class LetGoChild final : public IXProcessAgent {
public:
    enum class EState : std::int8_t { eHandedOver, eLetGo, eLetGoEnded, eSettled };

    explicit LetGoChild(std::optional<std::int64_t> pid_) : pid(pid_) {}

    // From the call that handed the child over: let go with probe_, or
    // settled without one.
    void Settle(std::function<bool()> probe_) {
        {
            HostLock lk(m);
            if (st != EState::eHandedOver) return;
            st = probe_ ? EState::eLetGo : EState::eSettled;
            probe = std::move(probe_);
        }
        moved.Notify();
    }
    // Whether the child runs as far as the record knows; a let-go child
    // found ended moves on.
    [[nodiscard]] bool Running() const {
        std::function<bool()> pr;
        {
            HostLock lk(m);
            if (st == EState::eHandedOver) return true;
            if (st != EState::eLetGo) return false;
            pr = probe;
        }
        // Outside the lock: the probe takes the host process's.
        if (pr()) return true;
        {
            HostLock lk(m);
            if (st == EState::eLetGo) {
                st = EState::eLetGoEnded;
                probe = nullptr;
            }
        }
        moved.Notify();
        return false;
    }
    [[nodiscard]] EState State() const {
        HostLock lk(m);
        return st;
    }
    // Until the call that holds the child has settled or let it go, or the
    // deadline (none: no bound of its own, the call waits 300 ms at most).
    bool AwaitDecided(std::optional<std::chrono::steady_clock::time_point> deadline_) const {
        const auto decided = [this] { return State() != EState::eHandedOver; };
        return moved.AwaitUntil(deadline_.value_or(std::chrono::steady_clock::time_point::max()), decided);
    }

    bool _isStarted() const override { return true; }
    bool _isTerminated() const override { return !Running(); }
    bool _isLetGoRunning() const override { return Running(); }
    std::optional<std::int64_t> _xprocessPID() const override { return pid; }

private:
    const std::optional<std::int64_t> pid;
    mutable HostMutex m;  // leaf: the probe is called outside it
    mutable EState st TRTE_GUARDED_BY(m) = EState::eHandedOver;
    mutable std::function<bool()> probe TRTE_GUARDED_BY(m);
    mutable ChangeEvent moved;  // moves on with each change of st
};

namespace {

// The children handed over that may still run, for the whole process. A
// child is dropped once a look finds it ended: a join's look, or a
// hand-over's once the list has doubled since the last look, so that they
// are at most twice those still running, and 16.
struct LetGoChildren {
    HostMutex m;  // leaf: no child is looked at under it
    std::vector<std::shared_ptr<LetGoChild>> kids TRTE_GUARDED_BY(m);
    std::size_t lookAt TRTE_GUARDED_BY(m) = 16;
};

LetGoChildren& LetGo() {
    static auto& r = *new LetGoChildren();  // never destroyed: tasks may outlast static clean-up
    return r;
}

// The children of seen_ that still run; those ended leave the list.
std::vector<std::shared_ptr<LetGoChild>> StillRunning(const std::vector<std::shared_ptr<LetGoChild>>& seen_) {
    std::vector<std::shared_ptr<LetGoChild>> res;
    std::vector<const LetGoChild*> ended;
    for (const auto& k : seen_) {
        if (k->Running())
            res.push_back(k);
        else
            ended.push_back(k.get());
    }
    auto& r = LetGo();
    HostLock lk(r.m);
    std::erase_if(r.kids, [&ended](const auto& k_) {
        return std::find(ended.begin(), ended.end(), k_.get()) != ended.end();
    });
    r.lookAt = std::max<std::size_t>(16, 2 * r.kids.size());
    return res;
}

std::vector<std::shared_ptr<LetGoChild>> LetGoSeen() {
    auto& r = LetGo();
    HostLock lk(r.m);
    return r.kids;
}

// Lists rec_; whether the list should be looked at now (outside any lock).
[[nodiscard]] bool ListLetGo(std::shared_ptr<LetGoChild> rec_) {
    auto& r = LetGo();
    HostLock lk(r.m);
    r.kids.push_back(std::move(rec_));
    return r.kids.size() >= r.lookAt;
}

}  // namespace

std::vector<std::shared_ptr<IXProcessAgent>> XProcessAgent::_LetGoRunning(const std::vector<std::int64_t>& pids_) {
    std::vector<std::shared_ptr<IXProcessAgent>> res;
    for (auto& k : StillRunning(LetGoSeen())) {
        const auto pid = k->_xprocessPID();
        if (pid && std::find(pids_.begin(), pids_.end(), *pid) != pids_.end()) res.push_back(std::move(k));
    }
    return res;
}

void XProcessAgent::_SetHandOverHookForTests(HandOverHook fn_) { HandOverFn().store(fn_, std::memory_order_release); }

XProcessAgent::XProcessAgent(Key) {}

XProcessAgent::~XProcessAgent() = default;

void XProcessAgent::_SetXcpViewMaker(XcpViewMaker maker_) {
    (void)ViewMaker().Set(maker_ ? std::make_shared<const XcpViewMaker>(std::move(maker_)) : nullptr);
}

std::shared_ptr<XProcessAgent> XProcessAgent::Create(const XProcTarget& target_, std::optional<std::string> aliasn_,
                                                     std::optional<std::string> pname_,
                                                     std::optional<std::int64_t> maxSDSize_) {
    ConnSource src;
    src.isAvailable = [] { return XProcConn::_IsAvailable(); };
    src.create = [&](const std::shared_ptr<IXProcessAgent>& a_) -> std::shared_ptr<IXPAgentConn> {
        auto c = XProcConn::Create(a_, target_, std::move(aliasn_), std::move(pname_), maxSDSize_);
        if (!c) return nullptr;
        return std::make_shared<XProcConnAdapter>(std::move(c));
    };
    return _CreateWith(src);
}

std::shared_ptr<XProcessAgent> XProcessAgent::_CreateWith(const ConnSource& src_) {
    auto a = std::make_shared<XProcessAgent>(Key{});
    if (fwsubsysshare::WarnOnDisabledSubsysMP(false, EFwTxtID::eMisc_Shared_Disabled_Subsys_MP)) return a;
    if (!fwsubsysshare::IsRteCfgFrozen()) {
        vlogapi::LogUrgentWarning(Txt(EFwTxtID::eLogMsg_XProcessAgent_001), true);
        return a;
    }
    if (!src_.isAvailable || !src_.isAvailable() || !src_.create) return a;
    auto c = src_.create(a);
    if (!c || !c->isValid()) {
        if (c) c->CleanUp();
        a->CleanUp();
        return a;
    }
    auto pn = c->_processName();
    auto pan = c->_processAliasName();
    auto uid = c->_xprocessUID();
    std::weak_ptr<LcMonitorImpl> mon = LcMonitorImpl::_GetInstance();
    {
        Lock lk(a->l_);
        a->lcm_ = std::move(mon);
        a->pn_ = std::move(pn);
        a->pan_ = std::move(pan);
        a->uid_ = uid;
        a->xpc_ = std::move(c);
    }
    a->bValid_.store(true, std::memory_order_release);
    return a;
}

// ---------------------------------------------------------------------------
// Queries

std::optional<EPState> XProcessAgent::UpdateTermState_(bool& bKnown_, bool& bHeld_) const {
    std::shared_ptr<IXPAgentConn> c;
    {
        Lock lk(l_);
        bKnown_ = tst_.has_value();
        if (bKnown_) return tst_;
        c = xpc_;
    }
    bHeld_ = c != nullptr;
    if (!c) return std::nullopt;
    // The connection may report the end from inside this poll.
    const auto st = c->_GetPState();
    Lock lk(l_);
    if (tst_) {
        // The end was reported meanwhile, with its results.
        bKnown_ = true;
        return tst_;
    }
    if (st && isPTerminated(*st)) tst_ = st;
    return st;
}

bool XProcessAgent::_isAttachedToFW() const {
    if (!isValid()) return false;
    Lock lk(l_);
    return xpc_ != nullptr;
}

std::optional<bool> XProcessAgent::LetGoRunning_() const {
    std::shared_ptr<LetGoChild> rec;
    {
        Lock lk(l_);
        if (!letGo_) return std::nullopt;
        rec = letGo_;
    }
    // Outside the lock: the record's probe takes the host process's.
    if (rec->Running()) return true;
    Lock lk(l_);
    // Let go and ended since: its end was not read.
    if (letGo_ == rec && rec->State() == LetGoChild::EState::eLetGoEnded && !pxc_) pxc_ = kDetachedFromFW;
    return false;
}

bool XProcessAgent::_isStarted() const {
    if (!isValid()) return false;
    bool bKnown = false;
    bool bHeld = false;
    const auto st = UpdateTermState_(bKnown, bHeld);
    if (bKnown) return true;
    if (!st && !bHeld) {
        Lock lk(l_);
        if (letGo_) return true;
    }
    return st && isPStarted(*st);
}

bool XProcessAgent::IsOfEndedRun_(const std::weak_ptr<LcMonitorImpl>& mon_) {
    // Made with no life cycle up (no monitor then): bound to none.
    const std::weak_ptr<LcMonitorImpl> none;
    if (!mon_.owner_before(none) && !none.owner_before(mon_)) return false;
    const auto own = mon_.lock();
    return !own || !own->isValid() || own != LcMonitorImpl::_GetInstance();
}

bool XProcessAgent::NeverRanInEndedRun_() const {
    Lock lk(l_);
    return bRunEnded_ && !pid_;
}

bool XProcessAgent::_isTerminated() const {
    if (!isValid()) return false;
    bool bKnown = false;
    bool bHeld = false;
    const auto st = UpdateTermState_(bKnown, bHeld);
    if (bKnown) return true;
    if (!st && !bHeld) {
        if (const auto r = LetGoRunning_()) return !*r;
        // No child ran: nothing ended.
        if (NeverRanInEndedRun_()) return false;
    }
    // A held connection without an answer does not know now: not ended.
    if (!st) return !bHeld;
    return isPTerminated(*st);
}

bool XProcessAgent::_isLetGoRunning() const {
    if (!isValid()) return false;
    return LetGoRunning_().value_or(false);
}

bool XProcessAgent::_isRunning() const {
    if (!isValid()) return false;
    bool bKnown = false;
    bool bHeld = false;
    const auto st = UpdateTermState_(bKnown, bHeld);
    if (bKnown) return false;
    if (!st && !bHeld) {
        if (const auto r = LetGoRunning_()) return *r;
    }
    return st && isPRunning(*st);
}

template <class Pred>
bool XProcessAgent::EndPredicate_(Pred pred_) const {
    if (!isValid()) return false;
    bool bKnown = false;
    bool bHeld = false;
    const auto st = UpdateTermState_(bKnown, bHeld);
    return st && pred_(*st);
}

bool XProcessAgent::_isDone() const { return EndPredicate_([](EPState s_) { return isPDone(s_); }); }
bool XProcessAgent::_isFailed() const { return EndPredicate_([](EPState s_) { return isPFailed(s_); }); }
bool XProcessAgent::_isTerminatedByCmd() const {
    return EndPredicate_([](EPState s_) { return isPTerminatedByCmd(s_); });
}

std::optional<bool> XProcessAgent::_AwaitEnd(std::int64_t ms_, int wakeFd_) const {
    if (!isValid()) return std::nullopt;
    std::shared_ptr<IXPAgentConn> c;
    {
        Lock lk(l_);
        c = xpc_;
    }
    // Outside the lock: the wait takes the connection's.
    return c ? c->_AwaitEnd(ms_, wakeFd_) : std::nullopt;
}

std::optional<std::int64_t> XProcessAgent::_xprocessPID() const {
    Lock lk(l_);
    return pid_;
}

std::optional<std::string> XProcessAgent::_xprocessName() const {
    Lock lk(l_);
    return pn_;
}

std::optional<std::string> XProcessAgent::_xprocessAliasName() const {
    Lock lk(l_);
    return pan_;
}

std::string XProcessAgent::_nameWithAlias() const {
    Lock lk(l_);
    return TaskTools::NameWithAlias(pn_.value_or(pan_.value_or(std::string(CommonDefines::_STR_NONE))), pan_);
}

std::optional<std::int64_t> XProcessAgent::_xprocessExitCode() const {
    if (!isValid()) return std::nullopt;
    (void)LetGoRunning_();
    Lock lk(l_);
    return pxc_;
}

std::optional<std::string> XProcessAgent::_xprocessExitCodeAsStr() const {
    if (!isValid()) return std::nullopt;
    (void)LetGoRunning_();
    Lock lk(l_);
    return PxsTXErrorIDConv::_FromInt2Str(pxc_);
}

std::optional<Value> XProcessAgent::_xprocessSuppliedData() const {
    if (!isValid()) return std::nullopt;
    Lock lk(l_);
    return psd_;
}

XProcessAgent::XcpView XProcessAgent::_xprocessException() const {
    if (!isValid()) return nullptr;
    Lock lk(l_);
    return pxcp_;
}

// ---------------------------------------------------------------------------
// End report and detach

void XProcessAgent::_OnPTerminated(EPState tst_arg_, std::optional<std::int64_t> xc_, const XProcExitData& sd_) {
    // The view is made before the lock is taken: the maker is foreign code.
    const auto* xcp = std::get_if<std::shared_ptr<PxsException>>(&sd_);
    XcpView view;
    if (xcp != nullptr && *xcp) view = MakeView(*xcp);
    std::shared_ptr<IXPAgentConn> dropped;
    {
        Lock lk(l_);
        if (!xpc_ && !isPTerminatedByCmd(tst_arg_)) return;
        pxc_ = xc_;
        tst_ = tst_arg_;
        dropped = std::move(xpc_);
        if (xcp != nullptr) {
            if (*xcp) pxcp_ = std::move(view);
        } else {
            psd_ = std::get<Value>(sd_);
        }
    }
}

std::shared_ptr<IXPAgentConn> XProcessAgent::HandOver_(std::shared_ptr<LetGoChild>& rec_) {
    std::shared_ptr<IXPAgentConn> c;
    bool bLook = false;
    {
        Lock lk(l_);
        if (!xpc_) return nullptr;
        c = std::move(xpc_);
        if (pid_) {
            // Listed under the agent's lock: no reader finds the child
            // neither attached nor handed over.
            rec_ = std::make_shared<LetGoChild>(pid_);
            letGo_ = rec_;
            bLook = ListLetGo(rec_);
        }
    }
    if (bLook) (void)StillRunning(LetGoSeen());
    return c;
}

void XProcessAgent::Settle_(const std::shared_ptr<LetGoChild>& rec_, std::function<bool()> probe_) {
    if (!tst_ && probe_) {
        // Let go still running: answered by the record until it has ended.
        if (rec_) {
            rec_->Settle(std::move(probe_));
            return;
        }
        // Started meanwhile, its pid not yet known at the hand-over.
        auto rec = std::make_shared<LetGoChild>(pid_);
        rec->Settle(std::move(probe_));
        letGo_ = rec;
        if (pid_) (void)ListLetGo(std::move(rec));
        return;
    }
    if (rec_) rec_->Settle({});
    if (letGo_ == rec_) letGo_.reset();
}

void XProcessAgent::_DetachFromFW(std::chrono::steady_clock::time_point waitUntil_) {
    if (!isValid()) return;
    std::shared_ptr<LetGoChild> rec;
    const auto c = HandOver_(rec);
    if (!c) return;
    const auto st = c->_DetachFromFW(waitUntil_);
    auto probe = c->_TakeLetGoProbe();
    Lock lk(l_);
    bRunEnded_ = true;
    // Never started: no child was let go, so no exit code.
    const bool bRan = pid_ || probe || (st && isPStarted(*st));
    if (st && !tst_ && isPTerminated(*st)) tst_ = st;
    if (bRan && (tst_ || !probe) && !pxc_) pxc_ = kDetachedFromFW;
    Settle_(rec, bRan ? std::move(probe) : nullptr);
}

// ---------------------------------------------------------------------------
// Commands

bool XProcessAgent::_Start(Value args_, Value kwargs_) {
    if (!isValid()) return false;
    std::shared_ptr<IXPAgentConn> c;
    bool bRunEnded = false;
    std::weak_ptr<LcMonitorImpl> lcm;
    std::string name;
    {
        Lock lk(l_);
        bRunEnded = bRunEnded_;
        lcm = lcm_;
        name = _nameWithAlias();
        c = xpc_;
    }
    if (bRunEnded || IsOfEndedRun_(lcm)) {
        // The application's warning: shown at the default log levels.
        logapi::XLogWarning(FmtTxt(EFwTxtID::eLogMsg_XProcessAgent_002, name), true);
        return false;
    }
    if (!c) return false;
    auto started = c->_StartProcess(std::move(args_), std::move(kwargs_));
    const bool bStarted = started.has_value();
    if (!bStarted && !c->isValid()) {
        // Refused for good: the connection gave back what it took, and the
        // agent lets it go, so the process manager drops its entry.
        std::shared_ptr<IXPAgentConn> gone;
        Lock lk(l_);
        if (xpc_ == c) {
            gone = std::move(xpc_);
            bStartRefused_ = true;
        }
    }
    if (bStarted) {
        // As the start read them: the child may have ended and its
        // connection been cleaned up since, which then answers none.
        Lock lk(l_);
        if (started->name) pn_ = std::move(started->name);
        pid_ = started->pid;
        uid_ = started->uid;
    }
    return bStarted;
}

bool XProcessAgent::_Join(const TimeSpanValue& maxWTime_) {
    if (!isValid()) return false;
    std::shared_ptr<IXPAgentConn> c;
    std::shared_ptr<LetGoChild> rec;
    {
        Lock lk(l_);
        if (tst_) return true;
        rec = letGo_;
        // A child its run's end found not started, or one whose start was
        // refused: nothing to wait for.
        if (!rec && !xpc_) return (bRunEnded_ || bStartRefused_) && !pid_;
        c = xpc_;
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (!rec) {
        const bool bJoined = c->_JoinProcess(maxWTime_);
        // Another poll may have taken the end and released the connection
        // while this join waited on it.
        Lock lk(l_);
        if (tst_) return true;
        rec = letGo_;
        // Still attached: a child never started. Detached meanwhile with
        // nothing handed over: its end is not known.
        if (!rec) return bJoined && xpc_ != nullptr;
    }
    return JoinHandedOver_(rec, maxWTime_, t0);
}

bool XProcessAgent::JoinHandedOver_(const std::shared_ptr<LetGoChild>& rec_, const TimeSpanValue& maxWTime_,
                                    std::chrono::steady_clock::time_point t0_) {
    // Let go already: its end is not known, whatever the limit.
    if (rec_->State() != LetGoChild::EState::eHandedOver) {
        Lock lk(l_);
        return tst_.has_value();
    }
    std::optional<std::chrono::steady_clock::time_point> until;
    std::int64_t span = 0;
    if (!maxWTime_.isNone()) {
        const auto to = Timeout::TimespanToTimeout(maxWTime_);
        if (!to) return false;
        span = to->toMSec();
        if (span > 0) until = t0_ + std::chrono::milliseconds(span);
    }
    // A limit the connection's join ran out of was reported there.
    const bool bRanOut = until && std::chrono::steady_clock::now() >= *until;
    if (!rec_->AwaitDecided(until)) {
        if (bRanOut) return false;
        // Reported as the connection's join reports its time-out.
        std::string label;
        {
            Lock lk(l_);
            label = _nameWithAlias();
            if (pid_) label += fmt::format(":{}", *pid_);
        }
        vlogapi::LogOEC(false, EFwErrorCode::VUE_00018, FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_027, label, span));
        return false;
    }
    // Decided: an end the call read, or a child let go, whose end is not known.
    Lock lk(l_);
    return tst_.has_value();
}

bool XProcessAgent::_Terminate() {
    if (!isValid()) return false;
    std::shared_ptr<LetGoChild> rec;
    const auto c = HandOver_(rec);
    if (!c) return false;
    if (rec) {
        if (const auto h = HandOverFn().load(std::memory_order_acquire)) h();
    }
    // The end report of this call is accepted only as an end by command.
    const bool bDone = c->_TerminateProcess();
    // A connection left behind (its child never started) has no other owner
    // that would clean it up: its token and exchange data go with it now.
    if (!bDone && c->isValid()) c->CleanUp();
    // A child still running after the request was let go: answered as one a
    // detach let go, its end unknown.
    auto probe = c->_TakeLetGoProbe();
    Lock lk(l_);
    Settle_(rec, std::move(probe));
    return bDone;
}

void XProcessAgent::_CleanUp() {
    if (!isValid()) return;
    std::shared_ptr<IXPAgentConn> c;
    bool bStarted = false;
    {
        Lock lk(l_);
        c = std::move(xpc_);
        bStarted = pid_.has_value();
    }
    // A started child stays with the process manager, which holds its
    // connection; one never started is cleaned up here.
    if (c && !bStarted && c->isValid()) c->CleanUp();
}

std::optional<std::string> XProcessAgent::_ToString() const {
    const std::string dash(CommonDefines::_CHAR_SIGN_DASH);
    if (!isValid()) return FmtTxt(EFwTxtID::eXProcessAgent_ToString_001, dash, dash, dash, dash, dash, dash);
    (void)LetGoRunning_();
    Lock lk(l_);
    const std::string pn = pn_.value_or(dash);
    const std::string pan = pan_.value_or(dash);
    const std::string xc = pxc_ ? *_xprocessExitCodeAsStr() : dash;
    const std::string pid = pid_ ? fmt::format("{}", *pid_) : dash;
    std::string uid = uid_ ? fmt::format("{}", *uid_) : dash;
    if (uid_ && *uid_ == 0) uid = std::string(CommonDefines::_STR_NONE);
    const std::string end =
        tst_ ? FmtTxt(EFwTxtID::eXProcessAgent_ToString_002, isPDone(*tst_) ? "True" : "False", compactName(*tst_))
             : dash;
    return FmtTxt(EFwTxtID::eXProcessAgent_ToString_001, uid, pan, pn, pid, xc, end);
}

}  // namespace trte
