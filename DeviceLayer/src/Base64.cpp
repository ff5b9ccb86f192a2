/*
 * Converts between bytes and padded standard Base64 text. encode packs each three bytes into a
 * 24-bit number and writes it as four 6-bit alphabet characters, padding a final one or two bytes
 * with "=". decode reverses this four characters at a time, using a reverse lookup table built at
 * compile time, and throws on a bad length, character or padding position.
 */
#include "Base64.h"

#include <array>
#include <stdexcept>

namespace DeviceLayer::Base64 {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decodeTable()
{
    std::array<int, 256> table{};
    // Bytes outside the alphabet stay -1, which decode rejects.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(Alphabet[i])] = i;
    return table;
}

constexpr auto DecodeTable = decodeTable();

[[noreturn]] void invalid() { throw std::invalid_argument("Invalid Base64 text."); }

}  // namespace

std::string encode(const std::vector<std::uint8_t>& data)
{
    std::string text;
    // Four characters per started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
    text.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The bound keeps data[i + 2] in range; the 0, 1 or 2 leftover bytes are handled after the
    // loop.
    for (; i + 2 < data.size(); i += 3) {
        // Bytes 0x4D 0x61 0x6E give n = 0x4D616E, so the indices are 19, 22, 5 and 46, which
        // produce "TWFu".
        const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        text += Alphabet[(n >> 18) & 63];
        text += Alphabet[(n >> 12) & 63];
        text += Alphabet[(n >> 6) & 63];
        text += Alphabet[n & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const std::uint32_t n = data[i] << 16;
        text += Alphabet[(n >> 18) & 63];
        text += Alphabet[(n >> 12) & 63];
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
        text += Alphabet[(n >> 18) & 63];
        text += Alphabet[(n >> 12) & 63];
        text += Alphabet[(n >> 6) & 63];
        text += '=';
    }
    return text;
}

std::vector<std::uint8_t> decode(const std::string& text)
{
    if (text.size() % 4 != 0) invalid();
    std::vector<std::uint8_t> data;
    data.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only at the end of the last group, at most two characters.
                if (!last || j < 2) invalid();
                ++padding;
                // Shifting in zero bits for each "=" keeps the decoded bytes at the same bit
                // positions as in an unpadded group.
                n <<= 6;
                continue;
            }
            // A data character after "=" inside the group is rejected.
            if (padding > 0) invalid();
            const int value = DecodeTable[static_cast<unsigned char>(c)];
            if (value < 0) invalid();
            n = (n << 6) | static_cast<std::uint32_t>(value);
        }
        data.push_back(static_cast<std::uint8_t>(n >> 16));
        // One "=" drops the third byte and two drop the last two, so "TQ==" yields one byte.
        if (padding < 2) data.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1) data.push_back(static_cast<std::uint8_t>(n));
    }
    return data;
}

}  // namespace DeviceLayer::Base64
