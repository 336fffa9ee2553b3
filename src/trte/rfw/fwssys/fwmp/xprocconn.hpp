#pragma once

// Child processes: the child-side process target (XProcessTarget), the
// registry of named targets for the spawn start method with the child-entry
// hook, and the parent-side connection to one child (XProcConn).
//
// XProcConn: built by the process agent (which owns it) and registered with
// the process manager; any thread may call it. Its mutex serialises start,
// polls, terminate and detach; logs and the end report to the agent are made
// after that mutex is given back, under the evaluation lock only. Lock order:
// evaluation lock, then the connection's mutex, then the status record's; the
// end report takes the agent's lock under the evaluation lock, so an agent
// never calls the connection while it holds its own lock. The connection
// calls the process manager only while it holds no lock of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/ifmultiproc.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwcallable.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwmp/hostproc.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsdataexchange.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsdefinitions.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxstmngr.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessstatus.hpp"

namespace trte {

class Mutex;

// A target's request to end its child process with an exit code (none: 0).
// Not derived from std::exception, so handlers of ordinary errors let it pass.
struct XProcExitRequest {
    std::optional<std::int64_t> code;
};

// The application's callable run in the child: called with the positional
// (a Value array) and the keyword (a Value object) start arguments; answers
// the data it supplies. Throwing XProcExitRequest requests the end of the
// child; any other exception ends its run as a failure.
using XProcTargetFn = std::function<XProcExitData(const Value& args_, const Value& kwargs_)>;

// A target as the connection takes it: the callable, its description for
// the signature check, and the name it is registered under (needed by the
// spawn start method).
class XProcTarget {
public:
    XProcTarget() = default;
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, XProcTarget>) XProcTarget(F&& f_)  // NOLINT: implicit on purpose
    {
        using D = std::decay_t<F>;
        D f(std::forward<F>(f_));
        desc_ = FwDescribe(f);
        if constexpr (std::is_pointer_v<D> || std::is_null_pointer_v<D>) {
            if (f != nullptr) fn_ = XProcTargetFn(f);
        } else {
            fn_ = XProcTargetFn(std::move(f));
        }
        // An empty callable is no target.
        if (!fn_) desc_.bCallable = false;
    }

    // No target, described as the name that none is registered under.
    [[nodiscard]] static XProcTarget Unregistered(const std::string& name_);

    const XProcTargetFn& fn() const { return fn_; }
    const FwCallableDesc& desc() const { return desc_; }
    const std::optional<std::string>& registeredName() const { return name_; }

private:
    friend class XProcTargetRegistry;
    XProcTargetFn fn_;
    FwCallableDesc desc_;
    std::optional<std::string> name_;
};

// Named targets, filled by the program's own code before children are
// started; a spawned child looks its target up here. Any thread.
class XProcTargetRegistry {
public:
    XProcTargetRegistry() = delete;
    // False for an empty name, an empty callable or a name taken already.
    static bool Register(const std::string& name_, XProcTargetFn fn_);
    // The registered target, which carries its name; none when unknown.
    [[nodiscard]] static std::optional<XProcTarget> Find(const std::string& name_);
};

// Call in main() once the targets are registered, before anything else (no
// thread started): in a child made by the spawn start method it runs the
// registered target and ends the process; otherwise it returns at once.
void XProcChildEntry(int argc_, char** argv_);

// The child-side process target. Runs only in the child, alone on its main
// thread; takes no framework lock and logs nothing.
class XProcessTarget {
public:
    explicit XProcessTarget(XProcTargetFn hpTarget_) : t_(std::move(hpTarget_)) {}

    bool isValid() const { return static_cast<bool>(t_); }

    // Runs the target with the exchange data and ends the process with the
    // exit status (_exit). Only an exception escaping the sequence leaves it.
    // rteTkn_: the token of the exchange data's block, made before a fork and
    // not opened yet (the child opens it); none: opened by name here.
    [[noreturn]] void operator()(PxsDataExchange* rteDX_, FwPxsToken* rteTkn_ = nullptr) const;

