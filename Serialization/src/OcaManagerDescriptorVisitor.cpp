/*
 * Renders an OcaManagerDescriptor value as an object of its object number, name and class
 * identity; deserializing one is not supported.
 */
#include "OcaManagerDescriptorVisitor.h"

#include "OcaManagerDescriptor.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaManagerDescriptorVisitor::serialize(Common::IJSONSerializer&, Common::IJSONObject& object)
{
    auto& descriptor = castTo<OCAModel::OcaManagerDescriptor>(object);
    return {{"ObjectNumber", descriptor.ObjectNumber},
            {"Name", descriptor.Name},
            {"ClassID", descriptor.ClassID},
            {"ClassVersion", descriptor.ClassVersion}};
}

// throwNotSupported is reached for any input, without inspecting it.
void OcaManagerDescriptorVisitor::deserialize(const json&, Common::IJSONObject&) { throwNotSupported(); }

}  // namespace Serialization
