/*
 * Lets a test script what the main service and the root see, and look afterwards at what they did.
 * Plain answers come from atomic flags that a test can flip while threads run; the recorded calls,
 * the shut-down phase and the task records are guarded by a mutex in each class. The monitor keeps
 * real task records, because a cease record can only be made for a task whose record was created
 * first.
 */
#pragma once

// Doubles of the main service's and the framework root's neighbours: a
// life-cycle monitor (which marks gates itself), a life-cycle delegate and a
// run-state register. Every member may be called from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/iflcres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcceasec.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

namespace trte::mainsvctest {

class FakeMonitor : public ILcMonitorView, public ILcCoordinatedGateMarker {
public:
    // No member here sets bRunning to true or bIdle back to true: a test does that itself. An
    // activation clears bIdle, and a stop or the chosen gate clears bRunning.
    std::atomic<bool> bValid{true}, bDummy{false}, bEnabled{false}, bRunning{false}, bIdle{true}, bByMR{false},
        bManagedByMR{false};
    // Running is cleared when this gate is marked (none: never).
    std::optional<LcMonitorImpl::ELcMonStateFlag> stopRunningAt;
    std::atomic<int> nUpdates{0}, nStops{0};
    std::optional<std::string> report;  // life-sign report of each update; set before use

    bool isValid() const override { return bValid; }
    bool _isDummyMonitor() const override { return bDummy; }
    bool _isCsdsEnabled() const override { return bEnabled; }
    bool _isCsdsRunning() const override { return bRunning; }
    bool _isCsdsShutdownGateOpened() const override { return false; }
    // Empty until _HMDivCD has stored a phase.
    std::optional<ELcSDRequest> _hpDivAC() const override {
        std::lock_guard lk(m);
        return phase;
    }
    // Real records, kept here, so that tasks get cease records.
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& t_, const std::shared_ptr<TaskIdentity>& ti_,
                                      const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_) override {
        auto r = std::make_shared<LcTLB>(t_, ti_, xc_, bXTask_);
        std::lock_guard lk(m);
        // The identity must carry a task id. A second record for the same id replaces the first,
        // which is then no longer reached by CleanUpRecords.
        table[*ti_->dtaskUID()] = r;
        return r;
    }
    // Answers null for a task id without a record. Otherwise the new cease record is attached to
    // the task's record and returned, with m already released, so the record's own code never runs
    // under the monitor's lock.
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t tskID_, const std::shared_ptr<Mutex>& md_,
                                                bool bEnding_) override {
        std::shared_ptr<LcTLB> r;
        {
            std::lock_guard lk(m);
            const auto it = table.find(tskID_);
            if (it == table.end()) return nullptr;
            r = it->second;
        }
        auto c = std::make_shared<LcCeaseTLB>(r->lcStaticTLB(), md_, bEnding_);
        r->_SetCeaseTLB(c);
        return c;
    }
    void CleanUpRecords() {
        std::map<std::int64_t, std::shared_ptr<LcTLB>> t;
        {
            std::lock_guard lk(m);
            // Swapping the table out allows the records to be cleaned up without holding m, which
            // is not recursive and would deadlock if a clean-up called back into the monitor. A
            // second call finds an empty table.
            t.swap(table);
        }
        for (auto& [id, r] : t) r->CleanUp();
    }
    bool _isCsdsIdle() const override { return bIdle; }
    bool _isCsdsByMR() const override { return bByMR; }
    bool _isCsdsPreShutdownGateOpened() const override { return false; }
    bool _isCsdsManagedByMR() const override { return bManagedByMR; }
    bool _isCurThreadAttachedToFW() const override { return false; }
    std::optional<std::int64_t> _lcMonRunPhaseFreqMS() const override { return std::nullopt; }
    std::shared_ptr<LcTLB> _mainTLB() const override { return nullptr; }
    std::shared_ptr<LcTLB> _GetCurrentTLB() const override { return nullptr; }
    // Every call is recorded and ends the idle state, even one without a frequency. A value of 100
    // sets bByMR to true, while an empty value sets it to false.
    void _ActivateCsdsByMR(std::optional<std::int64_t> runPhaseFreqMS_) override {
        std::lock_guard lk(m);
        activations.push_back(runPhaseFreqMS_);
        bIdle = false;
        bByMR = runPhaseFreqMS_.has_value();
    }
    void _HMDivCD(ELcSDRequest sdPhase_) override {
        std::lock_guard lk(m);
        phase = sdPhase_;
    }
    void _StopCoordinatedShutdown(bool) override {
        // Counts each call, also when no shut-down was running.
        ++nStops;
        bRunning = false;
    }
    void _EnableCoordinatedShutdown(std::optional<bool>) override {}
    void _Update(TlbSummary* tlbSum_) override {
        {
            std::lock_guard lk(m);
            if (tlbSum_) tlbSum_->SetLifeSignAlarmReport(report);
            // The counter is atomic but still raised under m: otherwise an update could fall
            // between the waiter's check and its sleep in WaitUpdates, and the wake-up would be
            // lost. An update without a summary counts too.
            ++nUpdates;
        }
        cv.notify_all();
    }
    LcAliveCounter _GetAliveCounter() const override { return {}; }
    LcCeaseTLBLists _GetCeaseTLBLists(ELcCeaseTLBState, bool) override { return {}; }
    void _OpenCoordinatedGate(LcMonitorImpl::ELcMonStateFlag bf_) override {
        std::lock_guard lk(m);
        gates.push_back(bf_);
        // An empty stopRunningAt equals no flag, so the run then goes on. The gate is recorded in
        // either case, in the order of the marks and with repeats.
        if (stopRunningAt == bf_) bRunning = false;
    }

    // Waits (bounded) until n updates were made.
    bool WaitUpdates(int n_, std::chrono::milliseconds limit_) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit_, [&] { return nUpdates >= n_; });
    }
    // Returns a copy made under the lock, so a test can go through it while threads still add
    // entries.
    std::vector<std::optional<std::int64_t>> Activations() const {
        std::lock_guard lk(m);
        return activations;
    }
    std::vector<LcMonitorImpl::ELcMonStateFlag> Gates() const {
        std::lock_guard lk(m);
        return gates;
    }

