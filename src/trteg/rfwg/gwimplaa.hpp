#pragma once

// Binder of the gateway's implementation sets: for each API function the
// operation that carries it out. The first set serves payload creation,
// send, broadcast and the run-phase defaults; the second every other
// function. Each set is bound once, on first use, and never unbound. Any
// thread.

#include <any>
#include <array>
#include <atomic>
#include <functional>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

#include "trteg/rfwg/gwimpl.hpp"

namespace trte {

// One API function's operation: takes its arguments and answers the result
// (empty for none; ApiJoinResult for the two joins).
using ApiOp = std::function<std::any(ApiArgs&)>;
// Operations by EApiFuncID position; an empty entry matches nothing.
using ApiOpTable = std::array<ApiOp, kNumApiFuncIDs>;
// Makes a set's table; an exception leaves the set unbound for the next try.
using ApiOpTableSource = std::function<ApiOpTable()>;

class GImpBinder {
public:
    GImpBinder(ApiOpTableSource firstSrc_, ApiOpTableSource secondSrc_)
        : srcFirst_(std::move(firstSrc_)), srcSecond_(std::move(secondSrc_)) {}
    GImpBinder(const GImpBinder&) = delete;
    GImpBinder& operator=(const GImpBinder&) = delete;

    // Bind the set unless bound; an exception of its source passes.
    void _Do() { (void)FirstSet(); }
    void _DoP() { (void)SecondSet(); }
    // The set, bound first when unbound.
    [[nodiscard]] const ApiOpTable& FirstSet();
    [[nodiscard]] const ApiOpTable& SecondSet();
    [[nodiscard]] bool isFirstSetBound() const noexcept { return bFirst_.load(std::memory_order_acquire); }
    [[nodiscard]] bool isSecondSetBound() const noexcept { return bSecond_.load(std::memory_order_acquire); }

private:
    ApiOpTableSource srcFirst_;
    ApiOpTableSource srcSecond_;
    // Binding locks: held only while a set's source makes its table.
    HostMutex mFirst_;
    HostMutex mSecond_;
    ApiOpTable tblFirst_;   // written once under mFirst_, before bFirst_ is set
    ApiOpTable tblSecond_;  // written once under mSecond_, before bSecond_ is set
    std::atomic<bool> bFirst_{false};
    std::atomic<bool> bSecond_{false};
};

// The process-wide binder over the run time's implementations.
class GImpDpy {
public:
    GImpDpy() = delete;
    static void _Do() { _Binder()._Do(); }
    static void _DoP() { _Binder()._DoP(); }
    [[nodiscard]] static GImpBinder& _Binder();

    // The run time's operations of each set.
    [[nodiscard]] static ApiOpTable _FirstSetOps();
    [[nodiscard]] static ApiOpTable _SecondSetOps();
};

}  // namespace trte
