#include "OcaObjectVisitors.h"

#include <string>
#include <vector>

#include "MemberValues.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;
using OCAModel::isOk;

namespace {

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
    out.member("ObjectNumber", root.GetObjectNumber());
    bool lockable = false;
    out.member("Lockable", ifOk(root.GetLockable(lockable), lockable));
    std::string role;
    if (isOk(root.GetRole(role))) out.member("Role", role);
}

void OcaRootVisitor::applyMembers(const json& value, OCAModel::IOcaRoot& root)
{
    if (auto it = value.find("ClassID");
        it != value.end() && MemberValues::as<OCAModel::OcaClassID>(*it, "ClassID") != root.GetClassID())
        throwDoesNotFit();
    if (auto it = value.find("ObjectNumber");
        it != value.end() && MemberValues::as<OCAModel::OcaONo>(*it, "ObjectNumber") != root.GetObjectNumber())
        throwDoesNotFit();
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
    out.member("Enabled", ifOk(worker.GetEnabled(enabled), enabled));
    std::vector<OCAModel::OcaPort> ports;
    if (isOk(worker.GetPorts(ports))) out.renderings("Ports", ports);
    std::string label;
    out.member("Label", ifOk(worker.GetLabel(label), label));
    OCAModel::OcaONo owner = 0;
    out.member("Owner", ifOk(worker.GetOwner(owner), owner));
    float latency = 0;
    out.member("Latency", ifOk(worker.GetLatency(latency), latency));
}

// Members of the wrong JSON type are skipped here rather than rejected.
void OcaWorkerVisitor::applyMembers(const json& value, OCAModel::IOcaWorker& worker)
{
    if (auto it = value.find("Enabled"); it != value.end() && it->is_boolean()) worker.SetEnabled(it->get<bool>());
    if (auto it = value.find("Label"); it != value.end() && it->is_string()) worker.SetLabel(it->get<std::string>());
    OcaRootVisitor::applyMembers(value, worker);
}

std::optional<OCAModel::OcaSensorReadingState> OcaSensorVisitor::writeMembers(JsonWriter& out,
                                                                             OCAModel::IOcaSensor& sensor)
{
    OcaWorkerVisitor::writeMembers(out, sensor);
    OCAModel::OcaSensorReadingState state{};
    if (!isOk(sensor.GetReadingState(state))) return std::nullopt;
    out.member("ReadingState", readingStateName(state));
    return state;
}

// Members are rendered as held structures, so that the object collector walks into them.
void OcaBlockVisitor::writeMembers(JsonWriter& out, OCAModel::IOcaBlock& block)
{
    OcaWorkerVisitor::writeMembers(out, block);
    out.member("Type", block.GetType());
    std::vector<OCAModel::OcaObjectIdentification> members;
    if (!isOk(block.GetMembers(members))) members.clear();
    out.renderings("Members", members);
}

void OcaSwitchVisitor::writeMembers(JsonWriter& out, OCAModel::IOcaSwitch& actuator)
{
    OcaActuatorVisitor::writeMembers(out, actuator);
    OCAModel::OcaPositionNumber position = 0, minimum = 0, maximum = 0;
    if (isOk(actuator.GetPosition(position, minimum, maximum))) out.member("Position", position);
    std::vector<std::string> names;
    if (isOk(actuator.GetPositionNames(names))) out.member("PositionNames", names);
    std::vector<bool> enableds;
    if (isOk(actuator.GetPositionEnableds(enableds))) out.member("PositionEnable", enableds);
}

void OcaSwitchVisitor::applyMembers(const json& value, OCAModel::IOcaSwitch& actuator)
{
    if (auto it = value.find("Position"); it != value.end())
        actuator.SetPosition(MemberValues::as<OCAModel::OcaPositionNumber>(*it, "Position"));
    OcaActuatorVisitor::applyMembers(value, actuator);
}

void OcaStringSensorVisitor::writeMembers(JsonWriter& out, OCAModel::IOcaStringSensor& sensor)
{
    OcaSensorVisitor::writeMembers(out, sensor);
    std::string text;
    if (isOk(sensor.GetString(text))) out.member("String", text);
    std::uint16_t maxLen = 0;
    if (isOk(sensor.GetMaxLen(maxLen))) out.member("MaxLen", maxLen);
}

void OcaVeskImpedanceSweepDataSensorVisitor::writeMembers(JsonWriter& out,
                                                          OCAModel::IOcaVeskImpedanceSweepDataSensor& sensor)
{
    OcaSensorVisitor::writeMembers(out, sensor);
    std::vector<float> resistances, phases, frequencies;
    out.key("Reading");
    if (!isOk(sensor.GetReading(resistances, phases, frequencies))) {
        out.null();
        return;
    }
    out.beginObject();
    out.member("Resistances", resistances);
    out.member("Phases", phases);
    out.member("Frequencies", frequencies);
    out.endObject();
}

}  // namespace Serialization
