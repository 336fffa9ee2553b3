/*
 * Surrounds a real LcDelegate with scripted doubles, so that a test decides each answer the
 * delegate gets and can read back what it asked for. A test sets flags or hooks on the doubles,
 * makes the delegate through Make or MakeStarted, calls it, and then compares the recorded calls.
 * SetUp publishes the task manager and installs the log manager and the root factory before any
 * delegate is made; TearDown cleans up the delegates first and only then takes these registrations
 * back. Flags read across threads are atomic, but the vectors and plain fields have no lock of
 * their own.
 */
#pragma once

// What the life-cycle delegate's tests share: doubles of the warden, the
// monitor, the task manager, a task, the framework root, the log manager and
// the start configuration, and the fixture that publishes and installs them.
// Test threads only.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "support/reportcapture.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegate.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcwarden.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

namespace trte {
// Names in failure messages.
inline void PrintTo(EFwErrorCode c_, std::ostream* os_) { *os_ << fwenum::Name(c_).value_or("?"); }

namespace lcdelegatetest {

using namespace std::chrono_literals;
using C = EFwErrorCode;
using M = ELcOperationModeID;
using R = ELcSDRequest;
using testsupport::Codes;
using testsupport::RunWithTimeLimit;
// The fixture creates its owned objects with this pass and hands the same value to
// CleanUpByOwnerRequest, so both ends have to use the one constant.
constexpr std::int64_t kPass = 5811;
// Differs from the default task ID 2001, so the root and a plain task can be told apart in ID
// lists such as the skip list of the join.
constexpr std::int64_t kRootUID = 1001;

// ---------------------------------------------------------------------------
// Doubles

struct FakeStatus : ILcStatus {
    FakeStatus(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcStatus(key_, ppass_) {}
    // With all three false nothing has started, and a join then reports no stopped state; tests
    // set them after the delegate exists.
    std::atomic<bool> mainStarted{false}, rootStarted{false}, rootFailed{false};
    bool isMainXTaskStarted() const override { return mainStarted; }
    bool isFwRootStarted() const override { return rootStarted; }
    bool isFwRootFailed() const override { return rootFailed; }

protected:
    std::optional<std::string> _ToString() const override { return "FakeStatus"; }
};

// Warden double: fixed answers, the transitions it was asked for, and a hook
// that plays the manager's failure callback.
struct FakeWarden : ILcWarden {
    FakeWarden(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcWarden(key_, ppass_) {}
    // The arguments of one _GSetLcFailure call; the shared pointer keeps the fatal log alive for
    // later comparison.
    struct Failure {
        ELcCompID cid;
        std::shared_ptr<FatalLog> fl;
        LcTask task;
        bool bSkipReply;
    };
    // The defaults describe an operable life cycle without failures; a test flips a single flag to
    // reach one branch.
    std::atomic<bool> operable{true}, coreOperable{true}, mainFailed{false}, anyFailure{false};
    mutable std::atomic<int> nQueries{0};
    // One status object is handed out for every request, so flags changed after the delegate was
    // made still take effect.
    std::shared_ptr<FakeStatus> status = ProtAbsSlotsObject::Create<FakeStatus>(kPass);
    // Accepts the failure without calling the delegate back; a test that wants the manager's reply
    // puts its own hook here.
    std::function<std::optional<bool>(const Failure&)> onFailure = [](const Failure&) { return true; };
    std::vector<Failure> failures;
    std::vector<std::pair<ELcCompID, bool>> states;
    LcTask lastCompTask;

    // Every yes/no query passes through here to be counted; the counter is mutable because the
    // queries are const.
    bool Q(bool v_) const {
        ++nQueries;
        return v_;
    }
    bool isLcOperable() const override { return Q(operable); }
    bool isLcCoreOperable() const override { return Q(coreOperable); }
    bool isMainXTaskStarted() const override { return Q(true); }
    bool isMainXTaskStopped() const override { return Q(true); }
    bool isMainXTaskFailed() const override { return Q(mainFailed); }
    bool isTaskManagerFailed() const override { return Q(true); }
    bool hasLcAnyFailureState() const override { return Q(anyFailure); }
    bool HasLcCompFRC(ELcCompID, const LcTask& atask_) const override {
        // The interface makes this query const although the double has to remember the task; the
        // cast is defined as long as the warden itself is not a const object.
        const_cast<FakeWarden*>(this)->lastCompTask = atask_;
        return Q(true);
    }
    std::shared_ptr<ILcStatus> _GGetLcStatus(bool) override { return status; }
    std::optional<bool> _GSetLcOperationalState(ELcCompID cid_, bool b_, const LcTask&) override {
        // Only component and state are kept, in call order, and the request is accepted whatever
        // the component.
        states.emplace_back(cid_, b_);
        return true;
    }
    std::optional<bool> _GSetLcFailure(ELcCompID cid_, const std::shared_ptr<FatalLog>& fl_, const LcTask& t_,
                                       bool bSkip_, bool) override {
        // Recorded before the hook runs, so the entry exists even when the hook refuses or throws.
        // The hook gets a reference into the vector and must not cause another failure to be added
        // while it still uses it.
        failures.push_back({cid_, fl_, t_, bSkip_});
        return onFailure(failures.back());
    }
};

struct FakeMon : ILcMonitorView {
    // bByMR starts as true because with false the delegate turns a pre-shut-down request away
    // before it reaches the root.
    std::atomic<bool> bEnabled{false}, bByMR{true};
    std::atomic<int> nEnabledQueries{0};
    // Empty means that no shut-down phase has begun. Both the test and _HMDivCD write it, whereas
    // phasesSet grows only through _HMDivCD, so an empty phasesSet shows that the delegate set
    // nothing.
    std::optional<ELcSDRequest> phase;
    std::vector<ELcSDRequest> phasesSet;

