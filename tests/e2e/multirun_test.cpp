#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/fdcapture.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/callbacktask.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdepmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"

// Several life cycles in one process, one row per shape: where the row's
// subject was made (before the first start, between two runs, after a
// refused start, in a run that has ended), in which run it is started, and
// what that start answers, which lines the console shows and which UIDs the
// tasks of each run read: no two tasks of a run one UID, a subject made while
// no run is up starts with the UID drawn when it was made, and every fresh
// task of a run starts. Each row is a test case of its own, so that it runs in a
// process of its own and "before the first start" holds.

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::e2e::LineWith;
using trte::testsupport::FdCapture;
using trte::testsupport::HoldPoint;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;

// What a row starts: a task of a class or of callbacks. uid is the task UID
// the subject reads, drawnUID the number its compound UID reads (drawn when
// it was made); a kind without them answers none.
enum class EKind { eTask, eCallbackTask };

struct Subject {
    std::function<bool()> start;
    std::function<bool()> join;
    std::function<std::optional<std::int64_t>()> uid;
    std::function<std::optional<std::int64_t>()> drawnUID;
};

template <class T>
Subject SubjectOf(std::shared_ptr<T> t_) {
    return {[t_] { return t_->Start(); }, [t_] { return t_->Join(30s); }, [t_] { return t_->taskUID(); },
            [t_] {
                const auto c = t_->taskCompoundUID();
                return c ? std::optional<std::int64_t>(c->id) : std::nullopt;
            }};
}

Subject MakeSubject(EKind kind_) {
    if (kind_ == EKind::eCallbackTask)
        return SubjectOf(api::MakeCallbackTask({.run = [](const api::Value&, const api::Value&) { return false; }}));
    return SubjectOf(api::MakeTask<e2e::RunsOnce>());
}

// Where the subject is made: before run `run` starts (run 1: before the
// first start), or while run `run` is up.
enum class EMade { eBefore, eIn };

struct Row {
    const char* name;
    EKind kind;
    EMade made;
    int madeRun;         // the run the subject is made before or in
    bool bRefusedStart;  // a start is refused right before the subject is made
    int startRun;        // the run the subject is started in
    int freshBefore;     // fresh tasks started in that run before the subject
    bool bStarts;        // what the subject's start answers
    std::vector<std::vector<std::string>> lines;  // lines the console shows
};

const std::string kEnded = "not started, the life cycle the task was made in has ended";

const Row kRows[] = {
    {"TaskMadeBeforeTheFirstStartStartsInRun1", EKind::eTask, EMade::eBefore, 1, false, 1, 1, true, {}},
    {"TaskMadeBeforeTheFirstStartStartsInRun2", EKind::eTask, EMade::eBefore, 1, false, 2, 0, true, {}},
    {"TaskMadeBeforeTheFirstStartStartsInRun2AfterAFreshOne", EKind::eTask, EMade::eBefore, 1, false, 2, 1, true, {}},
    {"TaskMadeBetweenRunsStartsInTheNextRun", EKind::eTask, EMade::eBefore, 2, false, 2, 1, true, {}},
    {"TaskMadeBetweenRunsStartsInALaterRun", EKind::eTask, EMade::eBefore, 2, false, 3, 1, true, {}},
    {"TaskMadeAfterARefusedFirstStartStarts", EKind::eTask, EMade::eBefore, 1, true, 1, 1, true, {}},
    {"TaskMadeAfterARefusedStartBetweenRunsStarts", EKind::eTask, EMade::eBefore, 2, true, 2, 1, true, {}},
    {"TaskMadeAfterARefusedStartStartsInALaterRun", EKind::eTask, EMade::eBefore, 2, true, 3, 0, true, {}},
    {"CallbackTaskMadeBeforeTheFirstStartStartsInRun2", EKind::eCallbackTask, EMade::eBefore, 1, false, 2, 1, true,
     {}},
    {"CallbackTaskMadeBetweenRunsStartsInTheNextRun", EKind::eCallbackTask, EMade::eBefore, 2, false, 2, 0, true, {}},
    {"CallbackTaskMadeAfterARefusedStartStarts", EKind::eCallbackTask, EMade::eBefore, 1, true, 1, 1, true, {}},
    {"TaskKeptFromAnEndedRunIsRefused", EKind::eTask, EMade::eIn, 1, false, 2, 1, false, {{"WNG", kEnded}}},
    {"CallbackTaskKeptFromAnEndedRunIsRefused", EKind::eCallbackTask, EMade::eIn, 1, false, 2, 0, false,
     {{"WNG", kEnded}}},
};

