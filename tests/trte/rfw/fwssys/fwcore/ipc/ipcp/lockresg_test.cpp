#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresg.hpp"

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <thread>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;

// The calling thread's task UID, as the task manager would answer it.
thread_local std::optional<std::int64_t> tCurTask;

struct FakeTaskMngr : lockresb::ILockResTaskMngr {
    std::optional<std::int64_t> _GetCurTaskUID() override { return tCurTask; }
    bool _HMDivCH() override { return false; }
};

// Runs fn_ on a new thread that belongs to task uid_.
template <class F>
void AsTask(std::int64_t uid_, F fn_) {
    std::thread([&] {
        tCurTask = uid_;
        fn_();
    }).join();
}

class LockResGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        LockResourceBase::_SetTaskMngr(std::make_shared<FakeTaskMngr>());
        LockResourceBase::_DepInjection(EDepInjCmd::eInject, true);
        ASSERT_TRUE(LockResGuard::_ClsDepInjection(EDepInjCmd::eInject));
        guard = LockResGuard::_GetInstance();
        ASSERT_TRUE(guard);
    }
    void TearDown() override {
        LockResGuard::_ClsDepInjection(EDepInjCmd::eDeInject);
        LockResourceBase::_SetTaskMngr(nullptr);
    }

    std::shared_ptr<LockResGuard> guard;
    vlogapi::ReportCapture cap;
};

TEST(LockResGuardEntryTest, UpdateTaskBooksTakesAndGives) {
    auto res = Semaphore::Create(0);
    LockResGuard::SResEntry e(res);
    EXPECT_EQ(e.numLocks(), 0);
    EXPECT_EQ(e.numTasks(), 0);
    EXPECT_EQ(e.UpdateTask(1, false), nullptr);

    struct Step {
        std::int64_t task;
        bool bAdding;
        bool bEntryBack;          // an entry is answered
        std::int64_t total;       // total after the step
        std::int64_t firstCount;  // count of the first task entry (0: none)
        std::int64_t numTasks;
    };
    const Step steps[] = {
        {1, true, true, 1, 1, 1},    // A takes
        {1, true, true, 2, 2, 1},    // A again
        {2, true, true, 3, 2, 2},    // B appended after A
        {1, false, true, 2, 1, 2},   // A gives
        {3, false, false, 1, 0, 1},  // C has none: counts against A, whose entry goes
        {2, false, false, 0, 0, 0},  // B's last give
    };
    for (const auto& s : steps) {
        const auto te = e.UpdateTask(s.task, s.bAdding);
        EXPECT_EQ(te != nullptr, s.bEntryBack) << s.task;
        EXPECT_EQ(e.numLocks(), s.total);
        EXPECT_EQ(e.numTasks(), s.numTasks);
        if (s.firstCount > 0) {
            EXPECT_EQ(e.tasks()->front()->numLocks(), s.firstCount);
        }
    }

    // Two entries of one task: reported, the first one changes.
    vlogapi::ReportCapture cap;
    e.tasks()->push_back(std::make_shared<LockResGuard::TaskEntry>(7, true));
    e.tasks()->push_back(std::make_shared<LockResGuard::TaskEntry>(7, true));
    e.UpdateTask(7, true);
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00174));
    EXPECT_EQ(e.tasks()->at(0)->numLocks(), 2);
    EXPECT_EQ(e.tasks()->at(1)->numLocks(), 1);

    // Totals never fall below 0; equality goes by resource identity.
    LockResGuard::SResEntry other(Semaphore::Create(0));
    LockResGuard::SResEntry same(res);
    EXPECT_FALSE(e == other);
    EXPECT_TRUE(e == same);
    same.DecNumLocks(1);
    EXPECT_EQ(same.numLocks(), 0);
    EXPECT_EQ(LockResGuard::TaskEntry(4, false).DecNumLocks(), -1);
    EXPECT_TRUE(LockResGuard::TaskEntry(4, true) == LockResGuard::TaskEntry(4, false));

    auto first = e.tasks()->at(0);
    e.CleanUp();
    EXPECT_EQ(first->dtaskUID(), std::nullopt);
    EXPECT_EQ(e.tasks(), nullptr);
    EXPECT_EQ(e.numTasks(), 0);
    EXPECT_EQ(e.UpdateTask(1, true), nullptr);
    EXPECT_TRUE(res->_isValid());
}

