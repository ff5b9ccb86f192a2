/*
 * Renders the members every AES70 root object has, and on deserialization only checks that the
 * body's identity members match the object, writing nothing to it. Derived visitors build on the
 * JSON object this serialize returns.
 */
#include "OcaRootVisitor.h"

#include <string>

#include "IOcaRoot.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaRootVisitor::serialize(Common::IJSONSerializer&, Common::IJSONObject& object)
{
    auto& root = castTo<OCAModel::IOcaRoot>(object);
    // nlohmann::json objects keep their keys sorted, so the order of the assignments below does
    // not change the output.
    json result = json::object();
    result["ClassID"] = root.GetClassID();
    result["ClassVersion"] = root.GetClassVersion();
    result["ObjectNumber"] = root.GetObjectNumber();
    bool lockable = false;
    // Lockable is written as null on failure, whereas Role is omitted.
    result["Lockable"] = OCAModel::isOk(root.GetLockable(lockable)) ? json(lockable) : json(nullptr);
    std::string role;
    if (OCAModel::isOk(root.GetRole(role))) result["Role"] = role;
    return result;
}

// Identity checks only: a body meant for another object must not pass silently.
void OcaRootVisitor::deserialize(const json& value, Common::IJSONObject& object)
{
    requireObject(value);
    auto& root = castTo<OCAModel::IOcaRoot>(object);
    // An absent ClassID or ObjectNumber passes; a present one of the wrong JSON type makes get
    // throw before any comparison.
    if (auto it = value.find("ClassID"); it != value.end() && it->get<OCAModel::OcaClassID>() != root.GetClassID())
        throwDoesNotFit();
    if (auto it = value.find("ObjectNumber");
        it != value.end() && it->get<OCAModel::OcaONo>() != root.GetObjectNumber())
        throwDoesNotFit();
    if (auto it = value.find("Role"); it != value.end()) {
        const auto wanted = it->get<std::string>();
        std::string role;
        // A role the object cannot tell cannot be confirmed either.
        if (!OCAModel::isOk(root.GetRole(role)) || role != wanted) throwDoesNotFit();
    }
}

}  // namespace Serialization
