/*
 * Exercises the life cycle of CoreTask: construction with its own or an enclosed thread, start
 * with a hand-shake, stop, join in timed cycles, and clean-up at awkward moments. Rbl lets a test
 * supply the body of the run, and SeamTask lets it replace the thread start and the join cycle, so
 * that races are staged by holding a thread back instead of by sleeping. A task with its own
 * thread takes a semaphore at StartTask(), which is given once the start is over, whatever became
 * of the run; an enclosing task takes none and runs on the caller's thread. Starting needs a life
 * cycle delegate, which Ready() sets. Injected pauses, the lock guard and the published task
 * manager are shared by the process, so the tests using them undo their set-up at the end.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/rbltestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using vlogapi::ReportCapture;
using E = EFwErrorCode;

// A runnable whose run the test decides; without one, the provisional run.
class Rbl : public AbsRunnable {
public:
    explicit Rbl(RunnableArgs a_ = {}) : AbsRunnable(std::move(a_)) {}
    // Receives the hand-shake semaphore, which is null when the task runs synchronously on the
    // thread it encloses, so a body used for both ways has to test it first.
    std::function<void(Rbl&, const std::shared_ptr<BinarySemaphore>&)> run;

    void _Run(const std::shared_ptr<BinarySemaphore>& semStart_) override {
        if (run) {
            run(*this, semStart_);
        } else {
            AbsRunnable::_Run(semStart_);
        }
    }

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks c;
        // Answering Continue keeps the provisional run cycling until the task is stopped; the join
        // tests depend on a task that does not end by itself.
        c.runExecutable = [](std::vector<std::any>&) -> std::any { return EExecutionCmdID::Continue(); };
        return c;
    }
};

std::shared_ptr<Rbl> MakeRbl(RunnableArgs a_ = {}) { return AbsRunnable::CreateRunnable<Rbl>(std::move(a_)); }

// Life cycle that is operable and free of failures.
using Delegate = testsupport::OperableDelegate;
using testsupport::MakeOperableDelegate;

struct Injected {
    Injected() { TaskTools::_DepInjection(EDepInjCmd::eInject); }
};
// An object at namespace scope, so the injection is made during static initialisation and no test
// has to ask for it.
const Injected kInjected;

// A task with seams: thread start and join cycles as the test says.
class SeamTask : public CoreTask {
public:
    // Construction has two steps, and the object is returned even when the second one fails.
    // Callers tell a failed task by its null taskIdentity(), whereas CoreTask::_CreateTask()
    // answers a refusal with a null pointer.
    static std::shared_ptr<SeamTask> Make(const CoreTaskCreateArgs& a_, bool bFwRoot_ = false) {
        std::shared_ptr<SeamTask> t(new SeamTask());
        t->_ConstructTask(a_, bFwRoot_);
        return t;
    }
    // Takes the place of the thread start. Most tests only store the handle here and start the
    // thread later, which leaves the hand-shake pending for as long as they need; throwing from it
    // plays a thread that cannot be created.
    std::function<void(const PyThreadPtr&)> start;
    // Takes the place of one join cycle and gets its length in seconds. It may return without
    // waiting, so cycles can be counted without spending the time.
    std::function<void(const PyThreadPtr&, double)> join;
    // Called on every validity check, on the checking thread.
    std::function<void()> onValidityCheck;
    // From when it is set, the task says it encloses its thread.
    std::atomic<bool> bSaysEnclosing{false};

    bool _isInvalid() const override {
        if (onValidityCheck) onValidityCheck();
        return CoreTask::_isInvalid();
    }
    // The flag can only add to the answer of the base class: a task that really encloses its
    // thread says so whatever the flag holds.
    bool isEnclosingPyThread() const override { return bSaysEnclosing || CoreTask::isEnclosingPyThread(); }

protected:
    void _StartHThread(const PyThreadPtr& h_) override {
        if (start) {
            start(h_);
        } else {
            CoreTask::_StartHThread(h_);
        }
    }
    void _JoinHThreadCycle(const PyThreadPtr& h_, double sec_) override {
        if (join) {
            join(h_, sec_);
        } else {
            CoreTask::_JoinHThreadCycle(h_, sec_);
        }
    }
};

std::shared_ptr<SeamTask> Ready(const std::shared_ptr<Rbl>& r_, const std::shared_ptr<Delegate>& d_ = MakeOperableDelegate()) {
    auto t = SeamTask::Make({.rbl_ = r_, .taskName_ = "worker"});
    // A task whose construction failed has no identity and is handed back without a delegate. With
    // the delegate set, StartTask() gets past the refusal that StartRefusals checks.
    if (t->taskIdentity()) t->_PcSetLcDelegate(d_);
    return t;
}

// Starts and waits (bounded) for the hand-shake; true when it was given.
bool StartAndShake(CoreTask& t_) {
    // Created already taken, so the wait below can succeed only after somebody has given the
    // semaphore.
    auto sem = BinarySemaphore::Create(true);
    if (!t_.StartTask(sem)) return false;
    return sem->TakeWait(Timeout::CreateTimeoutMS(20000));
}

struct Conn : IUTaskConn {
    struct Ag : IUTAgent {
        bool isAttachedToFW() const override { return true; }
    };
    std::shared_ptr<IUTAgent> ag = std::make_shared<Ag>();
    std::shared_ptr<ITaskConfig> cfg;
    // Answer to the task that registers itself; false makes the construction of the task fail, as
    // ConstructionFailuresLeaveNothingBehind shows.
    bool bTake = true;
    std::shared_ptr<IUTAgent> _utAgent() const override { return ag; }
    std::shared_ptr<ITaskConfig> _taskConfig() const override { return cfg; }
    bool _UpdateUTD(const std::shared_ptr<AbsCoreTask>&) override { return bTake; }
};

std::shared_ptr<Conn> BookedConn() {
    auto c = std::make_shared<Conn>();
    auto cfg = std::make_shared<XTaskConfExt>();
    // Books the ID in advance. A task made over this connection takes the booked ID instead of
    // drawing a new one, which KindsOfTask compares.
    cfg->_BookTaskID();
    c->cfg = cfg;
    return c;
}

TEST(CoreTask, KindsOfTask) {
    testsupport::RunWithTimeLimit(20s, [] {
        struct Case {
            const char* name;
            std::function<std::shared_ptr<CoreTask>()> make;
            ETaskType type;
            bool bAppBand;
            EFwTxtID prefix;
            bool bOwnThread;
        };
        // The cases pass this table by address, so it has to live until the last of them has been
        // made.
        AbsFwProfile::AttrTable core{{CoreTaskProfile::_ATTR_KEY_TASK_RIGHTS(), ETaskRightFlag::eCoreTask}};
        auto conn = BookedConn();
        const auto booked = std::dynamic_pointer_cast<XTaskConfExt>(conn->cfg)->_bookedTaskID();
        const std::vector<Case> cases = {
            {"framework task", [&] { return CoreTask::_CreateTask({.rbl_ = MakeRbl({.rblType_ = ERblType::eFwRbl}), .tpAttrs_ = &core}); },
             ETaskType::eCoreTask, false, EFwTxtID::eMisc_TNPrefix_DTask, true},
            {"framework root",
             [&] { return SeamTask::Make({.rbl_ = MakeRbl({.rblType_ = ERblType::eUserRbl}), .tpAttrs_ = &core}, true); },
             ETaskType::eFwRootTask, false, EFwTxtID::eMisc_TNPrefix_DTask, true},
            {"main application task",
             [&] {
                 return CoreTask::_CreateTask({.rbl_ = MakeRbl({.rblType_ = ERblType::eMainXTaskRbl, .utaskConn_ = conn})});
             },
             ETaskType::eMainXTaskTask, true, EFwTxtID::eMisc_TNPrefix_CXTask, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ReportCapture cap;
            auto t = c.make();
            ASSERT_NE(t, nullptr);
            ASSERT_NE(t->taskIdentity(), nullptr);
            const auto id = t->taskIdentity();
            const auto uid = *id->dtaskUID();
            EXPECT_EQ(t->taskIdentity()->isXTaskTask() || t->taskIdentity()->isMainXTaskTask(), c.bAppBand);
            // Application tasks and framework tasks draw their IDs from different bands; the ID is
            // tested against the band the case names.
            EXPECT_EQ(c.bAppBand ? TaskTools::IsValidAppTaskID(uid) : TaskTools::IsValidCoreTaskID(uid), true);
            if (c.bAppBand) {
                EXPECT_EQ(uid, booked);
            }
            // The name given by default is the prefix text of the kind followed by the ID, so a
            // task with ID 7 ends in "7". The host thread made for the task carries the same name.
            EXPECT_EQ(*t->dtaskName(), FwTxtDbEngine::GetText(c.prefix) + std::to_string(uid));
            EXPECT_EQ(t->dtaskStatusID(), ETaskState::eInitialized);
            auto h = t->dHThrd();
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->name(), *t->dtaskName());
            EXPECT_FALSE(h->isStarted());
            EXPECT_EQ(t->_runnable()->_dTask(), t);
            EXPECT_TRUE(t->_dtaskProfile()->isFrozen());
            EXPECT_TRUE(t->_isOwningProfile());
            EXPECT_EQ(id->isFwRootTask(), c.type == ETaskType::eFwRootTask);
            EXPECT_EQ(id->isMainXTaskTask(), c.type == ETaskType::eMainXTaskTask);
            EXPECT_TRUE(testsupport::Codes(cap).empty());
            // Fetched before the clean-up, because the unbinding is checked on the runnable once
            // the task has let go of it.
            auto r = t->_runnable();
            t->CleanUp();
            EXPECT_EQ(r->_dTask(), nullptr);
            EXPECT_EQ(t->taskIdentity(), nullptr);
            EXPECT_TRUE(t->_isInvalid());
            r->CleanUp();
        }
    });
}

TEST(CoreTask, ConsecutiveTasksGetConsecutiveIDsAndAGivenProfileStaysWithItsOwner) {
    auto r1 = MakeRbl(), r2 = MakeRbl();
    auto t1 = CoreTask::_CreateTask({.rbl_ = r1});
    // The profile is made by the test and only lent to the second task. That task therefore does
    // not own it, its clean-up leaves the profile valid, and the test has to clean it up itself.
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r2, .taskName_ = "given"});
    auto t2 = CoreTask::_CreateTask({.fwtPrf_ = prf});
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(t2, nullptr);
    // Holds only while no other task draws an ID between the two creations.
    EXPECT_EQ(*t2->dtaskUID(), *t1->dtaskUID() + 1);
    EXPECT_FALSE(t2->_isOwningProfile());
    t2->CleanUp();
    EXPECT_TRUE(prf->isValid());
    t1->CleanUp();
    prf->CleanUp();
}

TEST(CoreTask, EnclosedThreadKeepsItsNameAndIdentity) {
    testsupport::RunWithTimeLimit(20s, [] {
        // The first latch keeps the thread alive while the task is built around it, the second
        // tells that it is running. Without them the thread might not have begun, or might have
        // ended, when the task is made.
        std::latch go(1), running(1);
        auto h = PyThread::Create(
            [&] {
                running.count_down();
                go.wait();
            },
            "someone");
        h->Start();
        running.wait();  // its native ID is known from here on
        auto t = CoreTask::_CreateTask({.rbl_ = MakeRbl(), .enclHThrd_ = h});
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->dHThrd(), h);
        // An enclosed thread belongs to somebody else, so it is not renamed after the task as a
        // thread made for the task is.
        EXPECT_EQ(h->name(), "someone");
        EXPECT_TRUE(t->isEnclosingPyThread());
        EXPECT_EQ(t->taskIdentity()->threadUID(), h->uid());
        // Must come before the join, since the thread waits on this latch and would otherwise
        // never end.
        go.count_down();
        EXPECT_TRUE(h->Join(10s));
        t->CleanUp();
    });
}

TEST(CoreTask, ConstructionFailuresLeaveNothingBehind) {
    testsupport::RunWithTimeLimit(20s, [] {
        auto ended = PyThread::Create([] {}, "ended");
        ended->Start();
        ASSERT_TRUE(ended->Join(10s));
        auto bound = MakeRbl();
        auto first = CoreTask::_CreateTask({.rbl_ = bound});
        auto refusing = BookedConn();
        refusing->bTake = false;
        struct Case {
            const char* name;
            std::function<std::shared_ptr<SeamTask>()> make;
            // Empty where the case does not pin down a report code.
            std::optional<E> code;
            // The runnable that must be unbound after the failure. Null where there is none to
            // look at, or where it rightly stays bound to its first task.
            std::shared_ptr<AbsRunnable> rbl;
        };
        auto r1 = MakeRbl(), r2 = MakeRbl(), r3 = MakeRbl({.rblType_ = ERblType::eXTaskRbl, .utaskConn_ = refusing});
        const std::vector<Case> cases = {
            {"no runnable", [] { return SeamTask::Make({}); }, E::VFE_00208, nullptr},
            {"invalid runnable", [] { return SeamTask::Make({.rbl_ = std::make_shared<Rbl>()}); }, E::VFE_00208,
             nullptr},
            {"ended thread", [&] { return SeamTask::Make({.rbl_ = r1, .enclHThrd_ = ended}); }, std::nullopt, r1},
            {"runnable bound to another task", [&] { return SeamTask::Make({.rbl_ = bound}); }, E::VFE_00208, nullptr},
            {"connection refuses the task", [&] { return SeamTask::Make({.rbl_ = r3}); }, std::nullopt, r3},
        };
        (void)r2;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ReportCapture cap;
            auto t = c.make();
            EXPECT_EQ(t->taskIdentity(), nullptr);
            EXPECT_TRUE(t->_isInvalid());
            EXPECT_TRUE(t->isCleanedUp());
            EXPECT_EQ(t->_tstMtx(), nullptr);
            EXPECT_EQ(t->_tskState(), nullptr);
            EXPECT_EQ(t->_dtaskProfile(), nullptr);
            if (c.code) {
                EXPECT_TRUE(cap.Has(*c.code));
            }
            if (c.rbl) {
                EXPECT_EQ(c.rbl->_dTask(), nullptr);
                EXPECT_EQ(c.rbl->_taskProfile(), nullptr);  // the profile made here is gone
            }
            // A task that failed to construct is already cleaned up, so this also checks that a
            // further clean-up does no harm.
            t->CleanUp();
        }
        // The refused second task must not have taken the runnable away from its first one.
        EXPECT_EQ(bound->_dTask(), first);
        first->CleanUp();
    });
}

TEST(CoreTask, GivenProfileWhoseThreadEndedIsRefusedAndKept) {
    testsupport::RunWithTimeLimit(20s, [] {
        std::latch go(1), running(1);
        auto h = PyThread::Create(
            [&] {
                running.count_down();
                go.wait();
            },
            "short");
        h->Start();
        running.wait();
        auto r = MakeRbl();
        // Made while the thread still runs, so that the profile is valid. The thread ends only
        // afterwards, which leaves a valid profile around an ended thread for the task to refuse.
        auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .enclHThrd_ = h});
        ASSERT_TRUE(prf->isValid());
        go.count_down();
        ASSERT_TRUE(h->Join(10s));
        ReportCapture cap;
        auto t = SeamTask::Make({.fwtPrf_ = prf});
        EXPECT_TRUE(cap.Has(E::VFE_00209));
        EXPECT_EQ(t->taskIdentity(), nullptr);
        // The failed task did not own the profile and so leaves it and its tie to the runnable
        // alone, unlike a profile that the task has made for itself.
        EXPECT_FALSE(prf->isCleanedUp());
        EXPECT_EQ(r->_taskProfile(), prf);
        t->CleanUp();
        prf->CleanUp();
        r->CleanUp();
    });
}

TEST(CoreTask, FactoryRefusals) {
    auto r = MakeRbl();
    auto invalid = CoreTaskProfile::CreateProfile({.taskName_ = "no runnable"});
    // The value is empty, yet the key alone is enough for the refusal.
    AbsFwProfile::AttrTable attrs{{CoreTaskProfile::_ATTR_KEY_ENCLOSED_PYTHREAD(), std::any()}};
    struct Case {
        const char* name;
        CoreTaskCreateArgs args;
        E code;
    };
    const std::vector<Case> cases = {
        {"invalid profile", {.fwtPrf_ = invalid, .rbl_ = r}, E::VUE_00013},
        {"attributes naming an enclosed thread, even as none", {.rbl_ = r, .tpAttrs_ = &attrs}, E::VUE_00014},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture cap;
        EXPECT_EQ(CoreTask::_CreateTask(c.args), nullptr);
        EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{c.code});
        // A refusal must leave the runnable unbound; the same one also serves the next case.
        EXPECT_EQ(r->_dTask(), nullptr);
    }
    invalid->CleanUp();
    r->CleanUp();
}

TEST(CoreTask, HandShakeReleasesTheStarterOnEveryWayOut) {
    testsupport::RunWithTimeLimit(30s, [] {
        struct Case {
            const char* name;
            std::function<void(Rbl&, const std::shared_ptr<BinarySemaphore>&)> run;
            ETaskState end;
            std::optional<E> code;
        };
        const std::vector<Case> cases = {
            {"run gives and ends", [](Rbl&, const auto& s_) { (void)s_->Give(); }, ETaskState::eDone, std::nullopt},
            {"run ends without giving", [](Rbl&, const auto&) {}, ETaskState::eDone, std::nullopt},
            {"run throws before giving", [](Rbl&, const auto&) { throw std::runtime_error("boom"); },
             ETaskState::eFailed, E::FE_00019},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ReportCapture cap;
            auto r = MakeRbl();
            r->run = c.run;
            auto t = Ready(r);
            // Two of the three bodies never give the semaphore, so the shake can succeed there
            // only because the task gives it on their behalf. Otherwise the starter would wait out
            // its 20 seconds.
            ASSERT_TRUE(StartAndShake(*t));
            // The join answers whether the task has ended, not how: it is true for the failed run
            // too, and the state tells the difference.
            EXPECT_TRUE(t->JoinTask());
            EXPECT_EQ(t->dtaskStatusID(), c.end);
            if (c.code) {
                EXPECT_TRUE(cap.Has(*c.code));
            }
            // No slot left behind: a stop is not refused.
            EXPECT_TRUE(t->StopTask());
            t->CleanUp();
            r->CleanUp();
        }
    });
}

// Whoever cleans up a task that ran to its end (the task manager, or the
// monitor's collector of ended tasks, which calls the task's own clean-up),
// the task's connection is cleaned up with it: the connection and the
// runnable hold each other, and nothing else reaches the connection once the
// task lets go of it. A task that never ran leaves its connection as it is.
TEST(CoreTask, CleanUpOfAnEndedTaskCleansUpItsConnection) {
    testsupport::RunWithTimeLimit(30s, [] {
        struct CountingConn : Conn {
            int cleanUps = 0;
            // Counted rather than flagged, so that a second clean-up of the same connection would
            // show as 2.
            void CleanUp() override { ++cleanUps; }
        };
        for (const bool bRun : {true, false}) {
            SCOPED_TRACE(bRun ? "ran to its end" : "never started");
            auto conn = std::make_shared<CountingConn>();
            auto cfg = std::make_shared<XTaskConfExt>();
            cfg->_BookTaskID();
            conn->cfg = cfg;
            auto r = MakeRbl({.rblType_ = ERblType::eXTaskRbl, .utaskConn_ = conn});
            r->run = [](Rbl&, const auto& s_) { (void)s_->Give(); };
            auto t = SeamTask::Make({.rbl_ = r, .taskName_ = "worker"});
            ASSERT_NE(t->taskIdentity(), nullptr);
            t->_PcSetLcDelegate(MakeOperableDelegate());
            EXPECT_EQ(t->_utConn(), conn);
            if (bRun) {
                ASSERT_TRUE(StartAndShake(*t));
                EXPECT_TRUE(t->JoinTask());
                EXPECT_TRUE(t->isTerminated());
            }
            // Reaching the end of the run does not touch the connection; only the clean-up of the
            // task does.
            EXPECT_EQ(conn->cleanUps, 0);
            t->CleanUp();
            EXPECT_EQ(t->_utConn(), nullptr);
            EXPECT_EQ(conn->cleanUps, bRun ? 1 : 0);
            r->CleanUp();
        }
    });
}

// A thread that cannot be created refuses the start: the task never
// started (as one whose start a failure's stop refused), and the starter's
// thread keeps the refusal with the task's name and the system's reason.
TEST(CoreTask, ThreadThatCannotStartRefusesTheStart) {
    auto r = MakeRbl();
    auto t = Ready(r);
    // Thrown on the starter's thread, in the place where the real thread start would fail.
    t->start = [](const PyThreadPtr&) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
    auto sem = BinarySemaphore::Create(true);
    (void)CoreTask::_TakeThreadStartFailure();
    EXPECT_FALSE(t->StartTask(sem));
    EXPECT_EQ(t->dtaskStatusID(), ETaskState::eInitialized);
    EXPECT_FALSE(t->isStarted());
    EXPECT_FALSE(t->isFailed());
    EXPECT_FALSE(t->isTerminated());
    // Taking the record also removes it, which the peek below confirms. That is why one was taken
    // and dropped before the start: a refusal left by an earlier test on this thread would blur
    // the result.
    const auto tf = CoreTask::_TakeThreadStartFailure();
    ASSERT_TRUE(tf.has_value());
    EXPECT_EQ(tf->taskName, t->dtaskName().value_or(""));
    EXPECT_EQ(tf->reason, std::make_error_code(std::errc::resource_unavailable_try_again).message());
    EXPECT_FALSE(CoreTask::_PeekThreadStartFailure().has_value());
    ReportCapture cap;
    EXPECT_TRUE(t->StopTask());  // ignorable, not refused for a pending hand-shake
    EXPECT_FALSE(cap.Has(E::VFE_00201));
    t->CleanUp();
    r->CleanUp();
}

TEST(CoreTask, StartRefusals) {
    auto r = MakeRbl();
    auto noDelegate = SeamTask::Make({.rbl_ = r});
    {
        ReportCapture cap;
        // Without a delegate the start is refused quietly: no report, and the state stays as it
        // was, so the same task can be used for the next refusal.
        EXPECT_FALSE(noDelegate->StartTask(BinarySemaphore::Create(true)));
        EXPECT_TRUE(testsupport::Codes(cap).empty());
        EXPECT_EQ(noDelegate->dtaskStatusID(), ETaskState::eInitialized);
    }
    noDelegate->_PcSetLcDelegate(MakeOperableDelegate());
    {
        ReportCapture cap;
        // A task with a thread of its own needs the semaphore for the hand-shake; a null one is
        // refused and, unlike the lack of a delegate, reported.
        EXPECT_FALSE(noDelegate->StartTask(nullptr));
        EXPECT_TRUE(cap.Has(E::VFE_00197));
    }
    noDelegate->CleanUp();
    EXPECT_FALSE(noDelegate->StartTask(BinarySemaphore::Create(true)));
    r->CleanUp();
}

TEST(CoreTask, StopDuringTheHandShakeIsPlaced) {
    testsupport::RunWithTimeLimit(30s, [] {
        auto r = MakeRbl();
        auto t = Ready(r);
        PyThreadPtr held;
        t->start = [&](const PyThreadPtr& h_) { held = h_; };  // the thread starts later
        auto sem = BinarySemaphore::Create(true);
        ASSERT_TRUE(t->StartTask(sem));
        ASSERT_NE(held, nullptr);
        std::atomic<bool> bStopped{false};
        // The stop has to be made on a thread of its own: it may wait for the hand-shake, which
        // cannot come before this thread starts the held one.
        std::thread stopper([&] { bStopped = t->StopTask(); });
        held->Start();
        stopper.join();
        EXPECT_TRUE(bStopped.load());
        // The stop has not used up the hand-shake; the starter can still take it.
        EXPECT_TRUE(sem->TakeWait(Timeout::CreateTimeoutMS(20000)));
        EXPECT_TRUE(t->JoinTask());
        // A plain stop ends in eDone; only a stop with the cancel flag leads to eCanceled, as the
        // synchronous start test shows.
        EXPECT_EQ(t->dtaskStatusID(), ETaskState::eDone);
        t->CleanUp();
        r->CleanUp();
    });
}

// A stop waiting for a pending hand-shake leaves the task's other operations
// free: a join on another thread answers while the hand-shake still waits.
TEST(CoreTask, StopWaitingForTheHandShakeHoldsNoMutexOfTheTask) {
    testsupport::RunWithTimeLimit(30s, [] {
        auto r = MakeRbl();
        auto t = Ready(r);
        PyThreadPtr held;
        t->start = [&](const PyThreadPtr& h_) { held = h_; };
        auto sem = BinarySemaphore::Create(true);
        ASSERT_TRUE(t->StartTask(sem));
        ASSERT_NE(held, nullptr);
        // The stopper's first check is made right before its wait.
        std::mutex m;
        std::condition_variable cv;
        bool bStopperIn = false;
        // Each thread has its own copy, so validity checks made by the test thread or the host
        // thread pass through the hook without signalling; only the stopper sets its copy to true.
        static thread_local bool tlsStopper = false;
        t->onValidityCheck = [&] {
            if (!tlsStopper) return;
            std::lock_guard lk(m);
            bStopperIn = true;
            cv.notify_all();
        };
        std::atomic<bool> bStopped{false};
        std::thread stopper([&] {
            tlsStopper = true;
            bStopped = t->StopTask();
        });
        {
            std::unique_lock lk(m);
            // Waits until the stopper is inside StopTask(). Going on earlier could let the join
            // below run before the stop, and the test would then prove nothing.
            ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return bStopperIn; }));
        }
        ReportCapture cap;
        // Were the stopper holding a mutex of the task while it waits, this join would block, for
        // only the held->Start() further down can end that wait.
        EXPECT_TRUE(t->JoinTask(Timeout::CreateTimeoutMS(10)));  // nothing to join yet
        EXPECT_TRUE(t->isPendingRun());
        held->Start();
        stopper.join();
        EXPECT_TRUE(bStopped.load());
        EXPECT_FALSE(cap.Has(E::VFE_00201));
        EXPECT_TRUE(sem->TakeWait(Timeout::CreateTimeoutMS(20000)));
        EXPECT_TRUE(t->JoinTask());
        t->CleanUp();
        r->CleanUp();
    });
}

// A host thread that ends at its entry checks gives the start slot back: the
// starter is released and a stop is not held up by a hand-shake left behind.
TEST(CoreTask, EarlyEndOfTheHostThreadGivesTheStartSlot) {
    testsupport::RunWithTimeLimit(60s, [] {
        struct Case {
            const char* name;
            std::function<void(SeamTask&)> spoil;  // after the start, before the thread runs
            E code;
        };
        const std::vector<Case> cases = {
            {"not started any more", [](SeamTask& t_) { (void)t_._tskState()->_SetGetStateID(ETaskState::eInitialized); },
             E::VFE_00203},
            {"encloses a thread", [](SeamTask& t_) { t_.bSaysEnclosing = true; }, E::VFE_00204},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto r = MakeRbl();
            bool bRan = false;
            r->run = [&](Rbl&, const auto&) { bRan = true; };
            auto t = Ready(r);
            PyThreadPtr held;
            t->start = [&](const PyThreadPtr& h_) { held = h_; };
            auto sem = BinarySemaphore::Create(true);
            ASSERT_TRUE(t->StartTask(sem));
            // Placed between the accepted start and the real start of the thread, the only span in
            // which the entry checks can be made to fail this way.
            c.spoil(*t);
            ReportCapture cap;
            held->Start();
            EXPECT_TRUE(held->Join(20s));
            EXPECT_TRUE(cap.Has(c.code));
            EXPECT_FALSE(bRan);
            // The host thread has ended by now, so the semaphore must have been given already;
            // taking it without waiting proves that.
            EXPECT_TRUE(sem->TakeNowait());
            EXPECT_TRUE(t->StopTask());
            EXPECT_FALSE(cap.Has(E::VFE_00201));
            t->CleanUp();
            r->CleanUp();
        }
    });
}

TEST(CoreTask, CleanUpBeforeTheThreadRunsReleasesTheStarter) {
    testsupport::RunWithTimeLimit(30s, [] {
        auto r = MakeRbl();
        bool bRan = false;
        r->run = [&](Rbl&, const auto&) { bRan = true; };
        auto t = Ready(r);
        PyThreadPtr held;
        t->start = [&](const PyThreadPtr& h_) { held = h_; };
        auto sem = BinarySemaphore::Create(true);
        ASSERT_TRUE(t->StartTask(sem));
        // The host thread has not begun, so nobody but the clean-up itself can release the
        // starter. The semaphore is therefore free as soon as this call returns.
        t->CleanUp();
        EXPECT_TRUE(sem->TakeNowait());
        ReportCapture cap;
        // The thread still starts, after its task is gone, and has to end without entering the
        // run.
        held->Start();
        EXPECT_TRUE(held->Join(20s));
        EXPECT_FALSE(bRan);
        r->CleanUp();
    });
}

TEST(CoreTask, JoinCountsCycles) {
    testsupport::RunWithTimeLimit(30s, [] {
        // Sets the length of a join cycle to 50 ms for the whole class, not for one task, so it is
        // taken back after the last case.
        ASSERT_TRUE(TaskExecCard::_ClsDepInjection(EDepInjCmd::eInject, 50));
        struct Case {
            const char* name;
            std::int64_t timeoutMS;
            int endInCycle;  // 0: the task keeps running
            int nJoins;
            double cycleSEC;
            bool bJoined;
        };
        const std::vector<Case> cases = {
            {"120 ms over 50 ms cycles, still running", 120, 0, 3, 0.05, false},
            {"ends in the last cycle", 120, 3, 3, 0.05, true},
            {"ends in the first cycle", 120, 1, 1, 0.05, true},
            {"30 ms timeout, ends within its only join", 30, 1, 1, 0.03, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto r = MakeRbl();
            auto t = Ready(r);
            ASSERT_TRUE(StartAndShake(*t));
            int n = 0;
            std::vector<double> spans;
            t->join = [&](const PyThreadPtr& h_, double s_) {
                spans.push_back(s_);
                // The counter is raised before it is compared, so its first value is 1 and an
                // endInCycle of 0 never matches: that task goes on running and the join times out.
                if (++n == c.endInCycle) {
                    EXPECT_TRUE(t->StopTask());
                    TaskTools::JoinPyThread(h_);
                }
            };
            ReportCapture cap;
            EXPECT_EQ(t->JoinTask(Timeout::CreateTimeoutMS(c.timeoutMS)), c.bJoined);
            EXPECT_EQ(n, c.nJoins);
            for (double s : spans) EXPECT_DOUBLE_EQ(s, c.cycleSEC);
            // The timed-out join is reported, the successful one is not.
            EXPECT_EQ(cap.Has(E::VUE_00018), !c.bJoined);
            // Back to the real join; the hook would return at once and count further cycles
            // instead of waiting for the thread.
            t->join = nullptr;
            EXPECT_TRUE(t->StopTask());
            EXPECT_TRUE(t->JoinTask());
            t->CleanUp();
            r->CleanUp();
        }
        ASSERT_TRUE(TaskExecCard::_ClsDepInjection(EDepInjCmd::eDeInject));
    });
}

TEST(CoreTask, JoinWithoutInjectedPauseUsesTheDefaultCycle) {
    testsupport::RunWithTimeLimit(30s, [] {
        auto r = MakeRbl();
        auto t = Ready(r);
        ASSERT_TRUE(StartAndShake(*t));
        double seen = 0;
        t->join = [&](const PyThreadPtr& h_, double s_) {
            seen = s_;
            // An infinite timeout sets no limit to the cycles, so the hook itself ends the task in
            // the first one; otherwise the join would go round for ever.
            EXPECT_TRUE(t->StopTask());
            TaskTools::JoinPyThread(h_);
        };
        EXPECT_TRUE(t->JoinTask(Timeout::CreateInfiniteTimeout()));
        // 0.1 s is the cycle without an injected pause, so this relies on JoinCountsCycles having
        // taken its injection back.
        EXPECT_DOUBLE_EQ(seen, 0.1);
        t->CleanUp();
        r->CleanUp();
    });
}

TEST(CoreTask, KeyboardInterruptEndsTheJoinOnce) {
    testsupport::RunWithTimeLimit(30s, [] {
        auto r = MakeRbl();
        auto t = Ready(r);
        ASSERT_TRUE(StartAndShake(*t));
        int n = 0;
        t->join = [&](const PyThreadPtr&, double) {
            ++n;
            // Raised from within the cycle, as if the interrupt came while the caller was joining.
            // The join gives up after this one cycle although it has no timeout.
            kbinterrupt::Raise();
        };
        ReportCapture cap;
        EXPECT_FALSE(t->JoinTask());
        EXPECT_EQ(n, 1);
        EXPECT_TRUE(cap.Has(E::VUE_00019));
        EXPECT_FALSE(kbinterrupt::Consume());  // booked once, then gone
        t->join = nullptr;
        // The interrupt ended only the join. The task still runs and has to be stopped and joined
        // in the ordinary way.
        EXPECT_TRUE(t->StopTask());
        EXPECT_TRUE(t->JoinTask());
        t->CleanUp();
        r->CleanUp();
    });
}

TEST(CoreTask, TaskCleanedUpWhileItRunsReleasesItsLocks) {
    testsupport::RunWithTimeLimit(30s, [] {
        ASSERT_TRUE(LockResGuard::_ClsDepInjection(EDepInjCmd::eInject));
        auto guard = LockResGuard::_GetInstance();
        ASSERT_NE(guard, nullptr);
        auto mtx = BinarySemaphore::Create(false);  // free
        std::latch taken(1), go(1);
        auto r = MakeRbl();
        r->run = [&](Rbl& self_, const std::shared_ptr<BinarySemaphore>& s_) {
            ASSERT_TRUE(mtx->Take());
            // Registers the lock under the ID of the task, which lets it be released for the task
            // later. The run itself never gives it back.
            guard->GuardLockResource(mtx, *self_._taskUID());
            (void)s_->Give();
            taken.count_down();
            go.wait();
        };
        auto t = Ready(r);
        ASSERT_TRUE(StartAndShake(*t));
        taken.wait();
        // The task drops its thread at clean-up, so the handle is kept here to join the thread
        // afterwards.
        auto h = t->dHThrd();
        ReportCapture cap;
        // The run is still waiting at the latch, so the task disappears beneath a running thread.
        // What follows shows that this thread, on its way out, reports the case and frees the
        // lock.
        t->CleanUp();
        go.count_down();
        EXPECT_TRUE(h->Join(20s));
        EXPECT_TRUE(cap.Has(E::VFE_00205));
        EXPECT_EQ(guard->numResources(), 0);
        // Succeeds only if the lock taken in the run has been given back; the guard's empty list
        // alone would not show that.
        EXPECT_TRUE(mtx->TakeNowait());
        (void)mtx->Give();
        r->CleanUp();
        ASSERT_TRUE(LockResGuard::_ClsDepInjection(EDepInjCmd::eDeInject));
    });
}

TEST(CoreTask, SynchronousStartOnTheEnclosedThread) {
    testsupport::RunWithTimeLimit(30s, [] {
        struct Case {
            const char* name;
            std::function<void(Rbl&)> run;
            ETaskState end;
        };
        const std::vector<Case> cases = {
            {"normal run", [](Rbl&) {}, ETaskState::eDone},
            {"cancelled run", [](Rbl& r_) { EXPECT_TRUE(r_._dTask()->StopTask({.bCancel_ = true})); },
             ETaskState::eCanceled},
            {"run that throws", [](Rbl&) { throw std::runtime_error("boom"); }, ETaskState::eFailed},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::optional<ETaskState> end;
            std::optional<bool> started;
            // The whole case runs on a fresh thread because the task encloses the thread that
            // starts it. The results leave through the two optionals, which are read only after
            // the join.
            auto h = PyThread::Create([&] {
                auto r = MakeRbl();
                r->run = [&](Rbl& self_, const std::shared_ptr<BinarySemaphore>& s_) {
                    EXPECT_EQ(s_, nullptr);
                    c.run(self_);
                };
                auto t = SeamTask::Make({.rbl_ = r, .enclHThrd_ = PyThread::Current()});
                t->_PcSetLcDelegate(MakeOperableDelegate());
                ReportCapture cap;
                EXPECT_TRUE(cap.Has(E::VFE_00196) == false);
                EXPECT_FALSE(t->StartTask(BinarySemaphore::Create(true)));  // enclosing: no semaphore
                // Returns after the run is over, so the final state can be read at once. The
                // answer tells that the run took place and is true even for the run that throws.
                started = t->StartTask();
                end = t->dtaskStatusID();
                t->CleanUp();
                r->CleanUp();
            });
            h->Start();
            ASSERT_TRUE(h->Join(20s));
            EXPECT_EQ(started, true);
            EXPECT_EQ(end, c.end);
        }
    });
}

// The thread running a task's run marks that task for the run only: on its
// own thread, and on the thread it encloses, where the mark of an outer run
// comes back when the run ends, also by an exception.
TEST(CoreTask, RunMarksItsTaskOnItsThreadForTheRunOnly) {
    testsupport::RunWithTimeLimit(30s, [] {
        struct Case {
            const char* name;
            bool bEnclosing;
            bool bThrows;
        };
        const std::vector<Case> cases = {
            {"own thread", false, false},
            {"own thread, run throws", false, true},
            {"enclosed thread", true, false},
            {"enclosed thread, run throws", true, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::atomic<const AbsCoreTask*> inRun{nullptr};
            std::atomic<bool> bOthersSeeNone{false};
            std::optional<bool> bOuterBack;
            const auto makeRbl = [&] {
                auto r = MakeRbl();
                r->run = [&](Rbl& self_, const std::shared_ptr<BinarySemaphore>& s_) {
                    inRun = RunningTaskMark::Current();
                    EXPECT_EQ(RunningTaskMark::Current(), self_._dTask().get());
                    // Asked on a second thread in the middle of the run, to show that the mark
                    // belongs to the thread and not to the process.
                    auto other = PyThread::Create([&] { bOthersSeeNone = RunningTaskMark::Current() == nullptr; });
                    other->Start();
                    EXPECT_TRUE(other->Join(20s));
                    if (s_) (void)s_->Give();
                    // Thrown after the hand-shake and the checks, so the throwing cases differ
                    // from the others only in how the run ends.
                    if (c.bThrows) throw std::runtime_error("boom");
                };
                return r;
            };
            ReportCapture cap;
            const auto r = makeRbl();
            std::shared_ptr<AbsCoreTask> task;
            if (c.bEnclosing) {
                auto h = PyThread::Create([&] {
                    auto t = SeamTask::Make({.rbl_ = r, .enclHThrd_ = PyThread::Current()});
                    t->_PcSetLcDelegate(MakeOperableDelegate());
                    task = t;
                    // Any task object stands for the outer run's task.
                    const auto outerRbl = MakeRbl();
                    auto outer = SeamTask::Make({.rbl_ = outerRbl, .taskName_ = "outer"});
                    {
                        // Plays an outer run on this thread. The inner start has to put this mark
                        // back when it ends, and leaving the scope has to remove it, after which
                        // the thread is unmarked.
                        const RunningTaskMark mark(outer.get());
                        EXPECT_TRUE(t->StartTask());
                        bOuterBack = RunningTaskMark::Current() == outer.get();
                    }
                    EXPECT_EQ(RunningTaskMark::Current(), nullptr);
                    outer->CleanUp();
                    outerRbl->CleanUp();
                });
                h->Start();
                ASSERT_TRUE(h->Join(20s));
                EXPECT_EQ(bOuterBack, true);
            } else {
                auto t = Ready(r);
                task = t;
                ASSERT_TRUE(StartAndShake(*t));
                EXPECT_TRUE(t->JoinTask());
            }
            EXPECT_EQ(inRun.load(), task.get());
            EXPECT_TRUE(bOthersSeeNone);
            EXPECT_EQ(RunningTaskMark::Current(), nullptr);
            task->CleanUp();
            r->CleanUp();
        }
    });
}

TEST(CoreTask, SynchronousStartThatCannotRunAnswersFalse) {
    testsupport::RunWithTimeLimit(30s, [] {
        std::latch go(1), running(1);
        auto h = PyThread::Create(
            [&] {
                running.count_down();
                go.wait();
            },
            "other");
        h->Start();
        running.wait();
        auto r = MakeRbl();
        bool bRan = false;
        r->run = [&](Rbl&, const auto&) { bRan = true; };
        auto d = MakeOperableDelegate();
        auto t = SeamTask::Make({.rbl_ = r, .enclHThrd_ = h});
        t->_PcSetLcDelegate(d);
        {
            ReportCapture cap;
            // An enclosing task can be started only from the thread it encloses. Here the caller
            // is another thread, and the enclosed one is still alive.
            EXPECT_FALSE(t->StartTask());
            EXPECT_TRUE(cap.Has(E::VUE_00021));
        }
        go.count_down();
        ASSERT_TRUE(h->Join(10s));
        {
            ReportCapture cap;
            // Same call after the enclosed thread has ended; the different code tells this case
            // from the wrong caller above.
            EXPECT_FALSE(t->StartTask());
            EXPECT_TRUE(cap.Has(E::VUE_00020));
        }
        EXPECT_FALSE(bRan);
        EXPECT_EQ(d->nOpState.load(), 0);
        t->CleanUp();
        r->CleanUp();
    });
}

// Records start requests of the runnable.
class StartTM : public TaskManager, public ITTMgr {
public:
    static std::shared_ptr<StartTM> Publish() {
        auto t = std::shared_ptr<StartTM>(new StartTM());
        // Null when the manager could not be published, which the test asserts on before it uses
        // the object.
        return _PublishTMgrImpl(t) ? t : nullptr;
    }
    void Withdraw() { (void)_WithdrawTMgrImpl(this); }
    std::vector<std::int64_t> started;
    int nCreate = 0;
    bool answer = false;
    bool _StartTask(std::int64_t uid_, const PreCheckPtr& pc_, bool) override {
        // A start coming from the runnable brings no pre-check of its own.
        EXPECT_EQ(pc_, nullptr);
        started.push_back(uid_);
        return answer;
    }
    std::optional<std::int64_t> _CreateTask(const CreateTaskArgs&) override {
        // Counted to show that a runnable already bound to a task starts that task and does not
        // ask for a new one.
        ++nCreate;
        return 1;
    }

private:
    StartTM() = default;
};

TEST(CoreTask, RunnableStartOfItsBoundTaskAnswersTheTaskManager) {
    auto tm = StartTM::Publish();
    ASSERT_NE(tm, nullptr);
    auto r = MakeRbl();
    auto t = CoreTask::_CreateTask({.rbl_ = r});
    ASSERT_NE(t, nullptr);
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        tm->answer = answer;
        tm->started.clear();
        // The runnable passes on the manager's answer unchanged, so both values are tried; the
        // recorded ID shows that the request named its own bound task, and did so once.
        EXPECT_EQ(r->Start(Value::array({1}), Value::object()), answer);
        EXPECT_EQ(tm->started, std::vector<std::int64_t>{*t->dtaskUID()});
    }
    EXPECT_EQ(tm->nCreate, 0);
    t->CleanUp();
    {
        ReportCapture cap;
        EXPECT_FALSE(r->Start());  // unbound, the profile went with the task
        EXPECT_TRUE(cap.Has(E::VUE_00007));
    }
    tm->Withdraw();
    r->CleanUp();
}

TEST(CoreTask, DelegateTravelsToTheRunnable) {
    auto r = MakeRbl();
    auto t = SeamTask::Make({.rbl_ = r});
    auto d = MakeOperableDelegate();
    t->_PropagateLcDelegate(d);  // the task holds none: nothing handed over
    EXPECT_FALSE(r->_PcIsLcDelegateSet());
    // Setting the delegate on the task also hands it to the runnable, which had none until now.
    t->_PcSetLcDelegate(d);
    EXPECT_EQ(r->_PcGetLcDelegate(), d);
    auto other = MakeOperableDelegate();
    t->_PropagateLcDelegate(other);  // a runnable keeps the delegate it has
    EXPECT_EQ(r->_PcGetLcDelegate(), d);
    // The runnable answers these queries with what its bound task holds.
    EXPECT_EQ(r->taskIdentity(), t->taskIdentity());
    EXPECT_EQ(r->taskError(), t->taskError());
    t->CleanUp();
    r->CleanUp();
}

TEST(CoreTask, QueriesBeforeAndAfterCleanUp) {
    auto r = MakeRbl({.rblType_ = ERblType::eFwRbl});
    auto t = CoreTask::_CreateTask({.rbl_ = r});
    ASSERT_NE(t, nullptr);
    // The number starts at -1, meaning no run yet; the increment returns the new value, so the
    // first run is number 0.
    EXPECT_EQ(t->_xrNumber(), -1);
    EXPECT_EQ(t->_IncEuRNumber(), 0);
    EXPECT_EQ(t->_xrNumber(), 0);
    EXPECT_EQ(t->sendOperator(), r);
    EXPECT_EQ(t->_GetLcCompID(), ELcCompID::eFwSrv);
    EXPECT_EQ(t->_xcard(), r->_xcard());
    EXPECT_EQ(t->_hpKA(), false);
    EXPECT_NE(t->_tdMtx(), nullptr);
    EXPECT_NE(t->_daprofile(), nullptr);
    EXPECT_FALSE(t->_isAutoStartEnclHThrdEnabled());
    EXPECT_TRUE(r->isAttachedToFW());
    EXPECT_EQ(r->taskUID(), t->dtaskUID());
    EXPECT_TRUE(r->_isStartable());
    t->CleanUp();
    EXPECT_TRUE(t->_isInvalid());
    EXPECT_EQ(t->_tdMtx(), nullptr);
    EXPECT_EQ(t->_dxUnit(), nullptr);
    EXPECT_EQ(t->_daprofile(), nullptr);
    EXPECT_EQ(t->sendOperator(), nullptr);
    EXPECT_EQ(t->_xcard(), nullptr);
    // An empty answer tells a cleaned-up task from one that has not run yet, which says -1. The
    // increment has no empty answer and returns -1 instead.
    EXPECT_EQ(t->_xrNumber(), std::nullopt);
    EXPECT_EQ(t->_IncEuRNumber(), -1);
    EXPECT_EQ(t->_GetLcCompID(), ELcCompID::eMiscComp);
    EXPECT_EQ(t->_CreateCeaseTLB(), nullptr);
    // The log prefix remains available after the clean-up, unlike the other queries here, which
    // fall back to null, empty or neutral values.
    EXPECT_TRUE(t->_logPrefixCtr().has_value());
    EXPECT_FALSE(t->StartTask(BinarySemaphore::Create(true)));
    EXPECT_FALSE(t->StopTask());
    EXPECT_FALSE(t->JoinTask());
    EXPECT_EQ(r->_dTask(), nullptr);
    // A second clean-up of the same task must pass without effect.
    t->CleanUp();
    r->CleanUp();
}

}  // namespace
}  // namespace trte
