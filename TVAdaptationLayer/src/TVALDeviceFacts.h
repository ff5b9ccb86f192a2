#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DeviceManagerState.h"
#include "IDevice.h"
#include "IDeviceManager.h"
#include "OcaVersion.h"

namespace TVAL::DeviceFacts {

// The device manager's state of the device; none when the device manager does not know it.
std::optional<DeviceLayer::DeviceManagerState> stateOf(DeviceLayer::IDeviceManager& devices,
                                                       const Common::Identifier& deviceId);

// The firmware components the device reports. Read from its first incoming instance when it has one
// (the live amplifier while the project's settings are shown), else from `bound`; none when that
// instance has no firmware manager. The caller holds the device lock.
std::optional<std::vector<OCAModel::OcaVersion>> firmwareOf(Common::IDevice& device, OCAModel::IOcaDevice& bound);

// The major version of the last entry of `component`; 0 when there is none.
std::uint32_t majorOf(const std::vector<OCAModel::OcaVersion>& versions, std::uint16_t component);

// "offline", "error", "incompatible" or "online". An incompatible device whose main and DSP
// firmware share their major version has another fault: "error".
std::string networkStatus(DeviceLayer::DeviceManagerState state,
                          const std::optional<std::vector<OCAModel::OcaVersion>>& firmware);

}  // namespace TVAL::DeviceFacts
