/*
 * Extends the manager rendering with the power state and, in the other direction, sets the power
 * state from a mandatory State member.
 */
#include "OcaPowerManagerVisitor.h"

#include "IOcaPowerManager.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaPowerManagerVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaManagerVisitor::serialize(context, object);
    auto& manager = castTo<OCAModel::IOcaPowerManager>(object);
    OCAModel::OcaPowerState state = 0;
    // State is left out when GetState fails.
    if (OCAModel::isOk(manager.GetState(state))) result["State"] = state;
    return result;
}

// "State" is required; the identity members are not checked for the power manager.
void OcaPowerManagerVisitor::deserialize(const json& value, Common::IJSONObject& object)
{
    requireObject(value);
    auto& manager = castTo<OCAModel::IOcaPowerManager>(object);
    const auto it = value.find("State");
    if (it == value.end()) throwDoesNotFit();
    // get<OcaPowerState>() throws if State has the wrong JSON type, so SetState is reached only
    // with a converted value.
    manager.SetState(it->get<OCAModel::OcaPowerState>());
}

}  // namespace Serialization
