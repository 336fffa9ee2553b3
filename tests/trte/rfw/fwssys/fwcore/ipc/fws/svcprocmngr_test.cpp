/*
 * Checks the process manager service: its singleton, the registration of child processes, the
 * removal pass, the list of joinable children and the tear-down. Most tests use TestPM, whose
 * running state is a plain flag, with a Delegate, Agents and Conns whose answers the test sets, so
 * no process is needed. An agent enters the table through a connection passed to _AddProcess with
 * a negative ID and is stored under the positive one. _RunExecutable then drops ended or detached
 * agents, and _TearDownExecutable detaches those that remain. The last test repeats the tear-down
 * with real child processes.
 */
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcprocmngr.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwmp/hostproc.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxstmngr.hpp"
#include "trte/rfw/fwssys/fwmp/xprocconn.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"
#include "trte/rfw/fwssys/fwmp/xproctestutil.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"

namespace trte {

// Supplies the key that XProcConn::_ClsDepInjection takes as an argument. It lies outside the
// unnamed namespace, so its name is trte::XProcConnKeyTestIssuer.
struct XProcConnKeyTestIssuer {
    static XProcConnAccessKey Key() { return XProcConnAccessKey{}; }
};

namespace {

using namespace std::chrono_literals;
using vlogapi::ReportCapture;
using E = EFwErrorCode;

using testsupport::TestRteConfig;

struct Delegate : ILcDelegate {
    Delegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    // The defaults describe a healthy life cycle in which registration is accepted. The flags are
    // atomic, so they can be read from another thread while a test changes them.
    std::atomic<bool> normal{true}, failed{false}, monShutdown{false};
    std::optional<bool> _PxyIsLcDelegateModeNormal() const override { return normal.load(); }
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return false; }
    std::optional<bool> _PxyIsLcMonShutdownEnabled() const override { return monShutdown.load(); }
    std::optional<bool> _PxyHasLcAnyFailureState() const override { return failed.load(); }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override {
        return ELcOperationModeID::eLcNormal;
    }
};

struct Agent : IXProcessAgent {
    // A new agent is attached but not started, the state in which most tests register it.
    std::atomic<bool> attached{true}, started{false}, terminated{false};
    std::optional<std::int64_t> pid;
    std::atomic<int> detaches{0};
    std::chrono::steady_clock::time_point until{};  // the bound of the last detach
    bool _isAttachedToFW() const override { return attached; }
    bool _isStarted() const override { return started; }
    bool _isTerminated() const override { return terminated; }
    std::optional<std::int64_t> _xprocessPID() const override { return pid; }
    void _DetachFromFW(std::chrono::steady_clock::time_point until_) override {
        until = until_;
        ++detaches;
        // Detaching changes nothing but the attachment: started, terminated and pid keep their
        // values, and detaches counts the calls.
        attached = false;
    }
};

// Being a delegate client as well as a connection lets a test see whether a registration has
// handed over the life-cycle delegate.
struct Conn : LcDelegateClient, IXProcConn {
    std::shared_ptr<IXProcessAgent> a;
    int confirms = 0;
    std::shared_ptr<IXProcessAgent> _xprocessAgent() const override { return a; }
    void _ConfirmPUID() override { ++confirms; }
};

// The process manager with its running state set by the test.
class TestPM : public SvcProcMngr {
public:
    explicit TestPM(CtorKey_ key_) : SvcProcMngr(key_) {}
    std::atomic<bool> running{true};
    // Replaces the real running state, so the manager can be used without starting its task.
    bool _isRunning() const override { return running; }
    // Goes through the same singleton slot as SvcProcMngr::_GetInstance, so it yields null while
    // another manager exists.
    static std::shared_ptr<TestPM> Make() { return _CreateSvc<TestPM>(); }
    static std::shared_ptr<CoreTaskProfile> SingletonProfile() { return _SgltnSlot().Profile(); }
};

class SvcProcMngrTest : public ::testing::Test {
public:
    void SetUp() override {
        // The lambda holds its own reference to the configuration, which stays valid until
        // TearDown installs an empty source.
        fwsubsysshare::SetRteConfigSource([c = cfg] { return c; });
        FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);
        FwSubsysShare::_DepInjection(EDepInjCmd::eInject);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eInject, std::nullopt,
                                       std::vector<EFwsID>{EFwsID::eSvcMain, EFwsID::eSvcProcMngr});
    }
    void TearDown() override {
        // Tests that work with the singleton directly leave pm null and have to clean up their
        // instance themselves.
        if (pm) pm->CleanUp();
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        fwsubsysshare::SetRteConfigSource({});
    }
    // A running manager with a delegate in normal mode.
    void MakePM() {
        pm = TestPM::Make();
        ASSERT_NE(pm, nullptr);
        pm->_PcSetLcDelegate(dg);
    }
    static std::shared_ptr<Agent> NewAgent(bool bStarted_ = false, std::optional<std::int64_t> pid_ = std::nullopt) {
        auto a = std::make_shared<Agent>();
        a->started = bStarted_;
        a->pid = pid_;
        return a;
    }
    static std::shared_ptr<Conn> NewConn(std::shared_ptr<IXProcessAgent> a_) {
        auto c = std::make_shared<Conn>();
        c->a = std::move(a_);
        return c;
    }

    std::shared_ptr<TestRteConfig> cfg = std::make_shared<TestRteConfig>(testsupport::RteFlags{.bFrozen = true});
    std::shared_ptr<Delegate> dg = ProtAbsSlotsObject::Create<Delegate>(0);
    std::shared_ptr<TestPM> pm;
};

