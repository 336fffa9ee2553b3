// The runnable's construction and set-up, its plan and executors, the binding
// to a profile or a task, and the start through the task manager.

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "absrunnable_fixture.hpp"
#include "support/lctestsupport.hpp"
#include "support/msgtestsupport.hpp"
#include "support/rbltestsupport.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"

namespace trte {
namespace {

using namespace absrunnabletest;

// The handles a task's runnable reads for every batch or message it takes
// (connection, card, plan, executors): those its set-up stored, read beside
// the clean-up without the runnable's lock, and none once the clean-up
// dropped them, never one of them again after none.
TEST(AbsRunnable, HandlesReadBesideTheCleanUp) {
    // The connection's agent has to be attached: a task runnable whose agent is detached is
    // refused at construction, and there would be no handles to read.
    auto c = ConnWith(true);
    auto r = AbsRunnable::CreateRunnable<TestRbl>(CallbacksOf({T::eRFTRunExecutable}),
                                                  RunnableArgs{.rblType_ = ERblType::eXTaskRbl, .utaskConn_ = c});
    ASSERT_FALSE(r->_isInvalid());
    using Read = std::function<const void*(const AbsRunnable&)>;
    // Each getter is reduced to a bare address, so one loop can treat four handle types alike. The
    // addresses are compared and never dereferenced, so it does not matter whether the object
    // behind one is already gone.
    const std::vector<std::pair<const char*, Read>> reads = {
        {"connection", [](const AbsRunnable& r_) -> const void* { return r_._utConn().get(); }},
        {"card", [](const AbsRunnable& r_) -> const void* { return r_._xcard().get(); }},
        {"plan", [](const AbsRunnable& r_) -> const void* { return r_._execPlan().get(); }},
        {"executors", [](const AbsRunnable& r_) -> const void* { return r_._execTable().get(); }},
    };
    // The addresses stored by the set-up, in the order of reads. They are taken before the reader
    // thread starts and not changed afterwards, so the thread may read them without a lock.
    std::vector<const void*> set;
    for (const auto& [name, read] : reads) {
        set.push_back(read(*r));
        EXPECT_NE(set.back(), nullptr) << name;
    }
    EXPECT_EQ(set[0], c.get());
    std::atomic<bool> bDone{false};
    // nOther counts reads that gave neither the stored handle nor none, nBackAfterNone counts
    // reads that gave the stored handle after none had been seen. Both must end at 0.
    std::atomic<int> nOther{0}, nBackAfterNone{0};
    // Holds the clean-up back until the reader has gone through all four handles once. Without it
    // the clean-up could be over before the first read, and the race would not take place.
    std::latch reading(1);
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
        std::thread reader([&] {
            // One flag per handle, because the clean-up may drop them at different moments: none
            // for the plan says nothing yet about the card.
            std::vector<bool> bNone(reads.size(), false);
            // The first pass is certain to run, as bDone is set after the latch has opened. Later
            // passes go on until the clean-up has returned.
            for (bool bFirst = true; !bDone; bFirst = false) {
                for (std::size_t i = 0; i < reads.size(); ++i) {
                    const void* got = reads[i].second(*r);
                    // The order of the tests matters. None sets the flag, a foreign address counts
                    // as other, and what remains is the stored handle. The sequence stored, none,
                    // stored therefore adds 1 to nBackAfterNone, while stored, stored, none adds
                    // nothing.
                    if (!got) bNone[i] = true;
                    else if (got != set[i]) ++nOther;
                    else if (bNone[i]) ++nBackAfterNone;
                }
                // Counted down on the first pass alone, since taking a latch below zero is
                // undefined behaviour.
                if (bFirst) reading.count_down();
            }
        });
        reading.wait();
        r->CleanUp();
        // Has to come before the join, because the reader leaves its loop on this flag and the
        // join would otherwise wait until the time limit.
        bDone = true;
        reader.join();
    });
    for (const auto& [name, read] : reads) EXPECT_EQ(read(*r), nullptr) << name;
    EXPECT_EQ(nOther.load(), 0);
    EXPECT_EQ(nBackAfterNone.load(), 0) << "a handle came back after the clean-up";
}

