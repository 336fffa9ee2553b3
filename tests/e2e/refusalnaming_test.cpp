#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "e2e/refusalnaming_fixture.hpp"
#include "support/fdcapture.hpp"
#include "support/eventually.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/ilcfailure.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "tavrinrte/api/task.hpp"

// What the console shows at the default log levels of a refused request:
// each refusal names why (a full queue and share of the back-log, a thread
// that is no task's, a receiver that ended or never was, a refused payload,
// a second start, ...), and a refused payload is not sent.

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::e2e::LineWith;
using trte::testsupport::FdCapture;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;
using namespace trte::refusalnamingtest;

// A receiver started, stopped and joined.
std::shared_ptr<Holder> MakeEndedHolder() {
    auto rx = MakeHolder(false);
    EXPECT_TRUE(rx->Start());
    EXPECT_TRUE(rx->Stop());
    EXPECT_TRUE(rx->Join(30s));
    return rx;
}

// Runs its step once, on its own thread, and keeps the answers.
class Sender : public api::Task {
public:
    explicit Sender(std::function<void(Sender&)> step_) : step(std::move(step_)) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        step(*this);
        return false;
    }
    const std::function<void(Sender&)> step;
    std::vector<std::int64_t> ids;  // the task's thread until joined
};

// Runs step_ as a task and joins it; its answers.
std::vector<std::int64_t> SendFromTask(std::function<void(Sender&)> step_) {
    auto s = api::MakeTask<Sender>(std::nullopt, std::move(step_));
    EXPECT_TRUE(s->Start());
    EXPECT_TRUE(s->Join(30s));
    return s->ids;
}

// Sends to (or broadcasts) until a send answers 0, once the held receiver
// holds its first message: the receiver's queue and its share of the
// back-log are then full. Then tries 49 times more, all in one callback
// (after setting an error of its own first with bOwnError_).
void FloodHeld(const std::shared_ptr<Holder>& held_, bool bBroadcast_, bool bOwnError_ = false) {
    const auto uid = *held_->taskUID();
    const auto ids = SendFromTask([&](Sender& s_) {
        if (bOwnError_) {
            EXPECT_TRUE(s_.SetError("own error"));
        }
        auto send = [&] { return bBroadcast_ ? api::BroadcastMessage(1) : api::SendMessage(uid, 1); };
        s_.ids.push_back(send());
        if (!held_->WaitForGot(1)) return;
        for (int i = 0; i < 1000 && s_.ids.back() != 0; ++i) s_.ids.push_back(send());
        for (int i = 0; i < 49; ++i) s_.ids.push_back(send());
    });
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), 0);
    held_->Release();
}

// Tries its send 1000 times in each of its first five run callbacks (after
// setting an error of its own first in each with bOwnError_), then ends.
class Retries : public api::Task {
public:
    Retries(std::function<std::int64_t()> send_, bool bOwnError_) : send(std::move(send_)), bOwnError(bOwnError_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        if (bOwnError) bOwnErrorSet = SetError("own error") && bOwnErrorSet;
        for (int i = 0; i < 1000; ++i) nAccepted += send() != 0;
        return ++nCallbacks < 5;
    }
    const std::function<std::int64_t()> send;
    const bool bOwnError;
    int nCallbacks = 0;  // the task's thread until joined
    int nAccepted = 0;   // the task's thread until joined
    bool bOwnErrorSet = true;  // the task's thread until joined
};

struct OnlyMessages : api::Task {
    api::ExecCmd ProcessExternalMessage(const api::Message&) override { return true; }
};

struct RunsOn : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return true; }
};

// Starts a task of its own in its set-up (held there until released) or in
// its tear-down, and keeps the answer.
class StartsInPhase : public api::Task {
public:
    explicit StartsInPhase(bool bInSetUp_) : bInSetUp(bInSetUp_) {}
    api::ExecCmd SetUpXTask(const api::Value&, const api::Value&) override {
        if (bInSetUp) {
            (void)held.Hold(20s);
            StartOne();
        }
        return true;
    }
    // Held at its first run (tear-down case) until released.
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        if (!bInSetUp && !bRan.exchange(true)) (void)held.Hold(20s);
        return true;
    }
    api::ExecCmd TearDownXTask() override {
        if (!bInSetUp) StartOne();
        return false;
    }
    void StartOne() {
        auto t = api::MakeTask<RunsOn>(api::TaskConfig{}.SetRunPhaseFrequencyMS(10));
        bAnswer = t->Start();
        bAnswered = true;
    }
    const bool bInSetUp;
    trte::testsupport::HoldPoint held;
    std::atomic<bool> bAnswer{true}, bAnswered{false}, bRan{false};
};