// A start the run time refuses: a policy request the configuration does not take.
void RefusedStart() {
    EXPECT_FALSE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink}, {.fileSinkPath = "/no/such/dir/x.log"})
                     ->isValid());
    EXPECT_FALSE(api::StartFramework());
}

std::string Text(const std::vector<std::int64_t>& v_) {
    std::ostringstream s;
    for (auto u : v_) s << u << ' ';
    return s.str();
}

void PrintTo(const Row& r_, std::ostream* os_) { *os_ << r_.name; }

class E2eMultiRun : public ::testing::TestWithParam<Row> {};

// What a row's runs gave: the subject's answer, each run's UIDs, and the
// subject's UID drawn when it was made and the one it read before its start.
struct Outcome {
    std::optional<bool> answer;
    std::vector<std::vector<std::int64_t>> runUIDs;
    std::optional<std::int64_t> drawnUID, uidBeforeStart;
};

// The row's runs, one after the other; fresh tasks start in each.
void RunShape(const Row& r_, Outcome& o_) {
    std::optional<Subject> subject;
    const int runs = std::max(r_.madeRun, r_.startRun);
    for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (r_.made == EMade::eBefore && r_.madeRun == run) {
            if (r_.bRefusedStart) RefusedStart();
            subject = MakeSubject(r_.kind);
            o_.drawnUID = subject->drawnUID();
            // While no run is up it does not start.
            EXPECT_FALSE(subject->start());
            // The refused request is cleared for the next start.
            if (r_.bRefusedStart) {
                EXPECT_TRUE(api::ConfigureRtePolicy({})->isValid());
            }
        }
        ASSERT_TRUE(api::StartFramework());
        if (r_.made == EMade::eIn && r_.madeRun == run) subject = MakeSubject(r_.kind);
        std::vector<std::shared_ptr<e2e::RunsOnce>> fresh;
        const auto startFresh = [&fresh](int n_) {
            for (int i = 0; i < n_; ++i) {
                fresh.push_back(api::MakeTask<e2e::RunsOnce>());
                EXPECT_TRUE(fresh.back()->Start()) << "fresh task " << fresh.size();
            }
        };
        std::vector<std::int64_t> uids;
        if (run == r_.startRun) {
            startFresh(r_.freshBefore);
            o_.uidBeforeStart = subject->uid();
            o_.answer = subject->start();
            startFresh(3);
            if (*o_.answer) {
                EXPECT_TRUE(subject->join());
                if (const auto u = subject->uid()) uids.push_back(*u);
                // The UID it was made with.
                if (r_.made == EMade::eBefore) {
                    EXPECT_EQ(subject->uid(), o_.drawnUID);
                }
            }
        } else {
            startFresh(3);
        }
        for (const auto& t : fresh) {
            EXPECT_TRUE(t->Join(30s));
            EXPECT_EQ(t->runs.load(), 1);
            if (const auto u = t->taskUID()) uids.push_back(*u);
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        o_.runUIDs.push_back(uids);
    }
}

