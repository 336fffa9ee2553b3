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

// A child let go while it ran, as a join watches it: its pid, and whether it
// still runs (its host process's watch).
class LetGoChild final : public IXProcessAgent {
public:
    LetGoChild(std::int64_t pid_, std::function<bool()> probe_) : pid(pid_), probe(std::move(probe_)) {}
    bool _isStarted() const override { return true; }
    bool _isTerminated() const override { return !probe(); }
    bool _isLetGoRunning() const override { return probe(); }
    std::optional<std::int64_t> _xprocessPID() const override { return pid; }

private:
    const std::int64_t pid;
    const std::function<bool()> probe;
};

// The children let go that may still run, for the whole process. A child is
// dropped once a look finds it ended: a join's look, or a hand-over's once
// the list has doubled since the last look, so that they are at most twice
// those still running, and 16.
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
        if (k->_isLetGoRunning())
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

void HandLetGo(std::int64_t pid_, std::function<bool()> probe_) {
    auto& r = LetGo();
    bool bLook = false;
    {
        HostLock lk(r.m);
        r.kids.push_back(std::make_shared<LetGoChild>(pid_, std::move(probe_)));
        bLook = r.kids.size() >= r.lookAt;
    }
    if (bLook) (void)StillRunning(LetGoSeen());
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
    std::function<bool()> probe;
    {
        Lock lk(l_);
        if (!letGo_) return std::nullopt;
        probe = letGo_;
    }
    // Outside the lock: the probe takes the host process's.
    if (probe()) return true;
    Lock lk(l_);
    if (letGo_) {
        letGo_ = nullptr;
        if (!pxc_) pxc_ = kDetachedFromFW;
    }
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
        if (bLetGo_) return true;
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

void XProcessAgent::_DetachFromFW(std::chrono::steady_clock::time_point waitUntil_) {
    if (!isValid()) return;
    std::shared_ptr<IXPAgentConn> c;
    {
        Lock lk(l_);
        if (!xpc_) return;
        c = std::move(xpc_);
    }
    const auto st = c->_DetachFromFW(waitUntil_);
    auto probe = c->_TakeLetGoProbe();
    std::optional<std::int64_t> letGoPid;
    {
        Lock lk(l_);
        bRunEnded_ = true;
        // Never started: no child was let go, so no exit code.
        if (!pid_ && !probe && !(st && isPStarted(*st))) return;
        if (st && !tst_ && isPTerminated(*st)) tst_ = st;
        if (tst_ || !probe) {
            if (!pxc_) pxc_ = kDetachedFromFW;
            return;
        }
        // Still running: no exit code yet.
        bLetGo_ = true;
        letGo_ = probe;
        letGoPid = pid_;
    }
    if (letGoPid) HandLetGo(*letGoPid, std::move(probe));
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
    {
        Lock lk(l_);
        if (tst_) return true;
        // A child its run's end found not started, or one whose start was
        // refused: nothing to wait for.
        if (!xpc_) return (bRunEnded_ || bStartRefused_) && !pid_;
        c = xpc_;
    }
    const bool bJoined = c->_JoinProcess(maxWTime_);
    // Another poll may have taken the end and released the connection
    // while this join waited on it.
    Lock lk(l_);
    if (tst_) return true;
    // Still attached: a child never started. Detached or let go meanwhile:
    // its end is not known.
    return bJoined && xpc_ != nullptr;
}

bool XProcessAgent::_Terminate() {
    if (!isValid()) return false;
    std::shared_ptr<IXPAgentConn> c;
    {
        Lock lk(l_);
        if (!xpc_) return false;
        c = std::move(xpc_);
    }
    // The end report of this call is accepted only as an end by command.
    const bool bDone = c->_TerminateProcess();
    // A connection left behind (its child never started) has no other owner
    // that would clean it up: its token and exchange data go with it now.
    if (!bDone && c->isValid()) c->CleanUp();
    // A child still running after the request was let go: answered as one a
    // detach let go, its end unknown.
    if (auto probe = c->_TakeLetGoProbe()) {
        std::optional<std::int64_t> letGoPid;
        {
            Lock lk(l_);
            if (!tst_) {
                bLetGo_ = true;
                letGo_ = probe;
                letGoPid = pid_;
            }
        }
        if (letGoPid) HandLetGo(*letGoPid, std::move(probe));
    }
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