TEST(AbsRunnable, ConstructionRules) {
    // The card is cleaned up before it goes into the arguments, so the construction meets a card
    // that exists but is no longer valid. That is a different case from passing no card, which is
    // accepted.
    auto cleanedCard = std::make_shared<TaskExecCard>();
    cleanedCard->CleanUp();
    struct Case {
        const char* name;
        std::vector<T> tags;
        RunnableArgs args;
        // The code that must be among those reported. No value means that the construction has to
        // succeed without a report.
        std::optional<E> code;
    };
    // Several rows break more than one rule on purpose. The row with both internal callbacks also
    // holds both external ones, and run beside an external queue, yet VFE_00127 is the code looked
    // for. The excluded run callback leaves nothing to run, so it ends in the same VFE_00130 as a
    // runnable that was given a set-up callback alone.
    const std::vector<Case> cases = {
        {"run callback only", {T::eRFTRunExecutable}, {}, std::nullopt},
        {"external message only", {T::eRFTProcessExternalMsg}, {}, std::nullopt},
        {"no run or external callback", {T::eRFTSetUpExecutable}, {}, E::VFE_00130},
        {"type that is no member", {T::eRFTRunExecutable}, {.rblType_ = static_cast<ERblType>(1)}, E::VFE_00091},
        {"cleaned-up card", {T::eRFTRunExecutable}, {.txCard_ = cleanedCard}, E::VFE_00093},
        {"task runnable without connection", {T::eRFTRunExecutable}, {.rblType_ = ERblType::eXTaskRbl}, E::VFE_00095},
        {"framework runnable with connection",
         {T::eRFTRunExecutable},
         {.rblType_ = ERblType::eFwRbl, .utaskConn_ = ConnWith(true)},
         E::VFE_00095},
        {"detached agent",
         {T::eRFTRunExecutable},
         {.rblType_ = ERblType::eXTaskRbl, .utaskConn_ = ConnWith(false)},
         E::VFE_00096},
        {"task runnable with attached agent",
         {T::eRFTRunExecutable},
         {.rblType_ = ERblType::eMainXTaskRbl, .utaskConn_ = ConnWith(true)},
         std::nullopt},
        {"both internal callbacks win over the others",
         {T::eRFTProcessInternalMsg, T::eRFTProcessInternalQueue, T::eRFTProcessExternalMsg,
          T::eRFTProcessExternalQueue, T::eRFTRunExecutable},
         {},
         E::VFE_00127},
        {"both external callbacks", {T::eRFTProcessExternalMsg, T::eRFTProcessExternalQueue}, {}, E::VFE_00128},
        {"run and external queue", {T::eRFTRunExecutable, T::eRFTProcessExternalQueue}, {}, E::VFE_00129},
        {"excluded run callback", {T::eRFTRunExecutable}, {.rblXM_ = T::eRFTRunExecutable}, E::VFE_00130},
        {"root without cease iteration",
         {T::eRFTRunExecutable, T::eRFTPrepareCeasing, T::eRFTProcFwcErrorHandlerCallback},
         {.rblType_ = ERblType::eFwRootRbl},
         E::VFE_00099},
        {"root with its three callbacks",
         {T::eRFTRunExecutable, T::eRFTPrepareCeasing, T::eRFTProcFwcErrorHandlerCallback, T::eRFTRunCeaseIteration},
         {.rblType_ = ERblType::eFwRootRbl},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to exist before the runnable is created, since the refusals are reported during the
        // creation.
        ReportCapture cap;
        auto r = AbsRunnable::CreateRunnable<TestRbl>(CallbacksOf(c.tags), c.args);
        const auto codes = testsupport::Codes(cap);
        if (c.code) {
            // Looks for the code among those reported and does not compare the whole list, so a
            // refusal may report further codes beside it.
            EXPECT_NE(std::find(codes.begin(), codes.end(), *c.code), codes.end());
            // A refused construction still hands back an object, not null. It is both invalid and
            // cleaned up, and it has neither plan, executors nor data mutex, so callers have to
            // ask for validity and cannot rely on a null check.
            EXPECT_TRUE(r->_isInvalid());
            EXPECT_TRUE(r->isCleanedUp());
            EXPECT_FALSE(r->_isProvidingRunExecutable());
            EXPECT_EQ(r->_execPlan(), nullptr);
            EXPECT_EQ(r->_execTable(), nullptr);
            EXPECT_EQ(r->_GetDataMutex(), nullptr);
        } else {
            EXPECT_TRUE(codes.empty());
            EXPECT_FALSE(r->_isInvalid());
            EXPECT_NE(r->_GetDataMutex(), nullptr);
            EXPECT_NE(r->_xcard(), nullptr);
            // Without a type in the arguments the runnable becomes a user runnable.
            EXPECT_EQ(r->_rblType().value(), c.args.rblType_.value_or(ERblType::eUserRbl));
        }
        // Reached for refused runnables as well, which are cleaned up already, so a repeated
        // clean-up has to be harmless.
        r->CleanUp();
    }
}

// Invalid has two forms. A refused runnable is invalid and cleaned up, whereas one whose set-up
// never ran is invalid but not cleaned up, and nothing is reported for it.
TEST(AbsRunnable, SkippedSetUpAndDirectConstructionStayInvalidWithoutReport) {
    ReportCapture cap;
    auto skipped = Make({T::eRFTRunExecutable}, {.doSkipSetup_ = true});
    // Goes round CreateRunnable, so the constructor alone runs and no set-up follows it.
    auto direct = std::make_shared<TestRbl>(CallbacksOf({T::eRFTRunExecutable}));
    // The casts give both list elements the same type, which the braced list needs to be deduced.
    for (const auto& r : {std::static_pointer_cast<AbsRunnable>(skipped), std::static_pointer_cast<AbsRunnable>(direct)}) {
        EXPECT_TRUE(r->_isInvalid());
        EXPECT_FALSE(r->isCleanedUp());
        EXPECT_EQ(r->_apiGuide(), nullptr);
        EXPECT_EQ(r->_xcard(), nullptr);
    }
    EXPECT_TRUE(testsupport::Codes(cap).empty());
}

TEST(AbsRunnable, OwnCopyOfTheCard) {
    auto card = std::make_shared<TaskExecCard>();
    auto r = Make({T::eRFTRunExecutable}, {.txCard_ = card});
    ASSERT_NE(r->_xcard(), nullptr);
    EXPECT_NE(r->_xcard(), card);
    // Cleaning up the caller's card must not reach the runnable's card. If the two shared state,
    // the next check would find the runnable's card invalid.
    card->CleanUp();
    EXPECT_TRUE(r->_xcard()->isValid());
    r->CleanUp();
}

// The plan depends on the combination of callbacks and not on each one by itself. An external
// message callback alone brings the run step with it, although no run callback is given. An
// internal queue is served by the run step if there is a run callback, otherwise by the external
// queue.
TEST(AbsRunnable, PlanAndExecutorsFollowTheCallbacks) {
    struct Case {
        const char* name;
        std::vector<T> tags;
        // The complete set of steps the plan must hold; a step missing here must be missing in the
        // plan too.
        std::set<S> steps;
        // In the order of the executor table, which is not the order of the tags: external before
        // internal queue in the tags still gives internal before external here. The callback that
        // prepares ceasing gets no executor, as the last row shows.
        std::vector<T> executors;
    };
    const std::vector<Case> cases = {
        {"external message only",
         {T::eRFTProcessExternalMsg},
         {S::eRunExecutable, S::eAutoManagedExternalQueue},
         {T::eRFTProcessExternalMsg}},
        {"run and internal message",
         {T::eRFTRunExecutable, T::eRFTProcessInternalMsg},
         {S::eRunExecutable, S::eAutoManagedInternalQueue_By_RunExecutable},
         {T::eRFTRunExecutable, T::eRFTProcessInternalMsg}},
        {"external and internal queue",
         {T::eRFTProcessExternalQueue, T::eRFTProcessInternalQueue},
         {S::eCustomManagedExternalQueue, S::eCustomManagedInternalQueue_By_AutoManagedExternalQueue},
         {T::eRFTProcessInternalQueue, T::eRFTProcessExternalQueue}},
        {"external and internal message without run",
         {T::eRFTProcessExternalMsg, T::eRFTProcessInternalMsg},
         {S::eRunExecutable, S::eAutoManagedExternalQueue, S::eAutoManagedInternalQueue_By_AutoManagedExternalQueue},
         {T::eRFTProcessInternalMsg, T::eRFTProcessExternalMsg}},
        {"run with internal queue, set-up, tear-down and cease callbacks",
         {T::eRFTRunExecutable, T::eRFTProcessExternalMsg, T::eRFTProcessInternalQueue, T::eRFTSetUpExecutable,
          T::eRFTTearDownExecutable, T::eRFTPrepareCeasing, T::eRFTOnTimeoutExpired},
         {S::eSetUpExecutable, S::eTeardownExecutable, S::eRunExecutable, S::eAutoManagedExternalQueue_By_RunExecutable,
          S::eCustomManagedInternalQueue_By_RunExecutable},
         {T::eRFTRunExecutable, T::eRFTSetUpExecutable, T::eRFTTearDownExecutable, T::eRFTProcessExternalMsg,
          T::eRFTProcessInternalQueue, T::eRFTOnTimeoutExpired}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Make(c.tags);
        ASSERT_FALSE(r->_isInvalid());
        auto xp = r->_execPlan();
        ASSERT_NE(xp, nullptr);
        // Goes through the whole enumeration instead of the expected steps, so that a surplus step
        // in the plan fails as well as a missing one.
        for (const auto& m : FwEnumTraits<S>::kMembers) {
            EXPECT_EQ(xp->_IsIncludingExecStep(m.value), c.steps.count(m.value) == 1) << fwenum::Name(m.value).value();
        }
        // Compares vectors, so the order of the executors counts along with their number.
        EXPECT_EQ(r->_execTable()->_tags(), c.executors);
        for (auto t : c.executors) {
            auto x = r->_execTable()->_GetApiExecutor(t);
            ASSERT_NE(x, nullptr);
            EXPECT_EQ(x->fid(), t);
            EXPECT_EQ(x->apiGuide(), r->_apiGuide());
        }
        r->CleanUp();
        // The runnable drops its plan and also empties it. The pointer held here keeps the object
        // alive, and whoever still holds such a plan sees no steps in it and gets no text from it.
        EXPECT_EQ(r->_execPlan(), nullptr);
        EXPECT_EQ(xp->_ToString(), std::nullopt);
        EXPECT_FALSE(xp->_isIncludingRunExecutable());
    }
}

TEST(AbsRunnable, ExecutorLookUpsAndTableCleanUp) {
    auto r = Make({T::eRFTRunExecutable, T::eRFTSetUpExecutable});
    auto tbl = r->_execTable();
    // Fetched before the table is cleaned up, so that the executor itself can be examined
    // afterwards.
    auto run = tbl->_GetApiExecutor(T::eRFTRunExecutable);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(tbl->_GetApiExecutor(T::eRFTProcessExternalMsg), nullptr);
    // The tags are combined as bits here. Both callbacks have an executor, but the look-up takes
    // one tag exactly and must not answer for a mask that contains two.
    EXPECT_EQ(tbl->_GetApiExecutor(static_cast<T>(fwenum::ToInt(T::eRFTRunExecutable) |
                                                  fwenum::ToInt(T::eRFTSetUpExecutable))),
              nullptr);
    EXPECT_EQ(tbl->_GetApiExecutor(T::eNone), nullptr);
    tbl->CleanUp();
    EXPECT_EQ(tbl->_GetApiExecutor(T::eRFTRunExecutable), nullptr);
    // The table's clean-up goes on to its executors: one handed out earlier is cleaned up too and
    // no longer gives its callback's tag.
    EXPECT_TRUE(run->isCleanedUp());
    EXPECT_EQ(run->fid(), std::nullopt);
    r->CleanUp();
}

TEST(AbsRunnable, PlanLooksUpOnlyTheStepsItHolds) {
    // Built directly from a map, without a runnable, so the answers depend on these two entries
    // alone.
    AbsRunnable::RunnableExecutionPlan xp({{S::eSetUpExecutable, true}, {S::eRunExecutable, true}});
    EXPECT_TRUE(xp._isIncludingSetUpExecutable());
    EXPECT_TRUE(xp._isIncludingRunExecutable());
    EXPECT_FALSE(xp._isIncludingTeardownExecutable());
    // A value just below the set-up step is not in the map, and the look-up has to answer no for
    // it instead of failing.
    EXPECT_FALSE(xp._IsIncludingExecStep(static_cast<S>(fwenum::ToInt(S::eSetUpExecutable) - 1)));
    xp.CleanUp();
    EXPECT_FALSE(xp._isIncludingSetUpExecutable());
    EXPECT_EQ(xp._ToString(), std::nullopt);
}

// Each queue is supported by either of its two callbacks. Readers racing the
// clean-up get that answer or no support, and no support from then on.
TEST(AbsRunnable, QueueSupportComesFromEitherCallback) {
    struct Case {
        std::vector<T> tags;
        bool bInternal, bExternal;
    };
    const std::vector<Case> cases{
        {{T::eRFTRunExecutable}, false, false},
        {{T::eRFTProcessExternalMsg}, false, true},
        {{T::eRFTProcessExternalQueue}, false, true},
        {{T::eRFTRunExecutable, T::eRFTProcessInternalMsg}, true, false},
        {{T::eRFTRunExecutable, T::eRFTProcessInternalQueue}, true, false},
        {{T::eRFTProcessExternalMsg, T::eRFTProcessInternalQueue}, true, true},
        {{T::eRFTProcessExternalQueue, T::eRFTProcessInternalMsg}, true, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto r = Make(c.tags);
        ASSERT_NE(r, nullptr) << "case " << i;
        EXPECT_EQ(r->_isProvidingInternalQueue(), c.bInternal) << "case " << i;
        EXPECT_EQ(r->_isProvidingExternalQueue(), c.bExternal) << "case " << i;
        // The limit is needed because a reader goes on until it sees no support. If the clean-up
        // did not take the support away, the readers would never end.
        testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
            constexpr int kReaders = 3;
            std::atomic<int> started{0};
            std::vector<std::thread> rs;
            for (int n = 0; n < kReaders; ++n) {
                rs.emplace_back([&] {
                    // Counted before the first read. The main thread waits until all three readers
                    // have got here, so the clean-up does not start ahead of them.
                    ++started;
                    // Until no support is seen (the clean-up below brings it), then a while on.
                    bool bGone = false;
                    // The count stands still until no support was seen. The pass that first sees
                    // none makes it 1, and 199 more passes follow to catch support coming back.
                    // For the row without any queue this starts with the first pass.
                    for (int after = 0; after < 200; after += bGone ? 1 : 0) {
                        const bool in = r->_isProvidingInternalQueue(), ex = r->_isProvidingExternalQueue();
                        // Allows a no where the table says yes, since the clean-up may have got
                        // there first, but never a yes where the table says no.
                        EXPECT_TRUE((!in || c.bInternal) && (!ex || c.bExternal)) << "case " << i;
                        // Has to stand before the update of bGone, so that it judges this pass by
                        // what earlier passes saw.
                        EXPECT_FALSE(bGone && (in || ex)) << "case " << i;
                        // Needs both answers to be no. The two queries are separate reads, so
                        // during the clean-up one queue may already be gone while the other is
                        // still reported.
                        bGone = bGone || !(in || ex);
                    }
                });
            }
            while (started.load() < kReaders) std::this_thread::yield();
            r->CleanUp();
            for (auto& t : rs) t.join();
        });
        EXPECT_FALSE(r->_isProvidingInternalQueue() || r->_isProvidingExternalQueue()) << "case " << i;
    }
}

TEST(AbsRunnable, QueriesBeforeBinding) {
    auto r = Make({T::eRFTProcessExternalMsg});
    EXPECT_FALSE(r->isAttachedToFW());
    EXPECT_TRUE(r->isDetachedFromFW());
    EXPECT_FALSE(r->isStarted());
    EXPECT_FALSE(r->isRunning());
    EXPECT_FALSE(r->isTerminating());
    EXPECT_EQ(r->taskUID(), std::nullopt);
    EXPECT_EQ(r->taskConfig(), nullptr);
    EXPECT_TRUE(r->_isProvidingAutoManagedExternalQueue());
    EXPECT_FALSE(r->_isProvidingCustomManagedExternalQueue());
    EXPECT_TRUE(r->_isProvidingExternalQueue());
    EXPECT_FALSE(r->_isProvidingInternalQueue());
    // The self-check passes without any binding. It tells whether the runnable is intact, not
    // whether it can be started, which needs a profile.
    EXPECT_TRUE(r->SelfCheck());
    EXPECT_FALSE(r->_isStartable());
    // Stop, Cancel and Join have to return on a runnable that has no task, so Join must not wait
    // for one.
    r->Stop();
    r->Cancel();
    r->Join();
    r->CleanUp();
    EXPECT_FALSE(r->SelfCheck());
    EXPECT_FALSE(r->_isProvidingAutoManagedExternalQueue());
    EXPECT_EQ(r->_runnableName(), r->_PcClientName());
}

TEST(AbsRunnable, ProfileBindingAttaches) {
    auto r = Make({T::eRFTRunExecutable});
    // Creating the profile also binds it to the runnable, so no call of _RblSetTaskProfile is
    // needed before the checks that follow.
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Worker"});
    ASSERT_TRUE(prf->isValid());
    EXPECT_EQ(r->_taskProfile(), prf);
    EXPECT_TRUE(r->isAttachedToFW());
    EXPECT_FALSE(r->isRunning());
    EXPECT_TRUE(r->_isStartable());
    // A second profile is refused.
    auto prf2 = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Other"});
    // The refusal shows in the new profile, which comes out invalid, while the runnable keeps the
    // first one.
    EXPECT_FALSE(prf2->isValid());
    EXPECT_EQ(r->_taskProfile(), prf);
    // A null profile is the way to unbind. It counts as success, and the attachment ends with it.
    EXPECT_TRUE(r->_RblSetTaskProfile(nullptr));
    EXPECT_FALSE(r->isAttachedToFW());
    prf->CleanUp();
    prf2->CleanUp();
    r->CleanUp();
}

TEST(AbsRunnable, ProfileBindingTakesQueuesAndMakesTheOwnRegistry) {
    struct Case {
        const char* name;
        std::vector<T> tags;
        std::optional<ERblType> type;
        bool bMsgOff;
        // Whether the external queue, the internal queue and the runnable's own registry must be
        // there after the binding. The dispatcher row has a queue without a registry, so the
        // registry does not follow from the queue alone.
        bool xq, iq, cbr;
    };
    const Case cases[] = {
        {"external queue", {T::eRFTProcessExternalMsg}, std::nullopt, false, true, false, true},
        {"both queues", {T::eRFTProcessExternalMsg, T::eRFTProcessInternalMsg}, std::nullopt, false, true, true, true},
        {"no queue", {T::eRFTRunExecutable}, std::nullopt, false, false, false, false},
        {"dispatcher", {T::eRFTProcessExternalMsg}, ERblType::eFwDsprRbl, false, true, false, false},
        {"messaging off", {T::eRFTProcessExternalMsg}, std::nullopt, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Make(c.tags, {.rblType_ = c.type});
        ASSERT_FALSE(r->_isInvalid());
        // Switched off after construction, which refuses queue callbacks then.
        std::optional<testsupport::RteConfigGuard> off;
        // The optional keeps the guard alive to the end of this round, so messaging is still off
        // while the profile is created and bound below.
        if (c.bMsgOff) off.emplace(kMessagingOff);
        ReportCapture cap;
        auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Worker"});
        ASSERT_TRUE(prf->isValid());
        EXPECT_TRUE(testsupport::Codes(cap).empty());
        EXPECT_EQ(r->_xQueue() != nullptr, c.xq);
        EXPECT_EQ(r->_iQueue() != nullptr, c.iq);
        auto reg = r->_dispRegistry();
        EXPECT_EQ(reg != nullptr, c.cbr);
        if (reg) {
            // The registry made by the binding belongs to the runnable and must not pass itself
            // off as a task's registry.
            EXPECT_FALSE(reg->isTaskRegistry());
        }
        // Unbinding keeps the registry.
        EXPECT_TRUE(r->_RblSetTaskProfile(nullptr));
        EXPECT_EQ(r->_xQueue(), nullptr);
        // The same object as before and not merely some registry. It stays until the runnable's
        // own clean-up, which also cleans up the registry itself.
        EXPECT_EQ(r->_dispRegistry(), reg);
        r->CleanUp();
        EXPECT_EQ(r->_dispRegistry(), nullptr);
        if (reg) {
            EXPECT_TRUE(reg->isCleanedUp());
        }
        prf->CleanUp();
    }
}

// Every refusal is reported by its code alone and leaves the binding as it was.
TEST(AbsRunnable, BindingRefusals) {
    // Supplies a valid profile made for a runnable without queues. The cases below offer it to
    // runnables that have to refuse it for different reasons.
    auto plain = Make({T::eRFTRunExecutable});
    auto plainPrf = CoreTaskProfile::CreateProfile({.rbl_ = plain, .taskName_ = "Plain"});
    ASSERT_TRUE(plainPrf->isValid());
    // Cleaned up at once, so it is a profile that exists but is not valid.
    auto gonePrf = CoreTaskProfile::CreateProfile({.rbl_ = Make({T::eRFTRunExecutable}), .taskName_ = "Gone"});
    gonePrf->CleanUp();

    // Creating the task binds both its profile and the task to the runnable, which gives the state
    // in which any further task or profile has to be refused.
    auto bound = Make({T::eRFTRunExecutable});
    auto task = CoreTask::_CreateTask({.rbl_ = bound, .taskName_ = "Bound"});
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(bound->_dTask(), task);
    // A sound task with a runnable and profile of its own. Offered to other runnables, it is
    // refused for their state or for its different profile, not for a defect of the task.
    auto otherRbl = Make({T::eRFTRunExecutable});
    auto otherTask = CoreTask::_CreateTask({.rbl_ = otherRbl, .taskName_ = "Other"});
    ASSERT_NE(otherTask, nullptr);

    struct Case {
        const char* name;
        std::shared_ptr<AbsRunnable> rbl;
        std::function<void(AbsRunnable&)> call;
        E code;
    };
    // Has an external queue, which the plain profile was not made for, so binding the two fails on
    // the queues.
    auto xRbl = Make({T::eRFTProcessExternalMsg});
    auto fresh = Make({T::eRFTRunExecutable});
    auto withPrf = Make({T::eRFTRunExecutable});
    auto withPrfPrf = CoreTaskProfile::CreateProfile({.rbl_ = withPrf, .taskName_ = "WithPrf"});
    // The runnable named fresh serves two rows. That works because the refused profile of the
    // first row leaves it unbound, so it still has no profile when the task is offered later.
    const Case cases[] = {
        {"profile not valid", fresh, [&](AbsRunnable& r_) { (void)r_._RblSetTaskProfile(gonePrf); }, E::VFE_00106},
        {"profile bound", withPrf, [&](AbsRunnable& r_) { (void)r_._RblSetTaskProfile(plainPrf); }, E::VFE_00107},
        {"queues do not match", xRbl, [&](AbsRunnable& r_) { (void)r_._RblSetTaskProfile(plainPrf); }, E::VFE_00109},
        {"task bound", bound, [&](AbsRunnable& r_) { r_._RblSetTask(otherTask); }, E::VFE_00101},
        {"no profile", fresh, [&](AbsRunnable& r_) { r_._RblSetTask(otherTask); }, E::VFE_00102},
        {"another profile object", withPrf, [&](AbsRunnable& r_) { r_._RblSetTask(otherTask); }, E::VFE_00103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The state before the call, read anew for each row, because some runnables start with a
        // binding and others with none. A refusal must leave exactly this.
        const auto tp = c.rbl->_taskProfile();
        const auto tk = c.rbl->_dTask();
        const auto xq = c.rbl->_xQueue();
        ReportCapture cap;
        c.call(*c.rbl);
        // The whole list is compared, so a second report beside the expected one fails too.
        EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{c.code});
        EXPECT_EQ(c.rbl->_taskProfile(), tp);
        EXPECT_EQ(c.rbl->_dTask(), tk);
        EXPECT_EQ(c.rbl->_xQueue(), xq);
        // Matters most for the runnable with the external queue: a refused binding must not leave
        // behind the registry that a successful one would have made.
        EXPECT_EQ(c.rbl->_dispRegistry(), nullptr);
    }
    {
        // A task bound: a new profile is refused even with the old one gone.
        ReportCapture cap;
        // Takes the old profile away first, so the refusal that follows rests on the task alone
        // and gives VFE_00108 instead of the VFE_00107 for a bound profile. The single code in the
        // list also shows that the unbinding reports nothing.
        EXPECT_TRUE(bound->_RblSetTaskProfile(nullptr));
        EXPECT_FALSE(bound->_RblSetTaskProfile(plainPrf));
        EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::VFE_00108});
        EXPECT_EQ(bound->_dTask(), task);
    }
    // Tasks go first, then the profiles, then the runnables that both were bound to.
    task->CleanUp();
    otherTask->CleanUp();
    for (auto& p : {plainPrf, withPrfPrf}) p->CleanUp();
    for (auto& r : {plain, bound, otherRbl, xRbl, fresh, withPrf}) r->CleanUp();
}