private:
    mutable std::mutex m;
    std::condition_variable cv;
    std::optional<ELcSDRequest> phase;
    std::vector<std::optional<std::int64_t>> activations;
    std::vector<LcMonitorImpl::ELcMonStateFlag> gates;
    std::map<std::int64_t, std::shared_ptr<LcTLB>> table;
};

class FakeDelegate : public ILcDelegate {
public:
    FakeDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}

    std::atomic<bool> bNormal{true}, bAnyFailure{false};
    // Operable for this many queries, then not (negative: always).
    mutable std::atomic<int> nOperable{-1};

    struct Notice {
        ELcCompID cid;
        std::shared_ptr<FatalLog> fe;
        LcTask task;
    };

    std::optional<bool> _PxyIsLcDelegateModeNormal() const override { return bNormal.load(); }
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return false; }
    // Does not follow bNormal: with bNormal false this still answers eLcNormal, and only
    // _PxyIsLcDelegateModeNormal changes.
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override {
        return ELcOperationModeID::eLcNormal;
    }
    // Starting at 2, the answers are true, true and then false for good, as the count stays at 0.
    // A negative count is never changed.
    std::optional<bool> _PxyIsLcOperable() const override {
        const int n = nOperable.load();
        if (n < 0) return true;
        if (n == 0) return false;
        nOperable.store(n - 1);
        return true;
    }
    // Independent of nOperable, so a test can have the life cycle not operable while its core
    // still is.
    std::optional<bool> _PxyIsLcCoreOperable() const override { return true; }
    std::optional<bool> _PxyHasLcAnyFailureState() const override { return bAnyFailure.load(); }
    std::optional<bool> _PxyHasLcCompAnyFailureState(ELcCompID, const LcTask&) const override { return false; }
    std::optional<bool> _PxySetLcOperationalState(ELcCompID, bool, const LcTask&) override { return true; }
    // Only stores the notice. It does not raise bAnyFailure, so a test that wants the failure to
    // be visible sets that flag itself.
    void _PxyNotifyLcFailure(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                             const LcTask& atask_) override {
        std::lock_guard lk(m);
        notices.push_back({failedCompID_, frcError_, atask_});
    }
    std::vector<Notice> Notices() const {
        std::lock_guard lk(m);
        return notices;
    }

private:
    mutable std::mutex m;
    std::vector<Notice> notices;
};

// Created through the factory, since the constructor asks for a CtorKey.
inline std::shared_ptr<FakeDelegate> MakeDelegate() { return ProtAbsSlotsObject::Create<FakeDelegate>(0); }

// A run-state register whose coordinated shut-down is running (or not).
class FakeRunState : public HCSLZ {
public:
    std::atomic<bool> bCsds{false};
    // False until a test sets bCsds, and it can be switched while other threads ask.
    bool _HMLZAG() const override { return bCsds; }
};

}  // namespace trte::mainsvctest
