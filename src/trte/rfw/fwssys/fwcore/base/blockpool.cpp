#include "trte/rfw/fwssys/fwcore/base/blockpool.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte::blockpool {

namespace {

constexpr std::size_t kClasses = kMaxBlock / kGrain;
static_assert(kMaxBlock % kGrain == 0);
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= kGrain, "operator new must align the header");

struct Home;

// Header of a block, kGrain bytes before the caller's part. home_ is set once
// when the block leaves the heap (null: a heap block of a thread without
// homes); next_ links the block while it is free.
struct Node {
    Home* home_;
    Node* next_;
};
static_assert(sizeof(Node) <= kGrain);

// Blocks of one size cached for one thread. Never destroyed.
struct Home {
    // Other threads: push onto remote_ (release); the owner takes the whole
    // list (acquire). Nobody pops a single node remotely, so there is no ABA.
    alignas(64) std::atomic<Node*> remote_{nullptr};
    // Counted before each push, taken off by the owner as counted when it
    // takes the list: about the length of remote_, for the cap.
    std::atomic<std::int64_t> nRemote_{0};
    // False while no thread owns the home; a free then goes to the heap. Only
    // a hint: a push that races with the release stays for the next owner.
    std::atomic<bool> bOwned_{false};
    // Homed objects released on other threads, still to be destroyed by the
    // owner; pushed and taken as remote_, counted as nRemote_. Closed (the
    // mark) from the owner's end until the next owner takes the home: a
    // release then destroys the object itself.
    std::atomic<Node*> retired_{nullptr};
    std::atomic<std::size_t> nRetired_{0};
    // Owner only; handed between owners under the registry's lock.
    alignas(64) Node* local_ = nullptr;
    std::size_t nLocal_ = 0;
};

// Homes given up by ended threads, per size. Never destroyed, so that a late
// free on any thread finds its home. Held across a fork, so that the child
// finds it unlocked.
struct Registry {
    HostMutex m_;
    std::array<std::vector<Home*>, kClasses> idle_ TRTE_GUARDED_BY(m_);
    std::array<std::size_t, kClasses> nHomes_ TRTE_GUARDED_BY(m_) = {};
};

// Set once, before the fork handlers are in place. A fork on a thread that
// never used the pool reaches the handlers through the C library's own lock
// only, which ThreadSanitizer does not see: the release and acquire order the
// registry's making before the handlers' use of it.
std::atomic<Registry*> gReg{nullptr};

void LockForFork() TRTE_NO_THREAD_SAFETY_ANALYSIS { gReg.load(std::memory_order_acquire)->m_.lock(); }
void UnlockAfterFork() TRTE_NO_THREAD_SAFETY_ANALYSIS { gReg.load(std::memory_order_acquire)->m_.unlock(); }

Registry& Reg() {
    static Registry* r = [] {
        auto* made = new Registry;
        gReg.store(made, std::memory_order_release);
        (void)pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork);
        return made;
    }();
    return *r;
}

// The calling thread's homes; trivially destructible, so that it stays
// readable after the thread's clean-up has run.
struct ThreadHomes {
    std::array<Home*, kClasses> h_{};
    bool bGone_ = false;  // the thread's clean-up has run: heap blocks only
    bool bEnding_ = false;  // the clean-up is under way: a free adopts no home
};
thread_local ThreadHomes tHomes;

constexpr std::size_t ClassOf(std::size_t size_) { return size_ == 0 ? 0 : (size_ - 1) / kGrain; }
constexpr std::size_t BlockBytes(std::size_t cls_) { return kGrain + (cls_ + 1) * kGrain; }

void* PartOf(Node* n_) { return reinterpret_cast<unsigned char*>(n_) + kGrain; }
Node* NodeOf(void* p_) { return reinterpret_cast<Node*>(static_cast<unsigned char*>(p_) - kGrain); }

// Frees a list to the heap; its length.
std::size_t FreeList(Node* n_) {
    std::size_t k = 0;
    while (n_) {
        Node* next = n_->next_;
        ::operator delete(n_);
        n_ = next;
        ++k;
    }
    return k;
}

// Owner only: destroys the objects retired to h_; bClose_ closes the list.
void DestroyRetired(Home* h_, bool bClose_ = false);

// Runs at the thread's end: the cached blocks go to the heap, the homes to
// the registry for later threads.
struct Releaser {
    bool bArmed_ = false;
    ~Releaser() {
        tHomes.bEnding_ = true;
        for (std::size_t c = 0; c < kClasses; ++c) {
            Home* h = tHomes.h_[c];
            if (!h) continue;
            tHomes.h_[c] = nullptr;
            FreeList(h->local_);
            h->local_ = nullptr;
            h->nLocal_ = 0;
            h->bOwned_.store(false, std::memory_order_release);
            // Their blocks go to the heap; later releases destroy their own.
            DestroyRetired(h, true);
            h->nRemote_.fetch_sub(
                static_cast<std::int64_t>(FreeList(h->remote_.exchange(nullptr, std::memory_order_acquire))),
                std::memory_order_relaxed);
            Registry& r = Reg();
            HostLock lk(r.m_);
            r.idle_[c].push_back(h);
        }
        tHomes.bGone_ = true;
    }
};
thread_local Releaser tReleaser;

