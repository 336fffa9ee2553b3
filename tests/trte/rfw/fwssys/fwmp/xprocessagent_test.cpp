#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "support/eventually.hpp"
#include "support/reportcapture.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsdefinitions.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"
#include "trte/rfw/fwssys/fwmp/xprocfakes.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;

using testsupport::TestRteConfig;

std::shared_ptr<TestRteConfig> InstallConfig() {
    auto cfg = std::make_shared<TestRteConfig>(testsupport::RteFlags{.bFrozen = true});
    fwsubsysshare::SetRteConfigSource([cfg] { return cfg; });
    FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);
    FwSubsysShare::_DepInjection(EDepInjCmd::eInject);
    return cfg;
}

// A connection whose answers the test sets; it reports the child's end to
// its agent from inside a poll or a terminate, as the real one does.
struct ConnDouble : IXPAgentConn {
    std::weak_ptr<IXProcessAgent> agent;
    bool bValid = true;
    std::optional<EPState> state = EPState::ePInitialized;
    bool bStartAnswer = true;
    bool bJoinAnswer = true;
    bool bInvalidAfterRefusal = false;  // a refused start cleans the connection up
    std::function<void()> onJoin;       // runs inside the join's wait
    std::function<void()> onEnd;        // runs inside a terminate or a detach, before it acts
    bool bLetGoOnTerminate = false;     // a terminate lets the running child go instead of ending it
    std::function<bool()> letGoProbe;   // taken once after a terminate or detach that let the child go
    std::optional<EPState> detachState;
    // Reported on the next poll: state, exit code, supplied data.
    std::optional<std::tuple<EPState, std::optional<std::int64_t>, XProcExitData>> endOnPoll;
    int polls = 0, starts = 0, joins = 0, terms = 0, detaches = 0, cleanUps = 0;

    bool isValid() const override { return bValid; }
    std::optional<std::string> _processName() const override { return starts ? "Proc-7" : "proc"; }
    std::optional<std::string> _processAliasName() const override { return "alias"; }
    std::optional<std::int64_t> _xprocessUID() const override { return starts ? 3 : 0; }
    std::optional<XProcStarted> _StartProcess(Value, Value) override {
        ++starts;
        if (!bStartAnswer) bValid = !bInvalidAfterRefusal;
        if (!bStartAnswer || state != EPState::ePInitialized) return std::nullopt;
        state = EPState::ePRunning;
        return XProcStarted{4711, "Proc-7", 3};
    }
    bool _JoinProcess(const TimeSpanValue&) override {
        ++joins;
        if (onJoin) onJoin();
        return bJoinAnswer;
    }
    bool _TerminateProcess() override {
        ++terms;
        if (onEnd) onEnd();
        if (!state || !isPStarted(*state)) return false;
        if (bLetGoOnTerminate)
            bValid = false;
        else if (!isPTerminated(*state))
            Report(EPState::ePTermByCmd, -15, Value());
        return true;
    }
    std::optional<EPState> _GetPState() override {
        ++polls;
        if (endOnPoll) {
            auto [st, xc, sd] = *std::exchange(endOnPoll, std::nullopt);
            Report(st, xc, sd);
        }
        return state;
    }
    std::optional<EPState> _DetachFromFW(std::chrono::steady_clock::time_point) override {
        ++detaches;
        if (onEnd) onEnd();
        agent.reset();
        bValid = false;
        return detachState ? detachState : state;
    }
    std::function<bool()> _TakeLetGoProbe() override { return std::exchange(letGoProbe, nullptr); }
    void CleanUp() override {
        ++cleanUps;
        bValid = false;
    }
    void Report(EPState st_, std::optional<std::int64_t> xc_, const XProcExitData& sd_) {
        state = st_;
        bValid = false;
        if (auto a = agent.lock()) a->_OnPTerminated(st_, xc_, sd_);
    }
};

struct Made {
    std::shared_ptr<XProcessAgent> agent;
    std::shared_ptr<ConnDouble> conn;
};

