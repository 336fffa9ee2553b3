/*
 * Puts a publish check in front of the framework's gate operations: a request asks
 * _FwCNIsFwApiAvailable first, then runs the matching operation or answers with a fallback. The
 * publish state is the parity of pc_, which _FwCNPublishFwGateConnector changes together with the
 * access point's slot while it holds the API lock. _FwCNSetFwApiLock has to come before the first
 * publish, because without a lock publishing does nothing and requests get their fallbacks.
 * _CleanUpByOwnerRequest withdraws the connector, drops the lock and leaves the count even.
 */
#include "trte/rfw/fwssys/fwctrl/fwgateconn.hpp"

#include <chrono>
#include <thread>

#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"

namespace trte {

void FwGateConnector::_FwCNSetFwApiLock(std::shared_ptr<std::recursive_mutex> fwApiLck_) {
    l_.Set(std::move(fwApiLck_));
}

// The lock is given back before the answer is used, so it tells the state at the look, not during
// the operation that follows. A caller that arrives during a withdrawal's sleep waits here and
// then gets false.
bool FwGateConnector::_FwCNIsFwApiAvailable() const {
    auto lk = l_.Get();
    if (!lk) return false;
    std::lock_guard g(*lk);
    return isPublishedHeld_();
}

bool FwGateConnector::_FwCNIsLcErrorFree() {
    return _FwCNIsFwApiAvailable() ? _IsLcErrorFree() : LcFailure::IsLcErrorFree();
}

bool FwGateConnector::_FwCNIsXTaskRunning(const XTaskUID& xtUID_) {
    return _FwCNIsFwApiAvailable() && _IsXTaskRunning(xtUID_);
}

std::shared_ptr<tavrinrte::api::ILcFailure> FwGateConnector::_FwCNGetLcFailure() {
    return _FwCNIsFwApiAvailable() ? _GetLcFailure() : LcFailure::_GetLcFailure();
}

std::shared_ptr<IXTask> FwGateConnector::FwCNGetXTask(const XTaskUID& xtUID_) {
    if (!_FwCNIsFwApiAvailable()) return nullptr;
    const auto* v = std::get_if<std::int64_t>(&xtUID_);
    // Only an integer UID can be the 0 that asks for the current task; for another kind get_if
    // gives null and the plain look-up runs.
    if (v != nullptr && *v == 0) return _GetCurXTask().first;
    return _GetXTask(xtUID_);
}

std::shared_ptr<IXTask> FwGateConnector::FwCNGetCurXTask(CurTaskIdentityFinding* found_) {
    if (!_FwCNIsFwApiAvailable()) return nullptr;
    return found_ != nullptr ? _GetCurXTaskFinding(found_) : _GetCurXTask().first;
}

SendGateAnswer FwGateConnector::FwCNGetSendGateAnswer(CurTaskIdentityFinding* found_) {
    SendGateAnswer a;
    FwCNFillSendGateAnswer(found_, a);
    return a;
}

void FwGateConnector::FwCNFillSendGateAnswer(CurTaskIdentityFinding* found_, SendGateAnswer& out_) {
    // The fallback sets bErrorFree alone; the other members keep what the caller put in.
    if (!SendGateWhilePublished_(found_, out_)) out_.bErrorFree = LcFailure::IsLcErrorFree();
}

bool FwGateConnector::SendGateWhilePublished_(CurTaskIdentityFinding* found_, SendGateAnswer& out_) {
    if (!_FwCNIsFwApiAvailable()) return false;
    out_ = _GetSendGateAnswer(found_);
    return true;
}

std::shared_ptr<tavrinrte::api::IRCTask> FwGateConnector::FwCNGetCurRcTask() {
    return _FwCNIsFwApiAvailable() ? _GetCurRcTask() : nullptr;
}

bool FwGateConnector::FwCNStopTavFW() { return _FwCNIsFwApiAvailable() && _StopFW(); }
bool FwGateConnector::FwCNJoinTavFW(bool* bNoRun_) {
    if (_FwCNIsFwApiAvailable()) return _JoinFW();
    // A plain false can also come from a run that was joined, so this flag tells the two apart. It
    // is not cleared on the other path: the caller sets it to false beforehand.
    if (bNoRun_ != nullptr) *bNoRun_ = true;
    return false;
}

JoinResult FwGateConnector::FwCNJoinTasks(const std::optional<std::vector<XTaskUID>>& tasks_,
                                          const std::shared_ptr<Timeout>& timeout_) {
    if (!_FwCNIsFwApiAvailable()) return {0, std::nullopt};
    auto [n, rest] = _JoinTasks(tasks_, timeout_);
    return {n, std::move(rest)};
}

JoinResult FwGateConnector::FwCNJoinProcesses(const std::optional<std::vector<std::int64_t>>& procs_,
                                              const std::shared_ptr<Timeout>& timeout_) {
    if (!_FwCNIsFwApiAvailable()) return {0, std::nullopt};
    auto [n, rest] = _JoinProcesses(procs_, timeout_);
    return {n, std::move(rest)};
}

std::int64_t FwGateConnector::FwCNTerminateProcesses(const std::optional<std::vector<std::int64_t>>& procs_) {
    return _FwCNIsFwApiAvailable() ? _TerminateProcesses(procs_) : 0;
}

void FwGateConnector::_FwCNPublishFwGateConnector(bool bDisconnect_,
                                                  std::optional<std::int64_t> disconnectSleepTimespanMS_) {
    auto lk = l_.Get();
    if (!lk) return;
    std::lock_guard g(*lk);
    // Goes on only when the state has to change. From count 0, a publish finds false == false and
    // makes it 1; a second publish finds true != false and returns; a withdrawal then makes it 2.
    if (isPublishedHeld_() != bDisconnect_) return;
    std::shared_ptr<FwGateConnector> self;
    if (!bDisconnect_) {
        self = weak_from_this().lock();
        if (!self) return;  // not owned by a shared pointer: nothing to publish
    }
    pc_.fetch_add(1);
    FwGateConnectorAP::_APSetFwGateConnector(std::move(self), lk);
    taskchanges::CountSendFacts();
    if (bDisconnect_ && disconnectSleepTimespanMS_ && *disconnectSleepTimespanMS_ > 0) {
        // Bounded by the caller's span; the lock stays held so that waiting readers then find it withdrawn.
        std::this_thread::sleep_for(std::chrono::milliseconds(*disconnectSleepTimespanMS_));
    }
}

void FwGateConnector::_CleanUpByOwnerRequest() {
    if (l_.Get()) {
        // Comes before the lock is dropped, since a withdrawal without a lock returns at once.
        _FwCNPublishFwGateConnector(true);
        l_.Set(nullptr);
        // Withdrawn above already when it was published.
        std::uint64_t pc = pc_.load();
        // A publish that fetched the lock before it was dropped may still have made the count odd.
        // A failed exchange reloads pc, so the loop adds 1 only to an odd count (3 becomes 4) and
        // ends on an even one; a plain add could turn 4 into 5, which reads as published.
        while (IsPublishedCount(pc) && !pc_.compare_exchange_weak(pc, pc + 1)) {
        }
        taskchanges::CountSendFacts();
    }
    IFwGateConn::_CleanUpByOwnerRequest();
}

}  // namespace trte