    // The sequence up to the exit: writes the exit data into the token and
    // answers the exit status; the exchange data are cleaned up. For tests
    // (the call above runs the same sequence and ends the process at its end).
    [[nodiscard]] int _RunToExitStatus(PxsDataExchange* rteDX_) const;
    // The guide to write with: the master guide when its tracking setting is
    // bXcpTracking_, else a new free-standing guide with that setting.
    [[nodiscard]] static std::shared_ptr<const PxsTokenGuide> _HelperB(bool bXcpTracking_);
    // Writes procXD_ when all four are present; answers the exit status.
    [[nodiscard]] static int _HelperA(EPxsTXErrorID errID_, FwPxsToken* rteTkn_ = nullptr,
                                      const ChildProcExitData* procXD_ = nullptr, const PxsTokenGuide* tkng_ = nullptr,
                                      std::optional<std::int64_t> maxSDSize_ = std::nullopt);

private:
    // With bExit_ the process ends with the exit status (_exit) once the
    // token is written, and nothing is released before.
    [[nodiscard]] int RunToExitStatus_(PxsDataExchange* rteDX_, bool bExit_, FwPxsToken* rteTkn_) const;

    XProcTargetFn t_;
};

// The key of the class injection: only the IPC subsystem deputy can make it.
class XProcConnAccessKey {
private:
    XProcConnAccessKey() = default;
    friend class SSDeputyIPC;
    friend struct XProcConnKeyTestIssuer;
};

class XProcConn : public LcDelegateClient, public IXProcConn, public std::enable_shared_from_this<XProcConn> {
public:
    // Any thread. Validates the request and creates the child's token,
    // exchange data, host process and status; registers with the process
    // manager. Bad input gives an invalid connection (reported as the
    // refusal's step says), never an exception; the connection's own
    // neighbours may still throw. Under the spawn start method a target not
    // registered by name is refused (UE_00250).
    [[nodiscard]] static std::shared_ptr<XProcConn> Create(const std::shared_ptr<IXProcessAgent>& xpa_,
                                                          const XProcTarget& target_,
                                                          std::optional<std::string> aliasn_ = std::nullopt,
                                                          std::optional<std::string> pname_ = std::nullopt,
                                                          std::optional<std::int64_t> maxSDSize_ = std::nullopt);
    ~XProcConn() override;

    // --- identity; any thread ---
    bool isValid() const { return valid_.load(); }
    // The owning agent, or null (invalid connection, or the agent is gone).
    std::shared_ptr<IXProcessAgent> _xprocessAgent() const override;
    // Makes the provisional UID positive; idempotent. The process manager
    // calls it once per accepted registration.
    void _ConfirmPUID() override;
    // None when invalid or before the start.
    std::optional<std::int64_t> _processPID() const;
    std::optional<std::string> _processName() const;
    std::optional<std::string> _processAliasName() const;
    // None when invalid; 0 while the registration is unconfirmed.
    std::optional<std::int64_t> _xprocessUID() const;
    // Path of the child's token block, or none (for diagnostics and tests).
    std::optional<std::string> _tokenName() const;

    // --- commands; any thread ---
    // args_ a Value array, kwargs_ a Value object. False when refused; a
    // host start that fails is refused after one error log with its reason
    // (UE_00258), and the state stays initialised. A start that answers true
    // fills started_, when given, with the child it made.
    [[nodiscard]] bool _StartProcess(Value args_ = Value::array(), Value kwargs_ = Value::object(),
                                     XProcStarted* started_ = nullptr);
    // The state after one poll; none when invalid or the life cycle is not in
    // normal mode. An end state cleans the connection up. The agent's end
    // report is made from inside the call: the agent must not hold a lock of
    // its own while it calls this (nor the join or the termination).
    std::optional<EPState> _GetPState();
    // Waits in steps of up to 100 ms, each ended early by the child's end or
    // the connection's release (no limit for none or an infinite timeout); true
    // when the child has ended or the connection was released meanwhile,
    // false on timeout, detach, a keyboard interrupt or an error.
    [[nodiscard]] bool _JoinProcess(const TimeSpanValue& timeout_ = std::nullopt);
    // Waits up to ms_ for the started child to end, ended early once wakeFd_
    // is readable; reaps and reports nothing. True when the child has ended,
    // false at the bound or the wake; none without a child to wait on.
    [[nodiscard]] std::optional<bool> _AwaitEnd(std::int64_t ms_, int wakeFd_);
    // SIGTERM to a running child, which is waited for up to 300 ms: an end
    // within the bound is ePTermByCmd with the exit code read; a child still
    // running then is let go as by a detach (no end reported; _TakeLetGo
    // gives it). Either way the connection is cleaned up. True when the
    // child had been started.
    bool _TerminateProcess();
    // Waits for a running child to end until waitUntil_ (none: 300 ms from
    // now; the children let go at one stop share one bound), then forgets
    // the agent, polls once and cleans up; a child still running keeps
    // running, is let go and reaped once it ends. The state of that last poll.
    std::optional<EPState> _DetachFromFW(std::optional<std::chrono::steady_clock::time_point> waitUntil_ = std::nullopt);
    // After a detach or a terminate that let the child go: its host
    // process, to watch whether it still runs (taken once); null otherwise.
    [[nodiscard]] std::shared_ptr<HostProcess> _TakeLetGo();
    void _CleanUp(bool bSkipMtx_);
    std::optional<std::string> _ToString() const override;

