#include "trte/rfw/fwssys/fwcore/lc/lcdelegate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <any>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/reportcapture.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcwarden.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
// Names in failure messages.
inline void PrintTo(EFwErrorCode c_, std::ostream* os_) { *os_ << fwenum::Name(c_).value_or("?"); }
namespace {

using namespace std::chrono_literals;
using C = EFwErrorCode;
using M = ELcOperationModeID;
using R = ELcSDRequest;
using testsupport::Codes;
using testsupport::RunWithTimeLimit;
constexpr std::int64_t kPass = 5811;
constexpr std::int64_t kRootUID = 1001;

// ---------------------------------------------------------------------------
// Doubles

struct FakeStatus : ILcStatus {
    FakeStatus(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcStatus(key_, ppass_) {}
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
    struct Failure {
        ELcCompID cid;
        std::shared_ptr<FatalLog> fl;
        LcTask task;
        bool bSkipReply;
    };
    std::atomic<bool> operable{true}, coreOperable{true}, mainFailed{false}, anyFailure{false};
    mutable std::atomic<int> nQueries{0};
    std::shared_ptr<FakeStatus> status = ProtAbsSlotsObject::Create<FakeStatus>(kPass);
    std::function<std::optional<bool>(const Failure&)> onFailure = [](const Failure&) { return true; };
    std::vector<Failure> failures;
    std::vector<std::pair<ELcCompID, bool>> states;
    LcTask lastCompTask;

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
        const_cast<FakeWarden*>(this)->lastCompTask = atask_;
        return Q(true);
    }
    std::shared_ptr<ILcStatus> _GGetLcStatus(bool) override { return status; }
    std::optional<bool> _GSetLcOperationalState(ELcCompID cid_, bool b_, const LcTask&) override {
        states.emplace_back(cid_, b_);
        return true;
    }
    std::optional<bool> _GSetLcFailure(ELcCompID cid_, const std::shared_ptr<FatalLog>& fl_, const LcTask& t_,
                                       bool bSkip_, bool) override {
        failures.push_back({cid_, fl_, t_, bSkip_});
        return onFailure(failures.back());
    }
};

struct FakeMon : ILcMonitorView {
    std::atomic<bool> bEnabled{false}, bByMR{true};
    std::atomic<int> nEnabledQueries{0};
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
    ~FakeMon() override {
        for (auto& [id, r] : table) r->CleanUp();
    }
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& t_, const std::shared_ptr<TaskIdentity>& ti_,
                                      const std::shared_ptr<TaskExecCard>& xc_, bool bX_) override {
        auto r = std::make_shared<LcTLB>(t_, ti_, xc_, bX_);
        table[*ti_->dtaskUID()] = r;
        return r;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t id_, const std::shared_ptr<Mutex>& md_,
                                                bool bEnding_) override {
        ++nCeaseCalls;
        lastEnding = bEnding_;
        const auto it = table.find(id_);
        if (it == table.end()) return nullptr;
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
        phasesSet.push_back(p_);
        phase = p_;
    }
    void _StopCoordinatedShutdown(bool) override {}
    // Runs on the enabling thread.
    std::function<void()> onEnable;
    std::atomic<int> nEnable{0};
    void _EnableCoordinatedShutdown(std::optional<bool>) override {
        ++nEnable;
        if (onEnable) onEnable();
    }
    void _Update(TlbSummary*) override {}
    LcAliveCounter _GetAliveCounter() const override { return {}; }
    LcCeaseTLBLists _GetCeaseTLBLists(ELcCeaseTLBState, bool) override { return {}; }
};

// Task manager double, published as the task manager while the test runs.
struct FakeTM : TaskManager, ITTMgr, std::enable_shared_from_this<FakeTM> {
    std::atomic<bool> bAdd{true}, bInject{true};
    std::atomic<int> nCurTask{0};
    std::vector<std::shared_ptr<AbsCoreTask>> tabled, detached;
    std::vector<std::shared_ptr<ILcDelegate>> injected;
    std::shared_ptr<AbsCoreTask> cur;
    std::optional<bool> lastAutoEncl;
    std::shared_ptr<CoreTaskError> mainError;
    std::optional<std::vector<std::int64_t>> lastSkip;
    std::optional<bool> lastCleanup;
    std::shared_ptr<ILcDelegate> dg;

    bool Publish() { return _PublishTMgrImpl(shared_from_this()); }
    void Withdraw() { (void)_WithdrawTMgrImpl(this); }

    bool _isTMgrAvailable() const override { return dg && dg->_PxyIsLcDelegateModeNormal().value_or(false); }
    std::shared_ptr<AbsCoreTask> _GetCurTask(bool bAutoEncl_) override {
        ++nCurTask;
        lastAutoEncl = bAutoEncl_;
        return cur;
    }
    std::shared_ptr<CoreTaskError> _GetTaskErrorByTID(std::int64_t) override { return mainError; }
    bool _InjectLcDelegate(const std::shared_ptr<ILcDelegate>& d_) override {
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
        return {7, 8};
    }
    std::optional<std::int64_t> _AddTaskEntry(const std::shared_ptr<AbsCoreTask>& t_, bool) override {
        if (!bAdd) return std::nullopt;
        tabled.push_back(t_);
        return t_->dtaskUID();
    }
    void _DetachTask(const std::shared_ptr<AbsCoreTask>& t_, bool) override { detached.push_back(t_); }
};

// A task with the records of a real one; the host thread is the test's own.
class TestTask : public AbsCoreTask {
public:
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
        auto t = std::make_shared<T>();
        const auto thr = o_.bCurThread ? PyThread::Current() : PyThread::Create([] {}, "T" + std::to_string(o_.id));
        auto tb = std::make_shared<TaskIdentity>(TaskIdentityArgs{.taskName_ = "T" + std::to_string(o_.id),
                                                                  .taskID_ = o_.id,
                                                                  .threadUID_ = thr->uid(),
                                                                  .taskType_ = o_.type,
                                                                  .trMask_ = o_.rights,
                                                                  .threadNID_ = 4242,
                                                                  .bEnclHThrd_ = o_.bEncl});
        t->_tstMtx(Mutex::Create());
        t->_dHThrd(thr);
        t->_tskBadge(tb);
        if (o_.bErrorRecord && hasForeignErrorListnerTaskRight(o_.rights)) {
            auto cb = std::make_shared<FwInvocable>([](std::shared_ptr<ErrLog>) -> bool { return true; });
            t->_tskError(std::make_shared<TaskErrorExtended>(t->md, tb, cb));
        } else if (o_.bErrorRecord) {
            t->_tskError(std::make_shared<CoreTaskError>(t->md, tb));
        }
        t->_tskState(std::make_shared<TaskStatus>(t.get(), t->_tstMtx(), ETaskState::eInitialized));
        return t;
    }
    std::atomic<bool> invalid{false}, running{false}, aborting{false}, threadAlive{true};
    const std::shared_ptr<Mutex> md = Mutex::Create();
    bool _isInvalid() const override { return invalid.load(); }
    std::shared_ptr<Mutex> _tdMtx() const override { return invalid.load() ? nullptr : md; }
    bool isRunning() const override { return !invalid && running; }
    bool isAborting() const override { return aborting; }
    std::optional<bool> isHostThreadAlive() const override { return threadAlive.load(); }
    bool _isAlive() const override { return threadAlive; }

