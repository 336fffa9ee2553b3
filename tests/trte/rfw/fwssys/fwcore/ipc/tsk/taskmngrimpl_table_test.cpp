// The task manager's table and look-ups, the current task and the enclosing
// of threads, the exception policy, the request bookmarks, the life-cycle
// links and the lock resources.

#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "taskmngrimpl_fixture.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthread.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthreadprofile.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

using namespace taskmngrimpltest;

// Stands for a messaging peer, not a task UID. _GetTask takes both kinds of number through the
// same parameter, and the look-up cases below show that the RTE configuration's bNoMsg flag
// decides how this one is read.
constexpr std::int64_t kFwRoot = fwenum::ToInt(EMessagePeer::ePFwRoot);
constexpr std::int64_t kTmrMgr = fwenum::ToInt(EMessagePeer::ePTmrMgr);

using testsupport::TestRteConfig;

// A monitor whose coordinated shut-down a test enables.
struct TestMonitor : ILcMonitorImplView {
    std::atomic<bool> bCsds{false};
    // Lets a test offer a monitor that the task manager must refuse, even one whose coordinated
    // shut-down is enabled.
    bool bDummy = false;
    bool isValid() const override { return true; }
    bool _isDummyMonitor() const override { return bDummy; }
    bool _isCsdsEnabled() const override { return bCsds; }
    bool _isCsdsRunning() const override { return false; }
    bool _isCsdsShutdownGateOpened() const override { return false; }
    std::optional<ELcSDRequest> _hpDivAC() const override { return std::nullopt; }
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>&, const std::shared_ptr<TaskIdentity>&,
                                      const std::shared_ptr<TaskExecCard>&, bool) override {
        // This monitor makes no life-cycle block, so a test that needs one on its task has to set
        // it there itself.
        return nullptr;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t, const std::shared_ptr<Mutex>&, bool) override {
        return nullptr;
    }
};

