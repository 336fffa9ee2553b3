#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"

// What the dispatcher logs for receivers that a task's broadcasts find
// stopping: each receiver named once, whatever the number of messages that
// find it so, and what that line held back said by the stop. The repeats
// are timed by a clock that stands still.

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using namespace std::chrono_literals;

std::chrono::steady_clock::time_point StillClock() { return std::chrono::steady_clock::time_point(1h); }

// The dispatcher's clock standing still while the object lives.
struct StillDispatcherClock {
    StillDispatcherClock() { trte::SvcDispatcher::_SetClockForTests(&StillClock); }
    ~StillDispatcherClock() { trte::SvcDispatcher::_SetClockForTests(nullptr); }
    StillDispatcherClock(const StillDispatcherClock&) = delete;
    StillDispatcherClock& operator=(const StillDispatcherClock&) = delete;
};

struct Takes : api::Task {
    api::ExecCmd ProcessExternalMessage(const api::Message&) override { return true; }
};

// Broadcasts without a pause until told to quit; the test waits for its
// broadcasts to reach a number.
class Broadcaster : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        for (;;) {
            (void)BroadcastMessage(1);
            std::lock_guard lk(m);
            ++n;
            if (n % 64 == 0) cv.notify_all();
            if (bQuit) return false;
        }
    }
    // Test thread: whether it made n_ more broadcasts within the bound.
    bool WaitMore(std::int64_t n_) {
        std::unique_lock lk(m);
        const std::int64_t to = n + n_;
        return cv.wait_for(lk, 30s, [&] { return n >= to; });
    }
    void Quit() {
        std::lock_guard lk(m);
        bQuit = true;
    }
    std::mutex m;
    std::condition_variable cv;
    std::int64_t n = 0;  // guarded by m
    bool bQuit = false;  // guarded by m
};

}  // namespace

// 100 receivers stopped at once while a task broadcasts to them at full
// speed: each is named at most once by the broadcasts that find it not
// operating and once by those that find it refusing the push as it stops,
// and the stop says at most one line more of each for what they held back.
TEST(E2eStoppingReceivers, ABroadcastLoopNamesEachStoppingReceiverOnce) {
    StillDispatcherClock clock;
    std::vector<std::int64_t> uids;
    const std::string out = e2e::ConsoleOfRun([&] {
        std::vector<std::shared_ptr<Takes>> rcv;
        for (int i = 0; i < 100; ++i) {
            rcv.push_back(api::MakeTask<Takes>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true)));
            ASSERT_TRUE(rcv.back()->Start());
            uids.push_back(rcv.back()->taskUID().value_or(0));
        }
        auto tx = api::MakeTask<Broadcaster>(api::TaskConfig{}.SetRunPhaseFrequencyMS(0));
        ASSERT_TRUE(tx->Start());
        EXPECT_TRUE(tx->WaitMore(256));
        for (auto& r : rcv) EXPECT_TRUE(r->Stop());
        for (auto& r : rcv) EXPECT_TRUE(r->Join(30s));
        EXPECT_TRUE(tx->WaitMore(256));
        tx->Quit();
        EXPECT_TRUE(tx->Join(30s));
    });
    int named = 0;
    for (const auto uid : uids) {
        const std::string who = "The agent of task " + std::to_string(uid) + " ";
        SCOPED_TRACE(who);
        const int notOperating = e2e::LinesWith(out, {who + "does not operate: message "});
        const int refused = e2e::LinesWith(out, {who + "refused message "});
        EXPECT_LE(notOperating, 1);
        EXPECT_LE(refused, 1);
        EXPECT_LE(e2e::LinesWith(out, {who + "does not operate: ", " more messages are not delivered to it since"}),
                  notOperating);
        EXPECT_LE(e2e::LinesWith(out, {who + "refused ", " more messages since it was last named"}), refused);
        named += notOperating + refused;
    }
    EXPECT_EQ(e2e::LinesWith(out, {"(the same for "}), 0) << out;
    // Every such line names one of them.
    EXPECT_EQ(e2e::LinesWith(out, {"The agent of task ", "does not operate: message "}) +
                  e2e::LinesWith(out, {"The agent of task ", "refused message "}),
              named);
}
