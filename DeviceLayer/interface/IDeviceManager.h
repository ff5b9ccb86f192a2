#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeviceManagerState.h"
#include "IDevice.h"
#include "IDeviceInstance.h"
#include "Identifier.h"

namespace DeviceLayer {

// The known devices: managed ones belong to the current project, unmanaged ones were found on
// the network but not adopted.
class IDeviceManager {
public:
    class DeviceNotFoundException : public std::runtime_error {
    public:
        DeviceNotFoundException() : std::runtime_error("Device not found.") {}
    };

    virtual std::shared_ptr<Common::IDevice> createVirtualDevice(const std::string& typeId) = 0;
    virtual void shutdown() = 0;
    virtual std::shared_ptr<Common::IDevice> getDevice(const Common::Identifier& deviceId) = 0;
    // Managed devices first, then unmanaged ones.
    virtual std::weak_ptr<Common::IDevice> findDevice(const Common::Identifier& deviceId) = 0;
    virtual std::weak_ptr<Common::IDevice> findManagedDevice(const Common::Identifier& deviceId) = 0;
    virtual std::weak_ptr<Common::IDevice> findUnmanagedDevice(const Common::Identifier& deviceId) = 0;
    virtual std::shared_ptr<Common::IDevice> getDeviceOfInstance(const Common::IDeviceInstance* instance) = 0;
    virtual std::weak_ptr<Common::IDevice> findKnownDevice(const Common::Identifier& deviceId) = 0;
    virtual DeviceManagerState getDeviceState(const Common::Identifier& deviceId) = 0;
    // Managed identifiers, then unmanaged ones.
    virtual std::vector<Common::Identifier> getDeviceIds() = 0;
    virtual void removeAllManagedDevices() = 0;
    virtual void manageDevice(const Common::Identifier& deviceId) = 0;
    virtual void unmanageDevice(const Common::Identifier& deviceId) = 0;
    virtual std::vector<Common::Identifier> getManagedDeviceIds() = 0;
    virtual std::vector<Common::Identifier> getUnmanagedDeviceIds() = 0;
    // 0 keeps the project's settings, 1 the device's.
    virtual void resolveOutOfSync(const Common::Identifier& deviceId, std::int32_t resolution) = 0;

    virtual ~IDeviceManager() = default;
};

}  // namespace DeviceLayer
