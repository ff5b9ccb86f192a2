/*
 * Carries a device-manager update event, which names only the device whose state or management
 * changed; handlers subscribe per device.
 */
#pragma once

#include <string>

#include "IDeviceManagerDeviceUpdateEvent.h"

namespace Common {

class DeviceManagerDeviceUpdateEvent : public IDeviceManagerDeviceUpdateEvent {
public:
    explicit DeviceManagerDeviceUpdateEvent(const Identifier& deviceId);

    std::string getName() const override;
    Identifier getDeviceId() const override;

private:
    Identifier deviceId_;
};

}  // namespace Common
