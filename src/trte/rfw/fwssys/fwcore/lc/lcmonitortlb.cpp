#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"

#include <limits>
#include <type_traits>

namespace trte {

std::string compactName(ELcCeaseTLBState s_) {
    if (auto n = fwenum::Name(s_)) return std::string(n->substr(1));
    return std::string();
}

std::string compactName(ELcCeaseGateFlag f_) {
    constexpr std::size_t kPrefix = 3;
    if (auto n = fwenum::Name(f_)) return std::string(n->substr(kPrefix));
    using U = std::underlying_type_t<ELcCeaseGateFlag>;
    const U v = static_cast<U>(f_);
    std::string res;
    for (int bit = 0; bit < std::numeric_limits<U>::digits; ++bit) {
        const U mask = static_cast<U>(U{1} << bit);
        if ((v & mask) == 0) continue;
        auto n = fwenum::Name(static_cast<ELcCeaseGateFlag>(mask));
        if (!n) continue;
        if (!res.empty()) res += '|';
        res += n->substr(kPrefix);
    }
    return res;
}

}  // namespace trte
