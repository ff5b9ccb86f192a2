/*
 * Encodes bytes as standard Base64 text with '=' padding and decodes such text back, throwing
 * Base64Exception on any malformed input. Decoding uses a 256-entry table built at compile time
 * from the alphabet: each alphabet character maps to its 6-bit value and every other byte maps to
 * -1. Text is handled in groups of four characters that pack into one 24-bit value, which yields
 * three bytes, or fewer when the last group is padded.
 */
#include "Base64.h"

#include <array>

namespace Common {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every entry starts at -1, so any byte outside the alphabet, '=' included, is rejected when
// looked up.
constexpr std::array<std::int8_t, 256> makeDecodeTable()
{
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto decodeTable = makeDecodeTable();

}  // namespace

std::string Base64::encode(const std::vector<std::uint8_t>& data)
{
    std::string out;
    // Each started group of three bytes becomes four characters; for example, 4 bytes reserve (4 +
    // 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Three bytes form one 24-bit value that is read as four 6-bit digits from the top; for
        // example, 0x4D 0x61 0x6E gives 0x4D616E, which is the digits 19, 22, 5 and 46.
        const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left over gives two digits and "==", and two bytes give three digits and "=", so
    // the output length is always a multiple of four.
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const std::uint32_t v = data[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::vector<std::uint8_t> Base64::decode(const std::string& text)
{
    // Only padded text is accepted. Empty text passes this check and decodes to an empty vector.
    if (text.size() % 4 != 0) throw Base64Exception();
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is counted only in the last group; a '=' anywhere else fails the table lookup.
        // For example, "TQ==" counts 2.
        const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // When only one '=' is counted, it must be the fourth character, so a group such as "ab=c"
        // is rejected here.
        if (padding == 1 && text[i + 2] == '=') throw Base64Exception();  // "x=y=" style
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::int8_t d = 0;
            // Padded positions add zero digits, so v still holds 24 bits and the byte shifts below
            // stay the same.
            if (k < 4 - padding) {
                d = decodeTable[static_cast<unsigned char>(text[i + k])];
                if (d < 0) throw Base64Exception();
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (padding == 2) {
            // The bits that the padding leaves unused must be zero, so each value has only one
            // accepted spelling: "TQ==" gives 0x4D, while "TR==" throws.
            if ((v & 0xFFFF) != 0) throw Base64Exception();
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (padding == 1) {
            if ((v & 0xFF) != 0) throw Base64Exception();
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

}  // namespace Common
