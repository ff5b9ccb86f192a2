/*
 * Carries one discovery event of the device layer: the device's identifier and whether it was
 * found or lost, delivered to DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier subscribers
 * for any device.
 */
#pragma once

#include <cstdint>
#include <string>

#include "IDeviceManagerDeviceDiscoveryEvent.h"

namespace Common {

class DeviceManagerDeviceDiscoveryEvent : public IDeviceManagerDeviceDiscoveryEvent {
public:
    DeviceManagerDeviceDiscoveryEvent(const Identifier& deviceId, std::int32_t found);

    std::string getName() const override;
    Identifier getDeviceId() const override;
    std::int32_t isFound() const override;

private:
    Identifier deviceId_;
    std::int32_t found_;
};

}  // namespace Common
