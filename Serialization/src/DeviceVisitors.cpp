/*
 * Writes the members of devices and device instances from state only the device layer holds,
 * fetched through the installed accessor, which throws std::runtime_error when none is installed.
 * Each lookup runs through lookUpOrNotFound, so a device or instance removed meanwhile surfaces as
 * JSONSerializerException NotFound.
 */
#include "DeviceVisitors.h"

#include "DeviceLayerAccessor.h"
#include "DeviceLookup.h"
#include "IDeviceLayer.h"

namespace Serialization {

using namespace VisitorSupport;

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

const char* classificationName(DeviceLayer::InstanceClassification classification)
{
    switch (classification) {
    case DeviceLayer::InstanceClassification::Active: return "Active";
    case DeviceLayer::InstanceClassification::Incoming: return "Incoming";
    default: return "Unclassified";
    }
}

}  // namespace

void IDeviceVisitor::writeMembers(JsonWriter& out, Common::IDevice& device)
{
    const auto deviceId = device.getDeviceId();
    // The layer and the state are fetched before anything is written, so a failed lookup leaves no
    // members of this device in the output.
    const auto layer = getDeviceLayer();
    const auto state = lookUpOrNotFound([&] { return layer->getDeviceManager().getDeviceState(deviceId); });
    out.member("State", stateName(state));
    out.member("UUID", idText(deviceId));
}

void OcaDeviceInstanceVisitor::writeMembers(JsonWriter& out, Common::IDeviceInstance& instance)
{
    const auto layer = getDeviceLayer();
    const auto entry = lookUpOrNotFound([&] {
        const auto device = layer->getDeviceManager().getDeviceOfInstance(&instance);
        // A layer that knows no device for the instance throws NotFound here; lookUpOrNotFound
        // does not catch it, so it passes through unchanged.
        if (!device) throw JSONSerializerException(JSONSerializerException::NotFound);
        return device->getInstanceOf(&instance);
    });
    out.member("Classification", classificationName(entry.classification));
    out.member("UUID", idText(entry.instanceId));
}

}  // namespace Serialization
