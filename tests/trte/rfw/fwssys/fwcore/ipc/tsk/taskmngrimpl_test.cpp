#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthread.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

namespace trte {
// Names in failure messages.
inline void PrintTo(EFwErrorCode c_, std::ostream* os_) { *os_ << fwenum::Name(c_).value_or("?"); }
namespace {

using namespace std::chrono_literals;
using S = ETaskState;
using B = EFwApiBookmarkID;
using testsupport::Codes;
using testsupport::RunWithTimeLimit;
constexpr std::int64_t kFwRoot = fwenum::ToInt(EMessagePeer::ePFwRoot);
constexpr std::int64_t kTmrMgr = fwenum::ToInt(EMessagePeer::ePTmrMgr);

// A task double with the records of a real task.
class TestTask : public AbsCoreTask {
public:
    struct Opts {
        std::int64_t id = 1100;
        std::string name = "Worker";
        ETaskType type = ETaskType::eFwThread;
        S st = S::eInitialized;
        PyThreadPtr thr = nullptr;
        std::optional<EFwsID> sid = std::nullopt;
        bool bEncl = false;
        bool bAutoEncl = false;
    };

    template <class T = TestTask>
    static std::shared_ptr<T> Make(const Opts& o_) {
        auto t = std::make_shared<T>();
        const PyThreadPtr thr = o_.thr ? o_.thr : PyThread::Create([] {}, o_.name);
        auto tb = std::make_shared<TaskIdentity>(TaskIdentityArgs{.taskName_ = o_.name,
                                                                  .taskID_ = o_.id,
                                                                  .threadUID_ = thr->uid(),
                                                                  .taskType_ = o_.type,
                                                                  .trMask_ = ETaskRightFlag::eCoreTask,
                                                                  .threadNID_ = 4242,
                                                                  .fwsID_ = o_.sid,
                                                                  .bEnclHThrd_ = o_.bEncl || o_.bAutoEncl,
                                                                  .bAEnclHThrd_ = o_.bAutoEncl});
        t->_tstMtx(Mutex::Create());
        t->_dHThrd(thr);
        t->_tskBadge(tb);
        t->_tskError(std::make_shared<CoreTaskError>(t->md, tb));
        t->_tskState(std::make_shared<TaskStatus>(t.get(), t->_tstMtx(), o_.st));
        return t;
    }

    using AbsCoreTask::_lcDynTLB;
    using AbsCoreTask::_utConn;
    std::atomic<bool> invalid{false};
    const std::shared_ptr<Mutex> md = Mutex::Create();
    bool _isInvalid() const override { return invalid.load(); }
    std::shared_ptr<Mutex> _tdMtx() const override { return invalid.load() ? nullptr : md; }

protected:
    void _CleanUp() override {
        invalid = true;
        AbsCoreTask::_CleanUp();
    }
};

// A delegate in normal mode that records the failures reported to it.
struct RecDelegate : ILcDelegate {
    RecDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    std::atomic<bool> tmFailed{false};
    std::atomic<int> notified{0};
    std::optional<bool> _PxyIsLcDelegateModeNormal() const override { return true; }
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return false; }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override {
        return ELcOperationModeID::eLcNormal;
    }
    std::optional<bool> _PxyIsTaskMngrFailed() const override { return tmFailed.load(); }
    void _PxyNotifyLcFailure(ELcCompID, const std::shared_ptr<FatalLog>&, const LcTask&) override { ++notified; }
};

struct TestRteConfig : IFwRuntimeConfigView {
    std::atomic<bool> bNoMsg{false};
    bool _isSubSystemMessagingDisabled() const override { return bNoMsg; }
    bool _isSubSystemMultiProcessingDisabled() const override { return false; }
    bool _isExceptionTrackingOfChildProcessesDisabled() const override { return false; }
    bool _isLogRDConsoleSinkDisabled() const override { return false; }
    bool _isLogRDActiveServiceRequired() const override { return false; }
    bool _isRteCfgFrozen() const override { return false; }
};

// An application task's connection whose agent serves the API task xt.
struct XtAgent : IUTAgent {
    std::shared_ptr<IXTask> xt;
    std::shared_ptr<IXTask> _xtInst() const override { return xt; }
};
struct XtConn : IUTaskConn {
    std::shared_ptr<IUTAgent> ag;
    std::shared_ptr<IUTAgent> _utAgent() const override { return ag; }
};

// A monitor whose coordinated shut-down a test enables.
struct TestMonitor : ILcMonitorImplView {
    std::atomic<bool> bCsds{false};
    bool bDummy = false;
    bool isValid() const override { return true; }
    bool _isDummyMonitor() const override { return bDummy; }
    bool _isCsdsEnabled() const override { return bCsds; }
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
};

struct FwXcp : TavXcpRootBase {
    FwXcp() : TavXcpRootBase(std::string("fw")) {}
};

std::shared_ptr<TaskMngrImpl> Impl() {
    return std::dynamic_pointer_cast<TaskMngrImpl>(taskmngr::TaskMngr());
}

// Injects the task manager (and what it needs) for each case, and takes it out again.
class TaskMngrImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskTools::_DepInjection(EDepInjCmd::eInject);
        AutoEnclosedThreadsBag::_DepInjection(EDepInjCmd::eInject);
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
        tm = Impl();
        ASSERT_NE(tm, nullptr);
    }
    void TearDown() override {
        (void)TaskMngrImpl::_SetEnclosingFactory(nullptr);
        tm.reset();
        EXPECT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
        AutoEnclosedThreadsBag::_DepInjection(EDepInjCmd::eDeInject);
        TaskTools::_DepInjection(EDepInjCmd::eDeInject);
    }
    // Makes the API available.
    std::shared_ptr<RecDelegate> Delegate() {
        auto dg = ProtAbsSlotsObject::Create<RecDelegate>(0);
        EXPECT_TRUE(tm->_InjectLcDelegate(dg));
        return dg;
    }
    // Runs fn_ on a new host thread the run time did not start as a task.
    static void OnThread(const std::function<void()>& fn_) {
        auto h = PyThread::Create(fn_, "helper");
        h->Start();
        EXPECT_TRUE(h->Join());
    }
    std::shared_ptr<TaskMngrImpl> tm;
};

// ---------------------------------------------------------------------------
// Dependency injection
// ---------------------------------------------------------------------------

TEST(TaskMngrImplInjectionTest, InjectionCases) {
    TaskTools::_DepInjection(EDepInjCmd::eInject);
    AutoEnclosedThreadsBag::_DepInjection(EDepInjCmd::eInject);
    {
        SCOPED_TRACE("inject encloses the constructing thread and publishes");
        vlogapi::ReportCapture cap;
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
        const auto first = Impl();
        ASSERT_NE(first, nullptr);
        const auto cur = first->_GetCurTask();
        ASSERT_NE(cur, nullptr);
        EXPECT_TRUE(cur->isAutoEnclosed());
        EXPECT_FALSE(cur->isStarted());
        EXPECT_EQ(first->_ToString(), std::string());
        EXPECT_TRUE(Codes(cap).empty());

        SCOPED_TRACE("a second inject is refused and leaves the first published");
        EXPECT_FALSE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00265});
        EXPECT_EQ(Impl(), first);
        EXPECT_EQ(first->_GetCurTask(), cur);

        SCOPED_TRACE("de-inject cleans up and withdraws, twice without report");
        cap.Clear();
        EXPECT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
        EXPECT_EQ(Impl(), nullptr);
        EXPECT_TRUE(first->isInvalid());
        EXPECT_EQ(first->_GetCurTask(), nullptr);
        EXPECT_EQ(first->_NumTableEntries(), 0u);
        EXPECT_EQ(first->_ToString(), std::string());
        EXPECT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
        EXPECT_EQ(cap.Count(), 0u);
    }
    {
        SCOPED_TRACE("enclosing the constructing thread fails");
        (void)TaskMngrImpl::_SetEnclosingFactory([](const FwThreadCreateArgs&) { return nullptr; });
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::FE_00925});
        EXPECT_EQ(Impl(), nullptr);
        (void)TaskMngrImpl::_SetEnclosingFactory(nullptr);
    }
    AutoEnclosedThreadsBag::_DepInjection(EDepInjCmd::eDeInject);
    TaskTools::_DepInjection(EDepInjCmd::eDeInject);
}