// ---------------------------------------------------------------------------
// Task table
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, TableEdgeCases) {
    // The thread is never started. It serves as a key that tasks of several cases have in common,
    // so that two tabled tasks can compete for one entry in the look-up by thread.
    const auto thr = PyThread::Create([] {}, "shared");
    struct Case {
        const char* name;
        std::function<void(TaskMngrImpl&, const vlogapi::ReportCapture&)> run;
    };
    const std::vector<Case> cases = {
        {"duplicate UID refused, maps unchanged",
         [&](TaskMngrImpl& t_, const vlogapi::ReportCapture& cap_) {
             auto a = TestTask::Make({.id = 1101, .name = "A", .thr = thr});
             ASSERT_EQ(t_._AddTaskEntry(a, false), 1101);
             auto dup = TestTask::Make({.id = 1101, .name = "Other"});
             // The refusal must come before either look-up path is touched. The entry under the
             // UID is still A's, A is still found through the shared thread, and the duplicate's
             // own thread finds nothing.
             EXPECT_EQ(t_._AddTaskEntry(dup, false), std::nullopt);
             EXPECT_EQ(Codes(cap_), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00287});
             EXPECT_EQ(t_.GetTableEntry_(std::nullopt, thr)->teTaskInst(), a);
             EXPECT_EQ(t_.GetTableEntry_(std::nullopt, dup->dHThrd()), nullptr);
             EXPECT_TRUE(t_.RemoveFromTable_(a));
         }},
        {"removing the older of two tasks on one thread keeps the newer one found",
         [&](TaskMngrImpl& t_, const vlogapi::ReportCapture& cap_) {
             auto older = TestTask::Make({.id = 1104, .name = "Old", .thr = thr});
             auto newer = TestTask::Make({.id = 1105, .name = "New", .thr = thr});
             ASSERT_TRUE(t_._AddTaskEntry(older, false));
             ASSERT_TRUE(t_._AddTaskEntry(newer, false));
             // With two tasks on one thread, the one tabled last is found by thread, here 1105
             // rather than 1104. Both stay tabled under their own UIDs.
             EXPECT_EQ(t_.GetTableEntry_(std::nullopt, thr)->teTaskInst(), newer);
             // Removal has to look at which task the thread key leads to, not just at the thread.
             // Erasing the key because the older task ran on that thread would lose 1105, which is
             // still tabled.
             EXPECT_TRUE(t_.RemoveFromTable_(older));
             EXPECT_EQ(t_.GetTableEntry_(std::nullopt, thr)->teTaskInst(), newer);
             EXPECT_TRUE(t_.RemoveFromTable_(newer));
             EXPECT_EQ(t_.GetTableEntry_(std::nullopt, thr), nullptr);
             EXPECT_EQ(cap_.Count(), 0u);
         }},
        {"removing the newer first hands the thread back to the older",
         [&](TaskMngrImpl& t_, const vlogapi::ReportCapture& cap_) {
             auto older = TestTask::Make({.id = 1106, .name = "Old", .thr = thr});
             auto newer = TestTask::Make({.id = 1107, .name = "New", .thr = thr});
             ASSERT_TRUE(t_._AddTaskEntry(older, false));
             ASSERT_TRUE(t_._AddTaskEntry(newer, false));
             // The reverse order needs a fallback: with the newer entry gone, the thread must lead
             // to the older task again, since that one never left the table.
             EXPECT_TRUE(t_.RemoveFromTable_(newer));
             EXPECT_EQ(t_.GetTableEntry_(std::nullopt, thr)->teTaskInst(), older);
             EXPECT_TRUE(t_.RemoveFromTable_(older));
             EXPECT_EQ(cap_.Count(), 0u);
         }},
        {"a task cleaned up while tabled is purged by the next insertion",
         [&](TaskMngrImpl& t_, const vlogapi::ReportCapture& cap_) {
             auto gone = TestTask::Make({.id = 1108, .name = "Gone"});
             ASSERT_TRUE(t_._AddTaskEntry(gone, false));
             const auto e = t_.GetTableEntry_(1108);
             gone->CleanUp();
             // A cleaned-up task can no longer be taken out by handing it in, so its entry stays
             // behind until something else purges it.
             EXPECT_FALSE(t_.RemoveFromTable_(gone));
             // The count still includes the stale entry. The next insertion drops one entry and
             // adds one, which is why the count is expected to stay at n and not to grow to n + 1.
             const auto n = t_._NumTableEntries();
             auto next = TestTask::Make({.id = 1109, .name = "Next"});
             ASSERT_TRUE(t_._AddTaskEntry(next, false));
             EXPECT_EQ(t_._NumTableEntries(), n);
             EXPECT_EQ(t_.GetTableEntry_(1108, nullptr, false), nullptr);
             // The purge takes the entry out of the table but does not clean it up, so a caller
             // that fetched the shared entry earlier can go on using it.
             EXPECT_FALSE(e->isCleanedUp());
             EXPECT_TRUE(t_.RemoveFromTable_(next));
             EXPECT_EQ(cap_.Count(), 0u);
         }},
        {"tabling a task over an auto-enclosed one replaces and cleans it up",
         [&](TaskMngrImpl& t_, const vlogapi::ReportCapture& cap_) {
             auto ae = TestTask::Make({.id = 101500, .name = "AE", .thr = thr, .bAutoEncl = true});
             ASSERT_TRUE(t_._AddTaskEntry(ae, false));
             auto keep = TestTask::Make({.id = 1110, .name = "Keep", .thr = thr, .bEncl = true});
             // With false as second argument, the auto-enclosed task on the same thread is left
             // alone. The later call for 1111 omits the argument, and there the auto-enclosed task
             // is cleaned up and its UID 101500 disappears from the table.
             EXPECT_EQ(t_._AddTaskEntry(keep, false), 1110);
             EXPECT_TRUE(ae->isValid());
             EXPECT_TRUE(t_.RemoveFromTable_(keep));
             auto repl = TestTask::Make({.id = 1111, .name = "Repl", .thr = thr, .bEncl = true});
             EXPECT_EQ(t_._AddTaskEntry(repl), 1111);
             EXPECT_FALSE(ae->isValid());
             EXPECT_EQ(t_.GetTableEntry_(101500, nullptr, false), nullptr);
             EXPECT_TRUE(t_.RemoveFromTable_(repl));
             EXPECT_EQ(cap_.Count(), 0u);
         }},
        {"null task",
         [&](TaskMngrImpl& t_, const vlogapi::ReportCapture& cap_) {
             EXPECT_EQ(t_._AddTaskEntry(nullptr), std::nullopt);
             EXPECT_FALSE(t_.RemoveFromTable_(nullptr));
             EXPECT_FALSE(t_.AddToTable_(nullptr));
             // A null task is refused without an exception: the insertion answers no UID, the
             // other two calls answer false, and the three codes are expected in just this order.
             EXPECT_EQ(Codes(cap_), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00274, EFwErrorCode::VFE_00288,
                                                               EFwErrorCode::VFE_00286}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one task manager, so each has to leave the table as large as it found
        // it. The count taken here is compared after the case, which catches a leftover entry
        // before it can disturb the next one.
        const auto n = tm->_NumTableEntries();
        vlogapi::ReportCapture cap;
        // An ASSERT inside a case returns from its lambda only. The loop goes on, and the count
        // check below still runs for the case that was cut short.
        c.run(*tm, cap);
        EXPECT_EQ(tm->_NumTableEntries(), n);
    }
}

// The name key belongs to the task that brought it into the table first. A second task of the same
// name is tabled under its UID and thread but neither takes the name over nor inherits it later.
TEST_F(TaskMngrImplTest, NameKeyFollowsItsTask) {
    auto dg = Delegate();
    auto a = TestTask::Make({.id = 1130, .name = "Twin"});
    auto b = TestTask::Make({.id = 1131, .name = "Twin"});
    ASSERT_TRUE(tm->_AddTaskEntry(a, false));
    ASSERT_TRUE(tm->_AddTaskEntry(b, false));
    EXPECT_EQ(tm->_GetTaskID("Twin"), 1130);
    // Removing the task that does not own the name must leave the name key alone; erasing by name
    // alone would make the first task unreachable by its name.
    EXPECT_TRUE(tm->RemoveFromTable_(b));
    EXPECT_EQ(tm->_GetTaskID("Twin"), 1130);
    ASSERT_TRUE(tm->_AddTaskEntry(b, false));
    EXPECT_TRUE(tm->RemoveFromTable_(a));
    // The name went with the first; the second is still tabled under its UID.
    EXPECT_EQ(tm->_GetTaskID("Twin"), std::nullopt);
    EXPECT_EQ(tm->_GetTask(1131), b);
}

// ---------------------------------------------------------------------------
// Look-ups
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, LookUps) {
    auto cfg = std::make_shared<TestRteConfig>();
    // The source hands out the same shared configuration on every request, so a case can change
    // cfg->bNoMsg and have the following look-up see it. The source is set through a free function
    // and not on the task manager, so it is withdrawn at the end of the test.
    fwsubsysshare::SetRteConfigSource([cfg] { return cfg; });
    auto root = TestTask::Make({.id = 1140, .name = "Root", .type = ETaskType::eFwRootTask, .sid = EFwsID::eSvcMain});
    auto worker = TestTask::Make({.id = 1141, .name = "Worker"});
    ASSERT_TRUE(tm->_AddTaskEntry(root, false));
    ASSERT_TRUE(tm->_AddTaskEntry(worker, false));
    {
        SCOPED_TRACE("not available without a delegate");
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(tm->_isTMgrAvailable());
        EXPECT_EQ(tm->_GetTask(1141), nullptr);
        // The error look-up by task UID answers here even though _GetTask answers none for the
        // same UID, so a task's error can be read while the manager is not yet available.
        EXPECT_NE(tm->_GetTaskErrorByTID(1141), nullptr);
        EXPECT_EQ(cap.Count(), 0u);
    }
    auto dg = Delegate();
    ASSERT_TRUE(tm->_isTMgrAvailable());
    struct Case {
        const char* name;
        bool bNoMsg;
        // A UID or a peer number. With messaging on, the number of the framework root finds the
        // task whose type is eFwRootTask, here UID 1140. With messaging off, the same number is
        // looked up as a plain UID, matches nothing and gives the warning for an unknown UID.
        std::int64_t key;
        // Asks for a warning when nothing is found. It matters for unknown UIDs; a peer that has
        // no tabled task, or the broadcast peer, answers none silently even when a warning is
        // asked for.
        bool bWarn;
        std::shared_ptr<AbsCoreTask> want;
        std::vector<EFwErrorCode> codes;
    };
    const std::vector<Case> cases = {
        {"by UID", false, 1141, true, worker, {}},
        {"unknown UID warns", false, 5, true, nullptr, {EFwErrorCode::VUE_00027}},
        {"unknown UID without warning", false, 5, false, nullptr, {}},
        {"peer of the framework root", false, kFwRoot, true, root, {}},
        {"peer of the timer manager, none tabled", false, kTmrMgr, true, nullptr, {}},
        {"broadcast peer", false, -503, true, nullptr, {}},
        {"peer while messaging is off is a UID", true, kFwRoot, true, nullptr, {EFwErrorCode::VUE_00027}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg->bNoMsg = c.bNoMsg;
        vlogapi::ReportCapture cap;
        EXPECT_EQ(tm->_GetTask(c.key, c.bWarn), c.want);
        EXPECT_EQ(Codes(cap), c.codes);
    }
    cfg->bNoMsg = false;
    {
        SCOPED_TRACE("by thread, by name, no key");
        vlogapi::ReportCapture cap;
        EXPECT_EQ(tm->GetTableEntry_(std::nullopt, worker->dHThrd())->teTaskInst(), worker);
        // An unknown thread is an ordinary miss and reports nothing. The single code expected at
        // the end of this block belongs to the call that gives neither a UID nor a thread.
        EXPECT_EQ(tm->GetTableEntry_(std::nullopt, PyThread::Create([] {}, "other")), nullptr);
        EXPECT_EQ(tm->_GetTaskID("Root"), 1140);
        EXPECT_EQ(tm->_GetTaskIdentity(1140), root->taskIdentity());
        EXPECT_EQ(tm->_GetTaskError(1141), worker->taskError());
        EXPECT_EQ(tm->GetTableEntry_(std::nullopt, nullptr), nullptr);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00285});
    }
    fwsubsysshare::SetRteConfigSource(nullptr);
}

