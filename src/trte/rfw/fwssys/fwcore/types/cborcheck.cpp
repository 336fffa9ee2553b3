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

namespace {

// One check of an input: the read position and the stack of open containers.
class CborScan {
public:
    CborScan(std::span<const std::uint8_t> data_, std::size_t maxDepth_, std::vector<std::size_t>* shortTags_)
        : p(data_.data()), n(data_.size()), maxDepth(maxDepth_), shortTags(shortTags_) {}

    // Throws as Malformed does.
    void Run();

private:
    struct Frame {
        std::uint64_t left;  // items still expected (definite containers)
        bool bIndef;
        bool bMap;
        std::uint64_t seen;  // items seen (indefinite maps)
    };

    std::uint64_t ReadArg(std::uint8_t ai_);
    void CheckText(std::size_t start_, std::uint64_t len_) const {
        if (!IsValidUtf8(p + start_, static_cast<std::size_t>(len_))) Malformed("text is not UTF-8");
    }
    void ItemDone();
    void CloseIndefinite();
    void SkipString(std::uint8_t major_, std::uint8_t ai_);
    void OpenContainer(std::uint8_t major_, std::uint8_t ai_);
    void CheckTag(std::uint8_t ai_);
    void CheckSimple(std::uint8_t ai_);

    const std::uint8_t* const p;
    const std::size_t n;
    const std::size_t maxDepth;
    std::vector<std::size_t>* const shortTags;
    std::size_t pos = 0;
    std::vector<Frame> st;
};

std::uint64_t CborScan::ReadArg(std::uint8_t ai_) {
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
}

// One item of the top frame is complete; closes finished containers.
void CborScan::ItemDone() {
    while (!st.empty()) {
        Frame& f = st.back();
        if (f.bIndef) {
            ++f.seen;
            return;
        }
        if (--f.left > 0) return;
        st.pop_back();
    }
}

// A break: the end of the top frame, which must be indefinite.
void CborScan::CloseIndefinite() {
    Frame& f = st.back();
    if (!f.bIndef) Malformed("unexpected break");
    if (f.bMap && (f.seen % 2) != 0) Malformed("map without value");
    st.pop_back();
    ItemDone();
}

// A byte or text string (major_ 2 or 3), definite or in chunks.
void CborScan::SkipString(std::uint8_t major_, std::uint8_t ai_) {
    if (ai_ == 31) {
        // Chunks of definite strings of the same kind up to a break.
        for (;;) {
            if (pos >= n) Malformed("truncated string");
            const std::uint8_t cb = p[pos++];
            if (cb == 0xFF) break;
            if ((cb >> 5) != major_ || (cb & 0x1F) == 31) Malformed("bad string chunk");
            const std::uint64_t len = ReadArg(cb & 0x1F);
            if (len > n - pos) Malformed("string longer than input");
            if (major_ == 3) CheckText(pos, len);
            pos += static_cast<std::size_t>(len);
        }
    } else {
        const std::uint64_t len = ReadArg(ai_);
        if (len > n - pos) Malformed("string longer than input");
        if (major_ == 3) CheckText(pos, len);
        pos += static_cast<std::size_t>(len);
    }
    ItemDone();
}

// An array or a map (major_ 4 or 5): a new frame, or an empty item done.
void CborScan::OpenContainer(std::uint8_t major_, std::uint8_t ai_) {
    const bool bMap = major_ == 5;
    if (st.size() > maxDepth) Malformed("nesting too deep");
    if (ai_ == 31) {
        st.push_back({0, true, bMap, 0});
        return;
    }
    const std::uint64_t len = ReadArg(ai_);
    const std::uint64_t items = bMap ? len * 2 : len;
    if (len > n - pos || (bMap && items / 2 != len) || items > n - pos) Malformed("container longer than input");
    if (items == 0)
        ItemDone();
    else
        st.push_back({items, false, bMap, 0});
}

// Only the subtype of a byte string, its number in any valid form.
void CborScan::CheckTag(std::uint8_t ai_) {
    if (ai_ > 27) Malformed("unsupported tag");
    if (ai_ < 24 && shortTags) shortTags->push_back(pos - 1);
    ReadArg(ai_);
    if (pos >= n || (p[pos] >> 5) != 2) Malformed("tag not followed by bytes");
}

void CborScan::CheckSimple(std::uint8_t ai_) {
    if (ai_ == 20 || ai_ == 21 || ai_ == 22) {
        // false, true, null
    } else if (ai_ == 25 || ai_ == 26 || ai_ == 27) {
        ReadArg(ai_);
    } else {
        Malformed("unsupported simple value");
    }
    ItemDone();
}

void CborScan::Run() {
    st.push_back({1, false, false, 0});
    while (!st.empty()) {
        if (pos >= n) Malformed("truncated input");
        const std::uint8_t ib = p[pos++];
        const std::uint8_t major = ib >> 5;
        const std::uint8_t ai = ib & 0x1F;

        if (ib == 0xFF) {
            CloseIndefinite();
            continue;
        }
        switch (major) {
            case 0:
                ReadArg(ai);
                ItemDone();
                break;
            case 1:
                // -1 - n must fit a 64-bit signed integer.
                if (ReadArg(ai) > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    Malformed("negative integer out of range");
                ItemDone();
                break;
            case 2:
            case 3:
                SkipString(major, ai);
                break;
            case 4:
            case 5:
                OpenContainer(major, ai);
                break;
            case 6:
                CheckTag(ai);
                break;
            case 7:
                CheckSimple(ai);
                break;
        }
    }
    if (pos != n) Malformed("bytes after the end of the value");
}

}  // namespace

// Checks, without recursion, that data_ holds exactly one well-formed item
// whose nesting and declared lengths fit the input, so that the decoder
// behind it never recurses deeply or allocates beyond the input's size.
// Tags are accepted only as the subtype of a byte string.
void CheckCbor(std::span<const std::uint8_t> data_, std::size_t maxDepth_, std::vector<std::size_t>* shortTags_) {
    CborScan(data_, maxDepth_, shortTags_).Run();
}

}  // namespace trte::cborcheck
