/*
 * Renders a boolean actuator as the actuator members plus its setting, and applies an optional
 * Setting before the actuator visitor handles the rest of the body.
 */
#include "OcaBooleanActuatorVisitor.h"

#include "IOcaBooleanActuator.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaBooleanActuatorVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaActuatorVisitor::serialize(context, object);
    auto& actuator = castTo<OCAModel::IOcaBooleanActuator>(object);
    bool setting = false;
    if (OCAModel::isOk(actuator.GetSetting(setting))) result["Setting"] = setting;
    return result;
}

void OcaBooleanActuatorVisitor::deserialize(const json& value, Common::IJSONObject& object)
{
    requireObject(value);
    auto& actuator = castTo<OCAModel::IOcaBooleanActuator>(object);
    // A Setting that is not a JSON boolean makes get<bool> throw; the setting is stored before the
    // base-class deserialize runs.
    if (auto it = value.find("Setting"); it != value.end()) actuator.SetSetting(it->get<bool>());
    OcaActuatorVisitor::deserialize(value, object);
}

}  // namespace Serialization
