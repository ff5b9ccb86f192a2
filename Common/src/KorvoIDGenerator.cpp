/*
 * Creates, prints and parses 16-byte identifiers. Device identifiers are name-based SHA-1 UUIDs
 * under a fixed namespace, so the same descriptor always yields the same ID, while other
 * identifiers are random. toString and parseId convert between the bytes and the lower-case
 * 8-4-4-4-12 hex text.
 */
#include "KorvoIDGenerator.h"

#include <stdexcept>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/random_generator.hpp>

#include "Logger.h"

namespace Common {
namespace {

constexpr Identifier deviceNamespace{{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
                                      0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Identifier KorvoIDGenerator::generateDeviceId(const std::string& descriptor)
{
    // Deterministic: equal descriptors map to the same ID, so a device found again keeps its
    // identifier.
    const Identifier id = boost::uuids::name_generator_sha1(deviceNamespace)(descriptor.data(), descriptor.size());
    KORVO_LOG(Trace) << "Generated Device ID [" << toString(id) << "] from '" << descriptor << "'";
    return id;
}

Identifier KorvoIDGenerator::generateRandomId()
{
    // The generator holds an open random source; one per thread keeps it free of shared state.
    thread_local boost::uuids::random_generator generator;
    return generator();
}

std::string KorvoIDGenerator::toString(const Identifier& id)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // 36 characters: 32 hex digits plus four hyphens.
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // A hyphen before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[id.data[i] >> 4]);
        text.push_back(digits[id.data[i] & 0x0F]);
    }
    return text;
}

Identifier KorvoIDGenerator::parseId(const std::string& text)
{
    std::string_view s(text);
    // Optional braces are stripped first; "{}" leaves an empty string, which the length check
    // below rejects.
    if (!s.empty() && s.front() == '{') {
        if (s.size() < 2 || s.back() != '}') throw std::invalid_argument("Invalid UUID");
        s = s.substr(1, s.size() - 2);
    }
    // 32 characters means bare hex; 36 means the hyphenated form, whose hyphens must sit exactly
    // at positions 8, 13, 18 and 23.
    const bool hyphens = s.size() == 36;
    if (!hyphens && s.size() != 32) throw std::invalid_argument("Invalid UUID");

    Identifier id{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (s[i] != '-') throw std::invalid_argument("Invalid UUID");
            ++i;
            continue;
        }
        const int hi = hexValue(s[i]);
        // hexValue accepts either case, so "AB" and "ab" both give 0xAB.
        const int lo = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
        if (hi < 0 || lo < 0) throw std::invalid_argument("Invalid UUID");
        id.data[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return id;
}

}  // namespace Common
