#include "trte/rfw/fwssys/fwcore/base/blockpool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "support/testsupport.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using blockpool::CountsHere;
using blockpool::kCap;
using blockpool::kGrain;
using blockpool::kMaxBlock;
using blockpool::kPooled;

constexpr std::size_t kSize = 96;  // one pooled size for the counting cases

std::vector<void*> AllocN(std::size_t n_, std::size_t size_ = kSize) {
    std::vector<void*> v;
    for (std::size_t i = 0; i < n_; ++i) v.push_back(blockpool::Allocate(size_));
    return v;
}

void FreeAll(const std::vector<void*>& v_, std::size_t size_ = kSize) {
    for (void* p : v_) blockpool::Free(p, size_);
}

void OnOtherThread(const std::function<void()>& fn_) {
    std::thread t(fn_);
    t.join();
}

TEST(BlockPool, SizesAreAlignedUsableAndReusedOnTheOwnThread) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t again;  // size asked for after the free
        bool bReused;       // when pooled
    };
    const Case cases[] = {
        {"zero", 0, 1, true},
        {"one byte", 1, 16, true},
        {"one grain", kGrain, 1, true},
        {"a grain and one", kGrain + 1, 2 * kGrain, true},
        {"mid", 100, 112, true},
        {"largest pooled", kMaxBlock, kMaxBlock - kGrain + 1, true},
        {"another size class", 2 * kGrain, kGrain, false},
        {"beyond the pool", kMaxBlock + 1, kMaxBlock + 1, false},
        {"large", 64 * 1024, 64 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* p = blockpool::Allocate(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kGrain, 0u);
        std::memset(p, 0xA5, c.size);
        blockpool::Free(p, c.size);
        void* q = blockpool::Allocate(c.again);
        std::memset(q, 0x5A, c.again);
        if (kPooled && c.bReused) {
            EXPECT_EQ(q, p);
        }
        if (kPooled && !c.bReused && c.size <= kMaxBlock) {
            EXPECT_NE(q, p);
        }
        blockpool::Free(q, c.again);
        blockpool::Free(nullptr, c.size);  // a null block is nothing
    }
}

TEST(BlockPool, BlocksFreedOnAnotherThreadComeBackToTheirHome) {
    if (!kPooled) GTEST_SKIP() << "plain new/delete under AddressSanitizer";
    testsupport::RunWithTimeLimit(20s, [] {
        const auto mine = AllocN(10);
        OnOtherThread([&] {
            FreeAll(mine);
            EXPECT_EQ(CountsHere(kSize).nLocal, 0u);  // none went to this thread's home
        });
        EXPECT_EQ(CountsHere(kSize).nRemote, 10u);
        EXPECT_EQ(CountsHere(kSize).nLocal, 0u);
        const auto again = AllocN(10);
        EXPECT_EQ(CountsHere(kSize).nRemote, 0u);
        EXPECT_EQ(std::set<void*>(again.begin(), again.end()), std::set<void*>(mine.begin(), mine.end()));
        FreeAll(again);
        EXPECT_EQ(CountsHere(kSize).nLocal, 10u);
    });
}

TEST(BlockPool, AHomeKeepsAtMostItsCap) {
    if (!kPooled) GTEST_SKIP() << "plain new/delete under AddressSanitizer";
    testsupport::RunWithTimeLimit(20s, [] {
        // Freed on the own thread.
        FreeAll(AllocN(kCap + 20));
        EXPECT_EQ(CountsHere(kSize).nLocal, kCap);
        // Freed on another thread, own list full: the remote list takes its
        // cap, the freeing thread's own list the next ones up to its cap, to
        // be taken again there; the rest goes to the heap.
        const auto more = AllocN(2 * kCap + 20);
        EXPECT_EQ(CountsHere(kSize).nLocal, 0u);
        OnOtherThread([&] {
            FreeAll(more);
            EXPECT_EQ(CountsHere(kSize).nLocal, kCap);
            const auto kept = AllocN(kCap);
            const std::set<void*> freed(more.begin(), more.end());
            EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [&](void* p_) { return freed.count(p_) == 1; }));
            EXPECT_EQ(CountsHere(kSize).nLocal, 0u);
            FreeAll(kept);
        });
        EXPECT_EQ(CountsHere(kSize).nRemote, kCap);
        // Taking the remote list makes it the own list, still within the cap.
        FreeAll(AllocN(1));
        EXPECT_EQ(CountsHere(kSize).nRemote, 0u);
        EXPECT_EQ(CountsHere(kSize).nLocal, kCap);
        FreeAll(AllocN(kCap + 1));
        EXPECT_EQ(CountsHere(kSize).nLocal, kCap);
    });
}

