#pragma once

#include <memory>
#include <string>

#include "IDeviceInstanceFactory.h"
#include "IDeviceInstanceHandle.h"

namespace Common {

// What the device extension calls, from its own threads.
class IDeviceComponentHost {
public:
    // Throws DeviceInstanceFactoryNotFoundException when no factory is registered for typeId.
    virtual std::shared_ptr<IDeviceInstanceHandle> announceDeviceInstance(const std::string& typeId,
                                                                          const std::string& descriptor) = 0;
    virtual void registerFactory(std::shared_ptr<DeviceLayer::IDeviceInstanceFactory> factory) = 0;
    virtual void unregisterFactory(const std::string& typeId) = 0;
    // The instance has new state or data; its update runs later on an update thread.
    virtual void invalidateDevice(std::weak_ptr<IDeviceInstanceHandle> handle) = 0;

    virtual ~IDeviceComponentHost() = default;
};

}  // namespace Common
