#pragma once

#include <memory>

#include "IDeviceInstance.h"

namespace Common {

// An instance together with its device's lock, held for the lifetime of this object.
class ILockedDeviceInstance {
public:
    virtual std::shared_ptr<IDeviceInstance> getInstance() = 0;
    virtual ~ILockedDeviceInstance() = default;
};

}  // namespace Common
