/*
 * Drives a task error record through construction, notification, queries, clearing and clean-up,
 * and checks the return value, the captured reports and the state left behind together. Entry()
 * and Keep() hand out log entries and identities that the fixture also holds, so a test can still
 * inspect them after the record has let go, and TearDown cleans them up. Callback() links a record
 * to a CbRec, which notes what was passed on and decides the answer. An entry with the task ID of
 * the record's identity is an own error, one with another ID a foreign error.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using I = EErrorImpact;

// Both Identity() and Entry() default to this ID, so an entry made without an explicit ID belongs
// to the record's own task. The tests pass 2002 to get a foreign one.
constexpr std::int64_t kTID = 1005;

// What the task-error callback saw, and what it answers.
struct CbRec {
    std::vector<std::shared_ptr<ErrLog>> seen;
    bool answer = true;
    bool bThrow = false;
    const CoreTaskError* rec = nullptr;  // to read the current entry from inside the callback
    std::shared_ptr<ErrLog> currentSeen;
    std::optional<bool> freeSeen;
};

// The lambda keeps the raw pointer, so the CbRec must outlive the record that calls it; the tests
// declare it first. The entry is noted before a possible throw, which means seen also lists
// entries whose callback raised.
std::shared_ptr<FwInvocable> Callback(CbRec* r_) {
    return std::make_shared<FwInvocable>([r_](std::shared_ptr<ErrLog> e_) -> bool {
        r_->seen.push_back(e_);
        if (r_->rec) {
            r_->freeSeen = r_->rec->isErrorFree();
            r_->currentSeen = r_->rec->_currentErrorEntry();
        }
        if (r_->bThrow) throw std::runtime_error("boom");
        return r_->answer;
    });
}

std::shared_ptr<TaskIdentity> Identity(ETaskRightFlag rights_ = ETaskRightFlag::eAppTask) {
    return std::make_shared<TaskIdentity>(TaskIdentityArgs{
        .taskName_ = "Worker_1", .taskID_ = kTID, .taskType_ = ETaskType::eCoreTask, .trMask_ = rights_});
}

class CoreTaskErrorTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& e : entries_) e->_ForceCleanUp();
        for (auto& t : ids_) t->CleanUp();
    }
    std::shared_ptr<ErrLog> Entry(bool bFatal_, I impact_, std::int64_t tid_ = kTID) {
        std::shared_ptr<ErrLog> e;
        if (bFatal_) {
            e = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = tid_, .shortMsg_ = "fatal"}});
        } else {
            e = ErrLog::Create(ELogType::ERR, {.errCode_ = -10003, .item_ = {.taskID_ = tid_, .shortMsg_ = "user"}});
        }
        e->_SetErrorImpact(impact_);
        entries_.push_back(e);
        return e;
    }
    std::shared_ptr<TaskIdentity> Keep(std::shared_ptr<TaskIdentity> t_) {
        ids_.push_back(t_);
        return t_;
    }
    std::vector<std::shared_ptr<ErrLog>> entries_;
    std::vector<std::shared_ptr<TaskIdentity>> ids_;
};

TEST_F(CoreTaskErrorTest, ConstructionAndInvalidRecord) {
    CbRec cb;
    // Not null, but without a callable. The table separates this from a null callback, which is
    // accepted as long as the identity carries no listener right.
    auto invalidCb = std::make_shared<FwInvocable>();
    struct Case {
        const char* name;
        std::shared_ptr<Mutex> ma;
        std::shared_ptr<TaskIdentity> ti;
        std::shared_ptr<FwInvocable> cbi;
        std::optional<EFwErrorCode> report;
    };
    const Case cases[] = {
        {"valid without callback", Mutex::Create(), Keep(Identity()), nullptr, {}},
        {"no mutex", nullptr, Keep(Identity()), nullptr, EFwErrorCode::FE_00103},
        {"no identity", Mutex::Create(), nullptr, nullptr, EFwErrorCode::FE_00103},
        {"listener right without callback", Mutex::Create(), Keep(Identity(ETaskRightFlag::eDieXcpTarget)), nullptr,
         EFwErrorCode::VFE_00255},
        {"invalid callback", Mutex::Create(), Keep(Identity()), invalidCb, EFwErrorCode::VFE_00256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        CoreTaskError r(c.ma, c.ti, c.cbi);
        EXPECT_EQ(testsupport::Codes(cap),
                  c.report ? std::vector<EFwErrorCode>{*c.report} : std::vector<EFwErrorCode>{});
        const bool valid = !c.report;
        EXPECT_EQ(r._apiMutex() != nullptr, valid);
        EXPECT_EQ(r.taskIdentity() != nullptr, valid);
        // A refused record also answers that it is free of errors, so this query can't tell a
        // refused record from a working one; the null mutex and identity can.
        EXPECT_TRUE(r.isErrorFree());
        EXPECT_FALSE(r.isUserError() || r.isFatalError() || r.isNoImpactFatalErrorByFrcLinkage());
        EXPECT_FALSE(r.currentErrorCode() || r.currentErrorUniqueID() || r.currentErrorShortMessage() ||
                     r._currentErrorEntry());
        EXPECT_EQ(r.dtaskUID(), valid ? std::optional<std::int64_t>(kTID) : std::nullopt);
        EXPECT_EQ(r.ToString(), valid ? "TaskError[Worker_1] None" : "");
        // Clean-up runs on refused records as well and must be harmless there. Afterwards a
        // formerly valid record behaves like a refused one: no mutex, no name, and neither
        // clearing nor notifying succeeds.
        r.CleanUp();
        EXPECT_EQ(r._apiMutex(), nullptr);
        EXPECT_EQ(r.dtaskName(), std::nullopt);
        EXPECT_FALSE(r.ClearError() || r._OnErrorNotification(Entry(false, I::eByUserError)));
    }
}

// Kind of current entry x new own error, ClearError and clean-up.
TEST_F(CoreTaskErrorTest, PrecedenceClearAndCleanUpTable) {
    enum class Op { eNotify, eClear, eCleanUp };
    struct Kind {
        const char* name;
        bool bFatal;
        std::optional<I> lowerTo;  // the impact the current entry is given after it became current
    };
    // The lowered kinds start with a real impact, because the pre-check turns away entries such as
    // those with eNoImpact; the impact drops once the entry is current.
    const Kind kinds[] = {
        {"ERR, no impact", false, I::eNIBySharedCleanup},
        {"ERR, real", false, std::nullopt},
        {"FTL, real", true, std::nullopt},
        {"FTL, linkage", true, I::eNIByFrcLinkage},
        {"ERR, linkage", false, I::eNIByFrcLinkage},
    };
    struct Expect {
        bool res;
        bool newCurrent;             // notify: the new entry is current
        bool oldCurrent;             // the old entry is still current
        // Empty goes with oldCleanedUp: an entry that was cleaned up no longer answers an impact.
        std::optional<I> oldImpact;  // the old entry's impact afterwards
        bool oldCleanedUp;
        std::optional<EFwErrorCode> report;
        std::size_t warnings;
    };
    // Rows: kinds; columns: notify, clear, clean-up.
    const Expect table[5][3] = {
        {{true, true, false, I::eNIBySharedCleanup, false, {}, 0},
         {true, false, false, I::eNIBySharedCleanup, false, {}, 0},
         {true, false, false, I::eNIBySharedCleanup, false, {}, 0}},
        {{true, true, false, I::eNIByLogTypePrecedence, false, {}, 0},
         {true, false, false, std::nullopt, true, {}, 0},
         {true, false, false, std::nullopt, true, {}, 0}},
        {{false, false, true, I::eByUserError, false, EFwErrorCode::VFE_00260, 0},
         {false, false, true, I::eByUserError, false, {}, 1},
         {false, false, false, I::eByUserError, false, {}, 0}},
        {{true, true, false, I::eNIByFrcLinkage, false, {}, 0},
         {false, false, true, I::eNIByFrcLinkage, false, {}, 1},
         {false, false, false, I::eNIByFrcLinkage, false, {}, 0}},
        {{true, true, false, I::eNIByFrcLinkage, false, {}, 0},
         {true, false, false, std::nullopt, true, {}, 0},
         {true, false, false, std::nullopt, true, {}, 0}},
    };
    const char* opNames[] = {"new own error", "ClearError", "clean-up"};
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        for (int o = 0; o < 3; ++o) {
            const auto& kind = kinds[k];
            const auto& x = table[k][o];
            SCOPED_TRACE(std::string(kind.name) + " / " + opNames[o]);
            CbRec cb;
            CoreTaskError r(Mutex::Create(), Keep(Identity()), Callback(&cb));
            auto old = Entry(kind.bFatal, I::eByUserError);
            ASSERT_TRUE(r._OnErrorNotification(old));
            if (kind.lowerTo) old->_UpdateErrorImpact(*kind.lowerTo);
            // Forget the call made for the setup, so that seen holds nothing but what the
            // operation under test caused.
            cb.seen.clear();

            auto neu = Entry(false, I::eByUserError);
            vlogapi::ReportCapture cap;
            bool res = false;
            switch (static_cast<Op>(o)) {
                case Op::eNotify:
                    res = r._OnErrorNotification(neu);
                    break;
                case Op::eClear:
                    res = r.ClearError();
                    break;
                case Op::eCleanUp:
                    r.CleanUp();  // its clearing answers nobody: res stays unchecked
                    res = x.res;
                    break;
            }
            EXPECT_EQ(res, x.res);
            EXPECT_EQ(testsupport::Codes(cap),
                      x.report ? std::vector<EFwErrorCode>{*x.report} : std::vector<EFwErrorCode>{});
            // Codes() leaves out records without an error code, so the difference counts the
            // warnings. Clearing a real fatal error gives one record and no code, 1 - 0 = 1; the
            // refused notification gives one record with a code, 1 - 1 = 0.
            EXPECT_EQ(cap.Count() - testsupport::Codes(cap).size(), x.warnings);
            const bool bFree = r.isErrorFree();
            const auto cur = r._currentErrorEntry();
            EXPECT_EQ(bFree, cur == nullptr);
            EXPECT_EQ(cur == neu, x.newCurrent);
            EXPECT_EQ(cur == old, x.oldCurrent);
            EXPECT_EQ(old->isInvalid(), x.oldCleanedUp);
            EXPECT_EQ(old->errorImpact(), x.oldImpact);
            // The callback hears of an entry only if it was accepted: with a real fatal error
            // current, the refused notification must leave seen empty.
            const bool bCalled = static_cast<Op>(o) == Op::eNotify && x.res;
            EXPECT_EQ(cb.seen,
                      bCalled ? std::vector<std::shared_ptr<ErrLog>>{neu} : std::vector<std::shared_ptr<ErrLog>>{});
            r.CleanUp();
        }
    }
}

TEST_F(CoreTaskErrorTest, QueriesOfTheCurrentEntry) {
    CbRec cb;
    CoreTaskError r(Mutex::Create(), Keep(Identity()), Callback(&cb));
    cb.rec = &r;
    // A false answer is passed on as the result of the notification but does not undo it. The
    // entry stays current, so callers can't read false as a refused entry.
    cb.answer = false;
    auto f = Entry(true, I::eByUserError);
    EXPECT_FALSE(r._OnErrorNotification(f));  // the callback's answer
    EXPECT_EQ(cb.currentSeen, f);             // current already while the callback runs
    EXPECT_EQ(cb.freeSeen, false);
    EXPECT_TRUE(r.isFatalError());
    // True for the fatal entry with real impact and also after the drop to linkage impact below.
    // isFatalError is the query that separates the two states.
    EXPECT_TRUE(r.isNoImpactFatalErrorByFrcLinkage());
    EXPECT_FALSE(r.isUserError() || r.isErrorFree());
    EXPECT_EQ(r.currentErrorCode(), -10007);
    EXPECT_EQ(r.currentErrorShortMessage(), "fatal");
    EXPECT_EQ(r.currentErrorUniqueID(), f->uniqueID());
    EXPECT_EQ(r.ToString(), "TaskError[Worker_1] " + f->ToString());
    f->_UpdateErrorImpact(I::eNIByFrcLinkage);
    EXPECT_FALSE(r.isFatalError());
    EXPECT_TRUE(r.isNoImpactFatalErrorByFrcLinkage());
    f->_UpdateErrorImpact(I::eNIByLogTypePrecedence);  // the next query drops it
    EXPECT_TRUE(r.isErrorFree());
    EXPECT_EQ(r.currentErrorCode(), std::nullopt);
    EXPECT_TRUE(f->isValid());  // dropped, not cleaned up

    // The kind follows the log type, not the impact: an ERR entry whose impact is eByFatalError
    // still counts as a user error.
    auto e = Entry(false, I::eByFatalError);
    EXPECT_FALSE(r._OnErrorNotification(e));
    EXPECT_TRUE(r.isUserError());
    EXPECT_FALSE(r.isFatalError() || r.isNoImpactFatalErrorByFrcLinkage());
    r.CleanUp();
}

// The clean-up clears the current entry while other threads read it: each
// answer is the entry's or that of a cleaned-up record (clean under the
// thread sanitizer).
TEST_F(CoreTaskErrorTest, CleanUpRacingReaders) {
    testsupport::RunWithTimeLimit(60s, [&] {
        for (int round = 0; round < 200; ++round) {
            CoreTaskError r(Mutex::Create(), Keep(Identity()), nullptr);
            auto f = Entry(true, I::eByUserError);
            (void)r._OnErrorNotification(f);
            ASSERT_EQ(r._currentErrorEntry(), f);
            constexpr int kReaders = 3;
            // CleanUp starts once all readers have completed a full pass on the live record, so
            // that they are already in their loops when it begins.
            std::latch started(kReaders);
            std::atomic<bool> done{false};
            std::atomic<int> odd{0};
            std::vector<std::thread> readers;
            for (int i = 0; i < kReaders; ++i) {
                readers.emplace_back([&] {
                    bool first = true;
                    do {
                        const auto code = r.currentErrorCode();
                        const auto msg = r.currentErrorShortMessage();
                        const auto entry = r._currentErrorEntry();
                        const auto text = r.ToString();
                        // An empty answer is legal, since the clean-up may have come first. What
                        // counts as odd is a value that belongs to neither state.
                        if (code && *code != -10007) ++odd;
                        if (msg && *msg != "fatal") ++odd;
                        if (entry && entry != f) ++odd;
                        if (!text.empty() && text.rfind("TaskError[Worker_1] ", 0) != 0) ++odd;
                        (void)r.isFatalError();
                        (void)r.isErrorFree();
                        (void)r.dtaskName();
                        // Once per reader: the latch was made for kReaders counts, and counting a
                        // std::latch below zero is undefined.
                        if (first) started.count_down();
                        first = false;
                    } while (!done.load());
                });
            }
            started.wait();
            r.CleanUp();
            // Set after CleanUp has returned, so the readers overlap the whole clean-up. The join
            // has to precede the end of the round because the threads refer to r and f by
            // reference.
            done = true;
            for (auto& t : readers) t.join();
            EXPECT_EQ(odd.load(), 0);
            EXPECT_TRUE(r.isErrorFree());
            EXPECT_EQ(r._currentErrorEntry(), nullptr);
        }
    });
}

TEST_F(CoreTaskErrorTest, PreCheckCodes) {
    CbRec cb;
    CoreTaskError r(Mutex::Create(), Keep(Identity(ETaskRightFlag::eDieXcpTarget)), Callback(&cb));
    struct Case {
        const char* name;
        std::shared_ptr<ErrLog> e;
        bool bOwn;
        std::optional<EFwErrorCode> report;
    };
    // The impact is examined before the task ID. The row "precedence impact" carries the own ID in
    // a foreign check, which alone would give VFE_00261, yet VFE_00258 is expected.
    const Case cases[] = {
        {"no entry", nullptr, true, EFwErrorCode::VFE_00257},
        {"no impact", Entry(false, I::eNoImpact), true, EFwErrorCode::VFE_00258},
        {"precedence impact", Entry(false, I::eNIByLogTypePrecedence), false, EFwErrorCode::VFE_00258},
        {"own check, other task", Entry(false, I::eByUserError, 2002), true, EFwErrorCode::VFE_00259},
        {"foreign check, own task", Entry(false, I::eByUserError), false, EFwErrorCode::VFE_00261},
        {"own check passes", Entry(false, I::eByUserError), true, {}},
        {"foreign check passes", Entry(false, I::eByUserError, 2002), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        EXPECT_EQ(r._PreCheckNotification(c.e, c.bOwn), !c.report);
        EXPECT_EQ(testsupport::Codes(cap),
                  c.report ? std::vector<EFwErrorCode>{*c.report} : std::vector<EFwErrorCode>{});
    }
    r.CleanUp();
}

TEST_F(CoreTaskErrorTest, RaisingCallbackIsReportedAndAnswersFalse) {
    CbRec cb;
    cb.bThrow = true;
    CoreTaskError r(Mutex::Create(), Keep(Identity()), Callback(&cb));
    auto e = Entry(false, I::eByUserError);
    vlogapi::ReportCapture cap;
    // The exception must not escape the notification. It is turned into a false answer and a
    // single record naming the task and the exception text, while the entry stays current.
    EXPECT_FALSE(r._OnErrorNotification(e));
    EXPECT_EQ(r._currentErrorEntry(), e);
    const auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_TRUE(recs[0].msg);
    EXPECT_NE(recs[0].msg->find("Worker_1"), std::string::npos);
    EXPECT_NE(recs[0].msg->find("boom"), std::string::npos);
    r.CleanUp();
}

TEST_F(CoreTaskErrorTest, ForeignPathWithAndWithoutListenerRight) {
    testsupport::RunWithTimeLimit(20s, [&] {
        for (const bool bRight : {true, false}) {
            SCOPED_TRACE(bRight ? "listener right" : "no listener right");
            CbRec cb;
            auto ma = Mutex::Create();
            TaskErrorExtended r(ma, Keep(Identity(bRight ? ETaskRightFlag::eDieXcpTarget : ETaskRightFlag::eAppTask)),
                                Callback(&cb));
            // An own user error is current before the foreign fatal one arrives, so the later
            // check can show that a foreign entry is passed to the callback without displacing it.
            auto own = Entry(false, I::eByUserError);
            ASSERT_TRUE(r._OnErrorNotification(own));
            cb.seen.clear();
            auto foreign = Entry(true, I::eByFatalError, 2002);

            // Another thread holds the owner's mutex: the foreign path must not need it.
            std::mutex m;
            std::condition_variable cv;
            bool held = false, release = false;
            // Takes *ma first and then waits on cv, which releases m but not *ma. The owner's
            // mutex thus stays locked until release is set. If the notification needed it, neither
            // thread could go on and the time limit would end the test.
            std::thread holder([&] {
                std::lock_guard lk(*ma);
                std::unique_lock ul(m);
                held = true;
                cv.notify_all();
                cv.wait(ul, [&] { return release; });
            });
            {
                std::unique_lock ul(m);
                cv.wait(ul, [&] { return held; });
            }
            vlogapi::ReportCapture cap;
            const bool res = r._OnErrorNotification(foreign);
            {
                std::lock_guard lk(m);
                release = true;
            }
            cv.notify_all();
            holder.join();

            EXPECT_EQ(res, bRight);
            EXPECT_EQ(cb.seen,
                      bRight ? std::vector<std::shared_ptr<ErrLog>>{foreign} : std::vector<std::shared_ptr<ErrLog>>{});
            EXPECT_EQ(testsupport::Codes(cap),
                      bRight ? std::vector<EFwErrorCode>{} : std::vector<EFwErrorCode>{EFwErrorCode::VFE_00262});
            EXPECT_EQ(r._currentErrorEntry(), own);
            EXPECT_EQ(foreign->errorImpact(), I::eByFatalError);
            EXPECT_FALSE(r._OnErrorNotification(nullptr));  // no report on this path
            r.CleanUp();
            EXPECT_FALSE(r._OnErrorNotification(foreign));
        }
    });
}

}  // namespace
}  // namespace trte
