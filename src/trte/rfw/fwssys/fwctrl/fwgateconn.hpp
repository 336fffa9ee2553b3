#pragma once

// Framework gate connector: the framework-side end of the gate. Forwards the
// API's framework requests to its own gate operations (overridden by the
// life-cycle manager, which derives from it) while it is published at the
// access point; otherwise every request gets a fixed fallback. Any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/iffwgateconn.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte {

class FwGateConnector : public IFwGateConn, public std::enable_shared_from_this<FwGateConnector> {
public:
    FwGateConnector(CtorKey key_, std::optional<std::int64_t> ppass_) : IFwGateConn(key_, ppass_) {}

    // Constructing thread. The API lock (shared with the derived class's own operations).
    void _FwCNSetFwApiLock(std::shared_ptr<std::recursive_mutex> fwApiLck_);
    // Any thread. Published at the access point; false without a lock.
    [[nodiscard]] bool _FwCNIsFwApiAvailable() const;

    // Any thread. The API lock is not held while the gate operation runs.
    [[nodiscard]] bool _FwCNIsLcErrorFree();
    [[nodiscard]] bool _FwCNIsXTaskRunning(const XTaskUID& xtUID_);
    [[nodiscard]] std::shared_ptr<tavrinrte::api::ILcFailure> _FwCNGetLcFailure();
    [[nodiscard]] std::shared_ptr<IXTask> FwCNGetXTask(const XTaskUID& xtUID_ = std::int64_t{0});
    // found_ (when not null) gets the task's identity as the look-up found it.
    [[nodiscard]] std::shared_ptr<IXTask> FwCNGetCurXTask(CurTaskIdentityFinding* found_ = nullptr);
    // _FwCNIsLcErrorFree and, only when that holds, FwCNGetCurXTask(found_),
    // with one look at whether the gate is available.
    [[nodiscard]] SendGateAnswer FwCNGetSendGateAnswer(CurTaskIdentityFinding* found_);
    // The same answer, made in out_ (a default answer on entry).
    void FwCNFillSendGateAnswer(CurTaskIdentityFinding* found_, SendGateAnswer& out_);
    [[nodiscard]] std::shared_ptr<tavrinrte::api::IRCTask> FwCNGetCurRcTask();
    bool FwCNStopTavFW();
    // bNoRun_ (when not null) is set when the gate is no longer available:
    // no run was there to join.
    bool FwCNJoinTavFW(bool* bNoRun_ = nullptr);
    JoinResult FwCNJoinTasks(const std::optional<std::vector<XTaskUID>>& tasks_ = std::nullopt,
                             const std::shared_ptr<Timeout>& timeout_ = nullptr);
    JoinResult FwCNJoinProcesses(const std::optional<std::vector<std::int64_t>>& procs_ = std::nullopt,
                                 const std::shared_ptr<Timeout>& timeout_ = nullptr);
    std::int64_t FwCNTerminateProcesses(const std::optional<std::vector<std::int64_t>>& procs_ = std::nullopt);

    // Any thread. Publishes (or withdraws) the connector under the API lock;
    // a withdrawal sleeps disconnectSleepTimespanMS_ after it, still holding
    // the lock. Nothing without a lock or when already in that state.
    void _FwCNPublishFwGateConnector(bool bDisconnect_ = false,
                                     std::optional<std::int64_t> disconnectSleepTimespanMS_ = std::nullopt);

protected:
    // Withdraws when published, then drops the lock.
    void _CleanUpByOwnerRequest() override;
    // False (out_ untouched) while not published; otherwise out_ gets
    // _GetSendGateAnswer(found_). An override may read isPublishedHeld_() in
    // its own hold of the API lock, or frame its reads with publishCount_().
    virtual bool SendGateWhilePublished_(CurTaskIdentityFinding* found_, SendGateAnswer& out_);
    // Published, read while the API lock is held (it changes only under it).
    [[nodiscard]] bool isPublishedHeld_() const { return IsPublishedCount(pc_.load()); }
    // Any thread, without the lock: the count of publishes and withdrawals,
    // odd while published. Two equal reads frame a span with no change.
    [[nodiscard]] std::uint64_t publishCount_() const { return pc_.load(); }
    [[nodiscard]] static bool IsPublishedCount(std::uint64_t pc_) { return (pc_ & 1U) != 0; }

private:
    SharedSlot<std::recursive_mutex> l_;  // API lock
    std::atomic<std::uint64_t> pc_{0};    // publish count; changed under the API lock
};

}  // namespace trte
