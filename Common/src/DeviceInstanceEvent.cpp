/*
 * Holds an immutable event that names a device, one of its instances and the OCA event data that
 * came with it, all under the fixed name "Device.Event".
 */
#include "DeviceInstanceEvent.h"

namespace Common {

DeviceInstanceEvent::DeviceInstanceEvent(const Identifier& deviceId, const Identifier& instanceId,
                                         std::shared_ptr<OCAModel::OcaEventData> eventData)
    : deviceId_(deviceId), instanceId_(instanceId), eventData_(std::move(eventData))
{
}

std::string DeviceInstanceEvent::getName() const
{
    return "Device.Event";
}

Identifier DeviceInstanceEvent::getDeviceId() const
{
    return deviceId_;
}

Identifier DeviceInstanceEvent::getInstanceId() const
{
    return instanceId_;
}

// Only a weak reference is handed out, so callers must lock it and handle data that is already
// gone.
std::weak_ptr<OCAModel::OcaEventData> DeviceInstanceEvent::getEventData() const
{
    return eventData_;
}

}  // namespace Common
