/*
 * Exercises the mutexes and the binary, bounded and counting semaphores through takes, gives,
 * reads without taking, clean-up and forced release, from one thread and from several. The fixture
 * installs a fake task manager in a static slot of LockResourceBase and captures reports, so a
 * refused call can be checked both by its return value and by whether it was reported. A call that
 * should block is started on a helper thread and seen as a future still pending after 20 ms; the
 * test then gives or cleans up and reads the future. Several tests whose failure would be a hang
 * run under a time limit.
 */
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;

// Task manager as the lock resources see it; no thread is a task.
struct FakeTaskMngr : lockresb::ILockResTaskMngr {
    // Raised by a test to make the resources see a shut-down, in which misuse is refused without a
    // report. Atomic, since calls made through OnOtherThread may read it from another thread.
    std::atomic<bool> bShutdown{false};
    // Empty for every caller, so ownership goes by thread here; the tests look for the thread's
    // runtime ID in the text of a mutex.
    std::optional<std::int64_t> _GetCurTaskUID() override { return std::nullopt; }
    bool _HMDivCH() override { return bShutdown.load(); }
};

class LockResTest : public ::testing::Test {
protected:
    // The slot is static, shared by every resource in the process, so it is filled before a test
    // creates its first resource. Each test has its own fixture, and so starts with bShutdown
    // false.
    void SetUp() override { LockResourceBase::_SetTaskMngr(tmgr); }
    void TearDown() override { LockResourceBase::_SetTaskMngr(nullptr); }

    std::shared_ptr<FakeTaskMngr> tmgr = std::make_shared<FakeTaskMngr>();
    vlogapi::ReportCapture cap;
};

// Runs fn_ on another thread and answers its result.
template <class F>
auto OnOtherThread(F fn_) {
    // The async policy forces a new thread. A deferred call would run inside get() on the calling
    // thread, which may own the mutex, and a nested take would then succeed where a refusal is
    // expected. Since get() waits for the end, fn_ may capture the caller's locals by reference.
    return std::async(std::launch::async, fn_).get();
}

TEST_F(LockResTest, MutexIsRecursiveForItsOwner) {
    auto m = Mutex::Create();
    const auto me = TaskTools::GetCurPyThreadRuntimeID();
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(m->Take());
        EXPECT_EQ(m->counter(), i);
    }
    EXPECT_NE(m->ToString().find(std::to_string(me)), std::string::npos);
    // A take that does not wait nests as well: the counter goes from 3 to 4 and the give brings it
    // back to 3, so the loop below sees 2, 1 and 0.
    EXPECT_TRUE(m->TakeNowait());
    EXPECT_TRUE(m->Give());
    for (int i = 2; i >= 0; --i) {
        ASSERT_TRUE(m->Give());
        EXPECT_EQ(m->counter(), i);
    }
    // With the last give the owner is gone too: the text now carries the invalid task ID.
    EXPECT_NE(m->ToString().find(std::to_string(TaskTools::GetInvalidTaskID())), std::string::npos);
    // A give on a free mutex is refused silently.
    EXPECT_FALSE(m->Give());
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_EQ(m->initialCount(), 0);
    EXPECT_FALSE(m->isSemaphore() || m->isBoundedSemaphore());
}

TEST_F(LockResTest, MutexGiveByAnotherThreadIsRefused) {
    auto m = Mutex::Create();
    ASSERT_TRUE(m->Take());
    ASSERT_TRUE(m->Take());

    EXPECT_FALSE(OnOtherThread([&] { return m->Give(); }));
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00199));
    // Still 2: the refused give must not undo one of the owner's nested takes.
    EXPECT_EQ(m->counter(), 2);
    EXPECT_FALSE(OnOtherThread([&] { return m->TakeNowait(); }));

    // During a shut-down the same misuse is refused without a report.
    cap.Clear();
    tmgr->bShutdown = true;
    EXPECT_FALSE(OnOtherThread([&] { return m->Give(); }));
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_EQ(m->counter(), 2);

    EXPECT_TRUE(m->Give());
    EXPECT_TRUE(m->Give());
    // Two gives match the two takes, so the mutex is free for others. Take and give share one
    // lambda because only the thread that took may give.
    EXPECT_TRUE(OnOtherThread([&] { return m->TakeNowait() && m->Give(); }));
}

