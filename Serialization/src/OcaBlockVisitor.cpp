#include "OcaBlockVisitor.h"

#include <vector>

#include "IOcaBlock.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

// Members are rendered through sub-serializers so that the object collector walks into them.
json OcaBlockVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaWorkerVisitor::serialize(context, object);
    auto& block = castTo<OCAModel::IOcaBlock>(object);
    result["Type"] = block.GetType();
    std::vector<OCAModel::OcaObjectIdentification> members;
    result["Members"] = OCAModel::isOk(block.GetMembers(members)) ? renderList(context, members) : json::array();
    return result;
}

}  // namespace Serialization
