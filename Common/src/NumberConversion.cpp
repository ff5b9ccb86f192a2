/*
 * Parses decimal text into 32- and 64-bit integers and floats, throwing std::invalid_argument when
 * no digit or number is read and std::out_of_range when the value does not fit, and narrows
 * doubles with the same range check. The integer parsers share readDecimal, which builds the
 * magnitude against a caller's limit; signedValue adds the sign and the negative range. Text after
 * the last digit is ignored.
 */
#include "NumberConversion.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace Common {
namespace {

// Digits after optional white space and sign, saturating beyond `limit`.
struct DecimalText {
    bool negative = false;
    bool digits = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
};

DecimalText readDecimal(const std::string& text, std::uint64_t limit)
{
    DecimalText result;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) result.negative = text[i++] == '-';
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        result.digits = true;
        if (result.overflow) continue;  // keep consuming digits without growing
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests magnitude * 10 + digit > limit without overflowing: with limit 4294967295 and
        // magnitude 429496729, digit 5 gives 4294967290 / 10 = 429496729, not greater, so
        // 4294967295 is kept; digit 6 gives 429496728 and sets overflow.
        if (result.magnitude > (limit - digit) / 10) {
            result.overflow = true;
        } else {
            result.magnitude = result.magnitude * 10 + digit;
        }
    }
    return result;
}

// A signed value of at most `bits` bits; the texts name the conversion.
std::int64_t signedValue(const std::string& text, std::int64_t maximum, const char* invalid, const char* outOfRange)
{
    // The negative range reaches one further than the positive one.
    const auto limit = static_cast<std::uint64_t>(maximum) + 1;
    const auto read = readDecimal(text, limit);
    if (!read.digits) throw std::invalid_argument(invalid);
    // For int32 the limit is 2147483648, so "-2147483648" is accepted while "2147483648" throws.
    if (read.overflow || (!read.negative && read.magnitude == limit)) throw std::out_of_range(outOfRange);
    // Negating in unsigned arithmetic avoids a signed overflow for the largest negative magnitude.
    return read.negative ? static_cast<std::int64_t>(0 - read.magnitude) : static_cast<std::int64_t>(read.magnitude);
}

}  // namespace

std::uint32_t stoul32(const std::string& text)
{
    const auto read = readDecimal(text, UINT32_MAX);
    if (!read.digits) throw std::invalid_argument("invalid stoul argument");
    if (read.overflow) throw std::out_of_range("stoul argument out of range");
    const auto value = static_cast<std::uint32_t>(read.magnitude);
    // A leading minus wraps modulo 2^32, so "-1" returns 4294967295 rather than throwing.
    return read.negative ? static_cast<std::uint32_t>(0u - value) : value;
}

std::int32_t stol32(const std::string& text)
{
    return static_cast<std::int32_t>(
        signedValue(text, std::numeric_limits<std::int32_t>::max(), "invalid stol argument", "stol argument out of range"));
}

std::int64_t stoll64(const std::string& text)
{
    return signedValue(text, std::numeric_limits<std::int64_t>::max(), "invalid stoll argument",
                       "stoll argument out of range");
}

float stof32(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtof does not clear errno on success, so a leftover ERANGE from an earlier call would
    // otherwise raise out_of_range.
    errno = 0;
    const float value = std::strtof(begin, &end);
    if (end == begin) throw std::invalid_argument("invalid stof argument");
    if (errno == ERANGE) throw std::out_of_range("stof argument out of range");
    return value;
}

std::int64_t truncateToInt64(double value)
{
    // -2^63 is a 64-bit integer, 2^63 is not; NaN fails both comparisons.
    if (!(value >= -0x1p63 && value < 0x1p63)) throw std::out_of_range("Number out of range.");
    // The cast truncates toward zero: -1.9 gives -1.
    return static_cast<std::int64_t>(value);
}

float narrowToFloat(double value)
{
    // NaN and infinities fail the comparison and throw; finite values in range are rounded to a
    // float.
    if (!(std::fabs(value) <= std::numeric_limits<float>::max())) throw std::out_of_range("Number out of range.");
    return static_cast<float>(value);
}

}  // namespace Common