// A task's identity by UID is the record the tabled task holds: the one it
// had when tabled, one put in its place, none once the task is cleaned up
// while still tabled. The look-up for a caller that found the manager
// available leaves the life-cycle mode out, not the manager's own validity.
TEST_F(TaskMngrImplTest, IdentityByUIDIsTheTasksRecord) {
    struct ModeDelegate : RecDelegate {
        using RecDelegate::RecDelegate;
        std::atomic<bool> bNormal{true};
        // Answers the life-cycle mode from the flag, so that the test can take the manager out of
        // normal mode without withdrawing the delegate.
        std::optional<bool> _PxyIsLcDelegateModeNormal() const override { return bNormal.load(); }
    };
    auto dg = ProtAbsSlotsObject::Create<ModeDelegate>(0);
    ASSERT_TRUE(tm->_InjectLcDelegate(dg));
    auto t = TestTask::Make({.id = 1145, .name = "Held"});
    ASSERT_TRUE(tm->_AddTaskEntry(t, false));
    const auto first = t->taskIdentity();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tm->_GetTaskIdentity(1145), first);
    EXPECT_EQ(tm->_LookUpTaskIdentity(1145), first);
    {
        SCOPED_TRACE("a record put in the first one's place");
        auto second = std::make_shared<TaskIdentity>(TaskIdentityArgs{.taskName_ = "Held",
                                                                      .taskID_ = 1145,
                                                                      .threadUID_ = first->threadUID(),
                                                                      .taskType_ = ETaskType::eFwThread,
                                                                      .trMask_ = ETaskRightFlag::eCoreTask});
        // Replaces the record on the task itself while the entry stays as it is. The look-ups and
        // the entry must all answer the new record, so none of them may hold on to the one seen at
        // insertion.
        t->_tskBadge(second);
        EXPECT_EQ(tm->_GetTaskIdentity(1145), second);
        EXPECT_EQ(tm->_LookUpTaskIdentity(1145), second);
        EXPECT_EQ(tm->GetTableEntry_(1145)->teTaskIdentity(), second);
    }
    {
        SCOPED_TRACE("life cycle out of normal mode");
        dg->bNormal = false;
        EXPECT_EQ(tm->_GetTaskIdentity(1145), nullptr);
        EXPECT_EQ(tm->_LookUpTaskIdentity(1145), t->taskIdentity());
        // Normal mode has to be restored before the next block. Otherwise _GetTaskIdentity would
        // answer none there because of the mode, and the check on the cleaned-up task would prove
        // nothing.
        dg->bNormal = true;
    }
    {
        SCOPED_TRACE("task cleaned up, still tabled");
        t->CleanUp();
        // Makes sure that the entry is still there, so that the null identities below come from
        // the cleaned-up task and not from a missing entry.
        ASSERT_NE(tm->GetTableEntry_(1145), nullptr);
        EXPECT_EQ(tm->_GetTaskIdentity(1145), nullptr);
        EXPECT_EQ(tm->_LookUpTaskIdentity(1145), nullptr);
    }
    auto u = TestTask::Make({.id = 1146, .name = "Late"});
    // Gives the manager a valid task to find. When the look-up answers none after the
    // de-injection, the reason is then the manager's own state, not an empty table.
    ASSERT_TRUE(tm->_AddTaskEntry(u, false));
    {
        SCOPED_TRACE("task manager cleaned up");
        // The extra share keeps the old manager alive past its de-injection, so that it can still
        // be asked afterwards.
        auto old = tm;
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
        EXPECT_EQ(old->_LookUpTaskIdentity(1146), nullptr);
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
        tm = Impl();
    }
    u->CleanUp();
}

