#include "OcaTemperatureSensorVisitor.h"

#include "IOcaTemperatureSensor.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

// Unlike the typed sensors, the reading is rendered whatever the reading state says.
json OcaTemperatureSensorVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaSensorVisitor::serialize(context, object);
    auto& sensor = castTo<OCAModel::IOcaTemperatureSensor>(object);
    float reading = 0, minimum = 0, maximum = 0;
    if (OCAModel::isOk(sensor.GetReading(reading, minimum, maximum))) {
        result["Reading"] = reading;
        result["MinReading"] = minimum;
        result["MaxReading"] = maximum;
    }
    return result;
}

}  // namespace Serialization
