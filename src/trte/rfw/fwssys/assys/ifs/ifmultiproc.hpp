#pragma once

// Interfaces between the parent-side parts of child-process handling: the
// process agent, the child-process connection and the process-manager
// service. They hold no state and take no lock; neutral answers are none and
// false. Lock order of the implementations: connection mutex, process-manager
// API mutex, process-manager data mutex, agent lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

class PxsException;

// State of a child process; defined with the process status.
enum class EPState : std::int8_t;

// What a child supplied on exit: its data (null for none) or the process
// exception describing its failure.
using XProcExitData = std::variant<Value, std::shared_ptr<PxsException>>;

// The child a start made, as the start read it under the connection's
// mutex: it holds also once the child has ended and its connection was
// cleaned up, when the connection answers none.
struct XProcStarted {
    std::optional<std::int64_t> pid;
    std::optional<std::string> name;
    std::optional<std::int64_t> uid;
};

// The process agent as the connection and the process manager see it.
class IXProcessAgent {
public:
    IXProcessAgent() = default;
    virtual ~IXProcessAgent();

    virtual bool _isAttachedToFW() const { return false; }
    virtual bool _isStarted() const { return false; }
    virtual bool _isTerminated() const { return false; }
    // A child a detach or a terminate let go while it ran, still running.
    virtual bool _isLetGoRunning() const { return false; }
    virtual std::optional<std::int64_t> _xprocessPID() const { return std::nullopt; }
    virtual std::optional<std::string> _xprocessName() const { return std::nullopt; }
    virtual std::optional<std::string> _xprocessAliasName() const { return std::nullopt; }
    // Waits up to ms_ for the child's end, ended early once wakeFd_ is
    // readable; changes nothing. True when the child has ended, false at the
    // bound or the wake; none without a child to wait on (not attached, not
    // started).
    virtual std::optional<bool> _AwaitEnd(std::int64_t /*ms_*/, int /*wakeFd_*/) const { return std::nullopt; }
    // The child's end: tst_ an end state, xc_ its exit code, sd_ what it supplied.
    virtual void _OnPTerminated(EPState /*tst_*/, std::optional<std::int64_t> /*xc_*/, const XProcExitData& /*sd_*/) {}
    // waitUntil_: how long a child about to end may still be waited for; the
    // agents let go at one stop share one bound.
    virtual void _DetachFromFW(std::chrono::steady_clock::time_point /*waitUntil_*/) {}

    // The bound of one detach.
    static constexpr std::chrono::milliseconds kDetachWait{300};
};

// The child-process connection as the process manager sees it. Its clean-up
// hook has the object base's signature: the connection's override serves
// both bases and runs this one as one of its steps.
class IXProcConn {
public:
    IXProcConn() = default;
    virtual ~IXProcConn();

    virtual std::shared_ptr<IXProcessAgent> _xprocessAgent() const { return nullptr; }
    virtual void _ConfirmPUID() {}

protected:
    virtual void _CleanUp() {}
};

// The process-manager service as the connection sees it.
class ISvcProcMngr {
public:
    ISvcProcMngr() = default;
    virtual ~ISvcProcMngr();

    // puid_: the connection's provisional (negative) process UID.
    virtual bool _AddProcess(const std::shared_ptr<IXProcConn>& /*xprocConn_*/, std::int64_t /*puid_*/) {
        return false;
    }
    virtual std::optional<std::vector<std::int64_t>> _GetXProcesses(
        const std::optional<std::vector<std::int64_t>>& /*lstPIDs_*/ = std::nullopt) {
        return std::nullopt;
    }
};

}  // namespace trte
