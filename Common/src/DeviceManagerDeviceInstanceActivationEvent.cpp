/*
 * Holds an immutable event recording that a device switched its active instance. It carries the
 * device, the newly active instance and the one it replaced, under the fixed name
 * "DeviceManager.DeviceInstanceActivation".
 */
#include "DeviceManagerDeviceInstanceActivationEvent.h"

namespace Common {

DeviceManagerDeviceInstanceActivationEvent::DeviceManagerDeviceInstanceActivationEvent(
    const Identifier& deviceId, const Identifier& activeInstanceId, const Identifier& previousInstanceId)
    : deviceId_(deviceId), activeInstanceId_(activeInstanceId), previousInstanceId_(previousInstanceId)
{
}

std::string DeviceManagerDeviceInstanceActivationEvent::getName() const
{
    return "DeviceManager.DeviceInstanceActivation";
}

Identifier DeviceManagerDeviceInstanceActivationEvent::getDeviceId() const { return deviceId_; }

Identifier DeviceManagerDeviceInstanceActivationEvent::getActiveInstanceId() const { return activeInstanceId_; }

// When this event is delivered, the subscription manager drops every subscription keyed on this
// previous instance.
Identifier DeviceManagerDeviceInstanceActivationEvent::getPreviousInstanceId() const { return previousInstanceId_; }

}  // namespace Common
