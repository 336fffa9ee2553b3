// Life-cycle delegate beside its plain baseline, from one and eight threads:
// - the current proxy information (asked on every log request): availability
//   under the mode lock, the calling task from the task manager, two task
//   records and the proxy record;
// - the operable query through the warden's lock and the status's lock;
// - baseline: a read of one int under an uncontended std::mutex.
// A real warden and status; the task manager, the root and the monitor are
// doubles that answer at once.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/tiflcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegate.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcwarden.hpp"
#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"

namespace {

using namespace trte;
constexpr std::int64_t kPass = 5812;

// Describes a valid monitor with no coordinated shutdown: not enabled, not running, idle, no gate
// opened and no request pending. Record look-ups and creations return null, and the update leaves
// the caller's summary untouched.
struct BenchMon : ILcMonitorView {
    bool isValid() const override { return true; }
    bool _isDummyMonitor() const override { return false; }
    bool _isCsdsEnabled() const override { return false; }
    bool _isCsdsRunning() const override { return false; }
    bool _isCsdsShutdownGateOpened() const override { return false; }
    std::optional<ELcSDRequest> _hpDivAC() const override { return std::nullopt; }
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>&, const std::shared_ptr<TaskIdentity>&,
                                      const std::shared_ptr<TaskExecCard>&, bool) override {
        return nullptr;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t, const std::shared_ptr<Mutex>&, bool) override {
        return nullptr;
    }
    bool _isCsdsIdle() const override { return true; }
    bool _isCsdsByMR() const override { return false; }
    bool _isCsdsPreShutdownGateOpened() const override { return false; }
    bool _isCsdsManagedByMR() const override { return false; }
    bool _isCurThreadAttachedToFW() const override { return false; }
    std::optional<std::int64_t> _lcMonRunPhaseFreqMS() const override { return 50; }
    std::shared_ptr<LcTLB> _mainTLB() const override { return nullptr; }
    std::shared_ptr<LcTLB> _GetCurrentTLB() const override { return nullptr; }
    void _ActivateCsdsByMR(std::optional<std::int64_t>) override {}
    void _HMDivCD(ELcSDRequest) override {}
    void _StopCoordinatedShutdown(bool) override {}
    void _EnableCoordinatedShutdown(std::optional<bool>) override {}
    void _Update(TlbSummary*) override {}
    LcAliveCounter _GetAliveCounter() const override { return {}; }
    LcCeaseTLBLists _GetCeaseTLBLists(ELcCeaseTLBState, bool) override { return {}; }
};

struct BenchMngr : TILcManager {};

// The calling task is always the same one; set before the threads start.
struct BenchTM : TaskManager, ITTMgr, std::enable_shared_from_this<BenchTM> {
    std::shared_ptr<AbsCoreTask> cur;
    // shared_from_this throws unless a shared pointer already owns the object, so this cannot be
    // called from the constructor; Setup makes the manager with make_shared first and publishes it
    // afterwards.
    bool Publish() { return _PublishTMgrImpl(shared_from_this()); }
    void Withdraw() { (void)_WithdrawTMgrImpl(this); }
    // Reads cur without a lock. It is written once, in Setup's constructor, which the static in
    // S() completes before any thread gets hold of the setup.
    std::shared_ptr<AbsCoreTask> _GetCurTask(bool) override { return cur; }
    bool _InjectLcDelegate(const std::shared_ptr<ILcDelegate>&) override { return true; }
    // Stores nothing and answers with the ID the task already carries, so an added task cannot be
    // found through this double.
    std::optional<std::int64_t> _AddTaskEntry(const std::shared_ptr<AbsCoreTask>& t_, bool) override {
        return t_->dtaskUID();
    }
};

class BenchTask : public AbsCoreTask {
public:
    // T lets the same steps build a BenchRoot and return it under its own type, which the root
    // factory needs because the handle takes the object in two roles.
    template <class T = BenchTask>
    static std::shared_ptr<T> Make(std::int64_t id_, ETaskType type_, ETaskRightFlag rights_,
                                   std::shared_ptr<PyThread> thr_) {
        auto t = std::make_shared<T>();
        // The identity takes its thread ID from thr_, so thr_ must not be null. An id_ of 2001
        // gives the name "B2001".
        auto tb = std::make_shared<TaskIdentity>(TaskIdentityArgs{.taskName_ = "B" + std::to_string(id_),
                                                                  .taskID_ = id_,
                                                                  .threadUID_ = thr_->uid(),
                                                                  .taskType_ = type_,
                                                                  .trMask_ = rights_});
        // Has to come before the task status is built below, since that step reads the mutex back
        // through _tstMtx().
        t->_tstMtx(Mutex::Create());
        t->_dHThrd(thr_);
        t->_tskBadge(tb);
        // The rights choose the error object: a task that may listen to foreign errors gets the
        // extended one with a callback, any other the plain one. The callback returns true without
        // looking at the entry.
        if (hasForeignErrorListnerTaskRight(rights_)) {
            auto cb = std::make_shared<FwInvocable>([](std::shared_ptr<ErrLog>) -> bool { return true; });
            t->_tskError(std::make_shared<TaskErrorExtended>(t->md, tb, cb));
        } else {
            t->_tskError(std::make_shared<CoreTaskError>(t->md, tb));
        }
        // The status receives a raw pointer to the task that holds it, so it must not be used once
        // that task is gone.
        t->_tskState(std::make_shared<TaskStatus>(t.get(), t->_tstMtx(), ETaskState::eInitialized));
        return t;
    }
    // Atomic, so the queries below can run on other threads while _CleanUp sets it.
    std::atomic<bool> invalid{false};
    // Created with the object and never replaced, so Make can pass it straight to the error
    // object, whatever _tdMtx() later returns.
    const std::shared_ptr<Mutex> md = Mutex::Create();
    bool _isInvalid() const override { return invalid.load(); }
    // Gives null once the task is cleaned up, although md itself still exists; callers have to
    // check for that.
    std::shared_ptr<Mutex> _tdMtx() const override { return invalid.load() ? nullptr : md; }
    bool isRunning() const override { return !invalid; }
    std::optional<bool> isHostThreadAlive() const override { return true; }

protected:
    void _CleanUp() override {
        // Set ahead of the base clean-up, so the task already reports itself invalid and not
        // running while the base class takes its parts down.
        invalid = true;
        AbsCoreTask::_CleanUp();
    }
};

