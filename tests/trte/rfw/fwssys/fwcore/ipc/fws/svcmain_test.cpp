/*
 * Tests SvcMain against a fake monitor, a fake life-cycle delegate and a fake run state. SetUp
 * injects the class-level state that creation depends on, Make builds the service alone, and Bind
 * adds a task that is marked running but has no thread, so the tests call the callbacks themselves
 * and decide the timing. Foreign fatal errors go from the error handler callback into the
 * service's stored list, and a run cycle or shut-down action later empties that list, partly into
 * the delegate's notices. The tests read the results back from the fakes, the captured reports and
 * the list itself. Two tests add a second thread to check the locking between root and requester.
 */
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcmain.hpp"

#include <algorithm>
#include <any>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mainsvcfakes.hpp"
#include "support/lctestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using mainsvctest::FakeDelegate;
using mainsvctest::FakeMonitor;
using mainsvctest::FakeRunState;
using vlogapi::ReportCapture;
using E = EFwErrorCode;
using S = EFwsID;
using I = EErrorImpact;
using CB = EPcErrorHandlerCBID;
using SD = ELcSDRequest;
using MF = LcMonitorImpl::ELcMonStateFlag;
using FFEList = PcErrorHandler::FFEList;

// Injected into TaskExecCard by SetUp; the activation checks expect the monitor to be registered
// with this same value, which shows that the service takes it from the card.
constexpr std::int64_t kFreqMS = 50;

// Counts records, not occurrences: a record that holds the text twice adds one, and a record
// without a message is skipped.
std::size_t CountMsg(const ReportCapture& cap_, const std::string& part_) {
    std::size_t n = 0;
    for (const auto& r : cap_.Records()) {
        if (r.msg && r.msg->find(part_) != std::string::npos) ++n;
    }
    return n;
}

// The work is done in the constructor, so the namespace-scope object below runs the injection
// during static initialization, ahead of the test registrations that follow it in this translation
// unit.
struct Injected {
    Injected() { TaskTools::_DepInjection(EDepInjCmd::eInject); }
};
const Injected kInjected;

