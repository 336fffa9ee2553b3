#include "trte/rfw/fwssys/fwcore/types/cborcheck.hpp"

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/utf8.hpp"

namespace trte::cborcheck {

void Malformed(const char* why_) { throw std::runtime_error(std::string("malformed serialised data: ") + why_); }

bool IsValidUtf8(const std::uint8_t* p_, std::size_t n_) noexcept {
    std::uint32_t cp = 0;
    for (std::size_t i = 0; i < n_;) {
        const std::size_t len = utf8::DecodeAt(p_, n_, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Checks, without recursion, that data_ holds exactly one well-formed item
// whose nesting and declared lengths fit the input, so that the decoder
// behind it never recurses deeply or allocates beyond the input's size.
// Tags are accepted only as the subtype of a byte string.
void CheckCbor(std::span<const std::uint8_t> data_, std::size_t maxDepth_, std::vector<std::size_t>* shortTags_) {
    struct Frame {
        std::uint64_t left;  // items still expected (definite containers)
        bool bIndef;
        bool bMap;
        std::uint64_t seen;  // items seen (indefinite maps)
    };
    const std::uint8_t* p = data_.data();
    const std::size_t n = data_.size();
    std::size_t pos = 0;
    std::vector<Frame> st;
    st.push_back({1, false, false, 0});

    auto readArg = [&](std::uint8_t ai_) -> std::uint64_t {
        if (ai_ < 24) return ai_;
        std::size_t len = 0;
        switch (ai_) {
            case 24:
                len = 1;
                break;
            case 25:
                len = 2;
                break;
            case 26:
                len = 4;
                break;
            case 27:
                len = 8;
                break;
            default:
                Malformed("reserved additional information");
        }
        if (n - pos < len) Malformed("truncated argument");
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < len; ++k) v = (v << 8) | p[pos + k];
        pos += len;
        return v;
    };
    auto checkText = [&](std::size_t start_, std::uint64_t len_) {
        if (!IsValidUtf8(p + start_, static_cast<std::size_t>(len_))) Malformed("text is not UTF-8");
    };
    // One item of the top frame is complete; closes finished containers.
    auto itemDone = [&]() {
        while (!st.empty()) {
            Frame& f = st.back();
            if (f.bIndef) {
                ++f.seen;
                return;
            }
            if (--f.left > 0) return;
            st.pop_back();
        }
    };

    while (!st.empty()) {
        if (pos >= n) Malformed("truncated input");
        const std::uint8_t ib = p[pos++];
        const std::uint8_t major = ib >> 5;
        const std::uint8_t ai = ib & 0x1F;

        if (ib == 0xFF) {
            Frame& f = st.back();
            if (!f.bIndef) Malformed("unexpected break");
            if (f.bMap && (f.seen % 2) != 0) Malformed("map without value");
            st.pop_back();
            itemDone();
            continue;
        }
        switch (major) {
            case 0:
                readArg(ai);
                itemDone();
                break;
            case 1:
                // -1 - n must fit a 64-bit signed integer.
                if (readArg(ai) > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    Malformed("negative integer out of range");
                itemDone();
                break;
            case 2:
            case 3:
                if (ai == 31) {
                    // Chunks of definite strings of the same kind up to a break.
                    for (;;) {
                        if (pos >= n) Malformed("truncated string");
                        const std::uint8_t cb = p[pos++];
                        if (cb == 0xFF) break;
                        if ((cb >> 5) != major || (cb & 0x1F) == 31) Malformed("bad string chunk");
                        const std::uint64_t len = readArg(cb & 0x1F);
                        if (len > n - pos) Malformed("string longer than input");
                        if (major == 3) checkText(pos, len);
                        pos += static_cast<std::size_t>(len);
                    }
                } else {
                    const std::uint64_t len = readArg(ai);
                    if (len > n - pos) Malformed("string longer than input");
                    if (major == 3) checkText(pos, len);
                    pos += static_cast<std::size_t>(len);
                }
                itemDone();
                break;
            case 4:
            case 5: {
                const bool bMap = major == 5;
                if (st.size() > maxDepth_) Malformed("nesting too deep");
                if (ai == 31) {
                    st.push_back({0, true, bMap, 0});
                    break;
                }
                const std::uint64_t len = readArg(ai);
                const std::uint64_t items = bMap ? len * 2 : len;
                if (len > n - pos || (bMap && items / 2 != len) || items > n - pos)
                    Malformed("container longer than input");
                if (items == 0)
                    itemDone();
                else
                    st.push_back({items, false, bMap, 0});
                break;
            }
            case 6:
                // Only the subtype of a byte string, its number in any valid form.
                if (ai > 27) Malformed("unsupported tag");
                if (ai < 24 && shortTags_) shortTags_->push_back(pos - 1);
                readArg(ai);
                if (pos >= n || (p[pos] >> 5) != 2) Malformed("tag not followed by bytes");
                break;
            case 7:
                if (ai == 20 || ai == 21 || ai == 22) {
                    // false, true, null
                } else if (ai == 25 || ai == 26 || ai == 27) {
                    readArg(ai);
                } else {
                    Malformed("unsupported simple value");
                }
                itemDone();
                break;
        }
    }
    if (pos != n) Malformed("bytes after the end of the value");
}

}  // namespace trte::cborcheck
