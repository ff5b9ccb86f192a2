#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IDevice.h"
#include "IDeviceInstanceFactory.h"

namespace DeviceLayer {

// A device and its instance list. After create there is always exactly one Active entry; the
// operations that trim leave at most one Incoming and no Unclassified entry.
class Device : public Common::IDevice {
public:
    // Builds the device with one active instance; its identifier comes from that instance's
    // descriptor. An empty factory throws DeviceException.
    static std::shared_ptr<Device> create(const std::shared_ptr<IDeviceInstanceFactory>& factory,
                                          std::shared_ptr<std::recursive_mutex> lock);

    Common::Identifier getDeviceId() const override;
    std::string getTypeId() const override;
    std::shared_ptr<std::recursive_mutex> getLock() const override;
    DeviceInstanceEntry createInstance(InstanceClassification classification, std::int64_t creationTime) override;
    DeviceState getState() const override;
    void removeInstance(const std::shared_ptr<Common::IDeviceInstance>& instance) override;
    void removeInstanceById(const Common::Identifier& instanceId) override;
    void removeInactiveInstances() override;
    bool hasInstance(const std::shared_ptr<Common::IDeviceInstance>& instance) const override;
    DeviceInstanceEntry getInstance(const std::shared_ptr<Common::IDeviceInstance>& instance) const override;
    DeviceInstanceEntry getInstanceById(const Common::Identifier& instanceId) const override;
    DeviceInstanceEntry getInstanceOf(const Common::IDeviceInstance* instance) const override;
    std::vector<DeviceInstanceEntry> getInstancesByClassification(InstanceClassification classification) const override;
    std::vector<DeviceInstanceEntry> getInstances() const override;
    DeviceInstanceEntry getActiveInstance() const override;
    DeviceInstanceEntry getIncomingInstance() const override;
    void setActiveInstance(const std::shared_ptr<Common::IDeviceInstance>& instance) override;
    void setActiveInstanceById(const Common::Identifier& instanceId) override;
    void reclassifyInstance(const std::shared_ptr<Common::IDeviceInstance>& instance,
                            InstanceClassification classification) override;
    void reclassifyInstanceById(const Common::Identifier& instanceId, InstanceClassification classification) override;
    void updateInstance(const std::shared_ptr<Common::IDeviceInstance>& instance, bool unmanaged) override;
    std::vector<std::uint8_t> store() override;
    // All or nothing: a failing element leaves the device as it was.
    void recall(const std::vector<std::uint8_t>& data) override;

    // The device layer names a device after the descriptor that was announced.
    void setDeviceId(const Common::Identifier& deviceId);

    // Whether `instance` is in the list, without waiting for the device lock: the device layer
    // asks every device while its caller may hold the lock of one of them.
    bool containsInstance(const Common::IDeviceInstance* instance) const;

    static std::int64_t now();

private:
    Device(const std::shared_ptr<IDeviceInstanceFactory>& factory, std::shared_ptr<std::recursive_mutex> lock);

    using Entries = std::vector<DeviceInstanceEntry>;
    Entries::iterator findEntry(const Common::IDeviceInstance* instance);
    Entries::const_iterator findEntry(const Common::IDeviceInstance* instance) const;
    Entries::iterator findEntryById(const Common::Identifier& instanceId);
    Entries::const_iterator findActive() const;
    // The helpers below expect the device lock to be held (or the device not yet shared).
    DeviceInstanceEntry createInstanceUnlocked(InstanceClassification classification, std::int64_t creationTime);
    void reclassify(Entries::iterator entry, InstanceClassification classification);
    void makeActive(Entries::iterator entry);
    void eraseInstance(const Common::IDeviceInstance* instance);
    void append(const DeviceInstanceEntry& entry);
    void trim(InstanceClassification classification, std::size_t maximum);

    const std::weak_ptr<IDeviceInstanceFactory> factory_;
    const std::shared_ptr<std::recursive_mutex> lock_;  // the device lock, shared with entries and handles
    mutable std::mutex idMutex_;                        // leaf lock, so that getDeviceId never waits on lock_
    Common::Identifier deviceId_{};                     // guarded by idMutex_
    std::string typeId_;                                // guarded by lock_
    // Guarded by lock_, in insertion order; adding and removing entries also takes
    // membershipMutex_ (a leaf lock), so that containsInstance can read without lock_.
    Entries instances_;
    mutable std::mutex membershipMutex_;
};

}  // namespace DeviceLayer
