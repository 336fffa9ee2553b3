/*
 * Exercises the log manager singleton through its request entry `_AddLog`, its creation, clean-up
 * and summary, with a fake delegate, fake tasks and a fake start configuration around it. The
 * fixture builds a new task world and delegate for a test, and `Create()` makes the manager and
 * remembers it for `TearDown`. What a request does is read from its answer and from three separate
 * captures: lines printed by the manager, lines printed by vanilla logging, and reported error
 * codes. Captures are usually opened after the arranging requests, so that they count only the
 * request under test. Table tests call `TearDown` and `SetUp` by hand where a case needs a new
 * manager, and then also drop the cached task and manager list.
 */
#include "trte/rfw/fwssys/fwcore/logging/logmngr.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "support/lmtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/logxcp.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using EI = EErrorImpact;
using O = ELogapiOperationOption;
using testsupport::FakeStartConfig;
using testsupport::FakeTask;
using testsupport::LMPrintCapture;
using testsupport::TaskWorld;

// Lines printed by vanilla logging while alive.
struct VanillaLines {
    // The installed lambda keeps a pointer to this object, so the object has to stay in place
    // while it is installed. The mutex member already rules out copying and moving. The lambda
    // takes the lock because lines may arrive from other threads.
    VanillaLines() {
        old = vlogapi::SetLineSink([this](const std::string& l_, EColorCode, ELRType) {
            std::lock_guard lk(m);
            lines.push_back(l_);
        });
    }
    // Puts back the sink that was active before, so nested instances have to end in reverse order
    // of creation. It runs before the members are destroyed, so the lambda is unhooked while its
    // vector and mutex still exist.
    ~VanillaLines() { (void)vlogapi::SetLineSink(old); }
    // Counts lines that contain the part, not occurrences: a line holding it twice adds one.
    std::size_t Count(const std::string& part_) {
        std::lock_guard lk(m);
        std::size_t n = 0;
        for (const auto& l : lines) n += l.find(part_) != std::string::npos ? 1 : 0;
        return n;
    }
    vlogapi::LineSink old;
    std::mutex m;
    std::vector<std::string> lines;
};

// Log configuration injected for one test.
void InjectLevels(std::optional<ELogLevel> fw_, std::optional<ELogLevel> user_, bool bRM_ = true) {
    // The tests here call this before `Create()`, because a new manager takes its level from
    // `LogConfig`. An empty level is handed on as empty, not replaced by a value here.
    LogConfig::_DepInjection(EDepInjCmd::eInject, {.bRelMode_ = bRM_, .eLogLevel_ = fw_, .eUserLogLevel_ = user_});
}

// Returns the message of the first "LogKPI" record. An empty result can mean no record or a record
// without a message, so callers assert the record count first.
std::string KpiLine(const vlogapi::ReportCapture& cap_) {
    for (const auto& r : cap_.Records()) {
        if (r.func == "LogKPI") return r.msg.value_or("");
    }
    return {};
}

// Shared state of the tests: the task world, the delegate made from it, the task bound to the test
// thread and the managers to take down. `SetUp` replaces only the world and the delegate; `task_`
// and `made_` survive a manual `TearDown`/`SetUp` pair, so loops that rebuild the world clear them
// themselves.
class LogMngrTest : public ::testing::Test {
public:
    void SetUp() override {
        // Reset here and again in `TearDown`, so that a test neither starts with a target set
        // earlier nor leaves one behind.
        FwErrhandRP::_ResetDieXcpTarget();
        // The world comes first because the delegate is made from its raw pointer.
        world_ = std::make_unique<TaskWorld>();
        dg_ = testsupport::MakeDelegate(world_.get());
    }
    void TearDown() override {
        // Takes down whichever manager is the singleton now, including one that did not come from
        // `Create()`. The loop after it then covers managers that are no longer the singleton;
        // cleaning one up twice is harmless, as the start-up book test checks.
        LogMngr::_ClsDepInjection(EDepInjCmd::eFinalize);
        for (auto& lm : made_) lm->CleanUp();
        // The world goes last, since the managers' delegate was made from it and their clean-up
        // may still use it.
        world_.reset();
        FwErrhandRP::_ResetDieXcpTarget();
    }
    std::shared_ptr<LogMngr> Create() {
        // Returns the existing singleton if there is one, because `_GetInstance` then ignores its
        // arguments. A failed creation gives null, which is not recorded, so the loop in
        // `TearDown` can call `CleanUp` without a check.
        auto lm = std::dynamic_pointer_cast<LogMngr>(LogMngr::_GetInstance(dg_, std::make_shared<FakeStartConfig>()));
        if (lm) made_.push_back(lm);
        return lm;
    }
    // The test thread runs task 42.
    std::shared_ptr<FakeTask> Task() { return task_ ? task_ : (task_ = world_->Task(42, ETaskRightFlag::eCoreTask)); }

    std::unique_ptr<TaskWorld> world_;
    std::shared_ptr<testsupport::FakeDelegate> dg_;
    // Filled by the first `Task()` call and reused afterwards. After the world is rebuilt it has
    // to be reset, otherwise `Task()` returns the task of the previous world and the new world has
    // none on this thread.
    std::shared_ptr<FakeTask> task_;
    std::vector<std::shared_ptr<LogMngr>> made_;
};

// ---------------------------------------------------------------------------
// Creation and clean-up

