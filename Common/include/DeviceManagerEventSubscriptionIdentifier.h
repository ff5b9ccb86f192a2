/*
 * Base of the identifiers for the device layer's own events: kind() groups them all as
 * device-manager events and eventKind() selects discovery, update or activation.
 */
#pragma once

#include "ISubscriptionIdentifier.h"

namespace Common {

// One of the device layer's own events.
class DeviceManagerEventSubscriptionIdentifier : public ISubscriptionIdentifier {
public:
    // One value per derived identifier; discovery and activation lists serve every device, and
    // update lists serve one device each.
    static constexpr std::int32_t DeviceDiscoveryEventKind = 1;
    static constexpr std::int32_t DeviceUpdateEventKind = 2;
    static constexpr std::int32_t DeviceInstanceActivationEventKind = 3;

    std::int32_t kind() const override { return DeviceManagerEventKind; }
    virtual std::int32_t eventKind() const = 0;
};

}  // namespace Common