class SvcMainTest : public ::testing::Test {
public:
    // Each class is de-injected before it is injected, so a test doesn't depend on what ran before
    // it. The monitor tables and the run state follow, since the service is created only later, by
    // Make or Bind.
    void SetUp() override {
        (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eDeInject);
        (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eInject, kFreqMS);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        // Only eSvcMain is defined as a service here. ConstructionRefusals swaps in another ID to
        // make the base class refuse the creation.
        AbsFwService::_ClsDepInjection(EDepInjCmd::eInject, std::nullopt, std::vector<S>{S::eSvcMain});
        testsupport::SetLcMonitorTables(mon);
        // The previous run state is kept so that TearDown can put it back; the slot is shared by
        // the whole process, not owned by the fixture.
        oldRs = FwSubsysShare::_HMDivCE();
        FwSubsysShare::_HMDivCG(rs);
    }
    // Restores the run state, then cleans up task, profile and service in that order, before the
    // class-level state goes. The null checks serve tests that call only Make or neither helper.
    // Some tests have cleaned up their objects already, so the calls here may be repeats.
    void TearDown() override {
        FwSubsysShare::_HMDivCG(oldRs);
        if (t) t->CleanUp();
        if (prf) prf->CleanUp();
        if (m) m->CleanUp();
        // The fixture owns the errors it made, whatever the service did with them: processing
        // leaves pending ones valid, so they are force-cleaned here.
        for (auto& e : entries) e->_ForceCleanUp();
        mon->CleanUpRecords();
        testsupport::ClearLcMonitorTables();
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eDeInject);
    }

    // Returns null when creation is refused. It uses the current `mon`, so a test that wants
    // another monitor must replace the member first.
    std::shared_ptr<SvcMain> Make() {
        m = SvcMain::Create(mon);
        return m;
    }
    // The service bound to a task with the root's rights and a delegate,
    // marked running without a thread.
    void Bind() {
        ASSERT_TRUE(Make());
        // The profile gets only a pointer to this table, which therefore has to live through the
        // CreateProfile call.
        const AbsFwProfile::AttrTable attrs{
            {CoreTaskProfile::_ATTR_KEY_RUNNABLE(), CoreTaskPrfRunnablePtr(m)},
            {CoreTaskProfile::_ATTR_KEY_TASK_RIGHTS(),
             *AddCoreTaskRightFlag(CoreTaskRightDefaultMask(),
                                   std::vector<ETaskRightFlag>{ETaskRightFlag::eDieXcpTarget,
                                                               ETaskRightFlag::eErrorObserver,
                                                               ETaskRightFlag::eDieXcpDelegateTarget})},
        };
        // Order matters from here on: the profile needs the service as its runnable, the task
        // needs the valid profile, and the delegate can be set on the task only once it exists.
        prf = CoreTaskProfile::CreateProfile({.tpAttrs_ = &attrs});
        ASSERT_TRUE(prf->isValid());
        t = CoreTask::_CreateTask({.fwtPrf_ = prf});
        ASSERT_NE(t, nullptr);
        // Task and service each get the same delegate, so a notice lands in the one record the
        // tests read, whichever of them reports it.
        t->_PcSetLcDelegate(d);
        m->_PcSetLcDelegate(d);
        (void)t->_CheckSetTaskStatus(ETaskState::eRunning, true);
        ASSERT_NE(t->CreateLcTLB(), nullptr);
    }
    // A fatal error with the given impact, of another task unless given.
    std::shared_ptr<ErrLog> Entry(I impact_, std::int64_t taskID_ = 777) {
        // Gives each error its own unique ID, counting up from 500, and a new mutex along with its
        // impact. The extra reference in `entries` keeps the object alive for checks after the
        // service has dropped it.
        std::shared_ptr<ErrLog> e =
            FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = taskID_, .shortMsg_ = "fatal"}});
        e->_Adapt({.uniqueID_ = nextUID++});
        e->_SetErrorImpact(impact_, Mutex::Create());
        entries.push_back(e);
        return e;
    }
    // Gives 0 for an empty list and also when there is no list, as after the service's clean-up; a
    // test that must tell the two apart asks for the list itself.
    std::size_t StoredSize() {
        auto p = m->_GetStoredFFEsList();
        return p ? p->size() : 0;
    }

    // Several tests replace this monitor. TearDown then cleans up the records of the last one
    // only, so a test that goes through several takes care of the earlier ones.
    std::shared_ptr<FakeMonitor> mon = std::make_shared<FakeMonitor>();
    std::shared_ptr<FakeDelegate> d = mainsvctest::MakeDelegate();
    std::shared_ptr<FakeRunState> rs = std::make_shared<FakeRunState>();
    std::shared_ptr<HCSLZ> oldRs;
    std::shared_ptr<SvcMain> m;
    std::shared_ptr<CoreTaskProfile> prf;
    std::shared_ptr<CoreTask> t;
    std::vector<std::shared_ptr<ErrLog>> entries;
    std::int64_t nextUID = 500;
};

// ---------------------------------------------------------------------------
// Construction and clean-up
// ---------------------------------------------------------------------------

TEST_F(SvcMainTest, ConstructionRefusals) {
    struct Case {
        const char* name;
        bool bNullMon, bValid, bDummy, bNoMainDefined;
        std::vector<E> codes;
    };
    // The first three cases are refused for the monitor, with one code. In the last the monitor is
    // fine but eSvcMain is undefined, so the base class reports VFE_00067 and the service adds
    // VFE_00069.
    const std::vector<Case> cases = {
        {"no monitor", true, true, false, false, {E::VFE_00066}},
        {"monitor cleaned up", false, false, false, false, {E::VFE_00066}},
        {"dummy monitor", false, true, true, false, {E::VFE_00066}},
        {"main service not defined: the base refuses", false, true, false, true, {E::VFE_00067, E::VFE_00069}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eInject, std::nullopt,
                                       std::vector<S>{c.bNoMainDefined ? S::eSvcLogRD : S::eSvcMain});
        auto mn = std::make_shared<FakeMonitor>();
        mn->bValid = c.bValid;
        mn->bDummy = c.bDummy;
        ReportCapture cap;
        auto s = SvcMain::Create(c.bNullMon ? nullptr : mn);
        EXPECT_EQ(s, nullptr);
        for (E code : c.codes) EXPECT_TRUE(cap.Has(code)) << fwenum::Name(code).value_or("?");
        // Checked in both directions: VFE_00069 must appear for the undefined service and must be
        // absent when the monitor is the reason.
        EXPECT_EQ(cap.Has(E::VFE_00069), c.bNoMainDefined);
        // A refused creation leaves no trace: the service ID is not active and the monitor has
        // seen no activation.
        EXPECT_FALSE(AbsFwService::IsActiveFws(S::eSvcMain));
        EXPECT_TRUE(mn->Activations().empty());
    }
}

