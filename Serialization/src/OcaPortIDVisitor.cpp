/*
 * Renders an OcaPortID as its mode and index; deserializing one is not supported and looks at no
 * input.
 */
#include "OcaPortIDVisitor.h"

#include "OcaPortID.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaPortIDVisitor::serialize(Common::IJSONSerializer&, Common::IJSONObject& object)
{
    auto& id = castTo<OCAModel::OcaPortID>(object);
    return {{"Mode", id.Mode}, {"Index", id.Index}};
}

void OcaPortIDVisitor::deserialize(const json&, Common::IJSONObject&) { throwNotSupported(); }

}  // namespace Serialization
