#include "OcaEventIDVisitor.h"

#include <cstdint>

#include "OcaEventID.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaEventIDVisitor::serialize(Common::IJSONSerializer&, Common::IJSONObject& object)
{
    auto& id = castTo<OCAModel::OcaEventID>(object);
    return {{"DefLevel", id.DefLevel}, {"EventIndex", id.EventIndex}};
}

// Both members are required; both are read before either is stored, so a failure leaves the
// event ID as it was.
void OcaEventIDVisitor::deserialize(const json& value, Common::IJSONObject& object)
{
    requireObject(value);
    auto& id = castTo<OCAModel::OcaEventID>(object);
    const auto defLevel = value.find("DefLevel");
    const auto eventIndex = value.find("EventIndex");
    if (defLevel == value.end() || eventIndex == value.end()) throwDoesNotFit();
    const auto newDefLevel = defLevel->get<std::uint16_t>();
    const auto newEventIndex = eventIndex->get<std::uint16_t>();
    id.DefLevel = newDefLevel;
    id.EventIndex = newEventIndex;
}

}  // namespace Serialization