protected:
    void _CleanUp() override {
        invalid = true;
        AbsCoreTask::_CleanUp();
    }
};

constexpr ETaskRightFlag kRootRights = ETaskRightFlag::eCoreTask | ETaskRightFlag::eErrorObserver |
                                       ETaskRightFlag::eDieXcpTarget | ETaskRightFlag::eDieXcpDelegateTarget;

// The root double: its start, stop, set-up, shut-down action and join are the test's.
class FakeRoot : public TestTask, public IFwRoot {
public:
    std::atomic<bool> bStart{true}, bRunAfterStart{true}, bSetup{true}, bAction{true}, bJoin{true};
    std::atomic<int> nStart{0}, nStop{0}, nJoin{0}, nAction{0};
    std::shared_ptr<BinarySemaphore> startSem, stopSem;
    bool bStartSemGiven = false, bStopSemGiven = false;
    std::shared_ptr<Timeout> joinTimeout;
    std::function<void()> onAction;

    bool _StartFwRoot(const std::shared_ptr<BinarySemaphore>& s_) override {
        ++nStart;
        startSem = s_;
        bStartSemGiven = s_ != nullptr;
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
        ++nAction;
        if (onAction) onAction();
        return bAction;
    }
    bool _JoinTask(const std::shared_ptr<Timeout>& t_, const PreCheckPtr&, const TaskPtr&) override {
        ++nJoin;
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
        if (a_.logapiOpOption_ != ELogapiOperationOption::eCreateLogOnly) return r;
        lastCode = a_.errCode_;
        lastMsg = a_.msg_;
        r.fatalLog = FatalLog::Create(t_, {.errCode_ = 4711, .item_ = {.shortMsg_ = a_.msg_}});
        made.push_back(r.fatalLog);
        return r;
    }
};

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
        LcFailure::_ResetForTests();
        hist_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
        LcFailure::_SetLcXStatusHistory(hist_);
        ASSERT_TRUE(tm_->Publish());
        FakeLogMngr::Install(lm_);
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
        TearDown();
        made_.clear();
        root_.reset();
        tasks_.clear();
        warden_ = ProtAbsSlotsObject::Create<FakeWarden>(kPass);
        mon_ = std::make_shared<FakeMon>();
        tm_ = std::make_shared<FakeTM>();
        lm_ = std::make_shared<FakeLogMngr>();
        bRootFactory_ = true;
        rootOpts_ = {.id = kRootUID, .type = ETaskType::eFwRootTask, .rights = kRootRights, .bCurThread = true};
        SetUp();
    }
    static std::optional<std::int64_t> RecordedCode() {
        const auto f = LcFailure::_GetLcFailure();
        return f ? std::optional<std::int64_t>(f->errorCode()) : std::nullopt;
    }
    std::shared_ptr<LcDelegate> Make(std::shared_ptr<const IFwStartConfig> cfg_ = std::make_shared<FakeStartCfg>()) {
        auto d = LcDelegate::Create(kPass, ELcScope::eFullIPC, warden_, mon_, std::move(cfg_));
        if (d) made_.push_back(d);
        return d;
    }
    // A delegate whose root has started: normal mode.
    std::shared_ptr<LcDelegate> MakeStarted() {
        auto d = Make();
        if (d) {
            EXPECT_TRUE(d->_PxyStartFwRoot());
        }
        return d;
    }
    std::shared_ptr<TestTask> Task(TestTask::Opts o_ = {}) {
        auto t = TestTask::Make(o_);
        tasks_.push_back(t);
        return t;
    }
    static std::shared_ptr<FatalLog> Fatal() {
        auto e = FatalLog::Create(ELogType::FTL, {.errCode_ = 4711, .item_ = {.shortMsg_ = "it broke"}});
        e->_SetErrorImpact(EErrorImpact::eByFatalError);
        return e;
    }
    // Runs fn_ on another thread within the limit: a lock left held fails the case.
    static void OnOtherThread(const std::function<void()>& fn_) {
        RunWithTimeLimit(20s, [&] {
            std::thread th(fn_);
            th.join();
        });
    }

    std::shared_ptr<LcXStatusHistory> hist_;
    std::shared_ptr<FakeWarden> warden_ = ProtAbsSlotsObject::Create<FakeWarden>(kPass);
    std::shared_ptr<FakeMon> mon_ = std::make_shared<FakeMon>();
    std::shared_ptr<FakeTM> tm_ = std::make_shared<FakeTM>();
    std::shared_ptr<FakeLogMngr> lm_ = std::make_shared<FakeLogMngr>();
    bool bRootFactory_ = true;
    TestTask::Opts rootOpts_{.id = kRootUID, .type = ETaskType::eFwRootTask, .rights = kRootRights, .bCurThread = true};
    std::shared_ptr<FakeRoot> root_;
    std::vector<std::shared_ptr<LcDelegate>> made_;
    std::vector<std::shared_ptr<TestTask>> tasks_;
};

// ---------------------------------------------------------------------------
// Construction

