// The runnable's control operations, state predicates and queries, task
// status, and the forwarding of dispatch filters.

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
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using namespace absrunnabletest;

// Task-manager double recording stop and join requests.
class StopJoinTM : public TaskManager, public ITTMgr {
public:
    // The constructor is private, so an instance comes from here alone. A null result means the
    // registration was refused, which is why the test asserts on it before reading the records.
    static std::shared_ptr<StopJoinTM> Publish() {
        auto t = std::shared_ptr<StopJoinTM>(new StopJoinTM());
        return _PublishTMgrImpl(t) ? t : nullptr;
    }
    void Withdraw() { (void)_WithdrawTMgrImpl(this); }
    struct Stop {
        std::int64_t id;
        bool bCancel, bRemove;
    };
    std::vector<Stop> stops;
    std::vector<std::pair<std::int64_t, std::shared_ptr<Timeout>>> joins;
    // Both overrides record the request and report success without touching the task. Its status
    // therefore stays as it was, and several requests can be sent to one task and counted. The
    // pre-check and task arguments are ignored.
    bool _StopTask(std::int64_t id_, bool bCancel_, bool bRemoveTask_, const PreCheckPtr&) override {
        stops.push_back({id_, bCancel_, bRemoveTask_});
        return true;
    }
    bool _JoinTask(std::int64_t id_, const std::shared_ptr<Timeout>& t_, const PreCheckPtr&, const TaskPtr&) override {
        joins.emplace_back(id_, t_);
        return true;
    }

private:
    StopJoinTM() = default;
};

// The first round runs with no task bound and must leave both records empty. Creating a task with
// the runnable as its target binds the two, and from then on the same calls arrive under the
// task's UID.
TEST(AbsRunnableControl, StopCancelAndJoinReachTheTaskManagerOnlyWhenBound) {
    auto tm = StopJoinTM::Publish();
    ASSERT_NE(tm, nullptr);
    auto r = Make({T::eRFTRunExecutable});
    r->Stop();
    r->Cancel();
    r->Join();
    EXPECT_TRUE(tm->stops.empty());
    EXPECT_TRUE(tm->joins.empty());
    auto t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "Ctl"});
    ASSERT_NE(t, nullptr);
    const auto uid = t->dtaskUID().value();
    // The order of these three calls fixes the indices checked below. Cancel arrives as cancel and
    // remove both true, Stop as cancel false with remove true, and _Stop(false, false) as both
    // false.
    r->Cancel();
    r->Stop();
    (void)r->_Stop(false, false);
    r->Join();
    ASSERT_EQ(tm->stops.size(), 3u);
    EXPECT_TRUE(tm->stops[0].id == uid && tm->stops[0].bCancel && tm->stops[0].bRemove);
    EXPECT_TRUE(tm->stops[1].id == uid && !tm->stops[1].bCancel && tm->stops[1].bRemove);
    EXPECT_TRUE(!tm->stops[2].bCancel && !tm->stops[2].bRemove);
    ASSERT_EQ(tm->joins.size(), 1u);
    EXPECT_EQ(tm->joins[0].first, uid);
    // Join was called without a timeout, and the manager gets a null pointer for it, not a default
    // timeout object.
    EXPECT_EQ(tm->joins[0].second, nullptr);
    t->CleanUp();
    r->CleanUp();

    // The task enclosing the start-up thread is never joined.
    auto s = Make({T::eRFTRunExecutable});
    // Passing the current thread as the enclosed one makes this a start-up thread task. Join then
    // reports VUE_00008 and the manager is not asked, so the join count stays at the 1 left by the
    // first half.
    auto st = CoreTask::_CreateTask({.rbl_ = s, .enclHThrd_ = PyThread::Current()});
    ASSERT_NE(st, nullptr);
    ASSERT_TRUE(st->isEnclosingStartupThread());
    {
        ReportCapture cap;
        s->Join();
        EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::VUE_00008});
    }
    EXPECT_EQ(tm->joins.size(), 1u);
    st->CleanUp();
    s->CleanUp();
    tm->Withdraw();
}

