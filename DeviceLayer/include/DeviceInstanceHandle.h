#pragma once

#include <memory>
#include <mutex>

#include "IDeviceInstance.h"
#include "IDeviceInstanceHandle.h"
#include "KorvoIDGenerator.h"

namespace DeviceLayer {

// Keeps the device lock alive and reaches the instance weakly, so a removed instance makes
// lock() fail instead of keeping it alive.
class DeviceInstanceHandle : public Common::IDeviceInstanceHandle {
public:
    DeviceInstanceHandle(const Common::Identifier& deviceId, std::shared_ptr<std::recursive_mutex> deviceLock,
                         std::weak_ptr<Common::IDeviceInstance> instance);
    DeviceInstanceHandle(const DeviceInstanceHandle&) = default;

    std::shared_ptr<Common::ILockedDeviceInstance> lock() override;
    bool equals(const std::shared_ptr<Common::IDeviceInstanceHandle>& other) override;

    const Common::Identifier& getDeviceId() const { return deviceId_; }
    const std::weak_ptr<Common::IDeviceInstance>& getInstance() const { return instance_; }

private:
    Common::Identifier deviceId_;
    std::shared_ptr<std::recursive_mutex> deviceLock_;
    std::weak_ptr<Common::IDeviceInstance> instance_;
};

}  // namespace DeviceLayer
