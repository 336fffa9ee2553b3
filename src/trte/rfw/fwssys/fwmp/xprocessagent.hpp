#pragma once

// Process agent of one child: owns the parent-side connection while the
// child is attached, keeps the child's end (state, exit code, supplied data
// or exception view) afterwards, and carries the application's start, join
// and terminate to the connection. Any thread may call any member. The
// agent's lock guards its fields and is never held while the connection is
// called, so the connection and the process manager may take their locks
// and report the child's end from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/ifmultiproc.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessstatus.hpp"

namespace trte {

class LcMonitorImpl;
class XProcTarget;
// The one record of a child handed to a terminate or a detach while it ran
// (defined with the agent): the agent and the joins read the same one.
class LetGoChild;

// The connection as the agent uses it: the child-process connection, or a
// double in tests. Any thread.
class IXPAgentConn {
public:
    IXPAgentConn() = default;
    virtual ~IXPAgentConn();
    IXPAgentConn(const IXPAgentConn&) = delete;
    IXPAgentConn& operator=(const IXPAgentConn&) = delete;

    virtual bool isValid() const = 0;
    virtual std::optional<std::string> _processName() const = 0;
    virtual std::optional<std::string> _processAliasName() const = 0;
    virtual std::optional<std::int64_t> _xprocessUID() const = 0;
    // The child the start made; none when the start was refused.
    virtual std::optional<XProcStarted> _StartProcess(Value args_, Value kwargs_) = 0;
    virtual bool _JoinProcess(const TimeSpanValue& timeout_) = 0;
    virtual bool _TerminateProcess() = 0;
    virtual std::optional<EPState> _GetPState() = 0;
    virtual std::optional<EPState> _DetachFromFW(std::chrono::steady_clock::time_point waitUntil_) = 0;
    // After a detach that let a running child go: whether it still runs
    // (taken once); empty otherwise.
    virtual std::function<bool()> _TakeLetGoProbe() { return {}; }
    // Waits up to ms_ for the child's end, ended early once wakeFd_ is
    // readable: true when it has ended; none without a child to wait on.
    virtual std::optional<bool> _AwaitEnd(std::int64_t /*ms_*/, int /*wakeFd_*/) { return std::nullopt; }
    virtual void CleanUp() = 0;
};

class XProcessAgent : public AbsSlotsObject,
                      public IXProcessAgent,
                      public std::enable_shared_from_this<XProcessAgent> {
    struct Key {};

public:
    // The application's view of a child's failure.
    using XcpView = std::shared_ptr<const std::exception>;
    // Makes that view from the child's process exception; installed by the
    // API gateway. Until then the exception itself is the view.
    using XcpViewMaker = std::function<XcpView(const std::shared_ptr<PxsException>&)>;
    // Where the agent's connection comes from: whether one can be made now,
    // and the making (a null or invalid result refuses the agent).
    struct ConnSource {
        std::function<bool()> isAvailable;
        std::function<std::shared_ptr<IXPAgentConn>(const std::shared_ptr<IXProcessAgent>&)> create;
    };

    explicit XProcessAgent(Key);
    ~XProcessAgent() override;

    // Any thread. An agent attached to a new child connection; an invalid
    // agent when multiprocessing is disabled (reported), the run-time
    // configuration is not frozen (an urgent warning), no process manager is
    // available, or the connection refuses. Never null.
    [[nodiscard]] static std::shared_ptr<XProcessAgent> Create(const XProcTarget& target_,
                                                              std::optional<std::string> aliasn_ = std::nullopt,
                                                              std::optional<std::string> pname_ = std::nullopt,
                                                              std::optional<std::int64_t> maxSDSize_ = std::nullopt);
    // The same steps with the given connection source.
    [[nodiscard]] static std::shared_ptr<XProcessAgent> _CreateWith(const ConnSource& src_);
    // Any thread. Null restores the default view.
    static void _SetXcpViewMaker(XcpViewMaker maker_);
    // Any thread. Of the children handed to a terminate or a detach while
    // they ran, those of pids_ that still run, as a join waits for them: one
    // the call is still deciding on, or one it let go. Each is kept, beyond
    // the run it was made in, until it has ended.
    [[nodiscard]] static std::vector<std::shared_ptr<IXProcessAgent>> _LetGoRunning(
        const std::vector<std::int64_t>& pids_);
    // Any thread; for tests. Called on the terminating thread once a started
    // child is handed over, before the connection is asked to end it; null
    // removes it.
    using HandOverHook = void (*)();
    static void _SetHandOverHookForTests(HandOverHook fn_);

    bool isValid() const { return bValid_.load(std::memory_order_acquire); }

    // --- queries; any thread ---
    bool _isAttachedToFW() const override;
    bool _isStarted() const override;
    // True once the end is known; with a connection that answers no state,
    // false (not known now); true with no connection and no end known.
    bool _isTerminated() const override;
    bool _isLetGoRunning() const override;
    bool _isRunning() const;
    bool _isDone() const;
    bool _isFailed() const;
    bool _isTerminatedByCmd() const;
    std::optional<std::int64_t> _xprocessPID() const override;
    std::optional<std::string> _xprocessName() const override;
    std::optional<std::string> _xprocessAliasName() const override;
    std::optional<bool> _AwaitEnd(std::int64_t ms_, int wakeFd_) const override;
    // The name the child's lines give it: its process name, the alias beside
    // it ("Process-2 (Process_1)").
    std::string _nameWithAlias() const;
    std::optional<std::int64_t> _xprocessExitCode() const;
    // None for an invalid agent; "None" while no exit code is known.
    std::optional<std::string> _xprocessExitCodeAsStr() const;
    std::optional<Value> _xprocessSuppliedData() const;
    XcpView _xprocessException() const;

    // --- from the connection and the process manager; any thread ---
    // Accepted while attached, and afterwards for an end by command only.
    void _OnPTerminated(EPState tst_, std::optional<std::int64_t> xc_, const XProcExitData& sd_) override;
    // Waits for a running child within waitUntil_, then lets it go: an agent
    // whose child still ran answers what is known, started and running with
    // no exit code yet, until the child has ended (then terminated, exit
    // code 51, detached). The agent is no longer attached; while the detach
    // waits, a started child reads as running.
    void _DetachFromFW(std::chrono::steady_clock::time_point waitUntil_) override;
    // With a bound of its own.
    void _DetachFromFW() { _DetachFromFW(std::chrono::steady_clock::now() + kDetachWait); }

    // --- commands; any thread ---
    // The connection's answer; false when the agent is invalid or detached.
    // A start that leaves the connection invalid (the child could not be
    // made) detaches the agent.
    [[nodiscard]] bool _Start(Value args_ = Value::array(), Value kwargs_ = Value::object());
    // True when the end is known or the child was never started; waits in
    // the connection, as long as maxWTime_ allows (none: until the child ends
    // or is detached). False for a child let go: its end is never known. A
    // join that meets a terminate or a detach answers once that has decided,
    // within maxWTime_: true for an end it read, false for a child let go.
    [[nodiscard]] bool _Join(const TimeSpanValue& maxWTime_ = std::nullopt);
    // The connection's answer; the agent is detached from the call's start.
    // Until the connection has answered, a started child reads as running
    // (not terminated), and the joins wait for it. A child still running
    // when the connection lets it go is answered as one a detach let go:
    // running, then terminated with exit code 51; its end stays unknown (not
    // done, failed or terminated by command; _Join false).
    bool _Terminate();

protected:
    std::optional<std::string> _ToString() const override;
    // Detaches the connection; one whose child never started is cleaned up.
    void _CleanUp() override;

private:
    // The known end, or one poll of the connection; bHeld_ tells whether a
    // connection was asked. A terminated poll is recorded.
    std::optional<EPState> UpdateTermState_(bool& bKnown_, bool& bHeld_) const;
    template <class Pred>
    bool EndPredicate_(Pred pred_) const;
    // For an agent whose child was handed to a terminate or a detach:
    // whether the child still runs (always while the call decides); once a
    // child let go has ended, records the detached exit code. None for other
    // agents.
    std::optional<bool> LetGoRunning_() const;
    // Takes the connection for a terminate or a detach; a started child is
    // handed to a new record first (in rec_), which the joins find before
    // the connection is asked. Null when not attached.
    std::shared_ptr<IXPAgentConn> HandOver_(std::shared_ptr<LetGoChild>& rec_);
    // Once the terminate or detach has answered: the record moves on, to let
    // go with probe_ when the child still runs and no end was read, else to
    // settled (the agent then answers from the end it knows). Caller holds l_.
    void Settle_(const std::shared_ptr<LetGoChild>& rec_, std::function<bool()> probe_);
    // A join that met a terminate or a detach: waits, within maxWTime_, until
    // rec_ has moved on; true when the end was read then.
    bool JoinHandedOver_(const std::shared_ptr<LetGoChild>& rec_, const TimeSpanValue& maxWTime_,
                         std::chrono::steady_clock::time_point t0_);
    // Detached by the end of its run before it was started.
    bool NeverRanInEndedRun_() const;
    // The life cycle of the monitor mon_ has ended; false for none (made
    // while no life cycle was up). Without l_: it looks up the monitor.
    static bool IsOfEndedRun_(const std::weak_ptr<LcMonitorImpl>& mon_);

    // Every field below is guarded by l_.
    mutable std::recursive_mutex l_;
    std::atomic<bool> bValid_{false};          // set once, at the end of a successful creation
    std::optional<std::string> pn_;            // process name
    std::optional<std::string> pan_;           // alias name
    std::optional<std::int64_t> pid_;          // process ID, from a start that answered true on
    std::optional<std::int64_t> uid_;          // unique process ID
    mutable std::optional<std::int64_t> pxc_;  // exit code
    std::optional<Value> psd_;                 // supplied data
    std::shared_ptr<IXPAgentConn> xpc_;        // connection while attached
    mutable std::optional<EPState> tst_;       // end state as far as known
    XcpView pxcp_;                             // exception view
    bool bRunEnded_ = false;                   // detached by the end of the run it was made in
    bool bStartRefused_ = false;               // detached by a start refused for good: no child ran
    std::weak_ptr<LcMonitorImpl> lcm_;         // the monitor of the life cycle it was made in
    // The record of a child handed to a terminate or a detach while it ran;
    // dropped once that call read its end (tst_ then tells it).
    std::shared_ptr<LetGoChild> letGo_;
};

}  // namespace trte
