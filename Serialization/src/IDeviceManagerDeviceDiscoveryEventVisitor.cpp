/*
 * Adds a Status member to a device-manager event's rendering, reading "found" or "lost" from the
 * event.
 */
#include "IDeviceManagerDeviceDiscoveryEventVisitor.h"

#include "IDeviceManagerDeviceDiscoveryEvent.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json IDeviceManagerDeviceDiscoveryEventVisitor::serialize(Common::IJSONSerializer& context,
                                                          Common::IJSONObject& object)
{
    json result = IDeviceManagerEventVisitor::serialize(context, object);
    auto& event = castTo<Common::IDeviceManagerDeviceDiscoveryEvent>(object);
    // Any nonzero isFound value gives "found"; zero gives "lost".
    result["Status"] = event.isFound() != 0 ? "found" : "lost";
    return result;
}

}  // namespace Serialization
