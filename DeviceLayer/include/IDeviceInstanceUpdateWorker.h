#pragma once

#include <memory>

#include "IDeviceInstanceUpdateQueue.h"

namespace DeviceLayer {

// A pool of threads running queued instance updates.
class IDeviceInstanceUpdateWorker {
public:
    virtual void start() = 0;
    // Returns once every request queued before the call has been processed and the threads ended.
    virtual void stop() = 0;
    // Only while stopped.
    virtual void setQueue(std::shared_ptr<IDeviceInstanceUpdateQueue> queue) = 0;

    virtual ~IDeviceInstanceUpdateWorker() = default;
};

}  // namespace DeviceLayer
