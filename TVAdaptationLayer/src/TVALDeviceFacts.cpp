/*
 * Reads facts about a device for status reporting: its device manager state and its firmware
 * versions, which networkStatus combines into one status word. The functions share no state. The
 * optional from stateOf must be unwrapped before it is passed to networkStatus.
 */
#include "TVALDeviceFacts.h"

#include "IOcaFirmwareManager.h"
#include "OcaKnownObjects.h"

namespace TVAL::DeviceFacts {

using DeviceLayer::DeviceManagerState;

std::optional<DeviceManagerState> stateOf(DeviceLayer::IDeviceManager& devices, const Common::Identifier& deviceId)
{
    try {
        return devices.getDeviceState(deviceId);
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
        return std::nullopt;
    }
}

std::optional<std::vector<OCAModel::OcaVersion>> firmwareOf(Common::IDevice& device, OCAModel::IOcaDevice& bound)
{
    OCAModel::IOcaDevice* source = &bound;
    const auto incoming = device.getInstancesByClassification(DeviceLayer::InstanceClassification::Incoming);
    // An incoming entry with a null instance falls back to bound.
    if (!incoming.empty() && incoming.front().instance) source = incoming.front().instance.get();
    std::shared_ptr<OCAModel::IOcaFirmwareManager> manager;
    try {
        manager = std::dynamic_pointer_cast<OCAModel::IOcaFirmwareManager>(
            source->GetOcaObject(OCAModel::firmwareManagerIdentification()).lock());
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return std::nullopt;
    }
    // Covers both an expired object and one that is not a firmware manager.
    if (!manager) return std::nullopt;
    std::vector<OCAModel::OcaVersion> versions;
    manager->GetComponentVersions(versions);
    return versions;
}

std::uint32_t majorOf(const std::vector<OCAModel::OcaVersion>& versions, std::uint16_t component)
{
    std::uint32_t major = 0;
    for (const auto& version : versions) {
        // There is no break, so a later entry wins: entries 6:2 then 6:3 give 3.
        if (version.Component == component) major = version.Major;
    }
    return major;
}

std::string networkStatus(DeviceManagerState state, const std::optional<std::vector<OCAModel::OcaVersion>>& firmware)
{
    switch (state) {
    case DeviceManagerState::Virtual:
    case DeviceManagerState::Offline: return "offline";
    case DeviceManagerState::Incompatible:
        // With no firmware, or majors 3 and 4, the result stays "incompatible".
        if (firmware && majorOf(*firmware, 6) == majorOf(*firmware, 10)) return "error";
        return "incompatible";
    default: return "online";
    }
}

}  // namespace TVAL::DeviceFacts
