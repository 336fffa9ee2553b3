/*
 * Checks that a failure view copies the error entry it is given and answers its queries from that
 * copy. Entries are made through the fixture, which holds them and force-cleans them when a test
 * ends. Frc then builds a view on an entry and opens the protected calls. The tests follow a view
 * from construction through queries, text and task updates to clean-up, and cover views that never
 * became valid.
 */
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

// Reports itself valid whatever it holds, so a test can offer a valid task that has neither a name
// nor a UID.
struct FakeTask : IErrLogTask {
    FakeTask(std::optional<std::string> n_, std::optional<std::int64_t> id_) : n(std::move(n_)), id(id_) {}
    std::optional<std::string> n;
    std::optional<std::int64_t> id;
    bool isValid() const override { return true; }
    std::optional<std::string> dtaskName() const override { return n; }
    std::optional<std::int64_t> dtaskUID() const override { return id; }
};

// Opens the protected members for the tests, as the failure record does.
struct Frc : LcFailureView {
    using LcFailureView::_feClone;
    using LcFailureView::_isFFE;
    using LcFailureView::_isInvalid;
    using LcFailureView::_UpdateTaskInfo;
    using LcFailureView::LcFailureView;
};

class LcFailureViewTest : public ::testing::Test {
protected:
    void TearDown() override {
        // An entry that a test has already force-cleaned is cleaned again here, so the call has to
        // bear repetition.
        for (auto& e : entries_) e->_ForceCleanUp();
    }
    // tn_ null: no task name.
    std::shared_ptr<ErrLog> Entry(std::optional<std::int64_t> code_, const char* tn_, std::optional<std::int64_t> tid_,
                                  bool bFatal_ = false) {
        std::shared_ptr<ErrLog> e;
        // A std::string must not be built from a null pointer, so null becomes an empty optional
        // first.
        const auto tn = tn_ ? std::optional<std::string>(tn_) : std::nullopt;
        if (bFatal_) {
            e = FatalLog::Create(ELogType::FTL, {.errCode_ = code_,
                                                 .item_ = {.taskName_ = tn, .taskID_ = tid_, .shortMsg_ = "it broke"}});
        } else {
            e = ErrLog::Create(ELogType::ERR, {.errCode_ = code_,
                                               .item_ = {.taskName_ = tn, .taskID_ = tid_, .shortMsg_ = "it broke"}});
        }
        // Set before a view sees the entry, so the view's clone has an impact to report.
        e->_SetErrorImpact(EErrorImpact::eByFatalError);
        entries_.push_back(e);
        return e;
    }
    std::vector<std::shared_ptr<ErrLog>> entries_;
};

TEST_F(LcFailureViewTest, ValidViewAnswersFromItsOwnClone) {
    auto src = Entry(-10005, "T7", 7, true);
    Frc v(
        {.cid_ = ELcCompID::eMainXTask, .ferr_ = src, .bFFE_ = true, .bRTT_ = true, .thrdName_ = "thr", .thrdID_ = 42});
    ASSERT_TRUE(v.isValid());
    // The view holds an object of its own, which is why cleaning up the view can leave src valid.
    EXPECT_NE(v._feClone(), src);
    EXPECT_EQ(v.dtaskUID(), 7);
    EXPECT_EQ(v.dtaskName(), "T7");
    EXPECT_EQ(v.errorMessage(), "it broke");
    EXPECT_EQ(v.errorCode(), -10005);
    EXPECT_EQ(v.errorImpact(), EErrorImpact::eByFatalError);
    EXPECT_EQ(v.lcCompID(), ELcCompID::eMainXTask);
    EXPECT_EQ(v.hostThreadID(), 42);
    EXPECT_EQ(v.hostThreadName(), "thr");
    EXPECT_TRUE(v._isFFE());

    // The UID stands in the brackets, then component, code and "name:UID" of the task. With a task
    // name and UID known, the host thread (thr, 42) does not appear.
    const std::string head = fmt::format("LcFailure[7] {} code:-10005 T7:7", compactName(ELcCompID::eMainXTask));
    EXPECT_EQ(v.asCompactString(), head + " it broke");
    EXPECT_EQ(v.asVerboseString(), head + " " + v._feClone()->ToString());
    EXPECT_EQ(v.ToString(), v.asVerboseString());

    v.CleanUp();
    EXPECT_TRUE(src->isValid());  // only the clone is released
}