TEST_F(LockResGuardTest, BooksTakesAndGivesPerTask) {
    auto s = Semaphore::Create(2);
    AsTask(10, [&] {
        ASSERT_TRUE(s->Take());
        ASSERT_TRUE(s->TakeNowait());
    });
    EXPECT_EQ(guard->numResources(), 1);
    AsTask(10, [&] { ASSERT_TRUE(s->Give()); });
    EXPECT_EQ(guard->numResources(), 1);
    AsTask(10, [&] { ASSERT_TRUE(s->Give()); });
    EXPECT_EQ(guard->numResources(), 0);

    // A binary semaphore built taken by one task and given by another leaves
    // no booking behind; mutexes are never booked.
    std::shared_ptr<BinarySemaphore> hs;
    AsTask(10, [&] { hs = BinarySemaphore::Create(); });
    EXPECT_EQ(guard->numResources(), 1);
    AsTask(11, [&] { ASSERT_TRUE(hs->Give()); });
    EXPECT_EQ(guard->numResources(), 0);
    auto m = Mutex::Create();
    AsTask(10, [&] { ASSERT_TRUE(m->Take()); });
    EXPECT_EQ(guard->numResources(), 0);
    EXPECT_EQ(LockResourceBase::_NumPendingGuard(), 0u);
}

TEST_F(LockResGuardTest, FinishedTaskReleaseLetsWaiterProceed) {
    auto gate = BinarySemaphore::Create(false);
    auto other = Semaphore::Create(0);
    AsTask(20, [&] {
        ASSERT_TRUE(gate->Take());
        ASSERT_TRUE(other->Give());
        ASSERT_TRUE(other->Take());
        ASSERT_TRUE(other->Give());
        ASSERT_TRUE(other->Take());
    });
    // Another task's bookings stay untouched.
    auto kept = Semaphore::Create(1);
    AsTask(21, [&] { ASSERT_TRUE(kept->Take()); });
    EXPECT_EQ(guard->numResources(), 3);

    auto waiter = std::async(std::launch::async, [&] {
        tCurTask = 22;
        return gate->TakeWait(Timeout::CreateTimeoutSec(30));
    });
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);

    // Task 20 ended without giving back.
    guard->ReleaseAcquiredLockResources(20);
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(other->counter(), 1);
    // The waiter's take is booked for its task; task 21 keeps its booking.
    EXPECT_EQ(guard->numResources(), 2);
    guard->ReleaseAcquiredLockResources(21);
    guard->ReleaseAcquiredLockResources(22);
    EXPECT_EQ(guard->numResources(), 0);
    EXPECT_EQ(kept->counter(), 1);
    EXPECT_EQ(gate->counter(), 1);
}

TEST_F(LockResGuardTest, PeerIsBookedOnlyWhenItHasAnEntry) {
    auto s = Semaphore::Create(2);
    auto p = Semaphore::Create(2);
    AsTask(30, [&] { ASSERT_TRUE(s->Take(p.get())); });
    EXPECT_EQ(guard->numResources(), 1);
    AsTask(31, [&] { ASSERT_TRUE(p->Take()); });
    AsTask(30, [&] { ASSERT_TRUE(s->Take(p.get())); });
    EXPECT_EQ(guard->numResources(), 2);
    // Task 30 holds two takes of s and one of p now.
    guard->ReleaseAcquiredLockResources(30);
    EXPECT_EQ(s->counter(), 2);
    EXPECT_EQ(p->counter(), 2);
    guard->ReleaseAcquiredLockResources(31);
    EXPECT_EQ(guard->numResources(), 0);
}

