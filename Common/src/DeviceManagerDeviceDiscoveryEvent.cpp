/*
 * Holds an immutable event saying that a device was found or lost; isFound returns the raw flag,
 * and zero means lost to the subscription manager.
 */
#include "DeviceManagerDeviceDiscoveryEvent.h"

namespace Common {

DeviceManagerDeviceDiscoveryEvent::DeviceManagerDeviceDiscoveryEvent(const Identifier& deviceId, std::int32_t found)
    : deviceId_(deviceId), found_(found)
{
}

std::string DeviceManagerDeviceDiscoveryEvent::getName() const { return "DeviceManager.DeviceDiscovery"; }

Identifier DeviceManagerDeviceDiscoveryEvent::getDeviceId() const { return deviceId_; }

std::int32_t DeviceManagerDeviceDiscoveryEvent::isFound() const { return found_; }

}  // namespace Common
