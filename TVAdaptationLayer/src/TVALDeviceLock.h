#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "IDevice.h"
#include "TVALExceptions.h"

namespace TVAL {

// The lock of a frame's device, held for one operation of the frame, of one of its channels or of
// the model adapter on them. The device is kept alive while it is held. A device that is gone fails
// with "Frame no longer exist", carrying the id of the frame or channel that asked.
class TVALDeviceLock {
public:
    TVALDeviceLock(const std::weak_ptr<Common::IDevice>& device, const std::string& objectId)
        : device(device.lock())
    {
        if (!this->device) throw TVALFrameException(objectId, "Frame no longer exist");
        mutex = this->device->getLock();
        lock = std::unique_lock(*mutex);
    }

    Common::IDevice& get() const { return *device; }

private:
    std::shared_ptr<Common::IDevice> device;
    std::shared_ptr<std::recursive_mutex> mutex;
    std::unique_lock<std::recursive_mutex> lock;
};

}  // namespace TVAL
