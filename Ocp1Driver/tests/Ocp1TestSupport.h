#pragma once

// Byte vectors written as hex, the way wire captures are read: spaces and '|' only separate.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Ocp1Framer.h"
#include "Ocp1Types.h"

namespace Ocp1Test {

inline Ocp1::Bytes hex(std::string_view text)
{
    const auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
        ADD_FAILURE() << "not a hex digit: " << c;
        return 0;
    };
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != '|' && c != '\n') digits += c;
    }
    if (digits.size() % 2 != 0) ADD_FAILURE() << "odd number of hex digits in " << text;
    Ocp1::Bytes bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
    }
    return bytes;
}

// Compact hex, so that a failed comparison shows where the bytes differ.
inline std::string toHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

inline std::string normalized(std::string_view hexText)
{
    return toHex(hex(hexText));
}

inline Ocp1::Bytes concat(std::initializer_list<Ocp1::Bytes> parts)
{
    Ocp1::Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Feeds bytes in chunks of chunkSize (the last one shorter) and collects every message.
inline std::vector<Ocp1::Message> feedInChunks(Ocp1::Framer& framer, std::span<const std::uint8_t> bytes,
                                               std::size_t chunkSize)
{
    std::vector<Ocp1::Message> messages;
    for (std::size_t at = 0; at < bytes.size(); at += chunkSize) {
        for (auto& m : framer.feed(bytes.subspan(at, std::min(chunkSize, bytes.size() - at)))) {
            messages.push_back(std::move(m));
        }
    }
    return messages;
}

// Captured between a real controller and a responder; the two replies are captured PDUs in a header
// written here.
namespace Captured {
inline const char* const GetGain = "3b 0001 0000001a 01 0001 | 00000011 00000001 00001068 0004 0001 00";
inline const char* const GetGainResponse =
    "3b 0001 0000001f 03 0001 | 00000016 00000001 00 03 c0c00000 c2a00000 00000000";
inline const char* const BadONoReply = "3b 0001 00000013 03 0001 | 0000000a 00000001 05 00";
inline const char* const AddSubscription =
    "3b 0001 0000002f 01 0001 | 00000026 00000000 00000004 0003 0001 05"
    " 00001068 0001 0001 | 00004788 0001 0001 | 0000 | 01 | 0000";
inline const char* const AddSubscriptionReply = "3b 0001 00000013 03 0001 | 0000000a 00000000 00 00";
inline const char* const PropertyChanged =
    "3b 0001 00000029 02 0001 | 00000020 00004788 0001 0001 02 0000"
    " 00001068 0001 0001 | 0004 0001 | c1400000 | 01";
inline const char* const KeepAlive = "3b 0001 0000000b 04 0001 | 0001";
}  // namespace Captured

}  // namespace Ocp1Test
