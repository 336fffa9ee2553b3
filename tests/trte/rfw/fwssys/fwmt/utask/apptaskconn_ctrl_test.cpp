// Start, stop and join of the application task through its connection, and the
// errors the task sets on itself.

#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn_fixture.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using namespace apptaskconntest;

// --- start, stop, join ------------------------------------------------------------

TEST_F(ConnFx, StartRefusals) {
    // No driver has reported yet, so the connection can name the task only by the alias of its
    // mirror.
    const std::string lbl = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_001, Txt(EFwTxtID::eMisc_Task), "alias");
    struct Case {
        const char* name;
        // Breaks one start condition; the loop puts all of them right again afterwards.
        std::function<void()> set;
        std::string text;
    };
    const Case cases[] = {
        {"gate", [&] { bGate = false; }, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_001, lbl)},
        {"delegate shut down", [&] { dg->bShutdown = true; }, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_001, lbl)},
        {"not normal", [&] { dg->bNormal = false; }, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_003, lbl)},
        {"task manager", [&] { tm->bAvail = false; }, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_001, lbl)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        k.set();
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(c->_StartUTask());
        EXPECT_EQ(cap.Count(), k.text.empty() ? 0u : 1u);
        if (!k.text.empty()) {
            EXPECT_TRUE(HasText(cap, k.text));
        }
        // Restores every condition, so that the next refusal has a single cause.
        bGate = true;
        dg->bShutdown = false;
        dg->bNormal = true;
        tm->bAvail = true;
    }
    // The refusals happen before the task manager is asked.
    EXPECT_EQ(tm->nStart, 0);
    // A refusal gives the start claim back.
    EXPECT_TRUE(c->_StartUTask(Value::array({1, "a"}), Value::object({{"k", 2}})));
    EXPECT_EQ(tm->nStart, 1);
    EXPECT_EQ(*c->_xCard()->args(), Value::array({1, "a"}));
    EXPECT_EQ(*c->_xCard()->kwargs(), Value::object({{"k", 2}}));
}

// Holds the first start inside the task manager on a second thread, so that the second start meets
// a claim that is taken but not yet confirmed by the driver. The time limit turns a broken
// handshake into a failure instead of a hang.
TEST_F(ConnFx, SecondStartRefused) {
    testsupport::RunWithTimeLimit(20s, [&] {
        std::mutex mx;
        std::condition_variable cv;
        bool bInside = false, bGo = false;
        // Runs on the starter's thread within _StartUTask. Waiting on the condition releases mx,
        // which lets the test thread take it and see bInside.
        tm->onStart = [&] {
            std::unique_lock lk(mx);
            bInside = true;
            cv.notify_all();
            cv.wait(lk, [&] { return bGo; });
        };
        std::thread a([&] { EXPECT_TRUE(c->_StartUTask(Value::array({1}))); });
        {
            std::unique_lock lk(mx);
            // The predicate covers a notification that came before this wait as well as a spurious
            // wake-up.
            cv.wait(lk, [&] { return bInside; });
        }
        // The first starter is inside the task manager, the driver has not reported.
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(c->_StartUTask(Value::array({2})));
        EXPECT_EQ(cap.Count(), 1u);
        {
            // Changing bGo under the mutex keeps the starter from missing the notification between
            // testing the predicate and going to sleep.
            std::lock_guard lk(mx);
            bGo = true;
        }
        cv.notify_all();
        // The thread refers to locals of this lambda, so it is joined before they go out of scope.
        a.join();
        EXPECT_EQ(tm->nStart, 1);
        // The refused start with [2] has not overwritten the arguments of the accepted one.
        EXPECT_EQ(*c->_xCard()->args(), Value::array({1}));
        // Started: refused again, once reported.
        Drive({S::eRunning});
        EXPECT_FALSE(c->_StartUTask());
    });
}

