#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Identifier.h"

namespace Common {

// The content of a stored project, whatever its format.
class IProjectDataProvider {
public:
    struct Header {
        std::string name;
        std::string description;
        std::string owner;
        std::string timestamp;  // "%Y-%m-%dT%H:%M:%S" and an optional "%z" offset
        std::string version;
    };

    struct DeviceEntry {
        std::string typeId;
        Identifier deviceId{};
    };

    virtual ~IProjectDataProvider() = default;

    virtual Header getHeader() = 0;
    // In package order.
    virtual std::vector<std::string> getComponentNames() = 0;
    virtual std::vector<std::uint8_t> getComponentSettings(const std::string& name) = 0;
    // In package order.
    virtual std::vector<DeviceEntry> getDevices() = 0;
    virtual std::vector<std::uint8_t> getDeviceSettings(const DeviceEntry& device) = 0;
};

}  // namespace Common