TEST(AbsRunnableControl, SelfCheckAndTextForm) {
    auto r = Make({T::eRFTRunExecutable});
    EXPECT_TRUE(r->SelfCheck()) << "never bound";
    EXPECT_EQ(r->_ToString(true), "TestRbl");
    // A profile is enough to change the text form. Without one the runnable gives its plain name
    // "TestRbl", with one it gives the prefix followed by the profile's task name, even though no
    // task exists yet.
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Worker"});
    const std::string prefix = Txt(EFwTxtID::eMisc_TNPrefix_Runnable);
    EXPECT_EQ(r->_ToString(true), prefix + "Worker");
    auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
    ASSERT_NE(t, nullptr);
    // Once a task is bound, the text comes from its identity and no longer from the profile name
    // alone, so the compact and the long form are both compared with what the identity itself
    // returns.
    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact);
        EXPECT_EQ(r->_ToString(compact), prefix + t->taskIdentity()->_ToString(compact).value());
    }
    // Without a delegate the task's own check stores a stop; with one it passes.
    auto withDelegate = Make({T::eRFTRunExecutable});
    auto t2 = CoreTask::_CreateTask({.rbl_ = withDelegate, .taskName_ = "Checked"});
    ASSERT_NE(t2, nullptr);
    t2->_PcSetLcDelegate(MakeDelegate());
    EXPECT_TRUE(withDelegate->SelfCheck());
    // The same runnable passed this check while it was unbound. Binding it to a task without a
    // delegate is what turns the answer to false, and cleaning it up afterwards keeps it false.
    EXPECT_FALSE(r->SelfCheck());
    r->CleanUp();
    EXPECT_FALSE(r->SelfCheck()) << "cleaned up";
    EXPECT_EQ(r->_ToString(true), "TestRbl") << "cleaned up, task still referenced by the caller";
    t->CleanUp();
    t2->CleanUp();
    withDelegate->CleanUp();
    prf->CleanUp();
}

// One runnable is taken through its stages in order: nothing bound, profile only, initialized
// task, running, stop requested, done, cleaned up. Each group of checks relies on the stage set
// just before it, so the steps can't be reordered.
TEST(AbsRunnableControl, RunStatePredicatesFollowTheTask) {
    auto r = Make({T::eRFTProcessExternalMsg});
    EXPECT_FALSE(r->_isStartable()) << "neither task nor profile";
    EXPECT_FALSE(r->_isAlive() || r->_isPendingStopRequest() || r->_isPendingCancelRequest() ||
                 r->_isInLcCeaseMode());
    EXPECT_EQ(r->_lcCeaseState(), ELcCeaseTLBState::eNone);
    EXPECT_EQ(r->taskIdentity(), nullptr);
    EXPECT_EQ(r->taskError(), nullptr);
    EXPECT_EQ(r->_dtaskName(), std::nullopt);
    EXPECT_EQ(r->_lcDynamicTLB(), nullptr);
    EXPECT_EQ(r->_lcCeaseTLB(), nullptr);
    EXPECT_EQ(r->_xrNumber(), 0);
    EXPECT_EQ(r->xrNumber(), 0);
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Pred"});
    EXPECT_TRUE(r->_isStartable()) << "profile only";
    auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(r->_isStartable()) << "initialized task";
    EXPECT_EQ(r->_dtaskName(), t->dtaskName());
    // The call returns the status that results, so comparing it with the requested one proves that
    // the change took place. The following checks would mean nothing if the task were still in its
    // initial state.
    ASSERT_EQ(t->_CheckSetTaskStatus(ST::eRunning, true), ST::eRunning);
    EXPECT_FALSE(r->_isStartable()) << "started";
    EXPECT_FALSE(r->_isPendingStopRequest());
    (void)t->_CheckSetTaskStatus(ST::ePendingStopRequest, true);
    EXPECT_TRUE(r->_isPendingStopRequest());
    EXPECT_FALSE(r->_isPendingCancelRequest());
    EXPECT_TRUE(r->_PcIsMonitoringLcModeChange()) << "stopping";
    (void)t->_CheckSetTaskStatus(ST::eDone, true);
    // Monitoring goes on while a stop is merely pending and ends when the task is done, so the
    // pair of checks pins the point where it switches off.
    EXPECT_FALSE(r->_PcIsMonitoringLcModeChange()) << "done";
    EXPECT_TRUE(r->OnTimeoutExpired(nullptr, {std::any(1), std::any(std::string("x"))}).isStop());
    t->CleanUp();
    r->CleanUp();
    EXPECT_FALSE(r->_isStartable() || r->_isPendingStopRequest());
    prf->CleanUp();
}

