/*
 * Checks the life of a FwThread, from creation through start, join and stop to cleanup.
 * _CreateThread gets either a callable for a new thread to run or an existing PyThread to enclose,
 * and the tests compare how the two kinds get their ID, name, error record and run state. The
 * fixture brackets every test with a TaskTools injection and its reversal. Tests that wait for a
 * second thread run inside RunWithTimeLimit, so a lost wakeup or a stuck join is bounded at 20
 * seconds. Tasks that were created are ended with CleanUp, after which they refuse further use.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using testsupport::RunWithTimeLimit;

class FwThreadTest : public ::testing::Test {
protected:
    void SetUp() override { TaskTools::_DepInjection(EDepInjCmd::eInject); }
    // GoogleTest also calls this after a failed ASSERT in the test body, so the injection does not
    // carry over into the next test.
    void TearDown() override { TaskTools::_DepInjection(EDepInjCmd::eDeInject); }
};

TEST_F(FwThreadTest, CreationCases) {
    const auto foreign = PyThread::Current();
    struct Case {
        const char* name;
        FwThreadCreateArgs args;
        bool bMade;
        bool bEncl;
        bool bAEncl;
        // Both ends are excluded by the GT and LT checks below: 1000 and 1002 admit only 1001,
        // while 1001 and 101001 admit 1002 to 101000. A thread with its own target therefore can't
        // get the startup thread's ID.
        std::int64_t lo, hi;  // ID band, exclusive
    };
    const Case cases[] = {
        {"thread target", {.thrdTgtCIF_ = std::make_shared<FwInvocable>([] {})}, true, false, false, 1001, 101001},
        // The test's main thread is the startup thread: its ID is 1001.
        {"enclosed thread", {.enclHThrd_ = foreign}, true, true, false, 1000, 1002},
        {"auto-enclosed thread", {.enclHThrd_ = foreign, .bAEnclHThrd_ = true}, true, true, true, 101000, 501001},
        {"nothing to run", {}, false, false, false, 0, 0},
        {"target and thread", {.enclHThrd_ = foreign, .thrdTgtCIF_ = std::make_shared<FwInvocable>([] {})}, false,
         false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        const auto t = FwThread::_CreateThread(c.args);
        ASSERT_EQ(t != nullptr, c.bMade);
        // A refused creation yields a null pointer, so the checks below apply only to cases that
        // made a thread.
        if (!t) continue;
        EXPECT_TRUE(t->isValid());
        EXPECT_FALSE(t->isStarted());
        EXPECT_TRUE(t->_isFwThread());
        EXPECT_EQ(t->isEnclosingPyThread(), c.bEncl);
        EXPECT_EQ(t->isAutoEnclosed(), c.bAEncl);
        EXPECT_EQ(t->dHThrd() == foreign, c.bEncl);
        const auto id = t->dtaskUID();
        ASSERT_TRUE(id);
        EXPECT_GT(*id, c.lo);
        EXPECT_LT(*id, c.hi);
        EXPECT_EQ(t->threadUID(), t->dHThrd()->uid());
        EXPECT_TRUE(t->_daprofile()->isFrozen());
        // Two cases enclose the same foreign thread, so the first task is cleaned up before the
        // next one is created around it.
        t->CleanUp();
        EXPECT_FALSE(t->isValid());
        EXPECT_EQ(t->taskIdentity(), nullptr);
    }
}

// An enclosed thread's own name names its task only when it is a valid name,
// none was given and the thread is not auto-enclosed.
TEST_F(FwThreadTest, TaskNameOfAnEnclosedThread) {
    RunWithTimeLimit(20s, [] {
        struct Case {
            const char* thread;
            bool bAuto;
            std::optional<std::string> given;
            std::optional<std::string> name;  // none: named as a framework thread
        };
        const Case cases[] = {
            {"worker", false, std::nullopt, "worker"},
            {"my-app.x", false, std::nullopt, std::nullopt},
            {"9lives", false, std::nullopt, std::nullopt},
            {"my-app.x", false, "Given", "Given"},
            {"worker", true, std::nullopt, std::nullopt},
            {"my-app.x", true, std::nullopt, std::nullopt},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.thread) + (c.bAuto ? ", auto-enclosed" : ""));
            std::shared_ptr<FwThread> t;
            // Creation happens inside the new thread, because PyThread::Current() must return the
            // thread that carries the name under test. The result comes back through the captured
            // t, which may be read only after Join.
            const auto h = PyThread::Create(
                [&] {
                    t = FwThread::_CreateThread(
                        {.taskName_ = c.given, .enclHThrd_ = PyThread::Current(), .bAEnclHThrd_ = c.bAuto});
                },
                c.thread);
            h->Start();
            ASSERT_TRUE(h->Join());
            ASSERT_NE(t, nullptr);
            const auto uid = t->dtaskUID();
            ASSERT_TRUE(uid);
            // With no expected name, the task must be called by the framework prefix followed by
            // its own ID. "my-app.x" and "9lives" end up there, and so does "worker" once it is
            // auto-enclosed, although the same name is adopted without that flag.
            EXPECT_EQ(t->dtaskName(), c.name.value_or(FwTxtDbEngine::GetText(EFwTxtID::eMisc_TNPrefix_DThread) +
                                                      std::to_string(*uid)));
            t->CleanUp();
        }
    });
}

// A thread's error record takes the thread's own user errors, so that error
// processing prints them; it refuses fatal ones, and everything once the
// thread is cleaned up.
TEST_F(FwThreadTest, ErrorRecordTakesOwnUserErrors) {
    const auto foreign = PyThread::Current();
    const FwThreadCreateArgs kinds[] = {
        {.enclHThrd_ = foreign, .bAEnclHThrd_ = true},
        {.enclHThrd_ = foreign},
        {.thrdTgtCIF_ = std::make_shared<FwInvocable>([] {})},
    };
    for (const auto& k : kinds) {
        const auto t = FwThread::_CreateThread(k);
        ASSERT_NE(t, nullptr);
        SCOPED_TRACE(t->dtaskName().value_or("?"));
        const auto te = t->taskError();
        ASSERT_NE(te, nullptr);
        // Builds an entry that carries this task's ID, since the record takes the thread's own
        // errors. The impact is set in a separate step and matches the log type: user for ERR,
        // fatal for FTL.
        const auto entry = [&](bool bFatal_) {
            std::shared_ptr<ErrLog> e;
            if (bFatal_) {
                e = FatalLog::Create(ELogType::FTL, {.item_ = {.taskID_ = t->dtaskUID(), .shortMsg_ = "fatal"}});
            } else {
                e = ErrLog::Create(ELogType::ERR, {.item_ = {.taskID_ = t->dtaskUID(), .shortMsg_ = "user"}});
            }
            e->_SetErrorImpact(bFatal_ ? EErrorImpact::eByFatalError : EErrorImpact::eByUserError);
            return e;
        };
        const auto user = entry(false);
        EXPECT_TRUE(te->_OnErrorNotification(user));
        EXPECT_TRUE(te->isUserError());
        EXPECT_EQ(te->_currentErrorEntry(), user);
        const auto fatal = entry(true);
        EXPECT_FALSE(te->_OnErrorNotification(fatal));
        // te was fetched before the cleanup, so the record can still be asked afterwards and must
        // then refuse even a user error, the kind it accepted earlier.
        t->CleanUp();
        const auto late = entry(false);
        EXPECT_FALSE(te->_OnErrorNotification(late));
        // The refused entries are cleaned up here as well as the accepted one.
        for (const auto& e : {user, fatal, late}) e->_ForceCleanUp();
    }
}

TEST_F(FwThreadTest, RunsItsTargetAndIsJoined) {
    RunWithTimeLimit(20s, [] {
        // Atomic because the new thread increments it while this thread reads it. The target holds
        // it by reference, so the join has to come before this scope ends.
        std::atomic<int> runs{0};
        const auto t = FwThread::_CreateThread(
            {.taskName_ = "Runner", .thrdTgtCIF_ = std::make_shared<FwInvocable>([&runs] { ++runs; })});
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->dtaskName(), "Runner");
        const auto sem = BinarySemaphore::Create();
        ASSERT_TRUE(t->StartTask(sem));
        // Given by the new thread once it runs.
        ASSERT_TRUE(sem->Take());
        EXPECT_TRUE(t->JoinTask());
        // Read after the join, so the count is final: exactly 1 shows that the target ran once.
        EXPECT_EQ(runs.load(), 1);
        EXPECT_TRUE(t->isDone());
        EXPECT_FALSE(t->isAlive());
        t->CleanUp();
    });
}

TEST_F(FwThreadTest, EnclosingTaskStartsNoThread) {
    const auto t = FwThread::_CreateThread({.enclHThrd_ = PyThread::Current()});
    ASSERT_NE(t, nullptr);
    const auto sem = BinarySemaphore::Create();
    ASSERT_TRUE(t->StartTask(sem));
    // No new thread exists to give the semaphore later, so it must already be given when StartTask
    // returns. TakeNowait makes a missing give fail at once, where Take would block this test,
    // which has no time limit.
    EXPECT_TRUE(sem->TakeNowait());
    EXPECT_TRUE(t->isRunning());
    // Its own thread cannot be joined.
    EXPECT_FALSE(t->JoinTask());
    // Stopping only leaves a request pending here: the enclosed thread is the one running this
    // test, and it carries on.
    EXPECT_TRUE(t->StopTask({}));
    EXPECT_TRUE(t->isPendingStopRequest());
    t->CleanUp();
    // A cleaned-up task can't be started again.
    EXPECT_FALSE(t->StartTask());
}

}  // namespace
}  // namespace trte