// ---------------------------------------------------------------------------
// Task table
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, TableEdgeCases) {
    const auto thr = PyThread::Create([] {}, "shared");
    struct Case {
        const char* name;
        std::function<void(TaskMngrImpl&, const vlogapi::ReportCapture&)> run;
    };
    const std::vector<Case> cases = {
        {"duplicate UID refused, maps unchanged",
         [&](TaskMngrImpl& t_, const vlogapi::ReportCapture& cap_) {
             auto a = TestTask::Make({.id = 1101, .name = "A", .thr = thr});
             ASSERT_EQ(t_._AddTaskEntry(a, false), 1101);
             auto dup = TestTask::Make({.id = 1101, .name = "Other"});
             EXPECT_EQ(t_._AddTaskEntry(dup, false), std::nullopt);
             EXPECT_EQ(Codes(cap_), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00287});
             EXPECT_EQ(t_.GetTableEntry_(std::nullopt, thr)->teTaskInst(), a);
             EXPECT_EQ(t_.GetTableEntry_(std::nullopt, dup->dHThrd()), nullptr);
             EXPECT_TRUE(t_.RemoveFromTable_(a));
         }},
        {"removing the older of two tasks on one thread keeps the newer one found",
         [&](TaskMngrImpl& t_, const vlogapi::ReportCapture& cap_) {
             auto older = TestTask::Make({.id = 1104, .name = "Old", .thr = thr});
             auto newer = TestTask::Make({.id = 1105, .name = "New", .thr = thr});
             ASSERT_TRUE(t_._AddTaskEntry(older, false));
             ASSERT_TRUE(t_._AddTaskEntry(newer, false));
             EXPECT_EQ(t_.GetTableEntry_(std::nullopt, thr)->teTaskInst(), newer);
             EXPECT_TRUE(t_.RemoveFromTable_(older));
             EXPECT_EQ(t_.GetTableEntry_(std::nullopt, thr)->teTaskInst(), newer);
             EXPECT_TRUE(t_.RemoveFromTable_(newer));
             EXPECT_EQ(t_.GetTableEntry_(std::nullopt, thr), nullptr);
             EXPECT_EQ(cap_.Count(), 0u);
         }},
        {"removing the newer first hands the thread back to the older",
         [&](TaskMngrImpl& t_, const vlogapi::ReportCapture& cap_) {
             auto older = TestTask::Make({.id = 1106, .name = "Old", .thr = thr});
             auto newer = TestTask::Make({.id = 1107, .name = "New", .thr = thr});
             ASSERT_TRUE(t_._AddTaskEntry(older, false));
             ASSERT_TRUE(t_._AddTaskEntry(newer, false));
             EXPECT_TRUE(t_.RemoveFromTable_(newer));
             EXPECT_EQ(t_.GetTableEntry_(std::nullopt, thr)->teTaskInst(), older);
             EXPECT_TRUE(t_.RemoveFromTable_(older));
             EXPECT_EQ(cap_.Count(), 0u);
         }},
        {"a task cleaned up while tabled is purged by the next insertion",
         [&](TaskMngrImpl& t_, const vlogapi::ReportCapture& cap_) {
             auto gone = TestTask::Make({.id = 1108, .name = "Gone"});
             ASSERT_TRUE(t_._AddTaskEntry(gone, false));
             const auto e = t_.GetTableEntry_(1108);
             gone->CleanUp();
             EXPECT_FALSE(t_.RemoveFromTable_(gone));
             const auto n = t_._NumTableEntries();
             auto next = TestTask::Make({.id = 1109, .name = "Next"});
             ASSERT_TRUE(t_._AddTaskEntry(next, false));
             EXPECT_EQ(t_._NumTableEntries(), n);
             EXPECT_EQ(t_.GetTableEntry_(1108, nullptr, false), nullptr);
             EXPECT_FALSE(e->isCleanedUp());
             EXPECT_TRUE(t_.RemoveFromTable_(next));
             EXPECT_EQ(cap_.Count(), 0u);
         }},
        {"tabling a task over an auto-enclosed one replaces and cleans it up",
         [&](TaskMngrImpl& t_, const vlogapi::ReportCapture& cap_) {
             auto ae = TestTask::Make({.id = 101500, .name = "AE", .thr = thr, .bAutoEncl = true});
             ASSERT_TRUE(t_._AddTaskEntry(ae, false));
             auto keep = TestTask::Make({.id = 1110, .name = "Keep", .thr = thr, .bEncl = true});
             EXPECT_EQ(t_._AddTaskEntry(keep, false), 1110);
             EXPECT_TRUE(ae->isValid());
             EXPECT_TRUE(t_.RemoveFromTable_(keep));
             auto repl = TestTask::Make({.id = 1111, .name = "Repl", .thr = thr, .bEncl = true});
             EXPECT_EQ(t_._AddTaskEntry(repl), 1111);
             EXPECT_FALSE(ae->isValid());
             EXPECT_EQ(t_.GetTableEntry_(101500, nullptr, false), nullptr);
             EXPECT_TRUE(t_.RemoveFromTable_(repl));
             EXPECT_EQ(cap_.Count(), 0u);
         }},
        {"null task",
         [&](TaskMngrImpl& t_, const vlogapi::ReportCapture& cap_) {
             EXPECT_EQ(t_._AddTaskEntry(nullptr), std::nullopt);
             EXPECT_FALSE(t_.RemoveFromTable_(nullptr));
             EXPECT_FALSE(t_.AddToTable_(nullptr));
             EXPECT_EQ(Codes(cap_), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00274, EFwErrorCode::VFE_00288,
                                                               EFwErrorCode::VFE_00286}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = tm->_NumTableEntries();
        vlogapi::ReportCapture cap;
        c.run(*tm, cap);
        EXPECT_EQ(tm->_NumTableEntries(), n);
    }
}

TEST_F(TaskMngrImplTest, NameKeyFollowsItsTask) {
    auto dg = Delegate();
    auto a = TestTask::Make({.id = 1130, .name = "Twin"});
    auto b = TestTask::Make({.id = 1131, .name = "Twin"});
    ASSERT_TRUE(tm->_AddTaskEntry(a, false));
    ASSERT_TRUE(tm->_AddTaskEntry(b, false));
    EXPECT_EQ(tm->_GetTaskID("Twin"), 1130);
    EXPECT_TRUE(tm->RemoveFromTable_(b));
    EXPECT_EQ(tm->_GetTaskID("Twin"), 1130);
    ASSERT_TRUE(tm->_AddTaskEntry(b, false));
    EXPECT_TRUE(tm->RemoveFromTable_(a));
    // The name went with the first; the second is still tabled under its UID.
    EXPECT_EQ(tm->_GetTaskID("Twin"), std::nullopt);
    EXPECT_EQ(tm->_GetTask(1131), b);
}

// ---------------------------------------------------------------------------
// Look-ups
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, LookUps) {
    auto cfg = std::make_shared<TestRteConfig>();
    fwsubsysshare::SetRteConfigSource([cfg] { return cfg; });
    auto root = TestTask::Make({.id = 1140, .name = "Root", .type = ETaskType::eFwRootTask, .sid = EFwsID::eSvcMain});
    auto worker = TestTask::Make({.id = 1141, .name = "Worker"});
    ASSERT_TRUE(tm->_AddTaskEntry(root, false));
    ASSERT_TRUE(tm->_AddTaskEntry(worker, false));
    {
        SCOPED_TRACE("not available without a delegate");
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(tm->_isTMgrAvailable());
        EXPECT_EQ(tm->_GetTask(1141), nullptr);
        EXPECT_NE(tm->_GetTaskErrorByTID(1141), nullptr);
        EXPECT_EQ(cap.Count(), 0u);
    }
    auto dg = Delegate();
    ASSERT_TRUE(tm->_isTMgrAvailable());
    struct Case {
        const char* name;
        bool bNoMsg;
        std::int64_t key;
        bool bWarn;
        std::shared_ptr<AbsCoreTask> want;
        std::vector<EFwErrorCode> codes;
    };
    const std::vector<Case> cases = {
        {"by UID", false, 1141, true, worker, {}},
        {"unknown UID warns", false, 5, true, nullptr, {EFwErrorCode::VUE_00027}},
        {"unknown UID without warning", false, 5, false, nullptr, {}},
        {"peer of the framework root", false, kFwRoot, true, root, {}},
        {"peer of the timer manager, none tabled", false, kTmrMgr, true, nullptr, {}},
        {"broadcast peer", false, -503, true, nullptr, {}},
        {"peer while messaging is off is a UID", true, kFwRoot, true, nullptr, {EFwErrorCode::VUE_00027}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg->bNoMsg = c.bNoMsg;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(tm->_GetTask(c.key, c.bWarn), c.want);
        EXPECT_EQ(Codes(cap), c.codes);
    }
    cfg->bNoMsg = false;
    {
        SCOPED_TRACE("by thread, by name, no key");
        vlogapi::ReportCapture cap;
        EXPECT_EQ(tm->GetTableEntry_(std::nullopt, worker->dHThrd())->teTaskInst(), worker);
        EXPECT_EQ(tm->GetTableEntry_(std::nullopt, PyThread::Create([] {}, "other")), nullptr);
        EXPECT_EQ(tm->_GetTaskID("Root"), 1140);
        EXPECT_EQ(tm->_GetTaskIdentity(1140), root->taskIdentity());
        EXPECT_EQ(tm->_GetTaskError(1141), worker->taskError());
        EXPECT_EQ(tm->GetTableEntry_(std::nullopt, nullptr), nullptr);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00285});
    }
    fwsubsysshare::SetRteConfigSource(nullptr);
}