TEST(AbsRunnableControl, StateQueriesAnswerAlikeOnAndOffTheTasksOwnRun) {
    // On the task's own run the queries use the task in place; they must
    // answer as anywhere else, and a task that has gone is no task even
    // where its old address is marked as the running task.
    auto r = Make({T::eRFTProcessExternalMsg});
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "OwnRun"});
    auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
    ASSERT_NE(t, nullptr);
    // A second task with its own runnable and profile is needed so that the running-task mark can
    // name a task that is valid but not the one bound to r.
    auto otherRbl = Make({T::eRFTProcessExternalMsg});
    auto otherPrf = CoreTaskProfile::CreateProfile({.rbl_ = otherRbl, .taskName_ = "Other"});
    auto other = CoreTask::_CreateTask({.fwtPrf_ = otherPrf});
    ASSERT_NE(other, nullptr);
    // Putting the answers into one vector lets a single comparison cover them all. A missing UID
    // becomes -1 and the API context is cast to its number. The checks below use index 1 for
    // _isRunning and index 8 for _taskUID, so new entries belong at the end.
    const auto answers = [&] {
        return std::vector<std::int64_t>{r->_isStarted(),
                                         r->_isRunning(),
                                         r->_isStopping(),
                                         r->_isAborting(),
                                         r->_isPendingStopRequest(),
                                         r->_isInLcCeaseMode(),
                                         r->_isOperating(),
                                         r->_PcIsMonitoringLcModeChange(),
                                         r->_taskUID().value_or(-1),
                                         static_cast<std::int64_t>(r->_GetTaskApiContext())};
    };
    const auto uid = t->dtaskUID();
    ASSERT_TRUE(uid.has_value());
    // The same task steps through these states, so they must stay in an order it can follow. It
    // already is in eInitialized after its creation, so that state is read but not set.
    for (const auto st : {ST::eInitialized, ST::eRunning, ST::ePendingStopRequest, ST::eProcessingAborted}) {
        SCOPED_TRACE(static_cast<int>(st));
        if (st != ST::eInitialized) {
            ASSERT_EQ(t->_CheckSetTaskStatus(st, true), st);
        }
        // This reading is made with no mark in place and serves as the reference. The two marks
        // below sit in separate scopes, so each one has ended before the next begins.
        const auto off = answers();
        EXPECT_EQ(off[1], st == ST::eRunning ? 1 : 0);
        EXPECT_EQ(off[8], *uid);
        {
            const RunningTaskMark mark(t.get());
            EXPECT_EQ(answers(), off) << "on the own run";
        }
        {
            const RunningTaskMark mark(other.get());
            EXPECT_EQ(answers(), off) << "on another task's run";
        }
    }
    // The address has to be taken before the reset. It is used purely as a value for the mark
    // afterwards, since the object behind it no longer exists.
    AbsCoreTask* const gone = t.get();
    t.reset();  // dropped without a clean-up: the runnable stays bound to it
    const RunningTaskMark mark(gone);
    // Here the mark equals the address the runnable was bound to, so a query that trusted the
    // address match alone would read a destroyed object. The expected answers are those of a
    // runnable with no task: false, no UID and a null task.
    EXPECT_FALSE(r->_isStarted() || r->_isRunning() || r->_isAborting() || r->_isOperating());
    EXPECT_EQ(r->_taskUID(), std::nullopt);
    EXPECT_EQ(r->_dTask(), nullptr);
    other->CleanUp();
    otherRbl->CleanUp();
    otherPrf->CleanUp();
    r->CleanUp();
    prf->CleanUp();
}

TEST(AbsRunnableControl, TargetFactsAnswerAsTheSingleQueries) {
    // The dispatcher reads a target's task ID and operating state in one
    // look; it must answer as the two queries do, on and off the task's run.
    const auto singles = [](const AbsRunnable& r_) {
        // The operating state counts only together with a task ID, so a runnable without a task
        // yields an empty ID and false. This is the combination that _targetFacts has to
        // reproduce.
        const auto tid = r_._agentTaskID();
        return std::pair{tid, tid && r_._isOperating()};
    };
    const auto facts = [](const AbsRunnable& r_) {
        const auto f = r_._targetFacts();
        return std::pair{f.tid, f.bOperating};
    };
    auto unbound = Make({T::eRFTProcessExternalMsg});
    EXPECT_EQ(facts(*unbound), std::pair(std::optional<std::int64_t>{}, false));
    auto r = Make({T::eRFTProcessExternalMsg});
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Facts"});
    auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
    ASSERT_NE(t, nullptr);
    const auto uid = t->dtaskUID();
    ASSERT_TRUE(uid.has_value());
    // The rows are applied one after another to one task, so their order is the order of its life.
    // An initialized task already counts as operating although it has not started; from the stop
    // request on, the answer is false.
    const struct {
        ST st;
        bool bOperating;
    } cases[] = {
        {ST::eInitialized, true},
        {ST::eRunning, true},
        {ST::ePendingStopRequest, false},  // terminating
        {ST::eDone, false},                // terminated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.st));
        if (c.st != ST::eInitialized) {
            ASSERT_EQ(t->_CheckSetTaskStatus(c.st, true), c.st);
        }
        const auto off = facts(*r);
        EXPECT_EQ(off, singles(*r));
        EXPECT_EQ(off, std::pair(std::optional<std::int64_t>(*uid), c.bOperating));
        // The mark comes after the unmarked reading and ends with the loop pass. If it were set
        // earlier, both readings would be taken on the task's own run and the comparison would
        // show nothing.
        const RunningTaskMark mark(t.get());
        EXPECT_EQ(facts(*r), off) << "on the own run";
    }
    AbsCoreTask* const gone = t.get();
    t.reset();  // dropped without a clean-up: the runnable stays bound to it
    const RunningTaskMark mark(gone);
    EXPECT_EQ(facts(*r), std::pair(std::optional<std::int64_t>{}, false));
    // The combined query and the two single ones must also agree once the task is gone, with the
    // stale address still marked as running.
    EXPECT_EQ(facts(*r), singles(*r));
    unbound->CleanUp();
    r->CleanUp();
    prf->CleanUp();
}

