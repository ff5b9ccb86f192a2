#pragma once

#include <cstdint>

namespace DeviceLayer {

// How the device layer treats update requests: NotStarted queues them without processing (or
// drops them before the first queue exists), Initializing holds them until the project is loaded,
// Normal processes them, Disposing drops them.
enum class OperationMode : std::int32_t { NotStarted = 0, Initializing = 1, Normal = 2, Disposing = 3 };

}  // namespace DeviceLayer
