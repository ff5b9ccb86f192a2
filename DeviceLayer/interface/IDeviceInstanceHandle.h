#pragma once

#include <memory>
#include <stdexcept>

#include "ILockedDeviceInstance.h"

namespace Common {

// How the extension refers to an announced instance. It reaches the instance weakly.
class IDeviceInstanceHandle {
public:
    class NoDeviceInstanceException : public std::runtime_error {
    public:
        NoDeviceInstanceException() : std::runtime_error("Device instance no longer exists.") {}
    };

    // Takes the device's lock; throws NoDeviceInstanceException when the instance is gone.
    virtual std::shared_ptr<ILockedDeviceInstance> lock() = 0;
    // Same device and same, still existing, instance.
    virtual bool equals(const std::shared_ptr<IDeviceInstanceHandle>& other) = 0;
    virtual ~IDeviceInstanceHandle() = default;
};

}  // namespace Common