TEST_F(SvcProcMngrTest, SingletonAccessor) {
    // Without the argument the accessor only looks the instance up; with true it creates one if
    // there is none.
    EXPECT_EQ(SvcProcMngr::_GetInstance(), nullptr);
    EXPECT_FALSE(AbsFwService::IsActiveFws(EFwsID::eSvcProcMngr));
    auto s = SvcProcMngr::_GetInstance(true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SvcProcMngr::_GetInstance(true), s);
    EXPECT_EQ(AbsFwService::_GetFwsInstance(EFwsID::eSvcProcMngr), s);
    EXPECT_EQ(s->_xcard()->runPhaseFreqMS(), SvcProcMngr::kFreqMS);
    EXPECT_EQ(s->_xcard()->cyclicCeaseTimespanMS(), SvcProcMngr::kCeaseMS);
    ASSERT_NE(s->_taskProfile(), nullptr);
    EXPECT_TRUE(s->_taskProfile()->isValid());
    {
        ReportCapture cap;
        // A second creation is refused with VFE_00951 and must leave the existing singleton in
        // place.
        EXPECT_EQ(TestPM::Make(), nullptr);
        EXPECT_TRUE(cap.Has(E::VFE_00951));
        EXPECT_EQ(SvcProcMngr::_GetInstance(), s);
    }
    EXPECT_EQ(s->_ToString(), "SvcProcMngr: 0");
    s->CleanUp();
    EXPECT_TRUE(s->_isInvalid());
    // After the clean-up there is no text at all, which differs from the "SvcProcMngr: 0" of a
    // valid manager with an empty table.
    EXPECT_EQ(s->_ToString(), std::nullopt);
    EXPECT_FALSE(AbsFwService::IsActiveFws(EFwsID::eSvcProcMngr));
    EXPECT_EQ(SvcProcMngr::_GetInstance(), nullptr);
    auto n = SvcProcMngr::_GetInstance(true);
    ASSERT_NE(n, nullptr);
    // The comparison is meaningful because s is still held, so the new object cannot have been
    // given the same address.
    EXPECT_NE(n, s);
    n->CleanUp();
}