TEST_F(TaskMngrImplTest, EntryAnswersAndTextForms) {
    auto t = TestTask::Make({.id = 1150, .name = "Shown", .st = S::eRunning});
    TaskEntry e(t);
    EXPECT_EQ(e.teTaskID(), 1150);
    EXPECT_EQ(e.teTaskName(), "Shown");
    EXPECT_TRUE(e.teIsJoinableEntry());
    EXPECT_FALSE(e.teIsAutoEnclosedEntry() || e.teIsXTaskEntry());
    EXPECT_EQ(e.teUTAgent(), nullptr);
    const auto tuid = std::to_string(t->dHThrd()->uid());
    EXPECT_EQ(e._ToString(false, false), "Task 1150 Shown: encloses thread=False, alive=False, state=running");
    EXPECT_EQ(e._ToString(true, false),
              "Task 1150 [thread=" + tuid + "] Shown: encloses thread=False, alive=False, state=running");
    EXPECT_NE(e._ToString(true, true), std::nullopt);
    // The task cleaned up under a live entry: the text form still answers.
    t->CleanUp();
    EXPECT_NE(e._ToString(true, true), std::nullopt);
    e.CleanUp();
    EXPECT_EQ(e.teTaskInst(), nullptr);
    EXPECT_EQ(e.teTaskID(), std::nullopt);
    EXPECT_FALSE(e.teIsJoinableEntry());
    EXPECT_EQ(e._ToString(true, true), std::nullopt);
    // The own thread's task is not joinable.
    auto own = TestTask::Make({.id = 1151, .thr = PyThread::Current()});
    EXPECT_FALSE(TaskEntry(own).teIsJoinableEntry());
}

// ---------------------------------------------------------------------------
// Current task and enclosing
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, AutoEnclosing) {
    RunWithTimeLimit(20s, [&] {
        {
            SCOPED_TRACE("a second call reuses the task");
            OnThread([&] {
                EXPECT_EQ(tm->_GetCurTask(), nullptr);
                const auto t = tm->_GetCurTask(true);
                ASSERT_NE(t, nullptr);
                EXPECT_TRUE(t->isAutoEnclosed());
                EXPECT_TRUE(t->_isFwThread());
                EXPECT_GT(*t->dtaskUID(), TaskIDDefines::_AENCL_TASK_ID_BASE);
                EXPECT_EQ(tm->_GetCurTask(true), t);
                EXPECT_TRUE(tm->_IsCurTask(*t->dtaskUID()));
                EXPECT_FALSE(AutoEnclosedThreadsBag::_IsProcessingCurPyThread());
                EXPECT_TRUE(tm->RemoveFromTable_(t));
                t->CleanUp();
            });
        }
        {
            SCOPED_TRACE("a nested call answers none");
            OnThread([&] {
                const auto n = tm->_NumTableEntries();
                std::shared_ptr<AbsCoreTask> nested;
                (void)TaskMngrImpl::_SetEnclosingFactory([&](const FwThreadCreateArgs& a_) {
                    nested = tm->_GetCurTask(true);
                    return FwThread::_CreateThread(a_);
                });
                const auto t = tm->_GetCurTask(true);
                EXPECT_NE(t, nullptr);
                EXPECT_EQ(nested, nullptr);
                EXPECT_EQ(tm->_NumTableEntries(), n + 1);
                (void)TaskMngrImpl::_SetEnclosingFactory(nullptr);
                EXPECT_TRUE(tm->RemoveFromTable_(t));
                t->CleanUp();
            });
        }
        {
            SCOPED_TRACE("a framework exception while enclosing passes, the bag is left empty");
            (void)TaskMngrImpl::_SetEnclosingFactory(
                [](const FwThreadCreateArgs&) -> std::shared_ptr<AbsCoreTask> { throw FwXcp(); });
            OnThread([&] {
                EXPECT_THROW((void)tm->_GetCurTask(true), FwXcp);
                EXPECT_FALSE(AutoEnclosedThreadsBag::_IsProcessingCurPyThread());
            });
            // The API mutex was given back.
            EXPECT_TRUE(tm->_ma()->TakeNowait());
            EXPECT_TRUE(tm->_ma()->Give());
            EXPECT_FALSE(tm->isFailed());
        }
        {
            SCOPED_TRACE("any other exception marks the task manager failed");
            (void)TaskMngrImpl::_SetEnclosingFactory(
                [](const FwThreadCreateArgs&) -> std::shared_ptr<AbsCoreTask> { throw std::runtime_error("x"); });
            OnThread([&] {
                vlogapi::ReportCapture cap;
                EXPECT_EQ(tm->_GetCurTask(true), nullptr);
                EXPECT_FALSE(AutoEnclosedThreadsBag::_IsProcessingCurPyThread());
                EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00283));
            });
            EXPECT_TRUE(tm->isFailed());
            EXPECT_FALSE(tm->_isTMgrAvailable());
        }
    });
}

