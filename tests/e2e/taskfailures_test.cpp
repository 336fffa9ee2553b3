#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/fdcapture.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/ilcfailure.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/fwroot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcmain.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"

// The ways a task fails, as the application sees them: the main task joins a
// worker that fails, as the README's first program does. The join answers
// false once the worker has failed, the worker's queries say that it failed
// and with which error, and the life cycle ends failed with the worker's
// failure as its record; a fatal log's record carries its caller's call
// stack. Each run ends within a limit below the shut-down's cease bounds,
// which a join that held the shut-down up would wait out.

namespace trte {
namespace {

namespace api = tavrinrte::api;
using std::chrono::milliseconds;

// The whole run, a guard against a hang: far below the shut-down's cease
// bounds (11 s each) in a plain build, where a run takes well under a second.
// A sanitizer's build runs many times slower, a fatal log's call stack most
// of all. The join of the framework is checked against one bound in every
// build, and the record for the worker's failure alone.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr milliseconds kRunLimit{30000};
#else
constexpr milliseconds kRunLimit{5000};
#endif

// The stop and join of the framework after a failure: well under one cease
// bound, in every build.
constexpr milliseconds kJoinBound{5000};

enum class How { eThrow, eFatalLog, eFatalLogRethrown, eAbortCmd };
// Where the worker fails: one of its phases, or the processing of a message.
enum class Where { eSetUp, eRun, eTearDown, eMessage };

constexpr const char* kThrown = "worker: boom";
constexpr const char* kLogged = "worker: the disk is gone";
constexpr const char* kAborted = "returned the abort command";

struct FailingWorker : api::Task {
    FailingWorker(How how_, Where where_ = Where::eRun) : how(how_), where(where_) {}
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override {
        return where == Where::eSetUp ? Fail() : api::ExecCmd(true);
    }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        return where == Where::eRun ? Fail() : api::ExecCmd(false);
    }
    api::ExecCmd TearDownXTask() override { return where == Where::eTearDown ? Fail() : api::ExecCmd(false); }
    api::ExecCmd ProcessExternalMessage(const api::Message&) override {
        return where == Where::eMessage ? Fail() : api::ExecCmd(true);
    }
    api::ExecCmd Fail() const {
        switch (how) {
            case How::eThrow:
                throw std::runtime_error(kThrown);
            case How::eFatalLog:
                api::LogFatal(kLogged);
                break;
            case How::eFatalLogRethrown:
                try {
                    api::LogFatal(kLogged);
                } catch (const api::ITaskException&) {
                    throw;
                }
                break;
            case How::eAbortCmd:
                return api::EExecutionCmdID::ABORT;
        }
        return false;
    }
    const How how;
    const Where where;
};

// What the main task saw of its worker right after the join.
struct Seen {
    bool bStarted = false;
    bool bJoined = true;
    bool bFailed = false, bDone = true, bErrorFree = true, bFatalErrorFree = true;
    std::shared_ptr<api::ITaskError> error;
    std::shared_ptr<FailingWorker> worker;
};

// Starts the worker (and sends it a message when it fails at one) and joins
// it, with or without a limit.
struct JoiningMain : api::Task {
    JoiningMain(api::TaskConfig cfg_, How how_, Where where_, std::optional<milliseconds> limit_, Seen& seen_)
        : cfg(std::move(cfg_)), how(how_), where(where_), limit(limit_), seen(seen_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        auto w = api::MakeTask<FailingWorker>(cfg, how, where);
        seen.bStarted = w->Start();
        if (!seen.bStarted) return false;
        if (where == Where::eMessage) (void)SendMessage(std::shared_ptr<api::Task>(w), 1);
        seen.bJoined = w->Join(limit);
        seen.bFailed = w->isFailed();
        seen.bDone = w->isDone();
        seen.bErrorFree = w->isErrorFree();
        seen.bFatalErrorFree = w->isFatalErrorFree();
        seen.error = w->currentError();
        seen.worker = std::move(w);
        return false;
    }
    const api::TaskConfig cfg;
    const How how;
    const Where where;
    const std::optional<milliseconds> limit;
    Seen& seen;
};

struct Case {
    std::string name;
    How how;
    Where where;
    bool bSetUp, bTearDown;
    std::optional<milliseconds> limit;
};

// Every way of failing: in the run phase with and without set-up and
// tear-down phases, in the set-up and the tear-down phase, and in a message
// callback; joined with and without a limit. Each case in a process of its
// own, as the record is printed once per process.
std::vector<Case> Cases() {
    std::vector<Case> res;
    const auto add = [&res](How how_, const std::string& kind_, Where where_, bool bSetUp_, bool bTearDown_,
                            const std::string& at_) {
        for (const bool bLimit : {false, true}) {
            res.push_back({kind_ + at_ + (bLimit ? "_JoinLimit" : "_JoinNoLimit"), how_, where_, bSetUp_, bTearDown_,
                           bLimit ? std::optional(milliseconds(60000)) : std::nullopt});
        }
    };
    for (const auto& [how, kind] :
         {std::pair{How::eThrow, "Exception"}, std::pair{How::eFatalLog, "FatalLog"},
          std::pair{How::eFatalLogRethrown, "FatalLogRethrown"}, std::pair{How::eAbortCmd, "AbortCmd"}}) {
        for (const bool bSetUp : {false, true}) {
            for (const bool bTearDown : {false, true}) {
                add(how, kind, Where::eRun, bSetUp, bTearDown,
                    std::string(bSetUp ? "_SetUp" : "") + (bTearDown ? "_TearDown" : ""));
            }
        }
        add(how, kind, Where::eSetUp, true, false, "_InSetUp");
        add(how, kind, Where::eTearDown, false, true, "_InTearDown");
        add(how, kind, Where::eMessage, false, false, "_InMessage");
    }
    return res;
}

class E2eTaskFailures : public ::testing::TestWithParam<Case> {};

TEST_P(E2eTaskFailures, JoinQueriesAndRecordTellTheFailure) {
    const Case& c = GetParam();
    const bool bFatal = c.how == How::eFatalLog || c.how == How::eFatalLogRethrown;
    const std::string text = c.how == How::eThrow ? kThrown : c.how == How::eAbortCmd ? kAborted : kLogged;
    // Counted on the limit's thread, as the after-case check below is.
    int threads = 0;
    // The run, from the start to the framework's join and the checks.
    testsupport::RunWithTimeLimit(kRunLimit, [&] {
        threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        Seen seen;
        std::string printed;
        std::chrono::steady_clock::duration fwJoin{};
        {
            testsupport::FdCapture out;
            auto cfg = api::TaskConfig{}.SetSetupPhase(c.bSetUp).SetTeardownPhase(c.bTearDown);
            if (c.where == Where::eMessage) cfg.SetExternalQueue(true).SetExternalQueueBlocking(true);
            auto m = api::MakeMainTask<JoiningMain>(std::nullopt, cfg, c.how, c.where, c.limit, seen);
            ASSERT_TRUE(m->Start());
            (void)m->Join();
            m.reset();
            const auto t0 = std::chrono::steady_clock::now();
            (void)api::StopFramework();
            EXPECT_FALSE(api::JoinFramework());
            fwJoin = std::chrono::steady_clock::now() - t0;
            printed = out.Text();
        }
        // No cease stage waited out its bound.
        EXPECT_LT(fwJoin, kJoinBound) << printed;
        ASSERT_TRUE(seen.bStarted);
        ASSERT_NE(seen.worker, nullptr);
        EXPECT_FALSE(seen.bJoined);
        EXPECT_TRUE(seen.bFailed);
        EXPECT_FALSE(seen.bDone);
        // The abort command is no error of the worker's: the run time makes the record's.
        const bool bOwnError = c.how != How::eAbortCmd;
        if (bOwnError) {
            EXPECT_FALSE(seen.bErrorFree);
            EXPECT_FALSE(seen.bFatalErrorFree);
            ASSERT_NE(seen.error, nullptr);
            EXPECT_TRUE(seen.error->isFatalError());
            EXPECT_NE(seen.error->message().value_or("").find(text), std::string::npos) << seen.error->ToString();
        }
        // Once the life cycle has ended: failed, no longer aborting, the error kept.
        const auto& w = *seen.worker;
        EXPECT_TRUE(w.isFailed());
        EXPECT_FALSE(w.isAborting());
        EXPECT_FALSE(w.isDone());
        if (bOwnError) {
            EXPECT_FALSE(w.isErrorFree());
            EXPECT_FALSE(w.isFatalErrorFree());
        }
        const auto f = api::GetLcFailure();
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->errorMessage().value_or("").find(text), std::string::npos) << f->ToString();
        const auto record = f->ToString();
        ASSERT_TRUE(w.taskName());
        EXPECT_NE(record.find(*w.taskName()), std::string::npos) << record;
        // The worker's failure alone: no other task failed, none held a cease
        // stage up, and no bound of the shut-down ran out (one that does says so).
        EXPECT_EQ(record.find("Further failures"), std::string::npos) << record;
        for (const char* late : {"ran out", "timed out", "expired", "did not reach", "alive alarm",
                                 "not reached in time", "still runs"}) {
            EXPECT_EQ(printed.find(late), std::string::npos) << late << "\n" << printed;
        }
        // The record printed at the end: a fatal log's names where it was
        // called; a caught exception has no such frames left.
        const auto at = printed.find("Life-cycle result");
        ASSERT_NE(at, std::string::npos) << printed;
        const auto result = printed.substr(at);
        EXPECT_NE(result.find(text), std::string::npos) << result;
        // As the README shows it: the result, the life-cycle status, then what
        // failed, with the header of the line it was logged as.
        const auto status = result.find("LcStatus: ");
        EXPECT_NE(status, std::string::npos) << result;
        EXPECT_LT(status, result.find("LcFailure[")) << result;
        EXPECT_TRUE(e2e::LineWith(result,
                                  {"LcFailure[", " code:", *w.taskName() + ":", "][" + *w.taskName() + "] ", text}))
            << result;
        // Not a line of its own where it was raised or logged: first named by
        // the shut-down report at the end, then held by the record.
        const auto report = printed.find("Framework shut-down after a failure: ");
        ASSERT_NE(report, std::string::npos) << printed;
        EXPECT_GT(printed.find(text), report) << printed;
        if (bFatal) {
            EXPECT_NE(result.find("Call stack"), std::string::npos) << result;
            EXPECT_NE(result.find("taskfailures_test.cpp"), std::string::npos) << result;
        } else if (c.how == How::eThrow) {
            EXPECT_EQ(result.find("Call stack"), std::string::npos) << result;
        }
        seen.worker.reset();
    });
    // The after-case check waits for ended threads to leave the kernel's list
    // on its own limit.
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] { e2e::ExpectNothingLeft(threads); });
}