struct Counted {
    static inline std::atomic<int> nLive{0};
    static inline std::atomic<int> nMade{0};
    explicit Counted(std::int64_t v_, bool bThrow_ = false) : v(v_) {
        if (bThrow_) throw std::runtime_error("ctor");
        ++nLive;
        ++nMade;
    }
    ~Counted() { --nLive; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    std::int64_t v;
    std::int64_t pad[6] = {};
};

struct SelfShared : std::enable_shared_from_this<SelfShared> {
    int v = 7;
};

TEST(BlockPool, PooledSharedPointersBehaveAsMakeShared) {
    testsupport::RunWithTimeLimit(20s, [] {
        const int live0 = Counted::nLive;
        // A weak pointer outlives the object; the block goes when the last
        // weak one goes, on a third thread.
        auto sp = MakePooled<Counted>(42);
        std::weak_ptr<Counted> wp = sp;
        EXPECT_EQ(sp->v, 42);
        OnOtherThread([&] { sp.reset(); });
        EXPECT_EQ(Counted::nLive, live0);
        EXPECT_TRUE(wp.expired());
        EXPECT_EQ(wp.lock(), nullptr);
        OnOtherThread([&] { wp.reset(); });

        // shared_from_this works on a pooled object.
        auto ss = MakePooled<SelfShared>();
        EXPECT_EQ(ss->shared_from_this(), ss);
        EXPECT_EQ(ss.use_count(), 1);

        // A constructor that throws gives its block back.
        auto a = MakePooled<Counted>(1);
        const Counted* at = a.get();
        a.reset();
        EXPECT_THROW((void)MakePooled<Counted>(2, true), std::runtime_error);
        auto b = MakePooled<Counted>(3);
        if (kPooled) {
            EXPECT_EQ(b.get(), at);
        }
        b.reset();
        EXPECT_EQ(Counted::nLive, live0);
    });
}

// Records the thread its destructor runs on.
struct Homed {
    static inline std::mutex m;
    static inline std::vector<std::thread::id> ends;  // guarded by m
    explicit Homed(bool bThrow_ = false) {
        if (bThrow_) throw std::runtime_error("refused");
    }
    ~Homed() {
        std::lock_guard lk(m);
        ends.push_back(std::this_thread::get_id());
    }
    Homed(const Homed&) = delete;
    Homed& operator=(const Homed&) = delete;
    static std::vector<std::thread::id> Take() {
        std::lock_guard lk(m);
        return std::exchange(ends, {});
    }
    std::int64_t pad[3] = {};
};

TEST(BlockPool, AHomedObjectIsDestroyedOnTheThreadThatMadeIt) {
    testsupport::RunWithTimeLimit(20s, [] {
        const auto me = std::this_thread::get_id();
        (void)Homed::Take();

        // Released here: destroyed at once, here.
        auto a = MakeHomed<Homed>();
        std::weak_ptr<Homed> wa = a;
        a.reset();
        EXPECT_EQ(Homed::Take(), std::vector<std::thread::id>{me});
        EXPECT_TRUE(wa.expired());

        // Released on another thread: expired there, destroyed here at the
        // next homed allocation of its size.
        auto b = MakeHomed<Homed>();
        std::weak_ptr<Homed> wb = b;
        std::thread::id other;
        OnOtherThread([&] {
            other = std::this_thread::get_id();
            b.reset();
        });
        EXPECT_TRUE(wb.expired());
        if (kPooled) {
            EXPECT_TRUE(Homed::Take().empty());
            EXPECT_EQ(blockpool::CountsHereHomed(sizeof(Homed)).nRetired, 1u);
            auto c = MakeHomed<Homed>();
            EXPECT_EQ(Homed::Take(), std::vector<std::thread::id>{me});
            EXPECT_EQ(blockpool::CountsHereHomed(sizeof(Homed)).nRetired, 0u);
            c.reset();
            (void)Homed::Take();
        } else {
            EXPECT_EQ(Homed::Take(), std::vector<std::thread::id>{other});
        }

        // A constructor that throws gives its block back and destroys nothing.
        EXPECT_THROW((void)MakeHomed<Homed>(true), std::runtime_error);
        EXPECT_TRUE(Homed::Take().empty());
    });
}

TEST(BlockPool, RetiredObjectsAreDestroyedWhenTheirThreadEndsOrHasTooMany) {
    testsupport::RunWithTimeLimit(20s, [] {
        (void)Homed::Take();
        // Made on a thread that ends with some retired to it: destroyed at its end, there.
        std::vector<std::shared_ptr<Homed>> made;
        std::thread::id maker;
        std::mutex mm;
        std::condition_variable cv;
        int step = 0;  // 1: made, 2: released; guarded by mm
        std::thread t([&] {
            maker = std::this_thread::get_id();
            {
                std::lock_guard lk(mm);
                for (int i = 0; i < 3; ++i) made.push_back(MakeHomed<Homed>());
                step = 1;
            }
            cv.notify_all();
            std::unique_lock lk(mm);
            cv.wait(lk, [&] { return step == 2; });
        });
        {
            std::unique_lock lk(mm);
            cv.wait(lk, [&] { return step == 1; });
            made.clear();
            if (kPooled) {
                EXPECT_TRUE(Homed::Take().empty());
            }
            step = 2;
        }
        cv.notify_all();
        t.join();
        const auto ends = Homed::Take();
        ASSERT_EQ(ends.size(), 3u);
        for (const auto& id : ends) EXPECT_EQ(id, kPooled ? maker : std::this_thread::get_id());

        // Beyond the cap a release destroys the object itself.
        if (kPooled) {
            std::vector<std::shared_ptr<Homed>> many;
            for (std::size_t i = 0; i < kCap + 2; ++i) many.push_back(MakeHomed<Homed>());
            std::thread::id other;
            OnOtherThread([&] {
                other = std::this_thread::get_id();
                many.clear();
            });
            const auto there = Homed::Take();
            ASSERT_EQ(there.size(), 2u);
            for (const auto& id : there) EXPECT_EQ(id, other);
            (void)MakeHomed<Homed>();
            EXPECT_EQ(Homed::Take().size(), kCap + 1);  // the retired ones and the new one
        }
    });
}

TEST(BlockPool, HomedObjectsPassedAroundThreadsAreEachDestroyedOnce) {
    testsupport::RunWithTimeLimit(60s, [] {
        // Each thread makes objects and hands them to the next, which
        // releases what it gets, while the threads run, end and leave some to
        // be released after their end; where each is destroyed depends on the
        // threads' pace (the cases above fix it), that each is destroyed once
        // does not.
        struct Tagged {
            explicit Tagged(std::atomic<int>& n_) : n(n_) {}
            ~Tagged() { n.fetch_add(1); }
            Tagged(const Tagged&) = delete;
            Tagged& operator=(const Tagged&) = delete;
            std::atomic<int>& n;
        };
        constexpr int kThreads = 4, kEach = 3000;
        std::atomic<int> nDone{0};
        std::mutex m;
        std::vector<std::deque<std::shared_ptr<Tagged>>> boxes(kThreads);  // guarded by m
        const auto run = [&](int me_) {
            for (int i = 0; i < kEach; ++i) {
                auto t = MakeHomed<Tagged>(nDone);
                std::deque<std::shared_ptr<Tagged>> mine;
                {
                    std::lock_guard lk(m);
                    boxes[(me_ + 1) % kThreads].push_back(std::move(t));
                    mine.swap(boxes[me_]);
                }
                mine.clear();  // released here, made by the previous thread
            }
        };
        std::vector<std::thread> ts;
        for (int i = 0; i < kThreads; ++i) ts.emplace_back(run, i);
        for (auto& t : ts) t.join();
        for (auto& b : boxes) b.clear();
        EXPECT_EQ(nDone.load(), kThreads * kEach);
    });
}

TEST(BlockPool, BlocksOutliveTheThreadThatMadeThem) {
    testsupport::RunWithTimeLimit(20s, [] {
        std::vector<std::shared_ptr<Counted>> kept;
        std::vector<void*> raw;
        const int live0 = Counted::nLive;
        OnOtherThread([&] {
            for (int i = 0; i < 50; ++i) kept.push_back(MakePooled<Counted>(i));
            raw = AllocN(50);
        });
        const auto homes = CountsHere(kSize).nHomes;
        // The maker has ended: its blocks are freed here, its home is idle.
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i]->v, static_cast<std::int64_t>(i));
        kept.clear();
        FreeAll(raw);
        EXPECT_EQ(Counted::nLive, live0);
        EXPECT_EQ(CountsHere(kSize).nLocal, 0u);
        // A later thread takes the idle home over instead of a new one, and
        // finds nothing left on it: frees to an idle home went to the heap.
        OnOtherThread([&] {
            FreeAll(AllocN(1));
            const auto c = CountsHere(kSize);
            EXPECT_EQ(c.nHomes, homes);
            EXPECT_EQ(c.nRemote, 0u);
            EXPECT_EQ(c.nLocal, kPooled ? 1u : 0u);
        });
        // Threads that come and go one after another need no more homes.
        for (int i = 0; i < 20; ++i) OnOtherThread([] { FreeAll(AllocN(3)); });
        EXPECT_EQ(CountsHere(kSize).nHomes, homes);
    });
}

