#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Common {

// Bad input, hence an invalid argument wherever it is not translated on the way.
class Base64Exception : public std::invalid_argument {
public:
    Base64Exception() : std::invalid_argument("Invalid Base64 text.") {}
};

// RFC 4648 standard alphabet, "=" padding, no line breaks. Decoding accepts exactly the texts that
// encoding produces: length a multiple of four, padding only at the end, unused bits zero.
class Base64 {
public:
    static std::string encode(const std::vector<std::uint8_t>& data);
    static std::vector<std::uint8_t> decode(const std::string& text);
};

}  // namespace Common
