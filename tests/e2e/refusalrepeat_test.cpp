#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/fdcapture.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

// How often a sender that keeps being refused is said: each new cause (the
// kind of refusal and the receiver as given) at once, the same cause of the
// same sender again at most once a second in one line that counts the
// refusals it stands for, each life cycle afresh; and the task's current
// error after a refused send in every callback, said or not. By the time a
// sender ends (its task's end, the stop that ends it, the framework's join
// for a thread that is no task's) every refusal it made is counted in one of
// its lines, the last one saying what it held back and folded. The repeats
// are timed by a clock the test moves.

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::testsupport::FdCapture;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;

constexpr std::int64_t kEndedByUID = -20203;  // ERR(-20203): a receiver given by its UID has ended
constexpr std::int64_t kStopping = -20192;    // ERR(-20192): a send the framework's stop turns away

// A receiver task that takes messages.
struct Takes : api::Task {
    api::ExecCmd ProcessExternalMessage(const api::Message&) override { return true; }
};

// A receiver started, stopped and joined: its UID.
std::int64_t EndedReceiver() {
    auto rx = api::MakeTask<Takes>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true));
    EXPECT_TRUE(rx->Start());
    EXPECT_TRUE(rx->Stop());
    EXPECT_TRUE(rx->Join(30s));
    return rx->taskUID().value_or(0);
}

bool IsEndedError(const api::Task& t_) {
    const auto e = t_.currentError();
    return e != nullptr && e->errorCode() == kEndedByUID;
}

// A cyclic task that runs one callback each time the test steps it. In each,
// it sends once to each receiver, then clears its current error and sends
// to the first one again; it notes whether its current error is that
// refusal after the first send and after the retry.
class Stepped : public api::Task {
public:
    explicit Stepped(std::vector<std::int64_t> uids_) : uids(std::move(uids_)) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        {
            std::unique_lock lk(m);
            if (!cv.wait_for(lk, 20s, [&] { return nAllowed > nDone || bQuit; }) || bQuit) return false;
        }
        bool bFirst = false;
        for (const auto uid : uids) {
            nAccepted += api::SendMessage(uid, 1) != 0;
            if (uid == uids.front()) bFirst = IsEndedError(*this);
        }
        const bool bCleared = ClearCurrentError() && currentError() == nullptr;
        nAccepted += api::SendMessage(uids.front(), 1) != 0;
        const bool bRetry = bCleared && IsEndedError(*this);
        {
            std::lock_guard lk(m);
            nErrAfterFirst += bFirst;
            nErrAfterRetry += bRetry;
            ++nDone;
        }
        cv.notify_all();
        return true;
    }
    // Test thread: lets one callback run and waits for its end.
    bool Step() {
        std::unique_lock lk(m);
        ++nAllowed;
        cv.notify_all();
        return cv.wait_for(lk, 20s, [&] { return nDone == nAllowed; });
    }
    void Quit() {
        {
            std::lock_guard lk(m);
            bQuit = true;
        }
        cv.notify_all();
    }
    const std::vector<std::int64_t> uids;
    std::mutex m;
    std::condition_variable cv;
    int nAllowed = 0;        // guarded by m
    int nDone = 0;           // guarded by m
    int nErrAfterFirst = 0;  // guarded by m
    int nErrAfterRetry = 0;  // guarded by m
    bool bQuit = false;      // guarded by m
    int nAccepted = 0;       // the task's thread until joined
};

// The 100 receivers' lines in text_, and those of them that count n_ refusals.
int EndedLines(const std::string& text_) { return e2e::LinesWith(text_, {"ERR(-20203)", "has ended."}); }
int CountedLines(const std::string& text_, int n_) {
    return e2e::LinesWith(text_,
                          {"has ended.", "(the same refusal " + std::to_string(n_) + " times since it was last said)"});
}

}  // namespace