// Runs until stopped (held at its first run until released), then sends
// to its receiver 50 times from its tear-down, after setting an error of its
// own first with bOwnError_.
class SendsInTearDown : public api::Task {
public:
    SendsInTearDown(std::shared_ptr<Holder> rx_, bool bOwnError_) : rx(std::move(rx_)), bOwnError(bOwnError_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        if (!bRan.exchange(true)) (void)started.Hold(20s);
        return true;
    }
    api::ExecCmd TearDownXTask() override {
        if (bOwnError) bOwnErrorSet = SetError("own error");
        for (int i = 0; i < 50; ++i) nAccepted += api::SendMessage(*rx->taskUID(), 1) != 0;
        return false;
    }
    const std::shared_ptr<Holder> rx;
    const bool bOwnError;
    std::atomic<bool> bOwnErrorSet{false};
    trte::testsupport::HoldPoint started;
    std::atomic<bool> bRan{false};
    std::atomic<int> nAccepted{0};
};

// Held in its first run until the framework's stop has begun, then sends to
// its receiver 50 times from that run and 50 times from its tear-down.
class SendsInRunAndTearDown : public api::Task {
public:
    explicit SendsInRunAndTearDown(std::shared_ptr<Holder> rx_) : rx(std::move(rx_)) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        (void)stopping.Hold(20s);
        Send50();
        return false;
    }
    api::ExecCmd TearDownXTask() override {
        Send50();
        return false;
    }
    const std::shared_ptr<Holder> rx;
    trte::testsupport::HoldPoint stopping;
    std::atomic<int> nAccepted{0};

private:
    void Send50() {
        for (int i = 0; i < 50; ++i) nAccepted += api::SendMessage(*rx->taskUID(), 1) != 0;
    }
};

// Keeps the start arguments of its single run.
struct KeepsArgs : api::Task {
    api::ExecCmd RunXTask(const api::Value& args_, const api::Value& kwargs_) override {
        args = args_;
        kwargs = kwargs_;
        return false;
    }
    api::Value args, kwargs;  // the task's thread until joined
};

}  // namespace