TEST_F(TaskMngrImplTest, EnclosingWithExistingEntry) {
    const auto own = tm->_GetCurTask();
    ASSERT_NE(own, nullptr);
    vlogapi::ReportCapture cap;
    EXPECT_EQ(tm->EncloseCurThread_(false, false), own);
    OnThread([&] {
        auto t = TestTask::Make({.id = 1160, .thr = PyThread::Current(), .bEncl = true});
        ASSERT_TRUE(tm->_AddTaskEntry(t));
        EXPECT_EQ(tm->EncloseCurThread_(false, false), nullptr);
        EXPECT_TRUE(tm->RemoveFromTable_(t));
        const auto n = tm->EncloseCurThread_(false, false);
        ASSERT_NE(n, nullptr);
        EXPECT_FALSE(n->isAutoEnclosed());
        EXPECT_TRUE(n->isEnclosingPyThread());
        EXPECT_TRUE(tm->RemoveFromTable_(n));
        n->CleanUp();
    });
    EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00311});
}

TEST_F(TaskMngrImplTest, StopRequestOfAnEnclosingTaskUnderCoordinatedShutDown) {
    auto mon = std::make_shared<TestMonitor>();
    OnThread([&] {
        auto t = TestTask::Make({.id = 1165, .st = S::eRunning, .thr = PyThread::Current(), .bEncl = true});
        t->_lcDynTLB(std::make_shared<LcDynamicTLB>(nullptr));
        ASSERT_TRUE(tm->_AddTaskEntry(t));
        {
            SCOPED_TRACE("the dummy monitor is not taken");
            auto dummy = std::make_shared<TestMonitor>();
            dummy->bDummy = true;
            dummy->bCsds = true;
            tm->_SetLcMonitorImpl(dummy);
            EXPECT_EQ(tm->_GetCurTask(), t);
            EXPECT_TRUE(t->isRunning());
        }
        tm->_SetLcMonitorImpl(mon);
        EXPECT_EQ(tm->_GetCurTask(), t);
        EXPECT_TRUE(t->isRunning());
        mon->bCsds = true;
        EXPECT_EQ(tm->_GetCurTask(), t);
        EXPECT_TRUE(t->isPendingStopRequest());
        EXPECT_TRUE(tm->RemoveFromTable_(t));
    });
}

TEST_F(TaskMngrImplTest, XTaskListFilters) {
    auto dg = Delegate();
    auto run1 = TestTask::Make({.id = 501001, .name = "X1", .type = ETaskType::eXTaskThread, .st = S::eRunning});
    auto pend = TestTask::Make({.id = 501002, .name = "X2", .type = ETaskType::eXTaskThread, .st = S::ePendingRun});
    auto done = TestTask::Make({.id = 501003, .name = "X3", .type = ETaskType::eXTaskThread, .st = S::eDone});
    auto own = TestTask::Make(
        {.id = 501004, .name = "X4", .type = ETaskType::eXTaskThread, .st = S::eRunning, .thr = PyThread::Current()});
    auto fw = TestTask::Make({.id = 1170, .name = "F", .st = S::eRunning});
    for (const auto& t : {run1, pend, done, own, fw}) ASSERT_TRUE(tm->_AddTaskEntry(t, false));
    using V = std::vector<std::int64_t>;
    struct Case {
        const char* name;
        bool bRunningOnly;
        bool bJoinableOnly;
        V req;  // empty: none requested
        V uids;
        V notJoinable;  // empty: none
        bool bWarn;
    };
    const Case cases[] = {
        {"defaults", true, true, {}, {501001}, {501004}, false},
        {"started, not terminated", false, true, {}, {501001, 501002}, {501004}, false},
        {"joinable or not", true, false, {}, {501001, 501004}, {}, false},
        {"requested, one not tabled", true, true, {501001, 777}, {501001}, {}, true},
        {"requested, no warning without the joinable filter", true, false, {501001, 777}, {501001}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GetXTasksArgs args;
        args.bRunningOnly_ = c.bRunningOnly;
        args.bJoinableOnly_ = c.bJoinableOnly;
        if (!c.req.empty()) args.lstUIDs_ = c.req;
        vlogapi::ReportCapture cap;
        const auto r = tm->_GetXTasks(args);
        EXPECT_EQ(r.uids, c.uids);
        EXPECT_EQ(r.notJoinable.value_or(V{}), c.notJoinable);
        EXPECT_EQ(r.notJoinable.has_value(), !c.notJoinable.empty());
        EXPECT_EQ(cap.Count() > 0, c.bWarn);
    }
    {
        SCOPED_TRACE("API task instances: tasks without an agent are left out");
        const auto xt = std::make_shared<IXTask>();
        auto conn = std::make_shared<XtConn>();
        auto ag = std::make_shared<XtAgent>();
        ag->xt = xt;
        conn->ag = ag;
        run1->_utConn(conn);
        auto bare = TestTask::Make({.id = 501005, .name = "X5", .type = ETaskType::eXTaskThread, .st = S::eRunning});
        ASSERT_TRUE(tm->_AddTaskEntry(bare, false));
        const auto r = tm->_GetXTasks({.bUID_ = false});
        EXPECT_TRUE(r.uids.empty());
        EXPECT_EQ(r.xtasks, std::vector<std::shared_ptr<IXTask>>{xt});
        EXPECT_EQ(tm->GetTableEntry_(501001)->teUTAgent(), ag);
        // A framework task has no agent, whatever its connection.
        fw->_utConn(conn);
        EXPECT_EQ(tm->GetTableEntry_(1170)->teUTAgent(), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Exception policy
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, ExceptionPolicyCases) {
    auto dg = Delegate();
    const auto wrapped = [] {
        return TaskMngrImpl::RunGuarded_([] { throw std::runtime_error("boom"); }).wrapped_;
    };
    struct Case {
        const char* name;
        std::optional<bool> bCausedByTMgr;
        bool bTask;
        S st;
        bool bAutoEncl;
        B bm;
        bool bFailed;
        // Fatal log FE_00024, system exception FE_00016, or the unhandled
        // exception printed (vanilla logging has no code for it).
        std::vector<EFwErrorCode> codes;
        bool bUnhandled;
    };
    const auto kFtl = std::vector<EFwErrorCode>{EFwErrorCode::FE_00024};
    const auto kSys = std::vector<EFwErrorCode>{EFwErrorCode::FE_00016};
    const std::vector<Case> cases = {
        {"caused by the task manager", true, false, S::eRunning, false, B::eNA, true, kFtl, false},
        {"no current task", std::nullopt, false, S::eRunning, false, B::eNA, true, kFtl, false},
        {"terminated task", std::nullopt, true, S::eDone, false, B::eNA, true, kFtl, false},
        {"auto-enclosed task", std::nullopt, true, S::eRunning, true, B::eXTaskApiRequestStop, false, kSys, false},
        {"request bookmark, running", std::nullopt, true, S::eRunning, false, B::eXTaskApiRequestStop, true, {}, true},
        {"request bookmark, not running", std::nullopt, true, S::ePendingRun, false, B::eXTaskApiRequestJoin, true,
         kFtl, false},
        {"begin-action bookmark", std::nullopt, true, S::eRunning, false, B::eXTaskApiBeginActionStart, false, kSys,
         false},
        {"other task, running", std::nullopt, true, S::eRunning, false, B::eNA, false, {}, true},
        {"other task, not running", std::nullopt, true, S::ePendingRun, false, B::eNA, false, kFtl, false},
    };
    std::int64_t id = 1180;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
        tm = Impl();
        ASSERT_NE(tm, nullptr);
        ASSERT_TRUE(tm->_InjectLcDelegate(dg));
        std::shared_ptr<TestTask> t;
        if (c.bTask) {
            ++id;
            t = TestTask::Make({.id = c.bAutoEncl ? id + TaskIDDefines::_AENCL_TASK_ID_BASE : id,
                                .st = c.st,
                                // An enclosing task's state follows its thread: a live one.
                                .thr = c.bAutoEncl ? PyThread::Current() : nullptr,
                                .bAutoEncl = c.bAutoEncl});
            t->_SetFwApiBookmark(c.bm);
            ASSERT_EQ(t->isAutoEnclosed(), c.bAutoEncl) << t->ToString();
        }
        vlogapi::ReportCapture cap;
        tm->HandleTavBaseXcp_(wrapped(), c.bCausedByTMgr, t);
        EXPECT_EQ(tm->isFailed(), c.bFailed);
        EXPECT_EQ(Codes(cap), c.codes);
        EXPECT_EQ(cap.Count("PrintException"), c.bUnhandled ? 1u : 0u);
    }
    {
        SCOPED_TRACE("not a wrapped exception; the life cycle knows the task manager failed");
        vlogapi::ReportCapture cap;
        tm->HandleTavBaseXcp_(std::make_shared<TavException>(ETavXcpType::eInternalErrorException, "x"), std::nullopt,
                              nullptr);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00281});
        cap.Clear();
        dg->tmFailed = true;
        tm->HandleTavBaseXcp_(wrapped(), true, nullptr);
        EXPECT_EQ(cap.Count(), 0u);
        EXPECT_FALSE(tm->isFailed());
        dg->tmFailed = false;
    }
    {
        SCOPED_TRACE("framework and task exceptions are kept for re-raise");
        const auto x = TaskMngrImpl::RunGuarded_([] { throw FwXcp(); });
        EXPECT_TRUE(x.reraise_ && !x.wrapped_);
        EXPECT_THROW(tm->RaiseOrHandle_(x), FwXcp);
        EXPECT_FALSE(TaskMngrImpl::RunGuarded_([] {}).any());
    }
}

