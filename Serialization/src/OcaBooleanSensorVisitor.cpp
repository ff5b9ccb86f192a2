/*
 * Extends the sensor rendering with the boolean reading; deserialization is left to the sensor
 * visitor.
 */
#include "OcaBooleanSensorVisitor.h"

#include "IOcaBooleanSensor.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaBooleanSensorVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaSensorVisitor::serialize(context, object);
    auto& sensor = castTo<OCAModel::IOcaBooleanSensor>(object);
    bool reading = false;
    // Reading is omitted, not written as null, when GetReading fails.
    if (OCAModel::isOk(sensor.GetReading(reading))) result["Reading"] = reading;
    return result;
}

}  // namespace Serialization
