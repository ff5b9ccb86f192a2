/*
 * Renders a switch as the actuator members plus its position, position names and per-position
 * enabled flags, and applies a JSON position before handing the body to the actuator visitor.
 */
#include "OcaSwitchVisitor.h"

#include <string>
#include <vector>

#include "IOcaSwitch.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaSwitchVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaActuatorVisitor::serialize(context, object);
    auto& actuator = castTo<OCAModel::IOcaSwitch>(object);
    OCAModel::OcaPositionNumber position = 0, minimum = 0, maximum = 0;
    if (OCAModel::isOk(actuator.GetPosition(position, minimum, maximum))) result["Position"] = position;
    std::vector<std::string> names;
    // The names and the enabled flags are each left out on their own when their getter fails.
    if (OCAModel::isOk(actuator.GetPositionNames(names))) result["PositionNames"] = names;
    std::vector<bool> enableds;
    if (OCAModel::isOk(actuator.GetPositionEnableds(enableds))) result["PositionEnable"] = enableds;
    return result;
}

void OcaSwitchVisitor::deserialize(const json& value, Common::IJSONObject& object)
{
    requireObject(value);
    auto& actuator = castTo<OCAModel::IOcaSwitch>(object);
    // The position is set before the actuator and base members are applied; a non-numeric value
    // makes get throw.
    if (auto it = value.find("Position"); it != value.end())
        actuator.SetPosition(it->get<OCAModel::OcaPositionNumber>());
    OcaActuatorVisitor::deserialize(value, object);
}

}  // namespace Serialization