// A task's fatal log is written to the log file at the end of the run, in the
// shut-down report and inside the failure record, not as a line of its own
// where it was logged.
TEST(E2eTaskFailuresFile, FatalLogIsWrittenInTheRecordOnly) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("trte_e2e_fatalfile_" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path);
    int threads = 0;
    testsupport::RunWithTimeLimit(kRunLimit, [&] {
        threads = e2e::ThreadCount();
        ASSERT_NE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink,
                                           api::ERtePolicyID::eDisableLogRDConsoleSink},
                                          {.fileSinkPath = path.string()}),
                  nullptr);
        ASSERT_TRUE(api::StartFramework());
        Seen seen;
        {
            auto m = api::MakeMainTask<JoiningMain>(std::nullopt, api::TaskConfig{}, How::eFatalLogRethrown,
                                                    Where::eRun, std::nullopt, seen);
            ASSERT_TRUE(m->Start());
            (void)m->Join();
        }
        (void)api::StopFramework();
        EXPECT_FALSE(api::JoinFramework());
        EXPECT_FALSE(seen.bJoined);
        seen.worker.reset();
    });
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] { e2e::ExpectNothingLeft(threads); });
    const std::string file = e2e::ReadAll(path);
    const auto report = file.find("Framework shut-down after a failure: ");
    const auto at = file.find("Life-cycle result");
    ASSERT_NE(report, std::string::npos) << file;
    ASSERT_NE(at, std::string::npos) << file;
    EXPECT_GT(file.find(kLogged), report) << file;
    EXPECT_NE(file.find(kLogged, at), std::string::npos) << file;
    EXPECT_NE(file.find("Call stack", at), std::string::npos) << file;
    if (!HasFailure()) std::filesystem::remove(path);
}

