#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IOcaDevice.h"
#include "InstanceState.h"

namespace Common {

// One representation of a device, created by the extension. Every call but getDescriptor is made
// with the device's lock held.
class IDeviceInstance : public OCAModel::IOcaDevice {
public:
    // The text the device identifier is generated from; the same descriptor is the same device.
    virtual std::string getDescriptor() = 0;
    // Brings the instance up to date; called on an update thread.
    virtual void update() = 0;
    // True when `other`, another instance of the same device, may replace this active instance
    // without the device going out of sync.
    virtual bool matches(IDeviceInstance* other) = 0;
    // Called with 1 on the active instance when its device leaves the managed set.
    virtual void notifyUnmanaged(std::int32_t value) = 0;
    virtual DeviceLayer::InstanceState getState() = 0;
    virtual std::vector<std::uint8_t> store() = 0;
    // Restores what store produced.
    virtual void recall(const std::vector<std::uint8_t>& data) = 0;
};

}  // namespace Common
