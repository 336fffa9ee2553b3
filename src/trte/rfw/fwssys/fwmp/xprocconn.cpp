#include "trte/rfw/fwssys/fwmp/xprocconn.hpp"

#include <cxxabi.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/signaturecheck.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

constexpr std::int64_t V(EPxsTXErrorID e_) { return fwenum::ToInt(e_); }

// How long the clean-up of a connection waits for its running child to end.
constexpr std::int64_t kCloseWaitMS = 300;
// The longest step of a join's wait.
constexpr std::int64_t kJoinStepMS = 100;

// Milliseconds since t0_.
std::int64_t WaitedMS(std::chrono::steady_clock::time_point t0_) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0_).count();
}

std::string Strip(const std::string& s_) {
    const auto b = s_.find_first_not_of(" \t\n\r\f\v");
    if (b == std::string::npos) return std::string();
    return s_.substr(b, s_.find_last_not_of(" \t\n\r\f\v") - b + 1);
}

// ---------------------------------------------------------------------------
// Registry of named targets

struct Registry {
    HostMutex m;
    std::map<std::string, XProcTargetFn> fns TRTE_GUARDED_BY(m);
};
Registry& TheRegistry() {
    static auto& r = *new Registry();  // never destroyed: tasks may outlast static clean-up
    return r;
}

// ---------------------------------------------------------------------------
// Class-level process-manager reference

struct PmiSlot {
    HostMutex m;
    std::shared_ptr<ISvcProcMngr> pmi TRTE_GUARDED_BY(m);
    // Identity of the instance removed by the last de-injection, until the next injection.
    std::optional<std::int64_t> removedID TRTE_GUARDED_BY(m);
};
PmiSlot& Pmi() {
    static auto& s = *new PmiSlot();  // never destroyed: tasks may outlast static clean-up
    return s;
}
std::shared_ptr<ISvcProcMngr> PmiInst() {
    auto& s = Pmi();
    HostLock lk(s.m);
    return s.pmi;
}

}  // namespace

bool XProcTargetRegistry::Register(const std::string& name_, XProcTargetFn fn_) {
    if (name_.empty() || !fn_) return false;
    auto& r = TheRegistry();
    HostLock lk(r.m);
    return r.fns.emplace(name_, std::move(fn_)).second;
}

XProcTarget XProcTarget::Unregistered(const std::string& name_) {
    XProcTarget t;
    t.desc_.text = FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_024, name_);
    return t;
}

std::optional<XProcTarget> XProcTargetRegistry::Find(const std::string& name_) {
    XProcTargetFn fn;
    {
        auto& r = TheRegistry();
        HostLock lk(r.m);
        const auto it = r.fns.find(name_);
        if (it == r.fns.end()) return std::nullopt;
        fn = it->second;
    }
    XProcTarget t(std::move(fn));
    t.name_ = name_;
    return t;
}

void XProcChildEntry(int argc_, char** argv_) {
    auto call = HostProcess::_TakeSpawnedCall(argc_, argv_);
    if (!call) return;
    auto dx = PxsDataExchange::FromValue(call->arg);
    const auto t = XProcTargetRegistry::Find(call->name);
    // Without its target the child ends with the invalid-target status.
    if (!t) vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_029, call->name), true);
    const XProcessTarget tgt(t ? t->fn() : XProcTargetFn{});
    try {
        tgt(dx.get());
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        ::_exit(1);
    }
}

// ---------------------------------------------------------------------------
// Child-side process target

// The functions a forked child runs from its fork to its exit are marked hot,
// so that they sit together in the program's text: a forked child maps each
// code page it runs anew (a fork copies no page tables of code), so code
// spread over the text costs the child one page fault per spot.

[[gnu::hot]] void XProcessTarget::operator()(PxsDataExchange* rteDX_, FwPxsToken* rteTkn_) const {
    HostProcess::_ExitChild(RunToExitStatus_(rteDX_, true, rteTkn_));
}

namespace {

// The master guide when its tracking setting is bXcpTracking_ (no owner is
// made for it), else a new free-standing guide, which own_ then holds.
[[gnu::hot]] const PxsTokenGuide* GuideFor(bool bXcpTracking_, std::shared_ptr<const PxsTokenGuide>& own_) {
    const PxsTokenGuide* g = FwPxsToken::_GetTokenGuide();
    if (g != nullptr && g->_isTrackingProcessXcp() == bXcpTracking_) return g;
    own_ = PxsTokenGuide::Create(!bXcpTracking_, true);
    return own_.get();
}

}  // namespace

std::shared_ptr<const PxsTokenGuide> XProcessTarget::_HelperB(bool bXcpTracking_) {
    std::shared_ptr<const PxsTokenGuide> own;
    const PxsTokenGuide* g = GuideFor(bXcpTracking_, own);
    if (own) return own;
    return std::shared_ptr<const PxsTokenGuide>(g, [](const PxsTokenGuide*) {});
}