TEST_F(TaskMngrImplTest, BookmarkAndProxyInfo) {
    OnThread([&] {
        EXPECT_EQ(tm->_GetProxyInfoReplacementData(), std::make_pair(std::string("helper"), false));
        const auto t = tm->BookmarkCurTask_(B::eXTaskApiRequestStart);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isAutoEnclosed());
        EXPECT_EQ(t->fwApiBookmarkID(), B::eXTaskApiRequestStart);
        EXPECT_EQ(tm->BookmarkCurTask_(B::eNA, t), t);
        EXPECT_EQ(t->fwApiBookmarkID(), B::eNA);
        EXPECT_EQ(tm->_GetProxyInfoReplacementData(), std::make_pair(*t->dtaskName(), false));
        EXPECT_TRUE(tm->RemoveFromTable_(t));
        t->CleanUp();
    });
    auto keep = tm;
    ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
    EXPECT_EQ(keep->_GetProxyInfoReplacementData(), std::nullopt);
    ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
    tm = Impl();
}

// ---------------------------------------------------------------------------
// Life-cycle links
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, DelegateInjection) {
    auto a = TestTask::Make({.id = 1190});
    ASSERT_TRUE(tm->_AddTaskEntry(a, false));
    EXPECT_FALSE(tm->_isTMgrAvailable());
    EXPECT_EQ(TaskMngrImpl::_GetLcDelegate(), nullptr);
    auto dg = Delegate();
    EXPECT_TRUE(tm->_isTMgrAvailable());
    EXPECT_EQ(TaskMngrImpl::_GetLcDelegate(), dg);
    EXPECT_EQ(a->_PcGetLcDelegate(), dg);
    // Tabled later: handed over on insertion.
    auto b = TestTask::Make({.id = 1191});
    ASSERT_TRUE(tm->_AddTaskEntry(b, false));
    EXPECT_EQ(b->_PcGetLcDelegate(), dg);
    // A second delegate is not taken; a withdrawal leaves the tasks theirs.
    auto dg2 = ProtAbsSlotsObject::Create<RecDelegate>(0);
    EXPECT_TRUE(tm->_InjectLcDelegate(dg2));
    EXPECT_EQ(TaskMngrImpl::_GetLcDelegate(), dg);
    EXPECT_TRUE(tm->_InjectLcDelegate(nullptr));
    EXPECT_FALSE(tm->_isTMgrAvailable());
    EXPECT_EQ(a->_PcGetLcDelegate(), dg);
}

// ---------------------------------------------------------------------------
// Concurrency and the lock resources
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, EnclosingWhileAnotherThreadTables) {
    auto dg = Delegate();
    RunWithTimeLimit(60s, [&] {
        constexpr int kRounds = 50;
        std::atomic<bool> bStop{false};
        auto tabler = PyThread::Create(
            [&] {
                // IDs stay below the auto-enclosed band, however long the loop runs.
                std::int64_t n = 0;
                while (!bStop.load()) {
                    const std::int64_t id = 2001 + (n++ % 998);
                    auto t = TestTask::Make({.id = id, .name = "T" + std::to_string(id)});
                    EXPECT_EQ(tm->_AddTaskEntry(t), id);
                    EXPECT_EQ(tm->_GetTask(id, false), t);
                    EXPECT_TRUE(tm->RemoveFromTable_(t));
                }
            },
            "tabler");
        tabler->Start();
        for (int i = 0; i < kRounds; ++i) {
            OnThread([&] {
                const auto t = tm->_GetCurTask(true);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(tm->_GetCurTask(true), t);
                EXPECT_TRUE(tm->RemoveFromTable_(t));
                t->CleanUp();
            });
        }
        bStop = true;
        EXPECT_TRUE(tabler->Join());
    });
    EXPECT_FALSE(tm->isFailed());
}

TEST_F(TaskMngrImplTest, SemaphoreTakeBookedUnderTheTaskUID) {
    ASSERT_TRUE(LockResGuard::_ClsDepInjection(EDepInjCmd::eInject));
    LockResourceBase::_DepInjection(EDepInjCmd::eInject, true);
    const auto lr = LockResourceBase::_TTaskMngr();
    ASSERT_NE(lr, nullptr);
    const auto own = tm->_GetCurTask();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(lr->_GetCurTaskUID(), own->dtaskUID());
    const auto sem = Semaphore::Create(1);
    ASSERT_TRUE(sem->Take());
    EXPECT_FALSE(LockResourceBase::_IsPendingGuard(*sem));
    EXPECT_TRUE(sem->Give());
    OnThread([&] {
        // A thread that is no task: the take waits for a booking.
        EXPECT_EQ(lr->_GetCurTaskUID(), std::nullopt);
        ASSERT_TRUE(sem->Take());
        EXPECT_TRUE(LockResourceBase::_IsPendingGuard(*sem));
        EXPECT_TRUE(sem->Give());
    });
    LockResourceBase::_DepInjection(EDepInjCmd::eDeInject, false);
    EXPECT_TRUE(LockResGuard::_ClsDepInjection(EDepInjCmd::eDeInject));
    auto keep = tm;
    ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
    EXPECT_EQ(LockResourceBase::_TTaskMngr(), nullptr);
    ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
    tm = Impl();
}

// ---------------------------------------------------------------------------
// Start, stop, join, self-check, detach and clean-up
// ---------------------------------------------------------------------------

