#include "OcaObjectIdentificationVisitor.h"

#include "OcaObjectIdentification.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaObjectIdentificationVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    auto& identification = castTo<OCAModel::OcaObjectIdentification>(object);
    return {{"ONo", identification.ONo},
            {"ClassIdentification", renderMember(context, identification.ClassIdentification)}};
}

void OcaObjectIdentificationVisitor::deserialize(const json&, Common::IJSONObject&) { throwNotSupported(); }

}  // namespace Serialization