TEST_F(LockResTest, MutexTimedTake) {
    auto m = Mutex::Create();
    ASSERT_TRUE(m->Take());
    const auto me = TaskTools::GetCurPyThreadRuntimeID();

    EXPECT_FALSE(OnOtherThread([&] { return m->TakeWait(Timeout::CreateTimeoutMS(20)); }));
    // A take that timed out leaves both the count and the owner as they were.
    EXPECT_EQ(m->counter(), 1);
    EXPECT_NE(m->ToString().find(std::to_string(me)), std::string::npos);

    // Without a timeout nothing is taken and the bad use is reported.
    EXPECT_FALSE(m->TakeWait(std::shared_ptr<Timeout>()));
    // This thread owns the mutex, so a nested take would need no wait; the refusal comes from the
    // empty pointer alone.
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00083));
    EXPECT_EQ(m->counter(), 1);

    // The infinite timeout waits until the owner gives.
    auto waiter = std::async(std::launch::async, [&] {
        const bool ok = m->TakeWait(Timeout::CreateInfiniteTimeout());
        // Given here, on the thread that took it; a give by the test thread would be refused.
        return ok && m->Give();
    });
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    ASSERT_TRUE(m->Give());
    EXPECT_TRUE(waiter.get());
}

TEST_F(LockResTest, TimedTakeRefusesCleanedUpTimeout) {
    // A cleaned-up timeout has span 0 like the infinite one; it must not wait.
    testsupport::RunWithTimeLimit(20s, [&] {
        auto m = Mutex::Create();
        ASSERT_TRUE(m->Take());
        auto sem = BinarySemaphore::Create();  // taken
        struct Case {
            const char* name;
            std::function<bool(const std::shared_ptr<Timeout>&)> takeWait;
            std::shared_ptr<LockResourceBase> res;
        };
        // The mutex is tried from another thread because its owner would just nest. The semaphore
        // has no owner, so the test thread itself finds it taken.
        const Case cases[] = {
            {"mutex held by another thread",
             [&](const std::shared_ptr<Timeout>& t_) { return OnOtherThread([&] { return m->TakeWait(t_); }); }, m},
            {"taken semaphore", [&](const std::shared_ptr<Timeout>& t_) { return sem->TakeWait(t_); }, sem},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            cap.Clear();
            auto t = Timeout::CreateTimeoutMS(50);
            t->CleanUp();
            const auto before = c.res->counter();
            EXPECT_FALSE(c.takeWait(t));
            // The whole list is compared, so exactly one report is expected; the Clear() above
            // makes each case start from none.
            EXPECT_EQ(testsupport::Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::FE_00083});
            EXPECT_EQ(c.res->counter(), before);
        }
        EXPECT_TRUE(m->Give());
    });
}

