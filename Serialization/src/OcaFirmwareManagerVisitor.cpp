/*
 * Extends the manager rendering with the list of component versions; deserialization accepts any
 * JSON and changes nothing.
 */
#include "OcaFirmwareManagerVisitor.h"

#include <vector>

#include "IOcaFirmwareManager.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaFirmwareManagerVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaManagerVisitor::serialize(context, object);
    auto& manager = castTo<OCAModel::IOcaFirmwareManager>(object);
    std::vector<OCAModel::OcaVersion> versions;
    // A failed query still yields the Versions key, holding an empty array instead of null.
    result["Versions"] =
        OCAModel::isOk(manager.GetComponentVersions(versions)) ? renderList(context, versions) : json::array();
    return result;
}

// Nothing of the firmware manager can be written, and nothing is checked.
void OcaFirmwareManagerVisitor::deserialize(const json&, Common::IJSONObject&) {}

}  // namespace Serialization