// Runs cycles until the framework stops it: it never ends by itself.
struct Cycling : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        ++runs;
        return true;
    }
    std::atomic<int> runs{0};
};

struct Throwing : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { throw std::runtime_error(kThrown); }
};

// The first failure stops the life cycle: every other task is stopped with
// it, whatever work it had left, and once ended reads as one that ended by
// itself: joined, done, not canceled, not failed, without error.
TEST(E2eTaskFailuresOthers, FirstFailureStopsEveryOtherTask) {
    int threads = 0;
    testsupport::RunWithTimeLimit(kRunLimit, [&] {
        threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        std::vector<std::shared_ptr<Cycling>> others;
        for (int i = 0; i < 3; ++i) {
            others.push_back(api::MakeTask<Cycling>(api::TaskConfig{}.SetRunPhaseFrequencyMS(5)));
            ASSERT_TRUE(others.back()->Start());
        }
        for (const auto& t : others) EXPECT_TRUE(testsupport::Eventually([&] { return t->runs.load() > 0; }));
        auto failing = api::MakeTask<Throwing>();
        ASSERT_TRUE(failing->Start());
        EXPECT_FALSE(failing->Join());
        EXPECT_FALSE(api::IsLcFailureFree());
        (void)api::StopFramework();
        EXPECT_FALSE(api::JoinFramework());
        const auto f = api::GetLcFailure();
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->errorMessage().value_or("").find(kThrown), std::string::npos) << f->ToString();
        EXPECT_TRUE(failing->isFailed());
        for (const auto& t : others) {
            SCOPED_TRACE(t->ToString());
            EXPECT_TRUE(t->Join());
            EXPECT_TRUE(t->isDone());
            EXPECT_FALSE(t->isCanceled());
            EXPECT_FALSE(t->isFailed());
            EXPECT_TRUE(t->isErrorFree());
            EXPECT_EQ(t->currentError(), nullptr);
        }
    });
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] { e2e::ExpectNothingLeft(threads); });
}

