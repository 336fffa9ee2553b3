/*
 * Drives the front end's process agent without starting a real child. The fixture answers each
 * creation request with a run-time agent whose connection is a double; Start goes down through the
 * agent to that double, and the test ends the child by calling End, which reports back up to the
 * agent. The fixture keeps the target and the connection of the latest creation only, so they must
 * be read before another process is created. The last test uses an agent that no request has made.
 */
#include "tavrinrte/api/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "tavrinrte/api/fegateway.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"
#include "trte/rfw/fwssys/fwmp/xprocconn.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"

namespace trte {
namespace {

namespace api = tavrinrte::api;
using E = EApiFuncID;


// A child that starts, and ends when the test says so.
struct ConnDouble : IXPAgentConn {
    // Weak, so that the double does not keep the agent alive; once the agent is gone, End only
    // changes the state.
    std::weak_ptr<IXProcessAgent> agent;
    std::atomic<bool> bValid{true};
    std::optional<EPState> state = EPState::ePInitialized;
    Value startArgs;

    bool isValid() const override { return bValid; }
    std::optional<std::string> _processName() const override { return "proc"; }
    std::optional<std::string> _processAliasName() const override { return "alias"; }
    std::optional<std::int64_t> _xprocessUID() const override { return 3; }
    std::optional<XProcStarted> _StartProcess(Value args_, Value kwargs_) override {
        // Both arguments go into one array so that a single comparison covers them: Start with [1]
        // and {"k": 2} leaves [[1], {"k": 2}].
        startArgs = Value::array({std::move(args_), std::move(kwargs_)});
        state = EPState::ePRunning;
        return XProcStarted{4711, "proc", 3};
    }
    bool _JoinProcess(const TimeSpanValue&) override { return true; }
    bool _TerminateProcess() override { return false; }
    std::optional<EPState> _GetPState() override { return state; }
    std::optional<EPState> _DetachFromFW(std::chrono::steady_clock::time_point) override { return state; }
    void CleanUp() override { bValid = false; }
    void End(EPState st_, std::int64_t xc_, const XProcExitData& sd_) {
        // The state changes before the agent is told, so an agent that queries it during the
        // callback already sees the end state.
        state = st_;
        if (auto a = agent.lock()) a->_OnPTerminated(st_, xc_, sd_);
    }
};

struct ProcFx : fetest::FeGateway {
    void SetUp() override {
        FeGateway::SetUp();
        (void)testsupport::InstallRteConfig({.bFrozen = true});
        On(E::eCreatePA, [this](fetest::Seen& s_) -> std::any {
            // Dereferenced unchecked: a creation request must carry an XProcTarget as its first
            // argument, even when that target is empty.
            target = *Arg<XProcTarget>(s_, 0);
            conn = std::make_shared<ConnDouble>();
            XProcessAgent::ConnSource src;
            src.isAvailable = [] { return true; };
            // The source holds its own reference to the double, so replacing conn in a later
            // creation does not take it away from an earlier agent.
            src.create = [c = conn](const std::shared_ptr<IXProcessAgent>& a_) {
                c->agent = a_;
                return c;
            };
            return XProcessAgent::_CreateWith(src);
        });
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: first the configuration source, then the base
        // fixture's executor.
        fwsubsysshare::SetRteConfigSource({});
        FeGateway::TearDown();
    }
    XProcTarget target;
    std::shared_ptr<ConnDouble> conn;
};

// The child's target, names and size limit reach the run time; the agent
// carries start, join and the child's end: exit code and supplied data.
TEST_F(ProcFx, AgentCarriesTheChild) {
    auto p = api::CreateProcess([](const api::Value& a_, const api::Value&) { return api::Value{{"sum", a_[0]}}; },
                                "w", "worker", 64);
    const auto s = Last(E::eCreatePA);
    EXPECT_EQ(*Arg<std::optional<std::string>>(*s, 1), "w");
    EXPECT_EQ(*Arg<std::optional<std::string>>(*s, 2), "worker");
    EXPECT_EQ(*Arg<std::optional<std::int64_t>>(*s, 3), 64);
    ASSERT_TRUE(target.fn());
    // Calls the target directly in the test's process: a_[0] of [5] is 5, which gives {"sum": 5}.
    // std::get throws if the result holds something other than a Value.
    EXPECT_EQ(std::get<Value>(target.fn()(Value::array({5}), Value::object())), (Value{{"sum", 5}}));

    ASSERT_TRUE(p.isValid());
    // The alias comes from the connection, not from the "worker" passed at creation.
    EXPECT_EQ(p.processAliasName(), "alias");
    EXPECT_TRUE(p.Start(api::Value::array({1}), api::Value{{"k", 2}}));
    EXPECT_EQ(conn->startArgs, (Value::array({Value::array({1}), Value{{"k", 2}}})));
    EXPECT_TRUE(p.isRunning());
    EXPECT_EQ(p.exitCode(), std::nullopt);
    conn->End(EPState::ePDone, 0, Value{{"r", 1}});
    EXPECT_TRUE(p.Join(std::chrono::milliseconds(10)));
    EXPECT_TRUE(p.isDone());
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.suppliedData(), std::optional<api::Value>(api::Value{{"r", 1}}));
    EXPECT_EQ(p.exception(), nullptr);
}

// A child that failed with an exception record reads through the
// application's view: the cause itself when it fitted, else its text with the
// cause's class name.
TEST_F(ProcFx, ExceptionRecordOfAFailedChild) {
    struct Case {
        const char* name;
        // The length of this text decides the case: "short" has 5 characters, while the other text
        // has 2000, more than the 1400 passed to the record below.
        std::string causeText;
        bool bWrapped;
    } const cases[] = {{"cause recorded", "short", false}, {"cause as text", std::string(2000, 'x'), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(); });
        ASSERT_TRUE(p.Start());
        // conn is the double of this iteration's child, because CreateProcess has just replaced
        // it.
        conn->End(EPState::ePFailed, 1,
                  std::make_shared<PxsException>(std::string("bad input"), 17,
                                                 PxsCause{"invalid_argument", c.causeText}, 1400));
        EXPECT_TRUE(p.isFailed());
        const auto x = p.exception();
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->isWrappedException(), c.bWrapped);
        EXPECT_EQ(x->message(), "bad input");
        EXPECT_EQ(x->code(), 17);
        const auto* w = dynamic_cast<const api::IPTWrappedException*>(x.get());
        EXPECT_EQ(w != nullptr, c.bWrapped);
        if (w != nullptr) {
            EXPECT_TRUE(w->IsReasonType<std::invalid_argument>());
            // The reason is matched by its recorded class name, not by inheritance:
            // std::invalid_argument derives from std::logic_error, yet asking for the base answers
            // false.
            EXPECT_FALSE(w->IsReasonType<std::logic_error>());
        }
    }
}