TEST_F(LcDelegateTest, ConstructionTable) {
    struct Case {
        const char* name;
        std::function<void(LcDelegateTest&)> prep;
        std::optional<C> recorded;
        std::vector<C> reports;
        bool bTabledAfter;    // the root stays in the task table
        bool bRootCleanedUp;  // the root made is cleaned up
    };
    const std::vector<Case> cases = {
        {"success", [](LcDelegateTest&) {}, std::nullopt, {}, true, false},
        {"no task manager", [](LcDelegateTest& t) { t.tm_->Withdraw(); }, C::FE_LCSF_072, {C::VFE_00386}, false, false},
        {"no task manager, failure recorded",
         [](LcDelegateTest& t) {
             t.tm_->Withdraw();
             LcFailure::CheckSetLcSetupFailure(C::FE_LCSF_001);
         },
         C::FE_LCSF_001,
         {C::VFE_00386},
         false,
         false},
        {"root not constructed", [](LcDelegateTest& t) { t.bRootFactory_ = false; }, C::FE_LCSF_082, {C::VUE_00037},
         false, false},
        {"root of the wrong type", [](LcDelegateTest& t) { t.rootOpts_.type = ETaskType::eCoreTask; },
         C::FE_LCSF_082, {C::VFE_00396}, false, true},
        {"root encloses a host thread", [](LcDelegateTest& t) { t.rootOpts_.bEncl = true; }, C::FE_LCSF_083,
         {C::VFE_00397}, false, true},
        {"root lacks a right", [](LcDelegateTest& t) { t.rootOpts_.rights = ETaskRightFlag::eCoreTask; },
         C::FE_LCSF_084, {C::VFE_00398}, false, true},
        {"task table refuses the root", [](LcDelegateTest& t) { t.tm_->bAdd = false; }, C::FE_LCSF_085,
         {C::VFE_00399}, false, true},
        {"root's task information invalid", [](LcDelegateTest& t) { t.rootOpts_.bErrorRecord = false; },
         C::FE_LCSF_086, {C::VFE_00400}, false, true},
        {"injection refused", [](LcDelegateTest& t) { t.tm_->bInject = false; }, C::FE_LCSF_074, {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        c.prep(*this);
        vlogapi::ReportCapture cap;
        const auto d = Make();
        EXPECT_EQ(d != nullptr, !c.recorded);
        EXPECT_EQ(RecordedCode(), c.recorded ? std::optional<std::int64_t>(toSInt(*c.recorded)) : std::nullopt);
        EXPECT_EQ(Codes(cap), c.reports);
        EXPECT_EQ(ILcDelegate::_sgltn.load(), d.get());
        // Every table entry the construction made is withdrawn on failure.
        const bool bTabled = !tm_->tabled.empty() && (tm_->detached.size() < tm_->tabled.size());
        EXPECT_EQ(bTabled, c.bTabledAfter);
        if (root_) {
            EXPECT_EQ(root_->invalid.load(), c.bRootCleanedUp);
        }
        if (d) {
            EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eIdle);
            EXPECT_EQ(d->_PxyGetTaskMngr(), tm_);
            EXPECT_EQ(d->_PxyGetTTaskMngr(), tm_);
            EXPECT_EQ(tm_->dg, d);
            EXPECT_FALSE(d->_PxyIsLcDelegateInfoAvailable().value());
            EXPECT_FALSE(d->_PxyIsTaskMngrAvailable().value());
        } else {
            EXPECT_EQ(tm_->dg, nullptr);
        }
    }
}

TEST_F(LcDelegateTest, InputChecksRecordTheFirstFailingCheckOnly) {
    auto bad = std::make_shared<FakeStartCfg>();
    bad->valid = false;
    struct Case {
        const char* name;
        std::function<std::shared_ptr<LcDelegate>()> make;
        C recorded;
    };
    const std::vector<Case> cases = {
        {"bad scope and warden",
         [&] { return LcDelegate::Create(kPass, static_cast<ELcScope>(9), nullptr, mon_, bad); }, C::FE_LCSF_066},
        {"no warden", [&] { return LcDelegate::Create(kPass, ELcScope::eFullIPC, nullptr, mon_, bad); },
         C::FE_LCSF_067},
        {"no monitor", [&] { return LcDelegate::Create(kPass, ELcScope::eFullIPC, warden_, nullptr, bad); },
         C::FE_LCSF_068},
        {"invalid configuration", [&] { return LcDelegate::Create(kPass, ELcScope::eFullIPC, warden_, mon_, bad); },
         C::FE_LCSF_069},
        {"no configuration",
         [&] { return LcDelegate::Create(kPass, ELcScope::eFullIPC, warden_, mon_, nullptr); }, C::FE_LCSF_069},
        {"registered already",
         [&] {
             EXPECT_NE(Make(), nullptr);
             LcFailure::_ResetForTests();
             LcFailure::_SetLcXStatusHistory(hist_);
             return Make();
         },
         C::FE_LCSF_103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        vlogapi::ReportCapture cap;
        EXPECT_EQ(c.make(), nullptr);
        EXPECT_EQ(RecordedCode(), toSInt(c.recorded));
        EXPECT_TRUE(Codes(cap).empty());
        EXPECT_EQ(ILcDelegate::_sgltn.load(), made_.empty() ? nullptr : made_[0].get());
    }
    // The registered delegate stays untouched.
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0]->_PxyGetTaskMngr(), tm_);
    EXPECT_EQ(tm_->tabled.size(), 1u);
    EXPECT_EQ(tm_->dg, made_[0]);
}

TEST_F(LcDelegateTest, LogManagerIsCreatedWhenMissingAndItsFailureWithdrawsTheDelegate) {
    FakeLogMngr::Uninstall(lm_.get());
    warden_->anyFailure = true;  // the log manager refuses to start on a failed life cycle
    vlogapi::ReportCapture cap;
    EXPECT_EQ(Make(), nullptr);
    EXPECT_EQ(RecordedCode(), toSInt(C::FE_LCSF_075));
    EXPECT_TRUE(cap.Has(C::VUE_00034));
    EXPECT_EQ(ILcDelegate::_sgltn.load(), nullptr);
    EXPECT_EQ(tm_->dg, nullptr);
    ASSERT_NE(root_, nullptr);
    EXPECT_TRUE(root_->invalid.load());
    EXPECT_EQ(tm_->detached.size(), 1u);
    EXPECT_EQ(AbsLogMngr::GetInstance(), nullptr);
}

// ---------------------------------------------------------------------------
// Operation mode

TEST_F(LcDelegateTest, OperationModeMovesForwardOnlyAndLatchesCeaseMode) {
    const auto d = Make();
    ASSERT_NE(d, nullptr);
    struct Step {
        const char* name;
        std::function<void()> act;
        M mode;
        bool bNormal, bShutdown;
    };
    const std::vector<Step> steps = {
        {"fresh", [] {}, M::eIdle, false, false},
        {"root started", [&] { EXPECT_TRUE(d->_PxyStartFwRoot()); }, M::eLcNormal, true, false},
        {"coordinated shut-down enabled", [&] { mon_->bEnabled = true; }, M::eLcCeaseMode, true, false},
        {"monitor disabled again: still latched", [&] { mon_->bEnabled = false; }, M::eLcCeaseMode, true, false},
        {"failure phase is pre-shut-down", [&] { d->_PxyCheckSetCurSDPhase(R::eRLcFailure, ELcCompID::eFwRoot); },
         M::eLcPreShutdown, false, false},
        {"monitor enabled: no cease latch after pre-shut-down", [&] { mon_->bEnabled = true; }, M::eLcPreShutdown,
         false, false},
        {"shut-down", [&] { d->_PxyCheckSetCurSDPhase(R::eRShutdown); }, M::eLcShutdown, false, true},
        {"pre-shut-down after shut-down changes nothing", [&] { d->_PxyCheckSetCurSDPhase(R::eRPreShutdown); },
         M::eLcShutdown, false, true},
        {"shut-down again changes nothing", [&] { d->_PxyCheckSetCurSDPhase(R::eRShutdown); }, M::eLcShutdown,
         false, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        vlogapi::ReportCapture cap;
        s.act();
        EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), s.mode);
        EXPECT_EQ(d->_PxyIsLcDelegateModeNormal(), s.bNormal);
        EXPECT_EQ(d->_PxyIsLcDelegateModeShutdown(), s.bShutdown);
        // The mode decodes at every step: a request is classified, never refused as unreadable.
        EXPECT_FALSE(cap.Has(C::VFE_00402));
        EXPECT_FALSE(cap.Has(C::VFE_00404));
    }
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(d->_PxyOnProcSDRequest(R::eRShutdown));  // repeated shut-down: silent
    EXPECT_TRUE(Codes(cap).empty());

    d->CleanUpByOwnerRequest(kPass);
    EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eIdle);
    EXPECT_EQ(d->_PxyIsLcDelegateModeNormal(), false);
    EXPECT_EQ(d->_PxyIsLcDelegateModeShutdown(), false);
    EXPECT_EQ(d->_PxyIsLcMonShutdownEnabled(), false);
    EXPECT_EQ(d->ToString(), "");
}

TEST_F(LcDelegateTest, CeaseModeLatchedInIdleGivesWayToNormalAtRootStart) {
    const auto d = Make();
    ASSERT_NE(d, nullptr);
    mon_->bEnabled = true;
    EXPECT_EQ(d->_PxyIsLcMonShutdownEnabled(), true);
    EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eLcCeaseMode);
    const int nAsked = mon_->nEnabledQueries;
    EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eLcCeaseMode);
    EXPECT_EQ(mon_->nEnabledQueries, nAsked);  // latched: the monitor is not asked again
    mon_->bEnabled = false;
    EXPECT_TRUE(d->_PxyStartFwRoot());
    EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eLcNormal);
}