[[gnu::hot]] int XProcessTarget::_HelperA(EPxsTXErrorID errID_, FwPxsToken* rteTkn_, const ChildProcExitData* procXD_,
                                          const PxsTokenGuide* tkng_, std::optional<std::int64_t> maxSDSize_) {
    std::int64_t code = V(errID_);
    if (rteTkn_ != nullptr && procXD_ != nullptr && tkng_ != nullptr && maxSDSize_) {
        // A failure record without a recorded code still reports the failed write.
        if (const auto f = rteTkn_->_WriteClose(procXD_, *tkng_, *maxSDSize_))
            code = f->code().value_or(V(EPxsTXErrorID::eWriteRteToken));
    }
    return static_cast<int>(code);
}

int XProcessTarget::_RunToExitStatus(PxsDataExchange* rteDX_) const { return RunToExitStatus_(rteDX_, false, nullptr); }

[[gnu::hot]] int XProcessTarget::RunToExitStatus_(PxsDataExchange* rteDX_, bool bExit_, FwPxsToken* rteTkn_) const {
    if (!isValid()) return _HelperA(EPxsTXErrorID::eInvalidXprocessTarget);
    if (rteDX_ == nullptr || !rteDX_->isValid()) return _HelperA(EPxsTXErrorID::eInvalidDXParam);

    std::unique_ptr<FwPxsToken> opened;
    FwPxsToken* tkn = rteTkn_;
    try {
        rteDX_->AttchToChildProcess();
        if (tkn != nullptr) {
            tkn->_Open();
        } else {
            opened = FwPxsTokenMgr::OpenToken(rteDX_->rteTokenName());
            tkn = opened.get();
        }
    } catch (const PxsTSException& x) {
        const auto id = PxsTXErrorIDConv::_FromInt(x.code().value_or(-1), EPxsTXErrorID::eOpenRteToken);
        return _HelperA(*id);
    }

    const std::optional<std::int64_t> maxSD = rteDX_->childProcessMaxSDSize();
    std::shared_ptr<const PxsTokenGuide> ownGuide;
    const PxsTokenGuide* guide = GuideFor(rteDX_->isXcpTrackingEnabled(), ownGuide);
    ChildProcExitData xd;
    const bool bTrack = guide->_isTrackingProcessXcp();
    const std::int64_t T = guide->_maxXcpPayloadSize();
    const std::int64_t seed = rteDX_->childRteSeed()->seed();
    // Only failure texts name the seed: a successful run formats nothing.
    const auto seedText = [rteDX_] { return rteDX_->childRteSeed()->ToString(); };

    EPxsTXErrorID errID = EPxsTXErrorID::eDontCare;
    std::int64_t xc = 0;
    XProcExitData sd{Value()};
    auto closing = [&] {
        xd.SetErrorID(errID);
        xd.SetExitCode(xc);
        xd.SetExitData(std::move(sd));
        // A process that ends here leaves its memory to its exit: each
        // release would copy a page of the parent's memory first.
        if (!bExit_) rteDX_->_CleanUp();
    };
    try {
        try {
            const auto& args = rteDX_->childProcessStartArgs();
            const auto& kwargs = rteDX_->childProcessStartKwargs();
            if (!args || !kwargs) throw std::invalid_argument("the start arguments of the child are not set");
            sd = t_(*args, *kwargs);
            const auto* px = std::get_if<std::shared_ptr<PxsException>>(&sd);
            if (px != nullptr && *px == nullptr) {
                sd = Value();
                px = nullptr;
            }
            if (px != nullptr && dynamic_cast<const PxsTSException*>(px->get()) != nullptr) {
                const std::string msg = FmtTxt(EFwTxtID::eLogMsg_XProcessTarget_TID_002, seedText(), (*px)->ToString());
                errID = EPxsTXErrorID::eDisallowedSuppliedDataType;
                if (bTrack)
                    sd = std::shared_ptr<PxsException>(std::make_shared<PxsTSException>(msg, V(errID), std::nullopt, T));
                else
                    sd = Value();
            } else {
                errID = EPxsTXErrorID::eSuccess;
            }
        } catch (const XProcExitRequest& x) {
            const std::string msg = FmtTxt(EFwTxtID::eLogMsg_XProcessTarget_TID_001, "XProcExitRequest", seed);
            xc = x.code.value_or(0);
            errID = EPxsTXErrorID::eSysExitXcpByChildProcess;
            if (bTrack) {
                const PxsCause cause{"XProcExitRequest", x.code ? std::to_string(*x.code) : std::string()};
                sd = std::shared_ptr<PxsException>(std::make_shared<PxsTSException>(msg, V(errID), cause, T));
            }
        } catch (const PxsTSException& x) {
            const std::string msg = FmtTxt(EFwTxtID::eLogMsg_XProcessTarget_TID_003, seedText(), x.ToString());
            errID = EPxsTXErrorID::eDisallowedXcpDataType;
            xc = V(errID);
            if (bTrack)
                sd = std::shared_ptr<PxsException>(std::make_shared<PxsTSException>(msg, V(errID), std::nullopt, T));
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            const PxsCause cause = PxsCause::OfCurrent();
            const std::string msg = FmtTxt(EFwTxtID::eLogMsg_XProcessTarget_TID_001, cause.typeName, seed);
            errID = EPxsTXErrorID::eOtherXcpByChildProcess;
            xc = V(errID);
            if (bTrack)
                sd = std::shared_ptr<PxsException>(std::make_shared<PxsTSException>(msg, V(errID), cause, T));
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Leaving a handler: the closing step runs, the token stays unwritten.
        closing();
        throw;
    }
    closing();
    const int status = _HelperA(errID, tkn, &xd, guide, maxSD);
    if (bExit_) HostProcess::_ExitChild(status);
    return status;
}

// ---------------------------------------------------------------------------
// Connection

struct XProcConn::Outputs {
    // eAppWarning: shown at the default log levels.
    enum class EKind : std::int8_t { eInfo, eWarning, eAppWarning, eUrgentWarning, eError };
    struct Log {
        EKind kind;
        std::optional<EFwErrorCode> ec;
        std::string msg;
    };
    std::vector<Log> logs;
    std::shared_ptr<IXProcessAgent> agent;  // receives the end report
    EPState tst = EPState::ePInitialized;
    std::optional<std::int64_t> xc;
    XProcExitData sd{Value()};
    // Released after the mutex is given back.
    std::unique_ptr<FwPxsToken> tok;
    std::shared_ptr<PxsDataExchange> dx;
    std::shared_ptr<HostProcess> hp;
};

XProcConn::~XProcConn() = default;

std::shared_ptr<XProcConn> XProcConn::Create(const std::shared_ptr<IXProcessAgent>& xpa_, const XProcTarget& target_,
                                             std::optional<std::string> aliasn_, std::optional<std::string> pname_,
                                             std::optional<std::int64_t> maxSDSize_) {
    std::shared_ptr<XProcConn> c(new XProcConn());
    c->Init_(xpa_, target_, std::move(aliasn_), std::move(pname_), maxSDSize_);
    return c;
}

void XProcConn::Init_(const std::shared_ptr<IXProcessAgent>& xpa_, const XProcTarget& target_,
                      std::optional<std::string> aliasn_, std::optional<std::string> pname_,
                      std::optional<std::int64_t> maxSDSize_) {
    if (!_IsAvailable()) return;
    if (HostProcess::IsStartMethodChanged()) {
        CleanUp();
        logapi::LogErrorEC(EFwErrorCode::UE_00113, Txt(EFwTxtID::eLogMsg_XProcConn_TID_001));
        return;
    }
    if (!xpa_) {
        CleanUp();
        return;
    }
    if (aliasn_) {
        if (!TaskTools::IsValidAliasName(*aliasn_)) {
            logapi::LogErrorEC(EFwErrorCode::UE_00248, FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_013, *aliasn_));
            CleanUp();
            return;
        }
        aliasn_ = Strip(*aliasn_);
    }
    if (pname_) {
        const std::string s = Strip(*pname_);
        if (s.empty()) {
            logapi::LogErrorEC(EFwErrorCode::UE_00246, FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_004, *pname_));
            CleanUp();
            return;
        }
        pname_ = s;
    }
    if (!CallableSignature::IsSignatureMatchingXProcessTargetCallback(target_.desc()) || !target_.fn()) {
        CleanUp();
        return;
    }
    // The method is fixed here, so the host process starts as it was checked.
    const EProcStartMethod method = HostProcess::GetStartMethod();
    if (method == EProcStartMethod::eSpawn && !target_.registeredName()) {
        // A spawned child finds its target by name only.
        logapi::LogErrorEC(EFwErrorCode::UE_00250, Txt(EFwTxtID::eLogMsg_XProcConn_TID_009));
        CleanUp();
        return;
    }
    const auto [size, sizeMsg] = FwPxsTokenMgr::CheckSuppliedDataSize(maxSDSize_);
    if (sizeMsg) {
        CleanUp();
        logapi::LogErrorEC(EFwErrorCode::UE_00252, *sizeMsg);
        return;
    }
    const auto ids = TaskTools::GetNextProcessID();
    if (!ids) {
        CleanUp();
        return;
    }
    const std::int64_t puid = ids->id;
    const std::int64_t index = ids->index.value_or(0);

    std::unique_ptr<FwPxsToken> tkn;
    try {
        tkn = FwPxsTokenMgr::CreateToken(puid, size);
    } catch (const PxsPSException& x) {
        logapi::LogErrorEC(EFwErrorCode::UE_00251, x.message().value_or(std::string()));
        CleanUp();
        return;
    }
    auto dx = std::make_shared<PxsDataExchange>(PxsSeed::CheckCreateMasterSeed(), tkn->_tokenName(), size,
                                                FwPxsTokenMgr::IsXcpTrackingEnabled());
    if (!dx->isValid()) {
        logapi::LogFatalEC(EFwErrorCode::FE_00047, Txt(EFwTxtID::eLogMsg_XProcConn_TID_003));
        tkn->_CloseUnlink();
        CleanUp();
        return;
    }
    if (!aliasn_) {
        aliasn_ = Txt(EFwTxtID::eMisc_TNPrefix_Process) + std::to_string(index);
    } else if (!aliasn_->empty() && aliasn_->back() == '_') {
        *aliasn_ += std::to_string(index);
    }
    auto tgt = std::make_shared<const XProcessTarget>(target_.fn());
    // The forked child's token object is made here: the child only opens it.
    std::shared_ptr<FwPxsToken> childTkn = FwPxsTokenMgr::_PrepareOpenToken(tkn->_tokenName());
    HostProcess::Entry entry;
    entry.forkEntry = [tgt, dx, childTkn] { (*tgt)(dx.get(), childTkn.get()); };
    entry.spawnName = target_.registeredName();
    entry.spawnArg = [dx] { return dx->ToValue(); };
    auto hp = std::make_shared<HostProcess>(std::move(entry), pname_, method);

    ma_ = Mutex::Create();
    {
        std::lock_guard<Mutex> lk(*ma_);
        a_ = xpa_;
        bAgentSet_ = true;
        u_.store(-puid);
        valid_.store(true);
    }
    if (auto pmi = PmiInst()) {
        (void)pmi->_AddProcess(shared_from_this(), u_.load());
        if (!_PcIsLcDelegateSet()) {
            dx->_CleanUp();
            tkn->_CloseUnlink();
            CleanUp();
            return;
        }
    }
    std::lock_guard<Mutex> lk(*ma_);
    if (!valid_.load()) return;  // cleaned up meanwhile by another thread
    h_ = hp;
    n_ = hp->name();
    t_ = std::move(tkn);
    dx_ = std::move(dx);
    an_ = std::move(aliasn_);
    tgt_ = target_.registeredName();
    st_ = std::make_shared<XProcessStatus>(std::nullopt, hp);
}