TEST_F(SvcMainTest, ConstructedServiceAndCleanUp) {
    ReportCapture cap;
    ASSERT_TRUE(Make());
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_EQ(m->_lcMonitorImpl(), mon);
    ASSERT_NE(m->_GetStoredFFEsList(), nullptr);
    EXPECT_TRUE(m->_GetStoredFFEsList()->empty());
    EXPECT_EQ(AbsFwService::_GetFwsInstance(S::eSvcMain), m);

    // Stored errors are force-cleaned once at clean-up; a second clean-up does nothing.
    auto e1 = Entry(I::eByFatalError), e2 = Entry(I::eNIByFrcLinkage);
    // The two impacts differ on purpose. Clean-up invalidates both, whereas normal processing of
    // the list would have left each of them valid.
    m->_GetStoredFFEsList()->assign({e1, e2});
    m->CleanUp();
    EXPECT_TRUE(e1->isInvalid());
    EXPECT_TRUE(e2->isInvalid());
    EXPECT_EQ(m->_lcMonitorImpl(), nullptr);
    EXPECT_EQ(m->_GetStoredFFEsList(), nullptr);
    EXPECT_FALSE(AbsFwService::IsActiveFws(S::eSvcMain));
    m->CleanUp();
    EXPECT_TRUE(m->_isInvalid());
}

// ---------------------------------------------------------------------------
// Run cycle
// ---------------------------------------------------------------------------

TEST_F(SvcMainTest, RunCycleGuards) {
    // Make is enough here, without a task: both guards return before the cycle needs one.
    ASSERT_TRUE(Make());
    // Ceasing comes first: no step of the armed marker, no update.
    AbsFwService::_HMDrsBB(false);
    mon->bEnabled = true;
    EXPECT_EQ(m->_RunExecutable(), std::optional<bool>(false));
    // The counter at 0 proves the order of the guards: with ceasing enabled the cycle returned
    // before stepping the marker that was just armed.
    EXPECT_EQ(m->_fwSSM()->_counter(), 0);
    // Armed marker: stepped, nothing else.
    mon->bEnabled = false;
    EXPECT_EQ(m->_RunExecutable(), std::optional<bool>(true));
    EXPECT_EQ(m->_fwSSM()->_counter(), 1);
    EXPECT_TRUE(mon->Activations().empty());
    EXPECT_EQ(mon->nUpdates.load(), 0);
}

// Follows the update counter through five cycles: two with a report, one without and one with a
// failure make 4, and the fifth, with the task stopped, leaves it at 4.
TEST_F(SvcMainTest, RunCycleOfARunningTask) {
    Bind();
    mon->report = "task 42 silent";
    ReportCapture cap;
    EXPECT_EQ(m->_RunExecutable(), std::optional<bool>(true));
    EXPECT_EQ(m->_RunExecutable(), std::optional<bool>(true));
    // Registered once, while the monitor was idle, with the card's frequency.
    EXPECT_EQ(mon->Activations(), (std::vector<std::optional<std::int64_t>>{kFreqMS}));
    EXPECT_EQ(mon->nUpdates.load(), 2);
    // The monitor's report is logged on each cycle that finds one, so two cycles give two records;
    // it is not reduced to the first occurrence.
    EXPECT_EQ(CountMsg(cap, "task 42 silent"), 2u);

    cap.Clear();
    mon->report.reset();
    EXPECT_EQ(m->_RunExecutable(), std::optional<bool>(true));
    EXPECT_EQ(cap.Count(), 0u);

    // With a failure in the life cycle the stored errors wait; the cycle goes on.
    d->bAnyFailure = true;
    // This error is already settled, so processing would have removed it; the size of 1 after the
    // cycle shows that processing was skipped.
    m->_GetStoredFFEsList()->assign({Entry(I::eNIByOwnerCondition)});
    EXPECT_EQ(m->_RunExecutable(), std::optional<bool>(true));
    EXPECT_EQ(StoredSize(), 1u);
    EXPECT_EQ(mon->nUpdates.load(), 4);
    d->bAnyFailure = false;

    // A task no longer running: false, no update.
    (void)t->_CheckSetTaskStatus(ETaskState::eProcessingStopped, true);
    EXPECT_EQ(m->_RunExecutable(), std::optional<bool>(false));
    EXPECT_EQ(mon->nUpdates.load(), 4);
}