// Readers on four threads while the mode goes through its course: the
// answers each reader gets only move forward (idle, normal, cease mode,
// pre-shut-down, shut-down), so a cease mode latched by one reader holds for
// all, and each reader ends with shut-down.
TEST_F(LcDelegateTest, ModeAnswersOnOtherThreadsOnlyMoveForward) {
    const auto rank = [](M m_) {
        switch (m_) {
            case M::eIdle: return 0;
            case M::eLcNormal: return 1;
            case M::eLcCeaseMode: return 2;
            case M::eLcPreShutdown: return 3;
            case M::eLcShutdown: return 4;
        }
        return -1;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Renew();
        const auto d = MakeStarted();
        ASSERT_NE(d, nullptr);
        std::vector<std::vector<M>> seen(4);
        RunWithTimeLimit(30s, [&] {
            std::atomic<bool> bGo{false}, bDone{false};
            std::vector<std::thread> th;
            for (auto& s : seen) {
                th.emplace_back([&] {
                    while (!bGo) std::this_thread::yield();
                    const auto read = [&] {
                        const auto m = d->_PxyGetLcDelegateOperationMode();
                        if (m && (s.empty() || s.back() != *m)) s.push_back(*m);
                    };
                    while (!bDone) read();
                    read();
                });
            }
            bGo = true;
            mon_->bEnabled = true;
            EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eLcCeaseMode);
            mon_->bEnabled = false;
            d->_PxyCheckSetCurSDPhase(R::eRPreShutdown);
            d->_PxyCheckSetCurSDPhase(R::eRShutdown);
            bDone = true;
            for (auto& t : th) t.join();
        });
        for (const auto& s : seen) {
            ASSERT_FALSE(s.empty());
            EXPECT_EQ(s.back(), M::eLcShutdown);
            for (std::size_t i = 1; i < s.size(); ++i) EXPECT_LT(rank(s[i - 1]), rank(s[i])) << i;
        }
    }
}

TEST_F(LcDelegateTest, TextFormIsEmptyOnlyInShutdownMode) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->ToString().find("T1001"), std::string::npos);
    EXPECT_NE(d->ToString().find("FullIPC"), std::string::npos);
    d->_PxyCheckSetCurSDPhase(R::eRPreShutdown);
    EXPECT_FALSE(d->ToString().empty());
    d->_PxyCheckSetCurSDPhase(R::eRShutdown);
    EXPECT_EQ(d->ToString(), "");
}

// ---------------------------------------------------------------------------
// Guards and forwards

TEST_F(LcDelegateTest, ForwardedQueriesAndTheirGuards) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    const auto t = Task();
    EXPECT_EQ(d->_PxyIsLcOperable(), true);
    EXPECT_EQ(d->_PxyIsLcCoreOperable(), true);
    EXPECT_EQ(d->_PxyHasLcCompAnyFailureState(ELcCompID::eXTask), true);
    EXPECT_EQ(warden_->lastCompTask, nullptr);
    EXPECT_EQ(d->_PxyHasLcCompAnyFailureState(ELcCompID::eXTask, t), true);
    EXPECT_EQ(warden_->lastCompTask, t);
    EXPECT_EQ(d->_PxyIsTaskMngrAvailable(), true);

    // Pre-shut-down keeps the delegate available; shut-down does not.
    d->_PxyCheckSetCurSDPhase(R::eRPreShutdown);
    EXPECT_EQ(d->_PxyIsLcOperable(), true);
    EXPECT_EQ(d->_PxyGetTaskMngr(), tm_);
    d->_PxyCheckSetCurSDPhase(R::eRShutdown);
    const int n = warden_->nQueries;
    EXPECT_EQ(d->_PxyIsLcOperable(), false);
    EXPECT_EQ(warden_->nQueries, n);
    EXPECT_EQ(d->_PxyIsLcCoreOperable(), true);
    EXPECT_EQ(d->_PxyGetTaskMngr(), nullptr);
    EXPECT_EQ(d->_PxyGetTTaskMngr(), nullptr);
    EXPECT_EQ(d->_PxyIsTaskMngrAvailable(), false);
    EXPECT_EQ(d->_PxyIsLcDelegateInfoAvailable(), false);

    d->CleanUpByOwnerRequest(kPass);
    const int n2 = warden_->nQueries;
    const std::vector<std::optional<bool>> answers = {
        d->_PxyIsLcOperable(),         d->_PxyIsLcCoreOperable(),      d->_PxyIsMainXTaskStarted(),
        d->_PxyIsMainXTaskStopped(),   d->_PxyIsMainXTaskFailed(),     d->_PxyIsTaskMngrFailed(),
        d->_PxyHasLcAnyFailureState(), d->_PxyHasLcCompAnyFailureState(ELcCompID::eXTask, t),
        d->_PxyIsTaskMngrAvailable(),  d->_PxyIsLcDelegateInfoAvailable()};
    for (const auto& a : answers) EXPECT_EQ(a, false);
    EXPECT_EQ(d->_PxyGetLcFailureView(), nullptr);
    EXPECT_EQ(d->_PxyGetLcCompFrcView(ELcCompID::eXTask), nullptr);
    EXPECT_EQ(warden_->nQueries, n2);
}

TEST_F(LcDelegateTest, RootInformationFollowsTheRootAndItsThread) {
    const auto d = Make();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->_PxyIsLcDelegateInfoAvailable().value());
    ASSERT_TRUE(d->_PxyStartFwRoot());
    EXPECT_TRUE(d->_PxyIsLcDelegateInfoAvailable().value());
    root_->threadAlive = false;
    EXPECT_FALSE(d->_PxyIsLcDelegateInfoAvailable().value());
}

TEST_F(LcDelegateTest, CurrentProxyInformation) {
    const auto d = Make();
    ASSERT_NE(d, nullptr);
    tm_->cur = Task();
    // Before the root runs: none, the calling thread was still looked up with enclosure.
    EXPECT_EQ(d->_PxyGetCurProxyInfo(), nullptr);
    EXPECT_EQ(tm_->nCurTask, 1);
    EXPECT_EQ(tm_->lastAutoEncl, true);

    ASSERT_TRUE(d->_PxyStartFwRoot());
    {
        const auto pi = d->_PxyGetCurProxyInfo();
        ASSERT_NE(pi, nullptr);
        ASSERT_NE(pi->curTaskInfo(), nullptr);
        EXPECT_FALSE(pi->curTaskInfo()->isFwRoot());
        ASSERT_NE(pi->fwRootInfo(), nullptr);
        EXPECT_TRUE(pi->fwRootInfo()->isFwRoot());
        pi->CleanUp();
    }
    {
        tm_->cur = root_;
        const auto pi = d->_PxyGetCurProxyInfo();
        ASSERT_NE(pi, nullptr);
        EXPECT_TRUE(pi->curTaskInfo()->isFwRoot());
        EXPECT_EQ(pi->fwRootInfo(), nullptr);
    }
    {
        tm_->cur = nullptr;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxyGetCurProxyInfo(), nullptr);
        EXPECT_EQ(Codes(cap), std::vector<C>{C::VFE_00401});
    }
    {
        // A task whose record cannot be built: none, nothing reported.
        auto t = Task();
        t->threadAlive = false;
        tm_->cur = t;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxyGetCurProxyInfo(), nullptr);
        EXPECT_TRUE(Codes(cap).empty());
    }
    d->_PxyCheckSetCurSDPhase(R::eRShutdown);
    const int n = tm_->nCurTask;
    EXPECT_EQ(d->_PxyGetCurProxyInfo(), nullptr);
    EXPECT_EQ(tm_->nCurTask, n);
}

