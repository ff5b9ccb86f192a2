/*
 * Implements the static member writers and the applier for the device, firmware and power manager
 * visitors. Each writer first calls the manager visitor's writer for the root members, then adds
 * its own keys. The device manager writes its manager list both as a member and from
 * writeReferences, through one shared helper.
 */
#include "OcaManagerVisitors.h"

#include <string>
#include <vector>

#include "MemberValues.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;
using OCAModel::isOk;

void OcaDeviceManagerVisitor::writeMembers(JsonWriter& out, OCAModel::IOcaDeviceManager& manager)
{
    OcaManagerVisitor::writeMembers(out, manager);
    writeManagerList(out, manager);
    OCAModel::OcaModelDescription description;
    // The key is written first, so each branch must supply exactly one value: an object or null.
    out.key("ModelDescription");
    if (isOk(manager.GetModelDescription(description))) {
        out.beginObject();
        out.member("Manufacturer", description.Manufacturer);
        out.member("Name", description.Name);
        out.member("Version", description.Version);
        out.endObject();
    } else {
        out.null();
    }
    std::string serialNumber;
    memberOrNull(out, "SerialNumber", manager.GetSerialNumber(serialNumber), serialNumber);
}

// Only the manager list is written here, reusing the helper that writeMembers also calls.
void OcaDeviceManagerVisitor::writeReferences(JsonWriter& out, Common::IJSONObject& object)
{
    writeManagerList(out, castTo<OCAModel::IOcaDeviceManager>(object));
}

void OcaDeviceManagerVisitor::writeManagerList(JsonWriter& out, OCAModel::IOcaDeviceManager& manager)
{
    std::vector<OCAModel::OcaManagerDescriptor> managers;
    // No Managers key at all is written when GetManagers fails.
    if (isOk(manager.GetManagers(managers))) out.renderings("Managers", managers);
}

void OcaFirmwareManagerVisitor::writeMembers(JsonWriter& out, OCAModel::IOcaFirmwareManager& manager)
{
    OcaManagerVisitor::writeMembers(out, manager);
    std::vector<OCAModel::OcaVersion> versions;
    // On failure the list is cleared, so Versions is still written, empty.
    if (!isOk(manager.GetComponentVersions(versions))) versions.clear();
    out.renderings("Versions", versions);
}

void OcaFirmwareManagerVisitor::deserialize(const json&, Common::IJSONObject&) {}

void OcaPowerManagerVisitor::writeMembers(JsonWriter& out, OCAModel::IOcaPowerManager& manager)
{
    OcaManagerVisitor::writeMembers(out, manager);
    OCAModel::OcaPowerState state = 0;
    if (isOk(manager.GetState(state))) out.member("State", state);
}

void OcaPowerManagerVisitor::applyMembers(const json& value, OCAModel::IOcaPowerManager& manager)
{
    const auto it = value.find("State");
    // State is mandatory; its absence ends in throwDoesNotFit before SetState is reached.
    if (it == value.end()) throwDoesNotFit();
    manager.SetState(MemberValues::as<OCAModel::OcaPowerState>(*it, "State"));
}

}  // namespace Serialization