TEST(AbsRunnable, TaskBindingStoresStartArgsExceptForApplicationTasks) {
    auto r = Make({T::eRFTRunExecutable});
    auto t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "Args", .args_ = Value::array({1, 2}),
                                    .kwargs_ = Value::object({{"k", "v"}})});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(r->_dTask(), t);
    // The optional has a value once the error handler is set up. What the value says is not
    // examined here.
    EXPECT_TRUE(r->_isForeignErrorListener().has_value()) << "error handler set up";
    auto xc = r->_xcard();
    ASSERT_NE(xc, nullptr);
    // The start arguments reach the runnable's own card when the task is bound, before anything is
    // started.
    ASSERT_NE(xc->args(), nullptr);
    EXPECT_EQ(*xc->args(), Value::array({1, 2}));
    ASSERT_NE(xc->kwargs(), nullptr);
    EXPECT_EQ(*xc->kwargs(), Value::object({{"k", "v"}}));
    // Unbinding drops the task only.
    r->_RblSetTask(nullptr);
    EXPECT_EQ(r->_dTask(), nullptr);
    EXPECT_NE(r->_taskProfile(), nullptr);
    t->CleanUp();
    r->CleanUp();
    EXPECT_EQ(r->_GetDataMutex(), nullptr);
}

// Records task-manager requests.
class FakeTM : public TaskManager, public ITTMgr {
public:
    // Uses new because the constructor is private and make_shared could not reach it. If the
    // manager cannot be published the result is null, so tests have to check it before use.
    static std::shared_ptr<FakeTM> Publish() {
        auto t = std::shared_ptr<FakeTM>(new FakeTM());
        return _PublishTMgrImpl(t) ? t : nullptr;
    }
    // Needed at the end of a test, or the fake would stay published for the tests that run after
    // it.
    void Withdraw() { (void)_WithdrawTMgrImpl(this); }
    int nCreate = 0, nStart = 0;
    CreateTaskArgs ct;
    // The id given back for a created task. Emptied, it stands for a creation that failed.
    std::optional<std::int64_t> createAnswer = 77;
    bool startAnswer = false;
    std::optional<std::int64_t> _CreateTask(const CreateTaskArgs& a_) override {
        ++nCreate;
        // Keeps a copy of the latest request, so a test can look at it after the call has
        // returned.
        ct = a_;
        return createAnswer;
    }
    bool _StartTask(std::int64_t, const PreCheckPtr&, bool) override {
        ++nStart;
        return startAnswer;
    }

private:
    FakeTM() = default;
};

