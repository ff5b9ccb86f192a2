#pragma once

#include <memory>

#include "DeviceState.h"
#include "IDevice.h"
#include "Identifier.h"

namespace DeviceLayer {

// Told by the update worker what an instance update did to its device.
class IDeviceStateChangeHandler {
public:
    struct DeviceStateInfo {
        Common::Identifier activeInstanceId{};
        DeviceState state = DeviceState::NotReady;
    };

    virtual void onDeviceStateChanged(std::weak_ptr<Common::IDevice> device, const DeviceStateInfo& before,
                                      const DeviceStateInfo& after) = 0;

    virtual ~IDeviceStateChangeHandler() = default;
};

}  // namespace DeviceLayer
