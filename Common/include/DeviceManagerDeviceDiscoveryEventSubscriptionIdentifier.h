#pragma once

#include "DeviceManagerEventSubscriptionIdentifier.h"

namespace Common {

// Devices found or lost, of any device.
class DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier : public DeviceManagerEventSubscriptionIdentifier {
public:
    std::int32_t eventKind() const override { return DeviceDiscoveryEventKind; }
};

}  // namespace Common