TEST_F(ConnFx, StopAndCancel) {
    const std::string lbl = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_001, Txt(EFwTxtID::eMisc_Task), "alias");
    {
        vlogapi::ReportCapture cap;
        // No driving task is known yet, so stop and join are refused, each with a code of its own.
        // The capture accumulates: one code after the stop, two after the join.
        EXPECT_FALSE(c->_StopUTask());
        EXPECT_EQ(Codes(cap), std::vector<E>{E::UE_00013});
        EXPECT_FALSE(c->_JoinUTask());
        EXPECT_EQ(Codes(cap), (std::vector<E>{E::UE_00013, E::UE_00014}));
    }
    auto th = PyThread::Create([] {}, "drv");
    // Make uses the calling thread as the driver's host thread by default; this gives the driver a
    // thread of its own.
    drv->SetThread(th);
    Drive({S::eRunning});
    // The flags reach the task manager unchanged as cancel and clean-up. The call without
    // arguments further down arrives as false and true.
    EXPECT_TRUE(c->_StopUTask(true, false));
    EXPECT_EQ(tm->nStop, 1);
    EXPECT_TRUE(tm->lastCancel);
    EXPECT_FALSE(tm->lastCleanup);
    EXPECT_TRUE(c->_StopUTask());
    EXPECT_FALSE(tm->lastCancel);
    EXPECT_TRUE(tm->lastCleanup);
    // A refusal by the task manager is passed on to the caller.
    tm->bStopRes = false;
    EXPECT_FALSE(c->_StopUTask());
    // Nothing to do for a task that has ended: true without the task manager.
    (void)drv->_tskState()->_SetGetStateID(S::eDone);
    // The state was set on the status record alone, without _UpdateUTD, so the connection has to
    // read the record itself. With bStopRes still false, a true result cannot have come from the
    // task manager.
    const int n = tm->nStop;
    EXPECT_TRUE(c->_StopUTask());
    EXPECT_EQ(tm->nStop, n);
}

TEST_F(ConnFx, JoinLimits) {
    testsupport::RunWithTimeLimit(20s, [&] {
        const std::string lbl = Label();
        auto th = PyThread::Create([] {}, "drv");
        drv->SetThread(th);
        Drive({S::eRunning});
        // A timeout owned by the test, to tell it apart from those the connection makes for
        // itself.
        auto given = Timeout::CreateTimeoutMS(700);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        struct Case {
            const char* name;
            UTJoinLimit lim;
            bool bRes;
            std::optional<std::int64_t> ms;  // of the timeout handed on; -1: infinite
            std::vector<E> codes;
            const char* why = "";  // part of the refusal's text
        };
        const char* kNeg = "the limit is negative";
        const char* kPast = "the limit is past the largest one";
        // Integers are milliseconds and doubles are seconds, so 1500 and 1.5 both arrive as 1500
        // ms. Zero means no end and is recorded as -1, while no limit at all hands on a null
        // timeout. NaN is not negative and is refused with the same text as a limit that is too
        // large.
        const Case cases[] = {
            {"none", std::monostate{}, true, std::nullopt, {}},
            {"0 ms: infinite", std::int64_t{0}, true, -1, {}},
            {"1500 ms", std::int64_t{1500}, true, 1500, {}},
            {"1.5 s", 1.5, true, 1500, {}},
            {"a timeout", given, true, 700, {}},
            {"-1 ms", std::int64_t{-1}, false, std::nullopt, {E::UE_00016}, kNeg},
            {"-0.5 s", -0.5, false, std::nullopt, {E::UE_00016}, kNeg},
            {"NaN", nan, false, std::nullopt, {E::UE_00016}, kPast},
            {"infinite", inf, false, std::nullopt, {E::UE_00016}, kPast},
            {"beyond the range", 1e300, false, std::nullopt, {E::UE_00016}, kPast},
            {"ms beyond the range", std::numeric_limits<std::int64_t>::max(), false, std::nullopt, {E::UE_00016},
             kPast},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            // A refused join never reaches the task manager and would otherwise leave the values
            // of the previous case standing.
            tm->lastTimeout = nullptr;
            tm->lastMS.reset();
            const int n = tm->nJoin;
            vlogapi::ReportCapture cap;
            EXPECT_EQ(c->_JoinUTaskLimit(k.lim), k.bRes);
            EXPECT_EQ(Codes(cap), k.codes);
            if (!k.codes.empty()) {
                const auto recs = cap.Records();
                ASSERT_FALSE(recs.empty());
                const std::string msg = recs.back().msg.value_or("");
                EXPECT_NE(msg.find(k.why), std::string::npos) << msg;
                // The driver has reported by now, so the label carries its name instead of the
                // alias.
                EXPECT_NE(msg.find(lbl), std::string::npos) << msg;
            }
            EXPECT_EQ(tm->nJoin, n + (k.bRes ? 1 : 0));
            EXPECT_EQ(tm->lastMS, k.ms);
            // Holds for two kinds of case: the join without a limit, which reaches the task
            // manager with a null timeout, and the refused ones, which do not reach it.
            if (!k.ms) {
                EXPECT_EQ(tm->lastTimeout, nullptr);
            }
        }
        // The caller's timeout stays the caller's; one made here is cleaned up.
        EXPECT_TRUE(given->isValid());
        EXPECT_TRUE(c->_JoinUTaskLimit(std::int64_t{5}));
        // The double still holds the timeout made for the 5 ms limit, which shows that the
        // connection cleaned it up after the join.
        EXPECT_FALSE(tm->lastTimeout->isValid());
        dg->bMonShutdown = true;
        vlogapi::ReportCapture cap;
        // With the delegate's _PxyIsLcMonShutdownEnabled answering true, a negative limit still
        // gives false and exactly one report.
        EXPECT_FALSE(c->_JoinUTaskLimit(-1.0));
        EXPECT_TRUE(HasText(cap, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_023, lbl)));
        EXPECT_EQ(cap.Count(), 1u);
        given->CleanUp();
    });
}

