/*
 * Exercises the front end's payload creation, sends, broadcasts and message IDs. In the fixture
 * tests a call travels through the gateway binder to an operation registered with On, and the test
 * then reads the recorded arguments with Last. An operation must be registered before the call
 * that needs it, and its arguments are recorded only after it has answered. The final test runs
 * without the fixture, so its payloads come from the run time's own operation.
 */
#include "tavrinrte/api/message.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "tavrinrte/api/fegateway.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/callbacktask.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
#include "tavrinrte/api/taskcore.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"
#include "trteg/rfwg/gwimplad.hpp"

namespace trte {
namespace {

namespace api = tavrinrte::api;
using E = EApiFuncID;
using X = api::EXmsgPredefinedID;

// Registers payload creation for each test, because a fixture operation left unset answers none,
// which makes a payload invalid.
struct PayloadFx : fetest::FeGateway {
    void SetUp() override {
        FeGateway::SetUp();
        // The run time's payload creation: a valid payload, else none.
        On(E::eCreatePayload, [](fetest::Seen& s_) -> std::any {
            // Arg gives null both for a missing argument and for one of another type, so a request
            // without arguments builds its payload from a null container: the empty payload.
            std::shared_ptr<Value> cont;
            if (const auto* c = Arg<std::shared_ptr<Value>>(s_, 0)) cont = *c;
            auto p = std::make_shared<XPayload>(cont);
            if (!p->isValidPayload()) return {};
            return std::shared_ptr<api::IXPayload>(p);
        });
    }
};

// A new payload is empty; one made of an object holds its entries; anything
// else is refused and answers as invalid.
TEST_F(PayloadFx, MadeThroughTheGateway) {
    api::Payload empty;
    EXPECT_TRUE(empty.isValid());
    EXPECT_EQ(empty.size(), 0);
    EXPECT_TRUE(Last(E::eCreatePayload)->pos.empty());

    api::Payload p(api::Value{{"a", 1}, {"b", "x"}});
    const auto s = Last(E::eCreatePayload);
    ASSERT_NE(Arg<std::shared_ptr<Value>>(*s, 0), nullptr);
    EXPECT_TRUE(p.isValid());
    EXPECT_EQ(p.size(), 2);
    EXPECT_TRUE(p.Has("a"));
    EXPECT_EQ(p.Get("b"), std::optional<api::Value>("x"));
    EXPECT_TRUE(p.Set("a", api::Value::array({1, 2})));
    EXPECT_EQ(p.Get("a"), std::optional<api::Value>(api::Value::array({1, 2})));
    EXPECT_EQ(p.Get("none"), std::nullopt);

    vlogapi::ReportCapture cap;
    // A bare number is no object: the operation finds the payload invalid and answers none, and
    // the accessors below then give their refusal values.
    api::Payload bad(api::Value(5));
    EXPECT_FALSE(bad.isValid());
    EXPECT_FALSE(bad.Set("a", 1));
    EXPECT_FALSE(bad.Has("a"));
    EXPECT_EQ(bad.Get("a"), std::nullopt);
    EXPECT_EQ(bad.size(), 0);
}

// A send hands the payload itself to the run time and leaves the sender's
// object empty; the receiver goes as a task ID or as the task object.
TEST_F(PayloadFx, SendConsumesThePayload) {
    AppTaskConn::_SetEnv({.isFwGateConnected = [] { return true; }, .hmcte = nullptr, .sendOperator = nullptr});
    // The different answers, 77 and 78, show which of the two operations a call reached.
    On(E::eSendMessage, [](fetest::Seen&) -> std::any { return std::int64_t{77}; });
    On(E::eBroadcastMessage, [](fetest::Seen&) -> std::any { return std::int64_t{78}; });

    api::Payload p;
    ASSERT_TRUE(p.Set("k", 1));
    // Taken before the move, since p gives its payload away; the pointer comparison below then
    // proves that the same object arrived and not a copy.
    const auto sent = p.xpayload();
    EXPECT_EQ(api::SendMessage(501001, 3, 4, std::move(p)), 77);
    EXPECT_FALSE(p.isValid());  // NOLINT: moved from on purpose
    auto s = Last(E::eSendMessage);
    ASSERT_EQ(s->pos.size(), 4u);
    EXPECT_EQ(Arg<MsgID>(*s, 0)->value(), 501001);
    EXPECT_EQ(Arg<MsgID>(*s, 1)->value(), 3);
    EXPECT_EQ(Arg<MsgID>(*s, 2)->value(), 4);
    ASSERT_NE(Arg<std::shared_ptr<api::IXPayload>>(*s, 3), nullptr);
    EXPECT_EQ(*Arg<std::shared_ptr<api::IXPayload>>(*s, 3), sent);

    // The run callback is overridden because a class without one is not attached under the default
    // settings. The task is never started, so its answer does not matter.
    struct W : api::Task {
        api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return false; }
    };
    auto w = api::MakeTask<W>();
    auto cb = api::MakeCallbackTask({});  // refused by the empty table: no agent
    struct Case {
        const char* name;
        api::Receiver rx;
        std::function<void(const std::any&)> check;
    };
    const Case cases[] = {
        {"predefined ID", X::Broadcast,
         [](const std::any& a_) {
             // The pointer form of any_cast yields null on a type mismatch instead of throwing. A
             // failed ASSERT leaves only this lambda, so the loop goes on.
             const auto* id = std::any_cast<MsgID>(&a_);
             ASSERT_NE(id, nullptr);
             EXPECT_TRUE(id->Is<X>());
             EXPECT_EQ(id->value(), static_cast<std::int64_t>(X::Broadcast));
         }},
        {"task object", w,
         [&](const std::any& a_) {
             const auto* t = std::any_cast<std::shared_ptr<IXTask>>(&a_);
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(*t, w->_core()->x);
         }},
        {"callback task", cb,
         [&](const std::any& a_) {
             const auto* t = std::any_cast<std::shared_ptr<api::IRCTask>>(&a_);
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(t->get(), cb.get());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(api::SendMessage(c.rx, 1), 77);
        s = Last(E::eSendMessage);
        ASSERT_EQ(s->pos.size(), 3u);  // no payload
        c.check(s->pos[0]);
        // The caller named no cluster, yet the argument is present, filled with a predefined ID.
        EXPECT_TRUE(Arg<MsgID>(*s, 2)->Is<X>());  // cluster: DontCare
    }

    api::Payload q(api::Value{{"n", 1}});
    EXPECT_EQ(api::BroadcastMessage(5, 6, std::move(q)), 78);
    s = Last(E::eBroadcastMessage);
    // A broadcast has no receiver argument, so the payload sits at index 2 instead of 3.
    ASSERT_EQ(s->pos.size(), 3u);
    EXPECT_EQ(Arg<MsgID>(*s, 0)->value(), 5);
    EXPECT_NE(Arg<std::shared_ptr<api::IXPayload>>(*s, 2), nullptr);
    // The task is detached while the gate still counts as connected. The environment is set
    // through a static call and not by the fixture, so the test resets it itself.
    w->DetachFromFW();
    AppTaskConn::_SetEnv({});
}

// A send the run time could not carry out is one UE_00273 entry and ApiError.
TEST_F(PayloadFx, FailedSendIsAnApiError) {
    // The throw leaves the fixture's wrapper before it records the arguments, so Last would hold
    // nothing for this call.
    On(E::eSendMessage, [](fetest::Seen&) -> std::any { throw std::invalid_argument("argument 'rcvID_' of wrong type"); });
    vlogapi::ReportCapture cap;
    try {
        (void)api::SendMessage(1, 2);
        ADD_FAILURE() << "no ApiError";
    } catch (const api::ApiError& x) {
        EXPECT_NE(std::string(x.what()).find("rcvID_"), std::string::npos);
    }
    EXPECT_EQ(testsupport::Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::UE_00273}));
}

TEST(MsgIdTest, IntegersAndPredefined) {
    EXPECT_EQ(api::MsgId(7u).value(), 7);
    EXPECT_FALSE(api::MsgId(7).isPredefined());
    EXPECT_TRUE(api::MsgId(X::DontCare).isPredefined());
    EXPECT_EQ(api::MsgId(X::DontCare).value(), -9003);
    // 18446744073709551615 exceeds the signed 64-bit maximum of 9223372036854775807; a plain
    // conversion would wrap to -1, so the constructor has to throw.
    EXPECT_THROW(api::MsgId(std::numeric_limits<std::uint64_t>::max()), std::out_of_range);
}

// Through the run time's own gateway: a payload made of an object, and one
// refused.
TEST(PayloadGatewayTest, RunTimePayloads) {
    api::Payload p(api::Value{{"a", 1}});
    EXPECT_TRUE(p.isValid());
    EXPECT_EQ(p.Get("a"), std::optional<api::Value>(1));
    EXPECT_TRUE(p.Set("b", "x"));
    EXPECT_EQ(p.size(), 2);
    vlogapi::ReportCapture cap;
    api::Payload bad(api::Value::array({1}));
    EXPECT_FALSE(bad.isValid());

    // Copied from an lvalue, taken over from an rvalue.
    api::Value kept{{"k", "v"}};
    api::Payload copied(kept);
    EXPECT_EQ(kept, (api::Value{{"k", "v"}}));
    api::Payload taken(std::move(kept));
    EXPECT_TRUE(kept.is_null());  // NOLINT: left null on purpose
    for (const auto* q : {&copied, &taken}) {
        EXPECT_TRUE(q->isValid());
        EXPECT_EQ(q->Get("k"), std::optional<api::Value>("v"));
    }
    // The two payloads share no storage: taken now holds 2 under "k" while copied still answers
    // "v".
    EXPECT_TRUE(taken.Set("k", 2));
    EXPECT_EQ(copied.Get("k"), std::optional<api::Value>("v"));
}

}  // namespace
}  // namespace trte