INSTANTIATE_TEST_SUITE_P(Ways, E2eTaskFailures, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i_) { return i_.param.name; });

// A hold point a hook takes once, until the test releases it.
void HoldOnce(std::atomic<testsupport::HoldPoint*>& at_) {
    if (auto* h = at_.exchange(nullptr)) (void)h->Hold(std::chrono::seconds(20));
}

// After a held case: the failed worker's join answers false, the framework
// joins within the bound, and the record holds the worker's failure (its
// text_) alone.
void JoinAndExpectTheFailureAlone(api::Task& w_, const char* text_) {
    EXPECT_FALSE(w_.Join());
    const auto t0 = std::chrono::steady_clock::now();
    (void)api::StopFramework();
    EXPECT_FALSE(api::JoinFramework());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kJoinBound);
    const auto f = api::GetLcFailure();
    ASSERT_NE(f, nullptr);
    const auto record = f->ToString();
    ASSERT_TRUE(w_.taskName());
    EXPECT_NE(record.find(*w_.taskName()), std::string::npos) << record;
    EXPECT_NE(f->errorMessage().value_or("").find(text_), std::string::npos) << record;
    EXPECT_EQ(record.find("Further failures"), std::string::npos) << record;
}

// Makes a fatal log, with or without an error code, and keeps the code the
// exception it throws answers before it lets that exception fail the task.
struct FatalLogCatcher : api::Task {
    explicit FatalLogCatcher(std::optional<std::int64_t> code_) : code(code_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        try {
            if (code)
                api::LogFatalEC(kLogged, code);
            else
                api::LogFatal(kLogged);
        } catch (const api::ITaskException& x_) {
            bCaught = true;
            thrown = x_.errorCode();
            throw;
        }
        return false;
    }
    const std::optional<std::int64_t> code;
    bool bCaught = false;                    // written on the task's thread, read after its join
    std::optional<std::int64_t> thrown = 0;  // likewise
};

class E2eFatalLogCode : public ::testing::TestWithParam<std::optional<std::int64_t>> {};

// The exception a fatal log throws, the task's current error and the record
// read the same code: none for a log without one.
TEST_P(E2eFatalLogCode, ExceptionErrorAndRecordReadTheLogsCode) {
    const auto code = GetParam();
    int threads = 0;
    testsupport::RunWithTimeLimit(kRunLimit, [&] {
        threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        auto w = api::MakeTask<FatalLogCatcher>(api::TaskConfig{}, code);
        ASSERT_TRUE(w->Start());
        JoinAndExpectTheFailureAlone(*w, kLogged);
        EXPECT_TRUE(w->bCaught);
        EXPECT_EQ(w->thrown, code);
        const auto e = w->currentError();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->errorCode(), code);
        const auto f = api::GetLcFailure();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->errorCode(), code);
        w.reset();
    });
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] { e2e::ExpectNothingLeft(threads); });
}

INSTANTIATE_TEST_SUITE_P(Codes, E2eFatalLogCode, ::testing::Values(std::nullopt, std::optional<std::int64_t>(4711)),
                         [](const auto& i_) {
                             return i_.param ? std::string("WithCode") : std::string("WithoutCode");
                         });

// The framework root's run cycle, held once at its start (after the cycle's
// mode check) by the test, until the test releases it.
std::atomic<testsupport::HoldPoint*> rootHold{nullptr};
void HoldRootOnce() { HoldOnce(rootHold); }