TEST_F(SvcProcMngrTest, RacingCreatorsLeaveOneSingletonWithItsProfile) {
    testsupport::RunWithTimeLimit(20s, [] {
        ReportCapture cap;
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            std::atomic<int> ready{0};
            std::shared_ptr<SvcProcMngr> r[2];
            // Both threads count themselves in and spin until the other has arrived, so that the
            // two creations overlap as closely as possible. The twenty rounds raise the chance of
            // hitting different interleavings.
            auto creator = [&](int i_) {
                ready.fetch_add(1);
                while (ready.load() < 2) std::this_thread::yield();
                r[i_] = SvcProcMngr::_GetInstance(true);
            };
            std::thread a(creator, 0), b(creator, 1);
            a.join();
            b.join();
            auto s = SvcProcMngr::_GetInstance();
            ASSERT_NE(s, nullptr);
            // The thread that loses the race may get null or the winner's instance, but not a
            // second manager. The line after it demands that at least one thread got the
            // singleton.
            for (const auto& x : r) EXPECT_TRUE(x == nullptr || x == s);
            EXPECT_TRUE(r[0] == s || r[1] == s);
            EXPECT_EQ(AbsFwService::_GetFwsInstance(EFwsID::eSvcProcMngr), s);
            // The slot and the manager must agree on the profile; a losing creator that overwrote
            // or invalidated it would show up here.
            const auto prf = TestPM::SingletonProfile();
            ASSERT_NE(prf, nullptr);
            EXPECT_EQ(s->_taskProfile(), prf);
            EXPECT_TRUE(prf->isValid());
            s->CleanUp();
            EXPECT_EQ(SvcProcMngr::_GetInstance(), nullptr);
            EXPECT_EQ(TestPM::SingletonProfile(), nullptr);
            // The local reference keeps the profile object alive, so its invalidation by the
            // clean-up can be observed.
            EXPECT_FALSE(prf->isValid());
        }
    });
}

