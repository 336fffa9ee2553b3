#pragma once

// Access point of the framework gate: the one static entry through which the
// API side reaches the published gate connector. While none is published it
// answers by itself (the life-cycle queries from the process-wide failure
// record, the rest neutrally). Any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/iffwgateconn.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

class FwGateConnector;

class FwGateConnectorAP {
public:
    FwGateConnectorAP() = delete;

    // Any thread. Each forwarding call copies the connector under the access
    // point's mutex and calls it after releasing the mutex.
    [[nodiscard]] static bool _APIsFwGateConnected();
    [[nodiscard]] static bool _APIsLcErrorFree();
    [[nodiscard]] static bool _APIsXTaskRunning(const XTaskUID& xtUID_);
    [[nodiscard]] static std::shared_ptr<tavrinrte::api::ILcFailure> _APGetLcFailure();
    // 0: the calling thread's task, as _APGetCurXTask.
    [[nodiscard]] static std::shared_ptr<IXTask> _APGetXTask(const XTaskUID& xtUID_ = std::int64_t{0});
    // found_ (when not null) gets the task's identity as the look-up found it.
    [[nodiscard]] static std::shared_ptr<IXTask> _APGetCurXTask(CurTaskIdentityFinding* found_ = nullptr);
    // None while no connector is published (_APIsFwGateConnected false);
    // otherwise _APIsLcErrorFree and, only when that holds, _APGetCurXTask,
    // both through the one connector read here.
    [[nodiscard]] static std::optional<SendGateAnswer> _APGetSendGateAnswer(CurTaskIdentityFinding* found_);
    // The same, made in out_ (a default answer on entry, untouched while no
    // connector is published): false for none.
    [[nodiscard]] static bool _APFillSendGateAnswer(CurTaskIdentityFinding* found_, SendGateAnswer& out_);
    [[nodiscard]] static std::shared_ptr<tavrinrte::api::IRCTask> _APGetCurRcTask();
    static bool _APStopFW();
    // bNoRun_ (when not null) is set when the join found no run to join.
    static bool _APJoinFW(bool* bNoRun_ = nullptr);
    static JoinResult _APJoinTasks(const std::optional<std::vector<XTaskUID>>& tasks_ = std::nullopt,
                                   const std::shared_ptr<Timeout>& timeout_ = nullptr);
    static JoinResult _APJoinProcesses(const std::optional<std::vector<std::int64_t>>& procs_ = std::nullopt,
                                       const std::shared_ptr<Timeout>& timeout_ = nullptr);
    static std::int64_t _APTerminateProcesses(const std::optional<std::vector<std::int64_t>>& procs_ = std::nullopt);

    // Called by the connector while it holds connAccessLck_. A lock is kept
    // only while none is stored (a later one is ignored); without a stored
    // lock nothing is published. A null connector withdraws and drops the lock.
    static void _APSetFwGateConnector(std::shared_ptr<FwGateConnector> fwConnecctor_,
                                      std::shared_ptr<std::recursive_mutex> connAccessLck_);
    // Life-cycle scope thread. Any command drops connector and lock.
    static void _DepInjection(EDepInjCmd dinjCmd_);

private:
    // Null while disconnected.
    static std::shared_ptr<FwGateConnector> Connector_();
};

}  // namespace trte
