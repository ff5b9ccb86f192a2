/*
 * Extends the manager rendering with the serial number, model description and manager descriptors,
 * each read through its own query on the device manager.
 */
#include "OcaDeviceManagerVisitor.h"

#include <string>
#include <vector>

#include "IOcaDeviceManager.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaDeviceManagerVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaManagerVisitor::serialize(context, object);
    auto& manager = castTo<OCAModel::IOcaDeviceManager>(object);
    std::string serialNumber;
    // A failed serial number query still writes the key, with null.
    result["SerialNumber"] = OCAModel::isOk(manager.GetSerialNumber(serialNumber)) ? json(serialNumber) : json(nullptr);
    OCAModel::OcaModelDescription description;
    // The description becomes a three-member object, or null when the query fails.
    if (OCAModel::isOk(manager.GetModelDescription(description)))
        result["ModelDescription"] = {
            {"Manufacturer", description.Manufacturer}, {"Name", description.Name}, {"Version", description.Version}};
    else
        result["ModelDescription"] = nullptr;
    // Rendered through a sub-serializer so that the object collector reaches the managers.
    std::vector<OCAModel::OcaManagerDescriptor> managers;
    // Unlike the other two members, Managers is left out entirely when GetManagers fails.
    if (OCAModel::isOk(manager.GetManagers(managers))) result["Managers"] = renderList(context, managers);
    return result;
}

}  // namespace Serialization
