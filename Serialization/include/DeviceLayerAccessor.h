#pragma once

#include <functional>
#include <memory>

namespace Common {
class IDeviceLayer;
}

namespace Serialization {

// Device and instance renderings ask the device layer for device states and instance entries.
// The backend installs its device-layer accessor when it is created; without one, or when the
// accessor yields nothing, those renderings throw std::runtime_error "No instance.".
using DeviceLayerAccessor = std::function<std::shared_ptr<Common::IDeviceLayer>()>;

// Safe to call while other threads serialize; an empty accessor uninstalls.
void setDeviceLayerAccessor(DeviceLayerAccessor accessor);

// The installed accessor's device layer; throws std::runtime_error "No instance." when there is none.
std::shared_ptr<Common::IDeviceLayer> getDeviceLayer();

}  // namespace Serialization
