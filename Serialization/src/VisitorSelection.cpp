#include "VisitorSelection.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <typeinfo>

#include "IDevice.h"
#include "IDeviceInstanceEvent.h"
#include "IDeviceManagerDeviceDiscoveryEvent.h"
#include "IDeviceManagerDeviceUpdateEvent.h"
#include "IDeviceManagerEvent.h"
#include "IEvent.h"
#include "JSONSerializerException.h"
#include "OCAModel.h"

#include "DeviceVisitors.h"
#include "EventVisitors.h"
#include "OcaManagerVisitors.h"
#include "OcaObjectVisitors.h"
#include "OcaStructureVisitors.h"
#include "OcaValueVisitors.h"

namespace Serialization {

namespace {

struct Rule {
    bool (*matches)(Common::IJSONObject&);
    ISerializationVisitor& (*visitor)();
};

template <typename Model, typename Visitor>
constexpr Rule rule()
{
    return {[](Common::IJSONObject& object) { return dynamic_cast<Model*>(&object) != nullptr; },
            []() -> ISerializationVisitor& {
                static Visitor visitor;  // stateless, shared by every thread
                return visitor;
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

// Which rule matches depends only on the object's dynamic type and on which of its IJSONObject
// parts `object` is (an object can have several), and neither changes while the program runs.
// Each thread remembers what it found: a dynamic cast that fails walks the whole class tree, across
// the extension library's boundary comparing class names as text, and the table has 41 rows. Types
// are told apart by their type_info object, which lives as long as the program (no library is
// unloaded); a type known by two of them is simply found twice. A few dozen classes are rendered,
// so a small table where a newcomer replaces what held its slot does.
std::size_t ruleIndex(Common::IJSONObject& object)
{
    struct Known {
        const std::type_info* type = nullptr;
        std::ptrdiff_t offset = 0;  // of `object` within the whole object
        std::size_t index = 0;
    };
    thread_local std::array<Known, 64> known;
    const std::type_info* type = &typeid(object);
    const std::ptrdiff_t offset =
        reinterpret_cast<const char*>(&object) - static_cast<const char*>(dynamic_cast<const void*>(&object));
    const auto address = reinterpret_cast<std::uintptr_t>(type);
    Known& slot = known[(address >> 4 ^ address >> 10 ^ static_cast<std::uintptr_t>(offset)) % known.size()];
    if (slot.type == type && slot.offset == offset) return slot.index;
    std::size_t index = 0;
    while (index < rules.size() && !rules[index].matches(object)) ++index;
    slot = {type, offset, index};
    return index;
}

}  // namespace

ISerializationVisitor& selectVisitor(Common::IJSONObject& object)
{
    const std::size_t index = ruleIndex(object);
    if (index == rules.size()) throw std::runtime_error("Serialization of object type not supported.");
    return rules[index].visitor();
}

void writeRendering(JsonWriter& out, Common::IJSONObject& object)
{
    try {
        selectVisitor(object).write(out, object);
    } catch (const std::bad_cast&) {
        throw JSONSerializerException(JSONSerializerException::DoesNotFit);
    }
}

}  // namespace Serialization