// A target by name is the registered one (it carries its name); an unknown
// name or an empty target reaches the run time as no target.
TEST_F(ProcFx, TargetsByName) {
    auto fn = [](const api::Value&, const api::Value&) { return api::Value(1); };
    ASSERT_TRUE(api::RegisterProcessTarget("fe-test-target", fn));
    struct Case {
        const char* name;
        std::string target;
        bool bRegistered;
    } const cases[] = {{"registered", "fe-test-target", true}, {"unknown", "fe-no-such-target", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)api::CreateProcess(c.target);
        // Each creation overwrites the fixture's target, so this reads the one just sent.
        EXPECT_EQ(static_cast<bool>(target.fn()), c.bRegistered);
        EXPECT_EQ(target.registeredName().has_value(), c.bRegistered);
    }
    (void)api::CreateProcess(api::ProcessTarget());
    EXPECT_FALSE(target.fn());

    // A name already taken is refused even for the same function, and so are an empty name and an
    // empty target.
    EXPECT_FALSE(api::RegisterProcessTarget("fe-test-target", fn));
    EXPECT_FALSE(api::RegisterProcessTarget("", fn));
    EXPECT_FALSE(api::RegisterProcessTarget("fe-empty", api::ProcessTarget()));
}

// A default agent (none made) answers its fixed values.
TEST(ProcessAgentTest, EmptyAgent) {
    api::ProcessAgent p;
    // The chain stops at the first true answer, so the expectation holds only if all five calls
    // were made and each answered false.
    EXPECT_FALSE(p.isValid() || p.Start() || p.Join() || p.Terminate() || p.isStarted());
    EXPECT_EQ(p.exitCode(), std::nullopt);
    EXPECT_EQ(p.suppliedData(), std::nullopt);
    EXPECT_EQ(p.exception(), nullptr);
    EXPECT_EQ(p.ToString(), "");
}

}  // namespace
}  // namespace trte
