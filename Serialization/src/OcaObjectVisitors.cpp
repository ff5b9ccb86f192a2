/*
 * Implements the static writeMembers and applyMembers of the root, worker, sensor, block, switch
 * and sensor-specific visitors. Every writer except the root's first calls its base class's
 * writer, so a switch's JSON holds the root members, then the worker members, then its own. Each
 * applier other than the root's handles its own keys and then calls its base class's applier,
 * ending in the root identity checks.
 */
#include "OcaObjectVisitors.h"

#include <string>
#include <vector>

#include "MemberValues.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;
using OCAModel::isOk;

namespace {

// Maps a reading state to its JSON name; e.g. OverRange gives "OverRange", while a value outside
// the five named ones falls past the switch to the empty string.
const char* readingStateName(OCAModel::OcaSensorReadingState state)
{
    switch (state) {
    case OCAModel::OcaSensorReadingState::Unknown: return "Unknown";
    case OCAModel::OcaSensorReadingState::Valid: return "Valid";
    case OCAModel::OcaSensorReadingState::UnderRange: return "UnderRange";
    case OCAModel::OcaSensorReadingState::OverRange: return "OverRange";
    case OCAModel::OcaSensorReadingState::Error: return "Error";
    }
    return "";  // devices may report values AES70 does not name
}

}  // namespace

void OcaRootVisitor::writeMembers(JsonWriter& out, OCAModel::IOcaRoot& root)
{
    out.member("ClassID", root.GetClassID());
    out.member("ClassVersion", root.GetClassVersion());
    bool lockable = false;
    // Lockable goes through memberOrNull with the GetLockable status, while Role below is simply
    // left out when GetRole fails.
    memberOrNull(out, "Lockable", root.GetLockable(lockable), lockable);
    out.member("ObjectNumber", root.GetObjectNumber());
    std::string role;
    if (isOk(root.GetRole(role))) out.member("Role", role);
}

void OcaRootVisitor::applyMembers(const json& value, OCAModel::IOcaRoot& root)
{
    // ClassID and ObjectNumber are compared only when present, so a body without them passes; e.g.
    // {"ObjectNumber": 5} sent to object 7 reaches throwDoesNotFit.
    if (auto it = value.find("ClassID");
        it != value.end() && MemberValues::as<OCAModel::OcaClassID>(*it, "ClassID") != root.GetClassID())
        throwDoesNotFit();
    if (auto it = value.find("ObjectNumber");
        it != value.end() && MemberValues::as<OCAModel::OcaONo>(*it, "ObjectNumber") != root.GetObjectNumber())
        throwDoesNotFit();
    // Role is compared as an exact string; Lockable and ClassVersion are never checked here.
    if (auto it = value.find("Role"); it != value.end()) {
        const auto wanted = it->get<std::string>();
        std::string role;
        // A role the object cannot tell cannot be confirmed either.
        if (!isOk(root.GetRole(role)) || role != wanted) throwDoesNotFit();
    }
}

void OcaWorkerVisitor::writeMembers(JsonWriter& out, OCAModel::IOcaWorker& worker)
{
    OcaRootVisitor::writeMembers(out, worker);
    bool enabled = false;
    memberOrNull(out, "Enabled", worker.GetEnabled(enabled), enabled);
    std::string label;
    memberOrNull(out, "Label", worker.GetLabel(label), label);
    float latency = 0;
    memberOrNull(out, "Latency", worker.GetLatency(latency), latency);
    OCAModel::OcaONo owner = 0;
    memberOrNull(out, "Owner", worker.GetOwner(owner), owner);
    std::vector<OCAModel::OcaPort> ports;
    // Ports is omitted when GetPorts fails; otherwise each port is written through renderings.
    if (isOk(worker.GetPorts(ports))) out.renderings("Ports", ports);
}