// The run of a RunTask's host thread: it gives the lent start semaphore
// (unless told not to), then waits for its release.
struct RunBody {
    HostMutex m;
    std::condition_variable cv;
    std::shared_ptr<BinarySemaphore> sem TRTE_GUARDED_BY(m);
    bool bGive TRTE_GUARDED_BY(m) = true;
    bool bGiveNow TRTE_GUARDED_BY(m) = true;  // false: gives once told to
    bool bReleased TRTE_GUARDED_BY(m) = false;
    std::weak_ptr<TaskStatus> st;
    void Run() {
        std::shared_ptr<BinarySemaphore> s;
        {
            HostLock lk(m);
            (void)lk.WaitFor(cv, std::chrono::seconds(10), [&] { return bGiveNow || !bGive; });
            if (bGive) s = sem;
        }
        if (!s) return;
        if (const auto t = st.lock()) (void)t->_SetGetStateID(S::eRunning);
        (void)s->Give();
        {
            HostLock lk(m);
            if (!lk.WaitFor(cv, std::chrono::seconds(20), [&] { return bReleased; })) return;
        }
        if (const auto t = st.lock()) (void)t->_SetGetStateID(S::eDone);
    }
    void Set(bool* f_) {
        HostLock lk(m);
        *f_ = true;
        cv.notify_all();
    }
};

class RunTask : public TestTask {
public:
    static std::shared_ptr<RunTask> MakeRun(std::int64_t id_, const std::string& name_,
                                            ETaskType type_ = ETaskType::eFwThread) {
        auto b = std::make_shared<RunBody>();
        auto t = TestTask::Make<RunTask>(
            {.id = id_, .name = name_, .type = type_, .thr = PyThread::Create([b] { b->Run(); }, name_)});
        b->st = t->_tskState();
        t->body = b;
        return t;
    }
    std::shared_ptr<RunBody> body;
    std::atomic<bool> bStartOk{true}, bStopOk{true}, bStopEnds{true};
    std::atomic<int> starts{0}, stops{0};
    std::shared_ptr<BinarySemaphore> Lent() {
        HostLock lk(body->m);
        return body->sem;
    }
    void Release() {
        HostLock lk(body->m);
        body->bReleased = true;
        body->cv.notify_all();
    }
    ~RunTask() override {
        Release();
        if (dHThrd() && dHThrd()->isStarted()) (void)dHThrd()->Join();
    }

protected:
    bool _StartTask(const std::shared_ptr<BinarySemaphore>& semStart_, const PreCheckPtr&, const TaskPtr&) override {
        ++starts;
        if (!bStartOk) return false;
        {
            HostLock lk(body->m);
            body->sem = semStart_;
        }
        (void)_tskState()->_SetGetStateID(S::ePendingRun);
        dHThrd()->Start();
        return true;
    }
    bool _StopTask(const CoreTaskStopArgs&) override {
        ++stops;
        if (!bStopOk) return false;
        (void)_tskState()->_SetGetStateID(S::ePendingStopRequest);
        if (bStopEnds) Release();
        return true;
    }
    bool _JoinTask(const std::shared_ptr<Timeout>&, const PreCheckPtr&, const TaskPtr&) override {
        Release();
        return dHThrd()->Join(std::chrono::seconds(10));
    }
};

// True when another thread can take the API mutex (it is not left held).
bool ApiMutexFree(TaskMngrImpl& t_) {
    bool free = false;
    auto h = PyThread::Create([&] {
        free = t_._ma()->TakeNowait();
        if (free) (void)t_._ma()->Give();
    });
    h->Start();
    EXPECT_TRUE(h->Join());
    return free;
}

TEST_F(TaskMngrImplTest, StartCases) {
    (void)Delegate();
    RunWithTimeLimit(30s, [&] {
        {
            SCOPED_TRACE("not tabled: the request check refuses, the skipped check leaves it to the look-up");
            vlogapi::ReportCapture cap;
            EXPECT_FALSE(tm->_StartTask(4242));
            EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VUE_00027, EFwErrorCode::VFE_00298}));
            cap.Clear();
            EXPECT_FALSE(tm->_StartTask(4242, nullptr, true));
            EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VUE_00027});
            EXPECT_TRUE(ApiMutexFree(*tm));
        }
        {
            SCOPED_TRACE("a start released by its own task's give");
            const auto t = RunTask::MakeRun(1201, "Run1");
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            vlogapi::ReportCapture cap;
            EXPECT_TRUE(tm->_StartTask(1201));
            EXPECT_TRUE(Codes(cap).empty());
            EXPECT_EQ(t->starts, 1);
            ASSERT_NE(t->Lent(), nullptr);
            EXPECT_NE(t->Lent(), tm->_sem());
            EXPECT_TRUE(ApiMutexFree(*tm));
            SCOPED_TRACE("a second start of a running task is not applicable");
            cap.Clear();
            EXPECT_FALSE(tm->_StartTask(1201));
            EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VUE_00012});
            EXPECT_EQ(t->starts, 1);
            EXPECT_TRUE(tm->_JoinTask(1201));
        }
        {
            SCOPED_TRACE("refused start: false, stays tabled");
            const auto t = RunTask::MakeRun(1202, "Run2");
            t->bStartOk = false;
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            EXPECT_FALSE(tm->_StartTask(1202));
            EXPECT_EQ(tm->GetTableEntry_(1202, nullptr, false)->teTaskInst(), t);
            EXPECT_TRUE(ApiMutexFree(*tm));
        }
        {
            SCOPED_TRACE("the task's thread ends without giving: false, reported, stays tabled");
            const auto t = RunTask::MakeRun(1203, "Run3");
            {
                HostLock lk(t->body->m);
                t->body->bGive = false;
            }
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            vlogapi::ReportCapture cap;
            EXPECT_FALSE(tm->_StartTask(1203));
            EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00295});
            EXPECT_NE(tm->GetTableEntry_(1203, nullptr, false), nullptr);
            EXPECT_TRUE(ApiMutexFree(*tm));
        }
    });
}

TEST_F(TaskMngrImplTest, StartInstanceCleansUpOnFailureAndReleasesTheMutexOnRaise) {
    (void)Delegate();
    RunWithTimeLimit(30s, [&] {
        {
            SCOPED_TRACE("refused start of a new task: out of every map, cleaned up");
            const auto t = RunTask::MakeRun(1211, "Fresh");
            t->bStartOk = false;
            const auto thr = t->dHThrd();
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            EXPECT_FALSE(tm->StartTaskInst_(TaskMngrImpl::ApiLock(tm->_ma()), t, nullptr, true));
            EXPECT_EQ(tm->GetTableEntry_(1211, nullptr, false), nullptr);
            EXPECT_EQ(tm->GetTableEntry_(std::nullopt, thr, false), nullptr);
            EXPECT_EQ(tm->_GetTaskID("Fresh"), std::nullopt);
            EXPECT_FALSE(t->isValid());
            EXPECT_TRUE(ApiMutexFree(*tm));
        }
        {
            SCOPED_TRACE("a framework exception from the start is raised again with the mutex released");
            struct Raising : RunTask {
                bool _StartTask(const std::shared_ptr<BinarySemaphore>&, const PreCheckPtr&, const TaskPtr&) override {
                    throw FwXcp();
                }
            };
            auto t = TestTask::Make<Raising>({.id = 1212, .name = "Raise"});
            t->body = std::make_shared<RunBody>();
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            EXPECT_THROW((void)tm->StartTaskInst_(TaskMngrImpl::ApiLock(tm->_ma()), t, nullptr, false), FwXcp);
            EXPECT_TRUE(ApiMutexFree(*tm));
        }
    });
}

