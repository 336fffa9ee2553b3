/*
 * Keeps the process-wide slot of the published connector and forwards API requests through it. A
 * forwarding call holds its own shared pointer from Connector_, so the connector outlives the call
 * even when it is withdrawn meanwhile; the connector then checks its own publish state and may
 * still fall back. With an empty slot the answer is made here. The connector fills and empties the
 * slot through _APSetFwGateConnector, while _DepInjection empties it whatever the command.
 */
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"

#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconn.hpp"

namespace trte {

namespace {

struct APState {
    HostMutex m;
    std::shared_ptr<std::recursive_mutex> cal TRTE_GUARDED_BY(m);  // connection access lock
    // Published connector, set only under m: held only while cal is, so that a
    // read of it alone answers as a read of both.
    SharedSlot<FwGateConnector> cn;
};

APState& State() {
    static auto& s = *new APState();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// A UID that holds something other than an integer is not zero, whatever its content.
bool IsZero(const XTaskUID& uid_) {
    const auto* v = std::get_if<std::int64_t>(&uid_);
    return v != nullptr && *v == 0;
}

}  // namespace

std::shared_ptr<FwGateConnector> FwGateConnectorAP::Connector_() { return State().cn.GetCached(); }

bool FwGateConnectorAP::_APIsFwGateConnected() { return Connector_() != nullptr; }

bool FwGateConnectorAP::_APIsLcErrorFree() {
    auto cn = Connector_();
    return cn ? cn->_FwCNIsLcErrorFree() : LcFailure::IsLcErrorFree();
}

bool FwGateConnectorAP::_APIsXTaskRunning(const XTaskUID& xtUID_) {
    auto cn = Connector_();
    return cn ? cn->_FwCNIsXTaskRunning(xtUID_) : false;
}

std::shared_ptr<tavrinrte::api::ILcFailure> FwGateConnectorAP::_APGetLcFailure() {
    auto cn = Connector_();
    return cn ? cn->_FwCNGetLcFailure() : LcFailure::_GetLcFailure();
}

std::shared_ptr<IXTask> FwGateConnectorAP::_APGetXTask(const XTaskUID& xtUID_) {
    // Settled before the slot is read, so that 0 takes the same path as a direct call of
    // _APGetCurXTask.
    if (IsZero(xtUID_)) return _APGetCurXTask();
    auto cn = Connector_();
    return cn ? cn->FwCNGetXTask(xtUID_) : nullptr;
}

std::optional<SendGateAnswer> FwGateConnectorAP::_APGetSendGateAnswer(CurTaskIdentityFinding* found_) {
    std::optional<SendGateAnswer> res(std::in_place);
    // The answer is built in place and dropped again when the slot is empty. A connector withdrawn
    // after the slot was read still gives a value, with its own fallback in it.
    if (!_APFillSendGateAnswer(found_, *res)) res.reset();
    return res;
}

bool FwGateConnectorAP::_APFillSendGateAnswer(CurTaskIdentityFinding* found_, SendGateAnswer& out_) {
    auto cn = Connector_();
    if (!cn) return false;
    cn->FwCNFillSendGateAnswer(found_, out_);
    return true;
}

std::shared_ptr<IXTask> FwGateConnectorAP::_APGetCurXTask(CurTaskIdentityFinding* found_) {
    auto cn = Connector_();
    return cn ? cn->FwCNGetCurXTask(found_) : nullptr;
}

std::shared_ptr<tavrinrte::api::IRCTask> FwGateConnectorAP::_APGetCurRcTask() {
    auto cn = Connector_();
    return cn ? cn->FwCNGetCurRcTask() : nullptr;
}

bool FwGateConnectorAP::_APStopFW() {
    auto cn = Connector_();
    return cn ? cn->FwCNStopTavFW() : false;
}

bool FwGateConnectorAP::_APJoinFW(bool* bNoRun_) {
    if (auto cn = Connector_()) return cn->FwCNJoinTavFW(bNoRun_);
    // The same flag is set by the connector when it was withdrawn between the read of the slot and
    // its own check, so the caller sees one result for both cases.
    if (bNoRun_ != nullptr) *bNoRun_ = true;
    return false;
}

JoinResult FwGateConnectorAP::_APJoinTasks(const std::optional<std::vector<XTaskUID>>& tasks_,
                                           const std::shared_ptr<Timeout>& timeout_) {
    // No hold of the access point's mutex spans the join, so a withdrawal can go through while
    // this thread waits.
    auto cn = Connector_();
    return cn ? cn->FwCNJoinTasks(tasks_, timeout_) : JoinResult{0, std::nullopt};
}

JoinResult FwGateConnectorAP::_APJoinProcesses(const std::optional<std::vector<std::int64_t>>& procs_,
                                               const std::shared_ptr<Timeout>& timeout_) {
    auto cn = Connector_();
    return cn ? cn->FwCNJoinProcesses(procs_, timeout_) : JoinResult{0, std::nullopt};
}

std::int64_t FwGateConnectorAP::_APTerminateProcesses(const std::optional<std::vector<std::int64_t>>& procs_) {
    auto cn = Connector_();
    return cn ? cn->FwCNTerminateProcesses(procs_) : 0;
}

void FwGateConnectorAP::_APSetFwGateConnector(std::shared_ptr<FwGateConnector> fwConnecctor_,
                                              std::shared_ptr<std::recursive_mutex> connAccessLck_) {
    auto& s = State();
    // Declared outside the locked block so that the old references are released after the mutex:
    // if one is the last, the destructor runs without it.
    std::shared_ptr<FwGateConnector> oldCn;
    std::shared_ptr<std::recursive_mutex> oldCal;
    {
        HostLock lk(s.m);
        // The first publish stores its lock here, and later calls keep that one until a withdrawal
        // clears it.
        if (connAccessLck_ && !s.cal) s.cal = std::move(connAccessLck_);
        if (!s.cal) return;
        // Read before the move below, which leaves the parameter null: tested afterwards, a
        // publish would look like a withdrawal and lose its lock.
        const bool bWithdrawn = fwConnecctor_ == nullptr;
        oldCn = s.cn.Set(std::move(fwConnecctor_));
        if (bWithdrawn) oldCal = std::exchange(s.cal, nullptr);
    }
}

void FwGateConnectorAP::_DepInjection(EDepInjCmd /*dinjCmd_*/) {
    auto& s = State();
    std::shared_ptr<FwGateConnector> oldCn;
    std::shared_ptr<std::recursive_mutex> oldCal;
    {
        HostLock lk(s.m);
        oldCn = s.cn.Set(nullptr);
        // With the lock gone as well, the next publish can store its own.
        oldCal = std::exchange(s.cal, nullptr);
    }
}

}  // namespace trte
