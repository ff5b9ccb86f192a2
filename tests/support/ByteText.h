#pragma once

// Bytes from text and back, for settings and stored records written as readable strings.

#include <cstdint>
#include <string>
#include <vector>

namespace KorvoTest {

inline std::vector<std::uint8_t> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}
inline std::string text(const std::vector<std::uint8_t>& data)
{
    return {data.begin(), data.end()};
}

}  // namespace KorvoTest