std::shared_ptr<IXProcessAgent> XProcConn::_xprocessAgent() const {
    if (!ma_) return nullptr;
    std::lock_guard<Mutex> lk(*ma_);
    return (valid_.load() && bAgentSet_) ? a_.lock() : nullptr;
}

void XProcConn::_ConfirmPUID() {
    if (!valid_.load()) return;
    std::int64_t u = u_.load();
    while (u < 0 && !u_.compare_exchange_weak(u, -u)) {
    }
}

std::optional<std::int64_t> XProcConn::_processPID() const {
    if (!ma_) return std::nullopt;
    std::lock_guard<Mutex> lk(*ma_);
    if (!valid_.load() || !h_) return std::nullopt;
    const auto p = h_->pid();
    return p ? std::optional<std::int64_t>(*p) : std::nullopt;
}

std::optional<std::string> XProcConn::_processName() const {
    if (!ma_) return std::nullopt;
    std::lock_guard<Mutex> lk(*ma_);
    return valid_.load() ? n_ : std::nullopt;
}

std::optional<std::string> XProcConn::_processAliasName() const {
    if (!ma_) return std::nullopt;
    std::lock_guard<Mutex> lk(*ma_);
    return valid_.load() ? an_ : std::nullopt;
}

std::optional<std::int64_t> XProcConn::_xprocessUID() const {
    if (!valid_.load()) return std::nullopt;
    const std::int64_t u = u_.load();
    return u < 0 ? 0 : u;
}