// A runnable that is never run here.
class IdleRbl : public AbsRunnable {
public:
    explicit IdleRbl(RunnableArgs a_ = {}) : AbsRunnable(std::move(a_)) {}

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks c;
        c.runExecutable = [](std::vector<std::any>&) -> std::any { return EExecutionCmdID::Continue(); };
        return c;
    }
};

// While coordinated shut-down is enabled, a calling core task without a cease
// record gets one, once (ending when the task aborts); the root gets none.
TEST_F(LcDelegateTest, CeaseRecordOnDemand) {
    rootOpts_.bCurThread = false;  // the calling task encloses the test's thread
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    LcCeaseTLB::_SetLcMonitorImpl(mon_);
    LcDynamicTLB::_SetLcMonitorImpl(mon_);
    const auto ct = CoreTask::_CreateTask({.rbl_ = AbsRunnable::CreateRunnable<IdleRbl>(RunnableArgs{}),
                                           .enclHThrd_ = PyThread::Current()});
    ASSERT_NE(ct, nullptr);
    ASSERT_EQ(ct->_CheckSetTaskStatus(ETaskState::eRunning), ETaskState::eRunning);
    ASSERT_NE(ct->CreateLcTLB(), nullptr);
    tm_->cur = ct;

    const auto ask = [&] {
        const auto pi = d->_PxyGetCurProxyInfo();
        EXPECT_NE(pi, nullptr);
        if (pi) pi->CleanUp();
    };
    ask();  // coordinated shut-down not enabled: no record
    EXPECT_EQ(mon_->nCeaseCalls, 0);
    EXPECT_FALSE(ct->isInLcCeaseMode());
    // An aborting task gets its record in the ending state.
    ASSERT_EQ(ct->_CheckSetTaskStatus(ETaskState::eProcessingAborted), ETaskState::eProcessingAborted);
    ASSERT_TRUE(ct->isAborting());
    mon_->bEnabled = true;
    ask();
    EXPECT_EQ(mon_->nCeaseCalls, 1);
    EXPECT_EQ(mon_->lastEnding, true);
    EXPECT_TRUE(ct->isInLcCeaseMode());
    ask();  // in cease mode already: no second record
    EXPECT_EQ(mon_->nCeaseCalls, 1);

    tm_->cur = root_;  // the root's own call makes none
    ask();
    EXPECT_EQ(mon_->nCeaseCalls, 1);

    ct->CleanUp();
    LcCeaseTLB::_SetLcMonitorImpl(nullptr);
    LcDynamicTLB::_SetLcMonitorImpl(nullptr);
}

// ---------------------------------------------------------------------------
// Root start and custom set-up

TEST_F(LcDelegateTest, RootStartTable) {
    struct Case {
        const char* name;
        std::function<void(LcDelegateTest&, LcDelegate&)> prep;
        bool bResult;
        std::optional<C> recorded;
        std::vector<C> reports;
        bool bStartCalled;
    };
    const std::vector<Case> cases = {
        {"started", [](LcDelegateTest&, LcDelegate&) {}, true, std::nullopt, {}, true},
        {"failure recorded already",
         [](LcDelegateTest&, LcDelegate&) { LcFailure::CheckSetLcSetupFailure(C::FE_LCSF_001); }, false,
         C::FE_LCSF_001, {}, false},
        {"shut-down mode", [](LcDelegateTest&, LcDelegate& d) { d._PxyCheckSetCurSDPhase(R::eRShutdown); }, false,
         C::FE_LCSF_079, {}, false},
        {"start refused", [](LcDelegateTest& t, LcDelegate&) { t.root_->bStart = false; }, false, C::FE_LCSF_081,
         {C::VUE_00036}, true},
        {"not running after the start", [](LcDelegateTest& t, LcDelegate&) { t.root_->bRunAfterStart = false; },
         false, C::FE_LCSF_081, {C::VUE_00036}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        const auto d = Make();
        ASSERT_NE(d, nullptr);
        c.prep(*this, *d);
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxyStartFwRoot(), c.bResult);
        EXPECT_EQ(RecordedCode(), c.recorded ? std::optional<std::int64_t>(toSInt(*c.recorded)) : std::nullopt);
        EXPECT_EQ(Codes(cap), c.reports);
        EXPECT_EQ(root_->nStart > 0, c.bStartCalled);
        EXPECT_EQ(d->_PxyIsLcDelegateModeNormal(), c.bResult);
        if (c.bStartCalled) {
            EXPECT_TRUE(root_->bStartSemGiven);
            EXPECT_FALSE(root_->startSem->_isValid());  // cleaned up after the call
            EXPECT_FALSE(root_->startSem->Give());      // a late give is refused
        }
    }
}

TEST_F(LcDelegateTest, FinalizeSetupTable) {
    struct Case {
        const char* name;
        bool bSetup;
        bool bFailureBefore;
        bool bWardenRecords;  // the warden's transition records a failure itself
        std::optional<C> recorded;
        std::size_t nWardenFailures;
    };
    const std::vector<Case> cases = {
        {"completed", true, false, false, std::nullopt, 0},
        {"incomplete, failure recorded before", false, true, false, C::FE_LCSF_001, 0},
        {"incomplete, failure free", false, false, false, C::FE_LCSF_005, 1},
        {"incomplete, the warden records", false, false, true, C::FE_LCSF_002, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        const auto d = MakeStarted();
        ASSERT_NE(d, nullptr);
        root_->bSetup = c.bSetup;
        if (c.bFailureBefore) LcFailure::CheckSetLcSetupFailure(C::FE_LCSF_001);
        if (c.bWardenRecords) {
            warden_->onFailure = [](const FakeWarden::Failure&) {
                LcFailure::CheckSetLcSetupFailure(C::FE_LCSF_002);
                return true;
            };
        }
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxyFinalizeSetup(), c.bSetup);
        EXPECT_EQ(cap.Has(C::VUE_00035), !c.bSetup);
        EXPECT_EQ(RecordedCode(), c.recorded ? std::optional<std::int64_t>(toSInt(*c.recorded)) : std::nullopt);
        ASSERT_EQ(warden_->failures.size(), c.nWardenFailures);
        if (c.nWardenFailures) {
            const auto& f = warden_->failures[0];
            EXPECT_EQ(f.cid, ELcCompID::eFwRoot);
            EXPECT_EQ(f.task, root_);
            EXPECT_TRUE(f.bSkipReply);
            EXPECT_NE(f.fl, nullptr);
            EXPECT_EQ(lm_->lastCode, LogErrCode(C::FE_00375));
            EXPECT_EQ(lm_->lastMsg, std::optional<std::string>(Txt(EFwTxtID::eLogMsg_LcDelegate_TID_001)));
        }
    }
}

// ---------------------------------------------------------------------------
// Reports