TEST_F(TaskMngrImplTest, TwoStartersEachReleasedByTheirOwnTask) {
    (void)Delegate();
    const auto a = RunTask::MakeRun(1221, "RunA");
    const auto b = RunTask::MakeRun(1222, "RunB");
    ASSERT_TRUE(tm->_AddTaskEntry(a, false));
    ASSERT_TRUE(tm->_AddTaskEntry(b, false));
    RunWithTimeLimit(30s, [&] {
        std::atomic<bool> ra{false}, rb{false};
        auto ta = PyThread::Create([&] { ra = tm->_StartTask(1221); }, "starterA");
        auto tb = PyThread::Create([&] { rb = tm->_StartTask(1222); }, "starterB");
        ta->Start();
        tb->Start();
        EXPECT_TRUE(ta->Join());
        EXPECT_TRUE(tb->Join());
        EXPECT_TRUE(ra);
        EXPECT_TRUE(rb);
        EXPECT_NE(a->Lent(), b->Lent());
        EXPECT_TRUE(tm->_JoinTask(1221));
        EXPECT_TRUE(tm->_JoinTask(1222));
    });
}

TEST_F(TaskMngrImplTest, StopAndJoinCases) {
    (void)Delegate();
    struct Case {
        const char* name;
        std::function<void(TaskMngrImpl&, vlogapi::ReportCapture&)> run;
    };
    const std::vector<Case> cases = {
        {"auto-enclosed: set done, removed, not asked",
         [](TaskMngrImpl& t_, vlogapi::ReportCapture& cap_) {
             const auto t = TestTask::Make({.id = 1231, .name = "AE", .st = S::eRunning, .bAutoEncl = true});
             ASSERT_TRUE(t_._AddTaskEntry(t, false));
             EXPECT_TRUE(t_._StopTask(1231));
             EXPECT_EQ(t_.GetTableEntry_(1231, nullptr, false), nullptr);
             EXPECT_FALSE(t->isValid());
             EXPECT_TRUE(Codes(cap_).empty());
         }},
        {"never started: ignorable, removed",
         [](TaskMngrImpl& t_, vlogapi::ReportCapture&) {
             const auto t = RunTask::MakeRun(1232, "NS");
             ASSERT_TRUE(t_._AddTaskEntry(t, false));
             EXPECT_TRUE(t_._StopTask(1232));
             EXPECT_EQ(t->stops, 0);
             EXPECT_EQ(t_.GetTableEntry_(1232, nullptr, false), nullptr);
         }},
        {"running, no removal: placed, stays tabled; then joined",
         [](TaskMngrImpl& t_, vlogapi::ReportCapture&) {
             const auto t = RunTask::MakeRun(1233, "Stay");
             ASSERT_TRUE(t_._AddTaskEntry(t, false));
             ASSERT_TRUE(t_._StartTask(1233));
             EXPECT_TRUE(t_._StopTask(1233, false, false));
             EXPECT_EQ(t->stops, 1);
             EXPECT_NE(t_.GetTableEntry_(1233, nullptr, false), nullptr);
             EXPECT_TRUE(t_._JoinTask(1233));
         }},
        {"running, refused by the task: VUE_00028, stays tabled",
         [](TaskMngrImpl& t_, vlogapi::ReportCapture& cap_) {
             const auto t = RunTask::MakeRun(1234, "Refuse");
             t->bStopOk = false;
             ASSERT_TRUE(t_._AddTaskEntry(t, false));
             ASSERT_TRUE(t_._StartTask(1234));
             cap_.Clear();
             EXPECT_FALSE(t_._StopTask(1234));
             EXPECT_EQ(Codes(cap_), std::vector<EFwErrorCode>{EFwErrorCode::VUE_00028});
             EXPECT_NE(t_.GetTableEntry_(1234, nullptr, false), nullptr);
             t->Release();
             EXPECT_TRUE(t_._JoinTask(1234));
         }},
        {"running, removal while it runs: deferred, done by the pending pass",
         [](TaskMngrImpl& t_, vlogapi::ReportCapture&) {
             const auto t = RunTask::MakeRun(1235, "Defer");
             t->bStopEnds = false;
             ASSERT_TRUE(t_._AddTaskEntry(t, false));
             ASSERT_TRUE(t_._StartTask(1235));
             EXPECT_TRUE(t_._StopTask(1235));
             // The stop deferred the clean-up of the running task.
             EXPECT_TRUE(t->isValid());
             EXPECT_NE(t_.GetTableEntry_(1235, nullptr, false), nullptr);
             t->Release();
             ASSERT_TRUE(t->dHThrd()->Join(std::chrono::seconds(10)));
             (void)t->_tskState()->_SetGetStateID(S::eDone);
             t_.HMPCU_();
             EXPECT_EQ(t_.GetTableEntry_(1235, nullptr, false), nullptr);
             EXPECT_FALSE(t->isValid());
         }},
        {"join: unknown and never started answer true at once",
         [](TaskMngrImpl& t_, vlogapi::ReportCapture& cap_) {
             EXPECT_TRUE(t_._JoinTask(4243));
             const auto t = RunTask::MakeRun(1236, "J");
             ASSERT_TRUE(t_._AddTaskEntry(t, false));
             EXPECT_TRUE(t_._JoinTask(1236));
             EXPECT_TRUE(Codes(cap_).empty());
         }},
        {"self-check: unknown task answers stop",
         [](TaskMngrImpl& t_, vlogapi::ReportCapture&) {
             EXPECT_EQ(t_._SelfCheckTask(4244), ETaskSelfCheckResultID::eScrStop);
         }},
    };
    RunWithTimeLimit(60s, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            vlogapi::ReportCapture cap;
            c.run(*tm, cap);
            EXPECT_TRUE(ApiMutexFree(*tm));
        }
    });
}

TEST_F(TaskMngrImplTest, CleanUpFateAndDetach) {
    struct Case {
        const char* name;
        S st;
        bool bAutoEncl;
        bool result;
        bool cleanedUp;
    };
    const std::vector<Case> cases = {
        {"never started", S::eInitialized, false, true, true},
        {"running", S::eRunning, false, false, false},
        {"terminated, auto-enclosed", S::eDone, true, true, true},
        {"terminated, not in cease mode", S::eDone, false, true, true},
    };
    std::int64_t id = 1241;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = TestTask::Make({.id = id, .name = "Fate" + std::to_string(id), .st = c.st, .bAutoEncl = c.bAutoEncl});
        ++id;
        ASSERT_TRUE(tm->_AddTaskEntry(t, false));
        const auto before = TaskMngrImpl::_PendingCleanup().size();
        EXPECT_EQ(tm->CleanUpTaskInstance_(t), c.result);
        EXPECT_EQ(!t->isValid(), c.cleanedUp);
        EXPECT_EQ(tm->GetTableEntry_(*t->dtaskUID(), nullptr, false) == nullptr, c.cleanedUp);
        EXPECT_EQ(TaskMngrImpl::_PendingCleanup().size(), before + (c.result ? 0 : 1));
    }
    {
        SCOPED_TRACE("a cleaned-up task is left alone");
        const auto t = TestTask::Make({.id = 1249, .name = "Gone"});
        t->CleanUp();
        EXPECT_TRUE(tm->CleanUpTaskInstance_(t));
    }
    {
        SCOPED_TRACE("detach of no task; detach without clean-up changes nothing");
        vlogapi::ReportCapture cap;
        tm->_DetachTask(nullptr);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00275});
        const auto t = TestTask::Make({.id = 1250, .name = "Det"});
        ASSERT_TRUE(tm->_AddTaskEntry(t, false));
        tm->_DetachTask(t, false);
        EXPECT_TRUE(t->isValid());
        tm->_DetachTask(t);
        EXPECT_FALSE(t->isValid());
        EXPECT_EQ(tm->GetTableEntry_(1250, nullptr, false), nullptr);
    }
}