TEST(AbsRunnableControl, StateReadsRacingTheStateChangesSeeThemInOrder) {
    // Readers on the task's own run and elsewhere read the state while it
    // steps on: each reader sees the steps in their order, never one it has
    // passed, and each predicate answers as the state it last saw allows.
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [] {
        // The array index serves as the position in the task's life, so the entries must be listed
        // in the order in which they are set. Readers can then compare states as plain numbers.
        const ST steps[] = {ST::eInitialized, ST::ePendingRun,         ST::eRunning,
                            ST::ePendingStopRequest, ST::eProcessingStopped, ST::eDone};
        constexpr int kSteps = static_cast<int>(std::size(steps));
        // Maps a status to its index, for example eRunning to 2. A missing status or one outside
        // the table gives -1, which a reader that has already seen a step counts as a fault,
        // because -1 is below its last position.
        const auto posOf = [&](std::optional<ST> st_) {
            for (int i = 0; i < kSteps; ++i)
                if (st_ == steps[i]) return i;
            return -1;
        };
        auto r = Make({T::eRFTProcessExternalMsg});
        auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Race"});
        auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
        ASSERT_NE(t, nullptr);
        constexpr int kReaders = 4;
        std::atomic<int> seen[kReaders];
        // Starting at -1 makes the main thread wait at step 0 until each reader has finished a
        // first round. No state change happens before all of them are reading.
        for (auto& a : seen) a.store(-1);
        std::atomic<bool> bDone{false};
        std::atomic<int> faults{0};
        std::vector<std::thread> readers;
        for (int k = 0; k < kReaders; ++k) {
            readers.emplace_back([&, k] {
                // Half of them read as the task's own run does.
                std::optional<RunningTaskMark> mark;
                // Readers 0 and 2 carry the mark for the whole of their thread function, readers 1
                // and 3 go without it. The optional allows both kinds to share the same loop.
                if (k % 2 == 0) mark.emplace(t.get());
                int last = -1;
                while (!bDone.load()) {
                    // The status is read before and after the three predicates, which encloses
                    // them in a window of steps. With pos 1 and after 2, _isRunning may answer
                    // either way, since the change to eRunning may fall in between; with both at 2
                    // only true is accepted.
                    const int pos = posOf(t->dtaskStatusID());
                    const bool bRunning = r->_isRunning();
                    const bool bStopping = r->_isStopping();
                    const bool bOperating = r->_targetFacts().bOperating;
                    const int after = posOf(t->dtaskStatusID());
                    // A fault is a step backwards, either against the previous round or within
                    // this one. Staying on the same step is fine, and so is moving ahead.
                    if (pos < last || after < pos) faults.fetch_add(1);
                    // Each predicate read comes between the two state reads:
                    // some step from pos to after answers it so.
                    const auto between = [&](bool ans_, bool (*pred_)(ST)) {
                        // The lower bound is raised to 0 so that a position of -1 can't index the
                        // array. If after is -1 the loop has no passes and the result is false,
                        // which is counted as a fault.
                        for (int i = std::max(pos, 0); i <= after; ++i)
                            if (pred_(steps[i]) == ans_) return true;
                        return false;
                    };
                    if (!between(bRunning, [](ST s_) { return trte::isRunning(s_); })) faults.fetch_add(1);
                    if (!between(bStopping, [](ST s_) { return trte::isStopping(s_); })) faults.fetch_add(1);
                    if (!between(bOperating, [](ST s_) { return !trte::isTerminated(s_) && !trte::isTerminating(s_); }))
                        faults.fetch_add(1);
                    last = after;
                    // Stored at the end of the round, so a value of i tells the main thread that
                    // this reader has read step i and has also checked its predicates against it.
                    seen[k].store(after);
                }
            });
        }
        for (int i = 0; i < kSteps; ++i) {
            if (i > 0) {
                const auto got = t->_CheckSetTaskStatus(steps[i], true);
                EXPECT_EQ(got, steps[i]);
                // If a step is refused, no reader will ever store its index, and the wait below
                // would spin until the time limit. Leaving the loop lets the readers be stopped
                // and joined in the normal way.
                if (got != steps[i]) break;
            }
            // Every reader reads this step before the next one comes.
            for (auto& a : seen)
                while (a.load() < i) std::this_thread::yield();
        }
        // The flag must be set before the joins, because the readers loop until they see it.
        // Clean-up follows the joins, as the readers use the task and the runnable up to their
        // end.
        bDone.store(true);
        for (auto& th : readers) th.join();
        EXPECT_EQ(faults.load(), 0);
        t->CleanUp();
        r->CleanUp();
        prf->CleanUp();
    });
}

