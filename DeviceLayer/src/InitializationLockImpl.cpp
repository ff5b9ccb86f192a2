/*
 * Sets the layer to Initializing when built and back to Normal when destroyed, logging a
 * std::exception from that switch instead of letting it leave the destructor.
 */
#include "InitializationLockImpl.h"

#include <exception>

#include "Logger.h"

namespace DeviceLayer {

InitializationLockImpl::InitializationLockImpl(DeviceLayerImpl* layer) : layer_(layer)
{
    layer_->setOperationMode(OperationMode::Initializing);
}

InitializationLockImpl::~InitializationLockImpl()
{
    try {
        layer_->setOperationMode(OperationMode::Normal);
    } catch (const std::exception& e) {
        KORVO_LOG(Error) << "Releasing the initialization lock failed: " << e.what();
    }
}

}  // namespace DeviceLayer