// ---------------------------------------------------------------------------
// Run progress and message callbacks
// ---------------------------------------------------------------------------

TEST_F(SvcMainTest, RunProgress) {
    // Ready-to-run may wait for the delegate to become normal. The time limit turns a wait that
    // never ends into a failed test.
    testsupport::RunWithTimeLimit(20s, [this] {
        // The result has three values: true to go on, false when ceasing ends the step, and
        // nullopt when the life cycle is inoperable or the argument has the wrong type.
        struct Case {
            const char* name;
            bool bDelegate;
            std::any arg;
            bool bNormal, bEnabled;
            // With 3, the life cycle is operable on entry and turns during the wait; with 0 it is
            // inoperable from the first query.
            int nOperable;  // operable queries before it turns (negative: always)
            std::optional<bool> res;
            std::vector<E> codes;
            // Awaiting ends only in the one case where the services are started. Abandoned needs a
            // ready-to-run call that got past the operability check: with nOperable 0 the call
            // yields nullopt and the flag stays false.
            bool bAbandoned, bAwaiting;
        };
        // The cases also fix the order of checks. A wrong argument type is reported as VFE_00072
        // while the life cycle is operable, but the last case, with an inoperable one, reports
        // nothing. Run done during a shut-down is the exception that still returns true without an
        // operable life cycle.
        const std::vector<Case> cases = {
            {"no delegate: life cycle not operable", false, ERunProgressID::eReadyToRun, true, false, -1,
             std::nullopt, {}, false, true},
            {"argument of another type", true, std::string("ready"), true, false, -1, std::nullopt, {E::VFE_00072},
             false, true},
            {"another step, even while ceasing", true, ERunProgressID::eExecuteRunDone, false, true, -1, true, {},
             false, true},
            {"ready to run, delegate normal: services started", true, ERunProgressID::eReadyToRun, true, false, -1,
             true, {}, false, false},
            {"ready to run while ceasing", true, ERunProgressID::eReadyToRun, true, true, -1, false, {}, true, true},
            {"coordinated shut-down during the wait", true, ERunProgressID::eReadyToRun, false, true, -1, false, {},
             true, true},
            {"life cycle inoperable during the wait", true, ERunProgressID::eReadyToRun, false, false, 3,
             std::nullopt, {}, true, true},
            // A run phase that ended on the shut-down after a failure goes on to the cease stages.
            {"run done while ceasing, life cycle inoperable", true, ERunProgressID::eRunDone, false, true, 0, true,
             {}, false, true},
            {"run done, life cycle inoperable, no shut-down", true, ERunProgressID::eRunDone, false, false, 0,
             std::nullopt, {}, false, true},
            {"ready to run while ceasing, life cycle inoperable", true, ERunProgressID::eReadyToRun, false, true, 0,
             std::nullopt, {}, false, true},
            {"argument of another type while ceasing, life cycle inoperable", true, std::string("done"), false, true,
             0, std::nullopt, {}, false, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Each case starts from a new injection, monitor, delegate and service, because the
            // abandoned and awaiting flags belong to the service and would carry over.
            AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
            AbsFwService::_ClsDepInjection(EDepInjCmd::eInject, std::nullopt, std::vector<S>{S::eSvcMain});
            mon = std::make_shared<FakeMonitor>();
            mon->bEnabled = c.bEnabled;
            d = mainsvctest::MakeDelegate();
            d->bNormal = c.bNormal;
            d->nOperable = c.nOperable;
            ASSERT_TRUE(Make());
            if (c.bDelegate) m->_PcSetLcDelegate(d);
            ReportCapture cap;
            EXPECT_EQ(m->_OnRunProgressNotification(c.arg), c.res);
            // Compares the whole list of codes, so an unexpected extra report fails the case too.
            EXPECT_EQ(testsupport::Codes(cap), c.codes);
            EXPECT_EQ(m->_isReadyToRunAbandoned(), c.bAbandoned);
            EXPECT_EQ(m->_isAwaitingCustomSetup(), c.bAwaiting);
            m->CleanUp();
            m.reset();
        }
    });
}

// The ready step registers with the monitor by itself, before any run cycle.
// RunCycleOfARunningTask covers the other way, where no ready step was made and the first cycle
// does it.
TEST_F(SvcMainTest, ReadyToRunRegistersWithAnIdleMonitor) {
    ASSERT_TRUE(Make());
    m->_PcSetLcDelegate(d);
    EXPECT_EQ(m->_OnRunProgressNotification(ERunProgressID::eReadyToRun), std::optional<bool>(true));
    EXPECT_EQ(mon->Activations(), (std::vector<std::optional<std::int64_t>>{kFreqMS}));
    EXPECT_TRUE(m->_isCustomSetupDone());
}

// The service takes no messages: a null callable means nothing to do and gives true silently,
// while a real one gives nullopt and a report, with a separate code for internal and external.
TEST_F(SvcMainTest, MessageCallbacks) {
    Bind();
    auto cb = std::make_shared<FwInvocable>([] {});
    for (bool bExternal : {false, true}) {
        SCOPED_TRACE(bExternal ? "external" : "internal");
        auto call = [&](const std::shared_ptr<FwInvocable>& c_) {
            return bExternal ? m->_ProcessExternalMsg(c_) : m->_ProcessInternalMsg(c_);
        };
        ReportCapture cap;
        EXPECT_EQ(call(nullptr), std::optional<bool>(true));
        EXPECT_EQ(cap.Count(), 0u);
        EXPECT_EQ(call(cb), std::nullopt);
        EXPECT_EQ(testsupport::Codes(cap), (std::vector<E>{bExternal ? E::VFE_00071 : E::VFE_00070}));
    }
    cb->CleanUp();
}

// ---------------------------------------------------------------------------
// Foreign fatal errors
// ---------------------------------------------------------------------------

TEST_F(SvcMainTest, ErrorHandlerCallbackDeliveries) {
    // The steps build on one another: the list must still be empty for the first delivery and hold
    // e1 and e2 for the refused one.
    Bind();
    mon->bByMR = true;
    auto e1 = Entry(I::eByFatalError), e2 = Entry(I::eByFatalError);

    // None into the empty list stores nothing.
    EXPECT_TRUE(m->_ProcFwcErrorHandlerCallback(CB::eProcessObservedForeignFatalErrors).isContinue());
    EXPECT_EQ(StoredSize(), 0u);
    // A list is stored in its order.
    EXPECT_TRUE(
        m->_ProcFwcErrorHandlerCallback(CB::eProcessObservedForeignFatalErrors, nullptr, FFEList{e1, e2}).isContinue());
    // A fatal assertion, as the next line indexes the list.
    ASSERT_EQ(StoredSize(), 2u);
    EXPECT_EQ((*m->_GetStoredFFEsList())[0], e1);
    EXPECT_TRUE(d->Notices().empty());
    // Into a non-empty list: refused, reported as the root's failure.
    ReportCapture cap;
    (void)m->_ProcFwcErrorHandlerCallback(CB::eProcessObservedForeignFatalErrors, nullptr, FFEList{Entry(I::eByFatalError)});
    // The refused delivery leaves the list as it was: still 2, neither replaced nor extended by
    // the third error.
    EXPECT_EQ(StoredSize(), 2u);
    EXPECT_TRUE(cap.Has(E::FE_00029));
    ASSERT_EQ(d->Notices().size(), 1u);
    EXPECT_EQ(d->Notices()[0].cid, ELcCompID::eFwRoot);
    EXPECT_EQ(d->Notices()[0].task, t);
}

TEST_F(SvcMainTest, ErrorHandlerCallbackIDs) {
    struct Case {
        const char* name;
        CB id;
        bool bFE;
        std::optional<E> code;
        std::size_t nNotices;  // the misuse report, then the failure itself while running
    };
    // The callback for a life-cycle failure is not meant for this service, so it gives two
    // notices: one for the misuse, then one for the error passed in.
    const std::vector<Case> cases = {
        {"root's failure", CB::eProcessFwRootLcFailure, true, std::nullopt, 1},
        {"unexpected call", CB::eAbortTaskDueToUnexpectedCall, false, std::nullopt, 1},
        {"abort due to a life-cycle failure: misuse", CB::eAbortTaskDueToLcFailure, true, E::FE_00027, 2},
    };
    Bind();
    mon->bByMR = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The delegate is shared by the cases and its notices add up to 1, 2 and 4, so each case
        // looks only at those after its own start.
        const auto n0 = d->Notices().size();
        auto fe = c.bFE ? Entry(I::eByFatalError) : nullptr;
        ReportCapture cap;
        (void)m->_ProcFwcErrorHandlerCallback(c.id, fe);
        // Both sides are false when no code is expected, so this line bears on the misuse case
        // alone.
        EXPECT_EQ(c.code.has_value() && cap.Has(*c.code), c.code.has_value());
        const auto ns = d->Notices();
        ASSERT_EQ(ns.size(), n0 + c.nNotices);
        for (auto i = n0; i < ns.size(); ++i) EXPECT_EQ(ns[i].cid, ELcCompID::eFwRoot);
        // The failure itself is reported last, after any misuse report. For the unexpected call
        // `fe` is null, and the notice must carry null as well.
        EXPECT_EQ(ns.back().fe, fe);
    }
}