TEST_F(LockResGuardTest, TaskEndReleasesWhatOtherBookingsLeftToIt) {
    // Task 50 ends after other tasks' bookings changed its own: what it still
    // holds is given back, and nothing more.
    struct Case {
        const char* name;
        void (*book)(Semaphore& s_, Semaphore& p_);
        std::int64_t sAfter;  // counters after task 50's end (both made with 2)
        std::int64_t pAfter;
    };
    const Case cases[] = {
        {"a give by a task without an entry counts against the first holder",
         [](Semaphore& s_, Semaphore&) {
             AsTask(50, [&] { ASSERT_TRUE(s_.Take() && s_.Take()); });
             AsTask(51, [&] { ASSERT_TRUE(s_.Give()); });
         },
         2, 2},
        {"that give takes the holder's last booking",
         [](Semaphore& s_, Semaphore&) {
             AsTask(50, [&] { ASSERT_TRUE(s_.Take()); });
             AsTask(51, [&] { ASSERT_TRUE(s_.Give() && s_.Take()); });
         },
         1, 2},
        {"held through a peer only",
         [](Semaphore& s_, Semaphore& p_) {
             AsTask(51, [&] { ASSERT_TRUE(p_.Take()); });
             AsTask(50, [&] { ASSERT_TRUE(s_.Take(&p_) && s_.Give()); });
         },
         2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Semaphore::Create(2);
        auto p = Semaphore::Create(2);
        c.book(*s, *p);
        guard->ReleaseAcquiredLockResources(50);
        EXPECT_EQ(s->counter(), c.sAfter);
        EXPECT_EQ(p->counter(), c.pAfter);
        guard->ReleaseAcquiredLockResources(51);
        EXPECT_EQ(guard->numResources(), 0);
    }
}

TEST_F(LockResGuardTest, EachTaskEndGivesBackItsOwnAmongMany) {
    // Three tasks each hold their own 40 semaphores (every other one twice)
    // and share one; task 90 also held one that is gone.
    constexpr int kTasks = 3;
    constexpr int kSems = kTasks * 40;
    std::vector<std::shared_ptr<Semaphore>> sems;
    for (int i = 0; i < kSems; ++i) sems.push_back(Semaphore::Create(3));
    auto shared = Semaphore::Create(3);
    auto gone = Semaphore::Create(3);
    for (int t = 0; t < kTasks; ++t) {
        AsTask(90 + t, [&] {
            for (int i = t; i < kSems; i += kTasks) {
                ASSERT_TRUE(sems[i]->Take());
                if (i % 2 == 0) {
                    ASSERT_TRUE(sems[i]->Take());
                }
            }
            ASSERT_TRUE(shared->Take());
        });
    }
    AsTask(90, [&] { ASSERT_TRUE(gone->Take()); });
    gone.reset();
    EXPECT_EQ(guard->numResources(), kSems + 2);
    for (int t = 0; t < kTasks; ++t) {
        SCOPED_TRACE(90 + t);
        guard->ReleaseAcquiredLockResources(90 + t);
        for (int i = 0; i < kSems; ++i) {
            const std::int64_t held = i % kTasks <= t ? 0 : (i % 2 == 0 ? 2 : 1);
            EXPECT_EQ(sems[i]->counter(), 3 - held) << i;
        }
        EXPECT_EQ(shared->counter(), t + 1);
        // The ended tasks' entries are gone, the one of the destroyed semaphore with them.
        const bool bLast = t == kTasks - 1;
        EXPECT_EQ(guard->numResources(), (kTasks - 1 - t) * (kSems / kTasks) + (bLast ? 0 : 1));
    }
}

TEST_F(LockResGuardTest, UnbookedTakesArePendingUntilGivenOrGone) {
    auto s = Semaphore::Create(3);
    // This thread is no task.
    ASSERT_TRUE(s->Take());
    ASSERT_TRUE(s->Take());
    EXPECT_EQ(LockResourceBase::_NumPendingGuard(), 1u);
    EXPECT_TRUE(LockResourceBase::_IsPendingGuard(*s));
    ASSERT_TRUE(s->Give());
    EXPECT_FALSE(LockResourceBase::_IsPendingGuard(*s));

    // Clean-up and destruction take a resource off the list.
    auto t = Semaphore::Create(1);
    ASSERT_TRUE(t->Take());
    ASSERT_TRUE(s->Take());
    EXPECT_EQ(LockResourceBase::_NumPendingGuard(), 2u);
    t->CleanUp();
    EXPECT_EQ(LockResourceBase::_NumPendingGuard(), 1u);
    s.reset();
    EXPECT_EQ(LockResourceBase::_NumPendingGuard(), 0u);

    // With the switch off nothing is booked or listed.
    LockResourceBase::_DepInjection(EDepInjCmd::eInject, false);
    auto u = Semaphore::Create(1);
    ASSERT_TRUE(u->Take());
    AsTask(40, [&] { ASSERT_TRUE(u->Give() && u->Take()); });
    EXPECT_EQ(LockResourceBase::_NumPendingGuard(), 0u);
    EXPECT_EQ(guard->numResources(), 0);
    LockResourceBase::_DepInjection(EDepInjCmd::eInject, true);
}

TEST_F(LockResGuardTest, InjectionKeepsOneGuard) {
    auto s = Semaphore::Create(1);
    AsTask(50, [&] { ASSERT_TRUE(s->Take()); });
    EXPECT_TRUE(LockResGuard::_ClsDepInjection(EDepInjCmd::eInject));
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00175));
    EXPECT_EQ(LockResGuard::_GetInstance(), guard);
    EXPECT_EQ(guard->numResources(), 1);

    EXPECT_TRUE(LockResGuard::_ClsDepInjection(EDepInjCmd::eDeInject));
    EXPECT_EQ(LockResGuard::_GetInstance(), nullptr);
    EXPECT_EQ(guard->numResources(), 0);
    // An old reference is inert; a give finds no guard.
    guard->GuardLockResource(s, 50);
    EXPECT_EQ(guard->numResources(), 0);
    AsTask(50, [&] { ASSERT_TRUE(s->Give()); });
    EXPECT_TRUE(LockResGuard::_ClsDepInjection(EDepInjCmd::eDeInject));

    // A later inject makes a fresh, empty guard.
    EXPECT_TRUE(LockResGuard::_ClsDepInjection(EDepInjCmd::eInject));
    EXPECT_NE(LockResGuard::_GetInstance(), guard);
    EXPECT_EQ(LockResGuard::_GetInstance()->numResources(), 0);
}