    // --- class level; any thread ---
    [[nodiscard]] static bool _IsAvailable();
    // Inject: stores pmi_ while nothing is injected (also after a
    // de-injection, for the next run). De-inject: disarms the class. False
    // (reported VFE_00955) otherwise.
    static bool _ClsDepInjection(EDepInjCmd dinjCmd_, const XProcConnAccessKey& ak_,
                                 std::shared_ptr<ISvcProcMngr> pmi_ = nullptr);

protected:
    void _CleanUp() override;

private:
    XProcConn() = default;
    struct Outputs;
    struct HostPair {
        bool alive = false;
        std::optional<std::int64_t> exitCode;
    };

    void Init_(const std::shared_ptr<IXProcessAgent>& xpa_, const XProcTarget& target_,
               std::optional<std::string> aliasn_, std::optional<std::string> pname_,
               std::optional<std::int64_t> maxSDSize_);
    // Caller holds ma_.
    std::optional<EPState> GetPState_(bool bTermByCmd_, Outputs& out_);
    // bCheckedAlive_: the host process was alive when errID_ was read.
    std::optional<EPState> Evaluate_(EPxsTXErrorID errID_, bool bCheckedAlive_, bool bTermByCmd_, Outputs& out_);
    // One check of the token, without waiting; bAlive_ is the liveness the
    // check was based on.
    EPxsTXErrorID CheckReady_(bool& bAlive_);
    PxsTokenContent ReadToken_();
    HostPair CloseHostProc_(bool bWait_);
    static HostPair FetchExitCode_(HostProcess& hproc_);
    std::string Label_() const;
    std::string LabelOf_(std::optional<pid_t> pid_) const;
    static std::string LabelText_(const std::optional<std::string>& name_, const std::optional<std::string>& alias_,
                                  std::optional<pid_t> pid_);
    // bWaitChild_: up to 300 ms for a running child to end before it is let go.
    void CleanUp_(bool bSkipMtx_, bool bWaitChild_);
    void Emit_(Outputs& out_) TRTE_REQUIRES(em_);
    void CleanUpAfterEnd_() TRTE_REQUIRES(em_);

    // Held from a poll's evaluation through its end report (logs, the agent's
    // _OnPTerminated), so no other caller sees the end before the agent has
    // its results; taken before ma_ (the end report runs with ma_ given back).
    // Recursive: the end report may call back into this connection on the
    // same thread (it then finds the end already evaluated and reports
    // nothing twice); it must not wait for another thread that calls into
    // a connection.
    HostRecursiveMutex em_;
    // Moves on once, when the clean-up makes the connection invalid; a
    // join's wait ends with it.
    ChangeEvent released_;
    // Set once by Init_; kept for late callers after clean-up.
    std::shared_ptr<Mutex> ma_;
    std::atomic<bool> valid_{false};
    std::atomic<std::int64_t> u_{0};  // process UID, negative until confirmed
    // Guarded by ma_:
    std::weak_ptr<IXProcessAgent> a_;
    std::optional<std::string> n_;
    std::optional<std::string> an_;
    std::optional<std::string> tgt_;  // the target's registered name
    std::shared_ptr<HostProcess> h_;
    std::shared_ptr<XProcessStatus> st_;
    std::shared_ptr<PxsDataExchange> dx_;
    std::unique_ptr<FwPxsToken> t_;
    bool bAgentSet_ = false;  // whether a_ still refers to the agent; guarded by ma_
    std::shared_ptr<HostProcess> letGo_;  // the child a detach or terminate let go; guarded by ma_
};

}  // namespace trte
