#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "IDeviceRepository.h"

namespace DeviceLayer {

// Devices are keyed by the identifier they had when they were added, so no lookup ever needs a
// device's lock while the repository mutex is held (device-lock holders take that mutex).
class DeviceRepository : public IDeviceRepository {
public:
    void initialize() override;
    void clear() override;
    std::shared_ptr<Common::IDevice> getDevice(const Common::Identifier& deviceId) override;
    std::weak_ptr<Common::IDevice> findDevice(const Common::Identifier& deviceId) override;
    std::shared_ptr<std::mutex> getDeviceMutex(const Common::Identifier& deviceId) override;
    std::vector<Common::Identifier> getDeviceIds() override;
    void forEachDevice(const std::function<bool(const std::shared_ptr<Common::IDevice>&)>& callback) override;
    void addDevice(const std::shared_ptr<Common::IDevice>& device) override;
    void removeDevice(const Common::Identifier& deviceId) override;

private:
    struct Entry {
        std::shared_ptr<Common::IDevice> device;
        std::shared_ptr<std::mutex> deviceMutex;
    };

    std::mutex mutex_;
    std::map<Common::Identifier, Entry> devices_;  // guarded by mutex_; bytewise identifier order
};

}  // namespace DeviceLayer
