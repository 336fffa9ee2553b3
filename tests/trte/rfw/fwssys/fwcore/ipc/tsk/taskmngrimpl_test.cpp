#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthreadprofile.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthread.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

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
    using AbsCoreTask::_tskBadge;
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

using testsupport::TestRteConfig;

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
        (void)TaskMngrImpl::_SetCoreTaskFactory(nullptr);
        (void)TaskMngrImpl::_SetAppTaskRblFactory(nullptr);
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

// A task's identity by UID is the record the tabled task holds: the one it
// had when tabled, one put in its place, none once the task is cleaned up
// while still tabled. The look-up for a caller that found the manager
// available leaves the life-cycle mode out, not the manager's own validity.
TEST_F(TaskMngrImplTest, IdentityByUIDIsTheTasksRecord) {
    struct ModeDelegate : RecDelegate {
        using RecDelegate::RecDelegate;
        std::atomic<bool> bNormal{true};
        std::optional<bool> _PxyIsLcDelegateModeNormal() const override { return bNormal.load(); }
    };
    auto dg = ProtAbsSlotsObject::Create<ModeDelegate>(0);
    ASSERT_TRUE(tm->_InjectLcDelegate(dg));
    auto t = TestTask::Make({.id = 1145, .name = "Held"});
    ASSERT_TRUE(tm->_AddTaskEntry(t, false));
    const auto first = t->taskIdentity();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tm->_GetTaskIdentity(1145), first);
    EXPECT_EQ(tm->_LookUpTaskIdentity(1145), first);
    {
        SCOPED_TRACE("a record put in the first one's place");
        auto second = std::make_shared<TaskIdentity>(TaskIdentityArgs{.taskName_ = "Held",
                                                                      .taskID_ = 1145,
                                                                      .threadUID_ = first->threadUID(),
                                                                      .taskType_ = ETaskType::eFwThread,
                                                                      .trMask_ = ETaskRightFlag::eCoreTask});
        t->_tskBadge(second);
        EXPECT_EQ(tm->_GetTaskIdentity(1145), second);
        EXPECT_EQ(tm->_LookUpTaskIdentity(1145), second);
        EXPECT_EQ(tm->GetTableEntry_(1145)->teTaskIdentity(), second);
    }
    {
        SCOPED_TRACE("life cycle out of normal mode");
        dg->bNormal = false;
        EXPECT_EQ(tm->_GetTaskIdentity(1145), nullptr);
        EXPECT_EQ(tm->_LookUpTaskIdentity(1145), t->taskIdentity());
        dg->bNormal = true;
    }
    {
        SCOPED_TRACE("task cleaned up, still tabled");
        t->CleanUp();
        ASSERT_NE(tm->GetTableEntry_(1145), nullptr);
        EXPECT_EQ(tm->_GetTaskIdentity(1145), nullptr);
        EXPECT_EQ(tm->_LookUpTaskIdentity(1145), nullptr);
    }
    auto u = TestTask::Make({.id = 1146, .name = "Late"});
    ASSERT_TRUE(tm->_AddTaskEntry(u, false));
    {
        SCOPED_TRACE("task manager cleaned up");
        auto old = tm;
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
        EXPECT_EQ(old->_LookUpTaskIdentity(1146), nullptr);
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
        tm = Impl();
    }
    u->CleanUp();
}