std::optional<std::string> XProcConn::_tokenName() const {
    if (!ma_) return std::nullopt;
    std::lock_guard<Mutex> lk(*ma_);
    return (valid_.load() && t_) ? std::optional<std::string>(t_->_tokenName()) : std::nullopt;
}

std::string XProcConn::Label_() const { return LabelOf_(h_ ? h_->pid() : std::nullopt); }

std::string XProcConn::LabelOf_(std::optional<pid_t> pid_) const { return LabelText_(n_, an_, pid_); }

std::string XProcConn::LabelText_(const std::optional<std::string>& name_, const std::optional<std::string>& alias_,
                                  std::optional<pid_t> pid_) {
    // By the name the agent's processName gives, the alias beside it, and
    // the pid once there is one.
    std::string res = TaskTools::NameWithAlias(name_.value_or(alias_.value_or("None")), alias_);
    if (pid_) res += ":" + std::to_string(*pid_);
    return res;
}

bool XProcConn::_StartProcess(Value args_, Value kwargs_, XProcStarted* started_) {
    if (!valid_.load()) return false;
    {
        std::lock_guard<Mutex> lk(*ma_);
        const auto s = (valid_.load() && st_) ? st_->GetPStateID() : std::nullopt;
        if (!s || isPStarted(*s)) return false;
    }
    auto pmi = PmiInst();
    if (!pmi) return false;
    // Registration happens without the connection's mutex: the process
    // manager may call into the connection under its own locks.
    if (!_PcIsLcDelegateSet()) {
        (void)pmi->_AddProcess(shared_from_this(), u_.load());
        if (!_PcIsLcDelegateSet()) {
            CleanUp();
            return false;
        }
        if (!_PcIsLcDelegateModeNormal().value_or(false)) {
            std::string label;
            {
                std::lock_guard<Mutex> lk(*ma_);
                label = Label_();
            }
            logapi::LogInfo(FmtTxt(EFwTxtID::eLogMsg_SvcProcMngr_TID_003, label));
            return false;
        }
    }
    std::optional<std::string> failure;
    {
        std::lock_guard<Mutex> lk(*ma_);
        if (!valid_.load() || !st_) return false;
        const auto s = st_->GetPStateID();
        if (!s || isPStarted(*s)) return false;
        if (!dx_->_SetPStartArgs(std::move(args_), std::move(kwargs_))) return false;
        // The text database exists before the fork: the child only reads it.
        (void)Txt(EFwTxtID::eLogMsg_XProcConn_TID_002);
        n_ = h_->name();
        // The state is set before the fork, so that the parent writes less while
        // its child runs (each page written then is copied); no one sees it
        // before the mutex is given back.
        (void)st_->SetGetPStateID(EPState::ePRunning);
        try {
            h_->start();
            if (started_ != nullptr) {
                const auto pid = h_->pid();
                const std::int64_t u = u_.load();
                *started_ = XProcStarted{pid ? std::optional<std::int64_t>(*pid) : std::nullopt, n_, u < 0 ? 0 : u};
            }
            return true;
        } catch (abi::__forced_unwind&) {
            (void)st_->SetGetPStateID(EPState::ePInitialized);
            throw;
        } catch (const std::exception& x) {
            // No child: refused with its reason; the state stays initialised.
            (void)st_->SetGetPStateID(EPState::ePInitialized);
            failure = FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_018, Label_()) + " " + x.what();
        }
    }
    logapi::LogErrorEC(EFwErrorCode::UE_00258, *failure);
    // Refused for good: the token, the exchange data and the host process go
    // now, not with the framework.
    CleanUp();
    return false;
}