TEST_F(SvcMainTest, ProcessingOfStoredErrors) {
    struct Case {
        const char* name;
        bool bCsds;
    };
    for (const auto& c : {Case{"coordinated shut-down running: reported", true},
                          Case{"coordinated shut-down idle: dropped", false}}) {
        SCOPED_TRACE(c.name);
        Bind();
        mon->bByMR = true;
        rs->bCsds = c.bCsds;
        // One error for each path through the processing: pending with no known task, kept by the
        // failure record, settled, and pending with a known task. Of these four, only the two
        // pending ones can lead to a notice.
        auto pending = Entry(I::eByFatalError), byFrc = Entry(I::eNIByFrcLinkage),
             settled = Entry(I::eNIByOwnerCondition), ofTask = Entry(I::eByFatalError);
        // The task instance, not the task ID, makes the raising task known; `pending` has the same
        // ID but no instance.
        ofTask->_SetTaskInstance(t);
        m->_GetStoredFFEsList()->assign({pending, byFrc, settled, ofTask});
        (void)m->_RunExecutable();
        // The list is emptied in both cases; the coordinated shut-down decides only whether the
        // pending errors are reported on the way out.
        EXPECT_EQ(StoredSize(), 0u);
        // The failure record keeps its entry; another settled one is cleaned up;
        // the pending one stays with its owner.
        EXPECT_FALSE(byFrc->isInvalid());
        EXPECT_TRUE(settled->isInvalid());
        EXPECT_FALSE(pending->isInvalid());
        const auto ns = d->Notices();
        if (c.bCsds) {
            ASSERT_EQ(ns.size(), 2u);
            // The raising task is unknown: a miscellaneous failure on behalf of the root.
            EXPECT_EQ(ns[0].cid, ELcCompID::eMiscComp);
            EXPECT_EQ(ns[0].task, t);
            ASSERT_NE(ns[0].fe, nullptr);
            // The notice carries a clone, so cleaning it up after the report leaves the owner's
            // error untouched.
            EXPECT_NE(ns[0].fe, pending);
            EXPECT_TRUE(ns[0].fe->isInvalid());  // the clone is cleaned up after its report
            // A known task: reported for it, with its component ID.
            EXPECT_EQ(ns[1].cid, t->GetLcCompID());
            EXPECT_NE(ns[1].cid, ELcCompID::eMiscComp);
            EXPECT_EQ(ns[1].task, t);
        } else {
            EXPECT_TRUE(ns.empty());
        }
        // Bind runs again for the next case, and the service ID must be inactive by then. The new
        // delegate starts with no notices, which the exact counts above rely on.
        t->CleanUp();
        prf->CleanUp();
        m->CleanUp();
        t.reset();
        d = mainsvctest::MakeDelegate();
    }
}

