#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/fdcapture.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

// Many tasks make a fatal log at the same moment: in their run phase, or in
// their tear-downs while the framework stops them after another task's
// failure or on a plain stop. Each task reads failed and its join answers
// false, and each fatal log is its task's failure in the record printed at
// the end, once.

namespace trte {
namespace {

namespace api = tavrinrte::api;
using std::chrono::milliseconds;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr milliseconds kRunLimit{110000};
#else
constexpr milliseconds kRunLimit{30000};
#endif
constexpr milliseconds kWait{10000};

// Tasks meet here: each arrival is counted; a task that waits is held until
// the test releases them all at once.
class Meeting {
public:
    void Arrive(bool bWait_) {
        std::unique_lock lk(m_);
        ++n_;
        arrived_.notify_one();
        if (bWait_) (void)released_.wait_for(lk, kWait, [this] { return bReleased_; });
    }
    [[nodiscard]] bool WaitFor(std::size_t count_, milliseconds limit_ = kWait) {
        std::unique_lock lk(m_);
        return arrived_.wait_for(lk, limit_, [&] { return count_ <= n_; });
    }
    void Release() {
        {
            std::lock_guard lk(m_);
            bReleased_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable arrived_, released_;
    std::size_t n_ = 0;
    bool bReleased_ = false;
};

enum class Shape { eRunPhase, eTearDownAfterFailure, eTearDownOnStop };

std::string FatalText(std::size_t i_) { return "fatal log <" + std::to_string(i_) + ">"; }
constexpr const char* kThrown = "the first failure";

// Makes its fatal log at the meeting: in its run phase, or in its tear-down
// after it has run once.
struct FatalAtMeeting : api::Task {
    FatalAtMeeting(Shape shape_, std::size_t i_, Meeting& ran_, Meeting& meet_)
        : shape(shape_), text(FatalText(i_)), ran(ran_), meet(meet_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        if (shape == Shape::eRunPhase) return Fatal();
        if (!bRan) {
            bRan = true;
            ran.Arrive(false);
        }
        return true;
    }
    api::ExecCmd TearDownXTask() override { return shape == Shape::eRunPhase ? api::ExecCmd(false) : Fatal(); }
    api::ExecCmd Fatal() {
        meet.Arrive(true);
        api::LogFatal(text);
        return false;
    }
    const Shape shape;
    const std::string text;
    Meeting& ran;
    Meeting& meet;
    bool bRan = false;  // the task's thread only
};

struct Throwing : api::Task {
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override { throw std::runtime_error(kThrown); }
};

// The lines of text_ that hold both parts.
std::size_t LinesWith(const std::string& text_, const std::string& a_, const std::string& b_) {
    std::istringstream in(text_);
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) {
        if (l.find(a_) != std::string::npos && l.find(b_) != std::string::npos) ++n;
    }
    return n;
}

struct Case {
    std::string name;
    Shape shape;
    std::size_t tasks;
};

void PrintTo(const Case& c_, std::ostream* os_) { *os_ << c_.name; }

class E2eFatalLogs : public ::testing::TestWithParam<Case> {};

TEST_P(E2eFatalLogs, EachIsItsTasksFailureInTheRecordOnce) {
    const Case& c = GetParam();
    const bool bTearDown = c.shape != Shape::eRunPhase;
    int threads = 0;
    testsupport::RunWithTimeLimit(kRunLimit, [&] {
        threads = e2e::ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        Meeting ran, meet;
        std::vector<std::shared_ptr<FatalAtMeeting>> tasks;
        std::shared_ptr<Throwing> first;
        std::thread stopper;
        struct Seen {
            bool bJoined, bFailed, bDone;
        };
        std::vector<Seen> seen;
        std::string printed;
        bool bMet = false, bRan = !bTearDown, bFwJoined = true;
        {
            testsupport::FdCapture out;
            auto cfg = bTearDown ? api::TaskConfig{}.SetTeardownPhase(true).SetRunPhaseFrequencyMS(5)
                                 : api::TaskConfig{};
            for (std::size_t i = 0; i < c.tasks; ++i) {
                tasks.push_back(api::MakeTask<FatalAtMeeting>(cfg, c.shape, i, ran, meet));
                EXPECT_TRUE(tasks.back()->Start()) << i;
            }
            if (bTearDown) {
                bRan = ran.WaitFor(c.tasks);
                if (bRan && c.shape == Shape::eTearDownAfterFailure) {
                    first = api::MakeTask<Throwing>();
                    EXPECT_TRUE(first->Start());
                } else if (bRan) {
                    // Another thread stops the framework and waits for its end.
                    stopper = std::thread([&bFwJoined] {
                        (void)api::StopFramework();
                        bFwJoined = api::JoinFramework();
                    });
                }
            }
            bMet = bRan && meet.WaitFor(c.tasks);
            meet.Release();
            // Checked once the capture has ended, so that a failure is seen.
            for (const auto& t : tasks) seen.push_back({t->Join(), t->isFailed(), t->isDone()});
            if (stopper.joinable()) {
                stopper.join();
            } else {
                (void)api::StopFramework();
                bFwJoined = api::JoinFramework();
            }
            printed = out.Text();
        }
        ASSERT_TRUE(bRan);
        ASSERT_TRUE(bMet);
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            SCOPED_TRACE(tasks[i]->text);
            EXPECT_FALSE(seen[i].bJoined);
            EXPECT_TRUE(seen[i].bFailed);
            EXPECT_FALSE(seen[i].bDone);
        }
        EXPECT_FALSE(bFwJoined);
        const auto at = printed.find("Life-cycle result");
        ASSERT_NE(at, std::string::npos) << printed;
        const std::string record = printed.substr(at);
        if (first) {
            EXPECT_EQ(LinesWith(record, "LcFailure[", kThrown), 1u) << record;
        }
        std::size_t missing = 0;
        for (const auto& t : tasks) {
            const std::size_t n = LinesWith(record, "LcFailure[", t->text);
            if (n == 0) ++missing;
            EXPECT_EQ(n, 1u) << t->text;
        }
        EXPECT_EQ(missing, 0u) << record;
        tasks.clear();
        first.reset();
    });
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] { e2e::ExpectNothingLeft(threads); });
}

INSTANTIATE_TEST_SUITE_P(Shapes, E2eFatalLogs,
                         ::testing::Values(Case{"RunPhase10", Shape::eRunPhase, 10},
                                           Case{"RunPhase50", Shape::eRunPhase, 50},
                                           Case{"RunPhase200", Shape::eRunPhase, 200},
                                           Case{"TearDownAfterFailure50", Shape::eTearDownAfterFailure, 50},
                                           Case{"TearDownOnStop50", Shape::eTearDownOnStop, 50}),
                         [](const ::testing::TestParamInfo<Case>& i_) { return i_.param.name; });

}  // namespace
}  // namespace trte
