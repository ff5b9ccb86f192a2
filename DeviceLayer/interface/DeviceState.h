#pragma once

#include <cstdint>

namespace DeviceLayer {

// A device's state, derived from its active and incoming instances.
enum class DeviceState : std::int32_t { NotReady = 0, Virtual = 1, Offline = 2, InSync = 3, Incompatible = 4, OutOfSync = 5 };

}  // namespace DeviceLayer