// Dispatcher double recording the filter requests it gets.
class RecDisp : public TestRbl, public IDispMsgDeserializer {
public:
    // The runnable type eFwDsprRbl gives this double the role of the dispatcher, while the run
    // callback allows it to be bound to a task like any other test runnable.
    RecDisp() : TestRbl(CallbacksOf({T::eRFTRunExecutable}), {.rblType_ = ERblType::eFwDsprRbl}) {}
    struct Req {
        bool bAdd;
        std::shared_ptr<DispatchFilter> filter;
        std::shared_ptr<IDispAgent> agent;
        std::shared_ptr<FwInvocable> callback;
    };
    std::vector<Req> reqs;
    // Returned for additions and removals alike. Setting it to false lets a test tell an answer of
    // the dispatcher from a refusal that happened before the request got there.
    bool answer = true;
    std::shared_ptr<IFwMesg> _DeserializeMsg(bool, std::int64_t, const MsgDump&,
                                             const PushMessageArgs&) override {
        return nullptr;
    }
    bool _RegisterAgentDispatchFilter(const std::shared_ptr<DispatchFilter>& f_, const std::shared_ptr<IDispAgent>& a_,
                                      const std::shared_ptr<FwInvocable>& c_) override {
        reqs.push_back({true, f_, a_, c_});
        return answer;
    }
    bool _DeregisterAgentDispatchFilter(const std::shared_ptr<DispatchFilter>& f_,
                                        const std::shared_ptr<IDispAgent>& a_,
                                        const std::shared_ptr<FwInvocable>& c_) override {
        reqs.push_back({false, f_, a_, c_});
        return answer;
    }
};

// A dispatcher whose task runs, and a running runnable with an external queue.
struct DispFixture {
    // Members are initialized in the order of their declaration, and dispTask is created from
    // disp, so disp has to stay first.
    std::shared_ptr<RecDisp> disp = AbsRunnable::CreateRunnable<RecDisp>();
    std::shared_ptr<AbsCoreTask> dispTask = CoreTask::_CreateTask({.rbl_ = disp, .taskName_ = "Disp"});
    std::vector<std::shared_ptr<AbsCoreTask>> tasks;
    std::vector<std::shared_ptr<AbsRunnable>> rbls;
    // The dispatcher's task is put into the running state at once, since requests reach the
    // dispatcher only while it runs. A test that needs the opposite moves dispTask on to eDone
    // itself.
    DispFixture() { (void)dispTask->_CheckSetTaskStatus(ST::eRunning, true); }
    // Receivers are cleaned up first, tasks before runnables, while the dispatcher is still in
    // place. The dispatcher's own pair follows in the same order.
    ~DispFixture() {
        for (auto& t : tasks) t->CleanUp();
        for (auto& r : rbls) r->CleanUp();
        dispTask->CleanUp();
        disp->CleanUp();
    }
    // Returns a runnable bound to a running task. The fixture holds on to the task as well,
    // because a runnable does not keep its task alive: with the last reference dropped, _dTask()
    // would be null.
    std::shared_ptr<TestRbl> Running(const std::vector<T>& tags_, RunnableArgs a_ = {}) {
        auto r = Make(tags_, std::move(a_));
        auto t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "Rcv"});
        EXPECT_NE(t, nullptr);
        (void)t->_CheckSetTaskStatus(ST::eRunning, true);
        rbls.push_back(r);
        tasks.push_back(t);
        return r;
    }
};