// A worker's failure begins the coordinated shut-down while the root's run
// cycle is held: released, the root ends its run phase on the shut-down
// before it has seen its cease mode. It still drives the cease gates, so the
// framework joins soon and the record holds the worker's failure alone.
TEST(E2eRootCease, RunPhaseEndedOnTheShutDownAfterAFailureStillOpensTheGates) {
    int threads = 0;
    testsupport::RunWithTimeLimit(kRunLimit, [&] {
        threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        testsupport::HoldPoint hold;
        rootHold.store(&hold);
        SvcMain::_SetRunCycleHookForTests(&HoldRootOnce);
        const bool bHeld = hold.WaitHeld();
        std::shared_ptr<FailingWorker> w;
        bool bCsds = false;
        if (bHeld) {
            w = api::MakeTask<FailingWorker>(api::TaskConfig{}, How::eThrow);
            EXPECT_TRUE(w->Start());
            bCsds = testsupport::Eventually([] {
                const auto mon = LcMonitorImpl::_GetInstance();
                return mon && mon->_isCsdsEnabled();
            });
        }
        hold.Release();
        SvcMain::_SetRunCycleHookForTests(nullptr);
        ASSERT_TRUE(bHeld);
        EXPECT_TRUE(bCsds);
        JoinAndExpectTheFailureAlone(*w, kThrown);
        w.reset();
    });
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] { e2e::ExpectNothingLeft(threads); });
}

// Hold points of the case below, each taken once: the task shut-down drive a
// failure begins, held at its start; the root, held when its error processing
// hands it observed foreign fatal errors; a worker, held between its fatal log
// and the rethrow that fails it.
std::atomic<testsupport::HoldPoint*> driveHold{nullptr}, observeHold{nullptr};
void HoldDriveOnce() { HoldOnce(driveHold); }
void HoldObserverOnce() { HoldOnce(observeHold); }

struct HeldFatalLogWorker : api::Task {
    explicit HeldFatalLogWorker(testsupport::HoldPoint& hold_) : hold(hold_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        try {
            api::LogFatal(kLogged);
        } catch (const api::ITaskException&) {
            (void)hold.Hold(std::chrono::seconds(20));
            throw;
        }
        return false;
    }
    testsupport::HoldPoint& hold;
};

// The root observes a worker's fatal log before the failure is recorded, and
// is held there until it is; the failure's shut-down is held before it stops
// the tasks and enables the coordinated shut-down. The root, released, ends
// its run phase on the failure meanwhile. Once the shut-down is released and
// enabled, the root still drives the cease gates, so the framework joins soon
// and the record holds the worker's failure alone.
TEST(E2eRootCease, RunPhaseEndedOnTheFailureBeforeItsShutDownStillOpensTheGates) {
    int threads = 0;
    testsupport::RunWithTimeLimit(kRunLimit, [&] {
        threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        testsupport::HoldPoint worker, observer, drive;
        observeHold.store(&observer);
        driveHold.store(&drive);
        SvcMain::_SetForeignErrorsHookForTests(&HoldObserverOnce);
        LcManager::_SetShutdownDriveHookForTests(&HoldDriveOnce);
        auto w = api::MakeTask<HeldFatalLogWorker>(api::TaskConfig{}, worker);
        EXPECT_TRUE(w->Start());
        // The fatal log is made, not yet the failure: the root is handed it.
        const bool bWorkerHeld = worker.WaitHeld();
        const bool bObserverHeld = bWorkerHeld && observer.WaitHeld();
        worker.Release();
        // The failure recorded, its shut-down held: the root ends its run phase on it.
        const bool bDriveHeld = bObserverHeld && drive.WaitHeld();
        observer.Release();
        const bool bRootEnded = bDriveHeld && testsupport::Eventually([] {
            const auto root = FwRoot::_GetInstance();
            return root && !root->isRunning();
        });
        const auto mon = LcMonitorImpl::_GetInstance();
        const bool bCsdsWhileHeld = mon && mon->_isCsdsEnabled();
        drive.Release();
        SvcMain::_SetForeignErrorsHookForTests(nullptr);
        LcManager::_SetShutdownDriveHookForTests(nullptr);
        ASSERT_TRUE(bWorkerHeld);
        ASSERT_TRUE(bObserverHeld);
        ASSERT_TRUE(bDriveHeld);
        EXPECT_TRUE(bRootEnded);
        EXPECT_FALSE(bCsdsWhileHeld);
        JoinAndExpectTheFailureAlone(*w, kLogged);
        w.reset();
    });
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] { e2e::ExpectNothingLeft(threads); });
}