TEST_F(LockResTest, MutexExcludesUnderContention) {
    // Blocking, timed and non-blocking takes mixed on one mutex: every take
    // that succeeds holds it alone, and no waiter is left behind by a release.
    testsupport::RunWithTimeLimit(60s, [&] {
        auto m = Mutex::Create();
        constexpr int kThreads = 6, kRounds = 3000;
        std::int64_t inside = 0;  // changed only while holding m
        std::int64_t total = 0;
        std::atomic<int> overlaps{0};
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; ++t) {
            ts.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    bool got = false;
                    // The kind of take shifts with the thread, so that kinds meet in the same
                    // round: at i = 0 thread 0 blocks, thread 1 waits up to 50 us, thread 2 only
                    // tries, and thread 3 blocks again.
                    switch ((t + i) % 3) {
                        case 0:
                            got = m->Take();
                            break;
                        case 1:
                            got = m->TakeWait(Timeout::CreateTimeoutUS(50));
                            break;
                        default:
                            got = m->TakeNowait();
                            break;
                    }
                    // Timed and non-blocking takes may fail under contention. Nothing is held
                    // then, so there is nothing to give.
                    if (!got) continue;
                    // Recursion inside a held mutex never waits.
                    const bool again = m->TakeNowait();
                    // A plain integer suffices because the mutex guards it; a value other than 1
                    // means that two threads were inside together.
                    if (++inside != 1) overlaps.fetch_add(1);
                    ++total;
                    --inside;
                    // Each take that succeeded needs its own give. One too few would leave the
                    // counter above 0 and block the other threads for good.
                    if (again) {
                        EXPECT_TRUE(m->Give());
                    }
                    EXPECT_TRUE(m->Give());
                }
                // A last blocking take by every thread: none may hang.
                ASSERT_TRUE(m->Take());
                ++total;
                EXPECT_TRUE(m->Give());
            });
        }
        for (auto& th : ts) th.join();
        EXPECT_EQ(overlaps.load(), 0);
        // Only a lower bound, since the number of failed takes varies from run to run; the last
        // blocking take of each thread alone adds 6.
        EXPECT_GE(total, kThreads);
        EXPECT_EQ(m->counter(), 0);
        EXPECT_TRUE(m->TakeNowait());
        EXPECT_TRUE(m->Give());
    });
    // Running out of time or finding the mutex held is not misuse, so nothing was reported.
    EXPECT_EQ(cap.Count(), 0u);
}

// A thread that holds m_ from Hold() until Let().
class Holder {
public:
    explicit Holder(std::shared_ptr<Mutex> m_) : m(std::move(m_)) {}
    // Also covers a test that returns early: destroying a thread that is still joinable would end
    // the process.
    ~Holder() { Let(); }
    void Hold() {
        // Take and give both run on this helper thread, as a mutex refuses a give from a thread
        // that does not own it.
        t = std::thread([this] {
            EXPECT_TRUE(m->Take());
            held.set_value();
            let.get_future().wait();
            EXPECT_TRUE(m->Give());
        });
        // Returns only once the mutex is really held, so the caller needs no sleep.
        held.get_future().wait();
    }
    void Let() {
        // Makes a second call harmless, such as the destructor after an explicit Let(), and a call
        // without Hold(). Setting the promise twice would throw.
        if (!t.joinable()) return;
        let.set_value();
        t.join();
    }

private:
    std::shared_ptr<Mutex> m;
    // A promise can be set, and its future fetched, only once, so one Holder serves a single
    // Hold().
    std::promise<void> held, let;
    std::thread t;
};