TEST(AbsRunnableControl, PropertiesFromTheGuideAndTheConnection) {
    auto r = Make({T::eRFTRunExecutable}, {.rblType_ = ERblType::eFwRbl});
    EXPECT_FALSE(r->_hpKA()) << "nothing recorded";
    auto ag = r->_apiGuide();
    // One guide takes these commands in turn, with Abort in there twice. The expected sequence
    // true, false, false, true, false shows that the latest command decides and that an earlier
    // Abort leaves nothing behind.
    for (auto [cmd, abort] : {std::pair{EExecutionCmdID::Abort(), true}, std::pair{EExecutionCmdID::Continue(), false},
                              std::pair{EExecutionCmdID::Cancel(), false}, std::pair{EExecutionCmdID::Abort(), true},
                              std::pair{EExecutionCmdID::Stop(), false}}) {
        (void)ag->_SetGetReturnedExecCmd(cmd, false);
        EXPECT_EQ(r->_hpKA(), abort) << cmd.compactName();
    }
    EXPECT_EQ(r->_utConn(), nullptr);
    EXPECT_EQ(r->_utAgent(), nullptr);
    EXPECT_FALSE(r->_isSelfManagingInternalQueue() || r->_isSelfManagingExternalQueue());
    r->CleanUp();
    EXPECT_TRUE(r->_isInvalid());
    EXPECT_EQ(r->_rblType(), std::nullopt);
    EXPECT_FALSE(r->_hpKA()) << "no guide";
}


TEST(AbsRunnableControl, BindingRefusesATaskWithAFatalErrorRecord) {
    auto r = Make({T::eRFTRunExecutable});
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Fatal"});
    auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
    ASSERT_NE(t, nullptr);
    // Creating the task has already bound it. The binding is undone first so that the later
    // _RblSetTask(t) is a new binding, the one under test.
    r->_RblSetTask(nullptr);
    auto fe = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = t->dtaskUID(), .shortMsg_ = "x"}});
    fe->_Adapt({.uniqueID_ = 4711});
    fe->_SetErrorImpact(EErrorImpact::eByFatalError);
    {
        // This inner capture takes the reports raised by the notification itself. They stay out of
        // the later capture, which must hold nothing but the code from the refused binding.
        ReportCapture quiet;
        (void)t->taskError()->_OnErrorNotification(fe);
    }
    ASSERT_TRUE(t->taskError()->isFatalError());
    ReportCapture cap;
    r->_RblSetTask(t);
    EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::VFE_00104});
    // The refusal leaves the runnable without a task; it does not fall back to the task bound
    // before.
    EXPECT_EQ(r->_dTask(), nullptr);
    t->CleanUp();
    r->CleanUp();
    prf->CleanUp();
    fe->_ForceCleanUp();
}

TEST(AbsRunnableStatus, SetTaskStatusAdmitsOnlyTerminatingStates) {
    struct Case {
        const char* name;
        ST state;
        bool bBound;
        bool bSet;
        std::vector<E> codes;
    };
    // The table covers both ends of the accepted range and the state just below it. A value that
    // is no enumerator gets a different code, FE_00103, than a valid but unsuitable state, and an
    // unbound runnable refuses without any report.
    const Case cases[] = {
        {"smallest accepted", ST::eProcessingCanceled, true, true, {}},
        {"last member", ST::eTimerProcessingAborted, true, true, {}},
        {"just below", ST::ePendingCancelRequest, true, false, {E::VFE_00110}},
        {"running", ST::eRunning, true, false, {E::VFE_00110}},
        {"no member", static_cast<ST>(99), true, false, {E::FE_00103}},
        {"unbound", ST::eProcessingStopped, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Make({T::eRFTRunExecutable});
        std::shared_ptr<AbsCoreTask> t;
        if (c.bBound) {
            t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "St"});
            ASSERT_NE(t, nullptr);
            (void)t->_CheckSetTaskStatus(ST::eRunning, true);
        }
        ReportCapture cap;
        const auto res = r->_SetTaskStatus(c.state);
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        EXPECT_EQ(res.has_value(), c.bSet);
        if (t) {
            // A refused state must leave the task in eRunning, the state set above, so the test
            // checks the task as well as the returned optional.
            EXPECT_EQ(t->dtaskStatusID(), c.bSet ? c.state : ST::eRunning);
            t->CleanUp();
        }
        r->CleanUp();
    }
}

