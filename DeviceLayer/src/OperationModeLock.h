#pragma once

#include "DeviceLayerImpl.h"
#include "IAcquiredLock.h"

namespace DeviceLayer {

// Holds the device layer in one operation mode; Normal once released. Initializing (for a recall)
// makes instance updates wait in their own queue; NotStarted (for an update lock) leaves them
// queued unprocessed.
class OperationModeLock : public Common::IAcquiredLock {
public:
    // `name` names the lock in the log, should its release fail.
    OperationModeLock(DeviceLayerImpl* layer, OperationMode held, const char* name);
    ~OperationModeLock() override;

    OperationModeLock(const OperationModeLock&) = delete;
    OperationModeLock& operator=(const OperationModeLock&) = delete;

private:
    DeviceLayerImpl* layer_;
    const char* name_;
};

}  // namespace DeviceLayer