TEST(AbsRunnable, StartFromTheProfileAsksTheTaskManagerOnce) {
    auto tm = FakeTM::Publish();
    ASSERT_NE(tm, nullptr);
    auto r = Make({T::eRFTRunExecutable});
    {
        // Without a profile the start is refused with a report, and the task manager is not asked
        // at all.
        ReportCapture cap;
        EXPECT_FALSE(r->Start());
        EXPECT_TRUE(cap.Has(E::VUE_00007));
        EXPECT_EQ(tm->nCreate, 0);
    }
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Worker"});
    // One round with an id and one without. The fake binds no task to the runnable, so the second
    // Start is free to ask again.
    for (auto answer : {std::optional<std::int64_t>(77), std::optional<std::int64_t>()}) {
        tm->createAnswer = answer;
        const int n = tm->nCreate;
        // Start succeeds exactly when the manager gives an id: true for 77, false for the empty
        // answer.
        EXPECT_EQ(r->Start(Value::array({1, 2}), Value::object({{"k", 1}})), answer.has_value());
        EXPECT_EQ(tm->nCreate, n + 1);
        EXPECT_EQ(tm->ct.fwtPrf_, prf);
        // Creation and start go out as one request, which is why nStart stays at 0 below.
        EXPECT_TRUE(tm->ct.bStart_);
        // The request names the profile and leaves the runnable empty, because the profile was
        // already created for this runnable.
        EXPECT_EQ(tm->ct.rbl_, nullptr);
        EXPECT_EQ(tm->nStart, 0);
    }
    prf->CleanUp();
    r->CleanUp();
    tm->Withdraw();
}

}  // namespace
}  // namespace trte