TEST(AbsRunnableStatus, DefaultFilterWithdrawnOnceAtTheFirstAcceptedState) {
    struct Case {
        const char* name;
        std::vector<T> tags;
        std::optional<ERblType> type;
        bool bRegistered;     // the run registered the default filter
        bool bStopPending;    // a stop request before the first state
        bool bDispRunning;
        bool bMsgOff;
        bool bWithdrawn;
    };
    // Compared with the first row, the last four each take away one condition: the registration,
    // the external queue, the running dispatcher or messaging. Any one of them missing prevents
    // the withdrawal. A pending stop request does not, as the second row shows.
    const Case cases[] = {
        {"plain", {T::eRFTProcessExternalMsg}, std::nullopt, true, false, true, false, true},
        {"stop pending", {T::eRFTProcessExternalMsg}, std::nullopt, true, true, true, false, true},
        {"never registered", {T::eRFTProcessExternalMsg}, std::nullopt, false, false, true, false, false},
        {"no external queue", {T::eRFTRunExecutable}, std::nullopt, true, false, true, false, false},
        {"dispatcher not running", {T::eRFTProcessExternalMsg}, std::nullopt, true, false, false, false, false},
        {"messaging off", {T::eRFTProcessExternalMsg}, std::nullopt, true, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DispFixture fx;
        auto r = fx.Running(c.tags, {.rblType_ = c.type});
        auto t = r->_dTask();
        ASSERT_NE(t, nullptr);
        if (!c.bDispRunning) (void)fx.dispTask->_CheckSetTaskStatus(ST::eDone, true);
        if (c.bStopPending) (void)t->_CheckSetTaskStatus(ST::ePendingStopRequest, true);
        r->_SetDefaultFilterRegistered(c.bRegistered);
        // Declared after the fixture, so it is destroyed before it at the end of the pass. The
        // configuration is thus restored before the fixture cleans up and before the next case
        // starts.
        std::optional<testsupport::RteConfigGuard> off;
        if (c.bMsgOff) off.emplace(kMessagingOff);
        // Two terminating states are set in a row. The first one triggers the withdrawal, the
        // second must not repeat it, so one recorded request is expected and not two. The flag is
        // cleared even in the cases where no request is sent.
        EXPECT_TRUE(r->_SetTaskStatus(ST::eProcessingStopped).has_value());
        EXPECT_TRUE(r->_SetTaskStatus(ST::eProcessingAborted).has_value());
        EXPECT_FALSE(r->_isDefaultFilterRegistered());
        ASSERT_EQ(fx.disp->reqs.size(), c.bWithdrawn ? 1u : 0u);
        if (c.bWithdrawn) {
            const auto& q = fx.disp->reqs[0];
            EXPECT_FALSE(q.bAdd);
            EXPECT_EQ(q.agent, r);
            EXPECT_EQ(q.callback, nullptr);
            EXPECT_TRUE(q.filter->isCleanedUp()) << "a forwarded removal consumes the filter";
        }
        EXPECT_EQ(t->dtaskStatusID(), ST::eProcessingAborted);
    }
}

TEST(AbsRunnableStatus, DefaultFilterWithdrawnOnceWhenStatesRace) {
    DispFixture fx;
    auto r = fx.Running({T::eRFTProcessExternalMsg});
    r->_SetDefaultFilterRegistered(true);
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
        std::vector<std::thread> ts;
        for (auto st : {ST::eProcessingStopped, ST::eProcessingCanceled, ST::eProcessingAborted, ST::eSetupAborted}) {
            // The state is captured by value because the loop variable changes with each pass; r
            // can be captured by reference since it outlives the joins. Which state wins is left
            // open, so the results are dropped and just the number of requests is checked.
            ts.emplace_back([&r, st] { (void)r->_SetTaskStatus(st); });
        }
        for (auto& t : ts) t.join();
    });
    EXPECT_EQ(fx.disp->reqs.size(), 1u);
}

