#include "OcaDeviceInstanceVisitor.h"

#include "DeviceLayerAccessor.h"
#include "IDevice.h"
#include "IDeviceInstance.h"
#include "IDeviceLayer.h"
#include "IDeviceManager.h"
#include "IDeviceRepository.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

namespace {

const char* classificationName(DeviceLayer::InstanceClassification classification)
{
    switch (classification) {
    case DeviceLayer::InstanceClassification::Active: return "Active";
    case DeviceLayer::InstanceClassification::Incoming: return "Incoming";
    default: return "Unclassified";
    }
}

}  // namespace

// Selected for any IOcaDevice; only device instances can be rendered.
json OcaDeviceInstanceVisitor::serialize(Common::IJSONSerializer&, Common::IJSONObject& object)
{
    auto& instance = castTo<Common::IDeviceInstance>(object);
    const auto layer = getDeviceLayer();
    DeviceLayer::DeviceInstanceEntry entry;
    try {
        const auto device = layer->getDeviceManager().getDeviceOfInstance(&instance);
        if (!device) throw JSONSerializerException(JSONSerializerException::NotFound);
        entry = device->getInstanceOf(&instance);
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
        throw JSONSerializerException(JSONSerializerException::NotFound);
    } catch (const DeviceLayer::IDeviceRepository::DeviceNotFoundException&) {
        throw JSONSerializerException(JSONSerializerException::NotFound);
    } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
        throw JSONSerializerException(JSONSerializerException::NotFound);
    }
    return {{"UUID", idText(entry.instanceId)}, {"Classification", classificationName(entry.classification)}};
}

void OcaDeviceInstanceVisitor::deserialize(const json&, Common::IJSONObject&) { throwNotSupported(); }

}  // namespace Serialization
