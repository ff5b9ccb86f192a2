#pragma once

#include <cstdint>

namespace DeviceLayer {

// A device's state as the device manager reports it: the device state, or Unmanaged.
enum class DeviceManagerState : std::int32_t {
    NotReady = 0,
    Unmanaged = 1,
    Virtual = 2,
    Offline = 3,
    OutOfSync = 4,
    InSync = 5,
    Incompatible = 6
};

}  // namespace DeviceLayer