// A thread that found a UID's identity before follows the table, not its
// finding: taken out it answers none, tabled again as another task that
// task's record, and another manager tabling the same UID answers its own.
TEST_F(TaskMngrImplTest, IdentityByUIDFollowsTheTableAfterAFinding) {
    auto dg = Delegate();
    auto a = TestTask::Make({.id = 1147, .name = "First"});
    ASSERT_TRUE(tm->_AddTaskEntry(a, false));
    ASSERT_NE(a->taskIdentity(), nullptr);
    EXPECT_EQ(tm->_LookUpTaskIdentity(1147), a->taskIdentity());
    struct Step {
        const char* name;
        std::function<std::shared_ptr<TaskIdentity>()> change;  // the identity answered afterwards
    };
    std::shared_ptr<AbsCoreTask> b;
    const std::vector<Step> steps = {
        {"again, unchanged", [&] { return a->taskIdentity(); }},
        {"taken out",
         [&]() -> std::shared_ptr<TaskIdentity> {
             EXPECT_TRUE(tm->RemoveFromTable_(a));
             return nullptr;
         }},
        {"another task tabled under the UID",
         [&] {
             b = TestTask::Make({.id = 1147, .name = "Second"});
             EXPECT_TRUE(tm->_AddTaskEntry(b, false));
             return b->taskIdentity();
         }},
        {"a look-up of another UID in between",
         [&] {
             EXPECT_EQ(tm->_LookUpTaskIdentity(1148), nullptr);
             return b->taskIdentity();
         }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const auto want = s.change();
        EXPECT_EQ(tm->_LookUpTaskIdentity(1147), want);
        EXPECT_EQ(tm->_LookUpTaskIdentity(1147), want);  // the second from the finding
        EXPECT_EQ(tm->_GetTaskIdentity(1147), want);
    }
    {
        SCOPED_TRACE("another task manager");
        auto old = tm;
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
        EXPECT_EQ(old->_LookUpTaskIdentity(1147), nullptr);
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
        tm = Impl();
        auto c = TestTask::Make({.id = 1147, .name = "Third"});
        ASSERT_TRUE(tm->_AddTaskEntry(c, false));
        EXPECT_EQ(tm->_LookUpTaskIdentity(1147), c->taskIdentity());
        EXPECT_TRUE(tm->RemoveFromTable_(c));
        c->CleanUp();
    }
    a->CleanUp();
    if (b) b->CleanUp();
}

// The task a thread's run marks answers the current-task and own-UID look-ups
// without the thread table, but only while this task manager tables it and it
// is not cleaned up; else the thread table answers as before. One thread
// makes every step, so a finding it keeps from an earlier step must not
// outlive the table's change.
TEST_F(TaskMngrImplTest, MarkedRunningTaskAnswersOnlyWhileTabledHere) {
    RunWithTimeLimit(30s, [&] {
        auto dg = Delegate();
        // Its host thread is another than the caller's: the thread table never knows the caller.
        auto t = TestTask::Make({.id = 1170, .name = "Marked", .type = ETaskType::eXTaskTask});
        const auto id = t->taskIdentity();
        OnThread([&] {
            const auto answers = [&](bool bMarked_) {
                vlogapi::ReportCapture cap;
                // Unmarked, the thread table answers: none, or a task enclosing this thread.
                EXPECT_EQ(tm->_GetCurTask() == t, bMarked_);
                EXPECT_EQ(tm->_GetCurTaskIdentity() == id, bMarked_);
                EXPECT_EQ(tm->_IsCurTask(1170), bMarked_);
                EXPECT_EQ(tm->_GetTask(1170, false), bMarked_ ? t : nullptr);
                EXPECT_EQ(tm->_GetTaskIdentity(1170, false), bMarked_ ? id : nullptr);
            };
            const RunningTaskMark mark(t.get());
            {
                SCOPED_TRACE("not tabled yet");
                answers(false);
            }
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            {
                SCOPED_TRACE("tabled");
                answers(true);
                answers(true);
            }
            ASSERT_TRUE(tm->RemoveFromTable_(t));
            {
                SCOPED_TRACE("taken out of the table");
                answers(false);
            }
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            answers(true);
            {
                SCOPED_TRACE("tabled by another task manager");
                auto other = TestTask::Make({.id = 1171, .name = "Other"});
                ASSERT_TRUE(tm->_AddTaskEntry(other, false));
                auto old = tm;
                dg.reset();
                ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
                ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
                tm = Impl();
                ASSERT_NE(tm, old);
                dg = Delegate();
                ASSERT_TRUE(t->isValid());  // so the answer comes from the table check
                answers(false);
            }
        });
        {
            SCOPED_TRACE("no mark: the thread table");
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            OnThread([&] { EXPECT_EQ(tm->_GetCurTask(), nullptr); });
        }
        t->CleanUp();
    });
}

// The current-task look answers the task _GetCurTask finds with the identity
// and connection that task answers, by whichever way it was found: the task a
// run marks, the thread table (an enclosed thread), or none.
TEST_F(TaskMngrImplTest, CurTaskLookAnswersAsTheSingleReads) {
    RunWithTimeLimit(30s, [&] {
        auto dg = Delegate();
        auto t = TestTask::Make({.id = 1180, .name = "Looked", .type = ETaskType::eXTaskTask});
        t->_utConn(std::make_shared<XtConn>());
        ASSERT_TRUE(tm->_AddTaskEntry(t, false));
        const auto expect = [&](const char* way_, bool bTask_) {
            SCOPED_TRACE(way_);
            const auto look = tm->_GetCurTaskLook();
            const auto cur = tm->_GetCurTask();
            EXPECT_EQ(look.task, cur);
            EXPECT_EQ(look.task != nullptr, bTask_);
            EXPECT_EQ(look.bConnRead, bTask_);
            EXPECT_EQ(look.id, cur ? cur->taskIdentity() : nullptr);
            EXPECT_EQ(look.conn, cur ? cur->_utConn() : nullptr);
        };
        OnThread([&] {
            expect("no task", false);
            ASSERT_NE(tm->_GetCurTask(true), nullptr);  // encloses this thread
            expect("the thread table", true);
            const RunningTaskMark mark(t.get());
            expect("the marked task", true);
            EXPECT_EQ(tm->_GetCurTaskLook().task, t);
            EXPECT_NE(tm->_GetCurTaskLook().conn, nullptr);
        });
        t->CleanUp();
    });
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
            SCOPED_TRACE("a thread whose name is no identifier is enclosed under a framework thread's name");
            (void)TaskMngrImpl::_SetEnclosingFactory(nullptr);
            std::shared_ptr<AbsCoreTask> t;
            auto h = PyThread::Create([&] { t = tm->_GetCurTask(true); }, "my-app.x");
            h->Start();
            EXPECT_TRUE(h->Join());
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->dtaskName(), FwTxtDbEngine::GetText(EFwTxtID::eMisc_TNPrefix_DThread) +
                                          std::to_string(t->dtaskUID().value_or(0)));
            EXPECT_TRUE(tm->RemoveFromTable_(t));
            t->CleanUp();
        }
        {
            SCOPED_TRACE("a refused enclosing is reported once: the thread is not enclosed again");
            std::atomic<int> calls{0};
            (void)TaskMngrImpl::_SetEnclosingFactory([&](const FwThreadCreateArgs&) -> std::shared_ptr<AbsCoreTask> {
                ++calls;
                return nullptr;
            });
            OnThread([&] {
                vlogapi::ReportCapture cap;
                EXPECT_EQ(tm->_GetCurTask(true), nullptr);
                EXPECT_EQ(tm->_GetCurTask(true), nullptr);
                const auto codes = Codes(cap);
                EXPECT_EQ(std::count(codes.begin(), codes.end(), EFwErrorCode::VFE_00283), 1);
            });
            EXPECT_EQ(calls.load(), 1);
            (void)TaskMngrImpl::_SetEnclosingFactory(nullptr);
            OnThread([&] {
                const auto t = tm->_GetCurTask(true);
                ASSERT_NE(t, nullptr);
                EXPECT_TRUE(tm->RemoveFromTable_(t));
                t->CleanUp();
            });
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

// A log manager that, for each warning, has another thread ask the task
// manager for its application tasks and waits for the answer, as a log
// manager calling back into the task manager under its own lock would.
class ReenteringLogMngr : public AbsLogMngr {
public:
    std::shared_ptr<TaskMngrImpl> tm;
    std::vector<std::vector<std::int64_t>> answers;  // one per warning
    int blocked = 0;
    AddLogAnswer _AddLog(ELogType lt_, const AddLogArgs& /*a_*/) override {
        if (lt_ != ELogType::WNG) return {};
        auto other = std::async(std::launch::async, [this] { return tm->_GetXTasks({}).uids; });
        if (other.wait_for(20s) != std::future_status::ready) {
            ++blocked;  // the caller holds what the task manager needs
            return {};
        }
        answers.push_back(other.get());
        return {};
    }
    static void Install(const std::shared_ptr<ReenteringLogMngr>& lm_) { _SetSingleton(lm_); }
    static void Uninstall(const AbsLogMngr* lm_) { _ResetSingleton(lm_); }
};

// The task manager's warnings reach the log manager with no task-manager
// lock held: a log manager that calls back from another thread is answered.
TEST_F(TaskMngrImplTest, WarningsReachTheLogManagerWithNoTableLockHeld) {
    RunWithTimeLimit(60s, [&] {
        auto dg = Delegate();
        auto run1 = TestTask::Make({.id = 501001, .name = "X1", .type = ETaskType::eXTaskThread, .st = S::eRunning});
        ASSERT_TRUE(tm->_AddTaskEntry(run1, false));
        auto lm = std::make_shared<ReenteringLogMngr>();
        lm->tm = tm;
        ReenteringLogMngr::Install(lm);
        GetXTasksArgs args;
        args.lstUIDs_ = std::vector<std::int64_t>{501001, 777};  // 777 is not tabled: a warning
        const auto r = tm->_GetXTasks(args);
        ReenteringLogMngr::Uninstall(lm.get());
        EXPECT_EQ(r.uids, std::vector<std::int64_t>{501001});
        EXPECT_EQ(lm->blocked, 0);
        ASSERT_EQ(lm->answers.size(), 1u);
        EXPECT_EQ(lm->answers[0], std::vector<std::int64_t>{501001});
    });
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
        // A thread the manager enclosed on its own keeps its own name, as in
        // its error lines, though its task is named otherwise.
        EXPECT_NE(*t->dtaskName(), "helper");
        EXPECT_EQ(tm->_GetProxyInfoReplacementData(), std::make_pair(std::string("helper"), false));
        EXPECT_TRUE(tm->RemoveFromTable_(t));
        // Each change of the table shows in the next answer.
        EXPECT_EQ(tm->_GetProxyInfoReplacementData(), std::make_pair(std::string("helper"), false));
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

// A delegate whose mode a test sets; it records the shares held of it while
// it is asked.
struct ModeDelegate : RecDelegate {
    ModeDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : RecDelegate(key_, ppass_) {}
    std::atomic<bool> bNormal{true};
    std::weak_ptr<ModeDelegate> self;
    mutable std::vector<long> sharesAsked;
    std::optional<bool> _PxyIsLcDelegateModeNormal() const override {
        sharesAsked.push_back(self.use_count());
        return bNormal.load();
    }
};

TEST_F(TaskMngrImplTest, AvailabilityGivenALiveDelegateAsksItWithoutAShareWhileItIsTheManagers) {
    auto mine = ProtAbsSlotsObject::Create<ModeDelegate>(0);
    auto other = ProtAbsSlotsObject::Create<ModeDelegate>(0);
    mine->self = mine;
    other->self = other;
    other->bNormal = true;
    // Without a delegate: unavailable, whatever is handed.
    EXPECT_FALSE(tm->_isTMgrAvailableBy(other.get()));
    EXPECT_TRUE(other->sharesAsked.empty());
    ASSERT_TRUE(tm->_InjectLcDelegate(mine));
    struct Row {
        const char* name;
        bool bNormal;             // mine's mode
        const ModeDelegate* alive;
        bool bExtraShare;         // mine asked through a share taken for the call
    };
    const Row rows[] = {
        {"the manager's delegate, normal", true, mine.get(), false},
        {"the manager's delegate, not normal", false, mine.get(), false},
        {"another delegate: the manager's is asked", false, other.get(), true},
        {"none handed", true, nullptr, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        mine->bNormal = r.bNormal;
        mine->sharesAsked.clear();
        const long held = mine.use_count();
        const bool bGiven = tm->_isTMgrAvailableBy(r.alive);
        const bool bPlain = tm->_isTMgrAvailable();
        EXPECT_EQ(bGiven, bPlain);
        EXPECT_EQ(bGiven, r.bNormal);
        // Asked once each: the plain read through a share of its own.
        EXPECT_EQ(mine->sharesAsked, (std::vector<long>{r.bExtraShare ? held + 1 : held, held + 1}));
        EXPECT_TRUE(other->sharesAsked.empty());
    }
    // Withdrawn: the old delegate handed is no longer asked.
    mine->bNormal = true;
    mine->sharesAsked.clear();
    EXPECT_TRUE(tm->_InjectLcDelegate(nullptr));
    EXPECT_FALSE(tm->_isTMgrAvailableBy(mine.get()));
    EXPECT_TRUE(mine->sharesAsked.empty());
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
            SCOPED_TRACE("a second start: refused by the request check, else not applicable");
            cap.Clear();
            EXPECT_FALSE(tm->_StartTask(1201));
            EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::UE_00096});
            cap.Clear();
            EXPECT_FALSE(tm->_StartTask(1201, nullptr, true));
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

// A start waits for its hand-shake without the API mutex: other requests,
// an enclosing among them, go on meanwhile, and the start still succeeds.
TEST_F(TaskMngrImplTest, PendingStartHandShakeHoldsNoApiMutex) {
    (void)Delegate();
    const auto t = RunTask::MakeRun(1241, "Slow");
    {
        HostLock lk(t->body->m);
        t->body->bGiveNow = false;
    }
    ASSERT_TRUE(tm->_AddTaskEntry(t, false));
    RunWithTimeLimit(30s, [&] {
        vlogapi::ReportCapture cap;
        std::atomic<bool> bStarted{false};
        auto starter = PyThread::Create([&] { bStarted = tm->_StartTask(1241); }, "starter");
        starter->Start();
        // The task has its semaphore: the start waits for the hand-shake.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!t->Lent() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        ASSERT_NE(t->Lent(), nullptr);
        // The task takes its semaphore while the starter is still in the task's
        // start: the starter lets go of the API mutex when that returns, before
        // it waits for the hand-shake, which the task withholds.
        bool bFree = false;
        while (!(bFree = ApiMutexFree(*tm)) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        EXPECT_TRUE(bFree);
        OnThread([&] {
            const auto e = tm->_GetCurTask(true);
            ASSERT_NE(e, nullptr);
            EXPECT_TRUE(tm->RemoveFromTable_(e));
            e->CleanUp();
        });
        EXPECT_FALSE(t->isRunning());  // the hand-shake was still pending
        t->body->Set(&t->body->bGiveNow);
        EXPECT_TRUE(starter->Join());
        EXPECT_TRUE(bStarted.load());
        EXPECT_FALSE(cap.Has(EFwErrorCode::VFE_00295));
        EXPECT_TRUE(tm->_JoinTask(1241));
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
             t_.CleanUpPending_();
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
    // A task pending run is asked too (its stop waits for its hand-shake).
    EXPECT_EQ(order, (std::vector<std::int64_t>{kApp1, 1303, 1302, 1301}));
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


// ---------------------------------------------------------------------------
// Request check
// ---------------------------------------------------------------------------

// A runnable that is set up and never run by these tests.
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

std::shared_ptr<CoreTaskProfile> CorePrf(const PyThreadPtr& encl_ = nullptr) {
    return CoreTaskProfile::CreateProfile({.rbl_ = AbsRunnable::CreateRunnable<IdleRbl>(RunnableArgs{}), .enclHThrd_ = encl_});
}

TEST_F(TaskMngrImplTest, RequestCheckKinds) {
    const auto cur = TaskTools::GetCurPyThread();
    const auto other = PyThread::Create([] {}, "other");
    const auto plain = CorePrf();
    const auto encl = CorePrf(cur);
    ASSERT_TRUE(plain->isValid());
    ASSERT_TRUE(encl->isValid() && encl->isEnclosingPyThread());
    const auto bad = CoreTaskProfile::CreateProfile({});
    struct Case {
        const char* name;
        std::optional<std::int64_t> id;
        std::shared_ptr<AbsFwProfile> prf;
        PyThreadPtr thr;
        bool want;
        std::vector<EFwErrorCode> codes;
    };
    const std::vector<Case> cases = {
        {"empty request", std::nullopt, nullptr, nullptr, true, {}},
        {"profile not valid", std::nullopt, bad, nullptr, false, {EFwErrorCode::VFE_00291}},
        {"task ID with a thread", 4242, nullptr, cur, false, {EFwErrorCode::VFE_00292}},
        {"task ID with a profile", 4242, plain, nullptr, false, {EFwErrorCode::VFE_00292}},
        {"profile enclosing nothing", std::nullopt, plain, nullptr, true, {}},
        {"profile enclosing nothing, with a thread", std::nullopt, plain, cur, false, {EFwErrorCode::VFE_00294}},
        {"enclosing profile, another thread given", std::nullopt, encl, other, false, {EFwErrorCode::VFE_00293}},
        {"enclosing profile of the calling thread", std::nullopt, encl, nullptr, true, {}},
        {"enclosing profile with its own thread given", std::nullopt, encl, cur, true, {}},
        {"thread that is not the calling one", std::nullopt, nullptr, other, false, {EFwErrorCode::VFE_00296}},
        {"the calling thread", std::nullopt, nullptr, cur, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        EXPECT_EQ(tm->PrecheckExecutableRequest_(c.id, c.prf, c.thr), c.want);
        EXPECT_EQ(Codes(cap), c.codes);
    }
    for (const auto& p : {plain, encl, bad}) p->CleanUp();
    SCOPED_TRACE("the calling thread tabled: auto-enclosed passes, a framework or application task refuses");
    struct TCase {
        const char* name;
        ETaskType type;
        bool bAutoEncl;
        bool want;
        std::vector<EFwErrorCode> codes;
    };
    const std::vector<TCase> tcases = {
        {"auto-enclosed", ETaskType::eFwThread, true, true, {}},
        {"framework task", ETaskType::eFwThread, false, false, {EFwErrorCode::VFE_00297}},
        {"application task", ETaskType::eXTaskThread, false, false, {EFwErrorCode::UE_00095}},
    };
    for (const auto& c : tcases) {
        SCOPED_TRACE(c.name);
        OnThread([&] {
            const auto me = TaskTools::GetCurPyThread();
            const auto t = TestTask::Make(
                {.id = c.bAutoEncl ? 101700 : 1400, .name = "Me", .type = c.type, .thr = me, .bAutoEncl = c.bAutoEncl});
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            vlogapi::ReportCapture cap;
            EXPECT_EQ(tm->PrecheckExecutableRequest_(std::nullopt, nullptr, me), c.want);
            EXPECT_EQ(Codes(cap), c.codes);
            EXPECT_TRUE(tm->RemoveFromTable_(t));
        });
    }
}

TEST_F(TaskMngrImplTest, RequestCheckByID) {
    const auto encl = PyThread::Create([] {}, "encl");
    struct Case {
        const char* name;
        TestTask::Opts opts;
        bool bInvalid;
        bool want;
        std::vector<EFwErrorCode> codes;
    };
    const std::vector<Case> cases = {
        {"not started, own thread", {.id = 1410, .name = "A"}, false, true, {}},
        {"not valid", {.id = 1411, .name = "B"}, true, false, {EFwErrorCode::UE_00096}},
        {"auto-enclosed", {.id = 101711, .name = "C", .bAutoEncl = true}, false, false, {EFwErrorCode::VFE_00299}},
        {"started", {.id = 1412, .name = "D", .st = S::eRunning}, false, false, {EFwErrorCode::UE_00096}},
        {"enclosing another thread", {.id = 1413, .name = "E", .thr = encl, .bEncl = true}, false, false,
         {EFwErrorCode::UE_00096}},
        {"enclosing the calling thread", {.id = 1414, .name = "F", .thr = TaskTools::GetCurPyThread(), .bEncl = true},
         false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = TestTask::Make(c.opts);
        ASSERT_TRUE(tm->_AddTaskEntry(t, false));
        t->invalid = c.bInvalid;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(tm->PrecheckExecutableRequest_(c.opts.id), c.want);
        EXPECT_EQ(Codes(cap), c.codes);
        t->invalid = false;
        EXPECT_TRUE(tm->RemoveFromTable_(t));
    }
    {
        SCOPED_TRACE("not tabled: the look-up's report, then the refusal");
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(tm->PrecheckExecutableRequest_(4246));
        EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VUE_00027, EFwErrorCode::VFE_00298}));
    }
    SCOPED_TRACE("a framework task asks for an enclosing task of another thread: code only");
    const auto t = TestTask::Make({.id = 1415, .name = "G", .thr = encl, .bEncl = true});
    ASSERT_TRUE(tm->_AddTaskEntry(t, false));
    OnThread([&] {
        const auto fw = TestTask::Make({.id = 1416, .name = "Fw", .thr = TaskTools::GetCurPyThread()});
        ASSERT_TRUE(tm->_AddTaskEntry(fw, false));
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(tm->PrecheckExecutableRequest_(1415));
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00300});
        EXPECT_TRUE(tm->RemoveFromTable_(fw));
    });
}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

// A task double made by the replaced factories; records its starts and
// whether it was tabled when started.
class MadeTask : public TestTask {
public:
    std::atomic<bool> bAutoStart{false}, bStartOk{true}, bFailsAtStart{false};
    std::atomic<int> starts{0};
    std::atomic<bool> tabledAtStart{false};
    std::weak_ptr<TaskMngrImpl> tm;
    bool _isAutoStartEnclHThrdEnabled() const override { return bAutoStart; }

protected:
    bool _StartTask(const std::shared_ptr<BinarySemaphore>& sem_, const PreCheckPtr&, const TaskPtr&) override {
        ++starts;
        if (const auto m = tm.lock()) tabledAtStart = m->GetTableEntry_(dtaskUID().value_or(-1), nullptr, false) != nullptr;
        if (!bStartOk) return false;
        (void)_tskState()->_SetGetStateID(bFailsAtStart ? S::eFailed : S::eRunning);
        if (sem_) (void)sem_->Give();
        return true;
    }
    bool _StopTask(const CoreTaskStopArgs&) override {
        (void)_tskState()->_SetGetStateID(S::ePendingStopRequest);
        return true;
    }
};

TEST_F(TaskMngrImplTest, CreateTaskFromItsParts) {
    (void)Delegate();
    vlogapi::ReportCapture cap;
    const auto uid = tm->_CreateTask({.rbl_ = AbsRunnable::CreateRunnable<IdleRbl>(RunnableArgs{.rblType_ = ERblType::eFwRbl}),
                                      .rmask_ = ETaskRightFlag::eCoreTask});
    ASSERT_TRUE(uid.has_value());
    EXPECT_TRUE(TaskTools::IsValidCoreTaskID(*uid));
    const auto t = tm->_GetTask(*uid);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->isStarted());
    EXPECT_EQ(tm->_GetTaskID(t->dtaskName().value_or("")), uid);
    EXPECT_TRUE(Codes(cap).empty());
    (void)tm->CleanUpTaskInstance_(t);
    {
        SCOPED_TRACE("no runnable: the built profile is refused");
        cap.Clear();
        const auto n = tm->_NumTableEntries();
        EXPECT_EQ(tm->_CreateTask({.taskName_ = "None"}), std::nullopt);
        EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00305));
        EXPECT_EQ(tm->_NumTableEntries(), n);
    }
    {
        SCOPED_TRACE("enclosing the calling thread while it has an entry, even an auto-enclosed one");
        ASSERT_NE(tm->_GetCurTask(true), nullptr);
        const auto prf = CorePrf(TaskTools::GetCurPyThread());
        cap.Clear();
        EXPECT_EQ(tm->_CreateTask({.fwtPrf_ = prf}), std::nullopt);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00307});
        EXPECT_TRUE(prf->isValid());
        prf->CleanUp();
    }
    {
        SCOPED_TRACE("an attribute under the enclosed-thread key that is no thread");
        cap.Clear();
        const TMgrProfileAttrs attrs{{AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD(), std::any(42)}};
        EXPECT_EQ(tm->_CreateTask({.rbl_ = AbsRunnable::CreateRunnable<IdleRbl>(RunnableArgs{}), .tpAttrs_ = &attrs}), std::nullopt);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00291});
    }
    {
        SCOPED_TRACE("API not available: none, no report");
        (void)tm->_InjectLcDelegate(nullptr);
        cap.Clear();
        EXPECT_EQ(tm->_CreateTask({.rbl_ = AbsRunnable::CreateRunnable<IdleRbl>(RunnableArgs{})}), std::nullopt);
        EXPECT_EQ(tm->_CreateThread({}), std::nullopt);
        EXPECT_EQ(cap.Count(), 0u);
    }
}

