#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IDeviceComponentHost.h"
#include "IDeviceInstance.h"
#include "InstanceState.h"

namespace Ocp1SimFront {

// The device layer the simulated extension sees, reduced to what the front needs: one device per
// descriptor, each with the instance announced last, its lock, and its state after every
// invalidation. Modelled on the tests' FakeDeviceComponentHost.
//
// Every announcement makes a new instance with the type's factory, on the announcing thread, so that
// the extension's announcement scope binds it to the amplifier it announces. A device that comes back
// online is announced again and so gets a fresh, bound instance; the old one, no longer current, is
// let go (the device layer would keep it as the inactive one; the front serves only the current).
class FrontHost final : public Common::IDeviceComponentHost {
public:
    struct Device {
        std::string descriptor;
        std::size_t index = 0;  // in order of first announcement
        std::shared_ptr<Common::IDeviceInstance> instance;
        std::shared_ptr<std::recursive_mutex> lock;  // the device's lock, held around every instance call
    };
    // After an invalidation of a device's current instance, its lock released; on the thread that
    // invalidated, one call at a time.
    using Changed = std::function<void(const Device& device, DeviceLayer::InstanceState state)>;

    explicit FrontHost(Changed changed);

    std::shared_ptr<Common::IDeviceInstanceHandle> announceDeviceInstance(const std::string& typeId,
                                                                          const std::string& descriptor) override;
    void registerFactory(std::shared_ptr<DeviceLayer::IDeviceInstanceFactory> factory) override;
    void unregisterFactory(const std::string& typeId) override;
    void invalidateDevice(std::weak_ptr<Common::IDeviceInstanceHandle> handle) override;

    // The device with this descriptor; an empty one (no instance) when none was announced.
    Device device(const std::string& descriptor) const;

private:
    class Handle;

    const Changed changed_;
    std::mutex changeMutex_;  // one change reported at a time

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<DeviceLayer::IDeviceInstanceFactory>> factories_;  // guarded by mutex_
    std::map<std::string, Device> devices_;                                                 // guarded by mutex_
};

}  // namespace Ocp1SimFront