TEST_F(SvcMainTest, ShutdownActions) {
    struct Case {
        const char* name;
        SD req;
        std::optional<ELcCompID> failed;
        bool b990, bProcessed;
    };
    // The stored errors are processed only for a failure or pre-shut-down request that names no
    // component. A failure without a component is also reported as VFE_00990, yet the action still
    // returns true and does the processing.
    const std::vector<Case> cases = {
        {"shut-down", SD::eRShutdown, std::nullopt, false, false},
        {"failure with a component", SD::eRLcFailure, ELcCompID::eFwRoot, false, false},
        {"failure without a component", SD::eRLcFailure, std::nullopt, true, true},
        {"pre-shut-down with a component", SD::eRPreShutdown, ELcCompID::eFwRoot, false, false},
        {"pre-shut-down", SD::eRPreShutdown, std::nullopt, false, true},
    };
    Bind();
    mon->bByMR = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A settled error is removed without a notice, so the list size alone tells whether the
        // processing ran: 0 if it did, 1 if not.
        m->_GetStoredFFEsList()->assign({Entry(I::eNIByOwnerCondition)});
        ReportCapture cap;
        EXPECT_TRUE(m->_OnProcShutdownAction(c.req, c.failed));
        EXPECT_EQ(cap.Has(E::VFE_00990), c.b990);
        EXPECT_EQ(StoredSize(), c.bProcessed ? 0u : 1u);
        m->_GetStoredFFEsList()->clear();
    }
    // Aborting: false, the processing still runs.
    (void)t->_CheckSetTaskStatus(ETaskState::eProcessingAborted, true);
    m->_GetStoredFFEsList()->assign({Entry(I::eNIByOwnerCondition)});
    // The return value reflects the aborting task, not the work done: the list is emptied even
    // though the result is false.
    EXPECT_FALSE(m->_OnProcShutdownAction(SD::eRPreShutdown));
    EXPECT_EQ(StoredSize(), 0u);
    // Invalid: false.
    t->CleanUp();
    m->CleanUp();
    EXPECT_FALSE(m->_OnProcShutdownAction(SD::eRShutdown));
}