TEST_F(LockResTest, MutexReadWithoutTakingHoldsOnlyWhileNobodyTookIt) {
    testsupport::RunWithTimeLimit(20s, [&] {
        struct Case {
            const char* name;
            std::function<void(const std::shared_ptr<Mutex>&)> between;
            bool bValid;
        };
        const std::vector<Case> cases = {
            {"nothing", [](const auto&) {}, true},
            {"a take and give by this thread",
             [](const auto& m_) {
                 ASSERT_TRUE(m_->Take());
                 ASSERT_TRUE(m_->Give());
             },
             false},
            {"a take and give by another thread",
             [](const auto& m_) { EXPECT_TRUE(OnOtherThread([&] { return m_->TakeNowait() && m_->Give(); })); },
             false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto m = Mutex::Create();
            const auto mark = m->ReadBegin();
            ASSERT_TRUE(mark.has_value());
            c.between(m);
            // After a take and give the mutex is free with counter 0, just as when the mark was
            // made. The mark must still turn invalid, because the data may have changed in
            // between.
            EXPECT_EQ(m->ReadValid(*mark), c.bValid);
        }

        // The holder reads as under the mutex, nested takes and others'
        // failed takes included; its mark goes with its hold.
        auto m = Mutex::Create();
        ASSERT_TRUE(m->Take());
        const auto own = m->ReadBegin();
        ASSERT_TRUE(own.has_value());
        ASSERT_TRUE(m->Take());
        ASSERT_TRUE(m->Give());
        EXPECT_FALSE(OnOtherThread([&] { return m->TakeWait(Timeout::CreateTimeoutMS(1)); }));
        EXPECT_TRUE(m->ReadValid(*own));
        EXPECT_FALSE(OnOtherThread([&] { return m->ReadBegin().has_value(); }));
        ASSERT_TRUE(m->Give());
        // The counter went 1, 2, 1 while the mark stayed valid; the give that brings it to 0 ends
        // it.
        EXPECT_FALSE(m->ReadValid(*own));

        // Held by another thread: no mark, until it gives.
        Holder h(m);
        h.Hold();
        EXPECT_FALSE(m->ReadBegin().has_value());
        h.Let();
        EXPECT_TRUE(m->ReadBegin().has_value());
    });
}

TEST_F(LockResTest, MutexReadWithoutTakingNeverSeesHalfAChange) {
    // A writer changes two values under the mutex, one after the other; a
    // valid read without taking it finds them equal every time. Between its
    // two stores the writer waits for a reader's attempt, so that every round
    // has a read inside the change, on any number of CPUs.
    testsupport::RunWithTimeLimit(60s, [&] {
        auto m = Mutex::Create();
        std::atomic<std::int64_t> a{0}, b{0};
        constexpr std::int64_t kRounds = 2000;
        std::atomic<bool> done{false};
        std::atomic<int> torn{0};
        std::atomic<int> attempts{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&] {
                while (!done.load()) {
                    const auto mark = m->ReadBegin();
                    if (mark) {
                        const auto va = a.load();
                        const auto vb = b.load();
                        // Validity is asked after both loads, since only then does it vouch for
                        // them. In round 5, between the stores, a is 5 and b is 4: a reader may
                        // load that pair, but its mark must not be valid.
                        if (m->ReadValid(*mark) && va != vb) torn.fetch_add(1);
                    }
                    // Counts attempts that got no mark too. The writer waits for this number while
                    // holding the mutex, when readers are refused a mark, so counting only
                    // successful reads would leave it waiting forever.
                    attempts.fetch_add(1);
                    attempts.notify_all();
                    std::this_thread::yield();
                }
            });
        }
        for (std::int64_t i = 1; i <= kRounds; ++i) {
            std::lock_guard lk(*m);
            const int seen = attempts.load();
            a.store(i);
            testsupport::AwaitAtLeast(attempts, seen + 1);
            b.store(i);
        }
        done = true;
        for (auto& t : readers) t.join();
        EXPECT_EQ(torn.load(), 0);
        const auto mark = m->ReadBegin();
        ASSERT_TRUE(mark.has_value());
        EXPECT_EQ(a.load(), kRounds);
        EXPECT_TRUE(m->ReadValid(*mark));
    });
    EXPECT_EQ(cap.Count(), 0u);
}

TEST_F(LockResTest, MutexAsScopedLock) {
    auto m = Mutex::Create();
    try {
        std::lock_guard<Mutex> outer(*m);
        {
            std::lock_guard<Mutex> inner(*m);
            EXPECT_EQ(m->counter(), 2);
        }
        EXPECT_EQ(m->counter(), 1);
        // Unwinding destroys the outer guard before the handler runs, which brings the counter
        // from 1 to 0.
        throw std::runtime_error("leaves the block");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(m->counter(), 0);

    // Mutual exclusion across threads.
    int shared = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
        ts.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                std::lock_guard<Mutex> lk(*m);
                ++shared;
            }
        });
    }
    for (auto& t : ts) t.join();
    // 4 threads times 500 rounds; a lost update would leave less.
    EXPECT_EQ(shared, 2000);
}

