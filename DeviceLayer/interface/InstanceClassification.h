#pragma once

#include <cstdint>

namespace DeviceLayer {

// The role of one instance within its device.
enum class InstanceClassification : std::int32_t { Active = 0, Incoming = 1, Unclassified = 2 };

}  // namespace DeviceLayer