XProcConn::HostPair XProcConn::FetchExitCode_(HostProcess& hproc_) {
    HostPair r;
    r.alive = hproc_.is_alive();
    if (!r.alive) {
        const auto xc = hproc_.exitcode();
        if (xc) r.exitCode = *xc;
    }
    return r;
}

XProcConn::HostPair XProcConn::CloseHostProc_(bool bWait_) {
    if (!h_) return {};
    auto hp = std::move(h_);
    h_.reset();
    HostPair r = FetchExitCode_(*hp);
    // Up to 300 ms for a running child to end; the wait ends with the child.
    if (bWait_ && r.alive) {
        (void)hp->AwaitEndFor(kCloseWaitMS);
        r = FetchExitCode_(*hp);
    }
    if (!r.alive) {
        try {
            hp->close();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
        }
    }
    // A child still running is let go: the reaper reaps it once it ends,
    // whoever still holds the host process.
    if (r.alive) hp->_LetGo();
    return r;
}

EPxsTXErrorID XProcConn::CheckReady_(bool& bAlive_) {
    bAlive_ = h_->is_alive();
    // One look, also for an ended child: its writes were complete before its
    // end could be seen, so a later look finds no more.
    return t_ ? t_->_IsReadyToLoad() : EPxsTXErrorID::eLowLevelTokenError;
}

PxsTokenContent XProcConn::ReadToken_() {
    if (!t_) return std::monostate{};
    PxsTokenContent v = t_->_ReadUnlink();
    if (const auto* other = std::get_if<Value>(&v)) {
        const std::string msg = FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_002, Label_()) +
                                FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_016, other->type_name());
        v = std::shared_ptr<PxsException>(
            std::make_shared<PxsPSException>(msg, V(EPxsTXErrorID::eUnexpectedTokenPayload)));
    }
    return v;
}

std::optional<EPState> XProcConn::GetPState_(bool bTermByCmd_, Outputs& out_) {
    if (!valid_.load() || !st_) return std::nullopt;
    const auto s = st_->GetPStateID();
    if (!s || !isPStarted(*s) || isPTerminated(*s)) return s;
    if (!n_ && h_) n_ = h_->name();
    bool bAlive = false;
    const EPxsTXErrorID r = h_ ? CheckReady_(bAlive) : EPxsTXErrorID::eDontCare;
    return Evaluate_(r, bAlive, bTermByCmd_, out_);
}