// A thread that found a UID's identity before follows the table, not its
// finding: taken out it answers none, tabled again as another task that
// task's record, and another manager tabling the same UID answers its own.
TEST_F(TaskMngrImplTest, IdentityByUIDFollowsTheTableAfterAFinding) {
    auto dg = Delegate();
    auto a = TestTask::Make({.id = 1147, .name = "First"});
    ASSERT_TRUE(tm->_AddTaskEntry(a, false));
    ASSERT_NE(a->taskIdentity(), nullptr);
    EXPECT_EQ(tm->_LookUpTaskIdentity(1147), a->taskIdentity());
    struct Step {
        const char* name;
        // Makes the change first and then returns what the look-ups must answer from there on. The
        // loop calls it once per step, before any look-up.
        std::function<std::shared_ptr<TaskIdentity>()> change;  // the identity answered afterwards
    };
    std::shared_ptr<AbsCoreTask> b;
    // The steps build on one another and cannot be reordered: the second empties the UID, the
    // third tables a new task under it and sets b, and the fourth reads b.
    const std::vector<Step> steps = {
        {"again, unchanged", [&] { return a->taskIdentity(); }},
        {"taken out",
         [&]() -> std::shared_ptr<TaskIdentity> {
             EXPECT_TRUE(tm->RemoveFromTable_(a));
             return nullptr;
         }},
        {"another task tabled under the UID",
         [&] {
             b = TestTask::Make({.id = 1147, .name = "Second"});
             EXPECT_TRUE(tm->_AddTaskEntry(b, false));
             return b->taskIdentity();
         }},
        {"a look-up of another UID in between",
         [&] {
             // A miss on a neighbouring UID comes between two look-ups of 1147. Whatever the
             // thread remembers must be tied to its UID, or this miss would be answered for 1147
             // as well.
             EXPECT_EQ(tm->_LookUpTaskIdentity(1148), nullptr);
             return b->taskIdentity();
         }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const auto want = s.change();
        EXPECT_EQ(tm->_LookUpTaskIdentity(1147), want);
        EXPECT_EQ(tm->_LookUpTaskIdentity(1147), want);  // the second from the finding
        EXPECT_EQ(tm->_GetTaskIdentity(1147), want);
    }
    {
        SCOPED_TRACE("another task manager");
        auto old = tm;
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
        // The same thread has just found 1147 through this manager. The finding must not survive
        // the manager's de-injection, even though the second task itself has not been cleaned up.
        EXPECT_EQ(old->_LookUpTaskIdentity(1147), nullptr);
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
        tm = Impl();
        auto c = TestTask::Make({.id = 1147, .name = "Third"});
        // The UID is used a third time, now in another manager. A remembered finding that is
        // matched by UID alone would answer the second task's identity here instead of the
        // third's.
        ASSERT_TRUE(tm->_AddTaskEntry(c, false));
        EXPECT_EQ(tm->_LookUpTaskIdentity(1147), c->taskIdentity());
        EXPECT_TRUE(tm->RemoveFromTable_(c));
        c->CleanUp();
    }
    a->CleanUp();
    if (b) b->CleanUp();
}

// The task a thread's run marks answers the current-task and own-UID look-ups
// without the thread table, but only while this task manager tables it and it
// is not cleaned up; else the thread table answers as before. One thread
// makes every step, so a finding it keeps from an earlier step must not
// outlive the table's change.
TEST_F(TaskMngrImplTest, MarkedRunningTaskAnswersOnlyWhileTabledHere) {
    RunWithTimeLimit(30s, [&] {
        auto dg = Delegate();
        // Its host thread is another than the caller's: the thread table never knows the caller.
        auto t = TestTask::Make({.id = 1170, .name = "Marked", .type = ETaskType::eXTaskTask});
        const auto id = t->taskIdentity();
        OnThread([&] {
            // Puts the five look-ups through one expectation. With the mark valid they answer t
            // and its identity; otherwise _GetCurTask may answer another task or none, but never
            // t, and the look-ups by UID answer none.
            const auto answers = [&](bool bMarked_) {
                vlogapi::ReportCapture cap;
                // Unmarked, the thread table answers: none, or a task enclosing this thread.
                EXPECT_EQ(tm->_GetCurTask() == t, bMarked_);
                EXPECT_EQ(tm->_GetCurTaskIdentity() == id, bMarked_);
                EXPECT_EQ(tm->_IsCurTask(1170), bMarked_);
                EXPECT_EQ(tm->_GetTask(1170, false), bMarked_ ? t : nullptr);
                EXPECT_EQ(tm->_GetTaskIdentity(1170, false), bMarked_ ? id : nullptr);
            };
            // The mark is set before the task is tabled and stays for the whole lambda. Each
            // change in the answers below therefore comes from the table or the manager, not from
            // the mark.
            const RunningTaskMark mark(t.get());
            {
                SCOPED_TRACE("not tabled yet");
                answers(false);
            }
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            {
                SCOPED_TRACE("tabled");
                answers(true);
                // The second round repeats the same questions with nothing changed, so that an
                // answer kept from the first round is put to use as well.
                answers(true);
            }
            ASSERT_TRUE(tm->RemoveFromTable_(t));
            {
                SCOPED_TRACE("taken out of the table");
                answers(false);
            }
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            // Tabling the task again must bring the answers back: a negative result kept from the
            // previous step may not outlive the change either.
            answers(true);
            {
                SCOPED_TRACE("tabled by another task manager");
                auto other = TestTask::Make({.id = 1171, .name = "Other"});
                ASSERT_TRUE(tm->_AddTaskEntry(other, false));
                auto old = tm;
                dg.reset();
                ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
                ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
                tm = Impl();
                ASSERT_NE(tm, old);
                // The new manager gets a delegate before it is asked. Without one it would be
                // unavailable and _GetTask would answer none for that reason, whether or not the
                // table was checked.
                dg = Delegate();
                ASSERT_TRUE(t->isValid());  // so the answer comes from the table check
                answers(false);
            }
        });
        {
            SCOPED_TRACE("no mark: the thread table");
            ASSERT_TRUE(tm->_AddTaskEntry(t, false));
            // A fresh thread carries no mark, and t is tabled for a different host thread, so the
            // look-up by thread finds nothing although t is in the table.
            OnThread([&] { EXPECT_EQ(tm->_GetCurTask(), nullptr); });
        }
        t->CleanUp();
    });
}

// The current-task look answers the task _GetCurTask finds with the identity
// and connection that task answers, by whichever way it was found: the task a
// run marks, the thread table (an enclosed thread), or none.
TEST_F(TaskMngrImplTest, CurTaskLookAnswersAsTheSingleReads) {
    RunWithTimeLimit(30s, [&] {
        auto dg = Delegate();
        auto t = TestTask::Make({.id = 1180, .name = "Looked", .type = ETaskType::eXTaskTask});
        // Gives the marked task a connection, so that the comparison of connections further down
        // also has a case in which the value is not null.
        t->_utConn(std::make_shared<XtConn>());
        ASSERT_TRUE(tm->_AddTaskEntry(t, false));
        // Takes the combined look and the single reads one after the other and compares them field
        // by field. Neither call asks for enclosing, so comparing does not itself create a task
        // for the thread.
        const auto expect = [&](const char* way_, bool bTask_) {
            SCOPED_TRACE(way_);
            const auto look = tm->_GetCurTaskLook();
            const auto cur = tm->_GetCurTask();
            EXPECT_EQ(look.task, cur);
            EXPECT_EQ(look.task != nullptr, bTask_);
            // The flag follows the task and not the connection: it is set whenever a task was
            // found, so a null connection with the flag set means that the task has none.
            EXPECT_EQ(look.bConnRead, bTask_);
            EXPECT_EQ(look.id, cur ? cur->taskIdentity() : nullptr);
            EXPECT_EQ(look.conn, cur ? cur->_utConn() : nullptr);
        };
        OnThread([&] {
            expect("no task", false);
            ASSERT_NE(tm->_GetCurTask(true), nullptr);  // encloses this thread
            expect("the thread table", true);
            // The thread already has an enclosing task in the table at this point. The mark takes
            // precedence over it, which the direct comparison with t below confirms.
            const RunningTaskMark mark(t.get());
            expect("the marked task", true);
            EXPECT_EQ(tm->_GetCurTaskLook().task, t);
            EXPECT_NE(tm->_GetCurTaskLook().conn, nullptr);
        });
        t->CleanUp();
    });
}

// The entry is built directly on a task, without a table, to show what it answers in three stages:
// with a live task, with the task cleaned up under it, and after its own clean-up.
TEST_F(TaskMngrImplTest, EntryAnswersAndTextForms) {
    auto t = TestTask::Make({.id = 1150, .name = "Shown", .st = S::eRunning});
    TaskEntry e(t);
    EXPECT_EQ(e.teTaskID(), 1150);
    EXPECT_EQ(e.teTaskName(), "Shown");
    EXPECT_TRUE(e.teIsJoinableEntry());
    EXPECT_FALSE(e.teIsAutoEnclosedEntry() || e.teIsXTaskEntry());
    EXPECT_EQ(e.teUTAgent(), nullptr);
    const auto tuid = std::to_string(t->dHThrd()->uid());
    // The state and the thread are shown independently. The thread was never started, hence
    // alive=False, while the state is the one the task was made with. The text is compared
    // literally, so a change in the wording or order of the fields fails here.
    EXPECT_EQ(e._ToString(false, false), "Task 1150 Shown: encloses thread=False, alive=False, state=running");
    EXPECT_EQ(e._ToString(true, false),
              "Task 1150 [thread=" + tuid + "] Shown: encloses thread=False, alive=False, state=running");
    EXPECT_NE(e._ToString(true, true), std::nullopt);
    // The task cleaned up under a live entry: the text form still answers.
    t->CleanUp();
    EXPECT_NE(e._ToString(true, true), std::nullopt);
    // After its own clean-up the entry answers every question with an empty value instead of
    // failing, so a holder that still has it must be ready for null and nullopt.
    e.CleanUp();
    EXPECT_EQ(e.teTaskInst(), nullptr);
    EXPECT_EQ(e.teTaskID(), std::nullopt);
    EXPECT_FALSE(e.teIsJoinableEntry());
    EXPECT_EQ(e._ToString(true, true), std::nullopt);
    // The own thread's task is not joinable.
    auto own = TestTask::Make({.id = 1151, .thr = PyThread::Current()});
    // A thread cannot wait for its own end, so an entry counts as joinable or not from the point
    // of view of the thread that asks. The task above was joinable because it belongs to another
    // thread.
    EXPECT_FALSE(TaskEntry(own).teIsJoinableEntry());
}

// ---------------------------------------------------------------------------
// Current task and enclosing
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, AutoEnclosing) {
    // No delegate is injected in this test, so _isTMgrAvailable would answer false. Finding the
    // current task and enclosing a thread work regardless, unlike a look-up by UID through
    // _GetTask.
    RunWithTimeLimit(20s, [&] {
        {
            SCOPED_TRACE("a second call reuses the task");
            OnThread([&] {
                EXPECT_EQ(tm->_GetCurTask(), nullptr);
                const auto t = tm->_GetCurTask(true);
                ASSERT_NE(t, nullptr);
                EXPECT_TRUE(t->isAutoEnclosed());
                EXPECT_TRUE(t->_isFwThread());
                EXPECT_GT(*t->dtaskUID(), TaskIDDefines::_AENCL_TASK_ID_BASE);
                EXPECT_EQ(tm->_GetCurTask(true), t);
                EXPECT_TRUE(tm->_IsCurTask(*t->dtaskUID()));
                // The bag marks the thread while it is being enclosed. The mark has to be gone
                // afterwards, or a later request on this thread would be taken for a nested one
                // and answer none.
                EXPECT_FALSE(AutoEnclosedThreadsBag::_IsProcessingCurPyThread());
                EXPECT_TRUE(tm->RemoveFromTable_(t));
                t->CleanUp();
            });
        }
        {
            SCOPED_TRACE("a nested call answers none");
            OnThread([&] {
                const auto n = tm->_NumTableEntries();
                std::shared_ptr<AbsCoreTask> nested;
                (void)TaskMngrImpl::_SetEnclosingFactory([&](const FwThreadCreateArgs& a_) {
                    // Runs in the middle of the outer enclosing, before its task exists. The
                    // nested request must answer none instead of starting a second enclosing; the
                    // outer one then goes on and adds the one entry that makes the count n + 1.
                    nested = tm->_GetCurTask(true);
                    return FwThread::_CreateThread(a_);
                });
                const auto t = tm->_GetCurTask(true);
                EXPECT_NE(t, nullptr);
                EXPECT_EQ(nested, nullptr);
                EXPECT_EQ(tm->_NumTableEntries(), n + 1);
                (void)TaskMngrImpl::_SetEnclosingFactory(nullptr);
                // The factory has been withdrawn just before, while this lambda still runs,
                // because it refers to the local variable nested and may not be called once that
                // is gone.
                EXPECT_TRUE(tm->RemoveFromTable_(t));
                t->CleanUp();
            });
        }
        {
            SCOPED_TRACE("a framework exception while enclosing passes, the bag is left empty");
            (void)TaskMngrImpl::_SetEnclosingFactory(
                [](const FwThreadCreateArgs&) -> std::shared_ptr<AbsCoreTask> { throw FwXcp(); });
            OnThread([&] {
                EXPECT_THROW((void)tm->_GetCurTask(true), FwXcp);
                EXPECT_FALSE(AutoEnclosedThreadsBag::_IsProcessingCurPyThread());
            });
            // The API mutex was given back.
            EXPECT_TRUE(tm->_ma()->TakeNowait());
            EXPECT_TRUE(tm->_ma()->Give());
            // A framework exception is passed to the caller and does not count as a failure of the
            // manager. The last block of this test shows the opposite treatment for a foreign
            // exception.
            EXPECT_FALSE(tm->isFailed());
        }
        {
            SCOPED_TRACE("a thread whose name is no identifier is enclosed under a framework thread's name");
            (void)TaskMngrImpl::_SetEnclosingFactory(nullptr);
            std::shared_ptr<AbsCoreTask> t;
            // The thread is created directly because its name matters here: the hyphen and the dot
            // keep it from being an identifier. The task then gets the text prefix followed by its
            // own UID as a name.
            auto h = PyThread::Create([&] { t = tm->_GetCurTask(true); }, "my-app.x");
            h->Start();
            EXPECT_TRUE(h->Join());
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->dtaskName(), FwTxtDbEngine::GetText(EFwTxtID::eMisc_TNPrefix_DThread) +
                                          std::to_string(t->dtaskUID().value_or(0)));
            EXPECT_TRUE(tm->RemoveFromTable_(t));
            t->CleanUp();
        }
        {
            SCOPED_TRACE("a refused enclosing is reported once: the thread is not enclosed again");
            std::atomic<int> calls{0};
            (void)TaskMngrImpl::_SetEnclosingFactory([&](const FwThreadCreateArgs&) -> std::shared_ptr<AbsCoreTask> {
                ++calls;
                return nullptr;
            });
            OnThread([&] {
                vlogapi::ReportCapture cap;
                EXPECT_EQ(tm->_GetCurTask(true), nullptr);
                EXPECT_EQ(tm->_GetCurTask(true), nullptr);
                const auto codes = Codes(cap);
                EXPECT_EQ(std::count(codes.begin(), codes.end(), EFwErrorCode::VFE_00283), 1);
            });
            // Two requests lead to one call of the factory. The refusal is remembered for the
            // thread, so the second request neither tries again nor reports again.
            EXPECT_EQ(calls.load(), 1);
            (void)TaskMngrImpl::_SetEnclosingFactory(nullptr);
            // A new thread is enclosed normally once the default factory is back, so the refusal
            // was tied to the refused thread and left the manager usable.
            OnThread([&] {
                const auto t = tm->_GetCurTask(true);
                ASSERT_NE(t, nullptr);
                EXPECT_TRUE(tm->RemoveFromTable_(t));
                t->CleanUp();
            });
        }
        {
            SCOPED_TRACE("any other exception marks the task manager failed");
            (void)TaskMngrImpl::_SetEnclosingFactory(
                [](const FwThreadCreateArgs&) -> std::shared_ptr<AbsCoreTask> { throw std::runtime_error("x"); });
            // This block has to stay the last one. It leaves the manager marked failed, and the
            // blocks before it need a manager that still encloses threads.
            OnThread([&] {
                vlogapi::ReportCapture cap;
                EXPECT_EQ(tm->_GetCurTask(true), nullptr);
                EXPECT_FALSE(AutoEnclosedThreadsBag::_IsProcessingCurPyThread());
                EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00283));
            });
            EXPECT_TRUE(tm->isFailed());
            EXPECT_FALSE(tm->_isTMgrAvailable());
        }
    });
}