TEST_F(LogMngrTest, CreationAndItsFailures) {
    struct Case {
        const char* name;
        bool bDelegate;
        bool bFailureState;
        bool bCfgValid;
        bool bCfgMatches;
        // An empty list also means that creation is expected to succeed; the check on `lm` below
        // is derived from it.
        std::vector<EFwErrorCode> reports;
    };
    const std::vector<Case> cases = {
        {"created", true, false, true, true, {}},
        {"no delegate", false, false, true, true, {EFwErrorCode::VFE_00438}},
        {"delegate in failure state", true, true, true, true, {EFwErrorCode::VFE_00438}},
        {"invalid start configuration", true, false, false, true, {EFwErrorCode::VFE_00438}},
        {"start configuration disagrees", true, false, true, false, {EFwErrorCode::VFE_00462}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = std::make_shared<FakeStartConfig>();
        cfg->valid = c.bCfgValid;
        // The configuration stays valid but names a user level other than the one in force, which
        // is info (see the text checked in OneSingleton). That is why this case expects VFE_00462
        // and the invalid one VFE_00438.
        if (!c.bCfgMatches) cfg->user = ELogLevel::eTrace;
        // One delegate serves all cases, so the flag is written in each round and thereby also set
        // back to false.
        dg_->anyFailure = c.bFailureState;
        vlogapi::ReportCapture cap;
        // Called directly instead of through `Create()`, because delegate and configuration vary.
        // The manager is therefore not in `made_`, and the round cleans it up itself; a manager
        // left over would be returned to the next case whatever its arguments.
        auto lm = LogMngr::_GetInstance(c.bDelegate ? dg_ : nullptr, cfg);
        EXPECT_EQ(testsupport::Codes(cap), c.reports);
        EXPECT_EQ(lm != nullptr, c.reports.empty());
        // Holds for failures too: a refused creation returns null and leaves no singleton behind.
        EXPECT_EQ(AbsLogMngr::GetInstance(), lm);
        if (auto l = std::dynamic_pointer_cast<LogMngr>(lm)) {
            EXPECT_TRUE(l->isValid());
            EXPECT_TRUE(l->_PcIsLcDelegateSet());
            EXPECT_EQ(l->_logLevel(), LogConfig().logLevel());
            l->CleanUp();
            // From here on the object is still held but released. Its getters have to answer with
            // false, an empty level or an empty text instead of reaching for data that is gone.
            EXPECT_FALSE(AbsLogMngr::GetInstance());
            EXPECT_FALSE(l->isValid());
            EXPECT_FALSE(l->_isReleaseModeEnabled());
            EXPECT_FALSE(l->_logLevel());
            EXPECT_EQ(l->ToString(), "");
            EXPECT_FALSE(l->_PcIsLcDelegateSet());
        }
    }
}

TEST_F(LogMngrTest, OneSingleton) {
    auto lm = Create();
    ASSERT_TRUE(lm);
    vlogapi::ReportCapture cap;
    EXPECT_EQ(LogMngr::_GetInstance(nullptr, nullptr), lm);  // arguments ignored
    EXPECT_TRUE(testsupport::Codes(cap).empty());
    // `_Construct` goes past the lookup in `_GetInstance`, so a second object really is made while
    // the singleton lives. It reports VFE_00437, comes out invalid and does not take the
    // singleton's place.
    auto other = LogMngr::_Construct(dg_, std::make_shared<FakeStartConfig>());
    EXPECT_EQ(testsupport::Codes(cap), std::vector{EFwErrorCode::VFE_00437});
    EXPECT_FALSE(other->isValid());
    EXPECT_EQ(AbsLogMngr::GetInstance(), lm);
    other->CleanUp();  // not the singleton: leaves it
    EXPECT_EQ(AbsLogMngr::GetInstance(), lm);
    // Without injected levels the manager shows error for the framework and info for the user.
    // Other tests rely on this: an INF line is filtered while an XINF line is printed.
    EXPECT_EQ(lm->ToString(), "LogMngr(fwLogLevel=" + compactName(ELogLevel::eError) +
                                  ", userLogLevel=" + compactName(ELogLevel::eInfo) + ")");
    LogMngr::_ClsDepInjection(EDepInjCmd::eInject);  // any command cleans up
    EXPECT_FALSE(AbsLogMngr::GetInstance());
    EXPECT_FALSE(lm->isValid());
    LogMngr::_ClsDepInjection(EDepInjCmd::eInject);  // none left: nothing
}

// A borrow reads the singleton of its time; one opened while another is
// open and the singleton changed reads the new one, and the open one keeps
// what it read.
TEST_F(LogMngrTest, BorrowsFollowTheSingleton) {
    {
        // With no manager at all a borrow is empty, so it has to be tested before it is
        // dereferenced.
        const auto b = AbsLogMngr::Borrow();
        EXPECT_FALSE(b);
    }
    auto first = Create();
    ASSERT_TRUE(first);
    {
        const auto outer = AbsLogMngr::Borrow();
        ASSERT_TRUE(outer);
        EXPECT_EQ(&*outer, first.get());
        // Cleans up while this thread still has a borrow open. The call has to return, so it must
        // not wait for the borrow of its own thread.
        first->CleanUp();
        {
            // Must not be served from the open outer borrow: the singleton is gone, so this one is
            // empty.
            const auto inner = AbsLogMngr::Borrow();
            EXPECT_FALSE(inner);
        }
        auto second = Create();
        ASSERT_TRUE(second);
        {
            // Now two borrows are open on one thread and refer to two different managers.
            const auto inner = AbsLogMngr::Borrow();
            ASSERT_TRUE(inner);
            EXPECT_EQ(&*inner, second.get());
        }
        // Neither the clean-up nor the new singleton redirects the outer borrow; it still refers
        // to the first object.
        EXPECT_EQ(&*outer, first.get());
    }
    const auto after = AbsLogMngr::Borrow();
    ASSERT_TRUE(after);
    EXPECT_EQ(&*after, AbsLogMngr::GetInstance().get());
}

// A task manager that gives every thread one name, as set.
struct NamingTaskMngr : ITTMgr {
    // Copies the answer under the lock, so a test may call `Set` while a log request is asking for
    // the name.
    std::optional<std::pair<std::string, bool>> _GetProxyInfoReplacementData() override {
        std::lock_guard lk(m);
        return answer;
    }
    void Set(std::optional<std::pair<std::string, bool>> a_) {
        std::lock_guard lk(m);
        answer = std::move(a_);
    }
    std::mutex m;
    std::optional<std::pair<std::string, bool>> answer;
};

// A compact line names the task of the thread as the last counted change
// left it: a new name, and no task manager at all (the thread's own name).
TEST_F(LogMngrTest, CompactLinesFollowCountedTaskChanges) {
    auto tm = std::make_shared<NamingTaskMngr>();
    tm->Set(std::make_pair(std::string("FirstName"), true));
    dg_->tmgr = tm;
    auto lm = Create();
    ASSERT_TRUE(lm);
    LMPrintCapture prints;
    // Logs one line and returns its text. Clearing first makes each call independent of the
    // earlier ones, and with anything other than exactly one print it returns "(none)", so that a
    // failed search shows why.
    auto line = [&](const std::string& msg_) {
        prints.Clear();
        (void)lm->_AddLog(ELogType::XINF, {.msg_ = msg_});
        const auto p = prints.Prints();
        return p.size() == 1 ? p[0].text : std::string("(none)");
    };
    EXPECT_NE(line("one").find("FirstName"), std::string::npos);
    tm->Set(std::make_pair(std::string("SecondName"), true));
    // The new name is due only once the change is counted. The test makes no statement about a
    // line logged between `Set` and `Count`.
    taskchanges::Count();
    const std::string two = line("two");
    EXPECT_NE(two.find("SecondName"), std::string::npos) << two;
    // Taking the task manager away is a change like any other and has to be counted as well before
    // the thread's own name is expected.
    dg_->tmgr.reset();
    taskchanges::Count();
    const std::string three = line("three");
    EXPECT_EQ(three.find("SecondName"), std::string::npos) << three;
    EXPECT_NE(three.find(GetCurThreadName()), std::string::npos) << three;
}

TEST_F(LogMngrTest, CleanUpWithStartupBookPrintsKpiLineAndSummaryOnce) {
    // The book has to exist before `Create()`, because creation adds its KPI to the book. The next
    // test uses the opposite order.
    auto kpi = KpiLogBook::_CreateStartupKPI(ELcKpiID::eFwStartRequest);
    (void)kpi->AddKPI(ELcKpiID::eTextDBFirstFetch);
    auto lm = Create();
    ASSERT_TRUE(lm);
    EXPECT_TRUE(kpi->IsAddedKPI(ELcKpiID::eLogapiCreate));
    LMPrintCapture prints;
    vlogapi::ReportCapture cap;
    lm->CleanUp();
    EXPECT_TRUE(kpi->IsAddedKPI(ELcKpiID::eLogapiDestroy));
    ASSERT_EQ(cap.Count("LogKPI"), 1u);
    // The line can name a span here because the book holds both the creation and the destruction
    // KPI.
    EXPECT_NE(KpiLine(cap).find("shut down after"), std::string::npos);
    EXPECT_EQ(prints.CountText("Log summary"), 1u);
    EXPECT_FALSE(AbsLogMngr::GetInstance());
    // A second clean-up must add nothing: the KPI line count stays at 1, and so does the print
    // count, whose single entry is the summary.
    lm->CleanUp();
    EXPECT_EQ(cap.Count("LogKPI"), 1u);
    EXPECT_EQ(prints.Count(), 1u);
    // Removes the start-up book, so that later tests can start without one;
    // CleanUpWithoutStartupBookStillReleases depends on that.
    kpi->CleanUp();
}

TEST_F(LogMngrTest, CleanUpWithoutCreationKpiPrintsTheLineWithoutSpan) {
    auto lm = Create();  // no book yet: no creation KPI
    ASSERT_TRUE(lm);
    // Made after the manager, so the book lacks the creation KPI. Clean-up finds a book and
    // reports its line, but has no start for a span and uses the plain text, without reporting an
    // error code.
    auto kpi = KpiLogBook::_CreateStartupKPI(ELcKpiID::eFwStartRequest);
    vlogapi::ReportCapture cap;
    lm->CleanUp();
    ASSERT_EQ(cap.Count("LogKPI"), 1u);
    EXPECT_EQ(KpiLine(cap), "Log manager shut down.");
    EXPECT_TRUE(testsupport::Codes(cap).empty());
    kpi->CleanUp();
}

TEST_F(LogMngrTest, CleanUpWithoutStartupBookStillReleases) {
    auto lm = Create();
    LMPrintCapture prints;
    vlogapi::ReportCapture cap;
    lm->CleanUp();
    // Without a book there is neither a KPI line nor a summary, yet the singleton and the
    // manager's data are released all the same.
    EXPECT_EQ(cap.Count("LogKPI"), 0u);
    EXPECT_EQ(prints.Count(), 0u);
    EXPECT_FALSE(AbsLogMngr::GetInstance());
    EXPECT_FALSE(lm->_data());
}

// A request that fetched the manager before its clean-up finds it released:
// its line goes through vanilla logging, once, and no error is kept.
TEST_F(LogMngrTest, LateRequestsFindTheManagerReleased) {
    auto lm = Create();
    // Binds a task, so that the way through vanilla logging is due to the released manager and not
    // to missing proxy information, which would send an error there too.
    Task();
    // The shared pointer keeps the object alive past its clean-up, as it would for a request that
    // fetched the manager just before.
    auto held = AbsLogMngr::GetInstance();
    lm->CleanUp();
    LMPrintCapture prints;
    VanillaLines vl;
    const auto ans = held->_AddLog(ELogType::FTL, {.msg_ = "late"});
    // The same request on a live manager with a bound task does give an exception (see "fatal
    // error processed" in PipelinePaths).
    EXPECT_FALSE(ans.xcp);
    EXPECT_EQ(prints.Count(), 0u);
    EXPECT_EQ(vl.Count("late"), 1u);
    // One that makes a log only prints nothing (the set-only kinds: SetOnlyRequestsByKindAndState).
    (void)held->_AddLog(ELogType::FTL, {.msg_ = "log only", .logapiOpOption_ = ELogapiOperationOption::eCreateLogOnly});
    EXPECT_EQ(vl.Count("log only"), 0u);
    EXPECT_FALSE(held->_GetCurrentXTaskError());
    EXPECT_FALSE(held->_ClearCurrentXTaskError());
    EXPECT_FALSE(held->_GetCurrentXTaskErrorEntry(1));
}

// Clean-up while another thread's error is under processing waits for that
// request to end; the request finishes normally.
TEST_F(LogMngrTest, CleanUpDuringProcessingWaitsForTheRequest) {
    // The time limit makes a deadlock between clean-up and request show up as a failure instead of
    // a hang.
    testsupport::RunWithTimeLimit(30s, [&] {
        auto lm = Create();
        std::mutex m;
        std::condition_variable cv;
        bool bInCb = false, bGo = false;
        std::thread a([&] {
            auto t = world_->Task(43, ETaskRightFlag::eCoreTask);
            t->onError = [&](const std::shared_ptr<ErrLog>&) {
                // Keeps the request inside error processing until `bGo` is set. The wait releases
                // the mutex, so the main thread can take it to see `bInCb` and later to set `bGo`.
                std::unique_lock lk(m);
                bInCb = true;
                cv.notify_all();
                cv.wait(lk, [&] { return bGo; });
                return true;
            };
            // Its answer depends on how far the clean-up got meanwhile.
            (void)lm->_AddLog(ELogType::FTL, {.msg_ = "a"});
        });
        {
            std::unique_lock lk(m);
            // Ensures that the clean-up starts only once the error is under processing; otherwise
            // it could finish before the request even began.
            cv.wait(lk, [&] { return bInCb; });
        }
        // Runs on its own thread because it may block until the request ends, and the request ends
        // only after this thread sets `bGo`.
        std::thread c([&] { lm->CleanUp(); });
        {
            std::lock_guard lk(m);
            // The clean-up may or may not have begun to wait by now. The test accepts both, which
            // is why the answer of the request is not checked.
            bGo = true;
        }
        cv.notify_all();
        a.join();
        c.join();
        EXPECT_FALSE(lm->isValid());
    });
}

// ---------------------------------------------------------------------------
// Pipeline

TEST_F(LogMngrTest, PipelinePaths) {
    struct Case {
        const char* name;
        std::function<void(LogMngrTest&)> arrange;
        ELogType lt;
        AddLogArgs args;
        // Lines printed by the log manager itself, as opposed to the vanilla lines counted next.
        std::size_t prints;
        std::size_t vanilla;  // lines printed through vanilla logging
        std::vector<EFwErrorCode> reports;
        bool bXcp;
        bool bFatalLog;
    };
    // Leaves the test thread without a task, so the delegate has no proxy information for it;
    // `bind` runs task 42 on it instead.
    auto none = [](LogMngrTest&) {};
    auto bind = [](LogMngrTest& t_) { (void)t_.Task(); };
    // The cases follow a request through the points where it can end. Filtered types leave no
    // trace. Without a task, application info is still printed by the manager, while an
    // application error goes to vanilla logging. With a task, a user error gives one print and no
    // exception, whereas a fatal error gives an exception and no print. The value 33 is not an
    // accepted log type and ends in a report alone.
    const std::vector<Case> cases = {
        {"debug below the framework level", bind, ELogType::DBG, {.msg_ = "m"}, 0, 0, {}, false, false},
        {"application debug below the user level", bind, ELogType::XDBG, {.msg_ = "m"}, 0, 0, {}, false, false},
        {"free below the kpi level", bind, ELogType::FREE, {.msg_ = "m"}, 0, 0, {}, false, false},
        {"info below the framework level", none, ELogType::INF, {.msg_ = "m"}, 0, 0, {}, false, false},
        {"application info, compact output", none, ELogType::XINF, {.msg_ = "m"}, 1, 0, {}, false, false},
        {"print exception only", none, ELogType::FTL, {.msg_ = "m", .logapiOpOption_ = O::ePrintXcpOnly}, 1, 0,
         {}, false, false},
        {"error without proxy information", none, ELogType::XERR, {.msg_ = "m"}, 0, 1, {}, false, false},
        {"create-only without proxy information", none, ELogType::FTL,
         {.msg_ = "m", .logapiOpOption_ = O::eCreateLogOnly}, 0, 0, {}, false, true},
        {"not a log type", bind, static_cast<ELogType>(33), {.msg_ = "m"}, 0, 0, {EFwErrorCode::VFE_00443}, false,
         false},
        {"user error processed", bind, ELogType::ERR, {.msg_ = "m"}, 1, 0, {}, false, false},
        {"fatal error processed", bind, ELogType::FTL, {.msg_ = "m"}, 0, 0, {}, true, false},
        {"error in cease mode", [](LogMngrTest& t_) { t_.Task()->cease = true; }, ELogType::ERR, {.msg_ = "m"}, 1,
         0, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The cached task belongs to the world just torn down; without this reset a binding case
        // would get it back and leave the new world without a task.
        task_.reset();
        made_.clear();
        auto lm = Create();
        ASSERT_TRUE(lm);
        // After creation but before the captures, so whatever the preparation prints or reports is
        // not counted.
        c.arrange(*this);
        LMPrintCapture prints;
        VanillaLines vl;
        vlogapi::ReportCapture cap;
        const auto ans = lm->_AddLog(c.lt, c.args);
        EXPECT_EQ(prints.Count(), c.prints);
        EXPECT_EQ(vl.lines.size(), c.vanilla);
        EXPECT_EQ(testsupport::Codes(cap), c.reports);
        EXPECT_EQ(ans.xcp != nullptr, c.bXcp);
        EXPECT_EQ(ans.fatalLog != nullptr, c.bFatalLog);
        // Checked on every path: a request that ends early has to give back the API lock just like
        // one that runs to the end.
        EXPECT_EQ(lm->_data()->apiLockDepth(), 0);
    }
}

// A task's request in its run while the delegate answers no proxy
// information (the root has ended, other tasks still work through their last
// steps) goes to the sinks, not to vanilla logging, which drops it in release
// mode; a fatal one still needs the error route.
TEST_F(LogMngrTest, RunningTaskWithoutProxyInformationPrintsIntoTheSinks) {
    struct Case {
        ELogType lt;
        // For the fatal request only the absence of a manager print is checked; the vanilla count
        // is not looked at.
        bool bSinks;
    };
    const std::vector<Case> cases = {
        {ELogType::WNG, true},
        {ELogType::ERR, true},
        {ELogType::XERR, true},
        {ELogType::FTL, false},
    };
    InjectLevels(ELogLevel::eWarning, std::nullopt);  // warnings shown
    auto lm = Create();
    ASSERT_TRUE(lm);
    // A task no task manager tabled, marked as running on this thread.
    class MarkedTask : public AbsCoreTask {};
    const auto task = std::make_shared<MarkedTask>();
    // The mark is declared after the task and so ends before it, which keeps the marked pointer
    // valid throughout. It covers all cases of the loop.
    const RunningTaskMark mark(task.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.lt));
        LMPrintCapture prints;
        VanillaLines vl;
        // Each type gets its own text, so a count cannot match the line of another case.
        const std::string text = fmt::format("last step {}", static_cast<int>(c.lt));
        const auto ans = lm->_AddLog(c.lt, {.msg_ = text});
        EXPECT_FALSE(ans.xcp);
        EXPECT_EQ(prints.CountText(text), c.bSinks ? 1u : 0u);
        if (c.bSinks) {
            EXPECT_EQ(vl.Count(text), 0u);
        }
        EXPECT_EQ(lm->_data()->apiLockDepth(), 0);
    }
}

