/*
 * Renders a gain actuator with its gain and limits, and applies an optional Gain from JSON before
 * the actuator visitor sees the body.
 */
#include "OcaGainVisitor.h"

#include "IOcaGain.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaGainVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaActuatorVisitor::serialize(context, object);
    auto& gain = castTo<OCAModel::IOcaGain>(object);
    float value = 0, minimum = 0, maximum = 0;
    // Gain, MinGain and MaxGain appear together only when GetGain succeeds.
    if (OCAModel::isOk(gain.GetGain(value, minimum, maximum))) {
        result["Gain"] = value;
        result["MinGain"] = minimum;
        result["MaxGain"] = maximum;
    }
    return result;
}

void OcaGainVisitor::deserialize(const json& value, Common::IJSONObject& object)
{
    requireObject(value);
    auto& gain = castTo<OCAModel::IOcaGain>(object);
    // Only Gain is applied here; any limits in the body are ignored by this method.
    if (auto it = value.find("Gain"); it != value.end()) gain.SetGain(it->get<float>());
    OcaActuatorVisitor::deserialize(value, object);
}

}  // namespace Serialization
