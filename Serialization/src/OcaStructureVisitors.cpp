/*
 * Defines the version and event ID visitors: a version is written through a JsonWriter as an
 * object or as null, and an event ID is written from its two-field table and filled from a JSON
 * object.
 */
#include "OcaStructureVisitors.h"

#include <cstdint>

#include "MemberValues.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

void OcaVersionVisitor::write(JsonWriter& out, Common::IJSONObject& object)
{
    auto& version = castTo<OCAModel::OcaVersion>(object);
    // An empty component name renders the whole version as null, not as an object with an empty
    // name.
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
    StructureVisitor<OCAModel::OcaEventID, Field<"DefLevel", &OCAModel::OcaEventID::DefLevel>,
                     Field<"EventIndex", &OCAModel::OcaEventID::EventIndex>>::writeMembers(out, id);
}

void OcaEventIDVisitor::applyMembers(const json& value, OCAModel::OcaEventID& id)
{
    const auto defLevel = value.find("DefLevel");
    const auto eventIndex = value.find("EventIndex");
    // A missing member is rejected as not fitting; members other than these two are ignored.
    if (defLevel == value.end() || eventIndex == value.end()) throwDoesNotFit();
    const auto newDefLevel = MemberValues::as<std::uint16_t>(*defLevel, "DefLevel");
    const auto newEventIndex = MemberValues::as<std::uint16_t>(*eventIndex, "EventIndex");
    id.DefLevel = newDefLevel;
    id.EventIndex = newEventIndex;
}

}  // namespace Serialization
