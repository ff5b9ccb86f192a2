#pragma once

// A device layer reduced to what device and instance renderings ask of it: device states and
// the devices holding given instances. Everything else is unused and throws.

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "IDevice.h"
#include "IDeviceLayer.h"
#include "IDeviceManager.h"
#include "IDeviceRepository.h"

namespace SerializationTest {

#define KORVO_UNUSED \
    { throw std::logic_error("not used by the serializer"); }

class FakeDevice : public Common::IDevice {
public:
    explicit FakeDevice(Common::Identifier id) : id_(id) {}

    void addEntry(const std::shared_ptr<Common::IDeviceInstance>& instance, Common::Identifier instanceId,
                  DeviceLayer::InstanceClassification classification)
    {
        DeviceLayer::DeviceInstanceEntry entry;
        entry.instanceId = instanceId;
        entry.classification = classification;
        entry.instance = instance;
        entries_.push_back(entry);
    }

    Common::Identifier getDeviceId() const override { return id_; }
    DeviceLayer::DeviceInstanceEntry getInstanceOf(const Common::IDeviceInstance* instance) const override
    {
        for (const auto& entry : entries_)
            if (entry.instance.get() == instance) return entry;
        throw DeviceInstanceNotFoundException();
    }

    std::string getTypeId() const override KORVO_UNUSED
    std::shared_ptr<std::recursive_mutex> getLock() const override KORVO_UNUSED
    DeviceLayer::DeviceInstanceEntry createInstance(DeviceLayer::InstanceClassification, std::int64_t) override
        KORVO_UNUSED
    DeviceLayer::DeviceState getState() const override KORVO_UNUSED
    void removeInstance(const std::shared_ptr<Common::IDeviceInstance>&) override KORVO_UNUSED
    void removeInstanceById(const Common::Identifier&) override KORVO_UNUSED
    void removeInactiveInstances() override KORVO_UNUSED
    bool hasInstance(const std::shared_ptr<Common::IDeviceInstance>&) const override KORVO_UNUSED
    DeviceLayer::DeviceInstanceEntry getInstance(const std::shared_ptr<Common::IDeviceInstance>&) const override
        KORVO_UNUSED
    DeviceLayer::DeviceInstanceEntry getInstanceById(const Common::Identifier&) const override KORVO_UNUSED
    std::vector<DeviceLayer::DeviceInstanceEntry> getInstancesByClassification(
        DeviceLayer::InstanceClassification) const override KORVO_UNUSED
    std::vector<DeviceLayer::DeviceInstanceEntry> getInstances() const override KORVO_UNUSED
    DeviceLayer::DeviceInstanceEntry getActiveInstance() const override KORVO_UNUSED
    DeviceLayer::DeviceInstanceEntry getIncomingInstance() const override KORVO_UNUSED
    void setActiveInstance(const std::shared_ptr<Common::IDeviceInstance>&) override KORVO_UNUSED
    void setActiveInstanceById(const Common::Identifier&) override KORVO_UNUSED
    void reclassifyInstance(const std::shared_ptr<Common::IDeviceInstance>&,
                            DeviceLayer::InstanceClassification) override KORVO_UNUSED
    void reclassifyInstanceById(const Common::Identifier&, DeviceLayer::InstanceClassification) override KORVO_UNUSED
    void updateInstance(const std::shared_ptr<Common::IDeviceInstance>&, bool) override KORVO_UNUSED
    std::vector<std::uint8_t> store() override KORVO_UNUSED
    void recall(const std::vector<std::uint8_t>&) override KORVO_UNUSED

private:
    Common::Identifier id_;
    std::vector<DeviceLayer::DeviceInstanceEntry> entries_;
};

class FakeLayerDeviceManager : public DeviceLayer::IDeviceManager {
public:
    // Devices without a state are unknown; `unknownDeviceError` decides how that is reported.
    std::map<Common::Identifier, DeviceLayer::DeviceManagerState> states;
    std::function<void()> unknownDeviceError = [] { throw DeviceNotFoundException(); };
    // The device each instance belongs to; an instance without one is unknown.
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
    std::shared_ptr<Common::IDevice> getDevice(const Common::Identifier&) override KORVO_UNUSED
    std::weak_ptr<Common::IDevice> findDevice(const Common::Identifier&) override KORVO_UNUSED
    std::weak_ptr<Common::IDevice> findManagedDevice(const Common::Identifier&) override KORVO_UNUSED
    std::weak_ptr<Common::IDevice> findUnmanagedDevice(const Common::Identifier&) override KORVO_UNUSED
    std::weak_ptr<Common::IDevice> findKnownDevice(const Common::Identifier&) override KORVO_UNUSED
    std::vector<Common::Identifier> getDeviceIds() override KORVO_UNUSED
    void removeAllManagedDevices() override KORVO_UNUSED
    void manageDevice(const Common::Identifier&) override KORVO_UNUSED
    void unmanageDevice(const Common::Identifier&) override KORVO_UNUSED
    std::vector<Common::Identifier> getManagedDeviceIds() override KORVO_UNUSED
    std::vector<Common::Identifier> getUnmanagedDeviceIds() override KORVO_UNUSED
    void resolveOutOfSync(const Common::Identifier&, std::int32_t) override KORVO_UNUSED
};

class FakeDeviceLayer : public Common::IDeviceLayer {
public:
    FakeLayerDeviceManager manager;

    DeviceLayer::IDeviceManager& getDeviceManager() override { return manager; }
    void shutdown() override KORVO_UNUSED
    std::shared_ptr<Common::IAcquiredLock> acquireInitializationLock() override KORVO_UNUSED
    std::shared_ptr<Common::IAcquiredLock> acquireUpdateLock() override KORVO_UNUSED
    DeviceLayer::IDeviceInstanceFactoryRegistry& getFactoryRegistry() override KORVO_UNUSED
    DeviceLayer::IDeviceStateChangeHandler& getStateChangeHandler() override KORVO_UNUSED
};

#undef KORVO_UNUSED

}  // namespace SerializationTest