// A delegate whose failure reports take its API lock, as the real one does
// outside cease mode; `entered` is given when a report starts to wait for it.
class LockingDelegate : public FakeDelegate {
public:
    using FakeDelegate::FakeDelegate;
    std::mutex api;
    std::shared_ptr<BinarySemaphore> entered = BinarySemaphore::Create(true);
    void _PxyNotifyLcFailure(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                             const LcTask& atask_) override {
        (void)entered->Give();
        std::lock_guard lk(api);
        FakeDelegate::_PxyNotifyLcFailure(failedCompID_, frcError_, atask_);
    }
};

// A monitor whose first registration query, once armed, waits until released.
class GatedMonitor : public FakeMonitor {
public:
    mutable std::atomic<bool> bArmed{false};
    std::shared_ptr<BinarySemaphore> entered = BinarySemaphore::Create(true);
    std::shared_ptr<BinarySemaphore> release = BinarySemaphore::Create(true);
    bool _isCsdsByMR() const override {
        // The exchange lets exactly one query wait after arming. Later ones pass straight through,
        // which the test needs: its own thread makes the next call and is also the one that gives
        // `release`.
        if (bArmed.exchange(false)) {
            (void)entered->Give();
            (void)release->Take();
        }
        return FakeMonitor::_isCsdsByMR();
    }
};

// The requesting thread holds the delegate's lock while the root's thread
// reports its own fatal error through the delegate: the shut-down action
// still runs its processing in full.
TEST_F(SvcMainTest, ShutdownActionWhileErrorProcessingReports) {
    testsupport::RunWithTimeLimit(20s, [this] {
        auto ld = ProtAbsSlotsObject::Create<LockingDelegate>(0);
        // Must precede Bind, which hands `d` to the task and the service.
        d = ld;
        Bind();
        mon->bByMR = true;
        // Carries the bound task's own ID, which makes it the root's own error and not a foreign
        // one, so _ProcErrors reports it through the delegate.
        auto own = Entry(I::eByFatalError, *t->dtaskUID());
        ASSERT_TRUE(m->_AddError(own));
        m->_GetStoredFFEsList()->assign({Entry(I::eNIByOwnerCondition)});
        // Locked before the thread starts, so the root's report is certain to block inside the
        // delegate.
        std::unique_lock api(ld->api);
        std::thread root([&] { (void)m->_ProcErrors(); });
        ASSERT_TRUE(ld->entered->Take());
        // The root is now stuck in its report. The action can return, and the list can become
        // empty, only if the root holds no lock that the action needs while it reports.
        EXPECT_TRUE(m->_OnProcShutdownAction(SD::eRPreShutdown));
        EXPECT_EQ(StoredSize(), 0u);
        // Released before the join, since the root can't finish its report without the lock.
        api.unlock();
        root.join();
        const auto ns = d->Notices();
        ASSERT_FALSE(ns.empty());
        EXPECT_EQ(ns.back().fe, own);
    });
}