// Covers an explicit enclosing of a thread that already has an entry. Having an entry does not
// settle the answer: the test's own thread gets its task back, while the helper thread, whose
// entry is a test task, gets none and a report.
TEST_F(TaskMngrImplTest, EnclosingWithExistingEntry) {
    const auto own = tm->_GetCurTask();
    ASSERT_NE(own, nullptr);
    vlogapi::ReportCapture cap;
    EXPECT_EQ(tm->EncloseCurThread_(false, false), own);
    OnThread([&] {
        auto t = TestTask::Make({.id = 1160, .thr = PyThread::Current(), .bEncl = true});
        ASSERT_TRUE(tm->_AddTaskEntry(t));
        EXPECT_EQ(tm->EncloseCurThread_(false, false), nullptr);
        EXPECT_TRUE(tm->RemoveFromTable_(t));
        // With the obstructing entry removed, the same call succeeds. The new task encloses the
        // thread but is not counted as auto-enclosed, because the enclosing was asked for
        // explicitly and not done on demand by _GetCurTask(true).
        const auto n = tm->EncloseCurThread_(false, false);
        ASSERT_NE(n, nullptr);
        EXPECT_FALSE(n->isAutoEnclosed());
        EXPECT_TRUE(n->isEnclosingPyThread());
        EXPECT_TRUE(tm->RemoveFromTable_(n));
        n->CleanUp();
    });
    EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00311});
}

// Looking up the current task has a side effect: once coordinated shut-down is enabled, the
// look-up itself turns a running enclosing task into one with a pending stop request. The test
// calls it under three monitor settings to show when that happens.
TEST_F(TaskMngrImplTest, StopRequestOfAnEnclosingTaskUnderCoordinatedShutDown) {
    auto mon = std::make_shared<TestMonitor>();
    OnThread([&] {
        auto t = TestTask::Make({.id = 1165, .st = S::eRunning, .thr = PyThread::Current(), .bEncl = true});
        t->_lcDynTLB(std::make_shared<LcDynamicTLB>(nullptr));
        ASSERT_TRUE(tm->_AddTaskEntry(t));
        {
            SCOPED_TRACE("the dummy monitor is not taken");
            auto dummy = std::make_shared<TestMonitor>();
            dummy->bDummy = true;
            // Coordinated shut-down is enabled on the dummy on purpose. If the manager had
            // accepted this monitor, the look-up below would change the task's state, so a task
            // that is still running shows that the monitor was refused.
            dummy->bCsds = true;
            tm->_SetLcMonitorImpl(dummy);
            EXPECT_EQ(tm->_GetCurTask(), t);
            EXPECT_TRUE(t->isRunning());
        }
        tm->_SetLcMonitorImpl(mon);
        EXPECT_EQ(tm->_GetCurTask(), t);
        // The accepted monitor alone changes nothing while its shut-down flag is off. The next
        // look-up differs just in that flag, which ties the state change to it.
        EXPECT_TRUE(t->isRunning());
        mon->bCsds = true;
        EXPECT_EQ(tm->_GetCurTask(), t);
        EXPECT_TRUE(t->isPendingStopRequest());
        EXPECT_TRUE(tm->RemoveFromTable_(t));
    });
}