    bool isValid() const override { return true; }
    bool _isDummyMonitor() const override { return false; }
    bool _isCsdsEnabled() const override {
        ++const_cast<FakeMon*>(this)->nEnabledQueries;
        return bEnabled;
    }
    bool _isCsdsRunning() const override { return false; }
    bool _isCsdsShutdownGateOpened() const override { return false; }
    std::optional<ELcSDRequest> _hpDivAC() const override { return phase; }
    // The records it makes (test thread only).
    std::map<std::int64_t, std::shared_ptr<LcTLB>> table;
    int nCeaseCalls = 0;
    std::optional<bool> lastEnding;
    // The monitor made these records and cleans them up when it goes; whoever still holds one then
    // holds a cleaned-up record.
    ~FakeMon() override {
        for (auto& [id, r] : table) r->CleanUp();
    }
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& t_, const std::shared_ptr<TaskIdentity>& ti_,
                                      const std::shared_ptr<TaskExecCard>& xc_, bool bX_) override {
        auto r = std::make_shared<LcTLB>(t_, ti_, xc_, bX_);
        // Keyed by the task's UID, which has to be present because it is dereferenced unchecked;
        // _CreateCeaseTLB finds the record again by this key.
        table[*ti_->dtaskUID()] = r;
        return r;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t id_, const std::shared_ptr<Mutex>& md_,
                                                bool bEnding_) override {
        // Count and ending flag are taken before the lookup, so a request for an unknown ID is
        // recorded too, although it gets null.
        ++nCeaseCalls;
        lastEnding = bEnding_;
        const auto it = table.find(id_);
        if (it == table.end()) return nullptr;
        // The cease record is built on the static part of the task's existing record and then
        // attached to it, so both describe the same task.
        auto c = std::make_shared<LcCeaseTLB>(it->second->lcStaticTLB(), md_, bEnding_);
        it->second->_SetCeaseTLB(c);
        return c;
    }
    bool _isCsdsIdle() const override { return true; }
    bool _isCsdsByMR() const override { return bByMR; }
    bool _isCsdsPreShutdownGateOpened() const override { return false; }
    bool _isCsdsManagedByMR() const override { return false; }
    bool _isCurThreadAttachedToFW() const override { return false; }
    std::optional<std::int64_t> _lcMonRunPhaseFreqMS() const override { return 50; }
    std::shared_ptr<LcTLB> _mainTLB() const override { return nullptr; }
    std::shared_ptr<LcTLB> _GetCurrentTLB() const override { return nullptr; }
    void _ActivateCsdsByMR(std::optional<std::int64_t>) override {}
    void _HMDivCD(ELcSDRequest p_) override {
        // Noted and applied at once, so the next _hpDivAC answers with the new phase.
        phasesSet.push_back(p_);
        phase = p_;
    }
    void _StopCoordinatedShutdown(bool) override {}
    // Runs on the enabling thread.
    std::function<void()> onEnable;
    std::atomic<int> nEnable{0};
    void _EnableCoordinatedShutdown(std::optional<bool>) override {
        // The hook runs before this call returns, so a test can act while the delegate is still in
        // the middle of its enabling step.
        ++nEnable;
        if (onEnable) onEnable();
    }
    void _Update(TlbSummary*) override {}
    LcAliveCounter _GetAliveCounter() const override { return {}; }
    LcCeaseTLBLists _GetCeaseTLBLists(ELcCeaseTLBState, bool) override { return {}; }
};

// Task manager double, published as the task manager while the test runs.
struct FakeTM : TaskManager, ITTMgr, std::enable_shared_from_this<FakeTM> {
    // Set to false, these make the manager refuse a task entry or a delegate.
    std::atomic<bool> bAdd{true}, bInject{true};
    std::atomic<int> nCurTask{0};
    std::vector<std::shared_ptr<AbsCoreTask>> tabled, detached;
    std::vector<std::shared_ptr<ILcDelegate>> injected;
    std::shared_ptr<AbsCoreTask> cur;
    std::optional<bool> lastAutoEncl;
    // Answers a lookup by task ID whatever the ID is; null stands for a main task without an error
    // record.
    std::shared_ptr<CoreTaskError> mainError;
    std::optional<std::vector<std::int64_t>> lastSkip;
    std::optional<bool> lastCleanup;
    // The delegate now injected, or null when there is none or it was withdrawn.
    std::shared_ptr<ILcDelegate> dg;

