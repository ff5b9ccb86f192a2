#pragma once

// One UTF-8 sequence at a time, shared by the reader and the writer so that both agree on what a
// code point is: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <span>

namespace Ocp1::detail {

enum class Utf8Result { Ok, Truncated, Invalid };

struct Utf8Step {
    Utf8Result result;
    std::size_t length;  // of the sequence when Ok
};

// The sequence that starts bytes, which must not be empty.
inline Utf8Step nextCodePoint(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t lead = bytes[0];
    if (lead < 0x80) return {Utf8Result::Ok, 1};
    std::size_t length;
    std::uint32_t codePoint;
    std::uint32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
        return {Utf8Result::Invalid, 0};  // a continuation byte or 0xF8..0xFF
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == bytes.size()) return {Utf8Result::Truncated, 0};
        if ((bytes[i] & 0xC0) != 0x80) return {Utf8Result::Invalid, 0};
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return {Utf8Result::Invalid, 0};
    }
    return {Utf8Result::Ok, length};
}

}  // namespace Ocp1::detail