// Frees and allocates in the thread's end, after the pool's own clean-up of
// that thread (thread-local objects end in the reverse order of their start).
struct LateUser {
    void* p = nullptr;
    ~LateUser() {
        blockpool::Free(p, kSize);
        void* q = blockpool::Allocate(kSize);
        std::memset(q, 1, kSize);
        blockpool::Free(q, kSize);
    }
};

TEST(BlockPool, AThreadUsesThePoolAfterItsCleanUp) {
    testsupport::RunWithTimeLimit(20s, [] {
        OnOtherThread([] {
            thread_local LateUser late;  // starts before the thread's first block
            late.p = blockpool::Allocate(kSize);
            std::memset(late.p, 2, kSize);
        });
        // A home left idle with nothing cached is what the next thread gets.
        OnOtherThread([] {
            FreeAll(AllocN(1));
            EXPECT_EQ(CountsHere(kSize).nLocal, kPooled ? 1u : 0u);
        });
    });
}

TEST(BlockPool, ThreadsAllocatingAndFreeingAcrossEachOtherSeeEachBlockOnce) {
    testsupport::RunWithTimeLimit(60s, [] {
        constexpr int kThreads = 6;
        constexpr int kPerThread = 3000;
        constexpr int kTotal = kThreads * kPerThread;
        struct Box {
            std::mutex m;
            std::deque<std::shared_ptr<Counted>> q;  // guarded by m
        };
        std::vector<Box> boxes(kThreads);
        std::vector<std::vector<std::int64_t>> seen(kThreads);
        std::atomic<int> nTaken{0};
        const int live0 = Counted::nLive;
        auto run = [&](int me_) {
            int made = 0;
            std::vector<std::weak_ptr<Counted>> watched;
            while (nTaken.load() < kTotal) {
                if (made < kPerThread) {
                    const std::int64_t id = static_cast<std::int64_t>(me_) * kPerThread + made;
                    auto sp = MakePooled<Counted>(id);
                    sp->pad[0] = id;
                    // Raw blocks of another size ride along and are freed by the taker.
                    auto* raw = static_cast<std::int64_t*>(blockpool::Allocate(40));
                    raw[0] = id;
                    sp->pad[1] = reinterpret_cast<std::intptr_t>(raw);
                    Box& to = boxes[(me_ + 1 + made % (kThreads - 1)) % kThreads];
                    {
                        std::lock_guard lk(to.m);
                        to.q.push_back(std::move(sp));
                    }
                    ++made;
                }
                std::deque<std::shared_ptr<Counted>> got;
                {
                    std::lock_guard lk(boxes[me_].m);
                    got.swap(boxes[me_].q);
                }
                for (auto& sp : got) {
                    EXPECT_EQ(sp->pad[0], sp->v);
                    auto* raw = reinterpret_cast<std::int64_t*>(sp->pad[1]);
                    EXPECT_EQ(raw[0], sp->v);
                    raw[0] = -1;
                    blockpool::Free(raw, 40);
                    seen[me_].push_back(sp->v);
                    // Some blocks end with their last weak pointer, later, here.
                    if (sp->v % 3 == 0) watched.push_back(sp);
                    sp.reset();
                    ++nTaken;
                }
                if (watched.size() > 50) watched.clear();
                if (got.empty()) std::this_thread::yield();
            }
        };
        std::vector<std::thread> ts;
        for (int i = 0; i < kThreads; ++i) ts.emplace_back(run, i);
        for (auto& t : ts) t.join();
        std::vector<std::int64_t> all;
        for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), static_cast<std::size_t>(kTotal));
        for (int i = 0; i < kTotal; ++i) ASSERT_EQ(all[i], i);
        EXPECT_EQ(Counted::nLive, live0);
    });
}

// The pool's first user puts its fork handlers in place; a fork on a thread
// that never used the pool takes the registry's lock in them while that user
// still runs. The flags are relaxed so that nothing but the pool orders the
// first use before the fork (ThreadSanitizer reports the handlers' read
// otherwise); the child finds the lock free and takes blocks of its own.
TEST(BlockPool, AForkOnAThreadThatNeverUsedThePoolFindsItsRegistryInOrder) {
    testsupport::RunWithTimeLimit(20s, [] {
        std::atomic<bool> bUsed{false};
        std::atomic<bool> bForked{false};
        std::thread user([&] {
            blockpool::Free(blockpool::Allocate(kSize), kSize);
            bUsed.store(true, std::memory_order_relaxed);
            while (!bForked.load(std::memory_order_relaxed)) std::this_thread::yield();
        });
        while (!bUsed.load(std::memory_order_relaxed)) std::this_thread::yield();
        const pid_t pid = ::fork();
        if (pid == 0) {
            blockpool::Free(blockpool::Allocate(kSize), kSize);
            ::_exit(0);
        }
        bForked.store(true, std::memory_order_relaxed);
        user.join();
        ASSERT_GT(pid, 0);
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    });
}

}  // namespace
}  // namespace trte
