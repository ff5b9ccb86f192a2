/*
 * Declares the map-backed registry of instance factories keyed by type id, in which at most one
 * factory is kept per type id.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "IDeviceInstanceFactoryRegistry.h"

namespace DeviceLayer {

class DeviceInstanceFactoryRegistry : public IDeviceInstanceFactoryRegistry {
public:
    void clear() override;
    // An empty reference is ignored.
    void registerFactory(std::shared_ptr<IDeviceInstanceFactory> factory) override;
    void unregisterFactory(const std::string& typeId) override;
    std::shared_ptr<IDeviceInstanceFactory> findFactory(const std::string& typeId) override;

private:
    std::map<std::string, std::shared_ptr<IDeviceInstanceFactory>> factories_;  // guarded by mutex_
    std::mutex mutex_;
};

}  // namespace DeviceLayer
