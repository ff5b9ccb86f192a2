/*
 * Renders a device instance as its identifier text and classification, found by asking the device
 * layer's device manager which device owns the instance. Writing from JSON is not supported.
 */
#include "OcaDeviceInstanceVisitor.h"

#include "DeviceLayerAccessor.h"
#include "DeviceLookup.h"
#include "IDeviceInstance.h"
#include "IDeviceLayer.h"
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
    // Any classification other than Active or Incoming is reported as Unclassified.
    default: return "Unclassified";
    }
}

}  // namespace

// Selected for any IOcaDevice; only device instances can be rendered.
json OcaDeviceInstanceVisitor::serialize(Common::IJSONSerializer&, Common::IJSONObject& object)
{
    auto& instance = castTo<Common::IDeviceInstance>(object);
    const auto layer = getDeviceLayer();
    const auto entry = lookUpOrNotFound([&] {
        const auto device = layer->getDeviceManager().getDeviceOfInstance(&instance);
        // Without an owning device the lambda throws a NotFound JSONSerializerException instead of
        // calling getInstanceOf.
        if (!device) throw JSONSerializerException(JSONSerializerException::NotFound);
        return device->getInstanceOf(&instance);
    });
    // Both members come from the entry that getInstanceOf returned; idText turns the instance
    // identifier into text.
    return {{"UUID", idText(entry.instanceId)}, {"Classification", classificationName(entry.classification)}};
}

void OcaDeviceInstanceVisitor::deserialize(const json&, Common::IJSONObject&) { throwNotSupported(); }

}  // namespace Serialization