TEST_F(LcDelegateTest, OperationalStateReports) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    const auto t = Task();
    struct Case {
        const char* name;
        bool bCoreOperable;
        ELcCompID cid;
        LcTask task;
        std::optional<bool> result;
        std::vector<C> reports;
        std::size_t nStates;
    };
    const std::vector<Case> cases = {
        {"not core operable", false, ELcCompID::eFwRoot, t, false, {}, 0},
        {"bad component", true, static_cast<ELcCompID>(1), t, false, {C::VFE_00387}, 0},
        {"no task", true, ELcCompID::eFwRoot, nullptr, false, {C::VFE_00389}, 0},
        {"forwarded", true, ELcCompID::eFwRoot, t, true, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warden_->states.clear();
        warden_->coreOperable = c.bCoreOperable;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxySetLcOperationalState(c.cid, true, c.task), c.result);
        EXPECT_EQ(Codes(cap), c.reports);
        EXPECT_EQ(warden_->states.size(), c.nStates);
    }
}

// The failure report's hold of the API lock on every path: afterwards another
// thread takes it (a phase check) within the limit.
TEST_F(LcDelegateTest, FailureReportReleasesTheApiLockOnEveryPath) {
    struct Case {
        const char* name;
        bool bCease;
        ELcCompID cid;
        // The warden's transition: accepted / refused, with or without the manager's reply.
        enum { eRefused, eReplied, eDeclined, eThrows } warden;
        bool bSkipReplyAsked;
        int nActions;
        std::vector<C> reports;
    };
    const std::vector<Case> cases = {
        {"cease mode", true, ELcCompID::eXTask, Case::eReplied, true, 0, {}},
        {"bad component", false, static_cast<ELcCompID>(1), Case::eReplied, false, 0, {C::VFE_00390}},
        {"refused", false, ELcCompID::eXTask, Case::eRefused, false, 0, {}},
        {"accepted and processed", false, ELcCompID::eXTask, Case::eReplied, false, 1, {}},
        {"accepted, reply declined", false, ELcCompID::eXTask, Case::eDeclined, false, 0, {}},
        {"transition throws", false, ELcCompID::eXTask, Case::eThrows, false, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        const auto d = MakeStarted();
        ASSERT_NE(d, nullptr);
        mon_->bEnabled = c.bCease;
        const auto t = Task();
        std::weak_ptr<LcDelegate> wd = d;
        warden_->onFailure = [&c, wd](const FakeWarden::Failure& f_) -> std::optional<bool> {
            switch (c.warden) {
                case Case::eRefused:
                    return false;
                case Case::eThrows:
                    throw std::runtime_error("transition");
                case Case::eDeclined:
                    return true;
                case Case::eReplied:
                    if (!f_.bSkipReply) {
                        if (auto p = wd.lock()) (void)p->_PxyOnProcSDRequest(R::eRLcFailure, f_.cid, f_.fl, f_.task, true);
                    }
                    return true;
            }
            return false;
        };
        vlogapi::ReportCapture cap;
        const auto fl = Fatal();
        if (c.warden == Case::eThrows) {
            EXPECT_THROW(d->_PxyNotifyLcFailure(c.cid, fl, t), std::runtime_error);
        } else {
            d->_PxyNotifyLcFailure(c.cid, fl, t);
        }
        EXPECT_EQ(Codes(cap), c.reports);
        if (!warden_->failures.empty()) {
            EXPECT_EQ(warden_->failures[0].bSkipReply, c.bSkipReplyAsked);
        }
        EXPECT_EQ(root_->nAction, c.nActions);
        bool bChecked = false;
        OnOtherThread([&] { bChecked = d->_PxyCheckSDRequest(R::eRPreShutdown); });
        EXPECT_TRUE(bChecked);
        fl->_ForceCleanUp();
    }
}

// With the real warden: the manager's failure callback replies through the
// delegate on the reporting thread. Reports from four threads are serialised
// by the API lock and each ends with it released.
struct ReplyingMngr : TILcManager {
    std::weak_ptr<LcDelegate> dg;
    std::atomic<int> nReplies{0}, nDeclined{0};
    void _TIFOnLcFailure(ELcCompID cid_, const std::shared_ptr<FatalLog>& fl_, const LcTask& t_,
                         bool bReply_) override {
        const auto d = dg.lock();
        // The second and later failures are declined, as after the custom set-up phase.
        if (!d || nReplies > 0) {
            ++nDeclined;
            return;
        }
        ++nReplies;
        (void)d->_PxyOnProcSDRequest(ELcSDRequest::eRLcFailure, cid_, fl_, t_, bReply_);
    }
};

TEST_F(LcDelegateTest, FailureReportsThroughTheWardenFromSeveralThreads) {
    warden_.reset();
    auto mngr = std::make_shared<ReplyingMngr>();
    auto w = LcWarden::Create(kPass, mngr);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->_GSetLcOperationalState(ELcCompID::eLcMngr, true).value_or(false));
    auto d = LcDelegate::Create(kPass, ELcScope::eFullIPC, w, mon_, std::make_shared<FakeStartCfg>());
    ASSERT_NE(d, nullptr);
    made_.push_back(d);
    mngr->dg = d;
    ASSERT_TRUE(d->_PxyStartFwRoot());
    std::vector<std::shared_ptr<FatalLog>> entries;
    for (int i = 0; i < 4; ++i) entries.push_back(Fatal());
    RunWithTimeLimit(20s, [&] {
        std::vector<std::thread> th;
        for (int i = 0; i < 4; ++i) {
            th.emplace_back([&, i] { d->_PxyNotifyLcFailure(ELcCompID::eXTask, entries[i]); });
        }
        for (auto& t : th) t.join();
    });
    EXPECT_EQ(mngr->nReplies, 1);
    EXPECT_EQ(root_->nAction, 1);
    EXPECT_TRUE(w->hasLcAnyFailureState());
    bool bChecked = false;
    OnOtherThread([&] { bChecked = d->_PxyCheckSDRequest(R::eRPreShutdown); });
    EXPECT_TRUE(bChecked);
    d->CleanUpByOwnerRequest(kPass);
    w->CleanUpByOwnerRequest(kPass);
    for (auto& e : entries) e->_ForceCleanUp();
    warden_ = ProtAbsSlotsObject::Create<FakeWarden>(kPass);
}

TEST_F(LcDelegateTest, ReportsOfACleanedUpDelegateDoNothing) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    d->CleanUpByOwnerRequest(kPass);
    vlogapi::ReportCapture cap;
    d->_PxyNotifyLcFailure(static_cast<ELcCompID>(1), nullptr);
    EXPECT_EQ(d->_PxySetLcOperationalState(ELcCompID::eFwRoot, true, Task()), false);
    EXPECT_FALSE(d->_PxyOnProcSDRequest(R::eRPreShutdown));
    EXPECT_FALSE(d->_PxyCheckSDRequest(R::eRShutdown));
    d->_PxyCheckSetCurSDPhase(R::eRShutdown);
    EXPECT_TRUE(d->_PxyJoinFwRoot(5).empty());
    EXPECT_TRUE(Codes(cap).empty());
    EXPECT_TRUE(warden_->failures.empty());
    EXPECT_TRUE(mon_->phasesSet.empty());
}

// ---------------------------------------------------------------------------
// Shut-down requests and phases