TEST_F(LockResTest, MutexCleanUpWakesWaitersAndRefusesLaterUse) {
    for (const bool byOwner : {true, false}) {
        auto m = Mutex::Create();
        std::promise<void> held;
        std::promise<void> release;
        // The holder is either this thread or a helper thread.
        std::thread holder;
        if (byOwner) {
            // Taken twice, so that clean-up is also tried on a nested hold.
            ASSERT_TRUE(m->Take());
            ASSERT_TRUE(m->Take());
        } else {
            holder = std::thread([&] {
                ASSERT_TRUE(m->Take());
                held.set_value();
                release.get_future().wait();
                // Its give on the cleaned-up mutex is refused.
                EXPECT_FALSE(m->Give());
            });
            held.get_future().wait();
        }
        auto waiter = std::async(std::launch::async, [&] { return m->Take(); });
        EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);

        // Called by the owner in the first round and by a thread that does not hold the mutex in
        // the second; both must end the waiter's take with false.
        m->CleanUp();
        EXPECT_FALSE(waiter.get());
        EXPECT_FALSE(m->_isValid());
        EXPECT_FALSE(m->counter().has_value());
        EXPECT_EQ(m->ToString(), "");
        EXPECT_FALSE(m->Take());
        // A repeated clean-up is allowed.
        m->CleanUp();
        if (!byOwner) {
            // Let go only after the clean-up, so that the holder's give meets a mutex that is
            // already cleaned up.
            release.set_value();
            holder.join();
        }
    }
}

TEST_F(LockResTest, BinarySemaphore) {
    auto taken = BinarySemaphore::Create();
    EXPECT_TRUE(taken->isBinarySemaphore());
    EXPECT_FALSE(taken->TakeNowait());
    EXPECT_TRUE(taken->Give());
    EXPECT_EQ(taken->counter(), 1);
    // The counter is already 1, the bound of a binary semaphore.
    EXPECT_FALSE(taken->Give());
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00200));
    EXPECT_EQ(taken->counter(), 1);

    auto free = BinarySemaphore::Create(false);
    EXPECT_EQ(free->counter(), 1);
    EXPECT_TRUE(free->TakeNowait());
    EXPECT_EQ(free->counter(), 0);

    // A hand-shake: the waiter proceeds once the other side gives.
    auto sem = BinarySemaphore::Create();
    auto waiter = std::async(std::launch::async, [&] { return sem->Take(); });
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    // The giving thread took nothing before: unlike a mutex, a semaphore accepts a give from any
    // thread.
    std::thread([&] { EXPECT_TRUE(sem->Give()); }).join();
    EXPECT_TRUE(waiter.get());

    // During a shut-down a give beyond the bound is refused silently.
    cap.Clear();
    tmgr->bShutdown = true;
    // The semaphore was left at 0, so the first give brings it to 1 and the second is the one
    // beyond the bound.
    EXPECT_FALSE(free->Give() && free->Give());
    EXPECT_EQ(cap.Count(), 0u);
}

TEST_F(LockResTest, BoundedSemaphoreRefusesGivesBeyondItsCount) {
    auto sem = BoundedSemaphore::Create(3);
    EXPECT_EQ(sem->maxCount(), 3);
    EXPECT_FALSE(sem->isBinarySemaphore());
    // Starts full at 3, so even the very first give is one too many.
    EXPECT_FALSE(sem->Give());
    EXPECT_EQ(sem->counter(), 3);
    ASSERT_TRUE(sem->Take());
    EXPECT_TRUE(sem->Give());
    EXPECT_FALSE(sem->Give());
    EXPECT_EQ(sem->counter(), 3);
    sem->CleanUp();
    EXPECT_FALSE(sem->maxCount().has_value());

    // Count below 1: the bad use is reported and the semaphore is invalid.
    auto bad = BoundedSemaphore::Create(0);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00111));
    EXPECT_FALSE(bad->Take());
    EXPECT_FALSE(bad->counter().has_value());
    // An invalid semaphore no longer answers to its kind either.
    EXPECT_FALSE(bad->isBoundedSemaphore());
}