TEST_P(E2eMultiRun, Shape) {
    const Row& r = GetParam();
    SCOPED_TRACE(r.name);
    std::string console;
    Outcome o;
    RunWithTimeLimit(120s, [&] {
        const int threads = e2e::ThreadCount();
        {
            FdCapture out;
            RunShape(r, o);
            console = out.Text();
        }
        e2e::ExpectNothingLeft(threads);
    });
    // The failure reports made while the console was read are in it.
    if (HasFailure()) std::printf("%s", console.c_str());
    ASSERT_TRUE(o.answer.has_value());
    EXPECT_EQ(*o.answer, r.bStarts);
    for (std::size_t i = 0; i < o.runUIDs.size(); ++i) {
        const auto& u = o.runUIDs[i];
        RecordProperty("run" + std::to_string(i + 1) + "UIDs", Text(u));
        EXPECT_EQ(std::set<std::int64_t>(u.begin(), u.end()).size(), u.size())
            << "run " << i + 1 << " UIDs: " << Text(u);
    }
    if (r.made == EMade::eBefore) {
        EXPECT_TRUE(LineWith(console, {"WNG", "not started, the framework is not available."})) << console;
        // Its number is drawn when it is made; the task UID reads it once
        // the task has started.
        EXPECT_TRUE(o.drawnUID.has_value());
        EXPECT_EQ(o.uidBeforeStart, std::nullopt);
    }
    for (const auto& parts : r.lines) EXPECT_TRUE(LineWith(console, parts)) << parts.back() << " in:\n" << console;
    for (const char* stray : {"-6287", "-20274", "the task was refused when it was made", "FTL"})
        EXPECT_EQ(console.find(stray), std::string::npos) << stray << " in:\n" << console;
    // A subject made while no run is up is tried once before the next start.
    const int refusals = (r.made == EMade::eBefore ? 1 : 0) + (r.bStarts ? 0 : 1);
    int n = 0;
    std::istringstream in(console);
    for (std::string l; std::getline(in, l);) n += l.find("not started") != std::string::npos;
    EXPECT_EQ(n, refusals) << console;
}

// A start held at one point of its set-up while another thread makes a
// task: the hook lets the maker go and waits until the task is made.
using SetupPoint = trte::LcManager::ESetupPoint;
std::atomic<int> gMakeAt{-1};
std::atomic<HoldPoint*> gMaking{nullptr};
std::atomic<bool> gMade{false};
void MakeAt(SetupPoint point_) {
    if (static_cast<int>(point_) != gMakeAt.load()) return;
    HoldPoint* making = gMaking.exchange(nullptr);
    if (making == nullptr) return;
    making->Release();
    (void)trte::testsupport::Eventually([] { return gMade.load(); }, 20s);
}

// After an earlier run, a task made on another thread while StartFramework
// runs, at each point of the start: it is never refused for the shut-down of
// the run before, and starts in the run the start makes (at once, or, made
// before the run is available, once it is).
TEST(E2eMultiRunDuringAStart, TaskMadeOnAnotherThreadStartsInThatRun) {
    const std::pair<const char*, SetupPoint> points[] = {
        {"the manager registered", SetupPoint::eRegistered},
        {"the set-up begun", SetupPoint::eBegin},
        {"the boost ended", SetupPoint::eBoosted},
        {"right before the run is published", SetupPoint::ePublish},
    };
    std::string console;
    RunWithTimeLimit(120s, [&] {
        const int threads = e2e::ThreadCount();
        FdCapture out;
        ASSERT_TRUE(api::StartFramework());
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        trte::LcManager::_SetSetupHookForTests(&MakeAt);
        for (const auto& [name, point] : points) {
            SCOPED_TRACE(name);
            HoldPoint making;
            std::shared_ptr<e2e::RunsOnce> t;
            bool bStartedThen = false;
            std::thread maker([&] {
                if (!making.Hold(60s)) return;
                t = api::MakeTask<e2e::RunsOnce>();
                bStartedThen = t->Start();
                gMade = true;
            });
            gMade = false;
            gMakeAt = static_cast<int>(point);
            gMaking = &making;
            const bool bStarted = api::StartFramework();
            // The hook took the maker: it made the task at that point.
            const bool bAtPoint = gMaking.exchange(nullptr) == nullptr;
            making.Release();
            maker.join();
            EXPECT_TRUE(bAtPoint);
            EXPECT_TRUE(bStarted);
            ASSERT_NE(t, nullptr);
            EXPECT_TRUE(bStartedThen || t->Start());
            // Fresh tasks of the run beside it: no two read one UID.
            std::vector<std::shared_ptr<e2e::RunsOnce>> ts{t};
            for (int i = 0; i < 3; ++i) {
                ts.push_back(api::MakeTask<e2e::RunsOnce>());
                EXPECT_TRUE(ts.back()->Start());
            }
            std::set<std::int64_t> uids;
            for (const auto& x : ts) {
                EXPECT_TRUE(x->Join(30s));
                EXPECT_EQ(x->runs.load(), 1);
                if (const auto u = x->taskUID()) uids.insert(*u);
            }
            EXPECT_EQ(uids.size(), ts.size());
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
        }
        trte::LcManager::_SetSetupHookForTests(nullptr);
        console = out.Text();
        e2e::ExpectNothingLeft(threads);
    });
    for (const char* stray : {"the task was refused when it was made", "-20164", "FTL"})
        EXPECT_EQ(console.find(stray), std::string::npos) << stray << " in:\n" << console;
}

