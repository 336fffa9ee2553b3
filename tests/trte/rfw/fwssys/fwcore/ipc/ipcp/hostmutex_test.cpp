#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;

// Counts destructions and checks that the slot's lock is free while one runs.
struct Probe {
    explicit Probe(std::atomic<int>* dtors_, SharedSlot<Probe>* slot_ = nullptr) : dtors(dtors_), slot(slot_) {}
    ~Probe() {
        ++*dtors;
        // Would deadlock if released under the lock (this call always takes it;
        // a read of an empty slot does not).
        if (slot != nullptr) (void)slot->SetIfEmpty(nullptr);
    }
    std::atomic<int>* dtors;
    SharedSlot<Probe>* slot;
};

TEST(SharedSlot, SetGetResetIf) {
    std::atomic<int> dtors{0};
    SharedSlot<Probe> slot;
    // holds() follows every change, without the lock.
    const auto holds = [&slot](const std::shared_ptr<Probe>& want_) {
        EXPECT_EQ(slot.holds(), want_ != nullptr);
        return slot.Get();
    };
    EXPECT_EQ(holds(nullptr), nullptr);
    auto a = std::make_shared<Probe>(&dtors);
    EXPECT_EQ(slot.Set(a), nullptr);
    EXPECT_EQ(holds(a), a);

    auto b = std::make_shared<Probe>(&dtors);
    EXPECT_FALSE(slot.ResetIf(b.get()));  // holds a, not b
    EXPECT_EQ(holds(a), a);
    EXPECT_EQ(slot.Set(b), a);
    EXPECT_TRUE(slot.ResetIf(b.get()));
    EXPECT_EQ(holds(nullptr), nullptr);
    EXPECT_FALSE(slot.ResetIf(nullptr));  // already empty
    EXPECT_EQ(slot.Set(nullptr), nullptr);
    EXPECT_EQ(holds(nullptr), nullptr);
    EXPECT_EQ(slot.SetIfEmpty(b), b);
    EXPECT_EQ(holds(b), b);
    EXPECT_EQ(slot.Set(nullptr), b);
    EXPECT_EQ(holds(nullptr), nullptr);
    EXPECT_EQ(dtors.load(), 0);
}

TEST(SharedSlot, SetIfEmptyKeepsTheFirst) {
    std::atomic<int> dtors{0};
    SharedSlot<Probe> slot;
    auto a = std::make_shared<Probe>(&dtors);
    auto b = std::make_shared<Probe>(&dtors);
    EXPECT_EQ(slot.SetIfEmpty(a), a);
    EXPECT_EQ(slot.SetIfEmpty(b), a);
    EXPECT_EQ(slot.Get(), a);
    EXPECT_TRUE(slot.ResetIf(a.get()));
    EXPECT_EQ(slot.SetIfEmpty(b), b);
    // A value that lost is released outside the lock.
    EXPECT_EQ(slot.SetIfEmpty(std::make_shared<Probe>(&dtors, &slot)), b);
    EXPECT_EQ(dtors.load(), 1);
}

TEST(SharedSlot, OldValueIsReleasedOutsideTheLock) {
    testsupport::RunWithTimeLimit(10s, [] {
        std::atomic<int> dtors{0};
        SharedSlot<Probe> slot;
        slot.Set(std::make_shared<Probe>(&dtors, &slot));
        slot.Set(std::make_shared<Probe>(&dtors, &slot));
        EXPECT_EQ(dtors.load(), 1);
        EXPECT_TRUE(slot.ResetIf(nullptr));
        EXPECT_EQ(dtors.load(), 2);
    });
}

TEST(SharedSlot, ConcurrentSetAndGet) {
    testsupport::RunWithTimeLimit(20s, [] {
        std::atomic<int> dtors{0};
        SharedSlot<Probe> slot;
        std::vector<std::thread> ts;
        constexpr int kRounds = 2000;
        for (int t = 0; t < 4; ++t) {
            ts.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    auto p = std::make_shared<Probe>(&dtors);
                    slot.Set(p);
                    auto q = slot.Get();  // null when another thread reset it
                    if (q) q->dtors->fetch_add(0);
                    slot.ResetIf(p.get());
                }
            });
        }
        for (auto& t : ts) t.join();
        slot.ResetIf(nullptr);
        EXPECT_EQ(dtors.load(), 4 * kRounds);
    });
}

