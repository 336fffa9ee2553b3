// The task manager's creation of tasks and threads, the driving profile of an
// application task, and the start, stop and join of application tasks.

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
#include "taskmngrimpl_fixture.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthread.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthreadprofile.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

using namespace taskmngrimpltest;

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

// A task double made by the replaced factories; records its starts and
// whether it was tabled when started.
class MadeTask : public TestTask {
public:
    // Switches a case sets before the start. With bStartOk false the start is refused outright,
    // while bFailsAtStart lets the start answer true and leaves the task in eFailed.
    std::atomic<bool> bAutoStart{false}, bStartOk{true}, bFailsAtStart{false};
    std::atomic<int> starts{0};
    // Stays false unless _StartTask runs while tm still points to a living manager, so a true
    // value proves both that the start was reached and that the entry existed by then.
    std::atomic<bool> tabledAtStart{false};
    // Weak, so the double does not keep the manager alive past the fixture's tear-down. A case
    // that leaves it unset skips the table check.
    std::weak_ptr<TaskMngrImpl> tm;
    bool _isAutoStartEnclHThrdEnabled() const override { return bAutoStart; }

protected:
    // Takes the place of a real thread start: nothing runs, only the state and the semaphore
    // change. The order matters, because the count and the table check come before the refusal and
    // a failed start is recorded too.
    bool _StartTask(const std::shared_ptr<BinarySemaphore>& sem_, const PreCheckPtr&, const TaskPtr&) override {
        ++starts;
        if (const auto m = tm.lock()) tabledAtStart = m->GetTableEntry_(dtaskUID().value_or(-1), nullptr, false) != nullptr;
        // Leaves before the state is touched and before the semaphore is given, so the caller
        // learns of the failure from the return value alone.
        if (!bStartOk) return false;
        (void)_tskState()->_SetGetStateID(bFailsAtStart ? S::eFailed : S::eRunning);
        // The semaphore may be null. It is given after the state is set, so whoever waits on it
        // finds eRunning or eFailed and not the state from before the start.
        if (sem_) (void)sem_->Give();
        return true;
    }
    // Only marks the stop as requested. Nothing in the double moves the state on from
    // ePendingStopRequest, so a stopped double does not reach an end state by itself.
    bool _StopTask(const CoreTaskStopArgs&) override {
        (void)_tskState()->_SetGetStateID(S::ePendingStopRequest);
        return true;
    }
};

// Builds a task from a runnable and a rights mask, then goes through the refused part
// combinations. Each refusal is told apart by its error code, and the delegate must be injected
// first because creation needs the API to be available.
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
    // Looks the name up again to show that name and UID lead to the same entry. A task without a
    // name would search for the empty string and fail the comparison.
    EXPECT_EQ(tm->_GetTaskID(t->dtaskName().value_or("")), uid);
    EXPECT_TRUE(Codes(cap).empty());
    (void)tm->CleanUpTaskInstance_(t);
    {
        SCOPED_TRACE("no runnable: the built profile is refused");
        cap.Clear();
        // Taken before the refused call, so the comparison below shows that no half-made entry
        // stays in the table.
        const auto n = tm->_NumTableEntries();
        EXPECT_EQ(tm->_CreateTask({.taskName_ = "None"}), std::nullopt);
        EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00305));
        EXPECT_EQ(tm->_NumTableEntries(), n);
    }
    {
        SCOPED_TRACE("enclosing the calling thread while it has an entry, even an auto-enclosed one");
        // Asking for the current task with true gives this thread an auto-enclosed entry. Without
        // that entry the creation below would have nothing to collide with.
        ASSERT_NE(tm->_GetCurTask(true), nullptr);
        const auto prf = CorePrf(TaskTools::GetCurPyThread());
        cap.Clear();
        EXPECT_EQ(tm->_CreateTask({.fwtPrf_ = prf}), std::nullopt);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00307});
        // A refused creation leaves the caller's profile valid, so the caller still has to clean
        // it up, as the next line does.
        EXPECT_TRUE(prf->isValid());
        prf->CleanUp();
    }
    {
        SCOPED_TRACE("an attribute under the enclosed-thread key that is no thread");
        cap.Clear();
        // The any holds an int where a thread is expected, so the key is present but its value has
        // the wrong type. The table is passed by address and must outlive the call.
        const TMgrProfileAttrs attrs{{AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD(), std::any(42)}};
        EXPECT_EQ(tm->_CreateTask({.rbl_ = AbsRunnable::CreateRunnable<IdleRbl>(RunnableArgs{}), .tpAttrs_ = &attrs}), std::nullopt);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00291});
    }
    {
        // Stays the last block of the test: taking the delegate away ends the availability of the
        // API for everything after it.
        SCOPED_TRACE("API not available: none, no report");
        (void)tm->_InjectLcDelegate(nullptr);
        cap.Clear();
        EXPECT_EQ(tm->_CreateTask({.rbl_ = AbsRunnable::CreateRunnable<IdleRbl>(RunnableArgs{})}), std::nullopt);
        EXPECT_EQ(tm->_CreateThread({}), std::nullopt);
        EXPECT_EQ(cap.Count(), 0u);
    }
}

