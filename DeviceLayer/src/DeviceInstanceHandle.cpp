/*
 * A handle names one instance by device id and weak reference, together with the device's lock.
 * lock() turns the handle into a LockedDeviceInstance holding both, and throws
 * NoDeviceInstanceException once the instance is gone.
 */
#include "DeviceInstanceHandle.h"

#include <utility>

#include "LockedDeviceInstance.h"

namespace DeviceLayer {

DeviceInstanceHandle::DeviceInstanceHandle(const Common::Identifier& deviceId,
                                           std::shared_ptr<std::recursive_mutex> deviceLock,
                                           std::weak_ptr<Common::IDeviceInstance> instance)
    : deviceId_(deviceId), deviceLock_(std::move(deviceLock)), instance_(std::move(instance))
{
}

// The instance is pinned first, so the locked object never refers to an expired instance.
std::shared_ptr<Common::ILockedDeviceInstance> DeviceInstanceHandle::lock()
{
    auto instance = instance_.lock();
    if (!instance) throw NoDeviceInstanceException();
    return std::make_shared<LockedDeviceInstance>(deviceLock_, std::move(instance));
}

// Equal only for the same concrete type, the same device id and the same live instance. Two
// handles whose instance has expired compare unequal.
bool DeviceInstanceHandle::equals(const std::shared_ptr<Common::IDeviceInstanceHandle>& other)
{
    auto* handle = dynamic_cast<DeviceInstanceHandle*>(other.get());
    if (handle == nullptr || handle->deviceId_ != deviceId_) return false;
    auto mine = instance_.lock();
    return mine && mine == handle->instance_.lock();
}

}  // namespace DeviceLayer