// An empty slot answers null without its lock, yet a value set before the
// read (in happens-before order, by any thread) is always seen, whole.
TEST(SharedSlot, EmptyReadsMissNoValueSetBefore) {
    testsupport::RunWithTimeLimit(20s, [] {
        std::atomic<int> dtors{0};
        constexpr int kRounds = 500;
        for (int round = 0; round < kRounds; ++round) {
            SharedSlot<Probe> slot;
            EXPECT_EQ(slot.Get(), nullptr);
            std::atomic<bool> bSet{false};
            std::thread w([&] {
                slot.Set(std::make_shared<Probe>(&dtors));
                bSet.store(true, std::memory_order_release);
            });
            while (!bSet.load(std::memory_order_acquire)) {
                if (const auto p = slot.Get()) {
                    EXPECT_EQ(p->dtors, &dtors);
                }
            }
            const auto p = slot.Get();
            EXPECT_NE(p, nullptr);
            if (p) {
                EXPECT_EQ(p->dtors, &dtors);
            }
            w.join();
            EXPECT_TRUE(slot.ResetIf(nullptr));
        }
        EXPECT_EQ(dtors.load(), kRounds);
    });
}

// The cached read answers as Get after every kind of change, made by this
// thread or another, for two slots of one type read in turn and for a slot
// made again at the address of one read before; it keeps no value alive.
TEST(SharedSlot, CachedReadAnswersAsGet) {
    testsupport::RunWithTimeLimit(20s, [] {
        std::atomic<int> dtors{0};
        std::optional<SharedSlot<Probe>> slot(std::in_place);
        SharedSlot<Probe> other;
        const auto same = [&] {
            EXPECT_EQ(slot->GetCached(), slot->Get());
            EXPECT_EQ(other.GetCached(), other.Get());
            EXPECT_EQ(slot->GetCached(), slot->Get());  // read again after the other slot
        };
        const auto elsewhere = [](const std::function<void()>& change_) { std::thread(change_).join(); };
        auto a = std::make_shared<Probe>(&dtors);
        auto b = std::make_shared<Probe>(&dtors);
        struct Case {
            const char* name;
            std::function<void()> change;
        };
        const std::vector<Case> cases = {
            {"set", [&] { slot->Set(a); }},
            {"set elsewhere", [&] { elsewhere([&] { slot->Set(b); }); }},
            {"other slot set", [&] { other.Set(a); }},
            {"same value again", [&] { slot->Set(b); }},
            {"reset elsewhere", [&] { elsewhere([&] { slot->ResetIf(b.get()); }); }},
            {"set if empty", [&] { (void)slot->SetIfEmpty(a); }},
            {"set if empty, lost", [&] { (void)slot->SetIfEmpty(b); }},
            {"made again at its address", [&] {
                 const auto* at = &*slot;
                 slot.emplace();
                 ASSERT_EQ(&*slot, at);
                 slot->Set(b);
             }},
            {"emptied", [&] { slot->Set(nullptr); }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            c.change();
            same();
        }
        // Read through the cache on this thread and released by the slots: gone.
        std::weak_ptr<Probe> wa = a;
        slot->Set(a);
        EXPECT_EQ(slot->GetCached(), a);
        a.reset();
        slot->Set(nullptr);
        other.Set(nullptr);
        EXPECT_TRUE(wa.expired());
        EXPECT_EQ(dtors.load(), 1);
    });
}

// Readers through the cache, racing with changes, only ever see a value the
// slot held, whole, and see the last one once the changes are over.
TEST(SharedSlot, CachedReadsRacingWithChanges) {
    testsupport::RunWithTimeLimit(20s, [] {
        std::atomic<int> dtors{0};
        SharedSlot<Probe> slot;
        std::atomic<bool> bDone{false};
        std::vector<std::thread> rs;
        for (int t = 0; t < 3; ++t) {
            rs.emplace_back([&] {
                while (!bDone.load(std::memory_order_acquire)) {
                    if (const auto p = slot.GetCached()) {
                        EXPECT_EQ(p->dtors, &dtors);
                    }
                }
                const auto p = slot.GetCached();
                EXPECT_EQ(p, slot.Get());
                EXPECT_NE(p, nullptr);
            });
        }
        constexpr int kRounds = 2000;
        for (int i = 0; i < kRounds; ++i) {
            slot.Set(std::make_shared<Probe>(&dtors));
            if (i % 3 == 0) slot.ResetIf(nullptr);
        }
        slot.Set(std::make_shared<Probe>(&dtors));
        bDone.store(true, std::memory_order_release);
        for (auto& t : rs) t.join();
        slot.ResetIf(nullptr);
        EXPECT_EQ(dtors.load(), kRounds + 1);
    });
}

// Threads that keep finding the mutex held, each through both ways of
// locking it, still take it one at a time and lose no update.
TEST(HostLock, ContendedLocksExcludeEachOther) {
    testsupport::RunWithTimeLimit(30s, [] {
        constexpr int kThreads = 4;
        constexpr int kRounds = 20000;
        HostMutex m;
        std::int64_t n = 0;  // guarded by m
        std::atomic<int> inside{0};
        std::atomic<bool> overlap{false};
        const auto hold = [&] {
            if (inside.fetch_add(1) != 0) overlap = true;
            ++n;
            inside.fetch_sub(1);
        };
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; ++t) {
            ts.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    if ((i + t) % 2 == 0) {
                        HostLock lk(m);
                        hold();
                    } else {
                        m.lock();
                        hold();
                        m.unlock();
                    }
                }
            });
        }
        for (auto& t : ts) t.join();
        HostLock lk(m);
        EXPECT_EQ(n, std::int64_t{kThreads} * kRounds);
        EXPECT_FALSE(overlap.load());
    });
}