TEST(AbsRunnableStatus, ForwardingRefusalsAndTargets) {
    using Ch = EMessageChannel;
    DispFixture fx;
    // The receivers differ in their queues: x has the external one, xi both, plain neither, and
    // iOnly the internal one without the external. The refusal cases below pick the one that lacks
    // what the filter needs.
    auto x = fx.Running({T::eRFTProcessExternalMsg});
    auto xi = fx.Running({T::eRFTProcessExternalMsg, T::eRFTProcessInternalMsg});
    auto plain = fx.Running({T::eRFTRunExecutable});
    auto iOnly = fx.Running({T::eRFTRunExecutable, T::eRFTProcessInternalMsg});
    auto gone = Make({T::eRFTProcessExternalMsg});
    gone->CleanUp();
    const auto uid = x->_taskUID().value();
    // The filters are built by functions so that each run gets a fresh object. This one names no
    // channel and is treated as inter-task, while the next names the intra-task channel with the
    // same UID as sender and receiver.
    auto inter = [&] { return DispatchFilter::CreateDispatchFilter({.receiverID_ = uid}); };
    auto intra = [&] {
        return DispatchFilter::CreateDispatchFilter(
            {.channelID_ = Ch::eChIntraTask, .senderID_ = uid, .receiverID_ = uid});
    };
    auto custom = [&] { return DispatchFilter::CreateDispatchFilter({.channelID_ = Ch::eChCustom, .receiverID_ = uid}); };
    // This callable takes no argument, whereas the accepted callback further down takes one. That
    // difference makes it the wrong kind.
    auto badCb = std::make_shared<FwInvocable>(std::function<void()>([] {}));
    struct Case {
        const char* name;
        std::shared_ptr<AbsRunnable> rbl;
        std::function<std::shared_ptr<DispatchFilter>()> filter;
        std::shared_ptr<FwInvocable> cb;
        bool bMsgOff;
        std::vector<E> codes;  // fatal codes of this operation
    };
    const Case cases[] = {
        {"messaging off", x, inter, nullptr, true, {}},
        {"cleaned up", gone, inter, nullptr, false, {}},
        {"dispatcher itself", fx.disp, inter, nullptr, false, {E::VFE_00116}},
        {"no filter", x, [] { return std::shared_ptr<DispatchFilter>(); }, nullptr, false, {E::VFE_00117}},
        {"custom channel", x, custom, nullptr, false, {E::VFE_00118}},
        {"internal without internal queue", x, intra, nullptr, false, {E::VFE_00119}},
        {"inter-task without external queue", plain, inter, nullptr, false, {E::VFE_00120}},
        {"internal without own registry", iOnly, intra, nullptr, false, {E::VFE_00113}},
        {"callback of the wrong kind", x, inter, badCb, false, {}},
    };
    for (const auto& c : cases) {
        // Additions and removals run through the same table, since a refusal must look the same
        // for both: false, the same codes, an untouched filter and nothing recorded at the
        // dispatcher.
        for (bool add : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (add ? " / add" : " / remove"));
            auto f = c.filter();
            std::optional<testsupport::RteConfigGuard> off;
            if (c.bMsgOff) off.emplace(kMessagingOff);
            ReportCapture cap;
            EXPECT_FALSE(c.rbl->_ForwardDispatchFilterRequest(f, c.cb, add));
            std::vector<E> vfe;
            for (auto e : testsupport::Codes(cap)) {
                // Only codes whose name starts with VFE_ are compared. An empty expectation
                // therefore means no code of this family, and other reports may still occur.
                if (fwerrcodes::Name(e).substr(0, 4) == "VFE_") vfe.push_back(e);
            }
            EXPECT_EQ(vfe, c.codes);
            if (f) {
                EXPECT_FALSE(f->isCleanedUp()) << "a refused request leaves the filter alone";
            }
            EXPECT_TRUE(fx.disp->reqs.empty());
        }
    }
    // Inter-task filters go to the dispatcher, intra-task ones to the own registry.
    auto okCb = std::make_shared<FwInvocable>(std::function<void(int)>([](int) {}));
    auto f = inter();
    EXPECT_TRUE(x->_ForwardDispatchFilterRequest(f, okCb, true));
    ASSERT_EQ(fx.disp->reqs.size(), 1u);
    EXPECT_TRUE(fx.disp->reqs[0].bAdd && fx.disp->reqs[0].filter == f && fx.disp->reqs[0].callback == okCb);
    EXPECT_FALSE(f->isCleanedUp());
    // The dispatcher now refuses, and its false is passed on to the caller. The filter is cleaned
    // up all the same, because a removal consumes it once it has been forwarded, whatever the
    // answer.
    fx.disp->answer = false;
    EXPECT_FALSE(x->_ForwardDispatchFilterRequest(f, nullptr, false)) << "the dispatcher's answer";
    EXPECT_TRUE(f->isCleanedUp());
    const auto xiUid = xi->_taskUID().value();
    auto own = DispatchFilter::CreateDispatchFilter(
        {.channelID_ = Ch::eChIntraTask, .senderID_ = xiUid, .receiverID_ = xiUid});
    EXPECT_TRUE(xi->_ForwardDispatchFilterRequest(own, nullptr, true));
    EXPECT_EQ(xi->_dispRegistry()->_size(), 1u);
    // The two requests are the addition and removal of f. The count has not grown with the
    // intra-task addition, so that one went to the runnable's own registry and bypassed the
    // dispatcher.
    EXPECT_EQ(fx.disp->reqs.size(), 2u);
    auto same = DispatchFilter::CreateDispatchFilter(
        {.channelID_ = Ch::eChIntraTask, .senderID_ = xiUid, .receiverID_ = xiUid});
    // The removal passes a different object with equal fields, and the registered entry still
    // goes, so matching is by content and not by address. The filter passed in for the removal is
    // consumed, while the one registered earlier stays intact.
    EXPECT_TRUE(xi->_ForwardDispatchFilterRequest(same, nullptr, false));
    EXPECT_EQ(xi->_dispRegistry()->_size(), 0u);
    EXPECT_TRUE(same->isCleanedUp());
    EXPECT_FALSE(own->isCleanedUp());
}

}  // namespace
}  // namespace trte
