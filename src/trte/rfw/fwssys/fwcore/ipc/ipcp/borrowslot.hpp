#pragma once

// A process-wide handle read on every call of a hot path without a lock or a
// reference count: each thread keeps a reference of its own to the value it
// saw last and renews it once the slot changed. Any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte {

// Like SharedSlot, plus Borrow: the value for one scope of the calling
// thread. A thread's own reference keeps a value alive after the slot let
// go of it, until that thread borrows again (or ends). A borrow opened while
// another one of the same thread is open and the slot changed reads the new
// value through a reference of its own, so the open one keeps what it read.
// One slot per T and Tag.
template <class T, class Tag = T>
class BorrowSlot {
public:
    BorrowSlot() = default;
    BorrowSlot(const BorrowSlot&) = delete;
    BorrowSlot& operator=(const BorrowSlot&) = delete;

    // Any thread. Null when empty.
    [[nodiscard]] std::shared_ptr<T> Get() const { return s_.Get(); }
    // Any thread. Answers the value held before.
    std::shared_ptr<T> Set(std::shared_ptr<T> p_new_) {
        auto old = s_.Set(std::move(p_new_));
        gen_.fetch_add(1, std::memory_order_acq_rel);
        return old;
    }
    // Any thread. Empties the slot only while it still holds expected_
    // (null expected_ empties it in any case); true when emptied.
    bool ResetIf(const T* expected_) {
        const bool b = s_.ResetIf(expected_);
        if (b) gen_.fetch_add(1, std::memory_order_acq_rel);
        return b;
    }

    // The slot's value for one scope of the calling thread (null when empty).
    class Borrow {
    public:
        explicit Borrow(const BorrowSlot& s_) {
            auto& t = Mine_();
            // Each change counts after it is stored: a value read after the
            // count is at least as new as the count says.
            if (const auto g = s_.gen_.load(std::memory_order_acquire); t.gen != g) {
                if (t.open > 0) {
                    own_ = s_.Get();
                    p_ = own_.get();
                    bOwn_ = true;
                    return;
                }
                const auto old = std::exchange(t.p, s_.Get());
                t.gen = g;
            }
            p_ = t.p.get();
            ++t.open;
        }
        ~Borrow() {
            if (!bOwn_) --Mine_().open;
        }
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;

        explicit operator bool() const { return p_ != nullptr; }
        T& operator*() const { return *p_; }
        T* operator->() const { return p_; }

    private:
        T* p_ = nullptr;
        std::shared_ptr<T> own_;  // a nested borrow of a changed slot only
        bool bOwn_ = false;
    };

private:
    // The calling thread's reference, the count it was read under and the
    // borrows of it that are open.
    struct ThreadRef {
        std::uint64_t gen = 0;
        std::shared_ptr<T> p;
        int open = 0;
    };
    static ThreadRef& Mine_() {
        thread_local ThreadRef r;
        return r;
    }

    SharedSlot<T> s_;
    std::atomic<std::uint64_t> gen_{1};  // counted up after each change
};

}  // namespace trte
