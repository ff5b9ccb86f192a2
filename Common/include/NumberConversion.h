#pragma once

#include <cstdint>
#include <string>

namespace Common {

// Decimal text to a 32-bit unsigned value with the C library's strtoul rules: leading white space and
// a sign are accepted (a minus wraps around), parsing stops at the first non-digit. No digit throws
// std::invalid_argument("invalid stoul argument"); a magnitude beyond 32 bits throws
// std::out_of_range("stoul argument out of range"). These texts reach clients.
std::uint32_t stoul32(const std::string& text);

}  // namespace Common
