#pragma once

// Renderings of devices and device instances, which ask the device layer about the object they
// render. Neither can be written to (code 0).

#include "IDevice.h"
#include "IDeviceInstance.h"
#include "VisitorSupport.h"

namespace Serialization {

// A device: its identifier and its state as the device manager reports it.
class IDeviceVisitor : public VisitorOf<IDeviceVisitor, Common::IDevice> {
public:
    static void writeMembers(JsonWriter& out, Common::IDevice& device);
};

// A device instance: its identifier and classification within its device. Selected for any
// IOcaDevice; only device instances can be rendered.
class OcaDeviceInstanceVisitor : public VisitorOf<OcaDeviceInstanceVisitor, Common::IDeviceInstance> {
public:
    static void writeMembers(JsonWriter& out, Common::IDeviceInstance& instance);
};

}  // namespace Serialization