// The end-of-run case below: the root, held at its end of run (in its cease
// mode) until the held worker has made its own end-of-run report; the worker
// marks its thread.
std::atomic<testsupport::HoldPoint*> rootEndHold{nullptr}, rootEndRelease{nullptr};
thread_local bool tHeldWorker = false;
void AtEndOfRun(bool bFwRoot_) {
    if (bFwRoot_) {
        HoldOnce(rootEndHold);
    } else if (tHeldWorker) {
        if (auto* h = rootEndRelease.exchange(nullptr)) h->Release();
    }
}

constexpr const char* kLate = "worker: a later failure";

// Stops at its first run; its tear-down ends once released: by a throw, or as done.
struct HeldWorker : api::Task {
    HeldWorker(testsupport::HoldPoint& hold_, bool bThrow_) : hold(hold_), bThrow(bThrow_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
    api::ExecCmd TearDownXTask() override {
        tHeldWorker = true;
        (void)hold.Hold(std::chrono::seconds(20));
        if (bThrow) throw std::runtime_error(kLate);
        return false;
    }
    testsupport::HoldPoint& hold;
    const bool bThrow;
};

// Another task fails while a worker that has stopped is held in its
// tear-down; the root, in its cease mode, is held at its end of run. The
// worker, released then, ends: as done, it adds nothing to the record; by a
// throw, it adds its own failure, with its text. Neither adds a failure
// without a fatal error, which the worker made at its end when its fatal
// error, met by the root's cease mode, had been settled without reaching the
// worker or the record.
TEST(E2eRootCease, TaskEndingWhileTheRootCeasesAddsOnlyItsOwnFailure) {
    for (const bool bThrow : {false, true}) {
        SCOPED_TRACE(bThrow);
        int threads = 0;
        testsupport::RunWithTimeLimit(kRunLimit, [&] {
            threads = e2e::ThreadCount();
            ASSERT_TRUE(api::StartFramework());
            testsupport::HoldPoint worker, root;
            rootEndHold.store(&root);
            rootEndRelease.store(&root);
            AbsRunnable::_SetEndOfRunHookForTests(&AtEndOfRun);
            auto held = api::MakeTask<HeldWorker>(api::TaskConfig{}.SetTeardownPhase(true), worker, bThrow);
            EXPECT_TRUE(held->Start());
            const bool bWorkerHeld = worker.WaitHeld();
            auto failing = api::MakeTask<Throwing>();
            EXPECT_TRUE(failing->Start());
            const bool bRootHeld = bWorkerHeld && root.WaitHeld();
            worker.Release();
            (void)api::StopFramework();
            const bool bJoined = api::JoinFramework();
            AbsRunnable::_SetEndOfRunHookForTests(nullptr);
            root.Release();
            ASSERT_TRUE(bWorkerHeld);
            EXPECT_TRUE(bRootHeld);
            EXPECT_FALSE(bJoined);
            EXPECT_EQ(held->isFailed(), bThrow);
            const auto f = api::GetLcFailure();
            ASSERT_NE(f, nullptr);
            const auto record = f->ToString();
            EXPECT_NE(f->errorMessage().value_or("").find(kThrown), std::string::npos) << record;
            EXPECT_EQ(record.find("without a fatal error"), std::string::npos) << record;
            EXPECT_EQ(record.find(kLate) != std::string::npos, bThrow) << record;
            held.reset();
            failing.reset();
        });
        testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] { e2e::ExpectNothingLeft(threads); });
    }
}

// The hook of the stop sweeps in the cases below: once the failure's stop
// reaches the task with the ID sweptTaskID, it releases sweepRelease and
// waits until the test's next hold point, sweepAwait, is taken, then releases
// that too. Once only.
std::atomic<std::int64_t> sweptTaskID{-1};
std::atomic<testsupport::HoldPoint*> sweepRelease{nullptr}, sweepAwait{nullptr};
void GoOnAtSweep(std::int64_t taskID_) {
    std::int64_t id = taskID_;
    if (!sweptTaskID.compare_exchange_strong(id, -1)) return;
    auto* release = sweepRelease.exchange(nullptr);
    auto* await = sweepAwait.exchange(nullptr);
    if (!release || !await) return;
    release->Release();
    (void)await->WaitHeld();
    await->Release();
}
// Arms the hook for the task task_ (false without its ID).
bool ArmSweep(const api::Task& task_, testsupport::HoldPoint& release_, testsupport::HoldPoint& await_) {
    const auto uid = task_.taskUID();
    if (!uid) return false;
    sweptTaskID.store(*uid);
    sweepRelease.store(&release_);
    sweepAwait.store(&await_);
    TaskMngrImpl::_SetSweepStopHookForTests(&GoOnAtSweep);
    return true;
}

