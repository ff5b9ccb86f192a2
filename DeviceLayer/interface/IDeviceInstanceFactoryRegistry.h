#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "IDeviceInstanceFactory.h"

namespace DeviceLayer {

// The extension's factories, keyed by device type identifier.
class IDeviceInstanceFactoryRegistry {
public:
    class DeviceInstanceFactoryNotFoundException : public std::runtime_error {
    public:
        explicit DeviceInstanceFactoryNotFoundException(std::string typeId)
            : std::runtime_error("Device instance factory not found."), typeId_(std::move(typeId))
        {
        }
        const std::string& getTypeId() const { return typeId_; }

    private:
        std::string typeId_;
    };

    virtual void clear() = 0;
    // Inserts, or replaces the factory registered under the same type identifier.
    virtual void registerFactory(std::shared_ptr<IDeviceInstanceFactory> factory) = 0;
    virtual void unregisterFactory(const std::string& typeId) = 0;
    virtual std::shared_ptr<IDeviceInstanceFactory> findFactory(const std::string& typeId) = 0;

    virtual ~IDeviceInstanceFactoryRegistry() = default;
};

}  // namespace DeviceLayer
