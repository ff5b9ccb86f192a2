/*
 * Renders a frequency actuator with its frequency and limits, and on deserialization sets only the
 * frequency before passing the body to the actuator visitor.
 */
#include "OcaFrequencyActuatorVisitor.h"

#include "IOcaFrequencyActuator.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaFrequencyActuatorVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaActuatorVisitor::serialize(context, object);
    auto& actuator = castTo<OCAModel::IOcaFrequencyActuator>(object);
    float frequency = 0, minimum = 0, maximum = 0;
    // The three keys are written together or not at all, depending on one GetFrequency call.
    if (OCAModel::isOk(actuator.GetFrequency(frequency, minimum, maximum))) {
        result["Frequency"] = frequency;
        result["MinFrequency"] = minimum;
        result["MaxFrequency"] = maximum;
    }
    return result;
}

void OcaFrequencyActuatorVisitor::deserialize(const json& value, Common::IJSONObject& object)
{
    requireObject(value);
    auto& actuator = castTo<OCAModel::IOcaFrequencyActuator>(object);
    // MinFrequency and MaxFrequency are ignored by this method; e.g. {"Frequency": 440} calls
    // SetFrequency(440.0f).
    if (auto it = value.find("Frequency"); it != value.end()) actuator.SetFrequency(it->get<float>());
    OcaActuatorVisitor::deserialize(value, object);
}

}  // namespace Serialization
