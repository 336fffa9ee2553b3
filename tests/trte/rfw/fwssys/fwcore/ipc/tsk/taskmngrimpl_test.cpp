// The task manager's injection and clean-up, the start, stop, join,
// self-check, detach and clean-up of tasks, the stop sweeps, the shut-down
// drive and the request checks.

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

#include "support/eventually.hpp"
#include "support/lctestsupport.hpp"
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
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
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
    template <class T = RunTask>
    static std::shared_ptr<T> MakeRun(std::int64_t id_, const std::string& name_,
                                      ETaskType type_ = ETaskType::eFwThread) {
        auto b = std::make_shared<RunBody>();
        auto t = TestTask::Make<T>(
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
        // Read once: a late clean-up of the run time may take the thread record meanwhile.
        if (const auto h = dHThrd(); h && h->isStarted()) (void)h->Join();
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
    bool _JoinTask(const std::shared_ptr<Timeout>&, const PreCheckPtr&, const TaskPtr&, bool) override {
        Release();
        return dHThrd()->Join(std::chrono::seconds(10));
    }
};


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

// A task that disconnects while the check walks the tables (connected when
// first asked, not after) is decided once: it stays in every table, and its
// clean-up finds no table half emptied.
TEST_F(TaskMngrImplTest, RequestCheckDecidesOnceForATaskThatDisconnectsDuringThePurge) {
    struct Conn : XtConn {
        mutable std::atomic<int> asked{0};
        bool _isUTConnected() const override { return asked++ == 0; }
    };
    const auto c = std::make_shared<Conn>();
    const auto x = TestTask::Make({.id = 1263, .name = "XT", .type = ETaskType::eXTaskThread});
    x->_utConn(c);
    ASSERT_TRUE(tm->_AddTaskEntry(x, false));
    vlogapi::ReportCapture cap;
    EXPECT_TRUE(tm->PrecheckExecutableRequest_(std::nullopt));
    EXPECT_TRUE(Codes(cap).empty());
    EXPECT_EQ(c->asked.load(), 1);
    EXPECT_NE(tm->GetTableEntry_(1263, nullptr, false), nullptr);
    EXPECT_TRUE(x->isValid());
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
            SCOPED_TRACE("a task that never ends: the wait is bounded and says so, the task stays tabled");
            const auto t = RunTask::MakeRun(501012, "XNever", ETaskType::eXTaskThread);
            t->bStopEnds = false;
            const auto fw = RunTask::MakeRun(1312, "FwLeft");
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            ASSERT_TRUE(tm->_AddTaskEntry(fw, false));
            ASSERT_TRUE(tm->_StartTask(501012));
            ASSERT_TRUE(tm->_StartTask(1312));
            vlogapi::ReportCapture cap;
            tm->_HMDivCB();
            // The bound and the task, at the default log levels.
            ASSERT_EQ(cap.Count("LogUrgentWarning"), 1u);
            for (const auto& r : cap.Records()) {
                if (r.func != "LogUrgentWarning") continue;
                EXPECT_NE(r.msg.value_or("").find("11000 ms"), std::string::npos) << r.msg.value_or("");
                EXPECT_NE(r.msg.value_or("").find("XNever"), std::string::npos) << r.msg.value_or("");
            }
            EXPECT_TRUE(t->isPendingStopRequest());
            EXPECT_NE(tm->GetTableEntry_(501012, nullptr, false), nullptr);
            EXPECT_EQ(fw->stops, 0);
            t->Release();
            fw->Release();
            EXPECT_TRUE(tm->_JoinTask(501012));
            EXPECT_TRUE(tm->_JoinTask(1312));
        }
        {
            SCOPED_TRACE("a task that enters its cease stages at its stop is left to them: the drive ends at once");
            // Enters its cease stages at its stop and ends only once released,
            // as a task whose stages wait for the drive's own task.
            struct Ceasing : RunTask {
                std::atomic<bool> bCeasing{false};
                bool isInLcCeaseMode() const override { return bCeasing.load(); }
                bool _StopTask(const CoreTaskStopArgs& a_) override {
                    bCeasing = true;
                    return RunTask::_StopTask(a_);
                }
            };
            const auto t = RunTask::MakeRun<Ceasing>(501013, "XCeasing", ETaskType::eXTaskThread);
            t->bStopEnds = false;
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            ASSERT_TRUE(tm->_StartTask(501013));
            vlogapi::ReportCapture cap;
            tm->_HMDivCB();
            EXPECT_EQ(t->stops, 1);
            EXPECT_TRUE(t->isPendingStopRequest());
            // No progress line: the drive did not wait for it.
            EXPECT_EQ(cap.Count(), 0u);
            t->Release();
            EXPECT_TRUE(tm->_JoinTask(501013));
        }
    });
}