// A cyclic sender to 100 receivers that have ended: 100 lines in its first
// callback, none in the next four, then after a second 100 lines again, each
// counting the refusals it stands for; and none more until the next second
// is full. Its current error is the refusal after the first send and after
// a retry that follows ClearCurrentError, in every callback.
TEST(E2eRefusalRepeat, SenderToManyEndedReceiversIsSaidOnceASecondPerCause) {
    e2e::RefusalClock clock;
    std::vector<std::string> parts;  // the console of each stage
    std::shared_ptr<Stepped> tx;
    e2e::InRun(60s, [&] {
        std::vector<std::int64_t> uids;
        for (int i = 0; i < 100; ++i) uids.push_back(EndedReceiver());
        tx = api::MakeTask<Stepped>(api::TaskConfig{}.SetRunPhaseFrequencyMS(1), uids);
        ASSERT_TRUE(tx->Start());
        const auto stage = [&](int steps_) {
            FdCapture out;
            for (int i = 0; i < steps_; ++i) EXPECT_TRUE(tx->Step());
            parts.push_back(out.Text());
        };
        stage(5);
        clock.Advance(1s);
        stage(1);
        clock.Advance(999ms);
        stage(1);
        clock.Advance(1ms);
        stage(1);
        tx->Quit();
        EXPECT_TRUE(tx->Stop());
        EXPECT_TRUE(tx->Join(30s));
    });
    ASSERT_EQ(parts.size(), 4u);
    // Five callbacks within a second: each receiver once, the first refusal
    // the task's current error, the others said as not made it.
    EXPECT_EQ(EndedLines(parts[0]), 100) << parts[0];
    EXPECT_EQ(e2e::LinesWith(parts[0], {"Not made the task's current error", "has ended."}), 99) << parts[0];
    EXPECT_EQ(e2e::LinesWith(parts[0], {"the same refusal"}), 0) << parts[0];
    // A second on: each again, counting the four callbacks unsaid and itself;
    // the first receiver also the five retries.
    EXPECT_EQ(EndedLines(parts[1]), 100) << parts[1];
    EXPECT_EQ(CountedLines(parts[1], 5), 99) << parts[1];
    EXPECT_EQ(CountedLines(parts[1], 10), 1) << parts[1];
    // Within the next second none; once it is full, each again.
    EXPECT_EQ(EndedLines(parts[2]), 0) << parts[2];
    EXPECT_EQ(EndedLines(parts[3]), 100) << parts[3];
    EXPECT_EQ(CountedLines(parts[3], 2), 99) << parts[3];
    EXPECT_EQ(CountedLines(parts[3], 4), 1) << parts[3];
    std::lock_guard lk(tx->m);
    EXPECT_EQ(tx->nDone, 8);
    EXPECT_EQ(tx->nErrAfterFirst, 8);
    EXPECT_EQ(tx->nErrAfterRetry, 8);
    EXPECT_EQ(tx->nAccepted, 0);
}

namespace {

// A task whose run phase takes its external queue; each message it handles
// sends 10 times to a receiver that has ended and notes whether the first
// refusal is its current error.
class RunPhaseTakes : public api::Task {
public:
    explicit RunPhaseTakes(std::int64_t gone_) : gone(gone_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return true; }
    api::ExecCmd ProcessExternalMessage(const api::Message&) override {
        bool bErr = false;
        for (int i = 0; i < 10; ++i) {
            nAccepted += api::SendMessage(gone, 1) != 0;
            if (i == 0) bErr = IsEndedError(*this);
        }
        {
            std::lock_guard lk(m);
            ++nTaken;
            nErr += bErr;
        }
        cv.notify_all();
        return true;
    }
    bool WaitTaken(int n_) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 20s, [&] { return nTaken >= n_; });
    }
    const std::int64_t gone;
    std::mutex m;
    std::condition_variable cv;
    int nTaken = 0;  // guarded by m
    int nErr = 0;    // guarded by m
    std::atomic<int> nAccepted{0};
};

// Sends n_ messages to its receiver in its one callback.
class Feeds : public api::Task {
public:
    Feeds(std::int64_t rx_, int n_) : rx(rx_), n(n_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        for (int i = 0; i < n; ++i) nAccepted += api::SendMessage(rx, 1) != 0;
        return false;
    }
    const std::int64_t rx;
    const int n;
    std::atomic<int> nAccepted{0};
};

}  // namespace