std::optional<EPState> XProcConn::Evaluate_(EPxsTXErrorID errID_, bool bCheckedAlive_, bool bTermByCmd_,
                                            Outputs& out_) {
    using K = Outputs::EKind;
    HostPair hpair = h_ ? FetchExitCode_(*h_) : HostPair{};
    // The child may have written its token and ended after the readiness
    // check found it alive: its writes are complete now, so check again
    // before concluding that it wrote nothing.
    if (!bTermByCmd_ && isDontCare(errID_) && bCheckedAlive_ && !hpair.alive && h_) {
        bool bAlive = false;
        errID_ = CheckReady_(bAlive);
    }
    std::optional<std::int64_t> xc = hpair.exitCode;
    const bool bTerminated = bTermByCmd_ || !hpair.alive;
    // The message is made only for a log: most polls log nothing. Its label
    // names the pid before the host process is closed.
    const std::optional<pid_t> pid = h_ ? h_->pid() : std::nullopt;
    std::string msg;
    const auto Msg = [&]() -> std::string& {
        if (msg.empty()) msg = FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_002, LabelOf_(pid));
        return msg;
    };
    XProcExitData sd{Value()};
    std::optional<EPState> end;

    if (bTermByCmd_) {
        errID_ = EPxsTXErrorID::eDontCare;
        st_->_UnsetHostProcess();
        out_.hp = h_;
        // The end the request asked for is waited for, within the close's
        // bound, so that its exit status is read here.
        hpair = CloseHostProc_(true);
        xc = hpair.exitCode;
        if (hpair.alive) {
            // Still running: let go, as at the stop. Its end stays unknown,
            // so none is reported; the state stays running.
            Msg() += FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_014, kCloseWaitMS);
            out_.logs.push_back({K::eUrgentWarning, std::nullopt, msg});
            letGo_ = out_.hp;
            return st_->GetPStateID();
        }
        Msg() += Txt(EFwTxtID::eLogMsg_XProcConn_TID_015);
        out_.logs.push_back({K::eWarning, std::nullopt, msg});
    }

    if (!isDontCare(errID_)) {
        end = EPState::ePFailed;
        if (isLowLevelTokenError(errID_)) {
            xc = V(errID_);
            Msg() += Txt(EFwTxtID::eLogMsg_XProcConn_TID_017);
            out_.logs.push_back({K::eError, EFwErrorCode::UE_00249, msg});
        } else {
            const PxsTokenContent content = ReadToken_();
            if (dx_) dx_->_CleanUp();
            out_.dx = std::move(dx_);
            out_.tok = std::move(t_);
            if (h_) {
                st_->_UnsetHostProcess();
                out_.hp = h_;
                xc = CloseHostProc_(false).exitCode;
            }
            if (const auto* x = std::get_if<std::shared_ptr<PxsException>>(&content)) {
                if (dynamic_cast<const PxsPSException*>(x->get()) != nullptr) {
                    xc = (*x)->code().value_or(V(EPxsTXErrorID::eUnlinkRteToken));
                    Msg() += FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_008, (*x)->ToString());
                    out_.logs.push_back({K::eError, EFwErrorCode::UE_00115, msg});
                } else {
                    xc = (*x)->code().value_or(V(EPxsTXErrorID::eWriteRteToken));
                    Msg() += FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_020, (*x)->ToString());
                    out_.logs.push_back({K::eError, EFwErrorCode::UE_00254, msg});
                }
            } else if (const auto* d = std::get_if<std::shared_ptr<ChildProcExitData>>(&content)) {
                sd = (*d)->exitData();
                xc = (*d)->exitCode();
                const auto* sx = std::get_if<std::shared_ptr<PxsException>>(&sd);
                if (sx != nullptr && dynamic_cast<const PxsTSException*>(sx->get()) != nullptr) {
                    xc = (*sx)->code().value_or(V(EPxsTXErrorID::eWriteRteToken));
                    Msg() += FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_006, (*sx)->ToString());
                    out_.logs.push_back({K::eError, EFwErrorCode::UE_00255, msg});
                } else if ((*d)->isProcessSucceeded()) {
                    end = EPState::ePDone;
                } else {
                    Msg() += FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_007, (*d)->exitCode(), compactName((*d)->errorID()));
                    out_.logs.push_back({K::eError, EFwErrorCode::UE_00116, msg});
                }
            } else {
                if (!xc) xc = V(EPxsTXErrorID::eWriteRteToken);
                Msg() += Txt(EFwTxtID::eLogMsg_XProcConn_TID_019);
                out_.logs.push_back({K::eError, EFwErrorCode::UE_00253, msg});
            }
        }
    } else if (bTerminated) {
        if (!xc) {
            Msg() += FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_010, "None", V(EPxsTXErrorID::eInvalidExitCodeByHostProc));
            xc = V(EPxsTXErrorID::eInvalidExitCodeByHostProc);
        } else {
            Msg() += FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_011,
                          *xc == -SIGTERM ? PxsTXErrorIDConv::_FromInt2Str(*xc) : std::to_string(*xc));
        }
        if (*xc == 0) {
            end = bTermByCmd_ ? EPState::ePTermByCmd : EPState::ePDone;
            out_.logs.push_back({K::eWarning, std::nullopt, msg});
        } else if (!bTermByCmd_) {
            // A signal from elsewhere, SIGTERM included, is no end the
            // application asked for.
            end = EPState::ePFailed;
            out_.logs.push_back({K::eError, EFwErrorCode::UE_00247, msg});
        } else {
            end = EPState::ePTermByCmd;
            out_.logs.push_back({K::eWarning, std::nullopt, msg});
        }
    } else {
        end = st_->GetPStateID();
    }

    if (!end) return std::nullopt;
    if (end != st_->GetPStateID()) (void)st_->SetGetPStateID(*end);
    if (isPTerminated(*end) && bAgentSet_) {
        if (auto a = a_.lock()) {
            out_.agent = std::move(a);
            out_.tst = *end;
            out_.xc = xc;
            out_.sd = std::move(sd);
        }
    }
    return end;
}

void XProcConn::Emit_(Outputs& out_) {
    using K = Outputs::EKind;
    for (const auto& l : out_.logs) {
        switch (l.kind) {
            case K::eInfo:
                logapi::LogInfo(l.msg);
                break;
            case K::eWarning:
                logapi::LogWarning(l.msg);
                break;
            case K::eAppWarning:
                logapi::XLogWarning(l.msg, true);
                break;
            case K::eUrgentWarning:
                vlogapi::LogUrgentWarning(l.msg, true);
                break;
            case K::eError:
                logapi::LogErrorEC(*l.ec, l.msg);
                break;
        }
    }
    if (out_.agent) out_.agent->_OnPTerminated(out_.tst, out_.xc, out_.sd);
    out_.agent.reset();
}

