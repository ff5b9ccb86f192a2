/*
 * Renders a version structure as JSON with its major, minor and build numbers and component name,
 * and refuses to read one back.
 */
#include "OcaVersionVisitor.h"

#include "OcaVersion.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

// "Component" carries the component's name; its AES70 number is not rendered.
json OcaVersionVisitor::serialize(Common::IJSONSerializer&, Common::IJSONObject& object)
{
    auto& version = castTo<OCAModel::OcaVersion>(object);
    // An empty component name gives null instead of an object.
    if (version.ComponentName.empty()) return nullptr;
    return {{"Major", version.Major},
            {"Minor", version.Minor},
            {"Build", version.Build},
            {"Component", version.ComponentName}};
}

void OcaVersionVisitor::deserialize(const json&, Common::IJSONObject&) { throwNotSupported(); }

}  // namespace Serialization
