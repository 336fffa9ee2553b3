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
// (the remote list counted approximately); beyond that a block goes back to
// the heap. Homes are never destroyed: a thread that ends gives its cached
// blocks back to the heap and its homes to later threads, so a block can be
// freed after its thread has ended.
//
// Use it through std::allocate_shared (MakePooled): the object, its deleter
// and its weak pointers behave as with std::make_shared. Under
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

// What the calling thread's home of a size holds, and how many homes of that
// size exist (for tests). Zeros when the size is not pooled.
struct HomeCounts {
    std::size_t nLocal = 0;   // on the own list
    std::size_t nRemote = 0;  // on the remote list, approximately
    std::size_t nHomes = 0;   // homes of this size in the process
};
HomeCounts CountsHere(std::size_t size_);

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

}  // namespace trte
