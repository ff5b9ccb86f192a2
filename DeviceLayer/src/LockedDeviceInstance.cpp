/*
 * Holds a device's recursive mutex for this object's lifetime; sharing the mutex pointer keeps it
 * alive until guard_ unlocks it.
 */
#include "LockedDeviceInstance.h"

#include <utility>

namespace DeviceLayer {

LockedDeviceInstance::LockedDeviceInstance(std::shared_ptr<std::recursive_mutex> deviceLock,
                                           std::shared_ptr<Common::IDeviceInstance> instance)
    : deviceLock_(std::move(deviceLock)), guard_(*deviceLock_), instance_(std::move(instance))
{
}

std::shared_ptr<Common::IDeviceInstance> LockedDeviceInstance::getInstance() { return instance_; }

}  // namespace DeviceLayer