TEST_F(TaskMngrImplTest, CreateStartProfiledTaskCases) {
    (void)Delegate();
    std::shared_ptr<MadeTask> made;
    std::function<void()> raise;
    std::atomic<bool> bNoAutoStart{false};
    (void)TaskMngrImpl::_SetCoreTaskFactory([&](const CoreTaskCreateArgs& a_) -> std::shared_ptr<AbsCoreTask> {
        bNoAutoStart = a_.bNoAutoStart_;
        if (raise) raise();
        return made;
    });
    struct Factory {
        ~Factory() { (void)TaskMngrImpl::_SetCoreTaskFactory(nullptr); }
    } restore;
    RunWithTimeLimit(30s, [&] {
        struct Case {
            const char* name;
            bool bTabled;  // the calling thread is a framework task
            bool bAutoStart, bStartOk;
            std::optional<bool> bStart;
            std::function<void()> raise;
            bool bNull;  // the factory answers none
            bool want, started;
            std::vector<EFwErrorCode> codes;
        };
        const std::vector<Case> cases = {
            {"auto-start on, start none: started once, after tabling", false, true, true, std::nullopt, nullptr, false,
             true, true, {}},
            {"auto-start off, start none: tabled, not started", false, false, true, std::nullopt, nullptr, false, true,
             false, {}},
            {"start false wins over auto-start", false, true, true, false, nullptr, false, true, false, {}},
            {"start fails: none, not tabled", false, false, false, true, nullptr, false, false, true, {}},
            {"calling thread is a framework task", true, false, true, true, nullptr, false, false, false,
             {EFwErrorCode::VFE_00302}},
            {"factory answers none", false, false, true, true, nullptr, true, false, false, {}},
            {"factory raises another exception: handled", false, false, true, true,
             [] { throw std::runtime_error("boom"); }, false, false, false, {}},
        };
        std::int64_t id = 1420;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            OnThread([&] {
                const auto me = TaskTools::GetCurPyThread();
                std::shared_ptr<TestTask> mine;
                if (c.bTabled) {
                    mine = TestTask::Make({.id = 1419, .name = "Mine", .thr = me});
                    ASSERT_TRUE(tm->_AddTaskEntry(mine, false));
                } else {
                    ASSERT_NE(tm->_GetCurTask(true), nullptr);
                }
                const auto before = tm->GetCurTableEntry_(false)->teTaskInst();
                made = c.bNull ? nullptr : TestTask::Make<MadeTask>({.id = id, .name = "M" + std::to_string(id), .thr = me, .bEncl = true});
                if (made) {
                    made->bAutoStart = c.bAutoStart;
                    made->bStartOk = c.bStartOk;
                    made->tm = tm;
                }
                raise = c.raise;
                const auto keep = made;
                vlogapi::ReportCapture cap;
                const auto prf = CorePrf(me);
                const auto t = tm->CreateStartProfiledTask_(prf, c.bStart);
                prf->CleanUp();
                EXPECT_EQ(t != nullptr, c.want);
                if (c.raise) {
                    EXPECT_GT(cap.Count(), 0u);
                } else {
                    EXPECT_EQ(Codes(cap), c.codes);
                }
                if (keep) {
                    EXPECT_EQ(keep->starts > 0, c.started);
                    EXPECT_EQ(keep->tabledAtStart.load(), c.started);
                    EXPECT_TRUE(bNoAutoStart);
                }
                const auto now = tm->GetCurTableEntry_(false);
                if (c.want) {
                    EXPECT_EQ(now->teTaskInst(), keep);
                    EXPECT_FALSE(before->isValid());
                    EXPECT_TRUE(tm->RemoveFromTable_(keep));
                } else if (c.started) {
                    // The auto-enclosed task went before the new one was tabled.
                    EXPECT_EQ(now, nullptr);
                    EXPECT_FALSE(keep->isValid());
                } else {
                    ASSERT_NE(now, nullptr);
                    EXPECT_EQ(now->teTaskInst(), before);
                    if (keep) {
                        EXPECT_EQ(tm->GetTableEntry_(id, nullptr, false), nullptr);
                    }
                    EXPECT_TRUE(tm->RemoveFromTable_(before));
                }
                EXPECT_TRUE(ApiMutexFree(*tm));
            });
            ++id;
            raise = nullptr;
        }
        SCOPED_TRACE("a framework exception of the factory is raised again, the mutex released");
        made = nullptr;
        raise = [] { throw FwXcp(); };
        const auto prf = CorePrf();
        EXPECT_THROW((void)tm->CreateStartProfiledTask_(prf, true), FwXcp);
        prf->CleanUp();
        EXPECT_TRUE(ApiMutexFree(*tm));
        raise = nullptr;
        const auto bad = CoreTaskProfile::CreateProfile({});
        vlogapi::ReportCapture cap;
        EXPECT_EQ(tm->CreateStartProfiledTask_(bad, true), nullptr);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00301});
    });
}