    // Uses shared_from_this, so the object must already be held by a shared_ptr; otherwise
    // std::bad_weak_ptr is thrown.
    bool Publish() { return _PublishTMgrImpl(shared_from_this()); }
    void Withdraw() { (void)_WithdrawTMgrImpl(this); }

    // True only while a delegate is injected and in normal mode; a missing delegate or a missing
    // answer counts as not available.
    bool _isTMgrAvailable() const override { return dg && dg->_PxyIsLcDelegateModeNormal().value_or(false); }
    std::shared_ptr<AbsCoreTask> _GetCurTask(bool bAutoEncl_) override {
        ++nCurTask;
        lastAutoEncl = bAutoEncl_;
        return cur;
    }
    std::shared_ptr<CoreTaskError> _GetTaskErrorByTID(std::int64_t) override { return mainError; }
    bool _InjectLcDelegate(const std::shared_ptr<ILcDelegate>& d_) override {
        // Each call is noted first, refused ones included. Null is a withdrawal and succeeds even
        // with bInject false, while a refused delegate leaves the earlier dg in place.
        injected.push_back(d_);
        if (!d_) {
            dg.reset();
            return true;
        }
        if (bInject) dg = d_;
        return bInject;
    }
    std::vector<std::int64_t> _StopAllTasks(bool bCleanup_, const std::optional<std::vector<std::int64_t>>& skip_) override {
        lastCleanup = bCleanup_;
        lastSkip = skip_;
        // Fixed IDs that match no task of the tests, so finding {7, 8} in a join's result proves
        // that this answer was passed on.
        return {7, 8};
    }
    std::optional<std::int64_t> _AddTaskEntry(const std::shared_ptr<AbsCoreTask>& t_, bool) override {
        // A refused task gets no UID and does not appear in tabled.
        if (!bAdd) return std::nullopt;
        tabled.push_back(t_);
        return t_->dtaskUID();
    }
    void _DetachTask(const std::shared_ptr<AbsCoreTask>& t_, bool) override { detached.push_back(t_); }
};

// A task with the records of a real one; the host thread is the test's own.
class TestTask : public AbsCoreTask {
public:
    // The defaults give an ordinary core task; rights also decides which kind of error record Make
    // builds.
    struct Opts {
        std::int64_t id = 2001;
        ETaskType type = ETaskType::eCoreTask;
        ETaskRightFlag rights = ETaskRightFlag::eCoreTask;
        bool bEncl = false;
        bool bErrorRecord = true;
        bool bCurThread = false;  // the test's own thread, else a record of its own
    };
    template <class T = TestTask>
    static std::shared_ptr<T> Make(const Opts& o_) {
        // The task is default-constructed and then filled slot by slot, which lets the same steps
        // serve derived doubles such as FakeRoot.
        auto t = std::make_shared<T>();
        // The created thread has an empty body and is wanted for its record and UID; the identity
        // below takes that UID, so badge and host thread agree.
        const auto thr = o_.bCurThread ? PyThread::Current() : PyThread::Create([] {}, "T" + std::to_string(o_.id));
        auto tb = std::make_shared<TaskIdentity>(TaskIdentityArgs{.taskName_ = "T" + std::to_string(o_.id),
                                                                  .taskID_ = o_.id,
                                                                  .threadUID_ = thr->uid(),
                                                                  .taskType_ = o_.type,
                                                                  .trMask_ = o_.rights,
                                                                  .threadNID_ = 4242,
                                                                  .bEnclHThrd_ = o_.bEncl});
        // Has to come before the status at the end, which is built with the mutex read back from
        // this slot.
        t->_tstMtx(Mutex::Create());
        t->_dHThrd(thr);
        t->_tskBadge(tb);
        // A task entitled to listen to foreign errors needs the extended record with a callback,
        // here one that agrees to everything; other tasks get the plain record. With bErrorRecord
        // false the slot stays unset.
        if (o_.bErrorRecord && hasForeignErrorListnerTaskRight(o_.rights)) {
            auto cb = std::make_shared<FwInvocable>([](std::shared_ptr<ErrLog>) -> bool { return true; });
            t->_tskError(std::make_shared<TaskErrorExtended>(t->md, tb, cb));
        } else if (o_.bErrorRecord) {
            t->_tskError(std::make_shared<CoreTaskError>(t->md, tb));
        }
        // The status gets a raw pointer to the task, which avoids an ownership cycle but means
        // that it must not be used once the task is gone.
        t->_tskState(std::make_shared<TaskStatus>(t.get(), t->_tstMtx(), ETaskState::eInitialized));
        return t;
    }
    // The running, aborting and thread answers come from these flags alone and do not follow the
    // status record, which Make sets to eInitialized.
    std::atomic<bool> invalid{false}, running{false}, aborting{false}, threadAlive{true};
    const std::shared_ptr<Mutex> md = Mutex::Create();
    bool _isInvalid() const override { return invalid.load(); }
    // A cleaned-up task hands out no mutex, so callers have to expect null here.
    std::shared_ptr<Mutex> _tdMtx() const override { return invalid.load() ? nullptr : md; }
    // Being invalid outweighs the flag: a task cleaned up while running is true answers false.
    bool isRunning() const override { return !invalid && running; }
    bool isAborting() const override { return aborting; }
    std::optional<bool> isHostThreadAlive() const override { return threadAlive.load(); }
    bool _isAlive() const override { return threadAlive; }

protected:
    void _CleanUp() override {
        // Set before the base clean-up, so that queries made during it already see an invalid
        // task.
        invalid = true;
        AbsCoreTask::_CleanUp();
    }
};

constexpr ETaskRightFlag kRootRights = ETaskRightFlag::eCoreTask | ETaskRightFlag::eErrorObserver |
                                       ETaskRightFlag::eDieXcpTarget | ETaskRightFlag::eDieXcpDelegateTarget;

// The root double: its start, stop, set-up, shut-down action and join are the test's.
class FakeRoot : public TestTask, public IFwRoot {
public:
    // Everything succeeds by default, so a test names only the step that is to fail.
    std::atomic<bool> bStart{true}, bRunAfterStart{true}, bSetup{true}, bAction{true}, bJoin{true};
    std::atomic<int> nStart{0}, nStop{0}, nJoin{0}, nAction{0};
    std::shared_ptr<BinarySemaphore> startSem, stopSem;
    // These note only whether a semaphore was handed over; the start semaphore itself is kept as
    // well, to be examined after the call.
    bool bStartSemGiven = false, bStopSemGiven = false;
    std::shared_ptr<Timeout> joinTimeout;
    std::function<void()> onAction;