// Runs one table of cases through CreateStartProfiledTask_, each enclosing its own calling thread.
// The cases differ in what that thread's entry is, what the factory does and whether the start is
// asked for, and each checks the result, the reports, the table and the API mutex.
TEST_F(TaskMngrImplTest, CreateStartProfiledTaskCases) {
    (void)Delegate();
    // The factory below captures these variables by reference, so each case chooses the factory's
    // answer by assigning them before the call. An empty raise means that the factory does not
    // throw.
    std::shared_ptr<MadeTask> made;
    std::function<void()> raise;
    // Records what the manager tells the factory. The expected true means the factory must not
    // start the task itself, which leaves the start to the manager once the entry is tabled.
    std::atomic<bool> bNoAutoStart{false};
    (void)TaskMngrImpl::_SetCoreTaskFactory([&](const CoreTaskCreateArgs& a_) -> std::shared_ptr<AbsCoreTask> {
        bNoAutoStart = a_.bNoAutoStart_;
        if (raise) raise();
        return made;
    });
    // Declared after the variables the factory refers to, so it is destroyed before them and the
    // factory is gone by the time they are. The fixture's TearDown would come only after these
    // locals have ended.
    struct Factory {
        ~Factory() { (void)TaskMngrImpl::_SetCoreTaskFactory(nullptr); }
    } restore;
    RunWithTimeLimit(30s, [&] {
        struct Case {
            const char* name;
            bool bTabled;  // the calling thread is a framework task
            bool bAutoStart, bStartOk;
            // Three-valued: true or false decides the start, and none leaves the decision to the
            // task's own auto-start setting.
            std::optional<bool> bStart;
            std::function<void()> raise;
            bool bNull;  // the factory answers none
            // The two are independent: want says that a task is returned, started that _StartTask
            // was reached. A start that fails has want false and started true.
            bool want, started;
            // Exact codes in order of report. They are not compared for a case that raises, where
            // any report will do.
            std::vector<EFwErrorCode> codes;
        };
        // Two rows as examples: with auto-start on and start none, _StartTask runs and the task is
        // returned. With auto-start on and start false, the task is returned and tabled but starts
        // stays 0.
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
        // The seven cases use 1420 to 1426, one ID each, which keeps them apart from the 1419 of
        // the calling thread's own task.
        std::int64_t id = 1420;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A new thread for each case, so the thread has no entry until the case gives it one.
            OnThread([&] {
                const auto me = TaskTools::GetCurPyThread();
                std::shared_ptr<TestTask> mine;
                // Sets up the entry that the new task would have to replace: a proper framework
                // task, which blocks the creation, or an auto-enclosed one, which may give way.
                if (c.bTabled) {
                    mine = TestTask::Make({.id = 1419, .name = "Mine", .thr = me});
                    ASSERT_TRUE(tm->_AddTaskEntry(mine, false));
                } else {
                    ASSERT_NE(tm->_GetCurTask(true), nullptr);
                }
                // Holds the task that is current before the call, to tell afterwards whether it
                // was replaced or left alone.
                const auto before = tm->GetCurTableEntry_(false)->teTaskInst();
                // The double carries this thread and the enclosing flag, so once tabled it is
                // found as the entry of the calling thread.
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
                    // The wording and number of reports for a foreign exception are left open;
                    // what counts is that it is reported and does not leave the call.
                    EXPECT_GT(cap.Count(), 0u);
                } else {
                    EXPECT_EQ(Codes(cap), c.codes);
                }
                if (keep) {
                    EXPECT_EQ(keep->starts > 0, c.started);
                    // Holds for the failing start as well: that task was tabled when its start ran
                    // and was taken out again afterwards.
                    EXPECT_EQ(keep->tabledAtStart.load(), c.started);
                    EXPECT_TRUE(bNoAutoStart);
                }
                const auto now = tm->GetCurTableEntry_(false);
                if (c.want) {
                    // First of three outcomes. On success the new task has taken the thread's
                    // place and the auto-enclosed one is no longer valid. If the start failed,
                    // both are gone. If creation was refused earlier, the old entry stands
                    // untouched.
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
                    // Each branch clears what its case left in the table, here the earlier entry,
                    // be it the framework task or the auto-enclosed one.
                    EXPECT_TRUE(tm->RemoveFromTable_(before));
                }
                // Checked from a second thread after every case, so an exit path that keeps the
                // API mutex shows up here rather than as a hang in a later case.
                EXPECT_TRUE(ApiMutexFree(*tm));
            });
            ++id;
            raise = nullptr;
        }
        SCOPED_TRACE("a framework exception of the factory is raised again, the mutex released");
        made = nullptr;
        // Unlike the std::runtime_error in the table, which ends in a null result, an exception
        // derived from the framework's root passes through to the caller.
        raise = [] { throw FwXcp(); };
        const auto prf = CorePrf();
        EXPECT_THROW((void)tm->CreateStartProfiledTask_(prf, true), FwXcp);
        prf->CleanUp();
        EXPECT_TRUE(ApiMutexFree(*tm));
        // Cleared so that the next call cannot throw from the factory and its null result comes
        // with the profile's own error code.
        raise = nullptr;
        // A profile made from no arguments at all. It is refused with VFE_00301, a different code
        // from the refusal of a busy calling thread.
        const auto bad = CoreTaskProfile::CreateProfile({});
        vlogapi::ReportCapture cap;
        EXPECT_EQ(tm->CreateStartProfiledTask_(bad, true), nullptr);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00301});
    });
}

