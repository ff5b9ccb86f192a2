#include "OcaStructureVisitors.h"

#include <cstdint>

#include "MemberValues.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

void OcaClassIdentificationVisitor::writeMembers(JsonWriter& out, OCAModel::OcaClassIdentification& identification)
{
    out.member("ClassID", identification.ClassID);
    out.member("ClassVersionNumber", identification.ClassVersion);
}

void OcaObjectIdentificationVisitor::writeMembers(JsonWriter& out, OCAModel::OcaObjectIdentification& identification)
{
    out.key("ClassIdentification");
    out.rendering(identification.ClassIdentification);
    out.member("ONo", identification.ONo);
}

void OcaManagerDescriptorVisitor::writeMembers(JsonWriter& out, OCAModel::OcaManagerDescriptor& descriptor)
{
    out.member("ClassID", descriptor.ClassID);
    out.member("ClassVersion", descriptor.ClassVersion);
    out.member("Name", descriptor.Name);
    out.member("ObjectNumber", descriptor.ObjectNumber);
}

void OcaPortVisitor::writeMembers(JsonWriter& out, OCAModel::OcaPort& port)
{
    out.key("ID");
    out.rendering(port.ID);
    out.member("Name", port.Name);
    out.member("Owner", port.Owner);
}

void OcaPortIDVisitor::writeMembers(JsonWriter& out, OCAModel::OcaPortID& id)
{
    out.member("Index", id.Index);
    out.member("Mode", id.Mode);
}

void OcaVersionVisitor::write(JsonWriter& out, Common::IJSONObject& object)
{
    auto& version = castTo<OCAModel::OcaVersion>(object);
    if (version.ComponentName.empty()) {
        out.null();
        return;
    }
    out.beginObject();
    out.member("Build", version.Build);
    out.member("Component", version.ComponentName);
    out.member("Major", version.Major);
    out.member("Minor", version.Minor);
    out.endObject();
}

void OcaVersionVisitor::deserialize(const json&, Common::IJSONObject&) { throwNotSupported(); }

void OcaEventIDVisitor::writeMembers(JsonWriter& out, OCAModel::OcaEventID& id)
{
    out.member("DefLevel", id.DefLevel);
    out.member("EventIndex", id.EventIndex);
}

void OcaEventIDVisitor::applyMembers(const json& value, OCAModel::OcaEventID& id)
{
    const auto defLevel = value.find("DefLevel");
    const auto eventIndex = value.find("EventIndex");
    if (defLevel == value.end() || eventIndex == value.end()) throwDoesNotFit();
    const auto newDefLevel = MemberValues::as<std::uint16_t>(*defLevel, "DefLevel");
    const auto newEventIndex = MemberValues::as<std::uint16_t>(*eventIndex, "EventIndex");
    id.DefLevel = newDefLevel;
    id.EventIndex = newEventIndex;
}

}  // namespace Serialization
