#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/fdcapture.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/callbacktask.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

namespace {

namespace api = tavrinrte::api;
using trte::testsupport::RunWithTimeLimit;
using Cmd = api::EExecutionCmdID;
constexpr std::chrono::seconds kLimit{60};
constexpr std::int64_t kLabel = 7;

// Answers the first message with the payload's number plus one, then ends.
struct Echo : api::Task {
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        const auto n = msg.Get("n");
        const auto from = msg.sender();
        if (!n || !from) return Cmd::ABORT;
        got = n->get<int>();
        api::Payload p;
        if (!p.Set("n", got + 1)) return Cmd::ABORT;
        sent = SendMessage(*from, kLabel, api::EXmsgPredefinedID::DontCare, std::move(p));
        kept = msg;
        return Cmd::STOP;
    }
    std::atomic<int> got{0};
    std::atomic<std::int64_t> sent{0};
    api::Message kept;
};

api::TaskConfig QueueOnly() { return api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true); }

using FeExchange = ::testing::Test;

// A class task started with arguments runs once with them.
TEST_F(FeExchange, ClassTaskRunsWithItsArguments) {
    struct Once : api::Task {
        api::ExecCmd RunXTask(const api::Value& args, const api::Value& kwargs) override {
            got = args.size() == 1 && kwargs.contains("k") ? args[0].get<int>() + kwargs["k"].get<int>() : -1;
            return Cmd::STOP;
        }
        std::atomic<int> got{0};
    };
    RunWithTimeLimit(kLimit, [] {
        ASSERT_TRUE(api::StartFramework());
        auto t = api::MakeTask<Once>();
        ASSERT_TRUE(t->Start(api::Value::array({40}), api::Value{{"k", 2}}));
        EXPECT_TRUE(t->Join());
        EXPECT_EQ(t->got, 42);
        EXPECT_TRUE(t->isDone());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
    });
}

// Two class tasks exchange payloads; the message the answering task kept
// answers as detached afterwards.
TEST_F(FeExchange, ClassTasksExchangeAPayload) {
    struct Asker : api::Task {
        explicit Asker(std::shared_ptr<Echo> to_) : to(std::move(to_)) {}
        api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
            if (sent == 0) {
                api::Payload p(api::Value{{"n", 1}});
                sent = SendMessage(to, kLabel, api::EXmsgPredefinedID::DontCare, std::move(p));
                if (sent == 0) return Cmd::ABORT;
            }
            return Cmd::CONTINUE;
        }
        api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
            answer = msg.Get("n").value_or(api::Value(-1)).get<int>();
            return Cmd::STOP;
        }
        std::shared_ptr<Echo> to;
        std::atomic<std::int64_t> sent{0};
        std::atomic<int> answer{0};
    };
    RunWithTimeLimit(kLimit, [] {
        ASSERT_TRUE(api::StartFramework());
        auto echo = api::MakeTask<Echo>(QueueOnly());
        auto asker =
            api::MakeTask<Asker>(api::TaskConfig{}.SetExternalQueue(true).SetRunPhaseFrequencyMS(10), echo);
        ASSERT_TRUE(echo->Start());
        ASSERT_TRUE(asker->Start());
        EXPECT_TRUE(echo->Join());
        EXPECT_TRUE(asker->Join());
        EXPECT_NE(asker->sent, 0);
        EXPECT_EQ(echo->got, 1);
        EXPECT_NE(echo->sent, 0);
        EXPECT_EQ(asker->answer, 2);
        EXPECT_FALSE(echo->kept.isValid());
        EXPECT_EQ(echo->kept.Get("n"), std::nullopt);
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
    });
}

