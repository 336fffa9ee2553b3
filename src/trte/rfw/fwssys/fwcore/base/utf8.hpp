#pragma once

// UTF-8 decoding step and the printable test shared by the text checks. No
// state; any thread.

#include <cstddef>
#include <cstdint>

namespace trte::utf8 {

// Decodes the sequence starting at p_[i_] (i_ < n_) into cp_ and answers its
// length, or 0 for a malformed, overlong or surrogate sequence or a code point
// above U+10FFFF.
[[nodiscard]] inline std::size_t DecodeAt(const unsigned char* p_, std::size_t n_, std::size_t i_,
                                          std::uint32_t& cp_) noexcept {
    const unsigned char c = p_[i_];
    std::size_t len = 0;
    if (c < 0x80) {
        cp_ = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp_ = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp_ = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp_ = c & 0x07;
    } else {
        return 0;
    }
    if (n_ - i_ < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((p_[i_ + k] & 0xC0) != 0x80) return 0;
        cp_ = (cp_ << 6) | (p_[i_ + k] & 0x3F);
    }
    static constexpr std::uint32_t kMinOfLen[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp_ < kMinOfLen[len] || cp_ > 0x10FFFF || (0xD800 <= cp_ && cp_ <= 0xDFFF)) return 0;
    return len;
}

// Whether the code point is printable: not a separator (the plain space is
// printable), a control, format, surrogate or private-use character, nor
// unassigned (Unicode 14.0).
[[nodiscard]] bool IsPrintable(std::uint32_t cp_) noexcept;

}  // namespace trte::utf8