// A start whose set-up fails leaves the process able to start again: the
// next start runs, a task of it runs once, and the run ends failure-free.
// Each cause once, after an earlier run.
TEST(E2eMultiRunAfterAFailedStart, TheNextStartRuns) {
    struct Cause {
        const char* name;
        std::function<void()> arm;
        std::function<void()> disarm;
    };
    const Cause causes[] = {
        {"a scope step refused",
         [] { trte::LcDepManager::_SetScopeSwitchForTests([](auto, auto, bool, bool) { return false; }); },
         [] { trte::LcDepManager::_SetScopeSwitchForTests(nullptr); }},
    };
    std::string console;
    RunWithTimeLimit(120s, [&] {
        const int threads = e2e::ThreadCount();
        {
            FdCapture out;
            EXPECT_TRUE(api::StartFramework());
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            for (const auto& c : causes) {
                SCOPED_TRACE(c.name);
                c.arm();
                const bool bFailed = !api::StartFramework();
                c.disarm();
                EXPECT_TRUE(bFailed);
                // Nothing of it is left to join.
                EXPECT_FALSE(api::IsFrameworkAvailable());
                const bool bStarted = api::StartFramework();
                EXPECT_TRUE(bStarted);
                if (!bStarted) break;
                auto t = api::MakeTask<e2e::RunsOnce>();
                EXPECT_TRUE(t->Start());
                EXPECT_TRUE(t->Join(30s));
                EXPECT_EQ(t->runs.load(), 1);
                EXPECT_TRUE(api::StopFramework());
                EXPECT_TRUE(api::JoinFramework());
                EXPECT_TRUE(api::IsLcFailureFree());
            }
            console = out.Text();
        }
        e2e::ExpectNothingLeft(threads);
    });
    if (HasFailure()) std::printf("%s", console.c_str());
    EXPECT_EQ(console.find("-6079"), std::string::npos) << console;
}

