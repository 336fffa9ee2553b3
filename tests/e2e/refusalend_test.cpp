#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/fdcapture.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

// By the time a sender ends (its task's end, the stop that ends it, the
// framework's join for a thread that is no task's) every refusal it made is
// counted in one of its lines: those of its causes, its fold lines, and one
// last line of what it held back and folded. The clock of the repeats
// stands still unless the test moves it, so a second's lines are taken at
// once and the rest are held back or folded.

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::testsupport::FdCapture;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;

struct Takes : api::Task {
    api::ExecCmd ProcessExternalMessage(const api::Message&) override { return true; }
};

std::int64_t EndedReceiver() {
    auto rx = api::MakeTask<Takes>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true));
    EXPECT_TRUE(rx->Start());
    EXPECT_TRUE(rx->Stop());
    EXPECT_TRUE(rx->Join(30s));
    return rx->taskUID().value_or(0);
}

// A task that sends to each of its receivers in turn, round after round in
// its one callback, through the framework's stop, until the test tells it to
// end; a burst sends one round and then only waits. Counts its rounds and
// the sends refused.
class Sends : public api::Task {
public:
    Sends(std::vector<std::int64_t> uids_, bool bOnce_) : uids(std::move(uids_)), bOnce(bOnce_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        for (;;) {
            {
                std::unique_lock lk(m);
                if (bOnce && nRounds > 0) (void)cv.wait_for(lk, 60s, [&] { return bQuit; });
                if (bQuit) return false;
            }
            std::int64_t refused = 0;
            for (const auto uid : uids) refused += api::SendMessage(uid, 1) == 0;
            {
                std::lock_guard lk(m);
                nRefused += refused;
                ++nRounds;
            }
            cv.notify_all();
        }
    }
    // Test thread: waits for n_ more rounds than have ended now.
    bool WaitMoreRounds(int n_) {
        std::unique_lock lk(m);
        const int until = nRounds + n_;
        return cv.wait_for(lk, 30s, [&] { return nRounds >= until; });
    }
    void Quit() {
        {
            std::lock_guard lk(m);
            bQuit = true;
        }
        cv.notify_all();
    }
    const std::vector<std::int64_t> uids;
    const bool bOnce;
    std::mutex m;
    std::condition_variable cv;
    int nRounds = 0;            // guarded by m
    std::int64_t nRefused = 0;  // guarded by m
    bool bQuit = false;         // guarded by m
};

// The part of a line that tells a task's lines apart: its name as lines show it.
std::string Named(std::int64_t uid_) { return "[XTask_" + std::to_string(uid_) + "]"; }

}  // namespace

// A task refused by 100 or 101 ended receivers in turn sends on through the
// stop, or one refused by 100,000 receivers that never were in one burst
// sends no more: the lines of the task count all its refusals once the
// framework is joined, however many the second's lines left unsaid; after
// the burst only one line more than the second's lines and the fold line's
// opening.
TEST(E2eRefusalEnd, ATasksLinesCountAllItsRefusalsByTheJoin) {
    struct Row {
        const char* name;
        int nEnded;  // ended receivers, sent to in turn
        int nNever;  // receivers that never were
        bool bOnce;
    };
    const Row rows[] = {
        {"100 ended receivers through the stop", 100, 0, false},
        {"101 ended receivers through the stop", 101, 0, false},
        {"a burst to 100,000 receivers, then nothing until the stop", 0, 100000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        e2e::RefusalClock clock;
        std::string console;
        std::int64_t uid = 0, refused = 0;
        RunWithTimeLimit(120s, [&] {
            const int threads = e2e::ThreadCount();
            ASSERT_TRUE(api::StartFramework());
            std::vector<std::int64_t> uids;
            for (int i = 0; i < row.nEnded; ++i) uids.push_back(EndedReceiver());
            for (int i = 0; i < row.nNever; ++i) uids.push_back(900000 + i);
            FdCapture out;
            auto tx = api::MakeTask<Sends>(api::TaskConfig{}.SetRunPhaseFrequencyMS(1), uids, row.bOnce);
            ASSERT_TRUE(tx->Start());
            uid = tx->taskUID().value_or(0);
            const int more = row.bOnce ? 0 : 2;
            EXPECT_TRUE(tx->WaitMoreRounds(row.bOnce ? 1 : 5));
            // A second on: each cause due again, the fold line due with them.
            clock.Advance(1s);
            EXPECT_TRUE(tx->WaitMoreRounds(more));
            // The stop: its refusal a cause of its own, new while the
            // second's lines are taken, then a second on again.
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(tx->WaitMoreRounds(more));
            clock.Advance(1s);
            EXPECT_TRUE(tx->WaitMoreRounds(more));
            tx->Quit();
            EXPECT_TRUE(api::JoinFramework());
            console = out.Text();
            std::lock_guard lk(tx->m);
            refused = tx->nRefused;
            EXPECT_EQ(refused, std::int64_t(tx->nRounds) * std::int64_t(uids.size()));
            tx.reset();
            e2e::ExpectNothingLeft(threads);
        });
        EXPECT_GT(refused, 0);
        EXPECT_EQ(e2e::RefusalsCounted(console, {Named(uid)}), refused) << console.substr(console.size() > 6000 ? console.size() - 6000 : 0);
        if (row.bOnce) {
            EXPECT_EQ(e2e::LinesWith(console, {Named(uid)}), 102) << console.substr(console.size() > 6000 ? console.size() - 6000 : 0);
        }
    }
}

// Threads that are no task's, each sending a burst: one that ends before
// the stop, one that sends on until the join has ended. The join says what
// each held back: the lines count all their refusals.
TEST(E2eRefusalEnd, PlainThreadsLinesCountAllTheirRefusalsByTheJoin) {
    e2e::RefusalClock clock;
    constexpr int kBurst = 1000;
    std::string console;
    std::int64_t refused = 0;
    RunWithTimeLimit(60s, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        const auto rx = EndedReceiver();
        FdCapture out;
        std::int64_t nEnded = 0;
        std::thread ended([&] {
            for (int i = 0; i < kBurst; ++i) nEnded += api::SendMessage(rx, 1) == 0;
        });
        ended.join();
        // The other sends until told that the join has ended.
        std::mutex m;
        std::condition_variable cv;
        bool bJoined = false, bSent = false;
        std::int64_t nOn = 0;
        std::thread on([&] {
            for (int i = 0; i < kBurst; ++i) nOn += api::SendMessage(rx, 1) == 0;
            {
                std::lock_guard lk(m);
                bSent = true;
            }
            cv.notify_all();
            std::unique_lock lk(m);
            EXPECT_TRUE(cv.wait_for(lk, 30s, [&] { return bJoined; }));
        });
        {
            std::unique_lock lk(m);
            EXPECT_TRUE(cv.wait_for(lk, 30s, [&] { return bSent; }));
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        {
            std::lock_guard lk(m);
            bJoined = true;
        }
        cv.notify_all();
        on.join();
        console = out.Text();
        refused = nEnded + nOn;
        e2e::ExpectNothingLeft(threads);
    });
    EXPECT_EQ(refused, 2 * kBurst);
    EXPECT_EQ(e2e::RefusalsCounted(console, {"the calling thread is no task's thread"}), refused) << console;
}
