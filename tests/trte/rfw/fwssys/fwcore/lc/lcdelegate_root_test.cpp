// The life-cycle delegate's drive of the framework root: its start, the custom
// set-up and the root's join.

#include "trte/rfw/fwssys/fwcore/lc/lcdelegate.hpp"

#include <gtest/gtest.h>

#include "lcdelegate_fixture.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using namespace lcdelegatetest;

// ---------------------------------------------------------------------------
// Root start and custom set-up

TEST_F(LcDelegateTest, RootStartTable) {
    struct Case {
        const char* name;
        // Runs on a delegate that is made but not started, so root_ already exists and its flags
        // can be set.
        std::function<void(LcDelegateTest&, LcDelegate&)> prep;
        bool bResult;
        std::optional<C> recorded;
        std::vector<C> reports;
        bool bStartCalled;
    };
    // The second and third rows stop before the root is asked, so nStart stays 0. In the last two
    // the root is asked once: a refusal and a claimed start without a running root lead to the
    // same code FE_LCSF_081 and the same report VUE_00036.
    const std::vector<Case> cases = {
        {"started", [](LcDelegateTest&, LcDelegate&) {}, true, std::nullopt, {}, true},
        {"failure recorded already",
         [](LcDelegateTest&, LcDelegate&) { LcFailure::CheckSetLcSetupFailure(C::FE_LCSF_001); }, false,
         C::FE_LCSF_001, {}, false},
        {"shut-down mode", [](LcDelegateTest&, LcDelegate& d) { d._PxyCheckSetCurSDPhase(R::eRShutdown); }, false,
         C::FE_LCSF_079, {}, false},
        {"start refused", [](LcDelegateTest& t, LcDelegate&) { t.root_->bStart = false; }, false, C::FE_LCSF_081,
         {C::VUE_00036}, true},
        {"not running after the start", [](LcDelegateTest& t, LcDelegate&) { t.root_->bRunAfterStart = false; },
         false, C::FE_LCSF_081, {C::VUE_00036}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also empties the static failure record; without it the code left by the second row would
        // refuse every start after it.
        Renew();
        const auto d = Make();
        ASSERT_NE(d, nullptr);
        c.prep(*this, *d);
        // Opened after prep, so reports caused by the preparation do not count.
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxyStartFwRoot(), c.bResult);
        // A first failure has to stay: in the second row FE_LCSF_001 is still recorded, not
        // replaced by a code of the refused start.
        EXPECT_EQ(RecordedCode(), c.recorded ? std::optional<std::int64_t>(toSInt(*c.recorded)) : std::nullopt);
        EXPECT_EQ(Codes(cap), c.reports);
        // The root is made together with the delegate, so it can be asked for its count even where
        // no start took place.
        EXPECT_EQ(root_->nStart > 0, c.bStartCalled);
        // A delegate whose start failed must not end up in normal mode, so the mode follows the
        // result in each row.
        EXPECT_EQ(d->_PxyIsLcDelegateModeNormal(), c.bResult);
        if (c.bStartCalled) {
            EXPECT_TRUE(root_->bStartSemGiven);
            EXPECT_FALSE(root_->startSem->_isValid());  // cleaned up after the call
            EXPECT_FALSE(root_->startSem->Give());      // a late give is refused
        }
    }
}

