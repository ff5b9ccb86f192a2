#pragma once

#include <cstdint>

namespace DeviceLayer {

// What an instance reports about itself.
enum class InstanceState : std::uint8_t { NotReady = 0, Online = 1, Offline = 2, Virtual = 3, Incompatible = 4 };

}  // namespace DeviceLayer
