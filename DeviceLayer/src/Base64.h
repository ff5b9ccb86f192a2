#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DeviceLayer::Base64 {

// Standard alphabet with "=" padding.
std::string encode(const std::vector<std::uint8_t>& data);
// Throws std::invalid_argument("Invalid Base64 text.") for anything but padded standard Base64.
std::vector<std::uint8_t> decode(const std::string& text);

}  // namespace DeviceLayer::Base64
