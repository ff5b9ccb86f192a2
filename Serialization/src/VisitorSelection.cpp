#include "VisitorSelection.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "IDevice.h"
#include "IDeviceInstanceEvent.h"
#include "IDeviceManagerDeviceDiscoveryEvent.h"
#include "IDeviceManagerDeviceUpdateEvent.h"
#include "IDeviceManagerEvent.h"
#include "IEvent.h"
#include "OCAModel.h"

#include "IDeviceInstanceEventVisitor.h"
#include "IDeviceManagerDeviceDiscoveryEventVisitor.h"
#include "IDeviceManagerDeviceUpdateEventVisitor.h"
#include "IDeviceManagerEventVisitor.h"
#include "IDeviceVisitor.h"
#include "IEventVisitor.h"
#include "OcaActuatorVisitor.h"
#include "OcaBlockVisitor.h"
#include "OcaBooleanActuatorVisitor.h"
#include "OcaBooleanSensorVisitor.h"
#include "OcaClassIdentificationVisitor.h"
#include "OcaDeviceInstanceVisitor.h"
#include "OcaDeviceManagerVisitor.h"
#include "OcaEventIDVisitor.h"
#include "OcaFirmwareManagerVisitor.h"
#include "OcaFrequencyActuatorVisitor.h"
#include "OcaGainVisitor.h"
#include "OcaLevelSensorVisitor.h"
#include "OcaManagerDescriptorVisitor.h"
#include "OcaManagerVisitor.h"
#include "OcaObjectIdentificationVisitor.h"
#include "OcaPortIDVisitor.h"
#include "OcaPortVisitor.h"
#include "OcaPowerManagerVisitor.h"
#include "OcaRootVisitor.h"
#include "OcaSensorVisitor.h"
#include "OcaStringSensorVisitor.h"
#include "OcaSwitchVisitor.h"
#include "OcaTemperatureSensorVisitor.h"
#include "OcaTypedActuatorVisitor.h"
#include "OcaTypedSensorVisitor.h"
#include "OcaVersionVisitor.h"
#include "OcaVeskImpedanceSweepDataSensorVisitor.h"
#include "OcaWorkerVisitor.h"

namespace Serialization {

namespace {

using Action = std::function<void(ISerializationVisitor&)>;

struct Rule {
    bool (*matches)(Common::IJSONObject&);
    void (*run)(const Action&);
};

template <typename Model, typename Visitor>
constexpr Rule rule()
{
    return {[](Common::IJSONObject& object) { return dynamic_cast<Model*>(&object) != nullptr; },
            [](const Action& action) {
                Visitor visitor;  // stateless, made for this selection only
                action(visitor);
            }};
}

using namespace OCAModel;
using namespace Common;

// First match wins. Derived classes mostly come before their bases, but the worker comes before
// the plain actuator and sensor classes: a string actuator, or a sensor of a class not listed,
// renders as a plain worker (no "ReadingState").
constexpr std::array<Rule, 41> rules{
    rule<IDeviceManagerDeviceDiscoveryEvent, IDeviceManagerDeviceDiscoveryEventVisitor>(),
    rule<IDeviceManagerDeviceUpdateEvent, IDeviceManagerDeviceUpdateEventVisitor>(),
    rule<IDeviceManagerEvent, IDeviceManagerEventVisitor>(),
    rule<IDeviceInstanceEvent, IDeviceInstanceEventVisitor>(),
    rule<IEvent, IEventVisitor>(),
    rule<IDevice, IDeviceVisitor>(),
    rule<OcaManagerDescriptor, OcaManagerDescriptorVisitor>(),
    rule<OcaPortID, OcaPortIDVisitor>(),
    rule<OcaClassIdentification, OcaClassIdentificationVisitor>(),
    rule<OcaObjectIdentification, OcaObjectIdentificationVisitor>(),
    rule<OcaPort, OcaPortVisitor>(),
    rule<OcaVersion, OcaVersionVisitor>(),
    rule<OcaEventID, OcaEventIDVisitor>(),
    rule<IOcaVeskImpedanceSweepDataSensor, OcaVeskImpedanceSweepDataSensorVisitor>(),
    rule<IOcaDevice, OcaDeviceInstanceVisitor>(),
    rule<IOcaDeviceManager, OcaDeviceManagerVisitor>(),
    rule<IOcaBlock, OcaBlockVisitor>(),
    rule<IOcaGain, OcaGainVisitor>(),
    rule<IOcaSwitch, OcaSwitchVisitor>(),
    rule<IOcaBooleanActuator, OcaBooleanActuatorVisitor>(),
    rule<IOcaTemperatureSensor, OcaTemperatureSensorVisitor>(),
    rule<IOcaLevelSensor, OcaLevelSensorVisitor>(),
    rule<IOcaFrequencyActuator, OcaFrequencyActuatorVisitor>(),
    rule<IOcaFirmwareManager, OcaFirmwareManagerVisitor>(),
    rule<IOcaPowerManager, OcaPowerManagerVisitor>(),
    rule<IOcaInt32Actuator, OcaTypedActuatorVisitor<std::int32_t, IOcaInt32Actuator>>(),
    rule<IOcaFloat32Actuator, OcaTypedActuatorVisitor<float, IOcaFloat32Actuator>>(),
    rule<IOcaFloat32Sensor, OcaTypedSensorVisitor<float, IOcaFloat32Sensor>>(),
    rule<IOcaUint8Sensor, OcaTypedSensorVisitor<std::uint8_t, IOcaUint8Sensor>>(),
    rule<IOcaUint16Sensor, OcaTypedSensorVisitor<std::uint16_t, IOcaUint16Sensor>>(),
    rule<IOcaUint32Sensor, OcaTypedSensorVisitor<std::uint32_t, IOcaUint32Sensor>>(),
    rule<IOcaUint64Sensor, OcaTypedSensorVisitor<std::uint64_t, IOcaUint64Sensor>>(),
    rule<IOcaUint64Actuator, OcaTypedActuatorVisitor<std::uint64_t, IOcaUint64Actuator>>(),
    rule<IOcaBooleanSensor, OcaBooleanSensorVisitor>(),
    rule<IOcaStringSensor, OcaStringSensorVisitor>(),
    rule<IOcaInt32Sensor, OcaTypedSensorVisitor<std::int32_t, IOcaInt32Sensor>>(),
    rule<IOcaWorker, OcaWorkerVisitor>(),
    rule<IOcaManager, OcaManagerVisitor>(),
    rule<IOcaActuator, OcaActuatorVisitor>(),
    rule<IOcaSensor, OcaSensorVisitor>(),
    rule<IOcaRoot, OcaRootVisitor>(),
};

}  // namespace

void selectVisitor(Common::IJSONObject& object, const Action& action)
{
    for (const auto& candidate : rules) {
        if (candidate.matches(object)) {
            candidate.run(action);
            return;
        }
    }
    throw std::runtime_error("Serialization of object type not supported.");
}

}  // namespace Serialization