// ---------------------------------------------------------------------------
// Request check
// ---------------------------------------------------------------------------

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
            EXPECT_EQ(cap.Count("LogUrgentWarning"), 0u);
            ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
            tm = Impl();
            (void)Delegate();
        }
        {
            SCOPED_TRACE("a task that does not end on its stop: the join is bounded, the bound and the task named");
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
            // Said at the default log levels: a forced urgent warning.
            EXPECT_EQ(recs[0].func, "LogUrgentWarning");
            EXPECT_NE(recs[0].msg.value_or("").find("Stuck"), std::string::npos) << recs[0].msg.value_or("");
            EXPECT_NE(recs[0].msg.value_or("").find("11000 ms"), std::string::npos) << recs[0].msg.value_or("");
            EXPECT_TRUE(TaskMngrImpl::_PendingCleanup().empty());
            // The late clean-up takes the thread record once the thread ends.
            const auto thr = t->dHThrd();
            ASSERT_NE(thr, nullptr);
            t->Release();
            EXPECT_TRUE(thr->Join(std::chrono::seconds(10)));
            ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
            tm = Impl();
            (void)Delegate();
        }
        {
            SCOPED_TRACE("a task an earlier stage of the stop named as left running: neither waited for nor "
                         "named again, cleaned up once it ends");
            const auto t = RunTask::MakeRun(1324, "NamedBefore");
            t->bStopEnds = false;
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            ASSERT_TRUE(tm->_StartTask(1324));
            TaskMngrImpl::_NoteNamedLeftRunning(t);
            tm.reset();
            vlogapi::ReportCapture cap;
            ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
            EXPECT_EQ(t->stops, 1);
            EXPECT_TRUE(t->isValid());
            EXPECT_EQ(cap.Count("LogUrgentWarning"), 0u);
            const auto thr = t->dHThrd();
            ASSERT_NE(thr, nullptr);
            EXPECT_TRUE(thr->isAlive());
            t->Release();
            EXPECT_TRUE(thr->Join(std::chrono::seconds(10)));
            EXPECT_TRUE(testsupport::Eventually([&] { return !t->isValid(); }));
            ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
            tm = Impl();
            (void)Delegate();
        }
        {
            SCOPED_TRACE("a task that ends at its stop on a thread the run time did not start, which runs on: "
                         "cleaned up, its thread not waited for");
            struct EndsAtStop : TestTask {
                bool _StopTask(const CoreTaskStopArgs&) override {
                    (void)_tskState()->_SetGetStateID(S::eDone);
                    return true;
                }
            };
            // The application's thread, with the record the run time keeps of it.
            struct AppThread {
                std::promise<PyThreadPtr> rec;
                std::promise<void> release;
                std::thread th{[this] {
                    rec.set_value(PyThread::Current());
                    release.get_future().wait();
                }};
                ~AppThread() {
                    release.set_value();
                    th.join();
                }
            } app;
            const auto t = TestTask::Make<EndsAtStop>(
                {.id = 1323, .name = "OnAppThread", .st = S::eRunning, .thr = app.rec.get_future().get(), .bEncl = true});
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            tm.reset();
            vlogapi::ReportCapture cap;
            ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
            EXPECT_FALSE(t->isValid());
            EXPECT_TRUE(TaskMngrImpl::_PendingCleanup().empty());
            EXPECT_EQ(cap.Count("LogUrgentWarning"), 0u);
            ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
            tm = Impl();
        }
    });
}

TEST_F(TaskMngrImplTest, CleanUpArrivingAfterTheFinalCleanUpTookThePendingListIsStillDone) {
    (void)Delegate();
    RunWithTimeLimit(60s, [&] {
        // Holds the final clean-up in its join, after it has taken the pending list.
        const auto holder = RunTask::MakeRun(1341, "Holder");
        holder->bStopEnds = false;
        ASSERT_TRUE(tm->_AddTaskEntry(holder, false));
        ASSERT_TRUE(tm->_StartTask(1341));
        // Pending when the final clean-up starts; cleaned up by it once it has taken the list.
        const auto marker = TestTask::Make({.id = 1342, .name = "Marker", .st = S::eRunning});
        ASSERT_TRUE(tm->_AddTaskEntry(marker, false));
        ASSERT_FALSE(tm->CleanUpTaskInstance_(marker));
        // A failed application task with a cease record whose thread has ended, not joined,
        // and whose application object has gone: the next request check purges it.
        struct Gone : XtConn {
            bool _isUTConnected() const override { return false; }
        };
        const auto failed =
            TestTask::Make({.id = 1343, .name = "Failed", .type = ETaskType::eXTaskThread, .st = S::eFailed});
        failed->_utConn(std::make_shared<Gone>());
        struct Monitor {
            Monitor() { testsupport::SetLcMonitorTables(std::make_shared<testsupport::TableMonitor>()); }
            ~Monitor() { testsupport::ClearLcMonitorTables(); }
        } monitor;
        const auto card = std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = 50});
        failed->_lcCeaseTLB(std::make_shared<LcCeaseTLB>(
            std::make_shared<LcStaticTLB>(failed->taskIdentity(), card, true), Mutex::Create(), false));
        ASSERT_TRUE(failed->isInLcCeaseMode());
        const auto thr = failed->dHThrd();
        thr->Start();
        ASSERT_TRUE(testsupport::Eventually([&] { return !thr->isAlive(); }));
        ASSERT_TRUE(tm->_AddTaskEntry(failed, false));

        const auto mgr = tm;
        tm.reset();
        std::thread deinject([] { EXPECT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject)); });
        const bool bTaken = testsupport::Eventually([&] { return !marker->isValid(); });
        const bool bHeld = holder->isValid();
        // A start's or a creation's request check while the final clean-up waits.
        if (bTaken) {
            EXPECT_TRUE(mgr->PrecheckExecutableRequest_(std::nullopt));
        }
        holder->Release();
        deinject.join();
        ASSERT_TRUE(bTaken);
        EXPECT_TRUE(bHeld);

        const auto pending = TaskMngrImpl::_PendingCleanup();
        EXPECT_EQ(std::count(pending.begin(), pending.end(), failed), 0);
        // Joined and cleaned up by the late clean-up, not held until the process ends.
        EXPECT_TRUE(testsupport::Eventually([&] { return !failed->isValid(); }));
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
        tm = Impl();
    });
}

}  // namespace
}  // namespace trte
