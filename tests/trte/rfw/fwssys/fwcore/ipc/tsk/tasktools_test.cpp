/*
 * Exercises the task and thread tools with GoogleTest: ID numbering, ID and alias checks, thread
 * records, the startup-thread record and the bag of enclosed threads. The ID counters, the startup
 * record with its frozen flag, and the bag are static state that calls such as _DepInjection make,
 * reset or drop, so the steps inside a case build on each other and cannot be reordered. Expected
 * numbers such as 1002 and 501001 are first values, so a case relies on starting with counters
 * that have handed out nothing. Bodies that could block run through RunWithTimeLimit, on a thread
 * other than the main one. Worker supplies further threads with a known record, on which single
 * steps can be run in a fixed order.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <future>
#include <limits>
#include <tuple>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/rbltestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifcoretask.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using tavrinrte::api::CompoundTUID;

// The kernel's own ID of the calling thread, taken by a raw system call so that nativeID() is
// compared with a value the tested code did not produce.
[[maybe_unused]] std::int64_t Gettid() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

// ---------------------------------------------------------------------------
// Task IDs
// ---------------------------------------------------------------------------

struct IdStep {
    const char* name;
    // Deferred, because calling it uses up an ID: the draw has to happen when the step runs, not
    // when the table is built.
    std::function<std::optional<CompoundTUID>()> take;
    // The index inside is set for the app and process kinds, where it counts from 1 (501002 has
    // index 2, 2001 has index 1), and is empty for the others.
    std::optional<CompoundTUID> expected;
};

// The expected values hold only if the steps run in this order on unused counters, since "again"
// rows take the second value of the same counter. The three flags rank from last to first: with
// the startup flag the result is 1001 whatever else is set, and auto-enclosed beats app, so app +
// auto-enclosed takes 101002, the next value after 101001. Core IDs begin at 1002 because 1001
// belongs to the startup thread.
std::vector<IdStep> FirstIdsOfEachKind() {
    return {
        {"core", [] { return TaskTools::GetNextTaskID(false); }, CompoundTUID{1002, std::nullopt}},
        {"core again", [] { return TaskTools::GetNextTaskID(false); }, CompoundTUID{1003, std::nullopt}},
        {"app", [] { return TaskTools::GetNextTaskID(true); }, CompoundTUID{501001, 1}},
        {"app again", [] { return TaskTools::GetNextTaskID(true); }, CompoundTUID{501002, 2}},
        {"auto-enclosed", [] { return TaskTools::GetNextTaskID(false, false, true); },
         CompoundTUID{101001, std::nullopt}},
        {"app + auto-enclosed", [] { return TaskTools::GetNextTaskID(true, false, true); },
         CompoundTUID{101002, std::nullopt}},
        {"startup thread", [] { return TaskTools::GetNextTaskID(true, true, true); }, CompoundTUID{1001, std::nullopt}},
        {"process", [] { return TaskTools::GetNextProcessID(); }, CompoundTUID{2001, 1}},
        {"process again", [] { return TaskTools::GetNextProcessID(); }, CompoundTUID{2002, 2}},
    };
}

// Draws every ID of the table once, so a second run passes only after the counters were dropped.
// The scenario name goes into the trace because several runs share the same step names.
void RunIdSteps(const char* scenario_) {
    for (const auto& st : FirstIdsOfEachKind()) {
        SCOPED_TRACE(std::string(scenario_) + ": " + st.name);
        EXPECT_EQ(st.take(), st.expected);
    }
}

TEST(TaskIDs, FirstIdsWithoutInject) { RunIdSteps("no inject"); }

// Tells the two ways of renewing counters apart: an inject on top of existing counters keeps them,
// while a de-inject drops them, after which either an inject or the first draw starts the
// numbering again.
TEST(TaskIDs, FirstIdsAfterInjectAndAfterDeInjectInject) {
    TaskTools::_DepInjection(EDepInjCmd::eInject);
    RunIdSteps("inject");
    TaskTools::_DepInjection(EDepInjCmd::eInject);  // counters exist: the numbering continues
    // The table above drew 1002 and 1003, so 1004 shows that the second inject did not restart the
    // core counter.
    EXPECT_EQ(TaskTools::GetNextTaskID(false), (CompoundTUID{1004, std::nullopt}));
    TaskTools::_DepInjection(EDepInjCmd::eDeInject);
    TaskTools::_DepInjection(EDepInjCmd::eInject);
    RunIdSteps("de-inject, inject");
    TaskTools::_DepInjection(EDepInjCmd::eDeInject);
    RunIdSteps("de-inject, first use");
}

TEST(TaskIDs, GivenAppTaskIDsAreThoseOfTheCurrentCounter) {
    // With no counter there is nothing given out, so the query has to answer false even for the
    // first app ID, 501001.
    TaskTools::_DepInjection(EDepInjCmd::eDeInject);
    EXPECT_FALSE(TaskTools::IsGivenAppTaskID(501001));
    TaskTools::_DepInjection(EDepInjCmd::eInject);
    const auto core = TaskTools::GetNextTaskID(false);
    ASSERT_TRUE(core);
    ASSERT_TRUE(TaskTools::GetNextTaskID(true));
    ASSERT_TRUE(TaskTools::GetNextTaskID(true));
    // Two app IDs were drawn, so exactly 501001 and 501002 count as given. 501000 lies just below
    // the first one, 501003 is the next one not yet drawn, and the core ID shows that a draw of
    // another kind does not count.
    const struct {
        std::int64_t id;
        bool bGiven;
    } rows[] = {{501000, false}, {501001, true}, {501002, true}, {501003, false}, {core->id, false}, {0, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(TaskTools::IsGivenAppTaskID(r.id), r.bGiven);
    }
    // A new counter hands the IDs out anew.
    TaskTools::_DepInjection(EDepInjCmd::eDeInject);
    TaskTools::_DepInjection(EDepInjCmd::eInject);
    // The same ID was given under the previous counter; the answer follows the present counter
    // alone, which has drawn nothing yet.
    EXPECT_FALSE(TaskTools::IsGivenAppTaskID(501001));
}

// A held ID stays out of every later numbering until it is released: a
// counter made afresh (by an inject or on first use) starts above the held
// IDs; an existing counter goes on, above an ID held later; other kinds are
// not touched.
TEST(TaskIDs, HeldAppTaskIDsStayOutOfLaterNumberings) {
    // Drops the counter and, with false, leaves it unmade, so that the next draw creates it. Both
    // routes have to respect the held IDs.
    const auto restart = [](bool bInject_) {
        TaskTools::_DepInjection(EDepInjCmd::eDeInject);
        if (bInject_) TaskTools::_DepInjection(EDepInjCmd::eInject);
    };
    const auto next = [] { return TaskTools::GetNextTaskID(true)->id; };
    // This draw both takes the next app ID and holds it. Of the first three, 501001 and 501003 are
    // held and 501002 is not.
    EXPECT_EQ(TaskTools::GetNextHeldAppTaskID(), (CompoundTUID{501001, 1}));
    EXPECT_EQ(TaskTools::GetNextTaskID(true), (CompoundTUID{501002, 2}));
    EXPECT_EQ(TaskTools::GetNextHeldAppTaskID(), (CompoundTUID{501003, 3}));
    TaskTools::_DepInjection(EDepInjCmd::eInject);  // the counter exists: it goes on
    EXPECT_EQ(next(), 501004);
    for (const bool bInject : {true, false}) {
        SCOPED_TRACE(bInject ? "inject" : "first use");
        restart(bInject);
        // The new counter starts above the highest held ID, 501003. The free 501002 below it is
        // not handed out, so held IDs raise the starting point rather than being skipped one by
        // one.
        EXPECT_EQ(next(), 501004);
        // Core numbering restarts at its first value, as holds concern the app kind alone.
        EXPECT_EQ(TaskTools::GetNextTaskID(false), (CompoundTUID{1002, std::nullopt}));
    }
    // Holds are counted. 501003 now has two, so after a single release it is still held and the
    // next numbering still begins at 501004; the second release frees it, leaving 501001 as the
    // highest held and 501002 as the next start.
    TaskTools::HoldAppTaskID(501003);  // twice: released twice
    TaskTools::ReleaseAppTaskID(501003);
    restart(true);
    EXPECT_EQ(next(), 501004);
    TaskTools::ReleaseAppTaskID(501003);
    restart(true);
    EXPECT_EQ(next(), 501002);
    TaskTools::ReleaseAppTaskID(501001);
    TaskTools::ReleaseAppTaskID(501001);  // not held: nothing happens
    // No hold is left by now, so the numbering begins at 501001 again, this time with the counter
    // made by the draw itself.
    restart(false);
    EXPECT_EQ(next(), 501001);
    // The running counter has just given 501001. A hold far ahead of it makes it jump, so the next
    // draw is 501006 and not 501002.
    TaskTools::HoldAppTaskID(501005);  // of an earlier numbering: the counter goes on above it
    EXPECT_EQ(next(), 501006);
    TaskTools::ReleaseAppTaskID(501005);
}

// The startup ID is read from the current startup record instead of a counter: a record created
// with 5 yields 5 in place of 1001, while the app numbering is unaffected.
TEST(TaskIDs, StartupThreadIdFollowsItsRecord) {
    auto st = StartupThread::Create(5);
    EXPECT_EQ(TaskTools::GetNextTaskID(false, true), (CompoundTUID{5, std::nullopt}));
    auto [id, index] = *TaskTools::GetNextTaskID(true);
    EXPECT_EQ(id, 501001);
    EXPECT_EQ(index, 1);
}

// Runs the core band to its end, 1002 to 100999 inclusive. Past it a draw yields an empty
// optional, so it cannot run on into the auto-enclosed IDs that start at 101001.
TEST(TaskIDs, UsedUpBandIsRefused) {
    vlogapi::ReportCapture cap;
    std::int64_t last = 0;
    for (std::int64_t n = 1002; n <= 100999; ++n) last = TaskTools::GetNextTaskID(false)->id;
    EXPECT_EQ(last, 100999);
    EXPECT_TRUE(cap.Records().empty());
    EXPECT_EQ(TaskTools::GetNextTaskID(false), std::nullopt);
    EXPECT_EQ(TaskTools::GetNextTaskID(false), std::nullopt);
    // One report for each refused draw: the second refusal is reported as well, and the counter
    // stays used up.
    EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::VFE_00320, EFwErrorCode::VFE_00320}));
    EXPECT_TRUE(TaskTools::IsValidCoreTaskID(last));
    // Other kinds go on.
    EXPECT_EQ(TaskTools::GetNextTaskID(true), (CompoundTUID{501001, 1}));
}

// Draws app IDs from eight threads while the counter is dropped and made again under them. The
// latch includes the main thread, so the reset starts together with the draws; no thread needs a
// lock for its results, because each writes to its own vector.
TEST(TaskIDs, ConcurrentIdsAcrossADeInjectInjectCycle) {
    testsupport::RunWithTimeLimit(60s, [] {
        TaskTools::_DepInjection(EDepInjCmd::eInject);
        constexpr int kThreads = 8;
        constexpr int kPerThread = 2000;
        std::vector<std::vector<std::int64_t>> got(kThreads);
        std::latch go(kThreads + 1);
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; ++t) {
            ts.emplace_back([&, t] {
                go.arrive_and_wait();
                for (int i = 0; i < kPerThread; ++i) {
                    auto id = TaskTools::GetNextTaskID(true);
                    ASSERT_TRUE(id.has_value());
                    got[t].push_back(id->id);
                }
            });
        }
        go.arrive_and_wait();
        // A draw that falls between these two calls creates the counter by itself, and the inject
        // then keeps it. Either way there are at most two numberings, which the checks below
        // depend on.
        TaskTools::_DepInjection(EDepInjCmd::eDeInject);
        TaskTools::_DepInjection(EDepInjCmd::eInject);
        for (auto& th : ts) th.join();

        // Two numberings, each without gaps or repeats: every value appears at
        // most twice, and the values seen twice come first.
        std::map<std::int64_t, int> seen;
        for (const auto& v : got)
            for (auto id : v) ++seen[id];
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.begin()->first, 501001);
        std::int64_t expect = 501001;
        // Both numberings start at 501001, so their overlap lies at the front. If the first one
        // gave 300 IDs and the second 15700, then 501001 to 501300 are seen twice and the rest
        // once, up to 516700. The count may therefore fall from 2 to 1 but not rise again;
        // starting with 2 also admits a run in which one numbering gave everything.
        int prevCount = 2;
        for (const auto& [id, n] : seen) {
            ASSERT_EQ(id, expect++) << "gap";
            ASSERT_LE(n, 2) << id;
            ASSERT_LE(n, prevCount) << id;
            prevCount = n;
        }
        const std::int64_t total = kThreads * kPerThread;
        std::int64_t counted = 0;
        for (const auto& e : seen) counted += e.second;
        // Duplicates are counted in, so the sum has to be 8 * 2000 = 16000: no draw was lost
        // during the reset.
        EXPECT_EQ(counted, total);
    });
}

TEST(TaskIDs, ValidityAndAliasTables) {
    // Rows sit on the edges of the bands: core is 1002 to 100999, app begins at 501001, and the
    // startup ID 1001 is neither. The pair holds the expected core answer first, then the app
    // answer.
    const std::vector<std::pair<std::int64_t, std::pair<bool, bool>>> ids = {
        {1001, {false, false}},      {1002, {true, false}},
        {100999, {true, false}},     {101000, {false, false}},
        {501000, {false, false}},    {501001, {false, true}},
        {1000000000, {false, true}}, {TaskTools::GetInvalidTaskID(), {false, false}},
    };
    for (const auto& [v, res] : ids) {
        SCOPED_TRACE(v);
        EXPECT_EQ(TaskTools::IsValidCoreTaskID(v), res.first);
        EXPECT_EQ(TaskTools::IsValidAppTaskID(v), res.second);
    }
    EXPECT_EQ(TaskTools::GetInvalidTaskID(), std::numeric_limits<std::int64_t>::min());
    // The type decides before the value: 1500 lies in the core band, yet as a double or a string
    // it is refused, and so is a bool. An optional is judged by its content and is refused when
    // empty.
    EXPECT_FALSE(TaskTools::IsValidCoreTaskID(1500.0));
    EXPECT_FALSE(TaskTools::IsValidCoreTaskID(std::string("1500")));
    EXPECT_FALSE(TaskTools::IsValidCoreTaskID(true));
    EXPECT_FALSE(TaskTools::IsValidAppTaskID(std::optional<std::int64_t>{}));
    EXPECT_TRUE(TaskTools::IsValidAppTaskID(std::optional<std::int64_t>{501001}));
    EXPECT_TRUE(TaskTools::IsValidCoreTaskID(ERblExecStepID::eSetUpExecutable));  // an integer enumeration, 3821
    EXPECT_FALSE(TaskTools::IsValidCoreTaskID(ERblApiID::eRunExecutable));        // a plain enumeration

    // An alias has to be non-empty, well-formed UTF-8 without white space or control characters;
    // truncated sequences, overlong forms and encoded surrogates are refused. Some literals are
    // split in two because a hex escape takes in every hex digit that follows: written in one
    // piece, "\x01b" would be a single character.
    const std::pair<const char*, bool> aliases[] = {
        {"task_01", true},
        {"t\xC3\xA4sk", true},
        {"\xE2\x82\xAC", true},
        {"", false},
        {"two words", false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\rb", false},
        {"a\vb", false},
        {"a\fb", false},
        {"a\x01"
         "b",
         false},
        {"a\x7F", false},
        {"a\xC2\x85", false},
        {"\xC3", false},
        {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xFF", false},
        {"#!-+", true},
        // Letters and signs beyond ASCII stay; separators, format, private-use
        // and unassigned characters do not.
        {"\xE6\x97\xA5\xE6\x9C\xAC", true},          // U+65E5 U+672C
        {"\xD0\xB7\xD0\xB0\xD0\xB4\xD0\xB0\xD1\x87\xD0\xB0", true},  // Cyrillic
        {"\xF0\x9F\x98\x80", true},                    // U+1F600
        {"a\xC2\xA0" "b", false},                        // U+00A0 no-break space
        {"a\xE3\x80\x80" "b", false},                   // U+3000 ideographic space
        {"a\xE2\x80\xA8" "b", false},                   // U+2028 line separator
        {"a\xE2\x80\xA9" "b", false},                   // U+2029 paragraph separator
        {"a\xE2\x80\x8B" "b", false},                   // U+200B zero-width space
        {"a\xC2\xAD" "b", false},                        // U+00AD soft hyphen
        {"\xEF\xBB\xBF" "a", false},                    // U+FEFF byte-order mark
        {"a\xE2\x80\xAE" "b", false},                   // U+202E right-to-left override
        {"a\xEE\x80\x80", false},                       // U+E000 private use
        {"a\xF3\xB0\x80\x80", false},                  // U+F0000 private use
        {"a\xCD\xB8", false},                            // U+0378 unassigned
        {"a\xEF\xBF\xBF", false},                       // U+FFFF non-character
        {"a\xF4\x8F\xBF\xBD", false},                  // U+10FFFD private use
    };
    for (const auto& [a, ok] : aliases) {
        SCOPED_TRACE(a);
        EXPECT_EQ(TaskTools::IsValidAliasName(a), ok);
    }
}

// ---------------------------------------------------------------------------
// Host threads
// ---------------------------------------------------------------------------

TEST(PyThreadTest, CurrentMainAndForeignRecords) {
    // gtest runs the cases on the main thread.
    auto me = TaskTools::GetCurPyThread();
    EXPECT_EQ(me, TaskTools::GetMainPyThread());
    EXPECT_EQ(me, PyThread::Current());
    EXPECT_TRUE(TaskTools::IsMainPyThread(me));
    EXPECT_TRUE(TaskTools::IsCurPyThread(me));
    EXPECT_EQ(me->name(), "MainThread");
    // On Linux the main thread's kernel ID equals the process ID, which is why getpid() serves as
    // the expected value here.
    EXPECT_EQ(me->nativeID(), ::getpid());
    EXPECT_TRUE(me->isAlive());
    EXPECT_TRUE(me->isForeign());
    EXPECT_EQ(TaskTools::GetCurPyThreadUID(), me->uid());
    // Null is an accepted argument in this group: the UID query gives an empty optional and the
    // predicates give false instead of throwing.
    EXPECT_EQ(TaskTools::GetPyThreadUID(nullptr), std::nullopt);
    EXPECT_FALSE(TaskTools::IsCurPyThread(nullptr));
    EXPECT_FALSE(TaskTools::IsStartupThread(nullptr));
    EXPECT_FALSE(TaskTools::IsMainPyThread(nullptr));
    EXPECT_TRUE(TaskTools::IsNativeThreadIdSupported());
    EXPECT_EQ(TaskTools::GetCurPyThreadRuntimeID(), Gettid());

    // The body runs on a second thread, which gets a foreign record of its own on its first call
    // to Current(). The captured main record shows that the "current" queries depend on the
    // caller.
    testsupport::RunWithTimeLimit(10s, [&] {
        auto other = PyThread::Current();
        EXPECT_NE(other, me);
        EXPECT_EQ(other, TaskTools::GetCurPyThread());
        EXPECT_FALSE(TaskTools::IsMainPyThread(other));
        EXPECT_FALSE(TaskTools::IsCurPyThread(me));
        EXPECT_EQ(other->nativeID(), Gettid());
        EXPECT_EQ(TaskTools::GetCurPyThreadRuntimeID(), Gettid());
        EXPECT_THROW(other->Start(), std::logic_error);       // not started by the run time
        // A thread that joined itself would wait for its own end, so this call throws instead of
        // blocking.
        EXPECT_THROW((void)other->Join(), std::logic_error);  // its own record
        EXPECT_EQ(GetCurThreadName(), other->name());
    });
    EXPECT_EQ(GetCurThreadName(), "MainThread");
}

// Made before the thread first asks for its record, so it is destroyed after
// whatever per-thread state that first call sets up; it asks again from there.
struct AsksAtThreadExit {
    std::vector<std::shared_ptr<PyThread>>* seen = nullptr;
    ~AsksAtThreadExit() {
        // The destructor acts only in a thread that has set the pointer.
        if (seen == nullptr) return;
        seen->push_back(PyThread::Current());
        seen->push_back(PyThread::Current());
    }
};
thread_local AsksAtThreadExit tlsAsksAtExit;

// A plain thread keeps one record to its end, also when a thread_local
// destructor asks for it last; the record ends with the thread, so a join
// without a bound returns.
TEST(PyThreadTest, ForeignThreadKeepsItsRecordUntilItEnds) {
    testsupport::RunWithTimeLimit(20s, [] {
        std::vector<std::shared_ptr<PyThread>> atExit;
        std::shared_ptr<PyThread> inBody;
        std::thread t([&] {
            // This has to come before the first Current(). Thread-local objects are destroyed in
            // reverse order of construction, so touching this one first makes its destructor run
            // last.
            tlsAsksAtExit.seen = &atExit;
            inBody = PyThread::Current();
            EXPECT_TRUE(inBody->isAlive());
        });
        t.join();
        // Read after the join, so the exiting thread has finished writing to the vector. Two
        // entries, because the destructor asks twice, and both have to be the record seen in the
        // body, not a fresh one made during thread exit.
        ASSERT_EQ(atExit.size(), 2u);
        EXPECT_EQ(atExit[0].get(), inBody.get());
        EXPECT_EQ(atExit[1].get(), inBody.get());
        ASSERT_TRUE(inBody);
        EXPECT_FALSE(inBody->isAlive());
        EXPECT_TRUE(inBody->Join());
        for (const auto& r : atExit) EXPECT_TRUE(r->Join(1s));
    });
}

// Follows one record through its states: created, running, ended. Starting twice or joining too
// early is answered differently in each state, so the order of the checks matters.
TEST(PyThreadTest, RecordOfAStartedThread) {
    testsupport::RunWithTimeLimit(20s, [] {
        std::promise<void> release;
        // The shared future keeps the new thread alive until release is set, so the checks for a
        // running thread below do not race with its end.
        auto released = release.get_future().share();
        std::promise<std::tuple<std::int64_t, std::string, std::shared_ptr<PyThread>, std::string>> inside;
        auto t = PyThread::Create(
            [&, released] {
                // Linux keeps at most 15 characters of a thread name plus the terminating zero.
                // The 25-character name therefore comes back as "a-rather-long-t", while the
                // record and the logging name keep it whole.
                char buf[32] = {};
                ::pthread_getname_np(::pthread_self(), buf, sizeof(buf));
                inside.set_value({Gettid(), buf, PyThread::Current(), GetCurThreadName()});
                released.wait();
            },
            "a-rather-long-thread-name");
        EXPECT_FALSE(t->isStarted());
        EXPECT_FALSE(t->isAlive());
        EXPECT_EQ(t->nativeID(), std::nullopt);
        EXPECT_THROW((void)t->Join(), std::logic_error);  // never started
        EXPECT_THROW(TaskTools::JoinPyThread(t), std::logic_error);

        EXPECT_TRUE(TaskTools::_StartHThread(t));
        EXPECT_TRUE(t->isAlive());
        // A running thread makes _StartHThread return false, whereas Start() throws. Once the
        // thread has ended, _StartHThread throws too, as checked further down.
        EXPECT_FALSE(TaskTools::_StartHThread(t));   // running: refused
        EXPECT_THROW(t->Start(), std::logic_error);  // a second start
        // Waiting for this value also ensures that the thread has reached its body before its
        // native ID is compared.
        auto [tid, osName, cur, logName] = inside.get_future().get();
        EXPECT_EQ(t->nativeID(), tid);
        EXPECT_EQ(osName, "a-rather-long-t");
        EXPECT_EQ(cur, t);
        EXPECT_EQ(logName, "a-rather-long-thread-name");

        // Timed join: not ended within the bound.
        EXPECT_FALSE(t->Join(1ms));
        // When the bound passes, this variant returns without throwing and without a result to
        // check, so isAlive() has to show that the thread goes on.
        TaskTools::JoinPyThread(t, 0.001);
        EXPECT_TRUE(t->isAlive());
        release.set_value();
        TaskTools::JoinPyThread(t);
        EXPECT_FALSE(t->isAlive());
        // For an ended thread even a zero bound gives true, as there is nothing left to wait for.
        EXPECT_TRUE(t->Join(0ns));
        EXPECT_THROW((void)TaskTools::_StartHThread(t), std::logic_error);  // ended: no restart
        EXPECT_THROW(TaskTools::JoinPyThread(nullptr), std::invalid_argument);
        EXPECT_FALSE(TaskTools::_StartHThread(nullptr));
    });
}

// Two threads try to start one record at the same moment, over 50 rounds to vary the timing.
// Exactly one may succeed, and the body may run once.
TEST(PyThreadTest, RacingStartersStartOnce) {
    testsupport::RunWithTimeLimit(30s, [] {
        for (int round = 0; round < 50; ++round) {
            std::atomic<int> runs{0};
            auto t = PyThread::Create([&] { ++runs; });
            std::atomic<int> started{0};
            std::atomic<int> refused{0};
            std::latch go(2);
            auto starter = [&] {
                go.arrive_and_wait();
                try {
                    if (TaskTools::_StartHThread(t)) {
                        ++started;
                    } else {
                        ++refused;
                    }
                } catch (const std::logic_error&) {
                    // The loser can be turned away in two ways, depending on timing: false while
                    // the thread is running, or an exception if the short body has already ended.
                    // Both count as refused.
                    ++refused;
                }
            };
            std::thread a(starter);
            std::thread b(starter);
            a.join();
            b.join();
            EXPECT_EQ(started.load(), 1);
            EXPECT_EQ(refused.load(), 1);
            // The body refers to a counter local to this round, so the thread has to end before
            // the round does and before runs is read.
            EXPECT_TRUE(t->Join(10s));
            EXPECT_EQ(runs.load(), 1);
        }
    });
}

TEST(PyThreadTest, UidsAreNeverReused) {
    std::set<std::int64_t> uids;
    std::int64_t prev = 0;
    for (int i = 0; i < 100; ++i) {
        auto t = PyThread::Create(nullptr);
        // Strictly rising values, although each record is destroyed before the next one is
        // created. A UID derived from the object's address could repeat here.
        EXPECT_GT(t->uid(), prev);
        EXPECT_EQ(t->name(), "Thread-" + std::to_string(t->uid()));
        prev = t->uid();
        EXPECT_TRUE(uids.insert(t->uid()).second);
    }  // each record is gone before the next is made
}

TEST(PyThreadTest, SleepSpans) {
    // Spans are clamped to at least 1 ms, which covers zero and negative input, and to the largest
    // timeout, converted by the division by 1000000.
    const std::pair<std::int64_t, std::int64_t> spans[] = {
        {20, 20},
        {1, 1},
        {0, 1},
        {-5, 1},
        {std::numeric_limits<std::int64_t>::max(), Timeout::TIMEOUT_MAX_TICKS / 1000000}};
    for (const auto& [in, out] : spans) {
        SCOPED_TRACE(in);
        EXPECT_EQ(TaskTools::_GetSleepSpanMS(in), out);
    }
    const auto t0 = std::chrono::steady_clock::now();
    TaskTools::SleepMS(20, true);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);  // a lower bound only
    const auto t1 = std::chrono::steady_clock::now();
    TaskTools::SleepMS(2.5);
    TaskTools::SleepMS(std::string("20"));
    TaskTools::SleepMS(true);
    // Checks that a fraction, a string and a bool are accepted as spans. The limit is on the sum
    // of the three calls, so it does not fix how long each one sleeps.
    EXPECT_GE(std::chrono::steady_clock::now() - t1, 3ms);
    TaskTools::_HMVPR();
}

// ---------------------------------------------------------------------------
// Startup-thread record and enclosed-threads bag
// ---------------------------------------------------------------------------

// A thread that runs the steps it is handed, one at a time, until destroyed.
class Worker {
public:
    // The thread uses the mutex, the condition variable, the queue and the flag at once, so th_
    // has to stay declared after them: members are constructed in declaration order. The record is
    // fetched in the constructor body, once the loop can serve the first step.
    Worker() : th_([this] { Loop_(); }) {
        rec_ = Run([] { return PyThread::Current(); });
    }
    ~Worker() {
        {
            // Set under the mutex so that the loop cannot miss the change between testing its
            // condition and going to sleep.
            std::lock_guard lk(m_);
            bStop_ = true;
        }
        cv_.notify_all();
        th_.join();
    }
    template <class F>
    auto Run(F fn_) -> decltype(fn_()) {
        std::packaged_task<decltype(fn_())()> task(std::move(fn_));
        auto fut = task.get_future();
        {
            std::lock_guard lk(m_);
            // The queue holds std::function, which needs a copyable target, and a packaged_task
            // can only be moved; hence the small lambda that refers to it.
            q_.push_back([&task] { task(); });
        }
        cv_.notify_all();
        return fut.get();
    }
    const PyThreadPtr& rec() const { return rec_; }

private:
    void Loop_() {
        std::unique_lock lk(m_);
        for (;;) {
            cv_.wait(lk, [this] { return bStop_ || !q_.empty(); });  // the owner stops it
            // An empty queue after the wait means that stop was requested. Steps queued earlier
            // are still run before the thread ends.
            if (q_.empty()) return;
            auto f = std::move(q_.front());
            q_.erase(q_.begin());
            // Unlocked while the step runs, so that Run() and the destructor can take the mutex in
            // the meantime.
            lk.unlock();
            f();
            lk.lock();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> q_;
    bool bStop_ = false;
    std::thread th_;
    PyThreadPtr rec_;
};

TEST(StartupThreadTest, FreezeRebindingAndCleanUp) {
    testsupport::RunWithTimeLimit(20s, [] {
        Worker a, b;
        const auto& A = a.rec();
        const auto& B = b.rec();
        using Step = std::function<void()>;
        // Builds a step that holds its arguments by value, as it runs later and on a worker
        // thread.
        auto inj = [](EDepInjCmd c_, std::optional<bool> f_) -> Step {
            return [c_, f_] { StartupThread::_DepInjection(c_, f_); };
        };
        auto cleanUp = [] { StartupThread::_GetInstance()->CleanUp(); };
        struct Case {
            const char* name;
            Worker* on;
            Step step;
            std::vector<EFwErrorCode> codes;
            // Null means that the current record is not looked at. It is a pointer to A or B
            // below, so both have to outlive the table.
            const PyThreadPtr* bound;  // of the current record afterwards
        };
        // One running story: each row starts from the state the previous one left. While frozen, a
        // call that passes a freeze value is refused with VFE_00319 and the binding stays, whereas
        // a de-inject without a value unfreezes and binds to the calling thread. The frozen flag
        // outlives the record: after the clean-up, the inject from B is still reported, yet the
        // newly made record is bound to B.
        const std::vector<Case> cases = {
            {"first use binds A", &a, [] { (void)StartupThread::_GetInstance(); }, {}, &A},
            {"inject+freeze from A", &a, inj(EDepInjCmd::eInject, true), {}, &A},
            {"inject+freeze from B while frozen", &b, inj(EDepInjCmd::eInject, true), {EFwErrorCode::VFE_00319}, &A},
            {"freeze update false while frozen", &b, inj(EDepInjCmd::eFinalize, false), {EFwErrorCode::VFE_00319}, &A},
            {"inject without update changes nothing", &b, inj(EDepInjCmd::eInject, std::nullopt), {}, &A},
            {"de-inject from B unfreezes, rebinds", &b, inj(EDepInjCmd::eDeInject, std::nullopt), {}, &B},
            {"inject+freeze from A again", &a, inj(EDepInjCmd::eInject, true), {}, &A},
            {"de-inject with update while frozen", &b, inj(EDepInjCmd::eDeInject, true), {EFwErrorCode::VFE_00319}, &A},
            {"de-inject from A", &a, inj(EDepInjCmd::eDeInject, std::nullopt), {}, &A},
            {"inject with false rebinds unfrozen", &b, inj(EDepInjCmd::eInject, false), {}, &B},
            {"unfrozen: inject+freeze accepted", &a, inj(EDepInjCmd::eReInject, true), {}, &A},
            {"clean-up of a frozen record", &b, cleanUp, {}, nullptr},
            {"frozen carries over to a new record", &b, inj(EDepInjCmd::eInject, true), {EFwErrorCode::VFE_00319}, &B},
            {"de-inject unfreezes", &a, inj(EDepInjCmd::eDeInject, std::nullopt), {}, &A},
            {"then inject+freeze works", &b, inj(EDepInjCmd::eInject, true), {}, &B},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            vlogapi::ReportCapture cap;
            c.on->Run([&] {
                vlogapi::ReportCapture inner;
                c.step();
                EXPECT_EQ(testsupport::Codes(inner), c.codes);
            });
            // Peek at the current record without making one.
            auto cur = c.bound ? StartupThread::_GetInstance() : nullptr;
            if (c.bound) {
                EXPECT_EQ(cur->hostThread(), *c.bound);
                EXPECT_EQ(cur->dtaskUID(), 1001);
                EXPECT_TRUE(TaskTools::IsStartupThread(*c.bound));
            }
        }
    });
}

TEST(StartupThreadTest, CreationAndEmptyRecords) {
    auto first = StartupThread::Create(5);
    EXPECT_EQ(first->dtaskUID(), 5);
    EXPECT_EQ(first->hostThread(), PyThread::Current());
    EXPECT_TRUE(first->isMainPyThread());
    EXPECT_EQ(first->ToString(), "MainThread");
    EXPECT_EQ(first->dtaskName(), "MainThread");
    EXPECT_EQ(first->hostThreadUID(), PyThread::Current()->uid());
    EXPECT_EQ(TaskTools::GetStartupThread(), first);

    vlogapi::ReportCapture cap;
    // A record already exists, so this one is reported with VFE_00317 and comes back empty instead
    // of replacing the first.
    auto second = StartupThread::Create();
    EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::VFE_00317}));
    // The same empty state is expected of a refused record and of one that was cleaned up:
    // optionals without a value, false, and an empty string.
    auto checkEmpty = [](const StartupThread& r_) {
        EXPECT_EQ(r_.dtaskUID(), std::nullopt);
        EXPECT_EQ(r_.hostThreadName(), std::nullopt);
        EXPECT_EQ(r_.hostThreadUID(), std::nullopt);
        EXPECT_FALSE(r_.isMainPyThread());
        EXPECT_EQ(r_.ToString(), "");
    };
    checkEmpty(*second);
    EXPECT_EQ(StartupThread::_GetInstance(), first);

    second->CleanUp();  // not the current one: nothing else changes
    EXPECT_EQ(StartupThread::_GetInstance(), first);
    first->CleanUp();
    checkEmpty(*first);
    testsupport::RunWithTimeLimit(10s, [&] {
        // The clean-up left no current record, so this call makes one for the thread it runs on,
        // with the default ID 1001 instead of the 5 given earlier. The old record is still held by
        // first, so the comparison is between two live objects.
        auto fresh = StartupThread::_GetInstance();  // bound to this thread
        EXPECT_NE(fresh, first);
        EXPECT_EQ(fresh->dtaskUID(), 1001);
        EXPECT_EQ(fresh->hostThread(), PyThread::Current());
        EXPECT_FALSE(fresh->isMainPyThread());
    });
}

TEST(StartupThreadTest, DeInjectAsFirstCallCreatesUnfrozenRecord) {
    testsupport::RunWithTimeLimit(10s, [] {
        vlogapi::ReportCapture cap;
        StartupThread::_DepInjection(EDepInjCmd::eDeInject);
        auto r = StartupThread::_GetInstance();
        EXPECT_EQ(r->hostThread(), PyThread::Current());
        EXPECT_EQ(r->dtaskUID(), 1001);
        // On a frozen record this call would report VFE_00319, so the empty capture shows that a
        // de-inject as the very first call leaves the record unfrozen.
        StartupThread::_DepInjection(EDepInjCmd::eInject, true);  // not frozen: accepted
        EXPECT_TRUE(cap.Records().empty());
    });
}

TEST(StartupThreadTest, ConcurrentFirstUseAndReads) {
    testsupport::RunWithTimeLimit(30s, [] {
        vlogapi::ReportCapture cap;
        constexpr int kThreads = 8;
        std::vector<std::shared_ptr<StartupThread>> got(kThreads);
        std::latch go(kThreads);
        std::vector<std::thread> ts;
        for (int i = 0; i < kThreads; ++i) {
            ts.emplace_back([&, i] {
                go.arrive_and_wait();
                got[i] = StartupThread::_GetInstance();
            });
        }
        for (auto& t : ts) t.join();
        // Whichever thread came first made the record, and the others have to receive that same
        // object.
        for (const auto& g : got) EXPECT_EQ(g, got[0]);
        EXPECT_TRUE(cap.Records().empty());  // no false second construction

        // Readers while the record is rebound, cleaned up and made again: each
        // value read is none or one that a binding thread wrote, never torn.
        const auto self = PyThread::Current();
        // The binding thread has ended by now, but its record is still held, so its name and UID
        // stay available for comparison.
        const auto first = got[0]->hostThread();  // one of the eight
        ASSERT_NE(first, nullptr);
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            const auto me = PyThread::Current();
            while (!stop.load()) {
                // The reader takes part in the binding: if it calls just after a clean-up, the new
                // record is bound to the reader itself. That is why its own name and UID are among
                // the accepted values.
                auto r = StartupThread::_GetInstance();
                // Name and UID are checked separately, since the record can be rebound or emptied
                // between the two reads. They need not belong to the same thread, and either may
                // be missing.
                const auto name = r->hostThreadName();
                const auto uid = r->hostThreadUID();
                if (name) {
                    EXPECT_TRUE(*name == self->name() || *name == me->name() || *name == first->name()) << *name;
                }
                if (uid) {
                    EXPECT_TRUE(*uid == self->uid() || *uid == me->uid() || *uid == first->uid()) << *uid;
                }
                (void)r->ToString();
                (void)TaskTools::IsStartupThread(me);
            }
        });
        for (int i = 0; i < 200; ++i) {
            // Passing false rebinds the record to this thread without freezing it, so later rounds
            // can do the same.
            StartupThread::_DepInjection(EDepInjCmd::eInject, false);
            StartupThread::_GetInstance()->CleanUp();
        }
        stop = true;
        reader.join();
    });
}

TEST(AutoEnclosedThreadsBagTest, StateTable) {
    testsupport::RunWithTimeLimit(20s, [] {
        Worker a, b;
        const auto A = a.rec();
        const auto B = b.rec();
        using Bag = AutoEnclosedThreadsBag;
        auto on = [](Worker& w_) { return w_.Run([] { return Bag::_IsProcessingCurPyThread(); }); };
        struct Case {
            const char* name;
            std::function<void()> step;
            bool inA;
            bool inB;
        };
        // Rows build on each other. The bag is a set and not a count: A added twice is gone after
        // one removal. While inactive it ignores additions, a repeated inject empties it but
        // leaves it active, and removing an unknown or null record changes nothing.
        const std::vector<Case> cases = {
            {"inactive: add does nothing", [&] { Bag::_AddPyThread(A); }, false, false},
            {"inject", [] { Bag::_DepInjection(EDepInjCmd::eInject); }, false, false},
            {"add A", [&] { Bag::_AddPyThread(A); }, true, false},
            {"add A again", [&] { Bag::_AddPyThread(A); }, true, false},
            {"remove A once empties", [&] { Bag::_RemovePyThread(A); }, false, false},
            {"add A and B", [&] { Bag::_AddPyThread(A), Bag::_AddPyThread(B); }, true, true},
            {"remove A, B stays", [&] { Bag::_RemovePyThread(A); }, false, true},
            {"remove one never added", [&] { Bag::_RemovePyThread(PyThread::Create(nullptr)); }, false, true},
            {"remove null", [&] { Bag::_RemovePyThread(nullptr); }, false, true},
            {"second inject empties", [] { Bag::_DepInjection(EDepInjCmd::eInject); }, false, false},
            {"still active", [&] { Bag::_AddPyThread(B); }, false, true},
            {"add A on its own thread", [&] { a.Run([] { Bag::_AddPyThread(PyThread::Current()); }); }, true, true},
            {"de-inject with entries", [] { Bag::_DepInjection(EDepInjCmd::eDeInject); }, false, false},
            {"inactive again", [&] { Bag::_AddPyThread(A), Bag::_AddPyThread(B); }, false, false},
            {"re-inject", [&] { Bag::_DepInjection(EDepInjCmd::eReInject), Bag::_AddPyThread(B); }, false, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            c.step();
            EXPECT_EQ(Bag::_IsProcessingCurPyThread(A), c.inA);
            EXPECT_EQ(Bag::_IsProcessingCurPyThread(B), c.inB);
            // The form without an argument asks about the calling thread, so it has to run on the
            // workers and must agree with the answer for the record passed in.
            EXPECT_EQ(on(a), c.inA);  // the calling thread
            EXPECT_EQ(on(b), c.inB);
            EXPECT_FALSE(Bag::_IsProcessingCurPyThread());  // this thread was never added
        }
    });
}

TEST(AutoEnclosedThreadsBagTest, ConcurrentUseWhileInjecting) {
    testsupport::RunWithTimeLimit(30s, [] {
        using Bag = AutoEnclosedThreadsBag;
        std::atomic<bool> stop{false};
        std::vector<std::thread> ts;
        for (int i = 0; i < 4; ++i) {
            ts.emplace_back([&] {
                auto me = PyThread::Current();
                while (!stop.load()) {
                    Bag::_AddPyThread(me);
                    (void)Bag::_IsProcessingCurPyThread();
                    Bag::_RemovePyThread(me);
                    // Holds whatever the injecting thread does in between: the entry was removed
                    // here, was emptied by an inject, or was not accepted by an inactive bag.
                    EXPECT_FALSE(Bag::_IsProcessingCurPyThread());  // only this thread adds itself
                }
            });
        }
        // Even rounds inject and odd ones de-inject; the last round is 499, so the loop ends with
        // the bag inactive while the threads may still be calling it.
        for (int i = 0; i < 500; ++i) Bag::_DepInjection(i % 2 ? EDepInjCmd::eDeInject : EDepInjCmd::eInject);
        stop = true;
        for (auto& t : ts) t.join();
    });
}

}  // namespace
}  // namespace trte
