/*
 * Stores devices in a map keyed by identifier, guarded by one repository mutex, and pairs each
 * entry with a per-identifier mutex. That per-identifier mutex is created when the identifier is
 * first inserted and is kept when the device is replaced. Each method holds the repository mutex
 * only for the map access itself. Device pointers that leave the map in clear, addDevice and
 * removeDevice are released after the guard ends, so device destructors do not run under it.
 * forEachDevice copies the devices first, so its callback runs without the mutex held.
 */
#include "DeviceRepository.h"

#include <utility>

namespace DeviceLayer {

using Guard = std::lock_guard<std::mutex>;

void DeviceRepository::initialize() {}

void DeviceRepository::clear()
{
    // Swapping empties the repository in one step under the lock; the old entries are destroyed
    // when `released` leaves scope, after the guard.
    std::map<Common::Identifier, Entry> released;
    {
        Guard guard(mutex_);
        released.swap(devices_);
    }
    // Devices (and the extension's instances inside them) are destroyed outside the mutex.
}

std::shared_ptr<Common::IDevice> DeviceRepository::getDevice(const Common::Identifier& deviceId)
{
    Guard guard(mutex_);
    auto it = devices_.find(deviceId);
    // Unlike findDevice and getDeviceMutex, which return an empty pointer for an unknown
    // identifier, getDevice throws.
    if (it == devices_.end()) throw DeviceNotFoundException();
    return it->second.device;
}

std::weak_ptr<Common::IDevice> DeviceRepository::findDevice(const Common::Identifier& deviceId)
{
    Guard guard(mutex_);
    auto it = devices_.find(deviceId);
    if (it == devices_.end()) return {};
    return it->second.device;
}

std::shared_ptr<std::mutex> DeviceRepository::getDeviceMutex(const Common::Identifier& deviceId)
{
    Guard guard(mutex_);
    auto it = devices_.find(deviceId);
    if (it == devices_.end()) return {};
    return it->second.deviceMutex;
}

std::vector<Common::Identifier> DeviceRepository::getDeviceIds()
{
    Guard guard(mutex_);
    std::vector<Common::Identifier> ids;
    ids.reserve(devices_.size());
    for (const auto& [id, entry] : devices_) ids.push_back(id);
    return ids;
}

void DeviceRepository::forEachDevice(const std::function<bool(const std::shared_ptr<Common::IDevice>&)>& callback)
{
    std::vector<std::shared_ptr<Common::IDevice>> devices;
    {
        Guard guard(mutex_);
        devices.reserve(devices_.size());
        for (const auto& [id, entry] : devices_) devices.push_back(entry.device);
    }
    for (const auto& device : devices) {
        // Returning false from the callback stops the iteration early.
        if (!callback(device)) break;
    }
}

void DeviceRepository::addDevice(const std::shared_ptr<Common::IDevice>& device)
{
    // A null device is refused with the not-found exception before the mutex is taken.
    if (!device) throw DeviceNotFoundException();
    const Common::Identifier deviceId = device->getDeviceId();
    std::shared_ptr<Common::IDevice> replaced;
    Guard guard(mutex_);
    // try_emplace keeps an existing entry, so a replaced device keeps its deviceMutex; only a new
    // identifier gets a fresh mutex.
    auto [it, inserted] = devices_.try_emplace(deviceId);
    if (inserted) {
        it->second.deviceMutex = std::make_shared<std::mutex>();
    } else {
        replaced = std::move(it->second.device);  // released after the mutex, declared before the guard
    }
    it->second.device = device;
}

void DeviceRepository::removeDevice(const Common::Identifier& deviceId)
{
    std::shared_ptr<Common::IDevice> removed;
    Guard guard(mutex_);
    auto it = devices_.find(deviceId);
    if (it == devices_.end()) return;
    removed = std::move(it->second.device);  // released after the mutex, declared before the guard
    devices_.erase(it);
}

}  // namespace DeviceLayer
