#pragma once

#include <memory>
#include <string>

#include "IDeviceInstance.h"

namespace DeviceLayer {

// Implemented by the extension, one per device type.
class IDeviceInstanceFactory {
public:
    // A new, usable instance.
    virtual std::shared_ptr<Common::IDeviceInstance> createInstance() = 0;
    // Never changes.
    virtual std::string getTypeId() = 0;
    virtual ~IDeviceInstanceFactory() = default;
};

}  // namespace DeviceLayer
