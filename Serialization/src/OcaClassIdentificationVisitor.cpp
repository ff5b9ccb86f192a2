/*
 * Renders an OcaClassIdentification value as a two-member JSON object; reading one back from JSON
 * is not supported.
 */
#include "OcaClassIdentificationVisitor.h"

#include "OcaClassIdentification.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaClassIdentificationVisitor::serialize(Common::IJSONSerializer&, Common::IJSONObject& object)
{
    auto& identification = castTo<OCAModel::OcaClassIdentification>(object);
    return {{"ClassID", identification.ClassID}, {"ClassVersionNumber", identification.ClassVersion}};
}

// Neither the value nor the object is looked at before throwNotSupported.
void OcaClassIdentificationVisitor::deserialize(const json&, Common::IJSONObject&) { throwNotSupported(); }

}  // namespace Serialization
