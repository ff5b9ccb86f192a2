#include "IDeviceManagerEventVisitor.h"

#include "IDeviceManagerEvent.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

// Instance-activation events come here too and render without their instance identifiers.
json IDeviceManagerEventVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = IEventVisitor::serialize(context, object);
    auto& event = castTo<Common::IDeviceManagerEvent>(object);
    result["UUID"] = idText(event.getDeviceId());
    return result;
}

}  // namespace Serialization