// Messages a run phase takes from the external queue, each in a callback of
// its own: the refusal is each one's current error, its line said once.
TEST(E2eRefusalRepeat, RunPhaseThatTakesTheQueueHasTheRefusalAsCurrentErrorInEachMessage) {
    e2e::RefusalClock clock;
    std::string console;
    std::shared_ptr<RunPhaseTakes> rx;
    e2e::InRun(60s, [&] {
        FdCapture out;
        const auto gone = EndedReceiver();
        rx = api::MakeTask<RunPhaseTakes>(api::TaskConfig{}.SetExternalQueue(true).SetRunPhaseFrequencyMS(50), gone);
        ASSERT_TRUE(rx->Start());
        auto feed = api::MakeTask<Feeds>(std::nullopt, *rx->taskUID(), 20);
        ASSERT_TRUE(feed->Start());
        ASSERT_TRUE(feed->Join(30s));
        EXPECT_EQ(feed->nAccepted.load(), 20);
        EXPECT_TRUE(rx->WaitTaken(20));
        EXPECT_TRUE(rx->Stop());
        EXPECT_TRUE(rx->Join(30s));
        console = out.Text();
    });
    std::lock_guard lk(rx->m);
    EXPECT_EQ(rx->nTaken, 20);
    EXPECT_EQ(rx->nErr, 20);
    EXPECT_EQ(rx->nAccepted.load(), 0);
    // Said at once, and the rest in its last line at its end.
    EXPECT_EQ(e2e::LinesWith(console, {"ERR(-20203)", "has ended."}), 2) << console;
    EXPECT_EQ(e2e::RefusalsCounted(console, {"ERR(-20203)", "has ended."}), 200) << console;
}

namespace {

// A main task that sends 5 times to a receiver by its UID; keeps its own UID.
class MainSends : public api::Task {
public:
    explicit MainSends(std::int64_t rx_) : rx(rx_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        uid = taskUID().value_or(0);
        for (int i = 0; i < 5; ++i) nAccepted += api::SendMessage(rx, 1) != 0;
        return false;
    }
    const std::int64_t rx;
    std::int64_t uid = 0;  // the task's thread until joined
    int nAccepted = 0;     // the task's thread until joined
};

}  // namespace

// Two life cycles in one thread with the same task numbers: the synchronous
// main task, and the thread itself as a thread that is no task's, refused by
// the same receivers in each. Each life cycle says its own refusals: each
// sender's first at once, the rest in its last line, at the task's end and
// at the join.
TEST(E2eRefusalRepeat, EachLifeCycleSaysItsOwnRefusals) {
    e2e::RefusalClock clock;
    struct Seen {
        std::int64_t rx = 0, main = 0;
        std::string console;
    };
    std::vector<Seen> seen;
    RunWithTimeLimit(60s, [&] {
        const int threads = e2e::ThreadCount();
        for (int lc = 0; lc < 2; ++lc) {
            Seen s;
            FdCapture out;
            ASSERT_TRUE(api::StartFramework());
            s.rx = EndedReceiver();
            auto m = api::MakeMainTask<MainSends>(std::nullopt, s.rx);
            EXPECT_TRUE(m->Start());
            EXPECT_TRUE(m->Join(30s));
            s.main = m->uid;
            EXPECT_EQ(m->nAccepted, 0);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(api::SendMessage(s.rx, 1), 0);
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            s.console = out.Text();
            seen.push_back(std::move(s));
        }
        e2e::ExpectNothingLeft(threads);
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rx, seen[1].rx);
    EXPECT_EQ(seen[0].main, seen[1].main);
    for (const auto& s : seen) {
        SCOPED_TRACE(s.console);
        const std::string ended = "receiver task " + std::to_string(s.rx) + " has ended.";
        EXPECT_EQ(e2e::LinesWith(s.console, {"ERR(-20203)", ended}), 2);
        EXPECT_EQ(e2e::RefusalsCounted(s.console, {"ERR(-20203)", ended}), 5);
        EXPECT_EQ(e2e::LinesWith(s.console, {"the calling thread is no task's thread"}), 2);
        EXPECT_EQ(e2e::RefusalsCounted(s.console, {"the calling thread is no task's thread"}), 5);
    }
}

namespace {

// Held in its tear-down until released: the framework's stop runs meanwhile.
struct HeldInTearDown : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { return true; }
    api::ExecCmd TearDownXTask() override {
        (void)held.Hold(20s);
        return false;
    }
    trte::testsupport::HoldPoint held;
};

}  // namespace

