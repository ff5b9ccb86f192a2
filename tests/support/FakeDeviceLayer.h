#pragma once

// A device layer reduced to what its users in the tests ask of it: the known and managed devices,
// their states, the devices holding given instances, and the state changes it is told of.
// Everything else is unused and throws.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "IDevice.h"
#include "IDeviceLayer.h"
#include "IDeviceManager.h"
#include "IDeviceStateChangeHandler.h"

namespace KorvoTest {

#define KORVO_UNUSED \
    { throw std::logic_error("not used by this test"); }

class FakeLayerDeviceManager : public DeviceLayer::IDeviceManager {
public:
    // A known device, and whether it is managed.
    void add(const std::shared_ptr<Common::IDevice>& device, bool managed = false)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        devices_[device->getDeviceId()] = device;
        if (managed) managed_.insert(device->getDeviceId());
    }
    // The device becomes unknown.
    void forget(const Common::Identifier& deviceId)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        devices_.erase(deviceId);
        managed_.erase(deviceId);
    }

    std::shared_ptr<Common::IDevice> getDevice(const Common::Identifier& deviceId) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto it = devices_.find(deviceId);
        if (it == devices_.end()) throw DeviceNotFoundException();
        return it->second;
    }
    std::weak_ptr<Common::IDevice> findManagedDevice(const Common::Identifier& deviceId) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (managed_.count(deviceId) == 0) return {};
        return devices_.at(deviceId);
    }

    // Set before use. Devices without a state are unknown; `unknownDeviceError` decides how that
    // is reported.
    std::map<Common::Identifier, DeviceLayer::DeviceManagerState> states;
    std::function<void()> unknownDeviceError = [] { throw DeviceNotFoundException(); };
    // Set before use: the device each instance belongs to; an instance without one is unknown.
    std::map<const Common::IDeviceInstance*, std::shared_ptr<Common::IDevice>> owners;

    DeviceLayer::DeviceManagerState getDeviceState(const Common::Identifier& deviceId) override
    {
        const auto it = states.find(deviceId);
        if (it == states.end()) unknownDeviceError();
        return it->second;
    }
    std::shared_ptr<Common::IDevice> getDeviceOfInstance(const Common::IDeviceInstance* instance) override
    {
        const auto it = owners.find(instance);
        if (it == owners.end()) throw DeviceNotFoundException();
        return it->second;
    }

    std::shared_ptr<Common::IDevice> createVirtualDevice(const std::string&) override KORVO_UNUSED
    void shutdown() override KORVO_UNUSED
    std::weak_ptr<Common::IDevice> findDevice(const Common::Identifier&) override KORVO_UNUSED
    std::weak_ptr<Common::IDevice> findUnmanagedDevice(const Common::Identifier&) override KORVO_UNUSED
    std::weak_ptr<Common::IDevice> findKnownDevice(const Common::Identifier&) override KORVO_UNUSED
    std::vector<Common::Identifier> getDeviceIds() override KORVO_UNUSED
    void removeAllManagedDevices() override KORVO_UNUSED
    void manageDevice(const Common::Identifier&) override KORVO_UNUSED
    void unmanageDevice(const Common::Identifier&) override KORVO_UNUSED
    std::vector<Common::Identifier> getManagedDeviceIds() override KORVO_UNUSED
    std::vector<Common::Identifier> getUnmanagedDeviceIds() override KORVO_UNUSED
    void resolveOutOfSync(const Common::Identifier&, std::int32_t) override KORVO_UNUSED

private:
    std::mutex mutex_;
    std::map<Common::Identifier, std::shared_ptr<Common::IDevice>> devices_;  // guarded by mutex_
    std::set<Common::Identifier> managed_;                                     // guarded by mutex_
};

class FakeDeviceLayer : public Common::IDeviceLayer, private DeviceLayer::IDeviceStateChangeHandler {
public:
    struct StateChange {
        Common::Identifier deviceId;
        DeviceStateInfo before;
        DeviceStateInfo after;
    };

    FakeLayerDeviceManager manager;

    DeviceLayer::IDeviceManager& getDeviceManager() override { return manager; }
    DeviceLayer::IDeviceStateChangeHandler& getStateChangeHandler() override { return *this; }
    std::vector<StateChange> stateChanges()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return changes_;
    }

    void shutdown() override KORVO_UNUSED
    std::shared_ptr<Common::IAcquiredLock> acquireInitializationLock() override KORVO_UNUSED
    std::shared_ptr<Common::IAcquiredLock> acquireUpdateLock() override KORVO_UNUSED
    DeviceLayer::IDeviceInstanceFactoryRegistry& getFactoryRegistry() override KORVO_UNUSED

private:
    void onDeviceStateChanged(std::weak_ptr<Common::IDevice> device, const DeviceStateInfo& before,
                              const DeviceStateInfo& after) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        changes_.push_back({device.lock()->getDeviceId(), before, after});
    }

    std::mutex mutex_;
    std::vector<StateChange> changes_;  // guarded by mutex_
};

#undef KORVO_UNUSED

}  // namespace KorvoTest