TEST_F(TaskMngrImplTest, CreateStartThreadCases) {
    (void)Delegate();
    std::shared_ptr<MadeTask> made;
    std::atomic<bool> bAS{true};
    (void)TaskMngrImpl::_SetEnclosingFactory([&](const FwThreadCreateArgs& a_) -> std::shared_ptr<AbsCoreTask> {
        bAS = a_.bASEnclHThrd_.value_or(true);
        return made;
    });
    RunWithTimeLimit(30s, [&] {
        {
            SCOPED_TRACE("a thread that encloses nothing, start none: tabled, not started");
            made = TestTask::Make<MadeTask>({.id = 1440, .name = "T1"});
            vlogapi::ReportCapture cap;
            const auto uid = tm->_CreateThread({.fwthrdPrf_ = nullptr});
            EXPECT_EQ(uid, 1440);
            EXPECT_EQ(made->starts, 0);
            EXPECT_FALSE(bAS);
            EXPECT_TRUE(tm->RemoveFromTable_(made));
        }
        {
            SCOPED_TRACE("start true: started with its own hand-shake");
            made = TestTask::Make<MadeTask>({.id = 1441, .name = "T2"});
            const auto t = tm->CreateStartThread_({.bStart_ = true});
            EXPECT_EQ(t, made);
            EXPECT_EQ(made->starts, 1);
            EXPECT_TRUE(tm->RemoveFromTable_(made));
        }
        OnThread([&] {
            SCOPED_TRACE("enclosing from a thread that is a framework task: refused before the factory");
            const auto me = TaskTools::GetCurPyThread();
            const auto mine = TestTask::Make({.id = 1442, .name = "Mine", .thr = me});
            ASSERT_TRUE(tm->_AddTaskEntry(mine, false));
            made = nullptr;
            bAS = true;
            vlogapi::ReportCapture cap;
            EXPECT_EQ(tm->CreateStartThread_({.enclHThrd_ = me, .bStart_ = true}), nullptr);
            EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00309});
            EXPECT_TRUE(bAS);
            EXPECT_EQ(tm->GetCurTableEntry_(false)->teTaskInst(), mine);
            EXPECT_TRUE(tm->RemoveFromTable_(mine));
        });
    });
}