// A task's thread, held once before it enters its running state; the same
// task in its set-up, held until the failure's stop has seen it there. The
// stop, once it has classified that task's stop (the task still pending run),
// lets the task run on into its set-up first.
std::atomic<testsupport::HoldPoint*> entryHold{nullptr}, setUpHold{nullptr};
void HoldEntryOnce() { HoldOnce(entryHold); }

// A cyclic task held in its set-up by the case below.
struct HeldInSetUp : api::Task {
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override {
        if (auto* h = setUpHold.load()) (void)h->Hold(std::chrono::seconds(20));
        return true;
    }
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return true; }
};

// Starts its task once the test lets it, keeps the answer and, when given a
// second hold point, is held there after the answer.
struct Starter : api::Task {
    Starter(testsupport::HoldPoint& gate_, std::shared_ptr<api::Task> task_, testsupport::HoldPoint* answered_ = nullptr)
        : gate(gate_), task(std::move(task_)), answered(answered_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        (void)gate.Hold(std::chrono::seconds(20));
        bStarted = task->Start();
        if (answered) (void)answered->Hold(std::chrono::seconds(20));
        return false;
    }
    testsupport::HoldPoint& gate;
    const std::shared_ptr<api::Task> task;
    testsupport::HoldPoint* const answered;
    std::atomic<bool> bStarted{false};
};

// A task another task starts is still pending run when a failure's stop
// classifies its stop, and enters its running state (its start answered true)
// before the stop acts on it: the stop still reaches it, so it ends and the
// framework joins soon with the failure alone in the record.
TEST(E2eStartDuringStop, TaskThatRunsOnAfterItsStopWasClassifiedIsStopped) {
    int threads = 0;
    testsupport::RunWithTimeLimit(kRunLimit, [&] {
        threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        testsupport::HoldPoint gate, entry, setUp;
        auto held = api::MakeTask<HeldInSetUp>(api::TaskConfig{}.SetSetupPhase(true).SetRunPhaseFrequencyMS(5));
        auto starter = api::MakeTask<Starter>(api::TaskConfig{}, gate, held);
        ASSERT_TRUE(starter->Start());
        const bool bGate = gate.WaitHeld();
        entryHold.store(&entry);
        CoreTask::_SetRunEntryHookForTests(&HoldEntryOnce);
        gate.Release();
        const bool bEntryHeld = bGate && entry.WaitHeld();
        CoreTask::_SetRunEntryHookForTests(nullptr);
        std::shared_ptr<FailingWorker> w;
        setUpHold.store(&setUp);
        if (bEntryHeld && ArmSweep(*held, entry, setUp)) {
            w = api::MakeTask<FailingWorker>(api::TaskConfig{}, How::eThrow);
            EXPECT_TRUE(w->Start());
        }
        const bool bSwept = w && setUp.WaitHeld();
        // Whatever happened above, nothing stays held.
        entry.Release();
        setUp.Release();
        ASSERT_TRUE(bEntryHeld);
        ASSERT_TRUE(bSwept);
        EXPECT_TRUE(starter->Join());
        EXPECT_TRUE(starter->bStarted.load());
        JoinAndExpectTheFailureAlone(*w, kThrown);
        TaskMngrImpl::_SetSweepStopHookForTests(nullptr);
        setUpHold.store(nullptr);
        EXPECT_TRUE(held->isTerminated());
        EXPECT_FALSE(held->isFailed());
        w.reset();
    });
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] { e2e::ExpectNothingLeft(threads); });
}

// A start, held once after its first look at the life cycle, before its task
// is pending run; the failure's stop, which has found that task not started,
// lets the start go on and waits for its answer before it cleans the task up.
std::atomic<testsupport::HoldPoint*> startHold{nullptr};
void HoldStartOnce() { HoldOnce(startHold); }

// Once the thrower and the starter wait at fail_ and gate_, lets the starter
// go and holds its start at start_, after the task was tabled; answers
// whether the start is held there.
bool HoldTheStart(testsupport::HoldPoint& fail_, testsupport::HoldPoint& gate_, testsupport::HoldPoint& start_) {
    const bool bReady = fail_.WaitHeld() && gate_.WaitHeld();
    startHold.store(&start_);
    CoreTask::_SetStartHookForTests(&HoldStartOnce);
    gate_.Release();
    const bool bHeld = bReady && start_.WaitHeld();
    CoreTask::_SetStartHookForTests(nullptr);
    return bHeld;
}