    bool _StartFwRoot(const std::shared_ptr<BinarySemaphore>& s_) override {
        ++nStart;
        startSem = s_;
        bStartSemGiven = s_ != nullptr;
        // Returned answer and running state can differ: with bStart true and bRunAfterStart false
        // the start claims success while isRunning stays false. The semaphore is kept but not
        // given.
        running = bStart && bRunAfterStart;
        return bStart;
    }
    bool _StopFwRoot(const std::shared_ptr<BinarySemaphore>& s_) override {
        ++nStop;
        bStopSemGiven = s_ != nullptr;
        running = false;
        return true;
    }
    bool _FinalizeCustomSetup() override { return bSetup; }
    bool _ProcShutdownAction(ELcSDRequest, std::optional<ELcCompID>, const std::shared_ptr<FatalLog>&,
                             const std::shared_ptr<AbsCoreTask>&) override {
        // Counted before the hook and the answer, so a refused action counts too.
        ++nAction;
        if (onAction) onAction();
        return bAction;
    }
    bool _JoinTask(const std::shared_ptr<Timeout>& t_, const PreCheckPtr&, const TaskPtr&, bool) override {
        ++nJoin;
        // Returns at once instead of waiting; bJoin false plays a root that did not end in time.
        // The timeout is kept to show that the join was bounded.
        joinTimeout = t_;
        return bJoin;
    }
};

// Log manager double: a create-only request gets a new fatal log.
struct FakeLogMngr : AbsLogMngr {
    static void Install(const std::shared_ptr<FakeLogMngr>& lm_) { _SetSingleton(lm_); }
    static void Uninstall(const FakeLogMngr* lm_) { _ResetSingleton(lm_); }
    std::vector<std::shared_ptr<FatalLog>> made;
    LogErrCode lastCode;
    std::optional<std::string> lastMsg;
    ~FakeLogMngr() override {
        for (auto& e : made) e->_ForceCleanUp();
    }
    AddLogAnswer _AddLog(ELogType t_, const AddLogArgs& a_) override {
        AddLogAnswer r;
        // Any other request gets an empty answer and leaves lastCode and lastMsg untouched.
        if (a_.logapiOpOption_ != ELogapiOperationOption::eCreateLogOnly) return r;
        lastCode = a_.errCode_;
        lastMsg = a_.msg_;
        // The log carries the fixed code 4711, not the requested one, so tests have to compare the
        // request through lastCode.
        r.fatalLog = FatalLog::Create(t_, {.errCode_ = 4711, .item_ = {.shortMsg_ = a_.msg_}});
        made.push_back(r.fatalLog);
        return r;
    }
};

// Claims validity and leaves both log levels open; a test clears valid to offer a configuration
// that is to be rejected.
struct FakeStartCfg : IFwStartConfig {
    bool valid = true;
    bool _isValid() const override { return valid; }
    bool _isReleaseModeEnabled() const override { return false; }
    std::optional<ELogLevel> _fwLogLevel() const override { return std::nullopt; }
    std::optional<ELogLevel> _userLogLevel() const override { return std::nullopt; }
};

// ---------------------------------------------------------------------------
// Fixture: a published task manager, a root factory, an installed log manager.

class LcDelegateTest : public ::testing::Test {
public:
    void SetUp() override {
        // A vanilla fatal error of an earlier case would keep every root from being made.
        if (const auto v = VLoggingImpl::_GetInstance(false)) (void)v->_ClearLogHistory();
        // The failure record is static and outlives a case; it is emptied and given a fresh
        // history, or one case's failure would refuse the next root start.
        LcFailure::_ResetForTests();
        hist_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
        LcFailure::_SetLcXStatusHistory(hist_);
        ASSERT_TRUE(tm_->Publish());
        FakeLogMngr::Install(lm_);
        // Runs when a delegate asks for its root and reads rootOpts_ and bRootFactory_ at that
        // moment, so both must be set before Make. Task and root pointer of the handle share one
        // object. The lambda captures this, which is why TearDown has to remove it.
        LcDelegate::_SetFwRootFactory([this](const std::shared_ptr<ILcMonitorView>&) {
            FwRootHandle h;
            if (!bRootFactory_) return h;
            root_ = TestTask::Make<FakeRoot>(rootOpts_);
            h.task = root_;
            h.root = root_;
            return h;
        });
    }
    void TearDown() override {
        // Delegates go first, while the managers and doubles they were made with are still in
        // place.
        for (auto& d : made_) d->CleanUpByOwnerRequest(kPass);
        LcDelegate::_SetFwRootFactory(nullptr);
        FakeLogMngr::Uninstall(lm_.get());
        tm_->Withdraw();
        for (auto& t : tasks_) t->CleanUp();
        if (root_) root_->CleanUp();
        LcFailure::_ResetForTests();
        hist_->CleanUpByOwnerRequest(kPass);
        warden_->CleanUpByOwnerRequest(kPass);
    }
    // A fresh set of doubles for the next case of a table.
    void Renew() {
        // Called by hand between the SetUp and TearDown that gtest runs itself, so the set made
        // for the first table row is discarded unused and the last set is left to gtest.
        TearDown();
        made_.clear();
        root_.reset();
        tasks_.clear();
        warden_ = ProtAbsSlotsObject::Create<FakeWarden>(kPass);
        mon_ = std::make_shared<FakeMon>();
        tm_ = std::make_shared<FakeTM>();
        lm_ = std::make_shared<FakeLogMngr>();
        bRootFactory_ = true;
        // Has to repeat the member's initial value below, or rows after a Renew would run with
        // another root than the first.
        rootOpts_ = {.id = kRootUID, .type = ETaskType::eFwRootTask, .rights = kRootRights, .bCurThread = true};
        SetUp();
    }
    static std::optional<std::int64_t> RecordedCode() {
        // Widened to an integer to be compared with an expected enum value; empty means that no
        // failure is recorded.
        const auto f = LcFailure::_GetLcFailure();
        return f ? std::optional<std::int64_t>(f->errorCode()) : std::nullopt;
    }
    std::shared_ptr<LcDelegate> Make(std::shared_ptr<const IFwStartConfig> cfg_ = std::make_shared<FakeStartCfg>()) {
        auto d = LcDelegate::Create(kPass, ELcScope::eFullIPC, warden_, mon_, std::move(cfg_));
        // Only a delegate that was really made is listed for TearDown; null goes back to the
        // caller, who has to check it.
        if (d) made_.push_back(d);
        return d;
    }
    // A delegate whose root has started: normal mode.
    std::shared_ptr<LcDelegate> MakeStarted() {
        auto d = Make();
        if (d) {
            // A failed start marks the test as failed but still returns the delegate, so callers'
            // null check covers creation only.
            EXPECT_TRUE(d->_PxyStartFwRoot());
        }
        return d;
    }
    std::shared_ptr<TestTask> Task(TestTask::Opts o_ = {}) {
        auto t = TestTask::Make(o_);
        // Kept so that TearDown cleans the task up after the delegates that may have used it.
        tasks_.push_back(t);
        return t;
    }
    static std::shared_ptr<FatalLog> Fatal() {
        auto e = FatalLog::Create(ELogType::FTL, {.errCode_ = 4711, .item_ = {.shortMsg_ = "it broke"}});
        // Without this mark the entry would only be of fatal type. The fixture keeps no list of
        // these logs, so each case calls _ForceCleanUp itself.
        e->_SetErrorImpact(EErrorImpact::eByFatalError);
        return e;
    }
    // Runs fn_ on another thread within the limit: a lock left held fails the case.
    static void OnOtherThread(const std::function<void()>& fn_) {
        // The join lies inside the limited body, so a thread stuck on a lock runs into the limit
        // and the captured reference to fn_ outlives the thread.
        RunWithTimeLimit(20s, [&] {
            std::thread th(fn_);
            th.join();
        });
    }

    // Made anew by each SetUp, which is why Renew does not replace it.
    std::shared_ptr<LcXStatusHistory> hist_;
    std::shared_ptr<FakeWarden> warden_ = ProtAbsSlotsObject::Create<FakeWarden>(kPass);
    std::shared_ptr<FakeMon> mon_ = std::make_shared<FakeMon>();
    std::shared_ptr<FakeTM> tm_ = std::make_shared<FakeTM>();
    std::shared_ptr<FakeLogMngr> lm_ = std::make_shared<FakeLogMngr>();
    bool bRootFactory_ = true;
    TestTask::Opts rootOpts_{.id = kRootUID, .type = ETaskType::eFwRootTask, .rights = kRootRights, .bCurThread = true};
    // Null until the factory has run, that is until a delegate has been made.
    std::shared_ptr<FakeRoot> root_;
    std::vector<std::shared_ptr<LcDelegate>> made_;
    std::vector<std::shared_ptr<TestTask>> tasks_;
};

}  // namespace lcdelegatetest
}  // namespace trte
