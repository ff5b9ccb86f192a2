/*
 * Switches the layer to NotStarted when built and back to Normal when destroyed, logging instead
 * of propagating a std::exception from the switch back.
 */
#include "UpdateLockImpl.h"

#include <exception>

#include "Logger.h"

namespace DeviceLayer {

UpdateLockImpl::UpdateLockImpl(DeviceLayerImpl* layer) : layer_(layer)
{
    layer_->setOperationMode(OperationMode::NotStarted);
}

UpdateLockImpl::~UpdateLockImpl()
{
    try {
        layer_->setOperationMode(OperationMode::Normal);
    } catch (const std::exception& e) {
        KORVO_LOG(Error) << "Releasing the update lock failed: " << e.what();
    }
}

}  // namespace DeviceLayer