// A hand-over of the shut-down action is still on its way into the stored
// list when the root's thread processes the same pending error: the root
// leaves it to the one under way, so the list is never delivered into twice.
TEST_F(SvcMainTest, OneHandOverAtATime) {
    testsupport::RunWithTimeLimit(20s, [this] {
        auto gm = std::make_shared<GatedMonitor>();
        mon = gm;
        // SetUp registered the earlier monitor with both classes, so they are switched to the
        // gated one before Bind creates the service and the task's life-cycle entry.
        LcCeaseTLB::_SetLcMonitorImpl(mon);
        LcDynamicTLB::_SetLcMonitorImpl(mon);
        Bind();
        mon->bByMR = true;
        auto fe = Entry(I::eByFatalError);
        ASSERT_TRUE(m->_AddError(fe));
        // Armed only after Bind and _AddError, so that no query of theirs uses up the single wait
        // and the requester is the one that stops at the gate.
        gm->bArmed = true;
        std::optional<bool> sdRes;
        std::thread requester([&] { sdRes = m->_OnProcShutdownAction(SD::eRPreShutdown); });
        ASSERT_TRUE(gm->entered->Take());
        // The requester is held in the middle of its hand-over. The root must neither wait for it
        // nor deliver the error itself, hence a normal continue and a list that is still empty.
        EXPECT_TRUE(m->_ProcErrors().isContinue());
        EXPECT_EQ(StoredSize(), 0u);
        (void)gm->release->Give();
        requester.join();
        // Written by the requester thread and read only after the join, so the plain variable
        // needs no lock.
        EXPECT_EQ(sdRes, std::optional<bool>(true));
        // Delivered once and processed by the action (nothing reported while
        // the coordinated shut-down is idle).
        EXPECT_TRUE(d->Notices().empty());
        EXPECT_EQ(StoredSize(), 0u);
        // The next processing hands the still pending error over again.
        EXPECT_TRUE(m->_ProcErrors().isContinue());
        // The impact is still pending, so the error was not used up by the first hand-over. With
        // none under way now, the same error is stored again, and just once.
        ASSERT_EQ(StoredSize(), 1u);
        EXPECT_EQ((*m->_GetStoredFFEsList())[0], fe);
    });
}

// ---------------------------------------------------------------------------
// Cease preparation
// ---------------------------------------------------------------------------

TEST_F(SvcMainTest, PrepareCeasing) {
    // Replaces the sleep between the coordinator's steps with a no-op so the cases run without
    // delay; it is static state, so the test resets it with null at the end.
    LcCeaseCoordinator::_SetStepSleepForTests([](std::int64_t) {});
    struct Case {
        const char* name;
        bool bCease, bManaged;
        std::optional<MF> stopAt;
        std::vector<MF> gates;
        int nStops;
        bool bEnding;
    };
    // The expected gates are listed in the order they are passed. In the last case running ends at
    // the first gate, so the other two are not entered, but the single stop and the ending mark
    // still come.
    const std::vector<Case> cases = {
        {"outside cease mode: nothing", false, true, std::nullopt, {}, 0, false},
        {"managed by the main runnable: three gates", true, true, std::nullopt,
         {MF::ebfCeasingGate, MF::ebfPreShutdownGate, MF::ebfShutdownGate}, 1, true},
        {"not managed: no gate, still ending", true, false, std::nullopt, {}, 0, true},
        {"running ends in the ceasing gate", true, true, MF::ebfCeasingGate, {MF::ebfCeasingGate}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gates and stops add up in the monitor, so each case gets a new one, registered with both
        // classes before Bind.
        mon = std::make_shared<FakeMonitor>();
        LcCeaseTLB::_SetLcMonitorImpl(mon);
        LcDynamicTLB::_SetLcMonitorImpl(mon);
        mon->bEnabled = mon->bRunning = true;
        mon->bManagedByMR = c.bManaged;
        mon->stopRunningAt = c.stopAt;
        mon->_HMDivCD(SD::eRPreShutdown);
        Bind();
        if (c.bCease) {
            // Creating this entry is what puts the service in cease mode; the first case leaves it
            // out, and _PrepareCeasing then does nothing.
            ASSERT_NE(m->_CreateCeaseTLB(false), nullptr);
        }
        m->_PrepareCeasing();
        EXPECT_EQ(mon->Gates(), c.gates);
        EXPECT_EQ(mon->nStops.load(), c.nStops);
        const auto ctlb = m->_lcCeaseTLB();
        // Outside cease mode there may be no entry at all, which counts as not ending.
        EXPECT_EQ(ctlb != nullptr && ctlb->_isEndingCease(), c.bEnding);
        t->CleanUp();
        prf->CleanUp();
        m->CleanUp();
        t.reset();
        // The next case replaces `mon`, after which TearDown can no longer reach this one.
        mon->CleanUpRecords();
    }
    LcCeaseCoordinator::_SetStepSleepForTests(nullptr);
}

}  // namespace
}  // namespace trte