class BenchRoot : public BenchTask, public IFwRoot {
public:
    // Reports success at once and leaves the semaphore untouched: no thread is started, and a
    // caller waiting on the semaphore would not be woken from here.
    bool _StartFwRoot(const std::shared_ptr<BinarySemaphore>&) override { return true; }
};

struct BenchLogMngr : AbsLogMngr {
    static void Install(const std::shared_ptr<BenchLogMngr>& lm_) { _SetSingleton(lm_); }
};

// Release mode is on and neither log level is given.
struct BenchCfg : IFwStartConfig {
    bool _isValid() const override { return true; }
    bool _isReleaseModeEnabled() const override { return true; }
    std::optional<ELogLevel> _fwLogLevel() const override { return std::nullopt; }
    std::optional<ELogLevel> _userLogLevel() const override { return std::nullopt; }
};

// One delegate in normal mode for the whole run.
struct Setup {
    // Members are destroyed in reverse order of declaration, so the setup lets go of the delegate
    // first and of the task manager last.
    std::shared_ptr<BenchTM> tm = std::make_shared<BenchTM>();
    std::shared_ptr<BenchMngr> mngr = std::make_shared<BenchMngr>();
    std::shared_ptr<LcWarden> warden;
    std::shared_ptr<BenchRoot> root;
    std::shared_ptr<LcDelegate> dg;

    Setup() {
        (void)tm->Publish();
        // The log manager and the published task manager are in place before the warden and the
        // delegate are created.
        BenchLogMngr::Install(std::make_shared<BenchLogMngr>());
        warden = LcWarden::Create(kPass, mngr);
        const auto rights = ETaskRightFlag::eCoreTask | ETaskRightFlag::eErrorObserver | ETaskRightFlag::eDieXcpTarget |
                            ETaskRightFlag::eDieXcpDelegateTarget;
        // Registered before the delegate is created. The lambda keeps this, so the Setup must
        // outlive any call of the factory, which the static in S() provides; rights is copied
        // because the local ends with the constructor.
        LcDelegate::_SetFwRootFactory([this, rights](const std::shared_ptr<ILcMonitorView>&) {
            // The root is tied to whichever thread runs the factory, and the member keeps a
            // reference to it beside the handle's two.
            root = BenchTask::Make<BenchRoot>(1001, ETaskType::eFwRootTask, rights, PyThread::Current());
            return FwRootHandle{root, root};
        });
        // This task carries the core-task right alone. Its thread has an empty body, but the task
        // reports its host thread as alive regardless.
        tm->cur = BenchTask::Make(2001, ETaskType::eCoreTask, ETaskRightFlag::eCoreTask,
                                  PyThread::Create([] {}, "BenchCur"));
        dg = LcDelegate::Create(kPass, ELcScope::eFullIPC, warden, std::make_shared<BenchMon>(),
                                std::make_shared<BenchCfg>());
        // Create may give null, in which case the start is skipped and the delegate benchmarks end
        // with an error instead of dereferencing it.
        if (dg) (void)dg->_PxyStartFwRoot();
    }
};

// The first caller builds the setup while other benchmark threads wait here. Both benchmarks call
// this before their loops, so the construction is not timed, and both share one delegate.
Setup& S() {
    static Setup s;
    return s;
}

void BM_Delegate_CurProxyInfo(benchmark::State& st_) {
    auto& s = S();
    if (!s.dg) {
        st_.SkipWithError("no delegate");
        return;
    }
    for (auto _ : st_) {
        auto pi = s.dg->_PxyGetCurProxyInfo();
        benchmark::DoNotOptimize(pi.get());
        // Inside the loop, so the reported time covers taking the information apart as well as
        // getting it. A null result is passed over without ending the run.
        if (pi) pi->CleanUp();
    }
}
BENCHMARK(BM_Delegate_CurProxyInfo)->Threads(1)->Threads(8)->UseRealTime();

void BM_Delegate_IsLcOperable(benchmark::State& st_) {
    auto& s = S();
    if (!s.dg) {
        st_.SkipWithError("no delegate");
        return;
    }
    for (auto _ : st_) benchmark::DoNotOptimize(s.dg->_PxyIsLcOperable());
}
BENCHMARK(BM_Delegate_IsLcOperable)->Threads(1)->Threads(8)->UseRealTime();

// Baseline: one int under an uncontended mutex (a mutex per thread).
void BM_Plain_MutexRead(benchmark::State& st_) {
    std::mutex m;
    int v = 1;
    for (auto _ : st_) {
        // Held to the end of the iteration, so both the lock and the unlock are measured.
        std::lock_guard lk(m);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Plain_MutexRead)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
