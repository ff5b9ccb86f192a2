#include "DeviceLayerAccessor.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "IDeviceLayer.h"

namespace Serialization {

namespace {

std::mutex accessorMutex;
DeviceLayerAccessor installedAccessor;  // guarded by accessorMutex

}  // namespace

void setDeviceLayerAccessor(DeviceLayerAccessor accessor)
{
    std::lock_guard<std::mutex> lock(accessorMutex);
    installedAccessor = std::move(accessor);
}

std::shared_ptr<Common::IDeviceLayer> getDeviceLayer()
{
    DeviceLayerAccessor accessor;
    {
        std::lock_guard<std::mutex> lock(accessorMutex);
        accessor = installedAccessor;
    }
    // Called outside the mutex: the backend's accessor takes its own locks.
    std::shared_ptr<Common::IDeviceLayer> layer = accessor ? accessor() : nullptr;
    if (!layer) throw std::runtime_error("No instance.");
    return layer;
}

}  // namespace Serialization
