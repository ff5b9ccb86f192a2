#pragma once

#include <memory>

#include "IAcquiredLock.h"
#include "IDeviceInstanceFactoryRegistry.h"
#include "IDeviceManager.h"
#include "IDeviceStateChangeHandler.h"

namespace Common {

// The device layer's lifecycle and locks, and access to its other faces.
class IDeviceLayer {
public:
    virtual ~IDeviceLayer() = default;
    virtual void shutdown() = 0;
    // Holding it: announced instances of managed devices reuse the active instances and updates
    // wait; releasing it processes them and returns to normal operation.
    virtual std::shared_ptr<IAcquiredLock> acquireInitializationLock() = 0;
    // Holding it: updates are queued but not processed until it is released.
    virtual std::shared_ptr<IAcquiredLock> acquireUpdateLock() = 0;
    virtual DeviceLayer::IDeviceManager& getDeviceManager() = 0;
    virtual DeviceLayer::IDeviceInstanceFactoryRegistry& getFactoryRegistry() = 0;
    virtual DeviceLayer::IDeviceStateChangeHandler& getStateChangeHandler() = 0;
};

}  // namespace Common