// A later start keeps none of the run-time configuration of the run before:
// a run with a file sink and the console sink off, then a start with no
// request, logs to the console only, and the first run's file gets none of
// its lines; the sink asked for again serves its run.
TEST(E2eMultiRunAfterAFileSink, TheNextStartLogsAsConfiguredAnew) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("trte_e2e_later_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    ASSERT_TRUE(fs::create_directory(dir));
    const fs::path first = dir / "first.log", third = dir / "third.log";
    std::string console;
    RunWithTimeLimit(120s, [&] {
        const int threads = e2e::ThreadCount();
        FdCapture out;
        api::RteSinkOptions so;
        so.fileSinkPath = first.string();
        ASSERT_TRUE(api::ConfigureRtePolicy({api::ERtePolicyID::eDisableLogRDConsoleSink,
                                             api::ERtePolicyID::eEnableLogRDFileSink},
                                            so)
                        ->isValid());
        ASSERT_TRUE(api::StartFramework());
        api::LogWarning("first-run-line");
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        // Nothing of it is kept for the next start.
        const auto cfg = api::GetRteConfig();
        EXPECT_FALSE(cfg->isLogRDFileSinkEnabled());
        EXPECT_FALSE(cfg->isLogRDConsoleSinkDisabled());
        ASSERT_TRUE(api::StartFramework());
        api::LogWarning("second-run-line");
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        so.fileSinkPath = third.string();
        ASSERT_TRUE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink}, so)->isValid());
        ASSERT_TRUE(api::StartFramework());
        api::LogWarning("third-run-line");
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        console = out.Text();
        e2e::ExpectNothingLeft(threads);
    });
    const std::string f1 = e2e::ReadAll(first), f3 = e2e::ReadAll(third);
    EXPECT_NE(f1.find("first-run-line"), std::string::npos) << f1;
    EXPECT_EQ(f1.find("second-run-line"), std::string::npos) << f1;
    EXPECT_EQ(f1.find("third-run-line"), std::string::npos) << f1;
    EXPECT_EQ(console.find("first-run-line"), std::string::npos) << console;
    EXPECT_NE(console.find("second-run-line"), std::string::npos) << console;
    EXPECT_NE(console.find("third-run-line"), std::string::npos) << console;
    EXPECT_NE(f3.find("third-run-line"), std::string::npos) << f3;
    EXPECT_EQ(f3.find("second-run-line"), std::string::npos) << f3;
    fs::remove_all(dir);
}

// One main task at a time: the first keeps its place after it ended and was
// joined, so a second one of the run is refused with the line that says so;
// once the first is detached a new one is made, and the next run makes its
// own while an earlier run's main task is still held by the application.
// The first is synchronous: it runs on this thread, and once it has ended
// the refusal printed here names this thread, not that task.
TEST(E2eMultiRunMainTask, OneAtATimeUntilDetachedOrItsRunEnds) {
    std::string console, thread, firstName;
    RunWithTimeLimit(120s, [&] {
        const int threads = e2e::ThreadCount();
        char name[64] = {};
        ASSERT_EQ(::pthread_getname_np(::pthread_self(), name, sizeof(name)), 0);
        thread = name;
        {
            FdCapture out;
            ASSERT_TRUE(api::StartFramework());
            auto first = api::MakeMainTask<e2e::RunsOnce>(std::nullopt);
            ASSERT_TRUE(first->Start());
            firstName = first->taskName().value_or("?");
            ASSERT_TRUE(first->Join());
            ASSERT_TRUE(first->isDone());
            auto second = api::MakeMainTask<e2e::RunsOnce>(api::TaskConfig{});
            EXPECT_FALSE(second->Start());
            EXPECT_EQ(second->taskUID(), std::nullopt);
            EXPECT_FALSE(second->isMainTask());
            first->DetachFromFW();
            auto third = api::MakeMainTask<e2e::RunsOnce>(api::TaskConfig{});
            EXPECT_TRUE(third->Start());
            EXPECT_TRUE(third->Join());
            EXPECT_EQ(third->runs.load(), 1);
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());

            ASSERT_TRUE(api::StartFramework());
            auto next = api::MakeMainTask<e2e::RunsOnce>(api::TaskConfig{});
            EXPECT_TRUE(next->Start());
            EXPECT_TRUE(next->Join());
            EXPECT_EQ(next->runs.load(), 1);
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            console = out.Text();
        }
        e2e::ExpectNothingLeft(threads);
    });
    EXPECT_EQ(e2e::Occurrences(console, "A main task exists already"), 1) << console;
    EXPECT_TRUE(LineWith(console, {"ERR(-20167)][" + thread +
                                   "] A main task exists already: only one main task at a "
                                   "time, until that one is detached from the framework (by "
                                   "DetachFromFW, or by the JoinFramework that ends its run)."}))
        << console;
    EXPECT_FALSE(LineWith(console, {"[" + firstName + "] A main task exists already"})) << console;
}

INSTANTIATE_TEST_SUITE_P(Shapes, E2eMultiRun, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i_) { return std::string(i_.param.name); });

}  // namespace
