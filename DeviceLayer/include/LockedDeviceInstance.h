#pragma once

#include <memory>
#include <mutex>

#include "ILockedDeviceInstance.h"

namespace DeviceLayer {

// Holds the device lock from construction to destruction; release it on the thread that took it.
class LockedDeviceInstance : public Common::ILockedDeviceInstance {
public:
    LockedDeviceInstance(std::shared_ptr<std::recursive_mutex> deviceLock,
                         std::shared_ptr<Common::IDeviceInstance> instance);

    std::shared_ptr<Common::IDeviceInstance> getInstance() override;

private:
    std::shared_ptr<std::recursive_mutex> deviceLock_;
    std::unique_lock<std::recursive_mutex> guard_;  // declared after deviceLock_: unlocks before it is released
    std::shared_ptr<Common::IDeviceInstance> instance_;
};

}  // namespace DeviceLayer
