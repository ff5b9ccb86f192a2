/*
 * Defines the numeric actuator visitor once for any value type and interface, then instantiates it
 * for 32-bit signed, float and 64-bit unsigned actuators so the header's extern declarations find
 * their code.
 */
#include "OcaTypedActuatorVisitor.h"

#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

template <typename Value, typename Interface>
json OcaTypedActuatorVisitor<Value, Interface>::serialize(Common::IJSONSerializer& context,
                                                          Common::IJSONObject& object)
{
    json result = OcaActuatorVisitor::serialize(context, object);
    auto& actuator = castTo<Interface>(object);
    Value setting{}, minimum{}, maximum{};
    // The setting and both limits appear together or not at all, depending on this one GetSetting
    // call.
    if (OCAModel::isOk(actuator.GetSetting(setting, minimum, maximum))) {
        result["Setting"] = setting;
        result["MinSetting"] = minimum;
        result["MaxSetting"] = maximum;
    }
    return result;
}

template <typename Value, typename Interface>
void OcaTypedActuatorVisitor<Value, Interface>::deserialize(const json& value, Common::IJSONObject& object)
{
    requireObject(value);
    auto& actuator = castTo<Interface>(object);
    // get<Value> converts the JSON number to the actuator's type; the setting is applied before
    // the actuator's own members.
    if (auto it = value.find("Setting"); it != value.end()) actuator.SetSetting(it->template get<Value>());
    OcaActuatorVisitor::deserialize(value, object);
}

template class OcaTypedActuatorVisitor<std::int32_t, OCAModel::IOcaInt32Actuator>;
template class OcaTypedActuatorVisitor<float, OCAModel::IOcaFloat32Actuator>;
template class OcaTypedActuatorVisitor<std::uint64_t, OCAModel::IOcaUint64Actuator>;

}  // namespace Serialization