// A plain thread's sends: its warning, which names no receiver, said at once
// for all receivers, again once a second is full, counting the refusals it
// stands for; also while the framework stops.
TEST(E2eRefusalRepeat, PlainThreadIsSaidOnceASecondPerCause) {
    e2e::RefusalClock clock;
    std::vector<std::string> parts;
    RunWithTimeLimit(60s, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        auto a = api::MakeTask<Takes>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true));
        auto b = api::MakeTask<Takes>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true));
        ASSERT_TRUE(a->Start());
        ASSERT_TRUE(b->Start());
        auto t = api::MakeTask<HeldInTearDown>(api::TaskConfig{}.SetTeardownPhase(true).SetRunPhaseFrequencyMS(10));
        ASSERT_TRUE(t->Start());
        const auto sendA = [&](int n_) {
            for (int i = 0; i < n_; ++i) EXPECT_EQ(api::SendMessage(a, 1), 0);
        };
        // One plain thread throughout: its sends run in steps the test takes.
        std::mutex mx;
        std::condition_variable cv;
        std::function<void()> next;
        bool bEnd = false;
        int nDone = 0, nAsked = 0;
        std::thread plain([&] {
            for (;;) {
                std::function<void()> f;
                {
                    std::unique_lock lk(mx);
                    if (!cv.wait_for(lk, 20s, [&] { return bEnd || nAsked > nDone; }) || bEnd) return;
                    f = next;
                }
                f();
                {
                    std::lock_guard lk(mx);
                    ++nDone;
                }
                cv.notify_all();
            }
        });
        const auto step = [&](std::function<void()> f_) {
            FdCapture out;
            std::unique_lock lk(mx);
            next = std::move(f_);
            ++nAsked;
            cv.notify_all();
            EXPECT_TRUE(cv.wait_for(lk, 20s, [&] { return nDone == nAsked; }));
            lk.unlock();
            parts.push_back(out.Text());
        };
        step([&] {
            sendA(1000);
            EXPECT_EQ(api::SendMessage(b, 1), 0);
        });
        step([&] { sendA(1); });
        clock.Advance(1s);
        step([&] { sendA(1); });
        // The stop runs while the task is held in its tear-down.
        bool bJoined = false;
        std::thread stopper([&] {
            EXPECT_TRUE(api::StopFramework());
            bJoined = api::JoinFramework();
        });
        EXPECT_TRUE(t->held.WaitHeld());
        step([&] { sendA(1000); });
        clock.Advance(1s);
        step([&] { sendA(1); });
        t->held.Release();
        {
            std::lock_guard lk(mx);
            bEnd = true;
        }
        cv.notify_all();
        plain.join();
        stopper.join();
        EXPECT_TRUE(bJoined);
        e2e::ExpectNothingLeft(threads);
    });
    ASSERT_EQ(parts.size(), 5u);
    const std::string noTask = "the calling thread is no task's thread";
    // One line for both receivers.
    EXPECT_EQ(e2e::LinesWith(parts[0], {noTask}), 1) << parts[0];
    EXPECT_EQ(e2e::LinesWith(parts[1], {noTask}), 0) << parts[1];
    // A second on, one line for the 1001 refusals unsaid (1000 to the first receiver, 1 to the second) and itself.
    EXPECT_EQ(e2e::LinesWith(parts[2], {noTask}), 1) << parts[2];
    EXPECT_EQ(e2e::LinesWith(parts[2], {noTask, "(the same refusal 1002 times since it was last said)"}), 1)
        << parts[2];
    // While the framework stops: a new cause, said at once, then once a second.
    EXPECT_EQ(e2e::LinesWith(parts[3], {"not sent, the framework is stopping"}), 1) << parts[3];
    EXPECT_EQ(e2e::LinesWith(parts[4], {"not sent, the framework is stopping",
                                        "(the same refusal 1000 times since it was last said)"}),
              1)
        << parts[4];
}

namespace {

// Rows of a receiver task object made, ended, refused and dropped before the
// next: the refusal's line, or its UID's warning, said for each.
class RowsOfDroppedReceivers : public api::Task {
public:
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        rows = Rows();
        return false;
    }
    static std::vector<std::int64_t> Rows() {
        std::vector<std::int64_t> uids;
        for (int i = 0; i < 30; ++i) {
            auto rx = api::MakeTask<Takes>(api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true));
            EXPECT_TRUE(rx->Start());
            EXPECT_TRUE(rx->Stop());
            EXPECT_TRUE(rx->Join(30s));
            EXPECT_EQ(api::SendMessage(rx, 1), 0);
            uids.push_back(rx->taskUID().value_or(0));
        }
        return uids;
    }
    std::vector<std::int64_t> rows;  // the task's thread until joined
};

}  // namespace