TEST_F(LogMngrTest, NoProxyInformationLeavesThePendingTaskAlone) {
    auto lm = Create();
    auto d = lm->_data();
    // Set by hand to imitate processing in progress, while the test thread itself has no task.
    d->SetPendingTaskID(77);  // another task's processing
    VanillaLines vl;
    (void)lm->_AddLog(ELogType::XERR, {.msg_ = "foreign thread"});
    EXPECT_EQ(vl.Count("foreign thread"), 1u);
    (void)lm->_AddLog(ELogType::XERR, {.msg_ = "set only", .logapiOpOption_ = O::eSetErrorOnly});
    // Without proxy information a request that only sets the error cannot set one, so its text is
    // printed like that of an ordinary error.
    EXPECT_EQ(vl.Count("set only"), 1u);
    // A request that cannot be tied to a task must leave the mark of the running processing as it
    // is.
    EXPECT_EQ(d->pendingTaskID(), 77);
    // No real processing stands behind the mark, so nothing else would clear it.
    d->SetPendingTaskID(std::nullopt);
}

TEST_F(LogMngrTest, VanillaExitModeIsSwitchedOff) {
    auto lm = Create();
    // The request after this one lies below the framework level. The mode is switched off all the
    // same, so this does not depend on a line being printed.
    vlogapi::SetVSystemExitStatus(true);
    (void)lm->_AddLog(ELogType::DBG, {.msg_ = "filtered"});
    EXPECT_FALSE(vlogapi::IsVSystemExitEnabled());
}