TEST_F(LcDelegateTest, ShutdownRequestOutcomeByModeAndRequest) {
    enum Mode { eIdle, eNormal, ePre, eShut };
    struct Case {
        const char* name;
        Mode mode;
        R req;
        bool bHandedOver;
        bool bBad;
    };
    const std::vector<Case> cases = {
        {"normal, failure", eNormal, R::eRLcFailure, true, false},
        {"normal, pre-shut-down", eNormal, R::eRPreShutdown, true, false},
        {"normal, shut-down", eNormal, R::eRShutdown, false, true},
        {"pre-shut-down, failure", ePre, R::eRLcFailure, false, false},
        {"pre-shut-down, pre-shut-down", ePre, R::eRPreShutdown, true, false},
        {"pre-shut-down, shut-down", ePre, R::eRShutdown, true, false},
        {"shut-down, failure", eShut, R::eRLcFailure, false, false},
        {"shut-down, pre-shut-down", eShut, R::eRPreShutdown, true, false},
        {"shut-down, shut-down", eShut, R::eRShutdown, false, false},
        {"idle, failure", eIdle, R::eRLcFailure, false, true},
        {"idle, pre-shut-down", eIdle, R::eRPreShutdown, true, false},
        {"idle, shut-down", eIdle, R::eRShutdown, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        const auto d = Make();
        ASSERT_NE(d, nullptr);
        if (c.mode != eIdle) {
            ASSERT_TRUE(d->_PxyStartFwRoot());
        }
        if (c.mode == ePre) d->_PxyCheckSetCurSDPhase(R::eRPreShutdown);
        if (c.mode == eShut) d->_PxyCheckSetCurSDPhase(R::eRShutdown);
        vlogapi::ReportCapture cap;
        const bool res = d->_PxyOnProcSDRequest(c.req, ELcCompID::eXTask);
        EXPECT_EQ(res, c.bHandedOver);
        EXPECT_EQ(root_->nAction, c.bHandedOver ? 1 : 0);
        EXPECT_EQ(Codes(cap), c.bBad ? std::vector<C>{C::VFE_00392} : std::vector<C>{});
        bool bChecked = false;
        OnOtherThread([&] { bChecked = d->_PxyCheckSDRequest(R::eRShutdown) || true; });
        EXPECT_TRUE(bChecked);
    }
}

TEST_F(LcDelegateTest, ShutdownRequestRefusalsAndTheRootsAnswer) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    {
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(d->_PxyOnProcSDRequest(R::eRLcFailure));
        EXPECT_EQ(Codes(cap), std::vector<C>{C::VFE_00391});
    }
    mon_->bByMR = false;  // the main runnable has not activated itself
    EXPECT_FALSE(d->_PxyOnProcSDRequest(R::eRPreShutdown));
    EXPECT_EQ(root_->nAction, 0);
    mon_->bByMR = true;
    root_->bAction = false;
    EXPECT_FALSE(d->_PxyOnProcSDRequest(R::eRPreShutdown));
    root_->bAction = true;
    EXPECT_TRUE(d->_PxyOnProcSDRequest(R::eRPreShutdown));
    EXPECT_EQ(root_->nAction, 2);
    // A reply that holds nothing releases nothing.
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(d->_PxyOnProcSDRequest(R::eRShutdown, std::nullopt, nullptr, nullptr, true));
    EXPECT_EQ(Codes(cap), std::vector<C>{C::VFE_00392});
    bool bChecked = false;
    OnOtherThread([&] { bChecked = d->_PxyCheckSDRequest(R::eRShutdown); });
    EXPECT_TRUE(bChecked);
}

TEST_F(LcDelegateTest, ShutdownPhaseCheckAndSetting) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    struct Case {
        const char* name;
        std::optional<R> phase;
        bool bEnabled;
        R req;
        bool bAccepted;
        std::vector<C> reports;
    };
    const std::vector<Case> cases = {
        {"none, pre-shut-down", std::nullopt, false, R::eRPreShutdown, true, {}},
        {"none, shut-down", std::nullopt, false, R::eRShutdown, true, {}},
        {"pre, pre-shut-down", R::eRPreShutdown, true, R::eRPreShutdown, false, {}},
        {"pre, failure", R::eRPreShutdown, true, R::eRLcFailure, false, {}},
        {"pre, shut-down", R::eRPreShutdown, true, R::eRShutdown, true, {}},
        {"shut, shut-down", R::eRShutdown, true, R::eRShutdown, false, {}},
        {"shut, pre-shut-down, enabled", R::eRShutdown, true, R::eRPreShutdown, false, {C::VFE_00995}},
        {"shut, pre-shut-down, not enabled", R::eRShutdown, false, R::eRPreShutdown, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mon_->phase = c.phase;
        mon_->bEnabled = c.bEnabled;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxyCheckSDRequest(c.req), c.bAccepted);
        EXPECT_EQ(Codes(cap), c.reports);
    }

    // The dispatch: pre-shut-down enabled on the monitor, then the setting.
    mon_->phase = R::eRPreShutdown;
    mon_->bEnabled = true;
    d->_PxyCheckSetCurSDPhase(R::eRLcFailure, ELcCompID::eXTask);
    EXPECT_TRUE(mon_->phasesSet.empty());  // same phase: not set again
    EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eLcPreShutdown);
    d->_PxyCheckSetCurSDPhase(R::eRShutdown);
    EXPECT_EQ(mon_->phasesSet, std::vector<R>{R::eRShutdown});
    EXPECT_EQ(d->_PxyIsLcDelegateModeShutdown(), true);
    EXPECT_FALSE(d->_PxyCheckSDRequest(R::eRShutdown));
}

// The report of a request behind the phase reaches the hook with the API lock
// given back: another thread's check, which takes that lock, answers from
// inside the hook (under the lock it would wait for this thread for ever).
TEST_F(LcDelegateTest, PhaseReportsAreLoggedWithTheApiLockGivenBack) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    static std::function<void()> onReport;
    static int nReports = 0;
    const auto hook = [](vlogapi::ReportRecord&& rec_) {
        if (rec_.errCode == C::VFE_00995 && onReport) {
            ++nReports;
            onReport();
        }
        return false;
    };
    int nChecked = 0;
    onReport = [&] {
        std::thread th([&] { nChecked += d->_PxyCheckSDRequest(R::eRShutdown) ? 0 : 1; });
        th.join();
    };
    nReports = 0;
    const auto prev = vlogapi::SetReportHook(hook);
    RunWithTimeLimit(20s, [&] {
        mon_->phase = R::eRShutdown;
        mon_->bEnabled = true;
        EXPECT_FALSE(d->_PxyCheckSDRequest(R::eRPreShutdown));
        d->_PxyCheckSetCurSDPhase(R::eRPreShutdown);
    });
    (void)vlogapi::SetReportHook(prev);
    onReport = nullptr;
    EXPECT_EQ(nReports, 2);
    EXPECT_EQ(nChecked, 2);  // the same phase again: not accepted
    EXPECT_TRUE(mon_->phasesSet.empty());
}

TEST_F(LcDelegateTest, ShutdownRequestLetThroughByTheEnablingMeetsPreShutdownMode) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    vlogapi::ReportCapture cap;
    std::thread warden;
    bool bHandedOver = false;
    // The enabling lets the warden go on to its shut-down request, which it
    // makes as the manager's dispatch does: check, hand over, set.
    mon_->onEnable = [&] {
        mon_->phase = R::eRPreShutdown;
        mon_->bEnabled = true;
        warden = std::thread([&] {
            if (d->_PxyCheckSDRequest(R::eRShutdown)) bHandedOver = d->_PxyOnProcSDRequest(R::eRShutdown);
            d->_PxyCheckSetCurSDPhase(R::eRShutdown);
        });
    };
    RunWithTimeLimit(20s, [&] {
        d->_PxyCheckSetCurSDPhase(R::eRPreShutdown, std::nullopt, true);
        warden.join();
    });
    EXPECT_EQ(mon_->nEnable, 1);
    EXPECT_TRUE(bHandedOver);
    EXPECT_EQ(root_->nAction, 1);
    EXPECT_EQ(Codes(cap), std::vector<C>{});
    EXPECT_EQ(mon_->phasesSet, std::vector<R>{R::eRShutdown});
    EXPECT_EQ(d->_PxyIsLcDelegateModeShutdown(), true);
}

