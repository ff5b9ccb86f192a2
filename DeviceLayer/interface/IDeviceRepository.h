#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "IDevice.h"
#include "Identifier.h"

namespace DeviceLayer {

// A thread-safe set of devices keyed by device identifier. Its mutex is innermost: no callback
// runs and no other lock is taken while it is held.
class IDeviceRepository {
public:
    class DeviceNotFoundException : public std::exception {};

    virtual ~IDeviceRepository() = default;
    virtual void initialize() = 0;
    virtual void clear() = 0;
    virtual std::shared_ptr<Common::IDevice> getDevice(const Common::Identifier& deviceId) = 0;
    virtual std::weak_ptr<Common::IDevice> findDevice(const Common::Identifier& deviceId) = 0;
    virtual std::shared_ptr<std::mutex> getDeviceMutex(const Common::Identifier& deviceId) = 0;
    virtual std::vector<Common::Identifier> getDeviceIds() = 0;
    // Calls `callback` on a copy of the devices, in identifier order, until it returns false; the
    // callback may call back into the repository.
    virtual void forEachDevice(const std::function<bool(const std::shared_ptr<Common::IDevice>&)>& callback) = 0;
    // Replaces a device stored under the same identifier, keeping its per-device mutex.
    virtual void addDevice(const std::shared_ptr<Common::IDevice>& device) = 0;
    virtual void removeDevice(const Common::Identifier& deviceId) = 0;
};

}  // namespace DeviceLayer