// A receiver is told apart by the UID its line names: receivers given as task
// objects, each ended, refused and dropped before the next is made (a later
// one may take the earlier one's memory), are each said from a task within
// one second. A plain thread's warning names no receiver: one line for all.
TEST(E2eRefusalRepeat, ReceiversMadeAndDroppedInTurnAreEachSaid) {
    e2e::RefusalClock clock;
    std::string fromTask, fromThread;
    std::vector<std::int64_t> taskRows, threadRows;
    e2e::InRun(60s, [&] {
        {
            FdCapture out;
            auto tx = api::MakeTask<RowsOfDroppedReceivers>();
            ASSERT_TRUE(tx->Start());
            EXPECT_TRUE(tx->Join(60s));
            taskRows = tx->rows;
            fromTask = out.Text();
        }
        FdCapture out;
        threadRows = RowsOfDroppedReceivers::Rows();
        fromThread = out.Text();
    });
    ASSERT_EQ(taskRows.size(), 30u);
    for (const auto uid : taskRows)
        EXPECT_EQ(e2e::LinesWith(fromTask, {"ERR(-20198)", "receiver task " + std::to_string(uid) + " has ended."}), 1)
            << uid << "\n"
            << fromTask;
    EXPECT_EQ(e2e::LinesWith(fromThread, {"the calling thread is no task's thread"}), 1) << fromThread;
    EXPECT_EQ(e2e::LinesWith(fromTask, {"the same refusal"}), 0) << fromTask;
}

namespace {

// A task that sends to each of its receivers in turn, round after round in
// its one callback, through the framework's stop, until the test tells it to
// end, each round closed by one more send to the first that tells whether
// the stop refuses it now; a burst sends one round and then only waits.
// Counts its rounds and the sends refused.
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
            // Whether the stop refuses it now: its refusal the current error.
            bool bStop = false;
            if (!bOnce) {
                (void)ClearCurrentError();
                refused += api::SendMessage(uids.front(), 1) == 0;
                const auto e = currentError();
                bStop = e != nullptr && e->errorCode() == kStopping;
            }
            {
                std::lock_guard lk(m);
                nRefused += refused;
                ++nRounds;
                bStopSeen = bStopSeen || bStop;
            }
            cv.notify_all();
        }
    }
    // Test thread: waits for n_ rounds in all, or n_ more than have ended now.
    bool WaitRounds(int n_) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 30s, [&] { return nRounds >= n_; });
    }
    bool WaitStopSeen() {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 30s, [&] { return bStopSeen; });
    }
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
    bool bStopSeen = false;     // guarded by m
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
TEST(E2eRefusalRepeat, ATasksLinesCountAllItsRefusalsByTheJoin) {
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
            EXPECT_TRUE(tx->WaitRounds(row.bOnce ? 1 : 5));
            // A second on: each cause due again, the fold line due with them.
            clock.Advance(1s);
            EXPECT_TRUE(tx->WaitMoreRounds(more));
            // The stop, which waits for the task: its refusal a cause of its
            // own, new while the second's lines are taken, then a second on.
            bool bStopped = false, bJoined = false;
            std::thread stopper([&] {
                bStopped = api::StopFramework();
                bJoined = api::JoinFramework();
            });
            if (!row.bOnce) {
                EXPECT_TRUE(tx->WaitStopSeen());
            }
            EXPECT_TRUE(tx->WaitMoreRounds(more));
            clock.Advance(1s);
            EXPECT_TRUE(tx->WaitMoreRounds(more));
            tx->Quit();
            stopper.join();
            EXPECT_TRUE(bStopped);
            EXPECT_TRUE(bJoined);
            console = out.Text();
            {
                std::lock_guard lk(tx->m);
                refused = tx->nRefused;
                EXPECT_EQ(refused, std::int64_t(tx->nRounds) * std::int64_t(uids.size() + (row.bOnce ? 0 : 1)));
            }
            tx.reset();
            e2e::ExpectNothingLeft(threads);
        });
        const std::string tail = console.substr(console.size() > 6000 ? console.size() - 6000 : 0);
        EXPECT_GT(refused, 0);
        EXPECT_EQ(e2e::RefusalsCounted(console, {Named(uid)}), refused) << tail;
        if (row.bOnce) {
            EXPECT_EQ(e2e::LinesWith(console, {Named(uid)}), 102) << tail;
        } else {
            EXPECT_GE(e2e::LinesWith(console, {Named(uid), "the framework is stopping"}), 1) << tail;
        }
    }
}

// Threads that are no task's, each sending a burst: one that ends before
// the stop, one that sends on until the join has ended. The join says what
// each held back: the lines count all their refusals.
TEST(E2eRefusalRepeat, PlainThreadsLinesCountAllTheirRefusalsByTheJoin) {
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