void XProcConn::CleanUpAfterEnd_() {
    _CleanUp(true);
    CleanUp();
    ma_->CleanUp();
}

std::optional<EPState> XProcConn::_GetPState() {
    // The end report may drop the agent's reference to this connection.
    const auto self = shared_from_this();
    if (!valid_.load()) return std::nullopt;
    if (!_PcIsLcDelegateModeNormal().value_or(false)) return std::nullopt;
    HostRecursiveLock ek(em_);
    Outputs out;
    std::optional<EPState> res;
    {
        std::lock_guard<Mutex> lk(*ma_);
        res = GetPState_(false, out);
    }
    Emit_(out);
    if (res && isPTerminated(*res)) CleanUpAfterEnd_();
    (void)HostProcess::_ReapDropped();
    return res;
}

bool XProcConn::_JoinProcess(const TimeSpanValue& timeout_) {
    if (!valid_.load() || !_PcIsLcDelegateModeNormal().value_or(false)) return false;
    auto agent = _xprocessAgent();
    if (!agent) return false;
    // An end reported meanwhile lets the connection go: that is a join.
    if (!agent->_isAttachedToFW()) return agent->_isTerminated();
    // The label's parts; the text is made only for a report.
    std::optional<std::string> name, alias;
    std::optional<pid_t> pid;
    bool bStarted = false;
    if (ma_) {
        // Whether this connection started its child: the agent, still
        // attached, has no end of its own to tell.
        std::lock_guard<Mutex> lk(*ma_);
        const auto s = (valid_.load() && st_) ? st_->GetPStateID() : std::nullopt;
        bStarted = s && isPStarted(*s);
        name = n_;
        alias = an_;
        if (h_) pid = h_->pid();
    }
    // Counted before each look, so that a release after the look ends the wait.
    std::uint64_t seen = released_.count();
    if (!bStarted || agent->_isTerminated()) return true;
    std::int64_t span = 0;
    if (!timeout_.isNone()) {
        const auto to = Timeout::TimespanToTimeout(timeout_);
        if (!to) return false;
        span = to->toMSec();
    }
    const auto t0 = std::chrono::steady_clock::now();
    bool bEndSeen = false;
    // The look just taken is the first step's look.
    bool bLooked = true;
    // No limit only for a span of 0; the wait then ends with the child, a
    // detach, a clean-up or a keyboard interrupt.
    for (;;) {
        try {
            if (!bLooked) seen = released_.count();
            agent = _xprocessAgent();
            if (!agent) return true;
            if (!bLooked && agent->_isTerminated()) return true;
            bLooked = false;
            if (!agent->_isAttachedToFW()) return agent->_isTerminated();
            if (kbinterrupt::Consume()) {
                const std::string label = LabelText_(name, alias, pid);
                const std::string pfx = FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_002, label);
                const std::string mid = FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_012, label);
                (void)fwsubsysshare::BookKBI(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_083, pfx, mid));
                return false;
            }
            // Each step ends early when the child ends; once it has ended,
            // or its end was taken by another caller, a step ends early when
            // the connection is released (its end reported, a detach, a
            // clean-up).
            std::shared_ptr<HostProcess> hp;
            if (!bEndSeen && ma_) {
                std::lock_guard<Mutex> lk(*ma_);
                hp = h_;
            }
            // A step never runs past the limit: the last one is what is left of it.
            const std::int64_t step = span > 0 ? std::clamp<std::int64_t>(span - WaitedMS(t0), 0, kJoinStepMS)
                                               : kJoinStepMS;
            if (hp) {
                bEndSeen = hp->AwaitEndFor(step);
            } else {
                // Outside normal mode the agent's state is not refreshed, so
                // the host process's end is the end of the join.
                if (bEndSeen && !_PcIsLcDelegateModeNormal().value_or(false)) return true;
                (void)released_.AwaitChange(seen, std::chrono::milliseconds(step));
            }
            if (span > 0 && WaitedMS(t0) >= span) {
                // Reported as a task join's time-out is: a user error by code, with its text.
                vlogapi::LogOEC(false, EFwErrorCode::VUE_00018,
                                FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_027, LabelText_(name, alias, pid), span));
                return false;
            }
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            const PxsCause c = PxsCause::OfCurrent();
            vlogapi::LogUrgentWarning(FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_023, LabelText_(name, alias, pid), c.what),
                                      true);
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00969);
            return false;
        }
    }
}

std::optional<bool> XProcConn::_AwaitEnd(std::int64_t ms_, int wakeFd_) {
    std::shared_ptr<HostProcess> hp;
    if (ma_) {
        std::lock_guard<Mutex> lk(*ma_);
        if (valid_.load()) hp = h_;
    }
    if (!hp || !hp->pid()) return std::nullopt;
    return hp->AwaitEndFor(ms_, wakeFd_);
}