TEST_F(LockResGuardTest, CleanedUpOrDestroyedResourcesAreSkipped) {
    auto s = Semaphore::Create(2);
    auto d = Semaphore::Create(2);
    AsTask(60, [&] {
        ASSERT_TRUE(s->Take());
        ASSERT_TRUE(d->Take());
    });
    EXPECT_EQ(guard->numResources(), 2);
    // A clean-up by another task books the outstanding take as given back.
    AsTask(61, [&] { s->CleanUp(); });
    EXPECT_EQ(guard->numResources(), 1);
    d.reset();
    guard->ReleaseAcquiredLockResources(60);
    EXPECT_EQ(guard->numResources(), 0);
}

TEST_F(LockResGuardTest, NewSemaphoreAtAddressOfDestroyedOneGetsItsOwnEntry) {
    // Both semaphores live in one buffer, so the second has the first's address.
    alignas(BinarySemaphore) unsigned char buf[sizeof(BinarySemaphore)];
    const auto make = [&buf] {
        return std::shared_ptr<BinarySemaphore>(new (buf) BinarySemaphore(false),
                                                [](BinarySemaphore* p_) { p_->~BinarySemaphore(); });
    };
    auto gone = make();
    auto peer = Semaphore::Create(1);
    AsTask(80, [&] { ASSERT_TRUE(gone->Take()); });
    gone.reset();  // destroyed while booked for task 80

    auto sem = make();
    ASSERT_EQ(static_cast<void*>(sem.get()), static_cast<void*>(buf));
    AsTask(81, [&] {
        ASSERT_TRUE(peer->Take());
        ASSERT_TRUE(sem->Take(peer.get()));
    });
    // The stale entry was dropped; task 81 holds sem once and peer twice.
    EXPECT_EQ(guard->numResources(), 2);
    testsupport::RunWithTimeLimit(20s, [&] {
        auto waiter = std::async(std::launch::async, [&] {
            tCurTask = 82;
            return sem->TakeWait(Timeout::CreateTimeoutSec(30));
        });
        guard->ReleaseAcquiredLockResources(80);  // owns nothing alive
        EXPECT_EQ(sem->counter(), 0);
        guard->ReleaseAcquiredLockResources(81);  // gives sem back: the waiter proceeds
        EXPECT_TRUE(waiter.get());
    });
    EXPECT_EQ(peer->counter(), 2);  // its own take and the one booked with sem's
    guard->ReleaseAcquiredLockResources(82);
    EXPECT_EQ(sem->counter(), 1);
    EXPECT_EQ(guard->numResources(), 0);
    sem.reset();
}

TEST_F(LockResGuardTest, TaskEndAndSemaphoreCleanUpDoNotBlockEachOther) {
    // A task ends while another thread cleans up the semaphores it holds.
    for (int round = 0; round < 50; ++round) {
        std::vector<std::shared_ptr<Semaphore>> sems;
        for (int i = 0; i < 4; ++i) sems.push_back(Semaphore::Create(2));
        AsTask(70, [&] {
            for (auto& s : sems) ASSERT_TRUE(s->Take());
        });
        std::thread cleaner([&] {
            tCurTask = 71;
            for (auto& s : sems) s->CleanUp();
        });
        guard->ReleaseAcquiredLockResources(70);
        cleaner.join();
        guard->ReleaseAcquiredLockResources(70);
        EXPECT_EQ(guard->numResources(), 0);
    }
}

}  // namespace
}  // namespace trte