// The calling thread's home for a size, taken from the registry on first
// use; null once the thread's clean-up has run.
Home* Adopt(std::size_t cls_) {
    if (tHomes.bGone_) return nullptr;
    tReleaser.bArmed_ = true;  // registers the clean-up at thread exit
    Home* h = nullptr;
    {
        Registry& r = Reg();
        HostLock lk(r.m_);
        if (!r.idle_[cls_].empty()) {
            h = r.idle_[cls_].back();
            r.idle_[cls_].pop_back();
        } else {
            h = new Home;
            ++r.nHomes_[cls_];
        }
    }
    // Closed by the last owner's end, if any: open again.
    h->retired_.store(nullptr, std::memory_order_relaxed);
    h->bOwned_.store(true, std::memory_order_relaxed);
    tHomes.h_[cls_] = h;
    return h;
}

void* FromHeap(Home* h_, std::size_t cls_) {
    auto* n = static_cast<Node*>(::operator new(BlockBytes(cls_)));
    n->home_ = h_;
    return PartOf(n);
}

// The calling thread's home of a class, adopted on first use; null once the
// thread's clean-up has run.
Home* HomeHere(std::size_t cls_) {
    Home* h = tHomes.h_[cls_];
    return h ? h : Adopt(cls_);
}

// A block of another thread's home, freed here: into this thread's own
// list of its class if that has room (the block's home is this one from
// then on); false without room or home.
bool KeepHere(Node* n_, std::size_t cls_) noexcept {
    Home* own = tHomes.h_[cls_];
    // A home adopted by a free in the thread's clean-up would not be given back.
    if (!own && !tHomes.bEnding_) {
        try {
            own = Adopt(cls_);
        } catch (...) {
            return false;  // no home to be had: the heap takes it
        }
    }
    if (!own || own->nLocal_ >= kCap) return false;
    n_->home_ = own;
    n_->next_ = own->local_;
    own->local_ = n_;
    ++own->nLocal_;
    return true;
}

// Asks for the lines of the block at n_ to be made this thread's to write:
// the next block of a home, which was mostly freed on another thread, then
// arrives while the caller works on the block it took.
void PrefetchForWrite(const Node* n_, std::size_t bytes_) {
    const auto* p = reinterpret_cast<const unsigned char*>(n_);
    for (std::size_t off = 0; off < bytes_; off += 64) {
#if defined(__x86_64__)
        // A no-op on processors without it.
        asm volatile("prefetchw %0" : : "m"(p[off]));
#else
        __builtin_prefetch(p + off, 1, 3);
#endif
    }
}

void* AllocateIn(Home* h_, std::size_t cls_) {
    if (!h_) return FromHeap(nullptr, cls_);
    Node* n = h_->local_;
    if (!n) {
        n = h_->remote_.exchange(nullptr, std::memory_order_acquire);
        if (!n) return FromHeap(h_, cls_);
        // Taken off as counted, not walked (each node would be a miss in a
        // row): the count may be ahead of the list by pushes not yet linked
        // or behind it by earlier such takes, so both counts are approximate.
        const std::int64_t k = h_->nRemote_.load(std::memory_order_relaxed);
        h_->nRemote_.fetch_sub(k, std::memory_order_relaxed);
        h_->nLocal_ = k > 0 ? static_cast<std::size_t>(k) : 0;
    }
    h_->local_ = n->next_;
    if (h_->nLocal_ > 0) --h_->nLocal_;
    if (h_->local_ != nullptr) PrefetchForWrite(h_->local_, BlockBytes(cls_));
    return PartOf(n);
}

// A homed block: the destroy function of its retired object, then the object.
struct Hook {
    DestroyFn fn_;
};
constexpr std::size_t kHook = kGrain;
static_assert(sizeof(Hook) <= kHook);
constexpr bool IsHomedPooled(std::size_t size_) { return kPooled && size_ <= kMaxBlock - kHook; }
void* ObjectOf(void* part_) { return static_cast<unsigned char*>(part_) + kHook; }
void* PartOfObject(void* p_) { return static_cast<unsigned char*>(p_) - kHook; }

// Marks a closed retired list.
Node gClosed{};

