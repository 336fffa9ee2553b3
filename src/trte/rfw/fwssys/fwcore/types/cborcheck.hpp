#pragma once

// Internal to the serialiser: the UTF-8 test and the pre-check of CBOR input.
// No state; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace trte::cborcheck {

// Throws std::runtime_error("malformed serialised data: " + why_).
[[noreturn]] void Malformed(const char* why_);

// Whether p_[0, n_) is UTF-8 without overlong forms, surrogates or code points
// above U+10FFFF.
[[nodiscard]] bool IsValidUtf8(const std::uint8_t* p_, std::size_t n_) noexcept;

// Checks, without recursion, that data_ holds exactly one well-formed item
// whose nesting (at most maxDepth_) and declared lengths fit the input, so that
// a decoder behind it never recurses deeply or allocates beyond the input's
// size; texts must be UTF-8, negative integers fit 64 bits, and tags are
// accepted only as the subtype of a byte string. The offsets of the tags
// written in the one-byte form (below 24) go to shortTags_ when given, in
// input order. Throws as Malformed does.
void CheckCbor(std::span<const std::uint8_t> data_, std::size_t maxDepth_,
               std::vector<std::size_t>* shortTags_ = nullptr);

}  // namespace trte::cborcheck
