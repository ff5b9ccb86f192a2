/*
 * Generic mode lock: the constructor switches the layer into the given mode, and the destructor
 * switches it back to Normal, logging a failure under name_.
 */
#include "OperationModeLock.h"

#include <exception>

#include "Logger.h"

namespace DeviceLayer {

OperationModeLock::OperationModeLock(DeviceLayerImpl* layer, OperationMode held, const char* name)
    : layer_(layer), name_(name)
{
    layer_->setOperationMode(held);
}

OperationModeLock::~OperationModeLock()
{
    try {
        layer_->setOperationMode(OperationMode::Normal);
    } catch (const std::exception& e) {
        KORVO_LOG(Error) << "Releasing the " << name_ << " lock failed: " << e.what();
    }
}

}  // namespace DeviceLayer
