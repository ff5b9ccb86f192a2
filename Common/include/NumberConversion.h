#pragma once

#include <cstdint>
#include <string>

namespace Common {

// Decimal text to a 32-bit unsigned value with the C library's strtoul rules: leading white space and
// a sign are accepted (a minus wraps around), parsing stops at the first non-digit. No digit throws
// std::invalid_argument("invalid stoul argument"); a magnitude beyond 32 bits throws
// std::out_of_range("stoul argument out of range"). These texts reach clients.
std::uint32_t stoul32(const std::string& text);

// The same rules for a signed 32-bit value: "invalid stol argument", "stol argument out of range".
std::int32_t stol32(const std::string& text);

// A signed 64-bit value: "invalid stoll argument", "stoll argument out of range".
std::int64_t stoll64(const std::string& text);

// The C library's strtof in the "C" locale (leading white space, a sign, decimal or hexadecimal
// digits, "inf", "nan"; parsing stops at the first character that does not fit). No number throws
// std::invalid_argument("invalid stof argument"); a value beyond float's range, or one too small to be
// represented, throws std::out_of_range("stof argument out of range").
float stof32(const std::string& text);

// Numbers of JSON documents (doubles) where a cast would be undefined: NaN, infinities and values
// the target cannot hold throw std::out_of_range("Number out of range."); this text reaches clients.
// The whole part toward zero as a 64-bit integer.
std::int64_t truncateToInt64(double value);
// The nearest float.
float narrowToFloat(double value);

}  // namespace Common
