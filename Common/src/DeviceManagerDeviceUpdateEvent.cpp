/*
 * Holds an immutable event saying that one device changed, carrying only its identifier under
 * "DeviceManager.DeviceUpdate".
 */
#include "DeviceManagerDeviceUpdateEvent.h"

namespace Common {

DeviceManagerDeviceUpdateEvent::DeviceManagerDeviceUpdateEvent(const Identifier& deviceId) : deviceId_(deviceId) {}

std::string DeviceManagerDeviceUpdateEvent::getName() const { return "DeviceManager.DeviceUpdate"; }

Identifier DeviceManagerDeviceUpdateEvent::getDeviceId() const { return deviceId_; }

}  // namespace Common