TEST_F(LogMngrTest, UnhandledBaseExceptionIsChecked) {
    auto lm = Create();
    Task();
    vlogapi::ReportCapture cap;
    // Not a `TavBaseException`, although the argument accepts its address. The request has to be
    // refused with VFE_00442 instead of being processed.
    TavException notBase(ETavXcpType::eLogXcp, "x");
    (void)lm->_AddLog(ELogType::FTL_SOX, {.unhTavBaseXcp_ = &notBase});
    EXPECT_EQ(testsupport::Codes(cap), std::vector{EFwErrorCode::VFE_00442});
    LMPrintCapture prints;
    TavBaseException base(AnyXcp(std::make_exception_ptr(std::runtime_error("disk"))), "tb", 42);
    const auto ans = lm->_AddLog(ELogType::FTL_SOX, {.unhTavBaseXcp_ = &base});
    EXPECT_FALSE(ans.xcp);  // reported through the task only
    // Exactly one notification for two requests: the refused one never reached the task.
    ASSERT_EQ(Task()->seen.size(), 1u);
    // The message is made from the enclosed exception and names its type.
    EXPECT_NE(Task()->seen[0]->shortMessage().value_or("").find("runtime_error"), std::string::npos);
}

TEST_F(LogMngrTest, FirstFatalLogIsACloneAndReplacedOnlyWhenStale) {
    auto lm = Create();
    auto d = lm->_data();
    // No task is bound yet; a create-only request hands back its fatal log without one.
    auto a = lm->_AddLog(ELogType::FTL, {.msg_ = "one", .logapiOpOption_ = O::eCreateLogOnly}).fatalLog;
    ASSERT_TRUE(a);
    auto first = d->firstFatalLog();
    ASSERT_TRUE(first);
    // The manager keeps a copy of its own, so later changes to the caller's item do not alter what
    // is kept as the first fatal log.
    EXPECT_NE(first.get(), a.get());
    EXPECT_EQ(first->shortMessage(), "one");
    auto b = lm->_AddLog(ELogType::FTL, {.msg_ = "two", .logapiOpOption_ = O::eCreateLogOnlyByAbortCmd}).fatalLog;
    ASSERT_TRUE(b);
    EXPECT_EQ(b->errorImpact(), EI::eByAbortCmd);
    EXPECT_EQ(a->errorImpact(), EI::eByFatalError);
    // A later fatal log does not push out the first one while that is still usable.
    EXPECT_EQ(d->firstFatalLog(), first);
    // Makes the kept log stale, which is the condition for the next fatal request to replace it.
    first->_ForceCleanUp();
    // Needed now, because the next request is an ordinary fatal one that goes through a task's
    // error processing.
    Task();
    (void)lm->_AddLog(ELogType::FTL, {.msg_ = "three"});
    ASSERT_TRUE(d->firstFatalLog());
    EXPECT_EQ(d->firstFatalLog()->shortMessage(), "three");
}

// Nested requests of the task whose error is under processing.
TEST_F(LogMngrTest, NestedRequestsFromTheTaskErrorCallback) {
    auto lm = Create();
    auto t = Task();
    auto d = lm->_data();
    // A depth no request can have, so the later comparison with 1 also fails if the callback never
    // ran.
    std::int64_t depthInCb = -1;
    // The root is told first; its callback logs on the task's thread.
    world_->root->onError = [&](const std::shared_ptr<ErrLog>&) {
        // The outer request holds the lock once while the callback runs. The nested requests take
        // place inside it and have to bring the depth back to this value.
        depthInCb = d->apiLockDepth();
        (void)lm->_AddLog(ELogType::ERR, {.msg_ = "nested error"});
        (void)lm->_AddLog(ELogType::FTL_IE, {.msg_ = "nested fatal"});
        EXPECT_EQ(d->apiLockDepth(), depthInCb);  // back where it was
        return true;
    };
    LMPrintCapture prints;
    const auto ans = lm->_AddLog(ELogType::FTL, {.msg_ = "main"});
    EXPECT_EQ(depthInCb, 1);
    // The nested errors are treated differently: the user error is printed at once, while the
    // fatal one is not printed and shows up in the outer request's exception instead.
    EXPECT_EQ(prints.CountText("nested error"), 1u);
    EXPECT_EQ(prints.CountText("nested fatal"), 0u);
    EXPECT_EQ(world_->root->seen.size(), 1u);  // no second processing
    EXPECT_EQ(t->seen.size(), 1u);
    ASSERT_TRUE(ans.xcp);
    try {
        // An exception pointer cannot be inspected directly, so it is thrown again. The nested
        // fatal error must have turned the enclosed exception into a `LogXcpNestedError`.
        std::rethrow_exception(ans.xcp);
    } catch (const DieException& x_) {
        EXPECT_TRUE(std::dynamic_pointer_cast<LogXcpNestedError>(x_._enclosedLogXcp()));
    }
    // The state of the processing (subsequent exception, pending task, lock) has to be gone when
    // the outer request returns, otherwise the next error would be judged against leftovers.
    EXPECT_FALSE(d->subSeqXcp());
    EXPECT_FALSE(d->pendingTaskID());
    EXPECT_EQ(d->apiLockDepth(), 0);
}

