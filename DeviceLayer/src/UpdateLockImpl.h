#pragma once

#include "DeviceLayerImpl.h"
#include "IAcquiredLock.h"

namespace DeviceLayer {

// NotStarted while held (updates queue up unprocessed), Normal once released.
class UpdateLockImpl : public Common::IAcquiredLock {
public:
    explicit UpdateLockImpl(DeviceLayerImpl* layer);
    ~UpdateLockImpl() override;

    UpdateLockImpl(const UpdateLockImpl&) = delete;
    UpdateLockImpl& operator=(const UpdateLockImpl&) = delete;

private:
    DeviceLayerImpl* layer_;
};

}  // namespace DeviceLayer