bool XProcConn::_TerminateProcess() {
    // The end report may drop the agent's reference to this connection.
    const auto self = shared_from_this();
    if (!valid_.load()) return false;
    HostRecursiveLock ek(em_);
    Outputs out;
    std::optional<EPState> res;
    bool bLetGo = false;
    {
        std::lock_guard<Mutex> lk(*ma_);
        const auto s = (valid_.load() && st_) ? st_->GetPStateID() : std::nullopt;
        if (!s || !isPStarted(*s)) return false;
        if (isPTerminated(*s)) return true;
        h_->terminate();
        res = GetPState_(true, out);
        bLetGo = letGo_ != nullptr;
    }
    Emit_(out);
    if (res && (isPTerminated(*res) || bLetGo)) CleanUpAfterEnd_();
    (void)HostProcess::_ReapDropped();
    return true;
}

std::optional<EPState> XProcConn::_DetachFromFW(std::optional<std::chrono::steady_clock::time_point> waitUntil_) {
    // The end report may drop the agent's reference to this connection.
    const auto self = shared_from_this();
    if (!valid_.load()) return std::nullopt;
    const auto until = waitUntil_.value_or(std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMS));
    // A child about to end is waited for first, within the bound and with no
    // lock held, so that the last poll reads its end.
    std::shared_ptr<HostProcess> hp;
    {
        std::lock_guard<Mutex> lk(*ma_);
        if (valid_.load()) hp = h_;
    }
    if (hp) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left > 0) (void)hp->AwaitEndFor(left);
    }
    HostRecursiveLock ek(em_);
    Outputs out;
    std::optional<EPState> res;
    {
        std::lock_guard<Mutex> lk(*ma_);
        if (!valid_.load()) return std::nullopt;
        a_.reset();
        bAgentSet_ = false;
        res = GetPState_(false, out);
        const bool bLetGo = hp && res && isPRunning(*res);
        // Named before the clean-up drops the names.
        if (bLetGo) {
            const std::string tgt = tgt_ ? "'" + *tgt_ + "'" : Txt(EFwTxtID::eLogMsg_XProcConn_TID_026);
            out.logs.push_back({Outputs::EKind::eAppWarning, std::nullopt,
                                FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_002, Label_()) +
                                    FmtTxt(EFwTxtID::eLogMsg_XProcConn_TID_025, tgt, n_.value_or("None"))});
        }
        // Waited for already: a child still running is let go at once.
        CleanUp_(true, false);
        if (bLetGo) letGo_ = std::move(hp);
    }
    Emit_(out);
    CleanUp();
    ma_->CleanUp();
    return res;
}

void XProcConn::_CleanUp() { _CleanUp(false); }

std::shared_ptr<HostProcess> XProcConn::_TakeLetGo() {
    if (!ma_) return nullptr;
    std::lock_guard<Mutex> lk(*ma_);
    return std::move(letGo_);
}

void XProcConn::_CleanUp(bool bSkipMtx_) { CleanUp_(bSkipMtx_, true); }

void XProcConn::CleanUp_(bool bSkipMtx_, bool bWaitChild_) {
    if (valid_.load() && ma_) {
        std::unique_ptr<FwPxsToken> tok;
        std::shared_ptr<PxsDataExchange> dx;
        std::shared_ptr<XProcessStatus> st;
        std::shared_ptr<HostProcess> hp;
        bool bDone = false;
        {
            std::lock_guard<Mutex> lk(*ma_);
            if (valid_.load()) {
                valid_.store(false);
                bDone = true;
                hp = h_;
                (void)CloseHostProc_(bWaitChild_);
                tok = std::move(t_);
                if (tok) tok->_CloseUnlink();
                dx = std::move(dx_);
                if (dx) dx->_CleanUp();
                st = std::move(st_);
                if (st) st->CleanUp();
                a_.reset();
                bAgentSet_ = false;
                n_.reset();
                an_.reset();
                tgt_.reset();
            }
        }
        if (bDone && !bSkipMtx_) ma_->CleanUp();
        if (bDone) released_.Notify();
        (void)HostProcess::_ReapDropped();
    }
    IXProcConn::_CleanUp();
    LcDelegateClient::_CleanUp();
}

std::optional<std::string> XProcConn::_ToString() const {
    if (!ma_) return std::nullopt;
    std::lock_guard<Mutex> lk(*ma_);
    if (!valid_.load()) return std::nullopt;
    return FmtTxt(EFwTxtID::eXProcConn_ToString_01, an_.value_or("None"), n_.value_or("None"),
                  dx_ ? dx_->ToString() : std::string());
}

bool XProcConn::_IsAvailable() { return PmiInst() != nullptr; }

bool XProcConn::_ClsDepInjection(EDepInjCmd dinjCmd_, const XProcConnAccessKey& /*ak_*/,
                                 std::shared_ptr<ISvcProcMngr> pmi_) {
    std::shared_ptr<ISvcProcMngr> old;
    bool res = false;
    {
        auto& s = Pmi();
        HostLock lk(s.m);
        if (dinjCmd_.isDeInject()) {
            if (s.pmi) {
                s.removedID = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(s.pmi.get()));
                old = std::move(s.pmi);
                s.pmi.reset();
                res = true;
            }
        } else if (!s.pmi && pmi_) {
            // A later run of the framework in the same process arms the class again.
            s.pmi = std::move(pmi_);
            s.removedID.reset();
            res = true;
        }
    }
    if (!res) vlogapi::LogOEC(true, EFwErrorCode::VFE_00955);
    return res;
}

}  // namespace trte