Made MakeAgent() {
    Made m;
    m.conn = std::make_shared<ConnDouble>();
    XProcessAgent::ConnSource src;
    src.isAvailable = [] { return true; };
    src.create = [c = m.conn](const std::shared_ptr<IXProcessAgent>& a_) {
        c->agent = a_;
        return c;
    };
    m.agent = XProcessAgent::_CreateWith(src);
    return m;
}

std::string ExitText(std::optional<std::int64_t> xc_) { return PxsTXErrorIDConv::_FromInt2Str(xc_); }

class XProcessAgentTest : public ::testing::Test {
protected:
    void SetUp() override { cfg_ = InstallConfig(); }
    void TearDown() override {
        fwsubsysshare::SetRteConfigSource({});
        XProcessAgent::_SetXcpViewMaker({});
    }
    std::shared_ptr<TestRteConfig> cfg_;
};

TEST_F(XProcessAgentTest, StateTable) {
    const std::int64_t kDetached = fwenum::ToInt(EPxsTXErrorID::eDetachedFromFW);
    struct Case {
        const char* name;
        std::function<void(Made&)> setup;
        bool attached, started, terminated, running, done, failed, byCmd;
        std::optional<std::int64_t> exitCode;
        bool bData;
        bool bXcp;
    };
    const Case cases[] = {
        {"fresh", [](Made&) {}, true, false, false, false, false, false, false, std::nullopt, false, false},
        {"started", [](Made& m_) { ASSERT_TRUE(m_.agent->_Start()); },
         true, true, false, true, false, false, false, std::nullopt, false, false},
        {"ended, reported during a poll",
         [](Made& m_) {
             ASSERT_TRUE(m_.agent->_Start());
             m_.conn->endOnPoll.emplace(EPState::ePDone, 0, Value{{"k", 1}});
         },
         false, true, true, false, true, false, false, 0, true, false},
        {"failed with an exception",
         [](Made& m_) {
             ASSERT_TRUE(m_.agent->_Start());
             m_.conn->endOnPoll.emplace(EPState::ePFailed, 55, std::make_shared<PxsTSException>("boom", 55));
         },
         false, true, true, false, false, true, false, 55, false, true},
        {"terminated while running",
         [](Made& m_) {
             ASSERT_TRUE(m_.agent->_Start());
             EXPECT_TRUE(m_.agent->_Terminate());
         },
         false, true, true, false, false, false, true, -15, true, false},
        {"detached while running",
         [](Made& m_) {
             ASSERT_TRUE(m_.agent->_Start());
             m_.agent->_DetachFromFW();
         },
         false, false, true, false, false, false, false, kDetached, false, false},
        // The end of its run found it not started: no child was let go.
        {"detached before start",
         [](Made& m_) {
             m_.agent->_DetachFromFW();
             EXPECT_TRUE(m_.agent->_Join());
             EXPECT_FALSE(m_.agent->_Start());
             EXPECT_EQ(m_.conn->starts, 0);
         },
         false, false, false, false, false, false, false, std::nullopt, false, false},
        {"terminated before start",
         [](Made& m_) {
             EXPECT_FALSE(m_.agent->_Terminate());
             EXPECT_EQ(m_.conn->cleanUps, 1);
         },
         false, false, true, false, false, false, false, std::nullopt, false, false},
        {"cleaned up before start",
         [](Made& m_) {
             m_.agent->CleanUp();
             EXPECT_EQ(m_.conn->cleanUps, 1);
         },
         false, false, true, false, false, false, false, std::nullopt, false, false},
        {"connection without an answer",
         [](Made& m_) { m_.conn->state = std::nullopt; },
         true, false, false, false, false, false, false, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = MakeAgent();
        ASSERT_TRUE(m.agent->isValid());
        c.setup(m);
        // The end predicates come first: they poll, and a report during the
        // poll is what the other queries then see.
        EXPECT_EQ(m.agent->_isDone(), c.done);
        EXPECT_EQ(m.agent->_isFailed(), c.failed);
        EXPECT_EQ(m.agent->_isTerminatedByCmd(), c.byCmd);
        EXPECT_EQ(m.agent->_isAttachedToFW(), c.attached);
        EXPECT_EQ(m.agent->_isStarted(), c.started);
        EXPECT_EQ(m.agent->_isTerminated(), c.terminated);
        EXPECT_EQ(m.agent->_isRunning(), c.running);
        EXPECT_EQ(m.agent->_xprocessExitCode(), c.exitCode);
        EXPECT_EQ(m.agent->_xprocessExitCodeAsStr(), ExitText(c.exitCode));
        EXPECT_EQ(m.agent->_xprocessSuppliedData().has_value(), c.bData);
        EXPECT_EQ(m.agent->_xprocessException() != nullptr, c.bXcp);
        // Once the end is known, the connection is asked no more.
        const int polls = m.conn->polls;
        if (c.terminated) {
            EXPECT_TRUE(m.agent->_isTerminated());
            if (c.done || c.failed || c.byCmd) {
                EXPECT_EQ(m.conn->polls, polls);
            }
        }
    }
}

TEST_F(XProcessAgentTest, CommandsByState) {
    auto m = MakeAgent();
    EXPECT_EQ(m.agent->_xprocessName(), "proc");
    EXPECT_EQ(m.agent->_xprocessAliasName(), "alias");
    EXPECT_EQ(m.agent->_xprocessPID(), std::nullopt);
    EXPECT_EQ(m.agent->ToString(), "XProcessAgent(puid=None, alias=alias, name=proc, pid=-, exitcode=-, end=-)");

    // Never started: the connection's join answers.
    EXPECT_TRUE(m.agent->_Join());
    EXPECT_EQ(m.conn->joins, 1);

    m.conn->bStartAnswer = false;
    EXPECT_FALSE(m.agent->_Start());
    EXPECT_EQ(m.agent->_xprocessPID(), std::nullopt);
    m.conn->bStartAnswer = true;
    EXPECT_TRUE(m.agent->_Start());
    EXPECT_EQ(m.agent->_xprocessPID(), 4711);
    EXPECT_EQ(m.agent->_xprocessName(), "Proc-7");
    EXPECT_FALSE(m.agent->_Start());

    m.conn->bJoinAnswer = false;
    EXPECT_FALSE(m.agent->_Join(250));
    m.conn->endOnPoll.emplace(EPState::ePDone, 0, Value(42));
    EXPECT_TRUE(m.agent->_isTerminated());
    // The end is known: join answers at once, start and terminate refuse.
    const int joins = m.conn->joins;
    EXPECT_TRUE(m.agent->_Join(-1));
    EXPECT_EQ(m.conn->joins, joins);
    EXPECT_FALSE(m.agent->_Start());
    EXPECT_FALSE(m.agent->_Terminate());
    EXPECT_EQ(m.agent->_xprocessSuppliedData(), Value(42));
    EXPECT_EQ(m.agent->ToString(), fmt::format("XProcessAgent(puid=3, alias=alias, name=Proc-7, pid=4711, exitcode={}, "
                                               "end=done=True state=PDone)",
                                               ExitText(0)));
    // Results stay readable after the clean-up.
    m.agent->CleanUp();
    EXPECT_EQ(m.agent->_xprocessExitCode(), 0);
    EXPECT_TRUE(m.agent->_isDone());
}

TEST_F(XProcessAgentTest, LateReportsAndDetach) {
    auto m = MakeAgent();
    ASSERT_TRUE(m.agent->_Start());
    m.conn->detachState = EPState::ePRunning;
    m.agent->_DetachFromFW();
    EXPECT_EQ(m.conn->detaches, 1);
    m.agent->_DetachFromFW();
    EXPECT_EQ(m.conn->detaches, 1);
    EXPECT_FALSE(m.agent->_Join());
    EXPECT_FALSE(m.agent->_Terminate());

    // After the connection was dropped only an end by command is accepted.
    m.agent->_OnPTerminated(EPState::ePDone, 0, Value(1));
    EXPECT_FALSE(m.agent->_isDone());
    EXPECT_EQ(m.agent->_xprocessExitCode(), fwenum::ToInt(EPxsTXErrorID::eDetachedFromFW));
    m.agent->_OnPTerminated(EPState::ePTermByCmd, -15, Value(2));
    EXPECT_TRUE(m.agent->_isTerminatedByCmd());
    EXPECT_EQ(m.agent->_xprocessExitCode(), -15);
    EXPECT_EQ(m.agent->_xprocessSuppliedData(), Value(2));

    // A detach that finds the child ended records that end.
    auto e = MakeAgent();
    ASSERT_TRUE(e.agent->_Start());
    e.conn->detachState = EPState::ePFailed;
    e.agent->_DetachFromFW();
    EXPECT_TRUE(e.agent->_isFailed());
    EXPECT_EQ(e.agent->_xprocessExitCode(), fwenum::ToInt(EPxsTXErrorID::eDetachedFromFW));

    // A join that the detach of its running child ends knows no end, whatever
    // the connection's wait answers.
    auto j = MakeAgent();
    ASSERT_TRUE(j.agent->_Start());
    j.conn->detachState = EPState::ePRunning;
    j.conn->onJoin = [&] { j.agent->_DetachFromFW(); };
    EXPECT_FALSE(j.agent->_Join());
    EXPECT_EQ(j.conn->joins, 1);

    // A start refused for good leaves the agent without its connection.
    auto f = MakeAgent();
    f.conn->bStartAnswer = false;
    f.conn->bInvalidAfterRefusal = true;
    EXPECT_FALSE(f.agent->_Start());
    EXPECT_FALSE(f.agent->_isAttachedToFW());
    EXPECT_FALSE(f.agent->_Start());
    EXPECT_EQ(f.conn->starts, 1);

    // A started child outlives the clean-up of its agent: the connection is
    // left to the process manager.
    auto r = MakeAgent();
    ASSERT_TRUE(r.agent->_Start());
    r.agent->CleanUp();
    EXPECT_EQ(r.conn->cleanUps, 0);
    EXPECT_FALSE(r.agent->_Join());
    EXPECT_FALSE(r.agent->_Terminate());
    EXPECT_EQ(r.conn->terms, 0);
}

// A started child handed to a terminate or a detach reads as running (not
// attached, not ended, no exit code) while the call decides, and the joins
// find it by its pid; then as the call decided: ended (by the command, or in
// the detach's wait), or let go and running until its probe finds it ended
// (exit code 51, its end unknown). A join of the agent made while the call
// decides waits for the decision: on the deciding thread its limit runs out.
TEST_F(XProcessAgentTest, AChildHandedOverReadsRunningUntilTheCallDecides) {
    const std::int64_t kDetached = fwenum::ToInt(EPxsTXErrorID::eDetachedFromFW);
    const struct {
        const char* name;
        bool bTerminate;
        bool bLetGo;
    } cases[] = {
        {"a terminate that ends it", true, false},
        {"a terminate that lets it go", true, true},
        {"a detach that finds it ended", false, false},
        {"a detach that lets it go", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = MakeAgent();
        ASSERT_TRUE(m.agent->_Start());
        // Outlives the case: the process-wide list may still hold the record.
        const auto bRuns = std::make_shared<std::atomic<bool>>(true);
        if (c.bLetGo) m.conn->letGoProbe = [bRuns] { return bRuns->load(); };
        m.conn->bLetGoOnTerminate = c.bLetGo;
        m.conn->detachState = c.bLetGo ? EPState::ePRunning : EPState::ePFailed;
        int during = 0;
        m.conn->onEnd = [&] {
            ++during;
            EXPECT_FALSE(m.agent->_isAttachedToFW());
            EXPECT_TRUE(m.agent->_isStarted());
            EXPECT_TRUE(m.agent->_isRunning());
            EXPECT_FALSE(m.agent->_isTerminated());
            EXPECT_TRUE(m.agent->_isLetGoRunning());
            EXPECT_EQ(m.agent->_xprocessExitCode(), std::nullopt);
            EXPECT_EQ(XProcessAgent::_LetGoRunning({4711}).size(), 1u);
            vlogapi::ReportCapture cap;
            EXPECT_FALSE(m.agent->_Join(20));
            EXPECT_TRUE(cap.Has(EFwErrorCode::VUE_00018));
        };
        if (c.bTerminate)
            EXPECT_TRUE(m.agent->_Terminate());
        else
            m.agent->_DetachFromFW();
        EXPECT_EQ(during, 1);
        m.conn->onEnd = nullptr;
        if (!c.bLetGo) {
            EXPECT_FALSE(m.agent->_isRunning());
            EXPECT_TRUE(m.agent->_isTerminated());
            EXPECT_EQ(m.agent->_isTerminatedByCmd(), c.bTerminate);
            EXPECT_EQ(m.agent->_xprocessExitCode(), c.bTerminate ? -15 : kDetached);
            EXPECT_TRUE(XProcessAgent::_LetGoRunning({4711}).empty());
            EXPECT_TRUE(m.agent->_Join());
            continue;
        }
        EXPECT_TRUE(m.agent->_isRunning());
        EXPECT_FALSE(m.agent->_isTerminated());
        EXPECT_EQ(m.agent->_xprocessExitCode(), std::nullopt);
        EXPECT_EQ(XProcessAgent::_LetGoRunning({4711}).size(), 1u);
        EXPECT_FALSE(m.agent->_Join());
        bRuns->store(false);
        EXPECT_FALSE(m.agent->_isRunning());
        EXPECT_TRUE(m.agent->_isTerminated());
        EXPECT_FALSE(m.agent->_isTerminatedByCmd());
        EXPECT_FALSE(m.agent->_isDone());
        EXPECT_EQ(m.agent->_xprocessExitCode(), kDetached);
        EXPECT_TRUE(XProcessAgent::_LetGoRunning({4711}).empty());
        EXPECT_FALSE(m.agent->_Join());
    }
}

TEST_F(XProcessAgentTest, ExceptionViewMaker) {
    XProcessAgent::_SetXcpViewMaker([](const std::shared_ptr<PxsException>& x_) -> XProcessAgent::XcpView {
        return std::make_shared<std::runtime_error>(std::string("view: ") + x_->what());
    });
    auto m = MakeAgent();
    ASSERT_TRUE(m.agent->_Start());
    auto xcp = std::make_shared<PxsException>("bad", 55);
    m.conn->endOnPoll.emplace(EPState::ePFailed, 55, xcp);
    EXPECT_TRUE(m.agent->_isFailed());
    ASSERT_NE(m.agent->_xprocessException(), nullptr);
    EXPECT_EQ(std::string(m.agent->_xprocessException()->what()), std::string("view: ") + xcp->what());
    EXPECT_EQ(m.agent->_xprocessSuppliedData(), std::nullopt);
}

TEST_F(XProcessAgentTest, RefusedCreation) {
    struct Case {
        const char* name;
        bool bNoMP;
        bool bFrozen;
        bool bAvailable;
        bool bConnValid;
        std::size_t reports;
        bool bConnMade;
    };
    const Case cases[] = {
        {"multiprocessing disabled", true, true, true, true, 1, false},
        {"configuration not frozen", false, false, true, true, 1, false},
        {"no process manager", false, true, false, true, 0, false},
        {"connection refused", false, true, true, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_ = InstallConfig();
        cfg_->bNoMP = c.bNoMP;
        cfg_->bFrozen = c.bFrozen;
        auto conn = std::make_shared<ConnDouble>();
        conn->bValid = c.bConnValid;
        bool bMade = false;
        XProcessAgent::ConnSource src;
        src.isAvailable = [&] { return c.bAvailable; };
        src.create = [&](const std::shared_ptr<IXProcessAgent>&) {
            bMade = true;
            return conn;
        };
        vlogapi::ReportCapture cap;
        auto a = XProcessAgent::_CreateWith(src);
        EXPECT_EQ(cap.Count(), c.reports);
        EXPECT_EQ(bMade, c.bConnMade);
        EXPECT_EQ(conn->cleanUps, c.bConnMade ? 1 : 0);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->isValid());
        EXPECT_FALSE(a->_isAttachedToFW() || a->_isStarted() || a->_isTerminated() || a->_isRunning());
        EXPECT_EQ(a->_xprocessName(), std::nullopt);
        EXPECT_EQ(a->_xprocessExitCodeAsStr(), std::nullopt);
        EXPECT_FALSE(a->_Start() || a->_Join() || a->_Terminate());
        a->_DetachFromFW();
        EXPECT_EQ(a->ToString(), "XProcessAgent(puid=-, alias=-, name=-, pid=-, exitcode=-, end=-)");
    }
}

TEST_F(XProcessAgentTest, ConcurrentQueriesAndEnd) {
    testsupport::RunWithTimeLimit(30s, [] {
        auto m = MakeAgent();
        ASSERT_TRUE(m.agent->_Start());
        // The double is not thread-safe: the end comes through the agent's
        // report entry while other threads read the agent.
        std::atomic<bool> stop{false};
        std::vector<std::thread> ts;
        for (int i = 0; i < 3; ++i) {
            ts.emplace_back([&] {
                while (!stop.load()) {
                    (void)m.agent->_xprocessExitCode();
                    (void)m.agent->_isAttachedToFW();
                    (void)m.agent->ToString();
                }
            });
        }
        m.agent->_OnPTerminated(EPState::ePDone, 0, Value(7));
        stop = true;
        for (auto& t : ts) t.join();
        EXPECT_TRUE(m.agent->_isDone());
    });
}

// Real children through the real connection, with the process-manager and
// delegate doubles of the connection's tests.
class XProcessAgentChildTest : public xproctest::ConnEnv {
protected:
    void SetUp() override {
        cfg_ = InstallConfig();
        ConnEnv::SetUp();
    }
    void TearDown() override {
        ConnEnv::TearDown();
        fwsubsysshare::SetRteConfigSource({});
    }
    std::shared_ptr<TestRteConfig> cfg_;
};

TEST_F(XProcessAgentChildTest, EndsOfRealChildren) {
    testsupport::RunWithTimeLimit(60s, [] {
        auto done = XProcessAgent::Create(XProcTarget([](const Value& a_, const Value&) -> XProcExitData {
            return Value(a_.at(0).get<int>() * 2);
        }));
        auto failed = XProcessAgent::Create(XProcTarget([](const Value&, const Value&) -> XProcExitData {
            throw std::runtime_error("child failed");
        }));
        ASSERT_TRUE(done->isValid());
        ASSERT_TRUE(failed->isValid());
        ASSERT_TRUE(done->_Start(Value::array({21})));
        ASSERT_TRUE(failed->_Start());
        EXPECT_TRUE(done->_Join());
        EXPECT_TRUE(failed->_Join());
        EXPECT_TRUE(done->_isDone());
        EXPECT_EQ(done->_xprocessSuppliedData(), Value(42));
        EXPECT_GT(done->_xprocessPID().value_or(0), 0);
        EXPECT_FALSE(done->_isAttachedToFW());
        EXPECT_TRUE(failed->_isFailed());
        EXPECT_NE(failed->_xprocessException(), nullptr);
        EXPECT_EQ(failed->_xprocessSuppliedData(), std::nullopt);
    });
}

TEST_F(XProcessAgentChildTest, JoinRacingAnotherPollerGetsTheResults) {
    // Another thread's poll may see the end first: the join must still
    // answer true and the results must be there when it returns.
    testsupport::RunWithTimeLimit(120s, [] {
        // Many short children: a poll that checks the token while the child
        // is still alive and finds it ended right after must not lose the data.
        for (int i = 0; i < 100; ++i) {
            SCOPED_TRACE(i);
            auto a = XProcessAgent::Create(XProcTarget([](const Value& a_, const Value&) -> XProcExitData {
                return Value(a_.at(0).get<int>() + 1);
            }));
            ASSERT_TRUE(a->isValid());
            ASSERT_TRUE(a->_Start(Value::array({i})));
            std::atomic<bool> stop{false};
            std::vector<std::thread> pollers;
            for (int k = 0; k < 2; ++k)
                pollers.emplace_back([&] {
                    while (!stop.load()) (void)a->_isRunning();
                });
            const bool joined = a->_Join();
            const auto xc = a->_xprocessExitCode();
            const auto sd = a->_xprocessSuppliedData();
            stop = true;
            for (auto& p : pollers) p.join();
            EXPECT_TRUE(joined);
            EXPECT_TRUE(a->_isDone());
            EXPECT_EQ(xc, 0);
            EXPECT_EQ(sd, Value(i + 1));
        }
    });
}

TEST_F(XProcessAgentChildTest, TerminateJoinAndDetachARunningChild) {
    testsupport::RunWithTimeLimit(60s, [] {
        auto sleeper = [](const Value&, const Value&) -> XProcExitData {
            for (;;) ::pause();
        };
        auto t = XProcessAgent::Create(XProcTarget(sleeper), "term");
        auto d = XProcessAgent::Create(XProcTarget(sleeper), "detach");
        ASSERT_TRUE(t->_Start());
        ASSERT_TRUE(d->_Start());
        EXPECT_TRUE(t->_isRunning());
        EXPECT_FALSE(t->_Join(250));
        EXPECT_FALSE(t->_Join(-1));
        EXPECT_TRUE(t->_Terminate());
        EXPECT_TRUE(t->_isTerminatedByCmd());
        EXPECT_FALSE(t->_isAttachedToFW());
        EXPECT_TRUE(t->_Join());
        EXPECT_FALSE(t->_Terminate());

        // Detached while it runs: what is known is that it runs, with no exit
        // code yet; once it has ended, it reads terminated and detached.
        d->_DetachFromFW();
        EXPECT_FALSE(d->_isAttachedToFW());
        EXPECT_TRUE(d->_isRunning());
        EXPECT_FALSE(d->_isTerminated());
        EXPECT_EQ(d->_xprocessExitCode(), std::nullopt);
        EXPECT_FALSE(d->_Join(100));
        ::kill(static_cast<pid_t>(*d->_xprocessPID()), SIGKILL);
        EXPECT_TRUE(testsupport::Eventually([&] { return d->_isTerminated(); }));
        EXPECT_FALSE(d->_isRunning() || d->_isDone() || d->_isFailed());
        EXPECT_EQ(d->_xprocessExitCode(), fwenum::ToInt(EPxsTXErrorID::eDetachedFromFW));
    });
}

TEST_F(XProcessAgentChildTest, UnstartedConnectionsLeaveNoTokenBehind) {
    auto target = [](const Value&, const Value&) -> XProcExitData { return Value(); };
    auto t = XProcessAgent::Create(XProcTarget(target), "never-started");
    auto c = XProcessAgent::Create(XProcTarget(target), "cleaned-up");
    ASSERT_TRUE(t->isValid());
    ASSERT_TRUE(c->isValid());
    EXPECT_FALSE(xproctest::OwnBlocks().empty());
    EXPECT_FALSE(t->_Terminate());
    EXPECT_FALSE(t->_Start());
    c->CleanUp();
    EXPECT_FALSE(c->_Start());
    // The environment's check: no token block of this process is left.
}

}  // namespace
}  // namespace trte