// Members of the wrong JSON type are skipped here rather than rejected.
void OcaWorkerVisitor::applyMembers(const json& value, OCAModel::IOcaWorker& worker)
{
    // Latency, Owner and Ports are written but never applied; only Enabled and Label can change
    // here.
    if (auto it = value.find("Enabled"); it != value.end() && it->is_boolean()) worker.SetEnabled(it->get<bool>());
    if (auto it = value.find("Label"); it != value.end() && it->is_string()) worker.SetLabel(it->get<std::string>());
    OcaRootVisitor::applyMembers(value, worker);
}

std::optional<OCAModel::OcaSensorReadingState> OcaSensorVisitor::writeMembers(JsonWriter& out,
                                                                             OCAModel::IOcaSensor& sensor)
{
    OcaWorkerVisitor::writeMembers(out, sensor);
    OCAModel::OcaSensorReadingState state{};
    // A failed query writes no ReadingState key and returns nullopt, so the caller cannot mistake
    // the default-constructed state for a reading.
    if (!isOk(sensor.GetReadingState(state))) return std::nullopt;
    out.member("ReadingState", readingStateName(state));
    return state;
}

void OcaBlockVisitor::writeMembers(JsonWriter& out, OCAModel::IOcaBlock& block)
{
    OcaWorkerVisitor::writeMembers(out, block);
    writeMemberList(out, block);
    out.member("Type", block.GetType());
}

void OcaBlockVisitor::writeReferences(JsonWriter& out, Common::IJSONObject& object)
{
    writeMemberList(out, castTo<OCAModel::IOcaBlock>(object));
}

// Shared by writeMembers and writeReferences, so both paths emit the same Members key.
void OcaBlockVisitor::writeMemberList(JsonWriter& out, OCAModel::IOcaBlock& block)
{
    std::vector<OCAModel::OcaObjectIdentification> members;
    // On failure the list is emptied, so Members is always written, as an empty list.
    if (!isOk(block.GetMembers(members))) members.clear();
    out.renderings("Members", members);
}

void OcaSwitchVisitor::writeMembers(JsonWriter& out, OCAModel::IOcaSwitch& actuator)
{
    OcaActuatorVisitor::writeMembers(out, actuator);
    OCAModel::OcaPositionNumber position = 0, minimum = 0, maximum = 0;
    // If GetPosition fails no Position is written, even though names and enabled flags may still
    // follow.
    if (isOk(actuator.GetPosition(position, minimum, maximum))) out.member("Position", position);
    std::vector<bool> enableds;
    if (isOk(actuator.GetPositionEnableds(enableds))) out.member("PositionEnable", enableds);
    std::vector<std::string> names;
    if (isOk(actuator.GetPositionNames(names))) out.member("PositionNames", names);
}

void OcaSwitchVisitor::applyMembers(const json& value, OCAModel::IOcaSwitch& actuator)
{
    // Only Position is applied; PositionNames and PositionEnable in the body are ignored here.
    if (auto it = value.find("Position"); it != value.end())
        actuator.SetPosition(MemberValues::as<OCAModel::OcaPositionNumber>(*it, "Position"));
    OcaActuatorVisitor::applyMembers(value, actuator);
}

void OcaStringSensorVisitor::writeMembers(JsonWriter& out, OCAModel::IOcaStringSensor& sensor)
{
    OcaSensorVisitor::writeMembers(out, sensor);
    std::uint16_t maxLen = 0;
    if (isOk(sensor.GetMaxLen(maxLen))) out.member("MaxLen", maxLen);
    std::string text;
    if (isOk(sensor.GetString(text))) out.member("String", text);
}

void OcaVeskImpedanceSweepDataSensorVisitor::writeMembers(JsonWriter& out,
                                                          OCAModel::IOcaVeskImpedanceSweepDataSensor& sensor)
{
    OcaSensorVisitor::writeMembers(out, sensor);
    std::vector<float> resistances, phases, frequencies;
    // The key goes out before the query, so the failure branch writes null to keep the key paired
    // with a value and returns early.
    out.key("Reading");
    if (!isOk(sensor.GetReading(resistances, phases, frequencies))) {
        out.null();
        return;
    }
    out.beginObject();
    out.member("Frequencies", frequencies);
    out.member("Phases", phases);
    out.member("Resistances", resistances);
    out.endObject();
}

}  // namespace Serialization