// Keeps the blocks as far as the own list has room.
void DestroyRetired(Home* h_, bool bClose_) {
    Node* n = h_->retired_.exchange(bClose_ ? &gClosed : nullptr, std::memory_order_acq_rel);
    if (n == &gClosed) n = nullptr;
    std::size_t k = 0;
    while (n) {
        Node* next = n->next_;
        void* part = PartOf(n);
        static_cast<Hook*>(part)->fn_(ObjectOf(part));
        if (h_->bOwned_.load(std::memory_order_relaxed) && h_->nLocal_ < kCap) {
            n->next_ = h_->local_;
            h_->local_ = n;
            ++h_->nLocal_;
        } else {
            ::operator delete(n);
        }
        n = next;
        ++k;
    }
    if (k > 0) h_->nRetired_.fetch_sub(k, std::memory_order_relaxed);
}

HomeCounts CountsOf(std::size_t cls_) {
    HomeCounts out;
    if (const Home* h = tHomes.h_[cls_]) {
        out.nLocal = h->nLocal_;
        out.nRemote = static_cast<std::size_t>(std::max<std::int64_t>(h->nRemote_.load(std::memory_order_relaxed), 0));
        out.nRetired = h->nRetired_.load(std::memory_order_relaxed);
    }
    Registry& r = Reg();
    HostLock lk(r.m_);
    out.nHomes = r.nHomes_[cls_];
    return out;
}

}  // namespace

void* Allocate(std::size_t size_) {
    if (!kPooled || size_ > kMaxBlock) return ::operator new(size_);
    const std::size_t cls = ClassOf(size_);
    return AllocateIn(HomeHere(cls), cls);
}

void* AllocateHomed(std::size_t size_) {
    if (!IsHomedPooled(size_)) return ::operator new(size_);
    const std::size_t cls = ClassOf(size_ + kHook);
    Home* h = HomeHere(cls);
    if (h && h->retired_.load(std::memory_order_relaxed) != nullptr) DestroyRetired(h);
    return ObjectOf(AllocateIn(h, cls));
}

void Retire(void* p_, std::size_t size_, DestroyFn destroy_) noexcept {
    if (!p_) return;
    if (!IsHomedPooled(size_)) {
        destroy_(p_);
        ::operator delete(p_);
        return;
    }
    void* part = PartOfObject(p_);
    Home* h = NodeOf(part)->home_;
    const std::size_t cls = ClassOf(size_ + kHook);
    if (h && tHomes.h_[cls] != h) {
        if (h->nRetired_.fetch_add(1, std::memory_order_relaxed) < kCap) {
            static_cast<Hook*>(part)->fn_ = destroy_;
            Node* n = NodeOf(part);
            Node* head = h->retired_.load(std::memory_order_relaxed);
            while (head != &gClosed) {
                n->next_ = head;
                if (h->retired_.compare_exchange_weak(head, n, std::memory_order_release, std::memory_order_relaxed))
                    return;
            }
        }
        h->nRetired_.fetch_sub(1, std::memory_order_relaxed);
    }
    destroy_(p_);
    Free(part, size_ + kHook);
}

void FreeHomed(void* p_, std::size_t size_) noexcept {
    if (!p_) return;
    if (!IsHomedPooled(size_)) {
        ::operator delete(p_);
        return;
    }
    Free(PartOfObject(p_), size_ + kHook);
}

void Free(void* p_, std::size_t size_) noexcept {
    if (!p_) return;
    if (!kPooled || size_ > kMaxBlock) {
        ::operator delete(p_);
        return;
    }
    Node* n = NodeOf(p_);
    Home* h = n->home_;
    if (h && tHomes.h_[ClassOf(size_)] == h) {
        if (h->nLocal_ < kCap) {
            n->next_ = h->local_;
            h->local_ = n;
            ++h->nLocal_;
            return;
        }
    } else if (h && h->bOwned_.load(std::memory_order_relaxed)) {
        if (h->nRemote_.fetch_add(1, std::memory_order_relaxed) < static_cast<std::int64_t>(kCap)) {
            Node* head = h->remote_.load(std::memory_order_relaxed);
            do {
                n->next_ = head;
            } while (!h->remote_.compare_exchange_weak(head, n, std::memory_order_release, std::memory_order_relaxed));
            return;
        }
        h->nRemote_.fetch_sub(1, std::memory_order_relaxed);
        // Its owner has no room: this thread's own home keeps it while it
        // has room, so that many threads freeing one thread's blocks do not
        // queue up on the heap's lock for them.
        if (KeepHere(n, ClassOf(size_))) return;
    }
    ::operator delete(n);
}

HomeCounts CountsHere(std::size_t size_) {
    if (!kPooled || size_ > kMaxBlock) return {};
    return CountsOf(ClassOf(size_));
}

HomeCounts CountsHereHomed(std::size_t size_) {
    if (!IsHomedPooled(size_)) return {};
    return CountsOf(ClassOf(size_ + kHook));
}

}  // namespace trte::blockpool
