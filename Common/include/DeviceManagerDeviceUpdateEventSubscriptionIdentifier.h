/*
 * Subscribes to the update events of one device, whereas the discovery and activation identifiers
 * name no device, so handlers are kept in one list per device.
 */
#pragma once

#include "DeviceManagerEventSubscriptionIdentifier.h"
#include "KorvoIDGenerator.h"

namespace Common {

// Changes of one device's state or management.
class DeviceManagerDeviceUpdateEventSubscriptionIdentifier : public DeviceManagerEventSubscriptionIdentifier {
public:
    explicit DeviceManagerDeviceUpdateEventSubscriptionIdentifier(const Identifier& deviceId) : deviceId_(deviceId) {}

    std::int32_t eventKind() const override { return DeviceUpdateEventKind; }
    const Identifier& getDeviceId() const { return deviceId_; }

private:
    // Key of the per-device update list, which goes when it is left empty or when the device is
    // lost.
    Identifier deviceId_;
};

}  // namespace Common