TEST_F(SvcProcMngrTest, RegistrationRefusals) {
    MakePM();
    struct Case {
        const char* name;
        std::function<void(SvcProcMngrTest&)> set;
        bool bNoAgent;
        std::int64_t puid;
        // No value means a silent refusal: the case then requires that nothing at all was
        // reported. The field absent names a code that must not appear beside the expected one.
        std::optional<E> code;
        std::optional<E> absent;
    };
    // Undoes what a case has set, so each refusal has a single cause unless the case itself
    // combines two.
    auto reset = [](SvcProcMngrTest& t_) {
        t_.pm->running = true;
        t_.dg->normal = true;
        t_.dg->failed = false;
        t_.dg->monShutdown = false;
    };
    const std::vector<Case> cases = {
        {"not running", [](SvcProcMngrTest& t_) { t_.pm->running = false; }, false, -3, std::nullopt, std::nullopt},
        {"life cycle failed", [](SvcProcMngrTest& t_) { t_.dg->failed = true; }, false, -3, E::UE_00237, std::nullopt},
        {"failed and monitor shut-down",
         [](SvcProcMngrTest& t_) {
             // With both conditions set, only the failure is reported: UE_00237 has to appear and
             // UE_00238 must not.
             t_.dg->failed = true;
             t_.dg->monShutdown = true;
         },
         false, -3, E::UE_00237, E::UE_00238},
        {"monitor shut-down", [](SvcProcMngrTest& t_) { t_.dg->monShutdown = true; }, false, -3, E::UE_00238,
         std::nullopt},
        {"delegate not in normal mode", [](SvcProcMngrTest& t_) { t_.dg->normal = false; }, false, -3, std::nullopt,
         std::nullopt},
        {"connection without agent", [](SvcProcMngrTest&) {}, true, -3, E::VFE_00962, std::nullopt},
        {"puid zero", [](SvcProcMngrTest&) {}, false, 0, E::VFE_00962, std::nullopt},
        {"confirmed puid", [](SvcProcMngrTest&) {}, false, 7, E::VFE_00962, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset(*this);
        c.set(*this);
        auto conn = NewConn(c.bNoAgent ? nullptr : NewAgent());
        ReportCapture cap;
        EXPECT_FALSE(pm->_AddProcess(conn, c.puid));
        if (c.code) {
            EXPECT_TRUE(cap.Has(*c.code));
        } else {
            EXPECT_TRUE(testsupport::Codes(cap).empty());
        }
        if (c.absent) {
            EXPECT_FALSE(cap.Has(*c.absent));
        }
        // A refused registration leaves no trace: the ID is not confirmed, the connection has no
        // delegate and the table stays empty.
        EXPECT_EQ(conn->confirms, 0);
        EXPECT_FALSE(conn->_PcIsLcDelegateSet());
        EXPECT_TRUE(pm->_tableKeys().empty());
    }
    reset(*this);
    {
        SCOPED_TRACE("null connection");
        ReportCapture cap;
        EXPECT_FALSE(pm->_AddProcess(nullptr, -3));
        EXPECT_TRUE(cap.Has(E::VFE_00962));
    }
    {
        SCOPED_TRACE("services' stop has begun");
        // Comes last because reset restores only the running flag and the delegate's flags, not
        // the stop state begun here.
        pm->_fwSSM()->_HMDrsBB(false);
        ReportCapture cap;
        EXPECT_FALSE(pm->_AddProcess(NewConn(NewAgent()), -3));
        EXPECT_TRUE(testsupport::Codes(cap).empty());
    }
}

TEST_F(SvcProcMngrTest, RegistrationStoresUnderTheConfirmedUID) {
    MakePM();
    auto a = NewAgent(), b = NewAgent();
    auto ca = NewConn(a), cb = NewConn(b), cc = NewConn(NewAgent());
    EXPECT_TRUE(pm->_AddProcess(ca, -7));
    EXPECT_TRUE(pm->_AddProcess(cc, -2));
    EXPECT_EQ(ca->confirms, 1);
    EXPECT_TRUE(ca->_PcIsLcDelegateSet());
    // The sign is flipped, -7 becoming 7 and -2 becoming 2, and the keys come in order of
    // registration, not sorted.
    EXPECT_EQ(pm->_tableKeys(), (std::vector<std::int64_t>{7, 2}));
    EXPECT_EQ(pm->_ToString(), "SvcProcMngr: 2");
    // Another connection under the same key replaces the entry in place.
    EXPECT_TRUE(pm->_AddProcess(cb, -7));
    EXPECT_EQ(pm->_tableKeys(), (std::vector<std::int64_t>{7, 2}));
    // Set after the registration, which works because the joinable list asks the agents for their
    // current state.
    a->started = b->started = true;
    a->pid = 11;
    b->pid = 12;
    auto j = pm->_GetJoinableList();
    ASSERT_TRUE(j.has_value());
    // Both a and b would now qualify, so a single entry shows that b has displaced a under key 7.
    // The agent under key 2 was not started and does not count.
    ASSERT_EQ(j->size(), 1u);
    EXPECT_EQ(j->front(), b);
}

TEST_F(SvcProcMngrTest, RemovalPassAndJoinableList) {
    MakePM();
    struct Row {
        const char* name;
        bool attached, started, terminated;
        std::optional<std::int64_t> pid;
        bool bStays, bJoinable;
    };
    // An entry stays as long as its agent is attached and not terminated. To be joinable it must
    // also be started and have a known pid, which leaves the fourth and the seventh row.
    const std::vector<Row> rows = {
        {"detached", false, true, false, 21, false, false},
        {"ended", true, true, true, 22, false, false},
        {"not started", true, false, false, std::nullopt, true, false},
        {"running", true, true, false, 24, true, true},
        {"running, pid unknown", true, true, false, std::nullopt, true, false},
        {"state unknown during shut-down", true, false, false, 26, true, false},
        {"running too", true, true, false, 27, true, true},
    };
    std::vector<std::shared_ptr<Agent>> agents;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto a = NewAgent(rows[i].started, rows[i].pid);
        agents.push_back(a);
        // Row i gets the ID -(i + 1), so the seven rows end up under the keys 1 to 7.
        ASSERT_TRUE(pm->_AddProcess(NewConn(a), -static_cast<std::int64_t>(i + 1)));
        // Changed only after the registration: every child goes in attached and not terminated,
        // and then takes on the state of its row.
        a->attached = rows[i].attached;
        a->terminated = rows[i].terminated;
    }
    auto all = pm->_GetJoinableList();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, (std::vector<std::shared_ptr<IXProcessAgent>>{agents[3], agents[6]}));
    // The filter works on pids, not on table keys: 27 is the pid of the last row, and 99 matches
    // nothing and is ignored.
    auto some = pm->_GetJoinableList(std::vector<std::int64_t>{27, 99});
    EXPECT_EQ(*some, (std::vector<std::shared_ptr<IXProcessAgent>>{agents[6]}));
    // An empty filter selects nobody, whereas leaving the argument out selects every joinable
    // child.
    EXPECT_TRUE(pm->_GetJoinableList(std::vector<std::int64_t>{})->empty());

    EXPECT_TRUE(pm->_RunExecutable());
    std::vector<std::int64_t> expected;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].bStays) expected.push_back(static_cast<std::int64_t>(i + 1));
    }
    // The first two rows are dropped, which leaves the keys 3 to 7 in their old order.
    EXPECT_EQ(pm->_tableKeys(), expected);
    // Removal only forgets an entry; even the agents just dropped get no detach call.
    for (const auto& a : agents) EXPECT_EQ(a->detaches.load(), 0);

    for (const auto& [name, f] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"not running", [&] { pm->running = false; }},
             {"life cycle failed", [&] { dg->failed = true; }},
             {"monitor shut-down", [&] { dg->monShutdown = true; }},
         }) {
        SCOPED_TRACE(name);
        pm->running = true;
        dg->failed = dg->monShutdown = false;
        f();
        // No value says that the question cannot be answered in this state, as opposed to an empty
        // list, which says that there is no joinable child.
        EXPECT_EQ(pm->_GetJoinableList(), std::nullopt);
    }
    pm->running = true;
    dg->failed = dg->monShutdown = false;

    // Entered: counts a cycle and removes; expired: ends the run, keeps the table.
    agents[3]->terminated = true;
    pm->_fwSSM()->_HMDrsBB(false);
    EXPECT_TRUE(pm->_RunExecutable());
    EXPECT_EQ(pm->_fwSSM()->_counter(), 1);
    // Five entries were left after the first pass; the newly terminated agents[3] goes, which
    // makes four.
    EXPECT_EQ(pm->_tableKeys().size(), expected.size() - 1);
    agents[6]->terminated = true;
    pm->_fwSSM()->_HMDrsBB(true);
    EXPECT_FALSE(pm->_RunExecutable());
    // agents[6] has ended too, but an expired stop phase returns before the removal, so the count
    // is still four.
    EXPECT_EQ(pm->_tableKeys().size(), expected.size() - 1);

    // The tear-down detaches what is left, the child of unknown state included.
    pm->running = false;
    EXPECT_FALSE(pm->_TearDownExecutable());
    EXPECT_TRUE(pm->_tableKeys().empty());
    EXPECT_EQ(agents[5]->detaches.load(), 1);
    EXPECT_EQ(agents[2]->detaches.load(), 1);
    // This agent was removed by the pass above, so the tear-down no longer knows it.
    EXPECT_EQ(agents[3]->detaches.load(), 0);
    // One bound for all: the stop does not grow with the number of children.
    EXPECT_EQ(agents[5]->until, agents[2]->until);
    EXPECT_EQ(pm->_ToString(), "SvcProcMngr: 0");
}