// Covers the thread variant, which goes through the enclosing factory instead of the core task
// factory. The same MadeTask double is handed out, so starts and table entries can be followed in
// the same way.
TEST_F(TaskMngrImplTest, CreateStartThreadCases) {
    (void)Delegate();
    std::shared_ptr<MadeTask> made;
    // Begins as true and falls back to true when the argument is unset, so the false seen below
    // proves that the factory was called and was explicitly given false.
    std::atomic<bool> bAS{true};
    (void)TaskMngrImpl::_SetEnclosingFactory([&](const FwThreadCreateArgs& a_) -> std::shared_ptr<AbsCoreTask> {
        bAS = a_.bASEnclHThrd_.value_or(true);
        return made;
    });
    RunWithTimeLimit(30s, [&] {
        {
            SCOPED_TRACE("a thread that encloses nothing, start none: tabled, not started");
            // No thread is named, so Make creates a host thread of its own that is never started,
            // and the calling thread is not involved.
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
            // With no double to hand out and bAS set back to true, a factory call that passes
            // false, as in the first case, would be noticed below.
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
    // All off by default, which describes an asynchronous task without queue or tear-down phase.
    // Cases switch on single flags through the connection's cfg.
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
    // The same object is reachable through the connection and through its agent, because the
    // constructor hands it to ag. A flag set here is therefore seen on both ways.
    std::shared_ptr<TestTaskCfg> cfg = std::make_shared<TestTaskCfg>();
    std::shared_ptr<CfgAgent> ag = std::make_shared<CfgAgent>();
    std::atomic<bool> bConn{true};
    // Empty means that the application task has no driving task yet, which makes a start the first
    // start. Setting it to the ID of a tabled task sends later calls to that task.
    std::optional<std::int64_t> uid;
    AppConn() { ag->cfg = cfg; }
    bool _isUTConnected() const override { return bConn; }
    std::optional<std::int64_t> _taskUID() const override { return uid; }
    std::shared_ptr<ITaskConfig> _taskConfig() const override { return cfg; }
    std::shared_ptr<IUTAgent> _utAgent() const override { return ag; }
};

// A runnable double the application-task factory hands out.
struct XRbl : ICoreTaskPrfRunnable {
    // Empty stands for a runnable that is not set up, and profile creation refuses it just as it
    // refuses a missing one.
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
    // Accepts every profile without keeping it, so one runnable can serve several profiles in
    // turn.
    bool _RblSetTaskProfile(const std::shared_ptr<CoreTaskProfile>&) override { return true; }
};

// Follows CreateXTaskProfile_ from a connection to the profile of the task that will drive it. The
// method is static, so these cases need no delegate and depend only on the runnable factory, which
// is swapped between blocks.
TEST_F(TaskMngrImplTest, DrivingProfileOfAnApplicationTask) {
    const auto rkey = FwThreadProfile::_ATTR_KEY_TASK_RIGHTS();
    // The application kind alone does not make a driving task; the profile is expected to carry
    // both flags.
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
        // Passed by pointer and changed in place: eAppTask goes in and eAppTask with eXTaskTask
        // comes out under the same key.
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
        // An int, not an ETaskRightFlag, so the type inside the any is wrong whatever the number.
        // The cast back to int below shows that the entry was not rewritten.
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
        // One capture spans both calls, so the order of the codes assigns the first to the null
        // connection and the second to the missing agent.
        EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00276, EFwErrorCode::VFE_00277}));
    }
    {
        SCOPED_TRACE("a queue and no runnable factory, or a runnable not set up: no profile");
        const auto c = std::make_shared<AppConn>();
        c->cfg->bXQ = true;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(TaskMngrImpl::CreateXTaskProfile_(c), nullptr);
        EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00279, EFwErrorCode::UE_00092}));
        // Its type is still empty, so the factory now answers with a runnable and the outcome is
        // nevertheless the same two codes as without a factory.
        const auto r = std::make_shared<XRbl>();
        (void)TaskMngrImpl::_SetAppTaskRblFactory([r](const std::shared_ptr<IUTaskConn>&) { return r; });
        cap.Clear();
        EXPECT_EQ(TaskMngrImpl::CreateXTaskProfile_(c), nullptr);
        EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00279, EFwErrorCode::UE_00092}));
        SCOPED_TRACE("a queue and a runnable that is set up: a core task profile on it");
        // The factory holds the same shared object, so setting the type here is enough to make the
        // next call succeed without replacing the factory.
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
        // Auto-enclosing the calling thread goes through this factory too and needs a real
        // FwThread. Handing out made there would use up the double meant for the driving task.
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
            // Reads the bookmark of the calling thread's task. Without such a task it answers
            // none, which differs from eNA, so each comparison with eNA also shows that the thread
            // has an entry.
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
                // The start itself answers true and only the state says eFailed. The manager
                // reports this, yet the entry stays tabled, which is why the case removes it by
                // hand.
                made->bFailsAtStart = true;
                vlogapi::ReportCapture cap;
                EXPECT_TRUE(tm->_StartUTask(std::make_shared<AppConn>()));
                EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::UE_00275});
                EXPECT_EQ(bookmark(), B::eNA);
                EXPECT_TRUE(tm->RemoveFromTable_(made));
            }
            {
                SCOPED_TRACE("a first start whose creation fails: reported, false, bookmark back");
                // Makes the core task factory answer none, so the start fails at creation and no
                // entry is left to remove.
                made = nullptr;
                vlogapi::ReportCapture cap;
                EXPECT_FALSE(tm->_StartUTask(std::make_shared<AppConn>()));
                EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00274));
                EXPECT_EQ(bookmark(), B::eNA);
            }
            // From here on c points to the driving task tabled by the first block, so start and
            // stop no longer create anything.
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
                // This connection has no UID, so there is no driving task to wait for and the join
                // counts as done.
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
                // Six refused calls leave five codes, in call order.
                EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00267, EFwErrorCode::VFE_00272,
                                                                  EFwErrorCode::VFE_00266, EFwErrorCode::VFE_00271,
                                                                  EFwErrorCode::VFE_00273}));
            }
            {
                SCOPED_TRACE("a framework exception raised again still sets the bookmark back");
                // Throws while the manager asks for the UID, that is in the middle of start, stop
                // and join, so each of them has to restore the bookmark on its exception path.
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
            // The entry is looked up first because it may be gone already; only an existing one is
            // removed.
            const auto e = tm->GetTableEntry_(501100, nullptr, false);
            if (e) (void)tm->RemoveFromTable_(e->teTaskInst());
        });
        OnThread([&] {
            SCOPED_TRACE("first start of a synchronous task: its driving thread encloses the calling thread");
            const auto me = TaskTools::GetCurPyThread();
            const auto c = std::make_shared<AppConn>();
            c->cfg->bSync = true;
            // The configuration and the runnable are asked separately whether the task is
            // synchronous, so both are set to give the same answer.
            rbl->bSync = true;
            made = TestTask::Make<MadeTask>(
                {.id = 501101, .name = "XS", .type = ETaskType::eXTaskThread, .thr = me, .bEncl = true});
            made->tm = tm;
            vlogapi::ReportCapture cap;
            EXPECT_TRUE(tm->_StartUTask(c));
            EXPECT_TRUE(Codes(cap).empty());
            EXPECT_EQ(made->starts, 1);
            EXPECT_TRUE(made->tabledAtStart);
            // The driving task must now be the entry of this very thread, in place of whatever the
            // thread had while the start was under way.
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
            // Keeps the profile the manager passed to the core task factory, so that its runnable
            // can be compared after the start.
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
            // Both factories are reset right after this, since the core task factory refers to
            // seen, which ends with this block.
            EXPECT_TRUE(tm->RemoveFromTable_(made));
            (void)TaskMngrImpl::_SetAppTaskRblFactory(nullptr);
            (void)TaskMngrImpl::_SetCoreTaskFactory(nullptr);
        }
    });
}

}  // namespace
}  // namespace trte