// Five tabled tasks cover the filters: one running, one pending, one done, one running on the
// calling thread and hence not joinable, and one framework task that must not appear in any list.
TEST_F(TaskMngrImplTest, XTaskListFilters) {
    auto dg = Delegate();
    auto run1 = TestTask::Make({.id = 501001, .name = "X1", .type = ETaskType::eXTaskThread, .st = S::eRunning});
    auto pend = TestTask::Make({.id = 501002, .name = "X2", .type = ETaskType::eXTaskThread, .st = S::ePendingRun});
    auto done = TestTask::Make({.id = 501003, .name = "X3", .type = ETaskType::eXTaskThread, .st = S::eDone});
    auto own = TestTask::Make(
        {.id = 501004, .name = "X4", .type = ETaskType::eXTaskThread, .st = S::eRunning, .thr = PyThread::Current()});
    auto fw = TestTask::Make({.id = 1170, .name = "F", .st = S::eRunning});
    for (const auto& t : {run1, pend, done, own, fw}) ASSERT_TRUE(tm->_AddTaskEntry(t, false));
    using V = std::vector<std::int64_t>;
    struct Case {
        const char* name;
        bool bRunningOnly;
        bool bJoinableOnly;
        V req;  // empty: none requested
        V uids;
        V notJoinable;  // empty: none
        bool bWarn;
    };
    // By default 501001 is listed, 501004 goes to the not joinable ones, and 501002 is left out as
    // not yet running. Dropping the running filter adds 501002 but not the terminated 501003.
    // Dropping the joinable filter moves 501004 into the normal list.
    const Case cases[] = {
        {"defaults", true, true, {}, {501001}, {501004}, false},
        {"started, not terminated", false, true, {}, {501001, 501002}, {501004}, false},
        {"joinable or not", true, false, {}, {501001, 501004}, {}, false},
        {"requested, one not tabled", true, true, {501001, 777}, {501001}, {}, true},
        {"requested, no warning without the joinable filter", true, false, {501001, 777}, {501001}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GetXTasksArgs args;
        args.bRunningOnly_ = c.bRunningOnly;
        args.bJoinableOnly_ = c.bJoinableOnly;
        // An empty vector in the table means that no request was made, so the argument is left
        // unset here and not passed as an empty list.
        if (!c.req.empty()) args.lstUIDs_ = c.req;
        vlogapi::ReportCapture cap;
        const auto r = tm->_GetXTasks(args);
        EXPECT_EQ(r.uids, c.uids);
        EXPECT_EQ(r.notJoinable.value_or(V{}), c.notJoinable);
        // With nothing to name, the list of tasks that are not joinable must be absent, not
        // present and empty. The comparison above cannot tell the two apart, since it replaces a
        // missing list by an empty one.
        EXPECT_EQ(r.notJoinable.has_value(), !c.notJoinable.empty());
        EXPECT_EQ(cap.Count() > 0, c.bWarn);
    }
    {
        SCOPED_TRACE("API task instances: tasks without an agent are left out");
        const auto xt = std::make_shared<IXTask>();
        auto conn = std::make_shared<XtConn>();
        auto ag = std::make_shared<XtAgent>();
        ag->xt = xt;
        conn->ag = ag;
        run1->_utConn(conn);
        // Running and joinable like 501001, but without a connection and so without an agent. It
        // passes the filters and is still left out, because there is no API task instance to
        // return for it.
        auto bare = TestTask::Make({.id = 501005, .name = "X5", .type = ETaskType::eXTaskThread, .st = S::eRunning});
        ASSERT_TRUE(tm->_AddTaskEntry(bare, false));
        const auto r = tm->_GetXTasks({.bUID_ = false});
        // The two result lists are alternatives: when instances are asked for, the UID list stays
        // empty.
        EXPECT_TRUE(r.uids.empty());
        EXPECT_EQ(r.xtasks, std::vector<std::shared_ptr<IXTask>>{xt});
        EXPECT_EQ(tm->GetTableEntry_(501001)->teUTAgent(), ag);
        // A framework task has no agent, whatever its connection.
        fw->_utConn(conn);
        EXPECT_EQ(tm->GetTableEntry_(1170)->teUTAgent(), nullptr);
    }
}

// A log manager that, for each warning, has another thread ask the task
// manager for its application tasks and waits for the answer, as a log
// manager calling back into the task manager under its own lock would.
class ReenteringLogMngr : public AbsLogMngr {
public:
    std::shared_ptr<TaskMngrImpl> tm;
    std::vector<std::vector<std::int64_t>> answers;  // one per warning
    int blocked = 0;
    AddLogAnswer _AddLog(ELogType lt_, const AddLogArgs& /*a_*/) override {
        if (lt_ != ELogType::WNG) return {};
        // The question is asked from a second thread because a lock that admits its own holder
        // again would let the same thread through and hide that it was held.
        auto other = std::async(std::launch::async, [this] { return tm->_GetXTasks({}).uids; });
        if (other.wait_for(20s) != std::future_status::ready) {
            // Counted instead of checked here, so that the test can judge it after the log manager
            // has been uninstalled.
            ++blocked;  // the caller holds what the task manager needs
            return {};
        }
        answers.push_back(other.get());
        return {};
    }
    static void Install(const std::shared_ptr<ReenteringLogMngr>& lm_) { _SetSingleton(lm_); }
    static void Uninstall(const AbsLogMngr* lm_) { _ResetSingleton(lm_); }
};

// The task manager's warnings reach the log manager with no task-manager
// lock held: a log manager that calls back from another thread is answered.
TEST_F(TaskMngrImplTest, WarningsReachTheLogManagerWithNoTableLockHeld) {
    RunWithTimeLimit(60s, [&] {
        auto dg = Delegate();
        auto run1 = TestTask::Make({.id = 501001, .name = "X1", .type = ETaskType::eXTaskThread, .st = S::eRunning});
        ASSERT_TRUE(tm->_AddTaskEntry(run1, false));
        auto lm = std::make_shared<ReenteringLogMngr>();
        lm->tm = tm;
        // Installed after the task has been tabled, so that the one expected answer comes from the
        // request for application tasks and not from the preparation.
        ReenteringLogMngr::Install(lm);
        GetXTasksArgs args;
        args.lstUIDs_ = std::vector<std::int64_t>{501001, 777};  // 777 is not tabled: a warning
        const auto r = tm->_GetXTasks(args);
        // Uninstalled before the results are checked, because the ASSERT below may leave the
        // lambda early and would otherwise leave this log manager in place.
        ReenteringLogMngr::Uninstall(lm.get());
        EXPECT_EQ(r.uids, std::vector<std::int64_t>{501001});
        EXPECT_EQ(lm->blocked, 0);
        ASSERT_EQ(lm->answers.size(), 1u);
        EXPECT_EQ(lm->answers[0], std::vector<std::int64_t>{501001});
    });
}

// ---------------------------------------------------------------------------
// Exception policy
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, ExceptionPolicyCases) {
    auto dg = Delegate();
    // RunGuarded_ catches the foreign exception and returns it wrapped instead of letting it pass.
    // This yields the form of exception that the policy is meant to judge.
    const auto wrapped = [] {
        return TaskMngrImpl::RunGuarded_([] { throw std::runtime_error("boom"); }).wrapped_;
    };
    struct Case {
        const char* name;
        // True blames the task manager outright. Without a value, the policy decides from the
        // current task: whether there is one, its state, how it was enclosed and its bookmark.
        std::optional<bool> bCausedByTMgr;
        bool bTask;
        S st;
        bool bAutoEncl;
        // Tells which API request the task was in when the exception came. A start, stop or join
        // request is the manager's own work, whereas a begin-action runs on the way into the
        // task's code, so the two bookmarks lead to different outcomes.
        B bm;
        bool bFailed;
        // Fatal log FE_00024, system exception FE_00016, or the unhandled
        // exception printed (vanilla logging has no code for it).
        std::vector<EFwErrorCode> codes;
        bool bUnhandled;
    };
    const auto kFtl = std::vector<EFwErrorCode>{EFwErrorCode::FE_00024};
    const auto kSys = std::vector<EFwErrorCode>{EFwErrorCode::FE_00016};
    // The rows also fix the precedence of the rules. The auto-enclosed task carries a stop-request
    // bookmark and still gives a system exception without failing the manager, whereas the same
    // bookmark on an ordinary running task fails it and prints the exception. A terminated task
    // fails the manager whatever its bookmark would say.
    const std::vector<Case> cases = {
        {"caused by the task manager", true, false, S::eRunning, false, B::eNA, true, kFtl, false},
        {"no current task", std::nullopt, false, S::eRunning, false, B::eNA, true, kFtl, false},
        {"terminated task", std::nullopt, true, S::eDone, false, B::eNA, true, kFtl, false},
        {"auto-enclosed task", std::nullopt, true, S::eRunning, true, B::eXTaskApiRequestStop, false, kSys, false},
        {"request bookmark, running", std::nullopt, true, S::eRunning, false, B::eXTaskApiRequestStop, true, {}, true},
        {"request bookmark, not running", std::nullopt, true, S::ePendingRun, false, B::eXTaskApiRequestJoin, true,
         kFtl, false},
        {"begin-action bookmark", std::nullopt, true, S::eRunning, false, B::eXTaskApiBeginActionStart, false, kSys,
         false},
        {"other task, running", std::nullopt, true, S::eRunning, false, B::eNA, false, {}, true},
        {"other task, not running", std::nullopt, true, S::ePendingRun, false, B::eNA, false, kFtl, false},
    };
    std::int64_t id = 1180;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed manager stays failed, so each row gets a new one. Without the swap, the first
        // row would decide what isFailed answers for the rest.
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
        tm = Impl();
        ASSERT_NE(tm, nullptr);
        ASSERT_TRUE(tm->_InjectLcDelegate(dg));
        std::shared_ptr<TestTask> t;
        if (c.bTask) {
            // The number grows just for rows that have a task: the terminated task gets 1181, and
            // the auto-enclosed one gets 1182 plus the base of the auto-enclosed band.
            ++id;
            t = TestTask::Make({.id = c.bAutoEncl ? id + TaskIDDefines::_AENCL_TASK_ID_BASE : id,
                                .st = c.st,
                                // An enclosing task's state follows its thread: a live one.
                                .thr = c.bAutoEncl ? PyThread::Current() : nullptr,
                                .bAutoEncl = c.bAutoEncl});
            t->_SetFwApiBookmark(c.bm);
            ASSERT_EQ(t->isAutoEnclosed(), c.bAutoEncl) << t->ToString();
        }
        vlogapi::ReportCapture cap;
        // The task is handed in directly and was never tabled, so the outcome depends on the
        // task's own answers and not on a look-up.
        tm->HandleTavBaseXcp_(wrapped(), c.bCausedByTMgr, t);
        EXPECT_EQ(tm->isFailed(), c.bFailed);
        EXPECT_EQ(Codes(cap), c.codes);
        EXPECT_EQ(cap.Count("PrintException"), c.bUnhandled ? 1u : 0u);
    }
    {
        SCOPED_TRACE("not a wrapped exception; the life cycle knows the task manager failed");
        vlogapi::ReportCapture cap;
        tm->HandleTavBaseXcp_(std::make_shared<TavException>(ETavXcpType::eInternalErrorException, "x"), std::nullopt,
                              nullptr);
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00281});
        // The same capture is used for the second half of this block, so the code just checked has
        // to be cleared for the count of zero below to hold.
        cap.Clear();
        dg->tmFailed = true;
        tm->HandleTavBaseXcp_(wrapped(), true, nullptr);
        EXPECT_EQ(cap.Count(), 0u);
        // Holds although the call blames the manager: when the life cycle already knows of the
        // failure, the policy neither logs nor marks anything. The check relies on the last row
        // above leaving an unfailed manager behind, so that row's order matters.
        EXPECT_FALSE(tm->isFailed());
        dg->tmFailed = false;
    }
    {
        SCOPED_TRACE("framework and task exceptions are kept for re-raise");
        const auto x = TaskMngrImpl::RunGuarded_([] { throw FwXcp(); });
        // A framework exception is stored for re-raise and not wrapped, so the two results exclude
        // each other here. RaiseOrHandle_ then throws it with its original type, and a body that
        // throws nothing leaves neither.
        EXPECT_TRUE(x.reraise_ && !x.wrapped_);
        EXPECT_THROW(tm->RaiseOrHandle_(x), FwXcp);
        EXPECT_FALSE(TaskMngrImpl::RunGuarded_([] {}).any());
    }
}

