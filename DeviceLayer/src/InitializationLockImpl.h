/*
 * Declares a scoped mode lock over a DeviceLayerImpl.
 */
#pragma once

#include "DeviceLayerImpl.h"
#include "IAcquiredLock.h"

namespace DeviceLayer {

// Initializing while held, Normal once released.
class InitializationLockImpl : public Common::IAcquiredLock {
public:
    explicit InitializationLockImpl(DeviceLayerImpl* layer);
    ~InitializationLockImpl() override;

    // Copies are deleted, so only one object switches the mode back.
    InitializationLockImpl(const InitializationLockImpl&) = delete;
    InitializationLockImpl& operator=(const InitializationLockImpl&) = delete;

private:
    // Not owned; the layer must outlive the lock.
    DeviceLayerImpl* layer_;
};

}  // namespace DeviceLayer
