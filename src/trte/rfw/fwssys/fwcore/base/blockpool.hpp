#pragma once

// Recycling allocator for small blocks that one thread allocates and another
// frees (a message and its queue item, made by the sender, freed by the
// receiver). Any thread may allocate and free; no lock on either path.
//
// Each thread has, per block size, a home: a free list of its own and a
// remote list that other threads push freed blocks onto. A block keeps its
// home in a header before it. A free on the home's thread goes to the own
// list, a free on any other thread to the remote list, which the owner takes
// whole when its own list is empty. Each home keeps at most kCap blocks
// (the remote list counted approximately); a block freed on another thread
// beyond that goes to the freeing thread's own list as far as that has room
// (the block's home is that thread's from then on), and only then back to
// the heap; one whose thread has ended goes to the heap. Homes are never destroyed: a thread that ends gives its cached
// blocks back to the heap and its homes to later threads, so a block can be
// freed after its thread has ended.
//
// Use it through std::allocate_shared (MakePooled): the object, its deleter
// and its weak pointers behave as with std::make_shared.
//
// A homed object (MakeHomed) is also destroyed on the thread that made it:
// a value whose own parts come from the heap (a payload's Value), made by a
// sender and released by a receiver, then gives its parts back to the heap of
// the thread that took them, where they are taken again, instead of freeing
// them across threads. A release on another thread pushes the object onto a
// retired list of its home; the owner destroys what is there at its next
// homed allocation of that size and when it ends (one that comes as it ends
// is destroyed by the home's next owner). A release on the own
// thread, or once the home has no owner or holds kCap retired objects,
// destroys the object at once. Under
// AddressSanitizer every block is plain new/delete, so that a use after free
// is still seen.

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace trte {
namespace blockpool {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPooled = false;
#else
inline constexpr bool kPooled = true;
#endif
#else
inline constexpr bool kPooled = true;
#endif

// Size step of the homes and alignment of every block.
inline constexpr std::size_t kGrain = alignof(std::max_align_t);
// Larger blocks are plain new/delete.
inline constexpr std::size_t kMaxBlock = 1024;
// Blocks a home keeps at most.
inline constexpr std::size_t kCap = 256;

// Any thread. A block of size_ bytes aligned for std::max_align_t; throws
// std::bad_alloc.
[[nodiscard]] void* Allocate(std::size_t size_);
// Any thread. Frees a block of Allocate given the same size_.
void Free(void* p_, std::size_t size_) noexcept;

// Destroys the object at a block of AllocateHomed.
using DestroyFn = void (*)(void*) noexcept;
// Any thread. A block of size_ bytes, as Allocate, for an object that Retire
// destroys on this thread. Destroys first what other threads retired here.
[[nodiscard]] void* AllocateHomed(std::size_t size_);
// Any thread. Frees a block of AllocateHomed(size_) after destroy_(p_) has
// run: here, or on the thread that allocated it (see above).
void Retire(void* p_, std::size_t size_, DestroyFn destroy_) noexcept;
// Any thread. Frees a block of AllocateHomed(size_) holding no object.
void FreeHomed(void* p_, std::size_t size_) noexcept;

// What the calling thread's home of a size holds, and how many homes of that
// size exist (for tests). Zeros when the size is not pooled.
struct HomeCounts {
    std::size_t nLocal = 0;    // on the own list
    std::size_t nRemote = 0;   // on the remote list, approximately
    std::size_t nRetired = 0;  // homed objects retired here, not yet destroyed
    std::size_t nHomes = 0;    // homes of this size in the process
};
HomeCounts CountsHere(std::size_t size_);
// The same for the home of AllocateHomed(size_).
HomeCounts CountsHereHomed(std::size_t size_);

}  // namespace blockpool

// Stateless allocator over the block pool; blocks aligned beyond
// std::max_align_t come from std::allocator.
template <class T>
class BlockAllocator {
public:
    using value_type = T;

    BlockAllocator() noexcept = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) noexcept {}  // NOLINT: rebinding converts implicitly

    [[nodiscard]] T* allocate(std::size_t n_) {
        if constexpr (alignof(T) > blockpool::kGrain) {
            return std::allocator<T>{}.allocate(n_);
        } else {
            if (n_ > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
            return static_cast<T*>(blockpool::Allocate(n_ * sizeof(T)));
        }
    }
    void deallocate(T* p_, std::size_t n_) noexcept {
        if constexpr (alignof(T) > blockpool::kGrain) {
            std::allocator<T>{}.deallocate(p_, n_);
        } else {
            blockpool::Free(p_, n_ * sizeof(T));
        }
    }
};

template <class T, class U>
bool operator==(const BlockAllocator<T>&, const BlockAllocator<U>&) noexcept {
    return true;
}

// std::make_shared with the object and its counts in one pooled block.
template <class T, class... A>
[[nodiscard]] std::shared_ptr<T> MakePooled(A&&... a_) {
    return std::allocate_shared<T>(BlockAllocator<T>{}, std::forward<A>(a_)...);
}

namespace blockpool {
template <class T>
void DestroyAt(void* p_) noexcept {
    static_cast<T*>(p_)->~T();
}

template <class T>
struct HomedDeleter {
    void operator()(T* p_) const noexcept { Retire(p_, sizeof(T), &DestroyAt<T>); }
};
}  // namespace blockpool

// A shared T destroyed on the calling thread when the last share goes on
// another (see above); its counts are a pooled block of their own.
template <class T, class... A>
[[nodiscard]] std::shared_ptr<T> MakeHomed(A&&... a_) {
    static_assert(alignof(T) <= blockpool::kGrain, "a homed object is aligned as a block");
    void* mem = blockpool::AllocateHomed(sizeof(T));
    T* p = nullptr;
    try {
        p = ::new (mem) T(std::forward<A>(a_)...);
    } catch (...) {
        blockpool::FreeHomed(mem, sizeof(T));
        throw;
    }
    // The deleter runs also when the counts cannot be allocated.
    return std::shared_ptr<T>(p, blockpool::HomedDeleter<T>{}, BlockAllocator<T>{});
}

}  // namespace trte