TEST(HostLock, WaitForEndsOnNotify) {
    testsupport::RunWithTimeLimit(10s, [] {
        HostMutex m;
        std::condition_variable cv;
        bool ready = false;
        std::thread t([&] {
            HostLock lk(m);
            ready = true;
            cv.notify_all();
        });
        {
            HostLock lk(m);
            EXPECT_TRUE(lk.WaitFor(cv, 60s, [&] { return ready; }));
        }
        t.join();
        HostLock lk(m);
        EXPECT_FALSE(lk.WaitFor(cv, 1ms, [] { return false; }));
    });
}

// A change made after the count was read ends the wait; the readiness is
// tested first and after each change, and the deadline bounds the wait.
TEST(ChangeEvent, WaitsEndOnTheChangeTheyWaitFor) {
    testsupport::RunWithTimeLimit(10s, [] {
        ChangeEvent ev;
        const std::uint64_t seen = ev.count();
        ev.Notify();
        EXPECT_TRUE(ev.AwaitChange(seen, 60s));  // changed before the wait began
        EXPECT_FALSE(ev.AwaitChange(ev.count(), 1ms));

        int tests = 0;
        EXPECT_TRUE(ev.AwaitUntil(std::chrono::steady_clock::now() + 60s, [&] { return ++tests > 0; }));
        EXPECT_EQ(tests, 1);  // ready at once: no wait

        std::atomic<int> step{0};
        std::thread t([&] {
            for (int i = 1; i <= 3; ++i) {
                step = i;
                ev.Notify();
            }
        });
        EXPECT_TRUE(ev.AwaitUntil(std::chrono::steady_clock::now() + 60s, [&] { return step == 3; }));
        t.join();
        EXPECT_FALSE(ev.AwaitUntil(std::chrono::steady_clock::now() + 1ms, [] { return false; }));
    });
}

// A keyed change wakes the waiters and hooks of its key only; a change of
// every key wakes all of them; a waiter tests again only after a change of
// its own key.
TEST(KeyedEvent, AChangeWakesTheWaitersOfItsKeyOnly) {
    testsupport::RunWithTimeLimit(20s, [] {
        KeyedEvent ev;
        int calls1 = 0, calls2 = 0, callsNear = 0;
        {
            const KeyedEvent::Hook h1(ev, 1, [&] { ++calls1; });
            const KeyedEvent::Hook h2(ev, 2, [&] { ++calls2; });
            // Keys that may share a lock with key 1 are still other keys.
            const KeyedEvent::Hook h3(ev, 1 + 1024, [&] { ++callsNear; });
            const KeyedEvent::Hook h4(ev, 1 - 1024, [&] { ++callsNear; });
            EXPECT_EQ(ev._waiters(), 4u);
            ev.Notify(1);
            EXPECT_EQ(calls1, 1);
            EXPECT_EQ(calls2, 0);
            EXPECT_EQ(callsNear, 0);
            ev.Notify(3);
            ev.NotifyAll();
            EXPECT_EQ(calls1, 2);
            EXPECT_EQ(calls2, 1);
            EXPECT_EQ(callsNear, 2);
        }
        EXPECT_EQ(ev._waiters(), 0u);
        ev.Notify(1);
        EXPECT_EQ(calls1, 2);

        std::atomic<bool> ready{false};
        std::atomic<int> tests{0};
        std::thread t([&] {
            // Waits for the waiter's first test (it registered before it): a
            // step of the test, not a guess.
            while (tests.load() == 0) std::this_thread::yield();
            for (int i = 0; i < 100; ++i) ev.Notify(2);
            ready = true;
            ev.Notify(1);
        });
        EXPECT_TRUE(ev.AwaitUntil(1, std::chrono::steady_clock::now() + 60s, [&] {
            ++tests;
            return ready.load();
        }));
        t.join();
        EXPECT_EQ(tests.load(), 2);  // the first test and the one after the change of key 1
        EXPECT_EQ(ev._waiters(), 0u);
        EXPECT_FALSE(ev.AwaitUntil(1, std::chrono::steady_clock::now() + 1ms, [] { return false; }));
    });
}

}  // namespace
}  // namespace trte
