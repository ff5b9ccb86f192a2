/*
 * Renders a device as its UUID and a State name that is queried from the device layer's device
 * manager; applying JSON to a device is not supported.
 */
#include "IDeviceVisitor.h"

#include "DeviceLayerAccessor.h"
#include "DeviceLookup.h"
#include "IDeviceLayer.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

namespace {

// Maps the manager's states to lowercase names, so OutOfSync becomes "outofsync".
const char* stateName(DeviceLayer::DeviceManagerState state)
{
    switch (state) {
    case DeviceLayer::DeviceManagerState::Unmanaged: return "unmanaged";
    case DeviceLayer::DeviceManagerState::Virtual: return "virtual";
    case DeviceLayer::DeviceManagerState::Offline: return "offline";
    case DeviceLayer::DeviceManagerState::OutOfSync: return "outofsync";
    case DeviceLayer::DeviceManagerState::InSync: return "insync";
    default: return "notready";  // NotReady, Incompatible and anything unnamed
    }
}

}  // namespace

json IDeviceVisitor::serialize(Common::IJSONSerializer&, Common::IJSONObject& object)
{
    auto& device = castTo<Common::IDevice>(object);
    const auto deviceId = device.getDeviceId();
    const auto layer = getDeviceLayer();
    // The lambda captures layer and deviceId by reference and runs inside lookUpOrNotFound during
    // this call.
    const auto state = lookUpOrNotFound([&] { return layer->getDeviceManager().getDeviceState(deviceId); });
    return {{"UUID", idText(deviceId)}, {"State", stateName(state)}};
}

void IDeviceVisitor::deserialize(const json&, Common::IJSONObject&) { throwNotSupported(); }

}  // namespace Serialization
