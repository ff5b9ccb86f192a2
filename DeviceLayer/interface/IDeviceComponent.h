#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "IDeviceComponentHost.h"
#include "ISystemComponent.h"

namespace Common {

// A component that owns devices.
class IDeviceComponent : public ISystemComponent {
public:
    // `host` is the device layer; keep it weakly and lock it for each call. `deviceSettings` holds
    // one stored record per device of the recalled project, in project order.
    virtual void restoreDevices(std::weak_ptr<IDeviceComponentHost> host,
                                const std::vector<std::vector<std::uint8_t>>& deviceSettings) = 0;

protected:
    ~IDeviceComponent() = default;
};

}  // namespace Common