TEST_F(LcDelegateTest, FinalizeSetupTable) {
    struct Case {
        const char* name;
        bool bSetup;
        bool bFailureBefore;
        bool bWardenRecords;  // the warden's transition records a failure itself
        std::optional<C> recorded;
        // How often the delegate turns to the warden; a failure recorded before makes that
        // needless.
        std::size_t nWardenFailures;
    };
    // Third row: the default hook accepts but records nothing, so the delegate's own FE_LCSF_005
    // is what remains. Fourth row: the hook records FE_LCSF_002 during the transition, and this
    // first code stays.
    const std::vector<Case> cases = {
        {"completed", true, false, false, std::nullopt, 0},
        {"incomplete, failure recorded before", false, true, false, C::FE_LCSF_001, 0},
        {"incomplete, failure free", false, false, false, C::FE_LCSF_005, 1},
        {"incomplete, the warden records", false, false, true, C::FE_LCSF_002, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        const auto d = MakeStarted();
        ASSERT_NE(d, nullptr);
        root_->bSetup = c.bSetup;
        // Has to follow the start, because a failure recorded earlier would have refused it, as
        // the start table shows.
        if (c.bFailureBefore) LcFailure::CheckSetLcSetupFailure(C::FE_LCSF_001);
        if (c.bWardenRecords) {
            // Plays a warden that records the failure inside its own transition, before the
            // delegate gets its answer.
            warden_->onFailure = [](const FakeWarden::Failure&) {
                LcFailure::CheckSetLcSetupFailure(C::FE_LCSF_002);
                return true;
            };
        }
        vlogapi::ReportCapture cap;
        EXPECT_EQ(d->_PxyFinalizeSetup(), c.bSetup);
        // The report depends on the set-up alone and appears even when an earlier failure keeps
        // the warden from being asked.
        EXPECT_EQ(cap.Has(C::VUE_00035), !c.bSetup);
        EXPECT_EQ(RecordedCode(), c.recorded ? std::optional<std::int64_t>(toSInt(*c.recorded)) : std::nullopt);
        // Asserted rather than expected, since the first entry is read below.
        ASSERT_EQ(warden_->failures.size(), c.nWardenFailures);
        if (c.nWardenFailures) {
            const auto& f = warden_->failures[0];
            EXPECT_EQ(f.cid, ELcCompID::eFwRoot);
            EXPECT_EQ(f.task, root_);
            EXPECT_TRUE(f.bSkipReply);
            EXPECT_NE(f.fl, nullptr);
            // The log made by the double has a fixed code, so the code the delegate asked for is
            // read from the log manager.
            EXPECT_EQ(lm_->lastCode, LogErrCode(C::FE_00375));
            EXPECT_EQ(lm_->lastMsg, std::optional<std::string>(Txt(EFwTxtID::eLogMsg_LcDelegate_TID_001)));
        }
    }
}

// ---------------------------------------------------------------------------
// Join

TEST_F(LcDelegateTest, JoinPaths) {
    struct Case {
        const char* name;
        bool bRunning;
        // Given to the join and expected again in the skip list; empty stands for a program
        // without a main task.
        std::optional<std::int64_t> mainUID;
        bool bMainFailed, bMainStarted, bRootStarted, bRootFailed;
        bool bJoinInTime;
        std::vector<std::pair<ELcCompID, bool>> states;
        std::vector<std::int64_t> skip;
        std::vector<C> reports;
    };
    // Row one: main task and root have started and not failed, so both are reported as stopped,
    // the main task first. Row three has the same start flags, but both have failed already and no
    // state follows. In the last row bJoin is false: one report VFE_00393, and yet the remaining
    // tasks are stopped.
    const std::vector<Case> cases = {
        {"running root, main task stopped", true, 5, false, true, true, false, true,
         {{ELcCompID::eMainXTask, false}, {ELcCompID::eFwRoot, false}}, {kRootUID, 5}, {}},
        {"root not running, no main task", false, std::nullopt, false, false, true, false, true,
         {{ELcCompID::eFwRoot, false}}, {kRootUID}, {}},
        {"main task failed already, root failed already", true, 5, true, true, true, true, true, {},
         {kRootUID, 5}, {}},
        {"never started", true, 5, false, false, false, false, true, {}, {kRootUID, 5}, {}},
        {"root does not end in time", true, std::nullopt, false, false, false, false, false, {}, {kRootUID},
         {C::VFE_00393}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        const auto d = MakeStarted();
        ASSERT_NE(d, nullptr);
        // Overrides what the start left, since MakeStarted leaves the root running.
        root_->running = c.bRunning;
        root_->bJoin = c.bJoinInTime;
        warden_->mainFailed = c.bMainFailed;
        warden_->status->mainStarted = c.bMainStarted;
        warden_->status->rootStarted = c.bRootStarted;
        warden_->status->rootFailed = c.bRootFailed;
        vlogapi::ReportCapture cap;
        // The IDs {7, 8} are the task manager's fixed answer, so the join handed back the result
        // of stopping the other tasks, also after a root that did not end.
        EXPECT_EQ(d->_PxyJoinFwRoot(c.mainUID), (std::vector<std::int64_t>{7, 8}));
        // The last injection is null: the join took the delegate away from the task manager.
        EXPECT_EQ(tm_->injected.back(), nullptr);
        // A root that no longer runs is not stopped again, though it is still joined once.
        EXPECT_EQ(root_->nStop, c.bRunning ? 1 : 0);
        if (c.bRunning) {
            EXPECT_TRUE(root_->bStopSemGiven);
        }
        EXPECT_EQ(warden_->states, c.states);
        // No task here carries a fatal error, so nothing may be reported as failed.
        EXPECT_TRUE(warden_->failures.empty());
        EXPECT_EQ(root_->nJoin, 1);
        EXPECT_NE(root_->joinTimeout, nullptr);  // bounded
        EXPECT_EQ(tm_->lastCleanup, true);
        // Root and main task are left out of the stopping; the order counts, root first, as in
        // {1001, 5}.
        EXPECT_EQ(tm_->lastSkip, c.skip);
        EXPECT_EQ(Codes(cap), c.reports);
        // The delegate stays registered until its owner cleans it up.
        EXPECT_EQ(ILcDelegate::_sgltn.load(), d.get());
    }
}

// A task's fatal error becomes its final failure, recorded for the task the
// entry names (a failure without task would be refused by the record list).
TEST_F(LcDelegateTest, JoinRecordsFinalFailuresForTheEntrysTask) {
    const auto d = MakeStarted();
    ASSERT_NE(d, nullptr);
    // The ID must match the one given to the join below.
    const auto mainTask = Task({.id = 2005});
    std::vector<std::shared_ptr<FatalLog>> entries;
    // Turns a task into a failed one: the entry names the task by ID and instance, is marked fatal
    // and then handed to the task's own error record.
    const auto failWith = [&entries](const std::shared_ptr<AbsCoreTask>& t_) {
        auto e = FatalLog::Create(ELogType::FTL,
                                  {.errCode_ = 4711, .item_ = {.taskID_ = t_->dtaskUID(), .shortMsg_ = "it broke"}});
        e->_SetErrorImpact(EErrorImpact::eByFatalError);
        e->_SetTaskInstance(t_);
        entries.push_back(e);
        (void)t_->taskError()->_OnErrorNotification(e);  // the callback's answer
        EXPECT_TRUE(t_->taskError()->isFatalError());
    };
    failWith(mainTask);
    failWith(root_);
    // The double answers with this record for any ID, so it must be the main task's own.
    tm_->mainError = mainTask->taskError();
    // Marked as started and without errors, these two would be reported as stopped, as in the
    // first row of JoinPaths; the fatal errors have to turn that into failures.
    warden_->status->mainStarted = true;
    warden_->status->rootStarted = true;
    EXPECT_EQ(d->_PxyJoinFwRoot(2005), (std::vector<std::int64_t>{7, 8}));
    // One failure for each task, the main task before the root; the size is asserted because both
    // entries are read.
    ASSERT_EQ(warden_->failures.size(), 2u);
    EXPECT_EQ(warden_->failures[0].cid, ELcCompID::eMainXTask);
    EXPECT_EQ(warden_->failures[0].task, mainTask);
    EXPECT_EQ(warden_->failures[0].fl, entries[0]);
    EXPECT_EQ(warden_->failures[1].cid, ELcCompID::eFwRoot);
    EXPECT_EQ(warden_->failures[1].task, root_);
    for (const auto& f : warden_->failures) EXPECT_TRUE(f.bSkipReply);
    EXPECT_TRUE(warden_->states.empty());  // failed, not stopped
    // The fixture does not know these logs, and they are compared above, so they are cleaned up
    // last.
    for (auto& e : entries) e->_ForceCleanUp();
}

}  // namespace
}  // namespace trte