// Bookmarking needs a task, so it encloses the calling thread when there is none. The proxy
// information is read before, during and after that, to show that an enclosing made by the manager
// on its own does not change the name it reports.
TEST_F(TaskMngrImplTest, BookmarkAndProxyInfo) {
    OnThread([&] {
        EXPECT_EQ(tm->_GetProxyInfoReplacementData(), std::make_pair(std::string("helper"), false));
        const auto t = tm->BookmarkCurTask_(B::eXTaskApiRequestStart);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isAutoEnclosed());
        EXPECT_EQ(t->fwApiBookmarkID(), B::eXTaskApiRequestStart);
        // Given a task, the call works on that one and returns it without looking up the current
        // task's entry anew. The value eNA takes the earlier bookmark off again.
        EXPECT_EQ(tm->BookmarkCurTask_(B::eNA, t), t);
        EXPECT_EQ(t->fwApiBookmarkID(), B::eNA);
        // A thread the manager enclosed on its own keeps its own name, as in
        // its error lines, though its task is named otherwise.
        EXPECT_NE(*t->dtaskName(), "helper");
        EXPECT_EQ(tm->_GetProxyInfoReplacementData(), std::make_pair(std::string("helper"), false));
        EXPECT_TRUE(tm->RemoveFromTable_(t));
        // Each change of the table shows in the next answer.
        EXPECT_EQ(tm->_GetProxyInfoReplacementData(), std::make_pair(std::string("helper"), false));
        t->CleanUp();
    });
    auto keep = tm;
    ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
    // A de-injected manager answers no value at all, unlike the thread without a task above, which
    // still got its own name.
    EXPECT_EQ(keep->_GetProxyInfoReplacementData(), std::nullopt);
    ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
    tm = Impl();
}

// ---------------------------------------------------------------------------
// Life-cycle links
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, DelegateInjection) {
    auto a = TestTask::Make({.id = 1190});
    // Tabled before any delegate exists. The injection further down must therefore go through the
    // tasks already in the table, while the task tabled later gets the delegate on insertion.
    ASSERT_TRUE(tm->_AddTaskEntry(a, false));
    EXPECT_FALSE(tm->_isTMgrAvailable());
    EXPECT_EQ(TaskMngrImpl::_GetLcDelegate(), nullptr);
    auto dg = Delegate();
    EXPECT_TRUE(tm->_isTMgrAvailable());
    EXPECT_EQ(TaskMngrImpl::_GetLcDelegate(), dg);
    EXPECT_EQ(a->_PcGetLcDelegate(), dg);
    // Tabled later: handed over on insertion.
    auto b = TestTask::Make({.id = 1191});
    ASSERT_TRUE(tm->_AddTaskEntry(b, false));
    EXPECT_EQ(b->_PcGetLcDelegate(), dg);
    // A second delegate is not taken; a withdrawal leaves the tasks theirs.
    auto dg2 = ProtAbsSlotsObject::Create<RecDelegate>(0);
    // The answer is true although the second delegate is ignored, so a caller cannot conclude from
    // it that its delegate is in use. To change delegates, the old one is first withdrawn by
    // injecting null.
    EXPECT_TRUE(tm->_InjectLcDelegate(dg2));
    EXPECT_EQ(TaskMngrImpl::_GetLcDelegate(), dg);
    EXPECT_TRUE(tm->_InjectLcDelegate(nullptr));
    EXPECT_FALSE(tm->_isTMgrAvailable());
    EXPECT_EQ(a->_PcGetLcDelegate(), dg);
}