TEST_F(TaskMngrImplTest, RequestCheckPurgesDisconnectedApplicationTasksAndCleansThemUp) {
    struct Conn : XtConn {
        std::atomic<bool> bConn{false};
        std::atomic<int> cleanups{0};
        bool _isUTConnected() const override { return bConn; }
        void CleanUp() override { ++cleanups; }
    };
    const auto c = std::make_shared<Conn>();
    const auto x = TestTask::Make({.id = 1261, .name = "XT", .type = ETaskType::eXTaskThread});
    x->_utConn(c);
    const auto fw = TestTask::Make({.id = 1262, .name = "FW"});
    ASSERT_TRUE(tm->_AddTaskEntry(x, false));
    ASSERT_TRUE(tm->_AddTaskEntry(fw, false));
    ASSERT_TRUE(tm->GetTableEntry_(1261, nullptr, false)->teIsXTaskEntry());
    EXPECT_TRUE(tm->PrecheckExecutableRequest_(std::nullopt));
    EXPECT_EQ(tm->GetTableEntry_(1261, nullptr, false), nullptr);
    EXPECT_EQ(tm->_GetTaskID("XT"), std::nullopt);
    EXPECT_FALSE(x->isValid());
    EXPECT_EQ(c->cleanups, 1);
    EXPECT_NE(tm->GetTableEntry_(1262, nullptr, false), nullptr);
}

// A running task without thread that records the order of the stops it gets.
class StopRecTask : public TestTask {
public:
    std::vector<std::int64_t>* order = nullptr;

protected:
    bool _StopTask(const CoreTaskStopArgs&) override {
        order->push_back(dtaskUID().value_or(-1));
        (void)_tskState()->_SetGetStateID(S::ePendingStopRequest);
        return true;
    }
};

TEST_F(TaskMngrImplTest, StopAllOrderAndSkipList) {
    constexpr std::int64_t kApp1 = 501001, kApp2 = 501002, kAE = 101005;
    std::vector<std::int64_t> order;
    std::vector<std::shared_ptr<TestTask>> tasks;
    for (const auto id : {std::int64_t{1301}, kApp1, std::int64_t{1302}, kApp2}) {
        auto t = TestTask::Make<StopRecTask>({.id = id, .name = "S" + std::to_string(id), .st = S::eRunning});
        t->order = &order;
        ASSERT_TRUE(tm->_AddTaskEntry(t, false));
        tasks.push_back(t);
    }
    const auto ae = TestTask::Make({.id = kAE, .name = "AE", .st = S::eRunning, .bAutoEncl = true});
    ASSERT_TRUE(tm->_AddTaskEntry(ae, false));
    const auto pendingRun = TestTask::Make<StopRecTask>({.id = 1303, .name = "PR", .st = S::ePendingRun});
    std::static_pointer_cast<StopRecTask>(pendingRun)->order = &order;
    ASSERT_TRUE(tm->_AddTaskEntry(pendingRun, false));

    const auto left = tm->_StopAllTasks(true, std::vector<std::int64_t>{kApp2, kApp2, 4245});
    // The stop of a task pending run is ignorable for the pre-check: not asked.
    EXPECT_EQ(order, (std::vector<std::int64_t>{kApp1, 1302, 1301}));
    EXPECT_FALSE(ae->isValid());
    // Stopped tasks still running: deferred, answered after the skipped one.
    EXPECT_NE(tm->GetTableEntry_(1301, nullptr, false), nullptr);
    EXPECT_EQ(left, (std::vector<std::int64_t>{kApp2, kApp1, 1303, 1302, 1301}));
    EXPECT_EQ(TaskMngrImpl::_SkippedToStop(), std::vector<std::int64_t>{kApp2});
    EXPECT_NE(tm->GetTableEntry_(kApp2, nullptr, false), nullptr);

    SCOPED_TRACE("the final sweep uses the skip list, then empties it");
    tm.reset();
    ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
    EXPECT_TRUE(TaskMngrImpl::_SkippedToStop().empty());
    ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
    tm = Impl();
}

TEST_F(TaskMngrImplTest, ShutdownDriveCases) {
    (void)Delegate();
    RunWithTimeLimit(60s, [&] {
        {
            SCOPED_TRACE("a task that ends after its stop is cleaned up and the drive ends");
            const auto t = RunTask::MakeRun(501011, "XEnds", ETaskType::eXTaskThread);
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            ASSERT_TRUE(tm->_StartTask(501011));
            vlogapi::ReportCapture cap;
            tm->_HMDivCB();
            EXPECT_EQ(t->stops, 1);
            EXPECT_FALSE(t->isValid());
            EXPECT_EQ(tm->GetTableEntry_(501011, nullptr, false), nullptr);
            EXPECT_TRUE(Codes(cap).empty());
        }
        {
            SCOPED_TRACE("a task that never ends: the wait is bounded, the task stays tabled");
            const auto t = RunTask::MakeRun(501012, "XNever", ETaskType::eXTaskThread);
            t->bStopEnds = false;
            const auto fw = RunTask::MakeRun(1312, "FwLeft");
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            ASSERT_TRUE(tm->_AddTaskEntry(fw, false));
            ASSERT_TRUE(tm->_StartTask(501012));
            ASSERT_TRUE(tm->_StartTask(1312));
            tm->_HMDivCB();
            EXPECT_TRUE(t->isPendingStopRequest());
            EXPECT_NE(tm->GetTableEntry_(501012, nullptr, false), nullptr);
            EXPECT_EQ(fw->stops, 0);
            t->Release();
            fw->Release();
            EXPECT_TRUE(tm->_JoinTask(501012));
            EXPECT_TRUE(tm->_JoinTask(1312));
        }
    });
}

TEST_F(TaskMngrImplTest, DeInjectJoinsAndCleansUpTheTasksItStops) {
    (void)Delegate();
    RunWithTimeLimit(60s, [&] {
        {
            SCOPED_TRACE("a task that ends on its stop: joined, untabled, cleaned up");
            const auto t = RunTask::MakeRun(1321, "Left");
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            ASSERT_TRUE(tm->_StartTask(1321));
            const auto thr = t->dHThrd();
            tm.reset();
            vlogapi::ReportCapture cap;
            ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
            EXPECT_EQ(t->stops, 1);
            EXPECT_FALSE(thr->isAlive());
            EXPECT_FALSE(t->isValid());
            EXPECT_TRUE(TaskMngrImpl::_PendingCleanup().empty());
            EXPECT_EQ(cap.Count("LogWarning"), 0u);
            ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
            tm = Impl();
            (void)Delegate();
        }
        {
            SCOPED_TRACE("a task that does not end on its stop: the join is bounded and the task named");
            const auto t = RunTask::MakeRun(1322, "Stuck");
            t->bStopEnds = false;
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            ASSERT_TRUE(tm->_StartTask(1322));
            tm.reset();
            vlogapi::ReportCapture cap;
            ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
            EXPECT_EQ(t->stops, 1);
            EXPECT_TRUE(t->isValid());
            const auto recs = cap.Records();
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0].func, "LogWarning");
            EXPECT_NE(recs[0].msg.value_or("").find("1322"), std::string::npos);
            EXPECT_TRUE(TaskMngrImpl::_PendingCleanup().empty());
            t->Release();
            EXPECT_TRUE(t->dHThrd()->Join(std::chrono::seconds(10)));
            ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
            tm = Impl();
        }
    });
}

}  // namespace
}  // namespace trte
