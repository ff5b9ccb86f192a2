#pragma once

#include <functional>
#include <memory>

#include "IDeviceManager.h"
#include "ISubscriptionManager.h"

namespace TVAL {

// What frames and channels reach of the backend: the device manager for device states, and the
// subscription manager their event proxies subscribe through (held weakly: a frame does not keep
// the backend alive).
struct TVALObjectServices {
    std::function<DeviceLayer::IDeviceManager&()> deviceManager;
    std::weak_ptr<Common::ISubscriptionManager> subscriptions;
};

}  // namespace TVAL
