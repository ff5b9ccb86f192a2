#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "Identifier.h"
#include "InstanceClassification.h"

namespace Common {
class IDeviceInstance;
}

namespace DeviceLayer {

// One element of a device's instance list.
struct DeviceInstanceEntry {
    Common::Identifier instanceId{};
    InstanceClassification classification = InstanceClassification::Unclassified;
    std::int64_t creationTime = 0;  // seconds since 1970-01-01 UTC
    std::shared_ptr<Common::IDeviceInstance> instance;
    std::shared_ptr<std::recursive_mutex> lock;  // the owning device's lock
};

}  // namespace DeviceLayer