TEST_F(LockResTest, CountingSemaphore) {
    auto sem = Semaphore::Create();
    EXPECT_EQ(sem->initialCount(), 1);
    EXPECT_FALSE(sem->isBinarySemaphore());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sem->Give());
    // The initial 1 plus three gives: the initial count is no upper bound here.
    EXPECT_EQ(sem->counter(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(sem->TakeNowait());
    EXPECT_FALSE(sem->TakeNowait());
    EXPECT_FALSE(sem->TakeWait(Timeout::CreateTimeoutMS(10)));
    EXPECT_EQ(sem->counter(), 0);

    auto empty = Semaphore::Create(0);
    // Unlike the bounded kind, a count of 0 is valid here and means that nothing can be taken yet.
    EXPECT_TRUE(empty->_isValid());
    EXPECT_FALSE(empty->TakeNowait());
    EXPECT_THROW(Semaphore(-1), std::invalid_argument);

    // At most two holders at a time.
    auto two = Semaphore::Create(2);
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
        ts.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ASSERT_TRUE(two->Take());
                const int n = ++inside;
                int m = most.load();
                // Raises most to n unless another thread already stored as much. A failed exchange
                // reloads m, so with n = 2 and m = 1 the loop ends either by storing 2 or by
                // finding 2 there.
                while (n > m && !most.compare_exchange_weak(m, n)) {
                }
                // Leaves the count before giving; the other way round, the next taker could be
                // counted while this thread still is, showing 3 holders where there were 2.
                --inside;
                ASSERT_TRUE(two->Give());
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_LE(most.load(), 2);
    EXPECT_EQ(two->counter(), 2);
}

TEST_F(LockResTest, ForcedRelease) {
    struct Case {
        std::shared_ptr<SemaphoreBase> sem;
        std::int64_t maxTry;
        std::int64_t released;
        std::int64_t counterAfter;
    };
    // Each row gives the semaphore, the releases asked for, those done and the counter afterwards.
    // Of 5 asked, a taken binary semaphore does 1 and is full, a free one does 0, and a counting
    // one does all 5.
    const Case cases[] = {
        {BinarySemaphore::Create(), 0, 0, 0}, {BinarySemaphore::Create(), -1, 0, 0},
        {BinarySemaphore::Create(), 5, 1, 1}, {BinarySemaphore::Create(false), 5, 0, 1},
        {Semaphore::Create(0), 5, 5, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sem->_TryRelease(c.maxTry), c.released) << c.sem->ToString();
        EXPECT_EQ(c.sem->counter(), c.counterAfter);
    }
    // Looked at once after the loop, so it shows that some row was reported, not which one.
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00634));
    // What was released can be taken.
    EXPECT_TRUE(cases[2].sem->TakeNowait());
    // The counter stood at 5, so five takes succeed and the sixth finds nothing.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(cases[4].sem->TakeNowait());
    EXPECT_FALSE(cases[4].sem->TakeNowait());
    // Mutexes release nothing.
    EXPECT_EQ(Mutex::Create()->_TryRelease(3), 0);
}

TEST_F(LockResTest, SemaphoreCleanUpWakesWaiters) {
    auto sem = BoundedSemaphore::Create(2);
    ASSERT_TRUE(sem->Take());
    ASSERT_TRUE(sem->Take());
    std::vector<std::future<bool>> waiters;
    // Three waiters, because the clean-up has to wake all of them, not just one.
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] { return sem->Take(); }));
    }
    EXPECT_EQ(waiters[0].wait_for(20ms), std::future_status::timeout);
    EXPECT_NE(sem->ToString().find("BoundedSemaphore"), std::string::npos);

    sem->CleanUp();
    // No take succeeds on a cleaned-up semaphore.
    for (auto& w : waiters) EXPECT_FALSE(w.get());
    EXPECT_EQ(sem->ToString(), "");
    EXPECT_FALSE(sem->counter().has_value());
    EXPECT_FALSE(sem->Give());
    EXPECT_EQ(sem->_TryRelease(1), 0);
}

TEST_F(LockResTest, ResourcesEqualOnlyThemselves) {
    auto a = Semaphore::Create(1);
    auto b = Semaphore::Create(1);
    EXPECT_TRUE(*a == *a);
    // Same kind and same count, yet unequal: equality goes by identity, not by state.
    EXPECT_FALSE(*a == *b);
}

}  // namespace
}  // namespace trte