TEST_F(LcFailureViewTest, InvalidAndCleanedUpViews) {
    // Cleaned up before any view is built on it, so the view's attempt to clone it yields nothing.
    auto gone = Entry(-10001, "T1", 1);
    gone->_ForceCleanUp();
    struct Case {
        const char* name;
        std::shared_ptr<ErrLog> ferr;
        bool bCleanUp;  // clean up a valid view
    };
    const Case cases[] = {
        {"no entry", nullptr, false},
        {"entry that cannot be cloned", gone, false},
        {"cleaned up", Entry(-10001, "T1", 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frc v({.cid_ = ELcCompID::eFwRoot,
               .ferr_ = c.ferr,
               .bFFE_ = true,
               .bRTT_ = false,
               .thrdName_ = "thr",
               .thrdID_ = 5});
        // The view is valid at first just in the "cleaned up" case; the other two are invalid from
        // construction.
        EXPECT_EQ(v.isValid(), c.bCleanUp);
        if (c.bCleanUp) v.CleanUp();
        v.CleanUp();  // a second clean-up changes nothing
        EXPECT_FALSE(v.isValid());
        EXPECT_TRUE(v._isInvalid());
        EXPECT_EQ(v._feClone(), nullptr);
        // The || tests whether each optional holds a value, not the value itself, so a present 0
        // would fail here too.
        EXPECT_FALSE(v.dtaskUID() || v.dtaskName() || v.errorMessage() || v.errorCode() || v.errorImpact());
        EXPECT_FALSE(v.asCompactString() || v.asVerboseString() || v.ToString());
        // Cleaning up a view that was valid wipes its own fields as well: component and thread go,
        // and the reporter kind falls back from framework thread to Python thread. A view that was
        // never valid keeps what it was given, even after CleanUp.
        if (c.bCleanUp) {
            EXPECT_FALSE(v.lcCompID() || v.hostThreadID() || v.hostThreadName());
            EXPECT_TRUE(v.isReportedByPyThread());
            EXPECT_FALSE(v.isReportedByCoreTask() || v.isReportedByFwThread() || v._isFFE());
        } else {  // fields as passed
            EXPECT_EQ(v.lcCompID(), ELcCompID::eFwRoot);
            EXPECT_EQ(v.hostThreadID(), 5);
            EXPECT_EQ(v.hostThreadName(), "thr");
            EXPECT_TRUE(v.isReportedByFwThread());
            EXPECT_TRUE(v._isFFE());
        }
    }
}

TEST_F(LcFailureViewTest, AnonymousCodeAndMissingTaskInText) {
    // With no task, code or UID, the head reads "None" for the UID, "-" for the code and the host
    // thread's ID 99 in the place of the task's UID.
    Frc v({.cid_ = ELcCompID::eUThrd,
           .ferr_ = Entry(std::nullopt, nullptr, std::nullopt),
           .thrdName_ = "thr",
           .thrdID_ = 99});
    EXPECT_EQ(v.errorCode(), std::nullopt);
    // An entry may carry the name of the thread that made it; the host thread's name stands in otherwise.
    const std::string head =
        fmt::format("LcFailure[None] {} code:- {}:99", compactName(ELcCompID::eUThrd), v.dtaskName().value_or("thr"));
    EXPECT_EQ(v.asCompactString(), head + " it broke");
    // Compares the leading part alone, because the entry's own text follows the head.
    EXPECT_EQ(v.asVerboseString()->substr(0, head.size()), head);
}

// The reporter kind has three states: no flag means a Python thread, false a framework thread,
// true a core task.
TEST_F(LcFailureViewTest, ReporterKindAndTaskUpdate) {
    const FakeTask task("Worker", 1005);
    const FakeTask nameless(std::nullopt, std::nullopt);
    struct Case {
        const char* name;
        std::optional<bool> bRTT;
        const IErrLogTask* task;
        bool byPy, byCore, byFw;
        std::optional<std::int64_t> uid;
        std::optional<std::string> tname;
    };
    const Case cases[] = {
        {"core task given", true, &task, false, true, false, 1005, "Worker"},
        {"framework thread, no task", false, nullptr, false, false, true, std::nullopt, std::nullopt},
        {"task without name or UID", true, &nameless, false, true, false, std::nullopt, std::nullopt},
        {"back to plain thread", std::nullopt, nullptr, true, false, false, std::nullopt, std::nullopt},
    };  // a null name expected: the entry keeps the name it was made with
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = Entry(-10002, nullptr, std::nullopt);
        // Built without bRTT_, so each case starts as a Python thread and a change of kind can
        // come from the update alone.
        Frc v({.cid_ = ELcCompID::eUThrd, .ferr_ = src, .thrdName_ = "thr", .thrdID_ = 3});
        EXPECT_TRUE(v.isReportedByPyThread());
        v._UpdateTaskInfo(c.bRTT, c.task);
        EXPECT_EQ(v.isReportedByPyThread(), c.byPy);
        EXPECT_EQ(v.isReportedByCoreTask(), c.byCore);
        EXPECT_EQ(v.isReportedByFwThread(), c.byFw);
        EXPECT_EQ(v.dtaskUID(), c.uid);
        EXPECT_EQ(v.dtaskName(), c.tname ? c.tname : src->dtaskName());
    }
    // An invalid view ignores the update: it stays with the Python thread and does not take over
    // UID 1005.
    Frc invalid({.cid_ = ELcCompID::eUThrd, .ferr_ = nullptr});
    invalid._UpdateTaskInfo(true, &task);
    EXPECT_TRUE(invalid.isReportedByPyThread());
    EXPECT_EQ(invalid.dtaskUID(), std::nullopt);
}

}  // namespace
}  // namespace trte
