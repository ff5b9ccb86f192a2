#include "IDeviceVisitor.h"

#include "DeviceLayerAccessor.h"
#include "IDevice.h"
#include "IDeviceLayer.h"
#include "IDeviceManager.h"
#include "IDeviceRepository.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

namespace {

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
    DeviceLayer::DeviceManagerState state{};
    try {
        state = layer->getDeviceManager().getDeviceState(deviceId);
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
        throw JSONSerializerException(JSONSerializerException::NotFound);
    } catch (const DeviceLayer::IDeviceRepository::DeviceNotFoundException&) {
        throw JSONSerializerException(JSONSerializerException::NotFound);
    } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
        throw JSONSerializerException(JSONSerializerException::NotFound);
    }
    return {{"UUID", idText(deviceId)}, {"State", stateName(state)}};
}

void IDeviceVisitor::deserialize(const json&, Common::IJSONObject&) { throwNotSupported(); }

}  // namespace Serialization
