/*
 * Tests how error logs are created, wrapped in a DieException and processed. Creation picks the
 * log and its log exception by log type. Processing takes a log, the proxy info and a taken API
 * lock, notifies the root and then the task, records the impact in the log, and may hand back an
 * exception for a fatal error. The die-exception target and the release mode are static, so the
 * tests set and restore them around their work.
 */
#include "trte/rfw/fwssys/fwerrh/fwerrhandrp.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/lmtestsupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/logxcp.hpp"

namespace trte {
namespace {

using EI = EErrorImpact;
using testsupport::FakeStartConfig;
using testsupport::FakeTask;
using testsupport::TaskWorld;

// Release mode of the framework exceptions for one test.
struct XcpReleaseMode {
    // The old mode is read in the initialiser, before the body changes it. The destructor puts it
    // back even when a failed ASSERT leaves the test early.
    explicit XcpReleaseMode(bool bOn_) : bOld(TavException::_IsReleaseMode()) {
        TavException::_DepInjection(EDepInjCmd::eInject, bOn_);
    }
    ~XcpReleaseMode() { TavException::_DepInjection(EDepInjCmd::eInject, bOld); }
    bool bOld;
};

// Null for a missing log, for a log without a log exception, and for one that is not a LogXcp.
std::shared_ptr<LogXcp> XcpOf(const std::shared_ptr<ErrLog>& e_) {
    return std::dynamic_pointer_cast<LogXcp>(e_ ? e_->_logXcpEnclosedBy() : nullptr);
}

TEST(DieException, AnswersForItsLogExceptionUntilCleanedUp) {
    auto fe = FwErrhandRP::_CreateErrLog("T", 5, ELogType::FTL, ELogType::FTL, {.shortMsg_ = "boom"});
    // Gives the log a known unique ID, so that the DieException's answers and its text can be
    // compared with 77.
    fe->_Adapt({.uniqueID_ = 77});
    auto lx = XcpOf(fe);
    ASSERT_TRUE(lx);
    DieException d(lx);
    EXPECT_TRUE(d.isValid());
    EXPECT_EQ(d.shortMessage(), "boom");
    EXPECT_EQ(d.uniqueID(), 77);
    EXPECT_EQ(d.dtaskUID(), 5);
    EXPECT_EQ(d.ToString(), "DieException[77]\n\n" + lx->ToString().value_or(""));
    // The DieException keeps no copy of the message or IDs to answer from: after clean-up its
    // optional answers are empty.
    d.CleanUp();
    EXPECT_FALSE(d.isValid());
    EXPECT_FALSE(d.shortMessage());
    EXPECT_FALSE(d.uniqueID());
    EXPECT_FALSE(d.ToString());
    EXPECT_FALSE(lx->_enclosedFatalEntry());  // cleaned with it
    // A second clean-up must be harmless.
    d.CleanUp();
}

TEST(DieException, RefusesAnythingButALogException) {
    auto lx = LogXcpFatal::Create({.shortMsg_ = "x"});
    // A valid DieException, yet still refused as the argument of another one, as it is not a log
    // exception.
    auto inner = std::make_shared<DieException>(lx);
    {
        // In release mode a refused argument leaves an invalid object behind; outside it the
        // constructor raises SystemExit. The inner scope ends this guard before the next one reads
        // the mode.
        XcpReleaseMode rm(true);
        EXPECT_FALSE(DieException().isValid());
        EXPECT_FALSE(DieException(inner).isValid());
    }
    XcpReleaseMode rm(false);
    EXPECT_THROW(DieException{}, SystemExit);
    EXPECT_THROW(DieException{inner}, SystemExit);
    lx->CleanUp();
}

// The group and the type have to fit together. Warnings give no log and no report, while a fatal
// type with the error group, or the nested kind even with the fatal group, gives no log and
// reports VFE_00453.
TEST(FwErrhandRP, CreateErrLogByType) {
    struct Case {
        const char* name;
        ELogType lt;
        ELogType grp;
        bool bCreated;
        bool bFatal;
        std::optional<EFwErrorCode> report;
    };
    const std::vector<Case> cases = {
        {"warning", ELogType::WNG, ELogType::WNG, false, false, std::nullopt},
        {"API warning", ELogType::XWNG_URGENT, ELogType::WNG, false, false, std::nullopt},
        {"API error", ELogType::XERR, ELogType::FTL, true, false, std::nullopt},
        {"not supported", ELogType::ERR_NSY, ELogType::ERR, true, false, std::nullopt},
        {"fatal with error group", ELogType::FTL, ELogType::ERR, false, true, EFwErrorCode::VFE_00453},
        {"nested error kind", ELogType::FTL_NERR, ELogType::FTL, false, true, EFwErrorCode::VFE_00453},
        {"API fatal", ELogType::XFTL, ELogType::FTL, true, true, std::nullopt},
        {"bad use", ELogType::FTL_BU, ELogType::FTL, true, true, std::nullopt},
        {"not implemented", ELogType::FTL_NIY, ELogType::FTL, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        auto e = FwErrhandRP::_CreateErrLog("T", 3, c.grp, c.lt, {.shortMsg_ = "m", .errCode_ = -10001});
        EXPECT_EQ(e != nullptr, c.bCreated);
        // The whole list is compared, so an extra report fails the case as well.
        EXPECT_EQ(testsupport::Codes(cap),
                  c.report ? std::vector<EFwErrorCode>{*c.report} : std::vector<EFwErrorCode>{});
        if (!e) continue;
        EXPECT_EQ(e->logType(), c.lt);
        EXPECT_EQ(e->isFatalError(), c.bFatal);
        EXPECT_EQ(e->errorCode(), -10001);
        // The log exception comes into being with the fatal log; it is not added later.
        if (c.bFatal) {
            EXPECT_TRUE(XcpOf(e));
        }
        e->_ForceCleanUp();
    }
    // The type also picks the class of the log exception: bad use, plain fatal, or system
    // operation. The last is given the caught exception and its traceback text.
    auto bu = FwErrhandRP::_CreateErrLog("T", 3, ELogType::FTL, ELogType::FTL_BU);
    EXPECT_TRUE(std::dynamic_pointer_cast<LogXcpBadUse>(XcpOf(bu)));
    auto xf = FwErrhandRP::_CreateErrLog("T", 3, ELogType::FTL, ELogType::XFTL);
    EXPECT_TRUE(std::dynamic_pointer_cast<LogXcpFatal>(XcpOf(xf)));
    std::runtime_error rx("disk");
    auto sox = FwErrhandRP::_CreateErrLog("T", 3, ELogType::FTL, ELogType::FTL_SOX,
                                          {.sysOpXcp_ = AnyXcp(std::make_exception_ptr(rx)), .xcpTraceback_ = "tb"});
    EXPECT_TRUE(std::dynamic_pointer_cast<LogXcpSystemOpXCP>(XcpOf(sox)));
    for (auto& e : {bu, xf, sox}) e->_ForceCleanUp();
}

// A fatal log and its log exception (and a copy of the pair) go together:
// while the fatal log is held its log exception lives; dropped without
// clean-up, both are freed.
TEST(FwErrhandRP, FatalLogAndLogExceptionAreFreedTogether) {
    // Weak pointers watch the objects without keeping them alive, so expired() shows whether they
    // were freed.
    std::weak_ptr<FatalLog> wfe, wclone;
    std::weak_ptr<IFatalLogXcp> wlx, wclx;
    {
        auto fe = std::dynamic_pointer_cast<FatalLog>(
            FwErrhandRP::_CreateErrLog("T", 3, ELogType::FTL, ELogType::FTL, {.shortMsg_ = "m"}));
        ASSERT_TRUE(fe);
        wfe = fe;
        wlx = fe->_logXcpEnclosedBy();
        // No strong pointer to the log exception is kept here, so it would be gone already if the
        // fatal log did not own it.
        ASSERT_FALSE(wlx.expired());  // nothing but the fatal log holds it
        auto clone = std::dynamic_pointer_cast<FatalLog>(fe->Clone());
        ASSERT_TRUE(clone);
        wclone = clone;
        wclx = clone->_logXcpEnclosedBy();
        ASSERT_FALSE(wclx.expired());
        // The clone has a log exception of its own; sharing one would tie the lifetimes of the two
        // logs together.
        EXPECT_NE(wclx.lock(), wlx.lock());
    }
    // No clean-up was called, so this fails if a log and its log exception hold each other by
    // strong pointers.
    EXPECT_TRUE(wfe.expired());
    EXPECT_TRUE(wlx.expired());
    EXPECT_TRUE(wclone.expired());
    EXPECT_TRUE(wclx.expired());
}

TEST(FwErrhandRP, SetUpFixesTheDieExceptionTarget) {
    // The target is static and may be left over from another test, so it is reset first.
    FwErrhandRP::_ResetDieXcpTarget();
    FwErrhandRP a;
    vlogapi::ReportCapture cap;
    // Set-up without log manager data still succeeds and still fixes the target to the root.
    EXPECT_TRUE(a._RPSetUp(nullptr));
    EXPECT_EQ(FwErrhandRP::_dieXcpTarget(), FwErrhandRP::EDieExceptionTarget::eFwRoot);
    FakeStartConfig cfg;
    auto d = LogMngrData::Create(&cfg);
    // A later set-up of the same object may supply the data that the first one lacked.
    EXPECT_TRUE(a._RPSetUp(d));
    EXPECT_EQ(a._rpData(), d);
    a.CleanUp();
    EXPECT_FALSE(a._rpData());
    EXPECT_TRUE(d->isValid());  // not the base's to clean up
    // Clean-up drops the object's data but leaves the static target as it was fixed.
    EXPECT_EQ(FwErrhandRP::_dieXcpTarget(), FwErrhandRP::EDieExceptionTarget::eFwRoot);
    // A target other than the root, fixed beforehand, makes the next set-up fail.
    FwErrhandRP::_ResetDieXcpTarget(FwErrhandRP::EDieExceptionTarget::eRESERVED);
    FwErrhandRP b;
    EXPECT_FALSE(b._RPSetUp(d));
    // The capture began before the first set-up, so this also shows that the successful ones
    // reported nothing.
    EXPECT_EQ(testsupport::Codes(cap), std::vector{EFwErrorCode::VFE_00439});
    FwErrhandRP::_ResetDieXcpTarget();
    d->CleanUp();
}

// One processing of an error log of the test thread's task.
class ProcessingTest : public ::testing::Test {
public:
    void SetUp() override { FwErrhandRP::_ResetDieXcpTarget(); }
    // The table tests also call this between rows, so it has to cope with a fixture on which Make
    // has not run yet. The logs go first, then the processor, then the data it was set up with.
    void TearDown() override {
        for (auto& e : logs_) e->_ForceCleanUp();
        logs_.clear();
        rp_.CleanUp();
        if (d_) d_->CleanUp();
        d_.reset();
        FwErrhandRP::_ResetDieXcpTarget();
    }
    // Builds the world of one processing: a root with the given rights, task 42 and the log
    // manager data. It has to run before Log's result is processed, since Process reads world_ and
    // d_.
    void Make(ETaskRightFlag rootRights_ = testsupport::kRootRights) {
        world_ = std::make_unique<TaskWorld>(rootRights_);
        task_ = world_->Task(42, ETaskRightFlag::eCoreTask);
        FakeStartConfig cfg;
        d_ = LogMngrData::Create(&cfg);
        ASSERT_TRUE(rp_._RPSetUp(d_));
    }
    std::shared_ptr<ErrLog> Log(ELogType lt_, std::int64_t tid_ = 42) {
        // The group is derived from the type, so the pair fits and creation is not refused for a
        // mismatch.
        auto e = FwErrhandRP::_CreateErrLog("Task_42", tid_, isFatal(lt_) ? ELogType::FTL : ELogType::ERR, lt_,
                                            {.shortMsg_ = "err", .errCode_ = -10005});
        logs_.push_back(e);
        return e;
    }
    std::exception_ptr Process(const std::shared_ptr<ErrLog>& e_, bool bXt_ = false, bool bUnh_ = false,
                               ELogapiOperationOption opt_ = ELogapiOperationOption::eDontCare) {
        // A new proxy for each processing, kept in pxy_ so that ExpectEnded can look at it
        // afterwards.
        pxy_ = world_->Pxy();
        // Puts the data into the state of a running request; ExpectEnded then checks that
        // processing cleared the ID.
        d_->SetPendingTaskID(42);
        return rp_._RPProcessErrLog(e_, pxy_, ApiLock::Take(d_), bXt_, bUnh_, opt_);
    }
    // The request state is ended on every path.
    void ExpectEnded() {
        // Depth 0 shows that the lock taken for the call was released, on refusals as well as on
        // success.
        EXPECT_EQ(d_->apiLockDepth(), 0);
        EXPECT_FALSE(d_->pendingTaskID());
        EXPECT_FALSE(d_->subSeqXcp());
        EXPECT_FALSE(pxy_->curTaskInfo());
    }

    FwErrhandRP rp_;
    std::unique_ptr<TaskWorld> world_;
    std::shared_ptr<FakeTask> task_;
    std::shared_ptr<LogMngrData> d_;
    std::shared_ptr<ProxyInfo> pxy_;
    std::vector<std::shared_ptr<ErrLog>> logs_;
};

TEST_F(ProcessingTest, ImpactEvaluationTable) {
    // An impact of nullopt means the log was refused: neither the root nor the task sees it, no
    // exception comes back and nothing is printed.
    struct Case {
        const char* name;
        ETaskRightFlag rootRights;
        bool bRootCalls;
        bool bFatal;
        std::optional<FwErrhandRP::EDieExceptionTarget> target;
        std::vector<EFwErrorCode> reports;
        std::size_t rootSeen;
        std::size_t taskSeen;
        std::optional<EI> impact;
    };
    const auto kAll = testsupport::kRootRights;
    // The two sets differ in one right. With kNoDelegate the root is refused a task's fatal error,
    // and with kNoObserver a user error.
    const auto kNoDelegate = ETaskRightFlag::eCoreTask | ETaskRightFlag::eDieXcpTarget;
    const auto kNoObserver = ETaskRightFlag::eCoreTask | ETaskRightFlag::eDieXcpDelegateTarget;
    const auto kNone = ETaskRightFlag::eCoreTask;
    const auto kOther = FwErrhandRP::EDieExceptionTarget::eRESERVED;
    // A refusal for a missing right can report two codes, the particular one before the general
    // one: 455 then 457 for the root's own fatal error, 456 then 458 for a task's. A user error
    // reports 458 alone.
    const std::vector<Case> cases = {
        {"target not the root", kAll, false, true, kOther, {EFwErrorCode::VFE_00454}, 0, 0, std::nullopt},
        {"root's own fatal", kAll, true, true, std::nullopt, {}, 1, 0, EI::eByFatalError},
        {"root's own fatal, no right", kNone, true, true, std::nullopt,
         {EFwErrorCode::VFE_00455, EFwErrorCode::VFE_00457}, 0, 0, std::nullopt},
        {"task fatal", kAll, false, true, std::nullopt, {}, 1, 1, EI::eByFatalError},
        {"task fatal, root no delegate right", kNoDelegate, false, true, std::nullopt,
         {EFwErrorCode::VFE_00456, EFwErrorCode::VFE_00458}, 0, 0, std::nullopt},
        {"user error, root observes", kAll, false, false, std::nullopt, {}, 1, 1, EI::eByUserError},
        {"user error, root does not observe", kNoObserver, false, false, std::nullopt, {EFwErrorCode::VFE_00458},
         0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest runs these once for the whole test, so they are called by hand to keep logs, data
        // and the static target of one row out of the next.
        TearDown();
        SetUp();
        Make(c.rootRights);
        // Makes the test thread the root's. The log below then carries task ID 1 in place of 42.
        if (c.bRootCalls) world_->Bind(world_->root);
        // Has to follow Make, since set-up fails when the target is already something other than
        // the root.
        if (c.target) FwErrhandRP::_ResetDieXcpTarget(c.target);
        // Both captures start after the preparation, so they hold the output of the processing
        // alone.
        testsupport::LMPrintCapture prints;
        vlogapi::ReportCapture cap;
        auto e = Log(c.bFatal ? ELogType::FTL : ELogType::ERR, c.bRootCalls ? 1 : 42);
        auto xp = Process(e);
        EXPECT_EQ(testsupport::Codes(cap), c.reports);
        EXPECT_EQ(world_->root->seen.size(), c.rootSeen);
        EXPECT_EQ(task_->seen.size(), c.taskSeen);
        EXPECT_EQ(e->errorImpact(), c.impact);
        // An exception is handed back for a fatal error that was accepted; a user error or a
        // refused log gives null.
        EXPECT_EQ(xp != nullptr, c.bFatal && c.impact.has_value());
        EXPECT_EQ(prints.Count(), !c.bFatal && c.impact ? 1u : 0u);  // a shared user error is printed once
        ExpectEnded();
    }
}

TEST_F(ProcessingTest, NotificationOutcomes) {
    struct Case {
        const char* name;
        ELogType lt;
        // Changes the fake root or task before the log is processed.
        std::function<void(ProcessingTest&)> arrange;
        bool bXt;
        bool bUnh;
        ELogapiOperationOption opt;
        std::size_t taskSeen;
        std::optional<EI> impact;
        // "die" stands for a DieException, "api" for an ITaskException, and "none" for a null
        // exception pointer.
        const char* result;  // "none", "die", "api"
    };
    using O = ELogapiOperationOption;
    // The root is asked first: if it answers false, or the impact changes during its callback, the
    // task is not notified. For a fatal error the impact is the same in the five rows; what
    // differs is whether an exception comes back and of which type.
    const std::vector<Case> cases = {
        {"root answers false", ELogType::ERR, [](ProcessingTest& t_) { t_.world_->root->answer = false; }, false,
         false, O::eDontCare, 0, EI::eNIByProcessingFailure, "none"},
        {"root lets it go meanwhile", ELogType::ERR,
         [](ProcessingTest& t_) {
             // The callback returns true, so it is the changed impact that stops the processing,
             // and that impact is kept.
             t_.world_->root->onError = [](const std::shared_ptr<ErrLog>& e_) {
                 e_->_UpdateErrorImpact(EI::eNIBySharedCleanup);
                 return true;
             };
         },
         false, false, O::eDontCare, 0, EI::eNIBySharedCleanup, "none"},
        {"task callback raises", ELogType::ERR,
         [](ProcessingTest& t_) {
             // The exception must not leave Process. The task counts as notified, and the failure
             // shows in the impact.
             t_.task_->onError = [](const std::shared_ptr<ErrLog>&) -> bool { throw std::runtime_error("cb"); };
         },
         false, false, O::eDontCare, 1, EI::eNIByProcessingFailure, "none"},
        {"fatal, set error only", ELogType::FTL, [](ProcessingTest&) {}, false, false, O::eSetErrorOnly, 1,
         EI::eByFatalError, "none"},
        {"fatal, unhandled base exception", ELogType::FTL, [](ProcessingTest&) {}, false, true, O::eDontCare, 1,
         EI::eByFatalError, "none"},
        {"fatal of the application", ELogType::XFTL, [](ProcessingTest&) {}, true, false, O::eDontCare, 1,
         EI::eByFatalError, "api"},
        {"fatal during an application phase", ELogType::FTL,
         [](ProcessingTest& t_) { t_.task_->phase = ETaskXPhaseID::eXTaskRun; }, false, false, O::eDontCare, 1,
         EI::eByFatalError, "api"},
        {"fatal of the framework", ELogType::FTL, [](ProcessingTest&) {}, false, false, O::eDontCare, 1,
         EI::eByFatalError, "die"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Make();
        // Needs the root and the task that Make has just built.
        c.arrange(*this);
        testsupport::LMPrintCapture prints;
        vlogapi::ReportCapture cap;
        auto e = Log(c.lt);
        // Copies the phase into the log after arrange has run, so the row that sets eXTaskRun is
        // processed as an error of an application phase.
        e->_Adapt({.eTaskExecPhaseID_ = task_->phase});
        auto xp = Process(e, c.bXt, c.bUnh, c.opt);
        EXPECT_EQ(task_->seen.size(), c.taskSeen);
        EXPECT_EQ(e->errorImpact(), c.impact);
        // A user error turned away is printed all the same; a fatal one is not printed here.
        EXPECT_EQ(prints.Count(), c.lt == ELogType::ERR ? 1u : 0u);
        ExpectEnded();
        // A std::string makes the comparisons below compare text and not pointers.
        const std::string res = c.result;
        if (res == "none") {
            EXPECT_FALSE(xp);
            continue;
        }
        ASSERT_TRUE(xp);
        // An exception_ptr can be looked into only by rethrowing it. A type that neither handler
        // takes leaves the test body and fails it.
        try {
            std::rethrow_exception(xp);
        } catch (const tavrinrte::api::ITaskException& x_) {
            EXPECT_EQ(res, "api");
            EXPECT_TRUE(x_.isDieException());
            EXPECT_EQ(x_.uniqueID(), e->uniqueID());
            EXPECT_EQ(x_.errorCode(), -10005);
        } catch (const DieException& x_) {
            EXPECT_EQ(res, "die");
            EXPECT_EQ(x_.shortMessage(), "err");
        }
    }
}

TEST_F(ProcessingTest, SubsequentFatalErrorIsNestedIntoTheDieException) {
    Make();
    auto e = Log(ELogType::FTL);
    // Created directly because Log gives its logs a fixed message; it is still added to logs_ for
    // the clean-up.
    auto sub = FwErrhandRP::_CreateErrLog("Task_42", 42, ELogType::FTL, ELogType::FTL_IE, {.shortMsg_ = "later"});
    logs_.push_back(sub);
    // Stands for a second fatal error that arrived before the first was processed. It has to be
    // set before Process, which uses it and clears it.
    d_->SetSubSeqXcp(XcpOf(sub));
    auto xp = Process(e);
    ExpectEnded();
    ASSERT_TRUE(xp);
    try {
        std::rethrow_exception(xp);
    } catch (const DieException& x_) {
        // With a later error present, the DieException encloses a nested-error log exception, and
        // that one leads to the later error's own.
        auto nested = std::dynamic_pointer_cast<LogXcpNestedError>(x_._enclosedLogXcp());
        ASSERT_TRUE(nested);
        EXPECT_EQ(nested->_nestedLogXcp(), XcpOf(sub));
    }
}

TEST_F(ProcessingTest, FatalErrorOfAnAutoEnclosedTaskIsRefused) {
    Make();
    // This mark alone causes the refusal; the log and the rights are those of a normal fatal
    // error.
    task_->autoEncl = true;
    vlogapi::ReportCapture cap;
    auto xp = Process(Log(ELogType::FTL));
    EXPECT_FALSE(xp);
    EXPECT_EQ(testsupport::Codes(cap), std::vector{EFwErrorCode::VFE_00979});
    // Refused before any notification of the task, so the user error below is the first entry in
    // seen.
    EXPECT_TRUE(task_->seen.empty());
    ExpectEnded();
    // A user error of the same task is processed as any other.
    auto xu = Process(Log(ELogType::ERR));
    EXPECT_FALSE(xu);
    // The count of 1 comes from the user error alone, which shows that the mark stops fatal errors
    // and not user errors.
    EXPECT_EQ(task_->seen.size(), 1u);
}

}  // namespace
}  // namespace trte