TEST_F(LogMngrTest, FatalErrorsCompletedForTheLifeCycle) {
    struct Case {
        const char* name;
        std::function<void(FakeTask&, testsupport::FakeDelegate&)> arrange;
        // Number of failures the delegate is told of. It is 0 if one is already recorded for the
        // component or if the task has no component to blame.
        std::size_t failures;
        std::vector<EFwErrorCode> reports;
        ELogType lt = ELogType::FTL;
        bool bXcp = false;  // the task is handed its die exception
    };
    const auto ceaseAfterOther = [](FakeTask& t_, testsupport::FakeDelegate& d_) {
        t_.cease = true;
        d_.anyFailure = true;
    };
    // The framework's fatal log leaves the task without an exception in these states, while the
    // application's XFTL still hands one over. For XFTL a failure elsewhere (`anyFailure`) does
    // not suppress the task's own failure.
    const std::vector<Case> cases = {
        {"auto-enclosed", [](FakeTask& t_, testsupport::FakeDelegate&) { t_.autoEncl = true; }, 1, {}},
        {"cease mode", [](FakeTask& t_, testsupport::FakeDelegate&) { t_.cease = true; }, 1, {}},
        {"failure already recorded",
         [](FakeTask& t_, testsupport::FakeDelegate& d_) {
             t_.cease = true;
             d_.compFailure = true;
         },
         0, {}},
        {"no component", [](FakeTask& t_, testsupport::FakeDelegate&) {
             t_.cease = true;
             t_.comp.reset();
         },
         0, {EFwErrorCode::VFE_00444}},
        // The application's fatal log fails its own task whatever else failed.
        {"application's, cease mode", [](FakeTask& t_, testsupport::FakeDelegate&) { t_.cease = true; }, 1, {},
         ELogType::XFTL, true},
        {"application's, another component failed", ceaseAfterOther, 1, {}, ELogType::XFTL, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        task_.reset();
        made_.clear();
        auto lm = Create();
        // `Task()` binds the task first; the case then changes its state and that of the delegate
        // before the request under test.
        c.arrange(*Task(), *dg_);
        LMPrintCapture prints;
        vlogapi::ReportCapture cap;
        const auto ans = lm->_AddLog(c.lt, {.msg_ = "f"});
        EXPECT_EQ(ans.xcp != nullptr, c.bXcp);
        EXPECT_EQ(dg_->failures.size(), c.failures);
        EXPECT_EQ(testsupport::Codes(cap), c.reports);
        EXPECT_EQ(prints.Count(), 0u);
        // The error is completed towards the life cycle alone: nothing is printed and the task's
        // own callback is not told.
        EXPECT_TRUE(Task()->seen.empty());
        if (c.failures) {
            // The failure is recorded for the task's component, with the log still marked as
            // fatal.
            EXPECT_EQ(dg_->failures[0].first, ELcCompID::eMiscComp);
            EXPECT_EQ(dg_->failures[0].second->errorImpact(), EI::eByFatalError);
        }
        dg_->failures.clear();
        EXPECT_EQ(lm->_data()->apiLockDepth(), 0);
    }
}

// ---------------------------------------------------------------------------
// Request check

TEST_F(LogMngrTest, ErrorCodesAreNormalised) {
    struct Case {
        const char* name;
        ELogType lt;
        LogErrCode ec;
        std::optional<O> opt;
        // Empty means that no specific code is expected: the item may carry none or the anonymous
        // one.
        std::optional<std::int64_t> code;
        std::size_t warnings;
    };
    // Shows which codes draw a warning. An invalid code is dropped with one warning. The positive
    // code 5 in a framework request is kept, also with one warning. The code -10001 in an API
    // request passes silently and is warned about only under strict matching.
    const std::vector<Case> cases = {
        {"member", ELogType::FTL, EFwErrorCode::VFE_00437, std::nullopt, toSInt(EFwErrorCode::VFE_00437), 0},
        {"anonymous", ELogType::FTL, LogErrorCode::_GetAnonymousErrorCode(), std::nullopt, std::nullopt, 0},
        {"invalid", ELogType::FTL, std::int64_t{0}, std::nullopt, std::nullopt, 1},
        {"framework request with an API code", ELogType::FTL, std::int64_t{5}, std::nullopt, 5, 1},
        {"API request with a framework code", ELogType::XFTL, std::int64_t{-10001}, std::nullopt, -10001, 0},
        {"API request, strict", ELogType::XFTL, std::int64_t{-10001}, O::eStrictEcMatch, -10001, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        made_.clear();
        InjectLevels(ELogLevel::eWarning, std::nullopt);  // warnings shown
        auto lm = Create();
        LMPrintCapture prints;
        // Create-only hands the item back; strict matching is read on an
        // ordinary request of the test thread's task.
        const O opt = c.opt ? *c.opt : O::eCreateLogOnly;
        // An ordinary request needs a task. Only the last case sets an option, so `task_` is first
        // filled in the very round that uses it.
        if (c.opt) (void)Task();
        const auto ans = lm->_AddLog(c.lt, {.msg_ = "m", .errCode_ = c.ec, .logapiOpOption_ = opt});
        EXPECT_EQ(prints.Count(), c.warnings);  // each warning is a request of its own
        // Only a create-only request hands back an item, so the resulting code is compared for
        // those cases alone.
        if (!c.opt) {
            ASSERT_TRUE(ans.fatalLog);
            const auto got = ans.fatalLog->errorCode();
            if (!c.code) {
                EXPECT_TRUE(!got || *got == LogErrorCode::_GetAnonymousErrorCode());
            }
            if (c.code) {
                EXPECT_EQ(ans.fatalLog->errorCode(), c.code);
            }
        }
    }
}

TEST_F(LogMngrTest, PendingStatesMeetErrorRequestsOnly) {
    auto lm = Create();
    auto d = lm->_data();
    (void)Task();
    struct Case {
        const char* name;
        // Identifier of the task whose error counts as being processed. The test thread runs task
        // 42, so 42 means its own processing and 7 that of another task.
        std::optional<std::int64_t> pending;
        bool bSubSeq;
        ELogType lt;
        O opt;
        std::vector<EFwErrorCode> reports;
        std::size_t prints;
    };
    // Only error requests run into the pending state. With 7 pending, an ERR is refused with
    // VFE_00450, while info and warning are printed as usual. With 42 pending, an ERR is printed
    // if a subsequent exception exists, and a set-only request is refused with VFE_00449. A
    // subsequent exception without a pending task is an inconsistent state and gives VFE_00451.
    const std::vector<Case> cases = {
        {"set error only while pending", 42, false, ELogType::XERR, O::eSetErrorOnly, {EFwErrorCode::VFE_00449}, 0},
        {"error of another task while pending", 7, false, ELogType::ERR, O::eDontCare, {EFwErrorCode::VFE_00450}, 0},
        {"info of another task while pending", 7, false, ELogType::XINF, O::eDontCare, {}, 1},
        {"warning of another task while pending", 7, false, ELogType::XWNG, O::eDontCare, {}, 1},
        {"error of the pending task with a subsequent exception", 42, true, ELogType::ERR, O::eDontCare, {}, 1},
        {"subsequent exception without pending task", std::nullopt, true, ELogType::ERR, O::eDontCare,
         {EFwErrorCode::VFE_00451}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one manager, so the state is set by hand here and taken back at the end
        // of the round.
        d->SetPendingTaskID(c.pending);
        if (c.bSubSeq) d->SetSubSeqXcp(LogXcpFatal::Create({.shortMsg_ = "sub"}));
        LMPrintCapture prints;
        vlogapi::ReportCapture cap;
        (void)lm->_AddLog(c.lt, {.msg_ = "m", .logapiOpOption_ = c.opt});
        EXPECT_EQ(testsupport::Codes(cap), c.reports);
        EXPECT_EQ(prints.Count(), c.prints);
        EXPECT_EQ(d->apiLockDepth(), 0);
        // None of these requests may reach the task as an error of its own.
        EXPECT_TRUE(Task()->seen.empty());
        d->SetPendingTaskID(std::nullopt);
        // Taking the exception empties the slot, so the next case does not start with one left
        // over.
        if (auto s = d->TakeSubSeqXcp()) s->CleanUp();
    }
}

TEST_F(LogMngrTest, ErrorsAgainstTheCurrentError) {
    struct Case {
        const char* name;
        ELogType current;  // made current by a processed request
        ELogType lt;
        bool bAutoEncl;
        std::size_t prints;
        const char* text;  // part of the print; a refusal is composed in red, printed as the item (with its header)
        // Includes the notification for the first request, so 1 means that the second error was
        // not processed and 2 that it was.
        std::size_t seen;  // notifications of the task in all
    };
    // A fatal error replaces a user error (2 notifications, no print). A user error after a fatal
    // one is just printed. An error of the same kind is refused with a line saying so, unless the
    // task is auto-enclosed, where a second user error is processed.
    const std::vector<Case> cases = {
        {"fatal over fatal", ELogType::FTL, ELogType::FTL, false, 1,
         "Not made the task's current error: a fatal error while the task's current fatal error", 1},
        {"user error over fatal", ELogType::FTL, ELogType::ERR, false, 1, "second", 1},
        {"fatal over user error", ELogType::ERR, ELogType::FTL, false, 0, "", 2},
        {"user error over user error", ELogType::ERR, ELogType::ERR, false, 1,
         "Not made the task's current error: a user error while the task's current user error", 1},
        {"user error over user error, auto-enclosed", ELogType::ERR, ELogType::ERR, true, 1, "second", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        task_.reset();
        made_.clear();
        auto lm = Create();
        auto t = Task();
        t->autoEncl = c.bAutoEncl;
        (void)lm->_AddLog(c.current, {.msg_ = "first"});
        // Held on to, so that the entry can still be examined after the second request has
        // replaced it.
        auto cur = t->te->_currentErrorEntry();
        ASSERT_TRUE(cur);
        // Opened after the first request, whose own line (an ERR is printed) must not be counted.
        LMPrintCapture prints;
        (void)lm->_AddLog(c.lt, {.msg_ = "second"});
        EXPECT_EQ(t->seen.size(), c.seen);
        const auto p = prints.Prints();
        // An assertion that stops the test, because the first element is read next.
        ASSERT_EQ(p.size(), c.prints);
        if (!p.empty()) {
            ASSERT_TRUE(p[0].item);
            const std::string txt = p[0].item->shortMessage().value_or("");
            EXPECT_NE(txt.find(c.text), std::string::npos) << txt;
            EXPECT_EQ(p[0].color, EColorCode::RED);
            if (txt.starts_with("Not made")) {
                // A refusal must not swallow the refused error: its text follows after the
                // brackets.
                EXPECT_NE(txt.find("is pending. Error ["), std::string::npos) << txt;
                EXPECT_NE(txt.find("]: second"), std::string::npos) << txt;
            }
        }
        if (c.current == ELogType::ERR && c.lt == ELogType::FTL) {
            // The replaced user error is not just dropped; its impact now says that it gave way to
            // a log type of higher precedence.
            EXPECT_EQ(cur->errorImpact(), EI::eNIByLogTypePrecedence);
        }
        if (c.bAutoEncl) {
            // The second error has taken the place of the first as the task's current one.
            EXPECT_NE(t->te->_currentErrorEntry(), cur);
        }
        EXPECT_EQ(lm->_data()->apiLockDepth(), 0);
    }
}

// A request that only sets the current error, in each state where it ends
// before error-log processing: a task's own (SetError) reads as any error
// line there, the run time's silent one (a refusal whose line is held back)
// prints and reports nothing. Where the task holds no error, both set it
// without a line.
TEST_F(LogMngrTest, SetOnlyRequestsByKindAndState) {
    struct State {
        const char* name;
        // Brings a new manager into the state. It runs before the captures are opened, so the
        // "first" errors it logs are not counted.
        std::function<void(LogMngrTest&, LogMngr&)> set;
        std::size_t prints;  // of the task's own, by the log manager
        std::size_t vanilla;  // of the task's own, through vanilla logging
        std::vector<EFwErrorCode> reports;  // of the task's own
        const char* part;   // of the task's own line
    };
    // The expected numbers apply to the task's own request; the silent one expects nothing in any
    // state. With a user error held, the own request gives the refusal line, with a fatal one or a
    // ceasing task it gives the plain text. A pending error gives only a report. Without proxy
    // information or without a live manager, the line goes through vanilla logging.
    const std::vector<State> states = {
        {"no error held", [](LogMngrTest& t_, LogMngr&) { (void)t_.Task(); }, 0, 0, {}, ""},
        {"a user error held",
         [](LogMngrTest& t_, LogMngr& lm_) {
             (void)t_.Task();
             (void)lm_._AddLog(ELogType::XERR, {.msg_ = "first"});
         },
         1, 0, {},
         "Not made the task's current error: a user error while the task's current user error"},
        {"a fatal error held",
         [](LogMngrTest& t_, LogMngr& lm_) {
             (void)t_.Task();
             (void)lm_._AddLog(ELogType::FTL, {.msg_ = "first"});
         },
         1, 0, {}, "set-me"},
        {"its task ceases", [](LogMngrTest& t_, LogMngr&) { t_.Task()->cease = true; }, 1, 0, {}, "set-me"},
        {"another error pending", [](LogMngrTest& t_, LogMngr& lm_) {
             (void)t_.Task();
             lm_._data()->SetPendingTaskID(42);
         },
         0, 0, {EFwErrorCode::VFE_00449}, ""},
        {"no proxy information", [](LogMngrTest&, LogMngr&) {}, 0, 1, {}, "set-me"},
        {"the manager taken down", [](LogMngrTest&, LogMngr& lm_) { lm_.CleanUp(); }, 0, 1, {}, "set-me"},
    };
    for (const auto& st : states) {
        // Each state is built twice, since the first request may change it, for instance by
        // setting the error that "no error held" needs to be absent.
        for (const bool bSilent : {false, true}) {
            SCOPED_TRACE(std::string(st.name) + (bSilent ? ", the run time's silent one" : ", the task's own"));
            TearDown();
            SetUp();
            task_.reset();
            made_.clear();
            auto lm = Create();
            st.set(*this, *lm);
            LMPrintCapture prints;
            VanillaLines vl;
            vlogapi::ReportCapture cap;
            (void)lm->_AddLog(ELogType::XERR,
                              {.msg_ = "set-me", .logapiOpOption_ = O::eSetErrorOnly, .bSilent_ = bSilent});
            const auto p = prints.Prints();
            EXPECT_EQ(p.size(), bSilent ? 0u : st.prints);
            EXPECT_EQ(vl.Count("set-me"), bSilent ? 0u : st.vanilla);
            EXPECT_EQ(testsupport::Codes(cap), bSilent ? std::vector<EFwErrorCode>{} : st.reports);
            if (!bSilent && !p.empty()) {
                ASSERT_TRUE(p[0].item);
                const std::string txt = p[0].item->shortMessage().value_or("");
                EXPECT_NE(txt.find(st.part), std::string::npos) << txt;
                // Checked besides `st.part`, because a refusal line has to carry the text of the
                // refused error too.
                EXPECT_NE(txt.find("set-me"), std::string::npos) << txt;
            }
            // Null in the state where the manager was taken down; there is no lock depth to check
            // then.
            if (const auto d = lm->_data()) {
                EXPECT_EQ(d->apiLockDepth(), 0);
                d->SetPendingTaskID(std::nullopt);
            }
            // Set where the task held none, by either kind.
            if (std::string(st.name) == "no error held") {
                // The silent kind holds back output only: the error is set on the task just as
                // with the task's own request.
                const auto cur = Task()->te->_currentErrorEntry();
                ASSERT_TRUE(cur);
                EXPECT_EQ(cur->shortMessage(), "set-me");
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Current application task error

struct FakeTaskError : tavrinrte::api::ITaskError {
    // The test below compares only the identity of this object, so the fixed answers matter for
    // nothing but completing the interface.
    bool isFatalError() const override { return false; }
    std::optional<std::int64_t> uniqueID() const override { return 5; }
    std::optional<std::string> message() const override { return "e"; }
    std::optional<std::int64_t> errorCode() const override { return std::nullopt; }
    std::string ToString() const override { return "e"; }
};

TEST_F(LogMngrTest, CurrentApplicationTaskErrorGates) {
    auto lm = Create();
    auto t = Task();
    auto conn = std::make_shared<testsupport::FakeUTaskConn>();
    conn->err = std::make_shared<FakeTaskError>();
    t->conn = conn;
    vlogapi::ReportCapture cap;
    // A framework task that drives no application task.
    EXPECT_FALSE(lm->_GetCurrentXTaskError());
    EXPECT_FALSE(lm->_ClearCurrentXTaskError());
    EXPECT_FALSE(lm->_GetCurrentXTaskErrorEntry(1));
    EXPECT_EQ(testsupport::Codes(cap), std::vector{EFwErrorCode::VFE_00445});  // error-free
    // The connection and its error were there all along; only this flag opens the way to them.
    t->driving = true;
    EXPECT_EQ(lm->_GetCurrentXTaskError(), conn->err);
    EXPECT_TRUE(lm->_ClearCurrentXTaskError());
    // One clear for two attempts: the call made before the task was driving an application task
    // did not get through to the connection.
    EXPECT_EQ(conn->clears, 1);
    (void)lm->_AddLog(ELogType::ERR, {.msg_ = "e"});
    const auto cur = t->te->_currentErrorEntry();
    ASSERT_TRUE(cur && cur->uniqueID());
    cap.Clear();
    EXPECT_EQ(lm->_GetCurrentXTaskErrorEntry(*cur->uniqueID()), cur);
    // The identifier has to match that of the current entry. The neighbouring number gives null
    // and VFE_00446 instead of some other entry.
    EXPECT_FALSE(lm->_GetCurrentXTaskErrorEntry(*cur->uniqueID() + 1));
    EXPECT_EQ(testsupport::Codes(cap), std::vector{EFwErrorCode::VFE_00446});
    // In cease mode all three calls are turned away again, this time without a report, although an
    // entry with the right identifier exists.
    t->cease = true;
    cap.Clear();
    EXPECT_FALSE(lm->_GetCurrentXTaskError());
    EXPECT_FALSE(lm->_ClearCurrentXTaskError());
    EXPECT_FALSE(lm->_GetCurrentXTaskErrorEntry(*cur->uniqueID()));
    EXPECT_TRUE(testsupport::Codes(cap).empty());
}

// ---------------------------------------------------------------------------
// Summary

TEST_F(LogMngrTest, SummaryLayouts) {
    const std::string dash(80, '-');
    struct Case {
        const char* name;
        bool bRM;
        // Passed to `_PrintSummary`; true stands for a call from the clean-up.
        bool bLcCall;
        bool bFatal;
        bool bStale;
    };
    const std::vector<Case> cases = {
        {"release mode, from the clean-up", true, true, false, false},
        {"release mode, from the clean-up, fatal", true, true, true, false},
        {"release mode, not from the clean-up", true, false, true, false},
        {"no release mode, no fatal log", false, false, false, false},
        {"no release mode, with a fatal log", false, true, true, false},
        {"no release mode, stale fatal log", false, false, true, true},
    };
    // The book is made once for all cases. The destruction KPI is added by hand because the
    // summary is called directly here, whereas normally the clean-up adds it.
    auto kpi = KpiLogBook::_CreateStartupKPI(ELcKpiID::eFwStartRequest);
    (void)kpi->AddKPI(ELcKpiID::eTextDBFirstFetch);
    (void)kpi->AddKPI(ELcKpiID::eLogapiDestroy);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        made_.clear();
        InjectLevels(std::nullopt, std::nullopt, c.bRM);
        auto lm = Create();
        ASSERT_TRUE(lm);
        auto d = lm->_data();
        (void)lm->_AddLog(ELogType::XINF, {.msg_ = "i"});
        (void)lm->_AddLog(ELogType::XINF, {.msg_ = "i"});
        (void)lm->_AddLog(ELogType::INF, {.msg_ = "below the level"});
        if (c.bFatal) {
            auto f = lm->_AddLog(ELogType::FTL_BU, {.msg_ = "line one\nline two",
                                                    .logapiOpOption_ = O::eCreateLogOnly})
                         .fatalLog;
            ASSERT_TRUE(f);
            // Only the manager's own copy is made stale. The fatal error stays counted, so this
            // case still expects "fatal errors: 1".
            if (c.bStale) d->firstFatalLog()->_ForceCleanUp();
        }
        LMPrintCapture prints;
        lm->_PrintSummary(c.bLcCall);
        const auto p = prints.Prints();
        ASSERT_EQ(p.size(), 1u);
        // Two infos, because the two XINF lines count and the INF line below the level does not. A
        // create-only fatal log counts as a fatal error although nothing was printed for it.
        const std::string counts =
            fmt::format("Log summary: (fatal errors: {}, errors: 0, warnings: 0, infos: 2)\n", c.bFatal ? 1 : 0);
        std::string expect;
        if (c.bRM && c.bLcCall) {
            // `rfind` with position 0 tests for a prefix. The run time differs from run to run, so
            // only the text up to it and the closing rule are compared.
            EXPECT_EQ(p[0].text.rfind("\n" + dash + "\n" + counts + "Run time: ", 0), 0u) << p[0].text;
            EXPECT_TRUE(p[0].text.ends_with("\n" + dash + "\n")) << p[0].text;
        } else if (!c.bRM && c.bFatal && !c.bStale) {
            // Here the counts stand both before and after the quoted fatal error, and each line of
            // its message gets the ">>> " prefix.
            EXPECT_EQ(p[0].text.rfind(counts + "\n>>>\n>>> First fatal error of the run:\n>>> ", 0), 0u)
                << p[0].text;
            EXPECT_NE(p[0].text.find("\n>>> line two"), std::string::npos) << p[0].text;
            EXPECT_TRUE(p[0].text.ends_with("\n>>> \n>>> End of the first fatal error.\n>>>\n" + counts) ||
                        p[0].text.ends_with("\n>>> End of the first fatal error.\n>>>\n" + counts))
                << p[0].text;
        } else {
            // All other combinations give the bare counts, including a fatal error in release mode
            // when the call is not from the clean-up.
            EXPECT_EQ(p[0].text, counts);
        }
        // Red depends on a fatal log that can still be read, not on the count: the stale case
        // counts one and stays uncoloured.
        EXPECT_EQ(p[0].color, c.bFatal && !c.bStale ? EColorCode::RED : EColorCode::NONE);
        if (c.bStale) {
            // The summary also discards a stale log, so the slot is free afterwards.
            EXPECT_FALSE(d->firstFatalLog());
        }
    }
    // Takes down the last manager while the book still exists. The framework calls `TearDown` once
    // more after the test, which finds everything released already.
    TearDown();
    kpi->CleanUp();
}

// A fatal line printed by vanilla logging while the manager runs is one of
// the run's fatal errors; one printed before it was made is not.
TEST_F(LogMngrTest, SummaryCountsVanillaFatalLines) {
    vlogapi::VPrint(ELogType::FTL, "before", std::nullopt, true);
    auto lm = Create();
    ASSERT_TRUE(lm);
    vlogapi::VPrint(ELogType::FTL, "during", std::nullopt, true);
    (void)lm->_AddLog(ELogType::FTL_BU, {.msg_ = "entry", .logapiOpOption_ = O::eCreateLogOnly});
    LMPrintCapture prints;
    lm->_PrintSummary();
    const auto p = prints.Prints();
    ASSERT_EQ(p.size(), 1u);
    // The two are "during" and "entry". With "before" counted as well it would be 3.
    EXPECT_NE(p[0].text.find("(fatal errors: 2,"), std::string::npos) << p[0].text;
}

// The lines the sinks dropped follow the counts, by sink kind, only when
// any was dropped.
TEST_F(LogMngrTest, SummaryNamesTheSinksDrops) {
    auto lm = Create();
    ASSERT_TRUE(lm);
    // The drop counters do not belong to a manager, so the test starts from zero and clears them
    // again afterwards.
    logsinkdrops::Reset();
    const std::string counts = "Log summary: (fatal errors: 0, errors: 0, warnings: 0, infos: 0)\n";
    {
        LMPrintCapture prints;
        lm->_PrintSummary();
        ASSERT_EQ(prints.Count(), 1u);
        EXPECT_EQ(prints.Prints()[0].text, counts);
    }
    logsinkdrops::Add(ELogSinkKind::eConsole, 1);
    logsinkdrops::Add(ELogSinkKind::eFile, 2);
    logsinkdrops::Add(ELogSinkKind::eTcp, 3);
    LMPrintCapture prints;
    lm->_PrintSummary();
    // Before the assertion, so that a failure cannot leave the counters set for the next test.
    logsinkdrops::Reset();
    ASSERT_EQ(prints.Count(), 1u);
    // The total is the sum of the three kinds: 1 + 2 + 3 = 6.
    EXPECT_EQ(prints.Prints()[0].text, counts + "Log lines dropped by the sinks: 6 (console: 1, file: 2, TCP: 3)\n");
}

// At the silent framework level (the default) the summary is left out,
// unless a sink dropped lines: then those are told in one line of their own.
TEST_F(LogMngrTest, SummaryIsSilentAtSilentFrameworkLevel) {
    auto lm = Create();
    logsinkdrops::Reset();
    // Turns the silent level on; the same call with false further down turns it off, also for the
    // tests that follow.
    VLoggingImpl::_DepInjection(EDepInjCmd::eInject, true);
    LMPrintCapture prints;
    lm->_PrintSummary();
    EXPECT_EQ(prints.Count(), 0u);
    logsinkdrops::Add(ELogSinkKind::eTcp, 2002);
    lm->_PrintSummary(true);
    ASSERT_EQ(prints.Count(), 1u);
    // The drops stand alone here, without counts and without a closing line break, unlike in the
    // full summary.
    EXPECT_EQ(prints.Prints()[0].text, "Log lines dropped by the sinks: 2002 (console: 0, file: 0, TCP: 2002)");
    logsinkdrops::Reset();
    VLoggingImpl::_DepInjection(EDepInjCmd::eInject, false);
    lm->_PrintSummary();
    // The capture was not cleared, so 2 means the line about the drops plus the summary that is
    // printed again.
    EXPECT_EQ(prints.Count(), 2u);
}

// ---------------------------------------------------------------------------
// Two threads

// While one task's error is processed (its callback runs with the API lock
// held), another thread's info lines pass without the lock and are neither
// dropped nor refused; its error waits and is processed afterwards.
TEST_F(LogMngrTest, InfoLinesOfOtherThreadsPassWhileAnErrorIsProcessed) {
    testsupport::RunWithTimeLimit(30s, [&] {
        auto lm = Create();
        LMPrintCapture prints;
        vlogapi::ReportCapture cap;
        std::mutex m;
        std::condition_variable cv;
        bool bInCb = false, bInfosDone = false;
        constexpr int kLines = 50;
        std::thread a([&] {
            auto t = world_->Task(43, ETaskRightFlag::eCoreTask);
            t->onError = [&](const std::shared_ptr<ErrLog>&) {
                std::unique_lock lk(m);
                bInCb = true;
                cv.notify_all();
                // Holds the first task's error processing, and with it the API lock, until the
                // other thread has logged its lines. If those lines needed the lock, both threads
                // would wait for each other and the time limit would end the test.
                cv.wait(lk, [&] { return bInfosDone; });
                return true;
            };
            (void)lm->_AddLog(ELogType::ERR, {.msg_ = "error of a"});
        });
        std::thread b([&] {
            auto t = world_->Task(44, ETaskRightFlag::eCoreTask);
            {
                std::unique_lock lk(m);
                // The lines must be logged during the processing, not before it, or they would
                // prove nothing about the lock.
                cv.wait(lk, [&] { return bInCb; });
            }
            for (int i = 0; i < kLines; ++i) (void)lm->_AddLog(ELogType::XINF, {.msg_ = "info of b"});
            (void)lm->_AddLog(ELogType::XWNG, {.msg_ = "info of b"});
            {
                // Set before the thread logs its own error, which does have to wait for the lock.
                // Done the other way round, neither thread could go on.
                std::lock_guard lk(m);
                bInfosDone = true;
            }
            cv.notify_all();
            (void)lm->_AddLog(ELogType::ERR, {.msg_ = "error of b"});
            EXPECT_EQ(t->seen.size(), 1u);
        });
        a.join();
        b.join();
        // 50 info lines plus one warning with the same text make 51.
        EXPECT_EQ(prints.CountText("info of b"), static_cast<std::size_t>(kLines + 1));
        EXPECT_EQ(prints.CountText("error of a"), 1u);
        EXPECT_EQ(prints.CountText("error of b"), 1u);
        EXPECT_TRUE(testsupport::Codes(cap).empty());
        // Only the info lines are in this count, hence 50 and not 51.
        EXPECT_EQ(lm->_data()->count(30), kLines);
    });
}

// Info lines of several threads while the log manager is cleaned up: each
// line is printed whole or not at all, and a line after the clean-up is not.
TEST_F(LogMngrTest, InfoLinesRacingTheCleanUpArePrintedWholeOrNotAtAll) {
    testsupport::RunWithTimeLimit(30s, [&] {
        auto lm = Create();
        // Keeps the object usable for the threads after the clean-up has removed the singleton.
        auto held = AbsLogMngr::GetInstance();
        LMPrintCapture prints;
        constexpr int kThreads = 4;
        constexpr int kLines = 2000;
        std::atomic<int> started{0};
        std::vector<std::thread> ths;
        for (int t = 0; t < kThreads; ++t) {
            ths.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    (void)held->_AddLog(ELogType::XINF, {.msg_ = fmt::format("line {} of {} end", i, t)});
                    // Reached after a thread's 11th request (i runs from 0). The main thread waits
                    // for all four, so at least 11 lines of each come before the clean-up.
                    if (i == 10) ++started;
                }
            });
        }
        while (started.load() < kThreads) std::this_thread::yield();
        // Races with the rest of the loops on purpose; how many lines still get through is left
        // open.
        lm->CleanUp();
        for (auto& th : ths) th.join();
        // Read after the joins, when no request is running any more. No start-up book exists, so
        // the clean-up adds no summary and the count holds info lines only.
        const std::size_t n = prints.Count();
        (void)held->_AddLog(ELogType::XINF, {.msg_ = "late end"});
        EXPECT_EQ(prints.Count(), n);
        // Lower bound 4 * 11 = 44, from the requests finished before the clean-up; the upper bound
        // 4 * 2000 = 8000 would mean that no line was lost.
        EXPECT_GE(n, static_cast<std::size_t>(kThreads * 11));
        EXPECT_LE(n, static_cast<std::size_t>(kThreads * kLines));
        // Each text ends in " end", so equal counts mean that no printed line was cut short.
        EXPECT_EQ(prints.CountText(" end"), n);
        EXPECT_FALSE(lm->_data());
    });
}

}  // namespace
}  // namespace trte