TEST_F(ConnFx, JoinWaitsForTheDriversThread) {
    testsupport::RunWithTimeLimit(20s, [&] {
        // The task manager answers at once, as for a driver it no longer tables.
        std::atomic<bool> bDone{false};
        // Ends about 100 ms after its start, while the double's _JoinUTask returns true at once.
        // Only a join that also waits for this thread can find bDone set.
        auto th = PyThread::Create(
            [&] {
                std::this_thread::sleep_for(100ms);
                bDone = true;
            },
            "drv");
        th->Start();
        drv->SetThread(th);
        Drive({S::eRunning});
        EXPECT_TRUE(c->_StopUTask());
        EXPECT_TRUE(c->_JoinUTask());
        EXPECT_TRUE(bDone.load());
        EXPECT_FALSE(th->isAlive());
    });
}

// --- errors set by the task ------------------------------------------------------

TEST_F(ConnFx, ClearAndSetErrors) {
    Drive({S::eRunning});
    // The error record that the task manager double hands out from here on; it starts without an
    // error.
    auto rec = std::make_shared<CoreTaskError>(Mutex::Create(), drv->taskIdentity());
    tm->err = rec;
    {
        SCOPED_TRACE("no current error");
        vlogapi::ReportCapture cap;
        EXPECT_TRUE(c->_ClearCurrentError());
        EXPECT_EQ(cap.Count(), 0u);
    }
    {
        SCOPED_TRACE("another thread");
        // Makes _IsCurTask answer false, as for a caller that is not the task's own thread.
        tm->bCur = false;
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(c->_ClearCurrentError());
        EXPECT_TRUE(HasText(cap, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_029, kUID)));
        c->_SetTaskError(true, "x");
        EXPECT_TRUE(HasText(cap, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_033, kUID)));
        c->_SetTaskError(false, "x", 7);
        EXPECT_TRUE(HasText(cap, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_032, kUID)));
        // One report for each of the three calls, and each call has its own text.
        EXPECT_EQ(cap.Count(), 3u);
        // Put back, so that the following blocks fail for their own reasons and not because of the
        // thread.
        tm->bCur = true;
    }
    {
        SCOPED_TRACE("a fatal error stays");
        auto f = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = kUID, .shortMsg_ = "f"}});
        // The fatal impact is what keeps the entry in place: the clear below is refused with
        // VFE_00023.
        f->_SetErrorImpact(EErrorImpact::eByFatalError);
        (void)rec->_OnErrorNotification(f);
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(c->_ClearCurrentError());
        EXPECT_TRUE(cap.Has(E::VFE_00023));
        f->_ForceCleanUp();
    }
    {
        SCOPED_TRACE("no record");
        tm->err = nullptr;
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(c->_ClearCurrentError());
        // A missing record is reported with the same text as a call from another thread.
        EXPECT_TRUE(HasText(cap, FmtTxt(EFwTxtID::eLogMsg_AppTaskConn_TID_029, kUID)));
    }
    {
        SCOPED_TRACE("disconnected");
        // Comes last because the connection is not reconnected. From here on the calls fail or do
        // nothing without a report.
        c->_DisconnectUTask();
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(c->_ClearCurrentError());
        c->_SetTaskError(true, "x");
        EXPECT_EQ(cap.Count(), 0u);
    }
    rec->CleanUp();
}

}  // namespace
}  // namespace trte
