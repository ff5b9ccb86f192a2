/*
 * Renders an OcaPort value as its owner, nested port ID and name; deserialization is not
 * supported.
 */
#include "OcaPortVisitor.h"

#include "OcaPort.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaPortVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    auto& port = castTo<OCAModel::OcaPort>(object);
    // Only ID goes through renderMember with the context.
    return {{"Owner", port.Owner}, {"ID", renderMember(context, port.ID)}, {"Name", port.Name}};
}

void OcaPortVisitor::deserialize(const json&, Common::IJSONObject&) { throwNotSupported(); }

}  // namespace Serialization
