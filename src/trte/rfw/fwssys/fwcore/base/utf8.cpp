#include "trte/rfw/fwssys/fwcore/base/utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace trte::utf8 {

namespace {

struct Range {
    std::uint32_t lo, hi;
};

// Sorted, disjoint.
constexpr Range kUnprintable[] = {
#define TRTE_UTF8_UNPRINTABLE(lo_, hi_) {lo_, hi_},
#include "trte/rfw/fwssys/fwcore/base/utf8unprintable.def"
#undef TRTE_UTF8_UNPRINTABLE
};

constexpr bool IsSortedAndDisjoint() {
    for (std::size_t i = 0; i < std::size(kUnprintable); ++i) {
        if (kUnprintable[i].lo > kUnprintable[i].hi) return false;
        if (i > 0 && kUnprintable[i - 1].hi >= kUnprintable[i].lo) return false;
    }
    return true;
}
static_assert(IsSortedAndDisjoint());

}  // namespace

bool IsPrintable(std::uint32_t cp_) noexcept {
    if (cp_ < 0x80) return cp_ >= 0x20 && cp_ != 0x7F;
    // The first range whose end is at or above cp_.
    const auto* it = std::lower_bound(std::begin(kUnprintable), std::end(kUnprintable), cp_,
                                      [](const Range& r_, std::uint32_t v_) { return r_.hi < v_; });
    return it == std::end(kUnprintable) || cp_ < it->lo;
}

}  // namespace trte::utf8