// Cleaning up an entry drops its reference and nothing more. The agent must stay attached, because
// detaching is a separate step that belongs to the tear-down.
TEST_F(SvcProcMngrTest, EntryCleanUpForgetsItsAgentOnly) {
    auto a = NewAgent();
    SvcProcMngr::ProcEntry e(a);
    EXPECT_EQ(e._xpAgent(), a);
    e.CleanUp();
    EXPECT_EQ(e._xpAgent(), nullptr);
    EXPECT_TRUE(a->_isAttachedToFW());
    EXPECT_EQ(a->detaches.load(), 0);
}

TEST_F(SvcProcMngrTest, RegistrationsWhileTheTableIsWalked) {
    MakePM();
    testsupport::RunWithTimeLimit(30s, [&] {
        std::atomic<bool> stop{false};
        std::thread reg([&] {
            for (std::int64_t i = 1; i <= 400; ++i) {
                auto a = NewAgent(true, i);
                // Even numbers register as already ended, so the passes on the other thread remove
                // entries while new ones are being added.
                a->terminated = (i % 2) == 0;
                EXPECT_TRUE(pm->_AddProcess(NewConn(a), -i));
            }
            stop = true;
        });
        while (!stop) {
            (void)pm->_RunExecutable();
            (void)pm->_GetJoinableList();
            (void)pm->_ToString();
        }
        // The loop may leave before it has seen the last registrations, so one more pass after the
        // join removes the remaining ended agents. Of 400 agents the 200 with odd keys must then
        // be left.
        reg.join();
        (void)pm->_RunExecutable();
        for (std::int64_t k : pm->_tableKeys()) EXPECT_EQ(k % 2, 1);
        EXPECT_EQ(pm->_tableKeys().size(), 200u);
        (void)pm->_TearDownExecutable();
    });
}