// A delegate whose mode a test sets; it records the shares held of it while
// it is asked.
struct ModeDelegate : RecDelegate {
    ModeDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : RecDelegate(key_, ppass_) {}
    std::atomic<bool> bNormal{true};
    // Weak, so that the delegate can count the shares others hold of it without adding one of its
    // own, which would both alter the count and keep the object alive for good.
    std::weak_ptr<ModeDelegate> self;
    mutable std::vector<long> sharesAsked;
    std::optional<bool> _PxyIsLcDelegateModeNormal() const override {
        // Recorded at the moment of the question: a caller that took a temporary share for the
        // call shows up as one more than the count read before it.
        sharesAsked.push_back(self.use_count());
        return bNormal.load();
    }
};

TEST_F(TaskMngrImplTest, AvailabilityGivenALiveDelegateAsksItWithoutAShareWhileItIsTheManagers) {
    auto mine = ProtAbsSlotsObject::Create<ModeDelegate>(0);
    auto other = ProtAbsSlotsObject::Create<ModeDelegate>(0);
    mine->self = mine;
    other->self = other;
    // The foreign delegate reports normal mode, while the row that hands it over sets the
    // manager's own to not normal. Were the foreign one asked by mistake, the answer would be true
    // where false is expected.
    other->bNormal = true;
    // Without a delegate: unavailable, whatever is handed.
    EXPECT_FALSE(tm->_isTMgrAvailableBy(other.get()));
    EXPECT_TRUE(other->sharesAsked.empty());
    ASSERT_TRUE(tm->_InjectLcDelegate(mine));
    struct Row {
        const char* name;
        bool bNormal;             // mine's mode
        // A plain pointer, so handing it over adds no share. It vouches for a live delegate; whose
        // mode counts is still decided by the manager.
        const ModeDelegate* alive;
        bool bExtraShare;         // mine asked through a share taken for the call
    };
    const Row rows[] = {
        {"the manager's delegate, normal", true, mine.get(), false},
        {"the manager's delegate, not normal", false, mine.get(), false},
        {"another delegate: the manager's is asked", false, other.get(), true},
        {"none handed", true, nullptr, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        mine->bNormal = r.bNormal;
        mine->sharesAsked.clear();
        // Read anew for each row and before either call, so that the recorded counts can be judged
        // relative to it whatever shares the manager itself holds.
        const long held = mine.use_count();
        const bool bGiven = tm->_isTMgrAvailableBy(r.alive);
        const bool bPlain = tm->_isTMgrAvailable();
        EXPECT_EQ(bGiven, bPlain);
        EXPECT_EQ(bGiven, r.bNormal);
        // Asked once each: the plain read through a share of its own.
        EXPECT_EQ(mine->sharesAsked, (std::vector<long>{r.bExtraShare ? held + 1 : held, held + 1}));
        EXPECT_TRUE(other->sharesAsked.empty());
    }
    // Withdrawn: the old delegate handed is no longer asked.
    mine->bNormal = true;
    mine->sharesAsked.clear();
    EXPECT_TRUE(tm->_InjectLcDelegate(nullptr));
    EXPECT_FALSE(tm->_isTMgrAvailableBy(mine.get()));
    EXPECT_TRUE(mine->sharesAsked.empty());
}

// ---------------------------------------------------------------------------
// Concurrency and the lock resources
// ---------------------------------------------------------------------------

TEST_F(TaskMngrImplTest, EnclosingWhileAnotherThreadTables) {
    auto dg = Delegate();
    RunWithTimeLimit(60s, [&] {
        constexpr int kRounds = 50;
        std::atomic<bool> bStop{false};
        auto tabler = PyThread::Create(
            [&] {
                // IDs stay below the auto-enclosed band, however long the loop runs.
                std::int64_t n = 0;
                while (!bStop.load()) {
                    const std::int64_t id = 2001 + (n++ % 998);
                    auto t = TestTask::Make({.id = id, .name = "T" + std::to_string(id)});
                    EXPECT_EQ(tm->_AddTaskEntry(t), id);
                    // Looks the task up between its insertion and its removal, while the other
                    // threads enclose themselves. It must be found each time, so an enclosing may
                    // not disturb entries that belong to other threads.
                    EXPECT_EQ(tm->_GetTask(id, false), t);
                    EXPECT_TRUE(tm->RemoveFromTable_(t));
                }
            },
            "tabler");
        tabler->Start();
        // Each round uses a new thread, so each one goes through a full enclosing, a second
        // look-up that must find the same task, and a removal, all against the tabler's steady
        // changes.
        for (int i = 0; i < kRounds; ++i) {
            OnThread([&] {
                const auto t = tm->_GetCurTask(true);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(tm->_GetCurTask(true), t);
                EXPECT_TRUE(tm->RemoveFromTable_(t));
                t->CleanUp();
            });
        }
        // Must be set before the join, as the tabler loops until it sees the flag. A failed ASSERT
        // in a round leaves just that round's lambda, so this line is still reached.
        bStop = true;
        EXPECT_TRUE(tabler->Join());
    });
    EXPECT_FALSE(tm->isFailed());
}

// Shows which owner a semaphore take is booked under. A thread with a task is booked at once under
// its UID, while a thread without one leaves its take pending, and asking for its UID must not
// enclose it.
TEST_F(TaskMngrImplTest, SemaphoreTakeBookedUnderTheTaskUID) {
    ASSERT_TRUE(LockResGuard::_ClsDepInjection(EDepInjCmd::eInject));
    LockResourceBase::_DepInjection(EDepInjCmd::eInject, true);
    const auto lr = LockResourceBase::_TTaskMngr();
    ASSERT_NE(lr, nullptr);
    const auto own = tm->_GetCurTask();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(lr->_GetCurTaskUID(), own->dtaskUID());
    const auto sem = Semaphore::Create(1);
    ASSERT_TRUE(sem->Take());
    EXPECT_FALSE(LockResourceBase::_IsPendingGuard(*sem));
    // The semaphore has a single unit, so it has to be given back here. Otherwise the helper
    // thread's take below would wait for it.
    EXPECT_TRUE(sem->Give());
    OnThread([&] {
        // A thread that is no task: the take waits for a booking.
        EXPECT_EQ(lr->_GetCurTaskUID(), std::nullopt);
        ASSERT_TRUE(sem->Take());
        EXPECT_TRUE(LockResourceBase::_IsPendingGuard(*sem));
        EXPECT_TRUE(sem->Give());
    });
    // The lock resources are unlinked in the reverse order of their set-up, and before the task
    // manager they refer to is de-injected.
    LockResourceBase::_DepInjection(EDepInjCmd::eDeInject, false);
    EXPECT_TRUE(LockResGuard::_ClsDepInjection(EDepInjCmd::eDeInject));
    auto keep = tm;
    ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
    EXPECT_EQ(LockResourceBase::_TTaskMngr(), nullptr);
    ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
    tm = Impl();
}

}  // namespace
}  // namespace trte