struct ThrowsWhenReleased : api::Task {
    explicit ThrowsWhenReleased(testsupport::HoldPoint& hold_) : hold(hold_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        (void)hold.Hold(std::chrono::seconds(20));
        throw std::runtime_error(kThrown);
    }
    testsupport::HoldPoint& hold;
};

// A start that has looked at the life cycle before a failure sets its task
// pending run only after the failure's stop has found the task not started:
// that stop does not stop it, so the start answers false, and the framework
// joins soon with the failure alone in the record.
TEST(E2eStartDuringStop, StartOfATaskTheStopFoundNotStartedAnswersFalse) {
    int threads = 0;
    testsupport::RunWithTimeLimit(kRunLimit, [&] {
        threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        testsupport::HoldPoint fail, gate, start, answered;
        auto w = api::MakeTask<ThrowsWhenReleased>(api::TaskConfig{}, fail);
        ASSERT_TRUE(w->Start());
        auto task = api::MakeTask<Cycling>(api::TaskConfig{}.SetRunPhaseFrequencyMS(5));
        auto starter = api::MakeTask<Starter>(api::TaskConfig{}, gate, task, &answered);
        ASSERT_TRUE(starter->Start());
        const bool bStartHeld = HoldTheStart(fail, gate, start);
        bool bAnswered = false;
        if (bStartHeld && ArmSweep(*task, start, answered)) {
            fail.Release();
            bAnswered = answered.WaitHeld();
        }
        // Whatever happened above, nothing stays held.
        fail.Release();
        start.Release();
        answered.Release();
        ASSERT_TRUE(bStartHeld);
        ASSERT_TRUE(bAnswered);
        EXPECT_FALSE(starter->bStarted.load());
        EXPECT_TRUE(starter->Join());
        JoinAndExpectTheFailureAlone(*w, kThrown);
        TaskMngrImpl::_SetSweepStopHookForTests(nullptr);
        w.reset();
    });
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] { e2e::ExpectNothingLeft(threads); });
}

// A start, held after its task was tabled and before it looks at the task's
// state, while the failure's stop finds that task not started and goes on to
// stop the others. Released, the start answers false and records nothing:
// the record holds the failure alone, and the task, which the application
// still holds, answers as one that never started, also once the framework
// has ended.
TEST(E2eStartDuringStop, StartHeldWhileTheStopFindsItsTaskNotStartedAnswersFalse) {
    int threads = 0;
    testsupport::RunWithTimeLimit(kRunLimit, [&] {
        threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        testsupport::HoldPoint fail, gate, start;
        auto w = api::MakeTask<ThrowsWhenReleased>(api::TaskConfig{}, fail);
        ASSERT_TRUE(w->Start());
        auto task = api::MakeTask<Cycling>(api::TaskConfig{}.SetRunPhaseFrequencyMS(5));
        auto starter = api::MakeTask<Starter>(api::TaskConfig{}, gate, task);
        ASSERT_TRUE(starter->Start());
        const bool bStartHeld = HoldTheStart(fail, gate, start);
        // The stop handles the tasks it found not started before it stops
        // the running ones, the starter among them.
        bool bPassed = false;
        if (bStartHeld) {
            fail.Release();
            bPassed = testsupport::Eventually([&] { return starter->isStopping(); });
        }
        // Whatever happened above, nothing stays held.
        fail.Release();
        start.Release();
        ASSERT_TRUE(bStartHeld);
        ASSERT_TRUE(bPassed);
        // The starter, stopped by the failure, ends once its start has answered.
        EXPECT_TRUE(starter->Join());
        EXPECT_FALSE(starter->isFailed());
        EXPECT_FALSE(starter->bStarted.load());
        JoinAndExpectTheFailureAlone(*w, kThrown);
        // Read once the framework has ended: a task that never started.
        EXPECT_FALSE(task->isStarted());
        EXPECT_FALSE(task->isRunning());
        EXPECT_FALSE(task->isFailed());
        EXPECT_FALSE(task->isDone());
        EXPECT_EQ(task->currentError(), nullptr);
        EXPECT_EQ(task->taskUID(), std::nullopt);
        EXPECT_FALSE(task->Join());
        EXPECT_FALSE(task->Start());
        w.reset();
    });
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] { e2e::ExpectNothingLeft(threads); });
}

}  // namespace
}  // namespace trte