// Two sends from one task's thread with a change between them: a change of
// what the first send proved of its sender, its receiver or the life cycle
// is seen by the second's own checks, which refuse it with their report
// (no report of the hand-over or of the push), as they would on their own.
// A sender that detached itself is refused from then on, with or without a
// send before the detach.
TEST_F(FeExchange, SecondSendSeesWhatChangedSinceTheFirst) {
    struct Sink : api::Task {
        api::ExecCmd ProcessExternalMessage(const api::Message&) override {
            ++got;
            return Cmd::CONTINUE;
        }
        std::atomic<int> got{0};
    };
    using Change = std::function<void(api::Task& snd_, Sink& rcv_)>;
    struct Case {
        const char* name;
        Change change;
        std::optional<bool> bSecondSent;  // none: either
        bool bByUID = false;              // the receiver by its UID, else as the object
        const char* refusal = nullptr;    // the code the checks refuse the second with
        bool bFirst = true;               // the first send is made
        bool bDetaches = false;           // the sender is detached once the change has returned
    };
    struct Driver : api::Task {
        Driver(std::shared_ptr<Sink> rcv_, const Case& c_) : rcv(std::move(rcv_)), c(c_) {}
        api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
            const api::Receiver to = c.bByUID ? api::Receiver(rcv->taskUID().value_or(0)) : api::Receiver(rcv);
            if (c.bFirst) first = api::SendMessage(to, kLabel);
            c.change(*this, *rcv);
            bAttached = isAttachedToFW();
            second = api::SendMessage(to, kLabel);
            ran.set_value();
            return Cmd::STOP;
        }
        std::shared_ptr<Sink> rcv;
        const Case& c;
        std::atomic<std::int64_t> first{0};
        std::atomic<std::int64_t> second{0};
        std::atomic<bool> bAttached{false};
        // Set once the run callback has sent: a detached task's join does
        // not wait for it.
        std::promise<void> ran;
    };
    const Change stopReceiver = [](api::Task&, Sink& rcv_) {
        (void)rcv_.Stop();
        (void)rcv_.Join();
    };
    const Change detach = [](api::Task& snd_, Sink&) { snd_.DetachFromFW(); };
    const Case cases[] = {
        {"nothing changes", [](api::Task&, Sink&) {}, true},
        {"nothing changes, receiver by UID", [](api::Task&, Sink&) {}, true, true},
        {"receiver stops", stopReceiver, false, false, "(-20198)"},  // detached
        {"receiver stops, receiver by UID", stopReceiver, false, true, "(-20203)"},  // no such task
        // No current task to send from (a warning, no code).
        {.name = "sender detaches", .change = detach, .bSecondSent = false, .bDetaches = true},
        {.name = "sender detaches, receiver by UID",
         .change = detach,
         .bSecondSent = false,
         .bByUID = true,
         .bDetaches = true},
        {.name = "sender detaches before any send",
         .change = detach,
         .bSecondSent = false,
         .bFirst = false,
         .bDetaches = true},
        // Takes effect while the second send runs: either answer.
        {"life cycle leaves normal mode", [](api::Task&, Sink&) { (void)api::StopFramework(); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunWithTimeLimit(kLimit, [&c] {
            std::string console;
            bool bUp = false, bRan = false;
            std::int64_t first = 0, second = 0;
            bool bAttached = false;
            int got = 0;
            {
                // The reports reach the console once the framework is joined.
                const trte::testsupport::FdCapture out;
                bUp = api::StartFramework();
                if (bUp) {
                    auto rcv = api::MakeTask<Sink>(QueueOnly());
                    auto drv = api::MakeTask<Driver>(api::TaskConfig{}, rcv, c);
                    auto ran = drv->ran.get_future();
                    bRan = rcv->Start() && drv->Start();
                    // A started driver runs its callback once; the time limit bounds the wait.
                    if (bRan) ran.wait();
                    bRan = drv->Join() && bRan;
                    first = drv->first;
                    second = drv->second;
                    bAttached = drv->bAttached;
                    (void)rcv->Stop();
                    bRan = rcv->Join() && bRan;
                    got = rcv->got;
                    (void)api::StopFramework();
                    bRan = api::JoinFramework() && bRan;
                }
                console = out.Text();
            }
            ASSERT_TRUE(bUp);
            EXPECT_TRUE(bRan) << console;
            EXPECT_EQ(first != 0, c.bFirst) << console;
            if (c.bDetaches) {
                EXPECT_FALSE(bAttached);
            }
            if (c.bSecondSent) {
                EXPECT_EQ(second != 0, *c.bSecondSent) << console;
                // Neither the hand-over nor the push had to refuse it.
                for (const char* late : {"(-20151)", "(-20192)"}) {
                    EXPECT_EQ(console.find(late), std::string::npos) << console;
                }
            }
            if (c.refusal != nullptr) {
                EXPECT_NE(console.find(c.refusal), std::string::npos) << console;
            }
            // Each accepted one delivered once or named.
            EXPECT_LE(got, (first != 0 ? 1 : 0) + (second != 0 ? 1 : 0));
        });
    }
}

// A task given as callbacks sends a payload to a class task, which answers
// with a payload of its own; the message the class task kept answers as
// detached afterwards.
TEST_F(FeExchange, ClassAndCallbackTasksExchangeAPayload) {
    RunWithTimeLimit(kLimit, [] {
        ASSERT_TRUE(api::StartFramework());
        auto echo = api::MakeTask<Echo>(QueueOnly());
        ASSERT_TRUE(echo->Start());
        std::atomic<int> answer{0};
        std::atomic<std::int64_t> firstSent{0};
        auto asker = api::MakeCallbackTask({
            .run =
                [&](api::CallbackTask& self_, const api::Value&, const api::Value&) {
                    if (firstSent == 0) {
                        api::Payload p(api::Value{{"n", 1}});
                        firstSent = self_.SendMessage(echo, kLabel, api::EXmsgPredefinedID::DontCare, std::move(p));
                        if (firstSent == 0) return Cmd::ABORT;
                    }
                    return Cmd::CONTINUE;
                },
            .procExtMsg =
                [&](const api::Message& msg_) {
                    answer = msg_.Get("n").value_or(api::Value(-1)).get<int>();
                    return Cmd::STOP;
                },
            .alias = "asker",
            .bMsgTask = true,
            .runPhaseFrequencyMS = 10,
        });
        ASSERT_TRUE(asker->isValid());
        ASSERT_TRUE(asker->Start());
        EXPECT_TRUE(echo->Join());
        EXPECT_TRUE(asker->Join());
        EXPECT_NE(firstSent, 0);
        EXPECT_EQ(echo->got, 1);
        EXPECT_NE(echo->sent, 0);
        EXPECT_EQ(answer, 2);
        EXPECT_FALSE(echo->kept.isValid());
        EXPECT_EQ(echo->kept.Get("n"), std::nullopt);
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
    });
}

// A child started through the front end runs its target with the start
// arguments and supplies its result; a failing one hands back its record.
TEST_F(FeExchange, ChildSuppliesItsResult) {
    RunWithTimeLimit(kLimit, [] {
        ASSERT_TRUE(api::StartFramework());
        auto ok = api::CreateProcess([](const api::Value& a_, const api::Value&) {
            return api::Value{{"sum", a_[0].get<int>() + a_[1].get<int>()}};
        });
        auto bad = api::CreateProcess([](const api::Value&, const api::Value&) -> api::Value {
            throw std::invalid_argument("no input");
        });
        ASSERT_TRUE(ok.isValid());
        ASSERT_TRUE(bad.isValid());
        ASSERT_TRUE(ok.Start(api::Value::array({2, 3})));
        ASSERT_TRUE(bad.Start());
        EXPECT_TRUE(ok.Join());
        EXPECT_TRUE(bad.Join());
        EXPECT_TRUE(ok.isDone());
        EXPECT_EQ(ok.exitCode(), 0);
        EXPECT_EQ(ok.suppliedData(), std::optional<api::Value>(api::Value{{"sum", 5}}));
        EXPECT_TRUE(bad.isFailed());
        const auto x = bad.exception();
        ASSERT_NE(x, nullptr);
        EXPECT_TRUE(x->reason().has_value());
        EXPECT_TRUE(api::StopFramework());
        (void)api::JoinFramework();
    });
}

}  // namespace
