/*
 * Exercises the state record of a task: its predicates, which state changes it accepts, the
 * correction to Done on reading, and its behaviour when invalid, cleaned up or used from several
 * threads. Tests set up a fake owner, build a record on the owner's address and a mutex, then
 * compare what the record answers with a table or with the free predicates of the enum. Predicate
 * answers are packed into one bit mask, so a single comparison covers them together and a failure
 * shows which differ. The owner is declared before its record so that it outlives it, and CleanUp
 * is called on the record before it goes out of scope. Tests that could hang on a lock run under a
 * time limit.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using S = ETaskState;

// Owner whose answers are set directly by the test. With the defaults it has no host thread, is
// not enclosing and has no execution unit, and in that setup a read leaves the state as stored. A
// test that wants the correction to Done must set encl. The record gets a plain pointer to this
// object, so changes to the fields stay visible to it.
struct FakeOwner : ITaskStatusOwner {
    std::shared_ptr<PyThread> thr;
    bool xunit = false;
    bool encl = false;
    std::shared_ptr<TaskIdentity> ti;
    std::shared_ptr<PyThread> dHThrd() const override { return thr; }
    bool hasExecutionUnit() const override { return xunit; }
    std::shared_ptr<TaskIdentity> taskIdentity() const override { return ti; }
    bool isEnclosingPyThread() const override { return encl; }
};

// Yields a thread object that exists but has finished running, which is a different case from a
// null thread. Join returns only after the empty body has ended, so callers need no further
// waiting before they use it as an ended host thread.
std::shared_ptr<PyThread> EndedThread() {
    auto t = PyThread::Create([] {}, "ended");
    t->Start();
    EXPECT_TRUE(t->Join(10s));
    return t;
}

// Bits of the thirteen predicates, in their order.
enum : unsigned {
    // The bit position is the index of the predicate in the arrays of EnumBits and RecordBits. A
    // new predicate needs a bit here, an entry at the same index in both arrays, and a higher loop
    // bound in Bits.
    kStarted = 1 << 0,
    kPendRun = 1 << 1,
    kRunning = 1 << 2,
    kDone = 1 << 3,
    kCanceled = 1 << 4,
    kFailed = 1 << 5,
    kTerminated = 1 << 6,
    kTerminating = 1 << 7,
    kPendStop = 1 << 8,
    kPendCancel = 1 << 9,
    kStopping = 1 << 10,
    kCanceling = 1 << 11,
    kAborting = 1 << 12,
};

// Asks p_ for the indices 0 to 12 and sets bit i when the answer is true. For Done the indices 0,
// 3 and 6 answer true, giving 1 + 8 + 64 = 73.
template <class F>
unsigned Bits(F&& p_) {
    unsigned b = 0;
    // The bound must equal the length of the arrays in the two callers: a larger one would read
    // past their end, a smaller one would silently drop predicates from the comparison.
    for (unsigned i = 0; i < 13; ++i)
        if (p_(i)) b |= 1u << i;
    return b;
}

// Evaluates the free predicates on a bare state value, with no owner or mutex involved. This gives
// the reference mask that a record in the same state has to match.
unsigned EnumBits(S s_) {
    const bool v[] = {isStarted(s_),
                      isPendingRun(s_),
                      isRunning(s_),
                      isDone(s_),
                      isCanceled(s_),
                      isFailed(s_),
                      isTerminated(s_),
                      isTerminating(s_),
                      isPendingStopRequest(s_),
                      isPendingCancelRequest(s_),
                      isStopping(s_),
                      isCanceling(s_),
                      isAborting(s_)};
    return Bits([&](unsigned i_) { return v[i_]; });
}

// Makes thirteen separate calls, in array order, so the mask is not one atomic snapshot. It is
// meaningful only while no other thread changes the state. If the state is due for correction, the
// first call that reads it already has to answer from the corrected state.
unsigned RecordBits(const TaskStatus& r_) {
    const bool v[] = {r_.isStarted(),
                      r_.isPendingRun(),
                      r_.isRunning(),
                      r_.isDone(),
                      r_.isCanceled(),
                      r_.isFailed(),
                      r_.isTerminated(),
                      r_.isTerminating(),
                      r_.isPendingStopRequest(),
                      r_.isPendingCancelRequest(),
                      r_.isStopping(),
                      r_.isCanceling(),
                      r_.isAborting()};
    return Bits([&](unsigned i_) { return v[i_]; });
}

TEST(TaskStatusTest, PredicatesPerState) {
    // The seven abort states share this mask: they count as started and terminating, but neither
    // as stopping nor as terminated.
    constexpr unsigned kAbort = kStarted | kTerminating | kAborting;
    const struct {
        S s;
        int value;
        const char* name;
        unsigned bits;
    } rows[] = {
        {S::eInitialized, 0, "Initialized", 0},
        {S::ePendingRun, 1, "PendingRun", kStarted | kPendRun},
        {S::eRunning, 2, "Running", kStarted | kRunning},
        {S::eDone, 3, "Done", kStarted | kDone | kTerminated},
        {S::eCanceled, 4, "Canceled", kStarted | kCanceled | kTerminated},
        {S::eFailed, 5, "Failed", kStarted | kFailed | kTerminated},
        {S::ePendingStopRequest, 6, "PendingStopRequest", kStarted | kTerminating | kPendStop | kStopping},
        {S::ePendingCancelRequest, 7, "PendingCancelRequest",
         kStarted | kTerminating | kPendCancel | kStopping | kCanceling},
        {S::eProcessingCanceled, 8, "ProcessingCanceled", kStarted | kTerminating | kStopping | kCanceling},
        {S::eProcessingStopped, 9, "ProcessingStopped", kStarted | kTerminating | kStopping},
        {S::eFailedByXCmdReturn, 10, "FailedByXCmdReturn", kAbort},
        {S::eRunProgressAborted, 11, "RunProgressAborted", kAbort},
        {S::ePreRunAborted, 12, "PreRunAborted", kAbort},
        {S::eSetupAborted, 13, "SetupAborted", kAbort},
        {S::eProcessingAborted, 14, "ProcessingAborted", kAbort},
        {S::eTeardownAborted, 15, "TeardownAborted", kAbort},
        {S::eTimerProcessingAborted, 16, "TimerProcessingAborted", kAbort},
    };
    const auto values = fwenum::Values<S>();
    // Has to be fatal, because the loop below indexes values with the row number. It also makes
    // the test fail when a state is added to the enum without a row here.
    ASSERT_EQ(values.size(), std::size(rows));
    FakeOwner owner;
    // A live thread and an owner that is not enclosing keep the correction to Done out of this
    // test, so each record answers for exactly the state it was given.
    owner.thr = PyThread::Current();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(values[i], r.s);  // definition order
        EXPECT_EQ(fwenum::ToInt(r.s), r.value);
        EXPECT_EQ(compactName(r.s), r.name);
        EXPECT_EQ(EnumBits(r.s), r.bits);
        TaskStatus rec(&owner, Mutex::Create(), r.s);
        EXPECT_EQ(RecordBits(rec), r.bits);
        EXPECT_EQ(rec.ToString(), r.name);
        rec.CleanUp();
        EXPECT_EQ(RecordBits(rec), 0u);  // a cleaned-up record answers false throughout
    }
}

TEST(TaskStatusTest, ConstructionAndInvalidRecord) {
    FakeOwner owner;
    {
        // With no state argument the record starts as Initialized.
        TaskStatus rec(&owner, Mutex::Create());
        EXPECT_TRUE(rec.isValid());
        EXPECT_EQ(rec._GetStateID(), S::eInitialized);
        EXPECT_EQ(rec.ToString(), "Initialized");
        rec.CleanUp();
    }
    struct Case {
        const char* name;
        std::shared_ptr<Mutex> mtx;
        std::optional<S> st;
    };
    const Case cases[] = {
        {"no mutex", nullptr, std::nullopt},
        {"state that is no member", Mutex::Create(), static_cast<S>(42)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        // The capture is created before the record because the error is reported by the
        // constructor itself.
        TaskStatus rec(&owner, c.mtx, c.st);
        EXPECT_EQ(testsupport::Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::FE_00103});
        // Drops the constructor's report, so that the count at the end covers just the queries,
        // the set call and CleanUp.
        cap.Clear();
        EXPECT_FALSE(rec.isValid());
        EXPECT_EQ(rec._GetStateID(), std::nullopt);
        EXPECT_EQ(rec.ToString(), "");
        EXPECT_EQ(RecordBits(rec), 0u);
        // The requested state is handed back even though the record is invalid, so the return
        // value alone does not prove that anything was stored.
        EXPECT_EQ(rec._SetGetStateID(S::eRunning), S::eRunning);
        rec.CleanUp();
        EXPECT_EQ(cap.Count(), 0u);  // queries of an invalid record report nothing
    }
}

// A stop or cancel request is dropped when the record is already terminating, and the state in
// force is returned instead. With PendingCancelRequest stored, a stop request yields
// PendingCancelRequest. Terminated states do not block a request: Done followed by a stop request
// gives PendingStopRequest.
TEST(TaskStatusTest, RequestFilter) {
    struct Case {
        S cur, req, res;
    };
    const Case cases[] = {
        {S::eInitialized, S::ePendingStopRequest, S::ePendingStopRequest},
        {S::eRunning, S::ePendingCancelRequest, S::ePendingCancelRequest},
        {S::eDone, S::ePendingStopRequest, S::ePendingStopRequest},
        {S::eFailed, S::ePendingCancelRequest, S::ePendingCancelRequest},
        {S::ePendingCancelRequest, S::ePendingStopRequest, S::ePendingCancelRequest},
        {S::ePendingStopRequest, S::ePendingCancelRequest, S::ePendingStopRequest},
        {S::eProcessingStopped, S::ePendingCancelRequest, S::eProcessingStopped},
        {S::eTimerProcessingAborted, S::ePendingStopRequest, S::eTimerProcessingAborted},
        {S::ePendingStopRequest, S::eFailed, S::eFailed},  // only the two requests are filtered
        {S::eDone, S::eRunning, S::eRunning},              // any other change is stored
        {S::eRunning, S::eRunning, S::eRunning},
    };
    FakeOwner owner;
    owner.thr = PyThread::Current();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(compactName(c.cur)) + " <- " + std::string(compactName(c.req)));
        TaskStatus rec(&owner, Mutex::Create(), c.cur);
        EXPECT_EQ(rec._SetGetStateID(c.req), c.res);
        // Reads the state back, since the return value could be right while the stored state is
        // not.
        EXPECT_EQ(rec._GetStateID(), c.res);
        rec.CleanUp();
    }
    vlogapi::ReportCapture cap;
    TaskStatus rec(&owner, Mutex::Create(), S::eRunning);
    // 17 is one past the last member, 16. The value is echoed to the caller and reported as an
    // error, while the stored state remains Running, as the read below confirms.
    EXPECT_EQ(rec._SetGetStateID(static_cast<S>(17)), static_cast<S>(17));
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00103));
    EXPECT_EQ(rec._GetStateID(), S::eRunning);
    rec.CleanUp();
}

// Reading turns a state into Done when the owner is enclosing, has no execution unit, and its
// thread is missing or has ended. Initialized and the terminated states are exempt. The table
// breaks one condition at a time to show that each is needed.
TEST(TaskStatusTest, CorrectionToDoneOnRead) {
    enum class Thr { eNone, eAlive, eEnded };
    struct Case {
        const char* name;
        bool encl, xunit;
        Thr thr;
        S st, read;
    };
    const Case cases[] = {
        {"enclosing, ended, running", true, false, Thr::eEnded, S::eRunning, S::eDone},
        {"enclosing, no thread, pending run", true, false, Thr::eNone, S::ePendingRun, S::eDone},
        {"enclosing, ended, stopping", true, false, Thr::eEnded, S::ePendingStopRequest, S::eDone},
        {"enclosing, ended, aborting", true, false, Thr::eEnded, S::eProcessingAborted, S::eDone},
        {"enclosing, alive", true, false, Thr::eAlive, S::eRunning, S::eRunning},
        {"with execution unit", true, true, Thr::eEnded, S::eRunning, S::eRunning},
        {"not enclosing", false, false, Thr::eEnded, S::eRunning, S::eRunning},
        {"initialized is never corrected", true, false, Thr::eEnded, S::eInitialized, S::eInitialized},
        {"terminated stays", true, false, Thr::eEnded, S::eFailed, S::eFailed},
    };
    const auto ended = EndedThread();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner;
        owner.encl = c.encl;
        owner.xunit = c.xunit;
        owner.thr = c.thr == Thr::eNone ? nullptr : (c.thr == Thr::eAlive ? PyThread::Current() : ended);
        TaskStatus rec(&owner, Mutex::Create(), c.st);
        // This first query already has to see the corrected state; a correction made only in
        // _GetStateID would fail here.
        EXPECT_EQ(rec.isRunning(), c.read == S::eRunning);
        EXPECT_EQ(rec.isDone(), c.read == S::eDone);
        EXPECT_EQ(rec._GetStateID(), c.read);
        rec.CleanUp();
    }
    // The read corrects first, then the request is stored over it.
    FakeOwner owner;
    owner.encl = true;
    owner.thr = ended;
    TaskStatus rec(&owner, Mutex::Create(), S::eRunning);
    // The stored Running is first corrected to Done, then Running is written over it and returned.
    // Only the return value is checked, because another read would correct the state to Done
    // again.
    EXPECT_EQ(rec._SetGetStateID(S::eRunning), S::eRunning);
    rec.CleanUp();
}

TEST(TaskStatusTest, ReadsAnswerAlikeWhetherTheMutexIsFreeHeldHereOrHeldElsewhere) {
    // Every state with every kind of owner, read three ways: the mutex free,
    // held by the reading thread, and held by another thread that gives it
    // up once the read has begun. Each answers the state as corrected.
    enum class Way { eFree, eHeldHere, eHeldElsewhere };
    enum class Thr { eNone, eAlive, eEnded };
    struct Owner {
        const char* name;
        bool encl, xunit;
        Thr thr;
    };
    const Owner owners[] = {
        {"enclosing, ended", true, false, Thr::eEnded},
        {"enclosing, no thread", true, false, Thr::eNone},
        {"enclosing, alive", true, false, Thr::eAlive},
        {"enclosing, ended, with execution unit", true, true, Thr::eEnded},
        {"not enclosing, ended", false, false, Thr::eEnded},
    };
    const auto ended = EndedThread();
    // A read that deadlocks on the mutex would otherwise block the whole test run. The limit
    // covers all 5 owners, 17 states and 3 ways, which makes 255 combinations.
    testsupport::RunWithTimeLimit(60s, [&] {
        for (const auto& o : owners) {
            // Walks the numeric values 0 to 16, relying on the states being contiguous with
            // TimerProcessingAborted as the last one.
            for (std::int64_t v = 0; v <= fwenum::ToInt(S::eTimerProcessingAborted); ++v) {
                const auto st = static_cast<S>(v);
                // Restates the correction rule independently of the record. For the first two
                // owners it holds for 13 of the 17 states, all but Initialized, Done, Canceled and
                // Failed; for the other three owners it never holds.
                const bool bCorrects = st != S::eInitialized && !isTerminated(st) && o.thr != Thr::eAlive &&
                                       o.encl && !o.xunit;
                const S want = bCorrects ? S::eDone : st;
                for (const Way way : {Way::eFree, Way::eHeldHere, Way::eHeldElsewhere}) {
                    SCOPED_TRACE(testing::Message() << o.name << ", " << compactName(st) << ", way "
                                                    << static_cast<int>(way));
                    FakeOwner owner;
                    owner.encl = o.encl;
                    owner.xunit = o.xunit;
                    owner.thr = o.thr == Thr::eNone ? nullptr : (o.thr == Thr::eAlive ? PyThread::Current() : ended);
                    // Each combination gets a fresh mutex and record, so a correction made in one
                    // way of reading cannot leak into the next.
                    auto mtx = Mutex::Create();
                    TaskStatus rec(&owner, mtx, st);
                    unsigned bits = 0;
                    std::optional<S> id;
                    const auto read = [&] {
                        bits = RecordBits(rec);
                        id = rec._GetStateID();
                    };
                    if (way == Way::eFree) {
                        read();
                    } else if (way == Way::eHeldHere) {
                        // The reading thread already owns the mutex here, so the queries must not
                        // block on a lock held by their own thread.
                        std::lock_guard lk(*mtx);
                        read();
                    } else {
                        std::atomic<bool> bHeld{false}, bReading{false};
                        // The holder signals only after it has the lock, and keeps it until the
                        // reader announces itself. The flags are what guarantee that the mutex is
                        // taken before the reader goes on.
                        std::thread holder([&] {
                            std::lock_guard lk(*mtx);
                            bHeld.store(true);
                            while (!bReading.load()) std::this_thread::yield();
                        });
                        while (!bHeld.load()) std::this_thread::yield();
                        // Must be set before read(). If it came after, the reader could wait for
                        // the mutex while the holder waits for the flag, and neither would move
                        // on.
                        bReading.store(true);
                        read();
                        // The join has to come before the two flags and the lambda's captures go
                        // out of scope.
                        holder.join();
                    }
                    EXPECT_EQ(bits, EnumBits(want));
                    EXPECT_EQ(id, want);
                    // By now the mutex is free in all three ways, so this shows that the answer
                    // does not depend on how the lock was held during the first read.
                    EXPECT_EQ(rec._GetStateID(), want) << "read again";
                    rec.CleanUp();
                }
            }
        }
    });
}

TEST(TaskStatusTest, RunningHandsTheNativeIDToTheIdentity) {
    const auto self = PyThread::Current();
    // Without a native ID, the case with a host thread would compare two empty values and prove
    // nothing.
    ASSERT_TRUE(self->nativeID());
    for (const bool bThread : {true, false}) {
        SCOPED_TRACE(bThread ? "host thread" : "no host thread");
        FakeOwner owner;
        owner.thr = bThread ? self : nullptr;
        owner.ti = std::make_shared<TaskIdentity>(
            TaskIdentityArgs{.taskName_ = "T", .taskID_ = 1005, .taskType_ = ETaskType::eCoreTask});
        TaskStatus rec(&owner, Mutex::Create(), S::ePendingRun);
        EXPECT_EQ(rec._SetGetStateID(S::eRunning), S::eRunning);
        // The switch from PendingRun to Running is what passes the ID on. With no host thread the
        // identity's ID stays empty, and the change of state still succeeds.
        EXPECT_EQ(owner.ti->threadNID(), bThread ? self->nativeID() : std::nullopt);
        rec.CleanUp();
        owner.ti->CleanUp();
    }
}

TEST(TaskStatusTest, CleanUpOnceAndMutexStaysUsable) {
    FakeOwner owner;
    auto mtx = Mutex::Create();
    TaskStatus rec(&owner, mtx, S::eRunning);
    rec.CleanUp();
    // A repeated CleanUp has to be harmless.
    rec.CleanUp();
    EXPECT_FALSE(rec.isValid());
    // The mutex belongs to the caller as well, so cleaning up the record must leave it neither
    // locked nor unusable.
    EXPECT_TRUE(mtx->Take());
    EXPECT_TRUE(mtx->Give());
}

// Each of the 200 rounds first races a stop against a cancel request, then races readers against
// CleanUp. The outcome of a race varies, so the checks hold for either order.
TEST(TaskStatusTest, ConcurrentRequestsAndReadersAgainstCleanUp) {
    testsupport::RunWithTimeLimit(30s, [] {
        FakeOwner owner;
        owner.thr = PyThread::Current();
        for (int i = 0; i < 200; ++i) {
            auto rec = std::make_shared<TaskStatus>(&owner, Mutex::Create(), S::eRunning);
            S rs = S::eInitialized, rc = S::eInitialized;
            std::thread ts([&] { rs = rec->_SetGetStateID(S::ePendingStopRequest); });
            std::thread tc([&] { rc = rec->_SetGetStateID(S::ePendingCancelRequest); });
            // Both joins must precede the comparison: they make the writes to rs and rc visible
            // here, and no joinable thread is left if a fatal assertion leaves the lambda.
            ts.join();
            tc.join();
            // One request wins; the other sees it in force.
            ASSERT_EQ(rs, rc);
            ASSERT_EQ(rec->_GetStateID(), rs);

            // Holds the readers back until all three exist, so that their queries are likely to
            // overlap with CleanUp instead of finishing before it.
            std::atomic<bool> go{false};
            std::vector<std::thread> readers;
            for (int r = 0; r < 3; ++r) {
                readers.emplace_back([&] {
                    while (!go.load()) std::this_thread::yield();
                    for (int k = 0; k < 50; ++k) {
                        (void)rec->isStopping();
                        (void)rec->_GetStateID();
                        (void)rec->ToString();
                    }
                });
            }
            go.store(true);
            rec->CleanUp();
            // The readers use the record through a reference to rec, so they must finish before
            // the round ends and rec is destroyed. Their answers are ignored, since a read may
            // fall before or after CleanUp.
            for (auto& t : readers) t.join();
            ASSERT_EQ(rec->_GetStateID(), std::nullopt);
        }
    });
}

}  // namespace
}  // namespace trte