// ---------------------------------------------------------------------------
// Driving profile of an application task
// ---------------------------------------------------------------------------

struct TestTaskCfg : ITaskConfig {
    bool bSync = false, bXQ = false, bTeardown = false;
    bool isValid() const override { return true; }
    bool isSyncTask() const override { return bSync; }
    bool isExternalQueueEnabled() const override { return bXQ; }
    bool isTeardownPhaseEnabled() const override { return bTeardown; }
};
struct CfgAgent : IUTAgent {
    std::shared_ptr<ITaskConfig> cfg;
    std::shared_ptr<ITaskConfig> taskConfig() const override { return cfg; }
    bool isAttachedToFW() const override { return true; }
};
// A connected application task; its UID is the driving task's once set.
struct AppConn : IUTaskConn {
    std::shared_ptr<TestTaskCfg> cfg = std::make_shared<TestTaskCfg>();
    std::shared_ptr<CfgAgent> ag = std::make_shared<CfgAgent>();
    std::atomic<bool> bConn{true};
    std::optional<std::int64_t> uid;
    AppConn() { ag->cfg = cfg; }
    bool _isUTConnected() const override { return bConn; }
    std::optional<std::int64_t> _taskUID() const override { return uid; }
    std::shared_ptr<ITaskConfig> _taskConfig() const override { return cfg; }
    std::shared_ptr<IUTAgent> _utAgent() const override { return ag; }
};

