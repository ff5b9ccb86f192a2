#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeviceInstanceEntry.h"
#include "DeviceState.h"
#include "IDeviceInstance.h"
#include "IJSONObject.h"
#include "Identifier.h"
#include "InstanceClassification.h"

namespace Common {

// One physical amplifier with its instances, exactly one of them active. Every operation takes
// the device lock (recursive) for its duration, except getDeviceId, which never blocks.
class IDevice : public IJSONObject {
public:
    class DeviceException : public std::runtime_error {
    public:
        explicit DeviceException(const std::string& message) : std::runtime_error(message) {}
    };

    class DeviceInstanceNotFoundException : public DeviceException {
    public:
        DeviceInstanceNotFoundException() : DeviceException("Device instance not found.") {}
    };

    virtual Identifier getDeviceId() const = 0;
    virtual std::string getTypeId() const = 0;
    virtual std::shared_ptr<std::recursive_mutex> getLock() const = 0;
    virtual DeviceLayer::DeviceInstanceEntry createInstance(DeviceLayer::InstanceClassification classification,
                                                            std::int64_t creationTime) = 0;
    virtual DeviceLayer::DeviceState getState() const = 0;
    virtual void removeInstance(const std::shared_ptr<IDeviceInstance>& instance) = 0;
    // No-op when no entry has this identifier.
    virtual void removeInstanceById(const Identifier& instanceId) = 0;
    // Keeps only the active entry.
    virtual void removeInactiveInstances() = 0;
    virtual bool hasInstance(const std::shared_ptr<IDeviceInstance>& instance) const = 0;
    virtual DeviceLayer::DeviceInstanceEntry getInstance(const std::shared_ptr<IDeviceInstance>& instance) const = 0;
    virtual DeviceLayer::DeviceInstanceEntry getInstanceById(const Identifier& instanceId) const = 0;
    virtual DeviceLayer::DeviceInstanceEntry getInstanceOf(const IDeviceInstance* instance) const = 0;
    virtual std::vector<DeviceLayer::DeviceInstanceEntry> getInstancesByClassification(
        DeviceLayer::InstanceClassification classification) const = 0;
    virtual std::vector<DeviceLayer::DeviceInstanceEntry> getInstances() const = 0;
    virtual DeviceLayer::DeviceInstanceEntry getActiveInstance() const = 0;
    // The first Incoming entry whose instance is Online.
    virtual DeviceLayer::DeviceInstanceEntry getIncomingInstance() const = 0;
    virtual void setActiveInstance(const std::shared_ptr<IDeviceInstance>& instance) = 0;
    virtual void setActiveInstanceById(const Identifier& instanceId) = 0;
    virtual void reclassifyInstance(const std::shared_ptr<IDeviceInstance>& instance,
                                    DeviceLayer::InstanceClassification classification) = 0;
    virtual void reclassifyInstanceById(const Identifier& instanceId,
                                        DeviceLayer::InstanceClassification classification) = 0;
    // Runs the instance's update and applies the classification rules to the result.
    virtual void updateInstance(const std::shared_ptr<IDeviceInstance>& instance, bool unmanaged) = 0;
    virtual std::vector<std::uint8_t> store() = 0;
    virtual void recall(const std::vector<std::uint8_t>& data) = 0;

    virtual ~IDevice() = default;
};

}  // namespace Common