// Each case runs in a framework started at the default log levels (unless it
// makes the start itself) and names the parts one console line holds.
TEST(E2eRefusalNaming, EveryRefusalSaysWhyAtTheDefaultLogLevels) {
    // Stands still: a cause said again within a second is not said.
    const e2e::RefusalClock frozen;
    struct Case {
        const char* name;
        std::function<void()> body;  // in a started framework
        std::vector<std::vector<std::string>> lines;
        bool bOwnStart = false;  // the body starts and joins the framework itself
        // Exactly this many lines with this text (none: not counted).
        std::pair<std::string, int> count{};
        // Exactly this many lines with all these texts.
        std::vector<std::pair<std::vector<std::string>, int>> moreCounts{};
    };
    // Said while the task holds a current error (its own, or an earlier
    // refusal's of the same callback).
    const std::string notMade = "Not made the task's current error";
    // A sender that fills its receiver's queue and share of the back-log,
    // then tries 50 times more in the same callback: one line, which says it
    // is not made the task's current error while the sender has one of its own.
    const auto floodRow = [=](const char* name_, bool bBroadcast_, bool bOwnError_) -> Case {
        const std::string what = bBroadcast_ ? "Failed to broadcast message" : "Failed to send message";
        std::vector<std::vector<std::string>> lines;
        lines.push_back({bBroadcast_ ? "ERR(-20193)" : "ERR(-20192)", what,
                         "have their share of the dispatch back-log (100 entries) full"});
        if (bOwnError_) lines.back().insert(lines.back().begin() + 1, notMade);
        return {name_,
                [=] {
                    auto held = MakeHolder(true);
                    ASSERT_TRUE(held->Start());
                    FloodHeld(held, bBroadcast_, bOwnError_);
                },
                lines,
                false,
                {what, 1},
                {{{notMade, what}, bOwnError_ ? 1 : 0}}};
    };
    // A sender that sends 50 times in its tear-down while the framework's
    // stop (or its shut-down after a failure) turns the sends away: one line,
    // which says it is not made the task's current error while the sender has
    // one of its own.
    const auto stopRow = [=](const char* name_, bool bAfterFailure_, bool bOwnError_) -> Case {
        return {name_,
                [=] {
                    ASSERT_TRUE(api::StartFramework());
                    auto rx = MakeHolder(false);
                    ASSERT_TRUE(rx->Start());
                    auto tx = api::MakeTask<SendsInTearDown>(
                        api::TaskConfig{}.SetTeardownPhase(true).SetRunPhaseFrequencyMS(10), rx, bOwnError_);
                    ASSERT_TRUE(tx->Start());
                    const bool bRuns = tx->started.WaitHeld();
                    if (bAfterFailure_) {
                        auto failing = api::MakeTask<Throws>();
                        EXPECT_TRUE(failing->Start());
                        EXPECT_FALSE(failing->Join(30s));
                    }
                    tx->started.Release();
                    (void)api::StopFramework();
                    EXPECT_EQ(api::JoinFramework(), !bAfterFailure_);
                    ASSERT_TRUE(bRuns);
                    EXPECT_EQ(tx->nAccepted.load(), 0);
                    EXPECT_EQ(tx->bOwnErrorSet.load(), bOwnError_);
                },
                bOwnError_
                    ? std::vector<std::vector<std::string>>{{"ERR", notMade, "not sent, the framework is stopping"}}
                    : std::vector<std::vector<std::string>>{{"ERR", "not sent, the framework is stopping"}},
                true,
                {"the framework is stopping", 1},
                {{{notMade, "the framework is stopping"}, bOwnError_ ? 1 : 0}}};
    };
    // A sender that tries a refused request 1000 times in each of five
    // callbacks: one line, which says it is not made the task's current
    // error while the sender has one of its own. make_ readies the receiver
    // and gives the send.
    const auto retryRow = [=](const char* name_, std::function<std::function<std::int64_t()>()> make_,
                              std::vector<std::string> line_, bool bOwnError_) -> Case {
        const std::string counted = line_.back();
        if (bOwnError_) line_.insert(line_.begin() + 1, notMade);
        return {name_,
                [=] {
                    auto tx = api::MakeTask<Retries>(api::TaskConfig{}.SetRunPhaseFrequencyMS(10), make_(), bOwnError_);
                    ASSERT_TRUE(tx->Start());
                    ASSERT_TRUE(tx->Join(30s));
                    EXPECT_EQ(tx->nCallbacks, 5);
                    EXPECT_EQ(tx->nAccepted, 0);
                    EXPECT_TRUE(tx->bOwnErrorSet);
                },
                {line_},
                false,
                {counted, 1},
                {{{notMade, counted}, bOwnError_ ? 1 : 0}}};
    };
    const auto ended = MakeEndedHolder;
    const auto toEnded = [=] {
        return [rx = ended()] { return api::SendMessage(rx, 1); };
    };
    const auto toEndedUID = [=] {
        return [uid = *ended()->taskUID()] { return api::SendMessage(uid, 1); };
    };
    const Case cases[] = {
        floodRow("queue and share of the back-log full, 50 refusals in one callback", false, false),
        floodRow("broadcast, a share of the back-log full, 50 refusals in one callback", true, false),
        floodRow("queue and share of the back-log full while the sender has an error of its own", false, true),
        retryRow("receiver that has ended, 5 callbacks of 1000 sends", toEnded,
                 {"ERR(-20198)", "Message request: receiver task", "has ended."}, false),
        retryRow("receiver that has ended, by its UID, 5 callbacks of 1000 sends", toEndedUID,
                 {"ERR(-20203)", "Message request: receiver task", "has ended."}, false),
        retryRow("receiver that has ended while the sender has an error of its own", toEnded,
                 {"ERR(-20198)", "has ended."}, true),
        retryRow(
            "a UID never given, 5 callbacks of 1000 sends", [] { return [] { return api::SendMessage(501999, 1); }; },
            {"ERR(-20203)", "there is no task with UID 501999."}, false),
        retryRow(
            "receiver without an external queue, 5 callbacks of 1000 sends",
            [] {
                auto rx = api::MakeTask<RunsOn>(api::TaskConfig{}.SetRunPhaseFrequencyMS(10));
                EXPECT_TRUE(rx->Start());
                return [rx] { return api::SendMessage(rx, 1); };
            },
            {"ERR(-20206)", "has no external queue."}, false),
        retryRow(
            "receiver 0 stands for the sender, 5 callbacks of 1000 sends",
            [] { return [] { return api::SendMessage(0, 1); }; },
            {"ERR(-20200)", "receiver 0 stands for the sending task"}, false),
        {"sends from threads that are no task's",
         [] {
             auto rx = MakeHolder(false);
             ASSERT_TRUE(rx->Start());
             EXPECT_EQ(api::SendMessage(rx, 1), 0);  // the main thread
             EXPECT_EQ(rx->SendMessage(rx, 1), 0);   // a task object's send off its thread
         },
         {{"the calling thread is no task's thread"}}},
        {"sends while no framework runs, before its start and after its join",
         [] {
             EXPECT_EQ(api::SendMessage(501001, 1), 0);
             ASSERT_TRUE(api::StartFramework());
             EXPECT_TRUE(api::StopFramework());
             EXPECT_TRUE(api::JoinFramework());
             EXPECT_EQ(api::SendMessage(501001, 1), 0);
             EXPECT_EQ(api::BroadcastMessage(1), 0);
         },
         {},
         true,
         {"Message request", 0}},
        {"receiver that has ended",
         [] {
             auto rx = MakeHolder(false);
             ASSERT_TRUE(rx->Start());
             ASSERT_TRUE(rx->Stop());
             ASSERT_TRUE(rx->Join(30s));
             const auto ids = SendFromTask([&](Sender& s_) { s_.ids.push_back(api::SendMessage(rx, 1)); });
             EXPECT_EQ(ids, std::vector<std::int64_t>{0});
         },
         {{"ERR(-20198)", "Message request: receiver task", "has ended."}}},
        {"receiver that has ended, by its UID, and a UID never given",
         [] {
             auto rx = MakeHolder(false);
             ASSERT_TRUE(rx->Start());
             ASSERT_EQ(rx->taskUID(), 501001);  // the run's first task: the line below names it
             ASSERT_TRUE(rx->Stop());
             ASSERT_TRUE(rx->Join(30s));
             // Each from a callback of its own.
             for (const std::int64_t uid : {501001, 501999}) {
                 const auto ids = SendFromTask([&](Sender& s_) { s_.ids.push_back(api::SendMessage(uid, 1)); });
                 EXPECT_EQ(ids, std::vector<std::int64_t>{0});
             }
         },
         {{"ERR(-20203)", "Message request: receiver task 501001 has ended."},
          {"ERR(-20203)", "there is no task with UID 501999."}}},
        // Each receiver not started yet is a cause of its own, named by its
        // task name; one that has ended, as its object and by its UID, is one.
        {"receivers not started yet, each twice",
         [] {
             std::vector<std::shared_ptr<Holder>> rxs;
             for (int i = 0; i < 3; ++i) rxs.push_back(MakeHolder(false));
             const auto ids = SendFromTask([&](Sender& s_) {
                 for (int t = 0; t < 2; ++t)
                     for (const auto& rx : rxs) s_.ids.push_back(api::SendMessage(rx, 1));
             });
             EXPECT_EQ(ids, std::vector<std::int64_t>(6, 0));
         },
         {{"ERR(-20198)", "Message request: receiver task XTask_", "has not been started, it has no task UID yet."}},
         false,
         {"has not been started, it has no task UID yet.", 3}},
        {"receiver that has ended, as its object and by its UID",
         [] {
             const auto rx = MakeEndedHolder();
             const auto uid = *rx->taskUID();
             const auto ids = SendFromTask([&](Sender& s_) {
                 s_.ids.push_back(api::SendMessage(rx, 1));
                 s_.ids.push_back(api::SendMessage(uid, 1));
             });
             EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 0}));
         },
         {{"ERR(-20198)", "Message request: receiver task", "has ended."}},
         false,
         {"has ended.", 1}},
        {"receiver 0 stands for the sender",
         [] {
             const auto ids = SendFromTask([](Sender& s_) { s_.ids.push_back(api::SendMessage(0, 1)); });
             EXPECT_EQ(ids, std::vector<std::int64_t>{0});
         },
         {{"ERR(-20200)", "receiver 0 stands for the sending task"}}},
        {"receiver refused when it was made",
         [] {
             auto rx = api::MakeTask<OnlyMessages>();  // no queue settings
             EXPECT_FALSE(rx->taskUID());
             const auto ids = SendFromTask([&](Sender& s_) { s_.ids.push_back(api::SendMessage(rx, 1)); });
             EXPECT_EQ(ids, std::vector<std::int64_t>{0});
         },
         {{"RunXTask is required", "SetExternalQueue(true) and SetExternalQueueBlocking(true)"},
          {"ERR(-20198)", "the receiver task has no task UID: it was refused when it was made"}}},
        // Made off the task, the payload's refusal is not the sender's error
        // and the send's refusal becomes it; made in the callback, it is that
        // callback's current error and the send's refusal says it is not made
        // the task's current error.
        {"payload refused when it was made",
         [] {
             auto rx = MakeHolder(false);
             ASSERT_TRUE(rx->Start());
             std::vector<std::int64_t> sent;
             for (const bool bInTask : {false, true}) {
                 SCOPED_TRACE(bInTask ? "made in the callback" : "made off the task");
                 std::optional<api::Payload> off;
                 if (!bInTask) off.emplace(api::Value::array({1, 2}));
                 const auto ids = SendFromTask([&](Sender& s_) {
                     api::Payload bad = off ? std::move(*off) : api::Payload(api::Value::array({1, 2}));
                     EXPECT_FALSE(bad.isValid());
                     s_.ids.push_back(api::SendMessage(rx, 1, api::EXmsgPredefinedID::DontCare, std::move(bad)));
                     s_.ids.push_back(api::SendMessage(rx, 1));
                 });
                 ASSERT_EQ(ids.size(), 2u);
                 EXPECT_EQ(ids[0], 0);
                 ASSERT_NE(ids[1], 0);
                 sent.push_back(ids[1]);
             }
             // The queue is a FIFO: the ones sent after them arrive alone.
             EXPECT_TRUE(rx->WaitForGot(2));
             EXPECT_EQ(rx->Got(), sent);
         },
         {{"A payload container must be an object, got array"},
          {"ERR(-20157)", "the payload is not valid, it was refused when it was made (label"},
          {"ERR(-20157)", notMade, "the payload is not valid"}},
         false,
         {"the payload is not valid", 2},
         {{{notMade, "the payload is not valid"}, 1}, {{"sent or detached"}, 0}}},
        // A payload no longer valid is refused, never sent without its
        // values: the retry after a refused send, a payload sent twice, a
        // broadcast after a move, and one released. Each in a callback of its
        // own; the receiver gets only the messages that carried their payload.
        {"payload consumed by an earlier send",
         [] {
             auto rx = MakeHolder(false);
             ASSERT_TRUE(rx->Start());
             const auto gone = MakeEndedHolder();
             const auto dc = api::EXmsgPredefinedID::DontCare;
             std::vector<std::int64_t> sent;
             const auto after = [&](Sender& s_) {
                 s_.ids.push_back(api::SendMessage(rx, 2));
                 sent.push_back(s_.ids.back());
             };
             const std::vector<std::int64_t> retry = SendFromTask([&](Sender& s_) {
                 api::Payload p(api::Value{{"k", 1}});
                 s_.ids.push_back(api::SendMessage(gone, 1, dc, std::move(p)));
                 s_.ids.push_back(api::SendMessage(rx, 1, dc, std::move(p)));
                 after(s_);
             });
             const std::vector<std::int64_t> twice = SendFromTask([&](Sender& s_) {
                 api::Payload p(api::Value{{"k", 1}});
                 s_.ids.push_back(api::SendMessage(rx, 1, dc, std::move(p)));
                 sent.push_back(s_.ids.back());
                 s_.ids.push_back(s_.SendMessage(rx, 1, dc, std::move(p)));
                 after(s_);
             });
             const std::vector<std::int64_t> bcast = SendFromTask([&](Sender& s_) {
                 api::Payload p(api::Value{{"k", 1}});
                 api::Payload q = std::move(p);
                 s_.ids.push_back(api::BroadcastMessage(1, dc, std::move(p)));
                 after(s_);
             });
             const std::vector<std::int64_t> released = SendFromTask([&](Sender& s_) {
                 api::Payload p(api::Value{{"k", 1}});
                 const auto keep = p.Release();
                 s_.ids.push_back(api::SendMessage(rx, 1, dc, std::move(p)));
                 after(s_);
             });
             EXPECT_EQ(retry.size(), 3u);
             EXPECT_EQ(retry.at(0), 0);
             EXPECT_EQ(retry.at(1), 0);
             EXPECT_EQ(twice.size(), 3u);
             EXPECT_NE(twice.at(0), 0);
             EXPECT_EQ(twice.at(1), 0);
             EXPECT_EQ(bcast.at(0), 0);
             EXPECT_EQ(released.at(0), 0);
             for (const auto id : sent) EXPECT_NE(id, 0);
             EXPECT_TRUE(rx->WaitForGot(sent.size()));
             EXPECT_EQ(rx->Got(), sent);
         },
         {{"ERR(-20198)", "has ended."},
          {"ERR(-20157)", "Message request: the payload was consumed by an earlier send"}},
         false,
         {"the payload was consumed by an earlier send", 4}},
        // Each cause is said once, also after an earlier refusal became the
        // task's current error: a receiver that has ended (the first), a UID
        // never given, a full queue and share of the back-log.
        {"three causes in each of 5 callbacks of 1000 sends",
         [] {
             auto held = MakeHolder(true);
             ASSERT_TRUE(held->Start());
             const auto gone = MakeEndedHolder();
             const auto uid = *held->taskUID();
             auto tx = api::MakeTask<Retries>(
                 api::TaskConfig{}.SetRunPhaseFrequencyMS(10),
                 [=] {
                     const auto id = api::SendMessage(uid, 1);
                     (void)api::SendMessage(gone, 1);
                     (void)api::SendMessage(501999, 1);
                     return id;
                 },
                 false);
             ASSERT_TRUE(tx->Start());
             ASSERT_TRUE(tx->Join(30s));
             held->Release();
             EXPECT_EQ(tx->nCallbacks, 5);
             EXPECT_GT(tx->nAccepted, 0);
         },
         {{"ERR(-20192)", notMade, "Failed to send message",
           "have their share of the dispatch back-log (100 entries) full"},
          {"ERR(-20198)", "has ended."},
          {"ERR(-20203)", notMade, "there is no task with UID 501999."}},
         false,
         {"have their share of the dispatch back-log", 1},
         {{{"has ended."}, 1}, {{notMade, "has ended."}, 0}, {{"there is no task with UID 501999."}, 1}}},
        {"start of a task twice and after its end",
         [] {
             auto t = api::MakeTask<RunsOn>(api::TaskConfig{}.SetRunPhaseFrequencyMS(10));
             ASSERT_TRUE(t->Start());
             EXPECT_FALSE(t->Start());
             EXPECT_FALSE(t->Join(100ms));
             ASSERT_TRUE(t->Stop());
             ASSERT_TRUE(t->Join(30s));
             EXPECT_FALSE(t->Start());
         },
         {{"was started already"},
          {"ERR", "The join of task", "timed out: the task did not end within 100 ms"},
          {"not started, the task has no run-time task: a task starts once"}}},
        {"framework started twice, logging goes on",
         [] {
             EXPECT_FALSE(api::StartFramework());
             api::LogError("logged after the second start");
         },
         {{"StartFramework refused: the framework has been started already"}, {"logged after the second start"}}},
        {"process target that is not registered",
         [] { EXPECT_FALSE(api::CreateProcess(std::string("no-such-target")).isValid()); },
         {{"Not a callable with a usable signature: no process target is registered under the name 'no-such-target'"}}},
        {"policy requests after a refused one",
         [] {
             const std::string bad = "/no/such/dir/trte_refusal.log";
             EXPECT_FALSE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink}, {.fileSinkPath = bad})
                              ->isValid());
             EXPECT_FALSE(
                 api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink}, {.fileSinkPath = ""})->isValid());
             EXPECT_FALSE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink})->isValid());
             EXPECT_TRUE(api::ConfigureRtePolicy({})->isValid());
             ASSERT_TRUE(api::StartFramework());
             EXPECT_TRUE(api::StopFramework());
             EXPECT_TRUE(api::JoinFramework());
         },
         {{"The log file sink cannot be set up", "/no/such/dir/trte_refusal.log"},
          {"turned away: an earlier request was refused", "/no/such/dir/trte_refusal.log"}},
         true},
        {"bad start option",
         [] {
             EXPECT_FALSE(api::StartFramework({"--no-such-option"}));
             (void)api::JoinFramework();
         },
         {{"Invalid start options: --no-such-option"},
          {"](ERR) Auto-generated user error, error code: -8032: The framework's set-up failed"}},
         true},
        // Each refused start says so once: a task made before the failure,
        // and three made after it.
        {"starts after a failure",
         [] {
             ASSERT_TRUE(api::StartFramework());
             auto early = api::MakeTask<RunsOn>();
             auto failing = api::MakeTask<Throws>();
             ASSERT_TRUE(failing->Start());
             EXPECT_FALSE(failing->Join(30s));
             EXPECT_FALSE(early->Start());
             for (int i = 0; i < 3; ++i) EXPECT_FALSE(api::MakeTask<RunsOn>()->Start());
             (void)api::StopFramework();
             EXPECT_FALSE(api::JoinFramework());
         },
         {{"WNG", "not started"}},
         true,
         {"not started", 4}},
        {"start from a tear-down during a stop",
         [] {
             ASSERT_TRUE(api::StartFramework());
             auto t = api::MakeTask<StartsInPhase>(api::TaskConfig{}.SetTeardownPhase(true), false);
             ASSERT_TRUE(t->Start());
             const bool bRuns = t->held.WaitHeld();
             t->held.Release();
             ASSERT_TRUE(bRuns);
             EXPECT_TRUE(api::StopFramework());
             EXPECT_TRUE(api::JoinFramework());
             EXPECT_TRUE(t->bAnswered.load());
             EXPECT_FALSE(t->bAnswer.load());
         },
         {{"WNG", "not started"}},
         true,
         {"not started", 1}},
        {"start from a set-up during a stop",
         [] {
             ASSERT_TRUE(api::StartFramework());
             auto t = api::MakeTask<StartsInPhase>(api::TaskConfig{}.SetSetupPhase(true), true);
             auto r = api::MakeTask<ReleasesInTearDown>(
                 api::TaskConfig{}.SetTeardownPhase(true).SetRunPhaseFrequencyMS(10), t->held);
             ASSERT_TRUE(r->Start());
             ASSERT_TRUE(t->Start());
             ASSERT_TRUE(t->held.WaitHeld());
             EXPECT_TRUE(api::StopFramework());
             EXPECT_TRUE(api::JoinFramework());
             EXPECT_TRUE(t->bAnswered.load());
             EXPECT_FALSE(t->bAnswer.load());
         },
         {{"WNG", "not started"}},
         true,
         {"not started", 1}},
        // A task made in a life cycle that ended (by a failure or a clean
        // stop) and never started: refused between the two runs, at once
        // after the next start and once the next run is in normal operation.
        {"start of a task of an ended life cycle",
         [] {
             for (const bool bFailure : {true, false}) {
                 SCOPED_TRACE(bFailure ? "after a failure" : "after a clean stop");
                 ASSERT_TRUE(api::StartFramework());
                 auto old = api::MakeTask<RunsOn>(api::TaskConfig{}.SetRunPhaseFrequencyMS(10));
                 EXPECT_TRUE(old->isAttachedToFW());
                 if (bFailure) {
                     auto failing = api::MakeTask<Throws>();
                     ASSERT_TRUE(failing->Start());
                     EXPECT_FALSE(failing->Join(30s));
                 }
                 (void)api::StopFramework();
                 EXPECT_EQ(api::JoinFramework(), !bFailure);
                 EXPECT_FALSE(old->Start());
                 ASSERT_TRUE(api::StartFramework());
                 EXPECT_FALSE(old->Start());
                 // A task of this run starts: the run is in normal operation.
                 auto now = api::MakeTask<KeepsArgs>();
                 EXPECT_TRUE(now->Start());
                 EXPECT_TRUE(now->Join(30s));
                 EXPECT_FALSE(old->Start());
                 EXPECT_FALSE(old->isStarted());
                 EXPECT_TRUE(api::StopFramework());
                 EXPECT_TRUE(api::JoinFramework());
             }
         },
         {{"WNG", "not started, the life cycle the task was made in has ended"}},
         true,
         {"not started, the life cycle the task was made in has ended", 6}},
        // Settings that contradict each other: the task is refused where it
        // is made, with a line that names both, and does not start.
        {"no queue, yet a blocking one",
         [] {
             auto t = api::MakeTask<KeepsArgs>(
                 api::TaskConfig{}.SetAliasName("idler").SetExternalQueue(false).SetExternalQueueBlocking(true));
             EXPECT_FALSE(t->isAttachedToFW());
             EXPECT_FALSE(t->Start());
             EXPECT_FALSE(t->isStarted());
         },
         {{"ERR(-20179)", "SetExternalQueue(false) and SetExternalQueueBlocking(true) contradict each other"},
          {"not started, the task was refused when it was made"}},
         false,
         {"contradict each other", 1}},
        // Start arguments: an array and an object, null for none.
        {"start arguments of the wrong kind",
         [] {
             const api::Value notArgs[] = {5, "x", api::Value::object({{"k", 1}})};
             for (const auto& a : notArgs) EXPECT_FALSE(api::MakeTask<KeepsArgs>()->Start(a));
             const api::Value notKwargs[] = {5, "x", api::Value::array({1})};
             for (const auto& k : notKwargs) EXPECT_FALSE(api::MakeTask<KeepsArgs>()->Start(api::Value::array(), k));
             auto none = api::MakeTask<KeepsArgs>();
             ASSERT_TRUE(none->Start({}));
             ASSERT_TRUE(none->Join(30s));
             EXPECT_EQ(none->args, api::Value::array());
             EXPECT_EQ(none->kwargs, api::Value::object());
             auto nulls = api::MakeTask<KeepsArgs>();
             ASSERT_TRUE(nulls->Start(api::Value(), api::Value()));
             ASSERT_TRUE(nulls->Join(30s));
             EXPECT_EQ(nulls->args, api::Value::array());
             EXPECT_EQ(nulls->kwargs, api::Value::object());
             // A refused child can still be started, and null stands for none.
             auto p = api::CreateProcess([](const api::Value& a_, const api::Value& k_) {
                 return api::Value{{"n", a_.size() + k_.size()}, {"kinds", a_.is_array() && k_.is_object()}};
             });
             ASSERT_TRUE(p.isValid());
             EXPECT_FALSE(p.Start(5));
             EXPECT_FALSE(p.Start(api::Value::array(), api::Value::array({1})));
             ASSERT_TRUE(p.Start(api::Value(), api::Value()));
             ASSERT_TRUE(p.Join(30s));
             EXPECT_EQ(p.suppliedData(), (api::Value{{"n", 0}, {"kinds", true}}));
         },
         {{"ERR(-20276)", "Invalid start arguments for task", "positional ones must be an array", "got object"},
          {"ERR(-20276)", "Invalid start arguments for task", "keyword ones must be an object", "got string"},
          {"ERR(-20276)", "Invalid start arguments for process", "positional ones must be an array", "got number"},
          {"ERR(-20276)", "Invalid start arguments for process", "keyword ones must be an object", "got array"}},
         false,
         {"Invalid start arguments", 8}},
        stopRow("sends refused while the framework stops their sender", false, false),
        stopRow("sends refused while the framework stops their sender with an error of its own", false, true),
        stopRow("sends refused while the framework stops after a failure", true, false),
        stopRow("sends refused while the framework stops after a failure, the sender with an error of its own", true,
                true),
        // The same cause in the run and in the tear-down, within a second:
        // one line.
        {"sends refused while the framework stops their sender, in two callbacks",
         [] {
             ASSERT_TRUE(api::StartFramework());
             auto rx = MakeHolder(false);
             ASSERT_TRUE(rx->Start());
             auto tx = api::MakeTask<SendsInRunAndTearDown>(api::TaskConfig{}.SetTeardownPhase(true), rx);
             auto releaser = api::MakeTask<ReleasesInTearDown>(
                 api::TaskConfig{}.SetTeardownPhase(true).SetRunPhaseFrequencyMS(10), tx->stopping);
             ASSERT_TRUE(releaser->Start());
             ASSERT_TRUE(tx->Start());
             const bool bHeld = tx->stopping.WaitHeld();
             EXPECT_TRUE(api::StopFramework());
             EXPECT_TRUE(api::JoinFramework());
             ASSERT_TRUE(bHeld);
             EXPECT_EQ(tx->nAccepted.load(), 0);
         },
         {{"ERR", "not sent, the framework is stopping"}},
         true,
         {"the framework is stopping", 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string console;
        RunWithTimeLimit(60s, [&] {
            const int threads = e2e::ThreadCount();
            {
                // Read after the run: a failure report of the test itself
                // goes to the same standard output.
                FdCapture out;
                if (c.bOwnStart) {
                    c.body();
                } else if (api::StartFramework()) {
                    c.body();
                    EXPECT_TRUE(api::StopFramework());
                    EXPECT_TRUE(api::JoinFramework());
                } else {
                    ADD_FAILURE() << "the framework did not start";
                }
                console = out.Text();
            }
            e2e::ExpectNothingLeft(threads);
        });
        for (const auto& parts : c.lines) {
            std::string all;
            for (const auto& p : parts) all += "[" + p + "] ";
            EXPECT_TRUE(LineWith(console, parts)) << all << "in:\n" << console;
        }
        auto counts = c.moreCounts;
        if (!c.count.first.empty()) counts.insert(counts.begin(), {{c.count.first}, c.count.second});
        // The lines said for each cause; what a sender held back at its end
        // is in its last line, a fold line on top of them.
        for (const auto& [texts, want] : counts) {
            auto folded = texts;
            folded.push_back(kFolded);
            EXPECT_EQ(e2e::LinesWith(console, texts) - e2e::LinesWith(console, folded), want)
                << texts.front() << " in:\n"
                << console;
        }
    }
}
