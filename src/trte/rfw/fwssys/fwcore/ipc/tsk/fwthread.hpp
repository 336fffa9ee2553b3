#pragma once

// Framework thread: a core task made from a thread profile. It runs a thread
// target on a host thread it starts, or drives an application task through
// its connection, or encloses a host thread that already runs (then it starts
// no thread). Created by _CreateThread on any thread; its queries may come
// from any thread; start, stop and join from any thread but its own host
// thread (a join of the own thread is refused). Its error record takes the
// thread's own user errors, which error processing then prints; it refuses
// fatal ones.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthreadprofile.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

class FwInvocable;
class IUTaskConn;
class Mutex;

// Arguments of FwThread::_CreateThread; every one is optional. A given
// profile is used as it is, otherwise one is built from the other fields.
struct FwThreadCreateArgs {
    std::shared_ptr<FwThreadProfile> fwthrdPrf_ = nullptr;
    std::shared_ptr<IUTaskConn> utaskConn_ = nullptr;
    std::optional<std::string> taskName_ = std::nullopt;
    PyThreadPtr enclHThrd_ = nullptr;
    // The enclosed thread is enclosed automatically (auto-enclosed ID band).
    bool bAEnclHThrd_ = false;
    std::optional<bool> bASEnclHThrd_ = std::nullopt;
    std::shared_ptr<FwInvocable> thrdTgtCIF_ = nullptr;
    std::optional<Value> args_ = std::nullopt;
    std::optional<Value> kwargs_ = std::nullopt;
    // Read only for the call.
    const AbsFwProfile::AttrTable* tpAttrs_ = nullptr;
};

class FwThread : public AbsCoreTask {
private:
    struct CtorKey {
        explicit CtorKey() = default;
    };

public:
    explicit FwThread(CtorKey);
    ~FwThread() override;

    // Any thread. A new, not started framework thread, or null for a refused
    // description (an invalid profile, no ID left, a record not made); the
    // refusal is reported by code. Exceptions of the records pass.
    [[nodiscard]] static std::shared_ptr<FwThread> _CreateThread(const FwThreadCreateArgs& args_ = {});

    // Any thread.
    bool _isInvalid() const override { return !bValid_.load(); }
    bool _isFwThread() const override { return true; }
    bool _isAutoStartEnclHThrdEnabled() const override { return bASE_.load(); }
    std::shared_ptr<Mutex> _tdMtx() const override;
    std::shared_ptr<AbsFwProfile> _daprofile() const override;
    ELcCompID _GetLcCompID() const override;
    // Any thread. The thread target, or null.
    std::shared_ptr<FwInvocable> threadTarget() const;

protected:
    // Any thread but the host thread. Encloses: the state becomes running, the
    // semaphore is given at once. Otherwise the host thread is started; it
    // gives the semaphore once running and then runs its target.
    bool _StartTask(const std::shared_ptr<BinarySemaphore>& semStart_, const PreCheckPtr& tskOpPCheck_,
                    const TaskPtr& curTask_) override;
    // Any thread. Places the stop (cancel) request; waits for nothing.
    bool _StopTask(const CoreTaskStopArgs& args_) override;
    // Any thread but the host thread. Waits for the end of a started own host
    // thread, at most the timeout (null: no bound); false for an enclosing
    // task, a thread never started or the calling thread's own.
    bool _JoinTask(const std::shared_ptr<Timeout>& timeout_, const PreCheckPtr& tskOpPCheck_,
                   const TaskPtr& curTask_, bool bFailureEnds_) override;
    void _CleanUp() override;

private:
    // Host thread's body.
    void Run_();

    std::atomic<bool> bValid_{false};
    std::atomic<bool> bASE_{false};  // auto-start of the enclosed thread
    std::atomic<bool> bOwnThrd_{false};
    mutable HostMutex fm_;  // leaf: never held while calling out
    std::shared_ptr<Mutex> md_ TRTE_GUARDED_BY(fm_);  // data mutex
    std::shared_ptr<FwThreadProfile> prf_ TRTE_GUARDED_BY(fm_);
    std::shared_ptr<BinarySemaphore> sst_ TRTE_GUARDED_BY(fm_);  // start semaphore until running
    ELcCompID cid_ TRTE_GUARDED_BY(fm_) = ELcCompID::eMiscComp;
};

}  // namespace trte