// A runnable double the application-task factory hands out.
struct XRbl : ICoreTaskPrfRunnable {
    std::optional<ERblType> t;
    std::atomic<bool> bSync{false};
    std::optional<ERblType> _rblType() const override { return t; }
    std::shared_ptr<IUTAgent> _utAgent() const override { return nullptr; }
    std::optional<bool> _utIsSyncTask() const override { return bSync.load(); }
    std::optional<bool> _utIsExternalQueueBlocking() const override { return std::nullopt; }
    bool _isProvidingInternalQueue() const override { return false; }
    bool _isProvidingExternalQueue() const override { return false; }
    bool _isProvidingAutoManagedExternalQueue() const override { return false; }
    bool _isProvidingRunExecutable() const override { return true; }
    bool _RblSetTaskProfile(const std::shared_ptr<CoreTaskProfile>&) override { return true; }
};

TEST_F(TaskMngrImplTest, DrivingProfileOfAnApplicationTask) {
    const auto rkey = FwThreadProfile::_ATTR_KEY_TASK_RIGHTS();
    const auto want = ETaskRightFlag::eAppTask | ETaskRightFlag::eXTaskTask;
    const auto r0 = std::make_shared<XRbl>();
    r0->t = ERblType::eXTaskRbl;
    (void)TaskMngrImpl::_SetAppTaskRblFactory([r0](const std::shared_ptr<IUTaskConn>&) { return r0; });
    {
        SCOPED_TRACE("no queue: a core task profile on the runnable as well");
        const auto c = std::make_shared<AppConn>();
        vlogapi::ReportCapture cap;
        const auto prf = std::dynamic_pointer_cast<CoreTaskProfile>(TaskMngrImpl::CreateXTaskProfile_(c));
        ASSERT_NE(prf, nullptr);
        EXPECT_EQ(prf->runnable(), r0);
        EXPECT_EQ(prf->taskRightsMask(), want);
        EXPECT_TRUE(Codes(cap).empty());
    }
    {
        SCOPED_TRACE("given rights of the application kind gain the driving right in the caller's table");
        const auto c = std::make_shared<AppConn>();
        AbsFwProfile::AttrTable attrs{{rkey, std::any(ETaskRightFlag::eAppTask)}};
        ASSERT_NE(TaskMngrImpl::CreateXTaskProfile_(c, nullptr, &attrs), nullptr);
        EXPECT_EQ(std::any_cast<ETaskRightFlag>(attrs.at(rkey)), want);
    }
    (void)TaskMngrImpl::_SetAppTaskRblFactory(nullptr);
    {
        SCOPED_TRACE("no queue and no runnable factory: no profile");
        const auto c = std::make_shared<AppConn>();
        vlogapi::ReportCapture cap;
        EXPECT_EQ(TaskMngrImpl::CreateXTaskProfile_(c), nullptr);
        EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00279, EFwErrorCode::UE_00092}));
    }
    {
        SCOPED_TRACE("rights that are no rights mask: refused, the table unchanged");
        const auto c = std::make_shared<AppConn>();
        AbsFwProfile::AttrTable attrs{{rkey, std::any(7)}};
        vlogapi::ReportCapture cap;
        EXPECT_EQ(TaskMngrImpl::CreateXTaskProfile_(c, nullptr, &attrs), nullptr);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00278});
        EXPECT_EQ(std::any_cast<int>(attrs.at(rkey)), 7);
    }
    {
        SCOPED_TRACE("no connection, no agent");
        vlogapi::ReportCapture cap;
        EXPECT_EQ(TaskMngrImpl::CreateXTaskProfile_(nullptr), nullptr);
        const auto c = std::make_shared<AppConn>();
        c->ag = nullptr;
        EXPECT_EQ(TaskMngrImpl::CreateXTaskProfile_(c), nullptr);
        EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00276, EFwErrorCode::VFE_00277}));
    }
    {
        SCOPED_TRACE("a queue and no runnable factory, or a runnable not set up: no profile");
        const auto c = std::make_shared<AppConn>();
        c->cfg->bXQ = true;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(TaskMngrImpl::CreateXTaskProfile_(c), nullptr);
        EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00279, EFwErrorCode::UE_00092}));
        const auto r = std::make_shared<XRbl>();
        (void)TaskMngrImpl::_SetAppTaskRblFactory([r](const std::shared_ptr<IUTaskConn>&) { return r; });
        cap.Clear();
        EXPECT_EQ(TaskMngrImpl::CreateXTaskProfile_(c), nullptr);
        EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00279, EFwErrorCode::UE_00092}));
        SCOPED_TRACE("a queue and a runnable that is set up: a core task profile on it");
        r->t = ERblType::eXTaskRbl;
        cap.Clear();
        const auto prf = std::dynamic_pointer_cast<CoreTaskProfile>(TaskMngrImpl::CreateXTaskProfile_(c));
        ASSERT_NE(prf, nullptr);
        EXPECT_EQ(prf->runnable(), r);
        EXPECT_EQ(prf->taskRightsMask(), want);
        EXPECT_TRUE(Codes(cap).empty());
        (void)TaskMngrImpl::_SetAppTaskRblFactory(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Application tasks
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, ApplicationTaskStartStopJoin) {
    (void)Delegate();
    std::shared_ptr<MadeTask> made;
    (void)TaskMngrImpl::_SetEnclosingFactory([&](const FwThreadCreateArgs& a_) -> std::shared_ptr<AbsCoreTask> {
        if (a_.bAEnclHThrd_) return FwThread::_CreateThread(a_);
        return made;
    });
    // Every application task is driven by a core task on its runnable.
    const auto rbl = std::make_shared<XRbl>();
    rbl->t = ERblType::eXTaskRbl;
    (void)TaskMngrImpl::_SetAppTaskRblFactory([rbl](const std::shared_ptr<IUTaskConn>&) { return rbl; });
    (void)TaskMngrImpl::_SetCoreTaskFactory([&](const CoreTaskCreateArgs&) -> std::shared_ptr<AbsCoreTask> { return made; });
    RunWithTimeLimit(30s, [&] {
        OnThread([&] {
            const auto c = std::make_shared<AppConn>();
            const auto bookmark = [&] {
                const auto t = tm->_GetCurTask(false);
                return t ? t->fwApiBookmarkID() : std::nullopt;
            };
            {
                SCOPED_TRACE("first start creates and starts the driving thread");
                made = TestTask::Make<MadeTask>({.id = 501100, .name = "X1", .type = ETaskType::eXTaskThread});
                made->tm = tm;
                vlogapi::ReportCapture cap;
                EXPECT_TRUE(tm->_StartUTask(c));
                EXPECT_EQ(made->starts, 1);
                EXPECT_EQ(bookmark(), B::eNA);
                EXPECT_TRUE(Codes(cap).empty());
            }
            {
                SCOPED_TRACE("a first start whose task failed at once: reported, still true");
                made = TestTask::Make<MadeTask>({.id = 501103, .name = "XF", .type = ETaskType::eXTaskThread});
                made->bFailsAtStart = true;
                vlogapi::ReportCapture cap;
                EXPECT_TRUE(tm->_StartUTask(std::make_shared<AppConn>()));
                EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::UE_00275});
                EXPECT_EQ(bookmark(), B::eNA);
                EXPECT_TRUE(tm->RemoveFromTable_(made));
            }
            {
                SCOPED_TRACE("a first start whose creation fails: reported, false, bookmark back");
                made = nullptr;
                vlogapi::ReportCapture cap;
                EXPECT_FALSE(tm->_StartUTask(std::make_shared<AppConn>()));
                EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00274));
                EXPECT_EQ(bookmark(), B::eNA);
            }
            c->uid = 501100;
            {
                SCOPED_TRACE("a later start goes by the UID: the request check refuses a started task");
                vlogapi::ReportCapture cap;
                EXPECT_FALSE(tm->_StartUTask(c));
                EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::UE_00096});
                EXPECT_EQ(bookmark(), B::eNA);
            }
            {
                SCOPED_TRACE("stop with a tear-down phase keeps the driving task tabled");
                c->cfg->bTeardown = true;
                EXPECT_TRUE(tm->_StopUTask(c));
                EXPECT_NE(tm->GetTableEntry_(501100, nullptr, false), nullptr);
                EXPECT_EQ(bookmark(), B::eNA);
            }
            {
                SCOPED_TRACE("join answers the task's own join; none tabled answers true");
                (void)made;
                EXPECT_TRUE(tm->_JoinUTask(std::make_shared<AppConn>()));
                EXPECT_EQ(bookmark(), B::eNA);
            }
            {
                SCOPED_TRACE("refusals: disconnected, no connection; no bookmark set");
                c->bConn = false;
                vlogapi::ReportCapture cap;
                EXPECT_FALSE(tm->_StartUTask(c));
                EXPECT_FALSE(tm->_StopUTask(c));
                EXPECT_FALSE(tm->_JoinUTask(c));
                EXPECT_FALSE(tm->_StartUTask(nullptr));
                EXPECT_FALSE(tm->_StopUTask(nullptr));
                EXPECT_FALSE(tm->_JoinUTask(nullptr));
                EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00267, EFwErrorCode::VFE_00272,
                                                                  EFwErrorCode::VFE_00266, EFwErrorCode::VFE_00271,
                                                                  EFwErrorCode::VFE_00273}));
            }
            {
                SCOPED_TRACE("a framework exception raised again still sets the bookmark back");
                struct Raising : AppConn {
                    std::optional<std::int64_t> _taskUID() const override { throw FwXcp(); }
                };
                const auto r = std::make_shared<Raising>();
                EXPECT_THROW((void)tm->_StartUTask(r), FwXcp);
                EXPECT_EQ(bookmark(), B::eNA);
                EXPECT_THROW((void)tm->_StopUTask(r), FwXcp);
                EXPECT_EQ(bookmark(), B::eNA);
                EXPECT_THROW((void)tm->_JoinUTask(r), FwXcp);
                EXPECT_EQ(bookmark(), B::eNA);
            }
            const auto e = tm->GetTableEntry_(501100, nullptr, false);
            if (e) (void)tm->RemoveFromTable_(e->teTaskInst());
        });
        OnThread([&] {
            SCOPED_TRACE("first start of a synchronous task: its driving thread encloses the calling thread");
            const auto me = TaskTools::GetCurPyThread();
            const auto c = std::make_shared<AppConn>();
            c->cfg->bSync = true;
            rbl->bSync = true;
            made = TestTask::Make<MadeTask>(
                {.id = 501101, .name = "XS", .type = ETaskType::eXTaskThread, .thr = me, .bEncl = true});
            made->tm = tm;
            vlogapi::ReportCapture cap;
            EXPECT_TRUE(tm->_StartUTask(c));
            EXPECT_TRUE(Codes(cap).empty());
            EXPECT_EQ(made->starts, 1);
            EXPECT_TRUE(made->tabledAtStart);
            const auto cur = tm->GetCurTableEntry_(false);
            ASSERT_NE(cur, nullptr);
            EXPECT_EQ(cur->teTaskInst(), made);
            EXPECT_TRUE(tm->RemoveFromTable_(made));
        });
        {
            SCOPED_TRACE("first start of a task with a queue: a core task on the application-task runnable");
            const auto r = std::make_shared<XRbl>();
            r->t = ERblType::eXTaskRbl;
            (void)TaskMngrImpl::_SetAppTaskRblFactory([r](const std::shared_ptr<IUTaskConn>&) { return r; });
            std::shared_ptr<CoreTaskProfile> seen;
            (void)TaskMngrImpl::_SetCoreTaskFactory([&](const CoreTaskCreateArgs& a_) -> std::shared_ptr<AbsCoreTask> {
                seen = a_.fwtPrf_;
                return made;
            });
            const auto c = std::make_shared<AppConn>();
            c->cfg->bXQ = true;
            made = TestTask::Make<MadeTask>({.id = 501102, .name = "XQ", .type = ETaskType::eXTaskThread});
            vlogapi::ReportCapture cap;
            EXPECT_TRUE(tm->_StartUTask(c));
            EXPECT_TRUE(Codes(cap).empty());
            EXPECT_EQ(made->starts, 1);
            ASSERT_NE(seen, nullptr);
            EXPECT_EQ(seen->runnable(), r);
            EXPECT_TRUE(tm->RemoveFromTable_(made));
            (void)TaskMngrImpl::_SetAppTaskRblFactory(nullptr);
            (void)TaskMngrImpl::_SetCoreTaskFactory(nullptr);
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
