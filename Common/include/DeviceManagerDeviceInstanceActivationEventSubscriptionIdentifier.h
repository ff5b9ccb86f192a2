#pragma once

#include "DeviceManagerEventSubscriptionIdentifier.h"

namespace Common {

// A new active instance, of any device.
class DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier
    : public DeviceManagerEventSubscriptionIdentifier {
public:
    std::int32_t eventKind() const override { return DeviceInstanceActivationEventKind; }
};

}  // namespace Common