// Real children through the real connection, registered with the manager.
TEST_F(SvcProcMngrTest, TearDownDetachesRealChildren) {
    ASSERT_TRUE(FwPxsTokenMgr::_DepInjection(EDepInjCmd::eInject, false));
    MakePM();
    // Has to precede the creation of the agents: it gives the connection the manager with which
    // their starts are registered.
    ASSERT_TRUE(XProcConn::_ClsDepInjection(EDepInjCmd::eInject, XProcConnKeyTestIssuer::Key(), pm));
    testsupport::RunWithTimeLimit(60s, [&] {
        auto sleeper = [](const Value&, const Value&) -> XProcExitData {
            // pause returns after a handled signal, hence the loop. The child does not end by
            // itself, so it is certainly still running when the tear-down detaches it.
            for (;;) ::pause();
        };
        auto a = XProcessAgent::Create(XProcTarget(sleeper), "one");
        auto b = XProcessAgent::Create(XProcTarget(sleeper), "two");
        ASSERT_TRUE(a->isValid());
        ASSERT_TRUE(b->isValid());
        ASSERT_TRUE(a->_Start());
        ASSERT_TRUE(b->_Start());
        // The test makes no _AddProcess call of its own; the two entries come from the starts,
        // through the injected connection.
        EXPECT_EQ(pm->_tableKeys().size(), 2u);
        auto j = pm->_GetJoinableList();
        ASSERT_TRUE(j.has_value());
        EXPECT_EQ(j->size(), 2u);

        (void)pm->_TearDownExecutable();
        EXPECT_TRUE(pm->_tableKeys().empty());
        // Let go while running, each agent answers what is known: running, no
        // exit code yet.
        for (const auto& x : {a, b}) {
            EXPECT_FALSE(x->_isAttachedToFW());
            EXPECT_TRUE(x->_isStarted());
            EXPECT_TRUE(x->_isRunning());
            EXPECT_FALSE(x->_isTerminated());
            EXPECT_EQ(x->_xprocessExitCode(), std::nullopt);
        }
        // Detached children keep running; end them for the reaper.
        ::kill(static_cast<pid_t>(*a->_xprocessPID()), SIGKILL);
        ::kill(static_cast<pid_t>(*b->_xprocessPID()), SIGKILL);
        // A killed child does not vanish at once, so the loop polls until no dropped process is
        // left to reap. Its 20 seconds stay within the 60 of the whole test, so a stuck child
        // fails the checks below instead of hitting the time limit.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (HostProcess::_ReapDropped() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        // Ended: terminated, neither done nor failed, the exit code of a detached child.
        for (const auto& x : {a, b}) {
            EXPECT_TRUE(x->_isTerminated());
            EXPECT_FALSE(x->_isRunning());
            EXPECT_FALSE(x->_isDone() || x->_isFailed());
            // The code says that the child was let go, not that SIGKILL ended it.
            EXPECT_EQ(x->_xprocessExitCode(), fwenum::ToInt(EPxsTXErrorID::eDetachedFromFW));
        }
        // Neither a child process nor a block owned by this process may be left behind for later
        // tests.
        EXPECT_TRUE(xproctest::Children().empty());
        EXPECT_TRUE(xproctest::OwnBlocks().empty());
    });
}

}  // namespace
}  // namespace trte