// ---------------------------------------------------------------------------
// Join

TEST_F(LcDelegateTest, JoinPaths) {
    struct Case {
        const char* name;
        bool bRunning;
        std::optional<std::int64_t> mainUID;
        bool bMainFailed, bMainStarted, bRootStarted, bRootFailed;
        bool bJoinInTime;
        std::vector<std::pair<ELcCompID, bool>> states;
        std::vector<std::int64_t> skip;
        std::vector<C> reports;
    };
    const std::vector<Case> cases = {
        {"running root, main task stopped", true, 5, false, true, true, false, true,
         {{ELcCompID::eMainXTask, false}, {ELcCompID::eFwRoot, false}}, {kRootUID, 5}, {}},
        {"root not running, no main task", false, std::nullopt, false, false, true, false, true,
         {{ELcCompID::eFwRoot, false}}, {kRootUID}, {}},
        {"main task failed already, root failed already", true, 5, true, true, true, true, true, {},
         {kRootUID, 5}, {}},
        {"never started", true, 5, false, false, false, false, true, {}, {kRootUID, 5}, {}},
        {"root does not end in time", true, std::nullopt, false, false, false, false, false, {}, {kRootUID},
         {C::VFE_00393}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        const auto d = MakeStarted();
        ASSERT_NE(d, nullptr);
        root_->running = c.bRunning;
        root_->bJoin = c.bJoinInTime;
        warden_->mainFailed = c.bMainFailed;
        warden_->status->mainStarted = c.bMainStarted;
        warden_->status->rootStarted = c.bRootStarted;
        warden_->status->rootFailed = c.bRootFailed;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxyJoinFwRoot(c.mainUID), (std::vector<std::int64_t>{7, 8}));
        EXPECT_EQ(tm_->injected.back(), nullptr);
        EXPECT_EQ(root_->nStop, c.bRunning ? 1 : 0);
        if (c.bRunning) {
            EXPECT_TRUE(root_->bStopSemGiven);
        }
        EXPECT_EQ(warden_->states, c.states);
        EXPECT_TRUE(warden_->failures.empty());
        EXPECT_EQ(root_->nJoin, 1);
        EXPECT_NE(root_->joinTimeout, nullptr);  // bounded
        EXPECT_EQ(tm_->lastCleanup, true);
        EXPECT_EQ(tm_->lastSkip, c.skip);
        EXPECT_EQ(Codes(cap), c.reports);
        // The delegate stays registered until its owner cleans it up.
        EXPECT_EQ(ILcDelegate::_sgltn.load(), d.get());
    }
}

// A task's fatal error becomes its final failure, recorded for the task the
// entry names (a failure without task would be refused by the record list).
TEST_F(LcDelegateTest, JoinRecordsFinalFailuresForTheEntrysTask) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    const auto mainTask = Task({.id = 2005});
    std::vector<std::shared_ptr<FatalLog>> entries;
    const auto failWith = [&entries](const std::shared_ptr<AbsCoreTask>& t_) {
        auto e = FatalLog::Create(ELogType::FTL,
                                  {.errCode_ = 4711, .item_ = {.taskID_ = t_->dtaskUID(), .shortMsg_ = "it broke"}});
        e->_SetErrorImpact(EErrorImpact::eByFatalError);
        e->_SetTaskInstance(t_);
        entries.push_back(e);
        (void)t_->taskError()->_OnErrorNotification(e);  // the callback's answer
        EXPECT_TRUE(t_->taskError()->isFatalError());
    };
    failWith(mainTask);
    failWith(root_);
    tm_->mainError = mainTask->taskError();
    warden_->status->mainStarted = true;
    warden_->status->rootStarted = true;
    EXPECT_EQ(d->_PxyJoinFwRoot(2005), (std::vector<std::int64_t>{7, 8}));
    ASSERT_EQ(warden_->failures.size(), 2u);
    EXPECT_EQ(warden_->failures[0].cid, ELcCompID::eMainXTask);
    EXPECT_EQ(warden_->failures[0].task, mainTask);
    EXPECT_EQ(warden_->failures[0].fl, entries[0]);
    EXPECT_EQ(warden_->failures[1].cid, ELcCompID::eFwRoot);
    EXPECT_EQ(warden_->failures[1].task, root_);
    for (const auto& f : warden_->failures) EXPECT_TRUE(f.bSkipReply);
    EXPECT_TRUE(warden_->states.empty());  // failed, not stopped
    for (auto& e : entries) e->_ForceCleanUp();
}

// ---------------------------------------------------------------------------
// Clean-up

TEST_F(LcDelegateTest, OwnerCleanUpWithdrawsEverythingOnce) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    d->CleanUpByOwnerRequest(kPass + 1);  // not the owner
    EXPECT_EQ(ILcDelegate::_sgltn.load(), d.get());
    d->CleanUpByOwnerRequest(kPass);
    EXPECT_EQ(ILcDelegate::_sgltn.load(), nullptr);
    EXPECT_TRUE(d->_isInvalid());
    EXPECT_EQ(tm_->dg, nullptr);
    EXPECT_EQ(tm_->detached, std::vector<std::shared_ptr<AbsCoreTask>>{root_});
    EXPECT_TRUE(root_->invalid.load());
    d->CleanUpByOwnerRequest(kPass);
    EXPECT_EQ(tm_->detached.size(), 1u);
}

// Queries from four threads while the owner cleans the delegate up: each
// answer is a live one or that of a cleaned-up delegate.
TEST_F(LcDelegateTest, QueriesAgainstTheOwnerCleanUp) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    tm_->cur = Task();
    RunWithTimeLimit(30s, [&] {
        std::atomic<bool> bGo{false};
        std::atomic<int> nDone{0};
        std::vector<std::thread> th;
        for (int i = 0; i < 4; ++i) {
            th.emplace_back([&, i] {
                while (!bGo) std::this_thread::yield();
                for (int k = 0; k < 2000; ++k) {
                    (void)d->_PxyGetLcDelegateOperationMode();
                    (void)d->_PxyIsLcOperable();
                    (void)d->_PxyGetLcCompFrcView(ELcCompID::eXTask);
                    (void)d->_PxyGetTaskMngr();
                    (void)d->ToString();
                    if (i == 0) (void)d->_PxyCheckSDRequest(R::eRPreShutdown);
                }
                ++nDone;
            });
        }
        bGo = true;
        d->CleanUpByOwnerRequest(kPass);
        for (auto& t : th) t.join();
        EXPECT_EQ(nDone, 4);
    });
    EXPECT_EQ(d->_PxyGetLcDelegateOperationMode(), M::eIdle);
    EXPECT_EQ(d->_PxyGetTaskMngr(), nullptr);
}

}  // namespace
}  // namespace trte
